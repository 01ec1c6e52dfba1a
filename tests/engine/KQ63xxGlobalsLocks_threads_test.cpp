// The global state between its threads: what a device thread may touch of
// the settings, and the order of the locks when a device reports a change in
// the middle of a block's evaluation.
// ctest-labels: threads
#include "engine/KQ63xxGlobals.h"

#include "core/ControlGlobals.h"
#include "engine/KQResults.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

TKQGlobalEnvironment UnitEnvironment()
{
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    env.CreateETHDevice = [](TComponent* owner) { return new TFakeUnit(owner); };
    return env;
}

// True when another thread can take the lock (the locks are recursive, so
// the calling thread itself would always get them).
template <class L>
bool FreeForOtherThreadsOf(L& lock)
{
    bool got = false;
    std::thread t([&] {
        got = lock.try_lock();
        if (got)
            lock.unlock();
    });
    t.join();
    return got;
}

}  // namespace

// A device error reported on the device's thread broadcasts the change; the
// settings it reads are read under their lock while the main thread reloads
// them, and the controls' input style (main-thread globals) follows the
// settings on the main thread.
TEST(TKQGlobalLocks, ADeviceErrorOnItsOwnThreadLeavesTheSettingsToTheMainThread)
{
    TKQGlobalFolders folders;
    TKQGlobal g(nullptr, UnitEnvironment());
    auto* unit = static_cast<TFakeUnit*>(MeasDevice);
    ASSERT_NE(unit, nullptr);
    TBusRecorder rec;
    g.WinMsgList.load()->RegisterHWND(rec.Handle);

    std::atomic<bool> stop{false};
    std::thread device([&] {
        for (int i = 0; i < 200 && !stop.load(); ++i)
            g.OnDeviceError(unit, 1);
    });
    for (int i = 0; i < 20; ++i) {
        g.LoadSettings(false);
        volatile bool touch = TouchScreenInput;
        (void)touch;
        QCoreApplication::processEvents();
    }
    stop = true;
    device.join();

    {
        std::lock_guard<std::recursive_mutex> l(g.SettingsFile.Lock());
        g.Settings.UserInterface = 1;  // uiTouchScreen
        g.Settings.UserInputList = 1;  // uiInputLists
    }
    TouchScreenInput = false;
    UseInputLists = false;
    std::thread once([&] { g.OnDeviceError(unit, 1); });
    once.join();
    EXPECT_TRUE(WaitUntil([] { return TouchScreenInput && UseInputLists; }));
    EXPECT_GT(rec.Count(wm_SettingsChanged), 0);
    TouchScreenInput = false;
    UseInputLists = false;
}

namespace {

// Runs one block on the calling thread whose automatic range calls Report
// while another thread (as the main thread's store of the settings) holds
// the settings file's lock and waits for the report; that thread then takes
// the working result set. True when Report returned while the settings were
// held, that is without waiting for their lock under the block's locks.
bool ReportReturnedWhileTheSettingsWereHeld(TKQGlobal& g, const std::function<void()>& Report,
                                            bool& ResultsHeldInRange)
{
    std::mutex m;
    std::condition_variable cv;
    bool inRange = false;
    bool held = false;
    bool rangeDone = false;
    bool settingsFree = false;
    g.ProcessHooks.IsDetectPhiSensorMixed = [] { return true; };  // no throttle
    g.ProcessHooks.DoAutoRange = [&] {
        ResultsHeldInRange = !FreeForOtherThreadsOf(*g.KQResults);
        {
            std::unique_lock<std::mutex> l(m);
            inRange = true;
            cv.notify_all();
            cv.wait(l, [&] { return held; });
        }
        Report();
        std::lock_guard<std::mutex> l(m);
        rangeDone = true;
        cv.notify_all();
        return false;
    };
    std::thread store([&] {
        {
            std::unique_lock<std::mutex> l(m);
            cv.wait(l, [&] { return inRange; });
        }
        std::lock_guard<std::recursive_mutex> s(g.SettingsFile.Lock());
        std::unique_lock<std::mutex> l(m);
        held = true;
        cv.notify_all();
        settingsFree = cv.wait_for(l, std::chrono::seconds(3), [&] { return rangeDone; });
    });
    TMessage msg;
    msg.Msg = wm_ChFastRawData;
    g.WMChFastRawData(msg);
    store.join();
    g.ProcessHooks.DoAutoRange = nullptr;
    return settingsFree;
}

}  // namespace

// The automatic range runs while the evaluation holds the working result
// set; a gain it switches makes the device report the change at once. That
// report takes the settings file's lock, which the main thread takes before
// the working result set when it loads or stores the settings: it must wait
// until the block's locks are released, and still be handled for the block.
TEST(TKQGlobalLocks, ADeviceChangeDuringTheEvaluationTakesTheSettingsLockAfterTheBlocksLocks)
{
    TKQGlobalFolders folders;
    TKQGlobal g(nullptr, UnitEnvironment());
    auto* unit = static_cast<TFakeUnit*>(MeasDevice);
    ASSERT_NE(unit, nullptr);
    ASSERT_NE(g.KQModel, 6390);  // outside the 6390 family every report selects the external Cn
    g.SetNominalCapSwitch(capIntern);
    bool resultsHeld = false;
    EXPECT_TRUE(ReportReturnedWhileTheSettingsWereHeld(
        g, [&] { unit->NotifySettingsChanged(lpRangeChanged); }, resultsHeld))
        << "the device's report waited for the settings lock under the result set";
    EXPECT_TRUE(resultsHeld);
    // The report was handled after the block.
    EXPECT_EQ(g.NominalCapSwitch(), capExtern);
    EXPECT_EQ(g.NrOfTotMeas.load(), 1u);
}

// The same for a change broadcast from inside an evaluation that runs on the
// main thread (a block loaded under simulation): the controls' input style
// follows afterwards.
TEST(TKQGlobalLocks, AChangeBroadcastDuringAnEvaluationOnTheMainThreadTakesNoSettingsLock)
{
    TKQGlobalFolders folders;
    TKQGlobal g(nullptr, UnitEnvironment());
    {
        std::lock_guard<std::recursive_mutex> l(g.SettingsFile.Lock());
        g.Settings.UserInterface = 1;  // uiTouchScreen
    }
    TouchScreenInput = false;
    bool resultsHeld = false;
    EXPECT_TRUE(ReportReturnedWhileTheSettingsWereHeld(
        g, [&] { g.SettingsChanged(false, lpRangeChanged); }, resultsHeld));
    EXPECT_TRUE(resultsHeld);
    EXPECT_TRUE(WaitUntil([] { return TouchScreenInput; }));
    TouchScreenInput = false;
}

// A device thread reports changed hardware settings (which select the
// reference capacitor in the settings) while the main thread loads, checks
// and overrides the settings: the main thread reads the record it has just
// loaded under the same lock.
TEST(TKQGlobalLocks, SettingsLoadedOnTheMainThreadAreReadUnderTheLockADeviceThreadWritesThemUnder)
{
    TKQGlobalFolders folders;
    TKQGlobal g(nullptr, UnitEnvironment());
    auto* unit = static_cast<TFakeUnit*>(MeasDevice);
    ASSERT_NE(unit, nullptr);
    ASSERT_NE(g.KQModel, 6390);

    std::atomic<bool> stop{false};
    std::thread device([&] {
        for (int i = 0; i < 500 && !stop.load(); ++i)
            unit->NotifySettingsChanged(lpStatusChanged);
    });
    for (int i = 0; i < 20; ++i) {
        g.LoadSettings(false);
        g.ApplyHWOverrides();
        g.CalcRecordsFromSettings();
    }
    stop = true;
    device.join();
    // Outside the 6390 family every report selects the external capacitor.
    unit->NotifySettingsChanged(lpStatusChanged);
    EXPECT_EQ(g.NominalCapSwitch(), capExtern);
    EXPECT_EQ(g.CalcRecords().Settings.CapSwitch, int(capExtern));
}
