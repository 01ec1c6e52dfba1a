#include "document/XMLGrid.h"

#include "core/Format.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"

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
