#include "document/XMLGrid.h"

#include "core/Format.h"
#include "platform/FormatSettings.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "controls/FStringGridModel.h"

#include <algorithm>
#include <unordered_map>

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
    std::vector<uint64_t> Keys;      // per row: the key its grid row took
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
    std::vector<uint64_t> Keys;  // the grid row key each row node was written from
    std::vector<uint64_t> Stamps;
    std::vector<char> Settled;
};

bool IsRowElement(const TXMLNode& n) { return n.IsElement() && n.NodeName() == QLatin1String("R"); }

}  // namespace

// The row elements of a grid element: which one each grid row is written
// into. A row element belongs to the grid row whose key it carries (its tag),
// so it moves with its row, and whatever it holds besides the cells (the
// row's "Info") with it. Elements without a tag (read from a file and not yet
// read into a grid, or written from a grid that never read them) go to the
// remaining grid rows in order; tagged elements no grid row claims go.
struct TXMLGridType::TRowPlan {
    std::vector<_xmlNode*> Old;      // the row elements before the write, in order
    std::vector<uint64_t> OldKeys;
    std::vector<int> From;           // per grid row (from row 1): its index in Old, -1 for a new element
    std::vector<char> Taken;         // per Old element
    bool InPlace = true;             // every kept element keeps its place: nothing to reorder

    void Match(const TFStringGridModel& AGrid)
    {
        const int want = std::max(0, AGrid.RowCount() - 1);
        From.assign(size_t(want), -1);
        Taken.assign(Old.size(), 0);
        const int common = std::min(want, int(Old.size()));
        for (int i = 0; i < common; ++i)
            if (OldKeys[size_t(i)] == AGrid.RowKey(i + 1)) {
                From[size_t(i)] = i;
                Taken[size_t(i)] = 1;
            } else {
                InPlace = false;
            }
        if (InPlace)
            return;
        std::unordered_map<uint64_t, int> byKey;
        for (size_t j = 0; j < Old.size(); ++j)
            if (!Taken[j] && OldKeys[j] != 0)
                byKey.emplace(OldKeys[j], int(j));
        size_t plain = 0;
        for (int i = 0; i < want; ++i) {
            if (From[size_t(i)] >= 0)
                continue;
            const auto it = byKey.find(AGrid.RowKey(i + 1));
            if (it != byKey.end() && !Taken[size_t(it->second)]) {
                From[size_t(i)] = it->second;
                Taken[size_t(it->second)] = 1;
                continue;
            }
            while (plain < Old.size() && (Taken[plain] || OldKeys[plain] != 0))
                ++plain;
            if (plain < Old.size()) {
                From[size_t(i)] = int(plain);
                Taken[plain] = 1;
            }
        }
    }
};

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
    TRowPlan plan;
    std::vector<uint64_t> oldStamps;
    std::vector<char> oldSettled;
    if (memo) {
        plan.Old = std::move(memo->Rows);
        plan.OldKeys = std::move(memo->Keys);
        oldStamps = std::move(memo->Stamps);
        oldSettled = std::move(memo->Settled);
    } else {
        for (const TXMLNode& n : ChildElements(QStringLiteral("R"))) {
            plan.Old.push_back(n.Raw());
            plan.OldKeys.push_back(n.Tag());
        }
    }
    oldStamps.resize(plan.Old.size(), 0);
    oldSettled.resize(plan.Old.size(), 0);
    plan.Match(AGrid);
    // Elements no grid row takes go (from the end: a table losing rows there
    // keeps the document's look-up of its rows); new rows get new elements.
    for (size_t j = plan.Old.size(); j-- > 0;)
        if (!plan.Taken[j])
            RemoveChild(TXMLNode(doc, plan.Old[j]));
    const size_t want = plan.From.size();
    std::vector<_xmlNode*> rowNodes(want, nullptr);
    for (size_t i = 0; i < want; ++i) {
        const int from = plan.From[i];
        const uint64_t key = AGrid.RowKey(int(i) + 1);
        if (from >= 0) {
            rowNodes[i] = plan.Old[size_t(from)];
            if (plan.OldKeys[size_t(from)] != key)
                TXMLNode(doc, rowNodes[i]).SetTag(key);
        } else {
            const TXMLNode added = list.Add();
            added.SetTag(key);
            rowNodes[i] = added.Raw();
        }
    }
    // The elements stand in the order of their rows (a new row's element
    // comes last, after the formulas, as before).
    if (!plan.InPlace) {
        TXMLNode prev;
        for (size_t i = 0; i < want; ++i) {
            const TXMLNode node(doc, rowNodes[i]);
            TXMLNode next = prev ? prev.NextSibling() : ChildElementAt(QStringLiteral("R"), 0);
            const TXMLNode before = next;
            while (next && !IsRowElement(next))
                next = next.NextSibling();
            if (next != node)
                MoveChildBefore(node, before);
            prev = node;
        }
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
    memo->Keys.resize(want);
    memo->Stamps.assign(want, 0);
    memo->Settled.assign(want, 0);
    for (size_t i = 0; i < want; ++i) {
        memo->Keys[i] = AGrid.RowKey(int(i) + 1);
        if (const int from = plan.From[i]; from >= 0) {
            memo->Stamps[i] = oldStamps[size_t(from)];
            memo->Settled[i] = oldSettled[size_t(from)];
        }
    }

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
        const bool existing = plan.From[at] >= 0;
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
    KeyRows(table, AGrid);
    if (!table.Visible.isNull()) {
        const int len = int(table.Visible.size());
        for (int c = 0; c + 1 < len && c < table.Cols; ++c)
            AGrid.SetColWidths(c, table.Visible[c] == QLatin1Char('0') && c < table.Cols - 1 ? -1 : 1);
    }
    AGrid.GridToCopyStr();
    SeedWriteMemo(table, AGrid);
}

void TXMLGridType::KeyRows(TGridTable& Table, TFStringGridModel& AGrid) const
{
    // Each grid row takes the key its element carries (an element without
    // one gets a new key first), so a later write finds the element again
    // wherever the row has gone.
    const TXMLDocumentPtr& doc = OwnerDocument();
    Table.Keys.resize(Table.Nodes.size());
    for (size_t r = 0; r < Table.Nodes.size(); ++r) {
        const TXMLNode node(doc, Table.Nodes[r]);
        uint64_t key = node.Tag();
        if (key == 0) {
            key = TStringGridModel::NewRowKey();
            node.SetTag(key);
        }
        Table.Keys[r] = key;
        AGrid.SetRowKey(int(r) + 1, key);
    }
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
    memo->Keys = Table.Keys;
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
    KeyRows(table, AGrid);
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
