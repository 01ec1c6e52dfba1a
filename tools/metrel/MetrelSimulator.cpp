/*
 * Simulates the tester on a pseudo-terminal: Start opens the pair and launches a thread, and the
 * program under test opens the slave side like a serial device. The thread alternates between
 * reading commands, which HandleBytes cuts into lines for HandleLine, and Tick, which sends
 * whatever has become due: the calibration result, test readings and the final "OK". FLock guards
 * the state shared with the public methods; the private handlers and Write expect it to be held
 * already.
 */
#include "tools/metrel/MetrelSimulator.h"
#include "platform/Clock.h"

#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool SameText(const QByteArray& a, const char* b) { return a.compare(QByteArray(b), Qt::CaseInsensitive) == 0; }

}  // namespace

TMetrelSimulator::TMetrelSimulator() = default;

TMetrelSimulator::~TMetrelSimulator() { Stop(); }

// Can be called again on a running simulator: the old thread and terminal go first, then the
// record and state are reset before the new thread exists. Returns false, with the master closed
// again, if the terminal cannot be set up.
bool TMetrelSimulator::Start(const TMetrelSimConfig& config)
{
    Stop();
    {
        std::lock_guard<std::mutex> g(FLock);
        FConfig = config;
        FReceived.clear();
        FKeys.clear();
        FInput.clear();
        FKeyWait = TKeyWait::None;
        FPowerOn = false;
        // A due time of -1 means that no calibration is pending.
        FCalibDueMs = -1;
        FTestRunning = false;
        FTestCount = 0;
        FReadingCount = 0;
    }
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of this process.
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0)
        return false;
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0) {
        ::close(m);
        return false;
    }
    char name[128] = {};
    if (::ptsname_r(m, name, sizeof name) != 0) {
        ::close(m);
        return false;
    }
    // Raw line on the slave side from the start: no echo, no line-end mapping.
    termios tio{};
    if (::tcgetattr(m, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m, TCSANOW, &tio);
    }
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    // Keeping a slave descriptor open here stops the master from reporting a hang-up whenever the
    // program closes the device, so it can close and reopen the path.
    FSlaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    FMaster = m;
    FDevicePath = QString::fromLocal8Bit(name);
    // Stop leaves the flag set, so it must be cleared before the thread starts, or Run would
    // return at once.
    FStop = false;
    FThread = std::thread([this] { Run(); });
    return true;
}

void TMetrelSimulator::Stop()
{
    // The thread is joined before the descriptors are closed, because it polls and writes FMaster.
    // Setting them to -1 makes a second call harmless.
    if (FThread.joinable()) {
        FStop = true;
        FThread.join();
    }
    if (FSlaveHold >= 0)
        ::close(FSlaveHold);
    FSlaveHold = -1;
    if (FMaster >= 0)
        ::close(FMaster);
    FMaster = -1;
}

TMetrelSimConfig TMetrelSimulator::Config() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FConfig;
}

void TMetrelSimulator::SetConfig(const TMetrelSimConfig& config)
{
    std::lock_guard<std::mutex> g(FLock);
    // Takes effect at once, even during a test, but due times already computed stay. It also
    // replaces the count of calibration errors still to come.
    FConfig = config;
}

void TMetrelSimulator::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> g(FLock);
    FConfig.Silent = silent;
}

void TMetrelSimulator::SetMalformed(TMetrelSimConfig::TMalformed malformed)
{
    std::lock_guard<std::mutex> g(FLock);
    FConfig.Malformed = malformed;
}

QStringList TMetrelSimulator::Received() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FReceived;
}

int TMetrelSimulator::CountReceived(const QString& line) const
{
    std::lock_guard<std::mutex> g(FLock);
    return int(FReceived.count(line));
}

void TMetrelSimulator::ClearReceived()
{
    std::lock_guard<std::mutex> g(FLock);
    FReceived.clear();
}

QStringList TMetrelSimulator::Keys() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FKeys;
}

bool TMetrelSimulator::PowerOn() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FPowerOn;
}

bool TMetrelSimulator::TestRunning() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FTestRunning;
}

int TMetrelSimulator::TestCount() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FTestCount;
}

int TMetrelSimulator::ReadingCount() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FReadingCount;
}

double TMetrelSimulator::TestVoltage() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FTestVoltage;
}

int TMetrelSimulator::TestSeconds() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FTestSeconds;
}

// Sends a line unasked and, unlike Reply, even while Silent is set.
void TMetrelSimulator::SendLine(const QByteArray& line)
{
    std::lock_guard<std::mutex> g(FLock);
    Write(line + LineEnd());
}

void TMetrelSimulator::Run()
{
    char buf[512];
    while (!FStop) {
        pollfd p{FMaster, POLLIN, 0};
        // The 10 ms limit lets Tick run and FStop be noticed when no input arrives.
        const int r = ::poll(&p, 1, 10);
        if (r > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(FMaster, buf, sizeof buf);
            if (n > 0) {
                // This lock ends with its block, before the one for Tick is taken; holding both
                // would lock the same mutex twice.
                std::lock_guard<std::mutex> g(FLock);
                HandleBytes(buf, size_t(n));
            }
        }
        std::lock_guard<std::mutex> g(FLock);
        Tick();
    }
}

void TMetrelSimulator::HandleBytes(const char* data, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        // Either character ends a line, and the second one of a CR LF pair finds FInput empty and
        // is ignored. This test comes before the key confirmation, so the LF after a key line is
        // not mistaken for the confirming character.
        if (c == '\r' || c == '\n') {
            if (!FInput.isEmpty()) {
                const QByteArray line = FInput;
                FInput.clear();
                HandleLine(line);
            }
            continue;
        }
        if (FKeyWait == TKeyWait::Confirm && FInput.isEmpty()) {
            // The confirming character of a key press comes without line end.
            FKeyWait = TKeyWait::None;
            FReceived << QString(QLatin1Char(c));
            // Any other character cancels the key press: it is recorded as received, but no key is
            // added.
            if (c == 'O' || c == 'o')
                FKeys << FPendingKey;
            continue;
        }
        // An overlong line keeps its first 4096 bytes; the rest is dropped up to the line end.
        if (FInput.size() < 4096)
            FInput.append(c);
    }
}

void TMetrelSimulator::HandleLine(const QByteArray& line)
{
    FReceived << QString::fromLatin1(line);
    // After "~KEY" the next line is the key name whatever it says, so even "~ON" would not switch
    // the power here.
    if (FKeyWait == TKeyWait::KeyLine) {
        FPendingKey = QString::fromLatin1(line);
        FKeyWait = TKeyWait::Confirm;
        return;
    }
    if (SameText(line, "~ON")) {
        if (FCalibDueMs >= 0)
            return;  // busy calibrating
        Reply("ONOK");
        // When already on, the command is acknowledged without a new calibration.
        if (!FPowerOn) {
            FPowerOn = true;
            // Each power-up uses up one configured error: with 2, the first two calibrations fail
            // and the third succeeds.
            FCalibError = FConfig.CalibrationErrors > 0;
            if (FCalibError)
                --FConfig.CalibrationErrors;
            FCalibDueMs = MonotonicMs() + FConfig.CalibrationMs;
        }
    } else if (SameText(line, "~OFF")) {
        Reply("OFFOK");
        FPowerOn = false;
        FTestRunning = false;
        // Drops a pending calibration, so its result is never sent after power-off.
        FCalibDueMs = -1;
    } else if (SameText(line, "~SKIP")) {
        FCalibDueMs = -1;
        Reply("AUTO CAL SKIPPED");
    } else if (SameText(line, "~KEY")) {
        FKeyWait = TKeyWait::KeyLine;
    } else if (SameText(line, "S")) {
        FTestRunning = false;
        Reply("S");
    } else if (line.startsWith("~ISO")) {
        // The groups are voltage, minutes and seconds: "~ISO;500;1;30" asks for 500 V over 90 s.
        static const QRegularExpression iso(QStringLiteral("^~ISO;(\\d+);(\\d+);(\\d+)$"));
        const QRegularExpressionMatch m = iso.match(QString::fromLatin1(line));
        // A refused test is answered with "~ISO", an accepted one with "ISO". A running test is
        // not disturbed by a second request.
        if (!m.hasMatch() || FConfig.RejectTests || !FPowerOn || FTestRunning) {
            Reply("~ISO");
            return;
        }
        FTestVoltage = m.captured(1).toDouble();
        FTestSeconds = m.captured(2).toInt() * 60 + m.captured(3).toInt();
        FTestRunning = true;
        ++FTestCount;
        FTestStartMs = MonotonicMs();
        FTestReadings = 0;
        FNextReadingMs = FTestStartMs + FConfig.ReadingIntervalMs;
        Reply("ISO");
    }
}

// Sends at most one reading per call, so a backlog is worked off over several turns of Run.
void TMetrelSimulator::Tick()
{
    const int64_t now = MonotonicMs();
    if (FCalibDueMs >= 0 && now >= FCalibDueMs) {
        FCalibDueMs = -1;
        Reply(FCalibError ? "AUTO CAL ERR" : "AUTO CAL OK");
    }
    if (!FTestRunning || now < FNextReadingMs)
        return;
    // The tester keeps its own time: each reading is one interval on from the
    // one before, even when this thread comes late (a busy machine), so a
    // late turn sends the readings it owes one after another, none skipped.
    const double elapsed = double(FNextReadingMs - FTestStartMs) / 1000.0 * FConfig.TimeScale;
    // The last reading is clamped to the test length. For a 5 s test with 1000 ms intervals and
    // TimeScale 2, the readings stand at 2, 4 and 5 s, and "OK" follows the last.
    if (elapsed >= FTestSeconds) {
        SendReading(FTestSeconds);
        Reply("OK");
        FTestRunning = false;
        return;
    }
    SendReading(elapsed);
    FNextReadingMs += FConfig.ReadingIntervalMs;
}

void TMetrelSimulator::SendReading(double elapsed)
{
    // Leaves before the counters move, so unsent readings are not counted and a scripted list does
    // not advance; the test itself still runs to its end.
    if (FConfig.Silent)
        return;
    const QByteArray r = QByteArray::number(FConfig.Resistance, 'E', 3);
    const QByteArray v = QByteArray::number(FTestVoltage, 'f', 0);
    // Rounded down first, because formatting without decimals would turn 2.7 into 3.
    const QByteArray t = QByteArray::number(std::floor(elapsed), 'f', 0);
    QByteArray line;
    switch (FConfig.Malformed) {
    case TMetrelSimConfig::TMalformed::None:
        // A scripted entry stands for resistance and voltage together, and the time is still
        // appended. Past the end the last entry repeats: with three entries, the fourth reading
        // uses the third.
        line = FConfig.Readings.isEmpty()
                   ? r + ';' + v + ';' + t
                   : FConfig.Readings[std::min<qsizetype>(FTestReadings, FConfig.Readings.size() - 1)] + ';' + t;
        break;
    case TMetrelSimConfig::TMalformed::NoSeparator: line = r + ' ' + v + ' ' + t; break;
    case TMetrelSimConfig::TMalformed::LeadingSeparator: line = ';' + v + ';' + t; break;
    case TMetrelSimConfig::TMalformed::BadNumber: line = r + ';' + v + ";--"; break;
    }
    // FReadingCount runs on across tests until the next Start, while FTestReadings begins at 0
    // with each test.
    ++FReadingCount;
    ++FTestReadings;
    Reply(line);
}

void TMetrelSimulator::Reply(const QByteArray& line)
{
    if (FConfig.Silent)
        return;
    Write(line + LineEnd());
}

QByteArray TMetrelSimulator::LineEnd() const
{
    return FConfig.LineEnd == TMetrelSimConfig::TLineEnd::CRLF ? QByteArray("\r\n") : QByteArray("\n\r");
}

// The master is non-blocking, so a write may take only part of the bytes and the loop sends the
// remainder. Without an open terminal nothing happens.
void TMetrelSimulator::Write(const QByteArray& bytes)
{
    if (FMaster < 0)
        return;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(FMaster, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // The program does not read: wait a little, then drop the rest.
            pollfd p{FMaster, POLLOUT, 0};
            // The caller holds FLock during this wait, so the public getters may block for up to
            // 100 ms at a time.
            if (::poll(&p, 1, 100) > 0)
                continue;
        }
        return;
    }
}
