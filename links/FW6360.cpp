/*
 * Runs a measuring unit on a FireWire bus and the sine source on the PC that feeds it. A finished
 * bus scan reaches TFW6360::ProcessMessage, which calls StartMeasurement; that writes the
 * registers and starts the listener, whose blocks come back as messages and raise the counters.
 * OnUnitTimer compares the fast counter from tick to tick, steps the start-up state and restarts
 * the source when its talker stands still. The source turns its own commands into calls on the
 * talker.
 */
#include "links/FW6360.h"

#include "core/LogFile.h"
#include "core/WinTools.h"
#include "engine/KQMessages.h"
#include "platform/Clock.h"

#include <QTimer>

#include <cmath>

namespace {

void PostToBus(uint32_t Msg)
{
    if (TFWBus* bus = TFWBus::Instance())
        PostMessage(bus->MsgWnd(), Msg, 0, 0);
}

HWND BusWindow()
{
    TFWBus* bus = TFWBus::Instance();
    return bus ? bus->MsgWnd() : 0;
}

// Hold time of an overload bit after its rising edge (ms).
constexpr uint32_t OverloadHoldMs = 3000;

}  // namespace

// ---- TFW6360 ----------------------------------------------------------------------

TFW6360::TFW6360(TComponent* AOwner) : TFWDevice(AOwner)
{
    FTimer = std::make_unique<QTimer>();
    QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] { OnUnitTimer(); });
    SetCalibrationDone(false);
    FLastMeasCnt = -1;
    FADCMaxVolt = 2.5;
    FADCFullScale = 8388608;
    SetGUIDHigh(FW6360GuidHigh);
    SetGUIDLow(FW6360GuidLow);
    FUnitError.store(0);
    SetRvChannel(2);
    SetTxChannel(0);
    FListen = std::make_unique<TFWIsoListener>(this, Name());
    // State 1 has no case of its own in OnUnitTimer, so the start-up waits there until a finished
    // scan sets state 2.
    SetStartupState(1);
}

TFW6360::~TFW6360()
{
    FTimer->stop();
    FListen.reset();
    if (FACSource)
        RemoveFreeNotification(FACSource);
}

void TFW6360::SetACSource(TFWACSourceDevice* Value)
{
    if (FACSource == Value)
        return;
    if (FACSource)
        RemoveFreeNotification(FACSource);
    FACSource = Value;
    if (FACSource)
        FreeNotification(FACSource);
}

void TFW6360::Notification(TComponent* AComponent, TOperation Operation)
{
    TFWDevice::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FACSource)
        FACSource = nullptr;
}

bool TFW6360::TimerActive() const { return FTimer->isActive(); }
int TFW6360::TimerInterval() const { return FTimer->interval(); }

void TFW6360::StartTimer(int Ms)
{
    FTimer->setInterval(Ms);
    FTimer->start();
}

void TFW6360::SetSettings()
{
    SetOpMode(OpMode());
    SetGainREF(GainREF());
    SetGainTEST(GainTEST());
    SetRangeREF(RangeREF());
    SetRangeTEST(RangeTEST());
}

void TFW6360::StartMeasurement()
{
    // -1 means that no fast block has been seen yet. Without the reset the first tick could
    // compare with the previous run and report a stop.
    FLastMeasCnt = -1;
    FMeasCnt.store(0);
    FFastMeasCnt.store(0);
    if (Is6360()) {
        AsyncWriteCmd(16, TxChannel(), 0);
        AsyncWriteCmd(16, RvChannel() + 256, 0);
        AsyncWriteCmd(20, 1, 0);
        AsyncWriteCmd(20, 257, 0);
    } else {
        AsyncWriteCmd(20, 2, 0);
        AsyncWriteCmd(24, 2, 0);
        AsyncWriteCmd(64, 34, 0);
        AsyncWriteCmd(16, RvChannel(), 0);
        AsyncWriteCmd(12, TxChannel(), 0);
        AsyncWriteCmd(28, 48, 0);
        AsyncWriteCmd(4, 1, 0);
        AsyncWriteCmd(8, 1, 0);
    }
    StartTimer(500);
    SetSettings();
    // These two come after SetSettings, so they replace the ranges it has just set again.
    SetRangeREF(2);
    SetRangeTEST(0);
    // After a reported stop a listener can still be running without delivering; it is dropped
    // here, because the test below would otherwise return and leave it in place.
    if (FUnitError.load() == 100 && FListen && FListen->IsRunning())
        FListen.reset();
    if (!FListen)
        FListen = std::make_unique<TFWIsoListener>(this, Name());
    if (FListen->IsRunning()) {
        DebugOutFmt(QStringLiteral("Thread %s already started\r\n"), {FListen->Name()}, true);
        return;
    }
    if (Is6360())
        FListen->SetMaxBytesPerIsoFrame(176);
    FListen->SetTraceWnd(TraceWnd());
    FListen->SetMsgWnd(BusWindow());
    // The same number as the TxChannel set in the constructor; ProcessMessage counts only blocks
    // that carry the listener's channel.
    FListen->SetChannel(0);
    FListen->SetNumberOfBuffers(2);
    FListen->SetRecordTime(3.3, 0.2);
    FListen->SetWaitForCalc(false);
    FListen->SetSynchOptions(true, 1, false, 0);
    FListen->SetSynchroStartTime(0);
    FListen->StartIsoChannel();
    StartTimer(1000);
    PostToBus(wm_DeviceSettingsChanged);
}

void TFW6360::StopMeasurement() { FListen.reset(); }

void TFW6360::UpdateStatus()
{
    // The debug level is changed for this one read and put back before the early return below.
    const int32_t level = DebugLevel.exchange(3);
    uint32_t w = 0;
    const uint32_t e = AsyncReadStatus(20, w);
    MarkStatusUpdate();
    DebugLevel.store(level);
    // A failed read keeps the last status (its 0 is no status word).
    if (e != 0 || CancelIO() || w == FFWSTATUS_2.load())
        return;
    // Each byte holds one channel, from the lowest REF, TEST, LINE and PA: three bits of range,
    // two of gain from bit 4, and for REF and TEST an overload in bit 6. The word 0x5213 gives REF
    // range 3, gain 1 and no overload, and TEST range 2, gain 1 and an overload.
    FFWSTATUS_2.store(w);
    // Outside opMeasure the ranges of REF and TEST are left as they are, while gains and overloads
    // are still taken.
    if (OpMode() == opMeasure)
        FRangeREF.store(int32_t(w & 7));
    FGainREF.store(TFWGains((w >> 4) & 3));
    FHW_OVL_REF.store((w >> 6) & 1);
    if (OpMode() == opMeasure)
        FRangeTEST.store(int32_t((w >> 8) & 7));
    FGainTEST.store(TFWGains((w >> 12) & 3));
    FHW_OVL_DUT.store((w >> 14) & 1);
    FRangeLINE.store(int32_t((w >> 16) & 7));
    FGainLINE.store(TFWGains((w >> 20) & 3));
    FRangePA.store(int32_t((w >> 24) & 7));
    FGainPA.store(TFWGains((w >> 28) & 3));
    PostToBus(wm_DeviceSettingsChanged);
}

bool TFW6360::OverloadHeld(bool Bit, bool& Last, uint32_t& Since)
{
    // Since moves on a rising edge alone. An edge seen at tick 10000 reads as held up to 12999
    // even if the bit drops sooner, so a short overload stays visible; 0 means no edge yet.
    if (Bit && !Last)
        Since = TickCount();
    Last = Bit;
    return Since != 0 && TicksSince(Since) < OverloadHoldMs;
}

bool TFW6360::GetHW_OVL_TEST() { return OverloadHeld(FHW_OVL_DUT.load(), FLastOvlDut, FOvlDutSince); }
bool TFW6360::GetHW_OVL_REF() { return OverloadHeld(FHW_OVL_REF.load(), FLastOvlRef, FOvlRefSince); }

void TFW6360::ProcessMessage(uint32_t MsgCmd, WPARAM wParam, LPARAM lParam)
{
    TFWDevice::ProcessMessage(MsgCmd, wParam, lParam);
    // A message that arrives while an earlier one is still being handled gets the base handling
    // only, so StartMeasurement is not entered a second time from here.
    if (InProc)
        return;
    InProc = true;
    if (MsgCmd == WM_DEVICECHANGE) {
        // Stopped before the listener goes: the fast count then stands still, and a tick would
        // take that for a transmission stop.
        FTimer->stop();
        StopMeasurement();
    } else if ((MsgCmd == wm_ChRawData || MsgCmd == wm_ChFastRawData) && FListen &&
               uint32_t(wParam) == FListen->Channel()) {
        (MsgCmd == wm_ChRawData ? FMeasCnt : FFastMeasCnt).fetch_add(1);
    } else if (MsgCmd == WM_FW_SCAN_FINISHED) {
        StartMeasurement();
        SetStartupState(2);
    }
    InProc = false;
}

void TFW6360::OnUnitTimer()
{
    switch (StartupState()) {
    case 0:
        FTimer->setInterval(500);
        break;
    case 2:
        if (CalibrationDone()) {
            SetStartupState(0);
        } else {
            // Without a calibration the path is 2, 3, 4, 0, with ticks 4000 ms apart from here
            // unless a transmission stop lengthens them. State 3 waits until a source is set, and
            // state 4 marks the calibration as done.
            SetStartupState(3);
            FTimer->setInterval(4000);
        }
        break;
    case 3:
        if (FACSource)
            SetStartupState(4);
        break;
    case 4:
        SetStartupState(0);
        SetCalibrationDone(true);
        break;
    default:
        break;
    }
    const int32_t fast = FFastMeasCnt.load();
    if (FLastMeasCnt == -1 && fast > 1 && OnNotification) {
        TMessage m;
        m.Msg = wm_FWFirstData;
        OnNotification(this, m);
    }
    // Two ticks with the same count, say 12 and 12, mean that no block was counted between them.
    // The longer interval then makes a lasting stop repeat about every 5 seconds.
    if (FLastMeasCnt >= 0 && FLastMeasCnt == fast) {
        FUnitError.store(100);
        DebugOutFmt(QStringLiteral("%s: Transmission Stopped\r\n"), {Name()}, true);
        RaiseDeviceError(100);
        FTimer->setInterval(5000);
    } else if (CancelIO() && ScanFinished() && FListen) {
        SetCancelIO(false);
    }
    TFWBus* bus = TFWBus::Instance();
    if (bus) {
        if (CancelIO()) {
            if (TicksSince(bus->LastDeviceChange()) > 5000)
                bus->ForceBusReset(true);
        } else {
            bus->SetLastDeviceChange(TickCount());
        }
    }
    if (bus && bus->Active() && FACSource && TicksSince(FLastACSourceCheck) > 3000) {
        if (!FACSource->IsRunning()) {
            FACSource->Stop();
            FACSource->Start();
            // Stop has freed the talker and the setters reach only an existing one, so both values
            // are given again after Start.
            FACSource->SetFrequency(FACSource->Frequency());
            FACSource->SetAmplitude(FACSource->Amplitude());
            // Set only on a restart: a running source is looked at again on the next tick, while
            // restarts stay more than 3000 ms apart.
            FLastACSourceCheck = TickCount();
        }
    }
    // A count of 0 is not stored, so a stream that has not begun is not reported as stopped.
    if (fast > 0)
        FLastMeasCnt = fast;
}

// ---- TFWACSourceDevice --------------------------------------------------------------

TFWACSourceDevice::TFWACSourceDevice(TComponent* AOwner) : TFWDevice(AOwner)
{
    SetDACFullScale(32768);
    FACSMaxVoltagePP = 5.0;
    FChannelNr = 2;
    FAmplitude.store(0);
    FFrequency.store(50.0);
    SetLocalNode(true);
}

TFWACSourceDevice::~TFWACSourceDevice() { FTalker.reset(); }

uint32_t TFWACSourceDevice::AsyncReadCSR(uint32_t, uint32_t& aValue)
{
    aValue = 0;
    return 0;
}

uint32_t TFWACSourceDevice::AsyncWriteCmd(uint32_t aCmd, uint32_t aValue, uint32_t)
{
    TFWBus* bus = TFWBus::Instance();
    // With no bus, or one without devices, each command is dropped and still returns 0.
    if (!bus || !bus->HasDevices())
        return 0;
    switch (aCmd) {
    case 0:
        if (FTalker)
            FTalker->SetACAmplitude(0);
        break;
    case 4:
        if (aValue == 0) {
            DebugOut(QStringLiteral("ACSource.Stop"), true);
            FTalker.reset();
        } else if (aValue == 1 && IsConnected()) {
            DebugOut(QStringLiteral("ACSource.Start"), true);
            for (uint32_t ch : {2u, 3u}) {
                if (!FTalker) {
                    FTalker = std::make_unique<TFWIsoTalker>(this, Name() + QStringLiteral(".IsoTalker"));
                    FTalker->SetMsgWnd(bus->MsgWnd());
                }
                FTalker->SetChannel(FChannelNr);
                FTalker->SetTraceWnd(TraceWnd());
                uint32_t e = 0;
                try {
                    e = FTalker->StartIsoChannel();
                } catch (const std::exception&) {
                    e = FWErrNoDevice;
                }
                if (e != 0) {
                    DebugOutFmt(QStringLiteral("%s.IsoTalker : %s"), {Name(), FWErrorText(e)}, true);
                    if (ch == 2)
                        RaiseDeviceError(e);
                }
            }
        }
        break;
    case 12:
        // Used at the next start; a talker already running is not moved to the new channel.
        FChannelNr = aValue;
        break;
    case 24:
        // The command carries tenths: 500 sets 50.0.
        if (FTalker)
            FTalker->SetACFrequency(aValue / 10.0);
        break;
    case 52:
        if (FTalker)
            FTalker->SetACAmplitude(aValue);
        break;
    default:
        break;
    }
    return 0;
}

void TFWACSourceDevice::Start() { AsyncWriteCmd(4, 1, 0); }
void TFWACSourceDevice::Stop() { AsyncWriteCmd(4, 0, 0); }

void TFWACSourceDevice::SetAmplitude(uint32_t Value)
{
    FAmplitude.store(Value);
    // The source's amplitude is its DAC amplitude.
    T63xxDeviceAbstract::SetDACAmplitude(Value);
    AsyncWriteCmd(52, Value, 0);
}

void TFWACSourceDevice::SetFrequency(double Value)
{
    // Goes straight to the talker, so the value is not cut to tenths as with command 24. It is
    // stored without a talker too, and OnUnitTimer passes it on after a restart.
    if (FTalker)
        FTalker->SetACFrequency(Value);
    FFrequency.store(Value);
}

void TFWACSourceDevice::SetVoltageEff(double Value)
{
    // From effective to peak-to-peak is a factor of 2 * sqrt(2). With 5.0 V and a full scale of
    // 32768, 1 V gives 2.828 / 5 * 32768, rounded to 18536, which VoltageEff turns back into about
    // 0.99998 V. A negative voltage becomes 0.
    const double a = std::sqrt(2.0) * 2 * Value / ACSMaxVoltagePP() * DACFullScale();
    SetAmplitude(uint32_t(std::lround(std::clamp(a, 0.0, double(UINT32_MAX)))));
}

double TFWACSourceDevice::VoltageEff() const
{
    return double(DACAmplitude()) / DACFullScale() * ACSMaxVoltagePP() / (2 * std::sqrt(2.0));
}

bool TFWACSourceDevice::IsRunning()
{
    if (!FTalker || !FTalker->IsRunning())
        return false;
    const uint32_t ts = FTalker->TimeStamp();
    // Running means that the time stamp has changed since the previous call. Each call uses up
    // that change, so asking twice in quick succession can give false for a working talker.
    const bool moved = ts != FLastTalkerTimeStamp;
    FLastTalkerTimeStamp = ts;
    return moved;
}

void TFWACSourceDevice::ProcessMessage(uint32_t MsgCmd, WPARAM wParam, LPARAM lParam)
{
    TFWDevice::ProcessMessage(MsgCmd, wParam, lParam);
    if (MsgCmd == WM_DEVICECHANGE) {
        WriteProgramLog(QStringLiteral("WM_DEVICECHANGE"));
        Stop();
    } else if (MsgCmd == wm_PCACReInit) {
        if (!CancelIO()) {
            DebugOutFmt(QStringLiteral("%s : wm_PCACReInit\r\n"), {Name()}, true);
            WriteProgramLog(QStringLiteral("WM_PCACReInit"));
            RaiseDeviceError(101);
            Stop();
        }
    } else if (MsgCmd == WM_FW_SCAN_FINISHED) {
        WriteProgramLog(QStringLiteral("WM_FW_SCAN_FINISHED"));
        // An amplitude set earlier may have found no talker or no devices, so the stored value is
        // sent again.
        AsyncWriteCmd(52, FAmplitude.load(), 0);
    }
}
