/*
 * Moves text over a serial port: the sends write whole lines or single characters, the receives
 * collect a reply byte by byte until its terminator. Open takes over the time-out and derives the
 * terminator FEndOfSeq from EOS; SendStr appends that terminator and both receives look for it, so
 * it must be in place before a transfer. Transfers return no result: the outcome is left in the
 * link's error code. The lock is recursive, so a thread that already holds it can call further
 * locking methods.
 */
#include "links/CommIFaceRS232.h"

#include "platform/IniFile.h"

#include <algorithm>

TRS232Device::TRS232Device(TComponent* AOwner) : TCommIFace(AOwner) {}

TRS232Device::~TRS232Device()
{
    // Waits for a transfer that another thread still runs under the lock, so the port is not
    // closed in the middle of it.
    std::lock_guard<std::recursive_mutex> g(FCritSect);
    FPort.Close();
}

// The ordinals start at 0, so rsCOM1 gives COM1 and rsCom20, ordinal 19, gives COM20.
QString TRS232Device::PortName() const { return QStringLiteral("COM%1").arg(int(FComPort) + 1); }

QString TRS232Device::PortDevice() const
{
    return FDeviceName.isEmpty() ? SerialPortDevice(PortName()) : SerialPortDevice(FDeviceName);
}

TSerialSettings TRS232Device::LineSettings() const
{
    TSerialSettings s;
    s.BaudRate = FBaudRate;
    s.DataBits = FDataBits;
    s.Parity = FParity == rsOdd ? TSerialParity::Odd : FParity == rsEven ? TSerialParity::Even : TSerialParity::None;
    s.StopBits = FStopBits == 1 ? 1 : 2;
    s.RtsCts = false;  // the Protocol setting is not applied
    s.XOnXOff = false;
    s.DtrOn = true;
    s.RtsOn = true;
    return s;
}

int TRS232Device::ComHandle() const
{
    std::lock_guard<std::recursive_mutex> g(FCritSect);
    return FPort.IsOpen() ? FPort.Handle() : 0;
}

QByteArray TRS232Device::EndOfSeq() const
{
    std::lock_guard<std::recursive_mutex> g(FCritSect);
    return FEndOfSeq;
}

void TRS232Device::SetEndOfSeq(const QByteArray& Value)
{
    std::lock_guard<std::recursive_mutex> g(FCritSect);
    FEndOfSeq = Value;
}

void TRS232Device::Open(bool /*WithPing*/)
{
    std::lock_guard<std::recursive_mutex> g(FCritSect);
    Error(ceOK);
    // An already open port is closed first, so calling Open again is the way to apply changed
    // settings.
    FPort.Close();
    // The reads use this copy; a later change of TimeOut has no effect on them until the next
    // Open.
    FReadTimeOut = TimeOut();
    if (!FPort.Open(PortDevice())) {
        // Closed first: the base Close clears the error code, which must stay 8.
        TCommIFace::Close();
        Error(cePortNotAvailable);
    } else {
        TCommIFace::Open();
        FPort.Configure(LineSettings());
    }
    // Runs after a failed opening too, and replaces whatever SetEndOfSeq had set: a driver with
    // its own terminator must set it again after every Open.
    switch (EOS()) {
    case eosCR: FEndOfSeq = QByteArray("\r"); break;
    case eosLF: FEndOfSeq = QByteArray("\n"); break;
    case eosCRLF: FEndOfSeq = QByteArray("\r\n"); break;
    case eosEOT: FEndOfSeq = QByteArray("\x04"); break;
    default: FEndOfSeq.clear(); break;
    }
}

void TRS232Device::Close(bool ForceIt)
{
    std::lock_guard<std::recursive_mutex> g(FCritSect);
    TCommIFace::Close(ForceIt);
    FPort.Close();
}

// ClearBuff and Present take no lock: they never wait behind a receive that
// another thread is running on the link.
bool TRS232Device::ClearBuff()
{
    return FPort.PurgeInput();
}

bool TRS232Device::Present()
{
    uint32_t lines = 0;
    return FPort.ModemStatus(lines) && (lines & msCTS);
}

void TRS232Device::ReadCh(char& ch)
{
    std::lock_guard<std::recursive_mutex> g(FCritSect);
    char c = 0;
    // On a time-out or a closed port ch keeps the caller's value, so the error code must be looked
    // at before ch is used.
    if (FPort.IsOpen() && FPort.Read(&c, 1, FReadTimeOut) == 1) {
        ch = c;
        Error(ceOK);
    } else {
        Error(ceTimeOut);
    }
}

void TRS232Device::WriteCh(char ch)
{
    std::lock_guard<std::recursive_mutex> g(FCritSect);
    // A write gets at least one second, even when the read time-out is shorter: 200 ms becomes
    // 1000, 3000 stays 3000.
    if (FPort.IsOpen() && FPort.Write(&ch, 1, std::max<uint32_t>(FReadTimeOut, 1000)) == 1)
        Error(ceOK);
    else
        Error(ceTimeOut);
}

void TRS232Device::SendStr(const QByteArray& AString)
{
    std::lock_guard<std::recursive_mutex> g(FCritSect);
    Error(ceOK);  // sending reports no failure
    QByteArray line = AString + FEndOfSeq;
    // The limit counts the terminator as well: with CR LF the longest text that goes out whole is
    // 1999 characters.
    if (line.size() > MaxLineLength)
        line.truncate(MaxLineLength);
    if (FPort.IsOpen())
        FPort.Write(line.constData(), size_t(line.size()), std::max<uint32_t>(FReadTimeOut, 1000));
    TCommIFace::SendStr(line);
}

bool TRS232Device::EndsWithTerminator(const QByteArray& s, int& termLen) const
{
    // Set before any comparison; it also holds for the swapped pair, since both orders are two
    // bytes long.
    termLen = int(FEndOfSeq.size());
    // An empty terminator matches any text, so a receive without one ends after its first byte.
    if (s.endsWith(FEndOfSeq))
        return true;
    if (FEndOfSeq == "\r\n" || FEndOfSeq == "\n\r") {
        // Instruments differ in the order of the two: accept both.
        if (s.endsWith("\r\n") || s.endsWith("\n\r"))
            return true;
    }
    return false;
}

void TRS232Device::ReceiveStr(QByteArray& AString)
{
    std::lock_guard<std::recursive_mutex> g(FCritSect);
    Error(ceOK);
    AString.clear();
    bool complete = false;
    if (FPort.IsOpen()) {
        // The longest text kept is MaxLineLength characters; the room for the
        // terminator lets a line of exactly that length end normally.
        const int limit = MaxLineLength + int(FEndOfSeq.size());
        // Asking for single bytes leaves whatever follows the terminator for the next receive.
        // FReadTimeOut applies to each byte, not to the whole reply, so a slow reply may take far
        // longer than that in total.
        for (;;) {
            char c = 0;
            if (FPort.Read(&c, 1, FReadTimeOut) != 1)
                break;
            AString.append(c);
            int termLen = 0;
            // Tested before the length limit: with CR LF the limit is 2003, and a reply of 2001
            // characters plus its terminator reaches it but still counts as complete.
            if (EndsWithTerminator(AString, termLen)) {
                AString.chop(termLen);
                complete = true;
                break;
            }
            if (AString.size() >= limit) {
                // An over-long reply: its first part is returned as an incomplete line.
                AString.truncate(MaxLineLength);
                break;
            }
        }
    }
    // A time-out, an over-long reply and a closed port all end as ceTimeOut; what had arrived by
    // then stays in AString.
    Error(complete ? ceOK : ceTimeOut);
    TCommIFace::ReceiveStr(AString);
}

void TRS232Device::ReceiveData(void* Rec, uint16_t& MaxLength)
{
    std::lock_guard<std::recursive_mutex> g(FCritSect);
    Error(ceOK);
    // Without a buffer there is no place even for the closing 0; the call reports zero characters
    // and no error.
    if (!Rec || MaxLength == 0) {
        MaxLength = 0;
        return;
    }
    char16_t* out = static_cast<char16_t*>(Rec);
    // MaxLength counts 16-bit characters, and one is kept for the closing 0: a value of 10 leaves
    // room for 9. With 1 nothing is read, and an empty, complete block is returned.
    const int room = int(MaxLength) - 1;
    QByteArray text;
    bool complete = false;
    while (FPort.IsOpen() && text.size() < room) {
        char c = 0;
        if (FPort.Read(&c, 1, FReadTimeOut) != 1)
            break;
        text.append(c);
        int termLen = 0;
        if (EndsWithTerminator(text, termLen)) {
            text.chop(termLen);
            complete = true;
            break;
        }
    }
    // A text that fills the room exactly ends the loop before its terminator is read, and those
    // bytes then wait in the port for the next receive.
    if (text.size() >= room)
        complete = true;  // buffer full: a complete block
    for (int i = 0; i < text.size(); ++i)
        out[i] = char16_t(uint8_t(text[i]));
    out[text.size()] = 0;
    MaxLength = uint16_t(text.size());
    Error(complete ? ceOK : ceTimeOut);
}

bool TRS232Device::GetGetCommState(TSerialState& State) const
{
    std::lock_guard<std::recursive_mutex> g(FCritSect);
    return FPort.GetState(State);
}

void TRS232Device::LoadSettings(const TIniFile& IniFile, const QString& ASection)
{
    const int port = IniFile.ReadInteger(ASection, QStringLiteral("ComPort"), int(FComPort));
    if (port >= int(rsCOM1) && port <= int(rsCom20))
        FComPort = TRs232Port(port);
    const int baud = IniFile.ReadInteger(ASection, QStringLiteral("BaudRate"), int(FBaudRate));
    if (baud > 0)
        FBaudRate = uint32_t(baud);
    const int parity = IniFile.ReadInteger(ASection, QStringLiteral("Parity"), int(FParity));
    if (parity >= int(rsNone) && parity <= int(rsEven))
        FParity = TRs232Parity(parity);
    const int stop = IniFile.ReadInteger(ASection, QStringLiteral("StopBits"), FStopBits);
    // A stored 0 is accepted too, and LineSettings turns it into two stop bits, as it does with 2.
    if (stop >= 0 && stop <= 2)
        FStopBits = uint8_t(stop);
    const int data = IniFile.ReadInteger(ASection, QStringLiteral("DataBits"), FDataBits);
    // The check is made on the int, before narrowing: 264 is rejected here, while cast to uint8_t
    // it would pass as 8.
    if (data >= 5 && data <= 8)
        FDataBits = uint8_t(data);
    const int proto = IniFile.ReadInteger(ASection, QStringLiteral("Protocol"), int(FProtocol));
    if (proto >= int(rsNoProtocol) && proto <= int(rsXOn_XOff))
        FProtocol = TRs232Protocol(proto);
}

void TRS232Device::StoreSettings(TIniFile& IniFile, const QString& ASection) const
{
    // Enumerations go out as ordinals, so COM3 is stored as 2. The device name is not among the
    // stored keys.
    IniFile.WriteInteger(ASection, QStringLiteral("ComPort"), int(FComPort));
    IniFile.WriteInteger(ASection, QStringLiteral("BaudRate"), int(FBaudRate));
    IniFile.WriteInteger(ASection, QStringLiteral("Parity"), int(FParity));
    IniFile.WriteInteger(ASection, QStringLiteral("StopBits"), FStopBits);
    IniFile.WriteInteger(ASection, QStringLiteral("DataBits"), FDataBits);
    IniFile.WriteInteger(ASection, QStringLiteral("Protocol"), int(FProtocol));
}
