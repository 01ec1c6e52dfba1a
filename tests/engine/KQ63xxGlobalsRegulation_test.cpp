// Set points, the high-voltage switch, the no-signal supervision and the AC
// voltage and current regulation on a recording device and a manual clock.
#include "engine/KQ63xxGlobals.h"

#include "tests/engine/KQRegulationTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A 6390 measuring with its internal source and capacitor, the 15 kV tap,
// no alarm, the high voltage on and a set point of 1000 V.
struct TRegulating : TRegulationFixture {
    double FS = 0;
    void SetUp() override
    {
        Build(6390);
        FS = double(Dev->DACFullScale());
        for (int bit : {5, 6, 7})
            Dev->SetStatusBit(bit, true);
        G->SetNominalCapSwitch(capIntern);  // also chooses the tap for 15 kV
        Measure(0);
        G->SetACVoltage(1000, true);
        G->SetHVOn();
        G->SetEnableAutoRange(false);
        ClearSpy();
    }
    void Measure(double uEff, double frequency = 50)
    {
        Block([&](RKQgDResults& v) {
            v.UEff = uEff;
            v.Frequency = frequency;
            v.RefADCMax = v.TestADCMax = 1000;
        });
    }
    void SetAmp(uint32_t a) { Dev->T63xxDeviceAbstract::SetDACAmplitude(a); }
    uint32_t Amp() const { return Dev->DACAmplitude(); }
    template <class F>
    void EditSettings(F&& f)
    {
        std::lock_guard<std::recursive_mutex> l(G->SettingsFile.Lock());
        f(G->Settings);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Conversions and set points

TEST_F(TRegulating, DACValueLimitsAndTheDACFrequencyNoiseOffset)
{
    EXPECT_EQ(G->GetDACValue(-5), 0);
    EXPECT_EQ(G->GetDACValue(NaN), 0);
    EXPECT_EQ(G->GetDACValue(20000), FS);
    EXPECT_DOUBLE_EQ(G->GetDACValue(7500), FS / 2);
    // Direct-voltage calibration: full scale plus the scaled value, unlimited.
    Dev->T63xxDeviceAbstract::SetOpMode(opCalDC);
    G->SetACSourceFrequencyField(0);
    EXPECT_DOUBLE_EQ(G->GetDACValue(1), FS + 1 / Dev->ACSMaxVoltageEff() * FS);
    Dev->T63xxDeviceAbstract::SetOpMode(opMeasure);

    struct TRow {
        double Set, Mains, Device, Expected;
    };
    const TRow rows[] = {
        {50, 50.0, 50.0, 50.314}, {50, 50.0, 50.314, 50.314}, {60, 50, 60, 60.314}, {62, 50, 62, 62},
        {50, 0, 50, 50},
    };
    for (const TRow& r : rows) {
        G->SetACSourceFrequencyField(r.Set);
        Dev->T63xxDeviceAbstract::SetDACFrequency(r.Device);
        Block([&](RKQgDResults& v) { v.MainsFrequency = r.Mains; });
        EXPECT_NEAR(G->GetDACFrequency(), r.Expected, 1e-9) << r.Set << " " << r.Mains << " " << r.Device;
    }
    G->AutoDetectNoiseReduction = false;
    G->SetACSourceFrequencyField(50);
    EXPECT_EQ(G->GetDACFrequency(), 50);
}

TEST_F(TRegulating, SetPointsAreLimitedAndAnEqualValueChangesNothing)
{
    G->SetIsAutoVoltageActive(false);
    ClearSpy();
    G->SetACVoltage(1000, true);  // the present set point
    EXPECT_EQ(Posted(wm_SettingsChanged, lpAutoVoltageChanged), 0);
    EXPECT_FALSE(G->IsAutoVoltageActive());  // the regulation was not reset
    G->SetACVoltage(1e9, true);
    EXPECT_EQ(G->RefACVoltage(), 15000);  // the smaller of the user and the system limit
    // The set point and the regulation switched on again.
    EXPECT_EQ(Posted(wm_SettingsChanged, lpAutoVoltageChanged), 2);
    G->SetACVoltage(NaN, true);
    G->SetACVoltage(500, false);
    EXPECT_EQ(G->RefACVoltage(), 15000);
    G->SetACVoltage(-3, true);
    EXPECT_EQ(G->RefACVoltage(), 0);

    // The current: limited, and the source gets the limited value.
    Dev->T63xxDeviceAbstract::SetOpMode(opEmergency);
    G->SetMaxACCurrent(15);
    Dev->Calls.clear();
    G->SetACCurrent(100, true);
    EXPECT_EQ(G->RefACCurrent(), 15);
    EXPECT_EQ(Dev->Values(QStringLiteral("DACAmplitude")),
              std::vector<double>{std::trunc(15 / 15000.0 * FS)});
    EXPECT_EQ(Posted(wm_SettingsChanged, lpByNormalOp), 1);
    G->SetACCurrent(NaN, true);
    EXPECT_EQ(G->RefACCurrent(), 15);
}

TEST_F(TRegulating, FrequencyChangesLowerTheAmplitudeInTheirOwnWays)
{
    SetAmp(30000);
    const uint32_t t0 = Clock.TickCount();
    // Out of range: nothing at all.
    G->SetACSourceFrequency(4.9);
    G->SetACSourceFrequency(NaN);
    EXPECT_TRUE(Dev->Calls.empty());
    EXPECT_EQ(Posted(wm_SettingsChanged, lpFrequencyChanged), 0);
    // The present frequency: broadcast, the source untouched.
    G->SetACSourceFrequency(50);
    EXPECT_TRUE(Dev->Calls.empty());
    EXPECT_EQ(Posted(wm_SettingsChanged, lpFrequencyChanged), 1);

    // A large change: two thirds, then a third of that, 200 ms apart, and the
    // source restarts from 0 at the new frequency.
    G->SetACSourceFrequency(60);
    ASSERT_EQ(Dev->Calls.size(), 3u);
    EXPECT_EQ(Dev->Calls[0].Value, 20000);
    EXPECT_EQ(Dev->Calls[0].Tick, t0);
    EXPECT_EQ(Dev->Calls[1].Value, 6666);
    EXPECT_EQ(Dev->Calls[1].Tick, t0 + 200);
    EXPECT_EQ(Dev->Calls[2].What, QStringLiteral("DACAmpFreq"));
    EXPECT_EQ(Dev->Calls[2].Value, 0);
    EXPECT_EQ(Dev->Calls[2].Extra, 60);
    EXPECT_EQ(Dev->Calls[2].Tick, t0 + 400);
    EXPECT_EQ(G->AutoVoltFreqFactor(), 1.0);

    // A small change: 95 % of the present amplitude, at once.
    SetAmp(32767);
    Dev->Calls.clear();
    G->SetACSourceFrequency(63);
    ASSERT_EQ(Dev->Calls.size(), 1u);
    EXPECT_EQ(Dev->Calls[0].Value, 31128);
    EXPECT_EQ(Dev->Calls[0].Extra, 63);
}

// ---------------------------------------------------------------------------
// High voltage off

TEST_F(TRegulating, SwitchOffRampsDownInBothWaysAndCannotRunTwice)
{
    SetAmp(9000);
    uint32_t t0 = Clock.TickCount();
    G->SetHVOff();
    EXPECT_EQ(Dev->Order(), (std::vector<QString>{QStringLiteral("DACAmplitude"), QStringLiteral("HVOn")}));
    EXPECT_EQ(Dev->Calls[0].Value, 3000);
    EXPECT_EQ(Dev->Calls[1].Value, 0);
    EXPECT_EQ(Dev->Calls[1].Tick, t0 + 200);
    EXPECT_FALSE(G->IsHVOn());
    EXPECT_EQ(G->RefACVoltage(), 0);  // ResetACRefVoltage
    EXPECT_EQ(Posted(wm_SettingsChanged, lpStatusChanged), 1);

    // With a resonating inductance: four steps of n/5, 200 ms apart.
    EditSettings([](TKQSettings& s) { s.ResonatingInductanceEnabled = true; });
    G->SetHVOn();
    SetAmp(10000);
    ClearSpy();
    t0 = Clock.TickCount();
    // A switch-off asked for again while one runs returns at once.
    int nested = 0;
    Dev->OnAmplitude = [&](uint32_t) {
        ++nested;
        G->SetHVOff();
    };
    G->SetHVOff();
    Dev->OnAmplitude = nullptr;
    EXPECT_EQ(Dev->Values(QStringLiteral("DACAmplitude")), (std::vector<double>{8000, 4800, 1920, 384}));
    EXPECT_EQ(Dev->Calls[3].Tick, t0 + 600);
    EXPECT_EQ(Dev->Values(QStringLiteral("HVOn")), std::vector<double>{0});
    EXPECT_EQ(nested, 4);
    EXPECT_FALSE(G->IsPendingHVOff());

    // The device already reports the voltage off: no status broadcast.
    ClearSpy();
    G->SetHVOff();
    EXPECT_EQ(Posted(wm_SettingsChanged, lpStatusChanged), 0);
}

// ---------------------------------------------------------------------------
// No-signal supervision

TEST_F(TRegulating, NoSignalIsReportedOnlyWithTheVoltageOnAfterItsDelay)
{
    SetAmp(1000);
    Measure(1000);  // frequency measured, no reference current
    G->NoSignalCn = false;
    G->NoSignalCx = true;
    G->CheckNoSignal();  // starts both clocks
    Clock.Advance(12000);
    G->CheckNoSignal();
    EXPECT_EQ(Posted(wm_ShowNoSignalCn, 0) + Posted(wm_ShowNoSignalCx, 0), 0);
    Clock.Advance(1);
    G->CheckNoSignal();
    EXPECT_EQ(Posted(wm_ShowNoSignalCx, 0), 1);
    EXPECT_EQ(Posted(wm_ShowNoSignalCn, 0), 1);
    EXPECT_FALSE(G->IsHVOn());  // the 6390 switches off without reference signal

    // With the voltage off the clocks restart on every call: never a message.
    ClearSpy();
    for (int i = 0; i < 10; ++i) {
        Clock.Advance(5000);
        G->CheckNoSignal();
    }
    EXPECT_EQ(Posted(wm_ShowNoSignalCn, 0) + Posted(wm_ShowNoSignalCx, 0), 0);

    // The test input alone, repeated with every block; the operator's
    // discard stops it.
    G->SetHVOn();
    G->CheckNoSignal();
    Clock.Advance(12001);
    {
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        G->KQResults->Values.IRefEff = 1e-3;  // the reference has signal
    }
    G->CheckNoSignal();
    Clock.Advance(200);
    G->CheckNoSignal();
    EXPECT_EQ(Posted(wm_ShowNoSignalCx, 0), 2);
    EXPECT_EQ(Posted(wm_ShowNoSignalCn, 0), 0);
    EXPECT_TRUE(G->IsHVOn());
    G->DiscardNoSignalMsgCx = true;
    ClearSpy();
    Clock.Advance(200);
    G->CheckNoSignal();
    EXPECT_EQ(Posted(wm_ShowNoSignalCx, 0), 0);
}

// ---------------------------------------------------------------------------
// Voltage regulation

TEST_F(TRegulating, ALargeErrorActsInTheThirdBlockWithThePartsStep)
{
    SetAmp(1000);
    Measure(500);
    for (int block = 1; block <= 3; ++block) {
        G->DoAutoVoltage();
        Clock.Advance(300);
        if (block < 3) {
            EXPECT_TRUE(Dev->Values(QStringLiteral("DACAmplitude")).empty()) << block;
        }
    }
    // Load ratio 500 V / (tap voltage x 1000 / FS); outside the 10 % band the
    // step is twice the gain times the error.
    ASSERT_EQ(G->MaxTrafoACVoltage(), 15000);
    const double q = 500 / (15000 * 1000 / FS);
    const double step = 2 * 0.4 / (q * q) * 500;
    EXPECT_EQ(Dev->Values(QStringLiteral("DACAmplitude")),
              std::vector<double>{std::nearbyint(1000 + step / 15000 * FS)});
    EXPECT_TRUE(G->IsRegulating());
}

TEST_F(TRegulating, StabilisationBandStepCapAndTheStartWithoutFrequency)
{
    SetAmp(1000);
    // Within 1 V: stable, the amplitude stays.
    Measure(999.5);
    G->DoAutoVoltage();
    EXPECT_TRUE(G->WasStabilized());
    EXPECT_TRUE(Dev->Values(QStringLiteral("DACAmplitude")).empty());
    // Monitoring: a drift beyond 10 % regulates again.
    Measure(850);
    G->DoAutoVoltage();
    EXPECT_FALSE(G->WasStabilized());

    // A huge gain: one step is at most a tenth of full scale.
    EditSettings([](TKQSettings& s) { s.RegVoltPPart = 10; });
    Measure(100);
    for (int i = 0; i < 3; ++i) {
        Clock.Advance(600);
        G->DoAutoVoltage();
    }
    EXPECT_EQ(Dev->Values(QStringLiteral("DACAmplitude")), std::vector<double>{std::nearbyint(1000 + 0.1 * FS)});

    // No frequency measured: from 0, five counts per acting block.
    SetAmp(0);
    Dev->Calls.clear();
    Measure(0, 0);
    for (int i = 0; i < 9; ++i) {
        Clock.Advance(200);
        G->DoAutoVoltage();
    }
    EXPECT_EQ(Dev->Values(QStringLiteral("DACAmplitude")), (std::vector<double>{5, 10, 15}));
}

TEST_F(TRegulating, TheRampBoundsTheTargetPerBlock)
{
    // The one-time range step starts the ramp at the measured voltage.
    G->SetEnableAutoRange(true);
    SetAmp(100);
    Measure(200);
    for (int i = 0; i < 3; ++i) {
        Clock.Advance(200);
        G->DoAutoVoltage();
    }
    ASSERT_EQ(G->RampedRefValue(), 1000);  // before the step: the set point
    double last = 200;
    for (int i = 0; i < 4; ++i) {
        Clock.Advance(200);
        G->DoAutoVoltage();
        const double target = G->RampedRefValue();
        EXPECT_LE(target - last, 200 + 1e-9) << i;  // 1000 V/s
        EXPECT_GT(target, last) << i;
        last = target;
    }
    EXPECT_NEAR(last, 1000, 1e-9);
}

TEST_F(TRegulating, TheAmplifierLimitLowersTheAmplitudeByAtLeastOneCount)
{
    G->Seams.PwrAmpActCurrentLimit = [] { return 1.0; };
    G->Seams.IsAmplifierCurrentLimit = [] { return true; };
    for (uint32_t a : {10000u, 50u, 1u, 0u}) {
        SetAmp(a);
        Dev->Calls.clear();
        Block([](RKQgDResults& v) {
            v.UEff = 800;
            v.Frequency = 50;
            v.AmpCurrentEff = 2;
        });
        G->DoAutoVoltage();
        const double expected = a == 0 ? 0 : std::min(std::nearbyint(0.99 * a), a - 1.0);
        EXPECT_EQ(Dev->Values(QStringLiteral("DACAmplitude")), std::vector<double>{expected}) << a;
        EXPECT_EQ(G->RefACVoltage(), 0.99 * 800);
    }
}

// ---------------------------------------------------------------------------
// Current regulation

TEST_F(TRegulating, TheOverCurrentTripSwitchesOffOnce)
{
    G->SetRegulationMode(rmCurrent);
    G->SetMaxACCurrent(15);
    G->SetRefACCurrent(1);
    SetAmp(5000);
    Block([](RKQgDResults& v) {
        v.ITestEff = 30;
        v.Frequency = 50;
    });
    ClearSpy();
    for (int i = 0; i < 3; ++i) {
        G->DoAutoCurrent();
        Clock.Advance(200);
    }
    EXPECT_EQ(Dev->Values(QStringLiteral("HVOn")), std::vector<double>{0});
    EXPECT_FALSE(G->IsHVOn());
    EXPECT_EQ(Amp(), 0u);
    // Outside the measuring mode an idle source is never driven.
    G->SetHVOn();
    Block([](RKQgDResults& v) { v.ITestEff = 0.5; });
    Dev->T63xxDeviceAbstract::SetOpMode(opEmergency);
    Dev->Calls.clear();
    for (int i = 0; i < 5; ++i)
        G->DoAutoCurrent();
    EXPECT_TRUE(Dev->Values(QStringLiteral("DACAmplitude")).empty());
}

TEST_F(TRegulating, TheSimulatedCurrentRegulationStartsFromZero)
{
    G->Simulation = true;
    G->SetRegulationMode(rmCurrent);
    G->SetRefACCurrent(1);
    SetAmp(0);
    Block([](RKQgDResults& v) {
        v.ITestEff = 0;
        v.Frequency = 50;
    });
    for (int i = 0; i < 6; ++i) {
        Clock.Advance(200);
        G->DoAutoCurrent();
    }
    EXPECT_GT(Amp(), 0u);
}

TEST_F(TRegulating, HostileReadingsNeverDriveTheAmplitudeOutOfRange)
{
    const double values[] = {NaN, 0, -1, -1e9, 1e-300, 1e300, std::numeric_limits<double>::infinity(), 1000};
    const double setPoints[] = {1e300, 0, -5, NaN, 1000, 14999};
    uint32_t seed = 7;
    auto pick = [&](const double* a, int n) {
        seed = seed * 1103515245u + 12345u;
        return a[(seed >> 16) % uint32_t(n)];
    };
    G->Seams.PwrAmpActCurrentLimit = [] { return 5.0; };
    for (int mode = 0; mode < 2; ++mode) {
        G->SetRegulationMode(mode == 0 ? rmVoltage : rmCurrent);
        for (int block = 0; block < 400; ++block) {
            if (block % 20 == 0) {
                G->SetACVoltage(pick(setPoints, 6), true);
                G->SetACCurrent(pick(setPoints, 6), true);
            }
            if (block % 50 == 0)
                SetAmp(uint32_t((seed >> 8) % uint32_t(FS + 1)));
            Block([&](RKQgDResults& v) {
                v.UEff = pick(values, 8);
                v.ITestEff = pick(values, 8);
                v.IRefEff = pick(values, 8);
                v.AmpCurrentEff = pick(values, 8);
                v.TestCapPar = pick(values, 8);
                v.Frequency = block % 3 ? 50 : pick(values, 8);
                v.MainsFrequency = pick(values, 8);
                v.Ueff_IIR = pick(values, 8);
            });
            Clock.Advance(200 + (seed >> 20) % 600);
            if (mode == 0)
                G->DoAutoVoltage();
            else
                G->DoAutoCurrent();
            ASSERT_LE(Amp(), Dev->DACFullScale()) << block;
        }
    }
    EXPECT_TRUE(Dev->AmplitudesInRange);
    EXPECT_GT(Dev->Values(QStringLiteral("DACAmplitude")).size(), 10u);
}

TEST_F(TRegulationFixture, TheReferenceNoSignalDelayAndSwitchOffByModel)
{
    struct TRow {
        int Model;
        TCapSwitch Cap;
        int32_t Delay;
        bool SwitchesOff;
    };
    const TRow rows[] = {{6390, capIntern, 12000, true}, {6390, capExtern, 5000, true}, {6350, capIntern, 12000, false}};
    for (const TRow& r : rows) {
        G.reset();
        Build(r.Model);
        for (int bit : {5, 6, 7})
            Dev->SetStatusBit(bit, true);
        G->SetNominalCapSwitch(r.Cap);
        G->SetACVoltage(1000, true);
        G->SetHVOn();
        Dev->T63xxDeviceAbstract::SetDACAmplitude(1000);
        Block([](RKQgDResults& v) { v.Frequency = 50; });
        G->NoSignalCx = false;
        ClearSpy();
        G->CheckNoSignal();
        Clock.Advance(uint32_t(r.Delay));
        G->CheckNoSignal();
        EXPECT_EQ(Posted(wm_ShowNoSignalCn, 0), 0) << r.Model << " " << r.Cap;
        Clock.Advance(1);
        G->CheckNoSignal();
        EXPECT_EQ(Posted(wm_ShowNoSignalCn, 0), 1) << r.Model << " " << r.Cap;
        EXPECT_EQ(G->IsHVOn(), !r.SwitchesOff) << r.Model << " " << r.Cap;
    }
}
