// The start screen with the program's warm-up hooks: a cold unit holds the
// operator in the warm-up dialog until it ends itself; a warm one (also
// beyond the 32-bit millisecond range) goes straight on.
#include "app/KQProgramStart.h"

#include "app/KQ6350Startups.h"
#include "core/WinMsgList.h"
#include "engine/KQMessages.h"
#include "platform/Clock.h"
#include "platform/gui/Forms.h"
#include "service/KQWarmups.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "views/KQTimeArrows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <atomic>
#include <memory>

namespace {

constexpr uint64_t WarmupMinute = 60 * 1000;

// Member order matters: Up exists before the lambda in Uptime that reads it, and both outlive G
// and S, which may still ask for the time while they are destroyed.
struct TWarmupStartFixture {
    std::atomic<uint64_t> Up{0};
    // Reads Up at each call, so a test moves the uptime just by assigning f.Up.
    TScopedUptime Uptime{[this] { return Up.load(); }};
    TScopedManualTicks Ticks;
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    QWidget Main;
    std::unique_ptr<TKQ6350Startup> S;

    explicit TWarmupStartFixture(uint64_t Uptime) : Up(Uptime)
    {
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{QStringLiteral("/SIM")};
        // The tests send wm_StartupFinished themselves, once their modal hook is in place.
        env.PostSimStartupFinished = false;
        G = std::make_unique<TKQGlobal>(nullptr, env);
        G->SetSimTimerEnabled(false);
        G->Simulation = false;  // a unit of its own: the warm-up applies
        G->Settings.StartupMode = smSelect;
        // A global that the start clears, so each fixture has to set it again; the second pass of
        // a loop would otherwise not count as a first start.
        FirstStartup = true;
        S = std::make_unique<TKQ6350Startup>(*G, [] { return QString(); }, 1000);
        ConnectStartScreen(*S);
        S->MainForm = &Main;
        G->WinMsgList.load()->RegisterHWND(S->Handle());
        S->show();
        QApplication::processEvents();
    }
    // S holds a reference to *G and a pointer to Main, so it goes first, while both still exist.
    ~TWarmupStartFixture()
    {
        S.reset();
        G.reset();
    }
};

}  // namespace

// Warm-up ends at thirty minutes of uptime: started at 10, the dialog must show 0:20:00 remaining.
TEST(KQWarmupStart, ColdUnitWaitsInTheDialogUntilItEndsItself)
{
    TWarmupStartFixture f(10 * WarmupMinute);
    EXPECT_FALSE(f.S->WarmupFinished()) << "no dialog yet: the watchdog takes nothing for granted";
    int shown = 0;
    QString text;
    {
        // Runs inside SendMessage below, while the dialog exists. A failed ASSERT leaves only this
        // lambda; text then stays empty and the check after the wait fails too.
        TScopedModalHook hook([&](TForm* Form) {
            ++shown;
            auto* d = dynamic_cast<TKQWarmupDlg*>(Form);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d, KQWarmupDlg);
            text = d->lbInfo->text();
            EXPECT_FALSE(f.S->WarmupFinished());
            // Twenty minutes later the dialog ends itself.
            f.Up = 30 * WarmupMinute + 500;
            // Moving the clock is not enough here: the timer has to fire for the dialog to look at
            // it.
            d->Timer1->Fire();
            EXPECT_TRUE(f.S->WarmupFinished());
        });
        SendMessage(f.S->Handle(), wm_StartupFinished, 0, 0);
    }
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(text.contains(QStringLiteral("Remaining time: 0:20:00")));
    EXPECT_EQ(KQWarmupDlg, nullptr) << "freed after the wait";
    EXPECT_FALSE(FirstStartup);
    EXPECT_TRUE(f.Main.isVisible());
}

TEST(KQWarmupStart, WarmUnitIsNotHeld)
{
    // 2^32 ms is about 49.7 days. Cut to 32 bits, the second uptime would read as 5 minutes and
    // the unit would be held as cold.
    const uint64_t wrap = uint64_t(1) << 32;
    for (uint64_t up : {31 * WarmupMinute, wrap + 5 * WarmupMinute}) {
        TWarmupStartFixture f(up);
        int shown = 0;
        {
            TScopedModalHook hook([&](TForm*) { ++shown; });
            SendMessage(f.S->Handle(), wm_StartupFinished, 0, 0);
        }
        EXPECT_EQ(shown, 0) << up;
        EXPECT_EQ(KQWarmupDlg, nullptr) << up;
        EXPECT_FALSE(FirstStartup) << up;
        EXPECT_TRUE(f.Main.isVisible()) << up;
    }
}

TEST(KQWarmupStart, SimulatedUnitHasNoWarmup)
{
    TWarmupStartFixture f(1 * WarmupMinute);
    // Set after the fixture, whose constructor forces it to false. One minute of uptime is cold,
    // so only this flag can keep the dialog away.
    f.G->Simulation = true;
    int shown = 0;
    {
        TScopedModalHook hook([&](TForm*) { ++shown; });
        SendMessage(f.S->Handle(), wm_StartupFinished, 0, 0);
    }
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(FirstStartup);
}
