// The CSV export of the file manager on a document of 10,000 result rows of
// 12 columns with SI-prefixed values (header block, both grids, one file).
// Goal: under 200 ms on one core.
#include "app/KQFileManager.h"
#include "document/MQXML.h"
#include "document/XMLGrid.h"
#include "platform/Dialogs.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// Fills one document in a temporary folder, then times nothing but SaveAsCSV on it. The document,
// the environment and the file manager are built once before the loop, so each iteration exports
// the same rows; a false return marks the run as failed.
void BM_SaveAsCSV(benchmark::State& state)
{
    QTemporaryDir dir;
    TMQXML doc;
    doc.New();
    const int rows = int(state.range(0)), cols = 12;
    const TXMLGridType g(TMQXML::GetXMLNode(doc.Data(), QStringLiteral("KQ/MeasData/Grid"), true));
    g.Headers().SetCount(cols);
    for (int c = 0; c < cols; ++c)
        g.SetCells(c, 0, QStringLiteral("Column %1").arg(c));
    // The count includes the heading row 0, so 10,000 results need 10,001. The list from R() is
    // indexed by result, from 0.
    g.SetRowCount(rows + 1);
    const TXMLRTypeList list = g.R();
    for (int r = 0; r < rows; ++r) {
        const TXMLRType row = list.Items(r);
        row.SetCount(cols);
        row.SetCells(0, QString::number(r + 1));
        // Odd columns get k and even ones m: for r = 100, 100 % 97 = 3, so column 3 holds "3.3 kV"
        // and column 4 "3.4 mV".
        for (int c = 1; c < cols; ++c)
            row.SetCells(c, QStringLiteral("%1.%2 %3V").arg(r % 97).arg(c).arg(c % 2 ? "k" : "m"));
    }
    const QString file = dir.filePath(QStringLiteral("Oil Sample.xml"));
    doc.SetFileName(file);
    TFileManagerEnvironment env;
    env.Document = &doc;
    env.DataFolder = dir.path();
    env.TemplatesFolder = dir.path();
    env.SettingsFolder = dir.path();
    env.Volumes = [] { return std::vector<TMountedVolume>(); };
    env.CSVLocale = QLocale(QLocale::German, QLocale::Germany);
    TKQ6350FileManager m(nullptr, env);
    for (auto _ : state)
        if (!m.SaveAsCSV(file))
            state.SkipWithError("not written");
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_SaveAsCSV)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
