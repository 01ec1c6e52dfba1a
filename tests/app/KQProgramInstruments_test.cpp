// ctest-labels: threads
// ctest-resource-lock: loopback-frames
// The whole program on its instruments' simulators, as a lab runs it
// (KQProgramLabSupport.h), with a controller over TCP.
// - Recordings by the Record key, by a controller's REC and by a run's
//   AC_Record while blocks arrive and the temperature unit is switched, a
//   value box of the C tan delta page on the insulation temperature: every
//   one is answered, no lock is crossed (ThreadSanitizer), and the program
//   ends on the termination signal. CI records 10 times by REC and 4 by the
//   key (one pass through each lock order is enough for ThreadSanitizer);
//   KQ_LAB_MINUTE=1 in the environment makes it a minute's worth at a lab's
//   pace, 240 RECs (one every 0.25 s) and 200 keys (one every 0.3 s), some
//   minutes of CPU under ThreadSanitizer.
// - A box that answers each request after 900 ms, and one that takes the
//   commands and never answers: while a controller keeps asking, the
//   window's thread never waits for the box, HV OFF reaches the box, and the
//   termination signal ends the program.
#include "app/KQ6350Manual.h"
#include "controls/gui/NumLabel.h"
#include "remote/LANServer.h"
#include "tests/app/KQProgramLabSupport.h"
#include "views/KQMeasDataFrame.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QTest>

namespace {

int LabRowsWithSample(const TFStringGrid& G, const QString& Prefix)
{
    int n = 0;
    for (const QStringList& r : GridDataRows(G))
        n += r.value(2).startsWith(Prefix) ? 1 : 0;
    return n;
}

}  // namespace

TEST(KQProgramInstruments, RecordingsWhileBlocksArriveCrossNoLock)
{
    TLabInstruments lab;
    ASSERT_TRUE(lab.Start());
    RunLab(lab, [&](TKQProgram& p, TLabFixture&) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
        TFStringGrid& grid = *page.ML->sgMeasData;
        RoadChooseCell(w, false, 1);
        ASSERT_EQ(p.Data->ActCellToMeasure(), 1);
        // A value box of the page on the insulation temperature: its text
        // is made at every block.
        const int insulation = p.Global->GetMeasValueIdx(rlInsulTemp);
        ASSERT_GE(insulation, 0);
        TNumLabel& valueBox = *page.KQMeasDataFrame1->stDisp[2];
        ChoosePopupEntry(page.KQMeasDataFrame1->bnSelectDisp[2], p.Global->MeasValList->Title(insulation));
        ASSERT_TRUE(WaitUntil([&] { return valueBox.Caption().contains(QStringLiteral("\u00B0C")); }, 20000))
            << valueBox.Caption().toStdString();
        const int64_t blocksBefore = p.Global->NrOfTotMeas.load();
        // A controller records and switches the temperature unit between
        // the recordings.
        const bool minute = qEnvironmentVariableIsSet("KQ_LAB_MINUTE");
        const int Recs = minute ? 240 : 10;
        TLabController controller(uint16_t(p.Remote->LANServer()->Port()), Recs, [](int i) -> QByteArray {
            return (i % 2 ? "TEMP:UNIT FAHR;REC;DDR?" : "TEMP:UNIT CELS;REC;DDR?");
        });
        // The Record key meanwhile.
        const int Keys = minute ? 200 : 4;
        for (int k = 0; k < Keys; ++k) {
            TypeText(page.edSampleId, QStringLiteral("KEY-%1").arg(k));
            QTest::mouseClick(page.bnRecData, Qt::LeftButton);
            ProcessEvents();
        }
        // A run's recordings with the voltage on (the heating's prompt was
        // answered OK before), then the voltage off.
        {
            TLiquidOneLinks links;
            ShowSeqPrompt(TSeqPromptKind::HVConnect, QStringLiteral("AC:HVOn"), htLiquid1);
            TLiquidOneRun started("BEGIN\r\n  AC_Record('RUN-1', 1);\r\n  AC_Record('RUN-2', 1);\r\n"
                                  "  AC_Record('RUN-3', 1);\r\n  AC_HVOff;\r\nEND.\r\n");
            ASSERT_EQ(started.Error, QByteArray());
            EXPECT_TRUE(WaitUntil([&] { return !started.Run.IsRunning(); }, 120000))
                << started.Messages.join('|').left(2000).toStdString();
            EXPECT_NE(started.Run.State(), ssBroken) << started.Messages.join('|').left(2000).toStdString();
        }
        ASSERT_TRUE(WaitUntil([&] { return controller.Answered() == Recs; }, 120000))
            << controller.Answered() << " of " << Recs << " answered";
        controller.Join();
        // Every recording is a row; the blocks came all along.
        for (int k = 0; k < Keys; ++k)
            EXPECT_GE(LabRowsWithSample(grid, QStringLiteral("KEY-%1").arg(k)), 1) << k;
        EXPECT_EQ(LabRowsWithSample(grid, QStringLiteral("RUN-")), 3);
        EXPECT_EQ(int(GridDataRows(grid).size()), Keys + 3 + Recs);
        EXPECT_GT(p.Global->NrOfTotMeas.load(), blocksBefore + 5);
        for (const QByteArray& r : controller.Replies())
            EXPECT_TRUE(r == "0" || r == "1") << r.constData();
        // The value box shows the temperature in the unit set last.
        EXPECT_TRUE(WaitUntil([&] { return valueBox.Caption().contains(QStringLiteral("\u00B0F")); }, 10000))
            << valueBox.Caption().toStdString();
    });
}

namespace {

// HV on with a box that answers; then the box turns slow or silent
// (MakeSlow) while a controller keeps asking for the identification and a
// measured value: HV OFF acts at once and reaches the box, the controller is
// answered, and the window's thread never waits for the box (no exchange of
// it on that thread, counted by the box) until the box has taken Requests
// more requests; the termination signal then ends the program.
void SlowBoxRun(const std::function<void(TCtrlBoxSim&)>& MakeSlow, int Requests)
{
    TLabInstruments lab;
    ASSERT_TRUE(lab.Start());
    RunLab(lab, [&](TKQProgram& p, TLabFixture&) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
        TCtrlBoxSim& box = lab.Box;
        RoadChooseCell(w, false, 1);
        w.SetFunctionKeys();
        QTest::mouseClick(w.bnF[0], Qt::LeftButton);
        ProcessEvents();
        ASSERT_TRUE(page.IsHVOn());
        ASSERT_TRUE(WaitUntil([&] { return box.Output(86); }, 10000)) << "the box's AC relay";
        // A controller asks all the time: the identification (the worker
        // alone) and the frequency (a value text, made in the main thread).
        TLabController controller(uint16_t(p.Remote->LANServer()->Port()), 100000,
                                  [](int) -> QByteArray { return "*IDN?;FREQ?"; });
        ASSERT_TRUE(WaitUntil([&] { return controller.Answered() >= 2; }, 30000));
        TMainThreadPulse pulse;
        const auto isRequest = [](const QByteArray& c) {
            return c.startsWith('I') || c == "*idn?" || c == "ACS?" || c == "TEMP?" || c == "HUM?" ||
                   c.contains(" R ");
        };
        const auto requests = [&] {
            int n = 0;
            for (const QByteArray& c : box.CommandTexts())
                n += isRequest(c) ? 1 : 0;
            return n;
        };
        MakeSlow(box);
        const int before = requests();
        const int answeredBefore = controller.Answered();
        // HV OFF: off at once for the program; the box gets its relay open.
        QTest::mouseClick(w.bnF[0], Qt::LeftButton);
        ProcessEvents();
        EXPECT_FALSE(page.IsHVOn());
        EXPECT_TRUE(WaitUntil([&] { return !box.Output(86); }, 60000)) << "the relay stays closed";
        EXPECT_TRUE(WaitUntil([&] { return requests() >= before + Requests; }, 120000))
            << requests() - before << " requests";
        EXPECT_GT(controller.Answered(), answeredBefore) << "the controller was answered meanwhile";
        // No wait for the box on the window's thread, from the start on (the
        // box's own thread takes every exchange); the pulse is a backstop
        // against a stall of any other kind.
        EXPECT_EQ(p.Data->KQ6351Device1->MainThreadWaits(), 0) << "the window's thread waited for the box";
        EXPECT_LT(pulse.LongestGapMs(), 60000) << "the window's thread stalled";
        controller.Join();
    });
}

}  // namespace

TEST(KQProgramInstruments, ABoxAnsweringAfter900msStallsNoWindow)
{
    SlowBoxRun([](TCtrlBoxSim& Box) { Box.SetReplyDelay(900); }, 6);
}

TEST(KQProgramInstruments, ABoxThatNeverAnswersStallsNoWindow)
{
    SlowBoxRun([](TCtrlBoxSim& Box) { Box.SetSilent(true); }, 6);
}

