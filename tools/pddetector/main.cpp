// The simulated partial-discharge detector as a program of its own: it serves
// the detector's text protocol on 127.0.0.1 until it is interrupted.
//
//   pddetector [--port N] [--version V] [--bare-version] [--not-calibrated]
//              [--values PEAK IEC] [--no-iec] [--silent-on REQUEST]
#include "tools/pddetector/PDDetectorSim.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// The type a signal handler may portably write; volatile makes the wait loop read it afresh.
volatile std::sig_atomic_t GStop = 0;

// Only sets the flag, because stopping the server is not something a signal handler may do.
void OnSignal(int) { GStop = 1; }

}  // namespace

int main(int argc, char** argv)
{
    TPDDetectorSim sim;
    int port = 12352;
    double peak = 12.5, iec = 3.25;
    bool withIec = true;
    // Each option checks that its values are present before ++i consumes them; "--port" as the
    // last argument therefore falls through to the usage text.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (a == "--version" && i + 1 < argc) {
            sim.SetVersion(argv[++i]);
        } else if (a == "--bare-version") {
            sim.SetVersion("7.3.0.0", true);
        } else if (a == "--not-calibrated") {
            sim.SetCalibrated(false);
        } else if (a == "--values" && i + 2 < argc) {
            peak = std::atof(argv[++i]);
            iec = std::atof(argv[++i]);
        } else if (a == "--no-iec") {
            withIec = false;
        } else if (a == "--silent-on" && i + 1 < argc) {
            sim.SetSilentOn(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: pddetector [--port N] [--version V] [--bare-version] "
                                 "[--not-calibrated] [--values PEAK IEC] [--no-iec] [--silent-on REQUEST]\n");
            return 2;
        }
    }
    // Applied after the loop, so --no-iec works before or after --values.
    sim.SetValues(peak, iec, withIec);
    // The range is tested before the cast, which would turn 70000 into 4464.
    if (port < 0 || port > 65535 || !sim.Start(uint16_t(port))) {
        std::fprintf(stderr, "pddetector: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Prints the port the server reports, not the one asked for.
    std::printf("pddetector on 127.0.0.1:%u\n", unsigned(sim.Port()));
    std::fflush(stdout);
    // The flag is polled, so stopping can take about 100 ms.
    while (!GStop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim.Stop();
    return 0;
}
