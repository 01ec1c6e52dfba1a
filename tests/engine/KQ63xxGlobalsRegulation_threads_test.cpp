// The range step and the regulation in an evaluating thread while the main
// thread changes set points, ranges, the high voltage and the settings.
// ctest-labels: threads
#include "engine/KQ63xxGlobals.h"

#include "engine/KQResults.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// A capture thread fills the shared results with synthetic readings and evaluates them in a loop,
// while 200 passes of setters run against the same global state. The test reads its end state only
// after that thread has been joined.
TEST(TKQGlobalRegulationThreads, BlocksAndSettersRunSideBySide)
{
    TKQGlobalFolders folders;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    TFakeUnit* unit = nullptr;
    env.CreateETHDevice = [&](TComponent* owner) {
        unit = new TFakeUnit(owner);
        return unit;
    };
    TKQGlobal g(nullptr, env);
    ASSERT_NE(unit, nullptr);
    unit->SetStartupState(0);
    // The qualified name calls this class's own version, bypassing any override in TFakeUnit.
    unit->T63xxDeviceAbstract::SetOpMode(opMeasure);
    g.SetEnableAutoRange(true);
    g.SetACVoltage(1000, true);
    g.SetHVOn();

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread capture([&] {
        int i = 0;
        while (!stop.load()) {
            {
                // The inner block releases this lock before DoProcessData runs, so setters can get
                // in between.
                std::lock_guard<TKQResultsExt> l(*g.KQResults);
                RKQgDResults& v = g.KQResults->Values;
                v.Valid = true;
                // Periods 7, 5 and 3 share no factor, so a combination recurs only after 105
                // blocks; block 0 has 500 with both peaks zero.
                v.UEff = 500 + (i % 7) * 100;
                v.Frequency = 50;
                v.RefADCMax = (i % 5) * 1e6;
                v.RefADCMin = -v.RefADCMax;
                v.TestADCMax = (i % 3) * 2e6;
                v.TestADCMin = -v.TestADCMax;
                v.URefSensorEff1st = 0.01;
                v.UTestSensorEff1st = 0.02;
            }
            g.DoProcessData();  // status, range step, regulation, no-signal check
            ++blocks;
            ++i;
        }
    });
    for (int i = 0; i < 200; ++i) {
        g.SetACVoltage(100.0 * (i % 20), true);
        g.SetHWRanges(i % 3, i % 4, i % 5, (i + 1) % 4, i % 7 == 0);
        g.SetEnableAutoRange(i % 2 == 0);
        g.SetConnection(TConnection(i % 3));
        // Passes 0, 50, 100 and 150 store and reload.
        if (i % 50 == 0) {
            g.StoreSettings();
            g.LoadSettings(false);
        }
        QCoreApplication::processEvents();
    }
    g.SetHVOff();
    // Counts blocks since the thread started, including those evaluated during the loop above.
    ASSERT_TRUE(WaitUntil([&] { return blocks.load() > 20; }, 20000));
    stop = true;
    // Returns only once stop is set and the current block has finished.
    capture.join();
    EXPECT_FALSE(g.IsHVOn());
    EXPECT_LE(unit->DACAmplitude(), unit->DACFullScale());
}
