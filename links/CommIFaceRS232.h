#pragma once
// The RS-232 link: a TCommIFace over a serial port (termios, reads that wait
// with poll()).
//
// The port is "COM" followed by the port number (ComPort ordinal + 1), which
// maps to /dev/ttyS(n-1) or to a device assigned with SetSerialPortDevice;
// DeviceName, when not empty, names the device to open instead (any path).
// Port settings take effect at the next Open. Every operation that touches
// the port runs under the link's own lock, so one link may be shared by a
// worker thread and the main thread.
#include "links/CommIFace.h"
#include "platform/SerialPort.h"

#include <QByteArray>
#include <QString>
#include <mutex>

class TIniFile;

enum TRs232Port {
    rsCOM1, rsCOM2, rsCOM3, rsCOM4, rsCOM5, rsCOM6, rsCOM7, rsCOM8, rsCOM9, rsCom10,
    rsCOM11, rsCOM12, rsCOM13, rsCOM14, rsCOM15, rsCOM16, rsCOM17, rsCOM18, rsCOM19, rsCom20
};
enum TRs232Parity { rsNone, rsOdd, rsEven };
enum TRs232Protocol { rsNoProtocol, rsRTS_CTS, rsXOn_XOff };

class TRS232Device : public TCommIFace {
public:
    // Longest line sent, and longest reply text returned by ReceiveStr.
    static constexpr int MaxLineLength = 2001;

    explicit TRS232Device(TComponent* AOwner = nullptr);
    ~TRS232Device() override;
    QString ClassName() const override { return QStringLiteral("TRS232Device"); }

    // --- port settings (applied at the next Open) ---
    TRs232Port ComPort() const { return FComPort; }
    void SetComPort(TRs232Port Value) { FComPort = Value; }
    uint32_t BaudRate() const { return FBaudRate; }
    void SetBaudRate(uint32_t Value) { FBaudRate = Value; }
    TRs232Parity Parity() const { return FParity; }
    void SetParity(TRs232Parity Value) { FParity = Value; }
    uint8_t StopBits() const { return FStopBits; }  // 1, else two stop bits
    void SetStopBits(uint8_t Value) { FStopBits = Value; }
    uint8_t DataBits() const { return FDataBits; }
    void SetDataBits(uint8_t Value) { FDataBits = Value; }
    // Kept and stored; the port is always opened without flow control.
    TRs232Protocol Protocol() const { return FProtocol; }
    void SetProtocol(TRs232Protocol Value) { FProtocol = Value; }
    // A device path to open in place of the COM port ("" = use ComPort).
    const QString& DeviceName() const { return FDeviceName; }
    void SetDeviceName(const QString& Value) { FDeviceName = Value; }

    // "COM" followed by the port number.
    QString PortName() const;
    // The device Open uses: DeviceName, or the device of PortName.
    QString PortDevice() const;

    // The line settings Open applies: baud rate, data bits, parity, one stop
    // bit when StopBits is 1 and else two, no flow control, DTR and RTS on.
    TSerialSettings LineSettings() const;

    // Descriptor of the open port, 0 when none.
    int ComHandle() const;
    // Read time-out in force (TimeOut as it was at Open), milliseconds.
    uint32_t ReadTimeOut() const { return FReadTimeOut; }
    // Terminator in force, fixed at Open from EOS; a driver may set another
    // one after Open (the insulation tester uses LF CR). A terminator made of
    // CR and LF ends a reply in either order.
    QByteArray EndOfSeq() const;
    void SetEndOfSeq(const QByteArray& Value);

    // --- TCommIFace ---
    void Open(bool WithPing = false) override;
    void Close(bool ForceIt = false) override;
    bool ClearBuff() override;
    void ReadCh(char& ch) override;
    void WriteCh(char ch) override;
    void SendStr(const QByteArray& AString) override;
    void ReceiveStr(QByteArray& AString) override;
    // Reads into Rec as 16-bit characters until the text ends with the
    // terminator (removed), a read times out (code 3) or MaxLength - 1
    // characters are stored; a 0 follows the text and MaxLength returns the
    // count of characters stored.
    void ReceiveData(void* Rec, uint16_t& MaxLength) override;
    // True when the port reports its clear-to-send line on.
    bool Present() override;

    // The port's current line settings as the terminal reports them.
    bool GetGetCommState(TSerialState& State) const;

    // Keys "ComPort", "BaudRate", "Parity", "StopBits", "DataBits", "Protocol"
    // (integers, ordinals for the enumerations), each defaulting to the
    // current value. Out-of-range values in the file are ignored.
    using TCommIFace::LoadSettings;
    using TCommIFace::StoreSettings;
    void LoadSettings(const TIniFile& IniFile, const QString& ASection);
    void StoreSettings(TIniFile& IniFile, const QString& ASection) const;

private:
    // True when s ends with the terminator (either order for a CR/LF pair);
    // termLen returns the length of the terminator found.
    bool EndsWithTerminator(const QByteArray& s, int& termLen) const;

    mutable std::recursive_mutex FCritSect;
    TSerialPort FPort;
    TRs232Port FComPort = rsCOM1;
    uint32_t FBaudRate = 9600;
    TRs232Parity FParity = rsNone;
    uint8_t FStopBits = 1;
    uint8_t FDataBits = 8;
    TRs232Protocol FProtocol = rsNoProtocol;
    QString FDeviceName;
    uint32_t FReadTimeOut = 1000;
    QByteArray FEndOfSeq;
};
