// The analyzer's data command over loopback: MDAT? with all 21 names
// selected, from the client's write to the reply line read back (TCP
// server, remote thread, the texts made in the main thread from the copied
// result set of the simulated unit). Goal: median under 2 ms.
//
// While it runs a second thread keeps taking the copied result set's lock as
// the evaluation of a block does; when the lock is busy it notes how long it
// waited for it: how long the data command held that lock at a time (a wait
// also counts the holder's time off the processor on a busy machine).
// Goal: under 100 us.
#include "bench/support/BenchFolders.h"
#include "bench/support/BenchSimUnit.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQResults.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"
#include "remote/KQ6350Remote.h"
#include "remote/LANServer.h"
#include "remote/Parser488.h"
#include "tests/remote/TcpClient488.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct TSilentDialogs : IDialogService {
    TDialogAnswer Ask(const TDialogRequest& r) override { return {r.DefaultResult, QString()}; }
};

double Percentile(std::vector<double>& v, int p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * size_t(p) / 100)];
}

// The simulated unit with a measured test object, a document and the remote
// data module on 127.0.0.1, remote-enabled.
struct TRemoteBench {
    TBenchFolders Folders;
    TSilentDialogs Dialogs;
    std::unique_ptr<TKQGlobal> G;
    std::unique_ptr<TMQXML> Doc;
    std::unique_ptr<TKQ6350Remote> R;
    TTcpTestClient Client;
    bool Ok = false;

    TRemoteBench()
    {
        SetDialogService(&Dialogs);
        G = MakeBenchSimGlobal();
        {
            // Blocks of the simulated test object at 2 kV, on a clock of their own.
            TManualClock clock(100000);
            TScopedClock scope(clock);
            SimulateMeasuring(*G, clock);
        }
        Doc = std::make_unique<TMQXML>();
        Doc->New();
        ActiveDocument = Doc.get();
        TKQ6350RemoteEnvironment renv;
        renv.ListenAddress = QStringLiteral("127.0.0.1");
        renv.Port = 0;
        R = std::make_unique<TKQ6350Remote>(nullptr, *G, renv);
        if (!Client.Connect(uint16_t(R->LANServer()->Port())))
            return;
        QByteArray names;
        for (int i = 0; i < R->MeasValList.Count(); ++i)
            names += (i ? "," : "") + R->MeasValList.Name(i);
        Ok = Ask("REN '" + TKQ6350Remote::DefaultPassword + "';ISR?") == "4" &&
             Ask("MSET '" + names + "';EXR?") == "0";
    }
    ~TRemoteBench()
    {
        R.reset();
        ActiveDocument = nullptr;
        Doc.reset();
        G.reset();
        SetDialogService(nullptr);
    }
    // The reply line, waited for in the main thread's event loop as the
    // program waits: the handlers' main-thread part runs at once.
    QByteArray Ask(const QByteArray& M)
    {
        QByteArray reply;
        if (!Client.Send(M + "\r\n") || !Client.ReadLineInLoop(reply))
            return {};
        return reply;
    }
};

void Query(benchmark::State& state, const QByteArray& query, int values)
{
    TRemoteBench b;
    if (!b.Ok) {
        state.SkipWithError("no remote link");
        return;
    }
    // The evaluation's side of the result set's lock.
    std::atomic<bool> stop{false};
    std::vector<double> waits;
    int tries = 0;
    std::thread prober([&] {
        TKQResultsExt& set = *b.G->CopyKQResults;
        while (!stop.load()) {
            ++tries;
            if (set.try_lock()) {
                set.unlock();  // free: no wait
            } else {
                // Held by the command: how long until it is free.
                const auto t0 = std::chrono::steady_clock::now();
                set.lock();
                waits.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
                set.unlock();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    std::vector<double> us;
    qsizetype bytes = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const QByteArray reply = b.Ask(query);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        if (reply.count(", ") != values - 1) {
            state.SkipWithError("wrong reply");
            break;
        }
        bytes = reply.size();
    }
    stop.store(true);
    prober.join();
    state.counters["median_us"] = Percentile(us, 50);
    state.counters["p99_us"] = Percentile(us, 99);
    state.counters["lock_busy_pc"] = tries ? 100.0 * double(waits.size()) / tries : 0;
    state.counters["lock_wait_median_us"] = Percentile(waits, 50);
    state.counters["lock_wait_p99_us"] = Percentile(waits, 99);
    state.counters["lock_wait_max_us"] = Percentile(waits, 100);
    state.counters["reply_bytes"] = double(bytes);
}

void BM_RemoteMDATAll21(benchmark::State& state) { Query(state, "MDAT?", 21); }
BENCHMARK(BM_RemoteMDATAll21)->UseRealTime()->Iterations(2000);

void BM_RemoteOneValue(benchmark::State& state) { Query(state, "CAPX?", 1); }
BENCHMARK(BM_RemoteOneValue)->UseRealTime()->Iterations(2000);

}  // namespace

int main(int argc, char** argv)
{
    static int qargc = 1;
    static char name[] = "remote_mdat_bench";
    static char* qargv[] = {name, nullptr};
    QCoreApplication app(qargc, qargv);
    SetNumericLocaleC();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
