// The simulated GPIB-LAN adapter as a program of its own: it serves the
// adapter's protocol on 127.0.0.1 until it is interrupted.
//
//   gpiblan [--port N] [--reply ADDR=TEXT]... [--delay MS] [--split MS]
#include "tools/gpiblan/GpibLanSim.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {
// A volatile sig_atomic_t is a type that a signal handler may portably write; the main loop polls
// it.
volatile std::sig_atomic_t GStop = 0;
void OnSignal(int) { GStop = 1; }
}  // namespace

int main(int argc, char** argv)
{
    TGpibLanSim sim;
    int port = 1234;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last without its value matches no branch and ends in the usage text.
        const bool hasValue = i + 1 < argc;
        if (a == "--port" && hasValue) {
            port = std::atoi(argv[++i]);
        } else if (a == "--reply" && hasValue) {
            const std::string v = argv[++i];
            // The first equals sign separates, so "5=A=1" sets the reply "A=1" for address 5.
            const auto eq = v.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "--reply wants ADDR=TEXT\n");
                return 2;
            }
            // SetReply wants the terminator included, hence the added CR LF.
            sim.SetReply(std::atoi(v.substr(0, eq).c_str()), QByteArray::fromStdString(v.substr(eq + 1) + "\r\n"));
        } else if (a == "--delay" && hasValue) {
            sim.SetReplyDelay(std::atoi(argv[++i]));
        } else if (a == "--split" && hasValue) {
            sim.SetSplitReplies(std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: gpiblan [--port N] [--reply ADDR=TEXT]... [--delay MS] [--split MS]\n");
            return 2;
        }
    }
    // The range is checked before the cast, since 65536 would wrap to 0 and select a free port.
    if (port < 0 || port > 65535 || !sim.Start(uint16_t(port))) {
        std::fprintf(stderr, "gpiblan: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Port() gives the port really in use, which matters when 0 was asked for.
    std::printf("gpiblan: listening on 127.0.0.1:%u\n", unsigned(sim.Port()));
    // Piped output is buffered, and without the flush a waiting reader would not see this line
    // while the loop runs.
    std::fflush(stdout);
    while (!GStop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim.Stop();
    return 0;
}
