/*
 * Keeps the limit items of a test sequence as child elements of the grid's rows, evaluates
 * measured values against them, and supplies the tables that tie element names to binding types.
 * Work on one step goes from the row number to the row element, then to the items of one
 * connection and last to one measured quantity; bulk tolerance changes walk the whole grid
 * instead. The routines share the connection list, whose positions serve as ConnectionIdx and as
 * table columns, and an attribute order that starts with Connection, MeasItem, Value. Tolerances
 * are stored as offsets or percentages and become bounds only when read.
 */
#include "document/XMLKQ.h"

#include "core/Format.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"

#include <cmath>
#include <set>

namespace XMLKQ {

// The list is built on the first call and handed out by reference, so a replaced entry takes
// effect in the next search. The order must hold: entry 0 belongs to ConnectionIdx 0 and table
// column 4, entry 6 to column 10.
QStringList& SConnectionStrings()
{
    static QStringList names = {QStringLiteral("UST A"),   QStringLiteral("UST B"),  QStringLiteral("UST A&B"),
                                QStringLiteral("GST A&B"), QStringLiteral("GSTg A"), QStringLiteral("GSTg B"),
                                QStringLiteral("GSTg A&B")};
    return names;
}

int TXMLCurrentComparatorType::XEnable() const { return VarToInt(ChildNode(QStringLiteral("XEnable")).Text()); }

// Two element names lead to each child type, for example "KQSetup" and "Setup" both to
// TXMLSetupType.
const std::vector<TXMLRegistration>& TXMLKQType::Registrations()
{
    static const std::vector<TXMLRegistration> r = {
        {"KQSetup", "TXMLSetupType"}, {"TKQSequence", "TXMLSequenceType"}, {"TKQMeasData", "TXMLMeasDataType"},
        {"Setup", "TXMLSetupType"},   {"Sequence", "TXMLSequenceType"},    {"MeasData", "TXMLMeasDataType"}};
    return r;
}

const std::vector<TXMLRegistration>& TXMLSetupType::Registrations()
{
    // The lambda runs once, on the first call; later calls return the finished table.
    static const std::vector<TXMLRegistration> r = [] {
        std::vector<TXMLRegistration> v;
// Only the name column is used here: SWVersion becomes the pair "SWVersion", "TXMLSWVersionType",
// and Kind is ignored.
#define KQ_REGISTER(Name, Kind) v.push_back({#Name, "TXML" #Name "Type"});
        KQ_SETUP_LEAVES(KQ_REGISTER)
#undef KQ_REGISTER
        // The table's order: "Grid" and its old name "TGrid" stand after "CalibrationDate",
        // "JPEGFiles" after "HideAnalysis".
        auto at = [&](const char* name) {
            // The result is the position behind the match, so an insert there lands after the
            // named leaf. The comparison respects case.
            for (size_t i = 0; i < v.size(); ++i)
                if (qstrcmp(v[i].Name, name) == 0)
                    return v.begin() + ptrdiff_t(i) + 1;
            return v.end();
        };
        // An insert can invalidate iterators of the vector, so each position is looked up right
        // before its use and none is kept.
        v.insert(at("CalibrationDate"), {{"Grid", "TXMLGridType"}, {"TGrid", "TXMLGridType"}});
        v.insert(at("HideAnalysis"), {"JPEGFiles", "TXMLJPEGFilesType"});
        return v;
    }();
    return r;
}

const std::vector<TXMLRegistration>& TXMLSequenceType::Registrations()
{
    static const std::vector<TXMLRegistration> r = {{"Grid", "TXMLGridType"},
                                                    {"TGrid", "TXMLGridType"},
                                                    {"XSelection", "TXMLXSelectionType"},
                                                    {"YSelection", "TXMLYSelectionType"},
                                                    {"FieldSelection", "TXMLFieldSelectionType"}};
    return r;
}

const std::vector<TXMLRegistration>& TXMLMeasDataType::Registrations()
{
    static const std::vector<TXMLRegistration> r = {{"Grid", "TXMLGridType"}, {"TGrid", "TXMLGridType"}};
    return r;
}

// ---- limit items ------------------------------------------------------------

namespace {

// The item text (attribute position 1); false for an item with fewer than
// MinAttrs attributes, which then matches nothing.
bool ItemText(const TXMLNode& item, int MinAttrs, QString& text)
{
    // The count is checked before anything is read by position. Lookups ask for two attributes;
    // SetLimit asks for three because it goes on to overwrite positions 0 to 2.
    if (item.AttributeCount() < MinAttrs)
        return false;
    text = NodeTextDef(item, 1, QString());
    return true;
}

// Equal ignoring case once every blank is removed (both already trimmed).
bool SameWithoutBlanks(QStringView a, QStringView b)
{
    // Both texts are walked in step without building stripped copies: "C 1" and "c1" compare
    // equal. Only the space character is skipped, so an inner tab still counts as a difference.
    qsizetype i = 0, j = 0;
    for (;;) {
        while (i < a.size() && a[i] == QLatin1Char(' '))
            ++i;
        while (j < b.size() && b[j] == QLatin1Char(' '))
            ++j;
        // Blanks were skipped on both sides just before, so the texts are equal only if both end
        // here; one ending earlier means the other has a character left.
        if (i == a.size() || j == b.size())
            return i == a.size() && j == b.size();
        // Case folding is needed only for characters that differ as they stand.
        if (a[i] != b[j] && a[i].toCaseFolded() != b[j].toCaseFolded())
            return false;
        ++i, ++j;
    }
}

// The first found item whose text, blanks removed, matches MeasItem with its blanks removed.
TXMLNode FirstSpaceLessMatch(const std::vector<TXMLNode>& found, const QString& MeasItem)
{
    const QStringView k = QStringView(MeasItem).trimmed();
    // Document order decides between duplicates: the earliest matching item wins and later ones
    // are not looked at.
    for (const TXMLNode& item : found) {
        QString text;
        if (ItemText(item, 2, text) && SameWithoutBlanks(QStringView(text).trimmed(), k))
            return item;
    }
    return TXMLNode();
}

// StrToFloatUnit of an attribute's text; the variable is left alone for a blank text.
void ReadNumber(const TXMLNode& item, const QString& attr, double& value)
{
    StrToFloatUnit(ReadAttrStr(item, attr), value, QString());
}

// Holds the elements on which LimitCount is active. The set is per thread, so a count in one
// thread does not make the same element look busy in another.
std::set<const void*>& RoutinesRunning()
{
    thread_local std::set<const void*> running;
    return running;
}

}  // namespace

TXMLNode TXMLSequenceType::Row(int Row) const { return Grid().GetRowNode(Row); }

std::vector<int> TXMLSequenceType::FindConnection(const TXMLNode& R, const QString& Connection,
                                                 std::vector<TXMLNode>* nodes) const
{
    // The stored connection text is tried first. Only if that finds nothing is the name turned
    // into its list position, so items saved before the list's entries were replaced can still be
    // found: "UST B" is position 1 and looks for ConnectionIdx "1".
    std::vector<int> found = R.ChildrenWithAttribute(QStringLiteral("Connection"), Connection, nodes);
    if (found.empty()) {
        const QString name = Connection.trimmed();
        int index = -1;
        const QStringList& names = SConnectionStrings();
        for (int i = 0; i < names.size(); ++i)
            if (names[i].compare(name, Qt::CaseInsensitive) == 0) {
                index = i;
                break;
            }
        found = R.ChildrenWithAttribute(QStringLiteral("ConnectionIdx"), QString::number(index), nodes);
    }
    return found;
}

// Appends without looking for an existing item of the same connection and quantity; SetLimit does
// that search. A row that does not exist is passed over silently.
void TXMLSequenceType::AddLimit(int Row, const QString& Connection, const QString& MeasItem, const QString& Value,
                                bool IsRel, int ConnectionIdx, int MeasItemIdx, double SIValue) const
{
    // The parameter hides the method of the same name, so this-> is required.
    const TXMLNode r = this->Row(Row);
    if (!r)
        return;
    const TXMLNode item = r.AddChild(QStringLiteral("Limit"));
    // Connection, MeasItem and Value must be written first and in this order, because ItemText
    // reads position 1 and SetLimit overwrites positions 0 to 2.
    item.SetAttribute(QStringLiteral("Connection"), Connection);
    item.SetAttribute(QStringLiteral("MeasItem"), MeasItem);
    item.SetAttribute(QStringLiteral("Value"), Value);
    item.SetAttribute(QStringLiteral("IsRel"), IsRel ? QStringLiteral("1") : QStringLiteral("0"));
    // The tolerances start blank, and CheckLimit skips a band with a blank bound, so a new item
    // reports nothing until SetLimitTolerances fills it.
    for (const char* name : {"Att_MinTol", "Att_MaxTol", "Att_Action", "Fail_MinTol", "Fail_MaxTol", "Fail_Action"})
        item.SetAttribute(QLatin1String(name), QString());
    item.SetAttribute(QStringLiteral("ConnectionIdx"), QString::number(ConnectionIdx));
    item.SetAttribute(QStringLiteral("MeasItemIdx"), QString::number(MeasItemIdx));
    item.SetAttribute(QStringLiteral("SIValue"), FloatToStr(SIValue));
}

void TXMLSequenceType::SetLimit(int Row, const QString& Connection, const QString& MeasItem, const QString& Value,
                                bool IsRel, int ConnectionIdx, int MeasItemIdx, double SIValue) const
{
    const TXMLNode r = this->Row(Row);
    if (!r)
        return;
    std::vector<TXMLNode> found;
    FindConnection(r, Connection, &found);
    if (found.empty()) {
        AddLimit(Row, Connection, MeasItem, Value, IsRel, ConnectionIdx, MeasItemIdx, SIValue);
        return;
    }
    const QString want = MeasItem.trimmed();
    for (const TXMLNode& item : found) {
        QString text;
        // Surrounding blanks and case are ignored here, but inner blanks count, unlike in GetLimit
        // and CheckLimit.
        if (!ItemText(item, 3, text) || text.trimmed().compare(want, Qt::CaseInsensitive) != 0)
            continue;
        // The connection text is rewritten too, since the item may have been found through its
        // index under a different name. IsRel and the tolerances of the item stay as they are.
        item.SetAttributeValue(0, Connection);
        item.SetAttributeValue(1, MeasItem);
        item.SetAttributeValue(2, Value);
        item.SetAttribute(QStringLiteral("ConnectionIdx"), QString::number(ConnectionIdx));
        item.SetAttribute(QStringLiteral("MeasItemIdx"), QString::number(MeasItemIdx));
        // For an existing item the number is derived from the Value text; the SIValue argument is
        // not used.
        double si = 0;
        if (!StrToFloatUnit(Value, si, QString()))
            si = 0;  // blank or no number
        item.SetAttribute(QStringLiteral("SIValue"), FloatToStr(si));
        return;
    }
    AddLimit(Row, Connection, MeasItem, Value, IsRel, -1, -1, 0);
}

bool TXMLSequenceType::GetLimit(int Row, const QString& Connection, const QString& MeasItem, double& AttMin,
                                double& AttMax, QString& AttAction, double& FailMin, double& FailMax,
                                QString& FailAction) const
{
    if (!Grid().HasChildNodes())
        return false;
    const TXMLNode r = this->Row(Row);
    if (!r)
        return false;
    std::vector<TXMLNode> found;
    FindConnection(r, Connection, &found);
    const TXMLNode item = FirstSpaceLessMatch(found, MeasItem);
    if (!item)
        return false;
    double v = 0;
    ReadNumber(item, QStringLiteral("Value"), v);
    // A blank tolerance leaves the caller's variable as it came in, and that content is then used
    // as the tolerance below. Callers therefore have to preset all four numbers.
    ReadNumber(item, QStringLiteral("Att_MinTol"), AttMin);
    ReadNumber(item, QStringLiteral("Att_MaxTol"), AttMax);
    ReadNumber(item, QStringLiteral("Fail_MinTol"), FailMin);
    ReadNumber(item, QStringLiteral("Fail_MaxTol"), FailMax);
    AttAction = ReadAttrStr(item, QStringLiteral("Att_Action"));
    FailAction = ReadAttrStr(item, QStringLiteral("Fail_Action"));
    const bool rel = ReadAttrStr(item, QStringLiteral("IsRel")).compare(QStringLiteral("1"), Qt::CaseInsensitive) == 0;
    // Converts tolerances to bounds in place. With v = -200 and a tolerance of 5, a relative limit
    // gives -200 + 200 * 0.05 = -190 and an absolute one -195. The absolute value keeps a positive
    // tolerance pointing upwards for negative v.
    for (double* x : {&AttMin, &AttMax, &FailMin, &FailMax})
        *x = rel ? v + std::fabs(v) * (0.01 * *x) : v + *x;
    return true;
}

bool TXMLSequenceType::InRoutine() const { return RoutinesRunning().count(Raw()) != 0; }

int TXMLSequenceType::LimitCount(int Row, const QString& Connection, const QString& MeasItem) const
{
    // This test must come before the guard is created: a nested call with its own guard would
    // erase the key on leaving while the outer call is still running.
    if (InRoutine())
        return 0;
    // The guard is cleared on every way out, also when the document raises.
    struct Guard {
        const void* Key;
        explicit Guard(const void* k) : Key(k) { RoutinesRunning().insert(k); }
        ~Guard() { RoutinesRunning().erase(Key); }
    } guard(Raw());
    const TXMLNode r = this->Row(Row);
    if (!r)
        return 0;
    std::vector<TXMLNode> found;
    FindConnection(r, Connection, &found);
    // A blank quantity counts all items of the connection, including those with too few attributes
    // to have a text.
    if (IsBlankText(MeasItem))
        return int(found.size());
    int count = 0;
    for (const TXMLNode& item : found) {
        QString text;
        if (ItemText(item, 2, text) && text.compare(MeasItem, Qt::CaseInsensitive) == 0)
            ++count;
    }
    return count;
}

void TXMLSequenceType::SetLimitTolerances(bool IsFail, const QString& MeasItem, bool IsRel, const QString& Value,
                                          const QString& MinTol, const QString& MaxTol, const QString& Action) const
{
    // Works across the whole table: each item of the quantity is changed, whatever its row or
    // connection.
    const TXMLGridType grid = Grid();
    if (grid.ChildCount() < 4)  // the items start at child position 3
        return;
    const QString want = MeasItem.trimmed();
    const std::vector<TXMLNode> children = grid.ChildNodes();
    for (size_t i = 3; i < children.size(); ++i) {
        const TXMLNode& node = children[i];
        if (!node.HasChildNodes())
            continue;
        for (const TXMLNode& e : node.ChildNodes()) {
            // MeasItem is read by name here, not by position, and matched without surrounding
            // blanks or case.
            if (!e.IsElement() || ReadAttrStr(e, QStringLiteral("MeasItem")).trimmed().compare(want, Qt::CaseInsensitive) != 0)
                continue;
            WriteAttrStr(e, QStringLiteral("IsRel"), IsRel ? QStringLiteral("1") : QStringLiteral("0"));
            // A blank Value means that the stored one is kept; IsRel and the chosen band are
            // overwritten in any case.
            if (!Value.trimmed().isEmpty())
                e.SetAttribute(QStringLiteral("Value"), Value);
            // One call writes one band only, so setting both the attention and the fail band takes
            // two calls.
            const QString prefix = IsFail ? QStringLiteral("Fail_") : QStringLiteral("Att_");
            e.SetAttribute(prefix + QStringLiteral("MinTol"), MinTol);
            e.SetAttribute(prefix + QStringLiteral("MaxTol"), MaxTol);
            e.SetAttribute(prefix + QStringLiteral("Action"), Action);
        }
    }
}

int TXMLSequenceType::CheckLimit(int Row, const QString& Connection, const QString& MeasItem,
                                 const QString& Value) const
{
    if (!Grid().HasChildNodes())
        return 0;
    const TXMLNode r = this->Row(Row);
    if (!r)
        return 0;
    std::vector<TXMLNode> found;
    FindConnection(r, Connection, &found);
    const TXMLNode item = FirstSpaceLessMatch(found, MeasItem);
    if (!item)
        return 0;
    double v = 0, am = 0, ax = 0, fm = 0, fx = 0, x = 0;
    ReadNumber(item, QStringLiteral("Value"), v);
    ReadNumber(item, QStringLiteral("Att_MinTol"), am);
    ReadNumber(item, QStringLiteral("Att_MaxTol"), ax);
    ReadNumber(item, QStringLiteral("Fail_MinTol"), fm);
    ReadNumber(item, QStringLiteral("Fail_MaxTol"), fx);
    StrToFloatUnit(Value, x, QString());
    // Without a measured value or a stored reference value there is nothing to compare, so the
    // result is 0 even when tolerances are set.
    if (Value.trimmed().isEmpty() || ReadAttrStr(item, QStringLiteral("Value")).trimmed().isEmpty())
        return 0;
    const bool rel = ReadAttrStr(item, QStringLiteral("IsRel")).compare(QStringLiteral("1"), Qt::CaseInsensitive) == 0;
    // The bounds themselves count as inside. For v = 100, relative, with tolerances -5 and 5 the
    // band is 95 to 105: 105 passes and 105.1 does not.
    auto outside = [&](double lo, double hi) {
        const double low = rel ? v + std::fabs(v) * (0.01 * lo) : v + lo;
        const double high = rel ? v + std::fabs(v) * (0.01 * hi) : v + hi;
        // NaN makes both comparisons false, so it needs its own test to count as outside.
        return std::isnan(x) || x < low || x > high;
    };
    auto both = [&](const char* a, const char* b) {
        // The texts are tested because the numbers cannot tell a blank tolerance from an entered
        // 0. A band applies only when both of its bounds are given.
        return !ReadAttrStr(item, QLatin1String(a)).trimmed().isEmpty() &&
               !ReadAttrStr(item, QLatin1String(b)).trimmed().isEmpty();
    };
    int result = 0;
    if (both("Att_MinTol", "Att_MaxTol") && outside(am, ax))
        result = 1;
    // Tested last so that the fail result replaces the attention result when both bands are left.
    // The fail band also works alone, when no attention band is set.
    if (both("Fail_MinTol", "Fail_MaxTol") && outside(fm, fx))
        result = 2;
    return result;
}

void TXMLSequenceType::DeleteLimits(const TGridRect& Rect, bool FromGrid) const
{
    const TXMLGridType grid = Grid();
    if (!grid.HasChildNodes() || Rect.Bottom < Rect.Top)
        return;
    const QStringList& names = SConnectionStrings();
    for (int r = Rect.Top; r <= Rect.Bottom; ++r) {
        const TXMLNode row = grid.GetRowNode(r);
        if (!row)
            continue;
        // Columns 4 to 10 hold the seven connections, and the rectangle is clipped to them: 0 to 5
        // becomes 4 to 5, and 0 to 3 leaves nothing to do.
        for (int c = std::max(Rect.Left, 4); c <= std::min(Rect.Right, 10); ++c) {
            // The name comes from the table's header row or from the connection list, where column
            // 4 is entry 0.
            const QString name = FromGrid ? grid.Cells(c, 0) : names.value(c - 4);
            std::vector<TXMLNode> found;
            FindConnection(row, name, &found);
            // The nodes were collected beforehand, so removing children does not disturb the loop;
            // it runs from the last item to the first.
            for (auto it = found.rbegin(); it != found.rend(); ++it)
                row.RemoveChild(*it);
        }
    }
}

}  // namespace XMLKQ
