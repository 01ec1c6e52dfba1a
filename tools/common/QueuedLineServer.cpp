/*
 * Runs a line-oriented TCP server on the loopback address, with one thread looping around poll().
 * Received bytes are cut into lines for a hook, and output waits per client as chunks that leave
 * once their due time has come. Other threads change flags or due times under FMutex and write to
 * a wake pipe, so that poll() returns and the thread acts on them; FChanged tells waiting callers
 * that it did. Start opens the listener before the thread exists, and Stop joins the thread before
 * it closes the sockets.
 */
#include "tools/common/QueuedLineServer.h"
#include "platform/Clock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

TQueuedLineServer::~TQueuedLineServer() { Stop(); }

// Stores the hooks without a lock, so set them before Start. The server thread calls both with
// FMutex held: a hook that calls a locking method such as SetListening or Stop would deadlock.
void TQueuedLineServer::SetHooks(TAcceptHook onAccept, TLineHook onLine)
{
    FOnAccept = std::move(onAccept);
    FOnLine = std::move(onLine);
}

// Counts from the last Start; DueMs of the chunks is on the same scale.
int64_t TQueuedLineServer::NowMs() const { return MonotonicMs() - FStartMs; }

bool TQueuedLineServer::OpenListener()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    // Lets a reopened listener bind its port again while old connections still linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(FPort);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return false;
    }
    if (FPort == 0) {   // a free port was asked for: keep the one given
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        // With the port kept, closing and reopening the listener gives clients the same number
        // again.
        FPort = ntohs(addr.sin_port);
    }
    FListenFd = fd;
    FListening = true;
    return true;
}

void TQueuedLineServer::CloseListener()
{
    if (FListenFd >= 0)
        close(FListenFd);
    FListenFd = -1;
    FListening = false;
}

// While the server is running the call returns true and ignores the port.
bool TQueuedLineServer::Start(uint16_t port)
{
    if (Running())
        return true;
    FStartMs = MonotonicMs();
    FPort = port;
    if (!OpenListener())
        return false;
    FWantListening = true;
    FListenFailed = false;
    FDropAll = false;
    // Non-blocking at both ends: Run empties the pipe until read() fails, and Wake must not hang
    // on a full one.
    if (pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        CloseListener();
        return false;
    }
    FStop = false;
    FThread = std::thread([this] { Run(); });
    return true;
}

void TQueuedLineServer::Stop()
{
    // Nothing to do when never started or already stopped, so the destructor can call this after
    // an explicit Stop.
    if (!FThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FStop = true;
    }
    Wake();
    FThread.join();
    for (TClient& c : FClients)
        CloseClient(c);
    FClients.clear();
    CloseListener();
    for (const int fd : FQueueFill)
        close(fd);
    FQueueFill.clear();
    // A stop during SetAnswering(false) must not leave the next Start without accepting.
    FAccepting = true;
    close(FWake[0]);
    close(FWake[1]);
    FWake[0] = FWake[1] = -1;
}

void TQueuedLineServer::Wake()
{
    if (FWake[1] >= 0) {
        const char b = 1;
        // The result can be ignored: when the pipe is full, the bytes in it already wake poll().
        [[maybe_unused]] ssize_t n = write(FWake[1], &b, 1);
    }
}

// Each round applies the requests, builds the poll set, waits, then serves the sockets. FMutex is
// held except during poll(), so other threads get their turn there.
void TQueuedLineServer::Run()
{
    std::vector<pollfd> fds;
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(FMutex);
            // FListenFailed stops a failed open from being tried again every round; SetListening
            // clears it for a new attempt.
            if (FStop)
                return;
            // The listener is opened and closed here, while no poll() holds it.
            if (FWantListening != FListening && !FListenFailed) {
                if (FWantListening)
                    FListenFailed = !OpenListener();
                else
                    CloseListener();
                FChanged.notify_all();
            }
            if (FDropAll) {
                for (TClient& c : FClients)
                    CloseClient(c);
                FClients.clear();
                FDropAll = false;
                FChanged.notify_all();
            }
            fds.clear();
            fds.push_back({FWake[0], POLLIN, 0});
            // poll() skips a descriptor of -1. The slot stays filled so that clients always start
            // at index 2.
            fds.push_back({FListening && FAccepting ? FListenFd : -1, POLLIN, 0});
            const int64_t now = NowMs();
            for (TClient& c : FClients) {
                short ev = POLLIN;
                if (!c.Out.empty()) {
                    // Only the front chunk counts. With now at 1000 and front chunks due at 1250
                    // and 1100 on two clients, the timeout becomes 250, then 100. POLLOUT is asked
                    // for only when something is due, as a writable socket would otherwise end
                    // every poll() at once.
                    const int64_t wait = c.Out.front().DueMs - now;
                    if (wait <= 0)
                        ev |= POLLOUT;
                    else if (timeout < 0 || wait < timeout)
                        timeout = int(std::min<int64_t>(wait, 60000));   // held pieces: looked at again
                }
                fds.push_back({c.Fd, ev, 0});
            }
        }
        const int r = poll(fds.data(), fds.size(), timeout);
        if (r < 0 && errno != EINTR)
            return;
        std::lock_guard<std::mutex> lock(FMutex);
        if (FStop)
            return;
        if (fds[0].revents & POLLIN) {
            char buf[64];
            while (read(FWake[0], buf, sizeof buf) > 0) {
            }
        }
        // SetAnswering may have changed FAccepting while poll() ran without the lock, so it is
        // tested again.
        if (FListening && FAccepting && fds[1].fd == FListenFd && (fds[1].revents & POLLIN))
            AcceptClients();
        // Clients present when polling sit at the same positions (only this
        // thread adds or removes clients; new ones sit at the end).
        const size_t polled = fds.size() - 2;
        for (size_t i = 0; i < polled && i < FClients.size(); ++i) {
            TClient& c = FClients[i];
            if (c.Fd < 0 || c.Fd != fds[i + 2].fd)
                continue;
            if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) {
                FBusy = true;
                ReadClient(c);
                FBusy = false;
                FChanged.notify_all();
            }
            if (c.Fd >= 0)
                Flush(c);
        }
        // Closed clients are removed only after the loop; removing them earlier would shift the
        // positions shared with fds.
        std::erase_if(FClients, [](const TClient& c) { return c.Fd < 0; });
    }
}

void TQueuedLineServer::AcceptClients()
{
    for (;;) {
        const int fd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        if (FNoDelay) {
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        TClient c;
        c.Fd = fd;
        c.Number = ++FAccepted;
        if (FOnAccept)
            FOnAccept(c);
        FClients.push_back(std::move(c));
        // Sends what is already due without waiting for the next round. If this closes the client,
        // Run removes the entry at the end of the round.
        Flush(FClients.back());
        FChanged.notify_all();
    }
}

// Reads once per round, at most 2048 bytes; poll() reports the socket again while more is unread.
// An unfinished line stays in InBuf for the next read.
void TQueuedLineServer::ReadClient(TClient& c)
{
    char buf[2048];
    const ssize_t n = recv(c.Fd, buf, sizeof buf, 0);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            CloseClient(c);
        return;
    }
    c.InBuf.append(buf, qsizetype(n));
    for (;;) {
        QByteArray line;
        // In this mode "a\r\n\nb\n" gives "a", an empty line and "b"; the other mode drops empty
        // lines.
        if (FLineEnd == TLineEnd::LF) {
            const qsizetype lf = c.InBuf.indexOf('\n');
            if (lf < 0)
                break;
            line = c.InBuf.left(lf);
            c.InBuf.remove(0, lf + 1);
            if (line.endsWith('\r'))
                line.chop(1);
        } else {
            // An LF right after a CR belongs to the same line end.
            qsizetype end = -1;
            for (qsizetype k = 0; k < c.InBuf.size(); ++k)
                if (c.InBuf[k] == '\r' || c.InBuf[k] == '\n') {
                    end = k;
                    break;
                }
            if (end < 0)
                break;
            line = c.InBuf.left(end);
            qsizetype skip = end + 1;
            if (c.InBuf[end] == '\r' && skip < c.InBuf.size() && c.InBuf[skip] == '\n')
                ++skip;
            c.InBuf.remove(0, skip);
            // Also covers a CR LF split between two reads: "AB\r" gives "AB", and a following
            // "\nCD\r" starts with an empty line, dropped here, before "CD".
            if (line.isEmpty())
                continue;
        }
        if (FOnLine && !FOnLine(c, line)) {
            CloseClient(c);
            return;
        }
    }
    // What is left here has no line end; dropping it keeps a client that never sends one from
    // growing the buffer without limit.
    if (c.InBuf.size() > MaxLine)
        c.InBuf.clear();
}

// Sends in queue order, so a chunk not yet due holds back those behind it. If send() takes 4 of 10
// bytes, the other 6 stay in front, still due, and Run asks for POLLOUT.
void TQueuedLineServer::Flush(TClient& c)
{
    const int64_t now = NowMs();
    while (!c.Out.empty() && c.Out.front().DueMs <= now) {
        TChunk& chunk = c.Out.front();
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the process.
        const ssize_t n = send(c.Fd, chunk.Data.constData(), size_t(chunk.Data.size()), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return;
            CloseClient(c);
            return;
        }
        if (n < chunk.Data.size()) {
            chunk.Data.remove(0, qsizetype(n));
            return;
        }
        c.Out.pop_front();
    }
}

// Leaves the entry in FClients with Fd at -1, which the loops test for; a second call does no
// harm.
void TQueuedLineServer::CloseClient(TClient& c)
{
    if (c.Fd >= 0) {
        shutdown(c.Fd, SHUT_RDWR);
        close(c.Fd);
    }
    c.Fd = -1;
    c.Out.clear();
    c.InBuf.clear();
}

bool TQueuedLineServer::SetListening(bool listening, int waitMs)
{
    std::unique_lock<std::mutex> lock(FMutex);
    if (!FThread.joinable())
        return false;
    FWantListening = listening;
    FListenFailed = false;
    Wake();
    // The wait releases FMutex, which the server thread needs to open or close the listener. False
    // means that opening failed or the time ran out.
    FChanged.wait_for(lock, std::chrono::milliseconds(waitMs),
                      [&] { return FListening == listening || FListenFailed; });
    return FListening == listening;
}

// When answering is off the listener stays open, but connections are left in the kernel's queue.
// The return value then tells whether that queue was seen to be full.
bool TQueuedLineServer::SetAnswering(bool answering)
{
    std::vector<int> fill;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (!FThread.joinable())
            return false;
        FAccepting = answering;
        fill.swap(FQueueFill);
    }
    for (const int fd : fill)
        close(fd);
    if (answering) {
        Wake();
        return true;
    }
    // Connections of our own until one is not taken into the queue at once
    // (the queue is full: that one's request waits like everybody's).
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(FPort);
    bool full = false;
    for (int i = 0; i < 256 && !full; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            break;
        fill.push_back(fd);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            continue;
        if (errno != EINPROGRESS)
            break;
        pollfd p{fd, POLLOUT, 0};
        // A connection that is taken becomes writable and poll() returns 1; none within 300 ms
        // counts as a full queue.
        full = poll(&p, 1, 300) == 0;
    }
    std::lock_guard<std::mutex> lock(FMutex);
    FQueueFill = std::move(fill);
    return full;
}

// Takes no lock, so the caller must hold FMutex, as a hook does. The sockets are only shut down:
// the server thread then reads the end of the stream and closes them itself, so no descriptor
// vanishes under its poll().
void TQueuedLineServer::ShutdownClients()
{
    for (TClient& c : FClients)
        if (c.Fd >= 0)
            shutdown(c.Fd, SHUT_RDWR);
    Wake();
}

void TQueuedLineServer::DropClients(int waitMs)
{
    std::unique_lock<std::mutex> lock(FMutex);
    FDropAll = true;
    Wake();
    // The server thread clears FDropAll after closing the clients; the wait ends at waitMs even if
    // it has not.
    FChanged.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !FDropAll; });
}

// Like the queries below, walks FClients without locking, so FMutex must be held. Entries already
// closed but not yet removed are left out.
int TQueuedLineServer::OpenCount() const
{
    return int(std::count_if(FClients.begin(), FClients.end(), [](const TClient& c) { return c.Fd >= 0; }));
}

bool TQueuedLineServer::OutputQueued() const
{
    return std::any_of(FClients.begin(), FClients.end(),
                       [](const TClient& c) { return c.Fd >= 0 && !c.Out.empty(); });
}

// With chunks due at 100, 250 and 400, a FromMs of 250 counts two.
int TQueuedLineServer::QueuedFrom(int64_t FromMs) const
{
    int n = 0;
    for (const TClient& c : FClients)
        if (c.Fd >= 0)
            n += int(std::count_if(c.Out.begin(), c.Out.end(), [&](const TChunk& k) { return k.DueMs >= FromMs; }));
    return n;
}

// Order is kept: at 300, with chunks due at 500 and 900 and FromMs 600, the second becomes due at
// 300 but still waits behind the first.
void TQueuedLineServer::MakeDueNow(int64_t FromMs)
{
    const int64_t now = NowMs();
    for (TClient& c : FClients)
        for (TChunk& k : c.Out)
            if (k.DueMs >= FromMs)
                k.DueMs = now;
    Wake();
}

// Idle means no unread input and no connection waiting to be accepted; queued output does not
// count. Checking under FMutex ensures that lines from bytes already read have been through the
// hook. At least one check is made, even with a timeout of 0.
bool TQueuedLineServer::WaitIdle(int timeoutMs) const
{
    using namespace std::chrono;
    const auto end = steady_clock::now() + milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            bool idle = !FBusy;
            for (const TClient& c : FClients) {
                int pending = 0;
                if (idle && c.Fd >= 0 && ioctl(c.Fd, FIONREAD, &pending) == 0 && pending > 0)
                    idle = false;
            }
            // A connection the server has not accepted yet may carry data too.
            if (idle && FListening && FAccepting) {
                pollfd p{FListenFd, POLLIN, 0};
                if (poll(&p, 1, 0) > 0)
                    idle = false;
            }
            if (idle)
                return true;
        }
        if (steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(microseconds(200));
    }
}
