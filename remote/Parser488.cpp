/*
 * Runs the remote interpreter on a worker thread: each cycle takes a message from the link, has
 * its commands carried out, and sends what they wrote back as trimmed replies. Activation opens
 * the link and makes the registers, command list and buffers before the thread starts;
 * deactivation stops the thread before it frees them. FRCStatus leads a message from 0 (clear)
 * through 1 (receive) to 2 (interpret). Program events are passed to the main thread, with a
 * bounded wait. The common commands built at the end come back through CommonExecProc when they
 * are carried out.
 */
#include "remote/Parser488.h"

#include "core/LogFile.h"
#include "platform/Clock.h"
#include "remote/CmdList.h"
#include "remote/LANServer.h"
#include "remote/Registers488.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <utility>

namespace {

// Control characters and blanks removed at both ends.
QByteArray TrimReply(const QByteArray& S)
{
    qsizetype b = 0, e = S.size();
    // The cast matters where char is signed: bytes from 128 up would count as negative and be cut
    // off as blanks. Example: " 12" with CR LF has size 5; b stops at 1 and e at 3, so mid(1, 2)
    // gives "12". A text of blanks alone ends with b == e and gives an empty reply.
    while (b < e && uint8_t(S[b]) <= 32)
        ++b;
    while (e > b && uint8_t(S[e - 1]) <= 32)
        --e;
    return S.mid(b, e - b);
}

void LogFailure(const QString& What)
{
    if (ProgramLog)
        ProgramLog->WriteLog(QStringLiteral("Remote thread: ") + What);
}

// Tries for one reply in FlushReply, the first one included.
constexpr int MaxReplySends = 128;
// Only an upper limit: SetEnabled and Deactivate wake the idle worker sooner.
constexpr uint32_t IdleWaitMs = 5000;
// Also the longest time until the worker notices that a closed link is open again, since only
// deactivation ends that wait early.
constexpr uint32_t ClosedLinkWaitMs = 100;
// Real-time step in which a main-thread call looks at the program's clock.
constexpr int MainCallClockStepMs = 20;

}  // namespace

// ---- T488RemoteThread ----------------------------------------------------

T488RemoteThread::T488RemoteThread(TParser488* AParser) : TMQThread(false), Parser(AParser) {}

void T488RemoteThread::Execute()
{
    IsTerminated.store(false);
    // Two ways to stop: the thread's own termination, and DoExit, which Deactivate sets. Both are
    // looked at only between cycles, so a blocked wait or receive has to be ended from outside.
    while (!Terminated() && !DoExit.load()) {
        try {
            if (!Parser->Enabled())
                Parser->IdleWait(IdleWaitMs);
            else
                Parser->PollCycle();
        } catch (const std::exception& e) {
            // An exception costs the message in hand, not the thread. Status 0 makes the next
            // cycle start with an empty rcvStr, and the reset keeps a half-parsed command from
            // running into the next text.
            LogFailure(QString::fromLocal8Bit(e.what()));
            Parser->FRCStatus.store(0);
            if (TCmdList* list = Interpreter488().CmdList.get())
                list->Reset();
        } catch (...) {
            LogFailure(QStringLiteral("unknown exception"));
            Parser->FRCStatus.store(0);
            if (TCmdList* list = Interpreter488().CmdList.get())
                list->Reset();
        }
    }
    IsTerminated.store(true);
}

// ---- TParser488 ----------------------------------------------------------

TParser488::TParser488(TComponent* AOwner) : TComponent(AOwner) {}

TParser488::~TParser488()
{
    // The worker uses this object's members, so it must have ended before they are destroyed.
    Deactivate(true);
    FActive.store(false);
    if (FActDevice)
        RemoveFreeNotification(FActDevice);
}

QByteArray TParser488::RENPassword() const
{
    std::lock_guard<std::mutex> g(FTextLock);
    return QByteArray(FRENPassword.constData(), FRENPassword.size());  // a copy of its own for the calling thread
}

void TParser488::SetRENPassword(const QByteArray& Value)
{
    std::lock_guard<std::mutex> g(FTextLock);
    // Built from pointer and size, which makes a deep copy: the stored text shares no data with
    // the caller's array, which may belong to another thread.
    FRENPassword = QByteArray(Value.constData(), Value.size());
}

QByteArray TParser488::Identifier() const
{
    std::lock_guard<std::mutex> g(FTextLock);
    return QByteArray(FIdentifier.constData(), FIdentifier.size());  // a copy of its own for the calling thread
}

void TParser488::SetIdentifier(const QByteArray& Value)
{
    std::lock_guard<std::mutex> g(FTextLock);
    FIdentifier = QByteArray(Value.constData(), Value.size());
}

bool TParser488::RemoteControlled() const
{
    // The flag alone is not enough: it may still be set while the parser is inactive or disabled.
    return Active() && Enabled() && Interpreter488().RemoteFlag.load();
}

// Stores the flag only. RemoteEnable and the GTL command also update the ISR register and fire
// their events.
void TParser488::SetRemoteControlled(bool Value) { Interpreter488().RemoteFlag.store(Value); }

void TParser488::SetActive(bool Value)
{
    if (Value) {
        if (!FActDevice)
            return;  // without a link Active stays False
        // FActive is set afterwards, so an exception from Activate leaves Active as it was.
        Activate();
        FActive.store(true);
    } else {
        Deactivate(true);
        FActive.store(false);
    }
}

void TParser488::SetEnabled(bool Value)
{
    if (Value && !Active())
        SetActive(true);
    {
        // IdleWait tests FEnabled under this lock. Storing it without the lock could fall between
        // that test and the start of the wait, and the wake-up would be lost.
        std::lock_guard<std::mutex> g(FWaitLock);
        FEnabled.store(Value);
    }
    FWake.notify_all();
}

void TParser488::SetActDevice(TCommIFace* Value)
{
    if (Value == FActDevice)
        return;
    const bool was = Active();
    // The old link is closed and its worker ended before the pointer changes, because the worker
    // reads FActDevice without a lock.
    if (was)
        SetActive(false);
    if (FActDevice)
        RemoveFreeNotification(FActDevice);
    FActDevice = Value;
    if (FActDevice)
        FreeNotification(FActDevice);
    // With a null Value this returns at once, so taking the link away leaves the parser inactive.
    if (was)
        SetActive(true);
}

void TParser488::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent && AComponent == FActDevice) {
        // The link is going: the worker stops without touching it again.
        Deactivate(false);
        FActive.store(false);
        FActDevice = nullptr;
    }
}

void TParser488::Activate()
{
    if (!Enabled())
        return;
    FRCStatus.store(0);
    if (!FActDevice)
        throw EParser488Abort("Act Device not assigned");
    // A TLANServer that cannot listen stays closed without stopping the activation; PollCycle then
    // waits in steps of ClosedLinkWaitMs until the link is open.
    FActDevice->Open(false);
    InitRegisters();
    TInterpreter488& ip = Interpreter488();
    if (!ip.CmdList) {
        std::unique_ptr<TCommandBase> tree;
        if (OnBuildCommandTree)
            OnBuildCommandTree(this, tree);
        // A plain pointer into the tree, taken before the move: the command list owns the tree
        // from the next line on, and Deactivate clears the pointer when it destroys the list.
        FCommandTree = tree.get();
        ip.CmdList = std::make_unique<TCmdList>(std::move(tree));
    }
    if (!ip.InBuf)
        ip.InBuf = std::make_unique<TIOBuffer>(InputChannelSize);
    if (!ip.OutBuf)
        ip.OutBuf = std::make_unique<TIOBuffer>(OutputChannelSize);
    // The callback holds this parser's address, so Deactivate takes it back before the parser can
    // go.
    ip.ErrorReport = [this](uint16_t ACode, uint16_t AnInfo, QByteArray& AText) { ReportError(ACode, AnInfo, AText); };
    {
        std::lock_guard<std::mutex> g(FWaitLock);
        // Must be cleared before the thread starts: with FExiting still set from an earlier
        // deactivation, the worker's waits would end at once and MainThreadCall would give up on
        // its calls.
        FExiting = false;
    }
    if (!FRemoteThread) {
        // Comes last, because the new thread uses the link, the registers, the command list and
        // the buffers right away.
        FRemoteThread = TMQThread::Create<T488RemoteThread>(this);
        FRemoteThread->SetPriority(FThreadPriority);
    }
}

void TParser488::Deactivate(bool CloseLink)
{
    // The worker is always stopped here, also while Enabled is False: it
    // must never outlive the parser or run on a link that was replaced.
    if (FRemoteThread) {
        {
            // Set under the lock of the worker's waits, so that the notification below cannot be
            // missed by a worker just about to wait.
            std::lock_guard<std::mutex> g(FWaitLock);
            FExiting = true;
            FRemoteThread->DoExit.store(true);
        }
        FWake.notify_all();
        // Closing ends a receive that waits without limit. It has to come before Free, since the
        // worker can only leave its loop once ReceiveStr has returned.
        if (CloseLink && FActDevice)
            FActDevice->Close();
        FRemoteThread->Free();
        FRemoteThread = nullptr;
    } else if (!Active()) {
        return;  // nothing was activated
    }
    // From here on no worker uses the interpreter's objects, so they can be destroyed without a
    // lock.
    TInterpreter488& ip = Interpreter488();
    ip.ErrorReport = nullptr;
    ip.CmdList.reset();
    ip.InBuf.reset();
    ip.OutBuf.reset();
    FreeRegisters();
    FCommandTree = nullptr;
    // The worker is gone: a text it left open goes with the command list,
    // and so do the texts dropped before their end.
    FTexts.Clear();
    FReadLeftOpen.store(false);
}

bool TParser488::Exiting() const { return FExiting.load(); }

void TParser488::IdleWait(uint32_t ms)
{
    std::unique_lock<std::mutex> l(FWaitLock);
    FIdle.store(true);
    // The condition is tested before waiting as well, so a change made just before the call is not
    // slept through, and a spurious wake-up does not end the wait.
    FWake.wait_for(l, std::chrono::milliseconds(ms), [this] { return FExiting.load() || FEnabled.load(); });
    FIdle.store(false);
}

bool TParser488::MainThreadCall(std::function<void()> Action, bool* TimedOut)
{
    if (TimedOut)
        *TimedOut = false;
    QCoreApplication* app = QCoreApplication::instance();
    // On the main thread the action must run directly: a queued call would need the event loop
    // that this very wait blocks. Without an application there is no loop to queue to.
    if (!app || QThread::currentThread() == app->thread()) {
        Action();
        return true;
    }
    // The call and the action's captures belong to the call itself, shared
    // with the main thread's turn: a call given up on after it has begun is
    // carried out to its end there, touching nothing of the worker's and
    // nothing of the parser's.
    struct TCall {
        std::mutex Lock;
        std::condition_variable Finished;
        bool Started = false;
        bool Cancelled = false;
        bool Done = false;
        std::function<void()> Action;
    };
    auto call = std::make_shared<TCall>();
    call->Action = std::move(Action);
    QMetaObject::invokeMethod(
        app,
        [call] {
            {
                std::lock_guard<std::mutex> g(call->Lock);
                // Cancelled and Started are read and written under the same lock, so an action
                // either never runs or is known to the waiting side as begun.
                if (call->Cancelled)
                    return;  // the parser gave up before it began
                call->Started = true;
            }
            // Done is set by a destructor so that an action that throws still releases the waiting
            // worker.
            struct TDone {
                TCall& C;
                ~TDone()
                {
                    {
                        std::lock_guard<std::mutex> g(C.Lock);
                        C.Done = true;
                    }
                    C.Finished.notify_all();
                }
            } done{*call};
            call->Action();
        },
        Qt::QueuedConnection);
    FMainCallsWaiting.fetch_add(1);
    const uint32_t start = TickCount();
    const uint32_t bound = MainThreadBound();
    bool done = false, begun = false, deactivated = false;
    {
        std::unique_lock<std::mutex> l(call->Lock);
        // The bound is measured with the program's clock (tests move it by
        // hand), so the wait looks at it in short real-time steps; so it
        // sees the parser's deactivation too.
        while (!call->Done) {
            deactivated = FExiting.load();
            // Done is tested first, so a call that finished counts as done even when the bound has
            // passed too. Example: with a bound of 50 ms and the clock in step with real time, the
            // looks come at about 0, 20, 40 and 60 ms, and the last one gives up. A bound of 0
            // gives up at the first look unless the call is already done.
            if (deactivated || TicksSince(start) >= bound) {
                // Not begun: it never runs. Begun: it runs to its end on the
                // main thread, and the controller is answered now.
                begun = call->Started;
                // Matters only for a call that has not begun; a running action no longer looks at
                // it.
                call->Cancelled = true;
                break;
            }
            // The wait releases the call's lock, which the main thread needs both to begin the
            // action and to report its end.
            call->Finished.wait_for(l, std::chrono::milliseconds(MainCallClockStepMs));
        }
        done = call->Done;
    }
    FMainCallsWaiting.fetch_sub(1);
    if (done)
        return true;
    // A deactivation is not a timeout: TimedOut stays false and the counters of given-up calls do
    // not change.
    if (deactivated)
        return false;
    FMainCallsGivenUp.fetch_add(1);
    if (begun)
        FMainCallsBegunGivenUp.fetch_add(1);
    if (TimedOut)
        *TimedOut = true;
    return false;
}

void TParser488::FireEvent(const TParserEvent& Event)
{
    // The event is captured by value, because the queued call may still run after this function
    // has given up and returned.
    if (Event)
        MainThreadCall([this, Event] { Event(this); });
}

void TParser488::Trace(const QByteArray& AText)
{
    // Loaded once, so the list that is tested is also the one that is used. Latin-1 gives each
    // byte one character, which keeps control bytes and bytes above 127 apart in the trace.
    TStrQueueList* trace = FTrace.load();
    if (trace && FTraceOn.load())
        trace->Push(QString::fromLatin1(AText));
}

void TParser488::PollCycle()
{
    FCycles.fetch_add(1);
    TInterpreter488& ip = Interpreter488();
    // Disconnect watch.
    if (ip.RemoteFlag.load() && OnCommTimeout &&
        TicksSince(iLastComm.load()) > uint32_t(std::max(0, DisconnectTimeout())) * 1000u) {
        // Cleared before the event, so that one disconnect fires it once and the handler already
        // sees local state.
        ip.RemoteFlag.store(false);
        FireEvent(OnCommTimeout);
    }
    TCommIFace* link = FActDevice;
    if (!link || !link->IsOpen()) {
        // Nothing to receive from: wait instead of spinning.
        std::unique_lock<std::mutex> l(FWaitLock);
        FWake.wait_for(l, std::chrono::milliseconds(ClosedLinkWaitMs), [this] { return FExiting.load(); });
        return;
    }
    if (FRCStatus.load() == 0) {
        // The joins are positions in rcvStr, so the two are always cleared together.
        rcvStr.clear();
        rcvJoins.clear();
        FRCStatus.store(1);
    }
    auto* server = dynamic_cast<TLANServer*>(link);
    // The three status tests follow each other, so a message can be cleared for, received and
    // interpreted in one cycle. When the receive reports an error the status stays 1, and the next
    // cycle receives again without clearing rcvStr.
    if (FRCStatus.load() == 1) {
        QByteArray s;
        link->ReceiveStr(s);
        const uint16_t code = link->ErrorCode();
        // The server's Received... values describe its last receive, so they are read before
        // anything else is received.
        if (server && code == ceServerLineTooLong) {
            const uint64_t client = server->ReceivedClient();
            const bool quoteLost = server->ReceivedQuoteLost();
            const uint8_t first = server->ReceivedLostLineStart();
            const bool endedLine = server->ReceivedEndsLine();
            TextContext(server, [&](const TSenderTexts::TContext& c) {
                FTexts.LineTooLong(c, client, TickCount(), quoteLost, first, endedLine);
            });
        } else if (code != 0) {
            // Nothing came in time: a quoted text left open by the last text
            // ends (dropped with its error unless it was closed), and every
            // client has been quiet so long.
            TextContext(server, [&](const TSenderTexts::TContext& c) { FTexts.Quiet(c); });
        }
        if (!s.isEmpty())
            Trace(">> " + s);
        // Lines the TCP server joined: each is taken in the state it begins in.
        if (code == 0 && server)
            for (const qsizetype j : server->ReceivedLineJoins())
                rcvJoins.push_back(rcvStr.size() + j);
        // Appended whatever the code was: text that a link hands over together with an error is
        // kept until a receive ends with code 0.
        rcvStr += s;
        if (code == 0) {
            iLastComm.store(TickCount());
            FRCStatus.store(2);
        }
    }
    if (FRCStatus.load() == 2) {
        // For other links than the TCP server these values stand: sender 0, every text ending its
        // line, and no limit of quiet.
        uint64_t client = 0;
        bool endsLine = true;
        uint32_t quiet = TLANServer::InfiniteWait;
        if (server) {
            client = server->ReceivedClient();
            endsLine = server->ReceivedEndsLine();
            quiet = server->MaxWaitTime();
        }
        TextContext(server, [&](const TSenderTexts::TContext& c) {
            FTexts.Read(c, client, rcvStr, rcvJoins, endsLine, TickCount(), quiet);
        });
        FRCStatus.store(0);
    }
}

bool TParser488::TextContext(TLANServer* Server, const std::function<void(const TSenderTexts::TContext&)>& Use)
{
    TInterpreter488& ip = Interpreter488();
    // Without the list or a buffer Use is not called at all, and PollCycle then drops the text it
    // was to read.
    if (!ip.CmdList || !ip.InBuf || !ip.OutBuf)
        return false;
    const TSenderTexts::TContext c{
        *ip.CmdList,
        *ip.InBuf,
        *ip.OutBuf,
        FReply,
        [&ip]() -> uint16_t { return ip.RemoteFlag.load() ? 3 : 12; },
        [Server](uint64_t Sender) {
            if (Server)
                Server->ReplyToClient(Sender);
        },
        [this] { FlushReply(); },
        [this] { FSentAtOnce = false; },
    };
    Use(c);
    FReadLeftOpen.store(FTexts.TextOpen());
    return true;
}

void TParser488::FlushReply()
{
    if (TIOBuffer* out = Interpreter488().OutBuf.get()) {
        uint8_t b = 0;
        while (out->GetByte(b))
            FReply.append(char(b));
    }
    // The exchange empties FReply before anything is sent, so no part of this reply can turn up in
    // the next one.
    QByteArray reply = TrimReply(std::exchange(FReply, QByteArray()));
    // The separator written behind a reply sent at once would begin this
    // line: the line end before it separates already.
    if (FSentAtOnce && reply.startsWith(';'))
        reply = TrimReply(reply.mid(1));
    // A lone separator ends here with FSentAtOnce still set, so the next reply is treated as the
    // first one behind the text sent at once.
    if (reply.isEmpty())
        return;
    FSentAtOnce = false;
    TCommIFace* link = FActDevice;
    if (!link)
        return;
    int sends = 0;
    // Repeats on any link error, up to 128 sends, unless the parser is being deactivated. A
    // TLANServer ends a connection that fails and then reports dropped replies as code 0, so a
    // client that has gone does not use up the tries.
    do {
        link->SendStr(reply);
    } while (link->ErrorCode() != 0 && ++sends < MaxReplySends && !Exiting());
    Trace(reply + " >>");
}

void TParser488::WriteOutput(const QByteArray& AText)
{
    // Only fills the buffer; the text leaves with the next FlushReply. The first byte the buffer
    // refuses ends the copy, and the rest of the text is dropped.
    if (TIOBuffer* out = Interpreter488().OutBuf.get())
        for (const char c : AText)
            if (!out->PutByte(uint8_t(c)))
                break;
}

void TParser488::SendReply(const QByteArray& AText)
{
    // What earlier commands wrote goes out first, so replies keep the order of their commands. It
    // also has to come before FSentAtOnce is set, since a flush that sends clears that flag.
    FlushReply();
    TCommIFace* link = FActDevice;
    if (!link)
        return;
    FSentAtOnce = true;
    link->SendStr(AText);
    // Sent once, without the repeats of FlushReply. A timeout closes and reopens the link, which
    // on a TLANServer ends every connection, and ISR value 8 records it.
    if (link->ErrorCode() == ceTimeOut) {
        link->Close();
        link->Open(false);
        SetISRBits(8);
    }
}

void TParser488::ReportError(uint16_t ACode, uint16_t AnInfo, QByteArray& AText)
{
    // The caller gets the text back through AText even when error replies are off.
    ParserErrorText(ACode, AnInfo, AText);
    if (ReplyError() && ACode != 0)
        SendReply(AText + ' ');
}

void TParser488::ReplySuccess(TCommandBase* pCmd, bool IsAnswer)
{
    // A header with an argument below it is not confirmed itself, so a command such as REN, whose
    // header and argument both come here, does not get two confirmations.
    if (!ReplyError() || IsAnswer || !pCmd || pCmd->SubCmd() || pCmd->ErrorCode != 0)
        return;
    // The confirmation names the command, so for an argument the header that owns it is taken.
    const TCommandBase* header = pCmd->IsArgument() ? pCmd->Owner : pCmd;
    if (!header)
        return;
    SendReply('"' + header->GetIdent(true) + "\" Done");
}

void TParser488::RemoteEnable()
{
    Interpreter488().RemoteFlag.store(true);
    SetISRBits(4);
    // Restarts the disconnect watch; otherwise time that passed before remote control began could
    // count and end it in the next cycle.
    iLastComm.store(TickCount());
    FireEvent(OnREN);
}

QString TParser488::ClientAddress() const
{
    TCommIFace* link = FActDevice;
    if (auto* server = dynamic_cast<TLANServer*>(link)) {
        const QString a = server->ClientAddress();
        if (!a.isEmpty())
            return a;
    }
    // Reached for other links, and for a TCP server that has not yet received a message.
    return link ? link->Name() : QStringLiteral("no link");
}

bool TParser488::RENAllowedNow()
{
    const uint32_t left = FRENThrottle.PauseLeft(TickCount());
    if (left == 0) {
        // The pause is over: the refusals of it that were only counted.
        for (const auto& [host, count] : FRENThrottle.TakeUnlogged())
            LogFailure(QStringLiteral("REN from %1 refused %2 more times in the pause")
                           .arg(host.isEmpty() ? QStringLiteral("further clients") : host)
                           .arg(count));
        return true;
    }
    // Once per client and pause: a burst costs a line, not a line per REN.
    const QString client = ClientAddress();
    if (FRENThrottle.Refused(client))
        LogFailure(QStringLiteral("REN from %1 refused: too many wrong passwords, %2 ms to wait").arg(client).arg(left));
    return false;
}

void TParser488::RemoteEnableWithPassword()
{
    // Only a REN accepted by its password tells the throttle so; with the password check switched
    // off, RemoteEnable runs without touching it.
    FRENThrottle.Right();
    RemoteEnable();
}

void TParser488::WrongPassword(TCommandBase* pCmd)
{
    // The result is the length of the pause this attempt starts, or 0 when REN stays allowed.
    const uint32_t pause = FRENThrottle.Wrong(TickCount());
    QString text = QStringLiteral("REN from %1 refused: wrong password").arg(ClientAddress());
    if (pause)
        text += QStringLiteral(", every REN refused for %1 ms").arg(pause);
    LogFailure(text);
    pCmd->Error(pe488WrongPassword);
}

void TParser488::CommonExecProc(TCommandBase* pCmd, int32_t& ACmdId, bool IsAnswer)
{
    TRegisters488* regs = Registers488();
    // Null for a header and for arguments of other types; the register helpers below then do
    // nothing.
    auto* intArg = pCmd->IsArgument() ? dynamic_cast<TLIntArg*>(pCmd) : nullptr;
    auto query = [&](TRegister488 TRegisters488::*reg) {
        // The register is queried only when there is an argument to carry the value into the
        // answer.
        if (IsAnswer && intArg && regs)
            intArg->LIntVal = QueryRegister(regs->*reg);
    };
    auto mask = [&](TRegister488 TRegisters488::*reg, void (*set)(uint16_t)) {
        if (!intArg || !regs)
            return;
        if (IsAnswer)
            intArg->LIntVal = (regs->*reg).GetMask();
        else
            set(uint16_t(intArg->LIntVal));
    };
    switch (ACmdId) {
    case cid488STB: query(&TRegisters488::STB); break;
    // An enable mask is kept in the register it belongs to: SRE in STB, ESE in ESR, ISE in ISR.
    case cid488SRE: mask(&TRegisters488::STB, SetSREMask); break;
    case cid488ESR: query(&TRegisters488::ESR); break;
    case cid488ESE: mask(&TRegisters488::ESR, SetESEMask); break;
    case cid488ISR: query(&TRegisters488::ISR); break;
    case cid488ISE: mask(&TRegisters488::ISR, SetISEMask); break;
    case cid488CMR: query(&TRegisters488::CMR); break;
    case cid488EXR: query(&TRegisters488::EXR); break;
    case cid488DDR: query(&TRegisters488::DDR); break;
    case cid488QYR: query(&TRegisters488::QYR); break;
    case cid488IDN:
        if (IsAnswer)
            WriteOutput(Identifier());
        break;
    case cid488TST:
        // Answers 0, which IEEE 488.2 defines as a passed self-test; OnExecProc below gets the
        // argument afterwards.
        if (IsAnswer && intArg)
            intArg->LIntVal = 0;
        break;
    case cid488REN:
        if (!IsAnswer) {
            if (!RENPasswordEnable()) {
                RemoteEnable();
            } else if (pCmd->IsArgument()) {
                const QByteArray pw = RENPassword();
                auto* s = dynamic_cast<TStringArg*>(pCmd);
                // Asked before the password is compared, so during a pause even the right one is
                // refused, and the attempt is not counted as another wrong one.
                if (!RENAllowedNow())
                    pCmd->Error(pe488WrongPassword);
                else if (s && !pw.isEmpty() && s->GetString() == pw)
                    RemoteEnableWithPassword();
                else
                    WrongPassword(pCmd);
            } else {
                // The header alone: no argument follows when the input is used up.
                TIOBuffer* in = Interpreter488().InBuf.get();
                // Bytes still waiting mean that an argument may follow; its own call then decides
                // about the password.
                if (!in || (in->LastByte == 0 && in->IsEmpty()))
                    pCmd->Error(pe488WrongPassword);
            }
        }
        break;
    case cid488GTL:
        if (!IsAnswer) {
            Interpreter488().RemoteFlag.store(false);
            if (regs)
                regs->ISR.SetRegister(0, 4);
            FireEvent(OnGTL);
        }
        break;
    case cid488HELP:
        if (IsAnswer)
            if (TCmdList* list = Interpreter488().CmdList.get()) {
                QByteArray help;
                list->GetCommandHeaders(help);
                // Sent directly instead of through OutBuf, so the size of the output buffer does
                // not limit the length of the list.
                SendReply(help);
            }
        break;
    case cid488SET:
        if (IsAnswer)
            if (TCmdList* list = Interpreter488().CmdList.get()) {
                TIOBuffer scratch(100);
                QByteArray settings;
                uint16_t count = 0;
                list->GetSettings(settings, count, 7, &scratch);
                SendReply(settings);
            }
        break;
    case cid488ReplyError:
        if (auto* e = dynamic_cast<TEnumWArg*>(pCmd)) {
            if (IsAnswer)
                e->eVal = ReplyError() ? 1 : 0;
            else
                SetReplyError(e->eVal == 1);
        }
        break;
    default:
        break;  // *WAI, *RST: nothing besides the handlers
    }
    // Called for every command, also those handled above, and after them, so the program sees the
    // registers and flags already changed.
    if (OnExecProc)
        OnExecProc(pCmd, ACmdId, IsAnswer);
    // Last, so that an error a handler left in ErrorCode suppresses the confirmation.
    ReplySuccess(pCmd, IsAnswer);
}

std::unique_ptr<TCommand> TParser488::NewCommonCommands(std::unique_ptr<TCommandBase> ANext)
{
    // The commands keep this parser's address, so the tree must not outlive it; Deactivate
    // destroys the command list that owns the tree.
    const TCmd488ExecProc exec = [this](TCommandBase* pCmd, int32_t& ACmdId, bool IsAnswer) {
        CommonExecProc(pCmd, ACmdId, IsAnswer);
    };
    // Marks a header and its argument as left out of the settings dump.
    auto outOfDump = [](std::unique_ptr<TCommand> cmd) {
        cmd->InSettingsDump = false;
        for (TCommandBase* a = cmd->SubCmd(); a; a = a->Next())
            a->InSettingsDump = false;
        return cmd;
    };
    auto registerQuery = [&](const char* ident, int32_t id, std::unique_ptr<TCommandBase> next) {
        // The handler hangs on the argument alone and the header has id 0, so CommonExecProc gets
        // the TLIntArg it needs for the value.
        return outOfDump(NewCmd(opAll, ident, 0, std::move(next), NewLIntArg(5, 0, id, nullptr, 255, 0, exec), nullptr));
    };
    auto maskCommand = [&](const char* ident, int32_t id, std::unique_ptr<TCommandBase> next) {
        // Unlike the register queries, the masks stay in the settings dump, because they are
        // settings a controller can write.
        return NewCmd(opAll, ident, 0, std::move(next), NewLIntArg(5, 2, id, nullptr, 255, 0, exec), nullptr);
    };
    // The chain is built from its end, each command taking ownership of the one behind it. The
    // caller's ANext therefore follows HELP, and *WAI, made last, is the head that is returned.
    auto help = outOfDump(NewCmd(opAll, "HELP", 0, std::move(ANext), NewArg(5, 0, cid488HELP, nullptr, exec), nullptr));
    auto set = outOfDump(NewCmd(10, "SET", 0, std::move(help), NewArg(5, 0, cid488SET, nullptr, exec), nullptr));
    auto gtl = NewCmd(10, "GTL", cid488GTL, std::move(set), nullptr, exec);
    // REN has the handler on both header and argument: the header's call enables at once when no
    // password is required, the argument's call checks the password.
    auto ren = NewCmd(10, "REN", cid488REN, std::move(gtl), NewStringArg(0, 10, cid488REN, nullptr, exec), exec);
    auto tst = outOfDump(NewCmd(opAll, "*TST", 0, std::move(ren), NewByteArg(5, 0, cid488TST, nullptr, exec), nullptr));
    auto rst = NewCmd(2, "*RST", cid488RST, std::move(tst), nullptr, exec);
    auto idn = outOfDump(NewCmd(opAll, "*IDN", 0, std::move(rst), NewArg(5, 0, cid488IDN, nullptr, exec), nullptr));
    auto qyr = registerQuery("QYR", cid488QYR, std::move(idn));
    auto ddr = registerQuery("DDR", cid488DDR, std::move(qyr));
    auto exr = registerQuery("EXR", cid488EXR, std::move(ddr));
    auto cmr = registerQuery("CMR", cid488CMR, std::move(exr));
    auto ise = maskCommand("ISE", cid488ISE, std::move(cmr));
    auto isr = registerQuery("ISR", cid488ISR, std::move(ise));
    auto ese = maskCommand("*ESE", cid488ESE, std::move(isr));
    auto esr = registerQuery("*ESR", cid488ESR, std::move(ese));
    auto sre = maskCommand("*SRE", cid488SRE, std::move(esr));
    auto stb = registerQuery("*STB", cid488STB, std::move(sre));
    return NewCmd(10, "*WAI", cid488WAI, std::move(stb), nullptr, exec);
}

std::unique_ptr<TCommand> TParser488::NewDebugCommands(std::unique_ptr<TCommandBase> ASub,
                                                       std::unique_ptr<TCommandBase> ANext)
{
    const TCmd488ExecProc exec = [this](TCommandBase* pCmd, int32_t& ACmdId, bool IsAnswer) {
        CommonExecProc(pCmd, ACmdId, IsAnswer);
    };
    // ASub is passed as the command that follows this one, so the caller's debug commands become
    // its neighbours under the common debug header.
    auto rper = NewCmd(opAll, "R~e~P~ly~ER~ror~", 0, std::move(ASub),
                       NewEnumWArg(5, 10, cid488ReplyError, nullptr,
                                   NewEnumLabel("ON", 1, NewEnumLabel("OFF", 0, nullptr)), exec),
                       nullptr);
    return NewCmd(opAll, "D~e~B~u~G", 0, std::move(ANext), std::move(rper), nullptr);
}
