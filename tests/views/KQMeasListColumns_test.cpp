// The measurement list's column layout without widgets: headers built from
// a selection never move a cell away from its header, and the comment column
// ends last (cases found by the column fuzz target among them).
#include "views/KQMeasListColumns.h"

#include "controls/FStringGridModel.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// A title starting with "Formula_" becomes a formula slot; the other titles share one quantity,
// since these tests tell columns apart by title. A blank title adds a null item but still takes a
// position, so in {"U rms", "", "Cp"} the selection number of Cp is 2.
TMeasValList Catalogue(const QStringList& Titles)
{
    TMeasValList list;
    for (const QString& t : Titles) {
        const bool slot = t.startsWith(QStringLiteral("Formula_"));
        list.Add(t, t.isEmpty() ? nullptr
                                : std::make_unique<TMeasItem>(slot ? rlFormula : rlUEffRMS, QString(), nullptr, 3,
                                                              false, QString()));
    }
    return list;
}

// Row r's cells by header (blanks and case removed from the header).
std::multimap<QString, QString> CellsOf(const TStringGridModel& G, int Row)
{
    // Sorting by header makes the result independent of where the differently titled columns
    // stand, and a multimap keeps both cells if two headers are the same. Empty cells are left
    // out, so a column added without content does not disturb a comparison.
    std::multimap<QString, QString> m;
    for (int c = 0; c < G.ColCount(); ++c)
        if (!G.Cells(c, Row).isEmpty())
            m.emplace(SpaceLess(G.Cells(c, 0)).toLower(), G.Cells(c, Row));
    return m;
}

}  // namespace

TEST(MeasListColumns, HeadersKeepEveryCellUnderItsQuantityAndTheCommentLast)
{
    struct Case {
        const char* name;
        QStringList catalogue;
        QStringList formulas;
        QStringList header;
        QStringList row;
        const char* selection;
        bool addMissing;
        QStringList shownAfter;  // headers of the shown value columns, in order
    };
    const QStringList fixed{"Time", "SqNr", "Descr.", "Conn.", "Label"};
    // Selection numbers are catalogue positions from 0: in the first case "3, 2, 0" gives tan
    // delta, Cp, U rms, skipping the blank title at 1. In the second, x, -2 and 9 name no
    // catalogue entry and yield no column, while 3 is Formula_1 and appears under its formula's
    // title Timeio. In the last, Formula_2 has no second formula and is headed "Formula".
    const std::vector<Case> cases = {
        {"columns follow the selection", {"U rms", "", "Cp", "tan delta"}, {}, fixed + QStringList{"U rms", "Cp", "Comment"},
         {"t", "-1", "d", "c", "l", "1 V", "1 nF", "note"}, "3, 2, 0", true, {"tan delta", "Cp", "U rms"}},
        {"a blank-headed column with cells is not taken for a title", {"U rms", "", "Cp", "Formula_1"}, {"Timeio"},
         fixed + QStringList{"x", "", "Comment", "Ratio"}, {"", "", "", "", "", "x", "0 %", "c", "1 %"}, "3, x, 0,  -2, 9",
         true, {"Timeio", "U rms"}},
        {"a catalogue title that is the comment word", {"U rms", "Comment", "Cp"}, {},
         fixed + QStringList{"Comment", "U rms"}, {"", "", "", "", "", "note", "2 V"}, "1, 0, 2", false,
         {"U rms", "Cp"}},
        {"a fresh column for a new quantity leaves the comment last", {"U rms", "Cp"}, {},
         fixed + QStringList{"Cp", "Comment"}, {"", "", "", "", "", "1 nF", "note"}, "0, 1", false, {"U rms", "Cp"}},
        {"formula slots take the formula title", {"U rms", "Formula_1", "Formula_2"}, {"Ratio"},
         fixed + QStringList{"Ratio", "U rms", "Comment"}, {"", "", "", "", "", "5 %", "3 V", ""}, "1, 0, 2", false,
         {"Ratio", "U rms", "Formula"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMeasValList list = Catalogue(c.catalogue);
        TMeasListFormulas formulas;
        for (const QString& f : c.formulas)
            formulas.push_back({f, QString(), QString()});
        TFStringGridModel g;
        g.SetGridSize(1, int(c.header.size()));
        g.SetGridSize(0, 2);
        g.SetGridSize(3, mlFixedCols);
        g.SetRowsVisible(0, c.header);
        g.SetRowsVisible(1, c.row);
        g.GridToCopyStr();
        // Taken before the rebuild, so that any cell lost or put under another header shows up as
        // a difference.
        const auto before = CellsOf(g, 1);
        BuildColumnHeaders(g, TMeasListCatalogue::Of(&list), c.selection, c.addMissing, formulas, false,
                           TMeasListWords());
        EXPECT_EQ(CellsOf(g, 1), before);
        EXPECT_EQ(g.Cells(g.ColCount() - 1, 0), "Comment");
        EXPECT_GT(g.ColWidths(g.ColCount() - 1), 0);
        QStringList shown;
        // The last column is left out because the comment has its own checks above. Columns
        // without width are skipped: in the second case "x", the blank header and "Ratio" keep
        // their cells but are no longer shown.
        for (int col = mlFixedCols; col < g.ColCount() - 1; ++col)
            if (g.ColWidths(col) > 0)
                shown << g.Cells(col, 0);
        EXPECT_EQ(shown, c.shownAfter);
        // The grid's original rows have to follow the column moves as well, or the two copies
        // would disagree about which cell belongs to which header.
        for (int r = 0; r < g.RowCount(); ++r)
            EXPECT_EQ(g.OriginalGrid().Rows(r), g.Rows(r));
    }
}

TEST(MeasListColumns, SelectionItemsAndOldListsAndLookUps)
{
    // Entries that are empty or not numbers become -1 instead of being dropped, so the later ones
    // keep their place: "3,x, -2,,7" reads as 3, -1, -2, -1, 7. Text made only of blanks gives no
    // entries.
    struct Sel {
        const char* text;
        std::vector<int> items;
    } sels[] = {{"", {}}, {"  ", {}}, {"11, 1, 29,  17, 38, 16", {11, 1, 29, 17, 38, 16}}, {"3,x, -2,,7", {3, -1, -2, -1, 7}}};
    for (const Sel& s : sels)
        EXPECT_EQ(ReadFieldSelection(s.text), s.items) << s.text;

    // An old list with fewer columns: every missing title is added hidden behind it, nothing cut.
    const TMeasValList list = Catalogue({"U rms", "", "Cp", "Frequency", "tan delta"});
    TFStringGridModel g;
    g.SetGridSize(1, 8);
    g.SetGridSize(0, 2);
    g.SetRowsVisible(0, {"Time", "SqNr", "Descr.", "Conn.", "Label", "U rms", "Cp", "Comment"});
    g.SetRowsVisible(1, {"t", "-1", "d", "c", "l", "1 V", "1 nF", "note"});
    g.GridToCopyStr();
    const auto before = CellsOf(g, 1);
    // The old list fills columns 0 to 7, so the two missing titles land at 8 and 9, behind the
    // comment. The blank catalogue entry adds no column.
    EXPECT_TRUE(ReshapeOldList(g, TMeasListCatalogue::Of(&list)));
    EXPECT_EQ(CellsOf(g, 1), before);
    EXPECT_EQ(g.Cells(8, 0), "Frequency");
    EXPECT_EQ(g.Cells(9, 0), "tan delta");
    EXPECT_LE(g.ColWidths(8), 0);
    EXPECT_LE(g.ColWidths(9), 0);
    EXPECT_FALSE(ReshapeOldList(g, TMeasListCatalogue::Of(&list)));  // nothing missing any more

    // A formula is found by its whole title without regard to case. Slot names count from 1 and
    // the result from 0, so "Formula_1" is item 0; 0, a number past the list and a non-number all
    // give -1.
    const TMeasListFormulas formulas{{"Loss Ratio", "a", "%"}};
    EXPECT_EQ(FindFormulaIndex(formulas, "loss ratio"), 0);
    EXPECT_EQ(FindFormulaIndex(formulas, "Loss"), -1);
    EXPECT_EQ(FormulaSlotItem(formulas, "Formula_1", "Formula"), 0);
    EXPECT_EQ(FormulaSlotItem(formulas, "Formula_0", "Formula"), -1);
    EXPECT_EQ(FormulaSlotItem(formulas, "Formula_2", "Formula"), -1);
    EXPECT_EQ(FormulaSlotItem(formulas, "Formula_x", "Formula"), -1);
    EXPECT_TRUE(IsSeriesSeparatorRow(g, 0) == false);
    // Blanks in the first cell are enough to make a separator row, even though the other cells of
    // this row are still filled.
    g.SetCells(0, 1, "  ");
    EXPECT_TRUE(IsSeriesSeparatorRow(g, 1));
}
