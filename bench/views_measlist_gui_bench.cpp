// The measurement list on a long document: one recording into a list of
// 10,000 rows including the write into the document (no file save), goal
// under 20 ms; a column rebuild of the column choice on 10,000 rows, goal
// under 50 ms.
#include "views/KQMeasLists.h"

#include "controls/gui/MQRVTnt.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <map>

namespace {

class TBenchEngine : public IKQMeasListEngine {
public:
    TBenchEngine()
    {
        int32_t u = 0, i = 0;
        BuildDefaultMeasValList(List, TMeasValListModel(), u, i);
        for (int k = 0; k < List.Count(); ++k)
            SpaceLessTitles.append(SpaceLess(List.Title(k)));
    }
    const TMeasValList* Catalogue() const override { return &List; }
    const QStringList* CatalogueSpaceLess() const override { return &SpaceLessTitles; }
    QString GetMeasValue(TMeasValues q) override { return QStringLiteral("%1.234 mV").arg(int(q)); }
    QString ActiveConnectionName() const override { return QStringLiteral("UST A"); }
    bool IsMeasuringStopped() const override { return false; }
    void SetIsMeasuringStopped(bool) override {}
    TWinMsgList* Bus() const override { return nullptr; }
    TMeasValList List;
    QStringList SpaceLessTitles;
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
    TBenchList()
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
        g.SetGridSize(0, 10001);
        for (int r = 2; r < g.RowCount(); ++r)
            g.SetRowsVisible(r, row);
        g.GridToCopyStr();
        List.DoNotifyDocChangement(&List, false);
    }
    TScriptedDialogs Dialogs;  // answers every question with its default (OK)
    TScopedDialogs Scope{Dialogs};
    TMQXML Doc;
    TBenchEngine Engine;
    TBenchChooser Chooser;
    TKQMeasList List;
};

void BM_AddMeasurementInto10000Rows(benchmark::State& state)
{
    TBenchList b;
    for (auto _ : state)
        b.List.AddMeasurement(QStringLiteral("Manual"), QStringLiteral("UST A"), -1, true);
    state.counters["rows"] = b.List.sgMeasData->RowCount();
}
BENCHMARK(BM_AddMeasurementInto10000Rows)->Unit(benchmark::kMillisecond);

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
