// The C tan delta page's engine side: electric stress and permittivity for
// both kinds of cell, and the high-voltage switch with the owner mark and
// the heating's lamp on the simulated box (driver simulation and the box
// simulator on 127.0.0.1).
#include "tests/app_core/KQ6350DataModuleKit.h"

#include "app/core/KQ6350Manual.h"
#include "sequences/HVOwner.h"

#include <cmath>

namespace {

struct ManualTest : TDataModuleFixture {
    ~ManualTest() override { ResetHVOwnerForTest(); }
    // Liquid place 1 with cell 1 (empty-cell capacitance CAir).
    void SelectLiquid(double CAir)
    {
        TCellInfo c = M->CellInfo(0);
        c.SerialNr = QStringLiteral("A17");
        c.C_Air = CAir;
        M->SetCellInfo(0, c);
        TKQ6351Device& box = *M->KQ6351Device1;
        for (int ch = 1; ch <= 4; ++ch)
            box.SetChTemperature(ch, 20);
        M->SetHeatSourceConnected({htLiquid1, htLiquid2});
        M->SetActSelectHeating(htLiquid1);
        M->SetConnectedCells(htLiquid1, 1);
        M->SetActCellToMeasure(1);
    }
};

}  // namespace

TEST_F(ManualTest, StressAndPermittivityOfBothCells)
{
    BuildOnBox();
    SelectLiquid(20e-12);
    ASSERT_EQ(M->ActSelectHeating(), htLiquid1);
    ASSERT_EQ(M->ActCellToMeasure(), 1);
    EXPECT_DOUBLE_EQ(CalcElectricStress(*M, 1000), 500);
    EXPECT_DOUBLE_EQ(CalcPermettivity(*M, 44e-12), 2.2);
    // An empty cell without its capacitance, or no cell: no permittivity
    // (no number), with why; the stress of a liquid cell stays.
    SelectLiquid(0);
    EXPECT_TRUE(std::isnan(CalcPermettivity(*M, 44e-12)));
    EXPECT_EQ(NoGeometryReason(*M, htLiquid1, 1, false), QStringLiteral("test cell 1 has no C Air"));
    EXPECT_DOUBLE_EQ(CalcElectricStress(*M, 1000), 500);
    EXPECT_EQ(NoGeometryReason(*M, htLiquid1, 1, true), QString());
    M->SetActCellToMeasure(-1);
    EXPECT_TRUE(std::isnan(CalcPermettivity(*M, 44e-12)));
    EXPECT_EQ(NoGeometryReason(*M, htLiquid1, -1, false), QStringLiteral("no test cell is chosen"));

    // No plate distance (0, or 0 within 1e-12 mm): neither quantity.
    const double none = std::nan("");
    struct Case { double Distance, U, C, Stress, Perm; };
    const Case cases[] = {
        {0.5, 1000, 1e-12, 2000, 1.0 / (1.7734562 / 0.05)},
        {2.0, 500, 10e-12, 250, 10.0 / (1.7734562 / 0.2)},
        {0.0, 1000, 1e-12, none, none},
        {1e-13, 1000, 1e-12, none, none},
        {-1e-13, 1000, 1e-12, none, none},
    };
    M->SetHeatSourceConnected({htSolid});
    M->SetActSelectHeating(htSolid);
    ASSERT_EQ(M->ActSelectHeating(), htSolid);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Distance);
        M->SetSolidPlateDistance(c.Distance);
        const double s = CalcElectricStress(*M, c.U);
        const double p = CalcPermettivity(*M, c.C);
        const bool geometry = std::isfinite(c.Stress);
        EXPECT_EQ(NoGeometryReason(*M, htSolid, -1, true),
                  geometry ? QString() : QStringLiteral("the solid cell has no plate distance"));
        EXPECT_EQ(NoGeometryReason(*M, htSolid, -1, false), NoGeometryReason(*M, htSolid, -1, true));
        if (geometry) {
            EXPECT_NEAR(s, c.Stress, 1e-9);
            EXPECT_NEAR(p, c.Perm, 1e-9);
        } else {
            EXPECT_TRUE(std::isnan(s)) << s;
            EXPECT_TRUE(std::isnan(p)) << p;
        }
    }
}

TEST_F(ManualTest, SwitchOnAndOffWithTheMarkAndTheLamp)
{
    BuildOnBox();
    SelectLiquid(20e-12);
    ASSERT_TRUE(ManualSetHVOn(*M, 800));
    Sim.WaitIdle();
    EXPECT_TRUE(M->HVSource()->IsHVOn());
    EXPECT_TRUE(Sim.Output(86));
    EXPECT_TRUE(Sim.Output(93));  // the lamp of liquid place 1
    EXPECT_EQ(HVOwner(), int32_t(htLiquid1));
    EXPECT_DOUBLE_EQ(M->HVSource()->RefACVoltage(), 800);
    // A second switch-on under the own mark keeps everything on.
    EXPECT_TRUE(ManualSetHVOn(*M, 800));
    EXPECT_EQ(HVOwner(), int32_t(htLiquid1));

    ManualSetHVOff(*M);
    Sim.WaitIdle();
    EXPECT_FALSE(M->HVSource()->IsHVOn());
    EXPECT_FALSE(Sim.Output(86));
    EXPECT_FALSE(Sim.Output(93));
    EXPECT_FALSE(IsHVOwned());
}

TEST_F(ManualTest, AnotherHeatingsMarkRefusesTheSwitchOn)
{
    BuildOnBox();
    SelectLiquid(20e-12);
    ASSERT_TRUE(AcquireHVOwner(htSolid));
    Sim.ClearCommands();
    Settle();
    EXPECT_FALSE(ManualSetHVOn(*M, 800));
    EXPECT_FALSE(M->HVSource()->IsHVOn());
    Sim.WaitIdle();
    EXPECT_FALSE(Sim.Output(86));
    EXPECT_FALSE(Sim.Output(93));
    EXPECT_TRUE(Sim.CommandTexts().empty());
    EXPECT_EQ(HVOwner(), int32_t(htSolid));
    EXPECT_EQ(Count(wm_StatusChanged, olStatus), 1);
    // No heating selected: nothing either.
    ReleaseHVOwner(htSolid);
    M->SetActSelectHeating(htNone);
    if (M->ActSelectHeating() == htNone) {
        EXPECT_FALSE(ManualSetHVOn(*M, 800));
        EXPECT_FALSE(IsHVOwned());
    }
}

TEST_F(ManualTest, BoxLostDuringTheSwitchOnGivesTheMarkBack)
{
    BuildOnBox();
    SelectLiquid(20e-12);
    Sim.SetDropOn("S82");
    EXPECT_FALSE(ManualSetHVOn(*M, 800));
    EXPECT_FALSE(M->HVSource()->IsHVOn());
    EXPECT_FALSE(IsHVOwned());
    Sim.WaitIdle();
    EXPECT_FALSE(Sim.Output(86));
}

TEST_F(ManualTest, DriverSimulationSwitchesAndAlarmResetOnlyAfterATrip)
{
    Build();
    SelectLiquid(20e-12);
    ASSERT_TRUE(ManualSetHVOn(*M, 500));
    EXPECT_TRUE(M->HVSource()->IsHVOn());
    // No trip: the alarm reset leaves the voltage on.
    ManualResetAlarms(*M);
    EXPECT_TRUE(M->HVSource()->IsHVOn());
    ManualSetHVOff(*M);
    EXPECT_FALSE(M->HVSource()->IsHVOn());
    EXPECT_FALSE(IsHVOwned());
}
