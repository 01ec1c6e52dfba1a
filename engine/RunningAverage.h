#pragma once
// Two small classes that smooth a stream of values and judge whether it has
// settled.
//
// TRunningAverage  a named window of the last N values with a linear mean or
//                  an exponential moving average, a clear range that restarts
//                  the average on an outlier, a standard-deviation accuracy
//                  test, a trend test over checkpoint means, a pass-through
//                  period after a restart and an error count.
// TMinMaxCalc      a named window of phase values with mean, extremes and
//                  standard deviation, two windows of effective voltages,
//                  running totals of the extremes and the test whether the
//                  spread of the phase exceeds a limit.
//
// Neither has a lock: the owner's lock covers them (the result set's during
// the evaluation of a block).
#include "platform/IniFile.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

enum TRunAvgModes : uint8_t { raLinear, raExponential };

// Largest window a settings file may ask for; larger depths are limited to it.
constexpr int32_t MaxAverageDepth = 100000;

class TRunningAverage {
public:
    TRunningAverage(const QString& AName, int32_t NrOfAverage, double AClearValue);
    virtual ~TRunningAverage() = default;
    TRunningAverage(const TRunningAverage&) = delete;
    TRunningAverage& operator=(const TRunningAverage&) = delete;

    // Copies NoAverage, the depth, ClearRange, IsAccurate, MinStdDev and
    // MinAccCount; not the values.
    virtual void Assign(const TRunningAverage& AAvg);
    // Adds one value; result: the current average (the previous one after an
    // outlier restart, the value itself while passing through). A NaN or Inf
    // is not taken in: the average stays (passing through, it is returned).
    virtual double AddVal(double AVal);
    // Statistics of the window; False when it is empty.
    virtual bool Calc();
    // Restarts at AVal; the next ForValues values each restart it again.
    virtual void Clear(double AVal, int32_t ForValues, bool ResetLastCalc);
    // 0: Clear(MeanVal, 0, False); else the round(x * MinAccCount * depth)
    // oldest values leave the window.
    virtual void ClearWithMeanVal(double ForXCountRanges);
    // New depth (limited to 0 .. MaxAverageDepth); restarts at 0 when it changes.
    virtual void SetNrOfData(int32_t NrOfAverage);
    // More restarts by outliers than allowed.
    virtual bool CheckError();
    virtual void ResetError();

    // Seconds since the last accurate result.
    double LastCalcTime() const;
    bool OverTimeError(double ASec, bool ResetTime);
    int32_t NrOfAverage() const { return MaxDataCount; }
    bool CountReached(double Times) const;
    void Report() const;
    void LoadSettings(const TIniFile& IniFile, const QString& ASection);
    void StoreSettings(TIniFile& IniFile, const QString& ASection) const;

    void SetMeanCheckCount(int32_t Value);
    int32_t MeanCheckCount() const { return FMeanCheckCount; }
    void SetAvgMode(TRunAvgModes Value);
    TRunAvgModes AvgMode() const { return FAvgMode; }
    // The accuracy limit, also as the limit in force.
    void SetMinStdDev(double Value);
    double MeanVal() const { return FAvgMode == raLinear ? FLinearMeanVal : MovingAvgExp; }
    int32_t AvgDeep() const { return MaxDataCount; }
    int32_t ForValues() const { return FForValues; }
    const QString& Name() const { return FName; }
    // Values in the window, oldest first.
    int32_t Count() const { return actDataCount; }
    const std::vector<double>& Window() const { return Data; }

    double LastAvg = 0;
    int32_t NrOfRetries = 0;
    int32_t MaxNrOfRetries = 5;
    double ClearRange = 0;
    bool NoAverage = false;
    double Min = 1.7e308;
    double Max = -1.7e308;
    double MovingAvgExp = 0;
    double MovingAvgExpAlpha = 0.7;
    double StdDev = 0;
    uint32_t LastCalcTicks = 0;
    double LastVal = 0;
    bool IsAccurate = false;
    double MinStdDev = 8e-5;
    double ActMinStdDev = 8e-5;
    int32_t ActMinStdDevIncs = 0;
    double MinAccCount = 0.2;
    double MeanCheckVal = 0;

private:
    std::vector<double> Data;  // the window, oldest first; its length is the depth
    int32_t MaxDataCount = 0;
    int32_t FForValues = 0;
    std::vector<double> FMeanCheckAr;
    int32_t FMeanCheckCount = 0;
    int32_t FMeanCheckIdx = 0;
    double FLinearMeanVal = 0;
    TRunAvgModes FAvgMode = raLinear;
    QString FName;
    int32_t actDataCount = 0;
};

using TAvgArray = std::vector<long double>;

class TMinMaxCalc {
public:
    TMinMaxCalc(const QString& AName, int32_t ALength);
    virtual ~TMinMaxCalc() = default;
    TMinMaxCalc(const TMinMaxCalc&) = delete;
    TMinMaxCalc& operator=(const TMinMaxCalc&) = delete;

    // One phase value; result: the mean of the window (the previous mean for
    // an outlier).
    virtual long double AddPhiVal(long double APhi);
    virtual void AddEffVals(long double ASensorRef, long double ASensorTest);
    virtual void Clear(long double AVal);
    virtual bool Calc();
    virtual long double CalcMinMax(int32_t MinCount);
    virtual bool CheckError();

    void Report() const;
    void ResetMinMax(bool WithPhi);
    bool OverTimeError(double ASec, bool ResetTime);
    bool IsMaxPhaseError(bool WithStdDev) const;
    double LastResetTime() const;
    void LoadSettings(const TIniFile& IniFile, const QString& ASection);
    void StoreSettings(TIniFile& IniFile, const QString& ASection) const;
    void SetClearRange(long double Value);
    // New window length (limited to 0 .. MaxAverageDepth); restarts when it changes.
    void SetSize(int32_t Value);
    int32_t Size() const { return int32_t(FPhiData.size()); }

    int32_t CountPhi() const { return FCountPhi; }
    long double ClearRange() const { return FClearRange; }
    bool IsAccurate() const { return FIsAccurate; }
    long double Max() const { return FMax; }
    long double MeanVal() const { return FMeanVal; }
    long double Min() const { return FMin; }
    long double LastVal() const { return FLastVal; }
    long double StdDev() const { return FStdDev; }
    uint32_t LastCalcTime() const { return FLastCalcTime; }
    const TAvgArray& ISensorEff() const { return FTestEff; }
    const TAvgArray& USensorEff() const { return FRefEff; }
    int32_t CountEffs() const { return FCountEffs; }
    bool EffVoltAccuracy() const { return FEffVoltAccuracy; }
    bool CountReached() const { return FCountReached; }
    const QString& Name() const { return FName; }
    const TAvgArray& PhiData() const { return FPhiData; }

    long double LastAvg = 0;
    std::unique_ptr<TRunningAverage> USensorTestEffAvg;
    long double TotalPhiMax = -1.7e308, TotalPhiMin = 1.7e308, TotalPhi = 0;
    long double UEffRefMean = 0, TotalURefEffMax = -1.7e308, TotalURefEffMin = 1.7e308,
                TotalURefEff = 0;
    long double UEffTestMean = 0, TotalUTestEffMax = -1.7e308, TotalUTestEffMin = 1.7e308,
                TotalUTestEff = 0;
    long double MinStdDev = 0;
    long double MinAccCount = 0;
    bool NoAverage = false;
    double MaxMinMaxPhase = 0.8726646259971648;

private:
    static void Push(TAvgArray& Window, int32_t& Count, long double Value);

    TAvgArray FPhiData;
    int32_t FCountPhi = 0;
    long double FClearRange = 0;
    bool FIsAccurate = false;
    long double FMax = -1.7e308, FMeanVal = 0, FMin = 1.7e308, FLastVal = 0, FStdDev = 0;
    uint32_t FLastCalcTime = 0;
    uint32_t FLastResetTime = 0;
    TAvgArray FTestEff, FRefEff;
    int32_t FCountEffs = 0;
    bool FEffVoltAccuracy = false;
    bool FCountReached = false;
    QString FName;
};
