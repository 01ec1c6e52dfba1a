// The measurement list's formula columns: RecalcFormulas over 10,000 rows
// with five formula columns (50,000 formula cells parsed, evaluated,
// formatted and compared), goal under 100 ms. "Changed": every cell gets a
// new text each run (the formulas alternate a factor); "Unchanged": every
// cell is evaluated again and keeps its text.
#include "views/KQMeasLists.h"

#include "controls/gui/MQRVTnt.h"
#include "document/MQXML.h"
#include "platform/Dialogs.h"
#include "tests/views/MeasListStubEngine.h"

#include <QApplication>
#include <benchmark/benchmark.h>

namespace {

// Offers three measured values followed by five formula entries. Their order matters: the
// selection "0 .. 7" and the relative column offsets in the formulas both rely on it.
class TFormulaBenchEngine : public TStubMeasListEngine {
public:
    TFormulaBenchEngine()
    {
        Add(QStringLiteral("U rms"), rlUEffRMS, QStringLiteral("V"));
        Add(QStringLiteral("Cp"), rlTestCapPar, QStringLiteral("F"));
        Add(QStringLiteral("tan delta"), rlTgDelta, QString());
        for (int k = 1; k <= 5; ++k)
            Add(QStringLiteral("Formula_%1").arg(k), rlFormula, QString());
        CatalogueBuilt();
    }
};

// Columns 5 U rms, 6 Cp, 7 tan delta, 8..12 the five formulas, 13 Comment.
struct TFormulaBenchList {
    TFormulaBenchList()
    {
        Doc.New();
        List.SetEngine(&Engine);
        List.SetDocument(&Doc);
        const QString selection = QStringLiteral("0, 1, 2, 3, 4, 5, 6, 7");
        Doc.KQ().Sequence().FieldSelection().SetValue(selection);
        // The titles and units of the formula columns live in the document, one item per catalogue
        // formula. All five items must exist before SetFormulas, which addresses them by index 0
        // to 4.
        const TXMLFormulaTypeList items = Doc.KQ().MeasData().Grid().Formula();
        const char* titles[] = {"tan delta %", "Cp per kV", "U change", "U mean", "Loss"};
        const char* units[] = {"%", "F", "V", "V", "‰"};
        for (int k = 0; k < 5; ++k) {
            TXMLFormulaType f = items.Add();
            f.SetTitle(QString::fromUtf8(titles[k]));
            f.SetUnit(QString::fromUtf8(units[k]));
        }
        SetFormulas(1);
        List.BuildColumnHeaders(TMeasListCatalogue::Of(&Engine.List), selection, true);
        TFStringGrid& g = *List.sgMeasData;
        // Row 0 holds the headers, which leaves 10,000 data rows.
        g.SetGridSize(0, 10001);
        for (int r = 1; r < g.RowCount(); ++r) {
            g.SetCells(mlColTime, r, QStringLiteral("12.12.26 17:30:05"));
            g.SetCells(mlColDescr, r, QStringLiteral("Manual"));
            // The three inputs repeat after 100, 37 and 13 rows. These periods share no factor, so
            // a combination would recur only after 48,100 rows and every row here is distinct. Row
            // 1 gets 1.010 kV, 1.001 nF and 2.010 m.
            g.SetCells(5, r, QStringLiteral("%1 kV").arg(1 + (r % 100) * 0.01, 0, 'f', 3));
            g.SetCells(6, r, QStringLiteral("%1 nF").arg(1 + (r % 37) * 0.001, 0, 'f', 3));
            g.SetCells(7, r, QStringLiteral("%1 m").arg(2 + (r % 13) * 0.01, 0, 'f', 3));
        }
        g.GridToCopyStr();
    }
    // The five formulas, with a factor that changes every result.
    void SetFormulas(int Factor)
    {
        const TXMLFormulaTypeList items = Doc.KQ().MeasData().Grid().Formula();
        const QString f = QString::number(Factor);
        // Offsets count from the formula's own column: this one sits in column 8, so -1 reaches
        // tan delta in column 7. Moving a column means adjusting them.
        items.Items(0).SetFormula(QStringLiteral("=C[-1,0]*100*") + f);
        items.Items(1).SetFormula(QStringLiteral("=C[-3,0]/C[-4,0]*1000*") + f);
        // C$ is an absolute reference, here U rms in row 1, while C[-5,0] is U rms in the current
        // row.
        items.Items(2).SetFormula(QStringLiteral("=(C[-5,0]-C$[5,1])*") + f);
        // Row offset -1 takes the voltage of the row above, so row 2 averages 1.020 kV and 1.010
        // kV.
        items.Items(3).SetFormula(QStringLiteral("=(C[-6,0]+C[-6,-1])/2*") + f);
        items.Items(4).SetFormula(QStringLiteral("=C[-5,0]*C[-7,0]/1E3*") + f);
    }
    TScriptedDialogs Dialogs;
    // Declared after Dialogs, which it refers to. List comes last so that it is destroyed before
    // the document and engine it was given pointers to.
    TScopedDialogs Scope{Dialogs};
    TMQXML Doc;
    TFormulaBenchEngine Engine;
    TKQMeasList List;
};

void BM_RecalcFormulasChanged(benchmark::State& state)
{
    TFormulaBenchList b;
    int factor = 1;
    for (auto _ : state) {
        state.PauseTiming();
        // Alternating 1 and 2 makes consecutive passes differ; writing the formulas into the
        // document stays outside the timing.
        factor = factor == 1 ? 2 : 1;
        b.SetFormulas(factor);
        state.ResumeTiming();
        if (!b.List.RecalcFormulas())
            state.SkipWithError("nothing changed");
    }
    // Five formula columns times the rows without the header: 5 * (10001 - 1) = 50,000.
    state.counters["cells"] = 5.0 * (b.List.sgMeasData->RowCount() - 1);
}
BENCHMARK(BM_RecalcFormulasChanged)->Unit(benchmark::kMillisecond);

void BM_RecalcFormulasUnchanged(benchmark::State& state)
{
    TFormulaBenchList b;
    // Fills the formula cells first; otherwise the first timed pass would change them and report
    // an error.
    b.List.RecalcFormulas();
    for (auto _ : state) {
        if (b.List.RecalcFormulas())
            state.SkipWithError("a cell changed");
    }
}
BENCHMARK(BM_RecalcFormulasUnchanged)->Unit(benchmark::kMillisecond);

}  // namespace
