// The instrument-link service page against the simulated unit on
// 127.0.0.1: free-text commands with the trace off and on, the confirmed
// EEPROM write, the settings buttons during a transfer, the counters, "/DBG"
// and the end of the page.
#include "service/KQ1394InfoFrames.h"

#include "controls/gui/PanelButton.h"
#include "core/KQMessages.h"
#include "core/WinMsgList.h"
#include "core/WinTools.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "links/NetWorkTools.h"
#include "links/TETHDevice.h"
#include "links/TETHDeviceFrames.h"
#include "platform/Clock.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/support/TestOutput.h"
#include "tools/ethunit/EthUnitSim.h"
#include "views/KQTimeArrows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

// Drives the instrument-link page end to end: the fixture starts a simulated unit, builds the
// global object with a unit linked to the simulator's port, and opens the page on top of both.
// Tests act through clicks and through window messages given to Send, and call the unit's polls by
// hand, because a command typed on the page reaches the simulator at a poll and its answer reaches
// the page at a later message. Dialog questions are recorded in Questions and answered with
// Answer. The debug level and the capture factory are shared beyond one fixture, so both are put
// back.
struct TInfoFixture {
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TScopedManualTicks Ticks;
    TKQGlobalFolders Folders;
    TScopedReachableHosts Hosts;
    TEthUnitSim Sim;
    // Set by the factory in the environment while G is being built. The fixture never deletes it,
    // and it must not be used once G is gone.
    TSimLinkedETHUnit* Unit = nullptr;
    std::unique_ptr<TKQGlobal> G;
    std::unique_ptr<TKQ1394InfoFrame> F;
    // Switching the trace changes this global level, so the value is kept here, before the
    // constructor body runs, and restored by the destructor.
    int SavedDebugLevel = DebugLevel.load();
    QStringList Questions;
    // Looked up at the moment a question is asked, so a test can change it between two clicks.
    int Answer = mrOk;

    // The order is fixed by what each step needs: the simulator must be running before its port is
    // read, G creates the unit, and the page takes a reference to G. EXPECT is used because the
    // ASSERT macros return from the function, which a constructor does not allow.
    explicit TInfoFixture(const QStringList& Args = {}, bool WithCapture = false)
    {
        Sim.SetEEPROM(0, "REF 6350-11 A");
        Sim.SetEEPROM(1, "TEST 6350-12 B");
        EXPECT_TRUE(Sim.Start());
        if (WithCapture)
            SetETHCaptureFactory([](TETHDevice& d) -> std::unique_ptr<TETHFrameCapture> {
                // Gives the unit a capture object but forbids it to capture, so PCap() is not null
                // while its traffic figures remain zero.
                auto c = std::make_unique<TETHWinPCapCapture>(d, d.Frames());
                c->PCap().SetAllowCapture(false);
                return c;
            });
        TKQGlobalEnvironment env;
        env.Arguments = Args;
        env.CreateETHDevice = [this](TComponent* Owner) {
            Unit = new TSimLinkedETHUnit(Owner, Sim.Port());
            Unit->SetIPLocalAddress(QStringLiteral("127.0.0.1"));
            return Unit;
        };
        G = std::make_unique<TKQGlobal>(nullptr, env);
        // Cleared as soon as the unit exists, so that the next fixture gets no capture unless it
        // asks for one.
        SetETHCaptureFactory({});
        Folders.Dialogs.Responder = [this](const TDialogRequest& r) {
            Questions << r.Text;
            return TDialogAnswer{Answer, QString()};
        };
        F = std::make_unique<TKQ1394InfoFrame>(*G);
        F->resize(736, 440);
        F->show();
        QApplication::processEvents();
    }
    // The responder goes first because it captures this fixture. The page goes before G, to which
    // it was given a reference, and the simulator stops last, when no unit is linked to it any
    // more.
    ~TInfoFixture()
    {
        Folders.Dialogs.Responder = nullptr;
        F.reset();
        G.reset();
        Sim.Stop();
        DebugLevel.store(SavedDebugLevel);
    }
    void Send(uint32_t Msg, WPARAM W = 0, LPARAM L = 0) { SendMessage(F->Handle(), Msg, W, L); }
    // Clears the field first, so each call sends just its own text, then goes through the Send
    // button as a user would.
    void Type(const QString& Text)
    {
        F->edEthWrite->clear();
        QTest::keyClicks(F->edEthWrite, Text);
        QTest::mouseClick(F->bnEthSend, Qt::LeftButton);
    }
    // Splitting an empty string gives a list with one empty entry, so an empty memo is handled
    // separately and counts as zero lines.
    static QStringList Lines(const QPlainTextEdit* M)
    {
        const QString t = M->toPlainText();
        return t.isEmpty() ? QStringList() : t.split(QLatin1Char('\n'));
    }
};

}  // namespace

// With the trace off, the page writes the command and the answer into its memos itself. With the
// trace on, it leaves both to the link, otherwise each would appear twice.
TEST(KQ1394InfoFrame, FreeTextCommandWithTheTraceOffAndOn)
{
    TInfoFixture f;
    ASSERT_NE(f.Unit, nullptr);
    ASSERT_TRUE(f.Unit->LanDevice()->IsOpen());
    EXPECT_FALSE(f.F->cbTrace->isChecked());
    // Identified, in service mode (the picture shows it all).
    f.G->InService = true;
    f.Unit->CheckConnection();
    f.Send(wm_StartupFinished);
    f.Send(wm_SettingsChanged);
    // A blank text sends nothing.
    f.Type(QStringLiteral("   "));
    EXPECT_TRUE(f.Unit->DbgSendStr().isEmpty());
    EXPECT_TRUE(f.F->mm6360->toPlainText().isEmpty());

    // Trace off: the command is written at once, the answer at the next 1425.
    f.Type(QStringLiteral("*IDN?"));
    EXPECT_EQ(f.Unit->DbgSendStr(), QByteArray("*IDN?"));
    EXPECT_EQ(TInfoFixture::Lines(f.F->mm6360), QStringList{QStringLiteral("*IDN?")});
    f.Unit->UpdateDbgInfo();  // the status poll sends it
    // Copied because the message below empties the unit's answer after showing it, and the copy is
    // needed for the comparison.
    const QByteArray idn = f.Unit->DbgAnswerStr();
    ASSERT_FALSE(idn.isEmpty());
    EXPECT_TRUE(f.Sim.Commands().contains("*IDN?"));
    EXPECT_TRUE(f.F->mmACS->toPlainText().isEmpty());
    f.Send(wm_Calculated);
    EXPECT_EQ(TInfoFixture::Lines(f.F->mmACS), QStringList{QString::fromLatin1(idn)});
    EXPECT_TRUE(f.Unit->DbgAnswerStr().isEmpty());
    f.Send(wm_Calculated);
    EXPECT_EQ(TInfoFixture::Lines(f.F->mmACS).size(), 1) << "an answer is shown once";

    // Trace on: the link's own trace fills the memos through its queues.
    QTest::mouseClick(f.F->cbTrace, Qt::LeftButton);
    ASSERT_TRUE(f.F->cbTrace->isChecked());
    // A lower level means more output here: 0 with the trace on, 5 once it is off again.
    EXPECT_EQ(DebugLevel.load(), 0);
    EXPECT_EQ(f.Unit->LanDevice()->Output(), f.F->CommandWindow());
    EXPECT_EQ(f.Unit->LanDevice()->Input(), f.F->AnswerWindow());
    // Empties both memos, so that the line counts further down cover the traced command alone.
    QTest::mouseClick(f.F->bnClearWindows, Qt::LeftButton);
    EXPECT_TRUE(f.F->mm6360->toPlainText().isEmpty());
    EXPECT_TRUE(f.F->mmACS->toPlainText().isEmpty());
    f.Type(QStringLiteral("SETEEPROM? 1,0"));
    EXPECT_TRUE(f.F->mm6360->toPlainText().isEmpty()) << "the link traces it itself";
    f.Unit->UpdateDbgInfo();
    f.Send(wm_Calculated);
    EXPECT_TRUE(f.F->mmACS->toPlainText().isEmpty()) << "the answer comes through the trace only";
    // The trace waits in queues until the timer fires. Before this line both memos are still
    // empty, although the command has been sent and answered.
    f.F->Timer1->Fire();
    const QStringList sent = TInfoFixture::Lines(f.F->mm6360);
    const QStringList received = TInfoFixture::Lines(f.F->mmACS);
    ASSERT_EQ(sent.size(), 1);
    // A traced line carries a prefix before the colon, so just its end is compared. The first
    // number of the query picks the string: 1 gives "TEST 6350-12 B", as set in the fixture.
    EXPECT_TRUE(sent[0].endsWith(QStringLiteral(": SETEEPROM? 1,0"))) << sent[0].toStdString();
    ASSERT_EQ(received.size(), 1);
    EXPECT_TRUE(received[0].endsWith(QStringLiteral(": TEST 6350-12 B"))) << received[0].toStdString();
    f.F->show();
    QApplication::processEvents();
    f.F->grab().toImage().save(TestOutputPath(QStringLiteral("instrument_link_page.png")));

    // Off again: the windows are cleared and the log goes quiet.
    QTest::mouseClick(f.F->cbTrace, Qt::LeftButton);
    EXPECT_EQ(f.Unit->LanDevice()->Output(), 0u);
    EXPECT_EQ(f.Unit->LanDevice()->Input(), 0u);
    EXPECT_EQ(DebugLevel.load(), 5);
    f.G->InService = false;
}

// Pressing the button only asks. After a yes, the strings travel with the next status poll, which
// is why each click is followed by UpdateStatus before the simulator is examined.
TEST(KQ1394InfoFrame, EepromWriteReachesTheUnitOnlyWhenConfirmed)
{
    TInfoFixture f;
    ASSERT_FALSE(f.G->Simulation);
    f.Unit->CheckConnection();  // identification strings read from the unit
    f.Send(wm_StartupFinished);
    EXPECT_EQ(f.F->edPCB_0_0->text(), QStringLiteral("REF 6350-11 A"));
    EXPECT_EQ(f.F->edPCB_1_0->text(), QStringLiteral("TEST 6350-12 B"));
    EXPECT_TRUE(f.F->edPCB_0_0->isReadOnly());
    EXPECT_FALSE(f.F->gbEthWrite->isHidden());
    // isHidden tells whether the widget itself was hidden, whatever the state of its parents. The
    // casts give the list one common element type, which the loop needs.
    for (QWidget* w : {static_cast<QWidget*>(f.F->gbAsyncRead), static_cast<QWidget*>(f.F->gbAsyncWrite),
                       static_cast<QWidget*>(f.F->bnFWReset), static_cast<QWidget*>(f.F->bnReenableOHCI)})
        EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();

    // Read-only stops typing by a user but not setText, so the test can still put a new string
    // into the field.
    f.F->edPCB_0_0->setText(QStringLiteral("REF 6350-99 C"));
    // Forgets the commands of the identification, so the search below sees just what follows the
    // click.
    f.Sim.ClearCommands();
    // Declined: nothing reaches the unit.
    f.Answer = mrCancel;
    QTest::mouseClick(f.F->bnSetEeprom, Qt::LeftButton);
    ASSERT_EQ(f.Questions, QStringList{QStringLiteral("Do you want to override EEPROM settings?")});
    f.Unit->UpdateStatus();
    // The space after the word matters: it separates the write command from the query, which
    // continues with a question mark.
    for (const QByteArray& c : f.Sim.Commands())
        EXPECT_FALSE(c.startsWith("SETEEPROM ")) << c.toStdString();
    EXPECT_EQ(f.Sim.EEPROM(0), QByteArray("REF 6350-11 A"));
    // Confirmed: both strings are written at the next status poll.
    f.Answer = mrOk;
    QTest::mouseClick(f.F->bnSetEeprom, Qt::LeftButton);
    EXPECT_EQ(f.Questions.size(), 2);
    f.Unit->UpdateStatus();
    EXPECT_TRUE(f.Sim.Commands().contains("SETEEPROM 0,0,REF 6350-99 C"));
    EXPECT_EQ(f.Sim.EEPROM(0), QByteArray("REF 6350-99 C"));
    // The second string was not edited, so writing both leaves it with its old value.
    EXPECT_EQ(f.Sim.EEPROM(1), QByteArray("TEST 6350-12 B"));

    // Under simulation the fields are left as they are.
    f.G->Simulation = true;
    f.F->edPCB_0_0->setText(QStringLiteral("kept"));
    f.Send(wm_StartupFinished);
    EXPECT_EQ(f.F->edPCB_0_0->text(), QStringLiteral("kept"));
    f.G->Simulation = false;
}

// Loading and storing each lock both buttons, not just their own. The loop goes through the two
// directions in turn and prints which one failed.
TEST(KQ1394InfoFrame, SettingsButtonsStayDisabledDuringATransfer)
{
    TInfoFixture f;
    f.Unit->CheckConnection();
    f.Send(wm_SettingsChanged);
    EXPECT_EQ(f.F->lbDeviceID->text(), f.Unit->DeviceId());
    EXPECT_TRUE(f.F->pnLoadSettings->isEnabled());
    EXPECT_TRUE(f.F->pnStoreSettings->isEnabled());
    for (bool load : {true, false}) {
        if (load)
            f.Unit->SetDoLoadDeviceSettings(true);
        else
            f.Unit->SetDoStoreDeviceSettings(true);
        f.Send(wm_SettingsChanged);
        EXPECT_FALSE(f.F->pnLoadSettings->isEnabled()) << load;
        EXPECT_FALSE(f.F->pnStoreSettings->isEnabled()) << load;
        // The transfer ends: the buttons wait for the next 1426.
        if (load)
            f.Unit->SetDoLoadDeviceSettings(false);
        else
            f.Unit->SetDoStoreDeviceSettings(false);
        // A result message alone must not enable the buttons, even though the transfer is over.
        // That is left to the settings message after it.
        f.Send(wm_Calculated);
        EXPECT_FALSE(f.F->pnStoreSettings->isEnabled()) << load;
        f.Send(wm_SettingsChanged);
        EXPECT_TRUE(f.F->pnLoadSettings->isEnabled()) << load;
        EXPECT_TRUE(f.F->pnStoreSettings->isEnabled()) << load;
    }
}

// The page refreshes its figures on alternate result messages. From an even count, the first
// message shows 200 ms, the second ignores the change to 300, and the third shows it.
TEST(KQ1394InfoFrame, CountersEverySecondResult)
{
    for (bool capture : {false, true}) {
        TInfoFixture f({}, capture);
        // Confirms that the fixture's switch took effect, since the two passes expect different
        // texts in the same labels.
        ASSERT_EQ(f.Unit->PCap() != nullptr, capture);
        // The rhythm is counted over all frames: start on an even count.
        if (TKQ1394InfoFrame::CalculatedCount() % 2 != 0)
            f.Send(wm_Calculated);
        f.G->CycleTime = 200;
        f.Unit->Passed = 7;
        f.Unit->Failed = 2;
        f.Send(wm_Calculated);
        EXPECT_EQ(f.F->lbUpdateRate->text(), QStringLiteral("200 ms"));
        if (capture) {
            EXPECT_EQ(f.F->lbPassed->text(), QStringLiteral("7/2"));
            // No capture runs: its figures are zero.
            EXPECT_EQ(f.F->lbTraffic->text(),
                      QStringLiteral("Traffic: Sent 0, Received 0\nPackets Sent 0, Received 0"));
        } else {
            // Without a capture the page leaves both labels as they were: the caption without
            // figures and an empty traffic text.
            EXPECT_EQ(f.F->lbPassed->text(), QStringLiteral("Passed /Failed : "));
            EXPECT_EQ(f.F->lbTraffic->text(), QString());
        }
        f.G->CycleTime = 300;
        f.Send(wm_Calculated);
        EXPECT_EQ(f.F->lbUpdateRate->text(), QStringLiteral("200 ms")) << "every second message only";
        f.Send(wm_Calculated);
        EXPECT_EQ(f.F->lbUpdateRate->text(), QStringLiteral("300 ms"));
        // 1375 and 1377 change nothing.
        f.G->CycleTime = 400;
        f.Send(1375);
        f.Send(wm_NoiseCalculated);
        EXPECT_EQ(f.F->lbUpdateRate->text(), QStringLiteral("300 ms"));
    }
    // Checks the formatting with figures that are not zero: three packets of 1028 bytes make 3084.
    // The function itself separates the lines with a carriage return and line feed, while the
    // label above holds a plain line feed.
    TETHCaptureTraffic t;
    t.BytesReceived = 1028 * 3;
    t.PacketsReceived = 3;
    EXPECT_EQ(TrafficText(t), QStringLiteral("Traffic: Sent 0, Received 3084\r\nPackets Sent 0, Received 3"));
}

// Run without the switch as well, so that a trace which came on by itself would be noticed. The
// switch is given in lower case here.
TEST(KQ1394InfoFrame, DebugSwitchTurnsTheTraceOnAtAllWindowsCreated)
{
    for (bool dbg : {false, true}) {
        TInfoFixture f(dbg ? QStringList{QStringLiteral("/dbg")} : QStringList{});
        f.Send(wm_AllWindowCreated);
        EXPECT_EQ(f.F->cbTrace->isChecked(), dbg);
        EXPECT_EQ(f.Unit->LanDevice()->Output(), dbg ? f.F->CommandWindow() : 0u);
        EXPECT_EQ(f.Unit->LanDevice()->Input(), dbg ? f.F->AnswerWindow() : 0u);
    }
}

TEST(KQ1394InfoFrame, DestructionClearsTheTraceWindows)
{
    TInfoFixture f;
    QTest::mouseClick(f.F->cbTrace, Qt::LeftButton);
    // Sets the unit's own trace window too, since the page has to clear that one as well as the
    // two on the link.
    f.Unit->SetTraceWnd(f.F->CommandWindow());
    // Makes sure there is something to clear. If the trace were off, the zero checks below would
    // pass without proving anything.
    ASSERT_NE(f.Unit->LanDevice()->Output(), 0u);
    // Destroys the page while G and the unit live on, so the handles can still be inspected. The
    // fixture's own reset later finds an empty pointer and does nothing.
    f.F.reset();
    EXPECT_EQ(f.Unit->LanDevice()->Output(), 0u);
    EXPECT_EQ(f.Unit->LanDevice()->Input(), 0u);
    EXPECT_EQ(f.Unit->TraceWnd(), 0u);
}

TEST(KQ1394InfoFrame, FactoryCopyStoredAndLoadedAgain)
{
    TInfoFixture f;
    // The program file is there and writable: the factory copy may be stored.
    QFile program(f.Folders.Temp.File(QStringLiteral("kq6350")));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.close();
    // Registered in the window list, the recorder counts the messages sent to all windows and so
    // shows whether the load was announced.
    TBusRecorder rec;
    f.G->WinMsgList.load()->RegisterHWND(rec.Handle);
    f.G->NoCalibration = true;
    // Removed beforehand, so that finding the file after the click proves it was just written.
    QFile::remove(KQWinORIFileName);
    QTest::mouseClick(f.F->pnStoreSettings, Qt::LeftButton);
    EXPECT_FALSE(f.G->NoCalibration.load());
    EXPECT_TRUE(QFileInfo::exists(KQWinORIFileName));
    // Set again because storing has cleared it. Otherwise the check after loading would hold even
    // if loading left it alone.
    f.G->NoCalibration = true;
    {
        // The settings are touched under the file's lock, in a scope of its own so that it is
        // released before the click. The new text exists in memory only, so it can disappear only
        // by being read over from the factory copy.
        std::lock_guard<std::recursive_mutex> g(f.G->SettingsFile.Lock());
        f.G->Settings.LastCalibrationDate = QStringLiteral("changed");
    }
    QTest::mouseClick(f.F->pnLoadSettings, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(f.G->NoCalibration.load());
    EXPECT_EQ(rec.Count(wm_LoadSettings), 1) << "every window loads its settings again";
    {
        std::lock_guard<std::recursive_mutex> g(f.G->SettingsFile.Lock());
        EXPECT_NE(f.G->Settings.LastCalibrationDate, QStringLiteral("changed")) << "the factory copy was read";
    }
    // The recorder is declared after the fixture and so is destroyed before it. Its handle has to
    // leave the list first, or the list would keep a window that no longer exists while the
    // fixture shuts down.
    f.G->WinMsgList.load()->UnRegisterHWND(rec.Handle);
}
