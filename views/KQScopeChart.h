#pragma once
// The chart painter of the live views: a black plot with a left and a
// bottom axis (manual or automatic range, label increment, position of the
// axis line across the plot in percent, label text) and series of (x, y)
// points drawn as lines with their own pen or as square points. No legend,
// no title; the oscilloscope draws its labels inside the plot without
// margins, the result log keeps margins outside the plot for them
// (LabelsOutside). A left click raises OnClick; a right click opens
// PopupMenu when one is set.
#include "platform/Colors.h"
#include "platform/gui/Canvas.h"

#include <QPointF>
#include <QString>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <vector>

class QMenu;

struct TScopeAxis {
    bool Automatic = true;
    double Minimum = 0;
    double Maximum = 0;
    double Increment = 0;
    double PositionPercent = 0;  // where the axis line crosses the other axis' span
    // The text of a label value; empty: ScopeAxisLabel on the left axis, up
    // to six significant digits on the bottom axis.
    std::function<QString(double)> LabelText;
    double Range() const { return Maximum - Minimum; }
    // Sets both bounds, the one first that keeps Minimum <= Maximum on the way.
    void SetMinMax(double AMin, double AMax);
};

struct TScopeSeries {
    TColor Color = clRed;
    int PenWidth = 1;
    TPenStyle PenStyle = psSolid;
    std::vector<QPointF> Points;
    // Points: every point a filled square of PointerSize pixels, no line; the
    // last point in LastPointColor unless that is clNone.
    bool Pointer = false;
    int PointerSize = 3;
    TColor LastPointColor = clNone;
    void Clear() { Points.clear(); }
    void AddXY(double X, double Y) { Points.emplace_back(X, Y); }
    int Count() const { return int(Points.size()); }
};

// The text of a value-axis label: up to seven decimals, no trailing zeros,
// followed by " %".
QString ScopeAxisLabel(double Value);
// The label values of an axis: the multiples of Increment inside the range
// (at most 200 of them).
std::vector<double> ScopeAxisTicks(const TScopeAxis& Axis);

class TScopeChart : public QWidget {
    Q_OBJECT
public:
    explicit TScopeChart(QWidget* Parent = nullptr);

    TScopeAxis LeftAxis;
    TScopeAxis BottomAxis;
    std::vector<TScopeSeries> Series;  // drawn in order
    TColor BackColor = clBlack;
    TColor GridColor = RGBColor(64, 64, 64);
    TColor AxisColor = clGray;
    TColor LabelColor = clSilver;
    QMenu* PopupMenu = nullptr;
    std::function<void()> OnClick;
    // Labels outside the plot: the left axis' labels in a margin at the
    // left, the bottom axis' below the plot; both axis lines at the plot's
    // edges.
    bool LabelsOutside = false;

    void ClearAllSeries();
    void Repaint() { update(); }
    // The pixel of a chart point in the plot rectangle.
    QPointF ToPixel(double X, double Y) const;
    // The plot's rectangle (the whole chart unless LabelsOutside).
    QRectF PlotRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    QPointF ToPixelIn(const QRectF& Plot, double X, double Y) const;
    void mouseReleaseEvent(QMouseEvent* e) override;
};
