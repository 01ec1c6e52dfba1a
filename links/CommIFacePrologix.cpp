/*
 * Drives GPIB instruments through a network adapter: text commands that begin with "++" steer the
 * adapter, and the instrument's own data shares the same TCP connection. The controller owns the
 * socket; a device makes itself the controller's current device before a transfer, and the
 * controller takes address, terminator and time limit from it and puts errors on it. Errors are
 * mirrored from device to controller, and a device starts no transfer while the controller holds
 * one. When an answer fails to come, the socket is closed, and the next Open connects again and
 * repeats the adapter's settings.
 */
#include "links/CommIFacePrologix.h"

#include "links/CommIFaceLAN.h"
#include "links/NetWorkTools.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>

// Cuts AText at the terminator and tells whether one was found: with eosCRLF, "1.25\r\nab" becomes
// "1.25" and the result is true. Without a terminator the text stays as it is, so the caller can
// append the next read and ask again. The whole text is searched each time, which also finds a CR
// and LF that came in separate reads.
bool PrologixReplyComplete(QByteArray& AText, TEndOfSequence AEOS)
{
    // The reply ends at the first terminator; what came after it in the
    // same read (a doubled or a late copy) is no part of it.
    auto takeOff = [&AText](const char* end) {
        const qsizetype at = AText.indexOf(QByteArray(end));
        if (at < 0)
            return false;
        AText.truncate(at);
        return true;
    };
    switch (AEOS) {
    case eosCR: return takeOff("\r");
    case eosLF:
    case eosEOILF: return takeOff("\n");
    case eosCRLF: return takeOff("\r\n");
    case eosEOT: return takeOff("\x04");
    // There is no terminator byte to look for here, so the first bytes that arrive count as the
    // reply.
    case eosEOI:
    case eosNone: return !AText.isEmpty();
    }
    return false;
}

// --- TPrologixIEEEController ---------------------------------------------------

TPrologixIEEEController::TPrologixIEEEController(TComponent* AOwner, const QString& pIPAddr)
    : TPC488Controller(AOwner), FIPAddress(pIPAddr), FSocket(std::make_unique<TTcpClientSocket>())
{
    StoreBoardNr(pcBoard1);
}

// Starts with ceTimeOut: the address passed on is empty, so the first test already decides and
// neither Probe nor Connect runs. Open clears the code before it connects.
TPrologixIEEEController::TPrologixIEEEController(TComponent* AOwner) : TPrologixIEEEController(AOwner, QString())
{
    // No adapter address is known before the settings are read: nothing to probe.
    if (FIPAddress.isEmpty() || !Probe() || !Connect())
        Device()->Error(ceTimeOut);
}

TPrologixIEEEController::~TPrologixIEEEController() = default;

bool TPrologixIEEEController::Connected() const { return FSocket->Connected(); }

// The terminator belongs to the current device. With a current device of another type it is empty,
// and commands then go out without an ending.
QByteArray TPrologixIEEEController::EndOfSeq() const
{
    if (auto* d = dynamic_cast<TPrologixIEEEDevice*>(Device()))
        return d->EndOfSeq();
    return QByteArray();
}

// Leaves the socket closed and the current device in ceTimeOut, whatever the cause was. The closed
// socket is what makes the next Open connect again.
void TPrologixIEEEController::Fail()
{
    FSocket->Close();
    Device()->Error(ceTimeOut);
}

bool TPrologixIEEEController::Probe()
{
    NoteWait();
    return PingHost(FIPAddress, ProbeTimeOutMs);
}

// Counts the waits begun on the application's main thread; without an application object nothing
// is counted. Relaxed order is enough because the counter guards no other data.
void TPrologixIEEEController::NoteWait()
{
    if (QCoreApplication* app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread())
        FMainThreadWaits.fetch_add(1, std::memory_order_relaxed);
}

// Gives up any connect under way and copies address and port anew, so changed settings take effect
// with the next attempt. The attempt is counted even when the address turns out to be empty, since
// the callers test that afterwards.
void TPrologixIEEEController::AimSocket()
{
    FAheadSince = -1;
    FSocket->Close();
    FSocket->Address = FIPAddress;
    FSocket->Port = FPort;
    FConnectAttempts.fetch_add(1, std::memory_order_relaxed);
}

bool TPrologixIEEEController::Connect()
{
    AimSocket();
    if (FIPAddress.isEmpty())
        return false;
    NoteWait();
    if (!FSocket->Connect(ConnectTimeOutMs))
        return false;
    // The CR is written out here because EndOfSeq can be empty. If this write fails, Write has
    // closed the socket, so a false result leaves no half-prepared connection.
    return Write("++mode 1\r");
}

// Meant to be called repeatedly: the first call starts a connect, later ones look at its progress,
// and none waits for it. FAheadSince holds the start time between calls; -1 means that no connect
// is under way.
TCommIFace::TConnectAhead TPrologixIEEEController::ConnectAhead()
{
    if (FSocket->Connected() && !FSocket->PeerClosed()) {
        FAheadSince = -1;
        return TConnectAhead::Ready;
    }
    if (FAheadSince < 0) {
        AimSocket();
        if (FIPAddress.isEmpty() || FSocket->StartConnect() < 0) {
            Fail();
            return TConnectAhead::Failed;
        }
        FAheadSince = MonotonicMs();
    }
    // Looked at at once too: a near adapter has answered already.
    const int progress = FSocket->ConnectProgress();
    // Once ConnectTimeOutMs has passed, a progress of 0 no longer returns here; it fails the test
    // for a made connection below and ends in Fail.
    if (progress == 0 && MonotonicMs() - FAheadSince < ConnectTimeOutMs)
        return TConnectAhead::UnderWay;
    FAheadSince = -1;
    // Made: the adapter in controller mode, as a connect of Open leaves it.
    if (progress > 0 && Write("++mode 1\r"))
        return TConnectAhead::Ready;
    // Refused, broken or too late: the link is in error, as after an Open
    // that could not connect.
    Fail();
    return TConnectAhead::Failed;
}

// Sends the bytes as they are; the caller adds the terminator. On failure the socket is closed but
// no error code is set, which is left to the caller, usually through Fail. The 2000 ms limit each
// wait for room, not the whole write.
bool TPrologixIEEEController::Write(const QByteArray& ABytes)
{
    // Bytes written into a connection the adapter has closed are lost
    // although the write itself succeeds: a close that is already in fails
    // this write, and so does a reset that the write brings back.
    if (!FSocket->Connected() || FSocket->PeerClosed() ||
        !FSocket->WriteAll(ABytes.constData(), size_t(ABytes.size()), 2000) || FSocket->Broken()) {
        FSocket->Close();
        return false;
    }
    return true;
}

void TPrologixIEEEController::AnswerOverdue()
{
    // The adapter's answers do not say which read or poll they answer, and a
    // late one may come at any time: the connection is given up, and the
    // next Open makes a new one, on which only new answers come.
    FSocket->Close();
}

void TPrologixIEEEController::DropStaleInput() { ClearBuff(); }

void TPrologixIEEEController::Open(bool WithPing)
{
    TPC488Controller::Open(WithPing);
    Device()->Error(ceOK);
    // A connection the adapter has closed is made again.
    if (!FSocket->Connected() || FSocket->PeerClosed()) {
        // Without WithPing the probe is skipped and the connect tried directly. A connection that
        // is still good never gets here and is reused.
        if ((!WithPing || Probe()) && Connect()) {
        } else {
            Fail();
        }
    }
    if (Device()->ErrorCode() == ceOK) {
        // Sent on a reused connection too, because the current device, and with it address and
        // terminator, may differ from the last Open.
        const QByteArray eos = EndOfSeq();
        if (!Write("++read_tmo_ms 2000" + eos) ||
            !Write("++addr " + QByteArray::number(Device()->GPIBAddress()) + eos))
            Fail();
        else
            SetBoardParams(BoardNr());
    }
    // The controller's own code must match the device's, since AdapterInError reads it before each
    // transfer. When the controller is its own current device, the code is already there.
    if (Device() != this)
        TPC488Controller::Error(Device()->ErrorCode());
}

void TPrologixIEEEController::SetBoardParams(TPC488BoardNr ABoardNr)
{
    StoreBoardNr(ABoardNr);
    const QByteArray eos = EndOfSeq();
    QByteArray cmd;
    switch (EOS()) {
    case eosCR: cmd = "++eos 1"; break;
    case eosLF: cmd = "++eos 2"; break;
    case eosCRLF: cmd = "++eos 0"; break;
    // Other sequences have no command here, so the adapter keeps the setting it had.
    default: break;
    }
    if (!cmd.isEmpty() && !Write(cmd + eos)) {
        Fail();
        return;
    }
    DelayMs(0);
    // With auto off the adapter does not read from the instrument by itself after a write; a reply
    // comes only after the "++read eoi" of the receive methods.
    if (!Write("++auto 0" + eos))
        Fail();
}

void TPrologixIEEEController::SendStr(const QByteArray& AString)
{
    SetOutput(Device()->Output());
    TCommIFace::SendStr(AString);
    if (!Write(AString + EndOfSeq()))
        Fail();
}

// True only when pending bytes were found; a closed or failed socket gives false and sets no
// error. The loop also ends when a read brings nothing, so a connection closed meanwhile cannot
// keep it running.
bool TPrologixIEEEController::ClearBuff()
{
    if (!FSocket->Connected() || FSocket->Pending() <= 0)
        return false;
    char buf[512];
    while (FSocket->Pending() > 0 && FSocket->ReadSome(buf, sizeof buf) > 0) {
    }
    return true;
}

void TPrologixIEEEController::ReceiveStr(QByteArray& AString)
{
    TGpibBase* dev = Device();
    AString.clear();
    dev->Error(ceOK);
    // What arrived since the last read (a late or doubled reply) is not the
    // answer to this read, nor is a late answer still on its way.
    DropStaleInput();
    if (!Write("++read eoi" + EndOfSeq())) {
        Fail();
        TCommIFace::ReceiveStr(AString);
        return;
    }
    const int limit = dev->TimeOut();
    int64_t last = MonotonicMs();
    bool done = false;
    while (!done) {
        // The limit applies to silence, not to the whole reply, because last moves on with each
        // piece. With a limit of 1000 ms, pieces at 900 and 1800 ms are both accepted.
        const int64_t left = limit - (MonotonicMs() - last);
        if (left <= 0)
            break;
        const int r = FSocket->WaitReadable(int(left));
        if (r < 0) {
            FSocket->Close();
            break;
        }
        if (r == 0)
            continue;
        char buf[1024];
        const int64_t n = FSocket->ReadSome(buf, sizeof buf);
        if (n < 0) {   // the adapter closed the connection
            FSocket->Close();
            break;
        }
        if (n == 0)
            continue;
        AString.append(buf, qsizetype(n));
        last = MonotonicMs();
        done = PrologixReplyComplete(AString, EOS());
        // Bounds the memory a reply without terminator can take: above 1048576 bytes the read ends
        // and, if still incomplete, is handled like a time-out.
        if (AString.size() > TLANDevice::MaxLineLength)
            break;
    }
    if (!done) {
        dev->Error(ceTimeOut);
        AnswerOverdue();
    }
    SetInput(dev->Output());
    TCommIFace::ReceiveStr(AString);
}

// Sends exactly MaxLength bytes without a terminator, unlike SendStr.
void TPrologixIEEEController::SendData(const void* Rec, uint16_t& MaxLength)
{
    DelayMs(5);
    Device()->Error(ceOK);
    if (!Write(QByteArray(static_cast<const char*>(Rec), MaxLength)))
        Fail();
}

// Stores bytes up to the first CR or LF, which is not stored, and returns their count in
// MaxLength: '1', 0, '2', CR gives "12" and 2. Reading single bytes leaves the rest, such as an LF
// after the CR, on the socket for the next DropStaleInput. Silence after at least one stored byte
// is no error.
void TPrologixIEEEController::ReceiveData(void* Rec, uint16_t& MaxLength)
{
    DelayMs(5);
    Device()->Error(ceOK);
    DropStaleInput();
    uint16_t stored = 0;
    if (Write("++read eoi" + EndOfSeq())) {
        auto* out = static_cast<char*>(Rec);
        while (stored < MaxLength) {
            if (FSocket->WaitReadable(StreamTimeOutMs) <= 0)
                break;
            char ch = 0;
            const int64_t n = FSocket->ReadSome(&ch, 1);
            if (n < 0) {
                FSocket->Close();
                break;
            }
            if (n == 0)
                break;
            if (ch == '\r' || ch == '\n')
                break;
            if (ch != 0)
                out[stored++] = ch;
        }
    } else {
        FSocket->Close();
    }
    if (stored == 0) {
        Device()->Error(ceTimeOut);
        AnswerOverdue();
    }
    MaxLength = stored;
}

void TPrologixIEEEController::GetSerialPollByte(uint8_t& AByte)
{
    TGpibBase* dev = Device();
    dev->Error(ceOK);
    AByte = 0;
    DropStaleInput();
    if (!Write("++spoll " + QByteArray::number(dev->GPIBAddress()) + EndOfSeq())) {
        Fail();
        return;
    }
    char ch = 0;
    int64_t n = 0;
    if (FSocket->WaitReadable(StreamTimeOutMs) > 0)
        n = FSocket->ReadSome(&ch, 1);
    // A negative count means that the read failed or the adapter closed. A time-out or a failed
    // wait leaves n at 0 and is reported as ceSerialPollFailed below.
    if (n < 0) {
        Fail();
        return;
    }
    if (n == 0) {
        dev->Error(ceSerialPollFailed);
        AnswerOverdue();
        return;
    }
    AByte = uint8_t(ch);
    // The adapter ends its answer with a line end: it must not become the
    // start of the next reply.
    if (FSocket->WaitReadable(50) > 0)
        ClearBuff();
}

// An unforced close does nothing, so the connection stays up for the next Open.
void TPrologixIEEEController::Close(bool ForceIt)
{
    if (!ForceIt)
        return;
    FAheadSince = -1;
    FSocket->Close();
    TPC488Controller::Close(ForceIt);
}

void TPrologixIEEEController::Sleep(uint32_t ms) { DelayMs(ms); }

void TPrologixIEEEController::LoadSettings(const QString& AIniFile, const QString& ASection)
{
    TPC488Controller::LoadSettings(AIniFile, ASection);
    TIniFile ini(AIniFile);
    FIPAddress = ini.ReadString(ASection, QStringLiteral("IPAddress"), FIPAddress);
    const int port = ini.ReadInteger(ASection, QStringLiteral("Port"), FPort);
    // A port outside 1 to 65535, such as 0 or 70000, is ignored and the previous one kept.
    if (port > 0 && port < 65536)
        FPort = port;
}

void TPrologixIEEEController::StoreSettings(const QString& AIniFile, const QString& ASection)
{
    TPC488Controller::StoreSettings(AIniFile, ASection);
    TIniFile ini(AIniFile);
    ini.WriteString(ASection, QStringLiteral("IPAddress"), FIPAddress);
    ini.WriteInteger(ASection, QStringLiteral("Port"), FPort);
    ini.UpdateFile();
}

// --- TPrologixIEEEDevice -------------------------------------------------------

TPrologixIEEEDevice::TPrologixIEEEDevice(TComponent* AOwner) : TPC488Device(AOwner) { Error(ceOK); }

// A controller of another kind gives a null FPrologix. Open, Close and the string transfers then
// use the base class, while SendData and ReceiveData report ceNoGPIBController.
void TPrologixIEEEDevice::SetGPIBBoard(TPC488Controller* AController)
{
    FPrologix = dynamic_cast<TPrologixIEEEController*>(AController);
    TPC488Device::SetGPIBBoard(AController);
}

void TPrologixIEEEDevice::Notification(TComponent* AComponent, TOperation Operation)
{
    TPC488Device::Notification(AComponent, Operation);
    // Drops the pointer when the controller is removed; later calls would otherwise go to a
    // destroyed object.
    if (Operation == opRemove && AComponent && AComponent == static_cast<TComponent*>(FPrologix))
        FPrologix = nullptr;
}

void TPrologixIEEEDevice::UpdateEndOfSeq()
{
    switch (EOS()) {
    case eosCR: FEndOfSeq = "\r"; break;
    case eosLF:
    case eosEOILF: FEndOfSeq = "\n"; break;
    case eosCRLF: FEndOfSeq = "\r\n"; break;
    // Other sequences keep the previous text: after a change from eosLF to eosEOI, commands still
    // end in LF.
    default: break;
    }
}

void TPrologixIEEEDevice::Open(bool WithPing)
{
    UpdateEndOfSeq();
    if (FPrologix) {
        // Must come before the controller's Open, which reads address and terminator from the
        // current device and reports errors to it.
        FPrologix->SetDevice(this);
        TCommIFace::Open(WithPing);
        FPrologix->Open(true);
        FPrologix->SetTimeOut(TimeOut());
    } else {
        TPC488Device::Open(WithPing);
    }
}

void TPrologixIEEEDevice::Close(bool ForceIt)
{
    if (FPrologix) {
        // Has to go out before the socket is closed; SendStr skips it when the adapter is already
        // in error.
        if (ForceIt)
            SendStr("++loc ++lon 0 ++clr");
        FPrologix->Close(ForceIt);
        if (ForceIt)
            TCommIFace::Close(ForceIt);
    } else {
        TPC488Device::Close(ForceIt);
    }
}

void TPrologixIEEEDevice::SendStr(const QByteArray& AString)
{
    if (!FPrologix) {
        TPC488Device::SendStr(AString);
        return;
    }
    if (AdapterInError())
        return;
    Error(ceOK);
    FPrologix->SetDevice(this);
    FPrologix->SendStr(AString);
}

bool TPrologixIEEEDevice::AdapterInError()
{
    const uint16_t code = FPrologix->ErrorCode();
    if (code == ceOK)
        return false;
    // Nothing goes out or comes in: the transfer fails with the adapter's
    // error, also after this device's own code was cleared (its Close).
    TPC488Device::Error(code);
    return true;
}

void TPrologixIEEEDevice::ReceiveStr(QByteArray& AString)
{
    if (!FPrologix) {
        TPC488Device::ReceiveStr(AString);
        return;
    }
    if (AdapterInError())
        return;
    FPrologix->SetDevice(this);
    // A failure in here reaches this device through Fail, and its Error passes the code to the
    // controller, where the second AdapterInError finds it.
    FPrologix->SetBoardParams(FPrologix->BoardNr());
    if (AdapterInError())
        return;
    DelayMs(5);
    Error(ceOK);
    FPrologix->ReceiveStr(AString);
    Error(FPrologix->ErrorCode());
}

void TPrologixIEEEDevice::SendData(const void* Rec, uint16_t& MaxLength)
{
    if (!FPrologix) {
        Error(ceNoGPIBController);
        return;
    }
    if (AdapterInError())
        return;
    FPrologix->SetDevice(this);
    FPrologix->SendData(Rec, MaxLength);
}

void TPrologixIEEEDevice::ReceiveData(void* Rec, uint16_t& MaxLength)
{
    if (!FPrologix) {
        Error(ceNoGPIBController);
        return;
    }
    if (AdapterInError())
        return;
    FPrologix->SetDevice(this);
    FPrologix->ReceiveData(Rec, MaxLength);
}

bool TPrologixIEEEDevice::ClearBuff() { return FPrologix ? FPrologix->ClearBuff() : false; }

bool TPrologixIEEEDevice::Present() { return FPrologix && FPrologix->Present() && ErrorCode() == ceOK; }

TCommIFace::TConnectAhead TPrologixIEEEDevice::ConnectAhead()
{
    if (!FPrologix)
        return TConnectAhead::Ready;
    FPrologix->SetDevice(this);
    return FPrologix->ConnectAhead();
}

void TPrologixIEEEDevice::SetEOS(TEndOfSequence Value)
{
    // The sequence is kept in three places that must agree: this device's value, its terminator
    // text, and the controller's value, by which SetBoardParams and ReceiveStr go.
    TPC488Device::SetEOS(Value);
    UpdateEndOfSeq();
    if (FPrologix)
        FPrologix->SetEOS(Value);
}

void TPrologixIEEEDevice::SetGPIBAddress(TGpibAddress Value)
{
    TPC488Device::SetGPIBAddress(Value);
    if (FPrologix)
        FPrologix->SetDevice(this);
}

// Mirrors each code to the controller, so clearing the device's error clears the adapter's too.
// AdapterInError calls the base version instead, as its code comes from the controller.
void TPrologixIEEEDevice::Error(uint16_t AnErrorCode)
{
    TPC488Device::Error(AnErrorCode);
    if (FPrologix)
        FPrologix->TPC488Controller::Error(AnErrorCode);
}
