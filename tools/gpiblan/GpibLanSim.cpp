#include "tools/gpiblan/GpibLanSim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {
constexpr int kMaxLine = 4096;   // longer input without a line end is dropped
}

TGpibLanSim::~TGpibLanSim() { Stop(); }

int64_t TGpibLanSim::NowMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool TGpibLanSim::OpenListener()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const int one = 1;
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
        FPort = ntohs(addr.sin_port);
    }
    FListenFd = fd;
    FListening = true;
    return true;
}

void TGpibLanSim::CloseListener()
{
    if (FListenFd >= 0)
        close(FListenFd);
    FListenFd = -1;
    FListening = false;
}

bool TGpibLanSim::Start(uint16_t port)
{
    if (FThread.joinable())
        return true;
    FPort = port;
    if (!OpenListener())
        return false;
    FWantListening = true;
    if (pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        CloseListener();
        return false;
    }
    FStop = false;
    FThread = std::thread([this] { Run(); });
    return true;
}

void TGpibLanSim::Stop()
{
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
    close(FWake[0]);
    close(FWake[1]);
    FWake[0] = FWake[1] = -1;
}

void TGpibLanSim::Wake()
{
    if (FWake[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = write(FWake[1], &b, 1);
    }
}

void TGpibLanSim::CloseClient(TClient& c)
{
    if (c.Fd >= 0)
        close(c.Fd);
    c.Fd = -1;
}

void TGpibLanSim::Run()
{
    std::vector<pollfd> fds;
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(FMutex);
            if (FStop)
                return;
            if (FWantListening != FListening) {
                if (FWantListening)
                    OpenListener();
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
            fds.push_back({FListening ? FListenFd : -1, POLLIN, 0});
            const int64_t now = NowMs();
            for (TClient& c : FClients) {
                short ev = POLLIN;
                if (!c.Out.empty()) {
                    const int64_t wait = c.Out.front().DueMs - now;
                    if (wait <= 0)
                        ev |= POLLOUT;
                    else if (timeout < 0 || wait < timeout)
                        timeout = int(wait);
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
        if (FListening && fds[1].fd == FListenFd && (fds[1].revents & POLLIN)) {
            const int fd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                FClients.push_back({fd, {}, {}});
                ++FConnections;
                FChanged.notify_all();
            }
        }
        // Only clients that were polled are looked at (new ones sit at the end).
        const size_t polled = fds.size() - 2;
        for (size_t i = 0; i < polled && i < FClients.size(); ++i) {
            TClient& c = FClients[i];
            const short rev = fds[i + 2].revents;
            if (c.Fd < 0 || fds[i + 2].fd != c.Fd)
                continue;
            if (rev & (POLLIN | POLLHUP | POLLERR)) {
                char buf[2048];
                const ssize_t n = read(c.Fd, buf, sizeof buf);
                if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
                    CloseClient(c);
                    continue;
                }
                if (n > 0)
                    c.InBuf.append(buf, n);
                // Lines end in CR, LF or CR LF (an LF right after a CR is eaten).
                for (;;) {
                    qsizetype end = -1;
                    for (qsizetype k = 0; k < c.InBuf.size(); ++k)
                        if (c.InBuf[k] == '\r' || c.InBuf[k] == '\n') {
                            end = k;
                            break;
                        }
                    if (end < 0)
                        break;
                    const QByteArray line = c.InBuf.left(end);
                    qsizetype skip = end + 1;
                    if (c.InBuf[end] == '\r' && skip < c.InBuf.size() && c.InBuf[skip] == '\n')
                        ++skip;
                    c.InBuf.remove(0, skip);
                    if (!line.isEmpty() && !HandleLine(c, line)) {
                        CloseClient(c);
                        break;
                    }
                }
                if (c.Fd >= 0 && c.InBuf.size() > kMaxLine)
                    c.InBuf.clear();
                FChanged.notify_all();
            }
            if (c.Fd >= 0 && (rev & POLLOUT) && !c.Out.empty()) {
                const QByteArray& d = c.Out.front().Data;
                const ssize_t n = send(c.Fd, d.constData(), size_t(d.size()), MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN) {
                    CloseClient(c);
                } else if (n > 0) {
                    if (n == d.size())
                        c.Out.pop_front();
                    else
                        c.Out.front().Data.remove(0, n);
                }
            }
        }
        std::erase_if(FClients, [](const TClient& c) { return c.Fd < 0; });
    }
}

bool TGpibLanSim::HandleLine(TClient& c, const QByteArray& line)
{
    FLines.append(line);
    if (!FDropOn.isEmpty() && line.startsWith(FDropOn))
        return false;
    if (line.startsWith("++")) {
        // Several commands may share one line: "++loc ++lon 0 ++clr".
        for (QByteArray part : line.split('+')) {
            part = part.trimmed();
            if (!part.isEmpty())
                ApplyAdapterCommand(c, part);
        }
        return true;
    }
    FInstrumentLines[FAddr].append(line);
    if (FAddr == FCalAddr)
        Calibrate(line);
    return true;
}

void TGpibLanSim::ApplyAdapterCommand(TClient& c, const QByteArray& cmd)
{
    const QList<QByteArray> w = cmd.simplified().split(' ');
    const QByteArray& name = w[0];
    bool ok = false;
    const int arg = w.size() > 1 ? w[1].toInt(&ok) : 0;
    if (name == "addr" && ok && arg >= 0 && arg <= 30)
        FAddr = arg;
    else if (name == "eos" && ok)
        FEos = arg;
    else if (name == "auto" && ok)
        FAuto = arg;
    else if (name == "read") {
        if (FSilent)
            return;
        const auto it = FReplies.find(FAddr);
        if (it != FReplies.end() && !it->second.isEmpty())
            Answer(c, it->second);
    } else if (name == "spoll") {
        if (FSilent)
            return;
        const int a = ok ? arg : FAddr;
        QByteArray answer(1, char(FPoll.count(a) ? FPoll[a] : 0));
        if (FPollLineEnd)
            answer += "\r\n";
        Answer(c, answer);
    }
}

void TGpibLanSim::Answer(TClient& c, const QByteArray& reply)
{
    QByteArray data = reply;
    if (FMalformed)
        data = "\x01#?" + reply.left(reply.size() / 2);   // no line end
    const int64_t due = NowMs() + FDelay;
    const int copies = FDoubled ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
        if (FSplit > 0 && data.size() > 1) {
            const qsizetype half = data.size() - 1;   // the split falls before the last byte
            c.Out.push_back({due, data.left(half)});
            c.Out.push_back({due + FSplit, data.mid(half)});
        } else {
            c.Out.push_back({due, data});
        }
    }
}

void TGpibLanSim::Calibrate(const QByteArray& line)
{
    if (line == "O1=" || line == "O0=") {
        FCal.Output = line[1] == '1';
    } else if (line.size() > 6 && line[0] == 'F' && line.mid(2, 3) == "R0M" && line.endsWith('=') &&
               line[1] >= '0' && line[1] <= '3') {
        FCal.Function = line[1] - '0';
        FCal.Value = line.mid(5, line.size() - 6);
    } else if (line.size() > 2 && line[0] == 'H' && line.endsWith('=')) {
        FCal.Frequency = line.mid(1, line.size() - 2);
    } else {
        ++FCal.Unknown;
    }
}

// --- settings and record -----------------------------------------------------------

void TGpibLanSim::SetReply(int address, const QByteArray& reply)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FReplies[address] = reply;
}

void TGpibLanSim::SetPollByte(int address, uint8_t value)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FPoll[address] = value;
}

void TGpibLanSim::SetCalibratorAddress(int address)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FCalAddr = address;
}

TGpibLanSim::TCalibrator TGpibLanSim::Calibrator() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FCal;
}

int TGpibLanSim::Address() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FAddr;
}

int TGpibLanSim::EosMode() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FEos;
}

int TGpibLanSim::AutoMode() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FAuto;
}

void TGpibLanSim::SetSilent(bool v)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FSilent = v;
}

void TGpibLanSim::SetReplyDelay(int ms)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FDelay = ms;
}

void TGpibLanSim::SetSplitReplies(int gapMs)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FSplit = gapMs;
}

void TGpibLanSim::SetDoubledReplies(bool v)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FDoubled = v;
}

void TGpibLanSim::SetMalformedReplies(bool v)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FMalformed = v;
}

void TGpibLanSim::SetPollLineEnd(bool v)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FPollLineEnd = v;
}

void TGpibLanSim::SetDropOn(const QByteArray& prefix)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FDropOn = prefix;
}

void TGpibLanSim::DropConnections()
{
    std::unique_lock<std::mutex> lock(FMutex);
    FDropAll = true;
    Wake();
    FChanged.wait_for(lock, std::chrono::seconds(3), [this] { return !FDropAll; });
}

bool TGpibLanSim::SetListening(bool listening)
{
    std::unique_lock<std::mutex> lock(FMutex);
    FWantListening = listening;
    Wake();
    FChanged.wait_for(lock, std::chrono::seconds(3), [this] { return FListening == FWantListening; });
    return FListening == listening;
}

QList<QByteArray> TGpibLanSim::Lines() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FLines;
}

QList<QByteArray> TGpibLanSim::AdapterCommands() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    QList<QByteArray> r;
    for (const QByteArray& l : FLines)
        if (l.startsWith("++"))
            r.append(l);
    return r;
}

QList<QByteArray> TGpibLanSim::InstrumentLines(int address) const
{
    std::lock_guard<std::mutex> lock(FMutex);
    const auto it = FInstrumentLines.find(address);
    return it == FInstrumentLines.end() ? QList<QByteArray>() : it->second;
}

void TGpibLanSim::ClearRecord()
{
    std::lock_guard<std::mutex> lock(FMutex);
    FLines.clear();
    FInstrumentLines.clear();
}

int TGpibLanSim::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FConnections;
}

int TGpibLanSim::OpenConnections() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return int(FClients.size());
}

bool TGpibLanSim::WaitForLines(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FLines.size() >= count; });
}
