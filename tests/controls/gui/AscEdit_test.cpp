// The text edit with input history, typed into offscreen as an operator
// types: completion, the insert modes on leaving, the change event, the touch
// keyboard hand-off, and a password that never reaches the history file.
#include "controls/gui/AscEdit.h"
#include "controls/gui/AscInput.h"
#include "core/ControlGlobals.h"
#include "core/MQConsts.h"
#include "core/gui/MQRVBases.h"
#include "platform/Dialogs.h"
#include "platform/gui/Forms.h"
#include "tests/support/TestOutput.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Types into a TAscEdit, moves the focus and checks the text, the popup list, the scripted dialogs
// and the history file. SetUp points the global InputListFile into a temporary folder and seeds
// the section Form.edJob with two entries; TearDown puts the path back. A test calls Start to show
// and focus the edit, changes its text and calls Leave, because losing the focus is what brings
// the questions and the change event. The touch tests call Click instead and answer the keyboard
// form in a modal hook. Stored reads the file through a new TSelectList, so it shows what was
// written, not what the edit holds in memory.
struct AscEditUi : ::testing::Test {
    TScriptedDialogs dialogs;
    TScopedDialogs scoped{dialogs};
    TTempFolder dir;
    QString savedFile;
    QWidget window;
    TAscEdit* ed = nullptr;
    QLineEdit* other = nullptr;
    int changes = 0;
    int exits = 0;
    void SetUp() override
    {
        CreateMQRVBase();
        savedFile = InputListFile;
        InputListFile = dir.File(QStringLiteral("AscInput.cfg"));
        UseInputLists = true;
        TouchScreenInput = false;
        TSelectList seed(QStringLiteral("Form.edJob"), 1000);
        seed.AddToList(QStringLiteral("J-0815"));
        seed.AddToList(QStringLiteral("J-0816"));
        // Store writes the mode beside the entries, so an edit on this section starts in
        // imAutoInsert until a test sets another mode.
        seed.Store(imAutoInsert);
        window.resize(400, 200);
        ed = new TAscEdit(nullptr, &window);
        // Set by hand, as this edit has no owner to derive a section from; it must match the
        // seeded section.
        ed->SectionName = QStringLiteral("Form.edJob");
        ed->setGeometry(10, 10, 200, 26);
        ed->OnChange = [this](TComponent* s) {
            EXPECT_EQ(s, ed);
            ++changes;
        };
        other = new QLineEdit(&window);
        other->setGeometry(10, 60, 200, 26);
    }
    void TearDown() override
    {
        // Only the path gets its earlier value back. The two flags get fixed values, so a test
        // that flips them in its body needs no clean-up of its own.
        InputListFile = savedFile;
        UseInputLists = false;
        TouchScreenInput = true;
    }
    // Five rounds, so that events posted while others are handled, as in a focus change, get
    // through before the checks.
    static void Settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    // Qt gives the keyboard focus within the active window, so the window is shown and activated
    // before setFocus; the loading and completion checks rely on that.
    void Start()
    {
        window.show();
        QApplication::setActiveWindow(&window);
        ed->setFocus();
        Settle();
    }
    void Leave()
    {
        other->setFocus();
        Settle();
    }
    void Enter()
    {
        ed->setFocus();
        Settle();
    }
    // Load returns the stored mode through m, which is not looked at here.
    QStringList Stored(const QString& section = QStringLiteral("Form.edJob"))
    {
        TSelectList l(section, 1000);
        TInsertMode m = imAutoInsert;
        l.Load(m);
        return l.Items();
    }
    // Searches on the raw bytes find a text anywhere in the file, not just in a list entry. A file
    // that cannot be opened gives an empty array.
    QByteArray FileBytes()
    {
        QFile f(InputListFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

}  // namespace

TEST_F(AscEditUi, CompletionWhileTyping)
{
    Start();
    ASSERT_NE(ed->SelectList(), nullptr);
    EXPECT_EQ(ed->SelectList()->Count(), 2);
    QTest::keyClicks(ed, QStringLiteral("j-08"));
    EXPECT_EQ(ed->text(), QStringLiteral("J-0815"));  // the entry's letter case
    // Four characters were typed and the first entry starting with them, whatever the case, was
    // filled in. The added tail "15" stays selected, so the next key overwrites it.
    EXPECT_EQ(ed->selectedText(), QStringLiteral("15"));
    ASSERT_NE(ed->SelectFrm(), nullptr);
    EXPECT_TRUE(ed->SelectFrm()->isVisible());
    EXPECT_EQ(ed->SelectFrm()->lbSelect->count(), 2);
    // Three edit heights for two entries: 3 * 26 = 78 pixels.
    EXPECT_EQ(ed->SelectFrm()->height(), 3 * ed->height());
    // The popup hangs at the lower left corner of the edit, shifted by one pixel up and to the
    // left.
    EXPECT_EQ(ed->SelectFrm()->pos(), ed->mapToGlobal(QPoint(0, ed->height())) - QPoint(1, 1));
    QImage shot = window.grab().toImage();
    shot.save(TestOutputPath(QStringLiteral("AscEdit_completion.png")));
    ed->SelectFrm()->grab().save(TestOutputPath(QStringLiteral("AscEdit_completion_popup.png")));
    QTest::keyClick(ed, Qt::Key_Backspace);
    EXPECT_EQ(ed->text(), QStringLiteral("J-08"));  // the tail goes, nothing is completed again
    EXPECT_FALSE(ed->hasSelectedText());
    // After the "1" both entries still fit and J-0815 is offered with "5" selected; the "6" then
    // replaces that tail.
    QTest::keyClicks(ed, QStringLiteral("16"));
    EXPECT_EQ(ed->text(), QStringLiteral("J-0816"));
    EXPECT_FALSE(ed->SelectFrm()->isVisible());  // a text equal to an entry hides the popup
    Leave();
    EXPECT_EQ(Stored().size(), 2);  // imAutoInsert: nothing new
    // Seven keys but one event: the text on leaving is compared with the one on entering, not key
    // by key.
    EXPECT_EQ(changes, 1);
}

TEST_F(AscEditUi, SectionDerivedAndSharedByTwoFields)
{
    {
        TComponent form;
        form.SetName(QStringLiteral("Form"));
        auto* a = new TAscEdit(&form, &window);
        a->SetName(QStringLiteral("edJob"));
        auto* b = new TAscEdit(nullptr, &window);
        b->SectionName = QStringLiteral("Form.edJob");
        window.show();
        Settle();
        // The owner's name, a dot and the edit's own name: "Form" and "edJob" give the seeded
        // section, hence the two entries below.
        EXPECT_EQ(a->SectionName, QStringLiteral("Form.edJob"));
        EXPECT_EQ(a->SelectList()->Count(), 2);
        a->SetInsertMode(imOnlyListEntries);
        // CreateParams on the second field must not overwrite the mode that the first field has
        // just stored for the shared section.
        b->CreateParams();
        TSelectList l(QStringLiteral("Form.edJob"), 1000);
        // Starts with a different mode, so the check passes only if Load really delivers the
        // stored one.
        TInsertMode m = imNoInsert;
        l.Load(m);
        EXPECT_EQ(m, imOnlyListEntries);
        delete b;
    }
}

TEST_F(AscEditUi, AskBeforeInsertAsksOncePerText)
{
    Start();
    ed->SetInsertMode(imAskBeforeInsert);  // after the first showing, which loads the stored mode
    ed->setText(QStringLiteral("J-1"));
    // The answer is queued before the focus moves, because the question comes up while Leave runs.
    dialogs.Push(mrNo);
    Leave();
    ASSERT_EQ(dialogs.Count(), 1);
    EXPECT_EQ(dialogs.Requests()[0].Text, QStringLiteral("Do you want to add \"J-1\" to the list?"));
    Enter();
    Leave();
    EXPECT_EQ(dialogs.Count(), 1);  // asked once for this text
    Enter();
    // Puts the cursor at the end with nothing selected, so that the "2" turns J-1 into J-12 and
    // does not replace a selection.
    ed->end(false);
    QTest::keyClicks(ed, QStringLiteral("2"));  // an edit re-arms the question
    dialogs.Push(mrYes);
    Leave();
    EXPECT_EQ(dialogs.Count(), 2);
    // The refused J-1 is missing, and the accepted text stands after the older entries.
    EXPECT_EQ(Stored(), (QStringList{QStringLiteral("J-0815"), QStringLiteral("J-0816"), QStringLiteral("J-12")}));
}

TEST_F(AscEditUi, OnlyListEntriesAndChangeEvent)
{
    Start();
    ed->SetInsertMode(imOnlyListEntries);
    ed->setText(QStringLiteral("unknown"));
    Leave();
    ASSERT_EQ(dialogs.Count(), 1);
    EXPECT_EQ(dialogs.Requests()[0].Text, SErrOnlyListValues);
    EXPECT_EQ(ed->text(), QString());
    Enter();
    Leave();  // an empty field passes silently
    EXPECT_EQ(dialogs.Count(), 1);
    ed->SetInsertMode(imNoInsert);
    // Set while the other field has the focus, so Enter takes it as the text to compare with on
    // leaving.
    ed->setText(QStringLiteral("J-0815"));
    Enter();
    changes = 0;
    ed->setText(QStringLiteral("J-0815 "));  // a trailing blank is no change
    Leave();
    EXPECT_EQ(changes, 0);
    Enter();
    ed->setText(QStringLiteral("J-0816"));
    Leave();
    EXPECT_EQ(changes, 1);
}

TEST_F(AscEditUi, EnterWithoutInputListsLeavesOnce)
{
    UseInputLists = false;
    Start();
    // The count lives in the fixture: the edit leaves its focus once more
    // when the window goes, after this body has returned.
    ed->OnExit = [this](TComponent*) { ++exits; };
    QTest::keyClicks(ed, QStringLiteral("x"));
    // Return ends the editing without a call to Leave; the exit and the change event must each
    // come exactly once.
    QTest::keyClick(ed, Qt::Key_Return);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(changes, 1);
}

TEST_F(AscEditUi, PasswordLeavesNoTraceInTheHistory)
{
    ed->SetPasswordChar(QLatin1Char('*'));
    const QString secret = QStringLiteral("Geheim-42");
    for (TInsertMode m : {imNoInsert, imAutoInsert, imAskBeforeInsert, imNoSelList, imOnlyListEntries, imLocked}) {
        Start();
        ed->SetInsertMode(m);
        dialogs.Clear();
        // The secret typed in the round before is still in the edit and would mix with the new key
        // strokes.
        ed->clear();
        QTest::keyClicks(ed, secret);
        Leave();
        Settle();
        EXPECT_FALSE(FileBytes().contains(secret.toLatin1())) << int(m);
        EXPECT_FALSE(ed->SelectList()->Items().contains(secret)) << int(m);
        // In imOnlyListEntries the secret is no list entry, so a message about it is allowed; in
        // the other modes a dialog would be wrong.
        if (m != imOnlyListEntries) {
            EXPECT_EQ(dialogs.Count(), 0) << int(m);
        }
    }
    // The touch keyboard, closed with OK and with Return, in every stored mode.
    TouchScreenInput = true;
    for (TInsertMode m : {imNoInsert, imAutoInsert, imAskBeforeInsert, imNoSelList, imOnlyListEntries, imLocked})
        for (const char* closer : {"pnOK", "pnEnter"}) {
            ed->SetInsertMode(m);
            // The hook gets the keyboard form that Click opens and must show and activate it
            // itself before its keys can be clicked.
            TScopedModalHook hook([&](TForm* f) {
                auto* kb = static_cast<TAscInputForm*>(f);
                f->show();
                QApplication::setActiveWindow(f);
                Settle();
                EXPECT_FALSE(kb->lbSelect->isVisible());
                kb->edText->setText(secret);
                QTest::mouseClick(kb->Key(QString::fromLatin1(closer)), Qt::LeftButton);
                Settle();
            });
            dialogs.Clear();
            ed->Click();
            EXPECT_EQ(ed->ModalResult, mrOk);
            EXPECT_EQ(ed->text(), secret);
            EXPECT_FALSE(FileBytes().contains(secret.toLatin1())) << int(m) << closer;
            EXPECT_EQ(dialogs.Count(), 0) << int(m) << closer;
        }
}

TEST_F(AscEditUi, TouchClickTakesTheKeyboardText)
{
    TouchScreenInput = true;
    ed->setText(QStringLiteral("J-0815"));
    Start();
    changes = 0;
    {
        // First the refusal: the keyboard opens with the edit's text and the section's stored
        // mode, and Cancel must leave the edit as it was.
        TScopedModalHook hook([&](TForm* f) {
            auto* kb = static_cast<TAscInputForm*>(f);
            EXPECT_EQ(kb->GetText(), QStringLiteral("J-0815"));
            EXPECT_EQ(kb->InsertMode(), imAutoInsert);
            kb->SetModalResult(mrCancel);
        });
        ed->Click();
    }
    EXPECT_EQ(ed->ModalResult, mrCancel);
    EXPECT_EQ(changes, 0);
    {
        TScopedModalHook hook([&](TForm* f) {
            auto* kb = static_cast<TAscInputForm*>(f);
            f->show();
            Settle();
            kb->edText->setText(QStringLiteral("J-0900"));
            QTest::mouseClick(kb->Key(QStringLiteral("pnOK")), Qt::LeftButton);
        });
        ed->Click();
    }
    EXPECT_EQ(ed->ModalResult, mrOk);
    EXPECT_EQ(ed->text(), QStringLiteral("J-0900"));
    // Raised by accepting the keyboard's text, with no call to Leave.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ed->SelectList()->Count(), 3);  // reloaded after the keyboard stored it
}

TEST_F(AscEditUi, RemovingEntriesAndTheMemo)
{
    Start();
    dialogs.Push(mrNo);
    ed->ClearSelectionEntry(QStringLiteral("J-0815"));
    EXPECT_EQ(ed->SelectList()->Count(), 2);
    // The next call does not ask, so this Yes stays queued and answers the call after it.
    dialogs.Push(mrYes);
    ed->ClearSelectionEntry(QStringLiteral("j-0815"));  // not in the list (letter case): not asked
    EXPECT_EQ(dialogs.Count(), 1);
    ed->ClearSelectionEntry(QStringLiteral("J-0815"));
    EXPECT_EQ(dialogs.Requests().back().Text, QStringLiteral("Do you want to delete \"J-0815\"?"));
    EXPECT_EQ(ed->SelectList()->Items(), QStringList{QStringLiteral("J-0816")});
    EXPECT_EQ(Stored().size(), 2);  // the file follows at the next store
    dialogs.Push(mrYes);
    ed->ClearSelectionList();
    EXPECT_EQ(ed->SelectList()->Count(), 0);
    // Storing the new mode writes the emptied list along with it, which is why the file has no
    // entries afterwards.
    ed->SetInsertMode(imNoInsert);
    EXPECT_TRUE(Stored().isEmpty());

    // The memo opens the keyboard in its multi-line mode.
    TouchScreenInput = true;
    TAscMemo memo(nullptr, &window);
    memo.setPlainText(QStringLiteral("line 1"));
    TScopedModalHook hook([](TForm* f) {
        auto* kb = static_cast<TAscInputForm*>(f);
        EXPECT_TRUE(kb->MultiLine());
        EXPECT_EQ(kb->GetText(), QStringLiteral("line 1"));
        kb->edMemo->setPlainText(QStringLiteral("line 1\nline 2"));
        kb->SetModalResult(mrOk);
    });
    memo.Click();
    EXPECT_EQ(memo.ModalResult, mrOk);
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("line 1\nline 2"));
}
