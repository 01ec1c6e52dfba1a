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
