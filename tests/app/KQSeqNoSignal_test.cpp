// A sequence on the whole program, in-process and offscreen, on the manual
// clock: the measuring unit simulates a 10 pF object, whose test current at
// 500 V (1.57 uA) and 250 V (0.79 uA) lies below the no-signal level, so the
// test input is parked and its reading never becomes accurate. After 12 s
// the main window asks "No measuring signal on test channel ... Do you want
// to continue anyway?". Answered Yes, the sequence takes the stable reading
// as it is and records it once; unanswered, it waits and records nothing.
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350Startups.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "app/core/KQSeqFunctions.h"
#include "app/core/KQSeqHost.h"
#include "controls/gui/MQRVTnt.h"
#include "engine/KQ63xxGlobals.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "sequences/HVOwner.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/SeqParser.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/sequences/SeqRunSupport.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <iostream>
#include <memory>
#include <string>

namespace {

// The main window's open no-signal question (null when none shows).
QMessageBox* NoSignalQuestion()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w);
            b && b->isVisible() && b->text().contains(QStringLiteral("No measuring signal on test channel.")))
            return b;
    return nullptr;
}

int NoSignalQuestions()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w);
            b && b->isVisible() && b->text().contains(QStringLiteral("No measuring signal on test channel.")))
            ++n;
    return n;
}

// The rows of the C tan delta page's list that a sequence recorded (its
// sample identifier in column 2; an empty list shows one blank row).
int NoSignalRecords(TFStringGrid& Grid)
{
    int n = 0;
    for (int r = 1; r < Grid.RowCount(); ++r)
        n += Grid.Cells(2, r) == QStringLiteral("NS");
    return n;
}

struct TNoSignalCase {
    double Voltage;
    bool AnswerAtOnce;  // Yes as soon as the question shows; else only after 60 s more
};

}  // namespace

TEST(KQSeqNoSignal, YesToTheQuestionLetsTheSequenceRecordOnceWithoutAnAnswerItWaits)
{
    constexpr int BlockMs = 300;      // one simulated block
    constexpr int MinuteBlocks = 200;  // 60 s of simulated blocks
    TManualClock clock(100000);
    TProgramFolderFixture f;
    f.S.Clock = &clock;
    f.SeedCells(1, 1);
    {
        TIniFile ini(f.SettingsFile());
        ini.WriteFloat(QStringLiteral("Globals"), QStringLiteral("SimCapacitance"), 10e-12);
        ASSERT_TRUE(ini.UpdateFile());
    }
    f.AnswerNoCellDocument();
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        TKQGlobal& g = *p.Global;
        TProgramCloser closer{w};
        EndStartScreen(p);
        ASSERT_TRUE(w.isVisible());
        // The test runs the simulated blocks itself.
        g.SetSimTimerEnabled(false);

        // The built-ins' links, taken back however the checks end.
        TLiquidOneLinks links;
        TFStringGrid& grid = *w.KQ6350ManualFrame1->ML->sgMeasData;

        const TNoSignalCase cases[] = {{500, true}, {250, true}, {500, false}, {250, false}};
        for (const TNoSignalCase& c : cases) {
            const std::string what = std::to_string(int(c.Voltage)) + " V" + (c.AnswerAtOnce ? "" : ", answered late");
            const QByteArray source = "BEGIN\r\n  AC_ApplyVoltage(" + QByteArray::number(c.Voltage, 'f', 1) +
                                      ", 50.0, 'NS');\r\n  AC_HVOff;\r\nEND.\r\n";
            TLiquidOneRun started(source);
            ASSERT_EQ(started.Error, QByteArray());
            TSeqInterpreter& run = started.Run;
            const QStringList& messages = started.Messages;
            const int recordsBefore = NoSignalRecords(grid);
            // One block: four interpreter steps (75 ms each), then the block.
            int blocks = 0;
            const auto block = [&] {
                for (int i = 0; i < BlockMs / int(TSeqInterpreter::RunInterval); ++i) {
                    clock.Advance(TSeqInterpreter::RunInterval);
                    run.Poll();
                    QApplication::processEvents();
                }
                g.SimTimerTimer();
                ProcessEvents(2);
                ++blocks;
            };
            while (run.IsRunning() && !NoSignalQuestion() && blocks < MinuteBlocks)
                block();
            ASSERT_NE(NoSignalQuestion(), nullptr) << what << ": no question in 60 s";
            EXPECT_TRUE(g.NoSignalCx.load()) << what;
            EXPECT_FALSE(g.DiscardNoSignalMsgCx.load()) << what;
            const int askedAt = blocks;
            if (!c.AnswerAtOnce) {
                // The question open: the sequence waits, nothing is recorded.
                for (int i = 0; i < MinuteBlocks; ++i)
                    block();
                EXPECT_TRUE(run.IsRunning()) << what;
                EXPECT_EQ(NoSignalRecords(grid), recordsBefore) << what;
                EXPECT_FALSE(g.IsMeasuringAccurate()) << what;
                EXPECT_TRUE(g.ACVoltageStabilized()) << what;
                EXPECT_TRUE(!messages.isEmpty() && messages.last().startsWith(QStringLiteral("AC:Wait for Stabilized ("))) << what;
                EXPECT_EQ(NoSignalQuestions(), 1) << what;
            }
            QMessageBox* question = NoSignalQuestion();
            ASSERT_NE(question, nullptr) << what;
            QTest::mouseClick(question->button(QMessageBox::Yes), Qt::LeftButton);
            ProcessEvents();
            EXPECT_TRUE(g.DiscardNoSignalMsgCx.load()) << what;
            const int answeredAt = blocks;
            while (run.IsRunning() && blocks < answeredAt + MinuteBlocks)
                block();
            EXPECT_EQ(run.State(), ssFinished) << what << ": " << messages.join('|').toStdString();
            EXPECT_LE(blocks - answeredAt, 3) << what << ": the answer lets the sequence go on within a few blocks";
            if (c.AnswerAtOnce) {
                EXPECT_LE(blocks, MinuteBlocks) << what;
            }
            EXPECT_EQ(NoSignalRecords(grid), recordsBefore + 1) << what << ": one record";
            EXPECT_NEAR(SeqAnalyzer().SavedResults(htLiquid1).UEff, c.Voltage, c.Voltage * 0.01) << what;
            EXPECT_EQ(NoSignalQuestion(), nullptr) << what;
            EXPECT_FALSE(g.IsHVOn()) << what;
            EXPECT_EQ(HVOwner(), -1) << what;
            std::cout << what << ": asked at block " << askedAt << ", answered at block " << answeredAt
                      << ", ended at block " << blocks << "\n";
        }
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM"), QStringLiteral("/SIM6351"), QStringLiteral("/SIMMETREL")}, f.S),
              0);
    EXPECT_TRUE(ran);
}
