// The live views: one oscilloscope redraw of two channels from a full block
// (9792 samples) at the default time base, data and painting (goal under
// 10 ms, so 5 blocks a second and a redraw every 300 ms leave the main thread
// mostly idle), and one refresh of the measured-value frame's displays
// (goal under 1 ms).
#include "bench/support/BenchFolders.h"
#include "bench/support/BenchSimUnit.h"
#include "core/KQDData.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQResults.h"
#include "platform/Clock.h"
#include "views/KQMeasDataFrame.h"
#include "views/KQScopeBase.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

constexpr int32_t NSamples = 9792;

void BM_ScopeRedrawTwoChannelsFullBlock(benchmark::State& state)
{
    TChannelDataArray a;
    for (int ch = 0; ch < 7; ++ch) {
        a.push_back(std::make_unique<TChannelData>(NSamples));
        for (int i = 1; i <= NSamples; ++i)
            a.back()->SetValue(i, int32_t(3000000 * std::sin(i * 2 * M_PI / 976.5 + ch)));
        a.back()->TrgPos = 17;
    }
    TKQScopeBase s;
    s.IsAutoScale = false;
    s.SetMaxChannels(2);
    s.resize(200, 130);  // the measured-value frame's display 4
    s.DrawChannelData(a, 2);
    QImage screen(s.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        s.DrawChannelData(a, 2);
        s.render(&screen);
    }
    state.counters["points"] = double(s.Series(0).Count() + s.Series(1).Count());
}
BENCHMARK(BM_ScopeRedrawTwoChannelsFullBlock)->Unit(benchmark::kMillisecond);

// The global state under "/SIM" in a temporary program folder, measuring.
struct TSimSetup {
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TBenchFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    TSimSetup()
    {
        G = MakeBenchSimGlobal();
        SimulateMeasuring(*G, Clock);
    }
    ~TSimSetup() { G.reset(); }
};

void BM_MeasDataFrameUpdateDisplays(benchmark::State& state)
{
    TSimSetup s;
    TKQMeasDataFrame f;
    f.resize(800, 130);
    f.show();
    f.BuildUserList(false);
    f.LoadSettings();
    f.DoUpdateDisplays();
    for (auto _ : state)
        f.DoUpdateDisplays();
    state.SetLabel((f.stDisp[1]->Caption() + QStringLiteral(" | ") + f.stDisp[3]->Caption()).toStdString());
}
BENCHMARK(BM_MeasDataFrameUpdateDisplays)->Unit(benchmark::kMicrosecond);

}  // namespace
