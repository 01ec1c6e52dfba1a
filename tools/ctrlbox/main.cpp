// The simulated control box as a program of its own: it serves the box's line
// protocol on 127.0.0.1 until it is interrupted.
//
//   ctrlbox [--port N] [--idn TEXT] [--greeting TEXT] [--delay MS] [--split MS]
//           [--spacing MS] [--double CMD=MS]... [--input N=0|1]... [--never-ready]
//           [--silent-results] [--silent] [--garbage TEXT] [--verbose]
//
// --spacing: replies at least MS apart (a slow box); --double: the first reply
// to CMD is sent twice, the copy MS behind it; --silent: commands are taken and
// nothing is answered; --garbage: every request is answered with TEXT;
// --verbose also lists the heater outputs as the box took them.
#include "tools/ctrlbox/CtrlBoxSim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <chrono>
#include <thread>

namespace {

volatile std::sig_atomic_t GStop = 0;

void OnSignal(int) { GStop = 1; }

void Usage()
{
    std::fprintf(stderr,
                 "usage: ctrlbox [--port N] [--idn TEXT] [--greeting TEXT] [--delay MS] [--split MS]\n"
                 "               [--spacing MS] [--double CMD=MS]... [--input N=0|1]... [--never-ready]\n"
                 "               [--silent-results] [--silent] [--garbage TEXT] [--verbose]\n");
}

}  // namespace

int main(int argc, char** argv)
{
    TCtrlBoxSim sim;
    int port = 23023;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--port" && hasValue) {
            port = std::atoi(argv[++i]);
        } else if (a == "--idn" && hasValue) {
            sim.SetIdentification(argv[++i]);
        } else if (a == "--greeting" && hasValue) {
            sim.SetGreeting(argv[++i]);
        } else if (a == "--delay" && hasValue) {
            sim.SetReplyDelay(std::atoi(argv[++i]));
        } else if (a == "--split" && hasValue) {
            sim.SetSplitReplies(std::atoi(argv[++i]));
        } else if (a == "--spacing" && hasValue) {
            sim.SetReplySpacing(std::atoi(argv[++i]));
        } else if (a == "--double" && hasValue) {
            const std::string v = argv[++i];
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) {
                Usage();
                return 2;
            }
            sim.SetDuplicateReply(QByteArray::fromStdString(v.substr(0, eq)), std::atoi(v.substr(eq + 1).c_str()));
        } else if (a == "--input" && hasValue) {
            const std::string v = argv[++i];
            const size_t eq = v.find('=');
            if (eq == std::string::npos) {
                Usage();
                return 2;
            }
            sim.SetInput(std::atoi(v.substr(0, eq).c_str()), v.substr(eq + 1) == "1");
        } else if (a == "--never-ready") {
            sim.SetConverterNeverReady(true);
        } else if (a == "--silent-results") {
            sim.SetSilentResultReads(true);
        } else if (a == "--silent") {
            sim.SetSilent(true);
        } else if (a == "--garbage" && hasValue) {
            sim.SetReplyToAll(argv[++i]);
        } else if (a == "--verbose") {
            verbose = true;
        } else {
            Usage();
            return 2;
        }
    }
    if (port < 0 || port > 65535) {
        Usage();
        return 2;
    }
    if (!sim.Start(uint16_t(port))) {
        std::fprintf(stderr, "ctrlbox: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("ctrlbox: listening on 127.0.0.1:%u\n", unsigned(sim.Port()));
    std::fflush(stdout);
    size_t shown = 0;
    size_t heatersShown = 0;
    while (!GStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (verbose) {
            const auto cmds = sim.Commands();
            for (; shown < cmds.size(); ++shown)
                std::printf("%10lld  %s\n", static_cast<long long>(cmds[shown].RealMs),
                            cmds[shown].Text.constData());
            const auto heaters = sim.HeaterRecord();
            for (; heatersShown < heaters.size(); ++heatersShown)
                std::printf("%10lld  heater %d: %u (connection %d)\n",
                            static_cast<long long>(heaters[heatersShown].RealMs), heaters[heatersShown].Channel,
                            heaters[heatersShown].Duty, heaters[heatersShown].Connection);
            std::fflush(stdout);
        }
    }
    sim.Stop();
    return 0;
}
