// Programs compiled and run on the machine: the globals they leave (read from
// the data stack in declaration order) and the files they write, for
// arithmetic and formatting, procedures with VAR parameters, functions,
// loops, CASE, arrays of several dimensions, IF chains, both block openers and
// closers, the project's sample programs, and code stored and loaded again.
#include "sequences/SeqInterpreter.h"

#include "core/Format.h"
#include "platform/Clock.h"
#include "tests/sequences/SeqRunSupport.h"
#include "tests/sequences/SeqTestHost.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The test registration with real callbacks for output files, formatting, a
// built-in variable and a wait; files live in a temporary folder.
class TRunHost {
public:
    // The callbacks below keep a pointer to this host and put their files in this folder, so the
    // host must outlive the interpreter that uses them.
    TTempFolder Dir;
    int32_t Level = 0;
    // Also counts a file whose open failed, because Open then drops the object at the end of its
    // callback.
    int FilesGone = 0;

    QByteArray FileText(const QString& Name) const { return ReadFileBytes(Dir.File(Name)); }

    // A name ending in := is the setter of a built-in variable. Arguments lie on the stack in call
    // order, so a callback takes them off last first; any other order would give it the wrong
    // values.
    TSeqTestOverrides Overrides()
    {
        TSeqTestOverrides o;
        o["Open"] = [this](TSeqInterpreter& I) {
            const int32_t mode = I.IntFromStack();
            const QByteArray name = I.StrFromStack();
            const TTextStackVar v = I.PTextStackVar();
            v.SetName(name);
            auto f = std::make_unique<TWatchedFile>(Dir.File(QString::fromLatin1(name)), FilesGone);
            const bool input = mode == 0;
            // Truncate makes output start from an empty file. On success the file object moves to
            // the interpreter; on failure nothing is attached and the callback raises no error.
            if (f->open(input ? QIODevice::ReadOnly : QIODevice::WriteOnly | QIODevice::Truncate))
                I.AttachTextFile(v, std::move(f), input ? tfInput : tfOutput);
        };
        o["Writeln"] = [](TSeqInterpreter& I) {
            const QByteArray s = I.StrFromStack();
            const TTextStackVar v = I.PTextStackVar();
            QFile* f = I.TextFile(v);
            // Text for a variable without a file, or with one not open for output, is dropped
            // without an error.
            if (f && v.Mode() == tfOutput)
                f->write(s + "\r\n");
        };
        o["Close"] = [](TSeqInterpreter& I) { I.CloseTextFile(I.PTextStackVar()); };
        o["AddInt"] = [](TSeqInterpreter& I) {
            const int32_t width = I.IntFromStack();
            const int32_t value = I.IntFromStack();
            I.StrToStack(QByteArray::number(value).rightJustified(width, ' '));
        };
        o["AddDouble"] = [](TSeqInterpreter& I) {
            const int32_t decimals = I.IntFromStack();
            const int32_t width = I.IntFromStack();
            const double value = I.DoubleFromStack();
            // For width 6 and decimals 3 this builds %6.3f, so 4.125 comes out with one leading
            // blank.
            const QString fmt = QStringLiteral("%") + QString::number(width) + '.' + QString::number(decimals) + 'f';
            I.StrToStack(Format(fmt, value).toLatin1());
        };
        o["TRUNC"] = [](TSeqInterpreter& I) { I.IntToStack(int32_t(std::trunc(I.DoubleFromStack()))); };
        // Testing the low bit also works for negative numbers: -3 & 1 is 1, whereas -3 % 2 is -1
        // in C++.
        o["ODD"] = [](TSeqInterpreter& I) { I.BoolToStack((I.IntFromStack() & 1) != 0); };
        o["length"] = [](TSeqInterpreter& I) { I.IntToStack(int32_t(I.StrFromStack().size())); };
        o["Halt"] = [](TSeqInterpreter& I) { I.SetState(ssHalted); };
        o["Level"] = [this](TSeqInterpreter& I) { I.IntToStack(Level); };
        o["Level:="] = [this](TSeqInterpreter& I) { Level = I.IntFromStack(); };
        o["SeqTime"] = [](TSeqInterpreter& I) { I.DoubleToStack(TicksSince(I.StartTime()) / 1000.0); };
        // Wait returns at once instead of blocking and works in two phases held in ProcState. The
        // first call notes the start and the length in ProcObjects; later calls compare the time
        // and set ProcState back to 0 when the wait is over.
        o["Wait"] = [](TSeqInterpreter& I) {
            struct TWait {
                uint32_t Start;
                uint32_t Ms;
            };
            // The argument comes off the stack in this phase alone; taking it again on later calls
            // would remove values that belong to the program.
            if (I.ProcState == 0) {
                // A negative argument counts as 0. Without max, -1 would wrap in the unsigned
                // arithmetic to 4294966296 ms.
                I.ProcObjects = TWait{TickCount(), uint32_t(std::max(0, I.IntFromStack())) * 1000};
                I.ProcState = 1;
                return;
            }
            // This reference points into ProcObjects, so it must not be read after the reset below
            // destroys the object.
            const TWait& w = std::any_cast<const TWait&>(I.ProcObjects);
            // The wait also ends when the interpreter has stopped running, so that no half-done
            // wait is left in ProcState and ProcObjects.
            if (TicksSince(w.Start) >= w.Ms || !I.IsRunning()) {
                I.ProcObjects.reset();
                I.ProcState = 0;
            }
        };
        return o;
    }

private:
    // Counts the files that are destroyed (and so closed).
    class TWatchedFile : public QFile {
    public:
        TWatchedFile(const QString& Name, int& Gone) : QFile(Name), FGone(Gone) {}
        // The count rises just before the QFile base destructor closes the file; both are done
        // once the object is gone.
        ~TWatchedFile() override { ++FGone; }

    private:
        int& FGone;
    };
};

using TRun = TSeqRun;

QByteArray Compile(TSeqParser& P, const QByteArray& Source, TRunHost& Host)
{
    return SeqCompile(P, Source, [&Host](TSeqParser& Q) { RegisterSeqTestHost(Q, Host.Overrides()); });
}

TRun RunOn(TSeqParser& P, TSeqInterpreter& M, int MaxSteps) { return SeqRunOn(P, M, MaxSteps); }

TRun CompileAndRun(const QByteArray& Source, TRunHost& Host, int MaxSteps = 200000)
{
    return SeqCompileAndRun(
        Source, [&Host](TSeqParser& Q) { RegisterSeqTestHost(Q, Host.Overrides()); }, MaxSteps);
}

std::vector<std::string> Globals(const TSeqParser& P, const TSeqInterpreter& M) { return SeqGlobals(P, M); }

QByteArray RunSample(const char* Name) { return SeqSample(Name); }

QByteArray Lines(std::initializer_list<const char*> L) { return SeqLines(L); }

using TGlobals = std::vector<std::string>;

// Gives the inside of a printed array: "0,0,0" for 3 and an empty text for 0.
std::string Zeros(int N)
{
    std::string s;
    for (int i = 0; i < N; ++i)
        s += i ? ",0" : "0";
    return s;
}

// ---- The sample programs --------------------------------------------------------------

TEST(SeqRunSamples, ArithmeticAndFormatting)
{
    TRunHost host;
    const TRun r = CompileAndRun(RunSample("Arithmetic.seq"), host);
    ASSERT_EQ(r.CompileError, QByteArray());
    EXPECT_EQ(r.State, ssFinished);
    EXPECT_EQ(r.Faults, 0);
    EXPECT_EQ(r.StackLeft, 0);
    const TGlobals expected = {"I=271", "Q=3", "R=2", "X=3.5", "Y=4.125", "OK=T", "S='q=3 r=2 x=3.50 y= 4.125'",
                               "F=closed"};
    EXPECT_EQ(r.Globals, expected);
    EXPECT_EQ(host.FileText("Arithmetic.txt"),
              Lines({"Arithmetic", "q=3 r=2 x=3.50 y= 4.125", "all right", "bits 271"}));
}

TEST(SeqRunSamples, NestedLoopsArraysAndCase)
{
    TRunHost host;
    const TRun r = CompileAndRun(RunSample("LoopsAndCase.seq"), host);
    ASSERT_EQ(r.CompileError, QByteArray());
    EXPECT_EQ(r.State, ssFinished);
    EXPECT_EQ(r.Faults, 0);
    EXPECT_EQ(r.StackLeft, 0);
    // The last index runs fastest, so 23 is the seventh element of M. The rows add up to 50, 90
    // and 130, which gives SUM=270.
    const TGlobals expected = {"M=[11,12,13,14,21,22,23,24,31,32,33,34]",
                               "NAMES=['zero','one','two']",
                               "I=4",
                               "J=5",
                               "K=8",
                               "SUM=270",
                               "DONE=T",
                               "OUT=closed"};
    EXPECT_EQ(r.Globals, expected);
    EXPECT_EQ(host.FileText("LoopsAndCase.txt"),
              Lines({"zero", "one", "two", "three to five", "three to five", "three to five", "other", "sum ok"}));
}

TEST(SeqRunSamples, ProceduresFunctionsAndVarParameters)
{
    TRunHost host;
    const TRun r = CompileAndRun(RunSample("Procedures.seq"), host);
    ASSERT_EQ(r.CompileError, QByteArray());
    EXPECT_EQ(r.State, ssFinished);
    EXPECT_EQ(r.Faults, 0);
    EXPECT_EQ(r.StackLeft, 0);
    EXPECT_EQ(r.Globals, (TGlobals{"A=8", "B=3", "TOTAL=40326", "LOG=closed"}));
    EXPECT_EQ(host.FileText("Procedures.txt"), Lines({"a =      8.000", "Total =  40326.000", "Mean =  20163.000"}));
}

TEST(SeqRunSamples, TimedStepsOnTheManualClock)
{
    TManualClock clock(10000);
    // The manual clock is in place before the interpreter is made, so its start time and the waits
    // are measured on it.
    TScopedClock scoped(clock);
    TRunHost host;
    TSeqParser p(TSeqParser::CodeVersion);
    ASSERT_EQ(Compile(p, RunSample("Sequence.seq"), host), QByteArray());
    TSeqInterpreter m(TSeqInterpreter::DefaultStackSize, p.Code, TSeqInterpreter::DefaultExecEntries);
    m.StartInterpret();
    int polls = 0;
    // The limit of 10000 polls is 250 s of simulated time. A program that hangs leaves the loop
    // there and fails the state check. A wait of one second takes 40 polls.
    while (m.IsRunning() && polls < 10000) {
        m.Poll();
        clock.Advance(25);
        ++polls;
    }
    EXPECT_EQ(m.State(), ssFinished);
    const TGlobals g = Globals(p, m);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0], "I=4");
    const double elapsed = std::stod(g[1].substr(g[1].find('=') + 1));
    // Three waits of a second, and one instruction per 75 ms besides.
    EXPECT_GE(elapsed, 3.0);
    // LastAdr stands for the number of instructions, and the factor 2 leaves room for those that a
    // loop repeats. With LastAdr at 100 the limit would be 3 + 15 = 18 s.
    EXPECT_LE(elapsed, 3.0 + p.Code->LastAdr * 0.075 * 2);
    const QByteArray text = host.FileText("Sequence.log");
    EXPECT_TRUE(text.startsWith(Lines({"Sequence started  ", "Step  1 done", "Step  2 done", "Step  3 done"})))
        << text.constData();
    EXPECT_TRUE(text.contains("Elapsed " + Format(QStringLiteral("%8.1f"), elapsed).toLatin1() + " s\r\n"))
        << text.constData();
}

// ---- Constructs -----------------------------------------------------------------------------

struct TRunCase {
    const char* Name;
    QByteArray Source;
    TGlobals Expected;
    int State = ssFinished;
};

// Built on the first call and kept in a static, so the returned reference stays valid. Expected
// lists the globals in declaration order, with their names in upper case.
const std::vector<TRunCase>& Cases()
{
    static const std::vector<TRunCase> cases = [] {
        std::vector<TRunCase> c;
        // The % is replaced by 1 to 4. x tells which branch ran and n how many: a = 3 gives X=30
        // and N=1, and a = 4 falls to ELSE with 40. If the last IF ran as well, n would be 99.
        const QByteArray ifChain =
            "PROGRAM IfChain;\r\nVAR a, x, n: INTEGER;\r\nBEGIN\r\n  a := %;\r\n"
            "  IF a = 1 THEN x := 10; n := n + 1;\r\n"
            "  ELSIF a = 2 THEN x := 20; n := n + 1;\r\n"
            "  ELSIF a = 3 THEN x := 30; n := n + 1;\r\n"
            "  ELSE x := 40; n := n + 1;\r\n  END;\r\n"
            "  IF a = 9 THEN n := 99; END;\r\nEND.\r\n";
        for (int a = 1; a <= 4; ++a) {
            QByteArray s = ifChain;
            s.replace('%', QByteArray::number(a));
            c.push_back({"IF chain", s,
                         {"A=" + std::to_string(a), "X=" + std::to_string(10 * a), "N=1"}});
        }
        const char* openers[] = {"BEGIN", "StartSequence"};
        const char* closers[] = {"END", "EndSequence"};
        for (const char* o : openers)
            for (const char* e : closers)
                c.push_back({"openers and closers",
                             QByteArray("VAR x: INTEGER;\r\n") + o + "\r\n  x := 1;\r\n" + e + ".\r\n", {"X=1"}});
        // s is 1 + 2 + 3 = 6, which relies on globals starting at zero. i ends one past its limit.
        // The second range is empty, so its body is skipped and j keeps the start value 1.
        c.push_back({"FOR bounds",
                     "VAR i, j, s: INTEGER;\r\nBEGIN\r\n"
                     "  FOR i := 1 TO 3 DO s := s + i; END;\r\n"
                     "  FOR j := 1 TO 0 DO s := s + 100; END;\r\nEND.\r\n",
                     {"I=4", "J=1", "S=6"}});
        c.push_back({"nested WHILE and REPEAT",
                     "VAR i, j, n: INTEGER;\r\nBEGIN\r\n"
                     "  WHILE i < 3 DO\r\n    j := 0;\r\n    REPEAT n := n + 1; j := j + 1; UNTIL j >= 4;\r\n"
                     "    i := i + 1;\r\n  END;\r\nEND.\r\n",
                     {"I=3", "J=4", "N=12"}});
        // A function without parameters is called by its bare name, and assigning to that name
        // inside it sets the result. r is 1 + 5 * 2 = 11, d is 3.5 + 2.5 = 6 because / gives a
        // real quotient, and s repeats 'ab' 5 - 2 = 3 times.
        c.push_back({"functions",
                     "VAR r: INTEGER; d: DOUBLE; s: STRING;\r\n"
                     "FUNCTION f: INTEGER;\r\nBEGIN\r\n  f := 5;\r\nEND;\r\n"
                     "FUNCTION Half(v: INTEGER): DOUBLE;\r\nBEGIN\r\n  Half := v / 2;\r\nEND;\r\n"
                     "FUNCTION Twice(t: STRING; n: INTEGER): STRING;\r\nVAR k: INTEGER; acc: STRING;\r\nBEGIN\r\n"
                     "  acc := '';\r\n  FOR k := 1 TO n DO acc := acc + t; END;\r\n  Twice := acc;\r\nEND;\r\n"
                     "BEGIN\r\n  r := 1 + f * 2;\r\n  d := Half(7) + Half(f);\r\n"
                     "  s := Twice('ab', f - 2);\r\nEND.\r\n",
                     {"R=11", "D=6", "S='ababab'"}});
        // In SetAll i goes from 7 to 8, k from 1 to 3 and la[1] from 10 to 13, so i ends at 8 + 13
        // = 21. The second call passes array elements by reference: ia[2, 1] is the third of four,
        // and sa[1] grows from 'x' to 'xset'.
        c.push_back({"VAR parameters of every type, passed on",
                     "VAR d: DOUBLE; i: INTEGER; b: BOOLEAN; s: STRING;\r\n"
                     "  ia: ARRAY [1..2, 1..2] OF INTEGER; sa: ARRAY [0..1] OF STRING;\r\n"
                     "PROCEDURE Inc(VAR v: INTEGER; by: INTEGER);\r\nBEGIN\r\n  v := v + by;\r\nEND;\r\n"
                     "PROCEDURE SetAll(VAR d: DOUBLE; VAR i: INTEGER; VAR b: BOOLEAN; VAR s: STRING);\r\n"
                     "VAR k: INTEGER; la: ARRAY [0..2] OF INTEGER;\r\nBEGIN\r\n"
                     "  d := 1.5; i := 7; b := TRUE; s := s + 'set';\r\n"
                     "  Inc(i, 1);\r\n  k := 1; Inc(k, 2);\r\n  la[1] := 10; Inc(la[1], k);\r\n"
                     "  i := i + la[1];\r\nEND;\r\n"
                     "BEGIN\r\n  s := 'pre-';\r\n  SetAll(d, i, b, s);\r\n  sa[1] := 'x';\r\n"
                     "  SetAll(d, ia[2, 1], b, sa[1]);\r\nEND.\r\n",
                     {"D=1.5", "I=21", "B=T", "S='pre-set'", "IA=[0,0,21,0]", "SA=['','xset']"}});
        // 4 matches through a list, 6 through a range and 9 through a value after a range; 0, 3
        // and 8 match no label and get 0 from ELSE.
        c.push_back({"CASE values, lists and ranges",
                     "VAR r: ARRAY [0..9] OF INTEGER; k: INTEGER;\r\n"
                     "FUNCTION Kind(n: INTEGER): INTEGER;\r\nBEGIN\r\n  CASE n OF\r\n"
                     "    1: BEGIN Kind := 1; END;\r\n    2, 4: BEGIN Kind := 2; END;\r\n"
                     "    5..7, 9: BEGIN Kind := 3; END;\r\n  ELSE\r\n    BEGIN Kind := 0; END;\r\n  END;\r\nEND;\r\n"
                     "BEGIN\r\n  FOR k := 0 TO 9 DO r[k] := Kind(k); END;\r\nEND.\r\n",
                     {"R=[0,1,2,0,2,3,3,3,0,3]", "K=10"}});
        // TRUE matches the label 1, so x is 2. In P the selector is a reference, and the 3 behind
        // it must be compared; a mismatch would give -1.
        c.push_back({"CASE on BOOLEAN and VAR selectors",
                     "VAR b: BOOLEAN; n, x, y: INTEGER;\r\n"
                     "PROCEDURE P(VAR s: INTEGER; VAR res: INTEGER);\r\nBEGIN\r\n"
                     "  CASE s OF 3: BEGIN res := 30; END; ELSE BEGIN res := -1; END; END;\r\nEND;\r\n"
                     "BEGIN\r\n  b := TRUE;\r\n  CASE b OF 0: BEGIN x := 1; END; 1: BEGIN x := 2; END; END;\r\n"
                     "  n := 3;\r\n  P(n, y);\r\nEND.\r\n",
                     {"B=T", "N=3", "X=2", "Y=30"}});
        // The sizes are 2, 2 and 3, so c[1, 2, 4] lies at 1 * 6 + 1 * 3 + 2 = 11, the last of
        // twelve, and holds 100 + 20 + 4 = 124.
        c.push_back({"three dimensions",
                     "VAR c: ARRAY [0..1, 1..2, 2..4] OF INTEGER; i, j, k: INTEGER;\r\nBEGIN\r\n"
                     "  FOR i := 0 TO 1 DO FOR j := 1 TO 2 DO FOR k := 2 TO 4 DO\r\n"
                     "    c[i, j, k] := i * 100 + j * 10 + k;\r\n  END; END; END;\r\nEND.\r\n",
                     {"C=[12,13,14,22,23,24,112,113,114,122,123,124]", "I=2", "J=3", "K=5"}});
        // The sum uses the first and the last of the 30 local elements, 1 + 3.9, so a wrong offset
        // at either end would change it.
        c.push_back({"local arrays of doubles",
                     "VAR t: DOUBLE;\r\nPROCEDURE Sum(VAR total: DOUBLE);\r\n"
                     "VAR a: ARRAY [1..3, 0..9] OF DOUBLE; i, j: INTEGER;\r\nBEGIN\r\n"
                     "  FOR i := 1 TO 3 DO FOR j := 0 TO 9 DO a[i, j] := i + j / 10; END; END;\r\n"
                     "  total := a[1, 0] + a[3, 9];\r\nEND;\r\nBEGIN\r\n  Sum(t);\r\nEND.\r\n",
                     {"T=4.9"}});
        // 30 rounds of 10 characters would make 300. The string stops at 255 without ending the
        // run, so k still reaches 31.
        c.push_back({"strings cut at 255",
                     "VAR s: STRING; n, k: INTEGER;\r\nBEGIN\r\n"
                     "  FOR k := 1 TO 30 DO s := s + 'abcdefghij'; END;\r\n  n := length(s);\r\nEND.\r\n",
                     {"S='" + QByteArray("abcdefghij").repeated(26).left(255).toStdString() + "'", "N=255", "K=31"}});
        c.push_back({"a built-in variable",
                     "VAR x: INTEGER;\r\nBEGIN\r\n  Level := 5;\r\n  x := Level + 1;\r\nEND.\r\n", {"X=6"}});
        c.push_back({"Halt", "VAR x: INTEGER;\r\nBEGIN\r\n  x := 1;\r\n  Halt;\r\n  x := 2;\r\nEND.\r\n", {"X=1"},
                     ssHalted});
        // a[4, 0] would lie at 3 * 10 + 0 = 30, one past the 30 elements. The run must stop before
        // the store, so the array still holds zeros.
        c.push_back({"an index outside at run time",
                     "VAR a: ARRAY [1..3, 0..9] OF DOUBLE; i: INTEGER;\r\n"
                     "BEGIN\r\n  i := 4;\r\n  a[i, 0] := 1;\r\nEND.\r\n",
                     {"A=[" + Zeros(30) + "]", "I=4"}, ssIndexOutOfBounds});
        c.push_back({"division by zero at run time",
                     "VAR i, j: INTEGER;\r\nBEGIN\r\n  j := 5 MOD i;\r\n  j := 1;\r\nEND.\r\n", {"I=0", "J=0"},
                     ssDivisionByZero});
        // Each call takes stack space and none returns, so the run has to end in ssStackError
        // before the step limit.
        c.push_back({"endless recursion",
                     "VAR x: INTEGER;\r\nPROCEDURE R;\r\nBEGIN\r\n  R;\r\nEND;\r\nBEGIN\r\n  R;\r\nEND.\r\n", {"X=0"},
                     ssStackError});
        return c;
    }();
    return cases;
}

TEST(SeqRunConstructs, GlobalsAfterTheRun)
{
    for (const TRunCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        SCOPED_TRACE(c.Source.constData());
        TRunHost host;
        const TRun r = CompileAndRun(c.Source, host);
        // A compile error ends the whole test, because ASSERT returns from the function; a failed
        // EXPECT lets the next cases run.
        ASSERT_EQ(r.CompileError, QByteArray());
        EXPECT_EQ(r.State, c.State);
        // This holds for the cases stopped by a run-time error too: they show in State, not in
        // Faults.
        EXPECT_EQ(r.Faults, 0);
        EXPECT_EQ(r.Globals, c.Expected);
        if (r.State == ssFinished) {
            // Every statement leaves the stack as it found it.
            EXPECT_EQ(r.StackLeft, 0);
            EXPECT_EQ(r.ExecLeft, 0);
        }
    }
}

TEST(SeqRunConstructs, BuiltinVariableSetterAndGetterReachTheHost)
{
    TRunHost host;
    const TRun r = CompileAndRun("VAR x: INTEGER;\r\nBEGIN\r\n  Level := 5;\r\n  x := Level + 1;\r\nEND.\r\n", host);
    EXPECT_EQ(r.State, ssFinished);
    EXPECT_EQ(host.Level, 5);
}

TEST(SeqRunConstructs, StoredAndLoadedCodeRunsTheSame)
{
    for (const char* name : {"Arithmetic.seq", "LoopsAndCase.seq", "Procedures.seq"}) {
        SCOPED_TRACE(name);
        TRunHost host;
        TSeqParser p(TSeqParser::CodeVersion);
        ASSERT_EQ(Compile(p, RunSample(name), host), QByteArray());
        TSeqInterpreter m(TSeqInterpreter::DefaultStackSize, nullptr, TSeqInterpreter::DefaultExecEntries);
        const TRun compiled = RunOn(p, m, 200000);
        const QByteArray stored = p.CodeFileData();

        // The second host has its own folder and counters, so the two runs share no files.
        TRunHost other;
        TSeqParser q(TSeqParser::CodeVersion);
        q.InitParser(TSeqParser::DefaultCodeSize, TSeqParser::DefaultStackSize);
        q.ResetParser();
        // No source is compiled for this parser, so the set-up is done by hand: the built-ins are
        // registered before the stored code is loaded.
        RegisterSeqTestHost(q, other.Overrides());
        ASSERT_EQ(q.LoadCodeData(stored, TSeqParser::DefaultCodeSize), 0);
        TSeqInterpreter n(TSeqInterpreter::DefaultStackSize, q.Code, TSeqInterpreter::DefaultExecEntries);
        n.StartInterpret();
        int steps = 0;
        // Steps are counted here, under the same limit as in the first run, so that the two counts
        // can be compared.
        while (n.IsRunning() && steps < 200000) {
            n.Interpret();
            ++steps;
        }
        EXPECT_EQ(n.State(), ssFinished);
        EXPECT_EQ(steps, compiled.Steps);
        EXPECT_EQ(n.DataStack.data, m.DataStack.data);
    }
}

// ---- TEXT variables ----------------------------------------------------------------------

TEST(SeqRunFiles, ATextByValueAndByReferenceAndALocalTextClosedOnReturn)
{
    TRunHost host;
    TSeqParser p(TSeqParser::CodeVersion);
    const QByteArray source =
        "VAR f: TEXT;\r\n"
        "PROCEDURE ByValue(t: TEXT);\r\nBEGIN\r\n  Writeln(t, 'by value');\r\nEND;\r\n"
        "PROCEDURE ByRef(VAR t: TEXT);\r\nBEGIN\r\n  Writeln(t, 'by reference');\r\n  ByValue(t);\r\nEND;\r\n"
        "PROCEDURE Local;\r\nVAR g: TEXT;\r\nBEGIN\r\n  Open(g, 'local.txt', Output);\r\n  Writeln(g, 'local');\r\n"
        "END;\r\n"
        "BEGIN\r\n  Open(f, 'main.txt', Output);\r\n  ByValue(f);\r\n  ByRef(f);\r\n  Local;\r\n"
        "  Writeln(f, 'end');\r\nEND.\r\n";
    ASSERT_EQ(Compile(p, source, host), QByteArray());
    TSeqInterpreter m(TSeqInterpreter::DefaultStackSize, nullptr, TSeqInterpreter::DefaultExecEntries);
    const TRun r = RunOn(p, m, 100000);
    EXPECT_EQ(r.State, ssFinished);
    EXPECT_EQ(r.Faults, 0);
    // The local file went with its frame; the global one is still open.
    EXPECT_EQ(host.FilesGone, 1);
    EXPECT_EQ(m.OpenFileCount(), 1);
    EXPECT_EQ(m.FileList(), QList<int>{0});
    // This file can be read now because it is closed. main.txt has to wait for the restart below,
    // since QFile buffers its writes.
    EXPECT_EQ(host.FileText("local.txt"), Lines({"local"}));
    m.SetState(ssReady);
    m.StartInterpret();  // a restart closes it
    EXPECT_EQ(host.FilesGone, 2);
    // The second "by value" line comes from ByRef, which passes its own VAR parameter on to
    // ByValue.
    EXPECT_EQ(host.FileText("main.txt"), Lines({"by value", "by reference", "by value", "end"}));
}

TEST(SeqRunFiles, OutputFilesCloseWhenTheInterpreterGoes)
{
    TRunHost host;
    TSeqParser p(TSeqParser::CodeVersion);
    ASSERT_EQ(Compile(p,
                      "VAR f: TEXT;\r\nBEGIN\r\n  Open(f, 'left.txt', Output);\r\n  Writeln(f, 'one');\r\n"
                      "  WHILE TRUE DO END;\r\nEND.\r\n",
                      host),
              QByteArray());
    {
        // The inner block destroys the interpreter while the program is still in its endless loop,
        // so the file is closed by that and not by the program's end.
        TSeqInterpreter m(TSeqInterpreter::DefaultStackSize, p.Code, TSeqInterpreter::DefaultExecEntries);
        m.StartInterpret();
        // The steps have to reach past Open and Writeln into the loop; otherwise the text check at
        // the end fails.
        for (int i = 0; i < 200; ++i)
            m.Interpret();
        EXPECT_TRUE(m.IsRunning());
        EXPECT_EQ(host.FilesGone, 0);
    }
    EXPECT_EQ(host.FilesGone, 1);
    EXPECT_EQ(host.FileText("left.txt"), Lines({"one"}));
}

}  // namespace
