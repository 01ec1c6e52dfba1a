// The calibration frame against the simulated unit on the manual clock: the
// internal run with its result rows and separators, wrong steps, readings
// off by 20 %, the factor backup, the safety stop when service mode is left,
// the settings, page 1, the keypad and the pictures of a running step list
// and of a result page.
#include "tests/service/KQCalibrationTestSupport.h"

#include "controls/gui/NumEdit.h"
#include "controls/gui/NumInput.h"
#include "controls/gui/SGNavigator.h"
#include "core/ControlGlobals.h"
#include "core/MathConsts.h"
#include "core/SIFormats.h"
#include "engine/KQMessages.h"
#include "platform/IniFile.h"
#include "platform/gui/Forms.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QFileInfo>
#include <QTest>

#include <cmath>

namespace {

struct KQCalibFrameTest : ::testing::Test, TCalibFixture {
    // Starts the internal run with the start button's entry.
    void StartInternal(const QString& Entry)
    {
        ShowPage(F->tsSeq);
        ChoosePopupEntry(F->bnCalibrationInt, Entry);
    }
    QStringList ResultRow(int Row) const { return F->sgMeas->GetRows(Row); }
};

}  // namespace

// A short step list with a blank row: result rows around one empty
// separator, one date per series, the finish message and the buttons back.
TEST_F(KQCalibFrameTest, InternalRunRecordsOneRowPerStepAroundSeparators)
{
    SetSteps(F->sgSeq, {QStringLiteral("300 mV;50 Hz;0;0;0;0;0;0;A"), QStringLiteral("150 mV;50 Hz;0;0;1;0;0;0;"),
                        QStringLiteral(";;;;;;;;"), QStringLiteral("150 mV;50 Hz;0;0;0;0;0;1;R")});
    StartInternal(QStringLiteral("Verification Start"));
    ASSERT_TRUE(F->Running());
    EXPECT_FALSE(F->ExtCalibration);
    EXPECT_EQ(Device().OpMode(), opCalAC);
    EXPECT_EQ(G->CalibrationMode.load(), calIntern);
    EXPECT_FALSE(G->EnableAutoRange());
    // Both start buttons only stop now.
    for (TPanelButton* b : {F->bnCalibrationInt, F->bnCalibrationExt}) {
        EXPECT_EQ(b->State(), 5);
        EXPECT_FALSE(b->Popup());
    }
    // The first step's values go to the source.
    ASSERT_TRUE(TickUntil(ssWaitMeas));
    EXPECT_DOUBLE_EQ(Device().DACVoltageEff(), 0.3);
    EXPECT_DOUBLE_EQ(Device().DACFrequency(), 50);
    EXPECT_EQ(Device().GainREF(), gnGain1);
    RunToEnd();
    ASSERT_FALSE(F->Running());
    EXPECT_TRUE(Messages().contains(QStringLiteral("Sequence finished")));
    // Rows 1 and 2, the separator, row 4; one date per series.
    ASSERT_EQ(F->sgMeas->RowCount(), 5);
    const QStringList r1 = ResultRow(1), r2 = ResultRow(2), r3 = ResultRow(3), r4 = ResultRow(4);
    EXPECT_EQ(r1[1], QStringLiteral("0.3"));
    EXPECT_EQ(r2[1], QStringLiteral("0.15"));
    EXPECT_EQ(r4[1], QStringLiteral("0.15"));
    EXPECT_EQ(r1[0], r2[0]);
    EXPECT_NE(r4[0], r1[0]);
    EXPECT_EQ(r3.join(QString()), QString());
    EXPECT_EQ(r1.mid(3, 3), (QStringList{"0", "0", "0"}));
    EXPECT_EQ(r2[5], QStringLiteral("1"));
    EXPECT_EQ(r4[9], QStringLiteral("1"));
    EXPECT_EQ(r1[21], QStringLiteral("A"));
    EXPECT_EQ(r4[21], QStringLiteral("R"));
    // The simulated inputs follow the source: readings at the applied value.
    EXPECT_NEAR(r1[11].toDouble(), 0.3, 0.3e-4);
    EXPECT_NEAR(r1[12].toDouble(), 0.3, 0.3e-4);
    EXPECT_NEAR(r1[16].toDouble(), 0, 100);
    EXPECT_TRUE(r1[20].endsWith(QStringLiteral(" Hz")));
    EXPECT_NEAR(r1[20].chopped(3).toDouble(), 50, 0.05);
    EXPECT_TRUE(F->sgMeas->Modified);
    EXPECT_EQ(F->sgMeas->FileName, QStringLiteral("TestResults Intern SNr WDBGHU.csv"));
    // Stopped: source at 0 V, measuring mode, automatic range, buttons back.
    EXPECT_EQ(Device().DACVoltageEff(), 0.0);
    EXPECT_EQ(Device().OpMode(), opMeasure);
    EXPECT_TRUE(G->EnableAutoRange());
    EXPECT_EQ(G->CalibrationMode.load(), calOff);
    EXPECT_EQ(F->bnCalibrationInt->StateMax(), 4);
    EXPECT_TRUE(F->bnCalibrationInt->Popup());
    EXPECT_TRUE(F->sgSeq->Options() & goEditing);
    // A second run appends after a separator.
    StartInternal(QStringLiteral("Verification Start"));
    RunToEnd();
    EXPECT_EQ(F->sgMeas->RowCount(), 5 + 1 + 2 + 1 + 1);
    EXPECT_EQ(ResultRow(5).join(QString()), QString());
}

// A row with an index that is not an integer (or outside the tables) aborts.
TEST_F(KQCalibFrameTest, WrongStepAbortsWithItsMessage)
{
    for (const QString& row : {QStringLiteral("300 mV;50 Hz;0;0;x;0;0;0;"), QStringLiteral("300 mV;50 Hz;0;0;7;0;0;0;")}) {
        Folders.Dialogs.Clear();
        SetSteps(F->sgSeq, {row});
        StartInternal(QStringLiteral("Verification Start"));
        Tick();
        EXPECT_FALSE(F->Running()) << row.toStdString();
        EXPECT_TRUE(Messages().contains(KQCalibTexts().SSequenceWrong)) << row.toStdString();
        EXPECT_EQ(F->sgMeas->RowCount(), 2);
        EXPECT_EQ(Device().DACVoltageEff(), 0.0);
    }
}

// A reading 20 % or more off the test value applies the values again; a
// zero test value stops without a message.
TEST_F(KQCalibFrameTest, ReadingOffAppliesTheValuesAgain)
{
    SetSteps(F->sgSeq, {QStringLiteral("300 mV;50 Hz;0;0;0;0;0;0;"), QStringLiteral("0 V;50 Hz;0;0;0;0;0;0;")});
    StartInternal(QStringLiteral("Verification Start"));
    ASSERT_TRUE(TickUntil(ssWaitMeas));
    // The source drops to 70 %: the next step sets the values again.
    Device().SetDACVoltageEff(0.21);
    Block();
    Block();
    Tick();
    EXPECT_EQ(F->SeqState(), ssSetValues);
    Tick();
    EXPECT_DOUBLE_EQ(Device().DACVoltageEff(), 0.3);
    EXPECT_EQ(F->SeqState(), ssWaitMeas);
    // The zero step ends the run quietly.
    Folders.Dialogs.Clear();
    RunToEnd();
    EXPECT_FALSE(F->Running());
    EXPECT_EQ(F->sgMeas->RowCount(), 2);
    EXPECT_FALSE(F->sgMeas->Cells(1, 1).isEmpty());
    EXPECT_FALSE(Messages().contains(QStringLiteral("Sequence finished")));
}

// "Calibration Start" begins from the default gain factors; the stop button
// restores those saved at the start. "Verification Start" keeps them; a run
// that ends by itself leaves the factors it ran with.
TEST_F(KQCalibFrameTest, FactorBackup)
{
    SetFactor(true, false, 1, 1.002, 0.0001);
    SetFactor(false, false, 2, 0.997, -0.0002);
    SetFactor(true, true, 0, 1.0004, 0.00003);
    SetSteps(F->sgSeq, {QStringLiteral("300 mV;50 Hz;0;0;0;0;0;0;")});
    StartInternal(QStringLiteral("Calibration Start"));
    ASSERT_TRUE(F->Running());
    EXPECT_EQ(GainFact(true, false, 1), 1.0);
    EXPECT_EQ(GainFact(false, false, 2), 1.0);
    EXPECT_EQ(GainFact(true, true, 0), 1.0004);  // shunts stay in an internal run
    EXPECT_EQ(G->CalFrequency(), 0.0);
    EXPECT_FALSE(G->CalcSettings().UseADCCompensation);
    // The factor grid shows the defaults.
    EXPECT_EQ(F->sgCal->Cells(5, 5), QStringLiteral("1"));  // Ref.Gains[1]
    Tick();
    QTest::mouseClick(F->bnCalibrationInt, Qt::LeftButton);
    EXPECT_FALSE(F->Running());
    EXPECT_EQ(GainFact(true, false, 1), 1.002);
    EXPECT_EQ(GainFact(false, false, 2), 0.997);
    EXPECT_EQ(F->sgCal->Cells(5, 5), QStringLiteral("1.002"));
    EXPECT_TRUE(G->CalcSettings().UseADCCompensation);
    EXPECT_FALSE(F->HasFactorBackup());

    StartInternal(QStringLiteral("Verification Start"));
    EXPECT_EQ(GainFact(true, false, 1), 1.002);
    RunToEnd();
    EXPECT_EQ(GainFact(true, false, 1), 1.002);

    StartInternal(QStringLiteral("Calibration Start"));
    RunToEnd();
    EXPECT_FALSE(F->Running());
    EXPECT_EQ(GainFact(true, false, 1), 1.0);  // the defaults it ran with
}

// Safety: leaving service mode stops the run as the stop button does; another
// tab in service mode keeps it going.
TEST_F(KQCalibFrameTest, LeavingServiceModeStopsTheRun)
{
    SetFactor(true, false, 0, 1.003, 0.0001);
    SetSteps(F->sgSeq, {QStringLiteral("300 mV;50 Hz;0;0;0;0;0;0;"), QStringLiteral("150 mV;50 Hz;0;0;1;0;0;0;")});
    StartInternal(QStringLiteral("Calibration Start"));
    ASSERT_TRUE(TickUntil(ssWaitMeas));
    EXPECT_EQ(GainFact(true, false, 0), 1.0);
    // Another page: the run goes on.
    F->PageControl1->SetActivePage(F->tsMeas);
    F->hide();
    Tick();
    EXPECT_TRUE(F->Running());
    // Out of service mode.
    G->InService = false;
    F->show();
    F->hide();
    EXPECT_FALSE(F->Running());
    EXPECT_EQ(Device().DACVoltageEff(), 0.0);
    EXPECT_EQ(Device().OpMode(), opMeasure);
    EXPECT_TRUE(G->EnableAutoRange());
    EXPECT_EQ(GainFact(true, false, 0), 1.003);
    // The step poll stops a run that somehow went on out of service mode.
    G->InService = true;
    StartInternal(QStringLiteral("Verification Start"));
    ASSERT_TRUE(F->Running());
    G->InService = false;
    Tick();
    EXPECT_FALSE(F->Running());
    EXPECT_EQ(Device().DACVoltageEff(), 0.0);
    // Destroying the frame during a run stops it too.
    G->InService = true;
    StartInternal(QStringLiteral("Calibration Start"));
    ASSERT_TRUE(TickUntil(ssWaitMeas));
    F.reset();
    EXPECT_EQ(Device().DACVoltageEff(), 0.0);
    EXPECT_EQ(GainFact(true, false, 0), 1.003);
}

// The program's close: the run stops, the modified grids are saved.
TEST_F(KQCalibFrameTest, ProgramClosingStopsAndSavesTheGrids)
{
    SetSteps(F->sgSeq, {QStringLiteral("300 mV;50 Hz;0;0;0;0;0;0;")});
    F->sgSeq->Modified = true;
    Folders.Dialogs.Responder = [this](const TDialogRequest& r) {
        TDialogAnswer a;
        a.Result = mrOk;
        if (r.Kind == TDialogKind::SaveFile)
            a.Value = Folders.Temp.File(QFileInfo(r.Value).fileName());
        return a;
    };
    StartInternal(QStringLiteral("Verification Start"));  // saves the modified step list first
    EXPECT_FALSE(F->sgSeq->Modified);
    RunWhile([this] { return F->sgMeas->Cells(1, 1).isEmpty(); });
    ASSERT_TRUE(F->sgMeas->Modified);
    F->sgSeq->SetCells(8, 1, QStringLiteral("A"));
    F->sgSeq->Modified = true;
    Folders.Dialogs.Clear();
    F->ProgramClosing();
    EXPECT_FALSE(F->Running());
    EXPECT_FALSE(F->sgMeas->Modified);
    EXPECT_TRUE(QFile::exists(Folders.Temp.File(QStringLiteral("TestResults Intern SNr WDBGHU.csv"))));
    int saves = 0;
    for (const TDialogRequest& r : Folders.Dialogs.Requests())
        saves += r.Kind == TDialogKind::SaveFile;
    EXPECT_EQ(saves, 2);
}

// [KQCalibration] and the four link sections round trip.
TEST_F(KQCalibFrameTest, SettingsRoundTrip)
{
    F->edIntSetupTime->SetValue(12);
    F->edExtSetupTime->SetValue(34);
    F->pnDatronDevice->SetState(1);
    F->PageControl1->SetActivePageIndex(6);
    F->PrologixIEEEController1->SetIPAddress(QStringLiteral("127.0.0.1"));
    F->PrologixIEEEController1->SetPort(4321);
    F->PC488Device1->SetGPIBAddress(5);
    F->StoreSettings();
    EXPECT_EQ(F->IntWaitTime, 12000u);
    EXPECT_EQ(F->ExtWaitTime, 34000u);
    EXPECT_EQ(F->DatronDevice(), 1);
    const TIniFile ini(KQWinCFGFileName);
    const QString s = QStringLiteral("KQCalibration");
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("IntWaitTime"), 0), 12000);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("ExtWaitTime"), 0), 34000);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("DatronDevice"), 0), 1);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("PageIndex"), 0), 6);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Datron.Prologix.Controller"), QStringLiteral("IPAddress")),
              QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Datron.GPIB.Device"), QStringLiteral("GPIBAddress"), 0), 5);
    for (const char* sec : {"Datron.Prologix.Device", "Datron.GPIB.Controller"})
        EXPECT_TRUE(ini.SectionExists(QString::fromLatin1(sec))) << sec;

    TKQCalibFrame other(*G);
    EXPECT_EQ(other.IntWaitTime, 30000u);
    other.LoadSettings();
    EXPECT_EQ(other.IntWaitTime, 12000u);
    EXPECT_EQ(other.ExtWaitTime, 34000u);
    EXPECT_EQ(other.DatronDevice(), 1);
    EXPECT_EQ(other.pnDatronDevice->State(), 1);
    EXPECT_EQ(other.PageControl1->ActivePageIndex(), 6);
    EXPECT_EQ(other.PrologixIEEEController1->IPAddress(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(other.PrologixIEEEController1->Port(), 4321);
    EXPECT_EQ(other.PC488Device1->GPIBAddress(), 5);
    EXPECT_EQ(other.edIntSetupTime->Value(), 12.0);
    EXPECT_EQ(other.Datron4700->GPIBDevice(), other.PrologixIEEEDevice1);
    // The shipped step lists: their layout, the hidden columns, the hint.
    EXPECT_EQ(other.sgSeq->ColCount(), 9);
    EXPECT_EQ(other.sgSeq->Cells(0, 0), QStringLiteral("TestVolt"));
    EXPECT_EQ(other.sgSeqExt->Cells(0, 0), QStringLiteral("TestCurr"));
    EXPECT_EQ(other.sgSeq->GetRows(0).join(QLatin1Char('|')),
              QStringLiteral("TestVolt|Frequency|Ref Shunt|RefShunt Gain|RefGain|TestShunt|TestShunt Gain|TestGain|Adj"));
    EXPECT_GT(other.sgSeq->RowCount(), 8);
    for (int c : {2, 3, 5, 6})
        EXPECT_LE(other.sgSeq->ColWidths(c), 0) << c;
    for (int c : {3, 6})
        EXPECT_LE(other.sgSeqExt->ColWidths(c), 0) << c;
    EXPECT_GT(other.sgSeqExt->ColWidths(2), 0);
    EXPECT_TRUE(other.sgSeq->toolTip().startsWith(QStringLiteral("Shunt Values\r\n0 - ")));
    EXPECT_DOUBLE_EQ(StrToFloatUnitValue(other.sgSeqExt->Cells(0, 3), QStringLiteral("A")), 50e-6);
}

// "AC Source Setup Time" (whole seconds up to 3600) keeps what is entered:
// 1500 and 3600 as typed, as loaded from the settings and as stored, never
// rounded to "2 ks" or to 4000 s beyond its maximum; a text typed without
// Return is what a page change stores.
TEST_F(KQCalibFrameTest, SetupTimeKeepsTheEnteredSeconds)
{
    ShowPage(F->tsSeq);
    for (const double s : {1500.0, 3600.0, 59.0}) {
        F->edIntSetupTime->setFocus();
        F->edIntSetupTime->selectAll();
        QTest::keyClicks(F->edIntSetupTime, QString::number(s));
        QTest::keyClick(F->edIntSetupTime, Qt::Key_Return);
        EXPECT_EQ(F->edIntSetupTime->Value(), s);
        EXPECT_EQ(F->edIntSetupTime->text(), QStringLiteral("%1 s").arg(s));
        F->edExtSetupTime->SetValue(s);
        EXPECT_EQ(F->edExtSetupTime->Value(), s);
        F->StoreSettings();
        EXPECT_EQ(F->IntWaitTime, uint32_t(s * 1000));
        EXPECT_EQ(F->ExtWaitTime, uint32_t(s * 1000));
        TKQCalibFrame other(*G);
        other.LoadSettings();
        EXPECT_EQ(other.edIntSetupTime->Value(), s);
        EXPECT_EQ(other.edExtSetupTime->Value(), s);
        other.StoreSettings();
        EXPECT_EQ(other.IntWaitTime, uint32_t(s * 1000));
    }
    // Typed, no Return, then another page: stored as shown.
    F->edIntSetupTime->setFocus();
    F->edIntSetupTime->selectAll();
    QTest::keyClicks(F->edIntSetupTime, QStringLiteral("1500"));
    const bool touch = TouchScreenInput;
    TouchScreenInput = true;  // leaving the field commits nothing
    const TRect tab = F->PageControl1->TabRect(F->tsNoise->TabIndex());
    QTest::mouseClick(F->PageControl1, Qt::LeftButton, {}, QPoint((tab.Left + tab.Right) / 2, (tab.Top + tab.Bottom) / 2));
    TouchScreenInput = touch;
    ASSERT_EQ(F->PageControl1->ActivePage(), F->tsNoise);
    EXPECT_EQ(F->IntWaitTime, 1500000u);
    EXPECT_EQ(TIniFile(KQWinCFGFileName).ReadInteger(QStringLiteral("KQCalibration"), QStringLiteral("IntWaitTime"), 0),
              1500000);
}

// The fields of page 1 to 3 reach the engine (degrees and percent stored as
// radians and fractions); the detection popup; the reset buttons.
TEST_F(KQCalibFrameTest, ParameterFieldsReachTheEngine)
{
    ShowPage(F->tsNoise);
    F->edStandard[0]->SetText(QStringLiteral("0.01"));
    F->edStandard[1]->SetText(QStringLiteral("40"));
    F->edStandard[2]->SetText(QStringLiteral("7"));
    F->edMinMax[2]->SetText(QStringLiteral("30"));
    F->edMixed[3]->SetText(QStringLiteral("0.5"));
    F->edRSV->SetText(QStringLiteral("0.04"));
    F->edCableCap[4]->SetText(QStringLiteral("120p"));
    F->edMinDeltaFreq->SetText(QStringLiteral("0.5"));
    QTest::mouseClick(F->bnAveraging, Qt::LeftButton);
    const double rad = KQMath::Pi / 180;
    {
        TKQResultsExt& R = *G->KQResults;
        std::lock_guard<TKQResultsExt> l(R);
        EXPECT_NEAR(R.AvgMinStdDev[0], 0.01 * rad, 1e-15);
        EXPECT_NEAR(R.AvgMinAccCount[0], 0.4, 1e-15);
        EXPECT_EQ(R.AvgDeep[0], 7);
        EXPECT_EQ(R.AvgTg->NrOfAverage(), 7);
        EXPECT_EQ(R.MinMaxPhiSensor->Size(), 30);
        EXPECT_NEAR(R.AvgPhiSensorMixed->ClearRange, 0.5 * rad, 1e-15);
        EXPECT_NEAR(R.CableParams[4].CapCoating, 120e-12, 1e-24);
        EXPECT_FALSE(R.EnableAveraging);
    }
    EXPECT_EQ(G->Ref->Rsv, 0.04);
    EXPECT_EQ(G->Test->Rsv, 0.04);
    EXPECT_EQ(G->Settings.MinDeltaFreq, 0.5);
    // Stored with the settings.
    EXPECT_EQ(TIniFile(KQWinCFGFileName).ReadFloat(QStringLiteral("Globals"), QStringLiteral("MinDeltaFreq"), 0), 0.5);

    ChoosePopupEntry(F->pnNoiseMode, QStringLiteral("->MinMax"));
    EXPECT_FALSE(G->AutoDetectNoiseReduction.load());
    EXPECT_TRUE(G->IsDetectPhiSensorMinMax.load());
    EXPECT_EQ(G->NoiseDetection(), ndMinMax);
    ChoosePopupEntry(F->pnNoiseMode, QStringLiteral("->Mixed"));
    EXPECT_TRUE(G->IsDetectPhiSensorMixed.load());
    EXPECT_FALSE(G->IsDetectPhiSensorMinMax.load());
    ChoosePopupEntry(F->pnNoiseMode, QStringLiteral("AutoDetection"));
    EXPECT_TRUE(G->AutoDetectNoiseReduction.load());
    EXPECT_EQ(G->NoiseDetection(), ndStandard);

    G->ResetMixedBuffer.store(false);
    QTest::mouseClick(F->bnResetFilters, Qt::LeftButton);
    EXPECT_TRUE(G->ResetMixedBuffer.load());

    // The diagnostics of each result while the page shows.
    G->SetHVOn();
    G->SetRefACVoltage(100);
    for (int i = 0; i < 3; ++i)
        Block();
    EXPECT_TRUE(F->lbDACFrequency->text().endsWith(QStringLiteral(" Hz")));
    EXPECT_TRUE(F->lbStatus->text().startsWith(QStringLiteral("WasStabilized ")));
    EXPECT_TRUE(F->cbNoiseRef->text().startsWith(QStringLiteral("Noise Ref ")));
    EXPECT_FALSE(F->lbNoiseMode->text().isEmpty());
    EXPECT_EQ(F->gbStandard->palette().color(QPalette::Window), ToQColor(clSilver));
}

// Fields the operator did not touch give the engine nothing back: their
// texts hold fewer digits than the engine's values, which would otherwise
// shift at every page change and start.
TEST_F(KQCalibFrameTest, UntouchedFieldsLeaveTheEngineValues)
{
    auto values = [this] {
        TKQResultsExt& R = *G->KQResults;
        std::lock_guard<TKQResultsExt> l(R);
        return std::vector<double>{R.AvgMinStdDev[0], R.AvgMinAccCount[0], R.AvgClearRange[0],
                                   double(R.MinMaxPhiSensor->MinStdDev), double(R.MinMaxPhiSensor->ClearRange()),
                                   R.AvgPhiSensorMixed->MinStdDev, R.AvgPhiSensorMixed->ClearRange,
                                   R.AvgPhiSensorMixedAbove->MinStdDev, R.CableParams[4].CapCoating};
    };
    {
        TKQResultsExt& R = *G->KQResults;
        std::lock_guard<TKQResultsExt> l(R);
        R.AvgMinStdDev[0] = 8e-5;
        R.AvgClearRange[0] = 0.07;
        R.CableParams[4].CapCoating = 1.0 / 3 * 1e-10;
    }
    const double rsv = 1.0 / 3 * 0.1;
    G->Ref->Rsv = rsv;
    G->Test->Rsv = rsv;
    F->DataToFields();
    const std::vector<double> before = values();
    ShowPage(F->tsSeq);
    ShowPage(F->tsNoise);
    F->FieldsToData();
    EXPECT_EQ(values(), before);
    EXPECT_EQ(G->Ref->Rsv, rsv);
    // A field the operator changed still gives its value.
    F->edStandard[3]->SetText(QStringLiteral("0.5"));
    F->FieldsToData();
    std::lock_guard<TKQResultsExt> l(*G->KQResults);
    EXPECT_NEAR(G->KQResults->AvgClearRange[0], 0.5 * KQMath::Pi / 180, 1e-15);
    EXPECT_EQ(G->KQResults->AvgMinStdDev[0], 8e-5);
}

// On a touch panel a step cell is edited on the keypad, labelled with the
// column's header.
TEST_F(KQCalibFrameTest, KeypadEditsAStepCell)
{
    TouchScreenInput = true;
    int opened = 0;
    TScopedModalHook hook([&](TForm* f) {
        auto* k = dynamic_cast<TNumInputForm*>(f);
        ASSERT_NE(k, nullptr);
        ++opened;
        f->show();
        for (const char* key : {"2", "5", "0", "OK"})
            QTest::mouseClick(k->Key(QString::fromLatin1(key)), Qt::LeftButton);
    });
    SetSteps(F->sgSeq, {QStringLiteral("300 mV;50 Hz;0;0;0;0;0;0;")});
    const bool ok = F->EditCellWithKeypad(F->sgSeq, 1, 1);
    TouchScreenInput = false;
    ASSERT_TRUE(ok);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(F->sgSeq->Modified);
    EXPECT_DOUBLE_EQ(StrToFloatUnitValue(F->sgSeq->Cells(1, 1), QStringLiteral("Hz")), 250);
    EXPECT_EQ(F->edNum->LabelStr(), QStringLiteral("Frequency"));
    EXPECT_EQ(F->edNum->UnitStr(), QStringLiteral("Hz"));
}

// "Check Datron" without a calibrator (no board, no adapter address) names
// the address and leaves the indicators; the start of an external run is
// refused.
TEST_F(KQCalibFrameTest, NoCalibrator)
{
    ShowPage(F->tsDatron);
    QTest::mouseClick(F->bnCheckDatron, Qt::LeftButton);
    EXPECT_TRUE(Messages().contains(QStringLiteral("Please check Address of Datron \r\nAddress must be 3")));
    EXPECT_EQ(F->bnDatronPresent->State(), 0);
    EXPECT_EQ(F->bnIEEE488->State(), 0);
    F->pnDatronDevice->SetState(1);
    F->FieldsToData();
    EXPECT_EQ(F->Datron4700->GPIBDevice(), F->PrologixIEEEDevice1);
    Folders.Dialogs.Clear();
    ShowPage(F->tsSeqExt);
    ChoosePopupEntry(F->bnCalibrationExt, QStringLiteral("Verification Start"));
    EXPECT_FALSE(F->Running());
    EXPECT_TRUE(Messages().contains(QStringLiteral("Sorry no Datron4700 is connected")));
}

// Pictures: a step list during a run (the running row highlighted) and a
// result page with its chart and statistics line; the factor grid.
TEST_F(KQCalibFrameTest, Pictures)
{
    F->show();
    ShowPage(F->tsSeq);
    SetSteps(F->sgSeq, {QStringLiteral("300 mV;50 Hz;0;0;0;0;0;0;"), QStringLiteral("150 mV;50 Hz;0;0;1;0;0;0;"),
                        QStringLiteral("150 mV;50 Hz;0;0;0;0;0;1;"), QStringLiteral(";;;;;;;;"),
                        QStringLiteral("60 mV;50 Hz;0;0;2;0;0;1;"), QStringLiteral("60 mV;50 Hz;0;0;1;0;0;2;")});
    ChoosePopupEntry(F->bnCalibrationInt, QStringLiteral("Verification Start"));
    RunWhile([this] { return F->actRow < 2; });
    ASSERT_TRUE(TickUntil(ssWaitMeas));
    Tick();
    const QImage running = F->grab().toImage();
    running.save(TestOutputPath(QStringLiteral("calibration_steps_running.png")));
    // The running row's cells carry the run colour.
    const TRect cell = F->sgSeq->CellRect(1, F->actRow);
    const QPoint inRow = F->sgSeq->mapTo(F.get(), QPoint(cell.Left + 2, cell.Top + 2));
    EXPECT_EQ(running.pixelColor(inRow), QColor(0, 128, 255));
    RunToEnd();
    EXPECT_NEAR(F->sgMeas->Cells(11, 1).toDouble(), 0.3, 0.3e-4);

    ShowPage(F->tsMeas);
    F->ctMeas->BuildSeries();
    F->grab();
    const QImage results = F->grab().toImage();
    results.save(TestOutputPath(QStringLiteral("calibration_results.png")));
    EXPECT_TRUE(F->lbChartStats->text().startsWith(QStringLiteral("Nr: 5 Min: "))) << F->lbChartStats->text().toStdString();
    EXPECT_EQ(F->ctMeas->XSelection(), 1);
    EXPECT_EQ(F->ctMeas->YSelection(), 15);

    ShowPage(F->tsCalData);
    F->grab().toImage().save(TestOutputPath(QStringLiteral("calibration_factors.png")));
    ShowPage(F->tsNoise);
    F->grab().toImage().save(TestOutputPath(QStringLiteral("calibration_noise.png")));
    ShowPage(F->tsDatron);
    F->grab().toImage().save(TestOutputPath(QStringLiteral("calibration_datron.png")));
    ShowPage(F->tsCable);
    F->grab().toImage().save(TestOutputPath(QStringLiteral("calibration_cable.png")));
    ShowPage(F->tsInfo);
    F->grab().toImage().save(TestOutputPath(QStringLiteral("calibration_info.png")));
}
