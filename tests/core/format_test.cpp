/*
 * Pins the exact text that the formatting functions give and the inputs that the number parsers
 * accept or refuse. Short checks compare one call with one literal, while the broader ones loop
 * over a local table of cases. Decimal and thousands separators are process-wide state read by
 * both directions, so a test that changes them holds a scope object that resets them on exit. The
 * remaining expectations count on a point for decimals and a comma for thousands.
 */
#include "core/Format.h"
#include "platform/FormatSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The reset sits in the destructor so that it also runs when a test leaves early. No copy of the
// former values is kept, so an inner scope would not bring back the separators of an outer one.
struct TSeparatorScope {
    explicit TSeparatorScope(QChar dec, QChar thousands = QLatin1Char(','))
    {
        FormatSettings().DecimalSeparator = dec;
        FormatSettings().ThousandSeparator = thousands;
    }
    ~TSeparatorScope() { ResetFormatSettings(); }
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(Format, IntegersHexAndTexts)
{
    EXPECT_EQ(Format("%d", 42), "42");
    EXPECT_EQ(Format("[%5d]", 42), "[   42]");
    EXPECT_EQ(Format("[%-5d]", 42), "[42   ]");
    // For integers the precision is a minimum digit count that leaves out the sign: -12 becomes
    // five digits plus the minus, six characters in all.
    EXPECT_EQ(Format("%.5d", -12), "-00012");
    EXPECT_EQ(Format("%.d", 7), "7");
    EXPECT_EQ(Format("%3d", 12345), "12345");  // never cut
    EXPECT_EQ(Format("%d", int64_t(-9000000000)), "-9000000000");
    EXPECT_EQ(Format("%u", -1), "4294967295");
    EXPECT_EQ(Format("%x", 255), "FF");
    // The argument's own width decides the digits of a negative number: eight for a 32-bit -1,
    // sixteen for the 64-bit one below.
    EXPECT_EQ(Format("%x", -1), "FFFFFFFF");
    EXPECT_EQ(Format("%x", int64_t(-1)), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(Format("Cmd 0x%-4x|", 10), "Cmd 0xA   |");
    EXPECT_EQ(Format("%.4x", 10), "000A");
    // The toolkit knows no zero flag: "08" is a width of 8 blanks.
    EXPECT_EQ(Format("%08X", 255), "      FF");
    EXPECT_EQ(Format("%s-%s", "ab", QString("cd")), "ab-cd");
    // For texts the precision is a maximum length, here the first 15 characters.
    EXPECT_EQ(Format("%.15s|", QString("wm_SettingsChanged_long")), "wm_SettingsChan|");
    EXPECT_EQ(Format("%-20s|", "abc"), "abc                 |");
    EXPECT_EQ(Format("%8s|", "abc"), "     abc|");
    EXPECT_EQ(Format("%s", QChar(0x00B5)), QString(QChar(0x00B5)));
    EXPECT_EQ(Format("%s", QByteArray("\xB5")), QString(QChar(0x00B5)));  // 8-bit texts are Windows-1252
    EXPECT_EQ(Format("100%% %s", "done"), "100% done");
    EXPECT_EQ(Format("no args"), "no args");
}

TEST(Format, IndexAndStarArguments)
{
    // An index also moves the position for what follows: %1 takes "b", %0 takes "a", and the plain
    // %s then continues at argument 1, "b" again.
    EXPECT_EQ(Format("%1:s %0:s %s", "a", "b"), "b a b");
    EXPECT_EQ(Format("%2:g;%3:g", 0, 0, 1.5, 2.5), "1.5;2.5");
    // A star uses up an argument ahead of the value, so 5 is the width and 42 the number.
    EXPECT_EQ(Format("[%*d]", 5, 42), "[   42]");
    EXPECT_EQ(Format("%.*f", 1, 2.25), "2.3");
    EXPECT_EQ(Format("[%-*s]", 4, "x"), "[x   ]");
}

TEST(Format, Floats)
{
    struct Case {
        const char* fmt;
        double v;
        const char* want;
    };
    // Precision means decimals for %f and %n, but significant digits for %g and %e. So %.3g turns
    // 1234.5 into 1.23E3, as three digits can't cover its four integer places, and %.3e shows only
    // two digits after the point.
    const Case cases[] = {
        {"%f", 3.14159, "3.14"},            // no precision: 2 decimals
        {"%.5f", 3.14159265, "3.14159"},
        {"%7.7f", 0.1234567, "0.1234567"},
        {"%7.6f ° ", 12.5, "12.500000 ° "},
        {"%6.1f", -2.25, "  -2.3"},         // an exact half rounds away from zero
        {"%.2f", 0.125, "0.13"},
        {"%.2f", -0.125, "-0.13"},
        {"%.2f", 0.285, "0.28"},            // the double lies below the half
        {"%.2f", 1.005, "1.00"},
        {"%5.0f", 2.5, "    3"},
        {"%.0f", 0.5, "1"},
        {"%.2f", -0.001, "0.00"},           // no negative zero
        {"%.2f", 999.999, "1000.00"},
        {"%.12f", 1.0 / 3, "0.333333333333"},
        {"%f", 1e17, "100000000000000000.00"},
        {"%g", 0.1 + 0.2, "0.3"},
        {"%g", 123456.0, "123456"},
        {"%g", 1e-5, "1E-5"},
        {"%g", 0.0001, "0.0001"},
        {"%g", 2e20, "2E20"},
        {"%g", -1.5e-10, "-1.5E-10"},
        {"%g", 0.0, "0"},
        {"%.3g", 1234.5, "1.23E3"},
        {"%.3g", 12.345, "12.3"},
        {"%.1g", 0.25, "0.3"},
        {"%.15g", 1.0 / 3, "0.333333333333333"},
        {"%e", 1.5, "1.50000000000000E+000"},
        {"%.3e", 1234.5, "1.23E+003"},
        {"%.3e", -0.000123456, "-1.23E-004"},
        {"%.3e", 0.0, "0.00E+000"},
        {"%n", 1234567.891, "1,234,567.89"},
        {"%.0n", 999.5, "1,000"},
        {"%.1n", -12.25, "-12.3"},
        {"%f", kNaN, "NAN"},
        {"%g", kInf, "INF"},
        {"%e", -kInf, "-INF"},
        {"[%6f]", kNaN, "[   NAN]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Format(c.fmt, c.v), QString::fromUtf8(c.want)) << c.fmt << " " << c.v;
    EXPECT_EQ(Format("%.1f", 5), "5.0");  // an integer is accepted by the float conversions
    EXPECT_EQ(Format("%g", 1.5L), "1.5");
    // The nearest float to 2.675 is about 2.67499995, below the half, so it rounds down.
    EXPECT_EQ(Format("%.2f", 2.675f), "2.67");
}

TEST(Format, UsesTheProcessWideSeparators)
{
    TSeparatorScope scope(QLatin1Char(','), QLatin1Char('.'));
    EXPECT_EQ(Format("%.2f", 3.14159), "3,14");
    EXPECT_EQ(Format("%g", 0.5), "0,5");
    EXPECT_EQ(Format("%n", 1234.5), "1.234,50");
}

TEST(Format, MalformedOrMismatchedRaises)
{
    EXPECT_THROW(Format("%d", 1.5), EConvertError);
    EXPECT_THROW(Format("%s", 5), EConvertError);
    EXPECT_THROW(Format("%f", "x"), EConvertError);
    EXPECT_THROW(Format("%d %d", 1), EConvertError);
    EXPECT_THROW(Format("%q", 1), EConvertError);
    // A percent sign at the very end has no conversion letter and raises; a literal one is written
    // %%.
    EXPECT_THROW(Format("50%", 1), EConvertError);
    EXPECT_THROW(Format("%3:d", 1), EConvertError);
    try {
        Format("%d", "x");
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Format '%d' invalid or incompatible with argument");
    }
}

TEST(FloatToStrF, GeneralExponentAndFixedForms)
{
    EXPECT_EQ(FloatToStr(1.5e-5), "1.5E-5");
    EXPECT_EQ(FloatToStr(2e20), "2E20");
    // 1e14 has 15 integer digits and is still written out; 1e15 needs 16 and switches to the
    // exponent form.
    EXPECT_EQ(FloatToStr(1e14), "100000000000000");
    EXPECT_EQ(FloatToStr(1e15), "1E15");
    EXPECT_EQ(FloatToStr(-2.5), "-2.5");
    EXPECT_EQ(FloatToStr(0.0), "0");
    EXPECT_EQ(FloatToStr(123456789012345678.0), "1.23456789012346E17");
    // In the exponent form the last argument is the minimum number of exponent digits, and the one
    // before it counts significant digits.
    EXPECT_EQ(FloatToStrF(1.5e10, ffExponent, 15, 2), "1.50000000000000E+10");
    EXPECT_EQ(FloatToStrF(-0.00221, ffExponent, 3, 1), "-2.21E-3");
    // Rounding 9.99 to two digits carries into a new place, so the exponent rises from 0 to 1.
    EXPECT_EQ(FloatToStrF(9.99, ffExponent, 2, 0), "1.0E+1");
    EXPECT_EQ(FloatToStrF(2.5, ffFixed, 15, 0), "3");
    EXPECT_EQ(FloatToStrF(123.456, ffFixed, 15, 5), "123.45600");
    // More integer digits than the precision: the general form.
    EXPECT_EQ(FloatToStrF(1.5e20, ffFixed, 15, 2), "1.5E20");
}

TEST(FloatToDecimal, RoundsAtTheTighterLimit)
{
    // The record stands for 0.Digits times ten to the Exponent, without trailing zeros. 0.0996 at
    // two decimals is 0.10, hence "1" and 0; 123.456 at four digits is 0.1235 times 1000, hence
    // "1235" and 3.
    TFloatRec r;
    FloatToDecimal(r, 0.0996, 15, 2);
    EXPECT_EQ(r.Digits, "1");
    EXPECT_EQ(r.Exponent, 0);  // 0.10
    FloatToDecimal(r, 123.456, 4, 9999);
    EXPECT_EQ(r.Digits, "1235");
    EXPECT_EQ(r.Exponent, 3);
    // A value that rounds away entirely leaves no digits at all.
    FloatToDecimal(r, 0.004, 15, 2);
    EXPECT_TRUE(r.Digits.isEmpty());
    EXPECT_FALSE(r.Negative);
}

TEST(StrToNumber, IntegerSyntax)
{
    struct Case {
        const char* s;
        bool ok;
        int v;
    };
    // Hex input may fill all 32 bits, so $FFFFFFFF gives -1, while decimal 2147483648 is out of
    // range. Leading blanks are accepted, trailing ones are not.
    const Case cases[] = {
        {"12", true, 12},           {"  -12", true, -12},       {"+7", true, 7},
        {"$FF", true, 255},         {"0x1F", true, 31},         {"X10", true, 16},
        {"-$10", true, -16},        {"$FFFFFFFF", true, -1},    {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX}, {"2147483648", false, 0}, {"12 ", false, 0},
        {"", false, 0},             {"-", false, 0},            {"1.5", false, 0},
        {"$", false, 0},            {"$1FFFFFFFF", false, 0},   {"1a", false, 0},
    };
    for (const Case& c : cases) {
        // The sentinel shows that a failed parse leaves the output variable untouched.
        int v = -99;
        EXPECT_EQ(TryStrToInt(c.s, v), c.ok) << c.s;
        EXPECT_EQ(v, c.ok ? c.v : -99) << c.s;
    }
    int64_t w = 0;
    EXPECT_TRUE(TryStrToInt64("-9223372036854775808", w));
    EXPECT_EQ(w, INT64_MIN);
    EXPECT_FALSE(TryStrToInt64("9223372036854775808", w));
    EXPECT_EQ(StrToIntDef("x", 5), 5);
}

TEST(StrToNumber, FloatSyntax)
{
    struct Case {
        const char* s;
        bool ok;
        double v;
    };
    // Unlike integers, floats may have trailing blanks. Digits on one side of the point are
    // enough, but an exponent mark needs digits after it, and a value too large for a double
    // fails.
    const Case cases[] = {
        {"1.5", true, 1.5},   {"  -2e3  ", true, -2000}, {".5", true, 0.5}, {"5.", true, 5},
        {"+1E-2", true, 0.01}, {"1e", false, 0},        {"e5", false, 0},  {".", false, 0},
        {"abc", false, 0},    {"1e400", false, 0},      {"1,5", false, 0}, {"1.5x", false, 0},
        {"", false, 0},       {"1.2.3", false, 0},
    };
    for (const Case& c : cases) {
        double v = -99;
        EXPECT_EQ(TryStrToFloat(c.s, v), c.ok) << c.s;
        EXPECT_DOUBLE_EQ(v, c.ok ? c.v : -99) << c.s;
    }
    // Set only after the loop, because the table is written with points. Once the comma is the
    // decimal separator, the point is refused.
    TSeparatorScope scope(QLatin1Char(','));
    double v = 0;
    EXPECT_TRUE(TryStrToFloat("1,5", v));
    EXPECT_EQ(v, 1.5);
    EXPECT_FALSE(TryStrToFloat("1.5", v));
}

TEST(Trim, RemovesEveryControlCharacterAndBlank)
{
    EXPECT_EQ(Trim(QString("\t\r\n a b \x01")), "a b");
    EXPECT_EQ(TrimLeft(QString("  a ")), "a ");
    EXPECT_EQ(TrimRight(QString("  a \n")), "  a");
    EXPECT_EQ(Trim(QString(QChar(0x00A0)) + "x"), QString(QChar(0x00A0)) + "x");  // not a control character
}

TEST(Format, AcceptsEveryTextAndIntegerType)
{
    enum TColour { clRed = 3 };
    const QString s = "view";
    EXPECT_EQ(Format("%s|%s|%s|%s", QLatin1String("l1"), QStringView(s), std::string("std"), 'c'),
              "l1|view|std|c");
    // The 8-bit types are character types in C++, yet they must print as numbers here; a plain
    // char counts as text, as above.
    EXPECT_EQ(Format("%d %d %d %u %x", int8_t(-3), uint8_t(200), clRed, size_t(7), uint32_t(0xFFFFFFFFu)),
              "-3 200 3 7 FFFFFFFF");
    // Even %d keeps an unsigned 64-bit argument unsigned: the largest value doesn't turn into -1.
    EXPECT_EQ(Format("%d", uint64_t(18446744073709551615ull)), "18446744073709551615");
}
