// The painted string grid, driven as a person would: clicks select cells,
// typing into the in-place editor changes both grids, and the picture shows
// fixed cells, hidden columns and the selection as an operator expects.
#include "controls/gui/MQRVTnt.h"
#include "tests/support/TestOutput.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The first argument of SetGridSize is the axis, 1 for columns and 0 for rows, so this makes 5
// columns and 8 rows. Cells are addressed column first. Row 0 is the header and column 0 the row
// number.
void FillStringGrid(TFStringGrid& g)
{
    g.SetGridSize(1, 5);
    g.SetGridSize(0, 8);
    const QStringList header = {"No.", "Time", "Hidden", "C [pF]", "tan δ"};
    for (int c = 0; c < 5; ++c)
        g.SetCells(c, 0, header[c]);
    for (int r = 1; r < 8; ++r) {
        g.SetCells(0, r, QString::number(r));
        g.SetCells(1, r, QStringLiteral("12:0%1:00").arg(r));
        g.SetCells(2, r, QStringLiteral("secret"));
        // The tests rely on these values: row 2 gives 100 + 2 * 0.25 = "100.50", row 5 gives
        // "101.25".
        g.SetCells(3, r, QString::number(100.0 + r * 0.25, 'f', 2));
        g.SetCells(4, r, QString::number(0.0012 * r, 'f', 4));
    }
    // A width of -1 hides the column; its texts stay in the cells.
    g.SetColWidths(2, -1);
}

// The middle of a cell, where the tests click.
QPoint Centre(const TRect& r) { return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}; }

// The colour 4 pixels in from the right and bottom edges of a cell, which keeps clear of its
// border and of short texts at the left.
QColor PixelAt(const QImage& img, const TRect& r) { return img.pixelColor(r.Left + r.Width() - 4, r.Top + r.Height() - 4); }

}  // namespace

TEST(StringGrid, PictureShowsFixedCellsHiddenColumnAndSelection)
{
    TFStringGrid g;
    FillStringGrid(g);
    g.resize(340, 215);
    // The order is left, top, right, bottom: columns 1 to 3 and rows 2 to 4. Cell (3, 3) is
    // inside, (4, 6) outside.
    g.SetSelection({1, 2, 3, 4});
    g.show();
    const QImage img = g.grab().toImage();
    img.save(TestOutputPath(QStringLiteral("string_grid.png")));

    EXPECT_TRUE(g.CellRect(2, 1).IsEmpty());  // the hidden column takes no room
    // The one pixel is the usual gap between two neighbours, so nothing is left over for column 2.
    EXPECT_EQ(g.CellRect(3, 1).Left, g.CellRect(1, 1).Right + 1);
    EXPECT_EQ(PixelAt(img, g.CellRect(0, 3)), ToQColor(clBtnFace));      // fixed column
    EXPECT_EQ(PixelAt(img, g.CellRect(3, 0)), ToQColor(clBtnFace));      // header row
    EXPECT_EQ(PixelAt(img, g.CellRect(3, 3)), ToQColor(clInactiveCaption));  // selected, no focus
    EXPECT_EQ(PixelAt(img, g.CellRect(4, 6)), ToQColor(clWindow));       // plain cell
}

TEST(StringGrid, ClickSelectsAndMouseToCellFindsTheCell)
{
    TFStringGrid g;
    FillStringGrid(g);
    g.resize(340, 170);
    g.show();
    const TRect r = g.CellRect(3, 4);
    // MouseToCell has to undo CellRect: the middle of a cell's rectangle leads back to the cell,
    // and a point outside the grid to (-1, -1).
    EXPECT_EQ(g.MouseToCell(Centre(r).x(), Centre(r).y()), (TGridCoord{3, 4}));
    EXPECT_EQ(g.MouseToCell(-5, 10), (TGridCoord{-1, -1}));
    int clicks = 0;
    g.OnClick = [&](TStringGrid*) { ++clicks; };
    QTest::mouseClick(&g, Qt::LeftButton, Qt::NoModifier, Centre(r));
    EXPECT_EQ(g.Col(), 3);
    EXPECT_EQ(g.Row(), 4);
    EXPECT_EQ(clicks, 1);
    // Shift and a click extend the selection; a click on a fixed cell changes nothing.
    QTest::mouseClick(&g, Qt::LeftButton, Qt::ShiftModifier, Centre(g.CellRect(4, 6)));
    EXPECT_EQ(g.Selection(), (TGridRect{3, 4, 4, 6}));
    QTest::mouseClick(&g, Qt::LeftButton, Qt::NoModifier, Centre(g.CellRect(0, 2)));
    EXPECT_EQ(g.Row(), 6);
    // Keys move the current cell and skip the hidden column.
    QTest::mouseClick(&g, Qt::LeftButton, Qt::NoModifier, Centre(g.CellRect(1, 2)));
    QTest::keyClick(&g, Qt::Key_Right);
    EXPECT_EQ(g.Col(), 3);
    QTest::keyClick(&g, Qt::Key_Down);
    EXPECT_EQ(g.Row(), 3);
}

TEST(StringGrid, TypingIntoTheEditorChangesBothGrids)
{
    TFStringGrid g;
    FillStringGrid(g);
    // Options are single bits: goEditing is added here and masked out again at the end, with the
    // other options left as they are.
    g.SetOptions(g.Options() | goEditing);
    g.resize(340, 170);
    g.show();
    // Keyboard focus belongs to the active window, and the editor is typed into below.
    QApplication::setActiveWindow(&g);
    g.ShowFullTableRows({2, 5});  // a filtered view: visible row 2 is full-table row 5
    int changed = 0;
    std::vector<QString> seen;
    g.OnChanged = [&](TComponent*) { ++changed; };
    // Logs each call as "column,row=text". The row is the one in the filtered view, so the last
    // entry reads "3,2=99.5" although row 5 of the full table changes.
    g.OnSetEditText = [&](TComponent*, int c, int r, const QString& v) {
        seen.push_back(QStringLiteral("%1,%2=%3").arg(c).arg(r).arg(v));
    };
    QTest::mouseClick(&g, Qt::LeftButton, Qt::NoModifier, Centre(g.CellRect(3, 2)));
    QTest::keyClick(&g, Qt::Key_F2);
    ASSERT_TRUE(g.InPlaceEditor()->isVisible());
    EXPECT_TRUE(g.EditorMode());
    // The old text is selected so that typing replaces it; otherwise "99.5" would be added to the
    // old contents.
    g.InPlaceEditor()->selectAll();
    QTest::keyClicks(g.InPlaceEditor(), QStringLiteral("99.5"));
    QTest::keyClick(g.InPlaceEditor(), Qt::Key_Return);
    EXPECT_FALSE(g.InPlaceEditor()->isVisible());
    EXPECT_FALSE(g.EditorMode());
    EXPECT_EQ(g.Cells(3, 2), "99.5");
    EXPECT_EQ(g.OriginalGrid().Cells(3, 5), "99.5");
    EXPECT_EQ(g.OriginalGrid().Cells(3, 2), "100.50");  // the hidden row is untouched
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "3,2=99.5");
    // Typing into the editor reports through OnSetEditText. It neither sets Modified nor raises
    // OnChanged.
    EXPECT_FALSE(g.Modified);
    EXPECT_EQ(changed, 0);

    // Escape puts the text back in both grids.
    QTest::keyClick(&g, Qt::Key_F2);
    // No selection and no Return this time: Escape has to drop the text while the editor is still
    // open.
    QTest::keyClicks(g.InPlaceEditor(), QStringLiteral("x"));
    QTest::keyClick(g.InPlaceEditor(), Qt::Key_Escape);
    EXPECT_EQ(g.Cells(3, 2), "99.5");
    EXPECT_EQ(g.OriginalGrid().Cells(3, 5), "99.5");

    // Without goEditing typing opens nothing.
    g.SetOptions(g.Options() & ~goEditing);
    QTest::keyClicks(&g, QStringLiteral("7"));
    EXPECT_FALSE(g.InPlaceEditor()->isVisible());
}

TEST(StringGrid, ScrollingFollowsTheCurrentRowAndRaisesTheEvent)
{
    TFStringGrid g;
    g.SetGridSize(0, 200);
    g.resize(300, 150);
    g.show();
    int events = 0;
    g.OnTopLeftChanged = [&](TComponent*) { ++events; };
    // With 200 rows in a height of 150 pixels row 100 cannot be in view, so the grid has to
    // scroll. The scrolled-out row 1 then has an empty rectangle, the same sign as for a hidden
    // column.
    g.SetRow(100);
    EXPECT_GT(g.TopRow(), 1);
    EXPECT_FALSE(g.CellRect(1, 100).IsEmpty());
    EXPECT_TRUE(g.CellRect(1, 1).IsEmpty());
    EXPECT_FALSE(g.CellRect(1, 0).IsEmpty());  // the fixed row stays
    // At least one event: how many steps the scrolling takes is left open.
    EXPECT_GE(events, 1);
    // An angle of -120 is one notch towards the user. It moves the current row by one, from 100 to
    // 101.
    QWheelEvent wheel(QPointF(50, 50), g.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&g, &wheel);
    EXPECT_EQ(g.Row(), 101);
}

TEST(StringGrid, DrawCellEventPaintsInstead)
{
    TFStringGrid g;
    FillStringGrid(g);
    g.resize(340, 170);
    int calls = 0;
    g.OnDrawCell = [&](TComponent* sender, int, int, const TRect& r, TGridDrawState) {
        EXPECT_EQ(sender, static_cast<TComponent*>(&g));
        ++calls;
        g.Canvas()->Brush.Color = clRed;
        g.Canvas()->FillRect(r);
    };
    // The grid is never shown here; grab() paints a hidden widget as well.
    const QImage img = g.grab().toImage();
    // Four columns have room, the fifth being hidden, so six rows in view already give 24 calls.
    EXPECT_GT(calls, 20);
    EXPECT_EQ(PixelAt(img, g.CellRect(4, 5)), QColor(255, 0, 0));
}

TEST(StringGrid, FilterButtonsOverTheHeaderFilterTheRows)
{
    TFStringGrid g;
    g.resize(420, 260);
    g.SetGridSize(1, 4);
    g.SetGridSize(0, 10);
    // Three groups, A, B and C, each closed by a blank row. The filter has to keep these blank
    // rows although they do not match.
    const QStringList rows[] = {{"Cell", "Temp", "C [pF]", "tan δ"}, {"A", "20", "101.2", "0.0012"},
                                {"A", "21", "101.4", "0.0013"},      {"", "", "", ""},
                                {"B", "20", "98.7", "0.0020"},       {"B", "22", "98.9", "0.0021"},
                                {"", "", "", ""},                    {"C", "20", "120.1", "0.0009"},
                                {"C", "23", "120.3", "0.0010"},      {"", "", "", ""}};
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 4; ++c)
            g.SetCells(c, r, rows[r][c]);
    // Called per column: 0 and 1 may be filtered with several choices, 2 and 3 not at all, which
    // is why column 2 has no button.
    g.OnHasFilter = [](int c, TSGSelection& has, bool& sorted) {
        has = c <= 1 ? fsMulti : fsNone;
        sorted = true;
    };
    g.OnGetAlignment = [](int c, int) { return c >= 2 ? taRightJustify : taLeftJustify; };
    g.show();
    g.AdjustWidths(true, true);
    ASSERT_NE(g.FilterButtonView(0), nullptr);
    ASSERT_EQ(g.FilterButtonView(2), nullptr);
    TFilterButtonView* temp = g.FilterButtonView(1);
    const TRect header = g.CellRect(1, 0);
    // The button covers its header cell and begins one pixel above it; the extra pixel of height
    // keeps the lower edges together.
    EXPECT_EQ(temp->geometry(), QRect(header.Left, header.Top - 1, header.Width(), header.Height() + 1));

    // The operator opens the Temp list and picks 20.
    QTest::mouseClick(temp, Qt::LeftButton);
    ASSERT_TRUE(temp->IsPopupOpen());
    TPopupPanelForm* panel = temp->PopupPanel();
    // The column has four different values, 20 to 23. The fifth entry stands at index 0, before
    // "->20".
    ASSERT_EQ(panel->SBList().size(), 5u);
    EXPECT_EQ(panel->SBList()[1]->Caption(), "->20");
    QTest::mouseClick(panel->SBList()[1], Qt::LeftButton);
    // The choice takes effect through posted events, so they are delivered before the rows are
    // counted.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(g.RowCount(), 7);  // header, A/20, blank, B/20, blank, C/20, blank
    EXPECT_EQ(g.Cells(0, 5), "C");
    // One field per column, closed by a semicolon: the header text for column 0, which has no
    // choice, the chosen entry for column 1, and nothing for columns 2 and 3, which have no
    // filter.
    EXPECT_EQ(g.GetFilter(), "Cell;->20;;;");
    g.SetRow(3);
    const QImage img = g.grab().toImage();
    img.save(TestOutputPath(QStringLiteral("string_grid_filtered.png")));
    g.ReleaseFilter();
    EXPECT_EQ(g.RowCount(), 10);
}

TEST(StringGrid, RightAlignedTooWideTextStartsThreePixelsIn)
{
    TFStringGrid g;
    g.resize(300, 120);
    g.SetCells(1, 1, QStringLiteral("WWWWWWWWWWWWWWWWWWWW"));
    g.SetColWidths(1, 40);
    g.OnGetAlignment = [](int, int) { return taRightJustify; };
    // Moves the selection away from cell (1, 1). On a dark selection colour the search below could
    // take the background for text.
    g.SetSelection({0, 0, 0, 0});
    const QImage img = g.grab().toImage();
    const TRect r = g.CellRect(1, 1);
    int first = -1;
    // Goes through the cell from the left, one pixel column after the other, to the first dark
    // pixel. If there is none, first stays -1 and the lower bound below fails.
    for (int x = r.Left; x < r.Right && first < 0; ++x)
        for (int y = r.Top; y < r.Bottom; ++y)
            if (qGray(img.pixel(x, y)) < 100) {
                first = x;
                break;
            }
    EXPECT_GE(first - r.Left, 3);
    // Up to two pixels more are accepted, as a letter may begin a little inside its own box.
    EXPECT_LE(first - r.Left, 5);
}

TEST(StringGrid, SelectedFixedCellHasTheSelectionColours)
{
    TFStringGrid g;
    g.resize(300, 150);
    g.show();
    g.setFocus();
    g.SelectAll();  // from column 0, a fixed column
    const QImage img = g.grab().toImage();
    // Whether the window really gets the focus depends on the platform, so the expected colour is
    // chosen from the grid's actual state.
    EXPECT_EQ(PixelAt(img, g.CellRect(0, 2)), ToQColor(g.hasFocus() ? clHighlight : clInactiveCaption));
}

TEST(StringGrid, ClickOnAPartlyShownColumnDoesNotScrollSideways)
{
    TFStringGrid g;
    g.SetGridSize(1, 12);
    g.resize(300, 150);
    g.show();
    const int left = g.LeftCol();
    // The last column on screen is cut by the window's edge.
    int last = left;
    // A column past the right edge has an empty rectangle, so the loop stops at the last one that
    // still shows, even in part.
    while (!g.CellRect(last + 1, 1).IsEmpty())
        ++last;
    const TRect r = g.CellRect(last, 1);
    // Two pixels inside the left edge of the cell: the middle of a cut column could lie outside
    // the window.
    QTest::mouseClick(&g, Qt::LeftButton, Qt::NoModifier, QPoint(r.Left + 2, r.Top + 2));
    EXPECT_EQ(g.Col(), last);
    EXPECT_EQ(g.LeftCol(), left);
}

TEST(StringGrid, FittedWidthsFollowTheFont)
{
    // The grid's own font, then its parent's: each fit equals that of a grid
    // that had the font from the start.
    QWidget parent;
    // Declared after parent, so it is destroyed first; the other way round the parent would delete
    // a local variable.
    TFStringGrid g(nullptr, &parent);
    g.resize(200, 120);
    FillStringGrid(g);
    // Fitted once with the first font, so that text widths kept from this pass would show up as a
    // difference later.
    g.AdjustWidths(true, true);
    // The caller sets g's font first. The fresh grid has no parent to take a font from, so it is
    // given the same one before it is filled; then both are fitted and compared.
    auto expectAsNew = [&g](const QFont& font) {
        TFStringGrid fresh;
        fresh.setFont(font);
        fresh.resize(200, 120);
        FillStringGrid(fresh);
        g.AdjustWidths(true, true);
        fresh.AdjustWidths(true, true);
        EXPECT_EQ(g.ColumnWidths(), fresh.ColumnWidths());
    };
    QFont big = g.font();
    big.setPointSize(big.pointSize() * 2);
    const std::vector<int> before = g.ColumnWidths();
    g.setFont(big);
    expectAsNew(big);
    EXPECT_GT(g.ColWidths(1), before[1]);
    // An empty font takes back the grid's own setting, so that it follows the parent again.
    // Without this step the large font would win over the parent's.
    g.setFont(QFont());
    QFont small = parent.font();
    // Half the size but at least 6 points: 9 / 2 gives 4 and becomes 6.
    small.setPointSize(std::max(6, small.pointSize() / 2));
    parent.setFont(small);
    // Without the inherited font the comparison below would say nothing, so the test stops here.
    ASSERT_EQ(g.font().pointSize(), small.pointSize());
    expectAsNew(small);
}
