// The result log frame with the simulated device ("/SIM") on the manual
// clock: logging from the bus, the statistics, the clear after start-up,
// recording off and hold, the axis choice with its popup list, the settings,
// saving the log and loading raw-data files with their companions.
#include "views/KQLogFrame.h"

#include "controls/gui/Gradients.h"
#include "controls/gui/PanelButton.h"
#include "core/WinMsgList.h"
#include "core/WinTools.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "links/IF1394.h"
#include "links/KQ63xxDevices.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/gui/Screen.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/support/TestOutput.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The simulated device and the frame run on a manual clock, so time passes only as far as a test
// or the called code moves it. G and F are pointers so that they can be built in the constructor
// body, after the screen size and model code are set.
struct KQLogFrameTest : ::testing::Test {
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    std::unique_ptr<TKQLogFrame> F;
    // Taken by the member initialiser, before the constructor body overwrites the global; the
    // destructor puts it back so that later tests find the former model.
    int SavedModel = KQModelCode;

    // The order matters: screen and model first, then the global object, then the frame, whose
    // handle goes into the global object's window list at the end. Tests expect results to reach
    // the frame through that list while Run processes events.
    KQLogFrameTest()
    {
        SetDesktopRect(QRect(0, 0, 1280, 1024));
        SetScreenSize(QSize(1280, 1024));
        KQModelCode = 6350;
        G = MakeSimGlobal();
        F = std::make_unique<TKQLogFrame>();
        F->SetName(QStringLiteral("KQLogFrame1"));
        F->resize(720, 360);
        G->WinMsgList.load()->RegisterHWND(F->Handle());
    }
    // The frame goes before the global object it works with, and both go before the model code and
    // the screen settings are put back.
    ~KQLogFrameTest() override
    {
        F.reset();
        G.reset();
        KQModelCode = SavedModel;
        SetScreenSize(QSize());
        SetDesktopRect(QRect());
    }
    // Simulated blocks; each posts wm_Calculated, handled here.
    void Run(int Steps)
    {
        for (int i = 0; i < Steps; ++i) {
            // A step is 300 ms, so Run(10) stands for 3 s. The time-based tests count in these
            // steps.
            Clock.Advance(300);
            G->SimTimerTimer();
            // The posted message is only handled here. Without this call the log would lag behind
            // the steps and the counts checked after Run would not fit.
            QApplication::processEvents();
        }
    }
    // The three steps leave first results in the log. Tests therefore take the count after this
    // call as their base instead of expecting an empty log.
    void StartMeasuring()
    {
        G->SetHVOn();
        G->SetRefACVoltage(2000);
        Run(3);
    }
    // Handled before the call returns, so a test can check the effect at once, without moving the
    // clock or producing a new simulated block.
    void Send(uint32_t Msg, LPARAM L = 0) { SendMessage(F->Handle(), Msg, 0, L); }
    // Turns a quantity into its list row, because lbItemsClick takes a row. Gives -1 when the
    // current catalogue does not offer the quantity.
    int Row(TMeasValues Q) const
    {
        for (int i = 0; i < F->ItemSelector->lbItems->count(); ++i)
            if (F->ItemSelector->ItemQuantity(i) == int(Q))
                return i;
        return -1;
    }
    // Opens the file anew for each call and so sees what the frame has stored up to then. The
    // default "absent" tells a missing key from an empty value. The section is the name given to F
    // in the constructor.
    QString Setting(const QString& Key) const
    {
        const TIniFile ini(KQWinCFGFileName);
        return ini.ReadString(QStringLiteral("KQLogFrame1"), Key, QStringLiteral("absent"));
    }
    const std::vector<TDialogRequest> Requests() const { return Folders.Dialogs.Requests(); }
};

}  // namespace

TEST_F(KQLogFrameTest, LogsEachResultAndShowsItsFigures)
{
    F->show();
    StartMeasuring();
    const int before = F->KQResList.Count();
    ASSERT_GT(before, 0);
    Run(10);
    // Each step must add exactly one entry: a lost message or one handled twice would both show
    // here.
    ASSERT_EQ(F->KQResList.Count(), before + 10);
    // tan delta over the index by default; every entry a point, the newest red.
    EXPECT_EQ(F->KQResList.XSelection, rlIndex);
    EXPECT_EQ(F->KQResList.YSelection, rlTgDelta);
    EXPECT_EQ(F->Series1().Count(), F->KQResList.Count());
    EXPECT_EQ(F->Series1().LastPointColor, clRed);
    EXPECT_EQ(F->lbCount->text(), QString::number(F->KQResList.Count()));
    for (QLabel* l : {F->lbLast, F->lbMin, F->lbMax, F->lbMW, F->lbStdAbw})
        EXPECT_FALSE(l->text().isEmpty()) << l->objectName().toStdString();
    EXPECT_EQ(F->lbLast->text(), G->GetMeasValue(F->KQResList.GetLast(), rlTgDelta).trimmed());
    EXPECT_EQ(F->lbValue->text(), F->bnYAxis->Caption());
    EXPECT_NE(F->bnYAxis->Caption(), QStringLiteral("Y Axis")) << "the settings gave the captions";
    // Index axis: 0 .. n-1 widened.
    EXPECT_GT(F->DataScope->BottomAxis.Maximum, F->KQResList.Count() - 1);
    EXPECT_LT(F->DataScope->BottomAxis.Minimum, 0);

    // Test capacitance over the index, in pF.
    F->bnAxisClick(F->bnYAxis);
    // The list was opened from the Y label just before, so this choice goes to the Y axis.
    F->ItemSelector->lbItemsClick(Row(rlTestCapPar));
    // The simulated test object has about 1.2 nF.
    EXPECT_EQ(F->KQResList.Scaling(rlTestCapPar).Suffix, QStringLiteral(" nF"));
    EXPECT_TRUE(F->DataScope->LeftAxis.LabelText(1.2).endsWith(QStringLiteral(" nF")));
    EXPECT_TRUE(F->lbLast->text().endsWith(QStringLiteral("nF"))) << F->lbLast->text().toStdString();
    // The log keeps farads while the curve is drawn in the scaled unit: 1.2e-9 F in the log
    // becomes a point at 1.2 on the nF axis.
    EXPECT_NEAR(F->Series1().Points.back().y(), F->KQResList.GetLast() * 1e9, 1e-9);
    Run(2);
    EXPECT_TRUE(F->grab().save(TestOutputPath(QStringLiteral("KQLogFrame.png"))));

    // Hidden, the log still records; shown again it draws what it has.
    F->hide();
    const int points = F->Series1().Count();
    Run(3);
    EXPECT_EQ(F->Series1().Count(), points);
    // Compares log entries with the curve's points, which works because the two counts were equal
    // when the frame was hidden.
    EXPECT_EQ(F->KQResList.Count(), points + 3);
    F->show();
    EXPECT_EQ(F->Series1().Count(), points + 3);
}

TEST_F(KQLogFrameTest, ClearsOnceFiveSecondsAfterStartUp)
{
    F->show();
    StartMeasuring();
    // The waiting time runs from this message, not from the creation of the frame. Entries logged
    // before it stay until the clear.
    Send(wm_StartupFinished);
    const int n = F->KQResList.Count();
    Run(16);  // 4.8 s: not yet
    EXPECT_EQ(F->KQResList.Count(), n + 16);
    Run(1);   // 5.1 s: cleared, then the new result
    EXPECT_EQ(F->KQResList.Count(), 1);
    // Zero goes with no clear being due. The 20 steps that follow last 6 s, longer than the first
    // wait, so a second clear would show in the count.
    EXPECT_EQ(F->FClearCurveTicks, 0u);
    Run(20);
    EXPECT_EQ(F->KQResList.Count(), 21) << "only once";
}

TEST_F(KQLogFrameTest, NothingIsLoggedWithRecordingOffOrOnHold)
{
    F->show();
    StartMeasuring();
    const int n = F->KQResList.Count();
    QTest::mouseClick(F->cbRecord, Qt::LeftButton);
    ASSERT_FALSE(F->Recording());
    // Read after recording went off, as the base for checking that the five unrecorded results
    // leave the curve alone.
    const int points = F->Series1().Count();
    Run(5);
    EXPECT_EQ(F->KQResList.Count(), n);
    EXPECT_EQ(F->Series1().Count(), points) << "the curve stays";
    QTest::mouseClick(F->cbRecord, Qt::LeftButton);
    ASSERT_TRUE(F->Recording());
    Run(1);
    EXPECT_EQ(F->KQResList.Count(), n + 1);
    // Hold: nothing either.
    G->SetIsMeasuringStopped(true);
    // Sent by hand, so the message surely reaches the frame during the hold and the frame itself
    // has to refuse it.
    Send(wm_Calculated);
    EXPECT_EQ(F->KQResList.Count(), n + 1);
    G->SetIsMeasuringStopped(false);
    Send(wm_Calculated);
    // One entry from Run(1) and one from the message after the hold give n + 2; the message
    // refused during the hold is not made up for.
    EXPECT_EQ(F->KQResList.Count(), n + 2);
    // "Clear Curve".
    QTest::mouseClick(F->bnClrResCurve, Qt::LeftButton);
    EXPECT_EQ(F->KQResList.Count(), 0);
}

TEST_F(KQLogFrameTest, AxisChoiceAndTheClickThatClosedTheList)
{
    F->show();
    StartMeasuring();
    TItemSelector& s = *F->ItemSelector;
    // The label opens the list at its corner, the current quantity chosen.
    QTest::mouseClick(F->bnXAxis, Qt::LeftButton);
    ASSERT_TRUE(s.isVisible());
    // The tag tells which axis the list was opened for: 0 for X here, 1 for Y further down.
    EXPECT_EQ(s.Tag, 0);
    EXPECT_EQ(s.ItemQuantity(s.lbItems->currentRow()), int(rlIndex));
    EXPECT_EQ(s.pos(), F->bnXAxis->mapToGlobal(QPoint(20, 20)));
    EXPECT_EQ(s.width(), F->bnXAxis->width());
    // The constructor made the frame 360 high, and 360 * 3 / 2 = 540.
    EXPECT_EQ(s.height(), 540) << "one and a half times the frame";
    // A separator does nothing.
    const int blank = F->KQResList.MeasValList()->IndexOf(QString());
    // Separators are empty strings in the catalogue. Without this check a catalogue lacking them
    // would give row -1 and the next click would test something else.
    ASSERT_GE(blank, 0);
    s.lbItemsClick(blank);
    EXPECT_TRUE(s.isVisible());
    // Choosing "U rms" sets the axis, stores it and closes the list.
    s.lbItemsClick(Row(rlUEffRMS));
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(F->KQResList.XSelection, rlUEffRMS);
    EXPECT_EQ(F->bnXAxis->Caption(), KQMeasTexts().SrlUEff);
    // Stored at the moment of choosing, as the number of the quantity and not its text.
    EXPECT_EQ(Setting(QStringLiteral("XSelection")), QString::number(int(rlUEffRMS)));
    EXPECT_TRUE(F->DataScope->BottomAxis.LabelText(1).endsWith(QStringLiteral("V")));
    // A click right after does not open it again; half a second later it does.
    Clock.Advance(200);
    // Only 200 ms after the list closed, so the click is ignored. The next 400 ms bring it to 600
    // ms, past the half second.
    QTest::mouseClick(F->bnYAxis, Qt::LeftButton);
    EXPECT_FALSE(s.isVisible());
    Clock.Advance(400);
    QTest::mouseClick(F->bnYAxis, Qt::LeftButton);
    ASSERT_TRUE(s.isVisible());
    EXPECT_EQ(s.Tag, 1);
    // Losing the focus closes it; the closing click is ignored too.
    s.DoDeactivate();
    EXPECT_FALSE(s.isVisible());
    // The clock has not moved since the list closed. In use, a click on the label first takes the
    // focus from the open list, and the same click would open it again at once.
    QTest::mouseClick(F->bnYAxis, Qt::LeftButton);
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(F->KQResList.YSelection, rlTgDelta);
    // On a low screen the list's top stays above the screen's bottom edge.
    SetScreenSize(QSize(1280, 600));
    // Gets past the half second after the last closing, otherwise this click would be ignored as
    // well.
    Clock.Advance(600);
    QTest::mouseClick(F->bnXAxis, Qt::LeftButton);
    ASSERT_TRUE(s.isVisible());
    EXPECT_EQ(s.height(), 540);
    // The list keeps its full height and moves up instead: its top at 60 puts its bottom edge at
    // 600.
    EXPECT_EQ(s.y(), 600 - 540);
    s.DoDeactivate();

    // The stored choice is read with the first result of a new frame.
    TKQLogFrame other;
    // The same name leads to the same settings section, so this frame finds the X axis chosen
    // above.
    other.SetName(QStringLiteral("KQLogFrame1"));
    EXPECT_EQ(other.KQResList.XSelection, rlIndex);
    // This frame was not entered in the window list, so it gets its first result directly.
    SendMessage(other.Handle(), wm_Calculated, 0, 0);
    EXPECT_EQ(other.KQResList.XSelection, rlUEffRMS);
    EXPECT_EQ(other.bnXAxis->Caption(), KQMeasTexts().SrlUEff);
    EXPECT_FALSE(other.First);
}

TEST_F(KQLogFrameTest, AutoScaleKeepsOrFreesTheLeftAxis)
{
    F->show();
    StartMeasuring();
    ASSERT_TRUE(F->KQResList.AdjustYScale);
    QTest::mouseClick(F->sbAutoScale, Qt::LeftButton);
    EXPECT_FALSE(F->KQResList.AdjustYScale);
    // Limits set by hand as a marker: with automatic scaling off, two new results must leave them
    // as they are.
    F->DataScope->LeftAxis.SetMinMax(-5, 5);
    Run(2);
    EXPECT_EQ(F->DataScope->LeftAxis.Minimum, -5);
    EXPECT_EQ(F->DataScope->LeftAxis.Maximum, 5);
    QTest::mouseClick(F->sbAutoScale, Qt::LeftButton);
    EXPECT_TRUE(F->KQResList.AdjustYScale);
    Run(1);
    EXPECT_NE(F->DataScope->LeftAxis.Maximum, 5);
}

TEST_F(KQLogFrameTest, CatalogueTakenAgainAfterAUserModeOrLanguageChange)
{
    F->show();
    StartMeasuring();
    G->SetUserMode(usrExpert);
    QApplication::processEvents();
    // Compares addresses, not contents: the frame must point to the catalogue the global object
    // holds now, not to one from before the change.
    EXPECT_EQ(F->KQResList.MeasValList(), G->MeasValList.get());
    // Cleared by hand so that the check after the message shows the message setting it. The next
    // result then reads the settings and clears it again.
    F->First = false;
    Send(wm_LanguageChanged);
    EXPECT_TRUE(F->First);
    Run(1);
    EXPECT_FALSE(F->First);
}

TEST_F(KQLogFrameTest, SaveLogDataHoldsMeasuringWhileAsking)
{
    F->show();
    StartMeasuring();
    const QString file = Folders.Temp.File(QStringLiteral("MyLog.csv"));
    bool heldWhileAsked = false;
    // Runs while the dialog is being asked, which is the one moment when the temporary hold can be
    // seen; after the click the former state is back.
    Folders.Dialogs.Responder = [&](const TDialogRequest&) {
        heldWhileAsked = G->IsMeasuringStopped();
        return TDialogAnswer{int(mrOk), file};
    };
    const uint32_t t0 = TickCount();
    QTest::mouseClick(F->bnSaveResults, Qt::LeftButton);
    // The test does not advance the clock between the two readings, so the ticks must pass within
    // the handling of the click.
    EXPECT_GE(TicksSince(t0), 1000u);
    EXPECT_TRUE(heldWhileAsked);
    EXPECT_FALSE(G->IsMeasuringStopped()) << "the former state again";
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].Caption, QStringLiteral("Save Raw Data"));
    EXPECT_EQ(Requests()[0].Value, GetExeFolder() + QStringLiteral("Log.csv"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), F->KQResList.CsvText());
    // On hold before, on hold after.
    G->SetIsMeasuringStopped(true);
    Folders.Dialogs.Responder = [](const TDialogRequest&) { return TDialogAnswer{int(mrCancel), QString()}; };
    QTest::mouseClick(F->bnSaveResults, Qt::LeftButton);
    // Shows that the earlier state is restored rather than measuring simply released, and that
    // this also holds after a cancel.
    EXPECT_TRUE(G->IsMeasuringStopped());
}

namespace {

// Lowest byte first, whatever the host's own order: 0x11 gives the bytes 11 00 00 00.
QByteArray LE32(uint32_t v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    // The length is passed because the bytes may be zero, which would otherwise end the text
    // early.
    return QByteArray(b, 4);
}

void WriteBytes(const QString& File, const QByteArray& Bytes)
{
    QFile f(File);
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(Bytes);
}

}  // namespace

// Each case sets a known state, loads one file through the button and then checks one of two
// outcomes: everything taken over, or a message and nothing changed.
TEST_F(KQLogFrameTest, LoadsRawDataFilesWithTheirCompanions)
{
    F->show();
    T63xxDeviceAbstract* dev = MeasDevice;
    ASSERT_NE(dev, nullptr);
    // The count 3, then two groups of three words. The first group is what the raw data must hold
    // afterwards.
    const QByteArray dcsv3 = LE32(3) + LE32(0x11) + LE32(0x22) + LE32(0x33) + LE32(7) + LE32(8) + LE32(9);
    // The expected words come from the third field: 101, 102, 103.
    const QByteArray csv3 = "1,0,101,,,,,,0,201\r\n2,0,102,,,,,,0,202\r\n3,0,103,,,,,,0,203\r\n";
    const QString good =
        "[Settings]\r\nCn=5E-11\r\nRef.ShuntIdx=0\r\nRef.GainIdx=2\r\nTest.ShuntIdx=0\r\nTest.GainIdx=3\r\n";
    const struct {
        const char* Name;
        const char* File;
        QByteArray Data;
        QString Companion;  // "-": none
        bool Ok;
        std::vector<uint32_t> Words;
        const char* Message;  // start of the message shown
    } cases[] = {
        {"binary", "raw.DCSV", dcsv3, good, true, {0x11, 0x22, 0x33}, ""},
        {"binary, lower case", "raw.dcsv", dcsv3, good, true, {0x11, 0x22, 0x33}, ""},
        {"text", "raw.csv", csv3, good, true, {101, 102, 103}, ""},
        {"no companion: the present settings", "raw.csv", csv3, "-", true, {101, 102, 103}, ""},
        {"binary truncated", "raw.DCSV", LE32(10) + LE32(1) + LE32(2), good, false, {}, "It is not possible to open"},
        {"binary count beyond the file", "raw.DCSV", LE32(0x7FFFFFFF) + LE32(1), good, false, {},
         "It is not possible to open"},
        {"binary without words", "raw.DCSV", LE32(0), good, false, {}, "The file"},
        {"text count beyond the limit", "raw.csv", "1,0,5,,,,,,0,6\n2000000000,0,1\n", good, false, {},
         "It is not possible to open"},
        {"text with a broken word", "raw.csv", "1,0,five,,,,,,0,6\n", good, false, {}, "It is not possible to open"},
        {"a shunt range the sensor lacks", "raw.csv", csv3,
         "[Settings]\r\nRef.ShuntIdx=3\r\n", false, {}, "The settings of the raw data"},
        {"a gain beyond the stages", "raw.csv", csv3, "[Settings]\r\nTest.GainIdx=4\r\n", false, {},
         "The settings of the raw data"},
        {"a negative gain", "raw.csv", csv3, "[Settings]\r\nRef.GainIdx=-1\r\n", false, {},
         "The settings of the raw data"},
        {"a range that is no number", "raw.csv", csv3, "[Settings]\r\nTest.ShuntIdx=two\r\n", false, {},
         "The settings of the raw data"},
        {"a reference capacitance of 0", "raw.csv", csv3, "[Settings]\r\nCn=0\r\n", false, {},
         "The settings of the raw data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Empties the request list, so the counts checked below belong to this case alone.
        Folders.Dialogs.Clear();
        const QString file = Folders.Temp.File(QString::fromLatin1(c.File));
        const QString cfg = Folders.Temp.File(QStringLiteral("raw.cfg"));
        WriteBytes(file, c.Data);
        // The data files share the base name "raw" and so the same companion. Without the removal,
        // the case with no companion would find the one left by the case before.
        QFile::remove(cfg);
        if (c.Companion != QStringLiteral("-"))
            WriteBytes(cfg, c.Companion.toLatin1());
        // A known state before each load.
        G->SetEnableAutoRange(true);
        dev->SetGainREF(gnGain1);
        dev->SetGainTEST(gnGain1);
        TCalcSettings calc = G->CalcSettings();
        const int cap = int(calc.CapSwitch);
        // Differs from the 5E-11 in the good companion, so a value taken over and a value left
        // alone can be told apart.
        calc.RefComponent[cap] = 1e-10;
        G->SetCalcSettings(calc);
        if (G->RawData) {
            TRawDataLock l(*G->RawData);
            // A word that occurs in none of the files, so old contents are recognised after a
            // refused load.
            const uint32_t w = 0xABCD;
            G->RawData->AssignRawData(&w, 1);
        }
        // Only the file dialog gets the path; a message box is answered with its own default, so a
        // refusal does not stop the loop.
        Folders.Dialogs.Responder = [&](const TDialogRequest& r) {
            return r.Kind == TDialogKind::OpenFile ? TDialogAnswer{int(mrOk), file}
                                                   : TDialogAnswer{r.DefaultResult, {}};
        };
        QTest::mouseClick(F->bnLoadRawData, Qt::LeftButton);
        const std::vector<TDialogRequest> req = Requests();
        ASSERT_GE(req.size(), 1u);
        EXPECT_EQ(req[0].Kind, TDialogKind::OpenFile);
        // Checked ahead of the branch: the caption names the chosen file even when its load is
        // refused.
        EXPECT_EQ(F->Caption(), QStringLiteral("C Tan Delta [") + file + QLatin1Char(']'));
        std::vector<uint32_t> words;
        if (G->RawData) {
            TRawDataLock l(*G->RawData);
            words.assign(G->RawData->Data(), G->RawData->Data() + G->RawData->NrOfElements());
        }
        if (c.Ok) {
            EXPECT_EQ(req.size(), 1u) << "no message";
            EXPECT_EQ(words, c.Words);
            // Holds without a companion too: a successful load switches automatic ranging off.
            EXPECT_FALSE(G->EnableAutoRange());
            if (c.Companion != QStringLiteral("-")) {
                EXPECT_DOUBLE_EQ(G->CalcSettings().RefComponent[cap], 5e-11);
                EXPECT_EQ(dev->GainREF(), gnGain5);
                // The companion holds indexes, not factors: index 2 gives gnGain5 and index 3
                // gives gnGain10.
                EXPECT_EQ(dev->GainTEST(), gnGain10);
            } else {
                EXPECT_DOUBLE_EQ(G->CalcSettings().RefComponent[cap], 1e-10);
                EXPECT_EQ(dev->GainREF(), gnGain1);
            }
        } else {
            // The file dialog and then exactly one message.
            ASSERT_EQ(req.size(), 2u);
            EXPECT_TRUE(req[1].Text.startsWith(QString::fromLatin1(c.Message))) << req[1].Text.toStdString();
            // Nothing changed.
            EXPECT_EQ(words, std::vector<uint32_t>{0xABCD});
            // In the companion cases the data file itself is good, yet the old words and settings
            // stay. The companion therefore has to be checked before anything is taken over.
            EXPECT_TRUE(G->EnableAutoRange());
            EXPECT_DOUBLE_EQ(G->CalcSettings().RefComponent[cap], 1e-10);
            EXPECT_EQ(dev->GainREF(), gnGain1);
        }
    }
    // Cancel: nothing at all.
    Folders.Dialogs.Clear();
    Folders.Dialogs.Responder = [](const TDialogRequest&) { return TDialogAnswer{int(mrCancel), QString()}; };
    QTest::mouseClick(F->bnLoadRawData, Qt::LeftButton);
    // The single request is the file dialog itself; a cancel brings up no message.
    EXPECT_EQ(Requests().size(), 1u);
}
