#pragma once
// Complex numbers at extended (80-bit) precision.
//
// TComplexData is a value type: two long double parts, the operations of the
// number in place (Do...), and operators that mix freely with plain numbers
// (a plain number x takes part as x + 0i). The VarExtComplex... helpers give
// the program's short forms.
//
// Every stored part goes through the snapping setter: while SnapNearZero is
// set, a part with |x| <= 1e-16 becomes exactly +0 (a negative zero too).
//
// Tolerances:
//   near zero  |x| <= 1e-16 (a number: both parts)
//   equal      |x - y| <= max(min(|x|, |y|) * 1e-16, 1e-16), part by part
//   division   a divisor c + id with c^2 + d^2 < 1e-20 is refused by DoDivide
//              (and the / operator); DoInvDivide and DoInverse refuse a number
//              whose a^2 + b^2 is near zero.
// A refused division raises EZeroDivide "Floating point division by zero"
// before anything is stored; a text that does not parse raises EConvertError
// and leaves the number unchanged.
#include "core/Format.h"  // EConvertError

#include <QString>

#include <stdexcept>

class EZeroDivide : public std::runtime_error {
public:
    explicit EZeroDivide(const QString& msg) : std::runtime_error(msg.toStdString()) {}
};

// Settings of the text form; fixed for the whole run.
extern QString ImaginaryUnitSymbol;  // "i"
extern bool SymbolBeforeImaginary;   // false: "4i"; true: "i4"
extern bool SnapNearZero;            // true

class TComplexData {
public:
    TComplexData() = default;
    explicit TComplexData(long double AReal);
    TComplexData(long double AReal, long double AImaginary);
    // Parses the text (see SetAsString).
    explicit TComplexData(const QString& AText);

    long double Real() const { return FReal; }
    long double Imaginary() const { return FImaginary; }
    void SetReal(long double Value);
    void SetImaginary(long double Value);
    long double Radius() const { return GetAbs(); }
    // atan2(Im, Re), not wrapped.
    long double Theta() const;
    // The angle wrapped into (-pi, pi].
    long double FixedTheta() const;
    // "3 + 4i", "1 - 2i": real part, sign text, magnitude of the imaginary
    // part, symbol; numbers in the general format with 15 digits.
    QString AsString() const;
    // Parses "a + bi" / "a - bi" / "a" (blanks optional, symbol in any case);
    // EConvertError "message [consumed<?>rest]" on failure, number unchanged.
    void SetAsString(const QString& AText);

    long double GetAbs() const;
    long double GetAbsSqr() const;
    long double GetAngle() const;
    void GetAsPolar(long double& ARadius, long double& ATheta, bool AFixTheta = true) const;
    bool IsZero() const;
    bool Equals(const TComplexData& Right) const;
    bool Equals(long double AReal, long double AImaginary) const;
    // The text form compared without regard to case.
    bool Equals(const QString& AText) const;

    void SetAsPolar(long double ARadius, long double ATheta);

    // The number itself is the left operand.
    void DoAdd(const TComplexData& Right);
    void DoAdd(long double AReal, long double AImaginary);
    void DoSubtract(const TComplexData& Right);
    void DoSubtract(long double AReal, long double AImaginary);
    void DoMultiply(const TComplexData& Right);
    void DoMultiply(long double AReal, long double AImaginary);
    void DoDivide(const TComplexData& Right);
    void DoDivide(long double AReal, long double AImaginary);
    // The number itself is the right operand: (AReal + i AImaginary) op z.
    void DoInvAdd(long double AReal, long double AImaginary);
    void DoInvSubtract(long double AReal, long double AImaginary);
    void DoInvMultiply(long double AReal, long double AImaginary);
    void DoInvDivide(long double AReal, long double AImaginary);

    void DoNegate();
    void DoConjugate();
    void DoInverse();
    void DoSign();
    void DoSqr();
    void DoSqrt();
    void DoExp();
    void DoLn();
    void DoLog10();
    void DoLog2();
    void DoLogN(long double X);
    void DoPower(const TComplexData& APower);
    void DoPower(long double APower);
    void DoTimesReal(long double AValue);
    void DoTimesImaginary(long double AValue);

    void DoCos();
    void DoSin();
    void DoTan();
    void DoCot();
    void DoCsc();
    void DoSec();
    void DoArcCos();
    void DoArcSin();
    void DoArcTan();
    void DoArcCot();
    void DoArcCsc();
    void DoArcSec();

    void DoCosH();
    void DoSinH();
    void DoTanH();
    void DoCotH();
    void DoCscH();
    void DoSecH();
    void DoArcCosH();
    void DoArcSinH();
    void DoArcTanH();
    void DoArcCotH();
    void DoArcCscH();
    void DoArcSecH();

    TComplexData& operator+=(const TComplexData& R) { DoAdd(R); return *this; }
    TComplexData& operator-=(const TComplexData& R) { DoSubtract(R); return *this; }
    TComplexData& operator*=(const TComplexData& R) { DoMultiply(R); return *this; }
    TComplexData& operator/=(const TComplexData& R) { DoDivide(R); return *this; }
    TComplexData& operator+=(long double R) { DoAdd(R, 0); return *this; }
    TComplexData& operator-=(long double R) { DoSubtract(R, 0); return *this; }
    TComplexData& operator*=(long double R) { DoMultiply(R, 0); return *this; }
    TComplexData& operator/=(long double R) { DoDivide(R, 0); return *this; }

private:
    // Stores the real part, then the imaginary part, each through the setter.
    void Store(long double AReal, long double AImaginary);
    void SetNaN();
    // Logarithm to the given base; -inf at zero.
    void DoLogBase(long double ABase);
    // 1 / f(z) and f(1 / z) of one of the functions above; NaN at zero.
    void DoReciprocalOf(void (TComplexData::*AFunction)());
    void DoOfReciprocal(void (TComplexData::*AFunction)());
    // +inf at 1 and -inf at -1 (true), else nothing stored (false).
    bool StorePoleAtRealUnit();
    void Wrap(long double& ATheta) const;
    long double FReal = 0;
    long double FImaginary = 0;
};

// Operators between numbers; a plain number on either side counts as x + 0i
// (so x / z uses the limit of DoDivide).
TComplexData operator+(const TComplexData& L, const TComplexData& R);
TComplexData operator-(const TComplexData& L, const TComplexData& R);
TComplexData operator*(const TComplexData& L, const TComplexData& R);
TComplexData operator/(const TComplexData& L, const TComplexData& R);
TComplexData operator+(const TComplexData& L, long double R);
TComplexData operator-(const TComplexData& L, long double R);
TComplexData operator*(const TComplexData& L, long double R);
TComplexData operator/(const TComplexData& L, long double R);
TComplexData operator+(long double L, const TComplexData& R);
TComplexData operator-(long double L, const TComplexData& R);
TComplexData operator*(long double L, const TComplexData& R);
TComplexData operator/(long double L, const TComplexData& R);
TComplexData operator-(const TComplexData& V);
// Equal within the tolerance of Equals.
bool operator==(const TComplexData& L, const TComplexData& R);
bool operator!=(const TComplexData& L, const TComplexData& R);

// The program's helpers.
TComplexData VarExtComplexCreate(long double AReal, long double AImaginary = 0);
// The purely imaginary number j * AImaginary.
inline TComplexData VarExtComplexImag(long double AImaginary) { return VarExtComplexCreate(0, AImaginary); }
TComplexData VarExtComplexFromPolar(long double ARadius, long double ATheta);
TComplexData VarExtComplexZero();
// sqrt(Re^2 + Im^2); a plain number counts as x + 0i, a text is parsed.
long double VarExtComplexAbs(const TComplexData& V);
long double VarExtComplexAbs(long double V);
long double VarExtComplexAbs(const QString& V);
// Re^2 + Im^2, not snapped.
long double VarExtComplexAbsSqr(const TComplexData& V);
long double VarExtComplexAbsSqr(long double V);
long double VarExtComplexAbsSqr(const QString& V);
// atan2(Im, Re) within [-pi, pi].
long double VarExtComplexAngle(const TComplexData& V);
long double VarExtComplexAngle(long double V);
long double VarExtComplexAngle(const QString& V);
