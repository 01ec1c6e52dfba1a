// ctest-labels: threads
// The external calibration run against the simulated GPIB-LAN adapter with
// its calibrator model on 127.0.0.1: the calibrator's current, frequency and
// output, the zero check, the ranges of each step, the result rows, the stop
// during the range wait and the safety stop; the calibrator's current drives
// the simulated unit's inputs.
#include "tests/service/KQCalibrationTestSupport.h"

#include "core/Format.h"
#include "links/NetWorkTools.h"
#include "platform/IniFile.h"
#include "tools/gpiblan/GpibLanSim.h"

#include <QTest>
#include <QTimer>

#include <cmath>

namespace {

struct KQCalibExtTest : ::testing::Test, TCalibFixture {
    TScopedReachableHosts Hosts;
    TGpibLanSim Sim;
    // Set while a test holds the wired current at a value of its own.
    double ForcedCurrent = -1;

    KQCalibExtTest()
    {
        EXPECT_TRUE(Sim.Start());
        // The adapter's address and the link come from the settings.
        {
            TIniFile ini(KQWinCFGFileName);
            ini.WriteString(QStringLiteral("Datron.Prologix.Controller"), QStringLiteral("IPAddress"),
                            QStringLiteral("127.0.0.1"));
            ini.WriteInteger(QStringLiteral("Datron.Prologix.Controller"), QStringLiteral("Port"), Sim.Port());
            ini.WriteInteger(QStringLiteral("KQCalibration"), QStringLiteral("DatronDevice"), 1);
            ini.WriteInteger(QStringLiteral("KQCalibration"), QStringLiteral("ExtWaitTime"), 5000);
            EXPECT_TRUE(ini.UpdateFile());
        }
        F->LoadSettings();
    }
    ~KQCalibExtTest() override
    {
        F.reset();
        Sim.Stop();
    }
    // The calibrator model has taken what the driver sent; its output
    // current then flows through the unit's inputs.
    void Wire()
    {
        const QByteArray value = FloatToStr(F->Datron4700->ACCurrent()).toLatin1();
        const bool on = F->Datron4700->PowerOn();
        WaitUntil([&] {
            const TGpibLanSim::TCalibrator c = Sim.Calibrator();
            return c.Output == on && (c.Function != 3 || c.Value == value || !F->Datron4700->RemoteActive());
        }, 3000);
        const TGpibLanSim::TCalibrator c = Sim.Calibrator();
        double i = c.Output && c.Function == 3 ? c.Value.toDouble() : 0;
        if (ForcedCurrent >= 0)
            i = ForcedCurrent;
        Device().SetSimExternalCurrent(i, c.Frequency.toDouble());
    }
    bool ExtTick()
    {
        Clock.Advance(200);
        Wire();
        Block();
        return F->PollTimer();
    }
    bool ExtTickUntil(TSeqStates State, int Limit = 40)
    {
        for (int i = 0; i < Limit && F->SeqState() != State && F->Running(); ++i)
            ExtTick();
        return F->SeqState() == State;
    }
    void StartExternal()
    {
        ShowPage(F->tsSeqExt);
        ChoosePopupEntry(F->bnCalibrationExt, QStringLiteral("Verification Start"));
    }
    QList<QByteArray> CalLines() const { return Sim.InstrumentLines(3); }
};

}  // namespace

TEST_F(KQCalibExtTest, RunDrivesTheCalibratorAndRecordsTheCurrents)
{
    SetSteps(F->sgSeqExt, {QStringLiteral("100 mA;50 Hz;0;0;0;2;0;0;A"), QStringLiteral("5 mA;50 Hz;1;0;1;3;0;1;R")});
    StartExternal();
    ASSERT_TRUE(F->Running()) << Messages().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(F->ExtCalibration);
    EXPECT_EQ(G->CalibrationMode.load(), calExtern);
    EXPECT_TRUE(G->ExternalACSource());
    EXPECT_EQ(G->NominalCapSwitch(), capExtern);
    EXPECT_EQ(G->ActConnection(), cnUSTA);
    EXPECT_EQ(Device().OpMode(), opMeasure);
    EXPECT_EQ(F->bnDatronPresent->State(), 1);

    // Row 1: the zero current, then the step's ranges and the test current.
    ASSERT_TRUE(ExtTickUntil(ssWaitForZero));
    ASSERT_TRUE(ExtTickUntil(ssWaitMeas));
    EXPECT_EQ(Device().RangeREF(), 0);
    EXPECT_EQ(Device().RangeTEST(), 2);
    EXPECT_EQ(Device().GainREF(), gnGain1);
    EXPECT_EQ(Device().GainTEST(), gnGain1);
    Wire();
    const TGpibLanSim::TCalibrator c = Sim.Calibrator();
    EXPECT_EQ(c.Function, 3);
    EXPECT_EQ(c.Value, QByteArray("0.1"));
    EXPECT_EQ(c.Frequency, QByteArray("50"));
    EXPECT_TRUE(c.Output);
    const QList<QByteArray> lines = CalLines();
    ASSERT_GE(lines.size(), 6);
    EXPECT_TRUE(lines.contains("F3R0M0.0007="));
    const qsizetype zero = lines.indexOf("F3R0M0.0007="), test = lines.indexOf("F3R0M0.1=");
    ASSERT_GE(test, 0);
    EXPECT_LT(zero, test);
    EXPECT_EQ(lines.indexOf("O1=", test) > test, true);
    EXPECT_TRUE(F->sbBar->Panel(0).startsWith(QStringLiteral("100 mA@50 Hz Ref:1"))) << F->sbBar->Panel(0).toStdString();
    ExtTick();
    EXPECT_EQ(F->sbBar2->Panel(0), F->sbBar->Panel(0));
    EXPECT_TRUE(F->sbBar2->Panel(1).startsWith(QStringLiteral("AC Source Setup Time ")));

    // Row 2: the zero check waits while the current is 1 mA or more.
    ASSERT_TRUE(ExtTickUntil(ssWaitForZero, 80));
    ForcedCurrent = 0.005;
    for (int i = 0; i < 4; ++i)
        ExtTick();
    EXPECT_EQ(F->SeqState(), ssWaitForZero);
    ForcedCurrent = -1;
    ASSERT_TRUE(ExtTickUntil(ssWaitMeas));
    EXPECT_EQ(Device().RangeREF(), 1);
    EXPECT_EQ(Device().RangeTEST(), 3);
    EXPECT_EQ(Device().GainREF(), gnGain2);
    EXPECT_EQ(Device().GainTEST(), gnGain2);

    // To the end.
    for (int i = 0; i < 200 && F->Running(); ++i) {
        if (F->SeqState() == ssWaitMeas && TicksSince(F->WaitStart()) >= 600 && TicksSince(F->WaitStart()) < F->ExtWaitTime)
            Clock.Advance(F->ExtWaitTime);
        ExtTick();
    }
    ASSERT_FALSE(F->Running());
    EXPECT_TRUE(Messages().contains(QStringLiteral("Sequence finished")));
    ASSERT_EQ(F->sgMeasExt->RowCount(), 3);
    const QStringList r1 = F->sgMeasExt->GetRows(1), r2 = F->sgMeasExt->GetRows(2);
    EXPECT_EQ(r1[1], QStringLiteral("0.1"));
    EXPECT_EQ(r1[2], QStringLiteral("50"));
    EXPECT_EQ(r1.mid(3, 3), (QStringList{"0", "0", "0"}));
    EXPECT_EQ(r1.mid(7, 3), (QStringList{"2", "0", "0"}));
    EXPECT_NEAR(r1[11].toDouble(), 0.1, 1e-5);
    EXPECT_NEAR(r1[12].toDouble(), 0.1, 1e-5);
    // The test current flows the other way: the phase shifted by 180 degrees.
    EXPECT_NEAR(r1[13].toDouble(), 0, 0.01);
    EXPECT_EQ(r1[21], QStringLiteral("A"));
    EXPECT_EQ(r2[1], QStringLiteral("0.005"));
    EXPECT_NEAR(r2[11].toDouble(), 0.005, 1e-6);
    EXPECT_EQ(r2[21], QStringLiteral("R"));
    EXPECT_EQ(F->sgMeasExt->FileName, QStringLiteral("TestResults Extern SNr WDBGHU.csv"));
    // Stopped: output and current off, the adapter back to local.
    EXPECT_TRUE(WaitUntil([&] { return Sim.Lines().contains("++loc ++lon 0 ++clr"); }));
    EXPECT_FALSE(Sim.Calibrator().Output);
    EXPECT_EQ(G->CalibrationMode.load(), calOff);
    EXPECT_TRUE(G->EnableAutoRange());
}

// Safety: leaving service mode mid-run switches the calibrator off and to
// local, and restores the factors saved at the start.
TEST_F(KQCalibExtTest, LeavingServiceModeSwitchesTheCalibratorOff)
{
    SetFactor(true, true, 0, 1.0011, 0.00002);
    SetSteps(F->sgSeqExt, {QStringLiteral("100 mA;50 Hz;0;0;0;2;0;0;A")});
    ShowPage(F->tsSeqExt);
    ChoosePopupEntry(F->bnCalibrationExt, QStringLiteral("Calibration Start"));
    ASSERT_TRUE(F->Running());
    EXPECT_EQ(GainFact(true, true, 0), 1.0);  // "Calibration Start": default shunt factors
    ASSERT_TRUE(ExtTickUntil(ssWaitMeas));
    Wire();
    ASSERT_TRUE(Sim.Calibrator().Output);
    G->InService = false;
    F->hide();
    EXPECT_FALSE(F->Running());
    EXPECT_TRUE(WaitUntil([&] { return !Sim.Calibrator().Output && Sim.Lines().contains("++loc ++lon 0 ++clr"); }));
    EXPECT_EQ(GainFact(true, true, 0), 1.0011);
    EXPECT_EQ(Device().OpMode(), opMeasure);
    EXPECT_TRUE(G->EnableAutoRange());
}

// A stop during the second the ranges get to settle ends the step there.
TEST_F(KQCalibExtTest, StopDuringTheRangeWait)
{
    // Both shunts of the reference input on one range number: the models
    // never reach shunt 1, so the step sets the ranges again and waits.
    {
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        G->Ref->Shunts[1]->SetIdx(0, gnGain1);
    }
    SetSteps(F->sgSeqExt, {QStringLiteral("5 mA;50 Hz;1;0;1;3;0;1;")});
    StartExternal();
    ASSERT_TRUE(ExtTickUntil(ssSetValues));
    // The operator presses the stop button while the step waits.
    Folders.Dialogs.Clear();
    Clock.Advance(200);
    Wire();
    Block();
    const uint32_t before = TickCount();
    QTimer::singleShot(0, F.get(), [this] { QTest::mouseClick(F->bnCalibrationExt, Qt::LeftButton); });
    EXPECT_TRUE(F->PollTimer());
    EXPECT_GE(TicksSince(before), 1000u);  // the step's second on the clock
    EXPECT_FALSE(F->Running());
    EXPECT_EQ(F->SeqState(), ssIdle);
    EXPECT_FALSE(Messages().contains(KQCalibTexts().SSequenceWrong));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(ExtTick());
    EXPECT_TRUE(WaitUntil([&] { return !Sim.Calibrator().Output; }));
}

// A test current above a range's peak current is named for each input, and
// the step goes on.
TEST_F(KQCalibExtTest, TestCurrentTooHighForARange)
{
    SetSteps(F->sgSeqExt, {QStringLiteral("1 mA;50 Hz;2;0;3;1;0;0;")});
    StartExternal();
    Folders.Dialogs.Clear();
    ExtTick();
    const QStringList m = Messages();
    EXPECT_TRUE(m.contains(QStringLiteral("Test Current 0.001 too high for Range 2 Gain 3")));
    EXPECT_EQ(m.size(), 1);  // the test range (0.1 ohm) takes it
    EXPECT_EQ(F->SeqState(), ssWaitForZero);
    QTest::mouseClick(F->bnCalibrationExt, Qt::LeftButton);
    EXPECT_FALSE(F->Running());
}
