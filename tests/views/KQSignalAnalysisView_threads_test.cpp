// The signal-analysis window opened and closed while an evaluating thread
// writes the sample channels and results and posts wm_Calculated to the bus
// after every block, as the capture thread does: the window and its two
// frames register on the bus from the main thread during the posts, compute
// spectra from the channels meanwhile, and go while a wm_Calculated is
// queued for them.
// ctest-labels: threads
#include "views/KQSignalAnalysisView.h"

#include "core/WinMsgList.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "views/KQLogFrame.h"
#include "views/KQScopeFrame.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct SignalAnalysisThreads : ::testing::Test {
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    SignalAnalysisThreads()
    {
        G = MakeSimGlobal();
        TCalcSettings cs = G->CalcSettings();
        cs.RefGain = 1;
        cs.TestGain = 1;
        G->SetCalcSettings(cs);
        QApplication::processEvents();
    }
    ~SignalAnalysisThreads() override { G.reset(); }
};

// Blocks of the evaluating thread; the main thread can wait for the next one
// without processing events.
struct TBlocks {
    std::mutex Lock;
    std::condition_variable Posted;
    long Count = 0;
    void Add()
    {
        {
            std::lock_guard<std::mutex> l(Lock);
            ++Count;
        }
        Posted.notify_all();
    }
    long Now()
    {
        std::lock_guard<std::mutex> l(Lock);
        return Count;
    }
    // True when a block after Seen was posted within the backstop.
    bool WaitAfter(long Seen)
    {
        std::unique_lock<std::mutex> l(Lock);
        return Posted.wait_for(l, std::chrono::seconds(20), [&] { return Count > Seen; });
    }
};

}  // namespace

TEST_F(SignalAnalysisThreads, OpenAndCloseWhileResultsAreBroadcast)
{
    TWinMsgList& bus = *G->WinMsgList.load();
    const int before = bus.Count();
    std::atomic<bool> stop{false};
    TBlocks blocks;
    std::thread evaluating([&] {
        int k = 1;
        while (!stop.load()) {
            {
                std::lock_guard<TUIDoubleData> l(*G->UIData);
                for (auto* d : {&G->UIData->UData, &G->UIData->IData, &G->UIData->MainsData}) {
                    if (!*d)
                        *d = std::make_unique<TDoubleData>();
                    TDoubleData& a = **d;
                    a.SetNrOfValues(2400);
                    a.DeltaX = 1 / 48000.0;
                    for (int i = 1; i <= 2400; ++i)
                        a.SetValue(i, std::cos(2 * 3.14159265358979 * 50 * (i - 1) / 48000.0) + 0.01 * (k % 7));
                    a.NrOfValids = 2400;
                    a.TrgLevel = k % 5;
                }
            }
            {
                std::lock_guard<TKQResultsExt> l(*G->KQResults);
                G->KQResults->Values.Frequency = 50;
                G->KQResults->Values.IRefEff = 1e-3 * k;
                G->KQResults->Values.ITestEff = 2e-3 * k;
            }
            G->DoCopyKQResults();
            bus.PostNotifyAll(wm_Calculated, 0, 0);
            blocks.Add();
            ++k;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    bool allComputed = true;
    for (int round = 0; round < 5; ++round) {
        auto view = std::make_unique<TKQSignalAnalysisView>();
        view->resize(700, 500);
        view->PageControl1->SetActivePage(view->tbSpectrum);  // the last round stored another
        view->show();
        // Spectra and status lines from the thread's results.
        const bool computed = WaitUntil([&] { return view->SpectrumCount() >= 2; }, 20000);
        allComputed = allComputed && computed;
        view->PageControl1->SetActivePage(round % 2 ? view->tbScope : view->tbLog);
        QApplication::processEvents();
        view->close();
        // The next block's wm_Calculated is queued for the closed window and
        // its frames; then they go before it is delivered.
        const long seen = blocks.Now();
        ASSERT_TRUE(blocks.WaitAfter(seen));
        view.reset();
        QApplication::processEvents();
    }
    stop = true;
    evaluating.join();
    QApplication::processEvents();
    EXPECT_TRUE(allComputed);
    EXPECT_EQ(bus.Count(), before) << "every handle of the windows left the bus";
}
