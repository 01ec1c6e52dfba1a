#pragma once
// TKQMeasList: the frame that lists the recorded measurements of the open
// measurement document, one row per recording. Fixed columns Time, SqNr
// (hidden), Descr., Conn., Label; one column per chosen quantity or formula;
// "Comment" last. Blank-timed rows separate series. The frame edits rows
// (comments, series, deletions), chooses the value columns, recalculates the
// formula columns, writes its grid into the document's KQ/MeasData/Grid and
// announces every change on the bus: wm_KQDocRead (WParam 4) and, when the
// change is to be saved, wm_KQDocWrite (WParam 34), each with LParam the
// grid as a TComponent*.
//
// The frame is not on the bus itself: hosts forward the messages it handles
// (1426 with LParam 34, 1430, 1434, 1452, 1462, 4044) to Handle().
//
// What other parts supply comes through seams (KQMeasListSeams.h): the
// engine, the formula evaluator, the column chooser and the analysis chart;
// the record timer, the signal analysis, the test conditions and the panel
// printer through the On... hooks below. The formula evaluator, the column
// chooser and the record timer are the list's own unless a host or a test
// sets others; any other unset seam does nothing.
// Main thread only.
#include "controls/ControlMessages.h"
#include "controls/ControlTypes.h"
#include "controls/gui/PanelButton.h"
#include "platform/Component.h"
#include "platform/Events.h"
#include "views/KQMeasListColumns.h"
#include "views/KQMeasListSeams.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;
class QAction;
class TExtStaticText;
class TDualListDlg;
class TFStringGrid;
class TKQRecordOption;
class TMQXML;
class TXMLGridType;

enum TSCWMode { scwNormal, scwByFieldSelection };

// An entry of the frame's action list.
class TKQAction : public TAction {
public:
    QString Name;
    bool Enabled = true;
};

// The frame's texts (English; translated with the frame).
struct TKQMeasListTexts {
    TMeasListWords Words;
    QString Measurements = QStringLiteral("MEASUREMENTS");
    QString Analysis = QStringLiteral("ANALYSIS");
    QString Manual = QStringLiteral("Manual");
    QString AskNewSelection = QStringLiteral("Do you want to use the new Selection \r\nparts of the list can be destroyed");
    QString AskDeleteRows = QStringLiteral("Do you want to delete selected row(s)?");
    QString AskDeleteAllRows = QStringLiteral("Do you want to delete all rows?");
    // An edit whose rows went while it asked or its editor was open.
    QString EditNotMade = QStringLiteral(
        "The rows this edit was chosen for are no longer in the list as they were:\r\n"
        "a run recorded into them or opened another document meanwhile.\r\n"
        "Nothing was changed.");
    QString NoNote = QStringLiteral("No Note assigned.\r\nUse  'Edit Note' to enter a text");
    QString CommentCaption = QStringLiteral("Comment");
    QString NoMeasInfo = QStringLiteral("Sorry no Measurement \r\nInformation available");
    QString CheckPaper = QStringLiteral("Please check paper in printer");
    QString NoPrinter = QStringLiteral(
        "Sorry no printer connected\r\nSee Accessories and Options 6390 VAV\r\nfor more information");
    QString Connection = QStringLiteral("Connection");
};

// A printed value line: the label left-aligned in 20 characters, "=", the
// value right-aligned in 14; both trimmed, cut or padded by their
// Windows-1252 bytes (a character the code page lacks counts as its "?").
QString PrintFieldLine(const QString& Label, const QString& Value);
TKQMeasListTexts& KQMeasListTexts();

// A recording's time in the program's date and time formats, as one text.
QString RecordingTime(const QDateTime& t);

class TKQMeasList : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TKQMeasList(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQMeasList() override;
    QString ClassName() const override { return QStringLiteral("TKQMeasList"); }

    // ---- components
    QWidget* pnTopDummy;
    QWidget* pnMeasurementsLbl;
    TExtStaticText* lbMeasurements;
    QWidget* pnAnalysisLbl;
    TExtStaticText* lbAnalysis;
    TFStringGrid* sgMeasData;
    TPanelButton* bnTools;
    QMenu* pmMeasData;
    // The action list, in its order.
    TKQAction acbnTools, acRecord, acDefineColumns, acEditDescription, acShowNote, acEditNote, acNewMeasSerie,
        acDeleteRow, acDeleteAllRows, acSignalAnalysis, acTestConditions, acRecordTimer, acUseAsLimit, acPrintRow;
    TActionList acMeasListActions;
    // Shows or hides an action (menu entry and tools-button state follow).
    void SetActionVisible(TKQAction& Action, bool Visible);
    // The popup entry of an action (nullptr when the menu has none).
    QAction* MenuEntry(const TKQAction& Action) const;

    // ---- surroundings
    // The engine (nullptr: none, nothing is recorded); not owned. On 6390
    // models "Edit Description" goes; no entry is shown again by it.
    void SetEngine(IKQMeasListEngine* Engine);
    // The same with an engine the list keeps and frees with itself.
    void SetEngine(std::unique_ptr<IKQMeasListEngine> Engine);
    IKQMeasListEngine* Engine() const { return FEngine; }
    // The document (default: the program's ActiveDocument); not owned.
    void SetDocument(TMQXML* Document) { FDocument = Document; }
    TMQXML* Document() const;
    // The formula evaluator (nullptr: the list's own, GridFormulas.h); not owned.
    void SetGridParser(IKQGridParser* Parser);
    IKQGridParser* GridParser() const { return FGridParser; }
    // The column chooser (nullptr: the list's own "Choose Measuring Values"); not owned.
    void SetColumnChooser(IKQColumnChooser* Chooser) { FChooser = Chooser; }
    void SetAnalysis(const TKQMeasListAnalysis& Analysis);

    // A host that records rows of its own (the analyzer pages) installs its
    // record routine here; the popup's "Record" then runs it instead of the
    // frame's own recording.
    std::function<void()> OnRecord;
    // The record timer: the list's own dialog (RunRecordTimer) unless a host replaces it.
    std::function<void()> OnRecordTimer;
    // Other parts' windows and outputs; each does nothing while unset.
    std::function<void()> OnSignalAnalysis;   // the signal-analysis window
    // The test conditions, the panel printer: the list's own (below) unless
    // a host sets others.
    std::function<void(int Row)> OnTestConditions;
    std::function<void()> OnPrintRows;
    std::function<void(TFStringGrid* Grid, int Row)> OnAppendMeasInfo;
    std::function<void(int Row)> OnLinePrint;  // after a recording, when the printer mode asks
    // The panel printer prints a recording: by default when the line-print
    // mode is "Always" or "Only At Manual".
    std::function<bool()> PrintOnRecord;
    // The calling thread's pauses around a printed header (default DelayMs).
    std::function<void(uint32_t Ms)> PrintPause;
    // The touch-screen text editor (section name, text in and out); true on OK.
    std::function<bool(const QString& Section, QString& Text)> TouchTextInput;

    TNotifyEvent OnLoadFromXML;
    TNotifyEvent OnSaveFromXML;
    int RecordTime = 0;
    bool RecordTimeEnabled = false;
    bool DoPrintHeader = true;

    // ---- operations
    void AddMeasurement(const QString& ADescription, const QString& ALabel, int ASeqRow, bool SaveToFile);
    void acRecordExecute();
    void DoNotifyDocChangement(TComponent* Sender, bool SaveToFile);
    // Writes the whole table into Grid, also the rows a filter hides.
    void WriteFullTable(const TXMLGridType& Grid) const;
    bool RecalcFormulas();
    bool EvaluateFormulaCell(int ACol, int ARow, int k);
    void BuildColumnHeaders(const TMeasListCatalogue& List, const QString& Selection, bool AddMissing);
    int FindColumnByTitle(const QString& Title) const;
    QString GetFieldSelection();
    bool ChooseColumns(QString& Selection);
    void acDefineColumnsExecute();
    void acNewMeasSerieExecute();
    void acDeleteRowExecute();
    void acDeleteAllRowsExecute();
    void acEditNoteExecute();
    void acShowNoteExecute();
    void acEditDescriptionExecute() {}
    void acSignalAnalysisExecute();
    void acTestConditionsExecute();
    void acRecordTimerExecute();
    // The "Record Timer" dialog (made on first use): on with RecordTime; OK
    // stores its seconds and switch in RecordTime and RecordTimeEnabled.
    void RunRecordTimer();
    TKQRecordOption* RecordOption() const { return FRecordOption; }
    void acPrintRowExecute();
    void bnToolsClick(TComponent* Sender);
    // The tools of an analyzer page's own button (F5), states 1..4: edit
    // note, new series, delete row, delete all rows.
    void PageToolsClick(int State);
    // An analyzer page's list: its tools button steps through states 1..4
    // and the popup offers no Define Columns (also after it is rebuilt).
    void SetUpAnalyzerPageTools();
    // Hides the entries an analyzer page has no use for (signal analysis,
    // test conditions, record timer, note, description).
    void HideAnalyzerPageUnusedEntries();
    void SetColWidths(TSCWMode Mode);
    QString GetConnection(int ARow) const;
    void LoadSettings();
    // Reads the document's grid into the list (Sender: the grid that
    // announced it; the list's own announcement is ignored) and adapts the
    // columns by rdOption (bit 0: old documents get the default selection,
    // bits 2 and 3: widths as stored, 8: recalculated).
    void LoadFromXML(TComponent* Sender, int rdOption);
    // A wm_KQDocRead's LParam names this list's grid: the list announced its
    // own edit, which its grid holds already.
    bool AnnouncedByThisList(LPARAM LParam) const;
    void LoadMicroFile(int rdOption);

    // ---- test conditions (an "Info" element on the first row of a series)
    void AppendMeasInfo(TFStringGrid* sg, int ARow);
    QString GetMeasInfo(int ARow);
    // ---- the serial panel printer
    TGPTPrinter* Printer() const;
    // The active printer, or none; at the end of its paper the operator is
    // told so and none is given.
    TGPTPrinter* ReadyPrinter();
    QString PrintField(const QString& ALabel, const QString& AValue) const;
    void PrintHeader();
    void PrintMeasData(int ARow);
    void LinePrint();
    void acLinePrintSelectionExecute();
    // "Print Row(s)" shows while a printer is active and the program does not simulate.
    void UpdatePrintRowAction();

    // ---- grid events
    TAlignment sgMeasDataGetAlignment(int ACol, int ARow) const;
    void sgMeasDataHasFilter(int ACol, TSGSelection& HasFilter, bool& Sorted) const;
    void sgMeasDataColumnMoved(int FromIndex, int ToIndex);
    void sgMeasDataDblClick();
    void ShowMeasurements();
    void ShowAnalysis();
    bool AnalysisShown() const { return FAnalysisShown; }

    // ---- the stored field selection and the formula items of the document
    QString StoredFieldSelection() const;
    void StoreFieldSelection(const QString& Selection);
    TMeasListFormulas Formulas() const;

    // The frame's own window (messages forwarded by the hosts).
    HWND Handle() const { return FSelf.Handle(); }
    void WndProc(TMessage& Msg);
    // Rebuilds the tools button's states from the visible actions.
    void RebuildToolStates();
    // Rebuilds the popup menu from the displayable actions (second on).
    void RebuildPopupMenu(bool InListOrder);

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void InitAction(TKQAction& A, const QString& Name, const QString& Caption, int Image,
                    std::function<void()> Execute);
    void WriteGridToDocument();
    void DoNotifyDocChangement(TComponent* Sender, bool SaveToFile, int InfoRow);
    bool EvaluateFormulaCell(int ACol, int ARow, int k, const TMeasListFormulas& Formulas);
    void AdjustAndPlace();
    bool IsMicroFile() const;
    void DrawCell(int ACol, int ARow, const TRect& Rect, unsigned State);
    int CommentColumn() const;
    // An edit that asked first acts only on the rows it was chosen for:
    // true when every one of Picked is still a row of the table (Visible:
    // a row in sight); otherwise the operator is told that nothing was
    // changed (a run recorded into the empty row picked, or opened another
    // document, whose rows all have keys of their own).
    bool PickedRowsStand(const std::vector<uint64_t>& Picked, bool Visible);

    IKQMeasListEngine* FEngine = nullptr;
    std::unique_ptr<IKQMeasListEngine> FOwnEngine;
    TMQXML* FDocument = nullptr;
    IKQGridParser* FGridParser = nullptr;
    std::unique_ptr<IKQGridParser> FOwnParser;  // the list's own evaluator
    IKQColumnChooser* FChooser = nullptr;
    TDualListDlg* FChooserDlg = nullptr;  // the list's own chooser, made on first use
    TKQRecordOption* FRecordOption = nullptr;
    TKQMeasListAnalysis FAnalysis;
    bool FAnalysisShown = false;
    bool FFirstRecording = true;
    bool FSuppressColumnMoved = false;
    bool FOffersDefineColumns = true;  // an analyzer page's popup has no Define Columns
    std::vector<QAction*> FMenuEntries;
    std::vector<const TKQAction*> FMenuActions;
    TSelfMessages FSelf;
};
