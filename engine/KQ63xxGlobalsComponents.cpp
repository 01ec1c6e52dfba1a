/*
 * Turns the phasors of a measured block into the sensor phase, the impedance of the test object,
 * tan delta, equivalent circuits, currents and powers. CalcComponents chooses gains and frequency,
 * has the phasors calculated, corrects the phase and hands the resulting angle to
 * CalcComponentsBase, which solves the measuring circuit with complex numbers. The steps share the
 * inputs in In and the filters of the result objects, so a call also affects later averages.
 * FillComponentInputs has to load the block's settings and the data pointers before a calculation.
 * An exception inside CalcComponents or CalcComponentsBase ends in a false return with the result
 * marked invalid.
 */
#include "engine/KQ63xxGlobalsComponents.h"

#include "core/WinTools.h"
#include "engine/KQ63xxGlobals.h"
#include "core/KQDData.h"
#include "engine/KQResults.h"
#include "engine/KQSettingsFile.h"
#include "core/MathConsts.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

using KQMath::PiL;
using KQMath::TwoPiL;
using KQMath::Sqrt2L;

namespace {

// A double counts as zero within 1e-12.
bool IsZero(long double x)
{
    return std::fabs(x) <= 1e-12L;
}

// Angle of a phasor; 0 only for the zero phasor itself.
long double PhasorAngle(long double Re, long double Im)
{
    if (Re == 0 && Im == 0)
        return 0;
    return std::atan2(Im, Re);
}

long double Sign(long double x)
{
    return x > 0 ? 1.0L : (x < 0 ? -1.0L : 0.0L);
}

// A corrected sensor phase near +-pi moved next to the running average.
long double UnwrapTowards(long double Phi, double LastVal)
{
    // Keeps values on both sides of pi from cancelling in the average. With an average of 3.1, a
    // phase of -3.1 becomes 3.18; without this the mean of the two would be near 0. An average of
    // exactly 0 leaves the phase unchanged.
    if (Phi < -PiL / 2 && LastVal > 0)
        return Phi + TwoPiL;
    if (Phi > PiL / 2 && LastVal < 0)
        return Phi - TwoPiL;
    return Phi;
}

template <typename T>
T& Need(const std::unique_ptr<T>& p, const char* what)
{
    // The exception is caught in CalcComponents and CalcComponentsBase. CalcPhiSensor and
    // CalcMinMaxPerPeriod let it through when they are called directly.
    if (!p)
        throw std::logic_error(what);
    return *p;
}

} // namespace

long double NormalizePhase(long double X, long double Period)
{
    // Drops the whole periods and folds the rest into -pi to pi. With a period of 2 pi, 7 gives
    // 0.717, and 4 gives 4 - 6.283 = -2.283. The fold uses 2 pi whatever Period is, so the callers
    // here pass 2 pi.
    long double r = X - Period * std::trunc(X / Period);
    if (r >= PiL)
        return r - TwoPiL;
    if (r <= -PiL)
        return r + TwoPiL;
    return r;
}

void ReadComponentSettings(const TKQSettings& S, TComponentInputs& In)
{
    In.CalFrequency = S.CalFrequency;
    In.ExternalACSource = S.ExternalACSource;
    In.Cnx = S.Cnx;
    In.CT_XEnable = S.CT_XEnable;
    In.CT_XRatioHgh = S.CT_XRatioHgh;
    In.CT_XRatioLow = S.CT_XRatioLow;
    In.CT_XPhaseShift180 = S.CT_XPhaseShift180;
    // A stored mode outside ccConfA to ccConfD is not cast; In keeps the mode it had.
    if (S.CCMeasuringMode >= ccConfA && S.CCMeasuringMode <= ccConfD)
        In.CCMeasuringMode = TCCMeasuringMode(S.CCMeasuringMode);
    In.HVCableResistor = S.HVCableResistor;
    In.TestCableResistor = S.TestCableResistor;
    In.StrayCalcWithParams = S.StrayCalcWithParams;
    In.StrayY = VarExtComplexCreate(S.StrayY_Re, S.StrayY_Im);
}

// ---------------------------------------------------------------------------

void TKQComponentCalc::ApplyGains()
{
    // The gain stages are selected first, because the corrected gains are read from the same
    // records just below. The step is optional and skipped if no function is set.
    if (SelectGainStages)
        SelectGainStages(In.Ref, In.Test);
    TCalcSettings& cs = In.CalcSettings;
    // Measuring and simulation use the gain with its correction; the other modes take CalCorrGain.
    // CalcComponentsBase repeats this method because it can also be entered directly.
    if (In.OpMode == opMeasure || In.Simulation) {
        cs.RefGain = In.Ref.GainCorr;
        cs.TestGain = In.Test.GainCorr;
    } else {
        cs.RefGain = In.Ref.CalCorrGain;
        cs.TestGain = In.Test.CalCorrGain;
    }
}

bool TKQComponentCalc::FreqVariationReady(double& MeanPhase) const
{
    MeanPhase = 0;
    // The phase counts as ready if the mode is on, a function is set and that function returns
    // true. MeanPhase is 0 beforehand, so a caller gets a defined value in the other cases too.
    return In.IsDetectPhiSensorFreqVariation && FreqVariationResult && FreqVariationResult(MeanPhase);
}

void TKQComponentCalc::Failed(TKQResultsExt& AResults)
{
    DebugOut(QStringLiteral("CalcComponents failed"), true);
    // Clearing the result may throw as well. Swallowing that exception lets the caller still
    // return false.
    try {
        AResults.SetValues(0);
        AResults.Values.Valid = false;
    } catch (...) {
    }
}

bool TKQComponentCalc::CalcComponents(TKQResultsExt& AResults, bool CalcMixed)
{
    try {
        return CalcComponentsSteps(AResults, CalcMixed);
    } catch (...) {
        Failed(AResults);
        return false;
    }
}

bool TKQComponentCalc::CalcComponentsSteps(TKQResultsExt& AResults, bool CalcMixed)
{
    if (!KQgDCalc || !UIData || !KQResults)
        throw std::logic_error("component calculation without its inputs");
    RKQgDResults& V = AResults.Values;

    // 1, 2: gain stages and the gains of the calculation.
    ApplyGains();
    // 3
    AResults.RefScale = 1;
    AResults.TestScale = 1;
    // Shunts of 1 keep the calculated values as sensor voltages. CalcComponentsBaseSteps divides
    // them by the real shunt impedance later.
    In.CalcSettings.RefShunt = 1.0;
    In.CalcSettings.TestShunt = 1.0;
    V.Phi = 0;
    In.CalcOptions.cTestFreq = In.FreqFromTestSensor;

    // 4: the frequency; 0 lets the calculator estimate it.
    double varPhase = 0;
    const bool varReady = FreqVariationReady(varPhase);
    // With a ready frequency-variation phase, V.Frequency keeps the value the caller left in it.
    if (!varReady) {
        // The frequency of the own generator is used if it drives the circuit: high voltage on, no
        // external source, no input calibration and no frequency from the test sensor. The mixed
        // calculation has the frequency estimated.
        if (CalcMixed)
            V.Frequency = 0;
        else if (!In.ExternalACSource && !In.CalibratingInputs && In.HVOn && !In.FreqFromTestSensor)
            V.Frequency = In.DACFrequency;
        else
            V.Frequency = 0;
    }

    // 5: the phasors of the block.
    KQgDCalc->DCalcPhase(UIData, In.CalcSettings, In.CalcOptions, 0, V);

    // 6: continuous phasors over several blocks.
    RKQgDResults cont;
    // The continuous phasors are worked out in a copy, so the phasors of the single block in V
    // stay available for the steps below.
    if (In.ContPhiSensor) {
        cont = V;
        KQResults->CalcContPhaseShift(UIData, In.CalcSettings, cont);
        CalcPhiSensor(cont.URefRe, cont.URefIm, cont.UTestRe, cont.UTestIm);
    }

    // 7: the sensor phase, per period or for the whole block.
    if (In.MinMaxCalcPerPeriod && In.DeviceStartupState == 0) {
        AResults.CalcEffVoltages(In.CalcSettings, UIData);
        AResults.CalcQTSRatios();
        KQgDCalc->CalcPhasePerPeriod(UIData, In.CalcSettings, In.CalcOptions, 0, V.Frequency,
                                     PerPeriod);
        CalcMinMaxPerPeriod(AResults);
    } else {
        // CalcPhiSensor writes into KQResults, while step 9 reads AResults, so the phase reaches
        // step 9 when both are the same object. With continuous phasors the second call comes
        // last, and its phase is the one that remains.
        CalcPhiSensor(V.URefRe, V.URefIm, V.UTestRe, V.UTestIm);
        if (In.ContPhiSensor)
            CalcPhiSensor(cont.URefRe, cont.URefIm, cont.UTestRe, cont.UTestIm);
        AResults.CalcEffVoltages(In.CalcSettings, UIData);
        Need(KQResults->MinMaxPhiSensor, "MinMaxPhiSensor")
            .AddEffVals(V.URefSensorEff1st, V.UTestSensorEff1st);
    }

    // 8
    if (In.IsDetectPhiSensorMinMax) {
        // The totals of the window replace the voltages of this single block, so amplitude and
        // phase come from the same window.
        TMinMaxCalc& mm = Need(AResults.MinMaxPhiSensor, "MinMaxPhiSensor");
        V.URefSensorEff1st = double(mm.TotalURefEff);
        V.UTestSensorEff1st = double(mm.TotalUTestEff);
    }

    // 9: the phase of the test current against the reference current. The
    // sensor phase of CalcPhiSensor already took the inverted test input
    // into account; the mixed and the frequency-variation phases come from
    // the raw inputs and are turned by pi here.
    double angle;
    bool rawPhase = true;
    // The frequency-variation phase goes first, then the mixed phase, then the corrected sensor
    // phase.
    if (varReady)
        angle = -varPhase;
    else if (In.IsDetectPhiSensorMixed && CalcMixed)
        angle = -V.PhiSensorMixed;
    else {
        // The sensor phase is reference minus test, but the circuit calculation puts the reference
        // at 0. With the reference at 0.5 and the test at 0.2 the phase is 0.3, and the test
        // current is turned by -0.3.
        angle = -V.PhiSensorCorr;
        rawPhase = false;
    }
    if (In.InverseSignal && rawPhase)
        angle = double(angle - PiL);

    // 10
    return CalcComponentsBase(AResults, angle);
}

// ---------------------------------------------------------------------------

bool TKQComponentCalc::CalcPhiSensor(long double URefRe, long double URefIm, long double UTestRe,
                                     long double UTestIm)
{
    if (!KQResults)
        throw std::logic_error("component calculation without its result set");
    // A reference phasor that is not a number leaves the results and filters as they were.
    if (std::isnan(URefRe) || std::isnan(URefIm))
        return false;
    TKQResultsExt& R = *KQResults;
    RKQgDResults& V = R.Values;

    // 1, 2
    long double phiRef = PhasorAngle(URefRe, URefIm);
    long double phiTest =
        In.InverseSignal ? PhasorAngle(-UTestRe, -UTestIm) : PhasorAngle(UTestRe, UTestIm);
    // PhiSensor keeps the phase as measured; the range corrections below go into PhiSensorCorr.
    V.PhiSensor = double(NormalizePhase(phiRef - phiTest, TwoPiL));

    // 3
    const bool calFreq = !IsZero(In.CalFrequency);
    // The calibrated phase shifts are taken as proportional to frequency. At 60 Hz with a
    // calibration at 50 Hz, k is 1.2 and a shift of 0.010 counts as 0.012. Without a calibration
    // frequency, or in simulation, k is 1.
    const long double k = (calFreq && !In.Simulation) ? V.Frequency / (long double)In.CalFrequency : 1;
    const long double df = calFreq ? V.Frequency - (long double)In.CalFrequency : 0;

    // 4: calibration corrections of the ranges.
    const TCurrentInputRange& ref = In.Ref;
    const TCurrentInputRange& test = In.Test;
    if (In.OpMode == opMeasure) {
        // The shunt's inductance adds phase just for the distance from the calibration frequency,
        // since its effect at that frequency is part of the calibrated shift. With Ls 1e-6, a
        // shunt of 1 and 10 Hz distance the angle is about 6.3e-5.
        const long double psiRef = std::atan2((long double)ref.ActLs * TwoPiL * df, (long double)ref.ActShunt);
        const long double psiTest =
            std::atan2((long double)test.ActLs * TwoPiL * df, (long double)test.ActShunt);
        phiRef = ((long double)ref.ShuntPhaseShift + ref.GainPhaseShift) * k + phiRef - psiRef;
        phiTest = ((long double)test.ShuntPhaseShift + test.GainPhaseShift) * k + phiTest - psiTest;
    } else {
        // Outside measuring mode the shunt corrections are left out and the gain stage alone is
        // corrected.
        phiRef = ref.GainPhaseShift * k + phiRef;
        phiTest = test.GainPhaseShift * k + phiTest;
    }

    // 5, 6
    TRunningAverage& avg = Need(R.AvgPhiSensor, "AvgPhiSensor");
    TMinMaxCalc& minMax = Need(R.MinMaxPhiSensor, "MinMaxPhiSensor");
    avg.NoAverage = !R.EnableAveraging;
    // LastVal is read before the new value is added, so the phase is unwrapped towards the average
    // of the earlier blocks.
    double corr = double(UnwrapTowards(NormalizePhase(phiRef - phiTest, TwoPiL), avg.LastVal));

    // 7
    V.PhiSensorIIR = Need(R.IIRFilter_PhiSensor, "IIRFilter_PhiSensor").AddVal(corr);
    // The filter has already received the value whether or not its result is used, so it is
    // settled when the mode is switched on.
    if (In.IsDetectPhiSensorIIR)
        corr = V.PhiSensorIIR;

    // 8
    if (In.IsDetectPhiSensorMinMax) {
        // In this mode the window receives the unaveraged phase and its total is the result; the
        // running average is not fed. Otherwise the order is reversed and the window receives the
        // averaged phase.
        minMax.AddPhiVal(corr);
        corr = double(minMax.TotalPhi);
    } else {
        corr = avg.AddVal(corr);
        minMax.AddPhiVal(corr);
    }
    V.PhiSensorCorr = corr;
    return true;
}

// The counterpart of CalcPhiSensor for a single period. It leaves out the frequency scaling and
// the inductance term, and it feeds no filter, so it can run many times per block without shifting
// the averages.
void TKQComponentCalc::CalcPeriodPhiSensor(long double URefRe, long double URefIm,
                                           long double UTestRe, long double UTestIm,
                                           double& PhiSensor, double& PhiSensorCorr)
{
    long double phiRef = PhasorAngle(URefRe, URefIm);
    long double phiTest =
        In.InverseSignal ? PhasorAngle(-UTestRe, -UTestIm) : PhasorAngle(UTestRe, UTestIm);
    PhiSensor = double(NormalizePhase(phiRef - phiTest, TwoPiL));
    if (In.OpMode == opMeasure) {
        phiRef += (long double)In.Ref.ShuntPhaseShift + In.Ref.GainPhaseShift;
        phiTest += (long double)In.Test.ShuntPhaseShift + In.Test.GainPhaseShift;
    } else {
        phiRef += In.Ref.GainPhaseShift;
        phiTest += In.Test.GainPhaseShift;
    }
    // The average is just read here. Without a result set 0 is used, which leaves the phase as
    // normalized.
    const double last = KQResults ? Need(KQResults->AvgPhiSensor, "AvgPhiSensor").LastVal : 0;
    PhiSensorCorr = double(UnwrapTowards(NormalizePhase(phiRef - phiTest, TwoPiL), last));
}

bool TKQComponentCalc::CalcMinMaxPerPeriod(TKQResultsExt& AResults)
{
    if (!KQResults)
        throw std::logic_error("component calculation without its result set");
    TKQResultsExt& W = *KQResults;
    RVecResults& P = PerPeriod;

    // 1: the whole block, then every period.
    double ps = 0, pc = 0;
    // The phase of the whole block goes into the shared result set; the arrays below receive those
    // of the periods.
    CalcPeriodPhiSensor(W.Values.URefRe, W.Values.URefIm, W.Values.UTestRe, W.Values.UTestIm, ps,
                        pc);
    W.Values.PhiSensor = ps;
    W.Values.PhiSensorCorr = pc;
    // The shortest of the four arrays sets the count, so no index runs past an end. With an empty
    // array no period is added and the totals remain those of the earlier values.
    const size_t n = std::min({P.RefRe.size(), P.RefIm.size(), P.TestRe.size(), P.TestIm.size()});
    P.PhiSensor.assign(n, 0);
    P.PhiSensorCorr.assign(n, 0);
    P.RefEff1st.assign(n, 0);
    P.TestEff1st.assign(n, 0);
    for (size_t p = 0; p < n; ++p)
        CalcPeriodPhiSensor(P.RefRe[p], P.RefIm[p], P.TestRe[p], P.TestIm[p], P.PhiSensor[p],
                            P.PhiSensorCorr[p]);

    // 2: the min/max window of AResults.
    TMinMaxCalc& mm = Need(AResults.MinMaxPhiSensor, "MinMaxPhiSensor");
    const long double refGain = In.CalcSettings.RefGain;
    const long double testGain = In.CalcSettings.TestGain;
    for (size_t p = 0; p < n; ++p) {
        mm.AddPhiVal(P.PhiSensorCorr[p]);
        // Converts the peak length of the phasor into an effective voltage before the gain. Parts
        // of 3 and 4 with a gain of 2 give 5 / 2.828 = 1.77.
        P.RefEff1st[p] = std::hypot(P.RefRe[p], P.RefIm[p]) / (Sqrt2L * refGain) * W.RefScale;
        P.TestEff1st[p] = std::hypot(P.TestRe[p], P.TestIm[p]) / (Sqrt2L * testGain) * W.TestScale;
        mm.AddEffVals(P.RefEff1st[p], P.TestEff1st[p]);
    }

    // 3
    AResults.Values.URefSensorEff1st = double(mm.TotalURefEff);
    AResults.Values.UTestSensorEff1st = double(mm.TotalUTestEff);
    AResults.Values.PhiSensorCorr = double(Need(W.MinMaxPhiSensor, "MinMaxPhiSensor").TotalPhi);
    return true;
}

// ---------------------------------------------------------------------------

bool TKQComponentCalc::CalcComponentsBase(TKQResultsExt& AResults, double AnAngle)
{
    // The exception is handled here, so for a call from CalcComponents the failure arrives there
    // as a false return.
    try {
        return CalcComponentsBaseSteps(AResults, AnAngle);
    } catch (...) {
        Failed(AResults);
        return false;
    }
}

bool TKQComponentCalc::CalcComponentsBaseSteps(TKQResultsExt& AResults, double AnAngle)
{
    RKQgDResults& V = AResults.Values;
    TCalcSettings& cs = In.CalcSettings;

    // 1
    ApplyGains();
    const TCurrentInputRange& ref = In.Ref;
    const TCurrentInputRange& test = In.Test;

    // 2: converter and DC values.
    long double refDeltaY = 1, testDeltaY = 1;
    // The step size of the converter stays 1 if there is no raw channel, so the divisions below
    // leave the value unchanged.
    if (UIRawData) {
        if (UIRawData->ChRef)
            refDeltaY = UIRawData->ChRef->DeltaY;
        if (UIRawData->ChTest)
            testDeltaY = UIRawData->ChTest->DeltaY;
    }
    // Goes back from the sensor voltage to converter steps by multiplying with the gain in use and
    // dividing by DeltaY. A voltage of 0.5 with a factor of 4 and a DeltaY of 0.001 gives 2000
    // steps.
    if (In.OpMode == opMeasure || In.Simulation) {
        const long double refK = (long double)ref.ActGainCorr * ref.ActShuntCorr;
        const long double testK = (long double)test.ActGainCorr * test.ActShuntCorr;
        V.RefADCEff = double(V.URefSensorEff1st * refK / refDeltaY);
        V.TestADCEff = double(V.UTestSensorEff1st * testK / testDeltaY);
        // The DC values are scaled in place. A second run on the same result values would multiply
        // them again, so they have to be refilled before each run.
        V.URefSensorDC = double(V.URefSensorDC * refK);
        V.UTestSensorDC = double(V.UTestSensorDC * testK);
    } else {
        V.RefADCEff = double(V.URefSensorEff1st * (long double)ref.ActGain / refDeltaY);
        V.TestADCEff = double(V.UTestSensorEff1st * (long double)test.ActGain / testDeltaY);
        V.URefSensorDC = V.URefSensorDC * ref.ActGain;
        V.UTestSensorDC = V.UTestSensorDC * test.ActGain;
    }

    // 3
    AResults.RefScale = 1;
    AResults.TestScale = 1;
    cs.RefShunt = 1.0;
    cs.TestShunt = 1.0;

    // 4: the source-voltage waveform.
    if (!In.IsDetectPhiSensorMixed && ReconstructSourceVoltage)
        ReconstructSourceVoltage(AResults);

    // 5
    Need(AResults.AvgFreq, "AvgFreq").AddVal(V.Frequency);

    // 6
    const long double w = TwoPiL * V.Frequency;
    // The distance from the calibration frequency as angular frequency. It is 0 in simulation and
    // without a calibration frequency, and the shunt then acts as a plain resistance.
    const long double dw = (!IsZero(In.CalFrequency) && !In.Simulation)
                               ? TwoPiL * (V.Frequency - (long double)In.CalFrequency)
                               : 0;

    // 7: the sensor currents (peak phasors), the reference current at angle 0.
    TComplexData iRef = VarExtComplexCreate(Sqrt2L * V.URefSensorEff1st) /
                        VarExtComplexCreate(ref.ActShunt, ref.ActLs * dw);
    TComplexData iTest = VarExtComplexCreate(Sqrt2L * V.UTestSensorEff1st) /
                         VarExtComplexCreate(test.ActShunt, test.ActLs * dw);
    // These are the currents through the sensors. The mean value in step 24 still needs ITestEff
    // in this form; after that both are replaced by the currents at the high ends of the two
    // paths.
    V.IRefEff = double(VarExtComplexAbs(iRef) / Sqrt2L);
    V.ITestEff = double(VarExtComplexAbs(iTest) / Sqrt2L);

    // 8
    iTest = iTest * VarExtComplexCreate(std::cos((long double)AnAngle), std::sin((long double)AnAngle));

    // 9
    const long double cnNominal = cs.RefComponent[cs.CapSwitch];
    // Without a reference capacitance or a frequency no impedance can be formed. This exit does
    // not go through Failed, so the values written up to here stay in the result.
    if (IsZero(cnNominal) || IsZero(w))
        return false;

    // 10: the phase of the reference current against the test current.
    V.PhiSensorCorr2 = 0;
    // The limit avoids dividing by a test current of practically zero; the phase then stays 0.
    if (VarExtComplexAbs(iTest) > 1e-10L)
        V.PhiSensorCorr2 = double(VarExtComplexAngle(iRef / iTest));

    // 11: external current transformer.
    long double xr = 1;
    // A low ratio of 0 switches the ratio off, and xr stays 1. Ratios of 1000 and 5 give 200.
    const bool ctRatio = In.CT_XEnable && !IsZero(In.CT_XRatioLow);
    if (ctRatio)
        xr = (long double)In.CT_XRatioHgh / In.CT_XRatioLow;
    // In these two modes the reference current, reduced by the ratio, is contained in the measured
    // current and is taken out before the impedance is formed.
    if (ctRatio && (In.CCMeasuringMode == ccConfA || In.CCMeasuringMode == ccConfB) &&
        !In.Simulation)
        iTest = iTest - iRef / xr;

    // 12: the reference capacitor.
    AResults.Cn = cnNominal;
    // The loss of the reference capacitor becomes a parallel resistance, with 100 pi as the
    // angular frequency of 50 Hz. A Cn of 1e-10 with a tan delta of 1e-4 gives about 3.2e11.
    const long double refTgD = cs.RefTgDelta[cs.CapSwitch];
    AResults.RParCn = IsZero(refTgD) ? 0 : 1 / (100 * PiL * AResults.Cn * refTgD);
    // An RParCn of 0 stands for a capacitor without loss and not for a short circuit, so the
    // conductance becomes 0.
    const long double g = IsZero(AResults.RParCn) ? 0 : 1 / AResults.RParCn;
    const TComplexData zn = 1 / VarExtComplexCreate(g, w * AResults.Cn);
    AResults.Zn = zn;

    // 13: the cables.
    const TCableParams n = AResults.CalcCableParams(true, cs);
    TCableParams x = AResults.CalcCableParams(false, cs);
    // With the transformer the cable is left out of the test path. Step 21 subtracts the cable
    // resistance in modes C and D.
    if (In.CT_XEnable) {
        x.TotalRes = 0;
        x.TotalCap = 0;
    }

    // 14: the low sides.
    TComplexData iSum;
    // Shunts on the sensor share the resistance Rsv. The currents of the paths concerned are
    // added, and the common voltage drop raises the low side of each such path.
    if (ref.ShuntOnSensor)
        iSum = iSum + iRef;
    if (test.ShuntOnSensor)
        iSum = iSum + iTest;
    const TComplexData uRsv = iSum * (long double)ref.Rsv;
    TComplexData unLow =
        iRef * VarExtComplexCreate((long double)ref.ActShuntInCircuit + ref.ActRs, ref.ActLs * dw);
    if (ref.ShuntOnSensor)
        unLow = unLow + uRsv;
    TComplexData uxLow = iTest * VarExtComplexCreate((long double)test.ActShuntInCircuit + test.ActRs,
                                                     test.ActLs * dw);
    if (test.ShuntOnSensor)
        uxLow = uxLow + uRsv;

    // 15: the coupling current.
    const TComplexData iCnx = (unLow - uxLow) * VarExtComplexImag(w * In.Cnx);

    // 16: the reference path, its cable as a pi section.
    const long double nHalf = (long double)n.TotalRes / 2;
    // Half of the cable resistance lies on either side of the cable capacitance. The current of
    // the low half gives the voltage in the middle, and this gives the capacitive current added in
    // the next line.
    const TComplexData unMid = unLow + (iRef + iCnx) * nHalf;
    const TComplexData inHigh = iRef + iCnx + VarExtComplexImag(w * n.TotalCap) * unMid;
    AResults.Un = unMid + inHigh * (zn + nHalf);
    // Taking off the cable drops leaves the voltage across the reference capacitor alone.
    AResults.UZn = AResults.Un - unMid - inHigh * nHalf;

    // 17: the test path.
    const long double xHalf = (long double)x.TotalRes / 2;
    // The coupling current that is added to the reference path is missing from the test path,
    // hence the opposite sign.
    const TComplexData uxMid = uxLow + (iTest - iCnx) * xHalf;
    TComplexData ixHigh = iTest - iCnx + VarExtComplexImag(w * x.TotalCap) * uxMid;

    // 18: the voltage across the test object.
    if (!In.CT_XEnable) {
        AResults.UZx = AResults.Un - ixHigh * xHalf - uxMid;
        // For the 6390 family with the internal capacitor the drop in the high-voltage cable is
        // also removed. A resistance of 1200 at a current of 0.1 with ts15kV gives 1200 * 0.1 / 60
        // = 2.
        if (In.IsTavin && cs.CapSwitch == capIntern) {
            const long double t = In.TrafoSelection == ts15kV ? 60 : 40;
            AResults.UHvC = VarExtComplexCreate((long double)In.HVCableResistor * V.AmpCurrentEff / t);
            AResults.UZx = AResults.UZx - AResults.UHvC;
        }
    } else {
        // The voltage at the transformer is divided by the ratio and the current is multiplied by
        // it, which brings both to the side of the test object. With a ratio of 200 a current of
        // 0.02 becomes 4.
        const TComplexData uxTop = uxMid + ixHigh * xHalf;
        TComplexData u2 = uxTop / xr;
        if (In.CCMeasuringMode == ccConfA || In.CCMeasuringMode == ccConfB) {
            // In modes A and B the test object gets the full voltage Un; in the other modes the
            // transformer's voltage is taken off.
            AResults.UZx = AResults.Un;
        } else {
            if (In.CT_XPhaseShift180)
                u2 = -u2;
            AResults.UZx = AResults.Un - u2;
        }
        ixHigh = ixHigh * xr;
        if (In.CT_XPhaseShift180)
            ixHigh = -ixHigh;
    }

    // 19
    TComplexData zx;
    // The square is compared, so the limit for the current is 1e-10. Below it zx keeps its default
    // value instead of a quotient of noise.
    if (VarExtComplexAbsSqr(ixHigh) > 1e-20L)
        zx = AResults.UZx / ixHigh;

    // 20: the stray admittance of the set-up.
    if (In.StrayCalcWithParams && VarExtComplexAbs(zx) > 1e-15L) {
        // The stray path lies in parallel, so it is subtracted as an admittance. An impedance of
        // 1000 is 0.001; less a stray part of 0.0002 this leaves 0.0008, or 1250.
        const TComplexData y = 1 / zx - In.StrayY;
        zx = VarExtComplexAbs(y) > 1e-10L ? 1 / y : TComplexData();
    }

    // 21: the resistance of the cable measured with the transformer.
    if (In.CT_XEnable) {
        // The cable lies in series, so its resistance is subtracted from the impedance. Modes A
        // and B have no such part.
        if (In.CCMeasuringMode == ccConfC)
            zx = zx - (long double)In.TestCableResistor;
        else if (In.CCMeasuringMode == ccConfD)
            zx = zx - (long double)In.HVCableResistor;
    }
    AResults.Zx = zx;

    // 22: the powers.
    const long double zxAbs = VarExtComplexAbs(zx);
    long double phi = VarExtComplexAngle(zx);
    long double s = 0;
    // The voltages are peak phasors, hence the factor 2. A peak of 100 across 50 gives 10000 / 100
    // = 100, the same as 70.7 squared over 50. A vanishing impedance gives a power of 0.
    if (zxAbs > 1e-10L)
        s = VarExtComplexAbs(AResults.UZx * AResults.UZx / (2 * zx));
    V.ApparentPower = double(s);
    // Real and reactive power are stored without sign; whether the object is capacitive or
    // inductive shows in Phi.
    V.RealPower = double(std::fabs(std::cos(phi) * s));
    V.ReactivePower = double(std::fabs(std::sin(phi) * s));
    V.FrequencyCorrection = 1.0;

    // 23: tan delta; an inductive object (phase above 0) keeps it positive.
    long double tgDelta = std::fabs(phi) > 1e-20L ? std::tan(phi - PiL / 2) : 0;
    phi = NormalizePhase(phi, TwoPiL);
    // For a capacitive phase of -1.5608 the tangent above is tan(-3.1316) = 0.01. The inductive
    // phase of 1.5608 gives tan(-0.01) = -0.01, which is turned to 0.01 here.
    if (phi > 0)
        tgDelta = -tgDelta;
    V.Phi = double(phi);
    V.TgDelta = double(tgDelta);

    // 24: the equivalent circuits.
    const long double t2 = tgDelta * tgDelta;
    const long double uEff = VarExtComplexAbs(AResults.Un) / Sqrt2L;
    V.UEff = double(uEff);
    const long double imZx = zx.Imaginary();
    // The sign follows the phase: a capacitive object gets a positive capacitance, an inductive
    // one a negative. With an imaginary part of -1000 and w of 314 the result is about 3.18e-6. A
    // phase of 0 gives 0.
    const long double capDen = Sign(-phi) * std::fabs(imZx) * w;
    V.TestCapSer = IsZero(capDen) ? 0 : double(1 / capDen);
    // The factor pi / (2 * sqrt 2), about 1.11, turns the rectified mean of a sine into its
    // effective value. For a pure sine UMean equals UEff; a distorted curve makes them differ.
    V.UMean = IsZero(V.URefSensorEff1st)
                  ? V.UEff
                  : double(PiL * uEff * ((long double)V.URefSensorMean / V.URefSensorEff1st) /
                           (2 * Sqrt2L));
    V.TestResSer = double(zx.Real());
    // Converts the series circuit into the parallel circuit of the same impedance. A tan delta of
    // 0.1 divides the capacitance by 1.01 and multiplies the resistance by 1.01 / 0.01 = 101.
    V.TestCapPar = double(V.TestCapSer / (1 + t2));
    // t2 counts as zero up to a tan delta of 1e-6. The series resistance is then passed on, which
    // avoids a division by almost nothing.
    V.TestResPar = IsZero(t2) ? V.TestResSer : double(V.TestResSer * (1 + t2) / t2);
    TRunningAverage& avgInd = Need(AResults.AvgIndVal, "AvgIndVal");
    const double ind = double(Sign(phi) * std::fabs(imZx / w));
    V.TestIndSer = avgInd.AddVal(avgInd.AddVal(ind));
    V.TestIndPar = double(V.TestIndSer * (1 + t2));
    const long double uzxAbs = VarExtComplexAbs(AResults.UZx);
    // The voltage phasor is a peak value, so sqrt 2 turns the current into an effective one. A
    // parallel resistance of 0 gives no current.
    V.Ife = IsZero(V.TestResPar) ? 0 : double(uzxAbs / (Sqrt2L * V.TestResPar));
    V.Imagn = IsZero(V.TestIndPar) ? 0 : double(uzxAbs / (Sqrt2L * w * V.TestIndPar));
    V.AvgTgDelta = Need(AResults.AvgTg, "AvgTg").AddVal(V.TgDelta);
    V.ITestMean = (!In.Simulation && !IsZero(V.UTestSensorEff1st))
                      ? double(PiL * V.ITestEff * ((long double)V.UTestSensorMean / V.UTestSensorEff1st) /
                               (2 * Sqrt2L))
                      : V.ITestEff;
    V.IRefEff = double(VarExtComplexAbs(inHigh) / Sqrt2L);
    V.ITestEff = double(VarExtComplexAbs(ixHigh) / Sqrt2L);

    // 25: the averages.
    if (!In.IsTavin) {
        // The 6390 family skips these averages and filters UMean below instead.
        V.UEff = Need(AResults.AvgUEff, "AvgUEff").AddVal(V.UEff);
        V.IRefEff = Need(AResults.AvgIRefEff, "AvgIRefEff").AddVal(V.IRefEff);
        V.ITestEff = Need(AResults.AvgITestEff, "AvgITestEff").AddVal(V.ITestEff);
    }
    // The relative difference of the two currents, taken from the values after averaging: 0.99
    // against 1.00 gives 0.01. A zero reference current leaves the old value.
    if (!IsZero(V.IRefEff))
        V.ISensorDiffEff = 1 - V.ITestEff / V.IRefEff;
    if (In.IsTavin) {
        // Values taken during ranging or without valid data would disturb the filter for many
        // blocks, so they are kept out.
        if (!In.IsRanging && In.DataValid)
            V.Ueff_IIR = Need(AResults.IIRFilter_UEff, "IIRFilter_UEff").AddVal(V.UMean);
        // While the own source does not drive the circuit, the filter is set to the voltage caused
        // by interference, and filtering continues from there.
        if ((In.ExternalACSource || !In.HVOn) && KQResults)
            Need(KQResults->IIRFilter_UEff, "IIRFilter_UEff").Reset(In.InterferenceRefUEff);
    }
    return true;
}

// ---------------------------------------------------------------------------
// The component calculation of the global instrument state

bool TKQGlobal::CalcComponents(TKQResultsExt& AResults, bool CalcMixed)
{
    // Without a block context the gains are not copied back; they remain in Components.In.
    return Components.CalcComponents(AResults, CalcMixed);
}

bool TKQGlobal::CalcComponents(TKQResultsExt& AResults, bool CalcMixed, TKQBlockContext& Block)
{
    // The copies below are made for a failed calculation as well, because ok is just passed on.
    const bool ok = Components.CalcComponents(AResults, CalcMixed);
    // The fields the calculation writes go back into the block's records,
    // which the mixed evaluation receives, and into the records of this
    // object, where the windows read the gains in use.
    const TCalcSettings& cs = Components.In.CalcSettings;
    const bool testFreq = Components.In.CalcOptions.cTestFreq;
    Block.CalcSettings.RefGain = cs.RefGain;
    Block.CalcSettings.TestGain = cs.TestGain;
    Block.CalcSettings.RefShunt = cs.RefShunt;
    Block.CalcSettings.TestShunt = cs.TestShunt;
    Block.CalcOptions.cTestFreq = testFreq;
    {
        // The lock covers the records of this object, which other threads may read. The block's
        // records are written before it is taken.
        std::lock_guard<std::mutex> g(FCalcRecordsLock);
        FCalcSettings.RefGain = cs.RefGain;
        FCalcSettings.TestGain = cs.TestGain;
        FCalcSettings.RefShunt = cs.RefShunt;
        FCalcSettings.TestShunt = cs.TestShunt;
        FCalcOptions.cTestFreq = testFreq;
    }
    return ok;
}

bool TKQGlobal::CalcComponentsBase(TKQResultsExt& AResults, double AnAngle)
{
    return Components.CalcComponentsBase(AResults, AnAngle);
}

bool TKQGlobal::CalcPhiSensor(long double URefRe, long double URefIm, long double UTestRe,
                              long double UTestIm)
{
    // Unlike the two calculations above, this call has no handler, so a missing result set or
    // filter reaches the caller as an exception.
    return Components.CalcPhiSensor(URefRe, URefIm, UTestRe, UTestIm);
}

void TKQGlobal::FillComponentInputs(TKQBlockContext& Block)
{
    // These are plain pointers; the objects stay owned by this one and have to outlive the
    // calculation.
    Components.KQgDCalc = KQgDCalc.get();
    Components.UIData = UIData.get();
    Components.UIRawData = UIRawData.get();
    Components.KQResults = KQResults.get();

    TComponentInputs& in = Components.In;
    ReadComponentSettings(Block.Settings, in);
    in.CalcSettings = Block.CalcSettings;
    in.CalcOptions = Block.CalcOptions;
    // The pointer is read once, so all the device values below come from the same device. Without
    // a device they become 0, false and tsOff.
    T63xxDeviceAbstract* dev = MeasDevice;
    in.OpMode = OpMode();
    in.Simulation = Simulation;
    in.DeviceStartupState = dev ? dev->StartupState() : 0;
    in.DACFrequency = dev ? dev->DACFrequency() : 0;
    in.HVOn = dev && dev->IsHVOn();
    in.CalibratingInputs = IsCalibrating();
    in.InverseSignal = InverseSignal.load();
    in.IsTavin = Is6390Family();
    in.TrafoSelection = dev ? dev->TrafoSelection() : tsOff;
    in.IsRanging = IsRanging();
    in.DataValid = DataValid();
    in.IsDetectPhiSensorMixed = IsDetectPhiSensorMixed.load();
    in.IsDetectPhiSensorMinMax = IsDetectPhiSensorMinMax.load();
    in.IsDetectPhiSensorIIR = IsDetectPhiSensorIIR.load();
    in.IsDetectPhiSensorFreqVariation = IsDetectPhiSensorFreqVariation.load();
    in.ContPhiSensor = ContPhiSensor.load();
    in.MinMaxCalcPerPeriod = MinMaxCalcPerPeriod.load();
    in.FreqFromTestSensor = FreqFromTestSensor.load();
    // The shared result records are updated first, since InterferenceRefUEff reads the active
    // connection from them.
    UpdateResultsGlobals(Block.Settings, &Block);
    in.InterferenceRefUEff = InterferenceRefUEff();
}

// Converts the interference current through the reference capacitor into the voltage that drives
// it, I / (2 pi f C). A current of 1e-6 at 50 Hz and 1e-10 gives about 31.8.
double TKQGlobal::InterferenceRefUEff() const
{
    if (!KQResults)
        return 0;
    TConnection conn;
    {
        // The connection is copied and the lock released again before KQResults is locked, so the
        // two locks are not held together.
        std::lock_guard<std::mutex> l(FResultsGlobalsLock);
        conn = FResultsGlobals.actConnection;
    }
    const TCapSwitch cap = NominalCapSwitch();
    // capNone has to leave before the lookup, as cap is used as the index of the reference
    // component.
    if (cap == capNone)
        return 0;
    const double cn = CalcRecordsOnly().CalcSettings.RefComponent[cap];
    std::lock_guard<TKQResultsExt> l(*KQResults);
    if (!KQResults->HasInterference(conn, 0))
        return 0;
    const double f = KQResults->Values.NoiseFreq[conn][0];
    const double den = f * 2 * M_PI * cn;
    // A frequency or capacitance of 0 gives no voltage instead of a division by zero.
    return den == 0 ? 0 : KQResults->Values.NoiseCurr[conn][0] / den;
}
