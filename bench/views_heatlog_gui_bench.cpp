// The heating chart: the heat log of a whole day of points, one a second
// (86,400 per series, four series), as a heating written off after a day
// writes it (goal: under 300 ms); and one painting of that chart, which
// stays bounded because every pixel column is drawn as its lowest and
// highest point.
#include "core/DateTimeText.h"
#include "views/ChartFrames.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>

namespace {

void FillDay(TChartFrame& f)
{
    const double start = DateTimeToDays(QDateTime(QDate(2024, 3, 12), QTime(10, 0, 0)));
    f.srPWM1->Active = true;
    for (int i = 0; i < 86400; ++i) {
        const double x = start + i / 86400.0;
        const double heat = std::min(1.0, i / 20000.0);
        f.srPT100->AddXY(x, 23 + 60 * heat + 0.3 * std::sin(i / 300.0));
        f.srMat->AddXY(x, 25 + 70 * heat + 0.5 * std::sin(i / 200.0));
        f.srPWM->AddXY(x, i < 20000 ? 1000 : std::round(350 + 100 * std::sin(i / 500.0)));
        f.srPWM1->AddXY(x, i < 20000 ? 600 : 150);
    }
}

void BM_HeatLogOfADay(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Oil 7_Heat#1.csv"));
    TChartFrame f;
    FillDay(f);
    for (auto _ : state)
        if (!f.SaveAsCSV(file, true))
            state.SkipWithError("not written");
    state.counters["bytes"] = double(QFile(file).size());
}
BENCHMARK(BM_HeatLogOfADay)->Unit(benchmark::kMillisecond);

void BM_HeatChartPaintADay(benchmark::State& state)
{
    TChartFrame f;
    FillDay(f);
    f.resize(240, 200);
    f.show();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.ChartImage());
}
BENCHMARK(BM_HeatChartPaintADay)->Unit(benchmark::kMillisecond);

}  // namespace
