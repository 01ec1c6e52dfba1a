// Noise detection and the mixed evaluation of the global state: the
// interference queries at their thresholds, the noise states, the automatic
// choice of the detection mode, the noise measurement and the mixed phase on
// synthetic blocks.
#include "engine/KQ63xxGlobals.h"

#include "core/KQDData.h"
#include "engine/KQResults.h"
#include "platform/Clock.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double NoisePi = std::numbers::pi;
constexpr double Fs = 48828.125;
constexpr int32_t BlockLen = 9766;

struct KQGlobalNoise : ::testing::Test {
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    TBusRecorder Rec;
    int SavedModel = KQModelCode;

    void Create(int Model = 6390)
    {
        KQModelCode = Model;
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{QStringLiteral("/SIM")};
        G = std::make_unique<TKQGlobal>(nullptr, env);
        G->SetSimTimerEnabled(false);
        G->WinMsgList.load()->RegisterHWND(Rec.Handle);
        G->SetOpMode(opMeasure);
    }
    ~KQGlobalNoise() override
    {
        G.reset();
        KQModelCode = SavedModel;
    }
    RKQgDResults& V() { return G->KQResults->Values; }
    void Flush() { QCoreApplication::processEvents(); }

    // One block of sines: reference A sin(wt), test B sin(wt - Shift), the
    // mains channel at fMains, an interference on the test input; Sample0 is
    // the first sample's index in the continuous signal.
    void FillBlock(TUIDoubleData& d, int64_t Sample0, double F, double Shift, double FInt, double AInt,
                   double FMains)
    {
        for (TDoubleData* a : {d.UData.get(), d.IData.get(), d.MainsData.get(), d.AmpData.get()}) {
            a->SetNrOfValues(BlockLen);
            a->NrOfValids = BlockLen;
            a->DeltaX = 1 / Fs;
            a->RecordTime = double(Sample0) / Fs;
        }
        double mx = 0;
        for (int32_t i = 1; i <= BlockLen; ++i) {
            const double t = double(Sample0 + i - 1) / Fs;
            d.UData->SetValue(i, 3e5 * std::sin(2 * NoisePi * F * t));
            d.IData->SetValue(i, 2e5 * std::sin(2 * NoisePi * F * t - Shift) + AInt * std::sin(2 * NoisePi * FInt * t));
            d.MainsData->SetValue(i, FMains > 0 ? 1e5 * std::sin(2 * NoisePi * FMains * t) : 0);
            mx = std::max(mx, std::fabs(d.UData->GetValue(i)));
        }
        d.UData->Max = mx;
        d.UData->Min = -mx;
        d.IData->Max = 2e5 + AInt;
        d.IData->Min = -2e5 - AInt;
    }
};

}  // namespace

TEST_F(KQGlobalNoise, QueriesAtTheirThresholds)
{
    Create();
    TKQGlobal& g = *G;
    // HasFrequency: within 30 % of the source frequency.
    g.SetACSourceFrequencyField(50);
    struct {
        double F;
        bool Expected;
    } freqs[] = {{35.1, true}, {35.0, false}, {64.9, true}, {65.0, false}, {50, true}};
    for (auto c : freqs) {
        V().Frequency = c.F;
        EXPECT_EQ(g.HasFrequency(), c.Expected) << c.F;
    }
    // The reference path reports 1 mA at 50 Hz: about 31.8 kV across 100 pF.
    {
        std::lock_guard<std::recursive_mutex> l(g.SettingsFile.Lock());
        g.Settings.Cn_Int = 100e-12;
    }
    g.CalcRecordsFromSettings();
    const TConnection conn = g.ActConnection();
    V().NoiseFreq[conn][0] = 50;
    V().NoiseCurr[conn][0] = 1e-3;
    g.SetNominalCapSwitch(capIntern);
    EXPECT_NEAR(g.InterferenceRefUEff(), 1e-3 / (2 * NoisePi * 50 * 100e-12), 1);
    EXPECT_TRUE(g.HasInterferenceRef());
    EXPECT_TRUE(g.HasInterference());
    EXPECT_FALSE(g.HasInterferenceTest());
    // Without a reference capacitor the value does not count.
    g.SetNominalCapSwitch(capNone);
    EXPECT_EQ(g.InterferenceRefUEff(), 0);
    EXPECT_FALSE(g.HasInterferenceRef());
    // A small interference (below 10 V) is not one.
    g.SetNominalCapSwitch(capIntern);
    V().NoiseCurr[conn][0] = 3e-7;  // 9.5 V
    EXPECT_FALSE(g.HasInterferenceRef());
    // The test path: its current over the test object.
    V().NoiseFreq[conn][1] = 50;
    V().NoiseCurr[conn][1] = 1e-4;
    V().TestCapPar = 1e-9;
    EXPECT_TRUE(g.HasInterferenceTest());
    EXPECT_NEAR(g.InterferenceTestUEff(), 1e-4 / (2 * NoisePi * 50 * 1e-9), 1e-6);
}

TEST_F(KQGlobalNoise, CheckNoiseReductionAndTheResets)
{
    Create();
    TKQGlobal& g = *G;
    ASSERT_EQ(g.ActConnection(), cnUSTA);
    // Enabled for the connection, a started device: reset for the automatic mode.
    g.NoiseState = nsOnlineOn;
    EXPECT_TRUE(g.CheckNoiseReduction());
    EXPECT_EQ(g.NoiseState.load(), nsSaveActualState);
    // Disabled: no action.
    g.EnableNoiseReductionUST = false;
    EXPECT_FALSE(g.CheckNoiseReduction());
    EXPECT_EQ(g.NoiseState.load(), nsNoAction);
    // Off stays off.
    g.NoiseState = nsOff;
    EXPECT_FALSE(g.CheckNoiseReduction());
    EXPECT_EQ(g.NoiseState.load(), nsOff);
    g.EnableNoiseReductionUST = true;
    EXPECT_FALSE(g.CheckNoiseReduction());
    EXPECT_EQ(g.NoiseState.load(), nsOff);
    // A device still starting up.
    g.NoiseState = nsOnlineOn;
    MeasDevice->SetStartupState(2);
    EXPECT_FALSE(g.CheckNoiseReduction());
    MeasDevice->SetStartupState(0);
    g.NoiseReset(nsResetOnline);
    EXPECT_EQ(g.NoiseState.load(), nsOnlineReset);

    // ResetDetection clears every flag and returns to the standard mode.
    // The frequency-variation flag only changes while the method exists.
    struct TMethod : TKQFreqVariationBase {
        bool Exists() const override { return true; }
    };
    g.SetFreqVariation(std::make_unique<TMethod>());
    g.IsDetectPhiSensorMixed = g.IsDetectPhiSensorMinMax = g.IsDetectPhiSensorIIR = true;
    g.SetIsDetectPhiSensorFreqVariation(true);
    g.IsDetectPhiSensorMixedAbove = true;
    EXPECT_TRUE(g.IsDetectPhiSensorFreqVariation.load());
    g.SetNoiseDetection(ndMixedAbove);
    g.KQResults->SetReducedAccuracy(true);
    V().TgDelta = 0.003;
    g.ResetDetection();
    EXPECT_FALSE(g.IsDetectPhiSensorMixed || g.IsDetectPhiSensorMinMax || g.IsDetectPhiSensorIIR ||
                 g.IsDetectPhiSensorFreqVariation || g.IsDetectPhiSensorMixedAbove);
    EXPECT_EQ(g.NoiseDetection(), ndStandard);
    EXPECT_TRUE(g.ResetMixedBuffer.load());
    EXPECT_FALSE(g.KQResults->ReducedAccuracy());
    // The phase average restarts at the present tan delta.
    EXPECT_DOUBLE_EQ(g.KQResults->AvgPhiSensor->MeanVal(), 0.003);
    EXPECT_EQ(g.KQResults->AvgPhiSensor->Count(), 0);
}

TEST_F(KQGlobalNoise, SelectNoiseDetectionBranches)
{
    Create();
    TKQGlobal& g = *G;
    g.SetRefACVoltage(1000);
    TRunningAverage& avg = *g.KQResults->AvgPhiSensor;
    auto prepare = [&](bool hvOn, double stdDev, bool booster) {
        g.ResetDetection();
        // The set point before the switch-on (a switch-off resets it).
        g.SetRefACVoltage(1000);
        if (hvOn)
            g.SetHVOn();
        else
            g.SetHVOff();
        V().UEff = 1000;  // within 10 % of the set point (as measured and as shown)
        g.CopyKQResults->Values.UEff = 1000;
        for (int i = 0; i < 30; ++i)
            avg.AddVal(0.001);
        avg.StdDev = stdDev;
        avg.IsAccurate = false;
        const uint32_t st = MeasDevice->DeviceStatus() & ~(1u << 11);
        MeasDevice->SetDeviceStatus(booster ? (st | (1u << 11)) : st);
    };
    struct TCase {
        const char* Name;
        bool HVOn;
        double StdDev;
        bool Booster;
        uint32_t Wait;
        bool Mixed, MinMax, MixedAbove;
        TNoiseDetection Mode;
    } cases[] = {
        {"not measuring", false, 2.0, false, 0, false, false, false, ndStandard},
        {"standard, high scatter", true, 2.0, false, 0, true, false, true, ndStandard},
        {"standard, low scatter", true, 0.1, false, 0, false, true, false, ndMinMax},
        {"booster within time", true, 2.0, true, 0, false, false, false, ndStandard},
        {"booster over time", true, 2.0, true, 11000, false, true, false, ndMinMax},
    };
    for (const TCase& c : cases) {
        prepare(c.HVOn, c.StdDev, c.Booster);
        Clock.Advance(c.Wait);
        g.NoiseState = nsOff;
        EXPECT_FALSE(g.SelectNoiseDetection());
        EXPECT_EQ(g.IsDetectPhiSensorMixed.load(), c.Mixed) << c.Name;
        EXPECT_EQ(g.IsDetectPhiSensorMinMax.load(), c.MinMax) << c.Name;
        EXPECT_EQ(g.IsDetectPhiSensorMixedAbove.load(), c.MixedAbove) << c.Name;
        EXPECT_EQ(g.NoiseDetection(), c.Mode) << c.Name;
        // Not measuring, an absent noise channel's state is reset for the automatic mode.
        EXPECT_EQ(g.NoiseState.load(), c.HVOn ? nsOff : nsSaveActualState) << c.Name;
        // Without the method the frequency is never in its range.
        EXPECT_FALSE(g.InFreqVarRange.load());
    }
}

TEST_F(KQGlobalNoise, NoiseMeasurementAcceptsInterferenceNearMainsOnly)
{
    Create();
    TKQGlobal& g = *G;
    TUIDoubleData& d = *g.UIData;  // the calculation's own sample channels
    const TConnection conn = g.ActConnection();
    // With the voltage on and the internal source nothing is measured.
    g.SetHVOn();
    FillBlock(d, 0, 50.4, 0, 50, 0, 50);
    Rec.Items.clear();
    V().NoiseFreq[conn][0] = -1;
    g.DoNoiseReduction(g.CalcRecords(), &d);
    Flush();
    EXPECT_EQ(Rec.Count(wm_NoiseCalculated), 0);
    EXPECT_EQ(V().NoiseFreq[conn][0], -1);

    // Voltage off: a reference interference at 50.4 Hz with mains at 50 Hz is accepted.
    g.SetHVOff();
    g.NoiseState = nsOnlineReset;
    g.DoNoiseReduction(g.CalcRecords(), &d);
    Flush();
    EXPECT_EQ(Rec.Count(wm_NoiseCalculated), 1);
    EXPECT_NEAR(V().NoiseFreq[conn][0], 50.4, 0.05);
    EXPECT_GT(V().NoiseCurr[conn][0], 0);
    EXPECT_EQ(g.NoiseState.load(), nsRestore);

    // At 66 Hz it is rejected and counts as no signal.
    FillBlock(d, 0, 66, 0, 50, 0, 50);
    g.NoiseState = nsOnlineOn;
    g.DoNoiseReduction(g.CalcRecords(), &d);
    EXPECT_EQ(V().NoiseFreq[conn][0], 0);
    EXPECT_EQ(V().NoiseFreq[conn][1], 0);
    EXPECT_EQ(g.NoiseState.load(), nsRestore);

    // Without samples on the mains channel: off, and one message in the run.
    d.MainsData->NrOfValids = 0;
    Rec.Items.clear();
    g.DoNoiseReduction(g.CalcRecords(), &d);
    g.DoNoiseReduction(g.CalcRecords(), &d);
    Flush();
    EXPECT_EQ(g.NoiseState.load(), nsOff);
    EXPECT_EQ(Rec.Count(wm_ShowFatalErrorMessage), 1);
    EXPECT_EQ(Rec.Texts(wm_ShowFatalErrorMessage).front(), KQNoiseTexts().SErrMsgNoNoiseSignal);
}

TEST_F(KQGlobalNoise, AddMixedPhaseRestartsWithReducedAccuracyAndOneMessage)
{
    Create();
    TKQGlobal& g = *G;
    TRunningAverage& avg = *g.KQResults->AvgPhiSensorMixedAbove;
    avg.ClearRange = 0;
    Rec.Items.clear();
    int restarts = 0;
    double lastAct = avg.ActMinStdDev;
    for (int i = 0; i < 400; ++i) {
        g.AddMixedPhase(avg, (i % 2 ? 1 : -1) * 0.05);  // far too scattered to become accurate
        if (avg.ActMinStdDev > lastAct) {
            ++restarts;
            lastAct = avg.ActMinStdDev;
        }
    }
    Flush();
    EXPECT_GE(restarts, 2);
    EXPECT_TRUE(g.KQResults->ReducedAccuracy());
    EXPECT_EQ(Rec.Count(wm_ShowFatalErrorMessage), 1);
    EXPECT_DOUBLE_EQ(V().PhiSensorMixed, avg.MeanVal());
}

TEST_F(KQGlobalNoise, MixedPhaseOfSyntheticBlocksAgreesWithTheShift)
{
    Create();
    TKQGlobal& g = *G;
    const double f = 55, shift = 0.0123;
    g.SetHVOn();  // the switch-on resets the detection and sets the source: both follow it
    MeasDevice->SetDACFrequency(f);
    g.IsDetectPhiSensorMixed = true;
    g.IsDetectPhiSensorMixedAbove = true;
    g.SetNoiseDetection(ndMixedAbove);
    TUIDoubleData& d = *g.UIData;
    TKQBlockContext block = g.CalcRecords();
    int okBlocks = 0;
    for (int b = 0; b < 40; ++b) {
        FillBlock(d, int64_t(b) * BlockLen, f, shift, 50, 3e4, 50);
        g.FillComponentInputs(block);
        EXPECT_TRUE(g.CalcMixedData(block));
        okBlocks += g.LastMixedCalc.load() != 0;
    }
    EXPECT_GT(okBlocks, 0);
    EXPECT_NEAR(V().PhiSensorMixed, shift, 1e-3);  // reference minus test, as the sensor phase
    EXPECT_NEAR(g.MixedResults->Values.UEff, V().UEff, 1e-9);
}
