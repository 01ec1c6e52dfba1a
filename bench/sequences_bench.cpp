// Sequence code files and the compiler.
// - Storing and reloading a full code array (4,095 instructions, the most a
//   program may hold) with literals, strings, array accesses and built-in
//   calls in the mix of a real program. Goal: store and reload together under
//   5 ms on one core.
// - Compiling a generated source of about 4,000 instructions (declarations,
//   procedures, loops, CASE, arrays), as the runner does it: code array,
//   registration, compilation. Goal: under 10 ms on one core.
// - Running the machine without pacing on a loop of mixed integer, double,
//   string and array instructions. Goal: at least 2 million instructions per
//   second on one core.
#include "sequences/SeqInterpreter.h"
#include "sequences/SeqParser.h"
#include "tests/sequences/SeqTestHost.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QTemporaryDir& Dir()
{
    static QTemporaryDir dir;
    return dir;
}

const TParseObj& Entry(TSeqParser& P, const QByteArray& Name)
{
    P.Scanner.AddToBuffer(Name);
    return *P.FindObject(0, P.Scanner.idPos);
}

// Fills the code array up to 4,095 instructions.
void FillCode(TSeqParser& P)
{
    TSeqGenerator& g = *P.Generator;
    const TParseObj& level = Entry(P, "Level");
    const TParseObj& wait = Entry(P, "Wait");
    TArraySpecs specs;
    specs.Dims = 2;
    specs.Bounds[0] = {1, 3};
    specs.Bounds[1] = {0, 9};
    specs.ElemSize = 8;
    g.LineOp(1);
    g.ExecOp(P.InitFunc, InitFuncName);
    int i = 0;
    while (P.Code->LastAdr < 4093) {
        switch (i++ % 10) {
        case 0: g.LineOp(i); break;
        case 1: g.IntLitOp(i); break;
        case 2: g.DoubleLitOp(i * 0.5); break;
        case 3: g.StrLitOp("Measuring step " + QByteArray::number(i)); break;
        case 4: g.ArrayOp(16, arLoadGlobal, specs); break;
        case 5: g.ExecOp(level.rwGetFunc, level.Name); break;
        case 6: g.ExecOp(level.rwSetfunc, level.Name); break;
        case 7: g.ExecOp(wait.Exec, wait.Name); break;
        case 8: g.LoadOp(8, 4); break;
        default: g.CondJmpOp(i % 4000); break;
        }
    }
    g.LineOp(9999);
    g.ExecOp(P.ExitFunc, ExitFuncName);
}

void BM_SeqCodeStoreReload(benchmark::State& state)
{
    TSeqParser p(TSeqParser::CodeVersion);
    PrepareSeqTestParser(p);
    FillCode(p);
    if (p.Code->LastAdr != 4095 || p.Generator->ErrorCode != 0) {
        state.SkipWithError("code not filled");
        return;
    }
    const QString file = Dir().filePath(QStringLiteral("bench.cod"));
    TSeqParser q(TSeqParser::CodeVersion);
    PrepareSeqTestParser(q);
    for (auto _ : state) {
        if (p.StoreCode(file) != 0 || q.LoadCode(file, TSeqParser::DefaultCodeSize) != 0) {
            state.SkipWithError("store or load failed");
            break;
        }
        benchmark::DoNotOptimize(q.Code->LastAdr);
    }
}
BENCHMARK(BM_SeqCodeStoreReload)->Unit(benchmark::kMillisecond);

// The same without the file system (the store's flush to disk aside).
void BM_SeqCodeStoreReloadBytes(benchmark::State& state)
{
    TSeqParser p(TSeqParser::CodeVersion);
    PrepareSeqTestParser(p);
    FillCode(p);
    TSeqParser q(TSeqParser::CodeVersion);
    PrepareSeqTestParser(q);
    for (auto _ : state) {
        if (q.LoadCodeData(p.CodeFileData(), TSeqParser::DefaultCodeSize) != 0) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(q.Code->LastAdr);
    }
}
BENCHMARK(BM_SeqCodeStoreReloadBytes)->Unit(benchmark::kMillisecond);

void BM_SeqCodeReload(benchmark::State& state)
{
    TSeqParser p(TSeqParser::CodeVersion);
    PrepareSeqTestParser(p);
    FillCode(p);
    const QString file = Dir().filePath(QStringLiteral("reload.cod"));
    if (p.StoreCode(file) != 0) {
        state.SkipWithError("store failed");
        return;
    }
    TSeqParser q(TSeqParser::CodeVersion);
    PrepareSeqTestParser(q);
    for (auto _ : state) {
        if (q.LoadCode(file, TSeqParser::DefaultCodeSize) != 0) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(q.Code->LastAdr);
    }
}
BENCHMARK(BM_SeqCodeReload)->Unit(benchmark::kMillisecond);

// Groups of globals, a procedure and a function each, then a main block
// calling them with loops, CASE and array accesses.
QByteArray GeneratedSource(int Groups)
{
    QByteArray s = "PROGRAM Generated;\r\n";
    for (int g = 0; g < Groups; ++g) {
        const QByteArray n = QByteArray::number(g);
        s += "VAR\r\n  Count" + n + ", Index" + n + ": INTEGER;\r\n  Sum" + n + ": DOUBLE;\r\n  Name" + n +
             ": STRING;\r\n  Table" + n + ": ARRAY [1..4, 0..9] OF DOUBLE;\r\n"
             "CONST\r\n  Limit" + n + " = 9;\r\n"
             "PROCEDURE Fill" + n + "(VAR Total: DOUBLE; Rows: INTEGER);\r\n"
             "VAR i, j: INTEGER;\r\nBEGIN\r\n"
             "  FOR i := 1 TO Rows DO\r\n    FOR j := 0 TO Limit" + n + " DO\r\n"
             "      Table" + n + "[i, j] := i * 10 + j / 2;\r\n      Total := Total + Table" + n + "[i, j];\r\n"
             "    END;\r\n  END;\r\nEND;\r\n"
             "FUNCTION Kind" + n + "(k: INTEGER): STRING;\r\nBEGIN\r\n"
             "  CASE k OF\r\n    0: BEGIN Kind" + n + " := 'zero'; END;\r\n"
             "    1, 2: BEGIN Kind" + n + " := 'small'; END;\r\n"
             "    3..9: BEGIN Kind" + n + " := 'digit'; END;\r\n"
             "  ELSE\r\n    BEGIN Kind" + n + " := 'large'; END;\r\n  END;\r\nEND;\r\n";
    }
    s += "BEGIN\r\n";
    for (int g = 0; g < Groups; ++g) {
        const QByteArray n = QByteArray::number(g);
        s += "  Sum" + n + " := 0;\r\n  Fill" + n + "(Sum" + n + ", 4);\r\n"
             "  Index" + n + " := 0;\r\n"
             "  WHILE Index" + n + " < 12 DO\r\n"
             "    Name" + n + " := Kind" + n + "(Index" + n + ") + AddInt(Index" + n + ", 3);\r\n"
             "    IF ODD(Index" + n + ") THEN Count" + n + " := Count" + n + " + 1;\r\n"
             "    ELSIF Index" + n + " MOD 4 = 0 THEN Wait(1);\r\n    ELSE Level := Index" + n + ";\r\n    END;\r\n"
             "    Index" + n + " := Index" + n + " + 1;\r\n  END;\r\n"
             "  REPEAT Count" + n + " := Count" + n + " - 1; UNTIL Count" + n + " <= 0;\r\n";
    }
    return s + "END.\r\n";
}

void BM_SeqCompile(benchmark::State& state)
{
    const QByteArray source = GeneratedSource(int(state.range(0)));
    int instructions = 0;
    for (auto _ : state) {
        TSeqParser p(TSeqParser::CodeVersion);
        p.InitParser(TSeqParser::DefaultCodeSize, TSeqParser::DefaultStackSize);
        p.Scanner.OpenSourceText(source);
        p.ResetParser();
        RegisterSeqTestHost(p);
        p.Parse();
        if (p.ErrorCount != 0) {
            state.SkipWithError("compilation failed");
            break;
        }
        instructions = p.Code->LastAdr;
    }
    state.counters["instructions"] = instructions;
}
BENCHMARK(BM_SeqCompile)->Arg(22)->Unit(benchmark::kMillisecond);

// A loop whose body mixes INTEGER, DOUBLE, STRING, BOOLEAN and array work,
// a procedure call with a VAR parameter and a built-in function.
const QByteArray MachineSource =
    "PROGRAM Machine;\r\n"
    "VAR i, j, n: INTEGER; x: DOUBLE; s: STRING; b: BOOLEAN;\r\n"
    "  a: ARRAY [0..9] OF INTEGER; m: ARRAY [1..3, 1..4] OF DOUBLE;\r\n"
    "PROCEDURE Bump(VAR v: INTEGER; by: INTEGER);\r\nBEGIN\r\n  v := v + by;\r\nEND;\r\n"
    "BEGIN\r\n"
    "  WHILE TRUE DO\r\n"
    "    i := i + 1;\r\n"
    "    n := n + i MOD 7;\r\n"
    "    x := x * 0.5 + i;\r\n"
    "    j := (i + 1) MOD 10;\r\n"
    "    a[i MOD 10] := a[j] + 1;\r\n"
    "    m[i MOD 3 + 1, 2] := m[1, 2] + x / 4;\r\n"
    "    s := 'abc' + 'def';\r\n"
    "    b := (s = 'abcdef') AND ODD(i);\r\n"
    "    Bump(n, 2);\r\n"
    "  END;\r\n"
    "END.\r\n";

void BM_SeqMachine(benchmark::State& state)
{
    TSeqParser p(TSeqParser::CodeVersion);
    p.InitParser(TSeqParser::DefaultCodeSize, TSeqParser::DefaultStackSize);
    p.Scanner.OpenSourceText(MachineSource);
    p.ResetParser();
    RegisterSeqTestHost(p);
    QByteArray error;
    p.Scanner.OnError = [&error](TSeqScanner&, QPoint, int, const QByteArray& Text) { error = Text; };
    p.Parse();
    p.Scanner.OnError = nullptr;
    if (p.ErrorCount != 0) {
        state.SkipWithError(("compilation failed: " + error).constData());
        return;
    }
    TSeqInterpreter m(TSeqInterpreter::DefaultStackSize, p.Code, TSeqInterpreter::DefaultExecEntries);
    m.StartInterpret();
    constexpr int Batch = 10000;
    int64_t steps = 0;
    for (auto _ : state) {
        for (int k = 0; k < Batch; ++k)
            m.Interpret();
        steps += Batch;
    }
    if (!m.IsRunning())
        state.SkipWithError("the machine stopped");
    state.SetItemsProcessed(steps);
    state.counters["instructions"] = p.Code->LastAdr;
    // i, the first global: loop passes made.
    state.counters["passes"] = double(m.DataStack.data[0] | m.DataStack.data[1] << 8 | m.DataStack.data[2] << 16);
}
BENCHMARK(BM_SeqMachine);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The interpreter's pacing timer needs the application object.
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
