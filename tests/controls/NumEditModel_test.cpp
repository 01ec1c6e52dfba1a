// The reader of typed values and the keypad's entry, without a window.
#include "controls/NumEditModel.h"

#include <gtest/gtest.h>

// Checks how typed text becomes a number, first through ReadNumEditText alone and then through the
// keypad model that a field fills and an operator edits. The reader cases are tables of text, unit
// and expected result. The keypad cases start with SetParams, change the entry by keys or paste,
// and then look at the text, the chosen prefix letter or the value. The last test also asks
// OkAllowed before it takes the value, because GetValue alone does not tell an unreadable entry
// from a zero. The decimal separator is shared state outside the model, so the cases that depend
// on it set it first.
TEST(NumEditModel, ReaderAndPlusSign)
{
    struct Case { const char* text; const char* unit; bool withUnit; double factor; bool ok; double x; };
    const Case cases[] = {
        {"2.5k", "V", true, 1, true, 2500},
        {"2.5 kV", "V", true, 1, true, 2500},
        {"abc", "V", true, 1, false, 0},
        {",5", "", false, 1, false, 0},
        {"5 m", "m", true, 1, true, 5},
        {"  -3", "", false, 1, true, -3},
        {"5", "V", true, 1000, true, 5000},  // a bare number counts in the fixed prefix
        {"", "", false, 1, false, 0},
    };
    for (const Case& c : cases) {
        double x = 0;
        EXPECT_EQ(ReadNumEditText(QString::fromUtf8(c.text), QString::fromUtf8(c.unit), c.withUnit, c.factor, x),
                  c.ok)
            << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(x, c.x) << c.text;
        }
    }
    EXPECT_EQ(WithPlusSign("5"), QStringLiteral("+5"));
    // The sign takes the place of one leading blank, so padded text keeps its width of three
    // characters; without a blank, as in "5", the text grows by one.
    EXPECT_EQ(WithPlusSign("  5"), QStringLiteral(" +5"));
    EXPECT_EQ(WithPlusSign("+5"), QStringLiteral("+5"));
}

TEST(NumEditModel, KeypadEntry)
{
    TNumKeypadModel m;
    // 15000 is split into the digits 15 and the prefix letter k, which are held apart in ValueStr
    // and Idx.
    m.SetParams(15000, "V", true, QString(), 6, 3, false, 1, true);
    EXPECT_EQ(m.ValueStr, QStringLiteral("  15"));
    EXPECT_EQ(m.Idx, QLatin1Char('k'));
    EXPECT_EQ(m.DisplayText(), QStringLiteral("  15 kV "));
    // A prefix key swaps the letter and leaves the digits alone, so 15 k becomes 15 M and the
    // value grows a thousandfold.
    m.PrefixKey(6, true);  // M
    EXPECT_DOUBLE_EQ(m.GetValue(), 15e6);
    // An exponent needs a number before it, so on an empty entry the key puts a 0 there first.
    m.ValueStr.clear();
    m.ExpKey();
    EXPECT_EQ(m.ValueStr, QStringLiteral("0E"));
    // Deleting the last digit leaves 0, not an empty entry.
    m.ValueStr = "7";
    m.BackspaceKey();
    EXPECT_EQ(m.ValueStr, QStringLiteral("0"));
    // Without a unit Show keeps the number.
    TNumKeypadModel n;
    n.SetParams(150000, QString(), false, QString(), 0, 0, false, 1, false);
    n.ShowKey();
    EXPECT_DOUBLE_EQ(n.GetValue(), 150000);
    // With "%" Undo brings back all digits.
    TNumKeypadModel p;
    p.SetParams(12.345, "%", true, QString(), 0, 3, false, 1, false);
    p.ClearKey();
    p.UndoKey();
    EXPECT_DOUBLE_EQ(p.GetValue(), 12.345);
    // Paste of a copied display with a label.
    TNumKeypadModel q;
    // The field starts at 1 V, so the k expected below has to come from the pasted text.
    q.SetParams(1, "V", true, "Max Voltage", 6, 3, false, 1, true);
    q.Paste("Max Voltage = 15 kV");
    EXPECT_EQ(q.ValueStr, QStringLiteral("15"));
    EXPECT_EQ(q.Idx, QLatin1Char('k'));
    // A text that is no number: GetValueStr does not throw.
    q.ValueStr = "x?";
    // An unreadable entry gives 0 here, the same as a real zero.
    EXPECT_EQ(q.GetValue(), 0);
    EXPECT_FALSE(q.GetValueStr(true).isEmpty());
}

#include "platform/FormatSettings.h"

#include <functional>

namespace {

// The decimal separator of the case, put back afterwards.
struct TNumEditSeparator {
    // ReadNumEditText gets no separator as a parameter and follows this setting, so it has to be
    // set before the call.
    explicit TNumEditSeparator(QChar Sep) { FormatSettings().DecimalSeparator = Sep; }
    ~TNumEditSeparator() { FormatSettings().DecimalSeparator = QLatin1Char('.'); }
};

}  // namespace

// Texts that almost read: the whole text is one number of the field's unit
// (with at most one prefix letter), or nothing.
TEST(NumEditModel, ReadsTheWholeTextOrNothing)
{
    struct Case {
        const char* text;
        const char* unit;
        char sep;
        bool ok;
        double x;
    };
    // The same text can change its result with sep: "1,5" reads as 1.5 with a comma and is refused
    // with a point. "1e308k" fits a double until the k multiplies it by 1000, so the range has to
    // hold for the scaled result too.
    const Case cases[] = {
        {"1500", "V", '.', true, 1500},
        {"2.5 kV", "V", '.', true, 2500},
        {"1 V", "V", '.', true, 1},  // the unit alone is no prefix
        {"5V ", "V", '.', true, 5},
        {"2 \u00b5V", "V", '.', true, 2e-6},
        {"2 uV", "V", '.', true, 2e-6},
        {"- 3", "", '.', true, -3},
        {"+5", "V", '.', true, 5},
        {"0.", "", '.', true, 0},
        {".5", "", '.', true, 0.5},
        {"1e3", "", '.', true, 1000},
        {"1,5", "", ',', true, 1.5},
        {"1.5", "", ',', true, 1.5},  // the keypad's point is always taken
        {"5 mm", "m", '.', true, 0.005},
        {"1k5", "V", '.', false, 0},
        {"+1k5", "V", '.', false, 0},
        {"+7x9", "V", '.', false, 0},
        {"1.5.3", "V", '.', false, 0},
        {"1,5", "V", '.', false, 0},
        {",5", "", ',', false, 0},
        {"1.5E", "V", '.', false, 0},
        {"1.5E k", "V", '.', false, 0},
        {"1e999", "V", '.', false, 0},
        {"1e308k", "V", '.', false, 0},
        {"abc", "V", '.', false, 0},
        {"\uff15\uff10\uff10", "V", '.', false, 0},  // fullwidth digits
        {"5 e3", "", '.', false, 0},
        {"1 A", "V", '.', false, 0},
        {"1 kA", "V", '.', false, 0},
        {"5 kk", "V", '.', false, 0},
        {"5 V V", "V", '.', false, 0},
        {"5 Hz", "V", '.', false, 0},
        {"1 5", "", '.', false, 0},
        {"-", "", '.', false, 0},
        {".", "", '.', false, 0},
    };
    for (const Case& c : cases) {
        // The object needs a name: an unnamed temporary would reset the separator before the
        // reader runs.
        const TNumEditSeparator sep{QLatin1Char(c.sep)};
        const QString unit = QString::fromUtf8(c.unit);
        // No case yields -7, so finding it afterwards shows that a refused text leaves the
        // caller's variable untouched.
        double x = -7;
        EXPECT_EQ(ReadNumEditText(QString::fromUtf8(c.text), unit, !unit.isEmpty(), 1, x), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(x, c.ok ? c.x : -7) << c.text;
    }
}

// The keypad's entries: keys, the hardware keyboard and paste, then OK. The
// instrument gets the entered value or OK refuses with a word.
TEST(NumEditModel, KeypadEntryReadsWholeOrOkRefuses)
{
    // The C tan delta voltage field (prefix letters, 0..2000) and the DC
    // voltage field (signed, padded to 6).
    auto acField = [](TNumKeypadModel& m) {
        // 1500 comes up as 1.5 with k chosen, so bare digits entered afterwards count in kV:
        // "2500" means 2500000 V, far above the maximum of 2000.
        m.SetMax(2000);
        m.SetParams(1500, "V", true, "Voltage", 0, 3, false, 1, true);
    };
    auto dcField = [](double V) {
        // V is captured by value because the returned function runs after dcField has ended.
        return [V](TNumKeypadModel& m) {
            m.SetMin(-2250);
            m.SetMax(2250);
            m.SetParams(V, "V", true, "Voltage", 6, 3, false, 1, true);
        };
    };
    using TKeys = std::function<void(TNumKeypadModel&)>;
    auto paste = [](const char* t) { return TKeys([t](TNumKeypadModel& m) { m.Paste(QString::fromUtf8(t)); }); };
    auto digits = [](const char* d, bool Hardware = false) {
        return [d, Hardware](TNumKeypadModel& m) {
            for (const char* p = d; *p; ++p) {
                const QString c = QString(QLatin1Char(*p));
                // The two paths differ on a fresh negative value: over -500 a 3 from DigitKey
                // keeps the minus and gives -3, while HardwareDigit starts anew and gives 3.
                if (Hardware)
                    m.HardwareDigit(c);
                else
                    m.DigitKey(c);
            }
        };
    };
    struct Case {
        const char* name;
        std::function<void(TNumKeypadModel&)> field;
        TKeys keys;
        bool ok;
        double value;
    };
    // A pasted unit decides the prefix: "1 V" drops the chosen k and gives 1, while a bare "1.5"
    // keeps it and gives 1500.
    const Case cases[] = {
        {"paste '1 V' with kV chosen", acField, paste("1 V"), true, 1},
        {"paste '1.5kV'", acField, paste("1.5kV"), true, 1500},
        {"paste a copied display", acField, paste("Max Voltage = 1.2 kV"), true, 1200},
        {"paste a bare number keeps kV", acField, paste("1.5"), true, 1500},
        {"paste '1e999'", acField, paste("1e999"), false, 0},
        {"paste 'abc'", acField, paste("abc"), false, 0},
        {"paste fullwidth '500'", acField, paste("\uff15\uff10\uff10"), false, 0},
        {"paste '1,5' in a point locale", acField, paste("1,5"), false, 0},
        {"paste '1 kA'", acField, paste("1 kA"), false, 0},
        {"1.5, exp, OK", acField,
         [](TNumKeypadModel& m) {
             m.DigitKey("1");
             m.DigitKey(".");
             m.DigitKey("5");
             m.ExpKey();
         },
         false, 0},
        {"1.5E-3 kV", acField,
         [](TNumKeypadModel& m) {
             // After the E the sign key acts on the exponent, not on the number: 1.5E-3 times 1000
             // for the k is 1.5 V.
             m.DigitKey("1");
             m.DigitKey(".");
             m.DigitKey("5");
             m.ExpKey();
             m.SignKey();
             m.DigitKey("3");
         },
         true, 1.5},
        {"beyond the maximum", acField, digits("2500"), false, 0},
        {"DC: +/- then 1 0 0", dcField(0),
         [&](TNumKeypadModel& m) {
             // The minus pressed on a zero entry has to survive until the first digit replaces
             // that zero.
             m.SignKey();
             digits("100")(m);
         },
         true, -100},
        {"DC: +/- then 1 0 0 typed", dcField(0),
         [&](TNumKeypadModel& m) {
             // A minus entered with the sign key also stays for typed digits, unlike the minus of
             // a value that was already in the field.
             m.SignKey();
             digits("100", true)(m);
         },
         true, -100},
        {"DC: a negative value, 3", dcField(-500), digits("3"), true, -3},
        {"DC: a negative value, 3 typed", dcField(-500), digits("3", true), true, 3},
        {"DC: +/- twice then 5", dcField(0),
         [&](TNumKeypadModel& m) {
             m.SignKey();
             m.SignKey();
             digits("5")(m);
         },
         true, 5},
    };
    for (const Case& c : cases) {
        TNumKeypadModel m;
        c.field(m);
        c.keys(m);
        QString message;
        // The assertion ends the test on a mismatch, since the checks below rely on c.ok matching
        // the model's answer.
        ASSERT_EQ(m.OkAllowed(message), c.ok) << c.name << ": " << m.ValueStr.toStdString() << " / " << message.toStdString();
        if (c.ok) {
            EXPECT_DOUBLE_EQ(m.GetValue(), c.value) << c.name;
            EXPECT_TRUE(message.isEmpty()) << c.name;
        } else {
            EXPECT_FALSE(message.isEmpty()) << c.name;
        }
    }
    // The word names the entry and the value that stays.
    TNumKeypadModel m;
    // The refused paste keeps its raw text and the k chosen before, so the message shows "1,5 kV"
    // beside the unchanged 1500 V, written as 1.5 kV.
    acField(m);
    m.Paste("1,5");
    QString message;
    ASSERT_FALSE(m.OkAllowed(message));
    EXPECT_EQ(message.toStdString(), "Voltage: '1,5 kV' does not read as a number.\r\nThe value stays 1.5 kV.");
    // Show leaves an entry that does not read for the operator to mend.
    m.ShowKey();
    EXPECT_EQ(m.ValueStr, QStringLiteral("1,5"));
}
