// ctest-labels: threads
// The unit's command link shared by threads: every query gets its own reply,
// and a command never waits for a query under way.
#include "links/TETHDevice.h"

#include "links/NetWorkTools.h"
#include "tools/ethunit/EthUnitSim.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

class TEthThreadsProbe : public IReachabilityProbe {
public:
    bool PingHost(const QString&, uint32_t) override { return true; }
};

class ETHDeviceThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetReachabilityProbe(&probe);
        ASSERT_TRUE(sim.Start());
        sim.SetRange(1, 3, 1, 2);
        sim.SetRange(2, 5, 2, 0);
        device = std::make_unique<TETHDevice>();
        device->Timer()->stop();
        device->SetIPHostAddress("127.0.0.1");
        device->LanDevice()->SetPort(sim.Port());
        device->Open();
        device->Timer()->stop();
        ASSERT_TRUE(device->LanDevice()->IsOpen());
    }
    void TearDown() override
    {
        device.reset();
        sim.Stop();
        SetReachabilityProbe(nullptr);
    }
    TEthThreadsProbe probe;
    TEthUnitSim sim;
    std::unique_ptr<TETHDevice> device;
};

// The unit holds back its reply to the first Query it gets until the test
// lets it go (a slow unit; the query's caller waits meanwhile), at most
// kHoldBackstop, which only catches a hang. The hook runs on the unit's
// thread and keeps the state alive itself.
class TEthHeldReply {
public:
    static constexpr std::chrono::seconds kHoldBackstop{60};

    TEthHeldReply(TEthUnitSim& Sim, const QByteArray& Query) : FSim(Sim)
    {
        Sim.SetQueryHook([s = FState, Query](const QByteArray& q) {
            std::unique_lock<std::mutex> l(s->Lock);
            if (q != Query || s->Held)
                return;
            s->Held = true;
            s->Changed.notify_all();
            s->Changed.wait_for(l, kHoldBackstop, [&] { return s->Released; });
            s->Gone = true;
        });
    }
    ~TEthHeldReply()
    {
        Release();
        FSim.SetQueryHook(nullptr);
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> l(FState->Lock);
        return FState->Changed.wait_for(l, std::chrono::minutes(2), [&] { return FState->Held; });
    }
    // The reply is held still: the test has not let it go, and the backstop
    // has not passed.
    bool StillHeld()
    {
        std::lock_guard<std::mutex> l(FState->Lock);
        return FState->Held && !FState->Gone;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> l(FState->Lock);
            FState->Released = true;
        }
        FState->Changed.notify_all();
    }

private:
    struct TState {
        std::mutex Lock;
        std::condition_variable Changed;
        bool Held = false, Released = false, Gone = false;
    };
    TEthUnitSim& FSim;
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};

}  // namespace

TEST_F(ETHDeviceThreads, TwoThreadsEachGetTheirOwnReply)
{
    constexpr int kRounds = 10000;
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    auto worker = [&](int channel, QByteArray expected) {
        const QByteArray query = "MRANGE? " + QByteArray::number(channel);
        for (int i = 0; i < kRounds; ++i) {
            QByteArray reply;
            if (!device->Query(query, reply))
                ++failed;
            else if (reply != expected)
                ++wrong;
        }
    };
    std::thread a(worker, 1, QByteArray("1, 3, 1"));
    std::thread b(worker, 2, QByteArray("2, 5, 2"));
    a.join();
    b.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ETHDeviceThreads, StatusPollWhileSettersRun)
{
    // The capture thread polls the status while the main thread sets values.
    std::atomic<bool> stop{false};
    std::thread poll([&] {
        while (!stop)
            device->UpdateStatus();
    });
    for (int i = 0; i < 300; ++i) {
        device->SetGainLINE(TFWGains(i % 4));
        device->SetDACAmplitude(uint32_t(1000 + i));
        device->SetTrafoSelection(TFWTrafoSelection(i % 4));
    }
    stop = true;
    poll.join();
    EXPECT_EQ(device->LanDevice()->ErrorCode(), 0);
    QByteArray r;
    EXPECT_TRUE(device->Query("GAIN? 3", r));
    EXPECT_EQ(r, "3, 3");
    EXPECT_TRUE(sim.WaitForCommand("HVRANGE 3"));
    EXPECT_EQ(sim.HVRange(), 3);
}

TEST_F(ETHDeviceThreads, CommandsDoNotWaitForAQueryUnderWay)
{
    // A query whose reply the unit holds back runs on a thread of its own;
    // the test's thread asks commands meanwhile (a block's range step, the
    // window's settings). The link waits longer for a reply than the unit
    // holds it back.
    device->LanDevice()->SetTimeOut(65000);
    struct TCase {
        const char* Name;
        QByteArray Held;                 // the query the unit holds back
        std::function<bool()> Exchange;  // the exchange that asks it: True when it went right
        std::function<void()> Commands;  // asked while its reply is held back
        QList<QByteArray> Sent;          // what the unit receives after the query, first and in order
        std::function<void()> Check;     // after the exchange
    };
    QByteArray reply;
    const TCase cases[] = {
        {"a query", "GAIN? 1", [&] { return device->Query("GAIN? 1", reply) && reply == "1, 2"; },
         [&] {
             device->SetGainREF(gnGain10);
             device->SetShuntGainTEST(gnGain5);
             device->SetRangeTEST(2);
         },
         {"GAIN 1, 3", "MRANGE 2, 2, 2"},
         [&] {
             QByteArray r;
             EXPECT_TRUE(device->Query("GAIN? 1", r));
             EXPECT_EQ(r, "1, 3");
             EXPECT_TRUE(device->Query("MRANGE? 2", r));
             EXPECT_EQ(r, "2, 2, 2");
         }},
        {"the status poll", "STATUS?",
         [&] {
             device->UpdateStatus();
             return device->LanDevice()->ErrorCode() == 0 && device->DeviceStatus() == sim.StatusWord();
         },
         [&] {
             device->SetShuntGainREF(gnGain2);
             device->SetRangeREF(4);
             device->SetGainTEST(gnGain5);
             device->SetGainLINE(gnGain2);
         },
         {"MRANGE 1, 4, 1", "GAIN 2, 2", "GAIN 3, 1"},
         [&] {
             // The poll's later queries read what the commands set.
             EXPECT_EQ(device->RangeREF(), 4);
             EXPECT_EQ(device->ShuntGainREF(), gnGain2);
             EXPECT_EQ(device->GainTEST(), gnGain5);
             QByteArray r;
             EXPECT_TRUE(device->Query("GAIN? 3", r));
             EXPECT_EQ(r, "3, 1");
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        sim.ClearCommands();
        TEthHeldReply held(sim, c.Held);
        std::atomic<bool> right{false};
        std::thread exchange([&] { right = c.Exchange(); });
        const bool wasHeld = held.WaitHeld();
        if (wasHeld)
            c.Commands();
        EXPECT_TRUE(wasHeld) << "the query did not reach the unit";
        EXPECT_TRUE(held.StillHeld()) << "a command waited for the query's reply";
        held.Release();
        exchange.join();
        EXPECT_TRUE(right.load()) << "the query did not get its own reply";
        const QList<QByteArray> expected = QList<QByteArray>{c.Held} + c.Sent;
        EXPECT_TRUE(sim.WaitForCommand(c.Sent.back(), 120000));
        EXPECT_EQ(sim.Commands().mid(0, expected.size()), expected);
        c.Check();
    }
}
