// Simulated raw data of the global instrument state: the generator of the
// simulated test object, the simulated interference on measured blocks and
// the simulation step that evaluates every generated block.
#include "engine/KQ63xxGlobals.h"

#include "core/KQDData.h"
#include "core/LogFile.h"
#include "core/WinTools.h"
#include "engine/KQResults.h"
#include "core/MathConsts.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

using KQMath::Pi;
using KQMath::Sqrt2;

namespace {

constexpr double SimIntMax = 2147483647.0;

// Holds the locks of every channel, taken and released in index order.
class TSimChannelsLock {
public:
    explicit TSimChannelsLock(const TChannelDataArray& Channels)
    {
        for (const auto& ch : Channels)
            if (ch) {
                ch->Acquire();
                FHeld.push_back(ch.get());
            }
    }
    ~TSimChannelsLock()
    {
        for (TChannelData* ch : FHeld)
            ch->Release();
    }
    TSimChannelsLock(const TSimChannelsLock&) = delete;
    TSimChannelsLock& operator=(const TSimChannelsLock&) = delete;

private:
    std::vector<TChannelData*> FHeld;
};

void ResetExtremes(TChannelData& ch)
{
    ch.Min = 2147483647;
    ch.Max = -2147483647;
}

void Store(TChannelData& ch, int32_t n, int32_t v)
{
    ch.Min = std::min(ch.Min, v);
    ch.Max = std::max(ch.Max, v);
    ch.Values[size_t(n - 1)] = v;
}

int32_t ToInt(double v)
{
    return int32_t(std::clamp(std::nearbyint(v), -SimIntMax, SimIntMax));
}

}  // namespace

double SimCurrentToCounts(double Current, const TCurrentInputRange& Range)
{
    return Sqrt2 * Current * Range.ActShunt * Range.GainCorr;
}

// ---------------------------------------------------------------------------

void TKQGlobal::SimInputRanges(TCurrentInputRange& Ref, TCurrentInputRange& Test)
{
    Ref = Components.In.Ref;
    Test = Components.In.Test;
    if (Components.SelectGainStages)
        Components.SelectGainStages(Ref, Test);
}

bool TKQGlobal::SimRangesSwitched()
{
    TCurrentInputRange ref, test;
    SimInputRanges(ref, test);
    auto differs = [](const TCurrentInputRange& a, const TCurrentInputRange& b) {
        return a.ActShunt != b.ActShunt || a.GainCorr != b.GainCorr || a.ActShuntInCircuit != b.ActShuntInCircuit;
    };
    return differs(ref, FSimBlockRef) || differs(test, FSimBlockTest);
}

void TKQGlobal::RegenerateSimSignal()
{
    // Inside a simulation step the step's own block is the next one.
    if (Simulation && SimTimerEnabled() && IsMainThread() && !FSimBusy.load())
        CreateSimulatedBlock();
}

void TKQGlobal::CreateSimulatedBlock()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev || !UIData)
        return;
    // The settings and the records first: their locks come before the channels'.
    const TKQBlockContext block = CalcRecords();
    const TKQSettings& S = block.Settings;
    const TCalcSettings& cs = block.CalcSettings;

    // 1.
    if (ExtractedData.empty() || !ExtractedData[0])
        CreateExtractedData();
    if (ExtractedData.size() < 4)
        return;
    TCurrentInputRange ref, test;
    SimInputRanges(ref, test);
    FSimBlockRef = ref;
    FSimBlockTest = test;
    const bool external = S.ExternalACSource;
    const bool hvOn = IsHVOn();
    // 2. The test voltage (the set points and the regulation's state; read
    // before the channels' locks).
    double u = 0;
    const double refAC = RefACVoltage();
    if (external || refAC > 0) {
        if (external || hvOn) {
            if (external)
                FActRefValue.store(refAC);
            const double actRef = ActRefValue();
            u = actRef + SimOffset;
            if (!WasStabilized()) {
                if (ACVoltInRange(0.01, false)) {
                    FWasStabilized.store(true);
                    SimOffset = actRef - ActMeasValue();
                } else {
                    SimOffset = SimADCCorrection();
                }
            }
        }
    } else {
        u = ActRefValue();
    }
    TSimChannelsLock channels(ExtractedData);
    if (KQResults) {
        std::lock_guard<TKQResultsExt> g(*KQResults);
        KQResults->Values.Valid = true;
    }
    for (auto& ch : ExtractedData)
        if (ch) {
            ResetExtremes(*ch);
            ch->TrgPos = 0;
        }
    if (!hvOn)
        SimSampleCount = 0;
    const double on = (external || hvOn) ? 1.0 : 0.0;

    // 3.
    const int sw = std::clamp(int(cs.CapSwitch), 0, 3);
    const double cn = cs.RefComponent[sw];
    const double deltaN = std::atan(cs.RefTgDelta[sw]);
    // The unit's AC calibration mode: the source drives both inputs with its
    // set RMS voltage and frequency. A current driven from outside (a
    // calibrator) flows through both shunts in series, in opposite directions.
    const bool calAC = dev->OpMode() == opCalAC;
    const double vCal = calAC ? dev->DACVoltageEff() : 0.0;
    const double iExt = calAC ? 0.0 : dev->SimExternalCurrent();
    const bool extCurrent = iExt != 0;
    const double f = calAC ? dev->DACFrequency()
                   : extCurrent ? dev->SimExternalFrequency()
                   : external   ? ACSourceFrequency()
                                : dev->DACFrequency();
    const double omega = 2 * Pi * f;
    const double aRef = SimCurrentToCounts(on * u * omega * cn, ref);
    const double aTest = SimCurrentToCounts(omega * u * on * S.SimCapacitance, test);
    TChannelData& ch0 = *ExtractedData[0];
    TChannelData& ch1 = *ExtractedData[1];
    TChannelData& ch2 = *ExtractedData[2];
    TChannelData& ch3 = *ExtractedData[3];
    ch0.ResetTriggerParams();

    const double fs = double(dev->ADCFullScale());
    const double maxVolt = dev->ADCMaxVolt();
    const double mainsAmp = maxVolt > 0 ? Sqrt2 * (1.0 / maxVolt) * fs : 0;
    const double freqVar = S.SimFreqVariation ? 1.0 : 0.0;
    const double interference = S.SimInterference ? 1.0 : 0.0;
    const double fi = S.SimInterferenceFrequency;
    const double inductance = S.SimIsInductance ? 1.0 : 0.0;
    const bool ctRatio = S.CT_XEnable && S.CT_XRatioHgh != 0;
    const int32_t count = ch0.NrOfValues;
    for (TChannelData* ch : {&ch1, &ch2, &ch3})
        if (ch->NrOfValues < count)
            ch->SetNrOfValues(count);

    // 4.
    for (int32_t n = 1; n <= count; ++n) {
        const double g = SimSampleCount;
        const double t = (g - 0.2) / SimSampleRate;
        // a.
        const double fv = external ? f - freqVar * std::cos(0.2 * Pi * g / SimSampleRate)
                                   : f - freqVar * std::cos(2 * Pi * g / SimSampleRate);
        const double wv = 2 * Pi * fv;
        // b.
        const double s = std::sin(wv * t);
        const double i = std::sin(2 * Pi * fi * t);
        // c. Reference input.
        double v = calAC        ? SimCurrentToCounts(ref.ActShunt != 0 ? vCal / ref.ActShunt * s : 0.0, ref)
                   : extCurrent ? SimCurrentToCounts(iExt * s, ref)
                                : SimCurrentToCounts(interference * S.SimInterferenceNPath * i + wv * u * on * s * cn, ref);
        v = std::clamp(v, -fs, fs);
        if (SimHarmonics())
            v += aRef * (0.05 * std::sin(3 * wv * t) + 0.07 * std::sin(5 * wv * t) + 0.04 * std::sin(7 * wv * t));
        const int32_t vRef = ToInt(v);
        Store(ch0, n, vRef);
        if (CheckTrigger(0, vRef, SimTriggerHysteresis))
            ch0.TrgPos = n;
        // d. Test current.
        const double p = std::sin(wv * t - S.SimPhi + deltaN - Pi * inductance);
        double ix;
        if (calAC) {
            ix = test.ActShunt != 0 ? vCal / test.ActShunt * s : 0.0;
        } else if (extCurrent) {
            ix = -iExt * s;
        } else {
            if (S.SimIsInductance)
                ix = S.SimInductance == 0 ? 0 : p * u / (wv * S.SimInductance);
            else
                ix = p * u * wv * S.SimCapacitance;
            ix += interference * S.SimInterferenceXPath * i;
            if (ctRatio)
                ix = ix * S.CT_XRatioLow / S.CT_XRatioHgh;
        }
        // e. Test input.
        double vt = std::clamp(std::nearbyint(SimCurrentToCounts(ix, test)), -fs, fs);
        if (SimHarmonics())
            vt += aTest * (0.03 * std::sin(3 * wv * t) + 0.07 * std::sin(5 * wv * t) + 0.04 * std::sin(7 * wv * t));
        const int32_t vTest = ToInt(vt);
        Store(ch1, n, vTest);
        if (CheckTrigger(1, vTest, SimTriggerHysteresis))
            ch1.TrgPos = n;
        // f. Mains and amplifier channels.
        const double mains = std::nearbyint(mainsAmp * std::sin(2 * Pi * fi * t + Pi / 7));
        Store(ch2, n, ToInt(mains));
        Store(ch3, n, ToInt(0.01 * mains));
        // g.
        SimSampleCount += 1;
    }
    for (TChannelData* ch : {&ch0, &ch1, &ch2, &ch3}) {
        ch->NrOfValids = count;
        ch->DeltaX = 1.0L / SimSampleRate;
    }

    // 5. The sample channels of the calculations, all four with their samples.
    {
        std::lock_guard<TUIDoubleData> guard(*UIData);
        std::unique_ptr<TDoubleData>* dbl[4] = {&UIData->UData, &UIData->IData, &UIData->MainsData,
                                                &UIData->AmpData};
        for (int k = 0; k < 4; ++k) {
            if (!*dbl[k])
                *dbl[k] = std::make_unique<TDoubleData>(0, true);
            TDoubleData& d = **dbl[k];
            d.AssignSized(*ExtractedData[size_t(k)], 1, count, true);
            d.DeltaX = double(ch0.DeltaX);
        }
    }
    // 6.
    ProcessDataValid.store(true);
}

void TKQGlobal::AddSimulatedInterference(TChannelDataArray& Channels)
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev || Channels.size() < 2 || !Channels[0] || !Channels[1])
        return;
    TKQSettings S;
    {
        std::lock_guard<std::recursive_mutex> g(SettingsFile.Lock());
        S = Settings;
    }
    TCurrentInputRange ref, test;
    SimInputRanges(ref, test);
    TChannelData& ch0 = *Channels[0];
    TChannelData& ch1 = *Channels[1];
    // 1.
    for (TChannelData* ch : {&ch0, &ch1}) {
        ResetExtremes(*ch);
        ch->TrgPos = 0;
    }
    const double fs = double(dev->ADCFullScale());
    const double rate = dev->ADCSamplingRate() > 0 ? dev->ADCSamplingRate() : SimSampleRate;
    const double interference = S.SimInterference ? 1.0 : 0.0;
    // The unit's conversion with the nominal gains of the active ranges.
    const double maxVolt = dev->ADCMaxVolt() > 0 ? dev->ADCMaxVolt() : 1.0;
    const double kRef = ref.ActShunt * ref.ActGain * ref.ActShuntGain / maxVolt * fs;
    const double kTest = test.ActShunt * test.ActGain * test.ActShuntGain / maxVolt * fs;
    const int32_t count = std::min({ch0.NrOfValids, ch0.NrOfValues, ch1.NrOfValues});
    // 2. to 5.
    for (int32_t n = 1; n <= count; ++n) {
        const double i = std::sin(2 * Pi * S.SimInterferenceFrequency * InterferenceSampleCount / rate);
        double v = ch0.Values[size_t(n - 1)] + std::nearbyint(interference * S.SimInterferenceNPath * i * kRef);
        v = std::clamp(std::min(v, fs), -SimIntMax, SimIntMax);
        const int32_t vRef = int32_t(v);
        if (CheckTrigger(0, vRef, SimTriggerHysteresis))
            ch0.TrgPos = n;
        Store(ch0, n, vRef);
        double w = ch1.Values[size_t(n - 1)] + std::nearbyint(interference * S.SimInterferenceXPath * i * kTest);
        w = std::clamp(std::min(w, fs), -SimIntMax, SimIntMax);
        Store(ch1, n, int32_t(w));
        InterferenceSampleCount += 1;
    }
    // 6.
    for (size_t k = 1; k < Channels.size(); ++k)
        if (Channels[k])
            Channels[k]->TrgPos = ch0.TrgPos;
}

// ---------------------------------------------------------------------------
// The simulation step after the checks of SimTimerTimer.

void TKQGlobal::SimulationEvaluation()
{
    // A step that raises is logged and leaves the block without results;
    // the next step runs as usual.
    try {
        // 2. The next block; integration, range and noise reduction.
        CreateSimulatedBlock();
        NoteBlockArrived();
        TKQBlockContext block = CalcRecords();
        T63xxDeviceAbstract* dev = MeasDevice;
        // As in a measured block: settings read meanwhile come from the
        // block's snapshot, and follow-ups that take the settings' lock wait
        // until the block's locks are released (RunDeferredDeviceSettingsChanged).
        TSettingsSnapshotScope settingsSnapshot(*this, block.Settings);
        RunAsBlockEvaluation([&] {
            // The lock order of every block: the channels, then the working set.
            TSimChannelsLock channels(ExtractedData);
            std::unique_lock<TKQResultsExt> results;
            if (KQResults)
                results = std::unique_lock<TKQResultsExt>(*KQResults);
            DoU2Integrate();
            FIsRanging.store(ProcessHooks.DoAutoRange ? ProcessHooks.DoAutoRange() : false);
            // A range step that switched a range leaves this block to the old
            // ranges: the simulated unit is switching, as a real one would
            // deliver no usable block meanwhile. Evaluated with the new ranges
            // it would give a wrong voltage and object (and the regulation
            // would answer it), so it is neither calculated nor copied; the
            // next block is generated with the new ranges.
            if (SimRangesSwitched()) {
                ProcessDataValid.store(false);
                return;
            }
            DoNoiseReduction(block, UIData.get());
            // 3. The partial-discharge detector.
            if (KQResults && ProcessHooks.UpdatePDDevice)
                ProcessHooks.UpdatePDDevice(*KQResults);
            // 4. The calculation by detection mode.
            bool ok = false;
            try {
                FillComponentInputs(block);
                const bool mixed = ProcessHooks.MixedEvaluation ? ProcessHooks.MixedEvaluation() : false;
                if (!mixed) {
                    if (KQResults)
                        ok = CalcComponents(*KQResults, IsDetectPhiSensorMixed.load(), block);
                } else if (ProcessHooks.CalcMixedData) {
                    ok = ProcessHooks.CalcMixedData(block);
                }
            } catch (...) {
                ok = false;
                if (KQResults) {
                    try {
                        KQResults->SetValues(0);
                    } catch (...) {
                    }
                    KQResults->Values.Valid = false;
                }
            }
            // 5. The simulated amplifier current.
            if (KQResults) {
                RKQgDResults& V = KQResults->Values;
                V.AmpCurrentEff = V.UEff * V.UEff * 2 * Pi * V.Frequency * V.TestCapPar / 4000 * 15;
            }
            // 6. (6390 family) The detection mode; the regulation follows the
            // step in SimTimerTimer, the amplifier supervision comes with its unit.
            if (Is6390Family() && !ContPhiSensor.load())
                SelectNoiseDetection();
            // 7. The copy for the views.
            if (!(dev && dev->IsRanging()))
                DoCopyKQResults();
            ProcessDataValid.store(ok);
        });
        const uint32_t count = NrOfTotMeas.fetch_add(1) + 1;
        if ((count == 1 || count % 100 == 0) && ProgramLog)
            ProgramLog->WriteLog(QStringLiteral("Simulated block %1 evaluated").arg(count));
        RunDeferredDeviceSettingsChanged();
        // The regulation, the high-voltage state and the no-signal check
        // follow in SimTimerTimer.
    } catch (const std::exception& e) {
        ProcessDataValid.store(false);
        if (ProgramLog)
            ProgramLog->WriteLog(QStringLiteral("Simulation step failed: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        ProcessDataValid.store(false);
        if (ProgramLog)
            ProgramLog->WriteLog(QStringLiteral("Simulation step failed"));
    }
}

void TKQGlobal::StartSimulation()
{
    // No unit starts up under simulation: the device runs at once, as the
    // start-up step under simulation leaves it, and reports a unit at rest:
    // power and safety in order, no emergency, hand-held or ground alarm
    // (status bits 0, 4, 5, 6, 7). With the word as created every alarm
    // would be set and the high voltage could never be switched on.
    if (T63xxDeviceAbstract* dev = MeasDevice) {
        dev->SetStartupState(0);
        dev->SetDeviceStatus(dev->DeviceStatus() | SimUnitAtRestStatus);
    }
    TMessage m{};
    m.Msg = wm_DeviceSettingsChanged;
    m.LParam = lpStatusChanged;
    WMDeviceSettingsChanged(m);
}
