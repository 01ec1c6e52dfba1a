#include "remote/LANServer.h"

#include "links/NetWorkTools.h"
#include "platform/Clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

struct TLANServer::TConnection {
    int Fd = -1;
    // Used by the reading thread only.
    QByteArray InBuf;
    bool Dropping = false;   // the rest of an oversized line is dropped
    bool DroppedQuote = false;  // and what was dropped of it held a quote
    uint8_t DroppedFirst = 0;   // and its first byte
    bool RestServed = false;  // the last message was text without a line end
    uint32_t LastTick = 0;   // tick of the last byte received
    // Writes are serialised; a failed connection is shut down.
    std::mutex WriteLock;
    std::atomic<bool> Closed{false};

    const QString Peer;  // the client's address and port
    const uint64_t Serial;  // which connection of the link's life it is (from 1)

    TConnection(int fd, QString peer, uint64_t serial) : Fd(fd), Peer(std::move(peer)), Serial(serial) {}
    ~TConnection()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    void Shutdown()
    {
        Closed.store(true);
        ::shutdown(Fd, SHUT_RDWR);
    }
};

namespace {

// The opens and closes of all servers: a reopen from the remote thread and a
// close from the main thread must not overlap.
std::mutex& OpenCloseLock()
{
    static std::mutex m;
    return m;
}

}  // namespace

TLANServer::TLANServer(TComponent* AOwner) : TCommIFace(AOwner) {}

TLANServer::~TLANServer() { Close(); }

int TLANServer::Port() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FClosed ? FPort : FBoundPort;
}

void TLANServer::SetPort(int Value)
{
    std::lock_guard<std::mutex> g(FLock);
    FPort = Value;
}

bool TLANServer::OpenAsSet() const
{
    std::lock_guard<std::mutex> g(FLock);
    return !FClosed && FPort == FBoundPort && FListenAddress == FBoundAddress;
}

QString TLANServer::ListenAddress() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FListenAddress;
}

void TLANServer::SetListenAddress(const QString& Value)
{
    std::lock_guard<std::mutex> g(FLock);
    FListenAddress = Value;
}

QString TLANServer::LocalAddress() const
{
    QString listen;
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FClosed)
            return QString();
        listen = FListenAddress;
    }
    if (!listen.isEmpty())
        return listen;
    const QStringList list = GetLocalIPList();
    return list.isEmpty() ? QStringLiteral("127.0.0.1") : list.first();
}

QString TLANServer::LocalHost() const
{
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FClosed)
            return QString();
    }
    return GetLocalHostName();
}

int TLANServer::ConnectionCount() const
{
    std::lock_guard<std::mutex> g(FLock);
    return int(std::count_if(FConnections.begin(), FConnections.end(),
                             [](const std::shared_ptr<TConnection>& c) { return !c->Closed.load(); }));
}

int TLANServer::PendingMessages() const
{
    std::lock_guard<std::mutex> g(FLock);
    return int(FQueue.size());
}

void TLANServer::Open(bool WithPing)
{
    std::lock_guard<std::mutex> oc(OpenCloseLock());
    if (IsOpen() || FThread.joinable()) {
        // Closing first, without taking the open lock again.
        StopThread();
        {
            std::lock_guard<std::mutex> g(FLock);
            FClosed = true;
            for (const auto& c : FConnections)
                c->Shutdown();
            FConnections.clear();
            FQueue.clear();
        }
        FArrived.notify_all();
        TCommIFace::Close();
    }
    QString address;
    int port = 0;
    {
        std::lock_guard<std::mutex> g(FLock);
        address = FListenAddress;
        port = FPort;
    }
    auto fail = [this] {
        if (FListenFd >= 0)
            ::close(FListenFd);
        FListenFd = -1;
        Error(ceConnectionFailure);
    };
    FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FListenFd < 0)
        return fail();
    const int one = 1;
    ::setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!address.isEmpty() && ::inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr) != 1)
        return fail();
    if (port < 0 || port > 65535 || ::bind(FListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(FListenFd, 16) != 0)
        return fail();
    socklen_t len = sizeof a;
    if (::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return fail();
    {
        std::lock_guard<std::mutex> w(FWakeLock);
        if (::pipe2(FWake, O_NONBLOCK | O_CLOEXEC) != 0)
            return fail();
    }
    if (FReserveFd < 0)
        FReserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        std::lock_guard<std::mutex> g(FLock);
        FBoundPort = ntohs(a.sin_port);
        FBoundAddress = address;
        FClosed = false;
        FQueue.clear();
        FReplyTo.reset();
        FReplyPeer.clear();
        FReceivedJoins.clear();
        FReceivedClient = 0;
        FReceivedEndsLine = true;
        FReplyToSet = false;
    }
    FStop.store(false);
    FThread = std::thread(&TLANServer::Run, this);
    TCommIFace::Open(WithPing);
    Error(ceOK);
}

void TLANServer::StopThread()
{
    if (FThread.joinable()) {
        FStop.store(true);
        Wake();
        FThread.join();
    }
    if (FListenFd >= 0)
        ::close(FListenFd);
    FListenFd = -1;
    if (FReserveFd >= 0)
        ::close(FReserveFd);
    FReserveFd = -1;
    std::lock_guard<std::mutex> w(FWakeLock);
    for (int& fd : FWake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TLANServer::Close(bool ForceIt)
{
    std::lock_guard<std::mutex> oc(OpenCloseLock());
    StopThread();
    {
        std::lock_guard<std::mutex> g(FLock);
        FClosed = true;
        for (const auto& c : FConnections)
            c->Shutdown();
        FConnections.clear();
        FQueue.clear();
        FReplyTo.reset();
    }
    FArrived.notify_all();
    TCommIFace::Close(ForceIt);
}

void TLANServer::Wake()
{
    std::lock_guard<std::mutex> w(FWakeLock);
    if (FWake[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(FWake[1], &b, 1);
    }
}

void TLANServer::Run()
{
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<TConnection>> conns;
    // Until then the listening socket is not looked at (no descriptor to take a connection with).
    using TRestClock = std::chrono::steady_clock;
    TRestClock::time_point restUntil{};
    while (!FStop.load()) {
        bool full = false;
        {
            std::lock_guard<std::mutex> g(FLock);
            conns = FConnections;
            full = int(FQueue.size()) >= MaxQueuedMessages;
        }
        fds.clear();
        fds.push_back({FWake[0], POLLIN, 0});
        const auto restLeft = std::chrono::ceil<std::chrono::milliseconds>(restUntil - TRestClock::now()).count();
        fds.push_back({FListenFd, short(restLeft > 0 ? 0 : POLLIN), 0});
        // Text without a line end (or a line too long being dropped) is
        // looked at again until it has been quiet.
        int timeout = -1;
        for (const auto& c : conns) {
            fds.push_back({c->Fd, short(full ? 0 : POLLIN), 0});
            if (!c->InBuf.isEmpty() || (c->Dropping && MaxWaitTime() != InfiniteWait))
                timeout = 20;
        }
        if (restLeft > 0 && (timeout < 0 || restLeft < timeout))
            timeout = int(restLeft);
        const int n = ::poll(fds.data(), nfds_t(fds.size()), timeout);
        if (n < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            char buf[64];
            while (::read(FWake[0], buf, sizeof buf) > 0) {
            }
        }
        if (FStop.load())
            break;
        if ((fds[1].revents & POLLIN) && !AcceptClients())
            restUntil = TRestClock::now() + std::chrono::milliseconds(AcceptRestMs);
        for (size_t i = 0; i < conns.size(); ++i)
            if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))
                ReadClient(conns[i]);
        const uint32_t now = ::TickCount();
        for (const auto& c : conns)
            if (QuietEnds(*c, now))
                ServeRest(c);
        FQuietLookedAt.store(now);
    }
}

bool TLANServer::QuietEnds(const TConnection& c, uint32_t Now) const
{
    // A line too long ends only at its line end or after a quiet of the
    // link's wait: a pause in it shorter than that leaves the rest of the
    // refused line refused, so none of it is ever served.
    if (c.Dropping) {
        const uint32_t wait = MaxWaitTime();
        return wait != InfiniteWait && TicksSince(c.LastTick, Now) >= wait;
    }
    return !c.InBuf.isEmpty() && TicksSince(c.LastTick, Now) >= QuietTimeMs;
}

bool TLANServer::AcceptClients()
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLen = sizeof peer;
        const int fd = ::accept4(FListenFd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // (accept fails so even when no connection waits.)
                const int refused = RefuseWithReserve();
                if (refused > 0)
                    continue;
                return refused == 0;
            }
            return true;  // none waiting (or an error of that connection alone)
        }
        {
            std::lock_guard<std::mutex> g(FLock);
            if (int(FConnections.size()) >= MaxClients) {
                ::close(fd);
                continue;
            }
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char host[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        auto c = std::make_shared<TConnection>(
            fd, QStringLiteral("%1:%2").arg(QString::fromLatin1(host)).arg(ntohs(peer.sin_port)), ++FSerials);
        std::lock_guard<std::mutex> g(FLock);
        FConnections.push_back(std::move(c));
    }
}

int TLANServer::RefuseWithReserve()
{
    if (FReserveFd < 0)
        FReserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (FReserveFd < 0)
        return -1;
    ::close(FReserveFd);
    const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    FReserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        return 1;
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ? 0 : -1;
}

void TLANServer::ReadClient(const std::shared_ptr<TConnection>& c)
{
    char buf[16384];
    const ssize_t n = c->Closed.load() ? 0 : ::recv(c->Fd, buf, sizeof buf, 0);
    if (n > 0) {
        // The tick first: whoever sees these bytes counted and then moves the
        // clock on sees their quiet time run from before. A quiet that has
        // ended what came before them ends it before they are taken, however
        // late this thread got to look.
        const uint32_t now = ::TickCount();
        if (QuietEnds(*c, now))
            ServeRest(c);
        c->LastTick = now;
        // Counted before the lines are handed on: whoever sees a reply to
        // them sees these bytes counted (a count after the hand-over could
        // lag behind the reply, and a later write be taken for these bytes).
        FBytesReceived.fetch_add(uint64_t(n));
        c->InBuf.append(buf, qsizetype(n));
        TakeLines(c);
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // The peer closed (or the connection failed): what it sent last is served.
    ServeRest(c);
    c->Shutdown();
    std::lock_guard<std::mutex> g(FLock);
    FConnections.erase(std::remove(FConnections.begin(), FConnections.end(), c), FConnections.end());
}

void TLANServer::TakeLines(const std::shared_ptr<TConnection>& c)
{
    const TEndOfSequence eos = TCommIFace::EOS();
    char delim = 0;
    if (eos == eosCR)
        delim = '\r';
    else if (eos == eosLF || eos == eosCRLF)
        delim = '\n';  // with CR LF a lone LF ends a line too
    QByteArray joined;
    std::vector<qsizetype> joins;
    // Handed over by moving: a text shared between two threads would have its
    // reference count checked without synchronisation when one of them
    // changes its copy.
    auto flush = [&] {
        if (!joined.isEmpty())
            Push({c, std::exchange(joined, QByteArray()), false, std::exchange(joins, {}), true});
    };
    const auto holdsQuote = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            if (c->InBuf[i] == '\'' || c->InBuf[i] == '"')
                return true;
        return false;
    };
    // A line too long is reported at its end, with whether it held a quote
    // (a quoted text it may have begun or ended).
    bool lineTooLong = false;
    const auto tooLong = [&](bool quote, uint8_t first) {
        lineTooLong = true;
        flush();
        TMessage m{c, QByteArray(), true, {}, true};
        m.QuoteLost = quote;
        m.FirstByte = first;
        Push(std::move(m));
    };
    qsizetype start = 0;
    bool lineEnded = false;
    if (delim) {
        for (;;) {
            const qsizetype idx = c->InBuf.indexOf(delim, start);
            if (idx < 0)
                break;
            lineEnded = true;
            qsizetype end = idx;
            if (eos == eosCRLF && end > start && c->InBuf[end - 1] == '\r')
                --end;
            const qsizetype len = end - start;
            if (c->Dropping) {
                c->Dropping = false;
                tooLong(std::exchange(c->DroppedQuote, false) || holdsQuote(start, end),
                        std::exchange(c->DroppedFirst, uint8_t(0)));
            } else if (len >= MaxLineLength) {
                tooLong(holdsQuote(start, end), uint8_t(c->InBuf[start]));
            } else if (len > 0) {
                if (!joined.isEmpty()) {
                    joins.push_back(joined.size());
                    joined.append(';');
                }
                joined.append(c->InBuf.constData() + start, len);
            }
            start = idx + 1;
        }
    }
    c->InBuf.remove(0, start);
    // The line end of text served without one comes as a message of nothing:
    // that text is then complete, not waiting for more of its line.
    if (lineEnded && std::exchange(c->RestServed, false) && joined.isEmpty() && !lineTooLong)
        Push({c, QByteArray(), false, {}, true});
    flush();
    if (c->Dropping || c->InBuf.size() >= MaxLineLength) {
        c->DroppedQuote = c->DroppedQuote || holdsQuote(0, c->InBuf.size());
        if (!c->Dropping)
            c->DroppedFirst = uint8_t(c->InBuf[0]);
        c->Dropping = true;
        c->InBuf.clear();
    }
}

void TLANServer::ServeRest(const std::shared_ptr<TConnection>& c)
{
    if (c->Dropping) {
        // The quiet of the link's wait (or the client's end) ends a line too
        // long: it is reported now (without a line end), and what the client
        // sends next begins a line of its own.
        c->Dropping = false;
        TMessage m{c, QByteArray(), true, {}, false};
        m.QuoteLost = std::exchange(c->DroppedQuote, false);
        m.FirstByte = std::exchange(c->DroppedFirst, uint8_t(0));
        Push(std::move(m));
    } else if (!c->InBuf.isEmpty()) {
        Push({c, std::exchange(c->InBuf, QByteArray()), false, {}, false});
        c->RestServed = true;
    }
    c->InBuf.clear();
}

void TLANServer::Push(TMessage m)
{
    {
        std::lock_guard<std::mutex> g(FLock);
        FQueue.push_back(std::move(m));
    }
    FArrived.notify_all();
}

bool TLANServer::WaitMessage(std::unique_lock<std::mutex>& lock)
{
    auto ready = [this] { return FClosed || !FQueue.empty(); };
    const uint32_t wait = MaxWaitTime();
    if (wait == InfiniteWait)
        FArrived.wait(lock, ready);
    else
        FArrived.wait_for(lock, std::chrono::milliseconds(wait), ready);
    return !FQueue.empty();
}

void TLANServer::ReceiveStr(QByteArray& AString)
{
    uint16_t code = ceServerNoData;
    bool wake = false;
    AString.clear();
    {
        std::unique_lock<std::mutex> lock(FLock);
        if (WaitMessage(lock)) {
            if (int(FQueue.size()) >= MaxQueuedMessages)
                wake = true;  // the reading thread may read again
            TMessage m = std::move(FQueue.front());
            FQueue.pop_front();
            if (m.LineTooLong) {
                // Whose line it was: a quoted text it may have ended or begun.
                code = ceServerLineTooLong;
                FReceivedJoins.clear();
                FReceivedClient = m.From ? m.From->Serial : 0;
                FReceivedEndsLine = m.EndsLine;
                FReceivedQuoteLost = m.QuoteLost;
                FReceivedLostFirst = m.FirstByte;
            } else {
                AString = m.Text;
                FReceivedJoins = std::move(m.Joins);
                FReceivedClient = m.From ? m.From->Serial : 0;
                FReceivedEndsLine = m.EndsLine;
                FReplyTo = m.From;
                FReplyToSet = true;
                FReplyPeer = m.From ? m.From->Peer : QString();
                code = ceOK;
            }
        }
    }
    if (wake)
        Wake();
    Error(code);
    if (code == ceOK)
        TCommIFace::ReceiveStr(AString);
}

void TLANServer::ReceiveData(void* Rec, uint16_t& MaxLength)
{
    uint16_t code = ceServerNoData;
    uint16_t count = 0;
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(FLock);
        while (WaitMessage(lock)) {
            wake = int(FQueue.size()) >= MaxQueuedMessages;
            TMessage& m = FQueue.front();
            if (m.LineTooLong) {
                FQueue.pop_front();
                code = ceServerLineTooLong;
                break;
            }
            count = uint16_t(std::min<qsizetype>(m.Text.size(), MaxLength));
            std::copy_n(m.Text.constData(), count, static_cast<char*>(Rec));
            FReplyTo = m.From;
            FReplyToSet = true;
            FReplyPeer = m.From ? m.From->Peer : QString();
            m.Text.remove(0, count);
            if (m.Text.isEmpty())
                FQueue.pop_front();
            code = ceOK;
            break;
        }
    }
    if (wake)
        Wake();
    MaxLength = count;
    Error(code);
}

std::vector<qsizetype> TLANServer::ReceivedLineJoins() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FReceivedJoins;
}

uint64_t TLANServer::ReceivedClient() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FReceivedClient;
}

bool TLANServer::ReceivedEndsLine() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FReceivedEndsLine;
}

uint8_t TLANServer::ReceivedLostLineStart() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FReceivedLostFirst;
}

bool TLANServer::ReceivedQuoteLost() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FReceivedQuoteLost;
}

void TLANServer::ReplyToClient(uint64_t Serial)
{
    std::lock_guard<std::mutex> g(FLock);
    FReplyTo.reset();
    FReplyToSet = true;
    for (const auto& c : FConnections)
        if (c->Serial == Serial) {
            FReplyTo = c;
            FReplyPeer = c->Peer;
            break;
        }
}

QString TLANServer::ClientAddress() const
{
    std::lock_guard<std::mutex> g(FLock);
    return QString(FReplyPeer.constData(), FReplyPeer.size());  // a copy of its own for the calling thread
}

std::shared_ptr<TLANServer::TConnection> TLANServer::ReplyConnection()
{
    std::lock_guard<std::mutex> g(FLock);
    if (FClosed)
        return nullptr;
    std::shared_ptr<TConnection> c;
    if (FReplyToSet) {
        c = FReplyTo.lock();
    } else {
        for (const auto& x : FConnections)
            if (!x->Closed.load()) {
                c = x;
                break;
            }
    }
    return c && !c->Closed.load() ? c : nullptr;
}

uint16_t TLANServer::Write(const std::shared_ptr<TConnection>& c, const QByteArray& data)
{
    std::lock_guard<std::mutex> w(c->WriteLock);
    const int timeout = TimeOut();
    qsizetype done = 0;
    while (done < data.size()) {
        if (c->Closed.load())
            return ceConnectionFailure;
        const ssize_t n = ::send(c->Fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{c->Fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, timeout);
            if (r == 0) {
                // The client takes nothing: the rest of the stream would be garbled.
                c->Shutdown();
                return ceTimeOut;
            }
            if (r > 0 && !(p.revents & (POLLERR | POLLHUP)))
                continue;
        }
        c->Shutdown();
        return ceConnectionFailure;
    }
    return ceOK;
}

void TLANServer::SendStr(const QByteArray& AString)
{
    uint16_t code = ceOK;
    if (std::shared_ptr<TConnection> c = ReplyConnection()) {
        const TEndOfSequence eos = TCommIFace::EOS();
        QByteArray data = AString;
        if (eos == eosCR || eos == eosLF || eos == eosCRLF)
            data += EOSToString(eos);
        code = Write(c, data);
    }
    Error(code);
    TCommIFace::SendStr(AString);
}

void TLANServer::SendData(const void* Rec, uint16_t& MaxLength)
{
    uint16_t code = ceOK;
    if (std::shared_ptr<TConnection> c = ReplyConnection())
        code = Write(c, QByteArray(static_cast<const char*>(Rec), MaxLength));
    else
        MaxLength = 0;
    Error(code);
}
