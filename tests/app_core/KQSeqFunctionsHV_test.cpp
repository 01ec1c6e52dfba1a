// The analyzer's high-voltage built-ins through compiled programs on
// recording fakes and the manual clock: the limit checks, the walk of every
// multi-step built-in with the prompt's OK and Break, the waits for the owner
// mark, and two runners sharing the one high-voltage path.
#include "app/core/KQSeqFunctions.h"

#include "tests/app_core/KQSeqTestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ---- Limits ------------------------------------------------------------------------------------

TEST(KQSeqLimits, EachCheckStopsTheRunAtItsStepAndTouchesNothing)
{
    // One row is one program. An empty Text means only the opening and the name's line of the
    // message are compared, so the full wording, with both values to two decimals, is fixed by the
    // 151 and the 2200.5 rows.
    struct Case {
        int Heat;
        QByteArray Call;
        QString Name;
        bool Prompted;  // the check comes after the prompt's OK
        QString Text;   // the limit message, when checked exactly
    };
    // Each row puts one argument out of range and keeps the others at values the tests below run
    // with, so the name in the message tells which check fired. AC_HVOn(3000, 50), for example,
    // has a valid frequency and must therefore be stopped by the voltage check. Several rows sit
    // just past an end, such as 150.1 against 150.00 and 2200.5 against 2200.00.
    const Case cases[] = {
        {htLiquid1, "DoHeat(151, 1)", "DoHeat:Temperature", false,
         "Sequence stopped.\r\n\r\nDoHeat:Temperature\r\nis outside Limits.\r\n\r\nValue 151.00 [0.00..150.00]"},
        {htSolid, "DoHeat(200.5, 1)", "DoHeat:Temperature", false, ""},
        {htLiquid2, "DoHeat(-1, 1)", "DoHeat:Temperature", false, ""},
        {htLiquid1, "SetHeat(150.1)", "SetHeat:Temperature", false, ""},
        {htLiquid1, "AC_ApplyVoltage(1000, 39.9, 'x')", "AC:ApplyVoltage:Frequency", false, ""},
        {htLiquid1, "AC_ApplyVoltage(1000, 65.1, 'x')", "AC:ApplyVoltage:Frequency", false, ""},
        {htLiquid1, "AC_ApplyVoltage(2200.5, 50, 'x')", "AC:ApplyVoltage:AC Voltage", false,
         "Sequence stopped.\r\n\r\nAC:ApplyVoltage:AC Voltage\r\nis outside Limits.\r\n\r\nValue 2200.50 "
         "[0.00..2200.00]"},
        {htLiquid1, "AC_ApplyVoltage(-5, 50, 'x')", "AC:ApplyVoltage:AC Voltage", false, ""},
        {htLiquid2, "AC_HVOn(1000, 30)", "AC:HVOn:Frequency", false, ""},
        {htLiquid2, "AC_HVOn(3000, 50)", "AC:HVOn:Voltage", false, ""},
        {htLiquid1, "DC_Shorting(19)", "DC_Shorting:Time", true, ""},
        {htLiquid1, "DC_Shorting(10001)", "DC_Shorting:Time", true, ""},
        {htLiquid2, "DC_Measure(500, 19, 'x')", "DC_Measure:Time", true, ""},
        {htLiquid2, "DC_Measure(2251, 60, 'x')", "DC_Measure:Voltage", true, ""},
        {htLiquid2, "DC_Measure(-1001, 60, 'x')", "DC_Measure:Voltage", true, ""},
    };
    // The kit is built anew for each row, since the checks below compare with its starting values.
    // The DC rows also end with the mark held, and a DC built-in waits even for its own heating's
    // mark, so the next row needs a kit that starts with the mark free.
    for (const Case& c : cases) {
        TSeqKit kit;
        TSeqProgram run(c.Heat, c.Call + "; i := 1;", "i: INTEGER;");
        ASSERT_EQ(run.Error, QByteArray()) << c.Call.constData();
        if (c.Prompted) {
            // At step 3 of a built-in with a prompt the question is open and waits for its answer.
            // The DC limits are not looked at before that, hence no message yet in spite of the
            // bad argument.
            ASSERT_TRUE(run.StepToProc(3)) << c.Call.constData();
            EXPECT_TRUE(kit.Messages().isEmpty()) << "no check before the answer";
            kit.Prompt(c.Heat).Answer(mrOk);
        }
        EXPECT_EQ(run.Finish(), ssBroken) << c.Call.constData();
        EXPECT_EQ(run.Global("I"), "0");
        ASSERT_EQ(kit.Messages().size(), 1) << c.Call.constData();
        const QString text = kit.Messages().at(0);
        // The line break after the name is part of the comparison, so a longer name that merely
        // begins with the expected one does not pass.
        EXPECT_TRUE(text.startsWith(QStringLiteral("Sequence stopped.\r\n\r\n") + c.Name + QStringLiteral("\r\n")))
            << text.toStdString();
        if (!c.Text.isEmpty()) {
            EXPECT_EQ(text, c.Text);
        }
        // Heating, voltage and DC page untouched.
        EXPECT_EQ(kit.Inst.Ref, (std::array<double, 4>{75.4, 90, 100, 0})) << c.Call.constData();
        // The braces give an array of four false values, so no heating at all may be on, not just
        // the run's own.
        EXPECT_EQ(kit.Inst.Heating, (std::array<bool, 4>{})) << c.Call.constData();
        EXPECT_FALSE(kit.Inst.HV);
        EXPECT_EQ(kit.Inst.RefV, 0);
        // The streamed text is evaluated only when the check fails, that is when the log has an
        // entry, so front() is not reached on an empty log.
        EXPECT_TRUE(kit.Inst.Log.empty()) << kit.Inst.Log.front();
        EXPECT_TRUE(kit.DC.Log.empty()) << c.Call.constData();
        EXPECT_EQ(kit.DC.RefVoltage, 0);
        EXPECT_TRUE(kit.Inst.Bus.empty()) << c.Call.constData();
        // The AC built-ins check before they take the mark; the DC ones
        // took it before their prompt and keep it until the runner's stop.
        EXPECT_EQ(HVOwner(), c.Prompted ? c.Heat : -1) << c.Call.constData();
    }
}

// ---- AC ------------------------------------------------------------------------------------------

TEST(KQSeqAC, ApplyVoltageWalksPromptVoltageStabilisationAndRecord)
{
    TSeqKit kit;
    // The fake's reading, looked for at the end in two places: the loss factor through GetMeasData
    // in the program, the voltage in the saved results of the heating.
    kit.Inst.Results.TgDelta = 0.0012;
    kit.Inst.Results.UEff = 999.5;
    // GetMeasData comes after the built-in, so R can hold 0.0012 only if the recording had already
    // saved its results when the run went on.
    TSeqProgram run(htLiquid1, "AC_ApplyVoltage(1500, 60, 'Oil 3'); r := GetMeasData(id_DF);", "r: DOUBLE;");
    ASSERT_EQ(run.Error, QByteArray());
    ASSERT_TRUE(run.StepToProc(3));
    TFakeSeqPrompt& p = kit.Prompt(htLiquid1);
    EXPECT_EQ(HVOwner(), int(htLiquid1)) << "taken at step 2";
    EXPECT_EQ(run.LastMessage(), QStringLiteral("AC:ApplyVoltage (1.5 kV)"));
    EXPECT_EQ(kit.Main.Shown, std::vector<std::string>{"manual"});
    EXPECT_EQ(p.Shows, 1);
    EXPECT_TRUE(p.RichText);
    // The two blanks after the name belong to the text, and the prompt is expected to carry them
    // unchanged.
    EXPECT_EQ(p.Text, SeqPromptText(TSeqPromptKind::HVConnect, QStringLiteral("AC:ApplyVoltage  "),
                                    QStringLiteral("Liquid Heating 4861#1")));
    // Placed from the main window's corner at 100, 50: 10 to the right of its left edge gives 110,
    // and 130 below its top gives 180. The other heatings' prompts get another Left, checked in
    // the tests that follow.
    EXPECT_EQ(p.Left, 110);
    EXPECT_EQ(p.Top, 180);
    EXPECT_TRUE(p.BreakVisible);
    EXPECT_FALSE(kit.Inst.HV) << "nothing switched before the answer";
    // Without an answer the step is only repeated. However often the machine is stepped, neither
    // the voltage nor the state of the run moves.
    run.Step(5);
    EXPECT_TRUE(run.M.IsRunning()) << "waits for the answer";

    p.Answer(mrOk);
    // A single step after OK does the whole switching: it selects heating and cell, sets voltage
    // and frequency, writes the sample and switches on. There is no point between steps at which
    // only a part of it is done.
    run.Step();
    EXPECT_TRUE(kit.Inst.HV);
    EXPECT_EQ(kit.Inst.RefV, 1500);
    EXPECT_EQ(kit.Inst.RefF, 60);
    // AC_ApplyVoltage uses the automatic reset and leaves the averages' reset alone; AC_HVOn does
    // it the other way round, as its own test checks with the two counts exchanged.
    EXPECT_EQ(kit.Inst.AutoResets, 1);
    EXPECT_EQ(kit.Inst.AverageResets, 0);
    EXPECT_TRUE(kit.Inst.Lamp[htLiquid1]);
    EXPECT_EQ(kit.Inst.Selected, htLiquid1);
    EXPECT_EQ(kit.Inst.Cell, 1);
    EXPECT_EQ(kit.Manual.SampleId, QStringLiteral("Oil 3"));
    // The sample goes to two places, the manual page and the open document, and both must agree
    // before anything is recorded.
    EXPECT_EQ(TMQXML::GetChildStr(kit.Doc.DUTGeneral(), QStringLiteral("SampleId")), QStringLiteral("Oil 3"));
    EXPECT_EQ(kit.Inst.Bus, (std::vector<TSeqBusMsg>{{wm_StatusChanged, olStatusHV, 0, false}}));
    // The order matters: heating and cell are chosen before the voltage comes on, so that it is
    // never switched on for a selection left over from another run.
    const std::vector<std::string> order = {"select 0", "cell 1", "hv on"};
    EXPECT_EQ(kit.Inst.Log, order);

    // Stabilised but not accurate: still waiting.
    kit.Inst.RefV = 1500;
    // Both flags are needed for a reading. Raising them one after the other shows that a stable
    // voltage alone leaves the run in its wait with nothing recorded.
    kit.Inst.Stabilized = true;
    run.Step(3);
    EXPECT_EQ(run.LastMessage(), QStringLiteral("AC:Wait for Stabilized (1.5 kV)"));
    EXPECT_EQ(kit.Manual.Records, 0);
    kit.Inst.Accurate = true;
    EXPECT_EQ(run.Finish(), ssFinished);
    EXPECT_EQ(kit.Manual.Records, 1);
    EXPECT_EQ(run.Global("R"), "0.0012");
    EXPECT_DOUBLE_EQ(SeqAnalyzer().SavedResults(htLiquid1).UEff, 999.5);
    EXPECT_TRUE(kit.Inst.HV) << "the voltage stays on";
    EXPECT_EQ(HVOwner(), int(htLiquid1)) << "and the mark held (the exit step keeps it while HV is on)";
    // The empty message clears the wait text. Only its presence is asked for, not its place among
    // the others.
    EXPECT_TRUE(run.Messages.contains(QString()));
}

TEST(KQSeqAC, ApplyVoltageWithSkipShowsTheNoticeAndBreakSwitchesNothing)
{
    TSeqKit kit;
    // The flag is set by the program itself because the initialisation step clears the run's own
    // flag; set on the prompt beforehand, it would be lost. It does not suppress the prompt, it
    // only exchanges the connection text for the shorter notice.
    TSeqProgram run(htSolid, "SkipHVOnMsg := TRUE; AC_ApplyVoltage(1000, 50, 'x');");
    ASSERT_TRUE(run.StepToProc(3));
    TFakeSeqPrompt& p = kit.Prompt(htSolid);
    EXPECT_EQ(p.Text, SeqPromptText(TSeqPromptKind::HVNotice, QStringLiteral("AC:ApplyVoltage  "),
                                    QStringLiteral("Solid Heating 4872")));
    // Half of the free width is left on each side of the window, which starts at 100 and is 800
    // wide: a prompt 300 wide would stand at 350.
    EXPECT_EQ(p.Left, 100 + (800 - p.PromptWidth) / 2) << "centred for the solid heating";
    p.Answer(mrCancel);
    EXPECT_EQ(run.Finish(), ssBroken);
    EXPECT_FALSE(kit.Inst.HV);
    EXPECT_TRUE(kit.Inst.Log.empty());
    // The exit step would free an own mark with the voltage off, so a held mark here shows that a
    // broken run does not get that release. Whoever stops the run has to clear the mark.
    EXPECT_EQ(HVOwner(), int(htSolid)) << "kept until the runner's stop";
}

TEST(KQSeqAC, NoReadingIsRecordedOnceTheVoltageWentOff)
{
    // Both built-ins that wait for a stable voltage are tried, because each must notice the loss
    // of the voltage during its wait and not after it.
    for (bool apply : {true, false}) {
        TSeqKit kit;
        TSeqProgram run(htLiquid2, apply ? "AC_ApplyVoltage(1000, 50, 'x');" : "AC_HVOn(1000, 50);");
        ASSERT_TRUE(run.StepToProc(3));
        kit.Prompt(htLiquid2).Answer(mrOk);
        // Three steps take the run past the switching and into the wait for stabilisation, where
        // the loss of the voltage is to be noticed.
        run.Step(3);
        ASSERT_TRUE(kit.Inst.HV);
        kit.Inst.HV = false;  // a trip, or switched off from elsewhere
        // The readings are made ready in the same moment as the voltage goes off. If the wait
        // looked at these flags alone it would end normally, so only a look at the voltage itself
        // can break the run.
        kit.Inst.Stabilized = kit.Inst.Accurate = true;
        EXPECT_EQ(run.Finish(), ssBroken);
        EXPECT_EQ(kit.Manual.Records, 0) << apply;
        EXPECT_EQ(kit.Inst.Count(wm_KQDocSave, 8), 0);
    }
}

TEST(KQSeqAC, HVOnResetsTheAveragesWaitsForAStableVoltageAndRecordsNothing)
{
    TSeqKit kit;
    kit.Inst.Results.UEff = 1234.5;
    TSeqProgram run(htLiquid2, "AC_HVOn(1250, 50);");
    ASSERT_TRUE(run.StepToProc(3));
    TFakeSeqPrompt& p = kit.Prompt(htLiquid2);
    EXPECT_EQ(run.LastMessage(), QStringLiteral("sqAC_HVOn(1250.0 V)"));
    EXPECT_TRUE(p.Text.contains(QStringLiteral("AC:HVOn")));
    // Right-aligned for the second liquid heating: the window's right edge at 100 + 800, less the
    // prompt's own width and a margin of 10.
    EXPECT_EQ(p.Left, 100 + 800 - p.PromptWidth - 10);
    p.Answer(mrOk);
    run.Step();
    EXPECT_TRUE(kit.Inst.HV);
    // The counterpart of the AC_ApplyVoltage test: the averages are reset once and the automatic
    // reset is not used. The sample stays empty because this call has no sample argument.
    EXPECT_EQ(kit.Inst.AverageResets, 1);
    EXPECT_EQ(kit.Inst.AutoResets, 0);
    EXPECT_TRUE(kit.Manual.SampleId.isEmpty());
    run.Step(3);
    EXPECT_TRUE(run.M.IsRunning());
    kit.Inst.Stabilized = true;  // accuracy is not waited for
    EXPECT_EQ(run.Finish(), ssFinished);
    // 1250 V are 1.25 kV, which one decimal shows as 1.2. The message at the prompt gives the same
    // voltage in volts, so nothing is rounded away there.
    EXPECT_TRUE(run.Messages.contains(QStringLiteral("AC:HVOn (1.2 kV)")));
    EXPECT_EQ(run.LastMessage(), QString());
    EXPECT_EQ(kit.Manual.Records, 0);
    EXPECT_TRUE(kit.Inst.HV);
}

TEST(KQSeqAC, RecordAfterAnAnsweredHVOnStartsAtOnceAndRecordsAtTheDeadline)
{
    TSeqKit kit;
    // AC_Record shows no prompt. It relies on the answer given to the prompt of the AC_HVOn before
    // it, which is why the two calls stand in one program.
    TSeqProgram run(htLiquid1, "AC_HVOn(1000, 50); AC_Record('Oil 9', 10);");
    ASSERT_TRUE(run.StepToProc(3));
    kit.Prompt(htLiquid1).Answer(mrOk);
    // Only the stability is set. That ends the wait of AC_HVOn, while AC_Record, which also wants
    // an accurate reading, is left to run into its deadline.
    kit.Inst.Stabilized = true;
    ASSERT_TRUE(run.StepUntil([&] { return run.Messages.contains(QStringLiteral("AC:Record for (10 s)")); }));
    run.Step(2);
    // The second select and cell pair comes from AC_Record, which chooses its heating again. No
    // second "hv on" follows, since the voltage is already on.
    EXPECT_EQ(kit.Inst.Log, (std::vector<std::string>{"select 0", "cell 1", "hv on", "select 0", "cell 1"}))
        << "the voltage already on is not switched again";
    // One reset by AC_HVOn and one by AC_Record, so that the averages of the recording start with
    // the recording.
    EXPECT_EQ(kit.Inst.AverageResets, 2);
    EXPECT_EQ(kit.Manual.SampleId, QStringLiteral("Oil 9"));
    EXPECT_EQ(kit.Prompt(htLiquid1).Shows, 1) << "no prompt of its own";
    EXPECT_EQ(run.LastMessage(), QStringLiteral("AC:Wait for Record(10.0 s)"));
    // Never accurate: it records when the time is over.
    kit.Clock.Advance(9000);
    // 9 of the 10 seconds are over, so the message must count down to 1.0 s and nothing may be
    // recorded yet.
    run.Step(2);
    EXPECT_EQ(run.LastMessage(), QStringLiteral("AC:Wait for Record(1.0 s)"));
    EXPECT_EQ(kit.Manual.Records, 0);
    // 9000 + 1001 gives 10001 ms, one millisecond past the 10 s. The reading is then taken
    // although it never became accurate.
    kit.Clock.Advance(1001);
    EXPECT_EQ(run.Finish(), ssFinished);
    EXPECT_EQ(kit.Manual.Records, 1);
    EXPECT_EQ(kit.Inst.Count(wm_KQDocSave, 8), 1);
}

// A test input parked for want of signal is never accurate: the step waits
// for the operator's answer to the no-signal question; once the operator
// chose to go on, the stable reading is taken as it is and recorded once.
// AC_Record does so long before its deadline.
TEST(KQSeqAC, AReadingWithoutSignalIsRecordedOnceTheOperatorAcceptsIt)
{
    // SaveRequests differs because AC_ApplyVoltage records without asking for the document to be
    // saved with this code, while AC_Record asks once.
    struct TCase {
        const char* Code;
        int SaveRequests;  // wm_KQDocSave 8 of AC_Record
    };
    // The 600 s of AC_Record are far longer than the 60 s by which the clock is moved below, so
    // its recording cannot come from the deadline.
    const TCase cases[] = {{"AC_ApplyVoltage(500, 50, 'x');", 0}, {"AC_HVOn(500, 50); AC_Record('x', 600);", 1}};
    for (const TCase& c : cases) {
        TSeqKit kit;
        TSeqProgram run(htLiquid1, c.Code);
        ASSERT_TRUE(run.StepToProc(3)) << c.Code;
        kit.Prompt(htLiquid1).Answer(mrOk);
        kit.Inst.Stabilized = true;
        // Stepped before and after the clock moves, to show that neither many polls nor elapsed
        // time stand in for the operator's decision.
        run.Step(40);
        kit.Clock.Advance(60000);
        run.Step(40);
        EXPECT_TRUE(run.M.IsRunning()) << c.Code << ": waits while nobody accepted the reading";
        EXPECT_EQ(kit.Manual.Records, 0) << c.Code;
        // Accurate stays false to the end. The accepted missing signal takes its place, but the
        // voltage must still be stable, as the last part of this test shows with the flags
        // reversed.
        kit.Inst.NoSignalOk = true;
        EXPECT_EQ(run.Finish(), ssFinished) << c.Code;
        EXPECT_EQ(kit.Manual.Records, 1) << c.Code;
        EXPECT_EQ(kit.Inst.Count(wm_KQDocSave, 8), c.SaveRequests) << c.Code;
        EXPECT_TRUE(kit.Inst.HV) << c.Code;
    }
    // The voltage not yet stable: nothing is taken, accepted or not.
    TSeqKit kit;
    TSeqProgram run(htLiquid1, "AC_ApplyVoltage(500, 50, 'x');");
    ASSERT_TRUE(run.StepToProc(3));
    kit.Prompt(htLiquid1).Answer(mrOk);
    kit.Inst.NoSignalOk = true;
    run.Step(20);
    EXPECT_TRUE(run.M.IsRunning());
    EXPECT_EQ(kit.Manual.Records, 0);
}

TEST(KQSeqAC, RecordWithoutAnAnswerOfItsHeatingWaitsUntilStopped)
{
    {
        TSeqKit kit;
        // The readings are ready from the start, so the only thing that can hold the run is the
        // answer that was never given.
        kit.Inst.Stabilized = kit.Inst.Accurate = true;
        TSeqProgram run(htLiquid2, "AC_Record('x', 5);");
        run.Step(20);
        ASSERT_TRUE(run.M.IsRunning());
        // The mark is taken before the answer is looked for, so a run waiting here already keeps
        // the other heatings from the path.
        EXPECT_EQ(HVOwner(), int(htLiquid2));
        EXPECT_FALSE(kit.Inst.HV);
        run.M.Break();  // the runner's stop
        EXPECT_EQ(kit.Manual.Records, 0);
    }
    // Break as the heating's last answer breaks at once.
    TSeqKit kit;
    // The answer is given before the program starts and must outlast its initialisation step.
    // AC_Record then finds Break as the last answer of its heating's prompt.
    kit.Prompt(htLiquid2).Answer(mrCancel);
    TSeqProgram run(htLiquid2, "AC_Record('x', 5);");
    EXPECT_EQ(run.Finish(), ssBroken);
    EXPECT_FALSE(kit.Inst.HV);
}

TEST(KQSeqAC, HVOffSwitchesOffFreesTheMarkOrBreaksWhenTheVoltageStaysOn)
{
    for (bool stays : {false, true}) {
        TSeqKit kit;
        kit.Inst.HV = true;
        kit.Inst.Lamp[htLiquid1] = true;
        // Makes the fake ignore the request to switch off, which stands for a voltage that is
        // still present after the command.
        kit.Inst.KeepsHVOn = stays;
        AcquireHVOwner(htLiquid1);
        TSeqProgram run(htLiquid1, "AC_HVOff; i := 1;", "i: INTEGER;");
        const int state = run.Finish();
        // In both rounds the switching off is attempted first; what follows depends on whether the
        // voltage has really gone.
        EXPECT_EQ(kit.Inst.Log.at(0), "hv off reset");
        // While the voltage is still on, mark and lamp must stay as they are. If the mark were
        // freed here, another heating's run could take the path with voltage on it.
        if (stays) {
            EXPECT_EQ(state, ssBroken);
            EXPECT_EQ(HVOwner(), int(htLiquid1));
            EXPECT_TRUE(kit.Inst.Lamp[htLiquid1]);
        } else {
            EXPECT_EQ(state, ssFinished);
            EXPECT_EQ(run.Global("I"), "1");
            EXPECT_EQ(HVOwner(), -1);
            EXPECT_FALSE(kit.Inst.Lamp[htLiquid1]);
            EXPECT_EQ(kit.Inst.Count(wm_StatusChanged, olStatusHV), 1);
            EXPECT_TRUE(run.Messages.contains(QStringLiteral("AC_HVOff)")));
        }
    }
}

TEST(KQSeqAC, NewSerieSelectsTheHeating)
{
    TSeqKit kit;
    TSeqProgram run(htSolid, "AC_NewSerie; DC_NewSerie;");
    EXPECT_EQ(run.Finish(), ssFinished);
    EXPECT_EQ(kit.Manual.NewSeries, 1);
    EXPECT_EQ(kit.DC.NewSeries, 1);
    // Each of the two calls selects for itself, the heating with index 2 and its cell 3, and does
    // not rely on the selection made by the call before.
    EXPECT_EQ(kit.Inst.Log, (std::vector<std::string>{"select 2", "cell 3", "select 2", "cell 3"}));
}

// ---- Waiting for the owner mark ---------------------------------------------------------------

TEST(KQSeqOwner, ACWaitsForAnotherHeatingDCForAnyone)
{
    struct Case {
        QByteArray Call;
        int Holder;
        QString Wait;  // empty: goes on to its prompt
    };
    // The AC built-ins go on under a mark of their own heating and wait only for another's. The DC
    // built-ins wait for any mark, their own heating's included, so the rows with htLiquid1 as
    // holder differ between AC and DC.
    const Case cases[] = {
        {"AC_ApplyVoltage(1000, 50, 'x')", htLiquid2, "Wait for AC HVOn"},
        {"AC_ApplyVoltage(1000, 50, 'x')", htLiquid1, ""},
        {"AC_HVOn(1000, 50)", htSolid, "Wait for AC HVOn"},
        {"AC_Record('x', 5)", htLiquid2, "AC Record"},
        {"AC_HVOff", htSolid, "Wait for AC HVOff"},
        {"DC_Shorting(30)", htLiquid2, "Wait for DC Shorting"},
        {"DC_Shorting(30)", htLiquid1, "Wait for DC Shorting"},  // the own mark counts
        {"DC_Measure(500, 60, 'x')", htLiquid1, "Wait for DC Measure"},
        {"DC_Measure(500, 60, 'x')", htSolid, "Wait for DC Measure"},
    };
    for (const Case& c : cases) {
        TSeqKit kit;
        kit.Inst.HV = true;
        AcquireHVOwner(THeatings(c.Holder));
        TSeqProgram run(htLiquid1, c.Call + ";");
        // ProcState leaves 0 once the run is inside a multi-step built-in. The three further steps
        // then show that it stays in its wait.
        run.StepUntil([&] { return run.M.ProcState != 0; });
        run.Step(3);
        ASSERT_TRUE(run.M.IsRunning()) << c.Call.constData();
        // The one row that need not wait, AC under its own mark, must have come as far as its
        // prompt.
        if (c.Wait.isEmpty()) {
            EXPECT_EQ(kit.Prompt(htLiquid1).Shows, 1) << c.Call.constData();
            continue;
        }
        EXPECT_EQ(run.LastMessage(), c.Wait) << c.Call.constData();
        EXPECT_EQ(kit.Prompt(htLiquid1).Shows, 0) << c.Call.constData();
        EXPECT_EQ(HVOwner(), c.Holder);
        EXPECT_EQ(kit.Inst.Log, std::vector<std::string>{}) << c.Call.constData();
        EXPECT_TRUE(kit.DC.Log.empty());
        // The mark freed: the built-in goes on (and takes it).
        ReleaseHVOwner(THeatings(c.Holder));
        // One step is enough after the release, as the wait looks at the mark on every step and
        // takes it at once. With htLiquid1 as holder the same heating gets the mark back, this
        // time through the built-in.
        run.Step();
        EXPECT_EQ(HVOwner(), int(htLiquid1)) << c.Call.constData();
    }
}

TEST(KQSeqOwner, AVoltageOnAnotherHeatingsMarkIsWaitedForAtTheAnswer)
{
    TSeqKit kit;
    TSeqProgram run(htLiquid1, "AC_ApplyVoltage(1000, 50, 'x');");
    ASSERT_TRUE(run.StepToProc(3));
    ASSERT_EQ(HVOwner(), int(htLiquid1));
    // Meanwhile the operator's page switched off for this heating and another heating took the path.
    ReleaseHVOwner(htLiquid1);
    // The run owned the path when its prompt opened but no longer owns it at the answer. So the
    // mark has to be looked at again after OK, or two heatings would use the path together.
    AcquireHVOwner(htSolid);
    kit.Prompt(htLiquid1).Answer(mrOk);
    run.Step(5);
    EXPECT_FALSE(kit.Inst.HV);
    EXPECT_EQ(run.LastMessage(), QStringLiteral("Wait for AC HVOn"));
    ReleaseHVOwner(htSolid);
    // The answer given earlier still counts: once the path is free the voltage comes on without a
    // second prompt.
    run.Step();
    EXPECT_TRUE(kit.Inst.HV);
    EXPECT_EQ(HVOwner(), int(htLiquid1));
}

// ---- DC ------------------------------------------------------------------------------------------

TEST(KQSeqDC, ShortingWalksPromptCountdownAndFreesTheMark)
{
    // The simulated round differs only in the time factor handed to the DC page, 20 in place of 1;
    // the walk through the steps must be the same.
    for (bool simulated : {false, true}) {
        TSeqKit kit;
        kit.Inst.Simulated = simulated;
        TSeqProgram run(htLiquid2, "DC_Shorting(30); i := 1;", "i: INTEGER;");
        ASSERT_TRUE(run.StepToProc(3));
        TFakeSeqPrompt& p = kit.Prompt(htLiquid2);
        EXPECT_EQ(HVOwner(), int(htLiquid2));
        EXPECT_EQ(p.Text, SeqPromptText(TSeqPromptKind::DCConnect, QStringLiteral("DC Shorting"),
                                        QStringLiteral("Liquid Heating 4861#2")));
        EXPECT_TRUE(kit.DC.Log.empty());
        p.Answer(mrOk);
        run.Step();
        EXPECT_EQ(kit.Main.Shown, std::vector<std::string>{"dc"});
        EXPECT_EQ(kit.DC.ShortingSeconds, 30);
        EXPECT_EQ(kit.DC.TimeFactor, simulated ? 20 : 1);
        EXPECT_EQ(kit.DC.Log, std::vector<std::string>{"start shorting"});
        EXPECT_EQ(kit.Inst.Selected, htLiquid2);
        EXPECT_EQ(kit.Inst.Bus, (std::vector<TSeqBusMsg>{{wm_StatusChanged, olMegaOhm, 0, false}}));
        // The remaining time belongs to the page. The built-in only reads it for its message and
        // ends when the page's Shorting flag drops.
        kit.DC.ShortingLeft = 25;
        run.Step(2);
        EXPECT_EQ(run.LastMessage(), QStringLiteral("DC Shorting: 25 s"));
        kit.DC.Shorting = false;  // the countdown ended
        EXPECT_EQ(run.Finish(), ssFinished);
        EXPECT_EQ(run.Global("I"), "1");
        // The stop is sent even though the countdown has already ended by itself.
        EXPECT_EQ(kit.DC.Log, (std::vector<std::string>{"start shorting", "stop shorting"}));
        // Unlike AC_ApplyVoltage, which leaves the voltage on and keeps the mark, the DC built-ins
        // are finished with the path when they return and free it.
        EXPECT_EQ(HVOwner(), -1);
    }
}

TEST(KQSeqDC, BreakAtTheCablePromptKeepsTheMarkForTheStop)
{
    for (const QByteArray& call : {QByteArray("DC_Shorting(30);"), QByteArray("DC_Measure(500, 60, 'x');")}) {
        TSeqKit kit;
        TSeqProgram run(htSolid, call);
        ASSERT_TRUE(run.StepToProc(3));
        kit.Prompt(htSolid).Answer(mrCancel);
        EXPECT_EQ(run.Finish(), ssBroken);
        EXPECT_TRUE(kit.DC.Log.empty());
        EXPECT_EQ(HVOwner(), int(htSolid));
    }
}

TEST(KQSeqDC, MeasureWalksPromptTestAndFreesTheMark)
{
    TSeqKit kit;
    // A negative test voltage is allowed and must reach the page with its sign; -500 lies above
    // the lower end that -1001 passes in the limit test.
    TSeqProgram run(htLiquid1, "DC_Measure(-500, 90, 'Oil DC'); i := 1;", "i: INTEGER;");
    ASSERT_TRUE(run.StepToProc(3));
    TFakeSeqPrompt& p = kit.Prompt(htLiquid1);
    EXPECT_EQ(HVOwner(), int(htLiquid1));
    EXPECT_EQ(p.Text, SeqPromptText(TSeqPromptKind::HVConnect, QStringLiteral("DC_Measure"),
                                    QStringLiteral("Liquid Heating 4861#1")));
    p.Answer(mrOk);
    run.Step();
    EXPECT_EQ(kit.DC.MeasuringSeconds, 90);
    EXPECT_EQ(kit.DC.RefVoltage, -500);
    EXPECT_EQ(kit.DC.Log, std::vector<std::string>{"start test"});
    EXPECT_EQ(kit.DC.SampleId, QStringLiteral("Oil DC"));
    EXPECT_EQ(TMQXML::GetChildStr(kit.Doc.DUTGeneral(), QStringLiteral("SampleId")), QStringLiteral("Oil DC"));
    EXPECT_EQ(kit.Inst.Count(wm_StatusChanged, olMegaOhm), 1);
    // As with shorting, the page counts and the built-in repeats its number. The wait ends with
    // the Testing flag, not with the time shown.
    kit.DC.MeasuringLeft = 42;
    run.Step(2);
    EXPECT_EQ(run.LastMessage(), QStringLiteral("DC Measuring: 42 s"));
    kit.DC.Testing = false;  // the tester is done
    EXPECT_EQ(run.Finish(), ssFinished);
    EXPECT_EQ(run.Global("I"), "1");
    EXPECT_EQ(kit.DC.Log, (std::vector<std::string>{"start test", "stop test"}));
    EXPECT_EQ(HVOwner(), -1);
}

// The selection moves while the voltage question is open (the operator's
// answer takes its time): the test is still the run's heating's and cell's.
TEST(KQSeqDC, ATestIsTheRunsHeatingsWhateverIsSelectedAtItsVoltageQuestion)
{
    TSeqKit kit;
    // The hook runs while the page is being given its voltage, between the run's own selection and
    // the start of the test, and moves the selection to the other heating and cell.
    kit.DC.OnSetVoltage = [&] {
        kit.Inst.SetActSelectHeating(htLiquid2);
        kit.Inst.SetActCellToMeasure(2);
    };
    TSeqProgram run(htLiquid1, "DC_Measure(2000, 60, 'A1');");
    ASSERT_TRUE(run.StepToProc(3));
    kit.Prompt(htLiquid1).Answer(mrOk);
    run.Step();
    ASSERT_EQ(kit.DC.Log, std::vector<std::string>{"start test"});
    // Heating and cell must come from the run and not from the current selection, which by now is
    // htLiquid2 with cell 2.
    EXPECT_EQ(kit.DC.TestHeat, htLiquid1);
    EXPECT_EQ(kit.DC.TestCell, 1);
    kit.DC.Testing = false;
    EXPECT_EQ(run.Finish(), ssFinished);
    EXPECT_EQ(HVOwner(), -1);
}

TEST(KQSeqDC, AVoltageTheOperatorRefusesIsNotMeasured)
{
    TSeqKit kit;
    kit.DC.RefusesVoltage = true;
    // The refusal leaves the page at this old voltage. The run must notice that the 1900 V it
    // asked for were not taken over, as it would otherwise measure at 100 V.
    kit.DC.RefVoltage = 100;
    TSeqProgram run(htLiquid1, "DC_Measure(1900, 60, 'x');");
    ASSERT_TRUE(run.StepToProc(3));
    kit.Prompt(htLiquid1).Answer(mrOk);
    EXPECT_EQ(run.Finish(), ssBroken);
    EXPECT_TRUE(kit.DC.Log.empty()) << "no test at 100 V";
    EXPECT_EQ(HVOwner(), int(htLiquid1));
}

TEST(KQSeqDC, AStartThePageRefusesBreaksTheRun)
{
    for (const QByteArray& call : {QByteArray("DC_Shorting(30);"), QByteArray("DC_Measure(500, 60, 'x');")}) {
        TSeqKit kit;
        kit.DC.Refuses = true;
        TSeqProgram run(htLiquid2, call + " i := 1;", "i: INTEGER;");
        ASSERT_TRUE(run.StepToProc(3));
        kit.Prompt(htLiquid2).Answer(mrOk);
        EXPECT_EQ(run.Finish(), ssBroken) << call.constData();
        EXPECT_EQ(run.Global("I"), "0");
        // The status message announces a start, so a refused start must not send it.
        EXPECT_EQ(kit.Inst.Count(wm_StatusChanged, olMegaOhm), 0);
        EXPECT_EQ(HVOwner(), int(htLiquid2)) << "kept until the runner's stop";
    }
}

TEST(KQSeqDC, WithoutTheDCPageTheRunBreaks)
{
    TSeqKit kit;
    // The page is taken away after the kit has set it up and before any program starts.
    SeqAnalyzer().DCPage = nullptr;
    for (const QByteArray& call : {QByteArray("DC_Shorting(30);"), QByteArray("DC_Measure(500, 60, 'x');")}) {
        TSeqProgram run(htLiquid1, call);
        EXPECT_EQ(run.Finish(), ssBroken) << call.constData();
        // The missing page is noticed before the mark is taken, so here, unlike after a refused
        // start, there is nothing left to clear.
        EXPECT_EQ(HVOwner(), -1);
    }
    // Without a page these two have nothing to do and let the run go on, whereas the measuring
    // built-ins must break because their result would be missing.
    TSeqProgram off(htLiquid1, "DC_HVOff; DC_NewSerie;");
    EXPECT_EQ(off.Finish(), ssFinished);
}

TEST(KQSeqDC, HVOffStopsShortingOnlyOnAFreeOrOwnMark)
{
    struct Case {
        int Holder;
        bool Stops;
        int After;
    };
    // The rows are a free mark, the own one and another heating's. In the last the call does
    // nothing and does not wait either: the run finishes, the shorting continues and the mark
    // stays with its holder.
    for (const Case& c : {Case{-1, true, -1}, Case{htLiquid2, true, -1}, Case{htLiquid1, false, htLiquid1}}) {
        TSeqKit kit;
        kit.DC.Shorting = true;
        if (c.Holder >= 0)
            AcquireHVOwner(THeatings(c.Holder));
        TSeqProgram run(htLiquid2, "DC_HVOff;");
        EXPECT_EQ(run.Finish(), ssFinished);
        EXPECT_EQ(kit.DC.Shorting, !c.Stops) << c.Holder;
        EXPECT_EQ(HVOwner(), c.After) << c.Holder;
    }
}

// ---- Two runners ---------------------------------------------------------------------------------

TEST(KQSeqTwoRunners, TheSecondWaitsForTheFirstsMarkAndRunsAfterItsHVOff)
{
    TSeqKit kit;
    // The readings are ready for both runs, so any wait seen below is for the mark and not for the
    // voltage.
    kit.Inst.Stabilized = kit.Inst.Accurate = true;
    TSeqProgram first(htLiquid1, "AC_ApplyVoltage(1000, 50, 'a'); i := 1; AC_HVOff;", "i: INTEGER;");
    TSeqProgram second(htLiquid2, "AC_ApplyVoltage(800, 50, 'b'); AC_HVOff;");
    ASSERT_TRUE(first.StepToProc(3));
    kit.Prompt(htLiquid1).Answer(mrOk);
    ASSERT_TRUE(first.StepUntil([&] { return first.Global("I") == "1"; }));
    EXPECT_TRUE(kit.Inst.HV);
    ASSERT_TRUE(second.StepToProc(1));
    second.Step(3);
    EXPECT_EQ(second.LastMessage(), QStringLiteral("Wait for AC HVOn"));
    EXPECT_EQ(kit.Inst.RefV, 1000) << "the second changed nothing";
    EXPECT_EQ(kit.Prompt(htLiquid2).Shows, 0);

    EXPECT_EQ(first.Finish(), ssFinished);
    EXPECT_FALSE(kit.Inst.HV);
    EXPECT_EQ(HVOwner(), -1);
    // The first run's AC_HVOff has freed the mark. These steps let the second take it and open its
    // prompt, so its OK can be given next.
    second.Step(3);
    EXPECT_EQ(HVOwner(), int(htLiquid2));
    kit.Prompt(htLiquid2).Answer(mrOk);
    second.Step();
    EXPECT_TRUE(kit.Inst.HV);
    EXPECT_EQ(kit.Inst.RefV, 800);
    EXPECT_EQ(second.Finish(), ssFinished);
    EXPECT_EQ(kit.Manual.Records, 2);
    EXPECT_FALSE(kit.Inst.HV);
    EXPECT_EQ(HVOwner(), -1);
}

// The other heating's selections (SampleId read and write, AC_NewSerie)
// wait while the first holds the voltage; the selection moved meanwhile
// otherwise (the operator): each record of the first is still its
// heating's, its cell's and its built-in's sample's. The second goes on
// once the first switched off.
TEST(KQSeqTwoRunners, ARecordIsTheRunsOwnWhateverTheOtherSelectsMeanwhile)
{
    TSeqKit kit;
    TSeqProgram first(htLiquid1, "AC_ApplyVoltage(1000, 50, 'A1'); AC_Record('A2', 30); AC_HVOff;");
    // Each of the first four statements needs the heating selected. The tracer at the end shows
    // that none of them ended the run and all were made up for later.
    TSeqProgram second(htLiquid2, "s := SampleId; SampleId := 'Oil B'; AC_NewSerie; DC_NewSerie; i := 1;",
                       "s: STRING; i: INTEGER;");
    ASSERT_TRUE(first.StepToProc(3));
    kit.Prompt(htLiquid1).Answer(mrOk);
    first.Step(3);
    ASSERT_EQ(kit.Inst.Selected, htLiquid1);
    // The second waits; heating 2 with its cell 2 is selected by hand.
    ASSERT_TRUE(second.StepToProc(1));
    // Twenty steps at the very first statement: the read of SampleId waits too, since reading
    // already needs the selection.
    second.Step(20);
    EXPECT_EQ(second.LastMessage(), QStringLiteral("Wait for HV Owner"));
    EXPECT_EQ(kit.Inst.Selected, htLiquid1);
    // This stands for the operator, who is not held back by the mark. From here on the selection
    // no longer matches the first run, whose record must be right all the same.
    kit.Inst.SetActSelectHeating(htLiquid2);
    kit.Inst.SetActCellToMeasure(2);
    kit.Inst.Stabilized = kit.Inst.Accurate = true;
    // Stepping stops at the first record, before AC_Record selects its heating again, so
    // LastSource still describes the record of AC_ApplyVoltage.
    ASSERT_TRUE(first.StepUntil([&] { return kit.Manual.Records == 1; }));
    EXPECT_EQ(kit.Manual.LastSource.Heat, htLiquid1);
    EXPECT_EQ(kit.Manual.LastSource.Cell, 1);
    EXPECT_EQ(kit.Manual.LastSource.SampleId, QStringLiteral("A1"));
    // The timed record selects its heating at its own answer again; the
    // second selects meanwhile once more.
    kit.Inst.Stabilized = kit.Inst.Accurate = false;
    // The sample A2 appears when AC_Record has begun and made its selection. Only now is the
    // selection moved again, so that it changes between that step and the record.
    ASSERT_TRUE(first.StepUntil([&] { return kit.Manual.SampleId == QStringLiteral("A2"); }));
    kit.Inst.SetActSelectHeating(htLiquid2);
    kit.Inst.SetActCellToMeasure(2);
    kit.Inst.Stabilized = kit.Inst.Accurate = true;
    EXPECT_EQ(first.Finish(), ssFinished);
    EXPECT_EQ(kit.Manual.Records, 2);
    EXPECT_EQ(kit.Manual.LastSource.Heat, htLiquid1);
    EXPECT_EQ(kit.Manual.LastSource.Cell, 1);
    EXPECT_EQ(kit.Manual.LastSource.SampleId, QStringLiteral("A2"));
    EXPECT_EQ(HVOwner(), -1);
    EXPECT_EQ(second.Finish(), ssFinished);
    EXPECT_EQ(second.Global("I"), "1");
    EXPECT_EQ(second.LastMessage(), QString());
    // The second run has made its own selection once the mark was free, with no trace of the
    // earlier wait in its last message.
    EXPECT_EQ(kit.Inst.Selected, htLiquid2);
}

// The built-ins that select their heating outside their own measurement
// wait while another heating holds the owner mark (its rows go into the
// document open now; a selection would save it and open another cell's):
// nothing selected, nothing popped or written; with the mark free or their
// own they go on at once.
TEST(KQSeqTwoRunners, ASelectionWaitsWhileAnotherHeatingHoldsTheMark)
{
    const QByteArray calls[] = {"s := SampleId;", "SampleId := 'Oil B';", "AC_NewSerie;", "DC_NewSerie;",
                                "ShowReport;"};
    for (const QByteArray& call : calls) {
        SCOPED_TRACE(call.constData());
        TSeqKit kit;
        // A known sample in the open document. The waiting run must neither change it nor replace
        // it.
        TMQXML::SetChildStr(kit.Doc.DUTGeneral(), QStringLiteral("SampleId"), QStringLiteral("A1"));
        ASSERT_TRUE(AcquireHVOwner(htLiquid1));
        TSeqProgram second(htLiquid2, call + " i := 1;", "s: STRING; i: INTEGER;");
        ASSERT_EQ(second.Error, QByteArray());
        ASSERT_TRUE(second.StepToProc(1));
        second.Step(20);
        EXPECT_EQ(second.M.ProcState, 1);
        EXPECT_EQ(second.LastMessage(), QStringLiteral("Wait for HV Owner"));
        EXPECT_TRUE(kit.Inst.Log.empty());
        EXPECT_EQ(TMQXML::GetChildStr(kit.Doc.DUTGeneral(), QStringLiteral("SampleId")), QStringLiteral("A1"));
        // The three counters are added up because only one of them could move for a given call; 0
        // covers all of them.
        EXPECT_EQ(kit.Manual.NewSeries + kit.DC.NewSeries + kit.ReportsShown, 0);
        ReleaseHVOwner(htLiquid1);
        EXPECT_EQ(second.Finish(), ssFinished);
        EXPECT_EQ(second.Global("I"), "1");
        EXPECT_EQ(second.LastMessage(), QString());
        // Each of the five calls ends with the run's own cell selected, which proves that the
        // selection was put off and not dropped.
        EXPECT_EQ(kit.Inst.Cell, 2);
        // Under its own mark it does not wait.
        ASSERT_TRUE(AcquireHVOwner(htLiquid2));
        // The same call under the run's own mark. The whole message history is searched, since a
        // short wait would not show in the last message.
        TSeqProgram own(htLiquid2, call + " i := 1;", "s: STRING; i: INTEGER;");
        EXPECT_EQ(own.Finish(), ssFinished);
        EXPECT_EQ(own.Global("I"), "1");
        EXPECT_FALSE(own.Messages.contains(QStringLiteral("Wait for HV Owner")));
    }
}

// A built-in whose selection of its heating's cell is refused (the open
// document's save did not write) breaks its run with the reason: nothing of
// the run goes into the document of the cell still chosen.
TEST(KQSeqTwoRunners, ARefusedCellChangeBreaksTheRunWithItsReason)
{
    const QByteArray calls[] = {"s := SampleId;", "SampleId := 'Oil B';", "AC_NewSerie;", "DC_NewSerie;",
                                "AC_ApplyVoltage(1000, 50, 'x');"};
    for (const QByteArray& call : calls) {
        SCOPED_TRACE(call.constData());
        TSeqKit kit;
        TMQXML::SetChildStr(kit.Doc.DUTGeneral(), QStringLiteral("SampleId"), QStringLiteral("A1"));
        kit.Inst.Cell = 1;
        // The fake refuses to leave cell 1, while the run's heating has cell 2, so the very
        // selection that each of the calls needs fails.
        kit.Inst.RefuseCellChange = true;
        TSeqProgram run(htLiquid2, call + " i := 1;", "s: STRING; i: INTEGER;");
        ASSERT_EQ(run.Error, QByteArray());
        // The AC built-in's prompt answered OK.
        run.StepUntil([&] {
            // The condition is tried between steps and also plays the operator: an open prompt
            // without an answer gets OK, once only because of the mrNone check. The calls without
            // a prompt simply run until they break.
            TFakeSeqPrompt& p = kit.Prompt(htLiquid2);
            if (p.Visible && p.ModalResult() == mrNone)
                p.Answer(mrOk);
            return !run.M.IsRunning();
        });
        EXPECT_EQ(run.Finish(), ssBroken);
        EXPECT_NE(run.Global("I"), "1");
        EXPECT_TRUE(run.LastMessage().contains(QStringLiteral("was not chosen"))) << run.LastMessage().toStdString();
        // The cell and its sample are as before, so nothing meant for cell 2 has reached the
        // document of cell 1.
        EXPECT_EQ(kit.Inst.Cell, 1);
        EXPECT_EQ(TMQXML::GetChildStr(kit.Doc.DUTGeneral(), QStringLiteral("SampleId")), QStringLiteral("A1"));
        EXPECT_EQ(kit.Manual.NewSeries + kit.DC.NewSeries + kit.Manual.Records, 0);
        EXPECT_FALSE(kit.Inst.HV);
    }
}

TEST(KQSeqTwoRunners, StoppingTheWaitingOneLeavesTheFirstsVoltageOn)
{
    TSeqKit kit;
    // Wait(60) keeps the first run alive with its voltage on, long enough for the second to be
    // stopped in the meantime.
    TSeqProgram first(htLiquid1, "AC_HVOn(1000, 50); Wait(60); AC_HVOff;");
    TSeqProgram second(htSolid, "AC_HVOn(500, 50); AC_HVOff;");
    ASSERT_TRUE(first.StepToProc(3));
    kit.Prompt(htLiquid1).Answer(mrOk);
    kit.Inst.Stabilized = true;
    ASSERT_TRUE(first.StepUntil([&] { return first.LastMessage().startsWith(QStringLiteral("Wait(")); }));
    ASSERT_TRUE(kit.Inst.HV);
    ASSERT_TRUE(second.StepToProc(1));
    ASSERT_EQ(second.LastMessage(), QStringLiteral("Wait for AC HVOn"));
    // The runner's stop of the waiting one: a break, and only its own mark
    // (it has none) cleared.
    second.M.Break();
    // The clearing names the stopped run's heating. As the mark belongs to another one, the call
    // must leave both mark and voltage alone.
    ClearHVOwnerOfSequence(htSolid);
    EXPECT_TRUE(kit.Inst.HV);
    EXPECT_EQ(HVOwner(), int(htLiquid1));
    EXPECT_EQ(kit.Inst.RefV, 1000);
    // 60001 ms take the first run just past its Wait(60), so it reaches its own AC_HVOff and shows
    // that stopping the other run did not disturb it.
    kit.Clock.Advance(60001);
    EXPECT_EQ(first.Finish(), ssFinished);
    EXPECT_FALSE(kit.Inst.HV);
    EXPECT_EQ(HVOwner(), -1);
}

}  // namespace
