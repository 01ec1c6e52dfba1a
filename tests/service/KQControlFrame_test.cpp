// The hardware control frame against the simulated unit: the level display
// over a fixed result set and device state, the skip of a display that
// arrives during one, the range selection inside and beyond the shunts, the
// buttons disabled by automatic ranging, the source's sliders and the
// device's state reaching the frame through the engine's relay.
#include "tests/service/KQVoltageSelectorTestSupport.h"

#include "controls/gui/NumEdit.h"
#include "core/KQDData.h"

#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QTest>

namespace {

struct KQControlFrameTest : ::testing::Test, TServiceWindowFixture {
    std::unique_ptr<TControlFrame> F;
    KQControlFrameTest()
    {
        F = std::make_unique<TControlFrame>(*G);
        F->resize(800, 170);
        G->WinMsgList.load()->RegisterHWND(F->Handle());
        SendMessage(F->Handle(), wm_StartupFinished, 0, 0);
        F->show();
        Process();
    }
    ~KQControlFrameTest() override { F.reset(); }
};

}  // namespace

TEST_F(KQControlFrameTest, LevelDisplayOfAFixedResultSet)
{
    {
        std::lock_guard<TKQResultsExt> l(*G->CopyKQResults);
        RKQgDResults& v = G->CopyKQResults->Values;
        v.RefADCEff = 0.1234567;
        v.URefSensorDC = -0.002;
        v.TestADCEff = 1.5;
        v.UTestSensorDC = 0;
        v.RefADCMax = 4194304;  // half of the converter's full scale
        v.TestADCMax = 838860.8;
        v.Ueff_IIR = 1234.5;
        v.NoiseFreq[1][0] = 49.5;
        v.NoiseFreq[1][1] = 150.25;
    }
    G->SetConnection(cnUSTB);
    Device().SetDeviceStatus(0xA0B1C2);
    Device().SetDACFrequency(50);
    {
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        G->Ref->SetShuntIdx(1);
        G->Ref->SetGainIdx(2);
        G->Ref->Shunts[1]->GainInit = 2;
        G->Ref->Shunts[1]->GainFact = 1.23456;
        G->Ref->Gains[2]->GainInit = 5;
        G->Ref->Gains[2]->GainFact = 0.25;
        G->Test->SetShuntIdx(0);
        G->Test->SetGainIdx(0);
        G->Test->Shunts[0]->GainInit = 0.005;
        G->Test->Shunts[0]->GainFact = 1;
        G->Test->Gains[0]->GainInit = 1;
        G->Test->Gains[0]->GainFact = 1.00004;
    }
    {
        std::lock_guard<TUIDoubleData> l(*G->UIData);
        for (TDoubleData* d : {G->UIData->UData.get(), G->UIData->IData.get(), G->UIData->AmpData.get(),
                               G->UIData->MainsData.get()}) {
            d->SetNrOfValues(2000);
            d->NrOfValids = 1234;
        }
    }
    PostMessage(F->Handle(), wm_Calculated, 0, 0);
    Process();
    struct Row {
        QLabel* Label;
        const char* Text;
    };
    const Row rows[] = {
        {F->lbAC1, "123.457 mV"},
        {F->lbDC1, "-2.000 mV"},
        {F->lbAC2, "1500.000 mV"},
        {F->lbDC2, "0.000 mV"},
        {F->lbExitationN, "50.0 %"},
        {F->lbExitationX, "10.0 %"},
        {F->lbStatus, "0x00A0B1C2"},
        {F->lbACFact1, "1/(2*1.2346*5*0.25)"},
        {F->lbACFact2, "1/(0.005*1*1*1)"},
        {F->lbURMS_IIR, "1.235 kV"},
        {F->lbSize, "1234"},
        {F->lbDACFrequency, "50.000 Hz"},
        {F->lbNoiseRef, "49.500 Hz"},
        {F->lbNoiseTest, "150.250 Hz"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.Label->text(), QString::fromUtf8(r.Text)) << r.Label->objectName().toStdString();
    // Nothing is shown while measuring is on hold.
    G->SetIsMeasuringStopped(true);
    EXPECT_FALSE(F->ShowLevels());
    G->SetIsMeasuringStopped(false);
}

TEST_F(KQControlFrameTest, A1425ArrivingDuringADisplayIsSkipped)
{
    TControlFrame second(*G);
    int displays = 0;
    F->OnLevelDisplay = [&] {
        ++displays;
        // Another frame's and this frame's display while this one runs.
        SendMessage(second.Handle(), wm_Calculated, 0, 0);
        SendMessage(F->Handle(), wm_Calculated, 0, 0);
    };
    second.OnLevelDisplay = [&] { ++displays; };
    SendMessage(F->Handle(), wm_Calculated, 0, 0);
    EXPECT_EQ(displays, 1);
    // Once it ended, the next one is shown.
    F->OnLevelDisplay = [&] { ++displays; };
    SendMessage(second.Handle(), wm_Calculated, 0, 0);
    SendMessage(F->Handle(), wm_Calculated, 0, 0);
    EXPECT_EQ(displays, 3);
}

TEST_F(KQControlFrameTest, RangeSelectionInsideAndBeyondTheShunts)
{
    G->SetEnableAutoRange(false);
    Process();
    struct Case {
        bool Test;
        bool Beyond;
    };
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        TCurrentSensor& s = c.Test ? *G->Test : *G->Ref;
        const int shunts = s.LastShunt() + 1;
        const int state = c.Beyond ? shunts : 2;
        SCOPED_TRACE(::testing::Message() << (c.Test ? "DUT " : "REF ") << state);
        s.SetShuntIdx(0);
        FillAverage();
        Rec.Items.clear();
        TPanelButton* b = c.Test ? F->bnRangeDUT : F->bnRangeREF;
        if (c.Beyond) {
            b->SetState(state);
            F->bnRangeClick(c.Test);
        } else {
            ChoosePopupEntry(b, b->GetCaptionOf(state));
        }
        Process();
        const int range = c.Test ? Device().RangeTEST() : Device().RangeREF();
        if (!c.Beyond) {
            EXPECT_EQ(s.ShuntIdx(), state);
            EXPECT_EQ(range, 10 + state);
            EXPECT_EQ(c.Test ? Device().ShuntGainTEST() : Device().ShuntGainREF(), TFWGains(state % 4));
            EXPECT_EQ(SettingsBroadcasts(lpByNormalOp), 1);
        } else {
            // The last shunt's place, the shunt index kept, no broadcast.
            EXPECT_EQ(s.ShuntIdx(), 0);
            EXPECT_EQ(range, shunts - 1);
            EXPECT_EQ(SettingsBroadcasts(lpByNormalOp), 0);
        }
        EXPECT_LT(AveragedValues(), 20);
    }
    // Gains of the inputs and of the two auxiliary channels.
    ChoosePopupEntry(F->bnGainREF, QStringLiteral("x   2"));
    EXPECT_EQ(Device().GainREF(), gnGain2);
    ChoosePopupEntry(F->bnGainDUT, QStringLiteral("x   5"));
    EXPECT_EQ(Device().GainTEST(), gnGain5);
    ChoosePopupEntry(F->bnGainCh3, QStringLiteral("x  10"));
    EXPECT_EQ(Device().GainLINE(), gnGain10);
    ChoosePopupEntry(F->bnGainCh4, QStringLiteral("x   2"));
    EXPECT_EQ(Device().GainPA(), gnGain2);
}

TEST_F(KQControlFrameTest, AutomaticRangingDisablesRangeAndGainButtons)
{
    for (bool autoRange : {true, false, true}) {
        SCOPED_TRACE(autoRange);
        G->SetEnableAutoRange(autoRange);
        G->SettingsChanged(false, lpAutoRangeChanged);
        Process();
        EXPECT_EQ(F->cbEnableAutoRange->isChecked(), autoRange);
        for (TPanelButton* b : {F->bnRangeREF, F->bnRangeDUT, F->bnGainREF, F->bnGainDUT})
            EXPECT_EQ(b->isEnabled(), !autoRange) << b->objectName().toStdString();
        for (TPanelButton* b : {F->bnGainCh3, F->bnGainCh4, F->bnOpMode})
            EXPECT_TRUE(b->isEnabled());
    }
    // The check box switches it back.
    QTest::mouseClick(F->cbEnableAutoRange, Qt::LeftButton);
    EXPECT_FALSE(G->EnableAutoRange());
    EXPECT_TRUE(F->bnRangeREF->isEnabled());
}

TEST_F(KQControlFrameTest, SourceSlidersAndFields)
{
    // The amplitude bar also sends the REF gain of its button again.
    F->bnGainREF->SetState(gnGain5);
    Device().SetGainREF(gnGain1);
    F->tbACVoltage->setValue(12345);
    EXPECT_EQ(Device().DACAmplitude(), 12345u);
    EXPECT_EQ(Device().GainREF(), gnGain5);
    // The frequency bar in tenths of a hertz.
    F->tbFreq->setValue(505);
    EXPECT_DOUBLE_EQ(Device().DACFrequency(), 50.5);
    EXPECT_EQ(F->lbFreqPos->text(), QStringLiteral("50.5 Hz"));
    // The voltage field ends the automatic voltage.
    G->SetIsAutoVoltageActive(true);
    F->edVoltage->SetText(QStringLiteral("0.5 V"));
    EXPECT_DOUBLE_EQ(Device().DACVoltageEff(), 0.5);
    EXPECT_FALSE(G->IsAutoVoltageActive());
    // A regulation field goes to the settings and the file.
    F->edVPPart->SetText(QStringLiteral("7"));
    {
        std::lock_guard<std::recursive_mutex> g(G->SettingsFile.Lock());
        EXPECT_DOUBLE_EQ(G->Settings.RegVoltPPart, 7);
    }
    // A noise switch ends the automatic choice of the detection.
    G->AutoDetectNoiseReduction.store(true);
    F->cbMinMax->setChecked(true);
    EXPECT_FALSE(G->AutoDetectNoiseReduction.load());
    EXPECT_TRUE(G->IsDetectPhiSensorMinMax.load());
}

TEST_F(KQControlFrameTest, DeviceStateReachesTheFrameThroughTheEngine)
{
    Device().SetDACAmplitude(0x1A2B);
    Device().SetGainTEST(gnGain10);
    TMessage m{};
    m.Msg = wm_DeviceSettingsChanged;
    m.LParam = lpDACChanged;
    G->WndProc(m);
    Process();
    EXPECT_EQ(F->lbAmplitude->text(), QStringLiteral("0x1A2B"));
    EXPECT_EQ(F->bnGainDUT->State(), int(gnGain10));
    // A transfer step stays with the engine.
    Device().SetDACAmplitude(0x10);
    m.LParam = lpBlockReadWrite;
    G->WndProc(m);
    Process();
    EXPECT_EQ(F->lbAmplitude->text(), QStringLiteral("0x1A2B"));
}

TEST_F(KQControlFrameTest, ACalibrationModeEndsWithServiceMode)
{
    Device().SetOpMode(opMeasure);
    ChoosePopupEntry(F->bnOpMode, QStringLiteral("CAL. AC"));
    EXPECT_EQ(Device().OpMode(), opCalAC);
    Device().SetDACVoltageEff(0.5);
    // Still in service mode: a settings broadcast changes nothing.
    G->SettingsChanged(false, lpByNormalOp);
    Process();
    EXPECT_EQ(Device().OpMode(), opCalAC);
    // Service mode left: measuring again with the source at 0.
    G->InService = false;
    G->SettingsChanged(false, lpByNormalOp);
    Process();
    EXPECT_EQ(Device().OpMode(), opMeasure);
    EXPECT_DOUBLE_EQ(Device().DACVoltageEff(), 0.0);
    EXPECT_FALSE(ServiceCalibrationModeNoted());
    // A mode the operator chose back himself is not touched again.
    G->InService = true;
    ChoosePopupEntry(F->bnOpMode, QStringLiteral("CAL. DC"));
    ChoosePopupEntry(F->bnOpMode, QStringLiteral("MEASURE"));
    Device().SetOpMode(opCalOffset);
    EXPECT_FALSE(RestoreServiceMeasuringMode(*G));
    EXPECT_EQ(Device().OpMode(), opCalOffset);
}
