#pragma once
// The grid-fed chart without widgets: the series built from a string grid's
// table (one chosen column against another, or against the first column read
// as date and time), cut into several series by the first column, the
// prefix scaling of the axes and the statistics of the Y column. The painted
// chart (controls/gui) draws these series. Main thread only.
//
// Dates are read with a copy of the formats in force when the chart code was
// first used (never by swapping the process-wide formats); a time-mode row
// whose first cell is not a date and time adds no point. A cell is a point
// and a figure of the statistics only when it reads as a measured value
// (ReadCellValue): a value not measured ("--", "INV"), a formula's error
// text or any other text is neither, on either axis, and names no unit; an
// over-range mark ("> 20.0 TΩm") counts at its bound.
#include "controls/ControlUtils.h"
#include "controls/FStringGridModel.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

enum TNewMeasSeriesAt { nmEmptyLine, nmNewTime, nmNone };
enum TChartListOrder { loNone, loAscending, loDescending };
enum TBSState { bsStart, bsEnd, bsCheckNewSeries, bsNormal };
// The twelve pointer styles a grid series cycles through, in this order.
enum TSeriesPointerStyle {
    psRectangle, psCircle, psTriangle, psDownTriangle, psCross, psDiagCross, psStar, psDiamond,
    psSmallDot, psNothing, psLeftTriangle, psRightTriangle
};

struct TChartValueList {
    std::vector<double> Values;
    bool DateTime = false;
    TChartListOrder Order = loNone;
    double MinValue() const;
    double MaxValue() const;
};

class TChartSeries {
public:
    QString Title;
    TColor Color = clBlue;
    bool Active = true;
    TSeriesPointerStyle Pointer = psRectangle;
    // How the painted chart draws it: a line, or an area filled from the
    // line down to the bottom of the plot (Transparency: percent of the
    // fill that lets the background through), or a bar from 0 to each value
    // (BarWidthPercent of the narrowest spacing of its X values, at least one
    // pixel); on the left axis or on a right axis of its own range.
    enum TKind { skLine, skArea, skBar };
    TKind Kind = skLine;
    bool RightAxis = false;
    int LineWidth = 1;
    int Transparency = 0;
    int BarWidthPercent = 70;
    TChartValueList XValues;
    TChartValueList YValues;
    int Count() const { return int(XValues.Values.size()); }
    // Removes every point.
    void Clear()
    {
        XValues.Values.clear();
        YValues.Values.clear();
    }
    // Adds a point; with an ordered X list the point goes to its place.
    void AddXY(double X, double Y);
};

// The colours the grid series take in turn.
extern const TColor ChartSeriesColors[11];

struct TCalcResults {
    QString UnitLbl;
    int Count = 0;
    double Min = 0, Max = 0, StdDev = 0, Mean = 0, TotalVariance = 0, Variance = 0, SigmaDelta = 0;
};

class TFChartModel;
// function (Sender; ARow; State): TChartSeries (nullptr allowed)
using TOnBuildSeries = std::function<TChartSeries*(TFChartModel* Sender, int ARow, TBSState State)>;

class TFChartModel : public TComponent {
public:
    explicit TFChartModel(TComponent* AOwner = nullptr);
    ~TFChartModel() override;
    QString ClassName() const override { return QStringLiteral("TFChart"); }

    TFStringGridModel* FStringGrid() const { return FGrid; }
    // Binds a grid: its OnChanged becomes DoChange (the previous handler still
    // runs after each rebuild), then BuildSeries.
    void SetFStringGrid(TFStringGridModel* Grid);
    int XSelection() const { return FXSelection; }
    int YSelection() const { return FYSelection; }
    void SetXSelection(int Value);  // stores, raises OnSelectionChange; no rebuild
    void SetYSelection(int Value);
    TNewMeasSeriesAt NewMeasSeriesAt = nmNewTime;
    TChartListOrder DefaultSerieOrder = loNone;
    bool CenterColor = true;
    double ColorScale = 2.0;
    TColor GradientStart = clWhite;
    TColor GradientMid = clBtnFace;
    TColor GradientEnd = clGray;

    QString TitleStr;
    QString XUnit() const { return FXUnit; }
    QString YUnit() const { return FYUnit; }
    double XMultiplier() const { return FXMultiplier; }
    double YMultiplier() const { return FYMultiplier; }
    QString XAxeUnit() const { return FXAxeUnit; }
    QString YAxeUnit() const { return FYAxeUnit; }
    bool LeftAxisExponent() const { return FYMultiplier != 1; }
    static QString AxisValueFormat() { return QStringLiteral("##0.##########"); }

    // Every series of the chart (grid series and others added by code).
    const std::vector<std::unique_ptr<TChartSeries>>& Series() const { return FSeries; }
    TChartSeries* AddSeries(std::unique_ptr<TChartSeries> Series);
    const std::vector<TChartSeries*>& GridSeries() const { return FGridSeries; }

    TOnBuildSeries OnBuildSeries;
    TNotifyEvent OnSelectionChange;
    TNotifyEvent OnAfterDraw;

    void BuildSeries();
    void CalcMultiplier(const QString& XUnitText, const QString& YUnitText);
    TChartSeries* CreateSerie(const QString& ATitle, TColor AColor);
    TChartSeries* FindGridSerieTitle(const QString& ATitle, bool IsExact, int& StartAtGridSerie) const;
    // The statistics of the Y column's measured values as the grid holds
    // them (unscaled; a row whose X is not measured counts too); False when
    // the column has none.
    bool CalcSelected(TCalcResults& ARes) const;
    void DoChange(TComponent* Sender);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;
    // Stores a selection without OnSelectionChange (the axis list's choice).
    void StoreSelection(bool IsX, int Value) { (IsX ? FXSelection : FYSelection) = Value; }
    // The series were built anew (the painted chart repaints).
    virtual void SeriesChanged() {}

private:
    TChartSeries* StartRule(int ARow, TBSState State);
    QString Cell(int ACol, int ARow) const;

    TFStringGridModel* FGrid = nullptr;
    TNotifyEvent FOnStrGridChange;
    int FXSelection = 1;
    int FYSelection = 1;
    QString FXUnit, FYUnit, FXAxeUnit, FYAxeUnit;
    double FXMultiplier = 1, FYMultiplier = 1;
    std::vector<std::unique_ptr<TChartSeries>> FSeries;
    std::vector<TChartSeries*> FGridSeries;
    int FActColor = -1;
    TSeriesPointerStyle FActStyle = psRectangle;
};

// A date and time read with explicit formats (the program's short date and
// long time format; then the same with "/" as date separator). Days since
// 30 Dec 1899, as the original's TDateTime.
bool TryStrToDateTimeWith(const QString& S, const QString& ShortDateFormat, const QString& LongTimeFormat,
                          double& DT);

// Long series on a screen: for every pixel column, the first, last, lowest
// and highest point; drawing these gives the same picture as every point.
struct TColumnPoints {
    int Column = 0;
    double First = 0, Last = 0, Min = 0, Max = 0;
};
std::vector<TColumnPoints> ReduceToPixelColumns(const std::vector<double>& X, const std::vector<double>& Y,
                                                double XMin, double XMax, int Width);
