#pragma once
// The table of the program's string grid (TFStringGrid) without widgets: a
// visible grid (this object) and a hidden copy grid holding the full table,
// joined by the row map. The visible grid shows either the full table or a
// filtered view of it; cell writes reach both grids. The painted control
// (controls/gui/MQRVTnt.h) derives from this class, and the document reads
// and writes tables through it. Main thread only.
//
// Row 0 is the header row; data rows are 1 .. RowCount-1.
//
// Structural edits (size changes, inserts, deletes, copies, appends, pastes)
// release a filter first, so the rows it hides are never lost; rows named by
// visible index are taken as the full-table rows they show.
#include "controls/ControlTypes.h"
#include "controls/DataList.h"
#include "controls/GridFilterButton.h"
#include "controls/StringGridModel.h"
#include "platform/Colors.h"
#include "platform/Dialogs.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// procedure (ACol; var HasFilter; var Sorted)
using TOnHasFilter = std::function<void(int ACol, TSGSelection& HasFilter, bool& Sorted)>;
// procedure (ACol; AList)
using TOnGetFilterEntries = std::function<void(int ACol, QStringList& AList)>;
// function (AList; ACol, ARow): Boolean
using TOnIsInList = std::function<bool(const QStringList& AList, int ACol, int ARow)>;
// function (ACol; var UnitLbl): Boolean
using TOnHasUnit = std::function<bool(int ACol, QString& UnitLbl)>;
// function (ACol; r; const ADefault): string
using TOnConvertSI = std::function<QString(int ACol, double r, const QString& ADefault)>;
// function (ACol, ARow): TAlignment
using TOnGetAlignment = std::function<TAlignment(int ACol, int ARow)>;
// procedure (NewRow, NewCol)
using TOnRowColChange = std::function<void(int NewRow, int NewCol)>;

// The width of a text on the grid's canvas. The grid keeps the widths it
// measured: assigning another function, or Changed() when the same function
// now measures differently (another font), makes it measure every text anew.
class TGridTextWidth {
public:
    TGridTextWidth& operator=(std::function<int(const QString&)> Fn)
    {
        FFn = std::move(Fn);
        ++FSerial;
        return *this;
    }
    explicit operator bool() const { return bool(FFn); }
    int operator()(const QString& Text) const { return FFn(Text); }
    void Changed() { ++FSerial; }
    unsigned Serial() const { return FSerial; }

private:
    std::function<int(const QString&)> FFn;
    unsigned FSerial = 0;
};

// Widens fitted column widths to fill ClientWidth when they fill less (each
// visible column counts its width and one pixel of grid line): ExpandSize in
// proportion (rounded halves to even), else equally; hidden ones (<= 0) stay.
std::vector<int> FitColumnWidths(const std::vector<int>& Widths, int ClientWidth, bool ExpandSize);

class TFStringGridModel : public TStringGridModel {
public:
    explicit TFStringGridModel(TComponent* AOwner = nullptr);
    ~TFStringGridModel() override;
    QString ClassName() const override { return QStringLiteral("TFStringGrid"); }

    // ---- sizes: index 0 RowCount, 1 ColCount, 2 FixedRows, 3 FixedCols
    int GetGridSize(int Index) const;
    void SetGridSize(int Index, int Value);
    void SetRowCount(int Value) override { SetGridSize(0, Value); }
    void SetColCount(int Value) override { SetGridSize(1, Value); }
    void SetFixedRows(int Value) override { SetGridSize(2, Value); }
    void SetFixedCols(int Value) override { SetGridSize(3, Value); }

    // ---- cells: reads the visible grid; writes reach both grids through the row map
    QString GetCells(int ACol, int ARow) const { return Cells(ACol, ARow); }
    void SetCells(int ACol, int ARow, const QString& Value);
    using TStringGridModel::Cells;
    QStringList GetRows(int ARow) const { return Rows(ARow); }
    void SetRowsVisible(int ARow, const QStringList& Values) { TStringGridModel::SetRows(ARow, Values); }
    QStringList GetCols(int ACol) const { return Cols(ACol); }
    // The copy grid: the full table.
    TStringGridModel& OriginalGrid() { return *FCopyStrGrid; }
    const TStringGridModel& OriginalGrid() const { return *FCopyStrGrid; }
    // The full-table row a visible row shows.
    int FullRowOf(int ARow) const;

    // ---- synchronisation
    void GridToCopyStr();
    void CopyStrToGrid();

    // ---- structural edits
    void InsertRow(int AtRow);
    void InsertCol(int AtCol);
    void CopySelection();
    void DeleteSelectedRows();
    // Who the selected data rows are (their RowKey, top first): what an edit
    // the operator chose acts on, whatever happens to the table before it is
    // done (rows added, a filter released, the current row moved).
    std::vector<uint64_t> SelectedRowKeys() const;
    // The visible row of that key; -1 when no visible row has it.
    int RowOfKey(uint64_t Key) const;
    // Deletes the rows of these keys wherever they are now (the filter
    // released, as DeleteSelectedRows does); every other row stays, also one
    // added since the keys were read (or since the full table was last
    // taken). True when a row was deleted.
    bool DeleteRowsWithKeys(const std::vector<uint64_t>& Keys);
    // The keys of every data row of the full table (also the rows a filter
    // hides, and a row added since the full table was last taken), top
    // first: what "Delete All Rows" acts on.
    std::vector<uint64_t> FullRowKeys() const;
    // True when every one of Keys is a data row of the full table still.
    bool HoldsRowKeys(const std::vector<uint64_t>& Keys) const;
    // The row a recording fills, the filter released: the empty first data
    // row when ReuseFirst and the table holds no other, else a new empty row
    // appended. A reused row takes a new key: what is recorded into it is
    // never the empty row an edit picked while it asked.
    int RecordingRow(bool ReuseFirst);
    // The table of a new document: the header and one empty data row of a
    // new key (no edit picked in the previous document acts on it), the
    // filter released and the full table the same.
    void StartEmpty();
    // The first copy-grid row whose comma text equals visible row ARow's; -1 when none.
    int FindCopyRow(int ARow) const;
    // Copy-grid rows below ARow move up; its last row is emptied and dropped.
    void DeleteCopyRow(int ARow);
    // Raises EConvertError "TFStringGrid Assign not possible" for anything but a TFStringGridModel.
    virtual void Assign(TComponent* Source);
    // Adds AGrid's data rows under this grid's rows, columns matched on the header text.
    void Append(const TFStringGridModel& AGrid);

    // ---- row operations and the clipboard (virtual, in slot order)
    virtual void Prior();
    virtual void Next();
    virtual void First();
    virtual void Last();
    virtual void Insert();
    virtual void Load(bool PromptIt);
    virtual void Save(const QString& ATitle);
    virtual void Copy();
    virtual void Paste();
    virtual void Delete();
    virtual bool DefineColumns();
    virtual void SelectAll();
    // The comma-text lines Copy puts on the clipboard.
    QString SelectionText() const;
    // Paste of a given text (what Paste does with the clipboard's text).
    void PasteText(const QString& Text);

    // ---- files and texts
    // The full table as separated values: per row LeadStr, the cells (escaped;
    // with SIValues numbers with a prefix become plain numbers in their
    // column's unit, which their header gets in brackets: a temperature in
    // another unit is converted, a number in a unit that converts to none of
    // the header's keeps its text), CR LF. Without All, hidden columns are
    // left out.
    // A cell holding the separator or starting with a double quote is written
    // in double quotes (inner quotes doubled), so that it reads back whole.
    QString GetAsCSVStr(const QString& LeadStr, QChar ASep, bool SIValues, bool All) const;
    // Writes GetAsCSVStr (after the file's lines with Append). Modified is
    // cleared only when the file was written.
    void SaveAsCSV(const QString& AFileName, QChar ASep, bool SIValues, bool Append, bool All);
    // The readers: false (a message shown, the grid unchanged) when the file
    // cannot be read. Appending keeps every row above the first one written
    // and never narrows the table.
    bool LoadAsCSV(const QString& AFileName, QChar ASep, bool Append);
    void SaveAsCommaText(const QString& AFileName, bool Append, bool All);
    bool LoadAsCommaText(const QString& AFileName, bool Append);
    // The number of comma-separated items of a line (0 when it has no comma).
    static int CountCommaColumns(const QString& Line);
    // S trimmed starts with "+", ",", "-", "." or a digit (LooksNumeric of
    // CSVCells.h, the rule of every separated-values writer).
    static bool LooksNumeric(const QString& S);

    // ---- filter
    // A filtered view, also one that shows no data row at all.
    bool IsFiltered() const { return FFiltered; }
    // Shows the header row and the given full-table rows (ascending) and
    // fills the row map with them.
    void ShowFullTableRows(const std::vector<int>& Rows);
    // Shows the full table again; the current cell stays on the row it was
    // on (the full-table row it showed) and in its column, every filter
    // button shows state 0 (its marks stay).
    virtual void ReleaseFilter();
    // Builds or rebuilds the column filter buttons from OnHasFilter.
    void AddStrGridColPopups();
    // Applies the filter of all columns (a filter button's click, SetFilter).
    void OnPopupClick(TComponent* Sender);
    // OnGetFilterEntries gives at least one entry for ACol.
    bool OwnFilterListHandling(int ACol);
    // The filter as text: per slot the button's caption and ";", or ";" alone.
    QString GetFilter() const;
    // Marks the values such a text names and applies the filter.
    void SetFilter(const QString& AFilter);
    QString Filter() const { return GetFilter(); }
    QString RowMapText() const { return RowSet.AsText(); }
    // The state line of a filter value: S trimmed, its first "&" doubled;
    // '' when blank; "->" before it with Prefix; in double quotes and ",-1".
    static QString FilterEntryLine(const QString& S, bool Prefix);

    // ---- column widths
    static constexpr int MinAutoColWidth = 10;
    static constexpr int MaxAutoColWidth = 150;
    // Fits the widths of the visible columns to their texts (AllRows: every
    // row, else the header) and, when they fill less than the client width,
    // widens them (ExpandSize: in proportion, else equally).
    void AdjustWidths(bool AllRows, bool ExpandSize);
    // -1 for no column or a blank text; else the larger of the width and the
    // text's (AString, or the header when AString is blank).
    int CalcColWidth(int ACol, const QString& AString);
    // The widths stored for this grid (section Name, key "ColWidths") in
    // IniFileName, then AdjustWidths(true, true).
    void LoadDefaultColWidths();
    // Writes the widths of all columns to IniFileName; false when it cannot.
    bool StoreDefaultColWidths();
    std::vector<int> ColumnWidths() const;
    // Text width on the grid's canvas; the painted grid sets it (without one
    // a character counts 7 pixels).
    TGridTextWidth TextWidth;

    // ---- scroll position
    TGridCoord TopLeft() const { return FTopLeft; }
    void SetTopLeft(const TGridCoord& Value) { FTopLeft = Value; }  // stores, no scrolling
    void TopLeftSave();
    void TopLeftRelease();

    // ---- published properties
    bool Modified = false;
    QString FileName;
    QString IniFileName;
    QChar ListSeparator;
    int ModalResult = mrNone;  // result of the last DefineColumns dialog
    bool CenterColor() const { return FCenterColor; }
    void SetCenterColor(bool Value);
    double ColorScale() const { return FColorScale; }
    void SetColorScale(double Value);
    TColor GradientStart() const { return FGradStart; }
    TColor GradientMid() const { return FGradMid; }
    TColor GradientEnd() const { return FGradEnd; }
    void SetGradientStart(TColor Value);
    void SetGradientMid(TColor Value);
    void SetGradientEnd(TColor Value);

    // ---- events (OnSetEditText and OnTopLeftChanged are the platform grid's members)
    TNotifyEvent OnChanged;
    TOnRowColChange OnRowColChange;
    TOnHasFilter OnHasFilter;
    TOnConvertSI OnConvertSI;
    TOnHasUnit OnHasUnit;
    TOnGetFilterEntries OnGetFilterEntries;
    TOnIsInList OnIsInList;
    TOnGetAlignment OnGetAlignment;
    TNotifyEvent OnCalcColWidths;

    // Filter buttons, one slot per column (nullptr where a column has none).
    std::vector<TGridFilterButton*> SBList;
    bool IsBuildPopup = false;

protected:
    void EditTextChanged(int ACol, int ARow, const QString& Value) override;
    // A moved column moves in the full table too (cells and width).
    void ColumnMoved(int FromIndex, int ToIndex) override;
    void TopLeftChanged() override;
    // Frees every filter button.
    void FreeFilterButtons();
    void FreeFilterButton(int ACol);
    // The set of filter buttons changed (the painted grid makes their views).
    virtual void FilterButtonsChanged() {}
    // Places the views of the filter buttons over their header cells.
    virtual void PlaceFilterButtons() {}
    void ColWidthsChanged() override;
    // The in-place editor is hidden (the painted grid hides its editor).
    virtual void HideInplaceEditor() { SetEditorMode(false); }
    void DoChanged(TComponent* Sender);
    // Releases a filter and returns the full-table row that visible row ARow showed
    // (one past the last shown row's full-table row for the row after them).
    int ReleaseFilterAt(int ARow);

    TDataList RowSet;
    bool FFiltered = false;  // the view is a filter's (RowSet maps its rows)

private:
    // Deletes these full-table rows (the filter released first); a table left
    // without a data row keeps one empty row.
    void DeleteFullRows(std::vector<int> fullRows);
    // The lines of a table file and where they go: the first target row and
    // the lines skipped (an appended file's header row); the table is cut to
    // its header row unless appending, and unfiltered. False, with the
    // message, when the file cannot be read.
    bool OpenTableFile(const QString& AFileName, bool Append, QStringList& Lines, int& First, int& SkipLines);
    // After a file's rows went in: the copy, the filter lists.
    void FinishTableLoad();
    std::unique_ptr<TStringGridModel> FCopyStrGrid;
    int MeasureText(const QString& Text) const;
    // The filter lines of a column (without its header line) as the full
    // table gives them now, deduplicated without regard to case.
    const QStringList& ColumnFilterLines(int ACol);
    // What earlier passes found, checked against the texts each time: a
    // rebuild reads again only from the first row that changed, and a fit
    // measures only the texts that changed.
    struct TScanCaches;
    std::unique_ptr<TScanCaches> FCaches;
    TGridCoord FTopLeft{1, 1};
    bool FInCalcColWidths = false;
    bool FCenterColor = false;
    double FColorScale = 0;
    TColor FGradStart = clWhite;
    TColor FGradMid = clBtnFace;
    TColor FGradEnd = clGray;
};
