// One status round of the main window: DoUpdate (title colours and the alarm
// line), ShowAlarms and SetFunctionKeys over a box with an alarm and the
// C tan delta page (goal: under 1 ms). The save request with the flags 72 on a
// document of 1,000, 10,000 and 50,000 result rows of 20 columns: the CSV
// export through the file manager, then the document written with its HTML
// report through the shipped style sheet, beside plain libxml2 writing and
// libxslt transforming the same document (goal: at most 6 times the time for
// 5 times the rows); and the same request as the first one of a fresh
// process (each measured in a process of its own, beside the later requests
// of that process, "steady_ms" and "x_steady"; goal: within 2 times the
// steady state).
#include "app/KQ6350Main.h"
#include "app/KQFileManager.h"
#include "bench/support/BenchFolders.h"
#include "bench/support/PlainXml.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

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
BENCHMARK(BM_MainWindowStatusRound)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- the save request 72 ----------------------------------------------------------------

// The CSV export of the program: the file manager's.
class TExportingAnalyzer : public TKQMainAnalyzer {
public:
    bool ExportCSV(const QString& DocumentFile) override { return KQ6350FileManager()->SaveAsCSV(DocumentFile); }
};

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

// The engine, a document of Rows rows and the main window over it.
struct TBenchSave {
    TBenchFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    TMQXML Doc;
    TExportingAnalyzer Analyzer;
    std::unique_ptr<TKQ6350MainForm> W;
    explicit TBenchSave(int Rows)
    {
        TKQGlobalEnvironment genv;
        genv.Arguments = QStringList{QStringLiteral("/SIM")};
        G = std::make_unique<TKQGlobal>(nullptr, genv);
        G->SetSimTimerEnabled(false);
        ActiveDocument = &Doc;
        FillTable(Doc, Rows, 20);
        Doc.SetFileName(Folders.Dir.filePath(QStringLiteral("data/Oil Sample.xml")));
        W = std::make_unique<TKQ6350MainForm>(*G, Analyzer);
    }
    ~TBenchSave()
    {
        W.reset();
        FreeKQ6350FileManager();
        ActiveDocument = nullptr;
        G.reset();
    }
    // The request as the main window gets it; its time in milliseconds.
    double Request()
    {
        QElapsedTimer t;
        t.start();
        W->DocSave(72, false, QString());
        return double(t.nsecsElapsed()) / 1e6;
    }
    bool Written() const
    {
        const QString csv = Folders.Dir.filePath(QStringLiteral("data/Oil Sample/Oil Sample.csv"));
        return QFile::exists(Doc.GetReportFile()) && QFile::exists(Doc.FileName()) && QFile::exists(csv);
    }
};

void BM_SaveRequest72(benchmark::State& state)
{
    TBenchSave b(int(state.range(0)));
    b.Request();  // the first request of the process is measured below
    double ms = 0;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state)
        ms += b.Request();
    getrusage(RUSAGE_SELF, &after);
    // Pages faulted in again per request (freed memory the system took back).
    state.counters["page_faults"] = double(after.ru_minflt - before.ru_minflt) / double(state.iterations());
    if (!b.Written())
        state.SkipWithError("document, report or CSV export missing");
    TPlainXmlReference plain(b.Doc, BenchResourcesDir() + QStringLiteral("/MQRV6350.xsl"), b.Folders.Dir.path());
    plain.Report(state, ms / double(state.iterations()), true);
}
BENCHMARK(BM_SaveRequest72)->Arg(1000)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveRequest72)->Arg(10000)->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveRequest72)->Arg(50000)->Iterations(4)->Unit(benchmark::kMillisecond);

// The first request in a process: this program started again with
// --first-save-request=<rows>, which prints the time of that request alone.
const char* const FirstRequestSwitch = "--first-save-request=";

int RunFirstRequest(int Rows)
{
    TBenchSave b(Rows);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const double ms = b.Request();
    getrusage(RUSAGE_SELF, &after);
    if (!b.Written())
        return 1;
    // The steady state of the same process, under the same load: the median
    // of three more requests, and the pages they touch for the first time
    // (memory given back to the system after a save and faulted in again).
    const long firstFaults = after.ru_minflt - before.ru_minflt;
    std::vector<double> more;
    long steadyFaults = 0;
    for (int i = 0; i < 3; ++i) {
        getrusage(RUSAGE_SELF, &before);
        more.push_back(b.Request());
        getrusage(RUSAGE_SELF, &after);
        steadyFaults += after.ru_minflt - before.ru_minflt;
    }
    std::sort(more.begin(), more.end());
    std::printf("first_request_ms=%.3f\nfirst_request_faults=%ld\nsteady_request_ms=%.3f\nsteady_request_faults=%ld\n",
                ms, firstFaults, more[1], steadyFaults / 3);
    return 0;
}

// The value after "Name=" in the child's output; -1 when missing.
double ChildValue(const QString& Out, const QString& Name)
{
    const qsizetype at = Out.indexOf(Name + QLatin1Char('='));
    return at < 0 ? -1 : Out.mid(at + Name.size() + 1).section(QLatin1Char('\n'), 0, 0).toDouble();
}

void BM_SaveRequest72FirstInProcess(benchmark::State& state)
{
    double first = 0, steady = 0, faults = 0, steadyFaults = 0;
    for (auto _ : state) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(FirstRequestSwitch) + QString::number(state.range(0))});
        if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            state.SkipWithError("the process of the first request failed");
            break;
        }
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        const double ms = ChildValue(out, QStringLiteral("first_request_ms"));
        if (ms < 0) {
            state.SkipWithError("no time from the process of the first request");
            break;
        }
        first += ms;
        steady += ChildValue(out, QStringLiteral("steady_request_ms"));
        faults += ChildValue(out, QStringLiteral("first_request_faults"));
        steadyFaults += ChildValue(out, QStringLiteral("steady_request_faults"));
        state.SetIterationTime(ms / 1000.0);
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    // The later requests of the same processes, and the pages the first one
    // touched for the first time.
    state.counters["steady_ms"] = steady / n;
    state.counters["x_steady"] = steady > 0 ? first / steady : 0;
    state.counters["page_faults"] = faults / n;
    state.counters["steady_faults"] = steadyFaults / n;
}
BENCHMARK(BM_SaveRequest72FirstInProcess)->Arg(1000)->Arg(10000)->Arg(50000)->UseManualTime()->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], FirstRequestSwitch, std::strlen(FirstRequestSwitch)) == 0)
            return RunFirstRequest(std::atoi(argv[i] + std::strlen(FirstRequestSwitch)));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
