/*
 * Keeps a measuring unit's state and gives every virtual operation a default that a real unit can
 * override. Settings are separate atomics, so threads read them without a lock, while the texts
 * share one mutex. A changed range starts the ranging hold and then reaches OnFWNotify through
 * NotifySettingsChanged and DoFWNotify; a changed error code reaches OnError. Both status entry
 * points end in RefreshStatus, which lets one thread at a time run the virtual UpdateStatus and
 * stamps the time when it ends.
 */
#include "links/KQ63xxDevices.h"

#include "links/FWIsoDecode.h"

#include "platform/Clock.h"

#include <cmath>

T63xxDeviceAbstract* MeasDevice = nullptr;
T63xxDeviceAbstract* ACSDevice = nullptr;

T63xxDeviceAbstract::T63xxDeviceAbstract(TComponent* AOwner) : TComponent(AOwner)
{
    SetName(QStringLiteral("T63xxDeviceAbstract"));
    // 5 V peak to peak gives 5 / 2.828 = about 1.77 V RMS for a sine. This runs before a derived
    // constructor's body, so a unit that sets another FACSMaxVoltagePP there must compute this
    // value again.
    FACSMaxVoltageEff = FACSMaxVoltagePP / (2.0 * std::sqrt(2.0));
}

T63xxDeviceAbstract::~T63xxDeviceAbstract() = default;

void T63xxDeviceAbstract::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
}

// --- setters ------------------------------------------------------------------

void T63xxDeviceAbstract::SetOpMode(TFWOPMode Value) { FOpMode.store(Value); }

void T63xxDeviceAbstract::SetRangeREF(int32_t Value)
{
    // exchange stores and compares in one step, so writing the same range again neither restarts
    // the hold nor notifies. The ranging flag is set first, so that a handler of the notification
    // already finds the device ranging.
    if (FRangeREF.exchange(Value) != Value) {
        SetIsRanging(true);
        NotifySettingsChanged(lpRangeChanged);
    }
}

void T63xxDeviceAbstract::SetRangeTEST(int32_t Value)
{
    if (FRangeTEST.exchange(Value) != Value) {
        SetIsRanging(true);
        NotifySettingsChanged(lpRangeChanged);
    }
}

void T63xxDeviceAbstract::SetGainREF(TFWGains Value) { FGainREF.store(Value); }
void T63xxDeviceAbstract::SetGainTEST(TFWGains Value) { FGainTEST.store(Value); }
void T63xxDeviceAbstract::SetGainPA(TFWGains Value) { FGainPA.store(Value); }
void T63xxDeviceAbstract::SetGainLINE(TFWGains Value) { FGainLINE.store(Value); }
void T63xxDeviceAbstract::SetCapSwitch(TCapSwitch Value) { FCapSwitch.store(Value); }
void T63xxDeviceAbstract::SetConnection(TConnection Value) { FConnection.store(Value); }
void T63xxDeviceAbstract::SetHVOn(bool Value) { FHVOn.store(Value); }
void T63xxDeviceAbstract::SetTrafoSelection(TFWTrafoSelection Value) { FTrafoSelection.store(Value); }
void T63xxDeviceAbstract::SetInstrumentType(TFWInstrType Value) { FInstrumentType.store(Value); }
void T63xxDeviceAbstract::SetDACAmplitude(uint32_t Value) { FDACAmplitude.store(Value); }
void T63xxDeviceAbstract::SetDACFrequency(double Value) { FDACFrequency.store(Value); }
// The base device keeps the RMS voltage on its own; the amplitude stays.
void T63xxDeviceAbstract::SetDACVoltageEff(double Value) { FACSVoltageEff.store(Value); }
void T63xxDeviceAbstract::SetDoLoadDeviceSettings(bool Value) { FDoLoadDeviceSettings.store(Value); }

QByteArray T63xxDeviceAbstract::DbgSendStr() const
{
    // The lock is held until the returned copy is made, so a writer in another thread cannot
    // change the text halfway.
    std::lock_guard<std::mutex> g(FTextLock);
    return FDbgSendStr;
}

void T63xxDeviceAbstract::SetDbgSendStr(const QByteArray& Value)
{
    std::lock_guard<std::mutex> g(FTextLock);
    FDbgSendStr = Value;
}

QByteArray T63xxDeviceAbstract::DbgAnswerStr() const
{
    std::lock_guard<std::mutex> g(FTextLock);
    return FDbgAnswerStr;
}

void T63xxDeviceAbstract::SetDbgAnswerStr(const QByteArray& Value)
{
    std::lock_guard<std::mutex> g(FTextLock);
    FDbgAnswerStr = Value;
}

QString T63xxDeviceAbstract::DeviceId() const
{
    std::lock_guard<std::mutex> g(FTextLock);
    return FDeviceId;
}

QString T63xxDeviceAbstract::FirmwareVersion() const
{
    std::lock_guard<std::mutex> g(FTextLock);
    return FFirmwareVersion;
}

QStringList T63xxDeviceAbstract::PCB_EEPROM() const
{
    std::lock_guard<std::mutex> g(FTextLock);
    return FPCB_EEPROM;
}

void T63xxDeviceAbstract::SetPCB_EEPROM(const QStringList& Value)
{
    std::lock_guard<std::mutex> g(FTextLock);
    FPCB_EEPROM = Value;
}

void T63xxDeviceAbstract::SetError(int32_t Value)
{
    // When two threads store the same new code, only the one that sees the old value raises the
    // event. A return to 0 is a change too and calls OnError with 0.
    const int32_t old = FError.exchange(Value);
    if (old != Value && OnError)
        OnError(this, uint32_t(Value));
}

bool T63xxDeviceAbstract::IsRanging()
{
    // No timer ends the hold: the flag falls when someone asks after it has run out. With 500 ms,
    // a query at 500 still reads true and one at 501 clears it.
    if (FIsRanging.load() && TicksSince(FIsRangingTicks.load()) > FRangingTicks.load())
        FIsRanging.store(false);
    return FIsRanging.load();
}

void T63xxDeviceAbstract::SetIsRanging(bool Value)
{
    // The time goes in before the flag. In the other order a reader could meet the new flag with
    // an old time and end the hold at once.
    FIsRangingTicks.store(TickCount());
    FIsRanging.store(Value);
}

// --- virtual operations: the simulated device's behaviour -----------------------

bool T63xxDeviceAbstract::GetHW_OVL_TEST() { return GetChannelOverload(2); }
// The reference input is channel 1 and the test input channel 2, so a unit that overrides only
// GetChannelOverload serves both flags.
bool T63xxDeviceAbstract::GetHW_OVL_REF() { return GetChannelOverload(1); }
bool T63xxDeviceAbstract::GetChannelFlag(int) { return false; }
bool T63xxDeviceAbstract::GetChannelOverload(int) { return false; }
void T63xxDeviceAbstract::OnTimer(TComponent*) {}
// The flag stays set until SetCancelIO(false); the base Open does not clear it.
void T63xxDeviceAbstract::Close() { SetCancelIO(true); }
void T63xxDeviceAbstract::Open() {}
void T63xxDeviceAbstract::ACSStart() {}
void T63xxDeviceAbstract::ACSStop() {}
void T63xxDeviceAbstract::Start() {}
void T63xxDeviceAbstract::Stop() {}
bool T63xxDeviceAbstract::IsRunning() { return false; }

bool T63xxDeviceAbstract::IsACSLevelReached(double ALevel)
{
    // The comparison is strict: at full scale 32767 and level 0.5 the limit is 16383.5, so 16384
    // is the first amplitude that counts. Amplitude 0 never reaches level 0.
    return double(DACAmplitude()) > double(DACFullScale()) * ALevel;
}

void T63xxDeviceAbstract::StartMeasurement() {}
void T63xxDeviceAbstract::StopMeasurement() {}

void T63xxDeviceAbstract::SetSettings()
{
    // Passing each value back through its virtual setter lets a derived unit act on it again. In
    // the base setters nothing changes, and equal ranges raise no notification.
    SetOpMode(OpMode());
    SetGainREF(GainREF());
    SetGainTEST(GainTEST());
    SetRangeREF(RangeREF());
    SetRangeTEST(RangeTEST());
}

bool T63xxDeviceAbstract::LoadDeviceSettings(const QString&, bool ForceIt)
{
    // Only the request flag is raised here, and the file name is not used. ForceIt calls
    // UpdateStatus directly, outside RefreshStatus, so StatusRefreshes does not count it.
    SetDoLoadDeviceSettings(true);
    if (ForceIt)
        UpdateStatus();
    return false;
}

bool T63xxDeviceAbstract::StoreDeviceSettings(const QString&) { return false; }
void T63xxDeviceAbstract::UpdateStatus() {}

void T63xxDeviceAbstract::MarkStatusUpdate()
{
    uint32_t now = TickCount();
    if (now == 0)
        now = 1;  // 0 means "never"
    FLastStatusUpdate.store(now);
}

bool T63xxDeviceAbstract::UpdateStatusIfDue(uint32_t MinIntervalMs) { return RefreshStatus(MinIntervalMs); }

bool T63xxDeviceAbstract::UpdateStatusOnce() { return RefreshStatus(std::nullopt); }

bool T63xxDeviceAbstract::RefreshStatus(std::optional<uint32_t> MinIntervalMs)
{
    // One refresh at a time: a slow unit's poll is never doubled by another
    // thread's (their queries would take turns on the link, each waiting
    // for the other's replies as well as its own).
    if (FStatusRefreshBusy.exchange(true))
        return false;
    // The destructor releases the busy flag on every way out, including the early return below and
    // an exception from UpdateStatus; a flag left set would block all later refreshes.
    struct TFree {
        std::atomic<bool>& Busy;
        ~TFree() { Busy.store(false); }
    } free{FStatusRefreshBusy};
    if (MinIntervalMs) {
        uint32_t now = TickCount();
        if (now == 0)
            now = 1;
        uint32_t last = FLastStatusUpdate.load();
        // The new time is claimed before the query starts. If another thread stamped meanwhile,
        // the failed exchange reloads last and the interval is tested again. With 501 ms and a
        // last stamp of 1000, a call at 1500 is refused and one at 1501 runs.
        do {
            if (last != 0 && TicksSince(last, now) < *MinIntervalMs)
                return false;
        } while (!FLastStatusUpdate.compare_exchange_weak(last, now));
    }
    UpdateStatus();
    // The interval counts from the end of a refresh as well: a unit that
    // answers slowly gets its link free between two polls.
    MarkStatusUpdate();
    // Counted only after UpdateStatus has returned, so whoever sees the number rise can read the
    // new status.
    FStatusRefreshes.fetch_add(1);
    return true;
}
void T63xxDeviceAbstract::UpdateDbgInfo() {}
void T63xxDeviceAbstract::LoadSettings(const QString&) {}
void T63xxDeviceAbstract::StoreSettings(const QString&) {}
void T63xxDeviceAbstract::LoadSettings(const TIniFile&) {}
void T63xxDeviceAbstract::StoreSettings(TIniFile&) {}
// Only marks the write as pending; nothing is written here.
void T63xxDeviceAbstract::WritePCB_EEPROM() { FDoWriteEEPROM.store(true); }
bool T63xxDeviceAbstract::IsHWSettingsRead() { return false; }
bool T63xxDeviceAbstract::ExtractData(TChannelDataArray& ExtData)
{
    // The FireWire unit's block, decoded under the block's lock.
    TFWRawData* raw = RawData();
    if (!raw)
        return false;
    // Taken before TrgLevel is read and held until decoding returns, so both see the same block.
    TRawDataLock lock(*raw);
    std::vector<int32_t> counts(4, 0);
    return ExtractFWRawData(raw, raw->Params.TrgLevel, ExtData, counts);
}
void T63xxDeviceAbstract::SetRecordTime(double, double) {}

void T63xxDeviceAbstract::SetShuntREF(int32_t AShunt, TFWGains AShuntGain, TFWGains AGain)
{
    // Stores directly instead of calling SetRangeREF, so neither the ranging hold nor a
    // notification starts.
    FRangeREF.store(AShunt);
    FShuntGainREF.store(AShuntGain);
    FGainREF.store(AGain);
}

void T63xxDeviceAbstract::SetShuntTEST(int32_t AShunt, TFWGains AShuntGain, TFWGains AGain)
{
    FRangeTEST.store(AShunt);
    FShuntGainTEST.store(AShuntGain);
    FGainTEST.store(AGain);
}

void T63xxDeviceAbstract::SetDACAmpFreq(uint32_t AnAmplitude, double AFrequency)
{
    // The setters for amplitude and frequency are bypassed, so a unit that overrides those must
    // override this method as well to act on the pair.
    FDACAmplitude.store(AnAmplitude);
    FDACFrequency.store(AFrequency);
}

// --- notifications -------------------------------------------------------------

void T63xxDeviceAbstract::DoFWNotify(uint32_t Msg, WPARAM WParam, LPARAM LParam)
{
    if (!OnFWNotify)
        return;
    // The record is local: a handler may alter it, but its Result is dropped on return.
    TMessage m;
    m.Msg = Msg;
    m.WParam = WParam;
    m.LParam = LParam;
    OnFWNotify(m);
}

void T63xxDeviceAbstract::NotifySettingsChanged(uint32_t Code)
{
    DoFWNotify(wm_DeviceSettingsChanged, 0, LPARAM(Code));
}
