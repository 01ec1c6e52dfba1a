// The result log without a window: the ring of records, the value of a
// quantity (stored and computed, every guarded division), the statistics,
// the chart's scaling and the CSV table.
#include "views/KQResultList.h"

#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "engine/KQMeasValues.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"
#include "tests/support/TestSupport.h"
#include "views/KQScopeChart.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Feeds hand-made result records into TKQResultList and reads them back as single quantities,
// statistics, chart axes and CSV text. Entries are addressed from the oldest one kept, so entry 0
// moves on once the log is full. Tests that only need numbers pass a null catalogue; scaling,
// titles and the CSV table need the catalogue this struct builds. The log receives just the
// address of that list, so the catalogue is declared before the log and outlives it.
struct TCatalogue {
    TMeasValList List;
    TCatalogue()
    {
        // The builder takes these two indices as arguments; no test reads them afterwards.
        int32_t u = -1, i = -1;
        BuildDefaultMeasValList(List, TMeasValListModel(), u, i);
    }
};

// Only tan delta is set and the other fields keep their defaults, so one number is enough to
// recognise a record in the log.
RKQgDResults Record(double TgDelta)
{
    RKQgDResults r;
    r.TgDelta = TgDelta;
    return r;
}

}  // namespace

// Numbers the records by their tan delta, so each read shows which record an entry holds after old
// ones have been dropped.
TEST(KQResultListRing, TheOldestGoesAndTheIndexRestarts)
{
    TKQResultList log(1000, nullptr);
    // Adds 0 to 1000, one record more than the capacity, so exactly the record with value 0 falls
    // out.
    for (int i = 0; i < 1001; ++i)
        log.Add(Record(i));
    ASSERT_EQ(log.Count(), 1000);
    // Entry 0 is now the second record ever added, at index 0 again.
    EXPECT_EQ(log.GetValue(rlTgDelta, 0), 1);
    EXPECT_EQ(log.GetValue(rlIndex, 0), 0);
    EXPECT_EQ(log.GetValue(rlTgDelta, 999), 1000);
    // The index follows the position in the log and not the number of additions: value 1000 stands
    // at index 999.
    EXPECT_EQ(log.GetValue(rlIndex, 999), 999);
    // The minimum has to forget the dropped record as well; with the old 0 still counted it would
    // not be 1.
    EXPECT_EQ(log.GetMin(rlTgDelta), 1);
    EXPECT_EQ(log.GetLast(), 1000);
    // Further records keep the order across the ring's wrap.
    for (int i = 1001; i < 2500; ++i)
        log.Add(Record(i));
    // After 2500 additions the values 1500 to 2499 remain, so entry i holds 1500 + i. ASSERT stops
    // at the first mismatch instead of reporting up to a thousand.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(log.GetValue(rlTgDelta, i), 1500 + i) << i;
    log.Clear();
    EXPECT_EQ(log.Count(), 0);
    // The ring had wrapped before Clear, so this shows that a new record becomes entry 0 again,
    // whatever position the old ones had reached.
    log.Add(Record(7));
    EXPECT_EQ(log.GetValue(rlTgDelta, 0), 7);
    EXPECT_EQ(log.GetValue(rlTgDelta, 1), 0) << "outside the log";
}

// The statistics are called without a quantity and read tan delta here, the one field Record
// fills.
TEST(KQResultListStatistics, MeanAndStandardDeviationWithNMinusOne)
{
    // The deviation divides by N - 1: for 2, 4, 4, 6 the mean is 4, the squares add up to 8 and
    // the result is sqrt(8 / 3). One entry would divide by 0 and gives 0 instead; an empty log
    // gives 0 throughout.
    const struct {
        const char* Name;
        std::vector<double> Values;
        double Mean, StdDev, Min, Max, Last;
    } cases[] = {
        {"empty", {}, 0, 0, 0, 0, 0},
        {"one entry", {4}, 4, 0, 4, 4, 4},
        {"two", {1, 3}, 2, std::sqrt(2.0), 1, 3, 3},
        {"four", {2, 4, 4, 6}, 4, std::sqrt(8.0 / 3.0), 2, 6, 6},
        {"negative", {-5, -1, -3}, -3, 2, -5, -1, -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKQResultList log(1000, nullptr);
        for (double v : c.Values)
            log.Add(Record(v));
        EXPECT_DOUBLE_EQ(log.GetMW(), c.Mean);
        EXPECT_DOUBLE_EQ(log.GetStdAbw(), c.StdDev);
        EXPECT_DOUBLE_EQ(log.GetMin(), c.Min);
        EXPECT_DOUBLE_EQ(log.GetMax(), c.Max);
        EXPECT_DOUBLE_EQ(log.GetLast(), c.Last);
    }
}

// Fills one record with inputs whose quotients are easy to follow, then reads stored fields and
// values computed from them.
TEST(KQResultListValues, StoredAndComputedQuantities)
{
    RKQgDResults r;
    r.TgDelta = 0.002;
    // The temperature correction divides and the frequency correction multiplies: 0.002 / 0.5 =
    // 0.004, and times 1.25 that is 0.005.
    r.TemperatureCorrection = 0.5;
    r.FrequencyCorrection = 1.25;
    r.UEff = 1000;
    r.RealPower = 0.4;
    // The sensor differences are relative to the reference, in millionths: (2 - 1.5) / 2 gives
    // 0.25e6 for the voltage and (4e-3 - 1e-3) / 4e-3 gives 0.75e6 for the current.
    r.URefSensorEff = 2;
    r.UTestSensorEff = 1.5;
    r.IRefEff = 4e-3;
    r.ITestEff = 1e-3;
    // Angles are stored in radians and read in degrees, so -M_PI / 4 is expected as -45.
    r.Phi = -M_PI / 4;
    r.PhiSensor = M_PI / 2;
    r.PhaseErrorMin = 12.5;
    r.MainsFrequency = 50.25L;
    r.NrOfValids = 9792;
    r.Lamda.ReactivePower = 3;
    r.Lamda.ApparentPower = 5;
    r.NoiseFreq[2][0] = 11;
    r.NoiseFreq[2][1] = 22;
    // The power factor is about 0.001999996, only 4e-9 below tan delta. The tolerance of 1e-9 used
    // below still tells the two apart.
    const double pf = 0.002 / std::sqrt(0.002 * 0.002 + 1);
    // The power is converted with the square of the voltage ratio: from 1000 V to 2.5 kV the
    // factor is 2.5 * 2.5 = 6.25, to 10 kV it is 100.
    const struct {
        TMeasValues Q;
        double Expected;
    } cases[] = {
        {rlTgDelta, 0.002},
        {rlUEffRMS, 1000},
        {rlLamdaReactPwr, 3},
        {rlLamdaAppPwr, 5},
        {rlMainsFrequency, 50.25},
        {rlNrOfValids, 9792},
        {rlNoiseFreq, 22},  // the test input's entry of connection 2
        {rlPhi, -45},
        {rlPhiSensor, 90},
        {rlPhaseMinSec, 45},
        {rlPhaseErrorMin, 12.5},
        {rlPowerFactor, pf},
        {rlPowerFactPC, 100 * pf},
        {rlTgDeltaPC, 0.2},
        {rlTgDeltaAt20, 0.004},
        {rlTgDeltaAt20PC, 0.4},
        {rlPowerFactAt20, pf / 0.5},
        {rlPowerFactAt20PC, 100 * pf / 0.5},
        {rlTgD20LF, 0.002 / 0.5 * 1.25},
        {rlTgD20PC, 100 * 0.002 / 0.5 * 1.25},
        {rlPF20LF, pf / 0.5 * 1.25},
        {rlPF20PC, 100 * pf / 0.5 * 1.25},
        {rlQF, 500},
        {rlQFAt20, 250},
        {rlURMSSqrt3, 1000 * std::sqrt(3.0)},
        {rlPwrAt2_5kV, 0.4 * 6.25},
        {rlPwrAt10kV, 0.4 * 100},
        {rlSensDiffUEff, 0.25e6},
        {rlSensDiffIEff, 0.75e6},
        {rlZx, 0},  // no value in the log
        {rlFormula, 0},
    };
    TKQResultList log(1000, nullptr);
    // Picks the row of NoiseFreq; with 2 the expected value is NoiseFreq[2][1], which is 22.
    log.Connection = 2;
    log.Add(r);
    // The tolerance is absolute up to 1 and relative above it, so 0.25e6 may be off by 2.5e-4.
    for (const auto& c : cases)
        EXPECT_NEAR(log.GetValue(c.Q, 0), c.Expected, 1e-9 * std::max(1.0, std::fabs(c.Expected))) << int(c.Q);
}

// Makes the divisors 0 and checks that a fixed finite value comes back instead of infinity or
// not-a-number.
TEST(KQResultListValues, GuardedDivisions)
{
    // tan delta, TC and the voltages 0: every division has its fallback.
    RKQgDResults z;
    // The quality factors fall back to a large constant, the other quantities to 0.
    const struct {
        TMeasValues Q;
        double Expected;
    } cases[] = {
        {rlQF, 999990000000.0},  {rlQFAt20, 999990000000.0}, {rlTgDeltaAt20, 0},   {rlTgDeltaAt20PC, 0},
        {rlPowerFactAt20, 0},    {rlPowerFactAt20PC, 0},      {rlTgD20LF, 0},       {rlTgD20PC, 0},
        {rlPF20LF, 0},           {rlPF20PC, 0},               {rlPwrAt2_5kV, 0},    {rlPwrAt10kV, 0},
        {rlSensDiffUEff, 0},     {rlSensDiffIEff, 0},
    };
    z.TemperatureCorrection = 0;
    // The numerators are set to non-zero values on purpose: an unguarded 7 / 0 would be infinite
    // and fail the comparison with 0.
    z.RealPower = 7;
    z.UTestSensorEff = 3;
    z.ITestEff = 3;
    TKQResultList log(1000, nullptr);
    log.Add(z);
    for (const auto& c : cases)
        EXPECT_EQ(log.GetValue(c.Q, 0), c.Expected) << int(c.Q);
    // A TC of 0 leaves tan delta @ 20 at tan delta; not-a-number values read 0.
    RKQgDResults t;
    t.TgDelta = 0.01;
    t.TemperatureCorrection = 0;
    t.UEff = std::nan("");
    log.Add(t);
    EXPECT_DOUBLE_EQ(log.GetValue(rlTgDeltaAt20, 1), 0.01);
    EXPECT_DOUBLE_EQ(log.GetValue(rlTgDeltaAt20PC, 1), 1.0);
    EXPECT_EQ(log.GetValue(rlUEffRMS, 1), 0);
    // The product with sqrt(3) is computed from the same not-a-number voltage and has to read 0
    // too.
    EXPECT_EQ(log.GetValue(rlURMSSqrt3, 1), 0);
}

// The value is multiplied by Factor for display, and Suffix names the matching prefix and unit.
TEST(KQResultListScaling, FactorAndPrefixFollowTheLargestValue)
{
    TCatalogue cat;
    // The prefix keeps the number between 1 and 1000: 100e-12 becomes 100 pF, 0.5 becomes 500 mF,
    // 12000 becomes 12 kV, while 999 stays without one. A maximum of 0 has no magnitude to follow
    // and keeps factor 1.
    const struct {
        TMeasValues Q;
        double Max;
        double Factor;
        const char* Suffix;
    } cases[] = {
        {rlTestCapPar, 100e-12, 1e12, " pF"},
        {rlTestCapPar, 1e-9, 1e9, " nF"},  // an exact power: the letter names the factor
        {rlTestCapPar, 0.5, 1e3, " mF"},
        {rlUEffRMS, 999, 1, " V"},
        {rlUEffRMS, 12000, 1e-3, " kV"},
        {rlUEffRMS, 0, 1, " V"},
        {rlTgDelta, 0.002, 1, " "},        // fixed quantities are plotted as they are
        {rlQF, 999990000000.0, 1, " "},
        {rlTgDeltaPC, 0.2, 1, " %"},       // and so is every "%" quantity
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.Q)) + " " + std::to_string(c.Max));
        TKQResultList log(1000, &cat.List);
        RKQgDResults r;
        // One number goes into three fields, so each case finds it in the field its quantity
        // reads. For rlQF and rlTgDeltaPC it is the tan delta they are computed from, so 0.2 is
        // read as 20 %.
        r.TestCapPar = r.UEff = r.TgDelta = c.Max;
        log.Add(r);
        const TKQLogScaling s = log.Scaling(c.Q);
        EXPECT_DOUBLE_EQ(s.Factor, c.Factor);
        EXPECT_EQ(s.Suffix, QString::fromUtf8(c.Suffix));
    }
    EXPECT_TRUE(TKQResultList(10, &cat.List).IsFix(rlPowerFactPC));
    EXPECT_FALSE(TKQResultList(10, &cat.List).IsFix(rlUEffRMS));
    // FindIdx answers -1 both for a quantity the catalogue lacks and for a log without a
    // catalogue.
    EXPECT_EQ(TKQResultList(10, &cat.List).FindIdx(rlMikroSqNr), -1);
    EXPECT_EQ(TKQResultList(10, nullptr).FindIdx(rlTgDelta), -1);
}

TEST(KQResultListScaling, AxesFromTheLog)
{
    TCatalogue cat;
    TKQResultList log(1000, &cat.List);
    log.YSelection = rlTestCapPar;
    TScopeChart chart;
    log.SetScope(chart);  // empty: nothing changes
    EXPECT_EQ(chart.BottomAxis.Maximum, 0);
    // Eleven entries give the indices 0 to 10 and capacities from 100 to 110 pF.
    for (int i = 0; i < 11; ++i) {
        RKQgDResults r;
        r.TestCapPar = (100 + i) * 1e-12;
        log.Add(r);
    }
    log.SetScope(chart);
    // X (index 0..10): 10 + 5 % of the span, 0 - 1 % of (high - min).
    EXPECT_DOUBLE_EQ(chart.BottomAxis.Maximum, 10.5);
    // The upper end is widened first and the lower end uses the new span: 1 % of 10.5 is 0.105.
    // The increment then starts from the full 10.605.
    EXPECT_DOUBLE_EQ(chart.BottomAxis.Minimum, -0.105);
    EXPECT_DOUBLE_EQ(chart.BottomAxis.Increment, CeilStep125(10.605 / 10));
    // Y in pF: 100..110, widened by 5 % at both ends.
    EXPECT_NEAR(chart.LeftAxis.Maximum, 110.5, 1e-9);
    // The same order holds for Y: 110 + 5 % of 10 is 110.5, and 5 % of the new span 10.5 puts the
    // lower end at 99.475.
    EXPECT_NEAR(chart.LeftAxis.Minimum, 100 - 0.05 * 10.5, 1e-9);
    // Labels expect values that are already scaled, so 105 is shown as 105 pF. The index has no
    // unit, yet its label keeps the space.
    EXPECT_EQ(chart.LeftAxis.LabelText(105), QStringLiteral("105 pF"));
    EXPECT_EQ(chart.BottomAxis.LabelText(2.5), QStringLiteral("2.5 "));
    // Without AdjustYScale the left axis keeps its range.
    log.AdjustYScale = false;
    chart.LeftAxis.SetMinMax(-1, 1);
    log.SetScope(chart);
    EXPECT_EQ(chart.LeftAxis.Minimum, -1);
    EXPECT_EQ(chart.LeftAxis.Maximum, 1);
    // One entry: a span of 0 is widened by 1e-15 at each end.
    TKQResultList one(1000, &cat.List);
    one.Add(Record(0.5));
    one.SetScope(chart);
    EXPECT_DOUBLE_EQ(chart.BottomAxis.Minimum, -1e-15);
    EXPECT_DOUBLE_EQ(chart.BottomAxis.Maximum, 1e-15);
    // Drawing: every entry a point, the single one red.
    TScopeSeries s;
    // DrawScope takes a reference to an existing trace, so the chart needs one before Series[0] is
    // used.
    chart.Series.resize(1);
    one.DrawScope(chart, chart.Series[0]);
    ASSERT_EQ(chart.Series[0].Count(), 1);
    EXPECT_TRUE(chart.Series[0].Pointer);
    // The last point has a colour of its own, apart from the yellow of the trace.
    EXPECT_EQ(chart.Series[0].LastPointColor, clRed);
    EXPECT_EQ(chart.Series[0].Color, clYellow);
}

// Compares the table with the catalogue rather than with a fixed text, so column positions are
// derived from the titles.
TEST(KQResultListFile, HeaderAndLines)
{
    TCatalogue cat;
    TKQResultList log(1000, &cat.List);
    RKQgDResults r;
    r.TgDelta = 0.000123456789012345678;
    r.UEff = 2500;
    log.Add(r);
    // The second line differs only in tan delta; 0 makes the quality factor take its fallback
    // value.
    r.TgDelta = 0;
    log.Add(r);
    const QStringList lines = log.CsvText().split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 4);  // header, two entries, the end of the last line
    EXPECT_TRUE(lines[3].isEmpty());
    // Every titled catalogue entry once, in order, each followed by "; ".
    QString header;
    int titled = 0;
    for (int i = 0; i < cat.List.Count(); ++i)
        if (!cat.List.Title(i).trimmed().isEmpty()) {
            header += cat.List.Title(i) + QStringLiteral("; ");
            ++titled;
        }
    EXPECT_EQ(lines[0], header);
    const QStringList f1 = lines[1].split(QStringLiteral("; "));
    // The separator also follows the last field, so splitting yields one empty piece more than
    // there are columns.
    ASSERT_EQ(f1.size(), titled + 1);
    EXPECT_EQ(f1[0], QStringLiteral("0.000123456789012346"));  // 15 significant digits
    EXPECT_EQ(f1[cat.List.IndexOf(QStringLiteral("U rms")) - 1], QStringLiteral("2500"));  // after one blank entry
    const QStringList f2 = lines[2].split(QStringLiteral("; "));
    EXPECT_EQ(f2[0], QStringLiteral("0"));
    EXPECT_EQ(f2[cat.List.IndexOf(KQMeasTexts().SrlQF)], QStringLiteral("999990000000"));
    EXPECT_EQ(f2[titled - 1], QStringLiteral("1"));  // "Index" is the last column
    // The list separator of the number format.
    FormatSettings().ListSeparator = QLatin1Char(',');
    EXPECT_TRUE(log.CsvText().startsWith(cat.List.Title(0) + QStringLiteral(", ")));
    // The number format is shared by the whole program, so it is put back for later tests. The
    // check before it is an EXPECT, which lets this line run even after a failure.
    ResetFormatSettings();
}

// Writes first to a path that cannot be opened and then to a good one, counting the messages
// shown.
TEST(KQResultListFile, AnUnwritableFileShowsTheMessageAndKeepsTheLog)
{
    TTempFolder dir;
    TScriptedDialogs dialogs;
    // The scripted dialogs answer in place of real ones while this object lives, so they are
    // declared before it.
    TScopedDialogs scoped(dialogs);
    TCatalogue cat;
    TKQResultList log(1000, &cat.List);
    log.Add(Record(0.001));
    const QString bad = dir.File(QStringLiteral("no/such/folder/Log.csv"));
    EXPECT_FALSE(log.WriteToFile(bad));
    // ASSERT guards the access to the first request on the next line.
    ASSERT_EQ(dialogs.Count(), 1);
    EXPECT_EQ(dialogs.Requests()[0].Text, QStringLiteral("Error writing file :\r\n\t") + bad);
    EXPECT_EQ(log.Count(), 1);
    const QString good = dir.File(QStringLiteral("Log.csv"));
    EXPECT_TRUE(log.WriteToFile(good));
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file was opened without text translation, so the line ends are compared as they were
    // written.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), log.CsvText());
    EXPECT_EQ(dialogs.Count(), 1);
}
