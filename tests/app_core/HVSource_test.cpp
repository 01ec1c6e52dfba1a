// The high-voltage source against a fake box whose measured voltage is
// gain x set voltage (optionally capped), on the manual clock.
#include "app/core/KQ6350Globals.h"

#include "core/WinTools.h"
#include "engine/KQMessages.h"
#include "platform/Clock.h"
#include "sequences/HVOwner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

constexpr double kFullScaleV = 2500;
constexpr double kCounts = 32512;

struct TBoxCall {
    enum TKind { ResetAlarm, ResetLimit, HVOn, HVOff, ACS, ACSDAC } Kind;
    double A = 0, B = 0;
};

class TFakeBox : public IHVBox {
public:
    bool Open = true, Sim = false, HV = false, Trip = false;
    int OffsNotTaken = 0;  // this many next offs leave the voltage on
    double Gain = 1.0;
    std::optional<double> Ceiling, Reading;
    int32_t DACSet = 0;
    double Frequency = 0;
    std::vector<TBoxCall> Calls;

    double Measured() const
    {
        if (Reading)
            return *Reading;
        double m = Gain * DACSet / kCounts * kFullScaleV;
        return Ceiling ? std::min(m, *Ceiling) : m;
    }
    int Count(TBoxCall::TKind k) const
    {
        return int(std::count_if(Calls.begin(), Calls.end(), [k](const TBoxCall& c) { return c.Kind == k; }));
    }

    bool IsOpen() const override { return Open; }
    bool Simulation() const override { return Sim; }
    bool Dbg() const override { return true; }
    void ResetAlarm() override { Calls.push_back({TBoxCall::ResetAlarm}); }
    void SetResetACCurrentLimit(bool v) override { Calls.push_back({TBoxCall::ResetLimit, double(v)}); }
    bool SetHVOn() override
    {
        Calls.push_back({TBoxCall::HVOn});
        HV = true;
        return true;
    }
    void SetHVOff(bool ResetTrip) override
    {
        Calls.push_back({TBoxCall::HVOff, double(ResetTrip)});
        if (OffsNotTaken > 0) {
            --OffsNotTaken;
            return;
        }
        HV = false;
        DACSet = 0;
    }
    bool IsHVOn() const override { return HV; }
    bool IsCurrentTrip() const override { return Trip; }
    int32_t DACVoltage() const override { return DACSet; }
    int32_t DACVoltageSet() const override { return DACSet; }
    void SetACS(double V, double F) override
    {
        Calls.push_back({TBoxCall::ACS, V, F});
        DACSet = int32_t(std::lround(V / kFullScaleV * kCounts));
        Frequency = F;
    }
    void SetACS_DAC(uint32_t D, double F) override
    {
        Calls.push_back({TBoxCall::ACSDAC, double(D), F});
        DACSet = int32_t(D);
        Frequency = F;
    }
};

class THVFakeUnit : public IHVUnit {
public:
    bool Sim = false, HV = false, Overflow = false, DiscardCx = false;
    double ACVoltage = -1, ACFrequency = 0, Ref = 0;
    std::optional<double> TestMean;
    int Resets = 0, HighestShunt = 0;
    bool UEffNoAverage = false;

    bool Simulation() const override { return Sim; }
    void SetHVOn() override { HV = true; }
    void SetHVOff() override { HV = false; }
    bool IsHVOn() const override { return HV; }
    void SetACVoltage(double V) override { ACVoltage = V; }
    void SetRefACVoltage(double V) override { Ref = V; }
    void SetACSourceFrequency(double F) override { ACFrequency = F; }
    double MaxACVoltage() const override { return 2500; }
    double MinFrequency() const override { return 40; }
    double MaxFrequency() const override { return 65; }
    void ClearDiscardNoSignal() override { DiscardCx = false; }
    bool DiscardNoSignalMsgCx() const override { return DiscardCx; }
    bool IsOverflow() override { return Overflow; }
    void ResetAverage() override { ++Resets; }
    void SetUEffNoAverage(bool v) override { UEffNoAverage = v; }
    void SelectHighestRefShunt() override { ++HighestShunt; }
    bool TestCurrentMean(double& m) override
    {
        if (!TestMean)
            return false;
        m = *TestMean;
        return true;
    }
    void RangeIdx(int& a, int& b, int& c, int& d) override { a = b = c = d = 0; }
    QString Missing;  // why the unit gives no readings (empty: it does)
    QString MissingReason() const override { return Missing; }
};

struct TPosted {
    uint32_t Msg;
    WPARAM W;
};

class HVSourceTest : public ::testing::Test {
protected:
    HVSourceTest()
    {
        SetDebugSink([this](const QString& t) { Log.push_back(t); });
    }
    ~HVSourceTest() override { SetDebugSink({}); }

    // One result every Ms; records each state change with its tick.
    void Run(uint32_t TotalMs, uint32_t Ms = 250)
    {
        for (uint32_t t = 0; t < TotalMs; t += Ms) {
            Clock.Advance(Ms);
            const int32_t before = Src.VoltageState();
            Src.Update(Box.Measured());
            if (Src.VoltageState() != before)
                States.push_back({Src.VoltageState(), TickCount()});
        }
    }
    void SwitchOn(double Ref)
    {
        Src.SetRefACVoltage(Ref);
        Src.SetHVOn();
        ASSERT_TRUE(Src.IsHVOn());
    }
    // 1000 V on under liquid 1's mark, then an own switch-off whose first
    // Offs offs do not take.
    void OwnOffUnderWay(int Offs, const QString& Why)
    {
        ResetHVOwnerForTest();
        SwitchOn(1000);
        ASSERT_TRUE(AcquireHVOwner(htLiquid1));
        Box.OffsNotTaken = Offs;
        Src.SwitchOffItself(true, Why);
    }
    int Posted(uint32_t msg) const
    {
        return int(std::count_if(Post.begin(), Post.end(), [msg](const TPosted& p) { return p.Msg == msg; }));
    }
    int LogCount(const QString& part) const
    {
        return int(std::count_if(Log.begin(), Log.end(), [&](const QString& l) { return l.contains(part); }));
    }
    std::vector<int32_t> StateOrder() const
    {
        std::vector<int32_t> s;
        for (auto& p : States)
            s.push_back(p.first);
        return s;
    }

    TManualClock Clock{100000};
    TScopedClock Scoped{Clock};
    TFakeBox Box;
    THVFakeUnit Unit;
    std::vector<TPosted> Post;
    std::vector<QString> Log;
    THVSource Src{nullptr, Box, Unit, [this](uint32_t m, WPARAM w, LPARAM) { Post.push_back({m, w}); }};
    std::vector<std::pair<int32_t, uint32_t>> States;
};

}  // namespace

// The ramp, the ratio step, the verification and fine regulation, for plants
// that reach the reference.
TEST_F(HVSourceTest, RampReachesFineRegulationInOrder)
{
    for (double gain : {1.0, 0.95, 1.05}) {
        SCOPED_TRACE(gain);
        Box = TFakeBox();
        Box.Gain = gain;
        States.clear();
        Src.SetHVOff(true);
        SwitchOn(1000);
        Run(12000);
        ASSERT_EQ(StateOrder(), (std::vector<int32_t>{1, 2, 3, 4, 7}));
        for (size_t i = 1; i < States.size(); ++i)
            EXPECT_GT(States[i].second - States[i - 1].second, THVSource::StepIntervalMs);
        EXPECT_NEAR(Box.Measured(), 1000, 0.5 + 1000 * 0.0005);
        EXPECT_NEAR(Src.LastError(), 1 / gain, 0.01);
        EXPECT_EQ(Src.VoltageState(), 7);
        EXPECT_FALSE(Unit.UEffNoAverage);
        EXPECT_GE(Unit.HighestShunt, 1);
        EXPECT_TRUE(Src.IsHVOn());
    }
}

TEST_F(HVSourceTest, FineRegulation)
{
    SwitchOn(1000);
    Run(12000);
    ASSERT_EQ(Src.VoltageState(), 7);

    // The plant drifts by 1 %: corrections of 30 % of the error, at least
    // 1000 ms apart, until the voltage is within 0.05 % of the reference.
    Box.Gain = 0.99;
    Box.Calls.clear();
    Run(20000);
    EXPECT_GE(Box.Count(TBoxCall::ACSDAC), 2);
    EXPECT_NEAR(Box.Measured(), 1000, 0.5 + 1e-9 + 2500.0 / kCounts);
    const int settled = Box.Count(TBoxCall::ACSDAC);
    Run(5000);
    EXPECT_EQ(Box.Count(TBoxCall::ACSDAC), settled);

    // At 100 V the tolerance is 0.1 V; an error below one DAC count sends nothing.
    Src.SetRefACVoltage(100);
    Box.Gain = 1.0;
    Run(12000);
    ASSERT_EQ(Src.VoltageState(), 7);
    Box.Calls.clear();
    Box.Reading = 100.2;  // 0.78 counts
    Run(5000);
    EXPECT_EQ(Box.Count(TBoxCall::ACSDAC), 0);

    // A large correction from a small DAC value ends at 0, never below.
    Box.Reading = 115;  // 15 %: below the 20 % that restarts
    Box.DACSet = 10;
    Run(1250);
    ASSERT_GE(Box.Count(TBoxCall::ACSDAC), 1);
    EXPECT_EQ(Box.Calls.back().Kind, TBoxCall::ACSDAC);
    EXPECT_EQ(Box.Calls.back().A, 0);
}

TEST_F(HVSourceTest, NewReferenceCostsOneResultAndRestarts)
{
    SwitchOn(1000);
    Run(12000);
    ASSERT_EQ(Src.VoltageState(), 7);
    Src.SetRefACVoltage(1200);
    EXPECT_EQ(Unit.Ref, 1200);
    Box.Calls.clear();
    Clock.Advance(2000);
    Src.Update(Box.Measured());
    EXPECT_EQ(Src.VoltageState(), 0);
    EXPECT_TRUE(Box.Calls.empty());
    Clock.Advance(250);
    Src.Update(Box.Measured());
    EXPECT_EQ(Src.VoltageState(), 1);
    ASSERT_EQ(Box.Calls.size(), 1u);
    EXPECT_EQ(Box.Calls[0].Kind, TBoxCall::ACS);
    EXPECT_NEAR(Box.Calls[0].A, 1000 + 0.15 * 200, 0.6);
}

TEST_F(HVSourceTest, FrequencyChange)
{
    SwitchOn(1000);
    Run(12000);
    ASSERT_EQ(Src.VoltageState(), 7);
    Box.Calls.clear();
    Src.SetRefFrequency(60);
    ASSERT_EQ(Box.Calls.size(), 1u);
    EXPECT_EQ(Box.Calls[0].A, 1);   // 1 V at the old frequency
    EXPECT_EQ(Box.Calls[0].B, 50);
    EXPECT_EQ(Src.VoltageState(), 5);
    States.clear();
    Run(6000);
    ASSERT_GE(States.size(), 3u);
    const auto order = StateOrder();
    EXPECT_EQ((std::vector<int32_t>(order.begin(), order.begin() + 3)), (std::vector<int32_t>{6, 0, 1}));
    EXPECT_EQ(Box.Frequency, 60);
    Run(12000);
    EXPECT_EQ(Src.VoltageState(), 7);

    // The same frequency: 0 V at it, averages reset, restart at 0 (not 5).
    Box.Calls.clear();
    const int resets = Unit.Resets;
    Src.SetRefFrequency(60);
    ASSERT_EQ(Box.Calls.size(), 1u);
    EXPECT_EQ(Box.Calls[0].A, 0);
    EXPECT_EQ(Box.Calls[0].B, 60);
    EXPECT_EQ(Src.VoltageState(), 0);
    EXPECT_EQ(Unit.Resets, resets + 1);
}

TEST_F(HVSourceTest, OutOfRangeValuesChangeNothing)
{
    SwitchOn(1000);
    Box.Calls.clear();
    const int resets = Unit.Resets;
    for (double v : {-1.0, 2500.1, std::nan("")})
        Src.SetRefACVoltage(v);
    for (double f : {39.9, 65.1, std::nan("")})
        Src.SetRefFrequency(f);
    EXPECT_EQ(Src.RefACVoltage(), 1000);
    EXPECT_EQ(Src.RefFrequency(), 50);
    EXPECT_TRUE(Box.Calls.empty());
    EXPECT_EQ(Unit.Resets, resets);
}

TEST_F(HVSourceTest, SwitchingAndItsStatus)
{
    // Off while off: the box commands go out, no status.
    Src.SetHVOff(true);
    EXPECT_EQ(Box.Count(TBoxCall::HVOff), 1);
    EXPECT_EQ(Posted(wm_StatusChanged), 0);
    // On: alarms reset, current limit reset, switch; one status.
    Box.Calls.clear();
    Src.SetHVOn();
    ASSERT_EQ(Box.Calls.size(), 3u);
    EXPECT_EQ(Box.Calls[0].Kind, TBoxCall::ResetAlarm);
    EXPECT_EQ(Box.Calls[1].Kind, TBoxCall::ResetLimit);
    EXPECT_EQ(Box.Calls[2].Kind, TBoxCall::HVOn);
    EXPECT_EQ(Posted(wm_StatusChanged), 1);
    EXPECT_EQ(Post.back().W, olStatus);
    Src.SetHVOn();
    EXPECT_EQ(Posted(wm_StatusChanged), 1);
    Src.SetHVOff(true);
    EXPECT_EQ(Posted(wm_StatusChanged), 2);
    EXPECT_EQ(Box.Calls.back().A, 1);  // trip reset passed on
    // A closed box switches nothing on.
    Box.Open = false;
    Src.SetHVOn();
    EXPECT_FALSE(Src.IsHVOn());
}

TEST_F(HVSourceTest, CurrentTripSwitchesOffOnce)
{
    SwitchOn(1000);
    Run(3000);
    Box.Trip = true;
    Box.Calls.clear();
    Run(2000);
    EXPECT_TRUE(Src.CurrentTrip());
    EXPECT_FALSE(Src.IsHVOn());
    EXPECT_EQ(Box.Count(TBoxCall::HVOff), 1);
    EXPECT_EQ(Box.Calls[0].A, 0);  // no trip reset
    EXPECT_EQ(Posted(wm_StatusChanged), 2);
    Src.ResetAlarms();
    EXPECT_FALSE(Src.CurrentTrip());
}

TEST_F(HVSourceTest, NoReferenceSignalSwitchesOff)
{
    SwitchOn(1000);
    Box.Reading = 0.0;  // the set voltage never shows on the reference input
    Run(8000);
    EXPECT_FALSE(Src.IsHVOn());
    EXPECT_EQ(Box.Count(TBoxCall::HVOff), 1);
    EXPECT_EQ(Posted(wm_ShowNoSignalCn), 1);
    EXPECT_EQ(LogCount(QStringLiteral("wm_ShowNoSignalCn")), 1);

    // With an overflow of the measuring unit it stays on.
    Unit.Overflow = true;
    Box.Calls.clear();
    SwitchOn(1000);
    Run(8000);
    EXPECT_TRUE(Src.IsHVOn());
}

TEST_F(HVSourceTest, NoTestCurrentIsReportedWithTheVoltageLeftOn)
{
    SwitchOn(1000);
    Run(12000);
    ASSERT_EQ(Src.VoltageState(), 7);
    Unit.TestMean = 1e-8;
    Run(500);
    EXPECT_GE(Posted(wm_ShowNoSignalCx), 1);
    EXPECT_TRUE(Src.IsHVOn());
    EXPECT_GE(LogCount(QStringLiteral("wm_ShowNoSignalCx")), 1);
    // Discarded by the operator: no more.
    const int n = Posted(wm_ShowNoSignalCx);
    Unit.DiscardCx = true;
    Run(2000);
    EXPECT_EQ(Posted(wm_ShowNoSignalCx), n);
}

// A plant that never reaches the reference does not leave the regulation
// waiting forever, and every restart is logged.
TEST_F(HVSourceTest, PlantsThatNeverSettleRestartLogged)
{
    struct TCase {
        const char* Name;
        double Gain;
        std::optional<double> Ceiling;
        const char* Log;
    };
    const TCase cases[] = {
        {"ceiling below Ref/1.1", 1.0, 850.0, "stays below the reference"},
        {"gain below 0.909", 0.8, std::nullopt, "ratio out of range"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Box = TFakeBox();
        Box.Gain = c.Gain;
        Box.Ceiling = c.Ceiling;
        Log.clear();
        States.clear();
        Src.SetHVOff(true);
        SwitchOn(1000);
        Run(30000);
        EXPECT_GE(LogCount(QString::fromLatin1(c.Log)), 2);
        EXPECT_TRUE(Src.IsHVOn());
        // Restarts happen, never before the step interval has passed.
        const auto order = StateOrder();
        EXPECT_GE(std::count(order.begin(), order.end(), 0), 2);
    }
    // The ceiling case waits in state 4 for more than 3000 ms before it restarts.
    Box = TFakeBox();
    Box.Ceiling = 850.0;
    Src.SetHVOff(true);
    States.clear();
    SwitchOn(1000);
    Run(30000);
    for (size_t i = 1; i < States.size(); ++i) {
        if (States[i - 1].first == 4 && States[i].first == 0) {
            EXPECT_GT(States[i].second - States[i - 1].second, 1500u + 3000u);
        }
    }
}

TEST_F(HVSourceTest, ReadingsAboveTheScaleSwitchOffAfterThreeSeconds)
{
    SwitchOn(1000);
    Run(12000);
    ASSERT_EQ(Src.VoltageState(), 7);
    Box.Calls.clear();
    Box.Reading = 2900.0;
    Run(3000);
    EXPECT_TRUE(Src.IsHVOn());
    EXPECT_TRUE(Box.Calls.empty());  // no regulation step either
    Run(500);
    EXPECT_FALSE(Src.IsHVOn());
    ASSERT_EQ(Box.Count(TBoxCall::HVOff), 1);
    EXPECT_EQ(Box.Calls.back().A, 1);  // with trip reset
    EXPECT_EQ(LogCount(QStringLiteral("2900 V measured")), 1);
    // A short spike does nothing.
    Box.Reading.reset();
    SwitchOn(1000);
    Run(12000);
    Box.Reading = 2900.0;
    Run(2000);
    Box.Reading.reset();
    Run(250);
    Box.Reading = 2900.0;
    Run(2000);
    EXPECT_TRUE(Src.IsHVOn());
}

TEST_F(HVSourceTest, SimulationSwitchesTheUnitAndNeverRegulates)
{
    for (bool boxSim : {false, true}) {
        SCOPED_TRACE(boxSim);
        Box = TFakeBox();
        Unit = THVFakeUnit();
        Unit.Sim = !boxSim;
        Box.Sim = boxSim;
        Src.SetRefACVoltage(800);
        Src.SetHVOn();
        EXPECT_TRUE(Src.IsHVOn());
        EXPECT_TRUE(Unit.HV);
        EXPECT_EQ(Unit.ACVoltage, 800);
        Src.SetRefACVoltage(900);
        EXPECT_EQ(Unit.ACVoltage, 900);
        Src.SetRefFrequency(60);
        EXPECT_EQ(Unit.ACFrequency, 60);
        Run(10000);
        EXPECT_TRUE(Box.Calls.empty());
        Src.SetHVOff(true);
        EXPECT_FALSE(Src.IsHVOn());
        EXPECT_FALSE(Unit.HV);
        EXPECT_TRUE(Box.Calls.empty());
    }
}

// The source's own switch-off whose first off does not take: the holder's
// mark stays (the voltage is on) and nothing is told yet; the off is asked
// again at the next updates, and once the source reads off the mark is free,
// the reason told and the holder kept for its run's stop. A switch-on in
// between ends the retries (its voltage stays on).
TEST_F(HVSourceTest, OwnSwitchOffThatTakesLongerFreesTheMarkOnceOff)
{
    OwnOffUnderWay(2, THVSource::OverVoltageText());
    EXPECT_TRUE(Src.IsHVOn());
    EXPECT_EQ(HVOwner(), int(htLiquid1)) << "the mark stays while the voltage is on";
    EXPECT_TRUE(Src.OffItself().isEmpty());
    Run(250);
    EXPECT_TRUE(Src.IsHVOn());
    EXPECT_EQ(HVOwner(), int(htLiquid1));
    Run(250);
    EXPECT_FALSE(Src.IsHVOn());
    EXPECT_EQ(Box.Count(TBoxCall::HVOff), 3);
    EXPECT_EQ(HVOwner(), -1) << "the mark goes once the voltage is off";
    EXPECT_EQ(Src.OffItself(), THVSource::OverVoltageText());
    EXPECT_EQ(Src.TakeOffItselfHeating(), int(htLiquid1));
    Run(1000);
    EXPECT_EQ(Box.Count(TBoxCall::HVOff), 3) << "asked no more once off";

    // A switch-on while the off is still under way stays on.
    SwitchOn(1000);
    ASSERT_TRUE(AcquireHVOwner(htLiquid2));
    Box.OffsNotTaken = 1;
    Src.SwitchOffItself(true, THVSource::NoSignalText());
    ASSERT_TRUE(Src.IsHVOn());
    SwitchOn(1000);
    const int offs = Box.Count(TBoxCall::HVOff);
    Run(1000);
    EXPECT_TRUE(Src.IsHVOn());
    EXPECT_EQ(Box.Count(TBoxCall::HVOff), offs);
    EXPECT_EQ(HVOwner(), int(htLiquid2));
    EXPECT_TRUE(Src.OffItself().isEmpty());
    ResetHVOwnerForTest();
}

// The source's own switch-off that never takes (a box that does not act on
// its off, its link lost): asked again meanwhile, told after OffTakesMs as
// an alarm that names the run of the heating that held the voltage (once)
// and that no reset clears while the voltage is on, the mark kept while the
// voltage is on; a current trip meanwhile is latched at once; the log says
// "switched off" only once it is. The retry and the alarm come by the
// clock, results or not.
TEST_F(HVSourceTest, OwnSwitchOffThatNeverTakesIsToldAndLatchesATrip)
{
    ResetHVOwnerForTest();
    const QString switchedOff = QStringLiteral("HV switched off, high voltage switched off");
    for (const bool results : {true, false}) {
        SCOPED_TRACE(results ? "results arriving" : "no results");
        Box = TFakeBox();
        Src.ResetAlarms();
        SwitchOn(1000);
        Run(12000);
        ASSERT_EQ(Src.VoltageState(), 7);
        ASSERT_TRUE(AcquireHVOwner(htLiquid1));
        Box.OffsNotTaken = 1000000;
        Log.clear();
        const auto advance = [&](uint32_t Ms) {
            for (uint32_t t = 0; t < Ms; t += 250) {
                Clock.Advance(250);
                if (results)
                    Src.Update(Box.Measured());
                else
                    Src.Supervise();
            }
        };
        Src.SwitchOffItself(true, THVSource::OverVoltageText());
        const int offs = Box.Count(TBoxCall::HVOff);
        advance(2000);
        EXPECT_TRUE(Src.IsHVOn());
        EXPECT_TRUE(Src.OffItself().isEmpty()) << "told before its time";
        EXPECT_GT(Box.Count(TBoxCall::HVOff), offs + 2) << "the off asked again";
        Box.Trip = true;
        advance(250);
        EXPECT_TRUE(Src.CurrentTrip()) << "a current trip meanwhile is latched";
        advance(1000);
        EXPECT_EQ(Src.OffItself(), QStringLiteral("AC source does not switch off"));
        EXPECT_TRUE(Src.OffNotTaken());
        EXPECT_EQ(Src.TakeOffItselfHeating(), int(htLiquid1)) << "the run that held the voltage stops";
        // The operator's reset (F1, the alarm line, a run's start) leaves it
        // told while the voltage is on.
        Src.ResetAlarms();
        EXPECT_EQ(Src.OffItself(), QStringLiteral("AC source does not switch off")) << "cleared by a reset";
        advance(250);
        EXPECT_EQ(Src.OffItself(), QStringLiteral("AC source does not switch off"));
        EXPECT_EQ(HVOwner(), int(htLiquid1)) << "the mark stays while the voltage is on";
        EXPECT_EQ(LogCount(switchedOff), 0) << "the log says switched off while it is on";
        advance(3000);
        EXPECT_EQ(Src.TakeOffItselfHeating(), -1) << "the run is named once";
        EXPECT_TRUE(Src.IsHVOn());
        // The off takes at last: the mark goes, the reason is told, the
        // run is not named again.
        Box.OffsNotTaken = 0;
        advance(250);
        EXPECT_FALSE(Src.IsHVOn());
        EXPECT_EQ(HVOwner(), -1);
        EXPECT_EQ(Src.OffItself(), THVSource::OverVoltageText());
        EXPECT_FALSE(Src.OffNotTaken());
        EXPECT_EQ(Src.TakeOffItselfHeating(), -1);
        EXPECT_EQ(LogCount(switchedOff), 1);
        // The reason of an off that took is the reset's to clear.
        Src.ResetAlarms();
        EXPECT_TRUE(Src.OffItself().isEmpty());
        ResetHVOwnerForTest();
    }
}

// The deferred finish of an own switch-off frees the mark of the heating
// that held the voltage at the call, never another's: the voltage went off
// by another road meanwhile and liquid 2 took the freed mark.
TEST_F(HVSourceTest, DeferredFinishFreesOnlyTheMarkOfItsHolder)
{
    OwnOffUnderWay(1, THVSource::NoSignalText());
    ASSERT_TRUE(Src.IsHVOn());
    // "HV OFF": the voltage off, liquid 1's mark freed; liquid 2 takes it.
    Src.SetHVOff(true);
    ASSERT_FALSE(Src.IsHVOn());
    ASSERT_TRUE(ReleaseHVOwner(htLiquid1));
    ASSERT_TRUE(AcquireHVOwner(htLiquid2));
    Run(1000);
    EXPECT_EQ(HVOwner(), int(htLiquid2)) << "liquid 2's mark";
    EXPECT_EQ(Src.OffItself(), THVSource::NoSignalText());
    EXPECT_EQ(Src.TakeOffItselfHeating(), int(htLiquid1));
    ResetHVOwnerForTest();
}

// A voltage on while the measuring unit gives no readings (not connected,
// no values) goes off by the clock after UnitMissingMs, with the unit's
// reason as the alarm and its holder's mark freed; nothing comes on again
// when the unit returns. A short gap, and a gap with the voltage off, do
// nothing.
TEST_F(HVSourceTest, UnitGoneQuietSwitchesTheVoltageOffByTheClock)
{
    ResetHVOwnerForTest();
    const QString why = QStringLiteral("6350 sends no values.");
    const auto supervise = [&](uint32_t Ms) {
        for (uint32_t t = 0; t < Ms; t += 250) {
            Clock.Advance(250);
            Src.Supervise();
        }
    };
    SwitchOn(1000);
    ASSERT_TRUE(AcquireHVOwner(htLiquid1));
    Unit.Missing = why;
    supervise(1500);
    Unit.Missing.clear();
    supervise(250);
    Unit.Missing = why;
    supervise(2000);
    EXPECT_TRUE(Src.IsHVOn()) << "a gap shorter than the bound";
    supervise(500);
    EXPECT_FALSE(Src.IsHVOn());
    EXPECT_FALSE(Box.HV);
    EXPECT_EQ(Box.Calls.back().A, 1) << "with a trip reset";
    EXPECT_EQ(Src.OffItself(), why);
    EXPECT_EQ(Src.TakeOffItselfHeating(), int(htLiquid1));
    EXPECT_EQ(HVOwner(), -1);
    Unit.Missing.clear();
    Box.Calls.clear();
    supervise(10000);
    EXPECT_FALSE(Src.IsHVOn());
    EXPECT_EQ(Box.Count(TBoxCall::HVOn), 0) << "nothing on again when the unit returns";
    // With the voltage off nothing is switched.
    Unit.Missing = QStringLiteral("6350 not connected.");
    supervise(5000);
    EXPECT_TRUE(Box.Calls.empty());
    ResetHVOwnerForTest();
}
