#include "views/KQScopeChart.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

void TScopeAxis::SetMinMax(double AMin, double AMax)
{
    // The bound that keeps Minimum <= Maximum goes first.
    if (AMin > Maximum) {
        Maximum = AMax;
        Minimum = AMin;
    } else {
        Minimum = AMin;
        Maximum = AMax;
    }
}

QString ScopeAxisLabel(double Value)
{
    if (!std::isfinite(Value))
        return QStringLiteral("%");
    QString s = QString::number(Value, 'f', 7);
    if (s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
    }
    if (s == QLatin1String("-0"))
        s = QStringLiteral("0");
    return s + QStringLiteral(" %");
}

std::vector<double> ScopeAxisTicks(const TScopeAxis& Axis)
{
    std::vector<double> t;
    const double inc = Axis.Increment;
    if (!(inc > 0) || !std::isfinite(Axis.Minimum) || !std::isfinite(Axis.Maximum) || Axis.Range() <= 0)
        return t;
    if (Axis.Range() / inc > 200)
        return t;
    const double eps = inc * 1e-9;
    for (double k = std::ceil((Axis.Minimum - eps) / inc); k * inc <= Axis.Maximum + eps; k += 1) {
        const double v = k * inc;
        t.push_back(std::fabs(v) < eps ? 0.0 : v);
    }
    return t;
}

TScopeChart::TScopeChart(QWidget* Parent) : QWidget(Parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TScopeChart::ClearAllSeries()
{
    for (TScopeSeries& s : Series)
        s.Clear();
    update();
}

QPointF TScopeChart::ToPixel(double X, double Y) const
{
    const double w = std::max(1, width() - 1), h = std::max(1, height() - 1);
    const double xr = BottomAxis.Range(), yr = LeftAxis.Range();
    const double px = xr > 0 ? (X - BottomAxis.Minimum) / xr * w : 0;
    const double py = yr > 0 ? h - (Y - LeftAxis.Minimum) / yr * h : h;
    return {px, py};
}

void TScopeChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ToQColor(BackColor));
    const double w = std::max(1, width() - 1), h = std::max(1, height() - 1);
    QFont f = font();
    f.setPixelSize(std::max(8, std::min(11, height() / 14)));
    p.setFont(f);
    const int fh = p.fontMetrics().height();

    // Grid lines at the label increments.
    const std::vector<double> yt = ScopeAxisTicks(LeftAxis), xt = ScopeAxisTicks(BottomAxis);
    QPen grid(ToQColor(GridColor), 1, Qt::DotLine);
    p.setPen(grid);
    for (double v : yt) {
        const double y = ToPixel(0, v).y();
        p.drawLine(QPointF(0, y), QPointF(w, y));
    }
    for (double v : xt) {
        const double x = ToPixel(v, 0).x();
        p.drawLine(QPointF(x, 0), QPointF(x, h));
    }

    // The axis lines where their position puts them, with their labels.
    const double axX = std::clamp(LeftAxis.PositionPercent, 0.0, 100.0) / 100.0 * w;
    const double axY = h - std::clamp(BottomAxis.PositionPercent, 0.0, 100.0) / 100.0 * h;
    p.setPen(QPen(ToQColor(AxisColor), 1));
    p.drawLine(QPointF(axX, 0), QPointF(axX, h));
    p.drawLine(QPointF(0, axY), QPointF(w, axY));
    p.setPen(ToQColor(LabelColor));
    for (double v : yt) {
        const double y = ToPixel(0, v).y();
        if (y < fh / 2.0 || y > h - fh / 2.0)
            continue;
        p.drawText(QRectF(axX + 3, y - fh / 2.0, w, fh), Qt::AlignLeft | Qt::AlignVCenter, ScopeAxisLabel(v));
    }
    for (double v : xt) {
        const double x = ToPixel(v, 0).x();
        if (v == 0 || x < 20 || x > w - 20)
            continue;
        const double ty = axY + fh + 2 > h ? axY - fh - 1 : axY + 1;
        p.drawText(QRectF(x - 40, ty, 80, fh), Qt::AlignHCenter | Qt::AlignTop, QString::number(v, 'g', 6));
    }

    // The traces.
    p.setClipRect(rect());
    for (const TScopeSeries& s : Series) {
        if (s.Points.empty())
            continue;
        QPen pen(ToQColor(s.Color), std::max(1, s.PenWidth));
        pen.setStyle(s.PenStyle == psDot ? Qt::DotLine : s.PenStyle == psDash ? Qt::DashLine : Qt::SolidLine);
        p.setPen(pen);
        QPolygonF line;
        line.reserve(qsizetype(s.Points.size()));
        for (const QPointF& pt : s.Points)
            line.append(ToPixel(pt.x(), pt.y()));
        if (line.size() == 1)
            p.drawPoint(line.front());
        else
            p.drawPolyline(line);
    }
}

void TScopeChart::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        if (OnClick)
            OnClick();
    } else if (e->button() == Qt::RightButton && PopupMenu) {
        PopupMenu->popup(mapToGlobal(e->position().toPoint()));
    }
    QWidget::mouseReleaseEvent(e);
}
