#pragma once
// TKQ6350ManualFrame: the C tan delta page. The live readings of the
// measuring unit at the top, below them the sample identifier, the test
// voltage and frequency and the Record button beside the heating and cell
// strip, then the results list (at least MinListRows rows in sight; the
// readings give way on a small window). The main window's F1 switches the page's high
// voltage (SetHVOn / SetHVOff); the switch itself is the engine side's
// ManualSetHVOn / ManualSetHVOff (owner mark, source, heating lamp).
//
// The page has its own window on the notification bus (Handle(), registered
// by the main window): 1377, 1425, 1426, 1430, 1431, 1434, 1438, 1447 and
// 1627. Its results grid is the document's KQ/MeasData/Grid, the list's
// chart choices its KQ/MeasData/Analysis. Main thread only.
#include "controls/ControlTypes.h"
#include "engine/KQMeasValues.h"
#include "links/KQ6351Devices.h"
#include "platform/Component.h"
#include "platform/Messages.h"

#include <QWidget>

#include <atomic>

class QLabel;
class TAscEdit;
class TFStringGrid;
class TKQAnalysisChartFrame;
class TKQ6350HeatFrame;
class TKQMeasDataFrame;
class TKQMeasList;
class TNumEdit;
class TPanelButton;

class TKQ6350ManualFrame : public QWidget, public TComponent {
    Q_OBJECT
public:
    // The voltage above which the operator confirms the value (V).
    static constexpr double CellVoltageLimit = 2000;
    static inline const QString VoltageQuestion = QStringLiteral(
        "A T T E N T I O N\r\nthe selected voltage is above the\r\nspecified voltage of liquid, solid cell.\r\n\r\n"
        "Do you want to continue anyway?");

    // Rows of the results list kept in sight below the header (the measured
    // values above give way on a small window).
    static constexpr int MinListRows = 5;
    // The list's least height for them.
    int MinListHeight() const;

    explicit TKQ6350ManualFrame(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQ6350ManualFrame() override;
    QString ClassName() const override { return QStringLiteral("TKQ6350ManualFrame"); }
    HWND Handle() const { return FHandle; }

    TKQMeasDataFrame* KQMeasDataFrame1 = nullptr;
    QWidget* pnInput = nullptr;
    QLabel* Label4 = nullptr;
    TAscEdit* edSampleId = nullptr;
    QLabel* TntLabel1 = nullptr;
    TNumEdit* edRefVoltage = nullptr;
    QLabel* Label3 = nullptr;
    TNumEdit* edFrequency = nullptr;
    TPanelButton* bnRecData = nullptr;
    TPanelButton* bnTools = nullptr;  // hidden; the main window's F5 sets its state
    TKQMeasList* ML = nullptr;
    TKQAnalysisChartFrame* KQAnalysisChartFrame1 = nullptr;  // the list's chart of its grid
    TKQ6350HeatFrame* KQ6350HeatFrame1 = nullptr;
    bool Loading = false;

    // The voltage and frequency fields as shown are the values a switch-on
    // takes (TakeShownValues); False with a word when one is not.
    bool TakeShownEntries();
    // High voltage of the selected heating; False when refused.
    bool SetHVOn();
    void SetHVOff();
    bool IsHVOn() const;
    void ResetAlarms();

    // Whose row is recorded: the heating (its temperature, electric stress
    // and permittivity), its cell (1-based, -1 none; test cell and C Air) and
    // the sample identifier.
    struct TRowOwner {
        THeatings Heat = htNone;
        int Cell = -1;
        QString SampleId;
    };
    // Appends one results row (RecNr in the hidden column; -1 from Record),
    // writes the grid into the document and asks for its save. The row is
    // Owner's (a sequence's row, whatever is selected meanwhile); without
    // one, while a voltage is applied, the heating's holding it (its owner
    // mark, that heating's cell) with the sample field's text; otherwise the
    // selected heating's and cell's.
    void RecordMeasurement(TFStringGrid* Grid, int RecNr, const TRowOwner* Owner = nullptr);
    void bnRecDataClick();
    // Why "Record" (the button, a controller's REC) records no row now; empty
    // when it does. A row belongs to a test cell: with no cell chosen (and
    // neither the solid heating nor a voltage's owner) it would be a row of
    // cell "#-1:" without values.
    QString NoCellToRecord() const;
    // The page's one series break (a run's start, AC_NewSerie): the row filter
    // released, then with 3 rows or more one empty row appended, made current,
    // written into the document and saved as a row is (SaveRows).
    void NewSerie();
    // The caption of the page's six quantities (installed at start-up end).
    double GetManualMeasValue(QString& ACaption, TMeasValues AMeasVal, int& FontSize, int& InvFigure);
    void SetGridHeader();
    void SetColumnVisibility();
    void UpdateFields();
    void ApplyRefVoltage();
    void edRefVoltageChange();
    void edFrequencyChange();
    void edSampleIdChange();
    void bnToolsClick();
    void MLbnToolsClick(TComponent* Sender);
    TAlignment MLsgMeasDataGetAlignment(int ACol, int ARow) const;
    void KQ6350HeatFrame1Click(TComponent* Sender);
    void KQAnalysisChartFrame1FChart1SelectionChange(TComponent* Sender);
    void LoadSettings();
    void StoreSettings();

    // Bus messages.
    void WndProc(TMessage& Msg);
    void WMSettingsChanged(TMessage& Msg);
    void WMStatusChanged(TMessage& Msg);
    void WMCalculated(TMessage& Msg);
    void WMStartupFinished(TMessage& Msg);
    void WMKQDocInit(TMessage& Msg);
    void WMKQDocRead(TMessage& Msg);
    void WMKQDocWrite(TMessage& Msg);
    void WMSeqMessage(TMessage& Msg);

private:
    // The chart's choices bound to the document and the grid (the chart part
    // of a new document).
    void InitChartSettings();
    // The new-document contents of the page; NewDocument also ends the
    // heating's selection (not for a document read without rows).
    void InitDocument(bool NewDocument);
    // A new empty document "New Test" in the data folder, saved; the open
    // document's unsaved changes are saved and rows that file holds are kept
    // under a name of their own first (nothing is started when either
    // cannot be).
    void StartNewTestDocument();
    // The whole table into the document, marked modified, and an automatic
    // save (flags 2): what a recording and a new series leave.
    void SaveRows();
    bool FFormatterInstalled = false;
    HWND FHandle = 0;
    // The cell selected when the last olCellChanged came: only a cell that
    // goes (a cell before, none now) starts a new test document; a new
    // document's init that ended the selection sets it too.
    int32_t FCellSeen = -1;
    // The heating holding the voltage applied now (the owner mark's), its
    // cell and the sample field's text; False without a voltage or mark.
    bool VoltageOwner(TRowOwner& Owner) const;
    // The owner of the row being recorded (null: the selection's); the
    // formatter answers for it.
    std::atomic<const TRowOwner*> FRowOwner{nullptr};
    const TRowOwner* RowOwner() const;
};
