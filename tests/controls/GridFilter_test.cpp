// The string grid's row filter and column widths on a block-structured table
// of our own: a row with a blank first cell ends a block of measurements.
#include "controls/FStringGridModel.h"
#include "core/CommaText.h"
#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

// Name, Temp, Value, Note; blank rows end the blocks.
const QStringList Blocks = {
    "Name,Temp,Value,Note",
    "A,20,1,x",   // 1
    "A,21,2,",    // 2
    ",,,",        // 3
    "B,20,3,R&D", // 4
    "B,22,4,",    // 5
    ",,,",        // 6
    "A,23,5,",    // 7
    ",,,",        // 8
    "C,20,6,",    // 9
};

// Fills the grid from lines of comma text, the first being the header, which also sets the number
// of columns. In SetGridSize dimension 1 is the columns and 0 the rows.
void FillFilterGrid(TFStringGridModel& g, const QStringList& lines)
{
    g.SetGridSize(1, int(ReadCommaText(lines.front()).size()));
    g.SetGridSize(0, int(lines.size()));
    for (int r = 0; r < lines.size(); ++r) {
        const QStringList items = ReadCommaText(lines[r]);
        // A line with fewer fields than the header leaves empty cells at its end, and fields
        // beyond the header's count are ignored.
        for (int c = 0; c < g.ColCount(); ++c)
            g.SetCells(c, r, c < items.size() ? items[c] : QString());
    }
}

// A grid holding Blocks with a filter button on each column whose mode asks for one. The handlers
// are set after the fill, so the count of changes starts from the finished table, and the buttons
// come last because they need both the modes and the values.
struct TFilterGrid {
    TFStringGridModel g;
    int changed = 0;
    explicit TFilterGrid(std::vector<TSGSelection> modes)
    {
        FillFilterGrid(g, Blocks);
        // The modes are captured by copy because the handler outlives the constructor's parameter.
        // Columns past the end of the list get no filter, so {fsNone, fsSingle} leaves columns 2
        // and 3 without a button.
        g.OnHasFilter = [modes](int c, TSGSelection& has, bool& sorted) {
            has = c < int(modes.size()) ? modes[size_t(c)] : fsNone;
            sorted = false;
        };
        // The handler keeps a pointer to this object, so a TFilterGrid must not be copied or moved
        // once it is built.
        g.OnChanged = [this](TComponent*) { ++changed; };
        g.AddStrGridColPopups();
    }
    // Marks the values (fsMulti) and clicks the button.
    void Choose(int col, const QStringList& values)
    {
        // The column must have a button. Each state is set or cleared by its caption without the
        // leading "->", so marks from an earlier choice don't remain. State 0 is the header
        // caption and matches none of the values used here. With an empty list the marks stay as
        // they are and only the click happens.
        TGridFilterButton* b = g.SBList[size_t(col)];
        for (int k = 0; k < b->StateCount() && !values.isEmpty(); ++k)
            b->SetSelected(k, values.contains(b->CaptionOf(k).mid(2)));
        b->Click();
    }
    // Lists the rows in view by their Value text, without the header. A blank row that ends a
    // block shows up as an empty string.
    QStringList Shown() const
    {
        QStringList out;
        for (int r = 1; r < g.RowCount(); ++r)
            out << g.Cells(2, r);  // the Value column names the row
        return out;
    }
};

}  // namespace

TEST(GridFilter, ButtonsOfferTheValues)
{
    TFilterGrid f({fsMulti, fsSingle, fsNone, fsMulti});
    // The list has a place for each column, so it can be indexed by column number. A column
    // without a filter has a null pointer there.
    ASSERT_EQ(f.g.SBList.size(), 4u);
    EXPECT_EQ(f.g.SBList[2], nullptr);
    // Column 0: the first values of the blocks.
    EXPECT_EQ(f.g.SBList[0]->CaptionItems(),
              (QStringList{"\"Name\",-1", "\"->A\",-1", "\"->B\",-1", "\"->C\",-1"}));
    // Here every value counts, in the order of its first appearance: 20 occurs in rows 1, 4 and 9
    // but gives a single line.
    EXPECT_EQ(f.g.SBList[1]->CaptionItems(),
              (QStringList{"\"Temp\",-1", "\"->20\",-1", "\"->21\",-1", "\"->22\",-1", "\"->23\",-1"}));
    EXPECT_EQ(f.g.SBList[3]->CaptionOf(2), "->R&&D");  // "&" doubled in the caption
    // State 0, the header caption, is marked from the start and means that the column filters
    // nothing.
    EXPECT_TRUE(f.g.SBList[0]->GetSelected(0));
    // One field for each column, each ended by ";". A column that filters nothing gives its header
    // caption, and the column without a button an empty field.
    EXPECT_EQ(f.g.GetFilter(), "Name;Temp;;Note;");
    EXPECT_EQ(TFStringGridModel::FilterEntryLine("  ", true), "");
    // The value is trimmed and only its first "&" is doubled. A blank value, as in the check
    // before, gives no line at all.
    EXPECT_EQ(TFStringGridModel::FilterEntryLine(" a&b&c ", true), "\"->a&&b&c\",-1");
}

TEST(GridFilter, ColumnsCombineAndBlankRowsNeverFollowEachOther)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, QStringList>> choices;
        QStringList shown;
    };
    // Worked through for "20" in Temp: rows 1, 4 and 9 match, and the blank rows 3, 6 and 8 pass
    // because their cell is empty. Row 8 would directly follow row 6 and is dropped, which leaves
    // "1", "", "3", "", "6". "A" in the first column takes whole blocks instead, rows 1 to 3 and 7
    // to 8.
    const Case cases[] = {
        {"first column block-wise", {{0, {"A"}}}, {"1", "2", "", "5", ""}},
        {"other column keeps blank cells", {{1, {"20"}}}, {"1", "", "3", "", "6"}},
        {"two columns", {{0, {"A"}}, {1, {"20"}}}, {"1", ""}},
        {"state 0 marked filters nothing", {{1, {}}}, {"1", "2", "", "3", "4", "", "5", "", "6"}},
        {"several values", {{0, {"B", "C"}}}, {"3", "4", "", "6"}},
    };
    for (const Case& c : cases) {
        TFilterGrid f({fsMulti, fsMulti, fsNone, fsMulti});
        for (const auto& [col, values] : c.choices) {
            // Choose leaves the marks alone when it gets no values, so state 0 is marked here
            // first and the click then applies "no filter".
            if (values.isEmpty())
                f.g.SBList[size_t(col)]->MarkNoFilter();
            f.Choose(col, values);
        }
        EXPECT_EQ(f.Shown(), c.shown) << c.name;
        EXPECT_EQ(f.g.OriginalGrid().RowCount(), Blocks.size()) << c.name;  // the full table stays
        EXPECT_EQ(f.g.FixedRows(), 1) << c.name;
        EXPECT_GT(f.changed, 0) << c.name;
    }
}

// A row shown by the value filter carries the key of its row in the full
// table, as a row shown by ShowFullTableRows does: a document written from
// the view pairs each row with its own element.
TEST(GridFilter, ShownRowsKeepTheirRowKeys)
{
    TFilterGrid f({fsMulti, fsMulti, fsNone, fsMulti});
    f.Choose(0, {"B", "C"});
    ASSERT_EQ(f.Shown(), (QStringList{"3", "4", "", "6"}));
    ASSERT_TRUE(f.g.IsFiltered());
    for (int r = 1; r < f.g.RowCount(); ++r) {
        // The view's rows 1 to 4 stand for rows 4, 5, 6 and 9 of the full table, so equal row
        // numbers can't make this check pass by chance.
        const int full = f.g.FullRowOf(r);
        EXPECT_EQ(f.g.RowKey(r), f.g.OriginalGrid().RowKey(full)) << r;
        // Two keys of 0 would also satisfy the comparison above without telling the rows apart.
        EXPECT_NE(f.g.RowKey(r), 0u) << r;
    }
}

TEST(GridFilter, NoMatchAmpersandAndEditsInTheView)
{
    TFilterGrid f({fsMulti, fsMulti, fsNone, fsMulti});
    f.Choose(0, {"nothing"});  // no value marked, none matches
    EXPECT_EQ(f.g.RowCount(), 1);
    // With only the header row left, it is no longer a fixed row, and the full table's count of
    // fixed rows follows the view's.
    EXPECT_EQ(f.g.FixedRows(), 0);
    EXPECT_EQ(f.g.OriginalGrid().FixedRows(), 0);
    EXPECT_EQ(f.g.Cells(0, 0), "Name");

    TFilterGrid a({fsMulti, fsMulti, fsNone, fsMulti});
    TGridFilterButton* note = a.g.SBList[3];
    // The states are marked by the whole caption because Choose compares the undoubled value:
    // "R&D" would not match the caption "->R&&D".
    for (int k = 0; k < note->StateCount(); ++k)
        note->SetSelected(k, note->CaptionOf(k) == "->R&&D");
    note->Click();
    EXPECT_EQ(a.Shown(), (QStringList{"2", "", "3", "4", "", "5", "", "6"}));  // blank Note cells stay
    EXPECT_EQ(note->Caption(), "->R&&D");

    TFilterGrid e({fsMulti, fsMulti, fsNone, fsMulti});
    // "C" leaves one row in view, row 1, which is row 9 of the full table. The edits below must
    // land in that row and not in row 1 of the full table.
    e.Choose(0, {"C"});
    ASSERT_EQ(e.Shown(), (QStringList{"6"}));
    e.g.SetEditText(2, 1, "60");  // the in-place editor in the filtered view
    EXPECT_EQ(e.g.OriginalGrid().Cells(2, 9), "60");
    e.g.SetCells(3, 1, "note");
    EXPECT_EQ(e.g.OriginalGrid().Cells(3, 9), "note");
    e.g.ReleaseFilter();
    EXPECT_EQ(e.g.RowCount(), Blocks.size());
    EXPECT_EQ(e.g.Cells(2, 9), "60");
    // Releasing the filter also resets the buttons. One that still showed "->C" would claim a
    // filter the grid no longer has.
    EXPECT_EQ(e.g.SBList[0]->State(), 0);
}

TEST(GridFilter, EditsInAViewWithoutRowsKeepTheFullTable)
{
    // A filter that matches nothing still hides the table: edits release it first.
    struct Case {
        const char* name;
        std::function<void(TFStringGridModel&)> edit;
        // The number of rows the edit must add to both the full table and the view.
        int added;
    };
    // The line break after "E" ends the second line and doesn't start a third, so that paste adds
    // two rows. In the last case the filter is set by text to a value that does not occur in the
    // table.
    const Case cases[] = {
        {"paste", [](TFStringGridModel& g) { g.PasteText("D,1,2,3"); }, 1},
        {"paste of two lines", [](TFStringGridModel& g) { g.PasteText("D\nE\n"); }, 2},
        {"insert row", [](TFStringGridModel& g) { g.InsertRow(1); }, 1},
        {"filter text", [](TFStringGridModel& g) { g.SetFilter("->S1;"); g.PasteText("D"); }, 1},
    };
    for (const Case& c : cases) {
        TFilterGrid f({fsMulti, fsMulti, fsNone, fsMulti});
        f.Choose(0, {"nothing"});
        ASSERT_EQ(f.g.RowCount(), 1) << c.name;
        EXPECT_TRUE(f.g.IsFiltered()) << c.name;
        c.edit(f.g);
        EXPECT_FALSE(f.g.IsFiltered()) << c.name;
        EXPECT_EQ(f.g.OriginalGrid().RowCount(), Blocks.size() + c.added) << c.name;
        EXPECT_EQ(f.g.RowCount(), Blocks.size() + c.added) << c.name;
        QStringList values;
        for (int r = 1; r < f.g.RowCount(); ++r)
            values << f.g.Cells(2, r);
        // The row count alone would also be right if the edit had overwritten or lost old rows and
        // added others, so each measurement is looked for by its Value text.
        for (const char* v : {"1", "2", "3", "4", "5", "6"})
            EXPECT_TRUE(values.contains(v)) << c.name << " lost row " << v;
    }
}

TEST(GridFilter, FilterTextRoundTrip)
{
    TFilterGrid f({fsNone, fsMulti, fsNone, fsMulti});
    f.Choose(1, {"20", "22"});
    const QString text = f.g.GetFilter();
    // Several marked values share their column's field, joined by ", ". Name and Value have no
    // button and give empty fields, while Note has one that filters nothing and gives its caption.
    EXPECT_EQ(text, ";->20, ->22;;Note;");
    const QStringList shown = f.Shown();

    TFilterGrid g({fsNone, fsMulti, fsNone, fsMulti});
    // Setting the text on a second grid must mark the same states as the clicks did, so both the
    // rows in view and the text read back are compared.
    g.g.SetFilter(text);
    EXPECT_EQ(g.Shown(), shown);
    EXPECT_EQ(g.g.GetFilter(), text);

    // A blank field puts the header caption back into the visible header cell.
    g.g.SetFilter(";;;;");
    EXPECT_EQ(g.g.Cells(1, 0), "Temp");
    // All nine rows below the header are back, the blank ones included.
    EXPECT_EQ(g.Shown().size(), Blocks.size() - 1);
}

TEST(GridFilter, OwnerListsDecideWithOnIsInList)
{
    // The constructor has already built the buttons from the cell values. The owner's list is only
    // known afterwards, so the buttons are built again below.
    TFilterGrid f({fsNone, fsSingle});
    f.g.OnGetFilterEntries = [](int c, QStringList& list) {
        if (c == 1)
            list << "warm" << "cold";
    };
    // The list holds the marked entries without "->", and the row counts in the full table. A
    // blank Temp cell reads as 0 and fails both tests, so unlike with the grid's own rule the
    // blank rows disappear. "warm" leaves the rows with 22 and 23, whose values are 4 and 5.
    f.g.OnIsInList = [&](const QStringList& list, int c, int r) {
        const int t = f.g.OriginalGrid().Cells(c, r).toInt();
        return list.contains("warm") ? t >= 22 : (t > 0 && t < 22);
    };
    f.g.AddStrGridColPopups();
    TGridFilterButton* b = f.g.SBList[1];
    EXPECT_EQ(b->CaptionItems(), (QStringList{"\"Temp\",-1", "\"->warm\",-1", "\"->cold\",-1"}));
    // State 0 stands for "no filter", so its mark is taken off before the entry is marked and made
    // the current state.
    b->SetSelected(0, false);
    b->SetSelected(1, true);
    b->SetState(1);
    b->Click();
    EXPECT_EQ(f.Shown(), (QStringList{"4", "5"}));
}

TEST(GridWidths, FittingHidingAndStoring)
{
    // With true the spare width is shared in proportion to the widths: 50 and 70 become 123 and
    // 172, together 295 of 300. With false both get an equal half. A hidden column (-1) stays
    // hidden and takes no share, and columns already wider than the space, 350 against 300, are
    // not shrunk.
    EXPECT_EQ(FitColumnWidths({50, 70}, 300, true), (std::vector<int>{123, 172}));
    EXPECT_EQ(FitColumnWidths({50, 70}, 300, false), (std::vector<int>{150, 150}));
    EXPECT_EQ(FitColumnWidths({50, -1, 70}, 300, true), (std::vector<int>{123, -1, 172}));
    EXPECT_EQ(FitColumnWidths({200, 150}, 300, true), (std::vector<int>{200, 150}));

    TFStringGridModel g;
    FillFilterGrid(g, {"Name,,Long,Gone", "a,,aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa,z"});
    // A fixed 7 pixels for each character makes the widths independent of the fonts installed:
    // "wide text!" has 10 characters and gives 70.
    g.TextWidth = [](const QString& s) { return 7 * int(s.trimmed().size()); };
    // Hidden before the fit: AdjustWidths must leave the column at -1 although it has a header and
    // a text to measure.
    g.SetColWidths(3, -1);
    g.AdjustWidths(true, false);
    EXPECT_EQ(g.ColWidths(1), TFStringGridModel::MinAutoColWidth);
    EXPECT_EQ(g.ColWidths(2), TFStringGridModel::MaxAutoColWidth);
    EXPECT_EQ(g.ColWidths(3), -1);
    // An index just past the last column gives -1 and is not an error.
    EXPECT_EQ(g.CalcColWidth(g.ColCount(), "x"), -1);
    EXPECT_EQ(g.CalcColWidth(1, ""), -1);  // a blank header and no text
    EXPECT_EQ(g.CalcColWidth(0, "wide text!"), 70);

    TTempFolder tmp;
    g.SetName("grTable");
    g.IniFileName = tmp.File("widths.cfg");
    {
        TIniFile ini(g.IniFileName);
        // Three entries for four columns: -1 hides the first, "x" is no number and leaves the
        // second visible, and the fourth has no entry and keeps its state. The enclosing block
        // ends this object before the grid reads the file.
        ini.WriteString("grTable", "ColWidths", "\"-1;x;30\"");
        ASSERT_TRUE(ini.UpdateFile());
    }
    g.LoadDefaultColWidths();
    EXPECT_EQ(g.ColWidths(0), -1);  // hidden by the stored widths
    EXPECT_GT(g.ColWidths(1), 0);
    EXPECT_EQ(g.ColWidths(3), -1);  // stays hidden
    ASSERT_TRUE(g.StoreDefaultColWidths());
    EXPECT_TRUE(TIniFile(g.IniFileName).ReadString("grTable", "ColWidths").startsWith("\"-1;"));
}

namespace {

// A grid that has fitted its widths and built its filter buttons before
// (TFilterGrid's modes, the Note column sorted) against a new grid given
// the same table: both must come to the same widths and filter lines.
struct TRefitGrid {
    TFStringGridModel g;
    int scale = 7;  // the "font": pixels per character
    // The scale is read at each call, so the same function gives other widths once scale changes.
    // A "W" counts 2 pixels more than other characters: "WWWW note" is 9 * 7 + 4 * 2 = 71, so the
    // longest text need not be the widest.
    std::function<int(const QString&)> measure = [this](const QString& s) {
        return scale * int(s.size()) + 2 * int(s.count('W'));
    };
    // Both grids get the same handlers and client size, so a difference in the result can only
    // come from what the older grid remembers. The handlers go by column index and keep their
    // modes when columns are moved.
    void Setup(TFStringGridModel& grid)
    {
        grid.OnHasFilter = [](int c, TSGSelection& has, bool& sorted) {
            has = c == 2 ? fsNone : c == 1 ? fsSingle : fsMulti;
            sorted = c == 3;
        };
        // Going through measure, and not copying it, lets both grids follow when a step replaces
        // that function.
        grid.TextWidth = [this](const QString& s) { return measure(s); };
        grid.SetClientSize(900, 300);
    }
    TRefitGrid()
    {
        FillFilterGrid(g, Blocks);
        Setup(g);
        g.AdjustWidths(true, true);
    }
    void ExpectSameAsNewGrid(const char* step)
    {
        SCOPED_TRACE(step);
        // Taken before the refit, because a new grid can't know which columns were hidden. Without
        // them it would show a column that the older grid keeps at -1.
        std::vector<int> before = g.ColumnWidths();
        TFStringGridModel fresh;
        fresh.SetGridSize(1, g.ColCount());
        fresh.SetGridSize(0, g.RowCount());
        for (int r = 0; r < g.RowCount(); ++r)
            for (int c = 0; c < g.ColCount(); ++c)
                fresh.SetCells(c, r, g.Cells(c, r));
        Setup(fresh);
        for (int c = 0; c < g.ColCount(); ++c)
            fresh.SetColWidths(c, before[size_t(c)]);
        g.AdjustWidths(true, true);
        fresh.AdjustWidths(true, true);
        EXPECT_EQ(g.ColumnWidths(), fresh.ColumnWidths());
        ASSERT_EQ(g.SBList.size(), fresh.SBList.size());
        for (size_t c = 0; c < g.SBList.size(); ++c) {
            // Compares only whether each grid has a button in this column, as the pointers
            // themselves always differ.
            ASSERT_EQ(!g.SBList[c], !fresh.SBList[c]) << c;
            if (!g.SBList[c])
                continue;
            const QStringList lines = g.SBList[c]->CaptionItems();
            EXPECT_EQ(lines, fresh.SBList[c]->CaptionItems()) << c;
            // No two values alike without regard to case.
            for (int i = 1; i < lines.size(); ++i)
                for (int j = i + 1; j < lines.size(); ++j)
                    EXPECT_NE(lines[i].compare(lines[j], Qt::CaseInsensitive), 0) << lines[i].toStdString();
        }
    }
};

}  // namespace

TEST(GridWidths, RefitAfterEditsEqualsAFreshFit)
{
    TRefitGrid f;
    TFStringGridModel& g = f.g;
    struct TStep {
        const char* Name;
        std::function<void()> Edit;
    };
    // The steps work on one grid and build on each other. Row numbers counted from the end depend
    // on the rows earlier steps added, so a step can't be moved or removed on its own.
    const std::vector<TStep> steps = {
        {"nothing changed", [] {}},
        {"a row appended, then filled",
         [&] {
             g.SetRowCount(g.RowCount() + 1);
             // The new row is fitted while still empty. The next fit then finds the row count
             // unchanged and must notice the filled cells by themselves.
             g.AdjustWidths(true, true);
             for (int c = 0; c < g.ColCount(); ++c)
                 g.SetCells(c, g.RowCount() - 1, QStringList{"c", "25", "7", "WWWW note"}[c]);
         }},
        {"values alike but for case, and a sign that folds to k",
         [&] {
             g.SetRowCount(g.RowCount() + 3);
             g.SetCells(3, g.RowCount() - 3, "WWWW NOTE");
             // U+212A is the Kelvin sign, which case folding turns into "k". With the "k" in the
             // next row the filter may offer only one of the two.
             g.SetCells(0, g.RowCount() - 2, QString(QChar(0x212A)));
             g.SetCells(0, g.RowCount() - 1, "k");
             g.SetCells(3, g.RowCount() - 1, "r&d");
         }},
        {"the widest text made shorter", [&] { g.SetCells(3, g.RowCount() - 4, "n"); }},
        {"a middle text made wider", [&] { g.SetCells(1, 2, "WWWWWWWW"); }},
        {"a block's blank row filled, then another row emptied",
         [&] {
             // Row 3 ended the first block. Once it is filled, rows 1 to 5 form one block, and "B"
             // in row 4 no longer opens one.
             g.SetCells(0, 3, "A");
             g.SetCells(0, 8, "");
         }},
        {"rows deleted",
         [&] {
             // The selection is given as left, top, right, bottom, so rows 2 to 4 go over the
             // whole width.
             g.SetSelection({0, 2, g.ColCount() - 1, 4});
             g.DeleteSelectedRows();
         }},
        {"a row inserted and a line pasted",
         [&] {
             g.InsertRow(2);
             g.SetRow(3);
             g.PasteText("D,19,8,WWWWWWWWWWWWWWWWWWWWWWWW\n");
         }},
        {"another font", [&] {
             f.scale = 9;
             // The function object is the same as before and only its results differ, so the grid
             // has to be told that widths measured earlier no longer hold.
             g.TextWidth.Changed();
         }},
        {"a text width function of its own",
         [&] {
             f.measure = [](const QString& s) { return 5 * int(s.size()); };
             // measure is replaced as well as the grid's function, because the new grid measures
             // through it and would otherwise come to other widths.
             g.TextWidth = f.measure;
         }},
        {"a column added and one moved",
         [&] {
             g.SetColCount(g.ColCount() + 1);
             g.SetCells(g.ColCount() - 1, 0, "Extra");
             g.SetCells(g.ColCount() - 1, 1, "WWW");
             g.MoveColumn(0, 2);
             g.GridToCopyStr();  // as the lists do after a column move
         }},
        {"a column hidden, then the grid filtered and released",
         [&] {
             g.SetColWidths(1, -1);
             g.SetFilter("->A;");
             g.ReleaseFilter();
         }},
        {"the last row cut", [&] { g.SetRowCount(g.RowCount() - 1); }},
        {"the table shrunk to its header and grown again",
         [&] {
             // Only the header survives the cut. Values and widths remembered from the removed
             // rows must not show up again when the grid grows back.
             g.SetRowCount(1);
             g.SetRowCount(4);
             g.SetCells(0, 2, "Z");
         }},
    };
    for (const TStep& s : steps) {
        s.Edit();
        f.ExpectSameAsNewGrid(s.Name);
    }
}

// The first column's filter offers the first value of each block; its lines
// are found again from where an edit took effect. After many random edits of
// blocks and blank rows the lines equal those of a grid given the table afresh.
TEST(GridFilter, BlockValuesAfterRandomEditsEqualAFreshGrid)
{
    auto modes = [](int c, TSGSelection& has, bool& sorted) {
        has = c <= 1 ? fsMulti : fsNone;
        sorted = false;
    };
    TFStringGridModel g;
    g.OnHasFilter = modes;
    FillFilterGrid(g, Blocks);
    g.AddStrGridColPopups();
    // A fixed seed gives the same edits on every run, so a failure can be repeated and found by
    // the step number in the trace.
    std::mt19937 random(4711);
    // Gives 0 to n - 1, and n must be above 0.
    auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    // The empty text stands here twice, so blocks are often split and joined. "a" beside "A"
    // brings in values that differ only in case.
    const QStringList values = {"", "", "A", "B", "C", "a", "D"};
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        switch (pick(6)) {
        case 0:  // a row appended with a value or blank
            g.SetRowCount(g.RowCount() + 1);
            g.SetCells(0, g.RowCount() - 1, values[pick(values.size())]);
            g.SetCells(1, g.RowCount() - 1, QString::number(pick(5)));
            break;
        case 1:
        case 2:  // a first cell changed anywhere
            // Rows 1 to the last are picked, never the header. This needs at least two rows, which
            // the limit on cutting below guarantees.
            g.SetCells(0, 1 + pick(g.RowCount() - 1), values[pick(values.size())]);
            break;
        case 3:  // another column changed
            g.SetCells(1, 1 + pick(g.RowCount() - 1), QString::number(pick(5)));
            break;
        case 4:  // the last rows cut
            // One or two rows are cut, and only from four upwards, so at least the header and one
            // row remain for the next pick.
            if (g.RowCount() > 3)
                g.SetRowCount(g.RowCount() - 1 - pick(2));
            break;
        default:  // a row inserted
            g.InsertRow(1 + pick(g.RowCount() - 1));
            break;
        }
        // The edits are carried over to the full table before the buttons are built again, the
        // same order as after a column move.
        g.GridToCopyStr();
        g.AddStrGridColPopups();
        // A new grid on each step has nothing remembered, so its lines come from the whole table
        // and show what the older grid should have reached from its partial update.
        TFStringGridModel fresh;
        fresh.OnHasFilter = modes;
        fresh.SetColCount(g.ColCount());
        fresh.SetRowCount(g.RowCount());
        for (int r = 0; r < g.RowCount(); ++r)
            for (int c = 0; c < g.ColCount(); ++c)
                fresh.SetCells(c, r, g.Cells(c, r));
        fresh.AddStrGridColPopups();
        for (int c = 0; c <= 1; ++c) {
            ASSERT_TRUE(g.SBList[size_t(c)] && fresh.SBList[size_t(c)]);
            ASSERT_EQ(g.SBList[size_t(c)]->CaptionItems(), fresh.SBList[size_t(c)]->CaptionItems()) << c;
        }
    }
}
