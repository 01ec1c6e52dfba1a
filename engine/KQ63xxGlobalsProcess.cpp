// Raw-data block processing of TKQGlobal: the entry of wm_ChFastRawData,
// the block evaluation, the copy for the views and the channel buffers.
#include "engine/KQ63xxGlobals.h"

#include "core/Format.h"
#include "core/LogFile.h"
#include "core/MQThreads.h"
#include "core/WinTools.h"
#include "core/KQDData.h"
#include "links/TETHDeviceFrames.h"
#include "platform/Clock.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace {

// Holds the locks of every channel of an array, taken in index order and
// released in index order.
class TChannelsLock {
public:
    explicit TChannelsLock(const TChannelDataArray& Channels)
    {
        FHeld.reserve(Channels.size());
        for (const auto& ch : Channels) {
            if (ch) {
                ch->Acquire();
                FHeld.push_back(ch.get());
            }
        }
    }
    ~TChannelsLock()
    {
        for (TChannelData* ch : FHeld)
            ch->Release();
    }
    TChannelsLock(const TChannelsLock&) = delete;
    TChannelsLock& operator=(const TChannelsLock&) = delete;

private:
    std::vector<TChannelData*> FHeld;
};

// Sets a flag for a scope.
class TFlagScope {
public:
    explicit TFlagScope(std::atomic<bool>& AFlag) : FFlag(AFlag) { FFlag.store(true); }
    ~TFlagScope() { FFlag.store(false); }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    std::atomic<bool>& FFlag;
};

// The object whose block the calling thread is evaluating, and how deeply
// (DoProcessData may run inside WMChFastRawData).
struct TEvaluating {
    const TKQGlobal* Owner = nullptr;
    int Depth = 0;
};
thread_local TEvaluating tEvaluating;

class TEvaluationScope {
public:
    explicit TEvaluationScope(const TKQGlobal* AOwner) : FPrevious(tEvaluating)
    {
        tEvaluating = {AOwner, FPrevious.Owner == AOwner ? FPrevious.Depth + 1 : 1};
    }
    ~TEvaluationScope() { tEvaluating = FPrevious; }
    TEvaluationScope(const TEvaluationScope&) = delete;
    TEvaluationScope& operator=(const TEvaluationScope&) = delete;

private:
    TEvaluating FPrevious;
};

bool Hook(const std::function<bool()>& f, bool Default = false)
{
    return f ? f() : Default;
}

}  // namespace

TKQProcessTexts& KQProcessTexts()
{
    static TKQProcessTexts texts;
    return texts;
}

// ---------------------------------------------------------------------------
// Calculation records

TCalcSettings TKQGlobal::CalcSettings() const
{
    std::lock_guard<std::mutex> g(FCalcRecordsLock);
    return FCalcSettings;
}

void TKQGlobal::SetCalcSettings(const TCalcSettings& Value)
{
    std::lock_guard<std::mutex> g(FCalcRecordsLock);
    FCalcSettings = Value;
}

TCalcOptRec TKQGlobal::CalcOptions() const
{
    std::lock_guard<std::mutex> g(FCalcRecordsLock);
    return FCalcOptions;
}

void TKQGlobal::SetCalcOptions(const TCalcOptRec& Value)
{
    std::lock_guard<std::mutex> g(FCalcRecordsLock);
    FCalcOptions = Value;
}

TKQBlockContext TKQGlobal::CalcRecordsOnly() const
{
    std::lock_guard<std::mutex> g(FCalcRecordsLock);
    TKQBlockContext b;
    b.CalcSettings = FCalcSettings;
    b.CalcOptions = FCalcOptions;
    return b;
}

TKQBlockContext TKQGlobal::CalcRecords()
{
    // The settings record first (its lock is never taken under a result
    // set's lock), then the two records.
    TKQSettings settings;
    {
        std::lock_guard<std::recursive_mutex> g(SettingsFile.Lock());
        settings = Settings;
    }
    TKQBlockContext b = CalcRecordsOnly();
    b.Settings = std::move(settings);
    return b;
}

void TKQGlobal::CalcRecordsFromSettings()
{
    // The settings file's lock first: a device thread changes the record.
    std::lock_guard<std::recursive_mutex> s(SettingsFile.Lock());
    std::lock_guard<std::mutex> g(FCalcRecordsLock);
    FCalcSettings.LimWin = LimWindow(qBound(0, Settings.LimWindow, KQLimWindowCount - 1));
    FCalcSettings.RefComponent[capIntern] = Settings.Cn_Int;
    FCalcSettings.RefComponent[capExtern] = Settings.Cn_Ext;
    FCalcSettings.RefComponent[capCurrentBooster] = Settings.Cn_ExtCB;
    FCalcSettings.RefTgDelta[capIntern] = Settings.Cn_IntTgD;
    FCalcSettings.RefTgDelta[capExtern] = Settings.Cn_ExtTgD;
    FCalcSettings.RefTgDelta[capCurrentBooster] = Settings.Cn_ExtCBTgD;
    FCalcSettings.CapSwitch = TCapSwitch(qBound(0, Settings.CapSwitch, KQCapSwitchCount - 1));
    FCalcSettings.ADCOfsCompensation = Settings.ADCOfsCompensation;
    FCalcOptions.cMaxFreq = Settings.MaxFreq;
    FCalcOptions.cMainFreq = Settings.MainFreq;
}

// ---------------------------------------------------------------------------
// Entry

void TKQGlobal::WMChFastRawData(TMessage&)
{
    // 1. Under simulation the simulation step drives the evaluation.
    if (Simulation)
        return;
    T63xxDeviceAbstract* dev = MeasDevice;
    const uint32_t now = TickCount();
    const uint32_t last = FLastBlockTicks.load();
    // 2. Throttle while the main thread is busy and the voltage is not settled.
    const uint32_t limit = KQModel == 6350 ? 700 : 500;
    if (!Hook(ProcessHooks.IsDetectPhiSensorMixed)) {
        const bool inRange = ProcessHooks.ACVoltInRange ? ProcessHooks.ACVoltInRange(0.03, false) : false;
        const bool hvOn = ProcessHooks.HVOn ? ProcessHooks.HVOn() : (dev && dev->HVOn());
        if ((!inRange || !hvOn) && IdleCount.load() <= 2 && TicksSince(last, now) <= limit) {
            const uint32_t again = TickCount();
            const uint32_t elapsed = TicksSince(last, again);
            if (elapsed > limit) {
                DebugOutFmt(QStringLiteral("WMChFastRawData Failed %d"), {int(elapsed)}, true);
                if (dev && !StatusPollServesUnit())
                    dev->UpdateStatusOnce();
                FLastBlockTicks.store(again);
            }
            return;
        }
    }
    // 3.
    CycleTime.store(now - last);
    // 4. Re-entry or a cancelled device.
    if (FBlockInProgress.load() || (dev && dev->CancelIO())) {
        DebugOut(QStringLiteral("WMChFastRawData InRoutine Failed"), true);
    } else {
        // 5. The flag and every lock are released by their scopes, whatever
        // the evaluation raises.
        TFlagScope busy(FBlockInProgress);
        bool evaluated = false;
        try {
            TEvaluationScope evaluating(this);
            BlockStatusSteps();
            TFWRawData* block = dev ? dev->RawData() : nullptr;
            std::optional<TRawDataLock> blockLock;
            if (block) {
                blockLock.emplace(*block);
                if (!RawData)
                    RawData = std::make_unique<TFWRawData>(int32_t(dev->TxChannel()), block->NrOfElements());
                RawData->Assign(*block);
            }
            DoProcessDataSteps();
            evaluated = true;
        } catch (...) {
            const QString text = QStringLiteral("Evaluation of a raw-data block failed: %1")
                                     .arg(ExceptionText(std::current_exception()));
            DebugOut(text, true);
            WriteProgramLog(text);
            ProcessDataValid.store(false);
        }
        // The block's locks are free again.
        RunDeferredDeviceSettingsChanged();
        if (evaluated)
            PostToBus(wm_Calculated, 0, 0);
    }
    // 6.
    FLastBlockTicks.store(TickCount());
    IdleCount.store(0);
}

// ---------------------------------------------------------------------------
// Evaluation

bool TKQGlobal::IsEvaluatingThread() const
{
    return tEvaluating.Owner == this && tEvaluating.Depth > 0;
}

void TKQGlobal::DeferDeviceSettingsChanged(const TMessage& Msg)
{
    std::lock_guard<std::mutex> g(FDeferredLock);
    FDeferredDeviceSettings.push_back(Msg);
}

void TKQGlobal::RunDeferredDeviceSettingsChanged()
{
    for (;;) {
        TMessage m;
        {
            std::lock_guard<std::mutex> g(FDeferredLock);
            if (FDeferredDeviceSettings.empty())
                return;
            m = FDeferredDeviceSettings.front();
            FDeferredDeviceSettings.erase(FDeferredDeviceSettings.begin());
        }
        WndProc(m);  // catches and logs whatever the handling raises
    }
}

void TKQGlobal::RunAsBlockEvaluation(const std::function<void()>& Steps)
{
    TEvaluationScope evaluating(this);
    Steps();
}

void TKQGlobal::BlockStatusSteps()
{
    // The unit's status and what goes with it (a settings transfer's step,
    // the alarm's switch-off) run before any lock of the block is taken:
    // nothing that waits for the unit holds a lock the window's thread takes.
    if (ProcessHooks.DoUpdateStatus)
        ProcessHooks.DoUpdateStatus();
    StatusUpdateTransferStep();
}

bool TKQGlobal::DoProcessData()
{
    {
        TEvaluationScope evaluating(this);
        BlockStatusSteps();
        DoProcessDataSteps();
    }
    // Called on its own (not from WMChFastRawData): its locks are free now.
    if (!IsEvaluatingThread())
        RunDeferredDeviceSettingsChanged();
    return true;
}

bool TKQGlobal::DoProcessDataSteps()
{
    NoteBlockArrived();
    T63xxDeviceAbstract* dev = MeasDevice;
    TKQBlockContext block = CalcRecords();
    // Settings read during the block come from its snapshot.
    TSettingsSnapshotScope settingsSnapshot(*this, block.Settings);
    // The device's block comes first in the lock order; the entry already
    // holds it (the lock is recursive), other callers take it here.
    std::optional<TRawDataLock> blockLock;
    if (dev && dev->RawData())
        blockLock.emplace(*dev->RawData());
    // 1.
    TChannelsLock channels(ExtractedData);
    // 2.
    if (dev)
        dev->ExtractData(ExtractedData);
    // 3.
    if (ExpertMode() && Is6390Family() && OpMode() == opMeasure && SimInterference &&
        ProcessHooks.AddSimInterference)
        ProcessHooks.AddSimInterference(ExtractedData);
    // 4. The sample channels of the calculations.
    if (UIRawData && UIData) {
        std::lock_guard<TUIData> rawGuard(*UIRawData);
        std::lock_guard<TUIDoubleData> dblGuard(*UIData);
        TChannelData* raw[4] = {UIRawData->ChRef.get(), UIRawData->ChTest.get(), UIRawData->ChMains.get(),
                                UIRawData->ChAmp.get()};
        std::unique_ptr<TDoubleData>* dbl[4] = {&UIData->UData, &UIData->IData, &UIData->MainsData,
                                                &UIData->AmpData};
        for (size_t i = 0; i < 4 && i < ExtractedData.size(); ++i) {
            const TChannelData* ext = ExtractedData[i].get();
            if (!ext)
                continue;
            if (raw[i])
                raw[i]->AssignSized(*ext, 1, ext->NrOfValids);
            if (!*dbl[i])
                *dbl[i] = std::make_unique<TDoubleData>(0, true);
            TDoubleData& d = **dbl[i];
            d.AssignSized(*ext, 1, ext->NrOfValids, true);
            d.DeltaX = double(ext->DeltaX);
            d.RecordTime = ext->StartTime;
        }
    }
    // 5.
    const uint32_t count = NrOfTotMeas.fetch_add(1) + 1;
    if (count % 100 == 0)
        WriteProgramLog(QStringLiteral("Nr of Total Meas:") + QString::number(count));
    // 6.
    std::unique_lock<TKQResultsExt> results;
    if (KQResults)
        results = std::unique_lock<TKQResultsExt>(*KQResults);
    // 7. (The status came before the block's locks, BlockStatusSteps.)
    FIsRanging.store(Hook(ProcessHooks.DoAutoRange));
    // 8. The calculation path; a calculation that raises counts as failed.
    bool ok = false;
    try {
        FillComponentInputs(block);
        if (!Hook(ProcessHooks.MixedEvaluation)) {
            if (KQResults && ProcessHooks.CalcComponents)
                ok = ProcessHooks.CalcComponents(*KQResults, false, block);
            LastMixedCalc.store(0);
            FMeasuringErrorPosted.store(false);
        } else {
            if (LastMixedCalc.load() == 0)
                LastMixedCalc.store(TickCount());
            if (ProcessHooks.CalcMixedData)
                ok = ProcessHooks.CalcMixedData(block);
            const uint32_t since = TicksSince(LastMixedCalc.load());
            DebugOutFmt(QStringLiteral("LastMixedCalc %d"), {int(since)}, true);
            if (ok) {
                FMeasuringErrorPosted.store(false);  // a good block re-arms the message
            } else if (since > MixedCalcErrorMs && !FMeasuringErrorPosted.exchange(true)) {
                PostErrorMessage(KQProcessTexts().SErrMsgMeasuring, 0);
            }
        }
    } catch (...) {
        ok = false;
        const QString text = QStringLiteral("Calculation of a raw-data block failed: %1")
                                 .arg(ExceptionText(std::current_exception()));
        DebugOut(text, true);
        WriteProgramLog(text);
        // As a failed component calculation leaves them: whatever the path
        // wrote is not this block's result, and the last good one is not either.
        if (KQResults) {
            try {
                KQResults->SetValues(0);
            } catch (...) {
            }
            KQResults->Values.Valid = false;
        }
    }
    // 9.
    if (!IsMeasuringStopped() && !(dev && dev->IsRanging()))
        DoCopyKQResults();
    // 10.
    if (Is6390Family() && ProcessHooks.NoiseReduction)
        ProcessHooks.NoiseReduction(block);
    UpdatePowerAmpSuperVision();
    // 11.
    if (KQResults && ProcessHooks.UpdatePDDevice)
        ProcessHooks.UpdatePDDevice(*KQResults);
    // 12.
    if (results.owns_lock())
        results.unlock();
    // 13.
    if (ProcessHooks.AfterEvaluation)
        ProcessHooks.AfterEvaluation();
    // 14.
    ProcessDataValid.store(ok);
    // 15. The channels are released with the scope, in index order.
    return true;
}

void TKQGlobal::DoCopyKQResults()
{
    const uint32_t now = TickCount();
    FCopyTicks.store(now ? now : 1, std::memory_order_relaxed);
    if (KQResults && CopyKQResults) {
        const bool fromMixed = Hook(ProcessHooks.IsDetectPhiSensorFreqVariation) &&
                               Hook(ProcessHooks.FreqVariationResultReady) && MixedResults;
        if (fromMixed) {
            // Working set (held by the evaluation already), mixed set, copy.
            std::lock_guard<TKQResultsExt> g(*KQResults);
            MixedResults->CopyEvaluationTo(*CopyKQResults, false);
        } else {
            KQResults->CopyEvaluationTo(*CopyKQResults, true);
        }
    }
    const size_t n = std::min(ExtractedData.size(), CopyExtractedData.size());
    for (size_t i = 0; i < n; ++i) {
        if (!ExtractedData[i] || !CopyExtractedData[i])
            continue;
        std::lock_guard<TChannelData> g(*ExtractedData[i]);
        std::lock_guard<TChannelData> c(*CopyExtractedData[i]);
        CopyExtractedData[i]->Assign(*ExtractedData[i]);
    }
}

// ---------------------------------------------------------------------------
// Channel buffers

void TKQGlobal::CreateExtractedData()
{
    // The Ethernet unit creates missing channels through this maker.
    SetETHChannelMaker([](int32_t n) { return std::make_unique<TChannelData>(n); });
    // 1.
    if (ExtractedData.empty()) {
        ExtractedData.resize(ExtractedChannelCount);
        CopyExtractedData.resize(ExtractedChannelCount);
    }
    if (CopyExtractedData.size() < ExtractedData.size())
        CopyExtractedData.resize(ExtractedData.size());
    T63xxDeviceAbstract* dev = MeasDevice;
    // 2. The block length follows the source frequency.
    int32_t n = ExtractedSamples02;
    bool rebuild = !ExtractedData[0];
    if (ExtractedData[0] && KQModel != 6350) {
        // The size chosen last, not the channel's capacity: a channel never
        // shrinks, so its capacity cannot tell a switch back to 0.3 s.
        const int32_t held = FExtractedSize;
        if (ACSourceFrequency() < 25) {
            if (held != ExtractedSamples03) {
                n = ExtractedSamples03;
                rebuild = true;
                if (dev)
                    dev->SetRecordTime(3.3, 0.3);
            }
        } else if (held != ExtractedSamples02) {
            n = ExtractedSamples02;
            rebuild = true;
            const bool mixed = Hook(ProcessHooks.IsDetectPhiSensorMixed) ||
                               Hook(ProcessHooks.IsDetectPhiSensorMixedAbove);
            if (dev)
                dev->SetRecordTime(3.3, mixed ? 0.2 : 0.3);
        }
    }
    // 3.
    if (auto* eth = dynamic_cast<TETHDevice*>(dev); eth && KQResults) {
        std::lock_guard<TKQResultsExt> g(*KQResults);
        KQResults->MixedFastBufferSize = eth->Frames().FastBufferSize();
    }
    if (!rebuild)
        return;
    FExtractedSize = n;
    // 4. Every channel is changed in place under its lock; a copy that a view
    // holds stays the same object. Each channel's lock is taken before its
    // copy's, as in the evaluation.
    for (auto& ch : ExtractedData) {
        if (ch) {
            std::lock_guard<TChannelData> g(*ch);
            ch->NrOfValids = 0;
        }
    }
    for (size_t i = 0; i < ExtractedData.size(); ++i) {
        if (!ExtractedData[i])
            ExtractedData[i] = std::make_unique<TChannelData>(n);
        TChannelData& ch = *ExtractedData[i];
        std::lock_guard<TChannelData> g(ch);
        ch.ResetValues();
        ch.DeltaY = 1.0L;
        ch.DeltaX = 1.0L / ETHSampleRate;
        if (i > 0 && ExtractedData[0])
            ch.DeltaX = ExtractedData[0]->DeltaX;
        ch.SetNrOfValues(n);
        ch.NrOfValids = std::min(n, ch.NrOfValues);
        if (!CopyExtractedData[i])
            CopyExtractedData[i] = std::make_unique<TChannelData>(n);
        std::lock_guard<TChannelData> c(*CopyExtractedData[i]);
        CopyExtractedData[i]->SetNrOfValues(n);
        CopyExtractedData[i]->Assign(ch);
    }
}

void TKQGlobal::FreeExtractedData()
{
    for (auto& ch : ExtractedData)
        ch.reset();
    for (auto& ch : CopyExtractedData)
        ch.reset();
    ExtractedData.clear();
    CopyExtractedData.clear();
}
