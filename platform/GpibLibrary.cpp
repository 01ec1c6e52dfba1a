/*
 * Routes the program's GPIB calls through one global pointer, with the null library as fallback,
 * and implements the recording fake. Each bus call of the fake appends a text line to Calls; the
 * transfers then take a status from Statuses, and the two receiving calls take their data from
 * Received. The pointer is neither owned nor locked, so an installed library must outlive its use
 * and be exchanged while no other thread calls it.
 */
#include "platform/GpibLibrary.h"

#include <QDebug>

#include <cstring>

namespace {
TNullGpibLibrary gNullLibrary;
IGpibLibrary* gLibrary = nullptr;
}  // namespace

IGpibLibrary& GpibLibrary() { return gLibrary ? *gLibrary : gNullLibrary; }

void SetGpibLibrary(IGpibLibrary* ALibrary) { gLibrary = ALibrary; }

void PortOutW(uint16_t Port, uint16_t Value)
{
    qInfo("port output ignored (no port access): port %u, value %u", unsigned(Port), unsigned(Value));
}

uint16_t PortInW(uint16_t Port)
{
    qInfo("port input ignored (no port access): port %u", unsigned(Port));
    return 0;
}

// Uses up the oldest scripted status. With Statuses 8, 0 the first transfer gets 8, the second 0
// and later ones DefaultStatus.
int TFakeGpibLibrary::NextStatus()
{
    if (Statuses.empty())
        return DefaultStatus;
    const int s = Statuses.front();
    Statuses.pop_front();
    return s;
}

void TFakeGpibLibrary::Initialize(int OwnAddress, int Level)
{
    Calls.push_back("INITIALIZE " + QByteArray::number(OwnAddress) + ' ' + QByteArray::number(Level));
}

void TFakeGpibLibrary::SetPort(int BoardNr, int IOAddress)
{
    Calls.push_back("SETPORT " + QByteArray::number(BoardNr) + ' ' + QByteArray::number(IOAddress));
}

void TFakeGpibLibrary::BoardSelect(int BoardNr) { Calls.push_back("BOARDSELECT " + QByteArray::number(BoardNr)); }

void TFakeGpibLibrary::SetTimeOut(int Ms) { Calls.push_back("TIMEOUT " + QByteArray::number(Ms)); }

void TFakeGpibLibrary::SetOutputEOS(uint8_t First, uint8_t Second)
{
    Calls.push_back("OUTPUTEOS " + QByteArray::number(First) + ' ' + QByteArray::number(Second));
}

void TFakeGpibLibrary::SetInputEOS(uint8_t Terminator) { Calls.push_back("INPUTEOS " + QByteArray::number(Terminator)); }

void TFakeGpibLibrary::Transmit(const char* Text, int Length, int& Status)
{
    Calls.push_back("TRANSMIT " + QByteArray(Text, Length));
    Status = NextStatus();
}

void TFakeGpibLibrary::Enter(char* Buffer, int MaxCount, int& Count, int Address, int& Status)
{
    Calls.push_back("ENTER " + QByteArray::number(MaxCount) + ' ' + QByteArray::number(Address));
    QByteArray data;
    if (!Received.empty()) {
        data = Received.front();
        Received.pop_front();
    }
    // Data longer than the caller's buffer is cut, and the rest is lost because the entry has
    // already left the queue: 10 bytes with MaxCount 4 give Count 4. No terminating zero is added.
    Count = int(std::min<qsizetype>(data.size(), MaxCount));
    std::memcpy(Buffer, data.constData(), size_t(Count));
    Status = NextStatus();
}

void TFakeGpibLibrary::SerialPoll(int Address, uint8_t& APollByte, int& Status)
{
    Calls.push_back("SPOLL " + QByteArray::number(Address));
    Status = NextStatus();
    // On another status the caller's variable keeps its old value.
    if (Status == gsOK)
        APollByte = PollByte;
}

void TFakeGpibLibrary::SendArray(const void* Buffer, int Count, int EOI, int& Status)
{
    // Hex keeps zero and control bytes comparable as text.
    Calls.push_back("TARRAY " + QByteArray(static_cast<const char*>(Buffer), Count).toHex() +
                    " EOI=" + QByteArray::number(EOI));
    Status = NextStatus();
}

void TFakeGpibLibrary::ReceiveArray(void* Buffer, int Count, int& AReceived, int& Status)
{
    Calls.push_back("RARRAY " + QByteArray::number(Count));
    QByteArray data;
    if (!Received.empty()) {
        data = Received.front();
        Received.pop_front();
    }
    // With nothing scripted the count is 0, yet the status still comes from NextStatus and can be
    // gsOK.
    AReceived = int(std::min<qsizetype>(data.size(), Count));
    std::memcpy(Buffer, data.constData(), size_t(AReceived));
    Status = NextStatus();
}

bool TFakeGpibLibrary::ListenerPresent(int Address)
{
    Calls.push_back("LISTENER " + QByteArray::number(Address));
    return Listener;
}

int TFakeGpibLibrary::BoardPresent()
{
    Calls.push_back("BOARDPRESENT");
    return Present;
}

std::vector<QByteArray> TFakeGpibLibrary::CallsOf(const QByteArray& Prefix) const
{
    std::vector<QByteArray> r;
    for (const QByteArray& c : Calls)
        if (c.startsWith(Prefix))
            r.push_back(c);
    return r;
}
