// Loading and storing a settings file: time grows linearly with the keys (the
// sections and keys are found through an index). Goal: 100,000 keys load in
// well under half a second on one core.
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// A file of `keys` keys in sections of 50, as the settings file's classes
// keep them.
QString MakeFile(const QTemporaryDir& dir, int keys)
{
    const QString name = dir.filePath(QStringLiteral("bench%1.cfg").arg(keys));
    if (QFile::exists(name))
        return name;
    TIniFile ini;
    ini.SetFileName(name);
    for (int i = 0; i < keys; ++i)
        ini.WriteFloat(QStringLiteral("Section%1").arg(i / 50), QStringLiteral("Key_%1").arg(i), i * 1.25e-3);
    ini.UpdateFile();
    return name;
}

QTemporaryDir& Dir()
{
    static QTemporaryDir dir;
    return dir;
}

void BM_IniLoad(benchmark::State& state)
{
    const QString name = MakeFile(Dir(), int(state.range(0)));
    for (auto _ : state) {
        TIniFile ini(name);
        benchmark::DoNotOptimize(ini.ReadString(QStringLiteral("Section0"), QStringLiteral("Key_0")));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_IniLoad)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_IniStore(benchmark::State& state)
{
    const QString name = MakeFile(Dir(), int(state.range(0)));
    TIniFile ini(name);
    int n = 0;
    for (auto _ : state) {
        ini.WriteInteger(QStringLiteral("Section0"), QStringLiteral("Key_0"), ++n);
        if (!ini.UpdateFile())
            state.SkipWithError("store failed");
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_IniStore)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
