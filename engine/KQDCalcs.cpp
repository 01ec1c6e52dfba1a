// The C tan delta calculator.
#include "engine/KQDCalcs.h"

#include "engine/FFT.h"
#include "core/MathConsts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <type_traits>

using KQMath::PiL;
using KQMath::TwoPiL;

namespace {

inline void SinCos(long double x, long double& s, long double& c)
{
    s = std::sin(x);
    c = std::cos(x);
}

// Positions up to 1e-12 past either edge still count as inside, so the samples on the edges
// themselves keep their weight when ii carries a tiny rounding error.
bool Outside(long double ii, long double iStart, long double mm)
{
    return ii < iStart - 1e-12L || ii > iStart + mm + 1e-12L;
}

// x of the cosine windows: 2 pi (ii - iStart - mm/2) / mm, from -pi to pi.
long double CosWindowX(long double ii, long double iStart, long double mm)
{
    // The x runs from -pi at iStart through 0 at the middle to pi at iStart + mm. With iStart = 1
    // and mm = 8, position 5 is the middle and gives 0, and position 1 gives -pi.
    return TwoPiL * (ii - iStart - mm / 2) / mm;
}

// One routine holds the shapes of all windows; the public Get...Weight methods only rescale it.
// The triangle, Hanning and Hamming forms are scaled to a mean of 1 over the window, so their
// peaks are 2, 2 and 1 / 0.54. The sinc peaks at 1 and gets no such scaling.
long double WeightAt(long double ii, long double iStart, long double mm, LimWindow LimWin)
{
    // Written as !(mm > 0) so that a NaN length also ends here, before the divisions by mm below.
    if (!(mm > 0) || Outside(ii, iStart, mm))
        return 0;
    switch (LimWin) {
    case RectangleWin:
        return 1;
    case TriangleWin: {
        const long double a = (ii - iStart) / mm;
        // The inner part is a triangle from 0 to 1 and back, and the factor 2 brings its mean to
        // 1. A quarter into the window a = 0.25 and the weight is 1, in the middle it is 2, and at
        // three quarters it is 1 again.
        return 2 * (ii <= iStart + mm / 2 ? 2 * a : 2 * (1 - a));
    }
    case HanningWin:
        return 1 + std::cos(CosWindowX(ii, iStart, mm));
    case HammingWin:
        return (0.46L * (1 + std::cos(CosWindowX(ii, iStart, mm))) + 0.08L) / 0.54L;
    case SincWin: {
        const long double x = CosWindowX(ii, iStart, mm);
        // sin x / x is 0 / 0 in the middle of the window, so its limit 1 is used there.
        return std::fabs(x) < 1e-12L ? 1 : std::sin(x) / x;
    }
    }
    return 1;
}

// The sum of Count values Acc with their gathered rounding errors Err,
// added up with a two-sum so that no rounding of the additions is lost.
double CompensatedSum(const double* Acc, const double* Err, int64_t Count)
{
    // Here s is the running sum and e gathers what each addition rounds away. Adding 1 to s = 1e16
    // leaves t = 1e16 and v = 0, and the lost 1 goes to e. The compiler must not reorder these
    // terms: simplified as algebra, the correction cancels to 0.
    double s = 0, e = 0;
    for (int64_t j = 0; j < Count; ++j) {
        const double t = s + Acc[j];
        const double v = t - s;
        e += (s - (t - v)) + (Acc[j] - v) + Err[j];
        s = t;
    }
    return s + e;
}

// Counts samples: the smaller of the valid count and the capacity.
int32_t Usable(const TDoubleData& D)
{
    // A negative count becomes 0, so callers can take the result as a loop bound or a length.
    return std::max(0, std::min(D.NrOfValids, D.NrOfValues));
}

} // namespace

// ---------------------------------------------------------------------------
// Window weights

long double TKQgDCalculator::GetRectangularWeight(double ii, double iStart, double mm)
{
    return WeightAt(ii, iStart, mm, RectangleWin);
}

long double TKQgDCalculator::GetTriangularWeight(double ii, double iStart, double mm)
{
    // Halving turns the mean-1 scale into the plain triangle with a peak of 1.
    return WeightAt(ii, iStart, mm, TriangleWin) / 2;
}

long double TKQgDCalculator::GetDFTTriangularWeight(double ii, double iStart, double mm)
{
    return WeightAt(ii, iStart, mm, TriangleWin);
}

long double TKQgDCalculator::GetHanningWeight(double ii, double iStart, double mm)
{
    // Halved to the usual form 0.5 (1 + cos x), which peaks at 1.
    return WeightAt(ii, iStart, mm, HanningWin) / 2;
}

long double TKQgDCalculator::GetDFTHanningWeight(double ii, double iStart, double mm)
{
    return WeightAt(ii, iStart, mm, HanningWin);
}

long double TKQgDCalculator::GetHammingWeight(double ii, double iStart, double mm)
{
    // Multiplying by 0.54 gives 0.54 + 0.46 cos x, with a peak of 1 and 0.08 at both ends.
    // BandFilter uses this form.
    return WeightAt(ii, iStart, mm, HammingWin) * 0.54L;
}

long double TKQgDCalculator::GetDFTHammingWeight(double ii, double iStart, double mm)
{
    return WeightAt(ii, iStart, mm, HammingWin);
}

long double TKQgDCalculator::GetSincWeight(double ii, double iStart, double mm)
{
    return WeightAt(ii, iStart, mm, SincWin);
}

long double TKQgDCalculator::GetWindowWeight(double ii, double iStart, double mm,
                                             LimWindow LimWin)
{
    // A value outside the listed ones gets weight 1 at every position, even beyond the window,
    // because WeightAt and its range check are never reached. WindowedDFT treats such a value the
    // same way by summing with the rectangle.
    switch (LimWin) {
    case RectangleWin:
    case TriangleWin:
    case HanningWin:
    case HammingWin:
    case SincWin:
        return WeightAt(ii, iStart, mm, LimWin);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Windowed Fourier sum

namespace {

// Samples per block of the sums: one accumulator per position in the block,
// so the loops over a block have no dependence between iterations and run
// as vector code.
constexpr int64_t SumBlock = 64;

// cos and sin of Phase0 + Step * k, k = 64 b + j: the value at each block
// start is a product of two factors evaluated exactly in long double
// (4096 a and 64 b' with 64 b = 4096 a + 64 b'), rounded to double; within
// the block one more product with the table of the 64 steps. Every value
// is thus a few units of the last place of double off and the error does not
// grow along the window (unlike a running rotation).
class TBlockRotor {
public:
    // Fills three tables that split k like digits: k = 4096 a + 64 b + j. Sample 5000 is 4096 * 1
    // + 64 * 14 + 8. Count must be at least the highest k plus one, since it sets the number of
    // 4096 steps; Block reads the tables without a bounds check. Prepare has to run before the
    // first call of Block.
    void Prepare(long double Phase0, long double Step, int64_t Count)
    {
        std::array<long double, 8> c8, s8, c64, s64;
        // Eight fine and eight coarse angles give all 64 entries as products, so 16 sine and
        // cosine pairs are evaluated instead of 64. Entry 29 is the product of 8 * 3 and 5.
        for (int j = 0; j < 8; ++j) {
            SinCos(Step * j, s8[size_t(j)], c8[size_t(j)]);
            SinCos(Step * (8 * j), s64[size_t(j)], c64[size_t(j)]);
        }
        for (int j = 0; j < 64; ++j) { // lo: Step * j
            long double c, s;
            Mul(c64[size_t(j / 8)], s64[size_t(j / 8)], c8[size_t(j % 8)], s8[size_t(j % 8)], c,
                s);
            LoC[j] = double(c);
            LoS[j] = double(s);
        }
        // The same four small arrays are reused for the middle digit, which is possible only
        // because the Lo tables are already finished.
        for (int j = 0; j < 8; ++j) {
            SinCos(Step * (64 * j), s8[size_t(j)], c8[size_t(j)]);
            SinCos(Step * (512 * j), s64[size_t(j)], c64[size_t(j)]);
        }
        for (int j = 0; j < 64; ++j) { // mid: Step * 64 j
            Mul(c64[size_t(j / 8)], s64[size_t(j / 8)], c8[size_t(j % 8)], s8[size_t(j % 8)],
                MidC[size_t(j)], MidS[size_t(j)]);
        }
        // Phase0 enters only in this top table, so it is applied exactly once in each product. The
        // extra entry covers the unfinished stretch of 4096: a Count of 5000 needs entries 0 and
        // 1.
        const size_t nHi = size_t(Count / 4096 + 1);
        HiC.resize(nHi);
        HiS.resize(nHi);
        for (size_t j = 0; j < nHi; ++j)
            SinCos(Phase0 + Step * (4096.0L * j), HiS[j], HiC[j]);
    }

    // cos and sin at the start of the block beginning at sample k0.
    void Block(int64_t k0, double& c, double& s) const
    {
        // k0 must be a multiple of 64; a remainder below 64 would be dropped here without notice.
        // The position inside the block is added by the caller through LoC and LoS.
        const size_t a = size_t(k0 / 4096), b = size_t((k0 % 4096) / 64);
        long double cl, sl;
        Mul(HiC[a], HiS[a], MidC[b], MidS[b], cl, sl);
        c = double(cl);
        s = double(sl);
    }

    // Adds two angles given as cosine and sine pairs, which is a complex multiplication. The
    // inputs are passed by value, so an output may be the same variable as an input.
    static void Mul(long double c1, long double s1, long double c2, long double s2,
                    long double& c, long double& s)
    {
        c = c1 * c2 - s1 * s2;
        s = s1 * c2 + c1 * s2;
    }

    // The Lo tables are double and aligned to 32 bytes because the vector loop reads them for each
    // sample. The Mid and Hi tables stay in long double, as they are used only once per block.
    alignas(32) double LoC[SumBlock], LoS[SumBlock];
    std::array<long double, 64> MidC, MidS;
    std::vector<long double> HiC, HiS;
};

// WindowedDFT needs the first and last products apart from the sums, because its trapezoidal rule
// counts both end samples only half.
struct TDFTSums {
    double Sc = 0, Sq = 0;             // compensated sums of the weighted products
    double CFirst = 0, QFirst = 0;
    double CLast = 0, QLast = 0;       // weighted products of the last sample
};

// Sum over k = 0..n of y[k] w(k) (cos, sin)(phase0 + omega k). Win selects
// the weight; the cosine windows take x = -pi + k ThetaW. Each of the 64
// positions of a block keeps its own sum with its rounding errors gathered
// beside it (two-sum), the positions are added up compensated at the end:
// the sums are as good as those of a wider type, in vector code.
template <LimWindow Win>
inline __attribute__((always_inline)) void SumProductsBody(const double* y, int64_t n,
                                                           const TBlockRotor& Sig,
                                                           const TBlockRotor& Wnd, double L,
                                                           double ThetaW, TDFTSums& S)
{
    // Nothing is carried from position j to j + 1, and each accumulator meets only every 64th
    // sample. That independence is what lets the compiler use vectors without changing the result.
    alignas(32) double accC[SumBlock] = {}, errC[SumBlock] = {};
    alignas(32) double accQ[SumBlock] = {}, errQ[SumBlock] = {};
    alignas(32) double pc[SumBlock], pq[SumBlock], tail[SumBlock];
    // The sample at the centre of the window (x = 0), -1 when none is.
    int64_t Centre = -1;
    if constexpr (Win == SincWin) {
        const double kc = std::nearbyint(L / 2);
        // The test holds when L / 2 is a whole number to within rounding. With L = 200 the centre
        // is sample 100, in the block starting at 64. With L = 201 no sample has x = 0, and Centre
        // stays -1.
        if (std::fabs((kc - L / 2) * ThetaW) < 1e-12)
            Centre = int64_t(kc);
    }
    // The window holds n + 1 samples, 0 to n, hence the <=. With n = 128 a third block runs for
    // the single sample 128.
    for (int64_t k0 = 0; k0 <= n; k0 += SumBlock) {
        const int64_t last = std::min<int64_t>(n - k0, SumBlock - 1); // last position used
        const double* yb = y + k0;
        // The inner loop runs over 64 positions in each block, so a short block is copied and
        // padded instead of reading samples past n. The weights are still computed for the
        // padding, but the zero samples cancel them.
        if (last < SumBlock - 1) {
            // Short last block: the samples after n count as 0.
            std::fill(std::copy_n(yb, last + 1, tail), tail + SumBlock, 0.0);
            yb = tail;
        }
        double bc, bs, wbc = 1, wbs = 0;
        Sig.Block(k0, bc, bs);
        if constexpr (Win == HanningWin || Win == HammingWin || Win == SincWin)
            Wnd.Block(k0, wbc, wbs);
        const double kb = double(k0);
        // One pass over the block; WithCentre only for the block that holds
        // the centre of the sinc window, where the weight is 1.
        auto pass = [&](auto WithCentre) __attribute__((always_inline)) {
            for (int j = 0; j < int(SumBlock); ++j) {
                // Angle addition of the block start and the step j gives the cosine and sine for
                // sample k0 + j without calling a trigonometric function.
                const double c = bc * Sig.LoC[j] - bs * Sig.LoS[j];
                const double q = bs * Sig.LoC[j] + bc * Sig.LoS[j];
                double w = 1;
                if constexpr (Win == TriangleWin) {
                    const double a = (kb + double(j)) / L;
                    const double b = 1 - a;
                    w = 4 * (b < a ? b : a); // 2 (2a up to the middle, 2 (1 - a) after)
                } else if constexpr (Win == HanningWin) {
                    // The Wnd tables hold the angle k ThetaW without the -pi at the window start.
                    // Since cos(a - pi) = -cos a, the sign of the cosine turns to minus here and
                    // in the Hamming line. At k = 0 this gives 1 - 1 = 0, the window edge.
                    w = 1 - (wbc * Wnd.LoC[j] - wbs * Wnd.LoS[j]); // 1 + cos x
                } else if constexpr (Win == HammingWin) {
                    w = (0.46 * (1 - (wbc * Wnd.LoC[j] - wbs * Wnd.LoS[j])) + 0.08) / 0.54;
                } else if constexpr (Win == SincWin) {
                    const double x = (kb + double(j) - L / 2) * ThetaW;
                    // The minus sign comes from sin(a - pi) = -sin a. In the centre block x can be
                    // 0, and the quotient is then not a usable number until the next line replaces
                    // it by 1.
                    w = -(wbs * Wnd.LoC[j] + wbc * Wnd.LoS[j]) / x; // sin x / x
                    if constexpr (decltype(WithCentre)::value)
                        w = std::fabs(x) < 1e-12 ? 1 : w;
                }
                const double yw = yb[j] * w;
                const double xc = yw * c, xq = yw * q;
                pc[j] = xc;
                pq[j] = xq;
                // Two-sum: vc is the part of xc that reached the sum, and errC collects what was
                // lost from both operands. As in CompensatedSum, the order of the operations must
                // stay as written.
                const double tc = accC[j] + xc;
                const double vc = tc - accC[j];
                errC[j] += (accC[j] - (tc - vc)) + (xc - vc);
                accC[j] = tc;
                const double tq = accQ[j] + xq;
                const double vq = tq - accQ[j];
                errQ[j] += (accQ[j] - (tq - vq)) + (xq - vq);
                accQ[j] = tq;
            }
        };
        if (Win == SincWin && Centre >= k0 && Centre < k0 + SumBlock)
            pass(std::true_type{});
        else
            pass(std::false_type{});
        if (k0 == 0) {
            S.CFirst = pc[0];
            S.QFirst = pq[0];
        }
        // Overwritten in each block, so the final block decides. last is the position of sample n
        // there, not 63, so a product of the padding is never taken.
        S.CLast = pc[last]; // ends as the product of sample n
        S.QLast = pq[last];
    }
    S.Sc = CompensatedSum(accC, errC, SumBlock);
    S.Sq = CompensatedSum(accQ, errQ, SumBlock);
}

// The sums compiled twice: for AVX2 with FMA (four lanes per vector) and for
// the baseline, chosen as the transforms choose (FFTUsesAvx2).
template <LimWindow Win>
void SumProductsBase(const double* y, int64_t n, const TBlockRotor& Sig, const TBlockRotor& Wnd,
                     double L, double ThetaW, TDFTSums& S)
{
    // The body is forced inline, so it is compiled anew under the target options of each wrapper.
    // That is why the Base and Avx2 forms can share one source.
    SumProductsBody<Win>(y, n, Sig, Wnd, L, ThetaW, S);
}

#if defined(__x86_64__)
// Must run only on a processor with both AVX2 and FMA; elsewhere its instructions are illegal.
// SumProducts therefore asks FFTUsesAvx2 before each call.
template <LimWindow Win>
__attribute__((target("avx2,fma"))) void SumProductsAvx2(const double* y, int64_t n,
                                                         const TBlockRotor& Sig,
                                                         const TBlockRotor& Wnd, double L,
                                                         double ThetaW, TDFTSums& S)
{
    SumProductsBody<Win>(y, n, Sig, Wnd, L, ThetaW, S);
}
#endif

template <LimWindow Win>
void SumProducts(const double* y, int64_t n, const TBlockRotor& Sig, const TBlockRotor& Wnd,
                 double L, double ThetaW, TDFTSums& S)
{
#if defined(__x86_64__)
    if (FFTUsesAvx2())
        return SumProductsAvx2<Win>(y, n, Sig, Wnd, L, ThetaW, S);
#endif
    SumProductsBase<Win>(y, n, Sig, Wnd, L, ThetaW, S);
}

} // namespace

// Integrates the weighted samples against cos and sin over P periods of spp samples, starting at
// the 1-based sample s. A signal A cos(omega t + phi) gives about Re = A cos phi and Im = A sin
// phi, so the results are peak values, not effective ones. On failure Re and Im are left
// untouched.
bool WindowedDFT(const TDoubleData& D, int32_t ValidCount, int32_t s, int32_t P,
                 long double spp, LimWindow LimWin, double f, long double XOffset,
                 long double& Re, long double& Im)
{
    const long double L = P * spp;
    // L >= 1 turns away P = 0 and a NaN length too, so the later divisions by L are defined.
    if (!(L >= 1) || !std::isfinite(L))
        return false;
    // The window rarely ends on a sample. With P = 3 and spp = 66.7, L is 200.1: n = 200 whole
    // intervals and a remainder r of 0.1, which needs one more sample. From s = 1 that asks for
    // 202 samples, while L = 200 asks for 201.
    const int64_t n = int64_t(std::trunc(L));
    const long double r = L - n;
    const bool partial = r > 1e-12L;
    const int64_t need = s + n + (partial ? 1 : 0);
    if (n < 1 || s < 1 || ValidCount < need || D.NrOfValues < need)
        return false;

    // Time of sample s + k: (k - XOffset) * DeltaX.
    const double* y = D.Data() + (s - 1);
    const long double omega = TwoPiL * (long double)f * (long double)D.DeltaX;
    // Time zero lies XOffset samples after the window start. Putting the offset into the phase
    // lets two inputs that start at different fractions of a sample share one time axis, so their
    // phases can be compared.
    const long double phase0 = -omega * XOffset;
    const long double thetaW = TwoPiL / L;

    TBlockRotor sig, wnd;
    sig.Prepare(phase0, omega, n + 1);
    const bool cosWindow = LimWin == HanningWin || LimWin == HammingWin || LimWin == SincWin;
    // The rectangle and the triangle never read wnd, so it stays unprepared for them.
    if (cosWindow)
        wnd.Prepare(0, thetaW, n + 1);

    TDFTSums sums;
    const double Ld = double(L), thW = double(thetaW);
    switch (LimWin) {
    case TriangleWin:
        SumProducts<TriangleWin>(y, n, sig, wnd, Ld, thW, sums);
        break;
    case HanningWin:
        SumProducts<HanningWin>(y, n, sig, wnd, Ld, thW, sums);
        break;
    case HammingWin:
        SumProducts<HammingWin>(y, n, sig, wnd, Ld, thW, sums);
        break;
    case SincWin:
        SumProducts<SincWin>(y, n, sig, wnd, Ld, thW, sums);
        break;
    case RectangleWin:
    default: // any other window value weighs every sample 1
        SumProducts<RectangleWin>(y, n, sig, wnd, Ld, thW, sums);
        break;
    }
    // Trapezoidal sums over s..s+n.
    long double sc = sums.Sc - ((long double)sums.CFirst + sums.CLast) / 2;
    long double sq = sums.Sq - ((long double)sums.QFirst + sums.QLast) / 2;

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
    // The factor 2 / L turns the integral into an amplitude, which relies on a window weight with
    // a mean of 1. The minus sign makes Im positive for a signal that leads the cosine.
    Re = 2 * sc / L;
    Im = -2 * sq / L;
    return true;
}

// ---------------------------------------------------------------------------
// Period counting

bool CountPeriodsFrequency(const TDoubleData& D, int32_t First, int32_t Last, double& F)
{
    First = std::max(First, 1);
    Last = std::min(Last, D.NrOfValues);
    if (Last - First + 1 < 2 || !(D.DeltaX > 0))
        return false;
    const double* v = D.Data();
    double mx = v[First - 1], mn = v[First - 1];
    for (int32_t i = First; i < Last; ++i) {
        mx = std::max(mx, v[i]);
        mn = std::min(mn, v[i]);
    }
    if (!(mx > mn))
        return false;
    // Noise around the middle must not count as crossings, so a half wave counts only once the
    // signal passes halfway to its extreme. For values from -10 to 10 the limits are 5 and -5.
    const double mid = (mx + mn) / 2;
    const double hi = mid + (mx - mid) / 2;
    const double lo = mid - (mid - mn) / 2;

    // A start between the limits gives side 0. The first arrival at a limit then only sets the
    // side and is not counted, because the half wave before it is incomplete.
    int side = v[First - 1] > hi ? 1 : (v[First - 1] < lo ? -1 : 0);
    double lastCross = 0;
    bool haveCross = false;
    int32_t count = 0;
    double first = 0, closing = 0;
    int32_t periods = 0;
    for (int32_t i = First; i < Last; ++i) { // sample i + 1 (0-based i)
        const double y0 = v[i - 1], y1 = v[i];
        if ((y0 < mid) != (y1 < mid)) {
            // Linear interpolation between two samples, as a 1-based position: for i = 5, y0 = -1,
            // y1 = 3 and mid = 0 it gives 5.25. Each new crossing replaces the former, so the one
            // kept is the last before the signal reaches a limit.
            lastCross = (y1 != y0) ? (i + (mid - y0) / (y1 - y0)) : (i + 0.5);
            haveCross = true;
        }
        int newSide = 0;
        if (y1 > hi && side != 1)
            newSide = 1;
        else if (y1 < lo && side != -1)
            newSide = -1;
        if (newSide == 0)
            continue;
        if (side != 0 && haveCross) {
            ++count;
            if (count == 1) {
                // The first counted crossing opens the measurement. Only odd counts after it close
                // it again, as they have the same direction: count 3 closes one period, count 5
                // two. An error in the middle level shifts such crossings alike and largely
                // cancels.
                first = lastCross;
            } else if ((count - 1) % 2 == 0) {
                closing = lastCross;
                periods = (count - 1) / 2;
            }
        }
        side = newSide;
    }
    if (periods < 1 || !(closing > first))
        return false;
    // With 2 periods between positions 10.5 and 210.5 and a step of 0.001 this gives 2 / 0.2 = 10.
    F = periods / ((closing - first) * D.DeltaX);
    return true;
}

// ---------------------------------------------------------------------------
// Frequency estimate

// Zeroes every bin outside Bin +- 4 and its mirror N - Bin + 2, weighs the
// bins inside with a Hamming weight of length 8 (the centre bins stay 1).
// The spectrum of a real signal is kept as its bins 1 .. N/2 + 1, the upper
// half being their mirror; of the filtered full spectrum only the part that
// gives the real signal remains, so each bin takes the mean of its own
// weight and that of its mirror bin.
void TKQgDCalculator::BandFilter(int32_t N, int32_t Bin)
{
    double* re = ReArray->Data();
    double* im = ImArray->Data();
    // Bins are 1-based with bin 1 at frequency 0, so bin i and bin N - i + 2 belong together. With
    // N = 1024 and Bin = 5 the mirror is bin 1021.
    const int32_t mirror = N - Bin + 2;
    auto weight = [&](int32_t i) {
        if (i == Bin || i == mirror)
            return 1.0;
        // The Hamming window is centred on the bin and 8 wide: direct neighbours get about 0.865
        // and the bins 4 away 0.08.
        if (std::abs(i - Bin) <= 4)
            return double(GetHammingWeight(i, Bin - 4, 8));
        if (std::abs(i - mirror) <= 4)
            return double(GetHammingWeight(i, mirror - 4, 8));
        return 0.0;
    };
    for (int32_t i = 1; i <= N / 2 + 1; ++i) {
        // Bin 1 has no mirror inside 1 .. N and is paired with itself. The index N - i + 2 would
        // be N + 1 there.
        const double w = (weight(i) + weight(i == 1 ? 1 : N - i + 2)) / 2;
        re[i - 1] *= w;
        im[i - 1] *= w;
    }
}

// Steps 1 to 5: spectrum, peak bin (or the bin of the given frequency),
// at least about four periods, band filter and inverse transform, and for an
// estimated frequency period counting on the middle of the filtered signal.
// Spectral / SpecF tell whether a peak bin was found and its frequency.
bool TKQgDCalculator::SpectralEstimate(const TDoubleData* Src, double& F, bool Given,
                                       const TCalcOptRec& Options, double& dF, int32_t& Bin,
                                       int32_t& N, bool& Spectral)
{
    // Spectral turns true as soon as a bin is chosen, even if a later step fails.
    // EstimateFrequency depends on this to fall back on the spectral value after a false return.
    Spectral = false;
    dF = 0;
    if (!Src || !(Src->DeltaX > 0))
        return false;
    int32_t err = 0;
    const int32_t count = Usable(*Src);
    ForwardRealFFT(Src, count, ReArray, ImArray, err);
    if (err != 0)
        return false;
    // N is the length used for the bin spacing dF and for the inverse transform, and it can be
    // less than count. Bin i stands for the frequency (i - 1) dF.
    N = FloorPow2(count);
    dF = 1.0 / (N * Src->DeltaX);
    const int32_t half = N / 2;

    if (!Given) {
        const long double lim = std::nearbyint((long double)Options.cMaxFreq / dF);
        // A cMaxFreq that rounds to 0 bins or less, or to more than N / 2, means a search up to N
        // / 2. The limit also keeps the cast to int32_t in range.
        int32_t limit = (lim <= 0 || lim > half) ? half : int32_t(lim);
        Bin = 2;
        bool found = false;
        // With cMainFreq set, the lowest bin within 5 % of it that has a magnitude above 0 is
        // taken. The search for the strongest bin runs only if there is none. Both loops start at
        // bin 2 and so leave out the constant part of the signal.
        if (std::fabs(Options.cMainFreq) > 1e-12) {
            for (int32_t i = 2; i <= limit; ++i) {
                const double fi = (i - 1) * dF;
                if (fi > 0.95 * Options.cMainFreq && fi < 1.05 * Options.cMainFreq &&
                    BinMagnitude(ReArray.get(), ImArray.get(), i) > 0) {
                    Bin = i;
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            // Starting from -1 lets even a spectrum of zeros select bin 2, and the strict
            // comparison keeps the lowest of equally strong bins.
            double best = -1;
            for (int32_t i = 2; i <= limit; ++i) {
                const double m = BinMagnitude(ReArray.get(), ImArray.get(), i);
                if (m > best) {
                    best = m;
                    Bin = i;
                }
            }
        }
        F = (Bin - 1) * dF;
        Spectral = true;
    } else {
        // A given frequency is moved to the nearest bin only for the filter; F itself keeps its
        // exact value. With dF = 0.5, 50 Hz belongs to bin 101.
        Bin = int32_t(std::clamp<long double>(std::nearbyint(F / dF + 1), 2, half));
    }

    // The block of N samples must hold more than 3.998 periods. An estimated F is a multiple of
    // dF, so bin 4 with 3 periods is refused and bin 5 with 4 passes.
    if (!(F > 0) || 1.999 / F >= N * Src->DeltaX / 2)
        return false;

    BandFilter(N, Bin);
    // The filtered signal replaces the spectrum in ReArray. BandFilteredCopy later reads it from
    // there, so no other transform may come in between.
    InverseRealFFT(N, ReArray.get(), ImArray.get(), ReArray.get(), err);
    if (err != 0)
        return false;

    if (!Given) {
        double fc = 0;
        // CountPeriodsFrequency takes the sample step from the array it is given, so the step of
        // the source must be set first. The count starts at sample N / 4, leaving out the first
        // quarter of the filtered block.
        ReArray->DeltaX = Src->DeltaX;
        if (!CountPeriodsFrequency(*ReArray, N / 4, N, fc))
            return false;
        F = fc;
    }
    return true;
}

// The real part of the inverse transform in ReArray, from sample N div 4 on,
// as a copy with the step of Src and its offset moved to the new first sample.
bool TKQgDCalculator::BandFilteredCopy(const TDoubleData* Src, int32_t N, int32_t /*Bin*/,
                                       std::unique_ptr<TDoubleData>& Copy)
{
    // For N = 1024 the copy holds samples 256 to 1024, which are 769 values. An N below 4 gives
    // first = 0 and is refused.
    const int32_t first = N / 4;
    const int32_t len = N - first + 1;
    if (first < 1 || len < 1)
        return false;
    Copy = std::make_unique<TDoubleData>(len, true);
    std::copy_n(ReArray->Data() + (first - 1), len, Copy->Data());
    Copy->NrOfValids = len;
    Copy->DeltaX = Src->DeltaX;
    // The time of each sample is kept: 255 samples are dropped for N = 1024, so an offset of 0.3
    // becomes -254.7, and the new first sample lies 254.7 steps after time zero, as before.
    Copy->XOffset = Src->XOffset - (first - 1);
    Copy->RecordTime = Src->RecordTime;
    Copy->Min = Src->Min;
    Copy->Max = Src->Max;
    return true;
}

// F is input and output: a value of at least 1e-12 is a given frequency and is never changed,
// anything smaller asks for an estimate. FiltU and FiltI receive the filtered copies when
// cFilterData is set and both are passed.
bool TKQgDCalculator::EstimateFrequency(const TDoubleData* U, const TDoubleData* I, double& F,
                                        const TCalcOptRec& Options,
                                        std::unique_ptr<TDoubleData>* FiltU,
                                        std::unique_ptr<TDoubleData>* FiltI)
{
    // cTestFreq selects the input that supplies the frequency. The other one only passes through
    // the same filter.
    const TDoubleData* src = Options.cTestFreq ? I : U;
    const TDoubleData* other = Options.cTestFreq ? U : I;
    const bool given = F >= 1e-12;
    const bool filter = Options.cFilterData && FiltU && FiltI;
    if (given && !filter)
        return true; // nothing of the estimate changes a given frequency
    if (!src)
        return false;

    double fEst = given ? F : 0;
    double dF = 0;
    int32_t bin = 0, n = 0;
    bool spectral = false;
    bool ok = SpectralEstimate(src, fEst, given, Options, dF, bin, n, spectral);
    const double specF = spectral ? (bin - 1) * dF : 0;

    if (ok && filter) {
        std::unique_ptr<TDoubleData> fs, fo;
        // The copy must be taken now, since the transform of the other input overwrites ReArray
        // and ImArray.
        ok = BandFilteredCopy(src, n, bin, fs);
        if (ok) {
            int32_t err = 0;
            ok = other && Usable(*other) >= n;
            if (ok) {
                // The same n and bin are used as for the source, so both inputs get identical
                // weights and their ratio at the measured frequency is not changed by the filter.
                // This is also why the other input must have at least n usable samples.
                ForwardRealFFT(other, n, ReArray, ImArray, err);
                ok = err == 0;
            }
            if (ok) {
                BandFilter(n, bin);
                InverseRealFFT(n, ReArray.get(), ImArray.get(), ReArray.get(), err);
                ok = err == 0 && BandFilteredCopy(other, n, bin, fo);
            }
        }
        // The results are handed over only when both copies exist. Prepare can therefore expect
        // either two filtered inputs or none.
        if (ok) {
            *(Options.cTestFreq ? FiltI : FiltU) = std::move(fs);
            *(Options.cTestFreq ? FiltU : FiltI) = std::move(fo);
        }
    }

    if (ok) {
        if (!given) {
            // The count on the filtered middle of the block is biased by the
            // band filter; count whole periods on the raw block and keep that
            // value unless it strays from the spectral one by more than a bin.
            double fRaw = 0;
            if (CountPeriodsFrequency(*src, 1, Usable(*src), fRaw) && std::fabs(fRaw - fEst) <= dF)
                fEst = fRaw;
        }
        F = fEst;
        return true;
    }

    // Fallback.
    if (given)
        return true;
    double fCount = 0;
    const bool counted = CountPeriodsFrequency(*src, 1, Usable(*src), fCount);
    const bool haveSpectral = spectral && dF > 1e-12;
    // The count wins only if it lies within one bin of the spectral value. With dF = 0.5 and specF
    // = 50 a count of 50.3 is taken, while 51 is dropped in favour of 50.
    if (haveSpectral && (!counted || std::fabs(fCount - specF) > dF))
        F = specF;
    else if (counted)
        F = fCount;
    else {
        F = 0;
        return false;
    }
    return true;
}

// Estimates from a single array and returns 0 when the spectral steps fail. Unlike
// EstimateFrequency it has no fallback to a plain count.
double TKQgDCalculator::DCalcFrequency(const TDoubleData* AData, TCalcOptRec CalcOptions)
{
    if (!AData)
        return 0;
    double f = 0, dF = 0;
    int32_t bin = 0, n = 0;
    bool spectral = false;
    if (!SpectralEstimate(AData, f, false, CalcOptions, dF, bin, n, spectral))
        return 0;
    double fRaw = 0;
    if (CountPeriodsFrequency(*AData, 1, Usable(*AData), fRaw) && std::fabs(fRaw - f) <= dF)
        f = fRaw;
    return f;
}

double TKQgDCalculator::DoubleCalcFrequency(TUIDoubleData* AUIData, TCalcOptRec CalcOptions)
{
    if (!AUIData || !AUIData->UData || !AUIData->IData)
        return 0;
    double f = 0;
    // Only the frequency is wanted, so filtering is switched off in the local copy of the options.
    // With f = 0 the estimate is always made.
    CalcOptions.cFilterData = false;
    if (!EstimateFrequency(AUIData->UData.get(), AUIData->IData.get(), f, CalcOptions, nullptr,
                           nullptr))
        return 0;
    return f;
}

// ---------------------------------------------------------------------------
// Block evaluation

struct TKQgDCalculator::TWorkPair {
    const TDoubleData* U = nullptr;
    const TDoubleData* I = nullptr;
    std::unique_ptr<TDoubleData> OwnU, OwnI;   // aligned or low-passed copies
    std::unique_ptr<TDoubleData> FiltU, FiltI; // band-filtered copies
    int32_t sU = 1, sI = 1;                    // window starts
    long double xU = 0, xI = 0;                // offsets of the window starts
    int32_t nU = 0, nI = 0;                    // usable sample counts
};

// Start alignment, optional low-pass, frequency estimate and the checks of
// the counts, steps and frequency. The caller's arrays are left unchanged:
// the alignment lives in the work pair.
bool TKQgDCalculator::Prepare(TUIDoubleData* AUIData, const TCalcOptRec& Options, int32_t Len,
                              double& AFrequency, TWorkPair& W)
{
    const TDoubleData* u = AUIData->UData.get();
    const TDoubleData* i = AUIData->IData.get();
    W.U = u;
    W.I = i;
    W.xU = u->XOffset;
    W.xI = i->XOffset;

    const bool copies = Options.cFilterData || Options.cLowPassFilter;
    if (std::fabs(u->XOffset) > 1e-12 || std::fabs(i->XOffset) > 1e-12) {
        // An offset times its step is the time from the first sample to time zero, so the input
        // with the larger product began earlier.
        const long double tU = (long double)u->XOffset * u->DeltaX;
        const long double tI = (long double)i->XOffset * i->DeltaX;
        // The earlier input skips round(c) samples and keeps the fraction.
        const bool refEarlier = tU > tI;
        const long double c = refEarlier ? (tU - tI) / u->DeltaX : (tI - tU) / i->DeltaX;
        // A step of 0 makes the quotient infinite or NaN, and this check stops it before the cast
        // to an integer.
        if (!std::isfinite(c))
            return false;
        const long double rc = std::nearbyint(c);
        if (rc > 2147483647.0L)
            return false;
        const int32_t skip = int32_t(rc);
        if (refEarlier) {
            W.sU += skip;
            // Example with equal steps: offsets 10.3 and 0 give c = 10.3, so the reference starts
            // at sample 11 with xU = 0.3. Time zero is now the first sample of the later input,
            // whose offset becomes 0.
            W.xU = c - rc;
            W.xI = 0;
        } else {
            W.sI += skip;
            W.xI = c - rc;
            W.xU = 0;
        }
    }
    if (copies) {
        // The skipped samples are left out of the copies, which is why the starts go back to 1
        // below. Doing that before the copying would lose the alignment. The fractions go into
        // XOffset, from where BandFilteredCopy carries them on.
        W.OwnU = TDoubleData::CreateReducedCopy(*u, W.sU, u->NrOfValids);
        W.OwnI = TDoubleData::CreateReducedCopy(*i, W.sI, i->NrOfValids);
        W.OwnU->XOffset = double(W.xU);
        W.OwnI->XOffset = double(W.xI);
        if (Options.cLowPassFilter) {
            // Both inputs pass through the same taps, so with equal sample steps the filter
            // changes their amplitudes by the same factor and leaves the ratio alone.
            FIRLowPass001(W.OwnU.get());
            FIRLowPass001(W.OwnI.get());
        }
        W.U = W.OwnU.get();
        W.I = W.OwnI.get();
        W.sU = 1;
        W.sI = 1;
    }

    double f = AFrequency;
    const bool estimated =
        EstimateFrequency(W.U, W.I, f, Options, Options.cFilterData ? &W.FiltU : nullptr,
                          Options.cFilterData ? &W.FiltI : nullptr);
    // After a failure the caller still sees its own given frequency, or 0 if it had asked for an
    // estimate.
    AFrequency = estimated ? f : (AFrequency >= 1e-12 ? AFrequency : 0);
    if (!estimated)
        return false;
    // The filtered copies begin at a different sample, so starts and offsets must be taken over
    // together with the pointers. The offsets were already corrected in BandFilteredCopy.
    if (W.FiltU && W.FiltI) {
        W.U = W.FiltU.get();
        W.I = W.FiltI.get();
        W.sU = 1;
        W.sI = 1;
        W.xU = W.U->XOffset;
        W.xI = W.I->XOffset;
    }

    W.nU = Usable(*W.U);
    W.nI = Usable(*W.I);
    if (W.nU <= 0 || W.nI <= 0 || !(W.U->DeltaX > 0) || !(W.I->DeltaX > 0) || !(AFrequency > 0))
        return false;
    // Len shortens both inputs or neither. It counts from the start of the arrays, not from sU and
    // sI, so skipped samples use up part of it.
    if (Len > 0 && Len < W.nU && Len < W.nI) {
        W.nU = Len;
        W.nI = Len;
    }
    return true;
}

namespace {

// Quarter turns k of the current onto the voltage axis.
bool RotateToReference(RKQgDResults& Res, int k)
{
    const long double mag = std::sqrt(Res.Uc1Re * Res.Uc1Re + Res.Uc1Im * Res.Uc1Im);
    Res.Uc2Re = mag;
    Res.Uc2Im = 0;
    if (mag <= 1e-15L) {
        Res.Ic2Re = 0;
        Res.Ic2Im = 0;
        return false;
    }
    const long double cs = Res.Uc1Re / mag;
    const long double sn = Res.Uc1Im / mag;
    // Ic1 * e^(-j theta), then k times * j.
    long double re = Res.Ic1Re * cs + Res.Ic1Im * sn;
    long double im = Res.Ic1Im * cs - Res.Ic1Re * sn;
    for (int q = 0; q < (k & 3); ++q) {
        const long double t = re;
        re = -im;
        im = t;
    }
    Res.Ic2Re = re;
    Res.Ic2Im = im;
    return true;
}

// Placement of P whole periods over both inputs.
void PlaceWindow(const TDoubleData& U, const TDoubleData& I, int32_t nU, int32_t nI, int32_t sU,
                 int32_t sI, double f, long double& sppU, long double& sppI, int32_t& P)
{
    sppU = 1.0L / ((long double)U.DeltaX * f);
    sppI = 1.0L / ((long double)I.DeltaX * f);
    // nU - sU is the number of intervals, one less than the number of samples, because a window of
    // L intervals also needs its end sample. With 1001 samples and 200 per period 5 periods fit,
    // with 1000 samples only 4.
    const long double pU = std::trunc((nU - sU) / sppU);
    const long double pI = std::trunc((nI - sI) / sppI);
    // Both inputs use the same number of periods, so their windows cover the same length of time
    // even when the sample steps differ.
    const long double p = std::min(pU, pI);
    P = p < 0 ? 0 : (p > 1e9L ? 1000000000 : int32_t(p));
}

} // namespace

// Runs the whole evaluation of one block: Prepare, PlaceWindow, one WindowedDFT per input, then
// the phasor arithmetic. Res.Frequency is an input as well as a result: below 1e-12 it is
// estimated, otherwise it is used as given. It must therefore be set before the call and is not
// reset with the other fields.
bool TKQgDCalculator::DCalcPhase(TUIDoubleData* AUIData, TCalcSettings CalcSettings,
                                 TCalcOptRec CalcOptions, int32_t Len, RKQgDResults& Res)
{
    Res.Valid = false;
    Res.UEff = 0;
    Res.UMean = 0;
    Res.Phi = 0;
    Res.TestCapSer = 0;
    Res.TgDelta = 0;
    Res.AvgTgDelta = 0;
    Res.XOfs = 0;
    Res.TgDelta2 = 0;
    Res.RefADCMax = 0;
    Res.RefADCMin = 0;
    Res.TestADCMax = 0;
    Res.TestADCMin = 0;
    if (!AUIData || !AUIData->UData || !AUIData->IData)
        return false;
    const TDoubleData& u0 = *AUIData->UData;
    const TDoubleData& i0 = *AUIData->IData;
    Res.RefADCMax = double(u0.Max);
    Res.RefADCMin = double(u0.Min);
    Res.TestADCMax = double(i0.Max);
    Res.TestADCMin = double(i0.Min);
    // The test offset is converted to steps of the reference before the difference is taken, so
    // XOfs is in reference samples.
    Res.XOfs = u0.DeltaX != 0 ? u0.XOffset - i0.XOffset * i0.DeltaX / u0.DeltaX : u0.XOffset;

    TWorkPair w;
    double f = Res.Frequency;
    bool ok = Prepare(AUIData, CalcOptions, Len, f, w);
    // Written back before the check, so the caller learns the frequency, or 0, even when Prepare
    // fails.
    Res.Frequency = f;
    if (!ok)
        return false;

    long double sppU = 0, sppI = 0;
    int32_t p = 0;
    PlaceWindow(*w.U, *w.I, w.nU, w.nI, w.sU, w.sI, f, sppU, sppI, p);
    long double re = 0, im = 0;
    ok = WindowedDFT(*w.I, w.nI, w.sI, p, sppI, CalcSettings.LimWin, f, w.xI, re, im);
    Res.UTestRe = ok ? re : 0;
    Res.UTestIm = ok ? im : 0;
    if (ok) {
        ok = WindowedDFT(*w.U, w.nU, w.sU, p, sppU, CalcSettings.LimWin, f, w.xU, re, im);
        Res.URefRe = ok ? re : 0;
        Res.URefIm = ok ? im : 0;
    }
    if (!ok)
        return false;

    if (CalcOptions.cActiveTgDelta2) {
        // Reference interpolated at the test samples' times over the same
        // whole periods.
        const long double lI = p * sppI;
        const int64_t last = w.sI + int64_t(std::trunc(lI));
        long double sui = 0, suu = 0, sii = 0;
        bool flag = true;
        for (int64_t k = w.sI; k <= last && k <= w.nI; ++k) {
            // This is the time axis of WindowedDFT: sample sI lies at -xI steps. On the same axis
            // time zero of the reference falls at position sU + xU, which is passed on for the
            // interpolation.
            const double t = double((k - w.sI - w.xI) * w.I->DeltaX);
            const double uv = w.U->GetYAtX(double(w.sU + w.xU), t, flag);
            const double iv = w.I->GetValue(int32_t(k));
            sui += (long double)iv * uv;
            suu += (long double)uv * uv;
            sii += (long double)iv * iv;
        }
        const long double den = std::sqrt(suu * sii);
        if (den > 0) {
            // rho is the normalised correlation and equals the cosine of the phase angle for two
            // sines over whole periods, so sqrt(1 - rho^2) / rho is its tangent. rho = 0.8 gives
            // 0.6 / 0.8 = 0.75.
            const long double rho = sui / den;
            const long double one = 1 - rho * rho;
            // Rounding can bring rho slightly above 1. The limit on one then yields 0 instead of
            // the root of a negative number.
            if (std::fabs(rho) > 1e-15L)
                Res.TgDelta2 = one <= 1e-15L ? 0 : double(std::sqrt(one) / rho);
        }
    }

    int k = 1;
    if (CalcOptions.cActiveSettings) {
        const int cs = CalcSettings.CapSwitch;
        Res.URef2Re = Res.URefRe / CalcSettings.RefGain;
        Res.URef2Im = Res.URefIm / CalcSettings.RefGain;
        Res.UTest2Re = Res.UTestRe / CalcSettings.TestGain;
        Res.UTest2Im = Res.UTestIm / CalcSettings.TestGain;
        // The reference signal is the voltage across RefShunt, and the voltage across component
        // and shunt in series is 1 + Z / RefShunt times as large. For type 0 Z is real.
        if (CalcSettings.RefType == 0) {
            const long double g =
                (long double)CalcSettings.RefComponent[cs] / CalcSettings.RefShunt + 1;
            Res.UnRe = Res.URef2Re * g;
            Res.UnIm = Res.URef2Im * g;
        } else {
            const long double tg = CalcSettings.RefTgDelta[cs];
            const long double x =
                TwoPiL * f * CalcSettings.RefComponent[cs] * CalcSettings.RefShunt;
            // Here the component has the admittance omega C (tg + j), so Z / RefShunt = (tg - j) /
            // (x (1 + tg^2)), and a + jb is that plus 1. With tg = 0 and x = 0.5 the factor is 1 -
            // 2j.
            const long double d = x * (1 + tg * tg);
            const long double a = tg / d + 1;
            const long double b = -1 / d;
            Res.UnRe = a * Res.URef2Re - b * Res.URef2Im;
            Res.UnIm = a * Res.URef2Im + b * Res.URef2Re;
        }
        // The test shunt lies in series with the test object, so its voltage is taken off to get
        // the voltage at the object alone. The same shunt voltage divided by TestShunt is the
        // current.
        Res.Uc1Re = Res.UnRe - Res.UTest2Re;
        Res.Uc1Im = Res.UnIm - Res.UTest2Im;
        Res.Ic1Re = Res.UTest2Re / CalcSettings.TestShunt;
        Res.Ic1Im = Res.UTest2Im / CalcSettings.TestShunt;
        // With the settings applied Ic1 is a real current and needs no extra turn. The raw test
        // signal in the other branch keeps k = 1: a test signal in phase with the reference then
        // lands on the imaginary axis like the current of an ideal capacitor and gives a TgDelta
        // of 0.
        k = 0;
    } else {
        Res.UnRe = Res.URef2Re = Res.Uc1Re = Res.URefRe;
        Res.UnIm = Res.URef2Im = Res.Uc1Im = Res.URefIm;
        Res.UTest2Re = Res.Ic1Re = Res.UTestRe;
        Res.UTest2Im = Res.Ic1Im = Res.UTestIm;
    }
    ok = RotateToReference(Res, k);
    // TgDelta divides by Ic2Im, so a current without an imaginary part makes the result invalid.
    if (ok && std::fabs(Res.Ic2Im) <= 1e-15L)
        ok = false;
    if (ok) {
        // The phasors are peak values, and the division by 2 under the root gives the effective
        // value. Un = 3 + 4j yields about 3.54.
        Res.UEff = double(std::sqrt((Res.UnRe * Res.UnRe + Res.UnIm * Res.UnIm) / 2));
        Res.Phi = double(std::atan2(Res.Ic2Im, Res.Ic2Re));
        Res.TestCapSer = std::fabs(Res.Uc2Re) > 1e-20L
                             ? double(Res.Ic2Im / (TwoPiL * f * Res.Uc2Re))
                             : -1.0;
        Res.TestResSer = std::fabs(Res.Ic2Re) > 1e-20L ? double(Res.Uc2Re / Res.Ic2Re) : -1.0;
        // Ratio of the part of the current in phase with the voltage to the part 90 degrees ahead
        // of it: Ic2 = 0.01 + 2j gives 0.005.
        Res.TgDelta = double(Res.Ic2Re / Res.Ic2Im);
    }
    Res.Valid = ok;
    return ok;
}

// Evaluates each period on its own with a window of one period and stores the phasors of both
// inputs. AFrequency is input and output as in Prepare. If a period fails the loop ends with
// false, and the entries of the periods before it stay filled.
bool TKQgDCalculator::CalcPhasePerPeriod(TUIDoubleData* AUIData, TCalcSettings CalcSettings,
                                         TCalcOptRec CalcOptions, int32_t Len,
                                         double& AFrequency, RVecResults& Res)
{
    Res = RVecResults{};
    if (!AUIData || !AUIData->UData || !AUIData->IData)
        return false;
    TWorkPair w;
    if (!Prepare(AUIData, CalcOptions, Len, AFrequency, w))
        return false;
    long double sppU = 0, sppI = 0;
    int32_t p = 0;
    PlaceWindow(*w.U, *w.I, w.nU, w.nI, w.sU, w.sI, AFrequency, sppU, sppI, p);
    if (p < 1)
        return false;
    const size_t np = size_t(p);
    // All vectors get the same length p, so a caller can read them with one common index. This
    // method fills only the Re and Im vectors; the others keep their zeros.
    for (auto* v : {&Res.RefRe, &Res.RefIm, &Res.TestRe, &Res.TestIm, &Res.RefEff1st,
                    &Res.TestEff1st})
        v->assign(np, 0);
    Res.PhiSensor.assign(np, 0);
    Res.PhiSensorCorr.assign(np, 0);

    bool ok = false;
    int32_t sI = w.sI, sU = w.sU;
    const int32_t stepI = int32_t(std::trunc(sppI));
    const int32_t stepU = int32_t(std::trunc(sppU));
    for (size_t k = 0; k < np; ++k) {
        long double re = 0, im = 0;
        ok = WindowedDFT(*w.I, w.nI, sI, 1, sppI, CalcSettings.LimWin, AFrequency, w.xI, re, im);
        if (!ok)
            break;
        Res.TestRe[k] = re;
        Res.TestIm[k] = im;
        sI = std::min(sI + stepI, w.nI);
        ok = WindowedDFT(*w.U, w.nU, sU, 1, sppU, CalcSettings.LimWin, AFrequency, w.xU, re, im);
        if (!ok)
            break;
        Res.RefRe[k] = re;
        Res.RefIm[k] = im;
        sU = std::min(sU + stepU, w.nU);
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Fixed-frequency and two-frequency forms

namespace {

// Returns false for missing inputs, a mean step of practically 0, or fewer valid samples than Len
// in either input. An empty input is refused even when Len is 0.
bool AtFreqChecks(const TUIDoubleData* D, int32_t Len, double& MeanDeltaX)
{
    if (!D || !D->UData || !D->IData)
        return false;
    MeanDeltaX = (D->UData->DeltaX + D->IData->DeltaX) / 2;
    if (MeanDeltaX <= 1e-12)
        return false;
    const int32_t nU = D->UData->NrOfValids, nI = D->IData->NrOfValids;
    return nU >= 1 && nI >= 1 && nU >= Len && nI >= Len;
}

// Res of the evaluations at f1 (R1) and f2 (R2) combined.
void Combine(RKQgDResults& Res, const RKQgDResults& R1, const RKQgDResults& R2, double f1,
             double f2, bool RootSum)
{
    // This copy must come first: fields not set below keep the values of the evaluation at f2, and
    // a later copy would overwrite the combined ones.
    Res = R2;
    auto mean = [](double a, double b) { return (a + b) / 2; };
    // For 3 and 4 the root sum gives 5 and the mean 3.5. CalcBesidesFreq asks for the root sum,
    // CalcDoubleBesidesFreq for the mean.
    auto comb = [&](double a, double b) { return RootSum ? std::sqrt(a * a + b * b) : mean(a, b); };
    Res.UEff = comb(R1.UEff, R2.UEff);
    Res.ITestEff = comb(R1.ITestEff, R2.ITestEff);
    Res.IRefEff = comb(R1.IRefEff, R2.IRefEff);
    Res.Phi = mean(R1.Phi, R2.Phi);
    Res.Frequency = mean(R1.Frequency, R2.Frequency);
    Res.TestCapSer = mean(R1.TestCapSer, R2.TestCapSer);
    Res.TestResSer = mean(R1.TestResSer, R2.TestResSer);
    Res.XOfs = mean(R1.XOfs, R2.XOfs);
    Res.Phi1 = R1.Phi;
    Res.Phi2 = R2.Phi;
    const double fsum = f1 + f2;
    // The losses are weighted by their frequencies. With 0.001 at 40 Hz and 0.002 at 60 Hz the
    // result is 0.16 / 100 = 0.0016.
    Res.TgDelta = fsum != 0 ? (f1 * R1.TgDelta + f2 * R2.TgDelta) / fsum : 0;
    Res.AvgTgDelta = fsum != 0 ? (f1 * R1.AvgTgDelta + f2 * R2.AvgTgDelta) / fsum : 0;
    if (RootSum)
        Res.TgDelta2 = 0;
    Res.Valid = true;
}

} // namespace

bool TKQgDCalculator::CalcDoubleAtFreq(TUIDoubleData* AUIData, TCalcSettings CalcSettings,
                                       TCalcOptRec CalcOptions, double fs, double fx,
                                       int32_t Len, RKQgDResults& Res)
{
    double meanDx = 0;
    if (!AtFreqChecks(AUIData, Len, meanDx) || fs == 0) {
        Res.Valid = false;
        return false;
    }
    // fx refers to the rate fs and is rescaled to the rate the arrays really have. With fx = 50,
    // fs = 1000 and a mean step of 0.00101 the frequency becomes about 49.5. A value of at least
    // 1e-12 also keeps DCalcPhase from estimating one.
    Res.Frequency = fx * (1 / meanDx) / fs;
    return DCalcPhase(AUIData, CalcSettings, CalcOptions, Len, Res);
}

bool TKQgDCalculator::CalcDoubleBesidesFreq(TUIDoubleData* AUIData, TCalcSettings CalcSettings,
                                            TCalcOptRec CalcOptions, double fs, double f1,
                                            double f2, int32_t Len, RKQgDResults& Res)
{
    // Both evaluations start from copies of Res, so after a failure of either one only Valid
    // changes in the caller's record.
    RKQgDResults r1 = Res, r2 = Res;
    if (!CalcDoubleAtFreq(AUIData, CalcSettings, CalcOptions, fs, f1, Len, r1) ||
        !CalcDoubleAtFreq(AUIData, CalcSettings, CalcOptions, fs, f2, Len, r2)) {
        Res.Valid = false;
        return false;
    }
    Combine(Res, r1, r2, f1, f2, false);
    return true;
}

bool TKQgDCalculator::Calc(TUIData* AUIData, TCalcSettings CalcSettings, TCalcOptRec CalcOptions,
                           int32_t Len, RKQgDResults& Res)
{
    if (!AUIData) {
        Res.Valid = false;
        return false;
    }
    // The samples are converted into a double copy that lives until the end of this call. The
    // frequency comes from Res.Frequency, under the same rule as in DCalcPhase.
    auto d = TUIDoubleData::CreateCopyOfUIChData(AUIData);
    return DCalcPhase(d.get(), CalcSettings, CalcOptions, Len, Res);
}

bool TKQgDCalculator::CalcAtFreq(TUIData* AUIData, TCalcSettings CalcSettings,
                                 TCalcOptRec CalcOptions, double /*fs*/, double fx, int32_t Len,
                                 RKQgDResults& Res)
{
    if (!AUIData) {
        Res.Valid = false;
        return false;
    }
    auto d = TUIDoubleData::CreateCopyOfUIChData(AUIData);
    double meanDx = 0;
    if (!AtFreqChecks(d.get(), Len, meanDx)) {
        Res.Valid = false;
        return false;
    }
    // fx is used as it is, without the rescaling that CalcDoubleAtFreq applies.
    Res.Frequency = fx;
    return DCalcPhase(d.get(), CalcSettings, CalcOptions, Len, Res);
}

bool TKQgDCalculator::CalcBesidesFreq(TUIData* AUIData, TCalcSettings CalcSettings,
                                      TCalcOptRec CalcOptions, double fs, double f1, double f2,
                                      int32_t Len, RKQgDResults& Res)
{
    RKQgDResults r1 = Res, r2 = Res;
    if (!CalcAtFreq(AUIData, CalcSettings, CalcOptions, fs, f1, Len, r1) ||
        !CalcAtFreq(AUIData, CalcSettings, CalcOptions, fs, f2, Len, r2)) {
        Res.Valid = false;
        return false;
    }
    Combine(Res, r1, r2, f1, f2, true);
    return true;
}

// Finds a record length Len and two frequencies around fm that both fit into the record with whole
// periods. With fs = 10000, fm = 50, dfm = 5 and tm = 1 it gives Len = 10000, f1 = 45 and f2 = 55.
// Len, f1 and f2 may already be written when it returns false.
bool TKQgDCalculator::CalcDualFreqRelations(double fs, double fm, double dfm, double tm,
                                            double& f1, double& f2, int32_t& Len)
{
    if (!(fs > 0) || !(fm > 0) || !std::isfinite(tm))
        return false;
    const double d = std::clamp(std::ceil(fs * tm), 8192.0, 262144.0);
    auto fits = [&](double len) { return std::isfinite(len) && len >= 1 && len <= d; };
    double len = NAN;
    if (dfm > 0) {
        const double k = std::nearbyint(fm / dfm);
        if (k >= 1) {
            // e is the number of samples in one period of fm / k, the divisor of fm nearest to
            // dfm. The record takes as many whole e as fit into d: here e = 2000 and five of them
            // make 10000.
            const double e = fs / (fm / k);
            len = std::nearbyint(e * std::floor(d / e));
        }
    }
    // If e is longer than d, the floor gives 0 and the length does not fit. The record is then
    // built from whole periods of fm alone.
    if (!fits(len)) {
        const double g = fs / fm;
        len = std::nearbyint(g * std::floor(d / g));
        if (!fits(len))
            return false;
    }
    Len = int32_t(len);
    const double delta = fs / Len;
    const double n = std::nearbyint(fm / delta);
    const double m = std::nearbyint(dfm / delta);
    f1 = delta * (n - m);
    f2 = delta * (n + m);
    // If dfm is less than half the line spacing, m rounds to 0 and both frequencies coincide,
    // which is refused. So is an f1 of 0 or below.
    return f1 > 0 && f1 < f2;
}

// ---------------------------------------------------------------------------
// Low-pass

void TKQgDCalculator::FIRLowPass001(TDoubleData* AnArray)
{
    if (!AnArray)
        return;
    const int32_t n = Usable(*AnArray);
    if (n <= 200)
        return;
    // Built once, on the first call that gets this far, and shared by all later calls.
    static const std::array<double, 201> taps = [] {
        std::array<long double, 201> h{};
        long double sum = 0;
        for (int k = 0; k <= 200; ++k) {
            // The sinc has its cutoff at 0.001 of the sample rate. x stays within 0.63, so the
            // sinc falls only to about 0.94 at the ends, and the Hamming factor gives the taps
            // most of their shape.
            const long double x = TwoPiL * 0.001L * (k - 100);
            const long double sinc = k == 100 ? 1.0L : std::sin(x) / x;
            h[size_t(k)] = sinc * (0.54L - 0.46L * std::cos(TwoPiL * k / 200));
            sum += h[size_t(k)];
        }
        std::array<double, 201> out{};
        // Dividing by the sum makes the taps add up to 1, so a constant signal passes with its
        // value unchanged.
        for (int k = 0; k <= 200; ++k)
            out[size_t(k)] = double(h[size_t(k)] / sum);
        return out;
    }();
    // The input is copied first because v is overwritten while later samples still need the raw
    // values of their 100 predecessors.
    const std::vector<double> raw(AnArray->Values.begin(), AnArray->Values.begin() + n);
    double* v = AnArray->Data();
    for (int32_t i = 100; i < n - 100; ++i) { // samples 101 .. n - 100
        long double acc = 0;
        for (int k = 0; k <= 200; ++k)
            acc += taps[size_t(k)] * raw[size_t(i - 100 + k)];
        v[i] = double(acc);
    }
}

void TKQgDCalculator::FilterUIData(TUIDoubleData* AUIData)
{
    if (!AUIData)
        return;
    FIRLowPass001(AUIData->UData.get());
    FIRLowPass001(AUIData->IData.get());
}
