// The measurement list on a long document: one recording into a list of
// 1,000, 10,000 and 50,000 rows including the write into the document (no
// file save), goal under 2 ms at 50,000 rows and at most 6 times the time for
// 5 times the rows, shown beside plain libxml2 writing and libxslt
// transforming the same document; a column rebuild of the column choice on
// 10,000 rows, goal under 50 ms.
#include "views/KQMeasLists.h"

#include "bench/support/PlainXml.h"
#include "controls/gui/MQRVTnt.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "engine/KQMessages.h"
#include "platform/Dialogs.h"
#include "tests/views/MeasListStubEngine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

class TBenchEngine : public TStubMeasListEngine {
public:
    TBenchEngine()
    {
        int32_t u = 0, i = 0;
        BuildDefaultMeasValList(List, TMeasValListModel(), u, i);
        CatalogueBuilt();
    }
    QString GetMeasValue(TMeasValues q) override { return QStringLiteral("%1.234 mV").arg(int(q)); }
};

class TBenchChooser : public IKQColumnChooser {
public:
    bool Execute(std::vector<TKQColumnChoice>& Active, std::vector<TKQColumnChoice>&, bool&) override
    {
        Active.clear();
        const std::vector<int>& next = Flip ? A : B;
        Flip = !Flip;
        for (int p : next)
            Active.push_back({QString(), p});
        return true;
    }
    std::vector<int> A{11, 1, 29, 17, 38, 16}, B{1, 17, 11, 2, 38};
    bool Flip = false;
};

struct TBenchList {
    explicit TBenchList(int Rows = 10000)
    {
        Doc.New();
        List.SetEngine(&Engine);
        List.SetDocument(&Doc);
        List.SetColumnChooser(&Chooser);
        Doc.KQ().Sequence().FieldSelection().SetValue(QStringLiteral("11, 1, 29, 17, 38, 16"));
        List.BuildColumnHeaders(TMeasListCatalogue::Of(&Engine.List), QStringLiteral("11, 1, 29, 17, 38, 16"), true);
        List.AddMeasurement(QStringLiteral("Manual"), QStringLiteral("UST A"), -1, false);
        TFStringGrid& g = *List.sgMeasData;
        const QStringList row = g.Rows(1);
        g.SetGridSize(0, Rows + 1);
        for (int r = 2; r < g.RowCount(); ++r)
            g.SetRowsVisible(r, row);
        g.GridToCopyStr();
        List.DoNotifyDocChangement(&List, false);
        Reload();
    }
    // What opening the document does to the list: the grid read from the
    // document, its widths fitted.
    void Reload()
    {
        List.LoadFromXML(nullptr, 0);
        TMessage m{};
        m.Msg = wm_AdjustColWidths;
        List.WndProc(m);
    }
    void Record() { List.AddMeasurement(QStringLiteral("Manual"), QStringLiteral("UST A"), -1, true); }
    TScriptedDialogs Dialogs;  // answers every question with its default (OK)
    TScopedDialogs Scope{Dialogs};
    TMQXML Doc;
    TBenchEngine Engine;
    TBenchChooser Chooser;
    TKQMeasList List;
};

// One timed recording (a function of its own, so a profiler can single it out).
[[gnu::noinline]] double TimedRecord(TBenchList& b)
{
    QElapsedTimer t;
    t.start();
    b.Record();
    return double(t.nsecsElapsed()) / 1e6;
}

// The steady state: recordings one after the other into an opened document.
void BM_AddMeasurement(benchmark::State& state)
{
    TBenchList b(int(state.range(0)));
    b.Record();  // the first recording after opening is measured below
    double ms = 0;
    for (auto _ : state)
        ms += TimedRecord(b);
    // Every recording reached the document.
    if (b.Doc.KQ().MeasData().Grid().RowCount() != b.List.sgMeasData->RowCount())
        state.SkipWithError("the document lacks rows");
    state.counters["rows"] = b.List.sgMeasData->RowCount();
    QTemporaryDir dir;
    TPlainXmlReference plain(b.Doc, BenchResourcesDir() + QStringLiteral("/MQRV6350.xsl"), dir.path());
    plain.Report(state, ms / double(state.iterations()), false);
}
// A fixed count keeps the table near its nominal length.
BENCHMARK(BM_AddMeasurement)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(200)->Unit(benchmark::kMillisecond);

// The first recording after the document was opened.
void BM_AddMeasurementFirstAfterOpening(benchmark::State& state)
{
    TBenchList b(int(state.range(0)));
    bool first = true;
    for (auto _ : state) {
        if (!first) {
            state.PauseTiming();
            b.Reload();
            state.ResumeTiming();
        }
        first = false;
        b.Record();
    }
    if (b.Doc.KQ().MeasData().Grid().RowCount() != b.List.sgMeasData->RowCount())
        state.SkipWithError("the document lacks rows");
}
BENCHMARK(BM_AddMeasurementFirstAfterOpening)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_ChooseColumnsRebuildOn10000Rows(benchmark::State& state)
{
    TBenchList b;
    QString selection = b.Doc.KQ().Sequence().FieldSelection().Value();
    for (auto _ : state) {
        if (!b.List.ChooseColumns(selection))
            state.SkipWithError("no rebuild");
    }
}
BENCHMARK(BM_ChooseColumnsRebuildOn10000Rows)->Unit(benchmark::kMillisecond);

}  // namespace
