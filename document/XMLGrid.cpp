#include "document/XMLGrid.h"

#include "core/Format.h"
#include "platform/FormatSettings.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "controls/FStringGridModel.h"

#include <algorithm>

QString GridCellName(QChar Kind, int ACol)
{
    return QString(Kind) + IntToBaseStr(uint32_t(ACol < 0 ? 0 : ACol), 3, 10, true);
}

void TXMLHeadersType::SetCount(int n) const
{
    if (n < 0)
        n = 0;
    if (AttributeCount() == n)
        return;
    ClearAttributes();
    for (int c = 0; c < n; ++c)
        SetAttribute(GridCellName(QLatin1Char('C'), c), QString());
}

bool TXMLRType::GetValue(int ACol, double& Value) const
{
    const QString name = GridCellName(QLatin1Char('S'), ACol);
    if (!HasAttribute(name))
        return false;
    return StrToFloatSIW(Attribute(name), Value);
}

void TXMLRType::SetValue(int ACol, double Value) const
{
    SetAttribute(GridCellName(QLatin1Char('S'), ACol), FloatToStr(Value));
}

int TXMLRTypeList::ColCount() const
{
    const TXMLRType first = Items(0);
    return first ? first.Count() : 0;
}

void TXMLRTypeList::SetColCount(int n) const
{
    for (const TXMLNode& row : Parent().ChildElements(ItemTag()))
        TXMLRType(row).SetCount(n);
}

TXMLFormulaType TXMLFormulaTypeList::FindByTitle(const QString& Title) const
{
    const int i = IndexOfTitle(Title);
    return i < 0 ? TXMLFormulaType() : Items(i);
}

int TXMLFormulaTypeList::IndexOfTitle(const QString& Title) const
{
    const auto items = Parent().ChildElements(ItemTag());
    for (size_t i = 0; i < items.size(); ++i)
        if (TXMLFormulaType(items[i]).Title().compare(Title, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

TXMLFormulaType TXMLFormulaTypeList::FindByName(const QString& Name) const
{
    if (!Name.startsWith(QStringLiteral("Formula"), Qt::CaseInsensitive))
        return TXMLFormulaType();
    QString rest = Name;
    QChar found;
    CutTokenAny(rest, QStringLiteral("_"), found);
    int n = 0;
    if (!CutLeadingInt(rest, n) || n < 1 || n > Count())
        return TXMLFormulaType();
    return Items(n - 1);
}

const std::vector<TXMLRegistration>& TXMLGridType::Registrations()
{
    static const std::vector<TXMLRegistration> r = {
        {"VisibleCols", "TXMLVisibleColsType"}, {"FixedRows", "TXMLFixedRowsType"}, {"FixedCols", "TXMLFixedColsType"},
        {"ColWidths", "TXMLColWidthsType"},     {"Headers", "TXMLHeadersType"},     {"R", "TXMLRType"},
        {"Formula", "TXMLFormulaType"}};
    return r;
}

QString TXMLGridType::Cells(int ACol, int ARow) const
{
    if (ARow < 0 || ACol < 0)
        return QString();
    if (ARow == 0) {
        const TXMLHeadersType h = Headers();
        return ACol < h.Count() ? h.Cells(ACol) : QString();
    }
    const TXMLRType row = R().Items(ARow - 1);
    return row ? row.Cells(ACol) : QString();
}

void TXMLGridType::SetCells(int ACol, int ARow, const QString& Value) const
{
    if (ARow < 0 || ACol < 0)
        return;
    if (ARow == 0) {
        const TXMLHeadersType h = Headers();
        if (ACol < h.Count())
            h.SetCells(ACol, Value);
        return;
    }
    if (const TXMLRType row = R().Items(ARow - 1))
        row.SetCells(ACol, Value);
}

int TXMLGridType::RowCount() const { return R().Count() + 1; }

void TXMLGridType::SetRowCount(int n) const
{
    const TXMLRTypeList rows = R();
    const int want = n - 1 < 0 ? 0 : n - 1;
    int have = rows.Count();
    while (have > want)
        rows.Delete(--have);
    for (; have < want; ++have)
        rows.Add();
}

int TXMLGridType::ColCount() const
{
    const TXMLRTypeList rows = R();
    if (rows.Count() == 0)
        return 0;
    return std::min(Headers().Count(), rows.ColCount());
}

void TXMLGridType::SetColCount(int n) const
{
    Headers().SetCount(n);
    R().SetColCount(n);
}

TXMLRType TXMLGridType::GetRowNode(int ARow) const
{
    if (!HasChildNodes() || ARow < 1 || ChildCount() <= ARow + FirstRow)
        return TXMLRType();
    return R().Items(ARow - 1);
}

void TXMLGridType::InitDefaultGrid() const
{
    Headers().SetCount(5);
    R().Clear();
    R().Add().SetCount(5);
    FixedRows().SetValue(1);
    FixedCols().SetValue(1);
    Formula().Add();
}

// ---- transfer to and from the grid control ------------------------------------

struct TXMLGridType::TGridTable {
    int Cols = 1;
    int Rows = 1;
    int FixedRows = 1;
    int FixedCols = 1;
    QStringList Headers;
    std::vector<QStringList> Cells;  // data rows
    QString Visible;                 // "VisibleCols" value; null when there is none
    std::vector<_xmlNode*> Nodes;    // the "R" elements
    std::vector<char> Plain;         // per row: its attributes are exactly C000 … in order
};

namespace {

int IntOrOne(const TXMLNode& leaf)
{
    try {
        return NodeIntDef(leaf, QStringLiteral("Value"), 1);
    } catch (const EVariantTypeCastError&) {
        return 1;
    }
}

}  // namespace

namespace {

// What the last write put into a grid element's rows: each row's node, the
// stamp of the grid row it was written from (its texts), and whether writing
// the same texts again would leave the row as it is. It holds only while
// nothing else changed the element (the document drops it then), and only
// for the same columns, units and number formats.
struct TGridWriteMemo : TXMLNodeMemo {
    int Cols = 0;
    std::vector<QString> Units;
    std::vector<bool> HasUnit;
    QChar Decimal;
    std::shared_ptr<const TSIPrefixArray> Prefixes;
    std::vector<_xmlNode*> Rows;
    std::vector<uint64_t> Stamps;
    std::vector<char> Settled;
};

}  // namespace

void TXMLGridType::GridToXML(const TFStringGridModel& AGrid) const
{
    const TXMLDocumentPtr& doc = OwnerDocument();
    std::shared_ptr<TGridWriteMemo> memo;
    if (doc && !IsNull())
        memo = std::dynamic_pointer_cast<TGridWriteMemo>(doc->TakeMemo(Raw()));
    const int cols = AGrid.ColCount();
    const int rows = AGrid.RowCount();
    SetName(AGrid.Name());
    FixedRows().SetValue(AGrid.FixedRows());
    FixedCols().SetValue(AGrid.FixedCols());
    const TXMLHeadersType headers = Headers();
    headers.SetCount(cols);
    for (int c = 0; c < cols; ++c)
        headers.SetCells(c, AGrid.Cells(c, 0));
    QString visible;
    for (int c = 0; c < cols; ++c)
        visible += AGrid.ColWidths(c) > 0 ? QLatin1Char('1') : QLatin1Char('0');
    ColWidths().SetVisible(visible);

    // The unit of each column, asked once.
    std::vector<QString> units(static_cast<size_t>(cols));
    std::vector<bool> hasUnit(size_t(cols), false);
    if (AGrid.OnHasUnit)
        for (int c = 0; c < cols; ++c)
            hasUnit[size_t(c)] = AGrid.OnHasUnit(c, units[size_t(c)]);
    const QChar decimal = FormatSettings().DecimalSeparator;
    std::shared_ptr<const TSIPrefixArray> prefixes = SIPrefixTable();
    if (memo && (memo->Cols != cols || memo->Units != units || memo->HasUnit != hasUnit ||
                 memo->Decimal != decimal || memo->Prefixes != prefixes))
        memo.reset();

    // Rows whose attribute count differs are reset (their S values belong to
    // the texts written before): such a row holds its texts C000… in column
    // order, then the S values. A new row gets each text followed by its
    // value. A row whose count fits keeps its attributes, texts and values
    // written in place. Unchanged values are not rewritten, and rows the
    // memo knows to hold their texts already are not visited at all.
    const TXMLRTypeList list = R();
    std::vector<_xmlNode*> rowNodes;
    if (memo) {
        rowNodes = std::move(memo->Rows);
    } else {
        for (const TXMLNode& n : ChildElements(QStringLiteral("R")))
            rowNodes.push_back(n.Raw());
    }
    const int oldRows = int(rowNodes.size());
    int have = oldRows;
    for (; have < rows - 1; ++have)
        rowNodes.push_back(list.Add().Raw());
    while (have > rows - 1 && have > 0) {
        RemoveChild(TXMLNode(doc, rowNodes[size_t(--have)]));
        rowNodes.pop_back();
    }
    if (rows == 2 && AGrid.Cells(0, 1).trimmed().isEmpty() && !rowNodes.empty())
        TXMLNode(doc, rowNodes.front()).ClearChildNodes();

    if (!memo)
        memo = std::make_shared<TGridWriteMemo>();
    memo->Cols = cols;
    memo->Units = units;
    memo->HasUnit = hasUnit;
    memo->Decimal = decimal;
    memo->Prefixes = std::move(prefixes);
    memo->Stamps.resize(rowNodes.size(), 0);
    memo->Settled.resize(rowNodes.size(), 0);

    std::vector<QByteArray> names(static_cast<size_t>(cols)), values(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) {
        names[size_t(c)] = GridCellName(QLatin1Char('C'), c).toLatin1();
        values[size_t(c)] = GridCellName(QLatin1Char('S'), c).toLatin1();
    }
    // The S text of a unit cell; null when it does not read as a number.
    auto numeric = [&](int c, const QString& text) {
        // The text without the first occurrence of the column's unit.
        const QString& unit = units[size_t(c)];
        const qsizetype at = unit.isEmpty() ? -1 : text.indexOf(unit);
        const QStringView whole(text);
        double value = 0;
        if (at >= 0 ? StrToFloatSIUnitValue(whole.left(at), whole.mid(at + unit.size()), value)
                    : StrToFloatSIUnitValue(whole, QStringView(), value))
            return FloatToStr(value);
        return QString();
    };
    std::vector<QString> texts(static_cast<size_t>(cols)), numbers(static_cast<size_t>(cols));
    std::vector<QByteArray> attrNames, oldNames;
    std::vector<QString> attrValues;
    for (int r = 1; r < rows && size_t(r - 1) < rowNodes.size(); ++r) {
        const size_t at = size_t(r - 1);
        const uint64_t stamp = AGrid.RowStamp(r);
        if (memo->Settled[at] && memo->Stamps[at] == stamp)
            continue;
        for (int c = 0; c < cols; ++c)
            texts[size_t(c)] = AGrid.CellText(c, r);
        const TXMLRType row(TXMLNode(doc, rowNodes[at]));
        for (int c = 0; c < cols; ++c)
            numbers[size_t(c)] = hasUnit[size_t(c)] ? numeric(c, texts[size_t(c)]) : QString();
        bool anyNumber = false;
        for (int c = 0; c < cols; ++c)
            anyNumber = anyNumber || !numbers[size_t(c)].isNull();
        // Settled: the next write of the same texts (this row is an old one
        // then) would leave the row as it is now.
        // Texts in column order, then the values: what an old row gets.
        attrNames.clear();
        attrValues.clear();
        for (int c = 0; c < cols; ++c) {
            attrNames.push_back(names[size_t(c)]);
            attrValues.push_back(texts[size_t(c)]);
        }
        for (int c = 0; c < cols; ++c)
            if (!numbers[size_t(c)].isNull()) {
                attrNames.push_back(values[size_t(c)]);
                attrValues.push_back(numbers[size_t(c)]);
            }
        bool settled = true;
        const bool existing = r - 1 < oldRows;
        if (existing && row.AttributeListIs(attrNames, attrValues)) {
            // Holding that list already, either way below would leave it so.
        } else if (existing && row.AttributeCount() == cols) {
            for (int c = 0; c < cols; ++c) {
                row.SetAttributeUtf8(names[size_t(c)], texts[size_t(c)]);
                if (!numbers[size_t(c)].isNull())
                    row.SetAttributeUtf8(values[size_t(c)], numbers[size_t(c)]);
            }
            // Every text is there now: with the count still the number of
            // columns they are all the row holds.
            settled = !anyNumber && row.AttributeCount() == cols;
        } else {
            // The row holds exactly the list written; the next write (of an
            // old row) writes the list above, leaving it as it is when equal.
            if (!existing) {
                // A new row gets each text followed by its value.
                oldNames.swap(attrNames);
                attrNames.clear();
                attrValues.clear();
                for (int c = 0; c < cols; ++c) {
                    attrNames.push_back(names[size_t(c)]);
                    attrValues.push_back(texts[size_t(c)]);
                    if (!numbers[size_t(c)].isNull()) {
                        attrNames.push_back(values[size_t(c)]);
                        attrValues.push_back(numbers[size_t(c)]);
                    }
                }
                settled = oldNames == attrNames;
            }
            row.SetAttributeListUtf8(attrNames, attrValues);
        }
        memo->Stamps[at] = stamp;
        memo->Settled[at] = settled ? 1 : 0;
    }
    const TXMLNode vis = FindChild(QStringLiteral("VisibleCols"));
    if (vis && vis.HasAttribute(QStringLiteral("Value"))) {
        QString v;
        for (int c = 0; c < cols; ++c)
            v += AGrid.ColWidths(c) == -1 ? QLatin1Char('0') : QLatin1Char('1');
        vis.SetAttribute(QStringLiteral("Value"), v);
    }
    memo->Rows = std::move(rowNodes);
    if (doc && !IsNull())
        doc->KeepMemo(Raw(), std::move(memo));
}

bool TXMLGridType::ReadTable(TGridTable& Table, bool Numeric, const TFStringGridModel& AGrid) const
{
    try {
        const TXMLHeadersType headers = Headers();
        Table.Cols = std::max(1, headers.Count());
        const std::vector<TXMLNode> rowNodes = ChildElements(QStringLiteral("R"));
        Table.Rows = int(rowNodes.size()) + 1;
        Table.FixedRows = IntOrOne(FixedRows());
        Table.FixedCols = IntOrOne(FixedCols());
        for (int c = 0; c < Table.Cols; ++c)
            Table.Headers << headers.Cells(c);
        Table.Cells.reserve(rowNodes.size());
        Table.Nodes.reserve(rowNodes.size());
        Table.Plain.reserve(rowNodes.size());
        const bool converting = Numeric && AGrid.OnConvertSI;
        std::vector<QByteArray> names;
        for (int c = 0; c < Table.Cols; ++c)
            names.push_back(GridCellName(QLatin1Char('C'), c).toLatin1());
        std::vector<QString> leading;
        for (const TXMLNode& n : rowNodes) {
            const TXMLRType row(n);
            QStringList cells;
            cells.reserve(Table.Cols);
            // The texts as GridToXML writes them are read in one pass over
            // the row's attributes; any other cell by its name.
            leading.clear();
            bool plain = false;
            const int read = converting ? 0 : row.ReadLeadingAttributes(names, leading, &plain);
            for (int c = 0; c < read; ++c)
                cells << leading[size_t(c)];
            for (int c = read; c < Table.Cols; ++c) {
                double value = 0;
                if (converting && row.GetValue(c, value))
                    cells << AGrid.OnConvertSI(c, value, row.Cells(c));
                else
                    cells << row.Cells(c);
            }
            Table.Cells.push_back(cells);
            Table.Nodes.push_back(n.Raw());
            Table.Plain.push_back(plain ? 1 : 0);
        }
        const TXMLNode vis = FindChild(QStringLiteral("VisibleCols"));
        if (vis && vis.HasAttribute(QStringLiteral("Value")))
            Table.Visible = vis.Attribute(QStringLiteral("Value"));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TXMLGridType::ApplySizes(const TGridTable& Table, TFStringGridModel& AGrid)
{
    AGrid.SetColCount(Table.Cols);
    AGrid.SetRowCount(Table.Rows);
    AGrid.SetFixedRows(std::max(0, std::min(Table.Rows - 1, Table.FixedRows)));
    AGrid.SetFixedCols(std::max(0, std::min(Table.Cols - 1, Table.FixedCols)));
}

void TXMLGridType::XMLToGrid(TFStringGridModel& AGrid) const
{
    TGridTable table;
    if (!ReadTable(table, false, AGrid))
        return;
    ApplySizes(table, AGrid);
    for (int c = 0; c < table.Cols; ++c)
        AGrid.TStringGridModel::SetCells(c, 0, table.Headers[c]);
    for (int r = 1; r < table.Rows; ++r)
        AGrid.TStringGridModel::SetRows(r, table.Cells[size_t(r - 1)]);
    if (!table.Visible.isNull()) {
        const int len = int(table.Visible.size());
        for (int c = 0; c + 1 < len && c < table.Cols; ++c)
            AGrid.SetColWidths(c, table.Visible[c] == QLatin1Char('0') && c < table.Cols - 1 ? -1 : 1);
    }
    AGrid.GridToCopyStr();
    SeedWriteMemo(table, AGrid);
}

void TXMLGridType::SeedWriteMemo(const TGridTable& Table, const TFStringGridModel& AGrid) const
{
    // The rows just read hold the grid's texts now: writing the grid back
    // leaves a row that holds exactly its texts (and no numeric values, which
    // a column with a unit would get) as it is, and the next write need not
    // look at it again.
    const TXMLDocumentPtr& doc = OwnerDocument();
    if (!doc || IsNull() || AGrid.ColCount() != Table.Cols || AGrid.RowCount() != Table.Rows)
        return;
    const int cols = Table.Cols;
    std::vector<QString> units(static_cast<size_t>(cols));
    std::vector<bool> hasUnit(size_t(cols), false);
    if (AGrid.OnHasUnit)
        for (int c = 0; c < cols; ++c)
            hasUnit[size_t(c)] = AGrid.OnHasUnit(c, units[size_t(c)]);
    const bool anyUnit = std::find(hasUnit.begin(), hasUnit.end(), true) != hasUnit.end();
    auto memo = std::make_shared<TGridWriteMemo>();
    memo->Cols = cols;
    memo->Units = std::move(units);
    memo->HasUnit = std::move(hasUnit);
    memo->Decimal = FormatSettings().DecimalSeparator;
    memo->Prefixes = SIPrefixTable();
    memo->Rows = Table.Nodes;
    memo->Stamps.resize(Table.Nodes.size());
    memo->Settled.resize(Table.Nodes.size());
    for (size_t r = 0; r < Table.Nodes.size(); ++r) {
        memo->Stamps[r] = AGrid.RowStamp(int(r) + 1);
        memo->Settled[r] = !anyUnit && Table.Plain[r];
    }
    doc->KeepMemo(Raw(), std::move(memo));
}

void TXMLGridType::XMLToGridSI(TFStringGridModel& AGrid) const
{
    TGridTable table;
    if (!ReadTable(table, true, AGrid))
        return;
    ApplySizes(table, AGrid);
    for (int r = 1; r < table.Rows; ++r)
        for (int c = 0; c < table.Cols; ++c)
            AGrid.SetCells(c, r, table.Cells[size_t(r - 1)][c]);
}

// ---- separated values -----------------------------------------------------------

QString TXMLGridType::GetAsCSVStr(const QString& LeadStr, QChar ASep) const
{
    TFStringGridModel grid;
    XMLToGrid(grid);
    return grid.GetAsCSVStr(LeadStr, ASep, true, true);
}

bool TXMLGridType::SaveAsCSV(const QString& FileName, QChar ASep, bool Append, bool All) const
{
    TFStringGridModel grid;
    XMLToGrid(grid);
    grid.Modified = true;
    grid.SaveAsCSV(FileName, ASep, true, Append, All);
    return !grid.Modified;
}

bool TXMLGridType::LoadAsCSV(const QString& FileName, QChar ASep, bool Append) const
{
    TFStringGridModel grid;
    if (Append) {
        // The file's rows start at the grid's last row: an empty one here,
        // so every row of the element stays.
        XMLToGrid(grid);
        grid.SetRowCount(grid.RowCount() + 1);
    }
    if (!grid.LoadAsCSV(FileName, ASep, Append))
        return false;
    GridToXML(grid);
    return true;
}
