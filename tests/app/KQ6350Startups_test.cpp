// The start screen: its watchdog, the end of the start-up by start-up mode,
// the warm-up wait, the status line and the About box.
#include "app/KQ6350Startups.h"

#include "controls/gui/PanelButton.h"
#include "core/WinMsgList.h"
#include "engine/KQMessages.h"
#include "platform/gui/Forms.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>

#include <memory>

namespace {

// Puts a real start screen on a TKQGlobal and drives it the way the program would, by window
// messages, direct handler calls and clicks. The screen's outward effects are caught in three
// places: Log takes its callbacks in call order, Rec counts bus messages, and Main stands in for
// the main window. Each case builds a fresh fixture, because finishing the start-up clears the
// global FirstStartup, which the constructor sets again.
struct TStartupFixture {
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    TBusRecorder Rec;
    QWidget Main;
    std::unique_ptr<TKQ6350Startup> S;
    QStringList Log;

    explicit TStartupFixture(bool Simulated)
    {
        TKQGlobalEnvironment env;
        // Both kinds of fixture start with /SIM; the Simulated flag then overrides G->Simulation
        // before the screen is built.
        env.Arguments = QStringList{QStringLiteral("/SIM")};
        env.PostSimStartupFinished = false;
        G = std::make_unique<TKQGlobal>(nullptr, env);
        G->SetSimTimerEnabled(false);
        G->Simulation = Simulated;
        G->WinMsgList.load()->RegisterHWND(Rec.Handle);
        FirstStartup = true;
        // The fourth field of this reply, V1.23, comes back in lbLan2IO as "6351-V1.23". The 1000
        // stretches the watchdog: 5000 becomes 5,000,000 ms, over 80 minutes, so it cannot fire by
        // itself during a test.
        S = std::make_unique<TKQ6350Startup>(*G, [] { return QStringLiteral("LAN2IO,A,B,V1.23,x"); }, 1000);
        S->MainForm = &Main;
        S->RunWarmup = [this] { Log << "warm-up"; };
        S->FileManagerStartup = [this] { Log << "file manager"; };
        S->FileManagerLoadLast = [this] { Log << "load last"; };
        G->WinMsgList.load()->RegisterHWND(S->Handle());
        S->show();
        QApplication::processEvents();
    }
    ~TStartupFixture()
    {
        // The screen goes first because it was built on *G. Resetting G here also ends it while
        // Rec, whose handle is registered in its list, still exists; plain member destruction
        // would take Rec before G.
        S.reset();
        G.reset();
    }
    // Sending runs the handler before returning, so tests can check its direct results at once;
    // posted messages need processEvents first.
    void Send(uint32_t Msg, WPARAM W = 0, LPARAM L = 0) { SendMessage(S->Handle(), Msg, W, L); }
};

TEST(StartScreen, WatchdogShowsTheMainWindowAndPostsTheEndOnlyInSimulation)
{
    for (bool sim : {true, false}) {
        TStartupFixture f(sim);
        EXPECT_EQ(f.S->Timer1->interval(), (sim ? 5000 : 15000) * 1000);  // at the test's scale
        EXPECT_TRUE(f.S->Timer1->isActive());
        EXPECT_EQ(f.S->lbLan2IO->text(), QStringLiteral("6351-V1.23"));
        f.S->Timer1Timer();
        // Not simulated and no unit connected, or the main window hidden: shown.
        EXPECT_TRUE(f.Main.isVisible()) << sim;
        EXPECT_TRUE(f.S->isVisible()) << "the watchdog itself does not close the start screen";
        // The posted end is handled only here, which is why the screen is still visible one check
        // earlier, even in simulation.
        QApplication::processEvents();
        EXPECT_EQ(f.Rec.Count(wm_StartupFinished), sim ? 1 : 0) << sim;
        EXPECT_EQ(f.S->isVisible(), !sim) << sim;
    }
}

TEST(StartScreen, EndOfStartupByStartupMode)
{
    struct Case {
        int Mode;
        bool Simulated;
        QStringList Log;
        bool ButtonsShown;
    };
    const Case cases[] = {
        {smSelect, false, {"warm-up"}, true},
        {smQuick, false, {"warm-up"}, false},
        {smLoadFile, false, {"warm-up", "file manager"}, false},
        {smLoadLast, false, {"warm-up", "load last"}, false},
        {smQuick, true, {}, false},  // no warm-up under simulation
    };
    for (const Case& c : cases) {
        TStartupFixture f(c.Simulated);
        f.G->Settings.StartupMode = c.Mode;
        f.G->Settings.SerialNr = QStringLiteral("B777");
        f.Send(wm_StartupFinished);
        // Checked before events are processed, so the label must be filled while the message
        // itself is handled.
        EXPECT_EQ(f.S->lbSerialNo->text(), QStringLiteral("B777")) << "the end of the start-up shows the unit's data";
        QApplication::processEvents();
        EXPECT_EQ(f.Log, c.Log) << c.Mode;
        EXPECT_FALSE(f.S->isVisible()) << c.Mode;
        EXPECT_FALSE(f.S->Timer1->isActive());
        EXPECT_TRUE(f.Main.isVisible()) << c.Mode;
        // The screen is closed by now, so isVisible would be false for any child; isVisibleTo
        // tells whether the button would show with its parent.
        EXPECT_EQ(f.S->bnQuickStart->isVisibleTo(f.S.get()), c.ButtonsShown) << c.Mode;
        EXPECT_EQ(f.S->bnFileManager->isVisibleTo(f.S.get()), c.ButtonsShown) << c.Mode;
        EXPECT_FALSE(FirstStartup);
        // A second end of the start-up does nothing.
        f.Log.clear();
        f.Send(wm_StartupFinished);
        EXPECT_TRUE(f.Log.isEmpty());
    }
}

TEST(StartScreen, OpenWarmupDialogDefersTheEnd)
{
    TStartupFixture f(false);
    bool warmupVisible = true;
    f.S->WarmupVisible = [&] { return warmupVisible; };
    f.Send(wm_StartupFinished);
    EXPECT_TRUE(f.S->isVisible());
    EXPECT_TRUE(FirstStartup);
    warmupVisible = false;
    // The test sends the end again once the dialog is gone; FirstStartup, still true until then,
    // marks the start-up as unfinished.
    f.Send(wm_StartupFinished);
    EXPECT_FALSE(f.S->isVisible());
    EXPECT_FALSE(FirstStartup);
}

TEST(StartScreen, StatusLineDeviceInfoAndAboutBox)
{
    TStartupFixture f(true);
    PostMessageText(f.S->Handle(), wm_StartUpMsg, QStringLiteral("Loading calibration .."), 0, 0);
    QApplication::processEvents();
    EXPECT_EQ(f.S->lbStatusInfo->text(), QStringLiteral("Loading calibration .."));
    // The end of the device-settings transfer shows the serial number and
    // keeps the watchdog running.
    f.G->Settings.SerialNr = QStringLiteral("A12345");
    f.Send(wm_SettingsChanged, 6, 5);
    EXPECT_EQ(f.S->lbSerialNo->text(), QStringLiteral("A12345"));
    EXPECT_TRUE(f.S->Timer1->isActive());
    EXPECT_EQ(f.S->windowTitle(), QStringLiteral("6350 Startup"));
    // Saving an image does not create its directory, so the save below would fail without this.
    QDir().mkpath(QStringLiteral("test-output"));
    EXPECT_TRUE(f.S->grab().save(QStringLiteral("test-output/start_screen_status.png")));

    f.Send(wm_StartupFinished);
    bool shownAsAbout = false;
    // ShowAbout blocks until the form closes, so the hook inspects it while open and then clicks
    // OK, giving mrOk. The flag starts false, so a hook that never ran fails the test too.
    TScopedModalHook hook([&](TForm* Form) {
        shownAsAbout = Form == f.S.get() && f.S->bnOK->isVisibleTo(f.S.get()) &&
                       !f.S->bnQuickStart->isVisibleTo(f.S.get()) && f.S->lbStatusInfo->text().isEmpty();
        f.S->bnOKClick();
    });
    EXPECT_EQ(f.S->ShowAbout(), mrOk);
    EXPECT_TRUE(shownAsAbout);
}

}  // namespace
