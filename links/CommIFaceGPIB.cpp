/*
 * Carries text and binary traffic between the program and instruments on a GPIB bus through the
 * board library. The free functions return the library's status and keep the counts it reports
 * within the caller's buffer. A device passes its transfers to its controller, which takes
 * address, time-out and line end from whatever Device() returns and reports the outcome there.
 * Opening a PC488 device makes it that current device, so with several devices on one controller
 * the last one opened is the one addressed. Freed boards are dropped through component
 * notifications, so a link does not keep a dead pointer.
 */
#include "links/CommIFaceGPIB.h"

#include "platform/Clock.h"
#include "platform/GpibLibrary.h"
#include "platform/IniFile.h"

#include <vector>

// --- wrappers ----------------------------------------------------------------

int GpibTransmit(const QByteArray& ACommand)
{
    // The library takes a zero-terminated 8-bit text.
    QByteArray buf = ACommand;
    buf.append('\0');
    // The status starts as gsOK, so a library call that does not set it counts as success.
    int status = gsOK;
    // The count leaves out the appended zero: "UNL UNT" is passed as 7 while the buffer holds 8
    // bytes.
    GpibLibrary().Transmit(buf.constData(), int(ACommand.size()), status);
    return status;
}

int GpibEnter(QByteArray& AText, int AMaxCount, int AAddress)
{
    // A buffer of blanks, ten more than the count, rounded up to tens.
    const int size = ((AMaxCount + 10 + 9) / 10) * 10;
    // For AMaxCount 1024 the size is (1043 / 10) * 10 = 1040, so the buffer has room beyond the
    // count.
    std::vector<char> buf(size_t(size), ' ');
    int count = 0;
    int status = gsOK;
    GpibLibrary().Enter(buf.data(), AMaxCount, count, AAddress, status);
    // The count comes from the library; holding it to 0..AMaxCount keeps the copy below inside the
    // buffer. Text that arrived before a time-out is still handed over, as the status is not
    // looked at here.
    if (count < 0)
        count = 0;
    if (count > AMaxCount)
        count = AMaxCount;
    AText = QByteArray(buf.data(), count);
    return status;
}

int GpibSerialPoll(int AAddress, uint8_t& APollByte)
{
    int status = gsOK;
    GpibLibrary().SerialPoll(AAddress, APollByte, status);
    return status;
}

int GpibSendArray(const void* ABuffer, int ACount, bool AEOI)
{
    int status = gsOK;
    GpibLibrary().SendArray(ABuffer, ACount, AEOI ? 1 : 0, status);
    return status;
}

int GpibReceiveArray(void* ABuffer, int ACount, int& AReceived)
{
    int status = gsOK;
    AReceived = 0;
    GpibLibrary().ReceiveArray(ABuffer, ACount, AReceived, status);
    // Callers use AReceived as a length within ABuffer, so a negative count becomes 0 and one
    // above ACount becomes ACount.
    if (AReceived < 0 || AReceived > ACount)
        AReceived = AReceived < 0 ? 0 : ACount;
    return status;
}

bool GpibBoardPresent() { return GpibLibrary().BoardPresent() == 1; }
bool GpibListenerPresent(int AAddress) { return GpibLibrary().ListenerPresent(AAddress); }
void GpibInitialize(int AOwnAddress, int ALevel) { GpibLibrary().Initialize(AOwnAddress, ALevel); }
void GpibSetPort(int ABoardNr, int AIOAddress) { GpibLibrary().SetPort(ABoardNr, AIOAddress); }
void GpibBoardSelect(int ABoardNr) { GpibLibrary().BoardSelect(ABoardNr); }
void GpibSetTimeOut(int AMs) { GpibLibrary().SetTimeOut(AMs); }
void GpibSetOutputEOS(uint8_t AFirst, uint8_t ASecond) { GpibLibrary().SetOutputEOS(AFirst, ASecond); }
void GpibSetInputEOS(uint8_t ATerminator) { GpibLibrary().SetInputEOS(ATerminator); }

void Delay(uint32_t AMs) { DelayMs(AMs); }

// --- TGpibBase ---------------------------------------------------------------

void TGpibBase::LoadSettings(const QString& AIniFile, const QString& ASection)
{
    TIniFile ini(AIniFile);
    const int a = ini.ReadInteger(ASection, QStringLiteral("GPIBAddress"), FGPIBAddress);
    // A number outside 0..30 leaves the current address in place; 31 in the file, for example, is
    // ignored.
    if (a >= 0 && a <= 30)
        SetGPIBAddress(TGpibAddress(a));
    SendWithREN = ini.ReadBool(ASection, QStringLiteral("SendWithREN"), SendWithREN);
}

void TGpibBase::StoreSettings(const QString& AIniFile, const QString& ASection)
{
    TIniFile ini(AIniFile);
    ini.WriteInteger(ASection, QStringLiteral("GPIBAddress"), FGPIBAddress);
    ini.WriteBool(ASection, QStringLiteral("SendWithREN"), SendWithREN);
    ini.UpdateFile();
}

// --- TGpibDevice -------------------------------------------------------------

TGpibDevice::TGpibDevice(TComponent* AOwner) : TGpibBase(AOwner) { SetGPIBAddress(3); }

// Takes the device off the board's notification list, so that a board freed later does not call a
// destroyed device.
TGpibDevice::~TGpibDevice()
{
    if (FBoard)
        FBoard->RemoveFreeNotification(this);
}

void TGpibDevice::SetGPIBBoard(TGpibBoard* ABoard)
{
    // The old registration goes before the new one is made, so a single board at a time notifies
    // this device. A null ABoard just detaches it.
    if (FBoard)
        FBoard->RemoveFreeNotification(this);
    FBoard = ABoard;
    if (FBoard)
        FBoard->FreeNotification(this);
}

void TGpibDevice::Notification(TComponent* AComponent, TOperation Operation)
{
    TGpibBase::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FBoard)
        FBoard = nullptr;
}

void TGpibDevice::Open(bool WithPing)
{
    TGpibBase::Open(WithPing);
    if (FBoard)
        FBoard->Open(WithPing);
}

void TGpibDevice::GetSerialPollByte(uint8_t& AByte)
{
    if (FBoard)
        FBoard->GetSerialPollByte(AByte);
    else
        Error(ceNoGPIBBoard);
}

void TGpibDevice::SetSerialPollByte(uint8_t AByte)
{
    if (FBoard)
        FBoard->SetSerialPollByte(AByte);
    else
        Error(ceNoGPIBBoard);
}

// --- TPC488Controller --------------------------------------------------------

void TPC488Controller::SetBoardParams(TPC488BoardNr ABoardNr)
{
    // The library switches to the new board at once, not only at the next Open.
    FBoardNr = ABoardNr;
    GpibBoardSelect(int(FBoardNr));
}

void TPC488Controller::Open(bool WithPing)
{
    // Sets up the library for this board with the controller's own address at level 0. The 4000 ms
    // hold until SendStr or ReceiveStr puts in the time-out of the current device.
    TGpibBoard::Open(WithPing);
    GpibSetPort(int(FBoardNr), IOAddress);
    GpibBoardSelect(int(FBoardNr));
    GpibSetTimeOut(4000);
    GpibInitialize(GPIBAddress(), 0);
}

void TPC488Controller::Close(bool /*ForceIt*/)
{
    // Unlisten and untalk leave no device addressed on the bus.
    GpibTransmit("UNL UNT");
}

bool TPC488Controller::Present() { return GpibBoardPresent(); }

QByteArray TPC488Controller::SendCommand(const QByteArray& AString, int AAddress, TEndOfSequence AEOS, bool AWithREN)
{
    QByteArray text = AString;
    // An apostrophe ends the quoted text in the command, so one inside the text has to be doubled
    // or the rest would be read as command words.
    text.replace('\'', "''");
    QByteArray suffix;
    switch (AEOS) {
    case eosCR: suffix = " 13"; break;
    case eosLF: suffix = " 10"; break;
    case eosCRLF: suffix = " 13 10"; break;
    // The board's output terminator is none: a text ends with EOI on a line
    // feed, an empty one with END. No character of the text is given up for
    // the end mark.
    case eosEOI: suffix = text.isEmpty() ? " END" : " EOI 10"; break;
    // Covers eosEOILF, eosNone and eosEOT: each of them sends a line feed with EOI.
    default: suffix = " EOI 10"; break;
    }
    // For "it's" to address 5 with eosCR and no REN this gives: UNL UNT MTA LISTEN 5 DATA 'it''s'
    // 13.
    return QByteArray(AWithREN ? "REN UNL UNT MTA LISTEN " : "UNL UNT MTA LISTEN ") + QByteArray::number(AAddress) +
           " DATA '" + text + "'" + suffix;
}

void TPC488Controller::SendStr(const QByteArray& AString)
{
    TGpibBase* dev = Device();
    SetOutput(dev->Output());
    TGpibBoard::SendStr(AString);
    // The board is selected before each transfer because the library may have been left on another
    // one.
    GpibBoardSelect(int(FBoardNr));
    Delay(10);
    GpibSetTimeOut(dev->TimeOut());
    // Clears the earlier error, so that a time-out found afterwards belongs to this send.
    dev->Error(ceOK);
    if (GpibTransmit(SendCommand(AString, dev->GPIBAddress(), dev->EOS(), dev->SendWithREN)) == gsTimeOut)
        dev->Error(ceTimeOut);
}

void TPC488Controller::ReceiveStr(QByteArray& AString)
{
    TGpibBase* dev = Device();
    AString.clear();
    GpibBoardSelect(int(FBoardNr));
    Delay(5);
    dev->Error(ceOK);
    // The reply ends as the device ends its lines (as a send does).
    const TEndOfSequence eos = dev->EOS();
    // With eosCRLF the read stops at 10 alone, since the line feed is the last character of the
    // pair.
    switch (eos) {
    case eosCR: GpibSetInputEOS(13); break;
    case eosLF:
    case eosCRLF: GpibSetInputEOS(10); break;
    default: GpibSetInputEOS(0); break;
    }
    GpibSetTimeOut(dev->TimeOut());
    // One call takes at most 1024 characters. With eosEOILF no terminator character was set above,
    // so the line feed comes in as text and is cut off: "1.5\n" becomes "1.5". An empty reply is
    // left as it is.
    if (GpibEnter(AString, 1024, dev->GPIBAddress()) == gsTimeOut)
        dev->Error(ceTimeOut);
    else if (eos == eosEOILF && !AString.isEmpty())
        AString.chop(1);
    SetInput(dev->Output());
    TGpibBoard::ReceiveStr(AString);
}

void TPC488Controller::SendData(const void* Rec, uint16_t& MaxLength)
{
    TGpibBase* dev = Device();
    GpibBoardSelect(int(FBoardNr));
    Delay(5);
    dev->Error(ceOK);
    // The line end is split into characters to send and the EOI signal: eosCRLF gives two
    // characters without EOI, eosEOI gives no character and EOI with the data, and the default
    // gives a line feed with EOI.
    QByteArray term;
    bool eoi = false;
    switch (dev->EOS()) {
    case eosCR: term = "\r"; break;
    case eosLF: term = "\n"; break;
    case eosCRLF: term = "\r\n"; break;
    case eosEOI: eoi = true; break;
    default: term = "\n"; eoi = true; break;
    }
    // Missing characters are passed as 0: eosCR gives (13, 0), eosCRLF (13, 10) and eosEOI (0, 0).
    GpibSetOutputEOS(term.isEmpty() ? 0 : uint8_t(term[0]), term.size() > 1 ? uint8_t(term[1]) : 0);
    // The arrays below carry no address, so the device must be made listener first; if that times
    // out, no data is sent.
    if (GpibTransmit("UNL UNT MTA LISTEN " + QByteArray::number(dev->GPIBAddress())) == gsTimeOut) {
        dev->Error(ceTimeOut);
        return;
    }
    int status = gsOK;
    // Data and terminator go out as two arrays, so EOI is held back until the terminator. Empty
    // data is skipped and the terminator still sent; after failed data the terminator is not sent.
    if (!term.isEmpty()) {
        if (MaxLength != 0)
            status = GpibSendArray(Rec, MaxLength, false);
        if (status == gsOK)
            status = GpibSendArray(term.constData(), int(term.size()), eoi);
    } else {
        status = GpibSendArray(Rec, MaxLength, true);
    }
    if (status == gsTimeOut)
        dev->Error(ceTimeOut);
    else if (status == gsError)
        dev->Error(ceBinarySendFailed);
}

void TPC488Controller::ReceiveData(void* Rec, uint16_t& MaxLength)
{
    TGpibBase* dev = Device();
    GpibBoardSelect(int(FBoardNr));
    Delay(5);
    dev->Error(ceOK);
    // Makes the PC listener and the device talker before the bytes are read; a time-out here
    // reports 0 bytes.
    if (GpibTransmit("UNL UNT MLA TALK " + QByteArray::number(dev->GPIBAddress())) == gsTimeOut) {
        dev->Error(ceTimeOut);
        MaxLength = 0;
        return;
    }
    int received = 0;
    const int status = GpibReceiveArray(Rec, MaxLength, received);
    // gsEnd is no error: the device may finish before MaxLength bytes have come.
    if (status == gsError)
        dev->Error(ceBinaryReceiveFailed);
    else if (status == gsTimeOut)
        dev->Error(ceTimeOut);
    else if (status == gsEnd)
        dev->Error(ceOK);
    // The wrapper has limited the count to the MaxLength passed in, so it fits 16 bits. After a
    // time-out it tells how many bytes did arrive.
    MaxLength = uint16_t(received);
}

void TPC488Controller::GetSerialPollByte(uint8_t& AByte)
{
    TGpibBase* dev = Device();
    GpibBoardSelect(int(FBoardNr));
    Delay(5);
    Error(ceOK);
    // Zeroed first, so a failed poll gives 0 and not the caller's old value.
    AByte = 0;
    uint8_t b = 0;
    if (GpibSerialPoll(dev->GPIBAddress(), b) != gsOK)
        dev->Error(ceSerialPollFailed);
    else
        AByte = b;
}

void TPC488Controller::LoadSettings(const QString& AIniFile, const QString& ASection)
{
    TGpibBoard::LoadSettings(AIniFile, ASection);
    TIniFile ini(AIniFile);
    const int nr = ini.ReadInteger(ASection, QStringLiteral("BoardNr"), int(FBoardNr));
    IOAddress = uint16_t(ini.ReadInteger(ASection, QStringLiteral("IOAddress"), IOAddress));
    // The valid numbers are 0 to 3, so 4 in the file keeps the current board. The board number
    // reaches the library at once, a new IOAddress only with the next Open.
    if (nr >= pcBoard1 && nr <= pcBoard4)
        SetBoardParams(TPC488BoardNr(nr));
}

void TPC488Controller::StoreSettings(const QString& AIniFile, const QString& ASection)
{
    TGpibBoard::StoreSettings(AIniFile, ASection);
    TIniFile ini(AIniFile);
    // Stored as the enum value: pcBoard1 is written as 0.
    ini.WriteInteger(ASection, QStringLiteral("BoardNr"), int(FBoardNr));
    ini.WriteInteger(ASection, QStringLiteral("IOAddress"), IOAddress);
    ini.UpdateFile();
}

// --- TPC488Device ------------------------------------------------------------

TPC488Device::TPC488Device(TComponent* AOwner) : TGpibDevice(AOwner) {}

TPC488Device::~TPC488Device()
{
    // The controller must not act for a device that is gone.
    if (FController && FController->Device() == this)
        FController->SetDevice(nullptr);
}

void TPC488Device::SetGPIBBoard(TPC488Controller* AController)
{
    // The old controller forgets this device only if it is the current one; another device opened
    // on it stays current. Setting the same controller again changes nothing here.
    if (FController && FController != AController && FController->Device() == this)
        FController->SetDevice(nullptr);
    FController = AController;
    // Follows the controller's destruction (the base clears its board).
    TGpibDevice::SetGPIBBoard(AController);
}

void TPC488Device::Notification(TComponent* AComponent, TOperation Operation)
{
    TGpibDevice::Notification(AComponent, Operation);
    // Clearing the pointer also keeps the destructor and SetGPIBBoard from calling into the freed
    // controller.
    if (Operation == opRemove && AComponent && AComponent == static_cast<TComponent*>(FController))
        FController = nullptr;
}

void TPC488Device::Open(bool WithPing)
{
    if (FController) {
        // From here on the controller acts for this device, until another device on the same
        // controller is opened.
        FController->SetDevice(this);
        TGpibDevice::Open(WithPing);
    } else {
        TGpibDevice::Open(WithPing);
        // With no controller to set up the library, the device does it with its own address, at
        // level 2 where the controller uses 0.
        GpibInitialize(GPIBAddress(), 2);
    }
}

void TPC488Device::Close(bool ForceIt)
{
    TGpibDevice::Close(ForceIt);
    GpibTransmit("GTL UNL UNT MTA LISTEN " + QByteArray::number(GPIBAddress()));
}

void TPC488Device::SendStr(const QByteArray& AString)
{
    if (!FController) {
        TGpibDevice::SendStr(AString);
        // Set after the base call, so that error 13 is the last one reported.
        Error(ceNoGPIBController);
        return;
    }
    FController->SendStr(AString);
}

void TPC488Device::ReceiveStr(QByteArray& AString)
{
    if (!FController) {
        // Emptied so that the caller cannot take an old text for a reply.
        AString.clear();
        Error(ceNoGPIBController);
        return;
    }
    GpibBoardSelect(int(FController->BoardNr()));
    Delay(5);
    Error(ceOK);
    FController->ReceiveStr(AString);
    TGpibDevice::ReceiveStr(AString);
}

void TPC488Device::SendData(const void* Rec, uint16_t& MaxLength)
{
    if (!FController) {
        Error(ceNoGPIBController);
        return;
    }
    FController->SendData(Rec, MaxLength);
}

void TPC488Device::ReceiveData(void* Rec, uint16_t& MaxLength)
{
    if (!FController) {
        Error(ceNoGPIBController);
        return;
    }
    Error(ceOK);
    GpibBoardSelect(int(FController->BoardNr()));
    Delay(5);
    FController->ReceiveData(Rec, MaxLength);
}

bool TPC488Device::Present()
{
    if (!FController) {
        Error(ceNoGPIBController);
        return false;
    }
    // Needs both a listener at the device's address and a board that is present.
    return GpibListenerPresent(GPIBAddress()) && FController->Present();
}

void TPC488Device::SetSerialPollByte(uint8_t AByte)
{
    if (!FController) {
        Error(ceNoGPIBController);
        return;
    }
    // Goes straight to the I/O port, not through the library: with the default IOAddress 696 the
    // port is 699.
    PortOutW(uint16_t(FController->IOAddress + 3), AByte);
}
