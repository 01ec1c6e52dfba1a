#pragma once
// Serial ports over termios: open by device path, line settings, reads that
// wait with poll() up to a time-out, writes, purge and modem status.
//
// Port names of the program ("COM1" ... "COM20") map to Linux devices: COMn
// is /dev/ttyS(n-1) unless a device was assigned to that name with
// SetSerialPortDevice; any name that is a path ("/dev/ttyUSB0", a
// pseudo-terminal) is used as it is.
#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>

enum class TSerialParity { None, Odd, Even };

struct TSerialSettings {
    uint32_t BaudRate = 9600;
    uint8_t DataBits = 8;      // 5 .. 8
    TSerialParity Parity = TSerialParity::None;
    uint8_t StopBits = 1;      // 1, else two stop bits
    bool RtsCts = false;       // hardware flow control
    bool XOnXOff = false;      // software flow control
    bool DtrOn = true;         // hold DTR on
    bool RtsOn = true;         // hold RTS on
};

// The line settings as the terminal reports them.
struct TSerialState {
    uint32_t BaudRate = 0;     // 0 when the speed is not one of the standard rates
    uint8_t DataBits = 0;
    TSerialParity Parity = TSerialParity::None;
    uint8_t StopBits = 0;
    bool RtsCts = false;
    bool XOnXOff = false;
};

// Modem lines (TSerialPort::ModemStatus).
enum : uint32_t {
    msCTS = 1u << 0,
    msDSR = 1u << 1,
    msRing = 1u << 2,
    msDCD = 1u << 3,
};

class TSerialPort {
public:
    TSerialPort() = default;
    ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // Opens an existing device for reading and writing, raw, exclusively (a
    // second open of the same device by this or another process fails while
    // it is held). On failure returns false and errno-style code in Error().
    bool Open(const QString& device);
    void Close();
    bool IsOpen() const { return FFd >= 0; }
    int Handle() const { return FFd; }
    int Error() const { return FError; }
    const QString& Device() const { return FDevice; }

    // Applies the line settings; false when one of them could not be set
    // (an unsupported baud rate leaves the speed as it was).
    bool Configure(const TSerialSettings& settings);
    bool GetState(TSerialState& state) const;

    // Reads up to size bytes, waiting at most timeoutMs for the first one.
    // Returns the count read, 0 on time-out, -1 on an error (port gone).
    int Read(void* data, size_t size, uint32_t timeoutMs);
    // Writes all bytes (waits while the driver's buffer is full, at most
    // timeoutMs for each chunk); returns the count written, -1 on an error.
    int Write(const void* data, size_t size, uint32_t timeoutMs = 5000);

    bool PurgeInput();   // discards received, unread bytes
    bool PurgeOutput();  // discards bytes not yet sent
    // Current modem lines (ms... bits); false when the device cannot report them.
    bool ModemStatus(uint32_t& lines) const;

    // Baud rate to termios speed constant and back; false/0 when not standard.
    static bool BaudToSpeed(uint32_t baud, unsigned& speed);
    static uint32_t SpeedToBaud(unsigned speed);

private:
    // Atomic: PurgeInput and ModemStatus may run in another thread than the
    // one that opens, reads and closes the port.
    std::atomic<int> FFd{-1};
    int FError = 0;
    QString FDevice;
};

struct termios;
// Writes the settings into a terminal record (raw mode, size, parity, stop
// bits, flow control, speed); false when the baud rate is not a standard one
// (the speed then stays as it was).
bool ApplySerialSettings(termios& tio, const TSerialSettings& settings);

// Device of a port name: "COMn" (any case) -> the assigned device or
// /dev/ttyS(n-1); a path is returned unchanged; other names are returned as
// they are (opening them then fails).
QString SerialPortDevice(const QString& portName);
// Assigns a device to a port name process-wide ("COM3" -> "/dev/ttyUSB0");
// an empty device removes the assignment.
void SetSerialPortDevice(const QString& portName, const QString& device);
