// ctest-labels: threads
// The FireWire bus, device access and the measuring unit and AC source on a
// fake bus with a manual clock: bus time, register transfers, scans and plug
// events, host-controller resets, the unit's start, status and supervision.
#include "links/FW6360.h"
#include "links/FW6360s.h"

#include "engine/KQMessages.h"
#include "platform/Clock.h"
#include "platform/FakeFireWireKit.h"
#include "platform/FireWireIds.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/FWStreamEncoder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using fwtest::CycleTime;

// Rounds instead of truncating, since a product just below a whole tick would otherwise lose one.
// One second is 8000 cycles of 3072 ticks.
uint64_t Ticks(double Seconds) { return uint64_t(std::llround(Seconds * 24576000.0)); }

// The members' order matters: the kit and the clock are declared before the scopes that install
// them, so on destruction each scope ends while its object still exists. The clock moves only when
// a test advances it, which makes exact time comparisons possible.
struct FireWire : ::testing::Test {
    TFakeFireWireKit kit;
    TScopedFireWireKit useKit{kit};
    TManualClock clock{100000};
    TScopedClock useClock{clock};
};

// The register writes as (command, value) pairs of the command space.
std::vector<std::pair<uint32_t, uint32_t>> Commands(const TFakeFireWireKit& kit)
{
    // Turns bus addresses into offsets of the command space and swaps the values back from bus
    // order: a write to 0xF0000B10 is listed as command 16. An address below the base wraps to a
    // huge offset and so fails the comparison with the expected list.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& w : kit.Writes()) {
        EXPECT_EQ(w.High, 0xFFFFu);
        out.emplace_back(w.Low - 0xF0000B00u, SwapBytes32(w.BusValue));
    }
    return out;
}

}  // namespace

TEST_F(FireWire, BusTimeRunsOnAcrossTheSecondsWrapAndAReadErrorGivesZero)
{
    kit.AddNode(0, 0x1111, 0x2222);
    TFWBus bus;
    // The scan comes first because the bus time is read through a device; without one it is 0.
    bus.ScanDevices();
    kit.SetCycleTime(CycleTime(Ticks(126.5)));
    // The expected times count from second 126, the whole second of this first reading, so 126.5
    // on the bus is 0.5.
    EXPECT_NEAR(double(GetBusTime()), 0.5, 1e-9);
    // Adding to the raw word works because 127.25 s is a whole number of cycles: the offset field
    // is 0 there and 1536 stays below 3072 without a carry.
    kit.SetCycleTime(CycleTime(Ticks(127.25)) + 1536);  // half a cycle further
    EXPECT_NEAR(double(GetBusTime()), 1.25 + 1536 / 24576000.0, 1e-9);
    kit.SetCycleTime(CycleTime(Ticks(129.0)));  // the seconds field wrapped to 1
    // The seconds field has seven bits, so 129 is stored as 1. The running time has to add the
    // lost 128: 1 + 128 - 126 = 3.
    EXPECT_NEAR(double(GetBusTime()), 3.0, 1e-9);
    // The raw cycle time, unlike the bus time, is handed out as the register holds it, wrap
    // included.
    EXPECT_EQ(GetBusCycleTime(), CycleTime(Ticks(129.0)));
    TDebugCapture debug;
    // The failure stays switched on, so both of the following reads meet it.
    kit.FailCycleTime(true);
    EXPECT_EQ(double(GetBusTime()), 0.0);
    EXPECT_EQ(GetBusCycleTime(), 0u);
    EXPECT_TRUE(debug.Take().join(QString()).contains(QStringLiteral("CylceTimeError: ")));
}

TEST_F(FireWire, OneBusOnlyAndNoDeviceWithoutABus)
{
    try {
        // Created before the bus on purpose: the constructor has to throw here, and reaching the
        // next line fails the test.
        TFWDevice orphan;
        ADD_FAILURE() << "a device without a bus";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TFWDevice.Create: at one TFWBus has to be available");
    }
    TFWBus bus;
    try {
        TFWBus second;
        ADD_FAILURE() << "a second bus";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TFWBus.Create: only one TFWBus possible");
    }
    // The refused second bus must not have replaced or cleared the registered instance.
    EXPECT_EQ(TFWBus::Instance(), &bus);
}

TEST_F(FireWire, RegisterTransfersSwapBytesAndStopWhileTheBusChanges)
{
    kit.AddNode(0, FW6360GuidHigh, FW6360GuidLow);
    TFWBus bus;
    TFWDevice dev;
    dev.SetName(QStringLiteral("Dev"));
    dev.SetGUIDHigh(FW6360GuidHigh);
    dev.SetGUIDLow(FW6360GuidLow);
    std::vector<uint32_t> errors;
    dev.OnDeviceError = [&](T63xxDeviceAbstract*, uint32_t code) { errors.push_back(code); };
    bus.ScanDevices();

    // The kit holds register values in bus byte order, so the value is swapped going in. Status
    // registers start at 0xF0000D00, command registers at 0xF0000B00, and the calls take offsets
    // from these bases.
    kit.SetRegister(0, 0xFFFF, 0xF0000D00 + 20, SwapBytes32(0x12345678));
    uint32_t v = 0;
    EXPECT_EQ(dev.AsyncReadStatus(20, v), 0u);
    EXPECT_EQ(v, 0x12345678u);
    dev.SetDoAsyncSwapBytes(false);
    EXPECT_EQ(dev.AsyncReadStatus(20, v), 0u);
    // With swapping off the bytes arrive as they lie on the bus; the setting goes back on for the
    // writes below.
    EXPECT_EQ(v, 0x78563412u);
    dev.SetDoAsyncSwapBytes(true);

    EXPECT_EQ(dev.AsyncWriteCmd(16, 0x102, 0), 0u);
    ASSERT_EQ(kit.Writes().size(), 1u);
    EXPECT_EQ(kit.Writes()[0].Low, 0xF0000B10u);
    EXPECT_EQ(SwapBytes32(kit.Writes()[0].BusValue), 0x102u);

    // A bus change: nothing goes out and nothing is read until the scan ended.
    dev.ProcessMessage(WM_DEVICECHANGE, 0, 0);
    const int reads = kit.Reads();
    v = 7;
    // Transfers held back by a bus change return 0, the same as a transfer that worked. A caller
    // that has to know whether anything was moved must ask ScanFinished or CancelIO.
    EXPECT_EQ(dev.AsyncReadCmd(0, v), 0u);
    EXPECT_EQ(dev.AsyncWriteCmd(20, 1, 0), 0u);
    EXPECT_EQ(kit.Reads(), reads);
    EXPECT_EQ(kit.Writes().size(), 1u);
    EXPECT_FALSE(dev.ScanFinished());
    dev.ProcessMessage(WM_FW_SCAN_FINISHED, 0, 0);
    EXPECT_TRUE(dev.ScanFinished());
    EXPECT_FALSE(dev.CancelIO());

    // Failures: the kit's code and the error event; a short transfer.
    TDebugCapture debug;
    // Each of these settings affects the next transfer alone, so it has to stand directly before
    // the call it is meant for.
    kit.FailNextTransfer(FWErrInvalidParameter);
    EXPECT_EQ(dev.AsyncReadCSR(0x400, v), FWErrInvalidParameter);
    // A failed read clears the result and doesn't leave the old value in it.
    EXPECT_EQ(v, 0u);
    kit.ShortNextTransfer(2);
    EXPECT_EQ(dev.AsyncReadCmd(4, v), 0u);
    kit.ShortNextTransfer(3);
    EXPECT_EQ(dev.AsyncWriteCmd(4, 1, 0), 0u);
    // Three failures but two events: of the two short transfers one raises FWErrByteCount, while
    // both leave a log line and both return 0.
    EXPECT_EQ(errors, (std::vector<uint32_t>{FWErrInvalidParameter, FWErrByteCount}));
    const QString text = debug.Take().join(QString());
    EXPECT_TRUE(text.contains(QStringLiteral("returned invalid number of bytes (Exp 4), Got 2")));
    EXPECT_TRUE(text.contains(QStringLiteral("AsyncWriteCmd Dev returned invalid number of bytes (Exp 4), Got 3")));
    // The lock is free again after every transfer.
    EXPECT_TRUE(dev.Lock());
    // Gives back the lock just taken; a Lock that succeeded needs its Signal.
    dev.Signal();
}

// The unit sits at node 3 behind a foreign node 0, so a match by position instead of by GUID would
// give the wrong DeviceId. The second device, with a GUID that no node has, has to stay
// unconnected.
TEST_F(FireWire, AScanConnectsTheUnitByItsIdentifierAndAResetScansAgain)
{
    kit.AddNode(0, 0x00AA00BB, 0x00CC00DD);
    kit.AddNode(3, FW6360GuidHigh, FW6360GuidLow);
    TFWBus bus;
    std::vector<uint32_t> notified;
    bus.OnFWNotify = [&](TMessage& m) { notified.push_back(m.Msg); };
    TFWDevice dev;
    dev.SetName(QStringLiteral("FW6360"));
    dev.SetGUIDHigh(FW6360GuidHigh);
    dev.SetGUIDLow(FW6360GuidLow);
    TFWDevice absent;
    absent.SetGUIDHigh(1);
    TDebugCapture debug;
    bus.ScanDevices();

    EXPECT_EQ(bus.NumDevices(), 2);
    EXPECT_TRUE(bus.HasDevices());
    EXPECT_TRUE(dev.IsConnected());
    EXPECT_FALSE(absent.IsConnected());
    EXPECT_EQ(dev.DeviceId(), 3);
    EXPECT_EQ(bus.ActDevList(), (std::vector<TFWDevice*>{&dev}));
    EXPECT_EQ(dev.UniqIDStr(), QStringLiteral("50-125-C3-01-00"));
    EXPECT_TRUE(bus.TimerActive());
    // With nodes found the timer runs 2 s until the scan is announced; after a scan that found
    // none it is 5 s.
    EXPECT_EQ(bus.TimerInterval(), 2000);
    const QString text = debug.Take().join(QString());
    EXPECT_TRUE(text.contains(QStringLiteral("GUID 50C263-63600001 detected")));
    EXPECT_TRUE(text.contains(QStringLiteral("FW6360 found.")));
    // Connected again after the scan's disconnect: 2330 reaches the devices' listeners.
    ASSERT_TRUE(WaitUntil([&] { return std::count(notified.begin(), notified.end(), wm_DeviceSettingsChanged) >= 1; }));

    // The tick announces the finished scan to the active devices.
    dev.ProcessMessage(WM_DEVICECHANGE, 0, 0);
    bus.OnTimer();
    EXPECT_FALSE(bus.TimerActive());
    EXPECT_TRUE(dev.ScanFinished());

    // A bus reset seen by the reset thread scans again in the main thread.
    ASSERT_TRUE(WaitUntil([&] { return kit.BusResetWaiters() == 1; }));
    // The node goes before the signal so that the scan following the reset already finds it
    // missing.
    kit.RemoveNode(3);
    kit.SignalBusReset();
    ASSERT_TRUE(WaitUntil([&] { return debug.Take().join(QString()).contains(QStringLiteral("- B U S  R E S E T -")); }));
    ASSERT_TRUE(WaitUntil([&] { return !dev.IsConnected(); }));
    EXPECT_EQ(bus.NumDevices(), 1);

    // A local bus reset asked of the bus goes to the selected device.
    EXPECT_TRUE(bus.ForceBusReset(true));
    EXPECT_EQ(kit.BusResets(), (std::vector<uint32_t>{FWResetLocalNode}));
}

TEST_F(FireWire, PlugEventsRescanAndReachTheRegisteredDevices)
{
    TFWBus bus;
    TFWDevice dev;
    dev.SetGUIDHigh(FW6360GuidHigh);
    dev.SetGUIDLow(FW6360GuidLow);
    std::vector<uint32_t> seen;
    dev.OnNotification = [&](TComponent*, TMessage& m) { seen.push_back(m.Msg); };
    // The node exists before the plug event, since the scan set off by the event has to find it.
    kit.AddNode(0, FW6360GuidHigh, FW6360GuidLow);
    kit.Plug(QStringLiteral("\\\\?\\1394#unit"), true);
    ASSERT_TRUE(WaitUntil([&] { return dev.IsConnected() && !seen.empty(); }));
    EXPECT_EQ(seen.front(), WM_DEVICECHANGE);
    EXPECT_TRUE(dev.CancelIO());
    // Exact equality holds because this test doesn't advance the manual clock.
    EXPECT_EQ(bus.LastDeviceChange(), clock.TickCount());
    // A removal scans again; a short path is no device record and changes nothing.
    ASSERT_TRUE(WaitUntil([&] { return std::count(seen.begin(), seen.end(), wm_DeviceSettingsChanged) >= 1; }));
    seen.clear();
    kit.Plug(QStringLiteral("ab"), false);
    kit.Plug(QStringLiteral("\\\\?\\1394#unit"), false);
    kit.RemoveNode(0);
    ASSERT_TRUE(WaitUntil([&] { return !dev.IsConnected(); }));
    // Two plug events but one device change: the short path adds none.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), WM_DEVICECHANGE), 1);
}

TEST_F(FireWire, NoDevicesResetTheHostControllerAndTheTimerRepeatsIt)
{
    TFWBus bus;
    bus.ScanDevices();
    EXPECT_EQ(bus.NumDevices(), 0);
    // One reset is a pair of states, off and then on.
    EXPECT_EQ(kit.HostControllerStates(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(bus.TimerActive());
    EXPECT_EQ(bus.TimerInterval(), 5000);
    EXPECT_FALSE(bus.ForceOHCIResetDue());
    bus.OnTimer();  // not forced: the tick only announces the scan
    EXPECT_EQ(kit.HostControllerStates().size(), 2u);
    // Called unforced, the reset is only marked as due and the controller isn't touched; the next
    // timer tick carries it out, which adds the second pair of states.
    bus.OHCIReset(false);
    EXPECT_TRUE(bus.ForceOHCIResetDue());
    EXPECT_EQ(kit.HostControllerStates().size(), 2u);
    bus.OnTimer();
    EXPECT_EQ(kit.HostControllerStates(), (std::vector<bool>{false, true, false, true}));
    EXPECT_FALSE(bus.ForceBusReset(false));  // no selected device
}

TEST_F(FireWire, TheUnitStartsWithItsRegistersInOrderAndListensWithTheBlockGeometry)
{
    kit.AddNode(0, FW6360GuidHigh, FW6360GuidLow);
    TFWBus bus;
    TFW6360 unit;
    unit.SetName(QStringLiteral("FW6360"));
    bus.ScanDevices();
    // Drops whatever the scan may have written, so that the list starts with the measurement.
    kit.ClearWrites();
    unit.StartMeasurement();
    // The list is compared as a whole: order and repetitions count, and registers 16 and 20 are
    // each written twice.
    EXPECT_EQ(Commands(kit), (std::vector<std::pair<uint32_t, uint32_t>>{{16, 0}, {16, 258}, {20, 1}, {20, 257}}));
    ASSERT_NE(unit.ListenThread(), nullptr);
    EXPECT_TRUE(unit.ListenThread()->IsRunning());
    const TFWIsoResources r = kit.LastResources();
    EXPECT_TRUE(r.Listen);
    // 176 bytes are 44 quadlets, a full packet of 8 sets with its header and trailer. 1650 frames
    // at 8000 a second last 206.25 ms, and 16 such buffers 3.3 s.
    EXPECT_EQ(r.MaxBytesPerFrame, 176u);
    EXPECT_EQ(r.NumberOfBuffers, 16u);
    EXPECT_EQ(r.BufferSize, 1650u * 176u);
    EXPECT_EQ(unit.RangeREF(), 2);
    EXPECT_EQ(unit.RangeTEST(), 0);
    EXPECT_EQ(unit.TimerInterval(), 1000);
    unit.StopMeasurement();

    // The older model of the family gets its own sequence.
    unit.SetGUIDHigh(0x00123456);
    kit.ClearWrites();
    unit.StartMeasurement();
    EXPECT_EQ(Commands(kit), (std::vector<std::pair<uint32_t, uint32_t>>{
                                 {20, 2}, {24, 2}, {64, 34}, {16, 2}, {12, 0}, {28, 48}, {4, 1}, {8, 1}}));
}

TEST_F(FireWire, TheStatusWordDecodesIntoRangesGainsAndHeldOverloads)
{
    kit.AddNode(0, FW6360GuidHigh, FW6360GuidLow);
    TFWBus bus;
    TFW6360 unit;
    bus.ScanDevices();
    // The measuring mode is needed for the ranges to follow the status word.
    unit.SetOpMode(opMeasure);
    // From the low end: range 5 and gain code 2 for REF with the overload bit 6, range 3 and gain
    // code 1 for TEST with the overload bit 14, then the codes 3 for LINE at bit 20 and 2 for PA
    // at bit 28. Gain codes 1, 2 and 3 come out as gnGain2, gnGain5 and gnGain10.
    const uint32_t w = 5u | 2u << 4 | 1u << 6 | 3u << 8 | 1u << 12 | 1u << 14 | 6u << 16 | 3u << 20 | 4u << 24 |
                       2u << 28;
    kit.SetRegister(0, 0xFFFF, 0xF0000D00 + 20, SwapBytes32(w));
    unit.UpdateStatus();
    EXPECT_EQ(unit.FWSTATUS_2(), w);
    EXPECT_EQ(unit.RangeREF(), 5);
    EXPECT_EQ(unit.GainREF(), gnGain5);
    EXPECT_EQ(unit.RangeTEST(), 3);
    EXPECT_EQ(unit.GainTEST(), gnGain2);
    EXPECT_EQ(unit.GainLINE(), gnGain10);
    EXPECT_EQ(unit.GainPA(), gnGain5);
    EXPECT_TRUE(unit.HW_OVL_REF());
    EXPECT_TRUE(unit.HW_OVL_DUT());
    EXPECT_EQ(unit.LastStatusUpdate(), clock.TickCount());
    // The overload bits go, the flags stay for 3 s after the rising edge.
    unit.SetOpMode(opCalAC);
    // The low four bits now say range 7, which would show at once if the mode weren't respected.
    kit.SetRegister(0, 0xFFFF, 0xF0000D00 + 20, SwapBytes32(7u));
    unit.UpdateStatus();
    EXPECT_EQ(unit.RangeREF(), 5);  // outside the measuring mode the ranges stay
    // The clock hasn't moved since the first status word, so 2999 ms is just inside the hold time
    // and two more make 3001, just past it.
    clock.Advance(2999);
    EXPECT_TRUE(unit.HW_OVL_DUT());
    clock.Advance(2);
    EXPECT_FALSE(unit.HW_OVL_DUT());
    EXPECT_FALSE(unit.HW_OVL_REF());
    // A failed read is no status word: the last one stays.
    kit.FailNextTransfer(FWErrInvalidParameter);
    unit.UpdateStatus();
    EXPECT_EQ(unit.FWSTATUS_2(), 7u);
}

TEST_F(FireWire, TheUnitTimerWalksTheStartupAndReportsAStoppedTransmission)
{
    kit.AddNode(0, FW6360GuidHigh, FW6360GuidLow);
    TFWBus bus;
    TFW6360 unit;
    unit.SetName(QStringLiteral("FW6360"));
    std::vector<uint32_t> errors, notes;
    unit.OnDeviceError = [&](T63xxDeviceAbstract*, uint32_t code) { errors.push_back(code); };
    unit.OnNotification = [&](TComponent*, TMessage& m) { notes.push_back(m.Msg); };
    bus.ScanDevices();
    // The end of a scan starts the measurement of a connected unit, which leaves the start-up in
    // state 2.
    unit.ProcessMessage(WM_FW_SCAN_FINISHED, 0, 0);  // starts the measurement
    EXPECT_EQ(unit.StartupState(), 2);
    unit.ProcessMessage(wm_ChFastRawData, 0, 0);
    unit.ProcessMessage(wm_ChFastRawData, 0, 0);
    // Blocks are counted only for the unit's own channel, given in the first message parameter;
    // the fast and the normal blocks have separate counters.
    unit.ProcessMessage(wm_ChFastRawData, 7, 0);  // another channel
    unit.ProcessMessage(wm_ChRawData, 0, 0);
    EXPECT_EQ(unit.FastMeasCnt(), 2);
    EXPECT_EQ(unit.MeasCnt(), 1);

    unit.OnUnitTimer();
    EXPECT_EQ(unit.StartupState(), 3);
    EXPECT_EQ(unit.TimerInterval(), 4000);
    EXPECT_NE(std::find(notes.begin(), notes.end(), wm_FWFirstData), notes.end());
    // The tick remembers the fast block count. The next tick compares against it: an unchanged 2
    // means that nothing arrived in between and gives error 100.
    EXPECT_EQ(unit.LastMeasCnt(), 2);
    unit.OnUnitTimer();  // no AC source: the start-up waits; no block came: transmission stopped
    EXPECT_EQ(unit.StartupState(), 3);
    EXPECT_EQ(unit.Error(), 100);
    EXPECT_EQ(errors, (std::vector<uint32_t>{100}));
    EXPECT_EQ(unit.TimerInterval(), 5000);

    TFWACSourceDevice acs;
    unit.SetACSource(&acs);
    // A new block before each of the remaining ticks keeps the stop from being reported again, so
    // the error list ends with its single entry.
    unit.ProcessMessage(wm_ChFastRawData, 0, 0);
    unit.OnUnitTimer();
    EXPECT_EQ(unit.StartupState(), 4);
    unit.ProcessMessage(wm_ChFastRawData, 0, 0);
    unit.OnUnitTimer();
    // State 0 is the end of the start-up: the ticks went 2, 3, a wait in 3 for the AC source, 4
    // and then 0.
    EXPECT_EQ(unit.StartupState(), 0);
    EXPECT_TRUE(unit.CalibrationDone());
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(FireWire, TheACSourceTakesItsCommandsAndConvertsTheEffectiveVoltage)
{
    kit.AddNode(0, FW6360GuidHigh, FW6360GuidLow);
    TFWBus bus;
    TFWACSourceDevice acs;
    acs.SetName(QStringLiteral("ACS"));
    EXPECT_TRUE(acs.LocalNode());
    bus.ScanDevices();
    EXPECT_TRUE(acs.IsConnected());
    uint32_t v = 5;
    // The AC source answers this read itself with 0 and no error, overwriting the 5.
    EXPECT_EQ(acs.AsyncReadCSR(0, v), 0u);
    EXPECT_EQ(v, 0u);

    acs.SetVoltageEff(1.0);
    // The effective voltage is turned into a peak-to-peak value and scaled by 32768 per 5 V: 1 V
    // gives 2.828 / 5 * 32768, rounded to 18536. One step is about 0.00005 V, so the way back
    // agrees within the 0.0001 allowed.
    EXPECT_EQ(acs.Amplitude(), uint32_t(std::lround(std::sqrt(2.0) * 2 / 5.0 * 32768)));
    EXPECT_NEAR(acs.VoltageEff(), 1.0, 1e-4);

    acs.Start();
    ASSERT_NE(acs.Talker(), nullptr);
    EXPECT_EQ(acs.Talker()->Name(), QStringLiteral("ACS.IsoTalker"));
    EXPECT_EQ(acs.Talker()->Channel(), 2u);
    EXPECT_TRUE(acs.Talker()->IsRunning());
    // The talker can send only buffers the kit grants, so two are granted on its channel and then
    // waited for.
    kit.GrantTalk(2, 2);
    ASSERT_TRUE(kit.WaitSent(2, 2, 5000));
    EXPECT_TRUE(acs.IsRunning());
    // Commands act on the running talker: 24 sets the frequency in tenths of a hertz (600 is 60
    // Hz), 52 the amplitude, and 0 takes the amplitude back to 0.
    acs.AsyncWriteCmd(24, 600, 0);
    EXPECT_EQ(acs.Talker()->NewFrequency(), 600u);
    acs.AsyncWriteCmd(52, 1000, 0);
    EXPECT_EQ(acs.Talker()->NewAmplitude(), 1000u);
    acs.AsyncWriteCmd(0, 1, 0);
    EXPECT_EQ(acs.Talker()->NewAmplitude(), 0u);
    acs.AsyncWriteCmd(12, 5, 0);
    EXPECT_EQ(acs.Channel(), 5u);
    std::vector<uint32_t> errors;
    acs.OnDeviceError = [&](T63xxDeviceAbstract*, uint32_t code) { errors.push_back(code); };
    // The request drops the talker object, so a pointer taken from Talker() earlier must not be
    // used after this message.
    acs.ProcessMessage(wm_PCACReInit, 0, 0);  // the talker asks to be started again
    EXPECT_EQ(errors, (std::vector<uint32_t>{101}));
    EXPECT_EQ(acs.Talker(), nullptr);
}

// Uses TEST without the fixture, so no fake kit is installed and the default one without a bus is
// in effect.
TEST(FireWireNullKit, NoBusMeansNoDeviceAndNoBusyThread)
{
    TFWBus bus;
    TFW6360 unit;
    bus.ScanDevices();
    EXPECT_FALSE(bus.HasDevices());
    EXPECT_FALSE(unit.IsConnected());
    EXPECT_EQ(bus.SelDevice(), nullptr);
    EXPECT_EQ(double(GetBusTime()), 0.0);
    unit.StartMeasurement();  // nothing to listen to: no worker runs
    // The listening thread object exists even without a device; callers have to ask IsRunning, not
    // compare with null.
    ASSERT_NE(unit.ListenThread(), nullptr);
    EXPECT_FALSE(unit.ListenThread()->IsRunning());
    EXPECT_FALSE(unit.ListenThread()->IsThreadStarted());
    uint32_t v = 1;
    // Without a device a read reports an error, unlike a read held back by a bus change, which
    // returns 0.
    EXPECT_EQ(unit.AsyncReadStatus(20, v), FWErrNoDevice);
}
