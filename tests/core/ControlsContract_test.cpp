// What the controls and the document rely on of the core helpers, as one
// table of cases: blank input leaves a number alone, escapes come back, file
// titles lose their extension only when asked.
#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "core/WinTools.h"

#include <gtest/gtest.h>

TEST(ControlsContract, NumberParsing)
{
    struct Case { const char* text; bool ok; double value; };
    const Case cases[] = {
        {"", false, 7.0},          // blank: false, value unchanged
        {"   ", false, 7.0},
        {"2.5k", true, 2500.0},
        {"15 kV", true, 15000.0},
        {"Max:=15", true, 15.0},
        {"3.3\xc2\xb5", true, 3.3e-6},
    };
    for (const Case& c : cases) {
        double v = 7.0;
        EXPECT_EQ(StrToFloatSI(QString::fromUtf8(c.text), v), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
}

TEST(ControlsContract, TextAndFileHelpers)
{
    struct Esc { const char* escaped; const char* plain; };
    const Esc escapes[] = {
        {"a\\tb\\nc\\rd", "a\tb\nc\rd"},
        {"back\\\\slash", "back\\slash"},
        {"keep\\x", "keep\\x"},   // an unknown escape stays as it is
        {"end\\", "end"},         // a backslash at the very end is dropped
    };
    for (const Esc& e : escapes)
        EXPECT_EQ(UnescapeCtrlChars(QString::fromUtf8(e.escaped)), QString::fromUtf8(e.plain)) << e.escaped;
    EXPECT_EQ(UnescapeCtrlChars(EscapeCtrlChars(QStringLiteral("x\ty\\z\n"))), QStringLiteral("x\ty\\z\n"));

    struct Title { const char* file; const char* filter; const char* title; };
    const Title titles[] = {
        {"/data/run1.xml", "", "run1"},
        {"/data/run1.xml", ".xml", "run1"},
        {"/data/run1.XML", ".xml", "run1"},     // compared without regard to case
        {"/data/run1.csv", ".xml", "run1.csv"}, // another filter: the extension stays
    };
    for (const Title& t : titles)
        EXPECT_EQ(ExtractFileTitle(QString::fromUtf8(t.file), false, QString::fromUtf8(t.filter)),
                  QString::fromUtf8(t.title))
            << t.file << " " << t.filter;
    EXPECT_TRUE(IsBlankStr(QStringLiteral(" \t\r\n")));
}
