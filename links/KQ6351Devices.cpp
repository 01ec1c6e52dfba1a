#include "links/KQ6351Devices.h"

#include "core/StrTools.h"
#include "core/WinTools.h"

#include "core/Format.h"
#include "core/LogFile.h"
#include "links/CommIFaceLAN.h"
#include "links/KQ6351Replies.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

TKQ6351Device* GServicedBox = nullptr;

TKQ6351TraceSink& TraceSink()
{
    static TKQ6351TraceSink sink;
    return sink;
}

// Blank in the toolkit's sense: empty or only characters up to the blank.
bool IsBlank(const QByteArray& s)
{
    for (char ch : s)
        if (uchar(ch) > ' ')
            return false;
    return true;
}

// A decimal number with "." as separator; false for anything else.
bool ParseDecimal(const QByteArray& text, double& value)
{
    const QByteArray t = TrimA(text);
    if (t.isEmpty())
        return false;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Sets a flag for the lifetime of a scope.
class TFlagGuard {
public:
    explicit TFlagGuard(bool& flag) : FFlag(flag) { FFlag = true; }
    ~TFlagGuard() { FFlag = false; }
    TFlagGuard(const TFlagGuard&) = delete;
    TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
    bool& FFlag;
};

uint32_t NonZeroTick()
{
    const uint32_t t = TickCount();
    return t == 0 ? 1 : t;
}

}  // namespace

void SetKQ6351TraceSink(TKQ6351TraceSink ASink) { TraceSink() = std::move(ASink); }

TKQ6351Device* KQ6351ServicedBox() { return GServicedBox; }

// --- construction ------------------------------------------------------------

TKQ6351Device::TKQ6351Device(TComponent* AOwner) : TComponent(AOwner)
{
    FChTempOfsAr.fill(0.0);
    FChTempRiseAr.fill(1.0);
    FCorrTempOfsAr.fill(-1.175);
    FCorrTempRiseAr.fill(1.05058);
    // Plausible room temperatures until the first sensor read.
    for (size_t i = 0; i < FChTemperature.size(); ++i) {
        FChTemperature[i] = 23.0 + 0.02 * QRandomGenerator::global()->bounded(100);
        FChRawTemperature[i] = FChTemperature[i];
    }
}

TKQ6351Device::~TKQ6351Device()
{
    OnCommEvent = nullptr;
    OnCommError = nullptr;
    // The owner's handler may be gone by now.
    OnStatusChanged = nullptr;
    Close();
    if (GServicedBox == this)
        GServicedBox = nullptr;
    if (FComDevice)
        RemoveFreeNotification(FComDevice);
    FComDevice = nullptr;
}

void TKQ6351Device::SetComDevice(TCommIFace* Value)
{
    if (Value == FComDevice)
        return;
    if (FComDevice)
        RemoveFreeNotification(FComDevice);
    FComDevice = Value;
    if (FComDevice)
        FreeNotification(FComDevice);
}

void TKQ6351Device::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FComDevice) {
        FComDevice = nullptr;
        FIsOpen = false;
    }
}

void TKQ6351Device::SetSimulation(bool Value)
{
    FSimulation = Value;
    if (Value)
        FTimer.OnTimer = [this] { SimulationStep(); };
    FTimer.Enabled = false;
}

void TKQ6351Device::Trace(const QString& Line) const
{
    if (TraceSink())
        TraceSink()(Line);
    else
        DebugOut(Line, true);
}

bool TKQ6351Device::LinkOpen() const { return FComDevice && FComDevice->IsOpen(); }

void TKQ6351Device::Notify(int32_t AStatus)
{
    if (OnStatusChanged)
        OnStatusChanged(this, AStatus);
}

// --- request discipline ------------------------------------------------------

void TKQ6351Device::SendStr(const QByteArray& s, bool DoNotify)
{
    if (!LinkOpen())
        return;
    FComDevice->Error(ceOK);
    FComDevice->SendStr(s);
    const uint16_t err = FComDevice->ErrorCode();
    if (err != 0) {
        ++FSendFailures;
        if (OnCommError)
            OnCommError(this, Format("Comm Error %d", err));
    }
    if (DoNotify) {
        if (OnCommEvent)
            OnCommEvent(this, Format("%s", s));
        if (FDbg)
            Trace(Format("%d 6351 Send: %s - %d", TickCount(), s, err));
    }
}

bool TKQ6351Device::ClearReceive()
{
    if (!LinkOpen())
        return false;
    bool dropped = false;
    if (auto* lan = dynamic_cast<TLANDevice*>(FComDevice)) {
        dropped = lan->ClientSocket()->Pending() > 0;
        lan->ClearBuff();
        lan->Error(ceOK);
    } else if (auto* ext = dynamic_cast<TExtLANDevice*>(FComDevice)) {
        TExtendedTcpClient* client = ext->ClientSocket();
        if (client && client->WaitReadable(1) > 0) {
            char buf[2000];
            dropped = client->ReadSome(buf, sizeof buf) > 0;
        }
        ext->Error(ceOK);
    }
    return dropped;
}

bool TKQ6351Device::DiscardOverdueReply()
{
    if (auto* lan = dynamic_cast<TLANDevice*>(FComDevice))
        return lan->DiscardOverdueReply(lan->TimeOut());
    return false;
}

void TKQ6351Device::ReceiveStr(const QByteArray& ACommand, QByteArray& s, bool DoNotify,
                               const std::function<bool(const QByteArray&)>& AShape)
{
    FReplyTaken = false;
    if (!LinkOpen() || FSwitchingOffLost) {
        if (FDbg)
            Trace(Format("%d 6351 Rcv \"%s\" :%s - %d", TickCount(), ACommand, "->Closed",
                         FComDevice ? FComDevice->ErrorCode() : 0));
        return;
    }
    auto* lan = dynamic_cast<TLANDevice*>(FComDevice);
    // Set at the end: a reconnection on the way makes requests of its own.
    bool taken = false;
    try {
        // A reply that came too late for the previous request is still on
        // its way: it is waited for and dropped before this request goes
        // out. Pending input goes before the command is sent, so a fast reply
        // is never thrown away; input that is there now came beyond the
        // replies (a doubled or unasked line).
        DiscardOverdueReply();
        if (ClearReceive())
            ++FInputBeyondReplies;
        SendStr(ACommand, false);
        FComDevice->ReceiveStr(s);
        if (FComDevice->ErrorCode() == 0 && (s.contains('\n') || s.contains('\r')))
            ++FInputBeyondReplies;   // several lines at once
        if (FComDevice->ErrorCode() == 0 && (IsBlank(s) || (AShape && !AShape(s)))) {
            FComDevice->Error(ceTimeOut);
            if (!IsBlank(s) && lan)
                lan->MarkReplyOverdue();
        }
        uint16_t err = FComDevice->ErrorCode();
        if (err != 0 && OnCommError)
            OnCommError(this, Format("Comm Error %d", err));
        if (DoNotify && OnCommEvent)
            OnCommEvent(this, Format("%s\t\t->%s", ACommand, s));
        taken = err == 0;
        if (err != 0) {
            // The repeat drops input on its way (or makes the connection
            // anew): what was taken before it is no longer confirmed by
            // the replies after it.
            ++FRepeats;
            if (FDbg)
                Trace(Format("%d 6351 Error Rcv \"%s\" :%s - %d", TickCount(), ACommand, s, err));
            // The first attempt's reply may still come.
            const bool overdue = lan && lan->ReplyOverdue();
            bool overdueDropped = false;
            // One repeat, judged by the link's error code alone.
            if (LinkOpen())
                overdueDropped = DiscardOverdueReply();
            ClearReceive();
            SendStr(ACommand, false);
            if (LinkOpen())
                FComDevice->ReceiveStr(s);
            if (!LinkOpen() || FComDevice->ErrorCode() != 0) {
                ConnectionLost();
                err = FComDevice ? FComDevice->ErrorCode() : uint16_t(ceConnectionFailure);
                if (FDbg && (err != 0 || !LinkOpen()))
                    Trace(Format("%d 6351 Fatal Error Rcv \"%s\" :%s - %d", TickCount(), ACommand, s, err));
            } else {
                taken = true;
                // The late first reply may have answered the repeat, whose
                // own reply would then answer the next request.
                if (overdue && !overdueDropped)
                    Reconnect();
            }
        }
        if (DoNotify && FDbg)
            Trace(Format("%d 6351 Rcv \"%s\" :%s - %d", TickCount(), ACommand, s,
                         FComDevice ? FComDevice->ErrorCode() : 0));
    } catch (...) {
        taken = false;
        if (FComDevice && FComDevice->ErrorCode() != 0 && OnCommError)
            OnCommError(this, Format("Comm Error %d", FComDevice->ErrorCode()));
    }
    FReplyTaken = taken;
}

// --- open, close, reconnection -----------------------------------------------

void TKQ6351Device::Open()
{
    GServicedBox = this;
    if (!FComDevice || FSimulation)
        return;
    ConnectLink(4);
    InitialiseBox();
    FIsWatchDog = false;
}

bool TKQ6351Device::ConnectLink(int Retries)
{
    FComDevice->Open(true);
    for (int i = 0; i < Retries && FComDevice && !FComDevice->IsOpen(); ++i) {
        FComDevice->Error(ceOK);
        FComDevice->Open(true);
    }
    FIsOpen = LinkOpen();
    if (FIsOpen)
        FWasConnected = true;
    return FIsOpen;
}

bool TKQ6351Device::DropGreeting()
{
    if (!FComDevice)
        return false;
    QByteArray greeting;
    FComDevice->ReceiveStr(greeting);
    const bool greeted = FComDevice && FComDevice->ErrorCode() == 0;
    if (FComDevice)
        FComDevice->Error(ceOK);
    // A greeting that did not come answers no request: nothing is overdue.
    if (auto* lan = dynamic_cast<TLANDevice*>(FComDevice))
        lan->ForgetOverdueReply();
    return greeted;
}

void TKQ6351Device::InitialiseBox()
{
    // A greeting, when the board sends one (else this waits the time-out).
    if (FComDevice)
        FGreets = DropGreeting();
    // The identification confirms the replies of every later block: one
    // that did not come leaves the one known before.
    QByteArray idn = FLan2IOVersion;
    ReceiveStr(IdentificationRequest, idn, true);
    if (FReplyTaken || TrimA(FLan2IOVersion).isEmpty())
        FLan2IOVersion = idn;
    Initialize();
    FTimer.OnTimer = [this] { OnTimer(this); };
    FTimer.Enabled = false;
    // (The platform's timer resolution needs no raising here.)
}

void TKQ6351Device::Close()
{
    // Closing with the high voltage on would leave it on: switch it off first.
    if (LinkOpen() && (FIsHVOn || FACHVRelay))
        SetHVOff(false);
    // Nothing regulates the heaters once the link is gone.
    HeatersOffBeforeClosing();
    if (FComDevice)
        FComDevice->Close(false);
    FIsOpen = false;
}

void TKQ6351Device::Reconnect()
{
    if (FDbg)
        Trace(Format("%d 6351 Reconnect: a reply may still be on its way", TickCount()));
    FComDevice->Close(false);
    FComDevice->Error(ceOK);
    FComDevice->Open(false);
    if (!LinkOpen()) {
        ConnectionLost();
        return;
    }
    if (FGreets)
        DropGreeting();
}

void TKQ6351Device::HeatersOffBeforeClosing()
{
    // Both outputs, whatever duty was stored: a duty stored while a command
    // did not go through says nothing about the box.
    for (THeatingPWMs h : {ocHeat1, ocHeat2})
        if (LinkOpen())
            SetPWMDuty(h, 0, FPWMPeriod);
}

void TKQ6351Device::GiveUpLink() { Close(); }

void TKQ6351Device::ConnectionLost()
{
    if (FReconnecting || FSwitchingOffLost)
        return;
    ++FLostCount;
    SaveState();
    const bool wasOn = FIsHVOn || FACHVRelay || FSwitchingOn;
    if (wasOn) {
        // The box may still take commands although it does not answer: send
        // the switch-off sequence (requests are skipped meanwhile).
        {
            TFlagGuard guard(FSwitchingOffLost);
            SetHVOff(false);
        }
        FIsHVOn = false;
        FACHVRelay = false;
        FIsWatchDog = true;
    }
    if (FDbg)
        Trace(Format("%d 6351 Connection lost, HV was %d", TickCount(), int(wasOn)));
    HeatersOffBeforeClosing();
    if (FComDevice)
        FComDevice->Close(false);
    FIsOpen = false;
    FForceUpdate = false;
    Notify(StatusChanged);
    // In the middle of the temperature step the step ends first; the next
    // service call opens the box again.
    if (!FInTemperatureStep)
        TryReopen();
    RestoreState();
}

bool TKQ6351Device::TryReopen()
{
    if (!FComDevice || FSimulation || FReconnecting)
        return false;
    const uint32_t now = TickCount();
    if (FReopenTried && TicksSince(FLastReopenTry, now) < ReconnectIntervalMs)
        return false;
    FReopenTried = true;
    FLastReopenTry = now;
    const bool wasConnected = FWasConnected;
    {
        TFlagGuard guard(FReconnecting);
        FComDevice->Close(false);
        FComDevice->Error(ceOK);
        // One attempt: an unreachable box costs one time-out per attempt.
        if (!ConnectLink(0))
            return false;
        // The alarm stays until the operator acknowledges it.
        const bool alarm = FIsWatchDog;
        InitialiseBox();
        FIsWatchDog = alarm;
    }
    if (wasConnected && FIsOpen)
        AfterReconnect();
    return FIsOpen;
}

void TKQ6351Device::AfterReconnect()
{
    // The box was initialised into its idle state; the high voltage stays off
    // until the operator switches it on again.
    DelayedHVOff = 0;
    FIsHVOn = false;
    // The box kept what it was last told before the link went (a switch-off
    // on the way did not reach it): its AC source and the cells' high-voltage
    // lamps are set to what the program shows, off.
    // (No request on the way back in: the source's read-back is the next
    // setting's.)
    SetHVOnLED1(false);
    SetHVOnLED2(false);
    FDACVoltageSet = 0;
    FDACVoltage = -1;
    SendACS(0, 50);
    FForceUpdate = false;
    if (FDbg)
        Trace(Format("%d 6351 Reconnected", TickCount()));
    Notify(StatusChanged);
}

void TKQ6351Device::Update()
{
    if (FSimulation) {
        SimulationStep();
        return;
    }
    TKQ6351Device* box = GServicedBox;
    if (!box)
        return;
    if (box->FIsOpen && box->LinkOpen())
        box->OnTimer(box);
    else
        box->TryReopen();
}

void TKQ6351Device::Initialize()
{
    if (FDbg)
        Trace(QStringLiteral("KQ6351Device.Initialize"));
    LastReadStatus = 0;
    SetPowerLED(true);
    SetACHVRelay(false);
    SetDCPositive(false);
    SetDCNegative(false);
    SetOpenACShortCircuit(false);
    SetEnableACOutput(true);
    SetResetACCurrentLimit(true);
    SendStr("PWM0=0", true);
    SendStr("PWM1=0", true);
    FPWMDuty.fill(0);
    DelayMs(1000);
    DelayedHVOff = NonZeroTick();
    InitADS1256();
    ReadStatus();
}

void TKQ6351Device::SaveState()
{
    FRestoreState.HVOn = FIsHVOn;
    FRestoreState.RefVoltage = FDACVoltageSet;
    FRestoreState.IsHeating = FIsHeating;
    FRestoreState.RefTemp = FRefTemperature;
}

void TKQ6351Device::RestoreState()
{
    FIsHeating = FRestoreState.IsHeating;
    for (THeatings h : {htLiquid1, htLiquid2, htSolid, htNone})
        SetRefTemperature(h, FRestoreState.RefTemp.at(size_t(h)));
}

void TKQ6351Device::SetRefTemperature(THeatings AHeat, double Value)
{
    static const char* const names[] = {"liquid heating 1", "liquid heating 2", "solid heating", "no heating"};
    double& held = FRefTemperature.at(size_t(AHeat));
    const double max = FMaxRefTemperature.at(size_t(AHeat));
    if (!std::isfinite(Value)) {
        WriteProgramLog(QStringLiteral("TKQ6351Device: set temperature %1 of %2 refused, %3 C kept")
                            .arg(Value)
                            .arg(QLatin1String(names[AHeat]))
                            .arg(held));
        return;
    }
    if (Value > max) {
        WriteProgramLog(QStringLiteral("TKQ6351Device: set temperature %1 C of %2 above its maximum, limited to %3 C")
                            .arg(Value)
                            .arg(QLatin1String(names[AHeat]))
                            .arg(max));
        Value = max;
    }
    held = Value;
}

void TKQ6351Device::SetMaxRefTemperature(THeatings AHeat, double Value)
{
    FMaxRefTemperature.at(size_t(AHeat)) = Value;
    if (RefTemperature(AHeat) > Value)
        SetRefTemperature(AHeat, RefTemperature(AHeat));
}

void TKQ6351Device::ResetAlarm() { FIsWatchDog = !FIsOpen && !FSimulation; }

// --- status and service cycle ------------------------------------------------

void TKQ6351Device::SetSimulatedInputs(bool Emergency, bool Interlock1, bool Interlock2)
{
    if (!FSimulation)
        return;
    const bool changed = Emergency != FIsEmergency || Interlock1 != FIsInterlock1 || Interlock2 != FIsInterlock2;
    FIsEmergency = Emergency;
    FIsInterlock1 = Interlock1;
    FIsInterlock2 = Interlock2;
    if (changed && OnStatusChanged)
        Notify(StatusChanged);
}

void TKQ6351Device::ReadStatus()
{
    if (FStatusInProc)
        return;
    TFlagGuard guard(FStatusInProc);

    struct TInput {
        const char* Command;
        bool* Field;
        const char* Active;
    };
    const TInput inputs[] = {
        {"I67", &FIsEmergency, "1"},
        {"I96", &FIsInterlock1, "1"},
        {"I97", &FIsInterlock2, "1"},
        {"I66", &FIsShorted, "1"},
        {"I65", &FIsCurrentTrip, "0"},
    };
    bool changed = false;
    auto set = [&](const TInput& in, bool v) {
        if (v != *in.Field)
            changed = true;
        *in.Field = v;
    };
    // On a box that is closed from the start nothing is read (the inputs
    // read inactive; the box is reported closed and cannot hold a voltage).
    if (!LinkOpen()) {
        for (const TInput& in : inputs)
            set(in, QByteArray() == in.Active);
        FCurrentTripNotRead = false;
    } else {
        // A reading counts once its block's replies are confirmed and no
        // repeat came after it; the others are read again in one more pass.
        constexpr size_t count = std::size(inputs);
        std::array<bool, count> done{};
        std::array<bool, count> level{};
        std::array<bool, count> read{};
        for (int pass = 0; pass < 2 && std::count(done.begin(), done.end(), false) > 0; ++pass) {
            std::array<QByteArray, count> replies;
            std::array<bool, count> taken{};
            std::array<uint64_t, count> repeatsAfter{};
            uint64_t repeatsAtEnd = 0;
            const bool confirmed = ConfirmedExchange(
                [&] {
                    for (size_t i = 0; i < count; ++i) {
                        if (done[i])
                            continue;
                        ReceiveStr(inputs[i].Command, replies[i], false, IsBoxInputReply);
                        taken[i] = FReplyTaken && IsBoxInputReply(replies[i]);
                        repeatsAfter[i] = FRepeats;
                    }
                    repeatsAtEnd = FRepeats;
                    return true;
                },
                false);
            for (size_t i = 0; i < count; ++i) {
                if (done[i] || !confirmed || repeatsAfter[i] != repeatsAtEnd)
                    continue;
                done[i] = true;
                // Not read (no reply, a reply of another form): active.
                const std::optional<bool> input =
                    taken[i] ? BoxInputLevel(replies[i], inputs[i].Active) : std::optional<bool>();
                read[i] = input.has_value();
                level[i] = input.value_or(true);
            }
        }
        // An input not read unambiguously counts as active.
        for (size_t i = 0; i < count; ++i)
            set(inputs[i], done[i] ? level[i] : true);
        // A trip the box did not report: its input could not be read.
        for (size_t i = 0; i < count; ++i)
            if (inputs[i].Field == &FIsCurrentTrip)
                FCurrentTripNotRead = FIsCurrentTrip && !(done[i] && read[i]);
        if (FDbg && std::count(done.begin(), done.end(), false) > 0)
            Trace(Format("%d 6351 status not read unambiguously: inputs active", TickCount()));
    }
    FIsHVOn = FACHVRelay && !FIsShorted;

    const uint32_t now = TickCount();
    if (FDbg)
        Trace(Format("ReadStatus %d $%x Sht%d Rel%d On%d Trip%d - %d", TicksSince(LastReadStatus, now),
                     FDACVoltageSet, int(FIsShorted), int(FACHVRelay), int(FIsHVOn), int(FIsCurrentTrip),
                     FComDevice ? FComDevice->ErrorCode() : 0));
    if (LastReadStatus == 0)
        LastReadStatus = NonZeroTick();

    bool notify = changed;
    const uint32_t since = TicksSince(LastReadStatus, TickCount());
    if (since > 5000) {
        const bool wasOn = FIsHVOn;
        if (FDbg)
            Trace(Format("Watchdog %d raised", since));
        SetHVOff(!wasOn);
        bool reopened = false;
        if (!LinkOpen()) {
            if (FComDevice)
                FComDevice->Close(false);
            FIsOpen = false;
            reopened = TryReopen();
        }
        if (!reopened)
            Initialize();
        LastReadStatus = NonZeroTick();
        if (wasOn)
            FIsWatchDog = true;
        notify = FIsWatchDog;
    }
    LastReadStatus = NonZeroTick();
    if (OnStatusChanged && (notify || FForceUpdate)) {
        FForceUpdate = false;
        Notify(StatusChanged);
    }
}

bool TKQ6351Device::RepliesConfirmed(uint64_t ABeyondBefore, uint64_t ALostBefore)
{
    if (FLostCount != ALostBefore || !LinkOpen())
        return false;
    // Pending input is not dropped here: it may be the block's last reply
    // behind a line that answered in its place.
    QByteArray s;
    FComDevice->Error(ceOK);
    SendStr(IdentificationRequest, false);
    FComDevice->ReceiveStr(s);
    const bool answered = LinkOpen() && FComDevice->ErrorCode() == 0;
    if (!answered)
        FComDevice->Error(ceOK);
    const QByteArray idn = TrimA(FLan2IOVersion);
    return answered && !idn.isEmpty() && TrimA(s) == idn && FInputBeyondReplies == ABeyondBefore;
}

bool TKQ6351Device::ConfirmedExchange(const std::function<bool()>& AExchange, bool ARetry)
{
    for (int attempt = 0; attempt < (ARetry ? 2 : 1); ++attempt) {
        // Requests are skipped while a lost connection is switched off.
        if (!LinkOpen() || FSwitchingOffLost)
            return false;
        // Input left from before belongs to no request of this block.
        if (ClearReceive())
            ++FInputBeyondReplies;
        const uint64_t beyond = FInputBeyondReplies;
        const uint64_t lost = FLostCount;
        if (!AExchange())
            return false;
        if (RepliesConfirmed(beyond, lost))
            return true;
        if (FLostCount != lost || !LinkOpen())
            return false;
        if (FDbg)
            Trace(Format("%d 6351 replies out of step: the connection is made anew", TickCount()));
        // Lines still on their way would answer later requests.
        Reconnect();
        if (TrimA(FLan2IOVersion).isEmpty() && LinkOpen()) {
            // The first reply on a new connection is unambiguous.
            QByteArray idn;
            ReceiveStr(IdentificationRequest, idn, false);
            if (FReplyTaken)
                FLan2IOVersion = idn;
        }
    }
    return false;
}

void TKQ6351Device::OnTimer(TComponent*)
{
    if (FCycleInProc) {
        if (FDbg)
            Trace(Format("OnTimer Inproc %d", TickCount()));
        return;
    }
    TFlagGuard cycle(FCycleInProc);
    if (!FAmbientStarted) {
        FAmbientStarted = true;
        FAmbientTicks = TickCount();
    }
    if (DelayedHVOff != 0 && TicksSince(DelayedHVOff) > 12000) {
        DelayedHVOff = 0;
        SetHVOff(true);
    }
    ReadStatus();
    if (ReadStatusInProc)
        return;
    TFlagGuard step(ReadStatusInProc);
    if (TicksSince(FAmbientTicks) > 10000) {
        SendStr("S92", true);
        ReadAmbientTemperature();
        ReadHumidity();
        FAmbientTicks = TickCount();
        SendStr("R92", true);
        Notify(AmbientRead);
    }
    if (TicksSince(HeatTicks) > 5000) {
        if (TemperatureStep())
            Notify(TemperaturesRead);
        HeatTicks = TickCount();
    }
}

// --- temperature step, heating and simulation -----------------------------------

bool TKQ6351Device::TemperatureStep()
{
    std::array<bool, 4> failed{};
    {
        TFlagGuard step(FInTemperatureStep);
        for (int ch = 1; ch <= 4; ++ch) {
            double raw = 0;
            const TConverterRead r = ReadConverterChannel(ch, raw);
            SetRawTemperature(ch, raw);
            failed[size_t(ch - 1)] = r != TConverterRead::Done;
            if (LinkOpen() && TicksSince(LastReadStatus) > 2000) {
                if (FDbg)
                    Trace(Format("ADC Reset WatchDog: %d", TicksSince(LastReadStatus)));
                ReadStatus();
            }
            // A converter that is not ready, or a failed connection, ends the
            // step: the channels not read yet count as failed and their
            // heaters go to 0 below, in this cycle.
            if (r == TConverterRead::NotReady || r == TConverterRead::LinkLost || !LinkOpen()) {
                for (int rest = ch + 1; rest <= 4; ++rest) {
                    failed[size_t(rest - 1)] = true;
                    SetRawTemperature(rest, LinkOpen() ? -333 : 0);
                }
                break;
            }
        }
    }
    if (!FIsOpen)
        failed.fill(true);
    ApplyCorrections();
    // Cable check of the liquid cells.
    FIsRegTempCableSwitched = false;
    if (FEnableHWCellDetection) {
        auto swapped = [&](THeatings cell, int liquid, int mat) {
            const double tl = ChTemperature(liquid);
            const double tm = ChTemperature(mat);
            return IsCellConnected(cell) && std::fabs(tl - tm) > 25 && tm < tl;
        };
        FIsRegTempCableSwitched = swapped(htLiquid1, 1, 2) || swapped(htLiquid2, 3, 4);
    }
    HeatingStep(failed);
    return true;
}

void TKQ6351Device::SetRawTemperature(int AChannel, double ARaw)
{
    const size_t i = size_t(AChannel - 1);
    FChRawTemperature[i] = ARaw;
    FChTemperature[i] = ARaw * FChTempRiseAr[i] + FChTempOfsAr[i];
}

void TKQ6351Device::ApplyCorrections()
{
    for (size_t i = 0; i < 4; ++i)
        FChTemperature[i] = FChRawTemperature[i] * FChTempRiseAr[i] + FChTempOfsAr[i];
    if (!FConnectedHeatings.Contains(htSolid)) {
        for (size_t i = 0; i < 4; ++i) {
            const size_t cell = i < 2 ? size_t(htLiquid1) : size_t(htLiquid2);
            FChTemperature[i] = FChRawTemperature[i] * FCorrTempRiseAr[cell] + FChTempOfsAr[i] + FCorrTempOfsAr[cell];
        }
    }
}

bool TKQ6351Device::CellSensorFailed(THeatings ACell, const std::array<bool, 4>& AFailed) const
{
    const int first = ACell == htLiquid2 ? 3 : 1;
    for (int ch = first; ch <= first + 1; ++ch) {
        if (AFailed[size_t(ch - 1)] || !ChTempConnected(ch))
            return true;
        if (ACell == htSolid && !SolidSensorInRange(ChTemperature(ch)))
            return true;
    }
    return false;
}

void TKQ6351Device::HeatingStep(const std::array<bool, 4>& AFailed)
{
    // A cell whose sensor failed gets no heat in this cycle.
    const THeatings cells[] = {htLiquid1, htLiquid2, htSolid};
    for (THeatings cell : cells) {
        if (!IsHeating(cell))
            continue;
        if (CellSensorFailed(cell, AFailed)) {
            if (FDbg)
                Trace(Format("%d 6351 Heating %d: sensor failed, heater off", TickCount(), int(cell)));
            if (cell == htLiquid1 || cell == htSolid)
                SetPWMDutyFreq(ocHeat1, 0);
            if (cell == htLiquid2 || cell == htSolid)
                SetPWMDutyFreq(ocHeat2, 0);
            continue;
        }
        if (cell == htSolid)
            HeatingSolidCellUpdate();
        else
            HeatingControlUpdate(cell);
    }
    const bool any = IsHeating(htLiquid1) || IsHeating(htLiquid2) || IsHeating(htSolid);
    const bool oldCable = Is4889ControlCableUsed();
    const bool solidSwapped = IsSolidCableSwitched();
    if (!any || oldCable || solidSwapped) {
        SetPWMDutyFreq(ocHeat1, 0);
        SetPWMDutyFreq(ocHeat2, 0);
        FIsHeating[htLiquid1] = false;
        FIsHeating[htLiquid2] = false;
        FIsHeating[htSolid] = false;
        if (solidSwapped)
            Trace(Format("Heating switched off CableSwitched%d SolidCS%d", int(oldCable), int(solidSwapped)));
    } else if (!IsHeating(htLiquid1) && !IsHeating(htSolid)) {
        SetPWMDutyFreq(ocHeat1, 0);
    } else if (!IsHeating(htLiquid2) && !IsHeating(htSolid)) {
        SetPWMDutyFreq(ocHeat2, 0);
    }
}

void TKQ6351Device::SimulationStep()
{
    for (THeatings cell : {htLiquid1, htLiquid2, htSolid}) {
        if (FConnectedHeatings.Contains(cell)) {
            const size_t first = cell == htLiquid2 ? 2 : 0;
            const bool heating = IsHeating(cell);
            const double target = heating ? RefTemperature(cell) : 23.4;
            double& t = FChTemperature[first];
            if (!(heating && std::fabs(t - RefTemperature(cell)) <= 0.05))
                t = t - 0.5 * (t - target);
            FChTemperature[first + 1] = t;
        }
    }
    Notify(TemperaturesRead);
}

void TKQ6351Device::SetConnectedHeatings(THeatingSet Value)
{
    const bool changed = !(Value == FConnectedHeatings);
    FConnectedHeatings = Value;
    if (!FSimulation || !changed)
        return;
    for (THeatings cell : {htLiquid1, htLiquid2, htSolid}) {
        if (Value.Contains(cell))
            continue;
        const size_t first = cell == htLiquid2 ? 2 : 0;
        FChTemperature[first] = 23.3;
        FChTemperature[first + 1] = 23.3;
    }
}

// --- plausibility and cable checks ------------------------------------------------

bool TKQ6351Device::ChTempConnected(int AChannel) const
{
    const double t = ChTemperature(AChannel);
    return t > -100 && t < 450;
}

bool TKQ6351Device::IsCellConnected(THeatings ACell) const
{
    if (!FEnableHWCellDetection)
        return true;
    if (ACell == htNone)
        return false;
    const int first = ACell == htLiquid2 ? 3 : 1;
    return ChTempConnected(first) && ChTempConnected(first + 1);
}

bool TKQ6351Device::IsSolidCableSwitched() const
{
    return FEnableHWCellDetection && FADCValue[0] < 256;
}

bool TKQ6351Device::Is4889ControlCableUsed() const
{
    return (FADCValue[0] == 0x7FFFFF && FADCValue[1] == 0x7FFFFF) ||
           (FADCValue[2] == 0x7FFFFF && FADCValue[3] == 0x7FFFFF);
}

// --- heater outputs and controllers ---------------------------------------------

void TKQ6351Device::SetPWMDuty(THeatingPWMs AHeating, uint32_t AVal, uint32_t APeriod)
{
    SendStr(Format("PWM%d=%d %d", AHeating == ocHeat1 ? 0 : 1, AVal, APeriod).toLatin1(), true);
    if (FDbg)
        Trace(Format("TKQ6351Device.SetPWMDuty %d %d %d", int(AHeating), AVal, APeriod));
    FPWMDuty[size_t(AHeating)] = AVal;
}

void TKQ6351Device::SetPWMDutyFreq(THeatingPWMs AHeating, double AVal)
{
    // Never outside 0..1000 per mille (a negative duty would go out as a huge count).
    const int perMille = ClampDuty(AVal);
    const uint32_t counts = uint32_t(std::nearbyint(double(perMille) * double(FPWMPeriod) / 1000.0));
    SetPWMDuty(AHeating, counts, FPWMPeriod);
}

double TKQ6351Device::Term(THeatings ASlot, double ATins, double ATset)
{
    return ControlTerm(FTermSlots[size_t(ASlot)], ATins, ATset, TickCount());
}

void TKQ6351Device::HeatingControlUpdate(THeatings ACell)
{
    if (ACell != htLiquid1 && ACell != htLiquid2)
        return;
    const THeatingPWMs heater = ACell == htLiquid1 ? ocHeat1 : ocHeat2;
    const int first = ACell == htLiquid1 ? 1 : 3;
    const double tset = GetRefTempForControl(ACell);
    const double tins = ChTemperature(first);
    const double tmat = ChTemperature(first + 1);
    if (!ChTempConnected(first) || !ChTempConnected(first + 1)) {
        SetPWMDutyFreq(heater, 0);   // no heat on an implausible sensor
        return;
    }
    const int A = LiquidStage1(Term(ACell, tins, tset), tset);
    SetPWMDutyFreq(heater, A);
    if (const std::optional<int> second = LiquidStage2(A, tset, tins, tmat))
        SetPWMDutyFreq(heater, *second);
}

bool TKQ6351Device::IsHeatTempStabilzed(THeatings ACell, double ATol) const
{
    const int ch = ACell == htLiquid2 ? 3 : 1;
    return std::fabs(RefTemperature(ACell) - ChTemperature(ch)) <= ATol;
}

void TKQ6351Device::InitSolidHeating()
{
    FSolidMaterial = smCeramic;
    const double t1 = ChTemperature(1);
    const double t2 = ChTemperature(2);
    FSolidActRampValue = t2 > t1 ? t1 : t2;
    FSolidStartTemp = FSolidActRampValue;
    FSolidFirstRound = true;
    FSolidTau = 2.3 * (RefTemperature(htSolid) - FSolidStartTemp);
    FSolidRampStartTime = TickCount();
}

void TKQ6351Device::HeatingSolidCellUpdate()
{
    if (FSolidFirstRound) {
        FSolidFirstRound = false;
    } else {
        const double s = TicksSince(FSolidRampStartTime) / 1000.0;
        FSolidActRampValue = SolidRamp(FSolidStartTemp, RefTemperature(htSolid), FSolidTau, s);
    }
    switch (FSolidMaterial) {
    case smCeramic: SolidBottomControlCeramic(FSolidActRampValue); break;
    case smPlastic: SolidBottomControlPlastic(); break;
    case smPID: SolidPIDControl(); break;
    default: SolidBottomControl(); break;
    }
    if (FSolidMaterial != smPID)
        SolidTopControl(FSolidActRampValue);
}

// The banded controllers: a sensor outside -50..350 degrees C gets duty 0
// (it must not leave the last duty on).
void TKQ6351Device::SolidBottomControl()
{
    const double t = ChTemperature(1);
    if (!SolidSensorInRange(t)) {
        SetPWMDutyFreq(ocHeat1, 0);
        return;
    }
    const double target = RefTemperature(htSolid);
    SetPWMDutyFreq(ocHeat1, SolidBottomCommonDuty(Term(htSolid, t, target), target));
}

void TKQ6351Device::SolidBottomControlCeramic(double actRampValue)
{
    const double t = ChTemperature(1);
    if (!SolidSensorInRange(t)) {
        SetPWMDutyFreq(ocHeat1, 0);
        return;
    }
    SetPWMDutyFreq(ocHeat1, SolidBottomCeramicDuty(Term(htNone, t, actRampValue), actRampValue));
}

void TKQ6351Device::SolidBottomControlPlastic()
{
    const double t = ChTemperature(1);
    if (!SolidSensorInRange(t)) {
        SetPWMDutyFreq(ocHeat1, 0);
        return;
    }
    const double target = RefTemperature(htSolid);
    SetPWMDutyFreq(ocHeat1, SolidBottomPlasticDuty(Term(htSolid, t, target), target));
}

void TKQ6351Device::SolidTopControl(double actRampValue)
{
    const float t = float(ChTemperature(2));
    if (!SolidSensorInRange(t)) {
        SetPWMDutyFreq(ocHeat2, 0);
        return;
    }
    const float target = float(actRampValue);
    const float term = float(Term(htSolid, t, target));
    SetPWMDutyFreq(ocHeat2, SolidTopDuty(term, target));
}

void TKQ6351Device::SolidPIDControl()
{
    const double tset = RefTemperature(htSolid);
    auto step = [&](int ch, THeatingPWMs heater, double kp, double ki, double kd, double& integral,
                    double& lastError) {
        const double e = tset - ChTemperature(ch);
        if (!std::isfinite(e) || !SolidSensorInRange(ChTemperature(ch))) {
            SetPWMDutyFreq(heater, 0);
            return;
        }
        if (integral + e > -250 && integral + e < 250)
            integral += e / 50;
        const double u = kp * e + ki * integral + kd * (e - lastError);
        if (u >= 0)
            SetPWMDutyFreq(heater, std::nearbyint(u));
        lastError = e;
    };
    step(2, ocHeat2, FPID_Top_Kp, FPID_Top_Ki, FPID_Top_Kd, FPID_Top_Integral, FPID_Top_LastError);
    step(1, ocHeat1, FPID_Bot_Kp, FPID_Bot_Ki, FPID_Bot_Kd, FPID_Bot_Integral, FPID_Bot_LastError);
}

// --- outputs -----------------------------------------------------------------

void TKQ6351Device::SendOutput(bool Value, const char* SetCmd, const char* ResetCmd)
{
    SendStr(Value ? SetCmd : ResetCmd, true);
}

void TKQ6351Device::SendChangedOutput(bool& AState, bool Value, const char* SetCmd,
                                      const char* ResetCmd)
{
    if (Value != AState)
        FForceUpdate = true;
    AState = Value;
    SendOutput(Value, SetCmd, ResetCmd);
}

void TKQ6351Device::SetPowerLED(bool Value)
{
    SendChangedOutput(FPowerLED, Value, "S87", "R87");
}

void TKQ6351Device::SetDCPositive(bool Value)
{
    SendChangedOutput(FDCPositive, Value, "S84", "R84");
}

void TKQ6351Device::SetDCNegative(bool Value)
{
    SendChangedOutput(FDCNegative, Value, "S85", "R85");
}

void TKQ6351Device::SetResetACCurrentLimit(bool Value)
{
    SendChangedOutput(FEnableACCurrentLimit, Value, "S83", "R83");
}

void TKQ6351Device::SetEnableACOutput(bool Value)
{
    SendChangedOutput(FEnableACOutput, Value, "OCR60", "OCS60");
}

void TKQ6351Device::SetACHVRelay(bool Value)
{
    FACHVRelay = Value;
    SendOutput(Value, "S86", "R86");
}

void TKQ6351Device::SetOpenACShortCircuit(bool Value)
{
    FOpenACRelay = Value;
    SendOutput(Value, "S82", "R82");
}

void TKQ6351Device::SetHVOnLED1(bool Value)
{
    FHVOnLED1 = Value;
    if (Value)
        DelayedHVOff = 0;  // switched on since the initialisation
    SendOutput(Value, "S93", "R93");
}

void TKQ6351Device::SetHVOnLED2(bool Value)
{
    FHVOnLED2 = Value;
    if (Value)
        DelayedHVOff = 0;  // switched on since the initialisation
    SendOutput(Value, "S94", "R94");
}

void TKQ6351Device::SetHVLeds(THeatings AHeat, bool Value)
{
    switch (AHeat) {
    case htLiquid1: SetHVOnLED1(Value); break;
    case htLiquid2: SetHVOnLED2(Value); break;
    default: break;   // the solid cell has no lamp
    }
}

bool TKQ6351Device::SetHVOn()
{
    if (!FSimulation && !LinkOpen()) {
        // Nothing can be switched: the high voltage stays reported off.
        if (FDbg)
            Trace(Format("%d 6351 SetHVOn refused: box closed", TickCount()));
        return false;
    }
    // The operator switches on after the initialisation: its pending second
    // switch-off must not end this voltage.
    DelayedHVOff = 0;
    const int failures = FSendFailures;
    const uint64_t lost = FLostCount;
    const uint64_t offs = FHVOffCount;
    // The switch-on stops where it is (and the output is switched off again)
    // as soon as a command could not be sent or the connection was lost:
    // nothing of it goes out on a new connection. A switch-off that ran
    // during one of its waits (the waits process events) wins as well.
    auto failed = [&] {
        return FHVOffCount != offs ||
               (!FSimulation && (FSendFailures != failures || FLostCount != lost || !LinkOpen()));
    };
    bool ok = false;
    {
        TFlagGuard on(FSwitchingOn);
        if (!FIsHVOn)
            FForceUpdate = true;
        const std::function<void()> steps[] = {
            [&] { SetACS(0, 50); },
            [&] { SetPowerLED(false); },
            [&] { SetOpenACShortCircuit(true); },
            [&] { DelayMs(50); },
            [&] { DelayMs(50); },
            [&] { SetACHVRelay(true); },
            [&] { SetResetACCurrentLimit(false); },
            [&] { DelayMs(200); },
            [&] { SetResetACCurrentLimit(true); },
        };
        ok = true;
        for (const auto& step : steps) {
            step();
            if (failed()) {
                ok = false;
                break;
            }
        }
    }
    if (!ok) {
        // A lost connection has already switched off and raised the alarm.
        if (FLostCount == lost)
            AbortHVOn();
        else {
            FIsHVOn = false;
            FACHVRelay = false;
        }
        return false;
    }
    FIsHVOn = true;
    return true;
}

void TKQ6351Device::AbortHVOn()
{
    if (FDbg)
        Trace(Format("%d 6351 SetHVOn failed", TickCount()));
    FIsHVOn = true;   // so that the switch-off runs its full sequence
    SetHVOff(false);
    FIsHVOn = false;
    FACHVRelay = false;
    FForceUpdate = true;
}

void TKQ6351Device::SetHVOff(bool ResetTrip)
{
    ++FHVOffCount;
    const bool wasOn = FIsHVOn;
    if (wasOn) {
        FForceUpdate = true;
        SetACS(1, 50);
        FIsHVOn = false;
        FACHVRelay = false;
        DelayMs(200);
    }
    SetACS(0, 50);
    SetPowerLED(true);
    SetHVOnLED1(false);
    SetHVOnLED2(false);
    SetOpenACShortCircuit(false);
    DelayMs(50);
    SetACHVRelay(false);
    if (ResetTrip) {
        SetResetACCurrentLimit(false);
        DelayMs(200);
        SetResetACCurrentLimit(true);
    }
}

// --- AC source ---------------------------------------------------------------

void TKQ6351Device::SendACS(int32_t DACValue, double AFrequency)
{
    SendStr("ACS 0x" + QByteArray::number(DACValue, 16) + ' ' + QByteArray::number(AFrequency * 0.997, 'f', 2),
            true);
}

void TKQ6351Device::SetACS(double AVoltage, double AFrequency)
{
    double v = AVoltage;
    if (v >= FMaxVoltage)
        v = FMaxVoltage;
    // Nothing below 0 V (a negative value would go out as a huge DAC value).
    if (!(v > 0))
        v = 0;
    FDACVoltageSet = int32_t(std::nearbyint(v / FMaxVoltage * DACFullScale));
    SendACS(FDACVoltageSet, AFrequency);
    ReadDACValues();
}

void TKQ6351Device::SetACS_DAC(uint32_t DACValue, double AFrequency)
{
    // Nothing above full scale, which stands for MaxVoltage.
    FDACVoltageSet = int32_t(std::min<uint32_t>(DACValue, DACFullScale));
    SendACS(FDACVoltageSet, AFrequency);
    ReadDACValues();
}

void TKQ6351Device::ReadDACValues()
{
    QByteArray s;
    if (!ConfirmedReply("ACS?", s)) {
        FDACVoltage = -1;
        return;
    }
    // "0x<hex> <frequency>": the first two characters are dropped.
    const QByteArray t = TrimA(s.mid(2));
    const int blank = t.indexOf(' ');
    const QByteArray hex = blank < 0 ? t : t.left(blank);
    QByteArray rest = blank < 0 ? QByteArray() : TrimA(t.mid(blank + 1));
    const int blank2 = rest.indexOf(' ');
    if (blank2 >= 0)
        rest = rest.left(blank2);
    int64_t value = 0;
    for (char ch : hex) {
        int d = 0;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        value = value * 16 + d;
        if (value > std::numeric_limits<int32_t>::max()) {
            FDACVoltage = -1;
            return;
        }
    }
    double freq = 0;
    if (hex.isEmpty() || !ParseDecimal(rest, freq)) {
        FDACVoltage = -1;
        return;
    }
    FDACVoltage = int32_t(value);
    FDACFrequency = freq;
}

// --- environment and sensors -------------------------------------------------

bool TKQ6351Device::ConfirmedReply(const QByteArray& ACommand, QByteArray& AReply)
{
    return ConfirmedExchange([&] {
        AReply.clear();
        ReceiveStr(ACommand, AReply, true);
        return FReplyTaken;
    });
}

void TKQ6351Device::ReadAmbientTemperature()
{
    QByteArray s;
    if (ConfirmedReply("TEMP?", s))
        if (const std::optional<double> v = ParseAmbientTemperature(s))
            FTemperature = *v;
}

void TKQ6351Device::ReadHumidity()
{
    QByteArray s;
    if (ConfirmedReply("HUM?", s))
        if (const std::optional<double> v = ParseHumidity(s))
            FHumidity = *v;
}

void TKQ6351Device::InitADS1256()
{
    if (FDbg)
        Trace(QStringLiteral("KQ6351Device.InitADS1256"));
    for (const char* cmd : {"SP0 FE", "SP0 50 00 32", "SP0 51 00 67", "SP0 52 00 05", "SP0 53 00 63", "SP0 F0"})
        SendStr(cmd, true);
}

bool TKQ6351Device::ADS1256DataReady()
{
    QByteArray s;
    ReceiveStr("SP0 10 00 R 1", s, false);
    const std::optional<uint8_t> status = ParseADS1256Status(s);
    if (!status)
        return false;
    if (!(*status & 0x02)) {
        // The converter has lost its set-up (buffer bit clear).
        if (FDbg)
            Trace(QStringLiteral("ADS1256DataReady Failed -> InitADS1256"));
        InitADS1256();
        FConverterReinitialised = true;
    }
    return !(*status & 0x01);
}

bool TKQ6351Device::CheckADS1256()
{
    QByteArray s;
    ReceiveStr("SP0 10 00 R 1", s, false);
    const std::optional<uint8_t> status = ParseADS1256Status(s);
    if (!status)
        return false;
    if (!(*status & 0x02)) {
        InitADS1256();
        return false;
    }
    return true;
}

double TKQ6351Device::ReadADS1256Value(int AChannel)
{
    double t = 0;
    ReadConverterChannel(AChannel, t);
    return t;
}

TKQ6351Device::TConverterRead TKQ6351Device::ReadConverterChannel(int AChannel, double& ATemperature)
{
    static const char* const kSelect[4] = {"SP0 51 00 01", "SP0 51 00 23", "SP0 51 00 45", "SP0 51 00 67"};
    ATemperature = 0;
    if (!LinkOpen())
        return TConverterRead::LinkLost;
    if (AChannel < 1 || AChannel > 4)
        throw std::runtime_error("GetADS1256Value illegal Channel 1..4");
    ATemperature = -333;
    const uint64_t lost = FLostCount;
    auto linkFailed = [&] { return FLostCount != lost || !LinkOpen() || FComDevice->ErrorCode() != 0; };
    const size_t index = size_t(AChannel - 1);
    const uint32_t previousCode = FADCValue[index];
    auto readOnce = [&] {
        SendStr(kSelect[AChannel - 1], true);
        SendStr("SP0 FC", true);
        SendStr("SP0 FF", true);
        const uint32_t start = TickCount();
        bool ready = false;
        for (;;) {
            FConverterReinitialised = false;
            ready = ADS1256DataReady();
            if (FConverterReinitialised && LinkOpen()) {
                // The set-up selects channel 4 and ends the conversion: the
                // channel is selected and the conversion started again, so
                // the result is this channel's.
                SendStr(kSelect[AChannel - 1], true);
                SendStr("SP0 FC", true);
                SendStr("SP0 FF", true);
                ready = false;
            }
            if (ready)
                break;
            if (linkFailed()) {
                if (FDbg)
                    Trace(QStringLiteral("ADS1256DataReady failed"));
                GiveUpLink();
                return TConverterRead::LinkLost;
            }
            if (TicksSince(start) > ConversionWaitMs)
                break;
            DelayMs(100);
        }
        int& notReady = FNotReadyReads[size_t(AChannel - 1)];
        if (!ready) {
            // The result register would answer the last result: it is not
            // read. The read fails now, without a second attempt.
            if (++notReady >= ConverterNotReadyLimit) {
                FNotReadyReads.fill(0);
                FComDevice->Error(ceTimeOut);
                if (FDbg)
                    Trace(QStringLiteral("ADC Failed 5000s"));
                GiveUpLink();
                if (FComDevice)
                    FComDevice->Error(ceTimeOut);   // closing cleared it
            } else if (FDbg) {
                Trace(Format("ADC %d not ready", AChannel));
            }
            return TConverterRead::NotReady;
        }
        notReady = 0;
        QByteArray s;
        ReceiveStr("SP0 01 R 3", s, false);
        if (linkFailed()) {
            if (FDbg)
                Trace(Format("ADC Failed%d %s -  Timeout", AChannel, s));
            return TConverterRead::LinkLost;
        }
        const std::optional<uint32_t> code = ParseADS1256Result(s);
        if (!code) {
            // "00 00 00" or garbage: a failed read; the previous code stays.
            if (FDbg)
                Trace(Format("ADC Failed %d %s", AChannel, s));
            FComDevice->Error(ceTimeOut);
            return TConverterRead::Failed;
        }
        FADCValue[size_t(AChannel - 1)] = *code & 0xFFFFFF;
        ATemperature = PT100Temperature(FADCValue[size_t(AChannel - 1)]);
        return TConverterRead::Done;
    };
    // A result (or a readiness) that answered another request would steer
    // the heating: a result counts only when its replies are confirmed.
    TConverterRead result = TConverterRead::Failed;
    const bool confirmed = ConfirmedExchange([&] {
        FADCValue[index] = previousCode;
        ATemperature = -333;
        result = readOnce();
        return result == TConverterRead::Done;
    });
    if (result == TConverterRead::Done && !confirmed) {
        FADCValue[index] = previousCode;
        ATemperature = -333;
        result = LinkOpen() ? TConverterRead::Failed : TConverterRead::LinkLost;
        if (FDbg)
            Trace(Format("ADC Failed %d: reply not confirmed", AChannel));
    }
    if (result != TConverterRead::Done && OnCommError)
        OnCommError(this, QStringLiteral("Comm ReadADS1256Value"));
    return result;
}

void TKQ6351Device::LoadSettings(const TIniFile& IniFile, const QString& ASection)
{
    for (int cell = 1; cell <= 2; ++cell) {
        const size_t h = size_t(cell - 1);   // htLiquid1, htLiquid2
        FCorrTempOfsAr[h] = IniFile.ReadFloat(ASection, Format("CorrTempOfsAr[htLiquid%d]", cell), FCorrTempOfsAr[h]);
        FCorrTempRiseAr[h] =
            IniFile.ReadFloat(ASection, Format("CorrTempRiseAr[htLiquid%d]", cell), FCorrTempRiseAr[h]);
    }
    for (int ch = 1; ch <= 4; ++ch) {
        const size_t i = size_t(ch - 1);
        FChTempOfsAr[i] = IniFile.ReadFloat(ASection, Format("ChTempOfs[%d]", ch), FChTempOfsAr[i]);
        FChTempRiseAr[i] = IniFile.ReadFloat(ASection, Format("ChTempRise[%d]", ch), FChTempRiseAr[i]);
    }
    FEnableHWCellDetection = IniFile.ReadBool(ASection, QStringLiteral("EnableHWCellDetection"), FEnableHWCellDetection);
}

void TKQ6351Device::StoreSettings(TIniFile& IniFile, const QString& ASection, bool OnHardware) const
{
    if (!OnHardware) {
        for (int cell = 1; cell <= 2; ++cell) {
            const size_t h = size_t(cell - 1);
            IniFile.WriteFloat(ASection, Format("CorrTempOfsAr[htLiquid%d]", cell), FCorrTempOfsAr[h]);
            IniFile.WriteFloat(ASection, Format("CorrTempRiseAr[htLiquid%d]", cell), FCorrTempRiseAr[h]);
        }
    }
    for (int ch = 1; ch <= 4; ++ch) {
        const size_t i = size_t(ch - 1);
        IniFile.WriteFloat(ASection, Format("ChTempOfs[%d]", ch), FChTempOfsAr[i]);
        IniFile.WriteFloat(ASection, Format("ChTempRise[%d]", ch), FChTempRiseAr[i]);
    }
    if (!OnHardware)
        IniFile.WriteBool(ASection, QStringLiteral("EnableHWCellDetection"), FEnableHWCellDetection);
}
