// The transforms of the frequency estimate, 8192 points forward and back:
// the real-input pair (the calculator's path) and the complex transform on
// split arrays, each beside FFTW in the same run. FFTW is the yardstick
// only: it is linked into this benchmark when its development files are
// installed (libfftw3-dev), never into the program. Goal: the real-input
// pair within 1.5 times FFTW's r2c + c2r.
//
// Counters of the own benchmarks (with FFTW): "fftw_us" and "own_us", the
// medians of rounds that alternate both on the same core after the loop,
// and "x_fftw", the median of the rounds' ratios own / FFTW (on a busy
// machine steadier than two figures taken one after the other).
#include "engine/FFT.h"

#include <benchmark/benchmark.h>

#if KQ_BENCH_FFTW
#include <fftw3.h>
#endif

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr int N = 8192;

// A block as the calculator sees it: a 50.3 Hz tone at 48 828.125 Hz with noise.
std::vector<double> Signal()
{
    std::mt19937_64 rng(5);
    std::normal_distribution<double> noise(0, 2e3);
    std::vector<double> x(N);
    for (int k = 0; k < N; ++k)
        x[size_t(k)] = 8e6 * std::cos(2 * std::numbers::pi * 50.3 * k / 48828.125 + 0.4) + noise(rng);
    return x;
}

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

template <class Fn>
double SecondsPerCall(Fn&& Call, int Calls)
{
    const double t0 = ThreadSeconds();
    for (int k = 0; k < Calls; ++k)
        Call();
    return (ThreadSeconds() - t0) / Calls;
}

// Rounds alternating Own and Ref; the counters of the header.
template <class OwnFn, class RefFn>
void CompareInRounds(benchmark::State& State, OwnFn&& Own, RefFn&& Ref)
{
    constexpr int rounds = 15, calls = 200;
    std::vector<double> own, ref, ratio;
    for (int r = 0; r < rounds; ++r) {
        own.push_back(SecondsPerCall(Own, calls));
        ref.push_back(SecondsPerCall(Ref, calls));
        ratio.push_back(own.back() / ref.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    State.counters["own_us"] = 1e6 * median(own);
    State.counters["fftw_us"] = 1e6 * median(ref);
    State.counters["x_fftw"] = median(ratio);
}

#if KQ_BENCH_FFTW
// FFTW's plans on its own aligned buffers, planned once (FFTW_MEASURE).
struct TFFTWReal {
    double* X = fftw_alloc_real(N);
    fftw_complex* Y = fftw_alloc_complex(N / 2 + 1);
    fftw_plan Fwd, Inv;
    explicit TFFTWReal(const std::vector<double>& Src)
    {
        Fwd = fftw_plan_dft_r2c_1d(N, X, Y, FFTW_MEASURE);
        Inv = fftw_plan_dft_c2r_1d(N, Y, X, FFTW_MEASURE);
        std::copy(Src.begin(), Src.end(), X);
    }
    ~TFFTWReal()
    {
        fftw_destroy_plan(Fwd);
        fftw_destroy_plan(Inv);
        fftw_free(X);
        fftw_free(Y);
    }
    void Run()
    {
        fftw_execute(Fwd);
        fftw_execute(Inv);
        benchmark::DoNotOptimize(X[1]);
    }
};

// The complex transform on split arrays (guru interface), in place.
struct TFFTWSplit {
    double* Re = fftw_alloc_real(N);
    double* Im = fftw_alloc_real(N);
    fftw_plan Fwd, Inv;
    explicit TFFTWSplit(const std::vector<double>& Src)
    {
        fftw_iodim dim{N, 1, 1};
        Fwd = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, Re, Im, Re, Im, FFTW_MEASURE);
        Inv = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, Im, Re, Im, Re, FFTW_MEASURE);
        std::copy(Src.begin(), Src.end(), Re);
        std::fill(Im, Im + N, 0.0);
    }
    ~TFFTWSplit()
    {
        fftw_destroy_plan(Fwd);
        fftw_destroy_plan(Inv);
        fftw_free(Re);
        fftw_free(Im);
    }
    void Run()
    {
        fftw_execute(Fwd);
        fftw_execute(Inv);
        benchmark::DoNotOptimize(Re[1]);
    }
};
#endif

struct TOwnReal {
    std::vector<double> X, Re = std::vector<double>(N / 2 + 1), Im = std::vector<double>(N / 2 + 1);
    explicit TOwnReal(const std::vector<double>& Src) : X(Src) {}
    void Run()
    {
        FFTRealForward(N, X.data(), Re.data(), Im.data(), 1.0 / N);
        FFTRealInverse(N, Re.data(), Im.data(), X.data());
        benchmark::DoNotOptimize(X[1]);
    }
};

struct TOwnComplex {
    std::vector<double> Re, Im = std::vector<double>(N);
    explicit TOwnComplex(const std::vector<double>& Src) : Re(Src) {}
    void Run()
    {
        FFTComplex(N, Re.data(), Im.data(), false);
        FFTComplex(N, Re.data(), Im.data(), true);
        benchmark::DoNotOptimize(Re[1]);
    }
};

template <class Own, class Ref>
void OwnBeside(benchmark::State& State)
{
    const std::vector<double> x = Signal();
    Own own(x);
    for (auto _ : State)
        own.Run();
#if KQ_BENCH_FFTW
    Ref ref(x);
    CompareInRounds(State, [&] { own.Run(); }, [&] { ref.Run(); });
#endif
}

template <class Ref>
void Reference(benchmark::State& State)
{
    Ref ref(Signal());
    for (auto _ : State)
        ref.Run();
}

#if KQ_BENCH_FFTW
using TRealRef = TFFTWReal;
using TSplitRef = TFFTWSplit;
#else
using TRealRef = void;
using TSplitRef = void;
#endif

// The real-input pair: forward to the bins 0 .. N/2, back to N samples.
void BM_RealFFT8192ForwardBack(benchmark::State& state)
{
    OwnBeside<TOwnReal, TRealRef>(state);
}
BENCHMARK(BM_RealFFT8192ForwardBack)->Unit(benchmark::kMicrosecond);

// The complex transform on split arrays, in place, forward and back.
void BM_ComplexFFT8192ForwardBack(benchmark::State& state)
{
    OwnBeside<TOwnComplex, TSplitRef>(state);
}
BENCHMARK(BM_ComplexFFT8192ForwardBack)->Unit(benchmark::kMicrosecond);

#if KQ_BENCH_FFTW
void BM_FFTW_RealFFT8192ForwardBack(benchmark::State& state)
{
    Reference<TFFTWReal>(state);
}
BENCHMARK(BM_FFTW_RealFFT8192ForwardBack)->Unit(benchmark::kMicrosecond);

void BM_FFTW_SplitComplexFFT8192ForwardBack(benchmark::State& state)
{
    Reference<TFFTWSplit>(state);
}
BENCHMARK(BM_FFTW_SplitComplexFFT8192ForwardBack)->Unit(benchmark::kMicrosecond);
#endif

} // namespace

BENCHMARK_MAIN();
