// The high-voltage source over the measuring unit's state TKQGlobal.
#include "app/core/KQ6350Globals.h"
#include "app/core/KQ6350HVUnit.h"

#include "links/KQ6351Devices.h"
#include "tests/engine/KQRegulationTestKit.h"

#include <gtest/gtest.h>

namespace {

struct HVSourceUnitTest : TRegulationFixture {
    void SetUp() override { Build(6350); }
};

}  // namespace

// In simulation the switch and the voltage go to the measuring unit, whose
// voltage follows the reference; Update does nothing.
TEST_F(HVSourceUnitTest, SimulationSwitchesTheMeasuringUnit)
{
    G->Simulation = true;
    TKQ6351Device device;
    device.SetSimulation(true);
    TKQ6351HVBox box(device);
    TKQGlobalHVUnit unit(*G);
    THVSource src(nullptr, box, unit, {});

    src.SetRefACVoltage(800);
    EXPECT_FALSE(G->IsHVOn());
    src.SetHVOn();
    EXPECT_TRUE(src.IsHVOn());
    EXPECT_TRUE(G->IsHVOn());
    EXPECT_EQ(G->RefACVoltage(), 800);
    src.SetRefACVoltage(1200);
    EXPECT_EQ(G->RefACVoltage(), 1200);
    for (int i = 0; i < 20; ++i) {
        Clock.Advance(500);
        src.Update(0);
    }
    EXPECT_EQ(src.VoltageState(), 0);
    EXPECT_EQ(device.DACVoltageSet(), 0);
    EXPECT_TRUE(G->IsHVOn());
    src.SetHVOff(true);
    EXPECT_FALSE(src.IsHVOn());
    EXPECT_FALSE(G->IsHVOn());
}

// The unit's side of the ramp start outside simulation: the reference input
// goes to its highest shunt, other ranges unchanged; the frequency limits.
TEST_F(HVSourceUnitTest, UnitAdapter)
{
    TKQGlobalHVUnit unit(*G);
    Dev->Notify = true;  // the range model follows the unit's ranges
    int rs = -1, rg = -1, ts = -1, tg = -1;
    G->SetHWRanges(0, 1, 1, 0, true);
    unit.RangeIdx(rs, rg, ts, tg);
    EXPECT_EQ(rs, 0);
    Dev->Calls.clear();
    unit.SelectHighestRefShunt();
    const int last = G->Ref->LastShunt();
    EXPECT_EQ(Dev->Values(QStringLiteral("RangeREF")), (std::vector<double>{double(last)}));
    unit.RangeIdx(rs, rg, ts, tg);
    EXPECT_EQ(rs, last);
    EXPECT_EQ(rg, 1);
    EXPECT_EQ(ts, 1);
    EXPECT_EQ(tg, 0);
    // Already there: nothing goes to the unit.
    G->SetHWRanges(last, 1, 1, 0, true);
    Dev->Calls.clear();
    unit.SelectHighestRefShunt();
    EXPECT_TRUE(Dev->Values(QStringLiteral("RangeREF")).empty());

    EXPECT_EQ(unit.MinFrequency(), G->Settings.MinFrequency);
    EXPECT_EQ(unit.MaxFrequency(), G->Settings.MaxFrequency);
    double mean = 0;
    EXPECT_FALSE(unit.TestCurrentMean(mean));  // no results averaged yet
    unit.SetUEffNoAverage(true);
    EXPECT_TRUE(G->KQResults->AvgUEff->NoAverage);
    unit.SetUEffNoAverage(false);
    EXPECT_FALSE(G->KQResults->AvgUEff->NoAverage);
}
