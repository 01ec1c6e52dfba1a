// The calibration page in the main window: its place on the bus, and the
// safety stop when an expert leaves service mode with F3 (F7) during a run.
#include "app/KQ6350Main.h"
#include "service/KQCalibration.h"

#include "controls/gui/MQRVTnt.h"
#include "controls/gui/XPPageControls.h"
#include "links/KQ63xxDevices.h"
#include "platform/Clock.h"
#include "tests/app/KQMainTestSupport.h"
#include "tests/controls/gui/PanelButtonTestSupport.h"
#include "tests/support/TestOutput.h"
#include "views/KQTimeArrows.h"

#include <QTest>

#include <gtest/gtest.h>

TEST(KQCalibMain, LeavingServiceModeStopsTheRun)
{
    TManualClock clock(200000);
    TScopedClock scopedClock(clock);
    TScopedManualTicks ticks;
    TMainFixture f;
    f.G->UserMode = usrExpert;
    TKQ6350MainForm& w = f.Create();
    TKQCalibFrame* c = w.KQCalibFrame1;
    ASSERT_NE(c, nullptr);
    // On the bus right after the window itself.
    ASSERT_GE(w.Registered().size(), 2u);
    EXPECT_EQ(w.Registered()[1], c->Handle());
    {
        std::lock_guard<std::recursive_mutex> r(f.G->RangeLock());
        f.G->Ref->Gains[0]->GainFact = 1.0025;
    }
    w.SelectPage(mpCalibration);
    ASSERT_TRUE(f.G->InService);
    c->PageControl1->SetActivePage(c->tsSeq);
    QApplication::processEvents();
    c->sgSeq->SetGridSize(0, 2);
    const QStringList row = {"300 mV", "50 Hz", "0", "0", "0", "0", "0", "0", ""};
    for (int i = 0; i < 9; ++i)
        c->sgSeq->SetCells(i, 1, row[i]);
    ChoosePopupEntry(c->bnCalibrationInt, QStringLiteral("Calibration Start"));
    ASSERT_TRUE(c->Running());
    for (int i = 0; i < 10 && c->SeqState() != ssWaitMeas; ++i) {
        clock.Advance(200);
        f.G->SimTimerTimer();
        QApplication::processEvents();
        c->PollTimer();
    }
    ASSERT_EQ(c->SeqState(), ssWaitMeas);
    w.grab().save(TestOutputPath(QStringLiteral("calibration_in_main_window.png")));
    EXPECT_DOUBLE_EQ(MeasDevice->DACVoltageEff(), 0.3);
    EXPECT_EQ(f.G->Ref->Gains[0]->GainFact, 1.0);
    // F7 (F3) leaves service mode.
    QTest::keyClick(&w, Qt::Key_F7);
    EXPECT_FALSE(f.G->InService);
    EXPECT_FALSE(c->Running());
    EXPECT_EQ(MeasDevice->DACVoltageEff(), 0.0);
    EXPECT_EQ(MeasDevice->OpMode(), opMeasure);
    EXPECT_TRUE(f.G->EnableAutoRange());
    EXPECT_EQ(f.G->Ref->Gains[0]->GainFact, 1.0025);
}
