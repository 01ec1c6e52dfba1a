// Saving a large measurement document: the UTF-16 file with its backup and the
// HTML report through the shipped style sheet, for 1,000, 10,000 and 50,000
// rows of 20 columns, beside plain libxml2 writing the same tree as UTF-8 and
// plain libxslt transforming it (goal: within 1.5 times of that at 10,000
// rows, and at most 6 times the time for 5 times the rows).
#include "bench/support/PlainXml.h"
#include "controls/FStringGridModel.h"
#include "document/MQXML.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <benchmark/benchmark.h>

namespace {

void FillTable(TMQXML& doc, int rows, int cols)
{
    const TXMLNode grid = doc.KQ().ChildNode("MeasData").ChildNode("Grid");
    const TXMLNode headers = grid.ChildNode("Headers");
    for (int c = 0; c < cols; ++c)
        headers.SetAttribute(QStringLiteral("C%1").arg(c, 3, 10, QLatin1Char('0')), QStringLiteral("tan δ %1").arg(c));
    for (int r = 0; r < rows; ++r) {
        const TXMLNode row = grid.AddChild("R");
        for (int c = 0; c < cols; ++c) {
            row.SetAttribute(QStringLiteral("C%1").arg(c, 3, 10, QLatin1Char('0')), QStringLiteral("%1.%2 nF").arg(r).arg(c));
            row.SetAttribute(QStringLiteral("S%1").arg(c, 3, 10, QLatin1Char('0')), QStringLiteral("%1.%2E-9").arg(r).arg(c));
        }
    }
}

void BM_SaveWithHtmlReport(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString sheet = BenchResourcesDir() + QStringLiteral("/MQRV6350.xsl");
    QFile::copy(sheet, dir.filePath("MQRV6350.xsl"));
    TMQXML doc;
    doc.XSLStyleSheetFile = "MQRV6350.xsl";
    doc.SaveWithHTML = true;
    FillTable(doc, int(state.range(0)), 20);
    const QString name = dir.filePath("Bench.xml");
    // The first save of a process touches fresh memory; the steady state is measured.
    doc.Save(name, false, true);
    double ms = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (!doc.Save(name, false, true))
            state.SkipWithError("report failed");
        ms += double(t.nsecsElapsed()) / 1e6;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    TPlainXmlReference plain(doc, sheet, dir.path());
    plain.Report(state, ms / double(state.iterations()), false);
}
BENCHMARK(BM_SaveWithHtmlReport)->Arg(1000)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWithHtmlReport)->Arg(10000)->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWithHtmlReport)->Arg(50000)->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_SaveOnly(benchmark::State& state)
{
    QTemporaryDir dir;
    TMQXML doc;
    doc.XSLStyleSheetFile = "";
    FillTable(doc, int(state.range(0)), 20);
    const QString name = dir.filePath("Bench.xml");
    for (auto _ : state)
        doc.Save(name, false, true);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

// A saved document of 50,000 rows read back (a file of more than 10 MB).
void BM_Load(benchmark::State& state)
{
    QTemporaryDir dir;
    TMQXML doc;
    doc.XSLStyleSheetFile = "";
    FillTable(doc, int(state.range(0)), 20);
    const QString name = dir.filePath("Bench.xml");
    doc.Save(name, false, true);
    state.counters["MB"] = double(QFile(name).size()) / 1e6;
    for (auto _ : state) {
        TMQXML loaded;
        if (!loaded.Load(name) || loaded.KQ().MeasData().Grid().RowCount() != state.range(0) + 1)
            state.SkipWithError("not loaded");
    }
}
BENCHMARK(BM_Load)->Arg(50000)->Unit(benchmark::kMillisecond);

// The measurement list's cell painting: CheckLimit for every value cell of one
// screen (15 rows of 20 value columns) of a 5,000-row table, against a
// sequence of 100 steps with a limit item per connection and quantity
// (goal: under 2 ms for the 300 cells).
void BM_CheckLimitScreen(benchmark::State& state)
{
    TMQXML doc;
    const XMLKQ::TXMLSequenceType seq = doc.KQ().Sequence();
    const TXMLGridType grid = seq.Grid();
    grid.FixedRows().SetValue(1);
    grid.FixedCols().SetValue(1);
    grid.Headers().SetCount(11);
    grid.ColWidths().SetVisible("11111111111");
    const QStringList& conns = XMLKQ::SConnectionStrings();
    for (int r = 1; r <= 100; ++r) {
        grid.R().Add().SetCount(11);
        for (int c = 0; c < conns.size(); ++c)
            for (int q = 0; q < 20; ++q) {
                seq.AddLimit(r, conns[c], QStringLiteral("Quantity %1").arg(q), "200", q % 2 == 0, c, q, 200);
            }
    }
    seq.SetLimitTolerances(false, "Quantity 3", true, "", "-5", "5", "");
    seq.SetLimitTolerances(true, "Quantity 3", true, "", "-10", "10", "");
    // The cell texts and column titles exist already when a cell is painted.
    QStringList titles, values;
    for (int col = 0; col < 20; ++col) {
        titles << QStringLiteral("Quantity %1").arg(col);
        values << QStringLiteral("%1").arg(190 + col);
    }
    const int first = 4000;  // the screen shows rows 4000 to 4014 of the measured table
    for (auto _ : state) {
        int sum = 0;
        for (int row = first; row < first + 15; ++row) {
            const int sqnr = row % 100 + 1;
            for (int col = 0; col < 20; ++col)
                sum += seq.CheckLimit(sqnr, conns[row % conns.size()], titles[col], values[col]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(BM_CheckLimitScreen)->Unit(benchmark::kMillisecond);

// The measurement list's table of 5,000 rows by 20 columns with SI values:
// written into its Grid element and read back (goal: under 50 ms each).
void FillGrid(TFStringGridModel& g)
{
    g.SetColCount(20);
    g.SetRowCount(5001);
    for (int c = 0; c < 20; ++c)
        g.SetCells(c, 0, QStringLiteral("Quantity %1").arg(c));
    for (int r = 1; r <= 5000; ++r)
        for (int c = 0; c < 20; ++c)
            g.SetCells(c, r, QStringLiteral("%1.%2 nF").arg(r).arg(c));
    g.OnHasUnit = [](int c, QString& unit) {
        unit = QStringLiteral("F");
        return c >= 5;
    };
}

void BM_GridToXML(benchmark::State& state)
{
    TFStringGridModel g;
    FillGrid(g);
    TMQXML doc;
    const TXMLGridType grid = doc.KQ().MeasData().Grid();
    for (auto _ : state)
        grid.GridToXML(g);
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_GridToXML)->Unit(benchmark::kMillisecond);

// The same without what the element remembers of the previous write: every
// row is compared with the table.
void BM_GridToXMLComparingAll(benchmark::State& state)
{
    TFStringGridModel g;
    FillGrid(g);
    TMQXML doc;
    const TXMLGridType grid = doc.KQ().MeasData().Grid();
    grid.GridToXML(g);
    for (auto _ : state) {
        grid.OwnerDocument()->TakeMemo(grid.Raw());
        grid.GridToXML(g);
    }
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_GridToXMLComparingAll)->Unit(benchmark::kMillisecond);

// A row inserted in the middle of the table and one deleted, each written:
// the row elements follow their rows (the element's memo is gone, as after
// test conditions were stored on a row).
void BM_GridToXMLAfterInsertAndDelete(benchmark::State& state)
{
    TFStringGridModel g;
    FillGrid(g);
    TMQXML doc;
    const TXMLGridType grid = doc.KQ().MeasData().Grid();
    grid.GridToXML(g);
    for (auto _ : state) {
        grid.OwnerDocument()->TakeMemo(grid.Raw());
        g.InsertRow(2500);
        grid.GridToXML(g);
        g.SetSelection({0, 2500, 0, 2500});
        g.DeleteSelectedRows();
        grid.GridToXML(g);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_GridToXMLAfterInsertAndDelete)->Unit(benchmark::kMillisecond);

// Into a new document's empty element: every row is made.
void BM_GridToXMLNewElement(benchmark::State& state)
{
    TFStringGridModel g;
    FillGrid(g);
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<TMQXML>();
        const TXMLGridType grid = doc->KQ().MeasData().Grid();
        state.ResumeTiming();
        grid.GridToXML(g);
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_GridToXMLNewElement)->Unit(benchmark::kMillisecond);

void BM_XMLToGrid(benchmark::State& state)
{
    TFStringGridModel g;
    FillGrid(g);
    TMQXML doc;
    const TXMLGridType grid = doc.KQ().MeasData().Grid();
    grid.GridToXML(g);
    TFStringGridModel target;
    for (auto _ : state)
        grid.XMLToGrid(target);
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_XMLToGrid)->Unit(benchmark::kMillisecond);

// The same table as separated values with SI values (goal: under 50 ms).
void BM_GetAsCSVStr(benchmark::State& state)
{
    TFStringGridModel g;
    FillGrid(g);
    for (auto _ : state)
        benchmark::DoNotOptimize(g.GetAsCSVStr(QString(), ';', true, true));
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_GetAsCSVStr)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
