// Radix-2 FFT on pairs of double arrays.
#include "engine/FFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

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
