// The quit signals reach the main thread's event loop: without a handler the
// loop ends, with one the handler runs once; a signal that came before the
// handler or before the loop is remembered.
#include "platform/QuitSignals.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

struct QuitSignalsTest : ::testing::Test {
    QuitSignalsTest() { InstallQuitOnSignals(); }
    ~QuitSignalsTest() override { ResetQuitSignalsForTest(); }
    // The application's loop with a backstop; its result, -1 when the
    // backstop ended it.
    static int RunLoop()
    {
        bool backstop = false;
        QTimer t;
        t.setSingleShot(true);
        QObject::connect(&t, &QTimer::timeout, [&] {
            backstop = true;
            QCoreApplication::exit(0);
        });
        t.start(10000);
        const int r = QCoreApplication::exec();
        return backstop ? -1 : r;
    }
};

TEST_F(QuitSignalsTest, WithoutAHandlerTheLoopEnds)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        ResetQuitSignalsForTest();
        InstallQuitOnSignals();
        ASSERT_EQ(QuitSignalReceived(), 0);
        ASSERT_EQ(::raise(sig), 0);
        EXPECT_EQ(RunLoop(), 0) << "the signal ends the loop (also when it came before the loop ran)";
        EXPECT_EQ(QuitSignalReceived(), sig);
        EXPECT_FALSE(QuitSignalHandled());
    }
}

TEST_F(QuitSignalsTest, TheHandlerRunsOnceInTheMainThreadAndEndsTheLoop)
{
    std::vector<int> calls;
    int repeatedInside = 0;
    SetQuitSignalHandler([&](int Signal) {
        calls.push_back(Signal);
        // A second signal while the handler runs (its waits run events) is dropped.
        ::raise(SIGINT);
        QCoreApplication::processEvents();
        repeatedInside = int(calls.size());
        QCoreApplication::exit(0);
    });
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_EQ(calls, std::vector<int>{SIGTERM});
    EXPECT_EQ(repeatedInside, 1);
    EXPECT_TRUE(QuitSignalHandled());
    EXPECT_EQ(QuitSignalReceived(), SIGTERM);
    EXPECT_FALSE(RunPendingQuitSignal()) << "handled already";
}

// A signal before there is a handler (during the start) ends whatever loop
// runs and is kept: the handler installed later runs for it.
TEST_F(QuitSignalsTest, ASignalBeforeTheHandlerIsKeptForIt)
{
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(RunLoop(), 0);
    std::vector<int> calls;
    SetQuitSignalHandler([&](int Signal) { calls.push_back(Signal); });
    EXPECT_FALSE(QuitSignalHandled());
    EXPECT_TRUE(RunPendingQuitSignal());
    EXPECT_EQ(calls, std::vector<int>{SIGHUP});
    EXPECT_FALSE(RunPendingQuitSignal());
    EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
