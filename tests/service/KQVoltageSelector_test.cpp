// The voltage selector against the simulated unit: the slider mapping of the
// three modes in both orientations and directions, the 30 ms throttle on the
// manual clock, the range and gain buttons, the range buttons' items, the
// maximum voltage field per model, the window position kept on the screen,
// the high-voltage button's safety and the pictures.
#include "tests/service/KQVoltageSelectorTestSupport.h"

#include "controls/gui/NumEdit.h"
#include "platform/IniFile.h"

#include <QLabel>
#include <QSlider>
#include <QTest>

#include <cmath>

namespace {

// Drives a voltage selector window against the simulated unit and compares its controls with the
// set points in G and the state of the device. Create() builds the window, shows it and runs the
// event loop, so posted messages are delivered before a test looks at the fields. Tests then act
// either on the controls or directly on G and the device; the second way needs Refresh() or
// Process() before the window is read. The window holds a reference to G, so the destructor drops
// W first and the base fixture ends the unit afterwards.
struct KQVoltageSelectorTest : ::testing::Test, TServiceWindowFixture {
    std::unique_ptr<TKQVoltageSelector> W;
    TKQVoltageSelector& Create()
    {
        W = std::make_unique<TKQVoltageSelector>(*G);
        W->show();
        Process();
        return *W;
    }
    ~KQVoltageSelectorTest() override { W.reset(); }
};

// The unit in a calibration mode (no simulation flag, so that the device's
// mode counts), with the source at Frequency.
void CalibrationMode(TKQGlobal& G, double Frequency)
{
    G.Simulation = false;
    MeasDevice->SetOpMode(opCalAC);
    // The operating mode is opCalAC even for the DC cases; a frequency of 0 alone makes the
    // selector treat it as DC calibration.
    MeasDevice->SetDACFrequency(Frequency);
}

}  // namespace

TEST_F(KQVoltageSelectorTest, SliderMappingOverModesAndOrientations)
{
    const double maxAC = G->MaxACVoltage();
    ASSERT_GT(maxAC, 0);
    // Full scale stays an integer because slider positions are integers. With an odd value, fs / 2
    // and fs - fs / 2 differ by one step, which is why the vertical and horizontal expectations
    // are written differently.
    const int fs = int(Device().DACFullScale());
    const double acsMax = Device().ACSMaxVoltageEff();
    ASSERT_GT(fs, 0);
    ASSERT_GT(acsMax, 0);
    QLabel title, value;
    struct Case {
        const char* Mode;
        Qt::Orientation Orientation;
        int ShownPosition;    // for a quarter of the range set
        int Position;         // moved to
        double Voltage;       // read back
        const char* Title;
        int Minimum, Maximum;
    };
    // A vertical slider counts from the top, so positions are mirrored in measuring and AC
    // calibration. With a maximum of 2000 V, a quarter (500 V) shows at 1000 - 250 = 750, and
    // position 600 reads back as 400/1000 of the maximum, 800 V; horizontally it is 1200 V. In DC
    // calibration a position reads back as thousandths of a volt with its sign, in both
    // orientations: -2000 gives -2.0.
    const Case cases[] = {
        {"measuring", Qt::Vertical, 750, 600, 0.4 * maxAC, "AC Voltage", 0, 1000},
        {"measuring", Qt::Horizontal, 250, 600, 0.6 * maxAC, "AC Voltage", 0, 1000},
        {"AC calibration", Qt::Vertical, fs - fs / 4, fs / 2, double(fs - fs / 2) / fs * acsMax, "Calibration Ueff", 0,
         fs},
        {"AC calibration", Qt::Horizontal, fs / 4, fs / 2, acsMax * (fs / 2) / fs, "Calibration Ueff", 0, fs},
        {"DC calibration", Qt::Vertical, fs - fs / 4, -2000, -2.0, "Calibration DC", -fs, fs},
        {"DC calibration", Qt::Horizontal, fs / 4, 3000, 3.0, "Calibration DC", -fs, fs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Mode) + (c.Orientation == Qt::Vertical ? " vertical" : " horizontal"));
        // CalibrationMode() clears the simulation flag, so each case first returns to simulated
        // measuring; otherwise a calibration case would leak into the next one.
        G->Simulation = true;
        MeasDevice->SetOpMode(opMeasure);
        QSlider s(c.Orientation);
        // A range that differs from the measuring scale of 0 to 1000, so the limits checked below
        // must have been set by the track bar functions.
        s.setRange(0, 1024);
        const QString mode = QString::fromLatin1(c.Mode);
        if (mode == QLatin1String("measuring")) {
            G->SetRefACVoltage(maxAC / 4);
        } else {
            CalibrationMode(*G, mode == QLatin1String("DC calibration") ? 0 : 50);
            Device().SetDACAmplitude(uint32_t(fs / 4));
        }
        // Set point -> slider.
        ShowVoltageTrackBar(*G, &title, &value, &s);
        EXPECT_EQ(s.value(), c.ShownPosition);
        // Slider -> voltage, twice: the same answer from the same position.
        for (int call = 0; call < 2; ++call) {
            // The first round also reads once before the slider is moved, so the result for
            // c.Position must not depend on an earlier reading.
            if (call == 0) {
                const double v0 = VoltageFromTrackBar(*G, &title, &value, &s);
                (void)v0;
            }
            s.setValue(c.Position);
            EXPECT_NEAR(VoltageFromTrackBar(*G, &title, &value, &s), c.Voltage, 1e-9) << "call " << call;
            EXPECT_EQ(s.minimum(), c.Minimum);
            EXPECT_EQ(s.maximum(), c.Maximum);
            EXPECT_EQ(title.text(), QString::fromLatin1(c.Title));
        }
        if (mode == QLatin1String("DC calibration")) {
            // The label carries the opposite sign of the returned voltage: position -2000 returns
            // -2.0 and shows "2 VDC", position 3000 shows "-3 VDC".
            EXPECT_EQ(value.text(), QString::number(-c.Voltage) + QStringLiteral(" VDC"));
        }
    }
    G->Simulation = true;
    // The measuring value label: three decimals with the prefix.
    MeasDevice->SetOpMode(opMeasure);
    // 1234.5 V is 1.2345 kV, which has one decimal too many and must be rounded up to 1.235.
    G->SetRefACVoltage(1234.5);
    QSlider s(Qt::Vertical);
    ShowVoltageTrackBar(*G, &title, &value, &s);
    EXPECT_EQ(value.text(), QStringLiteral("1.235 kV"));
    EXPECT_EQ(s.tickInterval(), 100);
    EXPECT_EQ(s.singleStep(), 1);
    EXPECT_EQ(s.pageStep(), 20);
}

TEST_F(KQVoltageSelectorTest, SliderMovesInside30msReachTheSetPointOnce)
{
    TKQVoltageSelector& w = Create();
    const double maxAC = G->MaxACVoltage();
    // The positions below are thousandths of the maximum, so the test makes sense only on this
    // scale.
    ASSERT_EQ(w.tbVoltScale->maximum(), 1000);
    w.tbVoltScale->setValue(500);  // accepted
    EXPECT_NEAR(G->RefACVoltage(), 0.5 * maxAC, 1e-6);
    Clock.Advance(29);
    w.tbVoltScale->setValue(400);  // inside 30 ms: ignored
    EXPECT_NEAR(G->RefACVoltage(), 0.5 * maxAC, 1e-6);
    // Now 30 ms have passed since the accepted move but only 1 ms since the ignored one. If an
    // ignored move restarted the waiting time, the move to 300 would be lost too. Position 300 on
    // the vertical slider means (1000 - 300) / 1000 = 0.7 of the maximum.
    Clock.Advance(1);
    w.tbVoltScale->setValue(300);  // 30 ms after the accepted one
    EXPECT_NEAR(G->RefACVoltage(), 0.7 * maxAC, 1e-6);
    // The reference field follows with the next refresh.
    G->SettingsChanged(false, lpByNormalOp);
    // The settings broadcast reaches the window through the event loop, so the reference field is
    // current only after this.
    Process();
    EXPECT_NEAR(w.edRefVoltage->Value(), 0.7 * maxAC, 1e-6);
}

TEST_F(KQVoltageSelectorTest, RangeSelectionInsideAndBeyondTheShunts)
{
    TKQVoltageSelector& w = Create();
    const int refShunts = G->Ref->LastShunt() + 1;
    const int testShunts = G->Test->LastShunt() + 1;
    // State 1 has to be a real shunt for the first case; with a single shunt it would already lie
    // beyond the end.
    ASSERT_GE(refShunts, 2);
    struct Case {
        bool Test;
        int State;
    };
    // States count from 0, so a state equal to the number of shunts is the first one past the last
    // shunt.
    for (const Case& c : {Case{false, 1}, Case{true, 1}, Case{false, refShunts}, Case{true, testShunts}}) {
        const int shunts = c.Test ? testShunts : refShunts;
        SCOPED_TRACE(::testing::Message() << (c.Test ? "DUT " : "REF ") << c.State);
        TCurrentSensor& s = c.Test ? *G->Test : *G->Ref;
        // Starting from shunt 0 makes a move to 1 visible and shows that a choice beyond the
        // shunts leaves the index alone.
        s.SetShuntIdx(0);
        G->SetEnableAutoRange(true);
        // Delivers the broadcasts of the preparation before the recorder is cleared; otherwise
        // they would be counted as the button's own.
        Process();
        FillAverage();
        Rec.Items.clear();
        TPanelButton* b = c.Test ? w.bnRangeDUT : w.bnRangeREF;
        b->SetState(c.State);
        // The handler takes the chosen range from the button's state, so SetState() has to come
        // first.
        w.bnRangeClick(c.Test);
        Process();
        const int range = c.Test ? Device().RangeTEST() : Device().RangeREF();
        if (c.State < shunts) {
            EXPECT_EQ(s.ShuntIdx(), c.State);
            // The fixture gave shunt i the range number 10 + i and the gain i % 4, so state 1 must
            // arrive at the device as range 11 with TFWGains(1).
            EXPECT_EQ(range, 10 + c.State);
            EXPECT_EQ(c.Test ? Device().ShuntGainTEST() : Device().ShuntGainREF(), TFWGains(c.State % 4));
            EXPECT_EQ(SettingsBroadcasts(lpByNormalOp), 1);
        } else {
            // Beyond the shunts only the device's range changes, to 8; the sensor keeps shunt 0
            // and no settings broadcast goes out.
            EXPECT_EQ(s.ShuntIdx(), 0);
            EXPECT_EQ(range, 8);
            EXPECT_EQ(SettingsBroadcasts(lpByNormalOp), 0);
        }
        EXPECT_FALSE(G->EnableAutoRange());
        // Either choice must drop the 20 values averaged in the old range, since they would
        // otherwise mix with those of the new one.
        EXPECT_LT(AveragedValues(), 20);
    }
    // The gains are chosen from their lists and end automatic ranging.
    G->SetEnableAutoRange(true);
    Process();
    EXPECT_EQ(w.bnAutoRange->Caption(), QStringLiteral("Auto"));
    // The entry is found by its text, so the padding blanks belong to it.
    ChoosePopupEntry(w.bnGainREF, QStringLiteral("x   5"));
    EXPECT_EQ(Device().GainREF(), gnGain5);
    EXPECT_FALSE(G->EnableAutoRange());
    ChoosePopupEntry(w.bnGainDUT, QStringLiteral("x  10"));
    EXPECT_EQ(Device().GainTEST(), gnGain10);
    Process();
    EXPECT_EQ(w.bnAutoRange->Caption(), QStringLiteral("Manual "));
    QTest::mouseClick(w.bnAutoRange, Qt::LeftButton);
    EXPECT_TRUE(G->EnableAutoRange());
}

TEST_F(KQVoltageSelectorTest, ShuntButtonItemsAndHighestState)
{
    TPanelButton b;
    {
        // The shunts' names are changed and read under the range lock, which guards them against
        // other threads.
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        G->Ref->Shunts[0]->Name = QStringLiteral("0.005 \u03A9 (3-15 A)");
        FillShuntButton(&b, *G->Ref);
    }
    const int n = G->Ref->LastShunt() + 1;
    ASSERT_EQ(b.StateCount(), n);
    // An item is the quoted name followed by a comma and -1, while GetCaptionOf() below returns
    // the bare name.
    EXPECT_EQ(b.CaptionItems()[0], QStringLiteral("\"0.005 \u03A9 (3-15 A)\",-1"));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(b.GetCaptionOf(i), G->Ref->Shunts[size_t(i)]->Name);
    EXPECT_EQ(b.StateMax(), n - 1);
    // A second filling replaces the items.
    FillShuntButton(&b, *G->Test);
    // Items appended instead of replaced would give the sum of both sensors' shunts here.
    EXPECT_EQ(b.StateCount(), G->Test->LastShunt() + 1);
}

TEST_F(KQVoltageSelectorTest, MaximumVoltageFieldPerModelAndSimulation)
{
    TKQVoltageSelector& w = Create();
    struct Case {
        const char* Name;
        int Model;
        bool Simulation;
        TFWOPMode Mode;
        double Max;
    };
    const double acs = Device().ACSMaxVoltageEff();
    // A negative Max is only a marker. The real figure is asked of G inside the loop, after the
    // model has been set.
    const double system = -1;  // the model's system maximum
    const Case cases[] = {
        {"simulated 6350", 6350, true, opMeasure, 6000000},
        {"simulated 6390", 6390, true, opMeasure, system},
        {"6350 measuring", 6350, false, opMeasure, system},
        {"6350 AC calibration", 6350, false, opCalAC, acs},
        {"simulated 6350 in AC calibration", 6350, true, opCalAC, 6000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        G->KQModel = c.Model;
        G->Simulation = c.Simulation;
        Device().SetOpMode(c.Mode);
        // Model and simulation are written straight into G's fields, so the window has to be told
        // to read them again.
        w.Refresh();
        const double max = c.Max < 0 ? G->MaxSystemACVoltage() : c.Max;
        EXPECT_DOUBLE_EQ(w.edMaxACVoltage->Max(), max);
        // One decimal can be off by at most half a step, hence the tolerance of 0.05.
        EXPECT_DOUBLE_EQ(w.edRefVoltage->Max(), max);
        // The field shows the smaller of the set maximum and its own (one decimal).
        EXPECT_NEAR(w.edMaxACVoltage->Value(), std::min(G->MaxACVoltage(), max), 0.05);
        EXPECT_EQ(w.bnOpMode->State(), int(c.Mode));
    }
    G->KQModel = 6350;
    G->Simulation = true;
}

TEST_F(KQVoltageSelectorTest, StoredPositionFarOffTheScreenIsPulledBack)
{
    {
        TIniFile ini(KQWinCFGFileName);
        ini.WriteInteger(QStringLiteral("Toolbox"), QStringLiteral("Left"), 5000);
        ini.WriteInteger(QStringLiteral("Toolbox"), QStringLiteral("Top"), -400);
        // The window reads its position while it is constructed, so the file has to be written
        // before Create().
        ASSERT_TRUE(ini.UpdateFile());
    }
    TKQVoltageSelector& w = Create();
    // A quarter of the window's width stays visible at the right edge of the fixture's 1280 pixel
    // screen: a window 400 wide would stand at 1180. The negative top becomes 0.
    EXPECT_EQ(w.x(), 1280 - w.width() / 4);
    EXPECT_EQ(w.y(), 0);
    // A position on the screen stays; the close stores it.
    w.move(100, 200);
    w.close();
    TIniFile ini(KQWinCFGFileName);
    // The default of -1 makes a missing entry fail the test.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Toolbox"), QStringLiteral("Left"), -1), 100);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Toolbox"), QStringLiteral("Top"), -1), 200);
    W.reset();
    TKQVoltageSelector again(*G);
    EXPECT_EQ(again.pos(), QPoint(100, 200));
}

TEST_F(KQVoltageSelectorTest, HighVoltageButtonSafety)
{
    bool on = false, blocked = true;
    QStringList log;
    TKQVoltageSelector& w = Create();
    // The seams capture the local variables by reference, so changing on or blocked takes effect
    // at the next call; Refresh() then brings the button up to date.
    w.Seams.IsHVOn = [&] { return on; };
    w.Seams.SwitchHV = [&](bool On) {
        log << (On ? "on" : "off");
        on = On;
    };
    w.Seams.HVOnBlocked = [&] { return blocked; };
    w.Refresh();
    // Someone holds the voltage: "HV On" is not offered and does nothing.
    EXPECT_FALSE(w.bnHVOn->isEnabled());
    // Calls the handler directly, since a mouse click would not get through a disabled button. The
    // handler has to check the block itself.
    w.bnHVOnClick();
    EXPECT_TRUE(log.isEmpty());
    // Free: on, and "HV Off" stays offered while the mark is held.
    blocked = false;
    w.Refresh();
    QTest::mouseClick(w.bnHVOn, Qt::LeftButton);
    EXPECT_EQ(log, QStringList{"on"});
    blocked = true;
    w.Refresh();
    EXPECT_TRUE(w.bnHVOn->isEnabled());
    EXPECT_EQ(w.bnHVOn->Caption(), QStringLiteral("HV Off"));
    EXPECT_TRUE(w.SwitchedHVOn());
    // Closing the window ends its own voltage.
    w.close();
    EXPECT_EQ(log, (QStringList{"on", "off"}));
    EXPECT_FALSE(on);
    // A voltage someone else switched on outlives the window.
    on = true;
    w.show();
    Process();
    w.close();
    EXPECT_EQ(log.size(), 2);
    EXPECT_TRUE(on);
}

TEST_F(KQVoltageSelectorTest, BusMessagesCreationAndDestruction)
{
    TKQVoltageSelector& w = Create();
    TWinMsgList& bus = *G->WinMsgList.load();
    EXPECT_GE(bus.IndexOf(w.Handle()), 0);
    // The noise detection's name and the state of the unit after a status change.
    Device().SetGainREF(gnGain2);
    // A posted message waits in the queue, so the window shows the new gain only after Process().
    PostMessage(w.Handle(), wm_StatusChanged, 0, 0);
    Process();
    EXPECT_EQ(w.bnGainREF->State(), int(gnGain2));
    EXPECT_EQ(w.lbNoiseMode->text(), QStringLiteral("->") + G->GetNoiseDetection());
    // The language refills the range buttons; the reset of the detection.
    {
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        G->Ref->Shunts[1]->Name = QStringLiteral("renamed");
    }
    PostMessage(w.Handle(), wm_LanguageChanged, 0, 0);
    Process();
    EXPECT_EQ(w.bnRangeREF->GetCaptionOf(1), QStringLiteral("renamed"));
    G->SetIsDetectPhiSensorMinMax(true);
    QTest::mouseClick(w.pnNoiseMode, Qt::LeftButton);
    EXPECT_FALSE(G->IsDetectPhiSensorMinMax.load());
    // Destruction: the stored broadcast and off the bus.
    const HWND h = w.Handle();
    Rec.Items.clear();
    W.reset();
    Process();
    EXPECT_LT(bus.IndexOf(h), 0);
    EXPECT_EQ(SettingsBroadcasts(lpObjCreateDestroy), 1);
}

TEST_F(KQVoltageSelectorTest, PicturesInMeasuringAndCalibrationMode)
{
    G->SetOpMode(opMeasure);
    G->SetExternalACSource(false);
    G->SetMaxACVoltage(2000);
    G->SetRefACVoltage(500);
    TKQVoltageSelector& w = Create();
    w.Refresh();
    EXPECT_EQ(w.lbVoltTitle->text(), QStringLiteral("AC Voltage"));
    EXPECT_TRUE(w.grab().save(TestOutputPath(QStringLiteral("voltage_selector_measuring.png"))));
    CalibrationMode(*G, 50);
    // The amplitude is set on the device behind the window's back, so Refresh() must follow before
    // the picture is taken.
    Device().SetDACAmplitude(Device().DACFullScale() / 3);
    w.Refresh();
    EXPECT_EQ(w.lbVoltTitle->text(), QStringLiteral("Calibration Ueff"));
    EXPECT_EQ(w.bnOpMode->Caption(), QStringLiteral("CAL. AC"));
    EXPECT_TRUE(w.grab().save(TestOutputPath(QStringLiteral("voltage_selector_calibration.png"))));
    G->Simulation = true;
}

TEST_F(KQVoltageSelectorTest, FieldsAndButtonsReachTheInstrument)
{
    TKQVoltageSelector& w = Create();
    w.edMaxACVoltage->SetText(QStringLiteral("1.5 kV"));
    EXPECT_DOUBLE_EQ(G->MaxACVoltage(), 1500);
    w.edRefVoltage->SetText(QStringLiteral("300 V"));
    EXPECT_DOUBLE_EQ(G->RefACVoltage(), 300);
    // In current regulation the field is the current's set point.
    G->SetRegulationMode(rmCurrent);
    // Remembers the voltage so that the next entry can be shown to change the current alone: "2 m"
    // is read as 0.002 without a unit letter.
    const double volts = G->RefACVoltage();
    w.edRefVoltage->SetText(QStringLiteral("2 m"));
    EXPECT_DOUBLE_EQ(G->RefACVoltage(), volts);
    EXPECT_NEAR(G->RefACCurrent(), 0.002, 1e-12);
    G->SetRegulationMode(rmVoltage);
    w.edFrequency->SetText(QStringLiteral("60 Hz"));
    EXPECT_DOUBLE_EQ(G->ACSourceFrequency(), 60);
    // The doubled ampersand is Qt's way of writing a literal one in a caption; a single one would
    // mark a shortcut key.
    ChoosePopupEntry(w.bnConnection, QStringLiteral("GST A && B"));
    EXPECT_EQ(G->ActConnection(), cnGSTA_B);
    ChoosePopupEntry(w.bnOpMode, QStringLiteral("CAL. AC"));
    EXPECT_EQ(Device().OpMode(), opCalAC);
    // Choosing a calibration mode leaves a note that lasts until measuring is chosen again.
    EXPECT_TRUE(ServiceCalibrationModeNoted());
    ChoosePopupEntry(w.bnOpMode, QStringLiteral("MEASURE"));
    EXPECT_FALSE(ServiceCalibrationModeNoted());
}
