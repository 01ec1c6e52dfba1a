/*
 * Checks the tick counter, the delay and the uptime, first on a manual clock and then on the real
 * one. Under a manual clock DelayMs moves the time forward instead of sleeping; on the system
 * clock it really waits and delivers posted messages meanwhile.
 */
#include "platform/Clock.h"
#include "platform/Messages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <gtest/gtest.h>

#include <sys/resource.h>

TEST(Clock, ManualClockDrivesTimeOutsWithoutSleeping)
{
    // 256 ms before the wrap, so the counter passes zero during the third delay and ends at 2744.
    // The unsigned difference to the start is still 3000.
    TManualClock clock(0xFFFFFF00u);  // close to the 32-bit wrap
    TScopedClock scoped(clock);
    QElapsedTimer real;
    real.start();
    const uint32_t start = TickCount();
    int polls = 0;
    while (TicksSince(start) < 3000) {  // a 3 s time-out, polled every 100 ms
        DelayMs(100);
        ++polls;
    }
    EXPECT_EQ(polls, 30);
    EXPECT_EQ(TicksSince(start), 3000u);
    EXPECT_LT(TickCount(), start);  // it wrapped, and the difference is still right
    EXPECT_LT(real.elapsed(), 1000);
}

TEST(Clock, SystemClockIsMonotonicAndNeverZero)
{
    const uint32_t a = TickCount();
    const uint32_t b = TickCount();
    EXPECT_NE(a, 0u);
    EXPECT_LE(TicksSince(a, b), 1000u);
}

TEST(Clock, DelayMsDeliversPostedEventsWithoutSpinning)
{
    QObject owner;
    int delivered = 0;
    // The handler counts each message it receives; no event loop runs in this test, so delivery
    // has to come from DelayMs.
    HWND h = AllocateHWnd(&owner, [&](TMessage&) { ++delivered; });
    PostMessage(h, WM_USER, 0, 0);

    struct rusage before {}, after {};
    getrusage(RUSAGE_THREAD, &before);
    const uint32_t start = TickCount();
    DelayMs(50);
    const uint32_t waited = TicksSince(start);
    getrusage(RUSAGE_THREAD, &after);

    EXPECT_EQ(delivered, 1);
    EXPECT_GE(waited, 49u);
    // User plus system time of this thread alone, in microseconds. The limit below is half the
    // requested wait.
    const long cpuUs = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) * 1000000L +
                       (after.ru_utime.tv_usec - before.ru_utime.tv_usec) +
                       (after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1000000L +
                       (after.ru_stime.tv_usec - before.ru_stime.tv_usec);
    EXPECT_LT(cpuUs, 25000);  // far less than the 50 ms a busy loop would burn
}

TEST(Clock, UptimeIsTheBootClockUnlessASourceIsInstalled)
{
    const uint64_t a = UptimeMs();
    const uint64_t b = SystemUptimeMs();
    EXPECT_GT(a, 0u);
    EXPECT_GE(b, a);
    {
        // Beyond the 32-bit range (more than 49.7 days).
        const uint64_t long_ = uint64_t(60) * 24 * 3600 * 1000;
        // 60 days are 5184000000 ms, above the 32-bit limit of 4294967296, so a value cut to 32
        // bits would fail. The source is removed at the end of this block.
        TScopedUptime uptime([&] { return long_; });
        EXPECT_EQ(UptimeMs(), long_);
    }
    EXPECT_GE(UptimeMs(), b);
}
