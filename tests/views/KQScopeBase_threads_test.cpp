// The scopes' drawing threads: a redraw only while the scope shows, a scope
// destroyed while its redraw waits in the main thread's queue, and scopes
// drawing while an evaluating thread refreshes the copied channels.
// ctest-labels: threads
#include "views/KQScopeBase.h"

#include "engine/KQ63xxGlobals.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// The global state under "/SIM" with a few simulated blocks evaluated, so
// the copied channels hold a sine on the reference and the test input.
struct KQScopeThreads : ::testing::Test {
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    KQScopeThreads()
    {
        G = MakeSimGlobal();
        G->SetHVOn();
        G->SetRefACVoltage(2000);
        for (int i = 0; i < 3; ++i)
            G->SimTimerTimer();
        QApplication::processEvents();
    }
    ~KQScopeThreads() override { G.reset(); }
};

}  // namespace

TEST_F(KQScopeThreads, RedrawsOnlyWhileShowing)
{
    TKQScopeBase s;
    s.resize(300, 200);
    // Hidden: the thread hands its redraws over, none draws.
    ASSERT_TRUE(WaitUntil([&] { return s.DrawThread->HandOvers() >= 3 && !s.DrawThread->RedrawQueued(); }));
    EXPECT_EQ(s.RedrawCount(), 0);
    EXPECT_EQ(s.Series(0).Count(), 0);

    // Showing: the engine's copied channels are drawn.
    s.show();
    ASSERT_TRUE(WaitUntil([&] { return s.RedrawCount() >= 2; }));
    EXPECT_GT(s.Series(0).Count(), 0);
    EXPECT_GT(s.Series(1).Count(), 0);
    EXPECT_GT(s.DataSize, 0);

    // Hidden again: no more redraws.
    s.hide();
    const long drawn = s.RedrawCount();
    const long handed = s.DrawThread->HandOvers();
    ASSERT_TRUE(WaitUntil([&] { return s.DrawThread->HandOvers() >= handed + 2; }));
    EXPECT_EQ(s.RedrawCount(), drawn);
}

TEST_F(KQScopeThreads, DestroyedWhileARedrawIsQueued)
{
    for (int round = 0; round < 3; ++round) {
        auto s = std::make_unique<TKQScopeBase>();
        s->show();
        // The thread has handed a redraw over; the main thread has not run it.
        ASSERT_TRUE(PollWithoutEvents([&] { return s->DrawThread->RedrawQueued(); }));
        const auto t0 = std::chrono::steady_clock::now();
        s.reset();  // stops and joins the thread while the redraw waits
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        // The queued redraw runs now and finds no scope.
        QApplication::processEvents();
    }
}

TEST_F(KQScopeThreads, ScopesDrawWhileTheEvaluatingThreadCopiesChannels)
{
    std::vector<std::unique_ptr<TKQScopeBase>> scopes;
    for (int i = 0; i < 3; ++i) {
        scopes.push_back(std::make_unique<TKQScopeBase>());
        scopes.back()->SetMaxChannels(i == 0 ? 2 : 0);
        scopes.back()->resize(200, 150);
        scopes.back()->show();
    }
    // The evaluating thread: fills the extracted channels under their locks
    // and copies them for the views, as after every raw-data block.
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread evaluating([&] {
        int k = 0;
        while (!stop.load()) {
            for (const auto& ch : G->ExtractedData) {
                std::lock_guard<TChannelData> l(*ch);
                const int n = std::min<int32_t>(ch->NrOfValues, 2000);
                for (int i = 1; i <= n; ++i)
                    ch->SetValue(i, int32_t(1000000 * std::sin((i + k) * 0.06)));
                ch->TrgPos = 1 + k % 50;
            }
            G->DoCopyKQResults();
            ++blocks;
            ++k;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const bool drawn = WaitUntil(
        [&] {
            for (const auto& s : scopes)
                if (s->RedrawCount() < 3)
                    return false;
            return blocks.load() > 20;
        },
        10000);
    // One scope goes while the others keep drawing.
    scopes.erase(scopes.begin() + 1);
    WaitUntil([&] { return scopes[0]->RedrawCount() >= 4; }, 3000);
    stop = true;
    evaluating.join();
    EXPECT_TRUE(drawn);
    EXPECT_GT(scopes[0]->Series(0).Count(), 0);
    EXPECT_EQ(scopes[0]->Series(2).Count(), 0);  // two channels at most
    EXPECT_GT(scopes[1]->Series(2).Count(), 0);
}
