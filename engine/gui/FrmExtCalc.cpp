/*
 * Plots incoming points on a hand-painted chart and ties the method that supplies them to the life
 * of the window. The method's two callbacks only post queued calls, so AddPoint and SetAxis run in
 * the window's thread and the chart's vectors need no lock. SetAxis begins a new chart by emptying
 * the old one, AddPoint appends to it, and both lead to a repaint that works out the scaling
 * afresh from the stored points.
 */
#include "engine/gui/FrmExtCalc.h"

#include "engine/KQ63xxGlobals.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QColor ColorOf(TFreqVarPointColor c)
{
    switch (c) {
    case fvAqua: return QColor(0, 255, 255);
    case fvBlue: return QColor(0, 0, 255);
    case fvGreen: return QColor(0, 128, 0);
    }
    // Fallback for a value not listed above; the colour reaches AddPoint as a plain int.
    return Qt::black;
}

}  // namespace

TFrmExtCalcChart::TFrmExtCalcChart(QWidget* Parent) : QWidget(Parent)
{
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

void TFrmExtCalcChart::Clear()
{
    Points.clear();
    Spline.clear();
    update();
}

void TFrmExtCalcChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = font();
    f.setPointSizeF(6.5);
    p.setFont(f);
    // The margins hold the labels: 42 pixels at the left for the 40 wide Y texts, 14 below for the
    // X texts.
    const QRectF plot(QPointF(42, 4), QPointF(width() - 6, height() - 14));
    p.setPen(Qt::gray);
    p.drawRect(plot);
    // The phase range of the points, a little wider than they are.
    double lo = 0, hi = 0;
    if (!Points.empty()) {
        lo = hi = Points.front().Y;
        for (const TPoint& pt : Points) {
            lo = std::min(lo, pt.Y);
            hi = std::max(hi, pt.Y);
        }
    }
    // Equal values would make map divide by zero. If all points lie at 2.0, the range becomes
    // 1.999 to 2.001 and, with the margins below, 1.9988 to 2.0012.
    if (hi - lo < 1e-6) {
        lo -= 0.001;
        hi += 0.001;
    }
    const double span = hi - lo;
    lo -= 0.1 * span;
    hi += 0.1 * span;
    const double xSpan = AxisMax > AxisMin ? AxisMax - AxisMin : 1;
    auto map = [&](double x, double y) {
        return QPointF(plot.left() + (x - AxisMin) / xSpan * plot.width(),
                       plot.bottom() - (y - lo) / (hi - lo) * plot.height());
    };
    // Axis labels: "#,##0.######" below, "#,##0.#####" at the left.
    p.setPen(Qt::black);
    if (AxisIncrement > 0) {
        // The small tolerance keeps the last tick when the sum rounds upwards: three steps of 0.1
        // give slightly more than 0.3.
        for (double x = AxisMin; x <= AxisMax + 1e-9; x += AxisIncrement) {
            const QPointF a = map(x, lo);
            p.drawLine(a, a + QPointF(0, 2));
            p.drawText(QRectF(a.x() - 20, plot.bottom() + 2, 40, 10), Qt::AlignHCenter | Qt::AlignTop,
                       QLocale::c().toString(x, 'f', 1));
        }
    }
    for (int k = 0; k <= 2; ++k) {
        const double y = lo + k * (hi - lo) / 2;
        const QPointF a = map(AxisMin, y);
        p.drawText(QRectF(0, a.y() - 5, 40, 10), Qt::AlignRight | Qt::AlignVCenter,
                   QLocale::c().toString(y, 'f', 4));
    }
    // Clipping starts only now because the labels lie outside the plot; points beyond the
    // frequency axis are cut off from here on.
    p.setClipRect(plot);
    if (Spline.size() > 1) {
        p.setPen(QPen(Qt::red, 1));
        for (size_t i = 1; i < Spline.size(); ++i)
            p.drawLine(map(Spline[i - 1].x(), Spline[i - 1].y()), map(Spline[i].x(), Spline[i].y()));
    }
    for (const TPoint& pt : Points) {
        const QPointF c = map(pt.X, pt.Y);
        p.setPen(Qt::black);
        p.setBrush(ColorOf(pt.Color));
        p.drawRect(QRectF(c.x() - 2.5, c.y() - 2.5, 5, 5));
    }
}

// ---------------------------------------------------------------------------

TFrmExtCalc::TFrmExtCalc(TKQGlobal& AGlobal, QWidget* Parent)
    : QWidget(Parent, Qt::Tool | Qt::WindowStaysOnTopHint), G(AGlobal)
{
    setWindowTitle(QStringLiteral("Extended Calculation"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Chart1 = new TFrmExtCalcChart(this);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    FPanel = new QLabel(StatusBar1);
    FPanel->setFixedWidth(50);
    StatusBar1->addWidget(FPanel);
    layout->addWidget(Chart1, 1);
    layout->addWidget(StatusBar1);
    resize(176, 126);

    // FormCreate: the method with the program's host, handed to the global state.
    FHost = CreateKQGlobalFreqVariationHost(G);
    auto method = std::make_unique<TKQFreqVariation>(*FHost, &G.SettingsFile);
    FMethod = method.get();
    move(FMethod->Left, FMethod->Top);
    // The colour travels as an int because a queued call by name needs argument types known to
    // Qt's meta-type system; AddPoint casts it back.
    FMethod->OnChartPoint = [this](double X, double Y, TFreqVarPointColor C) {
        QMetaObject::invokeMethod(this, "AddPoint", Qt::QueuedConnection, Q_ARG(double, X), Q_ARG(double, Y),
                                  Q_ARG(int, int(C)));
    };
    FMethod->OnResetChart = [this](double Min, double Max, double Increment) {
        QMetaObject::invokeMethod(this, "SetAxis", Qt::QueuedConnection, Q_ARG(double, Min), Q_ARG(double, Max),
                                  Q_ARG(double, Increment));
    };
    FHandle = AllocateHWnd(this, [this](TMessage& m) {
        if (m.Msg == wm_FreqVariationNotify)
            ++NotificationsReceived;
    });
    FHost->SetNotifyWindow(FHandle);
    // Comes last, so the method is handed over with its callbacks and notify window already set.
    // FMethod stays behind as a plain pointer.
    G.SetFreqVariation(std::move(method));
}

TFrmExtCalc::~TFrmExtCalc()
{
    // FormDestroy: the method leaves the evaluation before it goes.
    FHost->SetNotifyWindow(0);
    DeallocateHWnd(FHandle);
    // Holding the method in this local keeps FMethod valid for the lines below. It is destroyed at
    // the end of this body, before the member FHost to which it was bound.
    std::unique_ptr<TKQFreqVariationBase> back = G.SetFreqVariation(nullptr);
    if (FMethod) {
        FMethod->Left = pos().x();
        FMethod->Top = pos().y();
        FMethod->OnChartPoint = nullptr;
        FMethod->OnResetChart = nullptr;
        FMethod->StoreSettings();
    }
}

void TFrmExtCalc::closeEvent(QCloseEvent* Event)
{
    // Closing normally just hides the widget, so the method stays in place; the destructor stores
    // the position again later.
    if (FMethod) {
        FMethod->Left = pos().x();
        FMethod->Top = pos().y();
        FMethod->StoreSettings();
    }
    Event->accept();
}

void TFrmExtCalc::ResetChart()
{
    if (FMethod)
        FMethod->ResetChart();
}

void TFrmExtCalc::AddPoint(double X, double Y, int Color)
{
    const auto c = TFreqVarPointColor(Color);
    Chart1->Points.push_back({X, Y, c});
    // Blue points go into both lists: they get a square, count in the Y range, and are joined by
    // the line in order of arrival.
    if (c == fvBlue)
        Chart1->Spline.push_back(QPointF(X, Y));
    FPanel->setText(QString::number(Chart1->Points.size()));
    Chart1->update();
}

void TFrmExtCalc::SetAxis(double Min, double Max, double Increment)
{
    // The repaint requested by Clear is deferred, so it already sees the axis set below.
    Chart1->Clear();
    Chart1->AxisMin = Min;
    // Both fallbacks keep the axis drawable: Min 40, Max 40 and Increment 0 give 40 to 41 in steps
    // of 0.2.
    Chart1->AxisMax = Max > Min ? Max : Min + 1;
    Chart1->AxisIncrement = Increment > 0 ? Increment : (Chart1->AxisMax - Chart1->AxisMin) / 5;
    FPanel->clear();
}
