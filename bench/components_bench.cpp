// The whole evaluation of one raw-data block: the C tan delta calculator and
// the component calculation (sensor phase, averages, network, results) on a
// block of the measuring unit's size (9766 samples of each input at
// 48 828.125 Hz). Goal: at most 5 ms per block on one core.
#include "engine/KQ63xxGlobalsComponents.h"
#include "engine/KQDCalcs.h"
#include "core/KQDData.h"
#include "engine/KQResults.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

namespace {

constexpr double Fs = 48828.125;
constexpr int NSamples = 9766;

struct TBlockSetup {
    std::unique_ptr<TKQResultsExt> Results;
    std::unique_ptr<TUIDoubleData> Data;
    TKQgDCalculator Calc;
    TKQComponentCalc Comp;

    explicit TBlockSetup(bool KnownFrequency)
    {
        KQResultsStartFailure = [](const QString&) {};
        Results = std::make_unique<TKQResultsExt>();
        Data = std::make_unique<TUIDoubleData>(NSamples, true);

        // 1 nF with tan delta 1e-3 at 10 kV, 50 Hz, against 100 pF; sensor
        // signals in converter counts with a little noise-like ripple.
        const long double w = 2 * std::numbers::pi_v<long double> * 50;
        const std::complex<long double> un(10e3 * std::numbers::sqrt2_v<long double>, 0);
        const auto iRef = std::complex<long double>(0, w * 100e-12) * un;
        const auto iTest = std::complex<long double>(w * 1e-9 * 1e-3, w * 1e-9) * un;
        for (TDoubleData* a : {Data->UData.get(), Data->IData.get(), Data->MainsData.get(),
                               Data->AmpData.get()}) {
            a->NrOfValids = NSamples;
            a->DeltaX = 1 / Fs;
        }
        for (int k = 1; k <= NSamples; ++k) {
            const long double t = (k - 1) / (long double)Fs;
            const auto rot = std::polar(1.0L, w * t);
            const double ripple = 3 * std::sin(0.37 * k);
            Data->UData->SetValue(k, double(1e6 * 150 * (iRef * rot).real()) + ripple);
            Data->IData->SetValue(k, double(1e6 * 150 * (iTest * rot).real()) - ripple);
        }
        for (TDoubleData* a : {Data->UData.get(), Data->IData.get()}) {
            double mx, mn;
            a->GetYMinYMax(mx, mn);
            a->Max = mx;
            a->Min = mn;
        }

        Comp.KQgDCalc = &Calc;
        Comp.UIData = Data.get();
        Comp.KQResults = Results.get();
        TComponentInputs& in = Comp.In;
        in.OpMode = opMeasure;
        in.HVOn = KnownFrequency;  // off: the calculator estimates the frequency
        in.DACFrequency = 50;
        in.CalcSettings.LimWin = HanningWin;
        in.CalcSettings.CapSwitch = capIntern;
        in.CalcSettings.RefComponent[capIntern] = 100e-12;
        in.CalcOptions.cMaxFreq = 2500;
        in.Ref.ActShunt = 150;
        in.Ref.GainCorr = 1e6;
        in.Test.ActShunt = 150;
        in.Test.GainCorr = 1e6;
    }
};

void RunBlocks(benchmark::State& state, bool KnownFrequency)
{
    TBlockSetup s(KnownFrequency);
    for (auto _ : state) {
        const bool ok = s.Comp.CalcComponents(*s.Results, false);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(s.Results->Values.TgDelta);
    }
    if (std::fabs(s.Results->Values.TgDelta - 1e-3) > 1e-5)
        state.SkipWithError("the block gave a wrong tan delta");
    state.SetItemsProcessed(state.iterations());
}

// The source frequency is known (internal source, high voltage on).
void BM_BlockEvaluation_KnownFrequency(benchmark::State& state)
{
    RunBlocks(state, true);
}
BENCHMARK(BM_BlockEvaluation_KnownFrequency)->Unit(benchmark::kMillisecond);

// The frequency is estimated from the block (spectrum and period count).
void BM_BlockEvaluation_EstimatedFrequency(benchmark::State& state)
{
    RunBlocks(state, false);
}
BENCHMARK(BM_BlockEvaluation_EstimatedFrequency)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
