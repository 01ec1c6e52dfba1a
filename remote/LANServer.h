#pragma once
// TLANServer: the TCP server link through which a remote controller reaches
// the remote interpreter. It listens on a port, takes what clients send and
// hands it, line by line, to the interpreter's thread (ReceiveStr); replies go
// back with the line end appended (SendStr).
//
// One thread of the link accepts and reads every connection (POSIX sockets,
// poll()). Received bytes are kept per connection until the line end (EOS;
// with CR LF a lone LF ends a line too); the complete lines of one read make
// one message, joined with ";" (empty lines are skipped), and the message
// keeps where it joined them (ReceivedLineJoins): the parser takes each line
// in the remote state it begins in, as if it had come alone. Text without a line
// end is served as a message once the connection has been quiet for
// QuietTimeMs (clock of platform/Clock.h); the line end that follows such text
// alone comes as an empty message (the text before it is complete). A line of MaxLineLength bytes or
// more is dropped whole, up to and including its line end, however the client
// pauses in it, unless it is quiet for MaxWaitTime first (the link's wait:
// what the client sends after such a quiet begins a line of its own; with an
// infinite wait only the line end or the client's end ends it); at its end a
// receive reports ceServerLineTooLong once (with whether it held a quote,
// ReceivedQuoteLost, and whether it ended with a line end, ReceivedEndsLine)
// and the link goes on serving. A quiet is judged on the clock when the
// connection is looked at, and before the next bytes of the client are taken.
//
// Messages wait in a queue (appended, never replaced, at most
// MaxQueuedMessages) until ReceiveStr takes them; a reply goes to the connection that sent the last message taken
// (before any message, to the first connection). Replies to a connection that
// is gone are dropped without an error.
//
// At most MaxClients connections are kept: one made while that many are open
// is closed at once. When the process has no descriptor left to accept with
// (EMFILE, ENFILE), the waiting connection is taken with a descriptor held in
// reserve and closed; failing that, the listening socket rests for
// AcceptRestMs, so that the thread never spins on a connection it cannot take.
//
// Every operation may be called from any thread. The link must outlive every
// user: a parser using it is deactivated (or destroyed) first.
#include "links/CommIFace.h"
#include "links/LANServerLink.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Error codes of the server, kept apart from the other links' codes.
enum : uint16_t {
    ceServerNoData = 20,        // nothing arrived within MaxWaitTime
    ceServerLineTooLong = 21,   // a line of MaxLineLength bytes or more was dropped
};

class TLANServer : public TCommIFace, public ILANServerLink {
public:
    static constexpr int MaxLineLength = 2000;
    // While this many messages wait, no client is read (TCP holds the rest back).
    static constexpr int MaxQueuedMessages = 100;
    static constexpr uint32_t QuietTimeMs = 100;
    static constexpr int MaxClients = 64;
    static constexpr int AcceptRestMs = 100;
    static constexpr uint32_t InfiniteWait = 0xFFFFFFFF;

    explicit TLANServer(TComponent* AOwner = nullptr);
    ~TLANServer() override;
    QString ClassName() const override { return QStringLiteral("TLANServer"); }

    // --- ILANServerLink ---
    QString LinkName() const override { return Name(); }
    // The listening socket's port while open, else the configured port.
    int Port() const override;
    // Stores the port for the next Open.
    void SetPort(int Value) override;
    // The open socket's local address (empty when closed): the address it
    // listens on, or the host's first address when it listens on all.
    QString LocalAddress() const override;
    TEndOfSequence EOS() const override { return TCommIFace::EOS(); }
    void SetEOS(TEndOfSequence Value) override { TCommIFace::SetEOS(Value); }

    // The local host name while open, else empty.
    QString LocalHost() const;
    // How long ReceiveStr waits, ms (InfiniteWait when created).
    uint32_t MaxWaitTime() const { return FMaxWaitTime.load(); }
    void SetMaxWaitTime(uint32_t Value) { FMaxWaitTime.store(Value); }
    // The address to listen on for the next Open: empty for all of the
    // host's addresses, or a dotted IPv4 address (tests use 127.0.0.1).
    QString ListenAddress() const;
    void SetListenAddress(const QString& Value);
    // Open, listening on the port and the address set for the next Open:
    // opening it again would change nothing but end its connections.
    bool OpenAsSet() const;

    // Connections open now, messages waiting to be received, and the bytes
    // read from all clients since the link was created.
    int ConnectionCount() const;
    // The address and port ("127.0.0.1:40312") of the client whose message
    // was received last, even when it has gone since; empty before any.
    QString ClientAddress() const;
    int PendingMessages() const;
    // The positions of the ";" that joined the lines of the message that
    // ReceiveStr gave last, in order (empty for a message of one line).
    std::vector<qsizetype> ReceivedLineJoins() const;
    // The connection that sent the message ReceiveStr gave last, or the line
    // it reported too long (a number of its own for each connection of the
    // link's life; 0 before any), and
    // whether that message (or line too long) ended with a line end (a text
    // served after a quiet time, or at the client's end, does not).
    uint64_t ReceivedClient() const;
    bool ReceivedEndsLine() const;
    // Whether the line ReceiveStr reported too long held a quote (a quoted
    // text may have begun or ended in what was lost).
    bool ReceivedQuoteLost() const;
    // The first byte of the line too long (0 when unknown).
    uint8_t ReceivedLostLineStart() const;
    // Replies go to the connection Serial (ReceivedClient) from now on, until
    // the next message is received; dropped when it is gone.
    void ReplyToClient(uint64_t Serial);
    // Bytes read from the clients so far, counted as they are read, before
    // their lines are queued (a reply to them never comes before their count).
    uint64_t BytesReceived() const { return FBytesReceived.load(); }
    // The tick at which the reading thread last looked at the quiet of every
    // connection (it looks every 20 ms while one holds text without a line
    // end or drops a line too long, else when something happens).
    uint32_t QuietLookedAt() const { return FQuietLookedAt.load(); }

    // --- TCommIFace ---
    // Closes first when open; listens on Port. A failure leaves the link closed
    // with ErrorCode ceConnectionFailure.
    void Open(bool WithPing = false) override;
    // Ends every connection and the reading thread; a waiting receive returns.
    void Close(bool ForceIt = false) override;
    // The text and the line end to the reply connection. ErrorCode 0 when sent
    // or dropped (no connection), ceTimeOut when the client took nothing for
    // TimeOut ms, ceConnectionFailure when the connection failed; a
    // connection that fails or times out is ended.
    void SendStr(const QByteArray& AString) override;
    // Waits up to MaxWaitTime for a message: ErrorCode 0 with its text,
    // ceServerLineTooLong (once per dropped line) or ceServerNoData with an
    // empty text. A closed link returns at once with ceServerNoData.
    void ReceiveStr(QByteArray& AString) override;
    // MaxLength bytes of Rec to the reply connection.
    void SendData(const void* Rec, uint16_t& MaxLength) override;
    // The next message's bytes, at most MaxLength (the rest stays for the next
    // call); MaxLength returns the count (0 and ceServerNoData when none).
    void ReceiveData(void* Rec, uint16_t& MaxLength) override;

private:
    struct TConnection;
    struct TMessage {
        std::shared_ptr<TConnection> From;
        QByteArray Text;
        bool LineTooLong = false;
        std::vector<qsizetype> Joins;  // where Text joined two lines with ";"
        bool EndsLine = true;          // Text ended with a line end
        bool QuoteLost = false;        // a line too long held a quote
        uint8_t FirstByte = 0;         // and began with this byte
    };

    void Run();
    void Wake();
    // False when no connection could be taken for want of descriptors.
    bool AcceptClients();
    // Takes the waiting connection with the reserve descriptor and ends it:
    // 1 one ended, 0 none was waiting, -1 no descriptor for it either.
    int RefuseWithReserve();
    void ReadClient(const std::shared_ptr<TConnection>& c);
    // The complete lines in c's buffer as one message; partial text kept.
    void TakeLines(const std::shared_ptr<TConnection>& c);
    void ServeRest(const std::shared_ptr<TConnection>& c);
    // c has been quiet long enough at Now for what it holds to be served:
    // text without a line end after QuietTimeMs, a line too long being
    // dropped after MaxWaitTime.
    bool QuietEnds(const TConnection& c, uint32_t Now) const;
    void Push(TMessage m);
    // Waits up to MaxWaitTime for a message; false when none came.
    bool WaitMessage(std::unique_lock<std::mutex>& lock);
    std::shared_ptr<TConnection> ReplyConnection();
    uint16_t Write(const std::shared_ptr<TConnection>& c, const QByteArray& data);
    void StopThread();

    mutable std::mutex FLock;
    std::condition_variable FArrived;
    std::deque<TMessage> FQueue;
    std::vector<std::shared_ptr<TConnection>> FConnections;
    std::weak_ptr<TConnection> FReplyTo;
    bool FReplyToSet = false;
    QString FReplyPeer;
    std::vector<qsizetype> FReceivedJoins;
    uint64_t FReceivedClient = 0;
    bool FReceivedEndsLine = true;
    bool FReceivedQuoteLost = false;
    uint8_t FReceivedLostFirst = 0;
    uint64_t FSerials = 0;  // the reading thread's
    bool FClosed = true;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::mutex FWakeLock;  // the wake pipe's descriptors
    int FListenFd = -1;
    int FReserveFd = -1;  // held so that a connection can be refused at the descriptor limit
    int FWake[2] = {-1, -1};
    int FPort = 0;
    int FBoundPort = 0;
    QString FBoundAddress;
    QString FListenAddress;
    std::atomic<uint32_t> FMaxWaitTime{InfiniteWait};
    std::atomic<uint64_t> FBytesReceived{0};
    std::atomic<uint32_t> FQuietLookedAt{0};
};
