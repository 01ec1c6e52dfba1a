// TKQGlobal: the measured-quantity catalogue, the value texts and the
// power-amplifier supervision's place in the global state.
#include "engine/KQ63xxGlobals.h"

#include "core/Format.h"
#include "core/KQDData.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "core/VarExtCmplx.h"
#include "engine/KQModels.h"
#include "engine/KQRanges.h"
#include "links/DevPDM470b.h"
#include "platform/Clock.h"

#include <cmath>
#include <limits>

namespace {
constexpr double RadToDeg = 180.0 / M_PI;

QString FVU(const QString& unit, int numLen, int fracLen, double v, bool fixed, bool killZeros = false)
{
    return FormatValueUnit(unit, numLen, fracLen, v, true, fixed, killZeros);
}

// The tolerance keeps reciprocals readable: a tan delta of 1e-13 counts as zero and its quality
// factor is shown as infinite, not as 1e13. NaN fails the comparison and so counts as not zero.
bool IsZero(double v) { return std::fabs(v) <= 1e-12; }
}  // namespace

// ---------------------------------------------------------------------------
// Catalogue

static TMeasValListModel CatalogueModel(const TKQGlobal& g)
{
    // Both catalogue builders work from this snapshot. UserMode is read here, so a change of mode
    // reaches the catalogue only when the list is built again. A hook in ValueSources wins over
    // the global's own answer; without the ExtTgDDigit hook the digit is 0.
    TMeasValListModel m;
    m.Model = g.KQModel;
    m.Is6390Family = g.Is6390Family();
    m.Expert = g.UserMode == usrExpert;
    m.DetectorEnabled = g.ValueSources.DetectorEnabled ? g.ValueSources.DetectorEnabled() : g.PDDeviceEnabled();
    m.ExtTgDDigit = g.ValueSources.ExtTgDDigit ? g.ValueSources.ExtTgDDigit() : 0;
    return m;
}

bool TKQGlobal::CreateDefaultMeasValList(std::unique_ptr<TMeasValList>& AList)
{
    // A list passed in by the caller is kept and handed to the builder as it is; a new object is
    // made only for a null pointer.
    if (!AList)
        AList = std::make_unique<TMeasValList>();
    BuildDefaultMeasValList(*AList, CatalogueModel(*this), MeasUEffIdx, MeasIEffIdx);
    return true;
}

bool TKQGlobal::CreateDefaultMicroValList(std::unique_ptr<TMeasValList>& AList)
{
    if (!AList)
        AList = std::make_unique<TMeasValList>();
    BuildDefaultMicroValList(*AList, CatalogueModel(*this), MeasUEffIdx, MeasIEffIdx);
    return true;
}

void TKQGlobal::InitMeasValList()
{
    // The old list goes first, so that CreateDefaultMeasValList starts from a null pointer and
    // makes a new object. AssignMVListSpaceLess has to follow, because it derives the search keys
    // from the titles of the new list.
    if (MeasValList)
        FreeMeasValList();
    CreateDefaultMeasValList(MeasValList);
    AssignMVListSpaceLess();
}

void TKQGlobal::FreeMeasValList()
{
    // Both lists go together: a position found in MVListSpaceLess is used as an index into
    // MeasValList, so a key list that outlived its catalogue would point at wrong or absent
    // entries.
    MeasValList.reset();
    MVListSpaceLess.reset();
}

void TKQGlobal::AssignMVListSpaceLess()
{
    // The keys are collected in a local list and moved into the member when complete. They keep
    // the order of Titles(), which the title search relies on. Without a catalogue the member
    // becomes an empty list, not null, and each search then ends with -1.
    auto l = std::make_unique<QStringList>();
    if (MeasValList)
        for (const QString& t : MeasValList->Titles())
            l->append(SpaceLess(t));
    MVListSpaceLess = std::move(l);
}

int TKQGlobal::GetMeasValueIdx(TMeasValues AMeasVal) const
{
    if (!MeasValList)
        return -1;
    // Linear search; the first entry with this id wins, and null entries are skipped. The result
    // is a position in the catalogue as built now, so it does not hold across a rebuild such as
    // the one in SetUserMode.
    for (int i = 0; i < MeasValList->Count(); ++i)
        if (TMeasItem* item = MeasValList->Item(i); item && item->Idx == AMeasVal)
            return i;
    return -1;
}

int TKQGlobal::GetMeasValueIdx(const QString& AMeasValTitle) const
{
    if (!MVListSpaceLess)
        return -1;
    // The wanted title goes through the same SpaceLess as the stored keys, and the comparison
    // ignores case. If two titles give the same key, the first one is returned.
    const QString key = SpaceLess(AMeasValTitle);
    for (int i = 0; i < MVListSpaceLess->size(); ++i)
        if (MVListSpaceLess->at(i).compare(key, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString TKQGlobal::GetMeasValueStr(const QString& MeasValTitle, double r, const QString& ADefault,
                                   bool KillZeros)
{
    if (!MeasValList)
        return ADefault;
    // The exact title is tried first, and the tolerant search over the space-less keys runs only
    // if that finds no usable entry. Its result comes from a separate list, hence the second check
    // against Count() before the entry is used. An unknown title or an absent catalogue gives
    // ADefault.
    int i = MeasValList->IndexOf(MeasValTitle);
    if (i < 0 || !MeasValList->Item(i))
        i = GetMeasValueIdx(MeasValTitle);
    if (i < 0 || i >= MeasValList->Count() || !MeasValList->Item(i))
        return ADefault;
    return MeasValList->Item(i)->GetValue(r, KillZeros);
}

void TKQGlobal::SetUserMode(TKQUserMode Value)
{
    // Setting the mode it already has must not rebuild the catalogue or report a settings change.
    if (UserMode == Value)
        return;
    // The mode has to be stored before the rebuild, since CatalogueModel reads it to decide on the
    // expert entries. The Seams hook and SettingsChanged come after it, so whoever they reach
    // finds the new list in place.
    UserMode = Value;
    FreeMeasValList();
    InitMeasValList();
    if (Seams.InitMeasValList)
        Seams.InitMeasValList();
    SettingsChanged(false, lpUserModeChanged);
}


// ---------------------------------------------------------------------------
// The Show family

TKQFormatMode TKQGlobal::FormatMode() const
{
    TKQFormatMode m;
    m.Expert = UserMode == usrExpert;
    m.HighPrecision = IsHighPrecision();
    {
        // The lock covers just the one read of Settings. The mutex is recursive, so a caller that
        // already holds it may ask for the format mode. The cast is there because this method is
        // const and the lock has to be taken on a non-const object.
        std::lock_guard<std::recursive_mutex> g(const_cast<TKQSettingsFile&>(SettingsFile).Lock());
        m.CurrentComparator = Settings.CT_XEnable;
    }
    m.Tavin = Is6390Family();
    return m;
}

// The members of this family add the current FormatMode() to the free functions of the same name.
// The leading :: is needed, as the member name hides the free function inside the class. Each call
// takes the settings lock through FormatMode(), which is why both GetMeasValue forms fetch the
// mode once and call the free functions directly.
QString TKQGlobal::ShowVal(double Value, double Resolution, double MinValue, const QString& SUnit,
                           bool& IsUpper) const
{
    return ::ShowVal(FormatMode(), Value, Resolution, MinValue, SUnit, IsUpper);
}
QString TKQGlobal::ShowCurr(double Value, int& FontSize, bool& IsUpper) const
{
    return ::ShowCurr(FormatMode(), Value, FontSize, IsUpper);
}
QString TKQGlobal::ShowVolt(double Value, int& FontSize, bool& IsUpper, double MinVal) const
{
    return ::ShowVolt(FormatMode(), Value, FontSize, IsUpper, MinVal);
}
QString TKQGlobal::ShowCap(double Value, const QString& SUnit, int& FontSize, bool& IsUpper) const
{
    return ::ShowCap(FormatMode(), Value, SUnit, FontSize, IsUpper);
}
QString TKQGlobal::ShowPwr(double Value, const QString& SUnit, int& FontSize, bool& IsUpper) const
{
    return ::ShowPwr(FormatMode(), Value, SUnit, FontSize, IsUpper);
}
QString TKQGlobal::ShowTg(double Value, const QString& SUnit, int& FontSize) const
{
    return ::ShowTg(FormatMode(), Value, SUnit, FontSize);
}

// ---------------------------------------------------------------------------
// Value form

namespace {
// A hysteresis flag of MeasUpper, kept as a plain flag while a text is made.
struct TUpper {
    // The Show functions want a plain bool&, which cannot bind to an atomic. The flag is therefore
    // loaded here and stored back by the destructor, so the choice of unit made for one text is
    // the starting point for the next text of the same quantity. The atomic must outlive this
    // object.
    explicit TUpper(std::atomic<bool>& f) : Flag(f), Value(f.load()) {}
    ~TUpper() { Flag.store(Value); }
    std::atomic<bool>& Flag;
    bool Value;
};

// Members of the tan delta and power factor family, which share one formatter. A new member has to
// be listed here for the value form, and also in the switch of the caption form.
bool IsTgMember(TMeasValues q)
{
    switch (q) {
    case rlTgDelta: case rlTgDeltaAvg: case rlPowerFactor: case rlTgDeltaAt20: case rlPowerFactAt20:
    case rlTgDLF: case rlPFLF: case rlTgD20LF: case rlPF20LF: case rlTgDeltaPC: case rlPowerFactPC:
    case rlTgDeltaAt20PC: case rlPowerFactAt20PC: case rlTgDPCLF: case rlPFPCLF: case rlTgD20PC:
    case rlPF20PC:
        return true;
    default:
        return false;
    }
}

// The subset shown in percent. The value form adds only the unit, so its Value must already be
// multiplied by 100; the caption form does the multiplication itself. A tan delta of 0.0025 thus
// has to arrive in the value form as 0.25.
bool IsPercentTg(TMeasValues q)
{
    switch (q) {
    case rlTgDeltaPC: case rlPowerFactPC: case rlTgDeltaAt20PC: case rlPowerFactAt20PC:
    case rlTgDPCLF: case rlPFPCLF: case rlTgD20PC: case rlPF20PC:
        return true;
    default:
        return false;
    }
}

QString FixedDigits(double v, int precision, int decimals)
{
    return FloatToStrF(v, ffFixed, precision, decimals);
}

// What the texts read of a result set, copied under the set's lock (and
// nothing else done under it).
struct TResultSetCopy {
    RKQgDResults Values;
    QString TemperatureUnit;
    TComplexData Zx{};
    double PowerFactor = 0;
    bool ReducedAccuracy = false;
    bool Interference = false;
};

TResultSetCopy CopyResultSet(TKQResultsExt& R, TConnection Conn)
{
    TResultSetCopy c;
    // The power factor, the accuracy flag and the interference flag are worked out by the set's
    // own methods, so they are fetched under the same lock as Values. Everything in the copy then
    // belongs to one state of the set.
    std::lock_guard<TKQResultsExt> l(R);
    c.Values = R.Values;
    c.TemperatureUnit = R.TemperatureUnit;
    c.Zx = R.Zx;
    c.PowerFactor = double(R.CalcPowerFact(false));
    c.ReducedAccuracy = R.ReducedAccuracy();
    c.Interference = R.HasInterference(Conn, 1);
    return c;
}
}  // namespace

// Formats a value given by the caller, without the gates of the caption form. For some quantities
// Value is not used: rlPhi and rlXOfDeltaTCurves take their number from the result set, and
// rlRefTanD takes it from the calculation settings. The temperatures take their unit from the set,
// and rlQFAt20 its temperature correction.
QString TKQGlobal::GetMeasValue(double Value, TMeasValues AMeasVal)
{
    const TKQFormatMode mode = FormatMode();
    const TCalcSettings cs = CalcSettings();
    TKQResultsExt* R = CopyKQResults.get();
    TKQMeasTexts& t = KQMeasTexts();
    TUpper up(MeasUpper[AMeasVal]);
    int fs = 0;
    // Copied under the set's lock, formatted after it.
    auto withR = [&](auto f) {
        // Without a result set the formatter still runs, on default-constructed results and an
        // empty unit, so a text is returned in this case too.
        if (!R)
            return f(RKQgDResults(), QString());
        RKQgDResults values;
        QString unit;
        {
            std::lock_guard<TKQResultsExt> g(*R);
            values = R->Values;
            unit = R->TemperatureUnit;
        }
        return f(values, unit);
    };
    // These have to be caught before the switch, which has no case for them and would return an
    // empty text.
    if (IsTgMember(AMeasVal) || AMeasVal == rlLamdaPF || AMeasVal == rlLamdaTgD)
        return ::ShowTg(mode, Value, IsPercentTg(AMeasVal) ? QStringLiteral(" %") : QString(), fs);
    switch (AMeasVal) {
    case rlFrequency:
    case rlMainsFrequency:
        return FloatToStrResolutionPlain(0, 3, false, Value, 0.0002, 0.01) + t.SSIHz;
    case rlPhi:
        return withR([](const RKQgDResults& v, const QString&) {
            return FloatToStrF(v.Phi * RadToDeg, ffGeneral, 6, 0) + QStringLiteral(" °");
        });
    case rlURefSensorPP: case rlURefSensorRMS: case rlURefSensor1st: case rlUTestSensorPP:
    case rlUTestSensorRMS: case rlUTestSensor1st: case rlUDCTest:
        // The last argument is the smallest value to be told from zero: 1e-6 V for the sensor
        // voltages here, 1 V for the high voltages in the next group.
        return ::ShowVolt(mode, Value, fs, up.Value, 1e-6);
    case rlUEffRMS: case rlURectMean: case rlUEffPeakSqrt2: case rlURMSSqrt3: case rlUeffIIR:
        return ::ShowVolt(mode, Value, fs, up.Value, 1);
    case rlIEffRef: case rlIEffTest: case rlImagn: case rlIfe: case rlAmpCurrentEff:
        return ::ShowCurr(mode, Value, fs, up.Value);
    case rlPhiSensor: case rlPhiSensorMixed: case rlPhiSensorCorr: case rlPhiSensorIIR:
        return Format(QStringLiteral("%7.6f ° "), Value);
    case rlTestCapPar: case rlTestCapSer: case rlRefCapacitor:
        return ::ShowCap(mode, Value, t.SSIFarad, fs, up.Value);
    case rlTestIndPar: case rlTestIndSer:
        return ::ShowCap(mode, Value, t.SSIHenry, fs, up.Value);
    case rlTestResPar: case rlTestResSer: case rlTestIndResSer: case rlTestIndResPar:
        return ::ShowVal(mode, Value, 0.0001, 0.1, QStringLiteral("Ω"), up.Value);
    case rlApparentPower: case rlLamdaAppPwr:
        return ::ShowPwr(mode, Value, t.SSIVA, fs, up.Value);
    case rlActivePower: case rlLamdaRealPwr:
        return ::ShowPwr(mode, Value, t.SSIWatt, fs, up.Value);
    case rlReactivePower: case rlLamdaReactPwr:
        return ::ShowPwr(mode, Value, t.SSIVAR, fs, up.Value);
    case rlNoiseFreq:
        return FVU(t.SSIHz, 6, 2, Value, false);
    case rlInsulTemp: case rlAmbientTemp:
        return withR([&](const RKQgDResults&, const QString& unit) { return FVU(unit, 6, 1, Value, true); });
    case rlTempCorr: case rlFreqCorr:
        return FVU(QStringLiteral(" "), 0, 4, Value, true);
    case rlRelHumidity:
        return FVU(t.SSIRelHumidity, 6, 1, Value, false);
    case rlDSensorFreq:
        return FixedDigits(Value, 5, 4) + QStringLiteral(" Hz ");
    case rlUDCRef:
        return FixedDigits(Value, 5, 6) + QStringLiteral(" V ");
    case rlXOfDeltaTCurves:
        return withR([](const RKQgDResults& v, const QString&) {
            return FixedDigits(v.XOfs, 5, 5) + QStringLiteral(" Samples");
        });
    case rlRefTanD:
        // Indexed by the capacitor switch position, limited to 0..3 so that a position outside the
        // table cannot read beyond it.
        return FVU(QString(), 7, 7, cs.RefTgDelta[qBound(0, int(cs.CapSwitch), 3)], true);
    case rlNoisePhi: case rlNoiseRatio:
        return FVU(QStringLiteral(" "), 6, 3, Value, false);
    case rlPDValueIEC: case rlPDValuePeak:
        return FVU(QStringLiteral("C"), 6, 2, Value, false);
    case rlRefADCMax: case rlRefADCMin: case rlTestADCMax: case rlTestADCMin:
        // NaN and infinity must be caught first, because converting them to an integer is
        // undefined. The fraction is cut off and not rounded: -12.7 becomes -12.
        return std::isfinite(Value) ? QString::number(qint64(std::trunc(Value))) : QStringLiteral("NAN ");
    case rlRefADCEff: case rlTestADCEff:
        return FixedDigits(Value, 6, 6) + QStringLiteral(" V ");
    case rlRatioErrorPC: case rlRatioErrorRCF:
        return FloatToStrModeAuto(0, 4, 2, Value, false) + QStringLiteral(" %");
    case rlPhaseErrorCRad:
        return FloatToStrModeAuto(0, 3, 2, Value, false) + QLatin1Char(' ') + t.SSICRad + QLatin1Char(' ');
    case rlPhaseErrorMin:
        return FloatToStrModeAuto(0, 3, 2, Value, false) + QStringLiteral(" '");
    case rlIPXabs: case rlISXabs:
        return FVU(QStringLiteral("A"), 0, 2, Value, false);
    case rlIPXrel: case rlISXrel:
        return FVU(QStringLiteral("%"), 0, 3, Value, false);
    case rlPwrAt2_5kV: case rlPwrAt10kV:
        return FVU(t.SSIWatt, 0, 2, Value, false);
    case rlQF: case rlACSInOutRatio:
        // Value is the reciprocal of what is shown: for rlQF a tan delta of 0.004 gives 250. Zero
        // would divide by zero and gets the infinity text.
        return IsZero(Value) ? t.SInfinite : FVU(QString(), 5, 2, 1.0 / Value, false);
    case rlQFAt20:
        if (IsZero(Value))
            return t.SInfinite;
        // The tan delta at 20 degrees is TgDelta / TemperatureCorrection, so its reciprocal is
        // TemperatureCorrection / Value: 1.25 / 0.005 = 250.
        return withR([&](const RKQgDResults& v, const QString&) {
            return FVU(QString(), 5, 2, v.TemperatureCorrection / Value, false);
        });
    case rlSensDiffUEff: case rlSensDiffIEff:
        return FVU(QStringLiteral(" "), 6, 3, Value, true) + QStringLiteral("ppm");
    case rlNrOfValids:
        return std::isfinite(Value) ? QString::number(Round(Value)) : QStringLiteral("NAN ");
    // Quantities without a value form give an empty text, not a placeholder.
    default:
        return QString();
    }
}

// ---------------------------------------------------------------------------
// Caption form

double TKQGlobal::GetMeasValue(QString& ACaption, TMeasValues AMeasVal, int& FontSize, int& InvFigure)
{
    // What needs another lock is read before the result set's.
    const TKQFormatMode mode = FormatMode();
    // From here the method gathers what needs other locks, copies the result set, applies the
    // gates, makes the text and finally calls the hook. The text, font size and InvFigure go out
    // through the references; the return value is the plain number behind the text.
    const TCalcSettings cs = CalcSettings();
    bool externalSource;
    {
        // Held for this one read and released at the end of the block, so the settings lock is
        // never held here together with the result set's lock.
        std::lock_guard<std::recursive_mutex> g(SettingsFile.Lock());
        externalSource = Settings.ExternalACSource;
    }
    const TConnection conn = MeasDevice ? MeasDevice->Connection() : cnUSTA;
    const bool extAvg = ValueSources.EnableExtAveraging && ValueSources.EnableExtAveraging();
    const bool noSignal = ValueSources.NoSignal ? ValueSources.NoSignal() : NoSignal();
    // The counter is asked for only when it is the quantity wanted; without UIData it is shown as
    // 0.
    const int32_t nrOfValids = (AMeasVal == rlNrOfValids && UIData) ? UIData->GetNrOfValids() : 0;
    const TCapSwitch nominal = NominalCapSwitch();
    const double refValue = ValueSources.ActRefValue ? ValueSources.ActRefValue() : ActRefValue();
    // rlUEffRMS is shown from ActMeasValue and not from the copied set. Other quantities do not
    // need it and skip the call.
    const double actMeasValue =
        AMeasVal != rlUEffRMS ? 0.0 : ValueSources.ActMeasValue ? ValueSources.ActMeasValue() : ActMeasValue();
    double shunt = 0, shuntGain = 0, gain = 0;
    if (AMeasVal == rlRefShunt || AMeasVal == rlTestShunt) {
        if (ValueSources.ActShunt) {
            ValueSources.ActShunt(AMeasVal == rlTestShunt, shunt, shuntGain, gain);
        } else {
            // All three factors are read under one hold of the range lock, so that they describe
            // the same range and not a mix from before and after a range change. If the sensor
            // does not exist they stay 0.
            std::lock_guard<std::recursive_mutex> r(FRangeLock);
            if (const TCurrentSensor* s = AMeasVal == rlTestShunt ? Test.get() : Ref.get()) {
                shunt = s->ActShunt();
                shuntGain = s->ActShuntGain();
                gain = s->ActGain();
            }
        }
    }
    TPDMValues detector;
    // The detector's values are fetched once, so status and charge in the text come from the same
    // copy. They are not needed when a DetectorCharge hook supplies the charge.
    if ((AMeasVal == rlPDValueIEC || AMeasVal == rlPDValuePeak) && !ValueSources.DetectorCharge && PDDevice)
        detector = PDDevice->Values();

    // The set is only copied under its lock: the texts, the gates and the
    // value hook run on the copy once the lock is free again (they take other
    // locks: the settings file's, the working set's).
    TKQResultsExt* R = extAvg && MixedResults ? MixedResults.get() : CopyKQResults.get();
    // Stays at its defaults when there is no result set. The format flag is then false as well, so
    // the defaults are never turned into a text.
    TResultSetCopy set;
    if (R)
        set = CopyResultSet(*R, conn);
    // 1.
    ACaption = QStringLiteral(" -- ");
    FontSize = ValueFontSize.load();
    InvFigure = 0;
    // This 0 is also what the caller gets when a gate closes or when a quantity has only a text,
    // such as rlConnection, rlFFTWindow or the shunts. The number alone does not tell a measured
    // zero from no value.
    double V = 0;
    TKQMeasTexts& t = KQMeasTexts();
    TUpper up(MeasUpper[AMeasVal]);
    T63xxDeviceAbstract* dev = MeasDevice;

    // 2. Gates. Without fresh blocks the set holds values of before: never
    // shown as measured now.
    bool format = R != nullptr;
    // Freshness is checked before the other gates. A stale quantity keeps the " -- " set above and
    // does not get the " ... " of a running range search.
    if (!MeasValueFresh(AMeasVal)) {
        format = false;
    } else if (IsUnitResult(AMeasVal)) {
        // " ... " stands for a value still to come: the inputs are ranging, or the set point is 0.
        // The set point does not count with the current booster, in service mode or during
        // calibration, and an external source skips both conditions.
        const bool ranging = dev && dev->IsRanging();
        const bool booster = nominal == capCurrentBooster;
        if (!externalSource && (ranging || (refValue == 0 && !booster && !InService && !IsCalibrating()))) {
            ACaption = QStringLiteral(" ... ");
            format = false;
        } else {
            // Here the caption stays " -- ": there is no signal while measuring outside service
            // mode, or a real device has not finished its startup. Simulation skips the startup
            // check.
            const bool measuring = dev && dev->OpMode() == opMeasure;
            if ((noSignal && measuring && !InService) || (!Simulation && dev && dev->StartupState() != 0))
                format = false;
        }
    }

    // The hook at the end is told rlDefault instead of the quantity when a gate closed, so it can
    // tell a suppressed text from a formatted one. It may still change the caption and sizes, but
    // not the returned number.
    TMeasValues shown = format ? AMeasVal : rlDefault;
    if (format) {
        // 3.
        const RKQgDResults& v = set.Values;
        const int small = ValueFontSizeSmall.load();
        const int tiny = ValueFontSizeTiny.load();
        // A scratch copy, because the Show functions take the font size by reference. Only the tan
        // delta family and the currents take it over into FontSize; elsewhere the proposed size is
        // dropped.
        int fs = FontSize;
        switch (AMeasVal) {
        case rlTgDelta: case rlTgDeltaAvg: case rlPowerFactor: case rlTgDeltaAt20: case rlPowerFactAt20:
        case rlTgDLF: case rlPFLF: case rlTgD20LF: case rlPF20LF: case rlTgDeltaPC: case rlPowerFactPC:
        case rlTgDeltaAt20PC: case rlPowerFactAt20PC: case rlTgDPCLF: case rlPFPCLF: case rlTgD20PC:
        case rlPF20PC: {
            // This relies on the order of the enumeration: everything from rlTgDLF to rlPF20PC
            // gets the frequency correction. Inserting or moving an enumerator in that range
            // changes which quantities are corrected.
            const bool lf = AMeasVal >= rlTgDLF && AMeasVal <= rlPF20PC;
            const double k = lf ? v.FrequencyCorrection : 1.0;
            const double pf = set.PowerFactor;
            // Values at 20 degrees are divided by this factor. With TgDelta = 0.005, tc = 1.25 and
            // k = 1.1, rlTgDeltaAt20 is 0.004, rlTgD20LF is 0.0044 and rlTgD20PC is 0.44 %.
            const double tc = v.TemperatureCorrection;
            switch (AMeasVal) {
            case rlTgDelta: case rlTgDLF: V = k * v.TgDelta; break;
            // The average is shown as stored, with neither the frequency nor the temperature
            // correction.
            case rlTgDeltaAvg: V = v.AvgTgDelta; break;
            case rlPowerFactor: case rlPFLF: V = k * pf; break;
            case rlTgDeltaAt20: case rlTgD20LF: V = k * v.TgDelta / tc; break;
            case rlPowerFactAt20: case rlPF20LF: V = k * pf / tc; break;
            case rlTgDeltaPC: case rlTgDPCLF: V = k * v.TgDelta * 100; break;
            case rlPowerFactPC: case rlPFPCLF: V = k * pf * 100; break;
            case rlTgDeltaAt20PC: case rlTgD20PC: V = k * v.TgDelta / tc * 100; break;
            default: V = k * pf / tc * 100; break;
            }
            ACaption = ::ShowTg(mode, V, IsPercentTg(AMeasVal) ? QStringLiteral(" %") : QString(), fs);
            FontSize = fs;
            // The mark is added to the finished text, so the returned number does not show the
            // reduced accuracy.
            if (set.ReducedAccuracy)
                ACaption += QStringLiteral(" ~");
            break;
        }
        case rlFrequency: case rlMainsFrequency: {
            V = AMeasVal == rlFrequency ? v.Frequency : double(v.MainsFrequency);
            // Service mode shows the frequency three times finer, with steps of about 0.000067 Hz
            // instead of 0.0002 Hz, and with a lower limit of 0.001 instead of 0.01.
            const double res = InService ? 0.0002 / 3 : 0.0002;
            const double minV = InService ? 0.001 : 0.01;
            ACaption = FloatToStrResolutionPlain(0, 3, false, V, res, minV) + t.SSIHz;
            break;
        }
        case rlDeltaT:
            // 0.001 rad at 50 Hz gives 0.001 / 314.16, about 3.18 microseconds. A frequency of 0
            // would divide by zero, so the " -- " and the value 0 stay.
            if (v.Frequency > 0) {
                // The phase offset as a time: PhiSensor / (2 pi f).
                V = v.PhiSensor / (2.0 * M_PI * v.Frequency);
                ACaption = FVU(t.SSISeconds, 5, 3, V, false);
            }
            break;
        case rlPhi:
            V = v.Phi * RadToDeg;
            ACaption = FloatToStrF(V, ffGeneral, 6, 0) + QStringLiteral(" °");
            break;
        case rlURefSensorPP: case rlURefSensorRMS: case rlURefSensor1st: case rlUTestSensorPP:
        case rlUTestSensorRMS: case rlUTestSensor1st:
            V = AMeasVal == rlURefSensorPP    ? v.URefSensorPP
                : AMeasVal == rlURefSensorRMS ? v.URefSensorEff
                : AMeasVal == rlURefSensor1st ? v.URefSensorEff1st
                : AMeasVal == rlUTestSensorPP ? v.UTestSensorPP
                : AMeasVal == rlUTestSensorRMS ? v.UTestSensorEff
                                               : v.UTestSensorEff1st;
            ACaption = ::ShowVal(mode, V, 0.0001, 1e-8, QStringLiteral("V"), up.Value);
            FontSize = small;
            break;
        case rlURefExcitation: case rlUTestExcitation: {
            // The peak count in percent of the converter's full scale. If the device is absent or
            // reports 0, 8388608 is assumed; a peak of 4194304 is then 50 %.
            const double full = dev && dev->ADCFullScale() ? double(dev->ADCFullScale()) : 8388608.0;
            V = (AMeasVal == rlURefExcitation ? v.RefADCMax : v.TestADCMax) / full * 100;
            ACaption = ::ShowVal(mode, V, 0.01, 0.001, QStringLiteral("%"), up.Value);
            break;
        }
        case rlUEffRMS: case rlURectMean: case rlUEffPeakSqrt2: case rlURMSSqrt3: case rlUeffIIR:
            // Of these voltages only rlUEffRMS comes from outside the copied set. rlURMSSqrt3
            // scales UEff by the square root of 3: 5773.5 V is shown as about 10 kV.
            V = AMeasVal == rlUEffRMS ? actMeasValue
                : AMeasVal == rlURectMean     ? v.UMean
                : AMeasVal == rlUEffPeakSqrt2 ? v.UPeakSqrt2
                : AMeasVal == rlURMSSqrt3     ? std::sqrt(3.0) * v.UEff
                                              : v.Ueff_IIR;
            ACaption = ::ShowVolt(mode, V, fs, up.Value, 1);
            break;
        case rlIEffRef: case rlIEffTest: case rlImagn: case rlIfe: case rlAmpCurrentEff:
            V = AMeasVal == rlIEffRef   ? v.IRefEff
                : AMeasVal == rlIEffTest ? v.ITestEff
                : AMeasVal == rlImagn    ? v.Imagn
                : AMeasVal == rlIfe      ? v.Ife
                                         : v.AmpCurrentEff;
            ACaption = ::ShowCurr(mode, V, fs, up.Value);
            FontSize = fs;
            break;
        case rlPhiSensor: case rlPhiSensorMixed: case rlPhiSensorCorr: case rlPhiSensorIIR:
            // The set holds the angles in radians, while both the text and the returned number are
            // in degrees.
            V = (AMeasVal == rlPhiSensor        ? v.PhiSensor
                 : AMeasVal == rlPhiSensorMixed ? v.PhiSensorMixed
                 : AMeasVal == rlPhiSensorCorr  ? v.PhiSensorCorr
                                                : v.PhiSensorIIR) * RadToDeg;
            ACaption = Format(QStringLiteral("%7.6f ° "), V);
            if (AMeasVal != rlPhiSensorMixed)
                FontSize = small;
            break;
        case rlTestCapPar: case rlTestCapSer:
            V = AMeasVal == rlTestCapPar ? v.TestCapPar : v.TestCapSer;
            ACaption = ::ShowCap(mode, V, t.SSIFarad, fs, up.Value);
            break;
        case rlTestIndPar: case rlTestIndSer:
            V = AMeasVal == rlTestIndPar ? v.TestIndPar : v.TestIndSer;
            ACaption = ::ShowCap(mode, V, t.SSIHenry, fs, up.Value);
            // The size is chosen from the finished text, by looking for one entry of the SI prefix
            // table in it, so this has to come after ShowCap. The resistances below do the same
            // with two other entries.
            if (ACaption.contains((*SIPrefixTable())[4]))
                FontSize = small;
            break;
        case rlTestResPar: case rlTestIndResPar: case rlTestResSer: case rlTestIndResSer:
            V = (AMeasVal == rlTestResPar || AMeasVal == rlTestIndResPar) ? v.TestResPar : v.TestResSer;
            ACaption = ::ShowVal(mode, V, 0.0001, 0.1, QStringLiteral("Ω"), up.Value);
            if (ACaption.contains((*SIPrefixTable())[7]) || ACaption.contains((*SIPrefixTable())[8]))
                FontSize = small;
            break;
        case rlApparentPower:
            V = v.ApparentPower;
            ACaption = ::ShowPwr(mode, V, t.SSIVA, fs, up.Value);
            break;
        case rlActivePower:
            V = v.RealPower;
            ACaption = ::ShowPwr(mode, V, t.SSIWatt, fs, up.Value);
            break;
        case rlReactivePower:
            V = v.ReactivePower;
            ACaption = ::ShowPwr(mode, V, t.SSIVAR, fs, up.Value);
            FontSize = small;
            break;
        case rlLamdaTgD: case rlLamdaPF:
            V = AMeasVal == rlLamdaTgD ? v.Lamda.TgDelta : v.Lamda.PowerFactor;
            // Positive infinity gets its own text. Negative infinity and NaN are left to ShowTg.
            ACaption = (std::isinf(V) && V > 0) ? t.SInfinite : ::ShowTg(mode, V, QString(), fs);
            break;
        case rlLamdaRealPwr: case rlLamdaAppPwr: case rlLamdaReactPwr:
            V = AMeasVal == rlLamdaRealPwr  ? v.Lamda.RealPower
                : AMeasVal == rlLamdaAppPwr ? v.Lamda.ApparentPower
                                            : v.Lamda.ReactivePower;
            ACaption = ::ShowPwr(mode, V,
                                 AMeasVal == rlLamdaRealPwr  ? t.SSIWatt
                                 : AMeasVal == rlLamdaAppPwr ? t.SSIVA
                                                             : t.SSIVAR,
                                 fs, up.Value);
            FontSize = small;
            break;
        case rlNoiseFreq: case rlNoisePhi: case rlNoiseRatio: {
            // The noise arrays have one row per connection. The index is limited to 0..6 so that
            // an unexpected connection value stays inside them.
            const int c = qBound(0, int(conn), 6);
            if (AMeasVal == rlNoiseFreq) {
                V = v.NoiseFreq[c][1];
                ACaption = FVU(t.SSIHz, 6, 2, V, false);
            } else {
                V = AMeasVal == rlNoisePhi ? v.NoisePhi[c][1] : v.NoiseRatio[c][1];
                ACaption = FVU(QStringLiteral(" "), 6, 3, V, false);
            }
            break;
        }
        case rlInsulTemp: case rlAmbientTemp:
            V = AMeasVal == rlInsulTemp ? v.InsulationTemperature : v.AmbientTemperature;
            ACaption = FVU(set.TemperatureUnit, 6, 1, V, false);
            break;
        case rlRelHumidity:
            V = v.RelativeHumidity;
            ACaption = FVU(t.SSIRelHumidity, 6, 1, V, false);
            break;
        case rlTempCorr: case rlFreqCorr:
            V = AMeasVal == rlTempCorr ? v.TemperatureCorrection : v.FrequencyCorrection;
            ACaption = FVU(QStringLiteral(" "), 0, 4, V, true);
            break;
        case rlConnection:
            ACaption = t.SConnectionStrings.value(qBound(0, int(conn), 6));
            break;
        case rlDSensorFreq:
            V = v.DSensorFreq;
            ACaption = FixedDigits(V, 5, 4) + QStringLiteral(" Hz ");
            break;
        case rlUDCRef:
            V = v.URefSensorDC;
            ACaption = FixedDigits(V, 5, 6) + QStringLiteral(" V ");
            break;
        case rlRefADCEff: case rlTestADCEff:
            V = AMeasVal == rlRefADCEff ? v.RefADCEff : v.TestADCEff;
            ACaption = FixedDigits(V, 6, 6) + QStringLiteral(" V ");
            break;
        case rlXOfDeltaTCurves:
            V = v.XOfs;
            ACaption = FixedDigits(V, 5, 5) + QStringLiteral(" Samples");
            FontSize = small;
            break;
        case rlUDCTest:
            V = v.UTestSensorDC;
            ACaption = ::ShowVolt(mode, V, fs, up.Value, 1e-6);
            break;
        case rlFFTWindow: {
            // Indexed by the window setting, so the order of the names must follow the values of
            // LimWin. A setting outside 0..4 shows the nearest end of the list.
            static const char* const names[] = {"Rectangle", "Triangle", "Hanning", "Hamming", "Sinc"};
            ACaption = QString::fromLatin1(names[qBound(0, int(cs.LimWin), 4)]);
            break;
        }
        case rlRefCapacitor:
            // Taken at the nominal switch position, unlike rlRefTanD below and Cn(), which use the
            // position in the calculation settings.
            V = cs.RefComponent[qBound(0, int(nominal), 3)];
            ACaption = ::ShowCap(mode, V, t.SSIFarad, fs, up.Value);
            if (mode.Expert)
                FontSize = small;
            break;
        case rlRefTanD:
            V = cs.RefTgDelta[qBound(0, int(cs.CapSwitch), 3)];
            ACaption = FVU(QString(), 7, 7, V, true);
            break;
        case rlRefShunt: case rlTestShunt: {
            // The three factors are joined with '*' and not multiplied out, so the range can be
            // read from the text. No number is returned for them.
            ACaption = FVU(QStringLiteral("Ω"), 0, 2, shunt, false, true) + QLatin1Char('*')
                       + FVU(QString(), 2, 1, shuntGain, false, true) + QLatin1Char('*')
                       + FVU(QString(), 2, 1, gain, false, true);
            FontSize = small;
            break;
        }
        case rlPDValueIEC: case rlPDValuePeak: {
            const bool iec = AMeasVal == rlPDValueIEC;
            // With a DetectorCharge hook but no DetectorStatus hook the status is 0 and the text
            // is "Disconnected". Both hooks have to be set for a hooked charge to be shown.
            const int st = ValueSources.DetectorStatus ? ValueSources.DetectorStatus()
                           : ValueSources.DetectorCharge ? 0
                                                         : int(detector.DevStatus);
            // A charge the detector's last poll did not read is not measured.
            V = st <= 1                      ? std::numeric_limits<double>::quiet_NaN()
                : ValueSources.DetectorCharge ? ValueSources.DetectorCharge(iec)
                                              : detector.Charge(iec);
            // The status texts come before the check for a finite number, because V is NaN for
            // status 0 and 1 and would otherwise end as " -- ". Status 2 shows the charge with the
            // prefix "n.c ", and higher ones show it plain.
            if (st <= 1) {
                ACaption = st == 0 ? QStringLiteral("Disconnected") : QStringLiteral("Connecting..");
                FontSize = tiny;
            } else if (!std::isfinite(V)) {
                ACaption = QStringLiteral(" -- ");
            } else if (st == 2) {
                ACaption = QStringLiteral("n.c ") + FVU(QStringLiteral("C"), 7, 2, V, false);
                FontSize = tiny;
            } else {
                ACaption = FVU(QStringLiteral("C"), 7, 2, V, false);
            }
            break;
        }
        case rlZx: case rlYx: {
            // The set stores the impedance, and the admittance is its reciprocal: the magnitude is
            // inverted and the angle changes sign. An impedance of 2e6 at -89 degrees is an
            // admittance of 5e-7 at +89 degrees. With an impedance of 0 the admittance text is
            // infinity, but the returned number is 0.
            const double z = double(VarExtComplexAbs(set.Zx));
            const double a = double(VarExtComplexAngle(set.Zx)) * RadToDeg;
            auto polar = [](double m, double deg) {
                return QLatin1Char('|') + FloatToStrF(m, ffExponent, 4, 2) + QLatin1Char('|')
                       + FloatToStrF(deg, ffFixed, 15, 2) + QStringLiteral(" °");
            };
            if (AMeasVal == rlZx) {
                V = z;
                ACaption = z != 0 ? polar(z, a) : QStringLiteral("0 e 0");
            } else {
                V = z != 0 ? 1.0 / z : 0;
                ACaption = z != 0 ? polar(1.0 / z, -a) : t.SInfinite;
            }
            FontSize = tiny;
            break;
        }
        case rlRefADCMax: case rlRefADCMin: case rlTestADCMax: case rlTestADCMin:
            V = AMeasVal == rlRefADCMax   ? v.RefADCMax
                : AMeasVal == rlRefADCMin ? v.RefADCMin
                : AMeasVal == rlTestADCMax ? v.TestADCMax
                                           : v.TestADCMin;
            ACaption = std::isfinite(V) ? QString::number(qint64(std::trunc(V))) : QStringLiteral("NAN ");
            break;
        case rlRatioErrorPC:
            V = v.RatioErrorPC;
            ACaption = FloatToStrModeAuto(0, 4, 2, V, false) + QStringLiteral(" %");
            break;
        case rlRatioErrorRCF:
            V = v.RatioCorrectionFactor;
            ACaption = FloatToStrModeAuto(0, 4, 2, V, false) + QStringLiteral(" %");
            FontSize = small;
            break;
        case rlPhaseErrorCRad:
            V = v.PhaseErrorCRad;
            ACaption = FloatToStrModeAuto(0, 3, 2, V, false) + QLatin1Char(' ') + t.SSICRad + QLatin1Char(' ');
            FontSize = small;
            break;
        case rlPhaseErrorMin: case rlPhaseMinSec: {
            V = (AMeasVal == rlPhaseErrorMin ? v.PhiSensor : v.Phi) * RadToDeg;
            // The split works on the absolute value and the sign is written separately; otherwise
            // -0.5 degrees, which is 0 degrees 30 minutes, would lose it. Example: -1.2578 gives 1
            // degree, 0.2578 * 60 = 15.468 so 15 minutes, and 0.468 * 60 = 28.08 seconds.
            // rlPhaseErrorMin keeps the decimals of the seconds, rlPhaseMinSec cuts them off.
            const double a = std::fabs(V);
            const double deg = std::trunc(a);
            const double min = std::trunc((a - deg) * 60);
            const double sec = ((a - deg) * 60 - min) * 60;
            ACaption = QString(V < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                       + FVU(QStringLiteral("°"), 2, 0, deg, true) + FVU(QStringLiteral("'"), 2, 0, min, true)
                       + (AMeasVal == rlPhaseErrorMin ? FVU(QString(), 0, 2, sec, false, true)
                                                      : FVU(QStringLiteral("''"), 2, 0, std::trunc(sec), true));
            FontSize = small;
            break;
        }
        case rlIPXabs: case rlISXabs:
            V = AMeasVal == rlIPXabs ? v.IPXAbs : v.ISXAbs;
            ACaption = FVU(QStringLiteral("A"), 0, 2, V, false);
            break;
        case rlIPXrel: case rlISXrel:
            V = AMeasVal == rlIPXrel ? v.IPXRel : v.ISXRel;
            ACaption = FVU(QStringLiteral("%"), 0, 3, V, false);
            FontSize = small;
            break;
        case rlPwrAt2_5kV: case rlPwrAt10kV:
            // The loss is converted to the nominal voltage with the square of the voltage ratio:
            // 0.5 W measured at 5 kV is 2 W at 10 kV and 0.125 W at 2.5 kV. Without a positive
            // voltage there is nothing to scale and " -- " stays.
            if (v.UEff > 0) {
                const double u = AMeasVal == rlPwrAt2_5kV ? 2500.0 : 10000.0;
                V = v.RealPower * (u / v.UEff) * (u / v.UEff);
                ACaption = FVU(t.SSIWatt, 0, 2, V, false);
            }
            break;
        case rlQF: case rlQFAt20:
            // The quality factor is the reciprocal of the tan delta: 0.005 gives 200, and with a
            // temperature correction of 1.25 it is 250 at 20 degrees. For a tan delta of exactly 0
            // the text is infinity while the returned number stays 0.
            if (v.TgDelta != 0) {
                V = (AMeasVal == rlQF ? 1.0 : v.TemperatureCorrection) / v.TgDelta;
                ACaption = FVU(QString(), 5, 2, V, false);
            } else {
                ACaption = t.SInfinite;
            }
            break;
        case rlSensDiffUEff:
            // The relative difference of the two fundamentals: 0.9999 V against 1 V gives 0.0001,
            // shown as 100 ppm. The returned number is the fraction, not the ppm value.
            if (v.URefSensorEff1st != 0) {
                V = 1 - v.UTestSensorEff1st / v.URefSensorEff1st;
                ACaption = FixedDigits(V * 1e6, 6, 1) + QStringLiteral(" ppm");
                FontSize = small;
            }
            break;
        case rlSensDiffIEff:
            // The reference current serves only as the condition here; the difference itself is
            // taken from the set as a fraction and is multiplied by 1e6 for the text alone.
            if (v.IRefEff != 0) {
                V = v.ISensorDiffEff;
                ACaption = FixedDigits(V * 1e6, 6, 1) + QStringLiteral(" ppm");
                FontSize = small;
            }
            break;
        case rlAmpCurrentPhi:
            V = v.AmpCurrentPhi * RadToDeg;
            ACaption = FVU(QStringLiteral("°"), 5, 3, V, false);
            break;
        case rlACSInOutRatio:
            V = v.ACSInOutRatio;
            // NaN in this field is shown as infinity, not as a missing value.
            ACaption = std::isnan(V) ? t.SInfinite : FVU(QString(), 5, 2, V, false);
            break;
        case rlSignalNoiseRatio: {
            const int c = qBound(0, int(conn), 6);
            const double noise = v.NoiseCurr[c][1];
            const bool interference = set.Interference;
            // Both currents must differ from 0, because the ratio is inverted when it is below 1.
            // 10 mA over 2 mA of noise reads 5 : 1, and 1 mA over 4 mA is 0.25 and reads 1 : 4.
            // Without detected interference the text is "--".
            if (interference && noise != 0 && std::isfinite(v.ITestEff) && v.ITestEff != 0) {
                V = v.ITestEff / noise;
                ACaption = std::fabs(V) >= 1 ? FVU(QString(), 6, 1, V, false) + QStringLiteral(" : 1")
                                             : QStringLiteral("1 : ") + FVU(QString(), 6, 1, 1.0 / V, false);
            } else {
                ACaption = QStringLiteral("--");
            }
            break;
        }
        case rlNrOfValids:
            V = nrOfValids;
            ACaption = QString::number(nrOfValids);
            break;
        default:
            break;
        }
    }
    // 4. No lock is held here: the hook may take any.
    if (OnGetMeasValue)
        OnGetMeasValue(ACaption, shown, FontSize, InvFigure);
    // 5.
    return V;
}

// ---------------------------------------------------------------------------
// Freshness of the unit's results

bool TKQGlobal::IsUnitResult(TMeasValues AMeasVal)
{
    // Quantities listed here do not depend on a running measurement of the unit, so ranging, a
    // zero set point or a lost signal does not hide them. Any quantity not listed counts as a unit
    // result, so a new one is gated until it is added.
    switch (AMeasVal) {
    case rlInsulTemp: case rlTempCorr: case rlRelHumidity: case rlAmbientTemp: case rlConnection:
    case rlRefCapacitor: case rlDate: case rlTime: case rlPDValueIEC: case rlPDValuePeak:
    case rlNrOfValids:
        return false;
    default:
        return true;
    }
}

void TKQGlobal::NoteBlockArrived()
{
    const uint32_t tick = TickCount();
    // 0 is reserved for "no stamp yet", so a clock reading of exactly 0 is stored as 1.
    const uint32_t now = tick ? tick : 1;
    FFreshBlockTicks.store(now, std::memory_order_relaxed);
    // A copy never made counts from the first block on.
    uint32_t none = 0;
    // Stores only while the copy stamp is still 0. On later blocks the exchange fails as intended,
    // and the copy stamp keeps its own age, which is what lets ResultsState tell Held from Fresh.
    FCopyTicks.compare_exchange_strong(none, now, std::memory_order_relaxed);
}

TKQGlobal::TResultsState TKQGlobal::ResultsState() const
{
    // The unsigned subtraction stays right when the counter wraps: a stamp of 0xFFFFFFF0 and a
    // reading of 0x10 are 32 ticks apart.
    const uint32_t now = TickCount();
    // Signed: a stamp ahead of the clock's reading counts as now. No stamp:
    // no block came yet, so nothing in the set was measured.
    const auto old = [now](uint32_t Stamp) { return Stamp == 0 || int32_t(now - Stamp) > int32_t(FreshResultsMs); };
    // Checked first, because without new blocks the age of the copy says nothing more.
    if (old(FFreshBlockTicks.load(std::memory_order_relaxed)))
        return TResultsState::NoBlocks;
    // Blocks still arrive but the copy is old. That is accepted as fresh when the operator holds
    // the values and measuring is stopped, since the standing values are then wanted.
    if (old(FCopyTicks.load(std::memory_order_relaxed)) && !(FOperatorHold.load() && IsMeasuringStopped()))
        return TResultsState::Held;
    return TResultsState::Fresh;
}

QString TKQGlobal::NoResultsReason() const
{
    // An empty text means that the results are fresh and there is nothing to explain.
    switch (ResultsState()) {
    case TResultsState::NoBlocks: return NoResultsText();
    case TResultsState::Held: return HeldResultsText();
    default: return QString();
    }
}

// ---------------------------------------------------------------------------
// Small getters

QString TKQGlobal::GetNoiseDetection() const
{
    // 0 and any unknown number read as "Standard".
    switch (ValueSources.NoiseDetection ? ValueSources.NoiseDetection() : int(NoiseDetection())) {
    case 1: return QStringLiteral("Min Max");
    case 2: return QStringLiteral("Mixed Above");
    case 3: return QStringLiteral("Mixed FreqVar");
    default: return QStringLiteral("Standard");
    }
}

double TKQGlobal::Cn() const
{
    // Works on a copy of the settings, so the switch position and the component table belong
    // together. The position is limited to the four entries of the table.
    const TCalcSettings cs = CalcSettings();
    return cs.RefComponent[qBound(0, int(cs.CapSwitch), 3)];
}

double TKQGlobal::MaxSystemACCurrent() const
{
    // An external source decides first, whatever the switch position. Otherwise the limit is 0.3
    // A, or the configured one with the current booster. The lock is held over the whole choice,
    // so both settings come from the same state.
    std::lock_guard<std::recursive_mutex> g(const_cast<TKQSettingsFile&>(SettingsFile).Lock());
    if (Settings.ExternalACSource)
        return 15;
    if (NominalCapSwitch() != capCurrentBooster)
        return 0.3;
    return Settings.MaxCBCurrent;
}

double TKQGlobal::MaxSystemACVoltage() const
{
    // The 6350's 2500 V rules; a limit set by the settings replaces the
    // model's; the current booster's rules over both on the 6390 family.
    if (KQModel == 6350)
        return 2500;
    // Each later step replaces the one before it, so the order sets the priority. The 6350 has
    // already returned above and takes neither the configured limit nor the booster's.
    double v = 15000;
    if (Is6390Family()) {
        const int pos = ModelListPosition();
        if (pos == 1 || pos == 2 || pos == 4 || pos == 5)
            v = 12000;
    }
    // 0 or a negative number means that no limit is configured.
    const double set = FMaxSystemACVoltageSet.load();
    if (set > 0)
        v = set;
    T63xxDeviceAbstract* dev = MeasDevice;
    // The device's own switch position decides here, so the booster limit does not apply while
    // there is no device.
    if (Is6390Family() && dev && dev->CapSwitch() == capCurrentBooster) {
        std::lock_guard<std::recursive_mutex> g(const_cast<TKQSettingsFile&>(SettingsFile).Lock());
        v = Settings.MaxCBVoltage;
    }
    return v;
}

// ---------------------------------------------------------------------------
// Power-amplifier supervision

void TKQGlobal::CreatePowerAmpSuperVision()
{
    PowerAmpSuperVision = std::make_unique<TKQPwrAmpSuperVision>();
    // The hooks below keep this raw pointer, while the object belongs to PowerAmpSuperVision. If
    // that member is replaced or reset, the hooks must be set again before anyone calls them;
    // calling this method again does so.
    TKQPwrAmpSuperVision* pa = PowerAmpSuperVision.get();
    pa->Inputs = [this] { return PowerAmpInputs(); };
    pa->ACSourceFrequency = [this] { return ACSourceFrequency(); };
    // Switching off goes through the ValueSources hook if one is set, and otherwise to the
    // global's own SetHVOff.
    pa->SetHVOff = [this] {
        if (ValueSources.SetHVOff)
            ValueSources.SetHVOff();
        else
            SetHVOff();
    };
    // The regulation reads its limits and flags from the supervision.
    Seams.PwrAmpIsOn = [pa] { return pa->IsOn(); };
    Seams.IsAmplifierCurrentLimit = [pa] { return pa->IsAmplifierCurrentLimit(); };
    Seams.IsPowerRatioError = [pa] { return pa->IsPowerRatioError(); };
    Seams.IsPowerLimit = [pa] { return pa->IsPowerLimit(); };
    Seams.IsHVVoltageLimit = [pa] { return pa->IsHVVoltageLimit(); };
    Seams.PwrAmpAlarm = [pa] { return pa->IsAlarm(); };
    // No limit before the supervision's first step has computed one.
    Seams.PwrAmpActCurrentLimit = [pa] {
        const double l = pa->ActCurrentLimit();
        return l > 0 ? l : std::numeric_limits<double>::infinity();
    };
    Seams.PwrAmpVoltageLimit = [pa](double Frequency) { return pa->VoltageLimit(Frequency); };
    Seams.PwrAmpReset = [pa] { pa->Reset(); };
}

TPwrAmpInputs TKQGlobal::PowerAmpInputs()
{
    TPwrAmpInputs in;
    T63xxDeviceAbstract* dev = MeasDevice;
    in.IsMeasuring = OpMode() == opMeasure;
    in.IsHVOn = ValueSources.IsHVOn ? ValueSources.IsHVOn() : IsHVOn();
    // While the inputs are ranging the results are marked as not valid for the supervision.
    // Without a device they count as valid.
    in.DataValid = !(dev && dev->IsRanging());
    in.IsDetectPhiSensorMixed = IsDetectPhiSensorMixed.load();
    // The supervision reads the working set and not the display copy, so it does not depend on
    // when that copy was last renewed. The four values are taken under one lock and so fit
    // together. Without the set they keep their defaults.
    if (KQResults) {
        std::lock_guard<TKQResultsExt> g(*KQResults);
        in.AmpCurrentEff = KQResults->Values.AmpCurrentEff;
        in.UEff = KQResults->Values.UEff;
        in.ApparentPower = KQResults->Values.ApparentPower;
        in.ACSInOutRatio = KQResults->Values.ACSInOutRatio;
    }
    if (dev) {
        in.DACFrequency = dev->DACFrequency();
        in.DACAmplitude = dev->DACAmplitude();
        in.DACFullScale = dev->DACFullScale();
    }
    return in;
}

void TKQGlobal::UpdatePowerAmpSuperVision()
{
    // Does nothing on other models, or before CreatePowerAmpSuperVision has been called.
    if (Is6390Family() && PowerAmpSuperVision)
        PowerAmpSuperVision->Update();
}

int TKQGlobal::ModelListPosition() const
{
    // Without a model text, position 3 is assumed. MaxSystemACVoltage does not list it among the
    // 12 kV positions, so the 15 kV limit applies.
    if (KQModelRegStr.trimmed().isEmpty())
        return 3;
    return KQModelRowOf(KQModelRegStr);
}
