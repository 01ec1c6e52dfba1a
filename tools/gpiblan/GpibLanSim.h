#pragma once
// A simulated GPIB-LAN adapter with instruments behind it, on a TCP port of
// 127.0.0.1, served by a thread of its own over plain POSIX sockets.
//
// Lines end in CR, LF or CR LF. Lines beginning with "++" are the adapter's
// own commands: logged and applied ("++addr", "++eos", "++auto", "++mode",
// "++read_tmo_ms", "++loc", "++lon", "++clr" - several may share a line).
// "++read eoi" sends the reply of the instrument at the current address in
// one write; "++spoll [addr]" answers the poll byte as one raw byte followed
// by CR LF. Every other line is data for the instrument at the current
// address. The instrument at the calibrator's address (3 unless set) is a
// model of the calibrator that follows its function, frequency and output
// commands.
//
// Knobs: silence, late, split, doubled and malformed replies, one read answer
// or one poll byte that comes late, a poll answer without its line end,
// refused or unanswered connections, a connection dropped at once, when a
// given line arrives, or right after a given line was taken.
#include "tools/common/QueuedLineServer.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <map>
#include <mutex>

class TGpibLanSim {
public:
    // State of the calibrator model.
    struct TCalibrator {
        int Function = -1;       // 0..3 as in "F<n>R0M<value>="; -1 none yet
        QByteArray Value;        // value text of the last function command
        QByteArray Frequency;    // number text of the last "H<n>="
        bool Output = false;     // "O1=" / "O0="
        int Unknown = 0;         // lines the model did not understand
    };

    TGpibLanSim();
    ~TGpibLanSim();
    TGpibLanSim(const TGpibLanSim&) = delete;
    TGpibLanSim& operator=(const TGpibLanSim&) = delete;

    // Listens on 127.0.0.1:port (0: a free port) and starts the thread.
    bool Start(uint16_t port = 0);
    void Stop();
    uint16_t Port() const { return FServer.Port(); }

    // --- instruments -------------------------------------------------------
    // The reply "++read eoi" returns for an address (bytes as the instrument
    // sends them, terminator included); none: the read gets nothing.
    void SetReply(int address, const QByteArray& reply);
    void SetPollByte(int address, uint8_t value);
    void SetCalibratorAddress(int address);
    TCalibrator Calibrator() const;

    // --- adapter state -----------------------------------------------------
    int Address() const;
    int EosMode() const;     // last "++eos" value (-1 none)
    int AutoMode() const;    // last "++auto" value (-1 none)

    // --- knobs ---------------------------------------------------------------
    void SetSilent(bool v);              // reads and polls get no answer
    void SetReplyDelay(int ms);          // answers go out late
    void SetSplitReplies(int gapMs);     // answers in two pieces (0: off)
    void SetDoubledReplies(bool v);      // every answer is sent twice
    void SetMalformedReplies(bool v);    // garbage without a line end instead
    void SetPollLineEnd(bool v);         // false: the poll byte comes alone
    // The answer to the next read ("++read") / the next poll ("++spoll")
    // goes out this many milliseconds late; answers keep their order.
    void SetLateRead(int delayMs);
    void SetLatePoll(int delayMs);
    void SetDropOn(const QByteArray& prefix);   // drop when such a line arrives
    // Takes the next line beginning with prefix, then closes the connection
    // before any further command (once).
    void SetCloseAfter(const QByteArray& prefix);
    void DropConnections();
    // Stops listening (connects are refused) or listens again on the same port.
    bool SetListening(bool listening);
    // Stops answering connects, as a powered-off adapter (no refusal: a
    // connect waits until its own limit), or answers them again; open
    // connections stay (DropConnections ends them).
    bool SetAnswering(bool answering);

    // --- record ------------------------------------------------------------------
    // Every line received, in order (without its line end).
    QList<QByteArray> Lines() const;
    // Adapter command lines ("++...") only.
    QList<QByteArray> AdapterCommands() const;
    // Data lines received by the instrument at an address.
    QList<QByteArray> InstrumentLines(int address) const;
    void ClearRecord();
    int ConnectionCount() const;
    int OpenConnections() const;
    // Waits until at least count lines have been received (real time).
    bool WaitForLines(int count, int timeoutMs = 3000) const;

private:
    using TClient = TQueuedLineServer::TClient;

    bool HandleLine(TClient& c, const QByteArray& line);
    void ApplyAdapterCommand(TClient& c, const QByteArray& cmd);
    void Answer(TClient& c, const QByteArray& reply, int extraDelay = 0);
    void Calibrate(const QByteArray& line);

    mutable std::mutex FMutex;   // guards the server's clients and all below
    TQueuedLineServer FServer{FMutex};

    int FAddr = 0;
    int FEos = -1;
    int FAuto = -1;
    std::map<int, QByteArray> FReplies;
    std::map<int, uint8_t> FPoll;
    int FCalAddr = 3;
    TCalibrator FCal;

    bool FSilent = false;
    int FDelay = 0;
    int FSplit = 0;
    bool FDoubled = false;
    bool FMalformed = false;
    bool FPollLineEnd = true;
    int FLateRead = 0;
    int FLatePoll = 0;
    QByteArray FDropOn;
    QByteArray FCloseAfter;

    QList<QByteArray> FLines;
    std::map<int, QList<QByteArray>> FInstrumentLines;
};
