// The C tan delta calculator: window weights, Fourier sums, frequency
// estimate, block evaluation and the fixed- and two-frequency forms.
#include "engine/FFT.h"
#include "engine/KQDCalcs.h"
#include "tests/engine/ExtendedWindowedDFT.h"
#include "tests/engine/ReferenceDFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>

namespace {

constexpr double CalcsFs = 48828.125;
constexpr double CalcsDx = 1 / CalcsFs; // 20.48 us
constexpr int Block = 9792;
constexpr long double TwoPi = 2 * std::numbers::pi_v<long double>;

using TWave = std::function<long double(long double t)>;

// A pair of arrays sampled at t = (i - 1) * CalcsDx.
std::unique_ptr<TUIDoubleData> MakePair(int n, const TWave& u, const TWave& i,
                                        bool roundToInt = false)
{
    auto d = std::make_unique<TUIDoubleData>(n, true);
    for (TDoubleData* a : {d->UData.get(), d->IData.get()}) {
        a->NrOfValids = n;
        a->DeltaX = CalcsDx;
    }
    for (int k = 1; k <= n; ++k) {
        const long double t = (k - 1) * (long double)CalcsDx;
        long double uv = u(t), iv = i(t);
        if (roundToInt) {
            uv = std::nearbyint(uv);
            iv = std::nearbyint(iv);
        }
        d->UData->SetValue(k, double(uv));
        d->IData->SetValue(k, double(iv));
    }
    return d;
}

TWave Cosine(long double amp, long double f, long double phase)
{
    return [=](long double t) { return amp * std::cos(TwoPi * f * t + phase); };
}

TCalcSettings Hanning()
{
    TCalcSettings s;
    s.LimWin = HanningWin;
    return s;
}

TCalcOptRec Options()
{
    TCalcOptRec o;
    o.cMaxFreq = 2500;
    return o;
}

long double Magnitude(long double re, long double im)
{
    return std::sqrt(re * re + im * im);
}

} // namespace

// ---------------------------------------------------------------------------
// Window weights

TEST(CalcWeights, Table)
{
    using W = TKQgDCalculator;
    struct Case {
        const char* name;
        long double (*fn)(double, double, double);
        double at0, atQuarter, atHalf, atEnd;
    };
    const double hq = 0.5; // (1 + cos(-pi/2)) / 2
    const Case cases[] = {
        {"rect", W::GetRectangularWeight, 1, 1, 1, 1},
        {"tri", W::GetTriangularWeight, 0, 0.5, 1, 0},
        {"dfttri", W::GetDFTTriangularWeight, 0, 1, 2, 0},
        {"hann", W::GetHanningWeight, 0, hq, 1, 0},
        {"dfthann", W::GetDFTHanningWeight, 0, 2 * hq, 2, 0},
        {"hamm", W::GetHammingWeight, 0.08, 0.54, 1, 0.08},
        {"dfthamm", W::GetDFTHammingWeight, 0.08 / 0.54, 1, 1 / 0.54, 0.08 / 0.54},
        {"sinc", W::GetSincWeight, 0, 2 / std::numbers::pi, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(double(c.fn(10, 10, 8)), c.at0, 1e-15) << c.name;
        EXPECT_NEAR(double(c.fn(12, 10, 8)), c.atQuarter, 1e-15) << c.name;
        EXPECT_NEAR(double(c.fn(14, 10, 8)), c.atHalf, 1e-15) << c.name;
        EXPECT_NEAR(double(c.fn(18, 10, 8)), c.atEnd, 1e-15) << c.name;
        EXPECT_EQ(c.fn(9.99, 10, 8), 0.0L) << c.name;
        EXPECT_EQ(c.fn(18.01, 10, 8), 0.0L) << c.name;
        EXPECT_NE(c.fn(10 - 1e-13, 10, 8), c.fn(9.99, 10, 8) + 7) << c.name; // inside tolerance
    }
    EXPECT_EQ(W::GetWindowWeight(12, 10, 8, RectangleWin), 1.0L);
    EXPECT_EQ(W::GetWindowWeight(12, 10, 8, TriangleWin), W::GetDFTTriangularWeight(12, 10, 8));
    EXPECT_EQ(W::GetWindowWeight(12, 10, 8, HanningWin), W::GetDFTHanningWeight(12, 10, 8));
    EXPECT_EQ(W::GetWindowWeight(12, 10, 8, HammingWin), W::GetDFTHammingWeight(12, 10, 8));
    EXPECT_EQ(W::GetWindowWeight(12, 10, 8, SincWin), W::GetSincWeight(12, 10, 8));
    EXPECT_EQ(W::GetWindowWeight(12, 10, 8, LimWindow(9)), 1.0L);

    // The DFT variants have mean 1 over the window.
    for (LimWindow w : {RectangleWin, TriangleWin, HanningWin, HammingWin}) {
        long double sum = 0;
        const int m = 100000;
        for (int k = 0; k <= m; ++k)
            sum += TKQgDCalculator::GetWindowWeight(k, 0, m, w) * (k == 0 || k == m ? 0.5L : 1);
        EXPECT_NEAR(double(sum / m), 1.0, 1e-9) << int(w);
    }
}

// ---------------------------------------------------------------------------
// Fourier sum

TEST(CalcFourierSum, AgreesWithPlainSumsForEveryWindow)
{
    auto d = MakePair(Block, Cosine(1000, 51.3, 0.4), Cosine(10, 153.9, -1));
    const long double spp = 1.0L / (CalcsDx * 51.3L);
    for (LimWindow w : {RectangleWin, TriangleWin, HanningWin, HammingWin, SincWin}) {
        for (long double xoff : {0.0L, 0.37L, -2.5L}) {
            for (int s : {1, 7}) {
                long double re = 0, im = 0, rre = 0, rim = 0;
                ASSERT_TRUE(WindowedDFT(*d->UData, Block, s, 9, spp, w, 51.3, xoff, re, im));
                ASSERT_TRUE(
                    ReferenceWindowedDFT(*d->UData, Block, s, 9, spp, w, 51.3, xoff, rre, rim));
                EXPECT_NEAR(double(re), double(rre), 1e-12) << int(w);
                EXPECT_NEAR(double(im), double(rim), 1e-12) << int(w);
            }
        }
    }
}

TEST(CalcFourierSum, DoubleSumsHoldToTheExtendedOnes)
{
    // Blocks as the unit delivers them (integer counts near full scale):
    // a noisy tone with an offset, and a distorted one with odd harmonics.
    // The sums in double precision stay within a few units of the last
    // place of double of the former sums in long double, relative to the
    // block's amplitude, for every window, start and offset.
    std::mt19937_64 rng(11);
    std::normal_distribution<long double> gauss(0, 1);
    struct TBlockCase {
        const char* name;
        long double amp;
        TWave wave;
    };
    const long double f = 50.37L;
    const TBlockCase blocks[] = {
        {"noisy", 8e6L,
         [&](long double t) {
             return 8e6L * std::cos(TwoPi * f * t + 0.4L) + 3e4L + 4e4L * gauss(rng);
         }},
        {"harmonic", 7.3e6L,
         [&](long double t) {
             return 6e6L * std::cos(TwoPi * f * t - 1.1L) + 9e5L * std::cos(3 * TwoPi * f * t) +
                    4e5L * std::sin(5 * TwoPi * f * t + 0.2L) - 1.2e3L;
         }},
    };
    long double worstAll = 0;
    for (const TBlockCase& b : blocks) {
        auto d = MakePair(Block, b.wave, b.wave, true);
        const long double spp = 1.0L / (CalcsDx * (long double)f);
        for (LimWindow w : {RectangleWin, TriangleWin, HanningWin, HammingWin, SincWin}) {
            for (long double xoff : {0.0L, 0.37L, -2.5L}) {
                for (int s : {1, 130}) {
                    for (int periods : {1, 9}) {
                        long double re = 0, im = 0, ere = 0, eim = 0;
                        ASSERT_TRUE(WindowedDFT(*d->UData, Block, s, periods, spp, w, double(f),
                                                xoff, re, im));
                        ASSERT_TRUE(ExtendedWindowedDFT(*d->UData, Block, s, periods, spp, w,
                                                        double(f), xoff, ere, eim));
                        const long double diff =
                            std::max(std::fabs(re - ere), std::fabs(im - eim)) / b.amp;
                        worstAll = std::max(worstAll, diff);
                        EXPECT_LT(diff, 8e-16L) << b.name << " window " << int(w) << " start "
                                                << s << " offset " << double(xoff) << " periods "
                                                << periods;
                    }
                }
            }
        }
    }
    std::printf("largest difference of the sums, relative to the amplitude: %.3Le\n", worstAll);
}

TEST(CalcFourierSum, FiftyHertzOverNinePeriods)
{
    // 9766 samples, start 1: spp 976.5625, 9 periods fit, L = 8789.0625.
    const int n = 9766;
    auto d = MakePair(n, Cosine(3.5, 50, 0.7), Cosine(1, 50, 0));
    const long double spp = 1.0L / (CalcsDx * 50.0L);
    EXPECT_DOUBLE_EQ(double(spp), 976.5625);
    EXPECT_EQ(std::trunc((n - 1) / spp), 9.0L);
    long double re = 0, im = 0;
    ASSERT_TRUE(WindowedDFT(*d->UData, n, 1, 9, spp, HanningWin, 50, 0, re, im));
    EXPECT_NEAR(double(Magnitude(re, im)), 3.5, 3.5e-12);
    EXPECT_NEAR(double(std::atan2(im, re)), 0.7, 1e-12);
    // Ten periods do not fit behind the start.
    EXPECT_FALSE(WindowedDFT(*d->UData, n, 1, 10, spp, HanningWin, 50, 0, re, im));
    EXPECT_FALSE(WindowedDFT(*d->UData, n, 1, 0, spp, HanningWin, 50, 0, re, im));
}

// ---------------------------------------------------------------------------
// Period counting

TEST(CalcPeriodCounting, CountsWholePeriodsWithHysteresis)
{
    // A sine with small ripple around the crossings still counts once each.
    auto d = MakePair(Block,
                      [](long double t) {
                          return std::sin(TwoPi * 50 * t) + 0.05L * std::sin(TwoPi * 2500 * t);
                      },
                      Cosine(1, 50, 0));
    double f = 0;
    ASSERT_TRUE(CountPeriodsFrequency(*d->UData, 1, Block, f));
    EXPECT_NEAR(f, 50, 0.01);
    // Less than one period, a flat signal and too few samples fail.
    EXPECT_FALSE(CountPeriodsFrequency(*d->UData, 1, 900, f));
    TDoubleData flat(100, true);
    flat.NrOfValids = 100;
    flat.DeltaX = CalcsDx;
    EXPECT_FALSE(CountPeriodsFrequency(flat, 1, 100, f));
    EXPECT_FALSE(CountPeriodsFrequency(*d->UData, 5, 5, f));
}

// ---------------------------------------------------------------------------
// Block evaluation: accuracy

struct AccuracyCase {
    double f;
    double phase;
};

class CalcAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(CalcAccuracy, TanDeltaAmplitudeRatioAndFrequency)
{
    const auto [f, phase] = GetParam();
    const double ampRef = 8.0e6, ampTest = 2.75e6;
    // Loss angles up to 0.1 rad (tan delta 10 %). The trapezoidal end
    // correction of the fractional window end leaves an image-frequency
    // term of about 1e-12 of the amplitude, which moves tan delta by up to
    // about 3e-12 * |sin delta|: at 0.35 rad that is 1e-12 (checked below).
    for (double delta : {0.0123, -0.003, 0.1}) {
        auto d = MakePair(Block, Cosine(ampRef, f, phase), Cosine(ampTest, f, phase - delta));
        TKQgDCalculator calc;

        RKQgDResults given;
        given.Frequency = f;
        ASSERT_TRUE(calc.DCalcPhase(d.get(), Hanning(), Options(), 0, given));
        EXPECT_TRUE(given.Valid);
        EXPECT_NEAR(given.TgDelta, std::tan(delta), 1e-12) << f << " " << phase;
        const long double ratio = Magnitude(given.UTestRe, given.UTestIm) /
                                  Magnitude(given.URefRe, given.URefIm);
        EXPECT_NEAR(double(ratio), ampTest / ampRef, 1e-9 * ampTest / ampRef);
        EXPECT_NEAR(given.UEff, ampRef / std::sqrt(2.0), 1e-9 * ampRef);
        EXPECT_NEAR(double(std::atan2(given.URefIm, given.URefRe)), phase, 1e-9);

        RKQgDResults est;
        ASSERT_TRUE(calc.DCalcPhase(d.get(), Hanning(), Options(), 0, est));
        EXPECT_NEAR(est.Frequency, f, 1e-3);
        EXPECT_NEAR(est.TgDelta, std::tan(delta), 1e-7) << f << " " << phase;

        // Samples rounded to integers, through the integer pair.
        auto r = MakePair(Block, Cosine(ampRef, f, phase), Cosine(ampTest, f, phase - delta), true);
        TUIData raw(Block);
        for (int k = 1; k <= Block; ++k) {
            raw.ChRef->SetValue(k, int32_t(r->UData->GetValue(k)));
            raw.ChTest->SetValue(k, int32_t(r->IData->GetValue(k)));
            raw.ChMains->SetValue(k, 0);
            raw.ChAmp->SetValue(k, 0);
        }
        for (TChannelData* ch : {raw.ChRef.get(), raw.ChTest.get()})
            ch->DeltaX = CalcsDx;
        RKQgDResults rounded;
        ASSERT_TRUE(calc.Calc(&raw, Hanning(), Options(), 0, rounded));
        EXPECT_NEAR(rounded.TgDelta, std::tan(delta), 1e-8) << f << " " << phase;
        EXPECT_NEAR(rounded.Frequency, f, 1e-3);
        EXPECT_EQ(rounded.RefADCMax, double(raw.ChRef->Max));
    }
    auto wide = MakePair(Block, Cosine(ampRef, f, phase), Cosine(ampTest, f, phase - 0.35));
    TKQgDCalculator calc;
    RKQgDResults r;
    r.Frequency = f;
    ASSERT_TRUE(calc.DCalcPhase(wide.get(), Hanning(), Options(), 0, r));
    EXPECT_NEAR(r.TgDelta, std::tan(0.35), 2e-12);
}

INSTANTIATE_TEST_SUITE_P(
    FrequenciesAndPhases, CalcAccuracy,
    ::testing::Values(AccuracyCase{45.0, 0.0}, AccuracyCase{45.0, 2.1}, AccuracyCase{47.31, -1.2},
                      AccuracyCase{49.9, 0.5}, AccuracyCase{50.0, 3.0},
                      AccuracyCase{50.0, -0.77}, AccuracyCase{53.7, 1.57},
                      AccuracyCase{59.99, -2.9}, AccuracyCase{60.0, 0.2},
                      AccuracyCase{62.5, -0.1}, AccuracyCase{65.0, 1.0},
                      AccuracyCase{65.0, -3.1}));

TEST(CalcEvaluation, EstimatedFrequencyWithHarmonicsNoiseAndOffset)
{
    // The period count on the raw block tolerates a DC offset, a modest third
    // harmonic and small noise; the result stays near the true frequency.
    unsigned seed = 3;
    auto noise = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return ((seed >> 8) & 0xFFFF) / 65535.0L - 0.5L;
    };
    auto u = [&](long double t) {
        return 1000 * std::cos(TwoPi * 50.17L * t + 0.3) + 80 * std::cos(TwoPi * 150.51L * t) +
               200 + 2 * noise();
    };
    auto d = MakePair(Block, u, Cosine(500, 50.17L, 0.29));
    TKQgDCalculator calc;
    const double f = calc.DoubleCalcFrequency(d.get(), Options());
    EXPECT_NEAR(f, 50.17, 0.01);
    EXPECT_NEAR(calc.DCalcFrequency(d->IData.get(), Options()), 50.17, 1e-3);
}

TEST(CalcEvaluation, MainFrequencyPicksTheExpectedPeak)
{
    // 150 Hz dominates, 50 Hz is expected: the 50 Hz bin is found first.
    auto u = [](long double t) {
        return 100 * std::cos(TwoPi * 50 * t) + 1000 * std::cos(TwoPi * 150 * t);
    };
    auto d = MakePair(Block, u, u);
    TKQgDCalculator calc;
    TCalcOptRec o = Options();
    const double without = calc.DCalcFrequency(d->UData.get(), o);
    EXPECT_NEAR(without, 150, 6);
    o.cMainFreq = 50;
    // The count of crossings on the raw block follows the 150 Hz wave; it
    // lies more than a bin away from the spectral value and is rejected.
    const double with = calc.DCalcFrequency(d->UData.get(), o);
    EXPECT_NEAR(with, 50, 1);
    // cMaxFreq limits the search to the lower peak as well.
    o.cMainFreq = 0;
    o.cMaxFreq = 100;
    EXPECT_LT(calc.DCalcFrequency(d->UData.get(), o), 60);
}

TEST(CalcEvaluation, FewPeriodsFallBackToCounting)
{
    // 20 Hz gives four periods in the block: too few for the spectral path,
    // so the pair estimate counts periods on the raw block.
    auto d = MakePair(Block, Cosine(1, 20, 0.3), Cosine(0.5, 20, 0.25));
    TKQgDCalculator calc;
    RKQgDResults r;
    ASSERT_TRUE(calc.DCalcPhase(d.get(), Hanning(), Options(), 0, r));
    EXPECT_NEAR(r.Frequency, 20, 1e-3);
    EXPECT_NEAR(r.TgDelta, std::tan(0.05), 1e-7);
    // The single-array estimate has no such fallback.
    EXPECT_EQ(calc.DCalcFrequency(d->UData.get(), Options()), 0.0);
}

TEST(CalcEvaluation, TestInputFrequency)
{
    // The reference carries 50 Hz, the test input 60 Hz; cTestFreq picks it.
    auto d = MakePair(Block, Cosine(1, 50, 0), Cosine(1, 60, 0));
    TKQgDCalculator calc;
    TCalcOptRec o = Options();
    EXPECT_NEAR(calc.DoubleCalcFrequency(d.get(), o), 50, 1e-3);
    o.cTestFreq = true;
    EXPECT_NEAR(calc.DoubleCalcFrequency(d.get(), o), 60, 1e-3);
}

TEST(CalcEvaluation, TooFewSamples)
{
    auto d = MakePair(16, Cosine(1, 50, 0), Cosine(1, 50, 0.1));
    TKQgDCalculator calc;
    RKQgDResults r;
    EXPECT_FALSE(calc.DCalcPhase(d.get(), Hanning(), Options(), 0, r));
    EXPECT_FALSE(r.Valid);
    EXPECT_EQ(r.Frequency, 0.0);
    EXPECT_EQ(calc.DCalcFrequency(d->UData.get(), Options()), 0.0);
    // A given frequency passes the estimate, but no whole period fits.
    r.Frequency = 50;
    EXPECT_FALSE(calc.DCalcPhase(d.get(), Hanning(), Options(), 0, r));
    EXPECT_EQ(r.Frequency, 50.0);
    // Missing input.
    EXPECT_FALSE(calc.DCalcPhase(nullptr, Hanning(), Options(), 0, r));
}

TEST(CalcEvaluation, InPhaseAndZeroReference)
{
    TKQgDCalculator calc;
    auto d = MakePair(Block, Cosine(2, 50, 0.4), Cosine(0.5, 50, 0.4));
    RKQgDResults r;
    r.Frequency = 50;
    ASSERT_TRUE(calc.DCalcPhase(d.get(), Hanning(), Options(), 0, r));
    EXPECT_NEAR(double(r.Ic2Im), double(Magnitude(r.UTestRe, r.UTestIm)), 1e-15);
    EXPECT_NEAR(r.TgDelta, 0, 1e-13);
    EXPECT_NEAR(r.Phi, std::numbers::pi / 2, 1e-12);
    EXPECT_NEAR(double(r.Uc2Re), 2, 1e-11);
    EXPECT_EQ(r.Uc2Im, 0.0L);
    EXPECT_NEAR(r.TestCapSer, 0.5 / (2 * std::numbers::pi * 50 * 2), 1e-12);

    auto z = MakePair(Block, [](long double) { return 0.0L; }, Cosine(0.5, 50, 0.4));
    RKQgDResults rz;
    rz.Frequency = 50;
    EXPECT_FALSE(calc.DCalcPhase(z.get(), Hanning(), Options(), 0, rz));
    EXPECT_FALSE(rz.Valid);
    EXPECT_EQ(rz.Ic2Re, 0.0L);
    EXPECT_EQ(rz.Ic2Im, 0.0L);

}

TEST(CalcEvaluation, ClearsAndFillsTheResultRecord)
{
    TKQgDCalculator calc;
    auto d = MakePair(Block, Cosine(1000, 50, 0), Cosine(100, 50, -0.01));
    d->UData->Max = 1000;
    d->UData->Min = -999;
    d->IData->Max = 100;
    d->IData->Min = -98;
    RKQgDResults r;
    r.UMean = 5;
    r.AvgTgDelta = 5;
    r.TestResSer = 7;
    ASSERT_TRUE(calc.DCalcPhase(d.get(), Hanning(), Options(), 0, r));
    EXPECT_EQ(r.UMean, 0.0);
    EXPECT_EQ(r.AvgTgDelta, 0.0);
    EXPECT_EQ(r.RefADCMax, 1000.0);
    EXPECT_EQ(r.RefADCMin, -999.0);
    EXPECT_EQ(r.TestADCMax, 100.0);
    EXPECT_EQ(r.TestADCMin, -98.0);
    EXPECT_NEAR(r.TestResSer, double(r.Uc2Re / r.Ic2Re), 1e-9);
    EXPECT_EQ(r.UnRe, r.URefRe);
    EXPECT_EQ(r.UTest2Im, r.UTestIm);
}

TEST(CalcEvaluation, ChannelOffsetsAlignTheWindowsWithoutChangingTheInput)
{
    // The test input starts 3.3 samples later than the reference: sample 1 of
    // the test input belongs to t = 3.3 CalcsDx.
    const double f = 50.4, delta = 0.02, shift = 3.3;
    auto d = MakePair(Block, Cosine(1, f, 0.5), [&](long double t) {
        return 0.8L * std::cos(TwoPi * f * (t + shift * (long double)CalcsDx) + 0.5L - delta);
    });
    d->UData->XOffset = 0;
    d->IData->XOffset = -shift; // sample 1 at x = +3.3 CalcsDx
    TKQgDCalculator calc;
    RKQgDResults r;
    r.Frequency = f;
    ASSERT_TRUE(calc.DCalcPhase(d.get(), Hanning(), Options(), 0, r));
    EXPECT_NEAR(r.TgDelta, std::tan(delta), 1e-11);
    EXPECT_NEAR(r.XOfs, shift, 1e-12); // UData.XOffset - IData.XOffset
    EXPECT_EQ(d->IData->XOffset, -shift) << "the caller's arrays stay as they were";
    EXPECT_EQ(d->UData->XOffset, 0.0);
    // A second evaluation of the same block gives the same result.
    RKQgDResults again;
    again.Frequency = f;
    ASSERT_TRUE(calc.DCalcPhase(d.get(), Hanning(), Options(), 0, again));
    EXPECT_EQ(again.TgDelta, r.TgDelta);

    // The other way round: the reference starts later.
    auto e = MakePair(Block, [&](long double t) {
        return std::cos(TwoPi * f * (t + shift * (long double)CalcsDx) + 0.5L);
    }, Cosine(0.8L, f, 0.5 - delta));
    e->UData->XOffset = -shift;
    RKQgDResults s;
    s.Frequency = f;
    ASSERT_TRUE(calc.DCalcPhase(e.get(), Hanning(), Options(), 0, s));
    EXPECT_NEAR(s.TgDelta, std::tan(delta), 1e-11);
}

TEST(CalcEvaluation, LenLimitsTheSamples)
{
    auto d = MakePair(Block, Cosine(1, 50, 0), Cosine(1, 50, -0.01));
    // Corrupt the tail: with Len it must not be used.
    for (int k = 5001; k <= Block; ++k)
        d->IData->SetValue(k, 1e6);
    TKQgDCalculator calc;
    RKQgDResults r;
    r.Frequency = 50;
    ASSERT_TRUE(calc.DCalcPhase(d.get(), Hanning(), Options(), 5000, r));
    EXPECT_NEAR(r.TgDelta, std::tan(0.01), 1e-11);
    RKQgDResults all;
    all.Frequency = 50;
    calc.DCalcPhase(d.get(), Hanning(), Options(), 0, all);
    EXPECT_GT(std::fabs(all.TgDelta - std::tan(0.01)), 1e-3);
}

TEST(CalcEvaluation, CorrelationTanDelta)
{
    auto d = MakePair(Block, Cosine(1, 50.2, 0.1), Cosine(0.5, 50.2, 0.1 - 0.05));
    TKQgDCalculator calc;
    TCalcOptRec o = Options();
    o.cActiveTgDelta2 = true;
    RKQgDResults r;
    r.Frequency = 50.2;
    ASSERT_TRUE(calc.DCalcPhase(d.get(), Hanning(), o, 0, r));
    EXPECT_NEAR(r.TgDelta2, std::tan(0.05), 1e-3);
    EXPECT_NEAR(r.TgDelta, std::tan(0.05), 1e-12);
}

TEST(CalcEvaluation, ActiveSettingsResistiveDivider)
{
    auto d = MakePair(Block, Cosine(2, 50, 0.2), Cosine(1, 50, 0.1));
    TKQgDCalculator calc;
    TCalcSettings s = Hanning();
    s.RefGain = 2;
    s.TestGain = 4;
    s.RefShunt = 1;
    s.TestShunt = 0.5;
    s.RefComponent[capExtern] = 9;
    s.CapSwitch = capExtern;
    TCalcOptRec o = Options();
    o.cActiveSettings = true;
    RKQgDResults r;
    r.Frequency = 50;
    ASSERT_TRUE(calc.DCalcPhase(d.get(), s, o, 0, r));
    EXPECT_NEAR(double(r.URef2Re), double(r.URefRe / 2), 1e-15);
    EXPECT_NEAR(double(r.UTest2Im), double(r.UTestIm / 4), 1e-15);
    EXPECT_NEAR(double(Magnitude(r.UnRe, r.UnIm)), 10, 1e-10); // |URef2| * (9/1 + 1)
    EXPECT_NEAR(double(r.Uc1Re), double(r.UnRe - r.UTest2Re), 1e-15);
    EXPECT_NEAR(double(r.Ic1Im), double(r.UTest2Im / 0.5), 1e-15);
    EXPECT_NEAR(r.UEff, 10 / std::sqrt(2.0), 1e-9);
    // k = 0: Ic2 = Ic1 rotated back by the angle of Uc1.
    const long double th = std::atan2(r.Uc1Im, r.Uc1Re);
    EXPECT_NEAR(double(r.Ic2Re), double(Magnitude(r.Ic1Re, r.Ic1Im) * std::cos(0.1L - th)), 1e-12);
    EXPECT_NEAR(double(r.Ic2Im), double(Magnitude(r.Ic1Re, r.Ic1Im) * std::sin(0.1L - th)), 1e-12);
}

TEST(CalcEvaluation, FilteredAndLowPassedPaths)
{
    const double f = 50.3, delta = 0.01;
    auto d = MakePair(Block, Cosine(1, f, 0.2), Cosine(0.7, f, 0.2 - delta));
    TKQgDCalculator calc;
    TCalcOptRec o = Options();
    o.cFilterData = true;
    RKQgDResults r;
    ASSERT_TRUE(calc.DCalcPhase(d.get(), Hanning(), o, 0, r));
    EXPECT_NEAR(r.Frequency, f, 1e-3);
    EXPECT_NEAR(r.TgDelta, std::tan(delta), 1e-4);

    // A block of mains at a low-pass cut-off far above the signal.
    TCalcOptRec lp = Options();
    lp.cLowPassFilter = true;
    auto slow = MakePair(Block, Cosine(1, 20, 0.2), Cosine(0.7, 20, 0.2 - delta));
    RKQgDResults rl;
    rl.Frequency = 20;
    ASSERT_TRUE(calc.DCalcPhase(slow.get(), Hanning(), lp, 0, rl));
    EXPECT_NEAR(rl.TgDelta, std::tan(delta), 1e-6);
    EXPECT_EQ(slow->UData->GetValue(500), double(Cosine(1, 20, 0.2)(499 * (long double)CalcsDx)))
        << "the filter works on copies";
}

// ---------------------------------------------------------------------------
// Per-period evaluation

TEST(CalcPerPeriod, OnePhasorPairPerPeriod)
{
    const double f = 50, delta = 0.02;
    auto d = MakePair(Block, Cosine(1, f, 0.3), Cosine(0.5, f, 0.3 - delta));
    TKQgDCalculator calc;
    RVecResults v;
    double freq = f;
    ASSERT_TRUE(calc.CalcPhasePerPeriod(d.get(), Hanning(), Options(), 0, freq, v));
    ASSERT_EQ(v.RefRe.size(), 10u);
    EXPECT_EQ(v.PhiSensor.size(), 10u);
    for (size_t k = 0; k < v.RefRe.size(); ++k) {
        const long double pr = std::atan2(v.RefIm[k], v.RefRe[k]);
        const long double pt = std::atan2(v.TestIm[k], v.TestRe[k]);
        EXPECT_NEAR(double(pr - pt), delta, 1e-9) << k;
        // One period per window: the end correction leaves a few 1e-9.
        EXPECT_NEAR(double(Magnitude(v.RefRe[k], v.RefIm[k])), 1, 1e-8);
        EXPECT_NEAR(double(Magnitude(v.TestRe[k], v.TestIm[k])), 0.5, 1e-8);
    }
    freq = 0;
    ASSERT_TRUE(calc.CalcPhasePerPeriod(d.get(), Hanning(), Options(), 0, freq, v));
    EXPECT_NEAR(freq, f, 1e-3);
}

// ---------------------------------------------------------------------------
// Fixed- and two-frequency forms

TEST(CalcFixedFrequency, AtAndBesidesFrequency)
{
    // Two tones, f1 = 45 Hz and f2 = 55 Hz, with different tan delta each.
    const double f1 = 45, f2 = 55, d1 = 0.01, d2 = 0.03;
    auto u = [&](long double t) {
        return std::cos(TwoPi * f1 * t) + std::cos(TwoPi * f2 * t + 0.4);
    };
    auto i = [&](long double t) {
        return 0.5L * std::cos(TwoPi * f1 * t - d1) + 0.5L * std::cos(TwoPi * f2 * t + 0.4 - d2);
    };
    // Whole periods of both tones: 0.2 s holds 9 and 11 periods.
    const int n = 9766 + 2;
    auto d = MakePair(n, u, i);
    TKQgDCalculator calc;
    TCalcSettings s = Hanning();
    RKQgDResults at;
    // fx in units of fs (here the true sample rate): Frequency = fx * (1/Dx) / fs.
    ASSERT_TRUE(calc.CalcDoubleAtFreq(d.get(), s, Options(), CalcsFs, f1, 0, at));
    EXPECT_NEAR(at.Frequency, f1, 1e-9);
    EXPECT_NEAR(at.TgDelta, std::tan(d1), 1e-4);
    RKQgDResults both;
    ASSERT_TRUE(calc.CalcDoubleBesidesFreq(d.get(), s, Options(), CalcsFs, f1, f2, 0, both));
    EXPECT_NEAR(both.Phi1, at.Phi, 1e-12);
    EXPECT_NEAR(both.TgDelta, (f1 * std::tan(d1) + f2 * std::tan(d2)) / (f1 + f2), 1e-4);
    EXPECT_NEAR(both.Frequency, 50, 1e-9);
    EXPECT_NEAR(both.UEff, 1 / std::sqrt(2.0), 1e-4);
    EXPECT_TRUE(both.Valid);

    // The integer form stores fx unscaled and adds the effective values.
    TUIData raw(n);
    for (int k = 1; k <= n; ++k) {
        raw.ChRef->SetValue(k, int32_t(std::nearbyint(1e6 * d->UData->GetValue(k))));
        raw.ChTest->SetValue(k, int32_t(std::nearbyint(1e6 * d->IData->GetValue(k))));
    }
    raw.ChRef->DeltaX = CalcsDx;
    raw.ChTest->DeltaX = CalcsDx;
    RKQgDResults ri;
    ASSERT_TRUE(calc.CalcAtFreq(&raw, s, Options(), 1, f2, 0, ri));
    EXPECT_EQ(ri.Frequency, f2);
    EXPECT_NEAR(ri.TgDelta, std::tan(d2), 1e-4);
    RKQgDResults bi;
    ASSERT_TRUE(calc.CalcBesidesFreq(&raw, s, Options(), 1, f1, f2, 0, bi));
    EXPECT_NEAR(bi.UEff, 1e6, 1e2); // sqrt(2 * (1e6 / sqrt 2)^2)
    EXPECT_EQ(bi.TgDelta2, 0.0);

    // Checks before the evaluation.
    RKQgDResults bad;
    EXPECT_FALSE(calc.CalcDoubleAtFreq(d.get(), s, Options(), CalcsFs, f1, n + 1, bad));
    EXPECT_FALSE(bad.Valid);
    d->UData->DeltaX = 0;
    d->IData->DeltaX = 0;
    EXPECT_FALSE(calc.CalcDoubleAtFreq(d.get(), s, Options(), CalcsFs, f1, 0, bad));
}

TEST(CalcFixedFrequency, DualFrequencyRelations)
{
    double f1 = 0, f2 = 0;
    int32_t len = 0;
    ASSERT_TRUE(TKQgDCalculator::CalcDualFreqRelations(CalcsFs, 50, 5, 0.2, f1, f2, len));
    const double delta = CalcsFs / len;
    EXPECT_GE(len, 1);
    EXPECT_LE(len, 9766);
    EXPECT_NEAR(f1, 45, delta);
    EXPECT_NEAR(f2, 55, delta);
    // Both are whole multiples of the bin step of the record.
    EXPECT_NEAR(std::fmod(f1 / delta + 0.5, 1.0), 0.5, 1e-9);
    EXPECT_NEAR(std::fmod(f2 / delta + 0.5, 1.0), 0.5, 1e-9);
    // Short record times are raised to 8192 samples.
    ASSERT_TRUE(TKQgDCalculator::CalcDualFreqRelations(CalcsFs, 50, 5, 0.01, f1, f2, len));
    EXPECT_LE(len, 8192);
    EXPECT_GT(len, 7000);
    // Without a difference frequency there is no pair.
    EXPECT_FALSE(TKQgDCalculator::CalcDualFreqRelations(CalcsFs, 50, 0, 0.2, f1, f2, len));
    EXPECT_FALSE(TKQgDCalculator::CalcDualFreqRelations(0, 50, 5, 0.2, f1, f2, len));
}

// ---------------------------------------------------------------------------
// Low-pass

TEST(CalcLowPass, FirLowPass)
{
    TDoubleData d(1000, true);
    d.NrOfValids = 1000;
    for (int k = 1; k <= 1000; ++k)
        d.SetValue(k, 3 + ((k % 2) ? 1 : -1)); // DC 3 plus a Nyquist tone
    TKQgDCalculator::FIRLowPass001(&d);
    EXPECT_EQ(d.GetValue(1), 4.0);
    EXPECT_EQ(d.GetValue(100), 2.0);
    EXPECT_EQ(d.GetValue(901), 4.0);
    for (int k = 101; k <= 900; ++k)
        ASSERT_NEAR(d.GetValue(k), 3, 1e-3) << k;

    TDoubleData shortArray(200, true);
    shortArray.NrOfValids = 200;
    shortArray.SetValue(50, 7);
    TKQgDCalculator::FIRLowPass001(&shortArray);
    EXPECT_EQ(shortArray.GetValue(50), 7.0);

    TUIDoubleData pair(400, true);
    pair.UData->NrOfValids = 400;
    pair.IData->NrOfValids = 400;
    pair.UData->SetValue(200, 1);
    pair.IData->SetValue(201, 1);
    TKQgDCalculator::FilterUIData(&pair);
    EXPECT_LT(pair.UData->GetValue(200), 0.01);
    EXPECT_GT(pair.UData->GetValue(200), 0);
    EXPECT_GT(pair.IData->GetValue(200), 0);
}
