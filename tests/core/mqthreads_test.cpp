// ctest-labels: threads
#include "core/MQThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/TestSupport.h"

namespace {

// A worker whose body is given by the test. Everything it touches lives
// outside the object, so it can watch the object's end.
struct TProbe {
    std::atomic<int> BodyRuns{0};
    std::atomic<int> Terminations{0};
    std::atomic<int> Destroyed{0};
    std::atomic<bool> TerminateOnWorker{false};
    std::atomic<bool> SawTerminated{false};
};

class TTestThread : public TMQThread {
public:
    TTestThread(bool suspended, TProbe& probe, std::function<void(TTestThread&)> body)
        : TMQThread(suspended), FProbe(probe), FBody(std::move(body))
    {
        // The handler may run after the derived part is gone (a thread
        // destroyed before it ran): it touches only the probe.
        const std::thread::id creator = std::this_thread::get_id();
        TMQThread* self = this;
        OnTerminate = [self, creator, &probe](TMQThread* sender) {
            EXPECT_EQ(sender, self);
            probe.TerminateOnWorker = std::this_thread::get_id() != creator;
            probe.Terminations.fetch_add(1);
        };
    }
    ~TTestThread() override { FProbe.Destroyed.fetch_add(1); }
    bool IsTerminated() const { return Terminated(); }
    void Return(int32_t v) { SetReturnValue(v); }
    TProbe& Probe() { return FProbe; }

protected:
    void Execute() override
    {
        FProbe.BodyRuns.fetch_add(1);
        const auto body = FBody;  // the body may delete this object
        if (body)
            body(*this);
    }

private:
    TProbe& FProbe;
    std::function<void(TTestThread&)> FBody;
};

void UntilTerminated(TTestThread& t)
{
    while (!t.IsTerminated())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.Probe().SawTerminated = true;
}

}  // namespace

TEST(MQThreads, DestroyingASuspendedThreadSkipsItsBody)
{
    const int before = MQThreadCount();
    TProbe probe;
    auto* t = TMQThread::Create<TTestThread>(true, probe, UntilTerminated);
    EXPECT_EQ(MQThreadCount(), before + 1);
    EXPECT_TRUE(t->Suspended());
    EXPECT_NE(t->ThreadID(), 0u);
    EXPECT_NE(t->Handle(), 0u);
    delete t;  // terminates, resumes, waits
    EXPECT_EQ(probe.BodyRuns, 0);
    EXPECT_EQ(probe.Terminations, 1);  // OnTerminate still runs
    EXPECT_TRUE(probe.TerminateOnWorker);
    EXPECT_EQ(MQThreadCount(), before);
}

TEST(MQThreads, ResumeRunsTheBodyAndWaitForGivesTheExitCode)
{
    TProbe probe;
    auto* t = TMQThread::Create<TTestThread>(true, probe, [](TTestThread& self) { self.Return(17); });
    t->Resume();
    EXPECT_FALSE(t->Suspended());
    EXPECT_EQ(t->WaitFor(), 17u);
    EXPECT_EQ(t->WaitFor(), 17u);  // a second wait returns at once
    EXPECT_TRUE(t->Finished());
    EXPECT_EQ(probe.BodyRuns, 1);
    EXPECT_FALSE(t->FatalException());
    t->Free();
    EXPECT_EQ(probe.Destroyed, 1);
}

TEST(MQThreads, AnExceptionInExecuteIsKeptAndOnTerminateStillRuns)
{
    TProbe probe;
    auto* t = TMQThread::Create<TTestThread>(false, probe, [](TTestThread&) { throw std::runtime_error("boom"); });
    t->WaitFor();
    EXPECT_EQ(probe.Terminations, 1);
    ASSERT_TRUE(t->FatalException());
    try {
        std::rethrow_exception(t->FatalException());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
    t->Free();
}

TEST(MQThreads, FreeEndsARunningThread)
{
    TProbe probe;
    auto* t = TMQThread::Create<TTestThread>(false, probe, UntilTerminated);
    ASSERT_TRUE(WaitUntil([&] { return probe.BodyRuns == 1; }));
    t->Free();
    EXPECT_TRUE(probe.SawTerminated);
    EXPECT_EQ(probe.Terminations, 1);
    EXPECT_EQ(probe.Destroyed, 1);
}

TEST(MQThreads, FreeOnTerminateThreadsFreeThemselvesOnce)
{
    const int before = MQThreadCount();
    {
        // Ends by itself.
        TProbe probe;
        auto* t = new TTestThread(false, probe, nullptr);
        t->SetFreeOnTerminate(true);
        t->AfterConstruction();
        ASSERT_TRUE(WaitUntil([&] { return probe.Destroyed == 1; }));
        EXPECT_EQ(probe.Terminations, 1);
    }
    {
        // Free() from outside only asks it to end; it frees itself.
        TProbe probe;
        auto* t = new TTestThread(false, probe, UntilTerminated);
        t->SetFreeOnTerminate(true);
        t->AfterConstruction();
        ASSERT_TRUE(WaitUntil([&] { return probe.BodyRuns == 1; }));
        t->Free();
        ASSERT_TRUE(WaitUntil([&] { return probe.Destroyed == 1; }));
        EXPECT_TRUE(probe.SawTerminated);
    }
    {
        // Destroyed from outside while running: waited for, freed once.
        TProbe probe;
        auto* t = new TTestThread(true, probe, UntilTerminated);
        t->SetFreeOnTerminate(true);
        delete t;
        EXPECT_EQ(probe.Destroyed, 1);
        EXPECT_EQ(probe.Terminations, 1);
    }
    ASSERT_TRUE(WaitUntil([&] { return MQThreadCount() == before; }));
}

TEST(MQThreads, FreeFromTheThreadItselfIsDeferredNotAJoinOfItself)
{
    TProbe probe;
    auto* t = TMQThread::Create<TTestThread>(false, probe, [](TTestThread& self) {
        self.Free();  // from its own thread: no self-join
        EXPECT_TRUE(self.IsTerminated());
    });
    (void)t;
    ASSERT_TRUE(WaitUntil([&] { return probe.Destroyed == 1; }));
    EXPECT_EQ(probe.Terminations, 1);

    // Deleting itself inside the body: the worker touches the object no more.
    TProbe probe2;
    TMQThread::Create<TTestThread>(false, probe2, [](TTestThread& self) { delete &self; });
    ASSERT_TRUE(WaitUntil([&] { return probe2.Destroyed == 1; }));
    EXPECT_EQ(probe2.Terminations, 0);
}

TEST(MQThreads, SuspendIsCountedAndCooperative)
{
    TProbe probe;
    std::atomic<int> step{0};
    auto* t = TMQThread::Create<TTestThread>(false, probe, [&](TTestThread& self) {
        step = 1;
        self.Suspend();  // the worker suspends itself: it waits right here
        step = 2;
        UntilTerminated(self);
    });
    ASSERT_TRUE(WaitUntil([&] { return step == 1 && t->Suspended(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(step, 1);
    t->Suspend();  // suspended twice now
    t->Resume();
    EXPECT_TRUE(t->Suspended());
    t->Resume();
    EXPECT_FALSE(t->Suspended());
    ASSERT_TRUE(WaitUntil([&] { return step == 2; }));
    t->Resume();  // not suspended: nothing changes
    EXPECT_FALSE(t->Suspended());

    // Suspended from outside, the worker stops at its next poll of Terminated;
    // destroying it releases it.
    t->SetSuspended(true);
    EXPECT_TRUE(t->Suspended());
    t->Free();
    EXPECT_EQ(probe.Destroyed, 1);
}

TEST(MQThreads, WaitForOnItsOwnThreadRaises)
{
    TProbe probe;
    std::atomic<bool> raised{false};
    auto* t = TMQThread::Create<TTestThread>(false, probe, [&](TTestThread& self) {
        try {
            self.WaitFor();
        } catch (const EThread& e) {
            raised = QString::fromStdString(e.what()).startsWith("Thread Error: ");
        }
    });
    t->WaitFor();
    EXPECT_TRUE(raised);
    t->Free();
}

TEST(MQThreads, PriorityTableAndBestEffortChange)
{
    EXPECT_EQ(ThreadPrioritySystemValue(tpIdle), -15);
    EXPECT_EQ(ThreadPrioritySystemValue(tpLowest), -2);
    EXPECT_EQ(ThreadPrioritySystemValue(tpTimeCritical), 15);
    EXPECT_EQ(ThreadPriorityFromSystemValue(-1), tpLower);
    EXPECT_EQ(ThreadPriorityFromSystemValue(2), tpHighest);
    EXPECT_EQ(ThreadPriorityFromSystemValue(5), tpNormal);  // not in the table

    TProbe probe;
    auto* t = TMQThread::Create<TTestThread>(true, probe, UntilTerminated);
    t->SetPriority(tpIdle);  // the lowest priority is always allowed
    EXPECT_EQ(t->Priority(), tpIdle);
    t->SetPriority(tpTimeCritical);  // may be refused without privileges: ignored
    const TThreadPriority p = t->Priority();
    EXPECT_TRUE(p == tpTimeCritical || p == tpIdle);
    t->Resume();
    int onWorker = 0;
    t->Synchronize([&] { onWorker = 1; });  // runs right here
    EXPECT_EQ(onWorker, 1);
    t->Free();
}
