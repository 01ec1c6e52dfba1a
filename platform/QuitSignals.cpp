#include "platform/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int GSignalPipe[2] = {-1, -1};
QSocketNotifier* GNotifier = nullptr;
TQuitSignalHandler GHandler;
int GReceived = 0;
bool GHandled = false;
bool GInHandler = false;

constexpr int QuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int Signal)
{
    const char c = char(Signal);
    [[maybe_unused]] const ssize_t n = ::write(GSignalPipe[0], &c, 1);
}

void RunHandler(int Signal)
{
    GInHandler = true;
    GHandled = true;
    // The handler may be replaced while it runs; a copy runs.
    const TQuitSignalHandler handler = GHandler;
    handler(Signal);
    GInHandler = false;
}

void Dispatch(int Signal)
{
    if (GReceived == 0)
        GReceived = Signal;
    if (GInHandler)
        return;
    if (GHandler && !GHandled) {
        RunHandler(GReceived);
        return;
    }
    // exit, not quit: a GUI application's quit first asks every window to
    // close, and a window that refuses (the main window closes by its own
    // button only) would cancel it. It also ends a nested loop.
    QCoreApplication::exit(0);
}

}  // namespace

void InstallQuitOnSignals()
{
    if (GSignalPipe[0] >= 0 || !QCoreApplication::instance())
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, GSignalPipe) != 0)
        return;
    GNotifier = new QSocketNotifier(GSignalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(GNotifier, &QSocketNotifier::activated, [] {
        char c = 0;
        if (::read(GSignalPipe[1], &c, 1) == 1)
            Dispatch(int(c));
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : QuitSignals)
        ::sigaction(sig, &sa, nullptr);
}

void SetQuitSignalHandler(TQuitSignalHandler Handler) { GHandler = std::move(Handler); }

int QuitSignalReceived() { return GReceived; }

bool QuitSignalHandled() { return GHandled; }

bool RunPendingQuitSignal()
{
    if (GReceived == 0 || GHandled || GInHandler || !GHandler)
        return false;
    RunHandler(GReceived);
    return true;
}

void ResetQuitSignalsForTest()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : QuitSignals)
        ::sigaction(sig, &sa, nullptr);
    delete GNotifier;
    GNotifier = nullptr;
    for (int& fd : GSignalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    GHandler = nullptr;
    GReceived = 0;
    GHandled = false;
    GInHandler = false;
}
