// One status round of the main window: DoUpdate (title colours and the alarm
// line), ShowAlarms and SetFunctionKeys over a box with an alarm and the
// C tan delta page (goal: under 1 ms). A save request with the flags 72 on a
// document of 2,000 result rows, written with its HTML report through the
// shipped style sheet (goal: under 300 ms; the CSV export belongs to the file
// manager and is not in this measure yet).
#include "app/KQ6350Main.h"
#include "bench/support/BenchFolders.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"

#include <QApplication>
#include <QFile>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

class TBenchAnalyzer : public TKQMainAnalyzer {
public:
    bool HV = false;
    bool BoxSimulated() const override { return true; }
    bool BoxWatchdog() const override { return true; }
    bool UnitConnected() const override { return true; }
    bool HVSourceOn() const override { return HV; }
    int SelectedHeating() const override { return 0; }
    bool CellSelected() const override { return true; }
    QString DocumentFileName() const override { return QStringLiteral("/data/New Test.xml"); }
};

void BM_MainWindowStatusRound(benchmark::State& state)
{
    TBenchFolders folders;
    {
        TKQGlobalEnvironment genv;
        genv.Arguments = QStringList{QStringLiteral("/SIM")};
        auto g = std::make_unique<TKQGlobal>(nullptr, genv);
        g->SetSimTimerEnabled(false);
        TBenchAnalyzer a;
        auto w = std::make_unique<TKQ6350MainForm>(*g, a);
        w->show();
        w->SelectPage(mpManual);
        QApplication::processEvents();
        for (auto _ : state) {
            if (state.range(0))
                a.HV = !a.HV;  // the title changes colour every round
            w->DoUpdate();
            w->ShowAlarms();
            w->SetFunctionKeys();
        }
        w.reset();
        g.reset();
    }
}

void FillTable(TMQXML& doc, int rows, int cols)
{
    const TXMLNode grid = doc.KQ().ChildNode("MeasData").ChildNode("Grid");
    const TXMLNode headers = grid.ChildNode("Headers");
    for (int c = 0; c < cols; ++c)
        headers.SetAttribute(QStringLiteral("C%1").arg(c, 3, 10, QLatin1Char('0')), QStringLiteral("tan δ %1").arg(c));
    for (int r = 0; r < rows; ++r) {
        const TXMLNode row = grid.AddChild("R");
        for (int c = 0; c < cols; ++c)
            row.SetAttribute(QStringLiteral("C%1").arg(c, 3, 10, QLatin1Char('0')),
                             QStringLiteral("%1.%2 nF").arg(r).arg(c));
    }
}

void BM_SaveRequest72(benchmark::State& state)
{
    TBenchFolders folders;
    {
        TKQGlobalEnvironment genv;
        genv.Arguments = QStringList{QStringLiteral("/SIM")};
        auto g = std::make_unique<TKQGlobal>(nullptr, genv);
        g->SetSimTimerEnabled(false);
        TMQXML doc;
        ActiveDocument = &doc;
        FillTable(doc, 2000, 20);
        doc.SetFileName(folders.Dir.filePath(QStringLiteral("data/Oil Sample.xml")));
        TKQMainAnalyzer a;
        auto w = std::make_unique<TKQ6350MainForm>(*g, a);
        for (auto _ : state)
            w->DocSave(72, false, QString());
        if (!QFile::exists(doc.GetReportFile()))
            state.SkipWithError("no report");
        w.reset();
        ActiveDocument = nullptr;
        g.reset();
    }
}
BENCHMARK(BM_SaveRequest72)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_MainWindowStatusRound)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
