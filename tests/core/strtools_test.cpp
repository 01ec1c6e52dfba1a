/*
 * Pins down the exact results of the text and number helpers in StrTools and of the Win1252 byte
 * conversion, edge cases included. The checks are literal input and output pairs, written one by
 * one or kept in local tables whose loops stream the input, so that a failure names its row. The
 * cutting functions change their argument in place; their tests therefore check the piece, the
 * remainder and the output value, and often cut the remainder again. Each test builds its own
 * data, so none depends on another having run.
 */
#include "core/StrTools.h"
#include "core/Win1252.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
// Wraps one UTF-16 unit in a QString so that + with a literal joins text; a bare char16_t would
// shift the literal's pointer instead.
QString U(char16_t c) { return QString(QChar(c)); }
}  // namespace

TEST(Win1252, EveryByteRoundTripsAndSpecialsMapToTheirCharacters)
{
    // The bytes are appended in ascending order, so an index into the decoded text is also the
    // byte value it came from.
    QByteArray all;
    // The counter is an int because an 8-bit one would wrap at 255 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = Win1252Decode(all);
    // Stops here on a wrong length, since the lookups below index up to 0xB5.
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(Win1252Encode(text), all);
    EXPECT_EQ(text[0x80], QChar(0x20AC));
    EXPECT_EQ(text[0x81], QChar(0x0081));  // undefined byte: its own control character
    EXPECT_EQ(text[0x9A], QChar(0x0161));
    EXPECT_EQ(text[0xB5], QChar(0x00B5));
    // U+0100 has no byte in Windows-1252 and becomes '?', while the characters around it keep
    // their own bytes.
    EXPECT_EQ(Win1252Encode(QString::fromUtf8("€µ\u0100ä")), QByteArray("\x80\xB5?\xE4"));
}

TEST(StrTools, RoundHalvesToEvenTruncDropsTheFraction)
{
    // A tie goes to the even neighbour, so 1.5 and 2.5 both give 2; anything else goes to the
    // nearer integer.
    EXPECT_EQ(Round(0.5), 0);
    EXPECT_EQ(Round(1.5), 2);
    EXPECT_EQ(Round(2.5), 2);
    EXPECT_EQ(Round(-2.5), -2);
    EXPECT_EQ(Round(-2.6), -3);
    EXPECT_EQ(Round(3.49), 3);
    EXPECT_EQ(Trunc(-2.9), -2);
    EXPECT_EQ(Trunc(2.9), 2);
    // NaN gives 0 and values outside 64 bits stop at the nearest limit; a bare C++ cast would be
    // undefined for all three inputs.
    EXPECT_EQ(Round(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(Round(1e30), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Round(-1e30), std::numeric_limits<int64_t>::min());
}

TEST(StrTools, DeletingTrimmingAndBlankness)
{
    EXPECT_EQ(DelChar("a-b-c", QLatin1Char('-')), "abc");
    QByteArray a("x,y,,z");
    DelCharA(a, ',');
    EXPECT_EQ(a, "xyz");
    QString t("abc;;;");
    // The whole run at the end goes, not just one character.
    DelTrailingChar(t, QLatin1Char(';'));
    EXPECT_EQ(t, "abc");
    // Only spaces count as leading here: the tab ends the run and stays, together with what
    // follows it.
    t = "  \tab ";
    DelLeadingSpaces(t);
    EXPECT_EQ(t, "\tab ");
    QByteArray b("  ab  ");
    DelLeadingSpacesA(b);
    EXPECT_EQ(b, "ab  ");
    DelTrailingSpacesA(b);
    EXPECT_EQ(b, "ab");
    // Tabs and line ends are trimmed too. Where char is signed, 0xB5 is negative, so a signed
    // comparison with the space would wrongly strip it as well.
    EXPECT_EQ(TrimA(QByteArray("\t \xB5x\r\n")), QByteArray("\xB5x"));
    EXPECT_TRUE(IsBlankStr(" \t\r\n"));
    EXPECT_TRUE(IsBlankText(""));
    EXPECT_FALSE(IsBlankStr(" x "));
    EXPECT_TRUE(IsBlankStrA(QByteArray(" \x01 ")));
    EXPECT_FALSE(IsBlankTextA(QByteArray(" \xA0 ")));  // no-break space is not trimmed
}

TEST(StrTools, UpperCaseKnowsTheDosSmallLetters)
{
    // The odd pairs are DOS letters as Windows-1252 shows them: byte 0x81 is the DOS ü and 0x9A
    // its capital, which appear as U+0081 and U+0161. The real é and ü (U+00E9, U+00FC) pass
    // through unchanged.
    const std::pair<char16_t, char16_t> table[] = {
        {u'a', u'A'},     {u'z', u'Z'},     {0x0081, 0x0161}, {0x201A, u'E'}, {0x02C6, u'E'},
        {0x0160, u'E'},   {0x201D, 0x2122}, {0x201E, 0x017D}, {0x2026, u'A'}, {0x00E9, 0x00E9},
        {0x00FC, 0x00FC}, {u'1', u'1'},     {u'Z', u'Z'},
    };
    for (const auto& [in, out] : table)
        EXPECT_EQ(UpCaseCharEx(QChar(in)), QChar(out)) << int(in);
    EXPECT_EQ(UpperCaseEx("abc" + U(0x201E) + "1"), "ABC" + U(0x017D) + "1");
    // The DOS text "Müll" read byte by byte.
    EXPECT_EQ(UpperCaseExA(QByteArray("M\x81ll")), QByteArray("M\x9ALL"));
    EXPECT_TRUE(TextEquals("Volt", "vOLT"));
    EXPECT_FALSE(TextEquals(U(0x00E9), U(0x00C9)));
    EXPECT_FALSE(TextEquals("ab", "abc"));
    // Positions count from 1: the last "ab" starts at index 4, hence 5. That leaves 0 free to mean
    // not found, which an empty search text also gives.
    EXPECT_EQ(LastPos("ab", "xabyab"), 5);
    EXPECT_EQ(LastPos("q", "xab"), 0);
    EXPECT_EQ(LastPos("", "xab"), 0);
}

TEST(StrTools, CutTokens)
{
    QString s = "abc";
    EXPECT_EQ(CutToken(s, ";"), "abc");
    EXPECT_EQ(s, "");
    // One cut consumes one separator, so the empty field between the two semicolons is kept in the
    // remainder.
    s = "a;;b";
    EXPECT_EQ(CutToken(s, ";"), "a");
    EXPECT_EQ(s, ";b");
    // An empty separator matches nowhere and acts like a missing one: the whole text is returned
    // and the source is emptied.
    s = "p/q";
    EXPECT_EQ(CutToken(s, ""), "p/q");
    EXPECT_EQ(s, "");
    s = "key=:=value";
    EXPECT_EQ(CutToken(s, "=:="), "key");
    EXPECT_EQ(s, "value");
    QByteArray a("RD 1\r\nrest");
    EXPECT_EQ(CutTokenA(a, "\r\n"), "RD 1");
    EXPECT_EQ(a, "rest");

    QChar found;
    s = "ab,cd";
    EXPECT_EQ(CutTokenAny(s, ",;", found), "ab");
    EXPECT_EQ(found, QLatin1Char(','));
    EXPECT_EQ(s, "cd");
    s = "abc";
    EXPECT_EQ(CutTokenAny(s, ",;", found), "abc");
    // A space reports that no separator was met; it replaces the ',' left by the previous call.
    EXPECT_EQ(found, QLatin1Char(' '));
    EXPECT_EQ(s, "");
}

TEST(StrTools, CutIntegerAndFloatFields)
{
    int v = -1;
    QString s = "  12 ,7";
    EXPECT_TRUE(CutInt(s, QLatin1Char(','), v));
    EXPECT_EQ(v, 12);
    EXPECT_EQ(s, "7");
    EXPECT_TRUE(CutInt(s, QLatin1Char(','), v));
    EXPECT_EQ(v, 7);
    EXPECT_EQ(s, "");
    s = "x,7";
    // A field that is no number is still cut off together with its separator, while v keeps its
    // old value, so a caller can go on with the next field.
    v = -1;
    EXPECT_FALSE(CutInt(s, QLatin1Char(','), v));
    EXPECT_EQ(v, -1);
    EXPECT_EQ(s, "7");
    s = "   ";
    EXPECT_FALSE(CutInt(s, QLatin1Char(','), v));
    // The $ prefix marks hexadecimal: 1 * 16 + 15 = 31.
    s = "$1F;0x10";
    EXPECT_TRUE(CutInt(s, QLatin1Char(';'), v));
    EXPECT_EQ(v, 31);

    QByteArray a(" -5;9");
    EXPECT_TRUE(CutIntA(a, ';', v));
    EXPECT_EQ(v, -5);
    EXPECT_EQ(a, "9");
    double d = 0;
    a = "1.5e3 ; 2";
    EXPECT_TRUE(CutFloatA(a, ';', d));
    EXPECT_EQ(d, 1500);
    EXPECT_EQ(a, " 2");
    a = "1e999;x";
    d = 4;
    EXPECT_FALSE(CutFloatA(a, ';', d));  // beyond the range of a double
    EXPECT_EQ(d, 4);
    EXPECT_EQ(a, "x");
}

TEST(StrTools, CutLeadingInt)
{
    struct Case {
        const char* in;
        bool ok;
        int value;
        const char* rest;
    };
    // A failed call leaves v at the preset 99 but still consumes the blanks, sign or digits it has
    // read. 4294967297 is 2^32 + 1, so its low 32 bits are 1; 2147483648 is 2^31, which sets just
    // the sign bit.
    const Case cases[] = {
        {" -12abc", true, -12, "abc"},
        {"-+5x", true, 5, "x"},
        {"+7", true, 7, ""},
        {"007_", true, 7, "_"},
        {"4294967297", true, 1, ""},         // the low 32 bits
        {"2147483648", true, INT32_MIN, ""},
        {"-", false, 99, ""},
        {"  \t ", false, 99, ""},
        {" x1", false, 99, "x1"},
        {"99999999999999999999z", false, 99, "z"},  // beyond 64 bits
    };
    for (const Case& c : cases) {
        QString s = c.in;
        int v = 99;
        EXPECT_EQ(CutLeadingInt(s, v), c.ok) << c.in;
        EXPECT_EQ(v, c.value) << c.in;
        EXPECT_EQ(s, c.rest) << c.in;
    }
    QString empty;
    int v = 3;
    EXPECT_FALSE(CutLeadingInt(empty, v));
    EXPECT_EQ(v, 3);
}

TEST(StrTools, WidthsAndAlignment)
{
    EXPECT_EQ(IntToStrWidth(42, 5), "   42");
    EXPECT_EQ(IntToStrAligned(-42, 2), "-42");
    EXPECT_EQ(AlignStr("ab", 5, 0), "ab   ");
    EXPECT_EQ(AlignStr("ab", 5, 1), "   ab");
    // Mode 2 centres, and an odd spare space goes to the left: 5 - 2 = 3 spaces, split 2 and 1.
    EXPECT_EQ(AlignStr("ab", 5, 2), "  ab ");
    EXPECT_EQ(AlignStr("ab", 6, 2), "  ab  ");
    // Text longer than the width keeps its beginning in each of these modes, even the
    // right-aligned one.
    for (uint8_t mode = 0; mode < 4; ++mode)
        EXPECT_EQ(AlignStr("abcdef", 3, mode), "abc");
    EXPECT_EQ(AlignStr("ab", 0, 1), "");
    // An unknown mode returns the text without padding.
    EXPECT_EQ(AlignStr("ab", 5, 7), "ab");
}

TEST(StrTools, BaseConversions)
{
    EXPECT_EQ(IntToBaseStr(7, 3, 10, true), "007");
    EXPECT_EQ(IntToBaseStr(255, 2, 16, false), "FF");
    EXPECT_EQ(IntToBaseStr(0, 1, 2, false), "0");
    // The digit count is a minimum, so a longer number is not cut.
    EXPECT_EQ(IntToBaseStr(1234, 3, 10, true), "1234");
    EXPECT_EQ(IntToBaseStr(0xFFFFFFFFu, 0, 16, false), "FFFFFFFF");
    EXPECT_EQ(IntToBaseStr(5, 0, 1, false), "");  // no such base

    struct Case {
        const char* s;
        uint16_t base;
        int value;
        int errorPos;
    };
    // Error positions count from 1, and 0 means none. A bad character restarts the value at 0 and
    // reading goes on: "1 2" ends as 2 with position 2, "1G" as 0.
    const Case cases[] = {
        {"1f", 16, 31, 0},  {"19", 16, 25, 0}, {"1G", 16, 0, 2},   {"12", 2, 0, 2},
        {"92", 10, 92, 0},  {" 12", 10, 12, 1}, {"1 2", 10, 2, 2}, {"-5", 10, 5, 1},
        {"101", 2, 5, 0},   {"", 10, 0, 0},     {"FFFFFFFF", 16, -1, 0},
    };
    for (const Case& c : cases) {
        int err = -1;
        EXPECT_EQ(BaseStrToInt(c.s, c.base, err), c.value) << c.s;
        EXPECT_EQ(err, c.errorPos) << c.s;
    }
    int err = -1;
    EXPECT_EQ(BaseStrToIntA("7fff", 16, err), 0x7FFF);
    EXPECT_EQ(err, 0);

    EXPECT_EQ(HexStrToInt("ff"), 255);
    EXPECT_EQ(HexStrToInt("0x1F"), 31);
    EXPECT_EQ(HexStrToInt("80000000"), INT32_MIN);
    EXPECT_EQ(HexStrToInt("123456789"), 0x23456789);  // only the last eight count
    EXPECT_EQ(HexStrToInt(""), 0);
}

TEST(StrTools, ArraysAndNameNumbers)
{
    EXPECT_EQ(IntArrayToStr({1, -2, 30}), "1,-2,30");
    EXPECT_EQ(IntArrayToStr({}), "");
    EXPECT_EQ(FloatArrayToStr({1.5, 1.5e-5, 2e20, 0.1 + 0.2}), "1.5,1.5E-5,2E20,0.3");

    // The trailing number grows by one and loses its leading zeros; without one, "1" is appended.
    // 9223372036854775807 is the largest 64-bit integer, so it and anything longer also just get a
    // "1" appended.
    const std::pair<const char*, const char*> names[] = {
        {"Name", "Name1"},
        {"Name9", "Name10"},
        {"Name007", "Name8"},
        {"42", "43"},
        {"", ""},
        {"Run2147483647", "Run2147483648"},  // counts in 64 bits
        {"N9223372036854775807", "N92233720368547758071"},
        {"N99999999999999999999", "N999999999999999999991"},
    };
    for (const auto& [in, out] : names)
        EXPECT_EQ(IncNameNumber(in), out) << in;
}

TEST(StrTools, EscapesRoundTrip)
{
    const QString text = QString("a\tb\r\nc\\d") + QChar(0x0C) + U(0x00B5);
    const QString escaped = EscapeCtrlChars(text);
    EXPECT_EQ(escaped, QString("a\\tb\\r\\nc\\\\d") + U(0x00B5));  // the form feed is dropped
    EXPECT_EQ(UnescapeCtrlChars(escaped), QString("a\tb\r\nc\\d") + U(0x00B5));
    EXPECT_EQ(UnescapeCtrlChars("a\\qb"), "a\\qb");
    EXPECT_EQ(UnescapeCtrlChars("ab\\"), "ab");
    // The doubled backslash is consumed as a pair, so the n after it is not read as a line feed.
    EXPECT_EQ(UnescapeCtrlChars("\\\\n"), "\\n");
    const QString tricky = "\\n\\\\\t\\";
    EXPECT_EQ(UnescapeCtrlChars(EscapeCtrlChars(tricky)), tricky);
}

TEST(StrTools, FileNames)
{
    // Both endings go, giving "a" and not "a.b".
    EXPECT_EQ(FileNameWithoutExt("C:\\data\\a.b.b"), "a");
    EXPECT_EQ(FileNameWithoutExt("C:\\data\\noext"), "noext");
    EXPECT_EQ(FileNameWithoutExt("/home/u/x.y/meas.xml"), "meas");
    EXPECT_EQ(FileNameWithoutExt("C:file.txt"), "file");
    EXPECT_EQ(ChangeFileTitle("C:\\data\\a.csv", "b"), "C:\\data\\b.csv");
    EXPECT_EQ(ChangeFileTitle("/d/x.y/a", "b"), "/d/x.y/b");
    // Only the last extension survives a change of title, so ".tar" is lost.
    EXPECT_EQ(ChangeFileTitle("a.tar.gz", "b"), "b.gz");
}

TEST(StrTools, NumericHelpers)
{
    EXPECT_EQ(IMax(3, -4), 3);
    EXPECT_EQ(IMin(3, -4), -4);
    int a = 1, b = 2;
    ISwap(a, b);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(FloatSign(-0.1), -1);
    EXPECT_EQ(FloatSign(0), 0);
    EXPECT_EQ(FloatSign(7), 1);
    // The argument orders differ: LogToBase takes the value first, PowerOfBase the exponent first
    // (2^3 = 8).
    EXPECT_DOUBLE_EQ(LogToBase(8, 2), 3);
    EXPECT_DOUBLE_EQ(PowerOfBase(3, 2), 8);
    for (int e = -15; e <= 15; ++e) {
        const double x = std::pow(10.0, e);
        // The comparison is exact on purpose: a plain quotient of logarithms can land just beside
        // the integer, as ln(1000) / ln(10) does in doubles.
        EXPECT_EQ(LogToBase(x, 10), e) << e;
    }
}

TEST(StrTools, Steps125)
{
    // The result is the next step strictly above in size, so 1 gives 2 and 1000 gives 2000. The
    // sign is carried over, and 0 gives 1.
    const std::pair<double, double> ceil[] = {
        {0, 1}, {1, 2}, {2, 5}, {3, 5}, {5, 10}, {7, 10}, {27.5, 50}, {-0.03, -0.05}, {1000, 2000},
        {0.001, 0.002}, {999, 1000}, {1e-12, 2e-12}, {-4e6, -5e6},
    };
    for (const auto& [x, want] : ceil)
        EXPECT_DOUBLE_EQ(CeilStep125(x), want) << x;
    // A value that is already a step stays, others drop towards zero: 999 gives 500 and -250 gives
    // -200.
    const std::pair<double, double> floor[] = {
        {0, 1}, {2, 2}, {3, 2}, {7.5, 5}, {-250, -200}, {0.7, 0.5}, {1000, 1000}, {0.001, 0.001},
        {999, 500}, {1e12, 1e12}, {0.05, 0.05}, {0.2, 0.2},
    };
    for (const auto& [x, want] : floor)
        EXPECT_DOUBLE_EQ(FloorStep125(x), want) << x;
    // Every decade is a step of its own.
    for (int e = -12; e <= 12; ++e) {
        // A decade exponent that came out slightly too small would turn 10^e into 5 * 10^(e-1), so
        // each decade is compared exactly.
        const double p = std::pow(10.0, e);
        EXPECT_EQ(FloorStep125(p), p) << e;
        EXPECT_EQ(CeilStep125(p), 2 * p) << e;
    }
}
