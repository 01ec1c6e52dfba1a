// The frequency-variation method of the extended calculation window.
#include "engine/KQFreqVariation.h"

#include "core/LogFile.h"
#include "core/WinTools.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQResults.h"
#include "engine/KQSettingsFile.h"
#include "engine/RunningAverage.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

const QString SectionName = QStringLiteral("FrmExtCalc");
// Time counted from SettleStart during which the step keeps clearing the averages, so values taken
// while frequency and voltage still move stay out of the mean.
constexpr uint32_t SettleMs = 3500;

}  // namespace

TKQFreqVariation::TKQFreqVariation(TKQFreqVariationHost& AHost, TKQSettingsFile* AFile)
    : Host(AHost), FFile(AFile)
{
    AvgVarPhi = std::make_unique<TRunningAverage>(QStringLiteral("AvgVarPhi"), 10, 0);
    AvgVarTestEff = std::make_unique<TRunningAverage>(QStringLiteral("AvgVarTestEff"), 10, 0);
    AvgVarRefEff = std::make_unique<TRunningAverage>(QStringLiteral("AvgVarRefEff"), 10, 0);
    LoadSettings();
    SetDeltaFreq(FDeltaFreq);
    if (!KQWinCFGFileName.isEmpty())
        FLog = std::make_unique<TLogFile>(QFileInfo(KQWinCFGFileName).absolutePath() +
                                              QStringLiteral("/FrmExtCalc.log"),
                                          false);
}

TKQFreqVariation::~TKQFreqVariation() = default;

void TKQFreqVariation::Log(const QString& Text)
{
    if (FLog)
        FLog->WriteLog(Text);
}

// ---------------------------------------------------------------------------
// Settings

void TKQFreqVariation::LoadSettings()
{
    if (!FFile || KQWinCFGFileName.isEmpty())
        return;
    std::lock_guard<std::recursive_mutex> g(FFile->Lock());
    const TIniFile ini(KQWinCFGFileName);
    // The present value is the default for each key, so a missing key changes nothing. FDeltaFreq
    // is written directly here; offsets and test frequencies follow only once SetDeltaFreq is
    // called.
    Left = ini.ReadInteger(SectionName, QStringLiteral("Left"), Left);
    Top = ini.ReadInteger(SectionName, QStringLiteral("Top"), Top);
    ExtMaxMeasCnt = ini.ReadInteger(SectionName, QStringLiteral("ExtMaxMeasCnt"), ExtMaxMeasCnt);
    EnableFreqVariation = ini.ReadBool(SectionName, QStringLiteral("EnableFreqVariation"), EnableFreqVariation);
    FDeltaFreq = ini.ReadFloat(SectionName, QStringLiteral("DeltaFreq"), FDeltaFreq);
}

void TKQFreqVariation::StoreSettings()
{
    // A change of the offset comes from the main thread (the calibration
    // pages); the steps set it to its own value, which stores nothing.
    if (!FFile || KQWinCFGFileName.isEmpty())
        return;
    std::lock_guard<std::recursive_mutex> g(FFile->Lock());
    // The whole file is loaded before the section is changed, so the other sections survive
    // UpdateFile. A file that does not exist yet starts out empty.
    TIniFile ini;
    ini.SetFileName(KQWinCFGFileName);
    if (QFileInfo::exists(KQWinCFGFileName) && !ini.Load())
        return;  // a file that cannot be read is not replaced by one section
    ini.WriteInteger(SectionName, QStringLiteral("Left"), Left);
    ini.WriteInteger(SectionName, QStringLiteral("Top"), Top);
    ini.WriteInteger(SectionName, QStringLiteral("ExtMaxMeasCnt"), ExtMaxMeasCnt);
    ini.WriteBool(SectionName, QStringLiteral("EnableFreqVariation"), EnableFreqVariation);
    ini.WriteFloat(SectionName, QStringLiteral("DeltaFreq"), FDeltaFreq);
    ini.UpdateFile();
}

// The offsets and test frequencies are recomputed even for an unchanged value; StartFreqVariation
// relies on this after it has set BaseFrequency.
void TKQFreqVariation::SetDeltaFreq(double Value)
{
    const double old = FDeltaFreq;
    FDeltaFreq = Value;
    FrequencyOffsets[0] = Value;
    FrequencyOffsets[1] = -Value;
    for (int i = 0; i < 2; ++i)
        TestFrequencies[i] = BaseFrequency + FrequencyOffsets[i];
    if (Value != old)
        StoreSettings();
}

void TKQFreqVariation::NotifyVariationStopped()
{
    Host.NotifyWindow(1);
}

void TKQFreqVariation::NotifyVariationStarted()
{
    Host.NotifyWindow(0);
}

// ---------------------------------------------------------------------------
// The method

void TKQFreqVariation::ClearAverages()
{
    for (TRunningAverage* a : {AvgVarPhi.get(), AvgVarTestEff.get(), AvgVarRefEff.get()}) {
        a->ResetError();
        a->Clear(0, 0, false);
    }
}

void TKQFreqVariation::StartFreqVariation()
{
    TKQResultsExt& R = Host.Results();
    // 1.
    const double mains = double(R.Values.MainsFrequency);
    const double f0 = (Host.HasInterferenceRef() && !Host.Simulation()) ? mains : Host.ACSourceFrequency();
    double fN = Host.Simulation() ? 50.0 : Host.NoiseFreqTest();
    if (!(fN > 0))
        fN = mains;
    BaseFrequency = f0;
    // 2.
    SetDeltaFreq(FDeltaFreq);
    if (Host.ExpertMode())
        NotifyVariationStarted();
    // 3.
    FreqIndex = 0;
    const uint32_t amp = Host.DACAmplitude();
    for (int i = 0; i < 2; ++i) {
        TestFrequencies[i] = f0 + FrequencyOffsets[i];
        // The amplitude is scaled in proportion to the frequency: f0 = 50, an offset of 2 and an
        // amplitude of 1000 give 1040 and 960. For f0 = 0 the entries become 0, which
        // FreqVariationStep treats as not known yet.
        DACAmplitudes[i] = f0 != 0 ? int32_t(std::nearbyint((f0 + FrequencyOffsets[i]) * amp / f0)) : 0;
    }
    // 4. Placement around the interference.
    const double d = FDeltaFreq;
    // With the interference absent or at least d away, both points sit on f0. Otherwise the pair
    // lies symmetrically around f0, so the mean of the two phases belongs to f0, and both points
    // keep at least d from fN. With f0 = 50 and d = 2, fN = 51 gives 53 and 47, while fN = 53
    // gives 50 twice.
    if (fN == 0 || std::fabs(fN - f0) >= d) {
        TestFrequencies[0] = TestFrequencies[1] = f0;
    } else if (f0 < fN && fN < f0 + d) {
        TestFrequencies[0] = fN + d;
        TestFrequencies[1] = fN - d - 2 * (fN - f0);
    } else if (fN < f0 && f0 < fN + d) {
        TestFrequencies[0] = fN + d + 2 * (f0 - fN);
        TestFrequencies[1] = fN - d;
    } else if (fN == f0) {
        TestFrequencies[0] = f0 - d;
        TestFrequencies[1] = f0 + d;
    }
    // 5.
    PhaseMeans[0] = PhaseMeans[1] = 0;
    // A negative amplitude would wrap to a huge value in the unsigned conversion, so it is raised
    // to 0 first.
    Host.SetDACAmplitude(uint32_t(std::max(DACAmplitudes[0], 0)));
    Host.SetACFrequencyDirect(TestFrequencies[0], false, true);
    Host.ResetAutoVoltage();
    PointCount = 0;
    ResetChart();
    IsVarAccurate = false;
    Host.SetIsAutoVoltageActive(true);
    HasVarResult = false;
    ClearAverages();
    // Leaves the restart itself to the next CheckFreqVariation, which drops the request if
    // averaging is switched off by then.
    RestartPending = true;
}

void TKQFreqVariation::CheckFreqVariation()
{
    if (!HasTestFrequencies())
        return;
    const double ref = Host.RefACVoltage();
    // While averaging is on, a restart follows from a request, from the high voltage being off or
    // from a reference voltage that differs from the last call. The comparison is exact, so even a
    // tiny change discards the averages gathered so far.
    RestartPending = Host.FreqVariationOn() && (RestartPending || !Host.HVOn() || ref != LastRefACVoltage);
    if (RestartPending) {
        IsVarAccurate = HasVarResult = false;
        FreqIndex = PointCount = 0;
        ClearAverages();
        FResultReady = false;
        ResetChart();
        // Forces the current step into the waiting branch, which resets the averages and the
        // settle time before anything is measured.
        SkipStep = true;
        RestartPending = false;
        Host.SetEnableAutoRange(true);
    }
    LastRefACVoltage = ref;
    // Drops the flag set by the previous step, so a result must be fetched before the next step
    // runs.
    FResultReady = false;
}

// A step either waits for frequency and voltage, gathers the phase at the present test frequency,
// or closes that point and moves to the other one. Closing the second point of a pair yields the
// result through CalcFreqVariation. AvgPhiSensorMixed must exist before the first call.
void TKQFreqVariation::FreqVariationStep()
{
    TKQResultsExt& R = Host.Results();
    RKQgDResults& V = R.Values;
    TRunningAverage& avg = *R.AvgPhiSensorMixed;
    // 1.
    StepCount += 1;
    CheckFreqVariation();
    // 2.
    if (!EnableFreqVariation) {
        // With variation disabled the mixed phase is passed through as the result, and it counts
        // as accurate once the automatic voltage control is no longer active.
        Host.SetACFrequencyDirect(Host.DACFrequency(), true, false);
        V.PhiSensor = V.PhiSensorMixed;
        VarPhi = V.PhiSensorMixed;
        IsVarAccurate = !Host.IsAutoVoltageActive();
        FResultReady = true;
        return;
    }
    // 3.
    const double target = TestFrequencies[FreqIndex];
    // Within 1 % of the target: for 52 the source must lie between 51.48 and 52.52. The test for 0
    // avoids the division.
    const bool onFreq = target != 0 && std::fabs(Host.DACFrequency() / target - 1) < 0.01;
    bool done = false;
    // 4.
    if (!SkipStep && onFreq && (Host.VoltageStabilized() || ReadyToMeasure || Host.WasStabilized())) {
        // Latched: once measuring has begun, a voltage that drifts out of range no longer
        // interrupts it, but losing the frequency or a skipped step does.
        ReadyToMeasure = true;
        if (TicksSince(SettleStart) <= SettleMs) {
            avg.Clear(0, 0, false);
            if (R.AvgMixedUEffTest)
                R.AvgMixedUEffTest->Clear(0, 0, false);
        } else if (avg.IsAccurate || (avg.StdDev < avg.ActMinStdDev && avg.CountReached(1))) {
            done = true;
            FTakenPhase = V.PhiSensorMixed;
            FTakenTestEff = R.MixedUEffTest;
            FTakenRefEff = V.URefSensorEff;
            if (OnChartPoint)
                OnChartPoint(target, V.PhiSensorMixed, fvAqua);
            PointCount += 1;
        } else if (avg.OverTimeError(30, false)) {
            if (avg.Count() > 0.7 * avg.MinAccCount && avg.StdDev > 10 * avg.ActMinStdDev) {
                avg.ClearWithMeanVal(0);
                DebugOutFmt(QStringLiteral("AvgMixedPhiSenser Avoid: %dx"), {RetryCount}, true);
            }
            if (avg.CountReached(1)) {
                avg.ClearWithMeanVal(0);
                RetryCount += 1;
                // From the second retry on, the accepted spread grows by one MinStdDev each time,
                // so a noisy signal can still finish. Starting from ActMinStdDev = MinStdDev, the
                // second retry gives 2x and the third 3x.
                if (RetryCount >= 2) {
                    R.SetReducedAccuracy(true);
                    avg.ActMinStdDev += avg.MinStdDev;
                    DebugOutFmt(QStringLiteral("AvgMixedPhiSenser Reset: %dx"),
                                {int(std::nearbyint(avg.ActMinStdDev / avg.MinStdDev))}, true);
                }
            }
        }
    } else {
        // 5.
        Host.ResetAverages(false);
        RetryCount = PointCount = 0;
        SettleStart = TickCount();
        Host.SetACFrequencyDirect(target, !onFreq, false);
        // A stored amplitude is enough to start measuring at the next step without waiting for a
        // stable voltage; simulation needs neither.
        ReadyToMeasure = (onFreq && (DACAmplitudes[FreqIndex] != 0 || Host.VoltageStabilized())) || Host.Simulation();
    }
    // 6.
    if (done) {
        const int i = FreqIndex;
        PhaseMeans[i] = avg.MeanVal();
        TestEffMeans[i] = FTakenTestEff;
        RefEffMeans[i] = FTakenRefEff;
        if (OnChartPoint)
            OnChartPoint(target, PhaseMeans[i], fvBlue);
        // Saved before the code below changes the output, so the next visit to this frequency can
        // start from the amplitude that worked. A known amplitude also lets the frequency change
        // without reducing the voltage; an entry of 0 requests the reduction.
        DACAmplitudes[i] = int32_t(Host.DACAmplitude());
        SettleStart = TickCount();
        PointCount = 0;
        if (FreqIndex == 0) {
            FreqIndex = 1;
        } else {
            CalcFreqVariation();
            FreqIndex = 0;
        }
        Host.ResetAutoVoltage();
        const bool known = DACAmplitudes[FreqIndex] != 0;
        if (known) {
            Host.SetIsAutoVoltageActive(true);
            Host.SetDACAmplitude(uint32_t(DACAmplitudes[FreqIndex]));
        }
        Host.SetACFrequencyDirect(TestFrequencies[FreqIndex], !known, false);
        ReadyToMeasure = false;
        Host.ResetAverages(false);
    } else {
        FResultReady = false;
    }
    // 7.
    SkipStep = false;
}

void TKQFreqVariation::CalcFreqVariation()
{
    // First the mean of this pair, for example 0.12 from 0.10 and 0.14; once that has entered the
    // running average, VarPhi is replaced by the average's mean.
    VarPhi = (PhaseMeans[0] + PhaseMeans[1]) / 2;
    AvgVarPhi->AddVal(VarPhi);
    AvgVarTestEff->AddVal((TestEffMeans[0] + TestEffMeans[1]) / 2);
    AvgVarRefEff->AddVal((RefEffMeans[0] + RefEffMeans[1]) / 2);
    VarPhi = AvgVarPhi->MeanVal();
    IsVarAccurate = AvgVarPhi->IsAccurate;
    HasVarResult = AvgVarPhi->Count() > 0;
    Log(QStringLiteral("Calc: Ref: %1, Test %2, Phi %3")
            .arg(GetRefSensorMean(), 0, 'g')
            .arg(GetTestSensorMean(), 0, 'g')
            .arg(GetMeanPhase(), 0, 'g'));
    if (OnChartPoint)
        OnChartPoint(Host.ACSourceFrequency(), VarPhi, fvGreen);
    FResultReady = true;
}

double TKQFreqVariation::GetMeanPhase() const
{
    // Until the first pair is complete, the stored phase of the current point stands in; after a
    // start that is 0 until the point is closed.
    if (AvgVarPhi->Count() > 0)
        return AvgVarPhi->MeanVal();
    return PhaseMeans[FreqIndex];
}

double TKQFreqVariation::GetTestSensorMean() const
{
    return AvgVarTestEff->MeanVal();
}

double TKQFreqVariation::GetRefSensorMean() const
{
    return AvgVarRefEff->MeanVal();
}

void TKQFreqVariation::ResetChart()
{
    // The axis reaches 5 % beyond both points and the increment divides their distance by five: 47
    // and 53 give 44.65 to 55.65 in steps of 1.2. Coinciding points give an increment of 0.
    const double lo = std::min(TestFrequencies[0], TestFrequencies[1]);
    const double hi = std::max(TestFrequencies[0], TestFrequencies[1]);
    if (OnResetChart)
        OnResetChart(0.95 * lo, 1.05 * hi, std::fabs(TestFrequencies[0] - TestFrequencies[1]) / 5);
}

// ---------------------------------------------------------------------------
// The program's host

namespace {

// Forwards to the global state through a reference, so the TKQGlobal must outlive it. Without a
// measuring device the DAC reads give 0; a frequency of 0 matches no target, so the steps stay in
// the waiting branch.
class TKQGlobalHost : public TKQFreqVariationHost {
public:
    explicit TKQGlobalHost(TKQGlobal& AGlobal) : G(AGlobal) {}
    bool Simulation() const override { return G.Simulation; }
    bool ExpertMode() const override { return G.ExpertMode(); }
    double ACSourceFrequency() const override { return G.ACSourceFrequency(); }
    bool HasInterferenceRef() const override { return G.HasInterferenceRef(); }
    double NoiseFreqTest() const override
    {
        return G.KQResults ? G.KQResults->Values.NoiseFreq[G.ActConnection()][1] : 0;
    }
    double DACFrequency() const override { return MeasDevice ? MeasDevice->DACFrequency() : 0; }
    uint32_t DACAmplitude() const override { return MeasDevice ? MeasDevice->DACAmplitude() : 0; }
    void SetDACAmplitude(uint32_t Value) override
    {
        if (MeasDevice)
            MeasDevice->SetDACAmplitude(Value);
    }
    void SetACFrequencyDirect(double Frequency, bool ReduceVoltage, bool ForceIt) override
    {
        G.SetACFrequencyDirect(Frequency, ReduceVoltage, ForceIt);
    }
    void ResetAutoVoltage() override { G.ResetAutoVoltage(); }
    bool IsAutoVoltageActive() const override { return G.IsAutoVoltageActive(); }
    void SetIsAutoVoltageActive(bool Value) override { G.SetIsAutoVoltageActive(Value); }
    bool VoltageStabilized() const override { return G.ACVoltInRange(0.001, false); }
    bool WasStabilized() const override { return G.WasStabilized(); }
    bool FreqVariationOn() const override { return G.IsDetectPhiSensorFreqVariation.load(); }
    bool HVOn() const override { return G.IsHVOn(); }
    double RefACVoltage() const override { return G.RefACVoltage(); }
    void SetEnableAutoRange(bool Value) override { G.SetEnableAutoRange(Value); }
    void ResetAverages(bool RedAccuracy) override { G.ResetAverages(RedAccuracy); }
    TKQResultsExt& Results() override { return *G.KQResults; }
    void NotifyWindow(int32_t LParam) override
    {
        // The handle is read once, so the test and the post use the same value even if
        // SetNotifyWindow changes it in between.
        if (const HWND w = Window.load())
            PostMessage(w, wm_FreqVariationNotify, 0, LParam);
    }
    void SetNotifyWindow(uint32_t Value) override { Window.store(HWND(Value)); }
    std::atomic<HWND> Window{0};

private:
    TKQGlobal& G;
};

}  // namespace

// The caller owns the host and must keep both it and Global alive as long as a TKQFreqVariation
// refers to it.
std::unique_ptr<TKQFreqVariationHost> CreateKQGlobalFreqVariationHost(TKQGlobal& Global)
{
    return std::make_unique<TKQGlobalHost>(Global);
}
