// Radix-2 FFT on pairs of double arrays.
#include "engine/FFT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

std::unique_ptr<TDoubleData> Array(int n, double dx = 0)
{
    auto a = std::make_unique<TDoubleData>(n, true);
    a->NrOfValids = n;
    a->DeltaX = dx;
    return a;
}

} // namespace

TEST(FFT, FloorPow2UsesWholeBits)
{
    const std::pair<int32_t, int32_t> cases[] = {
        {-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 2}, {31, 16}, {32, 32}, {33, 32},
        {9792, 8192}, {(1 << 30) + 1, 1 << 30}, {2147483647, 1 << 30}, {(1 << 29) - 1, 1 << 28}};
    for (const auto& [a, expect] : cases)
        EXPECT_EQ(FloorPow2(a), expect) << a;
}

TEST(FFT, LengthChecks)
{
    auto re = Array(8), im = Array(8);
    re->SetValue(1, 5);
    int32_t err = 7;
    ComplexFFT(1, re.get(), im.get(), err, false);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(re->GetValue(1), 5.0);
    ComplexFFT(6, re.get(), im.get(), err, false);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(re->GetValue(1), 5.0);
    err = 7;
    ComplexFFT(64, re.get(), im.get(), err, false); // arrays too short: nothing
    EXPECT_EQ(err, 7);
    ComplexFFT(8, nullptr, im.get(), err, false);
    EXPECT_EQ(err, 7);
}

TEST(FFT, ConstantGoesToBinOneAndBack)
{
    const int n = 32;
    auto re = Array(n, 0.5), im = Array(n, 0.5);
    for (int i = 1; i <= n; ++i)
        re->SetValue(i, 3.25);
    int32_t err = 1;
    ComplexFFT(n, re.get(), im.get(), err, false);
    ASSERT_EQ(err, 0);
    EXPECT_DOUBLE_EQ(re->DeltaX, 1.0 / (n * 0.5));
    EXPECT_DOUBLE_EQ(im->DeltaX, re->DeltaX);
    EXPECT_NEAR(re->GetValue(1), 3.25, 1e-15);
    for (int i = 2; i <= n; ++i) {
        EXPECT_NEAR(re->GetValue(i), 0, 1e-15);
        EXPECT_NEAR(im->GetValue(i), 0, 1e-15);
    }
    ComplexFFT(n, re.get(), im.get(), err, true);
    EXPECT_DOUBLE_EQ(re->DeltaX, 0.5);
    for (int i = 1; i <= n; ++i)
        EXPECT_NEAR(re->GetValue(i), 3.25, 1e-14);
}

TEST(FFT, ForwardInverseRoundTrip)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1e3, 1e3);
    for (int n : {2, 16, 1024, 8192, 65536}) {
        auto re = Array(n), im = Array(n);
        std::vector<double> r0(static_cast<size_t>(n)), i0(static_cast<size_t>(n));
        double peak = 0;
        for (int i = 0; i < n; ++i) {
            r0[size_t(i)] = u(rng);
            i0[size_t(i)] = u(rng);
            peak = std::max({peak, std::fabs(r0[size_t(i)]), std::fabs(i0[size_t(i)])});
            re->SetValue(i + 1, r0[size_t(i)]);
            im->SetValue(i + 1, i0[size_t(i)]);
        }
        int32_t err = 1;
        ComplexFFT(n, re.get(), im.get(), err, false);
        ComplexFFT(n, re.get(), im.get(), err, true);
        ASSERT_EQ(err, 0);
        double worst = 0;
        for (int i = 0; i < n; ++i) {
            worst = std::max(worst, std::fabs(re->GetValue(i + 1) - r0[size_t(i)]));
            worst = std::max(worst, std::fabs(im->GetValue(i + 1) - i0[size_t(i)]));
        }
        EXPECT_LT(worst / peak, 1e-12) << n;
    }
}

TEST(FFT, PureToneLandsInItsBin)
{
    const int n = 1024;
    const int k = 37;
    auto a = Array(n + 5, 1e-3);
    for (int i = 1; i <= n + 5; ++i)
        a->SetValue(i, 2.0 * std::cos(2 * std::numbers::pi * k * (i - 1) / n + 0.3));
    std::unique_ptr<TDoubleData> re, im;
    int32_t err = 1;
    ForwardFFT(a.get(), n + 5, re, im, err);
    ASSERT_EQ(err, 0);
    EXPECT_DOUBLE_EQ(re->DeltaX, 1.0 / (n * 1e-3));
    // Bin k + 1 holds the tone (half its amplitude), the mirror the other half.
    EXPECT_NEAR(BinMagnitude(re.get(), im.get(), k + 1), 1.0, 1e-12);
    EXPECT_NEAR(BinMagnitude(re.get(), im.get(), n - k + 1), 1.0, 1e-12);
    EXPECT_NEAR(std::atan2(im->GetValue(k + 1), re->GetValue(k + 1)), 0.3, 1e-12);
    for (int i = 1; i <= n; ++i) {
        if (i != k + 1 && i != n - k + 1) {
            EXPECT_LT(BinMagnitude(re.get(), im.get(), i), 1e-12) << i;
        }
    }
}

TEST(FFT, ForwardFFTLengthsAndReuse)
{
    auto a = Array(40, 1);
    for (int i = 1; i <= 40; ++i)
        a->SetValue(i, std::sin(i * 0.7) + 0.1 * i);
    std::unique_ptr<TDoubleData> re, im;
    int32_t err = 0;
    ForwardFFT(a.get(), 31, re, im, err);
    EXPECT_EQ(err, 1);
    ForwardFFT(nullptr, 64, re, im, err);
    EXPECT_EQ(err, 1);
    ForwardFFT(a.get(), 32, re, im, err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(re->NrOfValids, 32);

    // A second transform on other data in the same arrays equals a fresh one.
    auto b = Array(64, 1);
    for (int i = 1; i <= 64; ++i)
        b->SetValue(i, std::cos(i * 0.3));
    ForwardFFT(b.get(), 64, re, im, err);
    std::unique_ptr<TDoubleData> re2, im2;
    int32_t err2 = 1;
    ForwardFFT(b.get(), 64, re2, im2, err2);
    ASSERT_EQ(err2, 0);
    for (int i = 1; i <= 64; ++i) {
        EXPECT_EQ(re->GetValue(i), re2->GetValue(i));
        EXPECT_EQ(im->GetValue(i), im2->GetValue(i));
    }
    // And back to the shorter input: the imaginary part is cleared again.
    ForwardFFT(a.get(), 32, re, im, err);
    std::unique_ptr<TDoubleData> re3, im3;
    ForwardFFT(a.get(), 32, re3, im3, err2);
    for (int i = 1; i <= 32; ++i) {
        EXPECT_EQ(re->GetValue(i), re3->GetValue(i));
        EXPECT_EQ(im->GetValue(i), im3->GetValue(i));
    }
}

namespace {

// The discrete Fourier transform summed term by term in long double, with
// the factors of a table of exactly evaluated angles.
struct TNaiveDFT {
    explicit TNaiveDFT(int n) : N(n), C(size_t(n)), S(size_t(n))
    {
        for (int k = 0; k < n; ++k) {
            const long double a = 2 * std::numbers::pi_v<long double> * k / n;
            C[size_t(k)] = std::cos(a);
            S[size_t(k)] = std::sin(a);
        }
    }
    // Bin k of x (forward: exp(-j 2 pi k t / N)), im may be empty.
    void Bin(const std::vector<double>& re, const std::vector<double>& im, int k, long double& r,
             long double& i, bool inverse = false) const
    {
        r = 0;
        i = 0;
        const long double sg = inverse ? 1 : -1;
        for (int t = 0; t < N; ++t) {
            const size_t a = size_t((int64_t(k) * t) % N);
            const long double xr = re[size_t(t)], xi = im.empty() ? 0 : im[size_t(t)];
            r += xr * C[a] - sg * xi * S[a];
            i += sg * xr * S[a] + xi * C[a];
        }
    }
    int N;
    std::vector<long double> C, S;
};

} // namespace

TEST(FFT, AgreesWithTheNaiveTransform)
{
    // Complex forward and inverse, and the real-input pair, against the sums
    // term by term; the error is bounded relative to the largest bin. Above
    // 512 points every stride-th output is summed (a prime stride, so
    // every residue class of the radix-4 stages is met).
    std::mt19937_64 rng(19);
    std::uniform_real_distribution<double> u(-1e4, 1e4);
    for (int n : {2, 4, 8, 16, 32, 64, 128, 256, 1024, 8192}) {
        const TNaiveDFT dft(n);
        const int stride = n > 512 ? 13 : 1;
        std::vector<double> r0(static_cast<size_t>(n)), i0(static_cast<size_t>(n));
        for (int t = 0; t < n; ++t) {
            r0[size_t(t)] = u(rng);
            i0[size_t(t)] = u(rng);
        }
        for (bool inverse : {false, true}) {
            std::vector<double> re = r0, im = i0;
            ASSERT_TRUE(FFTComplex(n, re.data(), im.data(), inverse));
            long double worst = 0, peak = 0;
            for (int k = 0; k < n; k += stride) {
                long double r, i;
                dft.Bin(r0, i0, k, r, i, inverse);
                peak = std::max(peak, std::hypot(r, i));
                worst = std::max({worst, std::fabs(r - re[size_t(k)]), std::fabs(i - im[size_t(k)])});
            }
            EXPECT_LT(worst, 1e-14L * peak) << n << (inverse ? " inverse" : " forward");
        }

        // Real input: the bins 0 .. n/2, scaled as asked.
        std::vector<double> re(static_cast<size_t>(n / 2 + 1)), im(static_cast<size_t>(n / 2 + 1));
        ASSERT_TRUE(FFTRealForward(n, r0.data(), re.data(), im.data(), 0.5));
        long double worst = 0, peak = 0;
        for (int k = 0; k <= n / 2; k += stride) {
            long double r, i;
            dft.Bin(r0, {}, k, r, i);
            peak = std::max(peak, std::hypot(r, i) / 2);
            worst = std::max({worst, std::fabs(r / 2 - re[size_t(k)]), std::fabs(i / 2 - im[size_t(k)])});
        }
        EXPECT_LT(worst, 1e-14L * peak) << n << " real forward";

        // And back from a conjugate-symmetric spectrum (bins 0 .. n/2 of
        // random values; the imaginary parts of bins 0 and n/2 are ignored).
        std::vector<double> sr(static_cast<size_t>(n)), si(static_cast<size_t>(n));
        for (int k = 0; k <= n / 2; ++k) {
            sr[size_t(k)] = r0[size_t(k)];
            si[size_t(k)] = (k == 0 || k == n / 2) ? 0 : i0[size_t(k)];
        }
        for (int k = n / 2 + 1; k < n; ++k) {
            sr[size_t(k)] = sr[size_t(n - k)];
            si[size_t(k)] = -si[size_t(n - k)];
        }
        std::vector<double> half_r(sr.begin(), sr.begin() + n / 2 + 1), half_i(n / 2 + 1);
        for (int k = 0; k <= n / 2; ++k)
            half_i[size_t(k)] = i0[size_t(k)]; // bins 0 and n/2 carry junk
        std::vector<double> x(static_cast<size_t>(n));
        ASSERT_TRUE(FFTRealInverse(n, half_r.data(), half_i.data(), x.data()));
        worst = 0;
        peak = 0;
        for (int t = 0; t < n; t += stride) {
            long double r, i;
            dft.Bin(sr, si, t, r, i, true);
            peak = std::max(peak, std::fabs(r));
            worst = std::max(worst, std::fabs(r - x[size_t(t)]));
        }
        EXPECT_LT(worst, 1e-14L * peak) << n << " real inverse";
    }
    EXPECT_FALSE(FFTComplex(12, nullptr, nullptr, false));
    EXPECT_FALSE(FFTRealForward(1, nullptr, nullptr, nullptr, 1));
    EXPECT_FALSE(FFTRealInverse(24, nullptr, nullptr, nullptr));
}

TEST(FFT, RealTransformsOnTheArraysMatchTheComplexOnes)
{
    // ForwardRealFFT gives the lower half of ForwardFFT's bins; InverseRealFFT
    // gives the real part of the complex inverse of the whole spectrum, also
    // when a filter left it not quite conjugate-symmetric (its symmetric
    // part then counts).
    const int n = 256;
    auto a = Array(n + 3, 1e-3);
    for (int i = 1; i <= n + 3; ++i)
        a->SetValue(i, 3 * std::cos(0.21 * i) + std::sin(1.3 * i) + 0.25);
    std::unique_ptr<TDoubleData> fr, fi, hr, hi;
    int32_t err = 1, err2 = 1;
    ForwardFFT(a.get(), n + 3, fr, fi, err);
    ForwardRealFFT(a.get(), n + 3, hr, hi, err2);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(err2, 0);
    EXPECT_EQ(hr->NrOfValids, n / 2 + 1);
    EXPECT_EQ(hr->DeltaX, fr->DeltaX);
    for (int i = 1; i <= n / 2 + 1; ++i) {
        EXPECT_EQ(hr->GetValue(i), fr->GetValue(i)) << i;
        EXPECT_EQ(hi->GetValue(i), fi->GetValue(i)) << i;
    }
    // Weigh bins asymmetrically, as a band filter at the top of the band does.
    for (int i = 1; i <= n; ++i) {
        const double w = i > n / 2 - 3 && i < n / 2 + 6 ? 0.1 * (i % 7) : 0;
        fr->SetValue(i, fr->GetValue(i) * w);
        fi->SetValue(i, fi->GetValue(i) * w);
    }
    for (int i = 1; i <= n / 2 + 1; ++i) {
        const int m = i == 1 ? 1 : n - i + 2;
        hr->SetValue(i, (fr->GetValue(i) + fr->GetValue(m)) / 2);
        hi->SetValue(i, (fi->GetValue(i) - fi->GetValue(m)) / 2);
    }
    auto out = Array(n);
    InverseRealFFT(n, hr.get(), hi.get(), out.get(), err2);
    ComplexFFT(n, fr.get(), fi.get(), err, true);
    ASSERT_EQ(err2, 0);
    EXPECT_EQ(out->NrOfValids, n);
    EXPECT_DOUBLE_EQ(out->DeltaX, fr->DeltaX);
    for (int i = 1; i <= n; ++i)
        EXPECT_NEAR(out->GetValue(i), fr->GetValue(i), 1e-14) << i;
    // Errors: not a power of two, arrays too short.
    err2 = 0;
    InverseRealFFT(96, hr.get(), hi.get(), out.get(), err2);
    EXPECT_EQ(err2, 1);
    err2 = 7;
    InverseRealFFT(4 * n, hr.get(), hi.get(), out.get(), err2);
    EXPECT_EQ(err2, 7);
}
