// The hexadecimal edit and its keypad, clicked offscreen and answered through
// the modal hook.
#include "controls/gui/HexEdit.h"
#include "controls/gui/Gradients.h"
#include "core/ControlGlobals.h"
#include "tests/support/TestOutput.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Finds a key by its text or by its name, such as "pnOk", and clicks its middle. A failed ASSERT
// leaves just this helper: the key is not touched, but the calling test goes on.
void Tap(TfmHexInput* f, const char* key)
{
    TExtStaticText* k = f->Key(QString::fromLatin1(key));
    ASSERT_NE(k, nullptr) << key;
    QTest::mouseClick(k, Qt::LeftButton);
}
}  // namespace

TEST(HexEdit, TextsOfTheEdit)
{
    // 0x21253A is 2172218, shown with eight digits until NumLen is set.
    THexEdit ed;
    EXPECT_EQ(ed.text(), QStringLiteral("0x0021253A"));
    EXPECT_EQ(ed.Value(), 2172218u);
    ed.SetNumLen(4);
    ed.SetLabelStr(QStringLiteral("Value"));
    // SetValue writes the bare number into the edit, while GetTextStr puts the label in front.
    // Four digits turn 10 into 000A.
    ed.SetValue(10);
    EXPECT_EQ(ed.GetTextStr(), QStringLiteral("Value= 0x000A"));
    EXPECT_EQ(ed.text(), QStringLiteral("0x000A"));
    // The length is the same as before, yet the text is rewritten: the writer does not skip an
    // unchanged value.
    ed.SetNumLen(4);  // the NumLen writer shows the labelled text
    EXPECT_EQ(ed.text(), QStringLiteral("Value= 0x000A"));
}

TEST(HexEdit, KeypadModelKeys)
{
    THexKeypadModel m;
    EXPECT_EQ(m.DisplayText(), QStringLiteral("Clock= 0x0003347"));
    // The value is padded to the eight digits asked for. The selection starts behind "Value= ",
    // which is seven characters long, so it covers the number and not the label.
    m.AssignVal(0, QStringLiteral("Value"), 8);
    EXPECT_EQ(m.DisplayText(), QStringLiteral("Value= 0x00000000"));
    EXPECT_EQ(m.SelStart(), 7);
    // ClearKey leaves "0x0" and digits are appended to it, hence 0x01F with its leading zero. The
    // blank in "F " is dropped. ShowKey pads to full length, and UndoKey goes back to the value
    // given to AssignVal.
    m.ClearKey();
    m.DigitKey(QStringLiteral("1"));
    m.DigitKey(QStringLiteral("F "));
    EXPECT_EQ(m.ValueStr, QStringLiteral("0x01F"));
    m.ShowKey();
    EXPECT_EQ(m.ValueStr, QStringLiteral("0x0000001F"));
    EXPECT_EQ(m.GetValue(), 31u);
    m.UndoKey();
    EXPECT_EQ(m.ValueStr, QStringLiteral("0x00000000"));
    // More than eight digits keep the low 32 bits.
    m.SetValueStr(QStringLiteral("0x123456789"));
    EXPECT_EQ(m.GetValue(), 0x23456789u);
    m.SetValueStr(QString());
    EXPECT_EQ(m.ValueStr, QStringLiteral("0x0"));
}

TEST(HexEdit, KeypadClickedOffscreen)
{
    // A global switch: without it the clicks below would open no keypad. The test sets it to true
    // again at its end.
    TouchScreenInput = true;
    QWidget window;
    window.resize(300, 100);
    auto* ed = new THexEdit(nullptr, &window);
    ed->setGeometry(10, 10, 200, 26);
    ed->SetNumLen(4);
    ed->SetLabelStr(QStringLiteral("Value"));
    ed->SetValue(10);
    window.show();

    // Backspace stops at the prefix; OK takes the entry.
    {
        // The hook has to stand before Click, which runs it while the keypad is open. The block
        // ends its life, so the next part can install its own. The cast relies on the keypad being
        // the form that Click opens.
        TScopedModalHook hook([](TForm* f) {
            auto* kb = static_cast<TfmHexInput*>(f);
            EXPECT_EQ(kb->Display()->toPlainText(), QStringLiteral("Value= 0x000A"));
            EXPECT_EQ(kb->Display()->textCursor().selectedText(), QStringLiteral("0x000A"));
            f->show();
            f->grab().save(TestOutputPath(QStringLiteral("HexInput_keypad.png")));
            Tap(kb, "Clear");
            Tap(kb, "5");
            EXPECT_EQ(kb->ValueStr, QStringLiteral("0x05"));
            // Sets the entry without the leading zero that Clear left, so that one backspace is
            // enough to reach the bare prefix.
            kb->SetValueStr(QStringLiteral("0x5"));
            Tap(kb, "pnBackSpace");
            EXPECT_EQ(kb->ValueStr, QStringLiteral("0x"));
            EXPECT_EQ(kb->GetValue(), 0u);
            Tap(kb, "pnBackSpace");
            Tap(kb, "pnBackSpace");
            EXPECT_EQ(kb->ValueStr, QStringLiteral("0x"));
            // A digit after the bare prefix makes 0x7, and B then makes 0x7B, which is 7 * 16 + 11
            // = 123.
            Tap(kb, "7");
            EXPECT_EQ(kb->GetValue(), 7u);  // the digit typed, not 0
            Tap(kb, "B");
            EXPECT_EQ(kb->Display()->toPlainText(), QStringLiteral("Value= 0x7B"));
            Tap(kb, "pnOk");
        });
        ed->Click();
    }
    EXPECT_EQ(ed->ModalResult, mrOk);
    EXPECT_EQ(ed->Value(), 0x7Bu);
    // The keypad's entry had two digits; the edit writes the value again with its own four.
    EXPECT_EQ(ed->text(), QStringLiteral("0x007B"));

    // Cancel leaves value and text.
    {
        TScopedModalHook hook([](TForm* f) {
            auto* kb = static_cast<TfmHexInput*>(f);
            Tap(kb, "Clear");
            Tap(kb, "F");
            Tap(kb, "pnCancel");
        });
        ed->Click();
    }
    EXPECT_EQ(ed->ModalResult, mrCancel);
    EXPECT_EQ(ed->Value(), 0x7Bu);
    EXPECT_EQ(ed->text(), QStringLiteral("0x007B"));

    // Typed text changes nothing; with Value 0 the keypad starts from it.
    ed->setFocus();
    // setText changes what is shown but not Value. The keypad starts from the text just when Value
    // is 0, so SetValue(0) has to come before the second setText, as it rewrites the text.
    ed->setText(QStringLiteral("0x00FF"));
    EXPECT_EQ(ed->Value(), 0x7Bu);
    ed->SetValue(0);
    ed->setText(QStringLiteral("0x00FF"));
    {
        TScopedModalHook hook([](TForm* f) {
            auto* kb = static_cast<TfmHexInput*>(f);
            EXPECT_EQ(kb->ValueStr, QStringLiteral("0x00FF"));
            // Undo returns to the entry the keypad opened with, which here is the typed text and
            // not the value 0.
            Tap(kb, "pnUndo");
            EXPECT_EQ(kb->ValueStr, QStringLiteral("0x00FF"));
            Tap(kb, "pnOk");
        });
        QTest::mouseClick(ed, Qt::LeftButton);
    }
    EXPECT_EQ(ed->Value(), 0xFFu);
    TouchScreenInput = false;
    const int before = ed->ModalResult;
    QTest::mouseClick(ed, Qt::LeftButton);  // desktop: nothing opens
    EXPECT_EQ(ed->ModalResult, before);
    TouchScreenInput = true;
}
