// What a run writes into a cell and reads back, and the DC voltage a test
// starts with, on the whole program in-process and offscreen (measuring
// unit, control box and DC tester simulated), its runs started from the
// Sequence page and its time on a manual clock: every 75 ms the runs step
// and the tester, every 300 ms the simulated unit, with events between.
// - A run's CellCAir and CellCTemp store a text read whole within the cell
//   table's limits; every near miss leaves the cell and the
//   settings file as they were and ends the run with why.
// - Liquid heating 1's voltage field at -500 V, then the solid place
//   connected: F1 refuses with a word, and the solid's run (the liquid
//   place connected while its prompt waits) ends on its own heating's
//   limits; neither sets the tester below 0 V nor switches DC- on. A voltage
//   within the range starts its test.
// - A run's GetMeasData of a permittivity or stress its cell has no
//   geometry for (a cell without C Air, the solid cell without plate
//   distance) ends the run with why and writes no number into the report;
//   the rows show "--" there; with the geometry the value reads as its row
//   shows it.
#include "app/KQ6350CellFrames.h"
#include "app/KQ6350HeatSetups.h"
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350MegaOhmFrame.h"
#include "app/KQ6350Sequence.h"
#include "app/KQ6350SetupFrame.h"
#include "app/KQHeatingSelector.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "app/core/KQSeqFunctions.h"
#include "app/core/KQSeqHost.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "links/KQ6351Devices.h"
#include "links/MetrelDevices.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/Win1252.h"
#include "sequences/HVOwner.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/gui/KQ6350SeqFrames.h"
#include "tests/app/KQDocumentRoadSupport.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/controls/gui/PanelButtonTestSupport.h"
#include "tests/support/TestFiles.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include <functional>
#include <memory>

namespace {

// The operator at a run's prompt: OK as soon as it shows, unless the test
// holds the prompts to answer them itself.
bool VrHoldPrompts = false;
class TVrPrompt : public TSeqPlainPrompt {
public:
    using TSeqPlainPrompt::TSeqPlainPrompt;
    void Show() override
    {
        TSeqPlainPrompt::Show();
        if (!VrHoldPrompts)
            SetModalResult(mrOk);
    }
};

// The program at work on the manual clock, the DC outputs watched at every
// look: a test started below 0 V, DC- switched on.
struct TVrWorld : TProgramParts {
    TProgramTurnClock& Clock;
    TProgramFolderFixture& F;
    int Turns = 0;
    bool NegativeTest = false;
    bool NegativeOutput = false;
    int Files = 0;

    TVrWorld(TProgramTurnClock& AClock, TProgramFolderFixture& AF, TKQProgram& P)
        : TProgramParts(P), Clock(AClock), F(AF)
    {
        Clock.Turn = [this] { Turn(); };
        SeqAnalyzer().PromptFactory = [](int Tag, const QString& Caption) {
            return std::make_unique<TVrPrompt>(Tag, Caption);
        };
        SeqAnalyzer().FreePrompts();
        VrHoldPrompts = false;
    }
    ~TVrWorld()
    {
        Clock.Turn = nullptr;
        SeqAnalyzer().FreePrompts();
        SeqAnalyzer().PromptFactory = nullptr;
        VrHoldPrompts = false;
    }
    TVrWorld(const TVrWorld&) = delete;
    TVrWorld& operator=(const TVrWorld&) = delete;

    void Watch()
    {
        NegativeOutput |= Data.KQ6351Device1->DCNegative();
        NegativeTest |= DC.Metrel && MetrelMeasuring(DC.Metrel->State()) && DC.Metrel->DCRefVoltage() < 0;
    }
    void Turn()
    {
        ProgramTurn(++Turns,
                    {Page.SeqFrame1->Interpreter.get(), Page.SeqFrame2->Interpreter.get(),
                     Page.SeqFrame3->Interpreter.get()},
                    DC.Metrel, G, [this] { Watch(); });
    }
    void Step()
    {
        Clock.Advance(TSeqInterpreter::RunInterval);
        Turn();
    }
    // Turns until Done, at most Seconds of program time.
    bool Until(const std::function<bool()>& Done, int Seconds)
    {
        for (int i = 0; i < Seconds * 1000 / int(TSeqInterpreter::RunInterval) && !Done(); ++i)
            Step();
        return Done();
    }
    void For(int Seconds)
    {
        (void)Until([] { return false; }, Seconds);
    }

    TSeqFrame& Runner(THeatings Heat)
    {
        return Heat == htLiquid1 ? *Page.SeqFrame1 : Heat == htSolid ? *Page.SeqFrame2 : *Page.SeqFrame3;
    }
    // The heating's runner loads Source as a new file of its folder and runs
    // it from the Sequence page.
    bool Run(THeatings Heat, const QByteArray& Source)
    {
        TSeqFrame& r = Runner(Heat);
        QDir().mkpath(r.SequenceFolder());
        const QString file = r.SequenceFolder() + QStringLiteral("Values%1.seq").arg(++Files);
        WriteFileBytes(file, Source);
        ShowPage(W, mpSequence);
        r.LoadSeqFile(file);
        r.bnRun->Click();
        return r.IsRunning();
    }
    // Runs Source to its end (at most Seconds): the run's message then,
    // which says why a run was ended (empty when it went to its end).
    QString RunToEnd(THeatings Heat, const QByteArray& Source, int Seconds = 120)
    {
        if (!Run(Heat, Source)) {
            ADD_FAILURE() << "not running: " << Runner(Heat).lbErrorText->text().toStdString();
            return QStringLiteral("<not run>");
        }
        EXPECT_TRUE(Until([&] { return !Runner(Heat).IsRunning(); }, Seconds)) << Source.constData();
        return Runner(Heat).SeqMessage();
    }
    // The liquid heating 1's Cell on the Sequence page's heating strip.
    void ChooseLiquidCell(int Cell)
    {
        ShowPage(W, mpSequence);
        ChoosePopupEntry(Page.KQ6350HeatFrame1->bnCellLiquid1, QStringLiteral("Cell %1").arg(Cell));
        ProcessEvents();
        Step();
    }
    // A place's button on the Setup page's " Heating Cell(s)  " tab.
    void ConnectOnSetupPage(TPanelButton* TKQ6350HeatSetup::*Button)
    {
        ShowPage(W, mpSetup);
        W.KQ6350SetupFrame1->PageControl1->SetActivePage(W.KQ6350SetupFrame1->tbHeating);
        ProcessEvents();
        QTest::mouseClick(W.KQ6350HeatSetup1->*Button, Qt::LeftButton);
        ProcessEvents();
        Step();
    }
    // F1 of the page shown, as the operator presses it.
    void PressF1(int Page)
    {
        ShowPage(W, Page);
        W.SetFunctionKeys();
        QTest::mouseClick(W.bnF[0], Qt::LeftButton);
        ProcessEvents();
        Step();
    }
    QString Report() const { return ActiveDocument ? ActiveDocument->XML6351().TestReports().Value() : QString(); }
};

// A program run whose settings Seed prepares: Body on the manual clock once
// the tester is ready.
void VrProgram(const std::function<void(TProgramFolderFixture&)>& Seed, const std::function<void(TVrWorld&)>& Body)
{
    TProgramTurnClock clock(100000);
    TProgramFolderFixture f;
    f.S.Clock = &clock;
    Seed(f);
    f.AnswerNoCellDocument({QStringLiteral("The file ")});
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TProgramCloser closer{*p.MainForm};
        EndStartScreen(p);
        ASSERT_NE(ActiveDocument, nullptr);
        p.Global->SetSimTimerEnabled(false);
        TVrWorld world(clock, f, p);
        ASSERT_TRUE(world.Until([&] { return world.DC.Metrel && world.DC.Metrel->State() == mtIsPowerOn; }, 60));
        Body(world);
        for (THeatings h : {htLiquid1, htSolid, htLiquid2})
            if (world.Runner(h).IsRunning())
                world.Runner(h).bnRun->Click();
        world.For(1);
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM"), QStringLiteral("/SIM6351"), QStringLiteral("/SIMMETREL")}, f.S),
              0) << f.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ran);
}

// Settings: the places of Places (bit 0 liquid 1, bit 1 liquid 2, bit 2 the
// solid one), cells "SN-101", "SN-102"... with the empty-cell capacitances
// CAirs at 20 degrees C, and the solid cell's plate distance (mm).
void VrSeed(TProgramFolderFixture& F, int Places, const std::vector<double>& CAirs, double PlateDistance = 0.5)
{
    F.SeedCells(Places, int(CAirs.size()));
    TIniFile ini(F.SettingsFile());
    const QString s = QStringLiteral("Globals6351");
    for (size_t i = 0; i < CAirs.size(); ++i) {
        ini.WriteFloat(s, QStringLiteral("Cell[%1].C_Air").arg(i), CAirs[i]);
        ini.WriteFloat(s, QStringLiteral("Cell[%1].Temperature").arg(i), 20);
    }
    ini.WriteFloat(s, QStringLiteral("SolidPlateDistance"), PlateDistance);
    ASSERT_TRUE(ini.UpdateFile());
}

// The cell's values as the settings file holds them.
TCellInfo VrStoredCell(const TProgramFolderFixture& F, int Index)
{
    TIniFile ini(F.SettingsFile());
    const QString s = QStringLiteral("Globals6351"), k = QStringLiteral("Cell[%1].").arg(Index);
    TCellInfo c;
    c.C_Air = ini.ReadFloat(s, k + QStringLiteral("C_Air"), -1);
    c.Temperature = ini.ReadFloat(s, k + QStringLiteral("Temperature"), -1);
    return c;
}

// The last row of a page's grid with the sample Sample (empty when none).
QStringList VrRowOf(const TFStringGrid& G, const QString& Sample)
{
    for (int r = G.RowCount() - 1; r >= 1; --r)
        if (G.Cells(2, r) == Sample && !G.Cells(0, r).trimmed().isEmpty())
            return G.Rows(r);
    return {};
}

}  // namespace

// Each near miss leaves cell 1 as it was (in the data module and the
// settings file) and ends the run with why; the texts the cell table's
// editor takes are stored.
TEST(KQSeqCellValuesRoad, ARunStoresACellValueReadWholeWithinItsLimits)
{
    VrProgram([](TProgramFolderFixture& f) { VrSeed(f, 1, {50e-12}); }, [](TVrWorld& w) {
        w.ChooseLiquidCell(1);
        ASSERT_EQ(w.Runner(htLiquid1).ActualCell(), 1);
        struct TCase {
            QByteArray Text;   // as the script holds it (8-bit)
            bool Capacitance;  // CellCAir, else CellCTemp
            double Stored;     // the value stored; NaN: refused
        };
        const double refused = std::nan("");
        const TCase cases[] = {
            {"1,5 pF", true, refused},      {"1k5 pF", true, refused}, {"1.5.3 pF", true, refused},
            {"60", true, refused},          {"60 PF", true, refused},  {"2 nF", true, refused},
            {"60 pF", true, 60e-12},        {"25,5 \xB0" "C", false, refused}, {"2k5", false, refused},
            {"77 \xB0" "F", false, refused}, {"25.5 \xB0" "C", false, 25.5},
        };
        for (const TCase& c : cases) {
            const QString text = Win1252Decode(c.Text);
            const QString name = c.Capacitance ? QStringLiteral("CellCAir") : QStringLiteral("CellCTemp");
            SCOPED_TRACE((name + QStringLiteral(" := ") + text).toStdString());
            const TCellInfo before = w.Data.CellInfo(0);
            const QString message =
                w.RunToEnd(htLiquid1, "BEGIN\r\n  " + name.toLatin1() + " := '" + c.Text + "';\r\nEND.\r\n", 30);
            const TCellInfo after = w.Data.CellInfo(0);
            const TCellInfo stored = VrStoredCell(w.F, 0);
            const double got = c.Capacitance ? after.C_Air : after.Temperature;
            const double kept = c.Capacitance ? stored.C_Air : stored.Temperature;
            if (std::isnan(c.Stored)) {
                EXPECT_EQ(after, before);
                EXPECT_DOUBLE_EQ(kept, c.Capacitance ? before.C_Air : before.Temperature) << "in the settings file";
                EXPECT_TRUE(message.startsWith(name + QStringLiteral(" := '") + text + QStringLiteral("' refused")))
                    << message.toStdString();
            } else {
                EXPECT_EQ(message, QString());
                EXPECT_DOUBLE_EQ(got, c.Stored);
                EXPECT_DOUBLE_EQ(kept, c.Stored) << "in the settings file";
            }
        }
    });
}

namespace {

// Liquid heating 1 chosen on the DC page with -500 V typed into its voltage
// field, then the solid place connected on the Setup page: the field's
// minimum is the solid's 0 V, its value the -500 V left in view.
void VrLiquidMinus500ThenSolid(TVrWorld& w)
{
    TNumEdit& field = *w.DC.edRefVoltage6351;
    RoadChooseCell(w.W, true, 1);
    ASSERT_EQ(w.Data.ActSelectHeating(), htLiquid1);
    TypeText(&field, QStringLiteral("-500"));
    ASSERT_EQ(field.Value(), -500);
    ASSERT_EQ(w.DC.Metrel->DCRefVoltage(), -500);
    w.ConnectOnSetupPage(&TKQ6350HeatSetup::bnCellSolid);
    ASSERT_EQ(w.Data.ActSelectHeating(), htSolid);
    ShowPage(w.W, mpMegaOhm);
    w.Step();
    EXPECT_EQ(field.Min(), 0);
    ASSERT_EQ(field.Value(), -500) << "the liquid heating's value stays in view";
    w.NegativeTest = w.NegativeOutput = false;
}

}  // namespace

// Then F1 on the DC page refuses with the solid's range, nothing switched; a
// voltage within it starts the test at that voltage, DC+ on.
TEST(KQDCVoltageRangeRoad, F1StartsNoSolidTestAtAValueLeftFromALiquidHeating)
{
    VrProgram([](TProgramFolderFixture& f) { VrSeed(f, 1, {60e-12}); }, [](TVrWorld& w) {
        VrLiquidMinus500ThenSolid(w);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        w.W.SetFunctionKeys();
        ASSERT_EQ(w.W.bnF[0]->Caption(), QStringLiteral("StartTest"));
        const int told = w.F.Texts().size();
        w.PressF1(mpMegaOhm);
        w.For(5);
        EXPECT_FALSE(w.DC.TestRunning());
        EXPECT_FALSE(w.Data.IsDCTesting());
        EXPECT_FALSE(w.NegativeTest) << "a test at a negative voltage on the solid cell";
        EXPECT_FALSE(w.NegativeOutput) << "DC- on";
        const QString texts = w.F.Texts().mid(told).join('|');
        EXPECT_TRUE(texts.contains(QStringLiteral("DC test not started.\r\n-500 V is outside the DC voltage range of "
                                                  "Solid Heating 4872 (0 V to 2.25 kV).")))
            << texts.toStdString();
        EXPECT_EQ(HVOwner(), -1);

        TypeText(w.DC.edRefVoltage6351, QStringLiteral("500"));
        w.PressF1(mpMegaOhm);
        ASSERT_TRUE(w.Until([&] { return w.DC.TestRunning(); }, 10));
        EXPECT_TRUE(w.DC.TestOf(htSolid));
        EXPECT_EQ(w.DC.Metrel->DCRefVoltage(), 500);
        EXPECT_TRUE(w.Data.KQ6351Device1->DCPositive());
        w.PressF1(mpMegaOhm);
        ASSERT_TRUE(w.Until([&] { return !w.Data.IsDCTesting(); }, 60));
        EXPECT_FALSE(w.NegativeTest || w.NegativeOutput);
    });
}

// Then the solid's run of DC_Measure(-500 V) whose prompt waits while the
// liquid place is connected on the Setup page (its -1000 V minimum selected),
// answered OK: the run ends on its own heating's limits, told; no test
// below 0 V, DC- never on.
TEST(KQDCVoltageRangeRoad, ASolidRunChecksItsOwnHeatingsLimits)
{
    VrProgram([](TProgramFolderFixture& f) { VrSeed(f, 1, {60e-12}); }, [](TVrWorld& w) {
        VrLiquidMinus500ThenSolid(w);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        VrHoldPrompts = true;
        ASSERT_TRUE(w.Run(htSolid, "BEGIN\r\n  DC_Measure(-500.0, 20, 'S-');\r\nEND.\r\n"));
        const auto solidPrompt = [] { return static_cast<TSeqPlainPrompt*>(SeqAnalyzer().Prompt(htSolid)); };
        ASSERT_TRUE(w.Until([&] { return solidPrompt() && solidPrompt()->Visible; }, 10));
        w.ConnectOnSetupPage(&TKQ6350HeatSetup::bnCell1);
        ASSERT_EQ(w.Data.ActSelectHeating(), htLiquid1);
        EXPECT_EQ(w.DC.edRefVoltage6351->Min(), -1000);
        ASSERT_TRUE(solidPrompt() && solidPrompt()->Visible) << "the prompt still waits";
        const int told = w.F.Texts().size();
        solidPrompt()->Answer(mrOk);
        EXPECT_TRUE(w.Until([&] { return !w.Runner(htSolid).IsRunning(); }, 60));
        w.For(2);
        EXPECT_FALSE(w.NegativeTest) << "the solid's run tested at a negative voltage";
        EXPECT_FALSE(w.NegativeOutput) << "DC- on";
        EXPECT_FALSE(w.Data.IsDCTesting());
        const QString texts = w.F.Texts().mid(told).join('|');
        EXPECT_TRUE(texts.contains(QStringLiteral("DC_Measure:Voltage\r\nis outside Limits"))) << texts.toStdString();
        EXPECT_EQ(HVOwner(), -1);
    });
}

namespace {

// A run of Heat: Record (its sample Sample), then d := GetMeasData(Id) and
// d into the test report. Why empty: the run goes to its end and reads the
// value its row of Grid shows at Column (to the last digit shown; a stress
// in kV/mm there, in V/mm read); else it ends with Why, writes no number,
// and its row shows "--" there. Everything is off at the end.
void VrReadsAsItsRowShows(TVrWorld& w, THeatings Heat, const QByteArray& Record, const QString& Sample,
                          const char* Id, const TFStringGrid& Grid, int Column, const QString& Why)
{
    const QByteArray rec = QByteArray(Record).replace("SMP", Sample.toLatin1());
    const QString message = w.RunToEnd(Heat, "VAR d: DOUBLE;\r\nBEGIN\r\n  " + rec + ";\r\n  d := GetMeasData(" +
                                                 Id + ");\r\n  ReportAdd('v = ' + AddDouble(d, 0, 3));\r\n"
                                                 "  AC_HVOff;\r\nEND.\r\n");
    const QStringList row = VrRowOf(Grid, Sample);
    ASSERT_FALSE(row.isEmpty()) << "the run's row";
    QString shown = row.value(Column).trimmed();
    if (Why.isEmpty()) {
        EXPECT_EQ(message, QString()) << "the run went to its end";
        const double scale = shown.endsWith(QStringLiteral("kV/mm")) ? 1000 : 1;
        if (shown.startsWith(QStringLiteral("+ ")))
            shown = shown.mid(2);
        const double read = w.Report().mid(4).toDouble();
        EXPECT_NEAR(read, shown.split(' ').value(0).toDouble() * scale, 0.0011 * scale)
            << w.Report().toStdString() << " / " << shown.toStdString();
        EXPECT_GT(read, 0);
    } else {
        EXPECT_EQ(shown, QStringLiteral("--"));
        EXPECT_EQ(message, Why);
        EXPECT_FALSE(w.Report().contains(QStringLiteral("v = "))) << w.Report().toStdString();
    }
    EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
    EXPECT_FALSE(w.Data.IsDCTesting());
    EXPECT_EQ(HVOwner(), -1);
}

const QByteArray SVrApply = "AC_ApplyVoltage(1000.0, 50.0, 'SMP')";

}  // namespace

// A run's permittivity of a cell without its C Air, with AC_ApplyVoltage's
// recording and with AC_Record's, ends the run with why and writes no
// number; the row shows "--" for it. The cell's stress (a liquid cell's gap)
// and the permittivity of a cell with its C Air read as their rows show them.
TEST(KQSeqNoGeometryRoad, APermittivityWithoutCAirEndsTheRun)
{
    VrProgram([](TProgramFolderFixture& f) { VrSeed(f, 1, {0, 60e-12}); }, [](TVrWorld& w) {
        const QString noCAir =
            QStringLiteral("GetMeasData: id_PERM was not measured, test cell 1 has no C Air (\"--\" in its row)");
        struct TCase {
            const char* Name;
            int Cell;
            QByteArray Record;
            const char* Id;
            int Column;  // of the C tan delta page's row
            QString Why;
        };
        const TCase cases[] = {
            {"no C Air, AC_ApplyVoltage", 1, SVrApply, "id_PERM", 9, noCAir},
            {"no C Air, AC_Record", 1, "AC_HVOn(1000.0, 50.0);\r\n  AC_Record('SMP', 10)", "id_PERM", 9, noCAir},
            {"no C Air, the liquid cell's stress", 1, SVrApply, "id_ACSTRESS", 8, QString()},
            {"C Air of 60 pF", 2, SVrApply, "id_PERM", 9, QString()},
        };
        int n = 0;
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            w.ChooseLiquidCell(c.Cell);
            ASSERT_EQ(w.Runner(htLiquid1).ActualCell(), c.Cell);
            VrReadsAsItsRowShows(w, htLiquid1, c.Record, QStringLiteral("S%1").arg(++n), c.Id,
                                 *w.W.KQ6350ManualFrame1->ML->sgMeasData, c.Column, c.Why);
        }
    });
}

// The solid cell without its plate distance: a run's permittivity, its AC
// stress and its DC stress end the run with why and write no number; its
// rows show "--" there. With a plate distance they read as the rows show.
TEST(KQSeqNoGeometryRoad, TheSolidCellWithoutPlateDistanceEndsTheRun)
{
    VrProgram([](TProgramFolderFixture& f) { VrSeed(f, 4, {}, 0); }, [](TVrWorld& w) {
        ASSERT_EQ(w.Data.ActSelectHeating(), htSolid);
        ASSERT_EQ(w.Data.SolidPlateDistance(), 0);
        struct TCase {
            const char* Name;
            QByteArray Record;
            const char* Id;
            bool DCRow;  // the DC page's row, else the C tan delta page's
            int Column;
            double Distance;
        };
        const QByteArray dc = "DC_Measure(500.0, 20, 'SMP')";
        const TCase cases[] = {
            {"permittivity", SVrApply, "id_PERM", false, 9, 0},  {"AC stress", SVrApply, "id_ACSTRESS", false, 8, 0},
            {"DC stress", dc, "id_DCSTRESS", true, 7, 0},         {"permittivity, 2 mm", SVrApply, "id_PERM", false, 9, 2},
            {"AC stress, 2 mm", SVrApply, "id_ACSTRESS", false, 8, 2}, {"DC stress, 2 mm", dc, "id_DCSTRESS", true, 7, 2},
        };
        int n = 0;
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            w.Data.SetSolidPlateDistance(c.Distance);
            const QString why = c.Distance > 0 ? QString()
                                               : QStringLiteral("GetMeasData: %1 was not measured, the solid cell has "
                                                                "no plate distance (\"--\" in its row)")
                                                     .arg(QLatin1String(c.Id));
            VrReadsAsItsRowShows(w, htSolid, c.Record, QStringLiteral("P%1").arg(++n), c.Id,
                                 c.DCRow ? *w.DC.ML->sgMeasData : *w.W.KQ6350ManualFrame1->ML->sgMeasData, c.Column,
                                 why);
        }
    });
}
