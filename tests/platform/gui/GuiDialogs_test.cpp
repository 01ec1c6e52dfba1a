// The real message box of the GUI dialog service: its default button (what
// Enter answers) is the request's default result.
#include "platform/Dialogs.h"
#include "platform/gui/GuiDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

struct TBoxSeen {
    QMessageBox::StandardButton Default = QMessageBox::NoButton;
};

// Shows the box through the service; once it is open, notes its default
// button and presses Enter on it as the operator would.
int AnswerWithEnter(const std::function<int()>& Ask, TBoxSeen& Seen)
{
    QTimer::singleShot(0, [&Seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (QPushButton* d = box->defaultButton())
            Seen.Default = box->standardButton(d);
        QTest::keyClick(box, Qt::Key_Return);
    });
    return Ask();
}

}  // namespace

TEST(GuiDialogs, EnterAnswersTheRequestedDefaultButton)
{
    TGuiDialogs gui;
    TScopedDialogs scope(gui);
    struct TCase {
        TMsgDlgButtons Buttons;
        int Default;  // mrNone: MessageDlg's own choice
        QMessageBox::StandardButton ExpectedButton;
        int ExpectedResult;
    } cases[] = {
        {mbYesNo, mrNo, QMessageBox::No, mrNo},
        {mbYesNo, mrNone, QMessageBox::Yes, mrYes},
        {mbOKCancel, mrCancel, QMessageBox::Cancel, mrCancel},
        {mbOKCancel, mrNone, QMessageBox::Ok, mrOk},
    };
    for (const TCase& c : cases) {
        TBoxSeen seen;
        const int result = AnswerWithEnter(
            [&] {
                return c.Default == mrNone
                           ? MessageDlg(QStringLiteral("Go on?"), mtConfirmation, c.Buttons)
                           : MessageDlgDefault(QStringLiteral("Go on?"), mtConfirmation, c.Buttons, c.Default);
            },
            seen);
        EXPECT_EQ(seen.Default, c.ExpectedButton) << c.Buttons << " " << c.Default;
        EXPECT_EQ(result, c.ExpectedResult) << c.Buttons << " " << c.Default;
    }
}

namespace {

// The open unasked boxes (at most a few in these tests).
QList<QMessageBox*> OpenUnaskedBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && IsUnaskedBox(b))
            boxes << b;
    return boxes;
}

}  // namespace

// A box nobody asked for: shown without modality and without waiting, one
// per key (a second of the same key is dropped, another key shows), its
// answer given once to the caller; a box closed without a button is
// cancelled, one destroyed unanswered gives no answer and frees its key.
TEST(GuiDialogs, UnaskedBoxesDoNotWaitOrPileUp)
{
    TGuiDialogs gui;
    TScopedDialogs scope(gui);
    std::vector<std::pair<QString, int>> answers;
    const auto ask = [&](const QString& Key, TMsgDlgButtons Buttons) {
        return MessageDlgUnasked(Key, QStringLiteral("Question ") + Key, mtConfirmation, Buttons,
                                 [&answers, Key](int r) { answers.emplace_back(Key, r); });
    };
    ASSERT_TRUE(ask(QStringLiteral("A"), mbYesNo));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(ask(QStringLiteral("A"), mbYesNo)) << "a second box of the same key";
    ASSERT_TRUE(ask(QStringLiteral("B"), mbOKCancel));
    QApplication::processEvents();
    QList<QMessageBox*> boxes = OpenUnaskedBoxes();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(UnaskedBoxOpen(QStringLiteral("A")));
    for (QMessageBox* b : boxes)
        if (b->text() == QStringLiteral("Question A"))
            QTest::mouseClick(b->button(QMessageBox::No), Qt::LeftButton);
        else
            b->close();  // the window's own close: cancelled
    QApplication::processEvents();
    std::sort(answers.begin(), answers.end());
    const std::vector<std::pair<QString, int>> expected{{QStringLiteral("A"), mrNo}, {QStringLiteral("B"), mrCancel}};
    EXPECT_EQ(answers, expected);
    EXPECT_FALSE(UnaskedBoxOpen(QStringLiteral("A")));
    EXPECT_FALSE(UnaskedBoxOpen(QStringLiteral("B")));
    // Answered boxes go; a box that goes unanswered answers nothing.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(OpenUnaskedBoxes().isEmpty());
    answers.clear();
    ASSERT_TRUE(ask(QStringLiteral("A"), mbYesNo));
    CloseUnaskedBoxes();
    EXPECT_TRUE(answers.empty());
    EXPECT_FALSE(UnaskedBoxOpen(QStringLiteral("A")));
    EXPECT_TRUE(OpenUnaskedBoxes().isEmpty());
}

namespace {

// The open unasked box with Text, or null.
QMessageBox* OpenUnaskedBox(const QString& Text)
{
    for (QMessageBox* b : OpenUnaskedBoxes())
        if (b->text() == Text)
            return b;
    return nullptr;
}

// Gives Window the keyboard, as a desktop does when the operator clicks
// it or its window manager focuses a new window.
void GiveKeyboard(QWidget& Window)
{
    Window.activateWindow();
    QApplication::processEvents();
}

}  // namespace

// Two boxes nobody asked for, the second raised while the first has the
// keyboard: both belong to the main window, never one to the other, and a
// question asked meanwhile belongs to the main window too. OK on the first
// leaves the second open with its question; the close takes every open box
// without touching one freed with another.
TEST(GuiDialogs, UnaskedBoxesBelongToTheMainWindowNotToEachOther)
{
    TGuiDialogs gui;
    TScopedDialogs scope(gui);
    QWidget main;
    main.resize(400, 300);
    main.show();
    GiveKeyboard(main);
    ASSERT_EQ(QApplication::activeWindow(), &main);
    std::vector<std::pair<QString, int>> answers;
    const auto ask = [&](const QString& Key) {
        return MessageDlgUnasked(Key, QStringLiteral("Question ") + Key, mtConfirmation, mbOKCancel,
                                 [&answers, Key](int r) { answers.emplace_back(Key, r); });
    };
    ASSERT_TRUE(ask(QStringLiteral("A")));
    QPointer<QMessageBox> a = OpenUnaskedBox(QStringLiteral("Question A"));
    ASSERT_TRUE(a);
    GiveKeyboard(*a);
    ASSERT_EQ(QApplication::activeWindow(), a.data());
    ASSERT_TRUE(ask(QStringLiteral("B")));
    QPointer<QMessageBox> b = OpenUnaskedBox(QStringLiteral("Question B"));
    ASSERT_TRUE(b);
    EXPECT_EQ(a->parentWidget(), &main);
    EXPECT_EQ(b->parentWidget(), &main) << "the second box belongs to the first";
    // A question the program asks and waits for, while a box has the keyboard.
    GiveKeyboard(*b);
    QWidget* askedOwner = nullptr;
    QTimer::singleShot(0, [&askedOwner] {
        QWidget* asked = QApplication::activeModalWidget();
        ASSERT_NE(asked, nullptr);
        askedOwner = asked->parentWidget();
        QTest::keyClick(asked, Qt::Key_Return);
    });
    EXPECT_EQ(MessageDlg(QStringLiteral("Asked"), mtConfirmation, mbOK), mrOk);
    EXPECT_EQ(askedOwner, &main);
    // OK on the first: the second stays, unanswered.
    QTest::mouseClick(a->button(QMessageBox::Ok), Qt::LeftButton);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(a.isNull());
    EXPECT_FALSE(b.isNull()) << "gone with the first box";
    EXPECT_TRUE(UnaskedBoxOpen(QStringLiteral("B")));
    EXPECT_EQ(answers, (std::vector<std::pair<QString, int>>{{QStringLiteral("A"), mrOk}}));
    // A third raised while the second has the keyboard, then the close.
    if (b)
        GiveKeyboard(*b);
    ASSERT_TRUE(ask(QStringLiteral("C")));
    CloseUnaskedBoxes();
    EXPECT_TRUE(OpenUnaskedBoxes().isEmpty());
    EXPECT_FALSE(UnaskedBoxOpen(QStringLiteral("B")));
    EXPECT_FALSE(UnaskedBoxOpen(QStringLiteral("C")));
    EXPECT_EQ(answers.size(), 1u);
}

// The boxes of a stopped run withdrawn: gone without an answer (an answer
// that comes late does nothing), their keys free for the next run's; the
// other boxes stay.
TEST(GuiDialogs, WithdrawnBoxesGoWithoutAnAnswer)
{
    TGuiDialogs gui;
    TScopedDialogs scope(gui);
    std::vector<QString> answered;
    const auto ask = [&](const QString& Key) {
        return MessageDlgUnasked(Key, QStringLiteral("Question ") + Key, mtConfirmation, mbYesNo,
                                 [&answered, Key](int) { answered.push_back(Key); });
    };
    ASSERT_TRUE(ask(QStringLiteral("Run:1:Q")));
    ASSERT_TRUE(ask(QStringLiteral("Run:1:R")));
    ASSERT_TRUE(ask(QStringLiteral("Run:2:Q")));
    QPointer<QMessageBox> late = OpenUnaskedBox(QStringLiteral("Question Run:1:Q"));
    ASSERT_TRUE(late);
    WithdrawUnasked(QStringLiteral("Run:1:"));
    EXPECT_FALSE(late->isVisible());
    late->button(QMessageBox::Yes)->click();  // a late answer
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(late.isNull());
    EXPECT_TRUE(answered.empty());
    EXPECT_FALSE(UnaskedBoxOpen(QStringLiteral("Run:1:Q")));
    EXPECT_FALSE(UnaskedBoxOpen(QStringLiteral("Run:1:R")));
    EXPECT_TRUE(UnaskedBoxOpen(QStringLiteral("Run:2:Q")));
    ASSERT_EQ(OpenUnaskedBoxes().size(), 1);
    EXPECT_TRUE(ask(QStringLiteral("Run:1:Q"))) << "the next run's own question";
    CloseUnaskedBoxes();
    EXPECT_TRUE(answered.empty());
}

// Without the GUI (the quiet or a scripted service) an unasked box is asked
// and answered at once, as a modal box is.
TEST(GuiDialogs, UnaskedBoxOfAScriptedServiceIsAnsweredAtOnce)
{
    TScriptedDialogs scripted;
    TScopedDialogs scope(scripted);
    scripted.Push(mrNo);
    int answer = mrNone;
    EXPECT_TRUE(MessageDlgUnasked(QStringLiteral("K"), QStringLiteral("Go on?"), mtConfirmation, mbYesNo,
                                  [&answer](int r) { answer = r; }));
    EXPECT_EQ(answer, mrNo);
    EXPECT_FALSE(UnaskedBoxOpen(QStringLiteral("K")));
    ASSERT_EQ(scripted.Count(), 1);
    EXPECT_EQ(scripted.Requests()[0].Text, QStringLiteral("Go on?"));
}
