#pragma once
// The table of the platform's string grid, without widgets: cells of text,
// row and column counts, fixed rows and columns, column widths (a width of 0
// or less hides the column) and row heights, the current cell and the range
// selection, the top-left scroll position and the column move. The painted
// grid (controls/gui/StringGrid.h) shows one of these; the string grid of the
// program (TFStringGridModel) derives from it and keeps a second one as its
// full table. Main thread only.
#include "platform/Component.h"
#include "platform/Events.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

struct TGridCoord {
    int X = 0;
    int Y = 0;
    bool operator==(const TGridCoord&) const = default;
};

struct TGridRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool operator==(const TGridRect&) const = default;
};

enum TGridOption : unsigned {
    goFixedVertLine = 1u << 0, goFixedHorzLine = 1u << 1, goVertLine = 1u << 2, goHorzLine = 1u << 3,
    goRangeSelect = 1u << 4, goDrawFocusSelected = 1u << 5, goRowSizing = 1u << 6,
    goColSizing = 1u << 7, goRowMoving = 1u << 8, goColMoving = 1u << 9, goEditing = 1u << 10,
    goTabs = 1u << 11, goRowSelect = 1u << 12, goAlwaysShowEditor = 1u << 13,
    goThumbTracking = 1u << 14
};
using TGridOptions = unsigned;
constexpr TGridOptions DefaultGridOptions =
    goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect;

// procedure (Sender; ACol, ARow; const Value)
using TSetEditEvent = std::function<void(TComponent* Sender, int ACol, int ARow, const QString& Value)>;
// procedure (Sender; ACol, ARow; var Value)
using TGetEditEvent = std::function<void(TComponent* Sender, int ACol, int ARow, QString& Value)>;
// procedure (Sender; FromIndex, ToIndex)
using TMovedEvent = std::function<void(TComponent* Sender, int FromIndex, int ToIndex)>;
// procedure (Sender; ACol, ARow; var CanSelect)
using TSelectCellEvent = std::function<void(TComponent* Sender, int ACol, int ARow, bool& CanSelect)>;

class TStringGridModel : public TComponent {
public:
    explicit TStringGridModel(TComponent* AOwner = nullptr);
    QString ClassName() const override { return QStringLiteral("TStringGrid"); }

    // ---- sizes (RowCount >= 1, ColCount >= 1, fixed ones below the count)
    int RowCount() const { return FRowCount; }
    int ColCount() const { return FColCount; }
    int FixedRows() const { return FFixedRows; }
    int FixedCols() const { return FFixedCols; }
    virtual void SetRowCount(int Value) { PlatformSetRowCount(Value); }
    virtual void SetColCount(int Value) { PlatformSetColCount(Value); }
    virtual void SetFixedRows(int Value) { PlatformSetFixedRows(Value); }
    virtual void SetFixedCols(int Value) { PlatformSetFixedCols(Value); }

    int DefaultColWidth() const { return FDefaultColWidth; }
    int DefaultRowHeight() const { return FDefaultRowHeight; }
    void SetDefaultColWidth(int Value);
    void SetDefaultRowHeight(int Value);
    int ColWidths(int ACol) const;
    void SetColWidths(int ACol, int Value);
    int RowHeights(int ARow) const;
    void SetRowHeights(int ARow, int Value);
    // Pixels of one grid line between cells.
    int GridLineWidth() const { return FGridLineWidth; }
    void SetGridLineWidth(int Value);

    // ---- cells of this grid (nothing else is written)
    QString Cells(int ACol, int ARow) const;
    // The same without a copy (valid until the grid changes).
    const QString& CellText(int ACol, int ARow) const;
    void SetCells(int ACol, int ARow, const QString& Value);
    QStringList Rows(int ARow) const;  // ColCount texts
    void SetRows(int ARow, const QStringList& Values);  // missing texts become empty
    QStringList Cols(int ACol) const;  // RowCount texts
    void SetCols(int ACol, const QStringList& Values);
    // Every row read as comma text (the row's old cells emptied first; an
    // empty item is stored as one blank; items beyond the last column dropped).
    void SetRowCommaText(int ARow, const QString& Line);
    QString RowCommaText(int ARow) const;

    // Takes Source's row and column counts, fixed rows and columns, column
    // widths and cells (not its current cell, selection or row heights).
    // Only rows whose stamps differ from Source's are copied.
    void AssignTable(const TStringGridModel& Source);

    // The version of a row's texts: a number that no other row of any grid
    // ever had, renewed whenever a text of the row changes (also when the
    // columns are moved, added or removed); a row that AssignTable copies
    // takes the stamp of the row it was copied from, and rows keep their
    // stamps when rows move. Equal stamps mean equal texts, so a reader that
    // kept the stamps of the rows it read needs to read again only the rows
    // whose stamps differ. 0 for a row out of range.
    uint64_t RowStamp(int ARow) const
    {
        return ARow >= 0 && ARow < FRowCount ? FRowStamps[size_t(ARow)] : 0;
    }
    // All row stamps, row 0 first.
    const std::vector<uint64_t>& RowStamps() const { return FRowStamps; }

    // Who a row is: a number given to a new row that stays with the row
    // whatever its texts become, also when rows move, are inserted above it or
    // deleted around it; a row that AssignTable copies takes the key of the
    // row it was copied from. A writer that keeps something per row (the
    // document's row element) finds it again by the key. 0 for a row out of
    // range; never 0 otherwise.
    uint64_t RowKey(int ARow) const { return ARow >= 0 && ARow < FRowCount ? FRowKeys[size_t(ARow)] : 0; }
    // Gives a row the key of what it was read from (0 is ignored).
    void SetRowKey(int ARow, uint64_t Key);
    // A key no row of any grid had before.
    static uint64_t NewRowKey() { return NewStamp(); }
    // Moves a row (texts, stamp and key; not its height) to another index,
    // the rows between moving up or down by one; no move event, the current
    // cell stays where it is.
    void MoveRowData(int FromIndex, int ToIndex);

    // ---- current cell and selection
    int Col() const { return FCurrent.X; }
    int Row() const { return FCurrent.Y; }
    void SetCol(int Value);
    void SetRow(int Value);
    // Moves the current cell; MoveAnchor collapses the selection onto it.
    void FocusCell(int ACol, int ARow, bool MoveAnchor);
    // Left..Right, Top..Bottom; with goRowSelect every scrollable column.
    TGridRect Selection() const;
    // The anchor becomes the top-left corner, the current cell the bottom-right.
    void SetSelection(const TGridRect& Value);
    bool IsSelected(int ACol, int ARow) const;

    // ---- scrolling; the view tells the client size
    int TopRow() const { return FTopLeft.Y; }
    int LeftCol() const { return FTopLeft.X; }
    void SetTopRow(int Value) { SetTopLeftCell(LeftCol(), Value); }
    void SetLeftCol(int Value) { SetTopLeftCell(Value, TopRow()); }
    void SetTopLeftCell(int ACol, int ARow);
    void SetClientSize(int Width, int Height);
    int ClientWidth() const { return FClientWidth; }
    int ClientHeight() const { return FClientHeight; }
    // Fully visible scrollable rows (columns) from the top row (left column), at least 1.
    int VisibleRowCount() const;
    int VisibleColCount() const;
    // The largest top row (left column) that still fills the client area.
    int MaxTopRow() const;
    int MaxLeftCol() const;
    // Scrolls so that the cell is fully visible (as far as it fits).
    void MakeVisible(int ACol, int ARow);

    // ---- options and editor state
    TGridOptions Options() const { return FOptions; }
    void SetOptions(TGridOptions Value);
    bool EditorMode() const { return FEditorMode; }
    void SetEditorMode(bool Value);
    // The text the in-place editor starts with (OnGetEditText may change it).
    QString GetEditText(int ACol, int ARow);
    // The in-place editor changed the text of a cell: the cell takes it, then
    // EditTextChanged (OnSetEditText) runs.
    void SetEditText(int ACol, int ARow, const QString& Value);

    // ---- moves
    // Moves a column (cells and width) like a drag of its header.
    void MoveColumn(int FromIndex, int ToIndex);
    void MoveRow(int FromIndex, int ToIndex);

    // ---- events of the platform grid
    TNotifyEvent OnTopLeftChanged;
    TSetEditEvent OnSetEditText;
    TGetEditEvent OnGetEditText;
    TMovedEvent OnColumnMoved;
    TMovedEvent OnRowMoved;
    TSelectCellEvent OnSelectCell;

    // The painted view asks to be told of every change it must show.
    std::function<void()> OnViewChange;
    void BeginUpdate() { ++FUpdating; }
    void EndUpdate();

protected:
    void PlatformSetRowCount(int Value);
    void PlatformSetColCount(int Value);
    void PlatformSetFixedRows(int Value);
    void PlatformSetFixedCols(int Value);
    virtual void ColumnMoved(int FromIndex, int ToIndex);
    virtual void RowMoved(int FromIndex, int ToIndex);
    virtual void ColWidthsChanged() { Changed(); }
    virtual void RowHeightsChanged() { Changed(); }
    virtual void TopLeftChanged();
    virtual void EditTextChanged(int ACol, int ARow, const QString& Value);
    void Changed();

private:
    void ClampCurrent();
    void ClampTopLeft();
    bool CanSelect(int ACol, int ARow);

    QString& Cell(int ACol, int ARow) { return FCells[size_t(ARow) * size_t(FColCount) + size_t(ACol)]; }
    // A new stamp for a row whose texts changed; every row's at once.
    void Touch(int ARow) { FRowStamps[size_t(ARow)] = NewStamp(); }
    void TouchAll();
    static uint64_t NewStamp();
    const QString& Cell(int ACol, int ARow) const { return FCells[size_t(ARow) * size_t(FColCount) + size_t(ACol)]; }

    std::vector<QString> FCells;  // FRowCount rows of FColCount texts, row after row
    std::vector<uint64_t> FRowStamps;  // FRowCount stamps
    std::vector<uint64_t> FRowKeys;    // FRowCount keys
    int FRowCount = 5;
    int FColCount = 5;
    int FFixedRows = 1;
    int FFixedCols = 1;
    int FDefaultColWidth = 64;
    int FDefaultRowHeight = 24;
    int FGridLineWidth = 1;
    std::vector<int> FColWidths;
    std::vector<int> FRowHeights;
    TGridCoord FCurrent{1, 1};
    TGridCoord FAnchor{1, 1};
    TGridCoord FTopLeft{1, 1};
    int FClientWidth = 0;
    int FClientHeight = 0;
    TGridOptions FOptions = DefaultGridOptions;
    bool FEditorMode = false;
    int FUpdating = 0;
    bool FPendingChange = false;
};
