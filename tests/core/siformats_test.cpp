/*
 * Checks the conversion between numbers and texts with SI prefixes, such as 1500 and "1.5 k", in
 * both directions. The readers look for a number, then a prefix, and some return the rest as a
 * unit. The writers pick an exponent in steps of three, round and pad the number and put the
 * prefix behind it; one test feeds their texts back to a reader. Prefix table and separators
 * outlive a single test, so tests that change them need the fixture that restores them. The
 * hysteresis flag belongs to the caller and carries the last choice of prefix into the next call.
 */
#include "core/SIFormats.h"
#include "platform/FormatSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double kSiNaN = std::numeric_limits<double>::quiet_NaN();
const double kSiInf = std::numeric_limits<double>::infinity();
// Built from the code point, so it doesn't depend on the encoding of the source. U+00B5 is the
// micro sign, not the Greek letter mu, U+03BC.
const QString kMu = QString(QChar(0x00B5));

// Restores the prefix table and the separators after each test.
class SIFormatsTest : public ::testing::Test {
protected:
    // Runs even when a fatal assertion has ended the test early, so a changed table or separator
    // can't reach the next test.
    void TearDown() override
    {
        ResetSIPrefixTable();
        ResetFormatSettings();
    }
};

}  // namespace

TEST_F(SIFormatsTest, StrToFloatSIReadsNumbersWithPrefixes)
{
    struct Case {
        QString text;
        bool ok;
        double value;
    };
    // Text before the number is skipped and text after the prefix is ignored. "47uF" stays 47
    // because "u" is no prefix here, and "1,5k" gives 1 because the comma ends the number before
    // the k is reached. "1e308P" would be 1e323 and fails, while "1e299G" just fits as 1e308.
    const Case cases[] = {
        {"2.5k", true, 2500},        {"15 kV", true, 15000},     {" 47 " + kMu + "F ", true, 4.7e-5},
        {"47uF", true, 47},          {"Max:=15", true, 15},      {"12kV", true, 12000},
        {"-3m", true, -0.003},       {"1e3k", true, 1e6},        {"2T", true, 2e12},
        {"1.5P", true, 1.5e15},      {"100 pF", true, 1e-10},    {"3 n", true, 3e-9},
        {"7f", true, 7e-15},         {"1.5G", true, 1.5e9},      {"2M", true, 2e6},
        {"(12)", true, 12},          {"$3.3k", true, 3300},      {".5", true, 0.5},
        {"5.", true, 5},             {"1.5x", true, 1.5},        {"1,5k", true, 1},
        {"abc", false, 0},           {"1e", false, 0},           {"/5", false, 0},
        {"1e999", false, 0},         {"-", false, 0},
        // A prefix that carries the number beyond the double range.
        {"1e308P", false, 0},        {"-1.7e308T", false, 0},    {"1e299G", true, 1e308},
    };
    for (const Case& c : cases) {
        // The start value differs from 0, which shows that a failed read stores 0 and doesn't
        // leave the variable alone.
        double v = -7;
        EXPECT_EQ(StrToFloatSI(c.text, v), c.ok) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(v, c.value) << c.text.toStdString();
    }
    // Blank texts leave the value alone.
    for (const QString& blank : {QString(), QString("   "), QString("\t")}) {
        double v = 7;
        EXPECT_FALSE(StrToFloatSI(blank, v));
        EXPECT_EQ(v, 7);
    }
}

TEST_F(SIFormatsTest, CommaSeparatorReadsBothPointAndComma)
{
    // With the point as separator "1,5k" reads as 1; now it gives 1500, and the point keeps
    // working.
    FormatSettings().DecimalSeparator = QLatin1Char(',');
    double v = 0;
    EXPECT_TRUE(StrToFloatSI("1,5k", v));
    EXPECT_DOUBLE_EQ(v, 1500);
    EXPECT_TRUE(StrToFloatSI("1.5k", v));
    EXPECT_DOUBLE_EQ(v, 1500);
}

TEST_F(SIFormatsTest, WideTwinAndTranslatedTable)
{
    double v = 0;
    EXPECT_TRUE(StrToFloatSIW("2T", v));
    // The wide reader doesn't take T as a prefix, so the result is 2, where StrToFloatSI gives
    // 2e12.
    EXPECT_EQ(v, 2);
    EXPECT_TRUE(StrToFloatSIW("1.5G", v));
    EXPECT_DOUBLE_EQ(v, 1.5e9);
    EXPECT_TRUE(StrToFloatSIW(" 47 " + kMu + "F ", v));
    EXPECT_DOUBLE_EQ(v, 4.7e-5);
    v = 3;
    EXPECT_FALSE(StrToFloatSIW("   ", v));  // empty once the blanks are gone
    EXPECT_EQ(v, 3);

    // Entry 3 holds the micro prefix. With it changed, "47uF" turns from 47 into 47e-6.
    SetSIPrefixEntry(3, "u");  // a language that writes micro as "u"
    EXPECT_TRUE(StrToFloatSI("47uF", v));
    EXPECT_DOUBLE_EQ(v, 4.7e-5);
    EXPECT_TRUE(StrToFloatSI("47" + kMu + "F", v));  // U+00B5 still reads as micro
    EXPECT_DOUBLE_EQ(v, 4.7e-5);
    EXPECT_TRUE(StrToFloatSIW("47" + kMu + "F", v));  // but not in the wide twin
    EXPECT_EQ(v, 47);
}

TEST_F(SIFormatsTest, StrToFloatSIUnitSplitsPrefixAndUnit)
{
    struct Case {
        QString text;
        bool ok;
        double value;
        QString unit;
    };
    // "10u" counts as micro here even with the default table, unlike in StrToFloatSI. A failed
    // read can still report a unit: "1e308 PV" is out of range and gives 0, yet the unit is "V".
    const Case cases[] = {
        {"5 kV", true, 5000, "V"},      {"10u", true, 1e-5, ""},      {"3 m", true, 0.003, ""},
        {"47uF", true, 4.7e-5, "F"},    {"12 V", true, 12, "V"},      {"100 pF", true, 1e-10, "F"},
        {"2 " + kMu + "A", true, 2e-6, "A"}, {"1e", false, 0, ""},    {"7", true, 7, ""},
        {"1e308 PV", false, 0, "V"},
    };
    for (const Case& c : cases) {
        double v = -1;
        // The old text must be replaced even where no unit is found, as for "7".
        QString unit = "old";
        EXPECT_EQ(StrToFloatSIUnit(c.text, v, unit), c.ok) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(v, c.value) << c.text.toStdString();
        EXPECT_EQ(unit, c.unit) << c.text.toStdString();
        // The same text in two parts, cut anywhere, gives the same value.
        for (qsizetype at = 0; at <= c.text.size(); ++at) {
            // The cut runs from 0 up to the full size, so either part may be empty; it can also
            // fall inside the number or between prefix and unit.
            double w = -1;
            EXPECT_EQ(StrToFloatSIUnitValue(QStringView(c.text).left(at), QStringView(c.text).mid(at), w), c.ok);
            EXPECT_DOUBLE_EQ(w, c.value) << c.text.toStdString() << " cut at " << at;
        }
    }
    // Without any number the function returns before it touches its outputs. This differs from
    // "1e" above, which sets 0 and an empty unit.
    for (const QString& early : {QString(" "), QString("abc")}) {
        double v = -1;
        QString unit = "old";
        EXPECT_FALSE(StrToFloatSIUnit(early, v, unit));
        EXPECT_EQ(v, -1);
        EXPECT_EQ(unit, "old");
        EXPECT_FALSE(StrToFloatSIUnitValue(early, QStringView(), v));
        EXPECT_EQ(v, -1);
    }
}

// Units that almost pass as a prefix and a unit: a unit of its own whose
// first letter is a prefix letter ("ppm", "min", "ft") is never split, in
// every reader; a prefixed unit, a prefix of a unit of its own and a prefix
// letter alone keep their prefix. Prefix: where SIPrefixPosition finds it.
TEST_F(SIFormatsTest, AUnitOfItsOwnIsNeverSplitIntoPrefixAndUnit)
{
    struct Case {
        QString text;
        double value;
        QString unit;
        qsizetype prefix;
    };
    // The pairs show where the line runs: "5 min" is 5 with the unit min, "5 mmin" is 0.005 of it.
    // A lone letter is a prefix, so "5 m" is 0.005 without a unit, not five metres.
    const Case cases[] = {
        {"5 ppm", 5, "ppm", -1},          {"  0.512  ppm", 0.512, "ppm", -1},
        {"-5 ppm/K", -5, "ppm/K", -1},    {"5 mppm", 5e-3, "ppm", 2},
        {"5 pm", 5e-12, "m", 2},          {"5 mm", 5e-3, "m", 2},
        {"5 min", 5, "min", -1},          {"0.005 min", 0.005, "min", -1},
        {"5 mmin", 5e-3, "min", 2},       {"5 ft", 5, "ft", -1},
        {"5 fF", 5e-15, "F", 2},          {"5 \u03a9m", 5, "\u03a9m", -1},
        {"20 T\u03a9m", 20e12, "\u03a9m", 3}, {"> 20.0 T\u03a9m", 20e12, "\u03a9m", 7},
        {"5 mA", 5e-3, "A", 2},           {"23.4 \u00b0C", 23.4, "\u00b0C", -1},
        {"5 kg", 5000, "g", 2},           {"0.8 kV", 800, "V", 4},
        {"1.2 m", 1.2e-3, "", 4},         {"5 V", 5, "V", -1},
        {"2 M\u03a9", 2e6, "\u03a9", 2},   {"5 m", 5e-3, "", 2},
        {"0012", 12, "", -1},             {"0012 ppm", 12, "ppm", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        double v = 0, w = 0;
        QString unit;
        EXPECT_TRUE(StrToFloatSIUnit(c.text, v, unit));
        EXPECT_DOUBLE_EQ(v, c.value);
        EXPECT_EQ(unit, c.unit);
        EXPECT_TRUE(StrToFloatSI(c.text, w));
        EXPECT_DOUBLE_EQ(w, c.value);
        EXPECT_EQ(SIPrefixPosition(c.text), c.prefix);
        // The position is -1 where there is no prefix and must not be used as an index.
        if (c.prefix >= 0) {
            EXPECT_TRUE(QStringLiteral("fpnmkMGT").contains(c.text[c.prefix]));
        }
    }
    double w = 0;
    EXPECT_TRUE(StrToFloatSIW("5 ppm", w));
    EXPECT_EQ(w, 5);
    // A value written with such a unit reads back with it, at every prefix.
    for (const QString& unit : {QString("ppm"), QString("min"), QString("ft"), QString("\u03a9m"), QString("V")})
        for (const double value : {5.0, 0.512, -5000.0, 0.005, 2.5e-13, 4e13, 0.0}) {
            // The prefix is written directly before the unit, so 0.005 with min becomes "5 mmin"
            // and has to come back as 0.005 and min.
            const QString text = FormatValueUnitSI(unit, 0, 6, value, true, false, 1, true);
            double v = 0;
            QString back;
            EXPECT_TRUE(StrToFloatSIUnit(text, v, back)) << text.toStdString();
            // The tolerance is relative, so for the value 0 it is 0 and the match must be exact.
            EXPECT_NEAR(v, value, std::fabs(value) * 1e-9) << text.toStdString();
            EXPECT_EQ(back, unit) << text.toStdString();
        }
}

// One occurrence of the unit is removed, the last, and the rest is read as a number with a prefix:
// "12.5 pF" becomes "12.5 p". From "2 VV" one V remains, which is no prefix and is ignored.
TEST_F(SIFormatsTest, StrToFloatUnitDeletesTheLastUnit)
{
    double v = 0;
    EXPECT_TRUE(StrToFloatUnit("12.5 pF", v, "F"));
    EXPECT_DOUBLE_EQ(v, 12.5e-12);
    EXPECT_TRUE(StrToFloatUnit("2 VV", v, "V"));
    EXPECT_EQ(v, 2);
    EXPECT_TRUE(StrToFloatUnit("2.5k", v, ""));
    EXPECT_EQ(v, 2500);
    // This form has no success flag and returns 0 when nothing can be read or the result is out of
    // range.
    EXPECT_DOUBLE_EQ(StrToFloatUnitValue("3 kHz", "Hz"), 3000);
    EXPECT_EQ(StrToFloatUnitValue("", "V"), 0);
    EXPECT_EQ(StrToFloatUnitValue("1e308 PHz", "Hz"), 0);  // never an infinity
}

TEST_F(SIFormatsTest, EngineeringExponents)
{
    // The exponent is the multiple of three that leaves 1 to below 1000 in front: 0.5 is 500e-3
    // and gives -3, 0.000999 is 999e-6 and gives -6. Zero, NaN, the infinities and the tiny 1e-21
    // give 0.
    const std::pair<double, int> cases[] = {
        {0, 0},     {1e-21, 0}, {999, 0},      {1000, 3},     {0.5, -3},      {0.001, -3},
        {0.000999, -6}, {-2500, 3}, {1.5e18, 18}, {1e-17, -18}, {kSiNaN, 0},     {kSiInf, 0},
        {-kSiInf, 0}, {1, 0},     {12e-12, -12},
    };
    for (const auto& [x, e] : cases)
        EXPECT_EQ(EngExponent(x), e) << x;
}

TEST_F(SIFormatsTest, HysteresisKeepsThePrefixAtTheThousandBoundary)
{
    // 995 and 1005 both lie inside the band where the former prefix stays, so the result depends
    // on the starting flag alone and must not flicker.
    for (bool start : {false, true}) {
        bool upper = start;
        const int first = EngExponentHyst(upper, 995);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(EngExponentHyst(upper, 1005), first);
            EXPECT_EQ(EngExponentHyst(upper, 995), first);
        }
    }
    // The flag is carried from line to line, so the order matters. Going up, the prefix changes at
    // 1024, not at 1000; going down, 978 still keeps the k and 977 drops it.
    bool upper = false;
    EXPECT_EQ(EngExponentHyst(upper, 500), 0);
    EXPECT_EQ(EngExponentHyst(upper, 1000), 0);
    EXPECT_EQ(EngExponentHyst(upper, 1023), 0);
    EXPECT_EQ(EngExponentHyst(upper, 1024), 3);
    EXPECT_TRUE(upper);
    EXPECT_EQ(EngExponentHyst(upper, 1000), 3);
    EXPECT_EQ(EngExponentHyst(upper, 978), 3);
    EXPECT_EQ(EngExponentHyst(upper, 977), 0);
    EXPECT_EQ(EngExponentHyst(upper, 0), 0);
    EXPECT_FALSE(upper);

    // With the flag set beforehand, 990 lies inside the band and keeps the k.
    upper = true;
    EXPECT_EQ(FloatToStrSI(0, 2, false, 990, 1, true, upper), "0.99 k");
}

TEST_F(SIFormatsTest, PrefixTexts)
{
    // Zero gives no text at all, but 1 gives two blanks, as wide as " k", so columns stay aligned.
    // Beyond the largest prefix the exponent is written out, and the sign of the value plays no
    // part.
    EXPECT_EQ(SIPrefixText(0), "");
    EXPECT_EQ(SIPrefixText(1e-13), "");
    EXPECT_EQ(SIPrefixText(1), "  ");
    EXPECT_EQ(SIPrefixText(1000), " k");
    EXPECT_EQ(SIPrefixText(2.2e-6), " " + kMu);
    EXPECT_EQ(SIPrefixText(1e18), " e18");
    EXPECT_EQ(SIPrefixText(-3e15), " P");
}

TEST_F(SIFormatsTest, FloatToStrSI)
{
    struct Case {
        int numLen, fracLen;
        bool kill;
        double value, factor;
        QString want;
    };
    // One character over the width is accepted, so "123.456" stays at width 6, while "-123.456" is
    // two over and loses a decimal. At width 1 that turns 2.5 into 3, and 123.0 into 123, which is
    // still too long and goes scientific. A factor other than 1 fixes the prefix: with 1e-3, 1500
    // is written as 1500000.00 m.
    const Case cases[] = {
        {6, 3, false, 1234, 1, " 1.234 k"},
        {6, 3, false, 2.5e-13, 1, "250.000 f"},
        {6, 3, false, 1e-17, 1, " 0.000 "},
        {6, 3, false, 1.5e18, 1, " 1.500e18 "},
        {6, 3, false, -1234, 1, "-1.234 k"},
        {6, 3, false, 123456, 1, "123.456 k"},
        {6, 3, false, -123456, 1, "-123.46 k"},  // one decimal less to fit
        {6, 3, true, 1500, 1, " 1.5 k"},
        {6, 3, true, 15000, 1, "  15 k"},
        {0, 2, false, 1500, 1e-3, "1500000.00 m"},  // prefix fixed by the factor
        {0, 2, false, 0.125, 1, "125.00 m"},
        {0, 2, false, 0.000125, 1e-3, "0.13 m"},  // an exact half rounds away from zero
        {1, 1, false, 2500, 1, "3 k"},
        {1, 1, false, 5, 1, "5 "},
        {1, 1, false, 123000, 1, "1E+02 k"},  // no decimals left: scientific
        {0, 3, false, 1e-6, 1, "1.000 " + kMu},
        {0, 3, false, kSiNaN, 1, "NAN "},
        {0, 3, false, kSiInf, 1, "INF"},
        {6, 3, false, -kSiInf, 1, "-INF"},
    };
    for (const Case& c : cases) {
        bool upper = false;
        EXPECT_EQ(FloatToStrSI(c.numLen, c.fracLen, c.kill, c.value, c.factor, false, upper), c.want)
            << c.value << " " << c.numLen << " " << c.fracLen;
    }
    // Entry 6 holds the kilo prefix; the writers take their letters from the same table as the
    // readers.
    SetSIPrefixEntry(6, "K");
    bool upper = false;
    EXPECT_EQ(FloatToStrSI(6, 3, false, 1234, 1, false, upper), " 1.234 K");
}

TEST_F(SIFormatsTest, FloatToStrMode)
{
    struct Case {
        int numLen, fracLen, mode;
        double value;
        bool kill;
        QString want;
    };
    // Mode 0 writes exponents in steps of three and leaves out a zero exponent, 1 is scientific, 2
    // fixed and 3 uses prefixes; mode 9 gives an empty text. In mode 1, 1.5e10 comes with 15
    // significant digits although two decimals are asked for, and only the kill flag shortens it.
    // A value rounded to zero loses its minus sign.
    const Case cases[] = {
        {0, 2, 3, 0, false, "0.00 "},
        {8, 2, 2, 3.14159, false, "    3.14"},
        {8, 2, 2, 2.5, true, "     2.5"},
        {0, 2, 2, 0.125, false, "0.13"},
        {5, 3, 2, 123.456, false, "123.5"},  // shortened once
        {0, 1, 2, -0.04, false, "0.0"},
        {0, 2, 2, kSiInf, false, "INF"},
        {0, 3, 0, 1500, false, "1.500E3"},
        {0, 2, 0, 4.7e-11, false, "47.00E-12"},
        {0, 2, 0, 12.5, false, "12.50"},
        {6, 3, 0, 1500, false, "1.50E3"},
        {0, 2, 1, 1.5e10, true, "1.5E+10"},
        {0, 2, 1, 1.5e10, false, "1.50000000000000E+10"},
        {0, 0, 1, -2e-3, true, "-2E-3"},
        {6, 3, 3, 15000, true, "  15 k"},
        {0, 2, 9, 1, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatToStrMode(c.numLen, c.fracLen, uint8_t(c.mode), c.value, 1, c.kill), c.want)
            << c.mode << " " << c.value;
    // NaN is handled ahead of the mode, so even the modes that otherwise give an empty text return
    // it.
    for (int mode = 0; mode < 10; ++mode)
        EXPECT_EQ(FloatToStrMode(5, 2, uint8_t(mode), kSiNaN, 1, false), "NAN ");
    EXPECT_TRUE(FloatToStrModeAuto(1, 1, 3, 2500, false).endsWith('k'));
    EXPECT_TRUE(FloatToStrModeAuto(1, 1, 3, 4.7e-9, false).endsWith('n'));
    EXPECT_TRUE(FloatToStrModeAuto(1, 1, 3, 5, false).endsWith(' '));
}

TEST_F(SIFormatsTest, BasicForms)
{
    EXPECT_EQ(WidthStr(kSiNaN, 5, 2), "  Nan");
    EXPECT_EQ(WidthStr(kSiInf, 0, 2), "+Inf");
    EXPECT_EQ(WidthStr(-kSiInf, 6, 1), "  -Inf");
    EXPECT_EQ(WidthStr(-1.5, 6, 1), "  -1.5");
    EXPECT_EQ(WidthStr(1e20, 0, 1), "100000000000000000000.0");
    EXPECT_EQ(WidthStr(2.5, 0, 0), "3");
    EXPECT_EQ(FixedStr15(1.0 / 3, 17), "0.33333333333333300");  // at most 15 significant digits
    // 1e16 has more than 15 digits before the point, so the fixed form changes to an exponent,
    // written without the plus sign that SciStr15 uses.
    EXPECT_EQ(FixedStr15(1e16, 1), "1E16");
    EXPECT_EQ(FixedStr15(-kSiInf, 1), "-INF");
    // The second argument counts significant digits, not decimals: 3 gives 1.50.
    EXPECT_EQ(SciStr15(1.5e10, 3, 1), "1.50E+10");
    EXPECT_EQ(SciStr15(-0.00221, 3, 1), "-2.21E-3");
    EXPECT_EQ(SciStr15(1234.5, 4, 1), "1.235E+3");

    // Only zeros behind a decimal point are removed, and the point goes with the last of them, so
    // "100" stays whole. Leading blanks and the exponent are kept.
    const std::pair<QString, QString> strip[] = {
        {"1.50000000000000E+10", "1.5E+10"}, {"2.500", "2.5"}, {"3.000", "3"}, {"100", "100"},
        {"2E+10", "2E+10"}, {" 15.000", " 15"}, {"1.50E3", "1.5E3"}, {"0.000", "0"},
    };
    for (const auto& [in, out] : strip)
        EXPECT_EQ(StripTrailingZeros(in), out) << in.toStdString();
}

TEST_F(SIFormatsTest, CommaSeparatorInTheFormsThatUseIt)
{
    FormatSettings().DecimalSeparator = QLatin1Char(',');
    EXPECT_EQ(FixedStr15(3.14159, 2), "3,14");
    EXPECT_EQ(FloatToStrMode(0, 2, 2, 3.14159, 1, false), "3,14");
    EXPECT_EQ(SciStr15(1.5e10, 3, 1), "1,50E+10");
    EXPECT_EQ(WidthStr(3.14159, 0, 2), "3.14");  // always a point
    bool upper = false;
    // The separator depends on the function, not on the prefix: this one keeps the point, while
    // the resolution form below writes the comma.
    EXPECT_EQ(FloatToStrSI(0, 2, false, 1234, 1, false, upper), "1.23 k");
    EXPECT_EQ(FloatToStrResolutionPlain(0, 3, false, 1234.5, 1e-4, 0), "1,2345 k");
}

TEST_F(SIFormatsTest, FloatToStrResolution)
{
    struct Case {
        int numLen, mode;
        bool kill;
        double value, resolution, minValue;
        QString want;
    };
    // The resolution is relative to the value: 1e-4 of 12.345 is about 0.001, so three decimals
    // are shown. In modes 0 and 2, a resolution of 0 or 1e-20 runs into the limit of 15 decimals.
    // Mode 5 gives an empty text.
    const Case cases[] = {
        {0, 3, false, 0, 1e-3, 0, "0.000  "},  // zero: the centre entry, two blanks
        {0, 3, false, 1234.5, 1e-4, 0, "1.2345 k"},
        {0, 3, false, 0.4, 1, 0, "0 "},          // far below the resolution
        {0, 3, false, 0.0004, 1e-3, 0.001, "0  "},  // below the smallest value worth showing
        {0, 3, false, 0, 0, 0, "0.000 "},
        {0, 0, false, 1234.5, 1e-4, 0, "1.2345E3"},
        {0, 0, false, 0.5, 1e-3, 1, "0"},
        {0, 0, false, 2.0, 0, 0, "2.000000000000000"},
        {0, 1, false, 1234.5, 0, 0, "1E+3"},
        {4, 1, true, 1234.5, 0, 0, "1.235E+3"},
        {0, 2, false, 12.345, 1e-4, 0, "12.345"},
        {8, 2, false, 0, 1e-4, 0.001, "  0.0000"},  // zero: decimals from MinValue
        {0, 2, true, 0, 1e-4, 0.001, "0"},
        {0, 2, false, 0, 1e-4, 0, "0"},
        {0, 2, false, 12.5, 1e-20, 0, "12.500000000000000"},
        {0, 5, false, 1, 1e-3, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatToStrResolutionPlain(c.numLen, uint8_t(c.mode), c.kill, c.value, c.resolution,
                                            c.minValue),
                  c.want)
            << c.mode << " " << c.value;
    // The width of 6 has no effect on these texts; they are not padded.
    for (int mode = 0; mode < 4; ++mode) {
        EXPECT_EQ(FloatToStrResolutionPlain(6, uint8_t(mode), false, kSiNaN, 1e-3, 0), "NAN ");
        EXPECT_EQ(FloatToStrResolutionPlain(6, uint8_t(mode), false, kSiInf, 1e-3, 0), "INF");
        EXPECT_EQ(FloatToStrResolutionPlain(6, uint8_t(mode), false, -kSiInf, 1e-3, 0), "-INF");
    }
    // The same value gives two texts: the flag holds the k in the first call, while the plain form
    // has no former choice to keep.
    bool upper = true;
    EXPECT_EQ(FloatToStrResolutionHyst(0, 3, false, 990, 1e-3, 0, upper), "0.990 k");
    EXPECT_EQ(FloatToStrResolutionPlain(0, 3, false, 990, 1e-3, 0), "990 ");
}

TEST_F(SIFormatsTest, FormatValueUnit)
{
    EXPECT_EQ(FormatValueUnitSI("V", 6, 3, 15000, true, false, 1, true), "  15 kV");
    EXPECT_EQ(FormatValueUnit("V", 6, 3, 15000, true, false, true), "  15 kV");
    EXPECT_EQ(FormatValueUnitSI("%", 0, 2, 12.5, true, false, 1, false), "12.50 %");
    // The unit is taken with its own blanks, so two stand before the percent sign: one from the
    // number and one from the unit.
    EXPECT_EQ(FormatValueUnitSI(" % ", 0, 2, 12.5, true, false, 1, false), "12.50  % ");
    EXPECT_EQ(FormatValueUnitSI("", 0, 3, 3, true, false, 1, false), "3.000 ");
    EXPECT_EQ(FormatValueUnitSI("V", 0, 3, 2500, true, false, 1, false), "2.500 kV");
    EXPECT_EQ(FormatValueUnitSI("F", 0, 1, 1e-10, true, false, 1, false), "100.0 pF");
    EXPECT_EQ(FormatValueUnitSI("V", 0, 2, 15, true, true, 1, false), "15.00 V");
    // Without the unit, the blank after the number goes too.
    EXPECT_EQ(FormatValueUnitSI("V", 0, 2, 15, false, false, 1, false), "15.00");
    EXPECT_EQ(FormatValueUnitSI("V", 0, 1, 15000, true, false, 1e3, false), "15.0 kV");
    // The factor fixes the prefix even where it makes the number long: 15000 in thousandths is
    // 15000000.
    EXPECT_EQ(FormatValueUnitSI("V", 0, 1, 15000, true, false, 1e-3, false), "15000000.0 mV");
}

TEST_F(SIFormatsTest, DigitsForAccuracy)
{
    struct Case {
        int mode;
        double value, rel;
        int want;
    };
    // Mode 2 takes the error of the whole value: 12.345 times 1e-4 is about 0.0012, which needs 3
    // decimals. Modes 0 and 3 take it after scaling: 1.2345 times 1e-4 needs 4. An error of 1 or
    // more gives 0, a zero error gives the limit of 15, and mode 1 gives 0. The sign of the value
    // doesn't matter.
    const Case cases[] = {
        {2, 12.345, 1e-4, 3}, {0, 1234.5, 1e-4, 4}, {3, 1234.5, 1e-4, 4}, {0, 1234.5, 0, 15},
        {2, 0, 1e-3, 15},     {2, 5, 20, 0},        {2, 1e6, 1, 0},       {0, 1e6, 1e-2, 2},
        {0, 1, 0.5, 1},       {0, 999, 2, 0},       {1, 5, 1e-3, 0},      {2, -12.345, 1e-4, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DigitsForAccuracy(uint8_t(c.mode), c.value, c.rel), c.want) << c.mode << " " << c.value;
}
