// ctest-resource-lock: program-folder-style-sheet
// The main window's messages: saving with its flags, the start-up document,
// the dialogs, the fatal error and the close sequence.
#include "app/KQ6350CellFrames.h"
#include "app/KQ6350Manual.h"
#include "app/KQFileManager.h"
#include "controls/gui/AscEdit.h"
#include "views/KQMeasLists.h"
#include "app/KQ6350SetupFrame.h"
#include "app/KQDocInit.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/XPPageControls.h"
#include "core/KQConsts.h"
#include "core/LogFile.h"
#include "core/WinTools.h"
#include "document/MQXML.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "platform/FormatSettings.h"
#include "tests/app/KQMainTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The fixture with a document of its own and the style sheet beside the
// test program, as beside the installed program.
struct TDocFixture : TMainFixture {
    TMQXML Doc;
    QString Folder;
    bool SheetPlaced = false;
    TDocFixture()
    {
        Doc.SetName(QStringLiteral("KQDoc"));
        ActiveDocument = &Doc;
        Folder = Folders.Temp.File(QStringLiteral("data/"));
        QDir().mkpath(Folder);
        const QString sheet = GetExeFolder() + QStringLiteral("MQRV6350.xsl");
        if (!QFile::exists(sheet)) {
            SheetPlaced = QFile::copy(SourcePath(QStringLiteral("resources/MQRV6350.xsl")), sheet);
        }
    }
    ~TDocFixture()
    {
        W.reset();
        ActiveDocument = nullptr;
        if (SheetPlaced)
            QFile::remove(GetExeFolder() + QStringLiteral("MQRV6350.xsl"));
    }
    // The window once the simulated unit's start-up has ended (its
    // wm_StartupFinished has been handled).
    TKQ6350MainForm& Started()
    {
        TKQ6350MainForm& w = Create();
        EXPECT_TRUE(WaitUntil([&w] { return w.StartupFinished; }));
        // The start-up's own messages (the missing DC tester's among them)
        // are shown before a test counts its dialogs.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        A.Log.clear();
        return w;
    }
    static QString FileText(const QString& Name)
    {
        QFile f(Name);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray b = f.readAll();
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData() + 2), (b.size() - 2) / 2);
    }
    static void Touch(const QString& Name, const QByteArray& Text = "x")
    {
        QFile f(Name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Text);
    }
    // The one open message box of the application (non-modal dialogs).
    static QMessageBox* OpenBox()
    {
        QMessageBox* found = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                found = b;
        return found;
    }
    static int OpenBoxes()
    {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<QMessageBox*>(w) && w->isVisible();
        return n;
    }
};

}  // namespace

TEST(KQ6350MainMessages, SaveFlags)
{
    struct Row {
        WPARAM Flags;
        bool CsvLeft, CsvExported, Reformatted, SaveCopy, DocChanged;
    };
    const Row rows[] = {
        {0, true, false, false, true, false},
        {1, false, false, true, true, true},
        {8, true, false, true, false, false},
        {64, true, true, false, true, false},
        {72, true, true, true, false, false},
    };
    for (const Row& r : rows) {
        TDocFixture f;
        SCOPED_TRACE(int(r.Flags));
        TKQ6350MainForm& w = f.Started();
        const QString file = f.Folder + QStringLiteral("Oil Sample.xml");
        const QString csv = f.Folder + QStringLiteral("Oil Sample.csv");
        f.Doc.SetFileName(file);
        w.DocSave(0, false, QString());  // the first version of the file
        ASSERT_TRUE(QFile::exists(file));
        f.Touch(csv);
        f.A.Log.clear();
        f.Rec.Items.clear();
        // The copy beside the document is not overwritten.
        f.Touch(f.Folder + QStringLiteral("MQRV6350.xsl"), "<!-- the operator's own -->");
        PostMessage(w.Handle(), wm_KQDocSave, r.Flags, 0);
        QApplication::processEvents();
        EXPECT_EQ(QFile::exists(csv), r.CsvLeft);
        EXPECT_EQ(f.A.Log.contains(QStringLiteral("csv ") + file), r.CsvExported);
        const QString text = f.FileText(file);
        EXPECT_EQ(text.count(QLatin1Char('\n')) > 5, r.Reformatted);
        EXPECT_EQ(QFile::exists(f.Doc.GetSaveFile()), r.SaveCopy);
        QApplication::processEvents();
        bool changed = false;
        for (const TMessage& m : f.Rec.Items)
            changed |= m.Msg == wm_SettingsChanged && m.LParam == lpDocChanged;
        EXPECT_EQ(changed, r.DocChanged);
        // KQ name and the formats in the file; the style sheet stays the operator's.
        EXPECT_TRUE(text.contains(QStringLiteral("Name=\"Oil Sample\""))) << text.left(300).toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("<DateFormat Value=\"") + FormatSettings().ShortDateFormat));
        EXPECT_TRUE(text.contains(QStringLiteral("<TimeFormat Value=\"") + FormatSettings().LongTimeFormat));
        EXPECT_EQ(f.Doc.XSLStyleSheetFile, QStringLiteral("MQRV6350.xsl"));
        QFile sheet(f.Folder + QStringLiteral("MQRV6350.xsl"));
        ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
        EXPECT_EQ(sheet.readAll(), QByteArray("<!-- the operator's own -->"));
    }
}

TEST(KQ6350MainMessages, StyleSheetCopiedOnceAndWriteBeforeSave)
{
    TDocFixture f;
    f.Started();
    const QString file = f.Folder + QStringLiteral("Run 7.xml");
    f.Doc.SetFileName(file);
    // A write request from a page: every view writes first, the save follows.
    f.G->WinMsgList.load()->SendNotifyAll(wm_KQDocWrite, 1, 0);
    EXPECT_FALSE(QFile::exists(file));
    QApplication::processEvents();
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(QFile::exists(f.Folder + QStringLiteral("MQRV6350.xsl")));
    EXPECT_TRUE(QFile::exists(f.Doc.GetReportFile()));
}

// The bus's answer to a save request says whether the document file was
// written: none for a written file, KQDocNotSaved (and the box) for a file
// that cannot be written and for a missing name.
TEST(KQ6350MainMessages, SaveRequestAnswersWhetherTheFileWasWritten)
{
    TDocFixture f;
    f.Started();
    TWinMsgList& bus = *f.G->WinMsgList.load();
    struct TCase {
        const char* Name;
        QString File;
        bool Written;
    };
    QDir().mkpath(f.Folder + QStringLiteral("In the way.xml"));
    const TCase cases[] = {
        {"written", f.Folder + QStringLiteral("Written.xml"), true},
        {"a folder of that name", f.Folder + QStringLiteral("In the way.xml"), false},
        {"a title too long", f.Folder + QString(300, QLatin1Char('x')) + QStringLiteral(".xml"), false},
        {"no name", QString(), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.File.isEmpty())
            f.Doc.New();
        else
            f.Doc.SetFileName(c.File);
        const int boxes = f.Folders.Dialogs.Count();
        const LRESULT answer = bus.SendNotifyAll(wm_KQDocSave, 2, 0);
        EXPECT_EQ((answer & KQDocNotSaved) == 0, c.Written);
        EXPECT_EQ(f.Folders.Dialogs.Count(), boxes + (c.Written ? 0 : 1)) << "a save that did not write is told";
        EXPECT_EQ(QFileInfo(c.File).isFile(), c.Written);
    }
}

TEST(KQ6350MainMessages, MissingNameAndTheRemoteName)
{
    TDocFixture f;
    TKQ6350MainForm& w = f.Started();
    f.Doc.New();  // no file name
    const int before = f.Folders.Dialogs.Count();
    w.DocSave(0, false, QString());
    ASSERT_EQ(f.Folders.Dialogs.Count(), before + 1);
    EXPECT_EQ(f.Folders.Dialogs.Requests().back().Text, QStringLiteral("Missing file name."));
    // Under remote control: an error for the controller, no box, nothing saved.
    f.A.Remote = true;
    PostMessageText(w.Handle(), wm_KQDocSave, QStringLiteral("  "), 0, 0);
    QApplication::processEvents();
    EXPECT_EQ(f.Folders.Dialogs.Count(), before + 1);
    EXPECT_EQ(f.A.Log.last(), QStringLiteral("remote error Missing file name."));
    // A name that travels with the request is where the document goes; the
    // flags stay flags.
    const QString target = f.Folder + QStringLiteral("Remote.xml");
    PostMessageText(w.Handle(), wm_KQDocSave, target, 8, 0);
    QApplication::processEvents();
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_EQ(f.Doc.FileName(), target);
    EXPECT_EQ(f.Doc.KQ().Name(), QStringLiteral("Remote"));
}

namespace {

// The end of the start with a "New Test.xml" already in the data folder:
// one that an earlier run left with rows (or that does not read) is renamed
// "Unnamed Test <n>.xml" before the new document can be saved over it, and
// the log and a box say so; an empty one stays where it is, unmentioned.
void ExpectEarlierNewTestKept(TDocFixture& f, TKQ6350MainForm& w)
{
    const QString empty = QStringLiteral("<R C000=\"\" C001=\" \"/>");
    const QString row = QStringLiteral("<R C000=\"14.12.2026 12:00:00\" C001=\"-1\"/>");
    auto doc = [](const QString& CTanDeltaRow, const QString& DCRow) {
        return QStringLiteral("<MQRVDoc Version=\"2.0\"><KQ Name=\"New Test\"><MeasData><Grid><FixedRows>1</FixedRows>"
                              "<Headers C000=\"Time\" C001=\"\"/>%1</Grid></MeasData></KQ><XML6351><DCResistivity>"
                              "<MeasData><Grid><FixedRows>1</FixedRows><Headers C000=\"Time\"/>%2</Grid></MeasData>"
                              "</DCResistivity></XML6351></MQRVDoc>")
            .arg(CTanDeltaRow, DCRow);
    };
    struct TCase {
        const char* Name;
        QString Text;     // of "New Test.xml"; null: no such file
        bool Taken;       // "Unnamed Test 1.xml" is there already
        QString KeptAs;   // empty: the file stays
    };
    const TCase cases[] = {
        {"no file", QString(), false, QString()},
        {"no row", doc(empty, empty), false, QString()},
        {"a C tan delta row", doc(row, empty), false, QStringLiteral("Unnamed Test 1.xml")},
        {"a DC row", doc(empty, row), false, QStringLiteral("Unnamed Test 1.xml")},
        {"the name taken", doc(row, QString()), true, QStringLiteral("Unnamed Test 2.xml")},
        {"not a document", QStringLiteral("<MQRVDoc><KQ>"), false, QStringLiteral("Unnamed Test 1.xml")},
    };
    const QString newTest = DataPath + QStringLiteral("New Test.xml");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(DataPath).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(DataPath));
        auto write = [](const QString& File, const QString& Text) {
            QFile out(File);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(Text.toUtf8());
        };
        if (!c.Text.isNull())
            write(newTest, c.Text);
        if (c.Taken)
            write(DataPath + QStringLiteral("Unnamed Test 1.xml"), QStringLiteral("kept before"));
        const int boxes = f.Folders.Dialogs.Count();
        f.Doc.New();  // a document without a name, as at the start
        SendMessage(w.Handle(), wm_StartupFinished, 0, 0);
        QCoreApplication::processEvents();  // the box comes once the start has ended
        EXPECT_EQ(f.Doc.FileName(), newTest);
        if (c.KeptAs.isEmpty()) {
            EXPECT_EQ(QFile::exists(newTest), !c.Text.isNull());
            EXPECT_EQ(f.Folders.Dialogs.Count(), boxes);
            continue;
        }
        EXPECT_FALSE(QFile::exists(newTest));
        QFile kept(DataPath + c.KeptAs);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(kept.readAll()), c.Text);
        ASSERT_EQ(f.Folders.Dialogs.Count(), boxes + 1);
        EXPECT_TRUE(f.Folders.Dialogs.Requests().back().Text.contains(DataPath + c.KeptAs));
        QFile log(ProgramLog ? ProgramLog->FileName() : QString());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromLatin1(log.readAll()).contains(DataPath + c.KeptAs));
    }
}

}  // namespace

TEST(KQ6350MainMessages, StartupDocumentInMemoryAndTheBoxCheck)
{
    TDocFixture f;
    TKQ6350MainForm& w = f.Started();
    f.A.HVOn = true;
    f.Rec.Items.clear();
    f.Doc.New();  // a document without a name, as at the start
    SendMessage(w.Handle(), wm_StartupFinished, 0, 0);
    EXPECT_TRUE(w.StartupFinished);
    EXPECT_EQ(f.Doc.FileName(), DataPath + QStringLiteral("New Test.xml"));
    EXPECT_EQ(f.Doc.KQ().Name(), QStringLiteral("New Test"));
    EXPECT_EQ(f.Doc.KQ().Setup().SWVersion().Value(), f.G->SWVersion);
    EXPECT_FALSE(QFile::exists(f.Doc.FileName()));  // the start writes no file
    EXPECT_EQ(f.Doc.XSLStyleSheetFile, QStringLiteral("MQRV6350.xsl"));
    EXPECT_EQ(f.Rec.Count(wm_KQDocInit), 1);
    EXPECT_FALSE(f.A.HVOn);
    EXPECT_EQ(f.Rec.Count(wm_ShowFatalErrorMessage), 0);  // the simulated box is there
    // A named document keeps its name; the formats are written again.
    f.Doc.SetFileName(f.Folder + QStringLiteral("Kept.xml"));
    f.Doc.KQ().SetName(QStringLiteral("Kept"));
    EXPECT_FALSE(InitStartupDocument(f.Doc, DataPath, QStringLiteral("9.9")));
    EXPECT_EQ(f.Doc.KQ().Name(), QStringLiteral("Kept"));
    EXPECT_EQ(f.Doc.KQ().Setup().SWVersion().Value(), QStringLiteral("9.9"));
    // The end of a start again (a new data folder) keeps it: no view is told
    // to put new contents into it.
    f.Rec.Items.clear();
    SendMessage(w.Handle(), wm_StartupFinished, 0, 0);
    EXPECT_EQ(f.Doc.FileName(), f.Folder + QStringLiteral("Kept.xml"));
    EXPECT_EQ(f.Rec.Count(wm_KQDocInit), 0);
    ExpectEarlierNewTestKept(f, w);

    // Without the box (neither simulated nor reachable) the start ends in the
    // fatal text and the close sequence.
    f.A.Simulated = false;
    f.A.Open = false;
    f.A.Log.clear();
    f.Folders.Dialogs.Responder = [&f](const TDialogRequest& r) {
        f.A.Log << "box: " + r.Text.left(21);
        return TDialogAnswer{r.DefaultResult, QString()};
    };
    SendMessage(w.Handle(), wm_StartupFinished, 0, 0);
    QApplication::processEvents();
    // The close stops the runs before anything that waits.
    const QStringList expected = {"HV off", "unshort", "box: Error Connecting 6351", "stop sequences", "HV off",
                                  "tester closed", "stop sequences", "calibration grids", "file saved? (closing)",
                                  "data module stored"};
    const int at = int(f.A.Log.indexOf(QStringLiteral("HV off")));
    ASSERT_GE(at, 0);
    EXPECT_EQ(f.A.Log.mid(at, expected.size()), expected);
    f.Folders.Dialogs.Responder = nullptr;
    QApplication::processEvents();
    EXPECT_FALSE(w.isVisible());  // closed
}

// A new data folder starts the pages again on the open document: the rows
// recorded so far and the DUT data stay in it and in sight.
TEST(KQ6350MainMessages, RecordedRowsSurviveANewDataFolder)
{
    TDocFixture f;
    TKQ6350MainForm& w = f.Started();
    const QString file = f.Folder + QStringLiteral("Oil 9.xml");
    f.Doc.SetFileName(file);
    f.Doc.KQ().SetName(QStringLiteral("Oil 9"));
    ASSERT_EQ(w.ActivePage(), mpSetup);
    TKQ6350SetupFrame& setup = *w.KQ6350SetupFrame1;
    setup.edSerialNo->setFocus();
    QTest::keyClicks(setup.edSerialNo, QStringLiteral("SN 1"));
    QTest::keyClick(setup.edSerialNo, Qt::Key_Return);
    ASSERT_EQ(TMQXML::GetChildStr(f.Doc.DUTGeneral(), QStringLiteral("SerialNo")), QStringLiteral("SN 1"));
    TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
    TFStringGrid& g = *page.ML->sgMeasData;
    page.RecordMeasurement(&g, -1);
    page.RecordMeasurement(&g, -1);
    QApplication::processEvents();
    ASSERT_EQ(g.RowCount(), 3);
    const QStringList row1 = g.Rows(1), row2 = g.Rows(2);
    ASSERT_TRUE(QFile::exists(file));

    const QString newRoot = f.Folders.Temp.File(QStringLiteral("other root"));
    QStringList asked;
    f.Folders.Dialogs.Responder = [&](const TDialogRequest& r) {
        // The DC page opens its tester again at the start again; there is
        // none on this machine, as at the first start.
        if (r.Text.startsWith(QStringLiteral("Error Connecting Metrel")))
            return TDialogAnswer{r.DefaultResult, QString()};
        asked << r.Text;
        if (r.Kind == TDialogKind::SelectFolder)
            return TDialogAnswer{mrOk, newRoot};
        if (r.Text.contains(QStringLiteral("is not saved")))
            return TDialogAnswer{mrYes, QString()};
        return TDialogAnswer{mrOk, QString()};
    };
    setup.bnDataPathClick();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    f.Folders.Dialogs.Responder = nullptr;
    ASSERT_EQ(asked.size(), 4);  // save?, folder, this folder?, the new path
    EXPECT_TRUE(asked[0].contains(QStringLiteral("is not saved")));
    EXPECT_EQ(DataPath, newRoot + QStringLiteral("/Data/"));
    EXPECT_EQ(f.Doc.FileName(), file);
    ASSERT_EQ(g.RowCount(), 3);
    EXPECT_EQ(g.Rows(1), row1);
    EXPECT_EQ(g.Rows(2), row2);
    const TXMLNode grid = TMQXML::GetXMLNode(f.Doc.Data(), QStringLiteral("KQ/MeasData/Grid"), false);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid.ChildElements(QStringLiteral("R")).size(), 2u);
    EXPECT_EQ(TMQXML::GetChildStr(f.Doc.DUTGeneral(), QStringLiteral("SerialNo")), QStringLiteral("SN 1"));
    EXPECT_EQ(setup.edSerialNo->Text(), QStringLiteral("SN 1"));
    FreeKQ6350FileManager();
}

TEST(KQ6350MainMessages, NoSignalDialogsOneAtATime)
{
    TDocFixture f;
    TKQ6350MainForm& w = f.Started();
    // Two reference-signal messages open one dialog; OK stops the sequences.
    SendMessage(w.Handle(), wm_ShowNoSignalCn, 0, 0);
    SendMessage(w.Handle(), wm_ShowNoSignalCn, 0, 0);
    SendMessage(w.Handle(), wm_ShowNoSignalCx, 0, 0);
    ASSERT_NE(w.MsgDlg, nullptr);
    EXPECT_EQ(w.MsgDlgTag, 2);
    EXPECT_EQ(f.OpenBoxes(), 1);
    // A save while the dialog is open still saves.
    f.Doc.SetFileName(f.Folder + QStringLiteral("During.xml"));
    SendMessage(w.Handle(), wm_KQDocSave, 0, 0);
    EXPECT_TRUE(QFile::exists(f.Folder + QStringLiteral("During.xml")));
    QMessageBox* box = f.OpenBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("System switched off!")));
    QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(w.MsgDlg, nullptr);
    EXPECT_EQ(f.A.Log.last(), QStringLiteral("stop sequences"));
    // Discarded: no dialog.
    f.G->DiscardNoSignalMsgCn = true;
    SendMessage(w.Handle(), wm_ShowNoSignalCn, 0, 0);
    EXPECT_EQ(w.MsgDlg, nullptr);

    // The test-signal question only with the voltage on.
    SendMessage(w.Handle(), wm_ShowNoSignalCx, 0, 0);
    EXPECT_EQ(w.MsgDlg, nullptr);
    f.A.HVOn = true;
    for (int answer : {mrNo, mrYes}) {
        SendMessage(w.Handle(), wm_ShowNoSignalCx, 0, 0);
        ASSERT_NE(w.MsgDlg, nullptr);
        EXPECT_EQ(w.MsgDlgTag, 1);
        QMessageBox* q = f.OpenBox();
        ASSERT_NE(q, nullptr);
        QAbstractButton* b = q->button(answer == mrYes ? QMessageBox::Yes : QMessageBox::No);
        ASSERT_NE(b, nullptr);
        f.A.Log.clear();
        QTest::mouseClick(b, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(w.MsgDlg, nullptr);
        if (answer == mrNo) {
            EXPECT_EQ(f.A.Log.mid(0, 2), QStringList({"HV off", "stop sequences"}));
            EXPECT_FALSE(f.G->DiscardNoSignalMsgCx);
            f.A.HVOn = true;
        } else {
            EXPECT_TRUE(f.A.Log.isEmpty() || !f.A.Log.contains(QStringLiteral("HV off")));
            EXPECT_TRUE(f.G->DiscardNoSignalMsgCx);
        }
    }
}

TEST(KQ6350MainMessages, CellFilePageMenuAndAccuracy)
{
    TDocFixture f;
    TKQ6350MainForm& w = f.Started();
    w.SelectPage(mpManual);
    f.Folders.Dialogs.Push(mrNo);
    SendMessage(w.Handle(), wm_NoCellFileAssigned, 0, 0);
    EXPECT_EQ(w.ActivePage(), mpManual);
    f.Folders.Dialogs.Push(mrYes);
    f.A.MeasuredCell = 1;
    SendMessage(w.Handle(), wm_NoCellFileAssigned, 0, 0);
    EXPECT_EQ(w.ActivePage(), mpSetup);
    // The cell grid on its tab, at the cell's document column.
    EXPECT_EQ(w.KQ6350SetupFrame1->PageControl1->ActivePage(), w.KQ6350SetupFrame1->tbSettings);
    EXPECT_EQ(w.KQ6350CellFrame1->sgCellParams->Row(), 1);
    EXPECT_EQ(w.KQ6350CellFrame1->sgCellParams->Col(), TKQ6350CellFrame::colFile);
    // The page menu: 1 is the DC page, 2 C tan delta; anything else keeps the page.
    SendMessage(w.Handle(), wm_SelectMenu, 1, 0);
    EXPECT_EQ(w.ActivePage(), mpMegaOhm);
    SendMessage(w.Handle(), wm_SelectMenu, 2, 0);
    EXPECT_EQ(w.ActivePage(), mpManual);
    SendMessage(w.Handle(), wm_SelectMenu, 9, 0);
    EXPECT_EQ(w.ActivePage(), mpManual);
    // The accuracy question: asked, then a change broadcast whatever the answer.
    f.Rec.Items.clear();
    const int before = f.Folders.Dialogs.Count();
    f.Folders.Dialogs.Push(mrCancel);
    SendMessage(w.Handle(), wm_ShowAccuracyMessage, 0, 0);
    EXPECT_EQ(f.Folders.Dialogs.Count(), before + 1);
    EXPECT_TRUE(f.Folders.Dialogs.Requests().back().Text.startsWith(
        QStringLiteral("It is not possible to get a valid measuring signal.")));
    QApplication::processEvents();
    EXPECT_GE(f.Rec.Count(wm_SettingsChanged), 1);
}

TEST(KQ6350MainMessages, CloseSequence)
{
    TDocFixture f;
    int powerOffs = 0;
    SetShutdownHook([&](bool) { ++powerOffs; });
    TKQ6350MainForm& w = f.Started();
    f.G->Simulation = false;  // a real instrument: the closing box and "Shut Down "
    w.SetFunctionKeys();
    ASSERT_EQ(w.bnClose->StateMax(), 2);
    f.A.HVOn = true;
    ASSERT_TRUE(AcquireHVOwner(htLiquid1));

    // Cancel in the save question: the program goes on with its tester.
    f.A.SaveAnswer = mrCancel;
    w.bnClose->SetState(1);
    f.A.Log.clear();
    w.bnCloseClick();
    // The runs stop first: none switches on while the close waits.
    EXPECT_EQ(f.A.Log, QStringList({"stop sequences", "HV off", "tester closed", "stop sequences", "calibration grids",
                                    "file saved? (closing)", "tester opened"}));
    EXPECT_FALSE(f.A.HVOn);
    EXPECT_FALSE(IsHVOwned());
    EXPECT_TRUE(w.isVisible());
    ASSERT_NE(w.ClosingBox, nullptr);
    EXPECT_FALSE(w.ClosingBox->isVisible());

    // "Shut Down " answered No: settings stored (with their backup), tester
    // and unit back, hold as before, the program goes on.
    f.A.SaveAnswer = mrNo;
    f.A.Log.clear();
    QFile::remove(KQWinBackupFileName);
    f.Folders.Dialogs.Push(mrNo);
    w.bnClose->SetState(2);
    w.bnCloseClick();
    EXPECT_EQ(f.Folders.Dialogs.Requests().back().Text, KQConsts::SMsgShutDown());
    EXPECT_EQ(powerOffs, 0);
    EXPECT_TRUE(f.A.Log.contains(QStringLiteral("data module stored")));
    EXPECT_EQ(f.A.Log.last(), QStringLiteral("tester opened"));
    EXPECT_TRUE(QFile::exists(KQWinBackupFileName));
    EXPECT_FALSE(f.G->IsMeasuringStopped());
    EXPECT_TRUE(w.isVisible());
    // Yes powers off.
    f.Folders.Dialogs.Push(mrYes);
    w.bnClose->SetState(2);
    w.bnCloseClick();
    EXPECT_EQ(powerOffs, 1);

    // "Exit to Windows": every registered window is told to close.
    f.Rec.Items.clear();
    w.bnClose->SetState(1);
    w.bnCloseClick();
    QApplication::processEvents();
    EXPECT_EQ(f.Rec.Count(WM_CLOSE), 1);
    EXPECT_FALSE(w.isVisible());
    SetShutdownHook(nullptr);
}

TEST(KQ6350MainMessages, RestoreDefaultConfigKeepsTheOldFile)
{
    TDocFixture f;
    TKQ6350MainForm& w = f.Started();
    QFile::remove(KQWinDefaultFileName);
    const int before = f.Folders.Dialogs.Count();
    w.RestoreDefaultConfig();
    ASSERT_EQ(f.Folders.Dialogs.Count(), before + 1);
    EXPECT_TRUE(f.Folders.Dialogs.Requests().back().Text.contains(QStringLiteral("E-Mail: ")));
    // With the defaults: the settings file becomes them, the old one is kept.
    TMainFixture::WriteIni(KQWinCFGFileName, QStringLiteral("[KQMain]\r\nActivePageIndex=2\r\n"));
    TMainFixture::WriteIni(KQWinDefaultFileName, QStringLiteral("[KQMain]\r\nActivePageIndex=3\r\n"));
    w.RestoreDefaultConfig();
    EXPECT_EQ(TIniFile(KQWinCFGFileName).ReadInteger(QStringLiteral("KQMain"), QStringLiteral("ActivePageIndex"), -1),
              3);
    EXPECT_EQ(
        TIniFile(KQWinBackupFileName).ReadInteger(QStringLiteral("KQMain"), QStringLiteral("ActivePageIndex"), -1), 2);
    // ... and under a name of its own, which the next store leaves alone.
    const QStringList kept = KeptSettingsFiles(KQWinCFGFileName);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(TIniFile(kept[0]).ReadInteger(QStringLiteral("KQMain"), QStringLiteral("ActivePageIndex"), -1), 2);
    EXPECT_EQ(w.ActivePage(), mpSequence);  // loaded again
}

TEST(KQ6350MainMessages, DeviceSettingsTransferShowsItsProgress)
{
    TDocFixture f;
    TKQ6350MainForm& w = f.Started();
    f.G->IsHWLoadingFinished = false;
    SendMessage(w.Handle(), wm_SettingsChanged, 1, lpBlockReadWrite);
    EXPECT_TRUE(w.ProgressBarWithText1->isVisible());
    EXPECT_EQ(w.ProgressBarWithText1->value(), 0);
    EXPECT_EQ(w.ProgressBarWithText1->format(), QStringLiteral("Storing Settings.."));
    SendMessage(w.Handle(), wm_SettingsChanged, 6, lpBlockReadWrite);
    EXPECT_FALSE(w.ProgressBarWithText1->isVisible());
    EXPECT_TRUE(f.G->IsHWLoadingFinished);
    // A progress step without a transfer count hides the bar.
    SendMessage(w.Handle(), wm_DeviceSettingsProgress, 3, lpBlockReadWrite);
    EXPECT_FALSE(w.ProgressBarWithText1->isVisible());
}
