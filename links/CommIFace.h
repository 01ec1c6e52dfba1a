#pragma once
// The common base of every instrument link: line terminator, error code of the
// last operation, time-out, and the recording of sent and received lines into
// two debug queues.
//
// Transports override the transfer operations and call the base SendStr and
// ReceiveStr after their own transfer (whatever its outcome) so that the line
// is recorded. Links never throw for transfer failures: the outcome is
// ErrorCode (see the codes below).
#include "platform/Component.h"
#include "platform/Messages.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

class TStrQueueList;

// Kind of a link; stored as its ordinal (0..3) in settings files.
enum TComDevice { dvRS232, dvGPIB, dvLAN, dvPrologix };

// Line terminator of a link (ordinals 0..6).
enum TEndOfSequence { eosCR, eosLF, eosCRLF, eosEOI, eosEOILF, eosEOT, eosNone };

// Terminator text of a value: CR; LF; CR LF; empty (EOI line); LF; char 4; empty.
QByteArray EOSToString(TEndOfSequence AEOS);

// Error codes of the link family (ErrorCode).
enum : uint16_t {
    ceOK = 0,
    ceTimeOut = 3,              // no complete reply within TimeOut / bus time-out
    ceSerialPollFailed = 4,     // GPIB controller links
    ceBinarySendFailed = 6,     // GPIB board link
    ceBinaryReceiveFailed = 7,  // GPIB board link
    cePortNotAvailable = 8,     // RS-232: the port cannot be opened
    ceNoGPIBBoard = 12,         // GPIB device link without a board
    ceNoGPIBController = 13,    // GPIB device link without a controller
    ceConnectionFailure = 14,   // TCP: unreachable, refused, socket failure
};

class TCommIFace : public TComponent {
public:
    explicit TCommIFace(TComponent* AOwner = nullptr);
    ~TCommIFace() override;
    QString ClassName() const override { return QStringLiteral("TCommIFace"); }

    // --- properties ---
    // Milliseconds; each transport states how it applies it (as a rule the
    // longest silence a receive waits for). Default 1000.
    uint16_t TimeOut() const { return FTimeOut.load(std::memory_order_relaxed); }
    void SetTimeOut(uint16_t Value) { FTimeOut.store(Value, std::memory_order_relaxed); }

    TEndOfSequence EOS() const { return FEOS.load(std::memory_order_relaxed); }
    // Terminator text of EOS.
    QByteArray EOSString() const { return EOSToString(EOS()); }

    // Free description of the connected instrument; used by no operation.
    QByteArray DeviceInfo;

    // Trace switches: when not 0, received (Input) or sent (Output) lines are
    // recorded in DbgInpQueue / DbgOutQueue. Only zero or not matters.
    HWND Input() const { return FInput.load(std::memory_order_relaxed); }
    void SetInput(HWND Value) { FInput.store(Value, std::memory_order_relaxed); }
    HWND Output() const { return FOutput.load(std::memory_order_relaxed); }
    void SetOutput(HWND Value) { FOutput.store(Value, std::memory_order_relaxed); }

    // Result of the last operation that set it; 0 means success.
    uint16_t ErrorCode() const { return FErrorCode.load(std::memory_order_relaxed); }
    bool IsOpen() const { return FIsOpen.load(std::memory_order_relaxed); }
    // Tick count of the last successful Open (0 when never opened).
    uint32_t OpenTicks() const { return FOpenTicks.load(std::memory_order_relaxed); }

    // The two debug queues, owned by the link, each with its own lock.
    TStrQueueList* DbgInpQueue() const { return FDbgInpQueue.get(); }
    TStrQueueList* DbgOutQueue() const { return FDbgOutQueue.get(); }

    // --- virtual operations, in slot order ---
    // Stores AnErrorCode in ErrorCode; every transport reports through it.
    virtual void Error(uint16_t AnErrorCode);
    // Base: marks the link open and stamps OpenTicks. WithPing asks a network
    // transport to test the host's reachability first.
    virtual void Open(bool WithPing = false);
    // Base: marks the link closed and clears ErrorCode.
    virtual void Close(bool ForceIt = false);
    // Discards what was received and not yet read. Base: True.
    virtual bool ClearBuff();
    virtual void ReadCh(char& ch);
    virtual void WriteCh(char ch);
    // Sends one line (the transport appends the terminator). Base: records it.
    virtual void SendStr(const QByteArray& AString);
    // Receives one line without its terminator. Base: records it.
    virtual void ReceiveStr(QByteArray& AString);
    // Binary block transfer; MaxLength returns the count. Base: MaxLength := 0.
    virtual void SendData(const void* Rec, uint16_t& MaxLength);
    virtual void ReceiveData(void* Rec, uint16_t& MaxLength);
    // True when the instrument or connection is there. Base: True.
    virtual bool Present();
    // Suspends the calling thread without processing messages.
    virtual void Sleep(uint32_t ms);
    // Settings of the link in a section of the settings file. Base: nothing.
    virtual void LoadSettings(const QString& AIniFile, const QString& ASection);
    virtual void StoreSettings(const QString& AIniFile, const QString& ASection);
    // Setter of EOS. Base: stores the value.
    virtual void SetEOS(TEndOfSequence Value);

    // The connection Open would make, readied without waiting, for a caller
    // that must not wait for an instrument that may be gone (the window's
    // thread): the first call starts it, later calls look at it. Ready: Open
    // finds it made and waits for no connection; UnderWay: ask again later;
    // Failed: refused, broken or not made within the link's connect limit
    // (the link is then in error until it is opened again). Base: Ready (a
    // link that connects over the network in Open answers for its own, as
    // the GPIB-LAN adapter's links do).
    enum class TConnectAhead { Ready, UnderWay, Failed };
    virtual TConnectAhead ConnectAhead() { return TConnectAhead::Ready; }

protected:
    // Marks the link open/closed without the side effects of Open/Close.
    void SetIsOpen(bool Value) { FIsOpen.store(Value, std::memory_order_relaxed); }
    // The trace line of a text: ten-digit elapsed milliseconds since OpenTicks,
    // ": ", the text.
    QString TraceLine(const QByteArray& AString) const;

private:
    std::atomic<uint16_t> FTimeOut{1000};
    std::atomic<TEndOfSequence> FEOS{eosCRLF};
    std::atomic<uint32_t> FOpenTicks{0};
    std::atomic<HWND> FInput{0};
    std::atomic<HWND> FOutput{0};
    std::atomic<uint16_t> FErrorCode{0};
    std::unique_ptr<TStrQueueList> FDbgInpQueue;
    std::unique_ptr<TStrQueueList> FDbgOutQueue;
    std::atomic<bool> FIsOpen{false};
};
