// The operator's whole road through the real program, in-process and
// offscreen: start, the C tan delta page with live values of the simulated
// test object, a cell chosen, the high voltage on, two recordings, the
// voltage off, "Save As" through the file manager, the close button, a
// second start and the saved document opened again from the recent list.
// Screenshots of the checkpoints go to test-artifacts/main-road/ of the
// build; a failing run still leaves those taken so far and the texts of
// every dialog.
#include "app/KQFileManager.h"
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350CellFrames.h"
#include "app/KQ6350HeatSetups.h"
#include "app/KQ6350SetupFrame.h"
#include "app/KQSetupWiz.h"
#include "app/KQ6350Startups.h"
#include "app/KQHeatingSelector.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "core/SIFormats.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQMessages.h"
#include "platform/Beeper.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/NamedMutex.h"
#include "platform/gui/Forms.h"
#include "sequences/HVOwner.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/controls/gui/PanelButtonTestSupport.h"
#include "tools/ctrlbox/CtrlBoxSim.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "views/KQMeasDataFrame.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

QString ArtifactFile(const QString& Folder, const QString& Name)
{
    QDir d(QDir::current().filePath(QStringLiteral("../test-artifacts/") + Folder));
    d.mkpath(QStringLiteral("."));
    return d.filePath(Name);
}

// The program folder with seeded settings, dialogs answered by text and
// the screenshots of the road.
struct TRoadFixture : TProgramFolderFixture {
    QMap<QString, int> Answers;          // answers keyed by the start of a text
    QString SaveAs;                      // the file name the save prompt answers
    QString DataRoot;                    // the folder the folder prompt answers
    QString Folder;                      // of the screenshots in the build's artefacts

    // Seed: the settings of the road's instrument; without, the program
    // starts on a fresh settings folder.
    explicit TRoadFixture(const QString& AFolder, bool Seed = true) : Folder(AFolder)
    {
        S.ShellOpen = [](const QString&, const QString&) { return true; };
        S.StartProgram = [](const QString&, const QString&) { return true; };
        Dialogs.Responder = [this](const TDialogRequest& r) {
            if (r.Kind == TDialogKind::SaveFile)
                return TDialogAnswer{SaveAs.isEmpty() ? int(mrCancel) : int(mrOk), SaveAs};
            if (r.Kind == TDialogKind::SelectFolder)
                return TDialogAnswer{DataRoot.isEmpty() ? int(mrCancel) : int(mrOk), DataRoot};
            for (auto it = Answers.cbegin(); it != Answers.cend(); ++it)
                if (r.Text.startsWith(it.key()))
                    return TDialogAnswer{it.value(), QString()};
            return TDialogAnswer{r.DefaultResult, QString()};
        };
        if (Seed)
            SeedSettings();
    }
    ~TRoadFixture()
    {
        QFile f(ArtifactFile(Folder, QStringLiteral("dialogs.txt")));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(Texts().join(QStringLiteral("\n----\n")).toUtf8());
    }

    // The instrument: a simulated test object of 100 pF and the acoustic
    // warning built in.
    void SeedInstrument()
    {
        TIniFile ini(SettingsFile());
        ini.WriteFloat(QStringLiteral("Globals"), QStringLiteral("SimCapacitance"), 100e-12);
        ini.WriteFloat(QStringLiteral("Globals"), QStringLiteral("SimPhi"), 0.0004);
        ini.WriteBool(TKQ6350Global::Section, QStringLiteral("HVSignalAvailable"), true);
        ASSERT_TRUE(ini.UpdateFile());
    }

    // One connected liquid heating, two cells, the acoustic warning and a
    // simulated test object of 100 pF.
    void SeedSettings()
    {
        SeedInstrument();
        TIniFile ini(SettingsFile());
        const QString s = TKQ6350Global::Section;
        ini.WriteInteger(s, QStringLiteral("HeatSourceConnected"), 1);
        ini.WriteInteger(s, QStringLiteral("HeatSourceActive"), 1);
        ini.WriteInteger(s, QStringLiteral("NumberOfCells"), 2);
        ini.WriteString(s, QStringLiteral("Cell[0].SerialNr"), QStringLiteral("SN-101"));
        ini.WriteFloat(s, QStringLiteral("Cell[0].C_Air"), 60e-12);
        ini.WriteString(s, QStringLiteral("Cell[1].SerialNr"), QStringLiteral("SN-202"));
        ini.WriteFloat(s, QStringLiteral("Cell[1].C_Air"), 55e-12);
        ini.WriteBool(s, QStringLiteral("HVSignalAvailable"), true);
        ini.WriteBool(s, QStringLiteral("HVSignalEnabled"), true);
        ASSERT_TRUE(ini.UpdateFile());
    }

    void Shot(QWidget* W, const QString& Name)
    {
        const QString file = ArtifactFile(Folder, Name + QStringLiteral(".png"));
        EXPECT_TRUE(W->grab().save(file)) << file.toStdString();
    }
};

void ClickTab(TKQ6350MainForm& W, int Page)
{
    QTabBar* bar = W.pcMainPageControl->Tabs();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(Page).center());
    ProcessEvents();
}

struct TCountingBeeper : IBeeper {
    std::atomic<int> Tones{0};
    void Beep(uint32_t, uint32_t) override { ++Tones; }
};

int Count(const QStringList& Texts, const QString& Start)
{
    return int(std::count_if(Texts.cbegin(), Texts.cend(), [&](const QString& t) { return t.startsWith(Start); }));
}

// Types a value into a field as the operator does.
void Type(QLineEdit* Edit, const QString& Text)
{
    Edit->setFocus();
    Edit->selectAll();
    QTest::keyClicks(Edit, Text);
    QTest::keyClick(Edit, Qt::Key_Return);
    ProcessEvents();
}

// The number of a recorded cell ("0.500 kV/mm": 500) in the given unit;
// NaN (failing every comparison) when it is no number in that unit.
double MainRoadFigure(const QString& Cell, const QString& Unit)
{
    double v = 0;
    QString u;
    if (!StrToFloatSIUnit(Cell, v, u) || u.trimmed() != Unit)
        return std::numeric_limits<double>::quiet_NaN();
    return v;
}

// Waits for the next result sets of the simulated unit.
void WaitResults(TKQGlobal& G, int Count)
{
    TBusRecorder rec;
    G.WinMsgList.load()->RegisterHWND(rec.Handle);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rec.Count(wm_Calculated) >= Count; }, 20000));
    G.WinMsgList.load()->UnRegisterHWND(rec.Handle);
}

QString ReadText(const QString& File)
{
    QFile f(File);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray b = f.readAll();
    // Documents are UTF-16 with a byte-order mark.
    if (b.startsWith("\xFF\xFE"))
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData() + 2), (b.size() - 2) / 2);
    return QString::fromUtf8(b);
}

const QString SNoFile = QStringLiteral("There is no file assigned");

// The set-up on the Setup page, as the operator makes it on a fresh
// instrument: the mandatory fields switched on (leaving the DUT Info without
// them is refused, with the hints), the DUT data typed, two test cells
// entered in the cell grid, the acoustic warning switched on; liquid
// heating 1 is connected.
void SetUpThroughTheSetupPage(TRoadFixture& f, TKQProgram& p)
{
    TKQ6350MainForm& w = *p.MainForm;
    TKQ6350Global& data = *p.Data;
    ASSERT_EQ(w.ActivePage(), mpSetup);
    TKQ6350SetupFrame& s = *w.KQ6350SetupFrame1;
    auto clickTab = [&](TTabSheet* Tab) {
        const QRect r = s.PageControl1->TabRect(Tab->TabIndex()).ToQRect();
        QTest::mouseClick(s.PageControl1, Qt::LeftButton, {}, r.center());
        ProcessEvents();
    };
    auto type = [](QLineEdit* Edit, const QString& Text) {
        Edit->setFocus();
        Edit->selectAll();
        QTest::keyClicks(Edit, Text);
        QTest::keyClick(Edit, Qt::Key_Return);
        ProcessEvents();
    };
    clickTab(s.tbOptions);
    ASSERT_EQ(s.PageControl1->ActivePage(), s.tbOptions);
    QTest::mouseClick(s.bnEnableMandats, Qt::LeftButton);
    ASSERT_TRUE(s.bnHVSignal->isVisible()) << "the instrument has the acoustic warning";
    QTest::mouseClick(s.bnHVSignal, Qt::LeftButton);
    ProcessEvents();
    EXPECT_TRUE(s.SetupWiz->Active());
    EXPECT_TRUE(data.HVSignalEnabled());

    clickTab(s.tbEUTInfo);
    ASSERT_EQ(s.PageControl1->ActivePage(), s.tbEUTInfo);
    clickTab(s.tbSettings);
    EXPECT_EQ(s.PageControl1->ActivePage(), s.tbEUTInfo) << "the mandatory fields are empty";
    EXPECT_EQ(s.txSetupWiz->toPlainText(), TSetupWiz::SMissingSerialNo + "\n" + TSetupWiz::SMissingOperator);
    f.Shot(&w, QStringLiteral("2a-setup-dut-hints"));
    type(s.edSerialNo, QStringLiteral("T-4711"));
    type(s.edOperator, QStringLiteral("A. Operator"));
    type(s.edApparatus, QStringLiteral("Transformer 2"));
    type(s.edMaterial, QStringLiteral("Mineral oil"));

    clickTab(s.tbSettings);
    ASSERT_EQ(s.PageControl1->ActivePage(), s.tbSettings);
    TKQ6350CellFrame& cells = *s.KQ6350CellFrame1;
    type(cells.edCellMax, QStringLiteral("2"));
    ASSERT_EQ(data.NumberOfCells(), 2);
    auto clickCell = [&](int Col, int Row) {
        const TRect r = cells.sgCellParams->CellRect(Col, Row);
        QTest::mouseClick(cells.sgCellParams, Qt::LeftButton, {}, QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
        ProcessEvents();
    };
    auto edit = [&](int Col, int Row, QLineEdit* Editor, const QString& Text) {
        clickCell(Col, Row);
        clickCell(Col, Row);
        ASSERT_TRUE(Editor->isVisible()) << Col << "," << Row;
        Editor->selectAll();
        QTest::keyClicks(Editor, Text);
        cells.edCellMax->setFocus();  // leaving the editor takes the text
        ProcessEvents();
    };
    edit(TKQ6350CellFrame::colSerial, 1, cells.edText, QStringLiteral("SN-101"));
    edit(TKQ6350CellFrame::colCAir, 1, cells.edCap, QStringLiteral("60p"));
    edit(TKQ6350CellFrame::colSerial, 2, cells.edText, QStringLiteral("SN-202"));
    edit(TKQ6350CellFrame::colCAir, 2, cells.edCap, QStringLiteral("55p"));
    EXPECT_EQ(data.CellInfo(0).SerialNr, QStringLiteral("SN-101"));
    EXPECT_NEAR(data.CellInfo(0).C_Air, 60e-12, 1e-18);
    EXPECT_EQ(data.CellInfo(1).SerialNr, QStringLiteral("SN-202"));
    EXPECT_NEAR(data.CellInfo(1).C_Air, 55e-12, 1e-18);
    f.Shot(&w, QStringLiteral("2b-setup-cells"));

    clickTab(s.tbHeating);
    ASSERT_EQ(s.PageControl1->ActivePage(), s.tbHeating);
    if (!data.HeatSourceConnected().Contains(htLiquid1))
        QTest::mouseClick(s.KQ6350HeatSetup1->bnCell1, Qt::LeftButton);
    ProcessEvents();
    EXPECT_EQ(s.KQ6350HeatSetup1->bnCell1->State(), 1);
    EXPECT_TRUE(data.HeatSourceConnected().Contains(htLiquid1));
    EXPECT_TRUE(ActiveDocument && ActiveDocument->IsModified) << "the DUT data are to be saved";
}

// The road with the program's arguments; Box: the control box's simulator
// the settings name, else the box is simulated too. SetUp: the operator's
// set-up before the road (none: the seeded settings); SavedAs: the document
// the road saved.
void DriveRoad(TRoadFixture& f, const QStringList& Args, TCtrlBoxSim* Box,
               std::function<void(TRoadFixture&, TKQProgram&)> SetUp = {}, QString* SavedAs = nullptr)
{
    TCountingBeeper beeper;
    f.S.Beeper = &beeper;
    f.Answers[SNoFile] = mrNo;
    f.Answers[TKQ6350ManualFrame::VoltageQuestion] = mrNo;
    QString docFile, savedAs;
    std::vector<QStringList> rows;
    QStringList created;
    f.S.OnCreated = [&](const QString& Name) { created << Name; };
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        ProcessEvents();
        f.Shot(p.Startup, QStringLiteral("1-start-screen"));
        p.Startup->Timer1Timer();
        ProcessEvents();
        ASSERT_TRUE(w.isVisible());
        EXPECT_FALSE(p.Startup->isVisible());
        EXPECT_EQ(w.ActivePage(), mpSetup);
        EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("6350 Dozovozada Vudozeza"));
        EXPECT_TRUE(w.esTitleBar->Caption().startsWith(QStringLiteral("6350 -Simulated-")));
        EXPECT_EQ(data.HVSource()->RefACVoltage(), 0);
        f.Shot(&w, QStringLiteral("2-main-window"));
        ASSERT_NE(ActiveDocument, nullptr);
        docFile = ActiveDocument->FileName();
        EXPECT_TRUE(docFile.endsWith(QStringLiteral("/New Test.xml"))) << docFile.toStdString();
        EXPECT_FALSE(QFile::exists(docFile)) << "the start itself writes no document";
        if (SetUp) {
            SetUp(f, p);
            if (::testing::Test::HasFatalFailure()) {
                CloseProgram(w);
                return;
            }
        }

        // The C tan delta page; a cell of the liquid heating, no file for it.
        ClickTab(w, mpManual);
        ASSERT_EQ(w.ActivePage(), mpManual);
        TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
        TKQ6350HeatFrame& heat = *page.KQ6350HeatFrame1;
        EXPECT_FALSE(w.bnF[0]->isEnabled()) << "no cell yet";
        ChoosePopupEntry(heat.bnCellLiquid1, QStringLiteral("Cell 1"));
        EXPECT_EQ(data.ActSelectHeating(), htLiquid1);
        EXPECT_EQ(data.ActCellToMeasure(), 1);
        EXPECT_EQ(Count(f.Texts(), SNoFile), 1);
        EXPECT_TRUE(QFile::exists(docFile)) << "the cell choice saves the open document";
        w.SetFunctionKeys();
        EXPECT_TRUE(w.bnF[0]->isEnabled());
        f.Shot(&w, QStringLiteral("3-cell-chosen"));

        // Test voltage and frequency; a voltage above the cell limit declined.
        Type(page.edRefVoltage, QStringLiteral("2500"));
        EXPECT_EQ(Count(f.Texts(), TKQ6350ManualFrame::VoltageQuestion), 1);
        EXPECT_EQ(data.HVSource()->RefACVoltage(), 0);
        Type(page.edRefVoltage, QStringLiteral("1000"));
        Type(page.edFrequency, QStringLiteral("60"));
        EXPECT_EQ(data.HVSource()->RefACVoltage(), 1000);
        EXPECT_EQ(data.HVSource()->RefFrequency(), 60);

        // High voltage on.
        QTest::mouseClick(w.bnF[0], Qt::LeftButton);
        ProcessEvents();
        EXPECT_TRUE(page.IsHVOn());
        EXPECT_EQ(HVOwner(), int32_t(htLiquid1));
        EXPECT_TRUE(data.KQ6351Device1->HVOnLED1());
        if (Box) {
            // The unit is simulated: the voltage is its own, the box lights the lamp.
            EXPECT_TRUE(QTest::qWaitFor([&] { return Box->Output(93); }, 5000)) << "the heating's lamp";
            EXPECT_FALSE(Box->Output(86));
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return p.Global->IsMeasuringAccurate(); }, 30000));
        WaitResults(*p.Global, 2);
        w.DoUpdate();
        EXPECT_EQ(w.bnF[0]->Caption(), QStringLiteral("HV OFF"));
        EXPECT_EQ(w.esTitleBar->GradMid(), TitleColours(true).Mid) << "the red title bar";
        EXPECT_FALSE(w.bnMinimize->isEnabled());
        EXPECT_FALSE(heat.bnCellLiquid1->isEnabled());
        EXPECT_TRUE(QTest::qWaitFor([&] { return beeper.Tones.load() > 0; }, 10000)) << "the warning tones";
        EXPECT_NE(page.KQMeasDataFrame1->stDisp[1]->Caption(), QStringLiteral("--"));
        f.Shot(&w, QStringLiteral("4-high-voltage-on"));
        // A click on the strip's background with the voltage on changes nothing.
        QTest::mouseClick(&heat, Qt::LeftButton, {}, QPoint(heat.width() - 3, heat.height() - 3));
        ProcessEvents();
        EXPECT_TRUE(page.IsHVOn());
        EXPECT_EQ(data.ActSelectHeating(), htLiquid1);
        EXPECT_EQ(data.ActCellToMeasure(), 1);

        // Two recordings, each saving the document.
        TFStringGrid& g = *page.ML->sgMeasData;
        QTest::mouseClick(page.bnRecData, Qt::LeftButton);
        ProcessEvents();
        EXPECT_EQ(g.RowCount(), 2) << "the first recording fills row 1";
        WaitResults(*p.Global, 1);
        QTest::mouseClick(page.bnRecData, Qt::LeftButton);
        ProcessEvents();
        EXPECT_EQ(g.RowCount(), 3);
        // The simulated figures within what the simulation and the
        // regulation guarantee (the row holds what was measured then).
        for (int r = 1; r <= 2; ++r) {
            SCOPED_TRACE(g.Rows(r).join(QLatin1Char('|')).toStdString());
            EXPECT_EQ(g.Cells(1, r), QStringLiteral("-1"));
            EXPECT_EQ(g.Cells(3, r), QStringLiteral("#1:SN-101"));
            const double u = MainRoadFigure(g.Cells(4, r), QStringLiteral("V"));
            EXPECT_NEAR(u, 1000, 10);
            EXPECT_NEAR(MainRoadFigure(g.Cells(5, r), QStringLiteral("Hz")), 60, 0.1);
            const double cx = MainRoadFigure(g.Cells(7, r), QStringLiteral("F"));
            EXPECT_NEAR(cx, 100e-12, 0.1e-12);
            // The voltage over the cell's 2 mm, at the stress's resolution.
            EXPECT_NEAR(MainRoadFigure(g.Cells(8, r), QStringLiteral("V/mm")), u / 2, 1);
            // Cx over the empty cell's 60 pF.
            EXPECT_NEAR(MainRoadFigure(g.Cells(9, r), QString()), cx / 60e-12, 0.001);
        }
        rows = {g.Rows(1), g.Rows(2)};
        {
            const QString saved = ReadText(docFile);
            EXPECT_TRUE(saved.contains(g.Cells(0, 2))) << "the grid is in the saved document";
            EXPECT_TRUE(saved.contains(QStringLiteral("Name=\"New Test\"")));
            EXPECT_TRUE(saved.contains(QStringLiteral("DateFormat")));
            EXPECT_TRUE(QFile::exists(ActiveDocument->GetReportFile()));
            EXPECT_TRUE(QFile::exists(ActiveDocument->GetStyleSheetCopy()));
        }
        EXPECT_TRUE(w.esTitleBar->Caption().contains(QStringLiteral("(modified)")));
        f.Shot(&w, QStringLiteral("5-two-rows"));

        // High voltage off.
        QTest::mouseClick(w.bnF[0], Qt::LeftButton);
        ProcessEvents();
        EXPECT_FALSE(page.IsHVOn());
        EXPECT_FALSE(IsHVOwned());
        EXPECT_FALSE(data.KQ6351Device1->HVOnLED1());
        if (Box) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !Box->Output(93); }, 5000)) << "the lamp off";
        }
        w.DoUpdate();
        EXPECT_EQ(w.bnF[0]->Caption().simplified(), QStringLiteral("High Voltage ON"));
        EXPECT_EQ(w.esTitleBar->GradMid(), TitleColours(false).Mid);
        EXPECT_TRUE(w.bnMinimize->isEnabled());
        EXPECT_TRUE(heat.bnCellLiquid1->isEnabled());

        // F6: "Save" on the untitled test becomes "Save As".
        savedAs = QFileInfo(docFile).absolutePath() + QStringLiteral("/Oil sample 7.xml");
        f.SaveAs = savedAs;
        {
            TScopedModalHook hook([&](TForm* Form) {
                auto* fm = qobject_cast<TKQ6350FileManager*>(Form);
                ASSERT_NE(fm, nullptr);
                // The hook stands for the dialog's loop: the form shows as it would.
                Form->show();
                ProcessEvents();
                f.Shot(Form, QStringLiteral("6-file-manager"));
                QTest::mouseClick(fm->bnSave, Qt::LeftButton);
            });
            QTest::mouseClick(w.bnF[5], Qt::LeftButton);
            ProcessEvents();
        }
        EXPECT_TRUE(QFile::exists(savedAs));
        EXPECT_EQ(ActiveDocument->FileName(), savedAs);
        EXPECT_TRUE(QFile::exists(docFile)) << "the untitled test is back from its copy";
        {
            TMQXML untitled;
            untitled.SetFileName(docFile);
            EXPECT_FALSE(QFile::exists(untitled.GetSaveFile()));
        }
        EXPECT_EQ(ReadText(f.Temp.File(QStringLiteral("LastFiles.cfg"))).section(QLatin1Char('\n'), 0, 0).trimmed(),
                  savedAs);
        w.SetTitleBar();
        EXPECT_FALSE(w.esTitleBar->Caption().contains(QStringLiteral("(modified)")));

        CloseProgram(w);
    };
    EXPECT_EQ(runAnalyzer(Args, f.S), 0);
    ASSERT_TRUE(ran);
    if (SavedAs)
        *SavedAs = savedAs;
    EXPECT_EQ(created, (QStringList{"KQGlobal", "KQ6350Global", "KQ6350Remote", "KQImage", "KQ6350Image",
                                    "KQ6350MainForm", "KQ6350Startup", "KQFormula"}));

    // Closed: the settings and their backup, the lock given back.
    {
        TIniFile ini(f.SettingsFile());
        ini.Load();
        const QString s = TKQ6350Global::Section;
        EXPECT_EQ(ini.ReadFloat(s, QStringLiteral("RefACVoltage"), 0), 1000);
        EXPECT_EQ(ini.ReadFloat(s, QStringLiteral("RefFrequency"), 0), 60);
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("KQMain"), QStringLiteral("ActivePageIndex"), -1), mpManual);
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("KQ6350ManualFrame1.KQ6350HeatFrame1"), QStringLiteral("Selected"), -1),
                  int(htLiquid1));
        EXPECT_TRUE(QFile::exists(f.Temp.File(QStringLiteral("kq6350.~cfg"))));
        TNamedMutex lock(f.S.MutexName);
        EXPECT_TRUE(lock.Acquired());
    }

    // A second start; the saved document again from the first recent entry.
    ran = false;
    f.SaveAs.clear();
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        EndStartScreen(p);
        ASSERT_TRUE(w.isVisible());
        {
            TScopedModalHook hook([&](TForm* Form) {
                auto* fm = qobject_cast<TKQ6350FileManager*>(Form);
                ASSERT_NE(fm, nullptr);
                Form->show();
                ProcessEvents();
                EXPECT_TRUE(fm->bnHis1->Caption().endsWith(QFileInfo(savedAs).completeBaseName()));
                QTest::mouseClick(fm->bnHis1, Qt::LeftButton);
            });
            QTest::mouseClick(w.bnF[5], Qt::LeftButton);
            ProcessEvents();
        }
        ASSERT_NE(ActiveDocument, nullptr);
        EXPECT_EQ(ActiveDocument->FileName(), savedAs);
        ClickTab(w, mpManual);
        TFStringGrid& g = *w.KQ6350ManualFrame1->ML->sgMeasData;
        ASSERT_EQ(g.RowCount(), 3);
        EXPECT_EQ(g.Rows(1), rows[0]);
        EXPECT_EQ(g.Rows(2), rows[1]);
        // F5's "New Series" reaches the page: an empty row at the current one.
        ChoosePopupEntry(w.bnF[4], QStringLiteral("New Series"));
        ASSERT_EQ(g.RowCount(), 4);
        int empty = 0;
        for (int r = 1; r < g.RowCount(); ++r)
            empty += g.Rows(r).join(QString()).isEmpty() ? 1 : 0;
        EXPECT_EQ(empty, 1);
        CloseProgram(w);
    };
    EXPECT_EQ(runAnalyzer(Args, f.S), 0);
    EXPECT_TRUE(ran);
}

// What the measured-value displays show: each selector's name, "scope" for
// display 4 while the scope covers it.
QStringList Displays(const TKQMeasDataFrame& F)
{
    QStringList t;
    for (int d = 1; d <= TKQMeasDataFrame::DispCount; ++d)
        t << (d == 4 && F.ScopeShown() ? QStringLiteral("scope") : F.bnSelectDisp[d]->Caption());
    return t;
}

// From a fresh settings folder under "/SIM", with no file of the test's own:
// the heating strip offers the simulated box's cells, F1, live values, six
// recordings in sight on the 800 x 600 window, "Save As"; the displays show
// the same quantities before and after "Save As", after a restart and a load.
TEST(MainRoad, FreshStartRoad)
{
    TRoadFixture f(QStringLiteral("main-road-fresh"), false);
    ASSERT_FALSE(QFile::exists(f.SettingsFile()));
    f.Answers[SNoFile] = mrNo;
    QString savedAs;
    QStringList displays;
    std::vector<QStringList> rows;
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        EndStartScreen(p);
        ASSERT_TRUE(w.isVisible());
        ASSERT_EQ(w.size(), QSize(800, 600));
        EXPECT_EQ(data.HeatSourceConnected(), THeatingSet{htLiquid1}) << "the simulated box's heating";

        ClickTab(w, mpManual);
        TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
        TKQ6350HeatFrame& heat = *page.KQ6350HeatFrame1;
        TKQMeasDataFrame& values = *page.KQMeasDataFrame1;
        EXPECT_TRUE(heat.gbCell1->isVisible());
        EXPECT_FALSE(heat.gbCell2->isVisible());
        EXPECT_FALSE(page.ML->bnTools->isVisible()) << "the list's own tools button stays hidden";
        EXPECT_TRUE(w.bnF[2]->isEnabled()) << "F3 opens the signal-analysis window";
        EXPECT_FALSE(w.bnF[0]->isEnabled()) << "no cell yet";
        ChoosePopupEntry(heat.bnCellLiquid1, QStringLiteral("Cell 1"));
        EXPECT_EQ(data.ActSelectHeating(), htLiquid1);
        EXPECT_EQ(data.ActCellToMeasure(), 1);
        EXPECT_EQ(Count(f.Texts(), SNoFile), 1);
        w.SetFunctionKeys();
        ASSERT_TRUE(w.bnF[0]->isEnabled());

        Type(page.edRefVoltage, QStringLiteral("1000"));
        QTest::mouseClick(w.bnF[0], Qt::LeftButton);
        ProcessEvents();
        ASSERT_TRUE(page.IsHVOn());
        EXPECT_TRUE(QTest::qWaitFor([&] { return p.Global->IsMeasuringAccurate(); }, 30000));
        WaitResults(*p.Global, 2);
        // Live values: every display that names a quantity shows its value.
        displays = Displays(values);
        EXPECT_EQ(displays[3], QStringLiteral("scope"));
        for (int d = 1; d <= TKQMeasDataFrame::DispCount; ++d) {
            if (d == 4 && values.ScopeShown())
                continue;
            const QString name = values.bnSelectDisp[d]->Caption();
            const QString value = values.stDisp[d]->Caption();
            if (!values.pnDisp[d]->isVisible())
                continue;
            EXPECT_EQ(name.isEmpty(), value.isEmpty()) << d << " " << name.toStdString() << ": " << value.toStdString();
            EXPECT_NE(value, QStringLiteral("--")) << d;
        }
        // The sample identifier changes the document; the displays stay.
        Type(page.edSampleId, QStringLiteral("Oil 7"));
        ProcessEvents();
        EXPECT_EQ(Displays(values), displays);

        // Six recordings, all in sight.
        TFStringGrid& g = *page.ML->sgMeasData;
        for (int i = 0; i < 6; ++i) {
            WaitResults(*p.Global, 1);
            QTest::mouseClick(page.bnRecData, Qt::LeftButton);
            ProcessEvents();
        }
        ASSERT_EQ(g.RowCount(), 7);
        for (int r = 1; r <= 6; ++r) {
            EXPECT_EQ(g.Cells(2, r), QStringLiteral("Oil 7"));
            EXPECT_EQ(g.Cells(3, r), QStringLiteral("#1:"));
            EXPECT_TRUE(g.Cells(4, r).startsWith(QStringLiteral("1000"))) << g.Cells(4, r).toStdString();
            EXPECT_TRUE(g.Cells(7, r).endsWith(QStringLiteral("F"))) << g.Cells(7, r).toStdString();
            rows.push_back(g.Rows(r));
        }
        EXPECT_GE(g.VisibleRowCount(), TKQ6350ManualFrame::MinListRows) << "rows in sight with the strip shown";
        EXPECT_GE(g.TopRow() + g.VisibleRowCount(), g.RowCount()) << "the newest row is in sight";
        EXPECT_TRUE(heat.isVisible());
        w.DoUpdate();
        f.Shot(&w, QStringLiteral("c-tan-delta-six-rows"));
        QTest::mouseClick(w.bnF[0], Qt::LeftButton);
        ProcessEvents();
        EXPECT_FALSE(page.IsHVOn());

        // "Save As" through the file manager.
        savedAs = QFileInfo(ActiveDocument->FileName()).absolutePath() + QStringLiteral("/Oil 7.xml");
        f.SaveAs = savedAs;
        {
            TScopedModalHook hook([&](TForm* Form) {
                auto* fm = qobject_cast<TKQ6350FileManager*>(Form);
                ASSERT_NE(fm, nullptr);
                Form->show();  // the hook stands for the dialog's loop
                ProcessEvents();
                QTest::mouseClick(fm->bnSave, Qt::LeftButton);
            });
            QTest::mouseClick(w.bnF[5], Qt::LeftButton);
            ProcessEvents();
        }
        EXPECT_TRUE(QFile::exists(savedAs));
        EXPECT_EQ(ActiveDocument->FileName(), savedAs);
        EXPECT_EQ(Displays(values), displays) << "after Save As";
        {
            const QString saved = ReadText(savedAs);
            for (const QStringList& r : rows)
                EXPECT_TRUE(saved.contains(r[0])) << r[0].toStdString();
        }
        CloseProgram(w);
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    ASSERT_TRUE(ran);

    // The next start: the same displays; the saved document again.
    ran = false;
    f.SaveAs.clear();
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        EndStartScreen(p);
        ClickTab(w, mpManual);
        TKQMeasDataFrame& values = *w.KQ6350ManualFrame1->KQMeasDataFrame1;
        EXPECT_EQ(Displays(values), displays) << "after a restart";
        {
            TScopedModalHook hook([&](TForm* Form) {
                auto* fm = qobject_cast<TKQ6350FileManager*>(Form);
                ASSERT_NE(fm, nullptr);
                Form->show();
                ProcessEvents();
                QTest::mouseClick(fm->bnHis1, Qt::LeftButton);
            });
            QTest::mouseClick(w.bnF[5], Qt::LeftButton);
            ProcessEvents();
        }
        ASSERT_NE(ActiveDocument, nullptr);
        EXPECT_EQ(ActiveDocument->FileName(), savedAs);
        EXPECT_EQ(Displays(values), displays) << "after a load";
        TFStringGrid& g = *w.KQ6350ManualFrame1->ML->sgMeasData;
        ASSERT_EQ(g.RowCount(), 7);
        for (int r = 1; r <= 6; ++r)
            EXPECT_EQ(g.Rows(r), rows[size_t(r - 1)]);
        CloseProgram(w);
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    EXPECT_TRUE(ran);
    // The run stored what the simulated box reported: the next start keeps it.
    TIniFile ini(f.SettingsFile());
    EXPECT_EQ(ini.ReadInteger(TKQ6350Global::Section, QStringLiteral("HeatSourceConnected"), -1), 1);
}

TEST(MainRoad, SimulatedRoad)
{
    TRoadFixture f(QStringLiteral("main-road"));
    DriveRoad(f, {QStringLiteral("/SIM")}, nullptr);
}

// The same road on a fresh instrument: the DUT data and the cells entered
// through the Setup page instead of seeded settings; the saved document
// carries the DUT data.
TEST(MainRoad, RoadSetUpThroughTheSetupPage)
{
    TRoadFixture f(QStringLiteral("main-road-setup"), false);
    f.SeedInstrument();
    QString savedAs;
    DriveRoad(f, {QStringLiteral("/SIM")}, nullptr, SetUpThroughTheSetupPage, &savedAs);
    ASSERT_FALSE(savedAs.isEmpty());
    TMQXML saved;
    ASSERT_TRUE(saved.Load(savedAs));
    const TXMLNode dut = TMQXML::GetXMLNode(saved.Data(), QStringLiteral("DUTGeneral"), false);
    EXPECT_EQ(TMQXML::GetChildStr(dut, QStringLiteral("SerialNo")), QStringLiteral("T-4711"));
    EXPECT_EQ(TMQXML::GetChildStr(dut, QStringLiteral("Operator")), QStringLiteral("A. Operator"));
    EXPECT_EQ(TMQXML::GetChildStr(dut, QStringLiteral("Type")), QStringLiteral("Transformer 2"));
    EXPECT_EQ(TMQXML::GetChildStr(dut, QStringLiteral("Material")), QStringLiteral("Mineral oil"));
    EXPECT_EQ(TMQXML::GetChildStr(TMQXML::GetXMLNode(saved.Data(), QStringLiteral("KQ/Setup"), false),
                                  QStringLiteral("CheckMandatories")),
              QStringLiteral("1"));
    // The cells the operator entered are in the settings.
    TIniFile ini(f.SettingsFile());
    EXPECT_EQ(ini.ReadString(TKQ6350Global::Section, QStringLiteral("Cell[1].SerialNr"), QString()),
              QStringLiteral("SN-202"));

    // The report's "Set-up": what the Setup page shows, under its names and
    // with units; neither the display choices nor the program's switches.
    QFile report(saved.GetReportFile());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly)) << report.fileName().toStdString();
    const QString html = QString::fromUtf8(report.readAll());
    QFile::remove(ArtifactFile(f.Folder, QStringLiteral("report.html")));
    QFile::copy(report.fileName(), ArtifactFile(f.Folder, QStringLiteral("report.html")));
    const qsizetype from = html.indexOf(QStringLiteral("<h2>Set-up</h2>"));
    ASSERT_GE(from, 0) << html.toStdString();
    const QString setup = html.mid(from, html.indexOf(QStringLiteral("<h2>"), from + 4) - from);
    const auto row = [&setup](const QString& Label) {
        const QRegularExpression re(QStringLiteral("<td class=\"name\">") + QRegularExpression::escape(Label) +
                                    QStringLiteral("</td>\\s*<td>([^<]*)</td>"));
        return re.match(setup).captured(1);
    };
    EXPECT_EQ(row(QStringLiteral("Standard capacitor Cn")), QStringLiteral("External")) << setup.toStdString();
    EXPECT_TRUE(row(QStringLiteral("Cn value")).endsWith(QStringLiteral("F"))) << setup.toStdString();
    EXPECT_TRUE(row(QStringLiteral("Measuring cable length")).endsWith(QStringLiteral(" m"))) << setup.toStdString();
    // The new document's starting conditions, neither measured nor set by
    // the operator, are no test conditions: the document keeps them, the
    // report does not state them.
    for (const char* unset : {"Insulation temperature", "Ambient temperature", "Relative humidity"})
        EXPECT_FALSE(setup.contains(QLatin1String(unset))) << unset << "\n" << setup.toStdString();
    EXPECT_EQ(TMQXML::GetChildStr(saved.KQ().Setup(), QStringLiteral("RelHumidity")), QStringLiteral("50"));
    EXPECT_TRUE(row(QStringLiteral("Max. AC voltage")).endsWith(QStringLiteral(" V"))) << setup.toStdString();
    EXPECT_FALSE(row(QStringLiteral("Software version")).isEmpty()) << setup.toStdString();
    for (const char* internal : {"MeasDisp", "CheckMandatories", "SWVersion", "DateFormat", "TimeFormat",
                                 "StandardCapacitorTanD", "Hide"})
        EXPECT_FALSE(setup.contains(QLatin1String(internal))) << internal << "\n" << setup.toStdString();
}

// A new data folder chosen on the Setup page after two recordings: the test
// not saved yet is saved first ("Save As"), the pages start again on the
// open document, and its rows stay in the list and in the document.
TEST(MainRoad, ANewDataFolderKeepsTheRecordedRows)
{
    TRoadFixture f(QStringLiteral("main-road-data-folder"));
    f.Answers[SNoFile] = mrNo;
    f.Answers[QStringLiteral("The file ")] = mrYes;  // not saved: save it now
    f.Answers[QStringLiteral("Do you want to use the directory")] = mrOk;
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        // The program ends also when a check stops the road.
        [&] {
            TKQ6350MainForm& w = *p.MainForm;
            TKQ6350Global& data = *p.Data;
            EndStartScreen(p);
            ClickTab(w, mpManual);
            TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
            ChoosePopupEntry(page.KQ6350HeatFrame1->bnCellLiquid1, QStringLiteral("Cell 1"));
            ASSERT_EQ(data.ActCellToMeasure(), 1);
            TFStringGrid& g = *page.ML->sgMeasData;
            for (int i = 0; i < 2; ++i) {
                WaitResults(*p.Global, 1);
                QTest::mouseClick(page.bnRecData, Qt::LeftButton);
                ProcessEvents();
            }
            ASSERT_EQ(g.RowCount(), 3);
            const std::vector<QStringList> rows = {g.Rows(1), g.Rows(2)};

            ClickTab(w, mpSetup);
            TKQ6350SetupFrame& s = *w.KQ6350SetupFrame1;
            s.PageControl1->SetActivePage(s.tbOptions);
            ProcessEvents();
            f.SaveAs = QFileInfo(ActiveDocument->FileName()).absolutePath() + QStringLiteral("/Oil 12.xml");
            f.DataRoot = f.Temp.File(QStringLiteral("second root"));
            QTest::mouseClick(s.bnDataPath, Qt::LeftButton);
            ProcessEvents(10);
            EXPECT_EQ(DataPath, f.DataRoot + QStringLiteral("/Data/"));
            EXPECT_EQ(ActiveDocument->FileName(), f.SaveAs);
            EXPECT_EQ(data.ActCellToMeasure(), 1);
            ASSERT_EQ(g.RowCount(), 3);
            EXPECT_EQ(g.Rows(1), rows[0]);
            EXPECT_EQ(g.Rows(2), rows[1]);
            const TXMLNode grid =
                TMQXML::GetXMLNode(ActiveDocument->Data(), QStringLiteral("KQ/MeasData/Grid"), false);
            ASSERT_TRUE(grid);
            EXPECT_EQ(grid.ChildElements(QStringLiteral("R")).size(), 2u);
            f.Shot(&w, QStringLiteral("new-data-folder"));
        }();
        CloseProgram(*p.MainForm);
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(QFileInfo(f.Temp.File(QStringLiteral("second root/Templates"))).isDir());
}

// The box on its simulator at 127.0.0.1, the measuring unit simulated.
TEST(MainRoad, RoadWithTheBoxOnItsSimulator)
{
    TCtrlBoxSim box;
    box.SetGreeting("LAN2IO");
    for (int ch = 1; ch <= 4; ++ch)
        box.SetChannelTemperature(ch, 23.4);
    ASSERT_TRUE(box.Start());
    TRoadFixture f(QStringLiteral("main-road-box"));
    f.SeedBoxAddress(box.Port());
    f.S.CreateMeasuringUnit = [](TComponent* Owner) { return new TFakeUnit(Owner); };
    DriveRoad(f, {QStringLiteral("/SIM6350"), QStringLiteral("/SIMMETREL")}, &box);
}

}  // namespace
