// The chart of a 100,000-row table: the series built and the chart painted
// (goal: under 50 ms together).
#include "bench/support/RunTable.h"
#include "controls/gui/FChart.h"

#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>

namespace {

void BM_BuildSeriesAndPaint100k(benchmark::State& state)
{
    TFStringGridModel g;
    FillRunTable(g, 100000);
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
