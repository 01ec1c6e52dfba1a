// Fast Fourier transforms on split arrays (real and imaginary parts apart):
// a radix-4 Stockham transform (self-sorting, no bit reversal, every stage
// reads and writes contiguous runs) and the real-input transforms built on a
// complex transform of half the length. The kernels work on vectors of four
// doubles (GCC/Clang vector extension); they are compiled twice, for AVX2
// with FMA and for the baseline instruction set, and chosen once at run time.
#include "engine/FFT.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace KQFFTImpl {

typedef double V4 __attribute__((vector_size(32)));
#if defined(__clang__)
#define KQ_FFT_SHUF(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
typedef long long I4 __attribute__((vector_size(32)));
#define KQ_FFT_SHUF(a, b, i0, i1, i2, i3) __builtin_shuffle(a, b, I4{i0, i1, i2, i3})
#endif
#define KQ_FFT_INLINE inline __attribute__((always_inline))
// The loops over the four values of a butterfly, unrolled so that they live
// in registers.
#define KQ_UNROLL _Pragma("GCC unroll 8")

// Unaligned loads and stores (copies through statement expressions, a GNU
// extension of gcc and clang), a broadcast and the reversal of the four
// lanes; macros, so no function passes a vector by value (whose calling
// convention depends on the instruction set).
#define KQ_LD(p)                                                                           \
    ({                                                                                     \
        V4 kq_v_;                                                                          \
        std::memcpy(&kq_v_, (p), sizeof kq_v_);                                            \
        kq_v_;                                                                             \
    })
#define KQ_ST(p, v)                                                                        \
    ({                                                                                     \
        const V4 kq_s_ = (v);                                                              \
        std::memcpy((p), &kq_s_, sizeof kq_s_);                                            \
    })
#define KQ_BC(x) (V4{(x), (x), (x), (x)})
#define KQ_REV(v) KQ_FFT_SHUF((v), (v), 3, 2, 1, 0)

// Forward 4-point transform in place of r[l] + j i[l], l = 0 .. 3 (the
// values x[p + l m] of a stage). T is double or V4.
template <class T>
KQ_FFT_INLINE void Dft4(T* r, T* i)
{
    const T apcr = r[0] + r[2], apci = i[0] + i[2], amcr = r[0] - r[2], amci = i[0] - i[2];
    const T bpdr = r[1] + r[3], bpdi = i[1] + i[3], bmdr = r[1] - r[3], bmdi = i[1] - i[3];
    r[0] = apcr + bpdr;
    i[0] = apci + bpdi;
    r[2] = apcr - bpdr;
    i[2] = apci - bpdi;
    r[1] = amcr + bmdi; // (a - c) - j (b - d)
    i[1] = amci - bmdr;
    r[3] = amcr - bmdi; // (a - c) + j (b - d)
    i[3] = amci + bmdr;
}

template <class T>
KQ_FFT_INLINE void Rotate(T& r, T& i, const T& wr, const T& wi)
{
    const T t = r * wr - i * wi;
    i = r * wi + i * wr;
    r = t;
}

// One radix-4 stage of length n = 4m at stride s, x -> y:
// y[q + s(4p + l)] = (sum over k of x[q + s(p + k m)] (-j)^(lk)) w^(lp).
// Tw holds w^p, w^2p, w^3p for p < m as six runs of m (re, im, re, ...).
// With Interleaved (only for s = 1) x is one array of re, im pairs.
template <bool Interleaved>
KQ_FFT_INLINE void Stage4(int32_t m, int32_t s, const double* tw, const double* xr,
                          const double* xi, double* yr, double* yi)
{
    const double* w[6] = {tw, tw + m, tw + 2 * m, tw + 3 * m, tw + 4 * m, tw + 5 * m};
    if (s >= 4) {
        // Vectors along q: the twiddles are the same for the whole run.
        const size_t ms = size_t(m) * s;
        for (int32_t p = 0; p < m; ++p) {
            const double* ar = xr + size_t(s) * p;
            const double* ai = xi + size_t(s) * p;
            double* or0 = yr + size_t(s) * 4 * p;
            double* oi0 = yi + size_t(s) * 4 * p;
            const V4 c1r = KQ_BC(w[0][p]), c1i = KQ_BC(w[1][p]), c2r = KQ_BC(w[2][p]),
                     c2i = KQ_BC(w[3][p]), c3r = KQ_BC(w[4][p]), c3i = KQ_BC(w[5][p]);
            for (int32_t q = 0; q < s; q += 4) {
                V4 r[4], i[4];
                KQ_UNROLL
                for (int l = 0; l < 4; ++l) {
                    r[l] = KQ_LD(ar + l * ms + q);
                    i[l] = KQ_LD(ai + l * ms + q);
                }
                Dft4(r, i);
                if (p != 0) { // w^0 = 1
                    Rotate(r[1], i[1], c1r, c1i);
                    Rotate(r[2], i[2], c2r, c2i);
                    Rotate(r[3], i[3], c3r, c3i);
                }
                KQ_UNROLL
                for (int l = 0; l < 4; ++l) {
                    KQ_ST(or0 + size_t(l) * s + q, r[l]);
                    KQ_ST(oi0 + size_t(l) * s + q, i[l]);
                }
            }
        }
    } else if (m >= 4) {
        // s = 1: vectors along p, the four outputs of four butterflies
        // transposed into 16 consecutive values.
        for (int32_t p = 0; p < m; p += 4) {
            V4 r[4], i[4];
            KQ_UNROLL
            for (int l = 0; l < 4; ++l) {
                if constexpr (Interleaved) {
                    const V4 v0 = KQ_LD(xr + 2 * (p + l * m)), v1 = KQ_LD(xr + 2 * (p + l * m) + 4);
                    r[l] = KQ_FFT_SHUF(v0, v1, 0, 2, 4, 6);
                    i[l] = KQ_FFT_SHUF(v0, v1, 1, 3, 5, 7);
                } else {
                    r[l] = KQ_LD(xr + l * m + p);
                    i[l] = KQ_LD(xi + l * m + p);
                }
            }
            Dft4(r, i);
            KQ_UNROLL
            for (int l = 1; l < 4; ++l)
                Rotate(r[l], i[l], KQ_LD(w[2 * l - 2] + p), KQ_LD(w[2 * l - 1] + p));
            KQ_UNROLL
            for (int part = 0; part < 2; ++part) {
                const V4* o = part == 0 ? r : i;
                double* y = (part == 0 ? yr : yi) + size_t(4) * p;
                const V4 t0 = KQ_FFT_SHUF(o[0], o[1], 0, 4, 2, 6);
                const V4 t1 = KQ_FFT_SHUF(o[0], o[1], 1, 5, 3, 7);
                const V4 t2 = KQ_FFT_SHUF(o[2], o[3], 0, 4, 2, 6);
                const V4 t3 = KQ_FFT_SHUF(o[2], o[3], 1, 5, 3, 7);
                KQ_ST(y, KQ_FFT_SHUF(t0, t2, 0, 1, 4, 5));
                KQ_ST(y + 4, KQ_FFT_SHUF(t1, t3, 0, 1, 4, 5));
                KQ_ST(y + 8, KQ_FFT_SHUF(t0, t2, 2, 3, 6, 7));
                KQ_ST(y + 12, KQ_FFT_SHUF(t1, t3, 2, 3, 6, 7));
            }
        }
    } else {
        for (int32_t p = 0; p < m; ++p) {
            double r[4], i[4];
            KQ_UNROLL
            for (int l = 0; l < 4; ++l) {
                if constexpr (Interleaved) {
                    r[l] = xr[2 * (p + l * m)];
                    i[l] = xr[2 * (p + l * m) + 1];
                } else {
                    r[l] = xr[l * m + p];
                    i[l] = xi[l * m + p];
                }
            }
            Dft4(r, i);
            KQ_UNROLL
            for (int l = 1; l < 4; ++l)
                Rotate(r[l], i[l], w[2 * l - 2][p], w[2 * l - 1][p]);
            KQ_UNROLL
            for (int l = 0; l < 4; ++l) {
                yr[4 * p + l] = r[l];
                yi[4 * p + l] = i[l];
            }
        }
    }
}

// The last stage of an odd power of two: n = 2, stride s = N/2, no twiddle.
// x may be y.
KQ_FFT_INLINE void Stage2(int32_t s, const double* xr, const double* xi, double* yr, double* yi)
{
    if (s >= 4) {
        for (int32_t q = 0; q < s; q += 4) {
            const V4 ar = KQ_LD(xr + q), ai = KQ_LD(xi + q), br = KQ_LD(xr + s + q), bi = KQ_LD(xi + s + q);
            KQ_ST(yr + q, ar + br);
            KQ_ST(yi + q, ai + bi);
            KQ_ST(yr + s + q, ar - br);
            KQ_ST(yi + s + q, ai - bi);
        }
        return;
    }
    for (int32_t q = 0; q < s; ++q) {
        const double ar = xr[q], ai = xi[q], br = xr[s + q], bi = xi[s + q];
        yr[q] = ar + br;
        yi[q] = ai + bi;
        yr[s + q] = ar - br;
        yi[s + q] = ai - bi;
    }
}

struct TPlan {
    struct TStage {
        int32_t m, s;
        size_t tw;
    };
    int32_t N = 0; // complex length
    std::vector<TStage> Stages;
    bool Radix2Last = false;
    std::vector<double> Tw;
    std::vector<double> Br, Bi; // scratch of the stages
    std::vector<double> Ar, Ai; // the half-length signal of the real transforms
    // cos and sin of 2 pi k / (2N), k < N/2: the real transforms' twiddles.
    std::vector<double> RCos, RSin;
};

// The stages from First on, starting on (xr, xi), each writing the other
// buffer of (xr, xi) and (yr, yi); forward unscaled. With the parts
// exchanged (xi, xr, yi, yr) it is the inverse transform. Returns in (xr, xi)
// the buffer that holds the result.
KQ_FFT_INLINE void RunStages(const TPlan& P, size_t First, double*& xr, double*& xi, double* yr,
                             double* yi)
{
    for (size_t k = First; k < P.Stages.size(); ++k) {
        const TPlan::TStage& st = P.Stages[k];
        Stage4<false>(st.m, st.s, P.Tw.data() + st.tw, xr, xi, yr, yi);
        std::swap(xr, yr);
        std::swap(xi, yi);
    }
    if (P.Radix2Last)
        Stage2(P.N / 2, xr, xi, xr, xi);
}

// Forward unscaled transform of (ar, ai) in place; (br, bi) is scratch.
KQ_FFT_INLINE void Transform(const TPlan& P, double* ar, double* ai, double* br, double* bi)
{
    double *xr = ar, *xi = ai;
    RunStages(P, 0, xr, xi, br, bi);
    if (xr != ar) {
        std::memcpy(ar, xr, size_t(P.N) * sizeof(double));
        std::memcpy(ai, xi, size_t(P.N) * sizeof(double));
    }
}

// Real forward transform of 2M samples x into the bins 0 .. M of (re, im),
// times Scale. P is the plan of M.
KQ_FFT_INLINE void RealForward(TPlan& P, const double* x, double* re, double* im, double Scale)
{
    const int32_t M = P.N;
    double* zr = P.Ar.data();
    double* zi = P.Ai.data();
    if (!P.Stages.empty()) {
        // z[k] = x[2k] + j x[2k + 1], read by the first stage itself.
        const TPlan::TStage& st = P.Stages[0];
        Stage4<true>(st.m, st.s, P.Tw.data() + st.tw, x, nullptr, zr, zi);
        RunStages(P, 1, zr, zi, P.Br.data(), P.Bi.data());
    } else {
        for (int32_t k = 0; k < M; ++k) {
            zr[k] = x[2 * k];
            zi[k] = x[2 * k + 1];
        }
        RunStages(P, 0, zr, zi, P.Br.data(), P.Bi.data());
    }

    // X[k] = E + T, X[M - k] = conj(E - T) with E = (Z[k] + conj Z[M - k]) / 2,
    // T = e^(-j pi k / M) (Z[k] - conj Z[M - k]) / 2j.
    re[0] = (zr[0] + zi[0]) * Scale;
    im[0] = 0;
    re[M] = (zr[0] - zi[0]) * Scale;
    im[M] = 0;
    if (M < 2)
        return;
    const double h = Scale / 2;
    const double* cs = P.RCos.data();
    const double* sn = P.RSin.data();
    const int32_t half = M / 2;
    int32_t k = 1;
    for (; k + 3 < half; k += 4) {
        const int32_t j = M - k - 3; // partners M - k - 3 .. M - k, reversed
        const V4 ar = KQ_LD(zr + k), ai = KQ_LD(zi + k);
        const V4 br = KQ_REV(KQ_LD(zr + j)), bi = -KQ_REV(KQ_LD(zi + j));
        const V4 er = (ar + br) * h, ei = (ai + bi) * h;
        const V4 orr = (ai - bi) * h, oi = (br - ar) * h;
        const V4 c = KQ_LD(cs + k), s = KQ_LD(sn + k);
        const V4 tr = c * orr + s * oi, ti = c * oi - s * orr;
        KQ_ST(re + k, er + tr);
        KQ_ST(im + k, ei + ti);
        KQ_ST(re + j, KQ_REV(er - tr));
        KQ_ST(im + j, KQ_REV(ti - ei));
    }
    for (; k < half; ++k) {
        const int32_t j = M - k;
        const double ar = zr[k], ai = zi[k], br = zr[j], bi = -zi[j];
        const double er = (ar + br) * h, ei = (ai + bi) * h;
        const double orr = (ai - bi) * h, oi = (br - ar) * h;
        const double tr = cs[k] * orr + sn[k] * oi, ti = cs[k] * oi - sn[k] * orr;
        re[k] = er + tr;
        im[k] = ei + ti;
        re[j] = er - tr;
        im[j] = ti - ei;
    }
    re[half] = zr[half] * Scale;
    im[half] = -zi[half] * Scale;
}

// Inverse of the Hermitian spectrum given by the bins 0 .. M of (re, im)
// into 2M real samples x, unscaled (2M times the inverse transform); the
// imaginary parts of bins 0 and M are not read.
KQ_FFT_INLINE void RealInverse(TPlan& P, const double* re, const double* im, double* x)
{
    const int32_t M = P.N;
    double* zr = P.Ar.data();
    double* zi = P.Ai.data();
    // Z[k] = E + jO, Z[M - k] = conj E + j conj O with E = X[k] + conj X[M - k],
    // O = e^(j pi k / M) (X[k] - conj X[M - k]).
    zr[0] = re[0] + re[M];
    zi[0] = re[0] - re[M];
    if (M >= 2) {
        const double* cs = P.RCos.data();
        const double* sn = P.RSin.data();
        const int32_t half = M / 2;
        int32_t k = 1;
        for (; k + 3 < half; k += 4) {
            const int32_t j = M - k - 3;
            const V4 ar = KQ_LD(re + k), ai = KQ_LD(im + k);
            const V4 br = KQ_REV(KQ_LD(re + j)), bi = -KQ_REV(KQ_LD(im + j));
            const V4 er = ar + br, ei = ai + bi, dr = ar - br, di = ai - bi;
            const V4 c = KQ_LD(cs + k), s = KQ_LD(sn + k);
            const V4 orr = dr * c - di * s, oi = dr * s + di * c;
            KQ_ST(zr + k, er - oi);
            KQ_ST(zi + k, ei + orr);
            KQ_ST(zr + j, KQ_REV(er + oi));
            KQ_ST(zi + j, KQ_REV(orr - ei));
        }
        for (; k < half; ++k) {
            const int32_t j = M - k;
            const double ar = re[k], ai = im[k], br = re[j], bi = -im[j];
            const double er = ar + br, ei = ai + bi, dr = ar - br, di = ai - bi;
            const double orr = dr * cs[k] - di * sn[k], oi = dr * sn[k] + di * cs[k];
            zr[k] = er - oi;
            zi[k] = ei + orr;
            zr[j] = er + oi;
            zi[j] = orr - ei;
        }
        zr[half] = 2 * re[half];
        zi[half] = -2 * im[half];
    }
    RunStages(P, 0, zi, zr, P.Bi.data(), P.Br.data());
    int32_t k = 0;
    for (; k + 4 <= M; k += 4) {
        const V4 r = KQ_LD(zr + k), i = KQ_LD(zi + k);
        KQ_ST(x + 2 * k, KQ_FFT_SHUF(r, i, 0, 4, 1, 5));
        KQ_ST(x + 2 * k + 4, KQ_FFT_SHUF(r, i, 2, 6, 3, 7));
    }
    for (; k < M; ++k) {
        x[2 * k] = zr[k];
        x[2 * k + 1] = zi[k];
    }
}

// The entry points, once per instruction set.
struct TKernels {
    void (*Complex)(const TPlan&, double*, double*, double*, double*);
    void (*RealFwd)(TPlan&, const double*, double*, double*, double);
    void (*RealInv)(TPlan&, const double*, const double*, double*);
};

void ComplexBase(const TPlan& P, double* ar, double* ai, double* br, double* bi)
{
    Transform(P, ar, ai, br, bi);
}
void RealFwdBase(TPlan& P, const double* x, double* re, double* im, double scale)
{
    RealForward(P, x, re, im, scale);
}
void RealInvBase(TPlan& P, const double* re, const double* im, double* x)
{
    RealInverse(P, re, im, x);
}

#if defined(__x86_64__)
#define KQ_FFT_AVX2 __attribute__((target("avx2,fma")))
KQ_FFT_AVX2 void ComplexAvx2(const TPlan& P, double* ar, double* ai, double* br, double* bi)
{
    Transform(P, ar, ai, br, bi);
}
KQ_FFT_AVX2 void RealFwdAvx2(TPlan& P, const double* x, double* re, double* im, double scale)
{
    RealForward(P, x, re, im, scale);
}
KQ_FFT_AVX2 void RealInvAvx2(TPlan& P, const double* re, const double* im, double* x)
{
    RealInverse(P, re, im, x);
}
#endif

bool HasAvx2()
{
#if defined(__x86_64__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return has;
#else
    return false;
#endif
}

const TKernels& Kernels()
{
    static const TKernels k = [] {
#if defined(__x86_64__)
        if (HasAvx2())
            return TKernels{ComplexAvx2, RealFwdAvx2, RealInvAvx2};
#endif
        return TKernels{ComplexBase, RealFwdBase, RealInvBase};
    }();
    return k;
}

// exp(-2 pi j k / n) with the angle reduced to the first octant, evaluated
// in long double, so every factor is correctly rounded.
void Twiddle(int64_t k, int64_t n, double& c, double& s)
{
    const long double a = -2.0L * std::numbers::pi_v<long double> * k / n;
    c = double(std::cos(a));
    s = double(std::sin(a));
}

void BuildPlan(TPlan& P, int32_t N)
{
    P.N = N;
    P.Stages.clear();
    P.Tw.clear();
    int32_t n = N, s = 1;
    while (n >= 4) {
        const int32_t m = n / 4;
        P.Stages.push_back({m, s, P.Tw.size()});
        P.Tw.resize(P.Tw.size() + 6 * size_t(m));
        double* w = P.Tw.data() + P.Stages.back().tw;
        for (int32_t p = 0; p < m; ++p)
            KQ_UNROLL
            for (int l = 1; l <= 3; ++l)
                Twiddle(int64_t(l) * p, n, w[(2 * l - 2) * m + p], w[(2 * l - 1) * m + p]);
        n = m;
        s *= 4;
    }
    P.Radix2Last = n == 2;
    P.Br.assign(size_t(N), 0);
    P.Bi.assign(size_t(N), 0);
    P.Ar.assign(size_t(N), 0);
    P.Ai.assign(size_t(N), 0);
    P.RCos.assign(size_t(std::max(N / 2, 1)), 0);
    P.RSin.assign(size_t(std::max(N / 2, 1)), 0);
    for (int32_t k = 0; k < N / 2; ++k) {
        double c = 0, sn = 0;
        Twiddle(k, 2 * int64_t(N), c, sn);
        P.RCos[size_t(k)] = c;
        P.RSin[size_t(k)] = -sn; // sin(+2 pi k / 2N)
    }
}

// The plan of complex length N for this thread; the last few are kept.
TPlan& PlanFor(int32_t N)
{
    thread_local std::vector<std::unique_ptr<TPlan>> plans;
    for (auto& p : plans)
        if (p->N == N)
            return *p;
    if (plans.size() >= 4)
        plans.erase(plans.begin());
    plans.push_back(std::make_unique<TPlan>());
    BuildPlan(*plans.back(), N);
    return *plans.back();
}

bool IsPow2(int32_t N)
{
    return N >= 1 && std::has_single_bit(uint32_t(N));
}

#undef KQ_LD
#undef KQ_ST
#undef KQ_BC
#undef KQ_REV
#undef KQ_FFT_SHUF
#undef KQ_FFT_INLINE
#undef KQ_UNROLL
#undef KQ_FFT_AVX2

} // namespace KQFFTImpl

int32_t FloorPow2(int32_t A)
{
    if (A < 2)
        return 1;
    return int32_t(std::bit_floor(uint32_t(A)));
}

bool FFTUsesAvx2()
{
    return KQFFTImpl::HasAvx2();
}

bool FFTComplex(int32_t N, double* Re, double* Im, bool Inverse)
{
    using namespace KQFFTImpl;
    if (!IsPow2(N))
        return false;
    if (N == 1)
        return true;
    TPlan& P = PlanFor(N);
    if (Inverse)
        Kernels().Complex(P, Im, Re, P.Bi.data(), P.Br.data());
    else
        Kernels().Complex(P, Re, Im, P.Br.data(), P.Bi.data());
    return true;
}

bool FFTRealForward(int32_t N, const double* X, double* Re, double* Im, double Scale)
{
    using namespace KQFFTImpl;
    if (N < 2 || !IsPow2(N))
        return false;
    Kernels().RealFwd(PlanFor(N / 2), X, Re, Im, Scale);
    return true;
}

bool FFTRealInverse(int32_t N, const double* Re, const double* Im, double* X)
{
    using namespace KQFFTImpl;
    if (N < 2 || !IsPow2(N))
        return false;
    Kernels().RealInv(PlanFor(N / 2), Re, Im, X);
    return true;
}

void ComplexFFT(int32_t N, TDoubleData* Re, TDoubleData* Im, int32_t& Err, bool Inverse)
{
    if (!Re || !Im || Re->NrOfValues < N || Im->NrOfValues < N)
        return;
    if (!KQFFTImpl::IsPow2(N)) {
        Err = 1;
        return;
    }
    const double spacing = std::fabs(Re->DeltaX) <= 1e-12 ? 1.0 : 1.0 / (N * Re->DeltaX);
    Re->DeltaX = spacing;
    Im->DeltaX = spacing;
    double* re = Re->Data();
    double* im = Im->Data();
    FFTComplex(N, re, im, Inverse);
    if (!Inverse) {
        const double scale = 1.0 / N;
        for (int32_t j = 0; j < N; ++j) {
            re[j] *= scale;
            im[j] *= scale;
        }
    }
    Err = 0;
}

namespace {

// The first FloorPow2(Count) samples of A; 0 when there are 16 or fewer.
int32_t SpectrumLength(const TDoubleData* A, int32_t Count)
{
    const int32_t n = A ? FloorPow2(std::min(Count, A->NrOfValues)) : 0;
    return n > 16 ? n : 0;
}

void PrepareSpectrumArrays(const TDoubleData& A, int32_t N, int32_t Bins,
                           std::unique_ptr<TDoubleData>& Re, std::unique_ptr<TDoubleData>& Im)
{
    for (auto* a : {&Re, &Im}) {
        if (!*a)
            *a = std::make_unique<TDoubleData>(N, true);
        (*a)->SetNrOfValues(N);
        (*a)->NrOfValids = Bins;
        (*a)->DeltaX = std::fabs(A.DeltaX) <= 1e-12 ? 1.0 : 1.0 / (N * A.DeltaX);
        (*a)->XOffset = 0;
    }
}

} // namespace

void ForwardFFT(const TDoubleData* A, int32_t Count, std::unique_ptr<TDoubleData>& Re,
                std::unique_ptr<TDoubleData>& Im, int32_t& Err)
{
    const int32_t n = SpectrumLength(A, Count);
    if (n == 0) {
        Err = 1;
        return;
    }
    PrepareSpectrumArrays(*A, n, n, Re, Im);
    double* re = Re->Data();
    double* im = Im->Data();
    FFTRealForward(n, A->Data(), re, im, 1.0 / n);
    // The upper half mirrors the lower one: X[n - k] = conj X[k].
    for (int32_t k = n / 2 + 1; k < n; ++k) {
        re[k] = re[n - k];
        im[k] = -im[n - k];
    }
    Err = 0;
}

void ForwardRealFFT(const TDoubleData* A, int32_t Count, std::unique_ptr<TDoubleData>& Re,
                    std::unique_ptr<TDoubleData>& Im, int32_t& Err)
{
    const int32_t n = SpectrumLength(A, Count);
    if (n == 0) {
        Err = 1;
        return;
    }
    PrepareSpectrumArrays(*A, n, n / 2 + 1, Re, Im);
    FFTRealForward(n, A->Data(), Re->Data(), Im->Data(), 1.0 / n);
    Err = 0;
}

void InverseRealFFT(int32_t N, const TDoubleData* Re, const TDoubleData* Im, TDoubleData* Out,
                    int32_t& Err)
{
    if (!Re || !Im || !Out || N < 2 || Re->NrOfValues < N / 2 + 1 ||
        Im->NrOfValues < N / 2 + 1 || Out->NrOfValues < N)
        return;
    if (!KQFFTImpl::IsPow2(N)) {
        Err = 1;
        return;
    }
    const double spacing = std::fabs(Re->DeltaX) <= 1e-12 ? 1.0 : 1.0 / (N * Re->DeltaX);
    FFTRealInverse(N, Re->Data(), Im->Data(), Out->Data());
    Out->DeltaX = spacing;
    Out->NrOfValids = N;
    Err = 0;
}

double BinMagnitude(const TDoubleData* Re, const TDoubleData* Im, int32_t i)
{
    const double re = Re->GetValue(i);
    const double im = Im->GetValue(i);
    return std::sqrt(re * re + im * im);
}
