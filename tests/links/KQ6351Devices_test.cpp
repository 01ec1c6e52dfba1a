// ctest-labels: threads
// The control box driver against the simulated box on 127.0.0.1.
#include "links/KQ6351Devices.h"

#include "links/CommIFaceLAN.h"
#include "links/NetWorkTools.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"
#include "tools/ctrlbox/CtrlBoxSim.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Texts = std::vector<QByteArray>;

// Manual time that moves only when the driver waits; before it moves, the box
// has handled everything sent so far, so the recorded ticks show the waits.
class TSyncClock : public TManualClock {
public:
    explicit TSyncClock(TCtrlBoxSim& sim) : TManualClock(100000), FSim(sim) {}
    void Sleep(uint32_t ms) override
    {
        FSim.WaitIdle();
        Advance(ms);
        // A hook runs once, as if an event had been handled during the wait.
        if (OnSleep) {
            auto hook = std::move(OnSleep);
            OnSleep = nullptr;
            if (!hook(ms))
                OnSleep = std::move(hook);
        }
    }
    // Called after each wait until it returns true.
    std::function<bool(uint32_t)> OnSleep;

private:
    TCtrlBoxSim& FSim;
};

class TCountingProbe : public IReachabilityProbe {
public:
    bool PingHost(const QString&, uint32_t) override
    {
        ++Calls;
        return Reachable;
    }
    std::atomic<int> Calls{0};
    std::atomic<bool> Reachable{true};
};

// A box on the simulated box, on a clock that follows the simulator.
struct TBoxParts {
    // Starts the simulator and points the box's link at it.
    bool Connect(uint32_t ATimeOut)
    {
        SetReachabilityProbe(&Probe);
        if (!Sim.Start())
            return false;
        Link.SetHost(QStringLiteral("127.0.0.1"));
        Link.SetAddress(QStringLiteral("127.0.0.1"));
        Link.SetPort(Sim.Port());
        Link.SetTimeOut(ATimeOut);
        Box.SetComDevice(&Link);
        return true;
    }
    TCountingProbe Probe;
    // The clock outlives the box's thread, which reads it (members are
    // destroyed in reverse order); it only keeps a reference to the box.
    TSyncClock Clock{Sim};
    TScopedClock Scoped{Clock};
    TCtrlBoxSim Sim;
    TLANDevice Link;
    TKQ6351Device Box;
};

class KQ6351DeviceTest : public ::testing::Test, protected TBoxParts {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Connect(150));
        Box.OnStatusChanged = [this](TComponent*, int32_t status) { Events.push_back(status); };
    }
    void TearDown() override { SetReachabilityProbe(nullptr); }

    void OpenBox()
    {
        Box.Open();
        ASSERT_TRUE(Box.IsOpen());
        Sim.WaitIdle();
        Sim.ClearCommands();
        Events.clear();
    }
    // Recorded commands since the last clear.
    Texts Sent()
    {
        Sim.WaitIdle();
        return Sim.CommandTexts();
    }
    // Tick of the first recorded command with this text at or after position from.
    uint32_t TickOf(const QByteArray& text, size_t from = 0)
    {
        const auto cmds = Sim.Commands();
        for (size_t i = from; i < cmds.size(); ++i)
            if (cmds[i].Text == text)
                return cmds[i].Tick;
        ADD_FAILURE() << "not sent: " << text.constData();
        return 0;
    }
    bool Out(int n)
    {
        Sim.WaitIdle();
        return Sim.Output(n);
    }
    int Count(const QByteArray& text)
    {
        const Texts t = Sent();
        return int(std::count(t.begin(), t.end(), text));
    }
    void SwitchOnHV()
    {
        Box.SetHVOn();
        ASSERT_TRUE(Box.IsHVOn());
        ASSERT_TRUE(Out(86));
        Sim.ClearCommands();
        Events.clear();
    }

    std::vector<int32_t> Events;
};

const Texts kIdle = {"S87", "R86", "R84", "R85", "R82", "OCR60", "S83", "PWM0=0", "PWM1=0"};
const Texts kConverterInit = {"SP0 FE", "SP0 50 00 32", "SP0 51 00 67", "SP0 52 00 05", "SP0 53 00 63", "SP0 F0"};
const Texts kStatus = {"I67", "I96", "I97", "I66", "I65", "*idn?"};

// The commands without the converter's and the heaters' (the temperature
// step runs in the same cycles).
Texts WithoutTemperatureStep(const Texts& all)
{
    Texts t;
    for (const QByteArray& c : all)
        if (!c.startsWith("SP0") && !c.startsWith("PWM"))
            t.push_back(c);
    return t;
}

// The status events without the temperature step's (102).
std::vector<int32_t> StatusEvents(const std::vector<int32_t>& all)
{
    std::vector<int32_t> e;
    for (int32_t v : all)
        if (v != TKQ6351Device::TemperaturesRead)
            e.push_back(v);
    return e;
}

Texts Concat(std::initializer_list<Texts> parts)
{
    Texts all;
    for (const Texts& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST_F(KQ6351DeviceTest, OpenInitialisesTheBoxInOrder)
{
    Sim.SetIdentification("LAN2IO V2.31");
    Sim.SetGreeting("WELCOME");
    Box.Open();
    ASSERT_TRUE(Box.IsOpen());
    EXPECT_EQ(Box.Lan2IOVersion(), "LAN2IO V2.31");
    EXPECT_EQ(Sent(), Concat({{"*idn?"}, kIdle, kConverterInit, kStatus}));
    // One second passes between the idle outputs and the converter set-up.
    EXPECT_EQ(TickOf("SP0 FE") - TickOf("PWM1=0"), 1000u);
    EXPECT_TRUE(Box.PowerLED());
    EXPECT_TRUE(Box.EnableACOutput());
    EXPECT_TRUE(Box.ResetACCurrentLimit());
    EXPECT_FALSE(Box.ACHVRelay());
    EXPECT_FALSE(Box.IsHVOn());
    EXPECT_FALSE(Box.IsWatchDog());
    EXPECT_TRUE(Out(87));
    EXPECT_TRUE(Out(83));
    EXPECT_FALSE(Sim.OCOutput(60));
    EXPECT_EQ(KQ6351ServicedBox(), &Box);
}

TEST_F(KQ6351DeviceTest, OpenWithoutGreetingAsksForTheIdentificationAfterOneTimeOut)
{
    // The greeting that did not come is no overdue reply: "*idn?" follows
    // the one wait for it, with no second wait before it.
    Link.SetTimeOut(1000);
    const int64_t t0 = Sim.NowMs();
    Box.Open();
    ASSERT_TRUE(Box.IsOpen());
    EXPECT_EQ(Box.Lan2IOVersion(), "LAN2IO Simulator V1.0");
    const auto cmds = Sim.Commands();
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.front().Text, "*idn?");
    EXPECT_LT(cmds.front().RealMs - t0, 1700);   // a second wait would make it 2000 ms
}

TEST_F(KQ6351DeviceTest, SetHVOnPutsItsSequenceOnTheWireWithItsWaits)
{
    OpenBox();
    Box.SetHVOn();
    EXPECT_EQ(Sent(), (Texts{"ACS 0x0 49.85", "ACS?", "*idn?", "R87", "S82", "S86", "R83", "S83"}));
    EXPECT_EQ(TickOf("S86") - TickOf("S82"), 100u);
    EXPECT_EQ(TickOf("S83") - TickOf("R83"), 200u);
    EXPECT_EQ(TickOf("R83"), TickOf("S86"));
    EXPECT_TRUE(Box.IsHVOn());
    EXPECT_TRUE(Box.ACHVRelay());
    EXPECT_TRUE(Box.OpenACShortCircuit());
    EXPECT_FALSE(Box.PowerLED());
    EXPECT_TRUE(Out(86));
    EXPECT_TRUE(Out(82));
    EXPECT_TRUE(Out(83));
    EXPECT_FALSE(Out(87));
    EXPECT_EQ(Box.DACVoltage(), 0);
    EXPECT_DOUBLE_EQ(Box.DACFrequency(), 49.85);
}

TEST_F(KQ6351DeviceTest, SetHVOffSequences)
{
    struct TCase {
        bool HVOn;
        bool ResetTrip;
        Texts Expected;
    };
    const Texts off = {"ACS 0x0 49.85", "ACS?", "*idn?", "S87", "R93", "R94", "R82", "R86"};
    const TCase cases[] = {
        {false, false, off},
        {false, true, Concat({off, {"R83", "S83"}})},
        {true, false, Concat({{"ACS 0xd 49.85", "ACS?", "*idn?"}, off})},
        {true, true, Concat({{"ACS 0xd 49.85", "ACS?", "*idn?"}, off, {"R83", "S83"}})},
    };
    OpenBox();
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "HV on " << c.HVOn << ", reset trip " << c.ResetTrip);
        if (c.HVOn)
            SwitchOnHV();
        Sim.ClearCommands();
        Box.SetHVOff(c.ResetTrip);
        EXPECT_EQ(Sent(), c.Expected);
        EXPECT_FALSE(Box.IsHVOn());
        EXPECT_FALSE(Out(86));
        EXPECT_EQ(TickOf("R86") - TickOf("R82"), 50u);
        if (c.HVOn) {
            EXPECT_EQ(TickOf("ACS 0x0 49.85") - TickOf("ACS 0xd 49.85"), 200u);
        }
        if (c.ResetTrip) {
            EXPECT_EQ(TickOf("S83") - TickOf("R83"), 200u);
        }
    }
}

TEST_F(KQ6351DeviceTest, StatusCycleDecodesInputsAndRaisesEvents)
{
    OpenBox();
    Box.Update();
    EXPECT_EQ(WithoutTemperatureStep(Sent()), kStatus);
    EXPECT_TRUE(StatusEvents(Events).empty());

    Sim.SetInput(67, true);
    Sim.SetInput(96, true);
    Sim.SetInput(65, false);
    Clock.Advance(1000);
    Box.Update();
    EXPECT_TRUE(Box.IsEmergency());
    EXPECT_TRUE(Box.IsInterlock1());
    EXPECT_FALSE(Box.IsInterlock2());
    EXPECT_FALSE(Box.IsShorted());
    EXPECT_TRUE(Box.IsCurrentTrip());
    EXPECT_EQ(StatusEvents(Events), (std::vector<int32_t>{100}));

    // Unchanged inputs: no event. A reply with a trailing blank is not "1";
    // anything but "0" on input 65 means no trip.
    Events.clear();
    Sim.SetReply("I97", "1 ");
    Sim.SetReply("I65", "x");
    Clock.Advance(1000);
    Box.Update();
    EXPECT_FALSE(Box.IsInterlock2());
    EXPECT_FALSE(Box.IsCurrentTrip());
    EXPECT_EQ(StatusEvents(Events), (std::vector<int32_t>{100}));   // the trip went away
    Sim.ClearReplies();
    Sim.SetInput(65, true);

    // A changed output forces the next status read to notify.
    Events.clear();
    Box.SetPowerLED(false);
    Clock.Advance(1000);
    Box.Update();
    EXPECT_EQ(StatusEvents(Events), (std::vector<int32_t>{100}));
    Events.clear();
    Clock.Advance(1000);
    Box.Update();
    EXPECT_TRUE(StatusEvents(Events).empty());

    // A shorted output reads as high voltage off although the relay is on.
    SwitchOnHV();
    Sim.SetInput(66, true);
    Clock.Advance(1000);
    Box.Update();
    EXPECT_TRUE(Box.IsShorted());
    EXPECT_TRUE(Box.ACHVRelay());
    EXPECT_FALSE(Box.IsHVOn());
}

TEST_F(KQ6351DeviceTest, AmbientSensorIsReadAfterTenSeconds)
{
    Sim.SetAmbient(24.25, 51.5);
    OpenBox();
    for (int i = 0; i < 11; ++i) {
        Box.Update();
        Clock.Advance(1000);
    }
    EXPECT_EQ(Count("TEMP?"), 0);
    Box.Update();
    const Texts sent = Sent();
    const Texts tail(sent.end() - 6, sent.end());
    EXPECT_EQ(tail, (Texts{"S92", "TEMP?", "*idn?", "HUM?", "*idn?", "R92"}));
    EXPECT_DOUBLE_EQ(Box.Temperature(), 24.25);
    EXPECT_DOUBLE_EQ(Box.Humitity(), 51.5);
    EXPECT_EQ(std::count(Events.begin(), Events.end(), 101), 1);
}

TEST_F(KQ6351DeviceTest, DelayedSwitchOffRunsOnceTwelveSecondsAfterInitialisation)
{
    OpenBox();
    for (int i = 0; i < 12; ++i) {
        Box.Update();
        Clock.Advance(1000);
    }
    EXPECT_EQ(Count("R86"), 0);
    Box.Update();   // exactly 12 s since the initialisation: not yet
    EXPECT_EQ(Count("R86"), 0);
    Clock.Advance(1);
    Box.Update();
    EXPECT_EQ(Count("R86"), 1);
    EXPECT_EQ(Count("R83"), 1);
    EXPECT_EQ(Count("S83"), 1);
    for (int i = 0; i < 3; ++i) {
        Clock.Advance(1000);
        Box.Update();
    }
    EXPECT_EQ(Count("R86"), 1);
}

// A voltage or lamp switched on after the initialisation outlives the
// pending second switch-off: it would put out the lamp of a voltage the
// operator has just switched on.
TEST_F(KQ6351DeviceTest, ASwitchOnAfterTheInitialisationCancelsTheDelayedSwitchOff)
{
    OpenBox();
    for (int i = 0; i < 16; ++i) {
        if (i == 5)
            Box.SetHVOnLED1(true);
        Box.Update();
        Clock.Advance(1000);
    }
    EXPECT_EQ(Count("R86"), 0);
    EXPECT_EQ(Count("R93"), 0);
    EXPECT_TRUE(Box.HVOnLED1());
}

TEST_F(KQ6351DeviceTest, WatchdogSwitchesOffWhenTheStatusIsNotReadForFiveSeconds)
{
    for (const bool hvOn : {true, false}) {
        SCOPED_TRACE(hvOn ? "HV on" : "HV off");
        OpenBox();
        Box.Update();
        if (hvOn)
            SwitchOnHV();
        Sim.ClearCommands();
        Events.clear();
        Clock.Advance(6000);
        Box.Update();
        EXPECT_FALSE(Box.IsHVOn());
        EXPECT_FALSE(Out(86));
        EXPECT_EQ(Box.IsWatchDog(), hvOn);
        // The trip is reset only when the high voltage was off.
        const Texts sent = Sent();
        const auto r86 = std::find(sent.begin(), sent.end(), QByteArray("R86"));
        ASSERT_NE(r86, sent.end());
        EXPECT_EQ(r86 + 1 != sent.end() && *(r86 + 1) == "R83", !hvOn);
        // Re-initialised: the idle outputs follow.
        EXPECT_GE(Count("OCR60"), 1);
        if (hvOn) {
            EXPECT_EQ(StatusEvents(Events), (std::vector<int32_t>{100}));
        }
        Box.ResetAlarm();
        EXPECT_FALSE(Box.IsWatchDog());
        Box.Close();
    }
}

TEST_F(KQ6351DeviceTest, SilentBoxSwitchesOffAndStaysOffAfterReconnect)
{
    OpenBox();
    Box.Update();
    SwitchOnHV();
    Sim.SetSilent(true);
    Clock.Advance(1000);
    Box.Update();
    // Detected: reported off, alarm raised, owner told; the switch-off reached
    // the box, which still takes commands.
    EXPECT_FALSE(Box.IsHVOn());
    EXPECT_FALSE(Box.ACHVRelay());
    EXPECT_TRUE(Box.IsWatchDog());
    EXPECT_FALSE(Out(86));
    EXPECT_FALSE(Events.empty());
    EXPECT_EQ(Events.front(), 100);

    // The box answers again: the next allowed attempt reconnects, and the
    // high voltage stays off.
    Sim.SetSilent(false);
    for (int i = 0; i < 8 && !(Box.IsOpen() && Link.IsOpen()); ++i) {
        Clock.Advance(1000);
        Box.Update();
    }
    ASSERT_TRUE(Box.IsOpen());
    for (int i = 0; i < 15; ++i) {
        Clock.Advance(1000);
        Box.Update();
    }
    EXPECT_FALSE(Box.IsHVOn());
    EXPECT_FALSE(Out(86));
    EXPECT_EQ(Count("S86"), 0);
    EXPECT_TRUE(Box.IsWatchDog());   // until the operator acknowledges
    Box.ResetAlarm();
    EXPECT_FALSE(Box.IsWatchDog());
}

TEST_F(KQ6351DeviceTest, DroppedConnectionReconnectsWithHighVoltageOff)
{
    OpenBox();
    Box.Update();
    SwitchOnHV();
    Sim.DropConnections();
    Clock.Advance(1000);
    Box.Update();
    ASSERT_TRUE(Box.IsOpen());
    EXPECT_EQ(Sim.ConnectionCount(), 2);
    EXPECT_FALSE(Box.IsHVOn());
    EXPECT_TRUE(Box.IsWatchDog());
    // The new connection put the box into its idle state: relay off.
    EXPECT_FALSE(Out(86));
    EXPECT_EQ(Count("S86"), 0);
    EXPECT_FALSE(Events.empty());
    // No delayed switch-off after the reconnect.
    Sim.ClearCommands();
    for (int i = 0; i < 15; ++i) {
        Clock.Advance(1000);
        Box.Update();
    }
    EXPECT_EQ(Count("R86"), 0);
    EXPECT_EQ(Count("S86"), 0);
}

TEST_F(KQ6351DeviceTest, UnreachableBoxIsRetriedAtMostOnceEveryFiveSeconds)
{
    OpenBox();
    Box.Update();
    Sim.SetListening(false);
    Sim.DropConnections();
    Probe.Calls = 0;
    Clock.Advance(1000);
    Box.Update();   // the loss is found and one reopening is tried
    EXPECT_FALSE(Box.IsOpen());
    EXPECT_EQ(Probe.Calls, 1);
    for (int i = 0; i < 4; ++i) {
        Clock.Advance(1000);
        Box.Update();
    }
    EXPECT_EQ(Probe.Calls, 1);
    Clock.Advance(1000);
    Box.Update();
    EXPECT_EQ(Probe.Calls, 2);   // one attempt per call at most

    Sim.SetListening(true);
    Clock.Advance(5000);
    Box.Update();
    EXPECT_TRUE(Box.IsOpen());
    EXPECT_FALSE(Box.IsHVOn());
}

// A box cut while the high voltage is on keeps what it was last told (the
// switch-off cannot reach it). Back, it gets its source at 0 and the cells'
// lamps off, as the driver shows them; the relay stays open.
TEST_F(KQ6351DeviceTest, ACutBoxBackGetsItsSourceAtZeroAndItsLampsOff)
{
    OpenBox();
    Box.Update();
    SwitchOnHV();
    Box.SetACS(1000, 50);
    Box.SetHVLeds(htLiquid1, true);
    Box.SetHVLeds(htLiquid2, true);
    ASSERT_EQ(Sim.DACValue(), 13005);
    ASSERT_TRUE(Out(93) && Out(94));
    Sim.SetListening(false);
    Sim.DropConnections();
    Clock.Advance(1000);
    Box.Update();
    ASSERT_FALSE(Box.IsOpen());
    EXPECT_FALSE(Box.IsHVOn());
    EXPECT_FALSE(Box.HVOnLED1());
    EXPECT_EQ(Sim.DACValue(), 13005);
    EXPECT_TRUE(Out(93));
    // The status read that found the link lost read no input: the trip
    // counts as active, but was not reported.
    EXPECT_TRUE(Box.IsCurrentTrip());
    EXPECT_TRUE(Box.IsCurrentTripNotRead());

    Sim.SetListening(true);
    Clock.Advance(5000);
    Box.Update();
    ASSERT_TRUE(Box.IsOpen());
    ASSERT_TRUE(Sim.WaitIdle());
    EXPECT_EQ(Sim.DACValue(), 0);
    EXPECT_FALSE(Out(93));
    EXPECT_FALSE(Out(94));
    EXPECT_FALSE(Out(86));
    EXPECT_EQ(Box.DACVoltageSet(), 0);
    EXPECT_FALSE(Box.IsHVOn());
    EXPECT_FALSE(Box.IsCurrentTrip());
    EXPECT_FALSE(Box.IsCurrentTripNotRead());
}

// The trip input: not read (a reply of another form) counts as a trip the
// box did not report; a "0" the box gives is a reported trip.
TEST_F(KQ6351DeviceTest, ATripInputNotReadIsATripNotReported)
{
    OpenBox();
    const struct {
        const char* Reply;   // nullptr: the box's own, from its input
        bool Input;
        bool Trip, NotRead;
    } cases[] = {{nullptr, true, false, false}, {"0x0 49.85", true, true, true}, {nullptr, false, true, false},
                 {"", true, true, true}, {nullptr, true, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reply ? c.Reply : (c.Input ? "1" : "0"));
        Sim.ClearReplies();
        if (c.Reply)
            Sim.SetReply("I65", c.Reply);
        Sim.SetInput(65, c.Input);
        Box.ReadStatus();
        EXPECT_EQ(Box.IsCurrentTrip(), c.Trip);
        EXPECT_EQ(Box.IsCurrentTripNotRead(), c.NotRead);
        EXPECT_FALSE(Box.IsEmergency());
    }
}

TEST_F(KQ6351DeviceTest, InstantRepliesNeverTimeOut)
{
    SetClock(nullptr);   // real time for this one
    Link.SetTimeOut(1000);
    int commErrors = 0;
    Box.OnCommError = [&](TComponent*, const QString&) { ++commErrors; };
    OpenBox();
    for (int i = 0; i < 1000; ++i) {
        QByteArray s;
        Box.ReceiveStr(i % 2 ? "I65" : "*idn?", s, false);
        ASSERT_EQ(s, i % 2 ? QByteArray("1") : QByteArray("LAN2IO Simulator V1.0")) << "request " << i;
    }
    EXPECT_EQ(commErrors, 0);
    EXPECT_EQ(Sim.ConnectionCount(), 1);
    EXPECT_EQ(Count("I65"), 500);
}

TEST_F(KQ6351DeviceTest, LateAndSplitRepliesAreReadWhole)
{
    int commErrors = 0;
    Box.OnCommError = [&](TComponent*, const QString&) { ++commErrors; };
    Link.SetTimeOut(500);
    OpenBox();
    Sim.SetInput(97, true);
    const struct {
        int Delay;
        int Split;
    } knobs[] = {{100, 0}, {0, 100}, {60, 60}};   // each piece well within the time-out
    for (const auto& k : knobs) {
        Sim.SetReplyDelay(k.Delay);
        Sim.SetSplitReplies(k.Split);
        QByteArray s;
        Box.ReceiveStr("*idn?", s, false);
        EXPECT_EQ(s, "LAN2IO Simulator V1.0");
        Box.ReadStatus();
        EXPECT_TRUE(Box.IsInterlock2());
    }
    EXPECT_EQ(commErrors, 0);
    EXPECT_EQ(Sim.ConnectionCount(), 1);
}

TEST_F(KQ6351DeviceTest, StaleInputIsDiscardedBeforeTheRequest)
{
    OpenBox();
    Link.SendStr("*idn?");   // its reply is left unread
    Sim.WaitIdle();
    QByteArray s;
    Box.ReceiveStr("I67", s, false);
    EXPECT_EQ(s, "0");
}

TEST_F(KQ6351DeviceTest, LateReplyNeverAnswersTheNextRequest)
{
    // A slow box: the reply to "I96" comes after the time-out, and every
    // reply after it 100 ms after the one before. The late reply must not
    // answer the repeat's successor: every input of the cycle reads right.
    OpenBox();
    Sim.SetInput(96, false);
    Sim.SetInput(97, true);
    Sim.SetInput(66, false);
    Sim.SetInput(65, true);
    Sim.SetLateReply("I96", 200);   // the link's time-out is 150 ms
    Sim.SetReplySpacing(100);
    Box.ReadStatus();
    EXPECT_FALSE(Box.IsInterlock1());
    EXPECT_TRUE(Box.IsInterlock2());
    EXPECT_FALSE(Box.IsShorted());
    EXPECT_FALSE(Box.IsCurrentTrip());
    Sim.SetReplySpacing(0);
    // The next cycle reads every input right, on the same connection.
    Box.ReadStatus();
    EXPECT_FALSE(Box.IsInterlock1());
    EXPECT_TRUE(Box.IsInterlock2());
    EXPECT_FALSE(Box.IsShorted());
    EXPECT_FALSE(Box.IsCurrentTrip());
    EXPECT_EQ(Sim.ConnectionCount(), 1);
}

namespace {

// One box on its own simulator and clock, for a case of a table.
struct TBoxBench : TBoxParts {
    TBoxBench(uint32_t ATimeOut, bool AGreets)
    {
        if (AGreets)
            Sim.SetGreeting("LAN2IO");
        // A box without greeting costs one time-out at the open.
        EXPECT_TRUE(Connect(AGreets ? ATimeOut : 150));
        Box.Open();
        EXPECT_TRUE(Box.IsOpen());
        Link.SetTimeOut(ATimeOut);
    }
    ~TBoxBench() { SetReachabilityProbe(nullptr); }
};

struct TSafetyInput {
    const char* Command;
    int Input;
    bool ActiveLevel;   // the box's input level that means active
    bool (TKQ6351Device::*Read)() const;
};
const TSafetyInput kSafetyInputs[] = {
    {"I67", 67, true, &TKQ6351Device::IsEmergency},   {"I96", 96, true, &TKQ6351Device::IsInterlock1},
    {"I97", 97, true, &TKQ6351Device::IsInterlock2},  {"I66", 66, true, &TKQ6351Device::IsShorted},
    {"I65", 65, false, &TKQ6351Device::IsCurrentTrip},
};

}  // namespace

// The faulted input is inactive at the box and every other one active: a
// reply taken for the wrong request reads an active input as inactive.
enum TReplyFault { fLate, fDoubled };
struct TReplyFaultCase {
    const char* Name;
    uint32_t TimeOut;
    TReplyFault Fault;
    int Ms;        // late: after the request; doubled: the copy's gap
    bool Greets;
    int Spacing;   // a slow box: its replies at least this far apart
};

void PrintTo(const TReplyFaultCase& c, std::ostream* os) { *os << c.Name; }

class KQ6351SafetyInputs : public ::testing::TestWithParam<TReplyFaultCase> {};

TEST_P(KQ6351SafetyInputs, NeverReadsAnActiveInputAsInactive)
{
    const TReplyFaultCase& c = GetParam();
    for (const TSafetyInput& faulted : kSafetyInputs) {
        SCOPED_TRACE(faulted.Command);
        TBoxBench b(c.TimeOut, c.Greets);
        b.Sim.SetReplySpacing(c.Spacing);
        for (const TSafetyInput& in : kSafetyInputs)
            b.Sim.SetInput(in.Input, &in == &faulted ? !in.ActiveLevel : in.ActiveLevel);
        // The cycles before and after the fault read every reply in time: on
        // a busy machine a reply of the slow box can come later than the
        // short time-out of the faulted cycle, and a missing reply reads an
        // input as active (as it should), which is no stray reply.
        const auto cleanCycle = [&] {
            b.Link.SetTimeOut(5000);
            b.Box.ReadStatus();
            b.Link.SetTimeOut(uint16_t(c.TimeOut));
        };
        cleanCycle();   // a clean cycle first
        for (const TSafetyInput& in : kSafetyInputs)
            ASSERT_EQ((b.Box.*in.Read)(), &in != &faulted) << in.Command;
        if (c.Fault == fLate)
            b.Sim.SetLateReply(faulted.Command, c.Ms);
        else
            b.Sim.SetDuplicateReply(faulted.Command, c.Ms);
        b.Box.ReadStatus();
        for (const TSafetyInput& in : kSafetyInputs) {
            if (&in != &faulted) {
                EXPECT_TRUE((b.Box.*in.Read)()) << in.Command << " active at the box, read inactive";
            }
        }
        // Once every reply is out, the next cycle reads every input as at the
        // box: every request the box got is answered first (on a busy
        // machine the last requests of the faulted cycle may still wait to
        // be read, and their replies would come into the next cycle).
        ASSERT_TRUE(b.Sim.WaitIdle(10000));
        ASSERT_TRUE(b.Sim.WaitRepliesSent(10000));
        if (!b.Box.IsOpen())
            b.Box.Update();
        ASSERT_TRUE(b.Box.IsOpen());
        cleanCycle();
        for (const TSafetyInput& in : kSafetyInputs)
            EXPECT_EQ((b.Box.*in.Read)(), &in != &faulted) << in.Command << " in the cycle after";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KQ6351SafetyInputs,
    ::testing::Values(TReplyFaultCase{"Late1200After1000", 1000, fLate, 1200, false, 0},
                      TReplyFaultCase{"Late1200After1000SlowBoxGreets", 1000, fLate, 1200, true, 100},
                      // the late reply answers the repeat, whose own reply comes later
                      TReplyFaultCase{"Late1250After1000SlowBox", 1000, fLate, 1250, false, 100},
                      TReplyFaultCase{"Late250After150", 150, fLate, 250, true, 0},   // 0.1 s past
                      TReplyFaultCase{"Late400After150SlowBox", 150, fLate, 400, true, 100},
                      TReplyFaultCase{"Late1150After150", 150, fLate, 1150, true, 0},   // 1 s past
                      TReplyFaultCase{"Late5150After150", 150, fLate, 5150, true, 0},   // 5 s past
                      TReplyFaultCase{"DoubledInOneWrite", 150, fDoubled, 0, true, 0},
                      TReplyFaultCase{"Doubled3msApart", 150, fDoubled, 3, true, 0},
                      TReplyFaultCase{"Doubled100msApart", 150, fDoubled, 100, true, 0},
                      // the copy as late as the link's time-out allows
                      TReplyFaultCase{"Doubled140msApartSlowBox25", 150, fDoubled, 140, true, 25}),
    [](const testing::TestParamInfo<TReplyFaultCase>& i) { return std::string(i.param.Name); });

// A slow box (replies spaced) whose copy comes after the next request was
// sent, 5, 20 and 50 ms behind its reply; one suite per spacing.
#define KQ6351_SLOW_BOX_DOUBLED(SPACING)                                                                          \
    INSTANTIATE_TEST_SUITE_P(                                                                                   \
        SlowBox##SPACING, KQ6351SafetyInputs,                                                                  \
        ::testing::Values(TReplyFaultCase{"Doubled5msApart", 150, fDoubled, 5, true, SPACING},                  \
                          TReplyFaultCase{"Doubled20msApart", 150, fDoubled, 20, true, SPACING},                \
                          TReplyFaultCase{"Doubled50msApart", 150, fDoubled, 50, true, SPACING}),               \
        [](const testing::TestParamInfo<TReplyFaultCase>& i) { return std::string(i.param.Name); })
KQ6351_SLOW_BOX_DOUBLED(21);
KQ6351_SLOW_BOX_DOUBLED(25);
KQ6351_SLOW_BOX_DOUBLED(40);
KQ6351_SLOW_BOX_DOUBLED(100);
#undef KQ6351_SLOW_BOX_DOUBLED

// A doubled reply of a value request, its copy coming after the next
// request was sent: every value the driver reports is the box's answer to
// that very request, or the read failed (the value kept, -1, -333).
struct TStrayValueCase {
    const char* Name;
    const char* Doubled;
    int Spacing;   // the box answers this slowly
    int Lag;       // the copy behind the reply
};

void PrintTo(const TStrayValueCase& c, std::ostream* os) { *os << c.Name; }

class KQ6351StrayValueLines : public ::testing::TestWithParam<TStrayValueCase> {};

TEST_P(KQ6351StrayValueLines, NeverTakesAnotherRequestsAnswer)
{
    const TStrayValueCase& c = GetParam();
    TBoxBench b(150, true);
    b.Sim.SetAmbient(21.25, 55.75);
    b.Sim.SetChannelTemperature(1, 60);
    b.Sim.SetChannelTemperature(2, 80);
    b.Box.SetACS_DAC(0x1234, 60);
    ASSERT_EQ(b.Box.DACVoltage(), 0x1234);
    b.Sim.SetReplySpacing(c.Spacing);
    b.Sim.SetDuplicateReply(c.Doubled, c.Lag);
    int failed = 0;
    auto oneOf = [&](double got, double own, double failedValue, const char* what) {
        if (std::fabs(got - own) <= 0.01)
            return;
        EXPECT_EQ(got, failedValue) << what << ": another request's answer";
        ++failed;
    };
    // Every kind of request follows every other one.
    const std::function<void()> reads[] = {
        [&] {
            const double before = b.Box.Temperature();
            b.Box.ReadAmbientTemperature();
            oneOf(b.Box.Temperature(), 21.25, before, "TEMP?");
        },
        [&] {
            const double before = b.Box.Humitity();
            b.Box.ReadHumidity();
            oneOf(b.Box.Humitity(), 55.75, before, "HUM?");
        },
        [&] {
            b.Box.ReadDACValues();
            oneOf(b.Box.DACVoltage(), 0x1234, -1, "ACS?");
        },
        [&] { oneOf(b.Box.ReadADS1256Value(1), 60, -333, "channel 1"); },
        [&] { oneOf(b.Box.ReadADS1256Value(2), 80, -333, "channel 2"); },
    };
    for (int round = 0; round < 2; ++round)
        for (const auto& read : reads)
            read();
    // Once every reply is out, every read gets its own answer.
    ASSERT_TRUE(b.Sim.WaitRepliesSent());
    failed = 0;
    for (const auto& read : reads)
        read();
    EXPECT_EQ(failed, 0);
    EXPECT_NEAR(b.Box.Temperature(), 21.25, 1e-9);
    EXPECT_NEAR(b.Box.Humitity(), 55.75, 1e-9);
    EXPECT_EQ(b.Box.DACVoltage(), 0x1234);
}

INSTANTIATE_TEST_SUITE_P(
    Doubled, KQ6351StrayValueLines,
    ::testing::Values(TStrayValueCase{"Temp25By5", "TEMP?", 25, 5}, TStrayValueCase{"Temp40By20", "TEMP?", 40, 20},
                      TStrayValueCase{"Hum25By5", "HUM?", 25, 5}, TStrayValueCase{"Hum40By20", "HUM?", 40, 20},
                      TStrayValueCase{"Acs25By5", "ACS?", 25, 5}, TStrayValueCase{"Acs40By20", "ACS?", 40, 20},
                      TStrayValueCase{"Result25By5", "SP0 01 R 3", 25, 5},
                      TStrayValueCase{"Result40By20", "SP0 01 R 3", 40, 20},
                      TStrayValueCase{"Ready25By5", "SP0 10 00 R 1", 25, 5},
                      TStrayValueCase{"Ready40By20", "SP0 10 00 R 1", 40, 20}),
    [](const testing::TestParamInfo<TStrayValueCase>& i) { return std::string(i.param.Name); });

TEST_F(KQ6351DeviceTest, OneDoubledReplyOnASlowBoxLeavesNoLaterCycleShifted)
{
    // Held: no emergency, both interlocks active, shorted, current tripped.
    OpenBox();
    Sim.SetInput(67, false);
    for (int n : {96, 97, 66})
        Sim.SetInput(n, true);
    Sim.SetInput(65, false);
    auto read = [&] {
        return QString::number(int(Box.IsEmergency())) + QString::number(int(Box.IsInterlock1())) +
               QString::number(int(Box.IsInterlock2())) + QString::number(int(Box.IsShorted())) +
               QString::number(int(Box.IsCurrentTrip()));
    };
    Sim.SetReplySpacing(25);
    Box.ReadStatus();
    ASSERT_EQ(read(), QStringLiteral("01111"));
    Sim.SetDuplicateReply("I67", 5);
    // Back to back: the first cycle reads no active input inactive, the
    // later ones read what the box holds.
    Box.ReadStatus();
    EXPECT_EQ(read().mid(1), QStringLiteral("1111"));
    for (int cycle = 2; cycle <= 3; ++cycle) {
        Box.ReadStatus();
        EXPECT_EQ(read(), QStringLiteral("01111")) << "cycle " << cycle;
    }
}

TEST_F(KQ6351DeviceTest, ReplyOfTheWrongShapeCountsTheInputActive)
{
    OpenBox();
    Box.ReadStatus();
    ASSERT_FALSE(Box.IsInterlock2());
    // Not read: active, whatever it read before.
    for (const QByteArray& wrong : {QByteArray("0x0 49.85"), QByteArray("0, 1")}) {
        Sim.SetReply("I97", wrong);
        Box.ReadStatus();
        EXPECT_TRUE(Box.IsInterlock2()) << wrong.constData();
        EXPECT_FALSE(Box.IsInterlock1());
        EXPECT_FALSE(Box.IsShorted());
    }
    Sim.ClearReplies();
    Sim.SetInput(97, false);
    Box.ReadStatus();
    EXPECT_FALSE(Box.IsInterlock2());
    // The real reply may have been still on its way each time: the
    // connection was made anew after each repeat.
    EXPECT_EQ(Sim.ConnectionCount(), 3);
}

TEST_F(KQ6351DeviceTest, BlankReplyIsRetriedOnceAndAccepted)
{
    std::vector<QString> errors;
    std::vector<QString> comm;
    Box.OnCommError = [&](TComponent*, const QString& m) { errors.push_back(m); };
    Box.OnCommEvent = [&](TComponent*, const QString& m) { comm.push_back(m); };
    OpenBox();
    comm.clear();
    Sim.SetReply("I67", " ");
    QByteArray s;
    Box.ReceiveStr("I67", s, true);
    EXPECT_EQ(Sent(), (Texts{"I67", "I67"}));
    EXPECT_EQ(Link.ErrorCode(), 0);
    EXPECT_EQ(Sim.ConnectionCount(), 1);
    EXPECT_EQ(errors, (std::vector<QString>{QStringLiteral("Comm Error 3")}));
    EXPECT_EQ(comm, (std::vector<QString>{QStringLiteral("I67\t\t-> ")}));
}

TEST_F(KQ6351DeviceTest, AcSourceCommands)
{
    OpenBox();
    struct TCase {
        double Volts;
        QByteArray Command;
        int32_t Dac;
    };
    const TCase cases[] = {
        {1250, "ACS 0x3f80 49.85", 16256},
        {3000, "ACS 0x7f00 49.85", 32512},
        {0, "ACS 0x0 49.85", 0},
        {1, "ACS 0xd 49.85", 13},
        {-5, "ACS 0x0 49.85", 0},   // never below 0 V
    };
    for (const TCase& c : cases) {
        Sim.ClearCommands();
        Box.SetACS(c.Volts, 50);
        EXPECT_EQ(Sent(), (Texts{c.Command, "ACS?", "*idn?"})) << c.Volts;
        EXPECT_EQ(Box.DACVoltageSet(), c.Dac);
        EXPECT_EQ(Box.DACVoltage(), c.Dac);
    }
    Sim.ClearCommands();
    Box.SetACS_DAC(0x1234, 60);
    EXPECT_EQ(Sent(), (Texts{"ACS 0x1234 59.82", "ACS?", "*idn?"}));
    EXPECT_EQ(Box.DACVoltage(), 0x1234);
    EXPECT_DOUBLE_EQ(Box.DACFrequency(), 59.82);
    Sim.ClearCommands();
    Box.SetACS_DAC(0xFFFFFFFFu, 50);   // never above full scale
    EXPECT_EQ(Sent(), (Texts{"ACS 0x7f00 49.85", "ACS?", "*idn?"}));

    const struct {
        QByteArray Reply;
        int32_t Dac;
        double Freq;
    } readBack[] = {
        {"0x3F80 49.85", 0x3f80, 49.85},
        {"0x3f80   50.00", 0x3f80, 50.0},
        {"0x12g4 50", 0x1204, 50.0},   // a character that is no hex digit counts as 0
        {"garbage", -1, 50.0},
        {"0x10", -1, 50.0},
    };
    for (const auto& r : readBack) {
        Sim.SetReply("ACS?", r.Reply);
        Box.ReadDACValues();
        EXPECT_EQ(Box.DACVoltage(), r.Dac) << r.Reply.constData();
        EXPECT_DOUBLE_EQ(Box.DACFrequency(), r.Freq) << r.Reply.constData();
    }
}

TEST_F(KQ6351DeviceTest, OutputsLampsAndForcedNotification)
{
    OpenBox();
    Box.SetDCPositive(true);
    Box.SetDCNegative(true);
    Box.SetDCNegative(false);
    Box.SetHVLeds(htLiquid1, true);
    Box.SetHVLeds(htLiquid2, true);
    Box.SetHVLeds(htSolid, true);
    Box.SetHVLeds(htNone, true);
    Box.SetEnableACOutput(false);
    Box.SetPowerLED(true);   // repeated values are sent again
    EXPECT_EQ(Sent(), (Texts{"S84", "S85", "R85", "S93", "S94", "OCS60", "S87"}));
    EXPECT_TRUE(Out(84));
    EXPECT_TRUE(Out(93));
    EXPECT_TRUE(Sim.OCOutput(60));
}

TEST_F(KQ6351DeviceTest, HighVoltageIsNeverReportedOnWithoutTheBox)
{
    // Not open: nothing is switched and nothing is claimed.
    Box.SetHVOn();
    EXPECT_FALSE(Box.IsHVOn());
    EXPECT_FALSE(Box.ACHVRelay());
    EXPECT_TRUE(Sim.Commands().empty());

    // Simulated: the fields follow the switch.
    Box.SetSimulation(true);
    Box.SetHVOn();
    EXPECT_TRUE(Box.IsHVOn());
    Box.SetHVOff(false);
    EXPECT_FALSE(Box.IsHVOn());
}

TEST_F(KQ6351DeviceTest, SwitchOnThatLosesTheBoxIsUndone)
{
    OpenBox();
    Sim.SetDropOn("S82");
    Box.SetHVOn();
    EXPECT_FALSE(Box.IsHVOn());
    EXPECT_FALSE(Box.ACHVRelay());
    EXPECT_FALSE(Out(86));
}

TEST_F(KQ6351DeviceTest, SwitchOnThatLosesItsLinkStopsWhereItIs)
{
    // The connection drops at the second command of the switch-on. The
    // sequence stops there: the box is reconnected into its idle state,
    // nothing of the switch-on goes out on the new connection, the high
    // voltage is reported off and the alarm raised as after any drop with
    // the voltage on.
    OpenBox();
    Sim.SetDropOn("ACS?");
    EXPECT_FALSE(Box.SetHVOn());
    EXPECT_FALSE(Box.IsHVOn());
    EXPECT_FALSE(Box.ACHVRelay());
    EXPECT_TRUE(Box.IsWatchDog());
    EXPECT_EQ(Sim.ConnectionCount(), 2);
    EXPECT_FALSE(Out(86));
    const Texts sent = Sent();
    const auto drop = std::find(sent.begin(), sent.end(), QByteArray("ACS?"));
    ASSERT_NE(drop, sent.end());
    for (auto it = drop + 1; it != sent.end(); ++it)
        for (const char* on : {"R87", "S82", "S86", "R83"})
            EXPECT_NE(*it, QByteArray(on)) << "switch-on command after the drop";
    // A switch-on that goes through reports success.
    Sim.SetDropOn(QByteArray());
    Box.ResetAlarm();
    EXPECT_TRUE(Box.SetHVOn());
    EXPECT_TRUE(Box.IsHVOn());
}

TEST_F(KQ6351DeviceTest, SwitchOffDuringTheSwitchOnWins)
{
    // A switch-off that runs during one of the waits of the switch-on (the
    // waits process events) leaves the high voltage off and reported off:
    // during the first 50 ms (before "S86") and during the 200 ms after it.
    OpenBox();
    for (int atWait : {1, 3}) {
        SCOPED_TRACE(atWait);
        int waits = 0;
        Clock.OnSleep = [&](uint32_t) {
            if (++waits < atWait)
                return false;
            Box.SetHVOff(false);
            return true;
        };
        Box.SetHVOn();
        Clock.OnSleep = nullptr;
        EXPECT_FALSE(Box.IsHVOn());
        EXPECT_FALSE(Box.ACHVRelay());
        EXPECT_FALSE(Out(86));
        const Texts sent = Sent();
        const auto lastOn = std::find(sent.rbegin(), sent.rend(), QByteArray("S86"));
        const auto lastOff = std::find(sent.rbegin(), sent.rend(), QByteArray("R86"));
        ASSERT_NE(lastOff, sent.rend());
        EXPECT_TRUE(lastOn == sent.rend() || lastOff < lastOn) << "\"S86\" after the last \"R86\"";
        Sim.ClearCommands();
    }
}

TEST_F(KQ6351DeviceTest, CloseSwitchesTheHighVoltageOffFirst)
{
    OpenBox();
    SwitchOnHV();
    Box.Close();
    EXPECT_FALSE(Box.IsOpen());
    EXPECT_FALSE(Out(86));
    EXPECT_FALSE(Box.IsHVOn());
    EXPECT_TRUE(Box.Timer().OnTimer != nullptr);
    EXPECT_FALSE(Box.Timer().Enabled);
}

TEST_F(KQ6351DeviceTest, UpdateBeforeOpenDoesNothingAndAFailedOpenIsRetried)
{
    ASSERT_EQ(KQ6351ServicedBox(), nullptr);
    Box.Update();
    EXPECT_EQ(Sim.ConnectionCount(), 0);
    EXPECT_EQ(Probe.Calls, 0);

    Probe.Reachable = false;
    Box.Open();
    EXPECT_FALSE(Box.IsOpen());
    EXPECT_EQ(Probe.Calls, 5);   // the first and four more attempts
    Box.ResetAlarm();
    EXPECT_TRUE(Box.IsWatchDog());

    Probe.Reachable = true;
    Clock.Advance(5000);
    Box.Update();
    EXPECT_TRUE(Box.IsOpen());
    EXPECT_EQ(Sim.ConnectionCount(), 1);
}

TEST_F(KQ6351DeviceTest, FreedLinkIsForgotten)
{
    auto* link = new TLANDevice;
    Box.SetComDevice(link);
    delete link;
    EXPECT_EQ(Box.ComDevice(), nullptr);
    Box.Open();
    EXPECT_FALSE(Box.IsOpen());
}

TEST(KQ6351Device, SettingsKeys)
{
    TKQ6351Device box;
    TIniFile ini;
    box.StoreSettings(ini, QStringLiteral("Globals6351"));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("Globals6351")),
              (QStringList{"CorrTempOfsAr[htLiquid1]", "CorrTempRiseAr[htLiquid1]", "CorrTempOfsAr[htLiquid2]",
                           "CorrTempRiseAr[htLiquid2]", "ChTempOfs[1]", "ChTempRise[1]", "ChTempOfs[2]",
                           "ChTempRise[2]", "ChTempOfs[3]", "ChTempRise[3]", "ChTempOfs[4]", "ChTempRise[4]",
                           "EnableHWCellDetection"}));
    EXPECT_EQ(ini.ReadFloat("Globals6351", "CorrTempOfsAr[htLiquid2]", 0), -1.175);
    EXPECT_EQ(ini.ReadFloat("Globals6351", "CorrTempRiseAr[htLiquid1]", 0), 1.05058);

    TIniFile hw;
    box.StoreSettings(hw, QStringLiteral("HW"), true);
    EXPECT_EQ(hw.ReadSection(QStringLiteral("HW")).size(), 8);

    ini.WriteFloat("Globals6351", "ChTempOfs[3]", 0.5);
    ini.WriteFloat("Globals6351", "ChTempRise[4]", 1.25);
    ini.WriteBool("Globals6351", "EnableHWCellDetection", false);
    TKQ6351Device other;
    other.LoadSettings(ini, QStringLiteral("Globals6351"));
    EXPECT_EQ(other.ChTempOfs(3), 0.5);
    EXPECT_EQ(other.ChTempRise(4), 1.25);
    EXPECT_EQ(other.ChTempRise(1), 1.0);
    EXPECT_FALSE(other.EnableHWCellDetection());
}

TEST(KQ6351Device, Defaults)
{
    TKQ6351Device box;
    EXPECT_EQ(box.MaxVoltage(), 2500);
    EXPECT_EQ(box.DACVoltage(), -1);
    EXPECT_EQ(box.PWMPeriod(), 5000u);
    EXPECT_TRUE(box.EnableHWCellDetection());
    EXPECT_EQ(box.Timer().Interval, 1000u);
    for (int ch = 1; ch <= 4; ++ch) {
        EXPECT_GE(box.ChTemperature(ch), 23.0);
        EXPECT_LE(box.ChTemperature(ch), 24.98 + 1e-9);
    }
    // A closed, not simulated box: ResetAlarm raises the alarm.
    box.ResetAlarm();
    EXPECT_TRUE(box.IsWatchDog());
    box.SetSimulation(true);
    box.ResetAlarm();
    EXPECT_FALSE(box.IsWatchDog());
}

// --- sensors, converter and heating against the simulated box ------------------

namespace {

class KQ6351HeatingTest : public KQ6351DeviceTest {
protected:
    // Service calls one second apart for ms milliseconds (the watchdog stays fed).
    void Cycle(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; t += 1000) {
            Clock.Advance(1000);
            Box.Update();
        }
        Sim.WaitIdle();
    }
    void AllChannels(double t)
    {
        for (int ch = 1; ch <= 4; ++ch)
            Sim.SetChannelTemperature(ch, t);
    }
};

}  // namespace

TEST_F(KQ6351HeatingTest, TemperaturesAreReadThroughTheConverterAndCorrected)
{
    OpenBox();
    Sim.SetChannelTemperature(1, 80);
    Sim.SetChannelTemperature(2, 60);
    Sim.SetChannelTemperature(3, 50);
    Sim.SetChannelTemperature(4, 40);
    Box.Update();   // the first cycle reads the sensors
    const Texts sent = Sent();
    const Texts channel1 = {"SP0 51 00 01", "SP0 FC", "SP0 FF", "SP0 10 00 R 1", "SP0 01 R 3"};
    const auto first = std::search(sent.begin(), sent.end(), channel1.begin(), channel1.end());
    EXPECT_NE(first, sent.end());
    const double raw[4] = {80, 60, 50, 40};
    for (int ch = 1; ch <= 4; ++ch) {
        EXPECT_NEAR(Box.ChRawTemperature(ch), raw[ch - 1], 0.01) << ch;
        // Without the solid cell: the liquid cells' corrections.
        EXPECT_NEAR(Box.ChTemperature(ch), raw[ch - 1] * 1.05058 - 1.175, 0.01) << ch;
    }
    EXPECT_NEAR(Box.ChTemperature(1), 82.87, 0.01);
    EXPECT_TRUE(Box.IsCellConnected(htLiquid1));
    EXPECT_TRUE(Box.IsCellConnected(htSolid));
    EXPECT_FALSE(Box.IsRegTempCableSwitched());   // 80 and 60: not above 25 apart
    // With the solid cell: the channel corrections (gain 1, offset 0).
    Box.SetConnectedHeatings({htSolid});
    Sim.SetChannelTemperature(2, 50);
    Cycle(6000);
    EXPECT_NEAR(Box.ChTemperature(1), 80, 0.01);
    EXPECT_NEAR(Box.ChTemperature(2), 50, 0.01);
    EXPECT_TRUE(Box.IsRegTempCableSwitched());    // the mat 30 below the liquid
    EXPECT_FALSE(Box.IsSolidCableSwitched());
    EXPECT_FALSE(Box.Is4889ControlCableUsed());
    // A cable detection switched off takes every cell as connected.
    Box.SetEnableHWCellDetection(false);
    EXPECT_TRUE(Box.IsCellConnected(htNone));
    Box.SetEnableHWCellDetection(true);
    EXPECT_FALSE(Box.IsCellConnected(htNone));
}

TEST_F(KQ6351HeatingTest, ConverterNeverReadyFailsEachReadAtOnceAndClosesTheBoxAtTheSixth)
{
    // The converter answers the result register with its last result even
    // when no conversion is ready: that register is never read without
    // data-ready. Each read waits once for the conversion and fails; the
    // sixth read in a row closes the box.
    std::vector<QString> trace;
    SetKQ6351TraceSink([&](const QString& l) { trace.push_back(l); });
    std::vector<QString> commErrors;
    Box.OnCommError = [&](TComponent*, const QString& m) { commErrors.push_back(m); };
    Sim.SetChannelTemperature(1, 60);
    OpenBox();
    Box.SetDbg(true);
    Sim.SetConverterNeverReady(true);
    for (int read = 1; read <= 6; ++read) {
        SCOPED_TRACE(read);
        const uint32_t t0 = Clock.TickCount();
        EXPECT_EQ(Box.ReadADS1256Value(1), -333);
        const uint32_t waited = TicksSince(t0, Clock.TickCount());
        EXPECT_GT(waited, 3000u);
        EXPECT_LT(waited, 2u * 3000u);   // one wait for the conversion, no second attempt
        const bool failed = std::find(trace.begin(), trace.end(), QStringLiteral("ADC Failed 5000s")) != trace.end();
        EXPECT_EQ(failed, read == 6);
        EXPECT_EQ(Box.IsOpen(), read < 6);
    }
    SetKQ6351TraceSink(nullptr);
    EXPECT_EQ(Link.ErrorCode(), ceTimeOut);
    EXPECT_EQ(Count("SP0 FF"), 6);
    EXPECT_EQ(Count("SP0 01 R 3"), 0);
    EXPECT_EQ(Sim.UnreadyResultReads(), 0);
    EXPECT_NE(std::find(commErrors.begin(), commErrors.end(), QStringLiteral("Comm ReadADS1256Value")),
              commErrors.end());
}

TEST_F(KQ6351HeatingTest, ReadyAgainResetsTheCountOfReadsNotReady)
{
    Sim.SetChannelTemperature(2, 70);
    OpenBox();
    for (int round = 0; round < 2; ++round) {
        Sim.SetConverterNeverReady(true);
        for (int read = 0; read < 5; ++read)
            EXPECT_EQ(Box.ReadADS1256Value(2), -333);
        Sim.SetConverterNeverReady(false);
        EXPECT_NEAR(Box.ReadADS1256Value(2), 70, 0.01);
        EXPECT_TRUE(Box.IsOpen());
    }
    EXPECT_EQ(Sim.UnreadyResultReads(), 0);
}

TEST_F(KQ6351HeatingTest, ConverterSetUpLostIsRestoredAndSlowConversionsAreAwaited)
{
    OpenBox();
    Sim.SetChannelTemperature(3, 120);
    Sim.LoseConverterSetup();
    Sim.SetConversionTime(450);
    const uint32_t t0 = Clock.TickCount();
    EXPECT_NEAR(Box.ReadADS1256Value(3), 120, 0.01);
    EXPECT_GE(TicksSince(t0, Clock.TickCount()), 400u);
    const Texts sent = Sent();
    const auto init = std::search(sent.begin(), sent.end(), kConverterInit.begin(), kConverterInit.end());
    EXPECT_NE(init, sent.end()) << "converter not set up again";
    EXPECT_EQ(Sim.ConverterStatus() & 0x02, 0x02);
    // "00 00 00" is a failed read and the previous code stays.
    const uint32_t code = Box.ADCValue(3);
    Sim.SetZeroResults(true);
    EXPECT_EQ(Box.ReadADS1256Value(3), -333);
    EXPECT_EQ(Box.ADCValue(3), code);
    // An illegal channel raises.
    try {
        Box.ReadADS1256Value(5);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "GetADS1256Value illegal Channel 1..4");
    }
}

TEST_F(KQ6351HeatingTest, AmbientReadingsBetweenS92AndR92AndUnreadableRepliesKeepTheValue)
{
    OpenBox();
    Sim.SetAmbient(21.5, 40.5);
    Cycle(12000);
    EXPECT_DOUBLE_EQ(Box.Temperature(), 21.5);
    EXPECT_DOUBLE_EQ(Box.Humitity(), 40.5);
    const Texts sent = WithoutTemperatureStep(Sent());
    const Texts bracket = {"S92", "TEMP?", "*idn?", "HUM?", "*idn?", "R92"};
    EXPECT_NE(std::search(sent.begin(), sent.end(), bracket.begin(), bracket.end()), sent.end());
    Sim.SetReply("TEMP?", "x");
    Sim.SetReply("HUM?", "1e300");
    Cycle(12000);
    EXPECT_DOUBLE_EQ(Box.Temperature(), 21.5);
    EXPECT_DOUBLE_EQ(Box.Humitity(), 40.5);
}

TEST_F(KQ6351HeatingTest, AFailedSensorTakesItsHeaterToZeroWithinOneCycle)
{
    enum TFailure { fZeroReply, fImplausible, fSolidOutOfRange };
    const struct {
        THeatings Cell;
        TFailure Failure;
    } cases[] = {
        {htLiquid1, fZeroReply}, {htLiquid1, fImplausible}, {htLiquid2, fZeroReply},
        {htLiquid2, fImplausible}, {htSolid, fZeroReply},   {htSolid, fImplausible},
        {htSolid, fSolidOutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cell " << int(c.Cell) << " failure " << int(c.Failure));
        Sim.SetZeroResults(false);
        AllChannels(60);
        OpenBox();
        Box.SetConnectedHeatings({c.Cell});
        Box.SetRefTemperature(c.Cell, 80);
        Box.SetIsHeating(c.Cell, true);
        Box.SetSolidMaterial(smCommon);   // aims at the set point from the first step
        Cycle(6000);
        const int first = c.Cell == htLiquid2 ? 3 : 1;
        const std::vector<int> heaters = c.Cell == htSolid ? std::vector<int>{0, 1}
                                                           : std::vector<int>{c.Cell == htLiquid1 ? 0 : 1};
        for (int h : heaters)
            ASSERT_GT(Sim.PWMDuty(h), 0u) << "heater " << h << " not heating";
        switch (c.Failure) {
        case fZeroReply: Sim.SetZeroResults(true); break;
        case fImplausible: Sim.SetChannelTemperature(first + 1, 460); break;
        case fSolidOutOfRange: Sim.SetChannelTemperature(1, 360); break;
        }
        Cycle(6000);
        for (int h : heaters)
            EXPECT_EQ(Sim.PWMDuty(h), 0u) << "heater " << h;
        Box.Close();
    }
}

TEST_F(KQ6351HeatingTest, HeatersGoToZeroBeforeTheLinkIsGivenUp)
{
    // Result reads get no answer: the step gives the link up, and the box
    // records both heaters at 0 before the connection closes.
    AllChannels(60);
    OpenBox();
    Box.SetConnectedHeatings({htSolid});
    Box.SetRefTemperature(htSolid, 80);
    Box.SetIsHeating(htSolid, true);
    Box.SetSolidMaterial(smCommon);
    Cycle(6000);
    ASSERT_GT(Sim.PWMDuty(0), 0u);
    ASSERT_GT(Sim.PWMDuty(1), 0u);
    Sim.SetSilentResultReads(true);
    Sim.ClearCommands();
    // Service calls a second apart until the next temperature step gives up.
    for (int i = 0; i < 7 && Box.IsOpen(); ++i) {
        Clock.Advance(1000);
        Box.Update();
    }
    EXPECT_FALSE(Box.IsOpen());
    ASSERT_TRUE(Sim.WaitForOpenConnections(0));
    // Read after the close was seen: what the box holds as it lost the link.
    EXPECT_EQ(Sim.PWMDuty(0), 0u);
    EXPECT_EQ(Sim.PWMDuty(1), 0u);
    EXPECT_EQ(Sim.ConnectionCount(), 1);   // in the same step, on the same connection
    const Texts sent = Sent();
    const auto lastRead = std::find(sent.rbegin(), sent.rend(), QByteArray("SP0 01 R 3"));
    ASSERT_NE(lastRead, sent.rend());
    EXPECT_NE(std::find(sent.rbegin(), lastRead, QByteArray("PWM0=0 5000")), lastRead);
    EXPECT_NE(std::find(sent.rbegin(), lastRead, QByteArray("PWM1=0 5000")), lastRead);
}

TEST_F(KQ6351HeatingTest, EveryEndOfTheLinkLeavesBothHeatersAtZero)
{
    // The box's heater outputs as a heating left them (duties in counts);
    // the last one was set past the driver, which stored no duty.
    const struct {
        const char* Name;
        uint32_t Duty1, Duty2;
        bool Stored;
    } heatings[] = {{"solid cell", 750, 1105, true}, {"both liquid cells", 5000, 5000, true},
                    {"not stored", 2500, 0, false}};
    for (bool destroy : {false, true}) {
        for (const auto& h : heatings) {
            SCOPED_TRACE(std::string(h.Name) + (destroy ? ", destroyed" : ", closed"));
            auto box = std::make_unique<TKQ6351Device>();
            box->SetComDevice(&Link);
            box->Open();
            ASSERT_TRUE(box->IsOpen());
            if (h.Stored) {
                box->SetPWMDuty(ocHeat1, h.Duty1, 5000);
                box->SetPWMDuty(ocHeat2, h.Duty2, 5000);
            } else {
                Link.SendStr("PWM0=" + QByteArray::number(h.Duty1) + " 5000");
            }
            Sim.WaitIdle();
            ASSERT_EQ(Sim.PWMDuty(0), h.Duty1);
            ASSERT_EQ(Sim.PWMDuty(1), h.Duty2);
            if (destroy)
                box.reset();
            else
                box->Close();
            ASSERT_TRUE(Sim.WaitForOpenConnections(0));
            // Read once the end was seen: what the box was left with.
            EXPECT_EQ(Sim.PWMDuty(0), 0u);
            EXPECT_EQ(Sim.PWMDuty(1), 0u);
            const auto record = Sim.HeaterRecord();
            ASSERT_GE(record.size(), 2u);
            EXPECT_EQ(record.back().Connection, Sim.ConnectionCount());
        }
    }
}

TEST(KQ6351Simulation, StepAndConnectedHeatings)
{
    TManualClock clock(1000);
    TScopedClock scoped(clock);
    TKQ6351Device box;
    std::vector<int32_t> events;
    box.OnStatusChanged = [&](TComponent*, int32_t s) { events.push_back(s); };
    box.SetSimulation(true);
    box.SetConnectedHeatings({htLiquid1});
    box.SetChTemperature(1, 60);
    box.SetChTemperature(3, 60);
    box.Update();
    EXPECT_NEAR(box.ChTemperature(1), 41.7, 1e-9);   // half way to 23.4
    EXPECT_NEAR(box.ChTemperature(2), 41.7, 1e-9);
    EXPECT_DOUBLE_EQ(box.ChTemperature(3), 60);       // liquid cell 2 not connected
    EXPECT_EQ(events, (std::vector<int32_t>{102}));   // one notification per step
    // Heating towards its set point, and held within 0.05 of it.
    box.SetRefTemperature(htLiquid1, 80);
    box.SetIsHeating(htLiquid1, true);
    box.Update();
    EXPECT_NEAR(box.ChTemperature(1), 60.85, 1e-9);
    box.SetChTemperature(1, 79.96);
    box.Update();
    EXPECT_DOUBLE_EQ(box.ChTemperature(1), 79.96);
    EXPECT_TRUE(box.IsHeatTempStabilzed(htLiquid1, 0.05));
    EXPECT_FALSE(box.IsHeatTempStabilzed(htLiquid1, 0.03));
    // A heating that leaves the set gets both sensors at 23.3.
    box.SetConnectedHeatings({htLiquid2});
    EXPECT_EQ(box.ConnectedHeatings(), THeatingSet({htLiquid2}));
    EXPECT_DOUBLE_EQ(box.ChTemperature(1), 23.3);
    EXPECT_DOUBLE_EQ(box.ChTemperature(2), 23.3);
    EXPECT_DOUBLE_EQ(box.ChTemperature(3), 60);
    // Without simulation the setter only stores the set.
    box.SetSimulation(false);
    box.SetChTemperature(3, 70);
    box.SetConnectedHeatings({});
    EXPECT_DOUBLE_EQ(box.ChTemperature(3), 70);
}

// --- the temperature step on the real clock -----------------------------------------

namespace {

// The box with a way to run the temperature step at once (the service cycle
// runs it only when more than 5 s have passed since the last one).
class TStepBox : public TKQ6351Device {
public:
    void RunTemperatureStep()
    {
        HeatTicks = TickCount() - 5001;
        OnTimer(this);
    }
};

// The system clock and the box's own time-out: the converter's wait, the
// link's time-outs and the simulator's conversions all run in real time.
class KQ6351RealClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetReachabilityProbe(&Probe);
        ASSERT_TRUE(Sim.Start());
        Link.SetHost(QStringLiteral("127.0.0.1"));
        Link.SetAddress(QStringLiteral("127.0.0.1"));
        Link.SetPort(Sim.Port());
        Link.SetTimeOut(1000);
        Box.SetComDevice(&Link);
        for (int ch = 1; ch <= 4; ++ch)
            Sim.SetChannelTemperature(ch, 60);
        Sim.SetGreeting("LAN2IO");
        Box.SetConnectedHeatings({htLiquid1});
        Box.Open();
        ASSERT_TRUE(Box.IsOpen());
        // Liquid cell 1 heats towards 80 degrees C.
        Box.SetRefTemperature(htLiquid1, 80);
        Box.SetIsHeating(htLiquid1, true);
        Box.RunTemperatureStep();
        ASSERT_GT(Heater1(), 0u);
        Sim.ClearCommands();
    }
    void TearDown() override
    {
        SetKQ6351TraceSink(nullptr);
        SetReachabilityProbe(nullptr);
    }
    uint32_t Heater1()
    {
        Sim.WaitIdle();
        return Sim.PWMDuty(0);
    }
    int Count(const QByteArray& text)
    {
        Sim.WaitIdle();
        const Texts t = Sim.CommandTexts();
        return int(std::count(t.begin(), t.end(), text));
    }

    TCountingProbe Probe;
    TCtrlBoxSim Sim;
    TLANDevice Link;
    TStepBox Box;
};

}  // namespace

TEST_F(KQ6351RealClockTest, ConverterNeverReadyKeepsTheHeaterOffAndClosesTheBoxAtTheSixthStep)
{
    std::vector<QString> trace;
    SetKQ6351TraceSink([&](const QString& l) { trace.push_back(l); });
    Box.SetDbg(true);
    Sim.SetConverterNeverReady(true);   // the result register still answers the last result
    auto adcFailed = [&] {
        return std::find(trace.begin(), trace.end(), QStringLiteral("ADC Failed 5000s")) != trace.end();
    };
    int64_t longestStepMs = 0;
    for (int step = 1; step <= 6; ++step) {
        SCOPED_TRACE(step);
        QElapsedTimer t;
        t.start();
        Box.RunTemperatureStep();
        longestStepMs = std::max(longestStepMs, int64_t(t.elapsed()));
        ASSERT_EQ(Heater1(), 0u) << "the heater must not run on an unread sensor";
        EXPECT_EQ(Box.PWMDuty(ocHeat1), 0u);
        EXPECT_EQ(adcFailed(), step == 6);
        EXPECT_EQ(Box.IsOpen(), step < 6);
    }
    RecordProperty("LongestStepMs", int(longestStepMs));
    EXPECT_EQ(Link.ErrorCode(), ceTimeOut);
    EXPECT_EQ(Count("SP0 01 R 3"), 0);
    EXPECT_EQ(Sim.UnreadyResultReads(), 0);

    // Ready again: the next service call opens the box, the next step reads
    // and heats.
    Sim.SetConverterNeverReady(false);
    Box.Update();
    ASSERT_TRUE(Box.IsOpen());
    EXPECT_EQ(Heater1(), 0u);   // the box starts idle
    Box.RunTemperatureStep();
    EXPECT_GT(Heater1(), 0u);
    EXPECT_NEAR(Box.ChRawTemperature(1), 60, 0.01);
    EXPECT_EQ(Sim.UnreadyResultReads(), 0);
}

TEST_F(KQ6351RealClockTest, ResultReadWithoutReplyEndsTheStepAndTheNextCallReconnectsOnce)
{
    Sim.SetSilentResultReads(true);
    QElapsedTimer t;
    t.start();
    Box.RunTemperatureStep();
    RecordProperty("StepMs", int(t.elapsed()));
    EXPECT_LT(t.elapsed(), 5000) << "backstop: the step must not hold the main thread";
    // The read and its one repeat, then nothing more of the converter in
    // this step, and no reconnection inside it.
    const Texts sent = Sim.CommandTexts();
    EXPECT_EQ(Count("SP0 01 R 3"), 2);
    const auto lastRead = std::find(sent.rbegin(), sent.rend(), QByteArray("SP0 01 R 3"));
    for (auto it = sent.rbegin(); it != lastRead; ++it)
        EXPECT_FALSE(it->startsWith("SP0")) << it->constData();
    EXPECT_EQ(Sim.ConnectionCount(), 1);
    EXPECT_FALSE(Box.IsOpen());
    EXPECT_EQ(Box.PWMDuty(ocHeat1), 0u);
    for (int ch = 1; ch <= 4; ++ch)
        EXPECT_LE(Box.ChRawTemperature(ch), 0) << ch;   // no channel keeps an old reading

    // The next service call reconnects once; the box starts idle.
    Box.Update();
    EXPECT_TRUE(Box.IsOpen());
    EXPECT_EQ(Sim.ConnectionCount(), 2);
    EXPECT_EQ(Heater1(), 0u);
    Box.Update();
    EXPECT_EQ(Sim.ConnectionCount(), 2);

    Sim.SetSilentResultReads(false);
    Box.RunTemperatureStep();
    EXPECT_GT(Heater1(), 0u);
    EXPECT_EQ(Sim.ConnectionCount(), 2);
}

// A box that answers every request with the same garbage line is not
// connected anew over and over: while it never answers a block in step, at
// most one new connection per ReconnectIntervalMs (and one reopening of a
// box given up); nothing it answers is read as an input.
TEST_F(KQ6351DeviceTest, ABoxAnsweringGarbageIsNotReconnectedOverAndOver)
{
    Sim.SetGreeting("LAN2IO");
    OpenBox();
    Sim.SetReplyToAll("?!");
    const int before = Sim.ConnectionCount();
    const uint32_t start = Clock.TickCount();
    for (int i = 0; i < 10; ++i) {
        Clock.Advance(1000);
        Box.Update();
    }
    const uint32_t elapsed = TicksSince(start, Clock.TickCount());
    const int made = Sim.ConnectionCount() - before;
    EXPECT_LE(made, 2 * int(elapsed / TKQ6351Device::ReconnectIntervalMs + 1))
        << made << " connections in " << elapsed << " ms";
    EXPECT_GE(made, 1);
    EXPECT_TRUE(Box.IsEmergency() && Box.IsInterlock1() && Box.IsInterlock2()) << "inputs read from garbage";
    // A box in step again is read again.
    Sim.SetReplyToAll(QByteArray());
    Clock.Advance(TKQ6351Device::ReconnectIntervalMs);
    for (int i = 0; i < 3; ++i) {
        Clock.Advance(1000);
        Box.Update();
    }
    EXPECT_TRUE(Box.IsOpen());
    EXPECT_FALSE(Box.IsEmergency() || Box.IsInterlock1() || Box.IsInterlock2());
}

namespace {

int BoxIndexOf(const Texts& T, const QByteArray& Text, size_t From = 0)
{
    for (size_t i = From; i < T.size(); ++i)
        if (T[i] == Text)
            return int(i);
    return -1;
}

// A request that waits for its reply (an input, the identification, a
// sensor, a converter's read).
bool BoxRequestText(const QByteArray& C)
{
    return C.startsWith('I') || C == "*idn?" || C == "ACS?" || C == "TEMP?" || C == "HUM?" || C.contains(" R ");
}

}  // namespace

// The box on a thread of its own (as the program runs it), holding its reply
// to a request of the service cycle until the test lets it go: the caller's
// calls return while the reply is outstanding, none of them waits for the
// box on the caller's thread; a switch-off asked for meanwhile is off at
// once for the caller and goes out right after the reply (not after the
// cycle); the status events come to the caller's thread; Close ends the
// thread with the heaters at 0.
TEST(KQ6351OwnThread, ASlowBoxNeverHoldsTheCallersThread)
{
    TCountingProbe probe;
    SetReachabilityProbe(&probe);
    TCtrlBoxSim sim;
    sim.SetGreeting("LAN2IO");
    for (int ch = 1; ch <= 4; ++ch)
        sim.SetChannelTemperature(ch, 23.4);
    ASSERT_TRUE(sim.Start());
    TLANDevice link;
    link.SetHost(QStringLiteral("127.0.0.1"));
    link.SetAddress(QStringLiteral("127.0.0.1"));
    link.SetPort(sim.Port());
    // A held reply is waited for, however busy the machine (a backstop).
    link.SetTimeOut(60000);
    {
        TKQ6351Device box;
        box.SetComDevice(&link);
        box.SetOwnThread(true);
        ASSERT_TRUE(box.OwnThread());
        std::vector<int32_t> events;
        bool eventsOnCaller = true;
        box.OnStatusChanged = [&](TComponent*, int32_t Status) {
            events.push_back(Status);
            eventsOnCaller = eventsOnCaller && QThread::currentThread() == QCoreApplication::instance()->thread();
        };
        box.Open();
        ASSERT_TRUE(box.IsOpen());
        ASSERT_TRUE(box.SetHVOn());
        ASSERT_TRUE(box.IsHVOn());
        ASSERT_TRUE(box.WaitIdle(60000));
        ASSERT_TRUE(sim.Output(86));
        sim.HoldReplies();
        sim.ClearCommands();
        // A backstop: a caller that waits for the held reply gets it after
        // 60 s and fails below instead of hanging.
        std::mutex releaseLock;
        std::condition_variable releaseNow;
        bool released = false;
        std::thread releaser([&] {
            std::unique_lock<std::mutex> l(releaseLock);
            if (!releaseNow.wait_for(l, std::chrono::seconds(60), [&] { return released; }))
                sim.ReleaseReplies();
        });
        const std::function<void()> release = [&] {
            {
                std::lock_guard<std::mutex> l(releaseLock);
                released = true;
            }
            releaseNow.notify_all();
            if (releaser.joinable())
                releaser.join();
        };
        struct TReleaseAtEnd {
            const std::function<void()>& Release;
            ~TReleaseAtEnd() { Release(); }
        } releaseAtEnd{release};
        box.Update();
        ASSERT_TRUE(WaitUntil([&] { return sim.HeldReplies() > 0; }, 60000)) << "no request of the cycle";
        const Texts atHold = sim.CommandTexts();
        ASSERT_TRUE(!atHold.empty() && BoxRequestText(atHold.back())) << atHold.back().constData();
        box.SetHVOff(false);
        EXPECT_FALSE(box.IsHVOn()) << "off at once for the caller";
        EXPECT_FALSE(box.ACHVRelay());
        box.Update();
        QCoreApplication::processEvents();
        EXPECT_GT(sim.HeldReplies(), 0) << "the caller's calls waited for the reply";
        EXPECT_EQ(sim.CommandTexts().size(), atHold.size()) << "sent while the box's reply was outstanding";
        release();
        sim.ReleaseReplies();
        ASSERT_TRUE(WaitUntil([&] { return !sim.Output(86); }, 60000));
        // The cycle goes on after the switch-off (its next input read; the
        // switch-off asks the source's state itself).
        const auto nextInput = [&](const Texts& T) {
            for (size_t i = atHold.size(); i < T.size(); ++i)
                if (T[i].startsWith('I'))
                    return int(i);
            return -1;
        };
        ASSERT_TRUE(WaitUntil([&] { return nextInput(sim.CommandTexts()) >= 0; }, 60000));
        const Texts sent = sim.CommandTexts();
        const int off = BoxIndexOf(sent, "R86", atHold.size());
        ASSERT_GE(off, 0);
        EXPECT_LT(off, nextInput(sent)) << "the switch-off waited for the cycle's end";
        EXPECT_TRUE(WaitUntil([&] { return !events.empty(); }, 60000));
        EXPECT_TRUE(eventsOnCaller);
        box.Close();
        EXPECT_FALSE(box.OwnThread());
        EXPECT_FALSE(box.IsOpen());
        EXPECT_EQ(box.MainThreadWaits(), 0) << "the caller's thread waited for the box";
        EXPECT_TRUE(sim.WaitForOpenConnections(0, 60000));
        EXPECT_EQ(sim.PWMDuty(0), 0u);
        EXPECT_EQ(sim.PWMDuty(1), 0u);
    }
    SetReachabilityProbe(nullptr);
}

namespace {

// The switch-off cases of a box that goes silent (it takes and carries out
// commands, answers nothing) while the high voltage is on.
struct TSilentBoxCase {
    bool OffAsked;    // an off is asked while the box's thread waits for the reply
    bool Reconnect;   // the box takes a new connection after the loss
};

// The box's parts with the box on a thread of its own (as the program runs
// it): its thread ends and the probe goes before the parts do.
struct TOwnThreadParts : TBoxParts {
    TOwnThreadParts() = default;
    TOwnThreadParts(const TOwnThreadParts&) = delete;
    TOwnThreadParts& operator=(const TOwnThreadParts&) = delete;
    ~TOwnThreadParts()
    {
        Box.Close();
        SetReachabilityProbe(nullptr);
    }
};

}  // namespace

// The box on a thread of its own, the high voltage on; the box goes silent
// and the box's thread waits for a reply that never comes. An off asked
// meanwhile from another thread is off at once for the caller, and the
// lost connection's switch-off (as with the voltage on) reaches the box on
// the connection that was lost: relays 86 and 82 open there, whether the
// box then takes a new connection or refuses it, and nothing on a new one
// closes them again; the watchdog alarm is raised as with the voltage on.
// With no off asked the same holds.
TEST(KQ6351OwnThread, AnOffAskedWhileTheBoxWaitsForAReplyThatNeverComesReachesTheBox)
{
    const TSilentBoxCase cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    for (const TSilentBoxCase& c : cases) {
        SCOPED_TRACE(std::string(c.OffAsked ? "off asked" : "no off asked") +
                     (c.Reconnect ? ", reconnect accepted" : ", reconnect refused"));
        // The driver's waits move the clock; a reply's absence takes the
        // link's time-out in real time.
        TOwnThreadParts parts;
        TCtrlBoxSim& sim = parts.Sim;
        TKQ6351Device& box = parts.Box;
        // A request is given up after two time-outs: the off below is asked
        // well within them (5 s where the test asks one, room for a busy
        // machine; the program's 1 s where it asks none).
        ASSERT_TRUE(parts.Connect(c.OffAsked ? 2500 : 1000));
        sim.SetGreeting("LAN2IO");
        for (int ch = 1; ch <= 4; ++ch)
            sim.SetChannelTemperature(ch, 23.4);
        box.SetOwnThread(true);
        {
            box.Open();
            ASSERT_TRUE(box.IsOpen());
            ASSERT_TRUE(box.SetHVOn());
            ASSERT_TRUE(box.WaitIdle(60000));
            ASSERT_TRUE(sim.Output(86) && sim.Output(82));
            if (!c.Reconnect) {
                ASSERT_TRUE(sim.SetListening(false));
            }
            const int lostConnection = sim.ConnectionCount();
            const uint64_t lost = box.LostCount();
            sim.ClearCommands();
            sim.SetSilent(true);
            box.Update();
            ASSERT_TRUE(WaitUntil(
                [&] {
                    const Texts t = sim.CommandTexts();
                    return !t.empty() && BoxRequestText(t.back());
                },
                60000))
                << "no request of the cycle";
            if (c.OffAsked) {
                box.SetHVOff(false);
                EXPECT_FALSE(box.IsHVOn()) << "off at once for the caller";
                EXPECT_FALSE(box.ACHVRelay());
                ASSERT_EQ(box.LostCount(), lost) << "the off was asked after the loss was found";
            }
            ASSERT_TRUE(WaitUntil([&] { return box.LostCount() > lost; }, 60000));
            if (c.Reconnect) {
                // The box answers again on its new connection.
                ASSERT_TRUE(WaitUntil([&] { return sim.ConnectionCount() > lostConnection; }, 60000));
                sim.SetSilent(false);
            }
            ASSERT_TRUE(box.WaitIdle(120000));
            // One more service cycle: nothing switches on by itself.
            box.Update();
            ASSERT_TRUE(box.WaitIdle(120000));
            ASSERT_TRUE(sim.WaitIdle());

            const std::vector<TCtrlBoxSim::TCommand> cmds = sim.Commands();
            const auto onLost = [&](const char* Text) {
                return std::find_if(cmds.begin(), cmds.end(), [&](const TCtrlBoxSim::TCommand& x) {
                    return x.Connection == lostConnection && x.Text == Text;
                });
            };
            const bool r86 = onLost("R86") != cmds.end();
            EXPECT_TRUE(r86) << "relay 86 not opened on the connection that was lost";
            EXPECT_TRUE(onLost("R82") != cmds.end()) << "relay 82 not opened on the connection that was lost";
            for (const TCtrlBoxSim::TCommand& x : cmds) {
                if (x.Connection != lostConnection) {
                    EXPECT_NE(x.Text, QByteArray("S86")) << "closed again on a new connection";
                    EXPECT_NE(x.Text, QByteArray("S82")) << "closed again on a new connection";
                }
            }
            EXPECT_FALSE(sim.Output(86));
            EXPECT_FALSE(sim.Output(82));
            EXPECT_FALSE(box.IsHVOn());
            EXPECT_TRUE(box.IsWatchDog()) << "the loss with the voltage maybe on raises the alarm";
            EXPECT_EQ(box.IsOpen(), c.Reconnect);
            if (r86)
                std::printf("[ relays   ] %s, reconnect %s: relay 86 open %lld ms after the request with no reply\n",
                            c.OffAsked ? "off asked" : "no off asked", c.Reconnect ? "accepted" : "refused",
                            static_cast<long long>(onLost("R86")->RealMs - cmds.front().RealMs));
            box.Close();
            EXPECT_EQ(box.MainThreadWaits(), 0);
        }
    }
}
