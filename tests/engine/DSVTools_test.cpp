// Signal helpers: coefficient-file filter, decimation, mixing, range mean,
// modulo, harmonic spectrum and synthesis, matrix and array files, IIR average.
#include "core/Format.h"
#include "engine/DSVTools.h"
#include "platform/Clock.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;

std::unique_ptr<TDoubleData> Ramp(int n, double dx = 1.0)
{
    auto d = std::make_unique<TDoubleData>(n);
    for (int k = 1; k <= n; ++k)
        d->SetValue(k, k);
    d->NrOfValids = n;
    d->DeltaX = dx;
    return d;
}

std::unique_ptr<TDoubleData> Sampled(int n, double dx, const std::function<double(double)>& f)
{
    auto d = std::make_unique<TDoubleData>(n);
    for (int k = 1; k <= n; ++k)
        d->SetValue(k, f((k - 1) * dx));
    d->NrOfValids = n;
    d->DeltaX = dx;
    return d;
}

}  // namespace

TEST(DSVToolsFilter, CoefficientFileSectionTurnsOnesIntoHalfThenOnes)
{
    TTempFolder tmp;
    // One section: b = (0.5, 0.5, 0), a = (1, 0, 0); columns b | a.
    WriteFileBytes(tmp.File("f.PRN"), "0.5 1\r\n0.5 0\r\n0 0\r\n");
    TDoubleMatrix filter;
    ASSERT_EQ(ReadMatrixFromFile(tmp.File("f.PRN"), filter, QLatin1Char(' '), 0), 3);

    TDoubleMatrix state;
    TDoubleArray out;
    ASSERT_TRUE(IIRFilterArray(filter, {1, 1, 1}, state, 0, 1.0, out));
    EXPECT_EQ(out, (TDoubleArray{0.5, 1, 1}));
    EXPECT_EQ(state.size(), 2u);  // S + 1 rows of 4

    // The same through the sample array form, with the gain applied first.
    TDoubleData in(3);
    for (int k = 1; k <= 3; ++k)
        in.SetValue(k, 1);
    in.NrOfValids = 3;
    in.DeltaX = 0.25;
    in.RecordTime = 7;
    std::unique_ptr<TDoubleData> o;
    TDoubleMatrix st2;
    ASSERT_TRUE(IIRFilterData(filter, &in, st2, 0, 2.0, o));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->NrOfValids, 3);
    EXPECT_DOUBLE_EQ(o->DeltaX, 0.25);
    EXPECT_DOUBLE_EQ(o->RecordTime, 7);
    EXPECT_DOUBLE_EQ(o->GetValue(1), 1.0);
    EXPECT_DOUBLE_EQ(o->GetValue(3), 2.0);
}

TEST(DSVToolsFilter, NoSectionsPassTimesGainAndMissingInputFails)
{
    TDoubleMatrix none, state;
    TDoubleArray out;
    ASSERT_TRUE(IIRFilterArray(none, {1, -2}, state, 0, 3.0, out));
    EXPECT_EQ(out, (TDoubleArray{3, -6}));
    std::unique_ptr<TDoubleData> o;
    EXPECT_FALSE(IIRFilterData(none, nullptr, state, 0, 1.0, o));
}

TEST(DSVToolsFilter, KeepPosContinuesAfterThatSampleAndStateFollowsNewShape)
{
    // A recursive section, so the state matters: y = x + 0.5 y[-1].
    const TDoubleMatrix filter = {{1, 0, 0}, {1, -0.5, 0}};
    TDoubleArray x;
    for (int i = 0; i < 10; ++i)
        x.push_back(i * i - 3 * i);
    TDoubleMatrix whole;
    TDoubleArray ref;
    IIRFilterArray(filter, x, whole, 0, 1.0, ref);

    TDoubleMatrix state;
    TDoubleArray out;
    IIRFilterArray(filter, x, state, 4, 1.0, out);  // keeps the state after x[4]
    const TDoubleArray tail(x.begin() + 5, x.end());
    IIRFilterArray(filter, tail, state, 0, 1.0, out);
    for (size_t i = 0; i < tail.size(); ++i)
        EXPECT_DOUBLE_EQ(out[i], ref[i + 5]);

    // A state of another shape (the filter got another section) is made anew.
    const TDoubleMatrix two = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    ASSERT_TRUE(IIRFilterArray(two, {2}, state, 0, 1.0, out));
    EXPECT_EQ(state.size(), 3u);
    EXPECT_DOUBLE_EQ(out[0], 2);
}

TEST(DSVToolsDecimate, EveryNthSampleWithRest)
{
    auto in = Ramp(100, 0.5);
    in->RecordTime = 10;
    in->XOffset = 0.25;
    TDoubleData out, rest;
    ASSERT_TRUE(DecimateWithRest(in.get(), 32, &out, &rest));
    ASSERT_EQ(out.NrOfValids, 3);
    EXPECT_DOUBLE_EQ(out.GetValue(1), 1);
    EXPECT_DOUBLE_EQ(out.GetValue(2), 33);
    EXPECT_DOUBLE_EQ(out.GetValue(3), 65);
    EXPECT_DOUBLE_EQ(out.DeltaX, 16);
    EXPECT_DOUBLE_EQ(out.RecordTime, 10);
    EXPECT_DOUBLE_EQ(out.XOffset, 0.25);
    ASSERT_EQ(rest.NrOfValids, 4);
    EXPECT_DOUBLE_EQ(rest.GetValue(1), 97);
    EXPECT_DOUBLE_EQ(rest.GetValue(4), 100);
    EXPECT_DOUBLE_EQ(rest.RecordTime, 10 + 96 * 0.5);
    EXPECT_DOUBLE_EQ(rest.DeltaX, 0.5);
    EXPECT_DOUBLE_EQ(rest.XOffset, 0);

    // 97 samples leave one: Rest stays as it was.
    auto in97 = Ramp(97);
    ASSERT_TRUE(DecimateWithRest(in97.get(), 32, &out, &rest));
    EXPECT_EQ(out.NrOfValids, 3);
    EXPECT_EQ(rest.NrOfValids, 4);
    EXPECT_DOUBLE_EQ(rest.GetValue(1), 97);

    EXPECT_FALSE(DecimateWithRest(in.get(), 0, &out, &rest));
    EXPECT_FALSE(DecimateWithRest(nullptr, 2, &out, &rest));
    EXPECT_FALSE(Decimate(in.get(), 2, nullptr));
    ASSERT_TRUE(Decimate(in.get(), 10, &out));
    EXPECT_EQ(out.NrOfValids, 10);
}

TEST(DSVToolsMix, CounterCarriesThePhaseAcrossBlocks)
{
    const double rate = 1000, freq = 50;
    auto whole = Sampled(40, 1 / rate, [](double t) { return 1 + std::sin(2 * Pi * 7 * t); });
    auto first = TDoubleData::CreateReducedCopy(*whole, 1, 25);
    auto second = TDoubleData::CreateReducedCopy(*whole, 26, 40);
    TDoubleData c, s, c1, s1;
    double counter = 0;
    ASSERT_TRUE(MixWithCosSin(whole.get(), &c, &s, counter, rate, freq));
    EXPECT_DOUBLE_EQ(counter, 40);
    counter = 0;
    MixWithCosSin(first.get(), &c1, &s1, counter, rate, freq);
    MixWithCosSin(second.get(), &c1, &s1, counter, rate, freq);
    for (int k = 1; k <= 15; ++k) {
        EXPECT_NEAR(c1.GetValue(k), c.GetValue(k + 25), 1e-12);
        EXPECT_NEAR(s1.GetValue(k), s.GetValue(k + 25), 1e-12);
    }
    const double x = whole->GetValue(3);
    EXPECT_NEAR(c.GetValue(3), x * std::cos(2 * Pi * freq / rate * 2), 1e-12);
    EXPECT_NEAR(s.GetValue(3), -x * std::sin(2 * Pi * freq / rate * 2), 1e-12);

    // From zero: every call starts the oscillator again.
    MixWithCosSinFromZero(second.get(), &c1, &s1, rate, freq);
    EXPECT_NEAR(c1.GetValue(1), second->GetValue(1), 1e-15);
    EXPECT_EQ(c1.NrOfValids, 15);
    double cnt = 5;
    EXPECT_TRUE(MixWithCosSin(nullptr, &c1, &s1, cnt, rate, freq));
    EXPECT_DOUBLE_EQ(cnt, 5);
}

TEST(DSVToolsHelpers, MeanOfRangeAndDoubleMod)
{
    TDoubleData d(5);
    for (int k = 1; k <= 5; ++k)
        d.SetValue(k, 2.0);
    d.NrOfValids = 5;
    EXPECT_DOUBLE_EQ(MeanOfRange(&d, 1, 10), 1.0);
    EXPECT_DOUBLE_EQ(MeanOfRange(&d, 2, 3), 2.0);
    EXPECT_DOUBLE_EQ(MeanOfRange(&d, 3, 2), 0.0);

    struct Case { long double m, x, want; };
    const long double tp = 2 * std::numbers::pi_v<long double>;
    for (const Case& c : {Case{tp, 7, 7 - tp}, Case{tp, -7, -7 + tp}, Case{tp, 1, 1},
                          Case{3, 7.5L, 1.5L}, Case{3, -7.5L, -1.5L}})
        EXPECT_NEAR(double(DoubleMod(c.m, c.x)), double(c.want), 1e-15) << double(c.x);
}

TEST(DSVToolsSpectrum, PureSineGivesHalfAmplitudeAndTooFewSamplesFail)
{
    // 1000 samples a period, so 6 periods are whole samples.
    const double fs = 48828.125, f = fs / 1000, A = 3;
    const int n = 6000;
    auto in = Sampled(n, 1 / fs, [&](double t) { return A * std::sin(2 * Pi * f * t); });
    TDoubleData ph, amp;
    ASSERT_TRUE(CalcHarmonicSpectrum(1, 15, 2, &ph, &amp, in.get(), 1, 6, f));
    EXPECT_EQ(amp.NrOfValids, 15);
    EXPECT_NEAR(amp.GetValue(1), A / 2, 1e-9);
    for (int h = 3; h <= 15; h += 2)
        EXPECT_NEAR(amp.GetValue(h), 0, 1e-9) << h;
    EXPECT_NEAR(double(amp.Max), A / 2, 1e-9);
    EXPECT_NEAR(ph.DeltaX, f, 1e-9);

    // Too few samples: False, outputs untouched.
    auto shortIn = Sampled(n / 2, 1 / fs, [](double t) { return std::sin(t); });
    TDoubleData ph2, amp2;
    amp2.SetNrOfValues(2);
    amp2.SetValue(1, 42);
    amp2.NrOfValids = 1;
    EXPECT_FALSE(CalcHarmonicSpectrum(1, 15, 2, &ph2, &amp2, shortIn.get(), 1, 6, f));
    EXPECT_DOUBLE_EQ(amp2.GetValue(1), 42);
    EXPECT_EQ(amp2.NrOfValids, 1);
    EXPECT_FALSE(CalcHarmonicSpectrum(1, 15, 2, &ph2, &amp2, in.get(), 1, 6, 0));
}

TEST(DSVToolsSpectrum, SynthesisReproducesTheAnalysedSignal)
{
    // Odd harmonics with their own phases: the waveform (and its peak) must
    // come back, not only the amplitudes.
    const double fs = 48828.125, f = fs / 1000;
    const auto sig = [&](double t) {
        return 1.0 * std::sin(2 * Pi * f * t + 0.3) + 0.2 * std::cos(3 * 2 * Pi * f * t - 1.1) +
               0.05 * std::sin(5 * 2 * Pi * f * t + 2.0);
    };
    auto in = Sampled(6000, 1 / fs, sig);
    TDoubleData ph, amp;
    ASSERT_TRUE(CalcHarmonicSpectrum(1, 15, 2, &ph, &amp, in.get(), 1, 6, f));
    TDoubleData out;
    out.DeltaX = 1 / fs;
    const int count = 1200;
    ASSERT_TRUE(SynthesizeHarmonics(1, 15, 2, &out, &ph, &amp, count, 6, f));
    ASSERT_EQ(out.NrOfValids, count);
    double peak = -1e9;
    for (int r = 1; r <= count; ++r) {
        EXPECT_NEAR(out.GetValue(r), sig((r - 1) / fs), 1e-9) << r;
        peak = std::max(peak, sig((r - 1) / fs));
    }
    EXPECT_NEAR(double(out.Max), peak, 1e-9);

    TDoubleData none;
    EXPECT_FALSE(SynthesizeHarmonics(1, 15, 2, &none, &ph, &amp, count, 6, f));  // DeltaX 0
}

TEST(DSVToolsFiles, MatrixFileReadsColumnsAndFailsOnWords)
{
    TTempFolder tmp;
    TDoubleMatrix m;
    WriteFileBytes(tmp.File("a.txt"), "1 2\n3 4\n");
    ASSERT_EQ(ReadMatrixFromFile(tmp.File("a.txt"), m, QLatin1Char(' '), 0), 2);
    EXPECT_EQ(m, (TDoubleMatrix{{1, 3}, {2, 4}}));

    // Several blanks, CR LF, tiny values as 0, an empty line left 0, a header
    // line skipped, an extra item ignored.
    WriteFileBytes(tmp.File("b.txt"), "header\r\n  1.5   -2e-3 \r\n\r\n1e-16 4 9\r\n");
    ASSERT_EQ(ReadMatrixFromFile(tmp.File("b.txt"), m, QLatin1Char(' '), 1), 3);
    EXPECT_EQ(m, (TDoubleMatrix{{1.5, 0, 0}, {-2e-3, 0, 4}}));

    WriteFileBytes(tmp.File("c.txt"), "1 2\n3 four\n");
    EXPECT_EQ(ReadMatrixFromFile(tmp.File("c.txt"), m, QLatin1Char(' '), 0), 0);
    EXPECT_EQ(ReadMatrixFromFile(tmp.File("missing.txt"), m, QLatin1Char(' '), 0), 0);
}

TEST(DSVToolsFiles, ArrayFileWritesFixedWidthExponents)
{
    TTempFolder tmp;
    TDoubleData d(3);
    d.SetValue(1, 1);
    d.SetValue(2, -0.0025);
    d.SetValue(3, 123456.789);
    d.NrOfValids = 3;
    WriteDoubleDataToFile(tmp.File("d.txt"), &d);
    QFile f(tmp.File("d.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(" 1.00000000000000E+0000\r\n"
                                      "-2.50000000000000E-0003\r\n"
                                      " 1.23456789000000E+0005\r\n"));
    // A folder that does not exist: swallowed.
    WriteDoubleDataToFile(tmp.File("no/such/d.txt"), &d);
}

TEST(IIRAverage, ResetPrimesAtTheStartValue)
{
    TManualClock clock(5000);
    TScopedClock scoped(clock);
    // Without a file the values pass: one priming step is enough.
    TIIRAverage plain(QStringLiteral("/no/such/file.PRN"), 20);
    EXPECT_TRUE(plain.Filter.empty());
    plain.AddVal(100);
    plain.Reset(5);
    EXPECT_EQ(plain.Count(), 1);
    EXPECT_DOUBLE_EQ(plain.Min(), 5);
    EXPECT_DOUBLE_EQ(plain.Max(), 5);
    EXPECT_DOUBLE_EQ(plain.AddVal(7), 7);
    EXPECT_DOUBLE_EQ(plain.MeanVal(), 6);  // earlier runs do not count

    // The shipped block average: the output starts at the value.
    TIIRAverage avg(SourcePath(QStringLiteral("resources/IIR_URef.PRN")), 20);
    ASSERT_FALSE(avg.Filter.empty());
    avg.Reset(5);
    EXPECT_GE(avg.Count(), 1);
    EXPECT_LE(avg.Count(), 100);
    EXPECT_NEAR(avg.LastResult(), 5, 1e-6);
    EXPECT_DOUBLE_EQ(avg.Min(), 5);
    EXPECT_DOUBLE_EQ(avg.Max(), 5);
    EXPECT_NEAR(avg.AddVal(5), 5, 1e-6);
    // A step is smoothed, not passed.
    const double r = avg.AddVal(6);
    EXPECT_GT(r, 5);
    EXPECT_LT(r, 5.5);
    EXPECT_DOUBLE_EQ(avg.Max(), 6);
    EXPECT_DOUBLE_EQ(avg.LastVal(), 6);

    avg.NoAverage = true;
    EXPECT_DOUBLE_EQ(avg.AddVal(9), 9);
    clock.Advance(2500);
    EXPECT_DOUBLE_EQ(avg.LastResetSec(), 2.5);
}

// The filter keeps its past in its state: a NaN or Inf fed in would stay there
// for good, and so would the running sum of the mean.
TEST(IIRAverage, NonFiniteValueDoesNotPoisonTheFilter)
{
    TIIRAverage avg(SourcePath(QStringLiteral("resources/IIR_URef.PRN")), 20);
    ASSERT_FALSE(avg.Filter.empty());
    avg.Reset(5);
    const int32_t count = avg.Count();
    for (double bad : {std::nan(""), HUGE_VAL}) {
        const double r = avg.AddVal(bad);
        EXPECT_NEAR(r, 5, 1e-6);
        EXPECT_EQ(avg.Count(), count);
    }
    for (int i = 0; i < 50; ++i)
        avg.AddVal(5);
    EXPECT_NEAR(avg.LastResult(), 5, 1e-6);
    EXPECT_NEAR(avg.MeanVal(), 5, 1e-9);
    EXPECT_DOUBLE_EQ(avg.Max(), 5);
}

// A matrix file whose first line has many items and that goes on with many
// empty lines would ask for a matrix far out of proportion to the file: it is
// refused before anything is allocated. Empty lines in a file of normal
// proportions still read as zeros.
TEST(DSVToolsFiles, AMatrixOutOfProportionToItsFileIsRefused)
{
    TTempFolder tmp;
    QByteArray wide;
    for (int i = 0; i < 2000; ++i)
        wide += "0 ";
    wide += "\n" + QByteArray(2000, '\n');
    WriteFileBytes(tmp.File("wide.PRN"), wide);
    TDoubleMatrix m;
    EXPECT_EQ(ReadMatrixFromFile(tmp.File("wide.PRN"), m, QLatin1Char(' '), 0), 0);
    EXPECT_TRUE(m.empty());

    WriteFileBytes(tmp.File("sparse.PRN"), "1 2 3\r\n\r\n4 5 6\r\n");
    ASSERT_EQ(ReadMatrixFromFile(tmp.File("sparse.PRN"), m, QLatin1Char(' '), 0), 3);
    EXPECT_EQ(m, (TDoubleMatrix{{1, 0, 4}, {2, 0, 5}, {3, 0, 6}}));
}
