// Settings properties of the global state: the change broadcast of the
// setters, the voltage limit with the transformer tap, and the state queries.
#include "engine/KQ63xxGlobals.h"

#include "engine/KQFolders.h"
#include "tests/engine/KQRegulationTestKit.h"

#include <QFile>
#include <gtest/gtest.h>

#include <functional>

namespace {

struct TSettingsProperties : TRegulationFixture {
    // Model 6350 lies outside the 6390 family. The voltage limit test needs a 6390, so it uses the
    // base fixture and calls Build itself.
    void SetUp() override { Build(6350); }
};

// One setter under test. SetSame must pass the value already in force when its row is reached, and
// SetNew a different one; an empty SetNew limits the row to the unchanged case. Code is the
// parameter expected with wm_SettingsChanged, and Stores tells whether the change must write the
// configuration file.
struct TSetterRow {
    const char* Name;
    std::function<void(TKQGlobal&)> SetSame, SetNew;
    int Code;
    bool Stores;
};

}  // namespace

TEST_F(TSettingsProperties, SettersBroadcastAndStoreOnlyOnAChange)
{
    // The rows run in order on one G with no reset between them, so a value set by one row stays
    // in force for those after it. A new row's SetSame has to match that state, not just the start
    // value: IsAutoVoltageActive, for instance, starts out true.
    const TSetterRow rows[] = {
        {"RegulationMode", [](TKQGlobal& g) { g.SetRegulationMode(rmVoltage); },
         [](TKQGlobal& g) { g.SetRegulationMode(rmCurrent); }, lpRegModeChanged, true},
        {"EnableAutoRange", [](TKQGlobal& g) { g.SetEnableAutoRange(false); },
         [](TKQGlobal& g) { g.SetEnableAutoRange(true); }, lpAutoRangeChanged, false},
        {"CalibrationMode", [](TKQGlobal& g) { g.SetCalibrationMode(calOff); },
         [](TKQGlobal& g) { g.SetCalibrationMode(calIntern); }, lpOpModeChanged, false},
        {"IsDetectPhiSensorIIR", [](TKQGlobal& g) { g.SetIsDetectPhiSensorIIR(false); },
         [](TKQGlobal& g) { g.SetIsDetectPhiSensorIIR(true); }, lpByNoiseDetection, false},
        {"IsDetectPhiSensorMinMax", [](TKQGlobal& g) { g.SetIsDetectPhiSensorMinMax(false); },
         [](TKQGlobal& g) { g.SetIsDetectPhiSensorMinMax(true); }, lpByNoiseDetection, false},
        {"IsDetectPhiSensorMixedAbove", [](TKQGlobal& g) { g.SetIsDetectPhiSensorMixedAbove(false); },
         [](TKQGlobal& g) { g.SetIsDetectPhiSensorMixedAbove(true); }, lpByNoiseDetection, false},
        {"UserMode", [](TKQGlobal& g) { g.SetUserMode(usrNormal); },
         [](TKQGlobal& g) { g.SetUserMode(usrExpert); }, lpUserModeChanged, false},
        {"SimInterferenceNPath", [](TKQGlobal& g) { g.SetSimInterferenceNPath(0); },
         [](TKQGlobal& g) { g.SetSimInterferenceNPath(1e-6); }, lpByNormalOp, true},
        {"SimInterference", [](TKQGlobal& g) { g.SetSimInterference(false); },
         [](TKQGlobal& g) { g.SetSimInterference(true); }, lpByNormalOp, true},
        {"IsAutoVoltageActive", [](TKQGlobal& g) { g.SetIsAutoVoltageActive(true); },
         [](TKQGlobal& g) { g.SetIsAutoVoltageActive(false); }, lpAutoVoltageChanged, false},
        {"IsMeasuringStopped", [](TKQGlobal& g) { g.SetIsMeasuringStopped(false); },
         [](TKQGlobal& g) { g.SetIsMeasuringStopped(true); }, lpStatusChanged, false},
        {"ContPhiSensor", [](TKQGlobal& g) { g.SetContPhiSensor(false); },
         [](TKQGlobal& g) { g.SetContPhiSensor(true); }, lpByNormalOp, false},
        {"SimHarmonics", [](TKQGlobal& g) { g.SetSimHarmonics(false); },
         [](TKQGlobal& g) { g.SetSimHarmonics(true); }, lpByNormalOp, false},
        {"Language", [](TKQGlobal& g) { g.SetLanguage(g.Language()); }, nullptr, 0, false},
    };
    for (const TSetterRow& row : rows) {
        // Removed for each row, because a file written by an earlier storing row would still be
        // there and make the existence checks below meaningless.
        QFile::remove(KQWinCFGFileName);
        ClearSpy();
        row.SetSame(*G);
        EXPECT_EQ(Posted(wm_SettingsChanged, row.Code), 0) << row.Name;
        // Catches a message of any other kind or code, which the count above would miss.
        EXPECT_TRUE(Spy.Items.empty()) << row.Name;
        EXPECT_FALSE(QFile::exists(KQWinCFGFileName)) << row.Name;
        // Calling an empty std::function throws, so a row without a new value ends here.
        if (!row.SetNew)
            continue;
        row.SetNew(*G);
        EXPECT_EQ(Posted(wm_SettingsChanged, row.Code), 1) << row.Name;
        // Checked in both directions: a setter with Stores false must leave the file absent even
        // though the value changed.
        EXPECT_EQ(QFile::exists(KQWinCFGFileName), row.Stores) << row.Name;
        // Without this the broadcast of the first SetNew would still be counted, and the repeat
        // would show 1 instead of 0.
        ClearSpy();
        row.SetNew(*G);  // the same value once more
        EXPECT_EQ(Posted(wm_SettingsChanged, row.Code), 0) << row.Name;
    }
    // Switching to the mixed-above detection shows no values until they exist.
    ClearSpy();
    {
        std::lock_guard<TKQResultsExt> l(*G->CopyKQResults);
        // A marker in the views' copy: the comparison at the end shows that the switch replaced it
        // with the working set's voltage.
        G->CopyKQResults->Values.UEff = 1000;
    }
    G->SetNoiseDetection(ndMixedAbove);
    EXPECT_EQ(Posted(wm_MixedCalculated, 0), 1);
    // The calculated values are not-a-number; the voltage is the working set's.
    double workingUEff = 0;
    {
        // The working set's lock is released before the copy's is taken, so the test never holds
        // both; the voltage is carried over in a local.
        std::lock_guard<TKQResultsExt> w(*G->KQResults);
        workingUEff = G->KQResults->Values.UEff;
    }
    std::lock_guard<TKQResultsExt> l(*G->CopyKQResults);
    EXPECT_TRUE(std::isnan(G->CopyKQResults->Values.TestCapPar));
    EXPECT_TRUE(std::isnan(G->CopyKQResults->Values.TgDelta));
    EXPECT_EQ(G->CopyKQResults->Values.UEff, workingUEff);
}

TEST_F(TRegulationFixture, MaxACVoltageFollowsTheLimitsAndTheTransformerTap)
{
    Build(6390);
    // Set above the system limit of 15000, so that the system limit is the one that takes effect
    // first.
    G->SetUserMaxACVoltage(20000);
    ASSERT_EQ(G->MaxSystemACVoltage(), 15000);
    // 12000 is too much for the 10 kV tap, so the 15 kV tap is chosen and the transformer maximum
    // follows it.
    G->SetMaxACVoltage(12000);
    EXPECT_EQ(G->MaxACVoltage(), 12000);
    EXPECT_EQ(G->TrafoSelection(), ts15kV);
    EXPECT_EQ(G->MaxTrafoACVoltage(), 15000);
    // The smallest of request, user limit and system limit wins: 30000, 20000 and 15000 give
    // 15000.
    G->SetMaxACVoltage(30000);
    EXPECT_EQ(G->MaxACVoltage(), 15000);  // the system limit
    G->SetUserMaxACVoltage(8000);
    G->SetMaxACVoltage(12000);
    EXPECT_EQ(G->MaxACVoltage(), 8000);  // the user limit
    EXPECT_EQ(G->TrafoSelection(), ts10kV);
    // Back to the 15 kV tap, so that the request for 5000 further down has to change it.
    G->SetUserMaxACVoltage(20000);
    G->SetMaxACVoltage(12000);
    ASSERT_EQ(G->TrafoSelection(), ts15kV);

    // The tap changes under high voltage: the voltage goes off, then the
    // operator is told.
    for (int bit : {5, 6, 7})
        Dev->SetStatusBit(bit, true);  // no alarm
    G->SetHVOn();
    ASSERT_TRUE(G->IsHVOn());
    // Drops what switching on recorded, so that the checks below see only the effects of the tap
    // change.
    Folders.Dialogs.Clear();
    Dev->Calls.clear();
    G->SetMaxACVoltage(5000);
    EXPECT_EQ(G->TrafoSelection(), ts10kV);
    EXPECT_FALSE(G->IsHVOn());
    // Exactly one switching call, with 0: the high voltage is not switched on again after the tap
    // has changed.
    EXPECT_EQ(Dev->Values(QStringLiteral("HVOn")), std::vector<double>{0});
    ASSERT_EQ(Folders.Dialogs.Count(), 1);
    EXPECT_EQ(Folders.Dialogs.Requests()[0].Text, KQGlobalTexts().SErrMsgChangeTrafoSwitch);
    // No change of tap: nothing is switched.
    G->SetHVOn();
    // 5000 and 6000 both fit the 10 kV tap, so the high voltage stays on.
    G->SetMaxACVoltage(6000);
    EXPECT_TRUE(G->IsHVOn());

    // With an external source the limit is its own.
    G->SetExternalACSource(true);
    // The request of 100 has no influence on the result here, nor do the user and system limits
    // used above.
    G->SetMaxACVoltage(100);
    EXPECT_EQ(G->MaxACVoltage(), 2000000);
}

// In standard and mixed mode an accurate average is not enough with the internal source: at
// amplitude 0 the answer is false, unless, as the standard rows show, full scale is reached or a
// power ratio error is reported. An external source needs no such level, and frequency variation
// answers true even at amplitude 0.
TEST_F(TSettingsProperties, IsMeasuringAccurateByDetectionMode)
{
    struct TRow {
        bool External;
        uint32_t Amplitude;  // at full scale the source level is reached
        bool PowerRatioError;
        int Mode;  // 0 standard, 1 mixed, 2 frequency variation
        bool Accurate;  // of the mode's average
        bool Expected;
        bool NoSignalCx = false;  // the test input parked for want of signal
    };
    const uint32_t fs = Dev->DACFullScale();
    const TRow rows[] = {
        {true, 0, false, 0, true, true},   {true, 0, false, 0, false, false},
        {false, 0, false, 0, true, false}, {false, fs, false, 0, true, true},
        {false, 0, true, 0, true, true},   {true, 0, false, 1, true, true},
        {true, 0, false, 1, false, false}, {false, 0, false, 1, true, false},
        {false, 0, false, 2, true, true},  {true, 0, false, 2, false, false},
        // Parked for want of signal: never accurate, in no mode.
        {true, 0, false, 0, true, false, true},  {false, fs, false, 0, true, false, true},
        {true, 0, false, 1, true, false, true},  {false, 0, false, 2, true, false, true},
    };
    bool windowAccurate = false;
    // The frequency-variation method answers whether its combined phase is accurate.
    struct TMethod : TKQFreqVariationBase {
        // Keeps a reference, not a copy, so that the loop can change the answer through
        // windowAccurate without installing a new method. The variable passed in must outlive the
        // object.
        explicit TMethod(const bool& A) : Accurate(A) {}
        bool Exists() const override { return true; }
        bool IsAccurate() const override { return Accurate; }
        const bool& Accurate;
    };
    G->SetFreqVariation(std::make_unique<TMethod>(windowAccurate));
    for (const TRow& r : rows) {
        G->SetExternalACSource(r.External);
        // The qualified name calls the base class's version directly, bypassing any override in
        // the test device.
        Dev->T63xxDeviceAbstract::SetDACAmplitude(r.Amplitude);
        G->Seams.IsPowerRatioError = [&] { return r.PowerRatioError; };
        G->IsDetectPhiSensorMixed = r.Mode == 1;
        G->IsDetectPhiSensorFreqVariation = r.Mode == 2;
        windowAccurate = r.Accurate;
        G->NoSignalCx = r.NoSignalCx;
        {
            std::lock_guard<TKQResultsExt> l(*G->KQResults);
            // Only the average of the row's own mode is marked accurate, so a query that read the
            // other mode's average would fail the accurate rows.
            G->KQResults->AvgPhiSensor->IsAccurate = r.Mode == 0 && r.Accurate;
            G->KQResults->AvgPhiSensorMixedAbove->IsAccurate = r.Mode == 1 && r.Accurate;
        }
        EXPECT_EQ(G->IsMeasuringAccurate(), r.Expected)
            << r.External << " " << r.Amplitude << " " << r.PowerRatioError << " " << r.Mode << " " << r.Accurate
            << " " << r.NoSignalCx;
    }
    // Removes the method while windowAccurate, which it refers to, still exists; G outlives this
    // function's locals.
    G->SetFreqVariation(nullptr);
    EXPECT_FALSE(G->IsDC());
    EXPECT_FALSE(G->IsSoftAlarm());
    EXPECT_TRUE(TKQGlobal::IsUSTConnection(cnUSTA_B));
    EXPECT_FALSE(TKQGlobal::IsUSTConnection(cnGSTgA));
    EXPECT_FALSE(G->IsAlarm(true));  // outside the 6390 family
}
