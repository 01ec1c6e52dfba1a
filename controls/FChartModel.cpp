/*
 * Builds chart series from the rows of a string grid and works out axis units and statistics. A
 * grid change reaches DoChange, which has BuildSeries drop the old grid series, walk the rows, let
 * StartRule open a series where a new measurement begins and hand the unit texts to
 * CalcMultiplier, which scales the finished points in place. FSeries owns the series and
 * FGridSeries points to those made from the grid, so both lists must change together. CalcSelected
 * reads the grid cells afresh, but takes its unit label from the last CalcMultiplier run.
 * ReduceToPixelColumns stands apart and needs no chart.
 */
#include "controls/FChartModel.h"

#include "controls/ControlUtils.h"
#include "core/DateTimeText.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "platform/FormatSettings.h"

#include <QDate>

#include <algorithm>
#include <cmath>
#include <limits>

// Red is the lowest byte, so 0x0000FF is red and 0xFF0000 blue. CreateSerie runs through indexes 0
// to 10.
const TColor ChartSeriesColors[11] = {0xFF0000, 0x008000, 0x00FFFF, 0x0000FF, 0xFFFF00, 0x00FF00,
                                      0x800080, 0x800000, 0x008080, 0x000080, 0xFF00FF};

// ---- series -----------------------------------------------------------------------------------

double TChartValueList::MinValue() const
{
    return Values.empty() ? 0 : *std::min_element(Values.begin(), Values.end());
}

double TChartValueList::MaxValue() const
{
    return Values.empty() ? 0 : *std::max_element(Values.begin(), Values.end());
}

void TChartSeries::AddXY(double X, double Y)
{
    auto& xs = XValues.Values;
    auto& ys = YValues.Values;
    size_t at = xs.size();
    // upper_bound needs the X values already in this order and puts an equal X behind those
    // present; Y goes in at the same index, which keeps the pairs together. With X values 1 and 3
    // ascending, a new 2 lands at index 1. Without an order the point is appended.
    if (XValues.Order == loAscending)
        at = size_t(std::upper_bound(xs.begin(), xs.end(), X) - xs.begin());
    else if (XValues.Order == loDescending)
        at = size_t(std::upper_bound(xs.begin(), xs.end(), X, std::greater<double>()) - xs.begin());
    xs.insert(xs.begin() + ptrdiff_t(at), X);
    ys.insert(ys.begin() + ptrdiff_t(at), Y);
}

// ---- helpers ----------------------------------------------------------------------------------

bool TryStrToDateTimeWith(const QString& S, const QString& ShortDateFormat, const QString& LongTimeFormat,
                          double& DT)
{
    TFormatSettings fs = StartFormatSettings();
    fs.ShortDateFormat = ShortDateFormat;
    fs.LongTimeFormat = LongTimeFormat;
    fs.DateSeparator = FirstNonLetter(ShortDateFormat);
    fs.TimeSeparator = FirstNonLetter(LongTimeFormat);
    if (TryStrToDateTimeWith(S, DT, fs, true))
        return true;
    // Second try on the same copy: "dd.mm.yyyy" becomes "dd/mm/yyyy", so slashed dates read too.
    fs.ShortDateFormat.replace(QLatin1Char('.'), QLatin1Char('/'));
    fs.DateSeparator = QLatin1Char('/');
    return TryStrToDateTimeWith(S, DT, fs, true);
}

std::vector<TColumnPoints> ReduceToPixelColumns(const std::vector<double>& X, const std::vector<double>& Y,
                                                double XMin, double XMax, int Width)
{
    std::vector<TColumnPoints> cols;
    if (Width <= 0 || !(XMax > XMin))
        return cols;
    // For each pixel column the index of its entry in cols, -1 while it has none; the indexes hold
    // only until cols is sorted.
    std::vector<int> slot(size_t(Width), -1);
    const size_t n = std::min(X.size(), Y.size());
    const double scale = Width / (XMax - XMin);
    for (size_t i = 0; i < n; ++i) {
        const double x = X[i];
        // Written as a negated test so that a NaN in X fails it too.
        if (!(x >= XMin && x <= XMax) || !std::isfinite(Y[i]))
            continue;
        // An x equal to XMax would land one past the end: 0 to 10 on 100 pixels gives 100, brought
        // back to 99.
        const int c = std::min(Width - 1, int((x - XMin) * scale));
        int& s = slot[size_t(c)];
        if (s < 0) {
            s = int(cols.size());
            cols.push_back({c, Y[i], Y[i], Y[i], Y[i]});
        } else {
            TColumnPoints& p = cols[size_t(s)];
            p.Last = Y[i];
            p.Min = std::min(p.Min, Y[i]);
            p.Max = std::max(p.Max, Y[i]);
        }
    }
    // Entries stand in the order their columns were first hit, and X need not be sorted.
    std::sort(cols.begin(), cols.end(), [](const TColumnPoints& a, const TColumnPoints& b) { return a.Column < b.Column; });
    return cols;
}

// ---- the chart ---------------------------------------------------------------------------------

TFChartModel::TFChartModel(TComponent* AOwner) : TComponent(AOwner)
{
    InitControlFormats();  // the formats of the start are kept from here on
    SetXSelection(1);
    SetYSelection(1);
}

TFChartModel::~TFChartModel()
{
    if (FGrid)
        FGrid->RemoveFreeNotification(this);
}

void TFChartModel::SetFStringGrid(TFStringGridModel* Grid)
{
    // Taking the same grid again would save the chart's own handler in FOnStrGridChange, and
    // DoChange would then call itself without end.
    if (Grid == FGrid && Grid)
        return;
    if (FGrid)
        FGrid->RemoveFreeNotification(this);
    FGrid = Grid;
    if (!Grid)
        return;
    // The handler found on the grid is kept before it is replaced; DoChange passes each change on
    // to it.
    FOnStrGridChange = Grid->OnChanged;
    Grid->FreeNotification(this);
    Grid->OnChanged = [this](TComponent* Sender) { DoChange(Sender); };
    BuildSeries();
}

void TFChartModel::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // With FGrid cleared, Cell gives empty texts and BuildSeries returns at once.
    if (Operation == opRemove && AComponent == FGrid)
        FGrid = nullptr;
}

void TFChartModel::SetXSelection(int Value)
{
    FXSelection = Value;
    if (OnSelectionChange)
        OnSelectionChange(this);
}

void TFChartModel::SetYSelection(int Value)
{
    FYSelection = Value;
    if (OnSelectionChange)
        OnSelectionChange(this);
}

TChartSeries* TFChartModel::AddSeries(std::unique_ptr<TChartSeries> Series)
{
    FSeries.push_back(std::move(Series));
    return FSeries.back().get();
}

QString TFChartModel::Cell(int ACol, int ARow) const { return FGrid ? FGrid->Cells(ACol, ARow) : QString(); }

TChartSeries* TFChartModel::CreateSerie(const QString& ATitle, TColor AColor)
{
    auto s = std::make_unique<TChartSeries>();
    s->Pointer = FActStyle;
    s->XValues.Order = DefaultSerieOrder;
    s->YValues.Order = DefaultSerieOrder;
    s->Title = ATitle;
    // The style advances after use, the colour before it: BuildSeries sets FActColor to -1, so the
    // first series takes index 0, and after 10 comes 0 again. A given AColor leaves the colour
    // counter alone but still moves the style.
    FActStyle = FActStyle == psRightTriangle ? psRectangle : TSeriesPointerStyle(FActStyle + 1);
    if (AColor == -1) {
        FActColor = FActColor >= 10 ? 0 : FActColor + 1;
        s->Color = ChartSeriesColors[FActColor];
    } else {
        s->Color = AColor;
    }
    TChartSeries* raw = AddSeries(std::move(s));
    FGridSeries.push_back(raw);
    return raw;
}

TChartSeries* TFChartModel::StartRule(int ARow, TBSState State)
{
    // A blank first cell opens a series only in nmEmptyLine mode. Otherwise nullptr comes back,
    // and BuildSeries adds no points until a later call yields a series.
    const bool qualifies = !IsBlankStr(Cell(0, ARow)) || NewMeasSeriesAt == nmEmptyLine;
    if (!qualifies)
        return nullptr;
    if (OnBuildSeries)
        return OnBuildSeries(this, ARow, State);
    return CreateSerie(Cell(0, ARow), -1);
}

void TFChartModel::BuildSeries()
{
    if (!FGrid)
        return;
    try {
        // Starting over makes a rebuild hand out the same styles and colours in the same order.
        FActStyle = psRectangle;
        FActColor = -1;
        // The grid series go; series other code added stay.
        for (TChartSeries* g : FGridSeries)
            FSeries.erase(std::remove_if(FSeries.begin(), FSeries.end(),
                                         [g](const std::unique_ptr<TChartSeries>& s) { return s.get() == g; }),
                          FSeries.end());
        FGridSeries.clear();
        const int colCount = FGrid->ColCount();
        const int n = FGrid->RowCount();
        // A selection past the last column stands for time: the first column then gives the X
        // heading and later the X values.
        const QString h = FXSelection < colCount ? Cell(FXSelection, 0) : Cell(0, 0);
        TitleStr = Cell(FYSelection, 0) + QLatin1Char('[') + h + QLatin1Char(']');
        const TFormatSettings& fmt = StartFormatSettings();
        QString xt, yt;
        TChartSeries* c = StartRule(1, bsStart);
        QString last;
        int r = 1;
        for (; r < n; ++r) {
            bool skipped = false;
            if (!OnBuildSeries) {
                // Without a handler blank rows only part the series: with first cells "a", "", "b"
                // in rows 1 to 3, row 2 is skipped, and row 3 opens series "b" and may give its
                // first point.
                while (r < n && IsBlankStr(Cell(0, r))) {
                    ++r;
                    skipped = true;
                }
            } else {
                // With a handler StartRule runs for every row, and again on a split below; the
                // second answer then holds.
                c = StartRule(r, bsNormal);
            }
            const QString f = Cell(0, r);
            const bool split = skipped ||
                               (NewMeasSeriesAt == nmNewTime && IsBlankStr(f) && f.compare(last, Qt::CaseInsensitive) != 0) ||
                               (NewMeasSeriesAt == nmEmptyLine && IsBlankStr(f));
            if (split) {
                c = StartRule(r, bsCheckNewSeries);
                last = f;
            }
            if (!c)
                continue;
            c->XValues.DateTime = FXSelection >= colCount;
            c->YValues.DateTime = FYSelection >= colCount;
            // A cell that is no measured value ("--", "INV", a formula's
            // error text, blank) gives no point and no unit; the series goes on.
            const QString yText = Cell(FYSelection, r);
            double y = 0;
            if (!ReadCellValue(yText, y))
                continue;
            if (FXSelection < colCount) {
                c->XValues.DateTime = false;
                const QString xText = Cell(FXSelection, r);
                double x = 0;
                if (!ReadCellValue(xText, x))
                    continue;
                c->AddXY(x, y);
                if (xt.isEmpty())
                    xt = ExtractValueUnit(xText);
                if (yt.isEmpty())
                    yt = ExtractValueUnit(yText);
            } else {
                yt = ExtractValueUnit(yText);
                double dt = 0;
                // xt stays empty on this path, so CalcMultiplier neither scales nor labels the
                // time axis.
                if (TryStrToDateTimeWith(f, fmt.ShortDateFormat, fmt.LongTimeFormat, dt))
                    c->AddXY(dt, y);  // a first cell that is no date adds no point
            }
        }
        if (OnBuildSeries)
            StartRule(r, bsEnd);
        // Must follow the last point, since scaling goes over the stored values once.
        CalcMultiplier(xt, yt);
    } catch (...) {
        // The series made so far stay.
    }
    // Reached after an exception too, so a partial build is also announced.
    SeriesChanged();
}

void TFChartModel::CalcMultiplier(const QString& XUnitText, const QString& YUnitText)
{
    FXAxeUnit.clear();
    FYAxeUnit.clear();
    FXUnit = XUnitText;
    FYUnit = YUnitText;
    double mx = 0, my = 0;
    FXMultiplier = 1;
    FYMultiplier = 1;
    for (const TChartSeries* s : FGridSeries) {
        // Inactive series do not count for the range, yet the factor found is applied to them
        // below.
        if (!s->Active || s->Count() == 0)
            continue;
        const double ax = std::max(std::fabs(s->XValues.MaxValue()), std::fabs(s->XValues.MinValue()));
        const double ay = std::max(std::fabs(s->YValues.MaxValue()), std::fabs(s->YValues.MinValue()));
        mx = std::max(mx, ax);
        my = std::max(my, ay);
    }
    auto exponent = [](double m) {
        const int t = int(std::trunc(std::log10(m)));
        // Rounds down to a power of a thousand: 25000 gives 3, so it is shown as 25; for 0.02 the
        // truncated logarithm is -1, -1 / 3 is 0 and the result -3, so it becomes 20.
        return m >= 1 ? (t / 3) * 3 : ((t / 3) - 1) * 3;
    };
    auto prefix = [](double m) {
        const QString t = FloatToStrModeAuto(1, 1, 3, m, false);
        return t.isEmpty() ? QStringLiteral(" ") : QString(t.back());
    };
    const QString degree(QChar(0xB0));
    const QString xu = XUnitText.trimmed(), yu = YUnitText.trimmed();
    // Percent and degrees take no prefix, and a maximum from 1 to 1000 leaves the values as they
    // are.
    if (!xu.isEmpty() && xu != QLatin1String("%") && xu != degree) {
        const bool numeric = !FGridSeries.empty() && !FGridSeries.front()->XValues.DateTime;
        if (numeric && mx != 0 && (mx < 1 || mx > 1000)) {
            FXMultiplier = std::pow(10.0, -exponent(mx));
            if (FXMultiplier != 1)
                for (TChartSeries* s : FGridSeries)
                    for (double& v : s->XValues.Values)
                        v *= FXMultiplier;
        }
        FXAxeUnit = QLatin1Char('[') + prefix(mx) + XUnitText + QLatin1Char(']');
    } else if (xu == QLatin1String("%") || xu == degree) {
        FXAxeUnit = QLatin1Char('[') + XUnitText + QLatin1Char(']');
    }
    if (!yu.isEmpty() && yu != QLatin1String("%") && yu != degree) {
        if (my != 0 && (my < 1 || my > 1000)) {
            FYMultiplier = std::pow(10.0, -exponent(my));
            if (FYMultiplier != 1)
                for (TChartSeries* s : FGridSeries)
                    for (double& v : s->YValues.Values)
                        v *= FYMultiplier;
        }
        FYAxeUnit = QLatin1Char('[') + prefix(my) + YUnitText + QLatin1Char(']');
    } else if (yu == QLatin1String("%") || yu == degree) {
        FYAxeUnit = QLatin1Char('[') + YUnitText + QLatin1Char(']');
    }
}

TChartSeries* TFChartModel::FindGridSerieTitle(const QString& ATitle, bool IsExact, int& StartAtGridSerie) const
{
    const int count = int(FGridSeries.size());
    if (count == 0)
        return nullptr;
    // Out of range means the last series: with three, -1 looks at index 2 only, as the search runs
    // upwards without wrapping.
    if (StartAtGridSerie < 0 || StartAtGridSerie >= count)
        StartAtGridSerie = count - 1;
    for (int i = StartAtGridSerie; i < count; ++i) {
        const QString& t = FGridSeries[size_t(i)]->Title;
        const bool hit = IsExact ? t.compare(ATitle, Qt::CaseInsensitive) == 0 : t.contains(ATitle);
        if (hit) {
            StartAtGridSerie = i;
            return FGridSeries[size_t(i)];
        }
    }
    return nullptr;
}

bool TFChartModel::CalcSelected(TCalcResults& ARes) const
{
    ARes.Count = 0;
    if (!FGrid || FGrid->RowCount() < 2)
        return false;
    try {
        ARes.UnitLbl.clear();
        std::vector<double> v;
        for (int r = 1; r < FGrid->RowCount(); ++r) {
            double y = 0;
            // Each readable row counts, whichever series it belongs to.
            if (ReadCellValue(Cell(FYSelection, r), y))
                v.push_back(y);
        }
        ARes.Count = int(v.size());
        if (v.empty())
            return false;
        const qsizetype open = FYAxeUnit.indexOf(QLatin1Char('['));
        const qsizetype close = FYAxeUnit.indexOf(QLatin1Char(']'));
        if (open >= 0 && close > open)
            ARes.UnitLbl = FYAxeUnit.mid(open + 1, close - open - 1);
        ARes.Min = *std::min_element(v.begin(), v.end());
        ARes.Max = *std::max_element(v.begin(), v.end());
        double sum = 0;
        for (double x : v)
            sum += x;
        ARes.Mean = sum / double(v.size());
        bool allEqual = true;
        for (double x : v)
            allEqual = allEqual && std::fabs(x - v.front()) <= 1e-20;
        // One value would divide by zero below, and for equal values rounding in the mean could
        // leave a tiny variance.
        if (v.size() == 1 || allEqual) {
            ARes.StdDev = ARes.TotalVariance = ARes.Variance = 0;
        } else {
            // Values 1, 2, 3 have mean 2: the squares 1 + 0 + 1 give TotalVariance 2, Variance 2 /
            // 2 = 1 and StdDev 1.
            double tv = 0;
            for (double x : v)
                tv += (x - ARes.Mean) * (x - ARes.Mean);
            ARes.TotalVariance = tv;
            ARes.Variance = tv / double(v.size() - 1);
            ARes.StdDev = std::sqrt(ARes.Variance);
        }
        return true;
    } catch (...) {
        return false;
    }
}

void TFChartModel::DoChange(TComponent* Sender)
{
    // Rebuilt first, so that the grid's earlier handler and OnSelectionChange find the new series.
    BuildSeries();
    if (FOnStrGridChange)
        FOnStrGridChange(Sender);
    if (OnSelectionChange)
        OnSelectionChange(Sender);
}
