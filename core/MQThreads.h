#pragma once
// TMQThread: the worker-thread base class of the program.
//
// A lean counterpart of the toolkit thread, with three deliberate differences
// that subclasses rely on: OnTerminate runs in the worker thread itself,
// Synchronize calls the method directly in the calling thread, and the live
// thread objects are counted (MQThreadCount).
//
// Life cycle. The constructor starts the system thread, which waits at a start
// gate ("created suspended" at system level). AfterConstruction opens the gate
// unless the object was created suspended; Resume opens it later. Create<T>()
// builds an object and calls AfterConstruction in one step:
//
//     auto* t = TMQThread::Create<TMyThread>(false);   // running
//     ...
//     t->Free();                                        // Terminate, wait, delete
//
// Execute must poll Terminated() and return once it is set. Free() (or delete
// of a thread that never ran or has finished) ends the thread and waits for it.
// A FreeOnTerminate thread owns itself: Free() then only asks it to end, and
// it deletes itself after OnTerminate. Free() or delete from the worker thread
// itself is detected: it never joins itself and never frees twice.
//
// Suspension is cooperative: Suspend() takes effect when the worker reaches a
// safe point, i.e. its next call of Terminated() (or at once when the worker
// suspends itself). Terminate() also releases a suspended worker.
//
// Derived classes whose Execute uses their own members should end the thread
// before those members go: destroy through Free(), or call TerminateAndWait()
// first in their own destructor.
#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

// Raised for failing thread operations.
class EThread : public std::runtime_error {
public:
    explicit EThread(const QString& msg) : std::runtime_error(msg.toStdString()) {}
};

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The system priority of each level: -15, -2, -1, 0, 1, 2, 15.
int ThreadPrioritySystemValue(TThreadPriority Priority);
// The level whose system priority is Value; tpNormal for a value not in the table.
TThreadPriority ThreadPriorityFromSystemValue(int Value);

// Number of live TMQThread objects.
int MQThreadCount();

// The text of an exception a thread caught (what() of a std::exception,
// "unknown exception" for anything else), for its log line.
QString ExceptionText(std::exception_ptr e);

class TMQThread {
public:
    using TNotifyEvent = std::function<void(TMQThread* Sender)>;

    explicit TMQThread(bool CreateSuspended);
    virtual ~TMQThread();
    TMQThread(const TMQThread&) = delete;
    TMQThread& operator=(const TMQThread&) = delete;

    // Opens the start gate unless the object was created suspended. Call once
    // the most derived constructor has run (Create<T> does it).
    void AfterConstruction();

    template <class T, class... A>
    static T* Create(A&&... Args)
    {
        T* t = new T(std::forward<A>(Args)...);
        t->AfterConstruction();
        return t;
    }

    // Ends the thread (Terminate, release, wait) and deletes the object; see above
    // for FreeOnTerminate threads and calls from the worker itself.
    void Free();
    // Terminate, release any suspension and wait for the end (not from the worker).
    void TerminateAndWait();

    void Terminate();
    // True once Terminate was called. Called by the worker itself it is also the
    // safe point of a cooperative Suspend.
    bool Terminated() const;

    void Suspend();
    void Resume();
    bool Suspended() const { return FSuspended.load(); }
    void SetSuspended(bool Value);

    // Waits without time-out for the end of the thread; its exit code.
    uint32_t WaitFor();
    // Calls Method at once in the calling thread.
    void Synchronize(const std::function<void()>& Method) { Method(); }

    // Best effort: a change the system refuses is ignored.
    TThreadPriority Priority() const;
    void SetPriority(TThreadPriority Value);

    uint32_t Handle() const { return FHandle; }
    uint32_t ThreadID() const { return FThreadID; }
    bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
    void SetFreeOnTerminate(bool Value) { FFreeOnTerminate.store(Value); }
    bool Finished() const { return FFinished.load(); }
    int32_t ReturnValue() const { return FReturnValue.load(); }
    // The exception that escaped Execute (null when none); owned by the object.
    std::exception_ptr FatalException() const { return FFatalException; }

    // Runs in the worker thread after Execute. Set it before the thread starts.
    TNotifyEvent OnTerminate;

protected:
    // Calls OnTerminate (sender = this) when assigned.
    virtual void DoTerminate();
    // The thread body.
    virtual void Execute() = 0;
    void SetReturnValue(int32_t Value) { FReturnValue.store(Value); }

private:
    struct TState;
    static void ThreadProc(TMQThread* Self, std::shared_ptr<TState> State);
    bool OnOwnThread() const;
    void ReleaseAllSuspension();
    void WaitAtSafePoint() const;

    std::shared_ptr<TState> FState;
    std::thread FThread;
    std::thread::id FWorkerId;
    uint32_t FHandle = 0;
    uint32_t FThreadID = 0;
    const bool FCreateSuspended;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FSuspended{false};
    std::atomic<bool> FFreeOnTerminate{false};
    std::atomic<bool> FFinished{false};
    std::atomic<int32_t> FReturnValue{0};
    std::exception_ptr FFatalException;
};
