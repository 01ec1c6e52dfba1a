/*
 * Turns the rows of a calibration run into a gain factor and a phase correction for one element.
 * CalibResultRow writes what a step measured, and ReadCalResultRows turns grid text back into
 * numbers by the same column positions. FindCorrection takes the rows of one element pair through
 * CorrectionTerms, then finds the factor and the phase with SearchFactor and SearchPhase, which
 * share TScanGrid and FirstMinimum. ApplyCorrection writes the result into the element, and
 * RecordPartner keeps it in TPartnerLists. Relative searches read those lists, so a partner has to
 * be searched and recorded before the elements measured against it.
 */
#include "service/KQCalibCorrection.h"

#include "controls/StringGridModel.h"
#include "core/DateTimeText.h"
#include "core/Format.h"
#include "core/MathConsts.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "engine/KQRanges.h"
#include "platform/FormatSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double CalNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double CalUnitRound = 1.0 / 9007199254740992.0;  // 2^-53
// The running minimum of the scans.
constexpr double ScanStartMin = 1.7e308;
// A window larger than this is evaluated point by point all the same; the
// searches never need one (it guards degenerate rows only).
constexpr int64_t FullScanLimit = 50'000'000;

double RadToDeg(double X) { return X * 180.0 / KQMath::Pi; }

// Zero is refused along with NaN and infinity, because these values end up as numerators and
// denominators of the ratio that is searched.
bool Usable(double X) { return std::isfinite(X) && X != 0; }

// Rows beyond +-720 degrees are no phases (a phase and its correction each lie
// within +-360 degrees); their search could not end.
constexpr double MaxPhaseRad = 4 * KQMath::Pi;

}  // namespace

const TKQCalibTexts& KQCalibTexts()
{
    // Built on the first call and shared from then on, so the returned reference stays valid until
    // the program ends.
    static const TKQCalibTexts t;
    return t;
}

// ---- TScanGrid -------------------------------------------------------------------------------

TScanGrid::TScanGrid(double Start, double End, double Step)
{
    // Written as !(Step > 0) so that a NaN step fails too. The grid is then empty: Count() is 0
    // and FirstMinimum hands back its initial value.
    if (!(Step > 0) || !std::isfinite(Start) || !std::isfinite(End) || !std::isfinite(Step)) {
        FFinite = false;
        return;
    }
    // x is the next grid value and k its index. Each pass either appends a whole run of equally
    // spaced points or falls through to one plain addition, so the segments follow one another
    // without gaps in the index.
    double x = Start;
    int64_t k = 0;
    while (x <= End) {
        // The binary exponent range of x: [2^(e-1), 2^e) in magnitude, unit u.
        int e = 0;
        bool segment = false;
        if (x != 0) {
            std::frexp(x, &e);
            const double u = std::ldexp(1.0, e - 53);
            const double lo = std::ldexp(1.0, e - 1), hi = std::ldexp(1.0, e);
            // A transition x_i -> x_i + Step stays in the range (so it rounds
            // in units of u) while x_i is at most Lim.
            const double lim = x > 0 ? hi - 2 * u - Step : -lo - u - Step;
            if (x <= lim) {
                // The step measured in units of the last place of x. From 2^52 upwards a double
                // has no fractional part left, so frac would say nothing about the rounding; such
                // steps are taken plainly.
                const double q = Step / u;  // exact: u is a power of two
                const double fq = std::floor(q);
                const double frac = q - fq;
                // A tie would round by the parity of each value: step plainly.
                if (frac != 0.5 && q < 4503599627370496.0) {
                    // The increment that really happens is Step rounded to whole units. With Step
                    // 1e-7, q is about 900719925.47 for x in [0.5, 1), so d is 900719925 units; in
                    // [1, 2) the unit doubles, q is about 450359962.74 and d is 450359963 units.
                    // The spacing therefore changes slightly at 1, which is why one formula cannot
                    // cover 0.95 to 1.05.
                    const double d = (frac > 0.5 ? fq + 1 : fq) * u;
                    // A step below half a unit rounds to nothing. It gets no segment, and the
                    // plain step below then notices that x no longer moves.
                    if (d > 0) {
                        // Transitions valid for i <= imax (one less for safety).
                        int64_t imax = int64_t(std::floor((lim - x) / d)) - 1;
                        if (imax >= 0) {
                            // Points x_0 .. x_{imax+1} follow; x_{imax+1} starts the next piece.
                            int64_t n = imax + 1;
                            // Cut at End: the last point <= End.
                            int64_t last = int64_t(std::floor((End - x) / d));
                            // The division above is rounded and may miss the last point by a
                            // little either way, so both loops settle it by comparing real grid
                            // values with End.
                            while (last >= 0 && x + double(last) * d > End)
                                --last;
                            while (x + double(last + 1) * d <= End && last + 1 < n)
                                ++last;
                            // With a cut, End falls inside this run and the grid is complete.
                            // Otherwise all n points are taken and the loop goes on from the point
                            // after them.
                            const bool cut = last + 1 < n;
                            const int64_t count = cut ? last + 1 : n;
                            FSegs.push_back({k, count, x, d});
                            k += count;
                            if (cut) {
                                FCount = k;
                                return;
                            }
                            // Exact, since x and d are whole multiples of u and the result stays
                            // in the same exponent range; it is the value that n single additions
                            // would reach.
                            x = x + double(n) * d;
                            segment = true;
                        }
                    }
                }
            }
        }
        if (segment)
            continue;
        // One plain step.
        FSegs.push_back({k, 1, x, 0});
        ++k;
        const double next = x + Step;
        if (!(next > x)) {
            FFinite = false;  // the step vanishes: the scan would never end
            break;
        }
        x = next;
    }
    FCount = k;
}

double TScanGrid::At(int64_t Index) const
{
    // Finds the first segment that starts after Index and steps back one. Index must lie in 0 ..
    // Count()-1; on an empty grid there is no segment to step back to.
    auto it = std::upper_bound(FSegs.begin(), FSegs.end(), Index,
                               [](int64_t i, const TSeg& s) { return i < s.First; });
    const TSeg& s = *(it - 1);
    // The first point as stored (keeps the sign of a start at -0).
    return Index == s.First ? s.X0 : s.X0 + double(Index - s.First) * s.Step;
}

int64_t TScanGrid::LowerIndex(double X) const
{
    // The values increase with the index.
    int64_t lo = 0, hi = FCount;
    // Halving works because grid values strictly increase. The result can equal Count(), which At
    // does not accept, so callers have to clamp it first.
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (At(mid) < X)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// ---- the searches --------------------------------------------------------------------------------

double TSearchTerms::FactorSum(double F) const
{
    // F * Num / Den is evaluated from left to right, one row after the other. Folding Num / Den
    // into a stored ratio would change the rounding, and with it possibly which grid point wins.
    double s = 0;
    for (size_t i = 0; i < Num.size(); ++i)
        s += F * Num[i] / Den[i] - 1.0;
    return s;
}

double TSearchTerms::PhaseSum(double P) const
{
    double s = 0;
    for (double p : Phi)
        s += p + P;
    return s;
}

namespace {

// The first grid index of the smallest square of Sum, given that the exact
// sum is Slope * x + Intercept and the computed one differs from it by at
// most ErrAt(x).
template <typename TSum, typename TErr>
TFoundValue FirstMinimum(const TScanGrid& Grid, const TSum& Sum, double Slope, double Intercept, const TErr& ErrAt,
                         double Initial)
{
    // Index -1 with the initial value is what the caller gets when the grid is empty or no square
    // compares below the start minimum, for instance because each sum is NaN.
    TFoundValue r{Initial, -1, 0};
    const int64_t n = Grid.Count();
    if (n <= 0)
        return r;
    double best = ScanStartMin;
    auto scan = [&](int64_t From, int64_t To) {
        for (int64_t k = From; k <= To; ++k) {
            const double x = Grid.At(k);
            const double s = Sum(x);
            const double v = s * s;
            ++r.Evaluated;
            // Strictly smaller, so of several equal squares the one with the lowest index stays.
            // The scans must run upwards for this to hold.
            if (v < best) {
                best = v;
                r.Value = x;
                r.Index = k;
            }
        }
    };
    const double xFirst = Grid.At(0), xLast = Grid.At(n - 1);
    // Both error bounds grow with the magnitude of x, so their largest value on the grid is at one
    // of its two ends.
    const double errMax = std::max(ErrAt(xFirst), ErrAt(xLast));
    const bool linear = std::isfinite(Slope) && std::isfinite(Intercept) && Slope != 0 && std::isfinite(errMax);
    // Without a usable slope there is no zero to aim at, so the grid is scanned from its start, up
    // to FullScanLimit points.
    if (!linear) {
        scan(0, std::min(n, FullScanLimit) - 1);
        return r;
    }
    // Around the zero of the exact sum, clamped to the grid.
    const double xStar = -Intercept / Slope;
    // LowerIndex may return n for a zero beyond the last point, and the division may overflow to
    // infinity; the clamp below brings either case to a valid index.
    int64_t kStar = std::isfinite(xStar) ? Grid.LowerIndex(xStar) : (xStar > 0 ? n - 1 : 0);
    kStar = std::clamp<int64_t>(kStar, 0, n - 1);
    // The best of up to five points around the zero sets the mark that others must reach. It only
    // has to be a value that really occurs on the grid: a poorer one widens the window but loses
    // no candidate.
    double bestAbs = std::numeric_limits<double>::infinity();
    for (int64_t k = std::max<int64_t>(0, kStar - 2); k <= std::min(n - 1, kStar + 2); ++k)
        bestAbs = std::min(bestAbs, std::fabs(Sum(Grid.At(k))));
    if (!std::isfinite(bestAbs)) {
        scan(0, std::min(n, FullScanLimit) - 1);
        return r;
    }
    // A point can only compete when its computed sum is within
    // bestAbs * (1 + 1e-12) of zero (a larger one squares to a larger value),
    // so its exact sum lies within that plus twice the error bound.
    const double radius = (bestAbs * (1 + 1e-12) + 2 * errMax) / std::fabs(Slope);
    // Two extra points on each side absorb the rounding of xStar and radius themselves.
    const int64_t lo = std::max<int64_t>(0, Grid.LowerIndex(xStar - radius) - 2);
    const int64_t hi = std::min<int64_t>(n - 1, Grid.LowerIndex(xStar + radius) + 2);
    if (hi - lo + 1 > FullScanLimit) {
        scan(0, std::min(n, FullScanLimit) - 1);
        return r;
    }
    scan(lo, hi);
    return r;
}

}  // namespace

TFoundValue SearchFactor(const TSearchTerms& T, double Start, double End, double Step, double Initial)
{
    const TScanGrid grid(Start, End, Step);
    const size_t n = T.Num.size();
    double slope = 0, absA = 0;
    for (size_t i = 0; i < n; ++i) {
        // The exact sum is F * (sum of Num / Den) - n. For one row with Num 1.001 and Den 1 the
        // slope is 1.001 and the zero lies at F = 0.999001, so only grid points near there are
        // evaluated.
        const double a = T.Num[i] / T.Den[i];
        slope += a;
        absA += std::fabs(a);
    }
    const double intercept = -double(n);
    // A deliberately wide multiple of the unit roundoff that grows with the number of rows. If
    // FactorSum gains operations, this bound has to be checked again, because too small a bound
    // could leave the true winner outside the window.
    const double c = 8 * double(n + 6) * CalUnitRound;
    auto err = [&](double F) { return c * (absA * (std::fabs(F) + 1e-300) * 1.001 + double(n)) + 1e-300; };
    return FirstMinimum(grid, [&](double F) { return T.FactorSum(F); }, slope, intercept, err, Initial);
}

TFoundValue SearchPhase(const TSearchTerms& T, double Start, double End, double Step, double Initial)
{
    const TScanGrid grid(Start, End, Step);
    const size_t n = T.Phi.size();
    // The zero lies at minus the mean phase: 0.001 and 0.003 rad give -0.002. The wider type keeps
    // rounding out of the intercept; the grid points themselves are still judged by PhaseSum in
    // double.
    long double sum = 0;
    double absSum = 0;
    for (double p : T.Phi) {
        sum += p;
        absSum += std::fabs(p);
    }
    const double c = 8 * double(n + 6) * CalUnitRound;
    auto err = [&](double P) { return c * (absSum + double(n) * std::fabs(P)) + 1e-300; };
    return FirstMinimum(grid, [&](double P) { return T.PhaseSum(P); }, double(n), double(sum), err, Initial);
}

// ---- result rows -------------------------------------------------------------------------------

QString CalibNumber(double Value) { return FloatToStr(Value); }

QString CalibDateText(const QDateTime& T)
{
    return DateTimeToStrWith(DateTimeToDays(T), FormatSettings());
}

QStringList CalibResultRow(const TCalibRowInputs& In)
{
    QStringList row;
    row.reserve(22);
    // A missing step cell becomes an empty text, so later columns keep their positions, on which
    // ReadCalResultRows relies.
    auto step = [&](int c) { return c < In.Step.size() ? In.Step[c] : QString(); };
    row << In.Date << CalibNumber(In.Applied) << CalibNumber(In.AppliedFreq);
    row << step(2) << step(3) << step(4) << CalibNumber(In.RefFactor);
    row << step(5) << step(6) << step(7) << CalibNumber(In.TestFactor);
    row << CalibNumber(In.RefMean) << CalibNumber(In.DUTMean);
    double phi = RadToDeg(In.PhiMean);
    if (In.External)
        phi = phi > 0 ? phi - 180 : phi + 180;
    row << CalibNumber(phi);
    row << CalibNumber(RadToDeg(In.TestPhase - In.RefPhase));
    // This and the next two cells are deviations in ppm: reference against test, then each against
    // the applied value. A RefMean of 1.0001 with 1 applied gives about 100 in the second.
    row << CalibNumber((In.RefMean - In.DUTMean) / In.RefMean * 1e6);
    row << CalibNumber((In.RefMean - In.Applied) / In.Applied * 1e6);
    row << CalibNumber((In.DUTMean - In.Applied) / In.Applied * 1e6);
    // Root two turns the effective value of a sine into its peak, shown as a percentage of
    // ADCMaxVolt: 1 against 2.5 gives about 56.6.
    row << CalibNumber(KQMath::Sqrt2 * In.URefSensorEff1st / In.ADCMaxVolt * 100);
    row << CalibNumber(KQMath::Sqrt2 * In.UTestSensorEff1st / In.ADCMaxVolt * 100);
    row << CalibNumber(In.Frequency) + QStringLiteral(" Hz");
    row << step(8);
    return row;
}

// NaN marks a value as not read. Usable and the phase check in CorrectionTerms refuse it, so an
// unread cell drops its row instead of counting as zero.
TCalResultRow::TCalResultRow()
    : Applied(CalNaN), RefFactor(CalNaN), TestFactor(CalNaN), RefReading(CalNaN), TestReading(CalNaN),
      Phase(CalNaN), PhaseCorr(CalNaN)
{
}

namespace {

double CellNumber(const QString& Text, const QString& Unit)
{
    double v = 0;
    const bool ok = Unit.isEmpty() ? StrToFloatSI(Text, v) : StrToFloatUnit(Text, v, Unit);
    return ok ? v : CalNaN;
}

int CellIndex(const QString& Text, bool Rounded)
{
    if (Rounded) {
        const double v = CellNumber(Text, QString());
        // The limit is tested before the conversion, because converting a double outside the range
        // of int is undefined.
        return std::isfinite(v) && std::fabs(v) < 1e9 ? int(Round(v)) : -1;
    }
    int i = 0;
    return TryStrToInt(Trim(Text), i) ? i : -1;
}

}  // namespace

std::vector<TCalResultRow> ReadCalResultRows(const TStringGridModel& Grid, bool External)
{
    const QString unit = External ? QStringLiteral("A") : QStringLiteral("V");
    std::vector<TCalResultRow> rows;
    // Row 0 is skipped. Blank rows are kept as rows of NaN, so element i of the result is always
    // grid row i + 1.
    for (int r = 1; r < Grid.RowCount(); ++r) {
        auto cell = [&](int c) { return c < Grid.ColCount() ? Grid.Cells(c, r) : QString(); };
        TCalResultRow row;
        row.Applied = CellNumber(cell(1), unit);
        row.RefShunt = CellIndex(cell(3), false);
        row.RefGain = CellIndex(cell(5), External);
        row.RefFactor = CellNumber(cell(6), QString());
        row.TestShunt = CellIndex(cell(7), false);
        row.TestGain = CellIndex(cell(9), External);
        row.TestFactor = CellNumber(cell(10), QString());
        row.RefReading = CellNumber(cell(11), unit);
        row.TestReading = CellNumber(cell(12), unit);
        row.Phase = CellNumber(cell(13), QString());
        row.PhaseCorr = CellNumber(cell(14), QString());
        const double f = CellNumber(cell(20), QStringLiteral("Hz"));
        // FindCorrection leaves a frequency of 0 out of its average, so an unreadable cell does
        // not pull the mean down.
        row.Frequency = std::isfinite(f) ? f : 0;
        row.Mark = cell(21);
        rows.push_back(row);
    }
    return rows;
}

// ---- the correction search ---------------------------------------------------------------------

TPartnerLists::TPartnerLists(size_t RefCount, size_t TestCount)
    : RefF(RefCount, 1.0), RefP(RefCount, 0.0), TestF(TestCount, 1.0), TestP(TestCount, 0.0)
{
}

double TPartnerLists::Get(const std::vector<double>& L, int Index, double Default) const
{
    return Index >= 0 && size_t(Index) < L.size() ? L[size_t(Index)] : Default;
}

TSearchTerms CorrectionTerms(const std::vector<TCalResultRow>& Rows, const TCorrectionSearch& S,
                             const TPartnerLists& P, std::vector<int>* Selected)
{
    TSearchTerms t;
    // The factors found earlier for the two elements. A relative search multiplies the partner's
    // reading by its factor, so the element is compared with the corrected partner; with no entry
    // the factor is 1.0.
    const double fTest = P.Get(P.TestF, S.B, 1.0);
    const double fRef = P.Get(P.RefF, S.A, 1.0);
    for (size_t i = 0; i < Rows.size(); ++i) {
        const TCalResultRow& r = Rows[i];
        // External runs identify the pair by shunt, internal ones by gain stage. Both indexes must
        // match, even for a search against the applied value.
        const bool pair = S.External ? (r.RefShunt == S.A && r.TestShunt == S.B)
                                     : (r.RefGain == S.A && r.TestGain == S.B);
        if (!pair)
            continue;
        const double x = r.Applied;
        const double ref = r.RefReading * r.RefFactor;
        const double test = r.TestReading * r.TestFactor;
        const double phi = (r.Phase + r.PhaseCorr) * KQMath::Pi / 180;
        // A row without its applied value, a reading or a phase takes no part.
        if (!Usable(x) || !Usable(r.RefReading) || !Usable(r.TestReading) || !Usable(ref) || !Usable(test) ||
            !std::isfinite(phi) || std::fabs(phi) > MaxPhaseRad)
            continue;
        double num, den;
        if (S.Relative)
            if (S.IsRef) {
                num = ref;
                den = test * fTest;
            } else {
                num = test;
                den = ref * fRef;
            }
        else {
            num = S.IsRef ? ref : test;
            den = x;
        }
        // Checked again because the product with the partner factor can underflow to zero, and the
        // quotient of two finite numbers can still overflow.
        if (!Usable(den) || !std::isfinite(num / den))
            continue;
        t.Num.push_back(num);
        t.Den.push_back(den);
        t.Phi.push_back(phi);
        // Recorded after the last check, so Selected[j] belongs to Num[j], Den[j] and Phi[j]. The
        // report depends on that pairing.
        if (Selected)
            Selected->push_back(int(i));
    }
    return t;
}

TCorrectionResult FindCorrection(const std::vector<TCalResultRow>& Rows, const TCorrectionSearch& S,
                                 const TPartnerLists& P)
{
    const TKQCalibTexts& tx = KQCalibTexts();
    TCorrectionResult res;
    // 1. The average frequency over every row.
    long double fSum = 0;  // wide enough that no sum of doubles overflows
    int fCount = 0;
    for (const TCalResultRow& r : Rows)
        if (r.Frequency != 0 && std::isfinite(r.Frequency)) {
            fSum += r.Frequency;
            ++fCount;
        }
    res.AvgFrequency = fCount > 0 ? double(fSum / fCount) : 0;
    // 2., 3. The rows of the pair.
    std::vector<int> selected;
    const TSearchTerms terms = CorrectionTerms(Rows, S, P, &selected);
    res.Rows = int(selected.size());
    // The result keeps F = 1 and an empty report, which stands for the answer No.
    if (selected.empty())
        return res;
    // 4. The factor.
    const double fStep = 1e-7;
    res.F = SearchFactor(terms, 0.95, 1.05, fStep, 1.0).Value;
    // 5. The external range ends.
    if (S.External && (std::fabs(res.F - 0.95) < fStep || std::fabs(res.F - 1.05) < fStep)) {
        res.Aborted = true;
        res.Message = Format(tx.SNoFactorFound, 0.95, 1.05, 1e-07);
        return res;
    }
    // 6. The phase.
    const double pStep = 1e-8;
    if (S.External) {
        res.Phi = SearchPhase(terms, -0.001, 0.001, pStep, 0).Value;
        if (S.Relative && (std::fabs(res.Phi + 0.001) < pStep || std::fabs(res.Phi - 0.001) < pStep)) {
            res.Aborted = true;
            res.Message = Format(tx.SNoPhiFound, -0.001, 0.001, 1e-08);
            return res;
        }
    } else {
        const double m = std::fabs(*std::min_element(terms.Phi.begin(), terms.Phi.end()));
        // The step does not grow with the range: a smallest phase of 0.5 rad gives -1 to 1 and
        // about 200 million points, which the segments make affordable.
        res.Phi = SearchPhase(terms, -2 * m, 2 * m, pStep, 0).Value;
    }
    // 7. The report.
    const double newFactor = 1 / res.F;
    const double phCorr = RadToDeg(res.Phi);
    QString text;
    QString after;
    bool lastLine = true;
    if (!S.External) {
        if (S.IsRef) {
            text = Format(tx.SRefGainHead, S.A, S.OldFactor, newFactor, phCorr);
            after = S.Relative ? tx.SAfterCorrectionRef : tx.SAfterGerman;
        } else {
            text = Format(tx.SDUTGainHead, S.B, S.OldFactor, newFactor, phCorr);
            after = tx.SAfterCorrectionTest;
        }
    } else if (!S.Relative) {
        if (S.IsRef) {
            text = Format(tx.SRefShuntAbsHead, S.A, S.OldFactor, newFactor, phCorr);
            after = tx.SAfterCorrectionRef;
        } else {
            text = Format(tx.STestShuntAbsHead, S.B, S.OldFactor, newFactor, phCorr);
            after = tx.SAfterGerman;
        }
    } else {
        lastLine = false;
        if (S.IsRef) {
            text = Format(tx.SRefShuntRelHead, S.RefName, S.TestName, S.OldFactor, newFactor, phCorr);
            after = tx.SAfterCorrectionRef;
        } else {
            text = Format(tx.STestShuntRelHead, S.TestName, S.RefName, S.OldFactor, newFactor, phCorr);
            after = tx.SAfterCorrectionTest;
        }
    }
    text += after;
    for (size_t j = 0; j < selected.size(); ++j) {
        const TCalResultRow& r = Rows[size_t(selected[j])];
        const double ref = r.RefReading * r.RefFactor;
        const double test = r.TestReading * r.TestFactor;
        const double corrected = (S.IsRef ? ref : test) * res.F;
        // The error left after the correction. With F = 0.999 and Num / Den = 1.001 the product is
        // 0.999999, reported as -1 ppm.
        const double e = res.F * terms.Num[j] / terms.Den[j] - 1.0;
        text += Format(tx.SReportLine, r.Applied, corrected, e * 1e6, RadToDeg(terms.Phi[j] + res.Phi)) +
                QStringLiteral("\r\n");
    }
    if (lastLine)
        text += tx.SAcceptValue;
    res.Report = text;
    return res;
}

// ---- applying -----------------------------------------------------------------------------------

void ApplyCorrection(TAmplifier& Element, const TCorrectionSearch& S, const TCorrectionResult& R,
                     const TPartnerLists& P)
{
    Element.GainFact = 1 / R.F;
    // The phase found enters with opposite signs on the two sides. With Phi 0.0002 and a partner
    // phase of 0.0001, a relative reference gets 0.0003, while a test element that takes its
    // partner into account gets -0.0001.
    if (S.IsRef) {
        Element.Phase = S.Relative ? R.Phi + P.Get(P.TestP, S.B, 0) : 0;
    } else if (!S.External && S.B == 0) {
        Element.Phase = -R.Phi;
    } else {
        Element.Phase = -R.Phi + P.Get(P.RefP, S.A, 0);
    }
}

void RecordPartner(TPartnerLists& P, const TCorrectionSearch& S, const TCorrectionResult& R, double ElementPhase)
{
    std::vector<double>& f = S.IsRef ? P.RefF : P.TestF;
    std::vector<double>& p = S.IsRef ? P.RefP : P.TestP;
    const int i = S.IsRef ? S.A : S.B;
    if (i < 0)
        return;
    // Factor and phase lists grow together, so one size check serves both. Recording index 3 in
    // empty lists makes four entries, with 1.0 and 0.0 in the first three.
    if (size_t(i) >= f.size()) {
        f.resize(size_t(i) + 1, 1.0);
        p.resize(size_t(i) + 1, 0.0);
    }
    // Stores F and not 1 / F, because CorrectionTerms multiplies the partner's reading by this
    // entry.
    f[size_t(i)] = R.F;
    p[size_t(i)] = ElementPhase;
}

// The order forms a chain. Reference stage 0 is set against the applied value, test stage 0
// against it, and each later step uses a partner from an earlier one: reference 2 needs test 1,
// which needs reference 0. Reordering would make a search use the neutral 1.0 and 0 of a partner
// not yet recorded.
const TInternalStep KQInternalCalibrationSteps[8] = {
    {0, 0, false, true}, {0, 0, true, false}, {1, 0, true, true}, {0, 1, true, false},
    {2, 1, true, true},  {1, 2, true, false}, {3, 2, true, true}, {2, 3, true, false},
};
