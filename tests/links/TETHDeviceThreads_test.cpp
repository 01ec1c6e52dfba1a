// ctest-labels: threads
// The unit's command link shared by two threads: every query gets its own reply.
#include "links/TETHDevice.h"

#include "links/NetWorkTools.h"
#include "tools/ethunit/EthUnitSim.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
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
