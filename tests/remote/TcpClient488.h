#pragma once
// A plain TCP client on 127.0.0.1 for the tests and the benchmarks of the
// remote link: writes bytes, reads reply lines ending in CR LF. While it waits
// for a line it lets the calling thread's events run (the parser posts its
// events to the main thread), polling the socket in short steps up to a
// generous backstop; or it waits in an event loop, as the program's main
// thread does, so that posted work runs at once (timing of a round trip).
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace {

class TTcpTestClient {
public:
    TTcpTestClient() = default;
    ~TTcpTestClient() { Close(); }
    TTcpTestClient(const TTcpTestClient&) = delete;
    TTcpTestClient& operator=(const TTcpTestClient&) = delete;

    bool Connect(uint16_t port)
    {
        Close();
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FFd < 0)
            return false;
        const int one = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void Close()
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
        FBuf.clear();
    }
    bool Send(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(FFd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
    // The next line (without its CR LF); false when none came within backstopMs.
    bool ReadLine(QByteArray& line, int backstopMs = 10000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            const qsizetype end = FBuf.indexOf("\r\n");
            if (end >= 0) {
                line = FBuf.left(end);
                FBuf.remove(0, end + 2);
                return true;
            }
            if (t.elapsed() > backstopMs || !Fill(2))
                return false;
        }
    }
    // The next line, waiting in an event loop of the calling thread until it
    // is there; false when the peer closed first.
    bool ReadLineInLoop(QByteArray& line)
    {
        if (!FBuf.contains("\r\n")) {
            QEventLoop loop;
            QSocketNotifier n(FFd, QSocketNotifier::Read);
            QObject::connect(&n, &QSocketNotifier::activated, &loop, [&] {
                char buf[4096];
                const ssize_t got = ::recv(FFd, buf, sizeof buf, 0);
                if (got > 0)
                    FBuf.append(buf, got);
                if (got <= 0 || FBuf.contains("\r\n"))
                    loop.quit();
            });
            loop.exec();
        }
        const qsizetype end = FBuf.indexOf("\r\n");
        if (end < 0)
            return false;
        line = FBuf.left(end);
        FBuf.remove(0, end + 2);
        return true;
    }
    QByteArray Line(int backstopMs = 10000)
    {
        QByteArray l;
        return ReadLine(l, backstopMs) ? l : QByteArray("<no reply>");
    }
    // What has arrived and not been read as a line, without waiting.
    QByteArray Pending()
    {
        Fill(0);
        return FBuf;
    }
    // True when the server closed the connection (waits up to backstopMs).
    bool WaitClosed(int backstopMs = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() <= backstopMs)
            if (!Fill(2))
                return FClosedByPeer;
        return false;
    }

private:
    // Reads what is there (waiting up to waitMs); false when the peer closed.
    bool Fill(int waitMs)
    {
        if (QCoreApplication::instance() && QCoreApplication::instance()->thread() == QThread::currentThread())
            QCoreApplication::processEvents();
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return true;
        char buf[4096];
        const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
        if (n <= 0) {
            FClosedByPeer = true;
            return false;
        }
        FBuf.append(buf, n);
        return true;
    }

    int FFd = -1;
    QByteArray FBuf;
    bool FClosedByPeer = false;
};

}  // namespace
