/*
 * Exercises the device base class on its own, with no unit attached: setters store their values,
 * and some of them also report through the OnFWNotify and OnError callbacks. Two small helpers
 * stand in for the surroundings, one running test code in the middle of a status refresh and the
 * other collecting notifications. Where time matters, a manual clock is installed before the
 * device is used, so hold times and refresh intervals can be stepped to the exact millisecond.
 */
#include "links/KQ63xxDevices.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// A unit whose status refresh runs During while it waits for the unit.
class TSlowStatusDevice : public T63xxDeviceAbstract {
public:
    // Runs inside the refresh, so a test can advance the clock or request a second refresh at that
    // very moment. While it is empty the refresh ends at once.
    std::function<void()> During;
    int Runs = 0;
    void UpdateStatus() override
    {
        // Counted before During is called, so a refresh nested inside During would show as an
        // extra run.
        ++Runs;
        if (During)
            During();
    }
};

// Records every notification of a device.
struct TNotifyLog {
    std::vector<TMessage> Items;
    void Attach(T63xxDeviceAbstract& d)
    {
        // The handler holds a pointer to this log, so the log must stay in place for as long as
        // the device may notify.
        d.OnFWNotify = [this](TMessage& m) { Items.push_back(m); };
    }
};

}  // namespace

TEST(T63xxDeviceAbstract, ConstructorValues)
{
    T63xxDeviceAbstract d;
    EXPECT_EQ(d.Name(), "T63xxDeviceAbstract");
    EXPECT_EQ(d.ClassName(), "T63xxDeviceAbstract");
    EXPECT_EQ(d.ADCFullScale(), 8388608u);
    EXPECT_DOUBLE_EQ(d.ADCMaxVolt(), 2.5);
    EXPECT_EQ(d.StartupState(), 1);
    EXPECT_EQ(d.OpMode(), opEmergency);
    EXPECT_EQ(d.CapSwitch(), capNone);
    EXPECT_EQ(d.Connection(), cnGSTgA_B);
    EXPECT_EQ(d.GainREF(), gnGain1);
    EXPECT_EQ(d.TrafoSelection(), tsOff);
    EXPECT_EQ(d.InstrumentType(), itNone);
    EXPECT_EQ(d.TimerUpdateIdle(), 500);
    EXPECT_DOUBLE_EQ(d.ADCSamplingRate(), 48000.0);
    EXPECT_DOUBLE_EQ(d.DACFrequency(), 55.0);
    EXPECT_EQ(d.DACFullScale(), 0x7FFFu);
    EXPECT_DOUBLE_EQ(d.ACSMaxVoltagePP(), 5.0);
    // The effective value of a sine of 5.0 V peak to peak: 5.0 / (2 * sqrt(2)) = 1.76777.
    EXPECT_NEAR(d.ACSMaxVoltageEff(), 1.76777, 1e-5);
    EXPECT_EQ(d.LastStatusUpdate(), 0u);
    EXPECT_EQ(d.RawData(), nullptr);
}

TEST(T63xxDeviceAbstract, RangeChangeNotifiesAndRangesForTheHoldTime)
{
    TManualClock clock(5000);
    // Declared after the clock and therefore destroyed before it, so the installed clock never
    // outlives its object.
    TScopedClock scoped(clock);
    T63xxDeviceAbstract d;
    TNotifyLog log;
    log.Attach(d);

    d.SetRangeREF(0);  // the current value: nothing
    EXPECT_TRUE(log.Items.empty());
    EXPECT_FALSE(d.IsRanging());

    d.SetRangeREF(3);
    ASSERT_EQ(log.Items.size(), 1u);
    EXPECT_EQ(log.Items[0].Msg, wm_DeviceSettingsChanged);
    EXPECT_EQ(log.Items[0].WParam, 0);
    EXPECT_EQ(log.Items[0].LParam, lpRangeChanged);
    EXPECT_TRUE(d.IsRanging());
    // The change was made at 5000. At 5500 exactly 500 ms have passed and the device still counts
    // as ranging; at 5501 it no longer does.
    clock.Advance(500);
    EXPECT_TRUE(d.IsRanging());  // not more than the hold time yet
    clock.Advance(1);
    EXPECT_FALSE(d.IsRanging());

    d.SetRangeTEST(2);
    // The hold started by the REF change has run out by now, so it is the TEST change alone that
    // makes the device range again.
    EXPECT_EQ(log.Items.size(), 2u);
    EXPECT_TRUE(d.IsRanging());
    d.SetRangeTEST(2);
    EXPECT_EQ(log.Items.size(), 2u);

    // The shunt setters store without a word.
    d.SetShuntREF(5, gnGain2, gnGain10);
    // The first gain is the shunt's and the second the channel's own; different values for the two
    // make a swap visible below.
    d.SetShuntTEST(6, gnGain5, gnGain2);
    EXPECT_EQ(log.Items.size(), 2u);
    EXPECT_EQ(d.RangeREF(), 5);
    EXPECT_EQ(d.ShuntGainREF(), gnGain2);
    EXPECT_EQ(d.GainREF(), gnGain10);
    EXPECT_EQ(d.RangeTEST(), 6);
    EXPECT_EQ(d.ShuntGainTEST(), gnGain5);
    EXPECT_EQ(d.GainTEST(), gnGain2);
}

TEST(T63xxDeviceAbstract, ACSourceLevelIsStrictlyAboveTheFraction)
{
    T63xxDeviceAbstract d;
    struct Case { uint32_t Amplitude; double Level; bool Reached; };
    // Full scale is 32767, and 0.99 of it is 32439.33, so 32439 falls short and 32440 passes. At
    // level 0.0 an amplitude of 0 only equals the limit, which does not count as reached.
    const Case cases[] = {{32439, 0.99, false}, {32440, 0.99, true}, {0, 0.0, false}, {1, 0.0, true}};
    for (const Case& c : cases) {
        d.SetDACAmplitude(c.Amplitude);
        EXPECT_EQ(d.IsACSLevelReached(c.Level), c.Reached) << c.Amplitude << " at " << c.Level;
    }
}

TEST(T63xxDeviceAbstract, EventsAreOptionalAndErrorFiresOncePerChange)
{
    T63xxDeviceAbstract d;
    d.NotifySettingsChanged(lpStatusChanged);  // no receiver: dropped
    d.SetError(3);                              // no handler: still stored
    EXPECT_EQ(d.Error(), 3);

    std::vector<uint32_t> codes;
    d.OnError = [&](T63xxDeviceAbstract* s, uint32_t code) {
        EXPECT_EQ(s, &d);
        codes.push_back(code);
    };
    // The stored code is already 3 from before the handler was set, so nothing fires. Of the next
    // three calls, only the changes to 2 and back to 0 are reported.
    d.SetError(3);
    d.SetError(2);
    d.SetError(2);
    d.SetError(0);
    EXPECT_EQ(codes, (std::vector<uint32_t>{2, 0}));
}

TEST(T63xxDeviceAbstract, SimulatedDeviceStoresOnly)
{
    T63xxDeviceAbstract d;
    TNotifyLog log;
    log.Attach(d);
    EXPECT_FALSE(d.LoadDeviceSettings(QStringLiteral("x.cfg"), true));
    EXPECT_TRUE(d.DoLoadDeviceSettings());
    EXPECT_FALSE(d.StoreDeviceSettings(QStringLiteral("x.cfg")));
    EXPECT_FALSE(d.IsRunning());
    EXPECT_FALSE(d.IsHWSettingsRead());
    EXPECT_FALSE(d.HW_OVL_REF());
    EXPECT_FALSE(d.HW_OVL_TEST());

    d.SetDACAmplitude(1234);
    d.SetDACVoltageEff(0.8);  // the amplitude stays
    EXPECT_EQ(d.DACAmplitude(), 1234u);
    EXPECT_DOUBLE_EQ(d.DACVoltageEff(), 0.8);
    d.SetDACAmpFreq(99, 60.0);
    EXPECT_EQ(d.DACAmplitude(), 99u);
    EXPECT_DOUBLE_EQ(d.DACFrequency(), 60.0);

    d.SetHVOn(true);
    d.SetCapSwitch(capExtern);
    d.SetConnection(cnUSTA);
    d.SetTrafoSelection(ts10kV);
    d.SetGainPA(gnGain5);
    d.SetGainLINE(gnGain2);
    EXPECT_TRUE(log.Items.empty());  // none of these is announced by the base device
    EXPECT_TRUE(d.HVOn());
    EXPECT_EQ(d.TrafoSelection(), ts10kV);

    // The result follows the open or closed state: false until Close has been called, true
    // afterwards.
    EXPECT_FALSE(d.CancelIO());
    d.Close();
    EXPECT_TRUE(d.CancelIO());
}

TEST(T63xxDeviceAbstract, StatusFlagsDecodeTheStatusWord)
{
    T63xxDeviceAbstract d;
    // Sets bits 0 and 4 to 8. The three alarms are active low: they stay quiet because bits 5 to 7
    // are set.
    d.SetDeviceStatus(0x1F1);
    EXPECT_TRUE(d.IsPowerOk());
    EXPECT_FALSE(d.IsWatchDogOn());
    EXPECT_TRUE(d.IsSafetyOk());
    EXPECT_FALSE(d.IsEmergencyAlarm());  // bits 5..7 set: no alarm
    EXPECT_FALSE(d.IsHandHeldAlarm());
    EXPECT_FALSE(d.IsHVGNDAlarm());
    EXPECT_TRUE(d.IsHVOn());
    EXPECT_FALSE(d.IsCBConnected());
    // The word is 0x1E02, with bits 5 to 7 clear, so all three alarms are raised at once.
    d.SetDeviceStatus(0x0800 | 0x1000 | 0x0200 | 0x0400 | 0x2);
    EXPECT_TRUE(d.IsCBConnected());
    EXPECT_TRUE(d.IsResIndConnected());
    EXPECT_TRUE(d.IsPWMEnabled());
    EXPECT_TRUE(d.IsPWMFailed());
    EXPECT_TRUE(d.IsWatchDogOn());
    EXPECT_TRUE(d.IsEmergencyAlarm());
    EXPECT_TRUE(d.IsHandHeldAlarm());
    EXPECT_TRUE(d.IsHVGNDAlarm());
}

// The overrides note their name and then pass the value on to the base class, so the recorded list
// shows both that SetSettings goes through the virtual setters and in which order. A derived
// device that acts in its setters depends on that order.
TEST(T63xxDeviceAbstract, SetSettingsReappliesThroughTheVirtualSettersInOrder)
{
    struct TRecording : T63xxDeviceAbstract {
        std::vector<QString> Calls;
        void SetOpMode(TFWOPMode v) override { Calls.push_back("OpMode"); T63xxDeviceAbstract::SetOpMode(v); }
        void SetGainREF(TFWGains v) override { Calls.push_back("GainREF"); T63xxDeviceAbstract::SetGainREF(v); }
        void SetGainTEST(TFWGains v) override { Calls.push_back("GainTEST"); T63xxDeviceAbstract::SetGainTEST(v); }
        void SetRangeREF(int32_t v) override { Calls.push_back("RangeREF"); T63xxDeviceAbstract::SetRangeREF(v); }
        void SetRangeTEST(int32_t v) override { Calls.push_back("RangeTEST"); T63xxDeviceAbstract::SetRangeTEST(v); }
        bool UpdateCalled = false;
        void UpdateStatus() override { UpdateCalled = true; }
    } d;
    d.SetSettings();
    EXPECT_EQ(d.Calls, (std::vector<QString>{"OpMode", "GainREF", "GainTEST", "RangeREF", "RangeTEST"}));
    // The second argument decides whether a status refresh follows the load; the file name is
    // empty in both calls.
    d.LoadDeviceSettings(QString(), false);
    EXPECT_FALSE(d.UpdateCalled);
    d.LoadDeviceSettings(QString(), true);
    EXPECT_TRUE(d.UpdateCalled);
}

// A refresh never starts while another is under way (a slow unit's poll is
// never doubled), and the interval to the next counts from a refresh's end.
TEST(T63xxDeviceAbstract, AStatusRefreshNeverStartsBesideAnotherAndItsIntervalCountsFromItsEnd)
{
    TManualClock clock(1000);
    TScopedClock scoped(clock);
    TSlowStatusDevice d;
    bool due = true, once = true;
    d.During = [&] {
        clock.Advance(4500);  // five slow replies
        // With an interval of 0 a refresh is due at any time, so only the one already under way
        // can make this return false.
        due = d.UpdateStatusIfDue(0);
        once = d.UpdateStatusOnce();
    };
    // Starts at 1000 and ends at 5500, because During moves the clock while the refresh runs. Both
    // nested requests are refused, which leaves one run.
    EXPECT_TRUE(d.UpdateStatusIfDue(StatusRefreshInterval));
    EXPECT_FALSE(due);
    EXPECT_FALSE(once);
    EXPECT_EQ(d.Runs, 1);
    EXPECT_EQ(d.StatusRefreshes(), 1u);
    EXPECT_EQ(d.LastStatusUpdate(), 5500u);
    d.During = nullptr;
    // During is cleared, so later refreshes take no time on the manual clock. One millisecond
    // short of the interval, counted from 5500, is still too early; counting from the start at
    // 1000 would already have let this one through.
    clock.Advance(StatusRefreshInterval - 1);
    EXPECT_FALSE(d.UpdateStatusIfDue(StatusRefreshInterval));
    clock.Advance(1);
    EXPECT_TRUE(d.UpdateStatusIfDue(StatusRefreshInterval));
    // Follows directly on another refresh and still runs: this call does not look at the interval,
    // only at whether a refresh is under way.
    EXPECT_TRUE(d.UpdateStatusOnce());
    EXPECT_EQ(d.Runs, 3);
    EXPECT_EQ(d.StatusRefreshes(), 3u);
}
