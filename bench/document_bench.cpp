// Saving a large measurement document: the UTF-16 file with its backup and the
// HTML report through the style sheet (goal: a 5,000-row by 20-column table
// saved with its report in under 200 ms).
#include "document/MQXML.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// The table part of the shipped report style sheet.
const char* kSheet = R"XSL(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/MQRVDoc">
    <html><head><title><xsl:value-of select="@Name"/></title></head><body>
    <xsl:for-each select="KQ/MeasData/Grid">
      <table>
        <tr><xsl:for-each select="Headers/@*"><th><xsl:value-of select="."/></th></xsl:for-each></tr>
        <xsl:for-each select="R">
          <tr><xsl:for-each select="@*[starts-with(name(), 'C')]"><td><xsl:value-of select="."/></td></xsl:for-each></tr>
        </xsl:for-each>
      </table>
    </xsl:for-each>
    </body></html>
  </xsl:template>
</xsl:stylesheet>
)XSL";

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
    QFile sheet(dir.filePath("Bench.xsl"));
    sheet.open(QIODevice::WriteOnly);
    sheet.write(kSheet);
    sheet.close();
    TMQXML doc;
    doc.XSLStyleSheetFile = "Bench.xsl";
    doc.SaveWithHTML = true;
    FillTable(doc, int(state.range(0)), 20);
    const QString name = dir.filePath("Bench.xml");
    for (auto _ : state) {
        if (!doc.Save(name, false, true))
            state.SkipWithError("report failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Steady state: the first runs pay for fresh memory pages.
BENCHMARK(BM_SaveWithHtmlReport)->Arg(5000)->MinTime(2.0)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_SaveOnly)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
