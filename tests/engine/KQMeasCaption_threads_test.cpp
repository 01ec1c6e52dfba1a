// ctest-labels: threads
// Captions read on a second thread while blocks are published.
#include "engine/KQ63xxGlobals.h"
#include "platform/Clock.h"

#include "tests/engine/KQGlobalTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(MeasCaptionThreads, CaptionsWhileBlocksArePublished)
{
    TKQGlobalFolders folders;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{QStringLiteral("/SIM")};
    TKQGlobal g(nullptr, env);
    g.SetSimTimerEnabled(false);
    g.SetRefACVoltage(1000);  // a set point: values are shown
    ASSERT_TRUE(g.KQResults && g.CopyKQResults);
    // The hook may re-enter the copied set's lock.
    g.OnGetMeasValue = [&](QString& c, TMeasValues, int&, int&) {
        std::lock_guard<TKQResultsExt> l(*g.CopyKQResults);
        c += QLatin1Char(' ');
        return 0.0;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> captions{0};
    std::thread reader([&] {
        QString caption;
        int fs = 0, inv = 0;
        while (!stop.load()) {
            for (int q = 0; q < MeasValuesCount; ++q)
                g.GetMeasValue(caption, TMeasValues(q), fs, inv);
            captions.fetch_add(1);
        }
    });
    // The evaluation's order: working set, then the copy.
    for (int i = 0; i < 300; ++i) {
        std::lock_guard<TKQResultsExt> l(*g.KQResults);
        g.KQResults->Values.UEff = 1000 + i;
        g.KQResults->Values.TgDelta = 1e-3 * (i % 3);
        g.KQResults->CopyEvaluationTo(*g.CopyKQResults, true);
    }
    while (captions.load() < 3)
        std::this_thread::yield();
    stop.store(true);
    reader.join();
    QString caption;
    int fs, inv;
    g.OnGetMeasValue = nullptr;
    // The set's values are a block's (the clock stands still: they stay fresh).
    TManualClock clock;
    const TScopedClock scoped(clock);
    g.NoteBlockArrived();
    g.GetMeasValue(caption, rlUEffRMS, fs, inv);
    EXPECT_EQ(caption, "1.299 kV");
}

namespace {

// True when another thread can take the lock now (the locks are recursive:
// the calling thread itself always gets them).
template <class L>
bool CaptionLockFreeForOthers(L& Lock)
{
    bool got = false;
    std::thread t([&] {
        got = Lock.try_lock();
        if (got)
            Lock.unlock();
    });
    t.join();
    return got;
}

}  // namespace

// The value hook runs with no lock held: the program's hook takes the
// working set's lock (the temperature unit) and the settings file's (the
// texts' format) while the evaluation holds the working set and waits for
// the copy. First alone, then with the evaluation's order on another thread
// at once: no lock taken the other way round (under ThreadSanitizer: no
// lock-order inversion).
TEST(MeasCaptionThreads, TheValueHookRunsWithNoResultSetsLockHeld)
{
    TKQGlobalFolders folders;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{QStringLiteral("/SIM")};
    TKQGlobal g(nullptr, env);
    g.SetSimTimerEnabled(false);
    g.SetRefACVoltage(1000);
    ASSERT_TRUE(g.KQResults && g.MixedResults && g.CopyKQResults);
    std::atomic<int> hooked{0};
    bool lockHeld = false;
    bool checkLocks = true;   // while no other thread takes them
    g.OnGetMeasValue = [&](QString& c, TMeasValues q, int&, int&) {
        if (checkLocks &&
            (!CaptionLockFreeForOthers(*g.CopyKQResults) || !CaptionLockFreeForOthers(*g.KQResults) ||
             !CaptionLockFreeForOthers(*g.MixedResults) || !CaptionLockFreeForOthers(g.SettingsFile.Lock())))
            lockHeld = true;
        // What the program's hook does for the temperatures.
        const double t = g.IsFahrenheidt() ? 212.0 : 100.0;
        if (q == rlInsulTemp)
            c = g.GetMeasValue(t, rlInsulTemp);
        hooked.fetch_add(1);
        return t;
    };
    QString caption;
    int fs = 0, inv = 0;
    const auto captions = [&](int Rounds) {
        for (int i = 0; i < Rounds; ++i)
            for (TMeasValues q : {rlInsulTemp, rlAmbientTemp, rlUEffRMS, rlTgDelta})
                g.GetMeasValue(caption, q, fs, inv);
    };
    captions(2);
    EXPECT_EQ(hooked.load(), 8);
    ASSERT_FALSE(lockHeld) << "the hook ran under a result set's or the settings file's lock";
    checkLocks = false;
    std::atomic<bool> stop{false};
    // The evaluation's order: working set, then the copy.
    std::thread evaluation([&] {
        for (int i = 0; !stop.load(); ++i) {
            std::lock_guard<TKQResultsExt> l(*g.KQResults);
            g.KQResults->Values.InsulationTemperature = 20 + i % 10;
            g.KQResults->CopyEvaluationTo(*g.CopyKQResults, true);
        }
    });
    captions(40);
    stop.store(true);
    evaluation.join();
    EXPECT_EQ(hooked.load(), 8 + 160);
    g.OnGetMeasValue = nullptr;
}
