#pragma once
// Text formatting and conversions of the original toolkit, written by us:
// Format with the toolkit's format strings, the float-to-text conversion it is
// built on, integer/float parsing in the toolkit's syntax, and trimming.
//
// Numbers use the process-wide FormatSettings() (decimal separator "." at run
// time), never the C or system locale.
//
// Decimal digits follow the toolkit's decimal formatter: a value is expanded to
// 18 significant decimal digits and then rounded at the last written digit,
// an exact half away from zero ("0.125" with 2 decimals is "0.13").
#include <QByteArray>
#include <QChar>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

// Raised by Format for a malformed format string, a missing argument or an
// argument that does not fit its conversion.
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const QString& msg) : std::runtime_error(msg.toStdString()) {}
};

// One argument of Format. Integers (any width, signed or unsigned), floating
// point values, texts and pointers. bool is refused at compile time.
class TFormatArg {
public:
    enum TKind { fkInt, fkUInt64, fkFloat, fkString, fkPointer };

    template <typename T,
              std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                   !std::is_same_v<T, char> && !std::is_same_v<T, char16_t>,
                               int> = 0>
    TFormatArg(T v)
    {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
            FKind = fkUInt64;
            FU = uint64_t(v);
            FIs64 = true;
        } else {
            FKind = fkInt;
            FI = int64_t(v);
            // 32-bit and smaller integers print %x / %u in 32 bits, like the
            // toolkit's Integer; 64-bit ones in 64 bits.
            FIs64 = sizeof(T) > sizeof(int32_t);
            if constexpr (std::is_unsigned_v<T> && sizeof(T) == sizeof(uint32_t))
                FIs64 = false;
        }
    }
    template <typename T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
    TFormatArg(T v) : TFormatArg(std::underlying_type_t<T>(v))
    {
    }
    TFormatArg(bool) = delete;
    TFormatArg(float v) : FKind(fkFloat), FF(v) {}
    TFormatArg(double v) : FKind(fkFloat), FF(v) {}
    TFormatArg(long double v) : FKind(fkFloat), FF(v) {}
    TFormatArg(const QString& s) : FKind(fkString), FS(s) {}
    TFormatArg(const char* s) : FKind(fkString), FS(QString::fromUtf8(s)) {}
    TFormatArg(QLatin1String s) : FKind(fkString), FS(s) {}
    TFormatArg(QStringView s) : FKind(fkString), FS(s.toString()) {}
    // An 8-bit text is read through the Windows-1252 code page.
    TFormatArg(const QByteArray& s);
    TFormatArg(const std::string& s) : FKind(fkString), FS(QString::fromStdString(s)) {}
    TFormatArg(QChar c) : FKind(fkString), FS(c) {}
    TFormatArg(char c) : FKind(fkString), FS(QChar(uchar(c))) {}
    TFormatArg(char16_t c) : FKind(fkString), FS(QChar(c)) {}
    TFormatArg(const void* p) : FKind(fkPointer), FU(uint64_t(uintptr_t(p))) {}
    TFormatArg(std::nullptr_t) : FKind(fkPointer), FU(0) {}

    TKind Kind() const { return FKind; }
    bool Is64() const { return FIs64; }
    int64_t AsInt() const { return FI; }
    uint64_t AsUInt64() const { return FU; }
    long double AsFloat() const { return FF; }
    const QString& AsString() const { return FS; }

private:
    TKind FKind = fkInt;
    bool FIs64 = false;
    int64_t FI = 0;
    uint64_t FU = 0;
    long double FF = 0;
    QString FS;
};

// Format(fmt, args...): the toolkit's format strings.
//   %[index:][-][width][.precision]type, width/precision digits or "*".
//   d  decimal integer (precision = minimum digits, zero-filled after the sign)
//   u  unsigned decimal (a negative 32-bit value reads as its 32-bit pattern)
//   x  hexadecimal, upper case (precision = minimum digits)
//   s  text (precision = maximum characters)
//   f  fixed, precision decimals (2 without precision)
//   e  scientific, precision significant digits (15 without), "E", sign, >= 3 digits
//   g  shortest of fixed/scientific, precision significant digits (15 without)
//   n  like f with thousands separators
//   p  pointer, 8 or more upper-case hex digits
//   %% a per cent sign.
// Width pads with blanks (left, or right with "-") and never cuts. "index:"
// selects the argument (from 0); following plain specifiers continue after it.
// An integer argument is accepted by f, e, g and n. Any other mismatch, a
// missing argument or a malformed specifier raises EConvertError.
QString FormatV(const QString& Fmt, const TFormatArg* Args, size_t Count);
inline QString FormatV(const QString& Fmt, const std::vector<TFormatArg>& Args)
{
    return FormatV(Fmt, Args.data(), Args.size());
}
template <typename... A>
QString Format(const QString& Fmt, const A&... Args)
{
    if constexpr (sizeof...(A) == 0) {
        return FormatV(Fmt, nullptr, 0);
    } else {
        const std::array<TFormatArg, sizeof...(A)> list{TFormatArg(Args)...};
        return FormatV(Fmt, list.data(), list.size());
    }
}

// Float-to-text conversion of the toolkit (FloatToStrF).
enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber };
// ffGeneral: shortest form with at most Precision significant digits, no
//   trailing zeros; scientific when the value is below 1E-5 or has more than
//   Precision integer digits; exponent "E", "-" only when negative, no
//   leading zeros (Digits is not used).
// ffExponent: "d.ddd" with Precision significant digits, "E", "+"/"-", at least
//   Digits (0-4) exponent digits.
// ffFixed: Digits decimals (0-18); the general form when the value has more
//   than Precision integer digits.
// ffNumber: ffFixed with thousands separators.
// Precision runs from 1 to 18. NaN gives "NAN", infinities "INF" and "-INF".
// A value that rounds to zero is written without a sign.
QString FloatToStrF(long double Value, TFloatFormat Format, int Precision, int Digits);
// The general form with 15 significant digits ('1.5E-5', '2E20', '0.0001').
QString FloatToStr(long double Value);

// Rounds |Value| into at most Precision significant digits and at most
// Decimals decimals (the toolkit's FloatToDecimal). Digits holds the digit
// characters without trailing zeros (empty for zero), Exponent the position
// of the decimal point: Value = 0.Digits x 10^Exponent.
struct TFloatRec {
    int Exponent = 0;
    bool Negative = false;
    bool Special = false;  // NaN or infinite: Digits holds "NAN" or "INF"
    QByteArray Digits;
};
void FloatToDecimal(TFloatRec& Result, long double Value, int Precision, int Decimals);

// Integers.
inline QString IntToStr(int64_t Value) { return QString::number(qlonglong(Value)); }
// Upper-case hexadecimal with at least Digits digits (two's complement in 32
// bits for values that fit a 32-bit integer, else in 64 bits).
QString IntToHex(int64_t Value, int Digits);

// The toolkit's integer syntax: optional blanks, optional sign, decimal
// digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X". The whole
// text must convert and fit a 32-bit (TryStrToInt) / 64-bit integer.
bool TryStrToInt(const QString& S, int& Value);
bool TryStrToInt64(const QString& S, int64_t& Value);
int StrToIntDef(const QString& S, int Default);

// The toolkit's float syntax: blanks, optional sign, digits with at most one
// decimal separator (FormatSettings), optional exponent "E"/"e" with optional
// sign and digits, blanks. Out of double range: no conversion.
bool TryStrToFloat(const QString& S, double& Value);
bool TryStrToFloat(const QString& S, long double& Value);
double StrToFloatDef(const QString& S, double Default);

// Trimming removes every character up to U+0020 (blanks, tabs, line ends,
// other control characters).
QString Trim(const QString& S);
QString TrimLeft(const QString& S);
QString TrimRight(const QString& S);
