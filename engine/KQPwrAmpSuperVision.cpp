/*
 * Supervises the current, voltage and power of the amplifier while the high voltage is on. Each
 * Update sorts the measured current into a time class using limits that depend on the frequency
 * band, keeps the highest class reached, and counts down the on-time that class allows. When the
 * time is used up it calls SetHVOff and raises the alarm; a pass with the high voltage off resets
 * the state. The limits live in a table of states by bands, filled at construction and overlaid
 * from the settings file. Flags and limits are atomics, while the error text has its own lock.
 */
#include "engine/KQPwrAmpSuperVision.h"

#include "core/Format.h"
#include "core/LogFile.h"
#include "engine/KQFolders.h"
#include "platform/Clock.h"

#include <QRegularExpression>

#include <cmath>

// Allowed on-time in seconds, indexed by TPwrAmpCurrStates; -1 stands for no time limit. Update
// compares against the values 1800, 300 and 60 literally, so a change here must be made there too.
const std::array<int32_t, PwrAmpCurrStateCount> PwrAmpOnTimes{0, 0, -1, 1800, 300, 60, 0, 0, 0, 0};
// These names form the settings keys ("AmplifierCurrent.OffAt5Min"), so renaming one makes
// LoadSettings miss values stored under the old name.
const std::array<const char*, PwrAmpCurrStateCount> PwrAmpRowNames{
    "None", "Frequency", "Continuous", "OffAt30Min", "OffAt5Min", "OffAt1Min",
    "HVVoltage", "CB5A", "CB10A", "PowerLimit"};

TPwrAmpTexts& PwrAmpTexts()
{
    static TPwrAmpTexts texts;
    return texts;
}

namespace {
const QString Section = QStringLiteral("PwrAmpSuperVision");

// One row per state, one column per frequency band. The Frequency row holds the band edges in
// ascending order, which BandIndex relies on; the current rows must rise from Continuous to
// OffAt1Min for the class search in GetPowerOnTime.
const TAmpCurrentLimitArray CreationRows{{
    {0, 0, 0, 0},
    {15, 45, 70, 500},
    {5.5, 7.5, 6.75, 5.5},
    {7.33, 10, 9, 7.33},
    {11, 15, 13.5, 11},
    {13.2, 18, 16.2, 13.2},
    {5000, 15000, 5000, 5000},
    {5, 5, 5, 5},
    {10, 10, 10, 10},
    {0, 0, 0, 0},
}};

// Halves to even, like the rest of the program.
int32_t RoundEven(double x)
{
    return int32_t(std::nearbyint(x));
}

QString NumberText(double v)
{
    // The shortest decimal form that reads back as the same number.
    for (int p = 1; p < 17; ++p) {
        const QString t = QString::number(v, 'g', p);
        if (t.toDouble() == v)
            return t;
    }
    return QString::number(v, 'g', 17);
}
}  // namespace

TKQPwrAmpSuperVision::TKQPwrAmpSuperVision()
{
    for (int s = 0; s < PwrAmpCurrStateCount; ++s)
        SetRow(TPwrAmpCurrStates(s), CreationRows[s]);
}

TAmpCurrentLimitRow TKQPwrAmpSuperVision::Row(TPwrAmpCurrStates s) const
{
    TAmpCurrentLimitRow r;
    for (int b = 0; b < PwrAmpBandCount; ++b)
        r[b] = FAmpCurrentLimitAr[s][b].load();
    return r;
}

void TKQPwrAmpSuperVision::SetRow(TPwrAmpCurrStates s, const TAmpCurrentLimitRow& row)
{
    for (int b = 0; b < PwrAmpBandCount; ++b)
        FAmpCurrentLimitAr[s][b].store(row[b]);
}

QString TKQPwrAmpSuperVision::ErrorStr() const
{
    // A QString cannot be an atomic like the flags, so the text is copied under the lock.
    std::lock_guard<std::mutex> g(FTextLock);
    return FErrorStr;
}

void TKQPwrAmpSuperVision::SetErrorStr(const QString& s)
{
    std::lock_guard<std::mutex> g(FTextLock);
    FErrorStr = s;
}

void TKQPwrAmpSuperVision::Reset()
{
    FIsCurrentAmplifierLimit.store(false);
    FIsPowerRatioError.store(false);
    FIsHVVoltageLimit.store(false);
    FIsAlarm.store(false);
    FIsPowerLimit.store(false);
    SetErrorStr(QString());
    FLastPwrState.store(pwaContinuous);
    FHVOnTime.store(TickCount());
    for (auto& c : FAmpCurrLimitCounts)
        c.store(0);
}

int TKQPwrAmpSuperVision::BandIndex(double f) const
{
    // Counts the edges below f and steps back one. With the creation values 50 Hz exceeds 15 and
    // 45, so n is 2 and the band is 1. A frequency on an edge stays in the lower band, and one at
    // or below the first edge is held at band 0.
    int n = 0;
    while (n < PwrAmpBandCount && f > Cell(pwaFrequency, n))
        ++n;
    return std::max(0, n - 1);
}

double TKQPwrAmpSuperVision::VoltageLimit(double AFrequency) const
{
    return Cell(pwaHVVoltage, BandIndex(AFrequency));
}

double TKQPwrAmpSuperVision::ActVoltageLimit() const
{
    return VoltageLimit(ACSourceFrequency ? ACSourceFrequency() : 50.0);
}

double TKQPwrAmpSuperVision::GetPowerOnTime(const TPwrAmpInputs& In, TPwrAmpCurrStates& pwr)
{
    const double c = In.AmpCurrentEff;
    const double u = In.UEff;
    const int b = BandIndex(In.DACFrequency);
    // Climbs to the first class whose limit is not exceeded, then steps back unless the current
    // has reached that limit, so a class starts at its own value. In band 1 (7.5, 10, 15, 18), 12
    // A stops at pwa5Min and falls back to pwa30Min, giving 1800 s.
    int p = pwaContinuous;
    while (p < pwaHVVoltage && c > Cell(TPwrAmpCurrStates(p), b))
        ++p;
    if (p > pwaContinuous && c < Cell(TPwrAmpCurrStates(p), b))
        --p;
    double result;
    // Above the one-minute limit the result is 0. For 19 A in band 1 the search runs on to
    // pwaHVVoltage, whose cell holds a voltage (15000), so the step back lands on pwa1Min and 19 >
    // 18 applies.
    const double limit1Min = Cell(pwa1Min, b);
    if (p == pwa1Min && c > limit1Min) {
        result = 0;
    } else {
        if (p == pwaHVVoltage)
            p = pwa1Min;
        result = PwrAmpOnTimes[p];
    }
    pwr = TPwrAmpCurrStates(p);
    // Current limit with 5 % hysteresis.
    bool limit = FIsCurrentAmplifierLimit.load() || c > limit1Min;
    // With a limit of 18 A the flag is set above 18 and clears only below 17.1; in between it
    // keeps its last state.
    if (limit && c < 0.95 * limit1Min)
        limit = false;
    FIsCurrentAmplifierLimit.store(limit);
    FActCurrentLimit.store(limit ? limit1Min : 20.0);
    FActVoltageLimit.store(Cell(pwaHVVoltage, b));
    FIsHVVoltageLimit.store(u > FActVoltageLimit.load());
    return result;
}

double TKQPwrAmpSuperVision::GetHVOnTime() const
{
    const uint32_t t0 = FHVOnTime.load();
    // A start tick of 0 means that no on-time is running.
    if (t0 == 0)
        return 0;
    return double(TicksSince(t0)) / 1000.0;
}

QString TKQPwrAmpSuperVision::GetTimeStr(int32_t sec)
{
    if (sec <= 0)
        return QStringLiteral("00:00");
    // Minutes wrap at 60, which the longest class of 1800 s ("30:00") does not reach.
    const int32_t m = (sec / 60) % 60;
    const int32_t s = sec % 60;
    return QStringLiteral("%1:%2").arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
}

QString TKQPwrAmpSuperVision::RemainingHVOnTimeStr(int32_t& remTime) const
{
    const TPwrAmpCurrStates last = FLastPwrState.load();
    if (last != pwaContinuous || FIsPowerRatioError.load()) {
        // The result goes negative once the time is used up, and Update trips on that. In the
        // unlimited case below, 0 is returned, which does not trip.
        remTime = RoundEven(double(PwrAmpOnTimes[last]) - GetHVOnTime());
        return GetTimeStr(remTime);
    }
    remTime = 0;
    return QString();
}

void TKQPwrAmpSuperVision::Update()
{
    if (Inputs)
        Update(Inputs());
}

void TKQPwrAmpSuperVision::Update(const TPwrAmpInputs& In)
{
    // 1.
    if (!(FIsOn.load() && In.IsMeasuring && In.IsHVOn && In.DataValid && !In.IsDetectPhiSensorMixed)) {
        // Only high voltage off clears the state. Other reasons to skip a pass, such as invalid
        // data, leave the class, the counters and the start tick as they are.
        if (!In.IsHVOn)
            Reset();
        return;
    }
    // 2.
    int32_t remTime = 1;
    const int32_t oldError = FError.load();
    FError.store(2);
    // 3.
    TPwrAmpCurrStates pwr = pwaNone;
    const double t = GetPowerOnTime(In, pwr);
    // Within Update the class only rises, so a short dip in current does not hand back a longer
    // on-time; this relies on the enum being ordered by severity.
    if (pwr > FLastPwrState.load())
        FLastPwrState.store(pwr);
    // 4.
    bool overCurrentMsg = false;
    // A class is reported from its sixth pass on. The counters add up until Reset and need not be
    // consecutive.
    auto count = [this](TPwrAmpCurrStates s) { return ++FAmpCurrLimitCounts[s]; };
    if (t == 0) {
        if (count(pwaHVVoltage) > 5) {
            FError.store(6);
            SetErrorStr(PwrAmpTexts().SErrMsgCurrentToHigh);
            overCurrentMsg = true;
        }
    } else if (t == 1800) {
        if (count(pwa30Min) > 5)
            FError.store(3);
    } else if (t == 300) {
        if (count(pwa5Min) > 5)
            FError.store(4);
    } else if (t == 60) {
        if (count(pwa1Min) > 5)
            FError.store(5);
    }
    // 5.
    if (FError.load() != oldError && t > 0)
        FHVOnTime.store(TickCount());
    // 6.
    if (t > 0) {
        SetErrorStr(Format(PwrAmpTexts().SAmpLimitTime, RemainingHVOnTimeStr(remTime)));
    } else {
        const bool powerLimit = In.ApparentPower > FPowerLimit.load();
        FIsPowerLimit.store(powerLimit);
        if (powerLimit)
            SetErrorStr(QString::fromLatin1(PwrAmpRowNames[pwaPowerLimit]));
        else if (!overCurrentMsg)
            SetErrorStr(QString());
    }
    // 7. The ratio error and the power-limit steps need a reported ratio.
    if (In.IsHVOn && In.ACSInOutRatio > 0) {
        const double full = In.DACFullScale != 0 ? In.DACFullScale : 1;
        const bool ratioError = In.ACSInOutRatio < FPowerRatioLimit.load()
                                && In.DACAmplitude / full > FMaxDACRatio.load();
        // The exchange detects the edge: the countdown restarts only when the error appears or
        // goes, not on each pass while it lasts.
        if (FIsPowerRatioError.exchange(ratioError) != ratioError)
            FHVOnTime.store(TickCount());
        if (ratioError) {
            // Must precede the text, because RemainingHVOnTimeStr takes the 60 s from this class.
            FLastPwrState.store(pwa1Min);
            SetErrorStr(Format(PwrAmpTexts().SAmpRatioLimit, RemainingHVOnTimeStr(remTime)));
        }
    }
    // The time-class trip whenever the high voltage is on: an overload of a
    // limited class switches off also when no amplifier ratio is reported.
    if (In.IsHVOn && FLastPwrState.load() != pwaContinuous && remTime < 0) {
        if (SetHVOff)
            SetHVOff();
        FIsAlarm.store(true);
    }
}

// ---------------------------------------------------------------------------
// Settings

void TKQPwrAmpSuperVision::LoadSettings(const TIniFile& Ini)
{
    FIsOn.store(Ini.ReadBool(Section, QStringLiteral("IsOn"), FIsOn.load()));
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (int s = 0; s < PwrAmpCurrStateCount; ++s) {
        const QString key = QStringLiteral("AmplifierCurrent.") + QString::fromLatin1(PwrAmpRowNames[s]);
        const QString text = Ini.ReadString(Section, key, QString());
        if (text.trimmed().isEmpty())
            continue;
        const QStringList items = text.split(separators, Qt::SkipEmptyParts);
        // Works on a copy, so a bad item leaves the stored row untouched. A short list such as
        // "5.5,8" changes bands 0 and 1 only, and items beyond the last band are ignored.
        TAmpCurrentLimitRow row = Row(TPwrAmpCurrStates(s));
        bool ok = true;
        for (int i = 0; i < std::min<int>(items.size(), PwrAmpBandCount) && ok; ++i) {
            double v = 0;
            ok = TIniFile::IniStrToFloat(items[i], v) && std::isfinite(v);
            row[i] = v;
        }
        if (!ok) {
            // One damaged row keeps its values; the rest of the section loads.
            if (ProgramLog)
                ProgramLog->WriteLog(QStringLiteral("PwrAmpSuperVision: %1 is not a number list: %2").arg(key, text));
            continue;
        }
        SetRow(TPwrAmpCurrStates(s), row);
    }
    FPowerRatioLimit.store(Ini.ReadFloat(Section, QStringLiteral("PowerRatioLimit"), FPowerRatioLimit.load()));
    FPowerLimit.store(Ini.ReadFloat(Section, QStringLiteral("PowerLimit"), FPowerLimit.load()));
    FMaxDACRatio.store(Ini.ReadFloat(Section, QStringLiteral("MaxDACRatio"), FMaxDACRatio.load()));
}

void TKQPwrAmpSuperVision::StoreSettings(TIniFile& Ini) const
{
    Ini.WriteBool(Section, QStringLiteral("IsOn"), FIsOn.load());
    for (int s = 0; s < PwrAmpCurrStateCount; ++s) {
        QStringList items;
        for (double v : Row(TPwrAmpCurrStates(s)))
            items << NumberText(v);
        Ini.WriteString(Section, QStringLiteral("AmplifierCurrent.") + QString::fromLatin1(PwrAmpRowNames[s]),
                        items.join(QLatin1Char(',')));
    }
    Ini.WriteFloat(Section, QStringLiteral("PowerRatioLimit"), FPowerRatioLimit.load());
    Ini.WriteFloat(Section, QStringLiteral("PowerLimit"), FPowerLimit.load());
    Ini.WriteFloat(Section, QStringLiteral("MaxDACRatio"), FMaxDACRatio.load());
}

void TKQPwrAmpSuperVision::LoadSettings()
{
    if (KQWinCFGFileName.isEmpty())
        return;
    TIniFile ini(KQWinCFGFileName);
    ini.Load();
    LoadSettings(ini);
}

bool TKQPwrAmpSuperVision::StoreSettings() const
{
    if (KQWinCFGFileName.isEmpty())
        return false;
    TIniFile ini(KQWinCFGFileName);
    ini.Load();
    // The existing file is read before the section is written into it; if that fails, nothing is
    // written and the caller gets false.
    if (ini.Unreadable())
        return false;
    StoreSettings(ini);
    return ini.UpdateFile();
}
