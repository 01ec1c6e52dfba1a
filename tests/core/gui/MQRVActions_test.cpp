// The shared action module: its actions on the focused text edit or string
// grid, the keys both share, the popup menus filled from the action list, and
// the shared texts and unit names that follow the language.
#include "controls/StringGridModel.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/MQRVTnt.h"
#include "core/LangManager.h"
#include "core/MQConsts.h"
#include "core/MQConstsLoader.h"
#include "core/SIConversion.h"
#include "core/SIFormats.h"
#include "core/gui/MQRVBases.h"
#include "platform/Clipboard.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestOutput.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// This is the micro sign U+00B5, not the Greek small mu U+03BC. The two look alike but compare
// unequal, so the prefix checks need exactly this code point.
const QString kMu = QString(QChar(0xB5));

// A shown window with one control of each kind the actions tell apart: an edit, a string grid, and
// a plain line edit that none of them may touch. Members are built in declaration order, so the
// scripted dialogs are installed before the module is created.
struct ActionsUi : ::testing::Test {
    TScriptedDialogs Dialogs;
    TScopedDialogs Scoped{Dialogs};
    TMQRVBase* Base = CreateMQRVBase();
    QWidget Window;
    TAscEdit* Edit;
    TFStringGrid* Grid;
    QLineEdit* Plain;
    ActionsUi()
    {
        auto* lay = new QVBoxLayout(&Window);
        Edit = new TAscEdit(nullptr, &Window);
        Grid = new TFStringGrid(nullptr, &Window);
        Plain = new QLineEdit(&Window);
        lay->addWidget(Edit);
        lay->addWidget(Grid);
        lay->addWidget(Plain);
        Grid->SetColCount(2);
        Grid->SetRowCount(5);
        Grid->SetFixedRows(1);
        // Row 0 is the fixed row and stays empty. The data rows hold a1 to a4 and b1 to b4, so a
        // copied text tells which row it came from.
        for (int r = 1; r < 5; ++r) {
            Grid->SetCells(0, r, QStringLiteral("a%1").arg(r));
            Grid->SetCells(1, r, QStringLiteral("b%1").arg(r));
        }
        Window.resize(300, 300);
        Window.show();
        // Qt reports a focus widget only for the active window, and FocusOn depends on that.
        QApplication::setActiveWindow(&Window);
    }
    // The body runs before the members are destroyed, so the module goes while Window and its
    // controls still exist.
    ~ActionsUi() override { FreeMQRVBase(); }
    // The assertion returns from this helper only: a failed focus change marks the test as failed,
    // but the caller runs on.
    void FocusOn(QWidget* w)
    {
        w->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), w);
    }
};

}  // namespace

// Runs without the fixture, so no control has taken the focus and changed a check; what is seen is
// the state the module is created with.
TEST(MQRVActions, OnlySelectionListCheckedAtStart)
{
    TMQRVBase* base = CreateMQRVBase();
    EXPECT_TRUE(base->acOnlySelectionList->isChecked());
    EXPECT_FALSE(base->acLockEntry->isChecked());
    FreeMQRVBase();
}

TEST_F(ActionsUi, ActionListAndMenusAsBuilt)
{
    // FillPopupFromActions picks actions by index, so this count also fixes the last index at 24.
    EXPECT_EQ(Base->ActionManager1->Count(), 25);
    EXPECT_EQ(Base->ActionManager1->Style, "XP Style");
    EXPECT_EQ(Base->InsertModeGroup->actions().size(), 5);
    EXPECT_EQ(Base->EditCut1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_X));
    EXPECT_EQ(Base->acSGInsert->shortcut(), QKeySequence(Qt::Key_Insert));
    // One property carries both forms of the hint, the short text before the bar and the long one
    // after it.
    EXPECT_EQ(Base->EditCopy1->property("Hint").toString(),
              "Copy|Copies the selection and puts it on the Clipboard");
    EXPECT_EQ(Base->acSGtDelete->property("ImageIndex").toInt(), 8);
    QStringList items;
    // Separators are written as a dash, so one joined string checks texts, order and grouping
    // together.
    for (QAction* a : Base->pmAscEdit->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items.join(','), "&Undo,-,Cu&t,&Copy,&Paste,&Delete,Select &All,-,Entry List");
    items.clear();
    for (QAction* a : Base->mnEntryList->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items.join(','),
              "Lock Entry,Clear Entry,Clear All,-,Ask Insert,Auto Insert,No Insert,No Selection List,Only Selection List");
    items.clear();
    for (QAction* a : Base->pmStrGrid->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items.join(','),
              "Cu&t,&Copy,&Paste,Select &All,&Delete,Insert Row,-,Adjust Widths,Define Columns,Editable,-,Load CSV,Save As CSV");

    // What a person sees: both menus side by side.
    QImage sheet(420, 360, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so the area beside the menus must be filled first.
    sheet.fill(Qt::white);
    {
        // The menus have not been shown, and grab renders a widget at its current size, so they
        // are fitted to their entries first.
        Base->pmAscEdit->adjustSize();
        Base->pmStrGrid->adjustSize();
        // The enclosing block ends the painter before the image is saved.
        QPainter p(&sheet);
        p.drawPixmap(0, 0, Base->pmAscEdit->grab());
        p.drawPixmap(210, 0, Base->pmStrGrid->grab());
    }
    sheet.save(TestOutputPath(QStringLiteral("mqrv_popup_menus.png")));
}

// Ctrl+C goes to the one action of the focused control's kind.
TEST_F(ActionsUi, SharedKeysDispatchByFocusedControl)
{
    Edit->setText(QStringLiteral("hello world"));
    FocusOn(Edit);
    Edit->setSelection(0, 5);
    // Emptied first, so that a text left over from earlier cannot satisfy the check.
    SetClipboardText(QString());
    QTest::keyClick(Edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "hello");

    FocusOn(Grid);
    // The order is left, top, right, bottom: both cells of row 2.
    Grid->SetSelection({0, 2, 1, 2});
    QTest::keyClick(Grid, Qt::Key_C, Qt::ControlModifier);
    // Comparing with the grid's own text leaves the cell separator open. The check for a2 then
    // shows that the text is not empty and comes from the selected row.
    EXPECT_EQ(ClipboardText(), Grid->SelectionText());
    EXPECT_TRUE(ClipboardText().contains(QStringLiteral("a2")));

    // Del without a selection is the edit's own: the next character goes.
    FocusOn(Edit);
    Edit->setCursorPosition(0);
    QTest::keyClick(Edit, Qt::Key_Delete);
    EXPECT_EQ(Edit->text(), "ello world");
    // The first four characters are "ello", so " world" remains with its leading blank.
    Edit->setSelection(0, 4);
    QTest::keyClick(Edit, Qt::Key_Delete);  // EditDelete1 on the selection
    EXPECT_EQ(Edit->text(), " world");
    EXPECT_EQ(Dialogs.Count(), 0);  // the grid's delete asked nothing
}

// The focus decides whether an action acts. All actions run on the plain edit first, then edit
// actions run on the grid and grid actions on the edit; texts, row count and checks must stay as
// they were, and no dialog may come up.
TEST_F(ActionsUi, EveryActionDoesNothingOnTheWrongControl)
{
    Plain->setText(QStringLiteral("plain"));
    FocusOn(Plain);
    // With everything selected, a cut or delete that wrongly acted would empty the text and show
    // up below.
    Plain->selectAll();
    // Triggering a checkable action in an exclusive group moves the check to it, so the module has
    // to end up with this one checked again.
    QAction* mode = Base->InsertModeGroup->checkedAction();
    ASSERT_NE(mode, nullptr);
    for (QAction* a : Base->ActionManager1->Actions)
        a->trigger();
    EXPECT_EQ(Plain->text(), "plain");
    EXPECT_EQ(Grid->RowCount(), 5);
    EXPECT_EQ(Dialogs.Count(), 0);
    EXPECT_EQ(Base->InsertModeGroup->checkedAction(), mode);
    // Qt flips a checkable action when it is triggered; an unchecked action here means that the
    // flip did not last.
    EXPECT_FALSE(Base->acLockEntry->isChecked());
    EXPECT_FALSE(Base->acSGEditable->isChecked());

    // Edit actions on the grid, grid actions on the edit.
    FocusOn(Grid);
    for (QAction* a : {Base->EditDelete1, Base->EditCut1, Base->acLockEntry, Base->acNoInsert})
        a->trigger();
    EXPECT_EQ(Grid->RowCount(), 5);
    EXPECT_EQ(Base->InsertModeGroup->checkedAction(), mode);
    Edit->setText(QStringLiteral("keep"));
    FocusOn(Edit);
    Edit->selectAll();
    for (QAction* a : {Base->acSGtDelete, Base->acSGCut, Base->acSGInsert, Base->acSGEditable})
        a->trigger();
    EXPECT_EQ(Edit->text(), "keep");
    EXPECT_EQ(Dialogs.Count(), 0);
}

TEST_F(ActionsUi, InsertModeAndLockFollowTheFocusedEdit)
{
    // The mode is set on the edit directly. Passing the focus through Plain then gives the edit a
    // fresh focus-in, after which the group must show its mode.
    Edit->SetInsertMode(imNoInsert);
    FocusOn(Plain);
    FocusOn(Edit);
    EXPECT_TRUE(Base->acNoInsert->isChecked());
    // From here the direction is reversed: the action changes the focused edit.
    Base->acAskInsert->trigger();
    EXPECT_EQ(Edit->InsertMode(), imAskBeforeInsert);
    EXPECT_TRUE(Base->acAskInsert->isChecked());
    Base->acLockEntry->trigger();
    EXPECT_TRUE(Edit->ReadOnly());
    EXPECT_TRUE(Base->acLockEntry->isChecked());
    FocusOn(Plain);
    FocusOn(Edit);  // read-only: the lock is checked again on focus
    EXPECT_TRUE(Base->acLockEntry->isChecked());
    Base->acLockEntry->trigger();
    EXPECT_FALSE(Edit->ReadOnly());
}

// One row: "Delete Row?"; several: "Delete all selected records?"; Cancel keeps.
TEST_F(ActionsUi, GridDeleteAsksAndEditableToggles)
{
    FocusOn(Grid);
    // The cases share one grid, so their order matters. Cancel keeps 5 rows, one deletion leaves
    // 4, Cancel keeps 4, and deleting rows 1 and 2 leaves the fixed row and one data row.
    const struct { TGridRect sel; int answer; int rowsAfter; const char* question; } cases[] = {
        {{0, 2, 1, 2}, mrCancel, 5, "Delete Row?"},
        {{0, 2, 1, 2}, mrOk, 4, "Delete Row?"},
        {{0, 1, 1, 2}, mrCancel, 4, "Delete all selected records?"},
        {{0, 1, 1, 2}, mrOk, 2, "Delete all selected records?"},
    };
    for (const auto& c : cases) {
        // Drops the previous case's request, so that the count of 1 and index 0 below belong to
        // this case.
        Dialogs.Clear();
        Grid->SetRow(c.sel.Top);
        Grid->SetSelection(c.sel);
        // Queued before the trigger, because the question is answered while the action runs.
        Dialogs.Push(c.answer);
        Base->acSGtDelete->trigger();
        ASSERT_EQ(Dialogs.Count(), 1);
        EXPECT_EQ(Dialogs.Requests()[0].Text, c.question);
        EXPECT_EQ(Dialogs.Requests()[0].Buttons, unsigned(mbOKCancel));
        EXPECT_EQ(Grid->RowCount(), c.rowsAfter) << c.question << " " << c.answer;
    }

    // Starts with row selection on and editing off. The action swaps the two options, and a second
    // trigger swaps them back.
    Grid->SetOptions((Grid->Options() | goRowSelect) & ~goEditing);
    Base->acSGEditable->trigger();
    EXPECT_TRUE(Grid->Options() & goEditing);
    EXPECT_FALSE(Grid->Options() & goRowSelect);
    EXPECT_TRUE(Base->acSGEditable->isChecked());
    Base->acSGEditable->trigger();
    EXPECT_FALSE(Grid->Options() & goEditing);
    EXPECT_TRUE(Grid->Options() & goRowSelect);
    EXPECT_FALSE(Base->acSGEditable->isChecked());
}

TEST_F(ActionsUi, FillPopupFromActionsSkipsDisabled)
{
    QMenu menu;
    // A leftover entry: the count of 3 below shows that the menu is emptied before it is filled.
    menu.addAction(QStringLiteral("old"));
    Base->EditCopy1->setEnabled(false);
    // Both ends are included: 0 to 3 names four actions, and the disabled one is left out.
    FillPopupFromActions(&menu, Base->ActionManager1, 0, 3);
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_EQ(menu.actions()[0], Base->EditCut1);
    EXPECT_EQ(menu.actions()[1], Base->EditPaste1);
    FillPopupFromActions(&menu, Base->ActionManager1, 20, -1);
    EXPECT_EQ(menu.actions().size(), 5);  // 20 .. the last of 25
    // A start beyond the end is an empty range, which still clears the menu.
    FillPopupFromActions(&menu, Base->ActionManager1, 4, 3);
    EXPECT_TRUE(menu.actions().isEmpty());
    Base->EditCopy1->setEnabled(true);
}

// ---- texts ------------------------------------------------------------------

namespace {

// The constants, prefix table and unit names are shared by the whole process, so they are reset
// before and after each test; otherwise a translated text would reach the next one. The
// application file names the common file, which holds the translated constants.
struct TextsFixture : ::testing::Test {
    TTempFolder Dir;
    TScriptedDialogs Dialogs;
    TScopedDialogs Scoped{Dialogs};
    TMQRVBase* Base = CreateMQRVBase();
    TLangManager* LM = new TLangManager();
    TextsFixture()
    {
        LM->SetApplicationTitle(QStringLiteral("6350 Dozovozada Vudozeza"));
        ResetMQConsts();
        ResetSIPrefixTable();
        // The unit names are taken from the constants, so those are reset first.
        SIConversion().SetSIUnits();
        WriteFileBytes(Dir.Path() + QStringLiteral("/Deutsch.lan"),
                       "[6350 Dozovozada Vudozeza]\r\nLanguage=\"Deutsch\"\r\nVersion=1.0\r\n"
                       "CommonLanguageFile=\"Common.ori\"\r\n\r\n");
        // The byte F6 is o umlaut in Windows-1252 and malformed as UTF-8, so reading this file
        // also tests the decoding.
        WriteFileBytes(Dir.Path() + QStringLiteral("/Common.ori"),
                       "[Common]\r\nLanguage=\"Deutsch\"\r\n[MQConsts]\r\nSSIUnitMikro=\"u\"\r\n"
                       "SSIVolt=\"Volt\"\r\nSDeleteRecordQuestion=\"Zeile l\xf6schen?\"\r\n");
    }
    ~TextsFixture() override
    {
        // Deleting the manager clears the module's LM, so it goes while the module exists. After a
        // test that set LM to null this does nothing.
        delete LM;
        FreeMQRVBase();
        ResetMQConsts();
        ResetSIPrefixTable();
        SIConversion().SetSIUnits();
    }
};

}  // namespace

TEST_F(TextsFixture, WithoutManagerTextsStayEnglish)
{
    Base->SetLM(nullptr);
    Base->MakeConsts();
    EXPECT_EQ(SDeleteRecordQuestion, "Delete Row?");
    // The entries rise in steps of a thousand from femto at 0 to peta at 10, which puts micro at
    // 3.
    const auto t = SIPrefixTable();
    EXPECT_EQ((*t)[0], "f");
    EXPECT_EQ((*t)[3], kMu);
    EXPECT_EQ((*t)[10], "P");
    EXPECT_EQ(SIConversion().SIUnit(0), "V");
}

// The language switch hands the manager to the module, which reloads the
// texts: the prefix table, the number formatting and the unit names follow.
TEST_F(TextsFixture, TranslatedTextsReachPrefixesAndUnits)
{
    LM->SetLanguageFolder(Dir.Path());
    // Set before the language is chosen, since SetLanguage is what calls it.
    LM->OnBeforeLanguageChanged = [](TLangManager* m) { HandLangManager(m); };
    LM->SetLanguage(QStringLiteral("Deutsch"));
    EXPECT_EQ(Base->LM(), LM);
    EXPECT_EQ(SDeleteRecordQuestion, QString::fromUtf8("Zeile l\xc3\xb6schen?"));
    EXPECT_EQ(SSIAmpere, "A");  // not in the file: English
    EXPECT_EQ((*SIPrefixTable())[3], "u");
    // The value is scaled to 4.7 times 1e-6 and takes the translated prefix; reading "4.7uF" below
    // is the way back.
    EXPECT_EQ(FloatToStrModeAuto(0, 1, 3, 4.7e-6, true), "4.7 u");
    double v = 0;
    EXPECT_TRUE(StrToFloatSI(QStringLiteral("4.7uF"), v));
    EXPECT_DOUBLE_EQ(v, 4.7e-6);
    EXPECT_EQ(SIConversion().SIUnit(0), "Volt");
    EXPECT_EQ(SIConversion().SIToStr(0, 2, 1500), "1.5 kVolt");

    // The manager goes: LM is cleared.
    delete LM;
    // Keeps the fixture's destructor from deleting the manager a second time.
    LM = nullptr;
    EXPECT_EQ(Base->LM(), nullptr);
}

TEST_F(TextsFixture, BuildModeLeavesThePrefixTableAlone)
{
    LM->SetLanguageFolder(Dir.Path());
    LM->SetLanguage(QStringLiteral("Deutsch"));
    Dialogs.Push(mrCancel);  // no original file is made
    LM->SetBuildLanguage(true);
    // A marker that neither language file contains: a reload of the prefixes by SetLM would
    // overwrite it.
    SetSIPrefixEntry(3, QStringLiteral("x"));
    Base->SetLM(LM);
    EXPECT_EQ((*SIPrefixTable())[3], "x");
}

TEST(SIConversion, NamesAndConversions)
{
    TSIConversion c;
    // The valid indexes are 0 to 22; 23 and -1 lie just outside and give an empty name.
    ASSERT_EQ(c.size(), 23);
    EXPECT_EQ(c.SIUnit(0), "V");
    EXPECT_EQ(c.SIUnit(13), "V/A");
    EXPECT_EQ(c.SIUnit(15), QString(QChar(0x3A9)));
    EXPECT_EQ(c.SIUnit(22), "hPa");
    EXPECT_EQ(c.SIUnit(23), "");
    EXPECT_EQ(c.SIUnit(-1), "");
    EXPECT_EQ(c.SIToStr(0, 3, 15000), "15 kV");
    // Without a unit the prefix remains: 0.0025 is 2.5 thousandths.
    EXPECT_EQ(c.SIToStr(-1, 3, 0.0025), "2.5 m");
    // With neither a prefix letter nor a unit name, the text still ends in a blank.
    EXPECT_EQ(c.SIToStr(23, 1, 1), "1 ");
    // The unit after the number is not compared with the asked one.
    const struct { const char* text; int unit; double want; } cases[] = {
        {"2.5 kV", 1, 2500}, {"2.5 kV", 0, 2500}, {"10 uA", 1, 1e-5}, {"3 Hz", 7, 3},
        {"", 0, -1}, {"abc", 0, -1}, {"  ", 0, -1},
    };
    // The last argument, -1, is what comes back when the text holds no number, as with empty,
    // blank or "abc" input.
    for (const auto& k : cases)
        EXPECT_DOUBLE_EQ(c.StrToSI(QString::fromUtf8(k.text), k.unit, -1), k.want) << k.text;
}
