#pragma once
// A plain implementation of the windowed Fourier sum: every sample's cosine,
// sine and window weight evaluated on their own, the trapezoidal sum taken
// pair by pair. The tests compare the calculator's sums with it, and the
// benchmark runs both side by side.
#include "engine/KQDCalcs.h"

#include <cmath>
#include <numbers>

inline bool ReferenceWindowedDFT(const TDoubleData& D, int32_t ValidCount, int32_t s, int32_t P,
                                 long double spp, LimWindow LimWin, double f,
                                 long double XOffset, long double& Re, long double& Im)
{
    constexpr long double twoPi = 2 * std::numbers::pi_v<long double>;
    const long double L = P * spp;
    const long double n = std::trunc(L);
    const long double r = L - n;
    const bool partial = r > 1e-12L;
    if (n < 1 || ValidCount < s + n + (partial ? 1 : 0))
        return false;
    auto arg = [&](int32_t i) {
        return twoPi * f * ((i - s - XOffset) * (long double)D.DeltaX);
    };
    long double sc = 0, sq = 0, cPrev = 0, qPrev = 0;
    const int32_t last = s + int32_t(n);
    for (int32_t i = s; i <= last; ++i) {
        const long double w = TKQgDCalculator::GetWindowWeight(i, s, double(L), LimWin);
        const long double y = D.GetValue(i);
        const long double c = y * std::cos(arg(i)) * w;
        const long double q = y * std::sin(arg(i)) * w;
        if (i > s) {
            sc += (cPrev + c) / 2;
            sq += (qPrev + q) / 2;
        }
        cPrev = c;
        qPrev = q;
    }
    if (partial) {
        const long double y0 = D.GetValue(last), y1 = D.GetValue(last + 1);
        const long double c0 = y0 * std::cos(arg(last)), q0 = y0 * std::sin(arg(last));
        const long double c1 = y1 * std::cos(arg(last + 1)), q1 = y1 * std::sin(arg(last + 1));
        const long double wE = TKQgDCalculator::GetWindowWeight(double(s + L), s, double(L), LimWin);
        sc += r * (cPrev + wE * (c0 + r * (c1 - c0))) / 2;
        sq += r * (qPrev + wE * (q0 + r * (q1 - q0))) / 2;
    }
    Re = 2 * sc / L;
    Im = -2 * sq / L;
    return true;
}
