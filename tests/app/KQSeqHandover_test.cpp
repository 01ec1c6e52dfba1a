// Two liquid heatings' sequences on the whole program, in-process and
// offscreen (measuring unit, control box and DC tester simulated; cells
// SN-101 and SN-102), run by the Sequence page's runners, with the program's
// time on a manual clock: every 75 ms the runs step and the tester, every
// 300 ms the simulated unit, with events between; a wait of the program
// (its DelayMs) moves the clock the same way. Where the high voltage passes
// from one heating to the other:
// - F1 "HV OFF" on the C tan delta page leaves the voltage off and the
//   owner mark free, whether a sequence holds the voltage or the operator
//   switched it on while the other heating's run waits for it;
// - the end of a DC test hands the mark on only once its outputs are off:
//   the other heating's AC voltage never comes on while a DC output is on,
//   and its waiting AC or DC measurement records its own row;
// - a heating's own DC test or shorting holds its sequence's AC voltage
//   back and keeps its mark until its outputs are off;
// - a script's DC values stay its own heating's after the other heating's
//   DC test;
// - a script's report lines stay in its own document: with a document per
//   cell in its cell's, and in a shared document the other heating's start
//   and ReportClear leave them in place;
// - the title leaves "-Running-" when a run ends;
// - a box a run raises leaves the window's keys working: "HV OFF" while the
//   question for a cell without a file is open, F1 on the Sequence page
//   while the DC voltage question is open (the run waits for its answer);
// - a DC test cut before its time ends its run with the reason;
// - boxes nobody asked for with the keyboard moved as a desktop moves it:
//   answering one leaves another (and the run that waits for it) alone, a
//   key in such a box behind a modal dialog never switches on, a stopped
//   run's question goes with it, a script's dialog shows without locking
//   the window, and F5 switches off while a run's prompt has the keyboard;
// - an open interlock stops every run for good, with the reason, and a
//   voltage the AC source switched off itself frees its mark; an own
//   switch-off that does not take stays told through every reset, and
//   switched liquid cables switch both liquid heaters off whatever place is
//   selected;
// - the service mode is refused while the operator's DC test or shorting
//   runs;
// - a run's refused cell change is told without modality (F5 switches off
//   from its box), a selection of the cell in force is no change, and the
//   keys that only switch off or stop act from a dialog the operator opened;
// - and the roads that were sound stay so.
#include "app/KQ6350CellFrames.h"
#include "app/KQ6350HeatSetups.h"
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350MegaOhmFrame.h"
#include "app/KQ6350Sequence.h"
#include "app/KQ6350SetupFrame.h"
#include "app/KQ6350Startups.h"
#include "app/KQCountDown.h"
#include "app/KQFileManager.h"
#include "app/KQHeatingSelector.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "app/core/KQ6350Manual.h"
#include "app/core/KQSeqFunctions.h"
#include "app/core/KQSeqHost.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "core/KQMessages.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "links/KQ6351Devices.h"
#include "links/MetrelDevices.h"
#include "remote/KQ6350Remote.h"
#include "remote/LANServer.h"
#include "platform/Clock.h"
#include "platform/gui/Forms.h"
#include "platform/gui/GuiDialogs.h"
#include "sequences/HVOwner.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/SeqLibrary.h"
#include "sequences/SeqParser.h"
#include "sequences/gui/KQ6350SeqFrames.h"
#include "sequences/gui/KQSeqInfo.h"
#include "sequences/gui/SeqDialogs.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/controls/gui/PanelButtonTestSupport.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/remote/TcpClient488.h"
#include "tests/sequences/SeqRunSupport.h"
#include "tests/support/TestFiles.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace {

// The operator at every prompt: OK as soon as it shows.
class THandOkPrompt : public TSeqPlainPrompt {
public:
    using TSeqPlainPrompt::TSeqPlainPrompt;
    void Show() override
    {
        TSeqPlainPrompt::Show();
        SetModalResult(mrOk);
    }
};

// The manual clock of the program (KQProgramTestSupport.h).
using THandClock = TProgramTurnClock;

// The program at work on the manual clock, watched at every turn.
struct THandWorld : TProgramParts {
    THandClock& Clock;
    int Turns = 0;
    int Overlaps = 0;   // turns (75 ms) with the AC voltage on while a DC output is on
    int MarkSwaps = 0;  // owner mark changes straight from one heating to another
    int FreeWithDC = 0;  // turns with the owner mark free while a DC output is on
    int FreeWithAC = 0;  // turns with the owner mark free while the AC voltage is on
    int ACTurns = 0;     // turns with the AC voltage on
    int HeldTurns[3] = {0, 0, 0};  // turns with the mark held by each heating
    int LastOwner = -1;
    bool Closed = false;  // the body closed the program

    THandWorld(THandClock& AClock, TKQProgram& P) : TProgramParts(P), Clock(AClock)
    {
        Clock.Turn = [this] { Turn(); };
    }
    ~THandWorld() { Clock.Turn = nullptr; }

    bool Both = false;     // both on at a look of this turn
    bool FreeDC = false;   // the mark free and a DC output on at a look of this turn
    bool AC = false, FreeAC = false;
    bool Held[3] = {false, false, false};
    void Watch()
    {
        TKQ6351Device& box = *Data.KQ6351Device1;
        const bool dc = box.DCPositive() || box.DCNegative();
        const bool ac = Data.HVSource()->IsHVOn();
        Both |= ac && dc;
        const int owner = HVOwner();
        FreeDC |= owner < 0 && dc;
        AC |= ac;
        FreeAC |= owner < 0 && ac;
        if (owner >= 0 && owner < 3)
            Held[owner] = true;
        if (owner >= 0 && LastOwner >= 0 && owner != LastOwner)
            ++MarkSwaps;
        LastOwner = owner;
    }
    // One turn of 75 ms: the runs, the tester, every fourth turn a block of
    // the simulated unit, then the events.
    void Turn()
    {
        ++Turns;
        Both = false;
        FreeDC = false;
        AC = FreeAC = false;
        std::fill(std::begin(Held), std::end(Held), false);
        ProgramTurn(Turns, {Page.SeqFrame1->Interpreter.get(), Page.SeqFrame3->Interpreter.get()}, DC.Metrel, G,
                    [this] { Watch(); });
        Overlaps += Both;
        FreeWithDC += FreeDC;
        FreeWithAC += FreeAC;
        ACTurns += AC;
        for (int h = 0; h < 3; ++h)
            HeldTurns[h] += Held[h];
        if (OnTurn)
            OnTurn();
    }
    // The operator's act at the end of a turn (also of one a wait of the
    // program runs).
    std::function<void()> OnTurn;
    void Step()
    {
        Clock.Advance(TSeqInterpreter::RunInterval);
        Turn();
    }
    // Turns until Done, at most Seconds of program time.
    bool Until(const std::function<bool()>& Done, int Seconds)
    {
        for (int i = 0; i < Seconds * 1000 / int(TSeqInterpreter::RunInterval); ++i) {
            if (Done())
                return true;
            Step();
        }
        return Done();
    }
    void For(int Seconds)
    {
        (void)Until([] { return false; }, Seconds);
    }
};

// The liquid runners with their cells, the sequences' folder, the answering
// prompts; the program's prompts back at the end.
struct THandPage {
    THandWorld& World;
    QString Folder;
    int Files = 0;
    TSeqPromptFactory ProgramPrompts;  // the program's own prompt windows
    explicit THandPage(THandWorld& AWorld) : World(AWorld), ProgramPrompts(SeqAnalyzer().PromptFactory)
    {
        SeqAnalyzer().PromptFactory = [](int Tag, const QString& Caption) {
            return std::make_unique<THandOkPrompt>(Tag, Caption);
        };
        SeqAnalyzer().FreePrompts();
        Folder = World.Page.SeqFrame1->SequenceFolder();
        QDir().mkpath(Folder);
    }
    ~THandPage()
    {
        SeqAnalyzer().FreePrompts();
        SeqAnalyzer().PromptFactory = nullptr;
    }
    // The program's prompt windows from now on, answered by the test.
    void UseProgramPrompts()
    {
        SeqAnalyzer().FreePrompts();
        SeqAnalyzer().PromptFactory = ProgramPrompts;
    }
    // The heating's cell chosen on the Sequence page's heating strip (it
    // selects that heating).
    void ChooseCell(THeatings Heat)
    {
        World.W.SelectPage(mpSequence);
        TKQ6350HeatFrame& strip = *World.Page.KQ6350HeatFrame1;
        ChoosePopupEntry(Heat == htLiquid1 ? strip.bnCellLiquid1 : strip.bnCellLiquid2,
                         Heat == htLiquid1 ? QStringLiteral("Cell 1") : QStringLiteral("Cell 2"));
        ProcessEvents();
    }
    TSeqFrame& Runner(THeatings Heat) { return Heat == htLiquid1 ? *World.Page.SeqFrame1 : *World.Page.SeqFrame3; }
    // The source as a new file of the folder, loaded and run by the runner.
    QByteArray Sources[2];
    bool Run(THeatings Heat, const QByteArray& Source)
    {
        Sources[Heat == htLiquid1 ? 0 : 1] = Source;
        const QString file = Folder + QStringLiteral("Hand%1.seq").arg(++Files);
        WriteFileBytes(file, Source);
        TSeqFrame& r = Runner(Heat);
        World.W.SelectPage(mpSequence);
        r.LoadSeqFile(file);
        r.bnRun->Click();
        if (!r.IsRunning())
            ADD_FAILURE() << "not running: " << r.lbErrorText->text().toStdString() << " enabled " << r.bnRun->isEnabled()
                          << " visible " << r.isVisible() << " cell " << r.ActualCell();
        return r.IsRunning();
    }
    bool Runs(THeatings Heat) { return Runner(Heat).IsRunning(); }
    QString Message(THeatings Heat) { return Runner(Heat).SeqMessage(); }
    double Global(THeatings Heat, const char* Name)
    {
        // The runner's parser keeps no symbols after its compile: the same
        // source compiled again names the addresses.
        TSeqParser parser(TSeqParser::CodeVersion);
        if (SeqCompile(parser, Sources[Heat == htLiquid1 ? 0 : 1], RegisterSeqFunctions) != QByteArray())
            return -2;
        const std::string v = SeqGlobal(parser, *Runner(Heat).Interpreter, Name);
        return v.empty() ? -1 : std::stod(v);
    }
};

// The operator's AC voltage on liquid 1: its cell chosen, 800 V set on the
// C tan delta page and F1 "High Voltage  ON" pressed; liquid 1 holds the mark.
void HandVoltageOnByHand(THandWorld& w, THandPage& page)
{
    page.ChooseCell(htLiquid1);
    w.W.SelectPage(mpManual);
    w.W.KQ6350ManualFrame1->edRefVoltage->SetValue(800);
    w.Step();
    ASSERT_EQ(w.W.bnF[0]->Caption(), QStringLiteral("High Voltage  ON"));
    w.W.bnF[0]->Click();
    w.Step();
    ASSERT_TRUE(w.Data.HVSource()->IsHVOn());
    ASSERT_EQ(HVOwner(), htLiquid1);
}

// Turns of Ms of program time, and how many of them had the AC voltage on or
// the mark held.
int HandTurnsOnFor(THandWorld& w, int Ms)
{
    int on = 0;
    for (int i = 0; i < Ms / int(TSeqInterpreter::RunInterval); ++i) {
        w.Step();
        on += w.Data.HVSource()->IsHVOn() || HVOwner() != -1;
    }
    return on;
}

// The next case from everything off: the runs stopped, the voltage off,
// the mark free, the alarms reset.
void HandAllOffAndReset(THandWorld& w, THandPage& page)
{
    for (THeatings h : {htLiquid1, htLiquid2})
        if (page.Runs(h))
            page.Runner(h).bnRun->Click();
    ManualSetHVOff(w.Data);
    ResetHVOwnerForTest();
    w.W.esAlarmsClick();
    w.For(1);
}

// A program run with two liquid heatings and their cells: Body on the
// manual clock, after the tester is ready. A Body that closes the program
// sets the world's Closed first.
void HandProgram(const std::function<void(THandWorld&, THandPage&, TProgramFolderFixture&)>& Body)
{
    THandClock clock(100000);
    TProgramFolderFixture f;
    f.S.Clock = &clock;
    f.SeedCells(3, 2);
    f.AnswerNoCellDocument({QStringLiteral("The file ")});
    bool ran = false;
    bool closed = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        struct TCloser {
            TKQ6350MainForm& W;
            const bool& Closed;
            ~TCloser()
            {
                if (!Closed)
                    CloseProgram(W);
            }
        } closer{*p.MainForm, closed};
        EndStartScreen(p);
        ASSERT_NE(ActiveDocument, nullptr);
        p.Global->SetSimTimerEnabled(false);
        THandWorld world(clock, p);
        THandPage page(world);
        ASSERT_TRUE(world.Until([&] { return world.DC.Metrel && world.DC.Metrel->State() == mtIsPowerOn; }, 60));
        page.ChooseCell(htLiquid2);
        page.ChooseCell(htLiquid1);
        ASSERT_EQ(page.Runner(htLiquid1).ActualCell(), 1);
        ASSERT_EQ(page.Runner(htLiquid2).ActualCell(), 2);
        ASSERT_EQ(world.Data.ActSelectHeating(), htLiquid1);
        Body(world, page, f);
        closed = world.Closed;
        if (closed) {
            // A close that leaves the program running fails the test
            // instead of hanging it (CloseProgram's backstop: it catches a
            // hang, it times nothing).
            QTimer::singleShot(300000, p.MainForm, [&f] {
                ADD_FAILURE() << "the program did not end: " << f.Texts().join(QLatin1Char('|')).toStdString();
                QApplication::exit(1);
            });
            return;
        }
        for (THeatings h : {htLiquid1, htLiquid2})
            if (page.Runs(h))
                page.Runner(h).bnRun->Click();
        world.Data.SetIsHeating(htLiquid2, false);
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM"), QStringLiteral("/SIM6351"), QStringLiteral("/SIMMETREL")}, f.S),
              0) << f.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ran);
}

// The rows of a page's grid with the sample Sample: their test cells.
QStringList HandRowCells(const TFStringGrid& G, const QString& Sample)
{
    QStringList cells;
    for (int r = 1; r < G.RowCount(); ++r)
        if (G.Cells(2, r) == Sample && !G.Cells(0, r).trimmed().isEmpty())
            cells << G.Cells(3, r);
    return cells;
}

QString HandReportOf(const QString& File)
{
    TMQXML doc;
    if (!doc.Load(File))
        return QStringLiteral("<cannot load>");
    return doc.XML6351().TestReports().Value();
}

}  // namespace

// F1 "HV OFF" on the C tan delta page: the voltage is off after one press
// and stays off, with the owner mark free and every run stopped.
TEST(KQSeqHandover, HVOffKeyLeavesTheVoltageOff)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture&) {
        struct TCase {
            const char* Name;
            bool ByHand;  // the operator's voltage (liquid 1) while liquid 2's run waits
        };
        for (const TCase c : {TCase{"a sequence holds the voltage", false},
                              TCase{"held by hand while the other heating's run waits", true}}) {
            SCOPED_TRACE(c.Name);
            if (c.ByHand) {
                HandVoltageOnByHand(w, page);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                ASSERT_TRUE(page.Run(htLiquid2, "VAR s: STRING;\r\nBEGIN\r\n  s := SampleId;\r\nEND.\r\n"));
                ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid2) == QStringLiteral("Wait for HV Owner"); }, 10))
                    << page.Message(htLiquid2).toStdString();
            } else {
                ASSERT_TRUE(
                    page.Run(htLiquid1, "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'A1');\r\n  Wait(30);\r\nEND.\r\n"));
                ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid1).startsWith(QStringLiteral("Wait(")); }, 60))
                    << page.Message(htLiquid1).toStdString();
                ASSERT_TRUE(w.Data.HVSource()->IsHVOn());
                ASSERT_EQ(HVOwner(), htLiquid1);
            }
            w.W.SelectPage(mpManual);
            w.Step();
            ASSERT_EQ(w.W.bnF[0]->Caption(), QStringLiteral("HV OFF"));
            w.W.bnF[0]->Click();
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn()) << "right after the press";
            EXPECT_EQ(HVOwner(), -1);
            EXPECT_FALSE(page.Runs(htLiquid1));
            EXPECT_FALSE(page.Runs(htLiquid2));
            EXPECT_EQ(HandTurnsOnFor(w, 10000), 0) << "in the 10 s after the press";
            EXPECT_FALSE(w.Data.KQ6351Device1->HVOnLED1());
            w.W.SelectPage(mpManual);
            w.Step();
            EXPECT_EQ(w.W.bnF[0]->Caption(), QStringLiteral("High Voltage  ON"));
            // The next case from everything off, whatever this one left.
            for (THeatings h : {htLiquid1, htLiquid2})
                if (page.Runs(h))
                    page.Runner(h).bnRun->Click();
            ManualSetHVOff(w.Data);
            ResetHVOwnerForTest();
            w.For(1);
        }
    });
}

// Liquid 1 ends its DC test while liquid 2 waits for the mark in an AC or a
// DC measurement: the AC voltage never comes on while a DC output is on,
// the mark never passes straight from one heating to the other, and liquid
// 2 records its own row (on cell 2) and ends.
TEST(KQSeqHandover, DCTestEndHandsTheMarkOnOnceItsOutputsAreOff)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture&) {
        struct TCase {
            const char* Name;
            const char* Steps;
            const char* Wait;
            bool DCRow;
        };
        const TCase cases[] = {
            {"waiting in AC_ApplyVoltage", "  AC_ApplyVoltage(1000.0, 50.0, 'B2');\r\n  AC_HVOff;\r\n", "Wait for AC HVOn",
             false},
            {"waiting in DC_Measure", "  DC_Measure(300.0, 20, 'B2');\r\n", "Wait for DC Measure", true},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            ASSERT_TRUE(page.Run(htLiquid1, "BEGIN\r\n  DC_Measure(500.0, 20, 'A1');\r\nEND.\r\n"));
            ASSERT_TRUE(w.Until([&] { return w.DC.TestRunning(); }, 30));
            ASSERT_TRUE(page.Run(htLiquid2, QByteArray("BEGIN\r\n") + c.Steps + "END.\r\n"));
            ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid2) == QString::fromLatin1(c.Wait); }, 10))
                << page.Message(htLiquid2).toStdString();
            w.Overlaps = 0;
            w.MarkSwaps = 0;
            EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid1) && !page.Runs(htLiquid2); }, 180))
                << page.Message(htLiquid1).toStdString() << " / " << page.Message(htLiquid2).toStdString();
            EXPECT_EQ(w.Overlaps, 0) << "turns with the AC voltage on while a DC output is on";
            EXPECT_EQ(w.MarkSwaps, 0) << "the mark passed from one heating straight to the other";
            const TFStringGrid& grid = c.DCRow ? *w.DC.ML->sgMeasData : *w.W.KQ6350ManualFrame1->ML->sgMeasData;
            const QStringList rows = HandRowCells(grid, QStringLiteral("B2"));
            EXPECT_FALSE(rows.isEmpty()) << "liquid 2's row";
            EXPECT_EQ(rows.count(QStringLiteral("#2:SN-102")), rows.size()) << rows.join(' ').toStdString();
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
            EXPECT_FALSE(w.Data.KQ6351Device1->DCPositive());
            EXPECT_FALSE(w.Data.KQ6351Device1->DCNegative());
            EXPECT_EQ(HVOwner(), -1);
            // The next case starts from a fresh grid of each page.
            for (THeatings h : {htLiquid1, htLiquid2})
                if (page.Runs(h))
                    page.Runner(h).bnRun->Click();
            w.For(2);
        }
    });
}

// A script's DC values after the other heating's DC test at another voltage
// are those it read after its own test.
TEST(KQSeqHandover, ScriptsDCValuesStayItsOwnHeatings)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture&) {
        ASSERT_TRUE(page.Run(htLiquid1,
                             "VAR r1, s1, u1, i1, r2, s2, u2, i2: DOUBLE;\r\n"
                             "BEGIN\r\n"
                             "  DC_Measure(500.0, 20, 'A1');\r\n"
                             "  r1 := GetMeasData(id_DCRES);\r\n"
                             "  s1 := GetMeasData(id_DCSTRESS);\r\n"
                             "  u1 := GetMeasData(id_DCVOLT);\r\n"
                             "  i1 := GetMeasData(id_DCCURR);\r\n"
                             "  Wait(30);\r\n"
                             "  r2 := GetMeasData(id_DCRES);\r\n"
                             "  s2 := GetMeasData(id_DCSTRESS);\r\n"
                             "  u2 := GetMeasData(id_DCVOLT);\r\n"
                             "  i2 := GetMeasData(id_DCCURR);\r\n"
                             "END.\r\n"));
        ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid1).startsWith(QStringLiteral("Wait(")); }, 60))
            << page.Message(htLiquid1).toStdString();
        ASSERT_TRUE(page.Run(htLiquid2, "BEGIN\r\n  DC_Measure(300.0, 20, 'B2');\r\nEND.\r\n"));
        ASSERT_TRUE(w.Until([&] { return !page.Runs(htLiquid1); }, 60)) << page.Message(htLiquid1).toStdString();
        EXPECT_FALSE(page.Runs(htLiquid2)) << "liquid 2's test ended within liquid 1's wait";
        EXPECT_FALSE(HandRowCells(*w.DC.ML->sgMeasData, QStringLiteral("B2")).isEmpty());
        EXPECT_NEAR(w.DC.Metrel->DCVoltage(), 300, 3) << "the tester's last reading is liquid 2's";
        EXPECT_NEAR(page.Global(htLiquid1, "U1"), 500, 5);
        EXPECT_GT(page.Global(htLiquid1, "R1"), 0);
        for (const char* name : {"R", "S", "U", "I"}) {
            const std::string own = std::string(name) + "1", after = std::string(name) + "2";
            EXPECT_EQ(page.Global(htLiquid1, after.c_str()), page.Global(htLiquid1, own.c_str())) << name;
        }
    });
}

// Report lines: in a shared document liquid 2's start and ReportClear leave
// liquid 1's line; with a document per cell every line is in its own cell's
// document, whichever document is open when it is written.
TEST(KQSeqHandover, ScriptsReportLinesStayInTheirOwnDocument)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture& f) {
        // ---- One document for both heatings ----
        ASSERT_TRUE(page.Run(htLiquid1, "BEGIN\r\n  ReportAdd('L1 one;');\r\n  Wait(20);\r\nEND.\r\n"));
        ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid1).startsWith(QStringLiteral("Wait(")); }, 10));
        ASSERT_TRUE(page.Run(htLiquid2, "BEGIN\r\n  ReportClear;\r\n  ReportAdd('L2 one;');\r\nEND.\r\n"));
        EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid1) && !page.Runs(htLiquid2); }, 60));
        EXPECT_EQ(ActiveDocument->XML6351().TestReports().Value(), QStringLiteral("L1 one;L2 one;"));

        // ---- A document per cell ----
        const QString cellDocs[] = {DataPath + QStringLiteral("Cell 1.xml"), DataPath + QStringLiteral("Cell 2.xml")};
        for (int i = 0; i < 2; ++i) {
            TMQXML d;
            d.New();
            ASSERT_TRUE(d.Save(cellDocs[i], false, false));
            TCellInfo cell = w.Data.CellInfo(i);
            cell.XMLFile = cellDocs[i];
            w.Data.SetCellInfo(i, cell);
        }
        // A document written by automatic saves since its last explicit save
        // asks when it opens again: the operator keeps what was written.
        f.Dialogs.Responder = [answer = f.Dialogs.Responder](const TDialogRequest& r) {
            if (r.Text.startsWith(QStringLiteral("The file ")) && r.Text.contains(QStringLiteral("Do you want to restore")))
                return TDialogAnswer{int(mrYes), QString()};
            return answer(r);
        };
        page.ChooseCell(htLiquid1);
        w.For(1);
        ASSERT_TRUE(IsSameFile(ActiveDocument->FileName(), cellDocs[0])) << ActiveDocument->FileName().toStdString();
        // Liquid 1 writes under its voltage, and after it while liquid 2 has
        // opened its own cell's document.
        ASSERT_TRUE(page.Run(htLiquid1,
                             "BEGIN\r\n"
                             "  AC_ApplyVoltage(1000.0, 50.0, 'A1');\r\n"
                             "  ReportAdd('L1 one;');\r\n"
                             "  Wait(10);\r\n"
                             "  AC_HVOff;\r\n"
                             "  Wait(5);\r\n"
                             "  ReportAdd('L1 two;');\r\n"
                             "  Wait(5);\r\n"
                             "  ReportAdd('L1 three;');\r\n"
                             "END.\r\n"));
        ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid1).startsWith(QStringLiteral("Wait(")); }, 60))
            << page.Message(htLiquid1).toStdString();
        // Liquid 2 clears and writes under liquid 1's voltage, then selects
        // its heating once the mark is free.
        ASSERT_TRUE(page.Run(htLiquid2,
                             "VAR s: STRING;\r\n"
                             "BEGIN\r\n"
                             "  ReportClear;\r\n"
                             "  ReportAdd('L2 one;');\r\n"
                             "  s := SampleId;\r\n"
                             "  Wait(30);\r\n"
                             "END.\r\n"));
        EXPECT_TRUE(w.Until([&] { return IsSameFile(ActiveDocument->FileName(), cellDocs[1]); }, 60));
        EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid1); }, 60)) << page.Message(htLiquid1).toStdString();
        EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid2); }, 60));
        EXPECT_EQ(HandReportOf(cellDocs[0]), QStringLiteral("L1 one;L1 two;L1 three;"));
        EXPECT_EQ(HandReportOf(cellDocs[1]), QStringLiteral("L2 one;"));
        // The HTML report of a document written while another was open
        // shows its lines too.
        TMQXML cell1;
        cell1.SetFileName(cellDocs[0]);
        QFile html(cell1.GetReportFile());
        ASSERT_TRUE(html.open(QIODevice::ReadOnly));
        EXPECT_TRUE(html.readAll().contains("L1 one;L1 two;L1 three;"));
        EXPECT_EQ(ActiveDocument->XML6351().TestReports().Value(), QStringLiteral("L2 one;"));
    });
}

// The title says "-Running-" while a run runs and no more once it ended.
TEST(KQSeqHandover, TitleLeavesRunningAtTheEndOfARun)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture&) {
        ASSERT_TRUE(page.Run(htLiquid1, "BEGIN\r\n  Wait(2);\r\nEND.\r\n"));
        w.Step();
        EXPECT_TRUE(w.W.windowTitle().contains(QStringLiteral("-Running-"))) << w.W.windowTitle().toStdString();
        ASSERT_TRUE(w.Until([&] { return !page.Runs(htLiquid1); }, 10));
        w.Step();
        EXPECT_EQ(page.Runner(htLiquid1).bnRun->State(), 0);
        EXPECT_FALSE(w.W.windowTitle().contains(QStringLiteral("-Running-"))) << w.W.windowTitle().toStdString();
    });
}

// The roads that were sound stay so: one heating's AC and DC walk with its
// sample and new series; F1 "Stop Test" on the DC page during a run's DC
// test; Stop on a run that holds the voltage while the other heating's run
// waits for it.
TEST(KQSeqHandover, SoundRoadsStaySo)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture&) {
        {
            SCOPED_TRACE("one heating's AC and DC walk");
            ASSERT_TRUE(page.Run(htLiquid1,
                                 "VAR s: STRING;\r\n"
                                 "BEGIN\r\n"
                                 "  SampleId := 'S1';\r\n"
                                 "  s := SampleId;\r\n"
                                 "  AC_ApplyVoltage(1000.0, 50.0, s);\r\n"
                                 "  AC_NewSerie;\r\n"
                                 "  AC_HVOff;\r\n"
                                 "  DC_Measure(500.0, 20, s);\r\n"
                                 "  DC_NewSerie;\r\n"
                                 "  ReportAdd('done');\r\n"
                                 "END.\r\n"));
            EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid1); }, 120)) << page.Message(htLiquid1).toStdString();
            const QStringList ac = HandRowCells(*w.W.KQ6350ManualFrame1->ML->sgMeasData, QStringLiteral("S1"));
            const QStringList dc = HandRowCells(*w.DC.ML->sgMeasData, QStringLiteral("S1"));
            EXPECT_EQ(ac, QStringList({QStringLiteral("#1:SN-101")}));
            EXPECT_FALSE(dc.isEmpty());
            EXPECT_EQ(dc.count(QStringLiteral("#1:SN-101")), dc.size());
            EXPECT_EQ(ActiveDocument->XML6351().TestReports().Value(), QStringLiteral("done"));
            EXPECT_EQ(w.Overlaps, 0);
        }
        {
            SCOPED_TRACE("F1 Stop Test during a run's DC test");
            ASSERT_TRUE(page.Run(htLiquid1, "BEGIN\r\n  DC_Measure(500.0, 60, 'A2');\r\n  Wait(5);\r\nEND.\r\n"));
            ASSERT_TRUE(w.Until([&] { return w.DC.TestRunning(); }, 30));
            w.W.SelectPage(mpMegaOhm);
            w.Step();
            ASSERT_EQ(w.W.bnF[0]->Caption(), QStringLiteral("Stop Test"));
            w.W.bnF[0]->Click();
            EXPECT_FALSE(page.Runs(htLiquid1));
            EXPECT_TRUE(w.Until([&] { return !w.Data.IsDCTesting() && HVOwner() == -1; }, 30));
            EXPECT_FALSE(w.DC.TestRunning());
            EXPECT_FALSE(w.Data.KQ6351Device1->DCPositive());
            EXPECT_FALSE(w.Data.KQ6351Device1->DCNegative());
            EXPECT_EQ(w.Overlaps, 0);
        }
        {
            SCOPED_TRACE("Stop on the run that holds the voltage while the other waits");
            ASSERT_TRUE(page.Run(htLiquid1, "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'A3');\r\n  Wait(60);\r\nEND.\r\n"));
            ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid1).startsWith(QStringLiteral("Wait(")); }, 60));
            ASSERT_TRUE(page.Run(htLiquid2, "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'B3');\r\n  AC_HVOff;\r\nEND.\r\n"));
            ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid2) == QStringLiteral("Wait for AC HVOn"); }, 10));
            page.Runner(htLiquid1).bnRun->Click();
            EXPECT_FALSE(page.Runs(htLiquid1));
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
            EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid2); }, 120)) << page.Message(htLiquid2).toStdString();
            EXPECT_EQ(HandRowCells(*w.W.KQ6350ManualFrame1->ML->sgMeasData, QStringLiteral("B3")),
                      QStringList({QStringLiteral("#2:SN-102")}));
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
            EXPECT_EQ(HVOwner(), -1);
        }
    });
}

// A run of the heating whose DC outputs are on (the operator's DC test or
// shorting on the DC page): its AC voltage waits until they are off, neither
// the run's start nor DC_HVOff frees their mark, and the run records its own
// row.
TEST(KQSeqHandover, OwnHeatingsDCOutputsHoldItsRunBack)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture&) {
        struct TCase {
            const char* Name;
            bool Shorting;  // else a DC test
            const char* Steps;
            const char* Sample;  // of the run's AC row; none without
        };
        const TCase cases[] = {
            {"the operator's DC test", false, "  AC_ApplyVoltage(1000.0, 50.0, 'A5');\r\n  AC_HVOff;\r\n", "A5"},
            {"the operator's DC test, DC_HVOff first", false,
             "  DC_HVOff;\r\n  AC_ApplyVoltage(1000.0, 50.0, 'A6');\r\n  AC_HVOff;\r\n", "A6"},
            {"the operator's shorting", true, "  AC_ApplyVoltage(1000.0, 50.0, 'A7');\r\n  AC_HVOff;\r\n", "A7"},
            {"the operator's shorting, a run that ends under it", true, "  Wait(1);\r\n", nullptr},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            w.Overlaps = 0;
            w.FreeWithDC = 0;
            // F1 "StartTest" or F2 "Start Shorting" on the DC page.
            w.W.SelectPage(mpMegaOhm);
            w.DC.tfMeasuringTime->SetTimeSeconds(60);
            w.DC.tfShorting->SetTimeSeconds(60);
            w.Step();
            TPanelButton& key = *w.W.bnF[c.Shorting ? 1 : 0];
            ASSERT_TRUE(key.isEnabled());
            ASSERT_EQ(key.State(), c.Shorting ? 5 : 6);
            key.Click();
            w.Step();
            ASSERT_TRUE(c.Shorting ? w.DC.IsShorting() : w.DC.TestRunning());
            ASSERT_EQ(HVOwner(), htLiquid1);
            ASSERT_TRUE(page.Run(htLiquid1, QByteArray("BEGIN\r\n") + c.Steps + "END.\r\n"));
            w.For(3);
            // A run with a voltage to switch on waits (the DC test takes
            // 12 s here, the shorting lasts until the operator ends it); one
            // that ended meanwhile switched off what its heating's mark held.
            if (c.Sample) {
                EXPECT_EQ(page.Message(htLiquid1), QStringLiteral("Wait for AC HVOn"));
            }
            if (c.Shorting && w.DC.IsShorting()) {
                // The operator ends the shorting (F2 "Stop Shorting").
                w.W.SelectPage(mpMegaOhm);
                w.Step();
                ASSERT_EQ(w.W.bnF[1]->State(), 6);
                w.W.bnF[1]->Click();
            }
            EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid1); }, 120)) << page.Message(htLiquid1).toStdString();
            EXPECT_EQ(w.Overlaps, 0) << "turns with the AC voltage on while a DC output is on";
            EXPECT_EQ(w.FreeWithDC, 0) << "turns with the mark free while a DC output is on";
            if (c.Sample) {
                EXPECT_EQ(HandRowCells(*w.W.KQ6350ManualFrame1->ML->sgMeasData, QString::fromLatin1(c.Sample)),
                          QStringList({QStringLiteral("#1:SN-101")}));
            }
            EXPECT_TRUE(w.Until([&] { return !w.DC.TestOf(htLiquid1) && !w.DC.IsShorting(); }, 60));
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
            EXPECT_FALSE(w.Data.KQ6351Device1->DCPositive());
            EXPECT_FALSE(w.Data.KQ6351Device1->DCNegative());
            EXPECT_EQ(HVOwner(), -1);
            w.W.SelectPage(mpSequence);
            if (page.Runs(htLiquid1))
                page.Runner(htLiquid1).bnRun->Click();
            w.For(2);
        }
    });
}

// The first heating's cell deselected (its cell set to none in the data
// module, as a deselection sets it: the strip itself refuses while a run
// runs) while the second heating's run records into the open named
// document: the document stays open, and the run's later row goes into the
// file with its earlier one, not into a new test.
TEST(KQSeqHandover, DeselectionWhileTheOtherHeatingsRunRecordsKeepsItsDocument)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture&) {
        const QString shared = DataPath + QStringLiteral("Shared.xml");
        ActiveDocument->SetFileName(shared);
        ActiveDocument->KQ().SetName(QStringLiteral("Shared"));
        KQGlobal->WinMsgList.load()->SendNotifyAll(wm_KQDocSave, 72, 0);
        ASSERT_TRUE(QFile::exists(shared));
        page.ChooseCell(htLiquid1);
        ASSERT_TRUE(page.Run(htLiquid2,
                             "BEGIN\r\n"
                             "  AC_ApplyVoltage(1000.0, 50.0, 'B1');\r\n"
                             "  AC_HVOff;\r\n"
                             "  Wait(20);\r\n"
                             "  AC_ApplyVoltage(1000.0, 50.0, 'B2');\r\n"
                             "  AC_HVOff;\r\n"
                             "END.\r\n"));
        ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid2).startsWith(QStringLiteral("Wait(")); }, 120))
            << page.Message(htLiquid2).toStdString();
        auto fileRows = [&](const QString& Sample) {
            QStringList cells;
            for (const QStringList& r : FileDataRows(shared, QStringLiteral("KQ/MeasData/Grid"), 4))
                if (r[2] == Sample)
                    cells << r[3];
            return cells;
        };
        ASSERT_EQ(fileRows(QStringLiteral("B1")), QStringList({QStringLiteral("#2:SN-102")}));
        w.Data.SetActSelectHeating(htLiquid1);
        ASSERT_EQ(w.Data.ActCellToMeasure(), 1);
        w.Step();
        w.Data.SetActCellToMeasure(-1);
        w.Step();
        ASSERT_EQ(w.Data.ActCellToMeasure(), -1);
        EXPECT_TRUE(IsSameFile(ActiveDocument->FileName(), shared)) << ActiveDocument->FileName().toStdString();
        EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid2); }, 120)) << page.Message(htLiquid2).toStdString();
        EXPECT_EQ(fileRows(QStringLiteral("B2")), QStringList({QStringLiteral("#2:SN-102")}))
            << "the run's later row stays with its earlier one";
        EXPECT_EQ(fileRows(QStringLiteral("B1")), QStringList({QStringLiteral("#2:SN-102")}));
        EXPECT_TRUE(FileDataRows(DataPath + QStringLiteral("New Test.xml"), QStringLiteral("KQ/MeasData/Grid"), 4).empty());
    });
}

// The close key and the signal's close while liquid 1's run is in its DC
// test and liquid 2's run waits for the mark, in AC_ApplyVoltage or in
// AC_Record after an earlier OK, also when the close comes in the pause at
// the end of liquid 1's test: from the moment the close begins no run takes
// the mark and the AC voltage never comes on; at the end every output is
// off.
TEST(KQSeqHandoverClose, NoVoltageComesOnWhileTheProgramCloses)
{
    struct TCase {
        const char* Name;
        bool Signal;      // else the close key
        bool Record;      // liquid 2 waits in AC_Record, else in AC_ApplyVoltage
        bool InEndPause;  // the close comes in the pause at the end of liquid 1's test
    };
    for (const TCase c : {TCase{"close key, AC_ApplyVoltage", false, false, false},
                          TCase{"close key, AC_Record", false, true, false},
                          TCase{"signal, AC_ApplyVoltage", true, false, false},
                          TCase{"signal, AC_Record", true, true, false},
                          TCase{"close key in the pause at the DC test's end", false, false, true}}) {
        SCOPED_TRACE(c.Name);
        HandProgram([&c](THandWorld& w, THandPage& page, TProgramFolderFixture&) {
            const QByteArray dc = c.InEndPause ? "BEGIN\r\n  DC_Measure(500.0, 20, 'A1');\r\nEND.\r\n"
                                               : "BEGIN\r\n  DC_Measure(500.0, 40, 'A1');\r\nEND.\r\n";
            if (c.Record) {
                // Liquid 2's voltage was answered OK before; its recording
                // comes while liquid 1 measures.
                ASSERT_TRUE(page.Run(htLiquid2,
                                     "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'B1');\r\n  AC_HVOff;\r\n  Wait(5);\r\n"
                                     "  AC_Record('B2', 10);\r\nEND.\r\n"));
                ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid2).startsWith(QStringLiteral("Wait(")); }, 60))
                    << page.Message(htLiquid2).toStdString();
                ASSERT_TRUE(page.Run(htLiquid1, dc));
                ASSERT_TRUE(w.Until([&] { return w.DC.TestRunning(); }, 30));
            } else {
                ASSERT_TRUE(page.Run(htLiquid1, dc));
                ASSERT_TRUE(w.Until([&] { return w.DC.TestRunning(); }, 30));
                ASSERT_TRUE(page.Run(htLiquid2, "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'B2');\r\n  AC_HVOff;\r\nEND.\r\n"));
            }
            const QString wait = c.Record ? QStringLiteral("AC Record") : QStringLiteral("Wait for AC HVOn");
            ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid2) == wait; }, 20))
                << page.Message(htLiquid2).toStdString();
            ASSERT_EQ(HVOwner(), htLiquid1);
            w.ACTurns = 0;
            w.HeldTurns[htLiquid2] = 0;
            const auto close = [&] {
                w.Closed = true;
                if (c.Signal)
                    w.W.CloseOnSignal(SIGTERM);
                else
                    w.W.bnCloseClick();
            };
            if (c.InEndPause) {
                // The tester ends the test by itself; the page's pause
                // before its outputs go off runs the program.
                w.OnTurn = [&] {
                    if (w.DC.TestOf(htLiquid1) && !w.DC.TestRunning() && !w.Closed) {
                        w.OnTurn = nullptr;
                        close();
                    }
                };
                EXPECT_TRUE(w.Until([&] { return w.Closed && !w.DC.TestOf(htLiquid1); }, 60));
                w.OnTurn = nullptr;
            } else {
                close();
            }
            EXPECT_EQ(w.ACTurns, 0) << "turns (75 ms) with the AC voltage on during the close";
            EXPECT_EQ(w.HeldTurns[htLiquid2], 0) << "turns with liquid 2 holding the mark during the close";
            EXPECT_FALSE(page.Runs(htLiquid1));
            EXPECT_FALSE(page.Runs(htLiquid2));
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
            EXPECT_FALSE(w.DC.TestRunning());
            EXPECT_FALSE(w.Data.KQ6351Device1->DCPositive());
            EXPECT_FALSE(w.Data.KQ6351Device1->DCNegative());
        });
    }
}

namespace {

// The Setup page's heating tab, shown as the operator opens it.
TKQ6350HeatSetup& HandHeatSetup(THandWorld& W)
{
    W.W.SelectPage(mpSetup);
    TKQ6350SetupFrame& s = *W.W.KQ6350SetupFrame1;
    s.PageControl1->SetActivePage(s.tbHeating);
    ProcessEvents();
    return *s.KQ6350HeatSetup1;
}

const QString SHandCellUnderVoltage = QStringLiteral("The high voltage of this cell is on.");
const QString SHandSelectedCellUnderVoltage = QStringLiteral("The high voltage of the selected cell is on.");

}  // namespace

// Liquid 1 is the last connected heating, with its DC test or the
// operator's AC voltage on; its cell button off on the Setup page, or a
// file chosen in the Setup page's file column (which ends the selection), is
// refused with a word why: the mark never is free while an output is on.
// For the DC test, liquid 2 then connected again and its run's AC voltage
// waits until the DC outputs are off, and records its row; for the AC
// voltage, "HV OFF" frees the mark.
TEST(KQSeqHandoverDisconnect, CellButtonOffLeavesNoFreeMarkUnderAnOutput)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture& f) {
        struct TCase {
            const char* Name;
            bool DCTest;      // else the AC voltage by hand
            bool FileColumn;  // else the cell button
        };
        for (const TCase c : {TCase{"the AC voltage by hand, the cell button", false, false},
                              TCase{"a DC test, the cell button", true, false},
                              TCase{"the AC voltage by hand, the file column", false, true}}) {
            SCOPED_TRACE(c.Name);
            const bool dcTest = c.DCTest;
            TKQ6350HeatSetup& hs = HandHeatSetup(w);
            if (!w.Data.HeatSourceConnected().Contains(htLiquid1))
                hs.bnCell1->Click();
            if (w.Data.HeatSourceConnected().Contains(htLiquid2))
                hs.bnCell2->Click();
            w.Step();
            ASSERT_FALSE(w.Data.HeatSourceConnected().Contains(htLiquid2));
            ASSERT_TRUE(w.Data.HeatSourceConnected().Contains(htLiquid1));
            page.ChooseCell(htLiquid1);
            if (dcTest) {
                w.W.SelectPage(mpMegaOhm);
                w.DC.tfMeasuringTime->SetTimeSeconds(20);
            } else {
                w.W.SelectPage(mpManual);
                w.W.KQ6350ManualFrame1->edRefVoltage->SetValue(800);
            }
            w.Step();
            ASSERT_TRUE(w.W.bnF[0]->isEnabled());
            w.W.bnF[0]->Click();
            w.Step();
            ASSERT_TRUE(dcTest ? w.DC.TestRunning() : w.Data.HVSource()->IsHVOn());
            ASSERT_EQ(HVOwner(), htLiquid1);
            w.Overlaps = 0;
            w.FreeWithDC = 0;
            w.FreeWithAC = 0;
            const qsizetype texts = f.Texts().size();
            if (c.FileColumn) {
                // Cell 1's file column clicked (a first click may only
                // select); the file manager, if it shows, is left with OK.
                int shown = 0;
                TScopedModalHook hook([&](TForm* Form) {
                    ++shown;
                    Form->SetModalResult(mrOk);
                });
                w.W.SelectPage(mpSetup);
                TKQ6350SetupFrame& setup = *w.W.KQ6350SetupFrame1;
                setup.PageControl1->SetActivePage(setup.tbSettings);
                ProcessEvents();
                TKQ6350CellFrame& cells = *setup.KQ6350CellFrame1;
                const TRect r = cells.sgCellParams->CellRect(TKQ6350CellFrame::colFile, 1);
                const QPoint at((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
                for (int i = 0; i < 2 && shown == 0 && f.Texts().size() == texts; ++i) {
                    QTest::mouseClick(cells.sgCellParams, Qt::LeftButton, {}, at);
                    ProcessEvents();
                }
                w.Step();
                EXPECT_EQ(shown, 0) << "the file manager";
                EXPECT_TRUE(f.Texts().mid(texts).join('|').contains(SHandSelectedCellUnderVoltage))
                    << f.Texts().join('|').toStdString();
            } else {
                HandHeatSetup(w).bnCell1->Click();
                w.Step();
                EXPECT_TRUE(f.Texts().mid(texts).join('|').contains(SHandCellUnderVoltage))
                    << f.Texts().join('|').toStdString();
            }
            EXPECT_TRUE(w.Data.HeatSourceConnected().Contains(htLiquid1));
            EXPECT_EQ(w.Data.ActSelectHeating(), htLiquid1);
            EXPECT_EQ(HVOwner(), htLiquid1);
            if (dcTest) {
                // Liquid 2 back with its cell; its run's AC voltage waits.
                HandHeatSetup(w).bnCell2->Click();
                w.Step();
                ASSERT_TRUE(w.Data.HeatSourceConnected().Contains(htLiquid2));
                page.ChooseCell(htLiquid2);
                ASSERT_TRUE(page.Run(htLiquid2, "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'B4');\r\n  AC_HVOff;\r\nEND.\r\n"));
                EXPECT_TRUE(w.Until([&] { return !w.DC.TestOf(htLiquid1) && !page.Runs(htLiquid2); }, 120))
                    << page.Message(htLiquid2).toStdString();
                EXPECT_EQ(HandRowCells(*w.W.KQ6350ManualFrame1->ML->sgMeasData, QStringLiteral("B4")),
                          QStringList({QStringLiteral("#2:SN-102")}));
            } else {
                w.For(2);
                w.W.SelectPage(mpManual);
                w.Step();
                ASSERT_EQ(w.W.bnF[0]->Caption(), QStringLiteral("HV OFF"));
                w.W.bnF[0]->Click();
                w.Step();
            }
            EXPECT_EQ(w.FreeWithDC, 0) << "turns with the mark free while a DC output is on";
            EXPECT_EQ(w.FreeWithAC, 0) << "turns with the mark free while the AC voltage is on";
            EXPECT_EQ(w.Overlaps, 0) << "turns with the AC voltage on while a DC output is on";
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
            EXPECT_FALSE(w.Data.KQ6351Device1->DCPositive());
            EXPECT_EQ(HVOwner(), -1);
            // Both heatings connected with their cells for the next case.
            if (!w.Data.HeatSourceConnected().Contains(htLiquid2)) {
                HandHeatSetup(w).bnCell2->Click();
                w.Step();
            }
            page.ChooseCell(htLiquid2);
            page.ChooseCell(htLiquid1);
            w.For(1);
        }
    });
}

// The operator's AC voltage on liquid 1 while the selection moves to liquid
// 2 (liquid 1's cell button off on the Setup page, or any other road that
// moves it): "HV OFF" frees the mark of liquid 1, which holds the voltage,
// and puts out its lamp; liquid 2's run then takes the mark and records its
// row.
TEST(KQSeqHandoverDisconnect, HVOffFreesTheMarkOfTheHeatingThatHoldsTheVoltage)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture&) {
        for (const bool setupPage : {true, false}) {
            SCOPED_TRACE(setupPage ? "liquid 1 off on the Setup page" : "the selection moved to liquid 2");
            HandVoltageOnByHand(w, page);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            if (setupPage)
                HandHeatSetup(w).bnCell1->Click();
            else
                w.Data.SetActSelectHeating(htLiquid2);
            w.Step();
            w.W.SelectPage(mpManual);
            w.Step();
            ASSERT_EQ(w.W.bnF[0]->Caption(), QStringLiteral("HV OFF"));
            w.W.bnF[0]->Click();
            w.Step();
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
            EXPECT_EQ(HVOwner(), -1);
            EXPECT_FALSE(w.Data.KQ6351Device1->HVOnLED1());
            const QString sample = setupPage ? QStringLiteral("B5") : QStringLiteral("B6");
            ASSERT_TRUE(page.Run(htLiquid2, "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, '" + sample.toLatin1() +
                                                "');\r\n  AC_HVOff;\r\nEND.\r\n"));
            EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid2); }, 120)) << page.Message(htLiquid2).toStdString();
            EXPECT_EQ(HandRowCells(*w.W.KQ6350ManualFrame1->ML->sgMeasData, sample),
                      QStringList({QStringLiteral("#2:SN-102")}));
            EXPECT_EQ(HVOwner(), -1);
            // For the next case: the heatings as at the start, everything off.
            if (page.Runs(htLiquid2))
                page.Runner(htLiquid2).bnRun->Click();
            ManualSetHVOff(w.Data);
            ResetHVOwnerForTest();
            if (!w.Data.HeatSourceConnected().Contains(htLiquid1)) {
                HandHeatSetup(w).bnCell1->Click();
                w.Step();
            }
            page.ChooseCell(htLiquid2);
            page.ChooseCell(htLiquid1);
            w.For(1);
        }
    });
}

// Both liquid heatings switched on from their keys on the C tan delta
// page's strip, then the simulated box finds the liquid cells' temperature
// and regulation cables switched: both heaters go off within 10 s and stay
// off, the program log names each, whether liquid 1 is selected (the line
// says so) or the solid place (the line keeps its text for the liquid
// places; the heaters go off all the same).
TEST(KQSeqHandoverAlarms, SwitchedLiquidCablesSwitchBothHeatersOffWhateverPlaceIsSelected)
{
    HandProgram([](THandWorld& w, THandPage&, TProgramFolderFixture&) {
        TKQ6351Device& box = *w.Data.KQ6351Device1;
        const QString cables = QStringLiteral("Temp/Reg Cables switched");
        for (const bool solid : {false, true}) {
            SCOPED_TRACE(solid ? "the solid place selected" : "liquid 1 selected");
            w.W.SelectPage(mpManual);
            w.Step();
            TKQ6350HeatFrame& strip = *w.W.KQ6350ManualFrame1->KQ6350HeatFrame1;
            for (THeatings h : {htLiquid1, htLiquid2}) {
                TPanelButton& key = *(h == htLiquid1 ? strip.bnDoHeat1 : strip.bnDoHeat2);
                ASSERT_TRUE(w.Until([&] { return key.isEnabled() && key.isVisible(); }, 60)) << int(h);
                QTest::mouseClick(&key, Qt::LeftButton);
                w.Step();
                ASSERT_TRUE(w.Data.IsHeating(h)) << int(h);
            }
            if (solid) {
                // (The screen's roads to the solid place disconnect the liquid
                // places first, which switches their heaters off: the place is
                // selected as the data module takes a stored selection.)
                w.Data.SetActSelectHeating(htSolid);
                w.Step();
                ASSERT_EQ(w.Data.ActSelectHeating(), htSolid);
                ASSERT_TRUE(w.Data.IsHeating(htLiquid1) && w.Data.IsHeating(htLiquid2));
            }
            const qsizetype logBefore = TKQGlobalFolders::ProgramLogText().size();
            box.SetSimulatedCablesSwitched(true);
            const uint32_t flagged = TickCount();
            EXPECT_TRUE(w.Until([&] { return !w.Data.IsHeating(htLiquid1) && !w.Data.IsHeating(htLiquid2); }, 10));
            EXPECT_LE(TicksSince(flagged), 10000u);
            w.For(3);
            for (THeatings h : {htLiquid1, htLiquid2}) {
                EXPECT_FALSE(w.Data.IsHeating(h)) << int(h);
                EXPECT_FALSE(box.IsHeating(h)) << int(h);
            }
            EXPECT_EQ(w.W.AlarmText() == cables, !solid) << w.W.AlarmText().toStdString();
            const QString log = TKQGlobalFolders::ProgramLogText().mid(logBefore);
            for (int h : {htLiquid1, htLiquid2}) {
                EXPECT_EQ(log.count(QStringLiteral("%1: %2 switched off").arg(cables, SeqHeatingName(h))), 1)
                    << log.toStdString();
            }
            box.SetSimulatedCablesSwitched(false);
            w.For(2);
        }
    });
}

namespace {

// The operator's screen for one question (the texts starting with Prefix):
// the real box (modal when asked, without modality when shown); every other
// request as the fixture's scripted dialogs answer it.
class THandRealScreen : public IDialogService {
public:
    THandRealScreen(TScriptedDialogs& AScripted, const QString& APrefix) : Scripted(AScripted), Prefixes{APrefix} {}
    THandRealScreen(TScriptedDialogs& AScripted, const QStringList& APrefixes)
        : Scripted(AScripted), Prefixes(APrefixes)
    {
    }
    bool Real(const TDialogRequest& R) const
    {
        return std::any_of(Prefixes.begin(), Prefixes.end(), [&R](const QString& P) { return R.Text.startsWith(P); });
    }
    TDialogAnswer Ask(const TDialogRequest& R) override { return Real(R) ? Gui.Ask(R) : Scripted.Ask(R); }
    void Show(const TDialogRequest& R, TDialogAnswered Answered) override
    {
        if (Real(R))
            Gui.Show(R, std::move(Answered));
        else
            IDialogService::Show(R, std::move(Answered));
    }
    void Withdraw(const QString& Key) override { Gui.Withdraw(Key); }
    TScriptedDialogs& Scripted;
    QStringList Prefixes;
    TGuiDialogs Gui;
};

// Calls OnShown (from the event loop, once the box is up: inside a modal
// box's own loop too) whenever a box whose text starts with Prefix shows.
// OnShown gets a guarded pointer: the program may withdraw and free the box
// while OnShown runs events (a stopped run's question), so it is checked
// before every use.
class THandBoxWatch : public QObject {
public:
    explicit THandBoxWatch(const QString& APrefix) : Prefix(APrefix) { qApp->installEventFilter(this); }
    ~THandBoxWatch() override { qApp->removeEventFilter(this); }
    QString Prefix;
    std::function<void(const QPointer<QMessageBox>&)> OnShown;
    bool eventFilter(QObject* O, QEvent* E) override
    {
        if (E->type() == QEvent::Show)
            if (auto* b = qobject_cast<QMessageBox*>(O); b && b->text().startsWith(Prefix) && OnShown) {
                QPointer<QMessageBox> box(b);
                QTimer::singleShot(0, b, [this, box] {
                    if (box)
                        OnShown(box);
                });
            }
        return false;
    }
};

// A click through the window system (where a modal box holds it back).
void HandClickThroughWindow(QWidget& Button)
{
    QWidget& window = *Button.window();
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      Button.mapTo(&window, Button.rect().center()));
}

}  // namespace

// A run switches its voltage on for a cell without a file: the question
// whether to give it one comes up. While it is open, "HV OFF" (a click on
// F1 of the C tan delta page, or the keyboard's F5 while the question has
// the keyboard) switches the voltage off, and a second question for the
// same cell does not pile up over it.
TEST(KQSeqHandoverBoxes, HVOffWorksWhileARunsQuestionIsOpen)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture& f) {
        for (const bool byKeyboard : {false, true}) {
            SCOPED_TRACE(byKeyboard ? "the keyboard's F5" : "a click on F1");
            // Liquid 2 selected: the run's selection of liquid 1 asks.
            page.ChooseCell(htLiquid2);
            w.For(1);
            THandRealScreen screen(f.Dialogs, QStringLiteral("There is no file assigned"));
            SetDialogService(&screen);
            THandBoxWatch watch(QStringLiteral("There is no file assigned"));
            int questions = 0;
            int piledUp = 0;
            bool onAtTheQuestion = false, offAfterThePress = false;
            watch.OnShown = [&](const QPointer<QMessageBox>& box) {
                if (++questions > 1) {
                    // A second question over the first (it should not come).
                    ++piledUp;
                    if (box)
                        box->button(QMessageBox::No)->click();
                    return;
                }
                ProcessEvents();
                onAtTheQuestion = w.Data.HVSource()->IsHVOn();
                // The cell's question again while it is open.
                w.G.WinMsgList.load()->PostNotifyAll(wm_NoCellFileAssigned, 0, 0);
                ProcessEvents();
                // HV OFF through the window system, where a modal box
                // would hold the key back.
                if (byKeyboard) {
                    if (box)
                        QTest::keyClick(box->windowHandle(), Qt::Key_F5);
                } else {
                    HandClickThroughWindow(*w.W.bnF[0]);
                }
                ProcessEvents();
                offAfterThePress = !w.Data.HVSource()->IsHVOn();
                if (box && box->isVisible())
                    QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
            };
            const bool ran =
                page.Run(htLiquid1, "BEGIN\r\n  AC_ApplyVoltage(1500.0, 50.0, 'Q1');\r\n  Wait(30);\r\nEND.\r\n");
            EXPECT_TRUE(ran);
            EXPECT_TRUE(w.Until(
                [&] { return questions > 0 && !UnaskedBoxOpen(SeqQuestionKey(htLiquid1, QStringLiteral("NoCellFile:1"))); },
                60));
            SetDialogService(&f.Dialogs);
            EXPECT_TRUE(onAtTheQuestion) << "the voltage on while the question is open";
            EXPECT_TRUE(offAfterThePress) << "HV OFF switched the voltage off";
            EXPECT_EQ(piledUp, 0) << "questions over the open one";
            EXPECT_FALSE(page.Runs(htLiquid1));
            w.For(2);
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
            EXPECT_EQ(HVOwner(), -1);
            if (page.Runs(htLiquid1))
                page.Runner(htLiquid1).bnRun->Click();
            ManualSetHVOff(w.Data);
            w.For(1);
        }
    });
}

// A run's DC test cut before its time (an interlock opened for 3 s, the
// tester's link gone) ends the run with the reason in its message and the
// program log; the rows measured until then stay. A box emergency still
// stops the run at once, as it did.
TEST(KQSeqHandoverBoxes, DCTestCutBeforeItsTimeEndsItsRun)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture&) {
        struct TCase {
            const char* Name;
            std::function<void()> Cut;
            const char* Reason;  // in the run's message; none when the run is stopped at once
            const char* Alarm;   // the alarm that cut the test, in the program log (none: no alarm)
        };
        TKQ6351Device& box = *w.Data.KQ6351Device1;
        const TCase cases[] = {
            {"an open interlock",
             [&] {
                 box.SetSimulatedInputs(false, true, false);
                 w.For(3);
                 box.SetSimulatedInputs(false, false, false);
             },
             // The emergency stop ends every run at once, with the reason.
             "Sequence stopped: Interlock #1", "Interlock #1"},
            {"the tester's link gone", [&] { w.DC.Metrel->Close(); }, "DC_Measure: test cut (DC tester: Init)",
             nullptr},
            {"a box emergency",
             [&] {
                 box.SetSimulatedInputs(true, false, false);
                 w.For(3);
                 box.SetSimulatedInputs(false, false, false);
             },
             nullptr, "Emergency"},
        };
        int n = 0;
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            const QString sample = QStringLiteral("K%1").arg(++n);
            const qsizetype logBefore = TKQGlobalFolders::ProgramLogText().size();
            ASSERT_TRUE(page.Run(htLiquid1, "BEGIN\r\n  DC_Measure(500.0, 60, '" + sample.toLatin1() +
                                                "');\r\n  ReportAdd('went on');\r\nEND.\r\n"));
            // A row measured, the test still running.
            ASSERT_TRUE(w.Until([&] { return !HandRowCells(*w.DC.ML->sgMeasData, sample).isEmpty(); }, 60));
            ASSERT_TRUE(w.DC.TestRunning());
            c.Cut();
            EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid1); }, 30)) << page.Message(htLiquid1).toStdString();
            EXPECT_TRUE(w.Until([&] { return !w.DC.TestOf(htLiquid1); }, 30));
            EXPECT_FALSE(ActiveDocument->XML6351().TestReports().Value().contains(QStringLiteral("went on")));
            if (c.Reason) {
                EXPECT_EQ(page.Message(htLiquid1), QString::fromLatin1(c.Reason));
                EXPECT_TRUE(TKQGlobalFolders::ProgramLogText().mid(logBefore).contains(QString::fromLatin1(c.Reason)));
            }
            if (c.Alarm) {
                EXPECT_EQ(TKQGlobalFolders::ProgramLogText().mid(logBefore).count(
                              QString::fromLatin1(c.Alarm) + QStringLiteral(": the DC test switched off")),
                          1);
            }
            EXPECT_FALSE(HandRowCells(*w.DC.ML->sgMeasData, sample).isEmpty()) << "the rows measured stay";
            EXPECT_FALSE(w.Data.KQ6351Device1->DCPositive());
            EXPECT_FALSE(w.Data.KQ6351Device1->DCNegative());
            EXPECT_EQ(HVOwner(), -1);
            // The tester back for the next case.
            if (w.DC.Metrel->State() == mtInit)
                w.DC.Metrel->Open();
            ASSERT_TRUE(w.Until(
                [&] {
                    const TMetrelStates st = w.DC.Metrel->State();
                    return st == mtIsPowerOn || st == mtMeasureFailed || st == mtTestDone;
                },
                60));
            w.W.esAlarmsClick();
            w.For(1);
        }
    });
}

// A run's shorting cut before its time by an open interlock ends the run
// with the reason in its message and the program log (the specimen was
// not discharged for the time asked); the outputs are off and the mark
// free.
TEST(KQSeqHandoverBoxes, ShortingCutBeforeItsTimeEndsItsRun)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture&) {
        TKQ6351Device& box = *w.Data.KQ6351Device1;
        const qsizetype logBefore = TKQGlobalFolders::ProgramLogText().size();
        ASSERT_TRUE(page.Run(htLiquid1, "BEGIN\r\n  DC_Shorting(600);\r\n  ReportAdd('went on');\r\nEND.\r\n"));
        ASSERT_TRUE(w.Until([&] { return w.DC.IsShorting(); }, 60)) << page.Message(htLiquid1).toStdString();
        box.SetSimulatedInputs(false, true, false);
        w.For(3);
        box.SetSimulatedInputs(false, false, false);
        EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid1); }, 30)) << page.Message(htLiquid1).toStdString();
        // The emergency stop ends every run at once, with the reason.
        const QString why = QStringLiteral("Sequence stopped: Interlock #1");
        EXPECT_EQ(page.Message(htLiquid1), why);
        EXPECT_TRUE(TKQGlobalFolders::ProgramLogText().mid(logBefore).contains(why));
        EXPECT_EQ(TKQGlobalFolders::ProgramLogText().mid(logBefore).count(
                      QStringLiteral("Interlock #1: the shorting switched off")),
                  1);
        EXPECT_FALSE(ActiveDocument->XML6351().TestReports().Value().contains(QStringLiteral("went on")));
        EXPECT_FALSE(w.DC.IsShorting());
        EXPECT_FALSE(box.DCPositive());
        EXPECT_FALSE(box.DCNegative());
        EXPECT_EQ(HVOwner(), -1);
        w.W.esAlarmsClick();
        w.For(1);
    });
}

// A run's DC voltage above the cells' limit asks first: the run waits for
// the answer (Yes measures at that voltage, No ends the run), and meanwhile
// the window's keys work (F1 on the Sequence page stops the run; a late
// Yes then starts nothing).
TEST(KQSeqHandoverBoxes, DCVoltageQuestionWaitsWithoutLockingTheWindow)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture& f) {
        const QString prefix = QStringLiteral("A T T E N T I O N");
        struct TCase {
            const char* Name;
            int Answer;      // mrYes, mrNo, or mrNone: F1 on the Sequence page first, then Yes
            bool Measures;
        };
        const TCase cases[] = {{"Yes", mrYes, true}, {"No", mrNo, false}, {"F1 first", mrNone, false}};
        int n = 0;
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            const QString sample = QStringLiteral("V%1").arg(++n);
            THandRealScreen screen(f.Dialogs, prefix);
            SetDialogService(&screen);
            THandBoxWatch watch(prefix);
            int questions = 0;
            bool waited = false, stoppedByKey = false, testStarted = false;
            watch.OnShown = [&](const QPointer<QMessageBox>& box) {
                ++questions;
                // The run waits for the answer, nothing measured yet.
                w.For(2);
                waited = page.Runs(htLiquid1) && !w.DC.TestRunning();
                if (c.Answer == mrNone) {
                    w.W.SelectPage(mpSequence);
                    w.Step();
                    HandClickThroughWindow(*w.W.bnF[0]);
                    ProcessEvents();
                    stoppedByKey = !page.Runs(htLiquid1);
                }
                // F1 first: the stopped run's question is withdrawn and freed.
                if (box && box->isVisible())
                    QTest::mouseClick(box->button(c.Answer == mrNo ? QMessageBox::No : QMessageBox::Yes),
                                      Qt::LeftButton);
                w.For(1);
                testStarted = w.DC.TestRunning();
            };
            ASSERT_TRUE(page.Run(htLiquid1, "BEGIN\r\n  DC_Measure(2000.0, 20, '" + sample.toLatin1() +
                                                "');\r\nEND.\r\n"));
            EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid1) && !w.DC.TestOf(htLiquid1); }, 120))
                << page.Message(htLiquid1).toStdString();
            SetDialogService(&f.Dialogs);
            EXPECT_EQ(questions, 1);
            EXPECT_TRUE(waited) << "the run waits for the answer";
            EXPECT_EQ(testStarted, c.Measures);
            if (c.Answer == mrNone) {
                EXPECT_TRUE(stoppedByKey) << "F1 stopped the run while the question was open";
            }
            EXPECT_EQ(!HandRowCells(*w.DC.ML->sgMeasData, sample).isEmpty(), c.Measures);
            if (c.Measures) {
                EXPECT_NEAR(w.DC.Metrel->DCRefVoltage(), 2000, 1e-9);
            }
            EXPECT_FALSE(w.Data.KQ6351Device1->DCPositive());
            EXPECT_EQ(HVOwner(), -1);
            // The next case from the page's own voltage again.
            w.DC.SetVoltageConfirmed(0);
            w.For(1);
        }
    });
}

namespace {

// The open box nobody asked for whose text starts with Prefix, or null.
QMessageBox* HandOpenBox(const QString& Prefix)
{
    for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(t); b && b->isVisible() && IsUnaskedBox(b) && b->text().startsWith(Prefix))
            return b;
    return nullptr;
}

// The window gets the keyboard, as a desktop gives it when the operator
// clicks it or its window manager focuses a new window.
void HandGiveKeyboard(QWidget& Window)
{
    Window.activateWindow();
    ProcessEvents();
}

// A visible prompt window of a run, or null (with Text: one showing it).
TSeqInfo* HandPromptWindow(const QString& Text = QString())
{
    for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<TSeqInfo*>(t); p && p->isVisible() && !p->IsHelp &&
                                                  p->RichEdit1->toPlainText().contains(Text))
            return p;
    return nullptr;
}

const QString SHandAccuracy = QStringLiteral("It is not possible to get a valid");

}  // namespace

// Two boxes nobody asked for, the second raised while the first has the
// keyboard: OK on the first leaves the second open with its question, and
// the run that waits for the second goes on only with its own answer.
TEST(KQSeqHandoverUnasked, AnsweringOneBoxLeavesTheOtherOpen)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture& f) {
        struct TCase {
            const char* Name;
            const char* First;   // the start of the first box's text
            const char* Second;  // ... and of the second's
            std::function<void()> RaiseFirst;
            std::function<void()> RaiseSecond;
            std::function<bool()> SecondWaits;  // its run (if any) waits for it
        };
        const auto raiseAccuracy = [&] {
            w.G.WinMsgList.load()->PostNotifyAll(wm_ShowAccuracyMessage, 0, 0);
            ProcessEvents();
        };
        const auto runUntilBox = [&](THeatings Heat, const QByteArray& Source, const QString& Text) {
            ASSERT_TRUE(page.Run(Heat, Source));
            ASSERT_TRUE(w.Until([&] { return HandOpenBox(Text) != nullptr; }, 60)) << page.Message(Heat).toStdString();
        };
        const TCase cases[] = {
            {"the accuracy question and a cell without a file", "It is not possible", "There is no file assigned",
             raiseAccuracy,
             [&] {
                 w.G.WinMsgList.load()->PostNotifyAll(wm_NoCellFileAssigned, 0, 0);
                 ProcessEvents();
             },
             [] { return true; }},
            {"the accuracy question and a run's DC voltage question", "It is not possible", "A T T E N T I O N",
             raiseAccuracy,
             [&] { runUntilBox(htLiquid1, "BEGIN\r\n  DC_Measure(2000.0, 20, 'U1');\r\nEND.\r\n", "A T T E N T I O N"); },
             [&] { return page.Runs(htLiquid1) && !w.DC.TestRunning(); }},
            {"two runs' error windows", "Error one", "Error two",
             [&] { runUntilBox(htLiquid1, "BEGIN\r\n  ErrorWindow('Error one');\r\nEND.\r\n", "Error one"); },
             [&] {
                 runUntilBox(htLiquid2, "BEGIN\r\n  ErrorWindow('Error two');\r\n  ReportAdd('went on');\r\nEND.\r\n",
                             "Error two");
             },
             [&] { return page.Runs(htLiquid2); }},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            THandRealScreen screen(f.Dialogs, QStringList{SHandAccuracy, QStringLiteral("There is no file assigned"),
                                                          QStringLiteral("A T T E N T I O N"), QStringLiteral("Error ")});
            SetDialogService(&screen);
            c.RaiseFirst();
            QPointer<QMessageBox> first = HandOpenBox(QString::fromLatin1(c.First));
            ASSERT_TRUE(first);
            HandGiveKeyboard(*first);
            c.RaiseSecond();
            QPointer<QMessageBox> second = HandOpenBox(QString::fromLatin1(c.Second));
            ASSERT_TRUE(second);
            ASSERT_TRUE(first) << "the first box went when the second came";
            EXPECT_NE(second->parentWidget(), first.data()) << "the second box belongs to the first";
            QTest::mouseClick(first->button(QMessageBox::Ok), Qt::LeftButton);
            w.For(2);
            EXPECT_TRUE(second && second->isVisible()) << "the second box went with the first";
            EXPECT_TRUE(c.SecondWaits()) << "its run goes on unanswered";
            EXPECT_FALSE(ActiveDocument->XML6351().TestReports().Value().contains(QStringLiteral("went on")));
            // The second answered: its run ends.
            if (second)
                QTest::mouseClick(second->button(second->button(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok),
                                  Qt::LeftButton);
            EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid1) && !page.Runs(htLiquid2); }, 60));
            SetDialogService(&f.Dialogs);
            CloseUnaskedBoxes();
            w.DC.SetVoltageConfirmed(0);
            w.For(1);
        }
    });
}

// A dialog the operator opened is open (modal), and a box nobody asked for
// comes up meanwhile: F5 in that box never switches the voltage on behind
// the dialog, whether the window system holds the key back or hands it to
// the box; "HV OFF" may still act.
TEST(KQSeqHandoverUnasked, KeysOfABoxBehindAModalDialogNeverSwitchOn)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture& f) {
        struct TCase {
            const char* Name;
            bool ThroughWindowSystem;
            bool VoltageOnBefore;  // "HV OFF" on F1 when the key comes
        };
        const TCase cases[] = {{"through the window system", true, false},
                               {"handed to the box", false, false},
                               {"HV OFF handed to the box", false, true}};
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            if (c.VoltageOnBefore) {
                HandVoltageOnByHand(w, page);
            } else {
                page.ChooseCell(htLiquid1);
                w.W.SelectPage(mpManual);
                w.W.KQ6350ManualFrame1->edRefVoltage->SetValue(500);
                w.Step();
                ASSERT_EQ(w.W.bnF[0]->Caption(), QStringLiteral("High Voltage  ON"));
                ASSERT_TRUE(w.W.bnF[0]->isEnabled());
            }
            THandRealScreen screen(f.Dialogs, QStringList{SHandAccuracy, QStringLiteral("The operator's")});
            SetDialogService(&screen);
            bool sent = false, onBehind = false;
            QTimer::singleShot(0, [&] {
                w.G.WinMsgList.load()->PostNotifyAll(wm_ShowAccuracyMessage, 0, 0);
                ProcessEvents();
                QPointer<QMessageBox> box = HandOpenBox(SHandAccuracy);
                QWidget* modal = QApplication::activeModalWidget();
                if (box && modal) {
                    HandGiveKeyboard(*box);
                    if (c.ThroughWindowSystem) {
                        QTest::keyClick(box->windowHandle(), Qt::Key_F5);
                    } else {
                        QKeyEvent press(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
                        QKeyEvent release(QEvent::KeyRelease, Qt::Key_F5, Qt::NoModifier);
                        QApplication::sendEvent(box, &press);
                        QApplication::sendEvent(box, &release);
                    }
                    sent = true;
                    ProcessEvents();
                    onBehind = w.Data.HVSource()->IsHVOn();
                }
                if ((modal = QApplication::activeModalWidget()))
                    QTest::keyClick(modal, Qt::Key_Return);
            });
            MessageDlg(QStringLiteral("The operator's own box"), mtInformation, mbOK);
            EXPECT_TRUE(sent);
            EXPECT_FALSE(onBehind) << (c.VoltageOnBefore ? "HV OFF did not switch off" : "switched on behind the dialog");
            w.For(2);
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn()) << "on after the dialog closed";
            SetDialogService(&f.Dialogs);
            CloseUnaskedBoxes();
            ManualSetHVOff(w.Data);
            w.For(1);
        }
    });
}

// F1 on the Sequence page stops a run whose question is open: the question
// goes with it, and the next run of that heating asks its own.
TEST(KQSeqHandoverUnasked, StoppedRunsQuestionGoesAndTheNextRunAsksItsOwn)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture& f) {
        struct TCase {
            const char* Name;
            const char* Box;
            QByteArray Source;
        };
        const TCase cases[] = {
            {"DC_Measure's voltage question", "A T T E N T I O N",
             "BEGIN\r\n  DC_Measure(2000.0, 20, 'N1');\r\nEND.\r\n"},
            {"ErrorWindow", "Error stop", "BEGIN\r\n  ErrorWindow('Error stop');\r\n  ReportAdd('went on');\r\nEND.\r\n"},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            const QString box = QString::fromLatin1(c.Box);
            THandRealScreen screen(f.Dialogs, box);
            SetDialogService(&screen);
            for (int run = 1; run <= 2; ++run) {
                SCOPED_TRACE(run);
                ASSERT_TRUE(page.Run(htLiquid1, c.Source));
                ASSERT_TRUE(w.Until([&] { return HandOpenBox(box) != nullptr || !page.Runs(htLiquid1); }, 60));
                EXPECT_TRUE(HandOpenBox(box)) << "no question: " << page.Message(htLiquid1).toStdString();
                EXPECT_TRUE(page.Runs(htLiquid1));
                w.W.SelectPage(mpSequence);
                w.Step();
                HandClickThroughWindow(*w.W.bnF[0]);
                ProcessEvents();
                EXPECT_FALSE(page.Runs(htLiquid1));
                w.For(1);
                EXPECT_EQ(HandOpenBox(box), nullptr) << "the stopped run's question stays";
            }
            EXPECT_FALSE(w.DC.TestRunning());
            EXPECT_FALSE(ActiveDocument->XML6351().TestReports().Value().contains(QStringLiteral("went on")));
            SetDialogService(&f.Dialogs);
            w.DC.SetVoltageConfirmed(0);
            w.For(1);
        }
    });
}

// A script's own dialog shows in the program without locking it: its OK
// (with the text typed) and Cancel reach the script, and while it is open
// over a run's voltage the keyboard's F5 ("HV OFF") switches off and the
// dialog goes with the stopped run.
TEST(KQSeqHandoverUnasked, ARunsDialogShowsAndHVOffWorksWhileItIsOpen)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture&) {
        const auto openDialog = [] () -> TXDialog* {
            for (QWidget* t : QApplication::topLevelWidgets())
                if (auto* d = dynamic_cast<TXDialog*>(t); d && d->isVisible() && d->IsOpen())
                    return d;
            return nullptr;
        };
        const QByteArray dialog = "  d := NewDialog(100, 100, 120, 220, 'Sample');\r\n"
                                  "  NewEditBox(d, '', 10, 10, 100, 22, 'id', '');\r\n"
                                  "  IF ExecDialog(d) THEN\r\n    ReportAdd('OK ' + GetStr(d, 'id'));\r\n"
                                  "  ELSE\r\n    ReportAdd('Cancel');\r\n  END;\r\n";
        for (const bool ok : {true, false}) {
            SCOPED_TRACE(ok ? "OK" : "Cancel");
            ASSERT_TRUE(page.Run(htLiquid1, "VAR d: INTEGER;\r\nBEGIN\r\n" + dialog + "END.\r\n"));
            ASSERT_TRUE(w.Until([&] { return openDialog() != nullptr || !page.Runs(htLiquid1); }, 30));
            QPointer<TXDialog> d = openDialog();
            ASSERT_TRUE(d) << "no dialog: " << page.Message(htLiquid1).toStdString();
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            w.For(1);
            EXPECT_TRUE(page.Runs(htLiquid1)) << "the run waits for the dialog";
            ASSERT_TRUE(d) << "the dialog went while the run waited for it";
            QTest::keyClicks(d->Element("id"), QStringLiteral("A12"));
            QTest::mouseClick(ok ? d->OkButton() : d->CancelButton(), Qt::LeftButton);
            EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid1); }, 30));
            EXPECT_TRUE(ActiveDocument->XML6351().TestReports().Value().contains(ok ? QStringLiteral("OK A12")
                                                                                     : QStringLiteral("Cancel")))
                << ActiveDocument->XML6351().TestReports().Value().toStdString();
        }
        // Over the run's own voltage.
        ASSERT_TRUE(page.Run(htLiquid1, "VAR d: INTEGER;\r\nBEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'X1');\r\n" + dialog +
                                            "END.\r\n"));
        ASSERT_TRUE(w.Until([&] { return openDialog() != nullptr || !page.Runs(htLiquid1); }, 60));
        QPointer<TXDialog> d = openDialog();
        ASSERT_TRUE(d) << page.Message(htLiquid1).toStdString();
        ASSERT_TRUE(w.Data.HVSource()->IsHVOn());
        ASSERT_EQ(w.W.bnF[0]->Caption(), QStringLiteral("HV OFF"));
        HandGiveKeyboard(*d);
        ASSERT_TRUE(d) << "the dialog went when it got the keyboard";
        QTest::keyClick(d->windowHandle(), Qt::Key_F5);
        ProcessEvents();
        EXPECT_FALSE(w.Data.HVSource()->IsHVOn()) << "F5 in the run's dialog";
        EXPECT_FALSE(page.Runs(htLiquid1));
        EXPECT_EQ(openDialog(), nullptr) << "the stopped run's dialog stays";
        w.For(2);
        EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
        EXPECT_EQ(HVOwner(), -1);
    });
}

// A run holds its voltage and its prompt window has the keyboard: one
// press of the keyboard's F5 ("HV OFF") switches off; Return still answers
// a prompt.
TEST(KQSeqHandoverUnasked, HVOffKeyWorksWhileARunsPromptHasTheKeyboard)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture&) {
        page.UseProgramPrompts();
        ASSERT_TRUE(page.Run(htLiquid1, "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'P1');\r\n"
                                        "  ShowMessage('Voltage is on. Press OK to go on.');\r\n  Wait(30);\r\nEND.\r\n"));
        int answered = 0;
        ASSERT_TRUE(w.Until(
            [&] {
                if (HandPromptWindow(QStringLiteral("Voltage is on")))
                    return true;
                // An earlier prompt of the run (the connection): Return answers it.
                if (TSeqInfo* p = HandPromptWindow(); p && p->bnOk->isVisible()) {
                    HandGiveKeyboard(*p);
                    QTest::keyClick(p->windowHandle(), Qt::Key_Return);
                    ++answered;
                }
                return false;
            },
            60))
            << page.Message(htLiquid1).toStdString();
        QPointer<TSeqInfo> prompt = HandPromptWindow(QStringLiteral("Voltage is on"));
        ASSERT_TRUE(prompt);
        EXPECT_GT(answered, 0) << "Return answered the connection prompt";
        ASSERT_TRUE(w.Data.HVSource()->IsHVOn());
        w.W.SelectPage(mpManual);
        w.Step();
        ASSERT_EQ(w.W.bnF[0]->Caption(), QStringLiteral("HV OFF"));
        ASSERT_TRUE(prompt) << "the prompt went while the run held its voltage";
        HandGiveKeyboard(*prompt);
        ASSERT_EQ(QApplication::activeWindow(), prompt);
        QTest::keyClick(prompt->windowHandle(), Qt::Key_F5);
        ProcessEvents();
        EXPECT_FALSE(w.Data.HVSource()->IsHVOn()) << "F5 while the prompt has the keyboard";
        EXPECT_FALSE(page.Runs(htLiquid1));
        w.For(2);
        EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
        EXPECT_EQ(HVOwner(), -1);
    });
}

// An open interlock (the simulated box's input, held open 3 s) stops every
// run with the reason in its message and the program log: no output comes
// on while it is open, none again after it closed (nobody starts anything),
// and the rows recorded before stay. A key that would switch on while it is
// open is refused with a word.
TEST(KQSeqHandoverAlarms, OpenInterlockStopsEveryRunForGood)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture& f) {
        TKQ6351Device& box = *w.Data.KQ6351Device1;
        const QString why = QStringLiteral("Sequence stopped: Interlock #1");
        struct TCase {
            const char* Name;
            bool ByHand;          // the operator's voltage on liquid 1
            const char* Liquid1;  // liquid 1's run (none: nullptr)
            const char* Ready1;   // its message when the interlock opens
            const char* Liquid2;  // liquid 2's run, waiting for the voltage
            const char* Row;      // liquid 1's row recorded before (none: nullptr)
        };
        const TCase cases[] = {
            {"the operator's voltage, liquid 2's run waiting", true, nullptr, nullptr,
             "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'B2');\r\n  AC_HVOff;\r\nEND.\r\n", nullptr},
            {"a run holds the voltage, liquid 2's run waiting", false,
             "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'A1');\r\n  Wait(30);\r\nEND.\r\n", "Wait(",
             "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'B2');\r\n  AC_HVOff;\r\nEND.\r\n", "A1"},
            {"a run in Wait before AC_Record", false,
             "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'A3');\r\n  Wait(10);\r\n  AC_Record('A4', 5);\r\n"
             "  AC_HVOff;\r\nEND.\r\n",
             "Wait(", nullptr, "A3"},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            if (c.ByHand) {
                HandVoltageOnByHand(w, page);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
            }
            if (c.Liquid1) {
                ASSERT_TRUE(page.Run(htLiquid1, c.Liquid1));
                ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid1).startsWith(QLatin1String(c.Ready1)); }, 60))
                    << page.Message(htLiquid1).toStdString();
                ASSERT_TRUE(w.Data.HVSource()->IsHVOn());
            }
            if (c.Liquid2) {
                ASSERT_TRUE(page.Run(htLiquid2, c.Liquid2));
                ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid2) == QStringLiteral("Wait for AC HVOn"); }, 10))
                    << page.Message(htLiquid2).toStdString();
            }
            const qsizetype logBefore = TKQGlobalFolders::ProgramLogText().size();
            // The interlock opens; the program learns of it and switches off
            // (the switch-off's own wait runs turns with the voltage going
            // off); from then on every turn is watched.
            box.SetSimulatedInputs(false, true, false);
            ProcessEvents();
            bool open = true;
            int onWhileOpen = 0, onAfter = 0;
            w.OnTurn = [&] {
                const bool on = w.AC || box.DCPositive() || box.DCNegative() || w.Data.HVSource()->IsHVOn();
                (open ? onWhileOpen : onAfter) += on;
            };
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
            EXPECT_FALSE(page.Runs(htLiquid1));
            EXPECT_FALSE(page.Runs(htLiquid2));
            w.For(3);
            // A key that would switch on is refused with a word.
            page.ChooseCell(htLiquid1);
            w.W.SelectPage(mpManual);
            w.Step();
            // (The emergency stop may have left the key disabled: its handler.)
            EXPECT_EQ(w.W.bnF[0]->Caption(), QStringLiteral("High Voltage  ON"));
            w.W.bnF1Click();
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
            w.Step();
            open = false;
            box.SetSimulatedInputs(false, false, false);
            w.For(15);
            w.OnTurn = nullptr;
            EXPECT_EQ(onWhileOpen, 0) << "turns with an output on while the interlock is open";
            EXPECT_EQ(onAfter, 0) << "turns with an output on after it closed";
            EXPECT_EQ(HVOwner(), -1);
            const QString log = TKQGlobalFolders::ProgramLogText().mid(logBefore);
            EXPECT_EQ(log.count(QStringLiteral("Interlock #1: the AC high voltage switched off")), 1)
                << "the log names what the alarm switched off";
            for (THeatings h : {htLiquid1, htLiquid2}) {
                if (!(h == htLiquid1 ? c.Liquid1 : c.Liquid2))
                    continue;
                EXPECT_FALSE(page.Runs(h));
                EXPECT_EQ(page.Message(h), why) << int(h);
                EXPECT_TRUE(log.contains(why)) << log.toStdString();
            }
            if (c.Row) {
                EXPECT_EQ(HandRowCells(*w.W.KQ6350ManualFrame1->ML->sgMeasData, QString::fromLatin1(c.Row)),
                          QStringList({QStringLiteral("#1:SN-101")}))
                    << "the row recorded before stays";
            }
            EXPECT_TRUE(HandRowCells(*w.W.KQ6350ManualFrame1->ML->sgMeasData, QStringLiteral("A4")).isEmpty());
            EXPECT_TRUE(HandRowCells(*w.W.KQ6350ManualFrame1->ML->sgMeasData, QStringLiteral("B2")).isEmpty());
            if (c.ByHand) {
                EXPECT_TRUE(f.Texts().contains(QStringLiteral("High voltage not switched on: Interlock #1")))
                    << f.Texts().join(QLatin1Char('|')).toStdString();
            }
            HandAllOffAndReset(w, page);
        }
    });
}

// The AC source switches itself off (the call of its over-voltage branch):
// the mark of the heating that held the voltage goes at once, the alarm
// line tells why, a run that held the voltage ends with the reason, and
// liquid 2's run then switches on and records its own row.
TEST(KQSeqHandoverAlarms, SourcesOwnSwitchOffFreesTheMark)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture&) {
        const QString why = THVSource::OverVoltageText();
        for (const bool byHand : {true, false}) {
            SCOPED_TRACE(byHand ? "the operator's voltage" : "a run's voltage");
            const QString sample = byHand ? QStringLiteral("C1") : QStringLiteral("C2");
            if (byHand) {
                HandVoltageOnByHand(w, page);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
            } else {
                ASSERT_TRUE(
                    page.Run(htLiquid1, "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'A1');\r\n  Wait(30);\r\nEND.\r\n"));
                ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid1).startsWith(QStringLiteral("Wait(")); }, 60))
                    << page.Message(htLiquid1).toStdString();
            }
            ASSERT_EQ(HVOwner(), htLiquid1);
            const qsizetype logBefore = TKQGlobalFolders::ProgramLogText().size();
            w.Data.HVSource()->SwitchOffItself(true, why);
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
            EXPECT_EQ(HVOwner(), -1) << "the mark goes with the voltage";
            w.Step();
            EXPECT_EQ(w.W.AlarmText(), why) << "the operator told";
            EXPECT_TRUE(w.W.esAlarms->isVisible());
            if (!byHand) {
                EXPECT_FALSE(page.Runs(htLiquid1));
                EXPECT_EQ(page.Message(htLiquid1), QStringLiteral("Sequence stopped: ") + why);
                EXPECT_TRUE(TKQGlobalFolders::ProgramLogText().mid(logBefore).contains(page.Message(htLiquid1)));
            }
            w.For(3);
            EXPECT_EQ(HVOwner(), -1);
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
            ASSERT_TRUE(page.Run(htLiquid2, "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, '" + sample.toLatin1() +
                                                "');\r\n  AC_HVOff;\r\nEND.\r\n"));
            EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid2); }, 120)) << page.Message(htLiquid2).toStdString();
            EXPECT_EQ(HandRowCells(*w.W.KQ6350ManualFrame1->ML->sgMeasData, sample),
                      QStringList({QStringLiteral("#2:SN-102")}));
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
            EXPECT_EQ(HVOwner(), -1);
            HandAllOffAndReset(w, page);
        }
    });
}

namespace {

// The unit's switch-off held busy while it lives (released however the
// checks end): a switch-off of the simulated source returns at once and the
// voltage stays on, as with a box or link that keeps reporting it on.
struct THandOffNotTaken {
    TKQGlobal& G;
    explicit THandOffNotTaken(TKQGlobal& AG) : G(AG) { G.HoldHVOffBusyForTest(true); }
    ~THandOffNotTaken() { Release(); }
    void Release() { G.HoldHVOffBusyForTest(false); }
};

}  // namespace

// The AC source's own switch-off (its over-voltage branch) does not take:
// after 3 s the line says "AC source does not switch off" and liquid 1's
// run that held the voltage stops. Each of the operator's resets, F5 "HV
// OFF" on the C tan delta page, a click on the alarm line and the start of
// liquid 2's run, leaves it told at every turn while the source is on; when
// the off takes at last the line gives its reason and the mark goes (liquid
// 2's run, waiting meanwhile, then takes the voltage and records its row).
TEST(KQSeqHandoverAlarms, SwitchOffNotTakenStaysToldThroughEveryReset)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture&) {
        const QString notTaken = THVSource::OffFailedText();
        struct TCase {
            const char* Name;
            std::function<void()> Reset;
            bool Liquid2;  // the reset starts liquid 2's run
        };
        const TCase cases[] = {
            {"F5 \"HV OFF\" on the C tan delta page",
             [&] {
                 w.W.SelectPage(mpManual);
                 w.Step();
                 EXPECT_EQ(w.W.bnF[0]->Caption(), QStringLiteral("HV OFF"));
                 QTest::keyClick(w.W.windowHandle(), Qt::Key_F5);
             },
             false},
            {"a click on the alarm line", [&] { QTest::mouseClick(w.W.esAlarms, Qt::LeftButton); }, false},
            {"liquid 2's run start",
             [&] {
                 EXPECT_TRUE(page.Run(htLiquid2, "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'T2');\r\n  AC_HVOff;\r\nEND.\r\n"));
             },
             true},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            ASSERT_TRUE(
                page.Run(htLiquid1, "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'T1');\r\n  Wait(120);\r\nEND.\r\n"));
            ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid1).startsWith(QStringLiteral("Wait(")); }, 60))
                << page.Message(htLiquid1).toStdString();
            ASSERT_EQ(HVOwner(), htLiquid1);
            THandOffNotTaken held(w.G);
            w.Data.HVSource()->SwitchOffItself(true, THVSource::OverVoltageText());
            ASSERT_TRUE(w.Data.HVSource()->IsHVOn());
            ASSERT_TRUE(w.Until([&] { return w.W.AlarmText() == notTaken; }, 60)) << w.W.AlarmText().toStdString();
            EXPECT_FALSE(page.Runs(htLiquid1));
            EXPECT_EQ(page.Message(htLiquid1), QStringLiteral("Sequence stopped: ") + notTaken);
            c.Reset();
            ProcessEvents();
            // Every turn from here on, while the source is on.
            int untold = 0, on = 0;
            w.OnTurn = [&] {
                if (!w.Data.HVSource()->IsHVOn())
                    return;
                ++on;
                untold += w.W.AlarmText() != notTaken || !w.W.esAlarms->isVisible();
            };
            w.For(5);
            EXPECT_EQ(on, 5000 / int(TSeqInterpreter::RunInterval)) << "the source stays on";
            EXPECT_EQ(untold, 0) << "turns with the source on and the line not telling it";
            if (c.Liquid2) {
                EXPECT_EQ(page.Message(htLiquid2), QStringLiteral("Wait for AC HVOn"));
            }
            EXPECT_EQ(HVOwner(), htLiquid1) << "the mark stays while the voltage is on";
            // The off takes at last.
            held.Release();
            EXPECT_TRUE(w.Until([&] { return !w.Data.HVSource()->IsHVOn() || HVOwner() != htLiquid1; }, 60));
            w.OnTurn = nullptr;
            EXPECT_EQ(untold, 0);
            if (c.Liquid2) {
                EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid2); }, 120)) << page.Message(htLiquid2).toStdString();
                EXPECT_EQ(HandRowCells(*w.W.KQ6350ManualFrame1->ML->sgMeasData, QStringLiteral("T2")),
                          QStringList({QStringLiteral("#2:SN-102")}));
            } else {
                w.Step();
                EXPECT_EQ(w.W.AlarmText(), THVSource::OverVoltageText());
            }
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
            EXPECT_EQ(HVOwner(), -1);
            HandAllOffAndReset(w, page);
        }
    });
}

namespace {

// The dialog service set for a scope, the scripted one back at its end
// (also when a check ends the case early).
struct THandScreenScope {
    THandScreenScope(IDialogService& Screen, TScriptedDialogs& AScripted) : Scripted(AScripted)
    {
        SetDialogService(&Screen);
    }
    ~THandScreenScope() { SetDialogService(&Scripted); }
    TScriptedDialogs& Scripted;
};

// The box that tells a refused cell change, for the open document File.
QString HandCellNotChangedText(const QString& File)
{
    return QStringLiteral("The document\r\n'%1'\r\nwas not saved: the cell was not changed").arg(File);
}

}  // namespace

// A run holds 1 kV and records while the open document's saves cannot write
// (a folder where the save writes first). Its next selection:
// - of the cell in force, which has no file of its own: no cell change, so
//   nothing is refused; the run records its rows into the open document and
//   ends by itself, never with "the cell ... was not chosen";
// - of the cell after the operator gave it a file of its own: a cell change
//   whose save does not write. It is refused in a box without modality (the
//   main window's keys stay live), one F5 to that box with the keyboard
//   switches everything off, and the run ends with the reason.
TEST(KQSeqHandoverDialogs, RefusedCellChangeOfARunIsToldWithoutModality)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture& f) {
        const QString open = ActiveDocument->FileName();
        const QString blocker = open + QStringLiteral(".~tmp");
        const QString own = QFileInfo(open).absolutePath() + QStringLiteral("/Cell 1 own.xml");
        const QString boxText = HandCellNotChangedText(open);
        for (const bool ownFile : {false, true}) {
            SCOPED_TRACE(ownFile ? "the cell given a file of its own" : "the cell in force, without a file");
            const QString tag = ownFile ? QStringLiteral("G") : QStringLiteral("F");
            ASSERT_TRUE(QDir().mkpath(blocker));
            THandRealScreen screen(f.Dialogs, boxText);
            const THandScreenScope scope(screen, f.Dialogs);
            THandBoxWatch watch(boxText);
            int boxes = 0;
            bool modal = false, unasked = false, pressed = false;
            uint32_t pressTick = 0, offTick = 0;
            watch.OnShown = [&](const QPointer<QMessageBox>& box) {
                if (!box)
                    return;
                ++boxes;
                modal = QApplication::activeModalWidget() != nullptr;
                unasked = IsUnaskedBox(box);
                HandGiveKeyboard(*box);
                QTest::keyClick(box->windowHandle(), Qt::Key_F5);
                ProcessEvents();
                pressed = true;
                pressTick = TickCount();
                if (!w.Data.HVSource()->IsHVOn())
                    offTick = pressTick;
                if (box && box->isVisible())
                    QTest::keyClick(box, Qt::Key_Return);
            };
            // (The run's own stop may be switching off when the key comes:
            // everything is off within 2 s of it.)
            struct TTurnReset {
                THandWorld& W;
                ~TTurnReset() { W.OnTurn = nullptr; }
            } turnReset{w};
            w.OnTurn = [&] {
                if (pressed && offTick == 0 && !w.Data.HVSource()->IsHVOn())
                    offTick = TickCount();
            };
            w.W.SelectPage(mpManual);
            const QByteArray t = tag.toLatin1();
            ASSERT_TRUE(page.Run(htLiquid1, "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, '" + t + "1');\r\n  Wait(4);\r\n"
                                            "  AC_Record('" + t + "2', 5);\r\n  AC_Record('" + t + "3', 5);\r\n"
                                            "  AC_HVOff;\r\nEND.\r\n"));
            w.W.SelectPage(mpManual);
            ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid1).startsWith(QStringLiteral("Wait(")); }, 60))
                << page.Message(htLiquid1).toStdString();
            ASSERT_TRUE(w.Data.HVSource()->IsHVOn());
            TCellInfo info = w.Data.CellInfo(0);
            const TCellInfo before = info;
            if (ownFile) {
                WriteFileBytes(own, QByteArray("<?xml version=\"1.0\"?>\r\n"));
                info.XMLFile = own;
                w.Data.SetCellInfo(0, info);
            }
            EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid1); }, 120)) << page.Message(htLiquid1).toStdString();
            SetDialogService(&f.Dialogs);
            const QString message = page.Message(htLiquid1);
            if (ownFile) {
                EXPECT_EQ(boxes, 1);
                EXPECT_FALSE(modal) << "the refusal holds the window's keys";
                EXPECT_TRUE(unasked);
                EXPECT_TRUE(pressed);
                EXPECT_NE(offTick, 0u) << "F5 with the box's keyboard";
                EXPECT_LE(offTick - pressTick, 2000u) << "F5 with the box's keyboard";
                EXPECT_EQ(message, QStringLiteral("Sequence stopped: the cell of Liquid Heating 4861#1 was not "
                                                  "chosen, the open document was not saved"));
                EXPECT_EQ(w.Data.ActCellToMeasure(), 1);
                EXPECT_EQ(ActiveDocument->FileName(), open) << "the document stays open with its rows";
            } else {
                EXPECT_EQ(boxes, 0);
                EXPECT_FALSE(f.Texts().join(QLatin1Char('|')).contains(QStringLiteral("the cell was not changed")));
                EXPECT_FALSE(message.contains(QStringLiteral("was not chosen"))) << message.toStdString();
                for (const char* n : {"2", "3"})
                    EXPECT_EQ(HandRowCells(*w.W.KQ6350ManualFrame1->ML->sgMeasData, tag + QLatin1String(n)),
                              QStringList({QStringLiteral("#1:SN-101")}))
                        << n;
            }
            w.For(2);
            w.OnTurn = nullptr;
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
            EXPECT_EQ(HVOwner(), -1);
            CloseUnaskedBoxes();
            w.Data.SetCellInfo(0, before);
            ASSERT_TRUE(QDir().rmdir(blocker));
            HandAllOffAndReset(w, page);
        }
    });
}

// A run holds 1 kV and the C tan delta page's F1 reads "HV OFF"; the
// operator opens a dialog: the File Manager (F6) or a question. One F5 to
// the dialog's own window switches the voltage off and stops the run; then
// F5, which now stands for "High Voltage  ON", does nothing there.
TEST(KQSeqHandoverDialogs, HVOffKeyActsFromADialogTheOperatorOpened)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture& f) {
        for (const bool fileManager : {true, false}) {
            SCOPED_TRACE(fileManager ? "the File Manager" : "the operator's question");
            ASSERT_TRUE(
                page.Run(htLiquid1, "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'K1');\r\n  Wait(30);\r\nEND.\r\n"));
            ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid1).startsWith(QStringLiteral("Wait(")); }, 60))
                << page.Message(htLiquid1).toStdString();
            w.W.SelectPage(mpManual);
            w.Step();
            ASSERT_EQ(w.W.bnF[0]->Caption(), QStringLiteral("HV OFF"));
            ASSERT_TRUE(w.Data.HVSource()->IsHVOn());
            THandRealScreen screen(f.Dialogs, QStringLiteral("The operator's own question"));
            std::optional<THandScreenScope> scope(std::in_place, screen, f.Dialogs);
            bool inDialog = false, offAfterF5 = false, runsAfterF5 = true, onAfterSecondF5 = false;
            QTimer::singleShot(0, [&] {
                QPointer<QWidget> dialog = QApplication::activeModalWidget();
                if (!dialog)
                    return;
                inDialog = !fileManager || qobject_cast<TKQ6350FileManager*>(dialog.data()) != nullptr;
                HandGiveKeyboard(*dialog);
                QTest::keyClick(dialog->windowHandle(), Qt::Key_F5);
                ProcessEvents();
                offAfterF5 = !w.Data.HVSource()->IsHVOn();
                runsAfterF5 = page.Runs(htLiquid1);
                if (dialog) {
                    QTest::keyClick(dialog->windowHandle(), Qt::Key_F5);
                    ProcessEvents();
                }
                onAfterSecondF5 = w.Data.HVSource()->IsHVOn();
                if (dialog)
                    dialog->close();
            });
            if (fileManager)
                w.W.bnF[5]->Click();
            else
                MessageDlg(QStringLiteral("The operator's own question"), mtConfirmation, mbYesNo);
            scope.reset();
            EXPECT_TRUE(inDialog);
            EXPECT_TRUE(offAfterF5) << "F5 from the dialog's window";
            EXPECT_FALSE(runsAfterF5);
            EXPECT_FALSE(onAfterSecondF5) << "a key that switches on acted from the dialog";
            w.For(2);
            EXPECT_FALSE(w.Data.HVSource()->IsHVOn());
            EXPECT_FALSE(page.Runs(htLiquid1));
            EXPECT_EQ(HVOwner(), -1);
            HandAllOffAndReset(w, page);
        }
    });
}

// A run's selection opens its cell's own document, which has a snapshot of
// its last explicit save (the program ended after rows recorded since): no
// question waits in the run's step (the document opens as a controller's
// load opens it, the snapshot kept for the operator), and the run's row goes
// into its cell's document.
TEST(KQSeqHandoverDialogs, ARunOpensItsCellsDocumentWithoutAQuestion)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture& f) {
        const QString open = ActiveDocument->FileName();
        const QString own = QFileInfo(open).absolutePath() + QStringLiteral("/Cell 2 own.xml");
        QString ownSnapshot;
        {
            TMQXML d;
            d.New();
            ASSERT_TRUE(d.Save(own, true, false));
            d.SetFileName(own);
            ownSnapshot = d.GetSaveFile();
        }
        ASSERT_FALSE(ownSnapshot.isEmpty());
        QDir().mkpath(QFileInfo(ownSnapshot).absolutePath());
        ASSERT_TRUE(QFile::copy(own, ownSnapshot));
        TCellInfo info = w.Data.CellInfo(1);
        const TCellInfo before = info;
        info.XMLFile = own;
        w.Data.SetCellInfo(1, info);
        ASSERT_TRUE(page.Run(htLiquid1, "BEGIN\r\n  AC_ApplyVoltage(500.0, 50.0, 'S1');\r\n  AC_HVOff;\r\nEND.\r\n"));
        ASSERT_TRUE(w.Until([&] { return !page.Runs(htLiquid1); }, 120)) << page.Message(htLiquid1).toStdString();
        ASSERT_EQ(ActiveDocument->FileName(), open);
        const qsizetype asked = f.Texts().size();
        ASSERT_TRUE(page.Run(htLiquid2, "BEGIN\r\n  AC_ApplyVoltage(500.0, 50.0, 'S2');\r\n  AC_HVOff;\r\nEND.\r\n"));
        EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid2); }, 120)) << page.Message(htLiquid2).toStdString();
        const QStringList texts = f.Texts().mid(asked);
        EXPECT_TRUE(texts.filter(QStringLiteral("is not saved")).isEmpty()) << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(texts.filter(QStringLiteral("was not saved before")).isEmpty())
            << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(QFile::exists(ownSnapshot)) << "the snapshot stays for the operator";
        EXPECT_FALSE(page.Message(htLiquid2).contains(QStringLiteral("stopped"))) << page.Message(htLiquid2).toStdString();
        EXPECT_EQ(ActiveDocument->FileName(), own);
        EXPECT_EQ(HandRowCells(*w.W.KQ6350ManualFrame1->ML->sgMeasData, QStringLiteral("S2")),
                  QStringList({QStringLiteral("#2:SN-102")}));
        EXPECT_TRUE(QFile::exists(open)) << "the document before stays";
        w.Data.SetCellInfo(1, before);
        HandAllOffAndReset(w, page);
    });
}

// A run's selection of a cell without a file asks whether to give it one:
// the question is the run's and goes with it, when the run is stopped and
// when it ends by itself; a run that has ended before its question came up
// raises none.
TEST(KQSeqHandoverUnasked, NoFileQuestionGoesWithItsRun)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture& f) {
        const QString box = QStringLiteral("There is no file assigned");
        struct TCase {
            const char* Name;
            bool Stopped;  // stopped by its runner's button, else it ends by itself
        };
        for (const TCase c : {TCase{"stopped", true}, TCase{"ended", false}}) {
            SCOPED_TRACE(c.Name);
            // Liquid 2 selected: the run's selection of liquid 1 asks.
            page.ChooseCell(htLiquid2);
            w.For(1);
            THandRealScreen screen(f.Dialogs, box);
            THandScreenScope scope(screen, f.Dialogs);
            ASSERT_TRUE(page.Run(htLiquid1, c.Stopped ? "VAR s: STRING;\r\nBEGIN\r\n  s := SampleId;\r\n  Wait(30);\r\nEND.\r\n"
                                                      : "VAR s: STRING;\r\nBEGIN\r\n  s := SampleId;\r\n  Wait(3);\r\nEND.\r\n"));
            ASSERT_TRUE(w.Until([&] { return HandOpenBox(box) != nullptr || !page.Runs(htLiquid1); }, 10));
            ASSERT_TRUE(HandOpenBox(box)) << "no question: " << page.Message(htLiquid1).toStdString();
            ASSERT_TRUE(page.Runs(htLiquid1));
            if (c.Stopped)
                page.Runner(htLiquid1).bnRun->Click();
            EXPECT_TRUE(w.Until([&] { return !page.Runs(htLiquid1); }, 10));
            ProcessEvents();
            EXPECT_EQ(HandOpenBox(box), nullptr) << "the question stays after its run";
            w.For(1);
            EXPECT_EQ(HandOpenBox(box), nullptr);
        }
    });
}

namespace {

// The controller's command and its reply (the events run while it waits).
QByteArray HandAsk(TTcpTestClient& C, const QByteArray& Command)
{
    EXPECT_TRUE(C.Send(Command + "\r\n"));
    QByteArray line;
    return C.ReadLineInLoop(line) ? line : QByteArray("<no reply>");
}

// Liquid 1's run holds 1 kV and would switch 1.2 kV on after its wait.
void HandRunHoldingAVoltage(THandWorld& w, THandPage& page)
{
    ASSERT_TRUE(page.Run(htLiquid1, "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'K1');\r\n  Wait(8);\r\n"
                                    "  AC_ApplyVoltage(1200.0, 50.0, 'K2');\r\n  Wait(30);\r\nEND.\r\n"));
    ASSERT_TRUE(w.Until([&] { return page.Message(htLiquid1).startsWith(QStringLiteral("Wait(")); }, 60))
        << page.Message(htLiquid1).toStdString();
    ASSERT_TRUE(w.Data.HVSource()->IsHVOn());
    ASSERT_EQ(HVOwner(), htLiquid1);
}

// After a key: everything off at once, the run stopped, and nothing on
// again in the next 10 s (the run's next voltage would have come after 8 s).
void HandExpectAllOffForGood(THandWorld& w, THandPage& page)
{
    EXPECT_FALSE(w.Data.HVSource()->IsHVOn()) << "right after the key";
    EXPECT_FALSE(page.Runs(htLiquid1));
    EXPECT_EQ(HandTurnsOnFor(w, 10000), 0) << "turns with a voltage or the mark after the key";
    EXPECT_FALSE(page.Runs(htLiquid1));
}

}  // namespace

// While a run holds 1 kV the operator always has the key that switches it
// off and stops the run: on the Sequence page under a controller's remote
// control (REN with its password) the keyboard's F5 and F6 through the
// window system; and the service mode, whose keys would leave the run's
// voltage without that stop, is refused with a word while a run runs (the
// held F3 and the keyboard's F7 before the password is asked, Alt+5 in
// expert mode), F5 then stopping the run from the Setup page.
TEST(KQSeqHandoverKeys, StopKeysUnderAControllerAndNoServiceModeUnderARun)
{
    HandProgram([](THandWorld& w, THandPage& page, TProgramFolderFixture& f) {
        TTcpTestClient c;
        ASSERT_TRUE(c.Connect(uint16_t(w.Program.Remote->LANServer()->Port())));
        ASSERT_EQ(HandAsk(c, "REN '" + TKQ6350Remote::DefaultPassword + "';ISR?"), "4");
        ProcessEvents();
        for (const int key : {int(Qt::Key_F5), int(Qt::Key_F6)}) {
            SCOPED_TRACE(key == Qt::Key_F5 ? "F5" : "F6");
            HandRunHoldingAVoltage(w, page);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            w.W.SelectPage(mpSequence);
            w.Step();
            ASSERT_TRUE(w.W.esTitleBar->Caption().contains(QStringLiteral("-Remote Controlled-")))
                << w.W.esTitleBar->Caption().toStdString();
            QTest::keyClick(w.W.windowHandle(), Qt::Key(key));
            ProcessEvents();
            HandExpectAllOffForGood(w, page);
            HandAllOffAndReset(w, page);
        }
        ASSERT_EQ(HandAsk(c, "GTL;ISR?"), "0");
        ProcessEvents();

        // The service mode while the run holds its voltage: the password
        // would be right.
        const auto answer = f.Dialogs.Responder;
        f.Dialogs.Responder = [answer](const TDialogRequest& r) {
            if (r.Text.contains(QStringLiteral("Password")) || r.Caption.contains(QStringLiteral("Password")))
                return TDialogAnswer{mrOk, QString::number(KQServiceAccessCode)};
            return answer(r);
        };
        HandRunHoldingAVoltage(w, page);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        w.W.SelectPage(mpSetup);
        w.Step();
        const qsizetype asked = f.Dialogs.Requests().size();
        QTest::keyClick(w.W.windowHandle(), Qt::Key_F7);
        ProcessEvents();
        w.W.F3KeyStarted = 0;
        w.W.bnF[2]->Click();  // held long
        ProcessEvents();
        EXPECT_FALSE(w.G.InService);
        const QStringList told = f.Texts().mid(asked);
        EXPECT_EQ(told.count(TKQ6350MainForm::ServiceRefusedText()), 2) << told.join('|').toStdString();
        EXPECT_FALSE(told.join('|').contains(QStringLiteral("Password"))) << "no password asked";
        w.G.UserMode = usrExpert;
        QTest::keyClick(w.W.windowHandle(), Qt::Key_5, Qt::AltModifier);
        ProcessEvents();
        EXPECT_FALSE(w.G.InService);
        EXPECT_EQ(w.W.ActivePage(), int(mpSetup));
        EXPECT_TRUE(page.Runs(htLiquid1));
        EXPECT_TRUE(w.Data.HVSource()->IsHVOn());
        w.G.UserMode = usrNormal;
        QTest::keyClick(w.W.windowHandle(), Qt::Key_F5);
        ProcessEvents();
        HandExpectAllOffForGood(w, page);
        f.Dialogs.Responder = answer;
        HandAllOffAndReset(w, page);
    });
}

// The operator's DC test at 500 V, or the shorting, from the DC page: the
// service mode, whose keys would leave it without its stop and whose pages
// hide the DC page, is refused with a word that names it (in a box that
// does not wait, and in the program log) on the Setup page by the
// keyboard's F7, as a normal user before the password is asked and as an
// expert, and by Alt+5; the DC page's key then ends it with DC+ and DC- off.
TEST(KQSeqHandoverKeys, NoServiceModeUnderTheOperatorsDCTestOrShorting)
{
    HandProgram([](THandWorld& w, THandPage&, TProgramFolderFixture& f) {
        TKQ6351Device& box = *w.Data.KQ6351Device1;
        // The password would be right.
        const auto answer = f.Dialogs.Responder;
        f.Dialogs.Responder = [answer](const TDialogRequest& r) {
            if (r.Text.contains(QStringLiteral("Password")) || r.Caption.contains(QStringLiteral("Password")))
                return TDialogAnswer{mrOk, QString::number(KQServiceAccessCode)};
            return answer(r);
        };
        for (const bool shorting : {false, true}) {
            SCOPED_TRACE(shorting ? "the shorting" : "the DC test");
            const Qt::Key key = shorting ? Qt::Key_F6 : Qt::Key_F5;  // F2 or F1
            const auto runs = [&] { return shorting ? w.DC.IsShorting() : w.DC.TestRunning(); };
            w.W.SelectPage(mpMegaOhm);
            w.DC.tfMeasuringTime->SetTimeSeconds(60);
            w.DC.tfShorting->SetTimeSeconds(600);
            w.DC.edRefVoltage6351->SetValue(500);
            ASSERT_TRUE(w.Until([&] { return w.W.bnF[shorting ? 1 : 0]->isEnabled(); }, 60));
            QTest::keyClick(w.W.windowHandle(), key);
            w.Step();
            ASSERT_TRUE(runs());
            ASSERT_TRUE(box.DCPositive());

            const QString why = TKQ6350MainForm::ServiceRefusedText(shorting ? TKQ6350MainForm::TServiceBlock::Shorting
                                                                             : TKQ6350MainForm::TServiceBlock::DCTest);
            const qsizetype asked = f.Dialogs.Requests().size();
            const qsizetype logBefore = TKQGlobalFolders::ProgramLogText().size();
            w.W.SelectPage(mpSetup);
            w.Step();
            QTest::keyClick(w.W.windowHandle(), Qt::Key_F7);
            ProcessEvents();
            EXPECT_FALSE(w.G.InService) << "a normal user's F7";
            w.G.UserMode = usrExpert;
            QTest::keyClick(w.W.windowHandle(), Qt::Key_F7);
            ProcessEvents();
            EXPECT_FALSE(w.G.InService) << "an expert's F7";
            QTest::keyClick(w.W.windowHandle(), Qt::Key_5, Qt::AltModifier);
            ProcessEvents();
            EXPECT_FALSE(w.G.InService) << "Alt+5";
            w.G.UserMode = usrNormal;
            EXPECT_EQ(w.W.ActivePage(), int(mpSetup));
            const QStringList told = f.Texts().mid(asked);
            EXPECT_EQ(told.count(why), 3) << told.join('|').toStdString();
            EXPECT_FALSE(told.join('|').contains(QStringLiteral("Password"))) << "no password asked";
            EXPECT_EQ(TKQGlobalFolders::ProgramLogText().mid(logBefore).count(why.section(QStringLiteral("\r\n"), 0, 0)),
                      3);
            w.Step();
            EXPECT_TRUE(runs());
            EXPECT_TRUE(box.DCPositive());

            // The DC page's key ends it.
            w.W.SelectPage(mpMegaOhm);
            w.Step();
            QTest::keyClick(w.W.windowHandle(), key);
            EXPECT_TRUE(w.Until([&] { return !w.DC.TestOf(htLiquid1) && !w.DC.IsShorting(); }, 60));
            EXPECT_FALSE(box.DCPositive());
            EXPECT_FALSE(box.DCNegative());
            EXPECT_EQ(HVOwner(), -1);
            w.For(1);
        }
        f.Dialogs.Responder = answer;
    });
}
