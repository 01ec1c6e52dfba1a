/*
 * Holds a grid's texts in one row-after-row vector, with parallel vectors for row stamps, row
 * keys, widths and heights that must keep the length of their count. Setters clamp or ignore bad
 * indexes, change the data, renew the stamps of rows whose texts they touched and end in Changed,
 * which tells the view at once or, between BeginUpdate and EndUpdate, once at the end. Size
 * changes also pull the current cell, the anchor and the scroll corner back into range. Scrolling
 * is computed from the client size, where 0 means that no limit by size applies.
 */
#include "controls/StringGridModel.h"

#include "core/CommaText.h"

#include <algorithm>
#include <atomic>

namespace {

// The index to is the place in the finished vector: moving 0 to 2 in a, b, c, d gives b, c, a, d.
// Erasing first makes that hold in both directions. Both indexes must be valid.
template <typename T>
void MoveItem(std::vector<T>& v, int from, int to)
{
    if (from == to)
        return;
    T item = std::move(v[size_t(from)]);
    v.erase(v.begin() + from);
    v.insert(v.begin() + to, std::move(item));
}

// Where index i lands when the item at From moves to To.
int MoveAdjust(int i, int from, int to)
{
    if (i == from)
        return to;
    // Moving 1 to 3 closes the gap from below: 2 becomes 1 and 3 becomes 2, while 0 and 4 stay.
    if (from < to && i > from && i <= to)
        return i - 1;
    if (from > to && i >= to && i < from)
        return i + 1;
    return i;
}

}  // namespace

uint64_t TStringGridModel::NewStamp()
{
    // Each thread takes its numbers in blocks, so a cell write costs no
    // locked instruction; 0 is never given.
    static std::atomic<uint64_t> taken{1};
    constexpr uint64_t block = 1u << 16;
    thread_local uint64_t next = 0;
    thread_local uint64_t end = 0;
    // Both counters start at 0, so a thread's first call fetches a block as well. The first block
    // is 1 to 65536, the next starts at 65537. Relaxed order is enough because the numbers need to
    // be unique, not ordered between threads.
    if (next == end) {
        next = taken.fetch_add(block, std::memory_order_relaxed);
        end = next + block;
    }
    return next++;
}

// Each row gets a number of its own; one number shared by several rows would claim that their
// texts are equal.
void TStringGridModel::TouchAll()
{
    for (uint64_t& s : FRowStamps)
        s = NewStamp();
}

TStringGridModel::TStringGridModel(TComponent* AOwner) : TComponent(AOwner)
{
    FCells.assign(size_t(FRowCount) * size_t(FColCount), QString());
    FRowStamps.resize(size_t(FRowCount));
    TouchAll();
    FRowKeys.resize(size_t(FRowCount));
    for (uint64_t& k : FRowKeys)
        k = NewRowKey();
    FColWidths.assign(size_t(FColCount), FDefaultColWidth);
    // The 5 has to agree with the initial FRowCount, since RowHeights indexes this vector up to
    // the row count.
    FRowHeights.assign(5, FDefaultRowHeight);
}

void TStringGridModel::Changed()
{
    // Inside an update block the call is only remembered, so many writes cost the view a single
    // refresh.
    if (FUpdating > 0) {
        FPendingChange = true;
        return;
    }
    if (OnViewChange)
        OnViewChange();
}

void TStringGridModel::EndUpdate()
{
    // Only the outermost EndUpdate reports, and a surplus call does nothing. The pending flag is
    // cleared before the report, so changes made by OnViewChange are tracked afresh.
    if (FUpdating > 0 && --FUpdating == 0 && FPendingChange) {
        FPendingChange = false;
        Changed();
    }
}

// ---- sizes -------------------------------------------------------------------------

void TStringGridModel::PlatformSetRowCount(int Value)
{
    Value = std::max(1, Value);
    if (Value == RowCount())
        return;
    // The fixed rows shrink while the old count still holds, which keeps at least one scrollable
    // row: with 2 fixed rows, a cut to 2 rows leaves 1 fixed.
    if (Value <= FFixedRows)
        PlatformSetFixedRows(Value - 1);
    // Rows lie one after another, so resizing at the end keeps the remaining cells in place and
    // adds empty ones.
    FCells.resize(size_t(Value) * size_t(FColCount));
    const int before = FRowCount;
    FRowStamps.resize(size_t(Value));
    FRowKeys.resize(size_t(Value));
    // Only added rows get new stamps and keys; the remaining rows keep theirs. The loop does not
    // run when the table shrinks.
    for (int r = before; r < Value; ++r) {
        Touch(r);
        FRowKeys[size_t(r)] = NewRowKey();
    }
    FRowCount = Value;
    FRowHeights.resize(size_t(Value), FDefaultRowHeight);
    // The clamps read the row count and the heights, so both must be up to date by now.
    ClampCurrent();
    ClampTopLeft();
    Changed();
}

void TStringGridModel::PlatformSetColCount(int Value)
{
    Value = std::max(1, Value);
    if (Value == FColCount)
        return;
    if (Value <= FFixedCols)
        PlatformSetFixedCols(Value - 1);
    // A new column count shifts the start of every row after the first: column 1 of row 2 sits at
    // 11 with five columns but at 7 with three. The cells are therefore moved one by one into a
    // new vector. FColCount must keep its old value until then, because Cell computes the source
    // place from it.
    std::vector<QString> cells(size_t(FRowCount) * size_t(Value));
    const int keep = std::min(Value, FColCount);
    for (int r = 0; r < FRowCount; ++r)
        for (int c = 0; c < keep; ++c)
            cells[size_t(r) * size_t(Value) + size_t(c)] = std::move(Cell(c, r));
    FCells = std::move(cells);
    FColCount = Value;
    TouchAll();
    FColWidths.resize(size_t(Value), FDefaultColWidth);
    ClampCurrent();
    ClampTopLeft();
    ColWidthsChanged();
}

void TStringGridModel::PlatformSetFixedRows(int Value)
{
    // The upper limit leaves one scrollable row, which the clamps of the current cell and the
    // scroll corner rely on.
    Value = std::clamp(Value, 0, RowCount() - 1);
    if (Value == FFixedRows)
        return;
    FFixedRows = Value;
    // As the original grid: the first scrollable cell becomes current and top-left.
    FTopLeft.Y = FFixedRows;
    FCurrent.Y = FFixedRows;
    FAnchor.Y = FFixedRows;
    ClampTopLeft();
    Changed();
}

void TStringGridModel::PlatformSetFixedCols(int Value)
{
    Value = std::clamp(Value, 0, FColCount - 1);
    if (Value == FFixedCols)
        return;
    FFixedCols = Value;
    // Like the fixed rows, this moves the current cell and the anchor without asking OnSelectCell;
    // the rows of both stay.
    FTopLeft.X = FFixedCols;
    FCurrent.X = FFixedCols;
    FAnchor.X = FFixedCols;
    ClampTopLeft();
    Changed();
}

void TStringGridModel::SetDefaultColWidth(int Value)
{
    FDefaultColWidth = Value;
    // Overwrites widths that were set for single columns, so hidden columns show again when Value
    // is above 0.
    std::fill(FColWidths.begin(), FColWidths.end(), Value);
    ColWidthsChanged();
}

void TStringGridModel::SetDefaultRowHeight(int Value)
{
    FDefaultRowHeight = Value;
    // Heights set for single rows are lost here too.
    std::fill(FRowHeights.begin(), FRowHeights.end(), Value);
    RowHeightsChanged();
}

int TStringGridModel::ColWidths(int ACol) const
{
    if (ACol < 0 || ACol >= FColCount)
        return FDefaultColWidth;
    return FColWidths[size_t(ACol)];
}

void TStringGridModel::SetColWidths(int ACol, int Value)
{
    if (ACol < 0 || ACol >= FColCount || FColWidths[size_t(ACol)] == Value)
        return;
    FColWidths[size_t(ACol)] = Value;
    ColWidthsChanged();
}

int TStringGridModel::RowHeights(int ARow) const
{
    if (ARow < 0 || ARow >= RowCount())
        return FDefaultRowHeight;
    return FRowHeights[size_t(ARow)];
}

void TStringGridModel::SetRowHeights(int ARow, int Value)
{
    if (ARow < 0 || ARow >= RowCount() || FRowHeights[size_t(ARow)] == Value)
        return;
    FRowHeights[size_t(ARow)] = Value;
    RowHeightsChanged();
}

void TStringGridModel::SetGridLineWidth(int Value)
{
    FGridLineWidth = std::max(0, Value);
    Changed();
}

// ---- cells -------------------------------------------------------------------------

const QString& TStringGridModel::CellText(int ACol, int ARow) const
{
    // The function returns a reference, so an index out of range needs an empty text that outlives
    // the call.
    static const QString empty;
    if (ARow < 0 || ARow >= RowCount() || ACol < 0 || ACol >= FColCount)
        return empty;
    return Cell(ACol, ARow);
}

QString TStringGridModel::Cells(int ACol, int ARow) const
{
    if (ARow < 0 || ARow >= RowCount() || ACol < 0 || ACol >= FColCount)
        return QString();
    return Cell(ACol, ARow);
}

void TStringGridModel::SetCells(int ACol, int ARow, const QString& Value)
{
    if (ARow < 0 || ARow >= RowCount() || ACol < 0 || ACol >= FColCount)
        return;
    QString& cell = Cell(ACol, ARow);
    // An equal text keeps the row's stamp, so AssignTable need not copy the row again and the view
    // is not called.
    if (cell == Value)
        return;
    cell = Value;
    Touch(ARow);
    Changed();
}

QStringList TStringGridModel::Rows(int ARow) const
{
    QStringList out;
    if (ARow < 0 || ARow >= RowCount())
        return out;
    out.reserve(FColCount);
    for (int c = 0; c < FColCount; ++c)
        out.append(Cell(c, ARow));
    return out;
}

void TStringGridModel::SetRows(int ARow, const QStringList& Values)
{
    if (ARow < 0 || ARow >= RowCount())
        return;
    // Texts beyond the last column are dropped. Unlike SetCells, the row gets a new stamp even
    // when no text differs.
    for (int c = 0; c < FColCount; ++c)
        Cell(c, ARow) = c < Values.size() ? Values[c] : QString();
    Touch(ARow);
    Changed();
}

QStringList TStringGridModel::Cols(int ACol) const
{
    QStringList out;
    if (ACol < 0 || ACol >= FColCount)
        return out;
    out.reserve(RowCount());
    for (int r = 0; r < FRowCount; ++r)
        out.append(Cell(ACol, r));
    return out;
}

void TStringGridModel::SetCols(int ACol, const QStringList& Values)
{
    if (ACol < 0 || ACol >= FColCount)
        return;
    for (int r = 0; r < RowCount(); ++r)
        Cell(ACol, r) = r < Values.size() ? Values[r] : QString();
    // A column crosses every row, so every stamp has to change.
    TouchAll();
    Changed();
}

void TStringGridModel::SetRowCommaText(int ARow, const QString& Line)
{
    if (ARow < 0 || ARow >= RowCount())
        return;
    const QStringList items = ReadCommaText(Line);
    for (int c = 0; c < FColCount; ++c) {
        // The blank tells an empty item from a missing one: the items "a", "" and "c" in five
        // columns give "a", " ", "c" and two empty cells.
        if (c < items.size())
            Cell(c, ARow) = items[c].isEmpty() ? QStringLiteral(" ") : items[c];
        else
            Cell(c, ARow).clear();
    }
    Touch(ARow);
    Changed();
}

QString TStringGridModel::RowCommaText(int ARow) const { return CommaTextOf(Rows(ARow)); }

void TStringGridModel::AssignTable(const TStringGridModel& Source)
{
    if (&Source == this)
        return;
    // Each setter below may call Changed; the block joins these calls into one report.
    BeginUpdate();
    // The counts come before the fixed rows and columns, which are clamped against them. A change
    // of the column count renews all stamps here, so every row is then copied below.
    PlatformSetRowCount(Source.RowCount());
    PlatformSetColCount(Source.ColCount());
    PlatformSetFixedRows(Source.FixedRows());
    PlatformSetFixedCols(Source.FixedCols());
    for (int i = 0; i < FColCount; ++i)
        SetColWidths(i, Source.ColWidths(i));
    // Mostly the same table again: only the rows whose stamps differ are taken.
    const std::vector<QString>& from = Source.FCells;
    const size_t cols = size_t(FColCount);
    // Taken after the resizing, which may move the stamp vector in memory.
    const uint64_t* mine = FRowStamps.data();
    const uint64_t* theirs = Source.FRowStamps.data();
    for (size_t r = 0; r < size_t(FRowCount); ++r) {
        if (mine[r] == theirs[r])
            continue;
        // The same offsets fit both vectors because the column counts are equal by now.
        std::copy(from.begin() + ptrdiff_t(r * cols), from.begin() + ptrdiff_t((r + 1) * cols),
                  FCells.begin() + ptrdiff_t(r * cols));
        FRowStamps[r] = theirs[r];
    }
    // Keys are taken for all rows, since SetRowKey changes a key without changing the stamp.
    FRowKeys = Source.FRowKeys;
    Changed();
    EndUpdate();
}

// ---- current cell and selection ------------------------------------------------------

bool TStringGridModel::CanSelect(int ACol, int ARow)
{
    // Without a handler every cell may be selected; a handler refuses by setting ok to false.
    bool ok = true;
    if (OnSelectCell)
        OnSelectCell(this, ACol, ARow, ok);
    return ok;
}

void TStringGridModel::SetCol(int Value)
{
    if (Value != Col())
        FocusCell(Value, Row(), true);
}

void TStringGridModel::SetRow(int Value)
{
    if (Value != Row())
        FocusCell(Col(), Value, true);
}

void TStringGridModel::FocusCell(int ACol, int ARow, bool MoveAnchor)
{
    // Clamped before CanSelect, so the handler is asked about the cell that would really become
    // current, never a fixed one. When it refuses, the current cell, the anchor and the scroll
    // position stay.
    ACol = std::clamp(ACol, FFixedCols, FColCount - 1);
    ARow = std::clamp(ARow, FFixedRows, RowCount() - 1);
    if (!CanSelect(ACol, ARow))
        return;
    FCurrent = {ACol, ARow};
    // Without goRangeSelect the anchor always follows, which keeps the range at a single cell.
    if (MoveAnchor || !(FOptions & goRangeSelect))
        FAnchor = FCurrent;
    MakeVisible(ACol, ARow);
    Changed();
}

TGridRect TStringGridModel::Selection() const
{
    TGridRect r;
    // The anchor may lie on any side of the current cell: anchor (3, 4) and current cell (1, 2)
    // give columns 1 to 3 and rows 2 to 4.
    r.Left = std::min(FAnchor.X, FCurrent.X);
    r.Right = std::max(FAnchor.X, FCurrent.X);
    r.Top = std::min(FAnchor.Y, FCurrent.Y);
    r.Bottom = std::max(FAnchor.Y, FCurrent.Y);
    if (FOptions & goRowSelect) {
        r.Left = FFixedCols;
        r.Right = FColCount - 1;
    }
    return r;
}

void TStringGridModel::SetSelection(const TGridRect& Value)
{
    const int maxRow = RowCount() - 1;
    const int maxCol = FColCount - 1;
    // The lower limit is 0, so fixed cells are accepted here, unlike in FocusCell. Neither
    // OnSelectCell nor scrolling is involved.
    FAnchor = {std::clamp(Value.Left, 0, maxCol), std::clamp(Value.Top, 0, maxRow)};
    FCurrent = {std::clamp(Value.Right, 0, maxCol), std::clamp(Value.Bottom, 0, maxRow)};
    Changed();
}

bool TStringGridModel::IsSelected(int ACol, int ARow) const
{
    const TGridRect r = Selection();
    return ACol >= r.Left && ACol <= r.Right && ARow >= r.Top && ARow <= r.Bottom;
}

// Needs the fixed counts to be below the table's counts, because std::clamp is undefined when its
// lower limit exceeds the upper one.
void TStringGridModel::ClampCurrent()
{
    auto clampCoord = [this](TGridCoord& c) {
        c.X = std::clamp(c.X, FFixedCols, FColCount - 1);
        c.Y = std::clamp(c.Y, FFixedRows, RowCount() - 1);
    };
    clampCoord(FCurrent);
    clampCoord(FAnchor);
}

// ---- scrolling ---------------------------------------------------------------------

void TStringGridModel::SetClientSize(int Width, int Height)
{
    FClientWidth = std::max(0, Width);
    FClientHeight = std::max(0, Height);
    // The view is told only if the new size forces the scroll corner to move.
    ClampTopLeft();
}

int TStringGridModel::MaxTopRow() const
{
    // With no known height, any scrollable row may be the top one.
    if (FClientHeight <= 0)
        return RowCount() - 1;
    int h = FClientHeight;
    for (int r = 0; r < FFixedRows; ++r)
        h -= RowHeights(r) + FGridLineWidth;
    int used = 0;
    int t = RowCount() - 1;
    // Walks up from the last row while whole rows fit. Ten rows of 24 with a line of 1, one of
    // them fixed, and a height of 100 leave 75 pixels: rows 9, 8 and 7 fit, row 6 does not, and
    // the result is 7.
    while (t >= FFixedRows) {
        const int rh = std::max(0, RowHeights(t)) + FGridLineWidth;
        if (used + rh > h)
            break;
        used += rh;
        --t;
    }
    // If not even the last row fits, t + 1 equals the row count and is brought back to the last
    // row.
    return std::max(FFixedRows, std::min(RowCount() - 1, t + 1));
}

int TStringGridModel::MaxLeftCol() const
{
    if (FClientWidth <= 0)
        return FColCount - 1;
    int w = FClientWidth;
    for (int c = 0; c < FFixedCols; ++c)
        if (ColWidths(c) > 0)
            w -= ColWidths(c) + FGridLineWidth;
    int used = 0;
    int l = FColCount - 1;
    while (l >= FFixedCols) {
        // A hidden column takes neither width nor line, so the walk passes over it for free.
        const int cw = ColWidths(l) > 0 ? ColWidths(l) + FGridLineWidth : 0;
        if (used + cw > w)
            break;
        used += cw;
        --l;
    }
    return std::max(FFixedCols, std::min(FColCount - 1, l + 1));
}

void TStringGridModel::ClampTopLeft()
{
    const TGridCoord old = FTopLeft;
    // MaxTopRow and MaxLeftCol never go below the fixed counts, so the limits are in order.
    FTopLeft.Y = std::clamp(FTopLeft.Y, FFixedRows, MaxTopRow());
    FTopLeft.X = std::clamp(FTopLeft.X, FFixedCols, MaxLeftCol());
    if (!(old == FTopLeft))
        TopLeftChanged();
}

void TStringGridModel::SetTopLeftCell(int ACol, int ARow)
{
    const TGridCoord old = FTopLeft;
    FTopLeft = {ACol, ARow};
    // Remembered to tell who raises the event. With 7 as the largest top row, going from 3 to 5
    // passes the clamp and is reported below; going from 3 to 9 is cut to 7 and reported by
    // ClampTopLeft, so not a second time here.
    const TGridCoord wanted = FTopLeft;
    ClampTopLeft();  // raises the event itself when it had to move the corner
    if (!(old == FTopLeft) && wanted == FTopLeft)
        TopLeftChanged();
}

void TStringGridModel::TopLeftChanged()
{
    if (OnTopLeftChanged)
        OnTopLeftChanged(this);
    Changed();
}

int TStringGridModel::VisibleRowCount() const
{
    if (FClientHeight <= 0)
        return std::max(1, RowCount() - TopRow());
    int y = 0;
    for (int r = 0; r < FFixedRows; ++r)
        y += RowHeights(r) + FGridLineWidth;
    int n = 0;
    for (int r = TopRow(); r < RowCount(); ++r) {
        y += std::max(0, RowHeights(r)) + FGridLineWidth;
        // The line below the last row may be cut off. With rows of 24, a line of 1, one fixed row
        // and a height of 99, the third scrollable row ends at 100 less the line, which still
        // fits.
        if (y - FGridLineWidth > FClientHeight)
            break;
        ++n;
    }
    // At least 1, even when the top row is taller than the client area.
    return std::max(1, n);
}

int TStringGridModel::VisibleColCount() const
{
    if (FClientWidth <= 0)
        return std::max(1, FColCount - LeftCol());
    int x = 0;
    for (int c = 0; c < FFixedCols; ++c)
        if (ColWidths(c) > 0)
            x += ColWidths(c) + FGridLineWidth;
    int n = 0;
    for (int c = LeftCol(); c < FColCount; ++c) {
        if (ColWidths(c) > 0)
            x += ColWidths(c) + FGridLineWidth;
        if (x - FGridLineWidth > FClientWidth)
            break;
        // Hidden columns are counted too, because MakeVisible adds the result to LeftCol as a
        // distance between indexes.
        ++n;
    }
    return std::max(1, n);
}

void TStringGridModel::MakeVisible(int ACol, int ARow)
{
    int top = TopRow();
    int left = LeftCol();
    // Fixed rows do not scroll, so a cell in one leaves the top row as it is.
    if (ARow >= FFixedRows) {
        if (ARow < top)
            top = ARow;
        else if (FClientHeight > 0 && ARow >= top + VisibleRowCount()) {
            int h = FClientHeight;
            for (int r = 0; r < FFixedRows; ++r)
                h -= RowHeights(r) + FGridLineWidth;
            // The row is to become the last one fully shown, so rows above it are added while they
            // fit. With 75 pixels for rows of 25 and ARow 6, the top row becomes 4.
            int t = ARow;
            int used = std::max(0, RowHeights(ARow)) + FGridLineWidth;
            while (t > FFixedRows && used + RowHeights(t - 1) + FGridLineWidth <= h) {
                --t;
                used += std::max(0, RowHeights(t)) + FGridLineWidth;
            }
            top = t;
        }
    }
    if (ACol >= FFixedCols) {
        if (ACol < left)
            left = ACol;
        else if (FClientWidth > 0 && ACol >= left + VisibleColCount()) {
            int w = FClientWidth;
            for (int c = 0; c < FFixedCols; ++c)
                if (ColWidths(c) > 0)
                    w -= ColWidths(c) + FGridLineWidth;
            int l = ACol;
            int used = ColWidths(ACol) > 0 ? ColWidths(ACol) + FGridLineWidth : 0;
            // The same walk to the left; hidden columns cost nothing and are taken along.
            while (l > FFixedCols) {
                const int cw = ColWidths(l - 1) > 0 ? ColWidths(l - 1) + FGridLineWidth : 0;
                if (used + cw > w)
                    break;
                --l;
                used += cw;
            }
            left = l;
        }
    }
    // Both directions move in one step, and SetTopLeftCell still limits the result.
    SetTopLeftCell(left, top);
}

// ---- options and editor ----------------------------------------------------------------

void TStringGridModel::SetOptions(TGridOptions Value)
{
    FOptions = Value;
    // Keeps the rule of SetEditorMode when the options change later: the editor is open only with
    // goEditing and without goRowSelect.
    if (!(FOptions & goEditing))
        FEditorMode = false;
    if (FOptions & goRowSelect)
        FEditorMode = false;
    Changed();
}

void TStringGridModel::SetEditorMode(bool Value)
{
    // A request the options do not allow counts as false, so it also closes an open editor.
    Value = Value && (FOptions & goEditing) && !(FOptions & goRowSelect);
    if (Value == FEditorMode)
        return;
    FEditorMode = Value;
    Changed();
}

QString TStringGridModel::GetEditText(int ACol, int ARow)
{
    // The handler edits a copy; the cell keeps its text until SetEditText.
    QString text = Cells(ACol, ARow);
    if (OnGetEditText)
        OnGetEditText(this, ACol, ARow, text);
    return text;
}

void TStringGridModel::SetEditText(int ACol, int ARow, const QString& Value)
{
    // The cell is written first, so OnSetEditText already finds the new text in it. The event also
    // runs when the text was the same.
    SetCells(ACol, ARow, Value);
    EditTextChanged(ACol, ARow, Value);
}

void TStringGridModel::EditTextChanged(int ACol, int ARow, const QString& Value)
{
    if (OnSetEditText)
        OnSetEditText(this, ACol, ARow, Value);
}

// ---- moves --------------------------------------------------------------------------

void TStringGridModel::MoveColumn(int FromIndex, int ToIndex)
{
    if (FromIndex < 0 || FromIndex >= FColCount || ToIndex < 0 || ToIndex >= FColCount ||
        FromIndex == ToIndex)
        return;
    // The current cell and the anchor stay with their columns: with column 2 current, a move from
    // 2 to 4 makes column 4 current.
    FCurrent.X = MoveAdjust(FCurrent.X, FromIndex, ToIndex);
    FAnchor.X = MoveAdjust(FAnchor.X, FromIndex, ToIndex);
    // Done before ColumnMoved, so that OnColumnMoved finds widths and cells in the same order.
    MoveItem(FColWidths, FromIndex, ToIndex);
    ColumnMoved(FromIndex, ToIndex);
    ColWidthsChanged();
}

void TStringGridModel::ColumnMoved(int FromIndex, int ToIndex)
{
    for (int r = 0; r < FRowCount; ++r) {
        // Rotates the slice of each row between the two indexes: a, b, c, d moved from 0 to 2
        // becomes b, c, a, d. No text leaves its row.
        auto first = FCells.begin() + ptrdiff_t(r) * FColCount;
        if (FromIndex < ToIndex)
            std::rotate(first + FromIndex, first + FromIndex + 1, first + ToIndex + 1);
        else
            std::rotate(first + ToIndex, first + FromIndex, first + FromIndex + 1);
    }
    // The order of the texts within the rows changed, so a reader that compares stamps must read
    // them again.
    TouchAll();
    if (OnColumnMoved)
        OnColumnMoved(this, FromIndex, ToIndex);
}

void TStringGridModel::MoveRow(int FromIndex, int ToIndex)
{
    if (FromIndex < 0 || FromIndex >= RowCount() || ToIndex < 0 || ToIndex >= RowCount() ||
        FromIndex == ToIndex)
        return;
    FCurrent.Y = MoveAdjust(FCurrent.Y, FromIndex, ToIndex);
    FAnchor.Y = MoveAdjust(FAnchor.Y, FromIndex, ToIndex);
    // The heights go first because RowMoved already calls Changed and OnRowMoved, which should see
    // the row complete.
    MoveItem(FRowHeights, FromIndex, ToIndex);
    RowMoved(FromIndex, ToIndex);
    RowHeightsChanged();
}

void TStringGridModel::SetRowKey(int ARow, uint64_t Key)
{
    // No Changed and no new stamp, since the texts stay the same.
    if (ARow >= 0 && ARow < FRowCount && Key != 0)
        FRowKeys[size_t(ARow)] = Key;
}

void TStringGridModel::MoveRowData(int FromIndex, int ToIndex)
{
    if (FromIndex < 0 || FromIndex >= FRowCount || ToIndex < 0 || ToIndex >= FRowCount || FromIndex == ToIndex)
        return;
    // One rotation serves all three vectors; width is the number of elements per row. With five
    // columns, moving row 3 to 1 rotates cells 5 to 19 so that the old cell 15 comes first, and
    // rows 1 and 2 become 2 and 3.
    auto rotate = [FromIndex, ToIndex](auto first, ptrdiff_t width) {
        auto at = [&](int r) { return first + ptrdiff_t(r) * width; };
        if (FromIndex < ToIndex)
            std::rotate(at(FromIndex), at(FromIndex + 1), at(ToIndex + 1));
        else
            std::rotate(at(ToIndex), at(FromIndex), at(FromIndex + 1));
    };
    rotate(FCells.begin(), FColCount);
    // Stamps and keys must travel with the texts, or they would describe another row.
    rotate(FRowStamps.begin(), 1);
    rotate(FRowKeys.begin(), 1);
    Changed();
}

void TStringGridModel::RowMoved(int FromIndex, int ToIndex)
{
    // The data moves before the event, so the handler finds the row at ToIndex.
    MoveRowData(FromIndex, ToIndex);
    if (OnRowMoved)
        OnRowMoved(this, FromIndex, ToIndex);
}
