// The remote interpreter: one message of 20 commands (settings and queries of
// every argument type, sub-headers, the level search after ";") parsed and
// answered on the test tree. Goal: under 50 us a message on one core.
#include "remote/CmdList.h"
#include "remote/Registers488.h"
#include "tests/remote/TestTree488.h"

#include <benchmark/benchmark.h>

namespace {

const QByteArray Message =
    "*SRE 32;*SRE?;*IDN?;RCAP:EXT 1.5e-10;INT?;SWCH EXT;SWITCH?;TEMP:UNIT CELS;UNIT?;"
    "POINT 1.25,-7,'name';POINT?;BYTE 200;BYTE?;NAME \"a\"\"b\";NAME?;MODE AUTO;MODE?;"
    "DBG:RPER OFF;RPER?;REC";

void BM_RemoteMessage20Commands(benchmark::State& state)
{
    TInterpreterRig488 rig;
    QByteArray reply;
    for (auto _ : state) {
        reply.clear();
        ParseText(rig.List(), *Interpreter488().InBuf, *Interpreter488().OutBuf, Message, true, StateRemote, reply);
        benchmark::DoNotOptimize(reply.data());
    }
    if (!rig.Errors.empty() || reply.count(';') != 9)
        state.SkipWithError("unexpected reply");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoteMessage20Commands);

}  // namespace

BENCHMARK_MAIN();
