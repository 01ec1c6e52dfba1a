/*
 * Implements a complex number with two long double parts: arithmetic, powers, logarithms, circular
 * and hyperbolic functions, and a text form. The Do methods change the object in place, and the
 * longer ones are chains of shorter ones, often on a copy so that the operand stays readable.
 * Results normally go through Store, which can snap tiny parts to zero according to a global
 * switch. Some special points are answered with infinity or NaN, whereas a divisor near zero
 * raises EZeroDivide. The operators and free functions at the end wrap these methods and leave
 * their arguments unchanged.
 */
#include "core/VarExtCmplx.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

// Used both for writing and for reading, so a text reads back only under a matching symbol and
// placement.
QString ImaginaryUnitSymbol = QStringLiteral("i");
// False writes "3 + 4i", true writes "3 + i4". The reader accepts only the order chosen here.
bool SymbolBeforeImaginary = false;
// Affects values when they are stored, not those already held, so a change does not alter existing
// numbers.
bool SnapNearZero = true;

namespace {

// Serves as an absolute bound in NearZero and as a relative factor in SameValue. Where it is
// applied to a squared magnitude, it corresponds to a size of 1e-8.
constexpr long double KNearZero = 1e-16L;
// Compared with a squared magnitude in DoDivide, so it refuses divisors smaller than 1e-10 in
// size.
constexpr long double KDivisionLimit = 1e-20L;
constexpr long double KPi = std::numbers::pi_v<long double>;
constexpr long double KInf = std::numeric_limits<long double>::infinity();

bool NearZero(long double x) { return std::fabs(x) <= KNearZero; }

bool SameValue(long double x, long double y)
{
    // The tolerance grows with the smaller operand but never drops below 1e-16: around 1000 it is
    // 1e-13, and for values below 1 it is the fixed 1e-16.
    const long double eps = std::max(std::min(std::fabs(x), std::fabs(y)) * KNearZero, KNearZero);
    return std::fabs(x - y) <= eps;
}

[[noreturn]] void RaiseZeroDivide() { throw EZeroDivide(QStringLiteral("Floating point division by zero")); }

// Reads a number at the start of R in the syntax of the toolkit's text-to-float
// conversion: blanks, sign, digits with an optional point, optional exponent.
// When the whole of R is no number, the longest leading part that is one is
// read; Len is the number of characters taken. False when there is none.
bool ReadNumber(const QString& R, int& Len, long double& Value)
{
    const int n = int(R.size());
    int i = 0;
    while (i < n && R[i] == QLatin1Char(' '))
        ++i;
    const int start = i;
    if (i < n && (R[i] == QLatin1Char('+') || R[i] == QLatin1Char('-')))
        ++i;
    int digits = 0;
    // isDigit also accepts digits of other scripts; the limit of 128 keeps only the ASCII ones
    // that from_chars understands.
    while (i < n && R[i].isDigit() && R[i].unicode() < 128) {
        ++i;
        ++digits;
    }
    if (i < n && R[i] == QLatin1Char('.')) {
        ++i;
        while (i < n && R[i].unicode() >= '0' && R[i].unicode() <= '9') {
            ++i;
            ++digits;
        }
    }
    // A lone sign or point is no number, but ".5" and "5." both have a digit and pass.
    if (digits == 0)
        return false;
    if (i < n && (R[i] == QLatin1Char('e') || R[i] == QLatin1Char('E'))) {
        int j = i + 1;
        if (j < n && (R[j] == QLatin1Char('+') || R[j] == QLatin1Char('-')))
            ++j;
        const int expStart = j;
        while (j < n && R[j].unicode() >= '0' && R[j].unicode() <= '9')
            ++j;
        // The exponent is taken only when it has a digit. In "2e+" the number ends after the 2 and
        // "e+" is left for the caller.
        if (j > expStart)
            i = j;
    }
    std::string text = R.mid(start, i - start).toStdString();
    // from_chars accepts a leading minus but not a plus.
    if (!text.empty() && text[0] == '+')
        text.erase(0, 1);
    long double v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    // A number beyond the range of long double fails here as well. Len and Value are set only
    // after this test, so a failure leaves them alone.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size())
        return false;
    // Len counts from the start of R, leading blanks included, because the caller removes that
    // many characters.
    Len = i;
    Value = v;
    return true;
}

// ln(iz + sqrt(1 - z^2)), the common part of the inverse sine and cosine.
TComplexData LnOfIzPlusRoot(const TComplexData& Z)
{
    // Builds the root in w step by step: z^2, then 1 - z^2, then its square root. For z = 0 the
    // logarithm is that of 1, so the result is 0.
    TComplexData w(Z);
    w.DoSqr();
    w.DoInvSubtract(1, 0);
    w.DoSqrt();
    TComplexData iz(Z);
    iz.DoTimesImaginary(1);
    w.DoAdd(iz);
    w.DoLn();
    return w;
}

}  // namespace

TComplexData::TComplexData(long double AReal) { Store(AReal, 0); }

TComplexData::TComplexData(long double AReal, long double AImaginary) { Store(AReal, AImaginary); }

// Throws EConvertError when AText cannot be read.
TComplexData::TComplexData(const QString& AText) { SetAsString(AText); }

void TComplexData::SetReal(long double Value)
{
    FReal = Value;
    // The sign of a zero matters to atan2. NaN is never near zero and passes through unchanged.
    if (SnapNearZero && NearZero(FReal))
        FReal = 0;  // also turns -0 into +0
}

void TComplexData::SetImaginary(long double Value)
{
    FImaginary = Value;
    // Without the snap, a negative real number with an imaginary part of -0 would get the angle
    // -pi instead of pi, and its square root and logarithm could not be relied on to agree about
    // the side.
    if (SnapNearZero && NearZero(FImaginary))
        FImaginary = 0;
}

// The parts arrive by value, so a caller can compute both from FReal and FImaginary in the call
// itself: both results exist before either field is overwritten.
void TComplexData::Store(long double AReal, long double AImaginary)
{
    SetReal(AReal);
    SetImaginary(AImaginary);
}

void TComplexData::SetNaN()
{
    FReal = std::numeric_limits<long double>::quiet_NaN();
    FImaginary = std::numeric_limits<long double>::quiet_NaN();
}

// Brings the angle into the range above -pi up to and including pi: 3pi/2 becomes -pi/2, and -pi
// becomes pi. The angle must be finite, as subtracting from infinity would never end the loop; the
// callers here pass results of atan2.
void TComplexData::Wrap(long double& ATheta) const
{
    while (ATheta > KPi)
        ATheta -= 2 * KPi;
    while (ATheta <= -KPi)
        ATheta += 2 * KPi;
}

long double TComplexData::Theta() const { return std::atan2(FImaginary, FReal); }

long double TComplexData::FixedTheta() const
{
    long double t = Theta();
    Wrap(t);
    return t;
}

QString TComplexData::AsString() const
{
    // The sign is written on its own, which is why the pattern gets the absolute value of the
    // imaginary part: (1, -2) reads "1 - 2i".
    const QString sign = FImaginary < 0 ? QStringLiteral("-") : QStringLiteral("+");
    const QString pattern = SymbolBeforeImaginary ? QStringLiteral("%2:g %1:s %0:s%3:g")
                                                  : QStringLiteral("%2:g %1:s %3:g%0:s");
    return Format(pattern, ImaginaryUnitSymbol, sign, FReal, std::fabs(FImaginary));
}

void TComplexData::SetAsString(const QString& AText)
{
    // rest is always the unread tail of AText, so the error text can show how far the reading got.
    // The object is written only by Store at a successful end and keeps its value when an error is
    // thrown.
    QString rest = AText;
    auto fail = [&](const QString& message) {
        const QString consumed = AText.left(AText.size() - rest.size());
        throw EConvertError(Format("%s [%s<?>%s]", message, consumed, rest));
    };
    auto skipBlanks = [&] {
        int i = 0;
        while (i < rest.size() && rest[i] == QLatin1Char(' '))
            ++i;
        rest.remove(0, i);
    };
    auto readNumber = [&](long double& value) {
        int len = 0;
        // ReadNumber skips leading blanks itself; blanks after a number are left to skipBlanks.
        if (!ReadNumber(rest, len, value))
            return false;
        rest.remove(0, len);
        return true;
    };
    auto takeSymbol = [&] {
        if (!rest.startsWith(ImaginaryUnitSymbol, Qt::CaseInsensitive))
            fail(Format("Could not parse required '%s' symbol", ImaginaryUnitSymbol));
        rest.remove(0, ImaginaryUnitSymbol.size());
    };

    long double re = 0;
    if (!readNumber(re))
        fail(QStringLiteral("Could not parse real portion"));
    skipBlanks();
    // A real number alone is accepted, with imaginary part 0. A purely imaginary one needs its
    // real part: "4i" stops at the missing sign, while "0 + 4i" is read. Returning here also
    // guarantees that rest[0] exists below.
    if (rest.isEmpty()) {
        Store(re, 0);
        return;
    }
    long double sign = 1;
    if (rest[0] == QLatin1Char('-'))
        sign = -1;
    else if (rest[0] == QLatin1Char('+'))
        sign = 1;
    else
        fail(QStringLiteral("Could not parse required '+' (or '-') symbol"));
    rest.remove(0, 1);
    skipBlanks();
    if (SymbolBeforeImaginary) {
        takeSymbol();
        skipBlanks();
    }
    long double im = 0;
    if (!readNumber(im))
        fail(QStringLiteral("Could not parse imaginary portion"));
    // The number may carry a sign of its own, which is combined with the separator: "3 - -4i"
    // gives +4.
    im *= sign;
    if (!SymbolBeforeImaginary) {
        skipBlanks();
        takeSymbol();
    }
    skipBlanks();
    if (!rest.isEmpty())
        fail(QStringLiteral("Unexpected characters"));
    Store(re, im);
}

long double TComplexData::GetAbs() const { return std::sqrt(FReal * FReal + FImaginary * FImaginary); }

// Squared magnitude without the root, for comparisons against a squared limit.
long double TComplexData::GetAbsSqr() const { return FReal * FReal + FImaginary * FImaginary; }

long double TComplexData::GetAngle() const { return std::atan2(FImaginary, FReal); }

void TComplexData::GetAsPolar(long double& ARadius, long double& ATheta, bool AFixTheta) const
{
    ATheta = std::atan2(FImaginary, FReal);
    ARadius = GetAbs();
    if (AFixTheta)
        Wrap(ATheta);
}

// Tests each part separately, so both must lie within 1e-16 of zero.
bool TComplexData::IsZero() const { return NearZero(FReal) && NearZero(FImaginary); }

bool TComplexData::Equals(const TComplexData& Right) const { return Equals(Right.FReal, Right.FImaginary); }

bool TComplexData::Equals(long double AReal, long double AImaginary) const
{
    return SameValue(FReal, AReal) && SameValue(FImaginary, AImaginary);
}

bool TComplexData::Equals(const QString& AText) const
{
    // Compares the formatted text, not the value, so spacing counts: "3+4i" does not match a
    // number that prints as "3 + 4i".
    return AsString().compare(AText, Qt::CaseInsensitive) == 0;
}

void TComplexData::SetAsPolar(long double ARadius, long double ATheta)
{
    // A quarter turn leaves a tiny residue in the cosine, since pi/2 is not exact; Store removes
    // it when snapping is on.
    Store(ARadius * std::cos(ATheta), ARadius * std::sin(ATheta));
}

// ---- Arithmetic ------------------------------------------------------------

void TComplexData::DoAdd(const TComplexData& Right) { DoAdd(Right.FReal, Right.FImaginary); }

void TComplexData::DoAdd(long double AReal, long double AImaginary) { Store(FReal + AReal, FImaginary + AImaginary); }

void TComplexData::DoSubtract(const TComplexData& Right) { DoSubtract(Right.FReal, Right.FImaginary); }

void TComplexData::DoSubtract(long double AReal, long double AImaginary)
{
    Store(FReal - AReal, FImaginary - AImaginary);
}

// The parts of Right are passed by value, so multiplying a number by itself works.
void TComplexData::DoMultiply(const TComplexData& Right) { DoMultiply(Right.FReal, Right.FImaginary); }

void TComplexData::DoMultiply(long double AReal, long double AImaginary)
{
    const long double a = FReal, b = FImaginary, c = AReal, d = AImaginary;
    // (1 + 2i)(3 + 4i) gives 3 - 8 and 4 + 6, that is -5 + 10i.
    Store(a * c - b * d, a * d + b * c);
}

void TComplexData::DoDivide(const TComplexData& Right) { DoDivide(Right.FReal, Right.FImaginary); }

void TComplexData::DoDivide(long double AReal, long double AImaginary)
{
    const long double a = FReal, b = FImaginary, c = AReal, d = AImaginary;
    const long double q = c * c + d * d;
    if (q < KDivisionLimit)
        RaiseZeroDivide();
    // Multiplies by the conjugate of the divisor and divides by its squared magnitude: for (-5 +
    // 10i) / (3 + 4i) q is 25, and the parts are 25/25 and 50/25, giving 1 + 2i.
    Store((a * c + b * d) / q, (b * c - a * d) / q);
}

void TComplexData::DoInvAdd(long double AReal, long double AImaginary) { Store(AReal + FReal, AImaginary + FImaginary); }

// The Inv forms take this number as the right operand, so this is the argument minus the number.
void TComplexData::DoInvSubtract(long double AReal, long double AImaginary)
{
    Store(AReal - FReal, AImaginary - FImaginary);
}

void TComplexData::DoInvMultiply(long double AReal, long double AImaginary)
{
    const long double a = FReal, b = FImaginary, c = AReal, d = AImaginary;
    Store(c * a - d * b, c * b + d * a);
}

void TComplexData::DoInvDivide(long double AReal, long double AImaginary)
{
    const long double a = FReal, b = FImaginary, c = AReal, d = AImaginary;
    const long double q = a * a + b * b;
    // q is the square of this number's size, so sizes up to 1e-8 raise.
    if (NearZero(q))
        RaiseZeroDivide();
    // 1 / (2i) has a = 0, b = 2 and q = 4, giving -0.5i.
    Store((c * a + d * b) / q, (d * a - c * b) / q);
}

// ---- Simple unary operations -------------------------------------------------

void TComplexData::DoNegate() { Store(-FReal, -FImaginary); }

void TComplexData::DoConjugate() { SetImaginary(-FImaginary); }

void TComplexData::DoInverse()
{
    const long double a = FReal, b = FImaginary;
    const long double q = a * a + b * b;
    if (NearZero(q))
        RaiseZeroDivide();
    Store(a / q, -b / q);
}

void TComplexData::DoSign()
{
    // Zero has no direction and stays as it is; the division below would raise. Any other result
    // has length 1, for example 0.6 + 0.8i for 3 + 4i.
    if (IsZero())
        return;
    DoDivide(GetAbs(), 0);
}

void TComplexData::DoSqr()
{
    const long double a = FReal, b = FImaginary;
    Store(a * a - b * b, 2 * a * b);
}

void TComplexData::DoSqrt()
{
    // Without this exit a true zero would give 0 / 0 below.
    if (IsZero())
        return;
    const long double a = FReal, b = FImaginary;
    const long double r = GetAbs();
    // Gives the root whose real part is not negative. The branches use r + a or r - a, whichever
    // adds two non-negative amounts, so no digits cancel and the divisor stays away from zero. For
    // 3 + 4i, r is 5 and the result is 2 + i.
    if (a > 0) {
        Store(std::sqrt((r + a) / 2), b / std::sqrt(2 * (r + a)));
    } else {
        const long double t = std::sqrt((r - a) / 2);
        const long double u = std::fabs(b) / std::sqrt(2 * (r - a));
        // The sign of b goes to the imaginary part; b = 0 takes the upper root, so -4 gives 2i.
        if (b >= 0)
            Store(u, t);
        else
            Store(u, -t);
    }
}

void TComplexData::DoTimesReal(long double AValue) { Store(AValue * FReal, AValue * FImaginary); }

void TComplexData::DoTimesImaginary(long double AValue) { Store(-AValue * FImaginary, AValue * FReal); }

// ---- Exponential, logarithms and power ---------------------------------------

void TComplexData::DoExp()
{
    const long double e = std::exp(FReal);
    const long double b = FImaginary;
    Store(e * std::cos(b), e * std::sin(b));
}

void TComplexData::DoLn()
{
    // The logarithm of zero is reported as minus infinity with imaginary part 0 instead of
    // raising.
    if (IsZero()) {
        Store(-KInf, 0);
        return;
    }
    long double r, t;
    // The wrapped angle keeps the imaginary part above -pi and at most pi, so ln(-1) is pi times
    // i.
    GetAsPolar(r, t, true);
    Store(std::log(r), t);
}

void TComplexData::DoLogBase(long double ABase)
{
    if (IsZero()) {
        Store(-KInf, 0);
        return;
    }
    DoLn();
    // A real logarithm, so ABase has to be positive and different from 1.
    const long double l = std::log(ABase);
    Store(FReal / l, FImaginary / l);
}

void TComplexData::DoLog10() { DoLogBase(10.0L); }

void TComplexData::DoLog2() { DoLogBase(2.0L); }

void TComplexData::DoLogN(long double X)
{
    // Base 1 is left out on purpose: its logarithm is 0, and the division below raises
    // EZeroDivide.
    if (IsZero() && X > 0 && X != 1) {
        Store(-KInf, 0);
        return;
    }
    long double r, t;
    GetAsPolar(r, t, true);
    TComplexData w(std::log(r), t);
    // The base goes through the complex logarithm as well, so a negative X is possible; its
    // logarithm has the imaginary part pi.
    TComplexData lx(X, 0);
    lx.DoLn();
    w.DoDivide(lx);
    Store(w.FReal, w.FImaginary);
}

void TComplexData::DoPower(const TComplexData& APower)
{
    // Sizes up to 1e-8 count as zero, because the square is tested. They must not reach DoLn; with
    // an exponent equally small the result is 1.
    if (NearZero(GetAbsSqr())) {
        Store(NearZero(APower.GetAbsSqr()) ? 1 : 0, 0);
        return;
    }
    // APower may be this very object, so the work is done on a copy. For i to the power 2: ln i is
    // i pi/2, doubled i pi, and its exponential is -1.
    TComplexData w(*this);
    w.DoLn();
    w.DoMultiply(APower);
    w.DoExp();
    Store(w.FReal, w.FImaginary);
}

void TComplexData::DoPower(long double APower) { DoPower(TComplexData(APower, 0)); }

void TComplexData::DoReciprocalOf(void (TComplexData::*AFunction)())
{
    // The functions passed in here vanish at zero, so that pole gives NaN. Zeros elsewhere, such
    // as that of the sine at pi, reach DoInvDivide and raise EZeroDivide.
    if (IsZero()) {
        SetNaN();
        return;
    }
    (this->*AFunction)();
    DoInvDivide(1, 0);
}

void TComplexData::DoOfReciprocal(void (TComplexData::*AFunction)())
{
    if (IsZero()) {
        SetNaN();
        return;
    }
    // The reverse order of DoReciprocalOf: the argument is inverted first, as arccsc z =
    // arcsin(1/z).
    DoInvDivide(1, 0);
    (this->*AFunction)();
}

// Answers the poles of the inverse hyperbolic tangent and cotangent at 1 and -1; true tells the
// caller that the result is already stored.
bool TComplexData::StorePoleAtRealUnit()
{
    if (Equals(1, 0)) {
        Store(KInf, 0);
        return true;
    }
    if (Equals(-1, 0)) {
        Store(-KInf, 0);
        return true;
    }
    return false;
}

// ---- Circular functions ----------------------------------------------------------

void TComplexData::DoCos()
{
    const long double a = FReal, b = FImaginary;
    Store(std::cos(a) * std::cosh(b), -std::sin(a) * std::sinh(b));
}

void TComplexData::DoSin()
{
    const long double a = FReal, b = FImaginary;
    Store(std::sin(a) * std::cosh(b), std::cos(a) * std::sinh(b));
}

void TComplexData::DoTan()
{
    if (Equals(KPi / 2, 0)) {
        SetNaN();
        return;
    }
    const long double a = FReal, b = FImaginary;
    // Uses tan(a + bi) = (sin 2a + i sinh 2b) / (cos 2a + cosh 2b), which needs a single real
    // division.
    const long double d = std::cos(2 * a) + std::cosh(2 * b);
    if (NearZero(d))
        RaiseZeroDivide();
    Store(std::sin(2 * a) / d, std::sinh(2 * b) / d);
}

void TComplexData::DoCot()
{
    if (IsZero()) {
        SetNaN();
        return;
    }
    // The sine needs the original argument, so it is taken on a copy before DoCos overwrites the
    // object.
    TComplexData s(*this);
    s.DoSin();
    DoCos();
    DoDivide(s);
}

void TComplexData::DoCsc() { DoReciprocalOf(&TComplexData::DoSin); }

void TComplexData::DoSec()
{
    if (Equals(KPi / 2, 0)) {
        SetNaN();
        return;
    }
    DoCos();
    DoInvDivide(1, 0);
}

void TComplexData::DoArcCos()
{
    // pi/2 + i ln(iz + sqrt(1 - z^2))
    TComplexData w = LnOfIzPlusRoot(*this);
    // For z = 0 the logarithm is 0 and the sum gives pi/2.
    w.DoTimesImaginary(1);
    w.DoAdd(KPi / 2, 0);
    Store(w.FReal, w.FImaginary);
}

void TComplexData::DoArcSin()
{
    // -i ln(iz + sqrt(1 - z^2))
    TComplexData w = LnOfIzPlusRoot(*this);
    w.DoTimesImaginary(-1);
    Store(w.FReal, w.FImaginary);
}

void TComplexData::DoArcTan()
{
    // At i and -i one of the two logarithms below would be that of zero, so these poles are
    // answered directly.
    if (Equals(0, 1)) {
        Store(0, KInf);
        return;
    }
    if (Equals(0, -1)) {
        Store(0, -KInf);
        return;
    }
    // (i/2) (ln(1 - iz) - ln(1 + iz))
    TComplexData iz(*this);
    iz.DoTimesImaginary(1);
    TComplexData l1(iz);
    l1.DoInvSubtract(1, 0);
    l1.DoLn();
    TComplexData l2(iz);
    l2.DoInvAdd(1, 0);
    l2.DoLn();
    // For z = 1 both logarithms have the same real part and angles of -pi/4 and pi/4. The
    // difference is -i pi/2, and multiplying it by i/2 gives pi/4.
    l1.DoSubtract(l2);
    l1.DoTimesImaginary(0.5L);
    Store(l1.FReal, l1.FImaginary);
}

void TComplexData::DoArcCot()
{
    DoInvDivide(1, 0);
    DoArcTan();
}

void TComplexData::DoArcCsc() { DoOfReciprocal(&TComplexData::DoArcSin); }

void TComplexData::DoArcSec() { DoOfReciprocal(&TComplexData::DoArcCos); }

// ---- Hyperbolic functions ----------------------------------------------------------

void TComplexData::DoCosH()
{
    const long double a = FReal, b = FImaginary;
    Store(std::cosh(a) * std::cos(b), std::sinh(a) * std::sin(b));
}

void TComplexData::DoSinH()
{
    const long double a = FReal, b = FImaginary;
    Store(std::sinh(a) * std::cos(b), std::cosh(a) * std::sin(b));
}

void TComplexData::DoTanH()
{
    if (IsZero()) {
        Store(0, 0);
        return;
    }
    // The copy takes the hyperbolic cosine while the object still holds the argument; DoSinH then
    // overwrites it.
    TComplexData c(*this);
    c.DoCosH();
    DoSinH();
    DoDivide(c);
}

void TComplexData::DoCotH() { DoReciprocalOf(&TComplexData::DoTanH); }

void TComplexData::DoCscH() { DoReciprocalOf(&TComplexData::DoSinH); }

void TComplexData::DoSecH()
{
    DoCosH();
    // The hyperbolic cosine is zero at plus and minus i pi/2, where this raises EZeroDivide.
    DoInvDivide(1, 0);
}

void TComplexData::DoArcCosH()
{
    // ln(z + sqrt(z + 1) sqrt(z - 1))
    TComplexData p(*this);
    p.DoAdd(1, 0);
    p.DoSqrt();
    TComplexData m(*this);
    m.DoSubtract(1, 0);
    m.DoSqrt();
    // Two roots are multiplied instead of taking one of z^2 - 1, which would choose the wrong sign
    // on the left side. For z = -2 the roots are i and i sqrt(3), their product is -sqrt(3), and
    // the sum is -2 - sqrt(3).
    p.DoMultiply(m);
    p.DoAdd(*this);
    p.DoLn();
    Store(p.FReal, p.FImaginary);
}

void TComplexData::DoArcSinH()
{
    // Follows arcsinh z = -i arcsin(iz): turn the argument, take the circular inverse, turn the
    // result back. The order of the three steps is fixed.
    DoTimesImaginary(1);
    DoArcSin();
    DoTimesImaginary(-1);
}

void TComplexData::DoArcTanH()
{
    if (StorePoleAtRealUnit())
        return;
    // The same turn as for the inverse hyperbolic sine: arctanh z = -i arctan(iz).
    DoTimesImaginary(1);
    DoArcTan();
    DoTimesImaginary(-1);
}

void TComplexData::DoArcCotH()
{
    if (StorePoleAtRealUnit())
        return;
    // arccoth z = arctanh(1/z), so 2 becomes 0.5 and gives about 0.549.
    DoInvDivide(1, 0);
    DoArcTanH();
}

void TComplexData::DoArcCscH() { DoOfReciprocal(&TComplexData::DoArcSinH); }

void TComplexData::DoArcSecH()
{
    // Handled before the inversion, which would raise for zero; the function grows without limit
    // there.
    if (IsZero()) {
        Store(KInf, 0);
        return;
    }
    DoInvDivide(1, 0);
    DoArcCosH();
}

// ---- Operators and helpers ---------------------------------------------------------

TComplexData operator+(const TComplexData& L, const TComplexData& R) { TComplexData r(L); r.DoAdd(R); return r; }
TComplexData operator-(const TComplexData& L, const TComplexData& R) { TComplexData r(L); r.DoSubtract(R); return r; }
TComplexData operator*(const TComplexData& L, const TComplexData& R) { TComplexData r(L); r.DoMultiply(R); return r; }
TComplexData operator/(const TComplexData& L, const TComplexData& R) { TComplexData r(L); r.DoDivide(R); return r; }
// The scalar becomes a complex number with imaginary part 0 and is snapped like any other, so one
// of at most 1e-16 counts as 0 when snapping is on.
TComplexData operator+(const TComplexData& L, long double R) { return L + TComplexData(R); }
TComplexData operator-(const TComplexData& L, long double R) { return L - TComplexData(R); }
TComplexData operator*(const TComplexData& L, long double R) { return L * TComplexData(R); }
TComplexData operator/(const TComplexData& L, long double R) { return L / TComplexData(R); }
TComplexData operator+(long double L, const TComplexData& R) { return TComplexData(L) + R; }
TComplexData operator-(long double L, const TComplexData& R) { return TComplexData(L) - R; }
TComplexData operator*(long double L, const TComplexData& R) { return TComplexData(L) * R; }
TComplexData operator/(long double L, const TComplexData& R) { return TComplexData(L) / R; }
TComplexData operator-(const TComplexData& V) { TComplexData r(V); r.DoNegate(); return r; }
// Equality within the tolerance of SameValue, hence not transitive: two numbers can each equal a
// third without equalling each other.
bool operator==(const TComplexData& L, const TComplexData& R) { return L.Equals(R); }
bool operator!=(const TComplexData& L, const TComplexData& R) { return !L.Equals(R); }

TComplexData VarExtComplexCreate(long double AReal, long double AImaginary) { return TComplexData(AReal, AImaginary); }

TComplexData VarExtComplexFromPolar(long double ARadius, long double ATheta)
{
    TComplexData r;
    r.SetAsPolar(ARadius, ATheta);
    return r;
}

TComplexData VarExtComplexZero() { return TComplexData(0, 0); }

long double VarExtComplexAbs(const TComplexData& V) { return V.GetAbs(); }
long double VarExtComplexAbs(long double V) { return TComplexData(V).GetAbs(); }
// The text overloads parse V first and throw EConvertError if it is not a complex number.
long double VarExtComplexAbs(const QString& V) { return TComplexData(V).GetAbs(); }
long double VarExtComplexAbsSqr(const TComplexData& V) { return V.GetAbsSqr(); }
long double VarExtComplexAbsSqr(long double V) { return TComplexData(V).GetAbsSqr(); }
long double VarExtComplexAbsSqr(const QString& V) { return TComplexData(V).GetAbsSqr(); }
long double VarExtComplexAngle(const TComplexData& V) { return V.GetAngle(); }
// Gives pi for a negative V and 0 for a positive one, as the imaginary part is +0.
long double VarExtComplexAngle(long double V) { return TComplexData(V).GetAngle(); }
long double VarExtComplexAngle(const QString& V) { return TComplexData(V).GetAngle(); }
