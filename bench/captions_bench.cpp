// The caption of every catalogue entry from one result set, as the value
// fields ask for them (each visible field five times a second). Goal: the
// whole catalogue in under 1 ms on one core.
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQResults.h"
#include "platform/Dialogs.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

namespace {

// Empty until main fills it. main also resets it, so the benchmark only borrows the object and
// must run between those two points.
std::unique_ptr<TKQGlobal> Global;

void BM_CatalogueCaptions(benchmark::State& state)
{
    TKQGlobal& g = *Global;
    {
        // The results object is itself the mutex. The inner scope releases it before the catalogue
        // is walked and timed.
        std::lock_guard<TKQResultsExt> l(*g.CopyKQResults);
        RKQgDResults& v = g.CopyKQResults->Values;
        v.UEff = 10000.123;
        v.ITestEff = 0.0031;
        v.IRefEff = 0.00031;
        v.TgDelta = 0.00123;
        v.Frequency = 50.0012;
        v.TestCapPar = 1.00012e-9;
        v.TestResPar = 1.2e12;
        v.ApparentPower = 31.4;
        v.RealPower = 0.04;
        v.ReactivePower = 31.3;
        v.TemperatureCorrection = 1.1;
        v.FrequencyCorrection = 1;
    }
    std::vector<TMeasValues> entries;
    // Collected ahead of the timed loop, so that only the captions are measured. Null items are
    // skipped, so the count reported below can be smaller than Count().
    for (int i = 0; i < g.MeasValList->Count(); ++i)
        if (TMeasItem* item = g.MeasValList->Item(i))
            entries.push_back(item->Idx);
    QString caption;
    int fontSize = 0, inv = 0;
    for (auto _ : state) {
        for (TMeasValues q : entries) {
            benchmark::DoNotOptimize(g.GetMeasValue(caption, q, fontSize, inv));
            benchmark::DoNotOptimize(caption.constData());
        }
    }
    // One iteration covers the whole catalogue, so the time of one caption is the reported time
    // divided by this counter: 500 us with 250 entries would be 2 us each.
    state.counters["entries"] = double(entries.size());
}
BENCHMARK(BM_CatalogueCaptions)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    TKQFolderEnvironment env;
    env.ProgramFile = dir.filePath(QStringLiteral("kq6350"));
    env.AppDataRoot = dir.filePath(QStringLiteral("appdata"));
    env.DocumentsRoot = dir.filePath(QStringLiteral("docs"));
    KQFoldersInitialization(env);
    // Installed before the global object is built; the handler drops the message it is given.
    KQResultsStartFailure = [](const QString&) {};
    TKQGlobalEnvironment genv;
    genv.Arguments = QStringList{QStringLiteral("/SIM")};
    Global = std::make_unique<TKQGlobal>(nullptr, genv);
    Global->SetSimTimerEnabled(false);
    // Must precede the run, because the benchmark collects its entries from the list each time it
    // starts.
    Global->SetUserMode(usrExpert);  // the largest catalogue
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // As a namespace-level object it would otherwise outlive main, and so the folder setup, the
    // temporary directory and the application object.
    Global.reset();
    KQFoldersFinalization();
    return 0;
}
