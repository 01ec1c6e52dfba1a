/*
 * Checks a complex number type: how it stores its parts, its arithmetic and functions, and its
 * text form with the exact parse errors. The Do methods overwrite the number they are called on,
 * so the tests build a value, call one and read the same object, whereas the operators yield a new
 * value. Snapped zeros and infinities are compared exactly, rounded results through ExpectNear,
 * and others with the type's own tolerant equality. The format switch SymbolBeforeImaginary is
 * shared state: the test that turns it on has to turn it off again for the other text checks.
 */
#include "core/VarExtCmplx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace {

// Kept at long double, the precision of the parts, because several angles below are compared with
// it exactly.
constexpr long double Pi = std::numbers::pi_v<long double>;
const long double Inf = std::numeric_limits<long double>::infinity();

// Runs Op and returns the message of the EZeroDivide it raised ("" when none).
QString ZeroDivideOf(const std::function<void()>& Op)
{
    // Only EZeroDivide is turned into text; another exception type passes through and fails the
    // test.
    try {
        Op();
    } catch (const EZeroDivide& e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

// The number comes in by reference so that the caller can check what a failed parse left in it.
QString ConvertErrorOf(const QString& text, TComplexData& z)
{
    try {
        z.SetAsString(text);
    } catch (const EConvertError& e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

// The tolerance is absolute, and both sides are rounded to double first, so differences finer than
// a double go unnoticed.
void ExpectNear(const TComplexData& z, long double re, long double im, long double tol = 1e-15L)
{
    EXPECT_NEAR(double(z.Real()), double(re), double(tol)) << z.AsString().toStdString();
    EXPECT_NEAR(double(z.Imaginary()), double(im), double(tol)) << z.AsString().toStdString();
}

}  // namespace

TEST(VarExtCmplx, TinyPartsSnapToPositiveZero)
{
    const TComplexData a = VarExtComplexCreate(1e-17L, 5);
    EXPECT_EQ(a.Real(), 0.0L);
    EXPECT_EQ(a.Imaginary(), 5.0L);
    // The sign bit is tested because -0.0 == 0.0 holds and would hide a kept minus. The sign
    // matters: atan2 gives -Pi instead of Pi for a negative real part with imaginary -0.
    const TComplexData nz(-0.0L, -1e-16L);
    EXPECT_FALSE(std::signbit(nz.Real()));
    EXPECT_FALSE(std::signbit(nz.Imaginary()));
    // A product of 1e-18 is snapped to exactly 0.
    const TComplexData p = TComplexData(1e-9L, 0) * TComplexData(1e-9L, 0);
    EXPECT_EQ(p.Real(), 0.0L);
    EXPECT_EQ(p.Imaginary(), 0.0L);
    EXPECT_TRUE(p.IsZero());
    // Setters snap as well; a product above the limit is kept.
    TComplexData s(1, 1);
    s.SetReal(-1e-17L);
    EXPECT_EQ(s.Real(), 0.0L);
    EXPECT_EQ((TComplexData(1e-7L, 0) * TComplexData(1e-7L, 0)).Real(), 1e-7L * 1e-7L);
}

TEST(VarExtCmplx, DivisionLimitsDiffer)
{
    const QString msg = "Floating point division by zero";
    TComplexData q = 1.0L / TComplexData(1e-9L, 0);  // q = 1e-18 is above 1e-20
    EXPECT_NEAR(double(q.Real()), 1e9, 1e-3);
    EXPECT_EQ(q.Imaginary(), 0.0L);
    EXPECT_EQ(ZeroDivideOf([] { (void)(1.0L / TComplexData(1e-11L, 0)); }), msg);  // q = 1e-22
    // DoInverse and DoInvDivide refuse any a^2 + b^2 <= 1e-16.
    TComplexData inv(1e-9L, 0);
    EXPECT_EQ(ZeroDivideOf([&] { inv.DoInverse(); }), msg);
    // The limit is checked before anything is written, which is why the same number can serve for
    // the next call too.
    EXPECT_EQ(inv.Real(), 1e-9L);  // nothing stored
    EXPECT_EQ(ZeroDivideOf([&] { inv.DoInvDivide(1, 0); }), msg);
    TComplexData ok(2, 0);
    ok.DoInverse();
    ExpectNear(ok, 0.5L, 0);
    TComplexData d(1, 2);
    // Multiplying by the conjugate gives (1+2i)(3-4i) = 3 + 8 + (6 - 4)i = 11 + 2i, over 9 + 16 =
    // 25.
    d.DoDivide(TComplexData(3, 4));  // (1+2i)/(3+4i) = (11 + 2i)/25
    ExpectNear(d, 11.0L / 25, 2.0L / 25);
    TComplexData id(3, 4);
    // The roles are swapped here: the argument is divided by the number itself, so this repeats
    // the quotient above.
    id.DoInvDivide(1, 2);
    ExpectNear(id, 11.0L / 25, 2.0L / 25);
}

TEST(VarExtCmplx, AnglesAndPolarForm)
{
    EXPECT_EQ(VarExtComplexAngle(TComplexData(-1, 0)), Pi);
    EXPECT_EQ(VarExtComplexAngle(TComplexData(-1, -0.0L)), Pi);  // -0 stored as +0
    EXPECT_EQ(TComplexData(-1, -0.0L).FixedTheta(), Pi);
    // A plain number counts as complex with imaginary part 0, so a negative one lies at angle Pi.
    EXPECT_EQ(VarExtComplexAngle(-2.0L), Pi);
    EXPECT_EQ(VarExtComplexAbs(-2.0L), 2.0L);
    EXPECT_EQ(VarExtComplexAbs(QString("3 + 4i")), 5.0L);
    EXPECT_EQ(VarExtComplexAbsSqr(TComplexData(3, 4)), 25.0L);
    long double r, t;
    // -2i lies on the negative imaginary axis, and its angle is reported as -Pi/2, not 3Pi/2.
    TComplexData(0, -2).GetAsPolar(r, t, true);
    EXPECT_EQ(r, 2.0L);
    EXPECT_EQ(t, -Pi / 2);
    const TComplexData p = VarExtComplexFromPolar(2, Pi / 2);
    ExpectNear(p, 0, 2);
    EXPECT_EQ(p.Real(), 0.0L);  // cos(pi/2) * 2 is below the snap limit
}

TEST(VarExtCmplx, LogarithmsPowerAndRoots)
{
    // The logarithm of 0 is -Inf with imaginary part 0 and raises nothing, unlike the divisions
    // above.
    TComplexData z(0, 0);
    z.DoLn();
    EXPECT_EQ(z.Real(), -Inf);
    EXPECT_EQ(z.Imaginary(), 0.0L);
    TComplexData l10(0, 0);
    l10.DoLog10();
    EXPECT_EQ(l10.Real(), -Inf);
    TComplexData m1(-1, 0);
    m1.DoLn();
    ExpectNear(m1, 0, Pi);

    // 0^0 is defined as 1. Computing it as exp(n * ln z) would meet 0 * -Inf, which is NaN.
    TComplexData p0(0, 0);
    p0.DoPower(0);
    ExpectNear(p0, 1, 0);
    TComplexData p2(0, 0);
    p2.DoPower(2);
    ExpectNear(p2, 0, 0);
    TComplexData i2(0, 1);
    i2.DoPower(2);
    ExpectNear(i2, -1, 0);
    TComplexData l(100, 0);
    l.DoLog10();
    ExpectNear(l, 2, 0);
    TComplexData ln(8, 0);
    ln.DoLogN(2);
    ExpectNear(ln, 3, 0);

    struct TRoot {
        long double Re, Im, RRe, RIm;
    };
    // The principal root is expected: its real part is not negative and its imaginary part follows
    // the sign of the input's. For example (1-2i)^2 = 1 - 4 - 4i = -3 - 4i.
    const TRoot roots[] = {{4, 0, 2, 0}, {-4, 0, 0, 2}, {0, 2, 1, 1}, {0, -2, 1, -1}, {3, 4, 2, 1}, {-3, -4, 1, -2}};
    for (const TRoot& c : roots) {
        TComplexData s(c.Re, c.Im);
        s.DoSqrt();
        ExpectNear(s, c.RRe, c.RIm);
    }
    TComplexData e(0, Pi);
    e.DoExp();
    ExpectNear(e, -1, 0);
}

TEST(VarExtCmplx, CircularAndHyperbolicSpecialCases)
{
    // The singular points do not all end alike: ArcTan at i and -i gives a signed infinity, Tan
    // and Cot at their poles give NaN in both parts, and ArcCot at 0 raises EZeroDivide.
    TComplexData at(0, 1);
    at.DoArcTan();
    EXPECT_EQ(at.Real(), 0.0L);
    EXPECT_EQ(at.Imaginary(), Inf);
    TComplexData atm(0, -1);
    atm.DoArcTan();
    EXPECT_EQ(atm.Imaginary(), -Inf);

    TComplexData tan(Pi / 2, 0);
    tan.DoTan();
    EXPECT_TRUE(std::isnan(tan.Real()) && std::isnan(tan.Imaginary()));
    TComplexData tand(std::numbers::pi / 2, 0);  // pi/2 at double precision is equal within the tolerance
    tand.DoTan();
    EXPECT_TRUE(std::isnan(tand.Real()));
    TComplexData cot(0, 0);
    cot.DoCot();
    EXPECT_TRUE(std::isnan(cot.Real()) && std::isnan(cot.Imaginary()));
    TComplexData acot(0, 0);
    EXPECT_FALSE(ZeroDivideOf([&] { acot.DoArcCot(); }).isEmpty());

    TComplexData th(0, 0);
    th.DoTanH();
    ExpectNear(th, 0, 0);
    TComplexData ath(1, 0);
    ath.DoArcTanH();
    EXPECT_EQ(ath.Real(), Inf);
    TComplexData asech(0, 0);
    asech.DoArcSecH();
    EXPECT_EQ(asech.Real(), Inf);

    // Inverse functions undo their functions.
    using TOp = void (TComplexData::*)();
    // Each pair holds a function and its inverse as member pointers, applied in turn to the same
    // object.
    const std::pair<TOp, TOp> pairs[] = {
        {&TComplexData::DoSin, &TComplexData::DoArcSin},   {&TComplexData::DoCos, &TComplexData::DoArcCos},
        {&TComplexData::DoTan, &TComplexData::DoArcTan},   {&TComplexData::DoCot, &TComplexData::DoArcCot},
        {&TComplexData::DoSinH, &TComplexData::DoArcSinH}, {&TComplexData::DoCosH, &TComplexData::DoArcCosH},
        {&TComplexData::DoTanH, &TComplexData::DoArcTanH}, {&TComplexData::DoCotH, &TComplexData::DoArcCotH},
        {&TComplexData::DoSec, &TComplexData::DoArcSec},   {&TComplexData::DoCsc, &TComplexData::DoArcCsc},
        {&TComplexData::DoSecH, &TComplexData::DoArcSecH}, {&TComplexData::DoCscH, &TComplexData::DoArcCscH},
    };
    for (const auto& [f, g] : pairs) {
        // The start value lies in the principal range of every inverse in the table. Outside it
        // another branch would come back, as arcsin(sin 3) is Pi - 3 and not 3.
        TComplexData z(0.3L, 0.4L);
        (z.*f)();
        (z.*g)();
        // Looser than the default because the rounding errors of two functions add up.
        ExpectNear(z, 0.3L, 0.4L, 1e-14L);
    }
    TComplexData sn(0.5L, 0.25L);
    // sin(a + bi) = sin a * cosh b + i * cos a * sinh b.
    sn.DoSin();
    ExpectNear(sn, std::sin(0.5L) * std::cosh(0.25L), std::cos(0.5L) * std::sinh(0.25L));
}

TEST(VarExtCmplx, TextForm)
{
    EXPECT_EQ(TComplexData(3, 4).AsString(), "3 + 4i");
    EXPECT_EQ(TComplexData(1, -2).AsString(), "1 - 2i");
    EXPECT_EQ(TComplexData(2, 0).AsString(), "2 + 0i");
    EXPECT_EQ(TComplexData(-0.25L, -1.5L).AsString(), "-0.25 - 1.5i");
    EXPECT_TRUE(TComplexData(3, 4).Equals(QString("3 + 4I")));
    // The switch puts the symbol before the imaginary digits, for writing and for the parse below.
    // It is global, so it is put back to false before the test ends.
    SymbolBeforeImaginary = true;
    EXPECT_EQ(TComplexData(1, -2).AsString(), "1 - i2");
    TComplexData b;
    b.SetAsString("1 - I 2");
    SymbolBeforeImaginary = false;
    EXPECT_EQ(b, TComplexData(1, -2));
}

TEST(VarExtCmplx, ParsingAndItsExactErrors)
{
    TComplexData z(7, 7);
    z.SetAsString("3+4I");
    EXPECT_EQ(z, TComplexData(3, 4));
    // A lone real number is a complete text, and the imaginary 4 from the previous parse has to
    // become 0.
    z.SetAsString("5");
    EXPECT_EQ(z.Real(), 5.0L);
    EXPECT_EQ(z.Imaginary(), 0.0L);
    z.SetAsString("-1.5e2 - 2.5 i");
    EXPECT_EQ(z, TComplexData(-150, -2.5L));
    EXPECT_EQ(TComplexData(QString(" 1 + 1i ")), TComplexData(1, 1));

    struct TCase {
        QString Text, Error;
    };
    // The mark <?> stands where parsing stopped, with the accepted text before it. "3 + i" fails
    // because a bare i does not count as 1i: digits are required.
    const TCase errors[] = {
        {"3 + 4", "Could not parse required 'i' symbol [3 + 4<?>]"},
        {"3 + 4i x", "Unexpected characters [3 + 4i <?>x]"},
        {"abc", "Could not parse real portion [<?>abc]"},
        {"", "Could not parse real portion [<?>]"},
        {"3 * 4i", "Could not parse required '+' (or '-') symbol [3 <?>* 4i]"},
        {"3 + i", "Could not parse imaginary portion [3 + <?>i]"},
        {"3 + 4j", "Could not parse required 'i' symbol [3 + 4<?>j]"},
    };
    for (const TCase& c : errors) {
        TComplexData n(7, 8);
        EXPECT_EQ(ConvertErrorOf(c.Text, n), c.Error) << c.Text.toStdString();
        EXPECT_EQ(n.Real(), 7.0L);  // a failed parse leaves the number unchanged
        EXPECT_EQ(n.Imaginary(), 8.0L);
    }
}

TEST(VarExtCmplx, OperatorsMixWithPlainNumbers)
{
    const TComplexData z(1, 1);
    EXPECT_EQ(2.0L + z, TComplexData(3, 1));
    EXPECT_EQ(z + 2, TComplexData(3, 1));
    EXPECT_EQ(2 - z, TComplexData(1, -1));
    EXPECT_EQ(z - 2.0, TComplexData(-1, 1));
    EXPECT_EQ(z * 2, TComplexData(2, 2));
    // Real part 1*3 - 2*4 = -5, imaginary part 1*4 + 2*3 = 10.
    EXPECT_EQ(TComplexData(1, 2) * TComplexData(3, 4), TComplexData(-5, 10));
    EXPECT_EQ(TComplexData(2, 2) / 2, TComplexData(1, 1));
    EXPECT_EQ(-z, TComplexData(-1, -1));
    EXPECT_TRUE(z != TComplexData(1, 1.001L));
    // Equality allows a relative 1e-16, or 1e-16 near zero.
    EXPECT_TRUE(TComplexData(1e20L, 0) == TComplexData(1e20L + 1000, 0));
    // Here the relative difference is 1e-15, ten times the allowance; 1000 in 1e20 is only 1e-17.
    EXPECT_FALSE(TComplexData(1, 0) == TComplexData(1 + 1e-15L, 0));
    EXPECT_EQ(VarExtComplexZero(), TComplexData(0, 0));
    // The steps build on each other: 3-4i is divided by its length 5 to give 0.6-0.8i, and times
    // 2i that is 1.6+1.2i.
    TComplexData c(3, 4);
    c.DoConjugate();
    EXPECT_EQ(c, TComplexData(3, -4));
    c.DoSign();
    ExpectNear(c, 0.6L, -0.8L);
    c.DoTimesImaginary(2);
    ExpectNear(c, 1.6L, 1.2L);
}
