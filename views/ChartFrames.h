#pragma once
// TChartFrame: the course of one heating place over time in a small chart:
// the measured PT100 temperature and the material temperature as lines on
// the left axis, the heater duties as areas (61 % transparent) on the right
// axis, every point at its date and time. The heating setup appends the
// points and writes the heat log; the frame's popup menu clears the data,
// saves the table under a chosen name and copies the chart to the
// clipboard. The chart keeps every point; its painting stays bounded
// because a long series is drawn as the lowest and highest point of each
// pixel column. Main thread only.
#include "controls/FChartModel.h"
#include "platform/Component.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

#include <vector>

class QAction;
class QMenu;
class TFChart;

// A value of the heat log: at most three decimals, "." as decimal sign and
// no grouping ("1000", "23.457", "-0.5").
QString HeatLogNumber(double Value);
// The heat log of a chart: "Time" and every series title, then one line per
// time at which any series has a point, earliest first, with its date and
// time (the program's short date and long time) and each series' value taken
// at exactly that time, empty where a series has none then (a sensor not yet
// plugged in). Every point is on one line, under its own time; series whose
// points share their times (every sensor in from the start) give one line
// per point. Every field is followed by Sep; lines end in
// CR LF; the text is 8-bit (Windows-1252).
QByteArray HeatLogText(const std::vector<const TChartSeries*>& Series, const QString& Sep);

class TChartFrame : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TChartFrame(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TChartFrame() override;
    QString ClassName() const override { return QStringLiteral("TChartFrame"); }

    TFChart* Chart = nullptr;
    // In this order: "PT100", "Mat" (lines), "PWM0", "PWM1" (areas; PWM1
    // inactive at the start). The host may retitle and (de)activate them.
    TChartSeries* srPT100 = nullptr;
    TChartSeries* srMat = nullptr;
    TChartSeries* srPWM = nullptr;
    TChartSeries* srPWM1 = nullptr;
    std::vector<TChartSeries*> AllSeries() const { return {srPT100, srMat, srPWM, srPWM1}; }

    QMenu* pmChart = nullptr;
    QAction* mnClear = nullptr;
    QAction* SaveAsCSV1 = nullptr;
    QAction* CopyBitmap1 = nullptr;
    QAction* CopyWMF1 = nullptr;

    // Appends a point (X: date and time in days); the chart repaints once
    // the event loop turns.
    void AddPoint(TChartSeries* Series, double X, double Y);
    // Writes the table (HeatLogText with the program's list separator) in
    // place of any file of that name; the old file stays untouched when the
    // new one cannot be written. False, and a line in the program log, when
    // the file could not be written.
    bool SaveAsCSV(const QString& AFileName, bool DeleteIfExists);
    // The chart as the clipboard copies take it.
    QImage ChartImage();

    // The popup menu's entries.
    void mnClearClick();
    void SaveAsCSV1Click();
    void CopyBitmap1Click();
    void CopyWMF1Click();

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;
};
