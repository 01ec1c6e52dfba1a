// The C tan delta page over the analyzer data module and the control box
// simulator on 127.0.0.1 (also with the Ethernet unit's simulator): F1's
// switch with the owner mark and the heating's lamp, the voltage field with
// its question above the cell limit (also with the voltage on), the start-up
// reference of 0 V, recordings, the formatter, the bus messages (documents,
// cell change, sequence start, results) and a picture.
#include "app/KQ6350Manual.h"

#include "app/KQHeatingSelector.h"
#include "app/core/KQSeqInstrument.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "document/MQXML.h"
#include "document/XMLGrid.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "engine/KQValueFormat.h"
#include "links/TETHDevice.h"
#include "sequences/HVOwner.h"
#include "tests/app_core/KQ6350DataModuleKit.h"
#include "tests/support/TestOutput.h"
#include "tools/ethunit/EthUnitSim.h"
#include "views/KQAnalysisChart.h"
#include "views/KQMeasDataFrame.h"
#include "views/KQMeasLists.h"

#include <QApplication>
#include <QTest>

namespace {

struct ManualPageTest : TDataModuleFixture {
    TScriptedDialogs Dialogs;
    std::unique_ptr<TKQ6350ManualFrame> F;
    // OnBox: the box simulator on 127.0.0.1, else the driver's own simulation.
    void Start(bool OnBox = true)
    {
        SetDialogService(&Dialogs);
        if (OnBox)
            BuildOnBox();
        else
            Build();
        TKQ6351Device& box = *M->KQ6351Device1;
        for (int ch = 1; ch <= 4; ++ch)
            box.SetChTemperature(ch, 20);
        M->SetHeatSourceConnected({htLiquid1, htLiquid2});
        SelectCell();
        F = std::make_unique<TKQ6350ManualFrame>();
        F->resize(900, 640);
        F->show();
        TMessage s{};
        s.Msg = wm_SettingsChanged;
        F->WMSettingsChanged(s);  // the limits of the unit
        TMessage m{};
        m.Msg = wm_StartupFinished;
        F->WMStartupFinished(m);
        Settle();
    }
    ~ManualPageTest() override
    {
        if (F && F->IsHVOn())
            F->SetHVOff();
        F.reset();
        ActiveDocument = nullptr;
        F.reset();
        SetDialogService(nullptr);
        ResetHVOwnerForTest();
    }
    // The first liquid place with cell 1 (a new document drops the choice).
    void SelectCell()
    {
        M->SetActSelectHeating(htLiquid1);
        M->SetConnectedCells(htLiquid1, 1);
        M->SetActCellToMeasure(1);
    }
    // A new document as the bus brings it.
    void InitDocument()
    {
        TMessage init{};
        init.Msg = wm_KQDocInit;
        F->WMKQDocInit(init);
    }
    // Types a value into the voltage field as the operator does.
    void TypeVoltage(const QString& v)
    {
        F->edRefVoltage->setFocus();
        F->edRefVoltage->selectAll();
        QTest::keyClicks(F->edRefVoltage, v);
        QTest::keyClick(F->edRefVoltage, Qt::Key_Return);
    }
    // The main window's F1 on this page.
    void F1()
    {
        if (F->IsHVOn())
            F->SetHVOff();
        else
            F->SetHVOn();
        if (Sim.Running())
            Sim.WaitIdle();
    }
    // F1 takes the mark, switches on at the field's Volts and lights the
    // first liquid place's lamp; F1 again gives all back; with another
    // heating's mark the switch-on is refused and nothing goes on.
    void ExpectF1RoundAndRefusal(double Volts)
    {
        TypeVoltage(QString::number(Volts));
        ASSERT_EQ(M->HVSource()->RefACVoltage(), Volts);
        F1();
        EXPECT_TRUE(F->IsHVOn());
        EXPECT_EQ(HVOwner(), int32_t(htLiquid1));
        EXPECT_TRUE(Sim.Output(86));  // high voltage
        EXPECT_TRUE(Sim.Output(93));  // the first liquid place's lamp
        EXPECT_EQ(M->HVSource()->RefACVoltage(), Volts);
        F1();
        EXPECT_FALSE(F->IsHVOn());
        EXPECT_FALSE(IsHVOwned());
        EXPECT_FALSE(Sim.Output(86));
        EXPECT_FALSE(Sim.Output(93));
        // Another heating took the mark after the keys were built: refused.
        ASSERT_TRUE(AcquireHVOwner(htLiquid2));
        EXPECT_FALSE(F->SetHVOn());
        Sim.WaitIdle();
        EXPECT_FALSE(F->IsHVOn());
        EXPECT_FALSE(Sim.Output(86));
        EXPECT_FALSE(Sim.Output(93));
        EXPECT_EQ(HVOwner(), int32_t(htLiquid2));
    }
};

}  // namespace

TEST_F(ManualPageTest, StartupForcesZeroVoltsWhateverTheSettingsHold)
{
    SetDialogService(&Dialogs);
    BuildOnBox();
    M->HVSource()->SetRefACVoltage(1500);  // as loaded from the settings file
    F = std::make_unique<TKQ6350ManualFrame>();
    F->edRefVoltage->SetValue(0);  // the field already shows 0: no change event
    TMessage m{};
    m.Msg = wm_StartupFinished;
    F->WMStartupFinished(m);
    EXPECT_EQ(M->HVSource()->RefACVoltage(), 0);
    EXPECT_EQ(F->edRefVoltage->Value(), 0);
    EXPECT_FALSE(F->Loading);
    // The list offers its first four tools and no column choice; the chart
    // orders its points ascending.
    EXPECT_EQ(F->ML->bnTools->StateMin(), 1);
    EXPECT_EQ(F->ML->bnTools->StateMax(), 4);
    EXPECT_FALSE(F->ML->MenuEntry(F->ML->acDefineColumns)->isVisible());
    EXPECT_EQ(F->KQAnalysisChartFrame1->FChart1->DefaultSerieOrder, loAscending);
}

TEST_F(ManualPageTest, F1SwitchesWithTheMarkAndTheLamp)
{
    Start();
    ExpectF1RoundAndRefusal(750);
}

TEST_F(ManualPageTest, VoltageAboveTheCellLimitAsksFirst)
{
    Start();
    ASSERT_GE(F->edRefVoltage->Max(), 2500);
    TypeVoltage(QStringLiteral("1200"));
    ASSERT_EQ(M->HVSource()->RefACVoltage(), 1200);
    EXPECT_EQ(Dialogs.Count(), 0);

    // No: the reference stays and the field shows it again.
    Dialogs.Push(mrNo);
    TypeVoltage(QStringLiteral("2500"));
    ASSERT_EQ(Dialogs.Count(), 1);
    EXPECT_EQ(Dialogs.Requests()[0].Text, TKQ6350ManualFrame::VoltageQuestion);
    EXPECT_EQ(Dialogs.Requests()[0].Buttons, mbYesNo);
    EXPECT_EQ(M->HVSource()->RefACVoltage(), 1200);
    EXPECT_EQ(F->edRefVoltage->Value(), 1200);
    EXPECT_FALSE(F->Loading);

    // Yes with the voltage on: the new target at once.
    F1();
    ASSERT_TRUE(F->IsHVOn());
    Dialogs.Push(mrYes);
    TypeVoltage(QStringLiteral("2400"));
    EXPECT_EQ(Dialogs.Count(), 2);
    EXPECT_EQ(M->HVSource()->RefACVoltage(), 2400);
    EXPECT_TRUE(F->IsHVOn());
    F1();
    EXPECT_FALSE(F->IsHVOn());
    EXPECT_FALSE(Sim.Output(86));
}

TEST_F(ManualPageTest, PictureWithLiveSimulatedValues)
{
    // The measuring unit simulated ("/SIM"), the box on its simulator.
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{QStringLiteral("/SIM")};
    env.WorkAreaWidth = [] { return 1024; };
    G.reset();
    G = std::make_unique<TKQGlobal>(nullptr, env);
    G->SetSimTimerEnabled(false);
    G->WinMsgList.load()->RegisterHWND(Spy.Handle);
    SetHardwareSettings(true);
    TMQXML doc;
    doc.New();
    ActiveDocument = &doc;
    Start(false);
    G->WinMsgList.load()->RegisterHWND(F->Handle());
    InitDocument();
    SelectCell();
    TKQMeasDataFrame& d = *F->KQMeasDataFrame1;
    d.setMinimumHeight(200);
    d.BuildUserList(false);
    d.LoadSettings();
    EXPECT_EQ(F->ML->sgMeasData->ColCount(), 14);
    EXPECT_EQ(F->ML->sgMeasData->Cells(3, 0), QStringLiteral("Test Cell"));
    EXPECT_EQ(F->ML->sgMeasData->ColWidths(1), -1);

    auto run = [&](int steps) {
        for (int i = 0; i < steps; ++i) {
            Clock.Advance(300);
            G->SimTimerTimer();
            TMessage c{};
            c.Msg = wm_Calculated;
            F->WMCalculated(c);
            d.WMCalculated(c);
        }
        QApplication::processEvents();
    };
    TypeVoltage(QStringLiteral("1000"));
    run(6);
    F->grab().toImage().save(TestOutputPath(QStringLiteral("manual_page_hv_off.png")));
    F1();
    ASSERT_TRUE(F->IsHVOn());
    TMessage m{};
    m.Msg = wm_StatusChanged;
    m.WParam = olStatus;
    F->WMStatusChanged(m);
    run(30);
    F->edSampleId->setText(QStringLiteral("Oil 7"));
    QTest::mouseClick(F->bnRecData, Qt::LeftButton);
    run(3);
    QTest::mouseClick(F->bnRecData, Qt::LeftButton);
    EXPECT_EQ(F->ML->sgMeasData->RowCount(), 3);
    QApplication::processEvents();
    F->grab().toImage().save(TestOutputPath(QStringLiteral("manual_page_hv_on.png")));
    // The list's chart of the two rows: Cx over the test voltage.
    F->ML->ShowAnalysis();
    F->KQAnalysisChartFrame1->FChart1->SetXSelection(4);
    F->KQAnalysisChartFrame1->FChart1->SetYSelection(7);
    F->KQAnalysisChartFrame1->FChart1->BuildSeries();
    QApplication::processEvents();
    EXPECT_TRUE(F->KQAnalysisChartFrame1->isVisible());
    F->grab().toImage().save(TestOutputPath(QStringLiteral("manual_page_analysis.png")));
    F1();
    EXPECT_FALSE(F->IsHVOn());
    EXPECT_FALSE(IsHVOwned());
    F.reset();
    ActiveDocument = nullptr;
}

TEST_F(ManualPageTest, RecordingsFillTheFirstRowThenAppend)
{
    TMQXML doc;
    doc.New();
    ActiveDocument = &doc;
    Start();
    InitDocument();
    SelectCell();
    TFStringGrid& g = *F->ML->sgMeasData;
    ASSERT_EQ(g.RowCount(), 2);
    ASSERT_EQ(g.ColCount(), 14);
    TCellInfo c = M->CellInfo(0);
    c.SerialNr = QStringLiteral("A17");
    M->SetCellInfo(0, c);
    Settle();

    QTest::mouseClick(F->bnRecData, Qt::LeftButton);
    EXPECT_EQ(g.RowCount(), 2);  // the fresh document's empty row
    EXPECT_EQ(g.Cells(1, 1), QStringLiteral("-1"));
    EXPECT_EQ(g.Cells(3, 1), QStringLiteral("#1:A17"));
    EXPECT_FALSE(g.Cells(0, 1).isEmpty());
    EXPECT_EQ(g.FixedCols(), 4);
    EXPECT_EQ(Count(wm_KQDocSave, 2), 1);
    EXPECT_TRUE(doc.IsModified);

    M->SetActCellToMeasure(-1);
    F->RecordMeasurement(&g, 7);
    EXPECT_EQ(g.RowCount(), 3);
    EXPECT_EQ(g.Cells(1, 2), QStringLiteral("7"));
    EXPECT_EQ(g.Cells(3, 2), QStringLiteral("#-1:"));
    EXPECT_TRUE(g.Cells(13, 2).isEmpty());  // the comment
    EXPECT_TRUE(F->ML->pnAnalysisLbl->isVisibleTo(F->ML));
    EXPECT_EQ(Count(wm_KQDocSave, 2), 2);

    // A normal user's grid of 16 columns keeps "In rms" and "Ix rms".
    g.SetColCount(16);
    F->SetGridHeader();
    EXPECT_EQ(g.ColCount(), 16);
    EXPECT_EQ(g.Cells(13, 0), QStringLiteral("In rms"));
    EXPECT_EQ(g.Cells(15, 0), QStringLiteral("Comment"));
    g.SetColCount(20);
    F->SetGridHeader();
    EXPECT_EQ(g.ColCount(), 16);
}

TEST_F(ManualPageTest, FormatterOfThePagesQuantities)
{
    Start();
    TKQResultsExt& r = *G->CopyKQResults;
    auto caption = [&](TMeasValues q, int* font = nullptr) {
        QString c = QStringLiteral("unchanged");
        int fs = 0, inv = 0;
        F->GetManualMeasValue(c, q, fs, inv);
        if (font)
            *font = fs;
        return c;
    };
    auto setU = [&](double u) {
        std::lock_guard<TKQResultsExt> l(r);
        r.Values.UEff = u;
    };
    setU(1000);
    EXPECT_EQ(caption(rlUEffRMS), QStringLiteral("1000.0 V"));
    int font = 0;
    EXPECT_EQ(caption(rlElectricalStress, &font), QStringLiteral("0.500 kV/mm"));  // liquid cell: 2 mm
    EXPECT_EQ(font, ValueFontSizeTiny.load());
    setU(1000.1);
    EXPECT_EQ(caption(rlUEffRMS), QStringLiteral("1000 V"));
    {
        std::lock_guard<TKQResultsExt> l(r);
        r.Values.TestCapPar = 44e-12;
    }
    TCellInfo c = M->CellInfo(0);
    c.C_Air = 0;
    M->SetCellInfo(0, c);
    EXPECT_EQ(caption(rlRelPermittivity, &font), QStringLiteral(" -- "));
    EXPECT_EQ(font, ValueFontSize.load());
    c.C_Air = 20e-12;
    M->SetCellInfo(0, c);
    EXPECT_EQ(caption(rlRelPermittivity), QStringLiteral("2.200"));
    EXPECT_EQ(caption(rlTgDelta), QStringLiteral("unchanged"));
    {
        std::lock_guard<TKQResultsExt> l(r);
        r.Values.Frequency = 50;
    }
    EXPECT_EQ(caption(rlFrequency), QStringLiteral("50.0 Hz"));
    // The marked heating's temperature, not the result set's.
    F->KQ6350HeatFrame1->SetSelected(htLiquid1);
    EXPECT_EQ(caption(rlInsulTemp).trimmed(), G->GetMeasValue(M->ActTemperature(htLiquid1), rlInsulTemp).trimmed());
    EXPECT_NE(M->ActTemperature(htLiquid1), 0);
    // Installed at start-up end, removed with the page.
    EXPECT_TRUE(bool(G->OnGetMeasValue));
    F.reset();
    EXPECT_FALSE(bool(G->OnGetMeasValue));
}

namespace {

// The fake unit with an overflow of the reference input at will.
class TOverflowUnit : public TFakeUnit {
public:
    using TFakeUnit::TFakeUnit;
    bool GetHW_OVL_REF() override { return Overflow; }
    bool Overflow = false;
};

// A document grid of Rows rows (header included) with a marked first cell.
void PutGrid(TMQXML& Doc, int Rows)
{
    TFStringGridModel g;
    g.SetColCount(14);
    g.SetRowCount(Rows);
    g.SetCells(0, 0, QStringLiteral("Time"));
    for (int r = 1; r < Rows; ++r) {
        g.SetCells(0, r, QStringLiteral("t%1").arg(r));
        g.SetCells(1, r, QStringLiteral("-1"));
    }
    Doc.KQ().MeasData().Grid().GridToXML(g);
}

struct ManualPageOnBusTest : ManualPageTest {
    TMQXML Doc;
    // The page on the bus as the main window registers it, with a new document.
    void Open(bool OnBox = true)
    {
        Doc.New();
        Doc.SetFileName(IncludeTrailingSlash(DataPath) + QStringLiteral("Oil 7.xml"));
        ActiveDocument = &Doc;
        Start(OnBox);
        G->WinMsgList.load()->RegisterHWND(F->Handle());
        Bus(wm_KQDocInit, 0, 0);
        SelectCell();
        Settle();
    }
    void Bus(uint32_t Msg, WPARAM W, LPARAM L) { G->WinMsgList.load()->SendNotifyAll(Msg, W, L); }
    TFStringGrid& Grid() { return *F->ML->sgMeasData; }
    // The results of a block that came now.
    void SetResults(double U, double Cx)
    {
        {
            TKQResultsExt& r = *G->CopyKQResults;
            std::lock_guard<TKQResultsExt> l(r);
            r.Values.UEff = U;
            r.Values.TestCapPar = Cx;
        }
        G->NoteBlockArrived();
    }
};

}  // namespace

// Each result runs one regulation step at the measured voltage unless the
// unit is ranging; ranging and overflow poll the box alone.
TEST_F(ManualPageTest, ResultsRegulateUnlessRangingAndPollTheBox)
{
    TOverflowUnit* unit = nullptr;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    env.CreateETHDevice = [&](TComponent* owner) {
        unit = new TOverflowUnit(owner);
        return unit;
    };
    G.reset();
    G = std::make_unique<TKQGlobal>(nullptr, env);
    G->WinMsgList.load()->RegisterHWND(Spy.Handle);
    SetHardwareSettings(true);
    Start();
    THVSource& hv = *M->HVSource();
    hv.SetRefACVoltage(500);
    struct Case {
        bool Ranging, Overflow, Regulated;
    };
    for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, true},
                         Case{true, true, false}}) {
        SCOPED_TRACE(testing::Message() << "ranging " << c.Ranging << " overflow " << c.Overflow);
        Clock.Advance(1100);  // the box may be polled again
        Sim.WaitIdle();
        Sim.ClearCommands();
        hv.PrevRefACVoltage = -7;  // a regulation step takes the reference
        unit->SetIsRanging(c.Ranging);
        unit->Overflow = c.Overflow;
        ASSERT_EQ(G->IsOverflow(), c.Overflow);
        TMessage m{};
        m.Msg = wm_Calculated;
        F->WndProc(m);
        Sim.WaitIdle();
        EXPECT_EQ(hv.PrevRefACVoltage, c.Regulated ? 500 : -7);
        EXPECT_FALSE(Sim.Commands().empty());  // the box was polled
    }
    unit->SetIsRanging(false);
}

// A new document over the bus: the empty grid, its place and the chart's
// choices in the document, the heating choice dropped.
TEST_F(ManualPageOnBusTest, NewDocumentWritesGridAndChartChoices)
{
    Open();
    Grid().SetRowCount(5);
    Bus(wm_KQDocInit, 0, 0);
    EXPECT_EQ(Grid().RowCount(), 2);
    EXPECT_EQ(Grid().ColCount(), 14);
    EXPECT_EQ(Grid().FixedCols(), 2);
    EXPECT_EQ(M->ActSelectHeating(), htNone);
    const TXMLNode measData = Doc.KQ().MeasData();
    EXPECT_TRUE(measData.FindChild(QStringLiteral("Grid")).FindChild(QStringLiteral("FixedRows")));
    EXPECT_TRUE(measData.FindChild(QStringLiteral("Analysis")).FindChild(QStringLiteral("XSelection")));
    EXPECT_FALSE(F->ML->acSignalAnalysis.Visible);
    EXPECT_EQ(F->KQAnalysisChartFrame1->FChart1->FStringGrid(), F->ML->sgMeasData);
}

// A document read: its rows and chart choices; a grid without chart choices
// keeps its rows; a document without a grid starts empty. The sample
// identifier comes along.
TEST_F(ManualPageOnBusTest, DocumentReadRestoresRowsChartAndSampleId)
{
    Open();
    struct Case {
        const char* Name;
        int GridRows;  // 0: no grid
        bool Analysis;
        int Rows;
    };
    // Without a grid the new-document handling writes the chart's own
    // choices before they are read.
    for (const Case c : {Case{"grid and chart", 4, true, 4}, Case{"grid alone", 4, false, 4},
                         Case{"no grid", 0, false, 2}}) {
        SCOPED_TRACE(c.Name);
        TMQXML& d = Doc;
        d.New();
        if (c.GridRows)
            PutGrid(d, c.GridRows);
        if (c.Analysis) {
            const TXMLNode a = d.KQ().MeasData().ChildNode(QStringLiteral("Analysis"));
            a.ChildNode(QStringLiteral("XSelection")).SetAttribute(QStringLiteral("Value"), QStringLiteral("5"));
            a.ChildNode(QStringLiteral("YSelection")).SetAttribute(QStringLiteral("Value"), QStringLiteral("6"));
        }
        TMQXML::SetChildStr(d.DUTGeneral(), QStringLiteral("SampleId"), QString::fromLatin1(c.Name));
        Settle();
        Bus(wm_KQDocRead, 0, 0);
        EXPECT_EQ(Grid().RowCount(), c.Rows);
        EXPECT_EQ(Grid().ColCount(), 14);
        EXPECT_EQ(Grid().FixedCols(), 2);
        EXPECT_EQ(Grid().Cells(3, 0), QStringLiteral("Test Cell"));
        if (c.GridRows) {
            EXPECT_EQ(Grid().Cells(0, 3), QStringLiteral("t3"));
        }
        if (c.Analysis) {
            EXPECT_EQ(F->KQAnalysisChartFrame1->FChart1->XSelection(), 5);
        }
        EXPECT_TRUE(Doc.KQ().MeasData().FindChild(QStringLiteral("Analysis")));
        EXPECT_EQ(F->edSampleId->Text(), QString::fromLatin1(c.Name));
        EXPECT_FALSE(F->Loading);
        EXPECT_EQ(M->ActSelectHeating(), htLiquid1) << "a document read keeps the cell it was opened for";
        EXPECT_EQ(M->ActCellToMeasure(), 1);
        // The changed identifier is announced once more; then all is quiet.
        EXPECT_EQ(Count(wm_KQDocRead), 2);
        EXPECT_EQ(Count(wm_KQDocRead), 2);
    }
}

// The operator's sample identifier goes into the document and is announced.
TEST_F(ManualPageOnBusTest, TypedSampleIdGoesIntoTheDocument)
{
    Open();
    F->edSampleId->setFocus();
    QTest::keyClicks(F->edSampleId, QStringLiteral("Oil 9"));
    QTest::keyClick(F->edSampleId, Qt::Key_Return);
    EXPECT_EQ(TMQXML::GetChildStr(Doc.DUTGeneral(), QStringLiteral("SampleId")), QStringLiteral("Oil 9"));
    EXPECT_EQ(Count(wm_KQDocRead, 0), 1);
    EXPECT_EQ(F->edSampleId->Text(), QStringLiteral("Oil 9"));
}

// Deselecting the cell with a named document open starts and saves a new
// "New Test" document; with "New Test" open nothing happens. A change of
// the user mode rebuilds the header.
TEST_F(ManualPageOnBusTest, DeselectedCellStartsANewTestDocument)
{
    const QString newTest = IncludeTrailingSlash(DataPath) + QStringLiteral("New Test.xml");
    struct Case {
        QString File;
        bool NewDocument;
    };
    Open();
    for (const Case& c : {Case{IncludeTrailingSlash(DataPath) + QStringLiteral("Oil 7.xml"), true},
                          Case{newTest, false}}) {
        SCOPED_TRACE(c.File.toStdString());
        SelectCell();
        Doc.SetFileName(c.File);
        QTest::mouseClick(F->bnRecData, Qt::LeftButton);
        QTest::mouseClick(F->bnRecData, Qt::LeftButton);
        ASSERT_EQ(Grid().RowCount(), 3);
        Settle();
        M->SetActCellToMeasure(-1);
        EXPECT_EQ(Doc.FileName(), c.NewDocument ? newTest : c.File);
        EXPECT_EQ(Grid().RowCount(), c.NewDocument ? 2 : 3);
        EXPECT_EQ(Count(wm_KQDocWrite, 24), c.NewDocument ? 1 : 0);
        EXPECT_EQ(Count(wm_KQDocSave, 9), c.NewDocument ? 1 : 0);
        EXPECT_EQ(Count(wm_KQDocInit), c.NewDocument ? 2 : 0);  // one sent, one posted
    }
    // A refresh that deselects nothing (the end of a start again, a unit
    // switch) keeps a named document opened with no cell selected.
    const QString loaded = IncludeTrailingSlash(DataPath) + QStringLiteral("Oil 8.xml");
    Doc.SetFileName(loaded);
    Settle();
    Bus(wm_SettingsChanged, olCellChanged, lpByNormalOp);
    EXPECT_EQ(Doc.FileName(), loaded);
    EXPECT_EQ(Count(wm_KQDocInit), 0);
    G->UserMode = usrExpert;
    Bus(wm_SettingsChanged, olStatus, lpUserModeChanged);
    EXPECT_EQ(Grid().ColCount(), 16);
    EXPECT_EQ(Grid().Cells(14, 0), QStringLiteral("Ix rms"));
}

// A run's step connects its heating (DoHeat): the page checks the selection
// again on the run's road, where a cell's own document opens as a run opens
// it (no question, no modal box); the operator's connection keeps the
// operator's road. A cell number out of range is refused with its own
// reason.
TEST_F(ManualPageOnBusTest, RunsHeatingConnectionChecksTheSelectionOnTheRunsRoad)
{
    QStringList forRun;
    Env.LoadXMLFileForRun = [&](const QString& f) {
        forRun << f;
        return M->KQDoc()->Load(f);
    };
    Open();
    M->SetHeatSourceConnected({htLiquid1});
    Settle();
    const QString own = MakeDocument(QStringLiteral("Cell 1.xml"));
    TCellInfo cell = M->CellInfo(0);
    cell.XMLFile = own;
    M->SetCellInfo(0, cell);
    ASSERT_EQ(M->ActCellToMeasure(), 1);
    Loaded.clear();
    M->SetSequenceRunning(htLiquid1, true);
    TSeqInstrument6350 run(*G, *M);
    run.SetHeatSourceConnected({htLiquid1, htLiquid2});
    Settle();
    EXPECT_EQ(forRun, QStringList{own}) << "the run's road";
    EXPECT_TRUE(Loaded.isEmpty()) << "the operator's road, with its questions";
    M->SetSequenceRunning(htLiquid1, false);

    Doc.SetFileName(IncludeTrailingSlash(DataPath) + QStringLiteral("Oil 7.xml"));
    forRun.clear();
    M->SetHeatSourceConnected({htLiquid1});
    Settle();
    EXPECT_EQ(Loaded, QStringList{own});
    EXPECT_TRUE(forRun.isEmpty());

    EXPECT_FALSE(M->SetActCellToMeasure(M->NumberOfCells() + 1));
    EXPECT_EQ(M->CellRefusal(), QStringLiteral("cell %1 is not one of the %2 cells")
                                    .arg(M->NumberOfCells() + 1)
                                    .arg(M->NumberOfCells()));
}

// A sequence start separates a new series only below recorded rows; a new
// series from the page the same.
TEST_F(ManualPageOnBusTest, SequenceStartAndNewSeriesAddARowOnlyBelowRecordings)
{
    Open();
    struct Case {
        int Rows, After;
    };
    for (const Case c : {Case{2, 2}, Case{3, 4}, Case{5, 6}}) {
        SCOPED_TRACE(c.Rows);
        Grid().SetRowCount(c.Rows);
        Grid().SetCells(0, c.Rows - 1, QStringLiteral("x"));
        Bus(wm_StatusChanged, olStartSequence, 0);
        EXPECT_EQ(Grid().RowCount(), c.After);
        EXPECT_TRUE(Grid().Cells(0, c.After - 1).isEmpty() || c.After == c.Rows);
        EXPECT_FALSE(F->Loading);
        Grid().SetRowCount(c.Rows);
        F->NewSerie();
        EXPECT_EQ(Grid().RowCount(), c.After);
        EXPECT_EQ(Grid().Row(), c.After - 1);
    }
    EXPECT_EQ(F->KQMeasDataFrame1->KQScopeBase1->MaxChannels(), 2);
}

// Recorded stress and permittivity for both cell kinds, " -- " where the
// cell has no geometry for them; each recording is in the document.
TEST_F(ManualPageOnBusTest, RecordedStressAndPermittivity)
{
    Open();
    Doc.SetFileName(IncludeTrailingSlash(DataPath) + QStringLiteral("New Test.xml"));  // a cell change keeps it
    G->ValueSources.ActRefValue = [] { return 1.0; };  // a reference signal
    G->ValueSources.NoSignal = [] { return false; };
    MeasDevice->SetStartupState(0);
    M->SetHeatSourceConnected({htLiquid1, htSolid});
    struct Case {
        const char* Name;
        THeatings Heating;
        double CAir, Distance, U, Cx;
        const char* Stress;
        const char* Permittivity;
    };
    const Case cases[] = {
        {"liquid", htLiquid1, 20e-12, 0, 1000, 44e-12, "0.500 kV/mm", "2.200"},
        {"liquid without its empty capacitance", htLiquid1, 0, 0, 1000, 44e-12, "0.500 kV/mm", " -- "},
        {"solid", htSolid, 0, 2, 1000, 44e-12, "0.500 kV/mm", "4.962"},
        {"solid with no plate distance", htSolid, 0, 0, 1000, 44e-12, " -- ", " -- "},
    };
    int saves = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        M->SetActSelectHeating(c.Heating);
        if (c.Heating == htSolid) {
            M->SetSolidPlateDistance(c.Distance);
        } else {
            M->SetConnectedCells(htLiquid1, 1);
            M->SetActCellToMeasure(1);
            TCellInfo cell = M->CellInfo(0);
            cell.C_Air = c.CAir;
            M->SetCellInfo(0, cell);
        }
        SetResults(c.U, c.Cx);
        Settle();
        QTest::mouseClick(F->bnRecData, Qt::LeftButton);
        const int row = Grid().RowCount() - 1;
        EXPECT_EQ(Grid().Cells(8, row), QString::fromUtf8(c.Stress));
        EXPECT_EQ(Grid().Cells(9, row), QString::fromUtf8(c.Permittivity));
        EXPECT_EQ(Count(wm_KQDocSave, 2), 1);
        ++saves;
        TFStringGridModel stored;
        Doc.KQ().MeasData().Grid().XMLToGrid(stored);
        EXPECT_EQ(stored.RowCount(), Grid().RowCount());
        EXPECT_EQ(stored.Cells(9, row), Grid().Cells(9, row));
    }
    EXPECT_EQ(Grid().RowCount(), 1 + saves);
}

// Record at the screen while the first liquid heating holds the AC voltage
// and the second one with its cell is selected meanwhile (as another
// heating's sequence selects): the row is the first heating's, its cell's
// and its cell's permittivity's. With the voltage off: the selection's.
TEST_F(ManualPageOnBusTest, ARecordWhileAVoltageIsAppliedIsTheHoldingHeatingsRow)
{
    Open();
    Doc.SetFileName(IncludeTrailingSlash(DataPath) + QStringLiteral("New Test.xml"));  // a cell change keeps it
    G->ValueSources.ActRefValue = [] { return 1.0; };
    G->ValueSources.NoSignal = [] { return false; };
    MeasDevice->SetStartupState(0);
    M->SetNumberOfCells(2);
    const double cAir[] = {60e-12, 50e-12};
    for (int i = 0; i < 2; ++i) {
        TCellInfo c = M->CellInfo(i);
        c.SerialNr = QStringLiteral("SN-%1").arg(101 + i);
        c.C_Air = cAir[i];
        M->SetCellInfo(i, c);
    }
    SelectCell();
    SetResults(1000, 100e-12);
    ASSERT_TRUE(F->SetHVOn());
    ASSERT_EQ(HVOwner(), int32_t(htLiquid1));
    M->SetActSelectHeating(htLiquid2);
    M->SetActCellToMeasure(2);
    Settle();
    ASSERT_EQ(M->ActCellToMeasure(), 2);

    QTest::mouseClick(F->bnRecData, Qt::LeftButton);
    int row = Grid().RowCount() - 1;
    EXPECT_EQ(Grid().Cells(3, row), QStringLiteral("#1:SN-101"));
    EXPECT_EQ(Grid().Cells(9, row), QStringLiteral("1.667"));
    EXPECT_EQ(Grid().Cells(10, row),
              G->GetMeasValue(M->TempToFahrenheid(M->ActTemperature(htLiquid1)), rlInsulTemp));

    M->HVSource()->SetHVOff(true);
    Sim.WaitIdle();
    ResetHVOwnerForTest();
    QTest::mouseClick(F->bnRecData, Qt::LeftButton);
    row = Grid().RowCount() - 1;
    EXPECT_EQ(Grid().Cells(3, row), QStringLiteral("#2:SN-102"));
    EXPECT_EQ(Grid().Cells(9, row), QStringLiteral("2.000"));
}

// A document write while the list's value filter shows part of the rows
// (the list announces one after each edit): the document keeps every row,
// each on its own element with its own test conditions.
TEST_F(ManualPageOnBusTest, AWriteWhileFilteredKeepsEveryRowWithItsConditions)
{
    Open();
    Settle();
    TFStringGrid& g = Grid();
    for (int n = 1; n <= 4; ++n) {
        F->edSampleId->SetText(QStringLiteral("S%1").arg(n));
        F->RecordMeasurement(&g, -1);
    }
    ASSERT_EQ(g.RowCount(), 5);
    const XMLKQ::TXMLMeasDataType measData = Doc.KQ().MeasData();
    for (int r = 1; r <= 4; ++r)
        measData.Grid().GetRowNode(r).AddChild(QStringLiteral("Info")).SetAttribute(QStringLiteral("Job"),
                                                                                    g.Cells(2, r));
    if (g.SBList.empty())
        g.AddStrGridColPopups();
    TGridFilterButton* b = g.SBList[2];  // the samples
    ASSERT_NE(b, nullptr);
    for (int k = 0; k < b->StateCount(); ++k)
        b->SetSelected(k, QStringList({QStringLiteral("S2"), QStringLiteral("S4")}).contains(b->CaptionOf(k).mid(2)));
    b->Click();
    ASSERT_TRUE(g.IsFiltered());
    ASSERT_EQ(g.RowCount(), 3);
    Bus(wm_KQDocWrite, 34, 0);
    const TXMLGridType stored = measData.Grid();
    ASSERT_EQ(stored.RowCount(), 5);
    for (int r = 1; r <= 4; ++r) {
        const QString sample = QStringLiteral("S%1").arg(r);
        EXPECT_EQ(stored.Cells(2, r), sample) << r;
        EXPECT_EQ(stored.GetRowNode(r).FindChild(QStringLiteral("Info")).Attribute(QStringLiteral("Job")), sample)
            << r;
    }
}

// The chart's axis choice is kept in the settings and the document, except
// while the page loads or no cell is selected.
TEST_F(ManualPageOnBusTest, ChartChoiceGoesIntoTheDocument)
{
    Open();
    TFChart& chart = *F->KQAnalysisChartFrame1->FChart1;
    auto stored = [&] {
        return Doc.KQ().MeasData().ChildNode(QStringLiteral("Analysis")).ChildNode(QStringLiteral("XSelection"))
            .Attribute(QStringLiteral("Value"));
    };
    chart.SetXSelection(4);
    EXPECT_EQ(stored(), QStringLiteral("4"));
    F->Loading = true;
    chart.SetXSelection(5);
    EXPECT_EQ(stored(), QStringLiteral("4"));
    F->Loading = false;
    Doc.SetFileName(IncludeTrailingSlash(DataPath) + QStringLiteral("New Test.xml"));  // kept without a cell
    M->SetActCellToMeasure(-1);
    chart.SetXSelection(6);
    EXPECT_EQ(stored(), QStringLiteral("4"));
}

namespace {

// The Ethernet measuring unit on its command link to the simulated unit on
// 127.0.0.1 (no frame capture, no timer).
class TLinkedUnit : public TETHDevice {
public:
    TLinkedUnit(TComponent* owner, uint16_t port) : TETHDevice(owner), FPort(port)
    {
        Timer()->stop();
        SetIPHostAddress(QStringLiteral("127.0.0.1"));
    }
    void Open() override
    {
        LanDevice()->SetPort(FPort);
        LanDevice()->Open(true);
    }
    void SetConnected(bool v) { FIsConnected.store(v); }

private:
    uint16_t FPort;
};

}  // namespace

// The page over the Ethernet unit's simulator and the box simulator: F1
// takes the mark, switches on at the field's voltage and lights the
// heating's lamp; F1 again gives all back; another heating's mark refuses.
TEST_F(ManualPageTest, F1OnTheUnitAndBoxSimulators)
{
    TEthUnitSim unitSim;
    ASSERT_TRUE(unitSim.Start());
    TLinkedUnit* unit = nullptr;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    env.CreateETHDevice = [&](TComponent* owner) {
        unit = new TLinkedUnit(owner, unitSim.Port());
        return unit;
    };
    G.reset();
    G = std::make_unique<TKQGlobal>(nullptr, env);
    G->WinMsgList.load()->RegisterHWND(Spy.Handle);
    SetHardwareSettings(true);
    ASSERT_TRUE(unit->LanDevice()->IsOpen());
    unit->SetConnected(true);
    Start();
    ASSERT_FALSE(G->Simulation);
    ExpectF1RoundAndRefusal(600);
    // The unit was reached on its own link all along.
    EXPECT_FALSE(unitSim.Commands().isEmpty());
}

// A recording asked for while the save of another runs is ignored.
TEST_F(ManualPageOnBusTest, RecordingDuringTheSaveIsIgnored)
{
    Open();
    QTest::mouseClick(F->bnRecData, Qt::LeftButton);
    ASSERT_EQ(Grid().RowCount(), 2);
    QObject saver;
    int saves = 0;
    const HWND h = AllocateHWnd(&saver, [&](TMessage& m) {
        if (m.Msg == wm_KQDocSave && m.WParam == 2) {
            ++saves;
            F->bnRecDataClick();
        }
    });
    G->WinMsgList.load()->RegisterHWND(h);
    QTest::mouseClick(F->bnRecData, Qt::LeftButton);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(Grid().RowCount(), 3);
    // The flag is free again afterwards.
    G->WinMsgList.load()->UnRegisterHWND(h);
    DeallocateHWnd(h);
    QTest::mouseClick(F->bnRecData, Qt::LeftButton);
    EXPECT_EQ(Grid().RowCount(), 4);
}
