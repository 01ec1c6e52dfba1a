// The analyzer's built-ins through compiled programs on recording fakes: the
// registration and stored code, the initialisation and exit steps, prompts
// and inputs, heating, measured values, the built-in variables and the test
// report. The high-voltage built-ins: KQSeqFunctionsHV_test.cpp.
#include "app/core/KQSeqFunctions.h"

#include "platform/Win1252.h"
#include "sequences/SeqProcs.h"
#include "tests/app_core/KQSeqTestKit.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// ---- Registration ----------------------------------------------------------------------------

// An entry as "NAME=value", "NAME(letters)", "NAME(letters):type" or
// "NAME:type rw" (a built-in variable).
std::string SeqEntry(const TSeqParser& P, const TParseObj& O)
{
    // The name is looked up in the scanner's identifier buffer; the entry holds only a reference
    // to it. Names come back in upper case, as the expected list writes them.
    const std::string s = P.Scanner.GetIdent(O.Name).toStdString();
    switch (O.obClass) {
    case ObjectClass::IConst: return s + "=" + std::to_string(O.ic);
    case ObjectClass::SConst: return s + "='" + O.sc.toStdString() + "'";
    case ObjectClass::FarProcCall: return s + "(" + O.parStr.toStdString() + ")";
    // The type's number picks its letter from the string: 0 gives R, 1 I, 2 B, 3 S and 5 T. The
    // question mark fills position 4. A new type needs its letter added here at the same position.
    case ObjectClass::FarFuncCall: return s + "(" + O.parStr.toStdString() + "):" + "RIBS?T"[O.fVarType];
    case ObjectClass::RWVars: return s + ":" + "RIBS?T"[O.rwVarType] + " rw";
    default: return s + "?";
    }
}

// Brings a parser to the state a compile or a load expects: sized, emptied, then filled. The reset
// before the registration is what allows a second call on the same parser, as the buffer test
// below makes.
void SeqRegistered(TSeqParser& P)
{
    P.InitParser(TSeqParser::DefaultCodeSize, TSeqParser::DefaultStackSize);
    P.ResetParser();
    RegisterSeqFunctions(P);
}

TEST(KQSeqRegistration, GenericLibraryThenTheAnalyzersEntriesInTheirOrder)
{
    TSeqKit kit;
    TSeqParser p(TSeqParser::CodeVersion);
    SeqRegistered(p);
    EXPECT_EQ(p.ErrorCode, 0);
    EXPECT_TRUE(p.InitFunc && p.ExitFunc);
    // A second parser with the generic library alone serves as the reference, so the first entries
    // are compared with what that library registers and not with a copied list.
    TSeqParser generic(TSeqParser::CodeVersion);
    generic.InitParser(TSeqParser::DefaultCodeSize, TSeqParser::DefaultStackSize);
    generic.ResetParser();
    RegisterSeqProcs(generic);
    const int first = generic.ObjList.Count();
    // An assertion and not a mere expectation, because the count is also the index at which the
    // analyzer's own entries begin below.
    ASSERT_EQ(first, 82);
    for (int i = 0; i < first; ++i)
        EXPECT_EQ(SeqEntry(p, p.ObjList[i]), SeqEntry(generic, generic.ObjList[i]));
    std::vector<std::string> entries;
    for (int i = first; i < p.ObjList.Count(); ++i)
        entries.push_back(SeqEntry(p, p.ObjList[i]));
    // Names, values, parameter letters and order are all fixed here. ID_STRESS and ID_ACSTRESS
    // share the value 6, two names for one quantity, so a lookup by number cannot tell them apart.
    const std::vector<std::string> expected = {
        "CRLF='\r\n'", "ID_DF=0", "ID_PF=1", "ID_URMS=2", "ID_CAP=3", "ID_FREQ=4", "ID_PERM=5", "ID_STRESS=6",
        "ID_ACSTRESS=6", "ID_DCSTRESS=7", "ID_TEMP=8", "ID_HUM=9", "ID_DCVOLT=10", "ID_DCCURR=11", "ID_DCRES=12",
        "LIQUID1=0", "LIQUID2=1", "SOLID=2",
        "SHOWMESSAGE(S)", "MESSAGEBOX(S):B", "INPUTSTRING(SS):S", "INPUTINTEGER(SI):I", "INPUTDOUBLE(SR):R",
        "DOHEAT(RR)", "SETHEAT(R)", "HEAT_OFF()", "HEAT_TEMP():R", "AC_APPLYVOLTAGE(RRS)", "AC_RECORD(SI)",
        "AC_HVON(RR)", "AC_NEWSERIE()", "AC_HVOFF()", "DC_SHORTING(I)", "DC_MEASURE(RIS)", "DC_HVOFF()",
        "DC_NEWSERIE()", "GETMEASDATA(I):R", "SKIPHVONMSG:B rw", "SAMPLEID:S rw", "CELLCAIR:S rw",
        "CELLCTEMP:S rw", "CELLCALIBRATED:S rw", "CELLSNR():S", "REPORTCLEAR()", "REPORTADD(S)", "SHOWREPORT()"};
    EXPECT_EQ(entries, expected);
    // One string constant, 17 whole-number constants (14 value ids and 3 heatings) and 28
    // built-ins and built-in variables, 46 in all.
    EXPECT_EQ(entries.size(), 1u + 17u + 28u);
}

TEST(KQSeqRegistration, TwiceGivesTheSameIdentifierBuffer)
{
    TSeqKit kit;
    TSeqParser a(TSeqParser::CodeVersion), b(TSeqParser::CodeVersion);
    SeqRegistered(a);
    SeqRegistered(b);
    // Entries refer to their names by place in this buffer, so the comparison covers the places as
    // well as the spelling; idPos checks that both are filled equally far.
    EXPECT_EQ(a.Scanner.Buffer(), b.Scanner.Buffer());
    EXPECT_EQ(a.Scanner.idPos, b.Scanner.idPos);
    // Registered again into the same parser after a reset: the same buffer.
    SeqRegistered(a);
    EXPECT_EQ(a.Scanner.Buffer(), b.Scanner.Buffer());
}

TEST(KQSeqRegistration, StoredCodeReloadsWithEveryBuiltinBound)
{
    TSeqKit kit;
    // Every built-in and built-in variable once (the program is not run).
    const QByteArray source =
        "VAR s: STRING; b: BOOLEAN; i: INTEGER; r: DOUBLE;\r\nBEGIN\r\n"
        "  ShowMessage('a'); b := MessageBox('b'); s := InputString('c', 'd'); i := InputInteger('e', 1);\r\n"
        "  r := InputDouble('f', 1.5); DoHeat(80, 0.5); SetHeat(70); Heat_OFF; r := Heat_Temp;\r\n"
        "  AC_ApplyVoltage(1000, 50, 'x'); AC_Record('y', 10); AC_HVOn(500, 50); AC_NewSerie; AC_HVOff;\r\n"
        "  DC_Shorting(30); DC_Measure(500, 60, 'z'); DC_HVOff; DC_NewSerie; r := GetMeasData(id_PF);\r\n"
        "  b := SkipHVOnMsg; SkipHVOnMsg := TRUE; s := SampleId; SampleId := s; s := CellCAir;\r\n"
        "  CellCAir := '60pF'; s := CellCTemp; CellCTemp := s; s := CellCalibrated; CellCalibrated := s;\r\n"
        "  s := CellSNr; ReportClear; ReportAdd(s + CRLF); ShowReport; i := Liquid2 + Solid + id_DCRES;\r\n"
        "END.\r\n";
    // The program is compiled but not run: it would wait at its first prompt. Its only purpose is
    // to bring a reference to each entry into the stored code.
    TSeqParser p(TSeqParser::CodeVersion);
    ASSERT_EQ(SeqCompile(p, source, RegisterSeqFunctions), QByteArray());
    const QByteArray stored = p.CodeFileData();

    TSeqParser q(TSeqParser::CodeVersion);
    // The loading parser must have the same functions registered before the load, since the stored
    // calls are bound to the entries found there.
    SeqRegistered(q);
    ASSERT_EQ(q.LoadCodeData(stored, TSeqParser::DefaultCodeSize), 0);
    EXPECT_EQ(q.Code->LastAdr, p.Code->LastAdr);
    // Under the generic library alone the analyzer's calls are unbound.
    TSeqParser generic(TSeqParser::CodeVersion);
    generic.InitParser(TSeqParser::DefaultCodeSize, TSeqParser::DefaultStackSize);
    generic.ResetParser();
    RegisterSeqProcs(generic);
    // The counter-check: the same data must be refused when the analyzer's entries are absent, so
    // the 0 above does mean that the calls were bound.
    EXPECT_NE(generic.LoadCodeData(stored, TSeqParser::DefaultCodeSize), 0);
}

// ---- Initialisation and exit -----------------------------------------------------------------

TEST(KQSeqSteps, InitMakesTheFourPromptsClearsOwnSkipAndTheReport)
{
    TSeqKit kit;
    // An old text in the document, so that the empty report at the end can only come from the
    // initialisation step.
    kit.Doc.XML6351().TestReports().SetValue(QStringLiteral("old report"));
    ISeqRunner* fromPage = &kit.Runners[2];
    // The solid heating starts without a runner. Only the source set on the next line can supply
    // one, which shows that the initialisation asks it.
    SeqAnalyzer().SetRunner(htSolid, nullptr);
    SeqAnalyzer().RunnerSource = [&](int Heat) { return Heat == htSolid ? fromPage : nullptr; };
    // Both flags are set before the run, the run's own and a foreign one, to tell clearing the own
    // flag from clearing all of them.
    kit.Prompt(htLiquid2).SetSkipHVOnMsg(true);
    kit.Prompt(htLiquid1).SetSkipHVOnMsg(true);
    // An empty program still goes through the initialisation and exit steps, so what is seen
    // afterwards is their work alone.
    TSeqProgram run(htLiquid2, "");
    ASSERT_EQ(run.Error, QByteArray());
    EXPECT_EQ(run.Finish(), ssFinished);
    const QStringList captions = {"Liquid Heating 4861#1", "Liquid Heating 4861#2", "Solid Heating 4872", "None"};
    // The fourth prompt, "None", belongs to no heating but is made like the others, and its tag is
    // its index 3.
    for (int h = 0; h < 4; ++h) {
        ASSERT_NE(SeqAnalyzer().Prompt(h), nullptr) << h;
        EXPECT_EQ(SeqAnalyzer().Prompt(h)->Caption(), captions[h]);
        EXPECT_EQ(static_cast<TFakeSeqPrompt*>(SeqAnalyzer().Prompt(h))->Tag, h);
    }
    EXPECT_FALSE(kit.Prompt(htLiquid2).SkipHVOnMsg());
    EXPECT_TRUE(kit.Prompt(htLiquid1).SkipHVOnMsg()) << "another heating's prompt keeps its flag";
    EXPECT_EQ(kit.Doc.XML6351().TestReports().Value(), QString());
    EXPECT_EQ(SeqAnalyzer().Runner(htSolid), fromPage);
    // The source answers null for this heating, and the analyzer must then have no runner for it.
    EXPECT_EQ(SeqAnalyzer().Runner(htLiquid1), nullptr);
}

TEST(KQSeqSteps, ExitFreesOnlyTheOwnMarkAndOnlyWithTheVoltageOff)
{
    // Holder -1 stands for a free mark, both before the run and in After.
    struct Case {
        int Holder;
        bool HV, DCTesting;
        int After;
    };
    const Case cases[] = {
        {htLiquid1, false, false, -1},        // own mark, voltage off: freed
        {htLiquid1, true, false, htLiquid1},  // voltage on: kept
        {htLiquid1, false, true, htLiquid1},  // DC tester measuring: kept
        {htSolid, false, false, htSolid},     // another heating's: kept
        {-1, false, false, -1},
    };
    for (const Case& c : cases) {
        TSeqKit kit;
        if (c.Holder >= 0)
            AcquireHVOwner(THeatings(c.Holder));
        // The two flags are independent reasons to keep the mark: AC voltage present, or the DC
        // tester at work. The rows raise them one at a time, so each has to be honoured by itself.
        kit.Inst.HV = c.HV;
        kit.Inst.DCTesting = c.DCTesting;
        // With no statements in the program, only the exit step can have freed the mark.
        TSeqProgram run(htLiquid1, "");
        EXPECT_EQ(run.Finish(), ssFinished);
        EXPECT_EQ(HVOwner(), c.After) << c.Holder << c.HV << c.DCTesting;
    }
}

// ---- Prompts and inputs ------------------------------------------------------------------------

TEST(KQSeqPrompts, MessagesAnswerOkBreakAndCancel)
{
    // B is the printed value of the program's variable, T or F. BreakState is the value the prompt
    // was given for its Break button, 1 for MessageBox and 0 for ShowMessage.
    struct Case {
        QByteArray Body;
        int Answer;
        int State;
        std::string B;
        bool BreakVisible;
        int BreakState;
    };
    // The same Cancel means two things. ShowMessage has no result, so it breaks the run and B
    // keeps its initial F; MessageBox hands back FALSE and the run finishes normally.
    const Case cases[] = {
        {"ShowMessage('Fill the cell'); b := TRUE;", mrOk, ssFinished, "T", false, 0},
        {"ShowMessage('Fill the cell'); b := TRUE;", mrCancel, ssBroken, "F", false, 0},
        {"b := MessageBox('Go on?');", mrOk, ssFinished, "T", true, 1},
        {"b := MessageBox('Go on?');", mrCancel, ssFinished, "F", true, 1},
    };
    for (const Case& c : cases) {
        TSeqKit kit;
        TSeqProgram run(htLiquid2, c.Body, "b: BOOLEAN;");
        ASSERT_EQ(run.Error, QByteArray());
        ASSERT_TRUE(run.StepToProc(1));
        // Further steps must neither answer the prompt nor show it again, hence the single show
        // below.
        run.Step(3);
        TFakeSeqPrompt& p = kit.Prompt(htLiquid2);
        ASSERT_TRUE(run.M.IsRunning()) << "waits for the answer";
        EXPECT_EQ(p.Shows, 1);
        EXPECT_FALSE(p.RichText);
        EXPECT_TRUE(p.Text == "Fill the cell" || p.Text == "Go on?");
        EXPECT_EQ(p.BreakVisible, c.BreakVisible);
        EXPECT_EQ(p.BreakState, c.BreakState);
        p.Answer(c.Answer);
        EXPECT_EQ(run.Finish(), c.State) << c.Body.constData() << c.Answer;
        EXPECT_EQ(run.Global("B"), c.B) << c.Body.constData() << c.Answer;
    }
}

TEST(KQSeqPrompts, InputsGiveTheAnswerOrTheirDefaultAndStopTheRunner)
{
    // Presses counts how often the runner was asked to stop; Global names the one variable that
    // the row's built-in assigns.
    struct Case {
        QByteArray Body;
        std::function<void(TFakeSeqPrompt&)> Answer;
        int State;
        std::string Global, Value;
        int Presses;
    };
    // Text and number are both filled in, although each built-in reads only one of them, so that
    // one helper serves all rows.
    const auto ok = [](const QString& Text, double Number) {
        return [=](TFakeSeqPrompt& p) {
            p.SetAsciiInput(Text);
            p.SetNumInput(Number);
            p.Answer(mrOk);
        };
    };
    // Values are typed before Break is pressed. The empty string or 0 expected afterwards
    // therefore shows that they were dropped, and the default was not assigned either.
    const auto brk = [](TFakeSeqPrompt& p) {
        p.SetAsciiInput(QStringLiteral("typed"));
        p.SetNumInput(99);
        p.Answer(mrCancel);
    };
    // Longer than a program's string may be: of the 300 characters the first 255 must arrive.
    const QString longText(300, QLatin1Char('x'));
    // The whole-number rows show the conversion: 2.5 becomes 2 and 3.5 becomes 4, halves going to
    // the even neighbour, and -1e12 is held at the smallest 32-bit value and does not wrap around.
    const Case cases[] = {
        {"s := InputString('Name', 'Oil A');", ok(QStringLiteral("Oil B"), 0), ssFinished, "S", "'Oil B'", 0},
        {"s := InputString('Name', 'Oil A');", ok(longText, 0), ssFinished, "S", "'" + std::string(255, 'x') + "'", 0},
        {"s := InputString('Name', 'Oil A');", brk, ssBroken, "S", "''", 1},
        {"i := InputInteger('Count', 7);", ok(QString(), 2.5), ssFinished, "I", "2", 0},
        {"i := InputInteger('Count', 7);", ok(QString(), 3.5), ssFinished, "I", "4", 0},
        {"i := InputInteger('Count', 7);", ok(QString(), -1e12), ssFinished, "I", "-2147483648", 0},
        {"i := InputInteger('Count', 7);", brk, ssBroken, "I", "0", 1},
        {"r := InputDouble('Level', 1.25);", ok(QString(), 3.75), ssFinished, "R", "3.75", 0},
        {"r := InputDouble('Level', 1.25);", brk, ssBroken, "R", "0", 1},
    };
    for (const Case& c : cases) {
        TSeqKit kit;
        TSeqProgram run(htLiquid2, c.Body, "s: STRING; i: INTEGER; r: DOUBLE;");
        ASSERT_EQ(run.Error, QByteArray());
        // Connects the fake runner with this run's machine. Break at an input stops the run
        // through the runner, so without this link the press would have no machine to stop.
        kit.Runners[htLiquid2].Run = &run.M;
        ASSERT_TRUE(run.StepToProc(1));
        TFakeSeqPrompt& p = kit.Prompt(htLiquid2);
        ASSERT_TRUE(run.M.IsRunning());
        EXPECT_EQ(p.Shows, 1);
        EXPECT_TRUE(p.BreakVisible);
        EXPECT_EQ(p.BreakState, 0);
        const bool ascii = c.Global == "S";
        EXPECT_EQ(p.IsAsciiInput(), ascii);
        EXPECT_EQ(p.IsNumInput(), !ascii);
        if (ascii) {
            EXPECT_EQ(p.AsciiInput(), QStringLiteral("Oil A"));
            EXPECT_EQ(p.Text, QStringLiteral("Name"));
            // Placed for heating 1: right of the main window, 130 below its top.
            EXPECT_EQ(p.Left, 100 + 800 - p.PromptWidth - 10);
            EXPECT_EQ(p.Top, 50 + 130);
        } else {
            // The default passed in the call is already in the field when the prompt opens: 7 for
            // the whole number, 1.25 for the other.
            EXPECT_EQ(p.NumInput(), c.Global == "I" ? 7 : 1.25);
            EXPECT_EQ(p.Left, 0) << "a number input is not placed";
        }
        c.Answer(p);
        // Break stops the run through the runner before the assignment.
        EXPECT_EQ(run.Finish(), c.State) << c.Body.constData();
        EXPECT_EQ(run.Global(c.Global), c.Value) << c.Body.constData();
        EXPECT_EQ(kit.Runners[htLiquid2].Presses, c.Presses);
        // The input fields must be put away after either answer, or the next plain message on the
        // same prompt would still show them.
        EXPECT_FALSE(p.IsAsciiInput());
        EXPECT_FALSE(p.IsNumInput());
    }
}

TEST(KQSeqPrompts, InputBreakWithoutRunnerBreaksTheRun)
{
    TSeqKit kit;
    // With no runner to press stop on, the built-in must break the run by itself. The second
    // assignment would otherwise put 'after' into S.
    SeqAnalyzer().SetRunner(htLiquid1, nullptr);
    TSeqProgram run(htLiquid1, "s := InputString('Name', 'x'); s := 'after';", "s: STRING;");
    ASSERT_TRUE(run.StepToProc(1));
    kit.Prompt(htLiquid1).Answer(mrCancel);
    EXPECT_EQ(run.Finish(), ssBroken);
    EXPECT_EQ(run.Global("S"), "''");
}

// ---- Heating ----------------------------------------------------------------------------------

TEST(KQSeqHeating, DoHeatSwitchesOnAndWaitsUntilTheTemperatureIsReached)
{
    // Status is the code expected with the settings message, which differs between the two rows.
    struct Case {
        int Heat;
        double Tolerance;
        bool Skip;
        WPARAM Status;
    };
    for (const Case& c : {Case{htLiquid1, 0.5, false, olCellChanged}, Case{htSolid, 0, true, olRefTempChanged}}) {
        TSeqKit kit;
        kit.Inst.Act[size_t(c.Heat)] = 20;
        // The skip flag is written inside the program, as the initialisation step would clear a
        // value set before. When it is TRUE the heating setup page is not shown.
        TSeqProgram run(c.Heat, "SkipHVOnMsg := " + QByteArray(c.Skip ? "TRUE" : "FALSE") +
                                    "; DoHeat(80, " + QByteArray::number(c.Tolerance) + "); Heat_OFF;");
        ASSERT_EQ(run.Error, QByteArray());
        ASSERT_TRUE(run.StepToProc(1));
        run.Step(2);
        EXPECT_EQ(kit.Inst.Ref[size_t(c.Heat)], 80);
        EXPECT_TRUE(kit.Inst.Heating[size_t(c.Heat)]);
        EXPECT_TRUE(kit.Inst.Connected.Contains(THeatings(c.Heat)));
        EXPECT_EQ(kit.Inst.Count(wm_SettingsChanged, c.Status), 1);
        EXPECT_EQ(kit.Main.Shown, c.Skip ? std::vector<std::string>{} : std::vector<std::string>{"heating setup"});
        // Actual temperature first, then the one aimed at. The u prefix keeps the degree sign
        // independent of the source file's narrow encoding.
        EXPECT_EQ(run.LastMessage(), QStringLiteral(u"DoHeat(20.0°C,80.0°C)"));
        // For the row with a tolerance of 0.5 the wait ends at 80 - 0.5 = 79.5, so 79.4 is just
        // short of it; with a tolerance of 0 the full 80 is needed.
        kit.Inst.Act[size_t(c.Heat)] = 79.4;
        run.Step(3);
        EXPECT_EQ(run.M.IsRunning(), true);
        EXPECT_EQ(kit.Inst.Heating[size_t(c.Heat)], true) << "still waiting at 79.4";
        kit.Inst.Act[size_t(c.Heat)] = c.Tolerance > 0 ? 79.5 : 80;
        EXPECT_EQ(run.Finish(), ssFinished);
        // Heat_OFF stands after DoHeat in the program. The heating being off now, and on at 79.4,
        // shows that the run did not pass DoHeat too early.
        EXPECT_FALSE(kit.Inst.Heating[size_t(c.Heat)]) << "Heat_OFF ran";
        EXPECT_EQ(run.LastMessage(), QString());
    }
}

TEST(KQSeqHeating, DoHeatBreaksWhenTheHeatingGoesOffWhileWaiting)
{
    TSeqKit kit;
    TSeqProgram run(htLiquid2, "DoHeat(60, 1); i := 1;", "i: INTEGER;");
    ASSERT_TRUE(run.StepToProc(1));
    ASSERT_TRUE(run.M.IsRunning());
    // Switched off from elsewhere during the wait. The temperature could then never be reached, so
    // the run has to end with a reason and not wait on.
    kit.Inst.Heating[htLiquid2] = false;
    EXPECT_EQ(run.Finish(), ssBroken);
    EXPECT_EQ(run.Global("I"), "0");
    EXPECT_EQ(run.LastMessage(), QStringLiteral("DoHeat: Liquid Heating 4861#2 was switched off"));
}

// A temperature that is not measured never ends the wait as reached: one
// read before the box's link was lost keeps the run waiting until a current
// one comes; an open or shorted sensor (NaN) ends the run with its reason.
TEST(KQSeqHeating, DoHeatNeverTakesATemperatureNotMeasuredAsReached)
{
    TSeqKit kit;
    TSeqProgram run(htLiquid1, "DoHeat(60, 1); i := 1;", "i: INTEGER;");
    ASSERT_TRUE(run.StepToProc(1));
    // The temperature is put exactly on target but marked as not current. If the wait looked at
    // the number alone, it would end here.
    kit.Inst.TemperaturesAreCurrent = false;
    kit.Inst.Act[htLiquid1] = 60;
    run.Step(5);
    EXPECT_TRUE(run.M.IsRunning()) << "a reading from before the link was lost";
    kit.Inst.TemperaturesAreCurrent = true;
    // Every ordered comparison with NaN is false, so the tolerance test alone would wait for ever.
    // The sensor fault needs a check of its own, which breaks the run.
    kit.Inst.Act[htLiquid1] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(run.Finish(), ssBroken);
    EXPECT_EQ(run.Global("I"), "0");
    EXPECT_EQ(run.LastMessage(), QStringLiteral("DoHeat: a temperature sensor of Liquid Heating 4861#1 reads outside "
                                                "its range (open or shorted), no temperature was measured"));
}

TEST(KQSeqHeating, EachRunWaitsWithItsOwnTolerance)
{
    TSeqKit kit;
    // All places stand at 50. The first run needs 60 - 2 = 58 and waits; the second needs only 60
    // - 20 = 40 and is through at once.
    kit.Inst.Act = {50, 50, 50, 0};
    TSeqProgram first(htLiquid1, "DoHeat(60, 2);");
    ASSERT_TRUE(first.StepToProc(1));
    // A second run starts a DoHeat with a wide tolerance while the first waits.
    TSeqProgram second(htLiquid2, "DoHeat(60, 20);");
    EXPECT_EQ(second.Finish(), ssFinished) << "50 is within 20 of 60";
    // If the tolerance were kept in one place for all runs, the second's 20 would now let the
    // first go on at 50.
    first.Step(5);
    EXPECT_TRUE(first.M.IsRunning()) << "the first still waits for 58";
    kit.Inst.Act[htLiquid1] = 58;
    EXPECT_EQ(first.Finish(), ssFinished);
}

TEST(KQSeqHeating, SetHeatHeatOffAndTemperature)
{
    TSeqKit kit;
    kit.Inst.Act[htLiquid1] = 33.5;
    // SetHeat does not wait: the run finishes with 120 as the aim while the temperature still
    // reads 33.5.
    TSeqProgram run(htLiquid1, "SetHeat(120); r := Heat_Temp;", "r: DOUBLE;");
    EXPECT_EQ(run.Finish(), ssFinished);
    EXPECT_EQ(kit.Inst.Ref[htLiquid1], 120);
    EXPECT_TRUE(kit.Inst.Heating[htLiquid1]);
    EXPECT_TRUE(kit.Inst.Connected.Contains(htLiquid1));
    EXPECT_EQ(kit.Inst.Count(wm_SettingsChanged, olCellChanged), 1);
    EXPECT_EQ(kit.Main.Shown, std::vector<std::string>{"heating setup"});
    EXPECT_EQ(run.Global("R"), "33.5");
}

// ---- Measured values ----------------------------------------------------------------------------

TEST(KQSeqValues, GetMeasDataForEveryId)
{
    TSeqKit kit;
    // A reference into the analyzer's state, not a copy. The changes made to it further down are
    // therefore seen by the programs started after them.
    RKQgDResults& saved = SeqAnalyzer().SavedResults(htLiquid2);
    // The power factor follows from the loss factor as d / sqrt(1 + d * d): 0.75 / sqrt(1.5625) =
    // 0.75 / 1.25 = 0.6. That makes 0.75 a handy value to check with.
    saved.TgDelta = 0.75;
    saved.UEff = 1000;
    saved.TestCapPar = 100e-12;
    saved.Frequency = 50;
    SeqAnalyzer().SavedResults(htLiquid1).TgDelta = 0.5;  // another heating's
    // Filled results are not enough; the heating must also count as having recorded, or its values
    // are refused at the read.
    SeqAnalyzer().SetRecorded(htLiquid2);
    // The permittivity is the measured capacitance over this one: 100 pF / 50 pF = 2.
    kit.Inst.CAir = 50e-12;
    kit.Inst.Ambient = 23.5;
    kit.Inst.Humidity = 41;
    kit.DC.U = 500;
    kit.DC.I = 2e-9;
    kit.DC.R = 2.5e11;
    kit.DC.Rho = 1e12;  // as the page computed it
    struct Case {
        QByteArray Id;
        double Value;
    };
    // id_DCRES gives the page's Rho, 1e12, and not its R. Both stresses are the voltage divided by
    // 2: 1000 gives 500 for AC and 500 gives 250 for DC. Numbers outside the known ids, below,
    // just above or far above, read as 0 and do not break the run.
    const Case cases[] = {
        {"id_DF", 0.75}, {"id_PF", 0.6}, {"id_URMS", 1000}, {"id_CAP", 100e-12}, {"id_FREQ", 50},
        {"id_PERM", 2}, {"id_STRESS", 500}, {"id_ACSTRESS", 500}, {"id_DCSTRESS", 250}, {"id_TEMP", 23.5},
        {"id_HUM", 41}, {"id_DCVOLT", 500}, {"id_DCCURR", 2e-9}, {"id_DCRES", 1e12}, {"-1", 0}, {"13", 0},
        {"1000", 0},
    };
    for (const Case& c : cases) {
        TSeqProgram run(htLiquid2, "r := GetMeasData(" + c.Id + ");", "r: DOUBLE;");
        ASSERT_EQ(run.Error, QByteArray()) << c.Id.constData();
        EXPECT_EQ(run.Finish(), ssFinished);
        EXPECT_DOUBLE_EQ(std::stod(run.Global("R")), c.Value) << c.Id.constData();
    }
    // A value not measured (no number: a recording without fresh values, a
    // reading that could not be taken) breaks the run at the call, whatever
    // the id; so does a box value once the box's link was lost since it was
    // read. The run never goes on with a made-up number.
    const auto breaks = [](const QByteArray& Read, const QString& Why) {
        // R gets 7 first and 5 last. Ending with 7 proves that the run broke at the read itself,
        // with neither a substitute value assigned nor the next statement run.
        TSeqProgram run(htLiquid2, "r := 7; r := " + Read + "; r := 5;", "r: DOUBLE;");
        ASSERT_EQ(run.Error, QByteArray()) << Read.constData();
        EXPECT_EQ(run.Finish(), ssBroken) << Read.constData();
        EXPECT_EQ(run.Global("R"), "7") << Read.constData();
        EXPECT_TRUE(run.Messages.contains(Why)) << Read.constData() << ": "
                                                  << run.Messages.join('|').toStdString();
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN marks a value that was not measured. All four recorded values are emptied together,
    // because the derived ones, power factor, permittivity and stress, must fail with their
    // sources.
    saved.TgDelta = saved.UEff = saved.TestCapPar = saved.Frequency = nan;
    // id_STRESS is named by its newer name.
    for (const char* id : {"id_DF", "id_PF", "id_URMS", "id_CAP", "id_FREQ", "id_PERM", "id_STRESS", "id_ACSTRESS"})
        breaks(QByteArray("GetMeasData(") + id + ")",
               QStringLiteral("GetMeasData: %1 was not measured (\"--\" in its row)")
                   .arg(QLatin1String(id == std::string("id_STRESS") ? "id_ACSTRESS" : id)));
    // Rho is emptied and R is not, as the resistance id reads Rho.
    kit.DC.U = kit.DC.I = kit.DC.Rho = nan;
    for (const char* id : {"id_DCSTRESS", "id_DCVOLT", "id_DCCURR", "id_DCRES"})
        breaks(QByteArray("GetMeasData(") + id + ")",
               QStringLiteral("GetMeasData: %1 was not measured (\"--\" in its row)").arg(QLatin1String(id)));
    // The ambient values have a flag of their own, apart from the one for the cells' temperatures,
    // so each can be out of date while the other still reads.
    kit.Inst.AmbientIsCurrent = false;
    breaks("GetMeasData(id_TEMP)",
           QStringLiteral("GetMeasData: the control box's link is lost, no ambient temperature was measured"));
    breaks("GetMeasData(id_HUM)", QStringLiteral("GetMeasData: the control box's link is lost, no humidity was measured"));
    kit.Inst.TemperaturesAreCurrent = false;
    breaks("Heat_Temp", QStringLiteral("Heat_Temp: the control box's link is lost, no temperature was measured"));
    kit.Inst.TemperaturesAreCurrent = true;
    // The link is current again here, so the reason reported has to be the sensor and no longer
    // the link.
    kit.Inst.Act[htLiquid2] = nan;   // a sensor of the place open or shorted
    breaks("Heat_Temp", QStringLiteral("Heat_Temp: a temperature sensor of Liquid Heating 4861#2 reads outside its "
                                       "range (open or shorted), no temperature was measured"));
    kit.Inst.Act[htLiquid2] = 20;
    // A measured value next to them still reads: the cells' temperature while
    // only the ambient link is lost, a value of 0 that was measured.
    kit.Inst.TemperaturesAreCurrent = true;
    // A measured 0 is a valid result. Only NaN may count as missing, so this read must go through.
    saved.TgDelta = 0;
    TSeqProgram still(htLiquid2, "r := Heat_Temp + GetMeasData(id_DF);", "r: DOUBLE;");
    EXPECT_EQ(still.Finish(), ssFinished);
    // Without a DC page the DC values are 0.
    SeqAnalyzer().DCPage = nullptr;
    TSeqProgram run(htLiquid2, "r := GetMeasData(id_DCRES) + GetMeasData(id_DCVOLT);", "r: DOUBLE;");
    EXPECT_EQ(run.Finish(), ssFinished);
    EXPECT_EQ(run.Global("R"), "0");
}

// A heating that never recorded has no values to read: every value of its
// recordings ends the run at the call, also after another heating recorded
// and after the analyzer state was reset (a program's end).
TEST(KQSeqValues, NothingReadsBeforeTheHeatingRecorded)
{
    // The second round starts after the first round's kit is gone, so a recorded state that
    // outlived its reset would show there.
    for (int round = 0; round < 2; ++round) {
        TSeqKit kit;
        SeqAnalyzer().SavedResults(htLiquid1).UEff = 1000;  // another heating's
        // Only the other heating counts as having recorded. If the state were kept for all
        // heatings together, the solid one's reads would succeed.
        SeqAnalyzer().SetRecorded(htLiquid1);
        for (const char* id : {"id_DF", "id_PF", "id_URMS", "id_CAP", "id_FREQ", "id_PERM", "id_ACSTRESS"}) {
            // The same tracer as in the test above: 7 before the read and 5 after it, so 7 at the
            // end places the break at the read.
            TSeqProgram run(htSolid, "r := 7; r := GetMeasData(" + QByteArray(id) + "); r := 5;", "r: DOUBLE;");
            ASSERT_EQ(run.Error, QByteArray()) << id;
            EXPECT_EQ(run.Finish(), ssBroken) << id << " round " << round;
            EXPECT_EQ(run.Global("R"), "7") << id;
            // No row of the heating's to show "--" in.
            EXPECT_EQ(run.LastMessage(), QStringLiteral("GetMeasData: %1 was not measured (Solid Heating 4872 has "
                                                        "recorded no row yet)")
                                             .arg(QLatin1String(id)));
        }
    }
}

// The stress and permittivity of a cell without their geometry (the solid
// cell's plate distance, a liquid cell's C Air) are no numbers: the run
// ends at the read with why, as for a value not measured; a value with its
// geometry reads.
TEST(KQSeqValues, NoGeometryEndsTheRunWithWhy)
{
    const QString why = QStringLiteral("the solid cell has no plate distance");
    struct Case {
        const char* Id;
        bool Geometry;
    };
    for (const Case c : {Case{"id_PERM", false}, Case{"id_ACSTRESS", false}, Case{"id_DCSTRESS", false},
                         Case{"id_PERM", true}, Case{"id_ACSTRESS", true}, Case{"id_DCSTRESS", true}}) {
        SCOPED_TRACE(std::string(c.Id) + (c.Geometry ? " with" : " without") + " geometry");
        TSeqKit kit;
        // Voltage and capacitance are present in every row, so where a read fails the missing
        // geometry is the only possible cause.
        RKQgDResults& saved = SeqAnalyzer().SavedResults(htSolid);
        saved.UEff = 1000;
        saved.TestCapPar = 100e-12;
        SeqAnalyzer().SetRecorded(htSolid);
        kit.DC.U = 500;
        // An empty text means that the cell has its geometry; otherwise it is the reason, which
        // must appear word for word in the run's message.
        kit.Inst.NoGeometryWhy = c.Geometry ? QString() : why;
        TSeqProgram run(htSolid, "r := 7; r := GetMeasData(" + QByteArray(c.Id) + "); r := 5;", "r: DOUBLE;");
        ASSERT_EQ(run.Error, QByteArray());
        EXPECT_EQ(run.Finish(), c.Geometry ? ssFinished : ssBroken);
        EXPECT_EQ(run.Global("R"), c.Geometry ? "5" : "7");
        if (!c.Geometry) {
            EXPECT_EQ(run.LastMessage(), QStringLiteral("GetMeasData: %1 was not measured, %2 (\"--\" in its row)")
                                             .arg(QLatin1String(c.Id), why));
        }
    }
}

// ---- Built-in variables ----------------------------------------------------------------------------

TEST(KQSeqVariables, SkipHVOnMsgWriteRule)
{
    // Before and After hold the flags of all four prompts in the order of the heatings, with
    // "None" last.
    struct Case {
        int Heat;
        std::array<bool, 4> Before;
        bool Value;
        std::array<bool, 4> After;
    };
    // Writing TRUE on a liquid heating depends on the others: with two of them set, all flags are
    // cleared, the own one included, so B then reads FALSE straight after TRUE was written. With
    // only one other set, the own flag is simply raised.
    const Case cases[] = {
        // True on a liquid heating while two others are set: all cleared.
        {htLiquid1, {false, true, true, false}, true, {false, false, false, false}},
        {htLiquid1, {true, true, true, false}, true, {false, false, false, false}},
        // One other set: only the own flag.
        {htLiquid1, {false, true, false, false}, true, {true, true, false, false}},
        // The solid heating always sets its own.
        {htSolid, {true, true, false, false}, true, {true, true, true, false}},
        // False clears only the own flag.
        {htLiquid2, {true, true, true, true}, false, {true, false, true, true}},
    };
    for (const Case& c : cases) {
        TSeqKit kit;
        TSeqProgram run(c.Heat, "SkipHVOnMsg := " + QByteArray(c.Value ? "TRUE" : "FALSE") + "; b := SkipHVOnMsg;",
                        "b: BOOLEAN;");
        // The initialisation step makes the prompts and clears the own flag.
        ASSERT_TRUE(run.StepUntil([] { return SeqAnalyzer().Prompt(htNone) != nullptr; }));
        // The flags are set only after the initialisation step, which would clear the run's own.
        // The prompt for htNone is the last of the four, so its existence shows that they have
        // been made.
        for (int h = 0; h < 4; ++h)
            kit.Prompt(h).SetSkipHVOnMsg(c.Before[size_t(h)]);
        EXPECT_EQ(run.Finish(), ssFinished);
        for (int h = 0; h < 4; ++h)
            EXPECT_EQ(kit.Prompt(h).SkipHVOnMsg(), c.After[size_t(h)]) << c.Heat << " prompt " << h;
        // The program reads its flag back after the write, so B must follow the stored flag and
        // not the value assigned.
        EXPECT_EQ(run.Global("B"), c.After[size_t(c.Heat)] ? "T" : "F");
    }
}

// A cell value is read whole, as the cell table's editor reads it (one
// number, at most one prefix, its own unit or none), and within the editor's
// limits (0 .. 1 nF, 0 .. 300 degrees C): such a text is stored and told; any
// other, a near miss too, changes nothing and ends the run with why.
TEST(KQSeqVariables, CellValuesValidTextsStoreAndBroadcastInvalidOnesChangeNothing)
{
    // Check and Broadcast are used only for a row that changes the cell; Stores tells whether the
    // cell table must have been saved.
    struct Case {
        QByteArray Assign;
        bool Changes;
        std::function<void(const TCellInfo&)> Check;
        TSeqBusMsg Broadcast;
        bool Stores;
    };
    // These build a check for one expected number. The number is captured by value, as the check
    // is called long after the helper has returned.
    const auto cAir = [](double F) { return [F](const TCellInfo& c) { EXPECT_DOUBLE_EQ(c.C_Air, F); }; };
    const auto temp = [](double T) { return [T](const TCellInfo& c) { EXPECT_DOUBLE_EQ(c.Temperature, T); }; };
    const TSeqBusMsg cAirTold{wm_SettingsChanged, 0, 0, true}, tempTold{wm_SettingsChanged, olRefTempChanged, 0, true};
    // A bare number counts in the base unit: '6e-11' is 60 pF, while '60' would be 60 F and lies
    // far beyond the limit. The prefix and unit are case-sensitive, so PF and pf fail. The
    // literals are split after \xB5 and \xB0 because a following F or C would be read as another
    // hex digit.
    const Case cases[] = {
        {"CellCAir := '65.5 pF'", true, cAir(65.5e-12), cAirTold, true},
        {"CellCAir := '70pF'", true, cAir(70e-12), cAirTold, true},
        {"CellCAir := ' 60 pF '", true, cAir(60e-12), cAirTold, true},
        {"CellCAir := '6e-11'", true, cAir(60e-12), cAirTold, true},
        {"CellCAir := '1 nF'", true, cAir(1e-9), cAirTold, true},
        {"CellCAir := '0 F'", true, cAir(0), cAirTold, true},
        {"CellCAir := '65 \xB5" "F'", false, nullptr, {}, false},  // 65 microfarads: beyond 1 nF
        {"CellCAir := 'abc'", false, nullptr, {}, false},
        {"CellCAir := ''", false, nullptr, {}, false},
        {"CellCAir := '1,5 pF'", false, nullptr, {}, false},
        {"CellCAir := '1k5 pF'", false, nullptr, {}, false},
        {"CellCAir := '1.5.3 pF'", false, nullptr, {}, false},
        {"CellCAir := '60'", false, nullptr, {}, false},
        {"CellCAir := '60 PF'", false, nullptr, {}, false},
        {"CellCAir := '60 pf'", false, nullptr, {}, false},
        {"CellCAir := '-1 pF'", false, nullptr, {}, false},
        {"CellCAir := '1.1 nF'", false, nullptr, {}, false},
        {"CellCTemp := '25.5 \xB0" "C'", true, temp(25.5), tempTold, true},
        {"CellCTemp := '300\xB0" "C'", true, temp(300), tempTold, true},
        {"CellCTemp := '-0'", true, temp(0), tempTold, true},
        {"CellCTemp := 'warm'", false, nullptr, {}, false},
        {"CellCTemp := '25,5 \xB0" "C'", false, nullptr, {}, false},
        {"CellCTemp := '2k5'", false, nullptr, {}, false},
        {"CellCTemp := '77 \xB0" "F'", false, nullptr, {}, false},
        {"CellCTemp := '-5 \xB0" "C'", false, nullptr, {}, false},
        {"CellCalibrated := '2024-05-01'", true,
         [](const TCellInfo& c) { EXPECT_EQ(c.LastCalibrated, QStringLiteral("2024-05-01")); },
         {wm_SettingsChanged, 0, 0, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Assign.constData());
        TSeqKit kit;
        // The values a refused text must leave standing; 60 pF and 21 degrees also appear in the
        // message as what the cell keeps.
        const TCellInfo before{QStringLiteral("SN-7"), 60e-12, 21, QStringLiteral("2020-01-01"), QString()};
        kit.Inst.Cells = {TCellInfo(), before};  // the runner of heating 1 has cell 2
        TSeqProgram run(htLiquid2, c.Assign + ";");
        ASSERT_EQ(run.Error, QByteArray());
        EXPECT_EQ(run.Finish(), c.Changes ? ssFinished : ssBroken);
        EXPECT_EQ(kit.Inst.Cells[0], TCellInfo()) << "another cell";
        if (c.Changes) {
            c.Check(kit.Inst.Cells[1]);
            // The whole list is compared, so exactly one message may have gone out.
            EXPECT_EQ(kit.Inst.Bus, std::vector<TSeqBusMsg>{c.Broadcast});
        } else {
            EXPECT_EQ(kit.Inst.Cells[1], before);
            EXPECT_TRUE(kit.Inst.Bus.empty());
            const bool capacitance = c.Assign.startsWith("CellCAir");
            // The message quotes the assignment as the program wrote it, decoded from its 8-bit
            // text, then the allowed range, the cell's number and the value it keeps.
            EXPECT_EQ(run.LastMessage(),
                      QStringLiteral("%1 refused: not one number from %2; cell 2 keeps %3")
                          .arg(Win1252Decode(c.Assign), capacitance ? QStringLiteral("0 F to 1 nF")
                                                                    : QStringLiteral(u"0 \u00b0C to 300 \u00b0C"),
                               capacitance ? QStringLiteral("60 pF") : QStringLiteral(u"21 \u00b0C")));
        }
        // The calibration date changes and is broadcast but does not store the cells, unlike the
        // two measured values.
        EXPECT_EQ(kit.Inst.Stores, c.Stores ? 1 : 0);
    }
}

TEST(KQSeqVariables, CellReadsAndARunnerWithoutCell)
{
    TSeqKit kit;
    kit.Inst.Cells = {TCellInfo{QStringLiteral("SN-101"), 60e-12, 25, QStringLiteral("2024-05-01"), QString()}};
    TSeqProgram run(htLiquid1, "a := CellCAir; t := CellCTemp; c := CellCalibrated; n := CellSNr;",
                    "a, t, c, n: STRING;");
    EXPECT_EQ(run.Finish(), ssFinished);
    // Reads give text with prefix and unit, 60e-12 as '60 pF', in a form that the same variable
    // also accepts when written.
    EXPECT_EQ(run.Global("A"), "'60 pF'");
    EXPECT_EQ(run.Global("T"), "'25 \xB0" "C'");
    EXPECT_EQ(run.Global("C"), "'2024-05-01'");
    EXPECT_EQ(run.Global("N"), "'SN-101'");

    // The solid runner has no cell: reads are empty, writes change nothing.
    kit.Runners[htSolid].Cell = 0;
    TSeqProgram solid(htSolid, "CellCAir := '1pF'; n := CellSNr;", "n: STRING;");
    EXPECT_EQ(solid.Finish(), ssFinished);
    EXPECT_EQ(solid.Global("N"), "''");
    EXPECT_DOUBLE_EQ(kit.Inst.Cells[0].C_Air, 60e-12);
    EXPECT_TRUE(kit.Inst.Bus.empty());
}

TEST(KQSeqVariables, SampleIdSelectsTheHeatingAndGoesThroughTheDocument)
{
    TSeqKit kit;
    TMQXML::SetChildStr(kit.Doc.DUTGeneral(), QStringLiteral("SampleId"), QStringLiteral("Oil 7"));
    // The variable is read and written in one program, so the new text is built from what the
    // document held and both directions are covered.
    TSeqProgram run(htLiquid2, "s := SampleId; SampleId := s + '-b';", "s: STRING;");
    EXPECT_EQ(run.Finish(), ssFinished);
    EXPECT_EQ(run.Global("S"), "'Oil 7'");
    EXPECT_EQ(TMQXML::GetChildStr(kit.Doc.DUTGeneral(), QStringLiteral("SampleId")), QStringLiteral("Oil 7-b"));
    EXPECT_EQ(kit.Inst.Selected, htLiquid2);
    EXPECT_EQ(kit.Inst.Cell, 2);
    // One message for the read and one for the write, in that order. The read's message comes
    // first because the document has to be brought up to date before its sample is taken.
    const std::vector<TSeqBusMsg> bus = {{wm_KQDocRead, 0, 0, false}, {wm_KQDocWrite, 2, 0, false}};
    EXPECT_EQ(kit.Inst.Bus, bus);
}

// ---- Report -----------------------------------------------------------------------------------------

TEST(KQSeqReport, ClearAddAndShow)
{
    TSeqKit kit;
    // CRLF is the registered string constant. ReportAdd puts in no line break of its own, which
    // the joined text below shows.
    TSeqProgram run(htSolid, "ReportClear; ReportAdd('tan d = 0.001' + CRLF); ReportAdd('done'); ShowReport;");
    EXPECT_EQ(run.Finish(), ssFinished);
    EXPECT_EQ(kit.Doc.XML6351().TestReports().Value(), QStringLiteral("tan d = 0.001\r\ndone"));
    EXPECT_TRUE(kit.Doc.IsModified);
    // ReportClear and the two ReportAdd calls make the three; ShowReport changes nothing and asks
    // for no save.
    EXPECT_EQ(kit.Inst.Count(wm_KQDocSave, 2), 3) << "saved after each change";
    EXPECT_EQ(kit.Inst.Cell, 3) << "the own cell";
    EXPECT_EQ(kit.ReportsShown, 1);
    // Without a file manager the report is not shown.
    SeqAnalyzer().ShowReport = nullptr;
    TSeqProgram again(htSolid, "ShowReport;");
    EXPECT_EQ(again.Finish(), ssFinished);
    // Still the one from the first program: the second finished without showing anything and
    // without breaking.
    EXPECT_EQ(kit.ReportsShown, 1);
}

TEST(KQSeqReport, PromptTextsKeepTheirWordsAndBlanks)
{
    const QString notice = SeqPromptText(TSeqPromptKind::HVNotice, QStringLiteral("AC:ApplyVoltage  "),
                                         QStringLiteral("Liquid Heating 4861#1"));
    // The heating's name holds a character that is special in rich text. It must come out as &lt;
    // below, or the rest of the name could be taken for a tag.
    const QString hv = SeqPromptText(TSeqPromptKind::HVConnect, QStringLiteral("DC_Measure"), QStringLiteral("A<B"));
    const QString dc = SeqPromptText(TSeqPromptKind::DCConnect, QStringLiteral("DC Shorting"), QStringLiteral("None"));
    for (const QString& t : {QStringLiteral("AC:ApplyVoltage  "), QStringLiteral("!!!  Attention  !!!"),
                             QStringLiteral("High Voltage     "), QStringLiteral("will be switch on.")})
        EXPECT_TRUE(notice.contains(t)) << t.toStdString();
    for (const QString& t : {QStringLiteral("Please connect "), QStringLiteral("HV cables (U, a)"),
                             QStringLiteral(" to"), QStringLiteral("A&lt;B"), QStringLiteral("<b>OK</b>"),
                             QStringLiteral("<b>Break</b>"), QStringLiteral("After pressing [OK],"),
                             QStringLiteral("High Voltage will "), QStringLiteral("be switch on.")})
        EXPECT_TRUE(hv.contains(t)) << t.toStdString();
    EXPECT_TRUE(dc.contains(QStringLiteral("HV cables (U, a)")));
    // The text for shorting asks for the same cables but carries no warning, because it leads to a
    // discharge and not to a test voltage.
    EXPECT_FALSE(dc.contains(QStringLiteral("Attention")));
    EXPECT_TRUE(dc.contains(QStringLiteral("Calibri")));
}

}  // namespace
