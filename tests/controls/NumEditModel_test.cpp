// The reader of typed values and the keypad's entry, without a window.
#include "controls/NumEditModel.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(WithPlusSign("  5"), QStringLiteral(" +5"));
    EXPECT_EQ(WithPlusSign("+5"), QStringLiteral("+5"));
}

TEST(NumEditModel, KeypadEntry)
{
    TNumKeypadModel m;
    m.SetParams(15000, "V", true, QString(), 6, 3, false, 1, true);
    EXPECT_EQ(m.ValueStr, QStringLiteral("  15"));
    EXPECT_EQ(m.Idx, QLatin1Char('k'));
    EXPECT_EQ(m.DisplayText(), QStringLiteral("  15 kV "));
    m.PrefixKey(6, true);  // M
    EXPECT_DOUBLE_EQ(m.GetValue(), 15e6);
    m.ValueStr.clear();
    m.ExpKey();
    EXPECT_EQ(m.ValueStr, QStringLiteral("0E"));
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
    q.SetParams(1, "V", true, "Max Voltage", 6, 3, false, 1, true);
    q.Paste("Max Voltage = 15 kV");
    EXPECT_EQ(q.ValueStr, QStringLiteral("15"));
    EXPECT_EQ(q.Idx, QLatin1Char('k'));
    // A text that is no number: GetValueStr does not throw.
    q.ValueStr = "x?";
    EXPECT_EQ(q.GetValue(), 0);
    EXPECT_FALSE(q.GetValueStr(true).isEmpty());
}
