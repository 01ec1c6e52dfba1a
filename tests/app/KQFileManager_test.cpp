// The file manager in temporary data, templates, settings and program
// folders, with scripted dialogs, a recorder on its bus and an injected
// volume list; the dialog driven by clicks.
#include "app/KQFileManager.h"

#include "app/core/KQLastFiles.h"
#include "controls/gui/PanelButton.h"
#include "core/ControlGlobals.h"
#include "controls/gui/XMLDialogs.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "document/XMLGrid.h"
#include "engine/KQMessages.h"
#include "platform/FormatSettings.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "platform/gui/Forms.h"
#include "tests/support/TestSupport.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QApplication>
#include <QTest>

#include <memory>
#include <ostream>

namespace {

// Builds the path of a file kept after the run, in "test-output" below the current working
// directory. mkpath comes first because a save into a folder that does not exist would fail; it
// also succeeds when the folder is already there.
QString FileManagerOutput(const QString& Name)
{
    QDir d(QDir::current().filePath(QStringLiteral("test-output")));
    d.mkpath(QStringLiteral("."));
    return d.filePath(Name);
}

// A file that cannot be opened and a file with no bytes both give an empty array. A comparison of
// two results therefore proves something only when one side is known to hold bytes, which is why
// some tests assert that first.
QByteArray ReadAll(const QString& File)
{
    QFile f(File);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders, then replaces the whole content. ASSERT_TRUE needs a function
// returning void, and its failure leaves only this helper: the calling test is marked failed but
// runs on. The QFile destructor closes the file, so the text can be read back once the call
// returns.
void WriteText(const QString& File, const QByteArray& Text)
{
    QDir().mkpath(QFileInfo(File).absolutePath());
    QFile f(File);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(Text);
}

// One complete environment per test: folders, document, bus and dialog script. The dialog itself
// is made by Create, after the test has written the files and set the document state it is to
// start from. The closures made here capture the fixture's address, so it has to stay where it was
// constructed.
struct TFixture {
    TTempFolder Temp;
    TScriptedDialogs Dialogs;
    // Built from Dialogs, so it must stay declared after it: members are constructed in the order
    // of declaration and destroyed in the reverse order.
    TScopedDialogs Scoped{Dialogs};
    TMQXML Doc;
    TWinMsgList Bus;
    QObject Owner;
    HWND Handle = 0;
    // One entry per message that reaches Handle, as message number and WParam in decimal, in order
    // of arrival. LParam is not recorded, so no test can check it through this list.
    QStringList Traffic;  // "1430 1" ...
    // Read through a closure at each query, so a test can plug or unplug a volume after Create and
    // then let the detector poll.
    std::vector<TMountedVolume> Volumes;
    QStringList Opened;
    // Counts the SettingsChanged callbacks; their two arguments are dropped.
    int Changed = 0;
    // Why the open document may not change now (a DC test began).
    QString Refusal;
    // Null until Create has run. Click dereferences it, so a test must call Create before its
    // first click.
    std::unique_ptr<TKQ6350FileManager> F;

    // The tests append bare file names to these paths, so each has to end in "/".
    QString Data, Templates, Settings, Program, Stick;

    TFixture()
    {
        TouchScreenInput = false;  // the platform's file prompt, answered by the script
        // The five folders lie side by side below the temporary folder, so a file that lands in
        // the wrong one is noticed by the path checks.
        Data = Temp.File(QStringLiteral("Data/"));
        Templates = Temp.File(QStringLiteral("Templates/"));
        Settings = Temp.File(QStringLiteral("Settings/"));
        Program = Temp.File(QStringLiteral("Program/"));
        Stick = Temp.File(QStringLiteral("Stick/"));
        for (const QString& d : {Data, Templates, Settings, Program, Stick})
            QDir().mkpath(d);
        // Turns every message delivered to this handle into an entry of Traffic. The handle
        // receives bus messages only after the registration below.
        Handle = AllocateHWnd(&Owner, [this](TMessage& m) {
            Traffic << QStringLiteral("%1 %2").arg(m.Msg).arg(qlonglong(m.WParam));
        });
        Bus.RegisterHWND(Handle);
        // Gives the document the name that counts as unnamed: Save then runs Save As, and the
        // choosers propose this name. Nothing is written to disk here.
        Doc.SetFileName(Data + QStringLiteral("New Test.xml"));
    }
    ~TFixture()
    {
        // The dialog holds pointers to Doc and Bus and closures over this fixture, so it goes
        // first, while all of them and the message window still exist.
        F.reset();
        DeallocateHWnd(Handle);
    }
    // Fills the environment with pointers and closures into the fixture, not with snapshots.
    // Changing Volumes or Refusal after Create therefore takes effect at the dialog's next query.
    TFileManagerEnvironment Env()
    {
        TFileManagerEnvironment e;
        e.Document = &Doc;
        e.Bus = &Bus;
        e.DataFolder = Data;
        e.TemplatesFolder = Templates;
        e.SettingsFolder = Settings;
        e.ProgramFolder = Program;
        e.SettingsChanged = [this](bool, uint16_t) { ++Changed; };
        e.ClearHeatingSelection = [] {};
        // Records the path and reports success without opening anything, so the tests start no
        // outside program and the file need not exist.
        e.OpenFile = [this](const QString& f) {
            Opened << f;
            return true;
        };
        e.Volumes = [this] { return Volumes; };
        e.DocumentChangeRefusal = [this] { return Refusal; };
        return e;
    }
    // Builds and shows the dialog; L becomes the locale of the CSV export, and without it the
    // field stays unset. The recent list has to be on disk before this call, since the dialog has
    // read it by the time the call returns. The returned reference is valid until the next Create
    // or the end of the fixture.
    TKQ6350FileManager& Create(std::optional<QLocale> L = std::nullopt)
    {
        TFileManagerEnvironment e = Env();
        e.CSVLocale = L;
        F = std::make_unique<TKQ6350FileManager>(nullptr, e);
        F->show();
        // Lets the events posted by show() run, so that visibility and button states are settled
        // before a test looks at them.
        QApplication::processEvents();
        return *F;
    }
    // A saved document of that name in the data folder (C tan delta grid with rows).
    QString MakeDocument(const QString& Name, int Rows = 3)
    {
        // A document of its own, so that making files leaves the fixture's open document
        // untouched.
        TMQXML d;
        d.New();
        const TXMLGridType g(TMQXML::GetXMLNode(d.Data(), QStringLiteral("KQ/MeasData/Grid"), true));
        g.Headers().SetCount(3);
        g.SetCells(0, 0, QStringLiteral("No"));
        g.SetCells(1, 0, QStringLiteral("Voltage"));
        g.SetCells(2, 0, QStringLiteral("Cx"));
        // The row count includes the header row: the default of 3 data rows gives a RowCount of 4,
        // the figure the tests check after loading.
        g.SetRowCount(Rows + 1);
        for (int r = 1; r <= Rows; ++r) {
            // Two ways of counting meet here: Items leaves the header out while SetCells counts it
            // as row 0. Data row 1 is therefore item 0 and cell row 1.
            g.R().Items(r - 1).SetCount(3);
            g.SetCells(0, r, QString::number(r));
            // Row 1 reads "1.5 kV" and row 2 "2.5 kV", which the CSV test expects back as 1500 and
            // 2500.
            g.SetCells(1, r, QStringLiteral("%1.5 kV").arg(r));
            g.SetCells(2, r, QStringLiteral("12 pF"));
        }
        // An absolute path is taken as it stands, which is how a test puts a document into the
        // templates folder; a bare name goes into the data folder.
        const QString file = Name.startsWith(QLatin1Char('/')) ? Name : Data + Name;
        // Both flags false makes this a plain saved file. The tests pass true as the last argument
        // where they go on to expect a pre-change copy.
        d.Save(file, false, false);
        return file;
    }
    // Reads the list from the file rather than from the dialog's LastFiles, so a check of it also
    // proves that the change was written.
    QStringList LastFilesOnDisk() const { return ReadLastFiles(ReadAll(Settings + QStringLiteral("LastFiles.cfg"))); }
    // A click as the operator makes it on the shown dialog.
    void Click(TPanelButton* b)
    {
        // An action may have closed the dialog, as ShowReport does, so it is shown again to have
        // the button on screen for the click.
        if (!F->isVisible())
            F->show();
        // Runs the button's action before it returns, with any scripted dialogs in it. Answers
        // must therefore be pushed before the click.
        QTest::mouseClick(b, Qt::LeftButton);
        QApplication::processEvents();
    }
    QString LastText() const
    {
        // With no dialog asked the result is an empty text, so a check on the wording fails
        // instead of reading past the end of the list.
        const auto r = Dialogs.Requests();
        return r.empty() ? QString() : r.back().Text;
    }
};

// ---- recent documents ---------------------------------------------------------------

TEST(KQFileManager, RecentListBoundedOrderedAndMissingDisabled)
{
    TFixture f;
    const QString a = f.MakeDocument(QStringLiteral("A.xml")), b = f.MakeDocument(QStringLiteral("B.xml"));
    const QString c = f.MakeDocument(QStringLiteral("C.xml")), e = f.MakeDocument(QStringLiteral("E.xml"));
    const QString missing = f.Data + QStringLiteral("Gone.xml");
    // Four entries against the three history buttons checked below, with the second naming a file
    // that was never made.
    WriteText(f.Settings + QStringLiteral("LastFiles.cfg"), LastFilesText({a, missing, b, c}));
    TKQ6350FileManager& m = f.Create();
    // A missing file stays in the list as read; only its button is disabled.
    ASSERT_EQ(m.LastFiles, (QStringList{a, missing, b, c}));
    EXPECT_TRUE(m.bnHis1->isVisible() && m.bnHis2->isVisible() && m.bnHis3->isVisible());
    EXPECT_TRUE(m.bnHis1->isEnabled());
    EXPECT_FALSE(m.bnHis2->isEnabled());  // the missing file
    EXPECT_TRUE(m.bnHis3->isEnabled());
    EXPECT_TRUE(m.bnHis1->Caption().contains(QStringLiteral("A"))) << m.bnHis1->Caption().toStdString();

    // A fifth document: the last entry goes first, the file keeps four lines.
    f.Doc.SetFileName(e);
    // Takes the name from the open document, so the name is set just before. From {a, missing, b,
    // c} the last entry c drops out and e is put in front.
    m.AddNewFileName();
    EXPECT_EQ(f.LastFilesOnDisk(), (QStringList{e, a, missing, b}));
    // A known one moves to the top by neighbour swaps (others keep their
    // order) after the fourth entry went.
    f.Doc.SetFileName(missing);
    // Traced: {e, a, missing, b} first loses b, then missing passes a and then e, giving {missing,
    // e, a}. An entry is lost here even though the name was already in the list, and its file need
    // not exist.
    m.AddNewFileName();
    EXPECT_EQ(f.LastFilesOnDisk(), (QStringList{missing, e, a}));

    // Opening the third entry moves it first and loads it.
    m.FormShow();
    EXPECT_FALSE(m.bnHis1->isEnabled());
    f.Click(m.bnHis3);
    EXPECT_EQ(f.Doc.FileName(), a);
    // a passes e and then missing, so those two keep their order. With three entries in the list
    // none drops out.
    EXPECT_EQ(f.LastFilesOnDisk(), (QStringList{a, missing, e}));
    EXPECT_EQ(m.ModalResult(), int(mrOk));
    EXPECT_TRUE(f.Traffic.contains(QStringLiteral("1430 1")));
}

TEST(KQFileManager, MissingRecentFallsBackToBackupElseMessage)
{
    TFixture f;
    const QString x = f.MakeDocument(QStringLiteral("X.xml"));
    const QString y = f.Data + QStringLiteral("Y.xml");
    // The rename removes X.xml itself, leaving a file that only the fallback to the backup name
    // can find.
    QFile::rename(x, f.Data + QStringLiteral("X.~xml"));  // only the backup beside it is left
    WriteText(f.Settings + QStringLiteral("LastFiles.cfg"), LastFilesText({y, x}));
    TKQ6350FileManager& m = f.Create();
    // One handler serves all history buttons and tells them apart by the sender. Calling it
    // directly does not depend on the button being enabled, so the fallback is reached even for a
    // missing file.
    m.bnHis1Click(m.bnHis2);
    EXPECT_EQ(m.ModalResult(), int(mrOk));
    EXPECT_EQ(f.Doc.FileName(), x);  // the ".xml" name becomes the document's
    // Three data rows and the header: the content came from the renamed file.
    EXPECT_EQ(f.Doc.KQ().MeasData().Grid().RowCount(), 4);
    EXPECT_EQ(m.LastFiles, (QStringList{y, x}));  // order unchanged
    ASSERT_EQ(f.Dialogs.Count(), 1);  // the document says it read its backup
    EXPECT_TRUE(f.LastText().contains(f.Data + QStringLiteral("X.~xml"))) << f.LastText().toStdString();

    m.bnHis1Click(m.bnHis1);  // neither Y.xml nor Y.~xml
    // Compared as a whole: when there is no file at all the message ends with the name, without a
    // parser's reason after it.
    EXPECT_EQ(f.LastText(), QStringLiteral("It is not possible to open file :\r\n\r\n") + y);
    // The failed attempt leaves the document from the previous step open.
    EXPECT_EQ(f.Doc.FileName(), x);
}

// A damaged recent document: its backup in the companion folder (the one
// Save keeps) is loaded and the operator is told; without a backup the
// message gives the parser's reason.
TEST(KQFileManager, DamagedRecentDocumentLoadsItsCompanionBackupElseSaysWhy)
{
    TFixture f;
    const QString x = f.MakeDocument(QStringLiteral("X.xml"), 2);
    {
        // X starts with 2 data rows, a RowCount of 3. The first save writes 3 rows and the second
        // writes 9, moving the 3-row state into the companion backup. A later RowCount of 3 can
        // then come only from that backup, not from the last content of the file.
        TMQXML w;  // two automatic saves: the companion backup holds the first
        ASSERT_TRUE(w.Load(x));
        w.XSLStyleSheetFile = QString();
        w.Save(x, false, true);
        w.KQ().MeasData().Grid().SetRowCount(9);
        w.Save(x, false, true);
        ASSERT_TRUE(QFileInfo::exists(w.GetBackupFile()));
        QFile::remove(w.GetSaveFile());  // no pre-change copy to restore
    }
    // Makes the document unreadable while the file still exists, so this takes the path for
    // damaged files and not the one for missing files.
    WriteText(x, QByteArray());  // a file cut to nothing
    WriteText(f.Settings + QStringLiteral("LastFiles.cfg"), LastFilesText({x}));
    TKQ6350FileManager& m = f.Create();
    m.bnHis1Click(m.bnHis1);
    EXPECT_EQ(m.ModalResult(), int(mrOk));
    EXPECT_EQ(f.Doc.FileName(), x);
    EXPECT_EQ(f.Doc.KQ().MeasData().Grid().RowCount(), 3);
    EXPECT_TRUE(f.Traffic.contains(QStringLiteral("1430 1")));
    ASSERT_EQ(f.Dialogs.Count(), 1);  // Load says it took the backup
    // This backup lies in the folder named after the document, "X/X.~xml", and not beside the file
    // as in the test before.
    EXPECT_TRUE(f.LastText().contains(f.Data + QStringLiteral("X/X.~xml"))) << f.LastText().toStdString();

    QFile::remove(f.Data + QStringLiteral("X/X.~xml"));
    // KQ is opened but not closed, so the parser must reject the text and has a reason to give.
    // The backup was removed just above, which leaves nothing to fall back on.
    WriteText(x, "<MQRVDoc><KQ></MQRVDoc>");
    f.Doc.New();
    m.bnHis1Click(m.bnHis1);
    // The successful load before left mrOk, so this also shows that a failed load sets the result
    // back.
    EXPECT_EQ(m.ModalResult(), int(mrCancel));
    EXPECT_TRUE(f.LastText().startsWith(QStringLiteral("It is not possible to open file :\r\n\r\n") + x + "\r\n\r\n"))
        << f.LastText().toStdString();
    // Looks for the single word "line", so the parser's exact wording and position are not fixed
    // by the test.
    EXPECT_TRUE(f.LastText().contains(QStringLiteral("line"))) << f.LastText().toStdString();
}

// A cell's document that does not load is never passed over: the message
// gives the parser's reason and names the document that stays open.
TEST(KQFileManager, ACellDocumentThatDoesNotLoadIsReported)
{
    TFixture f;
    const QString a = f.MakeDocument(QStringLiteral("A.xml"));
    const QString b = f.Data + QStringLiteral("B.xml");
    WriteText(b, "<MQRVDoc><KQ></MQRVDoc>");
    // A good document is open first, so that there is something to stay open and to be named in
    // the message.
    ASSERT_TRUE(f.Doc.Load(a));
    TKQ6350FileManager& m = f.Create();
    m.LoadXMLFile(b);
    ASSERT_EQ(f.Dialogs.Count(), 1);
    const QString text = f.LastText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("It is not possible to open file :\r\n\r\n") + b)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("line"))) << text.toStdString();
    EXPECT_TRUE(text.contains(a)) << text.toStdString();
    EXPECT_EQ(f.Doc.FileName(), a);
    // No message at all may go out, since the open document was not replaced.
    EXPECT_TRUE(f.Traffic.isEmpty()) << f.Traffic.join(',').toStdString();
}

// ---- save, save as ----------------------------------------------------------------

TEST(KQFileManager, SaveOfUnnamedRunsSaveAs)
{
    TFixture f;
    TKQ6350FileManager& m = f.Create();
    const QString target = f.Data + QStringLiteral("T1.xml");
    // The answer is queued before the click because the prompt opens and closes inside it.
    f.Dialogs.Push(mrOk, target);
    f.Click(m.bnSave);
    ASSERT_EQ(f.Dialogs.Count(), 1);
    const TDialogRequest r = f.Dialogs.Requests()[0];
    EXPECT_EQ(r.Kind, TDialogKind::SaveFile);
    EXPECT_EQ(r.Caption, QStringLiteral("Save As"));
    EXPECT_EQ(r.Filter, QStringLiteral("Test Files(*.xml)|*.xml"));
    // The proposed name is the full path of the document's present name, in the data folder.
    EXPECT_EQ(r.Value, f.Data + QStringLiteral("New Test.xml"));
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(f.Doc.FileName(), target);
    EXPECT_EQ(f.LastFilesOnDisk().value(0), target);
    // This is the message by which a named document's save is handed to the main window. Here the
    // dialog has done the save itself, so it must not appear.
    EXPECT_FALSE(f.Traffic.contains(QStringLiteral("1433 72")));
    EXPECT_EQ(m.SaveAsResult, int(mrOk));

    // A named document: "Save" asks the main window.
    f.Traffic.clear();
    f.Click(m.bnSave);
    // Compares the whole list, so the request to the main window has to be the only message.
    EXPECT_EQ(f.Traffic, QStringList{QStringLiteral("1433 72")});
}

TEST(KQFileManager, SaveAsRestoresOldFileFromItsCopy)
{
    TFixture f;
    const QString a = f.MakeDocument(QStringLiteral("A.xml"), 2);
    // The bytes of the explicit save, taken before any change. The old file is later compared with
    // them, which is stricter than counting its rows.
    const QByteArray saved = ReadAll(a);
    ASSERT_TRUE(f.Doc.Load(a));
    // A change written to A.xml with its pre-change copy kept.
    f.Doc.KQ().MeasData().Grid().SetRowCount(6);
    f.Doc.Save(a, false, true);
    ASSERT_TRUE(QFileInfo::exists(f.Doc.GetSaveFile()));
    // Without this check the comparison after Save As would also pass if the change had never
    // reached the file.
    ASSERT_NE(ReadAll(a), saved);
    TKQ6350FileManager& m = f.Create();
    const QString b = f.Data + QStringLiteral("B.xml");
    f.Dialogs.Push(mrOk, b);
    f.Click(m.bnSaveAs);
    EXPECT_EQ(ReadAll(a), saved);  // the old file as it was saved
    // The copy is used up by the restore. If it stayed, A would still look like a file with rows
    // since its last explicit save.
    EXPECT_FALSE(QFileInfo::exists(f.Data + QStringLiteral("A/A.save")));
    TMQXML check;
    ASSERT_TRUE(check.Load(b));
    EXPECT_EQ(check.KQ().MeasData().Grid().RowCount(), 6);  // the new file has the changes
    EXPECT_EQ(f.Doc.FileName(), b);
    // The name inside the document follows the new file's name without its extension.
    EXPECT_EQ(f.Doc.KQ().Name(), QStringLiteral("B"));
    EXPECT_EQ(f.LastFilesOnDisk().value(0), b);
    EXPECT_TRUE(f.Traffic.contains(QStringLiteral("1431 9")));
    EXPECT_TRUE(f.Traffic.contains(QStringLiteral("1430 0")));
    EXPECT_EQ(f.Changed, 1);
}

// ---- the save question ---------------------------------------------------------------

TEST(KQFileManager, CancelInSaveQuestionStopsEveryReplacement)
{
    // Pairs a label for the failure trace with an action on a fresh fixture. The actions reach the
    // dialog through the fixture, so they can be listed before any dialog exists.
    struct Case {
        const char* Name;
        std::function<void(TFixture&)> Act;
    };
    const std::vector<Case> cases = {
        {"New", [](TFixture& f) { f.Click(f.F->bnNewTest); }},
        {"Template", [](TFixture& f) { f.Click(f.F->bnLoadFromTemplate); }},
        {"Load", [](TFixture& f) { f.Click(f.F->bnLoad); }},
        {"History 2", [](TFixture& f) { f.Click(f.F->bnHis2); }},
        {"History 3", [](TFixture& f) { f.Click(f.F->bnHis3); }},
        {"LoadXMLFile", [](TFixture& f) { f.F->LoadXMLFile(f.Data + QStringLiteral("B.xml")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new fixture for each case, so that the answers, messages and files of one case cannot
        // reach the next.
        TFixture f;
        const QString a = f.MakeDocument(QStringLiteral("A.xml"));
        const QString b = f.MakeDocument(QStringLiteral("B.xml")), cc = f.MakeDocument(QStringLiteral("C.xml"));
        // The open document is first, which puts B and C behind the second and third button. The
        // first button is left out because on the open document it asks a different question,
        // tested below.
        WriteText(f.Settings + QStringLiteral("LastFiles.cfg"), LastFilesText({a, b, cc}));
        ASSERT_TRUE(f.Doc.Load(a));
        // Set directly: the question depends on this flag, so no edit is needed to bring it up.
        f.Doc.IsModified = true;
        f.Create();
        f.Dialogs.Push(mrCancel);
        c.Act(f);
        // Exactly one dialog: after Cancel no chooser may follow. It is an ASSERT because the next
        // check reads the first request.
        ASSERT_EQ(f.Dialogs.Count(), 1);
        // The question as it stood, and what Yes and No do with the rows.
        EXPECT_EQ(f.Dialogs.Requests()[0].Text,
                  QStringLiteral("The file \r\n'%1'\r\nis not saved.\r\nDo you want to save it now?\r\n\r\n"
                                 "Yes keeps the rows recorded since the last explicit save, No goes back to that "
                                 "save and drops them.")
                      .arg(a));
        EXPECT_TRUE(f.Traffic.isEmpty()) << f.Traffic.join(',').toStdString();
        EXPECT_EQ(f.Doc.FileName(), a);
        EXPECT_TRUE(f.Doc.IsModified);
    }
}

TEST(KQFileManager, FirstHistoryButtonOnOpenDocumentAsksToAbandon)
{
    TFixture f;
    const QString a = f.MakeDocument(QStringLiteral("A.xml"));
    WriteText(f.Settings + QStringLiteral("LastFiles.cfg"), LastFilesText({a}));
    // The open document and the first recent entry are the same file, and it is modified. That
    // combination leads to the abandon question instead of the save question.
    ASSERT_TRUE(f.Doc.Load(a));
    f.Doc.IsModified = true;
    TKQ6350FileManager& m = f.Create();
    f.Dialogs.Push(mrYes);
    f.Click(m.bnHis1);
    // Needs at least one request because the first is read below; the test leaves room for further
    // dialogs after it.
    ASSERT_GE(f.Dialogs.Count(), 1);
    EXPECT_TRUE(f.Dialogs.Requests()[0].Text.startsWith(QStringLiteral("Do want to abandon changements")));
    EXPECT_FALSE(f.Doc.IsModified);
    EXPECT_EQ(m.ModalResult(), int(mrOk));
}

TEST(KQFileManager, NoInSaveQuestionRestoresFromCopy)
{
    TFixture f;
    const QString a = f.MakeDocument(QStringLiteral("A.xml"), 2);
    const QByteArray saved = ReadAll(a);
    ASSERT_TRUE(f.Doc.Load(a));
    const int rows = f.Doc.KQ().MeasData().Grid().RowCount();
    f.Doc.KQ().MeasData().Grid().SetRowCount(7);
    // The file now holds 7 rows and the copy holds the explicit save with 3. The answer No must
    // bring back the 3 in the file as well as in the open document.
    f.Doc.Save(a, false, true);
    f.Doc.IsModified = true;
    TKQ6350FileManager& m = f.Create();
    // Answers are used up in the order they are pushed, so the order here has to match the order
    // in which the dialogs appear.
    f.Dialogs.Push(mrNo);      // the save question
    f.Dialogs.Push(mrCancel);  // the file prompt of "New"
    f.Click(m.bnNewTest);
    EXPECT_EQ(ReadAll(a), saved);
    EXPECT_FALSE(QFileInfo::exists(f.Data + QStringLiteral("A/A.save")));
    EXPECT_FALSE(f.Doc.IsModified);
    // The open document is the file's last explicit save again, under its name.
    EXPECT_EQ(f.Doc.FileName(), a);
    EXPECT_EQ(f.Doc.KQ().MeasData().Grid().RowCount(), rows);
    // The one message belongs to the restored document. New's own messages, such as "1431 24",
    // must be absent because its prompt was cancelled.
    EXPECT_EQ(f.Traffic, QStringList{QStringLiteral("1430 1")});
}

// Every restore takes the document's own pre-change copy (never a file
// named after the document with ".save" appended) and renames it over the file.
TEST(KQFileManager, RestoresTakeTheDocumentsOwnCopy)
{
    // The expected Traffic is compared in full, so an empty list means that the call must send
    // nothing. DoRestoreFile on its own is such a case; the other three restore the open document
    // and announce it with "1430 1".
    struct Case {
        const char* Name;
        int Answer;  // of the one question asked (mrNone: none)
        std::function<void(TFixture&, const QString&)> Act;
        QStringList Traffic;
    };
    const std::vector<Case> cases = {
        {"DoRestoreFile", mrNone, [](TFixture& f, const QString& a) { EXPECT_TRUE(f.F->DoRestoreFile(a)); }, {}},
        {"CheckFileToRestore No", mrNo,
         [](TFixture& f, const QString& a) { EXPECT_FALSE(f.F->CheckFileToRestore(a, false)); },
         {QStringLiteral("1430 1")}},
        {"abandon Yes", mrYes, [](TFixture& f, const QString& a) { EXPECT_FALSE(f.F->CheckFileToRestore(a, true)); },
         {QStringLiteral("1430 1")}},
        {"CheckIfFileSaved No", mrNo, [](TFixture& f, const QString&) { EXPECT_EQ(f.F->CheckIfFileSaved(), int(mrNo)); },
         {QStringLiteral("1430 1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFixture f;
        const QString a = f.MakeDocument(QStringLiteral("A.xml"), 2);
        const QByteArray saved = ReadAll(a);
        ASSERT_TRUE(f.Doc.Load(a));
        // The file goes from 3 rows to 9, and the save below keeps the 3-row state as the copy to
        // restore from.
        f.Doc.KQ().MeasData().Grid().SetRowCount(9);
        f.Doc.Save(a, false, true);
        const QString copy = f.Doc.GetSaveFile();
        ASSERT_TRUE(QFileInfo::exists(copy));
        ASSERT_NE(copy, a + QStringLiteral(".save"));
        // A decoy under the name that appending ".save" to the full file name would give. If a
        // restore picked it, the file would hold this text; if one cleaned it up, the last
        // comparison below would fail.
        WriteText(a + QStringLiteral(".save"), "not the copy");
        f.Create();
        if (c.Answer != mrNone)
            f.Dialogs.Push(c.Answer);
        c.Act(f, a);
        EXPECT_EQ(f.Dialogs.Count(), c.Answer == mrNone ? 0 : 1);
        // The save and restore questions say what Yes and No do with the rows.
        if (f.Dialogs.Count() == 1 && f.Dialogs.Requests()[0].Text.startsWith(QStringLiteral("The file "))) {
            // Reached only for questions that begin with "The file "; the abandon question has
            // other wording and is left out by the condition.
            EXPECT_TRUE(f.Dialogs.Requests()[0].Text.endsWith(
                QStringLiteral("?\r\n\r\nYes keeps the rows recorded since the last explicit save, No goes back "
                               "to that save and drops them.")))
                << f.Dialogs.Requests()[0].Text.toStdString();
        }
        EXPECT_EQ(ReadAll(a), saved);
        // Together with the restored bytes this shows that the copy was moved over the file and
        // not merely read.
        EXPECT_FALSE(QFileInfo::exists(copy));
        EXPECT_EQ(ReadAll(a + QStringLiteral(".save")), QByteArray("not the copy"));
        EXPECT_EQ(f.Traffic, c.Traffic);
    }
}

// A DC test that begins while a road waits on the operator (a chooser, the
// save question, a restore question) refuses the change at the act: on
// every road the open document stays as it is with its file, its copy and
// its rows, the other file is not restored, and the operator is told once.
TEST(KQFileManager, ARefusalThatBeginsWhileARoadWaitsHoldsAtTheAct)
{
    const QString SWhy = QStringLiteral("A DC test or a shorting is running.");
    // Waits selects the moment the refusal begins, while the two answers decide how the road goes
    // on from there. A case that never meets its Waits dialog would never be refused, and the
    // count of refusal messages would then show it.
    struct Case {
        const char* Name;
        std::function<void(TFixture&)> Act;
        QString Waits;  // the text of the question, or the kind of chooser, that the test begins in
        int NotSaved;   // the answer to "is not saved"
        int Restore;    // to the restore and abandon questions
    };
    const QString chooser = QStringLiteral("(chooser)");
    const QString notSaved = QStringLiteral("is not saved");
    const QString restore = QStringLiteral("was not saved before");
    const QString abandon = QStringLiteral("abandon changements");
    const std::vector<Case> cases = {
        {"New, its chooser", [](TFixture& f) { f.Click(f.F->bnNewTest); }, chooser, mrYes, mrYes},
        {"New, No", [](TFixture& f) { f.Click(f.F->bnNewTest); }, notSaved, mrNo, mrYes},
        {"Template, its chooser", [](TFixture& f) { f.Click(f.F->bnLoadFromTemplate); }, chooser, mrYes, mrYes},
        {"Load, its chooser", [](TFixture& f) { f.Click(f.F->bnLoad); }, chooser, mrYes, mrYes},
        {"Load, No", [](TFixture& f) { f.Click(f.F->bnLoad); }, notSaved, mrNo, mrYes},
        {"Load, restore No", [](TFixture& f) { f.Click(f.F->bnLoad); }, restore, mrYes, mrNo},
        {"Load, restore Yes", [](TFixture& f) { f.Click(f.F->bnLoad); }, restore, mrYes, mrYes},
        {"History 2, restore No", [](TFixture& f) { f.Click(f.F->bnHis2); }, restore, mrYes, mrNo},
        {"History 1, abandon", [](TFixture& f) { f.Click(f.F->bnHis1); }, abandon, mrYes, mrYes},
        {"Cell document, No", [](TFixture& f) { f.F->LoadXMLFile(f.Data + QStringLiteral("B.xml")); }, notSaved,
         mrNo, mrYes},
        {"Cell document, restore No", [](TFixture& f) { f.F->LoadXMLFile(f.Data + QStringLiteral("B.xml")); },
         restore, mrYes, mrNo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFixture f;
        const QString a = f.MakeDocument(QStringLiteral("A.xml"), 2);
        const QString b = f.MakeDocument(QStringLiteral("B.xml"), 2);
        const QString templ = f.MakeDocument(f.Templates + QStringLiteral("T.xml"), 1);
        {
            // Gives B 6 rows in its file and 3 in its copy, so that opening B leads to the restore
            // question. Without that copy the restore cases would have nothing to ask.
            TMQXML w;  // B with rows since its last explicit save
            ASSERT_TRUE(w.Load(b));
            w.KQ().MeasData().Grid().SetRowCount(6);
            w.Save(b, false, true);
        }
        ASSERT_TRUE(f.Doc.Load(a));
        f.Doc.KQ().MeasData().Grid().SetRowCount(9);  // A's rows since its last explicit save
        f.Doc.Save(a, false, true);
        f.Doc.IsModified = true;
        // Files and copies of both documents as bytes before the act. Any restore or save on the
        // road changes at least one of them.
        const QByteArray aFile = ReadAll(a), aCopy = ReadAll(f.Doc.GetSaveFile());
        const QByteArray bFile = ReadAll(b), bCopy = ReadAll(f.Data + QStringLiteral("B/B.save"));
        // ReadAll gives an empty array for a missing file, so without these two checks the
        // comparisons at the end could pass on two missing copies.
        ASSERT_FALSE(aCopy.isEmpty());
        ASSERT_FALSE(bCopy.isEmpty());
        // The order decides the cases: the first button is the open document and asks to abandon,
        // the second is B and asks to restore.
        WriteText(f.Settings + QStringLiteral("LastFiles.cfg"), LastFilesText({a, b}));
        f.Create();
        // Answers by content instead of from a queue, since the roads ask different dialogs in
        // different numbers. It refers to locals of this pass of the loop, which all outlive the
        // act.
        f.Dialogs.Responder = [&](const TDialogRequest& r) {
            // The refusal is set before the answer is returned. The road therefore started while
            // changes were allowed and meets the refusal only on its way back from this dialog, so
            // a check made solely at the start would miss it.
            const bool choosing = r.Kind == TDialogKind::OpenFile || r.Kind == TDialogKind::SaveFile;
            if (c.Waits == chooser ? choosing : r.Text.contains(c.Waits))
                f.Refusal = SWhy;  // the test begins now
            if (r.Kind == TDialogKind::SaveFile)
                return TDialogAnswer{int(mrOk), f.Data + QStringLiteral("N.xml")};
            // One responder serves two open choosers and tells them apart by the caption: the
            // template chooser gets T.xml, the other gets B.
            if (r.Kind == TDialogKind::OpenFile)
                return TDialogAnswer{int(mrOk), r.Caption.contains(QStringLiteral("Template")) ? templ : b};
            if (r.Text.contains(notSaved))
                return TDialogAnswer{c.NotSaved, QString()};
            if (r.Text.contains(restore) || r.Text.contains(abandon))
                return TDialogAnswer{c.Restore, QString()};
            // Anything else, the refusal message included, is closed with its default answer so
            // that the road can end.
            return TDialogAnswer{r.DefaultResult, QString()};
        };
        c.Act(f);
        // Counts requests whose whole text is the refusal. Both silence and a second message on
        // the way out would fail.
        int told = 0;
        for (const TDialogRequest& r : f.Dialogs.Requests())
            told += r.Text == SWhy ? 1 : 0;
        EXPECT_EQ(told, 1) << "told once";
        EXPECT_EQ(f.Doc.FileName(), a);
        // 9 is the count set in memory; a return to the explicit save would show 3.
        EXPECT_EQ(f.Doc.KQ().MeasData().Grid().RowCount(), 9) << "A's rows stay open";
        EXPECT_EQ(f.F->ModalResult() == mrOk, false);
        // A keeps its file and its copy (unless its Yes saved it: its rows all in its file).
        if (c.NotSaved == mrNo || c.Restore == mrNo || c.Waits == abandon) {
            EXPECT_EQ(ReadAll(a), aFile);
            EXPECT_EQ(ReadAll(f.Doc.GetSaveFile()), aCopy);
        }
        EXPECT_EQ(ReadAll(b), bFile) << "B not restored";
        EXPECT_EQ(ReadAll(f.Data + QStringLiteral("B/B.save")), bCopy);
        // N.xml is the name answered to the save chooser and T.xml the template's name in the data
        // folder. Neither may be created once the change is refused.
        EXPECT_FALSE(QFileInfo::exists(f.Data + QStringLiteral("N.xml")));
        EXPECT_FALSE(QFileInfo::exists(f.Data + QStringLiteral("T.xml")));
        // The prefixes match any WParam. Other messages may pass; these two are barred because the
        // tests of loading, restoring and New expect them when the open document is replaced.
        for (const QString& t : f.Traffic)
            EXPECT_FALSE(t.startsWith(QStringLiteral("1430")) || t.startsWith(QStringLiteral("1434")))
                << t.toStdString();
    }
}

// Names are compared as the file system compares them: "cs.xml" and "Cs.xml"
// are two documents in the recent list, and "Save As" from the one to the
// other puts the old file back to its last explicit save.
TEST(KQFileManager, NamesThatDifferInCaseAreTwoDocuments)
{
    TFixture f;
    const QString upper = f.MakeDocument(QStringLiteral("Cs.xml"), 1);
    const QString lower = f.MakeDocument(QStringLiteral("cs.xml"), 2);
    // Where the file system folds case, both names lead to one file and the rest would mean
    // nothing, so the test stops here.
    ASSERT_NE(QFileInfo(upper).canonicalFilePath(), QFileInfo(lower).canonicalFilePath())
        << "a file system that keeps case";
    QStringList list{upper};
    PutLastFile(list, lower);
    EXPECT_EQ(list, (QStringList{lower, upper}));
    // A third spelling names neither entry, so nothing is found. The next line has a detour
    // through "./" in its path but the same file name, and it does match: the path form is evened
    // out, the case is not.
    EXPECT_FALSE(MoveLastFileUp(list, f.Data + QStringLiteral("CS.xml")));
    EXPECT_TRUE(MoveLastFileUp(list, f.Data + QStringLiteral("./Cs.xml")));
    EXPECT_EQ(list, (QStringList{upper, lower}));

    // Only the other spelling is in the list. If case were ignored, adding the open document would
    // move that entry instead of adding a second one.
    WriteText(f.Settings + QStringLiteral("LastFiles.cfg"), LastFilesText({upper}));
    const QByteArray saved = ReadAll(lower);
    ASSERT_TRUE(f.Doc.Load(lower));
    f.Doc.KQ().MeasData().Grid().SetRowCount(8);
    f.Doc.Save(lower, false, true);  // rows since its last explicit save
    TKQ6350FileManager& m = f.Create();
    m.AddNewFileName();
    EXPECT_EQ(f.LastFilesOnDisk(), (QStringList{lower, upper})) << "the open one first";
    m.FormShow();
    // QString::contains respects case by default, so "cs" tells this caption from "Cs".
    EXPECT_TRUE(m.bnHis1->Caption().contains(QStringLiteral("cs"))) << m.bnHis1->Caption().toStdString();

    f.Dialogs.Push(mrOk, upper);
    f.Click(m.bnSaveAs);
    EXPECT_EQ(f.Doc.FileName(), upper);
    // Save As has to see two different files here. Taking them for one would leave the old file
    // with its 8 rows and its copy in place.
    EXPECT_EQ(ReadAll(lower), saved) << "the old file put back";
    EXPECT_FALSE(QFileInfo::exists(f.Data + QStringLiteral("cs/cs.save")));
    TMQXML check;
    ASSERT_TRUE(check.Load(upper));
    EXPECT_EQ(check.KQ().MeasData().Grid().RowCount(), 8);
    EXPECT_EQ(f.LastFilesOnDisk(), (QStringList{upper, lower}));
}

// ---- new, template ----------------------------------------------------------------------

TEST(KQFileManager, NewAndTemplate)
{
    TFixture f;
    TKQ6350FileManager& m = f.Create();
    const QString n = f.Data + QStringLiteral("N1.xml");
    f.Dialogs.Push(mrOk, n);
    f.Click(m.bnNewTest);
    // The whole sequence is compared, so both the messages and their order are fixed.
    EXPECT_EQ(f.Traffic, (QStringList{QStringLiteral("1431 24"), QStringLiteral("1434 0"), QStringLiteral("1433 73")}));
    EXPECT_EQ(f.Doc.FileName(), n);
    EXPECT_EQ(f.LastFilesOnDisk(), QStringList{n});
    EXPECT_EQ(m.ModalResult(), int(mrOk));

    // Oil 1.xml of the templates folder, Oil 1.xml taken in the data folder.
    const QString templ = f.MakeDocument(f.Templates + QStringLiteral("Oil 1.xml"), 5);
    // Occupies the template's own name in the data folder. The new document then has to take the
    // next free number, "Oil 2.xml", instead of overwriting this one.
    f.MakeDocument(QStringLiteral("Oil 1.xml"));
    f.Traffic.clear();
    f.Dialogs.Push(mrOk, templ);
    f.Click(m.bnLoadFromTemplate);
    const TDialogRequest r = f.Dialogs.Requests().back();
    EXPECT_EQ(r.Kind, TDialogKind::OpenFile);
    EXPECT_EQ(r.Caption, QStringLiteral("New Based on Template"));
    EXPECT_EQ(f.Doc.FileName(), f.Data + QStringLiteral("Oil 2.xml"));
    const TXMLGridType g = f.Doc.KQ().MeasData().Grid();
    // The template's 5 data rows are gone: the count is the header and one empty row. The column
    // headers stay, as the next line shows.
    EXPECT_EQ(g.RowCount(), 2);
    EXPECT_EQ(g.Cells(1, 0), QStringLiteral("Voltage"));
    EXPECT_EQ(g.Cells(1, 1), QString());
    double v = 0;
    // An empty cell has no number. GetValue says so by its result, so the 0 in v is not taken for
    // a measured value.
    EXPECT_FALSE(g.R().Items(0).GetValue(1, v));
    // Differs from New in two places: "1430 2" comes first, since a document was loaded, and the
    // last message carries 72 where New sends 73.
    EXPECT_EQ(f.Traffic, (QStringList{QStringLiteral("1430 2"), QStringLiteral("1431 24"), QStringLiteral("1433 72")}));
    EXPECT_EQ(f.LastFilesOnDisk().value(0), f.Data + QStringLiteral("Oil 2.xml"));
}

TEST(KQFileManager, LoadTakesTheChosenDocument)
{
    TFixture f;
    const QString b = f.MakeDocument(QStringLiteral("B.xml"), 4);
    TKQ6350FileManager& m = f.Create();
    f.Dialogs.Push(mrOk, b);
    f.Click(m.bnLoad);
    ASSERT_EQ(f.Dialogs.Count(), 1);
    const TDialogRequest r = f.Dialogs.Requests()[0];
    EXPECT_EQ(r.Kind, TDialogKind::OpenFile);
    EXPECT_EQ(r.Caption, QStringLiteral("Load Test"));
    EXPECT_EQ(r.Filter, QStringLiteral("Test Files(*.xml)|*.xml"));
    EXPECT_EQ(f.Doc.FileName(), b);
    EXPECT_EQ(f.Doc.KQ().Name(), QStringLiteral("B"));
    // Four data rows and the header, which tells the chosen file from the default of three rows.
    EXPECT_EQ(f.Doc.KQ().MeasData().Grid().RowCount(), 5);
    EXPECT_EQ(f.Traffic, QStringList{QStringLiteral("1430 8")});
    EXPECT_EQ(f.LastFilesOnDisk(), QStringList{b});
    EXPECT_EQ(m.ModalResult(), int(mrOk));

    // A cancelled prompt changes nothing.
    f.Traffic.clear();
    // A cancelled chooser must leave the document as it is and send nothing; Traffic was cleared
    // so that messages of the first load do not count.
    f.Dialogs.Push(mrCancel);
    f.Click(m.bnLoad);
    EXPECT_TRUE(f.Traffic.isEmpty());
    EXPECT_EQ(f.Doc.FileName(), b);
}

// On a touch screen the program's own file dialogs ask, with the captions,
// folders and proposed names of each operation.
TEST(KQFileManager, TouchDialogsAskWithTheirCaptionsAndFolders)
{
    // Chosen and Document differ only for Save As: "S3" is typed without an extension and the
    // document must end up as "S3.xml".
    struct Case {
        const char* Name;
        QString Caption;
        QString Proposed;  // below the data folder
        QString Chosen;    // below the data folder
        std::function<TPanelButton*(TKQ6350FileManager&)> Button;
        QString Document;  // the document's name afterwards, below the data folder
    };
    const std::vector<Case> cases = {
        {"New", QStringLiteral("Save New Test As"), QStringLiteral("New Test.xml"), QStringLiteral("N2.xml"),
         [](TKQ6350FileManager& m) { return m.bnNewTest; }, QStringLiteral("N2.xml")},
        {"Load", QStringLiteral("Load Test"), QStringLiteral("*.xml"), QStringLiteral("B.xml"),
         [](TKQ6350FileManager& m) { return m.bnLoad; }, QStringLiteral("B.xml")},
        {"Save As", QStringLiteral("Save Test As"), QStringLiteral("New Test.xml"), QStringLiteral("S3"),
         [](TKQ6350FileManager& m) { return m.bnSaveAs; }, QStringLiteral("S3.xml")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFixture f;
        f.MakeDocument(QStringLiteral("B.xml"));
        TKQ6350FileManager& m = f.Create();
        // Set after the fixture is built, because its constructor sets this global to false.
        TouchScreenInput = true;
        QString caption, path, proposed;
        // Stands in for the operator: it notes what the dialog proposes, enters the name and
        // closes it with OK. An ASSERT inside leaves only this function, not the test. The
        // captured strings are declared before the hook so that they outlive it.
        TScopedModalHook hook([&](TForm* Form) {
            auto* d = dynamic_cast<TXMLOpenDialog*>(Form);
            ASSERT_NE(d, nullptr);
            caption = d->Caption();
            path = d->Path();
            proposed = d->FileName();
            d->SetFileName(f.Data + c.Chosen);
            d->SetModalResult(mrOk);
        });
        f.Click(c.Button(m));
        // The flag is global, so it is put back right after the click, before any check.
        TouchScreenInput = false;
        EXPECT_EQ(caption, c.Caption);
        // cleanPath on both sides removes differences such as a trailing "/", which do not matter
        // here.
        EXPECT_EQ(QDir::cleanPath(path), QDir::cleanPath(f.Data));
        // The save choosers propose a full path in the data folder, while Load proposes the bare
        // mask.
        EXPECT_EQ(proposed, c.Proposed == QStringLiteral("*.xml") ? c.Proposed : f.Data + c.Proposed);
        EXPECT_EQ(f.Doc.FileName(), f.Data + c.Document);
        EXPECT_EQ(f.Dialogs.Count(), 0) << "not the platform's prompt";
    }
}

// ---- CSV export ----------------------------------------------------------------------------

TEST(KQFileManager, CSVExportWithLocaleDecimalsLeavesProgramNumbersAlone)
{
    // Voltage reads "1500" in both locales: the export writes no group separators, which would
    // otherwise give "1.500" or "1,500".
    struct Case {
        QLocale L;
        QString Sep, Voltage;
    };
    for (const Case& c : {Case{QLocale(QLocale::German, QLocale::Germany), QStringLiteral(";"), QStringLiteral("1500")},
                          Case{QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral(","),
                               QStringLiteral("1500")}}) {
        SCOPED_TRACE(c.L.name().toStdString());
        TFixture f;
        const QString t1 = f.MakeDocument(QStringLiteral("T1.xml"), 2);
        ASSERT_TRUE(f.Doc.Load(t1));
        f.Doc.DUTGeneral().Type().SetValue(QStringLiteral("Trafo"));
        f.Doc.DUTGeneral().User().SetValue(QStringLiteral("Acme"));
        f.Doc.DUTGeneral().Notes().SetValue(QStringLiteral("oil sample"));
        TMQXML::SetChildStr(f.Doc.DUTGeneral(), QStringLiteral("Material"), QStringLiteral("Mineral"));
        const TXMLGridType dc(TMQXML::GetXMLNode(f.Doc.Data(), QStringLiteral("XML6351/DCResistivity/MeasData/Grid"), true));
        dc.Headers().SetCount(2);
        dc.SetCells(0, 0, QStringLiteral("Duration"));
        dc.SetCells(1, 0, QStringLiteral("Rx"));
        // The unit of a column comes from its first number that has one.
        dc.SetRowCount(3);
        dc.R().Items(0).SetCount(2);
        dc.R().Items(1).SetCount(2);
        // Has no unit on purpose: the header must get "[s]" from "120 s" in the next row, and the
        // 60 stands under it as it is.
        dc.SetCells(0, 1, QStringLiteral("60"));
        dc.SetCells(1, 1, QStringLiteral("2.5 GOhm"));
        dc.SetCells(0, 2, QStringLiteral("120 s"));
        dc.SetCells(1, 2, QStringLiteral("3 GOhm"));
        // A default-constructed QLocale takes over the current default, so this keeps the setting
        // to put back after the export.
        const QLocale before;
        QLocale::setDefault(c.L);  // the system's numbers
        TKQ6350FileManager& m = f.Create(c.L);
        ASSERT_TRUE(m.SaveAsCSV(t1));
        QLocale::setDefault(before);
        const QString csv = f.Data + QStringLiteral("T1/T1.csv");
        EXPECT_EQ(TKQ6350FileManager::CSVFileOf(t1), csv);
        // Splits at CR LF only. The section titles hold bare line feeds, which therefore stay
        // inside one element; the indices below count on that.
        const QStringList lines = QString::fromUtf8(ReadAll(csv)).split(QStringLiteral("\r\n"));
        const QString s = c.Sep;
        ASSERT_GE(lines.size(), 26);
        EXPECT_EQ(lines[0], QStringLiteral("Device under Test DUT"));
        EXPECT_EQ(lines[1], QString());
        // In this block a line is label, separator, value, separator. An empty value leaves two
        // separators in a row, as "Sample Taken By" shows.
        EXPECT_EQ(lines[2], "Apparatus" + s + "Trafo" + s);
        EXPECT_EQ(lines[4], "Customer" + s + "Acme" + s);
        EXPECT_EQ(lines[8], "Material" + s + "Mineral" + s);
        EXPECT_EQ(lines[9], "Sample Taken By" + s + s);
        EXPECT_EQ(lines[15], "JobNo" + s + s);
        // Notes break the pattern: the label has a line to itself and the text follows on the
        // next.
        EXPECT_EQ(lines[16], "Notes" + s);
        EXPECT_EQ(lines[17], "oil sample" + s);
        EXPECT_EQ(lines[18], QStringLiteral("\nMeasurements C Tan\u03b4 "));
        EXPECT_EQ(lines[19], "No" + s + "Voltage [V]" + s + "Cx [F]");
        // 12 pF is written in farads with up to 15 significant digits in the form of the locale.
        // Building the expected text with the same locale gives the comma for German.
        const QString cx = c.L.toString(12e-12, 'g', 15);
        EXPECT_EQ(lines[20], "1" + s + c.Voltage + s + cx);
        EXPECT_EQ(lines[21], "2" + s + "2500" + s + cx);
        EXPECT_EQ(lines[22], QStringLiteral("\nMeasurements DC Resistivity\n"));
        EXPECT_EQ(lines[23], "Duration [s]" + s + "Rx [Ohm]");
        // 2.5 GOhm is 2.5 times 10 to the 9th, written out in full because it fits into 15 digits.
        EXPECT_EQ(lines[24], "60" + s + "2500000000");
        EXPECT_EQ(lines[25], "120" + s + "3000000000");
        if (c.L.language() == QLocale::German) {
            // Makes sure that the German case does exercise a decimal comma; otherwise both cases
            // could pass with a point.
            EXPECT_TRUE(cx.contains(QLatin1Char(','))) << cx.toStdString();
        }

        // The program's own numbers keep "." afterwards.
        EXPECT_EQ(FormatSettings().DecimalSeparator, QLatin1Char('.'));
        EXPECT_EQ(FormatSettings().ListSeparator, QLatin1Char(';'));
        // Writes a number through the program's own file class: a decimal comma left behind by the
        // export would give "1,25" here.
        TIniFile ini(f.Temp.File(QStringLiteral("after.cfg")));
        ini.WriteFloat(QStringLiteral("S"), QStringLiteral("X"), 1.25);
        ASSERT_TRUE(ini.UpdateFile());
        EXPECT_TRUE(ReadAll(f.Temp.File(QStringLiteral("after.cfg"))).contains("X=1.25"));
    }
}

namespace {

// A results grid of Headers with Rows as the pages write it into the document.
void FmFillGrid(TMQXML& Doc, const QString& Path, const QStringList& Headers, const std::vector<QStringList>& Rows)
{
    const TXMLGridType g(TMQXML::GetXMLNode(Doc.Data(), Path, true));
    const int cols = int(Headers.size());
    g.Headers().SetCount(cols);
    for (int c = 0; c < cols; ++c)
        g.SetCells(c, 0, Headers[c]);
    g.SetRowCount(int(Rows.size()) + 1);
    for (size_t r = 0; r < Rows.size(); ++r) {
        // The cells of a row are set up before they are filled. The loop below reads one entry per
        // header without a bounds check, so a row in Rows must not be shorter than Headers.
        g.R().Items(int(r)).SetCount(cols);
        for (int c = 0; c < cols; ++c)
            g.SetCells(c, int(r) + 1, Rows[r][c]);
    }
}

// The locales the exports are read back under: a decimal comma with ";"
// between the fields, a decimal point with ",".
struct TFmCsvLocale {
    QLocale L;
    QChar Sep;
};
const std::vector<TFmCsvLocale>& FmCsvLocales()
{
    static const std::vector<TFmCsvLocale> locales = {
        {QLocale(QLocale::German, QLocale::Germany), QLatin1Char(';')},
        {QLocale(QLocale::English, QLocale::UnitedStates), QLatin1Char(',')}};
    return locales;
}

// The lines of the CSV export of a document whose C tan delta grid (and DC
// grid, when it has headers) hold these rows, made under L as the system's
// locale; none when the export failed.
QStringList FmExportedLines(const QLocale& L, const QStringList& CHead, const std::vector<QStringList>& CRows,
                            const QStringList& DCHead = {}, const std::vector<QStringList>& DCRows = {})
{
    // The files live only as long as this fixture, so the lines are read before it ends and
    // returned by value.
    TFixture f;
    const QString t1 = f.MakeDocument(QStringLiteral("T1.xml"), 1);
    // An empty list stands for failure. The callers look up a section title in the result, get -1
    // and stop at their ASSERT.
    if (!f.Doc.Load(t1))
        return {};
    FmFillGrid(f.Doc, QStringLiteral("KQ/MeasData/Grid"), CHead, CRows);
    if (!DCHead.isEmpty())
        FmFillGrid(f.Doc, QStringLiteral("XML6351/DCResistivity/MeasData/Grid"), DCHead, DCRows);
    const QLocale before;
    // The process-wide default is changed for the export alone and put back before the result is
    // examined, so a failed export does not leave it changed either.
    QLocale::setDefault(L);
    const bool saved = f.Create(L).SaveAsCSV(t1);
    QLocale::setDefault(before);
    if (!saved)
        return {};
    return QString::fromUtf8(ReadAll(f.Data + QStringLiteral("T1/T1.csv"))).split(QStringLiteral("\r\n"));
}

}  // namespace

// Both results grids of this analyzer with texts that begin like numbers, a
// permittivity a spreadsheet could read as a date and empty and "--" cells,
// exported under a German and an English locale: the texts stand as typed
// under bare headers, every number in the locale's form under its unit.
TEST(KQFileManager, CSVExportKeepsTextColumnsAndWritesEveryNumberInTheLocalesForm)
{
    // The second header is empty, and "Permittivity" and "DF" have cells without a unit. Those
    // columns must come out without brackets.
    const QStringList cHead = {QStringLiteral("Time"), QString(), QStringLiteral("Sample"), QStringLiteral("Test Cell"),
                               QStringLiteral("U rms"), QStringLiteral("DF (tan \u03b4)"), QStringLiteral("Cx"),
                               QStringLiteral("Electrical Stress"), QStringLiteral("Permittivity"),
                               QStringLiteral("Insulation Temperature"), QStringLiteral("Comment")};
    // The text cells are chosen to tempt a number parser: "0012" would lose its zeros, "12 34" its
    // space, and "10 min after filling" or "-5 °C at start" would shrink to a figure. The numeric
    // columns mix prefixes, empty cells and " -- ".
    const std::vector<QStringList> cRows = {
        {QStringLiteral("15.12.2026 12:00:00"), QStringLiteral("1"), QStringLiteral("0012"),
         QStringLiteral("#1:C-101"), QStringLiteral("1.000 kV"), QStringLiteral("0.0004"), QStringLiteral("1.23456 nF"),
         QStringLiteral("500 V/mm"), QStringLiteral("2.010"), QStringLiteral("23.4 \u00b0C"),
         QStringLiteral("10 min after filling")},
        {QStringLiteral("15.12.2026 12:05:00"), QStringLiteral("2"), QStringLiteral("Oil, new"),
         QStringLiteral("#2:C-102"), QStringLiteral("1000 V"), QStringLiteral(" -- "), QString(),
         QStringLiteral("500 V/mm"), QStringLiteral("31.012"), QStringLiteral(" -- "), QStringLiteral("1st run")},
        {QStringLiteral("2026-12-15"), QStringLiteral("3"), QStringLiteral("12 34"), QStringLiteral("#1:C-101"),
         QStringLiteral("999 V"), QStringLiteral("0.0005"), QStringLiteral("1.2 nF"), QStringLiteral("499.5 V/mm"),
         QStringLiteral("2.1"), QStringLiteral("24 \u00b0C"), QStringLiteral("-5 \u00b0C at start")}};
    const QStringList dcHead = {QStringLiteral("Time"), QStringLiteral("SqNr"), QStringLiteral("Sample"),
                                QStringLiteral("Test Cell"), QStringLiteral("DC Voltage"),
                                QStringLiteral("DC Resistivity"), QStringLiteral("Electrical Stress"),
                                QStringLiteral("Comment")};
    const std::vector<QStringList> dcRows = {{QStringLiteral("15.12.2026 12:10:00"), QStringLiteral("1"),
                                              QStringLiteral("5 mL"), QStringLiteral("#1:C-101"),
                                              QStringLiteral("500 V"), QStringLiteral("12.5 GOhm"),
                                              QStringLiteral("250 V/mm"), QStringLiteral("+3 h \"aged\"")}};
    for (const TFmCsvLocale& c : FmCsvLocales()) {
        SCOPED_TRACE(c.L.name().toStdString());
        const QStringList lines = FmExportedLines(c.L, cHead, cRows, dcHead, dcRows);
        const qsizetype cAt = lines.indexOf(QStringLiteral("\nMeasurements C Tan\u03b4 "));
        const qsizetype dcAt = lines.indexOf(QStringLiteral("\nMeasurements DC Resistivity\n"));
        ASSERT_GE(cAt, 0);
        // The title is followed by the header and three rows, so the next title stands five
        // elements further on. This also shows that no cell was broken across lines.
        ASSERT_EQ(dcAt, cAt + 5);
        ASSERT_GE(lines.size(), dcAt + 3);
        QLocale l = c.L;
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        // Writes an expected number the way the export does: 15 significant digits, the locale's
        // decimal sign, no group separators.
        auto n = [&](double V) { return l.toString(V, 'g', 15); };

        EXPECT_EQ(CsvLineFields(lines[cAt + 1], c.Sep),
                  QStringList({QStringLiteral("Time"), QString(), QStringLiteral("Sample"), QStringLiteral("Test Cell"),
                               QStringLiteral("U rms [V]"), QStringLiteral("DF (tan \u03b4)"), QStringLiteral("Cx [F]"),
                               QStringLiteral("Electrical Stress [V/mm]"), QStringLiteral("Permittivity"),
                               QStringLiteral("Insulation Temperature [\u00b0C]"), QStringLiteral("Comment")}));
        // Figures are converted to the unit of the header: "1.000 kV" becomes 1000 under [V] and
        // "1.23456 nF" becomes 1.23456e-9 under [F]. Text cells, " -- " and the empty cell are
        // expected exactly as they stand in the document.
        const std::vector<QStringList> cWant = {
            {cRows[0][0], QStringLiteral("1"), cRows[0][2], cRows[0][3], QStringLiteral("1000"), n(0.0004),
             n(1.23456e-9), QStringLiteral("500"), n(2.01), n(23.4), cRows[0][10]},
            {cRows[1][0], QStringLiteral("2"), cRows[1][2], cRows[1][3], QStringLiteral("1000"),
             QStringLiteral(" -- "), QString(), QStringLiteral("500"), n(31.012), QStringLiteral(" -- "),
             cRows[1][10]},
            {cRows[2][0], QStringLiteral("3"), cRows[2][2], cRows[2][3], QStringLiteral("999"), n(0.0005), n(1.2e-9),
             n(499.5), n(2.1), QStringLiteral("24"), cRows[2][10]}};
        for (size_t r = 0; r < cWant.size(); ++r)
            EXPECT_EQ(CsvLineFields(lines[cAt + 2 + qsizetype(r)], c.Sep), cWant[r]) << "row " << r;
        if (c.Sep == QLatin1Char(';')) {
            // Checks the expectation itself: under the German locale 2.010 has to be "2,01", so
            // the comparison above did cover the decimal comma.
            EXPECT_EQ(cWant[0][8], QStringLiteral("2,01"));
            EXPECT_TRUE(lines[cAt + 3].contains(QStringLiteral(";Oil, new;"))) << "one field, no quotes needed";
        } else {
            // With "," between the fields the comma in the text would split it into two, so it
            // needs quotes. CsvLineFields removes them again, hence the look at the raw line.
            EXPECT_TRUE(lines[cAt + 3].contains(QStringLiteral(",\"Oil, new\","))) << "one quoted field";
        }
        EXPECT_EQ(CsvLineFields(lines[dcAt + 1], c.Sep),
                  QStringList({QStringLiteral("Time"), QStringLiteral("SqNr"), QStringLiteral("Sample"),
                               QStringLiteral("Test Cell"), QStringLiteral("DC Voltage [V]"),
                               QStringLiteral("DC Resistivity [Ohm]"), QStringLiteral("Electrical Stress [V/mm]"),
                               QStringLiteral("Comment")}));
        // "5 mL" keeps its unit because it is a sample's name, while "12.5 GOhm" is written out in
        // ohms. The last field has quotes and a leading plus sign and must survive the round trip.
        EXPECT_EQ(CsvLineFields(lines[dcAt + 2], c.Sep),
                  QStringList({dcRows[0][0], QStringLiteral("1"), QStringLiteral("5 mL"), dcRows[0][3],
                               QStringLiteral("500"), QStringLiteral("12500000000"), QStringLiteral("250"),
                               dcRows[0][7]}));
    }
}

// The temperature unit changed between recordings: the document's
// temperature columns hold cells in degC, degF and K. Read back as numbers
// under a German and an English locale, every number of the CSV is the
// document's value in the unit its header names (a column takes the unit of
// its first number); a cell in a unit that converts to none of the header's
// stays the document's text with its unit; a column of SI prefixes of one
// unit and a column in one unit are written as before.
TEST(KQFileManager, CSVExportWritesEveryNumberInItsHeadersUnit)
{
    const QStringList head = {QStringLiteral("Time"), QStringLiteral("U rms"), QStringLiteral("Electrical Stress"),
                              QStringLiteral("Insulation Temperature"), QStringLiteral("Ambient Temperature"),
                              QStringLiteral("Comment")};
    // The two temperature columns start in different units, so their headers differ and the same
    // kind of cell is converted in opposite directions. The stress column mixes V/mm, kV/mm and
    // one cell in kV/in.
    const std::vector<QStringList> rows = {
        {QStringLiteral("15.12.2026 12:00:00"), QStringLiteral("1.000 kV"), QStringLiteral("500 V/mm"),
         QStringLiteral("75.4 \u00b0C"), QStringLiteral("73.4 \u00b0F"), QStringLiteral("first")},
        {QStringLiteral("15.12.2026 12:05:00"), QStringLiteral("999 V"), QStringLiteral("12 kV/in"),
         QStringLiteral("167.7 \u00b0F"), QStringLiteral("23 \u00b0C"), QStringLiteral("after the unit's change")},
        {QStringLiteral("15.12.2026 12:10:00"), QStringLiteral("2.5 kV"), QStringLiteral("0.5 kV/mm"),
         QStringLiteral("348.55 K"), QStringLiteral("296.15 K"), QString()},
        {QStringLiteral("15.12.2026 12:15:00"), QStringLiteral("1.5 kV"), QStringLiteral("500 V/mm"),
         QStringLiteral("76 \u00b0C"), QStringLiteral(" -- "), QString()}};
    // Each cell in the header's unit; -1: the document's text.
    const std::vector<std::vector<double>> inHeadersUnit = {
        {1000, 500, 75.4, 73.4}, {999, -1, (167.7 - 32) * 5 / 9, 23 * 9.0 / 5 + 32}, {2500, 500, 75.4, 73.4},
        {1500, 500, 76, -1}};
    for (const TFmCsvLocale& c : FmCsvLocales()) {
        SCOPED_TRACE(c.L.name().toStdString());
        const QStringList lines = FmExportedLines(c.L, head, rows);
        const qsizetype at = lines.indexOf(QStringLiteral("\nMeasurements C Tan\u03b4 "));
        ASSERT_GE(at, 0);
        // The title, the header and one line per row must be there before they are indexed.
        ASSERT_GE(lines.size(), at + 2 + qsizetype(rows.size()));
        EXPECT_EQ(CsvLineFields(lines[at + 1], c.Sep),
                  QStringList({QStringLiteral("Time"), QStringLiteral("U rms [V]"),
                               QStringLiteral("Electrical Stress [V/mm]"),
                               QStringLiteral("Insulation Temperature [\u00b0C]"),
                               QStringLiteral("Ambient Temperature [\u00b0F]"), QStringLiteral("Comment")}));
        for (size_t r = 0; r < rows.size(); ++r) {
            const QStringList fields = CsvLineFields(lines[at + 2 + qsizetype(r)], c.Sep);
            ASSERT_EQ(fields.size(), head.size()) << "row " << r;
            EXPECT_EQ(fields[0], rows[r][0]);
            EXPECT_EQ(fields[5], rows[r][5]);
            // k counts the four numeric columns, which are columns 1 to 4 of the grid; Time and
            // Comment are compared as text above.
            for (int k = 0; k < 4; ++k) {
                const QString& field = fields[k + 1];
                const QString& doc = rows[r][k + 1];
                SCOPED_TRACE(testing::Message() << "row " << r << " " << doc.toStdString() << " as "
                                                << field.toStdString());
                bool number = false;
                // Reads the field as a spreadsheet under that locale would, so a wrong decimal
                // sign shows up as a wrong or unreadable number.
                const double v = c.L.toDouble(field, &number);
                const double want = inHeadersUnit[r][size_t(k)];
                if (want == -1) {
                    EXPECT_EQ(field, doc) << "the document's text";
                    continue;
                }
                ASSERT_TRUE(number);
                // The tolerance is relative: conversion and 15-digit output both round, so the
                // last bits may differ, while a wrong unit or prefix is far outside it.
                EXPECT_NEAR(v, want, std::fabs(want) * 1e-12);
                // k == 2 is the insulation temperature, whose header is in °C, so this applies to
                // the cells 75.4 and 76. They need no conversion, and their text must match
                // exactly, not just within the tolerance.
                if (doc.contains(QStringLiteral("\u00b0C")) && k == 2) {
                    // A cell in the header's own unit: as before.
                    QLocale l = c.L;
                    l.setNumberOptions(QLocale::OmitGroupSeparator);
                    EXPECT_EQ(field, l.toString(want, 'g', 15));
                }
            }
        }
    }
}

// The expert's sensor differences in ppm: a unit of its own, never a pico
// prefix and "pm". Its column is written under "[ppm]" with each cell's own
// figure, beside a voltage column whose first cell has the prefix of a value
// below one ("0.950 kV", as the hysteresis shows it).
TEST(KQFileManager, CSVExportWritesPartsPerMillionUnderPpm)
{
    const QStringList head = {QStringLiteral("Time"), QStringLiteral("USensorDiff 1st"), QStringLiteral("U rms")};
    // The cells carry padding and two blanks before the unit, so the number and "ppm" have to be
    // found in spite of them.
    const std::vector<QStringList> rows = {
        {QStringLiteral("15.12.2026 12:00:00"), QStringLiteral("  0.512  ppm"), QStringLiteral("0.950 kV")},
        {QStringLiteral("15.12.2026 12:05:00"), QStringLiteral("  5.000  ppm"), QStringLiteral("1.2 kV")},
        {QStringLiteral("15.12.2026 12:10:00"), QStringLiteral(" -2.500  ppm"), QStringLiteral("999 V")}};
    // The ppm figures stay as they are. Read as a pico prefix, 0.512 would become 5.12e-13, far
    // outside the tolerance. The voltages convert as usual: 0.950 kV is 950 and 1.2 kV is 1200.
    const double want[][2] = {{0.512, 950}, {5, 1200}, {-2.5, 999}};
    for (const TFmCsvLocale& c : FmCsvLocales()) {
        SCOPED_TRACE(c.L.name().toStdString());
        const QStringList lines = FmExportedLines(c.L, head, rows);
        const qsizetype at = lines.indexOf(QStringLiteral("\nMeasurements C Tan\u03b4 "));
        ASSERT_GE(at, 0);
        ASSERT_GE(lines.size(), at + 2 + qsizetype(rows.size()));
        EXPECT_EQ(CsvLineFields(lines[at + 1], c.Sep),
                  QStringList({QStringLiteral("Time"), QStringLiteral("USensorDiff 1st [ppm]"),
                               QStringLiteral("U rms [V]")}));
        for (size_t r = 0; r < rows.size(); ++r) {
            const QStringList fields = CsvLineFields(lines[at + 2 + qsizetype(r)], c.Sep);
            ASSERT_EQ(fields.size(), head.size()) << "row " << r;
            for (int k = 0; k < 2; ++k) {
                bool number = false;
                const double v = c.L.toDouble(fields[k + 1], &number);
                EXPECT_TRUE(number) << "row " << r << ": " << fields[k + 1].toStdString();
                EXPECT_NEAR(v, want[r][k], std::fabs(want[r][k]) * 1e-12)
                    << "row " << r << ": " << fields[k + 1].toStdString();
            }
        }
    }
}

// ---- USB stick -------------------------------------------------------------------------------

TEST(KQFileManager, USBButtonFollowsTheStickAndCopyGoesOnAfterAFailure)
{
    TFixture f;
    const QString a = f.MakeDocument(QStringLiteral("A.xml"));
    // Loaded before the style sheet is written, because the document supplies that file's name.
    ASSERT_TRUE(f.Doc.Load(a));
    WriteText(f.Data + QStringLiteral("company.jpg"), "jpeg");
    WriteText(f.Program + f.Doc.XSLStyleSheetFile, "<xsl/>");
    TKQ6350FileManager& m = f.Create();
    EXPECT_FALSE(m.bnCopyToUSB->isEnabled());
    // Two volumes that differ in the last field: the root disk with false must not count as a
    // stick, the second with true must.
    f.Volumes = {{QStringLiteral("/"), QStringLiteral("/dev/sda1"), false}, {f.Stick, QStringLiteral("/dev/sdb1"), true}};
    // Polls by hand, so the test does not wait for the detector's own timing.
    m.USBDriveDetect1->Poll();
    EXPECT_TRUE(m.bnCopyToUSB->isEnabled());
    f.Volumes.pop_back();
    m.USBDriveDetect1->Poll();
    EXPECT_FALSE(m.bnCopyToUSB->isEnabled());
    // The stick is put back and polled so that the button is enabled again for the click below.
    f.Volumes.push_back({f.Stick, QStringLiteral("/dev/sdb1"), true});
    m.USBDriveDetect1->Poll();

    f.Dialogs.Push(mrOk, f.Stick + QStringLiteral("A.xml"));
    f.Click(m.bnCopyToUSB);
    ASSERT_GE(f.Dialogs.Count(), 1);
    EXPECT_EQ(f.Dialogs.Requests()[0].Value, f.Stick + QStringLiteral("A.xml"));
    EXPECT_TRUE(QFileInfo::exists(f.Stick + QStringLiteral("A.xml")));
    EXPECT_EQ(ReadAll(f.Stick + QStringLiteral("company.jpg")), QByteArray("jpeg"));
    EXPECT_EQ(ReadAll(f.Stick + f.Doc.XSLStyleSheetFile), QByteArray("<xsl/>"));
    // The one request is the file prompt itself; an error message would make it two.
    EXPECT_EQ(f.Dialogs.Count(), 1);  // no error
    // A copy: the open document keeps its name and its file.
    EXPECT_EQ(f.Doc.FileName(), a);
    TMQXML copy;
    ASSERT_TRUE(copy.Load(f.Stick + QStringLiteral("A.xml")));
    EXPECT_EQ(copy.KQ().MeasData().Grid().RowCount(), 4);

    // The company picture cannot be written: its message, and the style sheet still goes.
    const QString stick2 = f.Stick + QStringLiteral("B/");
    // A folder named company.jpg takes the picture's place, so opening that path for writing must
    // fail while the other files can still be written.
    QDir().mkpath(stick2 + QStringLiteral("company.jpg/x"));  // a folder in its place
    // Empties the record of requests, so that the count below covers only the second copy.
    f.Dialogs.Clear();
    // The name is given without an extension and the file is written as "A2.xml". The result is
    // false as soon as one part fails, even though the others were copied.
    EXPECT_FALSE(m.CopyAllFiles(stick2 + QStringLiteral("A2")));
    EXPECT_TRUE(QFileInfo::exists(stick2 + QStringLiteral("A2.xml")));
    EXPECT_EQ(ReadAll(stick2 + f.Doc.XSLStyleSheetFile), QByteArray("<xsl/>"));
    // One failure gives one message, naming the file that could not be written.
    ASSERT_EQ(f.Dialogs.Count(), 1);
    EXPECT_EQ(f.Dialogs.Requests()[0].Text, QStringLiteral("Error writing file :\r\n\t") + stick2 + QStringLiteral("company.jpg"));
}

// ---- report --------------------------------------------------------------------------------

TEST(KQFileManager, ReportAndCurveCloseTheKeptDialog)
{
    TFixture f;
    TKQ6350FileManager& m = f.Create();
    m.ShowReport();
    EXPECT_EQ(f.Traffic, QStringList{QStringLiteral("1435 0")});
    EXPECT_FALSE(m.isVisible());
    // ShowReport has hidden the dialog, so it is shown again; otherwise the last check would pass
    // without ShowCurve doing anything.
    m.show();
    f.Traffic.clear();
    m.ShowCurve();
    EXPECT_EQ(f.Traffic, QStringList{QStringLiteral("1431 4")});
    // The picture's path is the document's name with ".jpg" in place of ".xml". The file does not
    // exist here; the recorder only notes the request.
    EXPECT_EQ(f.Opened, QStringList{f.Data + QStringLiteral("New Test.jpg")});
    EXPECT_FALSE(m.isVisible());
}

// ---- picture ----------------------------------------------------------------------------------

TEST(KQFileManager, PictureWithThreeRecentDocuments)
{
    TFixture f;
    const QString a = f.MakeDocument(QStringLiteral("Transformer 12.xml"));
    const QString b = f.MakeDocument(QStringLiteral("Oil sample 3.xml"));
    // The third entry has no file, so the picture shows a disabled history button beside two
    // enabled ones.
    WriteText(f.Settings + QStringLiteral("LastFiles.cfg"),
              LastFilesText({a, b, f.Data + QStringLiteral("Cable run 7.xml")}));
    TKQ6350FileManager& m = f.Create();
    EXPECT_EQ(m.size(), QSize(TKQ6350FileManager::FormWidth, TKQ6350FileManager::FormHeight));
    EXPECT_EQ(m.Caption(), QStringLiteral("File Manager"));
    // Renders the dialog into an image without reading the screen. Only the success of saving it
    // is checked; the look itself is left to whoever opens the file.
    const QImage shot = m.grab().toImage();
    EXPECT_TRUE(shot.save(FileManagerOutput(QStringLiteral("KQFileManager.png"))));
}

}  // namespace
