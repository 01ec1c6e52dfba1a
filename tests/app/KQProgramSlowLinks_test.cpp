// ctest-labels: threads
// ctest-resource-lock: loopback-frames
// The whole program on its instruments' simulators (KQProgramLabSupport.h)
// when a link is slow or gone, and its end by "Exit to Windows":
// - a measuring unit that answers every query 900 ms late (within its
//   limit): no query of the unit waits while the result set that the
//   window's thread reads is held (looked at from the unit's side while each
//   query waits for its reply), also while its ranges switch, and a
//   controller asking FREQ? all the while is answered with measured values;
// - the calibrator's off left pending behind a GPIB-LAN adapter that stops
//   answering connections as a powered-off one does: its attempts never
//   wait for the adapter on the window's thread (the adapter link's own
//   count), the status line says the output may still be on, and the off
//   goes out once the adapter answers again;
// - a start whose save on the cell's selection finds no document name yet
//   ("Missing file name.", a box without waiting and without an owner),
//   nothing done, then "Exit to Windows": the program ends by itself, with 0.
// The longest answer to the controller and the longest gap of the window's
// thread are written to the test's record (figures, never bounds).
#include "app/KQ6350Main.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/XPPageControls.h"
#include "links/CommIFacePrologix.h"
#include "links/Datron4700.h"
#include "platform/IniFile.h"
#include "platform/gui/GuiDialogs.h"
#include "remote/LANServer.h"
#include "service/KQCalibCorrection.h"
#include "service/KQCalibration.h"
#include "tests/app/KQProgramLabSupport.h"
#include "tools/gpiblan/GpibLanSim.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// The result set is free, or becomes free, within Ms: a holder that merely
// reads or copies lets go at once; one that waits for the unit's reply the
// caller of this waits to send never does. Called while that reply is due:
// the time it takes is the simulated unit's reply time.
bool SlowLinksResultsFreeWithin(const TKQResultsExt& Results, int Ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    for (;;) {
        if (Results.try_lock()) {
            Results.unlock();
            return true;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

TEST(KQProgramSlowLinks, AUnitAnsweringLateHoldsNoWindowAndGivesValues)
{
    TLabInstruments lab;
    ASSERT_TRUE(lab.Start());
    RunLab(lab, [&](TKQProgram& p, TLabFixture&) {
        const TKQResultsExt& results = *p.Global->KQResults;
        std::atomic<int> queries{0}, whileHeld{0};
        lab.Unit.SetQueryHook([&](const QByteArray&) {
            queries.fetch_add(1);
            if (!SlowLinksResultsFreeWithin(results, 600))
                whileHeld.fetch_add(1);
        });
        struct TPrompt {
            TEthUnitSim& Unit;
            ~TPrompt()
            {
                Unit.SetQueryHook(nullptr);
                Unit.SetReplyDelay(0);
            }
        } prompt{lab.Unit};
        // Every reply 900 ms late (the driver waits up to 1000 ms).
        lab.Unit.SetReplyDelay(900);
        TLabController controller(uint16_t(p.Remote->LANServer()->Port()), 1000000,
                                  [](int) -> QByteArray { return "FREQ?"; });
        // The status of about ten polls (five queries each).
        EXPECT_TRUE(WaitUntil([&] { return queries.load() >= 50; }, 300000)) << queries.load() << " queries";
        const int answered = controller.Answered();
        EXPECT_TRUE(WaitUntil([&] { return controller.Answered() >= answered + 3; }, 120000));
        controller.Join();
        // Then the ranges switch, the unit measuring with automatic ranges
        // (as its start-up steps leave it): the test input far beyond its
        // range and back, three times, each until the unit has got range
        // commands (the block's range step asks them with the result set
        // held).
        p.Global->SetOpMode(opMeasure);
        p.Global->SetEnableAutoRange(true);
        const auto rangeCommands = [&] {
            int n = 0;
            for (const QByteArray& c : lab.Unit.Commands())
                n += c.startsWith("MRANGE ") || c.startsWith("GAIN ") ? 1 : 0;
            return n;
        };
        const TTestObject within = lab.Stream.TestObject();
        TTestObject beyond = within;
        beyond.TestAmplitude = 2e7;  // beyond the converter's full scale
        for (const TTestObject& obj : {beyond, within, beyond, within, beyond, within}) {
            const int before = rangeCommands();
            lab.Stream.SetTestObject(obj);
            if (!WaitUntil([&] { return rangeCommands() > before; }, 300000)) {
                ADD_FAILURE() << "no range switched";
                break;
            }
        }
        EXPECT_EQ(whileHeld.load(), 0) << "queries of the unit waited with the result set held";
        // Measured values all along, the last one too.
        const QList<QByteArray> replies = controller.Replies();
        int measured = 0;
        for (const QByteArray& r : replies)
            measured += r.contains("Hz") ? 1 : 0;
        ASSERT_FALSE(replies.isEmpty());
        EXPECT_TRUE(replies.back().contains("Hz")) << replies.back().constData();
        const qint64 longest = controller.LongestAnswerMs();
        ::testing::Test::RecordProperty("LongestFreqAnswerMs", int(longest));
        std::printf("FREQ? answered %d times (%d measured), the longest answer %lld ms\n", int(replies.size()),
                    measured, static_cast<long long>(longest));
        EXPECT_LT(longest, 60000) << "the window's thread stalled";
    });
}

TEST(KQProgramSlowLinks, ACalibratorOffPendingBehindAnAdapterThatDoesNotAnswerHoldsNoWindow)
{
    TLabInstruments lab;
    ASSERT_TRUE(lab.Start());
    TGpibLanSim adapter;
    ASSERT_TRUE(adapter.Start());
    const auto prepare = [&](TLabFixture& f) {
        // The calibrator behind the adapter, as the service settings name it.
        TIniFile ini(f.SettingsFile());
        ini.WriteString(QStringLiteral("Datron.Prologix.Controller"), QStringLiteral("IPAddress"),
                        QStringLiteral("127.0.0.1"));
        ini.WriteInteger(QStringLiteral("Datron.Prologix.Controller"), QStringLiteral("Port"), adapter.Port());
        ini.WriteInteger(QStringLiteral("KQCalibration"), QStringLiteral("DatronDevice"), 1);
        ASSERT_TRUE(ini.UpdateFile());
    };
    RunLab(
        lab,
        [&](TKQProgram& p, TLabFixture& f) {
            TKQ6350MainForm& w = *p.MainForm;
            TKQCalibFrame& cal = *w.KQCalibFrame1;
            const TKQCalibTexts& tx = KQCalibTexts();
            // Service mode (F7 and the instrument's serial number), its
            // calibration page, the external sequence with a 100 mA step.
            const QString serial = p.Global->Settings.SerialNr;
            const auto answer = f.Dialogs.Responder;
            f.Dialogs.Responder = [answer, serial](const TDialogRequest& r) {
                if (r.Kind == TDialogKind::Input || r.Kind == TDialogKind::Password)
                    return TDialogAnswer{int(mrOk), serial};
                return answer(r);
            };
            QTest::keyClick(&w, Qt::Key_F7);
            ASSERT_TRUE(p.Global->InService);
            QTest::keyClick(&w, Qt::Key_7, Qt::AltModifier);
            ASSERT_EQ(w.ActivePage(), mpCalibration);
            cal.PageControl1->SetActivePage(cal.tsSeqExt);
            ProcessEvents();
            TFStringGrid& steps = *cal.sgSeqExt;
            steps.SetGridSize(0, 2);
            const QStringList step = QStringLiteral("100 mA;50 Hz;0;0;0;2;0;0;A").split(QLatin1Char(';'));
            for (int c = 0; c < step.size(); ++c)
                steps.SetCells(c, 1, step[c]);
            steps.Modified = false;
            // No current flows yet: the zero check passes.
            lab.Unit.SetExternalCurrent(1e-6, 50);
            ChoosePopupEntry(cal.bnCalibrationExt, QStringLiteral("Verification Start"));
            ASSERT_TRUE(cal.Running());
            ASSERT_TRUE(WaitUntil([&] { return adapter.Calibrator().Output; }, 60000)) << "the calibrator's output";
            // The adapter goes as a powered-off one does: its connection ends
            // and new ones are not answered (no refusal).
            ASSERT_TRUE(adapter.SetAnswering(false));
            adapter.DropConnections();
            ASSERT_TRUE(WaitUntil([&] { return !cal.Running(); }, 60000)) << "the run goes on without the calibrator";
            ASSERT_TRUE(cal.Datron4700->OffPending());
            EXPECT_EQ(cal.sbBar2->Panel(0), tx.SDatronOffPendingLine);
            // Attempts at the off, each left unanswered until its limit.
            TPrologixIEEEController& link = *cal.PrologixIEEEController1;
            const int waitsBefore = link.MainThreadWaits();
            const int attemptsBefore = link.ConnectAttempts();
            TMainThreadPulse pulse;
            EXPECT_TRUE(WaitUntil([&] { return link.ConnectAttempts() >= attemptsBefore + 3; }, 300000))
                << link.ConnectAttempts() - attemptsBefore << " attempts";
            EXPECT_EQ(link.MainThreadWaits(), waitsBefore) << "the window's thread waited for the adapter";
            const qint64 longestGap = pulse.LongestGapMs();
            EXPECT_TRUE(cal.Datron4700->OffPending());
            EXPECT_TRUE(adapter.Calibrator().Output) << "the calibrator never heard the off";
            EXPECT_EQ(cal.sbBar2->Panel(0), tx.SDatronOffPendingLine);
            // The adapter answers again: the off goes out, the calibrator is
            // back in local control, and the line says so.
            adapter.ClearRecord();
            ASSERT_TRUE(adapter.SetAnswering(true));
            EXPECT_TRUE(WaitUntil([&] { return !cal.Datron4700->OffPending(); }, 120000));
            EXPECT_TRUE(WaitUntil(
                [&] { return !adapter.Calibrator().Output && adapter.Lines().contains("++loc ++lon 0 ++clr"); },
                60000));
            EXPECT_EQ(adapter.InstrumentLines(3), QList<QByteArray>{"O0="});
            EXPECT_EQ(cal.sbBar2->Panel(0), tx.SDatronOffSent);
            EXPECT_EQ(link.MainThreadWaits(), waitsBefore) << "the window's thread waited for the adapter";
            ::testing::Test::RecordProperty("LongestWindowGapMs", int(longestGap));
            std::printf("off pending, adapter not answering: %d attempts, the window's longest gap %lld ms\n",
                        link.ConnectAttempts() - attemptsBefore, static_cast<long long>(longestGap));
            EXPECT_LT(longestGap, 60000) << "the window's thread stalled";
        },
        TLabEnd::Signal, prepare);
    adapter.Stop();
}

namespace {

// The operator's screen for the boxes that do not wait whose text starts
// with Prefix: the real box (without owner when no window of the program is
// active); every other request as the fixture's scripted dialogs answer it.
class TSlowLinksRealBoxes : public IDialogService {
public:
    TSlowLinksRealBoxes(TScriptedDialogs& AScripted, const QString& APrefix) : Scripted(AScripted), Prefix(APrefix) {}
    TDialogAnswer Ask(const TDialogRequest& R) override { return Scripted.Ask(R); }
    void Show(const TDialogRequest& R, TDialogAnswered Answered) override
    {
        if (R.Text.startsWith(Prefix))
            Gui.Show(R, std::move(Answered));
        else
            IDialogService::Show(R, std::move(Answered));
    }
    void Withdraw(const QString& Key) override { Gui.Withdraw(Key); }

private:
    TScriptedDialogs& Scripted;
    QString Prefix;
    TGuiDialogs Gui;
};

bool SlowLinksBoxShows(const QString& Text)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->text() == Text)
            return true;
    return false;
}

}  // namespace

TEST(KQProgramSlowLinks, ExitEndsTheProgramWhileAStartsMissingFileNameShows)
{
    TLabInstruments lab;
    ASSERT_TRUE(lab.Start());
    std::unique_ptr<TSlowLinksRealBoxes> screen;
    const QString missing = QStringLiteral("Missing file name.");
    RunLab(
        lab, [&](TKQProgram&, TLabFixture&) {
            // The start's save on the cell's selection found no document name.
            EXPECT_TRUE(WaitUntil([&] { return SlowLinksBoxShows(missing); }, 60000));
        },
        TLabEnd::ExitKey,
        [&](TLabFixture& f) {
            screen = std::make_unique<TSlowLinksRealBoxes>(f.Dialogs, missing);
            f.S.Dialogs = screen.get();
            // Both liquid places connected, the box's cell detection on and
            // the second place's sensors open: the box's first report of the
            // cells drops that place, and the pages check the cell selection
            // again (and save) before the start has named a document.
            TIniFile ini(f.SettingsFile());
            ini.WriteInteger(QStringLiteral("Globals6351"), QStringLiteral("HeatSourceConnected"), 3);
            ini.WriteInteger(QStringLiteral("Globals6351"), QStringLiteral("HeatSourceActive"), 3);
            ini.WriteBool(QStringLiteral("Globals6351"), QStringLiteral("EnableHWCellDetection"), true);
            ASSERT_TRUE(ini.UpdateFile());
            lab.Box.SetChannelTemperature(3, 838);
            lab.Box.SetChannelTemperature(4, 838);
        });
}
