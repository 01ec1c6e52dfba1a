/*
 * Runs instrument links over TCP. The sockets are non-blocking, and waiting is done with poll()
 * under a time limit, so a silent peer gives a time-out. Both device classes keep the last result
 * in the error code, and their Open, SendStr and ReceiveStr do no socket work while an error
 * stands. They differ in reading a line: TLANDevice takes everything that is pending and looks for
 * the terminator at its end, while TExtLANDevice peeks first and leaves what follows the line in
 * the socket. After a timed-out reply TLANDevice marks it as overdue, so that a late answer can be
 * dropped before the next exchange.
 */
#include "links/CommIFaceLAN.h"

#include "links/NetWorkTools.h"
#include "platform/Clock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Waits for events on one descriptor and returns what poll() returned: above 0 ready, 0 timed out,
// below 0 failed. A negative time-out is taken as 0, so it does not wait forever.
int PollFd(int fd, short events, int timeoutMs, short* revents = nullptr)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int64_t start = MonotonicMs();
        const int r = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
        if (r < 0 && errno == EINTR) {
            // A signal must not restart the full wait: of 500 ms, 300 remain when it came after
            // 200.
            timeoutMs -= int(MonotonicMs() - start);
            continue;
        }
        if (revents)
            *revents = p.revents;
        return r;
    }
}

// Resolves the remote end to an IPv4 socket address.
bool ResolveIPv4(const QString& address, const QString& host, int port, sockaddr_in& sa)
{
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    // The address goes before the host name; the host is used only when the address is blank.
    const QString name = address.trimmed().isEmpty() ? host.trimmed() : address.trimmed();
    // Port 0 is refused too, which is how an unreadable port text from ApplyRemote ends as a
    // failed connect.
    if (name.isEmpty() || port <= 0 || port > 65535)
        return false;
    const QByteArray n = name.toLatin1();
    // A numeric address is taken as it stands, without a name lookup.
    if (::inet_pton(AF_INET, n.constData(), &sa.sin_addr) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(n.constData(), nullptr, &hints, &res) != 0 || !res)
        return false;
    // Only the IP address of the first result is taken; the port set above stays.
    sa.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

// Tells whether the text ends a reply. eosEOI and eosNone have no character to look for on a TCP
// stream, so there whatever data has come counts as complete.
bool EndsWithTerminator(const QByteArray& s, TEndOfSequence eos)
{
    switch (eos) {
    case eosCR: return s.endsWith('\r');
    case eosLF:
    case eosEOILF: return s.endsWith('\n');
    case eosCRLF: return s.endsWith("\r\n");
    case eosEOT: return s.endsWith('\x04');
    case eosEOI:
    case eosNone: return !s.isEmpty();
    }
    return false;
}

// Limit of a connect or a send of the TCP links: the time-out, but at least
// one second.
int ConnectLimit(uint16_t ATimeOut) { return ATimeOut < 1000 ? 1000 : int(ATimeOut); }

// One receive that does not wait: the count, 0 when nothing is pending, -1
// on failure or when the peer closed the connection. ALost is set when the
// connection is gone (closed by the peer or failed).
int64_t ReceiveNow(int AHandle, char* buf, size_t maxLen, int AFlags, bool& ALost)
{
    for (;;) {
        // MSG_DONTWAIT keeps this call from waiting whatever the descriptor's mode; AFlags lets
        // Peek add MSG_PEEK.
        const ssize_t n = ::recv(AHandle, buf, maxLen, MSG_DONTWAIT | AFlags);
        if (n > 0)
            return n;
        if (n == 0) {  // the peer closed the connection
            ALost = true;
            return maxLen == 0 ? 0 : -1;
        }
        if (errno == EINTR)
            continue;
        // Nothing pending is not a failure, and callers rely on 0 and -1 being different here.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        ALost = true;
        return -1;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TTcpClientSocket

TTcpClientSocket::~TTcpClientSocket()
{
    TTcpClientSocket::Close();
}

// Begins a connect without waiting for it: 1 when connected at once, 0 while it is under way, -1
// on failure. An earlier connection is closed first, and on 0 the caller goes on with
// FinishConnect or ConnectProgress.
int TTcpClientSocket::StartConnect()
{
    Close();
    sockaddr_in sa;
    if (!ResolveIPv4(Address, Host, Port, sa))
        return -1;
    FHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FHandle < 0)
        return -1;
    // Without TCP_NODELAY a short command could be held back until earlier data is acknowledged.
    const int one = 1;
    ::setsockopt(FHandle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    int r;
    do {
        r = ::connect(FHandle, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        FConnected = true;
        return 1;
    }
    // The usual answer of a non-blocking connect: the handshake goes on in the background.
    if (errno == EINPROGRESS)
        return 0;
    Close();
    return -1;
}

bool TTcpClientSocket::FinishConnect(int timeoutMs)
{
    if (FHandle < 0)
        return false;
    short rev = 0;
    // The socket becomes writable when the connect has ended, whether well or badly;
    // ConnectOutcome finds out which.
    const int r = PollFd(FHandle, POLLOUT, timeoutMs, &rev);
    return ConnectOutcome(r, rev);
}

// The form of FinishConnect that does not wait, meant to be called repeatedly: 0 while under way,
// 1 when connected, -1 on failure. A failure closes the socket, so later calls give -1 as well.
int TTcpClientSocket::ConnectProgress()
{
    if (FHandle < 0)
        return -1;
    if (FConnected)
        return 1;
    short rev = 0;
    const int r = PollFd(FHandle, POLLOUT, 0, &rev);
    if (r == 0)
        return 0;
    return ConnectOutcome(r, rev) ? 1 : -1;
}

bool TTcpClientSocket::ConnectOutcome(int PollResult, short Events)
{
    // A poll result of 0 means the time ran out in FinishConnect; ConnectProgress sorts that case
    // out before it calls here.
    if (PollResult <= 0 || (Events & (POLLERR | POLLHUP | POLLNVAL))) {
        Close();
        return false;
    }
    // Writable alone does not prove success; the result of the connect is kept in SO_ERROR, where
    // 0 means connected.
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(FHandle, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        Close();
        return false;
    }
    FConnected = true;
    return true;
}

bool TTcpClientSocket::Connect(int timeoutMs)
{
    const int r = StartConnect();
    if (r < 0)
        return false;
    if (r > 0)
        return true;
    return FinishConnect(timeoutMs);
}

// May be called repeatedly. The -1 in FHandle is what the other methods test for, and the overdue
// mark goes too, since an old reply cannot arrive on a new connection.
void TTcpClientSocket::Close()
{
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
    FConnected = false;
    FReplyOverdue = false;
}

int TTcpClientSocket::Pending() const
{
    if (FHandle < 0)
        return -1;
    // Counts the bytes that can be read now. 0 does not tell a silent peer from one that has
    // closed the connection.
    int n = 0;
    if (::ioctl(FHandle, FIONREAD, &n) != 0)
        return -1;
    return n;
}

int TTcpClientSocket::WaitReadable(int timeoutMs) const
{
    if (FHandle < 0)
        return -1;
    short rev = 0;
    // A closed connection also counts as readable; only the read that follows tells it from data.
    const int r = PollFd(FHandle, POLLIN, timeoutMs, &rev);
    if (r < 0 || (rev & POLLNVAL))
        return -1;
    return r > 0 ? 1 : 0;
}

int64_t TTcpClientSocket::ReadSome(char* buf, size_t maxLen)
{
    if (FHandle < 0)
        return -1;
    bool lost = false;
    const int64_t n = ReceiveNow(FHandle, buf, maxLen, 0, lost);
    // Only the flag changes: the descriptor stays open until Close.
    if (lost)
        FConnected = false;
    return n;
}

// Looks at pending bytes and leaves them in the socket. Unlike ReadSome it does not record a lost
// connection.
int64_t TTcpClientSocket::Peek(char* buf, size_t maxLen) const
{
    if (FHandle < 0)
        return -1;
    bool lost = false;
    return ReceiveNow(FHandle, buf, maxLen, MSG_PEEK, lost);
}

// Sends all of buf or returns false, in which case a part may already have gone out. timeoutMs
// limits each wait for room in the send buffer, not the whole call.
bool TTcpClientSocket::WriteAll(const char* buf, size_t len, int timeoutMs)
{
    if (FHandle < 0 || !FConnected)
        return false;
    size_t done = 0;
    while (done < len) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // could end the program.
        const ssize_t n = ::send(FHandle, buf + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short rev = 0;
            if (PollFd(FHandle, POLLOUT, timeoutMs, &rev) <= 0 || (rev & (POLLERR | POLLNVAL)))
                return false;
            continue;
        }
        FConnected = false;
        return false;
    }
    return true;
}

bool TTcpClientSocket::PeerClosed() const
{
    if (FHandle < 0)
        return true;
    short rev = 0;
    // POLLRDHUP reports that the peer has stopped sending, even while data it sent before is still
    // unread.
    const int r = PollFd(FHandle, POLLRDHUP, 0, &rev);
    return r < 0 || (r > 0 && (rev & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)));
}

bool TTcpClientSocket::Broken() const
{
    if (FHandle < 0)
        return true;
    short rev = 0;
    // No event is asked for, as poll() reports hang-up and errors unasked. A peer that has only
    // ended its sending side therefore counts as closed in PeerClosed but not as broken here.
    const int r = PollFd(FHandle, 0, 0, &rev);
    return r < 0 || (r > 0 && (rev & (POLLHUP | POLLERR | POLLNVAL)));
}

void TTcpClientSocket::MarkReplyOverdue(uint32_t AStillDueMs)
{
    FReplyOverdue = true;
    // Until this time the reply may still be under way; DiscardOverdueReply does not count silence
    // before it as quiet.
    FOverdueUntil = MonotonicMs() + AStillDueMs;
}

// Drops a reply that came too late, so that it is not taken for the answer to the next command.
// Returns false only when the connection fails while doing so; ALineSeen tells whether a complete
// line was dropped.
bool TTcpClientSocket::DiscardOverdueReply(TEndOfSequence AEOS, uint32_t ABoundMs, uint32_t ALineQuietMs,
                                           bool* ALineSeen)
{
    if (ALineSeen)
        *ALineSeen = false;
    if (!FReplyOverdue)
        return true;
    // Cleared before the reading starts, so one mark leads to one attempt.
    FReplyOverdue = false;
    if (!Connected())
        return true;
    const int64_t start = MonotonicMs();
    const int64_t deadline = start + ABoundMs;
    QByteArray tail;   // the end of what was dropped, to see a line end
    bool lineSeen = false;
    int64_t lastData = 0;
    char buf[1024];
    for (;;) {
        // After a complete line a short pause ends it; before one, the quiet
        // window starts no earlier than the time the reply was still due.
        const int64_t from = lineSeen ? lastData : std::max({start, FOverdueUntil, lastData});
        // ABoundMs caps the whole call. If a line ends at 700 ms and ALineQuietMs is 50, the call
        // returns at 750 unless more data comes or the deadline is earlier.
        const int64_t end = std::min(deadline, from + int64_t(lineSeen ? ALineQuietMs : OverdueQuietMs));
        const int64_t now = MonotonicMs();
        if (now >= end)
            return true;
        const int w = WaitReadable(int(end - now));
        if (w < 0)
            return false;
        if (w == 0)
            continue;
        const int64_t n = ReadSome(buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            continue;
        // Four bytes are enough for the terminators tested, and keeping them across reads finds a
        // "\r\n" whose halves came separately.
        tail = (tail + QByteArray(buf, int(n))).right(4);
        lastData = MonotonicMs();
        if (EndsWithTerminator(tail, AEOS)) {
            // Stays set once a line has ended, so later bytes prolong the wait by the short pause
            // only.
            lineSeen = true;
            if (ALineSeen)
                *ALineSeen = true;
        }
    }
}

// ---------------------------------------------------------------------------
// TExtendedTcpClient

void TExtendedTcpClient::ApplyRemote()
{
    // Both fields get the same text, so it makes no difference which of them the resolving
    // prefers.
    Address = RemoteHost;
    Host = RemoteHost;
    bool ok = false;
    const int p = RemotePort.trimmed().toInt(&ok);
    Port = ok ? p : 0;
}

bool TExtendedTcpClient::ConnectWithTimeout(int32_t Timeout)
{
    // An existing connection is kept, even if RemoteHost or RemotePort has changed since.
    if (Connected() || FIsConnected)
        return true;
    ApplyRemote();
    bool result = false;
    if (!BlockMode) {
        const int r = StartConnect();
        result = r > 0 || (r == 0 && FinishConnect(Timeout));
    } else {
        FNonBlockingModeRequested = true;
        FNonBlockingModeSuccess = false;
        // The socket is created in non-blocking mode.
        const int r = StartConnect();
        FNonBlockingModeSuccess = Active();
        FNonBlockingModeRequested = false;
        if (r > 0)
            result = true;
        else if (r == 0 && FNonBlockingModeSuccess)
            result = FinishConnect(Timeout);
        // The descriptor stays non-blocking inside; every call of this class
        // waits with poll(), which gives the blocking behaviour to callers.
    }
    // Also covers a connect that was started but not waited for.
    if (!result)
        TTcpClientSocket::Close();
    FIsConnected = result;
    return result;
}

bool TExtendedTcpClient::Open()
{
    ApplyRemote();
    // Waits up to 20 seconds. Unlike ConnectWithTimeout, this drops an existing connection, as
    // StartConnect closes first.
    const bool ok = Connect(20000);
    FNonBlockingModeRequested = false;
    FIsConnected = ok;
    return ok;
}

void TExtendedTcpClient::Close()
{
    FIsConnected = false;
    TTcpClientSocket::Close();
}

// ---------------------------------------------------------------------------
// TLANDevice

TLANDevice::TLANDevice(TComponent* AOwner)
    : TCommIFace(AOwner), FSocket(std::make_unique<TClientSocket>())
{
}

TLANDevice::~TLANDevice() = default;

// The socket is given the value for its next connect; a connection already open keeps its peer.
void TLANDevice::SetHost(const QString& Value)
{
    FHost = Value;
    FSocket->Host = Value;
}

void TLANDevice::SetAddress(const QString& Value)
{
    FAddress = Value;
    FSocket->Address = Value;
}

void TLANDevice::SetPort(int32_t Value)
{
    FPort = Value;
    FSocket->Port = Value;
}

int TLANDevice::ConnectLimitMs() const
{
    return ConnectLimit(TimeOut());
}

void TLANDevice::Open(bool WithPing)
{
    // A standing error blocks the opening, so the caller has to clear it before trying again.
    if (ErrorCode() != 0 || IsOpen())
        return;
    if (WithPing && !PingHost(FAddress, TimeOut())) {
        Error(ceConnectionFailure);
        return;
    }
    if (!FSocket->Connect(ConnectLimitMs())) {
        Error(ceConnectionFailure);
        return;
    }
    // The mark belongs to the previous connection and would make the first ReceiveStr on this one
    // fail.
    FClosedAfterLine = false;
    TCommIFace::Open(WithPing);
    Error(ceOK);
}

void TLANDevice::Close(bool ForceIt)
{
    if (!IsOpen())
        return;
    FSocket->Close();
    FClosedAfterLine = false;
    TCommIFace::Close(ForceIt);
}

// Drops what has been received but not read. The result is true in each case; the error code tells
// how it went.
bool TLANDevice::ClearBuff()
{
    char buf[202];
    // A peer that never stops sending must not hold the caller: after
    // TimeOut ms the rest stays unread and the clearing ends with a time-out.
    const int64_t deadline = MonotonicMs() + TimeOut();
    for (;;) {
        if (MonotonicMs() > deadline) {
            Error(ceTimeOut);
            return true;
        }
        const int pending = FSocket->Pending();
        if (pending < 0) {
            Error(ceConnectionFailure);
            return true;
        }
        if (pending == 0)
            break;
        if (FSocket->ReadSome(buf, sizeof(buf)) < 0) {
            Error(ceConnectionFailure);
            return true;
        }
    }
    Error(ceOK);
    return true;
}

void TLANDevice::ReadCh(char& ch)
{
    const int w = FSocket->WaitReadable(TimeOut());
    if (w == 0) {
        Error(ceTimeOut);
        return;
    }
    // The wait also ends when the peer closes; the read then gives no byte and the error is a
    // connection failure, not a time-out.
    if (w < 0 || FSocket->ReadSome(&ch, 1) != 1) {
        Error(ceConnectionFailure);
        return;
    }
    Error(ceOK);
}

void TLANDevice::WriteCh(char ch)
{
    Error(FSocket->WriteAll(&ch, 1, ConnectLimitMs()) ? ceOK : ceConnectionFailure);
}

void TLANDevice::SendStr(const QByteArray& AString)
{
    if (ErrorCode() == 0) {
        // Text and line end are joined so that they leave in one write. While an error stands
        // nothing is sent, but the base still gets the text.
        const QByteArray line = AString + EOSString();
        Error(FSocket->WriteAll(line.constData(), size_t(line.size()), ConnectLimitMs())
                  ? ceOK
                  : ceConnectionFailure);
    }
    TCommIFace::SendStr(AString);
}

void TLANDevice::ReceiveStr(QByteArray& AString)
{
    AString.clear();
    if (ErrorCode() != 0) {
        TCommIFace::ReceiveStr(AString);
        return;
    }
    if (FClosedAfterLine) {
        // The peer closed right after the last complete line.
        FClosedAfterLine = false;
        Error(ceConnectionFailure);
        TCommIFace::ReceiveStr(AString);
        return;
    }
    const TEndOfSequence eos = EOS();
    const int64_t limit = TimeOut();
    // The time-out counts silence, not the whole call: it starts again with each batch of data, so
    // a long reply may take longer than TimeOut.
    int64_t lastData = MonotonicMs();
    uint16_t result = ceTimeOut;
    char buf[4096];
    for (;;) {
        const int64_t silent = MonotonicMs() - lastData;
        if (silent > limit)
            break;
        // The extra millisecond avoids a wait of 0 when silent equals limit: at 1000 of 1000 ms it
        // waits 1 ms more, after which the test above ends the loop.
        const int w = FSocket->WaitReadable(int(limit - silent) + 1);
        if (w < 0) {
            result = ceConnectionFailure;
            break;
        }
        if (w == 0)
            continue;
        // Read everything that is pending.
        bool failed = false;
        bool any = false;
        for (;;) {
            const int64_t n = FSocket->ReadSome(buf, sizeof(buf));
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0)
                break;
            AString.append(buf, int(n));
            any = true;
            if (AString.size() > MaxLineLength)
                break;  // checked below; a peer may send faster than this reads
        }
        // Only the end of all the text read so far is tested: with eosLF, "A\nB\n" arriving in one
        // batch is returned as the single reply "A\nB".
        if (any && EndsWithTerminator(AString, eos)) {
            // A complete line is the reply, also when the peer closed the
            // connection right after it.
            AString.chop(EOSToString(eos).size());
            result = ceOK;
            // Keeps the loss of the connection for the next ReceiveStr, as this call still
            // succeeds.
            FClosedAfterLine = failed;
            break;
        }
        // The peer went away in the middle of a line; AString keeps the part that came.
        if (failed) {
            result = ceConnectionFailure;
            break;
        }
        if (!any)
            continue;
        if (AString.size() > MaxLineLength)
            break;  // an endless line: give up with what came (time-out)
        lastData = MonotonicMs();
    }
    // After a time-out the answer may still come and would be read as the reply to the next
    // command, so it is marked for DiscardOverdueReply. The other outcomes leave none to wait for.
    if (result == ceTimeOut)
        FSocket->MarkReplyOverdue();
    else
        FSocket->ForgetOverdueReply();
    Error(result);
    TCommIFace::ReceiveStr(AString);
}

bool TLANDevice::DiscardOverdueReply(uint32_t ABoundMs, uint32_t AQuietMs)
{
    bool lineSeen = false;
    if (!FSocket->DiscardOverdueReply(EOS(), ABoundMs, AQuietMs, &lineSeen))
        Error(ceConnectionFailure);
    // Tells whether a complete line was dropped, not whether the call went well; a lost connection
    // shows in the error code.
    return lineSeen;
}

bool TLANDevice::ConnectionAlive() const
{
    if (!IsOpen() || ErrorCode() == ceConnectionFailure || FClosedAfterLine || !FSocket->Connected())
        return false;
    char ch;
    // Peeking takes nothing from the next reply. 0 means idle but connected, so only -1 counts as
    // dead; unread data from a peer that has closed still counts as alive.
    return FSocket->Peek(&ch, 1) >= 0;
}

// Reads exactly MaxLength bytes, with the time-out counting silence as in ReceiveStr. If 6 of 10
// bytes come and then nothing, MaxLength becomes 6 and the error is a time-out.
void TLANDevice::ReceiveData(void* Rec, uint16_t& MaxLength)
{
    if (ErrorCode() != 0) {
        MaxLength = 0;
        return;
    }
    const int64_t limit = TimeOut();
    int64_t lastData = MonotonicMs();
    char* out = static_cast<char*>(Rec);
    uint16_t got = 0;
    uint16_t result = ceTimeOut;
    while (got < MaxLength) {
        const int64_t silent = MonotonicMs() - lastData;
        if (silent > limit)
            break;
        const int w = FSocket->WaitReadable(int(limit - silent) + 1);
        if (w < 0) {
            result = ceConnectionFailure;
            break;
        }
        if (w == 0)
            continue;
        // Asks only for what is still missing, so Rec is not overrun and later bytes stay in the
        // socket.
        const int64_t n = FSocket->ReadSome(out + got, size_t(MaxLength - got));
        if (n < 0) {
            result = ceConnectionFailure;
            break;
        }
        if (n > 0) {
            got = uint16_t(got + n);
            lastData = MonotonicMs();
        }
    }
    // Also true for a request of 0 bytes, which succeeds without reading.
    if (got == MaxLength)
        result = ceOK;
    MaxLength = got;
    Error(result);
}

bool TLANDevice::Present()
{
    return FSocket->Connected();
}

void TLANDevice::SendData(const void* Rec, uint16_t& MaxLength, bool WithEOS)
{
    // Unlike SendStr this does not stop at a standing error: it needs only a live connection, and
    // its own result replaces the old error.
    if (!FSocket->Active() || !FSocket->Connected()) {
        Error(ceConnectionFailure);
        return;
    }
    QByteArray data(static_cast<const char*>(Rec), MaxLength);
    if (WithEOS)
        data += EOSString();
    Error(FSocket->WriteAll(data.constData(), size_t(data.size()), ConnectLimitMs())
              ? ceOK
              : ceConnectionFailure);
}

// ---------------------------------------------------------------------------
// TExtLANDevice

TExtLANDevice::TExtLANDevice(TComponent* AOwner)
    : TCommIFace(AOwner), FClient(std::make_unique<TExtendedTcpClient>())
{
}

TExtLANDevice::~TExtLANDevice() = default;

void TExtLANDevice::SetHost(const QString& Value)
{
    FHost = Value;
    FClient->RemoteHost = Value;
}

void TExtLANDevice::SetAddress(const QString& Value)
{
    FAddress = Value;
    FClient->RemoteHost = Value;
}

void TExtLANDevice::SetPort(int32_t Value)
{
    FPort = Value;
    FClient->RemotePort = QString::number(Value);
}

void TExtLANDevice::Open(bool WithPing)
{
    if (ErrorCode() != 0 || IsOpen())
        return;
    // SetHost and SetAddress both write RemoteHost; here the address is put in, whichever of them
    // ran last.
    FClient->RemoteHost = FAddress;
    FClient->RemotePort = QString::number(FPort);
    const int limit = ConnectLimit(TimeOut());
    if (FClient->ConnectWithTimeout(limit))
        TCommIFace::Open(WithPing);
    else
        Error(ceConnectionFailure);
}

void TExtLANDevice::Close(bool ForceIt)
{
    TCommIFace::Close(ForceIt);
    FClient->Close();
}

bool TExtLANDevice::ClearBuff()
{
    // The result means something else than in TLANDevice: false when there was nothing to drop,
    // true otherwise. The error code is not touched.
    if (FClient->Pending() <= 0)
        return false;
    char buf[2000];
    if (FClient->ReadSome(buf, sizeof(buf)) < 0)
        return true;
    // Keep discarding as long as new data arrives within 50 ms, but for no
    // longer than TimeOut ms: a peer that never stops must not hold the caller.
    const int64_t deadline = MonotonicMs() + TimeOut();
    while (MonotonicMs() <= deadline && FClient->WaitReadable(50) > 0) {
        if (FClient->ReadSome(buf, sizeof(buf)) <= 0)
            break;
    }
    return true;
}

void TExtLANDevice::ReadCh(char& ch)
{
    const int w = FClient->WaitReadable(TimeOut());
    // A time-out is reported as a connection failure too, where TLANDevice::ReadCh tells them
    // apart.
    Error(w > 0 && FClient->ReadSome(&ch, 1) == 1 ? ceOK : ceConnectionFailure);
}

void TExtLANDevice::WriteCh(char ch)
{
    // The limit is a fixed second here and does not follow TimeOut.
    Error(FClient->WriteAll(&ch, 1, 1000) ? ceOK : ceConnectionFailure);
}

void TExtLANDevice::SendStr(const QByteArray& AString)
{
    if (ErrorCode() == 0) {
        const QByteArray line = AString + EOSString();
        const int limit = ConnectLimit(TimeOut());
        Error(FClient->WriteAll(line.constData(), size_t(line.size()), limit) ? ceOK
                                                                              : ceConnectionFailure);
    }
    TCommIFace::SendStr(AString);
}

void TExtLANDevice::ReceiveStr(QByteArray& AString)
{
    AString.clear();
    if (ErrorCode() != 0) {
        TCommIFace::ReceiveStr(AString);
        return;
    }
    const int64_t limit = TimeOut();
    const int64_t start = MonotonicMs();
    // Wait for the first byte, at most TimeOut ms from the call.
    char probe;
    int64_t peeked = 0;
    for (;;) {
        // 0 means no data yet, so the loop waits for the rest of the limit and looks again; the
        // byte itself stays in the socket for the reading below.
        peeked = FClient->Peek(&probe, 1);
        if (peeked != 0)
            break;
        const int64_t left = limit - (MonotonicMs() - start);
        if (left <= 0 || FClient->WaitReadable(int(left)) <= 0)
            break;
    }
    if (peeked <= 0) {
        Error(peeked < 0 ? ceConnectionFailure : ceTimeOut);
        TCommIFace::ReceiveStr(AString);
        return;
    }
    // Read one line up to the terminator; the rest stays in the socket.
    const QByteArray term = EOSString();
    uint16_t result = ceTimeOut;
    int64_t lastData = MonotonicMs();
    char buf[4096];
    for (;;) {
        // Peeks before taking, because how much belongs to this line is known only once the
        // terminator is found.
        const int64_t n = FClient->Peek(buf, sizeof(buf));
        if (n < 0) {
            result = ceConnectionFailure;
            break;
        }
        if (n > 0) {
            // Without a terminator the first batch of data is the whole reply.
            if (term.isEmpty()) {
                FClient->ReadSome(buf, size_t(n));
                AString.append(buf, int(n));
                result = ceOK;
                break;
            }
            // The terminator may straddle what was taken already and the new bytes.
            const int from = std::max<int>(0, int(AString.size()) - int(term.size()) + 1);
            QByteArray joined = AString + QByteArray(buf, int(n));
            const int pos = int(joined.indexOf(term, from));
            if (pos >= 0) {
                // Takes only the bytes up to the end of the terminator. With "1.5\r" already held
                // and "\n2" new, the search starts at 4 - 2 + 1 = 3 and finds "\r\n" there; take
                // is 3 + 2 - 4 = 1, so "\n" is consumed and "2" stays for the next call.
                const int take = pos + int(term.size()) - int(AString.size());
                FClient->ReadSome(buf, size_t(take));
                joined.truncate(pos);
                AString = joined;
                result = ceOK;
                break;
            }
            FClient->ReadSome(buf, size_t(n));
            AString = joined;
            lastData = MonotonicMs();
            // A line over the limit ends the reading with the time-out result and the text so far.
            if (AString.size() > TLANDevice::MaxLineLength)
                break;
        }
        const int64_t silent = MonotonicMs() - lastData;
        if (silent > limit)
            break;
        const int w = FClient->WaitReadable(int(limit - silent) + 1);
        if (w < 0) {
            result = ceConnectionFailure;
            break;
        }
    }
    Error(result);
    TCommIFace::ReceiveStr(AString);
}

// Waits until MaxLength bytes are pending and then takes them in one read. If they do not come
// within TimeOut of the call, nothing is consumed, and what did arrive stays in the socket.
void TExtLANDevice::ReceiveData(void* Rec, uint16_t& MaxLength)
{
    const int64_t start = MonotonicMs();
    const int64_t limit = TimeOut();
    std::unique_ptr<char[]> peek(new char[5000]);
    for (;;) {
        const int64_t n = FClient->Peek(peek.get(), 5000);
        if (n >= int64_t(MaxLength) && n > 0) {
            MaxLength = uint16_t(FClient->ReadSome(static_cast<char*>(Rec), MaxLength));
            return;
        }
        if (n < 0 || MonotonicMs() - start >= limit)
            break;
        // A pause and not WaitReadable, which would return at once while a part of the data is
        // pending and make this loop spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached by a time-out as well as by a lost connection; both report the same error, and
    // MaxLength keeps the requested count.
    Error(ceConnectionFailure);
}

bool TExtLANDevice::Present()
{
    return FClient->IsConnected();
}
