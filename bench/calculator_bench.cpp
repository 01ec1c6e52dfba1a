// The block evaluation of the C tan delta calculator on one raw-data block
// (9792 samples at 48 828.125 Hz, 0.2 s), next to a plain implementation of
// the same Fourier sums and to the former sums in long double
// (tests/engine/ExtendedWindowedDFT.h). Goal: DCalcPhase with an estimated
// frequency takes at most 0.2 ms per block on one core (0.1 % of the block
// period). The FFT of the estimate beside FFTW: fft_bench.
#include "engine/FFT.h"
#include "engine/KQDCalcs.h"
#include "tests/engine/ExtendedWindowedDFT.h"
#include "tests/engine/ReferenceDFT.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double Fs = 48828.125;
constexpr double Dx = 1 / Fs;
constexpr int Block = 9792;
constexpr double F = 50.3;

std::unique_ptr<TUIDoubleData> MakeBlock()
{
    constexpr long double twoPi = 2 * std::numbers::pi_v<long double>;
    auto d = std::make_unique<TUIDoubleData>(Block, true);
    for (TDoubleData* a : {d->UData.get(), d->IData.get()}) {
        a->NrOfValids = Block;
        a->DeltaX = Dx;
    }
    for (int k = 1; k <= Block; ++k) {
        const long double t = (k - 1) * (long double)Dx;
        d->UData->SetValue(k, double(std::nearbyint(8e6 * std::cos(twoPi * F * t + 0.4))));
        d->IData->SetValue(k, double(std::nearbyint(3e6 * std::cos(twoPi * F * t + 0.39))));
    }
    return d;
}

TCalcSettings Settings()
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

void BM_DCalcPhaseEstimatedFrequency(benchmark::State& state)
{
    auto data = MakeBlock();
    TKQgDCalculator calc;
    for (auto _ : state) {
        RKQgDResults r;
        r.Frequency = 0;
        benchmark::DoNotOptimize(calc.DCalcPhase(data.get(), Settings(), Options(), 0, r));
        benchmark::DoNotOptimize(r.TgDelta);
    }
    state.counters["blocks/s"] = benchmark::Counter(double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DCalcPhaseEstimatedFrequency)->Unit(benchmark::kMicrosecond);

void BM_DCalcPhaseGivenFrequency(benchmark::State& state)
{
    auto data = MakeBlock();
    TKQgDCalculator calc;
    for (auto _ : state) {
        RKQgDResults r;
        r.Frequency = F;
        benchmark::DoNotOptimize(calc.DCalcPhase(data.get(), Settings(), Options(), 0, r));
        benchmark::DoNotOptimize(r.TgDelta);
    }
}
BENCHMARK(BM_DCalcPhaseGivenFrequency)->Unit(benchmark::kMicrosecond);

// The Fourier sums of both inputs as DCalcPhase places them.
enum class TSums { Own, Plain, Extended };

template <TSums Which>
void FourierSums(benchmark::State& state)
{
    auto data = MakeBlock();
    const long double spp = 1.0L / ((long double)Dx * F);
    const int32_t periods = int32_t(std::trunc((Block - 1) / spp));
    for (auto _ : state) {
        long double re = 0, im = 0, re2 = 0, im2 = 0;
        if constexpr (Which == TSums::Plain) {
            ReferenceWindowedDFT(*data->IData, Block, 1, periods, spp, HanningWin, F, 0, re, im);
            ReferenceWindowedDFT(*data->UData, Block, 1, periods, spp, HanningWin, F, 0, re2, im2);
        } else if constexpr (Which == TSums::Extended) {
            ExtendedWindowedDFT(*data->IData, Block, 1, periods, spp, HanningWin, F, 0, re, im);
            ExtendedWindowedDFT(*data->UData, Block, 1, periods, spp, HanningWin, F, 0, re2, im2);
        } else {
            WindowedDFT(*data->IData, Block, 1, periods, spp, HanningWin, F, 0, re, im);
            WindowedDFT(*data->UData, Block, 1, periods, spp, HanningWin, F, 0, re2, im2);
        }
        benchmark::DoNotOptimize(re + im + re2 + im2);
    }
}

void BM_FourierSumsBothInputs(benchmark::State& state)
{
    FourierSums<TSums::Own>(state);
}
BENCHMARK(BM_FourierSumsBothInputs)->Unit(benchmark::kMicrosecond);

void BM_FourierSumsBothInputsPlainReference(benchmark::State& state)
{
    FourierSums<TSums::Plain>(state);
}
BENCHMARK(BM_FourierSumsBothInputsPlainReference)->Unit(benchmark::kMicrosecond);

// The former sums, every product and sum in long double.
void BM_FourierSumsBothInputsExtendedReference(benchmark::State& state)
{
    FourierSums<TSums::Extended>(state);
}
BENCHMARK(BM_FourierSumsBothInputsExtendedReference)->Unit(benchmark::kMicrosecond);

void BM_FrequencyEstimate(benchmark::State& state)
{
    auto data = MakeBlock();
    TKQgDCalculator calc;
    for (auto _ : state)
        benchmark::DoNotOptimize(calc.DoubleCalcFrequency(data.get(), Options()));
}
BENCHMARK(BM_FrequencyEstimate)->Unit(benchmark::kMicrosecond);

// The complex path of the spectrum: ForwardFFT (all bins) and the complex
// inverse, as the estimate took it before it used the real-input transforms.
void BM_FFT8192ForwardInverse(benchmark::State& state)
{
    auto data = MakeBlock();
    std::unique_ptr<TDoubleData> re, im;
    int32_t err = 0;
    for (auto _ : state) {
        ForwardFFT(data->UData.get(), Block, re, im, err);
        ComplexFFT(8192, re.get(), im.get(), err, true);
        benchmark::DoNotOptimize(re->GetValue(1));
    }
}
BENCHMARK(BM_FFT8192ForwardInverse)->Unit(benchmark::kMicrosecond);

// The spectrum as the estimate takes it: the real-input pair on the arrays.
void BM_RealFFT8192ForwardInverse(benchmark::State& state)
{
    auto data = MakeBlock();
    std::unique_ptr<TDoubleData> re, im;
    int32_t err = 0;
    for (auto _ : state) {
        ForwardRealFFT(data->UData.get(), Block, re, im, err);
        InverseRealFFT(8192, re.get(), im.get(), re.get(), err);
        benchmark::DoNotOptimize(re->GetValue(1));
    }
}
BENCHMARK(BM_RealFFT8192ForwardInverse)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
