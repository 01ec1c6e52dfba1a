// The grid navigator, clicked offscreen: sizing, enabling, the questions it
// asks, the repeat of the row steps, the keyboard mark, and that no button
// loses a row of the full table, filtered or not.
#include "controls/gui/SGNavigator.h"
#include "core/CommaText.h"
#include "platform/Clipboard.h"
#include "tests/support/TestOutput.h"

#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

const QStringList Table = {"Cell,Temp,C", "A,20,1", "A,21,2", ",,", "B,20,3", "B,22,4", ",,", "C,20,5"};

void FillNavigatorGrid(TFStringGrid& g)
{
    g.SetGridSize(1, 3);
    g.SetGridSize(0, int(Table.size()));
    for (int r = 0; r < Table.size(); ++r) {
        const QStringList items = ReadCommaText(Table[r]);
        // A line that reads as fewer than three items is padded with empty cells, so no cell keeps
        // an earlier text.
        for (int c = 0; c < 3; ++c)
            g.SetCells(c, r, c < items.size() ? items[c] : QString());
    }
}

// The form is the Qt parent of grid and nav and deletes them. Members are destroyed in reverse
// order, so scope ends before the dialogs it refers to, and the widgets go last.
struct TBar {
    QWidget form;
    TFStringGrid* grid;
    TSGNavigator* nav;
    TScriptedDialogs dialogs;
    TScopedDialogs scope{dialogs};
    TBar()
    {
        form.resize(420, 300);
        auto* layout = new QVBoxLayout(&form);
        grid = new TFStringGrid(nullptr, &form);
        nav = new TSGNavigator(nullptr, &form);
        layout->addWidget(grid);
        layout->addWidget(nav);
        FillNavigatorGrid(*grid);
        nav->SetVisibleButtons(SGButtonRange(nbFirst, nbAdjustWidth));
        nav->SetDataSource(grid);
        form.show();
    }
    void Click(TSGNavigateBtn b) { QTest::mouseClick(nav->Buttons(b), Qt::LeftButton); }
    void Filter(const QString& temp)
    {
        grid->OnHasFilter = [](int c, TSGSelection& has, bool&) { has = c == 1 ? fsMulti : fsNone; };
        grid->AddStrGridColPopups();
        TGridFilterButton* b = grid->SBList[1];
        // Every entry is set or cleared, so marks from an earlier choice cannot remain; only the
        // entry that equals "->" plus the value stays marked. The click comes after the marks
        // because it works on them.
        for (int k = 0; k < b->StateCount(); ++k)
            b->SetSelected(k, b->CaptionOf(k) == "->" + temp);
        b->Click();
    }
    // Every full-table row of the fixture is still there (in order).
    bool NoRowLost() const
    {
        const TStringGridModel& full = grid->OriginalGrid();
        // Counting starts at 1 because the header is not checked. found moves on only when the
        // next expected row turns up, so additional rows are skipped, but a missing or misplaced
        // one stops the count: without "A,21,2" it stays at 2 and the result is false.
        int found = 1;
        for (int r = 1; r < full.RowCount() && found < Table.size(); ++r)
            if (CommaTextOf(full.Rows(r).mid(0, 3)) == Table[found])
                ++found;
        return found == Table.size();
    }
    bool Synchronised() const
    {
        const TStringGridModel& full = grid->OriginalGrid();
        // The sizes are compared first so that the row loop stays inside both tables. A filter
        // that hides rows already makes the result false here.
        if (full.RowCount() != grid->RowCount() || full.ColCount() != grid->ColCount())
            return false;
        for (int r = 0; r < full.RowCount(); ++r)
            if (full.RowCommaText(r) != grid->RowCommaText(r))
                return false;
        return true;
    }
};

}  // namespace

TEST(SGNavigator, ButtonsShareTheWidth)
{
    int w = 100, h = 20, bw = 0;
    const TSGButtonSet three = SGButton(nbFirst) | SGButton(nbNext) | SGButton(nbLast);
    auto r = NavFitButtons(w, h, three, QSize(16, 16), false, bw);
    // NavFitButtons changes w and h in place: 100 / 3 gives 33 per button, and the bar shrinks to
    // 3 * 33 = 99.
    EXPECT_EQ(w, 99);
    EXPECT_EQ(r[nbFirst].width(), 33);
    EXPECT_EQ(r[nbNext].x(), 33);
    EXPECT_EQ(r[nbPrior].x(), 100);  // hidden: just right of the bar
    // The previous call left 99 in w, so the width is set again. With the flag true the bar keeps
    // its 100 pixels and the spare one goes to the middle button: 33 + 34 + 33.
    w = 100;
    r = NavFitButtons(w, h, three, QSize(16, 16), true, bw);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(r[nbFirst].width(), 33);
    EXPECT_EQ(r[nbNext].width(), 34);
    EXPECT_EQ(r[nbLast].width(), 33);
    w = 5, h = 5;
    r = NavFitButtons(w, h, 0, QSize(16, 16), false, bw);  // none visible counts as one
    // The image size is the lower limit, so 5 x 5 grows to 16 x 16. Hidden buttons start at w + 1,
    // here 17.
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 16);
    EXPECT_EQ(r[nbFirst].x(), 17);
}

TEST(SGNavigator, EnablingRules)
{
    TBar bar;
    // An empty clipboard is what keeps nbPaste disabled in the table below.
    ClearClipboard();
    bar.grid->SetRow(1);
    bar.nav->DataChanged();
    struct Case { TSGNavigateBtn b; bool enabled; };
    const Case atFirst[] = {{nbFirst, false}, {nbPrior, false}, {nbNext, true}, {nbLast, true},
                            {nbDelete, true}, {nbLoad, true}, {nbSave, true}, {nbCopy, true},
                            {nbPaste, false}, {nbAddCol, true}};
    for (const Case& c : atFirst)
        EXPECT_EQ(bar.nav->Buttons(c.b)->isEnabled(), c.enabled) << c.b;
    // No DataChanged follows here: a click on the bar has to refresh the enabling by itself.
    bar.Click(nbLast);
    EXPECT_EQ(bar.grid->Row(), bar.grid->RowCount() - 1);
    EXPECT_FALSE(bar.nav->Buttons(nbNext)->isEnabled());
    EXPECT_TRUE(bar.nav->Buttons(nbPrior)->isEnabled());
    bar.Click(nbCopy);
    EXPECT_TRUE(bar.nav->Buttons(nbPaste)->isEnabled());  // the clipboard has a line now
    bar.nav->setEnabled(false);
    for (int i = 0; i < SGNavButtonCount; ++i)
        EXPECT_FALSE(bar.nav->Buttons(i)->isEnabled()) << i;
    bar.nav->setEnabled(true);
    for (int i = nbAddCol; i <= nbDefColums; ++i)
        EXPECT_TRUE(bar.nav->Buttons(i)->isEnabled()) << i;  // back with the bar
    EXPECT_EQ(bar.nav->Buttons(nbInsert)->toolTip(), "Insert Row");
}

TEST(SGNavigator, QuestionsAndColumns)
{
    TBar bar;
    bar.nav->ConfirmDelete = false;
    bar.grid->SetRow(2);
    bar.Click(nbDelete);
    EXPECT_EQ(bar.dialogs.Count(), 0);
    EXPECT_EQ(bar.grid->RowCount(), Table.size() - 1);

    bar.nav->ConfirmDelete = true;
    // The answer is queued before the click, because the question is asked and answered while the
    // click runs.
    bar.dialogs.Push(mrCancel);
    bar.Click(nbDelete);
    EXPECT_EQ(bar.dialogs.Requests().back().Text, "Delete Row?");
    EXPECT_EQ(bar.grid->RowCount(), Table.size() - 1);

    bar.dialogs.Push(mrCancel);
    bar.Click(nbDelCol);  // always asks
    EXPECT_EQ(bar.dialogs.Requests().back().Text, "Delete last Column?");
    EXPECT_EQ(bar.grid->ColCount(), 3);
    bar.dialogs.Push(mrOk);
    bar.Click(nbDelCol);
    EXPECT_EQ(bar.grid->ColCount(), 2);

    bar.dialogs.Push(mrOk, "tan d");
    bar.Click(nbAddCol);
    EXPECT_EQ(bar.dialogs.Requests().back().Caption, "Column");
    EXPECT_EQ(bar.dialogs.Requests().back().MaxLength, 255);
    EXPECT_EQ(bar.grid->Cells(2, 0), "tan d");

    const int asked = bar.dialogs.Count();
    bar.grid->SetGridSize(2, 0);  // no fixed rows: no question, an empty header
    bar.Click(nbAddCol);
    EXPECT_EQ(bar.dialogs.Count(), asked);
    EXPECT_EQ(bar.grid->ColCount(), 4);
    EXPECT_EQ(bar.grid->Cells(3, 0), "");
}

TEST(SGNavigator, NoButtonLosesARowFilteredOrNot)
{
    const TSGNavigateBtn changing[] = {nbInsert, nbDelete, nbPaste, nbAddCol, nbIncFixCol, nbDecFixCol,
                                       nbIncFixRow, nbDecFixRow};
    for (bool filtered : {false, true}) {
        for (TSGNavigateBtn b : changing) {
            // A new fixture for each button keeps one button's change out of the next check.
            TBar bar;
            bar.nav->ConfirmDelete = false;
            // The clipboard is filled before DataChanged, so that nbPaste is enabled when it is
            // clicked.
            SetClipboardText("X,99,9\n");
            bar.dialogs.Push(mrOk, "new");
            if (filtered)
                bar.Filter("20");
            bar.grid->SetRow(1);
            bar.nav->DataChanged();
            bar.Click(b);
            if (b == nbDelete) {
                // The deleted row is the one the operator saw; the rest stays.
                EXPECT_EQ(bar.grid->OriginalGrid().RowCount(), Table.size() - 1) << b;
                EXPECT_TRUE(bar.Synchronised()) << b;
                // This button does remove a fixture row, so NoRowLost would rightly be false.
                continue;
            }
            EXPECT_TRUE(bar.NoRowLost()) << b << " filtered " << filtered;
            // This relies on the order of TSGNavigateBtn: on a filtered grid only the buttons
            // before nbIncFixCol must leave grid and full table equal.
            if (!filtered || b < nbIncFixCol) {
                EXPECT_TRUE(bar.Synchronised()) << b << " filtered " << filtered;
            }
        }
    }
    // Row steps on a filtered grid keep the filter and the full table.
    TBar bar;
    bar.Filter("20");
    const int shown = bar.grid->RowCount();
    bar.grid->SetRow(1);
    bar.nav->DataChanged();
    bar.Click(nbNext);
    bar.Click(nbLast);
    bar.Click(nbCopy);
    EXPECT_EQ(bar.grid->RowCount(), shown);
    EXPECT_TRUE(bar.grid->IsFiltered());
    EXPECT_TRUE(bar.NoRowLost());
    EXPECT_EQ(bar.grid->OriginalGrid().RowCount(), Table.size());
}

TEST(SGNavigator, RowStepsRepeatOnTimerTicks)
{
    TBar bar;
    bar.grid->SetRow(1);
    bar.nav->DataChanged();
    TSGNavButton* next = bar.nav->Buttons(nbNext);
    QTest::mousePress(next, Qt::LeftButton);
    ASSERT_NE(next->RepeatTimer(), nullptr);
    EXPECT_TRUE(next->RepeatTimer()->isActive());
    EXPECT_EQ(next->RepeatTimer()->interval(), 400);
    EXPECT_EQ(bar.grid->Row(), 1);
    // The ticks are called by hand, so the test need not wait for the timer. The press alone moves
    // nothing; the first tick goes to row 2 and shortens the interval from 400 to 100, the second
    // goes to row 3.
    next->RepeatTick();
    EXPECT_EQ(next->RepeatTimer()->interval(), 100);
    next->RepeatTick();
    EXPECT_EQ(bar.grid->Row(), 3);
    QTest::mouseRelease(next, Qt::LeftButton);  // and the click of the release
    EXPECT_EQ(bar.grid->Row(), 4);
    EXPECT_FALSE(next->RepeatTimer()->isActive());
    next->RepeatTick();  // no longer held: nothing
    EXPECT_EQ(bar.grid->Row(), 4);
}

TEST(SGNavigator, KeyboardMark)
{
    TBar bar;
    bar.nav->setFocusPolicy(Qt::StrongFocus);
    // Left on the first button stays there instead of wrapping round.
    QTest::keyClick(bar.nav, Qt::Key_Left);
    EXPECT_EQ(bar.nav->FocusedButton(), nbFirst);
    QTest::keyClick(bar.nav, Qt::Key_Right);
    QTest::keyClick(bar.nav, Qt::Key_Right);
    EXPECT_EQ(bar.nav->FocusedButton(), nbNext);
    bar.nav->SetVisibleButtons(bar.nav->VisibleButtons() & ~SGButton(nbPrior));
    // With nbPrior hidden, one step left from nbNext passes over it to nbFirst.
    QTest::keyClick(bar.nav, Qt::Key_Left);
    EXPECT_EQ(bar.nav->FocusedButton(), nbFirst);
    bar.grid->SetRow(1);
    bar.nav->DataChanged();
    QTest::keyClick(bar.nav, Qt::Key_Right);
    QTest::keyClick(bar.nav, Qt::Key_Space);  // clicks nbNext
    EXPECT_EQ(bar.grid->Row(), 2);
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(bar.nav, Qt::Key_Right);
    EXPECT_EQ(bar.nav->FocusedButton(), nbAdjustWidth);  // the last visible one
}

TEST(SGNavigator, PictureOfAFilteredGridWithItsBar)
{
    TBar bar;
    bar.nav->SetVisibleButtons(SGButtonRange(nbFirst, nbDefColums) & ~SGButton(nbDefColums));
    bar.grid->OnHasFilter = [](int c, TSGSelection& has, bool&) { has = c <= 1 ? fsMulti : fsNone; };
    bar.grid->AdjustWidths(true, true);
    bar.Filter("20");
    bar.grid->SetRow(2);
    bar.nav->DataChanged();
    bar.form.grab().toImage().save(TestOutputPath(QStringLiteral("grid_with_navigator.png")));
    // Seventeen buttons of the common width must fit into the bar.
    EXPECT_EQ(bar.nav->ButtonWidth() * 17 <= bar.nav->width(), true);
}

TEST(SGNavigator, LoadAndSaveThroughTheFilePrompts)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("table.csv");
    TBar bar;
    bar.Filter("20");
    // Set by hand, so that the false below shows that saving cleared it.
    bar.grid->Modified = true;
    // Save from a filtered grid writes the full table.
    bar.dialogs.Push(mrOk, file);
    bar.Click(nbSave);
    EXPECT_FALSE(bar.grid->Modified);
    EXPECT_TRUE(bar.grid->IsFiltered());
    EXPECT_EQ(bar.dialogs.Requests().back().Kind, TDialogKind::SaveFile);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // One line end per table row, the header included: 8, although the grid shows fewer rows.
    EXPECT_EQ(f.readAll().count("\r\n"), Table.size());
    f.close();

    // A cancelled load changes nothing; a chosen file replaces the table.
    bar.dialogs.Push(mrCancel);
    bar.Click(nbLoad);
    EXPECT_TRUE(bar.grid->IsFiltered());
    TBar other;
    other.dialogs.Push(mrOk, file);
    // This spoils row 1, so NoRowLost can only hold if the load really brought back "A,20,1" from
    // the file.
    other.grid->SetCells(0, 1, "changed");
    other.Click(nbLoad);
    EXPECT_EQ(other.dialogs.Requests().back().Kind, TDialogKind::OpenFile);
    EXPECT_EQ(other.grid->FileName, file);
    EXPECT_TRUE(other.NoRowLost());
    EXPECT_TRUE(other.Synchronised());
    EXPECT_EQ(other.grid->RowCount(), Table.size());
}
