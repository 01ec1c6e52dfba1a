// The string grid's table model under QCoreApplication: the visible grid, the
// full table behind it and the row map, the size rules, the structural edits,
// the clipboard text and the Modified flag.
#include "controls/FStringGridModel.h"
#include "core/CommaText.h"
#include "core/Format.h"
#include "platform/Clipboard.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <map>

#include <functional>
#include <set>

namespace {

// A table of a header and data rows given as comma text.
void FillGridModel(TFStringGridModel& g, const QStringList& lines)
{
    g.SetGridSize(1, int(ReadCommaText(lines.front()).size()));
    g.SetGridSize(0, int(lines.size()));
    for (int r = 0; r < lines.size(); ++r) {
        const QStringList items = ReadCommaText(lines[r]);
        for (int c = 0; c < items.size(); ++c)
            g.SetCells(c, r, items[c]);
    }
}

QStringList Table(const TStringGridModel& g)
{
    QStringList out;
    for (int r = 0; r < g.RowCount(); ++r)
        out << g.RowCommaText(r);
    return out;
}

// The visible grid equals the full table, row map empty.
void ExpectSynchronised(TFStringGridModel& g)
{
    EXPECT_FALSE(g.IsFiltered());
    EXPECT_EQ(Table(g), Table(g.OriginalGrid()));
    EXPECT_EQ(g.ColCount(), g.OriginalGrid().ColCount());
    EXPECT_EQ(g.FixedRows(), g.OriginalGrid().FixedRows());
}

struct Counters {
    int changed = 0;
    std::vector<std::pair<int, int>> rowColChanges;
    void Attach(TFStringGridModel& g)
    {
        g.OnChanged = [this](TComponent*) { ++changed; };
        g.OnRowColChange = [this](int r, int c) { rowColChanges.push_back({r, c}); };
    }
};

const QStringList Sample = {"Name,Temp,Value", "a,20,1", "b,21,2", "c,22,3", "d,23,4", "e,24,5"};

}  // namespace

TEST(CommaText, WriteAndReadFollowTheGridRules)
{
    const QStringList items = {"a,b", "", "two words", "x\"y", "p"};
    EXPECT_EQ(CommaTextOf(items), QStringLiteral("\"a,b\",,\"two words\",\"x\"\"y\",p"));
    EXPECT_EQ(CommaTextOf({""}), QStringLiteral("\"\""));
    EXPECT_EQ(CommaTextOf({"tab\there"}), QStringLiteral("\"tab\there\""));

    struct Case { const char* line; QStringList items; };
    const Case cases[] = {
        {"\"a,b\",,\"two words\",\"x\"\"y\",p", {"a,b", "", "two words", "x\"y", "p"}},
        {"a b", {"a", "b"}},                      // a blank outside quotes separates
        {"  a ,  b", {"a", "b"}},                 // blanks around items skipped
        {"a,", {"a", ""}},                        // a closing comma adds an empty item
        {"x,y\r", {"x", "y"}},                    // a CR ends the last item
        {"\"open", {"open"}},                     // an unclosed quote runs to the end
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadCommaText(QString::fromUtf8(c.line)), c.items) << c.line;
}

TEST(DataList, FindsAndWritesItems)
{
    TDataList list;
    list.Add(3);
    list.Add(7);
    list.Add(3);
    EXPECT_EQ(list.IsInList(3), list[0]);
    EXPECT_EQ(list.IsInList(5), nullptr);
    EXPECT_EQ(list.AsText(), QStringLiteral("3,7,3,"));
    TDataObject b(true);
    EXPECT_TRUE(b.bVal());
    EXPECT_EQ(b.iVal(), 1);  // one place read two ways
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(StringGridModel, CountsCurrentCellSelectionAndMoves)
{
    TStringGridModel g;
    EXPECT_EQ(g.RowCount(), 5);
    EXPECT_EQ(g.ColCount(), 5);
    EXPECT_EQ(g.FixedRows(), 1);
    EXPECT_EQ(g.FixedCols(), 1);
    g.SetFixedRows(9);  // below the row count, always
    EXPECT_EQ(g.FixedRows(), 4);
    g.SetFixedRows(1);
    g.SetRow(3);
    g.SetCol(2);
    EXPECT_EQ(g.Selection(), (TGridRect{2, 3, 2, 3}));
    g.SetSelection({1, 1, 3, 2});
    EXPECT_EQ(g.Row(), 2);  // the current cell is the bottom-right corner
    EXPECT_TRUE(g.IsSelected(3, 1));
    g.SetRowCount(2);
    EXPECT_EQ(g.Row(), 1);  // clamped into the remaining rows
    g.SetRowCount(1);
    EXPECT_EQ(g.FixedRows(), 0);

    TStringGridModel m;
    int movedFrom = -1, movedTo = -1;
    m.OnColumnMoved = [&](TComponent*, int f, int t) { movedFrom = f; movedTo = t; };
    m.SetRows(0, {"A", "B", "C", "D", "E"});
    m.SetColWidths(1, 0);  // hidden
    m.MoveColumn(1, 3);
    EXPECT_EQ(m.Rows(0), (QStringList{"A", "C", "D", "B", "E"}));
    EXPECT_EQ(m.ColWidths(3), 0);
    EXPECT_EQ(movedFrom, 1);
    EXPECT_EQ(movedTo, 3);
}

// Readers of a table keep the stamps of the rows they read and read again
// only rows whose stamps changed: a stamp must change with every change of a
// row's texts and only then, follow its row when rows move, and come along
// when a row is copied into another grid.
TEST(StringGridModel, RowStampsFollowTheTexts)
{
    TStringGridModel a;
    std::set<uint64_t> seen;
    for (int r = 0; r < a.RowCount(); ++r) {
        EXPECT_NE(a.RowStamp(r), 0u);
        EXPECT_TRUE(seen.insert(a.RowStamp(r)).second);
    }
    EXPECT_EQ(a.RowStamp(-1), 0u);
    EXPECT_EQ(a.RowStamp(a.RowCount()), 0u);

    // Only a real change renews a stamp.
    uint64_t before = a.RowStamp(2);
    a.SetCells(1, 2, "");  // already empty
    EXPECT_EQ(a.RowStamp(2), before);
    a.SetCells(1, 2, "x");
    EXPECT_NE(a.RowStamp(2), before);
    EXPECT_TRUE(seen.insert(a.RowStamp(2)).second);
    before = a.RowStamp(3);
    a.SetRowCommaText(3, "p,q");
    EXPECT_NE(a.RowStamp(3), before);
    before = a.RowStamp(4);
    a.SetRows(4, {"r"});
    EXPECT_NE(a.RowStamp(4), before);

    // The copy takes the stamps with the texts; a copy of the same table
    // again changes nothing.
    TStringGridModel b;
    b.AssignTable(a);
    EXPECT_EQ(b.RowStamps(), a.RowStamps());
    for (int r = 0; r < a.RowCount(); ++r)
        EXPECT_EQ(b.Rows(r), a.Rows(r)) << r;
    b.SetCells(0, 1, "only in b");
    a.SetCells(0, 3, "only in a");
    b.AssignTable(a);  // both changed rows are taken again
    for (int r = 0; r < a.RowCount(); ++r)
        EXPECT_EQ(b.Rows(r), a.Rows(r)) << r;
    a.AssignTable(b);
    EXPECT_EQ(a.RowStamps(), b.RowStamps());

    // Moved rows keep their stamps; moved, added or removed columns change every row.
    std::vector<uint64_t> stamps = a.RowStamps();
    a.MoveRow(1, 3);
    EXPECT_EQ(a.RowStamp(3), stamps[1]);
    EXPECT_EQ(a.RowStamp(1), stamps[2]);
    EXPECT_EQ(a.RowStamp(4), stamps[4]);
    for (const std::function<void()>& edit : std::vector<std::function<void()>>{
             [&] { a.MoveColumn(0, 2); }, [&] { a.SetColCount(a.ColCount() + 1); },
             [&] { a.SetColCount(a.ColCount() - 2); }, [&] { a.SetCols(1, {"c"}); }}) {
        stamps = a.RowStamps();
        edit();
        for (int r = 0; r < a.RowCount(); ++r)
            EXPECT_NE(a.RowStamp(r), stamps[size_t(r)]) << r;
    }
    // New rows get stamps of their own.
    stamps = a.RowStamps();
    a.SetRowCount(a.RowCount() + 2);
    EXPECT_EQ(std::vector<uint64_t>(a.RowStamps().begin(), a.RowStamps().end() - 2), stamps);
    EXPECT_TRUE(seen.insert(a.RowStamp(a.RowCount() - 1)).second);
    EXPECT_TRUE(seen.insert(a.RowStamp(a.RowCount() - 2)).second);
    b.AssignTable(a);
    for (int r = 0; r < a.RowCount(); ++r)
        EXPECT_EQ(b.Rows(r), a.Rows(r)) << r;
}

TEST(StringGridModel, ScrollingCountsOnlyShownColumns)
{
    TStringGridModel g;
    g.SetColCount(10);
    g.SetRowCount(100);
    g.SetClientSize(200, 24 * 5 + 5);  // header + 4 rows fully
    EXPECT_EQ(g.VisibleRowCount(), 4);
    int topLeftEvents = 0;
    g.OnTopLeftChanged = [&](TComponent*) { ++topLeftEvents; };
    g.SetRow(50);
    EXPECT_EQ(g.TopRow(), 47);  // the current row is the last visible one
    EXPECT_EQ(topLeftEvents, 1);
    g.SetTopRow(1000);
    EXPECT_EQ(g.TopRow(), 96);  // the last row at the bottom
    // Hidden columns take no room.
    for (int c = 2; c < 9; ++c)
        g.SetColWidths(c, -1);
    EXPECT_EQ(g.VisibleColCount(), 9);
}

TEST(FStringGridModel, SizeSetterRules)
{
    TFStringGridModel g;
    FillGridModel(g, Sample);
    Counters n;
    n.Attach(g);

    g.SetGridSize(0, g.RowCount());  // its own value: OnRowColChange only
    EXPECT_EQ(n.changed, 0);
    ASSERT_EQ(n.rowColChanges.size(), 1u);
    EXPECT_EQ(n.rowColChanges[0], std::make_pair(6, 3));

    g.SetGridSize(0, 3);
    g.SetGridSize(0, 6);  // grown rows are empty
    EXPECT_EQ(g.Rows(4), (QStringList{"", "", ""}));
    EXPECT_EQ(n.changed, 2);

    g.SetGridSize(1, 2);  // cut columns are emptied in both grids
    g.SetGridSize(1, 3);
    EXPECT_EQ(g.Cells(2, 1), QString());
    EXPECT_EQ(g.OriginalGrid().Cells(2, 1), QString());
    EXPECT_EQ(g.SBList.size(), 3u);
    g.SetGridSize(1, 1);
    EXPECT_EQ(g.SBList.size(), 2u);  // at least two slots after a change

    g.SetGridSize(2, 2);  // fixed rows on both grids, no change event
    const int before = n.changed;
    EXPECT_EQ(g.OriginalGrid().FixedRows(), 2);
    EXPECT_EQ(n.changed, before);
    ExpectSynchronised(g);
}

TEST(FStringGridModel, CellWritesReachTheFullTableThroughTheRowMap)
{
    TFStringGridModel g;
    FillGridModel(g, Sample);
    g.SetCells(1, 2, "x");  // unfiltered: row 2 of both grids
    EXPECT_EQ(g.OriginalGrid().Cells(1, 2), "x");

    g.ShowFullTableRows({2, 4, 5});
    EXPECT_EQ(g.RowCount(), 4);
    EXPECT_EQ(g.Cells(0, 3), "e");
    g.SetCells(2, 3, "last");  // the last visible row shows full-table row 5
    EXPECT_EQ(g.OriginalGrid().Cells(2, 5), "last");
    EXPECT_EQ(g.OriginalGrid().Cells(2, 3), "3");

    // The in-place editor: the user's handler first, then the full table.
    Counters n;
    n.Attach(g);
    QString seenInHandler;
    g.OnSetEditText = [&](TComponent*, int c, int r, const QString& v) {
        seenInHandler = g.OriginalGrid().Cells(c, g.FullRowOf(r)) + "|" + v;
    };
    g.SetEditText(0, 2, "D!");
    EXPECT_EQ(seenInHandler, "d|D!");
    EXPECT_EQ(g.OriginalGrid().Cells(0, 4), "D!");
    EXPECT_FALSE(g.Modified);
    EXPECT_EQ(n.changed, 0);
}

// Every structural edit on a filtered grid keeps the rows the filter hides.
TEST(FStringGridModel, EditsOnAFilteredGridKeepHiddenRows)
{
    struct Case {
        const char* name;
        std::function<void(TFStringGridModel&)> edit;
        QStringList expected;
    };
    TFStringGridModel other;
    FillGridModel(other, {"Name,Extra", "z,9"});
    const Case cases[] = {
        {"size", [](TFStringGridModel& g) { g.SetGridSize(0, 7); },
         {"Name,Temp,Value", "a,20,1", "b,21,2", "c,22,3", "d,23,4", "e,24,5", ",,"}},
        {"insert row", [](TFStringGridModel& g) { g.InsertRow(2); },  // visible 2 is full 4
         {"Name,Temp,Value", "a,20,1", "b,21,2", "c,22,3", ",,", "d,23,4", "e,24,5"}},
        {"insert", [](TFStringGridModel& g) { g.SetRow(1); g.Insert(); },  // under full row 2
         {"Name,Temp,Value", "a,20,1", "b,21,2", ",,", "c,22,3", "d,23,4", "e,24,5"}},
        {"copy selection", [](TFStringGridModel& g) { g.SetRow(2); g.CopySelection(); },
         {"Name,Temp,Value", "a,20,1", "b,21,2", "c,22,3", "d,23,4", "e,24,5", "d,23,4"}},
        {"delete", [](TFStringGridModel& g) { g.SetRow(2); g.Delete(); },
         {"Name,Temp,Value", "a,20,1", "b,21,2", "c,22,3", "e,24,5"}},
        {"append", [&other](TFStringGridModel& g) { g.Append(other); },
         {"Name,Temp,Value,Extra", "a,20,1,", "b,21,2,", "c,22,3,", "d,23,4,", "e,24,5,", "z,,,9"}},
        {"paste", [](TFStringGridModel& g) { g.SetRow(1); g.PasteText("p,1,2\n"); },
         {"Name,Temp,Value", "a,20,1", "p,1,2", "b,21,2", "c,22,3", "d,23,4", "e,24,5"}},
        {"insert col", [](TFStringGridModel& g) { g.InsertCol(1); },
         {"Name,,Temp,Value", "a,,20,1", "b,,21,2", "c,,22,3", "d,,23,4", "e,,24,5"}},
    };
    for (const Case& c : cases) {
        TFStringGridModel g;
        FillGridModel(g, Sample);
        g.ShowFullTableRows({2, 4});
        c.edit(g);
        EXPECT_EQ(Table(g), c.expected) << c.name;
        ExpectSynchronised(g);
    }
}

// A row's key stays with the row through every edit, filtered or not, in the
// shown grid and in the full table alike; a new row gets a key no row had.
TEST(FStringGridModel, RowKeysStayWithTheirRows)
{
    struct Case {
        const char* name;
        bool filtered;  // the filter shows full rows 2 and 4
        std::function<void(TFStringGridModel&)> edit;
    };
    const Case cases[] = {
        {"insert row", false, [](TFStringGridModel& g) { g.InsertRow(2); }},
        {"insert row, filtered", true, [](TFStringGridModel& g) { g.InsertRow(2); }},
        {"delete rows", false, [](TFStringGridModel& g) { g.SetSelection({0, 2, 2, 3}); g.DeleteSelectedRows(); }},
        {"delete, filtered", true, [](TFStringGridModel& g) { g.SetRow(2); g.Delete(); }},
        {"move row", false, [](TFStringGridModel& g) { g.MoveRow(5, 1); g.GridToCopyStr(); }},
        {"texts changed", false, [](TFStringGridModel& g) { g.SetCells(2, 3, "33"); g.SetRows(4, {"d", "0", "0"}); }},
        {"rows added", false, [](TFStringGridModel& g) { g.SetGridSize(0, 8); }},
        {"column moved", false, [](TFStringGridModel& g) { g.MoveColumn(0, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFStringGridModel g;
        Fill(g, Sample);
        std::map<QString, uint64_t> keys;  // by name (column 0)
        std::set<uint64_t> seen;
        for (int r = 1; r < g.RowCount(); ++r) {
            keys[g.Cells(0, r)] = g.RowKey(r);
            EXPECT_TRUE(seen.insert(g.RowKey(r)).second);
        }
        if (c.filtered)
            g.ShowFullTableRows({2, 4});
        c.edit(g);
        if (g.IsFiltered())
            g.ReleaseFilter();
        const int name = c.name == std::string("column moved") ? 2 : 0;
        for (int r = 1; r < g.RowCount(); ++r) {
            EXPECT_EQ(g.RowKey(r), g.OriginalGrid().RowKey(r)) << r;
            const auto it = keys.find(g.Cells(name, r));
            if (it != keys.end())
                EXPECT_EQ(g.RowKey(r), it->second) << g.Cells(name, r).toStdString();
            else
                EXPECT_TRUE(seen.insert(g.RowKey(r)).second) << "a new row's key is new: " << r;
        }
    }
    EXPECT_EQ(TStringGridModel().RowKey(-1), 0u);
}

TEST(FStringGridModel, DeleteSelectedRowsAndDelete)
{
    {
        TFStringGridModel g;
        FillGridModel(g, {"H,V", "a,1", "a,1", "b,2"});
        g.SetSelection({0, 1, 1, 2});  // two identical rows: both go
        g.DeleteSelectedRows();
        EXPECT_EQ(Table(g), (QStringList{"H,V", "b,2"}));
        EXPECT_TRUE(g.Modified);  // a removed row is a change the owner must save
        ExpectSynchronised(g);
    }
    {
        TFStringGridModel g;
        FillGridModel(g, Sample);
        Counters n;
        n.Attach(g);
        g.SelectAll();
        g.DeleteSelectedRows();  // all data rows: one empty data row stays
        EXPECT_EQ(Table(g), (QStringList{"Name,Temp,Value", ",,"}));
        EXPECT_EQ(g.FixedRows(), 1);
        EXPECT_GE(n.changed, 1);
        ExpectSynchronised(g);
    }
    {
        TFStringGridModel g;
        FillGridModel(g, Sample);
        g.SetRow(3);
        g.SetSelection({1, 2, 2, 4});
        g.Delete();  // the current row (bottom of the selection) only
        EXPECT_EQ(Table(g), (QStringList{"Name,Temp,Value", "a,20,1", "b,21,2", "c,22,3", "e,24,5"}));
        EXPECT_EQ(g.Selection(), (TGridRect{1, 2, 2, 4}));  // the caller's selection kept
        EXPECT_TRUE(g.Modified);
    }
}

// The rows picked are the rows deleted, found again by their keys: a row
// added, a filter released or set, the rows moved since the keys were read
// change nothing of that; identical texts are no help in telling rows apart.
TEST(FStringGridModel, DeleteRowsWithKeysDeletesThePickedRows)
{
    struct Case {
        const char* name;
        bool filtered;  // when picked: the filter shows full rows 2 and 4
        std::function<void(TFStringGridModel&)> meanwhile;
        QStringList expected;
    };
    const Case cases[] = {
        {"nothing", false, [](TFStringGridModel&) {}, {"Name,Temp,Value", "a,20,1", "d,23,4", "e,24,5"}},
        {"a row added", false,
         [](TFStringGridModel& g) {
             g.SetGridSize(0, g.RowCount() + 1);
             g.SetRows(g.RowCount() - 1, {"b", "21", "2"});
             g.SetRow(g.RowCount() - 1);
             g.GridToCopyStr();
         },
         {"Name,Temp,Value", "a,20,1", "d,23,4", "e,24,5", "b,21,2"}},
        {"a row inserted above", false, [](TFStringGridModel& g) { g.InsertRow(1); },
         {"Name,Temp,Value", ",,", "a,20,1", "d,23,4", "e,24,5"}},
        {"filtered, released", true, [](TFStringGridModel& g) { g.ReleaseFilter(); },
         {"Name,Temp,Value", "a,20,1", "c,22,3", "d,23,4", "e,24,5"}},
        {"filtered, still", true, [](TFStringGridModel&) {},
         {"Name,Temp,Value", "a,20,1", "c,22,3", "d,23,4", "e,24,5"}},
        {"filtered, another filter", true, [](TFStringGridModel& g) { g.ShowFullTableRows({1, 3}); },
         {"Name,Temp,Value", "a,20,1", "c,22,3", "d,23,4", "e,24,5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFStringGridModel g;
        FillGridModel(g, Sample);
        if (c.filtered)
            g.ShowFullTableRows({2, 4});
        // Picked: rows 2 and 3 (b, c), or under the filter its first row (b).
        g.SetSelection(c.filtered ? TGridRect{0, 1, 2, 1} : TGridRect{0, 2, 2, 3});
        const std::vector<uint64_t> picked = g.SelectedRowKeys();
        ASSERT_EQ(picked.size(), c.filtered ? 1u : 2u);
        c.meanwhile(g);
        EXPECT_TRUE(g.DeleteRowsWithKeys(picked));
        EXPECT_FALSE(g.IsFiltered());
        EXPECT_EQ(Table(g), c.expected);
        ExpectSynchronised(g);
        for (const uint64_t k : picked)
            EXPECT_EQ(g.RowOfKey(k), -1);
        EXPECT_FALSE(g.DeleteRowsWithKeys(picked)) << "gone already: nothing more goes";
        EXPECT_EQ(Table(g), c.expected);
    }
    TFStringGridModel g;
    FillGridModel(g, {"H,V", "a,1", "a,1"});
    g.SetSelection({0, 2, 1, 2});
    const std::vector<uint64_t> second = g.SelectedRowKeys();
    g.InsertRow(1);
    g.SetCells(0, 1, "new");
    EXPECT_EQ(g.RowOfKey(second.front()), 3);
    EXPECT_TRUE(g.DeleteRowsWithKeys(second));
    EXPECT_EQ(Table(g), (QStringList{"H,V", "new,", "a,1"}));
    EXPECT_EQ(g.RowOfKey(0), -1);
}

TEST(FStringGridModel, AssignAppendAndRowOperations)
{
    TFStringGridModel g;
    FillGridModel(g, Sample);
    TStringGridModel notAGrid;
    try {
        g.Assign(&notAGrid);
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "TFStringGrid Assign not possible");
    }
    EXPECT_EQ(Table(g), Sample);  // nothing changed

    TFStringGridModel copy;
    Counters n;
    n.Attach(copy);
    g.SetColWidths(2, -1);
    g.SetSelection({1, 2, 2, 3});
    g.TopLeftSave();
    copy.Assign(&g);
    EXPECT_EQ(Table(copy), Sample);
    EXPECT_EQ(copy.ColWidths(2), -1);
    EXPECT_EQ(copy.Selection(), g.Selection());
    EXPECT_GE(n.changed, 1);
    ExpectSynchronised(copy);

    TFStringGridModel more;
    FillGridModel(more, {"temp,Name", "30,f", "31,g"});
    g.Append(more);  // "temp" is not "Temp"
    EXPECT_EQ(Table(g).mid(5), (QStringList{"e,24,5,", "f,,,30", "g,,,31"}));
    EXPECT_EQ(g.Cells(3, 0), "temp");

    TFStringGridModel headerOnly;
    FillGridModel(headerOnly, {"Name,Temp"});
    headerOnly.Append(more);  // a header-only table keeps one empty row
    EXPECT_EQ(Table(headerOnly), (QStringList{"Name,Temp,temp", "f,,30", "g,,31", ",,"}));

    g.First();
    EXPECT_EQ(g.Row(), 1);
    g.Prior();
    EXPECT_EQ(g.Row(), 1);
    g.Last();
    EXPECT_EQ(g.Row(), g.RowCount() - 1);
    g.Next();
    EXPECT_EQ(g.Row(), g.RowCount() - 1);
    g.SetRow(2);
    g.Modified = false;
    g.Insert();  // the new empty row is current
    EXPECT_EQ(g.Row(), 3);
    EXPECT_EQ(g.RowCommaText(3), ",,,");
    EXPECT_TRUE(g.Modified);
}

TEST(FStringGridModel, CopyAndPaste)
{
    TFStringGridModel g;
    FillGridModel(g, Sample);
    g.SetSelection({2, 1, 2, 2});
    g.Copy();  // whole rows, one line each with a line feed
    EXPECT_EQ(ClipboardText(), QStringLiteral("a,20,1\nb,21,2\n"));

    Counters n;
    n.Attach(g);
    g.SetRow(3);
    g.Paste();  // above row 3; the former row 3 is under them
    EXPECT_EQ(Table(g), (QStringList{"Name,Temp,Value", "a,20,1", "b,21,2", "a,20,1", "b,21,2",
                                      "c,22,3", "d,23,4", "e,24,5"}));
    EXPECT_TRUE(g.Modified);
    ExpectSynchronised(g);

    // A last line without a line feed is taken, and the paste ends.
    TFStringGridModel h;
    FillGridModel(h, {"A,B", "1,2"});
    h.SetRow(1);
    h.PasteText("x,\"y z\"\r\n\nlast,one");
    EXPECT_EQ(Table(h), (QStringList{"A,B", "x,\"y z\"", "last,one", "1,2"}));

    // No text: nothing inserted, still Modified and OnChanged.
    ClearClipboard();
    TFStringGridModel e;
    Counters ne;
    ne.Attach(e);
    e.Paste();
    EXPECT_TRUE(e.Modified);
    EXPECT_EQ(ne.changed, 1);
    EXPECT_EQ(e.RowCount(), 5);
}

TEST(FStringGridModel, ConstructionDefaults)
{
    TFStringGridModel g;
    EXPECT_EQ(g.FileName, ".CSV");
    EXPECT_EQ(g.ListSeparator, QLatin1Char(';'));
    EXPECT_EQ(g.GradientStart(), clWhite);
    EXPECT_EQ(g.GradientMid(), clBtnFace);
    EXPECT_EQ(g.GradientEnd(), clGray);
    EXPECT_FALSE(g.Modified);
    EXPECT_EQ(g.SBList.size(), 5u);
    ExpectSynchronised(g);
}

// A moved column moves in the full table too (cells and width), so later
// edits and a release of the table land where the operator sees them.
TEST(FStringGridModel, AMovedColumnMovesInTheFullTable)
{
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "filtered" : "whole table");
        TFStringGridModel g;
        FillGridModel(g, {"No,Cx,Comment,Tan", "1,10p,first,1m", "2,11p,second,2m", "3,12p,third,3m"});
        g.SetColWidths(2, 80);
        g.GridToCopyStr();
        if (filtered)
            g.ShowFullTableRows({1, 3});
        g.MoveColumn(2, 3);  // the comment column goes last
        EXPECT_EQ(g.OriginalGrid().Rows(0), (QStringList{"No", "Cx", "Tan", "Comment"}));
        EXPECT_EQ(g.OriginalGrid().ColWidths(3), 80);
        g.SetCells(2, 1, "5m");  // an edit of the moved table
        EXPECT_EQ(g.OriginalGrid().Cells(2, 1), "5m");
        EXPECT_EQ(g.OriginalGrid().Cells(3, 1), "first");
        // A row deletion releases the view onto the full table.
        g.SetSelection({0, 2, 3, 2});
        g.DeleteSelectedRows();
        ExpectSynchronised(g);
        const QStringList expected = filtered
                                         ? QStringList{"No,Cx,Tan,Comment", "1,10p,5m,first", "2,11p,2m,second"}
                                         : QStringList{"No,Cx,Tan,Comment", "1,10p,5m,first", "3,12p,3m,third"};
        EXPECT_EQ(Table(g), expected);
        EXPECT_EQ(g.ColWidths(3), 80);
    }
}
