// The sequence built-ins on the real analyzer data module (control box
// simulated by its driver, a fake measuring unit, manual clock): heating and
// cell values land in the module, the AC voltage in its high-voltage source.
#include "app/core/KQSeqInstrument.h"

#include "app/core/KQSeqFunctions.h"
#include "tests/app_core/KQ6350DataModuleKit.h"
#include "tests/app_core/KQSeqTestKit.h"

namespace {

struct SeqInstrumentTest : TDataModuleFixture {
    std::unique_ptr<TSeqInstrument6350> Inst;
    TFakeSeqRunner Runner;

    void SetUp() override
    {
        ResetSeqAnalyzer();
        ResetHVOwnerForTest();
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

}  // namespace
