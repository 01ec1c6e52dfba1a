// The calibration page in the main window: its place on the bus, and the
// safety stop when an expert leaves service mode with F3 (F7) during a run.
#include "app/KQ6350Main.h"
#include "service/KQCalibration.h"

#include "controls/gui/MQRVTnt.h"
#include "controls/gui/XPPageControls.h"
#include "engine/KQResults.h"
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

// A finished run from the defaults waits for its calculation while the
// expert visits another service page; leaving service mode with F7 (F3)
// puts the factors of before the run back.
TEST(KQCalibMain, LeavingServiceModeAfterAFinishedRunPutsTheFactorsBack)
{
    TManualClock clock(200000);
    TScopedClock scopedClock(clock);
    TScopedManualTicks ticks;
    TMainFixture f;
    f.G->UserMode = usrExpert;
    TKQ6350MainForm& w = f.Create();
    TKQCalibFrame* c = w.KQCalibFrame1;
    {
        std::lock_guard<std::recursive_mutex> r(f.G->RangeLock());
        f.G->Ref->Gains[0]->GainFact = 1.0025;
    }
    f.G->SetCalFrequency(50.25);
    // Short averages: three blocks make a result.
    if (f.G->KQResults) {
        std::lock_guard<TKQResultsExt> l(*f.G->KQResults);
        f.G->KQResults->AvgDeep[0] = 3;
        f.G->KQResults->SetAverageParams(false);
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
    for (int i = 0; i < 100 && c->Running(); ++i) {
        // The settling wait elapses at once after a few blocks.
        const uint32_t passed = TicksSince(c->WaitStart());
        if (c->SeqState() == ssWaitMeas && passed >= 600 && passed < c->IntWaitTime)
            clock.Advance(c->IntWaitTime - passed);
        clock.Advance(200);
        f.G->SimTimerTimer();
        QApplication::processEvents();
        c->PollTimer();
    }
    ASSERT_FALSE(c->Running());
    EXPECT_TRUE(c->AwaitsCalculation());
    EXPECT_EQ(f.G->Ref->Gains[0]->GainFact, 1.0);
    // Another service page and back: the calculation is still allowed.
    w.SelectPage(mpScope);
    QApplication::processEvents();
    ASSERT_TRUE(f.G->InService);
    w.SelectPage(mpCalibration);
    QApplication::processEvents();
    EXPECT_TRUE(c->AwaitsCalculation());
    EXPECT_TRUE(c->bnCalcCalibration->isEnabled());
    // F7 (F3) leaves service mode.
    QTest::keyClick(&w, Qt::Key_F7);
    EXPECT_FALSE(f.G->InService);
    EXPECT_FALSE(c->AwaitsCalculation());
    EXPECT_EQ(f.G->Ref->Gains[0]->GainFact, 1.0025);
    EXPECT_EQ(f.G->CalFrequency(), 50.25);
}
