// ctest-labels: threads
#include "platform/Messages.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "tests/support/TestSupport.h"

TEST(Messages, SendInSameThreadReturnsResultAndPostIsQueued)
{
    QObject owner;
    int calls = 0;
    HWND h = AllocateHWnd(&owner, [&](TMessage& m) {
        ++calls;
        m.Result = m.WParam + m.LParam;
    });
    EXPECT_TRUE(IsWindow(h));
    EXPECT_EQ(SendMessage(h, WM_USER + 1, 40, 2), 42);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(PostMessage(h, WM_USER + 1, 1, 1));
    EXPECT_EQ(calls, 1);  // not yet delivered
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 2);
}

TEST(Messages, DeallocatedOrDestroyedHandleIsDropped)
{
    int calls = 0;
    HWND h1, h2;
    {
        QObject owner;
        h1 = AllocateHWnd(&owner, [&](TMessage&) { ++calls; });
        EXPECT_TRUE(PostMessage(h1, WM_USER, 0, 0));  // queued, then the owner goes
    }
    h2 = AllocateHWnd(nullptr, [&](TMessage&) { ++calls; });
    EXPECT_TRUE(PostMessage(h2, WM_USER, 0, 0));  // queued before the handle is given back
    DeallocateHWnd(h2);
    EXPECT_FALSE(PostMessage(h1, WM_USER, 0, 0));
    EXPECT_FALSE(PostMessage(h2, WM_USER, 0, 0));
    EXPECT_EQ(SendMessage(h1, WM_USER, 0, 0), 0);
    EXPECT_FALSE(IsWindow(h1));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(PostMessage(0, WM_USER, 0, 0));
}

TEST(Messages, SendToReceiverDestroyedWhileWaitingDoesNotHang)
{
    auto* owner = new QObject;
    HWND h = AllocateHWnd(owner, [](TMessage& m) { m.Result = 1; });
    std::atomic<bool> done{false};
    LRESULT r = -1;
    std::thread worker([&] {
        r = SendMessage(h, WM_USER, 0, 0);
        done = true;
    });
    // Destroy the receiver before the main thread processes the send.
    QThread::msleep(20);
    delete owner;
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(r == 0 || r == 1);
}

TEST(Messages, ReceiverInWorkerThreadRunsThere)
{
    QThread thread;
    QObject owner;
    owner.moveToThread(&thread);
    thread.start();
    // Let the worker set up its event loop before anything is posted to it.
    ASSERT_TRUE(WaitUntil([&] { return thread.eventDispatcher() != nullptr; }));
    std::atomic<QThread*> ranIn{nullptr};
    HWND h = AllocateHWnd(&owner, [&](TMessage& m) {
        ranIn = QThread::currentThread();
        m.Result = 7;
    });
    EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 7);
    EXPECT_EQ(ranIn.load(), &thread);
    thread.quit();
    thread.wait();
    DeallocateHWnd(h);
    QCoreApplication::processEvents();
}

// A handler runs inside the receiver thread's event loop, where an exception
// cannot pass: it ends at the receiver, the loop goes on, and a sender from
// another thread is released.
TEST(Messages, HandlerExceptionStaysAtTheReceiver)
{
    QObject owner;
    int calls = 0;
    HWND h = AllocateHWnd(&owner, [&](TMessage& m) {
        ++calls;
        if (m.WParam == 1)
            throw std::runtime_error("handler failed");
        m.Result = 7;
    });
    ASSERT_TRUE(PostMessage(h, WM_USER, 1, 0));
    ASSERT_TRUE(PostMessage(h, WM_USER, 0, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 2);

    std::atomic<LRESULT> result{-1};
    std::thread sender([&] { result = SendMessage(h, WM_USER, 1, 0); });
    EXPECT_TRUE(WaitUntil([&] { return result.load() != -1; }, 5000));
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(calls, 3);
}
