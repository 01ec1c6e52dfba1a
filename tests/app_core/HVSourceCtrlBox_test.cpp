// ctest-labels: threads
// The high-voltage source over the control box driver and the simulated box
// on 127.0.0.1: what reaches the wire, and a box lost during the switch-on.
#include "app/core/KQ6350Globals.h"

#include "engine/KQMessages.h"
#include "links/CommIFaceLAN.h"
#include "links/KQ6351Devices.h"
#include "links/NetWorkTools.h"
#include "platform/Clock.h"
#include "tests/support/TestSupport.h"
#include "tools/ctrlbox/CtrlBoxSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Texts = std::vector<QByteArray>;

// Manual time that moves only when the driver waits, after the box has
// handled everything sent so far.
class TSyncClock : public TManualClock {
public:
    explicit TSyncClock(TCtrlBoxSim& sim) : TManualClock(100000), FSim(sim) {}
    void Sleep(uint32_t ms) override
    {
        FSim.WaitIdle();
        Advance(ms);
    }
private:
    TCtrlBoxSim& FSim;
};

class TReachable : public IReachabilityProbe {
public:
    bool PingHost(const QString&, uint32_t) override { return true; }
};

// The measuring unit as the source sees it outside simulation.
class TUnit : public IHVUnit {
public:
    bool Simulation() const override { return false; }
    void SetHVOn() override {}
    void SetHVOff() override {}
    bool IsHVOn() const override { return false; }
    void SetACVoltage(double) override {}
    void SetRefACVoltage(double) override {}
    void SetACSourceFrequency(double) override {}
    double MaxACVoltage() const override { return 2500; }
    double MinFrequency() const override { return 40; }
    double MaxFrequency() const override { return 65; }
    void ClearDiscardNoSignal() override {}
    bool DiscardNoSignalMsgCx() const override { return false; }
    bool IsOverflow() override { return false; }
    void ResetAverage() override {}
    void SetUEffNoAverage(bool) override {}
    void SelectHighestRefShunt() override {}
    bool TestCurrentMean(double&) override { return false; }
    void RangeIdx(int&, int&, int&, int&) override {}
};

class HVSourceCtrlBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetReachabilityProbe(&Probe);
        ASSERT_TRUE(Sim.Start());
        Link.SetHost(QStringLiteral("127.0.0.1"));
        Link.SetAddress(QStringLiteral("127.0.0.1"));
        Link.SetPort(Sim.Port());
        Link.SetTimeOut(150);
        Box.SetComDevice(&Link);
        if (BoxThread)
            Box.SetOwnThread(true);
        Box.Open();
        ASSERT_TRUE(Box.IsOpen());
        Sim.WaitIdle();
        Sim.ClearCommands();
    }
    void TearDown() override { SetReachabilityProbe(nullptr); }
    Texts Sent()
    {
        Sim.WaitIdle();
        return Sim.CommandTexts();
    }
    static Texts Without(const Texts& all, std::initializer_list<const char*> prefixes)
    {
        Texts t;
        for (const QByteArray& c : all)
            if (std::none_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return c.startsWith(p); }))
                t.push_back(c);
        return t;
    }

    bool BoxThread = false;   // the box on a thread of its own, as the program runs it
    TReachable Probe;
    TSyncClock Clock{Sim};
    TScopedClock Scoped{Clock};
    TCtrlBoxSim Sim;
    TLANDevice Link;
    TKQ6351Device Box;
    TKQ6351HVBox HVBox{Box};
    TUnit Unit;
    std::vector<uint32_t> Posted;
    THVSource Src{nullptr, HVBox, Unit, [this](uint32_t m, WPARAM, LPARAM) { Posted.push_back(m); }};
};

class HVSourceCtrlBoxThreadTest : public HVSourceCtrlBoxTest {
protected:
    HVSourceCtrlBoxThreadTest() { BoxThread = true; }
};

}  // namespace

TEST_F(HVSourceCtrlBoxTest, SwitchingCommandsArriveInOrder)
{
    Src.SetRefACVoltage(1000);
    EXPECT_EQ(Sent(), (Texts{"ACS 0x0 49.85", "ACS?", "*idn?"}));  // HV off: the source at 0 V
    Sim.ClearCommands();

    Src.SetHVOn();
    EXPECT_TRUE(Src.IsHVOn());
    EXPECT_TRUE(Sim.Output(86));
    // Current-limit reset first, then the driver's switch-on.
    EXPECT_EQ(Sent(), (Texts{"S83", "ACS 0x0 49.85", "ACS?", "*idn?", "R87", "S82", "S86", "R83", "S83"}));
    Sim.ClearCommands();

    // The first result only takes the reference; the second makes the first
    // ramp step, 15 % of 1000 V.
    Src.Update(0);
    for (const QByteArray& c : Sent()) {
        EXPECT_FALSE(c.startsWith("ACS 0x") && !c.startsWith("ACS 0x0 ")) << c.constData();
        EXPECT_NE(c, QByteArray("S86"));
        EXPECT_NE(c, QByteArray("S82"));
    }
    Clock.Advance(250);
    Src.Update(0);
    EXPECT_EQ(Sent(), (Texts{"ACS 0x" + QByteArray::number(int(std::nearbyint(150.0 / Box.MaxVoltage() * 0x7F00)), 16) + " 49.85", "ACS?", "*idn?"}));
    EXPECT_EQ(Src.VoltageState(), 1);
    Sim.ClearCommands();

    Src.SetHVOff(true);
    EXPECT_FALSE(Src.IsHVOn());
    EXPECT_FALSE(Sim.Output(86));
    const Texts off = Without(Sent(), {"ACS", "*idn?"});
    EXPECT_EQ(off, (Texts{"S87", "R93", "R94", "R82", "R86", "R83", "S83"}));
    EXPECT_EQ(std::count(Posted.begin(), Posted.end(), wm_StatusChanged), 2);
}

TEST_F(HVSourceCtrlBoxTest, BoxLostDuringTheSwitchOnLeavesItOff)
{
    Sim.SetDropOn("S82");
    Src.SetRefACVoltage(1000);
    Src.SetHVOn();
    EXPECT_FALSE(Src.IsHVOn());
    EXPECT_FALSE(Sim.Output(86));
    // The regulation does not start on a box that is off.
    Sim.SetDropOn(QByteArray());
    Sim.ClearCommands();
    for (int i = 0; i < 8; ++i) {
        Clock.Advance(1000);
        Src.Update(0);
    }
    for (const QByteArray& c : Sent()) {
        EXPECT_FALSE(c.startsWith("ACS 0x") && !c.startsWith("ACS 0x0 ")) << c.constData();
        EXPECT_NE(c, QByteArray("S86"));
        EXPECT_NE(c, QByteArray("S82"));
    }
    EXPECT_FALSE(Sim.Output(86));
    EXPECT_EQ(Src.VoltageState(), 0);
}

// The source's own switch-off with the box on its own thread, where the box
// reads off as soon as it is asked and sends the sequence later. A box that
// answers: the off ends once its sequence has gone out. A box cut while its
// thread waits for a reply, the off asked meanwhile: the off could not go
// out and stays pending (asked again, told as not taken after OffTakesMs),
// the box raises its watchdog alarm; the box back and put into its idle
// state (relays open), the off ends.
TEST_F(HVSourceCtrlBoxThreadTest, AnOwnSwitchOffThatCouldNotGoOutStaysPending)
{
    const auto switchOn = [&] {
        Src.SetHVOn();
        ASSERT_TRUE(Src.IsHVOn());
        ASSERT_TRUE(Box.WaitIdle(60000));
        ASSERT_TRUE(Sim.Output(86) && Sim.Output(82));
    };
    Src.SetRefACVoltage(1000);
    switchOn();
    Src.SwitchOffItself(true, THVSource::OverVoltageText());
    EXPECT_FALSE(Src.IsHVOn());
    ASSERT_TRUE(Box.WaitIdle(60000));
    Src.Supervise();
    EXPECT_FALSE(Src.SwitchingOffItself()) << "the off went out";
    EXPECT_FALSE(Sim.Output(86));
    EXPECT_FALSE(Sim.Output(82));

    switchOn();
    // The box's thread waits for a reply that does not come (a minute's
    // backstop); the reconnection is refused.
    Link.SetTimeOut(60000);
    ASSERT_TRUE(Sim.SetListening(false));
    Sim.ClearCommands();
    Sim.SetSilent(true);
    Box.Update();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const Texts t = Sim.CommandTexts();
            return !t.empty() && t.back().startsWith('I');
        },
        60000))
        << "no status request";
    Src.SwitchOffItself(true, THVSource::OverVoltageText());
    EXPECT_FALSE(Src.IsHVOn()) << "off at once for the caller";
    EXPECT_TRUE(Src.SwitchingOffItself()) << "taken as done before it went out";
    Sim.DropConnections();
    ASSERT_TRUE(WaitUntil([&] { return !Box.IsOpen(); }, 60000));
    ASSERT_TRUE(Box.WaitIdle(60000));
    EXPECT_TRUE(Box.IsWatchDog()) << "a loss with an off not gone out raises the alarm";
    Src.Supervise();
    EXPECT_TRUE(Src.SwitchingOffItself()) << "an off that could not go out taken as done";
    Clock.Advance(THVSource::OffTakesMs + 1);
    Src.Supervise();
    EXPECT_TRUE(Src.SwitchingOffItself());
    EXPECT_EQ(Src.OffItself(), THVSource::OffFailedText());
    EXPECT_FALSE(Src.IsHVOn());

    // The box back: its initialisation opens the relays, the off ends.
    Sim.SetSilent(false);
    ASSERT_TRUE(Sim.SetListening(true));
    Link.SetTimeOut(150);
    Clock.Advance(TKQ6351Device::ReconnectIntervalMs);
    Box.Update();
    ASSERT_TRUE(WaitUntil([&] { return Box.IsOpen(); }, 60000));
    ASSERT_TRUE(Box.WaitIdle(60000));
    Src.Supervise();
    EXPECT_FALSE(Src.SwitchingOffItself());
    EXPECT_FALSE(Src.IsHVOn());
    EXPECT_FALSE(Sim.Output(86));
    EXPECT_FALSE(Sim.Output(82));
}
