// Sample frames on loopback: the capture tests see every one of them.
// ctest-resource-lock: loopback-frames
// Automatic range selection of the global state on a recording device and a
// manual clock; the whole road against the simulated measuring unit.
#include "engine/KQ63xxGlobals.h"

#include "engine/KQFolders.h"
#include "links/TETHDevice.h"
#include "platform/IniFile.h"
#include "links/TETHDeviceFrames.h"
#include "tests/engine/KQRegulationTestKit.h"
#include "tools/ethunit/EthUnitSim.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

struct TAutoRange : TRegulationFixture {
    TTempFolder Tmp;
    double FS = 0;
    void SetUp() override
    {
        Build(6350);
        // As after a settings load: the largest passive test shunt is known.
        const QString file = Tmp.File(QStringLiteral("ranges.cfg"));
        ASSERT_TRUE(G->StoreRangeModels(file));
        G->LoadRangeModels(file);
        ASSERT_EQ(G->Test->HighestPassiveShuntIdx(), 2);
        FS = double(Dev->ADCFullScale());
        G->SetEnableAutoRange(true);
        G->ResetAutoRange(1);
        Clock.Advance(1000);  // past the first settle delay
    }
    std::pair<int, int> TestSel() { return {G->Test->ShuntIdx(), G->Test->GainIdx()}; }
    // A block with both inputs at the given fractions of full scale.
    void Levels(double ref, double test, double uEff = 0)
    {
        Block([&](RKQgDResults& v) {
            v.RefADCMax = ref * FS;
            v.RefADCMin = -ref * FS;
            v.TestADCMax = test * FS;
            v.TestADCMin = -test * FS;
            v.Frequency = 50;
            v.UEff = uEff;
            v.URefSensorEff1st = 0.1;
            v.UTestSensorEff1st = 0.1;
        });
    }
};

}  // namespace

TEST_F(TAutoRange, ParkingWithTheVoltageOffIsSentInOrderThenSettles)
{
    Levels(0.5, 0.5);
    ClearSpy();
    // High voltage off, no set point: the test input is parked at its
    // largest passive shunt with gain index 3, and the change is sent.
    EXPECT_TRUE(G->DoAutoRange());
    EXPECT_EQ(TestSel(), std::make_pair(2, 3));
    EXPECT_TRUE(G->NoSignalCn.load());
    EXPECT_TRUE(G->NoSignalCx.load());
    // Reference shunt code first, then its range; the test input likewise;
    // the gains only where they differ.
    EXPECT_EQ(Dev->Order(), (std::vector<QString>{QStringLiteral("RangeREF"), QStringLiteral("RangeTEST"),
                                                   QStringLiteral("GainTEST")}));
    EXPECT_EQ(Dev->Calls[0].Extra, gnGain5);  // shunt 0 of the reference: shunt gain 5
    EXPECT_EQ(Dev->Calls[1].Value, 2);
    EXPECT_EQ(Dev->Calls[1].Extra, gnGain5);
    EXPECT_EQ(Dev->Calls[2].Value, gnGain10);
    EXPECT_EQ(Posted(wm_SettingsChanged, lpAutoRangeChanged), 1);
    EXPECT_EQ(G->AutoRangeState.SettleCount, -1);
    EXPECT_TRUE(G->DbgAutoRangeStr().startsWith(QStringLiteral("AutoRange 1000 -  1 1 0 -")));

    // Settle: every block within the delay returns true and sends nothing.
    Dev->Calls.clear();
    for (int i = 0; i < 4; ++i) {
        Clock.Advance(200);
        EXPECT_TRUE(G->DoAutoRange()) << i;
    }
    EXPECT_EQ(G->AutoRangeState.SettleCount, 3);
    Clock.Advance(151);  // 951 ms after the change
    EXPECT_FALSE(G->DoAutoRange());
    EXPECT_TRUE(Dev->Calls.empty());
    // The same ranges again, not forced: nothing is sent.
    EXPECT_FALSE(G->SetHWRanges(0, 0, 2, 3, false));
    EXPECT_TRUE(Dev->Calls.empty());
    EXPECT_TRUE(G->SetHWRanges(0, 0, 2, 3, true));
    EXPECT_EQ(Dev->Calls.size(), 4u);
}

TEST_F(TAutoRange, AReferenceBelowItsLowLevelMovesOnTheThirdBlock)
{
    // The measured voltage is within 20 % of its set point.
    G->SetRefACVoltage(1000);
    Dev->T63xxDeviceAbstract::SetDACAmplitude(1000);
    ClearSpy();
    for (int block = 1; block <= 3; ++block) {
        Levels(0.001, 0.5, 1000);
        Clock.Advance(200);
        const bool changed = G->DoAutoRange();
        EXPECT_EQ(changed, block == 3) << block;
        EXPECT_EQ(G->AutoRangeState.RefLowCount, block);
    }
    EXPECT_GT(G->Ref->ShuntIdx() * 10 + G->Ref->GainIdx(), 0);
    EXPECT_FALSE(G->NoSignalCn.load());
    EXPECT_EQ(Dev->Values(QStringLiteral("RangeREF")).size(), 1u);
}

TEST_F(TAutoRange, ADeviceOverflowPutsTheInputToItsLowestSensitivityAndForcesTheRanges)
{
    {
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        G->Ref->SetShuntIdx(2);
        G->Ref->SetGainIdx(3);
        G->Test->SetShuntIdx(3);
        G->Test->SetGainIdx(2);
    }
    G->DoUpdateStatus();  // starts the status clock
    Dev->OverloadRef = true;
    ClearSpy();
    Clock.Advance(500);
    G->DoUpdateStatus();
    EXPECT_EQ(Dev->StatusUpdates, 0);  // at most every 501 ms
    Clock.Advance(1);
    G->DoUpdateStatus();
    EXPECT_EQ(Dev->StatusUpdates, 1);
    EXPECT_TRUE(G->Ref->IsLowestSensitivity());
    EXPECT_EQ(TestSel(), std::make_pair(3, 2));
    EXPECT_EQ(Dev->Order(), (std::vector<QString>{QStringLiteral("RangeREF"), QStringLiteral("GainREF"),
                                                   QStringLiteral("RangeTEST"), QStringLiteral("GainTEST")}));
    EXPECT_EQ(Dev->Values(QStringLiteral("RangeTEST")), std::vector<double>{3});
}

TEST_F(TAutoRange, TheBlockPathAndTheStatusPollShareTheRefreshGate)
{
    G->DoUpdateStatus();  // starts the status clock
    const int before = Dev->StatusUpdates;
    Clock.Advance(501);
    G->DoUpdateStatus();
    EXPECT_EQ(Dev->StatusUpdates, before + 1);
    Clock.Advance(300);  // the poll 300 ms after the block's refresh: too soon
    EXPECT_FALSE(Dev->UpdateStatusIfDue(StatusRefreshInterval));
    Clock.Advance(201);
    EXPECT_TRUE(Dev->UpdateStatusIfDue(StatusRefreshInterval));
    EXPECT_EQ(Dev->StatusUpdates, before + 2);
    Clock.Advance(300);  // the block's own clock is due, the device was refreshed 300 ms ago
    G->DoUpdateStatus();
    EXPECT_EQ(Dev->StatusUpdates, before + 2);
    Clock.Advance(201);
    G->DoUpdateStatus();
    EXPECT_EQ(Dev->StatusUpdates, before + 3);
}

TEST_F(TAutoRange, ASettleStartInTheFutureWaitsAlsoAcrossTheTickWrap)
{
    Levels(0.5, 0.5);
    EXPECT_TRUE(G->DoAutoRange());  // parks and settles
    Clock.Set(0xFFFFFFFFu - 500);
    G->ResetAutoRange(2);  // the next step twice the delay from now, beyond the wrap
    Dev->Calls.clear();
    for (int i = 0; i < 9; ++i) {
        EXPECT_TRUE(G->DoAutoRange()) << i;
        Clock.Advance(211);  // 1899 ms in all: the settle start is 949 ms ago
    }
    EXPECT_TRUE(G->DoAutoRange());
    Clock.Advance(2);
    EXPECT_FALSE(G->DoAutoRange());
    EXPECT_LT(Clock.TickCount(), 2000u);  // the counter wrapped
    EXPECT_TRUE(Dev->Calls.empty());
}

TEST_F(TAutoRange, OverflowAndOverRangeAtTheirThresholds)
{
    const double high = FS * 0.9;
    struct TCase {
        bool Lowest;
        double Max;
        bool Overflow, OverRange;
    };
    const TCase cases[] = {
        {false, FS - 1, true, true},  {false, FS - 2, false, true}, {false, high, false, false},
        {true, high, false, false},   {true, high + 1, true, true},
    };
    for (const TCase& c : cases) {
        {
            std::lock_guard<std::recursive_mutex> r(G->RangeLock());
            G->Ref->SetShuntIdx(c.Lowest ? 0 : 1);
            G->Test->SetShuntIdx(c.Lowest ? 0 : 1);
        }
        Block([&](RKQgDResults& v) {
            v.RefADCMax = c.Max;
            v.TestADCMax = c.Max;
        });
        EXPECT_EQ(G->IsOverflowRef(), c.Overflow) << c.Max;
        EXPECT_EQ(G->IsOverflowTest(), c.Overflow) << c.Max;
        EXPECT_EQ(G->IsOverRange(), c.OverRange) << c.Max;
    }
    Block([](RKQgDResults& v) { v.RefADCMax = v.TestADCMax = 0; });
    Dev->OverloadTest = true;
    EXPECT_TRUE(G->IsOverflow());
    EXPECT_FALSE(G->IsOverflowRef());
}

TEST(TAutoRangeOnTheUnit, AChosenRangeReachesTheUnitAndTheUnitsRangeIsAdopted)
{
    TKQGlobalFolders folders;
    TManualClock clock(100000);
    TScopedClock scoped(clock);
    TEthUnitSim unit;
    ASSERT_TRUE(unit.Start(0));
    SetETHCaptureFactory(nullptr);
    TETHDevice* eth = nullptr;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    env.CreateETHDevice = [&](TComponent* owner) {
        eth = new TETHDevice(owner);
        eth->SetIPLocalAddress(QStringLiteral("127.0.0.1"));
        eth->SetIPHostAddress(QStringLiteral("127.0.0.1"));
        eth->LanDevice()->SetPort(unit.Port());
        eth->SetUDPPort(FreeUdpPort());
        return eth;
    };
    {
        TKQGlobal g(nullptr, env);
        ASSERT_NE(eth, nullptr);
        eth->Timer()->stop();
        ASSERT_TRUE(eth->LanDevice()->IsOpen());
        {
            std::lock_guard<std::recursive_mutex> r(g.RangeLock());
            for (TCurrentSensor* s : {g.Ref.get(), g.Test.get()}) {
                for (int i = 0; i <= s->LastShunt(); ++i)
                    s->Shunts[size_t(i)]->ShuntIdx = i;
                for (int i = 0; i <= s->LastGain(); ++i)
                    s->Gains[size_t(i)]->GainIdx = TFWGains(i);
            }
        }
        TTempFolder tmp;
        ASSERT_TRUE(g.StoreRangeModels(tmp.File(QStringLiteral("r.cfg"))));
        g.LoadRangeModels(tmp.File(QStringLiteral("r.cfg")));
        eth->T63xxDeviceAbstract::SetOpMode(opMeasure);
        g.SetEnableAutoRange(true);
        {
            std::lock_guard<TKQResultsExt> l(*g.KQResults);
            g.KQResults->Values.Valid = true;
            g.KQResults->Values.TestADCMax = 1000000;
            g.KQResults->Values.RefADCMax = 1000000;
        }
        // Every report of a unit outside the 6390 family selects the external
        // source; the internal source is measured here.
        g.SetExternalACSource(false);
        g.ResetAutoRange(1);
        clock.Advance(1000);
        // High voltage off: the test input is parked at 1 ohm with gain 10x.
        EXPECT_TRUE(g.DoAutoRange());
        EXPECT_TRUE(WaitUntil([&] { return unit.Shunt(2) == 2 && unit.Gain(2) == 3; }, 5000))
            << unit.Shunt(2) << " " << unit.Gain(2);
        EXPECT_EQ(unit.ShuntGain(2), int(gnGain5));

        // The unit reports another range: the model follows it.
        unit.SetRange(2, 4, 0, 1);
        eth->UpdateStatus();
        EXPECT_TRUE(WaitUntil([&] { return g.Test->ShuntIdx() == 4; }, 5000));
        EXPECT_EQ(g.Test->GainIdx(), 1);
        // The next exchange still works.
        unit.SetRange(2, 3, 0, 0);
        eth->UpdateStatus();
        EXPECT_TRUE(WaitUntil([&] { return g.Test->ShuntIdx() == 3 && g.Test->GainIdx() == 0; }, 5000));
    }
    unit.Stop();
}

TEST_F(TAutoRange, TheModelsFeedTheCalculationAndTravelWithTheSettingsFile)
{
    // The gain stages follow the device's gain codes; the shunts are the models'.
    {
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        G->Test->SetShuntIdx(3);
    }
    Dev->T63xxDeviceAbstract::SetGainREF(gnGain5);
    Dev->T63xxDeviceAbstract::SetGainTEST(gnGain10);
    TCurrentInputRange ref, test;
    G->SelectGainStages(ref, test);
    EXPECT_EQ(G->Ref->GainIdx(), 2);
    EXPECT_EQ(ref.ActGain, 5);
    EXPECT_EQ(ref.ActShunt, 1);
    EXPECT_EQ(ref.ActShuntGain, 5);
    EXPECT_EQ(test.ActGain, 10);
    EXPECT_EQ(test.ActShunt, 150);
    EXPECT_EQ(test.ActShuntInCircuit, 0);  // an active shunt
    EXPECT_EQ(test.Rsv, 0.02);

    // The settings file keeps both inputs.
    G->Test->Shunts[1]->GainFact = 1.25;
    ASSERT_TRUE(G->StoreSettings());
    TIniFile ini(KQWinCFGFileName);
    EXPECT_EQ(ini.ReadFloat(QStringLiteral("TestSensor"), QStringLiteral("Shunt[1].GainFact"), 0), 1.25);
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("RefSensor"), QStringLiteral("Gain[3].Name")));
    ini.WriteFloat(QStringLiteral("RefSensor"), QStringLiteral("Gain[0].GainFact"), 0.5);
    ASSERT_TRUE(ini.UpdateFile());
    G->LoadSettings(false);
    EXPECT_EQ(G->Ref->Gains[0]->GainFact, 0.5);
}

TEST_F(TAutoRange, ALastingOverflowMakesTheModelsFollowTheDevice)
{
    Dev->SetRangeTEST(3);  // the unit's own range, not reported
    Block([&](RKQgDResults& v) { v.TestADCMax = FS - 1; });
    EXPECT_FALSE(G->DataValid());
    Clock.Advance(5000);
    EXPECT_FALSE(G->DataValid());
    EXPECT_EQ(G->Test->ShuntIdx(), 0);
    Clock.Advance(1);
    EXPECT_FALSE(G->DataValid());
    EXPECT_EQ(G->Test->ShuntIdx(), 3);
    Block([&](RKQgDResults& v) { v.TestADCMax = 1000; });
    EXPECT_TRUE(G->DataValid());
    EXPECT_EQ(G->AutoRangeState.OverflowStartTicks, 0u);
}

TEST_F(TAutoRange, EnteringTheMeasuringModeBringsTheDeviceUpToDate)
{
    {
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        G->Ref->SetShuntIdx(1);
        G->Ref->SetGainIdx(2);
        G->Test->SetShuntIdx(3);
        G->Test->SetGainIdx(1);
    }
    Dev->T63xxDeviceAbstract::SetOpMode(opEmergency);
    G->SetACSourceFrequencyField(60);
    ClearSpy();
    G->SetOpMode(opMeasure);
    EXPECT_EQ(Dev->Values(QStringLiteral("OpMode")), std::vector<double>{opMeasure});
    // The selected ranges, not the first shunts.
    EXPECT_EQ(Dev->Values(QStringLiteral("RangeREF")), std::vector<double>{1});
    EXPECT_EQ(Dev->Values(QStringLiteral("GainREF")), std::vector<double>{2});
    EXPECT_EQ(Dev->Values(QStringLiteral("RangeTEST")), std::vector<double>{3});
    EXPECT_EQ(Dev->Values(QStringLiteral("GainTEST")), std::vector<double>{1});
    // The frequency is sent again.
    int sent = 0;
    for (const TDeviceCall& c : Dev->Calls)
        if (c.What == QStringLiteral("DACAmpFreq")) {
            EXPECT_EQ(c.Extra, 60);
            ++sent;
        }
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(G->ACSourceFrequency(), 60);
    EXPECT_EQ(Posted(wm_SettingsChanged, lpOpModeChanged), 1);
    ClearSpy();
    G->SetOpMode(opMeasure);
    EXPECT_TRUE(Dev->Calls.empty());
}

TEST_F(TRegulationFixture, TheHighVoltageStateFollowsTheSignalWithAnExternalSource)
{
    Build(6390);
    int shown = 0;
    G->acSettingsExecute();  // headless: nothing
    G->Seams.ShowTuningAssistance = [&] { ++shown; };
    G->acSettingsExecute();
    EXPECT_EQ(shown, 1);

    EXPECT_TRUE(G->UpdateHVState());  // internal source: the source control decides
    EXPECT_FALSE(G->IsHVOn());
    G->SetExternalACSource(true);
    G->NoSignalCn = false;
    ClearSpy();
    EXPECT_TRUE(G->UpdateHVState());
    EXPECT_TRUE(G->IsHVOn());
    EXPECT_EQ(Posted(wm_StatusChanged, lpStatusChanged), 1);
    EXPECT_EQ(Posted(wm_SettingsChanged, lpStatusChanged), 1);
    EXPECT_TRUE(G->UpdateHVState());
    EXPECT_EQ(Posted(wm_StatusChanged, lpStatusChanged), 1);
    G->NoSignalCn = true;
    EXPECT_FALSE(G->UpdateHVState());
    EXPECT_FALSE(G->IsHVOn());
}

TEST_F(TAutoRange, CurrentRegulationWithoutAResultCapacitanceSearchesWithTheShuntCurrent)
{
    // In current regulation the reference current is Cn / (the set's Cn) x
    // the set point; a set without a capacitance would make it infinite and
    // the search would never move. The current across the shunt is used.
    G->SetNominalCapSwitch(capIntern);  // a reference capacitance in the records
    G->SetRegulationMode(rmCurrent);
    G->SetRefACCurrent(1);
    G->SetRefACVoltage(1000);
    Dev->T63xxDeviceAbstract::SetDACAmplitude(1000);
    {
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        G->KQResults->Cn = 0;
    }
    for (int block = 1; block <= 3; ++block) {
        Levels(0.001, 0.5);
        Block([](RKQgDResults& v) { v.IRefEff = 1000; });  // the regulated value, within 20 %
        Clock.Advance(200);
        EXPECT_EQ(G->DoAutoRange(), block == 3) << block;
    }
    EXPECT_FALSE(G->Ref->IsLowestSensitivity());
}

// Where the range step stops at its gate (automatic ranging off, a
// calibration, the device in another mode) the ranges stay as they are, but
// the test input's no-signal flag still follows each valid block on its
// present range: a good signal clears it (the flag starts true, and the
// accuracy asks it first), a test current below the no-signal level with a
// peak below the range's lower level sets it. An invalid block leaves it.
TEST_F(TAutoRange, AtTheGateTheTestNoSignalFlagFollowsTheBlockWithoutARangeChange)
{
    struct TGate {
        const char* Name;
        std::function<void(TKQGlobal&, TRecordingDevice&)> Close, Open;
    };
    const TGate gates[] = {
        {"ranging off", [](TKQGlobal& g, TRecordingDevice&) { g.SetEnableAutoRange(false); },
         [](TKQGlobal& g, TRecordingDevice&) { g.SetEnableAutoRange(true); }},
        {"calibrating", [](TKQGlobal& g, TRecordingDevice&) { g.SetCalibrationMode(calIntern); },
         [](TKQGlobal& g, TRecordingDevice&) { g.SetCalibrationMode(calOff); }},
        {"not measuring", [](TKQGlobal&, TRecordingDevice& d) { d.T63xxDeviceAbstract::SetOpMode(opCalAC); },
         [](TKQGlobal&, TRecordingDevice& d) { d.T63xxDeviceAbstract::SetOpMode(opMeasure); }},
    };
    struct TSignal {
        const char* Name;
        double TestLevel;  // fraction of full scale
        double UTest;      // across the shunt, V
        bool Valid;
        bool NoSignalBefore, NoSignalAfter;
    };
    const TSignal blocks[] = {
        {"good signal", 0.5, 0.1, true, true, false},
        {"below the no-signal level", 1e-4, 1e-9, true, false, true},
        {"invalid block", 1e-4, 1e-9, false, false, false},
        {"invalid block", 0.5, 0.1, false, true, true},
    };
    // A sensitive range, neither the least sensitive nor the parking one.
    {
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        G->Test->SetShuntIdx(1);
        G->Test->SetGainIdx(1);
    }
    for (const TGate& gate : gates)
        for (const TSignal& s : blocks) {
            gate.Close(*G, *Dev);
            G->NoSignalCx = s.NoSignalBefore;
            Levels(0.5, s.TestLevel);
            Block([&](RKQgDResults& v) {
                v.UTestSensorEff1st = s.UTest;
                v.Valid = s.Valid;
            });
            Dev->Calls.clear();
            Clock.Advance(200);
            EXPECT_FALSE(G->DoAutoRange()) << gate.Name << ", " << s.Name;
            EXPECT_EQ(G->NoSignalCx.load(), s.NoSignalAfter) << gate.Name << ", " << s.Name;
            EXPECT_EQ(TestSel(), std::make_pair(1, 1)) << gate.Name << ", " << s.Name;
            EXPECT_TRUE(Dev->Calls.empty()) << gate.Name << ", " << s.Name;
            gate.Open(*G, *Dev);
        }
}
