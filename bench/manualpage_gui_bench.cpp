// The C tan delta page: one recording on a results grid of 10,000 rows,
// including the grid's copy into the document and the save request the main
// window answers by writing the document with its HTML report through the
// shipped style sheet (goal: under 500 ms); and the page's handling of one
// new result set, with the data module's regulation step and box poll
// (goal: under 2 ms).
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/core/KQ6350Globals.h"
#include "bench/support/BenchFolders.h"
#include "controls/gui/MQRVTnt.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "views/KQMeasLists.h"

#include <QApplication>
#include <QFile>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The engine with the simulated unit, the data module with the box simulated
// by its driver, and the page with a new document of Rows recorded rows.
struct TBenchPage {
    std::unique_ptr<TKQGlobal> G;
    std::unique_ptr<TKQ6350Global> M;
    std::unique_ptr<TKQ6350ManualFrame> F;
    TMQXML Doc;
    explicit TBenchPage(const QString& File, int Rows)
    {
        TKQGlobalEnvironment genv;
        genv.Arguments = QStringList{QStringLiteral("/SIM")};
        G = std::make_unique<TKQGlobal>(nullptr, genv);
        G->SetSimTimerEnabled(false);
        TKQ6350Environment menv;
        menv.Arguments = QStringList{QStringLiteral("/SIM6351")};
        M = std::make_unique<TKQ6350Global>(nullptr, *G, menv);
        M->Timer1.stop();
        M->FallbackTimer.stop();
        Doc.New();
        Doc.SetFileName(File);
        ActiveDocument = &Doc;
        F = std::make_unique<TKQ6350ManualFrame>();
        F->resize(1024, 700);
        F->show();
        G->WinMsgList.load()->RegisterHWND(F->Handle());
        TMessage m{};
        m.Msg = wm_StartupFinished;
        F->WndProc(m);
        m.Msg = wm_KQDocInit;
        F->WndProc(m);
        for (int i = 0; i < 8; ++i)
            G->SimTimerTimer();
        TFStringGrid& g = *F->ML->sgMeasData;
        g.SetRowCount(Rows + 1);
        for (int r = 1; r <= Rows; ++r) {
            g.SetCells(0, r, QStringLiteral("12.12.26 10:%1:%2").arg(r / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(r % 60, 2, 10, QLatin1Char('0')));
            g.SetCells(1, r, QStringLiteral("-1"));
            g.SetCells(2, r, QStringLiteral("Oil %1").arg(r % 7));
            g.SetCells(3, r, QStringLiteral("#1:A17"));
            for (int c = 4; c < 13; ++c)
                g.SetCells(c, r, QStringLiteral("%1.%2").arg(r).arg(c));
        }
        QApplication::processEvents();
    }
    ~TBenchPage()
    {
        F.reset();
        ActiveDocument = nullptr;
        M.reset();
        G.reset();
    }
};

void BM_RecordOn10000Rows(benchmark::State& state)
{
    TBenchFolders folders;
    {
        TBenchPage p(folders.Dir.filePath(QStringLiteral("data/Oil Sample.xml")), 10000);
        TKQMainAnalyzer a;
        auto w = std::make_unique<TKQ6350MainForm>(*p.G, a);
        // The main window's answer to the page's save request.
        QObject receiver;
        const HWND h = AllocateHWnd(&receiver, [&](TMessage& m) {
            if (m.Msg == wm_KQDocSave)
                w->DocSave(m.WParam, false, QString());
        });
        p.G->WinMsgList.load()->RegisterHWND(h);
        for (auto _ : state)
            p.F->RecordMeasurement(p.F->ML->sgMeasData, -1);
        if (!QFile::exists(p.Doc.GetReportFile()))
            state.SkipWithError("no report");
        p.G->WinMsgList.load()->UnRegisterHWND(h);
        DeallocateHWnd(h);
        w.reset();
    }
}
BENCHMARK(BM_RecordOn10000Rows)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_NewResultSet(benchmark::State& state)
{
    TBenchFolders folders;
    {
        TBenchPage p(folders.Dir.filePath(QStringLiteral("data/Oil Sample.xml")), 0);
        TMessage m{};
        m.Msg = wm_Calculated;
        for (auto _ : state)
            p.F->WndProc(m);
    }
}
BENCHMARK(BM_NewResultSet)->Unit(benchmark::kMicrosecond);

}  // namespace
