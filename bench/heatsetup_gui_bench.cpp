// The heating setup: one cell-temperature status (102) in expert mode with
// every place connected that the box allows at once, both liquid places,
// and with the solid place alone: labels, enables and a chart point per
// series (goal: under 1 ms).
#include "app/KQ6350HeatSetups.h"
#include "app/core/KQ6350Globals.h"
#include "bench/support/BenchFolders.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQMessages.h"
#include "views/ChartFrames.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

void RunStatus(benchmark::State& state, THeatingSet Places)
{
    TBenchFolders folders;
    TKQGlobalEnvironment genv;
    genv.Arguments = QStringList{QStringLiteral("/SIM")};
    auto g = std::make_unique<TKQGlobal>(nullptr, genv);
    g->SetSimTimerEnabled(false);
    g->SetUserMode(usrExpert);
    TKQ6350Environment menv;
    menv.Arguments = QStringList{QStringLiteral("/SIM6351")};
    auto m = std::make_unique<TKQ6350Global>(nullptr, *g, menv);
    m->Timer1.stop();
    m->FallbackTimer.stop();
    m->SetHeatSourceConnected(Places);
    for (THeatings h : {htLiquid1, htLiquid2, htSolid})
        if (Places.Contains(h))
            m->SetIsHeating(h, true);
    {
        TKQ6350HeatSetup f;
        f.resize(760, 520);
        f.show();
        QApplication::processEvents();
        TMessage msg{};
        msg.Msg = wm_StatusChanged;
        msg.WParam = olStatusCell;
        for (auto _ : state)
            f.WndProc(msg);
        state.counters["points"] = double(f.chLiquid1->srPT100->Count() + f.chLiquid2->srPT100->Count() +
                                          f.chSolid->srPT100->Count());
    }
    m.reset();
    g.reset();
}

void BM_CellStatusBothLiquidPlaces(benchmark::State& state) { RunStatus(state, {htLiquid1, htLiquid2}); }
BENCHMARK(BM_CellStatusBothLiquidPlaces)->Unit(benchmark::kMicrosecond);

void BM_CellStatusSolidPlace(benchmark::State& state) { RunStatus(state, {htSolid}); }
BENCHMARK(BM_CellStatusSolidPlace)->Unit(benchmark::kMicrosecond);

}  // namespace
