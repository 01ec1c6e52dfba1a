// ctest-labels: threads
// The data module beside the measuring unit's threads: the box statuses
// write the ambient and insulation temperatures into the current result set
// while the capture thread evaluates blocks into it; and a measuring unit
// that stops (the simulated unit over its real protocol, its frames by UDP)
// takes the high voltage off at the box by the clock, nothing coming on again
// when it returns.
#include "tests/app_core/KQ6350DataModuleKit.h"

#include "engine/KQResults.h"
#include "links/TETHDevice.h"
#include "sequences/HVOwner.h"
#include "tests/engine/KQGlobalLoopback.h"
#include "tests/support/TestSupport.h"
#include "tools/ethunit/EthUnitSim.h"
#include "tools/ethunit/FrameStreamer.h"

#include <atomic>
#include <functional>
#include <thread>

namespace {
using DataModuleThreadsTest = TDataModuleFixture;

// Manual time for the box and the unit on their simulators: a wait of the
// program lets the box simulator handle what it was sent; while the unit's
// driver waits for its first frame after asking for the stream, past the
// gate after its link's opening (FrameAwaited), the wait lasts until that
// frame came (real time, bounded).
class TThreadsUnitClock : public TManualClock {
public:
    explicit TThreadsUnitClock(TCtrlBoxSim& ABox) : TManualClock(100000), FBox(ABox) {}
    std::function<bool()> FrameAwaited;
    void Sleep(uint32_t ms) override
    {
        if (FBox.Running())
            FBox.WaitIdle();
        if (FrameAwaited && FrameAwaited())
            PollWithoutEvents([this] { return !FrameAwaited(); }, 5000);
        Advance(ms);
    }

private:
    TCtrlBoxSim& FBox;
};

}  // namespace

TEST_F(DataModuleThreadsTest, StatusWritesBesideTheCaptureThread)
{
    Build();
    TKQ6351Device& box = *M->KQ6351Device1;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread capture([&] {
        while (!stop.load()) {
            std::lock_guard<TKQResultsExt> l(*G->KQResults);
            auto& v = G->KQResults->Values;
            v.UEff = v.UEff + 1;
            v.InsulationTemperature = v.InsulationTemperature + 0.0;
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i) {
        box.SetChTemperature(1, 20 + i % 10);
        M->KQ6351Device1StatusChanged(&box, TKQ6351Device::AmbientRead);
        M->KQ6351Device1StatusChanged(&box, TKQ6351Device::TemperaturesRead);
    }
    while (blocks.load() < 10)
        std::this_thread::yield();
    stop.store(true);
    capture.join();
    std::lock_guard<TKQResultsExt> l(*G->KQResults);
    EXPECT_EQ(G->KQResults->Values.AmbientTemperature, box.Temperature());
    EXPECT_EQ(G->KQResults->Values.InsulationTemperature, M->ActTemperature(M->ActSelectHeating()));
}

// HV ON at the box with the unit streaming, then the unit stopped: the box's
// HV relay is off within 10 s of the program's clock (the data module's
// fallback timer; no result arrives meanwhile), the alarm says why and the
// holder's mark is free; when the unit is back and streaming again, nothing
// has come on.
TEST_F(DataModuleThreadsTest, StoppedUnitTakesTheVoltageOffAndNothingComesOnWhenItReturns)
{
    TEthUnitSim unit;
    ASSERT_TRUE(unit.Start());
    unit.SetEEPROM(0, "board 0");
    unit.SetEEPROM(1, "board 1");
    const uint16_t unitPort = unit.Port();
    const uint16_t udpPort = FreeUdpPort();
    TFrameStreamer stream;
    stream.SetTarget("127.0.0.1", udpPort);
    stream.SetSpeed(2);
    stream.AttachTo(unit);
    TThreadsUnitClock clock(Sim);
    TScopedClock scoped(clock);
    TETHDevice* eth = nullptr;
    TKQGlobalEnvironment env = LoopbackEnvironment(unitPort, udpPort, false, eth);
    env.WorkAreaWidth = [] { return 800; };
    M.reset();
    G.reset();
    G = std::make_unique<TKQGlobal>(nullptr, env);
    ASSERT_NE(eth, nullptr);
    G->WinMsgList.load()->RegisterHWND(Spy.Handle);
    SetHardwareSettings(true);
    eth->Timer()->stop();
    bool awaiting = false;
    clock.FrameAwaited = [&] {
        const uint32_t gate = eth->LastOpenTicks();
        return awaiting && eth->LastUpdate() == 0 && (gate == 0 || TicksSince(gate) >= 2000);
    };
    // The unit driver's timer, as the program runs it.
    const auto unitTick = [&] {
        awaiting = true;
        eth->OnTimer(eth);
        eth->Timer()->stop();
        awaiting = false;
    };
    // The program's clock moves by Ms in the fallback timer's steps; with
    // Blocks, each step waits for a block's frames of the unit (real time;
    // the engine evaluates a block at most every 0.7 s of the clock).
    const auto run = [&](uint32_t Ms, bool Blocks, const std::function<void()>& Each = {}) {
        for (uint32_t t = 0; t < Ms; t += TKQ6350Global::FallbackTimerInterval) {
            const uint32_t before = eth->Passed.load();
            if (Blocks) {
                ASSERT_TRUE(WaitUntil([&] { return eth->Passed.load() >= before + 153; }, 10000)) << "no block";
            }
            clock.Advance(TKQ6350Global::FallbackTimerInterval);
            M->FallbackTimerTimer();
            if (Each)
                Each();
        }
    };
    // The box module, past the box's delayed switch-off of its start.
    BuildOnBox();
    run(13000, false);
    // The unit streams.
    unitTick();
    ASSERT_TRUE(WaitUntil([&] { return G->NrOfTotMeas.load() > 0; }, 20000)) << "error " << eth->Error();
    unitTick();
    ASSERT_TRUE(eth->IsConnected());
    ASSERT_TRUE(G->ResultsFresh());

    // HV ON under liquid 1's mark; 3 s with the unit streaming change nothing.
    ResetHVOwnerForTest();
    ASSERT_TRUE(AcquireHVOwner(htLiquid1));
    THVSource& hv = *M->HVSource();
    hv.SetRefACVoltage(1000);
    hv.SetHVOn();
    Sim.WaitIdle();
    ASSERT_TRUE(hv.IsHVOn());
    ASSERT_TRUE(Sim.Output(86));
    run(3000, true);
    ASSERT_TRUE(Sim.Output(86));

    // The unit stops: its stream and its command link.
    stream.Stop();
    unit.Stop();
    // The frames sent before the stop are taken before the program's clock
    // moves on (a busy machine may still be working through them; a block
    // taken later would count as fresh at a later tick). Bounded: a frame
    // the socket dropped never comes.
    WaitUntil([&] { return eth->Passed.load() + eth->Failed.load() + eth->Lost.load() >= stream.FramesSent(); },
              5000);
    uint32_t offAfter = 0;
    int step = 0;
    run(10000, false, [&] {
        ++step;
        if (step % 2 == 0)
            unitTick();
        Sim.WaitIdle();
        if (offAfter == 0 && !Sim.Output(86))
            offAfter = uint32_t(step) * TKQ6350Global::FallbackTimerInterval;
    });
    EXPECT_NE(offAfter, 0u) << "the HV relay on 10 s after the unit stopped";
    EXPECT_FALSE(hv.IsHVOn());
    EXPECT_EQ(hv.OffItself(), QStringLiteral("6350 sends no values."));
    EXPECT_EQ(hv.TakeOffItselfHeating(), int(htLiquid1)) << "the run that held the voltage stops";
    EXPECT_EQ(HVOwner(), -1);

    // The unit returns; its driver connects again (after its reconnection
    // time-out) and the stream comes back.
    ASSERT_TRUE(unit.Start(unitPort));
    unit.SetEEPROM(0, "board 0");
    unit.SetEEPROM(1, "board 1");
    Sim.ClearCommands();
    int onSteps = 0;
    const uint32_t blocksBefore = G->NrOfTotMeas.load();
    const uint64_t sentBefore = stream.FramesSent();
    for (int i = 0; i < 40 && stream.FramesSent() == sentBefore; ++i) {
        run(1000, false, [&] { onSteps += Sim.Output(86) || hv.IsHVOn(); });
        unitTick();
    }
    ASSERT_GT(stream.FramesSent(), sentBefore) << "the unit streams again";
    EXPECT_EQ(eth->Error(), 0);
    run(3000, true, [&] { onSteps += Sim.Output(86) || hv.IsHVOn(); });
    EXPECT_GT(G->NrOfTotMeas.load(), blocksBefore) << "the unit's blocks came back";
    EXPECT_TRUE(G->ResultsFresh());
    EXPECT_EQ(onSteps, 0) << "steps with the voltage on after the unit returned";
    Sim.WaitIdle();
    for (const QByteArray& c : Sim.CommandTexts())
        EXPECT_NE(c, QByteArray("S86")) << "the HV relay switched on again";
    stream.Stop();
    unit.SetStreamHook(nullptr);
    M.reset();
    G.reset();
    unit.Stop();
    SetETHCaptureFactory(nullptr);
    ResetHVOwnerForTest();
}
