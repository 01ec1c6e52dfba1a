// The component calculation: from the sensor signals of a known test object
// through the calculator and the network to capacitance, tan delta,
// resistances, powers and the equivalent circuits.
#include "core/WinTools.h"
#include "engine/KQ63xxGlobalsComponents.h"
#include "core/KQDData.h"
#include "engine/KQResults.h"
#include "engine/KQSettingsFile.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

namespace {

using Cx = std::complex<long double>;
constexpr long double CompPi = std::numbers::pi_v<long double>;
constexpr long double Sqrt2 = std::numbers::sqrt2_v<long double>;

constexpr double F = 50;
constexpr long double W = 2 * CompPi * F;
constexpr double Dx = 2e-5;       // 50 kHz: 1000 samples a period
constexpr int NSamples = 9766;
constexpr double Cn = 100e-12;    // lossless reference capacitor
constexpr double UTest = 10e3;    // RMS test voltage
constexpr double RefShunt = 150;  // active shunts (not in the current path)
constexpr double TestShunt = 150;
constexpr double RefGain = 1e6;   // ADC counts per volt at the inputs
constexpr double TestGain = 2e6;

// Admittance of a parallel capacitor with tan delta.
Cx ParallelC(long double C, long double TgD)
{
    return Cx(W * C * TgD, W * C);
}

void ExpectRel(long double actual, long double expected, long double rel, const char* what)
{
    EXPECT_NEAR(double(actual), double(expected), double(std::fabs(expected) * rel)) << what;
}

class ComponentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FSavedStartFailure = KQResultsStartFailure;
        KQResultsStartFailure = [](const QString&) {};
        R = std::make_unique<TKQResultsExt>();
        NoCables();

        Data = std::make_unique<TUIDoubleData>(NSamples, true);
        C.KQgDCalc = &Calc;
        C.UIData = Data.get();
        C.KQResults = R.get();

        TComponentInputs& in = C.In;
        in.OpMode = opMeasure;
        in.HVOn = true;
        in.DACFrequency = F;
        in.CalcSettings.LimWin = HanningWin;
        in.CalcSettings.CapSwitch = capIntern;
        in.CalcSettings.RefComponent[capIntern] = Cn;
        in.CalcOptions.cMaxFreq = 2500;
        in.Ref.ActShunt = RefShunt;
        in.Ref.GainCorr = RefGain;
        in.Test.ActShunt = TestShunt;
        in.Test.GainCorr = TestGain;
    }
    void TearDown() override { KQResultsStartFailure = FSavedStartFailure; }

    void NoCables()
    {
        for (TCableParams& p : R->CableParams)
            p.Len = 0;
        R->CableCnLen = {0, 0, 0, 0};
    }

    // The sensor signals of the reference and test currents (peak phasors,
    // A), as converter counts across the active shunts.
    void Feed(Cx IRef, Cx ITest, bool invertTest = false)
    {
        const long double sgn = invertTest ? -1 : 1;
        // The mains and amplifier channels are present and silent.
        for (TDoubleData* a : {Data->UData.get(), Data->IData.get(), Data->MainsData.get(),
                               Data->AmpData.get()}) {
            a->NrOfValids = NSamples;
            a->DeltaX = Dx;
            a->XOffset = 0;
        }
        for (int k = 1; k <= NSamples; ++k) {
            const long double t = (k - 1) * (long double)Dx;
            const Cx rot = std::polar(1.0L, W * t);
            Data->UData->SetValue(k, double(RefGain * RefShunt * (IRef * rot).real()));
            Data->IData->SetValue(k, double(sgn * TestGain * TestShunt * (ITest * rot).real()));
        }
        for (TDoubleData* a : {Data->UData.get(), Data->IData.get()}) {
            double mx, mn;
            a->GetYMinYMax(mx, mn);
            a->Max = mx;
            a->Min = mn;
        }
    }

    // The currents of an object Y at the test voltage against Cn (the high
    // voltage at angle 0).
    void FeedObject(Cx Y, bool invertTest = false)
    {
        const Cx un = UTest * Sqrt2;
        Feed(Cx(0, W * Cn) * un, Y * un, invertTest);
    }

    std::function<void(const QString&)> FSavedStartFailure;
    std::unique_ptr<TKQResultsExt> R;
    std::unique_ptr<TUIDoubleData> Data;
    TKQgDCalculator Calc;
    TKQComponentCalc C;
};

} // namespace

TEST(NormalizePhase, IntoOneTurn)
{
    struct Case {
        long double x, expected;
    } cases[] = {
        {0, 0},
        {CompPi / 2, CompPi / 2},
        {3 * CompPi / 2, -CompPi / 2},
        {-3 * CompPi / 2, CompPi / 2},
        {7, 7 - 2 * CompPi},
        {-7, -7 + 2 * CompPi},
        {5 * CompPi / 2, CompPi / 2},
        {CompPi, -CompPi},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(double(NormalizePhase(c.x, 2 * CompPi)), double(c.expected), 1e-15) << double(c.x);
}

// The closed-form case: 1 nF with tan delta 1e-3 in parallel, 10 kV, 50 Hz,
// lossless 100 pF reference, no cables, both inputs on active shunts.
TEST_F(ComponentsTest, ParallelCapacitorGivesItsAnalyticValues)
{
    const long double cx = 1e-9, tgd = 1e-3;
    const Cx y = ParallelC(cx, tgd);
    FeedObject(y);
    int rebuilt = 0;
    C.ReconstructSourceVoltage = [&](TKQResultsExt& A) { rebuilt += &A == R.get(); };

    ASSERT_TRUE(C.CalcComponents(*R, false));
    const RKQgDResults& v = R->Values;
    const long double g = y.real(), b = y.imag(), u2 = (long double)UTest * UTest;
    const long double rel = 1e-9;
    EXPECT_EQ(v.Frequency, F);
    ExpectRel(v.TgDelta, tgd, rel, "TgDelta");
    ExpectRel(v.TestCapPar, cx, rel, "TestCapPar");
    ExpectRel(v.TestCapSer, cx * (1 + tgd * tgd), rel, "TestCapSer");
    ExpectRel(v.UEff, UTest, rel, "UEff");
    ExpectRel(v.TestResPar, 1 / g, rel, "TestResPar");
    ExpectRel(v.TestResSer, g / (g * g + b * b), rel, "TestResSer");
    ExpectRel(v.RealPower, u2 * g, rel, "RealPower");
    ExpectRel(v.ReactivePower, u2 * b, rel, "ReactivePower");
    ExpectRel(v.ApparentPower, u2 * std::abs(y), rel, "ApparentPower");
    ExpectRel(v.IRefEff, UTest * W * Cn, rel, "IRefEff");
    ExpectRel(v.ITestEff, UTest * std::abs(y), rel, "ITestEff");
    ExpectRel(v.Phi, -(CompPi / 2 - std::atan(tgd)), rel, "Phi");
    ExpectRel(v.PhiSensor, std::atan(tgd), rel, "PhiSensor");
    ExpectRel(v.AvgTgDelta, tgd, rel, "AvgTgDelta");
    EXPECT_LT(v.TestIndSer, 0);  // a capacitor shows a negative inductance
    EXPECT_EQ(double(R->Cn), Cn);
    EXPECT_EQ(double(R->RParCn), 0.0);  // lossless reference: no parallel resistance
    EXPECT_NEAR(v.UMean / v.UEff, 1, 1e-3);  // a sine: the rectified mean gives the RMS
    EXPECT_EQ(v.FrequencyCorrection, 1.0);
    EXPECT_EQ(rebuilt, 1);
    EXPECT_EQ(C.In.CalcSettings.RefGain, RefGain);
    EXPECT_EQ(C.In.CalcSettings.TestShunt, 1.0);
}

// The default cables: the test cable (20 m of InputA) as a pi section moves
// tan delta by the small amount of its series resistance and capacitance.
TEST_F(ComponentsTest, DefaultCablesShiftTanDeltaAsTheirModelPredicts)
{
    const long double cx = 1e-9, tgd = 1e-3;
    FeedObject(ParallelC(cx, tgd));
    ASSERT_TRUE(C.CalcComponents(*R, false));
    const double noCable = R->Values.TgDelta;

    R = std::make_unique<TKQResultsExt>();  // fresh averages, default cable table
    C.KQResults = R.get();
    const TCableParams xCable = R->CalcCableParams(false, C.In.CalcSettings);
    ASSERT_NEAR(xCable.TotalRes, 20 * 0.0041, 1e-15);
    ASSERT_NEAR(xCable.TotalCap, 20 * 1.57e-10, 1e-22);
    ASSERT_TRUE(C.CalcComponents(*R, false));
    const double withCable = R->Values.TgDelta;

    // The test path seen from the sensor: half the resistance, the cable
    // capacitance to the middle, the other half; Zx is what lies beyond.
    const Cx zRaw = 1.0L / ParallelC(cx, tgd);
    const long double r = xCable.TotalRes, eps = W * xCable.TotalCap * r / 2;
    const Cx zx = zRaw / Cx(1, eps) - r / 2 * (1.0L + 1.0L / Cx(1, eps));
    const long double predicted = std::tan(std::arg(zx) - CompPi / 2) - tgd;
    const double shift = withCable - noCable;
    EXPECT_LT(shift, -1e-8);  // small, and of the order of the series resistance's
    EXPECT_GT(shift, -2e-7);
    EXPECT_NEAR(shift, double(predicted), double(std::fabs(predicted)) * 1e-4);
}

TEST_F(ComponentsTest, InductiveObjectHasPositivePhaseAndInductance)
{
    const long double l = 1e4, tgd = 2e-3;  // 10 kH, series resistance omega L tgd
    const Cx z(W * l * tgd, W * l);
    FeedObject(1.0L / z);
    ASSERT_TRUE(C.CalcComponents(*R, false));
    const RKQgDResults& v = R->Values;
    EXPECT_GT(v.Phi, 0);
    ExpectRel(v.Phi, CompPi / 2 - std::atan(tgd), 1e-9, "Phi");
    ExpectRel(v.TgDelta, tgd, 1e-9, "TgDelta");  // positive for an inductor too
    ExpectRel(v.TestIndSer, l, 1e-9, "TestIndSer");
    ExpectRel(v.TestIndPar, l * (1 + tgd * tgd), 1e-9, "TestIndPar");
    ExpectRel(v.TestResSer, z.real(), 1e-9, "TestResSer");
    EXPECT_LT(v.TestCapSer, 0);
    EXPECT_LT(v.TestCapPar, 0);
    // Magnetising and loss currents of the parallel equivalent.
    ExpectRel(v.Imagn, UTest / (W * v.TestIndPar), 1e-9, "Imagn");
    ExpectRel(v.Ife, UTest / v.TestResPar, 1e-9, "Ife");
}

// An inverted test input with InverseSignal set gives the object itself,
// not its negative.
TEST_F(ComponentsTest, InverseSignalCompensatesAnInvertedTestInput)
{
    const long double cx = 1e-9, tgd = 1e-3;
    FeedObject(ParallelC(cx, tgd), true);
    C.In.InverseSignal = true;
    ASSERT_TRUE(C.CalcComponents(*R, false));
    const RKQgDResults& v = R->Values;
    ExpectRel(v.PhiSensor, std::atan(tgd), 1e-9, "PhiSensor");
    ExpectRel(v.TgDelta, tgd, 1e-9, "TgDelta");
    ExpectRel(v.TestCapPar, cx, 1e-9, "TestCapPar");
    EXPECT_LT(v.Phi, 0);
    // The reference current leads the test current by the loss angle.
    ExpectRel(v.PhiSensorCorr2, std::atan(tgd), 1e-9, "PhiSensorCorr2");

    // Without the flag the inverted input reads as a negative capacitance.
    TKQResultsExt plain;
    C.KQResults = &plain;
    C.In.InverseSignal = false;
    ASSERT_TRUE(C.CalcComponents(plain, false));
    EXPECT_LT(plain.Values.TestCapPar, 0);
}

// A phase passed by the mixed evaluation comes from the raw inputs: with
// InverseSignal it is turned by pi.
TEST_F(ComponentsTest, MixedPhaseOfAnInvertedInputIsTurned)
{
    const long double cx = 1e-9, tgd = 1e-3;
    FeedObject(ParallelC(cx, tgd), true);
    C.In.InverseSignal = true;
    C.In.IsDetectPhiSensorMixed = true;
    R->Values.PhiSensorMixed = double(std::atan(tgd) - CompPi);  // raw phase of the inverted input
    ASSERT_TRUE(C.CalcComponents(*R, true));
    ExpectRel(R->Values.TgDelta, tgd, 1e-6, "TgDelta");
    EXPECT_GT(R->Values.TestCapPar, 0);
}

// Passive shunts in the current paths with the common series resistor: the
// object is found behind them.
TEST_F(ComponentsTest, PassiveShuntsAndCommonResistorAreRemoved)
{
    const long double cx = 2.2e-9, tgd = 5e-3, rn = 1, rx = 2, rsv = 0.5;
    for (TCurrentInputRange* in : {&C.In.Ref, &C.In.Test}) {
        in->ShuntOnSensor = true;
        in->Rsv = double(rsv);
    }
    C.In.Ref.ActShuntInCircuit = double(rn);
    C.In.Test.ActShuntInCircuit = double(rx);
    // The source drives both branches over the shared resistor.
    const Cx zn = 1.0L / Cx(0, W * Cn), zx = 1.0L / ParallelC(cx, tgd), u = UTest * Sqrt2;
    const Cx a = zn + rn + rsv, b = rsv, c = rsv, d = zx + rx + rsv;
    const Cx det = a * d - b * c;
    const Cx iRef = (u * d - b * u) / det, iTest = (a * u - c * u) / det;
    Feed(iRef, iTest);
    ASSERT_TRUE(C.CalcComponents(*R, false));
    ExpectRel(R->Values.TgDelta, tgd, 1e-8, "TgDelta");
    ExpectRel(R->Values.TestCapPar, cx, 1e-9, "TestCapPar");
    ExpectRel(R->Values.UEff, UTest, 1e-9, "UEff");
}

TEST_F(ComponentsTest, StrayAdmittanceIsRemovedFromTheObject)
{
    const long double cx = 1e-9, tgd = 1e-3, cs = 30e-12;
    FeedObject(ParallelC(cx, tgd) + Cx(0, W * cs));
    C.In.StrayCalcWithParams = true;
    C.In.StrayY = VarExtComplexCreate(0, W * cs);
    ASSERT_TRUE(C.CalcComponents(*R, false));
    ExpectRel(R->Values.TestCapPar, cx, 1e-9, "TestCapPar");
    ExpectRel(R->Values.TgDelta, tgd, 1e-8, "TgDelta");
}

// The external current transformer 1000:1: the test sensor sees a
// thousandth of the current; in ccConfA and ccConfB it also carries the
// reference current; in ccConfC and ccConfD a cable resistance is removed.
TEST_F(ComponentsTest, CurrentTransformerModes)
{
    const long double cx = 1e-9, tgd = 1e-3, xr = 1000;
    const Cx y = ParallelC(cx, tgd), un = UTest * Sqrt2, iRef = Cx(0, W * Cn) * un;
    const Cx zx = 1.0L / y;
    struct Case {
        TCCMeasuringMode mode;
        bool enable;
        bool addRef;        // the sensor carries the reference current too
        long double resCut; // resistance removed from Zx
    } cases[] = {
        {ccConfA, true, true, 0},
        {ccConfB, true, true, 0},
        {ccConfC, true, false, 7},     // the test cable
        {ccConfD, true, false, 0.42},  // the high-voltage cable
        {ccConfC, false, false, 0},    // without the transformer nothing is removed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode) * 10 + c.enable);
        TKQResultsExt r;
        for (TCableParams& p : r.CableParams)
            p.Len = 0;
        r.CableCnLen = {0, 0, 0, 0};
        C.KQResults = &r;
        C.In.CT_XEnable = c.enable;
        C.In.CT_XRatioHgh = double(xr);
        C.In.CT_XRatioLow = 1;
        C.In.CCMeasuringMode = c.mode;
        C.In.TestCableResistor = 7;
        C.In.HVCableResistor = 0.42;
        const Cx sensed = c.enable ? (y * un + (c.addRef ? iRef : Cx(0))) / xr : y * un;
        Feed(iRef, sensed);
        ASSERT_TRUE(C.CalcComponents(r, false));
        ExpectRel(r.Values.TestResSer, zx.real() - c.resCut, 1e-8, "TestResSer");
        ExpectRel(r.Values.TestCapSer, cx * (1 + tgd * tgd), 1e-9, "TestCapSer");
    }
}

TEST_F(ComponentsTest, PerPeriodEvaluationRunsOnlyWhenTheDeviceIsRunning)
{
    const long double cx = 1e-9, tgd = 1e-3;
    FeedObject(ParallelC(cx, tgd));
    C.In.MinMaxCalcPerPeriod = true;
    C.In.DeviceStartupState = 2;  // still starting: the standard path
    ASSERT_TRUE(C.CalcComponents(*R, false));
    EXPECT_TRUE(C.PerPeriod.PhiSensor.empty());
    ExpectRel(R->Values.TgDelta, tgd, 1e-9, "TgDelta standard");

    TKQResultsExt r;
    for (TCableParams& p : r.CableParams)
        p.Len = 0;
    r.CableCnLen = {0, 0, 0, 0};
    C.KQResults = &r;
    C.In.DeviceStartupState = 0;
    ASSERT_TRUE(C.CalcComponents(r, false));
    ASSERT_EQ(C.PerPeriod.PhiSensorCorr.size(), 9u);
    for (double p : C.PerPeriod.PhiSensorCorr)
        ExpectRel(p, std::atan(tgd), 1e-9, "period phase");
    ExpectRel(r.Values.TgDelta, tgd, 1e-9, "TgDelta per period");
    ExpectRel(r.Values.UEff, UTest, 1e-9, "UEff per period");
}

// An exception inside the calculation never leaves it: the values are 0,
// the set is invalid and the debugger output names the failure.
TEST_F(ComponentsTest, FailureZeroesTheResultsAndMarksThemInvalid)
{
    QStringList debug;
    SetDebugSink([&](const QString& t) { debug << t; });
    FeedObject(ParallelC(1e-9, 1e-3));
    ASSERT_TRUE(C.CalcComponents(*R, false));
    ASSERT_TRUE(R->Values.Valid);

    C.In.Ref.ActShunt = 0;  // the reference current divides by the shunt
    bool ok = true;
    EXPECT_NO_THROW(ok = C.CalcComponents(*R, false));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(R->Values.Valid);
    EXPECT_EQ(R->Values.TgDelta, 0);
    EXPECT_EQ(R->Values.UEff, 0);
    EXPECT_EQ(R->Values.TestCapPar, 0);
    EXPECT_EQ(R->Values.Frequency, 0);
    EXPECT_TRUE(debug.contains(QStringLiteral("CalcComponents failed")));

    // Missing inputs fail the same way.
    debug.clear();
    C.In.Ref.ActShunt = RefShunt;
    C.UIData = nullptr;
    EXPECT_NO_THROW(ok = C.CalcComponents(*R, false));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(debug.contains(QStringLiteral("CalcComponents failed")));
    SetDebugSink({});
}

// Without a reference capacitor or a frequency the network is not
// evaluated: the sensor currents are new, the object keeps its values.
TEST_F(ComponentsTest, NoReferenceCapacitorStopsAfterTheSensorCurrents)
{
    FeedObject(ParallelC(1e-9, 1e-3));
    R->Values.ApparentPower = 0.5;
    R->Values.TestCapPar = 0.25;
    C.In.CalcSettings.RefComponent[capIntern] = 0;
    EXPECT_FALSE(C.CalcComponents(*R, false));
    EXPECT_EQ(R->Values.ApparentPower, 0.5);
    EXPECT_EQ(R->Values.TestCapPar, 0.25);
    EXPECT_TRUE(R->Values.Valid);
    ExpectRel(R->Values.IRefEff, UTest * W * Cn, 1e-9, "IRefEff");
}

TEST_F(ComponentsTest, SensorPhaseOfAxisAlignedPhasors)
{
    struct Case {
        long double rr, ri, tr, ti, expected;
    } cases[] = {
        {-1, 0, 0, 1, CompPi / 2},      // reference at pi, test at pi/2
        {1, 0, 0, -1, CompPi / 2},      // reference at 0, test at -pi/2
        {0, 2, 3, 0, CompPi / 2},       // reference at pi/2, test at 0
        {1, 1, -1, 0, CompPi / 4 - CompPi}, // test at pi
        {1, 0, 0, 0, 0},            // a zero phasor has phase 0
    };
    C.In.OpMode = opCalAC;  // only the (zero) gain phases are added
    for (const Case& c : cases) {
        ASSERT_TRUE(C.CalcPhiSensor(c.rr, c.ri, c.tr, c.ti));
        EXPECT_NEAR(R->Values.PhiSensor, double(NormalizePhase(c.expected, 2 * CompPi)), 1e-15)
            << double(c.rr) << " " << double(c.ri) << " " << double(c.tr) << " " << double(c.ti);
    }
    const double before = R->Values.PhiSensor;
    EXPECT_FALSE(C.CalcPhiSensor(NAN, 0, 1, 0));
    EXPECT_EQ(R->Values.PhiSensor, before);
}

TEST_F(ComponentsTest, SensorPhaseCorrections)
{
    TComponentInputs& in = C.In;
    in.Ref.GainPhaseShift = 0.01;
    in.Ref.ShuntPhaseShift = 0.002;
    in.Test.GainPhaseShift = 0.003;
    in.Test.ShuntPhaseShift = 0.0004;
    in.CalFrequency = 40;
    R->Values.Frequency = 50;
    R->EnableAveraging = false;  // the corrected phase passes the average unchanged
    const long double k = 50.0L / 40;

    // Measuring: range phases scaled with the frequency, shunt inductances.
    in.Ref.ActLs = 1e-3;
    in.Test.ActLs = 2e-4;
    ASSERT_TRUE(C.CalcPhiSensor(1, 0, 1, 0));
    const long double df = 10, psiRef = std::atan2(1e-3 * 2 * CompPi * df, 150.0L),
                      psiTest = std::atan2(2e-4 * 2 * CompPi * df, 150.0L);
    EXPECT_NEAR(R->Values.PhiSensorCorr,
                double((0.012L - 0.0034L) * k - psiRef + psiTest), 1e-15);

    // Calibrating: the gain phases alone; simulating: no frequency ratio.
    in.OpMode = opCalAC;
    ASSERT_TRUE(C.CalcPhiSensor(1, 0, 1, 0));
    EXPECT_NEAR(R->Values.PhiSensorCorr, double((0.01L - 0.003L) * k), 1e-15);
    in.Simulation = true;
    ASSERT_TRUE(C.CalcPhiSensor(1, 0, 1, 0));
    EXPECT_NEAR(R->Values.PhiSensorCorr, 0.007, 1e-15);
}

// A corrected phase of -3 rad against an average of +3 rad is taken as
// -3 + 2 pi.
TEST_F(ComponentsTest, CorrectedPhaseIsUnwrappedTowardsTheAverage)
{
    C.In.OpMode = opCalAC;
    R->AvgPhiSensor->AddVal(3);
    ASSERT_TRUE(C.CalcPhiSensor(1, 0, std::cos(3.0L), std::sin(3.0L)));
    EXPECT_NEAR(R->Values.PhiSensor, -3, 1e-15);
    EXPECT_NEAR(R->AvgPhiSensor->LastVal, -3 + 2 * std::numbers::pi, 1e-15);

    TKQResultsExt r;
    C.KQResults = &r;
    r.AvgPhiSensor->AddVal(-3);
    ASSERT_TRUE(C.CalcPhiSensor(1, 0, std::cos(-3.0L), std::sin(-3.0L)));
    EXPECT_NEAR(r.AvgPhiSensor->LastVal, 3 - 2 * std::numbers::pi, 1e-15);
}

// The network called directly with the sensor values (as the mixed
// evaluation does): converter values, and on the 6390 family the voltage of
// the high-voltage cable, no running averages and the IIR average instead.
TEST_F(ComponentsTest, NetworkFromSensorValues)
{
    const long double tgd = 1e-3, delta = std::atan(tgd);
    const Cx y = ParallelC(1e-9, tgd), un = UTest * Sqrt2;
    RKQgDResults& v = R->Values;
    auto setSensors = [&] {
        v.Frequency = F;
        v.URefSensorEff1st = double(std::abs(Cx(0, W * Cn) * un) * RefShunt / Sqrt2);
        v.UTestSensorEff1st = double(std::abs(y * un) * TestShunt / Sqrt2);
        v.URefSensorDC = 0.01;
        v.AmpCurrentEff = 2;
    };
    TUIData raw(16);
    raw.ChRef->DeltaY = 0.5;
    raw.ChTest->DeltaY = 0.25;
    C.UIRawData = &raw;
    C.In.Ref.ActGainCorr = 2;
    C.In.Ref.ActShuntCorr = 5;
    C.In.Ref.ActGain = 3;
    C.In.Test.ActGainCorr = 4;
    C.In.Test.ActShuntCorr = 1;

    // Measuring: gains with their calibration, shunt gains, converter scale.
    setSensors();
    ASSERT_TRUE(C.CalcComponentsBase(*R, double(-delta)));
    ExpectRel(v.TgDelta, tgd, 1e-12, "TgDelta");
    ExpectRel(v.RefADCEff, v.URefSensorEff1st * 10 / 0.5, 1e-15, "RefADCEff");
    ExpectRel(v.TestADCEff, v.UTestSensorEff1st * 4 / 0.25, 1e-15, "TestADCEff");
    ExpectRel(v.URefSensorDC, 0.1, 1e-15, "URefSensorDC");
    EXPECT_EQ(R->AvgUEff->Count(), 1);

    // Calibrating: the nominal gain alone.
    C.In.OpMode = opCalAC;
    setSensors();
    ASSERT_TRUE(C.CalcComponentsBase(*R, double(-delta)));
    ExpectRel(v.RefADCEff, v.URefSensorEff1st * 3 / 0.5, 1e-15, "RefADCEff calibrating");
    ExpectRel(v.URefSensorDC, 0.03, 1e-15, "URefSensorDC calibrating");

    // 6390 family, internal capacitor, 15 kV tap: the cable voltage
    // HVCableResistor * AmpCurrentEff / 60 is taken off the object's voltage.
    TKQResultsExt r;
    for (TCableParams& p : r.CableParams)
        p.Len = 0;
    r.CableCnLen = {0, 0, 0, 0};
    C.KQResults = &r;
    C.In.OpMode = opMeasure;
    C.In.IsTavin = true;
    C.In.TrafoSelection = ts15kV;
    C.In.HVCableResistor = 0.42;
    RKQgDResults& v6 = r.Values;
    v6.Frequency = F;
    v6.URefSensorEff1st = v.URefSensorEff1st;
    v6.UTestSensorEff1st = v.UTestSensorEff1st;
    v6.AmpCurrentEff = 2;
    const int iirBefore = r.IIRFilter_UEff->Count();
    ASSERT_TRUE(C.CalcComponentsBase(r, double(-delta)));
    EXPECT_NEAR(double(r.UHvC.Real()), 0.42 * 2 / 60, 1e-15);
    EXPECT_NEAR(double(r.UZx.Real()), double(r.Un.Real() - 0.014L), 1e-9);
    EXPECT_EQ(r.AvgUEff->Count(), 0);
    EXPECT_EQ(r.IIRFilter_UEff->Count(), iirBefore + 1);
    // With the high voltage off the IIR average restarts at the interference
    // voltage of the reference path.
    C.In.HVOn = false;
    C.In.InterferenceRefUEff = 12.5;
    ASSERT_TRUE(C.CalcComponentsBase(r, double(-delta)));
    EXPECT_EQ(r.IIRFilter_UEff->LastVal(), 12.5);
}

// A frequency-variation result supplies the phase; the frequency of the
// values is then kept for the calculator.
TEST_F(ComponentsTest, FrequencyVariationResultSuppliesThePhase)
{
    FeedObject(ParallelC(1e-9, 5e-3));  // the inputs alone would give 5e-3
    C.In.HVOn = false;
    C.In.IsDetectPhiSensorFreqVariation = true;
    const double meanPhase = double(std::atan(1e-3L));
    C.FreqVariationResult = [&](double& phase) {
        phase = meanPhase;
        return true;
    };
    R->Values.Frequency = F;
    ASSERT_TRUE(C.CalcComponents(*R, false));
    EXPECT_EQ(R->Values.Frequency, F);
    ExpectRel(R->Values.TgDelta, 1e-3, 1e-9, "TgDelta");

    // Not ready: the sensor phase again, the frequency estimated.
    C.FreqVariationResult = [](double&) { return false; };
    ASSERT_TRUE(C.CalcComponents(*R, false));
    EXPECT_NEAR(R->Values.Frequency, F, 1e-3);
    EXPECT_NEAR(R->Values.TgDelta, 5e-3, 1e-6);
}

TEST(ComponentSettings, FromTheSettingsRecord)
{
    TKQSettings s;
    s.CalFrequency = 55;
    s.ExternalACSource = true;
    s.Cnx = 3e-12;
    s.CT_XEnable = true;
    s.CT_XRatioHgh = 2000;
    s.CT_XRatioLow = 5;
    s.CT_XPhaseShift180 = true;
    s.CCMeasuringMode = 3;
    s.HVCableResistor = 0.5;
    s.TestCableResistor = 0.25;
    s.StrayCalcWithParams = true;
    s.StrayY_Re = 1e-9;
    s.StrayY_Im = 2e-8;
    TComponentInputs in;
    ReadComponentSettings(s, in);
    EXPECT_EQ(in.CalFrequency, 55);
    EXPECT_TRUE(in.ExternalACSource);
    EXPECT_EQ(in.Cnx, 3e-12);
    EXPECT_TRUE(in.CT_XEnable && in.CT_XPhaseShift180);
    EXPECT_EQ(in.CT_XRatioHgh / in.CT_XRatioLow, 400);
    EXPECT_EQ(in.CCMeasuringMode, ccConfD);
    EXPECT_EQ(in.HVCableResistor, 0.5);
    EXPECT_EQ(in.TestCableResistor, 0.25);
    EXPECT_TRUE(in.StrayCalcWithParams);
    EXPECT_TRUE(in.StrayY == VarExtComplexCreate(1e-9, 2e-8));
    s.CCMeasuringMode = 9;  // out of range: kept
    ReadComponentSettings(s, in);
    EXPECT_EQ(in.CCMeasuringMode, ccConfD);
}

TEST_F(ComponentsTest, NetworkEdgeCases)
{
    RKQgDResults& v = R->Values;
    const double uRef = double(W * Cn * UTest * RefShunt);  // RMS across the reference shunt
    v.Frequency = F;
    v.URefSensorEff1st = uRef;

    // No test current: no impedance, no powers, no tan delta.
    v.UTestSensorEff1st = 0;
    ASSERT_TRUE(C.CalcComponentsBase(*R, 0));
    EXPECT_TRUE(R->Zx.IsZero());
    EXPECT_EQ(v.ApparentPower, 0);
    EXPECT_EQ(v.RealPower, 0);
    EXPECT_EQ(v.TgDelta, 0);
    EXPECT_EQ(v.TestCapSer, 0);
    ExpectRel(v.UEff, UTest, 1e-12, "UEff");

    // A lossy reference: its parallel resistance is that of 50 Hz.
    C.In.CalcSettings.RefTgDelta[capIntern] = 1e-4;
    v.UTestSensorEff1st = uRef;
    ASSERT_TRUE(C.CalcComponentsBase(*R, 0));
    const long double rpar = 1 / (100 * CompPi * Cn * 1e-4L);
    ExpectRel(R->RParCn, rpar, 1e-15, "RParCn");
    const Cx zn = 1.0L / Cx(1 / rpar, W * Cn);
    ExpectRel(R->Zn.Real(), zn.real(), 1e-12, "Re Zn");
    ExpectRel(R->Zn.Imaginary(), zn.imag(), 1e-12, "Im Zn");
    // The same current in phase with the reference current: the object is Zn.
    ExpectRel(v.TgDelta, 1e-4, 1e-9, "TgDelta");
}
