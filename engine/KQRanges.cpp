/*
 * Converts between ADC counts and currents and picks the shunt and gain that fit a measured
 * current. FillDefaultRanges builds the tables, and LoadSettings then overlays stored values on
 * them, so the defaults have to be in place first. Each conversion runs a voltage back through the
 * active gain stage and then the active shunt. The range search derives a current window for a
 * shunt and gain from the auto range levels, compares the peak with it and commits its choice
 * through Select. The two active indexes are the state shared by conversions, single steps and
 * searches, and they must stay inside the tables because the stage accessors do not check them.
 */
#include "engine/KQRanges.h"

#include "core/Format.h"
#include "core/WinTools.h"
#include "platform/IniFile.h"

#include <cmath>

double GainCodeFactor(TFWGains Code)
{
    switch (Code) {
    case gnGain2: return 2;
    case gnGain5: return 5;
    case gnGain10: return 10;
    // gnGain1 and values outside the enumeration count as factor 1.
    default: return 1;
    }
}

// ---------------------------------------------------------------------------
// TAmplifier

void TAmplifier::SetVal(double AShunt, double AGain, double ALs, double ARs, double APhaseExt,
                        bool IsActiveShunt, const QString& AName)
{
    // Must run before PhaseExt is assigned: the short overload ends in ResetFactors, which zeroes
    // PhaseExt. In the reverse order the given phase would be lost.
    SetVal(AShunt, AGain, AName);
    Name = AName;
    ActiveShunt = IsActiveShunt;
    Ls = ALs;
    Rs = ARs;
    PhaseExt = APhaseExt;
}

void TAmplifier::SetVal(double AShunt, double AGain, const QString& AName)
{
    Shunt = AShunt;
    GainInit = AGain;
    Name = AName;
    // New nominal values make the old calibration meaningless, so Phase, PhaseExt and GainFact go
    // back to neutral.
    ResetFactors();
}

void TAmplifier::SetIdx(int32_t AShunt, TFWGains AGain)
{
    ShuntIdx = AShunt;
    GainIdx = AGain;
}

void TAmplifier::ResetFactors()
{
    Phase = 0;
    PhaseExt = 0;
    GainFact = 1;
}

// Divides by the corrected gain, then by the resistance. A gain stage has Shunt 1, so there the
// result is still a voltage, the one at the stage's input, which can be passed on to the shunt
// stage. A zero gain or resistance gives a non-finite result, which FindRange rejects.
double TAmplifier::ADCVolt2CurrPeak(double ADCVoltage) const
{
    return ADCVoltage / (GainInit * GainFact) / Shunt;
}

double TAmplifier::CurrPeak2ADCVolt(double CurrentPeak) const
{
    return GainInit * GainFact * CurrentPeak * Shunt;
}

namespace {

// Guards the cast from a settings number to the enumeration: a value outside gnGain1 to gnGain10
// yields def, so a bad entry keeps the present code.
TFWGains GainFromInt(int v, TFWGains def)
{
    return (v >= gnGain1 && v <= gnGain10) ? TFWGains(v) : def;
}

}  // namespace

// Each capital O in the stored name becomes an omega, so "1 O" loads as "1 Ω". Names containing a
// real capital O are changed as well.
void TAmplifier::LoadSettings(const TIniFile& Ini, const QString& S, const QString& P)
{
    // A missing key keeps the present value.
    Name = Ini.ReadString(S, P + QStringLiteral("Name"), Name).replace(QLatin1Char('O'), QChar(0x03A9));
    GainInit = Ini.ReadFloat(S, P + QStringLiteral("Gain"), GainInit);
    GainFact = Ini.ReadFloat(S, P + QStringLiteral("GainFact"), GainFact);
    GainIdx = GainFromInt(Ini.ReadInteger(S, P + QStringLiteral("GainIdx"), int(GainIdx)), GainIdx);
    Phase = Ini.ReadFloat(S, P + QStringLiteral("Phase"), Phase);
    PhaseExt = Ini.ReadFloat(S, P + QStringLiteral("PhaseExt"), PhaseExt);
    Shunt = Ini.ReadFloat(S, P + QStringLiteral("Shunt"), Shunt);
    Ls = Ini.ReadFloat(S, P + QStringLiteral("Ls"), Ls);
    Rs = Ini.ReadFloat(S, P + QStringLiteral("Rs"), Rs);
    ActiveShunt = Ini.ReadBool(S, P + QStringLiteral("ActiveShunt"), ActiveShunt);
    ShuntIdx = Ini.ReadInteger(S, P + QStringLiteral("ShuntIdx"), ShuntIdx);
}

void TAmplifier::StoreSettings(TIniFile& Ini, const QString& S, const QString& P) const
{
    Ini.WriteString(S, P + QStringLiteral("Name"), Name);
    Ini.WriteFloat(S, P + QStringLiteral("Gain"), GainInit);
    Ini.WriteFloat(S, P + QStringLiteral("GainFact"), GainFact);
    Ini.WriteInteger(S, P + QStringLiteral("GainIdx"), int(GainIdx));
    Ini.WriteFloat(S, P + QStringLiteral("Phase"), Phase);
    Ini.WriteFloat(S, P + QStringLiteral("PhaseExt"), PhaseExt);
    // Gain stages end here, so their sections hold no resistor keys; on loading, those fields
    // simply keep their present values.
    if (!FIsShunt)
        return;
    Ini.WriteInteger(S, P + QStringLiteral("ShuntIdx"), ShuntIdx);
    Ini.WriteFloat(S, P + QStringLiteral("Shunt"), Shunt);
    Ini.WriteBool(S, P + QStringLiteral("ActiveShunt"), ActiveShunt);
    Ini.WriteFloat(S, P + QStringLiteral("Ls"), Ls);
    Ini.WriteFloat(S, P + QStringLiteral("Rs"), Rs);
}

// ---------------------------------------------------------------------------
// TShunt

TFWGains TShunt::ShuntGainIdx() const
{
    // Rounding lets a slightly adjusted nominal gain still find its code: 4.9 becomes 5 and gives
    // gnGain5, while 4 matches nothing and gives gnGain1.
    const double g = std::nearbyint(GainInit);
    if (g == 2)
        return gnGain2;
    if (g == 5)
        return gnGain5;
    if (g == 10)
        return gnGain10;
    return gnGain1;
}

void TShunt::LoadSettings(const TIniFile& Ini, const QString& S, const QString& P)
{
    TAmplifier::LoadSettings(Ini, S, P);
    MaxPower = Ini.ReadFloat(S, P + QStringLiteral("MaxPower"), MaxPower);
    MaxCurrent = Ini.ReadFloat(S, P + QStringLiteral("MaxCurrent"), MaxCurrent);
    LowLevelRange = Ini.ReadFloat(S, P + QStringLiteral("LowLevelRange"), LowLevelRange);
}

void TShunt::StoreSettings(TIniFile& Ini, const QString& S, const QString& P) const
{
    TAmplifier::StoreSettings(Ini, S, P);
    Ini.WriteFloat(S, P + QStringLiteral("MaxPower"), MaxPower);
    Ini.WriteFloat(S, P + QStringLiteral("MaxCurrent"), MaxCurrent);
    Ini.WriteFloat(S, P + QStringLiteral("LowLevelRange"), LowLevelRange);
}

// ---------------------------------------------------------------------------
// TCurrentSensor

TCurrentSensor::TCurrentSensor(const QString& AName, int MaxShunts, int MaxGains) : Name(AName)
{
    // At least one shunt and one gain stage are created even for a size of 0, because both indexes
    // start at 0 and the stage accessors dereference them unchecked.
    for (int i = 0; i < std::max(1, MaxShunts); ++i)
        Shunts.push_back(std::make_unique<TShunt>());
    for (int i = 0; i < std::max(1, MaxGains); ++i)
        Gains.push_back(std::make_unique<TAmplifier>());
}

void TCurrentSensor::SetGainIdx(int32_t Value)
{
    if (Value < 0 || Value > LastGain())
        throw ERangeError("GainIdx Error");
    FGainIdx = Value;
}

void TCurrentSensor::SetShuntIdx(int32_t Value)
{
    if (Value < 0 || Value > LastShunt())
        throw ERangeError("ShuntIdx Error");
    FShuntIdx = Value;
}

// The shunt is set first, so a refused gain index would leave the new shunt in force. The callers
// here pass indexes they have already bounded.
void TCurrentSensor::Select(int s, int g)
{
    SetShuntIdx(s);
    SetGainIdx(g);
}

void TCurrentSensor::Debug(const QString& Text) const
{
    if (DebugAutoRange)
        DebugOut(Text, true);
}

// With the default 2.5 V, a full-scale value on gain 10 and a 1 ohm shunt of gain 5 gives 2.5 / 10
// / 5 / 1 = 0.05 A. The sign of the ADC value is kept.
double TCurrentSensor::Current(double ADCVal) const
{
    const double v = ADCVal / ADCFullScale * ADCMaxVolt;
    return ActShuntStage().ADCVolt2CurrPeak(ActGainStage().ADCVolt2CurrPeak(v));
}

// Same path as Current, but for a freely chosen range, without the sign and enlarged by 1 /
// SearchScale: 0.8 of full scale reads as the full-scale current. Results may be compared with the
// range limits, but not with those of Current. The indexes are not checked.
double TCurrentSensor::CalcCurrentPeak(double ADCVal, int AShunt, int AGain) const
{
    const double v = ADCVal / (SearchScale * ADCFullScale) * ADCMaxVolt;
    return std::fabs(Shunts[size_t(AShunt)]->ADCVolt2CurrPeak(Gains[size_t(AGain)]->ADCVolt2CurrPeak(v)));
}

double TCurrentSensor::CalcRMS2ADCPeak(double ACurrentRMS) const
{
    return ACurrentRMS * ADCMaxVolt / ADCFullScale;
}

// ADC counts per volt at the input of the gain stage, found by inverting the voltage of one count.
// With the default full scale and gain 1 this is 8388608 / 2.5 = 3355443.2.
double TCurrentSensor::CalCorrGain() const
{
    return 1.0 / ActGainStage().ADCVolt2CurrPeak(ADCMaxVolt / ADCFullScale);
}

double TCurrentSensor::GainCorr() const
{
    return CalCorrGain() * ActShuntStage().GainInit * ActShuntStage().GainFact;
}

// Extends GainCorr from counts per volt to counts per ampere by the resistance, and also
// multiplies in the factor of the shunt's gain code. The default 1 ohm shunt of group B has
// nominal gain 1 and code gnGain5, so its factor 5 enters here.
double TCurrentSensor::TotalGainCorr() const
{
    return GainCorr() * GainCodeFactor(ActShuntStage().GainIdx) * ActShuntStage().Shunt;
}

double TCurrentSensor::ActLowRangeLevel() const
{
    const double low = ActShuntStage().LowLevelRange;
    return (low != 0 && IsHighestGain()) ? low : AutoRangeLevelLow;
}

double TCurrentSensor::LowerLimit(int s, int g) const
{
    const double low = Shunts[size_t(s)]->LowLevelRange;
    if (g == LastGain() && low > 0)
        return LevelCurrent(s, g, std::min(AutoRangeLevelLow, low));
    return PlainLowerLimit(s, g);
}

// --- selection ---------------------------------------------------------------------

void TCurrentSensor::SetToLowestSensitivity() { Select(0, 0); }
void TCurrentSensor::SetToHighestSensitivity() { Select(LastShunt(), LastGain()); }

// Walks the ranges as one sequence: through the gains of a shunt, then to gain 0 of the next
// shunt. Returns false only at the end of the sequence, where nothing moves.
bool TCurrentSensor::DoIncSensitivity()
{
    if (IsHighestSensitivity())
        return false;
    if (FGainIdx < LastGain())
        SetGainIdx(FGainIdx + 1);
    else
        Select(FShuntIdx + 1, 0);
    return true;
}

// The reverse walk of DoIncSensitivity: from gain 0 it enters the previous shunt at its highest
// gain.
bool TCurrentSensor::DoDecSensitivity()
{
    if (IsLowestSensitivity())
        return false;
    if (FGainIdx > 0)
        SetGainIdx(FGainIdx - 1);
    else
        Select(FShuntIdx - 1, LastGain());
    return true;
}

// Drops the gain before the shunt: from shunt 2, gain 3 the first call gives shunt 2, gain 0 and
// the second shunt 1, gain 0.
bool TCurrentSensor::DoLowerShunt()
{
    if (IsLowestSensitivity())
        return false;
    if (FGainIdx == 0 && FShuntIdx > 0)
        SetShuntIdx(FShuntIdx - 1);
    SetGainIdx(0);
    return true;
}

// Translates device numbers into table indexes; the first matching entry wins. A number without a
// match leaves its index as it is and does not count as a change.
bool TCurrentSensor::SetWithHWRanges(int hwSensorIdx, TFWGains hwGainIdx)
{
    bool changed = false;
    for (int s = 0; s <= LastShunt(); ++s) {
        if (Shunts[size_t(s)]->ShuntIdx == hwSensorIdx) {
            if (s != FShuntIdx) {
                FShuntIdx = s;
                changed = true;
            }
            break;
        }
    }
    for (int g = 0; g <= LastGain(); ++g) {
        if (Gains[size_t(g)]->GainIdx == hwGainIdx) {
            if (g != FGainIdx) {
                FGainIdx = g;
                changed = true;
            }
            break;
        }
    }
    return changed;
}

// --- search ------------------------------------------------------------------------

int TCurrentSensor::NextShuntGain(int s, double P) const
{
    // Gain 0 is left out on purpose of the return contract: a hit means the shunt can be used with
    // at least one gain step in reserve below it.
    for (int g = 1; g <= LastGain(); ++g)
        if (PlainLowerLimit(s, g) <= P && P <= UpperLimit(s, g))
            return g;
    return -1;
}

// Judges the power in the resistor only for gain 0; for a higher gain the answer is false whatever
// the current. With 1 ohm and MaxPower 0.25, 0.6 A gives 0.36 W and is over. A MaxPower of 0
// switches the check off.
bool TCurrentSensor::IsOverPower(double ACurrentRMS, int AShunt, int AGain) const
{
    // A shunt beyond the table is never judged.
    if (AGain != 0 || AShunt < 0 || AShunt > LastShunt())
        return false;
    const TShunt& sh = *Shunts[size_t(AShunt)];
    const double p = ACurrentRMS * ACurrentRMS * sh.Shunt;
    const bool over = sh.MaxPower != 0 && p != 0 && p > sh.MaxPower;
    if (over)
        Debug(Format(QStringLiteral("Shunt %s OverPower %.3g-%.3g"), sh.Name, sh.MaxPower, p));
    return over;
}

bool TCurrentSensor::IsOverCurrent(double ACurrentRMS, int AShunt) const
{
    if (AShunt < 0 || AShunt > LastShunt())
        return false;
    const double max = Shunts[size_t(AShunt)]->MaxCurrent;
    // An unset limit, no current or a non-finite reading does not count as over-current.
    if (max == 0 || ACurrentRMS == 0 || !std::isfinite(ACurrentRMS))
        return false;
    return std::fabs(ACurrentRMS) > max;
}

// Finds the least sensitive window holding the peak, then refines that choice in the numbered
// steps. False means either that the selection already fits or that no range was found; in both
// cases it is unchanged.
bool TCurrentSensor::FindRange(double ACurrentPeak, double ACurrentRMS)
{
    // The larger of the measured peak and the sine peak of the RMS value is used, so a peak
    // reading that is too low cannot lead to an overly sensitive range.
    double P = ACurrentPeak;
    if (std::sqrt(2.0) * ACurrentRMS > P)
        P = std::sqrt(2.0) * ACurrentRMS;
    Debug(Format(QStringLiteral("%s.FindRange Input %g %g"), Name, P, ACurrentRMS));
    if (!std::isfinite(P))
        return false;
    int s = -1, g = -1;
    for (int si = 0; si <= LastShunt() && s < 0; ++si)
        for (int gi = 0; gi <= LastGain(); ++gi)
            if (InWindow(si, gi, P)) {
                s = si;
                g = gi;
                break;
            }
    if (s < 0) {
        // Below the lowest window the most sensitive range is the best available, and true is
        // returned even if it was already active. A peak above all windows, or in a gap between
        // them, changes nothing.
        if (P < LowerLimit(LastShunt(), LastGain())) {
            SetToHighestSensitivity();
            Debug(Format(QStringLiteral("%s.FindRange Output %d %d"), Name, FShuntIdx, FGainIdx));
            return true;
        }
        return false;
    }
    // 3.1
    if (g == LastGain() && s < LastShunt()) {
        // Leaves the top gain when the next shunt holds the peak at gain 1 or higher. Group A test
        // input, 1 A, default levels: shunt 0 at gain 3 covers 0.71 to 2.56 A, shunt 1 at gain 1
        // covers 0.78 to 2.81 A and is taken; step 3.3 then moves to gain 2, whose upper limit is
        // 1.125 A.
        const int g2 = NextShuntGain(s + 1, P);
        if (g2 >= 0) {
            ++s;
            g = g2;
        }
    }
    // 3.2
    if (IsOverPower(ACurrentRMS, s, g) && s > 0) {
        // Falls back to the less sensitive shunt at its highest gain. The comparison has to
        // precede Select, which overwrites the indexes it reads.
        const bool result = !(FShuntIdx == s - 1 && FGainIdx == LastGain());
        Select(s - 1, LastGain());
        Debug(Format(QStringLiteral("%s.FindRange Output %d %d"), Name, FShuntIdx, FGainIdx));
        return result;
    }
    // 3.3
    if (g < LastGain() && UpperLimit(s, g + 1) > P)
        ++g;
    // 3.4: only towards a shunt that exists.
    const TShunt& sh = *Shunts[size_t(s)];
    // Group A reference input, LowLevelRange 0.3 on shunt 0, 0.017 A: the search gives shunt 0,
    // gain 3, where level 0.3 equals 0.01875 A. The peak is below that, so shunt 1 is taken at
    // gain 0, whose lower limit is about 0.0052 A. Power is tested at gain 0 because IsOverPower
    // judges no other gain.
    if (sh.LowLevelRange != 0 && s < LastShunt() && LevelCurrent(s, g, sh.LowLevelRange) > P &&
        !IsOverPower(ACurrentRMS, s + 1, 0)) {
        int g2 = LastGain();  // no stage reaches P: the most sensitive one
        for (int gi = 0; gi <= LastGain(); ++gi)
            if (P >= PlainLowerLimit(s + 1, gi)) {
                g2 = gi;
                break;
            }
        ++s;
        g = g2;
    }
    // 3.5
    const bool result = s != FShuntIdx || g != FGainIdx;
    // The change has been determined just above, while the indexes still held the old selection.
    Select(s, g);
    // 3.6
    if (result && s < LastShunt()) {
        // Only after a change, one more shunt is tried, with the stricter demand that the peak
        // also lies in the window of LowerLimit.
        const int g2 = NextShuntGain(s + 1, P);
        if (g2 >= 0 && !IsOverPower(ACurrentRMS, s + 1, g2) && InWindow(s + 1, g2, P))
            Select(s + 1, g2);
    }
    Debug(Format(QStringLiteral("%s.FindRange Output %d %d"), Name, FShuntIdx, FGainIdx));
    return result;
}

bool TCurrentSensor::ADCFindRange(double ADCPeak, double ACurrentRMS)
{
    // The count is converted with the range still active, the one it was measured in, so this must
    // come before FindRange moves the selection.
    const double P = CalcCurrentPeak(ADCPeak, FShuntIdx, FGainIdx);
    Debug(Format(QStringLiteral("%s.ADCFindRange Input %g %g"), Name, P, ACurrentRMS));
    bool result = FindRange(P, ACurrentRMS);
    // Works on the selection FindRange has just left. A peak under 4000 counts reports true and,
    // unless the highest sensitivity is active, goes back one shunt. With three shunts, a step
    // from 1 to 0 also resets the gain, while a step from 2 to 1 keeps it.
    if (ADCPeak < 4000 && FShuntIdx > 0) {
        result = true;
        if (!IsHighestSensitivity()) {
            SetShuntIdx(FShuntIdx - 1);
            if (FShuntIdx < int(Shunts.size()) - 2)
                SetGainIdx(0);
        }
    }
    Debug(Format(QStringLiteral("ADCFindRange Output %s %g-%g"), Name, double(FShuntIdx), double(FGainIdx)));
    return result;
}

// Acts only at gain 0, where IsOverPower gives a verdict. The new range is searched with the sine
// peak of the RMS current, and the result is that of FindRange, so false can also mean that an
// overload found no other range.
bool TCurrentSensor::CheckPower(double ACurrentRMS)
{
    if (!IsOverPower(ACurrentRMS, FShuntIdx, FGainIdx))
        return false;
    const TShunt& sh = ActShuntStage();
    Debug(Format(QStringLiteral("Shunt %s OverPower %.5f %.5f"), sh.Name, sh.MaxPower,
                 ACurrentRMS * ACurrentRMS * sh.Shunt));
    return FindRange(std::sqrt(2.0) * ACurrentRMS, ACurrentRMS);
}

bool TCurrentSensor::CheckIfHigherGainPossible(double ACurrentRMS)
{
    // The limits are in the scale of an ADC peak (CalcCurrentPeak); the peak
    // of the RMS current goes into that scale first. Compared unscaled, a
    // current up to 1 / SearchScale times the upper limit would be promoted
    // into a range whose ADC peak then lies above it, and the next ADC search
    // would step back: the range would swing at every settled step and the
    // averages would never settle.
    const double peak = std::sqrt(2.0) * ACurrentRMS;
    // Group A reference input, shunt 0 at gain 2, 0.035 A rms: the peak is 0.0495 A and P 0.0619
    // A. The upper limit at gain 3 is 0.05625 A, so the gain stays, although the unscaled peak
    // would fit.
    const double P = peak / SearchScale;
    bool result = false;
    const int s = FShuntIdx, g = FGainIdx;
    if (g < LastGain()) {
        if (PlainLowerLimit(s, g + 1) < P && P < UpperLimit(s, g + 1)) {
            SetGainIdx(g + 1);
            result = true;
            Debug(Format(QStringLiteral("Shunt %s  Higher Gain Possible %.3g"), ActShuntStage().Name, P));
        }
    } else if (s < LastShunt()) {
        const int G = LastGain();
        // The first comparison makes sure that the next shunt really is more sensitive at the top
        // gain. The window is tested at the top gain, but the shunt is entered at gain 0; later
        // calls can raise the gain step by step.
        if (UpperLimit(s + 1, G) < UpperLimit(s, G) && PlainLowerLimit(s + 1, G) < P &&
            P < UpperLimit(s + 1, G) && !IsOverPower(peak, s + 1, 0)) {
            Select(s + 1, 0);
            result = true;
            Debug(Format(QStringLiteral("Shunt %s  Higher Shunt Possible %.3g"), ActShuntStage().Name, P));
        }
    }
    // Fetched again because the branches above may have changed the shunt.
    const TShunt& sh = ActShuntStage();
    // Can only apply if LowLevelRange lies above AutoRangeLevelLow, since P must be between the
    // two levels. FindRange then decides, and its answer replaces the earlier result.
    if (sh.LowLevelRange != 0 && IsHighestGain() && P != 0 &&
        LevelCurrent(FShuntIdx, FGainIdx, sh.LowLevelRange) > P && P > PlainLowerLimit(FShuntIdx, FGainIdx)) {
        Debug(Format(QStringLiteral("Shunt %s  Low Level reached %.3g"), sh.Name, P));
        result = FindRange(P, ACurrentRMS);
    }
    return result;
}

// --- settings ------------------------------------------------------------------------

namespace {
QString ShuntPrefix(int i) { return QStringLiteral("Shunt[%1].").arg(i); }
QString GainPrefix(int i) { return QStringLiteral("Gain[%1].").arg(i); }
}  // namespace

void TCurrentSensor::LoadSettings(const TIniFile& Ini, const QString& S)
{
    try {
        // Shunts are counted by consecutive Name keys, so a gap ends the table: entries 0, 1 and 3
        // count as two.
        int n = 0;
        while (Ini.ValueExists(S, ShuntPrefix(n) + QStringLiteral("Name")))
            ++n;
        if (n > 0) {
            // The table never grows from the file.
            n = std::min<int>(n, int(Shunts.size()));
            // A file with fewer shunts shortens the table, and a later load cannot bring the
            // dropped entries back. The active index is then pulled inside the new size before
            // anything dereferences it.
            Shunts.resize(size_t(n));
            if (FShuntIdx > LastShunt())
                FShuntIdx = LastShunt();
            for (int i = 0; i < n; ++i)
                Shunts[size_t(i)]->LoadSettings(Ini, S, ShuntPrefix(i));
            for (int i = 0; i <= LastGain(); ++i)
                Gains[size_t(i)]->LoadSettings(Ini, S, GainPrefix(i));
            Rsv = Ini.ReadFloat(S, QStringLiteral("Rsv"), Rsv);
        }
        // Also when the file has no table: the one in use then is known too.
        FHighestPassiveShuntIdx = 0;
        // Starting below zero lets a passive shunt of 0 ohm qualify. Among equal resistances the
        // first wins, and with active shunts only the index stays 0.
        double largest = -1;
        for (int i = 0; i <= LastShunt(); ++i) {
            const TShunt& sh = *Shunts[size_t(i)];
            if (!sh.ActiveShunt && sh.Shunt > largest) {
                largest = sh.Shunt;
                FHighestPassiveShuntIdx = i;
            }
        }
        AutoRangeLevelLow = Ini.ReadFloat(S, QStringLiteral("AutoRangeLevelLow"), AutoRangeLevelLow);
        AutoRangeLevelHigh = Ini.ReadFloat(S, QStringLiteral("AutoRangeLevelHigh"), AutoRangeLevelHigh);
    } catch (const std::exception&) {
        // Failures of any standard type surface as ERangeError. Values read before the failure
        // stay in place.
        throw ERangeError(Format(QStringLiteral("Error Shunt reading %s"), S).toStdString());
    }
}

// The selected shunt and gain are not stored, nor are the ADC scale values.
void TCurrentSensor::StoreSettings(TIniFile& Ini, const QString& S) const
{
    for (int i = 0; i <= LastShunt(); ++i)
        Shunts[size_t(i)]->StoreSettings(Ini, S, ShuntPrefix(i));
    for (int i = 0; i <= LastGain(); ++i)
        Gains[size_t(i)]->StoreSettings(Ini, S, GainPrefix(i));
    Ini.WriteFloat(S, QStringLiteral("AutoRangeLevelLow"), AutoRangeLevelLow);
    Ini.WriteFloat(S, QStringLiteral("AutoRangeLevelHigh"), AutoRangeLevelHigh);
    Ini.WriteFloat(S, QStringLiteral("Rsv"), Rsv);
}

void TCurrentSensor::LoadSettings(const QString& AFileName, const QString& ASensorName)
{
    const TIniFile ini(AFileName);
    LoadSettings(ini, ASensorName);
}

bool TCurrentSensor::StoreSettings(const QString& AFileName, const QString& ASensorName) const
{
    TIniFile ini(AFileName);
    StoreSettings(ini, ASensorName);
    return ini.UpdateFile();
}

// ---------------------------------------------------------------------------
// Default tables

bool IsRangeGroupA(int Model)
{
    switch (Model) {
    case 6350: case 6360: case 6361: case 6320: case 6321: case 6322: case 6323: case 16323:
        return true;
    default:
        return false;
    }
}

namespace {

void DefaultGains(TCurrentSensor& s)
{
    static const double gains[] = {1, 2, 5, 10};
    static const char* names[] = {"1x", "2x", "5x", "10x"};
    // Stages are added in rising gain order, because the search and the sensitivity steps take a
    // higher index as a higher gain. Shunt is 1 so that the conversion divides by the gain alone.
    s.Gains.clear();
    for (int i = 0; i < 4; ++i) {
        auto g = std::make_unique<TAmplifier>();
        g->SetVal(1, gains[i], QString::fromLatin1(names[i]));
        s.Gains.push_back(std::move(g));
    }
}

struct TShuntRow {
    const char16_t* Name;
    double Shunt;
    double Gain;
    bool Active;
    int32_t ShuntIdx;
    TFWGains GainIdx;
};

// Replaces the whole table; rows must run from the least to the most sensitive shunt. MaxPower,
// MaxCurrent and LowLevelRange stay 0, so the checks based on them are off until settings supply
// values.
void FillShunts(TCurrentSensor& s, std::initializer_list<TShuntRow> rows)
{
    s.Shunts.clear();
    for (const TShuntRow& r : rows) {
        auto sh = std::make_unique<TShunt>();
        sh->SetVal(r.Shunt, r.Gain, 0, 0, 0, r.Active, QString::fromUtf16(r.Name));
        sh->SetIdx(r.ShuntIdx, r.GainIdx);
        s.Shunts.push_back(std::move(sh));
    }
    // The old index may lie beyond the new table, so the selection restarts at shunt 0, gain 0.
    s.SetToLowestSensitivity();
}

}  // namespace

// Discards calibration and selection of both inputs. HighestPassiveShuntIdx is not updated here;
// LoadSettings works it out, even from a file without a shunt table. The table sizes set here are
// also the upper bound for later loads: three reference shunts, and five test shunts in group A or
// four in group B.
void FillDefaultRanges(TCurrentSensor& Ref, TCurrentSensor& Test, bool GroupA)
{
    DefaultGains(Ref);
    DefaultGains(Test);
    if (GroupA) {
        FillShunts(Ref, {{u"1    \u03A9 (10-300mA)", 1, 5, false, 0, gnGain1},
                         {u"150  \u03A9 (0.75-10mA)", 150, 1, true, 0, gnGain1},
                         {u"2200 \u03A9 (20-75\u00B5A", 2200, 1, true, 0, gnGain1}});
        FillShunts(Test, {{u"0.022\u03A9 (3-15A)", 0.022, 5, false, 0, gnGain1},
                          {u"0.1  \u03A9 (0.3-3A)", 0.1, 5, false, 0, gnGain1},
                          {u"1    \u03A9 (10-300mA)", 1, 5, false, 0, gnGain1},
                          {u"150  \u03A9 (0.75-10mA)", 150, 1, true, 0, gnGain1},
                          {u"2200 \u03A9 (20-75\u00B5A", 2200, 1, true, 0, gnGain1}});
        Ref.Rsv = Test.Rsv = 0.02;
    } else {
        FillShunts(Ref, {{u"1\u03A9 5x (10-350)\u03A9A", 1, 1, false, 1, gnGain5},
                         {u"150\u03A9 (0.5-12mA)", 150, 1, true, 2, gnGain1},
                         {u"2200 \u03A9 (20-900\u00B5A)", 2200, 1, true, 3, gnGain1}});
        FillShunts(Test, {{u"0.022\u03A95x (0.3-15A)", 0.022, 5, false, 0, gnGain1},
                          {u"1\u03A9 5x (10-350)\u03A9A", 1, 1, false, 1, gnGain5},
                          {u"150\u03A9 (0.5-12mA)", 150, 1, true, 2, gnGain1},
                          {u"2200 \u03A9 (20-900\u00B5A)", 2200, 1, true, 3, gnGain1}});
        Ref.Rsv = Test.Rsv = 0;
    }
}
