// Running average and min/max window: outliers, pass-through, modes, trend
// test, accuracy, phase windows, spread test and settings.
#include "core/WinTools.h"
#include "engine/RunningAverage.h"
#include "platform/Clock.h"
#include "tests/support/DebugCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

// With a clear range of 0.5, the value 2 lies 1.0 away from the mean of three ones and counts as
// an outlier.
TEST(RunningAverage, OutlierRestartsAndReturnsThePreviousMean)
{
    TRunningAverage a(QStringLiteral("A"), 10, 0.5);
    ASSERT_EQ(a.MaxNrOfRetries, 5);
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(a.AddVal(1), 1);
    // The call still hands back the old mean 1, but the state behind it has already moved on: the
    // window is empty, one retry is counted and MeanVal gives the outlier 2 itself.
    EXPECT_DOUBLE_EQ(a.AddVal(2), 1);
    EXPECT_EQ(a.NrOfRetries, 1);
    EXPECT_DOUBLE_EQ(a.MeanVal(), 2);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_FALSE(a.CheckError());
    // One retry is below the limit of 5 and raises no error. The counter is set past the limit by
    // hand, so this does not depend on producing six outliers in a row.
    a.NrOfRetries = 6;
    EXPECT_TRUE(a.CheckError());

    // With the outlier handling off the value is taken.
    TRunningAverage b(QStringLiteral("B"), 10, 0.5);
    // A retry limit of 0 switches the outlier handling off, so the 2 joins the window: (1 + 1 + 1
    // + 2) / 4 = 1.25.
    b.MaxNrOfRetries = 0;
    for (double v : {1.0, 1.0, 1.0, 2.0})
        b.AddVal(v);
    EXPECT_DOUBLE_EQ(b.MeanVal(), 1.25);
}

TEST(RunningAverage, ClearForValuesPassesThatManyValues)
{
    TRunningAverage a(QStringLiteral("A"), 10, 100);
    for (double v : {5.0, 6.0, 7.0})
        a.AddVal(v);
    // The second argument is the number of values to pass through. 10, 20 and 30 come back
    // unchanged and stay out of the window while ForValues counts down to 0; 40 then opens the
    // window and 50 gives (40 + 50) / 2 = 45.
    a.Clear(0, 3, false);
    EXPECT_DOUBLE_EQ(a.AddVal(10), 10);
    EXPECT_DOUBLE_EQ(a.AddVal(20), 20);
    EXPECT_DOUBLE_EQ(a.AddVal(30), 30);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.ForValues(), 0);
    EXPECT_DOUBLE_EQ(a.AddVal(40), 40);  // the first averaged value
    EXPECT_EQ(a.Count(), 1);
    EXPECT_DOUBLE_EQ(a.AddVal(50), 45);
}

TEST(RunningAverage, NoAverageAndDepthZeroPassEveryValue)
{
    TRunningAverage a(QStringLiteral("A"), 10, 100);
    a.NoAverage = true;
    TRunningAverage z(QStringLiteral("Z"), 0, 100);
    for (double v : {1.0, 3.0, -2.0, 8.0}) {
        EXPECT_DOUBLE_EQ(a.AddVal(v), v);
        EXPECT_FALSE(a.IsAccurate);
        EXPECT_DOUBLE_EQ(z.AddVal(v), v);
        // MeanVal follows the last value even though nothing is averaged, so a reader of the mean
        // needs no special case for pass-through.
        EXPECT_DOUBLE_EQ(a.MeanVal(), v);
    }
}

// A new value makes the exponential mean run over the complete window again, starting from the
// previous mean rather than from zero. With weight 0.7: 1 gives 0.7; 1, 2 give 0.91 and then
// 1.673; 1, 2, 4 give 1.2019, 1.76057 and finally 3.328171.
TEST(RunningAverage, ExponentialModeRunsOverTheWholeWindowAgain)
{
    TRunningAverage a(QStringLiteral("A"), 5, 100);
    a.SetAvgMode(raExponential);
    double expAvg = 0;  // the restart value
    std::vector<double> window;
    for (double v : {1.0, 2.0, 4.0}) {
        window.push_back(v);
        for (double x : window)
            expAvg = 0.7 * x + 0.3 * expAvg;
        EXPECT_NEAR(a.AddVal(v), expAvg, 1e-12) << v;
    }
    // The tolerance is zero because MeanVal must return the stored exponential mean itself, not a
    // recomputed one.
    EXPECT_NEAR(a.MeanVal(), a.MovingAvgExp, 0);
}

// A value that is not available (NaN) or overflowed (Inf) must not poison the
// average: the exponential mean carries its previous value into every
// evaluation, so one such value would stay in it for good.
TEST(RunningAverage, NonFiniteValueIsNotTakenIn)
{
    for (TRunAvgModes mode : {raLinear, raExponential}) {
        for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
            TRunningAverage a(QStringLiteral("A"), 5, 100);
            a.SetAvgMode(mode);
            for (int i = 0; i < 3; ++i)
                a.AddVal(2.0);
            const double before = a.MeanVal();
            const int32_t count = a.Count();
            // A non-finite value is answered with the mean so far. Count stays the same and no
            // retry is recorded, so it is handled apart from an outlier, which would restart the
            // window.
            EXPECT_DOUBLE_EQ(a.AddVal(bad), before) << mode << " " << bad;
            EXPECT_EQ(a.Count(), count);
            EXPECT_EQ(a.NrOfRetries, 0);
            // Ten more values replace the window of 5 twice over, so a trace of the bad value
            // could now survive only in state carried outside the window.
            for (int i = 0; i < 10; ++i)
                a.AddVal(2.0);
            EXPECT_TRUE(std::isfinite(a.MeanVal())) << mode << " " << bad;
            EXPECT_NEAR(a.MeanVal(), 2.0, 1e-9);
            EXPECT_TRUE(std::isfinite(a.StdDev));
        }
    }
    // Passing through, the value itself is the result.
    TRunningAverage p(QStringLiteral("P"), 0, 100);
    EXPECT_TRUE(std::isnan(p.AddVal(std::nan(""))));
    EXPECT_DOUBLE_EQ(p.AddVal(3), 3);
}

TEST(RunningAverage, NewAverageBecomesAccurateAndWindowRolls)
{
    // The manual clock has to be in place before the average is created, because the 3.0 s
    // expected below are measured on it. The clock counts milliseconds, LastCalcTime seconds.
    TManualClock clock(1000);
    TScopedClock scoped(clock);
    TRunningAverage a(QStringLiteral("A"), 10, 1.0);
    a.AddVal(3);
    EXPECT_FALSE(a.IsAccurate);  // 1 < 0.2 * 10
    a.AddVal(3);
    EXPECT_TRUE(a.IsAccurate);   // two equal values, no spread
    EXPECT_TRUE(a.CountReached(1.0));
    clock.Advance(3000);
    EXPECT_DOUBLE_EQ(a.LastCalcTime(), 3.0);
    // 3 s have passed against a limit of 2 s, yet an accurate average reports no overtime.
    EXPECT_FALSE(a.OverTimeError(2.0, false));  // accurate
    // Fourteen values go through a window of 10: the two threes from above and the values for i =
    // 0 and 1 drop out, which leaves i = 2 to 11.
    for (int i = 0; i < 12; ++i)
        a.AddVal(3 + 1e-6 * i);
    EXPECT_EQ(a.Count(), 10);
    EXPECT_NEAR(a.Window().front(), 3 + 2e-6, 1e-15);  // the oldest two left
    EXPECT_NEAR(a.Window().back(), 3 + 11e-6, 1e-15);

    // ClearWithMeanVal(1): round(1 * 0.2 * 10) = 2 oldest values leave.
    a.ClearWithMeanVal(1);
    EXPECT_EQ(a.Count(), 8);
    EXPECT_NEAR(a.Window().front(), 3 + 4e-6, 1e-15);
}

// A steady ramp has to trip the checkpoint comparison. The huge clear range and the retry limit of
// 0 keep the outlier handling out, so a restart can come only from the trend.
TEST(RunningAverage, RisingCheckpointMeansRestartTheAverage)
{
    TDebugCapture dbg;
    TRunningAverage a(QStringLiteral("Trend"), 100, 1e9);
    a.SetMeanCheckCount(10);
    a.SetMinStdDev(1e-3);
    a.MaxNrOfRetries = 0;
    int restarts = 0;
    int before = 0;
    for (int i = 0; i < 400 && restarts == 0; ++i) {
        a.AddVal(i);
        // A rolling window never shrinks by itself, it stays at its depth once full. A count below
        // the previous one is therefore the sign of a restart.
        if (a.Count() < before)
            ++restarts;
        before = a.Count();
    }
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(dbg.Lines.contains(QStringLiteral("Avg Mean Control Reset")));

    // A flat stream keeps its checkpoints without a restart.
    TRunningAverage flat(QStringLiteral("Flat"), 100, 1e9);
    flat.SetMeanCheckCount(10);
    for (int i = 0; i < 300; ++i)
        flat.AddVal(1.0);
    EXPECT_EQ(flat.Count(), 100);
}

TEST(RunningAverage, SettingsRoundTripAndAssign)
{
    TRunningAverage a(QStringLiteral("A"), 10, 0.5);
    a.SetNrOfData(25);
    a.ClearRange = 0.25;
    a.SetMinStdDev(1e-4);
    a.MinAccCount = 0.3;
    a.SetMeanCheckCount(5);
    a.SetAvgMode(raExponential);
    a.MovingAvgExpAlpha = 0.6;
    TIniFile ini;
    a.StoreSettings(ini, QStringLiteral("Sec"));
    // The comparison covers the order of the keys as well as their names, so adding or moving a
    // setting in StoreSettings has to be matched here.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("Sec")),
              (QStringList{"AvgDeep", "ClearRange", "MinStdDev", "MinAccCount", "MeanCheckCount",
                           "AvgMode", "MovingAvgExpAlpha"}));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Sec"), QStringLiteral("AvgDeep")), QStringLiteral("25"));

    TRunningAverage b(QStringLiteral("B"), 10, 1);
    // The receiver was built with a different depth and clear range, so equal values afterwards
    // must come from the file.
    b.LoadSettings(ini, QStringLiteral("Sec"));
    EXPECT_EQ(b.AvgDeep(), 25);
    EXPECT_DOUBLE_EQ(b.ClearRange, 0.25);
    EXPECT_DOUBLE_EQ(b.MinStdDev, 1e-4);
    EXPECT_DOUBLE_EQ(b.ActMinStdDev, 1e-4);
    EXPECT_DOUBLE_EQ(b.MinAccCount, 0.3);
    EXPECT_EQ(b.MeanCheckCount(), 5);
    EXPECT_EQ(b.AvgMode(), raExponential);
    EXPECT_DOUBLE_EQ(b.MovingAvgExpAlpha, 0.6);

    // Missing keys keep the values; a damaged depth is bounded.
    TIniFile bad;
    // Two kinds of damage are treated differently: the depth -7 is pulled up to 0, while the
    // unknown mode 9 is dropped and the mode loaded before remains.
    bad.WriteString(QStringLiteral("S"), QStringLiteral("AvgDeep"), QStringLiteral("-7"));
    bad.WriteString(QStringLiteral("S"), QStringLiteral("AvgMode"), QStringLiteral("9"));
    b.LoadSettings(bad, QStringLiteral("S"));
    EXPECT_EQ(b.AvgDeep(), 0);
    EXPECT_EQ(b.AvgMode(), raExponential);
    EXPECT_DOUBLE_EQ(b.ClearRange, 0.25);
    bad.WriteString(QStringLiteral("S"), QStringLiteral("AvgDeep"), QStringLiteral("2000000000"));
    b.LoadSettings(bad, QStringLiteral("S"));
    EXPECT_EQ(b.AvgDeep(), MaxAverageDepth);

    TRunningAverage c(QStringLiteral("C"), 3, 9);
    c.AddVal(4);
    c.Assign(a);
    EXPECT_EQ(c.AvgDeep(), 25);
    EXPECT_DOUBLE_EQ(c.ClearRange, 0.25);
    EXPECT_DOUBLE_EQ(c.MinAccCount, 0.3);
    EXPECT_EQ(c.AvgMode(), raLinear);  // not a setting that Assign copies
}

// --------------------------------------------------------------------------
// TMinMaxCalc

TEST(MinMaxCalc, OutlierIsIgnoredOnlyByAFullNoisyWindow)
{
    struct Case {
        const char* name;
        int values;      // values in the window before the outlier
        double spread;   // +- around 0
        bool ignored;
    };
    // An outlier is dropped only if the window is full and its standard deviation exceeds
    // MinStdDev 0.1. A spread of 0.5 passes that test and 0.01 does not; with 50 of 100 values the
    // spread does not matter. In the two other cases the window restarts.
    for (const Case& c : {Case{"full noisy", 100, 0.5, true}, Case{"part filled", 50, 0.5, false},
                          Case{"full quiet", 100, 0.01, false}}) {
        TMinMaxCalc m(QStringLiteral("MM"), 100);
        m.MinStdDev = 0.1;
        for (int i = 0; i < c.values; ++i)
            m.AddPhiVal(i % 2 ? c.spread : -c.spread);
        const long double mean = m.MeanVal();
        // The old mean is returned in all three cases, so the caller cannot tell from the result
        // whether the window was kept. CountPhi and LastVal show the difference.
        const long double r = m.AddPhiVal(mean + 7);  // beyond the clear range 2 pi
        EXPECT_DOUBLE_EQ(double(r), double(mean)) << c.name;
        if (c.ignored) {
            EXPECT_EQ(m.CountPhi(), c.values) << c.name;
        } else {
            EXPECT_EQ(m.CountPhi(), 0) << c.name;
            EXPECT_DOUBLE_EQ(double(m.LastVal()), double(mean + 7)) << c.name;
        }
    }
}

TEST(MinMaxCalc, SpreadTestTable)
{
    struct Case { double a, b, limit; bool error; };
    // The test is not a plain maximum minus minimum. With equal signs, 0.3 and 0.1 differ by 0.2,
    // which fails at 0.1 and passes at 0.25. With mixed signs, 0.2 and -0.1 pass at 0.2 although
    // they lie 0.3 apart, and a maximum of 0 passes even at 0.01.
    for (const Case& c : {Case{0.2, -0.1, 0.1, true}, Case{0.2, -0.1, 0.2, false},
                          Case{0.3, 0.1, 0.1, true}, Case{0.3, 0.1, 0.25, false},
                          Case{-0.1, -0.3, 0.1, true}, Case{0.0, -0.5, 0.01, false}}) {
        TMinMaxCalc m(QStringLiteral("MM"), 10);
        m.MaxMinMaxPhase = c.limit;
        EXPECT_FALSE(m.IsMaxPhaseError(false));  // nothing counted yet
        m.AddPhiVal(c.a);
        m.AddPhiVal(c.b);
        EXPECT_TRUE(m.CountReached());  // MinAccCount 0 until settings set it
        EXPECT_EQ(m.IsMaxPhaseError(false), c.error) << c.a << " " << c.b << " " << c.limit;
    }
    TMinMaxCalc m(QStringLiteral("MM"), 10);
    // The limit of 10 rules out the spread test, so the result depends on the standard deviation
    // alone, which is consulted when the argument is true.
    m.MaxMinMaxPhase = 10;
    m.MinStdDev = 0.01;
    m.AddPhiVal(0.2);
    m.AddPhiVal(-0.2);
    EXPECT_FALSE(m.IsMaxPhaseError(false));
    EXPECT_TRUE(m.IsMaxPhaseError(true));  // standard deviation 0.2 > 0.01
}

TEST(MinMaxCalc, EffectiveVoltagesAndTotals)
{
    TMinMaxCalc m(QStringLiteral("MM"), 10);
    m.MinAccCount = 0.3;
    // The accurate count is 0.3 * 10 = 3 values, so after one pair the totals are still the values
    // just added.
    m.AddEffVals(1.0, 2.0);
    EXPECT_DOUBLE_EQ(double(m.TotalURefEff), 1.0);  // too few: the value itself
    EXPECT_DOUBLE_EQ(double(m.TotalUTestEff), 2.0);
    for (double v : {1.2, 0.8, 1.0})
        m.AddEffVals(v, 2 * v);
    EXPECT_EQ(m.CountEffs(), 4);
    EXPECT_DOUBLE_EQ(double(m.TotalURefEff), 1.0);   // (1.2 + 0.8) / 2
    EXPECT_DOUBLE_EQ(double(m.TotalUTestEff), 2.0);  // mid-range through the average
    EXPECT_DOUBLE_EQ(double(m.UEffRefMean), 1.0);

    for (double p : {0.1, 0.3, 0.2})
        m.AddPhiVal(p);
    EXPECT_DOUBLE_EQ(double(m.TotalPhiMax), 0.3);
    EXPECT_DOUBLE_EQ(double(m.TotalPhiMin), 0.1);
    EXPECT_NEAR(double(m.TotalPhi), 0.2, 1e-15);
    EXPECT_NEAR(double(m.MeanVal()), 0.2, 1e-15);
    EXPECT_EQ(m.CalcMinMax(5), m.LastVal());
    // Clear empties the phase and the voltage window together and takes its argument as the new
    // last value.
    m.Clear(0.5);
    EXPECT_EQ(m.CountPhi(), 0);
    EXPECT_EQ(m.CountEffs(), 0);
    EXPECT_DOUBLE_EQ(double(m.LastVal()), 0.5);
}

TEST(MinMaxCalc, SettingsAndNoAverage)
{
    TMinMaxCalc m(QStringLiteral("MM"), 100);
    m.SetSize(40);
    m.SetClearRange(1.5);
    m.MinStdDev = 0.2;
    m.MinAccCount = 0.5;
    m.MaxMinMaxPhase = 0.3;
    TIniFile ini;
    m.StoreSettings(ini, QStringLiteral("Calculation.MinMaxPhiSensor"));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("Calculation.MinMaxPhiSensor")),
              (QStringList{"Size", "ClearRange", "MinStdDev", "MinAccCount", "MaxMinMaxPhase"}));
    TMinMaxCalc n(QStringLiteral("N"), 100);
    n.LoadSettings(ini, QStringLiteral("Calculation.MinMaxPhiSensor"));
    EXPECT_EQ(n.Size(), 40);
    EXPECT_DOUBLE_EQ(double(n.ClearRange()), 1.5);
    EXPECT_DOUBLE_EQ(double(n.MinStdDev), 0.2);
    EXPECT_DOUBLE_EQ(double(n.MinAccCount), 0.5);
    EXPECT_DOUBLE_EQ(n.MaxMinMaxPhase, 0.3);

    n.NoAverage = true;
    EXPECT_DOUBLE_EQ(double(n.AddPhiVal(0.7)), 0.7);
    EXPECT_EQ(n.CountPhi(), 0);
}

TEST(MinMaxCalc, OverTimeAndReport)
{
    TManualClock clock(1000);
    TScopedClock scoped(clock);
    TDebugCapture dbg;
    TMinMaxCalc m(QStringLiteral("MM"), 10);
    clock.Advance(5000);
    // 5 s have passed against a limit of 4 s. This call also restarts the time, so the order of
    // the two checks matters.
    EXPECT_TRUE(m.OverTimeError(4, true));
    EXPECT_FALSE(m.OverTimeError(4, false));  // the time was reset
    EXPECT_TRUE(dbg.Lines.contains(QStringLiteral("MM.OverTime: 5 1 IsAccurate 0")));
    m.Report();
    EXPECT_TRUE(dbg.Lines.last().startsWith(QStringLiteral("MinMax 50 ")));
    EXPECT_TRUE(m.CheckError());  // fewer than 20 values
}
