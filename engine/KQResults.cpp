/*
 * Keeps the values of one evaluation together with the cable, capacitance and averaging parameters
 * behind them. The constructor sets defaults, creates the running averages and work arrays and
 * reads the filter coefficient files; LoadSettings then replaces defaults with what the ini file
 * holds, and StoreSettings writes them back under the same keys. Loaded averaging parameters reach
 * the average objects only through SetAverageParams, so that call has to follow a load. The object
 * serves as its own lock, which CopyEvaluationTo and the destructor take.
 */
#include "engine/KQResults.h"

#include "core/Format.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <mutex>

// These names are appended directly to ProgramFolder, so that string has to end with a path
// separator.
const QString KQIIRMatrixFile = QStringLiteral("IIRMatrix_1Hz.PRN");
const QString KQIIRResampleFile = QStringLiteral("IIRResample.PRN");
const QString KQIIRPhiSensorFile = QStringLiteral("IIR_PhiSensor.PRN");
const QString KQIIRURefFile = QStringLiteral("IIR_URef.PRN");

TKQResultsTexts& KQResultsTexts()
{
    // Created on the first call and shared by all callers through the reference, so a text changed
    // there applies to later messages too.
    static TKQResultsTexts texts;
    return texts;
}

void ShowKQResultsStartFailure(const QString& Message)
{
    MessageDlg(Message, mtError, mbOK);
    // The quit is queued because a call made before the event loop runs would have no effect. It
    // is carried out once the loop runs, so the code that reported the failure still goes on to
    // its end. Without an application object only the message is shown.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

// Can be replaced to handle a start failure without a dialog. CheckCoefficientFile tests it first,
// so an empty function means that nothing is reported.
std::function<void(const QString& Message)> KQResultsStartFailure = ShowKQResultsStartFailure;

// Empty until something is assigned. Calling an empty std::function throws, so test it before use.
std::function<bool(TKQResultsGlobals& G)> KQResultsGlobals;

TKQResultsSharedState& KQResultsShared()
{
    static TKQResultsSharedState state;
    return state;
}

double TgDeltaToPowerFactor(double x)
{
    // Turns tan delta into sin delta, which equals the cosine of the phase angle. For x = 0.75 the
    // root is 1.25 and the result 0.6. The sign of x is kept.
    return x / std::sqrt(x * x + 1);
}

namespace {

void CheckCoefficientFile(bool Present, const QString& FileName)
{
    // A missing file is only reported here. The constructor continues afterwards, so several
    // missing files give one report each.
    if (Present)
        return;
    const QString text = Format(KQResultsTexts().SErrNotPossibleToStart, KQModelName, FileName);
    if (KQResultsStartFailure)
        KQResultsStartFailure(text);
}

std::unique_ptr<TDoubleData> NewWorkArray()
{
    return std::make_unique<TDoubleData>(0, true);
}

std::unique_ptr<TRunningAverage> NewAvg(const char* Name, int32_t Depth, double ClearValue)
{
    return std::make_unique<TRunningAverage>(QString::fromLatin1(Name), Depth, ClearValue);
}

// Key prefixes of the named cables 0 to 4.
const char* const CablePrefix[5] = {"InputA.", "InputB.", "InpHVGnd.", "CnInt.", "CnExt."};
// The position in this list is the index into AvgDeep, AvgClearRange, AvgMinStdDev and
// AvgMinAccCount. Changing the order would assign the values of existing ini files to other modes.
const char* const ModeSuffix[3] = {"_UST", "_GST", "_EXT"};
const QString SecCalculation = QStringLiteral("Calculation");

}  // namespace

// ---------------------------------------------------------------------------
// Life

TKQResultsExt::TKQResultsExt()
{
    // SetValues also fills the noise frequencies, with 0 here, so SetValuesNoise(-1) has to come
    // second.
    SetValues(0);
    SetValuesNoise(-1);
    // The depth of 10 given here to AvgTg, and below to AvgPhiSensor, holds only until
    // SetAverageParams sets AvgDeep[0].
    AvgTg = NewAvg("AvgTg", 10, 0);
    AvgUEff = NewAvg("AvgUEff", 50, 10.0);
    AvgUEff->SetMinStdDev(5.0);
    AvgIRefEff = NewAvg("AvgIRefEff", 50, 5e-6);
    AvgIRefEff->SetMinStdDev(0.05);
    AvgITestEff = NewAvg("AvgITestEff", 50, 5e-6);
    AvgITestEff->SetMinStdDev(0.05);
    // SetValues(0) has cleared both correction factors, so their start value of 1 must be assigned
    // after it.
    Values.FrequencyCorrection = 1.0;
    Values.TemperatureCorrection = 1.0;
    AvgIndVal = NewAvg("AvgIndVal", 100, 0.003);
    AvgIndVal->SetMinStdDev(0.05);
    AvgFreq = NewAvg("AvgFreq", 100, 50.0);
    AvgFreq->SetMinStdDev(5.0);
    AvgFreq->ClearRange = 5.0;
    AvgFreqTest = NewAvg("AvgFreqTest", 5, 5.0);
    AvgFreqTest->SetMinStdDev(1.0);
    AvgFreqTest->ClearRange = 5.0;
    AvgPhiSensor = NewAvg("AvgPhiSensor", 10, 0);
    AvgPhiSensor1 = NewAvg("AvgPhiSensor1", 10, 0);
    MinMaxPhiSensor = std::make_unique<TMinMaxCalc>(QStringLiteral("MinMaxPhiSensor"), 100);
    AvgPhiSensorMixed = NewAvg("AvgPhiSensorMixed", 10, 0);
    // The name passed here differs from the ini section, which ends in AvgPhiSensorMixedAbove. The
    // section name is what LoadSettings and StoreSettings depend on.
    AvgPhiSensorMixedAbove = NewAvg("AvgPhiSensorMixed1", 15, 5.0);
    AvgMixedUEffTest = NewAvg("AvgMixedUEffTest", 10, 0);

    PhiSensorCorrFact = 0;
    // In these pairs index 0 belongs to the keys ending in Cn and index 1 to those ending in Cx,
    // as LoadSettings shows.
    CableCap = {2.0e-10L, 2.0e-10L};
    CableRes = {0.0048L, 0.0048L};
    CapPCB = {1.04e-9L, 1.04e-9L};
    // The capIntern and capExtern entries are set once more by DefaultCableParams at the end of
    // the constructor.
    CableCnLen = {1.0L, 0.3L, 2.0L, 0.0L};
    Values.AmbientTemperature = 20;
    Values.InsulationTemperature = 20;
    Values.RelativeHumidity = 50;
    TemperatureUnit = QStringLiteral("\u00B0C");
    MixedFilterMode = mfIIR;
    // The first member receives the cable's index. The zeros are placeholders until
    // DefaultCableParams fills in coating values and lengths.
    for (int i = 0; i < 5; ++i)
        CableParams[size_t(i)] = TCableParams{double(i), 0, 0, 0, 0};
    for (auto& row : ParallelCaps)
        row.fill(0);
    for (auto& row : CondResistors)
        row.fill(0);
    // One entry per mode, in the order of ModeSuffix.
    AvgDeep = {100, 100, 200};
    AvgClearRange = {0.07, 0.07, 0.5};
    AvgMinStdDev = {0.001, 0.001, 0.5};
    AvgMinAccCount = {0.1, 0.1, 0.1};

    for (auto* a : {&Phases, &ResU1, &ResI1, &FracU1, &FracI1, &ResU, &DatUC, &DatUR, &ResI,
                    &DatIC, &DatIR, &FullResU, &FullResI, &SinU, &CosU, &SinI, &CosI, &SinU1,
                    &CosU1, &SinI1, &CosI1, &TPValues})
        *a = NewWorkArray();

    // A result of 0 or less counts as a missing file.
    CheckCoefficientFile(ReadMatrixFromFile(ProgramFolder + KQIIRMatrixFile, IIRMatrix,
                                            QLatin1Char(' '), 0) > 0,
                         KQIIRMatrixFile);
    CheckCoefficientFile(ReadMatrixFromFile(ProgramFolder + KQIIRResampleFile, IIRResample,
                                            QLatin1Char(' '), 0) > 0,
                         KQIIRResampleFile);
    // The filter object is created whether or not its file could be read; an empty Filter is the
    // sign of failure that is tested next.
    IIRFilter_PhiSensor = std::make_unique<TIIRAverage>(ProgramFolder + KQIIRPhiSensorFile, 20);
    CheckCoefficientFile(!IIRFilter_PhiSensor->Filter.empty(), KQIIRPhiSensorFile);
    IIRFilter_UEff = std::make_unique<TIIRAverage>(ProgramFolder + KQIIRURefFile, 20);
    CheckCoefficientFile(!IIRFilter_UEff->Filter.empty(), KQIIRURefFile);

    // Both array pointers are emptied because AmpCurrData only borrows arrays that belong to
    // others. ContData below keeps the ones it was created with.
    AmpCurrData = std::make_unique<TUIDoubleData>(0, true);
    AmpCurrData->UData.reset();
    AmpCurrData->IData.reset();
    ContData = std::make_unique<TUIDoubleData>(0, true);
    OnAccuracyError = nullptr;
    EnableAveraging = true;
    // Must follow the loop that resets CableParams, which would otherwise wipe these defaults.
    DefaultCableParams();
}

TKQResultsExt::~TKQResultsExt()
{
    // Waits for a thread that still holds the lock. The guard ends with the destructor body,
    // before members and bases are destroyed, so it unlocks an object that still exists.
    std::lock_guard guard(*this);
    if (AmpCurrData) {
        // Borrowed arrays are not ours.
        (void)AmpCurrData->UData.release();
        (void)AmpCurrData->IData.release();
    }
}

// ---------------------------------------------------------------------------
// Values

void TKQResultsExt::SetValues(long double AValue)
{
    const double v = double(AValue);
    RKQgDResults& r = Values;
    // Only listed fields are set. Temperatures, humidity and NoiseCurr are not among them and keep
    // their values, which is why the constructor assigns the climate values itself. A new result
    // field has to be added here to be reset with the others.
    for (double* f : {&r.UEff, &r.UMean, &r.UPeakSqrt2, &r.ITestEff, &r.ITestMean, &r.IRefEff,
                      &r.URefSensorPP, &r.UTestSensorPP, &r.PhiSensor, &r.PhiSensorMixed,
                      &r.PhiSensorCorr, &r.PhiSensorIIR, &r.Frequency, &r.TestCapPar,
                      &r.TestResPar, &r.TestIndPar, &r.TestCapSer, &r.TestResSer, &r.TestIndSer,
                      &r.Imagn, &r.Ife, &r.FrequencyCorrection, &r.TemperatureCorrection,
                      &r.TgDelta, &r.TgDelta2, &r.URefStart, &r.UTestStart, &r.AvgTgDelta,
                      &r.XOfs, &r.DSensorFreq, &r.AmpCurrentPeak, &r.AmpCurrentEff,
                      &r.AmpCurrentPhi, &r.ISensorDiffEff, &r.URefSensorEff1st, &r.URefSensorEff,
                      &r.UTestSensorEff1st, &r.UTestSensorEff, &r.URefSensorMean,
                      &r.UTestSensorMean, &r.URefSensorDC, &r.UTestSensorDC, &r.ReactivePower,
                      &r.RealPower, &r.ApparentPower, &r.RefADCMax, &r.RefADCMin, &r.RefADCEff,
                      &r.TestADCMax, &r.TestADCMin, &r.TestADCEff})
        *f = v;
    // These three receive AValue directly, without the narrowing to double used for the list
    // above.
    r.UTestRe = AValue;
    r.UTestIm = AValue;
    r.MainsFrequency = AValue;
    SetValuesNoise(AValue);
}

void TKQResultsExt::SetValuesNoise(long double AValue)
{
    // NoiseCurr is left alone, so setting the frequencies does not by itself make HasInterference
    // true.
    for (auto& row : Values.NoiseFreq)
        for (double& v : row)
            v = double(AValue);
}

bool TKQResultsExt::HasInterference(TConnection AConn, TSensorArray ASensor) const
{
    // Guards the table access below: connections go up to 6 and sensors from 0 to 1. Anything
    // beyond counts as no interference.
    if (int(AConn) > 6 || ASensor < 0 || ASensor > 1)
        return false;
    const double f = Values.NoiseFreq[AConn][ASensor];
    const double i = Values.NoiseCurr[AConn][ASensor];
    // Both a frequency and a positive current above 1e-6 are needed. With f = 150, a current of
    // 2e-6 gives true and 5e-7 gives false. A frequency of NaN or 0 means none was found, while -1
    // passes the frequency test and leaves the decision to the current.
    return !std::isnan(f) && std::fabs(f) > 1e-12 && i > 0 && std::fabs(i) > 1e-6;
}

void TKQResultsExt::Assign(const TKQResultsExt& ActResults)
{
    if (&ActResults == this)
        return;
    // Copies values and parameters field by field; a new parameter has to be added to this list.
    // The average objects, work arrays, filters and borrowed arrays stay those of this object, so
    // copied averaging parameters act only after SetAverageParams. No lock is taken here, so a
    // caller that shares either object between threads must hold the locks itself.
    Values = ActResults.Values;
    PhiSensorCorrFact = ActResults.PhiSensorCorrFact;
    CableCap = ActResults.CableCap;
    CableRes = ActResults.CableRes;
    CapPCB = ActResults.CapPCB;
    CableCnLen = ActResults.CableCnLen;
    CableCxLen = ActResults.CableCxLen;
    TemperatureUnit = ActResults.TemperatureUnit;
    CableParams = ActResults.CableParams;
    ParallelCaps = ActResults.ParallelCaps;
    CondResistors = ActResults.CondResistors;
    AvgDeep = ActResults.AvgDeep;
    AvgClearRange = ActResults.AvgClearRange;
    AvgMinStdDev = ActResults.AvgMinStdDev;
    AvgMinAccCount = ActResults.AvgMinAccCount;
    EnableAveraging = ActResults.EnableAveraging;
    ZSx = ActResults.ZSx;
    ZSn = ActResults.ZSn;
    USn = ActResults.USn;
    USx = ActResults.USx;
    Udelta = ActResults.Udelta;
    Zn = ActResults.Zn;
    UZn = ActResults.UZn;
    UHvC = ActResults.UHvC;
    Un = ActResults.Un;
    UZx = ActResults.UZx;
    HVSum = ActResults.HVSum;
    LVSum = ActResults.LVSum;
    Zx = ActResults.Zx;
    MixedRefRatio = ActResults.MixedRefRatio;
    MixedUEffTest = ActResults.MixedUEffTest;
    MixedFilterMode = ActResults.MixedFilterMode;
    PhaseShiftCorr = ActResults.PhaseShiftCorr;
    RefScale = ActResults.RefScale;
    TestScale = ActResults.TestScale;
    RParCn = ActResults.RParCn;
    Cn = ActResults.Cn;
    SmplsPerPeriodes_N = ActResults.SmplsPerPeriodes_N;
    SmplsPerPeriodes_X = ActResults.SmplsPerPeriodes_X;
    NrOfPeriodes_N = ActResults.NrOfPeriodes_N;
    NrOfPeriodes_X = ActResults.NrOfPeriodes_X;
    NrOfSamplesAPeriode_N = ActResults.NrOfSamplesAPeriode_N;
    NrOfSamplesAPeriode_X = ActResults.NrOfSamplesAPeriode_X;
}

bool TKQResultsExt::AssignCn(double ACn, double, double)
{
    // Only the first argument is used, and the result is true for whatever value is passed.
    Cn = ACn;
    return true;
}

void TKQResultsExt::CopyEvaluationTo(TKQResultsExt& Dest, bool WithScales) const
{
    // Copying to itself would lock the same object twice below.
    if (&Dest == this)
        return;
    // The source is locked before the destination. Other code that needs both locks at once has to
    // keep to one common order, or two threads could wait for each other.
    std::lock_guard own(*this);
    std::lock_guard dest(Dest);
    Dest.Values = Values;
    Dest.Zx = Zx;
    // Without WithScales the destination keeps its own scale factors, while values and Zx are
    // replaced in any case.
    if (WithScales) {
        Dest.RefScale = RefScale;
        Dest.TestScale = TestScale;
    }
}

// ---------------------------------------------------------------------------
// Averaging

void TKQResultsExt::SetAverageParams(bool)
{
    // The parameter is unused; the EnableAveraging member decides. Call this again after changing
    // that member, as the average objects hold their own copy of the flag.
    const bool off = !EnableAveraging;
    for (TRunningAverage* a : {AvgPhiSensorMixed.get(), AvgPhiSensorMixedAbove.get(),
                               AvgMixedUEffTest.get(), AvgPhiSensor.get(), AvgPhiSensor1.get(),
                               AvgUEff.get(), AvgIRefEff.get(), AvgITestEff.get(), AvgIndVal.get(),
                               AvgFreq.get(), AvgFreqTest.get()})
        a->NoAverage = off;
    MinMaxPhiSensor->NoAverage = off;
    // These two averages follow the parameters of mode 0, the _UST entries. Entries 1 and 2 are
    // not applied here.
    for (TRunningAverage* a : {AvgTg.get(), AvgPhiSensor.get()}) {
        a->SetNrOfData(AvgDeep[0]);
        a->ClearRange = AvgClearRange[0];
        a->SetMinStdDev(AvgMinStdDev[0]);
        a->MinAccCount = AvgMinAccCount[0];
    }
}

void TKQResultsExt::ResetAverage(bool ResetAccuracy)
{
    // MeanVal is evaluated before Clear runs, so each average is handed its own last mean instead
    // of the clear value given in the constructor. The averages of voltage, current, frequency and
    // AvgTg are not touched.
    for (TRunningAverage* a : {AvgPhiSensorMixed.get(), AvgPhiSensorMixedAbove.get(),
                               AvgPhiSensor.get(), AvgPhiSensor1.get(), AvgMixedUEffTest.get()})
        a->Clear(a->MeanVal(), 0, false);
    MinMaxPhiSensor->Clear(MinMaxPhiSensor->MeanVal());
    if (ResetAccuracy)
        SetReducedAccuracy(false);
}

void TKQResultsExt::DefaultCableParams()
{
    CableCxLen = 20;
    const double cap[3] = {1.57e-10, 1.57e-10, 1.57e-10};
    const double res[3] = {0.0041, 0.0041, 0.0061};
    // Cables 0 to 2 get CableCxLen as their length, so it has to be set before this loop.
    for (int i = 0; i < 3; ++i) {
        CableParams[size_t(i)].CapCoating = cap[i];
        CableParams[size_t(i)].ResCoating = res[i];
        CableParams[size_t(i)].Len = double(CableCxLen);
    }
    CableParams[3].CapCoating = 7e-11;
    CableParams[3].ResCoating = 0;
    CableParams[3].Len = 1.0;
    CableParams[4].CapCoating = 1.55e-10;
    CableParams[4].ResCoating = 0.0045;
    CableParams[4].Len = 0.3;
    // The lengths of cables 3 and 4 are kept twice, and here both places start out equal.
    // LoadSettings reads them from separate keys, CnInt.Len and CableCnIntLen for example, so they
    // can differ afterwards.
    CableCnLen[capIntern] = CableParams[3].Len;
    CableCnLen[capExtern] = CableParams[4].Len;
}

// ---------------------------------------------------------------------------
// Settings

void TKQResultsExt::LoadSettings(const TIniFile& Ini, const QString& CFGSWVersion)
{
    const QString& S = SecCalculation;
    // The current value serves as the default, so a missing key leaves a parameter unchanged and a
    // partial file can be loaded over existing settings. Values pass through double, even for long
    // double members.
    auto rd = [&](const QString& sec, const QString& key, long double cur) {
        return (long double)Ini.ReadFloat(sec, key, double(cur));
    };
    // Unlike the other parameters, this one falls back to 0 and not to its current value when the
    // key is missing.
    PhiSensorCorrFact = rd(S, QStringLiteral("PhiSensorCorrFact"), 0);
    for (int m = 0; m < 3; ++m) {
        const QString suf = QLatin1String(ModeSuffix[m]);
        // Written as floats, taken as whole numbers.
        const double deep = Ini.ReadFloat(S, QStringLiteral("AvgDeep") + suf, AvgDeep[size_t(m)]);
        // NaN and infinity keep the previous depth. Clamping comes before the cast, so the number
        // fits into int32_t: 99.6 becomes 100, -3 becomes 0, and larger numbers end at
        // MaxAverageDepth.
        if (std::isfinite(deep))
            AvgDeep[size_t(m)] = int32_t(std::clamp(std::nearbyint(deep), 0.0, double(MaxAverageDepth)));
        AvgClearRange[size_t(m)] =
            Ini.ReadFloat(S, QStringLiteral("AvgClearRange") + suf, AvgClearRange[size_t(m)]);
        AvgMinStdDev[size_t(m)] =
            Ini.ReadFloat(S, QStringLiteral("AvgMinDev") + suf, AvgMinStdDev[size_t(m)]);
        AvgMinAccCount[size_t(m)] =
            Ini.ReadFloat(S, QStringLiteral("AvgMinAccCnt") + suf, AvgMinAccCount[size_t(m)]);
    }
    CableCnLen[capIntern] = rd(S, QStringLiteral("CableCnIntLen"), CableCnLen[capIntern]);
    CableCnLen[capExtern] = rd(S, QStringLiteral("CableCnExtLen"), CableCnLen[capExtern]);
    CableCnLen[capCurrentBooster] =
        rd(S, QStringLiteral("CableCnCBLen"), CableCnLen[capCurrentBooster]);
    CableCxLen = rd(S, QStringLiteral("CableCxLen"), CableCxLen);
    CableCap[0] = rd(S, QStringLiteral("CableCapCn"), CableCap[0]);
    CableRes[0] = rd(S, QStringLiteral("CableResCn"), CableRes[0]);
    CapPCB[0] = rd(S, QStringLiteral("CapPCBCn"), CapPCB[0]);
    CableCap[1] = rd(S, QStringLiteral("CableCapCx"), CableCap[1]);
    CableRes[1] = rd(S, QStringLiteral("CableResCx"), CableRes[1]);
    CapPCB[1] = rd(S, QStringLiteral("CapPCBCx"), CapPCB[1]);
    const int mode = Ini.ReadInteger(QStringLiteral("FrmExtCalc"), QStringLiteral("MixedFilterMode"),
                                     int(MixedFilterMode));
    // Any other number in the file is ignored, so the enum holds only one of its two known modes.
    if (mode == mfIIR || mode == mfFIR)
        MixedFilterMode = TMixedFilterMode(mode);
    const QString cp = QStringLiteral("CapParams");
    for (int i = 0; i < 5; ++i) {
        const QString pre = QLatin1String(CablePrefix[i]);
        TCableParams& c = CableParams[size_t(i)];
        c.CapCoating = Ini.ReadFloat(cp, pre + QStringLiteral("CapCoating"), c.CapCoating);
        c.ResCoating = Ini.ReadFloat(cp, pre + QStringLiteral("ResCoating"), c.ResCoating);
        c.Len = Ini.ReadFloat(cp, pre + QStringLiteral("Len"), c.Len);
    }
    // Keys carry row and index, so Val_2_3 is row 2, index 3. Capacitances use the indexes 0 to 6
    // but resistors only 1 to 5; StoreSettings has to use the same ranges.
    for (int c = 0; c < 7; ++c) {
        for (int i = 0; i <= 6; ++i)
            ParallelCaps[size_t(c)][size_t(i)] =
                rd(QStringLiteral("ParCaps"), QStringLiteral("Val_%1_%2").arg(c).arg(i),
                   ParallelCaps[size_t(c)][size_t(i)]);
        for (int i = 1; i <= 5; ++i)
            CondResistors[size_t(c)][size_t(i)] =
                rd(QStringLiteral("CondRes"), QStringLiteral("Val_%1_%2").arg(c).arg(i),
                   CondResistors[size_t(c)][size_t(i)]);
    }
    if (CFGSWVersion.trimmed().isEmpty() && Ini.SectionExists(QStringLiteral("ParCaps"))) {
        // A file of an older program: index 3 moved to 4, 5 and 6 are new.
        // A file without the table (a partial one) has nothing to upgrade.
        for (auto& row : ParallelCaps) {
            // Runs after the table has been read, because it works on the loaded values. A row
            // with 7 at index 3 ends with 7 at index 4 too, and with 0 at 5 and 6.
            row[4] = row[3];
            row[5] = 0;
            row[6] = 0;
        }
    }
    // These four objects read their own sections. The other averages have no section of their own
    // in this file.
    AvgPhiSensorMixed->LoadSettings(Ini, QStringLiteral("Calculation.AvgPhiSensorMixed"));
    AvgPhiSensorMixedAbove->LoadSettings(Ini, QStringLiteral("Calculation.AvgPhiSensorMixedAbove"));
    MinMaxPhiSensor->LoadSettings(Ini, QStringLiteral("Calculation.MinMaxPhiSensor"));
    AvgMixedUEffTest->LoadSettings(Ini, QStringLiteral("Calculation.AvgMixedUEffTest"));
}

void TKQResultsExt::StoreSettings(TIniFile& Ini) const
{
    const QString& S = SecCalculation;
    // Section and key names must match those in LoadSettings exactly; a name changed on one side
    // only would make loading fall back to its default without notice.
    auto wr = [&](const QString& sec, const QString& key, long double v) {
        Ini.WriteFloat(sec, key, double(v));
    };
    wr(S, QStringLiteral("PhiSensorCorrFact"), PhiSensorCorrFact);
    // The whole-number depth is written as a float too, which LoadSettings rounds back.
    for (int m = 0; m < 3; ++m)
        wr(S, QStringLiteral("AvgDeep") + QLatin1String(ModeSuffix[m]), AvgDeep[size_t(m)]);
    for (int m = 0; m < 3; ++m)
        wr(S, QStringLiteral("AvgClearRange") + QLatin1String(ModeSuffix[m]), AvgClearRange[size_t(m)]);
    for (int m = 0; m < 3; ++m)
        wr(S, QStringLiteral("AvgMinDev") + QLatin1String(ModeSuffix[m]), AvgMinStdDev[size_t(m)]);
    for (int m = 0; m < 3; ++m)
        wr(S, QStringLiteral("AvgMinAccCnt") + QLatin1String(ModeSuffix[m]), AvgMinAccCount[size_t(m)]);
    wr(S, QStringLiteral("CableCnIntLen"), CableCnLen[capIntern]);
    wr(S, QStringLiteral("CableCnExtLen"), CableCnLen[capExtern]);
    wr(S, QStringLiteral("CableCnCBLen"), CableCnLen[capCurrentBooster]);
    wr(S, QStringLiteral("CableCxLen"), CableCxLen);
    wr(S, QStringLiteral("CableCapCn"), CableCap[0]);
    wr(S, QStringLiteral("CableResCn"), CableRes[0]);
    wr(S, QStringLiteral("CapPCBCn"), CapPCB[0]);
    wr(S, QStringLiteral("CableCapCx"), CableCap[1]);
    wr(S, QStringLiteral("CableResCx"), CableRes[1]);
    wr(S, QStringLiteral("CapPCBCx"), CapPCB[1]);
    Ini.WriteInteger(QStringLiteral("FrmExtCalc"), QStringLiteral("MixedFilterMode"),
                     int(MixedFilterMode));
    const QString cp = QStringLiteral("CapParams");
    for (int i = 0; i < 5; ++i) {
        const QString pre = QLatin1String(CablePrefix[i]);
        const TCableParams& c = CableParams[size_t(i)];
        wr(cp, pre + QStringLiteral("CapCoating"), c.CapCoating);
        wr(cp, pre + QStringLiteral("ResCoating"), c.ResCoating);
        wr(cp, pre + QStringLiteral("Len"), c.Len);
    }
    for (int c = 0; c < 7; ++c)
        for (int i = 0; i <= 6; ++i)
            wr(QStringLiteral("ParCaps"), QStringLiteral("Val_%1_%2").arg(c).arg(i),
               ParallelCaps[size_t(c)][size_t(i)]);
    // Index 0 of a resistor row is neither written nor read, so it is not kept across a store and
    // load.
    for (int c = 0; c < 7; ++c)
        for (int i = 1; i <= 5; ++i)
            wr(QStringLiteral("CondRes"), QStringLiteral("Val_%1_%2").arg(c).arg(i),
               CondResistors[size_t(c)][size_t(i)]);
    AvgPhiSensorMixed->StoreSettings(Ini, QStringLiteral("Calculation.AvgPhiSensorMixed"));
    AvgPhiSensorMixedAbove->StoreSettings(Ini, QStringLiteral("Calculation.AvgPhiSensorMixedAbove"));
    MinMaxPhiSensor->StoreSettings(Ini, QStringLiteral("Calculation.MinMaxPhiSensor"));
    AvgMixedUEffTest->StoreSettings(Ini, QStringLiteral("Calculation.AvgMixedUEffTest"));
}

void TKQResultsExt::LoadSettings()
{
    const TIniFile ini(KQWinCFGFileName);
    // The version the file itself carries decides the upgrade.
    LoadSettings(ini, ini.ReadString(QStringLiteral("Globals"), QStringLiteral("SWVersion")));
}

bool TKQResultsExt::StoreSettings() const
{
    // The object is created without a file name so that Load can be called separately and its
    // result tested. A file that does not exist yet skips Load and starts with no sections.
    TIniFile ini;
    ini.SetFileName(KQWinCFGFileName);
    // The file holds the sections of every other class as well: one that
    // exists but cannot be read is not replaced by these sections alone.
    if (QFileInfo::exists(KQWinCFGFileName) && !ini.Load())
        return false;
    // Adds this class's keys to the sections just loaded; the disk is written only by UpdateFile,
    // whose result tells the caller whether that worked.
    StoreSettings(ini);
    return ini.UpdateFile();
}
