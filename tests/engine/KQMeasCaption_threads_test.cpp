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
