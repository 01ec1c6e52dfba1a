// The remote link: a query's round trip over loopback, from the client's
// write to the reply line read back (TCP server, remote thread, interpreter
// with the common commands). Goal: median under 1 ms.
#include "remote/LANServer.h"
#include "remote/Parser488.h"
#include "tests/remote/TcpClient488.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// Times single exchanges over a TCP connection that is set up once per run. The client sends the
// next query only after the previous reply line has been read, so one message is under way at a
// time. Each exchange is also kept in microseconds, because the goal is a median and the
// framework's own figure is a mean.
void RoundTrip(benchmark::State& state, const QByteArray& query)
{
    TLANServer server;
    server.SetListenAddress(QStringLiteral("127.0.0.1"));
    // Port 0 lets the system choose a free port; the client takes the real one from the server
    // after activation.
    server.SetPort(0);
    server.SetMaxWaitTime(2000);
    TParser488 parser;
    parser.SetThreadPriority(tpNormal);
    parser.OnBuildCommandTree = [](TParser488* p, std::unique_ptr<TCommandBase>& tree) {
        tree = p->NewCommonCommands(p->NewDebugCommands(nullptr, nullptr));
    };
    parser.SetActDevice(&server);
    parser.SetActive(true);
    TTcpTestClient client;
    if (!client.Connect(uint16_t(server.Port()))) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<double> us;
    QByteArray line;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        client.Send(query);
        if (!client.ReadLine(line)) {
            state.SkipWithError("no reply");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    // Empty when the very first reply fails, and then there is no element to index.
    if (!us.empty()) {
        std::sort(us.begin(), us.end());
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
    parser.SetActive(false);
}

void BM_RemoteRoundTripIdn(benchmark::State& state) { RoundTrip(state, "*IDN?\r\n"); }
// Real time, because this thread mostly waits for the reply and its processor time would leave
// that wait out.
BENCHMARK(BM_RemoteRoundTripIdn)->UseRealTime();

void BM_RemoteRoundTripRegisters(benchmark::State& state) { RoundTrip(state, "*STB?;*ESR?;CMR?;*SRE?\r\n"); }
BENCHMARK(BM_RemoteRoundTripRegisters)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
