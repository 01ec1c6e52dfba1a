#pragma once
// TKQLogFrame: the result log and trend page ("Data History"). It logs the
// last 1000 result records of the engine (TKQResultList) and plots one
// chosen quantity over another as points on the chart painter (the newest
// point red), with count, last value, minimum, maximum, mean and standard
// deviation of the plotted quantity. The axis labels open a popup list of
// the catalogue (TItemSelector). The buttons write the log as CSV, start the
// engine's raw-data export and load a raw-data file back into the engine.
//
// Bus messages: wm_Calculated (the record of the copied result set, or of
// the mixed set while that detection is on, is copied under the set's lock;
// scaling, drawing and the statistics follow after the lock is released, and
// only while the frame shows), wm_StartupFinished (the curve is cleared once
// with the first result more than 5 s later), wm_SettingsChanged with
// lpUserModeChanged and wm_LanguageChanged (the catalogue again; the
// language change also reloads the settings with the next result).
//
// Settings: section = the frame's component name, keys "XSelection" and
// "YSelection" (the quantities' ordinals). Main thread only.
#include "engine/KQgDResults.h"
#include "platform/Component.h"
#include "platform/Messages.h"
#include "views/ItemSelector.h"
#include "views/KQResultList.h"
#include "views/KQScopeChart.h"

#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class TExtStaticText;
class TPanelButton;

// The frame's own messages (English; a language switch may replace them).
struct TKQLogFrameTexts {
    QString SCaption = QStringLiteral("C Tan Delta [%s]");
    QString SSaveRawDataTitle = QStringLiteral("Save Raw Data");
    QString SLoadRawDataTitle = QStringLiteral("Load Raw Data");
    QString SFilter = QStringLiteral("Comma Separated Values|*.CSV|Binary CSV|*.DCSV");
    // The companion ".cfg" of a raw-data file holds a range or gain the
    // instrument does not have, or no usable reference capacitance.
    QString SBadRawDataSettings =
        QStringLiteral("The settings of the raw data in\r\n%s\r\ndo not fit this instrument (%s).\r\n"
                       "Nothing was loaded.");
    QString SNoRawDataWords = QStringLiteral("The file\r\n%s\r\nholds no raw data.");
};
TKQLogFrameTexts& KQLogFrameTexts();

class TKQLogFrame : public QWidget, public TComponent {
    Q_OBJECT
public:
    static constexpr int LogCapacity = 1000;
    static constexpr uint32_t ClearDelayMs = 5000;
    static constexpr uint32_t ReopenGuardMs = 500;

    explicit TKQLogFrame(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQLogFrame() override;
    QString ClassName() const override { return QStringLiteral("TKQLogFrame"); }
    HWND Handle() const { return FHandle; }

    // ---- components ----
    TScopeChart* DataScope = nullptr;   // Series[0] is Series1
    TExtStaticText* bnXAxis = nullptr;
    TExtStaticText* bnYAxis = nullptr;
    TPanelButton* sbAutoScale = nullptr;
    QLabel* lbValue = nullptr;
    QLabel* lbCount = nullptr;
    QLabel* lbLast = nullptr;
    QLabel* lbMin = nullptr;
    QLabel* lbMax = nullptr;
    QLabel* lbMW = nullptr;
    QLabel* lbStdAbw = nullptr;
    TPanelButton* cbRecord = nullptr;
    TPanelButton* bnSaveResults = nullptr;
    TPanelButton* bnSaveRawData = nullptr;
    TPanelButton* bnLoadRawData = nullptr;
    TPanelButton* bnClrResCurve = nullptr;
    TScopeSeries& Series1() { return DataScope->Series[0]; }

    // ---- state ----
    TKQResultList KQResList{LogCapacity, nullptr};
    std::unique_ptr<TItemSelector> ItemSelector;
    uint32_t FClearCurveTicks = 0;  // tick of a pending delayed clear (0: none)
    bool First = true;              // the settings are still to be loaded
    bool Recording() const;
    // The frame's caption (what a host window could show).
    QString Caption() const { return FCaption; }

    // ---- operations ----
    void AddNewResults(const RKQgDResults& Record);
    void LoadSettings();
    void StoreSettings();
    // Fills the selector from the catalogue.
    void SetAxisLabels();
    // Scale, points and statistics from the log.
    void SetScope();
    void DrawScope();
    void ShowStatistics();
    // Loads a raw-data file and its companion ".cfg" into the engine; false
    // (with a message, nothing changed) when either is unusable.
    bool LoadRawData(const QString& FileName);

    // ---- handlers ----
    void sbAutoScaleClick();
    void cbRecordClick();
    void bnAxisClick(TExtStaticText* Sender);
    void bnClrResCurveClick();
    void bnSaveResultsClick();
    void bnSaveRawDataClick();
    void bnLoadRawDataClick();
    // An item of the selector was chosen.
    void ItemChosen(TItemSelector* Sender, int Quantity, const QString& Text);

    // ---- bus ----
    void WndProc(TMessage& Msg);
    void WMCalculated();
    void WMSettingsChanged(LPARAM Reason);
    void WMStartupFinished();
    void WMLanguageChanged();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void CreateComponents();
    // The engine's present catalogue into the log (it may have been rebuilt).
    void TakeCatalogue();
    QString ValueText(double Value) const;
    static void ShowTwoState(TPanelButton* Button);
    HWND FHandle = 0;
    QString FCaption;
};
