#include "controls/FStringGridModel.h"

#include "core/Format.h"
#include "core/StrTools.h"
#include "platform/Clipboard.h"
#include "platform/FormatSettings.h"

#include <algorithm>

TFStringGridModel::TFStringGridModel(TComponent* AOwner) : TStringGridModel(AOwner)
{
    FCopyStrGrid = std::make_unique<TStringGridModel>();
    Modified = false;
    FileName = Name() + QStringLiteral(".CSV");
    ListSeparator = FormatSettings().ListSeparator;
    SBList.assign(size_t(ColCount()), nullptr);
    GridToCopyStr();
    IsBuildPopup = false;
}

TFStringGridModel::~TFStringGridModel() = default;

void TFStringGridModel::DoChanged(TComponent* Sender)
{
    if (OnChanged)
        OnChanged(Sender);
}

// ---- sizes -------------------------------------------------------------------------

int TFStringGridModel::GetGridSize(int Index) const
{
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
        if (Value != ColCount()) {
            FreeFilterButtons();
            SBList.assign(size_t(std::max(Value, 2)), nullptr);
        }
        if (Value > 0 && Value < ColCount()) {
            for (int c = Value; c < ColCount(); ++c)
                for (int r = 0; r < RowCount(); ++r)
                    SetCells(c, r, QString());
        }
        PlatformSetColCount(Value);
        break;
    }
    case 2:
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
    if ((Index == 0 || Index == 1) && (RowCount() != oldRows || ColCount() != oldCols)) {
        DoChanged(this);
        GridToCopyStr();
        AddStrGridColPopups();
    }
}

// ---- cells -------------------------------------------------------------------------

int TFStringGridModel::FullRowOf(int ARow) const
{
    if (ARow >= 1 && ARow <= RowSet.Count())
        return RowSet[ARow - 1]->iVal();
    return ARow;
}

void TFStringGridModel::SetCells(int ACol, int ARow, const QString& Value)
{
    FCopyStrGrid->SetCells(ACol, FullRowOf(ARow), Value);
    TStringGridModel::SetCells(ACol, ARow, Value);
}

void TFStringGridModel::EditTextChanged(int ACol, int ARow, const QString& Value)
{
    // The user's handler first, then the full table takes the cell's text.
    TStringGridModel::EditTextChanged(ACol, ARow, Value);
    FCopyStrGrid->SetCells(ACol, FullRowOf(ARow), Cells(ACol, ARow));
}

// ---- synchronisation -----------------------------------------------------------------

void TFStringGridModel::GridToCopyStr()
{
    TStringGridModel& c = *FCopyStrGrid;
    c.BeginUpdate();
    c.SetRowCount(RowCount());
    c.SetColCount(ColCount());
    c.SetFixedRows(FixedRows());
    c.SetFixedCols(FixedCols());
    for (int i = 0; i < ColCount(); ++i)
        c.SetColWidths(i, ColWidths(i));
    RowSet.Clear();
    for (int r = 0; r < RowCount(); ++r)
        c.SetRows(r, Rows(r));
    c.EndUpdate();
}

void TFStringGridModel::CopyStrToGrid()
{
    const TStringGridModel& c = *FCopyStrGrid;
    BeginUpdate();
    PlatformSetRowCount(c.RowCount());
    PlatformSetColCount(c.ColCount());
    SetGridSize(2, c.FixedRows());
    SetGridSize(3, c.FixedCols());
    for (int i = 0; i < c.ColCount(); ++i)
        SetColWidths(i, c.ColWidths(i));
    for (int r = 0; r < c.RowCount(); ++r)
        TStringGridModel::SetRows(r, c.Rows(r));
    RowSet.Clear();
    EndUpdate();
}

// ---- filter --------------------------------------------------------------------------

void TFStringGridModel::ShowFullTableRows(const std::vector<int>& Rows)
{
    const TStringGridModel& c = *FCopyStrGrid;
    BeginUpdate();
    RowSet.Clear();
    PlatformSetRowCount(int(Rows.size()) + 1);
    TStringGridModel::SetRows(0, c.Rows(0));
    int k = 1;
    for (int fr : Rows) {
        RowSet.Add(fr);
        TStringGridModel::SetRows(k++, c.Rows(fr));
    }
    EndUpdate();
}

void TFStringGridModel::ReleaseFilter()
{
    const int row = Row();
    const int col = Col();
    CopyStrToGrid();
    ResetFilterButtons();
    SetRow(row);
    SetCol(col);
}

int TFStringGridModel::ReleaseFilterAt(int ARow)
{
    if (!IsFiltered())
        return ARow;
    int full = ARow;
    if (ARow >= 1 && ARow <= RowSet.Count())
        full = RowSet[ARow - 1]->iVal();
    else if (ARow > RowSet.Count())
        full = RowSet[RowSet.Count() - 1]->iVal() + 1 + (ARow - RowSet.Count() - 1);
    ReleaseFilter();
    return full;
}

// ---- structural edits ------------------------------------------------------------------

void TFStringGridModel::InsertRow(int AtRow)
{
    AtRow = ReleaseFilterAt(AtRow);
    SetGridSize(0, RowCount() + 1);
    AtRow = std::clamp(AtRow, 0, RowCount() - 1);
    BeginUpdate();
    for (int r = RowCount() - 2; r >= AtRow; --r)
        TStringGridModel::SetRows(r + 1, Rows(r));
    TStringGridModel::SetRows(AtRow, {});
    EndUpdate();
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
        SetGridSize(0, RowCount() + 1);
        TStringGridModel::SetRows(RowCount() - 1, row);
    }
    GridToCopyStr();
    DoChanged(this);
}

int TFStringGridModel::FindCopyRow(int ARow) const
{
    const QString text = RowCommaText(ARow);
    const TStringGridModel& c = *FCopyStrGrid;
    for (int r = 0; r < c.RowCount(); ++r)
        if (c.RowCommaText(r) == text)
            return r;
    return -1;
}

void TFStringGridModel::DeleteCopyRow(int ARow)
{
    TStringGridModel& c = *FCopyStrGrid;
    if (ARow < 0 || ARow >= c.RowCount())
        return;
    c.BeginUpdate();
    for (int r = ARow; r < c.RowCount() - 1; ++r)
        c.SetRows(r, c.Rows(r + 1));
    c.SetRows(c.RowCount() - 1, {});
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
    if (IsFiltered())
        ReleaseFilter();
    const int fixedRows = FixedRows();
    bool clearRow1 = false;
    bool removed = false;
    TStringGridModel& c = *FCopyStrGrid;
    if (RowCount() < 2) {
        clearRow1 = true;
    } else {
        std::sort(fullRows.begin(), fullRows.end(), std::greater<int>());
        fullRows.erase(std::unique(fullRows.begin(), fullRows.end()), fullRows.end());
        for (int fr : fullRows) {
            if (fr >= 0 && fr < c.RowCount()) {
                DeleteCopyRow(fr);
                removed = true;
            }
        }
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
        if (target < 0) {
            SetGridSize(1, ColCount() + 1);
            target = ColCount() - 1;
            SetCells(target, 0, header);
        }
        for (int j = 1; j < AGrid.RowCount(); ++j)
            SetCells(target, base + j, AGrid.Cells(col, j));
    }
    EndUpdate();
    GridToCopyStr();
}

// ---- row operations ----------------------------------------------------------------------

void TFStringGridModel::First() { SetRow(1); }
void TFStringGridModel::Last() { SetRow(RowCount() - 1); }

void TFStringGridModel::Prior()
{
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

void TFStringGridModel::Load(bool) {}
void TFStringGridModel::Save(const QString&) {}
bool TFStringGridModel::DefineColumns() { return false; }

void TFStringGridModel::SelectAll() { SetSelection({0, 1, ColCount() - 1, RowCount() - 1}); }

void TFStringGridModel::Delete()
{
    const TGridRect remembered = Selection();
    SetSelection({0, Row(), ColCount() - 1, Row()});
    DeleteSelectedRows();
    SetSelection(remembered);
    Modified = true;
}

// ---- clipboard --------------------------------------------------------------------------

QString TFStringGridModel::SelectionText() const
{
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
