// The signal-analysis window in the real program under "/SIM", in-process
// and offscreen: F3 on the C Tanδ page opens it (made on first use) and
// closes it again, the results list's "Signal Analysis" (hidden on the page,
// reached through its hook) shows it, it follows the simulated results while
// it is open, and it leaves the bus when the program ends.
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350Startups.h"
#include "app/KQMainKeys.h"
#include "app/KQProgramStart.h"
#include "controls/gui/PanelButton.h"
#include "core/WinMsgList.h"
#include "engine/KQ63xxGlobals.h"
#include "tests/app/KQProgramTestSupport.h"
#include "views/KQMeasLists.h"
#include "views/KQSignalAnalysisView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTabBar>
#include <QTest>
#include <QTimer>

namespace {

void ShowManualPage(TKQ6350MainForm& W)
{
    QTabBar* bar = W.pcMainPageControl->Tabs();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(mpManual).center());
    ProcessEvents();
}

}  // namespace

TEST(MainSignalAnalysis, F3AndTheListOpenTheWindowWhichLeavesWithTheProgram)
{
    TProgramFolderFixture f;
    bool ran = false;
    int busBefore = -1;
    HWND window = 0;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        TKQGlobal& g = *p.Global;
        // However the checks end, the program is closed through its button.
        TProgramCloser closer{w};
        EndStartScreen(p);
        ShowManualPage(w);
        ASSERT_EQ(w.ActivePage(), mpManual);
        TPanelButton* f3 = w.bnF[2];
        EXPECT_EQ(f3->Caption(), QStringLiteral("Signal Analysis"));
        ASSERT_TRUE(f3->isEnabled()) << "the window is in the program";
        EXPECT_EQ(KQSignalAnalysisViewIfAny(), nullptr) << "made on first use";
        busBefore = g.WinMsgList.load()->Count();

        // F3 opens it, on the bus with its two frames.
        QTest::mouseClick(f3, Qt::LeftButton, {}, f3->rect().center());
        ProcessEvents();
        TKQSignalAnalysisView* v = KQSignalAnalysisViewIfAny();
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(v->isVisible());
        EXPECT_EQ(v->windowTitle(), QStringLiteral("Signal Analysis"));
        EXPECT_FALSE(v->tbFilters->TabVisible()) << "not in normal mode";
        window = v->Handle();
        EXPECT_EQ(g.WinMsgList.load()->Count(), busBefore + 3);
        // The simulated results reach its spectrum.
        v->PageControl1->SetActivePage(v->tbSpectrum);
        g.SetRefACVoltage(1000);
        g.SetHVOn();
        const int spectra = v->SpectrumCount();
        EXPECT_TRUE(QTest::qWaitFor([&] { return v->SpectrumCount() >= spectra + 2; }, 20000));
        EXPECT_FALSE(v->lbHarms->text().isEmpty());

        // F3 again closes it; the window is kept.
        QTest::mouseClick(f3, Qt::LeftButton, {}, f3->rect().center());
        ProcessEvents();
        EXPECT_EQ(KQSignalAnalysisViewIfAny(), v);
        EXPECT_FALSE(v->isVisible());

        // The list's entry is hidden on the page; its hook shows the window.
        TKQMeasList& list = *w.KQ6350ManualFrame1->ML;
        EXPECT_FALSE(list.acSignalAnalysis.Visible);
        ASSERT_TRUE(bool(list.OnSignalAnalysis));
        list.acSignalAnalysis.Execute();
        ProcessEvents();
        EXPECT_TRUE(v->isVisible());
        EXPECT_EQ(KQSignalAnalysisViewIfAny(), v) << "the same window";
        EXPECT_EQ(g.WinMsgList.load()->Count(), busBefore + 3) << "registered once";
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    ASSERT_TRUE(ran);
    EXPECT_NE(window, 0u);
    EXPECT_EQ(KQSignalAnalysisViewIfAny(), nullptr) << "freed with the program";
}
