// The Sequence page over the data module (control box simulated by its
// driver): the runners per connected heating and their places, the Run
// button per cell, the page's and the heating strip's stop of a running
// sequence, and pictures of the page with one and with two runners.
#include "app/KQ6350Sequence.h"

#include "app/KQHeatingSelector.h"
#include "controls/gui/PanelButton.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "sequences/HVOwner.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/gui/KQ6350SeqFrames.h"
#include "tests/app_core/KQ6350DataModuleKit.h"
#include "tests/controls/gui/PanelButtonTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestOutput.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

namespace {

// The tests drive the page by direct messages: they change the data module M, send P the message
// that announces the change, and then compare the page's runners, buttons and texts with what M
// holds. Start() has to come first in a test, since P is null until then.
struct SequencePageTest : TDataModuleFixture {
    std::unique_ptr<TKQ6350SequenceFrame> P;

    void Start(THeatingSet Connected, int Cells = 3)
    {
        // Cells and heatings are set before the page is constructed, and the status message
        // follows once the page is shown, so the runners are arranged for the final size of 800 x
        // 520.
        Build();
        M->SetNumberOfCells(Cells);
        M->SetHeatSourceConnected(Connected);
        P = std::make_unique<TKQ6350SequenceFrame>();
        P->resize(800, 520);
        P->show();
        Message(wm_StatusChanged, olHeatingSourceConnected);
        Settle();
    }
    ~SequencePageTest() override
    {
        // P is null if a test ended before Start() made the page. The stop comes before the reset,
        // while the runners still exist, and all of this runs before the base fixture is torn
        // down.
        if (P)
            P->StopSequence();
        P.reset();
        ResetHVOwnerForTest();
    }
    void Message(uint32_t Msg, WPARAM W)
    {
        // The call goes straight into the page's window procedure, so the message has been handled
        // when it returns and the checks need no event loop.
        TMessage m;
        m.Msg = Msg;
        m.WParam = W;
        P->WndProc(m);
    }
    void Picture(const QString& Name)
    {
        // The result of save() is not checked: the picture is there to be looked at, and a failed
        // write does not fail the test.
        QImage png(P->size(), QImage::Format_ARGB32);
        P->render(&png);
        png.save(TestOutputPath(Name));
    }
};

TEST_F(SequencePageTest, RunnersFollowTheConnectedHeatings)
{
    // Shown follows the order of Runner(0) to Runner(2). FirstHalf marks the case where two
    // runners share the width, SelectCell the one where the prompt takes the place of the runners.
    struct TCase {
        const char* Name;
        THeatingSet Connected;
        bool Shown[3];  // SeqFrame1, SeqFrame2, SeqFrame3
        bool FirstHalf;
        bool SelectCell;
    };
    const TCase cases[] = {
        {"liquid 1", {htLiquid1}, {true, false, false}, false, false},
        {"both liquids", {htLiquid1, htLiquid2}, {true, false, true}, true, false},
        {"solid", {htSolid}, {false, true, false}, false, false},
        {"none", {}, {false, false, false}, false, true},
    };
    Start({htLiquid1});
    // One page goes through all cases in turn, so each case also checks the change from the one
    // before: from both liquids to solid, two runners must vanish and the middle one appear.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        M->SetHeatSourceConnected(c.Connected);
        Message(wm_StatusChanged, olHeatingSourceConnected);
        Settle();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(P->Runner(i)->isVisible(), c.Shown[i]) << i;
        EXPECT_EQ(P->pnSelectCell->isVisible(), c.SelectCell);
        const int area = P->RunnerArea->width();
        if (c.Shown[0]) {
            EXPECT_EQ(P->SeqFrame1->width(), c.FirstHalf ? area / 2 : area);
        }
        if (c.Shown[2] && c.Shown[0]) {
            // QRect::right() is left + width - 1, hence the + 1 for runners that touch: a first
            // runner at 0 with a width of 400 ends at 399 and the next starts at 400.
            EXPECT_EQ(P->SeqFrame3->geometry().left(), P->SeqFrame1->geometry().right() + 1);
        }
        if (c.Shown[1] && !c.Shown[0]) {
            EXPECT_EQ(P->SeqFrame2->width(), area);
        }
        if (c.SelectCell) {
            EXPECT_EQ(P->pnSelectCell->text(), QStringLiteral("Please Select A Test Cell First"));
        }
    }
    // Heatings and tags of the three places.
    EXPECT_EQ(P->SeqFrame1->ActualHeat(), htLiquid1);
    // The tags do not follow the places: the frames 1, 2 and 3 carry 0, 2 and 1, because the
    // second liquid sits in the third place.
    EXPECT_EQ(P->SeqFrame1->Tag, 0);
    EXPECT_EQ(P->SeqFrame2->ActualHeat(), htSolid);
    EXPECT_EQ(P->SeqFrame2->Tag, 2);
    EXPECT_EQ(P->SeqFrame3->ActualHeat(), htLiquid2);
    EXPECT_EQ(P->SeqFrame3->Tag, 1);
    EXPECT_EQ(P->RunnerOfHeat(htLiquid2), P->SeqFrame3);
}

TEST_F(SequencePageTest, RunButtonNeedsACellOfItsHeating)
{
    Start({htLiquid1, htLiquid2});
    EXPECT_FALSE(P->SeqFrame1->bnRun->isEnabled());
    EXPECT_FALSE(P->SeqFrame3->bnRun->isEnabled());
    ChoosePopupEntry(P->KQ6350HeatFrame1->bnCellLiquid1, QStringLiteral("Cell 2"));
    Message(wm_SettingsChanged, olCellChanged);
    // ActualCell() counts like the caption, so "Cell 2" gives 2 and not a zero-based 1.
    EXPECT_EQ(P->SeqFrame1->ActualCell(), 2);
    EXPECT_TRUE(P->SeqFrame1->bnRun->isEnabled());
    EXPECT_FALSE(P->SeqFrame3->bnRun->isEnabled());
    P->SeqFrame1->SetShowSequence(true);
    P->SeqFrame3->SetShowSequence(true);
    Picture(QStringLiteral("SequencePage_two_runners.png"));

    // The solid heating runs without a cell.
    M->SetHeatSourceConnected({htSolid});
    Message(wm_StatusChanged, olHeatingSourceConnected);
    EXPECT_TRUE(P->SeqFrame2->bnRun->isEnabled());
    Picture(QStringLiteral("SequencePage_one_runner.png"));
}

TEST_F(SequencePageTest, PageAndHeatingStripStopTheRunningSequence)
{
    Start({htLiquid1});
    const QString folder = MQRVPath + QStringLiteral("Sequences/Liquids/");
    QDir().mkpath(folder);
    // The file has to exist before the start-up message below, on which the page reads its file
    // list. The wait keeps the sequence running until the test stops it.
    WriteFileBytes(folder + "Long.seq", "BEGIN\r\n  Wait(100);\r\nEND.\r\n");
    // The end of the start: folders, settings, the file list.
    Message(wm_StartupFinished, 0);
    EXPECT_EQ(P->SeqFrame1->SequenceFolder(), folder);
    EXPECT_EQ(P->SeqFrame1->SeqFileList(), QStringList{folder + "Long.seq"});
    EXPECT_EQ(P->SeqFrame2->SequenceFolder(), MQRVPath + QStringLiteral("Sequences/Solids/"));
    ChoosePopupEntry(P->KQ6350HeatFrame1->bnCellLiquid1, QStringLiteral("Cell 1"));
    Message(wm_SettingsChanged, olCellChanged);
    P->SeqFrame1->LoadSeqFile(folder + "Long.seq");

    // The second pass starts the same runner again, so it also shows that a stopped sequence
    // leaves the page ready for a new run.
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "page stop" : "heating strip");
        QTest::mouseClick(P->SeqFrame1->bnRun, Qt::LeftButton);
        ASSERT_TRUE(P->IsRunning());
        EXPECT_TRUE(M->SequenceRunning(htLiquid1));
        EXPECT_TRUE(M->IsSequenceRunning());
        if (way == 0)
            P->StopSequence();
        else
            P->KQ6350HeatFrame1->bnDoHeat1Click();  // the heating button of a running sequence stops it
        // Nothing is pumped between the stop and these checks: page, data module and Run button
        // must all have returned to rest when the stopping call returns.
        EXPECT_FALSE(P->IsRunning());
        EXPECT_FALSE(M->SequenceRunning(htLiquid1));
        EXPECT_FALSE(M->IsHeating(htLiquid1));
        EXPECT_EQ(P->SeqFrame1->bnRun->State(), 0);
    }
}

}  // namespace
