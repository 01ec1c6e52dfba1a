// Noise detection and the mixed evaluation of the global instrument state.
#include "engine/KQ63xxGlobals.h"

#include "core/KQDData.h"
#include "core/WinTools.h"
#include "engine/KQResults.h"
#include "platform/Clock.h"
#include "core/MathConsts.h"

#include <cmath>
#include <numbers>

using KQMath::Pi;

namespace {

// Relies on the order of TConnection: cnGSTA_B and every value after it count as grounded.
// CheckNoiseReduction picks the GST or the UST switch by this.
bool Grounded(TConnection c)
{
    return int(c) >= int(cnGSTA_B);
}

// The null method (one instance, it holds no state).
TKQFreqVariationBase& NullFreqVariation()
{
    static TKQFreqVariationBase none;
    return none;
}

}  // namespace

TKQNoiseTexts& KQNoiseTexts()
{
    static TKQNoiseTexts texts;
    return texts;
}

// Never yields null, so callers use the method without testing for it. The reference holds only
// until SetFreqVariation exchanges the object, which is why longer users keep the result set
// locked.
TKQFreqVariationBase& TKQGlobal::FreqVar() const
{
    return FreqVariation ? *FreqVariation : NullFreqVariation();
}

// The exchange runs under the result set's lock, which SelectNoiseDetection and CalcMixedData hold
// while they work with the method. The old object goes back to the caller and is therefore not
// destroyed under the lock.
std::unique_ptr<TKQFreqVariationBase> TKQGlobal::SetFreqVariation(std::unique_ptr<TKQFreqVariationBase> Value)
{
    std::unique_lock<TKQResultsExt> l;
    if (KQResults)
        l = std::unique_lock<TKQResultsExt>(*KQResults);
    std::swap(FreqVariation, Value);
    return Value;
}

// ---------------------------------------------------------------------------
// Queries

namespace {
TConnection ConnectionOf(const TKQSettings& S)
{
    // The stored setting indexes NoiseFreq and NoiseCurr, so an out-of-range number is limited to
    // the nearest valid connection.
    return TConnection(std::clamp(S.actConnection, 0, KQConnectionCount - 1));
}
}  // namespace

// ActConnection, HasFrequency, HasInterference, HasInterferenceTest,
// HasInterferenceRef and ACVoltInRange: KQ63xxGlobalsRanges.cpp and
// KQ63xxGlobalsRegulation.cpp.

double TKQGlobal::InterferenceTestUEff() const
{
    if (!KQResults)
        return 0;
    const TConnection conn = ActConnection();
    std::lock_guard<TKQResultsExt> l(*KQResults);
    if (!KQResults->HasInterference(conn, 1))
        return 0;
    // The interference voltage across the test object follows from the current measured with the
    // high voltage off, U = I / (2π · f · C). A current of 1 µA at 50 Hz through 1 nF gives about
    // 3.2 V. A zero frequency or capacitance returns 0 instead of dividing.
    const double den = KQResults->Values.NoiseFreq[conn][1] * 2 * Pi * KQResults->Values.TestCapPar;
    return den == 0 ? 0 : KQResults->Values.NoiseCurr[conn][1] / den;
}

bool TKQGlobal::NoSignal() const
{
    bool result = NoSignalCn.load() && !InService && !ExpertMode();
    if (Is6390Family() && !IsCalibrating()) {
        // This condition also applies in service and expert mode, which suppress only the
        // NoSignalCn flag above.
        result = result || (!IsHVOn() && !FExternalACSource.load());
    }
    return result;
}

// ---------------------------------------------------------------------------
// States and resets

void TKQGlobal::NoiseReset(TNoiseResetMode Mode)
{
    std::unique_lock<TKQResultsExt> l;
    if (KQResults)
        l = std::unique_lock<TKQResultsExt>(*KQResults);
    // Any mode other than nsResetOnline leads to nsSaveActualState, so this also leaves nsOff.
    NoiseState.store(Mode == nsResetOnline ? nsOnlineReset : nsSaveActualState);
}

// Tells whether noise reduction is active for the present connection. If it is, each call requests
// nsSaveActualState again; if not, any state but nsOff becomes nsNoAction and the averages
// restart. nsOff is left as it is, and SelectNoiseDetection takes the state out of it.
bool TKQGlobal::CheckNoiseReduction()
{
    const TConnection conn = ActConnection();
    const bool enabled = Grounded(conn) ? EnableNoiseReductionGST.load() : EnableNoiseReductionUST.load();
    T63xxDeviceAbstract* dev = MeasDevice;
    // Without a device the start-up counts as finished.
    const int32_t startup = dev ? dev->StartupState() : 0;
    if (enabled && NoiseState.load() != nsOff && startup == 0) {
        NoiseReset(nsResetOnlineAuto);
        return true;
    }
    if (NoiseState.load() != nsOff) {
        NoiseState.store(nsNoAction);
        if (KQResults) {
            std::lock_guard<TKQResultsExt> l(*KQResults);
            KQResults->ResetAverage(false);
        }
    }
    return false;
}

// Restarts the running averages, each from a value it already has: the loss factor for AvgTg and
// AvgPhiSensor, the last or mean value for the others. An average that does not exist is skipped.
void TKQGlobal::ResetAverages(bool RedAccuracy)
{
    // The detection flag goes through its setter before the averages' lock
    // (the setter broadcasts the change, which may take the settings' lock).
    if (RedAccuracy && AllowFrequencyVariation.load())
        SetIsDetectPhiSensorFreqVariation(false);
    if (!KQResults)
        return;
    std::lock_guard<TKQResultsExt> l(*KQResults);
    TKQResultsExt& R = *KQResults;
    R.ResetAverage(RedAccuracy);
    const double tg = R.Values.TgDelta;
    if (R.AvgTg)
        R.AvgTg->Clear(tg, 10, true);
    if (R.AvgIndVal)
        R.AvgIndVal->Clear(R.AvgIndVal->LastVal, 0, false);
    if (R.AvgPhiSensor)
        R.AvgPhiSensor->Clear(tg, 10, true);
    for (TRunningAverage* a : {R.AvgUEff.get(), R.AvgIRefEff.get(), R.AvgITestEff.get()})
        if (a)
            a->Clear(a->MeanVal(), 0, false);
    if (R.AvgPhiSensorMixed)
        R.AvgPhiSensorMixed->Clear(R.AvgPhiSensorMixed->MeanVal(), 25, true);
    if (R.AvgPhiSensorMixedAbove)
        R.AvgPhiSensorMixedAbove->Clear(R.AvgPhiSensorMixedAbove->MeanVal(), 0, true);
    if (R.AvgMixedUEffTest)
        R.AvgMixedUEffTest->Clear(R.AvgMixedUEffTest->MeanVal(), 25, false);
    if (R.MinMaxPhiSensor)
        R.MinMaxPhiSensor->Clear(R.MinMaxPhiSensor->MeanVal());
}

// Returns the detection to standard. The mode flags change only under automatic selection, so a
// mode chosen by hand survives; the reduced-accuracy mark and the averages are reset in both
// cases.
void TKQGlobal::ResetDetection()
{
    // The flags through their setters first, before the averages' lock.
    if (AutoDetectNoiseReduction.load()) {
        // Picked up by the next CalcMixedData, which hands the request to the phase calculation.
        ResetMixedBuffer.store(true);
        SetIsDetectPhiSensorMixed(false);
        SetIsDetectPhiSensorMinMax(false);
        SetIsDetectPhiSensorIIR(false);
        SetIsDetectPhiSensorFreqVariation(false);
        SetIsDetectPhiSensorMixedAbove(false);
        SetNoiseDetection(ndStandard);
    }
    std::unique_lock<TKQResultsExt> l;
    if (KQResults)
        l = std::unique_lock<TKQResultsExt>(*KQResults);
    if (KQResults)
        KQResults->SetReducedAccuracy(false);
    // ResetAverages locks the same result set again while it is held here, so that lock has to
    // stay re-entrant.
    ResetAverages(true);
}

// ---------------------------------------------------------------------------
// Automatic selection

bool TKQGlobal::SelectNoiseDetection()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    const bool hvOn = IsHVOn();
    // Outside a normal measurement with the high voltage on, the selection starts over, so that
    // the next measurement does not inherit a mode chosen under other conditions.
    if (OnNoiseCalibration() || !dev || dev->StartupState() >= 2 || OpMode() != opMeasure || !hvOn) {
        if (AutoDetectNoiseReduction.load())
            ResetDetection();
        if (NoiseState.load() == nsOff)
            NoiseReset(nsResetOnlineAuto);
        return false;
    }
    if (!KQResults)
        return false;
    std::lock_guard<TKQResultsExt> l(*KQResults);
    TKQResultsExt& R = *KQResults;
    TKQFreqVariationBase& fv = FreqVar();
    // 1.
    const double mains = double(R.Values.MainsFrequency);
    // The comparison is strict: with a DeltaFreq of 2 and mains at 50 Hz, 51.9 Hz is in range and
    // 52 Hz is not.
    InFreqVarRange.store(fv.Exists() && std::fabs(ACSourceFrequency() - mains) < fv.DeltaFreq());
    const bool inRange = InFreqVarRange.load();
    // A snapshot from before any flag changes below. Clearing the mixed-above flag in step a.
    // therefore does not send the same block into the standard branch.
    const bool standard = !IsDetectPhiSensorMixed.load() && !IsDetectPhiSensorMinMax.load() &&
                          !IsDetectPhiSensorIIR.load() && !IsDetectPhiSensorFreqVariation.load() &&
                          !IsDetectPhiSensorMixedAbove.load();
    auto accuracyMessage = [&] {
        if (!DiscardAccuracyMsg && !NoSignalCx.load())
            PostToBus(wm_ShowAccuracyMessage, 0, 0);
    };
    // 2.
    if (dev->IsCBConnected()) {
        // With this connection the only change made is from standard to min/max; the mixed modes
        // are not selected.
        if (standard && R.AvgPhiSensor && R.AvgPhiSensor->OverTimeError(10, false)) {
            SetIsDetectPhiSensorMinMax(true);
            SetIsDetectPhiSensorMixed(false);
            SetNoiseDetection(ndMinMax);
        }
        // A ready result counts for one block only, so it is cleared on this early exit as well as
        // at the end.
        fv.ClearResultReady();
        return false;
    }
    // 3. The power-ratio error of the amplifier supervision comes with the supervision.
    const bool voltOk = ACVoltInRange(0.1, false);
    // The steps below change modes only under automatic selection and with ACVoltInRange
    // satisfied; otherwise the current mode stays.
    if (AutoDetectNoiseReduction.load() && voltOk) {
        // a.
        if (inRange && IsDetectPhiSensorMixedAbove.load())
            SetIsDetectPhiSensorMixedAbove(false);
        if (AllowFrequencyVariation.load() && IsDetectPhiSensorFreqVariation.load()) {
            // b.
            SetIIRFilter(iir_1Hz);
            SetIsDetectPhiSensorIIR(false);
            SetIsDetectPhiSensorMinMax(false);
            // Leaving the range ends the frequency variation, but the mixed flag stays set, so the
            // evaluation goes on as mixed-above.
            SetIsDetectPhiSensorFreqVariation(inRange);
            SetNoiseDetection(inRange ? ndMixedFreqVar : ndMixedAbove);
            SetIsDetectPhiSensorMixed(true);
        } else {
            // c.
            SetIsDetectPhiSensorFreqVariation(false);
            TRunningAverage* avg = R.AvgPhiSensor.get();
            if (standard) {
                if (avg && !avg->IsAccurate && avg->CountReached(1)) {
                    // The spread of the phase decides: a deviation of 1.4 goes to a mixed mode,
                    // one of 0.3 to min/max. Outside the range, the filter and ndMixedAbove follow
                    // on the next block, through the branch for an active mixed mode.
                    if (avg->StdDev >= 1.0) {
                        SetIsDetectPhiSensorMinMax(false);
                        SetIsDetectPhiSensorMixedAbove(!inRange);
                        SetIsDetectPhiSensorMixed(true);
                        if (inRange)
                            accuracyMessage();
                    } else {
                        SetIsDetectPhiSensorMinMax(true);
                        SetIsDetectPhiSensorMixed(false);
                        SetNoiseDetection(ndMinMax);
                    }
                }
            } else if (!IsDetectPhiSensorMinMax.load()) {
                SetIIRFilter(iir_1Hz);
                SetIsDetectPhiSensorMixed(true);
                if (!IsDetectPhiSensorFreqVariation.load() && !inRange) {
                    SetIsDetectPhiSensorIIR(false);
                    SetIsDetectPhiSensorMixed(true);
                    SetIsDetectPhiSensorMixedAbove(true);
                    SetNoiseDetection(ndMixedAbove);
                }
                if (inRange && !IsDetectPhiSensorFreqVariation.load())
                    accuracyMessage();
            } else if (R.MinMaxPhiSensor) {
                R.MinMaxPhiSensor->Report();
                // While the phase error stays acceptable min/max is confirmed. Otherwise it is
                // given up, in favour of frequency variation within the range and of mixed outside
                // it.
                if (R.MinMaxPhiSensor->IsMaxPhaseError(true)) {
                    SetIsDetectPhiSensorMinMax(false);
                    if (inRange)
                        SetIsDetectPhiSensorFreqVariation(true);
                    else
                        SetIsDetectPhiSensorMixed(true);
                } else {
                    SetIsDetectPhiSensorMinMax(true);
                    SetIsDetectPhiSensorMixed(false);
                }
            }
        }
    }
    // 4.
    fv.ClearResultReady();
    return false;
}

// ---------------------------------------------------------------------------
// Noise measurement

bool TKQGlobal::DoNoiseReduction(const TCalcSettings& ACalcSettings, TUIDoubleData* AUIData)
{
    // Called on its own: the records first (never under a result set's lock).
    TKQBlockContext block = CalcRecords();
    // The caller's calculation settings replace those of the fresh records; everything else in the
    // block comes from CalcRecords.
    block.CalcSettings = ACalcSettings;
    return DoNoiseReduction(block, AUIData);
}

bool TKQGlobal::DoNoiseReduction(const TKQBlockContext& Block, TUIDoubleData* AUIData)
{
    const bool hvOn = IsHVOn();
    // Interference can be measured only while neither the own high voltage nor an external source
    // feeds the circuit, since what the sensors then show is the disturbance itself.
    if (!Block.Settings.ExternalACSource && (OpMode() == opMeasure || Simulation) && !hvOn) {
        DoCalcSignalNoiseRatio(Block, AUIData);
        PostToBus(wm_NoiseCalculated, 0, 0);
    }
    return false;
}

void TKQGlobal::DoCalcSignalNoiseRatio(TCalcSettings ACalcSettings, TUIDoubleData* AUIData)
{
    TKQBlockContext block = CalcRecords();
    block.CalcSettings = ACalcSettings;
    DoCalcSignalNoiseRatio(block, AUIData);
}

// Measures the interference for the connection of the block: find its frequency on each sensor,
// accept it if it lies near mains, then run the normal component calculation to get the two
// currents. They are stored per connection in NoiseCurr, index 0 for the reference and 1 for the
// test side, where InterferenceTestUEff reads the latter.
void TKQGlobal::DoCalcSignalNoiseRatio(const TKQBlockContext& ABlock, TUIDoubleData* AUIData)
{
    // 1.
    SetIsMeasuringStopped(false);
    const bool savedFreqFromTest = FreqFromTestSensor.load();
    // Step 4 changes the shared flag for this calculation only. The destructor puts the old value
    // back on every exit, early returns and exceptions included.
    struct TRestore {
        std::atomic<bool>& Flag;
        bool Value;
        ~TRestore() { Flag.store(Value); }
    } restore{FreqFromTestSensor, savedFreqFromTest};
    if (!KQResults || !KQgDCalc)
        return;
    // 2.
    if (!AUIData || !AUIData->MainsData || AUIData->MainsData->NrOfValids <= 0) {
        // nsOff makes CheckNoiseReduction report false. The exchange returns the previous flag, so
        // repeated blocks without a signal do not repeat the message.
        NoiseState.store(nsOff);
        if (!FNoNoiseSignalShown.exchange(true))
            PostErrorMessage(KQNoiseTexts().SErrMsgNoNoiseSignal, 0);
        return;
    }
    TKQBlockContext block = ABlock;
    std::lock_guard<TKQResultsExt> l(*KQResults);
    TKQResultsExt& R = *KQResults;
    const TConnection conn = ConnectionOf(block.Settings);
    // 3.
    double fRef = KQgDCalc->DCalcFrequency(AUIData->UData.get(), block.CalcOptions);
    const double fTest = KQgDCalc->DCalcFrequency(AUIData->IData.get(), block.CalcOptions);
    const double fMains = KQgDCalc->DCalcFrequency(AUIData->MainsData.get(), block.CalcOptions);
    double fTestAvg = fTest;
    if (R.AvgFreqTest) {
        R.AvgFreqTest->ActMinStdDev = R.AvgFreqTest->MinStdDev;
        fTestAvg = R.AvgFreqTest->AddVal(fTest);
    }
    // 4.
    if (fMains != 0) {
        if (std::fabs(fRef - fMains) < NoiseMainsWindow) {
            R.Values.NoiseFreq[conn][0] = fRef;
            R.Values.Frequency = fRef;
            FreqFromTestSensor.store(false);
        } else {
            R.Values.NoiseFreq[conn][0] = 0;
            fRef = 0;
        }
        // The test side must also have an accurate average. Being checked second, it takes
        // precedence: if both sides pass, Frequency and the flag follow the test sensor.
        if (std::fabs(fTestAvg - fMains) < NoiseMainsWindow && R.AvgFreqTest && R.AvgFreqTest->IsAccurate) {
            R.Values.NoiseFreq[conn][1] = fTestAvg;
            R.Values.Frequency = fTestAvg;
            FreqFromTestSensor.store(true);
        } else {
            fTestAvg = 0;
        }
    }
    // 5.
    if (fRef == 0 && fTestAvg == 0) {
        NoiseState.store(nsRestore);
        R.Values.NoiseFreq[conn][0] = 0;
        R.Values.NoiseFreq[conn][1] = 0;
        SetIsDetectPhiSensorFreqVariation(false);
    } else {
        FillComponentInputs(block);
        // These two inputs are set after FillComponentInputs because they must override what the
        // records give for this one calculation.
        Components.In.FreqFromTestSensor = FreqFromTestSensor.load();
        Components.In.HVOn = false;
        CalcComponents(R, false, block);
        // The high voltage is off, so the effective currents just calculated are those of the
        // interference.
        R.Values.NoiseCurr[conn][0] = R.Values.IRefEff;
        R.Values.NoiseCurr[conn][1] = R.Values.ITestEff;
    }
    // 6.
    const TNoiseState st = NoiseState.load();
    if (st == nsOnlineReset || st == nsDetectRatio)
        NoiseState.store(nsRestore);
    // 7. by the scope above
}

// ---------------------------------------------------------------------------
// Mixed evaluation

void TKQGlobal::AddMixedPhase(TRunningAverage& Avg, double PhaseShift)
{
    if (!KQResults)
        return;
    TKQResultsExt& R = *KQResults;
    // 1.
    Avg.MaxNrOfRetries = 0;
    // 2.
    if (!Avg.IsAccurate && Avg.CountReached(1.5)) {
        // An average that is still inaccurate restarts from its mean with a wider limit. With a
        // MinStdDev of 0.02 the limit goes from 0.02 to 0.03, then 0.04, so a noisy signal can
        // settle at reduced accuracy.
        Avg.ClearWithMeanVal(1.0);
        R.SetReducedAccuracy(true);
        Avg.ActMinStdDev += 0.5 * Avg.MinStdDev;
        Avg.ActMinStdDevIncs += 1;
        // Once per episode of restarts; a good result re-arms it.
        if (!FMixedPhaseErrorPosted.exchange(true))
            PostErrorMessage(KQProcessTexts().SErrMsgMeasuring, 0);
        DebugOutFmt(QStringLiteral("AvgMixedPhiSenser Reset: %dx"),
                    {int(std::nearbyint(Avg.ActMinStdDev / Avg.MinStdDev))}, true);
    } else if (Avg.IsAccurate) {
        FMixedPhaseErrorPosted.store(false);
    }
    // 3.
    Avg.MaxNrOfRetries = 0;
    // Stored with the sign reversed: a shift of 0.5 with a correction of 0.1 enters as -0.4.
    // CalcMixedData negates the value again when it calls CalcComponentsBase.
    Avg.AddVal(-(PhaseShift - PhaseShiftCorrection.load()));
    R.Values.PhiSensorMixed = Avg.MeanVal();
}

void TKQGlobal::SetNANResults(TKQResultsExt& AResults)
{
    const double nan = std::nan("");
    // Everything becomes NaN first, so a value not filled in below cannot pass for a measured one.
    // AResults must not be KQResults itself, or the values copied from it would be gone already.
    AResults.SetValues(nan);
    TKQFreqVariationBase& fv = FreqVar();
    RKQgDResults& V = AResults.Values;
    const RKQgDResults& K = KQResults->Values;
    V.UEff = K.UEff;
    V.URefSensorEff1st = fv.GetRefSensorMean();
    V.UTestSensorEff1st = fv.GetTestSensorMean();
    V.PhiSensorMixed = fv.GetMeanPhase();
    V.Frequency = ACSourceFrequency();
    V.MainsFrequency = K.MainsFrequency;
    V.RefADCMax = K.RefADCMax;
    V.RefADCMin = K.RefADCMin;
    V.TestADCMax = K.TestADCMax;
    V.TestADCMin = K.TestADCMin;
    V.AmpCurrentEff = K.AmpCurrentEff;
    V.AmpCurrentPhi = K.AmpCurrentPhi;
    V.TemperatureCorrection = K.TemperatureCorrection;
}

bool TKQGlobal::CalcMixedData()
{
    return CalcMixedData(CalcRecords());
}

// Evaluates one block in a mixed mode. It returns false only when a result set, the data or an
// average is missing; a phase shift that is not yet available still returns true, with substitute
// values in MixedResults.
bool TKQGlobal::CalcMixedData(const TKQBlockContext& Block)
{
    if (!KQResults || !MixedResults || !UIData)
        return false;
    T63xxDeviceAbstract* dev = MeasDevice;
    std::lock_guard<TKQResultsExt> l(*KQResults);
    TKQResultsExt& R = *KQResults;
    RKQgDResults& V = R.Values;
    TKQFreqVariationBase& fv = FreqVar();
    const TConnection conn = ConnectionOf(Block.Settings);
    const bool freqVar = IsDetectPhiSensorFreqVariation.load();
    // The block's records with the gains of the ranges active for this block
    // (the automatic range may have switched since the last calculation).
    Components.ApplyGains();
    const TCalcSettings cs = Components.In.CalcSettings;
    // 1.
    const double fM = dev ? dev->DACFrequency() : 0;
    TRunningAverage* above = R.AvgPhiSensorMixedAbove.get();
    TRunningAverage* mixed = R.AvgPhiSensorMixed.get();
    if (!above || !mixed)
        return false;
    // The permitted deviation is ten times the limit of the average in use, for example 0.2 for a
    // MinStdDev of 0.02.
    const double maxPos = 10 * (IsDetectPhiSensorMixedAbove.load() ? above->MinStdDev : mixed->MinStdDev);
    // 2.
    double phaseShift = 0, dev2 = 0;
    // The request passes through a local variable, and what the calculation leaves in it is
    // written back.
    bool reset = ResetMixedBuffer.load();
    const bool ok = R.CalcMixedPhaseShiftV2(cs, fM, UIData.get(), MixedBufferBlocks, maxPos, phaseShift, dev2, reset);
    ResetMixedBuffer.store(reset);
    const int sw = std::clamp(int(cs.CapSwitch), 0, 3);
    if (ok) {
        // a.
        LastMixedCalc.store(TickCount());
        if (IsDetectPhiSensorMixed.load() && !freqVar) {
            // b.
            if (WasStabilized())
                R.MixedUEffRef = cs.RefComponent[sw] * 2 * Pi * fM * V.UEff * Components.In.Ref.ActShunt *
                                 Components.In.Ref.ActShuntCorr;
            AddMixedPhase(*above, phaseShift);
            // Needs the preceding AddMixedPhase, which has just written the new mean to
            // PhiSensorMixed.
            V.PhiSensor = V.PhiSensorMixed;
            V.UTestSensorEff1st = R.MixedUEffTest;
            V.URefSensorDC = 0;
            V.UTestSensorDC = 0;
            CalcComponentsBase(R, -V.PhiSensor);
        } else if (freqVar) {
            // c.
            V.URefSensorDC = 0;
            V.UTestSensorDC = 0;
            AddMixedPhase(*mixed, phaseShift);
        }
        // d.
        const bool external = Block.Settings.ExternalACSource;
        const bool hvOn = IsHVOn();
        // The method steps the frequency only of the instrument's own source. Calibration is
        // admitted even with the high voltage off or another mode active; in all other cases the
        // method is only checked.
        if (AllowFrequencyVariation.load() && !IsMeasuringStopped() && !external &&
            ((hvOn && freqVar) || IsCalibrating()))
            fv.FreqVariationStep();
        else
            fv.CheckFreqVariation();
        // e., f.
        if (freqVar) {
            if (R.IIRFilter_UEff)
                MixedResults->Values.Ueff_IIR = R.IIRFilter_UEff->AddVal(V.UEff);
            if (fv.ResultReady()) {
                // Must precede the assignments below, which would otherwise be overwritten with
                // NaN.
                SetNANResults(*MixedResults);
                RKQgDResults& M = MixedResults->Values;
                M.UEff = V.UEff;
                M.UPeakSqrt2 = V.UPeakSqrt2;
                M.URefSensorMean = V.URefSensorMean;
                M.UMean = V.UEff;
                M.UTestSensorEff1st = fv.GetTestSensorMean();
                M.URefSensorEff1st = fv.GetRefSensorMean();
                CalcComponentsBase(*MixedResults, -fv.GetMeanPhase());
            } else {
                // Until the combined result is ready, the main results are calculated from the
                // phase they already hold.
                CalcComponentsBase(R, -V.PhiSensor);
            }
        }
        PostToBus(wm_MixedCalculated, 0, 0);
        // g.
        FWasStabilized.store(ACVoltInRange(0.9, false));
    } else {
        // 4. a.
        if (!freqVar)
            mixed->Clear(0, 0, false);
        // b.
        if (!R.HasInterference(conn, 0)) {
            R.CalcEffVoltages(cs, UIData.get());
            V.URefSensorEff1st = V.URefSensorEff;
            CalcComponentsBase(R, -V.PhiSensor);
        }
        // c.
        RKQgDResults& M = MixedResults->Values;
        // The mean comes from the average that the active mode feeds: mixed for frequency
        // variation, above otherwise.
        const double mean = freqVar ? mixed->MeanVal() : above->MeanVal();
        M.PhiSensorMixed = mean;
        M.PhiSensor = mean;
        M.Frequency = ACSourceFrequency();
        M.IRefEff = V.IRefEff;
        M.TemperatureCorrection = V.TemperatureCorrection;
        M.URefSensorEff1st = V.URefSensorEff1st;
        M.UTestSensorEff1st = V.UTestSensorEff1st;
        M.MainsFrequency = V.MainsFrequency;
        M.NoiseCurr[conn][1] = V.NoiseCurr[conn][1];
        M.NoiseFreq[conn][1] = V.NoiseFreq[conn][1];
    }
    // 5.
    MixedResults->Values.UEff = V.UEff;
    return true;
}
