// Script dialogs: the form's fitted layout, elements by name, radio boxes,
// memos, combo boxes, and a dialog built by a compiled program and answered
// by the modal hook as an operator would (typing, choosing, clicking).
#include "sequences/gui/SeqDialogs.h"

#include "sequences/SeqProcs.h"
#include "tests/sequences/SeqLibrarySupport.h"
#include "tests/support/TestOutput.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// Exercises script dialogs at two levels. The first tests build a TXDialog directly: NewDialog
// comes first, AddControl, AddToBox and AddText fill it, Show fits the layout and lets a scoped
// hook stand in for the operator, and GetText reads the answers by element name. The last two
// tests compile a small program that does the same through library calls, with a callback
// answering the open dialog while the program waits. Reading can change state, since a memo gives
// up one line per read, so the order of the checks matters.
QRect Geometry(const QWidget* W) { return W ? W->geometry() : QRect(); }

// Clicks a radio button on its indicator, as a person would.
void ClickRadio(QWidget* W) { QTest::mouseClick(W, Qt::LeftButton, {}, QPoint(6, W->height() / 2)); }

// The requested size is a minimum. A form asked to be 40 high and 50 wide comes out 100 by 90,
// because the two buttons have to fit: 20 + 60 + 20 across, and 50 + 20 + 20 down to the edge
// below "Cancel".
TEST(SeqDialogsLayout, NarrowFormGrowsAndElementsWidenIt)
{
    TXDialog d;
    d.NewDialog(30, 40, "Narrow", 40, 50);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Narrow"));
    EXPECT_EQ(d.pos(), QPoint(30, 40));
    EXPECT_EQ(d.width(), 100);
    EXPECT_EQ(d.height(), 90);  // the bottom of "Cancel" plus 20
    EXPECT_EQ(Geometry(d.OkButton()), QRect(20, 20, 60, 20));
    EXPECT_EQ(Geometry(d.CancelButton()), QRect(20, 50, 60, 20));

    // The last two arguments are height and then width, so this edit spans x = 200 to 200 + 100 =
    // 300. Swapping them would still compile and quietly change the expected sizes below.
    d.AddControl(200, 10, "far", tpEdit, 20, 100);  // ends at x = 300
    d.AddControl(10, 150, "low", tpStatic, 30, 50);  // ends at y = 180
    // The hook returns without pressing a button, so Show reports false. The form has still been
    // fitted by then, which is what the sizes below rely on.
    TScopedModalHook hook([](TForm*) {});
    EXPECT_FALSE(d.Show());
    // The width is the rightmost element edge plus room for the button column: 300 + 10 gap + 60
    // button + 10 margin = 380. The buttons therefore move to x = 300 + 10 = 310. The height is
    // the lowest edge plus 10, 180 + 10 = 190.
    EXPECT_EQ(d.width(), 380);
    EXPECT_EQ(d.height(), 190);
    EXPECT_EQ(d.OkButton()->x(), 310);
    EXPECT_EQ(d.CancelButton()->x(), 310);
}

// The order of fitting matters: a form measured before its boxes had grown would use their old
// edges. The box starts 100 wide and 50 high, and its inner edit ends at 200, 70 in box
// coordinates, so it becomes 210 by 80 with a margin of 10 on each side.
TEST(SeqDialogsLayout, BoxesGrowAroundTheirElementsBeforeTheFormFitsThem)
{
    TXDialog d;
    d.NewDialog(0, 0, "Boxes", 300, 400);
    d.AddControl(10, 10, "box", tpGroup, 50, 100);
    d.AddToBox(20, 30, "box", "inner", tpEdit, 40, 180);  // ends at 200, 70
    TScopedModalHook hook([](TForm*) {});
    d.Show();
    EXPECT_EQ(Geometry(d.Element("box")), QRect(10, 10, 210, 80));
    EXPECT_EQ(d.Element("inner")->parentWidget(), d.Element("box"));
    // The grown box ends at x = 220, and with the button column that needs less than the 400 asked
    // for, so the requested width stays.
    EXPECT_EQ(d.width(), 400);  // 10 + 210 + 70 fits
}

TEST(SeqDialogsElements, TheNewestOfTwoNamesAndNothingWithoutAForm)
{
    // NewDialog is never called on this one, so there is no form to hold elements. Adding is
    // ignored, reading gives an empty text, and Show returns false without reaching the hook.
    TXDialog none;
    none.AddControl(1, 1, "e", tpEdit, 20, 50);
    none.AddText("e", "x");
    EXPECT_TRUE(none.Elements().empty());
    EXPECT_EQ(none.GetText("e"), QByteArray());
    bool shown = false;
    {
        TScopedModalHook hook([&shown](TForm*) { shown = true; });
        EXPECT_FALSE(none.Show());
    }
    EXPECT_FALSE(shown);

    TXDialog d;
    d.NewDialog(0, 0, "Names", 200, 300);
    d.AddControl(10, 10, "v", tpEdit, 20, 80);
    d.AddControl(10, 40, "v", tpEdit, 20, 80);
    d.AddText("v", "second");
    // Both edits are called "v". Writing and reading by name reach the same one, while the edit at
    // the back of the list stays empty: the list runs from the newest element to the oldest.
    EXPECT_EQ(static_cast<QLineEdit*>(d.Elements().back().pEl)->text(), QString());
    EXPECT_EQ(d.GetText("v"), "second");
    // Kinds 9 and 0 create nothing, so the list keeps its two edits and the name "odd" reads as
    // empty, just like a name that was never used.
    d.AddControl(10, 70, "odd", 9, 20, 80);  // no such kind
    d.AddControl(10, 70, "odd", 0, 20, 80);
    EXPECT_EQ(d.Elements().size(), 2u);
    EXPECT_EQ(d.GetText("odd"), QByteArray());
    EXPECT_EQ(d.GetText("none"), QByteArray());
    // Labels, captions and 8-bit texts.
    d.AddControl(10, 100, "lbl", tpStatic, 20, 80);
    // The literal is split because C is also a hex digit: written in one piece, the escape would
    // swallow it. The byte 0xB0 is the degree sign in Latin-1 and has to survive the way into the
    // label and back.
    d.AddText("lbl", "T \xb0" "C");
    EXPECT_EQ(static_cast<QLabel*>(d.Element("lbl"))->text(), QStringLiteral("T \u00b0C"));
    EXPECT_EQ(d.GetText("lbl"), "T \xb0" "C");
    d.AddControl(10, 130, "rad", tpRadio, 20, 80);
    d.AddText("rad", "alone");
    EXPECT_EQ(d.GetText("rad"), QByteArray());  // a radio button reads nothing
}

// For a combo box AddText appends an item instead of replacing the text, and GetText gives the
// selected item, not the whole list.
TEST(SeqDialogsElements, ComboBoxAppendsAndReadsTheSelectedItem)
{
    TXDialog d;
    d.NewDialog(0, 0, "Combo", 200, 300);
    d.AddControl(10, 10, "cb", tpCombo, 22, 120);
    EXPECT_EQ(d.GetText("cb"), QByteArray());  // no items yet
    for (const char* item : {"Oil", "Ester", "Silicone"})
        d.AddText("cb", item);
    auto* cb = static_cast<QComboBox*>(d.Element("cb"));
    EXPECT_EQ(cb->count(), 3);
    EXPECT_EQ(d.GetText("cb"), "Oil");
    // Moves the selection to "Silicone" first, so that the reset to "Oil" caused by the next
    // AddText can be seen.
    cb->setCurrentIndex(2);
    d.AddText("cb", "Paper");  // a new item selects the first one again
    EXPECT_EQ(d.GetText("cb"), "Oil");
}

// GetText on a memo returns the first line and removes it, so a script reads a memo by calling it
// repeatedly. A text with a line break inside counts as two lines, and an emptied memo reads as an
// empty text.
TEST(SeqDialogsElements, MemoReadsConsumeLines)
{
    TXDialog d;
    d.NewDialog(0, 0, "Memo", 200, 300);
    d.AddControl(10, 10, "m", tpMemo, 80, 150);
    EXPECT_EQ(d.GetText("m"), QByteArray());
    d.AddText("m", "one");
    d.AddText("m", "two\r\nthree");
    d.AddText("m", "four");
    EXPECT_EQ(d.GetText("m"), "one");
    EXPECT_EQ(d.GetText("m"), "two");
    EXPECT_EQ(d.GetText("m"), "three");
    // Looking at the widget directly consumes nothing, so "four" is still there for the next
    // GetText.
    EXPECT_EQ(static_cast<QPlainTextEdit*>(d.Element("m"))->toPlainText(), QStringLiteral("four"));
    EXPECT_EQ(d.GetText("m"), "four");
    EXPECT_EQ(d.GetText("m"), QByteArray());
}

// A box answers with the caption of its checked radio button. The captions here equal the element
// names, so "Two" serves both as the name to click and as the text to expect.
TEST(SeqDialogsElements, RadioBoxesCheckTheirFirstButtonAndReadTheChosenOne)
{
    TXDialog d;
    d.NewDialog(0, 0, "Radios", 200, 300);
    d.AddControl(10, 10, "grp", tpGroup, 100, 150);
    d.AddControl(170, 10, "pnl", tpPanel, 100, 100);
    for (const char* c : {"One", "Two", "Three"}) {
        // The list already holds the two boxes, so the buttons land at y = 60, 80 and 100 and do
        // not overlap. The clicks in the hook depend on that.
        d.AddToBox(10, 20 + 20 * int(d.Elements().size()), "grp", c, tpRadio, 18, 100);
        d.AddText(c, c);
    }
    d.AddToBox(10, 10, "pnl", "p1", tpRadio, 18, 80);
    d.AddText("p1", "Left");
    d.AddToBox(10, 40, "pnl", "p2", tpRadio, 18, 80);
    d.AddText("p2", "Right");
    d.AddToBox(10, 70, "pnl", "note", tpStatic, 18, 80);  // the last child is no radio button
    // Created checked: the newest of each box is the checked one until shown.
    EXPECT_EQ(d.GetText("grp"), "Three");
    EXPECT_EQ(d.GetText("pnl"), QByteArray());
    {
        // When the hook runs, the form has already moved the check from the newest button to the
        // first, so both states are looked at before "Two" is clicked.
        TScopedModalHook hook([](TForm* f) {
            auto* x = static_cast<TXDialog*>(f);
            EXPECT_TRUE(static_cast<QRadioButton*>(x->Element("One"))->isChecked());
            EXPECT_FALSE(static_cast<QRadioButton*>(x->Element("Three"))->isChecked());
            ClickRadio(x->Element("Two"));
            QTest::mouseClick(x->OkButton(), Qt::LeftButton);
        });
        EXPECT_TRUE(d.Show());
    }
    EXPECT_EQ(d.GetText("grp"), "Two");
    {
        // The second showing is cancelled without touching a radio button, so the reading
        // afterwards shows the reset alone and not a choice.
        TScopedModalHook hook([](TForm* f) { QTest::mouseClick(static_cast<TXDialog*>(f)->CancelButton(), Qt::LeftButton); });
        EXPECT_FALSE(d.Show());
    }
    EXPECT_EQ(d.GetText("grp"), "One");  // every showing starts from the first
}

// ---- A dialog an operator answers -----------------------------------------------------------------

// Types into the edit, picks the third material, clicks the second radio
// button and writes two lines into the memo, then saves a picture and
// presses OK.
void Answer(TForm* F, const QString& Picture)
{
    // The hook hands over a plain TForm, hence the checked cast. ASSERT_NE leaves this function on
    // a mismatch, before the pointer is used.
    auto* d = dynamic_cast<TXDialog*>(F);
    ASSERT_NE(d, nullptr);
    d->show();
    auto* edit = static_cast<QLineEdit*>(d->Element("voltage"));
    // The default is selected so that the typed text replaces it. Without this the keys would be
    // inserted into "2.0".
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("12.5"));
    auto* combo = static_cast<QComboBox*>(d->Element("material"));
    // The combo box starts on its first item, so two steps down go from index 0 to index 2,
    // "Silicone" in both dialogs answered here.
    QTest::keyClick(combo, Qt::Key_Down);
    QTest::keyClick(combo, Qt::Key_Down);
    ClickRadio(d->Element("r2"));
    // The compiled program's dialog has no "notes" element, so this part is skipped there and the
    // same helper serves both tests.
    if (auto* memo = static_cast<QPlainTextEdit*>(d->Element("notes"))) {
        memo->setFocus();
        // Goes to the end of the whole document and opens a new line before typing, so that "first
        // note" stays a line of its own and the memo ends up with three lines to read.
        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClicks(memo, QStringLiteral("dry sample"));
        QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClicks(memo, QStringLiteral("cell 2"));
    }
    EXPECT_TRUE(d->grab().save(TestOutputPath(Picture)));
    QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    d->hide();
}

TEST(SeqDialogsOperator, LabelEditComboRadiosAndMemoAnsweredByTheHook)
{
    TXDialog d;
    d.NewDialog(100, 100, "Test conditions", 150, 200);
    d.AddControl(10, 14, "lbl", tpStatic, 18, 90);
    d.AddText("lbl", "Voltage (kV)");
    d.AddControl(110, 10, "voltage", tpEdit, 22, 80);
    d.AddText("voltage", "2.0");
    d.AddControl(10, 44, "lmat", tpStatic, 18, 90);
    d.AddText("lmat", "Material");
    d.AddControl(110, 40, "material", tpCombo, 24, 120);
    for (const char* m : {"Mineral oil", "Ester", "Silicone"})
        d.AddText("material", m);
    d.AddControl(10, 76, "cell", tpGroup, 90, 220);
    d.AddText("cell", "Test cell");
    d.AddToBox(12, 24, "cell", "r1", tpRadio, 20, 120);
    d.AddText("r1", "Liquid cell 1");
    d.AddToBox(12, 46, "cell", "r2", tpRadio, 20, 120);
    d.AddText("r2", "Liquid cell 2");
    d.AddToBox(12, 68, "cell", "r3", tpRadio, 20, 200);
    d.AddText("r3", "Solid");
    d.AddControl(10, 176, "notes", tpMemo, 70, 300);
    d.AddText("notes", "first note");
    {
        TScopedModalHook hook([](TForm* f) { Answer(f, QStringLiteral("SeqScriptDialog.png")); });
        EXPECT_TRUE(d.Show());
    }
    EXPECT_TRUE(d.Confirmed());
    EXPECT_EQ(d.GetText("voltage"), "12.5");
    EXPECT_EQ(d.GetText("material"), "Silicone");
    EXPECT_EQ(d.GetText("cell"), "Liquid cell 2");
    EXPECT_EQ(d.GetText("lbl"), "Voltage (kV)");
    // Each call takes one line off the memo, so these three checks have to stay in the order in
    // which the lines were written.
    EXPECT_EQ(d.GetText("notes"), "first note");
    EXPECT_EQ(d.GetText("notes"), "dry sample");
    EXPECT_EQ(d.GetText("notes"), "cell 2");
    // Fitted: the memo ends at 310 x 246, the box at 232 (its widest radio
    // button ends at 212).
    EXPECT_EQ(d.width(), 390);
    // The memo ends at 176 + 70 = 246, and 10 more makes 256. The box around the radio buttons
    // ends higher up, at 76 + 98 = 174, and so has no say in the height.
    EXPECT_EQ(d.height(), 256);
    EXPECT_EQ(Geometry(d.Element("cell")), QRect(10, 76, 222, 98));
    EXPECT_EQ(d.OkButton()->x(), 320);
}

// A run shows its dialog without modality and waits for it; the operator
// answers it between the run's steps.
TEST(SeqDialogsOperator, ACompiledProgramBuildsShowsAndReadsItsDialog)
{
    TSeqLibraryScope scope;
    InstallSeqDialogWindows();
    int shown = 0;
    // Called repeatedly while the program runs. It acts on a dialog that is both open and visible,
    // and Answer closes and hides it, so later calls find nothing to do and the count stays at 1.
    const auto answerOpenDialog = [&shown] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* x = dynamic_cast<TXDialog*>(w); x && x->IsOpen() && x->isVisible()) {
                ++shown;
                // The program waits without a modal loop. If the dialog were modal, Qt would
                // report it here.
                EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
                Answer(x, QStringLiteral("SeqScriptDialogProgram.png"));
            }
    };
    const TSeqRun r = SeqCompileAndRun(
        "VAR d, n: INTEGER; v: DOUBLE; ok: BOOLEAN; mat, cell, lbl: STRING;\r\nBEGIN\r\n"
        "  d := NewDialog(100, 100, 220, 120, 'Test conditions');\r\n"
        "  NewStrFld(d, '', 10, 14, 90, 18, 'lbl', 'Voltage (kV)');\r\n"
        "  NewEditBox(d, '', 110, 10, 80, 22, 'voltage', '');\r\n"
        "  SetFloat(d, 'voltage', 2, 1, 1);\r\n"
        "  NewStrFld(d, '', 10, 44, 90, 18, 'lmat', 'Material');\r\n"
        "  NewComboBox(d, '', 110, 40, 120, 24, 'material', 'Mineral oil');\r\n"
        "  SetStr(d, 'material', 'Ester');\r\n  SetStr(d, 'material', 'Silicone');\r\n"
        "  NewGroupBox(d, '', 10, 76, 220, 90, 'cell', 'Test cell');\r\n"
        "  NewRadioButton(d, 'cell', 12, 24, 120, 20, 'r1', 'Liquid cell 1');\r\n"
        "  NewRadioButton(d, 'cell', 12, 46, 120, 20, 'r2', 'Liquid cell 2');\r\n"
        "  NewRadioButton(d, 'cell', 12, 68, 120, 20, 'r3', 'Solid');\r\n"
        "  NewPanel(d, '', 240, 76, 60, 90, 'pn', 'Panel');\r\n"
        "  SetInt(d, 'count', 3);\r\n"
        "  ok := ExecDialog(d);\r\n"
        "  v := GetFloat(d, 'voltage');\r\n  n := GetInt(d, 'voltage');\r\n"
        "  mat := GetStr(d, 'material');\r\n  cell := GetStr(d, 'cell');\r\n  lbl := GetStr(d, 'lbl');\r\n"
        "END.\r\n",
        SeqRegisterLibrary, 200000, answerOpenDialog);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(r.State, ssFinished);
    EXPECT_EQ(r.StackLeft, 0);
    // The typed "12.5" reads as 12.5 through GetFloat but as 0 through GetInt, hence N=0. SetInt
    // on the name "count", which the dialog does not have, leaves the run unharmed. D=0 is the
    // dialog's index in the list, used again below.
    EXPECT_EQ(r.Globals, (std::vector<std::string>{"D=0", "N=0", "V=12.5", "OK=T", "MAT='Silicone'",
                                                   "CELL='Liquid cell 2'", "LBL='Voltage (kV)'"}));
    ASSERT_EQ(SeqDialogList().Count(), 1);
    auto* d = dynamic_cast<TXDialog*>(SeqDialogList().Dialog(0));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width(), 380);  // the panel ends at 300
    // The windows go when the application quits, the builder stays.
    QPointer<QWidget> window(d);
    // aboutToQuit is a private signal, so it is raised by name through the meta-object. The direct
    // connection makes it run before the checks that follow.
    ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(SeqDialogList().Count(), 0);
    EXPECT_TRUE(SeqDialogList().HasFactory());
}

// What the operator types into an opened dialog, with no click, goes into
// its first field (the default selected), and Return is its OK.
TEST(SeqDialogsOperator, TypedKeysGoIntoTheFirstFieldAndReturnConfirms)
{
    TSeqLibraryScope scope;
    InstallSeqDialogWindows();
    int shown = 0;
    const auto typeToOpenDialog = [&shown] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* x = dynamic_cast<TXDialog*>(w); x && x->IsOpen() && x->isVisible()) {
                ++shown;
                // The keys go to the native window rather than to a widget, so Qt's focus decides
                // where they land. Sending them to the edit itself would prove nothing about the
                // initial focus.
                QWindow* window = x->windowHandle();
                ASSERT_NE(window, nullptr);
                for (const char c : QByteArrayLiteral("Oil 7"))
                    QTest::keyClick(window, c);
                QTest::keyClick(window, Qt::Key_Return);
            }
    };
    const TSeqRun r = SeqCompileAndRun(
        "VAR d: INTEGER; ok: BOOLEAN; s, m: STRING;\r\nBEGIN\r\n"
        "  d := NewDialog(100, 100, 220, 120, 'Sample');\r\n"
        "  NewStrFld(d, '', 10, 14, 90, 18, 'lbl', 'Name');\r\n"
        "  NewComboBox(d, '', 110, 40, 120, 24, 'material', 'Mineral oil');\r\n"
        "  NewEditBox(d, '', 110, 10, 80, 22, 'name', 'Oil S6');\r\n"
        "  NewEditBox(d, '', 110, 70, 80, 22, 'note', 'none');\r\n"
        "  ok := ExecDialog(d);\r\n"
        "  s := GetStr(d, 'name');\r\n  m := GetStr(d, 'note');\r\n"
        "END.\r\n",
        SeqRegisterLibrary, 200000, typeToOpenDialog);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(r.State, ssFinished);
    // The combo box is created before the edit "name", yet the typing ends up in the edit. "Oil 7"
    // has replaced "Oil S6" completely because the default was selected, and the second edit keeps
    // "none".
    EXPECT_EQ(r.Globals, (std::vector<std::string>{"D=0", "OK=T", "S='Oil 7'", "M='none'"}));
}

}  // namespace
