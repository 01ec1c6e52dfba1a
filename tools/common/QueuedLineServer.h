#pragma once
// The TCP side of the line-protocol simulators: a listener on 127.0.0.1, one
// thread of its own over plain POSIX sockets that poll()s the listener, the
// clients and a wake pipe, cuts what it reads into lines and writes each
// client's queue of timed output pieces when they fall due.
//
// The owning simulator lends its mutex: the hooks run on the server thread
// with it held, and every call here but Start/Stop/WaitIdle/SetListening/
// DropClients expects the caller to hold it. The simulator decides what to
// answer and when; the server only delivers the queued pieces in order, each
// no earlier than its due time.
#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TQueuedLineServer {
public:
    struct TChunk {
        int64_t DueMs = 0;   // milliseconds since Start (NowMs)
        QByteArray Data;
    };
    struct TClient {
        int Fd = -1;
        int Number = 0;   // its place among the connections accepted (1: the first)
        QByteArray InBuf;
        std::deque<TChunk> Out;
    };
    enum class TLineEnd {
        LF,        // lines end in LF; a CR before it is dropped; empty lines count
        CRorLF,    // lines end in CR, LF or CR LF; empty lines are skipped
    };
    // A new connection (it may queue a greeting).
    using TAcceptHook = std::function<void(TClient&)>;
    // One received line without its terminator; false drops the connection.
    using TLineHook = std::function<bool(TClient&, const QByteArray&)>;

    // Longer input without a line end is dropped.
    static constexpr int MaxLine = 4096;

    explicit TQueuedLineServer(std::mutex& mutex) : FMutex(mutex) {}
    ~TQueuedLineServer();
    TQueuedLineServer(const TQueuedLineServer&) = delete;
    TQueuedLineServer& operator=(const TQueuedLineServer&) = delete;

    // Set before Start.
    void SetLineEnd(TLineEnd e) { FLineEnd = e; }
    void SetNoDelay(bool v) { FNoDelay = v; }
    void SetHooks(TAcceptHook onAccept, TLineHook onLine);

    // Listens on 127.0.0.1:port (0: a free port) and starts the thread.
    bool Start(uint16_t port = 0);
    void Stop();
    bool Running() const { return FThread.joinable(); }
    uint16_t Port() const { return FPort; }

    // Real milliseconds since Start.
    int64_t NowMs() const;
    // Signalled (with the lent mutex) after each accept, each read, a change
    // of listening and dropped clients.
    std::condition_variable& Changed() const { return FChanged; }

    // Stops listening (connects are refused) or listens again on the same
    // port; waits for the server thread (waitMs). False when not running or
    // the port could not be taken again.
    bool SetListening(bool listening, int waitMs);
    // Stops answering connects (as a powered-off peer: no refusal, no reset,
    // a connect waits until its own limit) or answers them again. The
    // listener stays but takes no connection, and its queue is filled with
    // connections of the server's own, so the system drops the others'
    // requests; answering again closes those and takes connections again.
    // False when not running or the queue could not be filled.
    bool SetAnswering(bool answering);
    // Shuts every connection down at once; the server thread forgets them
    // when it next looks. Caller holds the mutex.
    void ShutdownClients();
    // Closes every connection on the server thread and waits for it (waitMs).
    void DropClients(int waitMs);

    // Connections accepted since Start and open now. Caller holds the mutex.
    int AcceptCount() const { return FAccepted; }
    int OpenCount() const;
    // Some open connection still has output queued. Caller holds the mutex.
    bool OutputQueued() const;
    // The pieces of open connections due at or after FromMs (a simulator's
    // held replies), and making them due now. Caller holds the mutex.
    int QueuedFrom(int64_t FromMs) const;
    void MakeDueNow(int64_t FromMs);

    // Waits until every byte sent to the server so far has been read and
    // handled (real time limit); true when idle.
    bool WaitIdle(int timeoutMs) const;

private:
    void Run();
    void Wake();
    bool OpenListener();
    void CloseListener();
    void AcceptClients();
    void ReadClient(TClient& c);
    void Flush(TClient& c);
    static void CloseClient(TClient& c);

    std::mutex& FMutex;
    mutable std::condition_variable FChanged;
    std::thread FThread;
    TAcceptHook FOnAccept;
    TLineHook FOnLine;
    TLineEnd FLineEnd = TLineEnd::LF;
    bool FNoDelay = false;
    bool FStop = false;
    bool FBusy = false;
    int FWake[2] = {-1, -1};
    int FListenFd = -1;
    bool FListening = false;
    bool FWantListening = false;   // applied by the server thread
    bool FListenFailed = false;
    bool FDropAll = false;
    bool FAccepting = true;          // the listener's connections are taken
    std::vector<int> FQueueFill;     // connections of our own that fill its queue
    uint16_t FPort = 0;
    int64_t FStartMs = 0;
    std::vector<TClient> FClients;
    int FAccepted = 0;
};
