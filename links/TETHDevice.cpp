/*
 * Drives the measuring unit over two paths: a command link for settings and queries, and a capture
 * that receives the measurement frames. Setters store a value and queue its command, and whichever
 * thread holds the link sends the queue. Queries hold the link from request to reply. A timer
 * supervises both paths through the time of the last frame and the link's error code, and
 * reconnects one or both. UpdateStatus reads the unit's state back into the same atomic fields and
 * raises change events. FLinkLock is not recursive, so code that holds it must call the Locked
 * variants.
 */
#include "links/TETHDevice.h"

#include "core/Format.h"
#include "core/StrTools.h"
#include "core/Win1252.h"
#include "core/WinTools.h"
#include "core/KQMessages.h"
#include "links/NetWorkTools.h"
#include "links/TETHDeviceFrames.h"
#include "links/TETHReplies.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace {

// Guards the factory, which one thread may replace while another creates a capture.
std::mutex gFactoryLock;
TETHCaptureFactory gCaptureFactory;

// Default addresses: the PC's adapter and the unit, one private /24 network.
const char* const kDefaultLocalAddress = "192.168.6.1";
const char* const kDefaultHostAddress = "192.168.6.60";
constexpr int kDefaultUnitPort = 23;
constexpr uint32_t kOverloadHoldMs = 3000;

QByteArray Cmd(const QString& text)
{
    return Win1252Encode(text);
}

}  // namespace

// Affects captures created from now on. A device that has one keeps it until Close, and Open then
// asks the new factory.
void SetETHCaptureFactory(TETHCaptureFactory Factory)
{
    std::lock_guard<std::mutex> g(gFactoryLock);
    gCaptureFactory = std::move(Factory);
}

// --- holding the command link ---------------------------------------------------
//
// A command is queued and sent by whoever holds the link: its own thread when
// the link is free, else the holder as its exchange ends (TLinkHold). No
// command is left behind: a holder looks at the queue again after it has let
// the link go, and a command queued before that look either is seen by it or
// finds the link free (or held by a later holder, which looks in turn).
// Commands go out exactly as they would have had they waited for the link:
// on a closed link a send fails (link error 14), on a link in error it is
// skipped.

class TETHDevice::TLinkHold {
public:
    // Waits for the link and then sends what is queued, so commands given earlier reach the unit
    // before the holder's own exchange. Inside its scope neither Query nor SendCommand may be
    // called: both would lock FLinkLock again on the same thread.
    explicit TLinkHold(TETHDevice& ADevice) : FDevice(ADevice), FLock(ADevice.FLinkLock)
    {
        FDevice.SendQueuedLocked();
    }
    // Does not wait. The caller must ask Holds() before it touches the link.
    TLinkHold(TETHDevice& ADevice, std::try_to_lock_t) : FDevice(ADevice), FLock(ADevice.FLinkLock, std::try_to_lock)
    {
        if (FLock.owns_lock())
            FDevice.SendQueuedLocked();
    }
    ~TLinkHold()
    {
        if (FLock.owns_lock()) {
            FDevice.SendQueuedLocked();
            // Has to come before SendQueued, which tries the same lock; trying a std::mutex that
            // the thread already owns is undefined.
            FLock.unlock();
        }
        FDevice.SendQueued();
    }
    TLinkHold(const TLinkHold&) = delete;
    TLinkHold& operator=(const TLinkHold&) = delete;
    bool Holds() const { return FLock.owns_lock(); }

private:
    TETHDevice& FDevice;
    std::unique_lock<std::mutex> FLock;
};

// ---------------------------------------------------------------------------

TETHDevice::TETHDevice(TComponent* AOwner)
    : T63xxDeviceAbstract(AOwner),
      FIPLocalAddress(QString::fromLatin1(kDefaultLocalAddress)),
      FIPHostAddress(QString::fromLatin1(kDefaultHostAddress))
{
    // Created first because SetRecordTime at the end of the constructor passes its values on to
    // it.
    FFrames = std::make_unique<TETHFrameCollector>(*this);
    SetName(QStringLiteral("TETHDevice"));
    FADCSamplingRate.store(48828.125);
    FRangingTicks.store(600);

    FLanDevice = new TLANDevice(this);
    FLanDevice->SetName(QStringLiteral("ETHDevice"));
    FLanDevice->SetPort(kDefaultUnitPort);
    FLanDevice->SetHost(FIPHostAddress);
    FLanDevice->SetAddress(FIPHostAddress);

    CreateCapture();
    // There is no capture as long as no factory is set, so each use of FPCap tests it.
    if (FPCap)
        FPCap->SetLocalAddress(FIPLocalAddress);

    // Two blank texts stand for an identification that has not been read, which is what
    // IdentificationMissing looks for.
    SetPCB_EEPROM(QStringList{QString(), QString()});

    FTimer = std::make_unique<QTimer>();
    FTimer->setInterval(1000);
    // The timer is also the context object, so the connection ends with it and the lambda cannot
    // run afterwards.
    QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] { OnTimer(this); });
    EnableTimer(true);
    SetRecordTime(3.3, 0.2);
}

TETHDevice::~TETHDevice()
{
    // The timer goes quiet first, so that no further tick reconnects what is being taken down.
    // StopMeasurement still needs the capture and the link, so the capture is released after it.
    EnableTimer(false);
    StopMeasurement();
    FPCap.reset();
    FTimer.reset();
}

bool TETHDevice::ExtractData(TChannelDataArray& ExtData)
{
    return FFrames->ExtractData(ExtData);
}

void TETHDevice::SetRecordTime(double ARecordTime, double AFastRecordTime)
{
    FFrames->SetRecordTime(ARecordTime, AFastRecordTime);
}

void TETHDevice::ResetFrameCollection()
{
    FFrames->ResetFrameCollection();
}

void TETHDevice::ReleaseRawDataLock()
{
    // The block's lock is free from its creation and always released by
    // the scope that took it: nothing is left to release.
}

void TETHDevice::CreateCapture()
{
    // The factory is copied under the lock and called outside it, so it may take its time or set
    // another factory without a deadlock.
    TETHCaptureFactory f;
    {
        std::lock_guard<std::mutex> g(gFactoryLock);
        f = gCaptureFactory;
    }
    if (f)
        FPCap = f(*this);
}

void TETHDevice::EnableTimer(bool On)
{
    if (!FTimer)
        return;
    if (QThread::currentThread() == FTimer->thread()) {
        if (On)
            FTimer->start();
        else
            FTimer->stop();
    } else {
        // A QTimer may be started and stopped only in its own thread. From another thread the call
        // is queued, so the timer can still fire until that thread's event loop gets to it.
        QMetaObject::invokeMethod(FTimer.get(), On ? "start" : "stop", Qt::QueuedConnection);
    }
}

void TETHDevice::SetTimerInterval(int Ms)
{
    // A call from another thread is ignored, not queued.
    if (FTimer && QThread::currentThread() == FTimer->thread())
        FTimer->setInterval(Ms);
}

QString TETHDevice::IPLocalAddress() const
{
    std::lock_guard<std::mutex> g(FAddrLock);
    return FIPLocalAddress;
}

void TETHDevice::SetIPLocalAddress(const QString& Value)
{
    {
        // The lock is let go before the capture is called, so FAddrLock is not held across foreign
        // code.
        std::lock_guard<std::mutex> g(FAddrLock);
        FIPLocalAddress = Value;
    }
    if (FPCap)
        FPCap->SetLocalAddress(Value);
}

QString TETHDevice::IPHostAddress() const
{
    std::lock_guard<std::mutex> g(FAddrLock);
    return FIPHostAddress;
}

void TETHDevice::SetIPHostAddress(const QString& Value)
{
    {
        // Stored before waiting for the link, so IPHostAddress() gives the new value even while a
        // long exchange is under way.
        std::lock_guard<std::mutex> g(FAddrLock);
        FIPHostAddress = Value;
    }
    TLinkHold hold(*this);
    FLanDevice->SetAddress(Value);
    FLanDevice->SetHost(Value);
}

bool TETHDevice::CH_OVL(int AChannel) const
{
    if (AChannel < 1 || AChannel > 4)
        return false;
    std::lock_guard<std::mutex> g(const_cast<std::mutex&>(FOvlLock));
    // The bit as GetChannelOverload last saw it, without the hold time that function adds.
    return FCH_OVL[size_t(AChannel - 1)];
}

// --- command link ---------------------------------------------------------------

void TETHDevice::SendQueuedLocked()
{
    for (;;) {
        QByteArray command;
        {
            // The queue lock is held for the removal but not for the send, so SendCommand can add
            // a command while the network is slow. The caller must hold FLinkLock, which also
            // keeps the commands in order.
            std::lock_guard<std::mutex> q(FCommandLock);
            if (FCommands.empty())
                return;
            command = std::move(FCommands.front());
            FCommands.pop_front();
        }
        FLanDevice->SendStr(command);
    }
}

void TETHDevice::SendQueued()
{
    for (;;) {
        {
            // Looked at again after each pass: a command may have been queued between the last
            // look inside SendQueuedLocked and the release of the link, when its own thread found
            // the link taken.
            std::lock_guard<std::mutex> q(FCommandLock);
            if (FCommands.empty())
                return;
        }
        std::unique_lock<std::mutex> g(FLinkLock, std::try_to_lock);
        if (!g.owns_lock())
            return;  // its holder sends them
        SendQueuedLocked();
    }
}

void TETHDevice::SendCommand(const QByteArray& ACommand)
{
    {
        // Queued even when the link is free, so that it cannot overtake earlier commands. The
        // caller gets no result; when another thread holds the link, the command goes out later
        // from there.
        std::lock_guard<std::mutex> q(FCommandLock);
        FCommands.push_back(ACommand);
    }
    SendQueued();
}

bool TETHDevice::Query(const QByteArray& ACommand, QByteArray& AReply)
{
    TLinkHold hold(*this);
    return QueryLocked(ACommand, AReply);
}

bool TETHDevice::QueryLocked(const QByteArray& ACommand, QByteArray& AReply)
{
    // A reply that came too late for an earlier query must not answer this
    // one: after a time-out the overdue reply is waited for and dropped, and
    // whatever else is pending is discarded.
    if (FLanDevice->ErrorCode() == 0 && FLanDevice->IsOpen()) {
        FLanDevice->DiscardOverdueReply(FLanDevice->TimeOut());
        if (FLanDevice->ErrorCode() == 0)
            FLanDevice->ClearBuff();
    }
    FLanDevice->SendStr(ACommand);
    FLanDevice->ReceiveStr(AReply);
    // Tells whether the exchange worked, not whether the reply makes sense; QueryShaped adds that
    // check.
    return FLanDevice->ErrorCode() == 0;
}

bool TETHDevice::QueryShaped(const QByteArray& ACommand, QByteArray& AReply,
                             const std::function<bool(const QByteArray&)>& AShape)
{
    // One hold spans the query, the check and the mark, so no other query can slip in before the
    // reply is marked overdue. AShape runs while the link is held and must not send anything.
    TLinkHold hold(*this);
    if (!QueryLocked(ACommand, AReply))
        return false;
    if (AShape(AReply))
        return true;
    // Another query's answer (or garbage): a failed query; its own reply
    // may still come and is dropped before the next one.
    FLanDevice->MarkReplyOverdue();
    return false;
}

// --- setters --------------------------------------------------------------------

void TETHDevice::SetOpMode(TFWOPMode Value)
{
    const TFWOPMode old = OpMode();
    SendCommand(Cmd(QStringLiteral("OPM ") + IntToStr(int(Value))));
    FOpMode.store(Value);
    if (Value == opMeasure && old != opMeasure) {
        // The next range setting then counts as a change.
        FRangeTEST.store(-1);
        FRangeREF.store(-1);
    } else if (Value == opCalAC) {
        // Only the stored values are reset; no range or gain command is sent for them.
        FRangeTEST.store(0);
        FRangeREF.store(0);
        FGainREF.store(gnGain1);
        FGainTEST.store(gnGain1);
    }
}

void TETHDevice::SetRangeTEST(int32_t Value)
{
    // The base setter runs first because the command is built from the values it leaves in
    // RangeTEST() and ShuntGainTEST(). Channel 2 is TEST, channel 1 is REF.
    T63xxDeviceAbstract::SetRangeTEST(Value);
    FGainTEST.store(gnGain1);
    SendCommand(Cmd(Format(QStringLiteral("MRANGE 2, %d, %d"), RangeTEST(), int(ShuntGainTEST()))));
}

void TETHDevice::SetRangeREF(int32_t Value)
{
    T63xxDeviceAbstract::SetRangeREF(Value);
    FGainREF.store(gnGain1);
    SendCommand(Cmd(Format(QStringLiteral("MRANGE 1, %d, %d"), RangeREF(), int(ShuntGainREF()))));
}

namespace {
// Stores, sends, then notifies, so a handler already sees the new value and its command is queued.
// The command goes out even for an unchanged value, which lets Reconnection repeat the stored
// settings; the event is raised for a real change alone.
template <class TAtomic, class T, class TSend, class TChanged>
void StoreSendNotify(TAtomic& field, T value, TSend send, TChanged changed)
{
    const T old = field.exchange(value);
    send();
    if (old != value)
        changed();
}
}  // namespace

void TETHDevice::SetGainREF(TFWGains Value)
{
    StoreSendNotify(FGainREF, Value,
                    [&] { SendCommand(Cmd(Format(QStringLiteral("GAIN 1, %d"), int(Value)))); },
                    [&] { SetIsRanging(true); NotifySettingsChanged(lpRangeChanged); });
}

void TETHDevice::SetGainTEST(TFWGains Value)
{
    StoreSendNotify(FGainTEST, Value,
                    [&] { SendCommand(Cmd(Format(QStringLiteral("GAIN 2, %d"), int(Value)))); },
                    [&] { SetIsRanging(true); NotifySettingsChanged(lpRangeChanged); });
}

void TETHDevice::SetGainLINE(TFWGains Value)
{
    StoreSendNotify(FGainLINE, Value,
                    [&] { SendCommand(Cmd(Format(QStringLiteral("GAIN 3, %d"), int(Value)))); },
                    [&] { SetIsRanging(true); NotifySettingsChanged(lpRangeChanged); });
}

void TETHDevice::SetGainPA(TFWGains Value)
{
    StoreSendNotify(FGainPA, Value,
                    [&] { SendCommand(Cmd(Format(QStringLiteral("GAIN 4, %d"), int(Value)))); },
                    [&] { SetIsRanging(true); NotifySettingsChanged(lpRangeChanged); });
}

void TETHDevice::SetTrafoSelection(TFWTrafoSelection Value)
{
    StoreSendNotify(FTrafoSelection, Value,
                    [&] { SendCommand(Cmd(Format(QStringLiteral("HVRANGE %d"), int(Value)))); },
                    [&] { NotifySettingsChanged(lpStatusChanged); });
}

void TETHDevice::SetConnection(TConnection Value)
{
    StoreSendNotify(FConnection, Value,
                    [&] { SendCommand(Cmd(Format(QStringLiteral("MMODE %d"), int(Value)))); },
                    [&] { NotifySettingsChanged(lpStatusChanged); });
}

void TETHDevice::SetCapSwitch(TCapSwitch Value)
{
    // The exchange makes test and store one step, so of two threads setting the same value one
    // sends the command.
    if (FCapSwitch.exchange(Value) == Value)
        return;
    // The unit knows two states here, so both capExtern and capCurrentBooster become 1.
    // UpdateStatus tells them apart again by IsCBConnected().
    const int on = (Value == capExtern || Value == capCurrentBooster) ? 1 : 0;
    SendCommand(Cmd(Format(QStringLiteral("RCAP %d"), on)));
    NotifySettingsChanged(lpStatusChanged);
}

void TETHDevice::SetHVOn(bool Value)
{
    if (FHVOn.exchange(Value) == Value)
        return;
    SendCommand(Cmd(Format(QStringLiteral("HVON %d"), Value ? 1 : 0)));
    NotifySettingsChanged(lpStatusChanged);
}

void TETHDevice::SetInstrumentType(TFWInstrType Value)
{
    FInstrumentType.store(Value);
    SendCommand(Cmd(QStringLiteral("INST ") + IntToStr(int(Value))));
}

namespace {
QByteArray ACSCommand(double frequency, uint32_t amplitude)
{
    // The amplitude is written in hexadecimal, so 255 goes out as ff, while the reply to "ACS?" is
    // read as decimal.
    return Cmd(Format(QStringLiteral("ACS %f, %x"), frequency, amplitude));
}
}  // namespace

void TETHDevice::SetDACAmplitude(uint32_t Value)
{
    if (Value == DACAmplitude())
        return;
    FDACAmplitude.store(Value);
    SendCommand(ACSCommand(DACFrequency(), DACAmplitude()));
    // The voltage is proportional to the amplitude: half of DACFullScale() gives half of
    // ACSMaxVoltageEff().
    FACSVoltageEff.store(double(DACAmplitude()) / double(DACFullScale()) * ACSMaxVoltageEff());
    NotifySettingsChanged(lpDACChanged);
}

void TETHDevice::SetDACFrequency(double Value)
{
    const double old = FDACFrequency.exchange(Value);
    SendCommand(ACSCommand(DACFrequency(), DACAmplitude()));
    if (old != Value)
        NotifySettingsChanged(lpDACChanged);
}

void TETHDevice::SetDACAmpFreq(uint32_t AnAmplitude, double AFrequency)
{
    // Compared before the stores, which would make the values equal. Both go out in one command,
    // so the unit does not pass through a mix of old and new.
    const bool same = AnAmplitude == DACAmplitude() && AFrequency == DACFrequency();
    FDACAmplitude.store(AnAmplitude);
    FDACFrequency.store(AFrequency);
    if (same)
        return;
    SendCommand(ACSCommand(AFrequency, AnAmplitude));
    FACSVoltageEff.store(double(AnAmplitude) / double(DACFullScale()) * ACSMaxVoltageEff());
    NotifySettingsChanged(lpDACChanged);
}

void TETHDevice::SetDACVoltageEff(double Value)
{
    if (!std::isfinite(Value))
        return;  // no amplitude to derive from a non-number
    // The sign is dropped, as the amplitude has none. With a maximum of 10 V and a full scale of
    // 1000, 2.5 V gives 250.
    const long double code = std::fabs(Value) / ACSMaxVoltageEff() * double(DACFullScale());
    const int64_t rounded = Round(code);
    // Clamped before narrowing, because a value beyond 32 bits would wrap round to a small
    // amplitude.
    SetDACAmplitude(rounded < 0 ? 0u : rounded > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(rounded));
    // Replaces the voltage SetDACAmplitude worked out from the rounded amplitude, so the value
    // asked for is kept with its sign.
    FACSVoltageEff.store(Value);
}

// --- status flags ---------------------------------------------------------------

bool TETHDevice::GetChannelFlag(int AChannel)
{
    if (AChannel < 1 || AChannel > 4)
        return false;
    // Channels 1 to 4 are bits 20 to 23 of the status word.
    return (DeviceStatus() >> (19 + AChannel)) & 1u;
}

bool TETHDevice::GetChannelOverload(int AChannel)
{
    if (AChannel < 1 || AChannel > 4)
        return false;
    const size_t i = size_t(AChannel - 1);
    // Channels 1 to 4 are bits 16 to 19 of the status word.
    const bool bit = (DeviceStatus() >> (15 + AChannel)) & 1u;
    bool ended = false;
    bool result = false;
    {
        std::lock_guard<std::mutex> g(FOvlLock);
        FCH_OVL[i] = bit;
        // The hold starts on the change from 0 to 1. A short overload thus stays visible for three
        // seconds, even if the bit has dropped by the next call.
        if (bit && !FPrevOvl[i]) {
            const uint32_t now = ::TickCount();
            FOvlStart[i] = now != 0 ? now : 1;  // 0 means no hold
        }
        FPrevOvl[i] = bit;
        if (FOvlStart[i] != 0) {
            if (TicksSince(FOvlStart[i]) < kOverloadHoldMs) {
                result = true;
            } else {
                FOvlStart[i] = 0;
                ended = true;
            }
        }
    }
    // Raised after FOvlLock is free: a handler that asks for the overload state would otherwise
    // lock it twice.
    if (ended)
        NotifySettingsChanged(lpOverFlowChanged);
    return result;
}

// --- connection -----------------------------------------------------------------

void TETHDevice::Open()
{
    T63xxDeviceAbstract::Open();
    if (!FPCap) {
        // Close releases the capture, so a device opened again needs a new one.
        CreateCapture();
        if (FPCap)
            FPCap->SetLocalAddress(IPLocalAddress());
    }
    FLastOpenTicks.store(::TickCount());
    {
        TLinkHold hold(*this);
        // Connecting uses a short time-out because it may be tried five times, once here and up to
        // four times in the loop. Normal exchanges get 1000 ms.
        FLanDevice->SetTimeOut(250);
        FLanDevice->Open(true);
        for (int i = 0; i < 4 && !FLanDevice->IsOpen(); ++i) {
            // Clears the code of the failed attempt before the next one.
            FLanDevice->Error(0);
            FLanDevice->Open(true);
        }
        FLanDevice->SetTimeOut(1000);
    }
    if (FPCap)
        FPCap->SetLocalAddress(IPLocalAddress());
    SetCancelIO(false);
    EnableTimer(true);
}

void TETHDevice::Close()
{
    EnableTimer(false);
    T63xxDeviceAbstract::Close();  // CancelIO
    FPCap.reset();
    // Waits for an exchange under way, so the socket is not closed beneath another thread's query.
    TLinkHold hold(*this);
    FLanDevice->ClientSocket()->Close();
    FLanDevice->Close();
}

bool TETHDevice::CheckConnection()
{
    if (!FLanDevice->IsOpen())
        return false;
    QByteArray idn;
    // The result is not tested; an empty or foreign reply is left to the parser, which decides
    // whether this is the unit.
    Query("*IDN?", idn);
    const TETHIdentification id = ParseETHIdentification(idn);
    const bool result = id.IsOurUnit;
    {
        std::lock_guard<std::mutex> g(FTextLock);
        FDeviceId = id.DeviceId;
        FFirmwareVersion = id.FirmwareVersion;
    }
    // After a time-out the two further queries are left out, as they would probably wait in vain
    // too. The texts read earlier then stay.
    if (FLanDevice->ErrorCode() != ceTimeOut) {
        QByteArray s0, s1;
        Query("SETEEPROM? 0,0", s0);
        Query("SETEEPROM? 1,0", s1);
        SetPCB_EEPROM(QStringList{Win1252Decode(s0), Win1252Decode(s1)});
    }
    return result;
}

void TETHDevice::Reconnection()
{
    Close();
    Open();
    if (!CheckConnection()) {
        SetError(ethErrIdentification);
        FLanDevice->Error(ceConnectionFailure);
        // No frame has come; the stamp spaces out the attempts. OnTimer takes it for a recent
        // frame and does not call Reconnection again until FReconnectTimeOut has passed.
        FLastUpdate.store(::TickCount());
        return;
    }
    SetError(ethErrNone);
    // Sends stored settings again, since the unit may have restarted with its own. This comes
    // before StartMeasurement, so that the frames are taken with them.
    SetInstrumentType(InstrumentType());
    SetOpMode(OpMode());
    SetTrafoSelection(TrafoSelection());
    SetConnection(Connection());
    SetCapSwitch(CapSwitch());
    StartMeasurement();
    FLanDevice->SetTimeOut(1000);
    // Back to ten seconds after the thirty that OnTimer sets before an attempt.
    FReconnectTimeOut.store(10000);
}

void TETHDevice::ReconnectCommandLink()
{
    {
        // The scope ends before CheckConnection, whose queries take the link themselves.
        TLinkHold hold(*this);
        FLanDevice->ClientSocket()->Close();
        FLanDevice->Close();
        // The old code must go, because a link in error skips what it is given to send.
        FLanDevice->Error(0);
        FLanDevice->SetTimeOut(250);
        FLanDevice->Open(true);
        FLanDevice->SetTimeOut(1000);
        if (!FLanDevice->IsOpen()) {
            FLanDevice->Error(ceConnectionFailure);  // tried again at the next tick
            return;
        }
    }
    const bool ours = CheckConnection();
    DebugOutFmt(QStringLiteral("Command link of the unit reconnected%s"),
                {ours ? QString() : QStringLiteral(": no identification")}, true);
    if (!ours) {
        TLinkHold hold(*this);
        // Marks the link as failed, so that a later tick tries again even though the socket did
        // open.
        FLanDevice->Error(ceConnectionFailure);
    }
}

bool TETHDevice::IsRunning()
{
    // FLastUpdate is zero from StartMeasurement until something stamps it, so zero means that
    // nothing has arrived yet.
    return FLastUpdate.load() != 0 && FLanDevice->IsOpen();
}

void TETHDevice::OnTimer(TComponent* /*Sender*/)
{
    // A tick that arrives during an earlier one is dropped. Stopping the timer below is not
    // enough, because Open starts it again in the middle of a reconnection.
    if (FInTimer.exchange(true))
        return;
    EnableTimer(false);
    if (FSupervisionStart.load() == 0)
        FSupervisionStart.store(::TickCount());
    // 1 asks for a full reconnection, 0 is normal supervision and 2 waits for the calibration.
    // State 4 has no case here, so ticks do nothing until other code changes it.
    switch (StartupState()) {
    case 1:
        Reconnection();
        SetStartupState(0);
        break;
    case 2:
        if (CalibrationDone()) {
            SetStartupState(0);
        } else {
            FIsConnected.store(true);
            SetStartupState(4);
            SetTimerInterval(4000);
        }
        break;
    case 0: {
        SetTimerInterval(TimerUpdateIdle());
        // Supervision pauses while device settings are being loaded or stored; the timer is still
        // started again below.
        if (DoLoadDeviceSettings() || DoStoreDeviceSettings())
            break;
        const uint32_t last = FLastUpdate.load();
        const uint32_t timeout = FReconnectTimeOut.load();
        const bool stale = last != 0 && TicksSince(last) > timeout;
        // The defaults describe a healthy link, so one that is merely busy is not taken for
        // broken.
        bool linkFailed = false, linkAlive = true;
        {
            // An exchange under way (the status poll's query, waiting for a
            // slow unit's reply) holds the link: the window's thread does
            // not wait for it, and the next tick looks again.
            TLinkHold hold(*this, std::try_to_lock);
            if (hold.Holds()) {
                linkFailed = FLanDevice->ErrorCode() == ceConnectionFailure;
                linkAlive = FLanDevice->ConnectionAlive();
            }
        }
        const bool framesFlow = last != 0 && TicksSince(last) <= timeout && FPCap && FPCap->IsOpen();
        if ((linkFailed || !linkAlive) && framesFlow) {
            // The command connection is gone while the stream goes on: only
            // the command link is connected again, the stream is left alone.
            ReconnectCommandLink();
        } else if (linkFailed || stale) {
            const bool recentFrame = last != 0 && TicksSince(last) <= timeout;
            // A failed link alone does not force a reconnection while the last stamp is recent;
            // this is also what delays the retry after a failed attempt.
            if (!recentFrame) {
                // Set before the attempt, so that a failure is followed by a pause of 30 seconds.
                // Success sets it back to 10.
                FReconnectTimeOut.store(30000);
                Reconnection();
            }
        } else if (IsRunning()) {
            SetError(ethErrNone);
            FIsConnected.store(true);
            if (!CalibrationDone())
                SetStartupState(2);
        } else if (TicksSince(FSupervisionStart.load()) > 2 * timeout) {
            // Reached when the link reports no failure but no running state came about within
            // twice the time-out, for example 20 s with a time-out of 10 s. Setting the code makes
            // the next tick take the branch above.
            FLanDevice->Error(ceConnectionFailure);  // the next tick reconnects
            FSupervisionStart.store(::TickCount());
        }
        break;
    }
    default:
        break;
    }
    EnableTimer(true);
    FInTimer.store(false);
}

bool TETHDevice::IdentificationMissing() const
{
    const QStringList ids = PCB_EEPROM();
    // The size is tested first, since indexing a shorter list would be out of range.
    return ids.size() < 2 || IsBlankStr(ids[0]) || IsBlankStr(ids[1]);
}

void TETHDevice::StartMeasurement()
{
    ResetFrameCollection();
    // Must be zero before the wait below, which ends as soon as it changes.
    FLastUpdate.store(0);
    ReleaseRawDataLock();
    Passed.store(0);
    Failed.store(0);
    if (FPCap && !FPCap->IsOpen())
        FPCap->Open();
    SendCommand("UDP 1");
    // Blocks the calling thread for up to four seconds, less when something arrives sooner.
    for (int i = 0; i < 4 && FLastUpdate.load() == 0; ++i)
        Clock().Sleep(1000);

    if (FPCap && (!FPCap->IsOpen() || FLastUpdate.load() == 0)) {
        // Look for the adapter that receives the frames.
        for (const QString& addr : GetLocalIPList()) {
            // The capture is closed before its address changes and opened again afterwards. Each
            // address gets up to 400 ms, so three of them add about 1.2 s.
            FPCap->Close();
            FPCap->SetLocalAddress(addr);
            SetCancelIO(false);
            FPCap->Open();
            FLastUpdate.store(0);
            Passed.store(0);
            Failed.store(0);
            for (int i = 0; i < 4 && FLastUpdate.load() == 0; ++i)
                Clock().Sleep(100);
            if (FPCap->IsOpen() && FLastUpdate.load() != 0) {
                {
                    std::lock_guard<std::mutex> g(FAddrLock);
                    // Written directly, not through SetIPLocalAddress, because the open capture
                    // already uses this address.
                    FIPLocalAddress = addr;
                }
                DebugOutFmt(QStringLiteral("Local IP found :%s"), {addr}, true);
                break;
            }
        }
    }
    if (!FPCap || !FPCap->IsOpen() || FLastUpdate.load() == 0) {
        if (IdentificationMissing()) {
            SetError(ethErrNoFramesNoIdent);
            // The code is cleared so that the repeated command is not skipped on a link in error.
            FLanDevice->Error(0);
            SendCommand("UDP 1");
        } else {
            SetError(ethErrNoFrames);
        }
    }
}

void TETHDevice::StopMeasurement()
{
    if (FPCap)
        FPCap->Close();
    SendCommand("UDP 0");
}

// --- status poll ----------------------------------------------------------------

bool TETHDevice::UpdateRange(int AChannel, int32_t& Shunt, TFWGains& ShuntGain, TFWGains& Gain)
{
    TTraceOff trace(*FLanDevice);
    QByteArray reply;
    std::optional<TETHRangeReply> range;
    // The check also keeps the parsed result, so the reply is parsed once and range stays empty if
    // it does not fit.
    QueryShaped(Cmd(Format(QStringLiteral("MRANGE? %d"), AChannel)), reply,
                [&](const QByteArray& r) { return (range = ParseETHRangeReply(r, AChannel)).has_value(); });
    if (range) {
        // The outputs change only for parts that were read. The caller fills them with the current
        // values first, so a failed query leaves the settings as they are.
        Shunt = range->Shunt;
        if (range->ShuntGain)
            ShuntGain = TFWGains(*range->ShuntGain);
    }
    std::optional<int> gain;
    QueryShaped(Cmd(Format(QStringLiteral("GAIN? %d"), AChannel)), reply,
                [&](const QByteArray& r) { return (gain = ParseETHGainReply(r, AChannel)).has_value(); });
    trace.Restore();
    if (gain) {
        Gain = TFWGains(*gain);
        return true;
    }
    return false;
}

void TETHDevice::UpdateStatus()
{
    MarkStatusUpdate();
    // An error left from an earlier exchange would make the queries below fail without being sent.
    FLanDevice->Error(0);
    TTraceOff trace(*FLanDevice);

    QByteArray reply;
    std::optional<uint32_t> status;
    // A reply that is no hexadecimal number is a failed query: the status
    // stays, and the poll ends as after any failure.
    if (!QueryShaped("STATUS?", reply,
                     [&](const QByteArray& r) { return (status = ParseETHStatusReply(r)).has_value(); })) {
        if (FLanDevice->ErrorCode() == 0)
            FLanDevice->Error(ceTimeOut);  // the failure shows as the link's code
        trace.Restore();
        return;
    }
    const uint32_t word = *status;
    // Compared before SetDeviceStatus overwrites the old word. The event waits until the other
    // parts of the status are read.
    bool changed = word != DeviceStatus();
    SetDeviceStatus(word);

    if (InstrumentType() == it6390 && OpMode() == opMeasure) {
        std::optional<int> rcap;
        QueryShaped("RCAP?", reply,
                    [&](const QByteArray& r) { return (rcap = ParseETHRCapReply(r)).has_value(); });
        TCapSwitch cap = CapSwitch();
        // A reply of 0 or 1 decides; with no valid reply cap keeps the current value.
        if (rcap == 0)
            cap = capIntern;
        else if (rcap == 1)
            cap = IsCBConnected() ? capCurrentBooster : capExtern;
        // Stored directly, as SetCapSwitch would send the unit's own state back to it.
        if (FCapSwitch.exchange(cap) != cap)
            changed = true;
        std::optional<int> hv;
        QueryShaped("HVRANGE?", reply,
                    [&](const QByteArray& r) { return (hv = ParseETHHVRangeReply(r)).has_value(); });
        if (hv) {
            if (FTrafoSelection.exchange(TFWTrafoSelection(*hv)) != TFWTrafoSelection(*hv))
                changed = true;
        }
    }

    if (DACAmplitude() != 0) {
        // An empty, non-numeric or failed reply keeps the mode.
        const TFWOPMode before = OpMode();
        std::optional<int> mode;
        if (QueryShaped("OPM?", reply,
                        [&](const QByteArray& r) { return (mode = ParseETHOpModeReply(r)).has_value(); })
            && TFWOPMode(*mode) != before)
            SetOpMode(TFWOPMode(*mode));

        // "ACS?" answers "<frequency>, <amplitude>", both decimal; a field that
        // is missing or no number stands for the current value.
        TETHACSReply acs;
        if (Query("ACS?", reply))
            acs = ParseETHACSReply(reply);
        const double freq = acs.Frequency.value_or(DACFrequency());
        const uint32_t amp = acs.Amplitude.value_or(DACAmplitude());
        // The frequency has passed through text, so a small difference is no change: 50.005
        // against 50 is accepted, 50.02 sends the set point again.
        if (amp != DACAmplitude() || std::fabs(freq - DACFrequency()) > 0.01)
            SendCommand(ACSCommand(DACFrequency(), DACAmplitude()));  // the set point wins
    }

    trace.Restore();
    if (changed)
        NotifySettingsChanged(lpStatusChanged);

    // Loaded with the present values, which UpdateRange replaces as far as it gets replies, so the
    // stores below are harmless after a failure.
    int32_t shunt = RangeREF();
    TFWGains sg = ShuntGainREF(), g = GainREF();
    UpdateRange(1, shunt, sg, g);
    FRangeREF.store(shunt);
    FShuntGainREF.store(sg);
    FGainREF.store(g);
    shunt = RangeTEST();
    sg = ShuntGainTEST();
    g = GainTEST();
    UpdateRange(2, shunt, sg, g);
    FRangeTEST.store(shunt);
    FShuntGainTEST.store(sg);
    FGainTEST.store(g);

    // Compare with the previous poll and remember the values for the next one.
    bool rangeChanged = false;
    // Compares with the last poll and not with the fields, which a setter may have changed in
    // between. The helper is called for all six values, so each memory is renewed even after a
    // difference has been found.
    auto remember = [&](auto& prev, auto now) {
        if (prev.exchange(now) != now)
            rangeChanged = true;
    };
    remember(FPrevRangeREF, RangeREF());
    remember(FPrevRangeTEST, RangeTEST());
    remember(FPrevGainTEST, GainTEST());
    remember(FPrevGainREF, GainREF());
    remember(FPrevShuntGainREF, ShuntGainREF());
    remember(FPrevShuntGainTEST, ShuntGainTEST());
    if (rangeChanged)
        NotifySettingsChanged(lpRangeChanged);

    if (DoStoreDeviceSettings())
        StoreDeviceSettingsStep();
    if (DoLoadDeviceSettings() && !LoadDeviceSettingsStep())
        SetError(ethErrDeviceSettings);

    if (FDoWriteEEPROM.load()) {
        const QStringList ids = PCB_EEPROM();
        // value() gives an empty text for a missing entry where an index would be out of range.
        SendCommand("SETEEPROM 0,0," + Win1252Encode(ids.value(0)));
        SendCommand("SETEEPROM 1,0," + Win1252Encode(ids.value(1)));
        DelayMs(1000);
        // Reads the texts back after a second's pause, so the test that follows judges what the
        // unit returns. If the unit times out, the texts in memory stay and are judged instead.
        CheckConnection();
        SetHWSettingsFailed(IdentificationMissing());
        // The code is stored without the change event; the event follows
        // once, also when the code did not change.
        FError.store(HWSettingsFailed() ? ethErrDeviceSettings : ethErrNone);
        if (OnError)
            OnError(this, uint32_t(Error()));
        FDoWriteEEPROM.store(false);
    }
}

void TETHDevice::UpdateDbgInfo()
{
    const QByteArray cmd = DbgSendStr();
    if (IsBlankStrA(cmd))
        return;
    SetDbgAnswerStr(QByteArray());
    QByteArray reply;
    // A question mark makes it a query that waits for its reply; other text is just queued and
    // leaves the answer empty.
    if (cmd.contains('?')) {
        Query(cmd, reply);
        SetDbgAnswerStr(reply);
    } else {
        SendCommand(cmd);
    }
    if (FLanDevice->ErrorCode() != 0)
        SetDbgAnswerStr("TimeOut");
    // Emptying the text marks the request as done, so the next call returns at the top.
    SetDbgSendStr(QByteArray());
}

// --- settings -------------------------------------------------------------------

void TETHDevice::LoadSettings(const QString& AFileName)
{
    LoadSettings(TIniFile(AFileName));
}

void TETHDevice::StoreSettings(const QString& AFileName)
{
    TIniFile ini(AFileName);
    StoreSettings(ini);
    ini.UpdateFile();  // refused when the file is there but cannot be read
}

void TETHDevice::LoadSettings(const TIniFile& ini)
{
    const QString section = Name();
    // The current value is the default, so a missing key changes nothing.
    SetIPLocalAddress(ini.ReadString(section, QStringLiteral("IPLocalAddress"), IPLocalAddress()));
    SetIPHostAddress(ini.ReadString(section, QStringLiteral("IPHostAddress"), IPHostAddress()));
    const int port = ini.ReadInteger(section, QStringLiteral("Port"), FLanDevice->Port());
    // Taken only now, because SetIPHostAddress above takes the link itself and would deadlock
    // inside this hold.
    TLinkHold hold(*this);
    // A port outside 1 to 65535, such as 0 or 70000, falls back to 23.
    FLanDevice->SetPort(port > 0 && port <= 65535 ? port : kDefaultUnitPort);
}

void TETHDevice::StoreSettings(TIniFile& ini)
{
    // The component's name is the section, so it must be the same when the settings are loaded
    // again.
    const QString section = Name();
    ini.WriteString(section, QStringLiteral("IPLocalAddress"), IPLocalAddress());
    ini.WriteString(section, QStringLiteral("IPHostAddress"), IPHostAddress());
    ini.WriteInteger(section, QStringLiteral("Port"), FLanDevice->Port());
}
