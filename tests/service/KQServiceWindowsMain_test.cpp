// The voltage selector and the hardware control frame in the main window
// under "/SIM": F6 of service mode shows and frees the selector, its "HV On"
// follows the owner mark and the sequences, its close ends its own voltage,
// leaving service mode ends a calibration mode, and the scope tab's picture
// with the frame.
#include "app/KQ6350Main.h"
#include "service/KQControlFrame.h"
#include "service/KQVoltageSelectors.h"

#include "core/WinMsgList.h"
#include "links/KQ63xxDevices.h"
#include "tests/app/KQMainTestSupport.h"
#include "tests/controls/gui/PanelButtonTestSupport.h"
#include "tests/support/TestOutput.h"
#include "views/KQScopeTabFrame.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

void ProcessAll()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

}  // namespace

TEST(KQServiceWindowsMain, F6ShowsAndFreesTheSelector)
{
    TMainFixture f;
    f.G->UserMode = usrExpert;
    TKQ6350MainForm& w = f.Create();
    ASSERT_TRUE(f.G->InService);
    TWinMsgList& bus = *f.G->WinMsgList.load();
    // Created hidden with the window, last on the bus.
    ASSERT_NE(w.VoltageSelector, nullptr);
    EXPECT_FALSE(w.VoltageSelector->isVisible());
    EXPECT_EQ(bus.Handles().back(), w.VoltageSelector->Handle());
    EXPECT_EQ(w.Registered().back(), w.VoltageSelector->Handle());
    QTest::mouseClick(w.bnF[5], Qt::LeftButton);
    ASSERT_NE(w.VoltageSelector, nullptr);
    EXPECT_TRUE(w.VoltageSelector->isVisible());
    EXPECT_TRUE(w.ToolBar);
    EXPECT_EQ(w.VoltageSelector->windowTitle(), QStringLiteral("Voltage Selector"));
    EXPECT_TRUE(w.VoltageSelector->windowFlags() & Qt::WindowStaysOnTopHint);
    const HWND h = w.VoltageSelector->Handle();
    // The keyboard's F10 is F6: the selector is freed and off the bus.
    QTest::keyClick(&w, Qt::Key_F10);
    EXPECT_EQ(w.VoltageSelector, nullptr);
    EXPECT_FALSE(w.ToolBar);
    EXPECT_LT(bus.IndexOf(h), 0);
    // And made again.
    QTest::keyClick(&w, Qt::Key_F10);
    ASSERT_NE(w.VoltageSelector, nullptr);
    EXPECT_TRUE(w.VoltageSelector->isVisible());
    EXPECT_EQ(bus.Handles().back(), w.VoltageSelector->Handle());
}

TEST(KQServiceWindowsMain, SelectorHVOnFollowsTheOwnerMarkAndItsCloseEndsItsVoltage)
{
    TMainFixture f;
    f.G->UserMode = usrExpert;
    f.A.Heating = mhLiquid1;
    TKQ6350MainForm& w = f.Create();
    QTest::mouseClick(w.bnF[5], Qt::LeftButton);
    TKQVoltageSelector* s = w.VoltageSelector;
    ASSERT_NE(s, nullptr);
    auto refresh = [&] {
        f.G->SettingsChanged(false, lpByNormalOp);
        ProcessAll();
    };
    // Another heating holds the high voltage: "HV On" is not offered.
    ASSERT_TRUE(AcquireHVOwner(htLiquid2));
    refresh();
    EXPECT_FALSE(s->bnHVOn->isEnabled());
    s->bnHVOnClick();
    EXPECT_FALSE(f.A.HVOn);
    ReleaseHVOwner(htLiquid2);
    // A sequence runs: the same.
    f.A.SeqRuns = true;
    refresh();
    EXPECT_FALSE(s->bnHVOn->isEnabled());
    f.A.SeqRuns = false;
    refresh();
    ASSERT_TRUE(s->bnHVOn->isEnabled());
    // On under the selected heating's mark; F1 shows it.
    QTest::mouseClick(s->bnHVOn, Qt::LeftButton);
    EXPECT_TRUE(f.A.HVOn);
    EXPECT_EQ(HVOwner(), mhLiquid1);
    EXPECT_EQ(w.bnF[0]->Caption(), QStringLiteral("HV OFF"));
    refresh();
    EXPECT_TRUE(s->bnHVOn->isEnabled());
    EXPECT_EQ(s->bnHVOn->Caption(), QStringLiteral("HV Off"));
    // F6 frees the window: the voltage it switched on goes off with it.
    QTest::mouseClick(w.bnF[5], Qt::LeftButton);
    EXPECT_EQ(w.VoltageSelector, nullptr);
    EXPECT_FALSE(f.A.HVOn);
    EXPECT_FALSE(IsHVOwned());
    // A voltage switched on with F1 outlives the selector.
    QTest::mouseClick(w.bnF[5], Qt::LeftButton);
    QTest::mouseClick(w.bnF[0], Qt::LeftButton);
    ASSERT_TRUE(f.A.HVOn);
    QTest::mouseClick(w.bnF[5], Qt::LeftButton);
    EXPECT_TRUE(f.A.HVOn);
    EXPECT_EQ(HVOwner(), mhLiquid1);
}

TEST(KQServiceWindowsMain, LeavingServiceModeEndsACalibrationMode)
{
    TMainFixture f;
    f.G->UserMode = usrExpert;
    TKQ6350MainForm& w = f.Create();
    ASSERT_TRUE(f.G->InService);
    T63xxDeviceAbstract& dev = *MeasDevice;
    for (bool fromSelector : {true, false}) {
        SCOPED_TRACE(fromSelector ? "selector" : "control frame");
        f.G->SetOpMode(opMeasure);
        if (fromSelector) {
            QTest::mouseClick(w.bnF[5], Qt::LeftButton);
            ASSERT_NE(w.VoltageSelector, nullptr);
            ChoosePopupEntry(w.VoltageSelector->bnOpMode, QStringLiteral("CAL. AC"));
            QTest::mouseClick(w.bnF[5], Qt::LeftButton);
        } else {
            w.SelectPage(mpScope);
            ProcessAll();
            ChoosePopupEntry(w.ControlFrame1->bnOpMode, QStringLiteral("CAL. Offset").remove(QLatin1Char(' ')));
        }
        ASSERT_NE(dev.OpMode(), opMeasure);
        dev.SetDACVoltageEff(0.5);
        // F7 (F3 of an expert) leaves service mode.
        QTest::keyClick(&w, Qt::Key_F7);
        ProcessAll();
        EXPECT_FALSE(f.G->InService);
        EXPECT_EQ(dev.OpMode(), opMeasure);
        EXPECT_DOUBLE_EQ(dev.DACVoltageEff(), 0.0);
        QTest::keyClick(&w, Qt::Key_F7);
        ProcessAll();
        ASSERT_TRUE(f.G->InService);
    }
}

TEST(KQServiceWindowsMain, ScopeTabWithTheControlFramePicture)
{
    TMainFixture f;
    f.G->UserMode = usrExpert;
    TKQ6350MainForm& w = f.Create();
    w.SelectPage(mpScope);
    f.G->SetOpMode(opMeasure);
    f.G->SettingsChanged(false, lpByNormalOp);
    ProcessAll();
    TControlFrame* c = w.ControlFrame1;
    ASSERT_TRUE(c->isVisible());
    EXPECT_EQ(c->parentWidget(), static_cast<QWidget*>(w.KQScopeTabFrame1));
    EXPECT_EQ(w.Registered()[w.Registered().size() - 2], c->Handle());
    // A few simulated blocks reach the level display.
    for (int i = 0; i < 3; ++i) {
        f.G->SimTimerTimer();
        ProcessAll();
    }
    EXPECT_TRUE(c->lbStatus->text().startsWith(QStringLiteral("0x")));
    EXPECT_EQ(c->bnOpMode->Caption(), QStringLiteral("MEASURE"));
    // Every control is inside the frame and none covers another.
    const QRect frame = c->rect();
    // The frame's controls fit the tab of an 800 x 600 window.
    EXPECT_LE(c->minimumSizeHint().width(), c->width());
    std::vector<QRect> seen;
    for (QWidget* child : c->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible())
            continue;
        const QRect r = child->geometry();
        EXPECT_TRUE(frame.contains(r)) << child->objectName().toStdString();
        for (const QRect& o : seen)
            EXPECT_FALSE(o.intersects(r)) << child->objectName().toStdString();
        seen.push_back(r);
    }
    EXPECT_TRUE(w.grab().save(TestOutputPath(QStringLiteral("scope_tab_with_control_frame.png"))));
}

TEST(KQServiceWindowsMain, ClosingTheProgramEndsACalibrationMode)
{
    TMainFixture f;
    f.G->UserMode = usrExpert;
    TKQ6350MainForm& w = f.Create();
    T63xxDeviceAbstract& dev = *MeasDevice;
    f.G->SetOpMode(opMeasure);
    w.SelectPage(mpScope);
    ProcessAll();
    ChoosePopupEntry(w.ControlFrame1->bnOpMode, QStringLiteral("CAL. DC"));
    ASSERT_EQ(dev.OpMode(), opCalDC);
    dev.SetDACVoltageEff(0.5);
    // Cancelled in the save question: the program and the mode go on.
    f.A.SaveAnswer = mrCancel;
    w.bnClose->SetState(1);
    w.bnCloseClick();
    EXPECT_EQ(dev.OpMode(), opCalDC);
    // "Exit to Windows".
    f.A.SaveAnswer = mrNo;
    w.bnClose->SetState(1);
    w.bnCloseClick();
    ProcessAll();
    EXPECT_EQ(dev.OpMode(), opMeasure);
    EXPECT_DOUBLE_EQ(dev.DACVoltageEff(), 0.0);
}
