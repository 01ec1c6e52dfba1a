// The simulation: the source-voltage reconstruction of one block (9792
// samples; goal under 5 ms on one core) and one whole simulation step of the
// global state under "/SIM" (generation, evaluation, copy for the views).
#include "core/KQDData.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQResults.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

constexpr double Fs = 48828.125;
constexpr int32_t NSamples = 9792;

// The global state under "/SIM" in a temporary program folder.
struct TSimSetup {
    QTemporaryDir Dir;
    std::unique_ptr<TKQGlobal> G;
    TSimSetup()
    {
        KQResultsStartFailure = [](const QString&) {};
        TKQFolderEnvironment env;
        env.ProgramFile = Dir.filePath(QStringLiteral("kq6350"));
        env.AppDataRoot = Dir.filePath(QStringLiteral("appdata"));
        env.DocumentsRoot = Dir.filePath(QStringLiteral("docs"));
        KQFoldersInitialization(env);
        TKQGlobalEnvironment genv;
        genv.Arguments = QStringList{QStringLiteral("/SIM")};
        G = std::make_unique<TKQGlobal>(nullptr, genv);
        G->SetSimTimerEnabled(false);
        G->SimSetRefACVoltage(1000);
        G->SimSetHVOn(true);
    }
    ~TSimSetup()
    {
        G.reset();
        KQFoldersFinalization();
    }
};

void BM_CalcLamdaValues(benchmark::State& state)
{
    TSimSetup s;
    TKQGlobal& g = *s.G;
    TUIDoubleData data(NSamples, true);
    data.UData->NrOfValids = NSamples;
    data.UData->DeltaX = 1 / Fs;
    for (int32_t i = 1; i <= NSamples; ++i) {
        const double t = (i - 1) / Fs;
        const double w = 2 * std::numbers::pi * 50;
        data.UData->SetValue(i, 2e5 * std::sin(w * t) + 1e4 * std::sin(3 * w * t) + 5e3 * std::sin(5 * w * t));
    }
    TCalcSettings cs;
    cs.CapSwitch = capExtern;
    cs.RefComponent[capExtern] = 100e-12;
    cs.RefGain = 1e6;
    g.Components.In.DataValid = true;
    g.Components.In.Ref.ActShunt = 150;
    std::lock_guard<TKQResultsExt> lock(*g.KQResults);
    g.KQResults->Values.Frequency = 50;
    g.KQResults->SmplsPerPeriodes_N = g.KQResults->SmplsPerPeriodes_X = 9765;
    for (auto _ : state) {
        g.CalcLamdaValues(cs, &data);
        benchmark::DoNotOptimize(g.KQResults->Values.UPeakSqrt2);
    }
    if (!(g.KQResults->Values.UPeakSqrt2 > 0))
        state.SkipWithError("no waveform was rebuilt");
}
BENCHMARK(BM_CalcLamdaValues)->Unit(benchmark::kMillisecond);

void BM_SimulationStep(benchmark::State& state)
{
    TSimSetup s;
    for (auto _ : state)
        s.G->SimTimerTimer();
    std::lock_guard<TKQResultsExt> lock(*s.G->CopyKQResults);
    if (!s.G->CopyKQResults->Values.Valid)
        state.SkipWithError("the simulated block gave no results");
    QCoreApplication::processEvents();
}
BENCHMARK(BM_SimulationStep)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
