// ctest-labels: threads
#include "engine/KQ63xxGlobals.h"

#include "platform/Clock.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <thread>

namespace {

// Checks what TKQGlobal does when calls reach it from threads other than the main one. Two tests
// let a std::thread make its calls and join it before the main thread waits in WaitUntil, so the
// effects are still pending when the waiting starts. The third watches the status poll that the
// object runs itself. The unit tests share this environment, whose factory makes the global
// MeasDevice a TFakeUnit.
TKQGlobalEnvironment ThreadsUnitEnvironment()
{
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    env.CreateETHDevice = [](TComponent* owner) { return new TFakeUnit(owner); };
    return env;
}

}  // namespace

TEST(TKQGlobalThreads, ErrorPostedFromAWorkerArrivesWithItsOwnText)
{
    TKQGlobalFolders folders;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{QStringLiteral("/SIM")};
    TKQGlobal g(nullptr, env);
    g.SetSimTimerEnabled(false);
    TBusRecorder rec;
    g.WinMsgList.load()->RegisterHWND(rec.Handle);

    std::thread worker([&] {
        g.PostErrorMessage(QStringLiteral("link lost"), lpSysMsgErrorInfo);
        g.PostErrorMessage(QStringLiteral("unit switched off"), lpSysMsgErrorFatal);
        g.SetStartupMessage(QStringLiteral("from the worker"));
    });
    worker.join();
    // Both errors are posted before the main thread handles either, so one shared "last text"
    // would show up here as "unit switched off" twice. The information and the fatal error arrive
    // under the same message.
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(wm_ShowFatalErrorMessage) == 2; }));
    EXPECT_EQ(rec.Texts(wm_ShowFatalErrorMessage),
              (std::vector<QString>{QStringLiteral("link lost"), QStringLiteral("unit switched off")}));
    EXPECT_TRUE(WaitUntil([&] { return rec.Count(wm_StartUpMsg) == 1; }));
    EXPECT_EQ(rec.Texts(wm_StartUpMsg), std::vector<QString>{QStringLiteral("from the worker")});
    EXPECT_EQ(g.ErrorMessage(), QStringLiteral("unit switched off"));
}

TEST(TKQGlobalThreads, StartupStepOnTheCaptureThreadHandsTheTransferToTheMainThread)
{
    TKQGlobalFolders folders;
    TKQGlobalEnvironment env = ThreadsUnitEnvironment();
    // Declared before g, because the callbacks hold references to these counters and g must be
    // destroyed first.
    std::atomic<int> transfers{0};
    std::atomic<bool> onMainThread{false};
    env.UpdateLoadDeviceSettings = [&](bool) {
        onMainThread.store(QThread::currentThread() == QCoreApplication::instance()->thread());
        transfers.fetch_add(1);
    };
    std::atomic<int> blocks{0};
    env.ChFastRawData = [&](TMessage&) { blocks.fetch_add(1); };
    TKQGlobal g(nullptr, env);
    g.SetCalFrequency(120.0);
    // The cast holds only because the environment's factory created a TFakeUnit.
    auto* unit = static_cast<TFakeUnit*>(MeasDevice);
    unit->SetConnected(true);
    unit->SetFirmware(QStringLiteral("Firmware 2"));
    unit->SetStartupState(2);

    // Two blocks arrive before the main thread runs: one request only.
    std::thread capture([&] {
        unit->DoFWNotify(wm_ChFastRawData, 0, 0);
        unit->DoFWNotify(wm_ChFastRawData, 0, 0);
    });
    capture.join();
    EXPECT_EQ(blocks.load(), 2);
    // The capture thread has only requested the step: the state stays 2 until the main thread
    // runs, then becomes 3 after a single transfer.
    EXPECT_EQ(unit->StartupState(), 2);
    ASSERT_TRUE(WaitUntil([&] { return unit->StartupState() == 3; }));
    EXPECT_EQ(transfers.load(), 1);
    EXPECT_TRUE(onMainThread.load());
}

TEST(TKQGlobalThreads, StatusPollRunsOnItsOwnThreadAndStopsWithTheObject)
{
    TManualClock clock(1000);  // 1000 ms since the (never advanced) last status update
    TScopedClock scopedClock(clock);
    TKQGlobalFolders folders;
    TFakeUnit* unit = nullptr;
    {
        TKQGlobal g(nullptr, ThreadsUnitEnvironment());
        unit = static_cast<TFakeUnit*>(MeasDevice);
        ASSERT_TRUE(g.StatusPollRunning());
        EXPECT_TRUE(WaitUntil([&] { return unit->StatusUpdates.load() > 0; }));
        // The clock now reads 1000 + 20000 = 21000 ms with no status update since.
        clock.Advance(20000);  // outside the window: the poll leaves the unit alone
        const int seen = unit->StatusUpdates.load();
        // The condition is never true, so this just lets the 700 timeout run out, giving an
        // unwanted poll time to show.
        WaitUntil([] { return false; }, 700);
        EXPECT_LE(unit->StatusUpdates.load(), seen + 1);  // at most a poll already under way
    }
    // Destroying g clears the global, so unit must not be used from here on.
    EXPECT_EQ(MeasDevice, nullptr);
}
