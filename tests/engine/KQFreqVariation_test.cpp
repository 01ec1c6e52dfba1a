// The frequency-variation method on a recording host: the placement of the
// two test frequencies, a source not yet at its test frequency, the
// combination of the two phases, the offset's storing and its settings in the
// program's settings file; the global state without the method.
#include "engine/KQFreqVariation.h"

#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQResults.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records what the method asks of the instrument.
class TRecordingHost : public TKQFreqVariationHost {
public:
    TRecordingHost() { KQResultsStartFailure = [](const QString&) {}; }
    ~TRecordingHost() override { KQResultsStartFailure = FSavedStartFailure; }
    std::function<void(const QString&)> FSavedStartFailure = KQResultsStartFailure;
    bool Sim = false;
    double ACSource = 50, NoiseTest = 0, DACFreq = 50, RefAC = 1000;
    uint32_t Amplitude = 1000;
    bool InterferenceRef = false, AutoVoltage = false, Stabilized = true, FreqVarOn = true, HV = true;
    struct TFreqCall {
        double F;
        bool Reduce, Force;
    };
    std::vector<TFreqCall> FreqCalls;
    std::vector<int32_t> Notified;
    int AverageResets = 0;
    TKQResultsExt R;

    bool Simulation() const override { return Sim; }
    bool ExpertMode() const override { return true; }
    double ACSourceFrequency() const override { return ACSource; }
    bool HasInterferenceRef() const override { return InterferenceRef; }
    double NoiseFreqTest() const override { return NoiseTest; }
    double DACFrequency() const override { return DACFreq; }
    uint32_t DACAmplitude() const override { return Amplitude; }
    void SetDACAmplitude(uint32_t Value) override { Amplitude = Value; }
    void SetACFrequencyDirect(double F, bool Reduce, bool Force) override { FreqCalls.push_back({F, Reduce, Force}); }
    void ResetAutoVoltage() override {}
    bool IsAutoVoltageActive() const override { return AutoVoltage; }
    void SetIsAutoVoltageActive(bool Value) override { AutoVoltage = Value; }
    bool VoltageStabilized() const override { return Stabilized; }
    bool WasStabilized() const override { return false; }
    bool FreqVariationOn() const override { return FreqVarOn; }
    bool HVOn() const override { return HV; }
    double RefACVoltage() const override { return RefAC; }
    void SetEnableAutoRange(bool) override {}
    void ResetAverages(bool) override { ++AverageResets; }
    TKQResultsExt& Results() override { return R; }
    void NotifyWindow(int32_t LParam) override { Notified.push_back(LParam); }
};

struct KQFreqVariationFixture : ::testing::Test {
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TKQGlobalFolders Folders;
    TKQSettingsFile File;
};

}  // namespace

TEST_F(KQFreqVariationFixture, PlacesTheTwoTestFrequenciesAroundTheInterference)
{
    struct TCase {
        double F0, FN, Delta, Expected0, Expected1;
    } cases[] = {
        {50, 50.5, 2, 52.5, 47.5},  // interference just above
        {50, 49.5, 2, 52.5, 47.5},  // just below: fN + d + 2 (f0 - fN), fN - d
        {50, 50.0, 2, 48.0, 52.0},  // on the test frequency
        {50, 60.0, 2, 50.0, 50.0},  // far away: both at f0
        {50, 0.0, 2, 50.0, 50.0},   // none known (nor mains): both at f0
    };
    for (const TCase& c : cases) {
        TRecordingHost host;
        host.ACSource = c.F0;
        host.NoiseTest = c.FN;
        TKQFreqVariation m(host, nullptr);
        m.SetDeltaFreq(c.Delta);
        m.StartFreqVariation();
        EXPECT_DOUBLE_EQ(m.TestFrequencies[0], c.Expected0) << c.FN;
        EXPECT_DOUBLE_EQ(m.TestFrequencies[1], c.Expected1) << c.FN;
        ASSERT_FALSE(host.FreqCalls.empty());
        EXPECT_DOUBLE_EQ(host.FreqCalls.back().F, c.Expected0);
        EXPECT_TRUE(host.FreqCalls.back().Force);
        EXPECT_EQ(host.Notified, std::vector<int32_t>{0});  // started in expert mode
        EXPECT_TRUE(m.RestartPending);
    }
}

TEST_F(KQFreqVariationFixture, ASourceNotYetAtItsFrequencyIsNotMeasured)
{
    TRecordingHost host;
    host.NoiseTest = 50.5;
    TKQFreqVariation m(host, nullptr);
    m.SetDeltaFreq(2);
    m.StartFreqVariation();  // 52.5 Hz first
    m.FreqVariationStep();   // the restart: nothing measured yet
    host.FreqCalls.clear();
    host.DACFreq = 52.5 * 0.98;  // 2 % away
    m.FreqVariationStep();
    EXPECT_FALSE(m.ReadyToMeasure);
    ASSERT_EQ(host.FreqCalls.size(), 1u);
    EXPECT_DOUBLE_EQ(host.FreqCalls[0].F, 52.5);
    EXPECT_TRUE(host.FreqCalls[0].Reduce);  // not on the frequency yet
    EXPECT_GE(host.AverageResets, 1);
    EXPECT_FALSE(m.ResultReady());
}

TEST_F(KQFreqVariationFixture, CombinesTheTwoPhasesIntoTheirMean)
{
    TRecordingHost host;
    host.NoiseTest = 50.5;
    TKQFreqVariation m(host, nullptr);
    std::vector<double> greens;
    m.OnChartPoint = [&](double, double y, TFreqVarPointColor c) {
        if (c == fvGreen)
            greens.push_back(y);
    };
    m.SetDeltaFreq(2);
    m.StartFreqVariation();
    TRunningAverage& avg = *host.R.AvgPhiSensorMixed;
    const double phases[2] = {0.010, 0.014};
    for (int i = 0; i < 2; ++i) {
        host.DACFreq = m.TestFrequencies[i];
        m.FreqVariationStep();  // settles on the frequency
        Clock.Advance(4000);     // past the settle time
        avg.Clear(phases[i], 0, false);
        for (int k = 0; k < avg.NrOfAverage(); ++k)
            avg.AddVal(phases[i]);
        ASSERT_TRUE(avg.IsAccurate);
        host.R.Values.PhiSensorMixed = phases[i];
        m.FreqVariationStep();
        EXPECT_DOUBLE_EQ(m.PhaseMeans[i], phases[i]);
    }
    EXPECT_TRUE(m.ResultReady());
    EXPECT_NEAR(m.VarPhi, 0.012, 1e-12);
    EXPECT_NEAR(m.GetMeanPhase(), 0.012, 1e-12);
    ASSERT_EQ(greens.size(), 1u);
    EXPECT_NEAR(greens[0], 0.012, 1e-12);
    EXPECT_EQ(m.FreqIndex, 0);
}

TEST_F(KQFreqVariationFixture, TheOffsetIsStoredOnlyOnAChangeAndReadBack)
{
    TRecordingHost host;
    TKQSettings s;
    ASSERT_TRUE(File.StoreSettings(s, 6350));
    {
        TKQFreqVariation m(host, &File);
        EXPECT_DOUBLE_EQ(m.DeltaFreq(), 2.0);
        // Its own value: the file is not written.
        m.SetDeltaFreq(2.0);
        EXPECT_FALSE(TIniFile(KQWinCFGFileName).SectionExists(QStringLiteral("FrmExtCalc")));
        m.Left = 12;
        m.ExtMaxMeasCnt = 7;
        m.SetDeltaFreq(1.25);
        const TIniFile ini(KQWinCFGFileName);
        EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("FrmExtCalc"), QStringLiteral("DeltaFreq"), 0), 1.25);
        // The rest of the settings file is still there.
        EXPECT_TRUE(ini.SectionExists(QStringLiteral("Globals")));
        EXPECT_DOUBLE_EQ(m.TestFrequencies[0], m.BaseFrequency + 1.25);
    }
    // A full store of the settings keeps the section; a new method reads it.
    ASSERT_TRUE(File.StoreSettings(s, 6350));
    TKQFreqVariation again(host, &File);
    EXPECT_DOUBLE_EQ(again.DeltaFreq(), 1.25);
    EXPECT_EQ(again.Left, 12);
    EXPECT_EQ(again.ExtMaxMeasCnt, 7);
    EXPECT_TRUE(again.EnableFreqVariation);
}

TEST(KQFreqVariationAbsent, TheGlobalStateWithoutTheMethodSkipsItsSteps)
{
    TKQGlobalFolders folders;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{QStringLiteral("/SIM")};
    TKQGlobal g(nullptr, env);
    g.SetSimTimerEnabled(false);
    EXPECT_FALSE(g.FreqVar().Exists());
    EXPECT_EQ(g.FreqVar().DeltaFreq(), 0);
    EXPECT_FALSE(g.FreqVar().ResultReady());
    // With the method the program's host reaches the simulated device.
    auto host = CreateKQGlobalFreqVariationHost(g);
    g.FreqVariation = std::make_unique<TKQFreqVariation>(*host, &g.SettingsFile);
    EXPECT_TRUE(g.FreqVar().Exists());
    EXPECT_EQ(g.FreqVar().DeltaFreq(), 2.0);
    {
        std::lock_guard<TKQResultsExt> l(*g.KQResults);
        g.FreqVar().StartFreqVariation();
    }
    EXPECT_DOUBLE_EQ(MeasDevice->DACFrequency(), static_cast<TKQFreqVariation&>(g.FreqVar()).TestFrequencies[0]);
    g.FreqVariation.reset();
}
