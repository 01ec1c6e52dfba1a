/*
 * Paints line, area and bar series on a widget and lets the user zoom, scroll, page and choose the
 * plotted columns. paintEvent is the centre: it takes the view from AutoRange or, while FManual is
 * set, from FView, and leaves FRange, FChartRect and FLegendRect behind. The mouse handlers,
 * DataX, DataY and the axis buttons work from these results, so they are meaningful only after a
 * paint. Zooming and scrolling merely change FView and ask for a repaint. With a grid attached, a
 * choice in an axis popup is stored, the series are rebuilt and the zoom is dropped.
 */
#include "controls/gui/FChart.h"

#include "controls/ControlUtils.h"
#include "core/DateTimeText.h"

#include <QDate>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <cmath>

// Returns round tick values inside Min..Max. Count is the wanted number of intervals; the step is
// rounded up from it, so there may be fewer. For 0..100 and 7 the raw step 14.3 becomes 20, giving
// 0, 20, 40, 60, 80, 100. An empty, reversed or non-finite range gives no ticks.
std::vector<double> AxisTicks(double Min, double Max, int Count)
{
    std::vector<double> ticks;
    if (!(Max > Min) || Count < 1 || !std::isfinite(Min) || !std::isfinite(Max))
        return ticks;
    const double raw = (Max - Min) / Count;
    // The power of ten at or below the raw step; the round step is 1, 2, 5 or 10 times this.
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double f : {1.0, 2.0, 5.0, 10.0}) {
        step = f * mag;
        if (step >= raw)
            break;
    }
    // The small tolerance keeps the last tick when repeated adding lands a hair above Max. Values
    // that should be zero are set to exactly 0, or a label could read like 1e-17.
    for (double v = std::ceil(Min / step) * step; v <= Max + step * 1e-9; v += step)
        ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    return ticks;
}

std::vector<double> DateAxisTicks(double Min, double Max, int Count, double& Step)
{
    std::vector<double> ticks;
    Step = 0;
    if (!(Max > Min) || Count < 1 || !std::isfinite(Min) || !std::isfinite(Max) || Max - Min > 3.6e6)
        return ticks;
    const double raw = (Max - Min) / Count;
    constexpr double s = 1.0 / 86400;
    // Steps below a day in days; months and years are stepped on the calendar.
    static const double steps[] = {s,       2 * s,    5 * s,    10 * s,    15 * s,    30 * s,   60 * s,
                                   120 * s, 300 * s,  600 * s,  900 * s,   1800 * s,  3600 * s, 7200 * s,
                                   3 * 3600 * s, 6 * 3600 * s, 12 * 3600 * s, 1, 2, 7, 14};
    // The table is ascending, so the first hit is the finest step that suffices. A raw step above
    // 14 days finds none, leaves Step at 0 and falls through to the calendar part.
    for (double st : steps)
        if (st >= raw) {
            Step = st;
            break;
        }
    if (Step > 0) {
        // Ticks on whole multiples of the step from midnight (weeks from the day zero).
        const double first = std::ceil(Min / Step - 1e-9) * Step;
        // Rounding to whole seconds removes the error that fractions such as 1/86400 pile up,
        // which could otherwise show 11:59:59 in place of 12:00:00.
        for (double v = first; v <= Max + Step * 1e-9; v += Step)
            ticks.push_back(std::round(v / s) * s);
        return ticks;
    }
    int months = 1;
    // 30.44 is the mean month length in days. A raw step of 45 days passes over 1 month (30.44)
    // and takes 2 (60.88). Beyond 1200 months the step stays at 1200.
    for (int m : {1, 2, 3, 6, 12, 24, 60, 120, 240, 600, 1200}) {
        months = m;
        if (m * 30.44 >= raw)
            break;
    }
    Step = months * 30.44;
    // Day 0 of the date values; ticks are converted back to day numbers from here.
    const QDate zero(1899, 12, 30);
    QDate d = zero.addDays(qint64(std::floor(Min)));
    // Starting in January of Min's year makes each later d the first of a month; the ticks before
    // Min are filtered out below.
    d = QDate(d.year(), 1, 1);
    const qint64 lastDay = qint64(std::floor(Max));
    for (int guard = 0; guard < 100000; ++guard) {
        const double v = double(zero.daysTo(d));
        if (v > Max)
            break;
        // Months are counted from year 0, so the ticks do not move when the view scrolls: a step
        // of 3 always gives January, April, July and October, a step of 120 January of years
        // divisible by ten.
        if (v >= Min && (d.year() * 12 + d.month() - 1) % months == 0)
            ticks.push_back(v);
        d = d.addMonths(1);
        if (zero.daysTo(d) > lastDay + 1 && v > Max)
            break;
    }
    return ticks;
}

TFChart::TFChart(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TFChartModel(AOwner)
{
    // Qt no longer clears the background, so paintEvent has to fill the whole widget itself before
    // anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(480, 320);
}

TFChart::~TFChart() { FreePopup(); }

// Closes the popup and forgets its column list; harmless when none is open. The pointer and both
// handlers are cleared before hide(), so an exit event raised by hiding cannot come back in here
// for the same popup. deleteLater is needed because this also runs from within the popup's own
// OnClick and OnExit.
void TFChart::FreePopup()
{
    if (FPopup) {
        TPanelButton* p = FPopup;
        FPopup = nullptr;
        p->OnClick = nullptr;
        p->OnExit = nullptr;
        p->hide();
        p->deleteLater();
    }
    FPopupValues.clear();
}

QString TFChart::GetXTitle() const { return FXSelBtn ? FXSelBtn->Caption() : QString(); }
QString TFChart::GetYTitle() const { return FYSelBtn ? FYSelBtn->Caption() : QString(); }

void TFChart::resizeEvent(QResizeEvent*) { update(); }

// Text of one tick. Step matters for dates only; callers pass 0 for numeric axes.
QString TFChart::AxisLabel(bool IsX, double Value, bool DateTime, double Step) const
{
    QString label;
    if (DateTime) {
        // In the formats of the start: the date from whole days on, the time
        // below a day (with seconds below a minute).
        const TFormatSettings& fs = StartFormatSettings();
        // The separators are taken from the format strings themselves, so the label shows the
        // characters written there.
        TFormatSettings own = fs;
        own.DateSeparator = FirstNonLetter(fs.ShortDateFormat);
        own.TimeSeparator = FirstNonLetter(fs.LongTimeFormat);
        // The small tolerances absorb rounding in steps computed from seconds, so a step of
        // exactly a day or a minute lands in the right branch.
        if (Step >= 1 - 1e-9)
            label = FormatDateTimeWith(fs.ShortDateFormat, Value, own);
        else if (Step >= 60.0 / 86400 - 1e-12)
            label = FormatDateTimeWith(QStringLiteral("hh:nn"), Value, own);
        else
            label = FormatDateTimeWith(fs.LongTimeFormat, Value, own);
    } else {
        label = QString::number(Value, 'g', 10);  // "##0.##########"
    }
    // The handler gets the finished text and comes last, so it can replace it.
    if (OnGetAxisLabel)
        OnGetAxisLabel(const_cast<TFChart*>(this), IsX, Value, label);
    return label;
}

// Finds the range of the active series that have points, with separate Y limits for the left and
// right axis. XDate becomes true as soon as one of them has date X values.
TFChart::TAxisRange TFChart::AutoRange(bool& XDate) const
{
    // The limits start reversed, so an axis without data still has lo > hi at the end, which is
    // how fix recognises it.
    double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300, y2min = 1e300, y2max = -1e300;
    XDate = false;
    const TChartSeries* pageSeries = nullptr;
    for (const auto& s : Series()) {
        if (!s->Active || s->Count() == 0)
            continue;
        if (!pageSeries)
            pageSeries = s.get();
        // Bars keep their whole width inside and their foot at 0.
        double half = 0;
        // Half the smallest gap is added on both sides: bars at 1, 2 and 4 give 0.5 to 4.5. A lone
        // bar is treated as if its gap were 1.
        if (s->Kind == TChartSeries::skBar) {
            const double d = MinXSpacing(*s);
            half = (d > 0 ? d : 1) / 2;
        }
        xmin = std::min(xmin, s->XValues.MinValue() - half);
        xmax = std::max(xmax, s->XValues.MaxValue() + half);
        double& lo = s->RightAxis ? y2min : ymin;
        double& hi = s->RightAxis ? y2max : ymax;
        lo = std::min(lo, s->YValues.MinValue());
        hi = std::max(hi, s->YValues.MaxValue());
        if (s->Kind == TChartSeries::skBar) {
            lo = std::min(lo, 0.0);
            hi = std::max(hi, 0.0);
        }
        XDate = XDate || s->XValues.DateTime;
    }
    // A page replaces the X range only; Y still covers all points, so the vertical scale stays the
    // same while paging. With 250 points and 100 per page, page 3 runs from index 200 to 249.
    // Clamping to the last index keeps a page valid after the series got shorter.
    if (FMaxPointsPerPage > 0 && pageSeries) {
        // The X range of the page's points of the first active series.
        const auto& xs = pageSeries->XValues.Values;
        const size_t from = std::min(xs.size() - 1, size_t(FPage - 1) * size_t(FMaxPointsPerPage));
        const size_t to = std::min(xs.size() - 1, from + size_t(FMaxPointsPerPage) - 1);
        // The X values may run downwards, so the ends are put in order.
        xmin = std::min(xs[from], xs[to]);
        xmax = std::max(xs[from], xs[to]);
    }
    // No data: 0 .. 1; a single value: 1 either side of it.
    auto fix = [](double& lo, double& hi) {
        if (lo > hi) {
            lo = 0;
            hi = 1;
        }
        // Also guards the pixel mapping, which divides by hi - lo.
        if (hi == lo) {
            lo -= 1;
            hi += 1;
        }
    };
    fix(xmin, xmax);
    fix(ymin, ymax);
    fix(y2min, y2max);
    // A little room so the outer points and their pointers are not cut.
    const double padX = (xmax - xmin) * 0.03, padY = (ymax - ymin) * 0.05, padY2 = (y2max - y2min) * 0.05;
    return {xmin - padX, xmax + padX, ymin - padY, ymax + padY, y2min - padY2, y2max + padY2};
}

// Smallest positive distance between X values, found on a sorted copy because the points can be in
// any order. Equal values are skipped: 3, 1, 1, 7 gives 2. The result is 0 when there are no two
// different values, and both callers handle that case.
double TFChart::MinXSpacing(const TChartSeries& Series)
{
    std::vector<double> xs = Series.XValues.Values;
    std::sort(xs.begin(), xs.end());
    double d = 0;
    for (size_t i = 1; i < xs.size(); ++i) {
        const double g = xs[i] - xs[i - 1];
        if (g > 0 && std::isfinite(g) && (d == 0 || g < d))
            d = g;
    }
    return d;
}

bool TFChart::RightAxisShown() const
{
    for (const auto& s : Series())
        if (s->Active && s->RightAxis && s->Count() > 0)
            return true;
    return false;
}

namespace {

// Draws a marker of radius 3 around the point. The extra 1 on right and bottom ends makes up for
// the end pixel the canvas leaves out. Pen and brush stay changed afterwards, so callers must set
// theirs again.
void DrawPointer(TCanvas& c, TSeriesPointerStyle style, int x, int y, TColor color)
{
    const int r = 3;
    c.Pen = TPen{clBlack, 1, psSolid};
    c.Brush = TBrush{color, bsSolid};
    switch (style) {
    case psRectangle: c.Rectangle(x - r, y - r, x + r + 1, y + r + 1); break;
    case psCircle: c.Ellipse(x - r, y - r, x + r + 2, y + r + 2); break;
    case psTriangle: c.Polygon({{x, y - r}, {x + r, y + r}, {x - r, y + r}}); break;
    case psDownTriangle: c.Polygon({{x - r, y - r}, {x + r, y - r}, {x, y + r}}); break;
    case psCross:
        c.Pen.Color = color;
        c.MoveTo(x - r, y); c.LineTo(x + r + 1, y); c.MoveTo(x, y - r); c.LineTo(x, y + r + 1);
        break;
    case psDiagCross:
        c.Pen.Color = color;
        c.MoveTo(x - r, y - r); c.LineTo(x + r + 1, y + r + 1); c.MoveTo(x + r, y - r); c.LineTo(x - r - 1, y + r + 1);
        break;
    case psStar:
        c.Pen.Color = color;
        c.MoveTo(x - r, y); c.LineTo(x + r + 1, y); c.MoveTo(x, y - r); c.LineTo(x, y + r + 1);
        c.MoveTo(x - r, y - r); c.LineTo(x + r + 1, y + r + 1); c.MoveTo(x + r, y - r); c.LineTo(x - r - 1, y + r + 1);
        break;
    case psDiamond: c.Polygon({{x, y - r}, {x + r, y}, {x, y + r}, {x - r, y}}); break;
    case psSmallDot: c.Brush.Color = color; c.FillRect(Rect(x - 1, y - 1, x + 1, y + 1)); break;
    case psNothing: break;
    case psLeftTriangle: c.Polygon({{x - r, y}, {x + r, y - r}, {x + r, y + r}}); break;
    case psRightTriangle: c.Polygon({{x + r, y}, {x - r, y - r}, {x - r, y + r}}); break;
    }
}

}  // namespace

// Lays out from the outside in: title and legend first, then the ranges, then the margins, which
// depend on the label widths and so on the ranges. The plot follows, and the after-draw step comes
// last because it uses the finished rectangles.
void TFChart::paintEvent(QPaintEvent*)
{
    TCanvas c(this);
    const int W = width(), H = height();
    c.Brush.Color = clBtnFace;
    c.FillRect(Rect(0, 0, W, H));
    QFont f = font();
    const QFontMetrics fm(f);
    // Title.
    int titleBottom = 0;
    if (ShowTitle) {
        QFont tf = f;
        tf.setBold(true);
        c.Font.Font = tf;
        c.Font.Color = clNavy;
        c.Brush.Style = bsClear;
        TRect title = Rect(0, 4, W, 4 + fm.height() + 2);
        c.DrawText(TitleStr, title, DT_CENTER | DT_SINGLELINE);
        titleBottom = title.Bottom;
    }
    c.Font.Font = f;
    c.Font.Color = clBlack;

    // Legend in series style.
    int legendW = 0;
    if (ShowLegend) {
        for (const auto& s : Series())
            legendW = std::max(legendW, fm.horizontalAdvance(s->Title));
        // The 40 pixels are the 34 before the text, where the line sample sits, plus 6 behind it.
        // A width of 0 stands for no legend from here on.
        legendW = Series().empty() ? 0 : legendW + 40;
    }
    const int legendH = int(Series().size()) * (fm.height() + 2) + 8;
    const int top = titleBottom + 8;
    FLegendRect = legendW ? QRect(W - legendW - 8, top, legendW, legendH) : QRect();

    // Ranges: the zoomed or scrolled view, else the data (of the page); the
    // right axis always shows its data.
    bool xDate = false;
    const TAxisRange autoRange = AutoRange(xDate);
    // Kept as a member because the mouse handlers translate pixels with the range that is on the
    // screen. The Y2 part is overwritten below, so a zoom does not have to supply it.
    FRange = FManual ? FView : autoRange;
    FRange.Y2Min = autoRange.Y2Min;
    FRange.Y2Max = autoRange.Y2Max;
    const double xmin = FRange.XMin, xmax = FRange.XMax, ymin = FRange.YMin, ymax = FRange.YMax;
    const bool rightAxis = RightAxisShown();

    int left = 28 + fm.horizontalAdvance(QStringLiteral("-0.0000000"));
    int right = (legendW ? FLegendRect.left() : W) - 12;
    int bottom = H - 2 * fm.height() - 30;
    // An estimate for choosing the label ticks: the real plot height is known only after the
    // margins, and these depend on the label widths.
    const int countHeight = std::max(0, bottom - top);
    auto labelWidth = [&](double lo, double hi) {
        int w = 0;
        for (double t : AxisTicks(lo, hi, std::max(2, countHeight / 40)))
            w = std::max(w, c.TextWidth(AxisLabel(false, t, false, 0)));
        return w;
    };
    if (!FStringGrid()) {
        // No axis buttons: the labels (and the axis titles) alone set the margins.
        bottom = H - fm.height() - 10;
        left = 10 + labelWidth(ymin, ymax);
        if (!XTitle.isEmpty())
            bottom -= fm.height() + 2;
        if (!YTitle.isEmpty())
            left += fm.height() + 4;
    }
    // Makes room for the right labels by moving the plot's edge in, leaving the legend where it
    // is.
    if (rightAxis)
        right -= labelWidth(FRange.Y2Min, FRange.Y2Max) + 4;
    FChartRect = QRect(QPoint(left, top), QPoint(right, bottom));
    // Too small to plot. The later steps rely on this, since they divide by width or height less
    // one; the legend and the after-draw step are left out too.
    if (FChartRect.width() < 10 || FChartRect.height() < 10)
        return;

    const QRect& pr = FChartRect;
    c.Brush = TBrush{clWhite, bsSolid};
    c.Pen = TPen{clBlack, 1, psSolid};
    c.Rectangle(pr.left(), pr.top(), pr.right() + 1, pr.bottom() + 1);
    // Maps xmin to the left edge and xmax to the right edge. With left 50, width 101 and a range
    // of 0..10, the value 5 gives 50 + 100 / 2 = 100. DataX is the inverse.
    auto px = [&](double x) { return pr.left() + int(std::lround((x - xmin) / (xmax - xmin) * (pr.width() - 1))); };
    // Pixels count downwards, so the value is measured up from the bottom. The limits are
    // parameters because the right axis has its own.
    auto pyIn = [&](double y, double lo, double hi) {
        return pr.bottom() - int(std::lround((y - lo) / (hi - lo) * (pr.height() - 1)));
    };
    auto py = [&](double y) { return pyIn(y, ymin, ymax); };

    // Grid lines and labels.
    c.Brush.Style = bsClear;
    // About one line every 40 pixels, but never asking for fewer than 2 intervals.
    for (double t : AxisTicks(ymin, ymax, std::max(2, pr.height() / 40))) {
        const int y = py(t);
        c.Pen = TPen{clSilver, 1, psDot};
        c.MoveTo(pr.left() + 1, y);
        c.LineTo(pr.right(), y);
        const QString l = AxisLabel(false, t, false, 0);
        c.TextOut(pr.left() - 6 - c.TextWidth(l), y - fm.height() / 2, l);
    }
    if (rightAxis)
        for (double t : AxisTicks(FRange.Y2Min, FRange.Y2Max, std::max(2, pr.height() / 40))) {
            const int y = pyIn(t, FRange.Y2Min, FRange.Y2Max);
            c.Pen = TPen{clBlack, 1, psSolid};
            c.MoveTo(pr.right(), y);
            c.LineTo(pr.right() + 4, y);
            c.TextOut(pr.right() + 6, y - fm.height() / 2, AxisLabel(false, t, false, 0));
        }
    double step = 0;
    // Date labels are wider and get 120 pixels each instead of 70: a plot 700 wide asks for 5 date
    // intervals or 10 numeric ones.
    const int xCount = std::max(2, pr.width() / (xDate ? 120 : 70));
    const std::vector<double> xTicks = xDate ? DateAxisTicks(xmin, xmax, xCount, step) : AxisTicks(xmin, xmax, xCount);
    for (double t : xTicks) {
        const int x = px(t);
        c.Pen = TPen{clSilver, 1, psDot};
        c.MoveTo(x, pr.top() + 1);
        c.LineTo(x, pr.bottom());
        const QString l = AxisLabel(true, t, xDate, step);
        c.TextOut(x - c.TextWidth(l) / 2, pr.bottom() + 4, l);
    }
    if (!FStringGrid()) {
        c.Brush.Style = bsClear;
        if (!XTitle.isEmpty())
            c.TextOut(pr.center().x() - c.TextWidth(XTitle) / 2, pr.bottom() + 6 + fm.height(), XTitle);
        if (!YTitle.isEmpty()) {
            // Written upwards along the left edge, centred on the plot.
            QPainter& p = c.Painter();
            p.save();
            p.setFont(f);
            p.setPen(ToQColor(clBlack));
            // The origin goes half a text length below the centre because, after the turn by -90
            // degrees, the text runs upwards from it.
            p.translate(4, pr.center().y() + fm.horizontalAdvance(YTitle) / 2);
            p.rotate(-90);
            p.drawText(0, fm.ascent(), YTitle);
            p.restore();
        }
    }

    // Series.
    c.Painter().save();
    // Zoomed or paged series have points outside the view; the clip keeps them off the frame and
    // the labels. The matching restore must come before the legend, which lies outside the plot.
    c.Painter().setClipRect(pr.adjusted(1, 1, -1, -1));
    for (const auto& s : Series()) {
        if (!s->Active || s->Count() == 0)
            continue;
        const double lo = s->RightAxis ? FRange.Y2Min : ymin, hi = s->RightAxis ? FRange.Y2Max : ymax;
        auto sy = [&](double y) { return pyIn(y, lo, hi); };
        const auto& xs = s->XValues.Values;
        const auto& ys = s->YValues.Values;
        // With more than two points per pixel column, drawing each one gains nothing. The points
        // are then reduced to first, last, lowest and highest value per column: for a width of 600
        // this begins at 1201 points.
        const bool longSeries = s->Count() > 2 * pr.width();
        const std::vector<TColumnPoints> cols =
            longSeries ? ReduceToPixelColumns(xs, ys, xmin, xmax, pr.width()) : std::vector<TColumnPoints>();
        if (s->Kind == TChartSeries::skArea) {
            // The fill from the line down to the bottom of the plot.
            QColor fill = ToQColor(s->Color);
            // Turns percent into opacity: 0 is solid, 100 invisible, and 40 gives 255 * 60 / 100 =
            // 153.
            fill.setAlpha(int(std::lround(255.0 * (100 - std::clamp(s->Transparency, 0, 100)) / 100.0)));
            QPainter& p = c.Painter();
            if (longSeries) {
                for (const TColumnPoints& col : cols) {
                    const int y = sy(col.Max);
                    p.fillRect(QRect(pr.left() + col.Column, y, 1, std::max(0, pr.bottom() - y)), fill);
                }
            } else {
                // The outline starts and ends on the bottom edge below the first and last point,
                // which closes the area. The line on top is drawn by the common code further down.
                QPolygon poly;
                poly << QPoint(px(xs[0]), pr.bottom());
                for (size_t i = 0; i < xs.size(); ++i)
                    poly << QPoint(px(xs[i]), sy(ys[i]));
                poly << QPoint(px(xs.back()), pr.bottom());
                p.save();
                p.setPen(Qt::NoPen);
                p.setBrush(fill);
                p.drawPolygon(poly);
                p.restore();
            }
        }
        if (s->Kind == TChartSeries::skBar) {
            // Each value a bar from 0, outlined in black.
            const double d = MinXSpacing(*s);
            // Without a gap to measure, a quarter of the plot width is used.
            const double spacingPx = d > 0 ? d / (xmax - xmin) * (pr.width() - 1) : pr.width() / 4.0;
            // Dividing by 200 takes the percentage and the half in one step: 40 pixels of spacing
            // at 70 percent give 14 on each side, a bar of 29 pixels. At 0 the bar is still one
            // pixel wide.
            const int half = std::max(0, int(spacingPx * std::clamp(s->BarWidthPercent, 1, 100) / 200.0));
            // May lie outside the plot in a zoomed view; the clip then cuts the bar at the edge.
            const int y0 = sy(0);
            c.Pen = TPen{clBlack, 1, psSolid};
            c.Brush = TBrush{s->Color, bsSolid};
            for (size_t i = 0; i < xs.size(); ++i) {
                if (!std::isfinite(ys[i]) || !std::isfinite(xs[i]))
                    continue;
                const int x = px(xs[i]), y = sy(ys[i]);
                // Ordering the two ends lets negative values hang down from the zero line.
                c.Rectangle(x - half, std::min(y, y0), x + half + 1, std::max(y, y0) + 1);
            }
            // Bars have no connecting line or markers.
            continue;
        }
        c.Pen = TPen{s->Color, std::max(1, s->LineWidth), psSolid};
        if (longSeries) {
            bool first = true;
            for (const TColumnPoints& col : cols) {
                const int x = pr.left() + col.Column;
                // Each column is joined from the last value of the previous one to its own first
                // value, then gets a vertical stroke from lowest to highest. The pen finally moves
                // to the column's last value, ready for the next join.
                if (first)
                    c.MoveTo(x, sy(col.First));
                else
                    c.LineTo(x, sy(col.First));
                c.MoveTo(x, sy(col.Min));
                c.LineTo(x, sy(col.Max) - 1);  // both ends lit
                c.MoveTo(x, sy(col.Last));
                first = false;
            }
        } else {
            c.MoveTo(px(xs[0]), sy(ys[0]));
            for (size_t i = 1; i < xs.size(); ++i)
                c.LineTo(px(xs[i]), sy(ys[i]));
            // LineTo leaves out its end pixel, so the last point is set by hand. This also makes a
            // series of one point visible.
            c.SetPixel(px(xs.back()), sy(ys.back()), s->Color);
            // Above 200 points the markers would cover the line.
            if (s->Count() <= 200 && s->Kind == TChartSeries::skLine)
                for (size_t i = 0; i < xs.size(); ++i)
                    DrawPointer(c, s->Pointer, px(xs[i]), sy(ys[i]), s->Color);
        }
    }
    c.Painter().restore();

    // Legend.
    if (legendW) {
        c.Brush = TBrush{clWhite, bsSolid};
        c.Pen = TPen{clBlack, 1, psSolid};
        c.Rectangle(FLegendRect.left(), FLegendRect.top(), FLegendRect.right() + 1, FLegendRect.bottom() + 1);
        int y = FLegendRect.top() + 4;
        // Inactive series are listed as well, with grey text, which is why the legend height
        // counts all of them.
        for (const auto& s : Series()) {
            const int my = y + fm.height() / 2;
            c.Pen = TPen{s->Color, 1, psSolid};
            c.MoveTo(FLegendRect.left() + 6, my);
            c.LineTo(FLegendRect.left() + 28, my);
            DrawPointer(c, s->Pointer, FLegendRect.left() + 17, my, s->Color);
            // DrawPointer leaves a solid brush behind, which would fill the text background.
            c.Brush.Style = bsClear;
            c.Font.Color = s->Active ? clBlack : clGrayText;
            c.TextOut(FLegendRect.left() + 34, y, s->Title);
            y += fm.height() + 2;
        }
        c.Font.Color = clBlack;
    }
    DoAfterDraw();
}

// The flag stops a repaint triggered by the buttons or by the handler from running this step again
// inside itself.
void TFChart::DoAfterDraw()
{
    if (FInAfterDraw)
        return;
    FInAfterDraw = true;
    CreateAxisButtons();
    if (OnAfterDraw)
        OnAfterDraw(this);
    FInAfterDraw = false;
}

// Makes the two axis buttons on first use and afterwards only moves and relabels them. It does
// nothing without a grid, while hidden, or before a paint has set the plot rectangle.
void TFChart::CreateAxisButtons()
{
    TFStringGridModel* g = FStringGrid();
    if (!g || !isVisible() || FChartRect.isEmpty())
        return;
    int w = g->ColWidths(0);
    for (int i = g->FixedCols(); i < g->ColCount(); ++i)
        w = std::max(w, g->ColWidths(i));
    // A tenth more than the widest column, to leave room around the caption.
    w = w * 11 / 10;
    const int rowH = std::max(16, g->RowHeights(0));
    auto setup = [this](TExtStaticText* b) {
        b->SetGradStart(GradientStart);
        b->SetGradMid(GradientMid);
        b->SetGradEnd(GradientEnd);
        b->SetCenterColor(CenterColor);
        b->SetColorScale(ColorScale);
        b->SetCenterText(true);
        b->OnClick = [this](TComponent* s) { AxisPopupOpenClick(s); };
    };
    if (!FYSelBtn) {
        FYSelBtn = new TExtStaticText(nullptr, this);
        FYSelBtn->SetName(QStringLiteral("YSelBtn"));
        setup(FYSelBtn);
    }
    FYSelBtn->SetAngle(90);
    // The caption is turned by 90 degrees, so the height carries the text length: at least half
    // the widget or the text width, but no more than the plot.
    FYSelBtn->setGeometry(4, FChartRect.top(), rowH, std::min(std::max(height() / 2, w), FChartRect.height()));
    FYSelBtn->SetCaption(g->Cells(YSelection(), 0) + YAxeUnit());
    FYSelBtn->show();
    FYSelBtn->raise();
    if (!FXSelBtn) {
        FXSelBtn = new TExtStaticText(nullptr, this);
        FXSelBtn->SetName(QStringLiteral("XSelBtn"));
        setup(FXSelBtn);
    }
    const int xw = std::min(width() / 2, std::max(w, 60));
    // Lines up with the right edge of the legend, or of the widget when there is none.
    const int xl = FLegendRect.isEmpty() ? width() - xw : FLegendRect.right() - xw;
    FXSelBtn->setGeometry(xl, height() - rowH - 8, xw, rowH);
    // An X selection at or above the column count stands for the first column used as date and
    // time, hence the header of column 0.
    FXSelBtn->SetCaption(XSelection() < g->ColCount() ? g->Cells(XSelection(), 0) + XAxeUnit() : g->Cells(0, 0));
    FXSelBtn->show();
    FXSelBtn->raise();
}

// Opens the column list for the clicked button. FPopupValues runs parallel to the lines and maps a
// line back to its column, because hidden columns are left out. With columns 1 to 3 and 2 hidden,
// X gets the values 1, 3 and 4, where 4 is the column count and means the first column.
void TFChart::AxisPopupOpenClick(TComponent* Sender)
{
    TFStringGridModel* g = FStringGrid();
    if (!g || (FPopup && FPopup->IsPopupOpen()))
        return;
    FreePopup();
    const bool isX = Sender == static_cast<TComponent*>(FXSelBtn.data());
    TExtStaticText* btn = isX ? FXSelBtn.data() : FYSelBtn.data();
    if (!btn)
        return;
    auto* p = new TPanelButton(nullptr, this);
    // The Y button stands upright, so its popup swaps width and height and opens beside it.
    if (isX)
        p->setGeometry(btn->geometry());
    else
        p->setGeometry(btn->x() + btn->width(), btn->y() - btn->width(), btn->height(), btn->width());
    p->WordWrap = false;
    p->setFont(font());
    QStringList lines;
    int chosen = -1;
    for (int c = g->FixedCols(); c < g->ColCount(); ++c) {
        if (g->ColWidths(c) <= 0)
            continue;
        lines << MakeStateLine(g->Cells(c, 0), -1);
        FPopupValues.push_back(c);
        // Only the start is compared because the button's caption carries the unit behind the
        // header. If several headers match, the last one counts.
        if (btn->Caption().startsWith(g->Cells(c, 0), Qt::CaseInsensitive))
            chosen = int(lines.size()) - 1;
    }
    // The first column as date and time: an X axis choice only (plotted
    // against itself on Y it would show nothing).
    if (isX) {
        lines << MakeStateLine(g->Cells(0, 0), -1);
        FPopupValues.push_back(g->ColCount());
        if (XSelection() >= g->ColCount())
            chosen = int(lines.size()) - 1;
    }
    // Happens for Y only, as X has at least the first column. The popup has no handlers yet and
    // was never shown, so it can be deleted directly.
    if (lines.isEmpty()) {
        delete p;
        FPopupValues.clear();
        return;
    }
    // No match: X falls back to the date and time line, Y to the first column.
    if (chosen < 0)
        chosen = isX ? int(lines.size()) - 1 : 0;
    p->SetCaptionItems(lines);
    p->SetStateMax(int(lines.size()) - 1);
    p->OnClick = [this](TComponent* s) { AxisPopupCloseClick(s); };
    p->OnExit = [this](TComponent* s) { AxisPopupExit(s); };
    p->SetState(chosen);
    p->SetPressed(false);
    // Tells AxisPopupCloseClick which axis the choice is for: 1 is X, 0 is Y.
    p->Tag = isX ? 1 : 0;
    p->setVisible(false);
    p->SetName(isX ? QStringLiteral("PopupPanelX") : QStringLiteral("PopupPanelY"));
    p->setObjectName(p->Name());
    // Set once the popup is ready; until then AxisPopupCloseClick ignores its clicks.
    FPopup = p;
    p->DoPopup();
}

// Takes over the chosen line. The column is read before FreePopup empties the list, and the popup
// is freed only after OnSelectionChange, which receives it as sender.
void TFChart::AxisPopupCloseClick(TComponent* Sender)
{
    TFStringGridModel* g = FStringGrid();
    if (!g || !FPopup || Sender != static_cast<TComponent*>(FPopup.data()))
        return;
    const int state = FPopup->State();
    if (state < 0 || state >= int(FPopupValues.size()))
        return;
    const int v = FPopupValues[size_t(state)];
    if (FPopup->Tag == 1) {
        StoreSelection(true, v);
        if (FXSelBtn)
            FXSelBtn->SetCaption(v < g->ColCount() ? g->Cells(v, 0) : g->Cells(0, 0));
    } else {
        StoreSelection(false, v);
        if (FYSelBtn)
            FYSelBtn->SetCaption(g->Cells(v, 0));
    }
    // The old zoom belongs to the values of the previous column and would not fit the new ones.
    UndoZoom();
    BuildSeries();
    if (OnSelectionChange)
        OnSelectionChange(Sender);
    FreePopup();
    update();
    // Brings the captions back with their units, which the ones set above lack.
    CreateAxisButtons();
}

void TFChart::AxisPopupExit(TComponent*) { FreePopup(); }

// ---- zoom, scroll and pages ----------------------------------------------------------------------

void TFChart::ZoomRange(const TAxisRange& Range)
{
    // Written as negated comparisons so that NaN limits are refused along with empty and reversed
    // ranges.
    if (!(Range.XMax > Range.XMin) || !(Range.YMax > Range.YMin))
        return;
    FView = Range;
    FManual = true;
    update();
    if (OnZoom)
        OnZoom(this);
}

void TFChart::UndoZoom()
{
    // FManual also marks a scrolled view, so this ends scrolling as well. Nothing is repainted
    // when the view is automatic already.
    if (!FManual)
        return;
    FManual = false;
    update();
}

// Moves one axis to new limits; returns false if the handler refuses or the limits are not
// ascending.
bool TFChart::ScrollAxis(bool IsXAxis, double AMin, double AMax)
{
    bool allow = true;
    if (OnAllowScroll)
        OnAllowScroll(this, IsXAxis, AMin, AMax, allow);
    if (!allow || !(AMax > AMin))
        return false;
    // The first scroll starts from the range on the screen, so the other axis stays where it is.
    if (!FManual) {
        FView = FRange;
        FManual = true;
    }
    if (IsXAxis) {
        FView.XMin = AMin;
        FView.XMax = AMax;
    } else {
        FView.YMin = AMin;
        FView.YMax = AMax;
    }
    update();
    return true;
}

void TFChart::SetMaxPointsPerPage(int Value)
{
    // 0 turns paging off, and negative values count as 0. The page goes back to 1 because the old
    // number may not exist with the new size.
    FMaxPointsPerPage = std::max(0, Value);
    FPage = 1;
    update();
}

int TFChart::NumPages() const
{
    if (FMaxPointsPerPage <= 0)
        return 1;
    // Counts by the first active series with points, the same one AutoRange takes its page from.
    // The division rounds up: 250 points at 100 per page give 349 / 100 = 3 pages.
    for (const auto& s : Series())
        if (s->Active && s->Count() > 0)
            return std::max(1, (s->Count() + FMaxPointsPerPage - 1) / FMaxPointsPerPage);
    return 1;
}

void TFChart::SetPage(int Value)
{
    if (Value < 1 || Value > NumPages() || Value == FPage)
        return;
    FPage = Value;
    // A manual view would take precedence over the page's range, so it is dropped.
    FManual = false;
    update();
    if (OnPageChange)
        OnPageChange(this);
}

double TFChart::DataX(int X) const
{
    const QRect& pr = FChartRect;
    return FRange.XMin + double(X - pr.left()) / std::max(1, pr.width() - 1) * (FRange.XMax - FRange.XMin);
}

// Gives values of the left axis only; the bottom edge is the minimum.
double TFChart::DataY(int Y) const
{
    const QRect& pr = FChartRect;
    return FRange.YMin + double(pr.bottom() - Y) / std::max(1, pr.height() - 1) * (FRange.YMax - FRange.YMin);
}

void TFChart::mousePressEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (!FChartRect.contains(p) || (e->button() != Qt::LeftButton && e->button() != Qt::RightButton)) {
        QWidget::mousePressEvent(e);
        return;
    }
    FDragStart = p;
    FDragButton = e->button();
    // The range at the start of the drag. Scrolling is worked out from this copy, so the moves do
    // not add up.
    FDragRange = FRange;
}

void TFChart::mouseMoveEvent(QMouseEvent* e)
{
    if (FDragButton != Qt::RightButton)
        return;
    // Scrolling: the axes follow the mouse.
    const QPoint p = e->position().toPoint();
    const QRect& pr = FChartRect;
    // Pixels are turned into axis units: with a width of 101 and a range of 0..50, moving 20
    // pixels right gives 10 and the view becomes -10..40. Y takes the opposite sign because pixels
    // count downwards.
    const double dx = double(p.x() - FDragStart.x()) / std::max(1, pr.width() - 1) * (FDragRange.XMax - FDragRange.XMin);
    const double dy = double(p.y() - FDragStart.y()) / std::max(1, pr.height() - 1) * (FDragRange.YMax - FDragRange.YMin);
    if (dx != 0)
        ScrollAxis(true, FDragRange.XMin - dx, FDragRange.XMax - dx);
    if (dy != 0)
        ScrollAxis(false, FDragRange.YMin + dy, FDragRange.YMax + dy);
}

void TFChart::mouseReleaseEvent(QMouseEvent* e)
{
    const Qt::MouseButton b = FDragButton;
    // Cleared before the early returns, so that no release leaves a drag running.
    FDragButton = Qt::NoButton;
    if (b != Qt::LeftButton || e->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    const QPoint p = e->position().toPoint();
    const int dx = p.x() - FDragStart.x(), dy = p.y() - FDragStart.y();
    // Movement under 4 pixels both ways is a click and leaves the zoom alone.
    if (std::abs(dx) < 4 && std::abs(dy) < 4) {
        QWidget::mouseReleaseEvent(e);  // a click
        return;
    }
    // A drag to the lower right zooms into the frame; any other direction, straight lines
    // included, undoes the zoom. The end point is the lower one on the screen, so it supplies the
    // Y minimum.
    if (dx > 0 && dy > 0) {
        ZoomRange({DataX(FDragStart.x()), DataX(p.x()), DataY(p.y()), DataY(FDragStart.y())});
    } else {
        UndoZoom();
    }
}
