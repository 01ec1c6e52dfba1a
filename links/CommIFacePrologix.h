#pragma once
// Links through a GPIB-LAN adapter: a small box that is a GPIB controller on
// one side and a TCP server on the other, taking its own commands as text
// lines beginning with "++". TPrologixIEEEController is the board side (one
// TCP connection to the adapter), TPrologixIEEEDevice one instrument address
// behind it. The controller acts for Device (the device that opened or got
// an address last) and reports through its Error.
#include "links/CommIFaceGPIB.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

class TTcpClientSocket;
class TPrologixIEEEDevice;

// Takes the end of a reply by the terminator AEOS: true when AText (what has
// arrived so far) is complete; it is then cut at its first terminator (what
// followed in the same read, such as a doubled copy, is dropped). With eosEOI
// and eosNone any non-empty text is complete.
bool PrologixReplyComplete(QByteArray& AText, TEndOfSequence AEOS);

class TPrologixIEEEController : public TPC488Controller {
public:
    static constexpr int DefaultPort = 1234;
    // Probe and connect limits of the connecting constructor and of Open.
    static constexpr uint32_t ProbeTimeOutMs = 1000;
    static constexpr int ConnectTimeOutMs = 2000;

    // Probes the adapter at the default address and connects when it answers
    // (bounded by the probe and connect limits); otherwise Device's error 3.
    explicit TPrologixIEEEController(TComponent* AOwner = nullptr);
    // The same with the given address, without connecting.
    TPrologixIEEEController(TComponent* AOwner, const QString& pIPAddr);
    ~TPrologixIEEEController() override;
    QString ClassName() const override { return QStringLiteral("TPrologixIEEEController"); }

    const QString& IPAddress() const { return FIPAddress; }
    void SetIPAddress(const QString& Value) { FIPAddress = Value; }
    int Port() const { return FPort; }
    void SetPort(int Value) { FPort = Value; }
    // Limit of the byte-wise reads (binary receive, serial poll); 6000 ms.
    int StreamTimeOutMs = 6000;
    bool Connected() const;

    void Open(bool WithPing = false) override;
    void Close(bool ForceIt = false) override;
    void SetBoardParams(TPC488BoardNr ABoardNr) override;
    void SendStr(const QByteArray& AString) override;
    void ReceiveStr(QByteArray& AString) override;
    void SendData(const void* Rec, uint16_t& MaxLength) override;
    void ReceiveData(void* Rec, uint16_t& MaxLength) override;
    void GetSerialPollByte(uint8_t& AByte) override;
    bool ClearBuff() override;
    bool Present() override { return true; }
    // Waits with events processed.
    void Sleep(uint32_t ms) override;
    // The connection to the adapter without waiting: begun by the first
    // call, looked at by the later ones; given up when not made within
    // ConnectTimeOutMs. Ready once it is made ("++mode 1" sent); Open then
    // probes and connects nothing.
    TConnectAhead ConnectAhead() override;
    // Connections to the adapter begun (by Open, the connecting constructor
    // or ConnectAhead), and of them and the reachability probes those that
    // waited on the application's main thread.
    int ConnectAttempts() const { return FConnectAttempts.load(std::memory_order_relaxed); }
    int MainThreadWaits() const { return FMainThreadWaits.load(std::memory_order_relaxed); }
    // Base keys, "IPAddress" and "Port".
    void LoadSettings(const QString& AIniFile, const QString& ASection) override;
    void StoreSettings(const QString& AIniFile, const QString& ASection) override;

private:
    QByteArray EndOfSeq() const;
    // Connects to the adapter and sends "++mode 1" CR; false on failure.
    bool Connect();
    // Sends the bytes; false (socket closed) on failure, also when the
    // adapter had already closed the connection or reset it on the write.
    bool Write(const QByteArray& ABytes);
    void Fail();
    // A read or poll got no answer in time: the answer may still come at any
    // time, so the connection is closed (the next Open connects again).
    void AnswerOverdue();
    // Before a read or poll: drops what is pending (a doubled answer).
    void DropStaleInput();
    // The reachability probe of Open and the connecting constructor.
    bool Probe();
    // A wait for the adapter (a probe, a connect that waits) counted when
    // it is made on the main thread.
    void NoteWait();
    // A new connection's start: the socket closed and aimed at the adapter.
    void AimSocket();
    QString FIPAddress;
    int FPort = DefaultPort;
    std::unique_ptr<TTcpClientSocket> FSocket;
    int64_t FAheadSince = -1;  // ConnectAhead's connection under way since (monotonic ms); -1 none
    std::atomic<int> FConnectAttempts{0};
    std::atomic<int> FMainThreadWaits{0};
};

class TPrologixIEEEDevice : public TPC488Device {
public:
    explicit TPrologixIEEEDevice(TComponent* AOwner = nullptr);
    QString ClassName() const override { return QStringLiteral("TPrologixIEEEDevice"); }

    // Line end after every text to the adapter, set from EOS.
    const QByteArray& EndOfSeq() const { return FEndOfSeq; }

    TPrologixIEEEController* Controller() const { return FPrologix; }
    void SetGPIBBoard(TPC488Controller* AController) override;

    void Open(bool WithPing = false) override;
    void Close(bool ForceIt = false) override;
    void SendStr(const QByteArray& AString) override;
    void ReceiveStr(QByteArray& AString) override;
    void SendData(const void* Rec, uint16_t& MaxLength) override;
    void ReceiveData(void* Rec, uint16_t& MaxLength) override;
    bool ClearBuff() override;
    bool Present() override;
    // The adapter's connection (its controller's); Ready without a controller.
    TConnectAhead ConnectAhead() override;
    void SetSerialPollByte(uint8_t) override {}
    void SetEOS(TEndOfSequence Value) override;
    void SetGPIBAddress(TGpibAddress Value) override;
    // Sets the code on the controller too.
    void Error(uint16_t AnErrorCode) override;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void UpdateEndOfSeq();
    // The adapter's link is in error (a failure since it was last opened):
    // this device takes its code, and the transfer is not made.
    bool AdapterInError();
    QByteArray FEndOfSeq;
    TPrologixIEEEController* FPrologix = nullptr;
};
