// The sequence built-ins on the real analyzer data module (control box
// simulated by its driver, a fake measuring unit, manual clock): heating and
// cell values land in the module, the AC voltage in its high-voltage source.
#include "app/core/KQSeqInstrument.h"

#include "app/core/KQSeqFunctions.h"
#include "tests/app_core/KQ6350DataModuleKit.h"
#include "tests/app_core/KQSeqTestKit.h"

#include <cmath>

namespace {

struct SeqInstrumentTest : TDataModuleFixture {
    std::unique_ptr<TSeqInstrument6350> Inst;
    TFakeSeqRunner Runner;

    void SetUp() override { SetUpModule(false); }
    // The module with the box simulated by its driver, or on the box
    // simulator (OnBox).
    void SetUpModule(bool OnBox)
    {
        ResetSeqAnalyzer();
        ResetHVOwnerForTest();
        if (OnBox)
            BuildOnBox();
        else
            Build();
        M->SetNumberOfCells(2);
        Inst = std::make_unique<TSeqInstrument6350>(*G, *M);
        SeqAnalyzer().InstrumentLink = Inst.get();
        Runner.Cell = 1;
        SeqAnalyzer().SetRunner(htLiquid1, &Runner);
        Settle();
    }
    void TearDown() override
    {
        ResetSeqAnalyzer();
        ResetHVOwnerForTest();
    }
};

TEST_F(SeqInstrumentTest, HeatingAndCellValuesReachTheDataModule)
{
    TSeqProgram run(htLiquid1,
                    "SetHeat(80.5); CellCAir := '70pF'; CellCTemp := '22.5 \xB0" "C'; CellCalibrated := '2024-06';"
                    " a := CellCAir; Heat_OFF;",
                    "a: STRING;");
    ASSERT_EQ(run.Error, QByteArray());
    EXPECT_EQ(run.Finish(), ssFinished);
    EXPECT_EQ(M->RefTemperature(htLiquid1), 80.5);
    EXPECT_FALSE(M->IsHeating(htLiquid1));
    EXPECT_EQ(Count(wm_StatusChanged, olHeatingOnOff), 2) << "on, then off";
    const TCellInfo cell = M->CellInfo(0);
    EXPECT_DOUBLE_EQ(cell.C_Air, 70e-12);
    EXPECT_DOUBLE_EQ(cell.Temperature, 22.5);
    EXPECT_EQ(cell.LastCalibrated, QStringLiteral("2024-06"));
    EXPECT_EQ(run.Global("A"), "'70 pF'");
    EXPECT_EQ(M->CellInfo(1), TCellInfo());
    EXPECT_GE(Count(wm_SettingsChanged, olRefTempChanged), 1);
}

TEST_F(SeqInstrumentTest, AnACVoltageGoesThroughTheSourceUnderTheOwnMark)
{
    G->SetMaxSystemACVoltage(2000);
    TSeqProgram run(htLiquid1, "AC_HVOn(1000.0, 60.0);");
    ASSERT_TRUE(run.StepToProc(3));
    EXPECT_EQ(HVOwner(), int(htLiquid1));
    EXPECT_FALSE(M->HVSource()->IsHVOn());
    ISeqPrompt* p = SeqAnalyzer().Prompt(htLiquid1);
    ASSERT_NE(p, nullptr);
    p->SetModalResult(mrOk);
    run.Step();
    EXPECT_TRUE(M->HVSource()->IsHVOn());
    EXPECT_TRUE(Inst->AnalyzerHVOn());
    EXPECT_EQ(M->HVSource()->RefACVoltage(), 1000);
    EXPECT_EQ(M->HVSource()->RefFrequency(), 60);
    EXPECT_EQ(M->ActSelectHeating(), htLiquid1);
    EXPECT_TRUE(M->KQ6351Device1->HVOnLED1());
    // The runner's stop: the source off, the mark cleared.
    run.M.Break();
    M->HVSource()->SetHVOff(true);
    ClearHVOwnerOfSequence(htLiquid1);
    EXPECT_FALSE(Inst->AnalyzerHVOn());
    EXPECT_EQ(HVOwner(), -1);
}

// Another heating with its cell is selected meanwhile (another heating's
// sequence selects it): a script's permittivity is computed for its own
// heating's cell, as its rows are.
TEST_F(SeqInstrumentTest, AScriptsPermittivityIsItsOwnCellsWhateverIsSelected)
{
    const double cAir[] = {60e-12, 100e-12};
    for (int i = 0; i < 2; ++i) {
        TCellInfo c = M->CellInfo(i);
        c.C_Air = cAir[i];
        M->SetCellInfo(i, c);
    }
    M->SetActSelectHeating(htLiquid2);
    M->SetActCellToMeasure(2);
    Settle();
    ASSERT_EQ(M->ActCellToMeasure(), 2);
    RKQgDResults& saved = SeqAnalyzer().SavedResults(htLiquid1);
    saved.TestCapPar = 100e-12;
    saved.UEff = 1000;
    TSeqProgram run(htLiquid1, "p := GetMeasData(id_PERM); s := GetMeasData(id_STRESS);", "p, s: DOUBLE;");
    ASSERT_EQ(run.Error, QByteArray());
    EXPECT_EQ(run.Finish(), ssFinished);
    EXPECT_NEAR(std::stod(run.Global("P")), 100.0 / 60.0, 1e-6);
    EXPECT_DOUBLE_EQ(std::stod(run.Global("S")), 500);
    EXPECT_EQ(M->ActCellToMeasure(), 2);
}

// The control box on its simulator: a PT100 of a heating place open (it
// reads about 838 degrees C) or shorted (its converter read fails, -351
// degrees C) is no reading: the place's temperature is not measured (" --
// " in a row and on the displays), and a run waiting in DoHeat on that place
// ends with the reason.
struct SeqInstrumentOnBoxTest : SeqInstrumentTest {
    void SetUp() override
    {
        for (int ch = 1; ch <= 4; ++ch)
            Sim.SetChannelTemperature(ch, 25);
        SetUpModule(true);
    }
    // One service cycle of the box with its temperature step.
    void TemperatureStep()
    {
        Clock.Advance(6000);
        M->KQ6351Device1->Update();
        Settle();
    }
};

TEST_F(SeqInstrumentOnBoxTest, AnOpenOrShortedSensorIsNotMeasuredAndEndsTheHeatingRun)
{
    const struct {
        const char* Name;
        uint32_t Code;     // of channel 1, the insulation sensor of liquid cell 1
        double Shown;      // what the sensor's reading comes to
    } cases[] = {{"open", 0x7FFFFF, 838.04}, {"shorted", 0, -351.02}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Sim.SetChannelTemperature(1, 25);
        TemperatureStep();
        ASSERT_NEAR(M->ActTemperature(htLiquid1), 25.09, 0.05);
        ASSERT_EQ(M->BoxValueText(M->ActTemperature(htLiquid1), rlInsulTemp).trimmed(), QStringLiteral("25.1 \u00B0C"));
        TSeqProgram run(htLiquid1, "DoHeat(60, 1); i := 1;", "i: INTEGER;");
        ASSERT_EQ(run.Error, QByteArray());
        ASSERT_TRUE(run.StepToProc(1));
        run.Step(3);
        ASSERT_TRUE(run.M.IsRunning());
        ASSERT_TRUE(M->IsHeating(htLiquid1));

        Sim.SetADCCode(1, c.Code);
        TemperatureStep();
        EXPECT_NEAR(M->KQ6351Device1->ChTemperature(1), c.Shown, 0.01);
        EXPECT_TRUE(std::isnan(M->ActTemperature(htLiquid1))) << M->ActTemperature(htLiquid1);
        EXPECT_EQ(M->BoxValueText(M->ActTemperature(htLiquid1), rlInsulTemp), QStringLiteral(" -- "));
        EXPECT_EQ(M->TemperatureText(M->ActTemperature(htLiquid1)), QStringLiteral(" -- "));
        // The other place reads on.
        EXPECT_NEAR(M->ActTemperature(htLiquid2), 25.09, 0.05);
        EXPECT_EQ(run.Finish(), ssBroken);
        EXPECT_EQ(run.Global("I"), "0");
        EXPECT_EQ(run.LastMessage(),
                  QStringLiteral("DoHeat: a temperature sensor of Liquid Heating 4861#1 reads outside its range "
                                 "(open or shorted), no temperature was measured"));
        // The place without its cell: its heater off at the box.
        EXPECT_FALSE(M->HeatSourceConnected().Contains(htLiquid1));
        EXPECT_FALSE(M->KQ6351Device1->IsHeating(htLiquid1));
        EXPECT_EQ(Sim.PWMDuty(0), 0u);
        M->SetIsHeating(htLiquid1, false);
    }
}

}  // namespace
