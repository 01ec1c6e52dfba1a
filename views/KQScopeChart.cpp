/*
 * Turns axis ranges and point lists into pixels. The tick values come from an axis' increment,
 * PlotRect settles which part of the widget the plot takes, and ToPixelIn maps a chart point into
 * it. paintEvent works in layers (background, grid, axes with labels, traces), so the traces lie
 * on top. It computes plot rectangle and ticks afresh from the public axes and series at each
 * paint, so a caller changes those and then asks for an update. Painting runs in the GUI thread,
 * and changes to axes and series belong there too.
 */
#include "views/KQScopeChart.h"

#include "controls/ControlUtils.h"

#include <QMenu>
#include <QMouseEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

// The values are stored as given: AMin <= AMax is up to the caller, nothing is swapped or checked.
void TScopeAxis::SetMinMax(double AMin, double AMax)
{
    // The bound that keeps Minimum <= Maximum goes first.
    if (AMin > Maximum) {
        // Going from 0..10 to 20..30 raises Maximum to 30 first; with Minimum first the axis would
        // read 20..10 for a moment.
        Maximum = AMax;
        Minimum = AMin;
    } else {
        Minimum = AMin;
        Maximum = AMax;
    }
}

QString ScopeAxisLabel(double Value)
{
    // NaN and infinity have no digits to show, so only the unit is left.
    if (!std::isfinite(Value))
        return QStringLiteral("%");
    return PlainFixedText(Value, 7) + QStringLiteral(" %");
}

// Works with whole multiples k of the increment instead of adding it up, so rounding errors do not
// pile up along the axis. -1..1 with 0.5 gives -1, -0.5, 0, 0.5, 1. An empty result means an axis
// without grid lines and labels.
std::vector<double> ScopeAxisTicks(const TScopeAxis& Axis)
{
    std::vector<double> t;
    const double inc = Axis.Increment;
    // Written as !(inc > 0) so that a NaN increment is turned away as well as 0, the default,
    // which would be a divisor below.
    if (!(inc > 0) || !std::isfinite(Axis.Minimum) || !std::isfinite(Axis.Maximum) || Axis.Range() <= 0)
        return t;
    // Too fine an increment gives no ticks at all rather than a thinned set: a range of 100 with
    // 0.1 would be 1000 steps.
    if (Axis.Range() / inc > 200)
        return t;
    // A billionth of a step of tolerance keeps ticks that miss a bound by rounding: 3 * 0.1 is
    // slightly more than 0.3 and would otherwise be lost on an axis ending at 0.3.
    const double eps = inc * 1e-9;
    for (double k = std::ceil((Axis.Minimum - eps) / inc); k * inc <= Axis.Maximum + eps; k += 1) {
        const double v = k * inc;
        // With Minimum 0 the ceil above yields negative zero; a plain 0.0 is stored, which also
        // makes the exact test for 0 in paintEvent reliable.
        t.push_back(std::fabs(v) < eps ? 0.0 : v);
    }
    return t;
}

TScopeChart::TScopeChart(QWidget* Parent) : QWidget(Parent)
{
    // Qt does not erase the background before a paint now, so paintEvent has to cover the whole
    // widget itself, in both label modes.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TScopeChart::ClearAllSeries()
{
    // Only the points go; the series with their colours and pens stay, so series indices remain
    // valid.
    for (TScopeSeries& s : Series)
        s.Clear();
    update();
}

namespace {

QString BottomLabel(double v) { return QString::number(v, 'g', 6); }

QString LabelOf(const TScopeAxis& Axis, double Value, bool Left)
{
    if (Axis.LabelText)
        return Axis.LabelText(Value);
    return Left ? ScopeAxisLabel(Value) : BottomLabel(Value);
}

// Height 140 gives 10 pixels, 154 and more 11, below 126 it is 8. PlotRect and paintEvent must
// both use this size, or the margins would not fit the painted labels.
int LabelPixelSize(int Height) { return std::max(8, std::min(11, Height / 14)); }

}  // namespace

QRectF TScopeChart::PlotRect() const
{
    // One pixel less than the widget, so that a line on the right or lower edge still falls on its
    // last pixel; at least 1 for a collapsed widget.
    const double w = std::max(1, width() - 1), h = std::max(1, height() - 1);
    if (!LabelsOutside)
        return QRectF(0, 0, w, h);
    QFont f = font();
    f.setPixelSize(LabelPixelSize(height()));
    const QFontMetrics fm(f);
    int labelWidth = 0;
    for (double v : ScopeAxisTicks(LeftAxis))
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(LabelOf(LeftAxis, v, true)));
    // The widest label plus 8 pixels, but at most half the width: a 40 pixel label puts the plot's
    // left edge at 48.
    const double left = std::min(w / 2, double(labelWidth + 8));
    const double top = fm.height() / 2.0 + 1;
    const double bottom = fm.height() + 6;
    // A label centred on the plot's right edge reaches half its width beyond it.
    const double right = fm.horizontalAdvance(QStringLiteral("00000")) / 2.0 + 4;
    return QRectF(left, top, std::max(1.0, w - left - right), std::max(1.0, h - top - bottom));
}

QPointF TScopeChart::ToPixel(double X, double Y) const { return ToPixelIn(PlotRect(), X, Y); }

// Pixels count downwards, so Y is taken off the height: on an axis of -100..100 and 200 pixels, Y
// 50 lands at 50 from the top. An empty or reversed range puts points at the left or bottom edge
// instead of dividing by it. Points outside the range are not clamped; the clip in paintEvent cuts
// them off.
QPointF TScopeChart::ToPixelIn(const QRectF& r, double X, double Y) const
{
    const double xr = BottomAxis.Range(), yr = LeftAxis.Range();
    const double px = xr > 0 ? (X - BottomAxis.Minimum) / xr * r.width() : 0;
    const double py = yr > 0 ? r.height() - (Y - LeftAxis.Minimum) / yr * r.height() : r.height();
    return {r.left() + px, r.top() + py};
}

void TScopeChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRectF plot = PlotRect();
    if (LabelsOutside) {
        p.fillRect(rect(), palette().color(QPalette::Window));
        p.fillRect(plot, ToQColor(BackColor));
    } else {
        p.fillRect(rect(), ToQColor(BackColor));
    }
    QFont f = font();
    f.setPixelSize(LabelPixelSize(height()));
    p.setFont(f);
    const int fh = p.fontMetrics().height();

    // Grid lines at the label increments.
    const std::vector<double> yt = ScopeAxisTicks(LeftAxis), xt = ScopeAxisTicks(BottomAxis);
    QPen grid(ToQColor(GridColor), 1, Qt::DotLine);
    p.setPen(grid);
    for (double v : yt) {
        const double y = ToPixelIn(plot, 0, v).y();
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    for (double v : xt) {
        const double x = ToPixelIn(plot, v, 0).x();
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }

    if (LabelsOutside) {
        // The axes along the plot's left and bottom edges, labels outside.
        p.setPen(QPen(ToQColor(AxisColor), 1));
        p.drawRect(plot);
        // A label equal to the one before it (a range narrower than the
        // labels' resolution) is left out.
        p.setPen(palette().color(QPalette::WindowText));
        QString previous;
        for (double v : yt) {
            const double y = ToPixelIn(plot, 0, v).y();
            const QString t = LabelOf(LeftAxis, v, true);
            if (t == previous)
                continue;
            p.drawText(QRectF(0, y - fh / 2.0, plot.left() - 4, fh), Qt::AlignRight | Qt::AlignVCenter, t);
            previous = t;
        }
        previous.clear();
        // Far enough left that the first label passes the overlap test.
        double lastRight = -1e9;
        for (double v : xt) {
            const double x = ToPixelIn(plot, v, 0).x();
            const QString t = LabelOf(BottomAxis, v, false);
            const double tw = p.fontMetrics().horizontalAdvance(t);
            // lastRight moves only when a label is drawn, so a skipped label does not push out the
            // next one.
            if (x - tw / 2 < lastRight + 4 || t == previous)
                continue;  // no overlapping or repeated labels
            p.drawText(QRectF(x - tw / 2 - 1, plot.bottom() + 3, tw + 2, fh), Qt::AlignHCenter | Qt::AlignTop, t);
            lastRight = x + tw / 2;
            previous = t;
        }
    } else {
        const double w = plot.width(), h = plot.height();
        // The axis lines where their position puts them, with their labels.
        const double axX = std::clamp(LeftAxis.PositionPercent, 0.0, 100.0) / 100.0 * w;
        // Counted from the bottom: 25 percent of a height of 200 gives y 150.
        const double axY = h - std::clamp(BottomAxis.PositionPercent, 0.0, 100.0) / 100.0 * h;
        p.setPen(QPen(ToQColor(AxisColor), 1));
        p.drawLine(QPointF(axX, 0), QPointF(axX, h));
        p.drawLine(QPointF(0, axY), QPointF(w, axY));
        p.setPen(ToQColor(LabelColor));
        for (double v : yt) {
            const double y = ToPixelIn(plot, 0, v).y();
            if (y < fh / 2.0 || y > h - fh / 2.0)
                continue;
            p.drawText(QRectF(axX + 3, y - fh / 2.0, w, fh), Qt::AlignLeft | Qt::AlignVCenter,
                       LabelOf(LeftAxis, v, true));
        }
        for (double v : xt) {
            const double x = ToPixelIn(plot, v, 0).x();
            if (v == 0 || x < 20 || x > w - 20)
                continue;
            // Below the axis line if the text fits there, else above it: height 200, text height
            // 14 and axY 190 would need 206, so the label starts at 175.
            const double ty = axY + fh + 2 > h ? axY - fh - 1 : axY + 1;
            p.drawText(QRectF(x - 40, ty, 80, fh), Qt::AlignHCenter | Qt::AlignTop, LabelOf(BottomAxis, v, false));
        }
    }

    // The traces.
    p.setClipRect(LabelsOutside ? plot.adjusted(-3, -3, 3, 3) : QRectF(rect()));
    for (const TScopeSeries& s : Series) {
        if (s.Points.empty())
            continue;
        if (s.Pointer) {
            const double d = std::max(1, s.PointerSize);
            p.setPen(Qt::NoPen);
            const QColor c = ToQColor(s.Color);
            const size_t n = s.Points.size();
            for (size_t i = 0; i < n; ++i) {
                const QPointF px = ToPixelIn(plot, s.Points[i].x(), s.Points[i].y());
                const bool last = i + 1 == n && s.LastPointColor != clNone;
                p.fillRect(QRectF(px.x() - d / 2, px.y() - d / 2, d, d), last ? ToQColor(s.LastPointColor) : c);
            }
            continue;
        }
        QPen pen(ToQColor(s.Color), std::max(1, s.PenWidth));
        pen.setStyle(s.PenStyle == psDot ? Qt::DotLine : s.PenStyle == psDash ? Qt::DashLine : Qt::SolidLine);
        p.setPen(pen);
        QPolygonF line;
        line.reserve(qsizetype(s.Points.size()));
        for (const QPointF& pt : s.Points)
            line.append(ToPixelIn(plot, pt.x(), pt.y()));
        // A polyline of one point has no segment and would draw nothing.
        if (line.size() == 1)
            p.drawPoint(line.front());
        else
            p.drawPolyline(line);
    }
}

void TScopeChart::mouseReleaseEvent(QMouseEvent* e)
{
    // The widget pressed on also receives a release outside it; dragging off before letting go
    // thus cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        if (OnClick)
            OnClick();
    } else if (e->button() == Qt::RightButton && PopupMenu) {
        PopupMenu->popup(mapToGlobal(e->position().toPoint()));
    }
    QWidget::mouseReleaseEvent(e);
}
