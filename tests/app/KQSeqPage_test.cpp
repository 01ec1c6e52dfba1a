// Sequences started from the Sequence page of the whole program (measuring
// unit, control box and DC tester simulated, two liquid heatings with a cell
// each), the operator answering the real prompt windows:
// - the AC walk shows its lines and messages, goes to the C tan delta page
//   and back to the Sequence page at its end, with the status messages posted;
// - however a run ends (run-time error, Stop, Break in a prompt, end of the
//   code) the own high voltage ends off with the owner mark free, and a run
//   stopped while the other heating holds the mark leaves that voltage on.
#include "app/KQ6350Main.h"
#include "app/KQ6350Sequence.h"
#include "app/KQ6350Startups.h"
#include "app/KQHeatingSelector.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "app/core/KQ6350Manual.h"
#include "controls/gui/PanelButton.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "platform/IniFile.h"
#include "sequences/HVOwner.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/gui/KQ6350SeqFrames.h"
#include "sequences/gui/KQSeqInfo.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/controls/gui/PanelButtonTestSupport.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

namespace {

// The visible prompt window of a heating (null when none shows).
TSeqInfo* ShownPrompt(int Heat)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = dynamic_cast<TSeqInfo*>(w); p && p->isVisible() && !p->IsHelp && p->Tag == Heat)
            return p;
    return nullptr;
}

struct TWatch {
    bool LineSeen = false;
    bool ManualPageSeen = false;
    QStringList Messages;
    int Prompts = 0;
};

// Run is pressed through the button's own click (Enter): QTest's synthetic
// clicks at one place soon turn into double clicks, which the button ignores.

// Runs the frame's sequence until it stops, answering its prompts with
// Answer (OK or Break) and watching the page, the line and the messages.
bool RunOut(TKQ6350MainForm& W, TSeqFrame& F, TWatch& Watch, int Answer = mrOk,
            const std::function<bool()>& StopWhen = nullptr)
{
    static const QRegularExpression line(QStringLiteral("^ +\\d+: "));
    return QTest::qWaitFor(
        [&] {
            Watch.LineSeen |= line.match(F.lbSeqMessage->text()).hasMatch();
            Watch.ManualPageSeen |= W.ActivePage() == mpManual;
            if (!F.SeqMessage().isEmpty() && (Watch.Messages.isEmpty() || Watch.Messages.back() != F.SeqMessage()))
                Watch.Messages << F.SeqMessage();
            if (TSeqInfo* p = ShownPrompt(int(F.Tag)); p && p->bnOk->isVisible()) {
                ++Watch.Prompts;
                QTest::mouseClick(Answer == mrOk ? p->bnOk : p->bnBreak, Qt::LeftButton);
            }
            if (StopWhen && F.IsRunning() && StopWhen())
                F.bnRun->Click();
            return !F.IsRunning();
        },
        120000);
}

const QByteArray SWalk =
    "VAR d: DOUBLE;\r\n"
    "BEGIN\r\n"
    "  AC_ApplyVoltage(1000.0, 50.0, 'Oil S1');\r\n"
    "  d := GetMeasData(id_DF);\r\n"
    "  ReportAdd('tan d = ' + AddDouble(d, 0, 6));\r\n"
    "  AC_HVOff;\r\n"
    "END.\r\n";

TEST(KQSeqPage, RunsFromThePageAndEveryEndLeavesTheOwnVoltageOff)
{
    TProgramFolderFixture f;
    f.SeedCells(3, 2);
    // A run's start adds a series break to the rows, saved as a row is (an
    // automatic save): the close after the last run, which records nothing,
    // asks whether "New Test" is to be saved, and No keeps its last
    // explicit save.
    f.AnswerNoCellDocument({QStringLiteral("The file ")});
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        // The program ends also when a check gives up early.
        struct TCloseAtEnd {
            TKQ6350MainForm& W;
            ~TCloseAtEnd()
            {
                W.OnMessage = nullptr;
                CloseProgram(W);
            }
        } closeAtEnd{w};
        std::vector<TMessage> posted;
        w.OnMessage = [&](TMessage& m) {
            if (m.Msg == wm_StatusChanged || m.Msg == wm_SeqMessage)
                posted.push_back(m);
        };
        EndStartScreen(p);
        ASSERT_TRUE(w.isVisible());

        TKQ6350SequenceFrame& page = *w.KQ6350SequenceFrame1;
        const QString folder = MQRVPath + QStringLiteral("Sequences/Liquids/");
        EXPECT_EQ(page.SeqFrame1->SequenceFolder(), folder);
        QDir().mkpath(folder);
        const auto put = [&](const char* Name, const QByteArray& Text) {
            WriteFileBytes(folder + QString::fromLatin1(Name), Text);
        };
        put("Walk.seq", SWalk);
        put("Error.seq", "VAR i, j: INTEGER;\r\nBEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'E');\r\n"
                         "  j := 0;\r\n  i := 5 MOD j;\r\nEND.\r\n");
        put("Long.seq", "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'L');\r\n  Wait(100);\r\nEND.\r\n");
        put("Twice.seq", "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'T');\r\n"
                         "  AC_ApplyVoltage(1200.0, 50.0, 'T');\r\nEND.\r\n");
        put("Open.seq", "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'O');\r\nEND.\r\n");
        w.SelectPage(mpSequence);
        page.SeqFrame1->LoadSequenceFiles();
        ChoosePopupEntry(page.KQ6350HeatFrame1->bnCellLiquid1, QStringLiteral("Cell 1"));
        ProcessEvents();
        ASSERT_EQ(page.SeqFrame1->ActualCell(), 1);
        ASSERT_TRUE(page.SeqFrame1->bnRun->isEnabled());
        TSeqFrame& run = *page.SeqFrame1;
        const auto choose = [&](const char* Name) {
            const int i = run.SeqFileList().indexOf(folder + QString::fromLatin1(Name));
            ASSERT_GE(i, 0) << Name;
            run.bnSequence->SetState(i);
            run.bnSequenceClick();
        };

        // ---- The AC walk from the page ----
        choose("Walk.seq");
        posted.clear();
        run.bnRun->Click();
        ASSERT_TRUE(run.IsRunning());
        EXPECT_TRUE(data.SequenceRunning(htLiquid1));
        TWatch watch;
        EXPECT_TRUE(RunOut(w, run, watch)) << watch.Messages.join('|').toStdString();
        ProcessEvents();
        EXPECT_TRUE(watch.LineSeen);
        EXPECT_TRUE(watch.ManualPageSeen);
        EXPECT_EQ(watch.Prompts, 1);
        EXPECT_TRUE(watch.Messages.contains(QStringLiteral("AC:ApplyVoltage (1 kV)"))) << watch.Messages.join('|').toStdString();
        EXPECT_EQ(w.ActivePage(), int(mpSequence));
        EXPECT_FALSE(data.SequenceRunning(htLiquid1));
        EXPECT_FALSE(data.HVSource()->IsHVOn());
        EXPECT_EQ(HVOwner(), -1);
        const auto count = [&](uint32_t Msg, WPARAM W) {
            return std::count_if(posted.begin(), posted.end(),
                                 [&](const TMessage& m) { return m.Msg == Msg && m.WParam == W; });
        };
        EXPECT_GE(count(wm_StatusChanged, olStartSequence), 1);
        EXPECT_GE(count(wm_StatusChanged, olStatus), 2);
        EXPECT_TRUE(std::any_of(posted.begin(), posted.end(), [](const TMessage& m) {
            return m.Msg == wm_SeqMessage && m.LParam == 0 && m.Text == QStringLiteral("AC:ApplyVoltage (1 kV)");
        }));
        // The run's line is cleared on the heating strip at the end.
        EXPECT_TRUE(std::any_of(posted.begin(), posted.end(), [](const TMessage& m) {
            return m.Msg == wm_SeqMessage && m.LParam == 0 && m.Text.isEmpty();
        }));

        // ---- Every end with the own voltage on ----
        struct TCase {
            const char* Name;
            const char* File;
            int Answer;
            bool PressStop;
            const char* Error;
        };
        const TCase cases[] = {
            {"run-time error", "Error.seq", mrOk, false, "Sequence Error\r\n\r\nDivision by zero"},
            {"Stop pressed", "Long.seq", mrOk, true, nullptr},
            {"Break in a prompt", "Twice.seq", mrCancel, false, nullptr},
            {"end of the code", "Open.seq", mrOk, false, nullptr},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            EXPECT_EQ(w.ActivePage(), int(mpSequence));  // every end comes back to the page
            choose(c.File);
            f.Dialogs.Clear();
            run.bnRun->Click();
            ASSERT_TRUE(run.IsRunning()) << run.lbErrorText->text().toStdString() << " enabled "
                                         << run.bnRun->isEnabled() << " state " << run.Interpreter->State()
                                         << " code " << run.Interpreter->HasCode() << " "
                                         << run.SeqFileName().toStdString();
            bool wasOn = false;
            bool stoppedAtOnce = false;
            // Break answers the second prompt only, with the first voltage on.
            int answer = c.Answer == mrCancel ? mrOk : c.Answer;
            const bool ended = QTest::qWaitFor(
                [&] {
                    wasOn |= data.HVSource()->IsHVOn();
                    if (c.Answer == mrCancel && wasOn)
                        answer = mrCancel;
                    if (TSeqInfo* pr = ShownPrompt(0); pr && pr->bnOk->isVisible())
                        QTest::mouseClick(answer == mrOk ? pr->bnOk : pr->bnBreak, Qt::LeftButton);
                    // The run shows the C tan delta page: the operator goes back to the
                    // Sequence page to press Stop, and the run ends at once.
                    if (c.PressStop && wasOn && run.IsRunning() && run.SeqMessage().startsWith(QStringLiteral("Wait("))) {
                        w.SelectPage(mpSequence);
                        run.bnRun->Click();
                        stoppedAtOnce = !run.IsRunning();
                    }
                    return !run.IsRunning();
                },
                120000);
            EXPECT_TRUE(ended);
            EXPECT_EQ(stoppedAtOnce, c.PressStop);
            ProcessEvents();
            EXPECT_TRUE(wasOn);
            EXPECT_FALSE(data.HVSource()->IsHVOn());
            EXPECT_FALSE(data.IsHVOn());
            EXPECT_EQ(HVOwner(), -1);
            EXPECT_FALSE(data.SequenceRunning(htLiquid1));
            EXPECT_EQ(run.bnRun->State(), 0);
            if (c.Error) {
                bool shown = false;
                for (const TDialogRequest& r : f.Dialogs.Requests())
                    shown |= r.Text == QString::fromLatin1(c.Error);
                EXPECT_TRUE(shown);
            }
        }

        // ---- The other heating holds the mark with its voltage on ----
        ChoosePopupEntry(page.KQ6350HeatFrame1->bnCellLiquid2, QStringLiteral("Cell 2"));
        ProcessEvents();
        ASSERT_EQ(data.ActSelectHeating(), htLiquid2);
        ASSERT_TRUE(ManualSetHVOn(data, 800));
        ProcessEvents();
        ASSERT_EQ(HVOwner(), htLiquid2);
        ASSERT_TRUE(data.HVSource()->IsHVOn());
        w.SelectPage(mpSequence);
        choose("Walk.seq");
        run.bnRun->Click();
        ASSERT_TRUE(run.IsRunning());
        // It waits for the mark; the operator stops it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return run.SeqMessage().startsWith(QStringLiteral("Wait")); }, 60000))
            << run.SeqMessage().toStdString();
        run.bnRun->Click();
        ProcessEvents();
        EXPECT_FALSE(run.IsRunning());
        EXPECT_EQ(HVOwner(), htLiquid2);
        EXPECT_TRUE(data.HVSource()->IsHVOn());
        ManualSetHVOff(data);
        ProcessEvents();
        EXPECT_FALSE(data.HVSource()->IsHVOn());
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM"), QStringLiteral("/SIM6351"), QStringLiteral("/SIMMETREL")}, f.S),
              0) << f.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ran);
}

}  // namespace
