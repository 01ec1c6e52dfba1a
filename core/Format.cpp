/*
 * Turns numbers into text, text into numbers, and "%" patterns with an argument list into finished
 * strings. Float output runs in two stages: FloatToDecimal reduces the value to a sign, digits and
 * a decimal exponent in a TFloatRec, then FloatToStrF lays them out in the wanted form. FormatV
 * sits on top and sends its float types through FloatToStrF. The readers check the syntax first
 * and convert afterwards; on bad input they return false and leave the target alone, while FormatV
 * throws EConvertError. Float writing and reading both take the decimal separator from
 * FormatSettings() at the time of the call, so a text reads back only while that separator is
 * unchanged.
 */
#include "core/Format.h"

#include "core/Win1252.h"
#include "platform/FormatSettings.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

// Byte strings are decoded here, at construction, and get the same kind as other strings, so
// FormatV needs no separate case for them and its precision for "%s" counts decoded characters,
// not bytes.
TFormatArg::TFormatArg(const QByteArray& s) : FKind(fkString), FS(Win1252Decode(s)) {}

// ---------------------------------------------------------------------------
// Decimal digits

namespace {

constexpr int kMaxDigits = 18;  // significant digits of the toolkit's extended type

// The first 18 significant digits of |v| (v finite, not zero), correctly
// rounded, and the decimal exponent of the first one.
void ScientificDigits(long double v, char (&digits)[kMaxDigits], int& exp10)
{
    // The longest text is 18 digits, a point, "e", a sign and the exponent, which leaves room for
    // the terminating zero that the scan and atoi below rely on.
    char buf[64];
    std::to_chars_result r;
    const double d = double(v);
    // When the value fits a double exactly, both calls describe the same number and so print the
    // same 18 digits.
    if (static_cast<long double>(d) == v)
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, kMaxDigits - 1);
    else
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, kMaxDigits - 1);
    *r.ptr = '\0';
    // "d.ddddddddddddddddde+XX"
    int n = 0;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9' && n < kMaxDigits)
            digits[n++] = *p;
    }
    while (n < kMaxDigits)
        digits[n++] = '0';
    exp10 = (*p == 'e') ? std::atoi(p + 1) : 0;
}

// The shortest text that reads back as the double Value is the rounding
// below when it has at most Precision digits: for a normal double it lies
// within half a unit in the last place (2^-53 of the value), well inside half
// a unit of the 15th significant digit, so every rounding of the exact value to
// Precision <= 15 digits gives it. Subnormal values and longer texts take the
// general way.
bool ShortestDigits(long double Value, int Precision, int Decimals, char (&out)[kMaxDigits], int& len, int& exponent)
{
    const double d = double(Value);
    // The conditions under which the shortest text equals the rounded one. A normal double is at
    // least about 2E-308, so with 400 or more decimals the decimal limit can't cut into 15 digits
    // and only Precision counts. isnormal also turns away zero, infinity and NaN, which the
    // callers handle themselves.
    if (Precision > 15 || Decimals < 400 || static_cast<long double>(d) != Value || !std::isnormal(d))
        return false;
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    if (r.ec != std::errc())
        return false;
    // "d.ddde+XX" or "de-XX"
    len = 0;
    const char* p = buf;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') {
            // One more digit than Precision means real rounding is needed. The double 1/3 has 16
            // digits in its shortest form, so at Precision 15 it is left to FloatToDecimal, which
            // gives fifteen threes.
            if (len == Precision)
                return false;
            out[len++] = *p;
        }
    if (p == r.ptr)
        return false;
    int exp10 = 0;
    const char* e = p + 1;
    // std::from_chars accepts a minus sign but not a plus sign, so the plus has to be skipped by
    // hand.
    if (e < r.ptr && *e == '+')
        ++e;
    if (std::from_chars(e, r.ptr, exp10).ec != std::errc())
        return false;
    while (len > 0 && out[len - 1] == '0')
        --len;
    if (len == 0)
        return false;
    // The printed form has one digit before the point, the record has none: 1234.5 prints as
    // "1.2345e+03" and becomes digits 12345 with exponent 4, that is 0.12345 x 10^4.
    exponent = exp10 + 1;
    return true;
}

}  // namespace

// Gives Value as 0.d1d2... x 10^Exponent, cut to at most Precision significant digits and at most
// Decimals digits after the point, whichever is shorter. Digits carry no trailing zeros. Zero, and
// anything that rounds to zero, is an empty Digits with Exponent 0 and Negative false, so no "-0"
// can come out of it. For NaN and infinity Special is set and Digits holds a word instead of
// digits.
void FloatToDecimal(TFloatRec& Result, long double Value, int Precision, int Decimals)
{
    Result.Digits.clear();
    Result.Exponent = 0;
    Result.Negative = false;
    Result.Special = false;
    if (std::isnan(Value)) {
        Result.Special = true;
        Result.Digits = "NAN";
        return;
    }
    if (std::isinf(Value)) {
        Result.Special = true;
        Result.Negative = Value < 0;
        Result.Digits = "INF";
        return;
    }
    if (Value == 0)
        return;
    if (Precision < 1)
        Precision = 1;
    // The digit arrays hold kMaxDigits entries, so this limit keeps the copy further down within
    // bounds.
    if (Precision > kMaxDigits)
        Precision = kMaxDigits;
    const bool negative = std::signbit(Value);
    {
        char shortest[kMaxDigits];
        int len = 0, exponent = 0;
        if (ShortestDigits(Value, Precision, Decimals, shortest, len, exponent)) {
            Result.Digits = QByteArray(shortest, len);
            Result.Exponent = exponent;
            Result.Negative = negative;
            return;
        }
    }
    char digits[kMaxDigits];
    int exp10 = 0;
    ScientificDigits(std::fabs(Value), digits, exp10);
    int exponent = exp10 + 1;  // value = 0.d1d2... x 10^exponent
    // The number of digits to keep is the digits before the point plus the wanted decimals: 1234.5
    // with 2 decimals has exponent 4 and gives 6. It is summed in a wide type because Decimals
    // comes from the caller unchecked.
    long long keptLL = (long long)exponent + Decimals;
    if (keptLL > Precision)
        keptLL = Precision;
    const int kept = int(keptLL);
    // The value is less than a tenth of the last wanted place and can't round up to it: 0.0004
    // with 2 decimals has exponent -3, so kept is -1. With kept at 0 the first digit still
    // decides, and 0.007 becomes 0.01.
    if (kept < 0)
        return;  // rounds to zero
    char out[kMaxDigits + 1];
    int len = kept;
    std::memcpy(out, digits, size_t(kept));
    // The first dropped digit alone decides, and a 5 goes away from zero: 2.5 without decimals
    // gives 3. With all 18 digits kept there is nothing left to look at.
    bool roundUp = kept < kMaxDigits && digits[kept] >= '5';
    if (roundUp) {
        int i = kept - 1;
        while (i >= 0 && out[i] == '9') {
            out[i] = '0';
            --i;
        }
        if (i >= 0) {
            ++out[i];
        } else {
            // All nines (or nothing kept): the value becomes 1 at the next place.
            out[0] = '1';
            len = 1;
            ++exponent;
        }
    }
    // A carry leaves zeros behind: 19.96 with one decimal becomes 200, then 2 with exponent 2. The
    // layout functions take the digit count as the number of significant digits and would print
    // those zeros after the point.
    while (len > 0 && out[len - 1] == '0')
        --len;
    // Reached when no digit was kept and the first one was below 5. Returning before the sign is
    // stored makes -0.004 with 2 decimals come out as "0.00".
    if (len == 0)
        return;
    Result.Digits = QByteArray(out, len);
    Result.Exponent = exponent;
    Result.Negative = negative;
}

// ---------------------------------------------------------------------------
// Float to text

namespace {

QString SpecialText(const TFloatRec& rec)
{
    if (rec.Digits == "NAN")
        return QStringLiteral("NAN");
    return rec.Negative ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// minDigits is a minimum: shorter exponents are filled with zeros, longer ones are written in
// full.
void AppendExponent(QString& s, int e, bool plusSign, int minDigits)
{
    s += QLatin1Char('E');
    if (e < 0)
        s += QLatin1Char('-');
    else if (plusSign)
        s += QLatin1Char('+');
    QString t = QString::number(e < 0 ? -e : e);
    while (t.size() < minDigits)
        t.prepend(QLatin1Char('0'));
    s += t;
}

// The general form of the digits d (n > 0, no trailing zeros) of
// 0.d x 10^exponent.
QString GeneralDigitsText(bool negative, const char* d, int n, int exponent, int precision)
{
    const char16_t sep = FormatSettings().DecimalSeparator.unicode();
    // Sign, at most 18 digits, separator, three leading zeros or "E" and an
    // exponent of at most five digits with its sign: within 64 characters.
    char16_t buf[64];
    int len = 0;
    if (negative)
        buf[len++] = u'-';
    // Chooses the scientific form for values too large or too small for plain digits. At precision
    // 15, 1E14 has exponent 15 and is written out, while 1E15 has exponent 16 and becomes "1E15".
    // At the small end 0.0001 (exponent -3) stays plain and 0.00001 becomes "1E-5".
    if (exponent > precision || exponent < -3) {
        buf[len++] = char16_t(d[0]);
        if (n > 1) {
            buf[len++] = sep;
            for (int i = 1; i < n; ++i)
                buf[len++] = char16_t(d[i]);
        }
        const int e = exponent - 1;
        buf[len++] = u'E';
        if (e < 0)
            buf[len++] = u'-';
        char digits[12];
        const auto r = std::to_chars(digits, digits + sizeof digits, e < 0 ? -e : e);
        for (const char* p = digits; p < r.ptr; ++p)
            buf[len++] = char16_t(*p);
    } else if (exponent <= 0) {
        buf[len++] = u'0';
        buf[len++] = sep;
        for (int i = 0; i < -exponent; ++i)
            buf[len++] = u'0';
        for (int i = 0; i < n; ++i)
            buf[len++] = char16_t(d[i]);
    } else {
        // Places beyond the known digits are zeros, as the record dropped them: digit 5 with
        // exponent 3 gives "500".
        for (int i = 0; i < exponent; ++i)
            buf[len++] = i < n ? char16_t(d[i]) : u'0';
        if (n > exponent) {
            buf[len++] = sep;
            for (int i = exponent; i < n; ++i)
                buf[len++] = char16_t(d[i]);
        }
    }
    return QString(reinterpret_cast<const QChar*>(buf), len);
}

QString GeneralText(const TFloatRec& rec, int precision)
{
    if (rec.Digits.isEmpty())
        return QStringLiteral("0");
    return GeneralDigitsText(rec.Negative, rec.Digits.constData(), int(rec.Digits.size()), rec.Exponent, precision);
}

// Writes exactly the given number of decimals, filling with zeros where the record has no digits.
// A null thousands character means no grouping.
QString FixedText(const TFloatRec& rec, int decimals, QChar thousands)
{
    const QChar sep = FormatSettings().DecimalSeparator;
    QString s;
    if (rec.Negative && !rec.Digits.isEmpty())
        s += QLatin1Char('-');
    const int n = int(rec.Digits.size());
    QString intPart;
    if (rec.Exponent <= 0 || n == 0) {
        intPart = QStringLiteral("0");
    } else {
        intPart.reserve(rec.Exponent + rec.Exponent / 3);
        for (int i = 0; i < rec.Exponent; ++i) {
            // A separator goes in wherever a multiple of three digits remains, but not in front:
            // with exponent 7 that is before the digits at index 1 and 4, as in 1,234,567.
            if (!thousands.isNull() && i > 0 && (rec.Exponent - i) % 3 == 0)
                intPart += thousands;
            intPart += i < n ? QLatin1Char(rec.Digits[i]) : QLatin1Char('0');
        }
    }
    s += intPart;
    if (decimals > 0) {
        s += sep;
        for (int i = 0; i < decimals; ++i) {
            // Decimal i is the digit at Exponent + i. For 0.05 the exponent is -1, so the first
            // decimal falls on index -1 and is a zero, and the second one takes the 5.
            const int idx = (n == 0 ? 0 : rec.Exponent) + i;
            s += (n > 0 && idx >= 0 && idx < n) ? QLatin1Char(rec.Digits[idx]) : QLatin1Char('0');
        }
    }
    return s;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// Precision is the number of significant digits, held within 1 to 18. Digits means something
// different per format: the least number of exponent digits for ffExponent, the decimals for
// ffFixed and ffNumber, and nothing for ffGeneral.
QString FloatToStrF(long double Value, TFloatFormat Format, int Precision, int Digits)
{
    Precision = Clamp(Precision, 1, kMaxDigits);
    TFloatRec rec;
    switch (Format) {
    case ffGeneral: {
        char shortest[kMaxDigits];
        int len = 0, exponent = 0;
        // The usual doubles take this direct way without a TFloatRec. The 9999 stands for no limit
        // on decimals. Zero, NaN, infinity, subnormal values and digits longer than Precision go
        // on to FloatToDecimal.
        if (ShortestDigits(Value, Precision, 9999, shortest, len, exponent))
            return GeneralDigitsText(std::signbit(Value), shortest, len, exponent, Precision);
        FloatToDecimal(rec, Value, Precision, 9999);
        if (rec.Special)
            return SpecialText(rec);
        return GeneralText(rec, Precision);
    }
    case ffExponent: {
        Digits = Clamp(Digits, 0, 4);
        FloatToDecimal(rec, Value, Precision, 9999);
        if (rec.Special)
            return SpecialText(rec);
        QString s;
        if (rec.Negative)
            s += QLatin1Char('-');
        const int n = int(rec.Digits.size());
        s += n > 0 ? QLatin1Char(rec.Digits[0]) : QLatin1Char('0');
        // All Precision digits are written, zeros included: 1234.5 with Precision 15 and Digits 3
        // gives "1.23450000000000E+003".
        if (Precision > 1) {
            s += FormatSettings().DecimalSeparator;
            for (int i = 1; i < Precision; ++i)
                s += i < n ? QLatin1Char(rec.Digits[i]) : QLatin1Char('0');
        }
        AppendExponent(s, n > 0 ? rec.Exponent - 1 : 0, true, Digits);
        return s;
    }
    case ffFixed:
    case ffNumber: {
        Digits = Clamp(Digits, 0, kMaxDigits);
        FloatToDecimal(rec, Value, Precision, Digits);
        if (rec.Special)
            return SpecialText(rec);
        // More places before the point than significant digits would mean invented zeros, so the
        // general form takes over: 1234567 at Precision 5 gives "1.2346E6".
        if (rec.Exponent > Precision) {
            FloatToDecimal(rec, Value, Precision, 9999);
            return GeneralText(rec, Precision);
        }
        return FixedText(rec, Digits, Format == ffNumber ? FormatSettings().ThousandSeparator : QChar());
    }
    }
    return QString();
}

QString FloatToStr(long double Value) { return FloatToStrF(Value, ffGeneral, 15, 0); }

QString IntToHex(int64_t Value, int Digits)
{
    // Negative values within 32 bits show their 32-bit pattern, so -1 gives "FFFFFFFF" and not
    // sixteen digits; below INT32_MIN all 64 bits are shown. Only the value decides, not the type
    // the caller had.
    uint64_t u = (Value >= INT32_MIN && Value <= INT32_MAX) ? uint64_t(uint32_t(int32_t(Value)))
                                                             : uint64_t(Value);
    QString s = QString::number(qulonglong(u), 16).toUpper();
    while (s.size() < Digits)
        s.prepend(QLatin1Char('0'));
    return s;
}

// ---------------------------------------------------------------------------
// Text to numbers

namespace {

// Accepts ASCII digits only. The readers depend on this when they subtract '0' or narrow the
// character to char.
bool IsDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

// Reads the toolkit's integer syntax into a magnitude; false when malformed
// or beyond maxMagnitude.
bool ParseInt(const QString& S, bool& negative, bool& hex, uint64_t& magnitude, uint64_t maxNeg,
              uint64_t maxPos)
{
    int i = 0;
    const int n = int(S.size());
    while (i < n && S[i] == QLatin1Char(' '))
        ++i;
    negative = false;
    if (i < n && (S[i] == QLatin1Char('-') || S[i] == QLatin1Char('+'))) {
        negative = S[i] == QLatin1Char('-');
        ++i;
    }
    hex = false;
    if (i < n && (S[i] == QLatin1Char('$') || S[i] == QLatin1Char('x') || S[i] == QLatin1Char('X'))) {
        hex = true;
        ++i;
    } else if (i + 1 < n && S[i] == QLatin1Char('0') &&
               (S[i + 1] == QLatin1Char('x') || S[i + 1] == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    // A sign or a prefix without digits, and an empty text, are not numbers.
    if (i >= n)
        return false;
    const uint64_t limit = negative ? maxNeg : maxPos;
    uint64_t v = 0;
    for (; i < n; ++i) {
        int d;
        if (hex) {
            d = HexValue(S[i]);
        } else {
            d = IsDigit(S[i]) ? S[i].unicode() - '0' : -1;
        }
        if (d < 0)
            return false;
        const uint64_t base = hex ? 16 : 10;
        // Tested before multiplying, so v can't wrap around. With the limit 2147483648 and a last
        // digit 8, v may be at most 214748364, which just lets "-2147483648" through.
        if (v > (limit - uint64_t(d)) / base)
            return false;
        v = v * base + uint64_t(d);
    }
    magnitude = v;
    return true;
}

// Made once on first use and kept for the life of the process. It fixes the point as decimal
// character for strtod_l and strtold_l, whatever locale the process has set.
locale_t CLocale()
{
    static locale_t loc = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    return loc;
}

// Checks the toolkit's float syntax and copies the number into buf in C
// syntax; false when malformed.
bool NormalizeFloat(const QString& S, char* buf, size_t size)
{
    const QChar sep = FormatSettings().DecimalSeparator;
    const int n = int(S.size());
    int i = 0;
    size_t o = 0;
    auto put = [&](char c) {
        // One place stays reserved for the terminating zero; a text too long for the buffer is
        // refused, not shortened.
        if (o + 1 >= size)
            return false;
        buf[o++] = c;
        return true;
    };
    // An optional sign, then the digits (counted); false when the buffer is full.
    auto copySign = [&] {
        if (i < n && (S[i] == QLatin1Char('-') || S[i] == QLatin1Char('+'))) {
            if (!put(char(S[i].unicode())))
                return false;
            ++i;
        }
        return true;
    };
    auto copyDigits = [&](int& count) {
        while (i < n && IsDigit(S[i])) {
            if (!put(char(S[i].unicode())))
                return false;
            ++i;
            ++count;
        }
        return true;
    };
    while (i < n && S[i] == QLatin1Char(' '))
        ++i;
    int mantDigits = 0;
    if (!copySign() || !copyDigits(mantDigits))
        return false;
    if (i < n && S[i] == sep) {
        if (!put('.'))
            return false;
        ++i;
        if (!copyDigits(mantDigits))
            return false;
    }
    // Digits on both sides of the separator are counted together, so "5" with the separator before
    // or after it is accepted, but a separator alone is not.
    if (mantDigits == 0)
        return false;
    if (i < n && (S[i] == QLatin1Char('e') || S[i] == QLatin1Char('E'))) {
        if (!put('e'))
            return false;
        ++i;
        int expDigits = 0;
        if (!copySign() || !copyDigits(expDigits) || expDigits == 0)
            return false;
    }
    while (i < n && S[i] == QLatin1Char(' '))
        ++i;
    if (i != n)
        return false;
    buf[o] = '\0';
    return true;
}

}  // namespace

bool TryStrToInt64(const QString& S, int64_t& Value)
{
    bool neg, hex;
    uint64_t mag;
    if (!ParseInt(S, neg, hex, mag, uint64_t(INT64_MAX) + 1, uint64_t(INT64_MAX)))
        return false;
    // Negated as unsigned, since the magnitude 2^63 of the smallest value has no positive int64_t.
    Value = neg ? int64_t(0 - mag) : int64_t(mag);
    return true;
}

bool TryStrToInt(const QString& S, int& Value)
{
    bool neg, hex;
    uint64_t mag;
    // Hexadecimal texts may give the whole 32-bit pattern ("$FFFFFFFF" is -1).
    if (!ParseInt(S, neg, hex, mag, uint64_t(INT32_MAX) + 1, uint64_t(UINT32_MAX)))
        return false;
    // The positive limit passed above is the full 32-bit range, so decimal texts past INT32_MAX
    // have to be refused here: "2147483648" fails, "$80000000" gives -2147483648.
    if (!neg && mag > uint64_t(INT32_MAX)) {
        if (!hex)
            return false;
        Value = int(uint32_t(mag));
        return true;
    }
    Value = neg ? int(-int64_t(mag)) : int(mag);
    return true;
}

int StrToIntDef(const QString& S, int Default)
{
    int v;
    return TryStrToInt(S, v) ? v : Default;
}

bool TryStrToFloat(const QString& S, long double& Value)
{
    char buf[512];
    if (!NormalizeFloat(S, buf, sizeof buf))
        return false;
    errno = 0;
    char* end = nullptr;
    const long double v = strtold_l(buf, &end, CLocale());
    if (end == buf || *end != '\0')
        return false;
    // Overflow shows up as infinity and is refused. A value too small to represent is accepted as
    // whatever strtold_l returns for it.
    if (std::isinf(v))
        return false;
    Value = v;
    return true;
}

bool TryStrToFloat(const QString& S, double& Value)
{
    char buf[512];
    if (!NormalizeFloat(S, buf, sizeof buf))
        return false;
    errno = 0;
    char* end = nullptr;
    // Converted straight to double; going through the long double overload could round twice and
    // miss the nearest double.
    const double v = strtod_l(buf, &end, CLocale());
    if (end == buf || *end != '\0')
        return false;
    if (std::isinf(v))
        return false;  // beyond the range of a double
    Value = v;
    return true;
}

double StrToFloatDef(const QString& S, double Default)
{
    double v;
    return TryStrToFloat(S, v) ? v : Default;
}

// Cuts every character up to 0x20, so tabs, line ends and other control characters go as well as
// blanks, while a no-break space stays.
QString Trim(const QString& S)
{
    int b = 0, e = int(S.size());
    while (b < e && S[b].unicode() <= 0x20)
        ++b;
    while (e > b && S[e - 1].unicode() <= 0x20)
        --e;
    return (b == 0 && e == S.size()) ? S : S.mid(b, e - b);
}

QString TrimLeft(const QString& S)
{
    int b = 0;
    while (b < S.size() && S[b].unicode() <= 0x20)
        ++b;
    return b == 0 ? S : S.mid(b);
}

QString TrimRight(const QString& S)
{
    int e = int(S.size());
    while (e > 0 && S[e - 1].unicode() <= 0x20)
        --e;
    return e == S.size() ? S : S.left(e);
}

// ---------------------------------------------------------------------------
// Format

namespace {

// FormatV counts on this not returning: the code after a failed check assumes an argument of the
// right kind.
[[noreturn]] void InvalidFormat(const QString& fmt)
{
    throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(fmt));
}

[[noreturn]] void MissingArgument(const QString& fmt)
{
    throw EConvertError(QStringLiteral("No argument for format '%1'").arg(fmt));
}

// An fkUInt64 argument prints unsigned even for "%d". Otherwise asUnsigned reinterprets the bits
// at the argument's own width: -1 gives 4294967295 for a 32-bit argument and 18446744073709551615
// for a 64-bit one.
QString DecimalOf(const TFormatArg& a, bool asUnsigned)
{
    if (a.Kind() == TFormatArg::fkUInt64)
        return QString::number(qulonglong(a.AsUInt64()));
    if (asUnsigned) {
        if (!a.Is64())
            return QString::number(qulonglong(uint32_t(int32_t(a.AsInt()))));
        return QString::number(qulonglong(uint64_t(a.AsInt())));
    }
    return QString::number(qlonglong(a.AsInt()));
}

}  // namespace

// Each placeholder is "%[index:][-][width][.precision]type", with the type letter in any case.
// Arguments are used in turn through argIndex, and each "*" takes one as well, before the value
// itself: "%*.*f" uses width, precision, value.
QString FormatV(const QString& Fmt, const TFormatArg* Args, size_t Count)
{
    QString out;
    out.reserve(Fmt.size() + 16);
    const int n = int(Fmt.size());
    size_t argIndex = 0;
    int i = 0;
    while (i < n) {
        const QChar c = Fmt[i];
        if (c != QLatin1Char('%')) {
            // Copy the run of plain characters at once.
            int j = i + 1;
            while (j < n && Fmt[j] != QLatin1Char('%'))
                ++j;
            out += QStringView(Fmt).mid(i, j - i);
            i = j;
            continue;
        }
        ++i;
        if (i >= n)
            InvalidFormat(Fmt);
        if (Fmt[i] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        // Reads a number or "*" (an integer argument); -1 when neither.
        auto readNumber = [&]() -> int {
            if (i < n && Fmt[i] == QLatin1Char('*')) {
                ++i;
                if (argIndex >= Count)
                    MissingArgument(Fmt);
                const TFormatArg& a = Args[argIndex++];
                if (a.Kind() != TFormatArg::fkInt)
                    InvalidFormat(Fmt);
                const int64_t v = a.AsInt();
                return v < 0 ? -1 : int(v > 100000 ? 100000 : v);
            }
            if (i < n && IsDigit(Fmt[i])) {
                int v = 0;
                while (i < n && IsDigit(Fmt[i])) {
                    // Further digits are skipped once v has reached 100000, so a long number can't
                    // overflow int.
                    if (v < 100000)
                        v = v * 10 + (Fmt[i].unicode() - '0');
                    ++i;
                }
                return v;
            }
            return -1;
        };
        // This number may be an index or already the width; only a following ":" tells. As an
        // index it is cleared to -1 so that the width is read afresh below.
        int num = readNumber();
        if (i < n && Fmt[i] == QLatin1Char(':')) {
            if (num < 0)
                num = 0;
            // Later placeholders go on from here: "%1:s %s" uses arguments 1 and 2, counted from
            // 0.
            argIndex = size_t(num);
            ++i;
            num = -1;
        }
        bool left = false;
        if (num < 0 && i < n && Fmt[i] == QLatin1Char('-')) {
            left = true;
            ++i;
        }
        int width = num >= 0 ? num : readNumber();
        int prec = -1;
        if (i < n && Fmt[i] == QLatin1Char('.')) {
            ++i;
            prec = readNumber();
            // A point without a number means precision 0, unlike no point at all, which leaves -1
            // and selects the default of the type.
            if (prec < 0)
                prec = 0;
        }
        if (i >= n)
            InvalidFormat(Fmt);
        const char16_t type = QChar(Fmt[i]).toUpper().unicode();
        ++i;
        if (argIndex >= Count)
            MissingArgument(Fmt);
        const TFormatArg& a = Args[argIndex++];
        const bool isInt = a.Kind() == TFormatArg::fkInt || a.Kind() == TFormatArg::fkUInt64;
        QString s;
        switch (type) {
        case 'D':
        case 'U': {
            if (!isInt)
                InvalidFormat(Fmt);
            QString digits = DecimalOf(a, type == 'U');
            // The sign is taken off while padding, because precision counts digits only: -42 with
            // "%.4d" gives "-0042".
            bool neg = digits.startsWith(QLatin1Char('-'));
            if (neg)
                digits.remove(0, 1);
            while (prec > 0 && digits.size() < prec)
                digits.prepend(QLatin1Char('0'));
            s = neg ? QLatin1Char('-') + digits : digits;
            break;
        }
        case 'X': {
            if (!isInt)
                InvalidFormat(Fmt);
            // The width comes from the argument here, not from its value as in IntToHex: a 64-bit
            // -1 gives sixteen digits, a 32-bit one eight.
            uint64_t u;
            if (a.Kind() == TFormatArg::fkUInt64)
                u = a.AsUInt64();
            else if (a.Is64())
                u = uint64_t(a.AsInt());
            else
                u = uint32_t(int32_t(a.AsInt()));
            s = QString::number(qulonglong(u), 16).toUpper();
            while (prec > 0 && s.size() < prec)
                s.prepend(QLatin1Char('0'));
            break;
        }
        case 'P': {
            if (a.Kind() != TFormatArg::fkPointer)
                InvalidFormat(Fmt);
            s = QString::number(qulonglong(a.AsUInt64()), 16).toUpper();
            while (s.size() < 8)
                s.prepend(QLatin1Char('0'));
            break;
        }
        case 'S':
            if (a.Kind() != TFormatArg::fkString)
                InvalidFormat(Fmt);
            s = a.AsString();
            // For strings precision is a maximum length; for the integer types it is a minimum
            // number of digits.
            if (prec >= 0 && s.size() > prec)
                s.truncate(prec);
            break;
        case 'E':
        case 'F':
        case 'G':
        case 'N': {
            long double v;
            if (a.Kind() == TFormatArg::fkFloat)
                v = a.AsFloat();
            else if (a.Kind() == TFormatArg::fkInt)
                v = (long double)a.AsInt();
            else if (a.Kind() == TFormatArg::fkUInt64)
                v = (long double)a.AsUInt64();
            else
                InvalidFormat(Fmt);
            // Precision means significant digits for E and G, 15 by default, but decimals for F
            // and N, 2 by default. With "," and "." as separators 1234.5 gives "1,234.50" for "%n"
            // and "1234.50" for "%f".
            if (type == 'E')
                s = FloatToStrF(v, ffExponent, prec < 0 ? 15 : prec, 3);
            else if (type == 'G')
                s = FloatToStrF(v, ffGeneral, prec < 0 ? 15 : prec, 0);
            else
                s = FloatToStrF(v, type == 'F' ? ffFixed : ffNumber, kMaxDigits, prec < 0 ? 2 : prec);
            break;
        }
        default:
            InvalidFormat(Fmt);
        }
        // Width only pads and never cuts. A missing width is -1 and so never applies.
        if (width > s.size()) {
            const QString pad(width - s.size(), QLatin1Char(' '));
            s = left ? s + pad : pad + s;
        }
        out += s;
    }
    return out;
}
