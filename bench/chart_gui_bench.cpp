// The chart of a 100,000-row table: the series built and the chart painted
// (goal: under 50 ms together).
#include "controls/gui/FChart.h"

#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>

namespace {

void BM_BuildSeriesAndPaint100k(benchmark::State& state)
{
    TFStringGridModel g;
    g.SetGridSize(1, 3);
    g.SetGridSize(0, 100001);
    g.SetCells(0, 0, "Run");
    g.SetCells(1, 0, "U");
    g.SetCells(2, 0, "I");
    for (int r = 1; r <= 100000; ++r) {
        g.SetCells(0, r, QStringLiteral("run%1").arg(r / 10000));
        g.SetCells(1, r, QString::number(r * 0.01) + " V");
        g.SetCells(2, r, QString::number(r * 1e-6) + " mA");
    }
    TFChart chart;
    chart.resize(800, 500);
    chart.SetXSelection(1);
    chart.SetYSelection(2);
    chart.SetFStringGrid(&g);
    QImage target(800, 500, QImage::Format_RGB32);
    for (auto _ : state) {
        chart.BuildSeries();
        chart.render(&target);
    }
}
BENCHMARK(BM_BuildSeriesAndPaint100k)->Unit(benchmark::kMillisecond);

}  // namespace
