// The whole road on loopback: the simulated unit streams frames when the
// driver switches the stream on; the capture thread collects them into
// blocks and evaluates each; a view thread reads the copies meanwhile.
// ctest-labels: threads
// ctest-resource-lock: loopback-frames
#include "engine/KQ63xxGlobals.h"

#include "core/KQDData.h"
#include "engine/KQResults.h"
#include "links/TETHDeviceFrames.h"
#include "tests/engine/KQGlobalLoopback.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tools/ethunit/EthUnitSim.h"
#include "tools/ethunit/FrameStreamer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

namespace {

void RunRoad(bool AllowCapture)
{
    TKQGlobalFolders folders;

    TEthUnitSim unit;
    ASSERT_TRUE(unit.Start(0));
    unit.SetEEPROM(0, "board 0");
    unit.SetEEPROM(1, "board 1");
    const uint16_t udpPort = FreeUdpPort();
    TFrameStreamer stream;
    TTestObject obj;
    obj.Frequency = 50;
    obj.RefAmplitude = 2000000;
    obj.TestAmplitude = 1500000;
    obj.Phase = -0.3;
    obj.Noise = 200;
    stream.SetTestObject(obj);
    stream.SetTarget("127.0.0.1", udpPort);
    stream.SetSpeed(2);  // twice the unit's rate: shorter test, same path
    stream.AttachTo(unit);
    // Another program's unit streaming on loopback meanwhile, to another
    // port: none of its frames is this unit's.
    TFrameStreamer other;
    other.SetTestObject(obj);
    other.SetTarget("127.0.0.1", FreeUdpPort());
    other.SetNextIndex(5000);
    other.SetSpeed(2);
    other.Start();

    TETHDevice* eth = nullptr;
    TKQGlobalEnvironment env = LoopbackEnvironment(unit.Port(), udpPort, AllowCapture, eth);
    {
        TKQGlobal g(nullptr, env);
        ASSERT_NE(eth, nullptr);
        g.ProcessHooks.IsDetectPhiSensorMixed = [] { return true; };  // every block is evaluated
        std::atomic<int> calcs{0};
        g.ProcessHooks.CalcComponents = [&](TKQResultsExt& r, bool, TKQBlockContext&) {
            r.Values.Frequency = 50;
            ++calcs;
            return true;
        };
        TBusRecorder rec;
        g.WinMsgList.load()->RegisterHWND(rec.Handle);

        // A view reading the copies while blocks arrive.
        std::atomic<bool> stop{false};
        std::atomic<long> reads{0};
        std::thread view([&] {
            while (!stop.load()) {
                {
                    std::lock_guard<TKQResultsExt> l(*g.CopyKQResults);
                    volatile double f = g.CopyKQResults->Values.Frequency;
                    (void)f;
                }
                for (const auto& ch : g.CopyExtractedData) {
                    std::lock_guard<TChannelData> l(*ch);
                    volatile int32_t v = ch->GetValue(ch->NrOfValids);
                    (void)v;
                }
                ++reads;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // The view stops and is joined on every way out, a failed assertion too.
        struct TJoinView {
            std::atomic<bool>& Stop;
            std::thread& View;
            ~TJoinView()
            {
                Stop = true;
                if (View.joinable())
                    View.join();
            }
        } joinView{stop, view};

        ASSERT_TRUE(WaitUntil([&] { return rec.Count(wm_Calculated) >= 5; }, 30000))
            << rec.Count(wm_Calculated) << " source " << eth->PCap() << " error " << eth->Error();
        auto* cap = dynamic_cast<TETHWinPCapCapture*>(eth->PCap());
        ASSERT_NE(cap, nullptr);
        const TWinPCapUDP& pcap = cap->PCap();
        // Frames are lost only where the kernel or the handler's queue
        // dropped them, and each such loss is counted; the stream goes on
        // (the blocks above and below). On a starved machine the kernel may
        // drop some; without a counted drop no frame is missing.
        const auto drops = [&] { return pcap.KernelDrops() + pcap.InterfaceDrops() + pcap.QueueDrops(); };
        const auto figures = [&] {
            return "lost " + std::to_string(eth->Lost.load()) + " failed " + std::to_string(eth->Failed.load()) +
                   " passed " + std::to_string(eth->Passed.load()) + " kernel drops " +
                   std::to_string(pcap.KernelDrops()) + " interface drops " + std::to_string(pcap.InterfaceDrops()) +
                   " queue drops " + std::to_string(pcap.QueueDrops()) + " queue peak " +
                   std::to_string(pcap.QueuePeak());
        };
        if (eth->Failed.load() != 0)  // the reader counts a drop after its round of packets
            WaitUntil([&] { return drops() != 0; }, 2000);
        EXPECT_TRUE(eth->Failed.load() == 0 || drops() != 0) << figures();
        EXPECT_EQ(eth->Error(), 0);

        // A lost frame, a datagram of the wrong size and a stray one elsewhere.
        const uint32_t failedBefore = eth->Failed.load();
        const uint64_t dropsBefore = drops();
        stream.SkipFrames(1);
        ASSERT_TRUE(WaitUntil([&] { return eth->Failed.load() > failedBefore; }, 10000));
        const uint32_t lost = eth->Lost.load();
        if (eth->Failed.load() == failedBefore + 1 && drops() == dropsBefore) {
            EXPECT_EQ(lost, 2u) << figures();  // the one gap since: the skipped frame
        }
        stream.SendDatagram(QByteArray(100, 'x'));
        stream.SendDatagram(QByteArray(100, 'y'), FreeUdpPort());
        const int after = rec.Count(wm_Calculated);
        ASSERT_TRUE(WaitUntil([&] { return rec.Count(wm_Calculated) >= after + 3; }, 10000));
        EXPECT_EQ(eth->Error(), 0);

        stream.Stop();
        other.Stop();
        stop = true;
        view.join();
        eth->StopMeasurement();
        // Every evaluated block was announced exactly once.
        WaitUntil([&] { return rec.Count(wm_Calculated) == int(g.NrOfTotMeas.load()); }, 2000);
        EXPECT_EQ(rec.Count(wm_Calculated), int(g.NrOfTotMeas.load()));
        EXPECT_EQ(calcs.load(), int(g.NrOfTotMeas.load()));
        EXPECT_GT(reads.load(), 0);
        // Each block holds 153 continuous frames of the test object.
        std::lock_guard<TChannelData> l(*g.CopyExtractedData[0]);
        EXPECT_EQ(g.CopyExtractedData[0]->NrOfValids, 9792);
        EXPECT_NEAR(g.CopyExtractedData[0]->Max, 2000000, 2000);
        EXPECT_EQ(g.CopyKQResults->Values.Frequency, 50);
        // The program log names the source of the frames.
        const QString log = TKQGlobalFolders::ProgramLogText();
        if (AllowCapture) {
            EXPECT_TRUE(log.contains(QStringLiteral("Sample frames: packet capture on lo")) ||
                        log.contains(QStringLiteral("Sample frames: UDP socket 127.0.0.1:%1").arg(udpPort)))
                << log.toStdString();
        } else {
            EXPECT_TRUE(log.contains(QStringLiteral("Sample frames: UDP socket 127.0.0.1:%1 (packet capture not "
                                                    "available: capture not allowed)")
                                         .arg(udpPort)))
                << log.toStdString();
        }
    }
    unit.SetStreamHook(nullptr);
    unit.Stop();
    SetETHCaptureFactory(nullptr);
}

}  // namespace

TEST(BlockProcessingOnLoopback, FramesFromTheUnitBecomeOneCalculatedPerBlock_Capture)
{
    // Packet capture where permitted (root), the socket otherwise.
    RunRoad(true);
}

TEST(BlockProcessingOnLoopback, FramesFromTheUnitBecomeOneCalculatedPerBlock_Socket)
{
    RunRoad(false);
}

namespace {

// Runs the main thread's event loop (it blocks when idle, as the program's
// does) until Pred holds or TimeoutMs have passed.
bool RunLoopUntil(const std::function<bool()>& Pred, int TimeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (Pred())
            loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(TimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return Pred();
}

}  // namespace

// The main road: the simulated unit streams a capacitor with a known loss
// angle, the program (no simulation switch) evaluates the blocks with its own
// result sets and component calculation, and the views' copy holds its tan
// delta and frequency.
TEST(BlockProcessingOnLoopback, TheStreamedTestObjectIsMeasured)
{
    TKQGlobalFolders folders;
    TEthUnitSim unit;
    ASSERT_TRUE(unit.Start(0));
    unit.SetEEPROM(0, "board 0");
    unit.SetEEPROM(1, "board 1");
    const uint16_t udpPort = FreeUdpPort();
    // The test current 0.75 times the reference current and 0.02 rad behind
    // it; with a lossless reference: tan delta = tan(0.02).
    const double delta = 0.02;
    TFrameStreamer stream;
    TTestObject obj;
    obj.Frequency = 60;
    obj.RefAmplitude = 2000000;
    obj.TestAmplitude = 1500000;
    obj.Phase = -delta;
    obj.Noise = 200;
    stream.SetTestObject(obj);
    stream.SetTarget("127.0.0.1", udpPort);
    stream.SetSpeed(4);  // same samples, shorter test
    stream.AttachTo(unit);

    TETHDevice* eth = nullptr;
    TKQGlobalEnvironment env = LoopbackEnvironment(unit.Port(), udpPort, false, eth);  // the UDP socket
    {
        TKQGlobal g(nullptr, env);
        ASSERT_NE(eth, nullptr);
        EXPECT_FALSE(g.Simulation);
        // The internal 100 pF reference capacitor. The unit's first status
        // report selects the external capacitor (outside the 6390 family):
        // it is 100 pF too.
        g.Settings.Cn_Int = 100e-12;
        g.Settings.Cn_Ext = 100e-12;
        g.Settings.CapSwitch = capIntern;
        g.CalcRecordsFromSettings();
        // Both inputs in the same range (1 ohm, shunt gain 5).
        {
            std::lock_guard<std::recursive_mutex> r(g.RangeLock());
            g.Test->Shunts[0]->SetVal(1, 5, QStringLiteral("1"));
        }
        g.InstallIdleHook();  // as the start-up does
        // The streamed counts do not follow a range switch: the automatic
        // range stays off, or a slow run switches the ranges it fixed above.
        g.SetEnableAutoRange(false);
        TBusRecorder rec;
        g.WinMsgList.load()->RegisterHWND(rec.Handle);

        ASSERT_TRUE(RunLoopUntil([&] { return g.NrOfTotMeas.load() >= 4; }, 10000))
            << "blocks " << g.NrOfTotMeas.load() << " error " << eth->Error();
        stream.Stop();
        eth->StopMeasurement();
        // Each evaluated block was announced exactly once.
        RunLoopUntil([&] { return rec.Count(wm_Calculated) == int(g.NrOfTotMeas.load()); }, 2000);
        EXPECT_EQ(rec.Count(wm_Calculated), int(g.NrOfTotMeas.load()));
        EXPECT_TRUE(g.ProcessDataValid.load());

        std::lock_guard<TKQResultsExt> l(*g.CopyKQResults);
        const RKQgDResults& v = g.CopyKQResults->Values;
        EXPECT_TRUE(v.Valid);
        EXPECT_NEAR(v.Frequency, 60, 0.05);
        EXPECT_NEAR(v.TgDelta, std::tan(delta), 2e-4);
        EXPECT_NEAR(v.TestCapPar, 75e-12 * std::cos(delta), 0.1e-12);
    }
    unit.SetStreamHook(nullptr);
    unit.Stop();
    SetETHCaptureFactory(nullptr);
}
