#include "core/MQThreads.h"

#include "core/Format.h"
#include "platform/ThreadPriority.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace {

std::atomic<int> GThreadCount{0};
std::atomic<uint32_t> GNextHandle{1};

const int KPriorities[] = {-15, -2, -1, 0, 1, 2, 15};

// The system priorities of the table as nice values of the thread.
struct TNiceMap {
    int System;
    int Nice;
};
const TNiceMap KNice[] = {{-15, 19}, {-2, 10}, {-1, 5}, {0, 0}, {1, -5}, {2, -10}, {15, -20}};

QString ThreadErrorText(int code)
{
    return Format("Thread Error: %s (%d)", QString::fromStdString(std::generic_category().message(code)), code);
}

}  // namespace

int ThreadPrioritySystemValue(TThreadPriority Priority)
{
    const int i = int(Priority);
    return (i >= 0 && i < 7) ? KPriorities[i] : 0;
}

TThreadPriority ThreadPriorityFromSystemValue(int Value)
{
    for (int i = 0; i < 7; ++i)
        if (KPriorities[i] == Value)
            return TThreadPriority(i);
    return tpNormal;
}

int MQThreadCount() { return GThreadCount.load(); }

// What the worker and the object share. It outlives the object when the
// object is destroyed from its own thread.
struct TMQThread::TState {
    std::mutex Lock;
    std::condition_variable Cond;
    std::mutex JoinLock;
    int SuspendCount = 1;         // the start gate is closed at first
    bool Started = false;         // the worker runs and published its ids
    bool Finished = false;        // DoTerminate ran (or the object is gone)
    bool ObjectGone = false;      // destroyed from the worker itself
    bool DestroyPending = false;  // destructor runs on another thread
    bool FreeRequested = false;   // Free() called from the worker itself
    int32_t Tid = 0;
    uint32_t ExitCode = 0;
};

TMQThread::TMQThread(bool CreateSuspended)
    : FState(std::make_shared<TState>()), FCreateSuspended(CreateSuspended)
{
    GThreadCount.fetch_add(1);
    FSuspended.store(CreateSuspended);
    try {
        FThread = std::thread(&TMQThread::ThreadProc, this, FState);
    } catch (const std::system_error& e) {
        GThreadCount.fetch_sub(1);
        throw EThread(Format("Thread creation error: %s", QString::fromStdString(e.code().message())));
    }
    std::unique_lock l(FState->Lock);
    FState->Cond.wait(l, [this] { return FState->Started; });
    FThreadID = uint32_t(FState->Tid);
    FWorkerId = FThread.get_id();
    FHandle = GNextHandle.fetch_add(1);
}

TMQThread::~TMQThread()
{
    const std::shared_ptr<TState> st = FState;
    if (OnOwnThread()) {
        // Destroyed by its own worker (FreeOnTerminate, or a body that freed
        // itself): never join, and the worker touches the object no more.
        {
            std::lock_guard g(st->Lock);
            st->ObjectGone = true;
        }
        std::lock_guard j(st->JoinLock);
        if (FThread.joinable())
            FThread.detach();
    } else {
        {
            std::lock_guard g(st->Lock);
            st->DestroyPending = true;  // a FreeOnTerminate worker must not free it too
        }
        if (!FFinished.load()) {
            Terminate();
            ReleaseAllSuspension();
        }
        std::unique_lock l(st->Lock);
        st->Cond.wait(l, [&] { return st->Finished; });
        l.unlock();
        std::lock_guard j(st->JoinLock);
        if (FThread.joinable())
            FThread.join();
    }
    GThreadCount.fetch_sub(1);
}

void TMQThread::ThreadProc(TMQThread* Self, std::shared_ptr<TState> State)
{
    TState& st = *State;
    {
        std::unique_lock l(st.Lock);
        st.Tid = CurrentThreadKernelId();
        st.Started = true;
        st.Cond.notify_all();
        st.Cond.wait(l, [&] { return st.SuspendCount == 0; });
    }
    auto gone = [&] {
        std::lock_guard g(st.Lock);
        return st.ObjectGone;
    };
    try {
        if (!Self->FTerminated.load()) {
            try {
                Self->Execute();
            } catch (...) {
                if (!gone())
                    Self->FFatalException = std::current_exception();
            }
        }
    } catch (...) {
    }
    if (gone()) {
        std::lock_guard g(st.Lock);
        st.Finished = true;
        st.Cond.notify_all();
        return;
    }
    const bool freeOnTerminate = Self->FFreeOnTerminate.load();
    const int32_t returnValue = Self->FReturnValue.load();
    try {
        Self->DoTerminate();
    } catch (...) {
        try {
            if (!gone() && !Self->FFatalException)
                Self->FFatalException = std::current_exception();
        } catch (...) {
        }
    }
    bool freeIt = false;
    {
        std::lock_guard g(st.Lock);
        if (!st.ObjectGone) {
            Self->FFinished.store(true);
            freeIt = (freeOnTerminate || st.FreeRequested) && !st.DestroyPending;
        }
        st.ExitCode = uint32_t(returnValue);
        st.Finished = true;
        st.Cond.notify_all();
    }
    // From here on the object may be deleted by a waiting destructor unless
    // this thread frees it itself.
    if (freeIt)
        delete Self;
}

bool TMQThread::OnOwnThread() const { return std::this_thread::get_id() == FWorkerId; }

void TMQThread::AfterConstruction()
{
    if (!FCreateSuspended)
        Resume();
}

void TMQThread::Free()
{
    if (OnOwnThread()) {
        std::lock_guard g(FState->Lock);
        FState->FreeRequested = true;
        FTerminated.store(true);
        return;
    }
    if (FFreeOnTerminate.load() && !FFinished.load()) {
        // It frees itself once it ends: ask for the end, then touch nothing.
        const std::shared_ptr<TState> st = FState;
        std::lock_guard g(st->Lock);
        FTerminated.store(true);
        st->SuspendCount = 0;
        FSuspended.store(false);
        st->Cond.notify_all();
        return;
    }
    TerminateAndWait();
    delete this;
}

void TMQThread::TerminateAndWait()
{
    if (OnOwnThread())
        throw EThread(ThreadErrorText(EDEADLK));
    Terminate();
    ReleaseAllSuspension();
    WaitFor();
}

// Every change that lets the worker run on is made under the state lock: the
// worker needs that lock before it can finish (and perhaps free the object),
// so nothing of the object is touched after the lock is released.
void TMQThread::Terminate()
{
    const std::shared_ptr<TState> st = FState;
    std::lock_guard g(st->Lock);
    FTerminated.store(true);
    st->Cond.notify_all();  // wakes a worker waiting at its safe point
}

bool TMQThread::Terminated() const
{
    if (FSuspended.load() && OnOwnThread())
        WaitAtSafePoint();
    return FTerminated.load();
}

void TMQThread::WaitAtSafePoint() const
{
    std::unique_lock l(FState->Lock);
    FState->Cond.wait(l, [this] { return FState->SuspendCount == 0 || FTerminated.load(); });
}

void TMQThread::Suspend()
{
    {
        const std::shared_ptr<TState> st = FState;
        std::lock_guard g(st->Lock);
        FSuspended.store(true);
        ++st->SuspendCount;
    }
    if (OnOwnThread())
        WaitAtSafePoint();
}

void TMQThread::Resume()
{
    const std::shared_ptr<TState> st = FState;
    std::lock_guard g(st->Lock);
    const int previous = st->SuspendCount;
    if (previous > 0)
        --st->SuspendCount;
    if (previous == 1)
        FSuspended.store(false);
    if (st->SuspendCount == 0)
        st->Cond.notify_all();
}

void TMQThread::ReleaseAllSuspension()
{
    const std::shared_ptr<TState> st = FState;
    std::lock_guard g(st->Lock);
    st->SuspendCount = 0;
    FSuspended.store(false);
    st->Cond.notify_all();
}

void TMQThread::SetSuspended(bool Value)
{
    if (Value == FSuspended.load())
        return;
    if (Value)
        Suspend();
    else
        Resume();
}

uint32_t TMQThread::WaitFor()
{
    if (OnOwnThread())
        throw EThread(ThreadErrorText(EDEADLK));
    const std::shared_ptr<TState> st = FState;
    const bool selfFreeing = FFreeOnTerminate.load();
    {
        std::unique_lock l(st->Lock);
        st->Cond.wait(l, [&] { return st->Finished; });
        if (selfFreeing && !st->DestroyPending)
            return st->ExitCode;  // the object may be gone already: touch nothing
    }
    std::lock_guard j(st->JoinLock);
    if (FThread.joinable())
        FThread.join();
    return st->ExitCode;
}

TThreadPriority TMQThread::Priority() const
{
    std::lock_guard g(FState->Lock);
    int nice = 0;
    if (FState->Finished || !GetThreadNice(int32_t(FThreadID), nice))
        return tpNormal;
    for (const TNiceMap& m : KNice)
        if (m.Nice == nice)
            return ThreadPriorityFromSystemValue(m.System);
    return tpNormal;
}

void TMQThread::SetPriority(TThreadPriority Value)
{
    const int system = ThreadPrioritySystemValue(Value);
    std::lock_guard g(FState->Lock);
    if (FState->Finished)
        return;  // the thread id may belong to another thread by now
    for (const TNiceMap& m : KNice)
        if (m.System == system) {
            SetThreadNice(int32_t(FThreadID), m.Nice);  // refused: ignored
            return;
        }
}

void TMQThread::DoTerminate()
{
    if (OnTerminate)
        OnTerminate(this);
}

QString ExceptionText(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return QString::fromLocal8Bit(x.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}
