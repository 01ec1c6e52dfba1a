// The main thread writes the harmonic scales while another thread evaluates
// blocks: each block reads them once, from its settings snapshot (a race
// shows under ThreadSanitizer). The blocks come on the manual clock, one per
// capture period: the unit's range switch at the start holds the first ones
// back for its hold time, whatever the speed of the machine.
// ctest-labels: threads
#include "engine/KQ63xxGlobals.h"

#include "core/KQDData.h"
#include "engine/KQResults.h"
#include "platform/Clock.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

double UPeakOf(TKQGlobal& G)
{
    std::lock_guard<TKQResultsExt> l(*G.KQResults);
    return G.KQResults->Values.UPeakSqrt2;
}

}  // namespace

TEST(KQGlobalHarmonicScalesThreads, ScalesWrittenWhileBlocksAreEvaluated)
{
    TManualClock clock;
    TScopedClock scopedClock(clock);
    TKQSimMeasuringUnit unit(6390);
    TKQGlobal& g = *unit.G;
    std::atomic<int> blocks{0};
    std::thread capture([&] {
        while (blocks.load() < 40) {
            clock.Advance(300);
            g.DoProcessData();
            blocks.fetch_add(1);
        }
    });
    int writes = 0;
    while (blocks.load() < 40) {
        const double w = 1 + (writes++ % 3);
        g.SetHarmonicScales({w, w, w, w, w, w, w, w});
        QCoreApplication::processEvents();
    }
    capture.join();
    QCoreApplication::processEvents();
    EXPECT_GT(writes, 0);

    // The blocks ran the reconstruction; the last write is in force.
    EXPECT_GT(UPeakOf(g), 0);
    g.SetHarmonicScales({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(g.HarmonicScales()[7], 8.0);
}
