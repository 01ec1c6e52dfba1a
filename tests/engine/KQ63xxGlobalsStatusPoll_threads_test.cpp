// ctest-labels: threads
// The measuring unit's status in the block evaluation: its step comes
// before any of the block's locks; the block refreshes the status itself
// only while no status poll serves a connected unit, and with the poll
// serving it the block goes on while the poll waits for the unit and reacts
// to each status the poll brought once.
#include "engine/KQ63xxGlobals.h"

#include "engine/KQResults.h"
#include "platform/Clock.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

// A unit that reports an overload of its reference input. Its status
// refresh on another thread than the test's waits, while held, until the
// test lets it go (a slow unit's reply); refreshes are counted by thread,
// and so are the reference range's settings (the overload's reaction).
class TStatusPollUnit : public TFakeUnit {
public:
    using TFakeUnit::TFakeUnit;
    const std::thread::id Tester = std::this_thread::get_id();
    std::atomic<int> OnTester{0}, Elsewhere{0}, RangeSets{0};

    void Hold(bool Value)
    {
        {
            std::lock_guard<std::mutex> l(FLock);
            FHold = Value;
        }
        FHoldChanged.notify_all();
    }
    bool Holding() const { return FHolding.load(); }
    void UpdateStatus() override
    {
        if (std::this_thread::get_id() == Tester) {
            OnTester.fetch_add(1);
            return;
        }
        std::unique_lock<std::mutex> l(FLock);
        FHolding.store(true);
        FHoldChanged.wait(l, [this] { return !FHold; });
        FHolding.store(false);
        Elsewhere.fetch_add(1);
    }
    bool GetChannelOverload(int Channel) override { return Channel == 1; }
    void SetRangeREF(int32_t Value) override
    {
        RangeSets.fetch_add(1);
        FRangeREF.store(Value);
    }

private:
    std::mutex FLock;
    std::condition_variable FHoldChanged;
    bool FHold = false;
    std::atomic<bool> FHolding{false};
};

// A global state on a manual clock around that unit, measuring, with its
// status poll running (no simulation).
struct TKQGlobalStatusPoll : ::testing::Test {
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TKQGlobalFolders Folders;
    TStatusPollUnit* Unit = nullptr;
    std::unique_ptr<TKQGlobal> G;

    TKQGlobalStatusPoll()
    {
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{};
        env.CreateETHDevice = [this](TComponent* Owner) {
            Unit = new TStatusPollUnit(Owner);
            return Unit;
        };
        G = std::make_unique<TKQGlobal>(nullptr, env);
        Unit->SetStartupState(0);
        Unit->T63xxDeviceAbstract::SetOpMode(opMeasure);
    }
    ~TKQGlobalStatusPoll() override
    {
        Unit->Hold(false);
        G.reset();
    }
};

// Whether another thread takes Lock at once (no thread holds it).
bool StatusPollLockFree(const TSampleLock& Lock)
{
    return std::async(std::launch::async, [&Lock] {
               if (!Lock.try_lock())
                   return false;
               Lock.unlock();
               return true;
           }).get();
}

}  // namespace

TEST_F(TKQGlobalStatusPoll, TheStatusStepHoldsNoneOfTheBlocksLocks)
{
    ASSERT_FALSE(G->ExtractedData.empty());
    bool ran = false, resultsFree = false, channelFree = false;
    G->ProcessHooks.DoUpdateStatus = [&] {
        ran = true;
        resultsFree = StatusPollLockFree(*G->KQResults);
        channelFree = StatusPollLockFree(*G->ExtractedData[0]);
    };
    // The block on its own and as the unit's notification of a new block.
    for (const bool entry : {false, true}) {
        SCOPED_TRACE(entry ? "wm_ChFastRawData" : "DoProcessData");
        ran = resultsFree = channelFree = false;
        Clock.Advance(1000);  // past the throttle of blocks
        if (entry) {
            TMessage m;
            m.Msg = wm_ChFastRawData;
            G->WMChFastRawData(m);
        } else {
            G->DoProcessData();
        }
        EXPECT_TRUE(ran);
        EXPECT_TRUE(resultsFree) << "the result set was held";
        EXPECT_TRUE(channelFree) << "the extracted channels were held";
    }
}

TEST_F(TKQGlobalStatusPoll, TheBlockLeavesAConnectedUnitToThePollAndNeverWaitsForIt)
{
    ASSERT_TRUE(G->StatusPollRunning());
    // Not connected yet: the block refreshes the status itself, and reacts.
    G->DoUpdateStatus();  // the block's status clock starts
    Clock.Advance(501);
    EXPECT_TRUE(G->DoUpdateStatus());
    EXPECT_EQ(Unit->OnTester.load(), 1);
    EXPECT_GT(Unit->RangeSets.load(), 0);
    // Connected: the poll's thread refreshes it. While that refresh waits
    // for the unit, the block goes on: no status of its own, no reaction.
    Unit->Hold(true);
    Unit->SetConnected(true);
    Clock.Advance(501);
    ASSERT_TRUE(WaitUntil([&] { return Unit->Holding(); }, 60000)) << "the poll's refresh";
    const int sets = Unit->RangeSets.load();
    const uint32_t refreshes = Unit->StatusRefreshes();
    EXPECT_FALSE(G->DoUpdateStatus());
    G->DoProcessData();
    EXPECT_EQ(Unit->OnTester.load(), 1);
    EXPECT_EQ(Unit->RangeSets.load(), sets);
    // The poll's status arrives: the block reacts to it once.
    Unit->Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return Unit->StatusRefreshes() == refreshes + 1; }, 60000));
    EXPECT_TRUE(G->DoUpdateStatus());
    const int reacted = Unit->RangeSets.load();
    EXPECT_GT(reacted, sets);
    Unit->Hold(true);
    Clock.Advance(501);
    ASSERT_TRUE(WaitUntil([&] { return Unit->Holding(); }, 60000)) << "the poll's next refresh";
    EXPECT_FALSE(G->DoUpdateStatus());
    EXPECT_EQ(Unit->RangeSets.load(), reacted);
    EXPECT_EQ(Unit->OnTester.load(), 1);
    EXPECT_EQ(Unit->Elsewhere.load(), 1);
}
