// ctest-labels: threads
// The box statuses write the ambient and insulation temperatures into the
// measuring unit's current result set while the capture thread evaluates
// blocks into it.
#include "tests/app_core/KQ6350DataModuleKit.h"

#include "engine/KQResults.h"

#include <atomic>
#include <thread>

namespace {
using DataModuleThreadsTest = TDataModuleFixture;
}

TEST_F(DataModuleThreadsTest, StatusWritesBesideTheCaptureThread)
{
    Build();
    TKQ6351Device& box = *M->KQ6351Device1;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread capture([&] {
        while (!stop.load()) {
            std::lock_guard<TKQResultsExt> l(*G->KQResults);
            auto& v = G->KQResults->Values;
            v.UEff = v.UEff + 1;
            v.InsulationTemperature = v.InsulationTemperature + 0.0;
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i) {
        box.SetChTemperature(1, 20 + i % 10);
        M->KQ6351Device1StatusChanged(&box, TKQ6351Device::AmbientRead);
        M->KQ6351Device1StatusChanged(&box, TKQ6351Device::TemperaturesRead);
    }
    while (blocks.load() < 10)
        std::this_thread::yield();
    stop.store(true);
    capture.join();
    std::lock_guard<TKQResultsExt> l(*G->KQResults);
    EXPECT_EQ(G->KQResults->Values.AmbientTemperature, box.Temperature());
    EXPECT_EQ(G->KQResults->Values.InsulationTemperature, M->ActTemperature(M->ActSelectHeating()));
}
