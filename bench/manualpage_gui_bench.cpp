// The C tan delta page: recording a row into a results grid of 1,000, 10,000
// and 50,000 rows, including the grid's copy into the document and the save
// request the main window answers by writing the document with its HTML
// report through the shipped style sheet (goal: under 150 ms at 10,000 rows,
// at most 6 times the time for 5 times the rows), beside plain libxml2
// writing and libxslt transforming the same document; and the page's
// handling of one new result set, with the data module's regulation step and
// its poll of the control box simulator on 127.0.0.1 (goal: under 2 ms).
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/core/KQ6350Globals.h"
#include "bench/support/BenchFolders.h"
#include "bench/support/PlainXml.h"
#include "controls/gui/MQRVTnt.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "links/KQ6351Devices.h"
#include "links/NetWorkTools.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "tools/ctrlbox/CtrlBoxSim.h"
#include "views/KQMeasLists.h"

#include <QApplication>
#include <QElapsedTimer>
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
    int DocumentRows() { return Doc.KQ().MeasData().Grid().RowCount(); }
};

// The main window: it registers itself on the bus and answers the page's
// save requests as in the program.
struct TBenchSaver {
    TKQMainAnalyzer Analyzer;
    std::unique_ptr<TKQ6350MainForm> W;
    explicit TBenchSaver(TKQGlobal& G) { W = std::make_unique<TKQ6350MainForm>(G, Analyzer); }
};

// One timed recording (a function of its own, so a profiler can single it out).
[[gnu::noinline]] double TimedRecord(TBenchPage& p)
{
    QElapsedTimer t;
    t.start();
    p.F->RecordMeasurement(p.F->ML->sgMeasData, -1);
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_RecordRow(benchmark::State& state)
{
    TBenchFolders folders;
    {
        TBenchPage p(folders.Dir.filePath(QStringLiteral("data/Oil Sample.xml")), int(state.range(0)));
        TBenchSaver saver(*p.G);
        // The first recording writes every row into the new document.
        p.F->RecordMeasurement(p.F->ML->sgMeasData, -1);
        double ms = 0;
        for (auto _ : state)
            ms += TimedRecord(p);
        if (!QFile::exists(p.Doc.GetReportFile()))
            state.SkipWithError("no report");
        else if (p.DocumentRows() != p.F->ML->sgMeasData->RowCount())
            state.SkipWithError("the document lacks rows");
        state.counters["rows"] = p.F->ML->sgMeasData->RowCount();
        TPlainXmlReference plain(p.Doc, BenchResourcesDir() + QStringLiteral("/MQRV6350.xsl"), folders.Dir.path());
        plain.Report(state, ms / double(state.iterations()), false);
    }
}
// Fixed counts keep the table near its nominal length.
BENCHMARK(BM_RecordRow)->Arg(1000)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordRow)->Arg(10000)->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordRow)->Arg(50000)->Iterations(4)->Unit(benchmark::kMillisecond);

// ---- one new result set over the control box simulator ---------------------------

// A measuring unit that is there and not simulated (no link of its own).
class TBenchUnit : public T63xxDeviceAbstract {
public:
    using T63xxDeviceAbstract::T63xxDeviceAbstract;
    void UpdateStatus() override {}
    void Open() override {}
};

// Manual time that moves only after the simulator has answered all sent.
class TSimClock : public TManualClock {
public:
    explicit TSimClock(TCtrlBoxSim& Sim) : TManualClock(100000), FSim(Sim) {}
    void Sleep(uint32_t ms) override
    {
        if (FSim.Running())
            FSim.WaitIdle();
        Advance(ms);
    }

private:
    TCtrlBoxSim& FSim;
};

class TReachable : public IReachabilityProbe {
public:
    bool PingHost(const QString&, uint32_t) override { return true; }
};

// Each iteration is a result a second after the previous one: the data
// module runs its regulation step and polls the box (a command exchange with
// the simulator). Both are checked for every iteration.
void BM_NewResultSet(benchmark::State& state)
{
    TBenchFolders folders;
    TCtrlBoxSim sim;
    if (!sim.Start()) {
        state.SkipWithError("the box simulator did not start");
        return;
    }
    TSimClock clock(sim);
    TScopedClock scopedClock(clock);
    TReachable probe;
    SetReachabilityProbe(&probe);
    const int savedModel = KQModelCode;
    KQModelCode = 6350;
    {
        TIniFile ini(KQWinCFGFileName);
        ini.Load();
        ini.WriteString(TKQ6350Global::Section, QStringLiteral("BoxAddress"), QStringLiteral("127.0.0.1"));
        ini.WriteString(TKQ6350Global::Section, QStringLiteral("BoxPort"), QString::number(sim.Port()));
        ini.UpdateFile();
    }
    {
        TKQGlobalEnvironment genv;
        genv.Arguments = QStringList{};
        genv.CreateETHDevice = [](TComponent* owner) { return new TBenchUnit(owner); };
        auto g = std::make_unique<TKQGlobal>(nullptr, genv);
        g->Settings.Cn_Ext = 1e-10;  // the hardware settings are there
        g->CalcRecordsFromSettings();
        TKQ6350Environment menv;
        menv.Arguments = QStringList{};
        auto m = std::make_unique<TKQ6350Global>(nullptr, *g, menv);
        m->Timer1.stop();
        m->FallbackTimer.stop();
        if (!m->KQ6351Device1->IsOpen()) {
            state.SkipWithError("no link to the box simulator");
        } else {
            m->LANDevice1->SetTimeOut(150);
            TMQXML doc;
            ActiveDocument = &doc;
            auto f = std::make_unique<TKQ6350ManualFrame>();
            TMessage start{};
            start.Msg = wm_StartupFinished;
            f->WndProc(start);
            QApplication::processEvents();
            THVSource& hv = *m->HVSource();
            hv.SetRefACVoltage(500);
            sim.WaitIdle();
            int64_t regulated = 0, polled = 0;
            TMessage calc{};
            calc.Msg = wm_Calculated;
            for (auto _ : state) {
                state.PauseTiming();
                clock.Advance(1100);  // the box may be polled again
                sim.WaitIdle();
                sim.ClearCommands();
                hv.PrevRefACVoltage = -7;  // a regulation step takes the reference
                state.ResumeTiming();
                f->WndProc(calc);
                state.PauseTiming();
                sim.WaitIdle();
                regulated += hv.PrevRefACVoltage == 500 ? 1 : 0;
                polled += sim.Commands().empty() ? 0 : 1;
                state.ResumeTiming();
            }
            state.counters["regulated"] = double(regulated);
            state.counters["polled"] = double(polled);
            if (regulated != int64_t(state.iterations()) || polled != int64_t(state.iterations()))
                state.SkipWithError("a result went without its regulation step or box poll");
            f.reset();
            ActiveDocument = nullptr;
        }
        m.reset();
        g.reset();
    }
    KQModelCode = savedModel;
    SetReachabilityProbe(nullptr);
}
BENCHMARK(BM_NewResultSet)->Unit(benchmark::kMicrosecond);

}  // namespace
