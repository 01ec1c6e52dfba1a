#pragma once
// TParser488 turns a link (the TCP server TLANServer, or a serial
// TRS232Device) into a remote-controlled instrument. When active it runs a
// worker thread, T488RemoteThread, that receives one text at a time from the
// link, feeds it through the command list over the application's command
// tree and sends the collected reply back as one line.
//
// The component supplies the common commands (identification, status
// registers, remote enable with an optional password, go-to-local, the HELP
// and SET dumps) and the debug switch of the error replies; the application
// adds its own commands through OnBuildCommandTree and handles them in
// OnExecProc, which runs in the worker thread.
//
// Threads: properties are set from the main thread; events are assigned
// while the parser is inactive (the worker reads them). OnREN, OnGTL and
// OnCommTimeout run in the main thread (posted there; the worker waits for
// them); a handler that needs the main thread uses MainThreadCall. Every wait
// of the worker ends when the parser is deactivated, so Deactivate never needs
// the event loop. Deactivate (or destroy) the parser before its link goes.
#include "core/MQThreads.h"
#include "links/CommIFace.h"
#include "platform/Component.h"
#include "remote/CmdList.h"
#include "remote/Commands488.h"
#include "remote/RENThrottle.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

class TLANServer;
class TParser488;
class TStrQueueList;

// Raised by an activation without a link.
class EParser488Abort : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ids of the common commands (the handler and OnExecProc see them).
enum : int32_t {
    cid488WAI = 1, cid488STB = 2, cid488SRE = 3, cid488ESR = 4, cid488ESE = 5, cid488ISR = 6, cid488ISE = 7,
    cid488CMR = 8, cid488EXR = 9, cid488DDR = 10, cid488QYR = 11, cid488IDN = 12, cid488RST = 13,
    cid488TST = 14, cid488REN = 18, cid488GTL = 19, cid488HELP = 20, cid488SET = 21, cid488ReplyError = 42,
};

// The worker: one poll cycle of the parser after the other until asked to stop.
class T488RemoteThread : public TMQThread {
public:
    explicit T488RemoteThread(TParser488* AParser);
    TParser488* const Parser;
    std::atomic<bool> DoExit{false};
    std::atomic<bool> IsTerminated{false};

protected:
    void Execute() override;
};

class TParser488 : public TComponent {
public:
    using TParserEvent = std::function<void(TParser488* Sender)>;
    using TBuildCmdTree = std::function<void(TParser488* Sender, std::unique_ptr<TCommandBase>& ATree)>;

    explicit TParser488(TComponent* AOwner = nullptr);
    ~TParser488() override;
    QString ClassName() const override { return QStringLiteral("TParser488"); }

    // --- properties ---
    // True runs the activation (with a link; without one Active stays False),
    // False the deactivation.
    bool Active() const { return FActive.load(); }
    void SetActive(bool Value);
    // False idles the worker with the link open. Setting True first sets
    // Active True when it is False (which activates only when Enabled was
    // already True), then stores the value.
    bool Enabled() const { return FEnabled.load(); }
    void SetEnabled(bool Value);
    // Active, Enabled and the remote flag. The setter sets the remote flag only.
    bool RemoteControlled() const;
    void SetRemoteControlled(bool Value);
    bool RENPasswordEnable() const { return FRENPasswordEnable.load(); }
    void SetRENPasswordEnable(bool Value) { FRENPasswordEnable.store(Value); }
    QByteArray RENPassword() const;
    void SetRENPassword(const QByteArray& Value);
    // Errors and successful settings of the component's own commands are
    // answered with texts.
    bool ReplyError() const { return FReplyError.load(); }
    void SetReplyError(bool Value) { FReplyError.store(Value); }
    // The *IDN? reply.
    QByteArray Identifier() const;
    void SetIdentifier(const QByteArray& Value);
    // Seconds without traffic before OnCommTimeout (while remote-controlled).
    int32_t DisconnectTimeout() const { return FDisconnectTimeout.load(); }
    void SetDisconnectTimeout(int32_t Value) { FDisconnectTimeout.store(Value); }
    // Used at the next creation of the worker.
    TThreadPriority ThreadPriority() const { return FThreadPriority; }
    void SetThreadPriority(TThreadPriority Value) { FThreadPriority = Value; }
    // The root of the tree built at the last activation (owned by the command list).
    TCommandBase* CommandTree() const { return FCommandTree; }
    // The link. Setting it deactivates, re-attaches and restores Active.
    TCommIFace* ActDevice() const { return FActDevice; }
    void SetActDevice(TCommIFace* Value);
    // Optional trace of the traffic (">> " + received text, reply + " >>")
    // while TraceOn is set.
    void SetTrace(TStrQueueList* ATrace) { FTrace.store(ATrace); }
    void SetTraceOn(bool Value) { FTraceOn.store(Value); }

    // --- events ---
    TParserEvent OnReset;   // never fired
    TParserEvent OnREN;
    TParserEvent OnGTL;
    TParserEvent OnCommTimeout;
    TBuildCmdTree OnBuildCommandTree;
    TCmd488ExecProc OnExecProc;

    // --- operations ---
    // Each byte of the text into the output channel (what does not fit is dropped).
    void WriteOutput(const QByteArray& AText);
    // Sends the text on the link at once, after the replies of the earlier
    // queries of the same text (so that replies keep the order of their
    // queries); a time-out (code 3) reopens the link and sets ISR bit 8.
    void SendReply(const QByteArray& AText);
    // Runs Action in the main thread and waits for it; false when the parser
    // is deactivated first, or when the main thread has not finished it
    // within MainThreadBound ms of the program's clock (TimedOut then true):
    // whether it had begun or not, the caller goes on and answers. An action
    // given up on before it began never runs; one that has begun runs to its
    // end in the main thread. So Action owns everything it uses (captures by
    // value, results through shared state): it may outlive the caller's
    // frame. Called in the main thread (or without an application object)
    // it runs at once.
    bool MainThreadCall(std::function<void()> Action, bool* TimedOut = nullptr);
    // How long a main-thread call may take, ms: well above the slowest
    // action the main thread may be busy with (a long save).
    static constexpr uint32_t DefaultMainThreadBound = 30000;
    uint32_t MainThreadBound() const { return FMainThreadBound.load(); }
    void SetMainThreadBound(uint32_t Ms) { FMainThreadBound.store(Ms); }
    // Main-thread calls the worker waits for now, those given up so far, and
    // of these the ones the main thread had begun.
    int MainCallsWaiting() const { return FMainCallsWaiting.load(); }
    uint64_t MainCallsGivenUp() const { return FMainCallsGivenUp.load(); }
    uint64_t MainCallsBegunGivenUp() const { return FMainCallsBegunGivenUp.load(); }

    // --- virtual operations ---
    // With ReplyError: after a setting without error of a node without
    // sub-commands, the line: "<long form of the header>" Done.
    virtual void ReplySuccess(TCommandBase* pCmd, bool IsAnswer);
    // The common commands, in front of ANext.
    virtual std::unique_ptr<TCommand> NewCommonCommands(std::unique_ptr<TCommandBase> ANext);
    // D~e~B~u~G with R~e~P~ly~ER~ror~ (ON 1, OFF 0); ASub follows the
    // sub-header, ANext the header.
    virtual std::unique_ptr<TCommand> NewDebugCommands(std::unique_ptr<TCommandBase> ASub,
                                                       std::unique_ptr<TCommandBase> ANext);

    // Forgets the wrong passwords of remote enable and their pause, as a
    // new start of the program has none (for runs of the command tree that
    // must each start alike).
    void ForgetWrongPasswords() { FRENThrottle.Clear(); }

    // Worker state, for tests: the step of the receive cycle (0 start,
    // 1 receive, 2 parse and reply) and the cycles run.
    uint16_t RCStatus() const { return FRCStatus.load(); }
    uint64_t CycleCount() const { return FCycles.load(); }
    // The worker has parsed what it received last and left it open for the
    // same client's next read (a quoted text, or a quote at its end without
    // a line end, waits for it); false once the worker has ended it.
    bool ReadLeftOpen() const { return FReadLeftOpen.load(); }
    bool WorkerRunning() const { return FRemoteThread != nullptr; }
    // The worker idles because Enabled is False.
    bool WorkerIdle() const { return FIdle.load(); }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void Activate();
    // Link: false when the link is being destroyed (it is not touched then).
    void Deactivate(bool CloseLink = true);

private:
    friend class T488RemoteThread;
    void PollCycle();
    void IdleWait(uint32_t ms);
    // What the texts of the link's clients go through (FTexts): the
    // interpreter's list and channels, the reply and where it goes. False
    // without an interpreter.
    bool TextContext(TLANServer* Server, const std::function<void(const TSenderTexts::TContext&)>& Use);
    // Sends the replies collected so far for the text in work as one line.
    void FlushReply();
    void CommonExecProc(TCommandBase* pCmd, int32_t& ACmdId, bool IsAnswer);
    void RemoteEnable();
    // REN with a password: refused during a pause of the throttle (logged
    // with the client's address), counted when wrong.
    bool RENAllowedNow();
    void RemoteEnableWithPassword();
    void WrongPassword(TCommandBase* pCmd);
    // The client of the message in work: its address and port on the TCP
    // server, else the link's name.
    QString ClientAddress() const;
    void ReportError(uint16_t ACode, uint16_t AnInfo, QByteArray& AText);
    void Trace(const QByteArray& AText);
    void FireEvent(const TParserEvent& Event);
    bool Exiting() const;

    std::atomic<bool> FActive{false};
    std::atomic<bool> FEnabled{true};
    std::atomic<uint32_t> iLastComm{0};
    std::atomic<int32_t> FDisconnectTimeout{4};
    T488RemoteThread* FRemoteThread = nullptr;
    std::atomic<uint16_t> FRCStatus{0};
    std::atomic<uint64_t> FCycles{0};
    std::atomic<bool> FReadLeftOpen{false};
    std::atomic<bool> FIdle{false};
    QByteArray rcvStr;
    std::vector<qsizetype> rcvJoins;
    // The replies of the text in work not sent yet (worker only), and
    // whether the last line sent for it was a reply sent at once.
    QByteArray FReply;
    bool FSentAtOnce = false;
    // The received texts of the clients (worker only): one left open inside
    // a quoted text, those whose quoted text was dropped.
    TSenderTexts FTexts;
    std::atomic<bool> FReplyError{false};
    TCommIFace* FActDevice = nullptr;
    TCommandBase* FCommandTree = nullptr;
    std::atomic<bool> FRENPasswordEnable{false};
    TThreadPriority FThreadPriority = tpHigher;
    std::atomic<TStrQueueList*> FTrace{nullptr};
    std::atomic<bool> FTraceOn{false};
    mutable std::mutex FTextLock;   // Identifier and RENPassword
    QByteArray FIdentifier = "Morvane Test AG, TParser488, 0, 1.0";
    QByteArray FRENPassword;
    // Wrong passwords of every connection, and the pause they impose.
    TRENThrottle FRENThrottle;
    // Waits of the worker (idle, closed link) end on this; its main-thread
    // calls see FExiting within a step of their own wait.
    std::mutex FWaitLock;
    std::condition_variable FWake;
    // Set (under FWaitLock) when the worker is asked to stop.
    std::atomic<bool> FExiting{false};
    std::atomic<uint32_t> FMainThreadBound{DefaultMainThreadBound};
    std::atomic<int> FMainCallsWaiting{0};
    std::atomic<uint64_t> FMainCallsGivenUp{0};
    std::atomic<uint64_t> FMainCallsBegunGivenUp{0};
};
