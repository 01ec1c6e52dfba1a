// Simulated raw data and the source-voltage reconstruction: the trigger
// detector, the copy of the reconstructed waveform into the scope channel,
// the reconstruction itself, the generator of the simulated test object and
// the simulation step end to end ("/SIM" without a unit and without a window).
#include "engine/KQ63xxGlobals.h"

#include "core/KQDData.h"
#include "engine/KQResults.h"
#include "platform/Clock.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double SimPi = std::numbers::pi;

// The global state under "/SIM" with its timer stopped: the tests run the
// simulation step themselves, on a manual clock.
struct KQGlobalSimulation : ::testing::Test {
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    TBusRecorder Rec;
    int SavedModel = KQModelCode;

    void Create(int Model = 6350)
    {
        KQModelCode = Model;
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{QStringLiteral("/SIM")};
        G = std::make_unique<TKQGlobal>(nullptr, env);
        G->SetSimTimerEnabled(false);
        G->WinMsgList.load()->RegisterHWND(Rec.Handle);
    }
    ~KQGlobalSimulation() override
    {
        G.reset();
        KQModelCode = SavedModel;
    }
    template <class F>
    void ChangeSettings(F&& f)
    {
        std::lock_guard<std::recursive_mutex> g(G->SettingsFile.Lock());
        f(G->Settings);
    }
    TChannelData& Ch(int i) { return *G->ExtractedData[size_t(i)]; }
    // Peak of a channel's valid samples.
    double Peak(int i)
    {
        TChannelData& c = Ch(i);
        double m = 0;
        for (int32_t n = 1; n <= c.NrOfValids; ++n)
            m = std::max(m, std::fabs(double(c.GetValue(n))));
        return m;
    }
    void Flush() { QCoreApplication::processEvents(); }
    // The active ranges of both inputs as the calculation reads them (the
    // range models').
    std::pair<TCurrentInputRange, TCurrentInputRange> Ranges()
    {
        TCurrentInputRange r = G->Components.In.Ref, t = G->Components.In.Test;
        G->Components.SelectGainStages(r, t);
        return {r, t};
    }
    // Peak counts of 1 A RMS on an input: sqrt 2 * I * shunt * counts per volt (calibrated).
    static double PerAmp(const TCurrentInputRange& R) { return std::sqrt(2.0) * R.ActShunt * R.GainCorr; }
};

}  // namespace

// ---------------------------------------------------------------------------
// CheckTrigger

TEST_F(KQGlobalSimulation, CheckTriggerFollowsTheHysteresisOncePerBlock)
{
    Create();
    const int32_t H = 100;
    TChannelData& c = Ch(0);
    struct TStep {
        int32_t Value;
        bool Expected;
    };
    // Slowly rising from below L - H: the first sample above L + H triggers.
    c.ResetTriggerParams();
    c.TrgLevel = 0;
    const TStep rise[] = {{-150, false}, {-90, false}, {-10, false}, {0, false},
                          {60, false},   {101, true}};
    for (const TStep& s : rise)
        EXPECT_EQ(G->CheckTrigger(0, s.Value, H), s.Expected) << s.Value;
    c.TrgPos = 6;
    // Once a trigger is stored, nothing more triggers in this block.
    EXPECT_FALSE(G->CheckTrigger(0, -300, H));
    EXPECT_FALSE(G->CheckTrigger(0, 150, H));

    // A jump from below L + H to beyond L + 2H clears the low flag first.
    c.ResetTriggerParams();
    EXPECT_FALSE(G->CheckTrigger(0, -150, H));
    EXPECT_FALSE(G->CheckTrigger(0, 250, H));
    EXPECT_FALSE(G->CheckTrigger(0, 150, H));

    // A value exactly at the level never triggers, even with both flags set.
    c.ResetTriggerParams();
    c.TrgLevel = 500;
    EXPECT_FALSE(G->CheckTrigger(0, 350, H));
    EXPECT_FALSE(G->CheckTrigger(0, 500, H));
    c.TrgLow = true;
    c.TrgHgh = true;
    c.TrgRiseEdge = true;
    EXPECT_FALSE(G->CheckTrigger(0, 500, H));

    // An index beyond the channels (or below them) changes nothing.
    EXPECT_FALSE(G->CheckTrigger(7, 1000, H));
    EXPECT_FALSE(G->CheckTrigger(-1, 1000, H));
}

// ---------------------------------------------------------------------------
// AddLamdaValues

TEST_F(KQGlobalSimulation, AddLamdaValuesScalesUpToChannelZeroButNeverDown)
{
    Create();
    TKQResultsExt& R = *G->KQResults;
    // A slow sine (400 samples a period, starting at 0 and rising), 500 samples.
    const int32_t n = 500;
    R.TimeSignal_Un = std::make_unique<TDoubleData>(n, true);
    TDoubleData& un = *R.TimeSignal_Un;
    un.NrOfValids = n;
    un.DeltaX = 1e-4;
    auto fill = [&](double amp) {
        for (int i = 1; i <= n; ++i)
            un.SetValue(i, amp * std::sin(2 * SimPi * (i - 1) / 400.0));
        un.Max = amp;
    };
    struct TCase {
        double SignalPeak;
        int32_t Ch0Max;
        double ExpectedPeak;
    } cases[] = {
        {100.0, 200000, 200000},     // scaled up to channel 0's maximum
        {500000.0, 1000, 500000},    // a larger peak keeps the scale 1
        {0.0, 1000, 0},              // an all-zero signal: scale 1, zeros copied
    };
    for (const TCase& tc : cases) {
        fill(tc.SignalPeak);
        Ch(0).Max = tc.Ch0Max;
        G->AddLamdaValues();
        EXPECT_EQ(Ch(4).NrOfValids, n);
        EXPECT_DOUBLE_EQ(double(Ch(4).DeltaX), 1e-4);
        EXPECT_NEAR(Peak(4), tc.ExpectedPeak, 1.0) << tc.SignalPeak;
        EXPECT_EQ(Ch(4).Max, int32_t(std::lround(tc.ExpectedPeak))) << tc.SignalPeak;
        // The trigger: the first rising crossing after the signal was below
        // the level by the hysteresis, that is in the second period.
        if (tc.ExpectedPeak > 0) {
            EXPECT_GT(Ch(4).TrgPos, 400) << tc.SignalPeak;
            EXPECT_LT(Ch(4).TrgPos, 410) << tc.SignalPeak;
        } else {
            EXPECT_EQ(Ch(4).TrgPos, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// CalcLamdaValues

TEST_F(KQGlobalSimulation, CalcLamdaValuesRebuildsThePeakOfAPureReferenceSine)
{
    Create();
    TKQGlobal& g = *G;
    const double f = 50, fs = 48828.125;
    const int32_t n = 9766;
    const double refCounts = 250000;  // peak counts at the reference input
    TUIDoubleData data(n, true);
    data.UData->NrOfValids = n;
    data.UData->DeltaX = 1 / fs;
    for (int32_t i = 1; i <= n; ++i)
        data.UData->SetValue(i, refCounts * std::sin(2 * SimPi * f * (i - 1) / fs + 0.3));
    TCalcSettings cs;
    cs.CapSwitch = capExtern;
    cs.RefComponent[capExtern] = 100e-12;
    cs.RefGain = 1e6;  // counts per volt
    g.Components.In.DataValid = true;
    g.Components.In.Ref = TCurrentInputRange();
    g.Components.In.Ref.ActShunt = 150;
    g.Components.In.Simulation = true;

    std::lock_guard<TKQResultsExt> lock(*g.KQResults);
    TKQResultsExt& R = *g.KQResults;
    R.Values.Frequency = f;
    R.SmplsPerPeriodes_N = R.SmplsPerPeriodes_X = 9765;
    g.CalcLamdaValues(cs, &data);
    // The reference voltage is I / (w Cn): Ueff from the sensor's RMS value.
    const double iEff = refCounts / std::sqrt(2.0) / cs.RefGain / 150;
    const double uEff = iEff / (2 * SimPi * f * 100e-12);
    ASSERT_TRUE(R.TimeSignal_Un);
    EXPECT_EQ(R.TimeSignal_Un->NrOfValids, 9766);
    EXPECT_NEAR(R.Values.UPeakSqrt2, uEff, uEff * 2e-3);  // sampling error of a maximum
    EXPECT_EQ(R.TimeSignal_Ix->NrOfValids, 0);
    EXPECT_EQ(R.TimeSignal_Ux->NrOfValids, 0);

    // Without a reference capacitor nothing contributes: a flat signal.
    cs.RefComponent[capExtern] = 0;
    g.CalcLamdaValues(cs, &data);
    double m = 0;
    for (int32_t i = 1; i <= R.TimeSignal_Un->NrOfValids; ++i)
        m = std::max(m, std::fabs(R.TimeSignal_Un->GetValue(i)));
    EXPECT_EQ(m, 0.0);
    EXPECT_EQ(R.Values.UPeakSqrt2, 0.0);

    // Invalid data leave the signal as it was.
    cs.RefComponent[capExtern] = 100e-12;
    g.Components.In.DataValid = false;
    g.CalcLamdaValues(cs, &data);
    EXPECT_EQ(R.Values.UPeakSqrt2, 0.0);
}

// ---------------------------------------------------------------------------
// The generator

TEST_F(KQGlobalSimulation, GeneratorConvertsCurrentsThroughTheActiveRange)
{
    Create();
    TKQGlobal& g = *G;
    ChangeSettings([](TKQSettings& s) {
        s.SimCapacitance = 1e-9;
        s.SimPhi = 0;
    });
    g.SetNominalCapSwitch(capExtern);
    g.SetRefACVoltage(1000);
    g.CreateSimulatedBlock();
    // The 6350 follow-up chose the external capacitor and source.
    ASSERT_TRUE(g.Settings.ExternalACSource);
    const double fsCounts = MeasDevice->ADCFullScale(), maxVolt = MeasDevice->ADCMaxVolt();
    const double w = 2 * SimPi * 50;
    // sqrt 2 * I * shunt * counts per volt of the active ranges
    const auto [refRange, testRange] = Ranges();
    // Uncalibrated, the counts per volt are the stages' gains on the converter's scale.
    EXPECT_NEAR(testRange.GainCorr, testRange.ActGain * testRange.ActShuntGain / maxVolt * fsCounts,
                testRange.GainCorr * 1e-9);
    const double expected = 1000 * w * 1e-9 * PerAmp(testRange);
    EXPECT_NEAR(Peak(1), expected, expected * 1e-3);
    const double cn = g.CalcSettings().RefComponent[capExtern];
    const double expectedRef = 1000 * w * cn * PerAmp(refRange);
    EXPECT_NEAR(Peak(0), expectedRef, expectedRef * 1e-3);
    // Mains: 1 V RMS in counts; amplifier channel a hundredth of it.
    const double mains = std::sqrt(2.0) / maxVolt * fsCounts;
    EXPECT_NEAR(Peak(2), mains, mains * 1e-3);
    EXPECT_NEAR(Peak(3), mains / 100, 2);
    // The calculations receive all four channels with their samples.
    EXPECT_EQ(g.UIData->UData->NrOfValids, Ch(0).NrOfValids);
    EXPECT_EQ(g.UIData->MainsData->GetValue(10), Ch(2).GetValue(10));
    EXPECT_EQ(g.UIData->AmpData->GetValue(10), Ch(3).GetValue(10));
    EXPECT_NEAR(g.UIData->UData->DeltaX, 1 / 48828.125, 1e-12);

    // A calibrated range (gain factor 2) doubles the counts.
    const auto rangeModels = g.Components.SelectGainStages;
    g.Components.SelectGainStages = [&, old = g.Components.SelectGainStages](TCurrentInputRange& r,
                                                                            TCurrentInputRange& t) {
        old(r, t);
        t.GainCorr *= 2;
    };
    g.CreateSimulatedBlock();
    EXPECT_NEAR(Peak(1), 2 * expected, expected * 2e-3);

    // A current transformer 1000:1 divides the test current.
    g.Components.SelectGainStages = rangeModels;
    ChangeSettings([](TKQSettings& s) {
        s.CT_XEnable = true;
        s.CT_XRatioHgh = 1000;
        s.CT_XRatioLow = 1;
    });
    g.CreateSimulatedBlock();
    EXPECT_NEAR(Peak(1), expected / 1000, expected / 1000 * 1e-2 + 1);
}

TEST_F(KQGlobalSimulation, GeneratorEdgeCases)
{
    Create(6390);
    TKQGlobal& g = *G;
    ASSERT_FALSE(g.Settings.ExternalACSource);
    g.SetNominalCapSwitch(capIntern);
    ChangeSettings([](TKQSettings& s) {
        s.SimInterference = true;
        s.SimInterferenceFrequency = 50;
        s.SimInterferenceNPath = 1e-6;
        s.SimInterferenceXPath = 2e-6;
    });
    g.SetRefACVoltage(1000);
    // Internal source with the voltage off: only the interference is left,
    // and the mains channel keeps its sine.
    g.CreateSimulatedBlock();
    const double maxVolt = MeasDevice->ADCMaxVolt(), fs = MeasDevice->ADCFullScale();
    const auto [refRange, testRange] = Ranges();
    EXPECT_NEAR(Peak(0), 1e-6 * PerAmp(refRange), 2);
    EXPECT_NEAR(Peak(1), 2e-6 * PerAmp(testRange), 2);
    EXPECT_NEAR(Peak(2), std::sqrt(2.0) / maxVolt * fs, 10);
    EXPECT_EQ(g.SimSampleCount, double(Ch(0).NrOfValids));
    // And without interference nothing at all.
    ChangeSettings([](TKQSettings& s) { s.SimInterference = false; });
    g.CreateSimulatedBlock();
    EXPECT_EQ(Peak(0), 0);
    EXPECT_EQ(Peak(1), 0);
    EXPECT_GT(Peak(2), 0);

    // An inductance of 0 carries no test current.
    g.SetHVOn();
    ChangeSettings([](TKQSettings& s) {
        s.SimIsInductance = true;
        s.SimInductance = 0;
    });
    g.CreateSimulatedBlock();
    const double cn = g.CalcSettings().RefComponent[capIntern];
    const double wDac = 2 * SimPi * MeasDevice->DACFrequency();
    const double refPeak = g.ActRefValue() * wDac * cn * PerAmp(refRange);
    ASSERT_GT(refPeak, 100);
    EXPECT_NEAR(Peak(0), refPeak, refPeak * 1e-3 + 2);
    EXPECT_EQ(Peak(1), 0);

    // A sample beyond the converter's full scale is limited before the
    // harmonics are added: with 1 MV the reference sine is clipped at FS and
    // the harmonics of the unclipped amplitude ride on top of it.
    ChangeSettings([](TKQSettings& s) { s.SimIsInductance = false; });
    g.SetSimHarmonics(true);
    // A voltage that drives the reference input to 20 times its full scale.
    const double u = 20 * fs / (wDac * cn * PerAmp(refRange));
    g.SetRefACVoltage(u);
    g.CreateSimulatedBlock();
    const double aRef = u * wDac * cn * PerAmp(refRange);
    ASSERT_GT(aRef, 1.2 * fs);
    EXPECT_GT(Peak(0), fs);
    EXPECT_LT(Peak(0), fs + 0.16 * aRef);
}

// ---------------------------------------------------------------------------
// End to end

namespace {

// Runs simulation steps; each posts one wm_Calculated.
void RunSteps(KQGlobalSimulation& f, int Steps)
{
    for (int i = 0; i < Steps; ++i) {
        f.Clock.Advance(300);
        f.G->SimTimerTimer();
    }
    f.Flush();
}

// A new 6350 simulating the object C at U volts, its blocks run until the
// measurement is called accurate or MaxBlocks have run (Blocks: how many ran).
// Without Ranging the automatic ranging is switched off after the switch-on
// (which switches it on), as the service's manual ranges do.
TKQGlobal& SimulateUntilAccurate(KQGlobalSimulation& f, double C, double U, int MaxBlocks, int* Blocks = nullptr,
                                 bool Ranging = true)
{
    f.Create(6350);
    TKQGlobal& g = *f.G;
    f.ChangeSettings([C](TKQSettings& s) { s.SimCapacitance = C; });
    g.CalcRecordsFromSettings();
    g.SetHVOn();
    if (!Ranging)
        g.SetEnableAutoRange(false);
    g.SetRefACVoltage(U);
    int blocks = 0;
    while (blocks < MaxBlocks && !g.IsMeasuringAccurate()) {
        RunSteps(f, 1);
        ++blocks;
    }
    if (Blocks)
        *Blocks = blocks;
    return g;
}

void ExpectResultsOfTheObject(TKQGlobal& g, double SetPoint, double C, double Phi)
{
    RKQgDResults v;
    {
        std::lock_guard<TKQResultsExt> l(*g.CopyKQResults);
        v = g.CopyKQResults->Values;
    }
    EXPECT_TRUE(v.Valid);
    EXPECT_NEAR(v.TestCapPar, C * std::cos(Phi), C * 1e-4);
    EXPECT_NEAR(v.TestCapSer, C / std::cos(Phi), C * 1e-4);
    EXPECT_NEAR(v.TgDelta, std::tan(Phi), 2e-5);
    EXPECT_NEAR(v.UEff, SetPoint, SetPoint * 0.01);  // the regulation band
    EXPECT_NEAR(v.Frequency, 50, 0.01);
    EXPECT_GT(v.UPeakSqrt2, 0.98 * SetPoint);
    EXPECT_LT(v.UPeakSqrt2, 1.02 * SetPoint);
}

}  // namespace

TEST_F(KQGlobalSimulation, EndToEndExternalSourceOnThe6350)
{
    Create(6350);
    TKQGlobal& g = *G;
    // The follow-up at the start of the simulation: external capacitor and source.
    EXPECT_EQ(g.NominalCapSwitch(), capExtern);
    EXPECT_TRUE(g.Settings.ExternalACSource);
    ChangeSettings([](TKQSettings& s) { s.Cn_Ext = 100e-12; });
    g.CalcRecordsFromSettings();
    g.SetHVOn();
    g.SetRefACVoltage(2000);
    Rec.Items.clear();
    RunSteps(*this, 12);
    EXPECT_EQ(Rec.Count(wm_Calculated), 12);
    EXPECT_EQ(g.OpMode(), opMeasure);
    EXPECT_TRUE(g.WasStabilized());
    ExpectResultsOfTheObject(g, 2000, g.Settings.SimCapacitance, g.Settings.SimPhi);
    // The scope channel of the source voltage was filled.
    EXPECT_GT(g.CopyExtractedData[4]->NrOfValids, 0);

    // A calibrated test input (gain factor 1.5): the generator converts with
    // the same factor the evaluation divides by, so the object is unchanged.
    g.Components.SelectGainStages = [old = g.Components.SelectGainStages](TCurrentInputRange& r,
                                                                          TCurrentInputRange& t) {
        old(r, t);
        t.GainCorr *= 1.5;
    };
    RunSteps(*this, 12);
    ExpectResultsOfTheObject(g, 2000, g.Settings.SimCapacitance, g.Settings.SimPhi);
}

TEST_F(KQGlobalSimulation, EndToEndInternalSourceOnThe6390Family)
{
    Create(6390);
    TKQGlobal& g = *G;
    ASSERT_TRUE(g.Is6390Family());
    EXPECT_FALSE(g.Settings.ExternalACSource);
    // The operator chooses the internal capacitor; the standard detection
    // (the noise-detection selection switches the mixed one off on a quiet
    // signal).
    ChangeSettings([](TKQSettings& s) {
        s.Cn_Int = 100e-12;
        s.SimCapacitance = 2.2e-9;
        s.SimPhi = 0.002;
    });
    g.CalcRecordsFromSettings();
    g.SetNominalCapSwitch(capIntern);
    g.IsDetectPhiSensorMixed = false;
    MeasDevice->SetDACFrequency(50);
    g.SetRefACVoltage(5000);
    g.SetHVOn();
    Rec.Items.clear();
    RunSteps(*this, 12);
    EXPECT_EQ(Rec.Count(wm_Calculated), 12);
    ExpectResultsOfTheObject(g, 5000, 2.2e-9, 0.002);

    // Switched off, the next blocks start again at sample 0 with no test voltage.
    g.SetHVOff();
    RunSteps(*this, 1);
    EXPECT_EQ(Peak(1), 0);
}

TEST_F(KQGlobalSimulation, EndToEndMixedDetectionOnThe6390Family)
{
    // The mixed detection chosen after the switch-on (the switch-on resets
    // the detection to the standard one): the selection keeps it as
    // mixed-above, and once the 25-block buffer is full the mixed phase gives
    // the object.
    Create(6390);
    TKQGlobal& g = *G;
    ChangeSettings([](TKQSettings& s) {
        s.Cn_Int = 100e-12;
        s.SimCapacitance = 2.2e-9;
        s.SimPhi = 0.002;
        s.SimInterference = true;
        s.SimInterferenceFrequency = 50;
        s.SimInterferenceXPath = 2e-6;
    });
    g.CalcRecordsFromSettings();
    g.SetNominalCapSwitch(capIntern);
    MeasDevice->SetDACFrequency(55);
    g.SetACSourceFrequencyField(55);
    g.SetRefACVoltage(5000);
    g.SetHVOn();
    g.SetIsDetectPhiSensorMixed(true);
    Rec.Items.clear();
    RunSteps(*this, 40);
    EXPECT_EQ(Rec.Count(wm_Calculated), 40);
    EXPECT_EQ(g.NoiseDetection(), ndMixedAbove);
    EXPECT_GT(Rec.Count(wm_MixedCalculated), 0);
    RKQgDResults v;
    {
        std::lock_guard<TKQResultsExt> l(*g.CopyKQResults);
        v = g.CopyKQResults->Values;
    }
    EXPECT_NEAR(v.PhiSensorMixed, 0.002, 1e-4);
    EXPECT_NEAR(v.TestCapPar, 2.2e-9, 2.2e-9 * 1e-3);
    EXPECT_NEAR(v.TgDelta, std::tan(0.002), 1e-4);
}

TEST_F(KQGlobalSimulation, AStepThatRaisesIsLoggedAndTheNextStepRuns)
{
    Create(6350);
    TKQGlobal& g = *G;
    g.SetHVOn();
    g.SetRefACVoltage(1000);
    g.ProcessHooks.DoAutoRange = []() -> bool { throw std::runtime_error("range failed"); };
    Rec.Items.clear();
    RunSteps(*this, 1);
    EXPECT_EQ(Rec.Count(wm_Calculated), 1);
    EXPECT_FALSE(g.ProcessDataValid.load());
    EXPECT_TRUE(TKQGlobalFolders::ProgramLogText().contains(QStringLiteral("Simulation step failed: range failed")));
    // The channels and the working set are free again: the next steps evaluate.
    g.ProcessHooks.DoAutoRange = nullptr;
    RunSteps(*this, 3);
    EXPECT_TRUE(g.ProcessDataValid.load());
}

TEST_F(KQGlobalSimulation, InterferenceIsAddedToMeasuredBlocks)
{
    Create(6390);
    TKQGlobal& g = *G;
    // The conversion with the nominal gains of the active range: I * shunt * gains / ADC volts * full scale.
    const TCurrentInputRange ref = Ranges().first;
    const double perAmp = ref.ActShunt * ref.ActGain * ref.ActShuntGain / MeasDevice->ADCMaxVolt() *
                          MeasDevice->ADCFullScale();
    const double current = 3.0 * SimTriggerHysteresis / perAmp;  // beyond twice the trigger hysteresis
    ChangeSettings([&](TKQSettings& s) {
        s.SimInterference = true;
        s.SimInterferenceFrequency = 50;
        s.SimInterferenceNPath = current;
        s.SimInterferenceXPath = 0;
    });
    const int32_t n = Ch(0).NrOfValues;
    for (int c = 0; c < 7; ++c) {
        Ch(c).NrOfValids = n;
        std::fill(Ch(c).Values.begin(), Ch(c).Values.end(), 1000);
    }
    const double before = g.InterferenceSampleCount;
    g.AddSimulatedInterference(g.ExtractedData);
    EXPECT_EQ(g.InterferenceSampleCount - before, double(n));
    const double amp = current * perAmp;
    EXPECT_NEAR(Ch(0).Max, 1000 + amp, 2);
    EXPECT_NEAR(Ch(0).Min, 1000 - amp, 2);
    EXPECT_EQ(Ch(1).Max, 1000);  // no test-path interference
    EXPECT_EQ(Ch(1).Min, 1000);
    // The rising crossing after the first negative half period.
    EXPECT_GT(Ch(0).TrgPos, 48828 / 50);
    EXPECT_LT(Ch(0).TrgPos, 2 * 48828 / 50);
    for (int c = 1; c < 7; ++c)
        EXPECT_EQ(Ch(c).TrgPos, Ch(0).TrgPos);
}

TEST(TKQGlobalSimulation, AFreshStartEvaluatesSimulatedBlocksWithinSeconds)
{
    // The program's own timer on the real clock, as the program runs it.
    TKQGlobalFolders folders;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{QStringLiteral("/SIM")};
    TKQGlobal g(nullptr, env);
    TBusRecorder rec;
    g.WinMsgList.load()->RegisterHWND(rec.Handle);
    // With the voltage as the start-up leaves it (no set point) every block
    // is evaluated and posted; the object carries no current yet, so the
    // calculator finds no signal.
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(wm_Calculated) >= 3; }, 4000));
    EXPECT_TRUE(TKQGlobalFolders::ProgramLogText().contains(QStringLiteral("Simulated block 1 evaluated")));
    // A set point: the blocks evaluated after it give the simulated object.
    // The simulation step runs on this thread, inside the event loop, so
    // between two waits no block is half done; blocks evaluated before the set
    // point may still have their messages queued, so the blocks are told
    // apart by their number, not by the messages that arrive.
    g.SetRefACVoltage(1000);
    const uint32_t setAt = g.NrOfTotMeas.load();
    // Every block shown (a block whose calculation succeeded; those in which
    // the automatic range switches the inputs are not shown) agrees with the
    // object. The voltage's running average may still hold values of blocks
    // before the set point: it rises to the set point, never beyond, and
    // stays there.
    uint32_t seen = setAt;
    int shown = 0;
    double lastUEff = 0;
    while (shown < 6) {
        ASSERT_TRUE(WaitUntil([&] { return g.NrOfTotMeas.load() > seen; }, 4000)) << "no block after " << seen;
        seen = g.NrOfTotMeas.load();
        if (!g.ProcessDataValid.load())
            continue;
        ++shown;
        std::lock_guard<TKQResultsExt> l(*g.CopyKQResults);
        const RKQgDResults& v = g.CopyKQResults->Values;
        EXPECT_TRUE(v.Valid) << "block " << seen;
        EXPECT_NEAR(v.TestCapPar, 1.23456e-9, 1e-12) << "block " << seen;
        EXPECT_LE(v.UEff, 1001) << "block " << seen;
        EXPECT_GE(v.UEff, lastUEff - 1) << "block " << seen;
        lastUEff = v.UEff;
    }
    EXPECT_NEAR(lastUEff, 1000, 1);
}

// The harmonic weights of the settings scale each odd order of the
// reconstruction; the fundamental's weight scales a pure sine's peak.
TEST_F(KQGlobalSimulation, CalcLamdaValuesWeighsTheHarmonicsWithTheHarmonicScales)
{
    Create();
    TKQGlobal& g = *G;
    const double f = 50, fs = 48828.125;
    const int32_t n = 9766;
    TUIDoubleData data(n, true);
    data.UData->NrOfValids = n;
    data.UData->DeltaX = 1 / fs;
    for (int32_t i = 1; i <= n; ++i)
        data.UData->SetValue(i, 250000 * std::sin(2 * SimPi * f * (i - 1) / fs + 0.3));
    TCalcSettings cs;
    cs.CapSwitch = capExtern;
    cs.RefComponent[capExtern] = 100e-12;
    cs.RefGain = 1e6;
    g.Components.In.DataValid = true;
    g.Components.In.Ref = TCurrentInputRange();
    g.Components.In.Ref.ActShunt = 150;
    g.Components.In.Simulation = true;
    const auto peak = [&](const std::array<double, 8>& Scales) {
        g.SetHarmonicScales(Scales);
        std::lock_guard<TKQResultsExt> lock(*g.KQResults);
        TKQResultsExt& R = *g.KQResults;
        R.Values.Frequency = f;
        R.SmplsPerPeriodes_N = R.SmplsPerPeriodes_X = 9765;
        g.CalcLamdaValues(cs, &data);
        return R.Values.UPeakSqrt2;
    };
    const double unity = peak({1, 1, 1, 1, 1, 1, 1, 1});
    ASSERT_GT(unity, 0);
    EXPECT_NEAR(peak({2, 1, 1, 1, 1, 1, 1, 1}), 2 * unity, unity * 1e-4);
    EXPECT_NEAR(peak({0.5, 0, 0, 0, 0, 0, 0, 0}), 0.5 * unity, unity * 1e-3);
    EXPECT_EQ(peak({0, 1, 1, 1, 1, 1, 1, 1}) < unity * 1e-2, true);
    // The scales are kept in the settings record.
    EXPECT_EQ(g.HarmonicScales()[0], 0.0);
    EXPECT_EQ(g.HarmonicScales()[1], 1.0);
}

// Across the simulated range, with the 6350's external source and Cn, the
// phase average settles and the measurement becomes accurate within a fixed
// number of blocks: the range search neither swings between two gain stages
// nor judges a block made in one shunt by another.
TEST_F(KQGlobalSimulation, TheMeasurementBecomesAccurateAtEverySetVoltage)
{
    constexpr int MaxBlocks = 40;  // 12 s of simulated blocks
    const double capacitances[] = {1.23456e-9, 100e-12};
    const double voltages[] = {500, 1000, 2000, 2500, 5000, 10000};
    for (const double c : capacitances)
        for (const double u : voltages) {
            TKQGlobal& g = SimulateUntilAccurate(*this, c, u, MaxBlocks);
            EXPECT_TRUE(g.IsMeasuringAccurate()) << c << " F at " << u << " V";
            EXPECT_TRUE(g.ACVoltageStabilized()) << c << " F at " << u << " V";
            ExpectResultsOfTheObject(g, u, c, g.Settings.SimPhi);
            G.reset();
        }
}

// A test current below the no-signal level (10 pF at 500 V: 1.57 uA; at
// 250 V: 0.79 uA) keeps the test input parked on its least sensitive range,
// where the peak is a few dozen counts. Such a reading is never called
// accurate while the input is parked; a reading that is called accurate
// holds the object within 1e-5.
TEST_F(KQGlobalSimulation, ATestCurrentBelowTheNoSignalLevelIsNeverAccurateWhileParked)
{
    constexpr int MaxBlocks = 60;  // 18 s of simulated blocks, past the 32 the average needs
    constexpr double C = 10e-12;
    for (const double u : {500.0, 250.0}) {
        int blocks = 0;
        TKQGlobal& g = SimulateUntilAccurate(*this, C, u, MaxBlocks, &blocks);
        RKQgDResults v;
        {
            std::lock_guard<TKQResultsExt> l(*g.CopyKQResults);
            v = g.CopyKQResults->Values;
        }
        const double phi = g.Settings.SimPhi;
        const double cErr = v.TestCapPar / (C * std::cos(phi)) - 1;
        const double tanErr = v.TgDelta - std::tan(phi);
        if (g.IsMeasuringAccurate()) {
            EXPECT_FALSE(g.NoSignalCx.load()) << u << " V";
            EXPECT_NEAR(cErr, 0, 1e-5) << u << " V after " << blocks << " blocks";
            EXPECT_NEAR(tanErr, 0, 1e-5) << u << " V after " << blocks << " blocks";
        } else {
            EXPECT_TRUE(g.NoSignalCx.load()) << u << " V";
            EXPECT_TRUE(g.ACVoltageStabilized()) << u << " V";
        }
        G.reset();
    }
}

// With automatic ranging off (the service's manual ranges, a replayed log)
// the range step stops at its gate and the ranges stay where they are; the
// test input's no-signal flag, which starts true, is still decided from each
// block. A good signal becomes accurate as with ranging on (the 1.23 nF
// object at 2 kV: 0.77 mA); a test current below the no-signal level (10 pF at
// 500 V and 250 V) is still never called accurate.
TEST_F(KQGlobalSimulation, WithRangingOffAGoodSignalBecomesAccurateAndNoSignalNever)
{
    constexpr int MaxBlocks = 40;  // 12 s of simulated blocks
    struct TCase {
        double C, U;
        bool Ranging;
        bool Accurate;
    };
    const TCase cases[] = {
        {1.23456e-9, 2000, true, true},
        {1.23456e-9, 2000, false, true},
        {10e-12, 500, false, false},
        {10e-12, 250, false, false},
    };
    for (const TCase& c : cases) {
        int blocks = 0;
        TKQGlobal& g = SimulateUntilAccurate(*this, c.C, c.U, MaxBlocks, &blocks, c.Ranging);
        const auto selection = [&g] {
            std::lock_guard<std::recursive_mutex> r(g.RangeLock());
            return std::vector<int>{g.Ref->ShuntIdx(), g.Ref->GainIdx(), g.Test->ShuntIdx(), g.Test->GainIdx()};
        };
        const std::vector<int> before = selection();
        RunSteps(*this, 5);  // and stays so
        std::ostringstream out;
        out << c.C << " F at " << c.U << " V, ranging " << (c.Ranging ? "on" : "off") << ", " << blocks << " blocks";
        const std::string what = out.str();
        EXPECT_EQ(g.IsMeasuringAccurate(), c.Accurate) << what;
        EXPECT_EQ(g.NoSignalCx.load(), !c.Accurate) << what;
        EXPECT_TRUE(g.ACVoltageStabilized()) << what;
        EXPECT_EQ(g.EnableAutoRange(), c.Ranging) << what;
        if (c.Accurate)
            ExpectResultsOfTheObject(g, c.U, c.C, g.Settings.SimPhi);
        if (!c.Ranging) {
            EXPECT_EQ(selection(), before) << what << ": the ranges stay where they are";
        }
        G.reset();
    }
}
