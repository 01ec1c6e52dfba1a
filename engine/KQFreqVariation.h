#pragma once
// The frequency-variation method of the extended calculation window.
//
// When an interference lies close to the test frequency f0 the mixed
// evaluation cannot separate the two. The method measures at two test
// frequencies placed symmetrically around f0 and just outside the
// interference band, waits at each until the mixed phase average is
// accurate, and takes the mean of the two phases as the phase at f0.
//
// The method runs in the thread that evaluates the blocks, inside the lock of
// the working result set; it reaches the instrument only through its host
// and never touches a widget: chart points and the chart's reset leave
// through OnChartPoint and OnResetChart, which its window posts to the main
// thread. Its settings are the section "FrmExtCalc" of the program's
// settings file, read back when the method is created.
#include "engine/KQ63xxGlobalsNoise.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class TKQResultsExt;
class TKQSettingsFile;
class TLogFile;
class TRunningAverage;

// What the method needs of the instrument.
class TKQFreqVariationHost {
public:
    virtual ~TKQFreqVariationHost() = default;
    virtual bool Simulation() const = 0;
    virtual bool ExpertMode() const = 0;
    virtual double ACSourceFrequency() const = 0;
    virtual bool HasInterferenceRef() const = 0;
    // Interference frequency of the test path for the present connection.
    virtual double NoiseFreqTest() const = 0;
    virtual double DACFrequency() const = 0;
    virtual uint32_t DACAmplitude() const = 0;
    virtual void SetDACAmplitude(uint32_t Value) = 0;
    virtual void SetACFrequencyDirect(double Frequency, bool ReduceVoltage, bool ForceIt) = 0;
    virtual void ResetAutoVoltage() = 0;
    virtual bool IsAutoVoltageActive() const = 0;
    virtual void SetIsAutoVoltageActive(bool Value) = 0;
    virtual bool VoltageStabilized() const = 0;
    virtual bool WasStabilized() const = 0;
    // Frequency-variation averaging is switched on.
    virtual bool FreqVariationOn() const = 0;
    virtual bool HVOn() const = 0;
    virtual double RefACVoltage() const = 0;
    virtual void SetEnableAutoRange(bool Value) = 0;
    virtual void ResetAverages(bool RedAccuracy) = 0;
    // The working result set (its lock is held by the caller of the steps).
    virtual TKQResultsExt& Results() = 0;
    // Posts message 1525 with the given LParam to the method's window.
    virtual void NotifyWindow(int32_t LParam) = 0;
    // The window that receives message 1525 (0: none).
    virtual void SetNotifyWindow(uint32_t) {}
};

enum TFreqVarPointColor : uint8_t { fvAqua, fvBlue, fvGreen };

class TKQFreqVariation : public TKQFreqVariationBase {
public:
    // File: the program's settings file, whose section "FrmExtCalc" is read
    // here and written by StoreSettings; nullptr keeps the defaults.
    TKQFreqVariation(TKQFreqVariationHost& AHost, TKQSettingsFile* AFile);
    ~TKQFreqVariation() override;

    bool Exists() const override { return true; }
    double DeltaFreq() const override { return FDeltaFreq; }
    bool ResultReady() const override { return FResultReady; }
    bool IsAccurate() const override { return IsVarAccurate; }
    void ClearResultReady() override { FResultReady = false; }
    void StartFreqVariation() override;
    void FreqVariationStep() override;
    void CheckFreqVariation() override;
    void CalcFreqVariation();
    double GetMeanPhase() const override;
    double GetTestSensorMean() const override;
    double GetRefSensorMean() const override;
    void SetDeltaFreq(double Value);
    void StoreSettings();
    void LoadSettings();
    void ResetChart();
    void NotifyVariationStopped() override;
    void NotifyVariationStarted();

    // Chart output, called in the evaluating thread; the window posts them on.
    std::function<void(double X, double Y, TFreqVarPointColor Color)> OnChartPoint;
    std::function<void(double Min, double Max, double Increment)> OnResetChart;

    // Method state.
    double BaseFrequency = 50;
    double FrequencyOffsets[2] = {0, 0};
    double TestFrequencies[2] = {0, 0};
    int32_t FreqIndex = 0;
    int32_t DACAmplitudes[2] = {0, 0};
    double PhaseMeans[2] = {0, 0};
    double RefEffMeans[2] = {0, 0};
    double TestEffMeans[2] = {0, 0};
    std::unique_ptr<TRunningAverage> AvgVarPhi, AvgVarTestEff, AvgVarRefEff;
    double VarPhi = 0;
    bool RestartPending = false, SkipStep = false, ReadyToMeasure = false;
    bool IsVarAccurate = false, HasVarResult = false;
    uint32_t SettleStart = 0;
    int32_t RetryCount = 0, PointCount = 0, StepCount = 0;
    double LastRefACVoltage = 0;
    bool EnableFreqVariation = true;
    int32_t ExtMaxMeasCnt = 0;
    int32_t Left = 0, Top = 0;  // the window's position, kept with the settings

private:
    bool HasTestFrequencies() const { return TestFrequencies[0] != 0 || TestFrequencies[1] != 0; }
    void ClearAverages();
    void Log(const QString& Text);
    TKQFreqVariationHost& Host;
    TKQSettingsFile* FFile = nullptr;
    double FDeltaFreq = 2.0;
    bool FResultReady = false;
    double FTakenPhase = 0, FTakenTestEff = 0, FTakenRefEff = 0;
    std::unique_ptr<TLogFile> FLog;
};

// The host of the program: the global instrument state.
class TKQGlobal;
std::unique_ptr<TKQFreqVariationHost> CreateKQGlobalFreqVariationHost(TKQGlobal& Global);
