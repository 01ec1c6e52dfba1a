/*
 * Turns property writes into command texts and sends them at once over the link ComDev, judging
 * each transfer by the link's error code. A failure sets FLinkFailed, which makes Active false,
 * and is passed to OnLinkError. FPowerOn holds the state last asked for, FOutputMayBeOn whether an
 * earlier on command may still be in force; when an off fails to go out the two disagree, and the
 * off is tried again after the next successful opening made here.
 */
#include "links/Datron4700.h"

#include "core/Format.h"
#include "platform/Clock.h"

#include <cmath>

TDatron4700::TDatron4700(TComponent* AOwner) : TComponent(AOwner) {}

TDatron4700::~TDatron4700()
{
    if (ComDev) {
        ComDev->SetInput(0);
        ComDev->SetOutput(0);
    }
    // Must run while ComDev is still set, since it sends the voltage and off commands and closes
    // the link. If the link was destroyed first, Notification has cleared ComDev and nothing is
    // sent.
    SetActive(false);
    if (ComDev)
        ComDev->RemoveFreeNotification(this);
}

void TDatron4700::SetGPIBDevice(TCommIFace* ADevice)
{
    if (ComDev)
        ComDev->RemoveFreeNotification(this);
    ComDev = ADevice;
    FLinkFailed = false;
    if (ComDev)
        ComDev->FreeNotification(this);
}

void TDatron4700::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == ComDev)
        ComDev = nullptr;
}

QByteArray TDatron4700::FunctionCommand(int AIndex, double AValue)
{
    // Index 0 with 12.5 gives "F0R0M12.5=" when the decimal separator is a point.
    return "F" + QByteArray::number(AIndex) + "R0M" + FloatToStr(AValue).toLatin1() + "=";
}

// For example 62.5 gives "H62=" and 63.5 gives "H64=".
QByteArray TDatron4700::FrequencyCommand(double AFrequency)
{
    // Halves go to the even neighbour (the default rounding mode).
    return "H" + FloatToStr(std::nearbyint(AFrequency)).toLatin1() + "=";
}

void TDatron4700::SetValue(int AIndex, double Value)
{
    // The value is stored before sending, so the property shows what was asked for even when the
    // send fails.
    switch (AIndex) {
    case 0: FDCVoltage = Value; break;
    case 1: FACVoltage = Value; break;
    case 2: FDCCurrent = Value; break;
    case 3: FACCurrent = Value; break;
    default:
        FFrequency = Value;
        SendStr(FrequencyCommand(Value));
        return;
    }
    // Whether it went out or not (a failure reaches OnLinkError).
    SendStr(FunctionCommand(AIndex, Value));
    // Comes back into SetValue with index 4, whose branch returns early, so the recursion ends
    // after one step.
    SetFrequency(FFrequency);
}

void TDatron4700::SetPowerOn(bool Value)
{
    FPowerOn = Value;
    // An "O1=" may reach the calibrator even when its send reports a
    // failure; an off counts only once it went out.
    if (Value && ComDev)
        FOutputMayBeOn = true;
    // A failed off leaves FOutputMayBeOn set while FPowerOn is already false, which is what
    // OffPending reports.
    if (SendStr(Value ? "O1=" : "O0=") && !Value)
        FOutputMayBeOn = false;
}

void TDatron4700::SendOffIfPending()
{
    if (OffPending() && ComDev && ComDev->ErrorCode() == ceOK)
        SetPowerOn(false);
}

bool TDatron4700::SendPendingOff()
{
    if (!OffPending())
        return true;
    if (!ComDev)
        return false;
    FLinkFailed = false;
    ComDev->Open(false);
    // Only one of the two branches reports: SetPowerOn passes on a failed send itself, LinkResult
    // a failed opening.
    if (ComDev->ErrorCode() == ceOK)
        SetPowerOn(false);
    else
        LinkResult();
    // Local control again, as a stop leaves it (nothing goes out on a link
    // that failed).
    ComDev->Close(true);
    // The answer comes from the flags, which only an off that went out has cleared, not from the
    // close just made.
    return !OffPending();
}

TDatron4700::TOffAttempt TDatron4700::SendPendingOffWithoutWaiting()
{
    if (!OffPending())
        return TOffAttempt::Sent;
    if (!ComDev)
        return TOffAttempt::Failed;
    switch (ComDev->ConnectAhead()) {
    case TCommIFace::TConnectAhead::UnderWay:
        return TOffAttempt::UnderWay;
    case TCommIFace::TConnectAhead::Failed:
        // As an attempt whose opening failed.
        LinkFailed(ComDev->ErrorCode() == ceOK ? uint16_t(ceTimeOut) : ComDev->ErrorCode());
        return TOffAttempt::Failed;
    case TCommIFace::TConnectAhead::Ready:
        break;
    }
    return SendPendingOff() ? TOffAttempt::Sent : TOffAttempt::Failed;
}

bool TDatron4700::LinkResult()
{
    const uint16_t code = ComDev->ErrorCode();
    if (code == ceOK)
        return true;
    LinkFailed(code);
    return false;
}

void TDatron4700::LinkFailed(uint16_t ErrorCode)
{
    FLinkFailed = true;
    if (OnLinkError)
        OnLinkError(ErrorCode);
}

bool TDatron4700::SendStr(const QByteArray& AString)
{
    if (!ComDev)
        return false;
    ComDev->SendStr(AString);
    return LinkResult();
}

bool TDatron4700::ReceiveStr(QByteArray& AString)
{
    if (!ComDev)
        return false;
    ComDev->ReceiveStr(AString);
    return LinkResult();
}

bool TDatron4700::Active() const { return ComDev && !FLinkFailed && ComDev->Present(); }

void TDatron4700::SetActive(bool Value)
{
    if (Value) {
        if (ComDev) {
            FLinkFailed = false;
            ComDev->Open(false);
            FActive = ComDev->Present();
            SendOffIfPending();
        }
        return;
    }
    // These commands need the link still open, so they come before the close; the stored AC
    // voltage becomes 0 as well.
    SetACVoltage(0);
    SetPowerOn(false);
    if (ComDev) {
        Clock().Sleep(200);   // blocking, without events
        ComDev->Close(false);
    }
}

bool TDatron4700::RemoteActive() const { return ComDev && ComDev->IsOpen(); }

void TDatron4700::SetRemoteActive(bool Value)
{
    if (Value) {
        if (ComDev) {
            FLinkFailed = false;
            ComDev->Open(false);
            SendOffIfPending();
        }
        return;
    }
    // Sent before the close, because afterwards the off could not go out; if it fails here it
    // stays pending.
    SetPowerOn(false);
    if (ComDev)
        ComDev->Close(true);
}
