#include "links/KQ6351Devices.h"

#include "core/StrTools.h"
#include "core/WinTools.h"

#include "core/Format.h"
#include "core/LogFile.h"
#include "core/MQThreads.h"
#include "links/CommIFaceLAN.h"
#include "links/KQ6351Replies.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <stdexcept>

namespace {

std::atomic<TKQ6351Device*> GServicedBox{nullptr};

TKQ6351TraceSink& TraceSink()
{
    static TKQ6351TraceSink sink;
    return sink;
}

// Blank in the toolkit's sense: empty or only characters up to the blank.
bool IsBlank(const QByteArray& s)
{
    for (char ch : s)
        if (uchar(ch) > ' ')
            return false;
    return true;
}

// A decimal number with "." as separator; false for anything else.
bool ParseDecimal(const QByteArray& text, double& value)
{
    const QByteArray t = TrimA(text);
    if (t.isEmpty())
        return false;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Sets a flag for the lifetime of a scope.
class TFlagGuard {
public:
    explicit TFlagGuard(bool& flag) : FFlag(flag) { FFlag = true; }
    ~TFlagGuard() { FFlag = false; }
    TFlagGuard(const TFlagGuard&) = delete;
    TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
    bool& FFlag;
};

uint32_t NonZeroTick()
{
    const uint32_t t = TickCount();
    return t == 0 ? 1 : t;
}

// Counts a scope's nesting.
class TDepthGuard {
public:
    explicit TDepthGuard(int& depth) : FDepth(depth) { ++FDepth; }
    ~TDepthGuard() { --FDepth; }
    TDepthGuard(const TDepthGuard&) = delete;
    TDepthGuard& operator=(const TDepthGuard&) = delete;

private:
    int& FDepth;
};

// The state lock given up for a scope, and taken again at its end.
class TGivenUp {
public:
    explicit TGivenUp(TKQ6351StateLock& lock) : FLock(lock), FDepth(lock.GiveUp()) {}
    ~TGivenUp() { FLock.Restore(FDepth); }
    TGivenUp(const TGivenUp&) = delete;
    TGivenUp& operator=(const TGivenUp&) = delete;

private:
    TKQ6351StateLock& FLock;
    int FDepth;
};

}  // namespace

// --- the state lock ------------------------------------------------------------

void TKQ6351StateLock::lock()
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> l(FMutex);
    if (FDepth > 0 && FOwner == me) {
        ++FDepth;
        return;
    }
    FFree.wait(l, [this] { return FDepth == 0; });
    FOwner = me;
    FDepth = 1;
}

void TKQ6351StateLock::unlock()
{
    std::unique_lock<std::mutex> l(FMutex);
    if (--FDepth > 0)
        return;
    FOwner = std::thread::id();
    l.unlock();
    FFree.notify_one();
}

int TKQ6351StateLock::GiveUp()
{
    std::unique_lock<std::mutex> l(FMutex);
    if (FDepth == 0 || FOwner != std::this_thread::get_id())
        return 0;
    const int depth = FDepth;
    FDepth = 0;
    FOwner = std::thread::id();
    l.unlock();
    FFree.notify_one();
    return depth;
}

void TKQ6351StateLock::Restore(int Depth)
{
    if (Depth <= 0)
        return;
    lock();
    std::lock_guard<std::mutex> l(FMutex);
    FDepth = Depth;
}

// --- the box's own thread ---------------------------------------------------------

class TKQ6351Device::TBoxThread {
public:
    std::thread Thread;
    std::thread::id Id;                  // set before the thread takes any work
    std::mutex Lock;                     // guards everything below
    std::condition_variable Wake;        // work for the thread
    std::condition_variable Idle;        // a piece of work ended
    std::deque<std::function<void()>> Commands;
    bool ServiceWanted = false;
    bool Busy = false;
    bool Exit = false;
    std::atomic<bool> Stopping{false};   // service cycles end at their next request or wait
};

void TKQ6351Device::SetOwnThread(bool Value)
{
    if (!Value) {
        StopBoxThread();
        return;
    }
    if (FBoxThread || FSimulation || !QCoreApplication::instance())
        return;
    FBoxThread = std::make_unique<TBoxThread>();
    TBoxThread& t = *FBoxThread;
    std::lock_guard<std::mutex> l(t.Lock);
    t.Thread = std::thread([this] { RunBoxThread(); });
    t.Id = t.Thread.get_id();
}

void TKQ6351Device::RunBoxThread()
{
    TBoxThread& t = *FBoxThread;
    for (;;) {
        std::function<void()> command;
        {
            std::unique_lock<std::mutex> l(t.Lock);
            t.Busy = false;
            t.Idle.notify_all();
            t.Wake.wait(l, [&] { return !t.Commands.empty() || (t.ServiceWanted && !t.Stopping) || t.Exit; });
            if (!t.Commands.empty()) {
                command = std::move(t.Commands.front());
                t.Commands.pop_front();
            } else if (t.ServiceWanted && !t.Stopping) {
                t.ServiceWanted = false;
            } else {
                break;   // asked to end, nothing left to carry out
            }
            t.Busy = true;
        }
        TKQ6351StateGuard state(FState);
        try {
            if (command) {
                TFlagGuard c(FInCommand);
                command();
            } else {
                Service();
            }
        } catch (...) {
            Trace(QStringLiteral("6351 box thread: %1").arg(ExceptionText(std::current_exception())));
        }
    }
    std::lock_guard<std::mutex> l(t.Lock);
    t.Busy = false;
    t.Idle.notify_all();
}

void TKQ6351Device::StopBoxThread()
{
    if (!FBoxThread)
        return;
    TBoxThread& t = *FBoxThread;
    {
        std::lock_guard<std::mutex> l(t.Lock);
        t.Stopping = true;
        t.Exit = true;
    }
    t.Wake.notify_all();
    // The commands queued before are carried out first.
    {
        TGivenUp free(FState);
        if (t.Thread.joinable())
            t.Thread.join();
    }
    FBoxThread.reset();
}

bool TKQ6351Device::OnBoxThread() const
{
    return FBoxThread && std::this_thread::get_id() == FBoxThread->Id;
}

bool TKQ6351Device::ForeignThread() const
{
    return FBoxThread && std::this_thread::get_id() != FBoxThread->Id;
}

bool TKQ6351Device::Closing() const
{
    return OnBoxThread() && FBoxThread->Stopping.load();
}

void TKQ6351Device::Post(std::function<void()> ACommand)
{
    TBoxThread& t = *FBoxThread;
    {
        std::lock_guard<std::mutex> l(t.Lock);
        t.Commands.push_back(std::move(ACommand));
    }
    t.Wake.notify_one();
}

void TKQ6351Device::CallOnBoxThread(const std::function<void()>& ACall)
{
    struct TSync {
        std::mutex Lock;
        std::condition_variable Finished;
        bool Done = false;
        std::exception_ptr Error;
    };
    auto sync = std::make_shared<TSync>();
    // The caller waits for the end: the call may use its frame.
    Post([sync, &ACall] {
        try {
            ACall();
        } catch (...) {
            sync->Error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> l(sync->Lock);
            sync->Done = true;
        }
        sync->Finished.notify_all();
    });
    // The box's thread needs the state: never held while waiting for it.
    TGivenUp free(FState);
    QCoreApplication* app = QCoreApplication::instance();
    const bool mainThread = app && QThread::currentThread() == app->thread();
    for (;;) {
        {
            std::lock_guard<std::mutex> l(sync->Lock);
            if (sync->Done)
                break;
        }
        // The window's thread goes on with its events meanwhile.
        if (mainThread) {
            QEventLoop loop;
            QTimer::singleShot(std::chrono::milliseconds(10), &loop, &QEventLoop::quit);
            if (loop.exec() == 0)
                continue;
            // The program is ending (no event loop runs any more).
        }
        std::unique_lock<std::mutex> l(sync->Lock);
        sync->Finished.wait_for(l, std::chrono::milliseconds(10), [&] { return sync->Done; });
    }
    if (sync->Error)
        std::rethrow_exception(sync->Error);
}

bool TKQ6351Device::WaitIdle(int TimeoutMs)
{
    if (!FBoxThread)
        return true;
    TBoxThread& t = *FBoxThread;
    std::unique_lock<std::mutex> l(t.Lock);
    return t.Idle.wait_for(l, std::chrono::milliseconds(TimeoutMs),
                           [&] { return !t.Busy && t.Commands.empty() && !t.ServiceWanted; });
}

void TKQ6351Device::RunQueuedCommands()
{
    if (!OnBoxThread() || FInCommand || FNoDrain > 0)
        return;
    TBoxThread& t = *FBoxThread;
    for (;;) {
        std::function<void()> command;
        {
            std::lock_guard<std::mutex> l(t.Lock);
            if (t.Commands.empty())
                return;
            command = std::move(t.Commands.front());
            t.Commands.pop_front();
        }
        TFlagGuard c(FInCommand);
        command();
    }
}

void TKQ6351Device::Waiting(const std::function<void()>& AWait)
{
    if (QCoreApplication* app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread())
        FMainThreadWaits.fetch_add(1, std::memory_order_relaxed);
    TGivenUp free(FState);
    AWait();
}

void TKQ6351Device::Delay(uint32_t Ms)
{
    if (!OnBoxThread()) {
        Waiting([Ms] { DelayMs(Ms); });
        return;
    }
    RunQueuedCommands();
    // A command's waits stay (the relays' times); a cycle's end at once.
    if (Closing() && !FInCommand)
        return;
    Waiting([Ms] { DelayMs(Ms); });
    RunQueuedCommands();
}

void TKQ6351Device::Emit(std::function<void()> AEvent)
{
    if (!OnBoxThread()) {
        AEvent();
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [alive = FAlive, AEvent = std::move(AEvent)] {
            if (*alive)
                AEvent();
        },
        Qt::QueuedConnection);
}

void TKQ6351Device::CommError(const QString& Msg)
{
    Emit([this, Msg] {
        TCommEvent e;
        {
            TKQ6351StateGuard l(FState);
            e = OnCommError;
        }
        if (e)
            e(this, Msg);
    });
}

void TKQ6351Device::CommEvent(const QString& Msg)
{
    Emit([this, Msg] {
        TCommEvent e;
        {
            TKQ6351StateGuard l(FState);
            e = OnCommEvent;
        }
        if (e)
            e(this, Msg);
    });
}

void SetKQ6351TraceSink(TKQ6351TraceSink ASink) { TraceSink() = std::move(ASink); }

TKQ6351Device* KQ6351ServicedBox() { return GServicedBox.load(); }

// --- construction ------------------------------------------------------------

TKQ6351Device::TKQ6351Device(TComponent* AOwner) : TComponent(AOwner)
{
    FChTempOfsAr.fill(0.0);
    FChTempRiseAr.fill(1.0);
    FCorrTempOfsAr.fill(-1.175);
    FCorrTempRiseAr.fill(1.05058);
    // Plausible room temperatures until the first sensor read.
    for (size_t i = 0; i < FChTemperature.size(); ++i) {
        FChTemperature[i] = 23.0 + 0.02 * QRandomGenerator::global()->bounded(100);
        FChRawTemperature[i] = FChTemperature[i];
    }
}

TKQ6351Device::~TKQ6351Device()
{
    // Events posted from the box's thread find the box gone.
    *FAlive = false;
    {
        TKQ6351StateGuard state(FState);
        OnCommEvent = nullptr;
        OnCommError = nullptr;
        // The owner's handler may be gone by now.
        OnStatusChanged = nullptr;
    }
    // With its own thread: closed there, then the thread ends.
    Close();
    StopBoxThread();
    TKQ6351Device* self = this;
    GServicedBox.compare_exchange_strong(self, nullptr);
    if (FComDevice)
        RemoveFreeNotification(FComDevice);
    FComDevice = nullptr;
}

void TKQ6351Device::SetComDevice(TCommIFace* Value)
{
    TKQ6351StateGuard state(FState);
    if (Value == FComDevice)
        return;
    if (FComDevice)
        RemoveFreeNotification(FComDevice);
    FComDevice = Value;
    if (FComDevice)
        FreeNotification(FComDevice);
}

void TKQ6351Device::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    TKQ6351StateGuard state(FState);
    if (Operation == opRemove && AComponent == FComDevice) {
        FComDevice = nullptr;
        FIsOpen = false;
    }
}

void TKQ6351Device::SetSimulation(bool Value)
{
    // A simulated box makes no exchange: no thread of its own.
    if (Value)
        StopBoxThread();
    TKQ6351StateGuard state(FState);
    FSimulation = Value;
    if (Value)
        FTimer.OnTimer = [this] { SimulationStep(); };
    FTimer.Enabled = false;
}

void TKQ6351Device::Trace(const QString& Line) const
{
    if (TraceSink())
        TraceSink()(Line);
    else
        DebugOut(Line, true);
}

bool TKQ6351Device::LinkOpen() const { return FComDevice && FComDevice->IsOpen(); }

void TKQ6351Device::Notify(int32_t AStatus)
{
    const uint64_t lost = FLostCount;
    Emit([this, AStatus, lost] {
        TOLStatusEvent e;
        {
            TKQ6351StateGuard state(FState);
            // A reading told after the connection was lost (posted from the
            // box's thread) is from before the loss: not told as current.
            if ((AStatus == AmbientRead || AStatus == TemperaturesRead) && FLostCount != lost)
                return;
            e = OnStatusChanged;
        }
        if (e)
            e(this, AStatus);
    });
}

// --- request discipline ------------------------------------------------------

void TKQ6351Device::SendStr(const QByteArray& s, bool DoNotify)
{
    if (ForeignThread()) {
        Post([this, s, DoNotify] { SendStr(s, DoNotify); });
        return;
    }
    TKQ6351StateGuard state(FState);
    if (!LinkOpen())
        return;
    FComDevice->Error(ceOK);
    Waiting([&] { FComDevice->SendStr(s); });
    if (!FComDevice)
        return;
    const uint16_t err = FComDevice->ErrorCode();
    if (err != 0) {
        ++FSendFailures;
        CommError(Format("Comm Error %d", err));
    }
    if (DoNotify) {
        CommEvent(Format("%s", s));
        if (FDbg)
            Trace(Format("%d 6351 Send: %s - %d", TickCount(), s, err));
    }
}

bool TKQ6351Device::ClearReceive()
{
    if (ForeignThread())
        return OnBox<bool>([this] { return ClearReceive(); });
    TKQ6351StateGuard state(FState);
    if (!LinkOpen())
        return false;
    bool dropped = false;
    if (auto* lan = dynamic_cast<TLANDevice*>(FComDevice)) {
        dropped = lan->ClientSocket()->Pending() > 0;
        Waiting([&] { lan->ClearBuff(); });
        lan->Error(ceOK);
    } else if (auto* ext = dynamic_cast<TExtLANDevice*>(FComDevice)) {
        TExtendedTcpClient* client = ext->ClientSocket();
        Waiting([&] {
            if (client && client->WaitReadable(1) > 0) {
                char buf[2000];
                dropped = client->ReadSome(buf, sizeof buf) > 0;
            }
        });
        ext->Error(ceOK);
    }
    return dropped;
}

bool TKQ6351Device::DiscardOverdueReply()
{
    bool dropped = false;
    if (auto* lan = dynamic_cast<TLANDevice*>(FComDevice))
        Waiting([&] { dropped = lan->DiscardOverdueReply(lan->TimeOut()); });
    return dropped;
}

void TKQ6351Device::ReceiveStr(const QByteArray& ACommand, QByteArray& s, bool DoNotify,
                               const std::function<bool(const QByteArray&)>& AShape)
{
    if (ForeignThread()) {
        CallOnBoxThread([&] { ReceiveStr(ACommand, s, DoNotify, AShape); });
        return;
    }
    TKQ6351StateGuard state(FState);
    // What other threads asked of the box meanwhile goes out between the
    // requests of a service cycle, not after the whole cycle.
    RunQueuedCommands();
    FReplyTaken = false;
    if (!LinkOpen() || FSwitchingOffLost || Closing()) {
        if (FDbg)
            Trace(Format("%d 6351 Rcv \"%s\" :%s - %d", TickCount(), ACommand, "->Closed",
                         FComDevice ? FComDevice->ErrorCode() : 0));
        return;
    }
    auto* lan = dynamic_cast<TLANDevice*>(FComDevice);
    // Set at the end: a reconnection on the way makes requests of its own.
    bool taken = false;
    try {
        // A reply that came too late for the previous request is still on
        // its way: it is waited for and dropped before this request goes
        // out. Pending input goes before the command is sent, so a fast reply
        // is never thrown away; input that is there now came beyond the
        // replies (a doubled or unasked line).
        DiscardOverdueReply();
        if (ClearReceive())
            ++FInputBeyondReplies;
        SendStr(ACommand, false);
        Waiting([&] { FComDevice->ReceiveStr(s); });
        if (FComDevice->ErrorCode() == 0 && (s.contains('\n') || s.contains('\r')))
            ++FInputBeyondReplies;   // several lines at once
        if (FComDevice->ErrorCode() == 0 && (IsBlank(s) || (AShape && !AShape(s)))) {
            FComDevice->Error(ceTimeOut);
            if (!IsBlank(s) && lan)
                lan->MarkReplyOverdue();
        }
        uint16_t err = FComDevice->ErrorCode();
        if (err != 0)
            CommError(Format("Comm Error %d", err));
        if (DoNotify)
            CommEvent(Format("%s\t\t->%s", ACommand, s));
        taken = err == 0;
        if (err != 0) {
            // The repeat drops input on its way (or makes the connection
            // anew): what was taken before it is no longer confirmed by
            // the replies after it.
            ++FRepeats;
            if (FDbg)
                Trace(Format("%d 6351 Error Rcv \"%s\" :%s - %d", TickCount(), ACommand, s, err));
            // The first attempt's reply may still come.
            const bool overdue = lan && lan->ReplyOverdue();
            bool overdueDropped = false;
            // One repeat, judged by the link's error code alone.
            if (LinkOpen())
                overdueDropped = DiscardOverdueReply();
            ClearReceive();
            SendStr(ACommand, false);
            if (LinkOpen())
                Waiting([&] { FComDevice->ReceiveStr(s); });
            if (!LinkOpen() || FComDevice->ErrorCode() != 0) {
                ConnectionLost();
                err = FComDevice ? FComDevice->ErrorCode() : uint16_t(ceConnectionFailure);
                if (FDbg && (err != 0 || !LinkOpen()))
                    Trace(Format("%d 6351 Fatal Error Rcv \"%s\" :%s - %d", TickCount(), ACommand, s, err));
            } else {
                taken = true;
                // The late first reply may have answered the repeat, whose
                // own reply would then answer the next request. Without a
                // new connection (not again so soon) the reply is not taken
                // and its block is not in step.
                if (overdue && !overdueDropped && !Reconnect()) {
                    taken = false;
                    ++FInputBeyondReplies;
                }
            }
        }
        if (DoNotify && FDbg)
            Trace(Format("%d 6351 Rcv \"%s\" :%s - %d", TickCount(), ACommand, s,
                         FComDevice ? FComDevice->ErrorCode() : 0));
    } catch (...) {
        taken = false;
        if (FComDevice && FComDevice->ErrorCode() != 0)
            CommError(Format("Comm Error %d", FComDevice->ErrorCode()));
    }
    FReplyTaken = taken;
}

// --- open, close, reconnection -----------------------------------------------

void TKQ6351Device::Open()
{
    GServicedBox = this;
    if (ForeignThread()) {
        CallOnBoxThread([this] { Open(); });
        return;
    }
    TKQ6351StateGuard state(FState);
    if (!FComDevice || FSimulation)
        return;
    ConnectLink(4);
    InitialiseBox();
    FIsWatchDog = false;
}

bool TKQ6351Device::ConnectLink(int Retries)
{
    Waiting([&] { FComDevice->Open(true); });
    for (int i = 0; i < Retries && FComDevice && !FComDevice->IsOpen(); ++i) {
        FComDevice->Error(ceOK);
        Waiting([&] { FComDevice->Open(true); });
    }
    FIsOpen = LinkOpen();
    if (FIsOpen)
        FWasConnected = true;
    return FIsOpen;
}

bool TKQ6351Device::DropGreeting()
{
    if (!FComDevice)
        return false;
    QByteArray greeting;
    Waiting([&] { FComDevice->ReceiveStr(greeting); });
    const bool greeted = FComDevice && FComDevice->ErrorCode() == 0;
    if (FComDevice)
        FComDevice->Error(ceOK);
    // A greeting that did not come answers no request: nothing is overdue.
    if (auto* lan = dynamic_cast<TLANDevice*>(FComDevice))
        lan->ForgetOverdueReply();
    return greeted;
}

void TKQ6351Device::InitialiseBox()
{
    // Nothing queued goes out before the box is in its idle state.
    TDepthGuard noCommands(FNoDrain);
    // A greeting, when the board sends one (else this waits the time-out).
    if (FComDevice)
        FGreets = DropGreeting();
    // The identification confirms the replies of every later block: one
    // that did not come leaves the one known before.
    QByteArray idn = FLan2IOVersion;
    ReceiveStr(IdentificationRequest, idn, true);
    if (FReplyTaken || TrimA(FLan2IOVersion).isEmpty())
        FLan2IOVersion = idn;
    Initialize();
    FTimer.OnTimer = [this] { OnTimer(this); };
    FTimer.Enabled = false;
    // (The platform's timer resolution needs no raising here.)
}

void TKQ6351Device::Close()
{
    if (ForeignThread()) {
        // What was queued goes out first, then the close; a service cycle
        // under way ends at its next request, and then the thread.
        FBoxThread->Stopping = true;
        Post([this] { Close(); });
        StopBoxThread();
        return;
    }
    TKQ6351StateGuard state(FState);
    // Closing with the high voltage on would leave it on: switch it off first.
    if (LinkOpen() && HVMayBeOn())
        SwitchOff(false, true);
    // Nothing regulates the heaters once the link is gone.
    HeatersOffBeforeClosing();
    if (FComDevice)
        Waiting([&] { FComDevice->Close(false); });
    FIsOpen = false;
}

bool TKQ6351Device::Reconnect()
{
    // A box whose replies were not in step since the last new connection
    // (garbage, a reply always late) is not connected anew over and over.
    const uint32_t now = TickCount();
    if (FReconnected && !FInStepSinceReconnect && TicksSince(FLastReconnect, now) < ReconnectIntervalMs) {
        if (FDbg)
            Trace(Format("%d 6351 Reconnect: not again yet", now));
        return false;
    }
    FReconnected = true;
    FInStepSinceReconnect = false;
    FLastReconnect = now;
    ++FReconnects;
    if (FInCommand)
        ++FCommandResyncs;
    if (FDbg)
        Trace(Format("%d 6351 Reconnect: a reply may still be on its way", TickCount()));
    Waiting([&] {
        FComDevice->Close(false);
        FComDevice->Error(ceOK);
        FComDevice->Open(false);
    });
    if (!LinkOpen()) {
        ConnectionLost();
        return false;
    }
    if (FGreets)
        DropGreeting();
    return true;
}

void TKQ6351Device::HeatersOffBeforeClosing()
{
    // Both outputs, whatever duty was stored: a duty stored while a command
    // did not go through says nothing about the box.
    for (THeatingPWMs h : {ocHeat1, ocHeat2})
        if (LinkOpen())
            SetPWMDuty(h, 0, FPWMPeriod);
}

void TKQ6351Device::GiveUpLink() { Close(); }

void TKQ6351Device::ConnectionLost()
{
    if (FReconnecting || FSwitchingOffLost)
        return;
    ++FLostCount;
    SaveState();
    // An off asked and not gone out yet (queued, under way) counts: the
    // voltage may still be on at the box.
    const bool wasOn = HVMayBeOn();
    if (wasOn) {
        // The box may still take commands although it does not answer: send
        // the switch-off sequence as with the voltage on (requests are
        // skipped meanwhile).
        {
            TFlagGuard guard(FSwitchingOffLost);
            SwitchOff(false, true);
        }
        FIsHVOn = false;
        FACHVRelay = false;
        FIsWatchDog = true;
    }
    if (FDbg)
        Trace(Format("%d 6351 Connection lost, HV was %d", TickCount(), int(wasOn)));
    HeatersOffBeforeClosing();
    if (FComDevice)
        Waiting([&] { FComDevice->Close(false); });
    FIsOpen = false;
    FForceUpdate = false;
    Notify(StatusChanged);
    // In the middle of the temperature step the step ends first; the next
    // service call opens the box again.
    if (!FInTemperatureStep)
        TryReopen();
    RestoreState();
}

bool TKQ6351Device::TryReopen()
{
    // Not while the box is being closed for good.
    if (!FComDevice || FSimulation || FReconnecting || Closing())
        return false;
    const uint32_t now = TickCount();
    if (FReopenTried && TicksSince(FLastReopenTry, now) < ReconnectIntervalMs)
        return false;
    FReopenTried = true;
    FLastReopenTry = now;
    const bool wasConnected = FWasConnected;
    {
        TFlagGuard guard(FReconnecting);
        Waiting([&] { FComDevice->Close(false); });
        FComDevice->Error(ceOK);
        // One attempt: an unreachable box costs one time-out per attempt.
        if (!ConnectLink(0))
            return false;
        // The alarm stays until the operator acknowledges it.
        const bool alarm = FIsWatchDog;
        InitialiseBox();
        FIsWatchDog = alarm;
    }
    if (wasConnected && FIsOpen)
        AfterReconnect();
    return FIsOpen;
}

void TKQ6351Device::AfterReconnect()
{
    // The box was initialised into its idle state; the high voltage stays off
    // until the operator switches it on again.
    DelayedHVOff = 0;
    FIsHVOn = false;
    // The box kept what it was last told before the link went (a switch-off
    // on the way did not reach it): its AC source and the cells' high-voltage
    // lamps are set to what the program shows, off.
    // (No request on the way back in: the source's read-back is the next
    // setting's.)
    SetHVOnLED1(false);
    SetHVOnLED2(false);
    FDACVoltageSet = 0;
    FDACVoltage = -1;
    SendACS(0, 50);
    FForceUpdate = false;
    if (FDbg)
        Trace(Format("%d 6351 Reconnected", TickCount()));
    Notify(StatusChanged);
}

void TKQ6351Device::Update()
{
    if (Simulation()) {
        TKQ6351StateGuard state(FState);
        SimulationStep();
        return;
    }
    TKQ6351Device* box = GServicedBox.load();
    if (!box)
        return;
    if (box->ForeignThread()) {
        // A cycle in the box's thread; one asked for meanwhile is one more.
        TBoxThread& t = *box->FBoxThread;
        {
            std::lock_guard<std::mutex> l(t.Lock);
            t.ServiceWanted = true;
        }
        t.Wake.notify_one();
        return;
    }
    TKQ6351StateGuard state(box->FState);
    box->Service();
}

void TKQ6351Device::Service()
{
    if (FIsOpen && LinkOpen())
        OnTimer(this);
    else
        TryReopen();
}

void TKQ6351Device::Initialize()
{
    if (ForeignThread()) {
        CallOnBoxThread([this] { Initialize(); });
        return;
    }
    TKQ6351StateGuard state(FState);
    // Nothing queued goes out before the box is in its idle state.
    TDepthGuard noCommands(FNoDrain);
    if (FDbg)
        Trace(QStringLiteral("KQ6351Device.Initialize"));
    const TOffMark off = OffMark();
    LastReadStatus = 0;
    SetPowerLED(true);
    SetACHVRelay(false);
    SetDCPositive(false);
    SetDCNegative(false);
    SetOpenACShortCircuit(false);
    SetEnableACOutput(true);
    SetResetACCurrentLimit(true);
    SendStr("PWM0=0", true);
    SendStr("PWM1=0", true);
    FPWMDuty.fill(0);
    // The idle state has the relays open: what was asked off before is off.
    OffWentOut(off);
    Delay(1000);
    DelayedHVOff = NonZeroTick();
    InitADS1256();
    ReadStatus();
}

void TKQ6351Device::SaveState()
{
    TKQ6351StateGuard state(FState);
    FRestoreState.HVOn = FIsHVOn;
    FRestoreState.RefVoltage = FDACVoltageSet;
    FRestoreState.IsHeating = FIsHeating;
    FRestoreState.RefTemp = FRefTemperature;
}

void TKQ6351Device::RestoreState()
{
    TKQ6351StateGuard state(FState);
    FIsHeating = FRestoreState.IsHeating;
    for (THeatings h : {htLiquid1, htLiquid2, htSolid, htNone})
        SetRefTemperature(h, FRestoreState.RefTemp.at(size_t(h)));
}

void TKQ6351Device::SetRefTemperature(THeatings AHeat, double Value)
{
    static const char* const names[] = {"liquid heating 1", "liquid heating 2", "solid heating", "no heating"};
    TKQ6351StateGuard state(FState);
    double& held = FRefTemperature.at(size_t(AHeat));
    const double max = FMaxRefTemperature.at(size_t(AHeat));
    if (!std::isfinite(Value)) {
        WriteProgramLog(QStringLiteral("TKQ6351Device: set temperature %1 of %2 refused, %3 C kept")
                            .arg(Value)
                            .arg(QLatin1String(names[AHeat]))
                            .arg(held));
        return;
    }
    if (Value > max) {
        WriteProgramLog(QStringLiteral("TKQ6351Device: set temperature %1 C of %2 above its maximum, limited to %3 C")
                            .arg(Value)
                            .arg(QLatin1String(names[AHeat]))
                            .arg(max));
        Value = max;
    }
    held = Value;
}

void TKQ6351Device::SetMaxRefTemperature(THeatings AHeat, double Value)
{
    TKQ6351StateGuard state(FState);
    FMaxRefTemperature.at(size_t(AHeat)) = Value;
    if (RefTemperature(AHeat) > Value)
        SetRefTemperature(AHeat, RefTemperature(AHeat));
}

void TKQ6351Device::ResetAlarm()
{
    TKQ6351StateGuard state(FState);
    FIsWatchDog = !FIsOpen && !FSimulation;
}

// --- status and service cycle ------------------------------------------------

void TKQ6351Device::SetSimulatedInputs(bool Emergency, bool Interlock1, bool Interlock2)
{
    TKQ6351StateGuard state(FState);
    if (!FSimulation)
        return;
    const bool changed = Emergency != FIsEmergency || Interlock1 != FIsInterlock1 || Interlock2 != FIsInterlock2;
    FIsEmergency = Emergency;
    FIsInterlock1 = Interlock1;
    FIsInterlock2 = Interlock2;
    if (changed && OnStatusChanged)
        Notify(StatusChanged);
}

void TKQ6351Device::SetSimulatedCablesSwitched(bool Switched)
{
    TKQ6351StateGuard state(FState);
    if (FSimulation)
        FSimCablesSwitched = Switched;
}

void TKQ6351Device::ReadStatus()
{
    if (ForeignThread()) {
        CallOnBoxThread([this] { ReadStatus(); });
        return;
    }
    TKQ6351StateGuard state(FState);
    if (FStatusInProc)
        return;
    TFlagGuard guard(FStatusInProc);

    struct TInput {
        const char* Command;
        bool* Field;
        const char* Active;
    };
    const TInput inputs[] = {
        {"I67", &FIsEmergency, "1"},
        {"I96", &FIsInterlock1, "1"},
        {"I97", &FIsInterlock2, "1"},
        {"I66", &FIsShorted, "1"},
        {"I65", &FIsCurrentTrip, "0"},
    };
    bool changed = false;
    auto set = [&](const TInput& in, bool v) {
        if (v != *in.Field)
            changed = true;
        *in.Field = v;
    };
    // On a box that is closed from the start nothing is read (the inputs
    // read inactive; the box is reported closed and cannot hold a voltage).
    if (!LinkOpen()) {
        for (const TInput& in : inputs)
            set(in, QByteArray() == in.Active);
        FCurrentTripNotRead = false;
    } else {
        // A reading counts once its block's replies are confirmed and no
        // repeat came after it; the others are read again in one more pass.
        constexpr size_t count = std::size(inputs);
        std::array<bool, count> done{};
        std::array<bool, count> level{};
        std::array<bool, count> read{};
        for (int pass = 0; pass < 2 && std::count(done.begin(), done.end(), false) > 0; ++pass) {
            std::array<QByteArray, count> replies;
            std::array<bool, count> taken{};
            std::array<uint64_t, count> repeatsAfter{};
            uint64_t repeatsAtEnd = 0;
            const bool confirmed = ConfirmedExchange(
                [&] {
                    for (size_t i = 0; i < count; ++i) {
                        if (done[i])
                            continue;
                        ReceiveStr(inputs[i].Command, replies[i], false, IsBoxInputReply);
                        taken[i] = FReplyTaken && IsBoxInputReply(replies[i]);
                        repeatsAfter[i] = FRepeats;
                    }
                    repeatsAtEnd = FRepeats;
                    return true;
                },
                false);
            for (size_t i = 0; i < count; ++i) {
                if (done[i] || !confirmed || repeatsAfter[i] != repeatsAtEnd)
                    continue;
                done[i] = true;
                // Not read (no reply, a reply of another form): active.
                const std::optional<bool> input =
                    taken[i] ? BoxInputLevel(replies[i], inputs[i].Active) : std::optional<bool>();
                read[i] = input.has_value();
                level[i] = input.value_or(true);
            }
        }
        // An input not read unambiguously counts as active.
        for (size_t i = 0; i < count; ++i)
            set(inputs[i], done[i] ? level[i] : true);
        // A trip the box did not report: its input could not be read.
        for (size_t i = 0; i < count; ++i)
            if (inputs[i].Field == &FIsCurrentTrip)
                FCurrentTripNotRead = FIsCurrentTrip && !(done[i] && read[i]);
        if (FDbg && std::count(done.begin(), done.end(), false) > 0)
            Trace(Format("%d 6351 status not read unambiguously: inputs active", TickCount()));
    }
    FIsHVOn = FACHVRelay && !FIsShorted;

    const uint32_t now = TickCount();
    if (FDbg)
        Trace(Format("ReadStatus %d $%x Sht%d Rel%d On%d Trip%d - %d", TicksSince(LastReadStatus, now),
                     FDACVoltageSet, int(FIsShorted), int(FACHVRelay), int(FIsHVOn), int(FIsCurrentTrip),
                     FComDevice ? FComDevice->ErrorCode() : 0));
    if (LastReadStatus == 0)
        LastReadStatus = NonZeroTick();

    bool notify = changed;
    const uint32_t since = TicksSince(LastReadStatus, TickCount());
    if (since > 5000) {
        const bool wasOn = FIsHVOn;
        if (FDbg)
            Trace(Format("Watchdog %d raised", since));
        SetHVOff(!wasOn);
        bool reopened = false;
        if (!LinkOpen()) {
            if (FComDevice)
                Waiting([&] { FComDevice->Close(false); });
            FIsOpen = false;
            reopened = TryReopen();
        }
        if (!reopened)
            Initialize();
        LastReadStatus = NonZeroTick();
        if (wasOn)
            FIsWatchDog = true;
        notify = FIsWatchDog;
    }
    LastReadStatus = NonZeroTick();
    // (Whether a handler is attached is seen where the event is delivered.)
    if (notify || FForceUpdate) {
        FForceUpdate = false;
        Notify(StatusChanged);
    }
}

bool TKQ6351Device::RepliesConfirmed(uint64_t ABeyondBefore, uint64_t ALostBefore)
{
    if (FLostCount != ALostBefore || !LinkOpen())
        return false;
    // Pending input is not dropped here: it may be the block's last reply
    // behind a line that answered in its place.
    QByteArray s;
    FComDevice->Error(ceOK);
    SendStr(IdentificationRequest, false);
    Waiting([&] { FComDevice->ReceiveStr(s); });
    const bool answered = LinkOpen() && FComDevice->ErrorCode() == 0;
    if (!answered)
        FComDevice->Error(ceOK);
    const QByteArray idn = TrimA(FLan2IOVersion);
    return answered && !idn.isEmpty() && TrimA(s) == idn && FInputBeyondReplies == ABeyondBefore;
}

bool TKQ6351Device::ConfirmedExchange(const std::function<bool()>& AExchange, bool ARetry)
{
    for (int attempt = 0; attempt < (ARetry ? 2 : 1); ++attempt) {
        // What other threads asked of the box goes out before the block.
        RunQueuedCommands();
        // Requests are skipped while a lost connection is switched off.
        if (!LinkOpen() || FSwitchingOffLost || Closing())
            return false;
        // Input left from before belongs to no request of this block.
        if (ClearReceive())
            ++FInputBeyondReplies;
        const uint64_t beyond = FInputBeyondReplies;
        const uint64_t lost = FLostCount;
        // A command carried out between the block's requests that made the
        // connection anew leaves the block's first replies unconfirmed.
        const uint64_t resyncs = FCommandResyncs;
        const uint64_t repeats = FRepeats;
        if (!AExchange())
            return false;
        const bool inStep = RepliesConfirmed(beyond, lost);
        // Every request of the block answered at once, in step: the box
        // answers as it should (a new connection may be made at once again).
        if (inStep && FRepeats == repeats)
            FInStepSinceReconnect = true;
        if (inStep && FCommandResyncs == resyncs)
            return true;
        if (FLostCount != lost || !LinkOpen())
            return false;
        if (inStep)
            continue;   // in step again after the command: the block is asked once more
        if (FDbg)
            Trace(Format("%d 6351 replies out of step: the connection is made anew", TickCount()));
        // Lines still on their way would answer later requests; without a
        // new connection (not again so soon) the block is not asked again.
        if (!Reconnect())
            return false;
        if (TrimA(FLan2IOVersion).isEmpty() && LinkOpen()) {
            // The first reply on a new connection is unambiguous.
            QByteArray idn;
            ReceiveStr(IdentificationRequest, idn, false);
            if (FReplyTaken)
                FLan2IOVersion = idn;
        }
    }
    return false;
}

void TKQ6351Device::OnTimer(TComponent*)
{
    if (ForeignThread()) {
        CallOnBoxThread([this] { OnTimer(this); });
        return;
    }
    TKQ6351StateGuard state(FState);
    if (FCycleInProc) {
        if (FDbg)
            Trace(Format("OnTimer Inproc %d", TickCount()));
        return;
    }
    TFlagGuard cycle(FCycleInProc);
    if (!FAmbientStarted) {
        FAmbientStarted = true;
        FAmbientTicks = TickCount();
    }
    if (DelayedHVOff != 0 && TicksSince(DelayedHVOff) > 12000) {
        DelayedHVOff = 0;
        SetHVOff(true);
    }
    ReadStatus();
    if (ReadStatusInProc)
        return;
    TFlagGuard step(ReadStatusInProc);
    if (TicksSince(FAmbientTicks) > 10000) {
        SendStr("S92", true);
        ReadAmbientTemperature();
        ReadHumidity();
        FAmbientTicks = TickCount();
        SendStr("R92", true);
        Notify(AmbientRead);
    }
    if (TicksSince(HeatTicks) > 5000) {
        if (TemperatureStep())
            Notify(TemperaturesRead);
        HeatTicks = TickCount();
    }
}

// --- temperature step, heating and simulation -----------------------------------

bool TKQ6351Device::TemperatureStep()
{
    std::array<bool, 4> failed{};
    {
        TFlagGuard step(FInTemperatureStep);
        for (int ch = 1; ch <= 4; ++ch) {
            double raw = 0;
            const TConverterRead r = ReadConverterChannel(ch, raw);
            SetRawTemperature(ch, raw);
            failed[size_t(ch - 1)] = r != TConverterRead::Done;
            if (LinkOpen() && TicksSince(LastReadStatus) > 2000) {
                if (FDbg)
                    Trace(Format("ADC Reset WatchDog: %d", TicksSince(LastReadStatus)));
                ReadStatus();
            }
            // A converter that is not ready, or a failed connection, ends the
            // step: the channels not read yet count as failed and their
            // heaters go to 0 below, in this cycle.
            if (r == TConverterRead::NotReady || r == TConverterRead::LinkLost || !LinkOpen()) {
                for (int rest = ch + 1; rest <= 4; ++rest) {
                    failed[size_t(rest - 1)] = true;
                    SetRawTemperature(rest, LinkOpen() ? -333 : 0);
                }
                break;
            }
        }
    }
    if (!FIsOpen)
        failed.fill(true);
    ApplyCorrections();
    // Cable check of the liquid cells.
    FIsRegTempCableSwitched = false;
    if (FEnableHWCellDetection) {
        auto swapped = [&](THeatings cell, int liquid, int mat) {
            const double tl = ChTemperature(liquid);
            const double tm = ChTemperature(mat);
            return IsCellConnected(cell) && std::fabs(tl - tm) > 25 && tm < tl;
        };
        FIsRegTempCableSwitched = swapped(htLiquid1, 1, 2) || swapped(htLiquid2, 3, 4);
    }
    HeatingStep(failed);
    return true;
}

void TKQ6351Device::SetRawTemperature(int AChannel, double ARaw)
{
    const size_t i = size_t(AChannel - 1);
    FChRawTemperature[i] = ARaw;
    FChTemperature[i] = ARaw * FChTempRiseAr[i] + FChTempOfsAr[i];
}

void TKQ6351Device::ApplyCorrections()
{
    TKQ6351StateGuard state(FState);
    for (size_t i = 0; i < 4; ++i)
        FChTemperature[i] = FChRawTemperature[i] * FChTempRiseAr[i] + FChTempOfsAr[i];
    if (!FConnectedHeatings.Contains(htSolid)) {
        for (size_t i = 0; i < 4; ++i) {
            const size_t cell = i < 2 ? size_t(htLiquid1) : size_t(htLiquid2);
            FChTemperature[i] = FChRawTemperature[i] * FCorrTempRiseAr[cell] + FChTempOfsAr[i] + FCorrTempOfsAr[cell];
        }
    }
}

bool TKQ6351Device::CellSensorFailed(THeatings ACell, const std::array<bool, 4>& AFailed) const
{
    const int first = ACell == htLiquid2 ? 3 : 1;
    for (int ch = first; ch <= first + 1; ++ch) {
        if (AFailed[size_t(ch - 1)] || !ChTempConnected(ch))
            return true;
        if (ACell == htSolid && !SolidSensorInRange(ChTemperature(ch)))
            return true;
    }
    return false;
}

void TKQ6351Device::HeatingStep(const std::array<bool, 4>& AFailed)
{
    TKQ6351StateGuard state(FState);
    // A cell whose sensor failed gets no heat in this cycle.
    const THeatings cells[] = {htLiquid1, htLiquid2, htSolid};
    for (THeatings cell : cells) {
        if (!IsHeating(cell))
            continue;
        if (CellSensorFailed(cell, AFailed)) {
            if (FDbg)
                Trace(Format("%d 6351 Heating %d: sensor failed, heater off", TickCount(), int(cell)));
            if (cell == htLiquid1 || cell == htSolid)
                SetPWMDutyFreq(ocHeat1, 0);
            if (cell == htLiquid2 || cell == htSolid)
                SetPWMDutyFreq(ocHeat2, 0);
            continue;
        }
        if (cell == htSolid)
            HeatingSolidCellUpdate();
        else
            HeatingControlUpdate(cell);
    }
    const bool any = IsHeating(htLiquid1) || IsHeating(htLiquid2) || IsHeating(htSolid);
    const bool oldCable = Is4889ControlCableUsed();
    const bool solidSwapped = IsSolidCableSwitched();
    if (!any || oldCable || solidSwapped) {
        SetPWMDutyFreq(ocHeat1, 0);
        SetPWMDutyFreq(ocHeat2, 0);
        FIsHeating[htLiquid1] = false;
        FIsHeating[htLiquid2] = false;
        FIsHeating[htSolid] = false;
        if (solidSwapped)
            Trace(Format("Heating switched off CableSwitched%d SolidCS%d", int(oldCable), int(solidSwapped)));
    } else if (!IsHeating(htLiquid1) && !IsHeating(htSolid)) {
        SetPWMDutyFreq(ocHeat1, 0);
    } else if (!IsHeating(htLiquid2) && !IsHeating(htSolid)) {
        SetPWMDutyFreq(ocHeat2, 0);
    }
}

void TKQ6351Device::SimulationStep()
{
    TKQ6351StateGuard state(FState);
    for (THeatings cell : {htLiquid1, htLiquid2, htSolid}) {
        if (FConnectedHeatings.Contains(cell)) {
            const size_t first = cell == htLiquid2 ? 2 : 0;
            const bool heating = IsHeating(cell);
            const double target = heating ? RefTemperature(cell) : 23.4;
            double& t = FChTemperature[first];
            if (!(heating && std::fabs(t - RefTemperature(cell)) <= 0.05))
                t = t - 0.5 * (t - target);
            FChTemperature[first + 1] = t;
        }
    }
    FIsRegTempCableSwitched = FSimCablesSwitched;
    Notify(TemperaturesRead);
}

void TKQ6351Device::SetConnectedHeatings(THeatingSet Value)
{
    TKQ6351StateGuard state(FState);
    const bool changed = !(Value == FConnectedHeatings);
    FConnectedHeatings = Value;
    if (!FSimulation || !changed)
        return;
    for (THeatings cell : {htLiquid1, htLiquid2, htSolid}) {
        if (Value.Contains(cell))
            continue;
        const size_t first = cell == htLiquid2 ? 2 : 0;
        FChTemperature[first] = 23.3;
        FChTemperature[first + 1] = 23.3;
    }
}

// --- plausibility and cable checks ------------------------------------------------

bool TKQ6351Device::ChTempConnected(int AChannel) const
{
    TKQ6351StateGuard state(FState);
    const double t = ChTemperature(AChannel);
    return t > -100 && t < 450;
}

bool TKQ6351Device::IsCellConnected(THeatings ACell) const
{
    TKQ6351StateGuard state(FState);
    if (!FEnableHWCellDetection)
        return true;
    if (ACell == htNone)
        return false;
    const int first = ACell == htLiquid2 ? 3 : 1;
    return ChTempConnected(first) && ChTempConnected(first + 1);
}

bool TKQ6351Device::IsSolidCableSwitched() const
{
    TKQ6351StateGuard state(FState);
    return FEnableHWCellDetection && FADCValue[0] < 256;
}

bool TKQ6351Device::Is4889ControlCableUsed() const
{
    TKQ6351StateGuard state(FState);
    return (FADCValue[0] == 0x7FFFFF && FADCValue[1] == 0x7FFFFF) ||
           (FADCValue[2] == 0x7FFFFF && FADCValue[3] == 0x7FFFFF);
}

// --- heater outputs and controllers ---------------------------------------------

void TKQ6351Device::SetPWMDuty(THeatingPWMs AHeating, uint32_t AVal, uint32_t APeriod)
{
    if (ForeignThread()) {
        Post([this, AHeating, AVal, APeriod] { SetPWMDuty(AHeating, AVal, APeriod); });
        return;
    }
    TKQ6351StateGuard state(FState);
    SendStr(Format("PWM%d=%d %d", AHeating == ocHeat1 ? 0 : 1, AVal, APeriod).toLatin1(), true);
    if (FDbg)
        Trace(Format("TKQ6351Device.SetPWMDuty %d %d %d", int(AHeating), AVal, APeriod));
    FPWMDuty[size_t(AHeating)] = AVal;
}

void TKQ6351Device::SetPWMDutyFreq(THeatingPWMs AHeating, double AVal)
{
    if (ForeignThread()) {
        Post([this, AHeating, AVal] { SetPWMDutyFreq(AHeating, AVal); });
        return;
    }
    TKQ6351StateGuard state(FState);
    // Never outside 0..1000 per mille (a negative duty would go out as a huge count).
    const int perMille = ClampDuty(AVal);
    const uint32_t counts = uint32_t(std::nearbyint(double(perMille) * double(FPWMPeriod) / 1000.0));
    SetPWMDuty(AHeating, counts, FPWMPeriod);
}

double TKQ6351Device::Term(THeatings ASlot, double ATins, double ATset)
{
    return ControlTerm(FTermSlots[size_t(ASlot)], ATins, ATset, TickCount());
}

void TKQ6351Device::HeatingControlUpdate(THeatings ACell)
{
    TKQ6351StateGuard state(FState);
    if (ACell != htLiquid1 && ACell != htLiquid2)
        return;
    const THeatingPWMs heater = ACell == htLiquid1 ? ocHeat1 : ocHeat2;
    const int first = ACell == htLiquid1 ? 1 : 3;
    const double tset = GetRefTempForControl(ACell);
    const double tins = ChTemperature(first);
    const double tmat = ChTemperature(first + 1);
    if (!ChTempConnected(first) || !ChTempConnected(first + 1)) {
        SetPWMDutyFreq(heater, 0);   // no heat on an implausible sensor
        return;
    }
    const int A = LiquidStage1(Term(ACell, tins, tset), tset);
    SetPWMDutyFreq(heater, A);
    if (const std::optional<int> second = LiquidStage2(A, tset, tins, tmat))
        SetPWMDutyFreq(heater, *second);
}

bool TKQ6351Device::IsHeatTempStabilzed(THeatings ACell, double ATol) const
{
    TKQ6351StateGuard state(FState);
    const int ch = ACell == htLiquid2 ? 3 : 1;
    return std::fabs(RefTemperature(ACell) - ChTemperature(ch)) <= ATol;
}

void TKQ6351Device::InitSolidHeating()
{
    TKQ6351StateGuard state(FState);
    FSolidMaterial = smCeramic;
    const double t1 = ChTemperature(1);
    const double t2 = ChTemperature(2);
    FSolidActRampValue = t2 > t1 ? t1 : t2;
    FSolidStartTemp = FSolidActRampValue;
    FSolidFirstRound = true;
    FSolidTau = 2.3 * (RefTemperature(htSolid) - FSolidStartTemp);
    FSolidRampStartTime = TickCount();
}

void TKQ6351Device::HeatingSolidCellUpdate()
{
    TKQ6351StateGuard state(FState);
    if (FSolidFirstRound) {
        FSolidFirstRound = false;
    } else {
        const double s = TicksSince(FSolidRampStartTime) / 1000.0;
        FSolidActRampValue = SolidRamp(FSolidStartTemp, RefTemperature(htSolid), FSolidTau, s);
    }
    switch (FSolidMaterial) {
    case smCeramic: SolidBottomControlCeramic(FSolidActRampValue); break;
    case smPlastic: SolidBottomControlPlastic(); break;
    case smPID: SolidPIDControl(); break;
    default: SolidBottomControl(); break;
    }
    if (FSolidMaterial != smPID)
        SolidTopControl(FSolidActRampValue);
}

// The banded controllers: a sensor outside -50..350 degrees C gets duty 0
// (it must not leave the last duty on).
void TKQ6351Device::SolidBottomControl()
{
    TKQ6351StateGuard state(FState);
    const double t = ChTemperature(1);
    if (!SolidSensorInRange(t)) {
        SetPWMDutyFreq(ocHeat1, 0);
        return;
    }
    const double target = RefTemperature(htSolid);
    SetPWMDutyFreq(ocHeat1, SolidBottomCommonDuty(Term(htSolid, t, target), target));
}

void TKQ6351Device::SolidBottomControlCeramic(double actRampValue)
{
    TKQ6351StateGuard state(FState);
    const double t = ChTemperature(1);
    if (!SolidSensorInRange(t)) {
        SetPWMDutyFreq(ocHeat1, 0);
        return;
    }
    SetPWMDutyFreq(ocHeat1, SolidBottomCeramicDuty(Term(htNone, t, actRampValue), actRampValue));
}

void TKQ6351Device::SolidBottomControlPlastic()
{
    TKQ6351StateGuard state(FState);
    const double t = ChTemperature(1);
    if (!SolidSensorInRange(t)) {
        SetPWMDutyFreq(ocHeat1, 0);
        return;
    }
    const double target = RefTemperature(htSolid);
    SetPWMDutyFreq(ocHeat1, SolidBottomPlasticDuty(Term(htSolid, t, target), target));
}

void TKQ6351Device::SolidTopControl(double actRampValue)
{
    TKQ6351StateGuard state(FState);
    const float t = float(ChTemperature(2));
    if (!SolidSensorInRange(t)) {
        SetPWMDutyFreq(ocHeat2, 0);
        return;
    }
    const float target = float(actRampValue);
    const float term = float(Term(htSolid, t, target));
    SetPWMDutyFreq(ocHeat2, SolidTopDuty(term, target));
}

void TKQ6351Device::SolidPIDControl()
{
    TKQ6351StateGuard state(FState);
    const double tset = RefTemperature(htSolid);
    auto step = [&](int ch, THeatingPWMs heater, double kp, double ki, double kd, double& integral,
                    double& lastError) {
        const double e = tset - ChTemperature(ch);
        if (!std::isfinite(e) || !SolidSensorInRange(ChTemperature(ch))) {
            SetPWMDutyFreq(heater, 0);
            return;
        }
        if (integral + e > -250 && integral + e < 250)
            integral += e / 50;
        const double u = kp * e + ki * integral + kd * (e - lastError);
        if (u >= 0)
            SetPWMDutyFreq(heater, std::nearbyint(u));
        lastError = e;
    };
    step(2, ocHeat2, FPID_Top_Kp, FPID_Top_Ki, FPID_Top_Kd, FPID_Top_Integral, FPID_Top_LastError);
    step(1, ocHeat1, FPID_Bot_Kp, FPID_Bot_Ki, FPID_Bot_Kd, FPID_Bot_Integral, FPID_Bot_LastError);
}

// --- outputs -----------------------------------------------------------------

void TKQ6351Device::SendOutput(bool Value, const char* SetCmd, const char* ResetCmd)
{
    // From another thread the state is the new one at once, and the command
    // goes out in the box's thread in order.
    if (ForeignThread())
        Post([this, Value, SetCmd, ResetCmd] { SendOutputNow(Value, SetCmd, ResetCmd); });
    else
        SendOutputNow(Value, SetCmd, ResetCmd);
}

void TKQ6351Device::SendOutputNow(bool Value, const char* SetCmd, const char* ResetCmd)
{
    SendStr(Value ? SetCmd : ResetCmd, true);
}

void TKQ6351Device::SendChangedOutput(bool& AState, bool Value, const char* SetCmd,
                                      const char* ResetCmd)
{
    TKQ6351StateGuard state(FState);
    if (Value != AState)
        FForceUpdate = true;
    AState = Value;
    SendOutput(Value, SetCmd, ResetCmd);
}

void TKQ6351Device::SetPowerLED(bool Value)
{
    SendChangedOutput(FPowerLED, Value, "S87", "R87");
}

void TKQ6351Device::SetDCPositive(bool Value)
{
    SendChangedOutput(FDCPositive, Value, "S84", "R84");
}

void TKQ6351Device::SetDCNegative(bool Value)
{
    SendChangedOutput(FDCNegative, Value, "S85", "R85");
}

void TKQ6351Device::SetResetACCurrentLimit(bool Value)
{
    SendChangedOutput(FEnableACCurrentLimit, Value, "S83", "R83");
}

void TKQ6351Device::SetEnableACOutput(bool Value)
{
    SendChangedOutput(FEnableACOutput, Value, "OCR60", "OCS60");
}

void TKQ6351Device::SetACHVRelay(bool Value)
{
    TKQ6351StateGuard state(FState);
    FACHVRelay = Value;
    SendOutput(Value, "S86", "R86");
}

void TKQ6351Device::SetOpenACShortCircuit(bool Value)
{
    TKQ6351StateGuard state(FState);
    FOpenACRelay = Value;
    SendOutput(Value, "S82", "R82");
}

void TKQ6351Device::SetHVOnLED1(bool Value)
{
    TKQ6351StateGuard state(FState);
    FHVOnLED1 = Value;
    if (Value)
        DelayedHVOff = 0;  // switched on since the initialisation
    SendOutput(Value, "S93", "R93");
}

void TKQ6351Device::SetHVOnLED2(bool Value)
{
    TKQ6351StateGuard state(FState);
    FHVOnLED2 = Value;
    if (Value)
        DelayedHVOff = 0;  // switched on since the initialisation
    SendOutput(Value, "S94", "R94");
}

void TKQ6351Device::SetHVLeds(THeatings AHeat, bool Value)
{
    switch (AHeat) {
    case htLiquid1: SetHVOnLED1(Value); break;
    case htLiquid2: SetHVOnLED2(Value); break;
    default: break;   // the solid cell has no lamp
    }
}

bool TKQ6351Device::SetHVOn()
{
    if (ForeignThread())
        return OnBox<bool>([this] { return SetHVOn(); });
    TKQ6351StateGuard state(FState);
    if (!FSimulation && !LinkOpen()) {
        // Nothing can be switched: the high voltage stays reported off.
        if (FDbg)
            Trace(Format("%d 6351 SetHVOn refused: box closed", TickCount()));
        return false;
    }
    // The operator switches on after the initialisation: its pending second
    // switch-off must not end this voltage.
    DelayedHVOff = 0;
    const int failures = FSendFailures;
    const uint64_t lost = FLostCount;
    const uint64_t offs = FHVOffCount;
    // The switch-on stops where it is (and the output is switched off again)
    // as soon as a command could not be sent or the connection was lost:
    // nothing of it goes out on a new connection. A switch-off that ran
    // during one of its waits (the waits process events) wins as well.
    auto failed = [&] {
        return FHVOffCount != offs ||
               (!FSimulation && (FSendFailures != failures || FLostCount != lost || !LinkOpen()));
    };
    bool ok = false;
    {
        TFlagGuard on(FSwitchingOn);
        if (!FIsHVOn)
            FForceUpdate = true;
        const std::function<void()> steps[] = {
            [&] { SetACS(0, 50); },
            [&] { SetPowerLED(false); },
            [&] { SetOpenACShortCircuit(true); },
            [&] { Delay(50); },
            [&] { Delay(50); },
            [&] { SetACHVRelay(true); },
            [&] { SetResetACCurrentLimit(false); },
            [&] { Delay(200); },
            [&] { SetResetACCurrentLimit(true); },
        };
        ok = true;
        for (const auto& step : steps) {
            step();
            if (failed()) {
                ok = false;
                break;
            }
        }
    }
    if (!ok) {
        // A lost connection has already switched off and raised the alarm.
        if (FLostCount == lost)
            AbortHVOn();
        else {
            FIsHVOn = false;
            FACHVRelay = false;
        }
        return false;
    }
    FIsHVOn = true;
    return true;
}

void TKQ6351Device::AbortHVOn()
{
    if (FDbg)
        Trace(Format("%d 6351 SetHVOn failed", TickCount()));
    SwitchOff(false, true);
    FIsHVOn = false;
    FACHVRelay = false;
    FForceUpdate = true;
}

void TKQ6351Device::SetHVOff(bool ResetTrip) { SwitchOff(ResetTrip, false); }

THVOffState TKQ6351Device::HVOffState() const
{
    TKQ6351StateGuard state(FState);
    if (!HVOffUnsent())
        return THVOffState::Sent;
    return FHVOffsOnWay > 0 ? THVOffState::OnItsWay : THVOffState::NotSent;
}

void TKQ6351Device::OffWentOut(const TOffMark& AMark)
{
    if (LinkOpen() && FSendFailures == AMark.Failures && FLostCount == AMark.Lost)
        FHVOffsSent = std::max(FHVOffsSent, AMark.Asked);
}

void TKQ6351Device::SwitchOff(bool ResetTrip, bool AsOn)
{
    TKQ6351StateGuard state(FState);
    // A switch-on under way stops at its next step.
    ++FHVOffCount;
    const bool wasOn = FIsHVOn || AsOn;
    // The sequence ends it, however it ends.
    ++FHVOffsOnWay;
    if (ForeignThread()) {
        // Off at once for everyone who asks; the sequence goes out in the
        // box's thread, in order, before anything asked for later.
        if (wasOn)
            FForceUpdate = true;
        FIsHVOn = false;
        FACHVRelay = false;
        Post([this, ResetTrip, wasOn] { HVOffSequence(ResetTrip, wasOn); });
        return;
    }
    HVOffSequence(ResetTrip, wasOn);
}

void TKQ6351Device::HVOffSequence(bool ResetTrip, bool WasOn)
{
    const auto ended = qScopeGuard([this] { --FHVOffsOnWay; });
    // The offs asked before this sequence went out with it once its relay
    // commands did.
    const TOffMark off = OffMark();
    if (WasOn) {
        FForceUpdate = true;
        SetACS(1, 50);
        FIsHVOn = false;
        FACHVRelay = false;
        Delay(200);
    }
    SetACS(0, 50);
    SetPowerLED(true);
    SetHVOnLED1(false);
    SetHVOnLED2(false);
    SetOpenACShortCircuit(false);
    Delay(50);
    SetACHVRelay(false);
    OffWentOut(off);
    if (ResetTrip) {
        SetResetACCurrentLimit(false);
        Delay(200);
        SetResetACCurrentLimit(true);
    }
}

// --- AC source ---------------------------------------------------------------

void TKQ6351Device::SendACS(int32_t DACValue, double AFrequency)
{
    SendStr("ACS 0x" + QByteArray::number(DACValue, 16) + ' ' + QByteArray::number(AFrequency * 0.997, 'f', 2),
            true);
}

void TKQ6351Device::SetACS(double AVoltage, double AFrequency)
{
    TKQ6351StateGuard state(FState);
    double v = AVoltage;
    if (v >= FMaxVoltage)
        v = FMaxVoltage;
    // Nothing below 0 V (a negative value would go out as a huge DAC value).
    if (!(v > 0))
        v = 0;
    SetACS_DAC(uint32_t(std::nearbyint(v / FMaxVoltage * DACFullScale)), AFrequency);
}

void TKQ6351Device::SetACS_DAC(uint32_t DACValue, double AFrequency)
{
    TKQ6351StateGuard state(FState);
    // Nothing above full scale, which stands for MaxVoltage.
    const int32_t dac = int32_t(std::min<uint32_t>(DACValue, DACFullScale));
    FDACVoltageSet = dac;
    // From another thread the value set is the new one at once; the command
    // and its read-back go out in the box's thread in order.
    const auto send = [this, dac, AFrequency] {
        SendACS(dac, AFrequency);
        ReadDACValues();
    };
    if (ForeignThread())
        Post(send);
    else
        send();
}

void TKQ6351Device::ReadDACValues()
{
    if (ForeignThread()) {
        CallOnBoxThread([this] { ReadDACValues(); });
        return;
    }
    TKQ6351StateGuard state(FState);
    QByteArray s;
    if (!ConfirmedReply("ACS?", s)) {
        FDACVoltage = -1;
        return;
    }
    // "0x<hex> <frequency>": the first two characters are dropped.
    const QByteArray t = TrimA(s.mid(2));
    const int blank = t.indexOf(' ');
    const QByteArray hex = blank < 0 ? t : t.left(blank);
    QByteArray rest = blank < 0 ? QByteArray() : TrimA(t.mid(blank + 1));
    const int blank2 = rest.indexOf(' ');
    if (blank2 >= 0)
        rest = rest.left(blank2);
    int64_t value = 0;
    for (char ch : hex) {
        int d = 0;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        value = value * 16 + d;
        if (value > std::numeric_limits<int32_t>::max()) {
            FDACVoltage = -1;
            return;
        }
    }
    double freq = 0;
    if (hex.isEmpty() || !ParseDecimal(rest, freq)) {
        FDACVoltage = -1;
        return;
    }
    FDACVoltage = int32_t(value);
    FDACFrequency = freq;
}

// --- environment and sensors -------------------------------------------------

bool TKQ6351Device::ConfirmedReply(const QByteArray& ACommand, QByteArray& AReply)
{
    return ConfirmedExchange([&] {
        AReply.clear();
        ReceiveStr(ACommand, AReply, true);
        return FReplyTaken;
    });
}

void TKQ6351Device::ReadAmbientTemperature()
{
    if (ForeignThread()) {
        CallOnBoxThread([this] { ReadAmbientTemperature(); });
        return;
    }
    TKQ6351StateGuard state(FState);
    QByteArray s;
    if (ConfirmedReply("TEMP?", s))
        if (const std::optional<double> v = ParseAmbientTemperature(s))
            FTemperature = *v;
}

void TKQ6351Device::ReadHumidity()
{
    if (ForeignThread()) {
        CallOnBoxThread([this] { ReadHumidity(); });
        return;
    }
    TKQ6351StateGuard state(FState);
    QByteArray s;
    if (ConfirmedReply("HUM?", s))
        if (const std::optional<double> v = ParseHumidity(s))
            FHumidity = *v;
}

void TKQ6351Device::InitADS1256()
{
    if (ForeignThread()) {
        CallOnBoxThread([this] { InitADS1256(); });
        return;
    }
    TKQ6351StateGuard state(FState);
    if (FDbg)
        Trace(QStringLiteral("KQ6351Device.InitADS1256"));
    for (const char* cmd : {"SP0 FE", "SP0 50 00 32", "SP0 51 00 67", "SP0 52 00 05", "SP0 53 00 63", "SP0 F0"})
        SendStr(cmd, true);
}

bool TKQ6351Device::ADS1256DataReady()
{
    if (ForeignThread())
        return OnBox<bool>([this] { return ADS1256DataReady(); });
    TKQ6351StateGuard state(FState);
    QByteArray s;
    ReceiveStr("SP0 10 00 R 1", s, false);
    const std::optional<uint8_t> status = ParseADS1256Status(s);
    if (!status)
        return false;
    if (!(*status & 0x02)) {
        // The converter has lost its set-up (buffer bit clear).
        if (FDbg)
            Trace(QStringLiteral("ADS1256DataReady Failed -> InitADS1256"));
        InitADS1256();
        FConverterReinitialised = true;
    }
    return !(*status & 0x01);
}

bool TKQ6351Device::CheckADS1256()
{
    if (ForeignThread())
        return OnBox<bool>([this] { return CheckADS1256(); });
    TKQ6351StateGuard state(FState);
    QByteArray s;
    ReceiveStr("SP0 10 00 R 1", s, false);
    const std::optional<uint8_t> status = ParseADS1256Status(s);
    if (!status)
        return false;
    if (!(*status & 0x02)) {
        InitADS1256();
        return false;
    }
    return true;
}

double TKQ6351Device::ReadADS1256Value(int AChannel)
{
    if (ForeignThread())
        return OnBox<double>([this, AChannel] { return ReadADS1256Value(AChannel); });
    double t = 0;
    ReadConverterChannel(AChannel, t);
    return t;
}

TKQ6351Device::TConverterRead TKQ6351Device::ReadConverterChannel(int AChannel, double& ATemperature)
{
    TKQ6351StateGuard state(FState);
    static const char* const kSelect[4] = {"SP0 51 00 01", "SP0 51 00 23", "SP0 51 00 45", "SP0 51 00 67"};
    ATemperature = 0;
    if (!LinkOpen())
        return TConverterRead::LinkLost;
    if (AChannel < 1 || AChannel > 4)
        throw std::runtime_error("GetADS1256Value illegal Channel 1..4");
    ATemperature = -333;
    const uint64_t lost = FLostCount;
    auto linkFailed = [&] { return FLostCount != lost || !LinkOpen() || FComDevice->ErrorCode() != 0; };
    const size_t index = size_t(AChannel - 1);
    const uint32_t previousCode = FADCValue[index];
    auto readOnce = [&] {
        SendStr(kSelect[AChannel - 1], true);
        SendStr("SP0 FC", true);
        SendStr("SP0 FF", true);
        const uint32_t start = TickCount();
        bool ready = false;
        for (;;) {
            FConverterReinitialised = false;
            ready = ADS1256DataReady();
            if (FConverterReinitialised && LinkOpen()) {
                // The set-up selects channel 4 and ends the conversion: the
                // channel is selected and the conversion started again, so
                // the result is this channel's.
                SendStr(kSelect[AChannel - 1], true);
                SendStr("SP0 FC", true);
                SendStr("SP0 FF", true);
                ready = false;
            }
            if (ready)
                break;
            if (linkFailed()) {
                if (FDbg)
                    Trace(QStringLiteral("ADS1256DataReady failed"));
                GiveUpLink();
                return TConverterRead::LinkLost;
            }
            if (TicksSince(start) > ConversionWaitMs)
                break;
            // The box is being closed: the read ends here.
            if (Closing())
                return TConverterRead::LinkLost;
            Delay(100);
        }
        int& notReady = FNotReadyReads[size_t(AChannel - 1)];
        if (!ready) {
            // The result register would answer the last result: it is not
            // read. The read fails now, without a second attempt.
            if (++notReady >= ConverterNotReadyLimit) {
                FNotReadyReads.fill(0);
                FComDevice->Error(ceTimeOut);
                if (FDbg)
                    Trace(QStringLiteral("ADC Failed 5000s"));
                GiveUpLink();
                if (FComDevice)
                    FComDevice->Error(ceTimeOut);   // closing cleared it
            } else if (FDbg) {
                Trace(Format("ADC %d not ready", AChannel));
            }
            return TConverterRead::NotReady;
        }
        notReady = 0;
        QByteArray s;
        ReceiveStr("SP0 01 R 3", s, false);
        if (linkFailed()) {
            if (FDbg)
                Trace(Format("ADC Failed%d %s -  Timeout", AChannel, s));
            return TConverterRead::LinkLost;
        }
        const std::optional<uint32_t> code = ParseADS1256Result(s);
        if (!code) {
            // "00 00 00" or garbage: a failed read; the previous code stays.
            if (FDbg)
                Trace(Format("ADC Failed %d %s", AChannel, s));
            FComDevice->Error(ceTimeOut);
            return TConverterRead::Failed;
        }
        FADCValue[size_t(AChannel - 1)] = *code & 0xFFFFFF;
        ATemperature = PT100Temperature(FADCValue[size_t(AChannel - 1)]);
        return TConverterRead::Done;
    };
    // A result (or a readiness) that answered another request would steer
    // the heating: a result counts only when its replies are confirmed.
    TConverterRead result = TConverterRead::Failed;
    const bool confirmed = ConfirmedExchange([&] {
        FADCValue[index] = previousCode;
        ATemperature = -333;
        result = readOnce();
        return result == TConverterRead::Done;
    });
    if (result == TConverterRead::Done && !confirmed) {
        FADCValue[index] = previousCode;
        ATemperature = -333;
        result = LinkOpen() ? TConverterRead::Failed : TConverterRead::LinkLost;
        if (FDbg)
            Trace(Format("ADC Failed %d: reply not confirmed", AChannel));
    }
    if (result != TConverterRead::Done)
        CommError(QStringLiteral("Comm ReadADS1256Value"));
    return result;
}

void TKQ6351Device::LoadSettings(const TIniFile& IniFile, const QString& ASection)
{
    TKQ6351StateGuard state(FState);
    for (int cell = 1; cell <= 2; ++cell) {
        const size_t h = size_t(cell - 1);   // htLiquid1, htLiquid2
        FCorrTempOfsAr[h] = IniFile.ReadFloat(ASection, Format("CorrTempOfsAr[htLiquid%d]", cell), FCorrTempOfsAr[h]);
        FCorrTempRiseAr[h] =
            IniFile.ReadFloat(ASection, Format("CorrTempRiseAr[htLiquid%d]", cell), FCorrTempRiseAr[h]);
    }
    for (int ch = 1; ch <= 4; ++ch) {
        const size_t i = size_t(ch - 1);
        FChTempOfsAr[i] = IniFile.ReadFloat(ASection, Format("ChTempOfs[%d]", ch), FChTempOfsAr[i]);
        FChTempRiseAr[i] = IniFile.ReadFloat(ASection, Format("ChTempRise[%d]", ch), FChTempRiseAr[i]);
    }
    FEnableHWCellDetection = IniFile.ReadBool(ASection, QStringLiteral("EnableHWCellDetection"), FEnableHWCellDetection);
}

void TKQ6351Device::StoreSettings(TIniFile& IniFile, const QString& ASection, bool OnHardware) const
{
    TKQ6351StateGuard state(FState);
    if (!OnHardware) {
        for (int cell = 1; cell <= 2; ++cell) {
            const size_t h = size_t(cell - 1);
            IniFile.WriteFloat(ASection, Format("CorrTempOfsAr[htLiquid%d]", cell), FCorrTempOfsAr[h]);
            IniFile.WriteFloat(ASection, Format("CorrTempRiseAr[htLiquid%d]", cell), FCorrTempRiseAr[h]);
        }
    }
    for (int ch = 1; ch <= 4; ++ch) {
        const size_t i = size_t(ch - 1);
        IniFile.WriteFloat(ASection, Format("ChTempOfs[%d]", ch), FChTempOfsAr[i]);
        IniFile.WriteFloat(ASection, Format("ChTempRise[%d]", ch), FChTempRiseAr[i]);
    }
    if (!OnHardware)
        IniFile.WriteBool(ASection, QStringLiteral("EnableHWCellDetection"), FEnableHWCellDetection);
}
