// The numeric edit and its keypad, driven as an operator drives them: typed
// texts with Return, clicks on the keypad's keys, the hardware keyboard.
#include "controls/gui/NumEdit.h"
#include "controls/gui/NumInput.h"
#include "core/ControlGlobals.h"
#include "core/LangManager.h"
#include "core/gui/LangComponent.h"
#include "core/gui/MQRVBases.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"
#include "platform/gui/Screen.h"
#include "tests/support/TestOutput.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Gives each test a shown window with a focused edit, catches message boxes in dialogs and counts
// OnChange in changes. The order of the members matters: scoped refers to dialogs, and the window
// goes first at the end, while the boxes are still caught.
struct NumEditUi : ::testing::Test {
    TScriptedDialogs dialogs;
    TScopedDialogs scoped{dialogs};
    QWidget window;
    TNumEdit* ed = nullptr;
    int changes = 0;
    void SetUp() override
    {
        // Touch input is off, so a click on the edit opens no keypad; tests that want one switch
        // it on themselves.
        TouchScreenInput = false;
        window.resize(300, 80);
        ed = new TNumEdit(nullptr, &window);
        ed->setGeometry(10, 10, 200, 30);
        ed->OnChange = [this] { ++changes; };
        window.show();
        // Key events and the focus checks need an active window, so it is activated before the
        // edit takes the focus.
        QApplication::setActiveWindow(&window);
        ed->setFocus();
    }
    // Both settings are global. Restoring them here works even when an ASSERT has left the test
    // early, so a comma as separator cannot reach the next test.
    void TearDown() override
    {
        TouchScreenInput = true;
        FormatSettings().DecimalSeparator = QLatin1Char('.');
    }
    // Replaces the whole text as a user would and commits it with Return; without selectAll the
    // keys would be added to the old text.
    void Type(const QString& s)
    {
        ed->selectAll();
        QTest::keyClicks(ed, s);
        QTest::keyClick(ed, Qt::Key_Return);
    }
    // Takes a key's caption or its name, such as "pnBackSpace". A failed ASSERT leaves this helper
    // but not the calling test.
    void ClickKey(TNumInputForm* f, const QString& caption)
    {
        TNumKey* k = f->Key(caption);
        ASSERT_NE(k, nullptr) << caption.toStdString();
        f->show();  // the operator taps keys of the keypad on the screen
        QTest::mouseClick(k, Qt::LeftButton);
    }
};

}  // namespace

TEST_F(NumEditUi, NewEditAndCommitTable)
{
    EXPECT_EQ(ed->text(), QStringLiteral("150000"));
    EXPECT_EQ(ed->Value(), 150000);
    ed->SetUnitStr(QStringLiteral("V"));
    ed->SetFracLen(1);
    // The prefix letter is enough without the unit: 2.5k is 2500, shown again with one decimal and
    // the unit as 2.5 kV.
    Type(QStringLiteral("2.5k"));
    EXPECT_DOUBLE_EQ(ed->Value(), 2500);
    EXPECT_EQ(ed->text().toStdString(), "2.5 kV");
    Type(QStringLiteral("abc"));
    EXPECT_DOUBLE_EQ(ed->Value(), 2500);
    EXPECT_EQ(ed->text().toStdString(), "2.5 kV");
    Type(QStringLiteral(",5"));
    EXPECT_DOUBLE_EQ(ed->Value(), 2500);
    // The separator decides what reads: the comma was refused above while the point was set, and
    // now 0,5 is taken as a half.
    FormatSettings().DecimalSeparator = QLatin1Char(',');
    ed->SetUnitStr(QString());
    Type(QStringLiteral("0,5"));
    EXPECT_DOUBLE_EQ(ed->Value(), 0.5);
    FormatSettings().DecimalSeparator = QLatin1Char('.');
    // The trailing m could also mean milli, which would give 0.005. The unit wins, so the value is
    // 5.
    ed->SetUnitStr(QStringLiteral("m"));  // a unit that is a prefix letter
    Type(QStringLiteral("5 m"));
    EXPECT_DOUBLE_EQ(ed->Value(), 5);
    // "abc" and ",5" were told, each in a box that does not wait.
    ASSERT_EQ(dialogs.Count(), 2);
    // No label was set, so the message calls the field "Value". It names the typed text as well as
    // the value that stays.
    EXPECT_EQ(dialogs.Requests()[0].Text.toStdString(), "Value: 'abc' does not read as a number.\r\nThe value stays 2.5 kV.");
    EXPECT_FALSE(dialogs.Requests()[0].Key.isEmpty());
    EXPECT_EQ(dialogs.Requests()[1].Text.toStdString(), "Value: ',5' does not read as a number.\r\nThe value stays 2.5 kV.");
}

// Typed texts that almost read (Return): refused with a word, the value and
// its text kept; on a signed field the typed text stays only when it read.
TEST_F(NumEditUi, TypedTextReadWholeOrRefused)
{
    ed->SetUnitStr(QStringLiteral("V"));
    ed->SetLabelStr(QStringLiteral("Voltage"));
    ed->SetNumLen(6);
    ed->SetFracLen(3);
    ed->SetKillZeros(true);
    ed->SetMin(-2250);
    ed->SetMax(2250);
    ed->SetValue(800);
    const QString shown = ed->text();
    changes = 0;
    // Each text starts like a number but does not read to its end: a prefix in the middle, a
    // second point, an exponent without digits, a foreign unit. 1e999 is beyond the range of a
    // double, and the last one is made of fullwidth digits.
    for (const char* t : {"1,5", "1k5", "+7x9", "+1k5", "1.5.3", "1e999", "1.5E", "1 A", "\uff15\uff10\uff10"}) {
        // Emptied for each text, so that the count of 1 below belongs to this text alone.
        dialogs.Clear();
        ed->setText(QString::fromUtf8(t));  // typed (fullwidth digits too)
        QTest::keyClick(ed, Qt::Key_Return);
        EXPECT_DOUBLE_EQ(ed->Value(), 800) << t;
        EXPECT_EQ(ed->text(), shown) << t;
        ASSERT_EQ(dialogs.Count(), 1) << t;
        EXPECT_TRUE(dialogs.Requests()[0].Text.startsWith(QStringLiteral("Voltage: '%1' does not read").arg(QString::fromUtf8(t))))
            << dialogs.Requests()[0].Text.toStdString();
    }
    EXPECT_EQ(changes, 0);
    // What reads whole behaves as before: "+1k" is 1 kV and stays as typed.
    dialogs.Clear();
    Type(QStringLiteral("+1k"));
    EXPECT_DOUBLE_EQ(ed->Value(), 1000);
    EXPECT_EQ(ed->text(), QStringLiteral("+1k"));
    Type(QStringLiteral("-1.5 kV"));
    EXPECT_DOUBLE_EQ(ed->Value(), -1500);
    EXPECT_EQ(dialogs.Count(), 0);
    // One change for each of the two texts taken; the refused ones above raised none.
    EXPECT_EQ(changes, 2);
}

// The rule of the roads that switch or store: typed text committed first,
// refused with a word that does not wait, nothing typed changes nothing.
TEST_F(NumEditUi, TakeShownValuesCommitsOrRefuses)
{
    ed->SetUnitStr(QStringLiteral("V"));
    ed->SetLabelStr(QStringLiteral("Voltage"));
    ed->SetFracLen(3);
    ed->SetKillZeros(true);
    ed->SetMax(2000);
    ed->SetValue(1500);
    changes = 0;
    // Nothing typed: nothing committed, no change.
    EXPECT_TRUE(TakeShownValues({ed}, QStringLiteral("Act")));
    EXPECT_EQ(changes, 0);
    // Typed, no Return: taken as shown.
    ed->selectAll();
    QTest::keyClicks(ed, QStringLiteral("100"));
    EXPECT_TRUE(ed->TextTyped());
    // A null entry in the list is passed over. The commit also formats the text, from 100 to 100
    // V.
    EXPECT_TRUE(TakeShownValues({nullptr, ed}, QStringLiteral("Act")));
    EXPECT_DOUBLE_EQ(ed->Value(), 100);
    EXPECT_EQ(ed->text(), QStringLiteral("100 V"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(dialogs.Count(), 0);
    // Does not read, beyond the limits: refused, the value shown again.
    struct TCase {
        const char* Typed;
        const char* Word;
    };
    // Two different refusals: 1k5 is no number at all, while 2500 reads well but lies above the
    // Max of 2000. Both messages begin with the name of the act.
    const TCase cases[] = {
        {"1k5", "Act.\r\nVoltage: '1k5' does not read as a number.\r\nThe value stays 100 V."},
        {"2500", "Act.\r\n'Voltage' between 0 V and 2 kV"},
    };
    for (const TCase& c : cases) {
        dialogs.Clear();
        ed->selectAll();
        QTest::keyClicks(ed, QString::fromUtf8(c.Typed));
        // This form takes a window and finds the edits inside it, instead of being given a list.
        EXPECT_FALSE(TakeShownValues(&window, QStringLiteral("Act"))) << c.Typed;
        EXPECT_DOUBLE_EQ(ed->Value(), 100) << c.Typed;
        EXPECT_EQ(ed->text(), QStringLiteral("100 V")) << c.Typed;
        // After a refusal the old value is shown again and the text no longer counts as typed, so
        // a second call would not refuse it once more.
        EXPECT_FALSE(ed->TextTyped());
        ASSERT_EQ(dialogs.Count(), 1) << c.Typed;
        EXPECT_EQ(dialogs.Requests()[0].Text.toStdString(), c.Word);
        EXPECT_FALSE(dialogs.Requests()[0].Key.isEmpty()) << "a box that does not wait";
    }
    EXPECT_EQ(changes, 1);
    // The owner's change handler puts another value back (a question answered No).
    ed->OnChange = [this] { ed->SetValue(100); };
    dialogs.Clear();
    ed->selectAll();
    QTest::keyClicks(ed, QStringLiteral("700"));
    EXPECT_FALSE(TakeShownValues({ed}, QStringLiteral("Act")));
    EXPECT_DOUBLE_EQ(ed->Value(), 100);
    ASSERT_EQ(dialogs.Count(), 1);
    EXPECT_EQ(dialogs.Requests()[0].Text.toStdString(), "Act.\r\nVoltage: '700' was not taken.\r\nThe value stays 100 V.");
}

TEST_F(NumEditUi, LimitsDeclineAndPlusSign)
{
    // A Min below zero makes the field signed, which is why a typed 5 is shown as +5.
    ed->SetMin(-10);
    ed->SetMax(10);
    ed->SetValue(1);
    // SetValue raises OnChange too, so the counter starts again after the setup.
    changes = 0;
    Type(QStringLiteral("5"));
    EXPECT_EQ(ed->text(), QStringLiteral("+5"));
    EXPECT_EQ(ed->Value(), 5);
    EXPECT_EQ(changes, 1);

    ed->SetMin(1);
    ed->SetMax(10);
    // Lets 0 pass although it lies outside 1 to 10.
    ed->AllowZero = true;
    Type(QStringLiteral("0"));
    EXPECT_EQ(ed->Value(), 0);
    EXPECT_EQ(changes, 2);

    ed->SetLabelStr(QStringLiteral("Max Voltage"));
    ed->SetValue(4);
    changes = 0;
    ASSERT_TRUE(ed->hasFocus());
    Type(QStringLiteral("20"));
    ASSERT_EQ(dialogs.Count(), 1);
    // The blanks behind 1 and 10 are the gap before the unit, which is empty here.
    EXPECT_EQ(dialogs.Requests()[0].Text.toStdString(), "'Max Voltage' between 1  and 10 ");
    EXPECT_EQ(ed->Value(), 4);
    EXPECT_EQ(ed->text(), QStringLiteral("4"));
    EXPECT_EQ(changes, 0);
    // The two negations amount to expecting true from CheckLimits for a value inside the limits.
    EXPECT_FALSE(ed->CheckLimits(false) == false);  // 4 is inside
    // Program code sets any value, without a message.
    ed->SetValue(50);
    EXPECT_EQ(ed->Value(), 50);
    EXPECT_EQ(dialogs.Count(), 1);
    // SetValue took 50 past the Max of 10 in silence. CheckLimits(true) is what reports it,
    // raising the count from 1 to 2.
    EXPECT_FALSE(ed->CheckLimits(true));
    EXPECT_EQ(dialogs.Count(), 2);
}

TEST_F(NumEditUi, SetValueRoundsToShownDigitsAndHint)
{
    ed->SetFracLen(2);
    changes = 0;
    // The stored value is rounded to the two decimals shown, so edit and value agree. This single
    // call raises OnChange twice, so a handler has to bear being called again for the same set.
    ed->SetValue(1.23456);
    EXPECT_DOUBLE_EQ(ed->Value(), 1.23);
    EXPECT_EQ(changes, 2);

    ed->SetUnitStr(QStringLiteral("V"));
    ed->SetNumLen(6);
    ed->SetFracLen(3);
    ed->SetKillZeros(true);
    ed->SetLabelStr(QStringLiteral("Max Voltage"));
    ed->SetMax(15000);
    ed->SetValue(15000);
    // Leading blanks keep the text seven characters long whatever the prefix: two before 15 kV,
    // three before 2 kV, four before 0 V. The hint uses the same format for both limits.
    EXPECT_EQ(ed->text(), QStringLiteral("  15 kV"));
    EXPECT_EQ(ed->toolTip(), QStringLiteral("'Max Voltage' between     0 V and   15 kV"));
    // The translation manager's by-name access.
    EXPECT_TRUE(ed->property("WithUnit").toBool());
    // Set by name, the value goes through the same formatting as SetValue, as the new text shows.
    ed->setProperty("Value", 2000.0);
    EXPECT_EQ(ed->text(), QStringLiteral("   2 kV"));
}

TEST_F(NumEditUi, ClickHandsOverToTheKeypad)
{
    // Touch off: nothing opens.
    int opened = 0;
    TScopedModalHook hook([&](TForm*) { ++opened; });
    // Preset to another result, so that mrOk afterwards proves the click itself wrote it, although
    // no keypad opened.
    ed->ModalResult = mrCancel;
    QTest::mouseClick(ed, Qt::LeftButton);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(ed->ModalResult, mrOk);

    TouchScreenInput = true;
    ed->SetUnitStr(QStringLiteral("V"));
    ed->SetValue(100);
    changes = 0;
    {
        // While this hook lives it stands in for the outer one. Both add to opened, so the 1 below
        // means that just one of them ran.
        TScopedModalHook cancel([&](TForm* f) {
            ++opened;
            ClickKey(static_cast<TNumInputForm*>(f), QStringLiteral("7"));
            ClickKey(static_cast<TNumInputForm*>(f), QStringLiteral("Cancel"));
        });
        QTest::mouseClick(ed, Qt::LeftButton);
    }
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(ed->ModalResult, mrCancel);
    EXPECT_EQ(ed->text(), QStringLiteral("100 V"));
    EXPECT_EQ(ed->Value(), 100);
    EXPECT_EQ(changes, 0);
    {
        TScopedModalHook ok([&](TForm* f) {
            auto* k = static_cast<TNumInputForm*>(f);
            // The first digit replaces the 100 handed over and the second is appended, giving 25.
            // The single change counted below covers the cancelled round as well.
            ClickKey(k, QStringLiteral("2"));
            ClickKey(k, QStringLiteral("5"));
            ClickKey(k, QStringLiteral("OK"));
        });
        QTest::mouseClick(ed, Qt::LeftButton);
    }
    EXPECT_EQ(ed->ModalResult, mrOk);
    EXPECT_EQ(ed->Value(), 25);
    EXPECT_EQ(ed->text(), QStringLiteral("25 V"));
    EXPECT_EQ(changes, 1);
    // Disabled: nothing opens.
    ed->setEnabled(false);
    ed->Click();
    EXPECT_EQ(ed->ModalResult, mrOk);
}

TEST_F(NumEditUi, KeypadKeysAndLimits)
{
    // Runs with themes off and on, because size, texts and visible keys must not depend on the
    // look. The switch is global and is turned off again after the loop.
    for (bool themes : {false, true}) {
        SetThemesEnabled(themes);
        TNumInputForm f(nullptr, &window);
        f.SetMin(0);
        f.SetMax(15000);
        f.SetParams(15000, QStringLiteral("V"), true, QString(), 6, 3, false, 1, true);
        f.show();
        EXPECT_EQ(f.size(), QSize(511, 423));
        EXPECT_EQ(f.Display()->toPlainText(), QStringLiteral("  15 kV "));
        EXPECT_TRUE(f.PrefixKeyButton(4)->isVisible());
        EXPECT_TRUE(f.PrefixKeyButton(5)->isVisible());
        EXPECT_FALSE(f.PrefixKeyButton(6)->isVisible());
        // Button 5 carries kV and is bold, matching the 15 kV in the display, while the next
        // larger prefix stays hidden.
        EXPECT_TRUE(f.PrefixKeyButton(5)->Bold());
        EXPECT_EQ(f.PrefixKeyButton(5)->text(), QStringLiteral("kV"));
        EXPECT_TRUE(f.HelpPanel()->isVisible());
        EXPECT_EQ(f.HelpLabelText(), QStringLiteral("Please enter value between     0 V and   15 kV"));
        f.grab().save(TestOutputPath(themes ? QStringLiteral("num_keypad_themed.png")
                                            : QStringLiteral("num_keypad.png")));
        f.hide();
    }
    SetThemesEnabled(false);

    TNumInputForm f(nullptr, &window);
    f.SetMin(0);
    f.SetMax(15000);
    f.SetParams(15000, QStringLiteral("V"), true, QString(), 6, 3, false, 1, true);
    f.show();
    // The first digit replaces the shown entry.
    ClickKey(&f, QStringLiteral("2"));
    EXPECT_EQ(f.ValueStr, QStringLiteral("2"));
    ClickKey(&f, QStringLiteral("5"));
    // The digits were replaced but the prefix was not: 2 and 5 are still read in kV, so the value
    // is 25000.
    EXPECT_EQ(f.Display()->toPlainText(), QStringLiteral("25 kV "));
    EXPECT_DOUBLE_EQ(f.GetValue(), 25000);
    // OK and Enter outside the limits: the message, the keypad stays open.
    ClickKey(&f, QStringLiteral("OK"));
    QTest::keyClick(&f, Qt::Key_Return);
    ASSERT_EQ(dialogs.Count(), 2);
    EXPECT_EQ(dialogs.Requests()[0].Text, QStringLiteral("Value has to be between     0 V and   15 kV"));
    EXPECT_EQ(dialogs.Requests()[1].Text, dialogs.Requests()[0].Text);
    EXPECT_EQ(f.ModalResult(), mrNone);
    // Sign, exponent, backspace.
    ClickKey(&f, QStringLiteral("+/-"));
    EXPECT_EQ(f.ValueStr, QStringLiteral("-25"));
    ClickKey(&f, QStringLiteral("+/-"));
    EXPECT_EQ(f.ValueStr, QStringLiteral("+25"));
    ClickKey(&f, QStringLiteral("exp"));
    ClickKey(&f, QStringLiteral("+/-"));
    EXPECT_EQ(f.ValueStr, QStringLiteral("+25E-"));
    ClickKey(&f, QStringLiteral("+/-"));
    EXPECT_EQ(f.ValueStr, QStringLiteral("+25E+"));
    // The first backspace takes the exponent's plus and the second takes the E.
    ClickKey(&f, QStringLiteral("pnBackSpace"));
    ClickKey(&f, QStringLiteral("pnBackSpace"));
    EXPECT_EQ(f.ValueStr, QStringLiteral("+25"));
    // Undo brings the handed-over entry back.
    ClickKey(&f, QStringLiteral("Undo"));
    EXPECT_EQ(f.Display()->toPlainText(), QStringLiteral("  15 kV "));
    // Hardware digits: the first empties the entry.
    f.IsFirstKey = true;
    QTest::keyClicks(&f, QStringLiteral("1.5"));
    EXPECT_EQ(f.ValueStr, QStringLiteral("1.5"));
    QTest::keyClick(&f, Qt::Key_Return);
    EXPECT_EQ(f.ModalResult(), mrOk);
    // The restored entry brought its kV back, so 1.5 means 1500. That is inside the limits, and
    // Return closes the keypad this time.
    EXPECT_DOUBLE_EQ(f.GetValue(), 1500);

    // AllowZero lets 0 through; Empty empties the display.
    TNumInputForm z(nullptr, &window);
    z.SetMin(1);
    z.SetMax(10);
    z.SetParams(5, QString(), false, QString(), 0, 0, false, 1, false);
    z.AllowZero = true;
    z.AllowEmpty = true;
    z.show();
    // Clear leaves 0, which is below the Min of 1. OK still closes the keypad because AllowZero is
    // set.
    ClickKey(&z, QStringLiteral("Clear"));
    ClickKey(&z, QStringLiteral("OK"));
    EXPECT_EQ(z.ModalResult(), mrOk);
    ClickKey(&z, QStringLiteral("Empty"));
    EXPECT_EQ(z.Display()->toPlainText(), QString());
    EXPECT_EQ(z.GetValue(), 0);
    // Still the two messages from the 25 kV entry: neither the zero nor the empty display added
    // one.
    EXPECT_EQ(dialogs.Count(), 2);

    // The edit as the operator sees it.
    ed->SetUnitStr(QStringLiteral("V"));
    ed->SetNumLen(6);
    ed->SetValue(15000);
    window.grab().save(TestOutputPath(QStringLiteral("num_edit.png")));
}

TEST(NumKeypad, TranslatedByTheSharedManager)
{
    TScriptedDialogs dialogs;
    TScopedDialogs scoped(dialogs);
    TTempFolder dir;
    const QByteArray title = "Keypad Test";
    // The keypad's texts live in the common language file (Windows-1252).
    WriteFileBytes(dir.File("Deutsch.lan"), "[" + title + "]\r\nLanguage=\"Deutsch\"\r\nCommonLanguageFile=\"Common.ori\"\r\n");
    // \xF6 and \xFC are the single Windows-1252 bytes of the two umlauts. The literal is split
    // before "ck" because c is a hexadecimal digit and would be taken into the escape.
    WriteFileBytes(dir.File("Common.ori"), "[Common]\r\nLanguage=\"Deutsch\"\r\n\r\n[NumInputForm]\r\n"
                                           "NumInputForm.Caption=\"Eingabe\"\r\npnClear.Caption=\"L\xF6schen\"\r\n"
                                           "pnUndo.Caption=\"Zur\xFC" "ck\"\r\nbnCancel.List[0]=\"\"Abbruch\",0\"\r\n");
    InstallLangFormTexts();
    TLangManager lm;
    // Title and folder come before SetLanguage, since together they tell where the chosen language
    // is to be found.
    lm.SetApplicationTitle(QString::fromUtf8(title));
    lm.SetLanguageFolder(dir.Path());
    lm.SetLanguage(QStringLiteral("Deutsch"));
    CreateMQRVBase()->SetLM(&lm);
    {
        // Built after the manager is in place, and in a block of its own so that it is gone before
        // the manager is taken away.
        TNumInputForm f;
        EXPECT_EQ(f.windowTitle(), "Eingabe");
        EXPECT_EQ(f.Key("Clear")->Caption(), QString::fromUtf8("L\u00F6schen"));
        f.show();
        // Keys are still found by their first names after the translation: Undo finds the key that
        // now shows the German word. The 7 has no entry in the file and keeps its caption.
        EXPECT_EQ(f.Key("Undo")->Caption(), QString::fromUtf8("Zur\u00FCck"));
        EXPECT_EQ(f.Key("Cancel")->Caption(), "Abbruch");
        EXPECT_EQ(f.Key("7")->Caption(), "7");
        f.grab().toImage().save(TestOutputPath(QStringLiteral("num_keypad_translated.png")));
    }
    // The shared base outlives this test while lm is a local object, so the pointer is cleared
    // before lm is destroyed.
    MQRVBase->SetLM(nullptr);
}
