// The string grid's table model on a large table: copying the visible grid
// into the full table, and appending one table to another (goal: under 20 ms
// each for 10,000 x 20 cells).
#include "bench/support/RunTable.h"
#include "controls/FChartModel.h"
#include "controls/FStringGridModel.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

void FillTable(TFStringGridModel& g, int rows, int cols)
{
    g.SetGridSize(1, cols);
    g.SetGridSize(0, rows);
    for (int c = 0; c < cols; ++c)
        g.SetCells(c, 0, QStringLiteral("Col%1").arg(c));
    for (int r = 1; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            g.SetCells(c, r, QString::number(r * 100 + c));
}

void BM_GridToCopyStr(benchmark::State& state)
{
    TFStringGridModel g;
    FillTable(g, 10000, 20);
    for (auto _ : state)
        g.GridToCopyStr();
}
BENCHMARK(BM_GridToCopyStr)->Unit(benchmark::kMillisecond);

void BM_Append(benchmark::State& state)
{
    TFStringGridModel source;
    FillTable(source, 10001, 20);
    for (auto _ : state) {
        state.PauseTiming();
        auto g = std::make_unique<TFStringGridModel>();
        FillTable(*g, 2, 20);
        state.ResumeTiming();
        g->Append(source);
        benchmark::DoNotOptimize(g->RowCount());
        state.PauseTiming();
        g.reset();  // freeing the tables is not part of the append
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Append)->Unit(benchmark::kMillisecond);

// Fitting the widths over every row (goal: under 100 ms).
void BM_AdjustWidths(benchmark::State& state)
{
    TFStringGridModel g;
    FillTable(g, 10000, 20);
    g.SetClientSize(1200, 600);
    for (auto _ : state)
        g.AdjustWidths(true, true);
}
BENCHMARK(BM_AdjustWidths)->Unit(benchmark::kMillisecond);

// A filter on two columns over 10,000 rows (goal: under 20 ms).
void BM_Filter(benchmark::State& state)
{
    TFStringGridModel g;
    FillTable(g, 10000, 20);
    for (int r = 1; r < 10000; ++r) {
        g.SetCells(0, r, r % 50 == 0 ? QString() : QStringLiteral("run%1").arg(r / 500));
        g.SetCells(1, r, QString::number(r % 7));
    }
    g.OnHasFilter = [](int c, TSGSelection& has, bool&) { has = c <= 1 ? fsMulti : fsNone; };
    g.AddStrGridColPopups();
    TGridFilterButton* b = g.SBList[1];
    for (int k = 0; k < b->StateCount(); ++k)
        b->SetSelected(k, b->CaptionOf(k) == "->3");
    for (auto _ : state) {
        b->Click();
        state.PauseTiming();
        g.ReleaseFilter();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Filter)->Unit(benchmark::kMillisecond);

// The chart's series from a table of 100,000 rows (the painting is not part of it).
void BM_BuildSeries100k(benchmark::State& state)
{
    TFStringGridModel g;
    FillRunTable(g, 100000);
    TFChartModel chart;
    chart.SetXSelection(1);
    chart.SetYSelection(2);
    chart.SetFStringGrid(&g);
    for (auto _ : state)
        chart.BuildSeries();
}
BENCHMARK(BM_BuildSeries100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
