/*
 * Turns sensor readings into heater duties for liquid and solid heating. PT100Temperature gives a
 * temperature from a converter code, and ControlTerm condenses set point, reading and elapsed time
 * into one term. LiquidStage1 maps such a term to a duty by formula, while LiquidStage2 works from
 * the temperatures and adjusts a duty A passed in. The solid functions pick a table row by term
 * and a column by target. The only state kept between calls is the slot the caller hands to
 * ControlTerm, so each control loop needs a slot of its own.
 */
#include "links/KQ6351Control.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kFullScale = 0.15625;          // V, 2.5 V reference at gain 32
constexpr double kCodeMax = 8388607.0;          // 2^23 - 1
constexpr double kCurrent = 0.00041628;         // A
constexpr double kR0 = 100;
// kA and kB belong to R = kR0 * (1 + kA * t + kB * t^2), which PT100Temperature solves for t.
constexpr double kA = 3.9083e-3;
constexpr double kB = -5.775e-7;

// Rounded to the nearest integer (halves to even), within +-1e7 so that no
// set point, however absurd, overflows.
int RoundInt(double v)
{
    // NaN would pass through std::clamp unchanged and converting it to int is undefined. Infinity
    // also ends here as 0, not as 1e7.
    if (!std::isfinite(v))
        return 0;
    return int(std::nearbyint(std::clamp(v, -1e7, 1e7)));
}

// --- liquid bands -----------------------------------------------------------------

// Stage 1: >90, (80,90], (70,80], (60,70], (50,60], [40,50], <40.
int Band7(double t)
{
    // The tests run downwards, so each one inherits its upper edge from the one before: 90 falls
    // in band 1. The last edge is closed instead, so 40 is still band 5 and 39.9 is band 6.
    if (t > 90) return 0;
    if (t > 80) return 1;
    if (t > 70) return 2;
    if (t > 60) return 3;
    if (t > 50) return 4;
    if (t >= 40) return 5;
    return 6;
}

// Stage 2: >130, (120,130], (110,120], (100,110], (90,100], (80,90], (70,80],
// (60,70], (50,60], [40,50], <40.
int Band11(double t)
{
    if (t > 130) return 0;
    if (t > 120) return 1;
    if (t > 110) return 2;
    if (t > 100) return 3;
    if (t > 90) return 4;
    if (t > 80) return 5;
    if (t > 70) return 6;
    if (t > 60) return 7;
    if (t > 50) return 8;
    if (t >= 40) return 9;
    return 10;
}

// Limits A plus a table increment; the fixed results of stage 2, such as 850 and 1000, do not pass
// through here.
int Clamp900(int v) { return std::clamp(v, 0, 900); }

// diff in [8, 14], by diff2 band: fixed (25,30], A+ (20,25], (10,20], (5,10].
constexpr int kFixed25[11] = {400, 350, 300, 270, 240, 210, 180, 150, 120, 80, 60};
// All the 11-entry liquid tables are indexed by Band11, hottest set points first, so a change of
// its edges shifts the meaning of every one of them.
constexpr int kInc20[11] = {420, 370, 320, 280, 250, 220, 190, 160, 130, 90, 70};
constexpr int kInc10[11] = {255, 200, 200, 150, 150, 120, 105, 95, 65, 45, 20};
constexpr int kInc5[11] = {275, 250, 250, 200, 200, 155, 125, 95, 75, 55, 30};

// diff in (1, 2] and below: cut-off / increment.
struct TCutInc {
    // The cut-off itself still heats; only a diff2 above it switches off.
    double Cut;
    int Inc;
};
constexpr TCutInc kDiff1to2[11] = {{19, 250}, {17, 225}, {17, 200},  {15.5, 170}, {15.5, 150}, {14.5, 125},
                                   {12.5, 100}, {10, 75}, {8, 50}, {6.5, 30},    {5, 17}};
constexpr TCutInc kDiffHalfTo1[11] = {{17, 235},  {16, 215}, {15, 175}, {13, 155}, {11, 135}, {10.1, 112},
                                      {8.8, 85}, {7.2, 60}, {6, 40},   {5, 20},   {4.5, 10}};
constexpr TCutInc kDiffFifthToHalf[11] = {{15, 210}, {13, 180}, {12, 160}, {10, 135}, {9, 110}, {8.5, 91},
                                          {7, 60},   {6, 40},   {5, 25},   {4, 10},   {3.5, 5}};
constexpr TCutInc kDiff0ToFifth[11] = {{13, 180}, {11.5, 155}, {10, 135}, {9, 110}, {8, 95}, {7.3, 70},
                                       {6, 45},   {5, 25},     {4, 10},   {3.5, 5}, {3, 1}};
constexpr TCutInc kDiffMinusFifthTo0[11] = {{8.5, 100}, {8, 80}, {7.5, 60}, {7, 50}, {6.5, 30}, {6, 22},
                                            {5.5, 14},  {4.5, 11}, {4, 8},  {3.5, 5}, {3, 2}};
constexpr double kCutAtMinusFifth[11] = {7, 6.5, 6, 5.5, 5, 4.5, 4, 3.5, 3, 2.5, 2};

// diff in (3, 5): cut-off, increment for diff2 up to 7, above 7.
constexpr double kCut3to5[11] = {20, 15, 15, 12.5, 12.5, 12, 11, 10, 9, 8.5, 7.5};
constexpr int kInc3to5Low[11] = {360, 320, 290, 260, 230, 200, 150, 100, 90, 65, 55};
constexpr int kInc3to5High[11] = {350, 300, 270, 250, 225, 190, 145, 95, 85, 50, 40};

// diff in (2, 3]: cut-off, increments for diff2 up to 5, (5, 10], above 10.
constexpr double kCut2to3[11] = {20, 14, 14, 13, 13, 11, 10, 9.5, 8, 6.5, 6};
constexpr int kInc2to3Low[11] = {300, 270, 235, 215, 195, 170, 130, 100, 70, 45, 30};
constexpr int kInc2to3Mid[11] = {290, 250, 225, 210, 190, 165, 125, 95, 65, 40, 25};
// Bands 6 to 10 have cut-offs of 10 or less in kCut2to3, so NearSetPoint has returned 0 before it
// could read these zeros.
constexpr int kInc2to3High[11] = {300, 270, 235, 215, 195, 170, 0, 0, 0, 0, 0};   // 0: none

// For set point 65 and diff 1.5 the entry is {10, 75}: with A = 200, a diff2 of 8 gives 275 and a
// diff2 of 10.5 gives 0.
std::optional<int> CutOrInc(const TCutInc& e, int A, double diff2)
{
    if (diff2 > e.Cut)
        return 0;
    return Clamp900(A + e.Inc);
}

// Stage 2, diff2 in (0, 60] and diff below 5 (down to -0.2).
std::optional<int> NearSetPoint(int A, double tset, double diff, double diff2)
{
    // LiquidStage2 passes diff from -0.2 up to but not including 5. The branches below cover that
    // range without a gap, so the final nullopt is left for a diff that is NaN.
    const int b = Band11(tset);
    if (diff > 3 && diff < 5) {
        // Exactly 130 would otherwise be read from band 1, with a cut-off of 15; this branch lets
        // it heat up to a diff2 of 20. It must therefore stay ahead of the table tests, as must
        // the one for 110.
        if (tset == 130) {
            if (diff2 > 20)
                return 0;
            return Clamp900(A + ((diff2 > 7 && diff2 <= 15) ? 300 : 320));
        }
        if (tset == 110)
            return Clamp900(A + ((diff2 > 7 && diff2 <= 15) ? 250 : 260));
        if (diff2 > kCut3to5[b])
            return 0;
        // Band 0 has a cut-off of 20, so diff2 from above 15 to 20 still gets here and takes 360
        // in place of the 350 of kInc3to5High.
        if (b == 0 && diff2 > 15)
            return Clamp900(A + 360);
        return Clamp900(A + (diff2 <= 7 ? kInc3to5Low[b] : kInc3to5High[b]));
    }
    if (diff > 2 && diff <= 3) {
        if (tset == 130)
            return Clamp900(A + (diff2 <= 5 ? 270 : diff2 <= 10 ? 250 : 270));
        if (tset == 110)
            return Clamp900(A + (diff2 <= 5 ? 215 : diff2 <= 10 ? 210 : 215));
        if (diff2 > kCut2to3[b])
            return 0;
        if (diff2 <= 5)
            return Clamp900(A + kInc2to3Low[b]);
        if (diff2 <= 10)
            return Clamp900(A + kInc2to3Mid[b]);
        return Clamp900(A + kInc2to3High[b]);   // only bands whose cut-off lies above 10
    }
    if (diff > 1 && diff <= 2)
        return CutOrInc(kDiff1to2[b], A, diff2);
    if (diff >= 0.5 && diff <= 1)
        return CutOrInc(kDiffHalfTo1[b], A, diff2);
    if (diff > 0.2 && diff < 0.5)
        return CutOrInc(kDiffFifthToHalf[b], A, diff2);
    if (diff > 0 && diff <= 0.2)
        return CutOrInc(kDiff0ToFifth[b], A, diff2);
    if (diff > -0.2 && diff <= 0)
        return CutOrInc(kDiffMinusFifthTo0[b], A, diff2);
    // Exactly -0.2 is caught neither by the branch above nor by the diff < -0.2 test in
    // LiquidStage2. Here A is held unchanged instead of raised.
    if (diff == -0.2)
        return diff2 > kCutAtMinusFifth[b] ? 0 : A;
    return std::nullopt;
}

// --- solid tables ------------------------------------------------------------------

struct TEntry {
    // R is the rounded multiple of the control term that the calling duty function passes to
    // Lookup.
    bool Rel;   // R + Value, else Value itself
    int Value;
};
#define P(n) TEntry{true, n}
#define F(n) TEntry{false, n}

// A row: the term band and whether the result is limited to 900.
struct TRowBand {
    double Lo;
    bool LoIn;
    double Hi;
    bool HiIn;
    bool Cap900;
};
// A finite bound: an infinite term lies outside even the outermost rows, so Lookup returns 0 for
// it and not the 950 of a top row.
constexpr double kInf = 1e300;

template <size_t N>
struct TRow {
    TRowBand Band;
    TEntry E[N];
};

bool InBand(const TRowBand& b, double t)
{
    // Each edge is open or closed on its own, so that neighbouring rows share a border without
    // both claiming it: 20 belongs to [20, 25) and not to (15, 20). NaN fails both tests.
    const bool lo = b.LoIn ? t >= b.Lo : t > b.Lo;
    const bool hi = b.HiIn ? t <= b.Hi : t < b.Hi;
    return lo && hi;
}

// Columns of the common table: >250, (200,250], (180,200], (150,180],
// (120,150], (100,120], (90,100], (70,90], (50,70], (40,50], <=40.
int Col11(double t)
{
    // The first edge that is strictly exceeded gives the column, so the edges must stay in falling
    // order. A target of 250 gives column 1, and 40 or less gives column 10.
    const double edges[] = {250, 200, 180, 150, 120, 100, 90, 70, 50, 40};
    for (int i = 0; i < 10; ++i)
        if (t > edges[i])
            return i;
    return 10;
}

// Columns of the other tables: >180, (150,180], (120,150], (100,120],
// (90,100], (70,90], (50,70], (40,50], <=40.
int Col9(double t)
{
    const double edges[] = {180, 150, 120, 100, 90, 70, 50, 40};
    for (int i = 0; i < 8; ++i)
        if (t > edges[i])
            return i;
    return 8;
}

// N ties the column count to the table, but col is not checked: the 11-column table needs Col11
// and the 9-column ones Col9.
template <size_t N, size_t M>
int Lookup(const TRow<N> (&rows)[M], double term, int col, int R)
{
    // The bands of each table join without gap or overlap, so one row at most matches. For
    // kCommon, term 12 and target 110 give R = 24, row (10, 15] and column 5, hence 24 + 125 =
    // 149.
    for (const TRow<N>& row : rows) {
        if (!InBand(row.Band, term))
            continue;
        const TEntry& e = row.E[col];
        int v = e.Rel ? R + e.Value : e.Value;
        if (row.Band.Cap900 && v > 900)
            v = 900;
        return v;
    }
    return 0;   // no number
}

// From a term of 30 upwards fixed values take over, first for the cooler targets: term 35 gives
// 350 at target 100, but 70 + 380 = 450 at target 220.
const TRow<11> kCommon[] = {
    {{50, false, kInf, true, false}, {F(950), F(950), F(950), F(950), F(950), F(950), F(950), F(950), F(950), F(950), F(950)}},
    {{45, false, 50, true, false}, {F(550), F(550), F(550), F(550), F(550), F(550), F(550), F(550), F(550), F(550), F(550)}},
    {{40, false, 45, true, false}, {F(450), F(450), F(450), F(450), F(450), F(450), F(450), F(450), F(450), F(450), F(450)}},
    {{30, true, 40, true, false}, {P(420), P(380), F(350), F(350), F(350), F(350), F(350), F(350), F(350), F(350), F(350)}},
    {{25, true, 30, false, true}, {P(400), P(350), P(300), P(300), P(270), P(245), P(200), P(130), P(125), P(105), P(105)}},
    {{20, true, 25, false, true}, {P(370), P(320), P(275), P(250), P(225), P(180), P(160), P(130), P(105), P(40), P(40)}},
    {{15, false, 20, false, true}, {P(330), P(300), P(250), P(225), P(180), P(165), P(120), P(110), P(100), P(25), P(25)}},
    {{10, false, 15, true, true}, {P(310), P(290), P(250), P(175), P(150), P(125), P(90), P(105), P(95), P(20), P(20)}},
    {{7, false, 10, true, true}, {P(290), P(270), P(200), P(125), P(100), P(75), P(50), P(95), P(80), P(3), P(3)}},
    {{4, false, 7, true, false}, {P(280), P(260), P(120), P(85), P(70), P(45), P(30), P(90), P(70), P(3), P(2)}},
    {{2, false, 4, true, false}, {P(260), P(230), P(150), P(120), P(105), P(95), P(85), P(75), P(55), P(10), P(5)}},
    {{1, false, 2, true, false}, {P(250), P(220), P(175), P(150), P(125), P(105), P(75), P(60), P(45), P(10), P(4)}},
    {{0.5, true, 1, true, false}, {P(240), P(210), P(170), P(130), P(110), P(90), P(65), P(45), P(30), P(15), P(12)}},
    {{0.2, true, 0.5, false, false}, {P(210), P(200), P(150), P(125), P(110), P(85), P(70), P(38), P(28), P(10), P(5)}},
    {{0.1, true, 0.2, false, false}, {P(210), P(185), P(150), P(110), P(85), P(65), P(55), P(32), P(22), P(10), P(5)}},
    {{0, true, 0.1, false, false}, {P(200), P(190), P(130), P(90), P(60), P(45), P(38), P(23), P(17), P(12), P(5)}},
    {{-0.1, true, 0, false, false}, {P(150), P(135), P(100), P(50), P(35), P(30), P(25), P(20), P(0), F(0), F(0)}},
    {{-0.2, true, -0.1, false, false}, {P(110), P(75), P(50), P(30), P(20), P(15), P(12), P(7), P(5), F(0), F(0)}},
    {{-0.5, true, -0.2, false, false}, {P(50), P(50), P(50), P(20), P(0), P(10), P(0), F(0), F(0), F(0), F(0)}},
    {{-kInf, true, -0.5, false, false}, {F(0), F(0), F(0), F(0), F(0), F(0), F(0), F(0), F(0), F(0), F(0)}},
};

// The fixed 950 starts at a term of 30 already. Just below, the values are still relative: term 29
// at target 95 gives R = 100 and 100 + 200 = 300.
const TRow<9> kCeramic[] = {
    {{30, true, kInf, true, false}, {F(950), F(950), F(950), F(950), F(950), F(950), F(950), F(950), F(950)}},
    {{25, true, 30, false, true}, {P(300), P(300), P(270), P(245), P(200), P(170), P(135), P(105), P(105)}},
    {{20, true, 25, false, true}, {P(275), P(250), P(225), P(180), P(160), P(120), P(85), P(40), P(40)}},
    {{15, false, 20, false, true}, {P(300), P(225), P(180), P(165), P(120), P(85), P(50), P(25), P(25)}},
    {{10, false, 15, true, true}, {P(250), P(175), P(150), P(125), P(90), P(65), P(40), P(20), P(20)}},
    {{7, false, 10, true, true}, {P(200), P(125), P(100), P(75), P(50), P(25), P(10), P(3), P(3)}},
    {{5, false, 7, true, false}, {P(120), P(85), P(70), P(45), P(30), P(15), P(10), P(3), P(2)}},
    {{2, false, 5, true, false}, {P(150), P(120), P(105), P(80), P(55), P(35), P(23), P(10), P(5)}},
    {{1, false, 2, true, false}, {P(175), P(150), P(125), P(105), P(85), P(30), P(15), P(10), P(4)}},
    {{0.5, true, 1, true, false}, {P(170), P(130), P(110), P(90), P(75), P(52), P(39), P(27), P(12)}},
    {{0.2, true, 0.5, false, false}, {P(150), P(110), P(80), P(55), P(30), P(20), P(15), P(10), P(5)}},
    {{0, true, 0.2, false, false}, {P(130), P(90), P(60), P(45), P(25), P(18), P(12), P(10), P(5)}},
    {{-0.2, true, 0, false, false}, {P(100), P(50), P(20), P(12), P(8), P(4), P(0), F(0), F(0)}},
    {{-0.5, true, -0.2, false, false}, {P(50), P(20), P(0), P(10), P(0), P(0), F(0), F(0), F(0)}},
    {{-kInf, true, -0.5, false, false}, {F(0), F(0), F(0), F(0), F(0), F(0), F(0), F(0), F(0)}},
};

// Large terms climb in fixed steps whatever the target: 35 gives 350, 45 gives 550 and 55 gives
// 950.
const TRow<9> kPlastic[] = {
    {{50, false, kInf, true, false}, {F(950), F(950), F(950), F(950), F(950), F(950), F(950), F(950), F(950)}},
    {{40, false, 50, true, false}, {F(550), F(550), F(550), F(550), F(550), F(550), F(550), F(550), F(550)}},
    {{30, true, 40, true, false}, {F(350), F(350), F(350), F(350), F(350), F(350), F(350), F(350), F(350)}},
    {{25, true, 30, false, true}, {P(300), P(300), P(270), P(245), P(200), P(130), P(125), P(105), P(105)}},
    {{20, true, 25, false, true}, {P(275), P(250), P(225), P(180), P(160), P(80), P(85), P(40), P(40)}},
    {{15, false, 20, false, true}, {P(300), P(225), P(180), P(165), P(120), P(60), P(50), P(25), P(25)}},
    {{10, false, 15, true, true}, {P(250), P(175), P(150), P(125), P(90), P(45), P(40), P(20), P(20)}},
    {{7, false, 10, true, true}, {P(200), P(125), P(100), P(75), P(50), P(95), P(10), P(3), P(3)}},
    {{4, false, 7, true, false}, {P(120), P(85), P(70), P(45), P(30), P(90), P(10), P(3), P(2)}},
    {{2, false, 4, true, false}, {P(150), P(120), P(105), P(80), P(55), P(95), P(23), P(10), P(5)}},
    {{1, false, 2, true, false}, {P(175), P(150), P(125), P(105), P(65), P(80), P(15), P(10), P(4)}},
    {{0.5, true, 1, true, false}, {P(170), P(130), P(110), P(90), P(85), P(65), P(20), P(15), P(12)}},
    {{0.2, true, 0.5, false, false}, {P(150), P(125), P(110), P(85), P(70), P(45), P(15), P(10), P(5)}},
    {{0.1, true, 0.2, false, false}, {P(150), P(110), P(85), P(65), P(55), P(30), P(12), P(10), P(5)}},
    {{0, true, 0.1, false, false}, {P(130), P(90), P(60), P(45), P(38), P(20), P(12), P(10), P(5)}},
    {{-0.1, true, 0, false, false}, {P(100), P(50), P(35), P(30), P(25), P(20), P(0), F(0), F(0)}},
    {{-0.2, true, -0.1, false, false}, {P(50), P(30), P(20), P(15), P(12), P(7), F(0), F(0), F(0)}},
    {{-0.5, true, -0.2, false, false}, {P(50), P(20), P(0), P(10), P(0), F(0), F(0), F(0), F(0)}},
    {{-kInf, true, -0.5, false, false}, {F(0), F(0), F(0), F(0), F(0), F(0), F(0), F(0), F(0)}},
};

// This table gives 0 for every term below -0.2, while the bottom tables still heat the hotter
// targets down to -0.5. Near zero the coolest column uses small fixed values, so term 0.05 gives 1
// there.
const TRow<9> kTop[] = {
    {{35, true, kInf, true, false}, {F(550), F(550), F(550), F(550), F(550), F(550), F(550), F(550), F(550)}},
    {{30, true, 35, false, true}, {P(450), P(400), P(350), P(300), P(270), P(250), P(200), P(175), P(175)}},
    {{20, true, 30, false, true}, {P(520), P(420), P(370), P(350), P(300), P(250), P(175), P(150), P(150)}},
    {{10, false, 20, false, true}, {P(450), P(375), P(350), P(305), P(250), P(200), P(150), P(100), P(100)}},
    {{7, false, 10, true, true}, {P(350), P(300), P(255), P(210), P(175), P(150), P(125), P(80), P(80)}},
    {{4, false, 7, true, true}, {P(280), P(245), P(210), P(150), P(125), P(110), P(95), P(70), P(70)}},
    {{2, false, 4, true, true}, {P(260), P(220), P(175), P(140), P(110), P(90), P(60), P(45), P(45)}},
    {{1, false, 2, true, false}, {P(240), P(210), P(175), P(120), P(100), P(80), P(30), P(15), P(15)}},
    {{0.5, true, 1, true, false}, {P(220), P(180), P(135), P(110), P(85), P(30), P(25), P(8), P(4)}},
    {{0.2, true, 0.5, false, false}, {P(200), P(160), P(125), P(100), P(70), P(25), P(20), P(5), P(2)}},
    {{0.1, true, 0.2, false, false}, {P(170), P(115), P(70), P(55), P(35), P(18), P(15), P(12), F(10)}},
    {{0, true, 0.1, false, false}, {P(60), P(45), P(30), P(25), P(20), P(14), P(10), P(5), F(1)}},
    {{-0.1, true, 0, false, false}, {P(50), P(30), P(0), P(0), P(0), P(0), P(7), F(8), F(5)}},
    {{-0.2, true, -0.1, false, false}, {P(10), P(8), P(5), P(3), P(0), P(0), F(0), F(0), F(0)}},
    {{-kInf, true, -0.2, false, false}, {F(0), F(0), F(0), F(0), F(0), F(0), F(0), F(0), F(0)}},
};

#undef P
#undef F

}  // namespace

double PT100Temperature(uint32_t ACode)
{
    const double u = kFullScale * double(ACode) / kCodeMax;
    const double r = u / kCurrent;
    const double a2b = kA / (2 * kB);
    // Takes the root of the quadratic that gives 0 degrees at r = kR0; the other sign would land
    // thousands of degrees away. Code 0 comes out at about -247 and full scale at about 799, and
    // the root stays real in between.
    return -std::sqrt(a2b * a2b - (kR0 - r) / (kR0 * kB)) - a2b;
}

double ControlTerm(TControlTermSlot& ASlot, double ATins, double ATset, uint32_t ANow)
{
    const double e = ATset - ATins;
    double h = e;
    double c = 0;
    double d = 0;
    // The first call on a slot has no earlier tick or temperature to compare with, so its term is
    // the plain difference e, subject only to the final snap.
    if (ASlot.Started) {
        const uint32_t ms = ANow - ASlot.Tick;   // wrap-safe: the tick is monotonic
        c = double(ms) * e / 4;
        // Two calls within the same tick would divide by zero, so d is 0 then, as is c.
        d = ms != 0 ? (ATins - ASlot.Temp) * 0.5 / double(ms) : 0;
        // Middling differences are pulled to a small fixed value, 0.4 to 0.2 and -0.3 to -0.1,
        // while those of 0.5 and more in size pass unchanged.
        if (h > 0.2 && h < 0.5)
            h = 0.2;
        else if (h > -0.5 && h < -0.2)
            h = -0.1;
        // The limit is reached quickly: at 1000 ms an e of 0.001 already gives 0.25, which is cut
        // to 0.2.
        c = std::clamp(c, -0.2, 0.2);
        if (d > 0.2)
            d = 0.2;
        else if (d < -0.1)
            d = -0.1;
    }
    // The slot is updated only now because c and d above need the previous tick and temperature.
    ASlot.Started = true;
    ASlot.Tick = ANow;
    ASlot.Temp = ATins;
    double term = h + c + d;
    // The sum can fall back into the gap that h was moved out of: 0.2 + 0.2 + 0 is 0.4 and returns
    // as 0.2. No result therefore lies strictly between 0.2 and 0.5 or between -0.5 and -0.1.
    if (term > 0.2 && term < 0.5)
        term = 0.2;
    else if (term > -0.5 && term < -0.1)
        term = -0.1;
    return term;
}

int LiquidStage1(double ATerm, double ATset)
{
    static constexpr int kOffset[7] = {116, 106, 91, 75, 60, 40, 25};
    static constexpr int kBase[7] = {106, 95, 80, 64, 50, 30, 15};
    const int b = Band7(ATset);
    // Without this an infinite term would still heat, because RoundInt turns it into 0 and the
    // offset alone would be returned; NaN would likewise yield the value of kBase.
    if (!std::isfinite(ATerm))
        return 0;
    // The root equals 112 * sqrt(ATerm / 4.8). At set point 65, a term of 4.8 gives 112 + 75 =
    // 187, and a term of -1.2 gives 64 - 56 = 8 in the branch below.
    if (ATerm >= 0)
        return std::min(RoundInt(std::sqrt(12544 * ATerm / 4.8)) + kOffset[b], 900);
    return std::clamp(kBase[b] - RoundInt(std::sqrt(-12544 * ATerm / 4.8)), 0, 500);
}

// diff is how far the liquid lies below the set point, diff2 how far the mat lies above it.
// Returning A keeps the present duty, whereas nullopt says that no rule applies and leaves the
// choice to the caller. An ATmat of 180 or more gives 0 on every path.
std::optional<int> LiquidStage2(int A, double ATset, double ATins, double ATmat)
{
    const double diff = ATset - ATins;
    const double diff2 = ATmat - ATset;
    if (diff2 > 80)
        return 0;
    // The liquid is more than 0.2 above the set point. Heat is given only when the mat has dropped
    // at least 5 below it; from -5 to -2 the duty is held, and from there up to 0 no rule applies.
    if (diff < -0.2) {
        if (diff2 > 0)
            return 0;
        if (ATmat >= 180)
            return 0;
        if (diff2 <= -10)
            return 1000;
        if (diff2 <= -5)
            return 850;
        if (diff2 <= -2)
            return A;
        return std::nullopt;
    }
    if (ATmat >= 180)
        return 0;
    // With the mat 60 to 80 above the set point, only a liquid more than 14 below it is still
    // heated.
    if (diff2 > 60) {
        if (diff <= 14)
            return 0;
        if (diff < 18)
            return 750;
        if (diff < 23)
            return 850;
        return 1000;
    }
    if (diff2 > 0) {
        if (diff >= 23)
            return 1000;
        if (diff >= 18)
            return 850;
        if (diff > 14)
            return 750;
        // From here diff is at most 14 and diff2 lies in (0, 60], the range the band tables are
        // made for.
        const int b = Band11(ATset);
        if (diff >= 8) {
            if (diff2 > 30)
                return 0;
            if (diff2 > 25)
                return kFixed25[b];
            if (diff2 > 20)
                return Clamp900(A + kInc20[b]);
            if (diff2 > 10)
                return Clamp900(A + kInc10[b]);
            if (diff2 > 5)
                return Clamp900(A + kInc5[b]);
            return 300;
        }
        // For diff from 5 up to 8 with the mat above the set point there is no rule, and the
        // caller gets no number.
        if (diff >= 5)
            return std::nullopt;
        return NearSetPoint(A, ATset, diff, diff2);
    }
    // The mat is not above the set point.
    if (diff2 <= -10)
        return 1000;
    if (diff >= 10)
        return 1000;
    // Together with the next test this gives 850 for a diff2 in (-10, -5] at whatever diff is
    // left, and for a diff of 5 or more up to a diff2 of 0.
    if (diff >= 5 && diff2 > -5)
        return 850;
    if (diff2 <= -5)
        return 850;
    if (diff2 <= -2) {
        if (diff > 2)
            return 600;
        return A;   // diff in [-0.2, 2]
    }
    // diff2 in (-2, 0]
    if (diff > 0) {
        if (ATset > 90) return 500;
        if (ATset > 80) return 300;
        if (ATset > 70) return 200;
        if (ATset > 60) return 175;
        if (ATset > 50) return 150;
        if (ATset >= 40) return 125;
        if (ATset > 30) return 110;
        return A;
    }
    // Reached with diff in [-0.2, 0] and the mat less than 2 below the set point or level with it.
    return std::nullopt;
}

double SolidRamp(double AStartTemp, double ASetTemp, double ATau, double ASeconds)
{
    const double d = ASetTemp - AStartTemp;
    // Written as a negation so that a NaN time constant also skips the division and goes straight
    // to the set point.
    if (std::fabs(d) < 1e-12 || !(ATau > 0))
        return ASetTemp;
    // The factor 1.0064 lets a rising curve reach the set point after about 5.06 time constants
    // instead of only approaching it, and the next line then holds it there. From 20 to 120 with
    // ATau 60, 60 seconds give about 83.6.
    const double candidate = AStartTemp + 1.0064 * d * (1 - std::exp(-ASeconds / ATau));
    return ASetTemp <= candidate ? ASetTemp : candidate;
}

int SolidBottomCommonDuty(double ATerm, double ATarget)
{
    return Lookup(kCommon, ATerm, Col11(ATarget), RoundInt(2 * ATerm));
}

int SolidBottomCeramicDuty(double ATerm, double ATarget)
{
    // The steeper factor makes R larger than in the common table: term 12 at target 110 gives R =
    // 41 and 41 + 125 = 166.
    return Lookup(kCeramic, ATerm, Col9(ATarget), RoundInt(3.4338 * ATerm));
}

int SolidBottomPlasticDuty(double ATerm, double ATarget)
{
    return Lookup(kPlastic, ATerm, Col9(ATarget), RoundInt(2 * ATerm));
}

int SolidTopDuty(float ATerm, float ATarget)
{
    // The bands are compared in double, so a float -0.1, which widens to slightly less than -0.1,
    // takes the row [-0.2, -0.1).
    return Lookup(kTop, double(ATerm), Col9(double(ATarget)), RoundInt(1.03f * ATerm));
}

// Both limits count as in range, and NaN gives false.
bool SolidSensorInRange(double ATemperature) { return ATemperature >= -50 && ATemperature <= 350; }

int ClampDuty(double ADuty)
{
    // The negated test sends NaN to 0 as well. With the upper test before the conversion, infinity
    // gives 1000 and never reaches the cast.
    if (!(ADuty > 0))
        return 0;
    if (ADuty > 1000)
        return 1000;
    return int(std::nearbyint(ADuty));
}
