// Radix-2 FFT.
#include "engine/FFT.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Twiddle factors exp(-2 pi j k / N), k < N/2, for the last N used by this
// thread; computed in long double so every factor is correctly rounded.
struct TTwiddles {
    int32_t N = 0;
    std::vector<double> Cos;
    std::vector<double> Sin;
};

const TTwiddles& Twiddles(int32_t N)
{
    thread_local TTwiddles t;
    if (t.N != N) {
        t.Cos.resize(size_t(N / 2));
        t.Sin.resize(size_t(N / 2));
        const long double step = -2.0L * std::numbers::pi_v<long double> / N;
        for (int32_t k = 0; k < N / 2; ++k) {
            t.Cos[size_t(k)] = double(std::cos(step * k));
            t.Sin[size_t(k)] = double(std::sin(step * k));
        }
        t.N = N;
    }
    return t;
}

} // namespace

int32_t FloorPow2(int32_t A)
{
    if (A < 2)
        return 1;
    return int32_t(std::bit_floor(uint32_t(A)));
}

void ComplexFFT(int32_t N, TDoubleData* Re, TDoubleData* Im, int32_t& Err, bool Inverse)
{
    if (!Re || !Im || Re->NrOfValues < N || Im->NrOfValues < N)
        return;
    if (N < 1 || !std::has_single_bit(uint32_t(N))) {
        Err = 1;
        return;
    }
    const double spacing = std::fabs(Re->DeltaX) <= 1e-12 ? 1.0 : 1.0 / (N * Re->DeltaX);
    Re->DeltaX = spacing;
    Im->DeltaX = spacing;

    double* re = Re->Data();
    double* im = Im->Data();
    // Bit-reversal permutation; the forward direction scales by 1/N.
    for (int32_t i = 0, j = 0; i < N; ++i) {
        if (j > i) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
        int32_t bit = N >> 1;
        while (bit > 0 && (j & bit)) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
    }
    if (!Inverse) {
        const double scale = 1.0 / N;
        for (int32_t j = 0; j < N; ++j) {
            re[j] *= scale;
            im[j] *= scale;
        }
    }

    // Butterflies: stage size l, twiddle exp(-+ j pi k / l) = table[k * N/(2l)].
    const TTwiddles& tw = Twiddles(N);
    const double* twc = tw.Cos.data();
    const double* tws = tw.Sin.data();
    const double sign = Inverse ? -1.0 : 1.0;
    for (int32_t l = 1; l < N; l <<= 1) {
        const int32_t stride = N / (2 * l);
        for (int32_t s = 0; s < N; s += 2 * l) {
            double* ra = re + s;
            double* ia = im + s;
            double* rb = ra + l;
            double* ib = ia + l;
            for (int32_t k = 0; k < l; ++k) {
                const double wr = twc[k * stride];
                const double wi = sign * tws[k * stride];
                const double tr = wr * rb[k] - wi * ib[k];
                const double ti = wr * ib[k] + wi * rb[k];
                rb[k] = ra[k] - tr;
                ib[k] = ia[k] - ti;
                ra[k] += tr;
                ia[k] += ti;
            }
        }
    }
    Err = 0;
}

void ForwardFFT(const TDoubleData* A, int32_t Count, std::unique_ptr<TDoubleData>& Re,
                std::unique_ptr<TDoubleData>& Im, int32_t& Err)
{
    const int32_t n = A ? FloorPow2(std::min(Count, A->NrOfValues)) : 0;
    if (!A || n <= 16) {
        Err = 1;
        return;
    }
    if (!Re)
        Re = std::make_unique<TDoubleData>(n, true);
    if (!Im)
        Im = std::make_unique<TDoubleData>(n, true);
    Re->SetNrOfValues(n);
    Im->SetNrOfValues(n);
    std::copy_n(A->Data(), n, Re->Data());
    std::fill_n(Im->Data(), n, 0.0);
    Re->NrOfValids = n;
    Im->NrOfValids = n;
    Re->DeltaX = A->DeltaX;
    Im->DeltaX = A->DeltaX;
    Re->XOffset = 0;
    Im->XOffset = 0;
    ComplexFFT(n, Re.get(), Im.get(), Err, false);
}

double BinMagnitude(const TDoubleData* Re, const TDoubleData* Im, int32_t i)
{
    const double re = Re->GetValue(i);
    const double im = Im->GetValue(i);
    return std::sqrt(re * re + im * im);
}
