// ctest-labels: threads
// The sample containers as locks: a producer fills under the lock, readers
// copy under the lock and never see a half-written block.
#include "core/KQDData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

TEST(SampleLocks, RecursiveAcquire)
{
    TChannelData ch(4);
    // The outer lock is taken by Acquire and the inner one by lock_guard, so both ways must reach
    // the same recursive lock. Each needs its own release.
    ch.Acquire();
    {
        std::lock_guard again(ch); // the same thread may lock again
        ch.SetValue(1, 5);
    }
    ch.Release();
    // The check has to run in another thread: the owner of a recursive lock could always take it
    // again, which would hide a missing release.
    std::thread other([&] {
        std::unique_lock lock(ch, std::try_to_lock);
        EXPECT_TRUE(lock.owns_lock());
    });
    other.join();
}

TEST(SampleLocks, ReadersSeeWholeBlocks)
{
    const int n = 2000;
    TChannelData channel(n);
    TUIDoubleData pair(n, true);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};

    std::thread producer([&] {
        for (int block = 1; block <= 300; ++block) {
            {
                std::lock_guard guard(channel);
                channel.ResetTriggerParams();
                channel.StartTime = block;
                for (int i = 1; i <= n; ++i)
                    channel.SetValue(i, block);
            }
            {
                std::lock_guard guard(pair);
                for (int i = 1; i <= n; ++i) {
                    pair.UData->SetValue(i, block);
                    pair.IData->SetValue(i, -block);
                }
                // SetValue on a double array does not raise NrOfValids, so it is set by hand,
                // still under the lock.
                pair.UData->NrOfValids = n;
                pair.IData->NrOfValids = n;
                pair.UData->RecordTime = block;
            }
        }
        stop = true;
    });

    auto reader = [&] {
        TChannelData copy(1);
        while (!stop) {
            {
                std::lock_guard guard(channel);
                copy.Assign(channel);
            }
            // The compare runs on the private copy, outside the lock. Before the first block the
            // copy has no valid samples and the loop does not run.
            const int first = copy.GetValue(1);
            for (int i = 2; i <= copy.NrOfValids; ++i)
                if (copy.GetValue(i) != first) {
                    ++torn;
                    break;
                }
            std::unique_ptr<TUIDoubleData> c;
            {
                std::lock_guard guard(pair);
                c = TUIDoubleData::CreateCopyOfUIData(&pair);
            }
            const double u = c->UData->GetValue(1);
            if (c->IData->GetValue(n) != -u || c->UData->GetValue(n) != u)
                ++torn;
        }
    };
    std::vector<std::thread> readers;
    for (int k = 0; k < 3; ++k)
        readers.emplace_back(reader);
    // The producer sets stop as its last act, and without that the readers would not end.
    producer.join();
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(channel.GetValue(n), 300);
}
