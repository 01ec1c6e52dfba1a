/*
 * Opens a terminal device for exclusive use, sets its line parameters through termios and moves
 * bytes with time-outs. The descriptor is non-blocking, so Read and Write try the call first and
 * wait in poll only when nothing can move. Open has to succeed before Configure, Read or Write can
 * work; FFd is -1 while the port is closed, and FError keeps the last error recorded. Separately,
 * COM names are turned into device paths through a mutex-guarded map, with the /dev/ttyS numbering
 * as the fallback.
 */
#include "platform/SerialPort.h"
#include "platform/Clock.h"

#include <QHash>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct TBaudEntry {
    uint32_t Baud;
    speed_t Speed;
};

const TBaudEntry BaudTable[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
};

// Waits for events on fd at most timeoutMs (restarts after signals with the
// remaining time). Returns the revents, 0 on time-out, -1 on an error.
int WaitFd(int fd, short events, uint32_t timeoutMs)
{
    // The deadline is fixed once, so signals cannot stretch the wait: of 100 ms, a signal after 30
    // leaves 70 for the next poll.
    const int64_t deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        pollfd p{fd, events, 0};
        const int64_t left = deadline - MonotonicMs();
        // A negative time-out would make poll wait for ever, so a passed deadline becomes 0, which
        // still checks the descriptor once.
        const int r = ::poll(&p, 1, int(left > 0 ? left : 0));
        if (r > 0)
            return p.revents;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

std::mutex& MapLock()
{
    static std::mutex m;
    return m;
}

QHash<QString, QString>& PortMap()
{
    static QHash<QString, QString> map;
    return map;
}

}  // namespace

TSerialPort::~TSerialPort() { Close(); }

bool TSerialPort::Open(const QString& device)
{
    Close();
    FError = 0;
    FDevice = device;
    const QByteArray path = device.toLocal8Bit();
    // O_NONBLOCK also keeps open itself from waiting for a carrier, since CLOCAL is set only later
    // by Configure. O_NOCTTY keeps the line from becoming the controlling terminal.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        FError = errno;
        return false;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {  // not a terminal
        FError = errno;
        ::close(fd);
        return false;
    }
    // Not shared: an advisory lock against other users of the device, and the
    // terminal's own exclusive mode against plain opens.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A lock held elsewhere is reported as EBUSY, the same code that opening a terminal in
        // exclusive mode gives.
        FError = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    FFd = fd;
    return true;
}

void TSerialPort::Close()
{
    // The exchange hands the descriptor to one caller only. A second close of the same number
    // could hit an unrelated file that has since reused it.
    const int fd = FFd.exchange(-1);
    if (fd < 0)
        return;
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

bool TSerialPort::BaudToSpeed(uint32_t baud, unsigned& speed)
{
    for (const TBaudEntry& e : BaudTable)
        if (e.Baud == baud) {
            speed = e.Speed;
            return true;
        }
    return false;
}

uint32_t TSerialPort::SpeedToBaud(unsigned speed)
{
    for (const TBaudEntry& e : BaudTable)
        if (e.Speed == speed)
            return e.Baud;
    return 0;
}

// Changes only the structure, not a device. An unknown baud rate gives false and leaves the speeds
// as they were, but the other settings are still filled in, and Configure still sends them to the
// device.
bool ApplySerialSettings(termios& tio, const TSerialSettings& settings)
{
    bool ok = true;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // The size is a field of several bits, so it is cleared first: cfmakeraw leaves CS8 there, and
    // adding CS7 to it would still read as CS8.
    tio.c_cflag &= ~tcflag_t(CSIZE);
    switch (settings.DataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
    }
    tio.c_cflag &= ~tcflag_t(PARENB | PARODD);
    tio.c_iflag &= ~tcflag_t(INPCK);
    if (settings.Parity != TSerialParity::None) {
        tio.c_cflag |= PARENB;
        if (settings.Parity == TSerialParity::Odd)
            tio.c_cflag |= PARODD;
    }
    if (settings.StopBits == 1)
        tio.c_cflag &= ~tcflag_t(CSTOPB);
    else
        tio.c_cflag |= CSTOPB;
    if (settings.RtsCts)
        tio.c_cflag |= CRTSCTS;
    else
        tio.c_cflag &= ~tcflag_t(CRTSCTS);
    if (settings.XOnXOff)
        tio.c_iflag |= IXON | IXOFF;
    else
        tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    // With both at 0 a read returns at once even when no byte has arrived. The waiting is left to
    // WaitFd.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    unsigned speed = 0;
    if (TSerialPort::BaudToSpeed(settings.BaudRate, speed)) {
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
    } else {
        ok = false;
    }
    return ok;
}

bool TSerialPort::Configure(const TSerialSettings& s)
{
    if (FFd < 0)
        return false;
    termios tio{};
    if (::tcgetattr(FFd, &tio) != 0) {
        FError = errno;
        return false;
    }
    bool ok = ApplySerialSettings(tio, s);
    if (!ok)
        FError = EINVAL;
    if (::tcsetattr(FFd, TCSANOW, &tio) != 0) {
        FError = errno;
        ok = false;
    }
    // Modem lines: a device without them (a pseudo-terminal) just ignores this.
    int bits = TIOCM_DTR;
    ::ioctl(FFd, s.DtrOn ? TIOCMBIS : TIOCMBIC, &bits);
    bits = TIOCM_RTS;
    ::ioctl(FFd, s.RtsOn ? TIOCMBIS : TIOCMBIC, &bits);
    return ok;
}

// Reports what the driver holds, not what Configure was given. A speed that is not in BaudTable
// comes out as baud rate 0.
bool TSerialPort::GetState(TSerialState& st) const
{
    if (FFd < 0)
        return false;
    termios tio{};
    if (::tcgetattr(FFd, &tio) != 0)
        return false;
    st.BaudRate = SpeedToBaud(::cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE) {
    case CS5: st.DataBits = 5; break;
    case CS6: st.DataBits = 6; break;
    case CS7: st.DataBits = 7; break;
    default: st.DataBits = 8; break;
    }
    st.Parity = !(tio.c_cflag & PARENB) ? TSerialParity::None
              : (tio.c_cflag & PARODD) ? TSerialParity::Odd
                                       : TSerialParity::Even;
    st.StopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    st.RtsCts = (tio.c_cflag & CRTSCTS) != 0;
    st.XOnXOff = (tio.c_iflag & IXON) != 0;
    return true;
}

// Returns as soon as some bytes are there and does not wait to fill the buffer: with 3 bytes
// queued and a size of 16 it returns 3. A result of 0 is a time-out, -1 a failure.
int TSerialPort::Read(void* data, size_t size, uint32_t timeoutMs)
{
    if (FFd < 0)
        return -1;
    if (size == 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(FFd, data, size);
        if (n > 0)
            return int(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            FError = errno;
            return -1;
        }
        // Nothing there yet: wait for it.
        const int ev = WaitFd(FFd, POLLIN, timeoutMs);
        if (ev == 0)
            return 0;
        if (ev < 0) {
            FError = errno;
            return -1;
        }
        if (!(ev & POLLIN)) {  // hang-up or error without data
            FError = EIO;
            return -1;
        }
        const ssize_t m = ::read(FFd, data, size);
        if (m > 0)
            return int(m);
        // The bytes can be gone again between poll and read; that counts as no data, not as a
        // failure.
        if (m < 0 && (errno == EINTR || errno == EAGAIN))
            return 0;
        // Zero bytes although poll announced input are taken as a hang-up.
        FError = m < 0 ? errno : EIO;
        return -1;
    }
}

// The time-out covers each wait, not the whole call, so a slow line that keeps accepting bytes can
// take longer. On a time-out the count so far is returned, possibly 0. An error after 100 of 300
// bytes returns 100 with FError set; -1 comes only when nothing was written.
int TSerialPort::Write(const void* data, size_t size, uint32_t timeoutMs)
{
    if (FFd < 0)
        return -1;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(FFd, p + done, size - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            FError = errno;
            return done ? int(done) : -1;
        }
        const int ev = WaitFd(FFd, POLLOUT, timeoutMs);
        if (ev <= 0 || !(ev & POLLOUT))
            break;
    }
    return int(done);
}

bool TSerialPort::PurgeInput()
{
    // Loaded once, so that the test and the call see the same value even if Close runs in between.
    const int fd = FFd.load();
    return fd >= 0 && ::tcflush(fd, TCIFLUSH) == 0;
}

bool TSerialPort::PurgeOutput() { return FFd >= 0 && ::tcflush(FFd, TCOFLUSH) == 0; }

bool TSerialPort::ModemStatus(uint32_t& lines) const
{
    lines = 0;
    const int fd = FFd.load();
    if (fd < 0)
        return false;
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) != 0)
        return false;
    if (bits & TIOCM_CTS)
        lines |= msCTS;
    if (bits & TIOCM_DSR)
        lines |= msDSR;
    if (bits & TIOCM_RI)
        lines |= msRing;
    if (bits & TIOCM_CD)
        lines |= msDCD;
    return true;
}

// Absolute paths and names that are not COM ports pass through trimmed. "com003" becomes the key
// "COM3", is looked up in the map and otherwise gives /dev/ttyS2, as COM ports count from 1 and
// ttyS from 0. COM0 without a mapping is returned as it is.
QString SerialPortDevice(const QString& portName)
{
    const QString name = portName.trimmed();
    if (name.startsWith(QLatin1Char('/')))
        return name;
    static const QRegularExpression com(QStringLiteral("^(?:\\\\\\\\\\.\\\\)?COM([0-9]{1,3})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(name);
    if (!m.hasMatch())
        return name;
    const int n = m.captured(1).toInt();
    const QString key = QStringLiteral("COM%1").arg(n);
    {
        std::lock_guard<std::mutex> g(MapLock());
        const auto it = PortMap().constFind(key);
        if (it != PortMap().constEnd())
            return it.value();
    }
    if (n < 1)
        return name;
    return QStringLiteral("/dev/ttyS%1").arg(n - 1);
}

void SetSerialPortDevice(const QString& portName, const QString& device)
{
    // The key must have the form SerialPortDevice looks up, so case and leading zeros are dropped:
    // "com05" is stored as "COM5".
    QString key = portName.trimmed().toUpper();
    static const QRegularExpression com(QStringLiteral("^COM0*([0-9]+)$"));
    const QRegularExpressionMatch m = com.match(key);
    if (m.hasMatch())
        key = QStringLiteral("COM%1").arg(m.captured(1).toInt());
    std::lock_guard<std::mutex> g(MapLock());
    // An empty device removes the mapping, and the name follows the ttyS rule again.
    if (device.isEmpty())
        PortMap().remove(key);
    else
        PortMap().insert(key, device);
}
