/*
 * Smooths measured values over sliding windows and judges when the result has settled.
 * TRunningAverage takes values through AddVal, which restarts the window on a jump or on too much
 * scatter in a full window; Calc then derives the mean, the spread and the accuracy flag.
 * TMinMaxCalc averages a phase through AddPhiVal and tracks the extremes of two effective values
 * through AddEffVals, whose accuracy flag also enters that of the phase. Retry counts and tick
 * marks kept along the way feed the error and timeout checks.
 */
#include "engine/RunningAverage.h"

#include "core/WinTools.h"
#include "platform/Clock.h"
#include "core/MathConsts.h"

#include <algorithm>
#include <cmath>

using KQMath::PiL;

namespace {
}

// ---------------------------------------------------------------------------
// TRunningAverage

TRunningAverage::TRunningAverage(const QString& AName, int32_t NrOfAverage, double AClearValue)
    : FName(AName)
{
    // Set before SetNrOfData, which compares the new depth with this value and allocates the
    // window only when they differ.
    MaxDataCount = 0;
    NoAverage = false;
    ClearRange = AClearValue;
    SetNrOfData(NrOfAverage);
    IsAccurate = false;
    // The limit in force follows, so that a new average can become accurate
    // before its first restart.
    SetMinStdDev(8e-5);
    // A fraction of the window depth: at depth 20, CountReached(1.0) asks for 4 values.
    MinAccCount = 0.2;
    MaxNrOfRetries = 5;
    FMeanCheckCount = 0;
    MovingAvgExpAlpha = 0.7;
    ResetError();
}

// Takes over settings and the accuracy flag, not the stored values. The depth has to come before
// IsAccurate, because a changed depth runs Clear, which resets that flag.
void TRunningAverage::Assign(const TRunningAverage& AAvg)
{
    NoAverage = AAvg.NoAverage;
    if (AAvg.MaxDataCount != MaxDataCount)
        SetNrOfData(AAvg.MaxDataCount);
    ClearRange = AAvg.ClearRange;
    IsAccurate = AAvg.IsAccurate;
    MinStdDev = AAvg.MinStdDev;
    MinAccCount = AAvg.MinAccCount;
}

double TRunningAverage::AddVal(double AVal)
{
    // A value that is not available (NaN) or overflowed (Inf) is not taken
    // in: the exponential mean carries its previous value into every
    // evaluation and would never lose it again. Passing through, the value is
    // the result; averaging, the average stays as it was.
    if (!std::isfinite(AVal)) {
        // An empty window has no average to hold on to, so here too the value itself goes out.
        if (MaxDataCount == 0 || NoAverage || FForValues > 0 || actDataCount <= 0)
            return AVal;
        return MeanVal();
    }
    LastVal = AVal;
    // Each value passed through lowers FForValues by one. After a Clear with ForValues 3, three
    // values go straight out and the fourth is the first to be stored.
    if (MaxDataCount == 0 || NoAverage || FForValues > 0) {
        Clear(AVal, FForValues > 0 ? FForValues - 1 : 0, false);
        Calc();
        return AVal;
    }
    const bool full = actDataCount >= MaxDataCount;
    // Two reasons restart the window: a jump beyond ClearRange once more than two values are
    // stored, or a full window whose spread is still not below MinStdDev. The new value is not
    // stored but seeds the means. With MaxNrOfRetries at 0 or less there are no restarts and the
    // window just slides.
    if (MaxNrOfRetries > 0 &&
        ((actDataCount > 2 && std::fabs(AVal - MeanVal()) > ClearRange) ||
         (full && StdDev >= MinStdDev))) {
        // Saved first because Clear overwrites LastAvg. Returning the old average keeps the output
        // from jumping at the restart.
        const double r = LastAvg;
        Clear(AVal, 0, false);
        NrOfRetries += 1;
        return r;
    }
    if (full) {
        // Drops the oldest value and frees the last slot; the count stays at the full depth, so
        // the write below lands there.
        std::move(Data.begin() + 1, Data.end(), Data.begin());
    } else {
        actDataCount += 1;
    }
    Data[size_t(actDataCount - 1)] = AVal;
    Calc();
    // The mark moves only on accurate results, so LastCalcTime grows for as long as the average
    // stays unsettled.
    if (IsAccurate)
        LastCalcTicks = TickCount();
    LastAvg = MeanVal();
    return MeanVal();
}

bool TRunningAverage::Calc()
{
    if (actDataCount <= 0) {
        IsAccurate = false;
        if (FForValues > 0)
            actDataCount += 1;
        return false;
    }
    const int32_t n = std::min(actDataCount, int32_t(Data.size()));
    double sum = 0;
    FLinearMeanVal = 0;
    Min = 1.7e308;
    Max = -1.7e308;
    const double alpha = MovingAvgExpAlpha;
    for (int32_t i = 0; i < n; ++i) {
        const double x = Data[size_t(i)];
        sum += x;
        if (x <= Min)
            Min = x;
        if (x >= Max)
            Max = x;
        // The whole window is run through again on each call, starting from the previous result.
        // With alpha 0.7, a previous 10 and a single stored 20 give 17; the order of the values
        // matters, and the newest weighs most.
        MovingAvgExp = alpha * x + (1 - alpha) * MovingAvgExp;
    }
    if (FAvgMode == raLinear)
        FLinearMeanVal = sum / actDataCount;
    const double mean = MeanVal();
    double sq = 0;
    for (int32_t i = 0; i < n; ++i)
        sq += (Data[size_t(i)] - mean) * (Data[size_t(i)] - mean);
    // The spread is taken around MeanVal(), so it depends on the averaging mode, and it divides by
    // the count, not by the count less one.
    StdDev = std::sqrt(sq / actDataCount);
    MeanCheckVal = mean;

    // Runs when the count is a multiple of FMeanCheckCount. With depth 20 and a check count of 5
    // that is at 5, 10 and 15 values, and then for each value once the window is full.
    if (FMeanCheckCount > 0 && actDataCount % FMeanCheckCount == 0) {
        if (FMeanCheckAr.size() < 4)
            FMeanCheckAr.resize(4, 0.0);
        if (FMeanCheckIdx == 3) {
            FMeanCheckAr[0] = FMeanCheckAr[1];
            FMeanCheckAr[1] = FMeanCheckAr[2];
            FMeanCheckAr[2] = FMeanCheckAr[3];
            MeanCheckVal = (FMeanCheckAr[0] + FMeanCheckAr[1] + FMeanCheckAr[2] + FMeanCheckAr[3]) / 4;
        }
        FMeanCheckAr[size_t(FMeanCheckIdx)] = mean;
        if (FMeanCheckIdx < 3)
            FMeanCheckIdx += 1;
        const std::vector<double>& e = FMeanCheckAr;
        // Strictly rising or falling means together with a large spread point to drift, so the
        // window restarts from the newest value. Two equal neighbours are enough to prevent this.
        if (StdDev > MinStdDev && FMeanCheckIdx == 3 &&
            ((e[0] > e[1] && e[1] > e[2] && e[2] > e[3]) ||
             (e[0] < e[1] && e[1] < e[2] && e[2] < e[3]))) {
            Clear(LastVal, FForValues, false);
            DebugOut(QStringLiteral("Avg Mean Control Reset"), true);
        }
    }
    // Evaluated after the drift check on purpose: a restart there leaves StdDev at 0, and it is
    // the emptied count that then keeps the flag from being set.
    IsAccurate = StdDev < ActMinStdDev && CountReached(1.0);
    if (IsAccurate)
        NrOfRetries = 0;
    return true;
}

// Empties the window by its count alone; old entries stay in Data but are not read. NrOfRetries is
// left alone, so repeated restarts can add up to an error. LastCalcTicks moves only on request,
// which lets the timeout run on across the restarts made by AddVal.
void TRunningAverage::Clear(double AVal, int32_t ForValues, bool ResetLastCalc)
{
    actDataCount = 0;
    FLinearMeanVal = AVal;
    MovingAvgExp = AVal;
    LastAvg = AVal;
    StdDev = 0;
    ActMinStdDev = MinStdDev;
    ActMinStdDevIncs = 0;
    IsAccurate = false;
    FForValues = ForValues;
    FMeanCheckIdx = 0;
    if (ResetLastCalc)
        LastCalcTicks = TickCount();
}

void TRunningAverage::ClearWithMeanVal(double ForXCountRanges)
{
    // Zero means a full restart, seeded with the current mean instead of a new value.
    if (ForXCountRanges == 0) {
        Clear(MeanVal(), 0, false);
        return;
    }
    // Drops the oldest values in units of the count needed for accuracy: 2 x 0.2 x 20 removes 8,
    // leaving 12 of 20. Clamping before the cast keeps a huge argument within the window. Mean and
    // spread are not recalculated until the next Calc.
    const double kReal = std::nearbyint(ForXCountRanges * MinAccCount * MaxDataCount);
    const int32_t k = int32_t(std::clamp(kReal, 0.0, double(MaxDataCount)));
    if (k > 0)
        std::move(Data.begin() + k, Data.end(), Data.begin());
    actDataCount = std::max(0, actDataCount - k);
}

void TRunningAverage::SetNrOfData(int32_t NrOfAverage)
{
    // Depth 0 is allowed and makes AddVal pass values through. An unchanged depth keeps the stored
    // values.
    NrOfAverage = std::clamp(NrOfAverage, 0, MaxAverageDepth);
    if (NrOfAverage != MaxDataCount) {
        Data.assign(size_t(NrOfAverage), 0.0);
        MaxDataCount = NrOfAverage;
        if (FMeanCheckCount > 0)
            SetMeanCheckCount(FMeanCheckCount);
        Clear(0, 0, false);
    }
}

bool TRunningAverage::CheckError()
{
    // NrOfRetries returns to 0 whenever Calc finds the average accurate, so with a limit of 5 this
    // reports the sixth restart without an accurate result in between.
    return NrOfRetries > MaxNrOfRetries;
}

void TRunningAverage::ResetError()
{
    NrOfRetries = 0;
    LastCalcTicks = TickCount();
}

double TRunningAverage::LastCalcTime() const
{
    return double(TicksSince(LastCalcTicks)) / 1000.0;
}

bool TRunningAverage::OverTimeError(double ASec, bool ResetTime)
{
    const double t = LastCalcTime();
    const bool result = t > ASec && !IsAccurate;
    // The mark also moves when the average is accurate. With ResetTime set, a lasting failure is
    // thus reported about once per ASec and not on each call.
    if (t > ASec && ResetTime)
        LastCalcTicks = TickCount();
    return result;
}

bool TRunningAverage::CountReached(double Times) const
{
    return actDataCount >= Times * MinAccCount * MaxDataCount;
}

void TRunningAverage::Report() const
{
    DebugOutFmt(QStringLiteral("NrOfData %d, Count %d, StdDev %g, MinStdDev %g,LastVal %g, MeanVal %g, ClearRange %g"),
                {MaxDataCount, actDataCount, StdDev, MinStdDev, LastVal, MeanVal(), ClearRange}, true);
}

void TRunningAverage::SetMeanCheckCount(int32_t Value)
{
    FMeanCheckCount = Value;
    if (Value <= 0) {
        FMeanCheckAr.clear();
        return;
    }
    // At least four slots, because Calc addresses indices 0 to 3 whatever the depth is.
    FMeanCheckAr.resize(size_t(std::max(4, MaxDataCount / Value)), 0.0);
}

void TRunningAverage::SetAvgMode(TRunAvgModes Value)
{
    FAvgMode = Value;
    // Empties the window even if the mode is unchanged, so LoadSettings restarts the average too.
    ClearWithMeanVal(0);
}

void TRunningAverage::SetMinStdDev(double Value)
{
    MinStdDev = Value;
    ActMinStdDev = Value;
}

void TRunningAverage::LoadSettings(const TIniFile& IniFile, const QString& ASection)
{
    SetNrOfData(IniFile.ReadInteger(ASection, QStringLiteral("AvgDeep"), MaxDataCount));
    ClearRange = IniFile.ReadFloat(ASection, QStringLiteral("ClearRange"), ClearRange);
    SetMinStdDev(IniFile.ReadFloat(ASection, QStringLiteral("MinStdDev"), MinStdDev));
    MinAccCount = IniFile.ReadFloat(ASection, QStringLiteral("MinAccCount"), MinAccCount);
    SetMeanCheckCount(IniFile.ReadInteger(ASection, QStringLiteral("MeanCheckCount"), FMeanCheckCount));
    const int mode = IniFile.ReadInteger(ASection, QStringLiteral("AvgMode"), int(FAvgMode));
    // A mode number other than 0 or 1 keeps the present mode.
    SetAvgMode(mode == 0 || mode == 1 ? TRunAvgModes(mode) : FAvgMode);
    MovingAvgExpAlpha =
        IniFile.ReadFloat(ASection, QStringLiteral("MovingAvgExpAlpha"), MovingAvgExpAlpha);
}

void TRunningAverage::StoreSettings(TIniFile& IniFile, const QString& ASection) const
{
    IniFile.WriteInteger(ASection, QStringLiteral("AvgDeep"), MaxDataCount);
    IniFile.WriteFloat(ASection, QStringLiteral("ClearRange"), ClearRange);
    IniFile.WriteFloat(ASection, QStringLiteral("MinStdDev"), MinStdDev);
    IniFile.WriteFloat(ASection, QStringLiteral("MinAccCount"), MinAccCount);
    IniFile.WriteInteger(ASection, QStringLiteral("MeanCheckCount"), FMeanCheckCount);
    IniFile.WriteInteger(ASection, QStringLiteral("AvgMode"), int(FAvgMode));
    IniFile.WriteFloat(ASection, QStringLiteral("MovingAvgExpAlpha"), MovingAvgExpAlpha);
}

// ---------------------------------------------------------------------------
// TMinMaxCalc

TMinMaxCalc::TMinMaxCalc(const QString& AName, int32_t ALength) : FName(AName)
{
    // Must exist before SetSize and Clear run, as both reach it through ResetMinMax.
    USensorTestEffAvg =
        std::make_unique<TRunningAverage>(AName + QStringLiteral(".USensorTestEffAvg"), 20, 0);
    USensorTestEffAvg->ClearRange = 0.001;
    USensorTestEffAvg->SetMinStdDev(100.0);
    USensorTestEffAvg->MinAccCount = 0.2;
    SetSize(ALength);
    Clear(0);
    // Phases that stay within one turn differ by no more than this, so by default they do not
    // trigger the jump test in AddPhiVal.
    SetClearRange(2 * PiL);
    MinStdDev = 2 * PiL;
    // In radians; Report shows it as 50 degrees.
    MaxMinMaxPhase = 0.8726646259971648;
    FLastCalcTime = 0;
}

// Appends until the window is full, then shifts out the oldest value. Count is advanced through
// the reference; a window of size 0 ignores the value.
void TMinMaxCalc::Push(TAvgArray& Window, int32_t& Count, long double Value)
{
    const int32_t size = int32_t(Window.size());
    if (size == 0)
        return;
    if (Count < size) {
        Window[size_t(Count)] = Value;
        Count += 1;
    } else {
        std::move(Window.begin() + 1, Window.end(), Window.begin());
        Window[size_t(size - 1)] = Value;
        Count = size;
    }
}

long double TMinMaxCalc::AddPhiVal(long double APhi)
{
    FLastVal = APhi;
    if (Size() == 0 || NoAverage) {
        Clear(APhi);
        Calc();
        FLastCalcTime = TickCount();
        return APhi;
    }
    // A jump is not stored and the previous average goes out instead. The window is emptied too,
    // unless it is full and its spread has reached MinStdDev. In both cases the reset time starts
    // again, which holds back accuracy.
    if (FCountPhi > 2 && std::fabs(APhi - FMeanVal) > FClearRange) {
        const long double result = LastAvg;
        const bool full = FCountPhi >= Size();
        if (!full || FStdDev < MinStdDev)
            Clear(APhi);
        FLastResetTime = TickCount();
        return result;
    }
    Push(FPhiData, FCountPhi, APhi);
    Calc();
    // Replaces the flag that Calc has just set: here the number of values and more than 10000
    // ticks since the last reset decide.
    FIsAccurate = FCountPhi >= Size() * MinAccCount && TicksSince(FLastResetTime) > 10000;
    // Detects a lopsided window: with mean 0.1, maximum 3.1 and minimum 0, the distances 3.0 and
    // 0.1 differ by 2.9. Resetting before the totals are updated makes them start from the present
    // window.
    if (FIsAccurate && std::fabs(std::fabs(FMax - FMeanVal) - std::fabs(FMin - FMeanVal)) > 2)
        ResetMinMax(true);
    FIsAccurate = FIsAccurate && FEffVoltAccuracy;
    TotalPhiMax = std::max(TotalPhiMax, FMax);
    TotalPhiMin = std::min(TotalPhiMin, FMin);
    // The middle of the extremes since the last phase reset, which may reach back further than the
    // window.
    TotalPhi = (TotalPhiMax + TotalPhiMin) / 2;
    LastAvg = FMeanVal;
    FLastCalcTime = TickCount();
    return FMeanVal;
}

void TMinMaxCalc::AddEffVals(long double ASensorRef, long double ASensorTest)
{
    if (Size() == 0 || NoAverage)
        return;
    // Both windows share one count and Push advances it. The second Push needs the old count so
    // that the pair lands in the same slot.
    int32_t countTest = FCountEffs;
    Push(FRefEff, FCountEffs, ASensorRef);
    Push(FTestEff, countTest, ASensorTest);
    // The effective-value extremes are rebuilt from the window below, so a value that has left it
    // no longer counts. The phase totals are kept.
    ResetMinMax(false);
    long double sumRef = 0, sumTest = 0;
    for (int32_t i = 0; i < FCountEffs; ++i) {
        const long double r = FRefEff[size_t(i)];
        const long double t = FTestEff[size_t(i)];
        sumRef += r;
        sumTest += t;
        TotalURefEffMin = std::min(TotalURefEffMin, r);
        TotalURefEffMax = std::max(TotalURefEffMax, r);
        TotalUTestEffMin = std::min(TotalUTestEffMin, t);
        TotalUTestEffMax = std::max(TotalUTestEffMax, t);
    }
    if (FCountEffs > 0) {
        UEffRefMean = sumRef / FCountEffs;
        UEffTestMean = sumTest / FCountEffs;
    }
    FEffVoltAccuracy = false;
    // Strictly more than the share is needed: size 20 with MinAccCount 0.25 means from the sixth
    // pair on. Until then the raw pair is passed on and the accuracy flag stays false.
    if (FCountEffs > Size() * MinAccCount) {
        TotalURefEff = (TotalURefEffMax + TotalURefEffMin) / 2;
        USensorTestEffAvg->AddVal(double((TotalUTestEffMax + TotalUTestEffMin) / 2));
        TotalUTestEff = USensorTestEffAvg->MeanVal();
        FEffVoltAccuracy = USensorTestEffAvg->IsAccurate;
    } else {
        TotalURefEff = ASensorRef;
        TotalUTestEff = ASensorTest;
    }
}

void TMinMaxCalc::Clear(long double AVal)
{
    FIsAccurate = false;
    std::fill(FPhiData.begin(), FPhiData.end(), AVal);
    std::fill(FTestEff.begin(), FTestEff.end(), 0.0L);
    std::fill(FRefEff.begin(), FRefEff.end(), 0.0L);
    FCountPhi = 0;
    FCountEffs = 0;
    FLastVal = AVal;
    // Also restarts USensorTestEffAvg, seeded with its own mean.
    ResetMinMax(true);
}

void TMinMaxCalc::ResetMinMax(bool WithPhi)
{
    if (WithPhi) {
        // Inverted extremes, so that the next value replaces both.
        TotalPhiMax = -1.7e308;
        TotalPhiMin = 1.7e308;
        USensorTestEffAvg->Clear(USensorTestEffAvg->MeanVal(), 0, false);
    }
    TotalURefEffMax = -1.7e308;
    TotalURefEffMin = 1.7e308;
    TotalUTestEffMax = -1.7e308;
    TotalUTestEffMin = 1.7e308;
    FLastResetTime = TickCount();
}

bool TMinMaxCalc::Calc()
{
    const int32_t n = std::min(FCountPhi, Size());
    // With an empty window the earlier mean, extremes and spread stay in place.
    if (n <= 0)
        return false;
    long double sum = 0;
    FMin = 1.7e308;
    FMax = -1.7e308;
    for (int32_t i = 0; i < n; ++i) {
        const long double x = FPhiData[size_t(i)];
        sum += x;
        if (x <= FMin)
            FMin = x;
        if (x >= FMax)
            FMax = x;
    }
    FMeanVal = sum / n;
    long double sq = 0;
    for (int32_t i = 0; i < n; ++i)
        sq += (FPhiData[size_t(i)] - FMeanVal) * (FPhiData[size_t(i)] - FMeanVal);
    FStdDev = std::sqrt(sq / n);
    FCountReached = n >= Size() * MinAccCount;
    FIsAccurate = FStdDev < MinStdDev && FCountReached;
    return true;
}

long double TMinMaxCalc::CalcMinMax(int32_t)
{
    return FLastVal;
}

bool TMinMaxCalc::CheckError()
{
    return TicksSince(FLastCalcTime) < 10 || FCountPhi < 20;
}

void TMinMaxCalc::Report() const
{
    const long double k = 180.0L / PiL;
    DebugOutFmt(QStringLiteral("MinMax %.5g %.5g %.5g"),
                {MaxMinMaxPhase * double(k), FMin * k, FMax * k}, true);
}

bool TMinMaxCalc::OverTimeError(double ASec, bool ResetTime)
{
    // Counts from the last reset, not from the last accurate result as TRunningAverage does.
    const double t = double(TicksSince(FLastResetTime)) / 1000.0;
    const bool result = t > ASec && !FIsAccurate;
    if (ResetTime && t > ASec)
        FLastResetTime = TickCount();
    DebugOutFmt(QStringLiteral("%s.OverTime: %g %d IsAccurate %d"),
                {FName, t, int(result), int(FIsAccurate)}, true);
    return result;
}

bool TMinMaxCalc::IsMaxPhaseError(bool WithStdDev) const
{
    if (!FCountReached)
        return false;
    const double L = MaxMinMaxPhase;
    // With both extremes on one side of zero, the test compares the distance of their middle from
    // zero with L: 1.2 and 0.8 give a = 0.2, and 1.2 - 0.2 = 1.0 exceeds 0.87. With extremes on
    // both sides it compares half the span: 1.0 and -0.8 give a = 0.1 and 0.9.
    bool hasA = true;
    double a = 0;
    if (FMax >= 0 && FMin >= 0)
        a = double((FMax - FMin) / 2);
    else if (FMax < 0 && FMin < 0)
        a = double((FMin - FMax) / 2);
    else if (FMax > 0 && FMin < 0)
        a = double((FMax + FMin) / 2);
    else
        hasA = false;
    bool result = hasA && (FMax - a > L || a - FMin > L);
    if (WithStdDev && FStdDev > MinStdDev)
        result = true;
    return result;
}

double TMinMaxCalc::LastResetTime() const
{
    // Seconds elapsed since the reset, not a point in time.
    return double(TicksSince(FLastResetTime)) / 1000.0;
}

void TMinMaxCalc::SetClearRange(long double Value)
{
    FClearRange = Value;
    // A new range empties the windows, so loading settings restarts the calculation even when the
    // range is the same.
    Clear(FLastVal);
}

void TMinMaxCalc::SetSize(int32_t Value)
{
    Value = std::clamp(Value, 0, MaxAverageDepth);
    if (Value != Size()) {
        // The three windows keep equal lengths; AddEffVals relies on this when it indexes two of
        // them with one count.
        FPhiData.assign(size_t(Value), 0.0L);
        FTestEff.assign(size_t(Value), 0.0L);
        FRefEff.assign(size_t(Value), 0.0L);
        Clear(FLastVal);
    }
}

void TMinMaxCalc::LoadSettings(const TIniFile& IniFile, const QString& ASection)
{
    SetSize(IniFile.ReadInteger(ASection, QStringLiteral("Size"), Size()));
    SetClearRange(IniFile.ReadFloat(ASection, QStringLiteral("ClearRange"), double(FClearRange)));
    MinStdDev = IniFile.ReadFloat(ASection, QStringLiteral("MinStdDev"), double(MinStdDev));
    MinAccCount = IniFile.ReadFloat(ASection, QStringLiteral("MinAccCount"), double(MinAccCount));
    MaxMinMaxPhase = IniFile.ReadFloat(ASection, QStringLiteral("MaxMinMaxPhase"), MaxMinMaxPhase);
}

// The keys must match those in LoadSettings, or a stored value is not found again.
void TMinMaxCalc::StoreSettings(TIniFile& IniFile, const QString& ASection) const
{
    IniFile.WriteInteger(ASection, QStringLiteral("Size"), Size());
    IniFile.WriteFloat(ASection, QStringLiteral("ClearRange"), double(FClearRange));
    IniFile.WriteFloat(ASection, QStringLiteral("MinStdDev"), double(MinStdDev));
    IniFile.WriteFloat(ASection, QStringLiteral("MinAccCount"), double(MinAccCount));
    IniFile.WriteFloat(ASection, QStringLiteral("MaxMinMaxPhase"), MaxMinMaxPhase);
}
