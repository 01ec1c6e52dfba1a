// Sample frames on loopback: the capture tests see every one of them.
// ctest-resource-lock: loopback-frames
// The Ethernet measuring unit's driver against the simulated unit on loopback.
#include "links/TETHDevice.h"

#include "core/LogFile.h"
#include "engine/KQMessages.h"
#include "links/NetWorkTools.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"
#include "tools/ethunit/EthUnitSim.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// Time that moves by hand; a sleep takes a little real time (so the simulated
// unit on its own thread can answer) and then moves the clock on.
class TStepClock : public IClock {
public:
    uint32_t TickCount() override { return FNow.load(); }
    void Sleep(uint32_t ms) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(ms, 10)));
        FNow += ms;
        if (DuringSleep)
            DuringSleep();
    }
    void Advance(uint32_t ms) { FNow += ms; }
    // What happens while the driver waits (set before the driver runs).
    std::function<void()> DuringSleep;

private:
    std::atomic<uint32_t> FNow{100000};
};

class TEthYesProbe : public IReachabilityProbe {
public:
    std::atomic<int> Calls{0};
    bool PingHost(const QString&, uint32_t) override { return ++Calls, true; }
};

// A capture object that opens on request; frames are "seen" when the test says.
class TFakeCapture : public TETHFrameCapture {
public:
    bool Open() override
    {
        std::lock_guard<std::mutex> g(FLock);
        FOpen = OpenWorks || FAddress == WorkingAddress;
        return FOpen;
    }
    void Close() override
    {
        std::lock_guard<std::mutex> g(FLock);
        FOpen = false;
    }
    bool IsOpen() const override
    {
        std::lock_guard<std::mutex> g(FLock);
        return FOpen;
    }
    QString LocalAddress() const override
    {
        std::lock_guard<std::mutex> g(FLock);
        return FAddress;
    }
    void SetLocalAddress(const QString& a) override
    {
        std::lock_guard<std::mutex> g(FLock);
        FAddress = a;
    }
    // Set before the device uses the capture.
    bool OpenWorks = true;
    QString WorkingAddress;  // opens there even when OpenWorks is false

private:
    mutable std::mutex FLock;
    bool FOpen = false;
    QString FAddress;
};

class ETHDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetReachabilityProbe(&probe);
        SetETHCaptureFactory([this](TETHDevice&) {
            auto c = std::make_unique<TFakeCapture>();
            capture = c.get();
            return c;
        });
        ASSERT_TRUE(sim.Start());
        // The unit's frames "arrive" as soon as streaming is switched on.
        sim.SetStreamHook([this](bool on) {
            if (on && framesFlow.load() && device)
                device->SetLastUpdate(clock.TickCount());
        });
        // The driver waits for frames right after asking for the stream; the
        // unit's thread may not have read that request yet on a busy machine.
        clock.DuringSleep = [this] {
            if (framesFlow.load() && device && device->LastUpdate() == 0 && sim.WaitForStreaming(2000))
                device->SetLastUpdate(clock.TickCount());
        };
        device = std::make_unique<TETHDevice>();
        device->Timer()->stop();
        device->SetIPHostAddress("127.0.0.1");
        device->LanDevice()->SetPort(sim.Port());
        device->OnError = [this](T63xxDeviceAbstract*, uint32_t code) { errors.push_back(int(code)); };
        device->OnFWNotify = [this](TMessage& m) {
            if (m.Msg == wm_DeviceSettingsChanged)
                notes.push_back(int(m.LParam));
        };
    }
    void TearDown() override
    {
        device.reset();
        sim.Stop();
        SetETHCaptureFactory(nullptr);
        SetReachabilityProbe(nullptr);
    }
    // Open and first timer tick: identification, state sent, streaming started.
    void Connect()
    {
        device->SetCalibrationDone(true);  // the supervision runs in state 0
        device->Open();
        ASSERT_TRUE(device->LanDevice()->IsOpen());
        device->OnTimer(device.get());
        device->Timer()->stop();
        ASSERT_EQ(device->StartupState(), 0);
        ASSERT_EQ(device->Error(), 0);
        sim.ClearCommands();
        notes.clear();
    }
    // Sends a marker query and returns the commands the unit received before it.
    QList<QByteArray> Wire()
    {
        QByteArray r;
        device->Query("*IDN?", r);
        EXPECT_TRUE(sim.WaitForCommand("*IDN?"));
        QList<QByteArray> c = sim.Commands();
        c.removeLast();
        sim.ClearCommands();
        return c;
    }
    // Waits until the unit has accepted exactly n connections.
    bool Connections(int n)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < 200 && sim.ConnectionCount() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return sim.ConnectionCount() == n;
    }
    int Count(int code) const { return int(std::count(notes.begin(), notes.end(), code)); }

    TStepClock clock;
    TScopedClock scopedClock{clock};
    TEthYesProbe probe;
    TEthUnitSim sim;
    std::atomic<bool> framesFlow{true};
    TFakeCapture* capture = nullptr;
    std::unique_ptr<TETHDevice> device;
    std::vector<int> errors;
    std::vector<int> notes;
};

}  // namespace

TEST_F(ETHDevice, ConstructorValues)
{
    EXPECT_EQ(device->Name(), "TETHDevice");
    EXPECT_EQ(device->LanDevice()->Name(), "ETHDevice");
    EXPECT_EQ(device->LanDevice()->Owner(), device.get());
    EXPECT_EQ(device->UDPPort(), 23451);
    EXPECT_DOUBLE_EQ(device->ADCSamplingRate(), 48828.125);
    EXPECT_EQ(device->PCB_EEPROM(), (QStringList{"", ""}));
    EXPECT_EQ(device->ReconnectTimeOut(), 3000u);
    EXPECT_EQ(device->StartupState(), 1);
    TETHDevice fresh;
    EXPECT_EQ(fresh.LanDevice()->Port(), 23);
    EXPECT_TRUE(fresh.Timer()->isActive());
    EXPECT_EQ(fresh.Timer()->interval(), 1000);
    // Two private addresses of one /24 network.
    EXPECT_EQ(fresh.IPLocalAddress().section('.', 0, 2), fresh.IPHostAddress().section('.', 0, 2));
    EXPECT_NE(fresh.IPLocalAddress(), fresh.IPHostAddress());
    EXPECT_EQ(fresh.LanDevice()->Address(), fresh.IPHostAddress());
}

TEST_F(ETHDevice, IdentificationConfigurationAndStart)
{
    device->Open();
    EXPECT_TRUE(device->LanDevice()->IsOpen());
    EXPECT_EQ(device->LanDevice()->TimeOut(), 1000);
    EXPECT_GE(probe.Calls.load(), 1);
    EXPECT_FALSE(device->CancelIO());

    device->OnTimer(device.get());  // start-up state 1: reconnection
    EXPECT_EQ(device->StartupState(), 0);
    EXPECT_EQ(device->Error(), 0);
    EXPECT_EQ(device->DeviceId(), "MORVANE Instruments,ETH6360,000815,2.05");
    EXPECT_EQ(device->FirmwareVersion(), "2.05");
    EXPECT_EQ(device->PCB_EEPROM(), (QStringList{"6360-MB;REV C", "SN 000815;CAL 2024-03"}));
    EXPECT_EQ(device->ReconnectTimeOut(), 10000u);
    ASSERT_TRUE(sim.WaitForCommand("UDP 1"));
    EXPECT_EQ(sim.Commands(), (QList<QByteArray>{"*IDN?", "SETEEPROM? 0,0", "SETEEPROM? 1,0",
                                                 "INST 0", "OPM 0", "HVRANGE 0", "MMODE 6", "UDP 1"}));
    EXPECT_TRUE(sim.Streaming());
    EXPECT_TRUE(capture->IsOpen());
    EXPECT_TRUE(device->IsRunning());

    // Next tick: frames flow, so the device is connected and the calibration
    // check is due.
    device->OnTimer(device.get());
    EXPECT_TRUE(device->IsConnected());
    EXPECT_EQ(device->StartupState(), 2);
    device->OnTimer(device.get());
    EXPECT_EQ(device->StartupState(), 4);
    EXPECT_EQ(device->Timer()->interval(), 4000);
}

TEST_F(ETHDevice, ForeignIdentificationIsError1)
{
    sim.SetIdentification("OTHER,X,1,0.1");
    device->Open();
    device->OnTimer(device.get());
    EXPECT_EQ(device->Error(), 1);
    EXPECT_EQ(device->LanDevice()->ErrorCode(), ceConnectionFailure);
    EXPECT_NE(device->LastUpdate(), 0u);
    EXPECT_EQ(device->StartupState(), 0);
    EXPECT_EQ(errors, std::vector<int>{1});
}

TEST_F(ETHDevice, OpenRetriesFiveTimesThenGivesUp)
{
    struct TNoProbe : IReachabilityProbe {
        std::atomic<int> calls{0};
        bool PingHost(const QString&, uint32_t t) override
        {
            EXPECT_EQ(t, 250u);
            return ++calls, false;
        }
    } no;
    SetReachabilityProbe(&no);
    device->Open();
    EXPECT_EQ(no.calls.load(), 5);
    EXPECT_FALSE(device->LanDevice()->IsOpen());
    EXPECT_EQ(sim.ConnectionCount(), 0);
    EXPECT_FALSE(device->CheckConnection());
    SetReachabilityProbe(&probe);
}

TEST_F(ETHDevice, EachSetterPutsItsExactTextOnTheWire)
{
    Connect();
    device->SetShuntGainTEST(gnGain2);
    const struct {
        std::function<void()> set;
        QList<QByteArray> wire;
    } cases[] = {
        {[&] { device->SetOpMode(opMeasure); }, {"OPM 1"}},
        {[&] { device->SetRangeTEST(3); }, {"MRANGE 2, 3, 1"}},
        {[&] { device->SetRangeREF(2); }, {"MRANGE 1, 2, 0"}},
        {[&] { device->SetRangeREF(2); }, {"MRANGE 1, 2, 0"}},  // sent on every call
        {[&] { device->SetGainREF(gnGain5); }, {"GAIN 1, 2"}},
        {[&] { device->SetGainTEST(gnGain10); }, {"GAIN 2, 3"}},
        {[&] { device->SetGainLINE(gnGain2); }, {"GAIN 3, 1"}},
        {[&] { device->SetGainPA(gnGain1); }, {"GAIN 4, 0"}},
        {[&] { device->SetTrafoSelection(ts10kV); }, {"HVRANGE 2"}},
        {[&] { device->SetTrafoSelection(ts10kV); }, {"HVRANGE 2"}},
        {[&] { device->SetConnection(cnUSTA); }, {"MMODE 0"}},
        {[&] { device->SetCapSwitch(capCurrentBooster); }, {"RCAP 1"}},
        {[&] { device->SetCapSwitch(capCurrentBooster); }, {}},
        {[&] { device->SetCapSwitch(capExtern); }, {"RCAP 1"}},
        {[&] { device->SetCapSwitch(capIntern); }, {"RCAP 0"}},
        {[&] { device->SetHVOn(true); }, {"HVON 1"}},
        {[&] { device->SetHVOn(true); }, {}},
        {[&] { device->SetHVOn(false); }, {"HVON 0"}},
        {[&] { device->SetInstrumentType(it6390); }, {"INST 1"}},
        {[&] { device->SetDACAmplitude(32767); }, {"ACS 55.00, 7FFF"}},
        {[&] { device->SetDACAmplitude(32767); }, {}},
        {[&] { device->SetDACFrequency(50); }, {"ACS 50.00, 7FFF"}},
        {[&] { device->SetDACFrequency(50); }, {"ACS 50.00, 7FFF"}},
        {[&] { device->SetDACAmpFreq(100, 60.5); }, {"ACS 60.50, 64"}},
        {[&] { device->SetDACAmpFreq(100, 60.5); }, {}},
        {[&] { device->SetDACVoltageEff(device->ACSMaxVoltageEff() / 2); }, {"ACS 60.50, 4000"}},
    };
    int i = 0;
    for (const auto& c : cases) {
        c.set();
        EXPECT_EQ(Wire(), c.wire) << "case " << i;
        ++i;
    }
    // State that the setters leave behind.
    EXPECT_EQ(device->GainTEST(), gnGain10);
    EXPECT_EQ(sim.Shunt(2), 3);
    EXPECT_EQ(sim.ShuntGain(2), 1);
    EXPECT_EQ(sim.Amplitude(), 16384u);  // 16383.5 rounds to the even neighbour
    EXPECT_DOUBLE_EQ(device->DACVoltageEff(), device->ACSMaxVoltageEff() / 2);
}

TEST_F(ETHDevice, SetterNotifications)
{
    Connect();
    device->SetTrafoSelection(device->TrafoSelection());
    device->SetDACFrequency(device->DACFrequency());
    EXPECT_TRUE(notes.empty());
    device->SetTrafoSelection(ts15kV);
    device->SetConnection(cnUSTB);
    device->SetCapSwitch(capExtern);
    device->SetHVOn(true);
    EXPECT_EQ(Count(lpStatusChanged), 4);
    device->SetDACAmplitude(1000);
    device->SetDACFrequency(60);
    device->SetDACAmpFreq(1000, 60);
    EXPECT_EQ(Count(lpDACChanged), 2);
    EXPECT_NEAR(device->DACVoltageEff(), 1000.0 / 32767 * device->ACSMaxVoltageEff(), 1e-12);
    notes.clear();
    device->SetGainREF(device->GainREF());
    EXPECT_TRUE(notes.empty());
    device->SetGainREF(gnGain5);
    EXPECT_EQ(Count(lpRangeChanged), 1);
    EXPECT_TRUE(device->IsRanging());
    clock.Advance(601);
    EXPECT_FALSE(device->IsRanging());  // the unit's hold time is 600 ms
    // Modes that reset ranges and gains (fields only).
    Wire();
    device->SetOpMode(opMeasure);
    EXPECT_EQ(device->RangeREF(), -1);
    EXPECT_EQ(device->RangeTEST(), -1);
    device->SetOpMode(opCalAC);
    EXPECT_EQ(device->RangeREF(), 0);
    EXPECT_EQ(device->GainREF(), gnGain1);
    EXPECT_EQ(Wire(), (QList<QByteArray>{"OPM 1", "OPM 4"}));
}

TEST_F(ETHDevice, StatusWordsDecode)
{
    Connect();
    struct TFlags {
        bool power, watchdog, safety, emergency, handheld, hvgnd, hv, pwm, pwmfail, cb, resind;
    };
    auto flags = [&] {
        return TFlags{device->IsPowerOk(),      device->IsWatchDogOn(),  device->IsSafetyOk(),
                      device->IsEmergencyAlarm(), device->IsHandHeldAlarm(), device->IsHVGNDAlarm(),
                      device->IsHVOn(),         device->IsPWMEnabled(),  device->IsPWMFailed(),
                      device->IsCBConnected(),  device->IsResIndConnected()};
    };
    // The unit at rest: power and safety ok, no alarm.
    device->UpdateStatus();
    EXPECT_EQ(device->DeviceStatus(), 0xF1u);
    TFlags f = flags();
    EXPECT_TRUE(f.power && f.safety);
    EXPECT_FALSE(f.watchdog || f.emergency || f.handheld || f.hvgnd || f.hv || f.pwm || f.cb);
    EXPECT_EQ(Count(lpStatusChanged), 1);

    // High voltage on, booster and indicator connected, emergency button pressed.
    sim.SetCurrentBooster(true);
    sim.SetResistivityIndicator(true);
    sim.SetPWMFailed(true);
    device->SetHVOn(true);
    device->UpdateStatus();
    f = flags();
    EXPECT_TRUE(f.hv && f.pwm && f.watchdog && f.cb && f.resind && f.pwmfail);
    sim.SetAlarm(5, true);
    sim.SetAlarm(7, true);
    device->UpdateStatus();
    f = flags();
    EXPECT_TRUE(f.emergency && f.hvgnd);
    EXPECT_FALSE(f.handheld || f.hv);

    // The word with and without its prefix.
    for (const char* text : {"0x1F1", "1F1", " 0x1f1 "}) {
        sim.SetReply("STATUS?", text);
        device->UpdateStatus();
        EXPECT_EQ(device->DeviceStatus(), 0x1F1u) << text;
        f = flags();
        EXPECT_TRUE(f.power && f.safety && f.hv);
        EXPECT_FALSE(f.watchdog || f.emergency || f.handheld || f.hvgnd);
    }
    // Channel flags and overloads.
    sim.SetReply("STATUS?", "0x00A200F1");
    device->UpdateStatus();
    EXPECT_TRUE(device->GetChannelFlag(2));
    EXPECT_TRUE(device->GetChannelFlag(4));
    EXPECT_FALSE(device->GetChannelFlag(1));
    EXPECT_FALSE(device->GetChannelFlag(5));
    EXPECT_TRUE(device->GetChannelOverload(2));
    EXPECT_TRUE(device->HW_OVL_TEST());
    EXPECT_FALSE(device->HW_OVL_REF());
    EXPECT_TRUE(device->CH_OVL(2));
}

TEST_F(ETHDevice, StatusPollStopsWhenTheStatusQueryFails)
{
    Connect();
    device->LanDevice()->SetOutput(5);
    device->LanDevice()->SetInput(6);
    device->LanDevice()->SetTimeOut(100);
    sim.SetSilent(true);
    device->UpdateStatus();
    EXPECT_EQ(device->LanDevice()->ErrorCode(), ceTimeOut);
    // Trace switches restored, nothing recorded during the poll.
    EXPECT_EQ(device->LanDevice()->Output(), 5u);
    EXPECT_EQ(device->LanDevice()->Input(), 6u);
    EXPECT_TRUE(device->LanDevice()->DbgOutQueue()->IsEmpty());
    ASSERT_TRUE(sim.WaitForCommand("STATUS?"));
    EXPECT_EQ(sim.Commands(), QList<QByteArray>{"STATUS?"});
    // The next poll clears the link error first.
    sim.SetSilent(false);
    device->UpdateStatus();
    EXPECT_EQ(device->LanDevice()->ErrorCode(), 0);
}

TEST_F(ETHDevice, OverloadHoldLastsThreeSeconds)
{
    device->SetDeviceStatus(1u << 16);  // channel 1 overloaded, and it stays so
    EXPECT_TRUE(device->GetChannelOverload(1));
    clock.Advance(2999);
    EXPECT_TRUE(device->GetChannelOverload(1));
    EXPECT_TRUE(notes.empty());
    clock.Advance(1);
    EXPECT_FALSE(device->GetChannelOverload(1));
    EXPECT_EQ(Count(lpOverFlowChanged), 1);
    for (int i = 0; i < 7; ++i) {
        clock.Advance(1000);
        EXPECT_FALSE(device->GetChannelOverload(1));  // a bit that stays set does not restart
    }
    EXPECT_EQ(Count(lpOverFlowChanged), 1);
    // A new rising edge starts a new hold.
    device->SetDeviceStatus(0);
    EXPECT_FALSE(device->GetChannelOverload(1));
    device->SetDeviceStatus(1u << 16);
    EXPECT_TRUE(device->GetChannelOverload(1));
    EXPECT_FALSE(device->GetChannelOverload(0));
    EXPECT_FALSE(device->GetChannelOverload(5));
}

TEST_F(ETHDevice, CapacitorAndTapReadBackOn6390InMeasureMode)
{
    Connect();
    device->SetInstrumentType(it6390);
    device->SetOpMode(opMeasure);
    device->SetCapSwitch(capIntern);
    Wire();  // the commands above have reached the unit
    sim.SetCurrentBooster(true);
    sim.SetRCap(1);
    sim.SetHVRange(3);
    sim.ClearCommands();
    notes.clear();
    device->UpdateStatus();
    EXPECT_EQ(device->CapSwitch(), capCurrentBooster);
    EXPECT_EQ(device->TrafoSelection(), ts15kV);
    EXPECT_EQ(Count(lpStatusChanged), 1);
    // Read back only: no command goes out.
    const QList<QByteArray> wire = Wire();
    EXPECT_FALSE(wire.contains("RCAP 1"));
    EXPECT_FALSE(wire.contains("HVRANGE 3"));
    EXPECT_TRUE(wire.contains("RCAP?"));

    sim.SetReply("RCAP?", "2");
    sim.SetReply("HVRANGE?", "7");
    device->UpdateStatus();
    EXPECT_EQ(device->CapSwitch(), capCurrentBooster);
    EXPECT_EQ(device->TrafoSelection(), ts15kV);
    sim.SetCurrentBooster(false);
    sim.SetReply("RCAP?", "1");
    device->UpdateStatus();
    EXPECT_EQ(device->CapSwitch(), capExtern);
}

TEST_F(ETHDevice, OperatingModeReadBackKeepsModeOnBadReply)
{
    Connect();
    device->SetOpMode(opMeasure);
    device->SetDACAmplitude(1000);
    for (const char* bad : {"", "abc", "9", "-1"}) {
        sim.SetReply("OPM?", bad);
        device->UpdateStatus();
        EXPECT_EQ(device->OpMode(), opMeasure) << bad;
    }
    sim.ClearReplies();
    sim.SetOpMode(2);  // the unit changed its mode by itself
    sim.ClearCommands();
    device->UpdateStatus();
    EXPECT_EQ(device->OpMode(), opCalOffset);
    EXPECT_TRUE(Wire().contains("OPM 2"));
    // No OPM? while the source is at 0.
    device->SetDACAmplitude(0);
    sim.ClearCommands();
    device->UpdateStatus();
    EXPECT_FALSE(Wire().contains("OPM?"));
}

TEST_F(ETHDevice, SourceReadBackResendsSetPointOnlyBeyondTolerance)
{
    Connect();
    device->SetDACAmpFreq(32767, 55.0);
    Wire();
    const struct {
        const char* reply;
        bool resend;
    } cases[] = {
        {"55.00, 32767", false}, {"55.005, 32767", false}, {"55.02, 32767", true},
        {"54.98, 32767", true},  {"55.00, 32766", true},   {"55.00", false},
        {"", false},             {"x, y", false},          {"55.00, 7FFF", false},
    };
    for (const auto& c : cases) {
        sim.SetReply("ACS?", c.reply);
        sim.ClearCommands();
        device->UpdateStatus();
        EXPECT_EQ(Wire().contains("ACS 55.00, 7FFF"), c.resend) << c.reply;
    }
    EXPECT_EQ(device->DACAmplitude(), 32767u);
    EXPECT_DOUBLE_EQ(device->DACFrequency(), 55.0);
}

TEST_F(ETHDevice, RangesReadBackAndChangeNotification)
{
    Connect();
    sim.SetRange(1, 4, 2, 3);
    sim.SetRange(2, 1, 0, 1);
    device->UpdateStatus();
    EXPECT_EQ(device->RangeREF(), 4);
    EXPECT_EQ(device->ShuntGainREF(), gnGain5);
    EXPECT_EQ(device->GainREF(), gnGain10);
    EXPECT_EQ(device->RangeTEST(), 1);
    EXPECT_EQ(device->ShuntGainTEST(), gnGain1);
    EXPECT_EQ(device->GainTEST(), gnGain2);
    EXPECT_EQ(Count(lpRangeChanged), 1);
    device->UpdateStatus();
    EXPECT_EQ(Count(lpRangeChanged), 1);  // nothing new

    int32_t shunt = 7;
    TFWGains sg = gnGain2, g = gnGain2;
    sim.SetReply("MRANGE? 1", "2, 9, 1");  // wrong channel: nothing changes
    sim.SetReply("GAIN? 1", "1, x");
    EXPECT_FALSE(device->UpdateRange(1, shunt, sg, g));
    EXPECT_EQ(shunt, 7);
    EXPECT_EQ(sg, gnGain2);
    sim.SetReply("MRANGE? 1", " 1 , 5 , 9 ");  // shunt gain out of range: kept
    sim.SetReply("GAIN? 1", "1,3");
    EXPECT_TRUE(device->UpdateRange(1, shunt, sg, g));
    EXPECT_EQ(shunt, 5);
    EXPECT_EQ(sg, gnGain2);
    EXPECT_EQ(g, gnGain10);
}

TEST_F(ETHDevice, NoFramesAfterStartGivesError200)
{
    Connect();
    framesFlow = false;
    const uint32_t t0 = clock.TickCount();
    device->StartMeasurement();
    EXPECT_EQ(device->Error(), 200);
    EXPECT_EQ(device->LastUpdate(), 0u);
    // Four seconds, then a tenth of a second four times per local address.
    EXPECT_EQ(clock.TickCount() - t0, 4000u + 400u * uint32_t(GetLocalIPList().size()));
    EXPECT_EQ(capture->LocalAddress(), GetLocalIPList().last());
    EXPECT_FALSE(device->IsRunning());
}

TEST_F(ETHDevice, NoFramesWithoutIdentificationStringsGivesError3)
{
    sim.SetEEPROM(1, "  ");
    Connect();
    framesFlow = false;
    device->StartMeasurement();
    EXPECT_EQ(device->Error(), 3);
    EXPECT_EQ(Wire(), (QList<QByteArray>{"UDP 1", "UDP 1"}));
}

TEST_F(ETHDevice, FramesOnAnotherAdapterAreFound)
{
    Connect();
    // The configured adapter cannot capture; the loopback adapter sees frames.
    framesFlow = false;
    capture->Close();
    capture->OpenWorks = false;
    capture->WorkingAddress = "127.0.0.1";
    // Frames come in while the driver waits, but only where the capture is open.
    clock.DuringSleep = [&] {
        if (capture->IsOpen() && capture->LocalAddress() == "127.0.0.1")
            device->SetLastUpdate(clock.TickCount());
    };
    device->StartMeasurement();
    clock.DuringSleep = nullptr;
    EXPECT_EQ(device->Error(), 0);
    EXPECT_NE(device->LastUpdate(), 0u);
    EXPECT_EQ(device->IPLocalAddress(), "127.0.0.1");
    EXPECT_TRUE(device->IsRunning());
}

TEST_F(ETHDevice, DroppedConnectionReconnects)
{
    Connect();
    device->OnTimer(device.get());
    ASSERT_TRUE(device->IsRunning());
    ASSERT_TRUE(Connections(2));  // open, and again by the first reconnection
    const int n = 2;
    sim.DropConnections();
    device->UpdateStatus();  // the poll finds the connection gone
    EXPECT_EQ(device->LanDevice()->ErrorCode(), ceConnectionFailure);

    // The last frame was seen just now: the command link alone is connected
    // again, the stream is not touched.
    device->SetLastUpdate(clock.TickCount());
    sim.ClearCommands();
    device->OnTimer(device.get());
    EXPECT_TRUE(Connections(n + 1));
    EXPECT_FALSE(sim.Commands().contains("UDP 0"));
    EXPECT_EQ(device->LanDevice()->ErrorCode(), 0);
    // Frames missing longer than the reconnect time-out: reconnection.
    clock.Advance(10001);
    device->OnTimer(device.get());
    EXPECT_TRUE(Connections(n + 2));
    EXPECT_EQ(device->Error(), 0);
    EXPECT_EQ(device->LanDevice()->ErrorCode(), 0);
    EXPECT_EQ(device->ReconnectTimeOut(), 10000u);
    EXPECT_TRUE(device->IsRunning());
    ASSERT_TRUE(sim.WaitForCommand("UDP 1"));
    QByteArray r;
    EXPECT_TRUE(device->Query("OPM?", r));
}

TEST_F(ETHDevice, StaleFramesAndSilentUnitLeadToReconnection)
{
    Connect();
    ASSERT_TRUE(Connections(2));  // open, and again by the first reconnection
    const int n = 2;
    // Frames stopped more than the reconnect time-out ago.
    clock.Advance(10001);
    device->OnTimer(device.get());
    EXPECT_TRUE(Connections(n + 1));

    // Never any frame: after twice the reconnect time-out the link is marked
    // failed, and the next tick reconnects.
    framesFlow = false;
    device->SetLastUpdate(0);
    device->OnTimer(device.get());  // stamps nothing new: supervision already started
    clock.Advance(20001);
    device->OnTimer(device.get());
    EXPECT_EQ(device->LanDevice()->ErrorCode(), ceConnectionFailure);
    EXPECT_TRUE(Connections(n + 1));
    device->OnTimer(device.get());
    EXPECT_TRUE(Connections(n + 2));
}

TEST_F(ETHDevice, DeviceSettingsTransferHoldsSupervisionBack)
{
    Connect();
    ASSERT_TRUE(Connections(2));  // open, and again by the first reconnection
    const int n = 2;
    device->SetDoStoreDeviceSettings(true);
    device->LanDevice()->Error(ceConnectionFailure);
    clock.Advance(10001);  // and no frame for longer than the reconnect time-out
    device->OnTimer(device.get());
    EXPECT_TRUE(Connections(n));
    device->SetDoStoreDeviceSettings(false);
    device->OnTimer(device.get());
    EXPECT_TRUE(Connections(n + 1));
}

TEST_F(ETHDevice, LateReplyNeverAnswersTheNextQuery)
{
    Connect();
    device->LanDevice()->SetTimeOut(100);
    sim.SetReplyDelay(300);
    QByteArray r;
    EXPECT_FALSE(device->Query("MRANGE? 1", r));
    EXPECT_EQ(device->LanDevice()->ErrorCode(), ceTimeOut);
    sim.SetReplyDelay(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the late reply is pending
    device->LanDevice()->Error(0);
    EXPECT_TRUE(device->Query("GAIN? 1", r));
    EXPECT_EQ(r, "1, 0");
}

TEST_F(ETHDevice, LateReplyInAPollNeverAnswersTheNextPoll)
{
    Connect();
    sim.SetRange(1, 4, 2, 3);
    sim.SetRange(2, 1, 0, 1);
    sim.SetAlarm(5, true);
    device->UpdateStatus();
    const uint32_t word = sim.StatusWord();
    ASSERT_EQ(device->DeviceStatus(), word);
    device->LanDevice()->SetTimeOut(300);
    sim.SetLateReply("MRANGE? 1", 450);
    device->UpdateStatus();   // "MRANGE? 1" times out, the rest of the poll is skipped
    device->UpdateStatus();   // the late reply is on its way meanwhile
    EXPECT_EQ(device->DeviceStatus(), word);
    EXPECT_EQ(device->RangeREF(), 4);
    EXPECT_EQ(device->ShuntGainREF(), gnGain5);
    EXPECT_EQ(device->GainREF(), gnGain10);
    EXPECT_EQ(device->RangeTEST(), 1);
    EXPECT_EQ(device->ShuntGainTEST(), gnGain1);
    EXPECT_EQ(device->GainTEST(), gnGain2);
    EXPECT_EQ(device->LanDevice()->ErrorCode(), 0);
}

TEST_F(ETHDevice, RepliesOfTheWrongShapeKeepTheOldValues)
{
    Connect();
    sim.SetRange(1, 4, 2, 3);
    sim.SetRange(2, 1, 0, 1);
    device->UpdateStatus();
    const uint32_t word = device->DeviceStatus();
    device->LanDevice()->SetTimeOut(300);
    // Answers in the shape of another query, and garbage.
    sim.SetReply("GAIN? 1", "1, 2, 1");
    sim.SetReply("MRANGE? 2", "2, 5");
    device->UpdateStatus();
    EXPECT_EQ(device->GainREF(), gnGain10);
    EXPECT_EQ(device->RangeTEST(), 1);
    EXPECT_EQ(device->ShuntGainTEST(), gnGain1);
    EXPECT_EQ(device->GainTEST(), gnGain2);   // the query after them is read right
    sim.ClearReplies();
    sim.SetReply("STATUS?", "ERR");
    device->UpdateStatus();
    EXPECT_EQ(device->DeviceStatus(), word);   // not read as all alarms raised
    EXPECT_EQ(device->LanDevice()->ErrorCode(), ceTimeOut);
    sim.ClearReplies();
    device->UpdateStatus();
    EXPECT_EQ(device->LanDevice()->ErrorCode(), 0);
    EXPECT_EQ(device->DeviceStatus(), word);
}

TEST_F(ETHDevice, CommandLinkDroppedWhileFramesFlowIsReconnected)
{
    Connect();
    ASSERT_TRUE(Connections(2));   // open, and again by the first reconnection
    ASSERT_TRUE(capture->IsOpen());
    sim.DropConnections();
    for (int i = 0; i < 500 && sim.ClientCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sim.ClearCommands();
    // Timer ticks while frames keep arriving, within the reconnect time-out.
    const uint32_t t0 = clock.TickCount();
    while (sim.ConnectionCount() < 3 && TicksSince(t0, clock.TickCount()) < device->ReconnectTimeOut()) {
        clock.Advance(1000);
        device->SetLastUpdate(clock.TickCount());
        device->OnTimer(device.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(Connections(3));
    // The stream went on untouched, and commands reach the unit again.
    EXPECT_TRUE(capture->IsOpen());
    EXPECT_FALSE(sim.Commands().contains("UDP 0"));
    EXPECT_TRUE(device->IsRunning());
    device->SetGainLINE(gnGain5);
    EXPECT_TRUE(sim.WaitForCommand("GAIN 3, 2"));
    QByteArray r;
    EXPECT_TRUE(device->Query("OPM?", r));
}

TEST_F(ETHDevice, DebugCommand)
{
    Connect();
    device->SetDbgSendStr("*IDN?");
    device->UpdateDbgInfo();
    EXPECT_EQ(device->DbgAnswerStr(), "MORVANE Instruments,ETH6360,000815,2.05");
    EXPECT_TRUE(device->DbgSendStr().isEmpty());
    device->SetDbgSendStr("HVRANGE 1");
    device->UpdateDbgInfo();
    EXPECT_EQ(device->DbgAnswerStr(), "");
    ASSERT_TRUE(sim.WaitForCommand("HVRANGE 1"));
    EXPECT_EQ(sim.HVRange(), 1);
    device->LanDevice()->SetTimeOut(100);
    sim.SetSilent(true);
    device->SetDbgSendStr("OPM?");
    device->UpdateDbgInfo();
    EXPECT_EQ(device->DbgAnswerStr(), "TimeOut");
}

TEST_F(ETHDevice, IdentificationStringsWritten)
{
    Connect();
    device->SetPCB_EEPROM({"NEW-A", "NEW-B"});
    device->WritePCB_EEPROM();
    errors.clear();
    device->UpdateStatus();
    EXPECT_EQ(sim.EEPROM(0), "NEW-A");
    EXPECT_EQ(sim.EEPROM(1), "NEW-B");
    EXPECT_EQ(device->PCB_EEPROM(), (QStringList{"NEW-A", "NEW-B"}));
    EXPECT_FALSE(device->HWSettingsFailed());
    EXPECT_EQ(errors, std::vector<int>{0});  // reported although the code did not change
    // Done: the next poll writes nothing.
    sim.ClearCommands();
    device->UpdateStatus();
    EXPECT_FALSE(Wire().contains("SETEEPROM 0,0,NEW-A"));

    device->SetPCB_EEPROM({"A", ""});
    device->WritePCB_EEPROM();
    device->UpdateStatus();
    EXPECT_TRUE(device->HWSettingsFailed());
    EXPECT_EQ(device->Error(), 2);
}

TEST_F(ETHDevice, SettingsUnderTheComponentName)
{
    TTempFolder dir;
    const QString file = dir.File("kq.cfg");
    device->SetName("Lan6360");
    device->SetIPLocalAddress("127.0.0.1");
    device->StoreSettings(file);
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadString("Lan6360", "IPLocalAddress"), "127.0.0.1");
    EXPECT_EQ(ini.ReadString("Lan6360", "IPHostAddress"), "127.0.0.1");
    EXPECT_EQ(ini.ReadInteger("Lan6360", "Port", 0), int(sim.Port()));

    ini.WriteString("Lan6360", "IPHostAddress", "127.0.0.2");
    ini.WriteInteger("Lan6360", "Port", 4711);
    ini.UpdateFile();
    device->LoadSettings(file);
    EXPECT_EQ(device->IPHostAddress(), "127.0.0.2");
    EXPECT_EQ(device->LanDevice()->Address(), "127.0.0.2");
    EXPECT_EQ(device->LanDevice()->Port(), 4711);
    EXPECT_EQ(capture->LocalAddress(), "127.0.0.1");

    TETHDevice other;
    other.SetName("Lan6360");
    other.LoadSettings(dir.File("missing.cfg"));  // defaults stay
    EXPECT_EQ(other.LanDevice()->Port(), 23);
}
