#pragma once
// TFChart: the line chart of a string grid's table, painted by us: title,
// axes with value labels (date and time on a time axis), the grid series as
// lines with pointers (a long series as first, last, lowest and highest point
// per pixel column), a legend in series style, and two axis buttons (the
// gradient static text) whose popup lists (a popup panel button) choose the
// plotted columns. A left drag to the lower right zooms into its rectangle
// (to the upper left: back to the whole range), a right drag scrolls the
// axes; with MaxPointsPerPage the X axis shows one page of points at a time.
#include "controls/FChartModel.h"
#include "controls/gui/Gradients.h"
#include "controls/gui/PanelButton.h"

#include <QPointer>
#include <QWidget>

class TFChart : public QWidget, public TFChartModel {
    Q_OBJECT
public:
    explicit TFChart(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TFChart() override;
    QString ClassName() const override { return QStringLiteral("TFChart"); }

    QString YTitle;  // the left axis title (the button shows the column)
    // The bottom axis title. Without a grid (no axis buttons) both titles
    // are written beside their axes when set.
    QString XTitle;
    // The title line and the legend; without a grid (no axis buttons) the
    // plot takes the room the axis labels leave.
    bool ShowTitle = true;
    bool ShowLegend = true;
    QString GetXTitle() const;
    QString GetYTitle() const;
    // The rectangles the layout gives (chart area, legend, axis titles).
    QRect ChartRect() const { return FChartRect; }
    QRect LegendRect() const { return FLegendRect; }
    TExtStaticText* XSelBtn() const { return FXSelBtn; }
    TExtStaticText* YSelBtn() const { return FYSelBtn; }
    // The open axis list (nullptr when none is open).
    TPanelButton* AxisPopup() const { return FPopup; }
    // The column (or ColCount: the first column as date and time) of each
    // entry of the open axis list.
    const std::vector<int>& AxisPopupValues() const { return FPopupValues; }

    void CreateAxisButtons();
    void AxisPopupOpenClick(TComponent* Sender);
    // A state of the open axis list was chosen.
    void AxisPopupCloseClick(TComponent* Sender);
    // The axis list closed without a choice.
    void AxisPopupExit(TComponent* Sender);

    // ---- zoom, scroll and pages
    // Y2: the right axis (series with RightAxis), always the data's range.
    struct TAxisRange {
        double XMin = 0, XMax = 1, YMin = 0, YMax = 1, Y2Min = 0, Y2Max = 1;
    };
    // An active series with points is on the right axis.
    bool RightAxisShown() const;
    // The narrowest spacing of a series' distinct X values (0 with fewer
    // than two).
    static double MinXSpacing(const TChartSeries& Series);
    // The ranges of the last painting.
    TAxisRange AxisRange() const { return FRange; }
    bool Zoomed() const { return FManual; }
    // Shows the data range given (raises OnZoom).
    void ZoomRange(const TAxisRange& Range);
    // Back to the whole range.
    void UndoZoom();
    // Moves the X (IsXAxis) or Y axis to AMin..AMax, after OnAllowScroll.
    bool ScrollAxis(bool IsXAxis, double AMin, double AMax);
    // 0: no paging. Else the X axis shows this many points of the first
    // active series per page.
    int MaxPointsPerPage() const { return FMaxPointsPerPage; }
    void SetMaxPointsPerPage(int Value);
    int Page() const { return FPage; }
    int NumPages() const;
    // Pages count from 1; a page outside 1..NumPages is not taken.
    void SetPage(int Value);
    void NextPage() { SetPage(FPage + 1); }
    void PreviousPage() { SetPage(FPage - 1); }

    // Asked for every axis label; may change the text.
    std::function<void(TFChart* Sender, bool IsXAxis, double Value, QString& Label)> OnGetAxisLabel;
    // Asked before an axis scrolls; may change the new range or refuse it.
    std::function<void(TFChart* Sender, bool IsXAxis, double& AMin, double& AMax, bool& AllowScroll)> OnAllowScroll;
    TNotifyEvent OnPageChange;
    TNotifyEvent OnZoom;

protected:
    void paintEvent(QPaintEvent* e) override;
    void SeriesChanged() override { update(); }
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void DoAfterDraw();
    void FreePopup();
    QString AxisLabel(bool IsX, double Value, bool DateTime, double Step) const;
    // The data ranges without zoom or scroll (the page's X range with paging).
    TAxisRange AutoRange(bool& XDate) const;
    double DataX(int X) const;
    double DataY(int Y) const;

    QRect FChartRect;
    QRect FLegendRect;
    QPointer<TExtStaticText> FXSelBtn;
    QPointer<TExtStaticText> FYSelBtn;
    QPointer<TPanelButton> FPopup;
    std::vector<int> FPopupValues;
    bool FInAfterDraw = false;
    TAxisRange FRange;
    TAxisRange FView;
    bool FManual = false;
    int FMaxPointsPerPage = 0;
    int FPage = 1;
    QPoint FDragStart;
    Qt::MouseButton FDragButton = Qt::NoButton;
    TAxisRange FDragRange;
};

// Round steps for an axis from Min to Max with about Count labels.
std::vector<double> AxisTicks(double Min, double Max, int Count);
// Steps of a date-and-time axis (days since 30 Dec 1899): seconds, minutes,
// hours, days, months or years, whichever gives about Count labels. Step
// receives the step in days (a month counts 30.44 days).
std::vector<double> DateAxisTicks(double Min, double Max, int Count, double& Step);
