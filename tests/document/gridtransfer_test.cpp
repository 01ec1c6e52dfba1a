// The Grid element's transfer to and from the grid table model.
#include "controls/FStringGridModel.h"
#include "core/SIFormats.h"
#include "document/XMLGrid.h"
#include "document/XMLMQRVDoc.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"
#include "tests/support/QtPrinters.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

TXMLGridType Grid(const QByteArray& xml) { return TXMLGridType(TXMLDocument::Parse(xml)->DocumentElement()); }

// The first row sets the column count, so there must be at least one row. Cells beyond a shorter
// row keep what they held, and column widths are not touched.
void Fill(TFStringGridModel& g, const std::vector<QStringList>& rows)
{
    g.SetColCount(int(rows.front().size()));
    g.SetRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r)
        for (int c = 0; c < rows[size_t(r)].size(); ++c)
            g.SetCells(c, r, rows[size_t(r)][c]);
}

// One string per grid row with the cells joined by a bar, so a failed comparison shows the whole
// table; "4|5|" ends in an empty cell.
QStringList Table(const TFStringGridModel& g)
{
    QStringList out;
    for (int r = 0; r < g.RowCount(); ++r)
        out << g.Rows(r).join('|');
    return out;
}

}  // namespace

TEST(GridTransfer, GridToXmlWritesTheTable)
{
    TFStringGridModel g;
    g.SetName("sgMeasData");
    Fill(g, {{"Time", "C", "tan d"}, {"10:00", "12.5 nF", "0.5 m"}});
    // The result says whether a column holds numbers, and the unit may be empty: column 1 is in F,
    // column 2 is a plain number, column 0 is text.
    g.OnHasUnit = [](int c, QString& unit) {
        unit = c == 1 ? "F" : "";
        return c >= 1;
    };
    const TXMLGridType x = Grid("<Grid/>");
    x.GridToXML(g);
    // The fixed row goes to Headers and each further row to an R element. Cnnn holds the text as
    // shown and Snnn the number without prefix: "12.5 nF" gives 1.25E-8 and "0.5 m", in a column
    // without a unit, 0.0005.
    EXPECT_EQ(x.XML(), "<Grid Name=\"sgMeasData\"><FixedRows Value=\"1\"/><FixedCols Value=\"1\"/>"
                       "<Headers C000=\"Time\" C001=\"C\" C002=\"tan d\"/><ColWidths Visible=\"111\"/>"
                       "<R C000=\"10:00\" C001=\"12.5 nF\" S001=\"1.25E-8\" C002=\"0.5 m\" S002=\"0.0005\"/></Grid>");

    // More rows append, fewer remove from the end; rows with S values are reset to the new texts.
    Fill(g, {{"Time", "C", "tan d"}, {"a", "1 pF", "x"}, {"b", "2 pF", "y"}, {"c", "", ""}});
    // A width of -1 marks a hidden column, which turns the third flag of Visible into 0.
    g.SetColWidths(2, -1);
    x.GridToXML(g);
    EXPECT_EQ(x.R().Count(), 3);
    EXPECT_EQ(x.ColWidths().Visible(), "110");
    // The S value now follows all the C texts, whereas the first write put it right behind its
    // cell. "x" is no number, so there is no S002.
    EXPECT_EQ(x.GetRowNode(1).XML(), "<R C000=\"a\" C001=\"1 pF\" C002=\"x\" S001=\"1E-12\"/>");
    EXPECT_EQ(x.GetRowNode(3).XML(), "<R C000=\"c\" C001=\"\" C002=\"\"/>");
    // Row numbers are those of the grid, with the header as row 0, so node 1 is the first R
    // element.
    x.GetRowNode(1).AddChild("Info");
    Fill(g, {{"Time", "C", "tan d"}, {" ", "", ""}});
    // Column 2 is still hidden, since Fill leaves widths alone, so the preset 111 has to come out
    // as 110.
    x.VisibleCols().SetValue("111");
    x.GridToXML(g);
    // A single blank row still leaves one R element rather than none.
    EXPECT_EQ(x.R().Count(), 1);
    EXPECT_FALSE(x.GetRowNode(1).HasChildNodes());  // its "Info" went with the blank row
    EXPECT_EQ(x.VisibleCols().Value(), "110");
}

// Writing into the same element again skips the rows it knows to be
// unchanged; after every step of a table of edits the element must hold what a
// write without that knowledge gives (a second element, forgetting before each write).
TEST(GridTransfer, RepeatedWritesEqualWritesFromScratch)
{
    // A step edits the grid, both elements or nothing; an empty function is skipped. Steps build
    // on the state left by the ones before, so moving or removing one changes what the later ones
    // test.
    struct Step {
        const char* name;
        std::function<void(TFStringGridModel&)> edit;
        std::function<void(const TXMLGridType&)> touch;  // the same change to both elements
    };
    // Columns from first on count as numeric. With 2 instead of 1, column 1 loses its number
    // although no cell text changes, so unchanged texts alone do not justify skipping a row. The
    // value is captured by copy because the returned function outlives this call.
    auto unitsOf = [](int first) {
        return [first](int c, QString& unit) {
            unit = c == 1 ? "F" : "";
            return c >= first;
        };
    };
    // Changes cells only; the row must exist already, and cells beyond the list keep their texts.
    auto setRow = [](TFStringGridModel& g, int r, const QStringList& cells) {
        for (int c = 0; c < cells.size(); ++c)
            g.SetCells(c, r, cells[c]);
    };
    const std::vector<Step> steps = {
        {"first write", [](TFStringGridModel&) {}, nullptr},
        {"same again", [](TFStringGridModel&) {}, nullptr},
        {"settled", [](TFStringGridModel&) {}, nullptr},
        {"row appended", [&](TFStringGridModel& g) {
             g.SetRowCount(g.RowCount() + 1);
             // The micro sign is built from its code point, which keeps it independent of the
             // source file's encoding.
             setRow(g, g.RowCount() - 1, {"d", "4.7 " + QString(QChar(0xB5)) + "F", "2 m", "Ω"});
         }, nullptr},
        {"cell edited", [](TFStringGridModel& g) { g.SetCells(3, 2, "note & <more>"); }, nullptr},
        {"value no number", [](TFStringGridModel& g) { g.SetCells(1, 1, "n/a"); }, nullptr},
        {"value again", [](TFStringGridModel& g) { g.SetCells(1, 1, "3.3 kF"); }, nullptr},
        {"control chars", [](TFStringGridModel& g) { g.SetCells(0, 3, QString("a") + QChar(1) + "b\tc"); }, nullptr},
        {"same texts, new strings", [](TFStringGridModel& g) {
             // Constructing from pointer and size copies the characters, so every cell gets an
             // equal text in a new buffer. A comparison by shared buffer alone would take all rows
             // for changed; the written element must be the same either way.
             for (int r = 1; r < g.RowCount(); ++r)
                 for (int c = 0; c < g.ColCount(); ++c)
                     g.SetCells(c, r, QString(g.Cells(c, r).data(), g.Cells(c, r).size()));
         }, nullptr},
        {"inner row deleted", [](TFStringGridModel& g) {
             // Deletes row 2 by copying texts upwards, not through the model's own row operation.
             // With six rows, rows 3 to 5 move to 2 to 4, and the leftover last row is cut off
             // afterwards; cutting first would lose its texts.
             for (int r = 2; r + 1 < g.RowCount(); ++r)
                 for (int c = 0; c < g.ColCount(); ++c)
                     g.SetCells(c, r, g.Cells(c, r + 1));
             g.SetRowCount(g.RowCount() - 1);
         }, nullptr},
        {"rows appended", [&](TFStringGridModel& g) {
             // The table has five rows here and grows to eight, so rows 5, 6 and 7 are filled, the
             // first with "5" and "5 nF".
             g.SetRowCount(g.RowCount() + 3);
             for (int r = g.RowCount() - 3; r < g.RowCount(); ++r)
                 setRow(g, r, {QString::number(r), QString::number(r) + " nF", "", "x"});
         }, nullptr},
        {"last rows deleted", [](TFStringGridModel& g) { g.SetRowCount(g.RowCount() - 2); }, nullptr},
        {"column added", [](TFStringGridModel& g) {
             g.SetColCount(5);
             g.SetCells(4, 1, "5 V");
         }, nullptr},
        {"column removed", [](TFStringGridModel& g) { g.SetColCount(4); }, nullptr},
        {"units changed", [&](TFStringGridModel& g) { g.OnHasUnit = unitsOf(2); }, nullptr},
        {"units back", [&](TFStringGridModel& g) { g.OnHasUnit = unitsOf(1); }, nullptr},
        {"element cell written", nullptr, [](const TXMLGridType& x) { x.SetCells(1, 2, "outside"); }},
        {"element row deleted", nullptr, [](const TXMLGridType& x) { x.R().Delete(0); }},
        {"element attribute added", nullptr, [](const TXMLGridType& x) { x.GetRowNode(2).SetAttribute("Extra", "1"); }},
        {"element child added", nullptr, [](const TXMLGridType& x) { x.GetRowNode(1).AddChild("Info"); }},
        {"element formula added", nullptr, [](const TXMLGridType& x) { x.Formula().Add().SetTitle("F"); }},
        {"decimal comma", [](TFStringGridModel&) { FormatSettings().DecimalSeparator = ','; }, nullptr},
        {"decimal point", [](TFStringGridModel&) { FormatSettings().DecimalSeparator = '.'; }, nullptr},
        {"micro as u", [](TFStringGridModel& g) {
             // The prefix table, like the decimal separator in the steps above, is global.
             // Changing it can alter the number behind a text that stays the same, so a row must
             // not be skipped on its texts alone.
             SetSIPrefixEntry(3, "u");
             g.SetCells(1, 2, "47 uF");
         }, nullptr},
        {"prefixes back", [](TFStringGridModel&) { ResetSIPrefixTable(); }, nullptr},
        {"one blank row", [](TFStringGridModel& g) {
             // Row 1 keeps its other texts, such as "3.3 kF" from an earlier step; only its first
             // cell becomes blank.
             g.SetRowCount(2);
             g.SetCells(0, 1, " ");
         }, nullptr},
        {"rows again", [&](TFStringGridModel& g) {
             g.SetRowCount(4);
             setRow(g, 2, {"e", "1 pF", "1", ""});
             setRow(g, 3, {"f", "2 pF", "2", ""});
         }, nullptr},
        {"settled again", [](TFStringGridModel&) {}, nullptr},
        {"row inserted", [&](TFStringGridModel& g) {
             // From here on the model's own insert, move and delete are used, in contrast to the
             // copied texts above.
             g.InsertRow(2);
             setRow(g, 2, {"ins", "5 pF", "", ""});
         }, nullptr},
        {"row moved", [](TFStringGridModel& g) { g.MoveRow(1, 3); }, nullptr},
        {"rows deleted", [](TFStringGridModel& g) {
             // The selection is given as left, top, right, bottom. Selecting just column 0 of rows
             // 1 and 2 is enough to delete both rows whole.
             g.SetSelection({0, 1, 0, 2});
             g.DeleteSelectedRows();
         }, nullptr},
        {"no rows", [](TFStringGridModel& g) { g.SetRowCount(1); }, nullptr},
    };
    // From an empty element and from a loaded one whose rows are laid out in
    // every way a file may hold them.
    for (const QByteArray& start :
         {QByteArray("<Grid/>"),
          QByteArray("<Grid Name=\"old\"><FixedRows Value=\"1\"/><Headers C000=\"T\"/>"
                     "<R C000=\"a\" S001=\"3.3E-9\" C001=\"3.3 nF\" C002=\"\" C003=\"x\"/>"
                     "<R C000=\"b\" C001=\"1 pF\" C002=\"&amp;\" C003=\"&#10;\"><Info/></R>"
                     "<Formula Title=\"F\"/><R C003=\"c\" C002=\"\" C001=\"\" C000=\"c\"/>"
                     "<R C000=\"d\" Extra=\"1\" C002=\"\" C003=\"z\"/></Grid>")}) {
        SCOPED_TRACE(start.constData());
        // Two separately parsed documents, so that dropping the memo of one leaves the other's in
        // place.
        const TXMLGridType x = Grid(start), fresh = Grid(start);
        TFStringGridModel g;
        g.SetName("sgMeasData");
        // The grid is filled by hand and not read from the element, so the first write into the
        // loaded element meets rows that match only in part.
        Fill(g, {{"Time", "C", "tan d", "Comment"}, {"a", "3.3 nF", "0.5 m", ""}, {"b", "1 pF", "x", "y"},
                 {"c", "2.2E-3 F", "1", ""}, {"d", "", "", "z"}});
        g.OnHasUnit = unitsOf(1);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            if (step.edit)
                step.edit(g);
            if (step.touch) {
                step.touch(x);
                step.touch(fresh);
            }
            x.GridToXML(g);
            // Taking the memo removes it from the document, which forces the next write to treat
            // every row as unknown.
            fresh.OwnerDocument()->TakeMemo(fresh.Raw());
            fresh.GridToXML(g);
            // Stops at the first difference, because a wrong element would carry over into all
            // later steps.
            ASSERT_EQ(x.XML(), fresh.XML());
            // The next write may skip rows.
            auto memo = x.OwnerDocument()->TakeMemo(x.Raw());
            EXPECT_TRUE(memo);
            // The check above took the memo out, so it has to go back. Otherwise x would also
            // write from scratch at every step and the comparison would no longer exercise the
            // skipping.
            x.OwnerDocument()->KeepMemo(x.Raw(), memo);
        }
    }
    // Both settings are global and would leak into other tests. The steps also restore them on
    // their own, so the second starting element begins with the defaults.
    ResetFormatSettings();
    ResetSIPrefixTable();
}

namespace {

// Per row element: its first cell and the "Mark" of its "Info" child ("-" without one).
QStringList RowMarks(const TXMLGridType& x)
{
    QStringList out;
    for (int r = 1; r < x.RowCount(); ++r) {
        const TXMLNode info = x.GetRowNode(r).FindChild("Info");
        out << x.Cells(0, r) + ":" + (info ? info.Attribute("Mark") : QStringLiteral("-"));
    }
    return out;
}

// Writes to the element behind the grid's back, as other code storing data in a row would. The row
// element must exist, so a write has to come first.
void MarkRow(const TXMLGridType& x, int row, const QString& mark)
{
    x.GetRowNode(row).AddChild("Info").SetAttribute("Mark", mark);
}

}  // namespace

// What a row element holds besides the cells (a row's "Info") belongs to its
// row: it moves with the row when rows are deleted, inserted or moved, with
// the write's memo and without it, and stays with it through a file.
TEST(GridTransfer, RowElementsMoveWithTheirRows)
{
    for (const bool keepMemo : {true, false}) {
        SCOPED_TRACE(keepMemo ? "with the memo" : "without the memo");
        const TXMLGridType x = Grid("<Grid/>");
        TFStringGridModel g;
        Fill(g, {{"Time", "V"}, {"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
        // Without the memo, a write has to find each row's element from the grid and the element
        // alone.
        auto write = [&] {
            if (!keepMemo)
                x.OwnerDocument()->TakeMemo(x.Raw());
            x.GridToXML(g);
        };
        write();
        MarkRow(x, 1, "A");
        MarkRow(x, 2, "B");
        MarkRow(x, 4, "D");
        write();  // the memo again (the marks dropped it)
        ASSERT_EQ(RowMarks(x), (QStringList{"a:A", "b:B", "c:-", "d:D"}));
        // Columns 0 to 1 of row 2, which is "b"; its mark B has to vanish with it and not slide on
        // to "c".
        g.SetSelection({0, 2, 1, 2});
        g.DeleteSelectedRows();
        write();
        EXPECT_EQ(RowMarks(x), (QStringList{"a:A", "c:-", "d:D"}));
        // The new row takes the place "b" had and must start without an Info of its own.
        g.InsertRow(2);
        g.SetCells(0, 2, "new");
        write();
        EXPECT_EQ(RowMarks(x), (QStringList{"a:A", "new:-", "c:-", "d:D"}));
        g.InsertRow(1);
        write();
        EXPECT_EQ(RowMarks(x), (QStringList{":-", "a:A", "new:-", "c:-", "d:D"}));
        // The rows are now blank, a, new, c, d. Moving row 5 to 2 puts "d" ahead of "a", and mark
        // D has to follow.
        g.MoveRow(5, 2);
        // With a changed text, the row can no longer be recognized by comparing its cells.
        g.SetCells(1, 2, "44");  // a moved row that changed, too
        write();
        EXPECT_EQ(RowMarks(x), (QStringList{":-", "d:D", "a:A", "new:-", "c:-"}));
        EXPECT_EQ(x.Cells(1, 2), "44");

        // Through a file: the grid that reads it finds each row's element again.
        const TXMLGridType loaded = Grid(x.XML().toUtf8());
        // A new grid knows nothing of the earlier edits, so the link between rows and elements can
        // only come from the text just parsed.
        TFStringGridModel g2;
        loaded.XMLToGrid(g2);
        // Row 3 is "a" after the move above, so mark A disappears. The insert then puts a second
        // blank row in front, which must not disturb D.
        g2.SetSelection({0, 3, 1, 3});
        g2.DeleteSelectedRows();
        g2.InsertRow(1);
        loaded.GridToXML(g2);
        EXPECT_EQ(RowMarks(loaded), (QStringList{":-", ":-", "d:D", "new:-", "c:-"}));
    }
}

// An element of an earlier version read by no grid yet (its rows carry no
// key) is written in order, row by row, as before.
TEST(GridTransfer, RowElementsOfAnUnreadElementGoInOrder)
{
    const TXMLGridType x = Grid("<Grid><FixedRows Value=\"1\"/><FixedCols Value=\"1\"/><Headers C000=\"T\"/>"
                                "<R C000=\"a\"><Info Mark=\"A\"/></R><R C000=\"b\"/><R C000=\"c\"><Info Mark=\"C\"/></R></Grid>");
    TFStringGridModel g;
    Fill(g, {{"T"}, {"x"}, {"y"}});
    // This grid never read the element: "x" takes over the first R with mark A, "y" the second,
    // and the third goes with its mark C.
    x.GridToXML(g);
    EXPECT_EQ(RowMarks(x), (QStringList{"x:A", "y:-"}));
}

// Reading an element into a grid notes which rows hold exactly the grid's
// texts; the next writes skip them. Whatever the element held and whatever
// changes next, the element ends as a write without that note leaves it.
TEST(GridTransfer, WritesAfterReadingEqualWritesFromScratch)
{
    // All rows of this element share one regular layout. Those of the mixed one below differ in
    // turn: an S value, swapped attributes, a missing cell, a foreign attribute and a child
    // element.
    QByteArray plain = "<Grid Name=\"sgMeasData\"><FixedRows Value=\"1\"/><FixedCols Value=\"1\"/>"
                       "<Headers C000=\"Time\" C001=\"C\" C002=\"Note\"/><ColWidths Visible=\"111\"/>";
    for (int r = 0; r < 300; ++r)
        plain += "<R C000=\"t" + QByteArray::number(r) + "\" C001=\"" + QByteArray::number(r) + " nF\" C002=\"\"/>";
    plain += "</Grid>";
    const QByteArray mixed = "<Grid><Headers C000=\"Time\" C001=\"C\" C002=\"Note\"/>"
                             "<R C000=\"a\" C001=\"1 nF\" C002=\"\"/>"
                             "<R C000=\"b\" S001=\"2E-9\" C001=\"2 nF\" C002=\"\"/>"
                             "<R C001=\"3 nF\" C000=\"c\" C002=\"\"/>"
                             "<R C000=\"d\" C001=\"4 nF\"/>"
                             "<R C000=\"e\" C001=\"5 nF\" C002=\"\" X=\"1\"/>"
                             "<R C000=\"f\" C001=\"6 nF\" C002=\"&amp;\"><Info/></R></Grid>";
    // The unit is filled in for every column, but the result is true for column 1 only, and that
    // decides.
    auto units = [](int c, QString& unit) {
        unit = "F";
        return c == 1;
    };
    struct Step {
        const char* name;
        std::function<void(TFStringGridModel&)> edit;
    };
    const std::vector<Step> steps = {
        {"nothing changed", [](TFStringGridModel&) {}},
        {"a row appended", [](TFStringGridModel& g) {
             g.SetRowCount(g.RowCount() + 1);
             g.SetCells(0, g.RowCount() - 1, "new");
         }},
        {"a cell edited", [](TFStringGridModel& g) { g.SetCells(2, 1, "note"); }},
        {"the same again", [](TFStringGridModel&) {}},
    };
    for (const QByteArray& start : {plain, mixed}) {
        for (const bool withUnits : {false, true}) {
            SCOPED_TRACE(testing::Message() << start.left(40).constData() << (withUnits ? " with units" : ""));
            const TXMLGridType x = Grid(start), fresh = Grid(start);
            TFStringGridModel g;
            g.SetName("sgMeasData");
            // Set before the read, so that reading and writing see the same units. With them a row
            // can match the grid's texts and still lack its S001.
            if (withUnits)
                g.OnHasUnit = units;
            // Only x is read. Reading also creates missing cells, such as C002 of row "d", while
            // the other element goes without until its write; both must still end up equal.
            x.XMLToGrid(g);
            for (const Step& step : steps) {
                SCOPED_TRACE(step.name);
                step.edit(g);
                x.GridToXML(g);
                fresh.OwnerDocument()->TakeMemo(fresh.Raw());
                fresh.GridToXML(g);
                ASSERT_EQ(x.XML(), fresh.XML());
            }
        }
    }
}

TEST(GridTransfer, XmlToGridFillsTheControl)
{
    const QByteArray xml = "<Grid Name=\"g\"><FixedRows Value=\"1\"/><FixedCols Value=\"2\"/>"
                           "<Headers C000=\"A\" C001=\"B\" C002=\"C\"/><ColWidths Visible=\"111\"/>"
                           "<R C000=\"1\" C001=\"2\" C002=\"3\"/><R C000=\"4\" C001=\"5\"/></Grid>";
    TFStringGridModel g;
    // The grid starts larger than the element and full of other texts, so anything that reading
    // fails to shrink or clear would show up.
    Fill(g, {{"old", "old", "old", "old"}, {"x", "y", "z", "w"}, {"1", "2", "3", "4"}, {"5", "6", "7", "8"}});
    const TXMLGridType x = Grid(xml);
    x.XMLToGrid(g);
    EXPECT_EQ(Table(g), (QStringList{"A|B|C", "1|2|3", "4|5|"}));
    EXPECT_EQ(Table(g), Table(g));
    EXPECT_EQ(g.FixedCols(), 2);
    // Reading also fills the grid's original copy.
    EXPECT_EQ(g.OriginalGrid().Cells(1, 2), "5");
    EXPECT_TRUE(x.GetRowNode(2).HasAttribute("C002"));  // missing cells are created empty

    {
        TFStringGridModel one;
        Grid("<Grid><Headers/></Grid>").XMLToGrid(one);
        // Even an element without cells leaves one column and one row, never an empty grid.
        EXPECT_EQ(one.ColCount(), 1);
        EXPECT_EQ(one.RowCount(), 1);
    }

    struct Case {
        const char* visible;
        std::vector<int> widths;  // of 3 columns, starting from width 50
    };
    // A 0 hides a column with -1 and a 1 gives it width 1, but the last column is special. With
    // three flags for three columns it keeps its 50, as in "001" and "110"; with more flags it
    // gets 1, even in "000000".
    for (const Case& c : {Case{"010", {-1, 1, 50}}, Case{"001", {-1, -1, 50}}, Case{"110", {1, 1, 50}},
                          Case{"0111", {-1, 1, 1}}, Case{"01111", {-1, 1, 1}}, Case{"000000", {-1, -1, 1}}}) {
        SCOPED_TRACE(c.visible);
        const TXMLGridType v = Grid(xml);
        v.VisibleCols().SetValue(c.visible);
        const QString before = v.XML();
        TFStringGridModel h;
        h.SetColCount(3);
        for (int col = 0; col < 3; ++col)
            h.SetColWidths(col, 50);
        v.XMLToGrid(h);
        EXPECT_EQ((std::vector<int>{h.ColWidths(0), h.ColWidths(1), h.ColWidths(2)}), c.widths);
        // The eight characters are a blank, C002, the equals sign and two quotes. An exact length
        // also shows that the visibility flags were not rewritten.
        EXPECT_EQ(v.XML().size(), before.size() + 8);  // only the missing C002 of the second row was added
        EXPECT_EQ(h.Cells(2, 1), "3");
    }
}

TEST(GridTransfer, ABadFixedRowsNeverCostsTheTable)
{
    const QByteArray xml = "<Grid Name=\"g\"><FixedRows Value=\"x\"/><FixedCols Value=\"\"/>"
                           "<Headers C000=\"A\" C001=\"B\"/><R C000=\"1\" C001=\"2\"/><R C000=\"3\" C001=\"4\"/></Grid>";
    const TXMLGridType x = Grid(xml);
    TFStringGridModel g;
    // Texts of a previous document are put in first, so a read that gave up halfway would leave
    // them visible.
    Fill(g, {{"prev", "doc"}, {"p", "q"}});
    x.XMLToGrid(g);
    EXPECT_EQ(x.XML(), QString(xml));  // the element is byte-identical
    EXPECT_EQ(Table(g), (QStringList{"A|B", "1|2", "3|4"}));
    // "x" is no integer, yet the grid ends up with one fixed row and the complete table.
    EXPECT_EQ(g.FixedRows(), 1);
    TFStringGridModel s;
    // The SI variant has to cope with the same element, and it sizes an untouched grid by itself.
    x.XMLToGridSI(s);
    EXPECT_EQ(x.XML(), QString(xml));
    EXPECT_EQ(s.Cells(1, 2), "4");
}

TEST(GridTransfer, XmlToGridSIConvertsNumericCells)
{
    const TXMLGridType x = Grid("<Grid><Headers C000=\"T\" C001=\"C\"/><R C000=\"t1\" C001=\"12.5 nF\" S001=\"1.25E-8\"/>"
                                "<R C000=\"t2\" C001=\"n/a\"/></Grid>");
    TFStringGridModel g;
    g.SetColCount(2);
    g.SetRowCount(3);
    // This variant leaves the header row alone: "keep" survives and the element's T and C do not
    // arrive.
    g.SetCells(0, 0, "keep");
    // Receives the column, the stored S value and the cell's text, and its result becomes the new
    // cell. "n/a" has no S value, so it is taken over without a call.
    g.OnConvertSI = [](int c, double v, const QString& def) { return QString("%1:%2:%3").arg(c).arg(v).arg(def); };
    x.XMLToGridSI(g);
    EXPECT_EQ(Table(g), (QStringList{"keep|", "t1|1:1.25e-08:12.5 nF", "t2|n/a"}));
    g.OnConvertSI = nullptr;
    x.XMLToGridSI(g);
    EXPECT_EQ(g.Cells(1, 1), "12.5 nF");
}

TEST(GridTransfer, SeparatedValuesThroughATemporaryGrid)
{
    // Stands in for the real dialogs while the scope object lives, so a failing save is counted
    // here instead of opening a window.
    TScriptedDialogs dialogs;
    TScopedDialogs scope(dialogs);
    QTemporaryDir dir;
    const TXMLGridType x = Grid("<Grid Name=\"g\"><FixedRows Value=\"1\"/><FixedCols Value=\"1\"/>"
                                "<Headers C000=\"Time\" C001=\"U\"/><R C000=\"24.12.2017 10:00\" C001=\"15 kV\"/></Grid>");
    // The prefix precedes every line, header included. Units move from the cells to the header and
    // numbers lose their SI prefix: "15 kV" under U becomes 15000 under U[V].
    EXPECT_EQ(x.GetAsCSVStr(">", ';'), ">Time;U[V]\r\n>24.12.2017 10:00;15000\r\n");
    const QString file = dir.filePath("g.csv");
    EXPECT_TRUE(x.SaveAsCSV(file, ';', false, true));
    // The folder does not exist, so saving fails and reports it once; the successful save before
    // it reports nothing.
    EXPECT_FALSE(x.SaveAsCSV(dir.filePath("none/g.csv"), ';', false, true));
    EXPECT_EQ(dialogs.Count(), 1);

    // A file that cannot be read leaves the element as it is.
    const QString before = x.XML();
    EXPECT_FALSE(x.LoadAsCSV(dir.filePath("missing.csv"), ';', false));
    EXPECT_EQ(x.XML(), before);

    // Appending adds the file's rows under the element's own.
    EXPECT_TRUE(x.LoadAsCSV(file, ';', true));
    // Appending rewrites the element as well, and its name "g" is not kept.
    EXPECT_EQ(x.Name(), "");
    // Header, own row and one row from the file; the file's header line does not become a data
    // row.
    EXPECT_EQ(x.RowCount(), 3);
    EXPECT_EQ(x.Cells(1, 1), "15 kV");
    EXPECT_EQ(x.Cells(1, 2), "15000");
    EXPECT_TRUE(x.LoadAsCSV(file, ';', false));
    EXPECT_EQ(x.RowCount(), 2);
    // Without appending, the header comes from the file too, so the unit now stands in the column
    // title.
    EXPECT_EQ(x.Cells(1, 0), "U[V]");
}
