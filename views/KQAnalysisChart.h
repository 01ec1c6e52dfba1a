#pragma once
// TKQAnalysisChartFrame: the chart part of a measurement list. A TFChart that
// the host binds to the list's grid plots one column over another; a line of
// statistics (count, minimum, maximum, mean, standard deviation of the
// plotted column) stands under the plot; a click on the chart cycles the point
// order (none, ascending, descending). The chosen columns are kept in the
// settings file (section: the frame's name, keys "Chart.XSelection" and
// "Chart.YSelection") and in the measurement document (children
// "XSelection" and "YSelection" with a "Value" attribute).
//
// The frame also carries named views (grid filter and axis choice per view:
// row n of sgView belongs to tab n of pcViewSelector) behind the menu button
// bnView, which every host keeps hidden. The views live while the program
// runs and are never stored. Main thread only.
#include "controls/gui/FChart.h"
#include "document/XMLDom.h"

#include <QString>
#include <QWidget>

#include <functional>

class QTabBar;
class TLangManager;
class TPanelButton;
class TStringGridModel;

// The frame's texts with their English defaults; TranslateAnalysisChartTexts
// replaces them from the section "KQAnalysisChartFrames" of the common
// language file.
struct TAnalysisChartTexts {
    QString Statistics = QStringLiteral("Nr: %s Min: %s Max: %s Mean: %s StdDev: %s");
    QString EnterViewName = QStringLiteral("Please enter a name for actual selection.");
    QString DeleteView = QStringLiteral("Do you want to delete\r\ncurrent view\r\n%s");
    QString SaveBeforeRename =
        QStringLiteral("Do you want to save current view before,\r\notherwise the actual settings are lost?");
    QString StoreView = QStringLiteral("Do you want to store current view\r\nas '%s'");
};
TAnalysisChartTexts& AnalysisChartTexts();
void TranslateAnalysisChartTexts(TLangManager& LM);

// The statistics line of a chart's plotted column ("" when it has no value).
QString AnalysisStatisticsLine(const TFChartModel& Chart);

class TKQAnalysisChartFrame : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TKQAnalysisChartFrame(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQAnalysisChartFrame() override;
    QString ClassName() const override { return QStringLiteral("TKQAnalysisChartFrame"); }

    void LoadSettings(const QString& IniFileName);
    void StoreSettings(const QString& IniFileName);
    void XMLInitSettings(const TXMLNode& Parent);
    void XMLLoadSettings(const TXMLNode& Parent);
    void XMLStoreSettings(const TXMLNode& Parent);

    void FChart1Click();
    void FChart1AfterDraw(TComponent* Sender);
    // The axis increments of a zoom (not connected to the chart): a 1-2-5
    // step above a tenth of each axis' span of the active series.
    void FChart1Zoom(TComponent* Sender);
    double BottomAxisIncrement = 0, LeftAxisIncrement = 0;

    // The view commands (bnView's items 1..6).
    void bnViewClick(TComponent* Sender);
    void AddView1Click();
    void DeleteView1Click();
    void RenameView1Click();
    void SaveView1Click();
    void PrintActualDiagram();
    void CopyDiagramToClipBoard();
    void pcViewSelectorChange();

    // Handlers kept for hosts (they do nothing, or as said).
    virtual void OnSelectionChange(TComponent*) {}
    void FChart1SelectionChange(TComponent*) {}
    void FChart1GetAxisLabel(TFChart*, bool, double, QString&) {}
    void FChart1PageChange(TComponent*) {}
    TChartSeries* FChart1BuildSeries(TFChartModel*, int, TBSState) { return nullptr; }
    void MLsgMeasDataHasFilter(int, TSGSelection&, bool&) {}
    // Calls OnSelectionChange for the bottom axis.
    void FChart1AllowScroll(bool IsBottomAxis, bool& Allow);

    QWidget* pnDummy = nullptr;
    TFChart* FChart1 = nullptr;
    TStringGridModel* sgView = nullptr;
    TPanelButton* bnView = nullptr;
    QTabBar* pcViewSelector = nullptr;
    // The statistics line as last drawn.
    QString StatisticsText() const { return FStatText; }
    QRect StatisticsRect() const;

    // Opens a file with the desktop's associated program (tests replace it).
    static std::function<void(const QString& FileName)> OpenFile;

private:
    int ActiveView() const;  // the 1-based view of the active tab, 0 none
    bool AskViewName(QString& Name);
    void StoreViewRow(int Row);
    QWidget* FStatLine = nullptr;
    QString FStatText;
};
