// The on-screen text keyboard, clicked as an operator clicks it: the latches,
// the synthesized key strokes, the editing keys, the history rules of Return
// and OK per insert mode.
#include "controls/gui/AscInput.h"
#include "controls/SelectList.h"
#include "core/ControlGlobals.h"
#include "core/gui/MQRVBases.h"
#include "platform/Clipboard.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "tests/support/TestOutput.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Clicks the keys of TAscInputForm by name and checks the text, the modal result and the history
// file. Open puts a text into a line edit, builds the keyboard from it and names its history
// section; Show then displays and activates the form, and Press clicks one key and lets the events
// run. Tests that need a history or a certain insert mode seed the section through TSelectList
// before they open the form. The global InputListFile points into a temporary folder during a
// test, and Stored reads it back independently of the form.
struct Keyboard : ::testing::Test {
    TScriptedDialogs dialogs;
    TScopedDialogs scoped{dialogs};
    TTempFolder dir;
    QString savedFile;
    QWidget window;
    QLineEdit* field = nullptr;
    void SetUp() override
    {
        CreateMQRVBase();
        savedFile = InputListFile;
        InputListFile = dir.File(QStringLiteral("AscInput.cfg"));
        UseInputLists = true;
        window.resize(800, 600);
        field = new QLineEdit(&window);
    }
    void TearDown() override
    {
        InputListFile = savedFile;
        UseInputLists = false;
    }
    static void Settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    // The keys synthesize strokes for the focused editor, which needs an active window, so a form
    // is shown this way before its first Press.
    static void Show(TAscInputForm* f)
    {
        f->show();
        QApplication::setActiveWindow(f);
        Settle();
    }
    // ASSERT_NE leaves only this helper: for an unknown name the failure is recorded with that
    // name, nothing is clicked and the test goes on.
    static void Press(TAscInputForm* f, const char* name)
    {
        TPanelButton* k = f->Key(QString::fromLatin1(name));
        ASSERT_NE(k, nullptr) << name;
        QTest::mouseClick(k, Qt::LeftButton);
        Settle();
    }
    // The field gets its text first, because CreateWithEdit takes the opening text from it. The
    // section is set before the form is shown. The caller owns the form, which must go before the
    // fixture's field does.
    std::unique_ptr<TAscInputForm> Open(const QString& text, const QString& section = QStringLiteral("K"))
    {
        field->setText(text);
        auto f = TAscInputForm::CreateWithEdit(nullptr, field);
        f->SetSectionName(section);
        return f;
    }
    // A new TSelectList reads the file, so changes that exist only in the form's own list do not
    // show up here.
    QStringList Stored(const QString& section = QStringLiteral("K"))
    {
        TSelectList l(section, 1000);
        TInsertMode m = imAutoInsert;
        l.Load(m);
        return l.Items();
    }
};

}  // namespace

TEST_F(Keyboard, LatchesAndCharacterKeys)
{
    struct Case {
        std::vector<const char*> keys;
        const char* text;
    };
    // Each row lists the keys in click order, starting from an empty text, and the text wanted at
    // the end. In the row with the shifted Left, "ab" is typed, Shift and Left select the "b", and
    // "c" replaces it, giving "ac". The "c" is small because the Left key has already used up the
    // Shift latch.
    const Case cases[] = {
        {{"pnShift1", "estA", "extB"}, "Ab"},       // Shift lasts for one key
        {{"pnCaps", "estA", "extB"}, "AB"},         // Caps stays
        {{"pnCaps", "est1"}, "!"},                  // Caps switches the digit row too
        {{"pnShift2", "est2", "est2"}, "@2"},
        {{"estPlus"}, "+"},
        {{"pnShift1", "estPlus"}, "-"},
        {{"pnCaps", "estPlus"}, "-"},
        {{"estSemiColon", "pnShift1", "estSemiColon", "estComma", "estPoint", "estEqual"}, ";:,.="},
        {{"pnShift1", "estEqual"}, "\""},
        {{"estSpace", "estQ", "pnBackSpace"}, " "},
        {{"estA", "extB", "pnLeft", "estC"}, "acb"},
        {{"estA", "extB", "pnShift1", "pnLeft", "estC"}, "ac"},  // Shift extends the selection
        {{"estA", "pnTab", "extB"}, "a\tb"},
    };
    for (const Case& c : cases) {
        // A new form for each row, so that a Caps latch left on by one row cannot reach the next.
        auto f = Open(QString());
        Show(f.get());
        for (const char* k : c.keys)
            Press(f.get(), k);
        EXPECT_EQ(f->GetText(), QString::fromUtf8(c.text)) << c.keys.size() << " " << c.text;
        // Holds for the Caps rows too: Caps is a latch of its own and does not count as Shift.
        EXPECT_FALSE(f->ShiftOn());
    }
    // The captions follow the latches.
    auto f = Open(QString());
    Show(f.get());
    EXPECT_EQ(f->Key(QStringLiteral("est1"))->Caption(), QStringLiteral("1"));
    Press(f.get(), "pnShift1");
    EXPECT_EQ(f->Key(QStringLiteral("est1"))->Caption(), QStringLiteral("!"));
    EXPECT_EQ(f->Key(QStringLiteral("estEqual"))->Caption(), QStringLiteral("\""));
    EXPECT_EQ(f->Key(QStringLiteral("estPlus"))->Caption(), QStringLiteral("-"));
    // Both Shift keys stand for one latch, so pressing the first one colours the second as well.
    EXPECT_TRUE(f->Key(QStringLiteral("pnShift2"))->UseBackGroundColor());
    // A second press with no key in between releases the latch, and captions and colour go back.
    Press(f.get(), "pnShift1");
    EXPECT_EQ(f->Key(QStringLiteral("est1"))->Caption(), QStringLiteral("1"));
    EXPECT_FALSE(f->Key(QStringLiteral("pnShift2"))->UseBackGroundColor());
}

TEST_F(Keyboard, OpeningSelectsUndoCopyPasteAndPicture)
{
    auto f = Open(QStringLiteral("Sample 12"));
    field->setToolTip(QStringLiteral("Name of the sample"));
    // Built again now that the field has a tool tip; the check below expects pnHelp to be shown
    // for such a field.
    f = Open(QStringLiteral("Sample 12"));
    Show(f.get());
    EXPECT_EQ(f->edText->selectedText(), QStringLiteral("Sample 12"));
    EXPECT_FALSE(f->pnHelp->isHidden());
    f->grab().save(TestOutputPath(QStringLiteral("AscInput_single_line.png")));
    Press(f.get(), "estX");
    EXPECT_EQ(f->GetText(), QStringLiteral("x"));  // the first key replaces the selection
    Press(f.get(), "bnCopy");
    EXPECT_EQ(ClipboardText(), QStringLiteral("x"));
    Press(f.get(), "pnUndo");
    EXPECT_EQ(f->GetText(), QStringLiteral("Sample 12"));
    // Only "Sam" is selected, to show that bnCopy does not stop at the selection.
    f->edText->setSelection(0, 3);
    Press(f.get(), "bnCopy");
    EXPECT_EQ(ClipboardText(), QStringLiteral("Sample 12"));  // the whole text
    SetClipboardText(QStringLiteral("pasted"));
    Press(f.get(), "bnPaste");
    // Pasting replaced the whole text and did not insert into it.
    EXPECT_EQ(f->GetText(), QStringLiteral("pasted"));
    Press(f.get(), "pnCancel");
    EXPECT_EQ(f->ModalResult(), mrCancel);
}

TEST_F(Keyboard, MultiLine)
{
    QPlainTextEdit memo(&window);
    memo.setPlainText(QStringLiteral("first"));
    // Handing over a plain text edit instead of a line edit is what puts the form into multi-line
    // mode.
    auto f = TAscInputForm::CreateWithEdit(nullptr, &memo);
    Show(f.get());
    EXPECT_TRUE(f->MultiLine());
    EXPECT_TRUE(f->edMemo->isVisible());
    EXPECT_FALSE(f->edText->isVisible());
    // Return and "a" are to follow "first", so the cursor must stand at the end with nothing
    // selected.
    f->edMemo->moveCursor(QTextCursor::End);
    Press(f.get(), "pnEnter");
    Press(f.get(), "estA");
    EXPECT_EQ(f->GetText(), QStringLiteral("first\na"));
    EXPECT_FALSE(f->lbSelect->isVisible());
    EXPECT_FALSE(f->Key(QStringLiteral("bnEntries"))->isVisible());
    // Return has added a line and not closed the form, unlike in single-line mode.
    EXPECT_EQ(f->ModalResult(), mrNone);
    f->grab().save(TestOutputPath(QStringLiteral("AscInput_multi_line.png")));
    // One press takes back both the line break and the "a": Undo returns to the opening text, not
    // to the state one key earlier.
    Press(f.get(), "pnUndo");
    EXPECT_EQ(f->GetText(), QStringLiteral("first"));
    Press(f.get(), "pnOK");
    EXPECT_EQ(f->ModalResult(), mrOk);
    EXPECT_FALSE(QFile::exists(InputListFile));  // no history in multi-line mode
}

TEST_F(Keyboard, ReturnAndOkFollowTheInsertMode)
{
    struct Case {
        TInsertMode mode;
        bool added;
    };
    // Whether "fresh" gets into the file in each mode. imAskBeforeInsert counts as added because
    // the question is answered with Yes below.
    const Case cases[] = {{imNoInsert, false},       {imAutoInsert, true}, {imAskBeforeInsert, true},
                          {imNoSelList, false},      {imOnlyListEntries, false}, {imLocked, false}};
    for (const Case& c : cases)
        for (const char* closer : {"pnOK", "pnEnter"}) {
            // Without this, "fresh" stored by an earlier round would still be in the file and hide
            // a missing insert.
            QFile::remove(InputListFile);
            TSelectList seed(QStringLiteral("K"), 1000);
            seed.AddToList(QStringLiteral("old"));
            seed.Store(c.mode);
            dialogs.Clear();
            // Queued in every mode, while the dialog count at the end of the round shows that only
            // imAskBeforeInsert asks.
            dialogs.Push(mrYes);
            auto f = Open(QStringLiteral("fresh"));
            Show(f.get());
            EXPECT_EQ(f->InsertMode(), c.mode);  // the stored mode
            Press(f.get(), closer);
            Settle();
            EXPECT_EQ(f->ModalResult(), mrOk) << closer;
            // A new entry goes behind the older ones in the file; it is not sorted in.
            const QStringList want = c.added ? QStringList{QStringLiteral("old"), QStringLiteral("fresh")}
                                             : QStringList{QStringLiteral("old")};
            EXPECT_EQ(Stored(), want) << int(c.mode) << " " << closer;
            EXPECT_EQ(dialogs.Count(), c.mode == imAskBeforeInsert ? 1 : 0) << int(c.mode) << " " << closer;
        }
}

TEST_F(Keyboard, AskedOnceUntilTheTextDiffers)
{
    TSelectList seed(QStringLiteral("K"), 1000);
    // Stored without entries, just to give the section its mode.
    seed.Store(imAskBeforeInsert);
    // Asked before: OK with the opening text asks nothing.
    auto f = Open(QStringLiteral("Job"));
    f->IsAsked = true;
    Show(f.get());
    Press(f.get(), "pnOK");
    EXPECT_EQ(dialogs.Count(), 0);
    // An empty text asks nothing either.
    f = Open(QString());
    Show(f.get());
    Press(f.get(), "pnOK");
    EXPECT_EQ(dialogs.Count(), 0);
    // A text that differs from the opening one asks again.
    dialogs.Push(mrNo);
    f = Open(QStringLiteral("Job"));
    f->IsAsked = true;
    Show(f.get());
    // The opening text is selected, so this key turns "Job" into "a", which differs and brings the
    // question back.
    Press(f.get(), "estA");
    Press(f.get(), "pnOK");
    EXPECT_EQ(dialogs.Count(), 1);
    // The flag holds again for the new text, even though the answer was No.
    EXPECT_TRUE(f->IsAsked);
    EXPECT_TRUE(Stored().isEmpty());
}

TEST_F(Keyboard, HistoryListKeysAndMenu)
{
    TSelectList seed(QStringLiteral("K"), 1000);
    // Added out of order on purpose. Sorted without regard to case they are Alpha, bravo, charlie,
    // delta, in rows 0 to 3.
    for (const char* s : {"delta", "Alpha", "charlie", "bravo"})
        seed.AddToList(QString::fromLatin1(s));
    seed.Store(imAutoInsert);
    auto f = Open(QString());
    Show(f.get());
    EXPECT_TRUE(f->Key(QStringLiteral("bnEntries"))->isVisible());
    Press(f.get(), "estC");
    EXPECT_TRUE(f->lbSelect->isVisible());
    // The typed letter does not filter the list: all four entries stay and only the current row
    // moves to the match.
    EXPECT_EQ(f->lbSelect->count(), 4);
    EXPECT_EQ(f->lbSelect->currentRow(), 2);  // "charlie" in the sorted list
    f->grab().save(TestOutputPath(QStringLiteral("AscInput_history.png")));
    // Up and Down step through the sorted history.
    Press(f.get(), "pnDown");
    EXPECT_EQ(f->GetText(), QStringLiteral("delta"));
    Press(f.get(), "pnDown");
    // Down on the last entry stays there and does not wrap round to the first.
    EXPECT_EQ(f->GetText(), QStringLiteral("delta"));
    Press(f.get(), "pnUp");
    Press(f.get(), "pnUp");
    // Two steps up from "delta", by way of "charlie".
    EXPECT_EQ(f->GetText(), QStringLiteral("bravo"));
    // A click in the list takes the line and hides the list.
    QListWidgetItem* it = f->lbSelect->item(0);
    // An item view takes mouse events on its viewport, and visualItemRect gives the row in
    // viewport coordinates, so both must go together.
    QTest::mouseClick(f->lbSelect->viewport(), Qt::LeftButton, {}, f->lbSelect->visualItemRect(it).center());
    EXPECT_EQ(f->GetText(), QStringLiteral("Alpha"));
    EXPECT_FALSE(f->lbSelect->isVisible());

    // The menu: a new mode is marked; "Add Entry" goes through AddToList.
    TPanelButton* menu = f->Key(QStringLiteral("bnInsertMode"));
    // The number is the position in the menu's button list. The menu has to be opened anew for
    // each choice, and a failed ASSERT_TRUE leaves only this lambda, not the test.
    auto choose = [&](int state) {
        menu->DoPopup();
        ASSERT_TRUE(menu->IsPopupOpen());
        QTest::mouseClick(menu->PopupPanel()->SBList()[size_t(state)], Qt::LeftButton);
        Settle();
    };
    choose(6);
    EXPECT_EQ(f->InsertMode(), imNoInsert);
    // Image 7 marks the mode in force, while the item before it shows image 6.
    EXPECT_EQ(menu->GetImgIndexOf(6), 7);
    EXPECT_EQ(menu->GetImgIndexOf(5), 6);
    EXPECT_FALSE(f->Key(QStringLiteral("bnEntries"))->isVisible());
    f->edText->clear();
    choose(1);  // an empty text is not added and not asked about
    EXPECT_EQ(dialogs.Count(), 0);
    f->edText->setText(QStringLiteral("echo"));
    dialogs.Push(mrYes);
    choose(1);
    EXPECT_EQ(f->SelectList()->Count(), 5);
    dialogs.Push(mrYes);
    // Acts on the text in the editor: "echo" leaves the list, which goes from five entries back to
    // four, and the editor is emptied.
    choose(2);  // Clear Entry
    EXPECT_EQ(f->SelectList()->Count(), 4);
    EXPECT_EQ(f->GetText(), QString());
    dialogs.Push(mrYes);
    choose(3);  // Clear All, then Cancel: the file keeps the history
    EXPECT_EQ(f->SelectList()->Count(), 0);
    Press(f.get(), "pnCancel");
    EXPECT_EQ(Stored().size(), 4);
}

TEST_F(Keyboard, SpecialCharactersAndHomeEnd)
{
    auto f = Open(QString());
    Show(f.get());
    Press(f.get(), "estA");
    TPanelButton* sc = f->Key(QStringLiteral("bnSpecialChar"));
    sc->DoPopup();
    ASSERT_TRUE(sc->IsPopupOpen());
    // Item 9 of the popup puts "α" at the cursor, behind the "a".
    QTest::mouseClick(sc->PopupPanel()->SBList()[9], Qt::LeftButton);
    Settle();
    EXPECT_EQ(f->GetText(), QStringLiteral("aα"));
    QApplication::setActiveWindow(f.get());  // the window manager activates the keyboard again
    QTest::mousePress(f->Key(QStringLiteral("pnHome")), Qt::LeftButton);
    QTest::mouseRelease(f->Key(QStringLiteral("pnHome")), Qt::LeftButton);
    Press(f.get(), "extB");
    // Home moved the cursor to the front, so "b" comes before "aα"; the cursor now stands between
    // "b" and "a".
    EXPECT_EQ(f->GetText(), QStringLiteral("baα"));
    QTest::mousePress(f->Key(QStringLiteral("pnDelete")), Qt::LeftButton);
    QTest::mouseRelease(f->Key(QStringLiteral("pnDelete")), Qt::LeftButton);
    // Delete removes the character after the cursor, here the "a", and not the "b" before it.
    EXPECT_EQ(f->GetText(), QStringLiteral("bα"));
}

TEST_F(Keyboard, WithoutInputListsTheFileIsUntouched)
{
    TSelectList seed(QStringLiteral("K"), 1000);
    seed.AddToList(QStringLiteral("old"));
    seed.Store(imAutoInsert);
    UseInputLists = false;
    auto f = Open(QStringLiteral("new"));
    Show(f.get());
    // With the switch off the form takes neither the stored imAutoInsert nor the stored entry.
    EXPECT_EQ(f->InsertMode(), imNoSelList);
    EXPECT_EQ(f->SelectList()->Count(), 0);
    EXPECT_FALSE(f->Key(QStringLiteral("bnInsertMode"))->isVisible());
    // Return still accepts the text, but "new" must not get into the file, as the check below
    // shows.
    Press(f.get(), "pnEnter");
    EXPECT_EQ(f->ModalResult(), mrOk);
    UseInputLists = true;
    EXPECT_EQ(Stored(), QStringList{QStringLiteral("old")});
    // Opened with no section and the application as owner: the default section.
    auto g = TAscInputForm::CreateWithEdit(nullptr, field);
    EXPECT_EQ(g->GetSectionName(), QString());
    Show(g.get());
    // The name was still empty before showing; the list then falls back to the form's class name
    // as its section.
    EXPECT_EQ(g->SelectList()->SectionName, QStringLiteral("TAscInputForm"));
}
