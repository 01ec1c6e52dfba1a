#pragma once
// The windowed Fourier sum as the calculator computed it before its sums
// ran in double precision: every product and sum in long double, the
// rotation built from exactly evaluated factors per 64-sample block. The
// tests hold the calculator's sums to it; the benchmark runs it beside them.
#include "core/MathConsts.h"
#include "engine/KQDCalcs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace ExtendedDFT {

using KQMath::PiL;
using KQMath::TwoPiL;

inline void SinCos(long double x, long double& s, long double& c)
{
    s = std::sin(x);
    c = std::cos(x);
}

// cos and sin of Phase0 + Step * k for k = 0 .. Count - 1, k split as
// 4096 a + 64 b + c: every value is a product of three factors that are
// themselves products of at most two exactly evaluated ones, so the error
// stays at a few units of the last place of long double and does not grow
// along the window (unlike a running rotation).
class TRotor {
public:
    void Prepare(long double Phase0, long double Step, int64_t Count)
    {
        std::array<long double, 8> c8, s8, c64, s64;
        for (int j = 0; j < 8; ++j) {
            SinCos(Step * j, s8[size_t(j)], c8[size_t(j)]);
            SinCos(Step * (8 * j), s64[size_t(j)], c64[size_t(j)]);
        }
        for (int j = 0; j < 64; ++j) { // lo: Step * j
            Mul(c64[size_t(j / 8)], s64[size_t(j / 8)], c8[size_t(j % 8)], s8[size_t(j % 8)],
                LoC[size_t(j)], LoS[size_t(j)]);
        }
        for (int j = 0; j < 8; ++j) {
            SinCos(Step * (64 * j), s8[size_t(j)], c8[size_t(j)]);
            SinCos(Step * (512 * j), s64[size_t(j)], c64[size_t(j)]);
        }
        for (int j = 0; j < 64; ++j) { // mid: Step * 64 j
            Mul(c64[size_t(j / 8)], s64[size_t(j / 8)], c8[size_t(j % 8)], s8[size_t(j % 8)],
                MidC[size_t(j)], MidS[size_t(j)]);
        }
        const size_t nHi = size_t(Count / 4096 + 1);
        HiC.resize(nHi);
        HiS.resize(nHi);
        for (size_t j = 0; j < nHi; ++j)
            SinCos(Phase0 + Step * (4096.0L * j), HiS[j], HiC[j]);
    }

    // cos and sin at the start of the 64-sample block beginning at k0.
    void Block(int64_t k0, long double& c, long double& s) const
    {
        const size_t a = size_t(k0 / 4096), b = size_t((k0 % 4096) / 64);
        Mul(HiC[a], HiS[a], MidC[b], MidS[b], c, s);
    }

    static void Mul(long double c1, long double s1, long double c2, long double s2,
                    long double& c, long double& s)
    {
        c = c1 * c2 - s1 * s2;
        s = s1 * c2 + c1 * s2;
    }

    std::array<long double, 64> LoC, LoS, MidC, MidS;
    std::vector<long double> HiC, HiS;
};

struct TSums {
    long double Sc = 0, Sq = 0;       // plain sums of the weighted products
    long double CFirst = 0, QFirst = 0;
    long double CLast = 0, QLast = 0; // weighted products of the last sample
};

// Sum over k = 0..n of y[k] w(k) (cos, sin)(phase0 + omega k). Win selects
// the weight; the cosine windows take x = -pi + k thetaW.
template <LimWindow Win>
inline
void SumProducts(const double* y, int64_t n, const TRotor& Sig, const TRotor& Wnd, long double L,
                 long double ThetaW, TSums& S)
{
    long double sc = 0, sq = 0;
    for (int64_t k0 = 0; k0 <= n; k0 += 64) {
        long double bc, bs, wbc = 1, wbs = 0;
        Sig.Block(k0, bc, bs);
        if constexpr (Win == HanningWin || Win == HammingWin || Win == SincWin)
            Wnd.Block(k0, wbc, wbs);
        const int64_t cnt = std::min<int64_t>(n - k0, 63);
        for (int64_t j = 0; j <= cnt; ++j) {
            const size_t jj = size_t(j);
            const long double c = bc * Sig.LoC[jj] - bs * Sig.LoS[jj];
            const long double q = bs * Sig.LoC[jj] + bc * Sig.LoS[jj];
            long double w;
            if constexpr (Win == RectangleWin) {
                w = 1;
            } else if constexpr (Win == TriangleWin) {
                const int64_t k = k0 + j;
                const long double a = k / L;
                w = 2 * (k <= L / 2 ? 2 * a : 2 * (1 - a));
            } else if constexpr (Win == HanningWin) {
                w = 1 - (wbc * Wnd.LoC[jj] - wbs * Wnd.LoS[jj]); // 1 + cos x
            } else if constexpr (Win == HammingWin) {
                w = (0.46L * (1 - (wbc * Wnd.LoC[jj] - wbs * Wnd.LoS[jj])) + 0.08L) / 0.54L;
            } else {
                const long double x = -PiL + (k0 + j) * ThetaW;
                const long double sw = wbs * Wnd.LoC[jj] + wbc * Wnd.LoS[jj];
                w = std::fabs(x) < 1e-12L ? 1 : -sw / x; // sin x / x
            }
            const long double yw = y[k0 + j] * w;
            const long double pc = yw * c;
            const long double pq = yw * q;
            sc += pc;
            sq += pq;
            if (k0 == 0 && j == 0) {
                S.CFirst = pc;
                S.QFirst = pq;
            }
            S.CLast = pc; // ends as the product of sample n
            S.QLast = pq;
        }
    }
    S.Sc = sc;
    S.Sq = sq;
}

} // namespace ExtendedDFT

inline bool ExtendedWindowedDFT(const TDoubleData& D, int32_t ValidCount, int32_t s, int32_t P,
                                long double spp, LimWindow LimWin, double f,
                                long double XOffset, long double& Re, long double& Im)
{
    using namespace ExtendedDFT;
    const long double L = P * spp;
    if (!(L >= 1) || !std::isfinite(L))
        return false;
    const int64_t n = int64_t(std::trunc(L));
    const long double r = L - n;
    const bool partial = r > 1e-12L;
    const int64_t need = s + n + (partial ? 1 : 0);
    if (n < 1 || s < 1 || ValidCount < need || D.NrOfValues < need)
        return false;

    // Time of sample s + k: (k - XOffset) * DeltaX.
    const double* y = D.Data() + (s - 1);
    const long double omega = TwoPiL * (long double)f * (long double)D.DeltaX;
    const long double phase0 = -omega * XOffset;
    const long double thetaW = TwoPiL / L;

    TRotor sig, wnd;
    sig.Prepare(phase0, omega, n + 1);
    const bool cosWindow = LimWin == HanningWin || LimWin == HammingWin || LimWin == SincWin;
    if (cosWindow)
        wnd.Prepare(0, thetaW, n + 1);

    TSums sums;
    switch (LimWin) {
    case RectangleWin:
        SumProducts<RectangleWin>(y, n, sig, wnd, L, thetaW, sums);
        break;
    case TriangleWin:
        SumProducts<TriangleWin>(y, n, sig, wnd, L, thetaW, sums);
        break;
    case HanningWin:
        SumProducts<HanningWin>(y, n, sig, wnd, L, thetaW, sums);
        break;
    case HammingWin:
        SumProducts<HammingWin>(y, n, sig, wnd, L, thetaW, sums);
        break;
    case SincWin:
        SumProducts<SincWin>(y, n, sig, wnd, L, thetaW, sums);
        break;
    default: {
        // Any other window value weighs every sample 1.
        SumProducts<RectangleWin>(y, n, sig, wnd, L, thetaW, sums);
        break;
    }
    }
    // Trapezoidal sums over s..s+n.
    long double sc = sums.Sc - (sums.CFirst + sums.CLast) / 2;
    long double sq = sums.Sq - (sums.QFirst + sums.QLast) / 2;

    if (partial) {
        // Partial interval up to the window end s + L: the unweighted products
        // of the last window sample and the next one, interpolated, times the
        // weight at the window end.
        long double s0, c0a, s1, c1a;
        SinCos(phase0 + omega * n, s0, c0a);
        SinCos(phase0 + omega * (n + 1), s1, c1a);
        const long double c0 = y[n] * c0a, q0 = y[n] * s0;
        const long double c1 = y[n + 1] * c1a, q1 = y[n + 1] * s1;
        const long double wE = TKQgDCalculator::GetWindowWeight(double(s + L), s, double(L), LimWin);
        sc += r * (sums.CLast + wE * (c0 + r * (c1 - c0))) / 2;
        sq += r * (sums.QLast + wE * (q0 + r * (q1 - q0))) / 2;
    }
    Re = 2 * sc / L;
    Im = -2 * sq / L;
    return true;
}
