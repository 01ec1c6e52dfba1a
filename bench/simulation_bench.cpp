// The simulation: the source-voltage reconstruction of one block (9792
// samples; goal under 5 ms on one core) and one whole simulation step of the
// global state under "/SIM" (generation, evaluation, copy for the views).
#include "core/KQDData.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQResults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <numbers>
#include <string>

// Allocations of the whole program, counted to see what one block allocates.
static std::atomic<long> gAllocations{0};
void* operator new(std::size_t n)
{
    // Relaxed order is enough: only the total matters, and no other data is published through it.
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure here, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Replaced together with operator new, because memory from malloc has to go back through free.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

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
        // The filter coefficient files, as beside the installed program.
        const QDir app(QCoreApplication::applicationDirPath() + QStringLiteral("/../app"));
        for (const QString& name : app.entryList({QStringLiteral("*.PRN")}, QDir::Files))
            QFile::copy(app.filePath(name), Dir.filePath(name));
        TKQFolderEnvironment env;
        env.ProgramFile = Dir.filePath(QStringLiteral("kq6350"));
        env.AppDataRoot = Dir.filePath(QStringLiteral("appdata"));
        env.DocumentsRoot = Dir.filePath(QStringLiteral("docs"));
        // The folders are set up before the global state is built, and the destructor undoes the
        // two in reverse order.
        KQFoldersInitialization(env);
        TKQGlobalEnvironment genv;
        genv.Arguments = QStringList{QStringLiteral("/SIM")};
        G = std::make_unique<TKQGlobal>(nullptr, genv);
        // With the timer off, a simulation step runs only when a benchmark calls SimTimerTimer
        // itself.
        G->SetSimTimerEnabled(false);
        G->SetRefACVoltage(1000);
        G->SetHVOn();
    }
    ~TSimSetup()
    {
        // Released by hand so that it is gone before the folders are finalized; Dir, being a
        // member, is removed only after this body has ended.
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
    // Sample numbers start at 1, so sample 1 lies at t = 0 and sample i at (i - 1) / Fs.
    for (int32_t i = 1; i <= NSamples; ++i) {
        const double t = (i - 1) / Fs;
        const double w = 2 * std::numbers::pi * 50;
        // A 50 Hz wave with 5 % third and 2.5 % fifth harmonic, so the rebuilt curve is not a
        // plain sine.
        data.UData->SetValue(i, 2e5 * std::sin(w * t) + 1e4 * std::sin(3 * w * t) + 5e3 * std::sin(5 * w * t));
    }
    TCalcSettings cs;
    cs.CapSwitch = capExtern;
    cs.RefComponent[capExtern] = 100e-12;
    cs.RefGain = 1e6;
    g.Components.In.DataValid = true;
    g.Components.In.Ref.ActShunt = 150;
    // Held over the whole loop, so locking is not part of the measured time; declared after s, it
    // is released before the global state goes.
    std::lock_guard<TKQResultsExt> lock(*g.KQResults);
    g.KQResults->Values.Frequency = 50;
    // Ten periods of 50 Hz at Fs are 48828.125 / 50 * 10 = 9765.6 samples, cut to whole ones.
    g.KQResults->SmplsPerPeriodes_N = g.KQResults->SmplsPerPeriodes_X = 9765;
    for (auto _ : state) {
        g.CalcLamdaValues(cs, &data);
        benchmark::DoNotOptimize(g.KQResults->Values.UPeakSqrt2);
    }
    // Written as a negated comparison so that NaN is caught as well as zero.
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

// The mixed evaluation of one block with the 25-block buffer full (goal at
// most 20 ms per block); the counter "allocs" is the allocations per block.
void BM_CalcMixedData(benchmark::State& state)
{
    TSimSetup s;
    TKQGlobal& g = *s.G;
    g.IsDetectPhiSensorMixed = true;
    g.IsDetectPhiSensorMixedAbove = true;
    g.SetNoiseDetection(ndMixedAbove);
    MeasDevice->SetDACFrequency(55);
    TUIDoubleData& d = *g.UIData;
    // 0.2 s at Fs is 9765.6 samples, rounded up; that is 11 periods of the 55 Hz signal and 10 of
    // the 50 Hz interference.
    const int32_t n = 9766;
    int64_t sample0 = 0;
    // Makes the next block of a continuous signal. sample0 counts the samples already produced, so
    // the second block starts at sample 9766, t = 0.20000768 s, and the phases run on without a
    // jump at the block border.
    auto fill = [&] {
        for (TDoubleData* a : {d.UData.get(), d.IData.get()}) {
            a->SetNrOfValues(n);
            a->NrOfValids = n;
            a->DeltaX = 1 / Fs;
            a->RecordTime = double(sample0) / Fs;
        }
        const double w = 2 * std::numbers::pi * 55, wi = 2 * std::numbers::pi * 50;
        for (int32_t i = 1; i <= n; ++i) {
            const double t = double(sample0 + i - 1) / Fs;
            d.UData->SetValue(i, 3e5 * std::sin(w * t));
            // The current lags the voltage by 0.01 rad at 55 Hz, the value checked after the loop,
            // and carries 50 Hz interference of 15 % of its amplitude.
            d.IData->SetValue(i, 2e5 * std::sin(w * t - 0.01) + 3e4 * std::sin(wi * t));
        }
        // Set by hand as bounds for both channels: the voltage peaks at 3e5, the current at no
        // more than 2e5 + 3e4 = 2.3e5.
        d.UData->Max = d.IData->Max = 3e5;
        d.UData->Min = d.IData->Min = -3e5;
        sample0 += n;
    };
    const TKQBlockContext block = g.CalcRecords();
    g.FillComponentInputs(const_cast<TKQBlockContext&>(block));
    // One block more than the buffer holds, so the timed calls meet a full buffer and the
    // allocations of filling it stay out of the count.
    for (int b = 0; b < MixedBufferBlocks + 1; ++b) {
        fill();
        g.CalcMixedData(block);
    }
    long allocs = 0;
    int64_t blocks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fill();
        // Read after fill(), so the fill's own allocations are left out. The counter covers the
        // whole program, so anything another thread allocates during the call is included.
        const long before = gAllocations.load();
        state.ResumeTiming();
        g.CalcMixedData(block);
        allocs += gAllocations.load() - before;
        ++blocks;
    }
    state.counters["allocs"] = blocks ? double(allocs) / double(blocks) : 0;
    // Accepts 0.009 to 0.011 rad around the lag built into the current; a fast but wrong
    // evaluation is not reported as a result.
    if (std::fabs(g.KQResults->Values.PhiSensorMixed - 0.01) > 1e-3)
        state.SkipWithError(("the mixed phase is wrong: " + std::to_string(g.KQResults->Values.PhiSensorMixed)).c_str());
    // Handles events still queued while s exists, before its destructor takes the global state
    // down.
    QCoreApplication::processEvents();
}
BENCHMARK(BM_CalcMixedData)->Unit(benchmark::kMillisecond);

}  // namespace

// A main of its own, because TSimSetup asks for the application's folder and that needs the
// application object to exist before the benchmarks run.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
