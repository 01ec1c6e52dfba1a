// Settings properties of TKQGlobal with their change broadcast, the
// high-voltage state update and the state queries.
//
// A setter broadcasts (SettingsChanged) only on a real change. Values kept in
// the settings file are changed in Settings under the settings file's lock;
// values shared with the capture thread are atomics. What a setter needs of
// later engine parts goes through Seams.
#include "engine/KQ63xxGlobals.h"

#include "core/KQDData.h"
#include "engine/KQFolders.h"
#include "engine/KQResults.h"
#include "platform/Dialogs.h"

#include <QFileInfo>

#include <cmath>
#include <limits>

// ---------------------------------------------------------------------------
// Voltage and current limits

void TKQGlobal::SetMaxSystemACVoltage(double Value)
{
    // The new limit is stored before the record is adjusted, so a reader of the lowered record
    // already finds the matching system limit.
    FMaxSystemACVoltageSet.store(Value);
    WriteSettings([&](TKQSettings& s) {
        // The stored limit is only ever lowered here. With 12000 in the record, a system limit of
        // 10000 changes it to 10000, while one of 15000 leaves 12000 standing.
        if (s.MaxACVoltage > Value)
            s.MaxACVoltage = Value;
    });
}

double TKQGlobal::MaxACVoltage() const
{
    // The flag decides on each call, so an external source has this limit even before
    // SetMaxACVoltage has written the same number into the record.
    if (ExternalACSource())
        return 2000000;
    return ReadSettings().MaxACVoltage;
}

double TKQGlobal::UserMaxACVoltage() const
{
    const double v = ReadSettings().UserMaxACVoltage;
    // 0 in the record: never set, the system limit applies.
    return v > 0 ? v : MaxSystemACVoltage();
}

void TKQGlobal::SetUserMaxACVoltage(double Value)
{
    // Stored as given and not checked here. Zero or a negative value makes UserMaxACVoltage fall
    // back to the system limit, and SetMaxACVoltage applies the new limit the next time it runs.
    WriteSettings([&](TKQSettings& s) { s.UserMaxACVoltage = Value; });
}

double TKQGlobal::ActMaxACVoltage() const
{
    const double v = ReadSettings().ActMaxACVoltage;
    return v > 0 ? v : MaxSystemACVoltage();
}

// Limits the request to the lowest of itself, the user limit and the system limit, then selects
// the transformer tap that covers the result. A request of 12000 with no user limit and a system
// limit of 15000 is stored as 12000 and selects ts15kV. SetOpMode and SetNominalCapSwitch call
// this again with the stored value to bring the tap in line with the device.
void TKQGlobal::SetMaxACVoltage(double Value)
{
    T63xxDeviceAbstract* dev = MeasDevice;
    // 1.
    const TFWTrafoSelection oldTap = TrafoSelection();
    // 2.
    if (ExternalACSource()) {
        WriteSettings([](TKQSettings& s) { s.MaxACVoltage = 2000000; });
        // With an external source the tap stays as it is, so the check for a tap change under high
        // voltage is not needed either.
        return;
    }
    // 3.
    double v = std::min({Value, UserMaxACVoltage(), MaxSystemACVoltage()});
    // 4.
    if (dev && dev->CapSwitch() == capCurrentBooster) {
        // The current booster works on the 200 V tap with a fixed limit of 100; the minimum formed
        // above is replaced.
        v = 100;
        SetTrafoSelection(ts200V);
    } else if (v <= 10000) {
        // The bounds are inclusive: exactly 10000 still uses the 10 kV tap and 10001 the 15 kV
        // one. Above 15000 neither branch applies and the tap is left alone.
        SetTrafoSelection(ts10kV);
    } else if (v <= 15000) {
        SetTrafoSelection(ts15kV);
    }
    // The limited value is kept, not the request. Raising the user or system limit later therefore
    // does not bring the earlier request back; it has to be set again.
    WriteSettings([&](TKQSettings& s) { s.MaxACVoltage = v; });
    // 5. A tap changed under high voltage: the voltage goes off at once,
    // then the operator is told (on the main thread).
    if (TrafoSelection() != oldTap && IsHVOn() && OpMode() == opMeasure && dev && dev->StartupState() == 0) {
        // The high voltage goes off before the dialog opens, because the dialog waits for the
        // operator. DiscardTrafoSwitchMsg suppresses only the message, not the switching off.
        RunInMainThread([this] {
            SetHVOff();
            if (!DiscardTrafoSwitchMsg.load())
                MessageDlg(KQGlobalTexts().SErrMsgChangeTrafoSwitch, mtWarning, mbOK);
        });
    }
}

TFWTrafoSelection TKQGlobal::TrafoSelection() const
{
    T63xxDeviceAbstract* dev = MeasDevice;
    // Without a device the tap reads as tsOff before and after a change, so SetMaxACVoltage sees
    // no tap change then.
    return dev ? dev->TrafoSelection() : tsOff;
}

void TKQGlobal::SetTrafoSelection(TFWTrafoSelection Value)
{
    if (T63xxDeviceAbstract* dev = MeasDevice)
        dev->SetTrafoSelection(Value);
    // Indexed by the numeric value of the tap, so the entries must stay in the order of
    // TFWTrafoSelection. Values outside 0 to 3 are pulled to the nearest end: 7 would give 15000.
    static const double volts[] = {0, 200, 10000, 15000};
    // Stored even without a device, so the transformer limit follows the last selection.
    FMaxTrafoACVoltage.store(volts[qBound(0, int(Value), 3)]);
}

bool TKQGlobal::ExternalACSource() const { return ReadSettings().ExternalACSource; }

void TKQGlobal::SetExternalACSource(bool Value)
{
    WriteSettings([&](TKQSettings& s) { s.ExternalACSource = Value; });
}

// ---------------------------------------------------------------------------
// Operating mode, capacitor switch, regulation mode

TFWOPMode TKQGlobal::OpMode() const
{
    T63xxDeviceAbstract* dev = MeasDevice;
    // A missing device reads as opEmergency, so every test for opMeasure fails without a separate
    // null check.
    return dev ? dev->OpMode() : opEmergency;
}

// Switches the device first and, on entering opMeasure, sends it the whole measuring state again:
// voltage limit and tap, capacitor switch, connection, ranges and source frequency. Setting the
// present mode again does nothing, so running averages survive it.
void TKQGlobal::SetOpMode(TFWOPMode Value)
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev || dev->OpMode() == Value)
        return;
    dev->SetOpMode(Value);
    if (Value == opMeasure) {
        // Bring the device up to date.
        SetMaxACVoltage(ReadSettings().MaxACVoltage);
        // Passing the present position looks like no change to SetNominalCapSwitch, so the
        // reference set points are kept, but the device still receives the position.
        SetNominalCapSwitch(NominalCapSwitch());
        dev->SetConnection(ActConnection());
        int rs = 0, rg = 0, ts = 0, tg = 0;
        {
            // The lock covers only the copying of the four indices, so it is not held by this
            // block while the device is being set. If either range model is missing, all four stay
            // 0.
            std::lock_guard<std::recursive_mutex> r(FRangeLock);
            if (Ref && Test) {
                rs = Ref->ShuntIdx();
                rg = Ref->GainIdx();
                ts = Test->ShuntIdx();
                tg = Test->GainIdx();
            }
        }
        // The selected ranges, so the device measures where the models are.
        SetHWRanges(rs, rg, ts, tg, true);
        // SetMaxACVoltage selects no tap with an external source or a limit above 15000, so the
        // tap can still be off here.
        if (dev->TrafoSelection() == tsOff)
            SetTrafoSelection(ts15kV);
        // The frequency is saved, the field cleared and the same value set again. A field that is
        // still 0 afterwards means the value was refused; a refused 50 is then put back as 50
        // instead of being lost.
        const double f = ACSourceFrequency();
        FACSourceFrequency.store(0);
        SetACSourceFrequency(f);
        if (ACSourceFrequency() == 0)
            FACSourceFrequency.store(f);  // refused by the limits: keep the field
        UpdateHWRanges();
    }
    // Done for every mode change, after the device has been updated, so that values of the former
    // mode do not enter the new averages.
    ResetAverages(false);
    SettingsChanged(false, lpOpModeChanged);
}

// Records the position in the settings, the calculation settings and the device; the 6390 family
// then also adapts set points, regulation mode and voltage limit. Only the clearing of the set
// points depends on a real change, so a repeated call refreshes everything else.
void TKQGlobal::SetNominalCapSwitch(TCapSwitch Value)
{
    // 1.
    const TCapSwitch old = FNominalCapSwitch.exchange(Value);
    {
        // Both locks are held together so that the settings and the calculation settings change as
        // one. The order is settings lock first, then FCalcRecordsLock; taking them the other way
        // round elsewhere could deadlock.
        std::lock_guard<std::recursive_mutex> guard(SettingsFile.Lock());
        Settings.CapSwitch = int(Value);
        // The calculation takes its reference capacitor from this position.
        std::lock_guard<std::mutex> g(FCalcRecordsLock);
        FCalcSettings.CapSwitch = Value;
    }
    // The device is set after both locks are released, and before SetMaxACVoltage below, which
    // asks the device for its switch position to recognise the booster.
    if (T63xxDeviceAbstract* dev = MeasDevice)
        dev->SetCapSwitch(Value);
    // 2.
    if (!Is6390Family())
        return;
    // 3.
    if (Value != old) {
        // Set points chosen for one reference capacitor are not carried over to another.
        SetRefACCurrent(0);
        SetRefACVoltage(0);
    }
    // 4.
    if (AutoVoltageEnabled()) {
        // Automatic voltage is active only with the unit's own source and a position other than
        // the booster.
        SetIsAutoVoltageActive(!(ExternalACSource() || Value == capCurrentBooster));
        // Only the booster already regulating current stays in current mode, with the system's
        // current limit. Every other combination returns to voltage regulation.
        if (Value == capCurrentBooster && RegulationMode() == rmCurrent)
            SetMaxACCurrent(MaxSystemACCurrent());
        else
            SetRegulationMode(rmVoltage);
        SetMaxACVoltage(ReadSettings().MaxACVoltage);
    } else {
        SetIsAutoVoltageActive(false);
    }
}

void TKQGlobal::SetRegulationMode(TRegulationMode Value)
{
    // The exchange stores the value and returns the old one in a single step. If two threads set
    // the same new value at once, only one of them sees a change and broadcasts. The other setters
    // using exchange rely on this too.
    if (FRegulationMode.exchange(Value) != Value)
        SettingsChanged(true, lpRegModeChanged);
}

void TKQGlobal::SetIsAutoVoltageActive(bool Value)
{
    if (FIsAutoVoltageActive.exchange(Value) != Value)
        PostToBus(wm_SettingsChanged, 0, lpAutoVoltageChanged);
}

bool TKQGlobal::AutoVoltageEnabled() const { return ReadSettings().AutoVoltageEnabled; }

void TKQGlobal::SetAutoVoltageEnabled(bool Value)
{
    WriteSettings([&](TKQSettings& s) { s.AutoVoltageEnabled = Value; });
}

void TKQGlobal::SetIIRFilter(TIIRFilterMode Value)
{
    FIIRFilter.store(Value);
}

QString TKQGlobal::IIRFilterName() const
{
    const QString file = ProgramFolder + (IIRFilter() == iir_1Hz ? QStringLiteral("IIRMatrix_1Hz.PRN")
                                                                  : QStringLiteral("IIRMatrix_0153Hz.PRN"));
    // Only the name is taken apart, the file is not opened: the folder and the last suffix are
    // dropped, which leaves IIRMatrix_1Hz. Every mode other than iir_1Hz yields the 0153Hz name.
    return QFileInfo(file).completeBaseName();
}

// ---------------------------------------------------------------------------
// Detection modes

void TKQGlobal::SetNoiseDetection(TNoiseDetection Value)
{
    const TNoiseDetection old = FNoiseDetection.exchange(Value);
    // Only entering ndMixedAbove has a follow-up; any other mode is just stored.
    if (old == Value || Value != ndMixedAbove)
        return;
    if (KQResults && CopyKQResults) {
        // The copy the views read changes under its lock (working set first).
        std::lock_guard<TKQResultsExt> w(*KQResults);
        std::lock_guard<TKQResultsExt> c(*CopyKQResults);
        SetNANResults(*CopyKQResults);
    }
    // Posted after both locks are released, so a receiver can lock the copy at once.
    PostToBus(wm_MixedCalculated, 0, 0);
}

void TKQGlobal::SetIsDetectPhiSensorIIR(bool Value)
{
    if (IsDetectPhiSensorIIR.exchange(Value) == Value)
        return;
    ResetAverages(false);
    SettingsChanged(false, lpByNoiseDetection);
}

void TKQGlobal::SetIsDetectPhiSensorMinMax(bool Value)
{
    if (IsDetectPhiSensorMinMax.exchange(Value) == Value)
        return;
    if (KQResults && KQResults->MinMaxPhiSensor) {
        std::lock_guard<TKQResultsExt> l(*KQResults);
        TMinMaxCalc& mm = *KQResults->MinMaxPhiSensor;
        // The present mean is read before clearing and handed back to Clear as its argument.
        mm.Clear(mm.MeanVal());
        if (!Value)
            mm.ResetMinMax(true);
        mm.OverTimeError(0, true);
    }
    SettingsChanged(false, lpByNoiseDetection);
}

void TKQGlobal::SetIsDetectPhiSensorMixed(bool Value)
{
    if (IsDetectPhiSensorMixed.exchange(Value) == Value)
        return;
    // The flag is already stored at this point, so the channel data is created for the new mode.
    CreateExtractedData();
    SettingsChanged(false, lpByNoiseDetection);
}

void TKQGlobal::SetIsDetectPhiSensorMixedAbove(bool Value)
{
    if (IsDetectPhiSensorMixedAbove.exchange(Value) == Value)
        return;
    CreateExtractedData();
    SettingsChanged(false, lpByNoiseDetection);
}

void TKQGlobal::SetIsDetectPhiSensorFreqVariation(bool Value)
{
    // Compared without storing, because the flag may change only if the frequency variation unit
    // exists. Without it the flag keeps its value, yet the averages are still reset at the end.
    const bool changed = Value != IsDetectPhiSensorFreqVariation.load();
    if (changed && FreqVar().Exists()) {
        IsDetectPhiSensorFreqVariation.store(Value);
        const bool allow = AllowFrequencyVariation.load();
        // The variation starts only when it is allowed. Switching on without permission takes the
        // same path as switching off: slower filter, automatic voltage and range, and a stop
        // notice.
        if (Value && allow) {
            SetIIRFilter(iir_1Hz);
            if (MixedResults && KQResults) {
                std::lock_guard<TKQResultsExt> w(*KQResults);
                std::lock_guard<TKQResultsExt> m(*MixedResults);
                // Everything is set to NaN first so that no earlier mixed result remains;
                // frequency and voltage are filled in afterwards because SetValues would overwrite
                // them.
                MixedResults->SetValues(std::numeric_limits<long double>::quiet_NaN());
                MixedResults->Values.Frequency = ACSourceFrequency();
                MixedResults->Values.UEff = KQResults->Values.UEff;
            }
            FreqVar().StartFreqVariation();
        } else {
            SetIIRFilter(iir0_153Hz);
            SetIsAutoVoltageActive(true);
            SetEnableAutoRange(true);
            NoiseReset(nsResetOnlineAuto);
            FreqVar().NotifyVariationStopped();
        }
        // After a permitted variation the source is set back to the frequency returned by
        // GetDACFrequency.
        if (!Value && allow)
            SetACFrequencyDirect(GetDACFrequency(), true, false);
        SettingsChanged(false, lpByFreqVariation);
    }
    if (changed)
        ResetAverages(false);
}

bool TKQGlobal::IsDetectPhiSensorStandard() const
{
    // Derived from the five mode flags on each call, so no setter has to maintain a separate
    // standard flag.
    return !(IsDetectPhiSensorFreqVariation.load() || IsDetectPhiSensorIIR.load() ||
             IsDetectPhiSensorMinMax.load() || IsDetectPhiSensorMixedAbove.load() ||
             IsDetectPhiSensorMixed.load());
}

void TKQGlobal::SetMinMaxCalcPerPeriod(bool Value)
{
    if (MinMaxCalcPerPeriod.exchange(Value) != Value)
        ResetAverages(false);
}

void TKQGlobal::SetContPhiSensor(bool Value)
{
    if (ContPhiSensor.exchange(Value) == Value)
        return;
    if (Value) {
        // The flags are stored directly instead of through their setters, which gives one
        // broadcast for the whole change. Switching off neither restores them nor broadcasts.
        IsDetectPhiSensorMinMax.store(false);
        IsDetectPhiSensorMixed.store(false);
        SettingsChanged(false, lpByNormalOp);
    }
}

void TKQGlobal::SetFreqFromTestSensor(bool Value)
{
    FreqFromTestSensor.store(Value);
    // The value is kept twice: as an atomic and in the calculation options, which change under
    // their own lock.
    std::lock_guard<std::mutex> g(FCalcRecordsLock);
    FCalcOptions.cTestFreq = Value;
}

void TKQGlobal::SetHWSettingsFromDisk(bool Value)
{
    bool changed = false;
    WriteSettings([&](TKQSettings& s) {
        changed = s.HWSettingsFromDisk != Value;
        s.HWSettingsFromDisk = Value;
    });
    // The file is written after WriteSettings has returned, and only when the value really
    // differed.
    if (changed)
        StoreSettings();
}

void TKQGlobal::SetCalibrationMode(TKQCalibrationMode Value)
{
    if (CalibrationMode.exchange(Value) != Value)
        SettingsChanged(false, lpOpModeChanged);
}

// ---------------------------------------------------------------------------
// Simulated interference: stored and written to the file on a change

void TKQGlobal::SetSimInterference(bool Value)
{
    // The record is written before the broadcast, so a receiver reading the settings finds the new
    // value; the atomic only decides whether there was a change. The three setters below follow
    // the same order.
    WriteSettings([&](TKQSettings& s) { s.SimInterference = Value; });
    if (SimInterference.exchange(Value) != Value)
        SettingsChanged(true, lpByNormalOp);
}

void TKQGlobal::SetSimInterferenceFrequency(double Value)
{
    WriteSettings([&](TKQSettings& s) { s.SimInterferenceFrequency = Value; });
    if (SimInterferenceFrequency.exchange(Value) != Value)
        SettingsChanged(true, lpByNormalOp);
}

void TKQGlobal::SetSimInterferenceNPath(double Value)
{
    WriteSettings([&](TKQSettings& s) { s.SimInterferenceNPath = Value; });
    if (SimInterferenceNPath.exchange(Value) != Value)
        SettingsChanged(true, lpByNormalOp);
}

void TKQGlobal::SetSimInterferenceXPath(double Value)
{
    WriteSettings([&](TKQSettings& s) { s.SimInterferenceXPath = Value; });
    if (SimInterferenceXPath.exchange(Value) != Value)
        SettingsChanged(true, lpByNormalOp);
}

void TKQGlobal::SetSimPhi(double Value)
{
    WriteSettings([&](TKQSettings& s) { s.SimPhi = Value; });
    // A new block is generated at once only on the main thread, with the simulation timer enabled
    // and no step in progress. Otherwise the next step picks the value up from the settings.
    RegenerateSimSignal();
    ResetAverages(false);
}

void TKQGlobal::SetSimCapacitance(double Value)
{
    WriteSettings([&](TKQSettings& s) { s.SimCapacitance = Value; });
    RegenerateSimSignal();
}

void TKQGlobal::SetSimInductance(double Value)
{
    WriteSettings([&](TKQSettings& s) { s.SimInductance = Value; });
    RegenerateSimSignal();
}

void TKQGlobal::SetSimHarmonics(bool Value)
{
    // Held only in the atomic and not written to the settings record, unlike the other simulation
    // values.
    if (FSimHarmonics.exchange(Value) != Value)
        SettingsChanged(false, lpByNormalOp);
}

void TKQGlobal::SetSimIsInductance(bool Value)
{
    WriteSettings([&](TKQSettings& s) { s.SimIsInductance = Value; });
    RegenerateSimSignal();
}

void TKQGlobal::SetSimFreqVariation(bool Value)
{
    WriteSettings([&](TKQSettings& s) { s.SimFreqVariation = Value; });
    RegenerateSimSignal();
}

void TKQGlobal::SetDoubleIntegrator(bool Value)
{
    WriteSettings([&](TKQSettings& s) { s.DoubleIntegrator = Value; });
    RegenerateSimSignal();
}

std::array<double, 8> TKQGlobal::HarmonicScales() const { return ReadSettings().PkScale; }

void TKQGlobal::SetHarmonicScales(const std::array<double, 8>& Value)
{
    WriteSettings([&](TKQSettings& s) { s.PkScale = Value; });
}

bool TKQGlobal::IsCBConnected() const
{
    if (Simulation)
        return FIsCBConnected.load();
    T63xxDeviceAbstract* dev = MeasDevice;
    return dev && dev->IsCBConnected();
}

// ---------------------------------------------------------------------------
// High-voltage state and queries

bool TKQGlobal::UpdateHVState()
{
    // Model 6350 and units on their own source leave the stored state alone and broadcast nothing;
    // the result is IsHVOn under simulation and otherwise true.
    if (KQModel == 6350 || !ExternalACSource())
        return Simulation ? IsHVOn() : true;
    // An external source is judged by its effect: a signal at the reference input means on. While
    // measuring in external calibration it counts as on even without that signal.
    const bool on = !NoSignalCn.load() || (OpMode() == opMeasure && CalibrationMode.load() == calExtern);
    if (FIsHVOn.exchange(on) != on) {
        SettingsChanged(false, lpStatusChanged);
        PostToBus(wm_StatusChanged, 0, lpStatusChanged);
    }
    return on;
}

bool TKQGlobal::IsAlarm(bool WithPowerAlarm)
{
    if (!Is6390Family())
        return false;
    T63xxDeviceAbstract* dev = MeasDevice;
    if (dev && (dev->IsHVGNDAlarm() || dev->IsEmergencyAlarm() || dev->IsHandHeldAlarm()))
        return true;
    // Device alarms count in any case, the power amplifier's alarm only if the caller asks for it.
    return WithPowerAlarm && SeamFlag(Seams.PwrAmpAlarm);
}

bool TKQGlobal::IsFahrenheidt() const
{
    if (!KQResults)
        return false;
    std::lock_guard<TKQResultsExt> l(*KQResults);
    return KQResults->TemperatureUnit.contains(KQGlobalTexts().SSIFarenheit);
}

bool TKQGlobal::IsUSTConnection(TConnection AConnection)
{
    return AConnection == cnUSTA || AConnection == cnUSTB || AConnection == cnUSTA_B;
}

double TKQGlobal::GetRefCapacitor() const
{
    const TCalcSettings cs = CalcSettings();
    // Limiting the index keeps the access within the positions up to the booster.
    const int i = qBound(0, int(NominalCapSwitch()), int(capCurrentBooster));
    return cs.RefComponent[i];
}

bool TKQGlobal::IsMeasuringAccurate()
{
    // A test input parked for want of signal (a test current below the
    // no-signal level) measures a few dozen counts: its result is never
    // accurate, whatever the averages say.
    if (NoSignalCx.load())
        return false;
    // 1. Source level (asked before the result set's lock is taken).
    bool level = false;
    if (ExternalACSource() || IsCBConnected()) {
        // The level is taken as reached here without asking the regulation.
        level = true;
    } else {
        // A level that was stabilized once keeps counting through WasStabilized, even if it is not
        // stable at this moment.
        level = (RegulationMode() == rmCurrent ? ACCurrentStabilized() : ACVoltageStabilized()) ||
                WasStabilized();
        if (!level) {
            // A source held at one of its limits may not reach its set point, so the limit counts
            // as level reached. The device is asked only when none of these flags is set.
            if (SeamFlag(Seams.IsPowerRatioError) || SeamFlag(Seams.IsAmplifierCurrentLimit) ||
                SeamFlag(Seams.IsHVVoltageLimit))
                level = true;
            else if (T63xxDeviceAbstract* dev = MeasDevice)
                level = dev->IsACSLevelReached(ReadSettings().ACSourceLevel);
        }
    }
    // 2. By detection mode.
    if (IsDetectPhiSensorFreqVariation.load())
        return FreqVar().IsAccurate();
    if (!KQResults)
        return false;
    std::lock_guard<TKQResultsExt> l(*KQResults);
    // Mixed detection is tested before min/max, so it decides if both flags are set. A missing
    // calculator counts as not accurate.
    if (IsDetectPhiSensorMixed.load())
        return level && KQResults->AvgPhiSensorMixedAbove && KQResults->AvgPhiSensorMixedAbove->IsAccurate;
    if (IsDetectPhiSensorMinMax.load())
        return level && KQResults->MinMaxPhiSensor && KQResults->MinMaxPhiSensor->IsAccurate();
    return level && KQResults->AvgPhiSensor && KQResults->AvgPhiSensor->IsAccurate;
}
