// The simulated Ethernet measuring unit as a stand-alone program: serves the
// unit's command protocol on 127.0.0.1 until interrupted, and streams the
// sample frames of a simulated test object to 127.0.0.1 while "UDP 1" is on.
//   ethunit [--port N]      (default 5023; 0 picks a free port)
//           [--udp-port N]  frames go to 127.0.0.1:N (default 23451)
//           [--speed F]     1 the unit's rate (default), 2 twice as fast, 0 as fast as possible
//           [--freq HZ] [--ref-amp COUNTS] [--test-amp COUNTS] [--phase DEGREES] [--noise COUNTS]
#include "tools/ethunit/EthUnitSim.h"
#include "tools/ethunit/FrameStreamer.h"

#include <cmath>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    int port = 5023;
    int udpPort = 23451;
    double speed = 1.0;
    TTestObject obj;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--port") == 0 && hasValue) {
            port = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--udp-port") == 0 && hasValue) {
            udpPort = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--speed") == 0 && hasValue) {
            speed = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--freq") == 0 && hasValue) {
            obj.Frequency = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--ref-amp") == 0 && hasValue) {
            obj.RefAmplitude = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--test-amp") == 0 && hasValue) {
            obj.TestAmplitude = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--phase") == 0 && hasValue) {
            obj.Phase = std::atof(argv[++i]) * M_PI / 180.0;
        } else if (std::strcmp(argv[i], "--noise") == 0 && hasValue) {
            obj.Noise = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--port N] [--udp-port N] [--speed F] [--freq HZ] [--ref-amp C] "
                         "[--test-amp C] [--phase DEG] [--noise C]\n",
                         argv[0]);
            return 2;
        }
    }
    if (udpPort <= 0 || udpPort > 65535 || speed < 0) {
        std::fprintf(stderr, "bad --udp-port or --speed\n");
        return 2;
    }
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "port out of range: %d\n", port);
        return 2;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the server thread starts

    TEthUnitSim unit;
    TFrameStreamer stream;
    stream.SetTestObject(obj);
    stream.SetTarget("127.0.0.1", uint16_t(udpPort));
    stream.SetSpeed(speed);
    stream.AttachTo(unit);
    if (!unit.Start(uint16_t(port))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("measuring unit listening on 127.0.0.1:%u, frames to 127.0.0.1:%d\n", unsigned(unit.Port()),
                udpPort);
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    unit.SetStreamHook(nullptr);
    unit.Stop();
    stream.Stop();
    return 0;
}
