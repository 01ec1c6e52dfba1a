#pragma once
// TCP client links: TLANDevice (the link the drivers use) and TExtLANDevice (a
// TCP link with a connect time-out), over POSIX sockets. Every wait is a
// poll() with a time limit; nothing spins.
//
// Both links keep their error code until it is cleared: while ErrorCode is not
// 0 they neither open nor transfer. Neither link holds a lock: a link shared
// by several threads must be serialised by its owner.
#include "links/CommIFace.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

// A TCP client socket on a POSIX descriptor. The descriptor is non-blocking
// inside; the calls block their caller up to the limits they are given.
class TTcpClientSocket {
public:
    TTcpClientSocket() = default;
    virtual ~TTcpClientSocket();
    TTcpClientSocket(const TTcpClientSocket&) = delete;
    TTcpClientSocket& operator=(const TTcpClientSocket&) = delete;

    // Remote end. The address (dotted IPv4) is used when set, else the host name.
    QString Host;
    QString Address;
    int Port = 0;

    // Connects within timeoutMs; false on any failure (the socket stays closed).
    bool Connect(int timeoutMs);
    // A connect that never waits: StartConnect begins it (1 connected at
    // once, 0 under way, -1 failed: the socket closed), ConnectProgress
    // looks at one under way (the same answers; never waits either).
    int StartConnect();
    int ConnectProgress();
    void Close();
    bool Active() const { return FHandle >= 0; }
    bool Connected() const { return FHandle >= 0 && FConnected; }
    int Handle() const { return FHandle; }

    // Bytes that can be read without waiting; -1 on a socket failure.
    int Pending() const;
    // Waits until data (or the end of the stream) can be read: 1 ready,
    // 0 time-out, -1 failure.
    int WaitReadable(int timeoutMs) const;
    // Reads what is there, at most maxLen bytes: count, 0 when nothing is
    // pending, -1 on failure or when the peer closed the connection.
    int64_t ReadSome(char* buf, size_t maxLen);
    // Looks at up to maxLen pending bytes without taking them (same results).
    int64_t Peek(char* buf, size_t maxLen) const;
    // Writes all bytes, waiting at most timeoutMs for room each time; false on failure.
    bool WriteAll(const char* buf, size_t len, int timeoutMs);
    // The peer has closed or reset the connection (seen whether or not
    // bytes are still pending); true for a closed socket.
    bool PeerClosed() const;
    // The connection has failed (reset by the peer, or closed both ways);
    // true for a closed socket. A peer that has only closed its side is not
    // a failure here.
    bool Broken() const;

    // Replies that come too late. A read that ended without its reply (a
    // time-out, or an answer of the wrong shape) leaves that reply on its
    // way, and it must not be taken as the answer to the next request.
    // AStillDueMs: how much longer the peer may still send it (0: it is
    // merely late from now on). Connecting and closing forget it.
    void MarkReplyOverdue(uint32_t AStillDueMs = 0);
    bool ReplyOverdue() const { return FReplyOverdue; }
    void ForgetOverdueReply() { FReplyOverdue = false; }
    // Before the next request: drops what arrives until a complete line (by
    // AEOS) has come and ALineQuietMs have passed without data, or, once the
    // time the reply was still due has passed, until OverdueQuietMs have
    // passed without data; never longer than ABoundMs. Nothing happens when
    // no reply is overdue. False when the socket failed or the peer closed.
    // ALineSeen, when given, tells whether a complete line was dropped.
    bool DiscardOverdueReply(TEndOfSequence AEOS, uint32_t ABoundMs, uint32_t ALineQuietMs = 20,
                             bool* ALineSeen = nullptr);
    static constexpr uint32_t OverdueQuietMs = 200;

protected:
    // Waits for a connect in progress: true when it completed without error.
    bool FinishConnect(int timeoutMs);
    // The end of a connect under way by the poll for writing (its result and
    // events): true when it completed without error, else the socket closed.
    bool ConnectOutcome(int PollResult, short Events);
    void MarkConnected(bool v) { FConnected = v; }

private:
    int FHandle = -1;
    bool FConnected = false;
    bool FReplyOverdue = false;
    int64_t FOverdueUntil = 0;   // real ms until which the overdue reply may still come
};

// The client socket of TLANDevice (blocking client type).
class TClientSocket : public TTcpClientSocket {};

// TCP client with a connect time-out.
class TExtendedTcpClient : public TTcpClientSocket {
public:
    // Blocking client (the case of TExtLANDevice) or non-blocking client.
    bool BlockMode = true;
    // Remote end as the client keeps it: one host text and a port text.
    QString RemoteHost;
    QString RemotePort;

    bool IsConnected() const { return FIsConnected; }
    bool NonBlockingModeRequested() const { return FNonBlockingModeRequested; }
    bool NonBlockingModeSuccess() const { return FNonBlockingModeSuccess; }

    // Connects within Timeout ms; result and IsConnected tell whether it worked.
    bool ConnectWithTimeout(int32_t Timeout);
    // Plain connect (waits up to 20 s); clears the non-blocking request afterwards.
    bool Open();
    void Close();

private:
    void ApplyRemote();
    bool FIsConnected = false;
    bool FNonBlockingModeRequested = false;
    bool FNonBlockingModeSuccess = false;
};

// The TCP link used by the drivers (control box, measuring unit, detector).
class TLANDevice : public TCommIFace {
public:
    explicit TLANDevice(TComponent* AOwner = nullptr);
    ~TLANDevice() override;
    QString ClassName() const override { return QStringLiteral("TLANDevice"); }

    const QString& Host() const { return FHost; }
    void SetHost(const QString& Value);
    const QString& Address() const { return FAddress; }
    void SetAddress(const QString& Value);
    int32_t Port() const { return FPort; }
    void SetPort(int32_t Value);
    TClientSocket* ClientSocket() const { return FSocket.get(); }

    void Open(bool WithPing = false) override;
    void Close(bool ForceIt = false) override;
    bool ClearBuff() override;
    void ReadCh(char& ch) override;
    void WriteCh(char ch) override;
    void SendStr(const QByteArray& AString) override;
    void ReceiveStr(QByteArray& AString) override;
    // Reads pending bytes until MaxLength bytes arrived or TimeOut ms pass
    // without data; MaxLength returns the count. 0 complete, 3 silence,
    // 14 socket failure.
    void ReceiveData(void* Rec, uint16_t& MaxLength) override;
    bool Present() override;

    using TCommIFace::SendData;
    // Sends MaxLength bytes of Rec and, with WithEOS, the terminator text.
    void SendData(const void* Rec, uint16_t& MaxLength, bool WithEOS);

    // Longest line a receive collects before it gives up (error 3).
    static constexpr int MaxLineLength = 1 << 20;

    // True after a receive ended in a time-out: the reply may still be on its
    // way and must not be taken as the answer to the next request. Cleared
    // by DiscardOverdueReply, a complete receive, Open and Close (the rule
    // itself lives in the socket, TTcpClientSocket::DiscardOverdueReply).
    bool ReplyOverdue() const { return FSocket->ReplyOverdue(); }
    // Before the next request after a time-out: drops the overdue reply,
    // ending AQuietMs after a complete line of it, else after a short quiet
    // window (TTcpClientSocket::OverdueQuietMs); never longer than ABoundMs.
    // Nothing happens when no reply is overdue. Keeps ErrorCode unless the
    // socket fails (14). True when a complete line of it was dropped.
    bool DiscardOverdueReply(uint32_t ABoundMs, uint32_t AQuietMs = 20);
    // A reply that came was not the answer to its request (wrong shape): the
    // real one may still come, and the next request discards it first.
    void MarkReplyOverdue() { FSocket->MarkReplyOverdue(); }
    // A read that got nothing where nothing had been asked for (a greeting
    // that did not come) leaves no reply overdue.
    void ForgetOverdueReply() { FSocket->ForgetOverdueReply(); }
    // False when the link is closed, failed (code 14), or the peer has
    // closed the connection (seen without taking pending bytes).
    bool ConnectionAlive() const;

private:
    int ConnectLimitMs() const;
    // A complete line came with the peer's close: the close is reported by
    // the next receive.
    bool FClosedAfterLine = false;
    QString FHost;
    QString FAddress;
    int32_t FPort = 0;
    std::unique_ptr<TClientSocket> FSocket;
};

// A second TCP link on TExtendedTcpClient; recognised by the control box
// driver's buffer clearing, used by no driver for transfers.
class TExtLANDevice : public TCommIFace {
public:
    explicit TExtLANDevice(TComponent* AOwner = nullptr);
    ~TExtLANDevice() override;
    QString ClassName() const override { return QStringLiteral("TExtLANDevice"); }

    const QString& Host() const { return FHost; }
    void SetHost(const QString& Value);
    const QString& Address() const { return FAddress; }
    void SetAddress(const QString& Value);
    int32_t Port() const { return FPort; }
    void SetPort(int32_t Value);
    TExtendedTcpClient* ClientSocket() const { return FClient.get(); }

    void Open(bool WithPing = false) override;
    void Close(bool ForceIt = false) override;
    bool ClearBuff() override;
    void ReadCh(char& ch) override;
    void WriteCh(char ch) override;
    void SendStr(const QByteArray& AString) override;
    void ReceiveStr(QByteArray& AString) override;
    // Waits (checking every 10 ms, at most TimeOut ms) until MaxLength bytes
    // can be read (at most 5000 are looked at); a short block is error 14.
    void ReceiveData(void* Rec, uint16_t& MaxLength) override;
    bool Present() override;

private:
    QString FHost;
    QString FAddress;
    int32_t FPort = 0;
    std::unique_ptr<TExtendedTcpClient> FClient;
};
