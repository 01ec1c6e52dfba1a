#pragma once
// The "Extended Calculation" tool window: the frequency-variation method's
// chart of measured points and a status bar. Creating the window creates the
// method and hands it to the global state; destroying it stores the settings
// and takes the method back. The method adds points in the thread that
// evaluates the blocks; they reach the chart as queued calls on the main thread.
#include "engine/KQFreqVariation.h"
#include "platform/Messages.h"

#include <QWidget>

#include <memory>
#include <vector>

class QStatusBar;
class QLabel;
class TKQGlobal;

// The chart: points (small rectangles in their colour), the line through the
// per-frequency means, and a frequency axis set by ResetChart.
class TFrmExtCalcChart : public QWidget {
public:
    explicit TFrmExtCalcChart(QWidget* Parent = nullptr);
    struct TPoint {
        double X, Y;
        TFreqVarPointColor Color;
    };
    std::vector<TPoint> Points;       // srPoints
    std::vector<QPointF> Spline;      // srSpline (the blue means)
    double AxisMin = 0, AxisMax = 1, AxisIncrement = 0.2;
    void Clear();

protected:
    void paintEvent(QPaintEvent* Event) override;
};

class TFrmExtCalc : public QWidget {
    Q_OBJECT
public:
    explicit TFrmExtCalc(TKQGlobal& AGlobal, QWidget* Parent = nullptr);
    ~TFrmExtCalc() override;

    TKQFreqVariation& Method() { return *FMethod; }
    void ResetChart();
    TFrmExtCalcChart* Chart1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    int NotificationsReceived = 0;  // message 1525 (no further reaction)

public slots:
    void AddPoint(double X, double Y, int Color);
    void SetAxis(double Min, double Max, double Increment);

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    TKQGlobal& G;
    std::unique_ptr<TKQFreqVariationHost> FHost;
    TKQFreqVariation* FMethod = nullptr;  // owned by the global state while the window lives
    std::unique_ptr<TKQFreqVariation> FOwnMethod;  // held here when no global state took it
    QLabel* FPanel = nullptr;
    HWND FHandle = 0;
};
