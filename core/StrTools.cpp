/*
 * Cuts, trims, compares and converts texts, and adds a few helpers for rounding and for 1-2-5
 * scale steps. The cutters take a token or field off the front of the caller's text, so repeated
 * calls walk through a record from left to right. Wide and 8-bit variants share templates where
 * the work is the same, while the 8-bit number readers decode Windows-1252 first and then follow
 * the wide path. No function keeps state between calls; results travel through return values and
 * reference parameters. The step functions rest on Decade, which splits a number into a mantissa
 * and a power of ten.
 */
#include "core/StrTools.h"

#include "core/Format.h"
#include "core/Win1252.h"

#include <cmath>
#include <limits>

// A const at namespace scope is normally private to its unit. The extern declaration in the
// included header gives this one external linkage.
const QString BaseDigits = QStringLiteral("0123456789ABCDEF");

// ---------------------------------------------------------------------------
// Rounding

namespace {

int64_t ClampToInt64(long double r)
{
    // NaN must go first: it fails both range tests below, and converting it to an integer is
    // undefined behaviour.
    if (std::isnan(r))
        return 0;
    // 2^63 is exact in long double.
    constexpr long double kLimit = 9223372036854775808.0L;
    // The upper test includes the limit because 2^63 itself no longer fits. The lower test
    // excludes it because -2^63 is the smallest valid value.
    if (r >= kLimit)
        return std::numeric_limits<int64_t>::max();
    if (r < -kLimit)
        return std::numeric_limits<int64_t>::min();
    return int64_t(r);
}

// The text helpers below serve QString (wide) and QByteArray (8-bit) alike.

// Drops the blanks at the start of Text.
template <typename S>
void RemoveLeadingBlanks(S& Text)
{
    // Counts first and removes once, so the rest of the text moves a single time. Tabs and other
    // control characters stop the count.
    qsizetype i = 0;
    while (i < Text.size() && Text[i] == ' ')
        ++i;
    Text.remove(0, i);
}

// Drops every Ch at the end of Text.
template <typename S, typename C>
void RemoveTrailing(S& Text, C Ch)
{
    qsizetype n = Text.size();
    while (n > 0 && Text[n - 1] == Ch)
        --n;
    Text.truncate(n);
}

// Cuts the text before the first Delim off Text and returns it; the
// delimiter goes too. Without a (non-empty) delimiter in Text, all of it.
template <typename S>
S CutTokenAt(S& Text, const S& Delim)
{
    // An empty delimiter would be found at position 0, giving an empty token without shortening
    // Text, and a caller looping until Text is empty would never finish. Treating it as absent
    // prevents that.
    const qsizetype p = Delim.isEmpty() ? -1 : Text.indexOf(Delim);
    S token;
    if (p < 0) {
        token = Text;
        Text.clear();
    } else {
        // The token is copied before Text is shortened. With "a::b" and "::" the token is "a" and
        // Text keeps "b", as p is 1 and 1 + 2 characters go.
        token = Text.left(p);
        Text.remove(0, p + Delim.size());
    }
    return token;
}

// The values as texts, separated by commas.
template <typename T, typename F>
QString JoinWithCommas(const std::vector<T>& Values, F ToText)
{
    QString r;
    for (size_t i = 0; i < Values.size(); ++i) {
        // The comma precedes each element but the first, so an empty list gives an empty text and
        // there is no trailing comma.
        if (i > 0)
            r += QLatin1Char(',');
        r += ToText(Values[i]);
    }
    return r;
}

}  // namespace

// nearbyintl follows the current floating-point rounding mode, so halves go to the even neighbour
// (2.5 to 2, 3.5 to 4) as long as the default mode is in force.
int64_t Round(long double X) { return ClampToInt64(std::nearbyintl(X)); }

int64_t Trunc(long double X) { return ClampToInt64(std::truncl(X)); }

// ---------------------------------------------------------------------------
// Deleting characters and trimming

QString DelChar(const QString& Text, QChar Ch)
{
    QString r = Text;
    r.remove(Ch);
    return r;
}

void DelCharA(QByteArray& Text, char Ch) { Text.replace(QByteArray(1, Ch), QByteArray()); }

void DelTrailingChar(QString& Text, QChar Ch) { RemoveTrailing(Text, Ch); }

void DelLeadingSpaces(QString& Text) { RemoveLeadingBlanks(Text); }

void DelTrailingSpacesA(QByteArray& Text) { RemoveTrailing(Text, ' '); }

void DelLeadingSpacesA(QByteArray& Text) { RemoveLeadingBlanks(Text); }

// Every byte of the code page above 0x20 decodes above U+0020, so the bytes
// themselves are trimmed.
QByteArray TrimA(const QByteArray& Text)
{
    qsizetype b = 0;
    qsizetype e = Text.size();
    // The cast to uchar matters where char is signed: bytes from 0x80 up would be negative there,
    // compare as less than a blank and be trimmed away.
    while (b < e && uchar(Text[b]) <= ' ')
        ++b;
    while (e > b && uchar(Text[e - 1]) <= ' ')
        --e;
    return Text.mid(b, e - b);
}

// Control characters count as blank just like U+0020, and an empty text is blank too. A no-break
// space (U+00A0) is not.
bool IsBlankStr(const QString& Text)
{
    for (QChar c : Text)
        if (c.unicode() > 0x20)
            return false;
    return true;
}

bool IsBlankText(const QString& Text) { return IsBlankStr(Text); }

bool IsBlankStrA(const QByteArray& Text) { return TrimA(Text).isEmpty(); }

bool IsBlankTextA(const QByteArray& Text) { return IsBlankStrA(Text); }

// ---------------------------------------------------------------------------
// Case and comparison

QChar UpCaseCharEx(QChar Ch)
{
    const char16_t c = Ch.unicode();
    if (c >= u'a' && c <= u'z')
        return QChar(char16_t(c - 0x20));
    // A DOS byte read as Windows-1252 shows up as another character, so the cases name that
    // character, not the letter. DOS ä is byte 0x84, which reads as U+201E; DOS Ä is 0x8E, which
    // reads as U+017D.
    switch (c) {
    case 0x0081: return QChar(char16_t(0x0161));  // DOS ü -> Ü
    case 0x201A: return QLatin1Char('E');         // DOS é
    case 0x02C6: return QLatin1Char('E');         // DOS ê
    case 0x0160: return QLatin1Char('E');         // DOS è
    case 0x201D: return QChar(char16_t(0x2122));  // DOS ö -> Ö
    case 0x201E: return QChar(char16_t(0x017D));  // DOS ä -> Ä
    case 0x2026: return QLatin1Char('A');         // DOS à
    default: return Ch;
    }
}

QString UpperCaseEx(const QString& Text)
{
    QString r = Text;
    // data() detaches r from Text once, so writing through p leaves the caller's text alone. Each
    // character maps to exactly one, which keeps the length fixed.
    QChar* p = r.data();
    for (qsizetype i = 0; i < r.size(); ++i)
        p[i] = UpCaseCharEx(p[i]);
    return r;
}

// The detour through the wide form lets both variants share one table. Byte 0x84 becomes U+201E,
// then U+017D, and is encoded as 0x8E.
QByteArray UpperCaseExA(const QByteArray& Text) { return Win1252Encode(UpperCaseEx(Win1252Decode(Text))); }

bool TextEquals(const QString& A, const QString& B)
{
    if (A.size() != B.size())
        return false;
    for (qsizetype i = 0; i < A.size(); ++i) {
        char16_t a = A[i].unicode(), b = B[i].unicode();
        if (a >= u'a' && a <= u'z')
            a -= 0x20;
        if (b >= u'a' && b <= u'z')
            b -= 0x20;
        if (a != b)
            return false;
    }
    return true;
}

int LastPos(const QString& SubText, const QString& Text)
{
    // lastIndexOf would report a match for an empty SubText, so that case is answered here.
    // Otherwise a miss gives -1, which the + 1 below turns into 0.
    if (SubText.isEmpty())
        return 0;
    return int(Text.lastIndexOf(SubText)) + 1;
}

// ---------------------------------------------------------------------------
// Cutting

QString CutToken(QString& Text, const QString& Delim) { return CutTokenAt(Text, Delim); }

QByteArray CutTokenA(QByteArray& Text, const QByteArray& Delim) { return CutTokenAt(Text, Delim); }

QString CutTokenAny(QString& Text, const QString& DelimSet, QChar& FoundDelim)
{
    FoundDelim = QLatin1Char(' ');
    qsizetype i = 0;
    while (i < Text.size() && !DelimSet.contains(Text[i]))
        ++i;
    const QString token = Text.left(i);
    if (i < Text.size()) {
        // The delimiter has to be read before remove() drops it. "a=b;c" with the set "=;" returns
        // "a", reports "=" and leaves "b;c".
        FoundDelim = Text[i];
        Text.remove(0, i + 1);
    } else {
        Text.clear();
    }
    return token;
}

namespace {

// Steps 1 and 2 of the field cutters: leading blanks off, field cut off.
template <typename S, typename C>
bool CutField(S& Text, C Delim, S& field)
{
    RemoveLeadingBlanks(Text);
    // A text that ends with a delimiter yields no empty last field: after "a" is cut from "a;"
    // nothing remains, and the next call returns false.
    if (Text.isEmpty())
        return false;
    const qsizetype p = Text.indexOf(Delim);
    if (p < 0) {
        field = Text;
        Text.clear();
    } else {
        field = Text.left(p);
        Text.remove(0, p + 1);
    }
    return true;
}

// The field cut off and converted; Value changes only when the conversion
// succeeds.
template <typename S, typename C, typename T, typename Convert>
bool CutValue(S& Text, C Delim, T& Value, Convert convert)
{
    S field;
    if (!CutField(Text, Delim, field))
        return false;
    // The conversion writes to a local, so a failed one cannot disturb Value. The field has
    // already left Text by then, which lets a caller go on with the next field after a false
    // result.
    T v;
    if (!convert(field, v))
        return false;
    Value = v;
    return true;
}

}  // namespace

bool CutInt(QString& Text, QChar Delim, int& Value)
{
    return CutValue(Text, Delim, Value, [](const QString& f, int& v) { return TryStrToInt(Trim(f), v); });
}

bool CutIntA(QByteArray& Text, char Delim, int& Value)
{
    return CutValue(Text, Delim, Value,
                    [](const QByteArray& f, int& v) { return TryStrToInt(Trim(Win1252Decode(f)), v); });
}

bool CutFloatA(QByteArray& Text, char Delim, double& Value)
{
    return CutValue(Text, Delim, Value,
                    [](const QByteArray& f, double& v) { return TryStrToFloat(Win1252Decode(f), v); });
}

// Text is changed on failure too: leading blanks and a sign are gone even when no digit follows,
// and the digits are gone when the number is too large.
bool CutLeadingInt(QString& Text, int& Value)
{
    if (Text.isEmpty())
        return false;
    Text = TrimLeft(Text);
    int sign = 1;
    if (Text.startsWith(QLatin1Char('-'))) {
        sign = -1;
        Text.remove(0, 1);
    }
    if (Text.startsWith(QLatin1Char('+'))) {
        sign = 1;
        Text.remove(0, 1);
    }
    qsizetype n = 0;
    while (n < Text.size() && Text[n].unicode() >= '0' && Text[n].unicode() <= '9')
        ++n;
    if (n == 0)
        return false;
    const QString digits = Text.left(n);
    Text.remove(0, n);
    uint64_t v = 0;
    for (QChar c : digits) {
        const unsigned d = c.unicode() - '0';
        // Tests before multiplying that v * 10 + d stays within INT64_MAX, so the sum cannot
        // overflow.
        if (v > (uint64_t(INT64_MAX) - d) / 10)
            return false;  // beyond the 64-bit range
        v = v * 10 + d;
    }
    // Negation is done on the unsigned low half, where wrapping is defined. "4294967297" is 2^32 +
    // 1 and gives 1.
    uint32_t low = uint32_t(v);
    if (sign < 0)
        low = 0u - low;
    Value = int32_t(low);
    return true;
}

// ---------------------------------------------------------------------------
// Numbers and texts

QString IntToStrWidth(int Value, int Width)
{
    QString s = QString::number(Value);
    // The minus sign counts towards the width: -5 in width 4 gets two blanks in front.
    if (s.size() < Width)
        s.prepend(QString(Width - s.size(), QLatin1Char(' ')));
    return s;
}

QString IntToStrAligned(int Value, int Width) { return IntToStrWidth(Value, Width); }

QString AlignStr(const QString& Text, int Width, uint8_t Mode)
{
    // Cutting comes before the choice of mode, so modes other than 0 to 2 still shorten the text
    // but never pad it. A Width of zero or less gives an empty text.
    QString r = Width > 0 ? Text.left(Width) : QString();
    const int L = int(r.size());
    switch (Mode) {
    case 0:
        if (Width > L)
            r += QString(Width - L, QLatin1Char(' '));
        break;
    case 1:
        if (Width > L)
            r.prepend(QString(Width - L, QLatin1Char(' ')));
        break;
    case 2: {
        // Rounding up puts the odd blank in front: "ab" in width 7 has a surplus of 5, so 3 blanks
        // go before and 2 after.
        const int front = (Width - L + 1) / 2;
        if (front > 0)
            r.prepend(QString(front, QLatin1Char(' ')));
        if (Width > r.size())
            r += QString(Width - r.size(), QLatin1Char(' '));
        break;
    }
    default:
        break;
    }
    return r;
}

QString IntToBaseStr(uint32_t Value, uint16_t Width, uint16_t Base, bool ZeroFill)
{
    if (Base < 2 || Base > 16)
        return QString();
    // A local alphabet: usable during static initialisation of other units too.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString s;
    // The loop body runs at least once, so 0 gives "0" rather than an empty text.
    do {
        s.prepend(QLatin1Char(kDigits[Value % Base]));
        Value /= Base;
    } while (Value != 0);
    if (ZeroFill && s.size() < Width)
        s.prepend(QString(Width - s.size(), QLatin1Char('0')));
    return s;
}

int BaseStrToInt(const QString& Text, uint16_t Base, int& ErrorPos)
{
    ErrorPos = 0;
    const QString t = UpperCaseEx(Text);
    uint32_t sum = 0, weight = 1;
    for (qsizetype i = t.size() - 1; i >= 0; --i) {
        const char16_t c = t[i].unicode();
        int d = -1;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        // With "1G2" in base 16 the reading takes 2, stops at G and returns 2 with ErrorPos 2.
        if (d < 0 || d >= Base) {
            ErrorPos = int(i) + 1;
            break;
        }
        // Sum and weight are unsigned and wrap at 32 bits, so "FFFFFFFF" in base 16 comes out as
        // -1.
        sum += uint32_t(d) * weight;
        weight *= Base;
    }
    return int32_t(sum);
}

int BaseStrToIntA(const QByteArray& Text, uint16_t Base, int& ErrorPos)
{
    return BaseStrToInt(Win1252Decode(Text), Base, ErrorPos);
}

int HexStrToInt(const QString& Text)
{
    uint32_t sum = 0, weight = 1;
    // After eight digits weight reaches 16^8 = 2^32 and wraps to 0, which ends the loop.
    for (qsizetype i = Text.size() - 1; i >= 0 && weight != 0; --i) {
        const char16_t c = Text[i].unicode();
        uint32_t d = 0;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        // A foreign character adds nothing but still uses up a place: "1 2" gives 1 * 256 + 2 =
        // 258.
        sum += d * weight;
        weight *= 16;
    }
    return int32_t(sum);
}

QString IntArrayToStr(const std::vector<int>& Values)
{
    return JoinWithCommas(Values, [](int v) { return QString::number(v); });
}

QString FloatArrayToStr(const std::vector<double>& Values)
{
    return JoinWithCommas(Values, [](double v) { return FloatToStr(v); });
}

QString IncNameNumber(const QString& Name)
{
    if (Name.isEmpty())
        return QString();
    // Finds the first character of the trailing run of digits; start equals the size when there is
    // none.
    qsizetype start = Name.size();
    while (start > 0 && Name[start - 1].unicode() >= '0' && Name[start - 1].unicode() <= '9')
        --start;
    if (start == Name.size())
        return Name + QLatin1Char('1');
    uint64_t v = 0;
    for (qsizetype i = start; i < Name.size(); ++i) {
        const unsigned d = Name[i].unicode() - '0';
        if (v > (uint64_t(INT64_MAX) - d) / 10)
            return Name + QLatin1Char('1');  // beyond 64 bits
        v = v * 10 + d;
    }
    if (v == uint64_t(INT64_MAX))
        return Name + QLatin1Char('1');
    // The number is written anew, so leading zeros are lost: "Name007" becomes "Name8".
    return Name.left(start) + QString::number(qulonglong(v + 1));
}

QString EscapeCtrlChars(const QString& Text)
{
    QString r;
    r.reserve(Text.size() + 8);
    for (QChar c : Text) {
        switch (c.unicode()) {
        case 0x09: r += QLatin1String("\\t"); break;
        case 0x0A: r += QLatin1String("\\n"); break;
        case 0x0D: r += QLatin1String("\\r"); break;
        case '\\': r += QLatin1String("\\\\"); break;
        default:
            // Drops the remaining control characters. They have no escape here, so
            // UnescapeCtrlChars cannot bring them back.
            if (c.unicode() >= 0x20)
                r += c;
        }
    }
    return r;
}

QString UnescapeCtrlChars(const QString& Text)
{
    QString r;
    r.reserve(Text.size());
    const qsizetype n = Text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = Text[i];
        if (c != QLatin1Char('\\')) {
            r += c;
            continue;
        }
        if (i + 1 >= n)
            break;  // a backslash at the very end is dropped
        // Taking the second character together with the backslash keeps an escaped backslash from
        // starting another escape: two backslashes followed by n give a backslash and the letter
        // n, not a line feed.
        const QChar next = Text[++i];
        switch (next.unicode()) {
        case '\\': r += QLatin1Char('\\'); break;
        case 'n': r += QLatin1Char('\n'); break;
        case 'r': r += QLatin1Char('\r'); break;
        case 't': r += QLatin1Char('\t'); break;
        default:
            // An unknown escape keeps its backslash and passes through unchanged.
            r += QLatin1Char('\\');
            r += next;
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// File names

namespace {

// A name ending in a separator gives its full size, hence an empty name part; without any
// separator the whole text is the name.
qsizetype NameStart(const QString& FileName)
{
    for (qsizetype i = FileName.size() - 1; i >= 0; --i) {
        const QChar c = FileName[i];
        if (c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':'))
            return i + 1;
    }
    return 0;
}

QString ExtOf(const QString& Name)
{
    // The extension includes its dot and starts at the last one, so "a.tar.gz" gives ".gz".
    const qsizetype dot = Name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : Name.mid(dot);
}

}  // namespace

QString FileNameWithoutExt(const QString& FileName)
{
    const QString name = FileName.mid(NameStart(FileName));
    const QString ext = ExtOf(name);
    if (ext.isEmpty())
        return name;
    return name.left(name.indexOf(ext));
}

QString ChangeFileTitle(const QString& FileName, const QString& NewTitle)
{
    const qsizetype start = NameStart(FileName);
    // The extension is looked up in the name part only, so a dot in a folder, as in
    // "C:\v1.2\readme", is not mistaken for one.
    return FileName.left(start) + NewTitle + ExtOf(FileName.mid(start));
}

// ---------------------------------------------------------------------------
// Numeric helpers

double FloatSign(double X)
{
    if (X > 0)
        return 1;
    if (X == 0)
        return 0;
    return -1;
}

double LogToBase(double X, double Base) { return double(std::log((long double)X) / std::log((long double)Base)); }

double PowerOfBase(double Exponent, double Base) { return double(std::pow((long double)Base, (long double)Exponent)); }

namespace {

// Magnitude mantissa m (normally 1 <= m < 10) and power p of |X|.
void Decade(double X, double& m, double& p)
{
    const double a = std::fabs(X);
    const double t = LogToBase(a, 10);
    double e = std::trunc(t);
    // trunc rounds towards zero, which for numbers below 1 is one decade too high. For 0.3 the
    // logarithm is about -0.52 and e becomes -1, so p is 0.1 and m is 3. An exact power such as
    // 0.1 needs no correction.
    if (a < 1 && e - t > 0)
        e -= 1;
    p = PowerOfBase(e, 10);
    m = a / p;
}

}  // namespace

double CeilStep125(double X)
{
    // Zero has no logarithm and would turn m into NaN in Decade.
    if (X == 0)
        return 1;
    double m, p;
    Decade(X, m, p);
    double step = 1;
    // The thresholds include the steps themselves, which moves a step on to the next one: 2 gives
    // 5, and 5 gives 10. For 30, m is 3 and p is 10, so the result is 50.
    if (m >= 1)
        step = 2;
    if (m >= 2)
        step = 5;
    if (m >= 5)
        step = 10;
    return FloatSign(X) * step * p;
}

double FloorStep125(double X)
{
    if (X == 0)
        return 1;
    double m, p;
    Decade(X, m, p);
    double step = 1;
    // Here a step maps to itself: 50 has m = 5 and stays 50, while 30 has m = 3 and gives 20.
    if (m >= 2)
        step = 2;
    if (m >= 5)
        step = 5;
    return FloatSign(X) * step * p;
}
