// The real message box of the GUI dialog service: its default button (what
// Enter answers) is the request's default result.
#include "platform/Dialogs.h"
#include "platform/gui/GuiDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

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
