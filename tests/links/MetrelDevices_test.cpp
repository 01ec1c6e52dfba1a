// The insulation tester driver: its state machine against a scripted serial
// peer on a manual clock, whole test cycles against the simulated tester, and
// the simulation mode.
// ctest-labels: threads
#include "links/MetrelDevices.h"

#include "links/CommIFaceRS232.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "tests/links/PtyPeer.h"
#include "tests/support/TestSupport.h"
#include "tools/metrel/MetrelSimulator.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace {

struct TReading {
    TMetrelStates State;
    double R, V, T, I;
};

// A driver on a link to one end of a pseudo-terminal, on a manual clock.
class MetrelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Link.SetTimeOut(30);
        Drv.SetRS232Dev(&Link);
        // Every notification is recorded, also one whose old and new state are the same, because
        // some tests check that a state was entered again.
        Drv.OnStatusChanged = [this](TComponent* sender, TMetrelStates o, TMetrelStates n) {
            EXPECT_EQ(sender, &Drv);
            Changes.emplace_back(o, n);
        };
        Drv.OnNewMeasAvail = [this](TComponent*) {
            Readings.push_back({Drv.State(), Drv.DCResistance(), Drv.DCVoltage(), Drv.ActMeasTime(), Drv.DCCurrent()});
        };
    }
    void TearDown() override
    {
        // Leave without the power-off wait of Close.
        Link.Close();
    }
    // One step of the timer, ms after the last one.
    void Step(uint32_t ms = TMetrelMegaOhm::StepInterval)
    {
        // The clock moves before Tick, since a tick less than 1000 ms after the last step does
        // nothing. A reply meant for this step must be written before the call.
        Clock.Advance(ms);
        Drv.Tick();
    }
    // Looks through all the changes recorded, whatever their order or number. A test that asks
    // about one phase clears Changes first, or an earlier transition could satisfy it.
    bool SawChange(TMetrelStates from, TMetrelStates to) const
    {
        for (const auto& c : Changes)
            if (c.first == from && c.second == to)
                return true;
        return false;
    }

    // The clock comes before the guard that refers to it, and both before the link and the driver.
    // Members are destroyed in reverse order, so the clock outlives whatever may still read it.
    TManualClock Clock{100000};
    TScopedClock Scoped{Clock};
    TRS232Device Link;
    TMetrelMegaOhm Drv;
    std::vector<std::pair<TMetrelStates, TMetrelStates>> Changes;
    std::vector<TReading> Readings;
};

// Against a scripted peer: every reply is written by the test.
class MetrelDriver : public MetrelFixture {
protected:
    void SetUp() override
    {
        MetrelFixture::SetUp();
        ASSERT_FALSE(Peer.Path().isEmpty());
        // The base SetUp has only attached the link; the port name has to be set before a test
        // calls Open.
        Link.SetDeviceName(Peer.Path());
    }
    void Reply(const QByteArray& line) { Peer.Write(line + "\n\r"); }
    // Open, power-on and calibration as the tester answers them.
    void PowerOn()
    {
        Drv.Open();
        ASSERT_TRUE(Drv.IsPresent());
        Step();                     // second "~ON"
        Reply("ONOK");
        Step();                     // -> mtWaitCalibrated
        Reply("AUTO CAL OK");
        Step();                     // "~ON" -> mtCheckCalibration
        Reply("ONOK");
        Step();                     // -> mtIsPowerOn
        ASSERT_EQ(Drv.State(), mtIsPowerOn);
        // Takes the commands of the power-on sequence out of the peer, so that a later ReadAll
        // returns only what the test itself caused.
        Peer.ReadAll(50);
        Changes.clear();
    }
    // A running test after its first reading.
    void StartWithOneReading()
    {
        PowerOn();
        Drv.SetDCRefVoltage(500);
        Drv.SetMeasuringTime(30);
        Drv.StartMeasurement();
        Reply("ISO");
        Step();
        Reply("2.5E+11;500;3");
        Step();
        ASSERT_EQ(Readings.size(), 1u);
        ASSERT_EQ(Drv.MeasTimeOut(), 7000u);
        Peer.ReadAll(50);
    }
    TPtyPeer Peer;
};

}  // namespace

// Names are looked up by the state's value, so a state added in the middle of the enum without its
// name would shift the names after it.
TEST(MetrelStates, DisplayNames)
{
    EXPECT_STREQ(MetrelStateNames[mtInit], "Init");
    EXPECT_STREQ(MetrelStateNames[mtWaitPowerOn], "WaitPowerOn..");
    EXPECT_STREQ(MetrelStateNames[mtCalibrationFailed], "Calibration Failed");
    EXPECT_STREQ(MetrelStateNames[mtWaitPowerOff], "Wait PowerOff..");
    EXPECT_STREQ(MetrelStateNames[mtIsPowerOff], "Is Power Off");
    EXPECT_STREQ(MetrelStateNames[mtMeasureFailed], "Measure Cancelled");
    EXPECT_STREQ(MetrelStateNames[mtCommError], "Comm. Error");
    EXPECT_STREQ(MetrelStateNames[mtTestDone], "TestDone");
}

TEST(MetrelCommand, VoltageAndDurationAreRoundedThenSplit)
{
    struct Case {
        double volts, seconds;
        const char* command;
    };
    // The sign of the voltage is dropped and a negative time becomes 0. Rounding comes before the
    // split: 119.6 s becomes 120 and then 2 min 0 s, whereas splitting first would leave 59.6 s to
    // round up to 60.
    const Case cases[] = {
        {-1000, 90.4, "~ISO;1000;1;30\r"},
        {500, 60, "~ISO;500;1;0\r"},
        {250.5, 119.6, "~ISO;250;2;0\r"},   // never ";1;60"; 250.5 rounds to even
        {251.5, 59.5, "~ISO;252;1;0\r"},    // 59.5 rounds to 60
        {100, 20, "~ISO;100;0;20\r"},
        {5000, 3600, "~ISO;5000;60;0\r"},
        {50, -5, "~ISO;50;0;0\r"},
    };
    TMetrelMegaOhm drv;
    for (const Case& c : cases) {
        drv.SetDCRefVoltage(c.volts);
        drv.SetMeasuringTime(c.seconds);
        EXPECT_EQ(drv.TestCommand(), QByteArray(c.command)) << c.volts << " V " << c.seconds << " s";
    }
}

TEST_F(MetrelDriver, OpenSendsOnTwiceWithLfCrLineEnd)
{
    Drv.Open();
    EXPECT_TRUE(Drv.IsPresent());
    EXPECT_EQ(Link.EndOfSeq(), QByteArray("\n\r"));
    EXPECT_EQ(Drv.State(), mtSetPowerOn);
    EXPECT_TRUE(SawChange(mtInit, mtInit));  // fired although unchanged
    // Reading here empties the peer, so the "~ON" found after the step must be a second one, sent
    // by the step and not by Open.
    EXPECT_EQ(Peer.ReadAll(50), QByteArray("~ON\n\r"));
    Step();
    EXPECT_EQ(Peer.ReadAll(50), QByteArray("~ON\n\r"));
    EXPECT_EQ(Drv.State(), mtWaitPowerOn);
}

TEST_F(MetrelDriver, PowerOnAndCalibration)
{
    PowerOn();
    EXPECT_EQ(Drv.CalibRetry(), 0);
    // Idle: lines are read and dropped.
    Reply("junk");
    Step();
    EXPECT_EQ(Drv.State(), mtIsPowerOn);
    // The state alone would not show that the line was taken out of the link; LastReceive does.
    EXPECT_EQ(Drv.LastReceive(), QByteArray("junk"));
}

TEST_F(MetrelDriver, CalibrationErrorIsSkippedAtMostThreeTimes)
{
    Drv.Open();
    Step();
    Reply("ONOK");
    Step();
    ASSERT_EQ(Drv.State(), mtWaitCalibrated);
    // Each pass starts and ends in mtWaitCalibrated, with a full power cycle in between.
    // CalibRetry must survive that cycle, otherwise the limit of three skips would never be
    // reached.
    for (int i = 1; i <= 3; ++i) {
        Peer.ReadAll(50);
        // Lower case and a trailing number must still be recognised as the calibration error; the
        // fourth error below comes in upper case without a number.
        Reply("auto cal err 12");
        Step();
        ASSERT_EQ(Drv.State(), mtSkipCalibration);
        EXPECT_EQ(Peer.ReadAll(50), QByteArray("~SKIP\n\r"));
        Reply("AUTO CAL SKIPPED");
        // The wait must be exceeded, not just reached: steps at 1000, 2000 and 3000 ms leave the
        // state alone, and the one at 4000 ms reads the line written above.
        Step();  // not yet read: 3000 ms must pass
        Step();
        Step();
        EXPECT_EQ(Drv.State(), mtSkipCalibration);
        Step();
        EXPECT_EQ(Drv.State(), mtIsPowerOn);
        EXPECT_EQ(Drv.CalibRetry(), i);
        Drv.SetPower(false);
        Step();  // "~OFF"
        Reply("OFFOK");
        Step();
        ASSERT_EQ(Drv.State(), mtIsPowerOff);
        Step();  // powers on again by itself after a skipped calibration
        ASSERT_EQ(Drv.State(), mtSetPowerOn);
        Step();
        Reply("ONOK");
        Step();
        ASSERT_EQ(Drv.State(), mtWaitCalibrated);
    }
    // The fourth error is taken as the end of calibration: "~ON" and a check.
    Peer.ReadAll(50);
    Reply("AUTO CAL ERR");
    Step();
    EXPECT_EQ(Drv.State(), mtCheckCalibration);
    EXPECT_EQ(Peer.ReadAll(50), QByteArray("~ON\n\r"));
    // No "ONOK" for more than 7 s: calibration failed; a late "ONOK" still ends it.
    for (int i = 0; i < 7; ++i)
        Step();
    EXPECT_EQ(Drv.State(), mtCheckCalibration);
    // Seven steps make exactly 7000 ms, which is still within the limit. The eighth, at 8000 ms,
    // exceeds it.
    Step();
    EXPECT_EQ(Drv.State(), mtCalibrationFailed);
    Reply("ONOK");
    Step();
    EXPECT_EQ(Drv.State(), mtIsPowerOn);
}

TEST_F(MetrelDriver, NoAnswerToPowerOnIsACommErrorUntilOnok)
{
    Drv.Open();
    Step();
    // The wait starts with the step that entered mtWaitPowerOn, so these seven steps bring it to
    // exactly 7000 ms and the next one goes over.
    for (int i = 0; i < 7; ++i)
        Step();
    EXPECT_EQ(Drv.State(), mtWaitPowerOn);
    Step();
    EXPECT_EQ(Drv.State(), mtCommError);
    // Every further 7 s of silence re-enters the state (and tells so).
    Changes.clear();
    for (int i = 0; i < 8; ++i)
        Step();
    EXPECT_TRUE(SawChange(mtCommError, mtCommError));
    // mtCommError is no dead end here: the driver keeps reading, and a late "ONOK" takes it on to
    // calibration without a new Open.
    Reply("ONOK");
    Step();
    EXPECT_EQ(Drv.State(), mtWaitCalibrated);
}

TEST_F(MetrelDriver, TestWithReadingsEndsWithOk)
{
    PowerOn();
    Drv.SetDCRefVoltage(-1000);
    Drv.SetMeasuringTime(90.4);
    Drv.StartMeasurement();
    EXPECT_EQ(Drv.State(), mtMeasure);
    EXPECT_TRUE(Drv.IsMeasuring());
    EXPECT_EQ(Drv.MeasTimeOut(), 15000u);
    // Two line ends meet here: the command carries its own "\r", and the link adds its "\n\r" to
    // every line sent.
    EXPECT_EQ(Peer.ReadAll(50), QByteArray("~ISO;1000;1;30\r\n\r"));

    // None of the three lines "ISO", "~KEY" and "x" is a reading, and none of them may end the
    // test or raise OnNewMeasAvail.
    Reply("ISO");
    Step();
    Reply("~KEY");
    Step();
    Reply("x");
    Step();
    EXPECT_TRUE(Readings.empty());
    Reply("  4.0E+11; 1000;5;7;8");  // leading blanks skipped, more fields ignored
    Step();
    ASSERT_EQ(Readings.size(), 1u);
    EXPECT_EQ(Readings[0].State, mtMeasure);
    EXPECT_DOUBLE_EQ(Readings[0].R, 4.0e11);
    EXPECT_DOUBLE_EQ(Readings[0].V, 1000);
    EXPECT_DOUBLE_EQ(Readings[0].T, 5);
    // The current is not sent by the tester but computed as voltage over resistance: 1000 V over
    // 4.0e11 ohm gives 2.5 nA.
    EXPECT_DOUBLE_EQ(Readings[0].I, 1000 / 4.0e11);
    EXPECT_EQ(Drv.MeasTimeOut(), 7000u);
    Reply("5.0E+11;1001;xx");  // elapsed time not a number: kept
    Step();
    ASSERT_EQ(Readings.size(), 2u);
    EXPECT_DOUBLE_EQ(Readings[1].R, 5.0e11);
    EXPECT_DOUBLE_EQ(Readings[1].T, 5);
    Reply("ok");
    Step();
    EXPECT_EQ(Drv.State(), mtTestDone);
    EXPECT_TRUE(SawChange(mtMeasure, mtTestDone));
    EXPECT_DOUBLE_EQ(Drv.DCResistance(), 5.0e11);  // the last reading stays
    // mtTestDone lasts for a single step. Whoever polls the state has to look after every step or
    // will miss it.
    Step();
    EXPECT_EQ(Drv.State(), mtIsPowerOn);
}

// A resistance so small that its current overflows gives a reading of its
// own all the same: announced with its values, the current unread, showing
// a short (its owner trips the test); the next reading holds nothing of it.
TEST_F(MetrelDriver, ReadingWhoseCurrentOverflowsShowsAShort)
{
    PowerOn();
    Drv.SetDCRefVoltage(1000);
    Drv.StartMeasurement();
    Peer.ReadAll(50);
    Reply("4.0E+11;1000;5");
    Step();
    ASSERT_EQ(Readings.size(), 1u);
    size_t n = Readings.size();
    // The largest double is about 1.8e308. 1000 V over 1e-320 ohm would be about 1e323, and 1e300
    // V over 1e-310 ohm about 1e610, so neither current can be held as a finite number.
    for (const char* bad : {"1e-320;1000;6", "-1e-320;1000;6", "1e-310;1e300;6"}) {
        SCOPED_TRACE(bad);
        Reply(bad);
        Step();
        EXPECT_EQ(Readings.size(), ++n);
        EXPECT_LT(std::fabs(Drv.DCResistance()), 1e-300);
        EXPECT_TRUE(std::isnan(Drv.DCCurrent()));
        EXPECT_TRUE(Drv.Shorted());
        EXPECT_DOUBLE_EQ(Drv.ActMeasTime(), 6);
        EXPECT_EQ(Drv.State(), mtMeasure);
    }
    Reply("2.0E+11;1000;7");   // the next good reading is its own
    Step();
    ASSERT_EQ(Readings.size(), ++n);
    EXPECT_DOUBLE_EQ(Drv.DCCurrent(), 1000 / 2.0e11);
    EXPECT_FALSE(Drv.Shorted());
}

// Each reading holds its own values only: a field that is no number or
// carries the over-range mark leaves its value (and the current) NaN, never
// the reading before's; a 0 ohm reading is a short without a current, and
// so is any resistance that would pass more than 3 mA at the set voltage; a
// new test holds nothing of the last one.
TEST_F(MetrelDriver, EveryReadingHoldsItsOwnValuesOnly)
{
    PowerOn();
    Drv.SetDCRefVoltage(1000);
    Drv.StartMeasurement();
    Peer.ReadAll(50);
    struct Case {
        const char* Line;
        double R, RAbove, V, I;
        bool Shorted;
    };
    const double nan = std::nan("");
    // Good 5e10 readings stand between the damaged ones, so a value carried over would show up as
    // 5e10 or 1000. For the short limit at 1000 V, 333333 ohm passes 3.000003 mA and trips, while
    // 333334 ohm passes 2.999994 mA and does not. The 2 V reported with the former would give only
    // about 6 uA, so it is the set voltage that decides.
    const Case cases[] = {
        {"5e10;1000;2", 5e10, nan, 1000, 1000 / 5e10, false},
        {">1.0E13;1000.0;6.0", nan, 1e13, 1000, nan, false},
        {"5e10;1000;8", 5e10, nan, 1000, 1000 / 5e10, false},
        {"--;1000;10", nan, nan, 1000, nan, false},
        {"5e10;1000;12", 5e10, nan, 1000, 1000 / 5e10, false},
        {"5e10;xx;14", 5e10, nan, nan, nan, false},
        {"5e10;1000;16", 5e10, nan, 1000, 1000 / 5e10, false},
        {"0.0;2.0;18", 0, nan, 2, nan, true},
        {"-0;2.0;18", 0, nan, 2, nan, true},
        {"1e-300;2.0;18", 1e-300, nan, 2, 2 / 1e-300, true},
        // At 1000 V set: a short below 333.3 kOhm (more than 3 mA), whatever
        // voltage the tester reports.
        {"333333;2.0;20", 333333, nan, 2, 2 / 333333.0, true},
        {"333334;1000;22", 333334, nan, 1000, 1000 / 333334.0, false},
        {"-5e10;1000;24", -5e10, nan, 1000, 1000 / -5e10, false},
    };
    // NaN is not equal to itself, so a plain comparison would fail wherever a missing value is
    // expected.
    const auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    size_t n = Readings.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        Reply(c.Line);
        Step();
        ASSERT_EQ(Readings.size(), ++n);
        EXPECT_PRED2(same, Drv.DCResistance(), c.R);
        EXPECT_PRED2(same, Drv.DCResistanceAbove(), c.RAbove);
        EXPECT_PRED2(same, Drv.DCVoltage(), c.V);
        EXPECT_PRED2(same, Drv.DCCurrent(), c.I);
        EXPECT_TRUE(std::isnan(Drv.DCVoltageAbove()));
        EXPECT_EQ(Drv.Shorted(), c.Shorted);
    }
    // A new test: nothing held of the one before until its first reading.
    Reply("OK");
    Step();
    ASSERT_EQ(Drv.State(), mtTestDone);
    Step();
    Drv.StartMeasurement();
    // The last test ended with valid values, so NaN right after the start shows that
    // StartMeasurement clears them and does not wait for the first reading.
    EXPECT_TRUE(std::isnan(Drv.DCResistance()) && std::isnan(Drv.DCVoltage()) && std::isnan(Drv.DCCurrent()));
    EXPECT_FALSE(Drv.Shorted());
    EXPECT_EQ(Drv.ActMeasTime(), 0);
    Reply(">1.0E13;1000.0;6.0");
    Step();
    ASSERT_EQ(Readings.size(), ++n);
    EXPECT_TRUE(std::isnan(Drv.DCResistance()));
    EXPECT_EQ(Drv.DCResistanceAbove(), 1e13);
}

TEST_F(MetrelDriver, MalformedReadingCancelsTheTest)
{
    // The first line has an empty resistance field, the second has no separators. Both cancel the
    // test, unlike "--;1000;10", which still counts as a reading without a resistance.
    for (const QByteArray& bad : {QByteArray(";1000;5"), QByteArray("4.0E+11 1000 5")}) {
        PowerOn();
        Drv.StartMeasurement();
        Reply(bad);
        Step();
        EXPECT_EQ(Drv.State(), mtMeasureFailed) << bad.constData();
        EXPECT_TRUE(Readings.empty());
        // Close brings the driver back to mtInit, so PowerOn can open it again for the next line.
        // No "OFFOK" is written, so it runs into its ten second limit on the way.
        Drv.Close();
        Changes.clear();
    }
}

TEST_F(MetrelDriver, RejectedTestCommandIsACommError)
{
    PowerOn();
    Drv.StartMeasurement();
    // The leading "~" makes the difference: "ISO" accepts the command, while "~ISO" ends the test
    // at once with an error.
    Reply("~ISO");
    Step();
    EXPECT_EQ(Drv.State(), mtCommError);
}

TEST_F(MetrelDriver, StopSendsSAtTheNextStepAndRepeatsItOnReadings)
{
    StartWithOneReading();
    Drv.Stop();
    EXPECT_EQ(Drv.State(), mtSetStop);
    EXPECT_TRUE(Drv.IsMeasuring());
    // Stop only changes the state. The "S" leaves with the next step, so nothing may have reached
    // the peer yet.
    EXPECT_TRUE(Peer.ReadAll(50).isEmpty());
    Step();
    EXPECT_EQ(Drv.State(), mtWaitStopped);
    EXPECT_EQ(Peer.ReadAll(50), QByteArray("S\n\r"));
    // A reading that arrives after the stop means the tester is still running, so "S" is sent
    // again. The values are still taken over into the driver, but not announced.
    Reply("2.6E+11;500;12");
    Step();
    EXPECT_EQ(Peer.ReadAll(50), QByteArray("S\n\r"));
    EXPECT_EQ(Readings.size(), 1u);  // no event outside mtMeasure
    EXPECT_DOUBLE_EQ(Drv.DCResistance(), 2.6e11);
    Reply("s");
    Step();
    EXPECT_EQ(Drv.State(), mtMeasureFailed);
    EXPECT_TRUE(SawChange(mtWaitStopped, mtMeasureFailed));
    EXPECT_FALSE(Drv.IsMeasuring());
}

TEST_F(MetrelDriver, SilenceDuringATestSendsStopOnce)
{
    // Before the first reading the driver accepts 15 s of silence, after it 7 s.
    PowerOn();
    Drv.StartMeasurement();
    // Fifteen steps are exactly the 15000 ms allowed before a first reading, so the test is still
    // running; the sixteenth exceeds the limit.
    for (int i = 0; i < 15; ++i)
        Step();
    EXPECT_EQ(Drv.State(), mtMeasure);
    EXPECT_TRUE(Peer.ReadAll(50).contains("~ISO"));
    Step();
    EXPECT_EQ(Drv.State(), mtCommError);
    EXPECT_EQ(Peer.ReadAll(50), QByteArray("S\n\r"));
    Drv.Close();

    // Close has sent "~OFF", which must be gone from the peer before the second half checks for a
    // single "S".
    Peer.ReadAll(50);
    Changes.clear();
    Readings.clear();
    StartWithOneReading();
    for (int i = 0; i < 7; ++i)
        Step();
    EXPECT_EQ(Drv.State(), mtMeasure);
    Step();
    EXPECT_EQ(Drv.State(), mtCommError);
    EXPECT_TRUE(SawChange(mtMeasure, mtCommError));
    // Ten more steps are longer than another 7 s limit, so a stop that was repeated with each
    // timeout would show up here as a second "S".
    for (int i = 0; i < 10; ++i)
        Step();
    EXPECT_EQ(Peer.ReadAll(50), QByteArray("S\n\r"));  // once
}

TEST_F(MetrelDriver, SilenceWhileStoppingSendsStopOnceMore)
{
    StartWithOneReading();
    Drv.Stop();
    // The first of these steps sends "S" and starts the wait, and the other seven bring it to
    // exactly 7000 ms. The first step of the next loop therefore goes over the limit and sends the
    // second "S".
    for (int i = 0; i < 8; ++i)
        Step();
    ASSERT_EQ(Drv.State(), mtWaitStopped);
    EXPECT_EQ(Peer.ReadAll(50), QByteArray("S\n\r"));
    for (int i = 0; i < 8; ++i)
        Step();
    EXPECT_EQ(Drv.State(), mtCommError);
    EXPECT_EQ(Peer.ReadAll(50), QByteArray("S\n\r"));
}

TEST_F(MetrelDriver, KeysSendKeyLineAndConfirmation)
{
    std::vector<QByteArray> sent;
    Drv.OnSend = [&](TComponent*, const QByteArray& msg) { sent.push_back(msg); };
    Drv.Open();
    Peer.ReadAll(50);
    sent.clear();
    Drv.EscKey();
    Drv.SwitchLight();
    Drv.ToMainMenu();
    // The keys go out at once, without a step. Each one is the line "~KEY", a line with the key's
    // letter, and a bare "O" without a line end.
    EXPECT_EQ(Peer.ReadAll(50), QByteArray("~KEY\n\rE\n\rO~KEY\n\rL\n\rO~KEY\n\rN\n\rO"));
    const std::vector<QByteArray> want = {"~KEY", "E", "O", "~KEY", "L", "O", "~KEY", "N", "O"};
    EXPECT_EQ(sent, want);
}

TEST_F(MetrelDriver, ReceivedLinesAreReportedWithoutLineEnds)
{
    std::vector<QByteArray> got;
    Drv.OnReceive = [&](TComponent*, const QByteArray& msg) { got.push_back(msg); };
    PowerOn();
    got.clear();
    // The link splits at "\n\r", so these bytes are "ONOK\r", the mark and a single "\n". The
    // driver has to strip the "\r" left on the text and ignore the rest.
    Peer.Write("ONOK\r\n\r\n");
    Step();
    Step();  // an empty line is not reported
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], QByteArray("ONOK"));
}

TEST_F(MetrelDriver, CloseWaitsForPowerOffThenClosesTheLink)
{
    PowerOn();
    // Close does not return while it waits for the answer, so the test has no chance to write it
    // later.
    Reply("OFFOK");  // the answer is there when the driver asks
    Drv.Close();
    EXPECT_TRUE(SawChange(mtIsPowerOn, mtSetPowerOff));
    EXPECT_TRUE(SawChange(mtWaitPowerOff, mtIsPowerOff));
    EXPECT_EQ(Drv.State(), mtInit);
    EXPECT_FALSE(Drv.IsPresent());
    EXPECT_FALSE(Link.IsOpen());
    EXPECT_EQ(Peer.ReadAll(50), QByteArray("~OFF\n\r"));
}

TEST_F(MetrelDriver, CloseGivesUpAfterTenSeconds)
{
    PowerOn();
    const uint32_t start = TickCount();
    Drv.Close();
    // No Step is called in this test, so the ticks counted here pass inside Close.
    EXPECT_GE(TicksSince(start), 10000u);
    EXPECT_LT(TicksSince(start), 11000u);
    EXPECT_EQ(Drv.State(), mtInit);
    EXPECT_FALSE(Link.IsOpen());
}

TEST_F(MetrelDriver, StepsNeedALinkAndOneSecond)
{
    Drv.Open();
    Peer.ReadAll(50);
    Clock.Advance(999);
    // A tick that comes too early must not restart the interval: 999 ms and then 1 ms more add up
    // to a step that is due.
    Drv.Tick();
    EXPECT_EQ(Drv.State(), mtSetPowerOn);  // not due yet
    Clock.Advance(1);
    Drv.Tick();
    EXPECT_EQ(Drv.State(), mtWaitPowerOn);
    Drv.SetRS232Dev(nullptr);
    Step();
    Step();
    EXPECT_EQ(Drv.State(), mtWaitPowerOn);
}

TEST(MetrelLink, MissingPortLeavesTheDriverInInit)
{
    TRS232Device link;
    link.SetDeviceName(QStringLiteral("/nonexistent/ttyS42"));
    TMetrelMegaOhm drv;
    drv.SetRS232Dev(&link);
    drv.Open();
    EXPECT_FALSE(drv.IsPresent());
    EXPECT_EQ(drv.State(), mtInit);
    EXPECT_EQ(link.ErrorCode(), cePortNotAvailable);
}

TEST(MetrelLink, DestroyedLinkIsForgotten)
{
    TMetrelMegaOhm drv;
    // The link is on the heap so that it can be destroyed while the driver still refers to it. The
    // driver must then hold null and not a dangling pointer.
    auto* link = new TRS232Device;
    drv.SetRS232Dev(link);
    EXPECT_EQ(drv.RS232Dev(), link);
    delete link;
    EXPECT_EQ(drv.RS232Dev(), nullptr);
}

TEST(MetrelSettings, StoreAndLoadWithTheLinkKeys)
{
    TRS232Device link;
    link.SetBaudRate(19200);
    TMetrelMegaOhm a;
    a.SetRS232Dev(&link);
    a.SetDCRefVoltage(-500);
    a.SetMeasuringTime(90.5);
    a.SetMinMeasuringTime(25);
    TIniFile ini;
    // The driver's own three keys come first and those of the attached link follow in the same
    // section, which is how the baud rate reaches link2. The voltage keeps its sign here, although
    // the test command drops it.
    a.StoreSettings(ini, QStringLiteral("Metrel3201"));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("Metrel3201")).mid(0, 4),
              QStringList({"DCRefVoltage", "MeasuringTime", "MinMeasuringTime", "ComPort"}));

    TRS232Device link2;
    TMetrelMegaOhm b;
    b.SetRS232Dev(&link2);
    b.LoadSettings(ini, QStringLiteral("Metrel3201"));
    EXPECT_DOUBLE_EQ(b.DCRefVoltage(), -500);
    EXPECT_DOUBLE_EQ(b.MeasuringTime(), 90.5);
    EXPECT_DOUBLE_EQ(b.MinMeasuringTime(), 25);
    EXPECT_EQ(link2.BaudRate(), 19200u);

    TMetrelMegaOhm c;  // an empty section keeps the defaults
    c.LoadSettings(TIniFile(), QStringLiteral("Metrel3201"));
    EXPECT_DOUBLE_EQ(c.MeasuringTime(), 60);
    EXPECT_DOUBLE_EQ(c.MinMeasuringTime(), 20);
    EXPECT_DOUBLE_EQ(c.DCRefVoltage(), 0);
}

// ---- simulation mode -----------------------------------------------------------

class MetrelSimulation : public MetrelFixture {
protected:
    void SetUp() override
    {
        MetrelFixture::SetUp();
        // Without a link the serial driver does not step at all, so every state change in these
        // tests comes from the simulation.
        Drv.SetRS232Dev(nullptr);
        Drv.SetSimulation(true);
    }
};

TEST_F(MetrelSimulation, PowerOnAndA60SecondTest)
{
    Drv.Open();
    EXPECT_EQ(Drv.State(), mtSetPowerOn);
    Step();
    EXPECT_EQ(Drv.State(), mtWaitPowerOn);
    EXPECT_FALSE(Drv.IsPresent());
    for (int i = 0; i < 8 && Drv.State() != mtIsPowerOn; ++i)
        Step();
    ASSERT_EQ(Drv.State(), mtIsPowerOn);
    EXPECT_TRUE(Drv.IsPresent());

    Drv.SetDCRefVoltage(-1000);
    Drv.SetMeasuringTime(60);
    // The second run shows that time and reading interval start afresh and do not continue from
    // the first test.
    for (int run = 0; run < 2; ++run) {
        Readings.clear();
        Changes.clear();
        Drv.StartMeasurement();
        std::vector<int> readingSteps;
        int done = 0;
        // The limit of 20 steps keeps a test that never ends from hanging; done then stays 0 and
        // fails the check below.
        for (int s = 1; s <= 20 && !done; ++s) {
            const size_t before = Readings.size();
            Step();
            if (Readings.size() > before)
                readingSteps.push_back(s);
            if (Drv.State() == mtTestDone)
                done = s;
        }
        // Five times real time: done after about 12 s, interim readings
        // about every 3 s, the first one again after about 3 s.
        EXPECT_GE(done, 12);
        EXPECT_LE(done, 13);
        ASSERT_GE(readingSteps.size(), 4u);
        EXPECT_GE(readingSteps[0], 3);
        EXPECT_LE(readingSteps[0], 4);
        // The gap before the last reading is left out, because that reading comes with the end of
        // the test and not at the regular interval.
        for (size_t i = 1; i + 1 < readingSteps.size(); ++i) {
            EXPECT_GE(readingSteps[i] - readingSteps[i - 1], 3);
            EXPECT_LE(readingSteps[i] - readingSteps[i - 1], 4);
        }
        EXPECT_EQ(readingSteps.back(), done);
        for (const TReading& r : Readings) {
            EXPECT_GE(r.V, 1000);
            EXPECT_LT(r.V, 1010);
            EXPECT_GE(r.R, 5e10);
            EXPECT_LT(r.R, 5.05e10);
            EXPECT_DOUBLE_EQ(r.I, r.V / r.R);
        }
        EXPECT_GT(Readings.back().T, 60);
        Step();
        EXPECT_EQ(Drv.State(), mtIsPowerOn);
    }
}

TEST_F(MetrelSimulation, StopCancelsAtOnce)
{
    Drv.StartMeasurement();
    Drv.Stop();
    // In simulation Stop goes straight to mtWaitStopped, without the mtSetStop that waits for a
    // step to send "S". The test also starts without Open or power-on.
    EXPECT_EQ(Drv.State(), mtWaitStopped);
    Step();
    EXPECT_EQ(Drv.State(), mtMeasureFailed);
}

TEST(MetrelTimer, StepsRunFromTheEventLoop)
{
    // Real clock: the timer steps the simulation by itself once a second.
    TMetrelMegaOhm drv;
    drv.SetSimulation(true);
    drv.Open();
    EXPECT_TRUE(WaitUntil([&] { return drv.State() == mtWaitPowerOn; }, 5000));
}

// ---- against the simulated tester -------------------------------------------

class MetrelWithSimulator : public MetrelFixture {
protected:
    void SetUp() override
    {
        MetrelFixture::SetUp();
        TMetrelSimConfig c;
        c.Resistance = 3.3e11;
        c.CalibrationMs = 100;
        c.ReadingIntervalMs = 40;
        c.TimeScale = 50;  // 2 s of test time per reading
        ASSERT_TRUE(Sim.Start(c));
        Link.SetDeviceName(Sim.DevicePath());
        Link.SetBaudRate(19200);
        // Longer than the 30 ms of the base fixture, because the replies now come from a running
        // simulator and are not already waiting when a step begins.
        Link.SetTimeOut(200);
    }
    void TearDown() override
    {
        // The link is closed first, so the driver's end is no longer in use when the simulator
        // stops.
        MetrelFixture::TearDown();
        Sim.Stop();
    }
    // Steps until the state is reached (at most maxSteps); true when reached.
    bool StepUntil(TMetrelStates state, int maxSteps)
    {
        // The state is checked before each step, so a state already reached costs none and the
        // short-lived mtTestDone is not stepped over.
        for (int i = 0; i < maxSteps && Drv.State() != state; ++i)
            Step();
        return Drv.State() == state;
    }
    TMetrelSimulator Sim;
};

TEST_F(MetrelWithSimulator, WholeTestCycle)
{
    Drv.Open();
    ASSERT_TRUE(Drv.IsPresent());
    ASSERT_TRUE(StepUntil(mtIsPowerOn, 10));
    EXPECT_TRUE(SawChange(mtWaitPowerOn, mtWaitCalibrated));
    EXPECT_TRUE(SawChange(mtWaitCalibrated, mtCheckCalibration));
    EXPECT_TRUE(SawChange(mtCheckCalibration, mtIsPowerOn));
    EXPECT_TRUE(Sim.PowerOn());

    Drv.SetDCRefVoltage(750);
    Drv.SetMeasuringTime(10);
    Drv.StartMeasurement();
    ASSERT_TRUE(StepUntil(mtTestDone, 40));
    EXPECT_EQ(Sim.TestCount(), 1);
    EXPECT_DOUBLE_EQ(Sim.TestVoltage(), 750);
    EXPECT_EQ(Sim.TestSeconds(), 10);
    // A 10 s test at 2 s per reading gives about five readings; asking for three leaves room for
    // timing.
    ASSERT_GE(Readings.size(), 3u);
    for (const TReading& r : Readings) {
        EXPECT_EQ(r.State, mtMeasure);
        EXPECT_DOUBLE_EQ(r.R, 3.3e11);
        EXPECT_DOUBLE_EQ(r.V, 750);
        EXPECT_DOUBLE_EQ(r.I, 750 / 3.3e11);
    }
    for (size_t i = 1; i < Readings.size(); ++i)
        EXPECT_GE(Readings[i].T, Readings[i - 1].T);
    EXPECT_DOUBLE_EQ(Readings.back().T, 10);
    Step();
    EXPECT_EQ(Drv.State(), mtIsPowerOn);

    Drv.Close();
    EXPECT_TRUE(SawChange(mtWaitPowerOff, mtIsPowerOff));
    EXPECT_EQ(Drv.State(), mtInit);
    EXPECT_FALSE(Link.IsOpen());
    EXPECT_FALSE(Sim.PowerOn());
    EXPECT_EQ(Sim.CountReceived(QStringLiteral("~OFF")), 1);
}

TEST_F(MetrelWithSimulator, CrLfRepliesWork)
{
    TMetrelSimConfig c = Sim.Config();
    // The link still looks for "\n\r", so with these replies each line end is split differently
    // than with the scripted peer.
    c.LineEnd = TMetrelSimConfig::TLineEnd::CRLF;
    Sim.SetConfig(c);
    Drv.Open();
    ASSERT_TRUE(StepUntil(mtIsPowerOn, 10));
    Drv.SetMeasuringTime(6);
    Drv.StartMeasurement();
    ASSERT_TRUE(StepUntil(mtTestDone, 30));
    EXPECT_GE(Readings.size(), 2u);
}

TEST_F(MetrelWithSimulator, SilenceInMidTestEndsInCommErrorAfterStop)
{
    TMetrelSimConfig c = Sim.Config();
    c.TimeScale = 1;  // a long test
    Sim.SetConfig(c);
    Drv.Open();
    ASSERT_TRUE(StepUntil(mtIsPowerOn, 10));
    Drv.SetDCRefVoltage(1000);
    // At real speed a 600 s test cannot finish during this test, so TestRunning turning false at
    // the end can only come from the stop.
    Drv.SetMeasuringTime(600);
    Drv.StartMeasurement();
    for (int i = 0; i < 10 && Readings.empty(); ++i)
        Step();
    ASSERT_FALSE(Readings.empty());
    Sim.SetSilent(true);
    ASSERT_TRUE(StepUntil(mtCommError, 200));
    for (int i = 0; i < 5; ++i)
        Step();
    EXPECT_EQ(Sim.CountReceived(QStringLiteral("S")), 1);
    EXPECT_FALSE(Sim.TestRunning());  // the tester took the stop
}

TEST_F(MetrelWithSimulator, CalibrationErrorIsSkipped)
{
    TMetrelSimConfig c = Sim.Config();
    c.CalibrationErrors = 1;
    Sim.SetConfig(c);
    Drv.Open();
    // More steps are allowed than for a clean power-on, because skipping the calibration takes
    // more than 3000 ms, that is four steps.
    ASSERT_TRUE(StepUntil(mtIsPowerOn, 15));
    EXPECT_EQ(Drv.CalibRetry(), 1);
    EXPECT_EQ(Sim.CountReceived(QStringLiteral("~SKIP")), 1);
}
