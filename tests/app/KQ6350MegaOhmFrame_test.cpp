// The DC resistivity page over the analyzer data module with the control box
// simulator on 127.0.0.1, and its insulation tester either in the driver's
// own simulation on the manual clock or as the simulated tester (tools/metrel)
// on a pseudo-terminal: the order of the box's DC relays and lamps, the owner
// mark, rows per reading, the readings' texts, the 3 mA trip, a tester that
// falls silent, fails or is missing, the main window's keys over the real
// page (the mark through an emergency and the C tan delta key at a test's
// end), and a picture during a measurement.
#include "app/KQ6350MegaOhmFrame.h"

#include "app/KQ6350Main.h"
#include "app/KQCountDown.h"
#include "app/KQHeatingSelector.h"
#include "app/KQMainAnalyzer6350.h"
#include "app/KQMainKeys.h"
#include "app/KQSeqLinks.h"
#include "app/core/KQSeqFunctions.h"
#include "core/KQConsts.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/NumLabel.h"
#include "controls/gui/PanelButton.h"
#include "document/MQXML.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "links/CommIFaceRS232.h"
#include "platform/SerialPort.h"
#include "sequences/HVOwner.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/SeqParser.h"
#include "tests/app_core/KQ6350DataModuleKit.h"
#include "tests/sequences/SeqRunSupport.h"
#include "tests/support/TestOutput.h"
#include "tools/metrel/MetrelSimulator.h"
#include "views/KQAnalysisChart.h"
#include "views/KQMeasLists.h"
#include "views/KQTimeArrows.h"

#include <QApplication>
#include <QGroupBox>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

// ---- the rules without widgets -----------------------------------------------------

TEST(KQ6350MegaOhmRules, ResistivityTexts)
{
    struct Case {
        const char* Name;
        double R;
        bool Solid;
        double Distance, CellConst;
        const char* Text;
    };
    const Case cases[] = {
        {"liquid", 1e11, false, 0, 2.26, "226.00 G\u03a9m"},
        {"solid 2 mm", 1e11, true, 2, 0, "100.15 G\u03a9m"},
        {"solid 0.5 mm", 4e12, true, 0.5, 0, "16.02 T\u03a9m"},
        {"solid without plate distance", 1e11, true, 0, 0, "--"},
        {"beyond the range", 2e31, false, 0, 2.26, "INV"},
        {"beyond the range, solid", 2e31, true, 0, 0, "INV"},
        {"liquid without its empty capacitance", 1e11, false, 0, 0, "--"},
        {"liquid with a negative cell constant", 1e11, false, 0, -2.26, "--"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DCResistivityText(c.R, c.Solid, c.Distance, c.CellConst), QString::fromUtf8(c.Text)) << c.Name;
    EXPECT_DOUBLE_EQ(DCCellConst(20e-12), 20e-12 * 0.113e12);
    // The numbers behind the texts: none where the text is "--".
    EXPECT_DOUBLE_EQ(DCResistivity(1e11, true, 2, 0), 1e11 * 0.002002962 / 0.002);
    EXPECT_DOUBLE_EQ(DCResistivity(1e11, false, 0, 2.26), 2.26e11);
    EXPECT_TRUE(std::isnan(DCResistivity(1e11, true, 0, 2.26)));
    EXPECT_TRUE(std::isnan(DCResistivity(1e11, false, 2, 0)));
}

TEST(KQ6350MegaOhmRules, SignedVoltageStressAndCurrent)
{
    EXPECT_EQ(DCVoltageText(1000, 1000), QStringLiteral("+ 1 kV"));
    EXPECT_EQ(DCVoltageText(-500, 500), QStringLiteral("- 500 V"));
    EXPECT_EQ(DCVoltageText(0, 0), QStringLiteral("+ 0 V"));
    EXPECT_EQ(DCStressText(1000, 500), QStringLiteral("+ 0.500 kV/mm"));
    EXPECT_EQ(DCStressText(-500, 250), QStringLiteral("- 0.250 kV/mm"));
    EXPECT_EQ(DCCurrentText(1e-8), QStringLiteral("10 nA"));
    // A value the tester gives with a sign of its own turns the polarity's
    // sign round: one sign, never "+ -".
    EXPECT_EQ(DCVoltageText(1000, -1000), QStringLiteral("- 1 kV"));
    EXPECT_EQ(DCVoltageText(-500, -500), QStringLiteral("+ 500 V"));
    EXPECT_EQ(DCVoltageText(1000, -0.0), QStringLiteral("+ 0 V"));
    EXPECT_EQ(DCStressText(1000, -500), QStringLiteral("- 0.500 kV/mm"));
    EXPECT_TRUE(MetrelMeasuring(mtMeasure) && MetrelMeasuring(mtSetStop) && MetrelMeasuring(mtWaitStopped));
    EXPECT_FALSE(MetrelMeasuring(mtTestDone) || MetrelMeasuring(mtCommError) || MetrelMeasuring(mtIsPowerOn));
}

// A value a reading did not give reads "--"; the bound of the tester's
// over-range mark reads "> " (a current below one "< ") and its text; a
// bound that gives no text is no mark.
TEST(KQ6350MegaOhmRules, UnreadValuesAreMarked)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* Name;
        QString Text;
        const char* Expected;
    };
    const Case cases[] = {
        {"voltage unread", DCVoltageText(1000, nan), "--"},
        {"voltage over the range", DCVoltageText(1000, nan, 2500), "> + 2.5 kV"},
        {"voltage read, bound ignored", DCVoltageText(1000, 1000, 2500), "+ 1 kV"},
        {"voltage infinite", DCVoltageText(1000, inf), "--"},
        {"current unread", DCCurrentText(nan), "--"},
        {"current below a bound", DCCurrentText(nan, 1e-10), "< 100 pA"},
        {"current read", DCCurrentText(2e-8, 1e-10), "20 nA"},
        {"resistance unread", DCResistivityText(nan, false, 0, 6.78), "--"},
        {"resistance over the range", DCResistivityText(nan, false, 0, 6.78, 1e13), "> 67.80 T\u03a9m"},
        {"over the range without a cell constant", DCResistivityText(nan, false, 0, 0, 1e13), "--"},
        {"over the range, solid", DCResistivityText(nan, true, 2, 0, 1e13), "> 10.01 T\u03a9m"},
        {"resistance 0", DCResistivityText(0, false, 0, 6.78), "0.00 \u03a9m"},
        {"stress unread", DCStressText(1000, nan), "--"},
        {"stress over the range", DCStressText(1000, nan, 1250), "> + 1.250 kV/mm"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.Text, QString::fromUtf8(c.Expected)) << c.Name;
}

// The one rule of a reading's row and a run's value, and of the trips, on
// the readings that almost pass: each value a number only where its text
// shows one; the 3 mA rule on the current's size; a short by the set voltage
// at 1000 V below 333.3 kOhm; a current that cannot be worked out trips
// unless a bound limits it.
TEST(KQ6350MegaOhmRules, ShownReadingsAndTrips)
{
    const double nan = std::nan("");
    struct Case {
        const char* Name;
        double V, R, RAbove, I;
        const char* Voltage;
        const char* Current;
        const char* Resistivity;
        bool Numbers[3];  // V, A, ohm m read as numbers
        TDCTrip Trip;
    };
    const Case cases[] = {
        {"good", 1000, 5e10, nan, 2e-8, "+ 1 kV", "20 nA", "339.00 G\u03a9m", {true, true, true}, TDCTrip::None},
        {"3 mA", 1200, 400000, nan, 0.003, "+ 1.2 kV", "3 mA", "2.71 M\u03a9m", {true, true, true},
         TDCTrip::None},
        {"just above 3 mA", 1000, 333333, nan, 1000 / 333333.0, "+ 1 kV", "3 mA", "2.26 M\u03a9m",
         {true, true, true}, TDCTrip::Current},
        {"-3 mA and a bit", -1000, 333333, nan, -1000 / 333333.0, "- 1 kV", "-3 mA", "2.26 M\u03a9m",
         {true, true, true}, TDCTrip::Current},
        {"a short, the voltage collapsed", 0, 1e-3, nan, 0, "+ 0 V", "--", "6.78 m\u03a9m", {true, false, true},
         TDCTrip::Short},
        {"no short just above 333.3 kOhm", 1.0, 333334, nan, 1 / 333334.0, "+ 1 V", "3 \u00b5A",
         "2.26 M\u03a9m", {true, true, true}, TDCTrip::None},
        {"0 ohms", 2, 0, nan, nan, "+ 2 V", "--", "0.00 \u03a9m", {true, false, true}, TDCTrip::Short},
        {"the range's end", 1000, 1e31, nan, 1e-28, "+ 1 kV", "0 A", "67.80e30 \u03a9m", {true, true, true},
         TDCTrip::None},
        {"beyond the range", 1000, 1e308, nan, 1e-305, "+ 1 kV", "--", "INV", {true, false, false},
         TDCTrip::None},
        {"beyond the range, no voltage", nan, 1e32, nan, nan, "--", "--", "INV", {false, false, false},
         TDCTrip::None},
        {"over the range", 1000, nan, 1e13, nan, "+ 1 kV", "< 100 pA", "> 67.80 T\u03a9m", {true, false, false},
         TDCTrip::None},
        {"no voltage", nan, 5e10, nan, nan, "--", "--", "339.00 G\u03a9m", {false, false, true},
         TDCTrip::NoCurrent},
        {"no resistance", 1000, nan, nan, nan, "+ 1 kV", "--", "--", {true, false, false}, TDCTrip::NoCurrent},
    };
    for (const Case& c : cases) {
        TDCReadingIn in;
        in.RefVoltage = 1000;
        in.Voltage = c.V;
        in.Resistance = c.R;
        in.ResistanceAbove = c.RAbove;
        in.Current = c.I;
        in.CellConst = 6.78;
        const TDCShownReading s = DCShowReading(in);
        EXPECT_EQ(s.Voltage, QString::fromUtf8(c.Voltage)) << c.Name;
        EXPECT_EQ(s.Current, QString::fromUtf8(c.Current)) << c.Name;
        EXPECT_EQ(s.Resistivity, QString::fromUtf8(c.Resistivity)) << c.Name;
        EXPECT_EQ(std::isfinite(s.Values.Voltage), c.Numbers[0]) << c.Name;
        EXPECT_EQ(std::isfinite(s.Values.Current), c.Numbers[1]) << c.Name;
        EXPECT_EQ(std::isfinite(s.Values.Resistivity), c.Numbers[2]) << c.Name;
        EXPECT_EQ(int(s.Trip), int(c.Trip)) << c.Name;
    }
    // A resistivity without its geometry is none, solid or liquid.
    TDCReadingIn solid;
    solid.RefVoltage = 1000;
    solid.Voltage = 1000;
    solid.Resistance = 5e10;
    solid.Current = 2e-8;
    solid.Solid = true;
    EXPECT_EQ(DCShowReading(solid).Resistivity, QStringLiteral("--"));
    EXPECT_TRUE(std::isnan(DCShowReading(solid).Values.Resistivity));
}

TEST(KQ6350MegaOhmRules, AllowTest)
{
    TDCAllowInputs ok;
    ok.TesterState = mtIsPowerOn;
    ok.Selected = htLiquid1;
    ok.ActSelectHeating = htLiquid1;
    ok.ActCellToMeasure = 1;
    ok.BoxPresent = true;
    ASSERT_TRUE(DCAllowTest(ok));
    struct Case {
        const char* Name;
        std::function<void(TDCAllowInputs&)> Change;
        bool Allowed;
    };
    const Case cases[] = {
        {"tester done", [](TDCAllowInputs& i) { i.TesterState = mtTestDone; }, true},
        {"tester cancelled", [](TDCAllowInputs& i) { i.TesterState = mtMeasureFailed; }, true},
        {"tester measuring", [](TDCAllowInputs& i) { i.TesterState = mtMeasure; }, true},
        {"tester calibrating", [](TDCAllowInputs& i) { i.TesterState = mtWaitCalibrated; }, false},
        {"tester silent", [](TDCAllowInputs& i) { i.TesterState = mtCommError; }, false},
        {"tester missing", [](TDCAllowInputs& i) { i.TesterState = mtInit; }, false},
        {"no heating", [](TDCAllowInputs& i) { i.ActSelectHeating = htNone; }, false},
        {"strip marks none", [](TDCAllowInputs& i) { i.Selected = htNone; }, false},
        {"solid, strip marks none",
         [](TDCAllowInputs& i) {
             i.Selected = htNone;
             i.ActSelectHeating = htSolid;
             i.ActCellToMeasure = -1;
         },
         true},
        {"no cell", [](TDCAllowInputs& i) { i.ActCellToMeasure = -1; }, false},
        {"no cell, strip marks solid",
         [](TDCAllowInputs& i) {
             i.ActCellToMeasure = -1;
             i.Selected = htSolid;
         },
         true},
        {"emergency", [](TDCAllowInputs& i) { i.Emergency = true; }, false},
        {"interlock 1", [](TDCAllowInputs& i) { i.Interlock1 = true; }, false},
        {"interlock 2", [](TDCAllowInputs& i) { i.Interlock2 = true; }, false},
        {"no box", [](TDCAllowInputs& i) { i.BoxPresent = false; }, false},
        {"finishing a test", [](TDCAllowInputs& i) { i.Stopping = true; }, false},
    };
    for (const Case& c : cases) {
        TDCAllowInputs in = ok;
        c.Change(in);
        EXPECT_EQ(DCAllowTest(in), c.Allowed) << c.Name;
    }
}

// ---- the page ----------------------------------------------------------------------

namespace {

enum class TTester { Simulated, OnPty, Missing };

// Box outputs: DC positive 84, DC negative 85, power lamp 87, lamp of the
// first liquid place 93.
constexpr int OutDCPos = 84, OutDCNeg = 85, OutPower = 87, OutLamp1 = 93;

struct MegaOhmPageTest : TDataModuleFixture {
    TScopedManualTicks Ticks;
    TMQXML Doc;
    TMetrelSimulator Tester;
    std::unique_ptr<TKQ6350MegaOhmFrame> F;

    ~MegaOhmPageTest() override
    {
        F.reset();
        ActiveDocument = nullptr;
        Tester.Stop();
        SetSerialPortDevice(QStringLiteral("COM6"), QString());
        ResetHVOwnerForTest();
    }
    static TMetrelSimConfig FastTester(double Resistance)
    {
        TMetrelSimConfig c;
        c.Resistance = Resistance;
        c.CalibrationMs = 100;
        c.ReadingIntervalMs = 40;
        c.TimeScale = 50;  // 2 s of test time per reading
        return c;
    }
    // The page as the main window has it after start-up, the first liquid
    // place with cell 1 selected, the tester powered on.
    void Start(TTester Kind = TTester::Simulated, double Resistance = 1e11)
    {
        switch (Kind) {
        case TTester::Simulated: BuildOnBox({QStringLiteral("/SIMMETREL")}); break;
        case TTester::OnPty:
            ASSERT_TRUE(Tester.Start(FastTester(Resistance)));
            SetSerialPortDevice(QStringLiteral("COM6"), Tester.DevicePath());
            BuildOnBox();
            break;
        case TTester::Missing:
            SetSerialPortDevice(QStringLiteral("COM6"), QStringLiteral("/nonexistent/tester"));
            BuildOnBox();
            break;
        }
        TKQ6351Device& box = *M->KQ6351Device1;
        for (int ch = 1; ch <= 4; ++ch)
            box.SetChTemperature(ch, 20);
        // The places connected are the test's, not the unread sensors'.
        box.SetEnableHWCellDetection(false);
        M->SetHeatSourceConnected({htLiquid1, htLiquid2});
        Doc.New();
        Doc.SetFileName(IncludeTrailingSlash(DataPath) + QStringLiteral("Oil 7.xml"));
        ActiveDocument = &Doc;
        F = std::make_unique<TKQ6350MegaOhmFrame>();
        F->resize(780, 480);
        F->show();
        G->WinMsgList.load()->RegisterHWND(F->Handle());
        TMessage m{};
        m.Msg = wm_StartupFinished;
        F->WndProc(m);
        SelectCell();
        if (Kind != TTester::Missing) {
            ASSERT_TRUE(StepUntil([&] { return F->Metrel->State() == mtIsPowerOn; }, 60));
        }
        Sim.WaitIdle();
        Sim.ClearCommands();
        Settle();
    }
    void SelectCell(THeatings Heat = htLiquid1, int Cell = 1)
    {
        if (Heat != htSolid)
            M->SetConnectedCells(Heat, Cell);
        M->SetActSelectHeating(Heat);
        if (Heat != htSolid)
            M->SetActCellToMeasure(Cell);
        QApplication::processEvents();
    }
    // One step of the tester, a second later.
    void Step()
    {
        Clock.Advance(TMetrelMegaOhm::StepInterval);
        F->Metrel->Tick();
        QApplication::processEvents();
    }
    // Steps until Done (the simulated tester on the pseudo-terminal answers
    // in real time: after each step its answer is awaited a little, so a
    // tester slowed by a busy machine is not outrun by the steps; the loop
    // ends when Done holds).
    bool StepUntil(const std::function<bool()>& Done, int MaxSteps)
    {
        for (int i = 0; i < MaxSteps && !Done(); ++i) {
            Step();
            if (F->Metrel && F->Metrel->IsPresent())
                WaitUntil(Done, 50);
        }
        return Done();
    }
    TFStringGrid& Grid() { return *F->ML->sgMeasData; }
    // The box's commands since the last look, without polls and reads.
    QStringList Switched()
    {
        Sim.WaitIdle();
        QStringList l;
        for (const QByteArray& c : Sim.CommandTexts()) {
            const QString t = QString::fromLatin1(c);
            if (t.startsWith(QLatin1Char('S')) || t.startsWith(QLatin1Char('R')))
                if (!t.startsWith(QStringLiteral("SP0")))
                    l << t;
        }
        Sim.ClearCommands();
        return l;
    }
    bool Out(int n)
    {
        Sim.WaitIdle();
        return Sim.Output(n);
    }
    void SetVoltage(double V)
    {
        F->edRefVoltage6351->SetValue(V);
    }
    // Readings recorded so far (each asks for a save). The saves a reading
    // posted while events ran are delivered before counting, so the count
    // and the grid agree until events run again.
    int Readings()
    {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        int n = 0;
        for (const TMessage& m : Spy.Items)
            n += m.Msg == wm_KQDocSave && m.WParam == 2;
        return n;
    }
    // The DC grid as the document holds it.
    int DocumentRows()
    {
        TFStringGridModel g;
        Doc.XML6351().DCResistivity().MeasData().Grid().XMLToGrid(g);
        return g.RowCount();
    }
};

}  // namespace

// Start, a stop request and the tester's end: the relays and lamps in their
// order, the mark at its moments, the outputs kept until the tester ends.
TEST_F(MegaOhmPageTest, StartAndStopRequestOnTheBox)
{
    Start();
    ASSERT_TRUE(F->AllowTest());
    SetVoltage(1000);
    ASSERT_TRUE(F->StartTest());
    EXPECT_EQ(HVOwner(), int32_t(htLiquid1));
    EXPECT_TRUE(M->IsDCTesting());
    EXPECT_TRUE(F->TestRunning());
    EXPECT_EQ(Switched(), QStringList({"R87", "S84", "R85", "S93"}));
    EXPECT_FALSE(F->edRefVoltage6351->isEnabled());
    EXPECT_FALSE(F->tfShorting->edTimer->isEnabled());
    EXPECT_FALSE(F->tfMeasuringTime->edTimer->isEnabled());
    EXPECT_DOUBLE_EQ(F->Metrel->DCRefVoltage(), 1000);

    // The stop request: the lamp at once; the outputs stay on, and with them
    // the mark.
    F->StopTest();
    EXPECT_EQ(HVOwner(), int32_t(htLiquid1));
    EXPECT_EQ(Switched(), QStringList({"R93"}));
    EXPECT_TRUE(Out(OutDCPos));
    EXPECT_FALSE(Out(OutPower));
    EXPECT_TRUE(M->IsDCTesting());
    EXPECT_FALSE(F->edRefVoltage6351->isEnabled());
    // The tester ends its test: outputs off, power lamp on, fields enabled.
    ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 5));
    EXPECT_FALSE(IsHVOwned());
    EXPECT_FALSE(Out(OutDCPos));
    EXPECT_FALSE(Out(OutDCNeg));
    EXPECT_TRUE(Out(OutPower));
    EXPECT_FALSE(Out(OutLamp1));
    EXPECT_TRUE(F->edRefVoltage6351->isEnabled());
    EXPECT_TRUE(F->tfShorting->edTimer->isEnabled());
    EXPECT_TRUE(F->tfMeasuringTime->edTimer->isEnabled());
    EXPECT_FALSE(F->TestRunning());
    EXPECT_EQ(F->lbMetrelStatus->text(), QStringLiteral("Measure Cancelled"));
    EXPECT_GT(Count(wm_StatusChanged, olMegaOhm), 0);
}

// Negative polarity: the negative output alone, signed texts.
TEST_F(MegaOhmPageTest, NegativePolarityOnThePty)
{
    Start(TTester::OnPty, 1e11);
    SetVoltage(-500);
    ASSERT_TRUE(F->StartTest());
    EXPECT_EQ(Switched(), QStringList({"R87", "R84", "S85", "S93"}));
    ASSERT_TRUE(StepUntil([&] { return Grid().Cells(4, 1).size() > 0; }, 60))
        << F->lbMetrelStatus->text().toStdString() << " | " << Tester.Received().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(Tester.TestVoltage(), 500);
    EXPECT_EQ(F->stDCVoltage->Caption(), QStringLiteral("- 500 V"));
    EXPECT_EQ(Grid().Cells(4, 1), QStringLiteral("- 500 V"));
    EXPECT_EQ(Grid().Cells(7, 1), QStringLiteral("- 0.250 kV/mm"));
    F->StopTest();
    ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 60));
    EXPECT_FALSE(Out(OutDCNeg));
    EXPECT_GE(Tester.CountReceived(QStringLiteral("S")), 1);
    EXPECT_FALSE(Tester.TestRunning());
}

// The readings of the simulated tester on the pseudo-terminal, one case per
// row: liquid and solid resistivity, beyond the range, no plate distance, a
// cell without its empty capacitance (no number on the page nor in the
// document).
TEST_F(MegaOhmPageTest, ReadingsTable)
{
    Start(TTester::OnPty, 1e11);
    M->SetHeatSourceConnected({htLiquid1, htLiquid2, htSolid});
    TCellInfo cell = M->CellInfo(0);
    cell.C_Air = 20e-12;
    cell.SerialNr = QStringLiteral("A17");
    M->SetCellInfo(0, cell);
    struct Case {
        const char* Name;
        THeatings Heat;
        double Distance, R;
        const char* Resistivity;
        const char* Stress;
        const char* TestCell;
        int Cell = 1;
    };
    const Case cases[] = {
        // The solid heating once chosen stays chosen: the liquid cases first.
        {"liquid", htLiquid1, 0, 1e11, "226.00 G\u03a9m", "+ 0.500 kV/mm", "#1:A17"},
        {"beyond the range", htLiquid1, 0, 2e31, "INV", "+ 0.500 kV/mm", "#1:A17"},
        {"liquid in a cell without C Air", htLiquid1, 0, 1e11, "--", "+ 0.500 kV/mm", "#2:", 2},
        {"solid", htSolid, 2, 1e11, "100.15 G\u03a9m", "+ 0.500 kV/mm", nullptr},
        {"solid without plate distance", htSolid, 0, 1e11, "--", "--", nullptr},
    };
    ASSERT_EQ(M->CellInfo(1).C_Air, 0.0) << "a fresh settings folder";
    int tests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Tester.SetConfig(FastTester(c.R));
        M->SetSolidPlateDistance(c.Distance);
        SelectCell(c.Heat, c.Cell);
        SetVoltage(1000);
        TMessage connected{};
        connected.Msg = wm_StatusChanged;
        connected.WParam = olHeatingSourceConnected;
        F->WndProc(connected);
        ASSERT_TRUE(F->StartTest());
        ++tests;
        const int readings = Readings();
        ASSERT_TRUE(StepUntil([&] { return Readings() > readings; }, 60));
        const int row = Grid().RowCount() - 1;
        EXPECT_EQ(Grid().Cells(6, row), QString::fromUtf8(c.Resistivity));
        EXPECT_EQ(F->stResistivity->Caption(), QString::fromUtf8(c.Resistivity));
        EXPECT_EQ(Doc.XML6351().DCResistivity().MeasData().Grid().Cells(6, row), QString::fromUtf8(c.Resistivity));
        EXPECT_EQ(Grid().Cells(7, row), QString::fromUtf8(c.Stress));
        EXPECT_EQ(Grid().Cells(4, row), QStringLiteral("+ 1 kV"));
        EXPECT_EQ(Grid().Cells(1, row), QStringLiteral("-1"));
        if (c.TestCell) {
            EXPECT_EQ(Grid().Cells(3, row), QString::fromLatin1(c.TestCell));
        }
        EXPECT_EQ(F->bnResistance->State(), c.Heat == htSolid ? 1 : 0);
        F->StopTest();
        ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 60));
        EXPECT_FALSE(IsHVOwned());
    }
    EXPECT_EQ(Tester.TestCount(), tests);
}

// A test's readings are its heating's and cell's from its start: another
// heating and cell selected meanwhile (a sequence of the other heating) move
// neither its test cell nor its resistivity's C Air, and the sample a
// sequence gave the test stays its rows' sample when the field changes.
TEST_F(MegaOhmPageTest, ATestsRowsStayItsOwnWhenTheSelectionMoves)
{
    Start();
    for (int i = 0; i < 2; ++i) {
        TCellInfo cell = M->CellInfo(i);
        cell.C_Air = i == 0 ? 20e-12 : 50e-12;
        cell.SerialNr = i == 0 ? QStringLiteral("SN-1") : QStringLiteral("SN-2");
        M->SetCellInfo(i, cell);
    }
    F->tfMeasuringTime->SetTimeSeconds(20);
    SetVoltage(1000);
    ASSERT_TRUE(F->StartTest());
    F->SetTestSampleId(QStringLiteral("A1"));
    // The other liquid heating with its cell is selected, its sample typed.
    SelectCell(htLiquid2, 2);
    ASSERT_EQ(M->ActCellToMeasure(), 2);
    F->edSampleId->setText(QStringLiteral("Oil B"));
    const int readings = Readings();
    ASSERT_TRUE(StepUntil([&] { return Readings() >= readings + 2; }, 20));
    const int row = Grid().RowCount() - 1;
    for (int r = 1; r <= row; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(Grid().Cells(2, r), QStringLiteral("A1"));
        EXPECT_EQ(Grid().Cells(3, r), QStringLiteral("#1:SN-1"));
    }
    const double R = F->Metrel->DCResistance();
    EXPECT_EQ(Grid().Cells(6, row), DCResistivityText(R, false, 0, DCCellConst(20e-12)));
    EXPECT_DOUBLE_EQ(F->Resistivity(), R * DCCellConst(20e-12));
    ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 30));
    EXPECT_FALSE(IsHVOwned());
    // No test: the sample is the field's, the cell the selection's.
    F->SetTestSampleId(QStringLiteral("late"));
    F->AddMeasurement(&Grid(), false, QString(), -1);
    EXPECT_EQ(Grid().Cells(2, Grid().RowCount() - 1), QStringLiteral("Oil B"));
    EXPECT_EQ(Grid().Cells(3, Grid().RowCount() - 1), QStringLiteral("#2:SN-2"));
}

// A test started for a heating and cell other than the selected ones (a
// sequence's test, the selection moved while its voltage question was
// open): the mark and the rows are theirs, and the end frees that mark.
TEST_F(MegaOhmPageTest, ATestStartedForAHeatingIsThatHeatingsWhateverIsSelected)
{
    Start();
    for (int i = 0; i < 2; ++i) {
        TCellInfo cell = M->CellInfo(i);
        cell.C_Air = 20e-12;
        cell.SerialNr = QStringLiteral("SN-%1").arg(i + 1);
        M->SetCellInfo(i, cell);
    }
    F->tfMeasuringTime->SetTimeSeconds(20);
    SetVoltage(1000);
    SelectCell(htLiquid2, 2);
    ASSERT_TRUE(F->StartTest(htLiquid1, 1));
    EXPECT_EQ(HVOwner(), int32_t(htLiquid1));
    ASSERT_TRUE(StepUntil([&] { return Readings() >= 1; }, 20));
    EXPECT_EQ(Grid().Cells(3, Grid().RowCount() - 1), QStringLiteral("#1:SN-1"));
    ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 30));
    EXPECT_FALSE(IsHVOwned());
    EXPECT_EQ(M->ActSelectHeating(), htLiquid2);
}

// One row per reading: the first fills the fresh grid's row 1; the measuring
// time goes up to the tester's minimum; a new start outside a sequence
// separates the series below recorded rows, inside a sequence it does not.
// Every row is in the document before its save is asked for.
// A start again (the end of a start after a new data folder) keeps a named
// document's DC rows in the page and in the document, and the heating stays
// selected; the first end of a start begins the page empty.
TEST_F(MegaOhmPageTest, AStartAgainKeepsTheRowsOfANamedDocument)
{
    Start();
    SetVoltage(1000);
    ASSERT_TRUE(F->StartTest());
    ASSERT_TRUE(StepUntil([&] { return Readings() >= 1; }, 30));
    F->StopTest();
    ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 60));
    const int rows = Grid().RowCount();
    const QString resistivity = Grid().Cells(6, 1);
    ASSERT_FALSE(resistivity.isEmpty());
    ASSERT_EQ(DocumentRows(), rows);

    TMessage again{};
    again.Msg = wm_StartupFinished;
    F->WndProc(again);
    QApplication::processEvents();
    EXPECT_EQ(Grid().RowCount(), rows);
    EXPECT_EQ(Grid().Cells(6, 1), resistivity);
    EXPECT_EQ(DocumentRows(), rows);
    EXPECT_EQ(M->ActSelectHeating(), htLiquid1);
}

TEST_F(MegaOhmPageTest, RowsPerReadingAndSeries)
{
    Start();
    TCellInfo cell = M->CellInfo(0);
    cell.C_Air = 20e-12;  // a resistivity to show
    M->SetCellInfo(0, cell);
    ASSERT_EQ(Grid().RowCount(), 2);
    ASSERT_EQ(Grid().ColCount(), 12);
    EXPECT_EQ(Grid().Cells(1, 0), QStringLiteral("SqNr"));
    EXPECT_EQ(Grid().Cells(6, 0), QStringLiteral("DC Resistivity"));
    F->tfMeasuringTime->SetTimeSeconds(5);
    F->edSampleId->setText(QStringLiteral("Oil 7"));
    SetVoltage(1000);
    ASSERT_TRUE(F->StartTest());
    EXPECT_EQ(F->tfMeasuringTime->TimeSeconds(), 20);  // the tester's minimum
    EXPECT_DOUBLE_EQ(F->Metrel->MeasuringTime(), 20);
    ASSERT_TRUE(StepUntil([&] { return Readings() >= 1; }, 6));
    // The box's waits move the manual clock as well: on a loaded machine
    // they can carry it to the test's end, whose save comes on top.
    const int firstReadings = Readings() - (M->IsDCTesting() ? 0 : 1);
    EXPECT_EQ(Grid().RowCount(), 1 + firstReadings);  // row 1 is the first reading's
    EXPECT_EQ(Grid().Cells(1, 1), QStringLiteral("-1"));
    EXPECT_EQ(Grid().Cells(2, 1), QStringLiteral("Oil 7"));
    EXPECT_EQ(Grid().Cells(3, 1), QStringLiteral("#1:") + M->CellInfo(0).SerialNr);
    EXPECT_TRUE(Grid().Cells(4, 1).startsWith(QStringLiteral("+ 1")));
    EXPECT_EQ(Grid().Cells(5, 1), F->stDCCurrent->Caption());
    EXPECT_TRUE(Grid().Cells(6, 1).endsWith(QString::fromUtf8("\u03a9m")));
    EXPECT_FALSE(Grid().Cells(8, 1).trimmed().isEmpty());
    EXPECT_EQ(Grid().Cells(10, 1), F->stRelHum->Caption());
    EXPECT_EQ(DocumentRows(), Grid().RowCount());
    // The remaining time counts down with the readings.
    if (F->TestRunning()) {
        EXPECT_EQ(F->tfMeasuringTime->TimeSeconds(), int(std::nearbyint(20 - F->Metrel->ActMeasTime())));
    }
    // The tester ends its test with a last reading, then the end.
    ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 6));
    const int readings = Grid().RowCount() - 1;
    EXPECT_GE(readings, 2);
    EXPECT_EQ(DocumentRows(), readings + 1);
    EXPECT_EQ(Count(wm_KQDocSave, 2), readings + 1);  // each reading, and the end
    EXPECT_EQ(Count(wm_KQDocSave, 8), 0) << "no reading is an explicit save";
    EXPECT_EQ(F->tfMeasuringTime->TimeSeconds(), 20);
    EXPECT_FALSE(Out(OutDCPos));
    EXPECT_TRUE(Out(OutPower));

    // Outside a sequence: a separator row first.
    const int before = Grid().RowCount();
    ASSERT_TRUE(F->StartTest());
    EXPECT_EQ(Grid().RowCount(), before + 1);
    EXPECT_TRUE(Grid().Cells(0, before).isEmpty());
    ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 8));
    EXPECT_GT(Grid().RowCount(), before + 1);
    EXPECT_FALSE(Grid().Cells(0, before + 1).isEmpty());
    // Inside a sequence: none.
    const int inSequence = Grid().RowCount();
    M->SetSequenceRunning(htLiquid2, true);
    ASSERT_TRUE(F->StartTest());
    EXPECT_EQ(Grid().RowCount(), inSequence);
    F->StopTest();
    ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 4));
    M->SetSequenceRunning(htLiquid2, false);
    // A new series from the page below rows only.
    F->NewSerie();
    EXPECT_EQ(Grid().RowCount(), inSequence + 1);
    EXPECT_EQ(Grid().Row(), inSequence);
}

// Shorting: both outputs on with the lamp, the countdown, then everything off
// and the keys refreshed.
TEST_F(MegaOhmPageTest, ShortingCountdown)
{
    Start();
    F->tfShorting->SetTimeSeconds(10);
    ASSERT_TRUE(F->StartShorting());
    EXPECT_TRUE(F->IsShorting());
    EXPECT_TRUE(M->IsDCShorting());
    EXPECT_TRUE(M->IsDCTesting());
    EXPECT_EQ(HVOwner(), int32_t(htLiquid1));
    EXPECT_EQ(F->ShortingTime(), 10);
    EXPECT_EQ(Switched(), QStringList({"S84", "S85", "R87", "S93"}));
    EXPECT_EQ(F->stDCVoltage->Caption(), TKQ6350MegaOhmFrame::NoReading);
    // Measurement and shorting exclude each other.
    EXPECT_FALSE(F->StartTest());
    EXPECT_FALSE(F->TestRunning());
    EXPECT_EQ(Switched(), QStringList());
    Settle();
    for (int i = 0; i < 8 && F->IsShorting(); ++i) {
        Clock.Advance(2000);
        F->tfShorting->CountDownTimerTimer();
    }
    EXPECT_FALSE(F->IsShorting());
    EXPECT_FALSE(M->IsDCShorting());
    EXPECT_FALSE(M->IsDCTesting());
    EXPECT_FALSE(IsHVOwned());
    EXPECT_EQ(Switched(), QStringList({"R93", "S87", "R84", "R85"}));
    EXPECT_EQ(Count(wm_StatusChanged, olMegaOhm), 1);
    EXPECT_EQ(F->tfShorting->TimeSeconds(), 10);  // the full time again
    // Stored with the settings, read by a new page.
    F.reset();
    F = std::make_unique<TKQ6350MegaOhmFrame>();
    EXPECT_EQ(F->ShortingTime(), 10);
    EXPECT_EQ(F->tfShorting->TimeSeconds(), 10);
    EXPECT_DOUBLE_EQ(F->Metrel->DCRefVoltage(), 0);  // a run starts at 0 V
}

// The owner mark: another heating's mark refuses a start (nothing switched,
// the keys refreshed); the own heating's mark, taken before by a sequence, is
// no refusal. Checked through direct calls of StartTest and StartShorting,
// as the sequence built-ins make them.
TEST_F(MegaOhmPageTest, OwnerMarkOfAnotherHeatingRefuses)
{
    Start();
    ASSERT_TRUE(AcquireHVOwner(htLiquid2));
    Settle();
    EXPECT_FALSE(F->StartTest());
    EXPECT_FALSE(F->StartShorting());
    EXPECT_FALSE(M->IsDCTesting());
    EXPECT_FALSE(F->TestRunning());
    EXPECT_EQ(Switched(), QStringList());
    EXPECT_EQ(HVOwner(), int32_t(htLiquid2));
    EXPECT_GE(Count(wm_StatusChanged, olMegaOhm), 2);
    ReleaseHVOwner(htLiquid2);

    ASSERT_TRUE(AcquireHVOwner(htLiquid1));  // as DC_Measure takes it
    EXPECT_TRUE(F->StartTest());
    EXPECT_EQ(Switched(), QStringList({"R87", "S84", "R85", "S93"}));
    F->StopTest();
    EXPECT_EQ(HVOwner(), int32_t(htLiquid1));  // until the tester has ended
    ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 4));
    EXPECT_FALSE(IsHVOwned());
    ASSERT_TRUE(AcquireHVOwner(htLiquid1));  // as DC_Shorting takes it
    F->tfShorting->SetTimeSeconds(5);
    EXPECT_TRUE(F->StartShorting());
    F->StopShorting();
    EXPECT_FALSE(IsHVOwned());
    // No heating selected: nothing.
    M->SetActSelectHeating(htNone);
    EXPECT_FALSE(F->StartTest());
    EXPECT_FALSE(IsHVOwned());
}

// A current above 3 mA stops the test and raises the alarm until the alarms
// are reset.
TEST_F(MegaOhmPageTest, CurrentTripStopsTheTest)
{
    Start(TTester::OnPty, 1e5);  // 1000 V over 100 kOhm: 10 mA
    TKQ6350MainAnalyzer analyzer(*M);
    analyzer.SetMegaOhmPage(F.get());
    SetVoltage(1000);
    ASSERT_TRUE(F->StartTest());
    ASSERT_TRUE(StepUntil([&] { return F->DUTShorted(); }, 60));
    EXPECT_EQ(HVOwner(), int32_t(htLiquid1));  // until the tester has ended
    EXPECT_TRUE(analyzer.DCDUTShorted());
    TKQAlarmInputs in;
    in.BoxOpen = true;
    in.DUTShorted = analyzer.DCDUTShorted();
    EXPECT_EQ(ComputeAlarm(in).Text, QStringLiteral("DC Current Trip (I > 3mA)"));
    ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 60));
    EXPECT_FALSE(IsHVOwned());
    EXPECT_FALSE(Out(OutDCPos));
    EXPECT_GE(Tester.CountReceived(QStringLiteral("S")), 1);
    EXPECT_FALSE(Tester.TestRunning());
    analyzer.DCResetAlarms();
    EXPECT_FALSE(analyzer.DCDUTShorted());
}

namespace {

// Cell 1 as SN-101 with 60 pF in air (cell constant 6.78 ohm m per ohm: 5e10
// ohms read 339.00 GOhm m), a 20 s test at 1000 V whose readings are the
// tester's fields Fields in order (the last one repeated).
void MegaOhmScriptedTest(MegaOhmPageTest& T, const QList<QByteArray>& Fields)
{
    TCellInfo cell = T.M->CellInfo(0);
    cell.C_Air = 60e-12;
    cell.SerialNr = QStringLiteral("SN-101");
    T.M->SetCellInfo(0, cell);
    TMetrelSimConfig c = MegaOhmPageTest::FastTester(5e10);
    c.Readings = Fields;
    T.Tester.SetConfig(c);
    T.F->tfMeasuringTime->SetTimeSeconds(20);
    T.SetVoltage(1000);
}

const QString SMegaOhmGood = QString::fromUtf8("339.00 G\u03a9m");

}  // namespace

// After two good readings, a reading that shows a short (0 ohms, or a
// resistance that would pass more than 3 mA at the set voltage, whatever
// voltage the tester reports), a current above 3 mA of either sign, or a
// reading whose current cannot be worked out, trips the test at once, before
// its end, as the 3 mA rule does: the alarm, the reason for a run, the
// outputs off, the mark freed, the good rows kept as they were, in the page
// and in the document. The trip's row holds its own voltage and no current
// of another reading: a short's is "--", never the "0 A" of a collapsed
// voltage; a reversed voltage reads with one sign.
TEST_F(MegaOhmPageTest, ShortsReversedAndUnknownCurrentsTrip)
{
    Start(TTester::OnPty);
    TKQ6350MainAnalyzer analyzer(*M);
    analyzer.SetMegaOhmPage(F.get());
    struct Case {
        const char* Name;
        QByteArray Reading;
        const char* Voltage;
        const char* Current;
        const char* Resistivity;
        QString Reason;
    };
    const QString trip = KQConsts::S6351DUTShorted();
    const QString unknown = trip + QStringLiteral(": the tester's reading gives no current to check");
    const Case cases[] = {
        {"a dead short", "0.0;2.0", "+ 2 V", "--", "0.00 \u03a9m", trip},
        {"a near short, the voltage collapsed", "1.0E-3;0.0", "+ 0 V", "--", "6.78 m\u03a9m", trip},
        {"a near short, the voltage unread", "1.0E-3;xx", "--", "--", "6.78 m\u03a9m", trip},
        {"a short at 1 V", "1000.0;1.0", "+ 1 V", "--", "6.78 k\u03a9m", trip},
        {"a current that overflows", "1.0E-306;1000.0", "+ 1 kV", "--", "0.00 \u03a9m", trip},
        {"a reversed current of 10 mA", "1.0E5;-1000.0", "- 1 kV", "-10 mA", "678.00 k\u03a9m", trip},
        {"a current of 10 mA", "1.0E5;1000.0", "+ 1 kV", "10 mA", "678.00 k\u03a9m", trip},
        {"no voltage to work the current out", "5e10;xx", "--", "--", "339.00 G\u03a9m", unknown},
        {"no resistance to work the current out", "xx;1000.0", "+ 1 kV", "--", "--", unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MegaOhmScriptedTest(*this, {"5e10;1000", "5e10;1000", c.Reading});
        Tester.ClearReceived();
        // A fresh grid's empty row takes the first reading; later tests
        // start with a separator row.
        const int rowsBefore = Grid().RowCount();
        ASSERT_TRUE(F->StartTest());
        ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 100));
        EXPECT_TRUE(F->DUTShorted());
        EXPECT_EQ(F->TestCut(htLiquid1), c.Reason);
        TKQAlarmInputs in;
        in.BoxOpen = true;
        in.DUTShorted = analyzer.DCDUTShorted();
        EXPECT_EQ(ComputeAlarm(in).Text, QStringLiteral("DC Current Trip (I > 3mA)"));
        EXPECT_FALSE(Out(OutDCPos));
        EXPECT_FALSE(Out(OutDCNeg));
        EXPECT_FALSE(IsHVOwned());
        EXPECT_GE(Tester.CountReceived(QStringLiteral("S")), 1) << "stopped before the test's end";
        // The good rows and the trip's, the last.
        const int first = rowsBefore < 3 ? 1 : rowsBefore + 1;
        ASSERT_EQ(Grid().RowCount(), first + 3);
        EXPECT_EQ(DocumentRows(), Grid().RowCount());
        for (int row = first; row < first + 2; ++row) {
            EXPECT_EQ(Grid().Cells(4, row), QStringLiteral("+ 1 kV")) << row;
            EXPECT_EQ(Grid().Cells(5, row), QStringLiteral("20 nA")) << row;
            EXPECT_EQ(Grid().Cells(6, row), SMegaOhmGood) << row;
        }
        EXPECT_EQ(Grid().Cells(4, first + 2), QString::fromLatin1(c.Voltage));
        EXPECT_EQ(Grid().Cells(5, first + 2), QString::fromLatin1(c.Current));
        EXPECT_EQ(Grid().Cells(6, first + 2), QString::fromUtf8(c.Resistivity));
        EXPECT_FALSE(Grid().Cells(7, first + 2).contains(QStringLiteral("+ -")));
        // A run reads the current as the row shows it.
        EXPECT_EQ(std::isnan(F->Reading(htLiquid1).Current), QByteArray(c.Current) == "--");
        analyzer.DCResetAlarms();
    }
    for (int row = 1; row < Grid().RowCount(); ++row)
        EXPECT_NE(Grid().Cells(5, row), QStringLiteral("0 A")) << row;
}

// Two readings over the tester's range between good ones: their rows mark
// the resistivity as above the bound's and the current as below what the
// bound lets through, never the reading before's; a run reads them as not
// measured. A new test whose first reading is over the range holds nothing
// of the test before.
TEST_F(MegaOhmPageTest, ReadingsOverTheRangeAreMarked)
{
    Start(TTester::OnPty);
    MegaOhmScriptedTest(*this, {"5e10;1000", "5e10;1000", ">1.0E13;1000.0", ">1.0E13;1000.0", "5e10;1000"});
    const QString above = QString::fromUtf8("> 67.80 T\u03a9m");
    ASSERT_TRUE(F->StartTest());
    ASSERT_TRUE(StepUntil([&] { return Grid().RowCount() == 4 && !Grid().Cells(6, 3).isEmpty(); }, 100));
    EXPECT_EQ(Grid().Cells(6, 3), above);
    const ISeqDCPage::TReading over = F->Reading(htLiquid1);
    EXPECT_EQ(over.Voltage, 1000);
    EXPECT_TRUE(std::isnan(over.Current));
    EXPECT_TRUE(std::isnan(over.Resistivity));
    ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 100));
    EXPECT_FALSE(F->DUTShorted());
    ASSERT_GE(Grid().RowCount(), 6);
    for (int row = 1; row < Grid().RowCount(); ++row) {
        SCOPED_TRACE(row);
        const bool marked = row == 3 || row == 4;
        EXPECT_EQ(Grid().Cells(4, row), QStringLiteral("+ 1 kV"));
        EXPECT_EQ(Grid().Cells(5, row), marked ? QStringLiteral("< 100 pA") : QStringLiteral("20 nA"));
        EXPECT_EQ(Grid().Cells(6, row), marked ? above : SMegaOhmGood);
    }
    EXPECT_DOUBLE_EQ(F->Reading(htLiquid1).Resistivity, 3.39e11);

    // The next test: nothing held from its start, its first reading marked.
    MegaOhmScriptedTest(*this, {">1.0E13;1000.0"});
    const int rows = Grid().RowCount();
    ASSERT_TRUE(F->StartTest());
    const ISeqDCPage::TReading fresh = F->Reading(htLiquid1);
    EXPECT_TRUE(std::isnan(fresh.Voltage) && std::isnan(fresh.Current) && std::isnan(fresh.Resistivity));
    // The series break, then the first reading.
    ASSERT_TRUE(StepUntil([&] { return Grid().RowCount() > rows + 1; }, 100));
    const int first = rows + 1;
    EXPECT_EQ(Grid().Cells(6, first), above);
    EXPECT_EQ(Grid().Cells(5, first), QStringLiteral("< 100 pA"));
    EXPECT_TRUE(std::isnan(F->Reading(htLiquid1).Resistivity));
    F->StopTest();
    ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 100));
}

namespace {

// Captures the box's DC outputs when the fatal text reaches the bus.
struct TFatalWatch {
    QObject Owner;
    HWND Handle = 0;
    int Fatal = 0;
    QString Text;
    bool OutputsOnAtText = true;
    bool MarkHeldAtText = true;
    TFatalWatch(TCtrlBoxSim& Sim)
    {
        Handle = AllocateHWnd(&Owner, [this, &Sim](TMessage& m) {
            if (m.Msg != wm_ShowFatalErrorMessage)
                return;
            ++Fatal;
            Text = m.Text;
            Sim.WaitIdle();
            OutputsOnAtText = Sim.Output(OutDCPos) || Sim.Output(OutDCNeg);
            MarkHeldAtText = IsHVOwned();
            EXPECT_EQ(m.LParam, lpSysMsgErrorFatal);
        });
    }
    ~TFatalWatch() { DeallocateHWnd(Handle); }
};

}  // namespace

// A tester that falls silent in mid-measurement: the page switches the DC
// outputs off and the lamp out, ends the test (frees the mark), and only then the fatal
// text goes out.
TEST_F(MegaOhmPageTest, SilentTesterSwitchesTheOutputsOffBeforeTheFatalText)
{
    Start(TTester::OnPty, 1e11);
    TMetrelSimConfig c = FastTester(1e11);
    c.TimeScale = 1;  // a long test
    c.ReadingIntervalMs = 300;
    Tester.SetConfig(c);
    TFatalWatch watch(Sim);
    G->WinMsgList.load()->RegisterHWND(watch.Handle);
    SetVoltage(1000);
    F->tfMeasuringTime->SetTimeSeconds(600);
    ASSERT_TRUE(F->StartTest());
    ASSERT_TRUE(StepUntil([&] { return Readings() > 0; }, 60));
    Sim.ClearCommands();
    Tester.SetSilent(true);
    ASSERT_TRUE(StepUntil([&] { return F->Metrel->State() == mtCommError; }, 100));
    QApplication::processEvents();
    EXPECT_EQ(watch.Fatal, 1);
    EXPECT_EQ(watch.Text, QStringLiteral("Fatal Error\r\nSwitch 6350 /6351 off\r\nand restart it"));
    EXPECT_FALSE(watch.OutputsOnAtText);
    EXPECT_FALSE(watch.MarkHeldAtText);
    // The outputs went off first, then the end of the test.
    const QStringList s = Switched();
    ASSERT_GE(s.size(), 3);
    EXPECT_EQ(s.mid(0, 3), QStringList({"R84", "R85", "S87"}));
    EXPECT_FALSE(M->IsDCTesting());
    EXPECT_TRUE(F->edRefVoltage6351->isEnabled());
    EXPECT_EQ(F->lbMetrelStatus->text(), QStringLiteral("Comm. Error"));
    G->WinMsgList.load()->UnRegisterHWND(watch.Handle);
}

// A reading the tester garbles ends the test as cancelled: the outputs go off
// (the tester may have stopped by itself).
TEST_F(MegaOhmPageTest, MalformedReadingEndsTheTestWithTheOutputsOff)
{
    Start(TTester::OnPty, 1e11);
    TFatalWatch watch(Sim);
    G->WinMsgList.load()->RegisterHWND(watch.Handle);
    Tester.SetMalformed(TMetrelSimConfig::TMalformed::LeadingSeparator);
    SetVoltage(1000);
    ASSERT_TRUE(F->StartTest());
    ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 60));
    EXPECT_EQ(F->Metrel->State() == mtMeasureFailed || F->Metrel->State() == mtIsPowerOn, true);
    EXPECT_FALSE(Out(OutDCPos));
    EXPECT_TRUE(Out(OutPower));
    EXPECT_FALSE(IsHVOwned());
    EXPECT_EQ(watch.Fatal, 0);
    G->WinMsgList.load()->UnRegisterHWND(watch.Handle);
}

// Closing the tester's link mid-test (the close sequence) takes the outputs
// off and ends the test; the program going on opens it again.
TEST_F(MegaOhmPageTest, CloseTesterMidTest)
{
    Start();
    TKQ6350MainAnalyzer analyzer(*M);
    analyzer.SetMegaOhmPage(F.get());
    SetVoltage(1000);
    ASSERT_TRUE(F->StartTest());
    ASSERT_TRUE(analyzer.DCTestRuns());
    Switched();
    analyzer.CloseTester();
    EXPECT_FALSE(analyzer.DCTestRuns());
    EXPECT_FALSE(M->IsDCTesting());
    EXPECT_FALSE(Out(OutDCPos));
    EXPECT_TRUE(Out(OutPower));
    EXPECT_FALSE(IsHVOwned());
    EXPECT_EQ(F->Metrel->State(), mtInit);
    analyzer.OpenTester();
    EXPECT_EQ(F->Metrel->State(), mtSetPowerOn);
}

// A tester missing at start-up outside simulation: the message names the port
// as the operator knows it (reason 50, the program goes on); nothing allows a
// test, and the page stays usable for viewing.
TEST_F(MegaOhmPageTest, MissingTesterIsReportedWithItsPort)
{
    Start(TTester::Missing);
    Spy.Items.clear();
    TMessage startup{};
    startup.Msg = wm_StartupFinished;
    F->WndProc(startup);
    QApplication::processEvents();
    const std::vector<QString> texts = Spy.Texts(wm_ShowFatalErrorMessage);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), QStringLiteral("Error Connecting Metrel 3201 on Com Port 6\r\nPlease check connection or\r\n"
                                           "settings in Windows Device Manager"));
    for (const TMessage& m : Spy.Items)
        if (m.Msg == wm_ShowFatalErrorMessage) {
            EXPECT_EQ(m.LParam, lpSysMsgErrorInfo);
        }
    EXPECT_FALSE(F->Metrel->IsPresent());
    EXPECT_FALSE(F->AllowTest());
    // The settings name the first port: the message says "1".
    F.reset();
    {
        TIniFile ini(KQWinCFGFileName);
        ini.WriteInteger(SMetrelSection, QStringLiteral("ComPort"), 0);
        ini.UpdateFile();
    }
    SetSerialPortDevice(QStringLiteral("COM1"), QStringLiteral("/nonexistent/tester"));
    Spy.Items.clear();
    F = std::make_unique<TKQ6350MegaOhmFrame>();
    TMessage m{};
    m.Msg = wm_StartupFinished;
    F->WndProc(m);
    QApplication::processEvents();
    SetSerialPortDevice(QStringLiteral("COM1"), QString());
    ASSERT_FALSE(Spy.Texts(wm_ShowFatalErrorMessage).empty());
    EXPECT_TRUE(Spy.Texts(wm_ShowFatalErrorMessage).back().startsWith(
        QStringLiteral("Error Connecting Metrel 3201 on Com Port 1\r\n")));
}

// The voltage field: above 1800 V only with the operator's Yes; No leaves the
// tester's voltage and shows it again. The field's limits follow the heating.
TEST_F(MegaOhmPageTest, VoltageQuestionAndLimits)
{
    Start();
    auto type = [&](const QString& v) {
        F->edRefVoltage6351->setFocus();
        F->edRefVoltage6351->selectAll();
        QTest::keyClicks(F->edRefVoltage6351, v);
        QTest::keyClick(F->edRefVoltage6351, Qt::Key_Return);
    };
    type(QStringLiteral("1500"));
    EXPECT_DOUBLE_EQ(F->Metrel->DCRefVoltage(), 1500);
    EXPECT_EQ(Folders.Dialogs.Count(), 0);
    Folders.Dialogs.Push(mrNo);
    type(QStringLiteral("2000"));
    ASSERT_EQ(Folders.Dialogs.Count(), 1);
    EXPECT_EQ(Folders.Dialogs.Requests()[0].Text, TKQ6350MegaOhmFrame::VoltageQuestion);
    EXPECT_DOUBLE_EQ(F->Metrel->DCRefVoltage(), 1500);
    EXPECT_DOUBLE_EQ(F->edRefVoltage6351->Value(), 1500);
    EXPECT_FALSE(F->Loading);
    Folders.Dialogs.Push(mrYes);
    type(QStringLiteral("2000"));
    EXPECT_DOUBLE_EQ(F->Metrel->DCRefVoltage(), 2000);
    EXPECT_EQ(F->edRefVoltage6351->Min(), -1000);
    EXPECT_EQ(F->edRefVoltage6351->Max(), 2250);
    M->SetHeatSourceConnected({htSolid});
    M->SetActSelectHeating(htSolid);
    F->DataToFields();
    EXPECT_EQ(F->edRefVoltage6351->Min(), 0);
    EXPECT_EQ(F->bnResistance->State(), 1);
    EXPECT_EQ(Grid().ColWidths(3), -1);  // no test cell column for the solid cell
}

namespace {

// A DC grid of Rows rows (header included) in the document.
void PutDCGrid(TMQXML& Doc, int Rows)
{
    TFStringGridModel g;
    g.SetColCount(12);
    g.SetRowCount(Rows);
    g.SetCells(0, 0, QStringLiteral("Time"));
    for (int r = 1; r < Rows; ++r) {
        g.SetCells(0, r, QStringLiteral("t%1").arg(r));
        g.SetCells(1, r, QStringLiteral("-1"));
    }
    Doc.XML6351().DCResistivity().MeasData().Grid().GridToXML(g);
}

}  // namespace

// The page's part of the documents: its grid in XML6351/DCResistivity, the
// chart's choices beside it, the sample identifier; a read without DC rows
// (or from a template) starts the page empty and keeps the heating chosen, a
// new document ends the choice. A sequence start separates the series.
TEST_F(MegaOhmPageTest, DocumentTraffic)
{
    Start();
    TWinMsgList& bus = *G->WinMsgList.load();
    PutDCGrid(Doc, 4);
    TMQXML::SetChildStr(Doc.DUTGeneral(), QStringLiteral("SampleId"), QStringLiteral("Oil 9"));
    Settle();
    bus.SendNotifyAll(wm_KQDocRead, 1, 0);
    EXPECT_EQ(Grid().RowCount(), 4);
    EXPECT_EQ(Grid().Cells(0, 3), QStringLiteral("t3"));
    EXPECT_EQ(Grid().Cells(6, 0), QStringLiteral("DC Resistivity"));
    EXPECT_EQ(Grid().FixedCols(), 2);
    EXPECT_EQ(F->edSampleId->Text(), QStringLiteral("Oil 9"));
    EXPECT_FALSE(F->Loading);
    EXPECT_FALSE(F->ML->acSignalAnalysis.Visible);
    // The C tan delta grid is not the page's.
    EXPECT_FALSE(TMQXML::GetXMLNode(Doc.Data(), QStringLiteral("KQ/MeasData/Grid/FixedRows"), false));

    // A sequence start: alarms reset, a separator row below the rows.
    bus.SendNotifyAll(wm_StatusChanged, olStartSequence, 0);
    EXPECT_EQ(Grid().RowCount(), 5);
    EXPECT_TRUE(Grid().Cells(0, 4).isEmpty());

    // A template's rows are not taken; the heating stays chosen.
    bus.SendNotifyAll(wm_KQDocRead, 2, 0);
    EXPECT_EQ(Grid().RowCount(), 2);
    EXPECT_EQ(M->ActSelectHeating(), htLiquid1);
    EXPECT_EQ(DocumentRows(), 2);
    // A document without DC rows: the same.
    PutDCGrid(Doc, 3);
    bus.SendNotifyAll(wm_KQDocRead, 1, 0);
    ASSERT_EQ(Grid().RowCount(), 3);
    Doc.New();
    bus.SendNotifyAll(wm_KQDocRead, 1, 0);
    EXPECT_EQ(Grid().RowCount(), 2);
    EXPECT_EQ(M->ActSelectHeating(), htLiquid1);
    EXPECT_TRUE(TMQXML::GetXMLNode(Doc.Data(), QStringLiteral("XML6351/DCResistivity/MeasData/Grid/FixedRows"), false));
    EXPECT_TRUE(
        TMQXML::GetXMLNode(Doc.Data(), QStringLiteral("XML6351/DCResistivity/MeasData/Analysis/XSelection"), false));

    // The chart's choice goes into the document and asks for a save as the
    // readings do (the copy of the last explicit save stays).
    Settle();
    Doc.IsModified = false;
    F->KQAnalysisChartFrame1->FChart1->SetXSelection(4);
    EXPECT_EQ(TMQXML::GetXMLNode(Doc.Data(), QStringLiteral("XML6351/DCResistivity/MeasData/Analysis/XSelection"),
                                 false)
                  .Attribute(QStringLiteral("Value")),
              QStringLiteral("4"));
    EXPECT_EQ(Count(wm_KQDocSave, 2), 1);
    EXPECT_EQ(Count(wm_KQDocSave, 8), 0);
    EXPECT_TRUE(Doc.IsModified);

    // The operator's sample identifier goes into the document and is announced.
    Settle();
    F->edSampleId->setFocus();
    F->edSampleId->selectAll();
    QTest::keyClicks(F->edSampleId, QStringLiteral("Oil 11"));
    QTest::keyClick(F->edSampleId, Qt::Key_Return);
    EXPECT_EQ(TMQXML::GetChildStr(Doc.DUTGeneral(), QStringLiteral("SampleId")), QStringLiteral("Oil 11"));
    EXPECT_EQ(Count(wm_KQDocRead, 0), 1);

    // A new document ends the heating's choice.
    bus.SendNotifyAll(wm_KQDocInit, 0, 0);
    EXPECT_EQ(Grid().RowCount(), 2);
    EXPECT_EQ(M->ActSelectHeating(), htNone);
    EXPECT_FALSE(F->AllowTest());
}

// ---- in the main window ------------------------------------------------------------

namespace {

// The main window over the data module (box simulator; the tester simulated
// by its driver or on the pseudo-terminal), with its DC page behind the
// analyzer.
struct MegaOhmMainTest : TDataModuleFixture {
    TScopedManualTicks Ticks;
    TMQXML Doc;
    TMetrelSimulator Tester;
    std::unique_ptr<TKQ6350MainAnalyzer> A;
    std::unique_ptr<TKQ6350MainForm> W;
    TKQ6350MegaOhmFrame* P = nullptr;

    void Open(TTester Kind = TTester::Simulated, double Resistance = 1e11)
    {
        if (Kind == TTester::OnPty) {
            ASSERT_TRUE(Tester.Start(MegaOhmPageTest::FastTester(Resistance)));
            SetSerialPortDevice(QStringLiteral("COM6"), Tester.DevicePath());
            BuildOnBox();
        } else if (Kind == TTester::Missing) {
            SetSerialPortDevice(QStringLiteral("COM6"), QStringLiteral("/nonexistent/tester"));
            BuildOnBox();
        } else {
            BuildOnBox({QStringLiteral("/SIMMETREL")});
        }
        if (auto* unit = dynamic_cast<TFakeUnit*>(MeasDevice))
            unit->SetConnected(true);
        TKQ6351Device& box = *M->KQ6351Device1;
        for (int ch = 1; ch <= 4; ++ch)
            box.SetChTemperature(ch, 20);
        // The places connected are the test's, not the unread sensors'.
        box.SetEnableHWCellDetection(false);
        M->SetHeatSourceConnected({htLiquid1, htLiquid2});
        Doc.New();
        // "New Test": a change of the cell keeps the document (the C tan delta
        // page starts a new one for a named document).
        Doc.SetFileName(IncludeTrailingSlash(DataPath) + QStringLiteral("New Test.xml"));
        ActiveDocument = &Doc;
        A = std::make_unique<TKQ6350MainAnalyzer>(*M);
        W = std::make_unique<TKQ6350MainForm>(*G, *A);
        P = W->KQ6350MegaOhmFrame1;
        A->SetMegaOhmPage(P);
        A->SetManualPage(W->KQ6350ManualFrame1);
        W->show();
        QApplication::processEvents();
        TMessage m{};
        m.Msg = wm_StartupFinished;
        P->WndProc(m);
        M->SetConnectedCells(htLiquid1, 1);
        M->SetActSelectHeating(htLiquid1);
        M->SetActCellToMeasure(1);
        QApplication::processEvents();
        if (Kind == TTester::Missing)
            return;
        for (int i = 0; i < 60 && P->Metrel->State() != mtIsPowerOn; ++i)
            Step();
        ASSERT_EQ(P->Metrel->State(), mtIsPowerOn);
        ASSERT_EQ(M->ActSelectHeating(), htLiquid1);
        Sim.WaitIdle();
        W->SelectPage(mpMegaOhm);
        ASSERT_EQ(W->ActivePage(), int(mpMegaOhm));
        W->SetFunctionKeys();
    }
    ~MegaOhmMainTest() override
    {
        W.reset();
        A.reset();
        ActiveDocument = nullptr;
        Tester.Stop();
        SetSerialPortDevice(QStringLiteral("COM6"), QString());
        ResetHVOwnerForTest();
    }
    void Step()
    {
        Clock.Advance(TMetrelMegaOhm::StepInterval);
        P->Metrel->Tick();
        QApplication::processEvents();
    }
    bool StepUntil(const std::function<bool()>& Done, int MaxSteps)
    {
        for (int i = 0; i < MaxSteps && !Done(); ++i)
            Step();
        return Done();
    }
    // The same with the box's status round after each step (its watchdog
    // switches the outputs off after 5 s without one).
    bool StepWithBoxUntil(const std::function<bool()>& Done, int MaxSteps)
    {
        for (int i = 0; i < MaxSteps && !Done(); ++i) {
            Step();
            M->KQ6351Device1->Update();
        }
        return Done();
    }
    bool DCOutputOn() const { return M->KQ6351Device1->DCPositive() || M->KQ6351Device1->DCNegative(); }
    // The unit's values of a block that came now.
    void UnitBlock()
    {
        G->NoteBlockArrived();
        G->DoCopyKQResults();
    }
    // Runs Action once, posted when the tester reports the end of its test:
    // it comes in the page's pause before the outputs go off.
    void AtTheTestsEnd(const std::function<void()>& Action)
    {
        const TMetrelStateEvent page = P->Metrel->OnStatusChanged;
        TMetrelMegaOhm* tester = P->Metrel;
        tester->OnStatusChanged = [tester, page, Action](TComponent* S, TMetrelStates O, TMetrelStates N) {
            // Copies: the page's handler goes back in place of this one.
            const TMetrelStateEvent handler = page;
            if (N == mtTestDone) {
                QMetaObject::invokeMethod(qApp, Action, Qt::QueuedConnection);
                tester->OnStatusChanged = handler;
            }
            handler(S, O, N);
        };
    }
    // "F1|F2" enabling on the DC page as "on"/"off".
    QString Keys()
    {
        W->SetFunctionKeys();
        auto on = [](TPanelButton* b) { return b->isEnabled() ? QStringLiteral("on") : QStringLiteral("off"); };
        return on(W->bnF[0]) + QLatin1Char('|') + on(W->bnF[1]);
    }
};

}  // namespace

// F1 and F2 follow the DC rule over the real page; the C tan delta voltage
// and a DC test exclude each other; F1 runs the test, F2 the shorting.
TEST_F(MegaOhmMainTest, KeysFollowThePageAndTheHighVoltagePath)
{
    Open();
    EXPECT_EQ(Keys(), QStringLiteral("on|on"));
    EXPECT_EQ(W->bnF[0]->State(), 6);  // "StartTest"
    EXPECT_EQ(W->bnF[1]->State(), 5);  // "Start Shorting"
    // The C tan delta voltage holds the path: no DC key.
    M->HVSource()->SetRefACVoltage(100);
    A->ManualSetHV(true);
    ASSERT_TRUE(M->HVSource()->IsHVOn());
    EXPECT_EQ(Keys(), QStringLiteral("off|off"));
    A->ManualSetHV(false);
    EXPECT_EQ(Keys(), QStringLiteral("on|on"));
    // Another heating's mark: none either.
    ASSERT_TRUE(AcquireHVOwner(htLiquid2));
    EXPECT_EQ(Keys(), QStringLiteral("off|off"));
    ReleaseHVOwner(htLiquid2);
    EXPECT_EQ(Keys(), QStringLiteral("on|on"));

    // F1 starts the test: F1 stops it, F2 is off, the C tan delta key too.
    QTest::mouseClick(W->bnF[0], Qt::LeftButton);
    ASSERT_TRUE(P->TestRunning());
    EXPECT_TRUE(A->DCTestRuns());
    EXPECT_EQ(Keys(), QStringLiteral("on|off"));
    EXPECT_EQ(W->bnF[0]->State(), 7);  // "Stop Test"
    W->DoUpdate();
    EXPECT_TRUE(W->IsHVOn());  // the title is red
    W->SelectPage(mpManual);
    W->SetFunctionKeys();
    EXPECT_FALSE(W->bnF[0]->isEnabled());
    W->SelectPage(mpMegaOhm);
    EXPECT_EQ(Keys(), QStringLiteral("on|off"));
    QTest::mouseClick(W->bnF[0], Qt::LeftButton);
    EXPECT_TRUE(IsHVOwned());  // until the tester has ended
    ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 4));
    EXPECT_FALSE(IsHVOwned());
    EXPECT_EQ(Keys(), QStringLiteral("on|on"));

    // F2 shorts: F1 off, F2 stops the shorting.
    P->tfShorting->SetTimeSeconds(30);
    QTest::mouseClick(W->bnF[1], Qt::LeftButton);
    ASSERT_TRUE(P->IsShorting());
    EXPECT_FALSE(A->DCTestRuns());
    EXPECT_EQ(Keys(), QStringLiteral("off|on"));
    EXPECT_EQ(W->bnF[1]->State(), 6);  // "Stop Shorting"
    // The emergency switch-off ends the shorting.
    W->DoEmergency();
    EXPECT_FALSE(P->IsShorting());
    EXPECT_FALSE(IsHVOwned());
    Sim.WaitIdle();
    EXPECT_FALSE(Sim.Output(OutDCPos));
    EXPECT_FALSE(Sim.Output(OutDCNeg));
    EXPECT_EQ(Keys(), QStringLiteral("on|on"));
    // F2 twice: on and off.
    QTest::mouseClick(W->bnF[1], Qt::LeftButton);
    ASSERT_TRUE(P->IsShorting());
    QTest::mouseClick(W->bnF[1], Qt::LeftButton);
    EXPECT_FALSE(P->IsShorting());
    EXPECT_FALSE(IsHVOwned());
}

// The DC trip of a real reading on the alarm line; the alarm reset clears it.
// F5's Tools entries reach the page's list.
TEST_F(MegaOhmMainTest, TripAlarmAndTools)
{
    Open(TTester::OnPty, 1e5);  // 10 mA at 1000 V
    P->edRefVoltage6351->SetValue(1000);
    P->Metrel->SetDCRefVoltage(1000);
    UnitBlock();
    W->DoUpdate();
    ASSERT_TRUE(W->AlarmText().isEmpty()) << W->AlarmText().toStdString();
    QTest::mouseClick(W->bnF[0], Qt::LeftButton);
    ASSERT_TRUE(P->TestRunning());
    ASSERT_TRUE(StepUntil([&] { return P->DUTShorted(); }, 60));
    W->DoUpdate();
    EXPECT_EQ(W->AlarmText(), QStringLiteral("DC Current Trip (I > 3mA)"));
    ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 60));
    Sim.WaitIdle();
    EXPECT_FALSE(Sim.Output(OutDCPos));
    W->esAlarmsClick();
    UnitBlock();
    W->DoUpdate();
    EXPECT_TRUE(W->AlarmText().isEmpty()) << W->AlarmText().toStdString();
    // The Tools entry "New Series" of F5.
    const int rows = P->ML->sgMeasData->RowCount();
    A->PageTools(mpMegaOhm, 2);
    EXPECT_EQ(P->bnTools->State(), 2);
    EXPECT_EQ(P->ML->sgMeasData->RowCount(), rows + 1);
    // The new row is in the document's DC grid.
    TFStringGridModel stored;
    Doc.XML6351().DCResistivity().MeasData().Grid().XMLToGrid(stored);
    EXPECT_EQ(stored.RowCount(), rows + 1);
}

// A picture of the page in the main window during a measurement with two
// recorded rows.
TEST_F(MegaOhmMainTest, PictureDuringAMeasurement)
{
    Open();
    TCellInfo cell = M->CellInfo(0);
    cell.C_Air = 20e-12;
    cell.SerialNr = QStringLiteral("A17");
    M->SetCellInfo(0, cell);
    G->WinMsgList.load()->SendNotifyAll(wm_StatusChanged, olHeatingSourceConnected, 0);
    G->WinMsgList.load()->SendNotifyAll(wm_StatusChanged, olStatus, 0);
    P->edSampleId->setText(QStringLiteral("Transformer oil 7"));
    P->tfMeasuringTime->SetTimeSeconds(90);
    P->tfShorting->SetTimeSeconds(30);
    P->edRefVoltage6351->SetValue(1000);
    P->Metrel->SetDCRefVoltage(1000);
    QTest::mouseClick(W->bnF[0], Qt::LeftButton);
    ASSERT_TRUE(P->TestRunning());
    ASSERT_TRUE(StepUntil([&] { return !P->ML->sgMeasData->Cells(0, 2).isEmpty(); }, 12));
    ASSERT_EQ(P->ML->sgMeasData->RowCount(), 3);
    ASSERT_TRUE(P->TestRunning());
    W->DoUpdate();
    W->SetFunctionKeys();
    QApplication::processEvents();
    W->grab().toImage().save(TestOutputPath(QStringLiteral("dc_page_measuring.png")));
    EXPECT_FALSE(P->ML->bnTools->isVisible());
    P->StopTest();
    ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 4));
}

// Without its tester the program goes on: the operator reads which port was
// tried, the window stays, the DC keys stay off.
TEST_F(MegaOhmMainTest, MissingTesterLeavesTheProgramRunning)
{
    Open(TTester::Missing);
    QApplication::processEvents();
    const std::vector<TDialogRequest> r = Folders.Dialogs.Requests();
    int shown = 0;
    for (const TDialogRequest& q : r)
        shown += q.Text.startsWith(QStringLiteral("Error Connecting Metrel 3201 on Com Port 6\r\n"));
    EXPECT_EQ(shown, 1);
    QApplication::processEvents();
    EXPECT_TRUE(W->isVisible());
    W->SelectPage(mpMegaOhm);
    EXPECT_EQ(Keys(), QStringLiteral("off|off"));
}

// The emergency switch-off (the box's emergency, an open interlock, a cell
// taken away) during a DC test, or in the pause at the end of one: the C tan
// delta switch-off it makes leaves the test's owner mark alone. The mark goes
// only once the test's outputs are off; no other heating takes it before.
TEST_F(MegaOhmMainTest, EmergencyKeepsADCTestsMarkUntilItsOutputsAreOff)
{
    Open();
    M->KQ6351Device1->Update();  // the box's status round after the start's steps
    struct TCase {
        const char* Name;
        bool InEndPause;  // the tester ended the test by itself; the switch-off comes in the page's pause
    };
    for (const TCase c : {TCase{"while the tester measures", false}, TCase{"in the pause at the test's end", true}}) {
        SCOPED_TRACE(c.Name);
        P->tfMeasuringTime->SetTimeSeconds(20);
        P->edRefVoltage6351->SetValue(500);
        ASSERT_TRUE(P->StartTest());
        ASSERT_EQ(HVOwner(), int32_t(htLiquid1));
        // What the switch-off leaves: the mark's holder, the DC outputs, and
        // whether another heating could take the mark.
        int seen = 0;
        int owner = -2;
        bool outputsOn = false;
        bool otherTook = false;
        auto emergency = [&] {
            ++seen;
            W->DoEmergency();
            owner = HVOwner();
            outputsOn = DCOutputOn();
            otherTook = AcquireHVOwner(htLiquid2);
            if (otherTook)
                ReleaseHVOwner(htLiquid2);
        };
        if (c.InEndPause) {
            AtTheTestsEnd(emergency);
            ASSERT_TRUE(StepWithBoxUntil([&] { return seen > 0; }, 30));
        } else {
            Step();
            ASSERT_TRUE(P->TestRunning());
            emergency();
        }
        EXPECT_EQ(owner, int32_t(htLiquid1)) << "the mark right after the switch-off";
        EXPECT_TRUE(outputsOn) << "the DC output was still on";
        EXPECT_FALSE(otherTook) << "another heating took the mark while the DC output was on";
        bool freeWhileOn = false;
        EXPECT_TRUE(StepWithBoxUntil(
            [&] {
                freeWhileOn |= !IsHVOwned() && DCOutputOn();
                return !IsHVOwned() && !P->TestOf(htLiquid1);
            },
            20));
        EXPECT_FALSE(freeWhileOn);
        EXPECT_FALSE(DCOutputOn());
        EXPECT_FALSE(M->IsDCTesting());
        EXPECT_FALSE(M->HVSource()->IsHVOn());
        Sim.WaitIdle();
        EXPECT_FALSE(Sim.Output(OutDCPos));
    }
}

// F1 on the C tan delta page in the pause at the end of a DC test is off and
// switches no AC voltage on while the DC output is on; once the test has
// ended, it switches the voltage on.
TEST_F(MegaOhmMainTest, CTanDeltaKeyWaitsForTheEndOfADCTest)
{
    Open();
    M->KQ6351Device1->Update();  // the box's status round after the start's steps
    P->tfMeasuringTime->SetTimeSeconds(20);
    P->edRefVoltage6351->SetValue(500);
    ASSERT_TRUE(P->StartTest());
    // The operator waits on the C tan delta page and presses F1 once the
    // tester has reported the end.
    W->SelectPage(mpManual);
    EXPECT_FALSE(W->bnF[0]->isEnabled());
    int pressed = 0;
    bool keyLive = true;
    bool outputsOn = false;
    bool acOn = false;
    AtTheTestsEnd([&] {
        ++pressed;
        W->SetFunctionKeys();
        keyLive = W->bnF[0]->isEnabled();
        outputsOn = DCOutputOn();
        QTest::mouseClick(W->bnF[0], Qt::LeftButton);
        acOn = M->HVSource()->IsHVOn();
    });
    ASSERT_TRUE(StepWithBoxUntil([&] { return pressed > 0; }, 30));
    EXPECT_TRUE(outputsOn) << "the DC output was on at the press";
    EXPECT_FALSE(keyLive);
    EXPECT_FALSE(acOn) << "the AC voltage came on before the DC test had ended";
    ASSERT_TRUE(StepWithBoxUntil([&] { return !IsHVOwned() && !P->TestOf(htLiquid1); }, 10));
    EXPECT_FALSE(DCOutputOn());
    EXPECT_FALSE(M->HVSource()->IsHVOn());
    // The test has ended: the key is live and switches the voltage on.
    ASSERT_EQ(W->ActivePage(), int(mpManual));
    W->SetFunctionKeys();
    ASSERT_TRUE(W->bnF[0]->isEnabled());
    EXPECT_EQ(W->bnF[0]->Caption(), QStringLiteral("High Voltage  ON"));
    QTest::mouseClick(W->bnF[0], Qt::LeftButton);
    EXPECT_TRUE(M->HVSource()->IsHVOn());
    EXPECT_EQ(HVOwner(), int32_t(htLiquid1));
    A->ManualSetHV(false);
    EXPECT_FALSE(M->HVSource()->IsHVOn());
    EXPECT_FALSE(IsHVOwned());
}

namespace {

// A run of the first liquid heating over the program's links that reads Id
// between r := 7 and r := 5: its end state, r, its messages.
struct TMegaOhmRunRead {
    int State = 0;
    std::string R;
    QStringList Messages;
};

TMegaOhmRunRead MegaOhmRunReads(const QByteArray& Id)
{
    TSeqParser parser(TSeqParser::CodeVersion);
    TSeqInterpreter run(TSeqInterpreter::DefaultStackSize, nullptr, TSeqInterpreter::DefaultExecEntries);
    TMegaOhmRunRead r;
    const QByteArray error = SeqCompile(
        parser, "VAR r: DOUBLE;\r\nBEGIN\r\n  r := 7;\r\n  r := GetMeasData(" + Id + ");\r\n  r := 5;\r\nEND.\r\n",
        RegisterSeqFunctions);
    EXPECT_EQ(error, QByteArray());
    run.SetCode(parser.Code);
    run.OnSeqMessage = [&r](TSeqInterpreter&, const QString& S) { r.Messages << S; };
    run.Tag = htLiquid1;
    run.SetState(ssReady);
    run.StartInterpret();
    for (int i = 0; i < 500 && run.IsRunning(); ++i)
        run.Interpret();
    r.State = run.State();
    r.R = SeqGlobal(parser, run, "R");
    return r;
}

}  // namespace

// What the page shows as no measured number ("INV" beyond the tester's
// range, "--" for a cell without its empty capacitance or the current of a
// resistance beyond the range) a run reads as not measured: its GetMeasData
// ends it at that call with the reason. What the page shows as a number, up
// to the range's end, the run reads as that number.
TEST_F(MegaOhmMainTest, ARunReadsNoNumberWhereThePageShowsNone)
{
    Open(TTester::OnPty);
    TKQSeqLinks links(*G, *M, *W);
    struct Case {
        const char* Name;
        QByteArray Reading;
        double CAir;
        int Column;
        const char* Shown;  // null: a number
        QByteArray Id;
        double Value;  // what the run reads of a number
    };
    const Case cases[] = {
        {"far beyond the range", "1.0E308;1000.0", 60e-12, 6, "INV", "id_DCRES", 0},
        {"beyond the range", "1.0E32;1000.0", 60e-12, 6, "INV", "id_DCRES", 0},
        {"a cell without its empty capacitance", "5e10;1000", 0, 6, "--", "id_DCRES", 0},
        {"the current beyond the range", "1.0E308;1000.0", 60e-12, 5, "--", "id_DCCURR", 0},
        {"the range's end", "1.0E31;1000.0", 60e-12, 6, nullptr, "id_DCRES", 1e31 * 60e-12 * 0.113e12},
        {"a good reading", "5e10;1000", 60e-12, 6, "339.00 G\u03a9m", "id_DCRES", 3.39e11},
    };
    TFStringGrid& g = *P->ML->sgMeasData;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TCellInfo cell = M->CellInfo(0);
        cell.C_Air = c.CAir;
        M->SetCellInfo(0, cell);
        TMetrelSimConfig config = MegaOhmPageTest::FastTester(5e10);
        config.Readings = {c.Reading};
        Tester.SetConfig(config);
        P->edRefVoltage6351->SetValue(1000);
        ASSERT_TRUE(P->StartTest());
        ASSERT_TRUE(StepUntil([&] { return std::isfinite(P->Reading(htLiquid1).Voltage); }, 60));
        const QString shown = g.Cells(c.Column, g.RowCount() - 1);
        const TMegaOhmRunRead read = MegaOhmRunReads(c.Id);
        if (c.Shown) {
            EXPECT_EQ(shown, QString::fromUtf8(c.Shown));
        }
        if (c.Shown && (QByteArray(c.Shown) == "INV" || QByteArray(c.Shown) == "--")) {
            EXPECT_EQ(read.State, ssBroken);
            EXPECT_EQ(read.R, "7") << "the run went on with a number";
            EXPECT_TRUE(read.Messages.contains(
                QStringLiteral("GetMeasData: %1 was not measured (\"--\" in its row)").arg(QLatin1String(c.Id))))
                << read.Messages.join('|').toStdString();
        } else {
            EXPECT_EQ(read.State, ssFinished) << read.Messages.join('|').toStdString();
            EXPECT_NE(shown, QStringLiteral("INV"));
            EXPECT_NE(shown, QStringLiteral("--"));
            EXPECT_EQ(read.R, "5");
            EXPECT_NEAR(P->Reading(htLiquid1).Resistivity, c.Value, c.Value * 1e-9);
        }
        P->StopTest();
        ASSERT_TRUE(StepUntil([&] { return !M->IsDCTesting(); }, 60));
    }
}
