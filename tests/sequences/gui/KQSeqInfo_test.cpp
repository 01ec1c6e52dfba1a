// The prompt window and the run window: buttons per prompt kind, the 5 s
// self-confirmation on the manual clock (never for an input), OK and Break
// answers, the input modes, and the run window's Break and position.
#include "sequences/gui/KQSeqInfo.h"
#include "sequences/gui/KQSeqRun.h"

#include "controls/gui/AscEdit.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "engine/KQFolders.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "tests/support/TestOutput.h"

#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

class TSeqInfoFixture : public ::testing::Test {
protected:
    TManualClock Clock{50000};
    TScopedClock ClockScope{Clock};
    TSeqInfo P;

    void SetUp() override
    {
        P.resize(360, 220);
        P.SetText(QStringLiteral("<h3>Liquid Heating 4861#1</h3><p>High voltage comes on.</p>"), true);
    }
    // Time passes; the poll timer looks.
    void Pass(uint32_t Ms)
    {
        Clock.Advance(Ms);
        P.Poll();
    }
};

TEST_F(TSeqInfoFixture, MessageWithSelfConfirmationAnswersOkAfterFiveSeconds)
{
    P.SkipHVOnMsg = true;
    P.show();
    EXPECT_FALSE(P.bnOk->isVisible());
    EXPECT_FALSE(P.bnBreak->isVisible());
    EXPECT_TRUE(P.TimerActive());
    Pass(4999);
    EXPECT_TRUE(P.isVisible());
    EXPECT_EQ(P.ModalResult(), mrNone);
    Pass(1);
    EXPECT_FALSE(P.isVisible());
    EXPECT_EQ(P.ModalResult(), mrOk);
    EXPECT_FALSE(P.TimerActive());
    // Once: a later poll does nothing to the next answer.
    P.SetModalResult(mrNone);
    Pass(10000);
    EXPECT_EQ(P.ModalResult(), mrNone);
}

TEST_F(TSeqInfoFixture, PromptsWithButtonsNeverAnswerByThemselves)
{
    struct TCase {
        const char* Name;
        bool Skip;
        int Input;  // 0 none, 1 text, 2 number
    };
    const TCase cases[] = {{"plain message", false, 0}, {"text input, skip", true, 1}, {"number input, skip", true, 2},
                           {"text input", false, 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        P.SetModalResult(mrNone);
        P.SkipHVOnMsg = c.Skip;
        P.SetIsAsciiInput(c.Input == 1);
        P.SetIsNumInput(c.Input == 2);
        P.show();
        EXPECT_TRUE(P.bnOk->isVisible());
        EXPECT_TRUE(P.bnBreak->isVisible());
        EXPECT_EQ(P.edAsciiInput->isVisible(), c.Input == 1);
        EXPECT_EQ(P.edNumInput->isVisible(), c.Input == 2);
        EXPECT_FALSE(P.TimerActive());
        Pass(60000);
        EXPECT_TRUE(P.isVisible());
        EXPECT_EQ(P.ModalResult(), mrNone);
        P.hide();
    }
}

TEST_F(TSeqInfoFixture, OkAndBreakAnswerAndClose)
{
    P.show();
    QTest::mouseClick(P.bnBreak, Qt::LeftButton);
    EXPECT_EQ(P.ModalResult(), mrCancel);
    EXPECT_FALSE(P.isVisible());
    EXPECT_EQ(P.bnBreak->State(), 0);

    P.SetModalResult(mrNone);
    P.bnBreak->SetState(1);
    P.show();
    EXPECT_EQ(P.bnBreak->Caption(), QStringLiteral("Cancel"));
    QTest::mouseClick(P.bnOk, Qt::LeftButton);
    EXPECT_EQ(P.ModalResult(), mrOk);
    EXPECT_FALSE(P.isVisible());

    // Enter is OK, Escape is Break.
    P.SetModalResult(mrNone);
    P.show();
    QTest::keyClick(&P, Qt::Key_Escape);
    EXPECT_EQ(P.ModalResult(), mrCancel);
    P.SetModalResult(mrNone);
    P.show();
    QTest::keyClick(&P, Qt::Key_Return);
    EXPECT_EQ(P.ModalResult(), mrOk);
}

TEST_F(TSeqInfoFixture, InputModesExcludeEachOtherAndEnlargeTheText)
{
    P.SetIsNumInput(true);
    EXPECT_TRUE(P.IsNumInput());
    EXPECT_TRUE(P.RichEdit1->font().bold());
    EXPECT_EQ(P.RichEdit1->font().pointSize(), 14);
    P.SetIsAsciiInput(true);
    EXPECT_TRUE(P.IsAsciiInput());
    EXPECT_FALSE(P.IsNumInput());
    P.show();
    EXPECT_TRUE(P.edAsciiInput->isVisible());
    EXPECT_FALSE(P.edNumInput->isVisible());
    QTest::keyClicks(P.edAsciiInput, "Oil S1");
    EXPECT_EQ(P.edAsciiInput->Text(), QStringLiteral("Oil S1"));
    // Nothing overlaps: the text above the input above the buttons.
    EXPECT_LE(P.RichEdit1->geometry().bottom(), P.edAsciiInput->geometry().top());
    EXPECT_LE(P.edAsciiInput->geometry().bottom(), P.bnOk->geometry().top());
    QImage png(P.size(), QImage::Format_ARGB32);
    P.render(&png);
    png.save(TestOutputPath(QStringLiteral("SeqInfo_input_prompt.png")));
}

// Keys typed to the window as the window system delivers them: to the
// window's focused widget, with no click.
void SeqInfoTypeToWindow(QWidget& Window, const QString& Text)
{
    QWindow* w = Window.windowHandle();
    ASSERT_NE(w, nullptr);
    for (const QChar c : Text)
        QTest::keyClick(w, c.toLatin1());
    QTest::keyClick(w, Qt::Key_Return);
}

// One window through a run's prompts, shown as the run shows them: a typed
// answer replaces the default (selected as the prompt comes up), the number
// prompts give the number typed, and Return on a message or yes/no prompt
// is its OK.
TEST_F(TSeqInfoFixture, TypedAnswersReachThePromptWithoutAClick)
{
    struct TCase {
        const char* Name;
        int Input;  // 0 message, 1 text, 2 number
        bool Break;
        QString Default;
        double NumDefault;
        QString Typed;
        QString Text;   // the text answer
        double Number;  // the number answer
    };
    const TCase cases[] = {
        {"text", 1, true, QStringLiteral("Oil S6"), 0, QStringLiteral("Oil 2.5kV seq"), QStringLiteral("Oil 2.5kV seq"), 0},
        {"integer", 2, true, QString(), 7, QStringLiteral("42"), QString(), 42},
        {"message", 0, false, QString(), 0, QString(), QString(), 0},
        {"double", 2, true, QString(), 5, QStringLiteral("37"), QString(), 37},
        {"text again", 1, true, QStringLiteral("Def"), 0, QStringLiteral("Typed"), QStringLiteral("Typed"), 0},
        {"yes/no", 0, true, QString(), 0, QString(), QString(), 0},
        {"default kept", 1, true, QStringLiteral("Oil S6"), 0, QString(), QStringLiteral("Oil S6"), 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // As the run sets the prompt up and shows it.
        P.edAsciiInput->SetText(c.Default);
        P.edNumInput->SetValue(c.NumDefault);
        P.SetModalResult(mrNone);
        P.SetText(QStringLiteral("Question?"), false);
        P.BreakAllowed = c.Break;
        P.SetIsAsciiInput(c.Input == 1);
        P.SetIsNumInput(c.Input == 2);
        P.hide();
        P.show();
        P.raise();
        P.activateWindow();
        if (c.Input == 1) {
            EXPECT_EQ(P.focusWidget(), P.edAsciiInput);
            EXPECT_EQ(P.edAsciiInput->selectedText(), c.Default);
        } else if (c.Input == 2) {
            EXPECT_EQ(P.focusWidget(), P.edNumInput);
            EXPECT_TRUE(P.edNumInput->hasSelectedText());
        }
        SeqInfoTypeToWindow(P, c.Typed);
        EXPECT_EQ(P.ModalResult(), mrOk);
        EXPECT_FALSE(P.isVisible());
        if (c.Input == 1) {
            EXPECT_EQ(P.edAsciiInput->Text(), c.Text);
        } else if (c.Input == 2) {
            EXPECT_EQ(P.edNumInput->Value(), c.Number);
        }
    }
}

// A number prompt answered with a text that does not read whole ("1k5",
// "1,5" where the decimal sign is a point): the prompt stays open with its
// default and a word that does not wait; a number that reads answers it.
TEST_F(TSeqInfoFixture, NumberPromptTakesOnlyANumberThatReads)
{
    TScriptedDialogs dialogs;
    SetDialogService(&dialogs);
    P.edNumInput->SetValue(7);
    P.SetModalResult(mrNone);
    P.SetText(QStringLiteral("Voltage?"), false);
    P.BreakAllowed = true;
    P.SetIsNumInput(true);
    P.show();
    P.raise();
    P.activateWindow();
    for (const char* t : {"1k5", "1,5"}) {
        SCOPED_TRACE(t);
        P.edNumInput->setFocus();
        P.edNumInput->selectAll();
        SeqInfoTypeToWindow(P, QString::fromLatin1(t));
        EXPECT_EQ(P.ModalResult(), mrNone);
        EXPECT_TRUE(P.isVisible());
        EXPECT_EQ(P.edNumInput->Value(), 7);
        ASSERT_GE(dialogs.Count(), 1);
        EXPECT_TRUE(dialogs.Requests().back().Text.contains(QStringLiteral("does not read as a number")))
            << dialogs.Requests().back().Text.toStdString();
        EXPECT_FALSE(dialogs.Requests().back().Key.isEmpty());
    }
    P.edNumInput->setFocus();
    P.edNumInput->selectAll();
    SeqInfoTypeToWindow(P, QStringLiteral("15"));
    EXPECT_EQ(P.ModalResult(), mrOk);
    EXPECT_EQ(P.edNumInput->Value(), 15);
    SetDialogService(nullptr);
}

TEST_F(TSeqInfoFixture, PromptPicture)
{
    P.show();
    QImage png(P.size(), QImage::Format_ARGB32);
    P.render(&png);
    png.save(TestOutputPath(QStringLiteral("SeqInfo_prompt.png")));
    EXPECT_TRUE(P.RichEdit1->toPlainText().contains(QStringLiteral("High voltage comes on.")));
}

TEST(TSeqRunFormTest, BreakStopsItsRunnerAndStoresThePosition)
{
    QTemporaryDir dir;
    const QString saved = KQWinCFGFileName;
    KQWinCFGFileName = dir.path() + QStringLiteral("/kq.cfg");
    {
        TSeqRunForm w;
        std::vector<int> stopped;
        w.OnBreak = [&](int Tag) { stopped.push_back(Tag); };
        w.Tag = 1;
        w.mmSource->setPlainText(QStringLiteral("BEGIN\nEND."));
        w.show();
        EXPECT_EQ(w.size(), QSize(300, 177 + w.Panel1->height()));
        w.move(120, 130);
        const QPoint at = w.pos();
        QTest::mouseClick(w.bnBreak, Qt::LeftButton);
        EXPECT_EQ(stopped, std::vector<int>{1});
        EXPECT_FALSE(w.isVisible());
        TIniFile ini(KQWinCFGFileName);
        EXPECT_EQ(ini.ReadInteger("SeqRunForm", "Left[1]", -1), at.x());
        EXPECT_EQ(ini.ReadInteger("SeqRunForm", "Top[1]", -1), at.y());

        // A Tag outside the runners only stores and closes.
        w.Tag = 5;
        w.mmSource->hide();
        w.show();
        EXPECT_EQ(w.size(), QSize(150, 75));
        EXPECT_NEAR(w.bnBreak->geometry().center().x(), w.Panel1->width() / 2, 1);
        QTest::mouseClick(w.bnBreak, Qt::LeftButton);
        EXPECT_EQ(stopped.size(), 1u);

        TSeqRunForm again;
        again.Tag = 1;
        again.LoadSettings();
        EXPECT_EQ(again.pos(), at);
    }
    KQWinCFGFileName = saved;
}

}  // namespace
