// The partial-discharge detector in the whole road on loopback: the simulated
// unit streams frames, the capture thread evaluates every block, and the
// detector client polls the simulated detector on a worker of its own.
// ctest-labels: threads
// ctest-resource-lock: loopback-frames
#include "engine/KQ63xxGlobals.h"

#include "engine/KQResults.h"
#include "links/DevPDM470b.h"
#include "links/TETHDeviceFrames.h"
#include "tests/engine/KQGlobalLoopback.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tools/ethunit/EthUnitSim.h"
#include "tools/ethunit/FrameStreamer.h"
#include "tools/pddetector/PDDetectorSim.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Streams blocks with the detector enabled; Silent makes the detector answer
// nothing (each poll then waits out its link's time-outs).
void RunWithDetector(bool Silent)
{
    TKQGlobalFolders folders;
    TEthUnitSim unit;
    ASSERT_TRUE(unit.Start(0));
    unit.SetEEPROM(0, "board 0");
    unit.SetEEPROM(1, "board 1");
    TPDDetectorSim detector;
    ASSERT_TRUE(detector.Start(0));
    detector.SetSilent(Silent);
    detector.SetValues(42, 7);
    const uint16_t udpPort = FreeUdpPort();
    TFrameStreamer stream;
    stream.SetTarget("127.0.0.1", udpPort);
    stream.SetSpeed(2);
    stream.AttachTo(unit);

    TETHDevice* eth = nullptr;
    TKQGlobalEnvironment env = LoopbackEnvironment(unit.Port(), udpPort, false, eth);
    {
        TKQGlobal g(nullptr, env);
        ASSERT_NE(eth, nullptr);
        ASSERT_TRUE(g.PDDevice);
        EXPECT_FALSE(g.PDDeviceEnabled());   // off by default
        g.PDLink->SetPort(detector.Port());
        g.PDLink->SetTimeOut(1000);
        g.PDDevice->SetWithPing(false);
        g.PDDevice->SetEnabled(true);
        EXPECT_TRUE(g.PDDeviceEnabled());
        g.ProcessHooks.IsDetectPhiSensorMixed = [] { return true; };
        std::atomic<int> calcs{0};
        g.ProcessHooks.CalcComponents = [&](TKQResultsExt& r, bool, TKQBlockContext&) {
            r.Values.Frequency = 50;
            ++calcs;
            return true;
        };
        TBusRecorder rec;
        g.WinMsgList.load()->RegisterHWND(rec.Handle);

        ASSERT_TRUE(WaitUntil([&] { return rec.Count(wm_Calculated) >= 12; }, 30000))
            << rec.Count(wm_Calculated) << " error " << eth->Error();
        if (Silent) {
            // The detector was asked meanwhile and never answered.
            EXPECT_TRUE(detector.Requests().contains("RemoteVersion=?"));
            EXPECT_NE(g.PDDevice->DevStatus(), devCalibrated);
        } else {
            ASSERT_TRUE(WaitUntil(
                [&] {
                    std::lock_guard<TKQResultsExt> l(*g.KQResults);
                    return g.KQResults->Values.PDValuePeak == 42e-12;
                },
                10000));
            std::lock_guard<TKQResultsExt> l(*g.KQResults);
            EXPECT_DOUBLE_EQ(g.KQResults->Values.PDValueIEC, 7e-12);
        }
        stream.Stop();
        eth->StopMeasurement();
        // No gap: every block that came was complete and evaluated once.
        EXPECT_EQ(eth->Failed.load(), 0u) << "lost " << eth->Lost.load();
        WaitUntil([&] { return rec.Count(wm_Calculated) == int(g.NrOfTotMeas.load()); }, 2000);
        EXPECT_EQ(rec.Count(wm_Calculated), int(g.NrOfTotMeas.load()));
        EXPECT_EQ(calcs.load(), int(g.NrOfTotMeas.load()));
    }
    unit.SetStreamHook(nullptr);
    unit.Stop();
    SetETHCaptureFactory(nullptr);
}

}  // namespace

TEST(PDDetectorOnLoopback, ASilentDetectorNeverHoldsTheBlocksBack) { RunWithDetector(true); }

TEST(PDDetectorOnLoopback, TheDetectorsValuesReachTheResults) { RunWithDetector(false); }
