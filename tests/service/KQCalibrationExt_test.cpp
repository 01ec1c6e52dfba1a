// ctest-labels: threads
// The external calibration run against the simulated GPIB-LAN adapter with
// its calibrator model on 127.0.0.1: the calibrator's current, frequency and
// output, the zero check, the ranges of each step, the result rows, the stop
// during the range wait and the safety stop; the calibrator's current drives
// the simulated unit's inputs.
#include "tests/service/KQCalibrationTestSupport.h"

#include "core/Format.h"
#include "core/StrTools.h"
#include "links/NetWorkTools.h"
#include "engine/KQRanges.h"
#include "platform/IniFile.h"
#include "tools/gpiblan/GpibLanSim.h"

#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <bit>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <set>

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
    // Ticks until the run ends (or Limit ticks); a settling wait elapses at once.
    void ExtRunToEnd(int Limit = 200)
    {
        for (int i = 0; i < Limit && F->Running(); ++i) {
            if (F->SeqState() == ssWaitMeas && TicksSince(F->WaitStart()) >= 600 &&
                TicksSince(F->WaitStart()) < F->ExtWaitTime)
                Clock.Advance(F->ExtWaitTime);
            ExtTick();
        }
    }
    // One tick with the adapter gone: no current flows any more.
    bool LostTick()
    {
        Clock.Advance(200);
        Device().SetSimExternalCurrent(0, 50);
        Block();
        return F->PollTimer();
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
    ExtRunToEnd();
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

// The adapter's link is cut in the middle of a step while the calibrator
// drives 100 mA: the run ends, and the stop's off cannot go out over the
// dead link. The operator is told that the output may still be on (the
// message, the status line) until the adapter answers again; then the off
// goes out and the calibrator is back in local control. The same after the
// stop button pressed on the dead link.
TEST_F(KQCalibExtTest, AnOffTheCutLinkDidNotTakeGoesOutWhenTheAdapterIsBack)
{
    const TKQCalibTexts& tx = KQCalibTexts();
    for (const bool stopButton : {false, true}) {
        SCOPED_TRACE(stopButton ? "stop button" : "lost in the step");
        SetSteps(F->sgSeqExt, {QStringLiteral("100 mA;50 Hz;0;0;0;2;0;0;A")});
        StartExternal();
        ASSERT_TRUE(F->Running());
        ASSERT_TRUE(ExtTickUntil(ssWaitMeas));
        Wire();
        ASSERT_TRUE(Sim.Calibrator().Output);
        ASSERT_EQ(Sim.Calibrator().Value, QByteArray("0.1"));
        Folders.Dialogs.Clear();
        // The cut: the connection goes, new ones are refused.
        ASSERT_TRUE(Sim.SetListening(false));
        Sim.DropConnections();
        ASSERT_TRUE(WaitUntil([&] { return Sim.OpenConnections() == 0; }));
        if (stopButton) {
            QTest::mouseClick(F->bnCalibrationExt, Qt::LeftButton);
            EXPECT_TRUE(Messages().isEmpty()) << Messages().join(QLatin1Char('|')).toStdString();
            LostTick();   // the next poll tells
            EXPECT_EQ(Messages(), QStringList{tx.SDatronOffPending});
        } else {
            for (int i = 0; i < 20 && F->Running(); ++i)
                LostTick();
            EXPECT_EQ(Messages(), QStringList{tx.SDatronLost + QStringLiteral("\r\n\r\n") + tx.SDatronOffPending});
        }
        EXPECT_FALSE(F->Running());
        EXPECT_TRUE(F->Datron4700->OffPending());
        EXPECT_EQ(F->sbBar2->Panel(0), tx.SDatronOffPendingLine);
        EXPECT_EQ(F->sbBar->Panel(0), tx.SDatronOffPendingLine);
        // Still cut: the next attempt finds nobody; the calibrator keeps its
        // output (it never heard the off).
        Clock.Advance(TKQCalibFrame::CalibratorOffRetryMs);
        LostTick();
        EXPECT_TRUE(F->Datron4700->OffPending());
        EXPECT_TRUE(Sim.Calibrator().Output);
        // The link is back: the next attempt switches the output off (once
        // its connection is made, on a later poll when it is not made at once).
        ASSERT_TRUE(Sim.SetListening(true));
        Sim.ClearRecord();
        Clock.Advance(TKQCalibFrame::CalibratorOffRetryMs);
        EXPECT_TRUE(WaitUntil([&] {
            if (F->Datron4700->OffPending())
                LostTick();
            return !Sim.Calibrator().Output && Sim.Lines().contains("++loc ++lon 0 ++clr");
        }, 60000));
        EXPECT_EQ(CalLines(), QList<QByteArray>{"O0="});
        EXPECT_FALSE(F->Datron4700->OffPending());
        EXPECT_EQ(F->sbBar2->Panel(0), tx.SDatronOffSent);
        // Nothing more goes out, no message more.
        Sim.ClearRecord();
        for (int i = 0; i < 3; ++i) {
            Clock.Advance(TKQCalibFrame::CalibratorOffRetryMs);
            LostTick();
        }
        EXPECT_EQ(Messages().size(), 1);
        EXPECT_TRUE(Sim.Lines().isEmpty());
        EXPECT_EQ(Sim.OpenConnections(), 0);
    }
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

// ---- the stored factors survive every run that is not accepted -----------------------------------

namespace {

// The factors of every shunt and gain stage of both inputs, and the
// calibration frequency, as bit patterns.
struct TStoredFactors {
    std::vector<uint64_t> Bits;
    bool operator==(const TStoredFactors&) const = default;
};

[[maybe_unused]] void PrintTo(const TStoredFactors& F, std::ostream* Out)
{
    *Out << F.Bits.size() << " values:";
    for (const uint64_t b : F.Bits)
        *Out << ' ' << QString::number(std::bit_cast<double>(b), 'g', 17).toStdString();
}

// Appends the factors of every shunt and gain stage of both inputs.
void AppendSensorFactors(TStoredFactors& F, const TCurrentSensor& Ref, const TCurrentSensor& Test)
{
    auto bits = [&](double v) { F.Bits.push_back(std::bit_cast<uint64_t>(v)); };
    for (const TCurrentSensor* s : {&Ref, &Test}) {
        for (const auto& a : s->Shunts) {
            bits(a->GainFact);
            bits(a->Phase);
            bits(a->PhaseExt);
        }
        for (const auto& a : s->Gains) {
            bits(a->GainFact);
            bits(a->Phase);
        }
    }
}

TStoredFactors ReadFactors(TKQGlobal& G)
{
    TStoredFactors f;
    f.Bits.push_back(std::bit_cast<uint64_t>(G.CalFrequency()));
    std::lock_guard<std::recursive_mutex> r(G.RangeLock());
    AppendSensorFactors(f, *G.Ref, *G.Test);
    return f;
}

QByteArray FileBytes(const QString& Name)
{
    QFile f(Name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The lines of After that differ from Before (for the failure message).
std::string ChangedLines(const QByteArray& Before, const QByteArray& After)
{
    const QList<QByteArray> b = Before.split('\n'), a = After.split('\n');
    std::string out;
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const QByteArray x = i < b.size() ? b[i] : QByteArray(), y = i < a.size() ? a[i] : QByteArray();
        if (x != y)
            out += "  " + x.trimmed().toStdString() + "  ->  " + y.trimmed().toStdString() + "\n";
    }
    return out;
}

// The factors of both inputs as a settings or calibration file holds them.
TStoredFactors FactorsInFile(const QString& File)
{
    TCurrentSensor ref(QStringLiteral("Ref"), 3, 4), test(QStringLiteral("Tst"), 5, 4);
    FillDefaultRanges(ref, test, true);
    ref.LoadSettings(File, QStringLiteral("RefSensor"));
    test.LoadSettings(File, QStringLiteral("TestSensor"));
    TStoredFactors f;
    AppendSensorFactors(f, ref, test);
    return f;
}

// The factors without the calibration frequency (the first entry).
TStoredFactors SensorPart(TStoredFactors F)
{
    F.Bits.erase(F.Bits.begin());
    return F;
}

// Each factor of A within 15 digits of B's.
void ExpectNearFactors(const TStoredFactors& A, const TStoredFactors& B, const char* What)
{
    ASSERT_EQ(A.Bits.size(), B.Bits.size()) << What;
    for (size_t i = 0; i < A.Bits.size(); ++i) {
        const double a = std::bit_cast<double>(A.Bits[i]), b = std::bit_cast<double>(B.Bits[i]);
        EXPECT_NEAR(a, b, 1e-14 * std::max(1.0, std::fabs(b))) << What << ", value " << i;
    }
}

// How a run ends without its factors being accepted.
enum TUnacceptedEnd {
    ueStopExternal,
    ueStopInternal,
    ueRefusedNoCalibrator,
    ueCalibratorLost,
    ueWrongFirstRowInternal,
    ueWrongLaterRowInternal,
    ueWrongFirstRowExternal,
    ueWrongLaterRowExternal,
    ueWrongRowAfterRangeWait,
    ueZeroTestValueInternal,
    ueZeroTestValueExternal,
    ueCalcCancelledThenStopInternal,
    ueCalcCancelledThenStopExternal,
    ueCalcAcceptedThenStopInternal,
    ueCalcAcceptedThenStopExternal,
    ueCalibratorGoneAfterCheck,
    // Runs that finish by itself ("Sequence finished") from the defaults.
    ueFinishedCalcCancelledInSearchInternal,
    ueFinishedCalcCancelledAtUseInternal,
    ueFinishedCalcCancelledAtUseExternal,
    ueFinishedCalcCancelledInSearchExternal,
    ueFinishedPermanentStoreCancelledInternal,
    ueFinishedNotCalculatedProgramEndInternal,
    ueFinishedNotCalculatedFrameDestroyedExternal,
    ueFinishedNotCalculatedServiceModeLeftInternal,
    ueSecondStartAfterFinishedThenStopInternal,
    // Both kinds of run: each keeps its own factors until its calculation
    // is accepted.
    ueBothFinishedInternalAcceptedExternalCancelled,
    ueBothFinishedExternalAcceptedInternalCancelledInASearch,
    ueInternalUncalculatedExternalAcceptedProgramEnd,
    ueInternalFinishedSavedToDeviceDuringExternalRun,
    // The folder as a kill leaves it is what the next start reads.
    ueKilledMidRunInternal,
    ueKilledAfterFinishedRunExternal,
    ueKilledAtUseQuestionInternal,
    ueKilledAtStoreQuestionExternal,
    ueFailedSaveToDeviceThenKilledOrEnded,
    ueEndCount
};

struct KQCalibFactorFilesTest : KQCalibExtTest {
    // Factors no default has on every shunt and gain stage, each with all
    // the digits the files keep (15), so the files give them back to the
    // last bit; the conditions of an external run, so that a run changes
    // nothing else that the settings file keeps. Everything stored.
    void PresetAndStore()
    {
        auto stored = [](double v) { return QString::number(v, 'g', 15).toDouble(); };
        {
            std::lock_guard<std::recursive_mutex> r(G->RangeLock());
            int n = 1;
            for (TCurrentSensor* s : {G->Ref.get(), G->Test.get()}) {
                for (auto& a : s->Shunts) {
                    a->GainFact = stored(1 + n / 3.0 * 1e-4);
                    a->Phase = stored(n / 7.0 * 1e-5);
                    a->PhaseExt = stored(n++ / 11.0 * 1e-6);
                }
                for (auto& a : s->Gains) {
                    a->GainFact = stored(1 - n / 3.0 * 1e-4);
                    a->Phase = stored(-n++ / 7.0 * 1e-5);
                }
            }
        }
        G->SetCalFrequency(stored(50 + 1 / 3.0));
        G->SetConnection(cnUSTA);
        G->SetNominalCapSwitch(capExtern);
        G->SetExternalACSource(true);
        G->SetMaxACVoltage(G->MaxACVoltage());  // no limit with an external source
        ASSERT_TRUE(G->StoreSettings());
        G->StoreCalibrationSettings();
        ASSERT_FALSE(FileBytes(KQWinCALFileName).isEmpty());
    }
    // The settings file and the calibration file equal those before the run.
    void ExpectFilesAsBefore(const QByteArray& Cfg, const QByteArray& Cal, const char* When)
    {
        const QByteArray cfg = FileBytes(KQWinCFGFileName), cal = FileBytes(KQWinCALFileName);
        EXPECT_TRUE(cfg == Cfg) << When << ", settings file:\n" << ChangedLines(Cfg, cfg);
        EXPECT_TRUE(cal == Cal) << When << ", calibration file:\n" << ChangedLines(Cal, cal);
    }
    // The operator's answers to the calculation: Yes to every report (Cancel
    // to report CancelReport, counted from 1) and OK (or Cancel) to both
    // questions, StoreAnswer (when not 0) to the second; reports and
    // questions are counted. A save dialog is cancelled.
    int Questions = 0;
    int Reports = 0;
    // Runs while a question (counted from 1) is open.
    std::function<void(int Question)> AtQuestion;
    void AnswerCalculation(int Answer, int CancelReport = 0, int StoreAnswer = 0)
    {
        Folders.Dialogs.Responder = [=, this](const TDialogRequest& r) {
            TDialogAnswer a;
            a.Result = r.DefaultResult;
            if (r.Kind == TDialogKind::Message && r.Buttons == mbYesNoCancel) {
                a.Result = ++Reports == CancelReport ? mrCancel : mrYes;
            } else if (r.Kind == TDialogKind::Message && r.Buttons == mbOKCancel) {
                a.Result = ++Questions == 2 && StoreAnswer ? StoreAnswer : Answer;
                if (AtQuestion)
                    AtQuestion(Questions);
            } else if (r.Kind == TDialogKind::SaveFile)
                a.Result = mrCancel;
            return a;
        };
    }
    ~KQCalibFactorFilesTest() override { Folders.Dialogs.Responder = nullptr; }
    // The program ends; a new one starts in the same folders and reads the
    // settings file and the calibration file.
    void Restart()
    {
        F.reset();
        G.reset();
        G = MakeSimGlobal();
    }
};

// The files of the settings folders (the logs aside).
std::map<QString, QByteArray> SettingsFolderFiles()
{
    std::map<QString, QByteArray> m;
    std::set<QString> dirs;
    for (const QString& f : {KQWinCFGFileName, KQWinCALFileName, KQWinORIFileName})
        dirs.insert(QFileInfo(f).absolutePath());
    for (const QString& d : dirs)
        for (const QFileInfo& f : QDir(d).entryInfoList(QDir::Files))
            if (f.suffix() != QLatin1String("log"))
                m[f.absoluteFilePath()] = FileBytes(f.absoluteFilePath());
    return m;
}

// The settings folders hold these files and no others (the logs aside).
void PutFolderFiles(const std::map<QString, QByteArray>& Files)
{
    for (const auto& [name, bytes] : SettingsFolderFiles())
        if (!Files.contains(name))
            QFile::remove(name);
    for (const auto& [name, bytes] : Files) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
}

struct KQCalibKeepFactorsTest : KQCalibFactorFilesTest, ::testing::WithParamInterface<TUnacceptedEnd> {
    // The folder as a kill leaves it at this moment.
    std::map<QString, QByteArray> Killed;
    void Kill() { Killed = SettingsFolderFiles(); }
    static QStringList Steps(bool External)
    {
        return External ? QStringList{QStringLiteral("100 mA;50 Hz;0;0;0;2;0;0;A"),
                                      QStringLiteral("5 mA;50 Hz;1;0;1;3;0;1;R")}
                        : QStringList{QStringLiteral("300 mV;50 Hz;0;0;0;0;0;0;"),
                                      QStringLiteral("150 mV;50 Hz;0;0;1;0;0;0;")};
    }
    void StartRun(bool External)
    {
        SetSteps(External ? F->sgSeqExt : F->sgSeq, Steps(External));
        ShowPage(External ? F->tsSeqExt : F->tsSeq);
        ChoosePopupEntry(External ? F->bnCalibrationExt : F->bnCalibrationInt, QStringLiteral("Calibration Start"));
        EXPECT_TRUE(F->Running());
    }
    // "Calibration Start" to "Sequence finished".
    void FinishRun(bool External)
    {
        StartRun(External);
        if (External)
            ExtRunToEnd();
        else
            RunToEnd();
        EXPECT_FALSE(F->Running());
        EXPECT_TRUE(F->AwaitsCalculation(External));
    }
    // "Calc Calibration " of the kind, answered as AnswerCalculation says.
    void Calculate(bool External, int Answer, int CancelReport = 0, int StoreAnswer = 0)
    {
        Reports = Questions = 0;
        AnswerCalculation(Answer, CancelReport, StoreAnswer);
        ShowPage(External ? F->tsMeasExt : F->tsMeas);
        ClickServiceButton(External ? F->bnCalcExtCalibration : F->bnCalcCalibration);
    }
    // Base with the shunts (or the gain stages) and the calibration frequency
    // of From.
    TStoredFactors WithKind(TStoredFactors Base, const TStoredFactors& From, bool Shunts) const
    {
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        size_t i = 1;
        for (const TCurrentSensor* s : {G->Ref.get(), G->Test.get()}) {
            for (size_t k = 0; k < 3 * s->Shunts.size(); ++k, ++i)
                if (Shunts)
                    Base.Bits[i] = From.Bits[i];
            for (size_t k = 0; k < 2 * s->Gains.size(); ++k, ++i)
                if (!Shunts)
                    Base.Bits[i] = From.Bits[i];
        }
        Base.Bits[0] = From.Bits[0];
        return Base;
    }
    void TwoKindsOrKill(TUnacceptedEnd End);
};

// Both kinds of run, one accepted and the other not; the folder as a kill
// leaves it during a run, after a finished run, with each question open and
// after a Save To Device that failed. Memory, both files and the next start
// end with the preset factors, or with the accepted kind's new ones beside
// the other kind's preset ones.
void KQCalibKeepFactorsTest::TwoKindsOrKill(TUnacceptedEnd End)
{
    PresetAndStore();
    // Both kinds of run switch the inversion off; it goes back with the last
    // kind put back, else an accepted calculation leaves it off.
    G->InverseSignal.store(true);
    const TStoredFactors preset = ReadFactors(*G);
    TStoredFactors expected = preset;
    // The kind whose calculation (or Save To Device) is accepted: true the
    // shunts, false the gain stages.
    std::optional<bool> accepted;
    bool sharedPutBack = false;  // the shared values go back though a kind was accepted
    switch (End) {
    case ueBothFinishedInternalAcceptedExternalCancelled: {
        FinishRun(false);
        FinishRun(true);
        Calculate(false, mrOk);
        EXPECT_EQ(Questions, 2);
        EXPECT_FALSE(F->AwaitsCalculation(false));
        EXPECT_TRUE(F->AwaitsCalculation(true));
        accepted = false;
        expected = WithKind(preset, ReadFactors(*G), false);
        // Cancel at "use the calibration values?".
        Calculate(true, mrCancel);
        EXPECT_EQ(Questions, 1);
        break;
    }
    case ueBothFinishedExternalAcceptedInternalCancelledInASearch:
        FinishRun(true);
        FinishRun(false);
        Calculate(true, mrOk);
        EXPECT_EQ(Questions, 2);
        accepted = true;
        expected = WithKind(preset, ReadFactors(*G), true);
        Calculate(false, mrOk, 2);
        EXPECT_EQ(Questions, 0);
        break;
    case ueInternalUncalculatedExternalAcceptedProgramEnd:
        FinishRun(false);
        FinishRun(true);
        Calculate(true, mrOk);
        EXPECT_EQ(Questions, 2);
        EXPECT_TRUE(F->AwaitsCalculation(false));
        accepted = true;
        expected = WithKind(preset, ReadFactors(*G), true);
        F->ProgramClosing();
        break;
    case ueInternalFinishedSavedToDeviceDuringExternalRun: {
        // "Save To Device" accepts what is shown: the finished run's default
        // gain stages; the running external kind keeps its shunts (and the
        // shared values) for its stop, in the factory copy as well.
        QFile program(Folders.Temp.File(QStringLiteral("kq6350")));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.close();
        FinishRun(false);
        StartRun(true);
        ASSERT_TRUE(ExtTickUntil(ssWaitMeas));
        ShowPage(F->tsCalData);
        ClickServiceButton(F->bnSaveCal);
        EXPECT_TRUE(F->Running());
        EXPECT_FALSE(F->AwaitsCalculation(false));
        accepted = false;
        expected = WithKind(preset, ReadFactors(*G), false);
        expected.Bits[0] = preset.Bits[0];
        sharedPutBack = true;
        ShowPage(F->tsSeqExt);
        QTest::mouseClick(F->bnCalibrationExt, Qt::LeftButton);
        break;
    }
    case ueKilledMidRunInternal:
        StartRun(false);
        ASSERT_TRUE(TickUntil(ssWaitMeas));
        Kill();
        QTest::mouseClick(F->bnCalibrationInt, Qt::LeftButton);
        break;
    case ueKilledAfterFinishedRunExternal:
        FinishRun(true);
        Kill();
        F->ProgramClosing();
        break;
    case ueKilledAtUseQuestionInternal:
        FinishRun(false);
        AtQuestion = [this](int Q) {
            if (Q == 1)
                Kill();
        };
        Calculate(false, mrCancel);
        break;
    case ueKilledAtStoreQuestionExternal:
        FinishRun(true);
        AtQuestion = [this](int Q) {
            if (Q == 2)
                Kill();
        };
        Calculate(true, mrOk, 0, mrCancel);
        break;
    case ueFailedSaveToDeviceThenKilledOrEnded:
        // The fixture's program file is not writable: the factory copy
        // cannot be written.
        FinishRun(false);
        ShowPage(F->tsCalData);
        ClickServiceButton(F->bnSaveCal);
        EXPECT_FALSE(QFileInfo::exists(KQWinORIFileName));
        EXPECT_TRUE(F->AwaitsCalculation(false));
        Kill();
        F->ProgramClosing();
        break;
    default:
        FAIL() << "no case for " << int(End);
    }
    AtQuestion = nullptr;
    const bool killed = !Killed.empty();
    EXPECT_EQ(killed, End >= ueKilledMidRunInternal);
    EXPECT_FALSE(F->Running());
    EXPECT_FALSE(F->AwaitsCalculation());
    EXPECT_EQ(expected == preset, !accepted);
    EXPECT_EQ(ReadFactors(*G), expected);
    // The files keep 15 digits: the accepted kind's new factors (their phases
    // taken through the grid's degrees) come back from them to within that;
    // the other kind's and the preset ones to the last bit.
    auto expectStored = [&](const TStoredFactors& Found, const char* What) {
        if (!accepted) {
            EXPECT_EQ(Found, expected) << What;
            return;
        }
        EXPECT_EQ(WithKind(Found, expected, *accepted), expected) << What;
        ExpectNearFactors(Found, expected, What);
    };
    auto inFile = [&](const QString& File) {
        TStoredFactors f = FactorsInFile(File);
        f.Bits.insert(f.Bits.begin(), expected.Bits[0]);
        return f;
    };
    expectStored(inFile(KQWinCFGFileName), "settings file");
    expectStored(inFile(KQWinCALFileName), "calibration file");
    if (QFileInfo::exists(KQWinORIFileName))
        expectStored(inFile(KQWinORIFileName), "factory copy");
    EXPECT_EQ(G->InverseSignal.load(), !accepted || sharedPutBack);
    F.reset();
    G.reset();
    if (killed) {
        PutFolderFiles(Killed);
        expectStored(inFile(KQWinCFGFileName), "settings file at the kill");
        expectStored(inFile(KQWinCALFileName), "calibration file at the kill");
    }
    const TStoredFactors inCfg = FactorsInFile(KQWinCFGFileName);
    G = MakeSimGlobal();
    const TStoredFactors restarted = ReadFactors(*G);
    EXPECT_EQ(SensorPart(restarted), inCfg);
    expectStored(restarted, "after the restart");
    std::lock_guard<std::recursive_mutex> r(G->RangeLock());
    std::printf("[ restart  ] %s: Ref.Shunts[0] %.17g, Ref.Gains[0] %.17g, CalFrequency %.17g\n",
                ::testing::UnitTest::GetInstance()->current_test_info()->name(), G->Ref->Shunts[0]->GainFact,
                G->Ref->Gains[0]->GainFact, G->CalFrequency());
}

}  // namespace

// A run that is stopped, refused or loses its calibrator, and a finished run
// whose calculation is cancelled or never made, leaves the factors of the
// inputs as they were, in memory and on disk: a restart in the same folders
// reads the preset factors to the last bit, and the settings and
// calibration files are the ones before the run.
TEST_P(KQCalibKeepFactorsTest, RestartReadsThePresetFactors)
{
    const TUnacceptedEnd end = GetParam();
    if (end > ueSecondStartAfterFinishedThenStopInternal) {
        TwoKindsOrKill(end);
        return;
    }
    const bool external =
        end != ueStopInternal && end != ueWrongFirstRowInternal && end != ueWrongLaterRowInternal &&
        end != ueZeroTestValueInternal && end != ueCalcCancelledThenStopInternal &&
        end != ueCalcAcceptedThenStopInternal && end != ueFinishedCalcCancelledInSearchInternal &&
        end != ueFinishedCalcCancelledAtUseInternal && end != ueFinishedPermanentStoreCancelledInternal &&
        end != ueFinishedNotCalculatedProgramEndInternal && end != ueFinishedNotCalculatedServiceModeLeftInternal &&
        end != ueSecondStartAfterFinishedThenStopInternal;
    if (end == ueWrongRowAfterRangeWait) {
        // Both shunts of the reference input on one range number: the unit
        // never reaches shunt 1, so the step sets the ranges again and waits.
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        G->Ref->Shunts[1]->SetIdx(0, gnGain1);
    }
    PresetAndStore();
    const TStoredFactors preset = ReadFactors(*G);
    QStringList steps = external ? QStringList{QStringLiteral("100 mA;50 Hz;0;0;0;2;0;0;A"),
                                               QStringLiteral("5 mA;50 Hz;1;0;1;3;0;1;R")}
                                 : QStringList{QStringLiteral("300 mV;50 Hz;0;0;0;0;0;0;"),
                                               QStringLiteral("150 mV;50 Hz;0;0;1;0;0;0;")};
    switch (end) {
    case ueWrongFirstRowInternal: steps[0] = QStringLiteral("300 mV;50 Hz;0;0;x;0;0;0;"); break;
    case ueWrongLaterRowInternal: steps[1] = QStringLiteral("150 mV;50 Hz;0;0;9;0;0;0;"); break;
    case ueWrongFirstRowExternal: steps[0] = QStringLiteral("100 mA;50 Hz;0;0;0;x;0;0;A"); break;
    case ueWrongLaterRowExternal: steps[1] = QStringLiteral("5 mA;50 Hz;1;0;1;9;0;1;R"); break;
    case ueWrongRowAfterRangeWait: steps = QStringList{QStringLiteral("5 mA;50 Hz;1;0;1;3;0;1;")}; break;
    case ueZeroTestValueInternal: steps[0] = QStringLiteral("0 V;50 Hz;0;0;0;0;0;0;"); break;
    case ueZeroTestValueExternal: steps[0] = QStringLiteral("0 mA;50 Hz;0;0;0;2;0;0;A"); break;
    default: break;
    }
    SetSteps(external ? F->sgSeqExt : F->sgSeq, steps);
    ShowPage(external ? F->tsSeqExt : F->tsSeq);
    F->StoreSettings();
    TPanelButton* button = external ? F->bnCalibrationExt : F->bnCalibrationInt;
    const QByteArray cfgBefore = FileBytes(KQWinCFGFileName), calBefore = FileBytes(KQWinCALFileName);
    if (end == ueRefusedNoCalibrator)
        Sim.Stop();
    bool calibratorGone = false;
    if (end == ueCalibratorGoneAfterCheck) {
        // The start has checked the calibrator (its link is open); the
        // adapter goes before anything else happens (inside the click: no
        // events run meanwhile).
        OnNextWallClockRead = [&] {
            EXPECT_TRUE(PollWithoutEvents(
                [&] { return Sim.OpenConnections() == 1 && Sim.Lines().contains("++auto 0"); }, 30000));
            EXPECT_TRUE(Sim.SetListening(false));
            Sim.DropConnections();
            calibratorGone = PollWithoutEvents([&] { return Sim.OpenConnections() == 0; }, 30000);
        };
    }
    Folders.Dialogs.Clear();
    ChoosePopupEntry(button, QStringLiteral("Calibration Start"));
    const QString wrong = KQCalibTexts().SSequenceWrong;

    switch (end) {
    case ueStopExternal:
    case ueStopInternal:
        ASSERT_TRUE(F->Running());
        EXPECT_NE(ReadFactors(*G), preset);  // the run's default factors
        ASSERT_TRUE(external ? ExtTickUntil(ssWaitMeas) : TickUntil(ssWaitMeas));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(F->Running());
        break;
    case ueRefusedNoCalibrator:
        EXPECT_FALSE(F->Running());
        EXPECT_EQ(Messages(), QStringList{QStringLiteral("Sorry no Datron4700 is connected")});
        EXPECT_EQ(ReadFactors(*G), preset);
        break;
    case ueCalibratorLost: {
        ASSERT_TRUE(F->Running());
        ASSERT_TRUE(ExtTickUntil(ssWaitMeas));
        EXPECT_EQ(F->bnDatronPresent->State(), 1);
        // The adapter goes while the run waits for its reading.
        Sim.Stop();
        for (int i = 0; i < 20 && F->Running(); ++i)
            LostTick();
        EXPECT_FALSE(F->Running());
        // The stop's off could not go out either: the message says so.
        EXPECT_EQ(Messages(), QStringList{QStringLiteral("Datron4700 does not answer\r\n\r\nSequence aborted!"
                                                         "\r\n\r\nThe output of the Datron4700 may still be on:\r\n"
                                                         "it is switched off as soon as the Datron4700 answers again.")});
        EXPECT_TRUE(F->Datron4700->OffPending());
        EXPECT_EQ(F->bnDatronPresent->State(), 0);
        EXPECT_EQ(F->Datron4700->ACCurrent(), 0.0);
        EXPECT_FALSE(F->Datron4700->PowerOn());
        EXPECT_EQ(G->CalibrationMode.load(), calOff);
        // Nothing more goes on.
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(LostTick());
        break;
    }
    case ueWrongFirstRowInternal:
    case ueWrongLaterRowInternal:
    case ueWrongFirstRowExternal:
    case ueWrongLaterRowExternal:
    case ueZeroTestValueInternal:
    case ueZeroTestValueExternal: {
        ASSERT_TRUE(F->Running());
        if (external)
            ExtRunToEnd();
        else
            RunToEnd();
        EXPECT_FALSE(F->Running());
        const bool zero = end == ueZeroTestValueInternal || end == ueZeroTestValueExternal;
        EXPECT_EQ(Messages(), zero ? QStringList() : QStringList{wrong});
        // A later row comes after the first one's result.
        const bool later = end == ueWrongLaterRowInternal || end == ueWrongLaterRowExternal;
        EXPECT_EQ(IsBlankStr(F->MeasGrid()->Cells(1, 1)), !later);
        break;
    }
    case ueWrongRowAfterRangeWait: {
        ASSERT_TRUE(ExtTickUntil(ssSetValues));
        // The step row is edited while the ranges settle.
        Clock.Advance(200);
        Wire();
        Block();
        QTimer::singleShot(0, F.get(), [this] { F->sgSeqExt->SetCells(5, 1, QStringLiteral("x")); });
        EXPECT_TRUE(F->PollTimer());
        EXPECT_FALSE(F->Running());
        EXPECT_EQ(Messages(), QStringList{wrong});
        break;
    }
    case ueCalcCancelledThenStopInternal:
    case ueCalcCancelledThenStopExternal:
    case ueCalcAcceptedThenStopInternal:
    case ueCalcAcceptedThenStopExternal: {
        ASSERT_TRUE(external ? ExtTickUntil(ssWaitMeas) : TickUntil(ssWaitMeas));
        const bool accept = end == ueCalcAcceptedThenStopInternal || end == ueCalcAcceptedThenStopExternal;
        AnswerCalculation(accept ? mrOk : mrCancel);
        // The engineer presses "Calc Calibration " during the run, then stops it.
        ShowPage(external ? F->tsMeasExt : F->tsMeas);
        ClickServiceButton(external ? F->bnCalcExtCalibration : F->bnCalcCalibration);
        EXPECT_TRUE(F->Running());
        ShowPage(external ? F->tsSeqExt : F->tsSeq);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(F->Running());
        std::printf("[ calc     ] %s during the run: %d questions asked\n", accept ? "accepted" : "cancelled",
                    Questions);
        break;
    }
    case ueCalibratorGoneAfterCheck:
        EXPECT_TRUE(calibratorGone);
        EXPECT_FALSE(F->Running());
        EXPECT_EQ(Messages(), QStringList{QStringLiteral("Sorry no Datron4700 is connected")});
        break;
    default: {
        // The run finishes by itself with the defaults it ran with, stored.
        ASSERT_TRUE(F->Running());
        if (external)
            ExtRunToEnd();
        else
            RunToEnd();
        ASSERT_FALSE(F->Running());
        ASSERT_TRUE(Messages().contains(QStringLiteral("Sequence finished")));
        EXPECT_NE(ReadFactors(*G), preset);
        // The files keep the factors of before the run until its calculation
        // is accepted.
        EXPECT_EQ(FactorsInFile(KQWinCFGFileName), SensorPart(preset));
        EXPECT_TRUE(F->AwaitsCalculation());
        // Another service page and back: the calculation is still allowed.
        F->hide();
        ShowPage(external ? F->tsMeasExt : F->tsMeas);
        EXPECT_TRUE(F->AwaitsCalculation());
        EXPECT_NE(ReadFactors(*G), preset);
        TPanelButton* calc = external ? F->bnCalcExtCalibration : F->bnCalcCalibration;
        EXPECT_TRUE(calc->isEnabled());
        // The frame's own settings keep the page shown: the step list's, as
        // before the run.
        auto backToSteps = [&] { ShowPage(external ? F->tsSeqExt : F->tsSeq); };
        switch (end) {
        case ueFinishedCalcCancelledInSearchInternal:
            // The first correction accepted, Cancel in the second search.
            AnswerCalculation(mrOk, 2);
            ClickServiceButton(calc);
            EXPECT_EQ(Reports, 2);
            EXPECT_EQ(Questions, 0);
            break;
        case ueFinishedCalcCancelledInSearchExternal:
            AnswerCalculation(mrOk, 2);
            ClickServiceButton(calc);
            EXPECT_GE(Reports, 1);
            EXPECT_EQ(Questions, 0);
            break;
        case ueFinishedCalcCancelledAtUseInternal:
        case ueFinishedCalcCancelledAtUseExternal:
            // Every correction accepted, Cancel at "use the calibration values?".
            AnswerCalculation(mrCancel);
            ClickServiceButton(calc);
            EXPECT_GE(Reports, 1);
            EXPECT_EQ(Questions, 1);
            break;
        case ueFinishedPermanentStoreCancelledInternal:
            // OK to "use", Cancel to "store permanently".
            AnswerCalculation(mrOk, 0, mrCancel);
            ClickServiceButton(calc);
            EXPECT_EQ(Questions, 2);
            break;
        case ueFinishedNotCalculatedProgramEndInternal:
            // The main window's close (button or signal) calls this first.
            backToSteps();
            AnswerCalculation(mrOk);
            F->ProgramClosing();
            break;
        case ueFinishedNotCalculatedFrameDestroyedExternal:
            backToSteps();
            F.reset();
            break;
        case ueFinishedNotCalculatedServiceModeLeftInternal:
            backToSteps();
            G->InService = false;
            F->hide();
            break;
        case ueSecondStartAfterFinishedThenStopInternal:
            // A second "Calibration Start" keeps the backup of before the
            // first run, and its stop puts that back.
            backToSteps();
            ChoosePopupEntry(button, QStringLiteral("Calibration Start"));
            ASSERT_TRUE(F->Running());
            ASSERT_TRUE(F->HasFactorBackup());
            EXPECT_EQ(std::bit_cast<uint64_t>(F->FactorBackup.CalFrequency), preset.Bits[0]);
            ASSERT_TRUE(TickUntil(ssWaitMeas));
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_FALSE(F->Running());
            break;
        default:
            FAIL() << "no case for " << int(end);
        }
        if (Reports + Questions > 0)
            backToSteps();
        if (F) {
            EXPECT_FALSE(F->AwaitsCalculation());
            // A cancel leaves the backup at the factors of before the run.
            if (F->HasFactorBackup()) {
                EXPECT_EQ(std::bit_cast<uint64_t>(F->FactorBackup.CalFrequency), preset.Bits[0]);
            }
        }
        std::printf("[ finished ] %d reports, %d questions\n", Reports, Questions);
        break;
    }
    }
    EXPECT_EQ(ReadFactors(*G), preset);
    EXPECT_EQ(Device().DACVoltageEff(), 0.0);
    ExpectFilesAsBefore(cfgBefore, calBefore, "after the run");

    F.reset();
    G.reset();
    ExpectFilesAsBefore(cfgBefore, calBefore, "after the close");
    EXPECT_EQ(FactorsInFile(KQWinCFGFileName), SensorPart(preset));
    EXPECT_EQ(FactorsInFile(KQWinCALFileName), SensorPart(preset));
    G = MakeSimGlobal();
    EXPECT_TRUE(ReadFactors(*G) == preset);
    {
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        std::printf("[ restart  ] %s: Ref.Shunts[0] %.17g/%.17g/%.17g, Ref.Gains[0] %.17g/%.17g, Test.Shunts[2] "
                    "%.17g, CalFrequency %.17g\n",
                    ::testing::UnitTest::GetInstance()->current_test_info()->name(), G->Ref->Shunts[0]->GainFact,
                    G->Ref->Shunts[0]->Phase, G->Ref->Shunts[0]->PhaseExt, G->Ref->Gains[0]->GainFact,
                    G->Ref->Gains[0]->Phase, G->Test->Shunts[2]->GainFact, G->CalFrequency());
    }
}

// A run that finishes by itself and whose calculation is accepted stores the
// new factors: both files hold them and a restart reads them.
TEST_F(KQCalibFactorFilesTest, CompletedAndAcceptedRunStoresItsFactors)
{
    PresetAndStore();
    const TStoredFactors preset = ReadFactors(*G);
    SetSteps(F->sgSeq, {QStringLiteral("300 mV;50 Hz;0;0;0;0;0;0;"), QStringLiteral("150 mV;50 Hz;0;0;1;0;0;0;")});
    ShowPage(F->tsSeq);
    ChoosePopupEntry(F->bnCalibrationInt, QStringLiteral("Calibration Start"));
    ASSERT_TRUE(F->Running());
    RunToEnd();
    ASSERT_FALSE(F->Running());
    EXPECT_TRUE(Messages().contains(QStringLiteral("Sequence finished")));
    AnswerCalculation(mrOk);
    ShowPage(F->tsMeas);
    ClickServiceButton(F->bnCalcCalibration);
    EXPECT_EQ(Questions, 2);
    EXPECT_FALSE(F->AwaitsCalculation());  // the close puts nothing back
    const TStoredFactors accepted = ReadFactors(*G);
    EXPECT_NE(accepted, preset);
    // The calibration file takes the factors through the grid's text (the
    // phases in degrees): the last digit may differ from the settings file.
    const TStoredFactors inCfg = FactorsInFile(KQWinCFGFileName), inCal = FactorsInFile(KQWinCALFileName);
    ExpectNearFactors(inCal, inCfg, "calibration file against the settings file");
    ExpectNearFactors(inCfg, SensorPart(accepted), "settings file against the accepted factors");
    EXPECT_NE(inCal, SensorPart(preset));
    Restart();
    const TStoredFactors restarted = ReadFactors(*G);
    EXPECT_EQ(SensorPart(restarted), inCfg);
    ExpectNearFactors(restarted, accepted, "restart against the accepted factors");
}

namespace {

std::vector<TUnacceptedEnd> AllUnacceptedEnds()
{
    std::vector<TUnacceptedEnd> v;
    for (int e = ueStopExternal; e < ueEndCount; ++e)
        v.push_back(TUnacceptedEnd(e));
    return v;
}

std::string EndName(const ::testing::TestParamInfo<TUnacceptedEnd>& Info)
{
    static const char* const names[] = {"StopDuringExternalRun",
                                        "StopDuringInternalRun",
                                        "RefusedStartWithoutCalibrator",
                                        "CalibratorStoppedMidRun",
                                        "WrongFirstStepRowInternal",
                                        "WrongLaterStepRowInternal",
                                        "WrongFirstStepRowExternal",
                                        "WrongLaterStepRowExternal",
                                        "StepRowWrongAfterTheRangeWait",
                                        "ZeroTestValueInternal",
                                        "ZeroTestValueExternal",
                                        "CalcCancelledThenStopInternal",
                                        "CalcCancelledThenStopExternal",
                                        "CalcAcceptedThenStopInternal",
                                        "CalcAcceptedThenStopExternal",
                                        "CalibratorGoneBetweenCheckAndReset",
                                        "FinishedCalcCancelledInASearchInternal",
                                        "FinishedCalcCancelledAtUseInternal",
                                        "FinishedCalcCancelledAtUseExternal",
                                        "FinishedCalcCancelledInASearchExternal",
                                        "FinishedPermanentStoreCancelledInternal",
                                        "FinishedNotCalculatedProgramEndInternal",
                                        "FinishedNotCalculatedFrameDestroyedExternal",
                                        "FinishedNotCalculatedServiceModeLeftInternal",
                                        "SecondStartAfterFinishedThenStopInternal",
                                        "BothFinishedInternalAcceptedExternalCancelled",
                                        "BothFinishedExternalAcceptedInternalCancelledInASearch",
                                        "InternalUncalculatedExternalAcceptedProgramEnd",
                                        "InternalFinishedSavedToDeviceDuringExternalRun",
                                        "KilledMidRunInternal",
                                        "KilledAfterFinishedRunExternal",
                                        "KilledAtUseQuestionInternal",
                                        "KilledAtStoreQuestionExternal",
                                        "FailedSaveToDeviceThenKilledOrEnded"};
    static_assert(std::size(names) == ueEndCount);
    return names[Info.param];
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Ends, KQCalibKeepFactorsTest,
                         ::testing::ValuesIn(AllUnacceptedEnds()),
                         EndName);
