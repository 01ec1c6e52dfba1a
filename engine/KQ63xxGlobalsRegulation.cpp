// Set points, instrument status and the AC voltage and current regulation of
// TKQGlobal.
//
// Safety rules kept here: every AC amplitude written to the device passes
// SetAmplitude (one clamp to 0 .. DACFullScale, also for not-a-number);
// a set point that is not a finite number is refused; a measured value that
// is not a finite number never moves the DAC; SetHVOff cannot run twice at
// once (atomic test-and-set) and, off the main thread, waits by sleeping.
//
// Threads: the regulation, the status update and the no-signal check run in
// the capture thread (the main thread under simulation); the set points and
// the high-voltage switch run in their callers' threads. The regulation
// state (RegState) belongs to the one evaluating thread; set points and
// flags shared with the setters are atomics.
#include "engine/KQ63xxGlobals.h"

#include "core/Format.h"
#include "core/WinTools.h"
#include "engine/KQResults.h"
#include "platform/Clock.h"
#include "core/MathConsts.h"

#include <cmath>

using KQMath::TwoPi;

namespace {

// Milliseconds since a tick taken earlier (every tick here lies in the
// past), correct across the wrap of the counter.
int64_t Elapsed(uint32_t start) { return int64_t(TicksSince(start)); }


// Clears a flag when a scope ends, however it ends.
struct TClearOnExit {
    // A reference, so the flag must outlive the scope. Create the object only after the flag has
    // been won, or it would clear a flag that another thread holds.
    std::atomic<bool>& Flag;
    ~TClearOnExit() { Flag.store(false); }
};

}  // namespace

// Returns a copy made under the results lock, so its fields belong together and the caller holds
// no lock afterwards. Take one copy per calculation instead of calling this for each field.
// Without a results object the caller gets a default-constructed record.
RKQgDResults TKQGlobal::WorkingValues() const
{
    if (!KQResults)
        return RKQgDResults();
    std::lock_guard<TKQResultsExt> l(*KQResults);
    return KQResults->Values;
}

// Same pattern as WorkingValues, but on the second results object. ActMeasValue takes its readings
// from here, while most tests in the regulation use the working values, so the two can differ at a
// given moment.
RKQgDResults TKQGlobal::CopiedValues() const
{
    if (!CopyKQResults)
        return RKQgDResults();
    std::lock_guard<TKQResultsExt> l(*CopyKQResults);
    return CopyKQResults->Values;
}

// The limits are applied before the cast because converting a negative or too large double to
// uint32_t is undefined. The cast drops the fraction, 12.9 becoming 12, so callers that want
// rounding must round first.
void TKQGlobal::SetAmplitude(double Value)
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return;
    const double fs = double(dev->DACFullScale());
    // Not a number and everything below 0 become 0.
    const double v = Value > 0 ? std::min(Value, fs) : 0.0;
    dev->SetDACAmplitude(uint32_t(v));
}

// ---------------------------------------------------------------------------
// Conversions

double TKQGlobal::GetDACValue(double ACValue)
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return 0;
    const double FS = double(dev->DACFullScale());
    // The operating mode selects the scale. With the current booster a value of 100 gives 97 % of
    // full scale; otherwise, outside calibration, MaxSystemACVoltage corresponds to full scale. In
    // the calibration modes the source's own effective maximum does.
    const TFWOPMode op = OpMode();
    double r = 0;
    if (op != opCalDC && op != opCalAC) {
        if (NominalCapSwitch() == capCurrentBooster)
            r = FS * 0.97 * ACValue / 100;
        else
            r = ACValue / MaxSystemACVoltage() * FS;
    } else {
        const double eff = ACSDevice ? ACSDevice->ACSMaxVoltageEff() : dev->ACSMaxVoltageEff();
        // At frequency 0 the count FS stands for zero volts: a value of +eff gives 2 * FS and -eff
        // gives 0. That is why this branch returns before the limits below, which would cut off
        // its upper half.
        if (ACSourceFrequency() == 0)
            return FS + ACValue / eff * FS;  // direct-voltage calibration: not limited
        r = ACValue / eff * FS;
    }
    // Written as a negated comparison so that not-a-number, for instance from 0 / 0, also ends as
    // 0.
    if (!(r > 0))
        return 0;
    return std::min(r, FS);
}

// Computes the ADC count that the simulated input should show for a given value, so it returns 0
// on real hardware. Results are capped at fs - 1, the highest code.
double TKQGlobal::GetADCValue(double ACValue)
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!Simulation || !dev)
        return 0;
    const double fs = double(dev->ADCFullScale());
    const double maxVolt = dev->ADCMaxVolt();
    const double frequency = WorkingValues().Frequency;
    // Ref and Test are used under the range lock up to the return. The frequency was fetched
    // before, so the results lock and this lock are not held together here.
    std::lock_guard<std::recursive_mutex> r(FRangeLock);
    if (!Ref || !Test)
        return 0;
    // The value times shunt and gain is the voltage at the converter. For example 0.01 with a
    // shunt of 100 and a gain of 2 gives 2, a fifth of full scale when ADCMaxVolt is 10.
    if (RegulationMode() == rmCurrent)
        return std::min(ACValue * Test->ActShunt() * Test->ActGainStage().GainFact * fs / maxVolt, fs - 1);
    const double a = GetRefCapacitor() * Ref->ActShunt() * TwoPi * frequency * Ref->ActShuntStage().GainFact;
    // Guards the 1 / a below, which a zero frequency, capacitor or shunt would make infinite.
    if (std::fabs(a) < 1e-15)
        return 0;
    // The term 1 / (1 / a + 1) equals a / (1 + a): close to a while a is small, 0.5 at a = 1, and
    // approaching 1 for large a.
    return std::min(std::sqrt(2.0) * 2 * ACValue * 1 / (1 / a + 1) * fs / maxVolt * Ref->ActGainStage().GainFact,
                    fs - 1);
}

// Derives the generator frequency from the set frequency and keeps it at least MinDeltaFreq above
// a mains frequency that lies close by. With a MinDeltaFreq of 2, mains at 50 and a set frequency
// of 49, the result is 52. Without noise reduction or simulation the set frequency is returned
// unchanged.
double TKQGlobal::GetDACFrequency()
{
    const double f0 = ACSourceFrequency();
    if (!(AutoDetectNoiseReduction.load() || Simulation))
        return f0;
    T63xxDeviceAbstract* dev = MeasDevice;
    const double minDelta = ReadSettings().MinDeltaFreq;
    const double fm = double(WorkingValues().MainsFrequency);
    const double w = 1.5 * minDelta;
    const bool nearMains = std::fabs(fm - f0) <= w;
    double f = f0;
    // Starting from the frequency already in use keeps the generator still while the mains drifts.
    // With the generator at 52 and mains falling from 50 to 49.9, the distance is 2.1 and the sum
    // is again 52; from f0 the result would follow each drift.
    if (!Simulation && nearMains && dev && std::fabs(dev->DACFrequency() - f0) <= w)
        f = dev->DACFrequency();
    double result = f0;
    if (nearMains) {
        result = fm + std::max(std::fabs(fm - f), minDelta);
    } else if (fm != 0 && std::fabs(f0 / 5 - std::nearbyint(f0 / 5)) <= 0.01) {
        // Away from the mains, only set frequencies within 0.05 of a multiple of 5 are shifted: 60
        // becomes 62 with a MinDeltaFreq of 2, while 61 stays 61. A mains frequency of 0 skips
        // this shift.
        result = f0 + minDelta;
    }
    // While the frequency variation runs in simulation, the device's present frequency wins, so
    // this function does not undo the variation.
    if (Simulation && IsDetectPhiSensorFreqVariation.load() && dev)
        result = dev->DACFrequency();
    return result;
}

// Selects the reading that the regulation compares with its target: IRefEff in current mode, the
// filtered Ueff_IIR under strong interference near the set point, and UEff otherwise. Measuring
// with an external source and AC calibration use UEff directly.
double TKQGlobal::ActMeasValue()
{
    const RKQgDResults c = CopiedValues();
    double v = c.UEff;
    const TFWOPMode op = OpMode();
    if (!((ExternalACSource() && op == opMeasure) || op == opCalAC)) {
        if (RegulationMode() == rmCurrent) {
            v = c.IRefEff;
        } else if (RefACVoltage() > 0 &&
                   std::fabs(ACSourceFrequency() - double(WorkingValues().MainsFrequency)) <= 10 &&
                   HasInterferenceRef()) {
            const double cn = GetRefCapacitor();
            // Turns the noise current into the voltage it would cause across the reference
            // capacitor. A zero capacitor or frequency together with zero noise gives
            // not-a-number, which fails the comparisons below and leaves UEff in use.
            const double a = c.NoiseCurr[ActConnection()][0] / (cn * TwoPi * c.Frequency);
            // The filtered value is taken only when twice the noise voltage exceeds both the
            // distance to the set point and the gap between the two readings. With a = 30, a set
            // point of 1000, UEff 950 and Ueff_IIR 990, 60 exceeds 50 and 40, so 990 is used.
            if (2 * a > RefACVoltage() - v && 2 * a > std::fabs(c.Ueff_IIR - c.UEff))
                v = c.Ueff_IIR;
        }
    }
    // Covers a selected reading that is not a number. UEff can be one as well, so callers still
    // have to test the result, as DoAutoVoltage does.
    if (std::isnan(v))
        v = c.UEff;
    return v;
}

// While the high-voltage limit is active the reference is the ramped target that DoAutoVoltage
// last stored; otherwise it is the full set point, even if the ramp has not reached it.
double TKQGlobal::ActRefValue()
{
    return SeamFlag(Seams.IsHVVoltageLimit) ? FActRefValue.load() : RefACVoltage();
}

// ---------------------------------------------------------------------------
// Set points

bool TKQGlobal::SetACVoltage(double AValue, bool AdjustRef)
{
    // A set point that is not a number is refused; below 0 it is 0.
    if (!std::isfinite(AValue))
        return false;
    AValue = std::max(0.0, AValue);
    T63xxDeviceAbstract* dev = MeasDevice;
    // 1.
    const double old = RefACVoltage();
    // The tolerance is relative with a floor of 1e-12: at 1000 it is 1e-9, and from 0 the floor
    // applies. This keeps rounding noise from restarting the regulation.
    const bool changed =
        std::fabs(old - AValue) > std::max(1e-12, 1e-12 * std::min(std::fabs(old), std::fabs(AValue)));
    // 2.
    if (AdjustRef && changed) {
        // Measuring and simulation use the smaller of the user's and the system's limit. In other
        // modes the source's maximum counts, and without a separate source the limit stays 0,
        // which makes the set point 0.
        double limit = 0;
        if ((dev && dev->OpMode() == opMeasure) || Simulation)
            limit = std::min(UserMaxACVoltage(), MaxACVoltage());
        else
            limit = ACSDevice ? ACSDevice->ACSMaxVoltageEff() : 0;
        // The set point must be stored before the reset is requested, because DoAutoVoltage
        // answers the request by loading its ramp from RefACVoltage.
        SetRefACVoltage(std::min(AValue, limit));
        ResetAutoVoltage();
        ResetDetection();
        SetIsAutoVoltageActive(true);
    }
    // 3.
    if (Simulation)
        RegenerateSimSignal();
    // 4.
    if (dev) {
        // In these cases the voltage goes straight to the source. It is read back through
        // RefACVoltage, so the limited set point is sent and not the caller's AValue. In normal
        // measuring nothing is written here, as DoAutoVoltage moves the amplitude.
        if (dev->OpMode() != opMeasure || (Simulation && !ExternalACSource())) {
            if (ACSDevice)
                ACSDevice->SetDACVoltageEff(RefACVoltage());
        } else if (Is6390Family() && (!IsHVOn() || ExternalACSource())) {
            SetAmplitude(0);
        }
    }
    // 5.
    if (changed)
        SettingsChanged(false, lpAutoVoltageChanged);
    return false;
}

// Limits the set point and, outside measuring or under simulation, drives the source at once. When
// measuring with the high voltage on and an internal source, only the set point changes and
// DoAutoCurrent does the rest.
bool TKQGlobal::SetACCurrent(double AValue, bool AdjustRef)
{
    if (!std::isfinite(AValue))
        return false;
    AValue = std::max(0.0, AValue);
    // 1.
    DebugLog(1, 0, QStringLiteral("SetACCurrent\t %s\r\n"), {QString::number(AValue)});
    // The source only ever gets the limited value.
    const double limited = std::min(AValue, MaxACCurrent());
    // 2.
    if (AdjustRef) {
        SetRefACCurrent(limited);
        // Set points are never negative, so -1 matches none of them and DoAutoCurrent cannot take
        // the new value for one that has already settled.
        FOldACRefCurr.store(-1);
        ResetAverages(true);
    }
    // 3.
    if (OpMode() != opMeasure || Simulation)
        SetAmplitude(std::trunc(GetDACValue(limited)));
    else if (!IsHVOn() || ExternalACSource())
        SetAmplitude(0);
    // 4.
    SettingsChanged(false, lpByNormalOp);
    return false;
}

// Refuses a value outside the configured range; the negated test also refuses not-a-number. For a
// real change the amplitude is lowered before the frequency moves and the regulation then builds
// the voltage up again. An unchanged value leaves the source alone but still reports
// lpFrequencyChanged.
void TKQGlobal::SetACSourceFrequency(double Value)
{
    T63xxDeviceAbstract* dev = MeasDevice;
    const TKQSettings S = ReadSettings();
    // 1.
    if (!(Value >= S.MinFrequency && Value <= S.MaxFrequency))
        return;
    // 2.
    const double old = ACSourceFrequency();
    const bool changed = Value != old;
    // A large jump, a power ratio error or an amplifier current limit all call for the stepwise
    // ramp-down instead of the small reduction.
    const bool big = std::fabs(old - Value) > S.ResetDACDeltaFreq || SeamFlag(Seams.IsPowerRatioError) ||
                     SeamFlag(Seams.IsAmplifierCurrentLimit);
    // 3.
    if (changed && dev) {
        // Stored before the calls to GetDACFrequency below, which start from the set frequency.
        FACSourceFrequency.store(Value);
        if (Seams.PwrAmpReset)
            Seams.PwrAmpReset();
        CreateExtractedData();
        if (Simulation) {
            dev->SetDACFrequency(GetDACFrequency());
            const double ref = RefACVoltage();
            // The simulated regulation runs once with half the set point, and the full value is
            // put back right afterwards.
            if (big)
                SetRefACVoltage(ref / 2);
            CreateExtractedData();
            RegenerateSimSignal();
            DoAutoVoltage();
            SetRefACVoltage(ref);
        } else {
            uint32_t a = 0;
            if (big) {
                // Steps down to two thirds, then to a third of that, and the final write uses a =
                // 0: 9000, 6000, 2000, 0. The 64-bit product keeps the doubling from overflowing.
                SetAmplitude(double(uint64_t(dev->DACAmplitude()) * 2 / 3));
                DelayMs(200);
                SetAmplitude(double(dev->DACAmplitude() / 3));
                DelayMs(200);
            } else if (dev->OpMode() == opMeasure) {
                // A small change while measuring keeps 95 % of the amplitude, for example 10000
                // becomes 9500. In other modes a stays 0 and the source restarts from nothing.
                a = uint32_t(uint64_t(ACSDevice ? ACSDevice->DACAmplitude() : dev->DACAmplitude()) * 19 / 20);
            }
            FAutoVoltFreqFactor.store(1.0);
            ResetAutoVoltage();
            T63xxDeviceAbstract* acs = ACSDevice ? ACSDevice : dev;
            // Amplitude and frequency go out in one call, which does not pass through
            // SetAmplitude, so the full-scale limit is applied here.
            acs->SetDACAmpFreq(std::min(a, acs->DACFullScale()), GetDACFrequency());
            ResetDetection();
            ResetAverages(true);
        }
    }
    // 4.
    SettingsChanged(false, lpFrequencyChanged);
}

// Moves only the generator and leaves the stored set frequency alone. ForceIt overrides both the
// check for an equal frequency and the restriction to measuring mode, but not the check for a
// finite value.
void TKQGlobal::SetACFrequencyDirect(double Value, bool ReduceVoltage, bool ForceIt)
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev || !std::isfinite(Value))
        return;
    if (!ForceIt && dev->DACFrequency() == Value)
        return;
    if (dev->OpMode() != opMeasure && !ForceIt)
        return;
    // The present amplitude is sent again with the new frequency unless ReduceVoltage asks for 0.
    const uint32_t a = ReduceVoltage ? 0 : std::min(dev->DACAmplitude(), dev->DACFullScale());
    FAutoVoltFreqFactor.store(1.0);
    dev->SetDACAmpFreq(a, Value);
    ResetAutoRange(2);
}

// ---------------------------------------------------------------------------
// High voltage

void TKQGlobal::SetHVOn()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    // 1.
    DiscardNoSignalMsgCx = DiscardNoSignalMsgCn = DiscardAccuracyMsg = DiscardACSLevelReached = false;
    // 2.
    if (ExternalACSource() && !Simulation && KQModel != 6350)
        return;
    // 3.
    SetEnableAutoRange(true);
    // These resets come before the alarm check, so they take effect even when an alarm then
    // prevents the switch-on.
    SetIsDetectPhiSensorFreqVariation(false);
    ResetDetection();
    ResetAutoVoltage();
    if (Seams.PwrAmpReset)
        Seams.PwrAmpReset();
    // 4.
    if (IsAlarm(true) || !dev)
        return;
    // 5.
    if (Is6390Family())
        CheckNoiseReduction();
    // 6.
    FActRefValue.store(0);
    // The device is switched first and FIsHVOn follows. The flag has to be set before SetACVoltage
    // runs below, because that method decides by IsHVOn whether to force the amplitude to 0.
    dev->SetHVOn(true);
    dev->SetDACFrequency(GetDACFrequency());
    FIsHVOn.store(true);
    // 7.
    if (IsCBConnected())
        DelayMs(1000);
    // 8.
    SetACVoltage(RefACVoltage(), true);
    // 9.
    SettingsChanged(false, lpStatusChanged);
}

// Ramps the source down, then switches the high voltage off. It is also called from the
// regulation, the status update and the no-signal check. A second caller returns at once and does
// not wait for the ramp, so on return the voltage may still be falling.
void TKQGlobal::SetHVOff()
{
    // 1. One switch-off at a time.
    if (FHVOffBusy.exchange(true))
        return;
    // Created only after the exchange has won the flag; a caller turned away above must not clear
    // it.
    TClearOnExit busy{FHVOffBusy};
    T63xxDeviceAbstract* dev = MeasDevice;
    const TKQSettings S = ReadSettings();
    // 2.
    if (!dev || !(Simulation || !S.ExternalACSource || KQModel == 6350))
        return;
    // From here DoAutoVoltage holds and DoAutoCurrent leaves the source alone, so neither raises
    // the amplitude against the ramp.
    FIsPendingHVOff.store(true);
    // Destroyed before busy, so the pending state has ended by the time another switch-off can
    // start.
    TClearOnExit pending{FIsPendingHVOff};
    const bool wasOn = dev->IsHVOn();
    // Ramp down (DelayMs sleeps off the main thread).
    if (S.ResonatingInductanceEnabled) {
        // Each factor applies to the amplitude already reduced, so 10000 falls to 8000, 4800, 1920
        // and 384 in steps of 200 ms.
        for (int n = 4; n >= 1; --n) {
            SetAmplitude(std::nearbyint(double(dev->DACAmplitude()) * n / 5));
            DelayMs(200);
        }
    } else {
        SetAmplitude(double(dev->DACAmplitude() / 3));
        DelayMs(200);
    }
    // The set point itself is cleared only if ResetACRefVoltage is set. Otherwise it survives, and
    // the next SetHVOn passes it to SetACVoltage again.
    SetACVoltage(0, S.ResetACRefVoltage);
    FIsHVOn.store(false);
    if (Simulation && dev->HVOn())
        RegenerateSimSignal();
    dev->SetHVOn(false);
    SetIsDetectPhiSensorFreqVariation(false);
    // Listeners are told only when the device was really on; under simulation they are told each
    // time.
    if (wasOn || Simulation)
        SettingsChanged(false, lpStatusChanged);
}

// ---------------------------------------------------------------------------
// Status update and no-signal supervision

bool TKQGlobal::DoUpdateStatus()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return false;
    // 1.
    if (StatusTicks.load() == 0)
        StatusTicks.store(TickCount());
    // 2.
    bool result = false;
    // StatusTicks starts at the first call and is renewed only after a refresh. Once 501 ms have
    // passed, each further block tries again until one brings a new status.
    if (Elapsed(StatusTicks.load()) >= 501) {
        // The status poll's thread refreshes a connected unit's status: a
        // block never waits for the unit's replies and reacts to each status
        // it brought once. Otherwise (no poll thread, the unit not connected
        // yet) the block refreshes it; the device keeps the time of its last
        // refresh, so this path and the status poll together never refresh
        // it more often than every 501 ms, and never twice at once.
        if (StatusPollServesUnit()) {
            const uint32_t refreshes = dev->StatusRefreshes();
            // Swaps in the new count and compares it with the old one. Going from 7 to 9 gives one
            // reaction, and the next block, again seeing 9, gives none. Testing for a difference
            // also works when the counter wraps.
            result = FStatusRefreshesSeen.exchange(refreshes) != refreshes;
        } else {
            result = dev->UpdateStatusIfDue(StatusRefreshInterval);
            // Keeps the seen count in step, so that a later change to the poll thread does not
            // react again to a status already handled here.
            FStatusRefreshesSeen.store(dev->StatusRefreshes());
        }
        if (result) {
            DoOverflowReaction();
            StatusTicks.store(TickCount());
        }
    }
    // 3.
    UpdateLoadDeviceSettings(false);
    // Until the hardware settings have been read or have failed, three more steps run per block,
    // which makes four in all.
    if (!dev->IsHWSettingsRead() && !dev->HWSettingsFailed())
        for (int i = 0; i < 3; ++i)
            UpdateLoadDeviceSettings(false);
    // 4.
    dev->UpdateDbgInfo();
    UpdateCyclicKeyStroke();
    // 5.
    if (Is6390Family() && IsHVOn() && IsAlarm(true))
        SetHVOff();
    return result;
}

// Reports a missing Cn or Cx signal once it has lasted T milliseconds. CnTicks and CxTicks hold
// the time of the last good moment: each call that finds the condition broken restarts them, so
// only an uninterrupted loss counts. With the high voltage off both restart.
void TKQGlobal::CheckNoSignal()
{
    const uint32_t now = TickCount();
    // 1.
    if (CnTicks.load() == 0 || !IsHVOn())
        CnTicks.store(now);
    if (CxTicks.load() == 0 || !IsHVOn())
        CxTicks.store(now);
    // 2.
    if (FNoSignalBusy.exchange(true))
        return;
    // Releases the check on each return below; a caller that found it busy has only touched the
    // ticks above.
    TClearOnExit busy{FNoSignalBusy};
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return;
    const TKQSettings S = ReadSettings();
    // 3.
    const uint32_t T = (Is6390Family() && KQModel != 6350 && CalcSettings().CapSwitch == capExtern) ? 5000 : 12000;
    // 4.
    CheckNoSignalCx(T);
    // 5.
    const RKQgDResults V = WorkingValues();
    // Read once so that both tests below judge the same state.
    const bool hasFrequency = HasFrequency();
    // The averaged phase sensor's error is cleared unless a real measurement is running: measuring
    // mode, high voltage on, test current above its level, a frequency present, and either an
    // external source or a set point above 0.
    if (!(dev->OpMode() == opMeasure && IsHVOn() && V.ITestEff > S.NoSignalCxLevel && hasFrequency &&
          (S.ExternalACSource || RefACVoltage() > 0)) &&
        KQResults) {
        std::lock_guard<TKQResultsExt> l(*KQResults);
        if (KQResults->AvgPhiSensor)
            KQResults->AvgPhiSensor->ResetError();
    }
    // 6.
    const double level = NominalCapSwitch() == capCurrentBooster ? 0.05 : S.NoSignalCnLevel;
    // An amplitude or reference of 0 does not count as a lost signal, since no current is expected
    // then. An IRefEff that is not a number fails the comparison and restarts the wait.
    if (!DiscardNoSignalMsgCn.load() && IsHVOn() && dev->DACAmplitude() != 0 && hasFrequency &&
        V.IRefEff < level && !S.ExternalACSource && ActRefValue() > 0) {
        // CnTicks is not restarted after the message, so it is posted on each further call until
        // the condition ends or DiscardNoSignalMsgCn is set. On the 6390 family switching off ends
        // it.
        if (Elapsed(CnTicks.load()) > int64_t(T)) {
            PostToBus(wm_ShowNoSignalCn, 0, 0);
            if (Is6390Family())
                SetHVOff();
        }
    } else {
        CnTicks.store(TickCount());
    }
}

// Decides between waiting on and restarting the wait for the Cx message. T is the time in
// milliseconds that the loss must last; CheckNoSignal passes the same value it uses for Cn.
void TKQGlobal::CheckNoSignalCx(uint32_t T)
{
    T63xxDeviceAbstract* dev = MeasDevice;
    const bool external = ExternalACSource();
    const bool noCn = NoSignalCn.load(), noCx = NoSignalCx.load();
    const bool discard = DiscardNoSignalMsgCx.load();
    // The clear case: internal source on, frequency present, reference signal there and only Cx
    // missing. The wait simply runs on, without the amplitude tests further down.
    if (!external && IsHVOn() && noCx && !noCn && HasFrequency() && !discard) {
        if (Elapsed(CxTicks.load()) > int64_t(T)) {
            DebugOut(QStringLiteral("No Signal Cx : Internal Source"), true);
            PostToBus(wm_ShowNoSignalCx, 0, 0);
        }
    } else if (noCn || !noCx || discard) {
        // A missing Cn restarts the wait too, so a Cx message does not appear while the reference
        // signal itself is absent.
        CxTicks.store(TickCount());
    } else if (Is6390Family() && !external &&
               (!IsHVOn() || (dev && dev->DACAmplitude() <= 40) || IsDetectPhiSensorMixed.load() ||
                (HasInterferenceRef() && dev && dev->DACAmplitude() <= 500))) {
        // With the internal source off, at 40 counts or less, during mixed detection, or at up to
        // 500 counts under interference, a weak Cx signal proves nothing, so the wait starts
        // again.
        CxTicks.store(TickCount());
    } else if (Elapsed(CxTicks.load()) > int64_t(T)) {
        // Reached with an external source, or with an internal one that shows no frequency or is
        // switched off, provided none of the exceptions above applied.
        DebugOut(QStringLiteral("NoSignal Cx"), true);
        PostToBus(wm_ShowNoSignalCx, 0, 0);
    }
}

void TKQGlobal::SetConnection(TConnection AConnection)
{
    T63xxDeviceAbstract* dev = MeasDevice;
    bool same = false;
    // Comparing and assigning in the same call makes "same" describe exactly the value that was
    // replaced.
    WriteSettings([&](TKQSettings& s) {
        same = s.actConnection == int(AConnection);
        s.actConnection = int(AConnection);
    });
    if (same)
        return;
    if (Simulation)
        SettingsChanged(false, lpByConnection);
    const TKQSettings S = ReadSettings();
    // The internal source restarts its regulation at the present amplitude, with the frequency
    // worked out afresh. An external source or a resonating inductance skips this step.
    if (dev && !S.ExternalACSource && !S.ResonatingInductanceEnabled) {
        const uint32_t a = std::min(dev->DACAmplitude(), dev->DACFullScale());
        ResetDetection();
        ResetAutoVoltage();
        dev->SetDACAmpFreq(a, GetDACFrequency());
    }
    // Ranges and averages belong to the old connection, so they are reset before the device is
    // switched over.
    ResetAutoRange(2);
    ResetAverages(true);
    if (dev)
        dev->SetConnection(AConnection);
}

void TKQGlobal::acSettingsExecute()
{
    if (Seams.ShowTuningAssistance)
        Seams.ShowTuningAssistance();
}

// Works in the opposite direction to the setters: frequency and voltage already set on the device
// become the set points.
void TKQGlobal::ApplyDACChangeInCalAC()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return;
    // Stored directly and not through SetACSourceFrequency, which would apply the range check and
    // write amplitude and frequency back to the device.
    FACSourceFrequency.store(dev->DACFrequency());
    SetACVoltage(dev->DACVoltageEff(), true);
}

// ---------------------------------------------------------------------------
// Stability tests

void TKQGlobal::ResetAutoVoltage()
{
    // DoAutoVoltage treats a set point equal to this value as settled. As it only gets that far
    // with a target above 0, a 0 here forces a new regulation.
    FOldACRefVolt.store(0);
    FWasStabilized.store(false);
    FIsRegulating.store(false);
    // RegState belongs to the evaluating thread and is not touched here. The flag asks
    // DoAutoVoltage to reset it on its next pass.
    FDoResetAutoVoltage.store(true);
    SetIsAutoVoltageActive(true);
}

// APercent is a fraction, not a percentage: 0.03 means 3 %. With a reference of 1000 and a reading
// of 975 the deviation is 0.025, which is in range. A reference of 0 or a reading that is not a
// number gives false.
bool TKQGlobal::ACVoltInRange(double APercent, bool GetUEff)
{
    const double ref = ActRefValue();
    if (!(ref > 0))
        return false;
    const double m = GetUEff ? WorkingValues().UEff : ActMeasValue();
    return std::fabs((ref - m) / ref) < APercent;
}

// Tells whether the voltage has settled, by relative deviation or by the absolute ACVoltMinLimit,
// whichever is met first. The absolute limit matters at low voltages, where a relative tolerance
// becomes smaller than the reading's noise.
bool TKQGlobal::ACVoltageStabilized()
{
    const TKQSettings S = ReadSettings();
    const double R = RefACVoltage();
    if (KQModel == 6350) {
        const double u = WorkingValues().UEff;
        return R > 0 && (std::fabs((R - u) / R) < 0.001 || std::fabs(R - u) < S.ACVoltMinLimit);
    }
    if (S.ExternalACSource) {
        // An external source is judged against the plain set point and without asking for the high
        // voltage, since neither the ramp nor the switch here controls it.
        const double m = ActMeasValue();
        return R > 0 && (std::fabs((R - m) / R) < S.ACVoltStabRange || std::fabs(R - m) < S.ACVoltMinLimit);
    }
    const double ref = ActRefValue();
    if (!(ref > 0 && IsHVOn()))
        return false;
    double tol = S.ACVoltStabRange;
    const bool interference = HasInterferenceRef();
    const double f0 = ACSourceFrequency();
    // Under these conditions the configured tolerance is replaced altogether: 3 % with
    // interference or in simulation, 0.1 % for the rest. ACSInOutRatio is the QVal stored by
    // DoAutoVoltage.
    if (IsDetectPhiSensorMixed.load() || interference || WorkingValues().ACSInOutRatio > 10 || f0 < 35 || f0 > 400)
        tol = (interference || Simulation) ? 0.03 : 0.001;
    const double m = ActMeasValue();
    return std::fabs((ref - m) / ref) < tol || std::fabs(ref - m) < S.ACVoltMinLimit;
}

// A coarser test than ACVoltageStabilized, with three times the relative tolerance. A set point of
// 0 counts as in range here but not as stabilized there.
bool TKQGlobal::ACVoltageInStabRange()
{
    const TKQSettings S = ReadSettings();
    const RKQgDResults V = WorkingValues();
    const double m = (IsDetectPhiSensorFreqVariation.load() && HasInterferenceRef()) ? V.Ueff_IIR : V.UEff;
    const double R = RefACVoltage();
    return R <= 0 || std::fabs((R - m) / R) < 3 * S.ACVoltStabRange || std::fabs(R - m) < S.ACVoltMinLimit;
}

// Settled means within a relative or an absolute limit b. With the defaults the absolute 2e-8 is
// the wider one below a set point of 2e-4. The booster uses coarser limits, which also replace the
// one for simulation.
bool TKQGlobal::ACCurrentStabilized()
{
    double a = 1e-4, b = 2e-8;
    if (Simulation)
        a = 1e-3;
    if (NominalCapSwitch() == capCurrentBooster) {
        a = 3e-3;
        b = 1e-4;
    }
    const double R = RefACCurrent();
    const double I = WorkingValues().ITestEff;
    // A set point of 0 counts as settled. So does a reading that is not a number, because its
    // comparisons fail, and callers must therefore sort that out first, as DoAutoCurrent does.
    return !(R > 0 && std::fabs((R - I) / R) >= a && std::fabs(R - I) >= b);
}

// ALimit 0 selects ACCurrMinLimit. The same number serves as relative and as absolute limit.
bool TKQGlobal::ACCurrentInStabRange(double ALimit)
{
    const double tol = ALimit != 0 ? ALimit : ReadSettings().ACCurrMinLimit;
    const double R = RefACCurrent();
    const double I = WorkingValues().ITestEff;
    return R <= 0 || std::fabs((R - I) / R) < tol || std::fabs(R - I) < tol;
}

// ---------------------------------------------------------------------------
// Voltage regulation

double TKQGlobal::RampTarget(double X)
{
    TRegulationState& rs = RegState;
    const uint32_t now = TickCount();
    // With NoRamp set the last ramp value is returned as it is, whatever X may be.
    double result = rs.RampValue;
    if (!rs.NoRamp) {
        // Milliseconds times speed per second: at 500 per second and 200 ms the ramp moves by 100,
        // and it stops at X in either direction.
        const double dt = double(Elapsed(rs.RampTicks));
        const double speed = ReadSettings().ACVoltRiseSpeed;
        if (rs.RampValue < X)
            result = std::min(X, rs.RampValue + dt * speed / 1000);
        else
            result = std::max(X, rs.RampValue - dt * speed / 1000);
        result = std::max(0.0, result);
        rs.RampValue = result;
    }
    // The amplifier limits clip only the returned target. RampValue is already stored, so the ramp
    // itself goes on behind the limit.
    if (SeamFlag(Seams.PwrAmpIsOn) && Seams.PwrAmpVoltageLimit) {
        result = std::min(result, Seams.PwrAmpVoltageLimit(ACSourceFrequency()));
        // At the current limit the target drops to the measured value, which leaves no error that
        // would push the output further up.
        if (SeamFlag(Seams.IsAmplifierCurrentLimit))
            result = std::min(X, ActMeasValue());
    }
    // Renewed without a ramp too, so time spent holding does not turn into one large jump when the
    // ramp resumes.
    rs.RampTicks = now;
    return result;
}

// Replaces the normal regulation step under interference by scaling the amplitude with set point
// over reading. The first call only starts a wait; a later call, more than 1000 ms on, makes the
// correction and ends the wait. This leaves the measurement time to follow each step.
void TKQGlobal::RatioCorrection(double UEff, double UeffIIR)
{
    TRegulationState& rs = RegState;
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return;
    if (rs.RatioCorrTicks == 0) {
        // 0 means that no wait is running, so the lowest bit is set to keep a tick count of 0 from
        // looking like that.
        rs.RatioCorrTicks = TickCount() | 1u;
        return;
    }
    if (Elapsed(rs.RatioCorrTicks) <= 1000)
        return;
    rs.RatioCorrTicks = 0;
    // A set point of 1000 at a reading of 800 gives 1.25, which raises an amplitude of 8000 by
    // 2000. A reading of 0 gives infinity and is clamped to 4; 0 / 0 passes the clamp as
    // not-a-number and is caught by the next test.
    const double ratio = std::clamp(RefACVoltage() / UEff, 0.25, 4.0);
    if (!std::isfinite(ratio))
        return;
    const double amp = double(dev->DACAmplitude());
    // Only upward steps are capped at 7000. Downward the ratio limit of 0.25 is the bound, at most
    // three quarters of the amplitude.
    const double step = std::min(std::nearbyint(amp * ratio - amp), 7000.0);
    SetAmplitude(amp + step);
    if (UeffIIR != 0)
        DebugOutFmt(QStringLiteral("HVDACRatioCorr: %.3g %d %.3g %.3g %d"),
                    {ratio, int(dev->DACAmplitude()), UEff, UeffIIR, int(step)}, DebugAutoVoltage.load());
}

// One regulation pass per call. The order matters: reset and ramp first, then the reasons to hold,
// switch off or merely monitor, and only then a change of range or amplitude. Results appear in
// the DAC amplitude, RegState and the shared flags, not in the return value, which is false on all
// paths.
bool TKQGlobal::DoAutoVoltage()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return false;
    TRegulationState& rs = RegState;
    const TKQSettings S = ReadSettings();
    TSettingsSnapshotScope snapshot(*this, S);
    const uint32_t now = TickCount();
    const double FS = double(dev->DACFullScale());
    // 1. Reset.
    const bool resetRequested = FDoResetAutoVoltage.exchange(false);
    // The exchange takes the request and clears it in one step, so a request arriving during this
    // pass is kept for the next one. A RegStartTicks of 0 marks the very first pass.
    if (rs.RegStartTicks == 0 || resetRequested) {
        rs.RegStartTicks = now;
        rs.RampValue = RefACVoltage();
        FIsRegulating.store(false);
        FWasStabilized.store(false);
    }
    // 2. Gate.
    if (dev->OpMode() != opMeasure || S.ExternalACSource || IsCalibrating())
        return false;
    // 3.
    rs.NoRamp = !(IsAutoVoltageActive() || IsDetectPhiSensorFreqVariation.load());
    // Updated before the hold checks, since one of them and ActRefValue itself read this target.
    FActRefValue.store(RampTarget(RefACVoltage()));
    const RKQgDResults V = WorkingValues();
    const bool valid = DataValid();
    const bool hvOn = IsHVOn();
    // 4. Hold.
    const bool powerRatio = SeamFlag(Seams.IsPowerRatioError);
    const bool powerLimit = SeamFlag(Seams.IsPowerLimit);
    // An amplifier current limit holds only when the reading is already within 90 % of the
    // reference; further away the regulation may still work. A reached source level holds only
    // while the target differs from the last settled one.
    const bool hold = !valid || !hvOn || IsPendingHVOff() ||
                      (SeamFlag(Seams.IsAmplifierCurrentLimit) && ACVoltInRange(0.9, false)) || powerRatio ||
                      powerLimit || (SeamFlag(Seams.IsHVVoltageLimit) && ActMeasValue() < FActRefValue.load()) ||
                      (dev->IsACSLevelReached(S.ACSourceLevel) && FActRefValue.load() != FOldACRefVolt.load());
    if (hold) {
        // An integral kept through the hold would be released as a sudden step afterwards.
        rs.VoltIntegral = 0;
        if (!hvOn) {
            rs.RegStartTicks = now;
            // With the high voltage off the ramp waits at 0, so the voltage rises from there at
            // ACVoltRiseSpeed after the next switch-on.
            rs.RampValue = 0;
            FAutoVoltFreqFactor.store(1.0);
        }
        rs.LastRegTicks = now;
        rs.RampTicks = now;
        // Without the hook the limit is infinite and the current comparison cannot trigger.
        const double currentLimit =
            Seams.PwrAmpActCurrentLimit ? Seams.PwrAmpActCurrentLimit() : std::numeric_limits<double>::infinity();
        if (hvOn && (V.AmpCurrentEff > currentLimit || powerLimit)) {
            // At least one count down, whatever the amplitude.
            const double amp = double(dev->DACAmplitude());
            // An amplitude of 1000 goes to 990. At 10, 9.9 would round back to 10, so the second
            // term takes it to 9.
            SetAmplitude(std::min(std::nearbyint(0.99 * amp), amp - 1));
            // The set point comes down to 99 % of the reading as well, or the regulation would
            // climb straight back into the limit.
            if (std::isfinite(V.UEff))
                SetRefACVoltage(std::max(0.0, 0.99 * V.UEff));
            FIsRegulating.store(false);
            return false;
        }
        if (!hvOn) {
            SetAmplitude(0);
            FActRefValue.store(0);
        }
        // The other reasons to hold do not return here. An invalid block or high voltage off is
        // dealt with in steps 7 and 8; what remains carries on with an emptied integral.
        if (powerRatio) {
            FIsRegulating.store(false);
            return false;
        }
    }
    // 5. Regulation off.
    if (!IsAutoVoltageActive()) {
        rs.NoRamp = true;
        if (hvOn) {
            // Without regulation the amplitude is computed directly from the set point and counts
            // as stabilized at once.
            FActRefValue.store(RefACVoltage());
            FWasStabilized.store(true);
            const double a = std::trunc(GetDACValue(RefACVoltage()));
            // The computed value is truncated like the device's whole counts, so the comparison
            // holds and an unchanged amplitude is not written again.
            if (a != double(dev->DACAmplitude()))
                SetAmplitude(a);
        } else if (V.ITestEff > 0.01) {
            SetAmplitude(0);
        }
        return false;
    }
    // 6.
    const double meas = ActMeasValue();
    const double target = FActRefValue.load();
    const double err = target - meas;
    // 7. Off.
    if (!hvOn || !(target > 0)) {
        rs.RampValue = 0;
        rs.NoRamp = true;
        rs.RampTicks = rs.LastRegTicks = now;
        FSimADCCorrection.store(0);
        if (dev->OpMode() == opMeasure && dev->DACAmplitude() != 0) {
            FOldACRefVolt.store(0);
            SetAmplitude(0);
            FIsRegulating.store(false);
            FWasStabilized.store(false);
        }
        return false;
    }
    // 8. Invalid block; a reading that is not a finite number is one too.
    const bool overflow = IsOverflow();
    // Setting LastRegTicks keeps the length of the invalid period out of the integral.
    if (!valid || overflow || !std::isfinite(meas)) {
        rs.LastRegTicks = now;
        if (!valid)
            DebugOut(QStringLiteral("AutoVoltage:IsAutoRanging"), DebugAutoVoltage.load());
        if (overflow)
            DebugOut(QStringLiteral("AutoVoltage:IsOverflow"), DebugAutoVoltage.load());
        return false;
    }
    // 9.
    if (WasStabilized())
        FOldACRefVolt.store(ActRefValue());
    // After stabilization FOldACRefVolt follows the reference on each pass, so the next test leads
    // to monitoring until WasStabilized is cleared.
    const double ref = ActRefValue();
    // 10. Unchanged set point: monitoring.
    if (ref == FOldACRefVolt.load()) {
        if (ACVoltageStabilized()) {
            FWasStabilized.store(true);
            FAutoVoltFreqFactor.store(1.0);
        }
        // Only a deviation of 10 % or more starts the regulation again: at a set point of 1000, a
        // reading of 950 is left alone and 890 is not.
        if (!ACVoltInRange(0.1, false)) {
            FOldACRefVolt.store(0);
            FWasStabilized.store(false);
        }
        // Permits a new range step the next time the regulation starts.
        rs.CurrentStepDone = false;
        rs.VoltIntegral = 0;
        rs.RampValue = RefACVoltage();
        rs.LastRegTicks = now;
        return false;
    }
    // 11. A large error must be seen in three consecutive blocks.
    rs.NoRamp = false;
    // Keeps a single bad block from moving the source. LastRegTicks is not renewed, so the skipped
    // blocks count in the time used by step 21.
    if (std::fabs(err / ref) > 0.2 && rs.BigErrCount < 2) {
        ++rs.BigErrCount;
        return false;
    }
    rs.BigErrCount = 0;
    // 12.
    if (ACVoltageStabilized()) {
        // Marks the set point as settled, which makes the following passes take the monitoring
        // branch in step 10.
        FOldACRefVolt.store(RefACVoltage());
        FIsRegulating.store(false);
        FWasStabilized.store(true);
        rs.LastRegTicks = rs.RegStartTicks = now;
        rs.RampValue = ref;
        rs.RampTicks = now;
        DebugOut(QStringLiteral("ACStabilized WasStabilized = true"), DebugAutoVoltage.load());
        return false;
    }
    // 13.
    const bool interferenceRef = HasInterferenceRef();
    // More than 3 % away and not yet stable, the averages still hold readings from another voltage
    // and would slow the approach.
    if (!ACVoltInRange(0.03, false) && !WasStabilized() && !interferenceRef && KQResults) {
        std::lock_guard<TKQResultsExt> l(*KQResults);
        KQResults->ResetAverage(false);
    }
    FIsRegulating.store(!WasStabilized());
    // 14. Simulation: the simulated device applies the correction.
    if (Simulation) {
        // Far from the set point the slow filter is preset to the set point instead of being left
        // to creep there, at most once in 10 seconds.
        if (interferenceRef && !ACVoltInRange(0.5, false) && KQResults &&
            (rs.IIRResetTicks == 0 || Elapsed(rs.IIRResetTicks) > 10000)) {
            std::lock_guard<TKQResultsExt> l(*KQResults);
            if (KQResults->IIRFilter_UEff) {
                DebugOutFmt(QStringLiteral("KQResults.IIRFilter_Ueff.Reset %.1g s"),
                            {rs.IIRResetTicks ? double(Elapsed(rs.IIRResetTicks)) / 1000.0 : 0.0}, DebugAutoVoltage.load());
                KQResults->IIRFilter_UEff->Reset(RefACVoltage());
                rs.IIRResetTicks = now | 1u;
            }
        }
        // The simulated device gets the error only within 5 % of the reference; further away the
        // correction is 0.
        FSimADCCorrection.store(ACVoltInRange(0.05, false) ? err : 0.0);
        return false;
    }
    // 15. Gain.
    double PPart = S.ResonatingInductanceEnabled ? S.RegVoltIndPPart : S.RegVoltPPart;
    if (interferenceRef)
        PPart /= 4;
    // QVal later scales the gain: up to 7 it divides by the square, so 2 leaves a quarter, and
    // above that by QVal itself, so 10 leaves a tenth. At exactly 0.5 with a TestCapPar of at
    // least 1e-6 the gain is multiplied by 20 instead.
    double QVal = 10;
    const double amp = double(dev->DACAmplitude());
    const double trafo = MaxTrafoACVoltage();
    if (amp != 0 && TrafoSelection() != tsOff && trafo > 0) {
        // Compares the reading with what the transformer should deliver at this amplitude. With
        // trafo 10000 and a tenth of full scale, 1000 is expected, and a reading of 900 gives 0.9.
        QVal = meas / (trafo * amp / FS);
        if (KQResults) {
            std::lock_guard<TKQResultsExt> l(*KQResults);
            // Stored before the lower limit is applied, so ACVoltageStabilized sees the true
            // ratio.
            KQResults->Values.ACSInOutRatio = QVal;
        }
        if (!(QVal >= 0.5))
            QVal = 0.5;
    }
    // 16. No frequency measured.
    if (!HasFrequency() || (interferenceRef && amp < 20)) {
        // Feels its way up by 1 to 5 counts per pass: a QVal of 10 gives 5 counts, 25 gives 2, and
        // 100 gives the least step of 1.
        const double s = std::clamp(50 / QVal, 1.0, 5.0);
        SetAmplitude(std::min(FS, std::trunc(amp + s)));
        DebugOutFmt(QStringLiteral("Autovoltage No Frequency %d QVal %f Freq %f"),
                    {int(dev->DACAmplitude()), QVal, V.Frequency}, DebugAutoVoltage.load());
        rs.CurrentStepDone = false;
        return false;
    }
    // 17. One range step from the expected currents.
    if (!rs.CurrentStepDone && amp >= 20 && RefACVoltage() > V.UEff && EnableAutoRange() && !WasStabilized()) {
        const double f0 = ACSourceFrequency();
        const double w = TwoPi * f0;
        double fr = double(V.MainsFrequency) / f0;
        // The factor is mains over set frequency, but at least 0.8: at 50 Hz mains a set frequency
        // of 25 gives 2 and one of 100 gives 0.8.
        if (!(fr > 0.8))
            fr = 0.8;
        const TConnection c = ActConnection();
        // Current through a capacitor at the final voltage, plus the noise current. For example
        // 1000 at 50 Hz and 1e-10 gives about 3.14e-5. Ranges chosen for this value need not
        // change again during the rise.
        const double expIn = (RefACVoltage() * w * GetRefCapacitor() + V.NoiseCurr[c][0]) * fr;
        const double expIx = (RefACVoltage() * w * std::fabs(V.TestCapPar) + V.NoiseCurr[c][1]) * fr;
        bool changed = false;
        int s1 = 0, g1 = 0, s2 = 0, g2 = 0;
        {
            // The lock covers only the search and the copying of the indices; the hardware is set
            // after it is released.
            std::lock_guard<std::recursive_mutex> r(FRangeLock);
            if (Ref && Test) {
                const double k = std::sqrt(2.0) * AutoRangeState.TestPeakFactor;
                const bool a = Ref->FindRange(k * expIn, expIn);
                const bool b = Test->FindRange(k * expIx, expIx);
                // Both searches have already run at this point. Writing the calls directly into
                // the "or" would skip the second one whenever the first returned true.
                changed = a || b;
                s1 = Ref->ShuntIdx();
                g1 = Ref->GainIdx();
                s2 = Test->ShuntIdx();
                g2 = Test->GainIdx();
            }
        }
        if (changed && !IsDetectPhiSensorMixed.load()) {
            const QString line = FormatV(
                QStringLiteral("%d ExpIn Amp %f V, %f Hz, 0x%x Time %f s Err %f V %f PPart %f ExpIn %.3g ExpIx "
                               "%.3g Cx %.3g QVal %f Shunt Ref %d %d - Test %d %d"),
                std::vector<TFormatArg>{now, V.UEff, V.Frequency, uint32_t(amp), double(Elapsed(rs.RegStartTicks)) / 1000.0, err, rs.VoltIntegral,
                 PPart, expIn, expIx, V.TestCapPar, QVal, s1, g1, s2, g2});
            {
                std::lock_guard<std::mutex> g(FDbgLock);
                FDbgAutoVoltageStr = line;
            }
            DebugOut(line, DebugAutoVoltage.load());
            SetHWRanges(s1, g1, s2, g2, false);
            ResetAutoRange(2);
            SettingsChanged(false, lpAutoVoltageChanged);
        }
        // With an external capacitor the step counts as done only once IRefEff exceeds 2.5e-7;
        // below that it is repeated on a later pass.
        rs.CurrentStepDone = CalcSettings().CapSwitch == capIntern || V.IRefEff > 2.5e-7;
        rs.RegStartTicks = now;
        // The ramp continues from the voltage actually present after the range step.
        rs.RampValue = V.UEff;
        rs.RampTicks = now;
    }
    // 18. One DAC step at most every 500 ms after a change.
    if (Elapsed(rs.RegStartTicks) <= 500)
        return false;
    // 19.
    if (interferenceRef && (IsDetectPhiSensorMixed.load() || amp > 100)) {
        // Interference leaves PI steps aside here; amplitude changes then come from the slower
        // ratio correction alone.
        RatioCorrection(V.UEff, V.Ueff_IIR);
        return false;
    }
    // 20. Gain by load.
    if (QVal == 0)
        PPart = 1;
    else if (V.TestCapPar < 1e-6 || QVal != 0.5)
        PPart = QVal <= 7 ? PPart / (QVal * QVal) : PPart / QVal;
    else
        PPart = 20 * PPart;
    // 21.
    const double dt = std::min(0.5, Elapsed(rs.LastRegTicks) / 1000.0);
    // 22.
    double step = 0;
    // At 10 % deviation or more a doubled proportional step works alone, and the integral is held
    // at 0 so it cannot wind up. Closer in, proportional and integral parts add up.
    if (std::fabs(meas - ref) >= 0.1 * ref) {
        rs.VoltIntegral = 0;
        step = 2 * PPart * err * AutoVoltFreqFactor();
        if (ACVoltInRange(0.3, false))
            FAutoVoltFreqFactor.store(1.0);
    } else {
        step = PPart * err;
        // The whole sum is multiplied by time and IPart, so older contributions fade while that
        // product is below 1. With an integral of 10, a step of 6, 0.5 s and an IPart of 1 the new
        // integral is 8.
        rs.VoltIntegral = (rs.VoltIntegral + step) * dt * S.RegVoltIPart;
        DebugOutFmt(QStringLiteral("%d, RegVoltIPart %f %f %f %f"), {now, S.RegVoltIPart, step, rs.VoltIntegral, dt},
                    DebugAutoVoltage.load());
    }
    rs.LastRegTicks = now;
    // 23.
    const double total = rs.VoltIntegral + step;
    // GetDACValue returns 0 for negative input, so the size is converted here and the sign is
    // applied below. One step is at most a tenth of full scale.
    double d = std::min(GetDACValue(std::fabs(total)), 0.1 * FS);
    // At least one count, or the rounding below could swallow a small correction and the error
    // would remain.
    d = std::max(d, 1.0);
    double next = total > 0 ? amp + d : amp - d;
    next = std::nearbyint(std::max(0.0, next));
    // Restarts the 500 ms wait of step 18, which gives the reading time to follow this change.
    if (next != amp)
        rs.RegStartTicks = now;
    SetAmplitude(std::min(next, FS));
    // 24.
    const QString line = FormatV(
        QStringLiteral("%d AutoVoltage Ref %fV Amp %f, %f, %d CycleTime %d ms Err %f %f PPart %f QVal %f GMV %f "
                       "U_IIR %f WasStab %d FreqFactor %g"),
        std::vector<TFormatArg>{now, ActRefValue(), V.UEff, V.Frequency, int(dev->DACAmplitude()), CycleTime.load(), total, rs.VoltIntegral,
         PPart, QVal, meas, V.Ueff_IIR, int(WasStabilized()), AutoVoltFreqFactor()});
    {
        // The braces release the lock before the same text goes to the debug output.
        std::lock_guard<std::mutex> g(FDbgLock);
        FDbgAutoVoltageStr = line;
    }
    DebugOut(line, DebugAutoVoltage.load());
    return false;
}

// ---------------------------------------------------------------------------
// Current regulation

bool TKQGlobal::DoAutoCurrent()
{
    // The counterpart of DoAutoVoltage for current mode: the same sequence of hold, confirm,
    // settle and step, with its own Curr fields in RegState. The return value is false on all
    // paths, and the effect lies in the amplitude and the flags.
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return false;
    TRegulationState& rs = RegState;
    const TKQSettings S = ReadSettings();
    TSettingsSnapshotScope snapshot(*this, S);
    const uint32_t now = TickCount();
    const double FS = double(dev->DACFullScale());
    // 1.
    FIsRegulating.store(false);
    // An idle source is never driven: only while measuring.
    if (dev->OpMode() != opMeasure)
        return false;
    const RKQgDResults V = WorkingValues();
    // 2. Invalid block or high voltage off; with it off the amplitude is 0,
    // so the next switch-on starts from nothing.
    const bool valid = DataValid();
    if (!valid || !IsHVOn()) {
        rs.CurrIntegral = 0;
        // Keeps the time without regulation from entering the integral when it resumes.
        rs.CurrLastTicks = now;
        if (!IsHVOn()) {
            FOldACRefCurr.store(0);
            if (dev->DACAmplitude() != 0)
                SetAmplitude(0);
        }
        return false;
    }
    const double ref = RefACCurrent();
    // 3. Over-current trip.
    if (IsHVOn() && ref > 0 && V.ITestEff > 1.5 * MaxACCurrent())
        SetHVOff();
    // 4.
    if (IsPendingHVOff()) {
        // Catches a switch-off still running in another thread. When the trip above has completed
        // its own switch-off, the pending flag is already clear again and the IsHVOn test in the
        // next step ends the pass.
        rs.CurrIntegral = 0;
        return false;
    }
    // 6.
    if (!IsHVOn() || !(ref > 0)) {
        if (dev->DACAmplitude() != 0) {
            FOldACRefCurr.store(0);
            SetAmplitude(0);
            rs.CurrIntegral = 0;
            FIsRegulating.store(false);
        }
        return false;
    }
    // A reading that is not a finite number never moves the source.
    if (!std::isfinite(V.ITestEff) || !std::isfinite(V.UEff))
        return false;
    // 5.
    double err = ref - V.ITestEff;
    // 7.
    if (FOldACRefCurr.load() == ref && !ACCurrentInStabRange(0))
        FOldACRefCurr.store(0);
    // Settling and leaving use different limits: ACCurrentStabilized sets this mark in step 9, and
    // ACCurrentInStabRange(0) removes it in step 7. While the mark stands the source is left
    // alone.
    if (FOldACRefCurr.load() == ref)
        return false;
    // 8.
    if (std::fabs(err / ref) > 0.2 && rs.CurrBigErrCount < 2) {
        // Two blocks with an error above 20 % are only counted; the third in a row is acted on.
        ++rs.CurrBigErrCount;
        return false;
    }
    rs.CurrBigErrCount = 0;
    // 9.
    if (ACCurrentStabilized()) {
        // Marks this set point as settled for the check in step 7.
        FOldACRefCurr.store(ref);
        ResetAverages(false);
        FIsRegulating.store(false);
        rs.CurrIntegral = 0;
        std::lock_guard<std::mutex> g(FDbgLock);
        FDbgAutoVoltageStr = QStringLiteral("Current Stabilized");
        return false;
    }
    // 10.
    ResetAverages(false);
    FIsRegulating.store(true);
    const double amp = double(dev->DACAmplitude());
    // The integral works only within 20 % of the set point, and outside that band it is kept at 0.
    const double within = std::fabs(V.ITestEff - ref) < 0.2 * ref;
    if (Simulation) {
        // 11.
        const double dt = std::min(0.5, Elapsed(rs.CurrLastTicks) / 1000.0);
        if (within) {
            rs.CurrIntegral += S.RegCurrIPart * dt * err;
        } else {
            // Far away the error counts double, which makes up for the missing integral.
            err = 2 * err;
            rs.CurrIntegral = 0;
        }
        rs.CurrLastTicks = now;
        // The gain follows the load, measured as voltage over current. At 5 % of the set point or
        // less that quotient is unreliable and a fixed 0.05 of RegCurrPPart is used.
        double P = V.ITestEff > 0.05 * ref ? S.RegCurrPPart * (V.UEff / V.ITestEff / 110 + 1.0 / 11)
                                           : 0.05 * S.RegCurrPPart;
        // The cap takes over at a quotient of 1, where 1 / 110 + 1 / 11 is just a tenth.
        P = std::min(P, S.RegCurrPPart / 10);
        const double total = rs.CurrIntegral + P * err;
        // At least one count; bounded by the amplitude once there is one.
        double d = std::max(GetDACValue(std::fabs(total)), 1.0);
        // A step no larger than the amplitude can at most double it or bring it to 0.
        if (amp > 0)
            d = std::min(d, amp);
        const double next = std::trunc(std::clamp(total > 0 ? amp + d : amp - d, 0.0, FS));
        SetAmplitude(next);
        std::lock_guard<std::mutex> g(FDbgLock);
        FDbgAutoVoltageStr = QStringLiteral(" Amp: ") + QString::number(next) + QStringLiteral(" Err: ") +
                             QString::number(err) + QStringLiteral(" ErrSum: ") + QString::number(rs.CurrIntegral) +
                             QStringLiteral(" ErrPPart: ") + QString::number(P * err) + QStringLiteral(" Corr: ") +
                             QString::number(next - amp);
        return false;
    }
    // 12. No frequency yet: small steps up, never beyond full scale.
    if (!HasFrequency()) {
        SetAmplitude(amp + 10);
        return false;
    }
    // 13.
    const double dt = Elapsed(rs.CurrLastTicks) / 1000.0;
    double P = 7 * S.RegCurrPPart;
    // A larger capacitance needs less gain. With P = 7, a TestCapPar of 1e-6 gives 70, 1e-5 leaves
    // 7, and 1e-3 would give 0.07 and is raised to 0.1. A negative capacitance also ends at 0.1.
    if (std::fabs(V.TestCapPar) > 1e-15)
        P = std::max(0.1, 1e-5 / V.TestCapPar * P);
    if (within)
        rs.CurrIntegral += P * dt * err;
    else
        rs.CurrIntegral = 0;
    rs.CurrLastTicks = now;
    double Q = 0;
    // Q compares the share of the maximum voltage reached with the share of full scale driven. The
    // floor of 0.6 limits the division below to a factor of about 2.8; with an amplitude of 0, Q
    // stays 0 and P becomes 1.
    if (amp != 0)
        Q = std::max(0.6, (V.UEff / MaxSystemACVoltage()) / (amp / FS));
    P = Q != 0 ? P / (Q * Q) : 1;
    P = std::min(P, 50.0);
    const double total = rs.CurrIntegral + P * err;
    // The size is converted without its sign, as in DoAutoVoltage, and held to a tenth of full
    // scale per pass.
    const double d = std::clamp(GetDACValue(std::fabs(total)), 0.0, 0.1 * FS);
    const double next = std::trunc(std::clamp(total > 0 ? amp + d : amp - d, 0.0, FS));
    SetAmplitude(next);
    // Taken after the amplitude has been written, so the device call does not happen under the
    // debug lock.
    std::lock_guard<std::mutex> g(FDbgLock);
    FDbgAutoVoltageStr = QStringLiteral(" Amp: ") + QString::number(next) + QStringLiteral(" PPart: ") +
                         QString::number(P) + QStringLiteral(" Err: ") + QString::number(err) +
                         QStringLiteral(" ErrSum: ") + QString::number(rs.CurrIntegral) +
                         QStringLiteral(" ErrPPart: ") + QString::number(P * err) + QStringLiteral(" QVal: ") +
                         QString::number(Q) + QStringLiteral(" Corr: ") + QString::number(next - amp);
    return false;
}
