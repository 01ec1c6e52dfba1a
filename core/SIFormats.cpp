#include "core/SIFormats.h"

#include <mutex>

#include "core/Format.h"
#include "core/StrTools.h"
#include "platform/FormatSettings.h"

#include <QVarLengthArray>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {

const std::array<QString, 11>& InitialPrefixes()
{
    static const std::array<QString, 11> table = {
        QStringLiteral("f"), QStringLiteral("p"), QStringLiteral("n"), QString(QChar(0x00B5)),
        QStringLiteral("m"), QStringLiteral(" "), QStringLiteral("k"), QStringLiteral("M"),
        QStringLiteral("G"), QStringLiteral("T"), QStringLiteral("P")};
    return table;
}

constexpr QChar kMicro(0x00B5);

bool ZeroWithin(double x, double eps) { return std::fabs(x) <= eps; }

// Value / 10^r in extended precision (exact powers of ten up to 10^27).
long double Scaled(double value, int r)
{
    if (r == 0)
        return value;
    const int n = r < 0 ? -r : r;
    long double p;
    if (n <= 27) {
        p = 1;
        for (int i = 0; i < n; ++i)
            p *= 10;
    } else {
        p = std::pow(10.0L, (long double)n);
    }
    return r > 0 ? (long double)value / p : (long double)value * p;
}

// The factor of table entry i (0..10): 10^(3i - 15).
double EntryFactor(int i)
{
    static const double factors[11] = {1e-15, 1e-12, 1e-9, 1e-6, 1e-3, 1, 1e3, 1e6, 1e9, 1e12, 1e15};
    return factors[i];
}

int ClampDigits(int64_t d) { return d < 0 ? 0 : (d > 30 ? 30 : int(d)); }

}  // namespace

namespace {

std::mutex& PrefixLock()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<const TSIPrefixArray>& PrefixSnapshot()
{
    static std::shared_ptr<const TSIPrefixArray> current = std::make_shared<const TSIPrefixArray>(InitialPrefixes());
    return current;
}

}  // namespace

std::shared_ptr<const TSIPrefixArray> SIPrefixTable()
{
    std::lock_guard<std::mutex> lock(PrefixLock());
    return PrefixSnapshot();
}

void SetSIPrefixTable(const TSIPrefixArray& Table)
{
    auto next = std::make_shared<const TSIPrefixArray>(Table);
    std::lock_guard<std::mutex> lock(PrefixLock());
    PrefixSnapshot().swap(next);
}

void SetSIPrefixEntry(int Index, const QString& Text)
{
    if (Index < 0 || Index > 10)
        return;
    TSIPrefixArray t = *SIPrefixTable();
    t[size_t(Index)] = Text;
    SetSIPrefixTable(t);
}

void ResetSIPrefixTable() { SetSIPrefixTable(InitialPrefixes()); }

// ---------------------------------------------------------------------------
// Parsing

namespace {

bool IsDigitChar(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

// The leading part of a text the number reader accepts: blanks, optional
// sign, digits, optional "." with digits, optional exponent. The reader
// stops at the first character that does not fit.
struct TNumberScan {
    int Length = 0;          // characters accepted
    int MantissaDigits = 0;  // digits before and after the point
    bool HasExponent = false;
    int ExponentDigits = 0;
};

TNumberScan ScanNumber(QStringView s)
{
    TNumberScan scan;
    const int n = int(s.size());
    int i = 0;
    auto skipSign = [&] {
        if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
            ++i;
    };
    auto countDigits = [&](int& count) {
        while (i < n && IsDigitChar(s[i])) {
            ++i;
            ++count;
        }
    };
    while (i < n && s[i] == QLatin1Char(' '))
        ++i;
    skipSign();
    countDigits(scan.MantissaDigits);
    if (i < n && s[i] == QLatin1Char('.')) {
        ++i;
        countDigits(scan.MantissaDigits);
    }
    if (i < n && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
        ++i;
        scan.HasExponent = true;
        skipSign();
        countDigits(scan.ExponentDigits);
    }
    scan.Length = i;
    return scan;
}

locale_t CNumericLocale()
{
    static locale_t loc = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    return loc;
}

// Converts a complete number text ("." as decimal point); false when the
// text is not a whole number or is beyond the range of a double.
bool ConvertNumber(QStringView s, double& value)
{
    if (s.isEmpty() || s.size() > 400)
        return false;
    // Must be a whole number: digits in the mantissa, digits after an exponent.
    const TNumberScan scan = ScanNumber(s);
    if (scan.Length != s.size() || scan.MantissaDigits == 0 ||
        (scan.HasExponent && scan.ExponentDigits == 0))
        return false;
    // Every character is a blank, sign, digit, "." or "e"/"E" here.
    char ascii[401];
    for (qsizetype i = 0; i < s.size(); ++i)
        ascii[i] = char(s[i].unicode());
    ascii[s.size()] = 0;
    // The common case without blanks: the same correctly rounded value, faster.
    {
        const char* first = ascii[0] == '+' ? ascii + 1 : ascii;
        const char* last = ascii + s.size();
        double v = 0;
        const auto r = std::from_chars(first, last, v);
        if (*first != ' ' && r.ec == std::errc() && r.ptr == last && std::isfinite(v)) {
            value = v;
            return true;
        }
    }
    char* end = nullptr;
    const double v = strtod_l(ascii, &end, CNumericLocale());
    if (end != ascii + s.size() || std::isinf(v))
        return false;
    value = v;
    return true;
}

// A number near the top of the double range times a large prefix ('1e308P')
// is beyond it: not a number, and Value 0 rather than an infinity.
bool FiniteAfterPrefix(bool ok, double& Value)
{
    if (std::isfinite(Value))
        return ok;
    Value = 0;
    return false;
}

// Steps 1 to 4 shared by the readers, in one pass into a buffer on the
// stack: blanks go, the leading non-number characters (codes 19 to 42 and 58
// to 255) go, the decimal separator becomes ".". False when the text is
// blank (BlankTest) or empty, or holds blanks only.
bool NumberBuffer(QStringView Head, QStringView Tail, bool BlankTest, QVarLengthArray<QChar, 96>& buf)
{
    auto blank = [](QStringView t) {
        for (QChar c : t)
            if (c.unicode() > 0x20)
                return false;
        return true;
    };
    if (BlankTest ? blank(Head) && blank(Tail) : Head.isEmpty() && Tail.isEmpty())
        return false;
    const QChar sep = FormatSettings().DecimalSeparator;
    bool any = false, started = false;
    for (const QStringView part : {Head, Tail})
        for (const QChar c : part) {
            if (c == QLatin1Char(' '))
                continue;
            any = true;
            if (!started) {
                const char16_t u = c.unicode();
                if ((u >= 19 && u <= 42) || (u >= 58 && u <= 255))
                    continue;
                started = true;
            }
            buf.append(c == sep ? QChar(QLatin1Char('.')) : c);
        }
    return any;
}

// The units whose first letter is also a prefix letter but which are units
// of their own: "5 ppm" is five parts per million, not five pico-"pm";
// "5 min" five minutes, "5 ft" five feet. A unit that only begins with a
// prefixed unit ("mm", "pA", "kg", "mppm") and a prefix letter alone ("m",
// the milli of a value without unit) keep their prefix.
bool IsUnitOfItsOwn(QStringView Rest)
{
    static constexpr char16_t Units[][4] = {u"ppm", u"min", u"ft"};
    for (const char16_t* u : Units)
        if (Rest.startsWith(QStringView(u)))
            return true;
    return false;
}

// How a reader takes a prefix: Narrow (StrToFloatSI) a single-letter entry
// from "f" to "P" or "µ"; Wide (StrToFloatSIW) a single-letter entry from
// "f" to "G"; Unit (StrToFloatSIUnit) an entry from "f" to "P" the text
// begins with, or "u" for micro.
enum class TPrefixRead { Narrow, Wide, Unit };

// The one place where the text after a number (Rest, blanks taken out) is
// split into an SI prefix and a unit: the prefix table's entry Rest begins
// with, -1 for none (a unit of its own, IsUnitOfItsOwn, has none).
int PrefixEntry(QStringView Rest, TPrefixRead Read)
{
    if (Rest.isEmpty() || IsUnitOfItsOwn(Rest))
        return -1;
    const QChar first = Rest[0];
    const int last = Read == TPrefixRead::Wide ? 8 : 10;  // up to "G" or up to "P"
    const auto table = SIPrefixTable();
    for (int i = 0; i <= last; ++i) {
        if (i == 5)
            continue;  // the blank entry is never compared
        const QString& entry = (*table)[size_t(i)];
        const bool match = Read == TPrefixRead::Unit
                               ? (!entry.isEmpty() && Rest.startsWith(entry)) || (i == 3 && first == QLatin1Char('u'))
                               : (entry.size() == 1 && entry[0] == first) ||
                                     (Read == TPrefixRead::Narrow && i == 3 && first == kMicro);
        if (match)
            return i;
    }
    return -1;
}

// Reads the text Head followed by Tail.
bool ReadSI(QStringView Head, QStringView Tail, double& Value, bool wide)
{
    QVarLengthArray<QChar, 96> buf;
    if (!NumberBuffer(Head, Tail, !wide, buf))
        return false;
    const QStringView v(buf.constData(), buf.size());
    Value = 0;
    const int len = ScanNumber(v).Length;
    const bool ok = ConvertNumber(v.left(len), Value);
    if (!ok)
        Value = 0;
    if (len < v.size())
        if (const int i = PrefixEntry(v.mid(len), wide ? TPrefixRead::Wide : TPrefixRead::Narrow); i >= 0)
            Value *= EntryFactor(i);
    return FiniteAfterPrefix(ok, Value);
}

}  // namespace

bool StrToFloatSI(const QString& Text, double& Value) { return ReadSI(Text, QStringView(), Value, false); }

bool StrToFloatSIW(const QString& Text, double& Value) { return ReadSI(Text, QStringView(), Value, true); }

qsizetype SIPrefixPosition(const QString& Text)
{
    QVarLengthArray<QChar, 96> buf;
    if (!NumberBuffer(Text, QStringView(), true, buf))
        return -1;
    const QStringView v(buf.constData(), buf.size());
    const int len = ScanNumber(v).Length;
    if (len >= v.size() || PrefixEntry(v.mid(len), TPrefixRead::Narrow) < 0)
        return -1;
    // The buffer ends with the text's characters other than blanks, one for one.
    qsizetype rest = v.size() - len;
    for (qsizetype i = Text.size(); i-- > 0;)
        if (Text[i] != QLatin1Char(' ') && --rest == 0)
            return i;
    return -1;
}

namespace {

// StrToFloatSIUnit of the text Head followed by Tail; the unit text only when asked.
bool ReadSIUnit(QStringView Head, QStringView Tail, double& Value, QString* UnitText)
{
    QVarLengthArray<QChar, 96> buf;
    if (!NumberBuffer(Head, Tail, true, buf) || buf.isEmpty())
        return false;
    if (UnitText)
        UnitText->clear();
    const QStringView s(buf.constData(), buf.size());
    Value = 0;
    const int len = ScanNumber(s).Length;
    const bool ok = ConvertNumber(s.left(len), Value);
    if (!ok)
        Value = 0;
    if (len < s.size()) {
        const QStringView rest = s.mid(len);
        const int i = PrefixEntry(rest, TPrefixRead::Unit);
        if (i >= 0)
            Value *= EntryFactor(i);
        if (UnitText)
            *UnitText = rest.mid(i >= 0 ? 1 : 0).toString();
    }
    return FiniteAfterPrefix(ok, Value);
}

}  // namespace

bool StrToFloatSIUnit(const QString& Text, double& Value, QString& UnitText)
{
    return ReadSIUnit(Text, QStringView(), Value, &UnitText);
}

bool StrToFloatSIUnitValue(QStringView Head, QStringView Tail, double& Value)
{
    return ReadSIUnit(Head, Tail, Value, nullptr);
}

bool StrToFloatUnit(const QString& Text, double& Value, const QString& UnitStr)
{
    if (!UnitStr.isEmpty()) {
        const qsizetype p = Text.lastIndexOf(UnitStr);
        if (p >= 0)
            return ReadSI(QStringView(Text).left(p), QStringView(Text).mid(p + UnitStr.size()), Value, false);
    }
    return ReadSI(Text, QStringView(), Value, false);
}

double StrToFloatUnitValue(const QString& Text, const QString& UnitStr)
{
    double v = 0;
    StrToFloatUnit(Text, v, UnitStr);
    return v;
}

namespace {

// The factor of a prefix letter (the table's one-letter entries, "u" and the
// micro sign); 0 when C is none.
double PrefixFactor(QChar C)
{
    if (C == QLatin1Char('u') || C == kMicro)
        return 1e-6;
    const auto table = SIPrefixTable();
    for (int i = 0; i <= 10; ++i) {
        const QString& entry = (*table)[size_t(i)];
        if (i != 5 && entry.size() == 1 && entry[0] == C)
            return EntryFactor(i);
    }
    return 0;
}

}  // namespace

bool StrToFloatSIWhole(QStringView Text, double& Value, QChar* Prefix)
{
    const QStringView t = Text.trimmed();
    const qsizetype n = t.size();
    if (n == 0 || n > 400)
        return false;
    const QChar sep = FormatSettings().DecimalSeparator;
    // The number as the number reader takes it: sign, digits, "." and exponent.
    char16_t number[401];
    int len = 0;
    qsizetype i = 0;
    auto blanks = [&] {
        while (i < n && t[i] == QLatin1Char(' '))
            ++i;
    };
    auto digits = [&] {
        int count = 0;
        while (i < n && t[i].unicode() >= '0' && t[i].unicode() <= '9') {
            number[len++] = t[i].unicode();
            ++i;
            ++count;
        }
        return count;
    };
    if (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')) {
        number[len++] = t[i].unicode();
        ++i;
        blanks();
    }
    int mantissa = digits();
    if (i < n && (t[i] == QLatin1Char('.') || (t[i] == sep && mantissa > 0))) {
        number[len++] = u'.';
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < n && (t[i] == QLatin1Char('e') || t[i] == QLatin1Char('E'))) {
        number[len++] = u'e';
        ++i;
        if (i < n && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
            number[len++] = t[i++].unicode();
        if (digits() == 0)
            return false;
    }
    blanks();
    double factor = 1;
    QChar prefix;
    if (i < n) {
        factor = PrefixFactor(t[i]);
        if (factor == 0)
            return false;
        prefix = t[i++];
        blanks();
    }
    if (i != n)
        return false;
    double v = 0;
    if (!ConvertNumber(QStringView(number, len), v))
        return false;
    v *= factor;
    if (!std::isfinite(v))
        return false;
    Value = v;
    if (Prefix)
        *Prefix = prefix;
    return true;
}

// ---------------------------------------------------------------------------
// Exponents and prefixes

namespace {

// Decimal exponent a = log10|X| and its multiple of three e.
void EngParts(double X, double& a, int& e)
{
    a = std::log10(std::fabs(X));
    const double t = a >= 0 ? std::trunc(a) : std::trunc(a - 2.99999999);
    e = (int(t) / 3) * 3;
}

}  // namespace

int EngExponent(double X)
{
    if (!std::isfinite(X) || ZeroWithin(X, 1e-20))
        return 0;
    double a;
    int e;
    EngParts(X, a, e);
    return e;
}

int EngExponentHyst(bool& IsUpper, double X)
{
    if (!std::isfinite(X) || ZeroWithin(X, 1e-20))
        return 0;
    double a;
    int e;
    EngParts(X, a, e);
    const double d = a - e;
    if (d > 0.5 && d < 2.99)
        IsUpper = false;
    else if (d > 0.01 && d < 0.5)
        IsUpper = true;
    if (IsUpper && d > 2.0)
        return e + 3;
    if (!IsUpper && d >= 0 && d < 0.01)
        return e - 3;
    return e;
}

namespace {

// The suffix of exponent r: " " + prefix entry inside the table, "e<r> " outside.
QString PrefixOf(int r)
{
    if (r >= -15 && r <= 15)
        return (*SIPrefixTable())[size_t(r / 3 + 5)];
    return QLatin1Char('e') + QString::number(r);
}

}  // namespace

QString SIPrefixText(double Value)
{
    if (ZeroWithin(Value, 1e-12) || std::isnan(Value))
        return QString();
    return QLatin1Char(' ') + PrefixOf(EngExponent(Value));
}

// ---------------------------------------------------------------------------
// Formatting

namespace {

QString PadLeft(const QString& s, int width)
{
    if (width > s.size())
        return QString(width - s.size(), QLatin1Char(' ')) + s;
    return s;
}

QString WidthStrL(long double v, int NumLen, int D)
{
    if (std::isnan(v))
        return PadLeft(QStringLiteral("Nan"), NumLen);
    if (std::isinf(v))
        return PadLeft(v > 0 ? QStringLiteral("+Inf") : QStringLiteral("-Inf"), NumLen);
    QString s;
    if (D < 0) {
        // Scientific form: as many digits as the field holds.
        int p = NumLen - 6;
        p = p < 1 ? 1 : (p > 15 ? 15 : p);
        s = FloatToStrF(v, ffExponent, p, 2);
        const QChar sep = FormatSettings().DecimalSeparator;
        if (sep != QLatin1Char('.'))
            s.replace(sep, QLatin1Char('.'));
        return PadLeft(s, NumLen);
    }
    if (D > 100)
        D = 100;
    TFloatRec rec;
    FloatToDecimal(rec, v, 18, D);
    const int n = int(rec.Digits.size());
    if (rec.Negative && n > 0)
        s += QLatin1Char('-');
    if (n == 0 || rec.Exponent <= 0) {
        s += QLatin1Char('0');
    } else {
        for (int i = 0; i < rec.Exponent; ++i)
            s += i < n ? QLatin1Char(rec.Digits[i]) : QLatin1Char('0');
    }
    if (D > 0) {
        s += QLatin1Char('.');
        for (int i = 0; i < D; ++i) {
            const int idx = rec.Exponent + i;
            s += (n > 0 && idx >= 0 && idx < n) ? QLatin1Char(rec.Digits[idx]) : QLatin1Char('0');
        }
    }
    return PadLeft(s, NumLen);
}

QString FixedStr15L(long double v, int D) { return FloatToStrF(v, ffFixed, 15, D < 0 ? 0 : D); }

QString KillZerosIf(bool KillZeros, const QString& T) { return KillZeros ? StripTrailingZeros(T) : T; }

QString NonFiniteText(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NAN ");
    return v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
}

// Steps 4 to 8 of the prefix form. eFormBelow: exponents below the table take
// the "e" form too (else they read as zero).
QString PrefixForm(int NumLen, int FracLen, bool KillZeros, double Value, int r, bool eFormBelow)
{
    QString T = WidthStrL(Scaled(Value, r), NumLen, FracLen);
    while (NumLen > 0 && T.size() > NumLen + 1 && FracLen >= 0 && !T.endsWith(QLatin1Char('.'))) {
        --FracLen;
        T = WidthStrL(Scaled(Value, r), NumLen, FracLen);
    }
    if (NumLen > 0 && T.endsWith(QLatin1Char('.')))
        T.chop(1);
    if (r == 0) {
        T = KillZerosIf(KillZeros, T) + QLatin1Char(' ');
    } else if (r >= -15 && r <= 15) {
        T = KillZerosIf(KillZeros, T) + QLatin1Char(' ') + (*SIPrefixTable())[size_t(r / 3 + 5)];
    } else if (r < -15 && !eFormBelow) {
        T = KillZerosIf(KillZeros, WidthStrL(0, NumLen, FracLen)) + QLatin1Char(' ');
    } else {
        T = KillZerosIf(KillZeros, T) + QLatin1Char('e') + QString::number(r) + QLatin1Char(' ');
    }
    return PadLeft(T, NumLen);
}

// The single shortening of the decimals when the text is too wide.
template <typename Make>
QString ShortenOnce(int NumLen, int FracLen, Make make)
{
    QString T = make(FracLen);
    if (NumLen > 0 && T.size() > NumLen) {
        FracLen = FracLen - int(T.size() - NumLen);
        if (FracLen < 0)
            FracLen = 0;
        T = make(FracLen);
    }
    return T;
}

}  // namespace

QString WidthStr(double Value, int NumLen, int D) { return WidthStrL(Value, NumLen, D); }

QString FixedStr15(double Value, int D) { return FixedStr15L(Value, D); }

QString SciStr15(double Value, int P, int D)
{
    P = P < 1 ? 1 : (P > 15 ? 15 : P);
    return FloatToStrF(Value, ffExponent, P, D);
}

QString StripTrailingZeros(const QString& Text)
{
    if (!Text.contains(QLatin1Char('.')))
        return Text;
    qsizetype ePos = Text.indexOf(QLatin1Char('E'));
    QString mant = ePos >= 0 ? Text.left(ePos) : Text;
    const QString expPart = ePos >= 0 ? Text.mid(ePos) : QString();
    if (!mant.contains(QLatin1Char('.')))
        return Text;
    qsizetype n = mant.size();
    while (n > 0 && mant[n - 1] == QLatin1Char('0'))
        --n;
    if (n > 0 && mant[n - 1] == QLatin1Char('.'))
        --n;
    mant.truncate(n);
    return mant + expPart;
}

QString FloatToStrSI(int NumLen, int FracLen, bool KillZeros, double Value, double SIFactor, bool UseHyst,
                     bool& IsUpper)
{
    if (!std::isfinite(Value))
        return NonFiniteText(Value);
    const double base = std::fabs(SIFactor - 1) <= 1e-12 ? Value : SIFactor;
    const int r = UseHyst ? EngExponentHyst(IsUpper, base) : EngExponent(base);
    if (NumLen > 0) {
        const int maxFrac = NumLen - 1 > 0 ? NumLen - 1 : 0;
        if (FracLen > maxFrac)
            FracLen = maxFrac;
    }
    return PrefixForm(NumLen, FracLen, KillZeros, Value, r, false);
}

QString FloatToStrMode(int NumLen, int FracLen, uint8_t Mode, double Value, double SIFactor, bool KillZeros)
{
    if (std::isnan(Value))
        return QStringLiteral("NAN ");
    switch (Mode) {
    case 0: {
        const int g = EngExponent(Value);
        return ShortenOnce(NumLen, FracLen, [&](int d) {
            QString T = FixedStr15L(Scaled(Value, g), d);
            if (g != 0)
                T += QLatin1Char('E') + QString::number(g);
            return T;
        });
    }
    case 1:
        return KillZerosIf(KillZeros, ShortenOnce(NumLen, FracLen, [&](int d) { return SciStr15(Value, 15, d); }));
    case 2:
        return PadLeft(KillZerosIf(KillZeros, ShortenOnce(NumLen, FracLen,
                                                          [&](int d) { return FixedStr15L(Value, d); })),
                       NumLen);
    case 3: {
        bool isUpper = false;
        return FloatToStrSI(NumLen, FracLen, KillZeros, Value, SIFactor, false, isUpper);
    }
    default:
        return QString();
    }
}

QString FloatToStrModeAuto(int NumLen, int FracLen, uint8_t Mode, double Value, bool KillZeros)
{
    return FloatToStrMode(NumLen, FracLen, Mode, Value, 1, KillZeros);
}

QString FloatToStrResolution(int NumLen, uint8_t Mode, bool KillZeros, double Value, double Resolution,
                             double MinValue, bool UseHyst, bool& IsUpper)
{
    if (!std::isfinite(Value))
        return NonFiniteText(Value);
    switch (Mode) {
    case 0: {
        const double res = std::fabs(Value) * Resolution;
        int D;
        if (ZeroWithin(res, 1e-20)) {
            D = 15;
        } else {
            const int e = EngExponent(std::fabs(Value));
            if (e < std::log10(res))
                D = 0;
            else if (ZeroWithin(MinValue, 1e-20))
                D = ClampDigits(Round(e - std::log10(res) + 0.5));
            else
                D = ClampDigits(Round(e - std::log10(std::fmax(MinValue, res)) + 0.5));
        }
        if (std::fabs(Value) < MinValue) {
            Value = 0;
            D = 0;
        }
        const int g = EngExponent(std::fabs(Value));
        QString T = WidthStrL(Scaled(Value, g), NumLen, D);
        if (T.endsWith(QLatin1Char('.')))
            T.chop(1);
        if (g != 0)
            T += QLatin1Char('E') + QString::number(g);
        return T;
    }
    case 1:
        return KillZerosIf(KillZeros, SciStr15(Value, NumLen, 1));
    case 2: {
        int D;
        if (!ZeroWithin(Value, 1e-12)) {
            const double res = Resolution * Value;
            if (ZeroWithin(res, 1e-15))
                D = 15;
            else
                D = ClampDigits(Round(-std::log10(std::fmax(std::fabs(MinValue), std::fabs(res))) + 0.5));
        } else {
            // A zero value shows as many decimals as the smallest value worth showing.
            D = MinValue == 0 ? 0 : ClampDigits(Round(-std::log10(std::fabs(MinValue)) + 0.5));
        }
        QString T = FixedStr15L(Value, D);
        if (T.endsWith(QLatin1Char('.')))
            T.chop(1);
        return PadLeft(KillZerosIf(KillZeros, T), NumLen);
    }
    case 3: {
        auto E = [&](double x) { return UseHyst ? EngExponentHyst(IsUpper, x) : EngExponent(x); };
        const double res = !ZeroWithin(Value, 1e-20) ? std::fabs(Value) * Resolution : Resolution;
        int D;
        if (ZeroWithin(res, 1e-20))
            D = 3;
        else if (ZeroWithin(MinValue, 1e-20))
            D = ClampDigits(Round(E(Value) - std::log10(res) + 0.49));
        else
            D = ClampDigits(Round(E(Value) - std::log10(std::fmax(MinValue, res)) + 0.49));
        if (std::fabs(Value) < 0.5 * MinValue)
            Value = 0;
        int r = E(Value);
        if (!ZeroWithin(res, 1e-12) && r < std::log10(res) - 1) {
            r = E(res) + 3;
            D = ClampDigits(Round(r - std::log10(res)));
        }
        if (std::fabs(Value) < 0.1 * res) {
            Value = 0;
            r = 1;  // the centre entry: the text ends with two blanks
        }
        QString T = PrefixForm(NumLen, D, KillZeros, Value, r, true);
        const QChar sep = FormatSettings().DecimalSeparator;
        if (sep != QLatin1Char('.'))
            T.replace(QLatin1Char('.'), sep);
        return T;
    }
    default:
        return QString();
    }
}

QString FloatToStrResolutionHyst(int NumLen, uint8_t Mode, bool KillZeros, double Value, double Resolution,
                                 double MinValue, bool& IsUpper)
{
    return FloatToStrResolution(NumLen, Mode, KillZeros, Value, Resolution, MinValue, true, IsUpper);
}

QString FloatToStrResolutionPlain(int NumLen, uint8_t Mode, bool KillZeros, double Value, double Resolution,
                                  double MinValue)
{
    bool isUpper = false;
    return FloatToStrResolution(NumLen, Mode, KillZeros, Value, Resolution, MinValue, false, isUpper);
}

QString FormatValueUnitSI(const QString& UnitStr, int NumLen, int FracLen, double Value, bool WithUnit,
                          bool FixedLen, double SIFactor, bool KillZeros)
{
    if (!WithUnit)
        return FloatToStrModeAuto(NumLen, FracLen, 2, Value, KillZeros);
    if (Trim(UnitStr) == QLatin1String("%") || UnitStr.isEmpty() || FixedLen)
        return FloatToStrMode(NumLen, FracLen, 2, Value, SIFactor, KillZeros) + QLatin1Char(' ') + UnitStr;
    return FloatToStrMode(NumLen, FracLen, 3, Value, SIFactor, KillZeros) + UnitStr;
}

QString FormatValueUnit(const QString& UnitStr, int NumLen, int FracLen, double Value, bool WithUnit,
                        bool FixedLen, bool KillZeros)
{
    return FormatValueUnitSI(UnitStr, NumLen, FracLen, Value, WithUnit, FixedLen, 1, KillZeros);
}

int DigitsForAccuracy(uint8_t Mode, double Value, double RelAccuracy)
{
    const double c = Value * RelAccuracy;
    if (0.1 * c > std::fabs(Value))
        return 0;
    switch (Mode) {
    case 0:
    case 3: {
        if (ZeroWithin(c, 1e-15))
            return 15;
        const double lc = std::log10(std::fabs(c));
        const int e = EngExponent(Value);
        if (e < lc)
            return 0;
        return ClampDigits(Round(e - lc + 0.5));
    }
    case 2:
        if (ZeroWithin(c, 1e-15))
            return 15;
        return ClampDigits(Round(-std::log10(std::fabs(c))));
    default:
        return 0;
    }
}
