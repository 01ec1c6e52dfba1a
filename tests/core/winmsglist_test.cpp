// ctest-labels: threads
#include "core/WinMsgList.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// Copies the fields by value so that they can be checked after the handler has returned.
struct TReceived {
    char Who;
    uint32_t Msg;
    WPARAM W;
    LPARAM L;
};

// A receiver on the main thread that records what reaches it.
struct TMsgListRecorder {
    // The handler keeps a reference to the log, so the log must outlive the recorder; the tests
    // declare it first for that reason.
    explicit TMsgListRecorder(char who, std::vector<TReceived>& log)
        : Owner(std::make_unique<QObject>()),
          Handle(AllocateHWnd(Owner.get(), [who, &log](TMessage& m) {
              log.push_back({who, m.Msg, m.WParam, m.LParam});
          }))
    {
    }
    // Must stay declared before Handle: members are initialised in declaration order, and Handle
    // is allocated from Owner.
    std::unique_ptr<QObject> Owner;
    HWND Handle;
};

// Joins the receiver letters in order of arrival, so a whole delivery sequence compares as one
// text such as "ABA".
std::string Order(const std::vector<TReceived>& log)
{
    std::string s;
    for (const auto& r : log)
        s += r.Who;
    return s;
}

}  // namespace

TEST(WinMsgList, PostReachesEveryEntryInListOrder)
{
    std::vector<TReceived> log;
    TMsgListRecorder a('A', log), b('B', log);
    TWinMsgList bus;
    bus.RegisterHWND(a.Handle);
    bus.RegisterHWND(b.Handle);
    // Registering a handle twice makes two entries, and each gets its own message.
    bus.RegisterHWND(a.Handle);

    bus.PostNotifyAll(1425, 7, 3);
    // Posted messages arrive later, so the test waits for the full number before it looks at their
    // order.
    ASSERT_TRUE(WaitUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(Order(log), "ABA");
    for (const auto& r : log) {
        EXPECT_EQ(r.Msg, 1425u);
        EXPECT_EQ(r.W, 7);
        EXPECT_EQ(r.L, 3);
    }

    log.clear();
    bus.UnRegisterHWND(a.Handle);  // removes only the first entry
    bus.PostNotifyAll(1425, 7, 3);
    ASSERT_TRUE(WaitUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(Order(log), "BA");

    bus.UnRegisterHWND(12345);  // not in the list: nothing changes
    EXPECT_EQ(bus.Count(), 2);
}

TEST(WinMsgList, DestroyedReceiverIsSkippedAndEmptyListDoesNothing)
{
    std::vector<TReceived> log;
    TMsgListRecorder a('A', log), c('C', log);
    auto b = std::make_unique<TMsgListRecorder>('B', log);
    TWinMsgList bus;
    bus.PostNotifyAll(1, 0, 0);  // empty list
    bus.SendNotifyAll(1, 0, 0);
    bus.RegisterHWND(a.Handle);
    bus.RegisterHWND(b->Handle);
    bus.RegisterHWND(c.Handle);
    // Destroys the receiver but leaves its entry in the list, so both broadcasts below come across
    // a dead handle.
    b.reset();
    bus.PostNotifyAll(1426, 1, 2);
    bus.SendNotifyAll(1427, 1, 2);
    ASSERT_TRUE(WaitUntil([&] { return log.size() == 4; }));
    // Gives a surplus fifth message the chance to arrive before the order is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(Order(log), "ACAC");
}

TEST(WinMsgList, TextTravelsAsOwnCopy)
{
    QObject owner;
    QStringList texts;
    HWND h = AllocateHWnd(&owner, [&](TMessage& m) { texts << m.Text; });
    TWinMsgList bus;
    bus.RegisterHWND(h);
    bus.RegisterHWND(h);
    {
        // The text ends with this block, before the wait below, so the messages cannot lean on the
        // sender's variable. Two entries times two posts make four texts.
        QString t = QStringLiteral("first error");
        bus.PostNotifyAllText(1440, t, 0, 51);
        t = QStringLiteral("second");  // changing the sender's text changes nothing posted
        bus.PostNotifyAllText(1440, t, 0, 51);
    }
    ASSERT_TRUE(WaitUntil([&] { return texts.size() == 4; }));
    EXPECT_EQ(texts, (QStringList{"first error", "first error", "second", "second"}));
}

TEST(WinMsgList, SendFromWorkerRunsEveryHandlerOnMainThreadFirst)
{
    QObject owner;
    std::atomic<int> ran{0};
    std::atomic<bool> allOnMain{true};
    WPARAM seen = 0;
    const auto handler = [&](TMessage& m) {
        // The flag only ever goes to false, so a single call on a wrong thread is enough to fail
        // the test.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            allOnMain = false;
        seen = m.WParam;
        ++ran;
    };
    HWND h1 = AllocateHWnd(&owner, handler);
    HWND h2 = AllocateHWnd(&owner, handler);
    TWinMsgList bus;
    bus.RegisterHWND(h1);
    bus.RegisterHWND(h2);

    int object = 0;
    const WPARAM ptr = reinterpret_cast<WPARAM>(&object);
    std::atomic<bool> done{false};
    // Taken right after the send returns; 2 proves that it waited for both handlers.
    int ranWhenReturned = -1;
    std::thread worker([&] {
        bus.SendNotifyAll(1438, ptr, 0);
        ranWhenReturned = ran.load();
        done = true;
    });
    // The main thread has to keep handling events here. Joining the worker first would deadlock,
    // as the worker waits for handlers that run on this thread.
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(ranWhenReturned, 2);
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(seen, ptr);
}

TEST(WinMsgList, BroadcastsFromThreadsWhileMainRegisters)
{
    std::atomic<int> received{0};
    std::vector<std::unique_ptr<QObject>> owners;
    std::vector<HWND> handles;
    for (int i = 0; i < 8; ++i) {
        owners.push_back(std::make_unique<QObject>());
        handles.push_back(AllocateHWnd(owners.back().get(), [&](TMessage&) { ++received; }));
    }
    TWinMsgList bus;
    // Later rounds on this handle add an entry before they remove one, so at least one stays until
    // UnRegisterAll.
    bus.RegisterHWND(handles[0]);  // stays registered throughout
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 2; ++t)
        senders.emplace_back([&] {
            while (!stop) {
                bus.PostNotifyAll(1425, 0, 0);
                ++posted;
            }
        });
    for (int round = 0; round < 300; ++round) {
        HWND h = handles[size_t(round) % handles.size()];
        bus.RegisterHWND(h);
        QCoreApplication::processEvents();
        // Each round adds an entry but only every third removes one, so the list grows while the
        // senders go through it.
        if (round % 3 == 0)
            bus.UnRegisterHWND(h);
        // The handle of the destroyed receiver is still registered again in later rounds, so dead
        // entries keep turning up in the broadcasts.
        if (round == 150)
            owners[3].reset();  // a receiver goes while broadcasts run
    }
    // Under load the senders may only now get going: let them broadcast a while.
    EXPECT_TRUE(WaitUntil([&] { return posted.load() > 100; }));
    stop = true;
    for (auto& s : senders)
        s.join();
    // Cleared only after both senders have been joined, so no broadcast runs at the same time.
    bus.UnRegisterAll();
    EXPECT_EQ(bus.Count(), 0);
    EXPECT_TRUE(WaitUntil([&] { return received.load() > 0; }));
}
