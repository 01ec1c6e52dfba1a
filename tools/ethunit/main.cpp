// The simulated Ethernet measuring unit as a stand-alone program: serves the
// unit's command protocol on 127.0.0.1 until interrupted.
//   ethunit [--port N]      (default 5023; 0 picks a free port)
#include "tools/ethunit/EthUnitSim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    int port = 5023;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--port N]\n", argv[0]);
            return 2;
        }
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
    if (!unit.Start(uint16_t(port))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("measuring unit listening on 127.0.0.1:%u\n", unsigned(unit.Port()));
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    unit.Stop();
    return 0;
}
