// The service pages of the result log and the oscilloscope in the real
// program under "/SIM", in-process and offscreen: service mode through F7
// and the serial number, "Data History" (Alt+8) filling with the simulated
// results, the "Scope" tab (Alt+6) drawing the simulated channels, and the
// scope's trigger level reaching the unit's raw data through the main
// window. Screenshots go to test-artifacts/service-pages/ of the build.
#include "app/KQ6350Main.h"
#include "app/KQ6350Startups.h"
#include "app/KQProgramStart.h"
#include "controls/gui/Gradients.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "core/WinMsgList.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQMessages.h"
#include "links/IF1394.h"
#include "links/KQ63xxDevices.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "views/KQLogFrame.h"
#include "views/KQScopeTabFrame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTimer>

namespace {

QString ArtifactFile(const QString& Name)
{
    QDir d(QDir::current().filePath(QStringLiteral("../test-artifacts/service-pages")));
    d.mkpath(QStringLiteral("."));
    return d.filePath(Name);
}

void WaitServiceResults(TKQGlobal& G, int Count)
{
    TBusRecorder rec;
    G.WinMsgList.load()->RegisterHWND(rec.Handle);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rec.Count(wm_Calculated) >= Count; }, 90000));
    G.WinMsgList.load()->UnRegisterHWND(rec.Handle);
}

}  // namespace

TEST(ServicePages, DataHistoryAndScopeWithTheSimulatedUnit)
{
    TProgramFolderFixture f;
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        TKQGlobal& g = *p.Global;
        // However the checks end, the program is closed through its button.
        TProgramCloser closer{w};
        EndStartScreen(p);
        ASSERT_TRUE(w.isVisible());
        // The simulated unit at 1 kV.
        g.SetRefACVoltage(1000);
        g.SetHVOn();

        // Service mode: F7 and the serial number.
        f.Dialogs.Push(mrOk, g.Settings.SerialNr);
        QTest::keyClick(&w, Qt::Key_F7);
        ASSERT_TRUE(g.InService);

        // Data History.
        QTest::keyClick(&w, Qt::Key_8, Qt::AltModifier);
        ASSERT_EQ(w.ActivePage(), mpDataHistory);
        TKQLogFrame& log = *w.KQLogFrame1;
        EXPECT_TRUE(log.isVisible());
        // The log takes a result when it is free to (a loaded machine skips
        // some): wait for its own count.
        EXPECT_TRUE(QTest::qWaitFor([&] { return log.KQResList.Count() >= 12; }, 90000))
            << log.KQResList.Count();
        ProcessEvents();
        EXPECT_EQ(log.Series1().Count(), log.KQResList.Count());
        EXPECT_FALSE(log.lbMW->text().isEmpty());
        EXPECT_EQ(log.bnYAxis->Caption(), g.MeasValList->Title(g.GetMeasValueIdx(rlTgDelta)));
        EXPECT_TRUE(w.grab().save(ArtifactFile(QStringLiteral("data-history.png"))));

        // The test capacitance over the voltage, chosen from the list.
        QTest::mouseClick(log.bnYAxis, Qt::LeftButton);
        ASSERT_TRUE(log.ItemSelector->isVisible());
        EXPECT_TRUE(log.ItemSelector->grab().save(ArtifactFile(QStringLiteral("data-history-list.png"))));
        const int row = g.GetMeasValueIdx(rlTestCapPar);
        ASSERT_GE(row, 0);
        log.ItemSelector->lbItemsClick(row);
        EXPECT_EQ(log.KQResList.YSelection, rlTestCapPar);
        WaitServiceResults(g, 8);
        ProcessEvents();
        EXPECT_TRUE(w.grab().save(ArtifactFile(QStringLiteral("data-history-capacitance.png"))));

        // The scope tab draws the simulated channels.
        QTest::keyClick(&w, Qt::Key_6, Qt::AltModifier);
        ASSERT_EQ(w.ActivePage(), mpScope);
        TKQScopeFrame& scope = *w.KQScopeFrame1;
        ASSERT_TRUE(scope.frScope->isVisible());
        EXPECT_EQ(scope.frScope->MaxChannels(), 0);
        const long drawn = scope.frScope->RedrawCount();
        EXPECT_TRUE(QTest::qWaitFor([&] { return scope.frScope->RedrawCount() >= drawn + 2; }, 60000));
        EXPECT_GT(scope.frScope->Series(0).Count(), 0);
        EXPECT_GT(scope.frScope->Series(1).Count(), 0);
        EXPECT_TRUE(w.ControlFrame1->isVisible()) << "the place of the hardware control";
        EXPECT_TRUE(w.grab().save(ArtifactFile(QStringLiteral("scope-tab.png"))));

        // Auto scale on again (the "Scaling" page): the voltage trigger level
        // goes to the unit's raw data through the main window.
        QTest::mouseClick(scope.pcControl, Qt::LeftButton, {}, scope.pcControl->TabRect(1).ToQRect().center());
        ASSERT_EQ(scope.pcControl->ActivePage(), scope.tsScaling);
        QTest::mouseClick(scope.bnAutoScale, Qt::LeftButton);
        ASSERT_FALSE(scope.frScope->IsAutoScale);
        QTest::mouseClick(scope.bnAutoScale, Qt::LeftButton);
        ASSERT_TRUE(scope.frScope->IsAutoScale);
        double u = 0, i = 0;
        scope.GetTriggerLevel(u, i);
        if (TFWRawData* raw = MeasDevice ? MeasDevice->RawData() : nullptr) {
            TRawDataLock l(*raw);
            EXPECT_DOUBLE_EQ(raw->Params.TrgLevel, u * 8388608 / 100);
        }
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    EXPECT_TRUE(ran);
    // The scope's channel choice was kept with the window's settings.
    TIniFile ini(f.SettingsFile());
    ini.Load();
    EXPECT_EQ(ini.ReadString(QStringLiteral("KQ6350MainForm.KQScopeTabFrame1.KQScopeFrame1.frScope"),
                             QStringLiteral("EnableChannel[0]"), QStringLiteral("absent")),
              QStringLiteral("1"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("KQLogFrame1"), QStringLiteral("YSelection"), -1), int(rlTestCapPar));
}
