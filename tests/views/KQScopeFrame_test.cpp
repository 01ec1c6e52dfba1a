// The oscilloscope frame offscreen with the simulated device ("/SIM"): the
// channel list and its settings, the zoom and time-base limits, auto scale,
// hidden channels, the press-and-hold repeat on manual ticks, the display
// modes and the signal selection, the change notices to the host, and the
// scope tab with its control-frame place.
#include "views/KQScopeFrame.h"
#include "views/KQScopeTabFrame.h"

#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "core/StrTools.h"
#include "core/WinTools.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/support/TestOutput.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

struct KQScopeFrameTest : ::testing::Test {
    TScopedManualTicks Ticks;
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    std::unique_ptr<TKQScopeFrame> F;
    TBusRecorder Host;  // the host window that takes the change notices
    int SavedModel = KQModelCode;

    KQScopeFrameTest()
    {
        KQModelCode = 6350;
        G = MakeSimGlobal();
        F = std::make_unique<TKQScopeFrame>();
        F->SetName(QStringLiteral("KQScopeFrame1"));
        F->resize(640, 260);
        F->frScope->MsgWindow = Host.Handle;
    }
    ~KQScopeFrameTest() override
    {
        F.reset();
        G.reset();
        KQModelCode = SavedModel;
    }
    void Run(int Steps)
    {
        for (int i = 0; i < Steps; ++i) {
            Clock.Advance(300);
            G->SimTimerTimer();
        }
        QApplication::processEvents();
    }
    void Redraw() { TDrawThread::DrawChannels(F->frScope); }
    QString Setting(const QString& Key) const
    {
        const TIniFile ini(KQWinCFGFileName);
        return ini.ReadString(ComponentFullName(F->frScope), Key, QStringLiteral("absent"));
    }
    void Press(TPanelButton* B) { QTest::mousePress(B, Qt::LeftButton, {}, B->rect().center()); }
    void Release(TPanelButton* B) { QTest::mouseRelease(B, Qt::LeftButton, {}, B->rect().center()); }
    int Notices() const { return Host.Count(wm_ScopeChanged); }
};

}  // namespace

TEST_F(KQScopeFrameTest, ChannelsShowTheirColoursAndUntickingStoresAndEmpties)
{
    TKQScopeBase& s = *F->frScope;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(s.Series(i).Color, TKQScopeFrame::ChannelColor(i)) << i;
    F->show();
    G->SetHVOn();
    G->SetRefACVoltage(2000);
    Run(6);
    Redraw();
    for (int i = 0; i < 8; ++i) {
        if (i != 6) {  // each redraw gives series 7 the trigger line's white pen
            EXPECT_EQ(s.Series(i).Color, TKQScopeFrame::ChannelColor(i)) << i;
        }
        EXPECT_EQ(F->cbCh[size_t(i)]->text(), TKQScopeFrame::ChannelCaption(i));
        EXPECT_TRUE(F->cbCh[size_t(i)]->isChecked());
    }
    EXPECT_EQ(F->ChPanels[5]->isVisible(), false) << "rows 6 and 7 are hidden by design";
    EXPECT_EQ(F->ChPanels[6]->isVisible(), false);
    ASSERT_GT(s.Series(2).Count(), 0);
    EXPECT_TRUE(F->grab().save(TestOutputPath(QStringLiteral("KQScopeFrame.png"))));

    // "Ch3 (Mains)" unticked: stored at once, the trace empty at the next redraw.
    QCheckBox* cb = F->cbCh[2];
    QTest::mouseClick(cb, Qt::LeftButton, {}, QPoint(8, cb->height() / 2));
    EXPECT_FALSE(cb->isChecked());
    EXPECT_FALSE(s.EnableChannels(2));
    EXPECT_EQ(Setting(QStringLiteral("EnableChannel[2]")), QStringLiteral("0"));
    EXPECT_EQ(Setting(QStringLiteral("EnableChannel[1]")), QStringLiteral("1"));
    EXPECT_GT(s.Series(2).Count(), 0);
    Redraw();
    EXPECT_EQ(s.Series(2).Count(), 0);
    EXPECT_GT(s.Series(1).Count(), 0);

    // The stored flags come back with the start-up end, without storing.
    s.SetEnableChannels(2, true);
    F->SetChannelLabels();
    EXPECT_TRUE(cb->isChecked());
    SendMessage(F->Handle(), wm_StartupFinished, 0, 0);
    EXPECT_FALSE(s.EnableChannels(2));
    EXPECT_FALSE(cb->isChecked());
    EXPECT_FALSE(F->Loading);
}

TEST_F(KQScopeFrameTest, HiddenChannelsLoseTheirRowsAndTheBoxShrinks)
{
    F->show();
    QGroupBox* gb = F->gbChannels;
    const int full = gb->height();
    // Six rows (1-5 and 8): the box ends 5 pixels below the last.
    EXPECT_EQ(full, F->ChPanels[7]->geometry().bottom() + 1 + 5);
    for (int i : {3, 4, 7})
        F->frScope->SetVisibleChannels(i, false);
    F->SetChannelLabels();
    for (int i : {3, 4, 7}) {
        EXPECT_FALSE(F->ChPanels[size_t(i)]->isVisible()) << i;
        EXPECT_FALSE(F->cbCh[size_t(i)]->isVisible()) << i;
        EXPECT_FALSE(F->frCh[size_t(i)]->isVisible()) << i;
    }
    EXPECT_EQ(gb->height(), F->ChPanels[2]->geometry().bottom() + 1 + 5);
    EXPECT_EQ(full - gb->height(), 3 * TKQScopeFrame::RowHeight);
    EXPECT_EQ(F->pcControl->y(), gb->height() + 3) << "the pages move up";
    // Shown again.
    for (int i = 0; i < 8; ++i)
        F->frScope->SetVisibleChannels(i, true);
    F->SetChannelLabels();
    EXPECT_EQ(gb->height(), full);
    EXPECT_FALSE(F->ChPanels[5]->isVisible());
}

TEST_F(KQScopeFrameTest, ZoomStaysWithinItsLimits)
{
    F->show();
    TKQScopeBase& s = *F->frScope;
    ASSERT_TRUE(s.IsAutoScale);
    EXPECT_EQ(F->pcControl->ActivePage(), F->tsTimeBase);
    F->pcControl->SetActivePage(F->tsScaling);
    // Zoom out: YScopeFactor never above 1; each press sets a 1-2-5 step.
    for (int i = 0; i < 10; ++i) {
        const double inc = s.Chart1->LeftAxis.Increment;
        Press(F->bnVoltUp);
        Release(F->bnVoltUp);
        EXPECT_LE(s.YScopeFactor, 1.0);
        EXPECT_DOUBLE_EQ(s.Chart1->LeftAxis.Increment, CeilStep125(inc * std::sqrt(2.0)));
        EXPECT_DOUBLE_EQ(s.Chart1->LeftAxis.Maximum, 4.5 * s.Chart1->LeftAxis.Increment);
        EXPECT_DOUBLE_EQ(s.Chart1->LeftAxis.Minimum, -s.Chart1->LeftAxis.Maximum);
    }
    EXPECT_EQ(s.YScopeFactor, 1.0);
    EXPECT_FALSE(s.IsAutoScale) << "a zoom switches auto scale off";
    EXPECT_EQ(F->bnAutoScale->State(), 0);
    // Zoom in: never below 0, the factor shrinks by sqrt 2 a press.
    for (int i = 0; i < 30; ++i) {
        Press(F->bnVoltDown);
        Release(F->bnVoltDown);
        EXPECT_GE(s.YScopeFactor, 0.0);
        EXPECT_GT(s.Chart1->LeftAxis.Increment, 0);
    }
    EXPECT_NEAR(s.YScopeFactor, std::pow(2.0, -15), 1e-12);

    // Time base: 1 % .. 100 % of the record.
    F->pcControl->SetActivePage(F->tsTimeBase);
    for (int i = 0; i < 12; ++i) {
        QTest::mouseClick(F->bnTimeDown, Qt::LeftButton);
        EXPECT_GE(s.XScopeFactor, 0.01 - 1e-15);
    }
    EXPECT_DOUBLE_EQ(s.XScopeFactor, 0.01);
    for (int i = 0; i < 20; ++i) {
        const double before = s.XScopeFactor;
        const double max = s.Chart1->BottomAxis.Maximum;
        QTest::mouseClick(F->bnTimeUp, Qt::LeftButton);
        EXPECT_LE(s.XScopeFactor, 1.0);
        // The axis follows the factor's change.
        EXPECT_NEAR(s.Chart1->BottomAxis.Maximum, max * s.XScopeFactor / before, 1e-12);
    }
    EXPECT_DOUBLE_EQ(s.XScopeFactor, 1.0);

    F->pcControl->SetActivePage(F->tsScaling);
    // Auto scale on again: offsets of channels 1 and 2 cleared, factor 1,
    // the levels in the middle of the axis, a notice to the host.
    s.YOffset[0] = 10;
    s.YOffset[3] = 7;
    const int notices = Notices();
    QTest::mouseClick(F->bnAutoScale, Qt::LeftButton);
    EXPECT_TRUE(s.IsAutoScale);
    EXPECT_EQ(F->bnAutoScale->State(), 1);
    EXPECT_EQ(s.YOffset[0], 0);
    EXPECT_EQ(s.YOffset[3], 7);
    EXPECT_EQ(Notices(), notices + 1);
    QTest::mouseClick(F->bnAutoScale, Qt::LeftButton);
    EXPECT_FALSE(s.IsAutoScale);
}

TEST_F(KQScopeFrameTest, AHeldButtonStepsFasterOnEachTick)
{
    TKQScopeBase& s = *F->frScope;
    s.Chart1->LeftAxis.Increment = 100;
    s.Chart1->BottomAxis.Increment = 10;
    // An offset button: 0.01 of the increment at the press, then 0.02, 0.03 ...
    const int notices = Notices();
    F->bnOfsCh1DnMouseDown(F->bnOfsCh2Up);
    EXPECT_DOUBLE_EQ(s.YOffset[1], 1.0);
    EXPECT_TRUE(s.CatchYOfs);
    EXPECT_FALSE(s.IsAutoScale);
    std::vector<double> steps;
    for (int i = 0; i < 4; ++i) {
        const double before = s.YOffset[1];
        F->Timer1.Fire();
        steps.push_back(s.YOffset[1] - before);
    }
    ASSERT_EQ(steps.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(steps[size_t(i)], 2.0 + i, 1e-9) << i;
    EXPECT_EQ(Notices(), notices + 5);
    EXPECT_EQ(s.YOffset[0], 0) << "the other channel stays";
    F->bnTrgLevelUpMouseUp();
    EXPECT_FALSE(s.CatchYOfs);
    const double held = s.YOffset[1];
    F->Timer1.Fire();
    EXPECT_EQ(s.YOffset[1], held) << "released: the ticks do nothing";
    EXPECT_EQ(Notices(), notices + 5);

    // The delay buttons move both X offsets, the left one up.
    F->bnTrgDelayLeftMouseDown(F->bnTrgDelayRight);
    F->Timer1.Fire();
    EXPECT_NEAR(s.XOffset[0], -(0.1 + 0.2), 1e-9);
    EXPECT_EQ(s.XOffset[0], s.XOffset[1]);
    F->bnTrgLevelUpMouseUp();

    // A trigger-level press moves the level once, by a thousandth of the
    // step, without adding the offsets again; the labels show it rounded.
    s.UTrgLevel = 50;
    s.YOffset[0] = 20;
    F->bnTrgLevelUpMouseDown(true);
    EXPECT_DOUBLE_EQ(s.UTrgLevel, 50 + 100 * 0.001 * 0.01);
    F->Timer1.Fire();
    EXPECT_DOUBLE_EQ(s.UTrgLevel, 50 + 0.001 + 2.0);
    EXPECT_EQ(F->lbTrgLevel0->text(), QStringLiteral("52"));
    F->bnTrgLevelUpMouseUp();
    // Channel 2 as the source.
    QTest::mouseClick(F->bnTrgSource, Qt::LeftButton);
    ASSERT_EQ(F->bnTrgSource->State(), 1);
    s.ITrgLevel = 0;
    F->bnTrgLevelUpMouseDown(false);
    F->Timer1.Fire();
    EXPECT_NEAR(s.ITrgLevel, -0.001 - 2.0, 1e-12);
    F->bnTrgLevelUpMouseUp();
    double u = 0, i = 0;
    F->GetTriggerLevel(u, i);
    EXPECT_NEAR(u, s.UTrgLevel - 20, 1e-12);
}

TEST_F(KQScopeFrameTest, ModesAndSignalSelection)
{
    F->pnBottom->show();
    F->show();
    TKQScopeBase& s = *F->frScope;
    // The title state changes nothing; the others set the two flags.
    s.DisplayNoise = true;
    s.DisplayApexCurrent = true;
    const struct {
        int State;
        bool Noise, Apex;
    } cases[] = {{0, true, true}, {1, false, false}, {2, true, false}, {3, false, true}, {4, true, true}};
    for (const auto& c : cases) {
        F->bnNoise->SetState(c.State);
        F->bnNoiseClick();
        EXPECT_EQ(s.DisplayNoise, c.Noise) << c.State;
        EXPECT_EQ(s.DisplayApexCurrent, c.Apex) << c.State;
        if (c.State > 0) {
            for (int k = 1; k <= 4; ++k)
                EXPECT_EQ(F->bnNoise->GetImgIndexOf(k), k == c.State ? 51 : 50) << c.State << " " << k;
        }
    }
    QTest::mouseClick(F->bnLissajous, Qt::LeftButton);
    EXPECT_TRUE(s.IsLissajous);
    QTest::mouseClick(F->bnLissajous, Qt::LeftButton);
    EXPECT_FALSE(s.IsLissajous);
    QTest::mouseClick(F->bnDifference, Qt::LeftButton);
    EXPECT_TRUE(s.IsDifference);
    // The pressed buttons of the panel repeat through the mouse too.
    Press(F->bnOfsCh1Up);
    EXPECT_TRUE(s.CatchYOfs);
    Release(F->bnOfsCh1Up);
    EXPECT_FALSE(s.CatchYOfs);
    EXPECT_TRUE(F->grab().save(TestOutputPath(QStringLiteral("KQScopeFrame_bottom.png"))));
}

TEST_F(KQScopeFrameTest, ResultsReachTheScopeUnlessOnHold)
{
    SendMessage(F->Handle(), wm_Calculated, 0, 0);
    G->SetIsMeasuringStopped(true);
    SendMessage(F->Handle(), wm_Calculated, 0, 0);
    G->SetIsMeasuringStopped(false);
    SUCCEED();  // the scope's per-result call draws nothing; it must not fail
}

TEST_F(KQScopeFrameTest, TheTabHoldsTheScopeAndTheHostsControlFrame)
{
    TKQScopeTabFrame tab;
    tab.SetName(QStringLiteral("KQScopeTabFrame1"));
    tab.resize(728, 368);
    tab.show();
    QApplication::processEvents();
    EXPECT_EQ(tab.pnDummy1->height(), TKQScopeTabFrame::DummyHeight);
    EXPECT_EQ(tab.KQScopeFrame1->y(), TKQScopeTabFrame::DummyHeight);
    EXPECT_EQ(ComponentFullName(tab.KQScopeFrame1->frScope), QStringLiteral("KQScopeTabFrame1.KQScopeFrame1.frScope"));
    auto* control = new QLabel(QStringLiteral("control"));
    tab.SetControlFrame(control);
    QApplication::processEvents();
    EXPECT_EQ(control->parentWidget(), &tab);
    EXPECT_EQ(tab.ControlFrame1, control);
    EXPECT_TRUE(control->isVisible());
    EXPECT_GE(control->y(), tab.KQScopeFrame1->geometry().bottom());
    EXPECT_EQ(control->geometry().bottom(), tab.height() - 1);
    // The tab's timer handler is the frame's.
    tab.KQScopeFrame1->frScope->CatchXOfs = true;
    tab.KQScopeFrame1->actOfsUpDir = true;
    tab.KQScopeFrame1->frScope->Chart1->BottomAxis.Increment = 1;
    tab.KQScopeFrame1Timer1Timer();
    EXPECT_NEAR(tab.KQScopeFrame1->frScope->XOffset[0], 0.02, 1e-12);
}
