#pragma once
// The instrument's end of a pseudo-terminal, for tests of serial links.
#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

// The instrument's end of a pseudo-terminal: the link opens Path().
class TPtyPeer {
public:
    TPtyPeer()
    {
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0)
            return;
        char name[128] = {};
        ::ptsname_r(FMaster, name, sizeof name);
        FPath = QString::fromLocal8Bit(name);
        termios tio{};
        ::tcgetattr(FMaster, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(FMaster, TCSANOW, &tio);
    }
    ~TPtyPeer()
    {
        if (FMaster >= 0)
            ::close(FMaster);
    }
    QString Path() const { return FPath; }
    void Write(const QByteArray& b) const { ASSERT_EQ(::write(FMaster, b.constData(), size_t(b.size())), b.size()); }
    // Everything that arrives until the line has been quiet for quietMs.
    QByteArray ReadAll(int quietMs = 100) const
    {
        QByteArray out;
        char buf[4096];
        for (;;) {
            pollfd p{FMaster, POLLIN, 0};
            if (::poll(&p, 1, quietMs) <= 0 || !(p.revents & POLLIN))
                break;
            const ssize_t n = ::read(FMaster, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, n);
        }
        return out;
    }
    // The slave's line settings as the terminal holds them.
    termios Settings() const
    {
        termios tio{};
        ::tcgetattr(FMaster, &tio);
        return tio;
    }

private:
    int FMaster = -1;
    QString FPath;
};

