#pragma once
// Millisecond tick count and waiting, behind an injectable clock so that tests
// can move time by hand.
#include <atomic>
#include <cstdint>
#include <functional>

class IClock {
public:
    virtual ~IClock() = default;
    // 32-bit millisecond tick; wraps after 49.7 days.
    virtual uint32_t TickCount() = 0;
    // Blocks the calling thread for ms milliseconds (a manual clock advances instead).
    virtual void Sleep(uint32_t ms) = 0;
};

// The system clock: a monotonic clock, never 0 (0 means "not started").
IClock& SystemClock();

// A clock that only moves when told to. Sleep() advances it.
class TManualClock : public IClock {
public:
    explicit TManualClock(uint32_t start = 1000) : FNow(start) {}
    uint32_t TickCount() override;
    void Sleep(uint32_t ms) override { Advance(ms); }
    void Advance(uint32_t ms);
    void Set(uint32_t now);
private:
    std::atomic<uint32_t> FNow;
};

// Installs a clock process-wide; nullptr restores the system clock.
void SetClock(IClock* clock);
IClock& Clock();

// Current tick of the installed clock.
uint32_t TickCount();
// Milliseconds of the real monotonic clock, whatever clock is installed:
// socket and serial-line waits run in real time.
int64_t MonotonicMs();
// Milliseconds from start to now, correct across the 32-bit wrap.
inline uint32_t TicksSince(uint32_t start, uint32_t now) { return now - start; }
inline uint32_t TicksSince(uint32_t start) { return TickCount() - start; }

// Waits ms milliseconds. On the thread of the application object it keeps
// processing events meanwhile (without spinning); elsewhere it just sleeps.
void DelayMs(uint32_t ms);

// Installs a clock for the lifetime of a scope (tests).
class TScopedClock {
public:
    explicit TScopedClock(IClock& c) { SetClock(&c); }
    ~TScopedClock() { SetClock(nullptr); }
    TScopedClock(const TScopedClock&) = delete;
    TScopedClock& operator=(const TScopedClock&) = delete;
};

// Milliseconds since the system started (the boot clock, suspended time
// included), in 64 bits: it does not wrap in the lifetime of a machine.
// Tests install their own source.
uint64_t UptimeMs();
// The boot clock itself, whatever source is installed.
uint64_t SystemUptimeMs();
// Installs an uptime source process-wide; an empty function restores the
// boot clock.
void SetUptimeSource(std::function<uint64_t()> Source);

// Installs an uptime source for the lifetime of a scope (tests).
class TScopedUptime {
public:
    explicit TScopedUptime(std::function<uint64_t()> Source) { SetUptimeSource(std::move(Source)); }
    ~TScopedUptime() { SetUptimeSource({}); }
    TScopedUptime(const TScopedUptime&) = delete;
    TScopedUptime& operator=(const TScopedUptime&) = delete;
};
