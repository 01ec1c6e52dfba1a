/*
 * Holds a string grid as two tables: the visible one in the base class and the full one in
 * FCopyStrGrid. A filter copies the chosen rows of the full table into the view and notes their
 * row numbers in RowSet, so that a cell written in the view also reaches its row in the full
 * table. Changes of rows or columns drop the filter first, work on one table and then copy it
 * whole over the other. The lists of the filter buttons are read from the full table, and both
 * these lists and the measured column widths are kept between calls and renewed by row stamps.
 */
#include "controls/FStringGridModel.h"

#include "core/Format.h"
#include "core/StrTools.h"
#include "platform/Clipboard.h"
#include "platform/FormatSettings.h"

#include "platform/IniFile.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <unordered_set>

// Named (not anonymous): the model's private caches hold a set of these.
namespace FStringGridFold {

// Hash and equality of texts without regard to case, equal exactly when
// QString::compare(Qt::CaseInsensitive) finds them equal: the hash takes the
// length and the ASCII characters a character folds to (every other one
// counts alike), so texts that compare equal always hash alike.
struct TFoldHash {
    size_t operator()(const QString& S) const noexcept
    {
        size_t h = size_t(S.size()) * 0x9E3779B97F4A7C15ull;
        for (const QChar ch : S) {
            char16_t u = ch.unicode();
            if (u < 0x80) {
                if (u >= u'A' && u <= u'Z')
                    u = char16_t(u + 32);
            } else if (QChar::isSurrogate(u)) {
                // Half of a surrogate pair cannot be folded alone, so both halves count as the
                // common value and the comparison decides.
                u = 0xFFFF;
            } else {
                // A character outside ASCII can fold into it: the Kelvin sign U+212A folds to k
                // and compares equal to K, so it must hash as k too.
                const char32_t f = QChar::toCaseFolded(char32_t(u));
                u = f < 0x80 ? char16_t(f) : char16_t(0xFFFF);
            }
            h = (h ^ u) * 0x100000001B3ull;
        }
        return h;
    }
};

struct TFoldEqual {
    bool operator()(const QString& A, const QString& B) const noexcept
    {
        return A.compare(B, Qt::CaseInsensitive) == 0;
    }
};

using TLineSet = std::unordered_set<QString, TFoldHash, TFoldEqual>;

}  // namespace FStringGridFold

using FStringGridFold::TLineSet;

// Two stores that spare a full pass over a long table: the filter lines of each column and the
// widths of the texts. Both rely on a row keeping its stamp as long as its texts are unchanged.
struct TFStringGridModel::TScanCaches {
    // The filter lines one column of the full table gave.
    struct TColumnLines {
        std::vector<uint64_t> Stamps;  // the stamps of the rows as read (index 0 unused)
        std::vector<int> Visits;       // the first column: the rows its pass stopped at
        QStringList Lines;             // in the order found
        // Runs parallel to Lines and always ascends, because the pass goes down the table;
        // ColumnFilterLines depends on this when it cuts lines off the end.
        std::vector<int> LineRows;     // the row each line came from
        TLineSet Keys;                 // the lines again, for the lookup
    };
    std::vector<TColumnLines> Columns;

    // The widths of the visible grid's texts.
    std::vector<uint64_t> Stamps;  // per row: the stamp of the texts measured
    std::vector<int> Widths;       // per row and column; -1: not measured
    std::vector<int> Widest;       // per column: the widest text of all rows
    std::vector<char> Complete;    // per column: every row measured, Widest holds
    int Cols = -1;
    unsigned Serial = 0;  // of the text width function they were measured with
};

TFStringGridModel::TFStringGridModel(TComponent* AOwner)
    : TStringGridModel(AOwner), FCaches(std::make_unique<TScanCaches>())
{
    FCopyStrGrid = std::make_unique<TStringGridModel>();
    Modified = false;
    FileName = Name() + QStringLiteral(".CSV");
    ListSeparator = FormatSettings().ListSeparator;
    SBList.assign(size_t(ColCount()), nullptr);
    GridToCopyStr();
    IsBuildPopup = false;
}

// SBList owns its buttons through plain pointers, and a null entry is a column without a button.
TFStringGridModel::~TFStringGridModel()
{
    for (TGridFilterButton*& b : SBList) {
        delete b;
        b = nullptr;
    }
}

void TFStringGridModel::DoChanged(TComponent* Sender)
{
    if (OnChanged)
        OnChanged(Sender);
}

// ---- sizes -------------------------------------------------------------------------

int TFStringGridModel::GetGridSize(int Index) const
{
    // SetGridSize takes the same numbers: 0 rows, 1 columns, 2 fixed rows, 3 fixed columns. Any
    // other number reads as 0 and sets nothing.
    switch (Index) {
    case 0: return RowCount();
    case 1: return ColCount();
    case 2: return FixedRows();
    case 3: return FixedCols();
    default: return 0;
    }
}

void TFStringGridModel::SetGridSize(int Index, int Value)
{
    const int oldRows = RowCount();
    const int oldCols = ColCount();
    switch (Index) {
    case 0: {
        if (IsFiltered())
            ReleaseFilter();
        // Read after the filter is released, since the release brings back the hidden rows. With
        // 100 full rows and a Value of 101, only row 100 is then emptied below.
        const int before = RowCount();
        // New rows start empty (this grid never keeps cells of cut rows).
        if (OnRowColChange)
            OnRowColChange(Value, ColCount());
        PlatformSetRowCount(Value);
        for (int r = before; r < RowCount(); ++r)
            TStringGridModel::SetRows(r, {});
        break;
    }
    case 1: {
        if (IsFiltered())
            ReleaseFilter();
        if (OnRowColChange)
            OnRowColChange(RowCount(), Value);
        // The buttons belong to the old set of columns; AddStrGridColPopups at the end makes new
        // ones for the new set.
        if (Value != ColCount()) {
            FreeFilterButtons();
            SBList.assign(size_t(std::max(Value, 2)), nullptr);
        }
        // The cells of columns about to be cut are emptied while they can still be addressed, in
        // both tables.
        if (Value > 0 && Value < ColCount()) {
            for (int c = Value; c < ColCount(); ++c)
                for (int r = 0; r < RowCount(); ++r)
                    SetCells(c, r, QString());
        }
        PlatformSetColCount(Value);
        break;
    }
    case 2:
        // Both tables take the fixed rows, so the copy keeps the same header when it is assigned
        // back to the view.
        PlatformSetFixedRows(Value);
        FCopyStrGrid->SetFixedRows(Value);
        break;
    case 3:
        PlatformSetFixedCols(Value);
        FCopyStrGrid->SetFixedCols(Value);
        break;
    default:
        return;
    }
    // The order matters: OnChanged runs first, so what its handler writes into the grid is taken
    // over by GridToCopyStr, and the filter lists are then read from that fresh copy. Fixed rows
    // and columns do not come here, which lets AddStrGridColPopups call SetGridSize(2, 1) without
    // starting itself again.
    if ((Index == 0 || Index == 1) && (RowCount() != oldRows || ColCount() != oldCols)) {
        DoChanged(this);
        GridToCopyStr();
        AddStrGridColPopups();
    }
}

// ---- cells -------------------------------------------------------------------------

int TFStringGridModel::FullRowOf(int ARow) const
{
    // The header is not in RowSet, so view row n belongs to entry n - 1. With full rows 3 and 7
    // shown, view row 2 gives 7 and row 0 gives 0. Unfiltered, RowSet is empty and the number
    // passes through unchanged.
    if (ARow >= 1 && ARow <= RowSet.Count())
        return RowSet[ARow - 1]->iVal();
    return ARow;
}

// Writes both tables, so a value set in a filtered view is still there after ReleaseFilter.
void TFStringGridModel::SetCells(int ACol, int ARow, const QString& Value)
{
    FCopyStrGrid->SetCells(ACol, FullRowOf(ARow), Value);
    TStringGridModel::SetCells(ACol, ARow, Value);
}

void TFStringGridModel::EditTextChanged(int ACol, int ARow, const QString& Value)
{
    // The user's handler first, then the full table takes the cell's text.
    TStringGridModel::EditTextChanged(ACol, ARow, Value);
    // The cell is read back instead of using Value, so a text the user's handler put in its place
    // reaches the full table as well.
    FCopyStrGrid->SetCells(ACol, FullRowOf(ARow), Cells(ACol, ARow));
}

// ---- synchronisation -----------------------------------------------------------------

void TFStringGridModel::GridToCopyStr()
{
    // The view replaces the full table here, so a filter must be released first; otherwise the
    // rows it hides would be lost.
    FCopyStrGrid->AssignTable(*this);
    RowSet.Clear();
    FFiltered = false;
}

void TFStringGridModel::CopyStrToGrid()
{
    // The opposite direction of GridToCopyStr: the view is replaced by the full table, and with
    // RowSet empty both tables count their rows alike again.
    AssignTable(*FCopyStrGrid);
    RowSet.Clear();
    FFiltered = false;
}

void TFStringGridModel::ColumnMoved(int FromIndex, int ToIndex)
{
    // The full table moves with the view (cells and width), and so does the
    // column's filter button, before anyone hears of the move.
    FCopyStrGrid->MoveColumn(FromIndex, ToIndex);
    const int n = int(SBList.size());
    if (FromIndex < n && ToIndex < n) {
        // Rotating shifts the buttons in between by one place, as the columns do: moving 1 to 3
        // turns A B C D into A C D B, and moving 3 to 1 turns it into A D B C.
        const auto first = SBList.begin();
        if (FromIndex < ToIndex)
            std::rotate(first + FromIndex, first + FromIndex + 1, first + ToIndex + 1);
        else
            std::rotate(first + ToIndex, first + FromIndex, first + FromIndex + 1);
    }
    TStringGridModel::ColumnMoved(FromIndex, ToIndex);
}

// ---- filter --------------------------------------------------------------------------

void TFStringGridModel::ShowFullTableRows(const std::vector<int>& Rows)
{
    const TStringGridModel& c = *FCopyStrGrid;
    BeginUpdate();
    RowSet.Clear();
    FFiltered = true;
    // One row more than the list holds, for the header. The row count is set directly, because
    // SetGridSize would release the filter that is being built.
    PlatformSetRowCount(int(Rows.size()) + 1);
    TStringGridModel::SetRows(0, c.Rows(0));
    int k = 1;
    for (int fr : Rows) {
        // RowSet grows in step with k, which keeps view row k at entry k - 1 as FullRowOf expects.
        // The key goes along, so a row can be found again by key whether filtered or not.
        RowSet.Add(fr);
        SetRowKey(k, c.RowKey(fr));
        TStringGridModel::SetRows(k++, c.Rows(fr));
    }
    EndUpdate();
}

void TFStringGridModel::ReleaseFilter()
{
    // The current cell stays on the row it was on: the full-table row the
    // view showed there, not the row of the same number in the full table.
    const int row = FullRowOf(Row());
    const int col = Col();
    // This empties RowSet, so the current row had to be translated before it.
    CopyStrToGrid();
    // State 0 is the column's header line, which AddStrGridColPopups puts first and OnPopupClick
    // reads as no filter.
    for (TGridFilterButton* b : SBList)
        if (b)
            b->SetState(0);
    SetRow(row);
    SetCol(col);
}

void TFStringGridModel::FreeFilterButton(int ACol)
{
    if (ACol < 0 || ACol >= int(SBList.size()) || !SBList[size_t(ACol)])
        return;
    delete SBList[size_t(ACol)];
    SBList[size_t(ACol)] = nullptr;
}

void TFStringGridModel::FreeFilterButtons()
{
    bool any = false;
    for (int i = 0; i < int(SBList.size()); ++i) {
        any = any || SBList[size_t(i)];
        FreeFilterButton(i);
    }
    if (any)
        FilterButtonsChanged();
}

// Builds one line of a button's list: a cell text Volt becomes "->Volt",-1 and a header, without
// Prefix, "Volt",-1. A blank text gives an empty string, which the callers take as no entry.
QString TFStringGridModel::FilterEntryLine(const QString& S, bool Prefix)
{
    const QStringView text = QStringView(S).trimmed();
    if (text.isEmpty())
        return QString();
    // Made in one piece: a whole column passes here when its filter is built.
    QString line;
    // The 8 extra characters are the opening quote, the arrow, one doubled ampersand and the four
    // closing characters.
    line.reserve(text.size() + 8);
    line += QLatin1Char('"');
    if (Prefix)
        line += QLatin1String("->");
    // Only the first ampersand is doubled: R&D becomes R&&D. OnPopupClick takes exactly one away
    // again before it compares with the cells, so the two places must be changed together.
    const qsizetype amp = text.indexOf(QLatin1Char('&'));
    if (amp >= 0) {
        line += text.left(amp);
        line += QLatin1Char('&');
        line += text.mid(amp);
    } else {
        line += text;
    }
    line += QLatin1String("\",-1");
    return line;
}

// True when the owner supplies its own entries for the column at this moment. OnPopupClick then
// lets OnIsInList decide about the rows instead of comparing cell texts.
bool TFStringGridModel::OwnFilterListHandling(int ACol)
{
    if (!OnGetFilterEntries)
        return false;
    QStringList list;
    OnGetFilterEntries(ACol, list);
    return !list.isEmpty();
}

// Brings the filter buttons in line with the columns and fills their lists. It must run after the
// full table is up to date, because headers and values are read from there. Without OnHasFilter
// the grid has no buttons at all.
void TFStringGridModel::AddStrGridColPopups()
{
    if (!OnHasFilter) {
        FreeFilterButtons();
        return;
    }
    IsBuildPopup = true;
    if (RowCount() > 1)
        SetGridSize(2, 1);
    // The list only grows here; surplus entries are harmless, since the loop runs over the
    // columns.
    if (SBList.size() < size_t(ColCount()))
        SBList.resize(size_t(ColCount()), nullptr);
    const TStringGridModel& copy = *FCopyStrGrid;
    for (int i = 0; i < ColCount(); ++i) {
        TSGSelection has = fsNone;
        bool sorted = false;
        OnHasFilter(i, has, sorted);
        // A column with a width of zero or less is hidden and so loses its button.
        if (has == fsNone || ColWidths(i) <= 0) {
            FreeFilterButton(i);
            continue;
        }
        // An existing button is used again, which keeps its state and an open list across a
        // rebuild.
        TGridFilterButton*& b = SBList[size_t(i)];
        if (!b)
            b = new TGridFilterButton();
        b->Selection = has;
        b->Popup = true;
        b->WordWrap = false;
        QStringList entries;
        if (OnGetFilterEntries)
            OnGetFilterEntries(i, entries);
        QStringList lines;
        // Entries from the owner take precedence. They pass through a set that ignores case, so
        // Volt and VOLT give one line, written as the first of them.
        if (!entries.isEmpty()) {
            TLineSet seen;
            for (const QString& e : entries) {
                const QString line = FilterEntryLine(e, true);
                if (!line.isEmpty() && seen.insert(line).second)
                    lines << line;
            }
        } else {
            // This copies the stored lines. The sorting and the header below change only the copy;
            // the store must stay in row order to be continued later.
            lines = ColumnFilterLines(i);
        }
        if (sorted)
            lines.sort(Qt::CaseInsensitive);
        lines.insert(0, FilterEntryLine(copy.Cells(i, 0), false));
        b->SetCaptionItems(lines);
        if (b->StateCount() > 0 && !b->PopupOpen)
            b->SetSelected(0, true);
        b->StateMax = b->StateCount() - 1;
        b->OnClick = [this](TComponent* Sender) { OnPopupClick(Sender); };
        b->SetState(b->State());
    }
    ColWidthsChanged();
    IsBuildPopup = false;
    FilterButtonsChanged();
}

// Gives the distinct non-blank texts of a full-table column as list lines, in row order, and reads
// again only from the first changed row on. The result refers to the store, and a call for a
// higher column may move it, so a caller has to copy it before the next call.
const QStringList& TFStringGridModel::ColumnFilterLines(int ACol)
{
    std::vector<TScanCaches::TColumnLines>& all = FCaches->Columns;
    if (all.size() <= size_t(ACol))
        all.resize(size_t(ACol) + 1);
    TScanCaches::TColumnLines& s = all[size_t(ACol)];
    const TStringGridModel& copy = *FCopyStrGrid;
    const int n = copy.RowCount();
    const int known = int(s.Stamps.size());
    // Rows 1 .. p-1 read as before.
    const int limit = std::min(known, n);
    const std::vector<uint64_t>& now = copy.RowStamps();
    // p becomes the first row whose stamp differs, or limit when none does. With 10 rows known, 12
    // present and the old ones unchanged, p is 10 and only rows 10 and 11 are read.
    int p = 1;
    if (limit > 1)
        p = int(std::mismatch(s.Stamps.begin() + 1, s.Stamps.begin() + limit, now.begin() + 1).first -
                s.Stamps.begin());
    // An unchanged start is not enough: if the table became shorter, known is larger than n and
    // the lines of the cut rows must still go.
    if (p >= n && known == n)
        return s.Lines;
    // The pass is taken up again where it stood before row p, with the lines
    // found above that place. The first column's pass jumps over blocks: it
    // goes on from its last stop at or before p; a stop before p is a row
    // that gave a line and whose block reaches row p, so its block is
    // followed on from row p.
    int resumeAt = p;       // the row the pass goes on with
    int blockFrom = -1;     // the first column: follow the block on from this row first
    int keepBelow = p;      // lines of rows below this one stay
    // Take rows 1 to 6 as A, x, y, blank, B, blank: the pass stops at 1, 5 and 7. If row 3
    // changes, the last stop up to p is 1, so the line of row 1 stays, B is dropped, and the block
    // is followed from row 3 to its blank row 4, which leads to stop 5 again.
    if (ACol == 0) {
        const auto stop = std::upper_bound(s.Visits.begin(), s.Visits.end(), p);
        if (stop == s.Visits.begin()) {
            resumeAt = 1;
            keepBelow = 1;
            s.Visits.clear();
        } else if (*(stop - 1) == p) {
            // Row p was itself a stop. It is removed from the list because the pass enters it
            // again when it restarts there.
            s.Visits.erase(stop - 1, s.Visits.end());
        } else {
            // A row that gives no line is followed by a stop on the very next row. A last stop
            // below p with the next one beyond it therefore gave a line, and that line is kept by
            // the + 1.
            keepBelow = *(stop - 1) + 1;
            blockFrom = p;
            s.Visits.erase(stop, s.Visits.end());
        }
    }
    // LineRows ascends, so the lines to drop all stand at the end.
    size_t keep = s.LineRows.size();
    while (keep > 0 && s.LineRows[keep - 1] >= keepBelow)
        --keep;
    // The keys go before Lines is shortened, since they are looked up by its texts. A key left
    // behind would keep its text out of the list for good.
    for (size_t k = keep; k < s.LineRows.size(); ++k)
        s.Keys.erase(s.Lines[qsizetype(k)]);
    s.Lines.resize(qsizetype(keep));
    s.LineRows.resize(keep);
    s.Stamps.resize(size_t(n));
    // The stamps below p are equal already, so only the rest is copied.
    std::copy(now.begin() + p, now.end(), s.Stamps.begin() + p);
    // True only for a text that is new to the list; a blank or repeated text leaves everything as
    // it was. The first column uses the answer to decide whether to jump over a block.
    auto add = [&s](int row, const QString& line) {
        if (line.isEmpty() || !s.Keys.insert(line).second)
            return false;
        s.Lines << line;
        s.LineRows.push_back(row);
        return true;
    };
    if (ACol == 0) {
        // The first values of the blocks: after a new value, the rest of
        // its block and the blank row that ends it are skipped. Every row
        // the pass stops at is noted.
        auto blockEnd = [&](int k) {
            while (k < n && !IsBlankStr(copy.CellText(0, k)))
                ++k;
            return k;
        };
        int j = resumeAt;
        if (blockFrom >= 0) {
            j = blockEnd(blockFrom) + 1;
            // A stop can lie beyond the last row: with A and x in rows 1 and 2 and n = 3, blockEnd
            // gives 3 and the stop is 4. If a row 3 is added later, the last stop up to it is 1,
            // so the new row is rightly treated as part of that block.
            s.Visits.push_back(j);
        } else if (s.Visits.empty() || s.Visits.back() != j) {
            s.Visits.push_back(j);
        }
        while (j < n) {
            if (add(j, FilterEntryLine(copy.CellText(0, j), true)))
                j = blockEnd(j + 1) + 1;
            else
                ++j;
            s.Visits.push_back(j);
        }
    } else {
        for (int j = resumeAt; j < n; ++j)
            add(j, FilterEntryLine(copy.CellText(ACol, j), true));
    }
    return s.Lines;
}

// Applies the choices of all buttons together to the full table and shows the rows that pass every
// column. It starts from the full table each time, so widening a choice brings rows back.
void TFStringGridModel::OnPopupClick(TComponent* Sender)
{
    HideInplaceEditor();
    const TStringGridModel& copy = *FCopyStrGrid;
    const int n = copy.RowCount();
    BeginUpdate();
    // The Platform call changes the view alone. SetGridSize would release the filter and take the
    // view over as the full table.
    PlatformSetRowCount(1);
    std::vector<char> keep(size_t(n), 1);
    keep[0] = 0;  // the header row is never in the row map
    for (int i = 0; i < ColCount() && i < int(SBList.size()); ++i) {
        TGridFilterButton* b = SBList[size_t(i)];
        if (!b)
            continue;
        TSGSelection has = fsNone;
        bool sorted = false;
        if (OnHasFilter)
            OnHasFilter(i, has, sorted);
        if (has == fsNone)
            continue;
        // A marked header line means the column does not restrict the rows. In a multiple choice
        // it also clears the other marks, so that header and values are not marked together.
        if (b->StateCount() == 0 || b->GetSelected(0)) {
            if (has == fsMulti)
                for (int k = 1; k < b->StateCount(); ++k)
                    b->SetSelected(k, false);
            continue;
        }
        QStringList list;
        for (int k = has == fsMulti ? 1 : 0; k < b->StateCount(); ++k) {
            if (!b->GetSelected(k))
                continue;
            // Turns the list line back into the cell text: ->R&&D loses its arrow and then one
            // ampersand and becomes R&D.
            QString value = b->CaptionOf(k).trimmed().mid(2);
            if (value.contains(QStringLiteral("&&")))
                value.remove(value.indexOf(QLatin1Char('&')), 1);
            list << value;
        }
        if (sorted)
            list.sort(Qt::CaseInsensitive);
        // Folded texts in a set make the comparison ignore case and keep it quick for a long
        // column with many chosen values.
        QSet<QString> wanted;
        for (const QString& v : list)
            wanted.insert(v.toCaseFolded());
        auto inList = [&wanted](const QString& v) { return wanted.contains(v.toCaseFolded()); };
        // The owner is asked with the full-table row number j, not a view row, and only about rows
        // that no earlier column has dropped.
        if (OnIsInList && OwnFilterListHandling(i)) {
            for (int j = 1; j < n; ++j)
                if (keep[size_t(j)] && !OnIsInList(list, i, j))
                    keep[size_t(j)] = 0;
        } else if (i == 0) {
            // The first column selects whole blocks. With A, x, blank, B, y, blank and A chosen,
            // rows 1 to 3 stay and rows 4 to 6 are dropped one by one.
            int j = 1;
            while (j < n) {
                if (inList(copy.Cells(0, j).trimmed())) {
                    int k = j + 1;
                    while (k < n && !IsBlankStr(copy.Cells(0, k)))
                        ++k;
                    j = k + 1;  // the block and the blank row that ends it stay
                } else {
                    keep[size_t(j)] = 0;
                    ++j;
                }
            }
        } else {
            // In the other columns a row with a blank cell passes, so the blank rows between
            // blocks are not lost through a filter on a value column.
            for (int j = 1; j < n; ++j) {
                const QString cell = copy.Cells(i, j).trimmed();
                if (!cell.isEmpty() && !inList(cell))
                    keep[size_t(j)] = 0;
            }
        }
    }
    // Two rows with a blank first cell never follow each other.
    int next = -1;
    // Going upwards, next is the nearest kept row below. Of several blank rows in succession the
    // lowest stays; a dropped one does not become next, so three in a row also shrink to one. This
    // must come after all columns, since dropping rows is what brings blank ones together.
    for (int j = n - 1; j >= 1; --j) {
        if (!keep[size_t(j)])
            continue;
        const bool blank = IsBlankStr(copy.Cells(0, j));
        if (blank && next >= 0 && IsBlankStr(copy.Cells(0, next)))
            keep[size_t(j)] = 0;
        else
            next = j;
    }
    RowSet.Clear();
    FFiltered = true;
    int count = 0;
    for (int j = 1; j < n; ++j)
        count += keep[size_t(j)];
    PlatformSetRowCount(1 + count);
    TStringGridModel::SetRows(0, copy.Rows(0));
    int v = 1;
    for (int j = 1; j < n; ++j) {
        if (!keep[size_t(j)])
            continue;
        // The same pairing as in ShowFullTableRows: entry v - 1 of RowSet belongs to view row v.
        RowSet.Add(j);
        SetRowKey(v, copy.RowKey(j));
        TStringGridModel::SetRows(v++, copy.Rows(j));
    }
    EndUpdate();
    // The header is fixed only when at least one row remains under it.
    SetGridSize(2, RowCount() >= 2 ? 1 : 0);
    DoChanged(Sender);
    ColWidthsChanged();
}

QString TFStringGridModel::GetFilter() const
{
    // Each column gives one field, an empty one if it has no button, because SetFilter finds its
    // fields by position. Captions ->A and Unit on columns 0 and 2 of three give ->A;;Unit; as the
    // text.
    QString out;
    for (const TGridFilterButton* b : SBList)
        out += (b ? b->Caption() : QString()) + QLatin1Char(';');
    return out;
}

void TFStringGridModel::SetFilter(const QString& AFilter)
{
    if (SBList.empty())
        return;
    QString rest = AFilter;
    for (size_t i = 0; i < SBList.size(); ++i) {
        // The field is cut before the button is checked; otherwise a column without a button would
        // shift the fields of all later columns.
        const QString field = CutToken(rest, QStringLiteral(";"));
        TGridFilterButton* b = SBList[i];
        if (!b || b->StateCount() == 0)
            continue;
        // A field without the arrow is a header, not a choice. A blank one takes the header line
        // of the button's own list.
        if (!field.startsWith(QStringLiteral("->"))) {
            const QString caption = IsBlankStr(field) ? b->CaptionOf(0) : field;
            b->MarkNoFilter();
            b->SetCaption(caption);
            TStringGridModel::SetCells(int(i), 0, caption);
        } else {
            QStringList values;
            QString text = field;
            // Each round drops an arrow and cuts up to the next comma: ->A,->B gives A and then B.
            while (!text.isEmpty()) {
                text = text.trimmed().mid(2);
                values << CutToken(text, QStringLiteral(","));
            }
            for (int k = 0; k < b->StateCount(); ++k) {
                const QString cap = b->CaptionOf(k).mid(2);
                bool hit = false;
                for (const QString& v : values)
                    hit = hit || cap.compare(v, Qt::CaseInsensitive) == 0;
                b->SetSelected(k, hit);
            }
            b->SetCaption(field);
        }
    }
    // Until here only marks and captions were set; this applies them all in a single pass over the
    // table.
    OnPopupClick(this);
}

void TFStringGridModel::ColWidthsChanged()
{
    // The handler may set widths and so lead back here; the flag stops it from being called again
    // inside itself.
    if (OnCalcColWidths && !FInCalcColWidths) {
        FInCalcColWidths = true;
        OnCalcColWidths(this);
        FInCalcColWidths = false;
    }
    TStringGridModel::ColWidthsChanged();
    PlaceFilterButtons();
}

// ---- column widths ------------------------------------------------------------------------

int TFStringGridModel::MeasureText(const QString& Text) const
{
    // Without a measuring function each character counts as 7 pixels, so Volt takes 28.
    return TextWidth ? TextWidth(Text) : 7 * int(Text.size());
}

// Sets each visible column to the width of its texts, or of its header alone when AllRows is
// false, within the two limits, and then spreads spare room over the columns.
void TFStringGridModel::AdjustWidths(bool AllRows, bool ExpandSize)
{
    BeginUpdate();
    TopLeftSave();
    if (OnCalcColWidths)
        OnCalcColWidths(this);
    const QString blank = QStringLiteral(" ");
    const int blankW = MeasureText(blank);
    const int blank2W = MeasureText(QStringLiteral("  "));
    const int cols = ColCount();
    const int n = RowCount();
    // The texts measured before are not measured again: only the rows whose
    // stamps changed, and a column's widest text is looked for among all its
    // rows only when a changed row held it.
    TScanCaches& k = *FCaches;
    std::vector<int> changed;
    if (AllRows) {
        // The widths are stored row by row with cols entries each, so another number of columns
        // makes every position wrong, and another text width function makes every value wrong.
        // Either one starts the store afresh.
        if (k.Cols != cols || k.Serial != TextWidth.Serial()) {
            k.Stamps.clear();
            k.Widths.clear();
            k.Widest.assign(size_t(cols), -1);
            k.Complete.assign(size_t(cols), 0);
            k.Cols = cols;
            k.Serial = TextWidth.Serial();
        }
        // Discards the widths of one row. If one of them was the widest of its column, the maximum
        // may shrink and the column loses its Complete mark.
        auto forget = [&k, cols](size_t row) {
            int* w = k.Widths.data() + row * size_t(cols);
            for (int c = 0; c < cols; ++c) {
                if (w[c] >= 0 && w[c] >= k.Widest[size_t(c)])
                    k.Complete[size_t(c)] = 0;
                w[c] = -1;
            }
        };
        // Rows that were cut must be forgotten before the resize below, while their widths can
        // still be compared with the widest ones.
        for (size_t j = size_t(n); j < k.Stamps.size(); ++j)
            forget(j);
        k.Stamps.resize(size_t(n), 0);
        k.Widths.resize(size_t(n) * size_t(cols), -1);
        const std::vector<uint64_t>& now = RowStamps();
        for (size_t j = 0; j < size_t(n); ++j) {
            if (k.Stamps[j] == now[j])
                continue;
            forget(j);
            k.Stamps[j] = now[j];
            changed.push_back(int(j));
        }
    }
    for (int i = 0; i < cols; ++i) {
        // The changed rows are not measured in a hidden column, and the next call will no longer
        // list them as changed. Clearing Complete makes the column look through all rows once it
        // is shown again.
        if (ColWidths(i) <= 0) {
            // A hidden column keeps its width and is not measured.
            if (AllRows && !changed.empty())
                k.Complete[size_t(i)] = 0;
            continue;
        }
        int w = MinAutoColWidth;
        if (AllRows) {
            auto measured = [&](int j) {
                int& width = k.Widths[size_t(j) * size_t(cols) + size_t(i)];
                if (width < 0)
                    width = MeasureText(CellText(i, j));
                return width;
            };
            int& widest = k.Widest[size_t(i)];
            // With widths 30, 50 and 40, shortening the 50 to 20 clears Complete and all rows are
            // compared again, giving 40. Only texts without a stored width are measured, so even
            // this full look is cheap.
            if (!k.Complete[size_t(i)]) {
                widest = -1;
                for (int j = 0; j < n; ++j)
                    widest = std::max(widest, measured(j));
                k.Complete[size_t(i)] = 1;
            } else {
                // Complete still set means no changed row held the maximum, so it can only grow:
                // 50 stays for a new 35 and becomes 60 for a new 60.
                for (int j : changed)
                    widest = std::max(widest, measured(j));
            }
            // Two blanks before and one after the text: at 7 pixels a character, a widest text of
            // 70 needs 14 + 70 + 7 = 91.
            if (n > 0)
                w = std::max(w, blank2W + widest + blankW);
        } else {
            w = std::max(w, blankW + MeasureText(Cells(i, 0).trimmed()) + blankW);
        }
        w = std::min(w, int(MaxAutoColWidth));
        SetColWidths(i, w);
    }
    const std::vector<int> widths = FitColumnWidths(ColumnWidths(), ClientWidth(), ExpandSize);
    for (int i = 0; i < ColCount(); ++i)
        SetColWidths(i, widths[size_t(i)]);
    EndUpdate();
    // Comes after the widths, because whether a column gets a button depends on its being visible.
    AddStrGridColPopups();
    TopLeftRelease();
}

// Gives the width the column would need for the text, never less than it has now; it sets nothing.
// A blank text stands for the header, and -1 means an invalid column or no text at all.
int TFStringGridModel::CalcColWidth(int ACol, const QString& AString)
{
    if (ACol < 0 || ACol >= ColCount())
        return -1;
    const QString text = IsBlankStr(AString) ? Cells(ACol, 0) : AString;
    if (IsBlankStr(text))
        return -1;
    return std::max(ColWidths(ACol), MeasureText(text));
}

void TFStringGridModel::LoadDefaultColWidths()
{
    if (IniFileName.isEmpty())
        return;
    TIniFile ini(IniFileName);
    QString value = ini.ReadProfileString(Name(), QStringLiteral("ColWidths"), QString());
    int col = 0;
    while (!value.isEmpty() && col < ColCount()) {
        // A field that is not a number leaves its column's width alone but still counts, so 80;;-1
        // sets column 0, skips column 1 and hides column 2.
        const QString field = CutToken(value, QStringLiteral(";"));
        bool ok = false;
        const int w = field.trimmed().toInt(&ok);
        if (ok)
            SetColWidths(col, w);
        ++col;
    }
    AdjustWidths(true, true);
}

bool TFStringGridModel::StoreDefaultColWidths()
{
    if (IniFileName.isEmpty())
        return false;
    TIniFile ini(IniFileName);
    QStringList widths;
    // Hidden columns are all stored as -1, which LoadDefaultColWidths reads back as hidden.
    for (int i = 0; i < ColCount(); ++i)
        widths << QString::number(ColWidths(i) > 0 ? ColWidths(i) : -1);
    ini.WriteString(Name(), QStringLiteral("ColWidths"), QLatin1Char('"') + widths.join(QLatin1Char(';')) + QLatin1Char('"'));
    return ini.UpdateFile();
}

std::vector<int> TFStringGridModel::ColumnWidths() const
{
    std::vector<int> out;
    for (int i = 0; i < ColCount(); ++i)
        out.push_back(ColWidths(i));
    return out;
}

// Spreads the visible columns over the client width when they leave room, either in proportion or
// all equally wide. Hidden columns keep their value, and columns that already fill the width are
// returned unchanged.
std::vector<int> FitColumnWidths(const std::vector<int>& Widths, int ClientWidth, bool ExpandSize)
{
    std::vector<int> out = Widths;
    int total = 0;
    int visible = 0;
    for (int w : Widths)
        if (w > 0) {
            // The extra pixel counts the grid line beside each visible column.
            total += w + 1;
            ++visible;
        }
    if (total <= 0 || total >= ClientWidth || visible == 0)
        return out;
    for (int& w : out) {
        if (w <= 0)
            continue;
        // For widths 50, 0 and 100 the total is 51 + 101 = 152. With a client width of 304 the
        // proportional way gives 100, 0 and 200, the equal way 152, 0 and 152.
        if (ExpandSize)
            w = int(std::nearbyint(double(w) * ClientWidth / total));
        else
            w = int(std::nearbyint(double(ClientWidth) / visible));
    }
    return out;
}

int TFStringGridModel::ReleaseFilterAt(int ARow)
{
    if (!IsFiltered())
        return ARow;
    // The row is translated before the release empties RowSet. A row below the last shown one
    // counts on from that row: with full rows 3 and 7 shown, view row 3 gives 7 + 1 + 0 = 8.
    int full = ARow;
    if (ARow >= 1 && ARow <= RowSet.Count())
        full = RowSet[ARow - 1]->iVal();
    else if (ARow > RowSet.Count() && RowSet.Count() > 0)
        full = RowSet[RowSet.Count() - 1]->iVal() + 1 + (ARow - RowSet.Count() - 1);
    ReleaseFilter();
    return full;
}

// ---- structural edits ------------------------------------------------------------------

void TFStringGridModel::InsertRow(int AtRow)
{
    AtRow = ReleaseFilterAt(AtRow);
    // Adds the empty row at the end and already calls OnChanged once; the handler sees the new row
    // in its final place only at the second call below.
    SetGridSize(0, RowCount() + 1);
    // Clamped after the growth, so the former row count is a valid place and means adding at the
    // end.
    AtRow = std::clamp(AtRow, 0, RowCount() - 1);
    // The new empty last row moves up to AtRow; the rows below keep who they are.
    MoveRowData(RowCount() - 1, AtRow);
    // The move touched the visible table only, so the copy made by SetGridSize is out of date.
    GridToCopyStr();
    TopLeftRelease();
    DoChanged(this);
}

void TFStringGridModel::InsertCol(int AtCol)
{
    if (IsFiltered())
        ReleaseFilter();
    SetGridSize(1, ColCount() + 1);
    AtCol = std::clamp(AtCol, 0, ColCount() - 1);
    BeginUpdate();
    // Runs from right to left so that no column is overwritten before it has been copied: with A B
    // C and AtCol 1, C goes to 3, then B to 2, and column 1 is emptied.
    for (int c = ColCount() - 2; c >= AtCol; --c)
        TStringGridModel::SetCols(c + 1, Cols(c));
    TStringGridModel::SetCols(AtCol, {});
    EndUpdate();
    GridToCopyStr();
    DoChanged(this);
}

void TFStringGridModel::CopySelection()
{
    // The selected rows are taken before a filter is released, so the rows
    // the operator sees are the ones duplicated.
    const TGridRect sel = Selection();
    std::vector<QStringList> rows;
    for (int r = sel.Top; r <= sel.Bottom; ++r)
        rows.push_back(Rows(r));
    if (IsFiltered())
        ReleaseFilter();
    for (const QStringList& row : rows) {
        // Copies the view to the full table before the row has its texts; that is why
        // GridToCopyStr follows the loop.
        SetGridSize(0, RowCount() + 1);
        TStringGridModel::SetRows(RowCount() - 1, row);
    }
    GridToCopyStr();
    DoChanged(this);
}

// Finds a view row in the full table by its whole text. Rows with equal texts cannot be told apart
// this way, and the first one is returned; -1 means none.
int TFStringGridModel::FindCopyRow(int ARow) const
{
    const QString text = RowCommaText(ARow);
    const TStringGridModel& c = *FCopyStrGrid;
    for (int r = 0; r < c.RowCount(); ++r)
        if (c.RowCommaText(r) == text)
            return r;
    return -1;
}

// Changes the full table only. The view shows the removal after CopyStrToGrid, and a row number
// outside the table is ignored.
void TFStringGridModel::DeleteCopyRow(int ARow)
{
    TStringGridModel& c = *FCopyStrGrid;
    if (ARow < 0 || ARow >= c.RowCount())
        return;
    c.BeginUpdate();
    // The row goes to the end and is dropped there; the rows below keep who they are.
    c.MoveRowData(ARow, c.RowCount() - 1);
    c.SetRowCount(c.RowCount() - 1);
    c.EndUpdate();
}

void TFStringGridModel::DeleteSelectedRows()
{
    // The selected rows as full-table rows, taken before the filter is released.
    const TGridRect sel = Selection();
    std::vector<int> fullRows;
    for (int r = sel.Top; r <= sel.Bottom; ++r)
        fullRows.push_back(FullRowOf(r));
    DeleteFullRows(std::move(fullRows));
}

std::vector<uint64_t> TFStringGridModel::SelectedRowKeys() const
{
    const TGridRect sel = Selection();
    std::vector<uint64_t> keys;
    // Fixed rows in the selection are left out, so the keys returned belong to data rows.
    for (int r = std::max(sel.Top, FixedRows()); r <= sel.Bottom && r < RowCount(); ++r)
        keys.push_back(RowKey(r));
    return keys;
}

int TFStringGridModel::RowOfKey(uint64_t Key) const
{
    // A key of 0 stands for no row and must not match a row that carries 0.
    if (Key == 0)
        return -1;
    for (int r = 0; r < RowCount(); ++r)
        if (RowKey(r) == Key)
            return r;
    return -1;
}

bool TFStringGridModel::DeleteRowsWithKeys(const std::vector<uint64_t>& Keys)
{
    // The full table's rows of those keys: the visible rows take the keys of
    // the full-table rows they show. Unfiltered, the grid is the full table
    // (rows added since the copy was taken included).
    if (!IsFiltered())
        GridToCopyStr();
    const TStringGridModel& c = *FCopyStrGrid;
    std::vector<int> fullRows;
    for (int r = FixedRows(); r < c.RowCount(); ++r)
        if (std::find(Keys.begin(), Keys.end(), c.RowKey(r)) != Keys.end())
            fullRows.push_back(r);
    // Nothing found means nothing is changed and no handler runs.
    if (fullRows.empty())
        return false;
    DeleteFullRows(std::move(fullRows));
    return true;
}

std::vector<uint64_t> TFStringGridModel::FullRowKeys() const
{
    // Under a filter the view lacks the hidden rows, so the full table is asked; otherwise the
    // view itself is the full table.
    const TStringGridModel& c = IsFiltered() ? *FCopyStrGrid : static_cast<const TStringGridModel&>(*this);
    std::vector<uint64_t> keys;
    for (int r = FixedRows(); r < c.RowCount(); ++r)
        keys.push_back(c.RowKey(r));
    return keys;
}

bool TFStringGridModel::HoldsRowKeys(const std::vector<uint64_t>& Keys) const
{
    // An empty list of keys counts as held.
    const std::vector<uint64_t> held = FullRowKeys();
    for (const uint64_t k : Keys)
        if (std::find(held.begin(), held.end(), k) == held.end())
            return false;
    return true;
}

int TFStringGridModel::RecordingRow(bool ReuseFirst)
{
    if (IsFiltered())
        ReleaseFilter();
    // A grid with one data row hands out that row again. Its cells are not emptied here, but it
    // gets a new key in both tables, so keys remembered from before no longer find it.
    if (ReuseFirst && RowCount() == 2) {
        // Unfiltered, the visible row is the full table's row of that index.
        const uint64_t key = NewRowKey();
        SetRowKey(1, key);
        FCopyStrGrid->SetRowKey(1, key);
        return 1;
    }
    // At least two rows, so that the new row never lands on the header of a grid that has one row
    // or none.
    SetRowCount(std::max(RowCount() + 1, 2));
    const int row = RowCount() - 1;
    for (int c = 0; c < ColCount(); ++c)
        SetCells(c, row, QString());
    return row;
}

void TFStringGridModel::StartEmpty()
{
    if (IsFiltered())
        ReleaseFilter();
    SetRowCount(2);
    for (int c = 0; c < ColCount(); ++c)
        SetCells(c, 1, QString());
    // Set before the copy is made, so both tables carry the same new key.
    SetRowKey(1, NewRowKey());
    GridToCopyStr();
}

// Removes rows by their full-table numbers. The rows go from FCopyStrGrid and the view is then
// replaced by it, so an unfiltered caller must have both tables in step beforehand.
void TFStringGridModel::DeleteFullRows(std::vector<int> fullRows)
{
    if (IsFiltered())
        ReleaseFilter();
    const int fixedRows = FixedRows();
    bool clearRow1 = false;
    bool removed = false;
    TStringGridModel& c = *FCopyStrGrid;
    if (RowCount() < 2) {
        clearRow1 = true;
    } else {
        // From the highest number down, each removal leaves the remaining numbers valid: of 3 and
        // 7, row 7 goes first, whereas after removing 3 it would have become row 6. Duplicates are
        // dropped, or the row that moved up would be deleted too.
        std::sort(fullRows.begin(), fullRows.end(), std::greater<int>());
        fullRows.erase(std::unique(fullRows.begin(), fullRows.end()), fullRows.end());
        for (int fr : fullRows) {
            if (fr >= 0 && fr < c.RowCount()) {
                DeleteCopyRow(fr);
                removed = true;
            }
        }
        // A grid keeps one data row under its header, so removing the last one leaves an empty row
        // 1.
        if (c.RowCount() <= 1) {
            c.SetRowCount(2);
            clearRow1 = true;
        }
    }
    if (clearRow1)
        c.SetRows(1, {});
    CopyStrToGrid();
    SetGridSize(2, std::min(RowCount() - 1, fixedRows));
    AddStrGridColPopups();
    DoChanged(this);
    ColWidthsChanged();
    // The owners save a modified grid on closing: a removed row is a change.
    if (removed)
        Modified = true;
}

void TFStringGridModel::Assign(TComponent* Source)
{
    // Also null for a null Source, so that throws as well.
    auto* src = dynamic_cast<TFStringGridModel*>(Source);
    if (!src)
        throw EConvertError(QStringLiteral("TFStringGrid Assign not possible"));
    if (src == this)
        return;
    SetGridSize(1, src->ColCount());
    SetGridSize(0, src->RowCount());
    SetGridSize(2, src->FixedRows());
    SetGridSize(3, src->FixedCols());
    BeginUpdate();
    // These are the rows the source shows; if it is filtered, its hidden rows are not taken over.
    for (int r = 0; r < src->RowCount(); ++r)
        TStringGridModel::SetRows(r, src->Rows(r));
    for (int i = 0; i < src->ColCount(); ++i)
        SetColWidths(i, src->ColWidths(i));
    EndUpdate();
    GridToCopyStr();
    AddStrGridColPopups();
    FocusCell(src->Col(), src->Row(), true);
    SetSelection(src->Selection());
    FTopLeft = src->TopLeft();
    DoChanged(this);
}

void TFStringGridModel::Append(const TFStringGridModel& AGrid)
{
    if (&AGrid == this)
        return;
    if (IsFiltered())
        ReleaseFilter();
    // Taken before the grid grows. With a header and 3 rows here and a header and 2 rows in AGrid,
    // base is 3 and the added rows go to 4 and 5.
    const int base = RowCount() - 1;
    if (RowCount() >= 2)
        SetGridSize(0, RowCount() + AGrid.RowCount() - 1);
    else
        SetGridSize(0, RowCount() + AGrid.RowCount());
    BeginUpdate();
    for (int col = 0; col < AGrid.ColCount(); ++col) {
        const QString header = AGrid.Cells(col, 0);
        int target = -1;
        for (int i = 0; i < ColCount(); ++i) {
            if (Cells(i, 0) == header) {
                target = i;
                break;
            }
        }
        // Columns are matched by the exact header text, not by position; a header unknown here
        // gets a new column at the right end.
        if (target < 0) {
            SetGridSize(1, ColCount() + 1);
            target = ColCount() - 1;
            TStringGridModel::SetCells(target, 0, header);
        }
        // The visible grid only: the full table takes all of it below.
        for (int j = 1; j < AGrid.RowCount(); ++j)
            TStringGridModel::SetCells(target, base + j, AGrid.Cells(col, j));
    }
    EndUpdate();
    GridToCopyStr();
}

// ---- row operations ----------------------------------------------------------------------

void TFStringGridModel::First() { SetRow(1); }
void TFStringGridModel::Last() { SetRow(RowCount() - 1); }

void TFStringGridModel::Prior()
{
    // Row 1 is the upper end, so the header never becomes the current row.
    if (Row() > 1)
        SetRow(Row() - 1);
}

void TFStringGridModel::Next()
{
    if (Row() < RowCount() - 1)
        SetRow(Row() + 1);
}

void TFStringGridModel::Insert()
{
    // Under the current row's full-table row.
    const int at = ReleaseFilterAt(Row()) + 1;
    InsertRow(at);
    SetRow(at);
    Modified = true;
}

bool TFStringGridModel::DefineColumns() { return false; }

// Starts at row 1, which leaves out the header.
void TFStringGridModel::SelectAll() { SetSelection({0, 1, ColCount() - 1, RowCount() - 1}); }

void TFStringGridModel::Delete()
{
    // The selection is set to the current row only for the call and then put back by its old
    // numbers, which may now cover other rows.
    const TGridRect remembered = Selection();
    SetSelection({0, Row(), ColCount() - 1, Row()});
    DeleteSelectedRows();
    SetSelection(remembered);
    Modified = true;
}

// ---- clipboard --------------------------------------------------------------------------

QString TFStringGridModel::SelectionText() const
{
    // Whole rows are taken whatever columns are selected, one per line in the comma form that
    // PasteText reads.
    const TGridRect sel = Selection();
    QString text;
    for (int r = sel.Top; r <= sel.Bottom; ++r)
        text += RowCommaText(r) + QLatin1Char('\n');
    return text;
}

void TFStringGridModel::Copy() { SetClipboardText(SelectionText()); }

void TFStringGridModel::Paste()
{
    if (ClipboardHasText())
        PasteText(ClipboardText());
    else {
        Modified = true;
        DoChanged(this);
    }
}

void TFStringGridModel::PasteText(const QString& Text)
{
    QString rest = Text;
    if (IsFiltered())
        SetRow(ReleaseFilterAt(Row()));
    while (!IsBlankStr(rest)) {
        const qsizetype lf = rest.indexOf(QLatin1Char('\n'));
        // A last line without a line feed is a line too.
        const QString line = lf < 0 ? rest : rest.left(lf);
        if (!line.isEmpty()) {
            // The new row takes the place of the current one and pushes it down, so row + 1
            // exists. Moving there puts the next line beneath this one, and the pasted lines keep
            // their order.
            InsertRow(Row());
            TStringGridModel::SetRowCommaText(Row(), line);
            SetRow(Row() + 1);
        }
        rest.remove(0, lf < 0 ? rest.size() : lf + 1);
    }
    GridToCopyStr();
    Modified = true;
    DoChanged(this);
}

// ---- scroll position ------------------------------------------------------------------

void TFStringGridModel::TopLeftSave() { FTopLeft = {LeftCol(), TopRow()}; }

void TFStringGridModel::TopLeftRelease()
{
    // Places the current row at the lower edge: for row 20 with 10 visible rows the top is 11.
    // Near the beginning the first row below the fixed ones is the limit.
    FTopLeft = {LeftCol(), std::max(FixedRows(), Row() - VisibleRowCount() + 1)};
    SetTopLeftCell(FTopLeft.X, FTopLeft.Y);
}

void TFStringGridModel::TopLeftChanged()
{
    // The filter buttons follow horizontal scrolling, then the owner's handler.
    ColWidthsChanged();
    TStringGridModel::TopLeftChanged();
}

// ---- colour properties -------------------------------------------------------------------

void TFStringGridModel::SetCenterColor(bool Value)
{
    // Like the other colour setters, this rebuilds the filter buttons even for an unchanged value,
    // and so runs the owner's filter handlers.
    FCenterColor = Value;
    AddStrGridColPopups();
}

void TFStringGridModel::SetColorScale(double Value)
{
    FColorScale = Value;
    AddStrGridColPopups();
}

void TFStringGridModel::SetGradientStart(TColor Value)
{
    FGradStart = Value;
    AddStrGridColPopups();
}

void TFStringGridModel::SetGradientMid(TColor Value)
{
    FGradMid = Value;
    AddStrGridColPopups();
}

void TFStringGridModel::SetGradientEnd(TColor Value)
{
    FGradEnd = Value;
    AddStrGridColPopups();
}
