// The signal-analysis window's service buttons with the program's windows
// installed: "Simulate AC Signal" opens and closes the simulation settings,
// which follow the view's wm_SettingsChanged; "Settings" opens the harmonics
// scaling of the tuning assistance; the engine's Settings action reaches the
// same form. Removing the windows leaves the hooks empty.
#include "service/KQCatchValueForms.h"

#include "controls/gui/PanelButton.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "platform/Clock.h"
#include "platform/gui/Screen.h"
#include "service/KQSimulations.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "views/KQSignalAnalysisView.h"
#include "views/KQTimeArrows.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <numbers>

namespace {

struct KQServiceWindowsTest : ::testing::Test {
    TScopedManualTicks Ticks;
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    std::unique_ptr<TKQSignalAnalysisView> V;
    int SavedModel = KQModelCode;

    KQServiceWindowsTest()
    {
        SetScreenSize(QSize(1280, 1024));
        KQModelCode = 6360;
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{QStringLiteral("/SIM")};
        G = std::make_unique<TKQGlobal>(nullptr, env);
        G->SetSimTimerEnabled(false);
        InstallKQServiceWindows(*G);
        V = std::make_unique<TKQSignalAnalysisView>();
        V->resize(800, 560);
        V->show();
        V->PageControl1->SetActivePage(V->tbScope);
        QApplication::processEvents();
    }
    ~KQServiceWindowsTest() override
    {
        V.reset();
        FreeKQServiceWindows(*G);
        G.reset();
        KQModelCode = SavedModel;
        SetScreenSize(QSize());
    }
    void Click(TPanelButton* B)
    {
        QTest::mouseClick(B, Qt::LeftButton, {}, B->rect().center());
        QApplication::processEvents();
    }
};

TEST_F(KQServiceWindowsTest, SimulateButtonOpensAndClosesTheSimulationSettings)
{
    ASSERT_TRUE(V->bnSimulation->isVisible());
    ASSERT_TRUE(V->bnSimulation->isEnabled());
    EXPECT_EQ(KQSimulationIfAny(), nullptr);
    Click(V->bnSimulation);
    TKQSimulation* f = KQSimulationIfAny();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->isVisible());
    // The view's settings change refreshes the open window.
    G->SetSimPhi(1.5 * std::numbers::pi / 180);
    SendMessage(V->Handle(), wm_SettingsChanged, 0, 0);
    EXPECT_EQ(f->lbPhase->text(), QStringLiteral("1.5000 \u00B0"));
    Click(V->bnSimulation);
    EXPECT_FALSE(f->isVisible());
    Click(V->bnSimulation);
    EXPECT_EQ(KQSimulationIfAny(), f) << "one window, kept";
    EXPECT_TRUE(f->isVisible());
}

TEST_F(KQServiceWindowsTest, SettingsButtonAndEngineActionOpenTheTuningAssistance)
{
    ASSERT_TRUE(V->bnSettings->isEnabled());
    std::vector<bool> rangeShown;
    TScopedModalHook hook([&](TForm* Form) {
        auto* f = static_cast<TKQCatchValForm*>(Form);
        rangeShown.push_back(!f->gbGreenArea->isHidden());
        f->close();
    });
    Click(V->bnSettings);
    G->acSettingsExecute();
    EXPECT_EQ(rangeShown, (std::vector<bool>{false, true}));
    ASSERT_NE(KQCatchValFormIfAny(), nullptr);
    // Opened from the view it accepts U Pk/√2.
    EXPECT_EQ(KQCatchValFormIfAny()->ValueToAccept, 1);
    FreeKQServiceWindows(*G);
    EXPECT_EQ(KQCatchValFormIfAny(), nullptr);
    EXPECT_FALSE(G->Seams.ShowTuningAssistance);
    EXPECT_FALSE(KQSignalAnalysisServices().ToggleSimulation);
}

}  // namespace
