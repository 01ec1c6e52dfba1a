// Power-amplifier supervision on the manual clock.
#include "engine/KQPwrAmpSuperVision.h"

#include "platform/Clock.h"
#include "platform/IniFile.h"

#include <gtest/gtest.h>

namespace {

// Feeds hand-made input blocks to the supervision and checks the current class, the limits in
// force, the countdown text and the high-voltage switch-off. Measuring builds a valid block with
// measurement and high voltage on, and a test then changes just the fields it is about. In the
// fixture, time moves through clock.Advance and switch-offs are counted in hvOff, so a countdown
// of half an hour runs without waiting. Blocks go in through Update where counting and tripping
// matter, or straight to GetPowerOnTime where the classification alone is tested. The settings
// test needs neither clock nor callback and works on its own object.
TPwrAmpInputs Measuring(double current, double freq = 50, double ratio = 0)
{
    TPwrAmpInputs in;
    in.IsMeasuring = in.IsHVOn = in.DataValid = true;
    in.AmpCurrentEff = current;
    in.UEff = 1000;
    in.DACFrequency = freq;
    in.ACSInOutRatio = ratio;
    in.DACAmplitude = 500;
    in.DACFullScale = 1000;
    return in;
}

// Member order matters: clock must exist before scoped takes it, and sv is built last and
// destroyed first, so the manual clock outlives the object under test.
struct PwrAmp : ::testing::Test {
    TManualClock clock{5000};
    TScopedClock scoped{clock};
    TKQPwrAmpSuperVision sv;
    int hvOff = 0;
    void SetUp() override
    {
        sv.SetHVOff = [this] { ++hvOff; };
        sv.Reset();
    }
};

TEST_F(PwrAmp, ClassifiesTheCurrentPerBandWithTheLimitHysteresis)
{
    // The seconds field is the permitted on-time: -1 stands for no time limit, 0 for a current
    // above the 1-minute row, where no time is left. At 50 Hz 18 A still gets 60 s, while 18.5 A
    // gets 0.
    struct Case {
        double f, c, seconds;
        TPwrAmpCurrStates cls;
    };
    const Case cases[] = {
        {50, 7, -1, pwaContinuous},  {50, 8, -1, pwaContinuous},  {50, 10, 1800, pwa30Min},
        {50, 12, 1800, pwa30Min},    {50, 15, 300, pwa5Min},       {50, 16, 300, pwa5Min},
        {50, 18, 60, pwa1Min},       {50, 18.5, 0, pwa1Min},       {30, 7.5, 1800, pwa30Min},
        {30, 11, 300, pwa5Min},      {30, 13.2, 60, pwa1Min},      {30, 7.2, -1, pwaContinuous},
        {600, 13.3, 0, pwa1Min},     {100, 9, 1800, pwa30Min},
    };
    for (const Case& c : cases) {
        // A new object for every row, because the current limit has hysteresis and the result of
        // one row must not carry over into the next.
        TKQPwrAmpSuperVision fresh;
        TPwrAmpCurrStates pwr = pwaNone;
        EXPECT_EQ(fresh.GetPowerOnTime(Measuring(c.c, c.f), pwr), c.seconds) << c.f << " Hz " << c.c << " A";
        EXPECT_EQ(pwr, c.cls) << c.f << " Hz " << c.c << " A";
    }
    // Without the current limit the limit in force is 20 A; above the 1-minute
    // row it is that row, down to 95 % of it.
    TPwrAmpCurrStates pwr;
    sv.GetPowerOnTime(Measuring(16, 50), pwr);
    EXPECT_FALSE(sv.IsAmplifierCurrentLimit());
    EXPECT_EQ(sv.ActCurrentLimit(), 20);
    sv.GetPowerOnTime(Measuring(18.5, 50), pwr);
    EXPECT_TRUE(sv.IsAmplifierCurrentLimit());
    EXPECT_EQ(sv.ActCurrentLimit(), 18);
    // 17.1 A is exactly 95 % of 18 A and still holds the limit; 17.09 A releases it, and the limit
    // in force returns to 20 A.
    sv.GetPowerOnTime(Measuring(17.1, 50), pwr);
    EXPECT_TRUE(sv.IsAmplifierCurrentLimit());
    sv.GetPowerOnTime(Measuring(17.09, 50), pwr);
    EXPECT_FALSE(sv.IsAmplifierCurrentLimit());
    EXPECT_EQ(sv.ActCurrentLimit(), 20);
}

TEST_F(PwrAmp, VoltageLimitPerBand)
{
    // The band edges belong to the lower band: 45 Hz still gives 5000 V, and 15000 V applies above
    // 45 Hz up to and including 70 Hz.
    EXPECT_EQ(sv.VoltageLimit(30), 5000);
    EXPECT_EQ(sv.VoltageLimit(45), 5000);
    EXPECT_EQ(sv.VoltageLimit(45.01), 15000);
    EXPECT_EQ(sv.VoltageLimit(60), 15000);
    EXPECT_EQ(sv.VoltageLimit(70), 15000);
    EXPECT_EQ(sv.VoltageLimit(70.5), 5000);
    EXPECT_EQ(sv.VoltageLimit(1000), 5000);
    TPwrAmpCurrStates pwr;
    TPwrAmpInputs in = Measuring(1, 30);
    // One volt above the 5000 V limit at 30 Hz. The same voltage is allowed at 60 Hz, so changing
    // the frequency alone clears the flag.
    in.UEff = 5001;
    sv.GetPowerOnTime(in, pwr);
    EXPECT_TRUE(sv.IsHVVoltageLimit());
    in.DACFrequency = 60;
    sv.GetPowerOnTime(in, pwr);
    EXPECT_FALSE(sv.IsHVVoltageLimit());
    // ActVoltageLimit takes its frequency from this callback, not from the last input block.
    sv.ACSourceFrequency = [] { return 60.0; };
    EXPECT_EQ(sv.ActVoltageLimit(), 15000);
}

TEST_F(PwrAmp, TimeText)
{
    EXPECT_EQ(TKQPwrAmpSuperVision::GetTimeStr(0), "00:00");
    EXPECT_EQ(TKQPwrAmpSuperVision::GetTimeStr(-5), "00:00");
    EXPECT_EQ(TKQPwrAmpSuperVision::GetTimeStr(59), "00:59");
    EXPECT_EQ(TKQPwrAmpSuperVision::GetTimeStr(1800), "30:00");
    EXPECT_EQ(TKQPwrAmpSuperVision::GetTimeStr(3725), "02:05");  // whole hours are not shown
    // Starts at a non-zero value to show that the call writes 0 when no countdown is running,
    // rather than leaving the argument alone.
    int32_t rem = 7;
    EXPECT_EQ(sv.RemainingHVOnTimeStr(rem), "");
    EXPECT_EQ(rem, 0);
}

TEST_F(PwrAmp, RatioErrorCountsDownAndTripsWithTheAlarm)
{
    // The drive is at 995 of 1000 while the ratio of 0.05 lies under the 0.1 limit. 5 A alone
    // would be continuous at 50 Hz, so the 1-minute class below comes from the ratio error.
    TPwrAmpInputs in = Measuring(5, 50, 0.05);
    in.DACAmplitude = 995;
    sv.Update(in);
    EXPECT_TRUE(sv.IsPowerRatioError());
    EXPECT_EQ(sv.LastPwrState(), pwa1Min);
    clock.Advance(1000);
    sv.Update(in);
    EXPECT_EQ(sv.ErrorStr(), "Amp.Load in 00:59");
    clock.Advance(59500);  // 60.5 s: rounds to 0, not yet below
    sv.Update(in);
    EXPECT_EQ(hvOff, 0);
    // Now 61 s after the start: the remaining time is -1 s, and the trip needs a value below zero.
    clock.Advance(500);
    sv.Update(in);
    EXPECT_EQ(hvOff, 1);
    EXPECT_TRUE(sv.IsAlarm());
    // The next update sees the voltage off and resets the alarm.
    in.IsHVOn = false;
    sv.Update(in);
    EXPECT_FALSE(sv.IsAlarm());
    EXPECT_FALSE(sv.IsPowerRatioError());
    EXPECT_EQ(sv.LastPwrState(), pwaContinuous);
    EXPECT_EQ(sv.ErrorStr(), "");
}

TEST_F(PwrAmp, ThirtyMinuteClassRaisesItsErrorAndRestartsTheCountdown)
{
    for (double ratio : {1.0, 0.0}) {  // a time-class overload trips also with no ratio reported
        SCOPED_TRACE(ratio);
        hvOff = 0;
        sv.Reset();
        // Gives both passes the same starting code, since a change of the error code is what
        // restarts the countdown.
        sv.SetError(0);
        const TPwrAmpInputs in = Measuring(10, 50, ratio);
        for (int i = 1; i <= 5; ++i) {
            sv.Update(in);
            EXPECT_EQ(sv.Error(), 2);
        }
        // These 100 s pass before the sixth block and must not count: the text still shows the
        // full 30:00 afterwards.
        clock.Advance(100000);
        sv.Update(in);  // the sixth block: error 3, countdown from here
        EXPECT_EQ(sv.Error(), 3);
        EXPECT_EQ(sv.Count(pwa30Min), 6);
        EXPECT_EQ(sv.ErrorStr(), "Amp.Limit in 30:00");
        // Exactly 1800 s leave a remainder of 0, which does not trip yet; the further second does.
        clock.Advance(1800 * 1000);
        sv.Update(in);
        EXPECT_EQ(hvOff, 0);
        clock.Advance(1000);
        sv.Update(in);
        EXPECT_EQ(hvOff, 1);
        EXPECT_TRUE(sv.IsAlarm());
    }
}

TEST_F(PwrAmp, BackInTheContinuousClassNothingTripsUntilALimitedClassAgain)
{
    sv.SetError(0);
    for (int i = 0; i < 6; ++i)
        sv.Update(Measuring(10, 50, 1));
    // 1801 s would trip in the 30-minute class, as in the test above, so it is the 6 A block that
    // prevents it here.
    clock.Advance(1801 * 1000);
    sv.Update(Measuring(6, 50, 1));  // continuous: no countdown result
    EXPECT_EQ(hvOff, 0);
    EXPECT_EQ(sv.ErrorStr(), "");
    EXPECT_EQ(sv.Error(), 2);
    // One block is enough to bring error 3 back, where the first time took six, so the continuous
    // block did not restart the block count.
    sv.Update(Measuring(10, 50, 1));  // the error code changes again: the countdown restarts
    EXPECT_EQ(sv.Error(), 3);
    EXPECT_EQ(hvOff, 0);
    EXPECT_EQ(sv.ErrorStr(), "Amp.Limit in 30:00");
}

TEST_F(PwrAmp, OverCurrentAndPowerLimitTexts)
{
    // 20 A is above the 18 A of the 1-minute row, but five blocks stay silent and only the sixth
    // reports, so a short peak gives no message.
    for (int i = 0; i < 5; ++i)
        sv.Update(Measuring(20, 50, 1));
    EXPECT_EQ(sv.ErrorStr(), "");
    sv.Update(Measuring(20, 50, 1));
    EXPECT_EQ(sv.Error(), 6);
    EXPECT_EQ(sv.ErrorStr(), "Overcurrent Test Object");
    EXPECT_EQ(hvOff, 0);  // an over-current alone reduces the drive, it does not trip
    TPwrAmpInputs in = Measuring(20, 50, 1);
    // The current is still too high here, so the power limit text takes precedence over the
    // over-current text.
    in.ApparentPower = 200000;
    sv.Update(in);
    EXPECT_TRUE(sv.IsPowerLimit());
    EXPECT_EQ(sv.ErrorStr(), "PowerLimit");
}

TEST_F(PwrAmp, OffOrMixedDetectionSupervisesNothingAndVoltageOffResets)
{
    sv.SetIsOn(false);
    // Ten blocks are well past the six that raise the over-current error when the supervision is
    // on.
    for (int i = 0; i < 10; ++i)
        sv.Update(Measuring(20, 50, 1));
    EXPECT_EQ(sv.Count(pwaHVVoltage), 0);
    sv.SetIsOn(true);
    TPwrAmpInputs mixed = Measuring(20, 50, 1);
    mixed.IsDetectPhiSensorMixed = true;
    sv.Update(mixed);
    EXPECT_EQ(sv.Count(pwaHVVoltage), 0);
    sv.Update(Measuring(12, 50, 1));
    EXPECT_EQ(sv.LastPwrState(), pwa30Min);
    // Mixed detection skips the supervision but not the reset: with the voltage off, the class and
    // the count left by the 12 A block are still cleared.
    mixed.IsHVOn = false;
    sv.Update(mixed);
    EXPECT_EQ(sv.LastPwrState(), pwaContinuous);
    EXPECT_EQ(sv.Count(pwa30Min), 0);
}

TEST(PwrAmpSettings, RowsLoadPartlyAndADamagedRowKeepsItsValues)
{
    TKQPwrAmpSuperVision sv;
    TIniFile ini;
    // Each row tests one parsing rule: two values replace the first two and keep the rest, of six
    // values the first four are used, a word among the numbers rejects the whole row including its
    // valid 12, and blanks separate as well as commas.
    ini.SetText(QStringLiteral("[PwrAmpSuperVision]\r\n"
                               "IsOn=0\r\n"
                               "AmplifierCurrent.OffAt30Min=8, 9\r\n"
                               "AmplifierCurrent.OffAt5Min=1,2,3,4,5,6\r\n"
                               "AmplifierCurrent.OffAt1Min=12,abc,14,15\r\n"
                               "AmplifierCurrent.HVVoltage=4000 16000 4000 4000\r\n"
                               "PowerLimit=5000\r\n"
                               "MaxDACRatio=0.9\r\n"));
    sv.LoadSettings(ini);
    EXPECT_FALSE(sv.IsOn());
    EXPECT_EQ(sv.Row(pwa30Min), (TAmpCurrentLimitRow{8, 9, 9, 7.33}));
    EXPECT_EQ(sv.Row(pwa5Min), (TAmpCurrentLimitRow{1, 2, 3, 4}));
    EXPECT_EQ(sv.Row(pwa1Min), (TAmpCurrentLimitRow{13.2, 18, 16.2, 13.2}));
    EXPECT_EQ(sv.Row(pwaHVVoltage), (TAmpCurrentLimitRow{4000, 16000, 4000, 4000}));
    EXPECT_EQ(sv.PowerLimit(), 5000);  // the keys after the damaged row still load
    EXPECT_EQ(sv.MaxDACRatio(), 0.9);
    // This key is not in the text, so the default stays.
    EXPECT_EQ(sv.PowerRatioLimit(), 0.1);

    TIniFile out;
    sv.StoreSettings(out);
    EXPECT_EQ(out.ReadString("PwrAmpSuperVision", "AmplifierCurrent.OffAt30Min"), "8,9,9,7.33");
    EXPECT_EQ(out.ReadSection("PwrAmpSuperVision").size(), 14);
    // Reading the stored text into a new object shows that the rows survive the round trip,
    // including those only partly set by the first load.
    TKQPwrAmpSuperVision back;
    back.LoadSettings(out);
    for (int s = 0; s < PwrAmpCurrStateCount; ++s)
        EXPECT_EQ(back.Row(TPwrAmpCurrStates(s)), sv.Row(TPwrAmpCurrStates(s)));
    EXPECT_FALSE(back.IsOn());
}

}  // namespace
