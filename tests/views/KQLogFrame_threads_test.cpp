// The result log and the oscilloscope frame while an evaluating thread
// writes results: that thread fills the working result set and the sample
// channels, copies them for the views and posts wm_Calculated, as the
// capture thread does after every raw-data block; the main thread logs,
// draws and refreshes the statistics meanwhile.
// ctest-labels: threads
#include "views/KQLogFrame.h"
#include "views/KQScopeFrame.h"

#include "core/WinMsgList.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

struct KQLogFrameThreads : ::testing::Test {
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    KQLogFrameThreads()
    {
        G = MakeSimGlobal();
        G->SetHVOn();
        G->SetRefACVoltage(2000);
        for (int i = 0; i < 3; ++i)
            G->SimTimerTimer();
        QApplication::processEvents();
    }
    ~KQLogFrameThreads() override { G.reset(); }
};

}  // namespace

TEST_F(KQLogFrameThreads, LogAndScopeWhileTheEvaluatingThreadWritesResults)
{
    TKQLogFrame log;
    log.SetName(QStringLiteral("KQLogFrame1"));
    log.resize(700, 360);
    log.show();
    TKQScopeFrame scope;
    scope.SetName(QStringLiteral("KQScopeFrame1"));
    scope.resize(600, 240);
    scope.show();
    TWinMsgList& bus = *G->WinMsgList.load();
    bus.RegisterHWND(log.Handle());
    bus.RegisterHWND(scope.Handle());
    const int before = log.KQResList.Count();

    // Block k: UEff = 1000 + k and tan delta = k * 1e-6, written together.
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread evaluating([&] {
        int k = 1;
        while (!stop.load()) {
            {
                std::lock_guard<TKQResultsExt> l(*G->KQResults);
                G->KQResults->Values.UEff = 1000 + k;
                G->KQResults->Values.TgDelta = k * 1e-6;
            }
            for (const auto& ch : G->ExtractedData) {
                std::lock_guard<TChannelData> l(*ch);
                const int n = std::min<int32_t>(ch->NrOfValues, 2000);
                for (int i = 1; i <= n; ++i)
                    ch->SetValue(i, int32_t(1000000 * std::sin((i + k) * 0.05)));
                ch->TrgPos = 1 + k % 40;
            }
            G->DoCopyKQResults();
            bus.PostNotifyAll(wm_Calculated, 0, 0);
            ++blocks;
            ++k;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    const bool done = WaitUntil(
        [&] { return log.KQResList.Count() >= before + 150 && scope.frScope->RedrawCount() >= 3; }, 20000);
    stop = true;
    evaluating.join();
    QApplication::processEvents();
    bus.UnRegisterHWND(log.Handle());
    bus.UnRegisterHWND(scope.Handle());
    ASSERT_TRUE(done) << log.KQResList.Count() << " entries, " << scope.frScope->RedrawCount() << " redraws";

    // No entry mixes two blocks, and they come in the order of the blocks.
    int last = 0;
    for (int i = 0; i < log.KQResList.Count(); ++i) {
        const RKQgDResults& r = log.KQResList.Entry(i);
        if (r.UEff < 1000)
            continue;  // a simulated block from before the thread
        const int k = int(std::lround(r.UEff - 1000));
        EXPECT_NEAR(r.TgDelta, k * 1e-6, 1e-15) << i;
        EXPECT_GE(k, last) << i;
        last = k;
    }
    EXPECT_EQ(log.Series1().Count(), log.KQResList.Count());
    EXPECT_EQ(log.lbCount->text(), QString::number(log.KQResList.Count()));
    EXPECT_GT(scope.frScope->Series(0).Count(), 0);
}
