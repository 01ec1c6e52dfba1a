// The main thread resets the detection, the averages and the noise state
// while another thread evaluates blocks with the same averages.
// ctest-labels: threads
#include "engine/KQ63xxGlobals.h"

#include "core/KQDData.h"
#include "engine/KQResults.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(KQGlobalNoiseThreads, MainThreadResetsWhileBlocksAreEvaluated)
{
    TKQSimMeasuringUnit unit(6390);
    TKQGlobal& g = *unit.G;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread capture([&] {
        // Both loops end on the same count, raised only after a block returns, so once the main
        // thread sees 60 no evaluation is still running.
        while (!stop.load() && blocks.load() < 60) {
            g.DoProcessData();
            blocks.fetch_add(1);
        }
    });
    int resets = 0;
    while (blocks.load() < 60) {
        // The remainders by 2 and 3 pair every reset variant with both detection modes over six
        // passes: pass 0 takes nsResetOnlineAuto with ndMixedAbove, pass 3 nsResetOnline with
        // ndMixedAbove, pass 1 nsResetOnline with ndStandard.
        g.ResetAverages(resets % 2 == 0);
        g.ResetDetection();
        g.NoiseReset(resets % 2 ? nsResetOnline : nsResetOnlineAuto);
        g.CheckNoiseReduction();
        g.SetNoiseDetection(resets % 3 == 0 ? ndMixedAbove : ndStandard);
        ++resets;
        QCoreApplication::processEvents();
    }
    stop = true;
    // Joined before the thread object and the unit go out of scope; destroying a joinable
    // std::thread would terminate the program.
    capture.join();
    QCoreApplication::processEvents();
    EXPECT_GT(resets, 0);
    std::lock_guard<TKQResultsExt> l(*g.KQResults);
    EXPECT_GE(g.KQResults->AvgPhiSensor->Count(), 0);
}
