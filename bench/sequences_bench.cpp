// Sequence code files: storing and reloading a full code array (4,095
// instructions, the most a program may hold) with literals, strings, array
// accesses and built-in calls in the mix of a real program. Goal: store and
// reload together under 5 ms on one core.
#include "sequences/SeqParser.h"
#include "tests/sequences/SeqTestHost.h"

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

}  // namespace

BENCHMARK_MAIN();
