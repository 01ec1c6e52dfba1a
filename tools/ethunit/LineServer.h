#pragma once
// A small TCP line server on 127.0.0.1 for instrument simulators and link
// tests: one thread of its own over POSIX sockets, poll() waits, any number
// of clients. Received bytes are cut into lines at LF (a CR before it is
// dropped unless SetKeepCR); each line goes to the handler, which runs on the server thread
// and may answer with Send. Every received line is also recorded.
#include <QByteArray>
#include <QList>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TLineServer {
public:
    // Called on the server thread for each line (without terminator) of a client.
    using THandler = std::function<void(int Client, const QByteArray& Line)>;

    TLineServer() = default;
    ~TLineServer();
    TLineServer(const TLineServer&) = delete;
    TLineServer& operator=(const TLineServer&) = delete;

    void SetHandler(THandler h);
    // The handler gets each line with the CR before its LF kept (the record
    // keeps it without): for a protocol whose lines carry counted bytes,
    // where a bare LF and CR LF are different data. Set before Start.
    void SetKeepCR(bool v);
    // Listens on 127.0.0.1:port (0: a free port) and starts the thread.
    bool Start(uint16_t port = 0);
    void Stop();
    uint16_t Port() const { return FPort; }

    // Raw bytes to one client (-1: to every connected client). Thread-safe.
    void Send(int Client, const QByteArray& Bytes);
    // Closes every client connection (the listener stays).
    void DropClients();
    // Shuts one client's connection down without waiting (may be called from
    // the handler); the server forgets it at its next turn.
    void ShutdownClient(int Client);
    int ClientCount() const;
    int AcceptCount() const;

    // Lines received so far (all clients, arrival order).
    QList<QByteArray> Lines() const;
    void ClearLines();
    // Waits until at least count lines have been received (real time).
    bool WaitForLines(int count, int timeoutMs = 5000) const;

    // Longest line kept; longer input is cut into pieces of this size.
    static constexpr int MaxLine = 64 * 1024;

private:
    void Run();
    void Wake();
    struct TClient {
        int Fd = -1;
        int Id = 0;
        QByteArray Buffer;
    };
    THandler FHandler;
    bool FKeepCR = false;
    int FListen = -1;
    int FWake[2] = {-1, -1};
    uint16_t FPort = 0;
    std::thread FThread;
    bool FStop = false;        // under FLock
    bool FDropAll = false;     // under FLock
    mutable std::mutex FLock;
    mutable std::condition_variable FCond;
    std::vector<TClient> FClients;  // under FLock
    int FNextId = 1;
    int FAccepted = 0;
    QList<QByteArray> FLines;
};
