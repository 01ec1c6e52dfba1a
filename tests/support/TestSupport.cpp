/*
 * Implements the shared test helpers: two waits on a condition against real time, one that runs
 * the calling thread's events and one that holds them back, the lookup of files in the source
 * tree, the text form of Qt strings in failed expectations, and the choice of a free loopback
 * port.
 */
#include "tests/support/TestSupport.h"
#include "tests/support/QtPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

QString SourcePath(const QString& relative)
{
    QString root = qEnvironmentVariable("KQ_SOURCE_DIR");
    if (root.isEmpty())
        root = QStringLiteral(KQ_SOURCE_DIR_DEFAULT);
    return QDir(root).filePath(relative);
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        // The condition gets one last look after the time is up, so a pred() that turned true
        // during the final step still counts.
        if (t.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

bool PollWithoutEvents(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return pred();
        QThread::msleep(1);
    }
    return true;
}

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(QStringLiteral(" | ")).toStdString() << ']';
}

TTempFolder::TTempFolder() = default;

uint16_t FreeUdpPort()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    // The port is still 0 in the bind, which lets the system choose one; getsockname reads the
    // choice back. If either fails, the result is 0.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l) != 0)
        a.sin_port = 0;
    ::close(s);
    return ntohs(a.sin_port);
}
