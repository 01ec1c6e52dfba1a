#pragma once
// A simulated insulation tester on a pseudo-terminal.
//
// The simulator holds the master side of a pseudo-terminal; the program under
// test opens DevicePath() (the slave side) as its serial port. It answers the
// tester's commands:
//   "~ON"   -> "ONOK"; after a power-on from off, a calibration line follows
//              after CalibrationMs ("AUTO CAL OK", or "AUTO CAL ERR" while
//              CalibrationErrors is above 0); while it calibrates it ignores
//              "~ON"
//   "~SKIP" -> "AUTO CAL SKIPPED"
//   "~OFF"  -> "OFFOK"
//   "~ISO;V;M;S" -> "ISO" and a test of M minutes S seconds at V volts:
//              a reading "R;V;t" (or the next of Readings) every ReadingIntervalMs, a last reading and
//              "OK" at the end; a test it does not take is answered "~ISO"
//   "S"     -> "S" and the running test ends
//   "~KEY", a key line, then the single character "O": a key press
// Replies end in LF CR or CR LF. Knobs make it send malformed readings, fall
// silent (it still records what it receives) or reject tests.
//
// Time runs on the real monotonic clock (the simulator is the outside world);
// TimeScale makes the reported elapsed test time run faster than real time.
// The readings follow one another at ReadingIntervalMs of the tester's own
// time: a test of N seconds sends the same readings however late the
// simulator's thread runs.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

struct TMetrelSimConfig {
    enum class TLineEnd { LFCR, CRLF };
    enum class TMalformed { None, NoSeparator, LeadingSeparator, BadNumber };

    double Resistance = 1e11;          // ohms reported in every reading
    // The resistance and voltage fields ("R;V", sent as they stand, e.g.
    // "0.0;2.0" or ">1.0E13;1000.0") of each reading of a test in order, the
    // last one repeated; empty: Resistance and the test's voltage.
    QList<QByteArray> Readings;
    uint32_t ReadingIntervalMs = 2000; // real time between readings
    double TimeScale = 1.0;            // test seconds per real second
    uint32_t CalibrationMs = 3000;     // power-on to calibration line
    int CalibrationErrors = 0;         // power-ons that report "AUTO CAL ERR"
    TMalformed Malformed = TMalformed::None;
    bool Silent = false;               // answers nothing, sends nothing
    bool RejectTests = false;          // answers every test command with "~ISO"
    TLineEnd LineEnd = TLineEnd::LFCR;
};

class TMetrelSimulator {
public:
    TMetrelSimulator();
    ~TMetrelSimulator();
    TMetrelSimulator(const TMetrelSimulator&) = delete;
    TMetrelSimulator& operator=(const TMetrelSimulator&) = delete;

    // Creates the pseudo-terminal and starts answering; false when no
    // pseudo-terminal could be had.
    bool Start(const TMetrelSimConfig& config = TMetrelSimConfig());
    void Stop();
    bool Running() const { return FThread.joinable(); }
    // Path of the slave side, to be opened as the serial port.
    QString DevicePath() const { return FDevicePath; }

    TMetrelSimConfig Config() const;
    void SetConfig(const TMetrelSimConfig& config);
    void SetSilent(bool silent);
    void SetMalformed(TMetrelSimConfig::TMalformed malformed);

    // Everything received so far: each command line without its line end,
    // and "O" for the confirming character of a key press.
    QStringList Received() const;
    int CountReceived(const QString& line) const;
    void ClearReceived();
    QStringList Keys() const;   // key lines of confirmed key presses ("E", "L", "N")
    bool PowerOn() const;
    bool TestRunning() const;
    int TestCount() const;       // tests started
    int ReadingCount() const;    // readings sent
    double TestVoltage() const;  // of the last test taken
    int TestSeconds() const;     // duration of the last test taken
    // Sends a raw line (the configured line end is appended), silent or not.
    void SendLine(const QByteArray& line);

private:
    void Run();
    void HandleBytes(const char* data, size_t n);
    void HandleLine(const QByteArray& line);
    void Tick();
    void Reply(const QByteArray& line);  // under FLock, unless silent
    void Write(const QByteArray& bytes);
    void SendReading(double elapsed);
    QByteArray LineEnd() const;

    int FMaster = -1;
    int FSlaveHold = -1;   // keeps the slave side alive while the program is not attached
    QString FDevicePath;
    std::thread FThread;
    std::atomic<bool> FStop{false};

    mutable std::mutex FLock;
    TMetrelSimConfig FConfig;
    QStringList FReceived;
    QStringList FKeys;
    QByteArray FInput;
    enum class TKeyWait { None, KeyLine, Confirm } FKeyWait = TKeyWait::None;
    QString FPendingKey;
    bool FPowerOn = false;
    int64_t FCalibDueMs = -1;     // when the calibration line is due, -1 none
    bool FCalibError = false;
    bool FTestRunning = false;
    int64_t FTestStartMs = 0;
    int64_t FNextReadingMs = 0;
    double FTestVoltage = 0;
    int FTestSeconds = 0;
    int FTestCount = 0;
    int FReadingCount = 0;
    int FTestReadings = 0;  // readings of the running test sent
};
