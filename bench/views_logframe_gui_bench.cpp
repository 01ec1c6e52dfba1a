// The result log page: one wm_Calculated with the log full (1000 entries)
// and the frame showing: the record copied under the result set's lock, the
// oldest entry dropped, both axes scaled, the 1000 points rebuilt and the
// six statistics formatted (goal under 5 ms, so a block every 0.2 s leaves
// the main thread mostly idle). Painting the page is measured on its own.
#include "bench/support/BenchFolders.h"
#include "bench/support/BenchSimUnit.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQMessages.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "views/KQLogFrame.h"

#include <QImage>
#include <QLabel>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The global state under "/SIM", measuring, with a full log on a shown frame.
struct TLogSetup {
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TBenchFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    std::unique_ptr<TKQLogFrame> F;
    TLogSetup()
    {
        G = MakeBenchSimGlobal();
        SimulateMeasuring(*G, Clock);
        F = std::make_unique<TKQLogFrame>();
        F->SetName(QStringLiteral("KQLogFrame1"));
        F->resize(728, 368);
        F->show();
        SendMessage(F->Handle(), wm_Calculated, 0, 0);  // the settings
        RKQgDResults r;
        {
            std::lock_guard<TKQResultsExt> l(*G->CopyKQResults);
            r = G->CopyKQResults->Values;
        }
        // Varied values, so the scaling and statistics have work to do.
        for (int i = 0; i < TKQLogFrame::LogCapacity; ++i) {
            r.TgDelta = 0.0004 + 1e-7 * (i % 37);
            F->KQResList.Add(r);
        }
    }
    ~TLogSetup()
    {
        F.reset();
        G.reset();
    }
};

void BM_LogFrameCalculatedWithAFullLog(benchmark::State& state)
{
    TLogSetup s;
    for (auto _ : state)
        SendMessage(s.F->Handle(), wm_Calculated, 0, 0);
    state.counters["entries"] = double(s.F->KQResList.Count());
    state.counters["points"] = double(s.F->Series1().Count());
    state.SetLabel(s.F->lbMW->text().toStdString());
}
BENCHMARK(BM_LogFrameCalculatedWithAFullLog)->Unit(benchmark::kMillisecond);

void BM_LogFramePaintFullLog(benchmark::State& state)
{
    TLogSetup s;
    SendMessage(s.F->Handle(), wm_Calculated, 0, 0);
    QImage screen(s.F->size(), QImage::Format_RGB32);
    for (auto _ : state)
        s.F->render(&screen);
    state.counters["points"] = double(s.F->Series1().Count());
}
BENCHMARK(BM_LogFramePaintFullLog)->Unit(benchmark::kMillisecond);

}  // namespace
