#pragma once
// TFChart: the line chart of a string grid's table, painted by us: title,
// axes with value labels (date and time on a time axis), the grid series as
// lines with pointers (a long series as first, last, lowest and highest point
// per pixel column), a legend in series style, and two axis buttons (the
// gradient static text) whose popup lists choose the plotted columns.
#include "controls/FChartModel.h"
#include "controls/gui/Gradients.h"

#include <QPointer>
#include <QWidget>

class QMenu;

class TFChart : public QWidget, public TFChartModel {
    Q_OBJECT
public:
    explicit TFChart(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TFChart() override;
    QString ClassName() const override { return QStringLiteral("TFChart"); }

    QString YTitle;  // the left axis title (the button shows the column)
    QString GetXTitle() const;
    QString GetYTitle() const;
    // The rectangles the layout gives (chart area, legend, axis titles).
    QRect ChartRect() const { return FChartRect; }
    QRect LegendRect() const { return FLegendRect; }
    TExtStaticText* XSelBtn() const { return FXSelBtn; }
    TExtStaticText* YSelBtn() const { return FYSelBtn; }
    QMenu* AxisPopup() const { return FPopup; }

    void CreateAxisButtons();
    void AxisPopupOpenClick(TComponent* Sender);
    // A column was chosen in the open axis list (its value: a column, or
    // ColCount for the first column as date and time).
    void AxisPopupCloseClick(bool IsX, int Value);

    // Asked for every axis label; may change the text.
    std::function<void(TFChart* Sender, bool IsXAxis, double Value, QString& Label)> OnGetAxisLabel;
    std::function<void(TFChart* Sender, bool& Allow)> OnAllowScroll;
    TNotifyEvent OnPageChange;
    TNotifyEvent OnZoom;

protected:
    void paintEvent(QPaintEvent* e) override;
    void SeriesChanged() override { update(); }
    void resizeEvent(QResizeEvent* e) override;

private:
    void DoAfterDraw();
    QString AxisLabel(bool IsX, double Value, bool DateTime) const;

    QRect FChartRect;
    QRect FLegendRect;
    QPointer<TExtStaticText> FXSelBtn;
    QPointer<TExtStaticText> FYSelBtn;
    QMenu* FPopup = nullptr;
    bool FInAfterDraw = false;
};

// Round steps for an axis from Min to Max with about Count labels.
std::vector<double> AxisTicks(double Min, double Max, int Count);
