// The control box's heating arithmetic on its own: the PT100 conversion
// against the simulated box's forward characteristic, the control term, the
// liquid-cell controller's two stages, the solid-cell ramp and its banded
// controllers; and the driver's duty limits over a sweep.
#include "links/KQ6351Control.h"
#include "links/KQ6351Devices.h"
#include "links/KQ6351Replies.h"
#include "platform/Clock.h"
#include "tools/ctrlbox/CtrlBoxSim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

TEST(PT100, InverseAgainstTheSimulatorsForwardOverTheSensorRange)
{
    for (double t = 0; t <= 440; t += 2.5) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(PT100Temperature(TCtrlBoxSim::PT100Code(t)), t, 0.005);
    }
    EXPECT_NEAR(PT100Temperature(0x2B8A3F), 71.57, 0.01);
    EXPECT_NEAR(PT100Temperature(0), -246.86, 0.01);
}

TEST(ControlTerm, FirstCallIsTheBareErrorThenTheLimits)
{
    TControlTermSlot slot;
    EXPECT_DOUBLE_EQ(ControlTerm(slot, 30, 80, 1000), 50);   // a cold cell: the raw error
    // 1 s later, 0.3 below the set point: h 0.2, c +0.2, d limited: 0.4 -> 0.2.
    EXPECT_DOUBLE_EQ(ControlTerm(slot, 79.7, 80, 2000), 0.2);
    // Above the set point by 0.3: h -0.1, c -0.2, d tiny: -0.2997 becomes -0.1.
    EXPECT_DOUBLE_EQ(ControlTerm(slot, 80.3, 80, 3000), -0.1);
    // A large error passes with its time terms (c limited to 0.2).
    EXPECT_NEAR(ControlTerm(slot, 20, 80, 4000), 60 + 0.2 + (20 - 80.3) * 0.5 / 1000, 1e-12);
    // A fast fall: d limited to -0.1.
    EXPECT_NEAR(ControlTerm(slot, 0, 80, 4001), 80 + 0.2 - 0.1, 1e-12);
    // A term in (0.2, 0.5) becomes 0.2; one in (-0.5, -0.1) becomes -0.1.
    TControlTermSlot fresh;
    EXPECT_DOUBLE_EQ(ControlTerm(fresh, 79.6, 80, 5), 0.2);
    TControlTermSlot fresh2;
    EXPECT_DOUBLE_EQ(ControlTerm(fresh2, 80.3, 80, 5), -0.1);
    // The tick wraps without a negative interval.
    TControlTermSlot wrap;
    ControlTerm(wrap, 50, 80, 0xFFFFFF00u);
    EXPECT_NEAR(ControlTerm(wrap, 50, 80, 0x100u), 30 + 0.2, 1e-9);
}

TEST(LiquidCell, StageOne)
{
    const struct {
        double Term, Tset;
        int A;
    } cases[] = {
        {10, 75, 253},    // round(sqrt(26133.3)) + 91
        {-0.1, 35, 0},    // 15 - 16, limited to 0
        {0, 95, 116},     {0, 85, 106},  {0, 45, 40},  {0, 40, 40},  {0, 39.9, 25},
        {1000, 60, 900},  // at most 900
        {-0.1, 95, 90},   // 106 - 16
        {-1000, 95, 0},
        {std::numeric_limits<double>::quiet_NaN(), 80, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LiquidStage1(c.Term, c.Tset), c.A) << c.Term << " / " << c.Tset;
}

TEST(LiquidCell, StageTwo)
{
    const std::optional<int> none;
    const struct {
        double Tset, Tins, Tmat;
        int A;
        std::optional<int> Second;
    } cases[] = {
        {80, 79.9, 85, 200, 245},     // diff 0.1, mat 5 above, band (70, 80]: A + 45
        {80, 79.9, 87, 200, 0},       // mat 7 above: beyond the cut-off 6
        {80, 70, 180, 200, 0},        // a mat at 180 or more: always 0
        {80, 85, 190, 200, 0},
        {80, 50, 161, 200, 0},        // diff2 above 80
        {80, 74, 85, 200, none},      // diff in [5, 8) with the mat above
        {80, 81, 85, 200, 0},         // liquid above, mat above
        {80, 81, 69, 200, 1000},      // liquid above, mat 11 below
        {80, 81, 73, 200, 850},
        {80, 81, 77, 200, 200},       // (-5, -2]: A again
        {80, 81, 79, 200, none},
        {80, 60, 145, 200, 850},      // diff2 in (60, 80], diff 20 in [18, 23)
        {80, 55, 145, 200, 1000},     // diff 25
        {80, 70, 145, 200, 0},        // diff 10 <= 14
        {80, 50, 100, 200, 1000},     // diff 30
        {80, 60, 100, 200, 850},
        {80, 65, 100, 200, 750},
        {80, 70, 112, 200, 0},        // diff 10, diff2 32
        {80, 70, 108, 200, 180},      // (25, 30]: fixed
        {80, 70, 103, 200, 390},      // (20, 25]: A + 190
        {80, 70, 95, 200, 305},       // (10, 20]: A + 105
        {80, 70, 88, 200, 325},       // (5, 10]: A + 125
        {80, 70, 83, 200, 300},       // (0, 5]
        {80, 76, 85, 200, 350},       // diff 4, diff2 5: A + 150
        {80, 76, 88, 200, 345},       // diff2 8: A + 145
        {80, 76, 92, 200, 0},         // beyond 11
        {130, 126, 151, 200, 0},      // Tset exactly 130: cut-off 20
        {130, 126, 148, 200, 520},    // (15, 20]: A + 320
        {130, 126, 140, 200, 500},    // (7, 15]: A + 300
        {110, 106, 140, 200, 460},    // Tset exactly 110: no cut-off, above 15: A + 260
        {140, 136, 158, 200, 560},    // above 130, diff2 in (15, 20]: A + 360
        {80, 77.5, 83, 200, 330},     // diff 2.5, diff2 3: A + 130
        {80, 77.5, 87, 200, 325},     // diff2 7: A + 125
        {80, 77.5, 91, 200, 0},       // beyond the cut-off 10
        {130, 127.5, 145, 200, 470},  // exactly 130, diff2 above 10: A + 270
        {80, 78.5, 92, 200, 300},     // (1, 2]: A + 100
        {0.2, 0.4, 2.7, 200, 0},      // diff exactly -0.2, band below 40: cut-off 2
        {0.2, 0.4, 1.2, 200, 200},    // within it: A again
        {80, 70, 78, 200, 1000},      // mat below, diff 10
        {80, 75, 79, 200, 850},       // diff 5, diff2 -1
        {80, 77, 76, 200, 600},       // diff 3, diff2 -4
        {80, 79, 76, 200, 200},       // diff 1, diff2 -4: A again
        {80, 79, 79, 200, 200},       // diff 1, diff2 -1, band (70, 80]
        {95, 94, 94, 200, 500},
        {30, 29, 29, 200, 200},       // 30 or less: A again
        {80, 80.1, 79, 200, none},
        {700, 690, 900, 900, 0},      // mat above 180
    };
    for (const auto& c : cases)
        EXPECT_EQ(LiquidStage2(c.A, c.Tset, c.Tins, c.Tmat), c.Second)
            << c.Tset << " / " << c.Tins << " / " << c.Tmat;
}

TEST(SolidCell, RampAndControllers)
{
    EXPECT_NEAR(SolidRamp(25, 125, 230, 230), 25 + 1.0064 * 100 * (1 - std::exp(-1.0)), 1e-9);
    EXPECT_NEAR(SolidRamp(25, 125, 230, 230), 88.6, 0.05);
    EXPECT_DOUBLE_EQ(SolidRamp(25, 125, 230, 5.1 * 230), 125);   // cut at the set point
    EXPECT_DOUBLE_EQ(SolidRamp(50, 50, 0, 0), 50);
    EXPECT_DOUBLE_EQ(SolidRamp(120, 40, -184, 1), 40);             // cooling: at once

    const struct {
        int (*Fn)(double, double);
        double Term, Target;
        int Duty;
    } cases[] = {
        {SolidBottomCommonDuty, 35, 300, 490},   // round(70) + 420
        {SolidBottomCommonDuty, 60, 45, 950},
        {SolidBottomCommonDuty, 60, 400, 950},
        {SolidBottomCommonDuty, 48, 100, 550},
        {SolidBottomCommonDuty, 28, 300, 456},   // 56 + 400
        {SolidBottomCommonDuty, 29, 300, 458},
        {SolidBottomCommonDuty, 0.05, 45, 12},   // round(0.1) + 12
        {SolidBottomCommonDuty, -0.05, 45, 0},
        {SolidBottomCommonDuty, -0.3, 260, 49},  // -1 + 50
        {SolidBottomCommonDuty, -3, 260, 0},
        {SolidBottomCeramicDuty, 30, 100, 950},
        {SolidBottomCeramicDuty, 12, 160, 216},  // round(41.2) + 175
        {SolidBottomCeramicDuty, 0.1, 35, 5},
        {SolidBottomPlasticDuty, 45, 100, 550},
        {SolidBottomPlasticDuty, 8, 80, 111},    // 16 + 95
        {SolidBottomPlasticDuty, 26, 200, 352},
        {SolidBottomPlasticDuty, 1e300, 100, 950},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Fn(c.Term, c.Target), c.Duty) << c.Term << " / " << c.Target;
    EXPECT_EQ(SolidTopDuty(-0.15f, 45.f), 0);
    EXPECT_EQ(SolidTopDuty(40.f, 45.f), 550);
    EXPECT_EQ(SolidTopDuty(25.f, 200.f), 546);   // round(25.75) + 520
    EXPECT_EQ(SolidTopDuty(0.15f, 30.f), 10);
    EXPECT_TRUE(SolidSensorInRange(-50));
    EXPECT_FALSE(SolidSensorInRange(350.5));
    EXPECT_EQ(ClampDuty(-5), 0);
    EXPECT_EQ(ClampDuty(1e9), 1000);
    EXPECT_EQ(ClampDuty(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(KQ6351Heating, NoDutyEverLeavesZeroToOneThousandPerMille)
{
    // A box without a link: the duties are stored (in counts of the period)
    // though nothing is sent.
    TManualClock clock(1000);
    TScopedClock scoped(clock);
    TKQ6351Device box;
    box.SetConnectedHeatings({htLiquid1, htLiquid2, htSolid});
    const double temps[] = {-400, -60, 0, 20, 79.9, 80, 150, 179, 180, 300, 449, 1e6};
    const double sets[] = {-1e300, -20, 0, 35, 40, 80, 110, 130, 131, 250, 400, 1e300};
    const TSolidMaterials materials[] = {smCommon, smCeramic, smPlastic, smPID};
    box.SetPID_Top_Kp(1e6);
    box.SetPID_Bot_Kp(-1e6);
    int steps = 0;
    for (double tset : sets)
        for (double t1 : temps)
            for (double t2 : temps) {
                for (int ch = 1; ch <= 4; ++ch)
                    box.SetChTemperature(ch, ch % 2 ? t1 : t2);
                box.SetRefTemperature(htLiquid1, tset);
                box.SetRefTemperature(htLiquid2, tset);
                box.SetRefTemperature(htSolid, tset);
                box.HeatingControlUpdate(htLiquid1);
                box.HeatingControlUpdate(htLiquid2);
                box.SetSolidMaterial(materials[steps % 4]);
                box.HeatingSolidCellUpdate();
                clock.Advance(700);
                ++steps;
                for (THeatingPWMs h : {ocHeat1, ocHeat2})
                    ASSERT_LE(box.PWMDuty(h), box.PWMPeriod()) << tset << " " << t1 << " " << t2;
            }
    EXPECT_EQ(steps, 12 * 12 * 12);
}

// Whatever gives a set temperature (the analyzer, a state restored after a
// lost connection), the regulation's target stays within the heating's
// maximum; one that is no number is refused; the heating without a maximum
// (htNone) takes any value.
TEST(KQ6351Heating, TheSetTemperatureNeverExceedsItsMaximum)
{
    TKQ6351Device box;
    box.SetMaxRefTemperature(htLiquid1, 150);
    box.SetMaxRefTemperature(htSolid, 200);
    box.SetRefTemperature(htLiquid1, 500);
    EXPECT_EQ(box.GetRefTempForControl(htLiquid1), 150);
    box.SetRefTemperature(htLiquid1, 80);
    EXPECT_EQ(box.GetRefTempForControl(htLiquid1), 80);
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        box.SetRefTemperature(htLiquid1, v);
        EXPECT_EQ(box.GetRefTempForControl(htLiquid1), 80);
    }
    box.SetRefTemperature(htSolid, 199);
    box.SetRefTemperature(htLiquid2, 1000);  // no maximum given
    box.SetRefTemperature(htNone, 1000);
    box.SaveState();
    // A lower maximum limits the held value at once, and the restored one.
    box.SetMaxRefTemperature(htSolid, 120);
    EXPECT_EQ(box.GetRefTempForControl(htSolid), 120);
    box.SetMaxRefTemperature(htSolid, 200);
    box.SetMaxRefTemperature(htLiquid2, 60);
    box.RestoreState();
    EXPECT_EQ(box.RefTemperature(htLiquid1), 80);
    EXPECT_EQ(box.RefTemperature(htLiquid2), 60);
    EXPECT_EQ(box.RefTemperature(htSolid), 199);
    EXPECT_EQ(box.RefTemperature(htNone), 1000);
}

TEST(KQ6351Replies, ConverterAndAmbient)
{
    EXPECT_EQ(ParseADS1256Status("32"), uint8_t(0x32));
    EXPECT_EQ(ParseADS1256Status(" 31 "), uint8_t(0x31));
    EXPECT_EQ(ParseADS1256Status("zz"), uint8_t(1));   // unreadable: not ready
    EXPECT_FALSE(ParseADS1256Status("  "));
    EXPECT_EQ(ParseADS1256Result("2B 8A 3F"), 0x2B8A3Fu);
    EXPECT_EQ(ParseADS1256Result("7F FF FF"), 0x7FFFFFu);
    for (const char* bad : {"00 00 00", "", "2B 8A 3F 00", "xx yy zz", "0"})
        EXPECT_FALSE(ParseADS1256Result(bad)) << bad;
    EXPECT_EQ(ParseAmbientTemperature("23.45"), 23.45);
    EXPECT_EQ(ParseHumidity(" 45.0 "), 45.0);
    for (const char* bad : {"", "x", "1e300", "nan", "23,4", "-80"})
        EXPECT_FALSE(ParseAmbientTemperature(bad)) << bad;
    EXPECT_FALSE(ParseHumidity("101"));
    EXPECT_TRUE(IsBoxInputReply(" 1 "));
    EXPECT_FALSE(IsBoxInputReply("0x0 49.85"));
    EXPECT_FALSE(IsBoxInputReply("0,1"));
    // An input's level: the whole text compared; not read without one token.
    const struct {
        const char* Reply;
        const char* Active;
        std::optional<bool> Level;
    } inputs[] = {{"1", "1", true},          {"0", "1", false},          {"1 ", "1", false},
                  {"2", "1", false},         {"0", "0", true},           {"1", "0", false},
                  {"", "0", std::nullopt},   {"0x0 49.85", "0", std::nullopt}, {"0,1", "1", std::nullopt}};
    for (const auto& c : inputs)
        EXPECT_EQ(BoxInputLevel(c.Reply, c.Active), c.Level) << '"' << c.Reply << "\" for " << c.Active;
}
