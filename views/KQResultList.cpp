/*
 * Keeps the latest result records in a ring and turns them into statistics, chart axes, chart
 * points and CSV text. Lookups by log index go through GetValue, which finds the record through
 * Entry and lets KQLogValue select or compute the quantity. A value that is missing or not finite
 * is already 0 there, so the statistics and the chart work on finite input. SetScope and DrawScope
 * each ask Scaling for the factors, so both have to run on the same log and the same selections
 * for points and axes to match.
 */
#include "views/KQResultList.h"

#include "controls/ControlUtils.h"
#include "core/Format.h"
#include "core/KQConsts.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "engine/KQResults.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"
#include "views/KQScopeChart.h"

#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double RadToDeg = 180.0 / M_PI;
constexpr double NoQualityFactor = 999990000000.0;  // 1 / tan delta with tan delta 0

double PF(double x) { return TgDeltaToPowerFactor(x); }

// The value, or NaN for a quantity the log has no value of.
double RawValue(const RKQgDResults& R, TMeasValues Q, int Index, int Connection)
{
    const double tg = R.TgDelta;
    const double tc = R.TemperatureCorrection;
    const double fc = R.FrequencyCorrection;
    // A connection outside 0 to 6 takes the nearer end, which bounds the row used by the noise
    // lookups below.
    const int c = std::clamp(Connection, 0, 6);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    switch (Q) {
    // Stored in the record.
    case rlTgDelta: return tg;
    case rlTgDeltaAvg: return R.AvgTgDelta;
    case rlFrequency: return R.Frequency;
    case rlDeltaT:
    case rlXOfDeltaTCurves: return R.XOfs;
    case rlURefSensorPP: return R.URefSensorPP;
    case rlURefSensorRMS: return R.URefSensorEff;
    case rlURefSensor1st: return R.URefSensorEff1st;
    case rlUTestSensorPP: return R.UTestSensorPP;
    case rlUTestSensorRMS: return R.UTestSensorEff;
    case rlUTestSensor1st: return R.UTestSensorEff1st;
    case rlUEffRMS: return R.UEff;
    case rlIEffRef: return R.IRefEff;
    case rlIEffTest: return R.ITestEff;
    case rlTestCapPar: return R.TestCapPar;
    case rlTestResPar: return R.TestResPar;
    case rlURectMean: return R.UMean;
    case rlUEffPeakSqrt2: return R.UPeakSqrt2;
    case rlApparentPower: return R.ApparentPower;
    case rlActivePower: return R.RealPower;
    case rlReactivePower: return R.ReactivePower;
    case rlTestResSer: return R.TestResSer;
    case rlTestIndPar: return R.TestIndPar;
    case rlInsulTemp: return R.InsulationTemperature;
    case rlRelHumidity: return R.RelativeHumidity;
    case rlAmbientTemp: return R.AmbientTemperature;
    case rlURefStart: return R.URefStart;
    case rlUTestStart: return R.UTestStart;
    case rlDSensorFreq: return R.DSensorFreq;
    case rlUDCRef: return R.URefSensorDC;
    case rlUDCTest: return R.UTestSensorDC;
    case rlFreqCorr: return fc;
    case rlLamdaTgD: return R.Lamda.TgDelta;
    case rlLamdaPF: return R.Lamda.PowerFactor;
    case rlLamdaReactPwr: return R.Lamda.ReactivePower;
    case rlLamdaRealPwr: return R.Lamda.RealPower;
    case rlLamdaAppPwr: return R.Lamda.ApparentPower;
    case rlPDValueIEC: return R.PDValueIEC;
    case rlPDValuePeak: return R.PDValuePeak;
    case rlRefADCMax: return R.RefADCMax;
    case rlRefADCMin: return R.RefADCMin;
    case rlRefADCEff: return R.RefADCEff;
    case rlTestADCMax: return R.TestADCMax;
    case rlTestADCMin: return R.TestADCMin;
    case rlTestADCEff: return R.TestADCEff;
    case rlRatioErrorPC: return R.RatioErrorPC;
    case rlRatioErrorRCF: return R.RatioCorrectionFactor;
    case rlPhaseErrorCRad: return R.PhaseErrorCRad;
    case rlPhaseErrorMin: return R.PhaseErrorMin;  // minutes of arc
    case rlIPXabs: return R.IPXAbs;
    case rlIPXrel: return R.IPXRel;
    case rlISXabs: return R.ISXAbs;
    case rlISXrel: return R.ISXRel;
    case rlImagn: return R.Imagn;
    case rlIfe: return R.Ife;
    case rlTestIndSer: return R.TestIndSer;
    case rlAmpCurrentEff: return R.AmpCurrentEff;
    case rlACSInOutRatio: return R.ACSInOutRatio;
    case rlUeffIIR: return R.Ueff_IIR;
    case rlMainsFrequency: return double(R.MainsFrequency);
    case rlNrOfValids: return R.NrOfValids;
    // The test input's entry of the active connection, as the displays show it.
    case rlNoiseFreq: return R.NoiseFreq[c][1];
    case rlNoiseRatio: return R.NoiseRatio[c][1];
    case rlNoisePhi: return R.NoisePhi[c][1];
    // Computed.
    case rlPhi: return R.Phi * RadToDeg;
    case rlPhiSensor: return R.PhiSensor * RadToDeg;
    case rlPhiSensorMixed: return R.PhiSensorMixed * RadToDeg;
    case rlPhiSensorCorr: return R.PhiSensorCorr * RadToDeg;
    case rlPhiSensorIIR: return R.PhiSensorIIR * RadToDeg;
    // The sign is dropped here, unlike in rlPhi, which is otherwise the same angle in degrees.
    case rlPhaseMinSec: return std::fabs(R.Phi) * RadToDeg;
    case rlPowerFactor: return PF(tg);
    case rlPowerFactPC: return 100 * PF(tg);
    case rlTgDeltaPC: return 100 * tg;
    // The correction is a divisor: 0.004 with a correction of 0.8 gives 0.005. With a correction
    // of 0, this value and its percent form fall back to the uncorrected one.
    case rlTgDeltaAt20: return tc == 0 ? tg : tg / tc;
    case rlTgDeltaAt20PC: return tc == 0 ? 100 * tg : 100 * tg / tc;
    // From here to rlPF20PC a correction of 0 yields NaN, which KQLogValue reports as 0, and not
    // the uncorrected value.
    case rlPowerFactAt20: return tc == 0 ? nan : PF(tg) / tc;
    case rlPowerFactAt20PC: return tc == 0 ? nan : 100 * PF(tg) / tc;
    // The frequency correction multiplies after the temperature correction has divided: 0.004 /
    // 0.8 * 1.1 = 0.0055.
    case rlTgD20LF: return tc == 0 ? nan : tg / tc * fc;
    case rlTgD20PC: return tc == 0 ? nan : 100 * tg / tc * fc;
    case rlPF20LF: return tc == 0 ? nan : PF(tg) / tc * fc;
    case rlPF20PC: return tc == 0 ? nan : 100 * PF(tg) / tc * fc;
    case rlQF: return tg == 0 ? NoQualityFactor : 1 / tg;
    // The reciprocal of tg / tc: a tan delta of 0.005 with a correction of 0.8 gives 160, where
    // rlQF gives 200.
    case rlQFAt20: return tg == 0 ? NoQualityFactor : tc / tg;
    case rlURMSSqrt3: return std::sqrt(3.0) * R.UEff;
    // Power is converted with the square of the voltage ratio. 3 W measured at 5000 V become 0.75
    // W at 2.5 kV and 12 W at 10 kV. Without a voltage the result is 0, which avoids the division.
    case rlPwrAt2_5kV: return R.UEff == 0 ? 0 : R.RealPower * std::pow(2500 / R.UEff, 2);
    case rlPwrAt10kV: return R.UEff == 0 ? 0 : R.RealPower * std::pow(10000 / R.UEff, 2);
    // Deviation of the test side from the reference in parts per million, positive when the test
    // side is smaller: 0.999 against 1 gives 1000.
    case rlSensDiffUEff: return R.URefSensorEff == 0 ? 0 : (1 - R.UTestSensorEff / R.URefSensorEff) * 1e6;
    case rlSensDiffIEff: return R.IRefEff == 0 ? 0 : (1 - R.ITestEff / R.IRefEff) * 1e6;
    case rlIndex: return Index;
    default: return nan;
    }
}

const TMeasValues FixQuantities[] = {rlTgDelta, rlTgDeltaAt20, rlPowerFactor, rlPowerFactAt20, rlTgD20LF, rlQF,
                                     rlQFAt20};

}  // namespace

double KQLogValue(const RKQgDResults& R, TMeasValues Q, int Index, int Connection)
{
    const double v = RawValue(R, Q, Index, Connection);
    // The one place where NaN and infinity become 0. A record without the quantity therefore still
    // counts in the minimum, maximum and mean, as a 0.
    return std::isfinite(v) ? v : 0.0;
}

QString KQLogAxisLabel(double Value, const QString& Suffix)
{
    // A value that is not finite has no digits to show, so the label is the suffix alone.
    if (!std::isfinite(Value))
        return Suffix;
    QString s = PlainFixedText(Value, 6);
    s.replace(QLatin1Char('.'), FormatSettings().DecimalSeparator);
    return s + Suffix;
}

// ---------------------------------------------------------------------------

TKQResultList::TKQResultList(int AMaxCount, const TMeasValList* AList)
    : MaxCount(std::max(1, AMaxCount)), FMeasValList(AList)
{
}

// Index is not checked here and must lie in 0 to Count() - 1; GetValue tests it before calling.
// Slot turns it into a ring position: with MaxCount 5 and FFirst 3, index 4 is slot 7 % 5 = 2.
// MaxCount must not change while records are held, because Slot counts modulo it.
const RKQgDResults& TKQResultList::Entry(int Index) const { return FRing[size_t(Slot(Index))]; }

void TKQResultList::Add(const RKQgDResults& R)
{
    // Until the ring has reached its size the records are simply appended. FFirst is still 0 then,
    // so slot and index are the same.
    if (FRing.size() < size_t(MaxCount)) {
        FRing.push_back(R);
        ++FCount;
        return;
    }
    // Full: the oldest slot takes the new record.
    if (FCount == MaxCount) {
        // Overwriting comes before advancing FFirst. With three slots holding A, B, C, a new D
        // replaces A in slot 0 and FFirst becomes 1, so the order reads B, C, D.
        FRing[size_t(FFirst)] = R;
        FFirst = (FFirst + 1) % MaxCount;
    } else {
        FRing[size_t(Slot(FCount))] = R;
        ++FCount;
    }
}

void TKQResultList::Clear()
{
    FRing.clear();
    // clear() alone keeps the vector's storage; this asks for it to be given back.
    FRing.shrink_to_fit();
    FFirst = 0;
    FCount = 0;
}

double TKQResultList::GetValue(TMeasValues Q, int Index) const
{
    if (Index < 0 || Index >= FCount)
        return 0;
    return KQLogValue(Entry(Index), Q, Index, Connection);
}

double TKQResultList::GetMax(TMeasValues Q) const
{
    if (FCount == 0)
        return 0;
    // Starts from the first entry and not from 0, so a log of -3 and -5 has the maximum -3.
    double m = GetValue(Q, 0);
    for (int i = 1; i < FCount; ++i)
        m = std::max(m, GetValue(Q, i));
    return m;
}

double TKQResultList::GetMin(TMeasValues Q) const
{
    if (FCount == 0)
        return 0;
    double m = GetValue(Q, 0);
    for (int i = 1; i < FCount; ++i)
        m = std::min(m, GetValue(Q, i));
    return m;
}

double TKQResultList::GetLast() const { return FCount == 0 ? 0 : GetValue(YSelection, FCount - 1); }

double TKQResultList::GetMW() const
{
    if (FCount == 0)
        return 0;
    double sum = 0;
    for (int i = 0; i < FCount; ++i)
        sum += GetValue(YSelection, i);
    return sum / FCount;
}

double TKQResultList::GetStdAbw() const
{
    if (FCount < 2)
        return 0;
    const double mean = GetMW();
    double sum = 0;
    for (int i = 0; i < FCount; ++i) {
        const double d = GetValue(YSelection, i) - mean;
        sum += d * d;
    }
    // For 2, 4 and 6 the mean is 4, the squares add up to 8, and the root of 8 / 2 is 2. The early
    // return for fewer than two entries keeps the divisor above 0.
    return std::sqrt(sum / (FCount - 1));
}

int TKQResultList::FindIdx(TMeasValues Q) const
{
    if (!FMeasValList)
        return -1;
    // Empty catalogue positions are skipped, so the index returned refers to an existing item,
    // which GetUnit relies on.
    for (int i = 0; i < FMeasValList->Count(); ++i)
        if (const TMeasItem* item = FMeasValList->Item(i); item && item->Idx == Q)
            return i;
    return -1;
}

QString TKQResultList::GetUnit(TMeasValues Q) const
{
    const int i = FindIdx(Q);
    if (i < 0)
        return QString();
    return FMeasValList->Item(i)->GetUnit();
}

bool TKQResultList::IsFix(TMeasValues Q) const
{
    if (GetUnit(Q).trimmed() == QLatin1String("%"))
        return true;
    return std::find(std::begin(FixQuantities), std::end(FixQuantities), Q) != std::end(FixQuantities);
}

TKQLogScaling TKQResultList::Scaling(TMeasValues Q) const
{
    TKQLogScaling s;
    const QString unit = GetUnit(Q).trimmed();
    if (!IsFix(Q)) {
        // A power of 1000 from the largest value, and its prefix letter: the
        // exponent of the SI formatter, so the letter always names the factor.
        const double m = GetMax(Q);
        if (m != 0 && std::isfinite(m)) {
            // The clamp keeps the table index e / 3 + 5 within 0 to 10. An exponent of -3, for
            // instance, gives the factor 1000 and table entry 4, so 0.0025 is plotted as 2.5.
            const int e = std::clamp(EngExponent(std::fabs(m)), -15, 15);
            s.Factor = std::pow(10.0, -e);
            s.Prefix = (*SIPrefixTable())[size_t(e / 3 + 5)].trimmed();
        }
    }
    // The blank goes in front even without a prefix or unit. Prefix "m" and unit "A" make " mA".
    s.Suffix = QLatin1Char(' ') + s.Prefix + unit;
    return s;
}

void TKQResultList::SetScope(TScopeChart& Chart) const
{
    if (FCount == 0)
        return;
    // The margins below are shares of the span, so equal values get none: a log of zeros arrives
    // as 0 to 0 and becomes -1e-15 to 1e-15.
    auto widen = [](double& Low, double& High) {
        if (High - Low <= 1e-15) {
            Low -= 1e-15;
            High += 1e-15;
        }
    };
    // 1. X.
    const TKQLogScaling xs = Scaling(XSelection);
    const double xmax = GetMax(XSelection) * xs.Factor, xmin = GetMin(XSelection) * xs.Factor;
    // The lower margin is measured from the already raised upper limit. Values from 0 to 100 give
    // an X axis from -1.05 to 105 and a Y axis from -5.25 to 105.
    double xHigh = xmax + 0.05 * std::fabs(xmax - xmin);
    double xLow = xmin - 0.01 * std::fabs(xHigh - xmin);
    // 2. Y.
    const TKQLogScaling ys = Scaling(YSelection);
    const double ymax = GetMax(YSelection) * ys.Factor, ymin = GetMin(YSelection) * ys.Factor;
    double yHigh = ymax + 0.05 * std::fabs(ymax - ymin);
    double yLow = ymin - 0.05 * std::fabs(yHigh - ymin);
    // 3.
    widen(xLow, xHigh);
    widen(yLow, yHigh);
    // 4. and 5.
    TScopeAxis& bottom = Chart.BottomAxis;
    TScopeAxis& left = Chart.LeftAxis;
    bottom.Automatic = false;
    left.Automatic = false;
    bottom.SetMinMax(xLow, xHigh);
    // Without AdjustYScale the left axis keeps its limits, but its step and its labels are still
    // renewed below.
    if (AdjustYScale)
        left.SetMinMax(yLow, yHigh);
    // The steps are taken after SetMinMax because they depend on the range the axis has by then.
    bottom.Increment = CeilStep125(bottom.Range() / 10);
    left.Increment = CeilStep125(left.Range() / 10);
    // The suffix is captured by value, as the label function stays with the axis after xs and ys
    // are gone.
    bottom.LabelText = [suffix = xs.Suffix](double v) { return KQLogAxisLabel(v, suffix); };
    left.LabelText = [suffix = ys.Suffix](double v) { return KQLogAxisLabel(v, suffix); };
    Chart.Repaint();
}

void TKQResultList::DrawScope(TScopeChart& Chart, TScopeSeries& Series) const
{
    if (FCount == 0)
        return;
    // The factors are computed afresh from the present log. An entry added since SetScope can
    // change them, so the axes have to be set again along with the points.
    const double xf = Scaling(XSelection).Factor, yf = Scaling(YSelection).Factor;
    Series.Clear();
    Series.Points.reserve(size_t(FCount));
    for (int i = 0; i < FCount; ++i)
        Series.AddXY(GetValue(XSelection, i) * xf, GetValue(YSelection, i) * yf);
    Series.Pointer = true;
    Series.Color = clYellow;
    Series.LastPointColor = clRed;
    Chart.Repaint();
}

QString TKQResultList::CsvText() const
{
    const QString sep = FormatSettings().ListSeparator;
    QString text;
    struct TColumn {
        TMeasValues Q;
        bool HasItem;
    };
    std::vector<TColumn> cols;
    QString header;
    if (FMeasValList) {
        for (int i = 0; i < FMeasValList->Count(); ++i) {
            const QString title = FMeasValList->Title(i);
            if (title.trimmed().isEmpty())
                continue;
            const TMeasItem* item = FMeasValList->Item(i);
            // A titled entry without an item still gets a column, filled with 0, so the rows have
            // as many fields as the header.
            cols.push_back({item ? item->Idx : rlDefault, item != nullptr});
            header += Format(QStringLiteral("%s%s "), title, sep);
        }
    }
    text += header + QStringLiteral("\r\n");
    for (int r = 0; r < FCount; ++r) {
        QString line;
        // Values are written unscaled, without the chart's factor or prefix, and with up to 15
        // significant digits.
        for (const TColumn& c : cols)
            line += Format(QStringLiteral("%.15g%s "), c.HasItem ? GetValue(c.Q, r) : 0.0, sep);
        text += line + QStringLiteral("\r\n");
    }
    return text;
}

bool TKQResultList::WriteToFile(const QString& FileName) const
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing file as it was.
    QSaveFile f(FileName);
    bool ok = f.open(QIODevice::WriteOnly);
    if (ok) {
        const QByteArray bytes = CsvText().toUtf8();
        // The order matters: commit is reached only once the whole text has been accepted, and a
        // short write skips it.
        ok = f.write(bytes) == bytes.size() && f.commit();
    }
    if (!ok) {
        ShowMessage(Format(KQConsts::SErrWritingFile(), FileName));
        return false;
    }
    return true;
}
