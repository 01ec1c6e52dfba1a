#include "platform/Clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <time.h>

namespace {

class TSystemClock : public IClock {
public:
    uint32_t TickCount() override
    {
        const uint32_t t = uint32_t(uint64_t(MonotonicMs()));
        return t == 0 ? 1 : t;
    }
    void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

std::atomic<IClock*> GClock{nullptr};

std::mutex GUptimeLock;
std::function<uint64_t()> GUptimeSource;  // guarded by GUptimeLock

}  // namespace

int64_t MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

IClock& SystemClock()
{
    static TSystemClock clock;
    return clock;
}

uint32_t TManualClock::TickCount() { return FNow.load(); }

void TManualClock::Advance(uint32_t ms) { FNow.fetch_add(ms); }

void TManualClock::Set(uint32_t now) { FNow.store(now); }

void SetClock(IClock* clock) { GClock.store(clock); }

IClock& Clock()
{
    IClock* c = GClock.load();
    return c ? *c : SystemClock();
}

uint32_t TickCount() { return Clock().TickCount(); }

void DelayMs(uint32_t ms)
{
    IClock& clock = Clock();
    QCoreApplication* app = QCoreApplication::instance();
    const bool mainThread = app && QThread::currentThread() == app->thread();
    if (&clock != &SystemClock()) {
        // Manual time: let pending events run once, then move the clock.
        if (mainThread)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        clock.Sleep(ms);
        if (mainThread)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    if (!mainThread) {
        clock.Sleep(ms);
        return;
    }
    if (ms == 0)
        return;
    const uint32_t start = clock.TickCount();
    for (;;) {
        const uint32_t passed = TicksSince(start, clock.TickCount());
        if (passed >= ms)
            break;
        // A local event loop with a timer: events are handled meanwhile and
        // the thread sleeps in between (no busy loop).
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(ms - passed), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // What was posted in the turn that ended the wait (the end timer and a
    // handler that posted were due together) is delivered too.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

uint64_t SystemUptimeMs()
{
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void SetUptimeSource(std::function<uint64_t()> Source)
{
    std::lock_guard<std::mutex> g(GUptimeLock);
    GUptimeSource = std::move(Source);
}

uint64_t UptimeMs()
{
    std::function<uint64_t()> source;
    {
        std::lock_guard<std::mutex> g(GUptimeLock);
        source = GUptimeSource;
    }
    return source ? source() : SystemUptimeMs();
}
