/*
 * Runs a loopback TCP server on one thread that polls a wake pipe, the listening socket and the
 * clients, cuts received bytes into lines, records them and passes them to the handler. While that
 * thread runs, it alone closes client sockets; Stop and DropClients set a flag under FLock and
 * then write a byte to the pipe. FLock also guards the client list and the record, and FCond
 * reports new lines and completed drops.
 */
#include "tools/ethunit/LineServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TLineServer::~TLineServer()
{
    Stop();
}

void TLineServer::SetKeepCR(bool v)
{
    std::lock_guard<std::mutex> g(FLock);
    FKeepCR = v;
}

void TLineServer::SetHandler(THandler h)
{
    std::lock_guard<std::mutex> g(FLock);
    FHandler = std::move(h);
}

bool TLineServer::Start(uint16_t port)
{
    // A running server stays on its port; the port argument is then ignored.
    if (FThread.joinable())
        return true;
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FListen < 0)
        return false;
    const int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(FListen, 8) != 0) {
        ::close(FListen);
        FListen = -1;
        return false;
    }
    socklen_t len = sizeof(sa);
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&sa), &len);
    FPort = ntohs(sa.sin_port);
    if (::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(FListen);
        FListen = -1;
        return false;
    }
    {
        std::lock_guard<std::mutex> g(FLock);
        FStop = false;
    }
    FThread = std::thread([this] { Run(); });
    return true;
}

void TLineServer::Stop()
{
    if (!FThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> g(FLock);
        FStop = true;
    }
    // The flag goes first: a byte written earlier could be drained before FStop is set, and the
    // thread would return to its endless poll. The handler must not call Stop, as the thread would
    // join itself.
    Wake();
    FThread.join();
    std::lock_guard<std::mutex> g(FLock);
    for (auto& c : FClients)
        ::close(c.Fd);
    FClients.clear();
    ::close(FListen);
    FListen = -1;
    ::close(FWake[0]);
    ::close(FWake[1]);
    FWake[0] = FWake[1] = -1;
}

void TLineServer::Wake()
{
    const char b = 1;
    // A full pipe can refuse the byte without harm, since the bytes already in it wake the poll.
    if (FWake[1] >= 0)
        (void)!::write(FWake[1], &b, 1);
}

void TLineServer::Send(int Client, const QByteArray& Bytes)
{
    // Held for the whole send so that Run cannot close the descriptor meanwhile.
    std::lock_guard<std::mutex> g(FLock);
    for (auto& c : FClients) {
        if (Client >= 0 && c.Id != Client)
            continue;
        qsizetype done = 0;
        while (done < Bytes.size()) {
            const ssize_t n = ::send(c.Fd, Bytes.constData() + done, size_t(Bytes.size() - done),
                                     MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Client sockets are non-blocking, so a full send buffer is waited out here for up
                // to a second at a time; after that the rest is dropped for this client only.
                pollfd p{c.Fd, POLLOUT, 0};
                if (::poll(&p, 1, 1000) <= 0)
                    break;
                continue;
            }
            if (n <= 0)
                break;
            done += n;
        }
    }
}

void TLineServer::DropClients()
{
    {
        std::lock_guard<std::mutex> g(FLock);
        FDropAll = true;
    }
    Wake();
    // Wait until the server thread has closed them.
    std::unique_lock<std::mutex> g(FLock);
    // Only the server thread clears the flag, so a call from the handler, or with no server
    // running, waits the full 5 seconds.
    FCond.wait_for(g, std::chrono::seconds(5), [this] { return !FDropAll; });
}

void TLineServer::ShutdownClient(int Client)
{
    // The descriptor stays open here: the shutdown makes Run's poll report it and recv finally
    // return 0, and Run then closes and removes it.
    std::lock_guard<std::mutex> g(FLock);
    for (auto& c : FClients)
        if (c.Id == Client)
            ::shutdown(c.Fd, SHUT_RDWR);
}

int TLineServer::ClientCount() const
{
    std::lock_guard<std::mutex> g(FLock);
    return int(FClients.size());
}

int TLineServer::AcceptCount() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FAccepted;
}

QList<QByteArray> TLineServer::Lines() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FLines;
}

void TLineServer::ClearLines()
{
    std::lock_guard<std::mutex> g(FLock);
    FLines.clear();
}

bool TLineServer::WaitForLines(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(FLock);
    // Lines are recorded before the handler is called, so this can return before the handler has
    // seen the last one.
    return FCond.wait_for(g, std::chrono::milliseconds(timeoutMs),
                          [&] { return FLines.size() >= count; });
}

void TLineServer::Run()
{
    std::vector<pollfd> fds;
    char buf[4096];
    for (;;) {
        fds.clear();
        {
            std::lock_guard<std::mutex> g(FLock);
            if (FStop)
                return;
            if (FDropAll) {
                for (auto& c : FClients)
                    ::close(c.Fd);
                FClients.clear();
                FDropAll = false;
                FCond.notify_all();
            }
            // The order matters below: entry 0 is the pipe, 1 the listener, and clients start at
            // 2.
            fds.push_back({FWake[0], POLLIN, 0});
            fds.push_back({FListen, POLLIN, 0});
            for (auto& c : FClients)
                fds.push_back({c.Fd, POLLIN, 0});
        }
        const int r = ::poll(fds.data(), fds.size(), -1);
        if (r < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN)
            while (::read(FWake[0], buf, sizeof(buf)) > 0) {
            }
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                std::lock_guard<std::mutex> g(FLock);
                FClients.push_back(TClient{fd, FNextId++, {}});
                ++FAccepted;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(fds[i].fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            std::vector<std::pair<int, QByteArray>> lines;
            THandler handler;
            {
                std::lock_guard<std::mutex> g(FLock);
                // Looked up by descriptor because erasing a client earlier in this pass shifts the
                // positions in FClients against fds.
                auto it = FClients.begin();
                while (it != FClients.end() && it->Fd != fds[i].fd)
                    ++it;
                if (it == FClients.end())
                    continue;
                // Zero means the peer has closed; an unfinished line in its buffer is lost with
                // it.
                if (n <= 0) {
                    ::close(it->Fd);
                    FClients.erase(it);
                    continue;
                }
                it->Buffer.append(buf, int(n));
                for (;;) {
                    const qsizetype lf = it->Buffer.indexOf('\n');
                    if (lf < 0) {
                        // Without an LF, 65536 buffered bytes go out as a piece. If the LF comes
                        // next, it ends an empty line.
                        if (it->Buffer.size() >= MaxLine) {
                            lines.push_back({it->Id, it->Buffer.left(MaxLine)});
                            FLines.append(lines.back().second);
                            it->Buffer.remove(0, MaxLine);
                            continue;
                        }
                        break;
                    }
                    QByteArray line = it->Buffer.left(lf);
                    it->Buffer.remove(0, lf + 1);
                    // At most one CR is dropped: A CR LF is recorded as A, and the handler gets A,
                    // or A CR with FKeepCR set.
                    const bool cr = line.endsWith('\r');
                    FLines.append(cr ? line.chopped(1) : line);
                    if (cr && !FKeepCR)
                        line.chop(1);
                    lines.push_back({it->Id, line});
                }
                handler = FHandler;
                FCond.notify_all();
            }
            // Called without FLock, which is not recursive: a handler answering through Send would
            // otherwise deadlock.
            if (handler)
                for (auto& l : lines)
                    handler(l.first, l.second);
        }
    }
}
