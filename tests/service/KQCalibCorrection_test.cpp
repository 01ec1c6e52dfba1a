// The calibration's arithmetic without widgets: the search grid, the
// correction search against plain scans, the report texts, the rows left
// out, the result rows and the rules that apply a correction.
#include "service/KQCalibCorrection.h"

#include "controls/StringGridModel.h"
#include "core/Format.h"
#include "engine/KQRanges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

constexpr double CalTestPi = 3.14159265358979323846;

// ---- the plain scans, as the calculation is written ---------------------------------------

// The rows of a search and their terms, computed here on their own.
struct TRefTerms {
    // Parallel vectors: the same index in all four belongs to the same row. R and T already
    // contain the row's stored factor, and Phi is in radians.
    std::vector<double> X, R, T, Phi;
};

// Keeps the rows of the searched pair, matched by shunt numbers for an external search and by gain
// numbers for an internal one, and turns each into numbers the plain scans can use. A row is
// either taken whole or dropped whole, so the four vectors stay equally long.
TRefTerms RefTerms(const std::vector<TCalResultRow>& Rows, const TCorrectionSearch& S)
{
    TRefTerms t;
    for (const TCalResultRow& r : Rows) {
        const bool pair = S.External ? (r.RefShunt == S.A && r.TestShunt == S.B) : (r.RefGain == S.A && r.TestGain == S.B);
        if (!pair)
            continue;
        const double ref = r.RefReading * r.RefFactor, test = r.TestReading * r.TestFactor;
        // Zero is refused along with NaN and infinity because applied values and readings end up
        // as divisors in PlainFactor. The products are tested as well as the readings, since a
        // good reading times a NaN factor is still unusable.
        auto ok = [](double v) { return std::isfinite(v) && v != 0; };
        if (!ok(r.Applied) || !ok(r.RefReading) || !ok(r.TestReading) || !ok(ref) || !ok(test))
            continue;
        // Phase and correction are both in degrees and are added before the conversion. The sum
        // only has to be finite: a phase of zero is a valid value and keeps its row.
        const double phi = (r.Phase + r.PhaseCorr) * CalTestPi / 180;
        if (!std::isfinite(phi))
            continue;
        t.X.push_back(r.Applied);
        t.R.push_back(ref);
        t.T.push_back(test);
        t.Phi.push_back(phi);
    }
    return t;
}

// The factor grid as the scan reaches it (computed once).
const std::vector<double>& FactorGrid()
{
    // The static is filled on the first call and then shared by every fixture, which saves
    // rebuilding about a million points for each plain scan.
    static const std::vector<double> g = [] {
        std::vector<double> v;
        // F grows by repeated addition, so each point carries the rounding of all the steps before
        // it. Computing 0.95 + k * 1e-7 instead would give slightly different doubles and break
        // the bitwise comparisons.
        for (double F = 0.95; F <= 1.05; F += 1e-7)
            v.push_back(F);
        return v;
    }();
    return g;
}

// Tries every factor of the grid and returns the one with the smallest squared sum of relative
// errors. The sum is squared, not each error, so rows that deviate in opposite directions cancel
// out.
double PlainFactor(const TRefTerms& t, const TCorrectionSearch& S, const TPartnerLists& P)
{
    // The partner's factor enters relative searches only, and always from the side not being
    // searched: a reference search uses the test side's factor and the other way round.
    const double fTest = P.Get(P.TestF, S.B, 1.0), fRef = P.Get(P.RefF, S.A, 1.0);
    // e_i = F * num_i / den_i - 1; the denominators are the same products in
    // every step.
    const size_t n = t.X.size();
    double num[8] = {}, den[8] = {};
    for (size_t i = 0; i < n && i < 8; ++i) {
        if (S.Relative) {
            // Relative: the searched side is measured against the other side times its partner
            // factor. With a reference reading of 0.01002, a test reading of 0.01 and a test
            // factor of 0.9995, the error vanishes at F = 0.009995 / 0.01002, about 0.997505,
            // whose reciprocal is 1.0025012.
            num[i] = S.IsRef ? t.R[i] : t.T[i];
            den[i] = S.IsRef ? t.T[i] * fTest : t.R[i] * fRef;
        } else {
            // Absolute: the searched side is measured against the applied value, so neither the
            // other side's reading nor a partner factor has any influence.
            num[i] = S.IsRef ? t.R[i] : t.T[i];
            den[i] = t.X[i];
        }
    }
    double best = 1.7e308, result = 1.0;
    const std::vector<double>& grid = FactorGrid();
    const double* g = grid.data();
    const size_t count = grid.size();
    for (size_t k = 0; k < count; ++k) {
        const double F = g[k];
        double sum = 0;
        // Evaluated from left to right as (F * num) / den - 1. Dividing num by den beforehand
        // would be quicker but rounds differently, which can move the winner to a neighbouring
        // grid point.
        for (size_t i = 0; i < n; ++i)
            sum += F * num[i] / den[i] - 1;
        const double v = sum * sum;
        // Strictly less, so of several equally good points the first one, the smallest factor,
        // wins. The search under test has to settle ties the same way.
        if (v < best) {
            best = v;
            result = F;
        }
    }
    return result;
}

// The same scan for the phase: finds the p in radians that brings the sum of all phi + p closest
// to zero, which is near the negative mean of the phases. The result stays 0 only if Start lies
// above End.
double PlainPhase(const TRefTerms& t, double Start, double End)
{
    const size_t n = std::min<size_t>(t.Phi.size(), 8);
    double phi[8] = {};
    std::copy(t.Phi.begin(), t.Phi.begin() + ptrdiff_t(n), phi);
    double best = 1.7e308, result = 0;
    // As in the factor grid, p accumulates its rounding step by step, and p is added to each phase
    // separately instead of once as n * p. Both affect the last bits that the tests compare.
    for (double p = Start; p <= End; p += 1e-8) {
        double sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += phi[i] + p;
        const double v = sum * sum;
        if (v < best) {
            best = v;
            result = p;
        }
    }
    return result;
}

// Compares the representation, not the value: 0.0 and -0.0 differ here although == calls them
// equal, and a NaN equals an identical NaN.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A row of a result grid: X applied, readings, phase and correction in degrees.
TCalResultRow Row(int A, int B, double X, double RefReading, double TestReading, double PhaseDeg, double CorrDeg,
                  bool External = false, double Freq = 50)
{
    TCalResultRow r;
    r.Applied = X;
    // Only the pair that the chosen kind of search looks at is filled from A and B; the other pair
    // is set to 0.
    if (External) {
        r.RefShunt = A;
        r.TestShunt = B;
        r.RefGain = 0;
        r.TestGain = 0;
    } else {
        r.RefShunt = 0;
        r.TestShunt = 0;
        r.RefGain = A;
        r.TestGain = B;
    }
    // With both factors at 1 the readings enter the search unchanged; tests that need other
    // factors overwrite them afterwards.
    r.RefFactor = 1;
    r.TestFactor = 1;
    r.RefReading = RefReading;
    r.TestReading = TestReading;
    r.Phase = PhaseDeg;
    r.PhaseCorr = CorrDeg;
    r.Frequency = Freq;
    return r;
}

TCorrectionSearch Search(bool External, int A, int B, bool Relative, bool IsRef, double Old = 1)
{
    TCorrectionSearch s;
    s.External = External;
    s.A = A;
    s.B = B;
    s.Relative = Relative;
    s.IsRef = IsRef;
    s.OldFactor = Old;
    // The two names appear in the heads of the external relative reports, where the expected texts
    // repeat them with all their spaces.
    s.RefName = QStringLiteral("150  \u03A9 (0.75-10mA)");
    s.TestName = QStringLiteral("1    \u03A9 (10-300mA)");
    return s;
}

}  // namespace

// ---- the grid ----------------------------------------------------------------------------------

// The grid holds exactly the values the scan reaches by adding the step,
// across the exponent ranges and through zero.
TEST(KQCalibCorrectionGrid, ValuesAreThoseOfRepeatedAddition)
{
    // The ranges include one that crosses zero, one that consists of the single point -0.0, and
    // one whose start lies above its end, for which the loop never runs and the count must be 0.
    struct TCase {
        double Start, End, Step;
    } cases[] = {{0.95, 1.05, 1e-7}, {-2e-4, 2e-4, 1e-8}, {-0.001, 0.001, 1e-8}, {-0.0, 0.0, 1e-8},
                 {-3e-8, 5e-8, 1e-8}, {0.5, 0.5000001, 1e-8}, {1.0, 0.9, 1e-7}};
    for (const TCase& c : cases) {
        TScanGrid g(c.Start, c.End, c.Step);
        ASSERT_TRUE(g.Finite());
        int64_t k = 0;
        for (double x = c.Start; x <= c.End; x += c.Step, ++k) {
            // Has to stop the test, as At(k) on the next line would otherwise be asked for a point
            // beyond the grid.
            ASSERT_LT(k, g.Count()) << c.Start;
            ASSERT_TRUE(SameBits(g.At(k), x)) << c.Start << " " << k;
        }
        // Once the loop has ended, k is the number of points the addition reached. Together with
        // the check inside the loop this shows that the grid has neither too many points nor too
        // few.
        EXPECT_EQ(g.Count(), k) << c.Start;
        // Few pieces: one per exponent range and the plain steps at their ends.
        EXPECT_LT(g.SegmentCount(), size_t(400));
    }
    const TScanGrid f(0.95, 1.05, 1e-7);
    // LowerIndex gives the first point that is not below the value: the point found is at least
    // 1.0 and its predecessor is less. A value above the whole grid gives Count().
    const int64_t one = f.LowerIndex(1.0);
    EXPECT_GE(f.At(one), 1.0);
    EXPECT_LT(f.At(one - 1), 1.0);
    EXPECT_EQ(f.LowerIndex(2.0), f.Count());
    // Near 1e17 neighbouring doubles are 16 apart, so adding 1e-8 changes nothing and a plain loop
    // would never reach the end. The grid has to report this instead of counting.
    EXPECT_FALSE(TScanGrid(1e17, 2e17, 1e-8).Finite());
}

// ---- the search against the plain scans ----------------------------------------------------------

// A few hundred random fixtures with phases up to 1e-4 rad, factor and phase
// to the last bit, all four kinds of factor search, internal and external.
TEST(KQCalibCorrectionSearch, EqualsThePlainScanOnRandomFixtures)
{
    // The fixed seed repeats the same fixtures from run to run, so the fixture number in a failure
    // message can be looked up again with the same toolchain.
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> u(0, 1);
    for (int fixture = 0; fixture < 200; ++fixture) {
        // The three lowest bits of the fixture number choose the kind of search, so each run of
        // eight fixtures covers all eight combinations. Fixture 5, for example, is external,
        // absolute and for the reference.
        const bool external = fixture % 2 == 1;
        const bool relative = (fixture / 2) % 2 == 1;
        const bool isRef = (fixture / 4) % 2 == 1;
        const int n = 1 + int(u(rng) * 5);
        // Errors up to 6 %: some optima lie beyond the range's ends.
        const double refErr = (u(rng) - 0.5) * 0.12, testErr = (u(rng) - 0.5) * 0.12;
        std::vector<TCalResultRow> rows;
        for (int i = 0; i < n; ++i) {
            const double x = 0.001 + u(rng) * 5;
            // Each reading has the common error of its side plus a scatter of up to 5e-5 of its
            // own, so no factor fits all rows exactly. The phase is drawn in radians, up to 1e-4,
            // and converted because Row takes degrees.
            TCalResultRow r = Row(1, 2, x, x * (1 + refErr + (u(rng) - 0.5) * 1e-4),
                                  x * (1 + testErr + (u(rng) - 0.5) * 1e-4), (u(rng) - 0.5) * 2e-4 * 180 / CalTestPi,
                                  (u(rng) - 0.5) * 1e-5, external);
            r.RefFactor = 1 + (u(rng) - 0.5) * 2e-3;
            r.TestFactor = 1 + (u(rng) - 0.5) * 2e-3;
            rows.push_back(r);
        }
        // A row of another pair takes no part.
        rows.push_back(Row(0, 0, 1, 2, 3, 0.1, 0, external));
        TPartnerLists partners(4, 4);
        // Only the elements that the pair 1, 2 refers to are changed, by up to 1 %. Using the
        // wrong list or the wrong index would shift the factor of a relative search and be
        // noticed.
        partners.RefF[1] = 1 + (u(rng) - 0.5) * 0.02;
        partners.TestF[2] = 1 + (u(rng) - 0.5) * 0.02;
        const TCorrectionSearch s = Search(external, 1, 2, relative, isRef);
        const TCorrectionResult res = FindCorrection(rows, s, partners);
        const TRefTerms t = RefTerms(rows, s);
        const double F = PlainFactor(t, s, partners);
        // Compared before looking at Aborted, because F must agree with the plain scan even when
        // the search gave up. The phase is compared only for searches that went through.
        ASSERT_TRUE(SameBits(res.F, F)) << fixture << ": " << res.F << " " << F;
        if (res.Aborted)
            continue;
        double m = 0;
        // The smallest phase by sign, not by magnitude, sets the internal range of -2m to 2m. The
        // phases 0.03, -0.012 and 0.05 give m = 0.012 and a range of 0.024 to either side, which
        // still holds the best value of about -0.0227.
        if (!external)
            m = std::fabs(*std::min_element(t.Phi.begin(), t.Phi.end()));
        // An external search has a fixed range of 0.001 rad to either side, whatever the phases
        // are.
        const double phi = external ? PlainPhase(t, -0.001, 0.001) : PlainPhase(t, -2 * m, 2 * m);
        ASSERT_TRUE(SameBits(res.Phi, phi)) << fixture << ": " << res.Phi << " " << phi;
    }
}

// A handful of internal fixtures with phases up to 0.1 rad (grids of tens of
// millions of points), and a factor whose sum has no slope (the window is
// then the whole grid).
TEST(KQCalibCorrectionSearch, EqualsThePlainScanWithLargePhases)
{
    // The first set gives m = 0.1 and thus a range from -0.2 to 0.2 rad, which is about 40 million
    // steps of 1e-8. The other sets mix signs, are all negative, or have a single row.
    const std::vector<std::vector<double>> phases = {{0.1, 0.1}, {0.03, -0.012, 0.05}, {-0.05, -0.049}, {0.0799}};
    for (const auto& ph : phases) {
        std::vector<TCalResultRow> rows;
        for (size_t i = 0; i < ph.size(); ++i)
            rows.push_back(Row(2, 1, 0.5 + double(i), (0.5 + double(i)) * 1.0003, (0.5 + double(i)) * 0.9991,
                               ph[i] * 180 / CalTestPi, 0));
        const TCorrectionSearch s = Search(false, 2, 1, true, false);
        TPartnerLists partners(4, 4);
        partners.RefF[2] = 0.99987;
        const TCorrectionResult res = FindCorrection(rows, s, partners);
        const TRefTerms t = RefTerms(rows, s);
        const double m = std::fabs(*std::min_element(t.Phi.begin(), t.Phi.end()));
        EXPECT_TRUE(SameBits(res.F, PlainFactor(t, s, partners)));
        EXPECT_TRUE(SameBits(res.Phi, PlainPhase(t, -2 * m, 2 * m))) << ph[0];
    }
    // Readings of both signs: the sum does not depend on the factor.
    TSearchTerms flat;
    // The two errors are F - 1 and -F - 1, which add up to -2 for every F apart from rounding.
    // Rounding alone therefore decides which point is smallest, and the search must still pick the
    // same one.
    flat.Num = {1.0, -1.0};
    flat.Den = {1.0, 1.0};
    const TFoundValue v = SearchFactor(flat, 0.95, 1.05, 1e-7, 1.0);
    // The same numbers as rows of an absolute reference search: R supplies the numerators and X
    // the denominators. T and Phi play no part in the factor.
    TRefTerms t;
    t.X = {1, 1};
    t.R = {1, -1};
    t.T = {1, 1};
    t.Phi = {0, 0};
    EXPECT_TRUE(SameBits(v.Value, PlainFactor(t, Search(false, 0, 0, false, true), TPartnerLists())));
}

// The edge cases: equal positive phases give -m within a step; a smallest
// phase of 0 tries only 0.
TEST(KQCalibCorrectionSearch, InternalPhaseRange)
{
    // In radians. Both rows have this phase, so the range runs from -6e-5 to 6e-5 and the best
    // value is -3e-5. The tolerance is one step because the grid need not contain -m itself.
    const double m = 3e-5;
    std::vector<TCalResultRow> rows = {Row(0, 0, 1, 1, 1, m * 180 / CalTestPi, 0),
                                       Row(0, 0, 2, 2, 2, m * 180 / CalTestPi, 0)};
    TCorrectionResult r = FindCorrection(rows, Search(false, 0, 0, false, true), TPartnerLists(4, 4));
    EXPECT_NEAR(r.Phi, -m, 1e-8);
    // The smallest phase is 0, so m is 0 and the range shrinks to one point, although the second
    // row's 0.01 degrees would call for a correction of about -0.005 degrees.
    rows = {Row(0, 0, 1, 1, 1, 0, 0), Row(0, 0, 2, 2, 2, 0.01, 0)};
    r = FindCorrection(rows, Search(false, 0, 0, false, true), TPartnerLists(4, 4));
    // A comparison by value, so a result of -0.0 passes as well.
    EXPECT_EQ(r.Phi, 0.0);
}

// ---- reports, aborts and rows left out ------------------------------------------------------------

TEST(KQCalibCorrectionFind, ReportsByteForByte)
{
    // Either Report or Message is filled: a non-empty Message stands for an aborted search, which
    // must leave the report empty.
    struct TCase {
        const char* Name;
        std::vector<TCalResultRow> Rows;
        TCorrectionSearch S;
        TPartnerLists P;
        QString Report;
        QString Message;
    };
    TPartnerLists none(4, 4);
    // The factors and phases differ from element to element, so a report that used a wrong partner
    // would show different digits.
    TPartnerLists partners(4, 4);
    partners.RefF[1] = 1.001;
    partners.TestF[0] = 0.999;
    partners.TestF[2] = 0.9995;
    partners.RefP[1] = 1e-5;
    partners.TestP[0] = -2e-5;
    // "New Factor" is 1 / F. With readings of 0.99 and 0.991 against 1.0 times the partner factor
    // 0.999, F is 1.998 / 1.981, about 1.0085815, and 0.9914915 is printed. The rows keep errors
    // of -504.82 and 504.77 ppm, which cancel in the sum. In the first case F can only be
    // 0.9995002 on the grid, which leaves the -0.05 ppm shown.
    const std::vector<TCase> cases = {
        {"internal absolute, reference gain (a grid point)",
         {Row(0, 0, 1.0, 1.0005, 0.9995, 0.001, 0), Row(0, 0, 0.1, 0.10005, 0.09995, 0.001, 0)},
         Search(false, 0, 0, false, true, 1.0),
         none,
         QStringLiteral("Ref Gain 0\r\nOld Factor: 1.0000000\r\nNew Factor: 1.0005000 PhCorr : -0.0010002\u00B0"
                        "\r\nNach Korrektur\r\n\r\n"
                        "1.0000000 1.0000000 -> -0.05 ppm -1.8865E-7\u00B0\r\n"
                        "0.1000000 0.1000000 -> -0.05 ppm -1.8865E-7\u00B0\r\n"
                        "\r\nDo you want to accept this value?"),
         QString()},
        {"internal relative, test gain (between two grid points)",
         {Row(0, 1, 2.0, 2.0, 2.00031, 0.002, -0.0005)},
         Search(false, 0, 1, true, false, 0.9999),
         partners,
         QStringLiteral("DUT Gain 1\r\nOld Factor: 0.9999000\r\nNew Factor: 1.0001550 PhCorr : -0.0015\u00B0"
                        "\r\nAfter correction\r\n\r\n"
                        "2.0000000 2.0000000 -> -0.02 ppm 3.5077E-9\u00B0\r\n"
                        "\r\nDo you want to accept this value?"),
         QString()},
        {"internal relative, reference gain",
         {Row(1, 0, 1.0, 0.99, 1.0, 0.01, 0), Row(1, 0, 1.0, 0.991, 1.0, 0.01, 0)},
         Search(false, 1, 0, true, true, 1.01),
         partners,
         QStringLiteral("Ref Gain 1\r\nOld Factor: 1.0100000\r\nNew Factor: 0.9914915 PhCorr : -0.01\u00B0"
                        "\r\nAfter Correction\r\n\r\n"
                        "1.0000000 0.9984957 -> -504.82 ppm -1.676E-7\u00B0\r\n"
                        "1.0000000 0.9995043 -> 504.77 ppm -1.676E-7\u00B0\r\n"
                        "\r\nDo you want to accept this value?"),
         QString()},
        {"external absolute, reference shunt",
         {Row(1, 2, 0.01, 0.01002, 0.00999, -0.001, 0, true)},
         Search(true, 1, 2, false, true, 1.0),
         none,
         QStringLiteral("Ref Shunt 1 abs to TestCurrent\r\nOld Factor: 1.0000000\r\nNew Factor: 1.0020000 PhCorr : "
                        "0.00099981\u00B0\r\nAfter Correction\r\n\r\n"
                        "0.0100000 0.0100000 ->  0.01 ppm -1.8865E-7\u00B0\r\n"
                        "\r\nDo you want to accept this value?"),
         QString()},
        {"external absolute, test shunt (the German after-line)",
         {Row(1, 2, 0.01, 0.01002, 0.00999, -0.001, 0, true)},
         Search(true, 1, 2, false, false, 1.0),
         partners,
         QStringLiteral("Test Shunt 2 abs to TestCurrent\r\nOld Factor: 1.0000000\r\nNew Factor: 0.9990000 PhCorr : "
                        "0.00099981\u00B0\r\nNach Korrektur\r\n\r\n"
                        "0.0100000 0.0100000 ->  0.00 ppm -1.8865E-7\u00B0\r\n"
                        "\r\nDo you want to accept this value?"),
         QString()},
        {"external relative, reference shunt (names, no last line)",
         {Row(1, 2, 0.01, 0.01002, 0.01, -0.01, 0.005, true)},
         Search(true, 1, 2, true, true, 1.0),
         partners,
         QStringLiteral("Ref \"150  \u03A9 (0.75-10mA)\" rel to DUT \"1    \u03A9 (10-300mA)\"\r\n"
                        "Old Factor: 1.0000000\r\nNew Factor: 1.0025012 PhCorr : 0.0050002\u00B0"
                        "\r\nAfter Correction\r\n\r\n"
                        "0.0100000 0.0099950 ->  0.01 ppm 2.0268E-7\u00B0\r\n"),
         QString()},
        {"external relative, test shunt",
         {Row(1, 2, 0.01, 0.01002, 0.01, -0.01, 0.005, true)},
         Search(true, 1, 2, true, false, 1.0),
         partners,
         QStringLiteral("Dut  \"1    \u03A9 (10-300mA)\" rel to Ref \"150  \u03A9 (0.75-10mA)\"\r\n"
                        "Old Factor: 1.0000000\r\nNew Factor: 0.9970070 PhCorr : 0.0050002\u00B0"
                        "\r\nAfter correction\r\n\r\n"
                        "0.0100000 0.0100300 ->  0.00 ppm 2.0268E-7\u00B0\r\n"),
         QString()},
        {"external: the factor at the range's end",
         {Row(1, 2, 0.01, 0.0109, 0.01, 0, 0, true)},
         Search(true, 1, 2, false, true),
         none,
         QString(),
         QStringLiteral("No Factor found in range[0.95,1.05], Step 1E-7\r\nCalculation aborted!")},
        {"external relative: the phase at the range's end",
         {Row(1, 2, 0.01, 0.01, 0.01, 0.2, 0, true)},
         Search(true, 1, 2, true, true),
         none,
         QString(),
         QStringLiteral("No phi found in range[-0.001,0.001], Step 1E-8\r\nCalculation aborted!")},
    };
    for (const TCase& c : cases) {
        const TCorrectionResult r = FindCorrection(c.Rows, c.S, c.P);
        EXPECT_EQ(r.Message, c.Message) << c.Name;
        EXPECT_EQ(r.Aborted, !c.Message.isEmpty()) << c.Name;
        EXPECT_EQ(r.Report, c.Report) << c.Name;
        if (!c.Message.isEmpty()) {
            EXPECT_TRUE(r.Report.isEmpty()) << c.Name;
        }
        // Row count and average frequency have to be filled in for aborted searches too.
        EXPECT_EQ(r.AvgFrequency, 50.0) << c.Name;
        EXPECT_EQ(r.Rows, int(c.Rows.size())) << c.Name;
    }
}

TEST(KQCalibCorrectionFind, HeadAndAfterLines)
{
    // The head, after- and last line of each kind of search (the values
    // between them are checked above).
    struct TCase {
        bool External, Relative, IsRef;
        const char* Head;
        // The after-lines differ in language and in the capital letter of "Correction", and the
        // comparison is case-sensitive, so each spelling must be kept as it stands.
        const char* After;
        bool LastLine;
    } cases[] = {
        {false, false, true, "Ref Gain 1\r\n", "\r\nNach Korrektur\r\n\r\n", true},
        {false, true, true, "Ref Gain 1\r\n", "\r\nAfter Correction\r\n\r\n", true},
        {false, true, false, "DUT Gain 2\r\n", "\r\nAfter correction\r\n\r\n", true},
        {true, false, true, "Ref Shunt 1 abs to TestCurrent\r\n", "\r\nAfter Correction\r\n\r\n", true},
        {true, false, false, "Test Shunt 2 abs to TestCurrent\r\n", "\r\nNach Korrektur\r\n\r\n", true},
        {true, true, true, "Ref \"150  \u03A9 (0.75-10mA)\" rel to DUT \"1    \u03A9 (10-300mA)\"\r\n",
         "\r\nAfter Correction\r\n\r\n", false},
        {true, true, false, "Dut  \"1    \u03A9 (10-300mA)\" rel to Ref \"150  \u03A9 (0.75-10mA)\"\r\n",
         "\r\nAfter correction\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        // Readings equal to the applied value, factors of 1 and untouched partners give a factor
        // of 1 for every kind of search, so one expected beginning fits the whole table.
        const std::vector<TCalResultRow> rows = {Row(1, 2, 1.0, 1.0, 1.0, c.External ? 0.0001 : 0.001, 0, c.External)};
        const TCorrectionResult r = FindCorrection(rows, Search(c.External, 1, 2, c.Relative, c.IsRef), TPartnerLists(4, 4));
        // Ends the test here, since an aborted search has an empty report and the text checks
        // below would only add failures.
        ASSERT_FALSE(r.Aborted) << c.Head;
        const QString head = QString::fromUtf8(c.Head);
        EXPECT_TRUE(r.Report.startsWith(head + QStringLiteral("Old Factor: 1.0000000\r\nNew Factor: 1.0000000 PhCorr : ")))
            << qPrintable(r.Report);
        EXPECT_TRUE(r.Report.contains(QString::fromUtf8(c.After))) << qPrintable(r.Report);
        EXPECT_EQ(r.Report.endsWith(QStringLiteral("\r\nDo you want to accept this value?")), c.LastLine);
        // Without the question the report ends with the last row's line, that is with its degree
        // sign and line break.
        EXPECT_EQ(r.Report.endsWith(QStringLiteral("\u00B0\r\n")), !c.LastLine);
    }
}

// Rows whose applied value or readings are zero or no numbers take no part;
// a search left without rows answers No with F = 1 and no message.
TEST(KQCalibCorrectionFind, RowsLeftOut)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row has exactly one flaw, so a missing check for any of them shows up as a row count
    // above 0.
    std::vector<TCalResultRow> rows = {Row(0, 0, 0, 1, 1, 0, 0), Row(0, 0, 1, 0, 1, 0, 0), Row(0, 0, 1, 1, 0, 0, 0),
                                       Row(0, 0, nan, 1, 1, 0, 0), Row(0, 0, 1, nan, 1, 0, 0),
                                       Row(0, 0, 1, 1, 1, nan, 0), Row(0, 0, 1, 1, 1, 0, nan)};
    // Eight rows are searched in the end, seven of them at 50 Hz. If the zero took part, the
    // average would be 43.75 instead of 50.
    rows.back().Frequency = 0;
    TCalResultRow noFactor = Row(0, 0, 1, 1, 1, 0, 0);
    // Here the readings are fine and only the stored factor is NaN, so the row fails through the
    // product of the two.
    noFactor.RefFactor = nan;
    rows.push_back(noFactor);
    TCorrectionResult r = FindCorrection(rows, Search(false, 0, 0, false, true), TPartnerLists(4, 4));
    EXPECT_EQ(r.Rows, 0);
    EXPECT_EQ(r.F, 1.0);
    EXPECT_EQ(r.Phi, 0.0);
    EXPECT_TRUE(r.Report.isEmpty());
    EXPECT_TRUE(r.Message.isEmpty());
    EXPECT_EQ(r.AvgFrequency, 50.0);  // every row's frequency counts, the zero one not
    // One good row among them is searched alone.
    rows.push_back(Row(0, 0, 1, 0.999, 1, 0, 0));
    r = FindCorrection(rows, Search(false, 0, 0, false, true), TPartnerLists(4, 4));
    EXPECT_EQ(r.Rows, 1);
    // A reading of 0.999 for an applied 1 needs F of about 1.001001; the reciprocal is the reading
    // again, to within one grid step.
    EXPECT_NEAR(1 / r.F, 0.999, 1e-7);
    // No row of the pair at all.
    r = FindCorrection(rows, Search(false, 3, 3, false, true), TPartnerLists(4, 4));
    EXPECT_EQ(r.Rows, 0);
    EXPECT_TRUE(r.Report.isEmpty());
    // With no rows there is nothing to average, and the answer is 0 rather than the NaN of a
    // division by zero.
    EXPECT_EQ(FindCorrection({}, Search(true, 0, 0, true, true), TPartnerLists()).AvgFrequency, 0.0);
}

// ---- rows of a grid --------------------------------------------------------------------------------

TEST(KQCalibCorrectionRows, ResultRowColumns)
{
    // An external phase is moved by half a turn towards zero: 179.5 becomes -0.5 and -179.25
    // becomes 0.75. An internal phase is kept as it is.
    struct TCase {
        bool External;
        double PhiMeanDeg;
        QString Phase;
    } cases[] = {{false, 0.5, QStringLiteral("0.5")}, {true, 179.5, QStringLiteral("-0.5")},
                 {true, -179.25, QStringLiteral("0.75")}};
    for (const TCase& c : cases) {
        TCalibRowInputs in;
        in.External = c.External;
        in.Date = QStringLiteral("11.06.24 10:00:00");
        in.Applied = 0.5;
        in.AppliedFreq = 50;
        // The texts at positions 2 to 4 reappear in columns 3 to 5, those at 5 to 7 in columns 7
        // to 9, and the last one in column 21. Column 1 shows the plain number 0.5, not the text
        // "500m".
        in.Step = {QStringLiteral("500m"), QStringLiteral("50"), QStringLiteral("0"), QStringLiteral("0"),
                   QStringLiteral("2"),    QStringLiteral("1"),  QStringLiteral("0"), QStringLiteral("3"),
                   QStringLiteral("A")};
        in.RefFactor = 1.0002;
        in.TestFactor = 0.9998;
        in.RefPhase = 0.001;
        in.TestPhase = 0.003;
        in.RefMean = 0.5001;
        in.DUTMean = 0.49995;
        in.PhiMean = c.PhiMeanDeg * CalTestPi / 180;
        // Effective values of sines with peaks of 1.25 and 0.625. Against the converter's 2.5
        // these are the 50 and 25 percent expected in columns 18 and 19.
        in.URefSensorEff1st = 1.25 / std::sqrt(2.0);
        in.UTestSensorEff1st = 0.625 / std::sqrt(2.0);
        in.ADCMaxVolt = 2.5;
        in.Frequency = 50.0012;
        const QStringList row = CalibResultRow(in);
        // Must stop the test on a wrong size, because the checks below index up to column 21.
        ASSERT_EQ(row.size(), 22);
        EXPECT_EQ(row[0], in.Date);
        EXPECT_EQ(row[1], QStringLiteral("0.5"));
        EXPECT_EQ(row[2], QStringLiteral("50"));
        EXPECT_EQ(row.mid(3, 3), (QStringList{"0", "0", "2"}));
        EXPECT_EQ(row[6], QStringLiteral("1.0002"));
        EXPECT_EQ(row.mid(7, 3), (QStringList{"1", "0", "3"}));
        EXPECT_EQ(row[10], QStringLiteral("0.9998"));
        EXPECT_EQ(row[11], QStringLiteral("0.5001"));
        EXPECT_EQ(row[12], QStringLiteral("0.49995"));
        // Compared as a number with a tolerance, because the phase has been to radians and back
        // and its last digits may differ.
        EXPECT_NEAR(row[13].toDouble(), c.Phase.toDouble(), 1e-9) << row[13].toStdString();
        // Test phase minus reference phase, given in radians and shown in degrees: 0.002 rad is
        // about 0.1146.
        EXPECT_NEAR(row[14].toDouble(), 0.002 * 180 / CalTestPi, 1e-12);
        // Three deviations in ppm: reference against test reading relative to the reference, about
        // 299.94, then each reading against the applied 0.5, which gives 200 for 0.5001 and -100
        // for 0.49995.
        EXPECT_NEAR(row[15].toDouble(), (0.5001 - 0.49995) / 0.5001 * 1e6, 1e-6);
        EXPECT_NEAR(row[16].toDouble(), 200, 1e-6);
        EXPECT_NEAR(row[17].toDouble(), -100, 1e-6);
        EXPECT_NEAR(row[18].toDouble(), 50, 1e-9);
        EXPECT_NEAR(row[19].toDouble(), 25, 1e-9);
        EXPECT_EQ(row[20], QStringLiteral("50.0012 Hz"));
        EXPECT_EQ(row[21], QStringLiteral("A"));
    }
}

// Column 0: date and time as the program writes them; midnight without a time.
TEST(KQCalibCorrectionRows, DateColumn)
{
    EXPECT_EQ(CalibDateText(QDateTime(QDate(2024, 6, 11), QTime(10, 0, 5))), QStringLiteral("11.06.24 10:00:05"));
    EXPECT_EQ(CalibDateText(QDateTime(QDate(2024, 6, 11), QTime(0, 0))), QStringLiteral("11.06.24"));
}

TEST(KQCalibCorrectionRows, ReadFromAGrid)
{
    TStringGridModel g;
    g.SetColCount(22);
    g.SetRowCount(4);
    g.SetRows(1, {"d", "10m", "50", "1", "0", "2", "1.001", "3", "0", "1", "0.999", "9.99mA", "10.01m", "179.5",
                  "0.01", "", "", "", "", "", "50.01 Hz", "r"});
    g.SetRows(2, {"d", "x", "50", "a", "0", "2.6", "y", "3", "0", "1.2", "0.999", "1", "1", "z", "0", "", "", "", "",
                  "", "bad", ""});
    const std::vector<TCalResultRow> ext = ReadCalResultRows(g, true);
    // Row 0 is not read, and the last row, which was never filled, still gives an entry. Dropping
    // unusable rows is left to the search.
    ASSERT_EQ(ext.size(), 3u);
    EXPECT_DOUBLE_EQ(ext[0].Applied, 0.01);
    EXPECT_EQ(ext[0].RefShunt, 1);
    EXPECT_EQ(ext[0].RefGain, 2);
    EXPECT_DOUBLE_EQ(ext[0].RefFactor, 1.001);
    EXPECT_EQ(ext[0].TestShunt, 3);
    EXPECT_EQ(ext[0].TestGain, 1);
    // "9.99mA" has both prefix and unit, "10.01m" only the prefix; both are scaled by 0.001.
    EXPECT_DOUBLE_EQ(ext[0].RefReading, 0.00999);
    EXPECT_DOUBLE_EQ(ext[0].TestReading, 0.01001);
    EXPECT_DOUBLE_EQ(ext[0].Phase, 179.5);
    EXPECT_DOUBLE_EQ(ext[0].Frequency, 50.01);
    EXPECT_EQ(ext[0].Mark, QStringLiteral("r"));
    // Not numbers: NaN, index -1; the external gains are rounded numbers.
    EXPECT_TRUE(std::isnan(ext[1].Applied));
    EXPECT_EQ(ext[1].RefShunt, -1);
    // "2.6" is rounded to 3 and "1.2" to 1.
    EXPECT_EQ(ext[1].RefGain, 3);
    EXPECT_EQ(ext[1].TestGain, 1);
    EXPECT_TRUE(std::isnan(ext[1].RefFactor));
    EXPECT_TRUE(std::isnan(ext[1].Phase));
    // An unreadable frequency becomes 0, not NaN, and a frequency of 0 is left out of the average
    // that FindCorrection forms.
    EXPECT_EQ(ext[1].Frequency, 0.0);
    // Internal: the gain indexes are integers only.
    const std::vector<TCalResultRow> in = ReadCalResultRows(g, false);
    EXPECT_EQ(in[0].RefGain, 2);
    // The same "2.6" that counted as 3 for an external grid is no integer and therefore no index
    // here.
    EXPECT_EQ(in[1].RefGain, -1);
    EXPECT_DOUBLE_EQ(in[0].Applied, 0.01);  // a prefix without the unit
}

// ---- applying ----------------------------------------------------------------------------------------

TEST(KQCalibCorrectionApply, PhaseRulesAndPartners)
{
    TPartnerLists p(4, 4);
    // One phase is set on each side, at the indexes the cases use, so each expected value shows
    // whether a partner phase was added and from which list.
    p.RefP[2] = 0.0003;
    p.TestP[1] = -0.0002;
    TCorrectionResult r;
    r.F = 0.998;
    r.Phi = 0.00011;
    // The correction's own phase counts positive for a relative reference and negative for a test
    // side, and the partner's phase is added to it. The second case gives 0.00011 - 0.0002 =
    // -0.00009, the fourth -0.00011 + 0.0003 = 0.00019. An absolute reference gets 0 although phi
    // is not 0.
    struct TCase {
        TCorrectionSearch S;
        double Phase;
    } cases[] = {
        {Search(false, 0, 0, false, true), 0},                    // absolute reference
        {Search(false, 2, 1, true, true), 0.00011 - 0.0002},       // relative reference: phi + P_test[b]
        {Search(false, 0, 0, true, false), -0.00011},              // the internal test gain 0
        {Search(false, 2, 1, true, false), -0.00011 + 0.0003},     // other test: -phi + P_ref[a]
        {Search(true, 2, 0, false, false), -0.00011 + 0.0003},     // external absolute test
        {Search(true, 2, 1, false, true), 0},                      // external absolute reference
    };
    for (const TCase& c : cases) {
        TAmplifier a;
        // Starts at a value no case expects, so an amplifier whose phase was left untouched fails,
        // also where 0 is expected.
        a.Phase = 5;
        ApplyCorrection(a, c.S, r, p);
        EXPECT_DOUBLE_EQ(a.GainFact, 1 / 0.998);
        EXPECT_DOUBLE_EQ(a.Phase, c.Phase);
    }
    TPartnerLists q(2, 2);
    // Index 3 does not fit lists of two elements, so they have to grow. The partner list takes F
    // itself, whereas the amplifier gets 1 / F, and the phase stored is the argument, not the phi
    // of the result.
    RecordPartner(q, Search(true, 1, 3, true, false), r, 0.5);
    ASSERT_EQ(q.TestF.size(), 4u);  // grown to hold the element
    EXPECT_EQ(q.TestF[3], 0.998);
    EXPECT_EQ(q.TestP[3], 0.5);
    // A search for the test side must leave the reference lists alone; the call below then writes
    // the reference element 1.
    EXPECT_EQ(q.RefF[1], 1.0);
    RecordPartner(q, Search(true, 1, 3, true, true), r, -0.25);
    EXPECT_EQ(q.RefF[1], 0.998);
    EXPECT_EQ(q.RefP[1], -0.25);
}
