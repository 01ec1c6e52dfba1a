// The analyzer data module: catalogue, command line, selection of heating and
// cell, connected-set rules and cell detection, box polling, the solid
// alarm, the warning tones, settings and the hardware-settings hooks.
#include "tests/app_core/KQ6350DataModuleKit.h"

#include "core/KQConsts.h"
#include "engine/KQFolders.h"
#include "engine/KQMeasValues.h"
#include "engine/KQResults.h"
#include "links/MetrelDevices.h"
#include "sequences/HVOwner.h"
#include "tests/support/DebugCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>

namespace {

// Fills a message by hand so that Helpers can pass it to DbgWMMessage directly; nothing is sent
// over the bus, so the spy does not record it.
TMessage BusMessage(uint32_t Msg, WPARAM W, LPARAM L)
{
    TMessage m;
    m.Msg = Msg;
    m.WParam = W;
    m.LParam = L;
    return m;
}

using DataModuleTest = TDataModuleFixture;

// Keeps one entry per catalogue position. The blank separator rows come out as empty titles, so an
// index in the returned list equals the index in the catalogue.
QStringList Titles(const TMeasValList& l)
{
    QStringList t;
    for (int i = 0; i < l.Count(); ++i)
        t << l.Title(i);
    return t;
}

}  // namespace

// Checks the catalogue by position, because positions are what the rest of the program stores:
// MeasUEffIdx and GetMeasValueIdx both return indices into it. Moving a row or a separator shifts
// every later number expected here.
TEST_F(DataModuleTest, CatalogueInItsOrderWithItsBlankFreeTwin)
{
    // Set before Build, so that the source is already in place when the module makes its
    // catalogue.
    G->ValueSources.ExtTgDDigit = [] { return 2; };
    Build();
    const TMeasValList& l = *G->MeasValList;
    // The empty strings at positions 4, 9 and 12 are the separators between the groups. They count
    // as positions, which is why U rms is 5 and not 4.
    const QStringList expected{QStringLiteral("DF (tan δ)"), QStringLiteral("DF % (tan δ)"),
                               QStringLiteral("Electrical Stress"), QStringLiteral("Permittivity"), QString(),
                               QStringLiteral("U rms"), QStringLiteral("Frequency"), QStringLiteral("In rms"),
                               QStringLiteral("Ix rms"), QString(), QStringLiteral("Cx"), QStringLiteral("Cn"),
                               QString(), QStringLiteral("Ambient Temperature"),
                               QStringLiteral("Insulation Temperature"), QStringLiteral("Relative Humidity"),
                               QStringLiteral("Index")};
    EXPECT_EQ(Titles(l), expected);
    // A separator has no item behind it, so code that walks the catalogue must expect a null Item
    // between valid ones.
    for (int i : {4, 9, 12})
        EXPECT_EQ(l.Item(i), nullptr) << i;
    struct Row {
        int Pos;
        TMeasValues Q;
        const char* Unit;
        int Frac;
        bool Fixed;
        const char* Label;
        int Ext;
    };
    // Positions 4, 9 and 12 are left out because there is no item to compare there. An empty Label
    // or Unit is an expected value too, not a skipped check.
    const Row rows[] = {
        {0, rlTgDelta, "", 6, true, "DF (tan Ã«)", 8},        {1, rlTgDeltaPC, "%", 4, true, "DF% (tan )", -1},
        {2, rlElectricalStress, "kV / mm", 3, false, "Elek.Stress", -1},
        {3, rlRelPermittivity, "", 2, true, "Permittivity", -1}, {5, rlUEffRMS, "V", 2, false, "U rms", 3},
        {6, rlFrequency, "Hz", 2, false, "", -1},             {7, rlIEffRef, "A", 3, false, "", -1},
        {8, rlIEffTest, "A", 3, false, "", -1},               {10, rlTestCapPar, "F", 2, false, "Cx", 3},
        {11, rlRefCapacitor, "F", 3, false, "", -1},          {13, rlAmbientTemp, "", 1, true, "", -1},
        {14, rlInsulTemp, "", 1, true, "", -1},               {15, rlRelHumidity, "", 1, true, "", -1},
        {16, rlIndex, "", 3, false, "", -1},
    };
    // ASSERT on the item before the field checks: a missing row would otherwise be dereferenced as
    // null.
    for (const Row& r : rows) {
        const TMeasItem* it = l.Item(r.Pos);
        ASSERT_NE(it, nullptr) << r.Pos;
        EXPECT_EQ(it->Idx, r.Q) << r.Pos;
        EXPECT_EQ(it->GetUnit(), QString::fromUtf8(r.Unit)) << r.Pos;
        EXPECT_EQ(it->FracLen, r.Frac) << r.Pos;
        EXPECT_EQ(it->FixedLen, r.Fixed) << r.Pos;
        EXPECT_EQ(it->PrintLabel, QString::fromUtf8(r.Label)) << r.Pos;
        EXPECT_EQ(it->NumLen, 0) << r.Pos;
        EXPECT_EQ(it->ExtFracLen, r.Ext) << r.Pos;
    }
    EXPECT_EQ(G->MeasUEffIdx, 5);
    // The twin list holds the same titles without spaces and keeps the empty separators, so both
    // lists share their indices. "Insulation Temperature" at 14 is therefore found by the name
    // "InsulationTemperature" at 14 too.
    QStringList spaceLess;
    for (const QString& t : expected)
        spaceLess << QString(t).remove(QLatin1Char(' '));
    EXPECT_EQ(*G->MVListSpaceLess, spaceLess);
    EXPECT_EQ(G->GetMeasValueIdx(QStringLiteral("InsulationTemperature")), 14);
    // A change of the user mode brings the analyzer's catalogue back.
    G->SetUserMode(usrExpert);
    EXPECT_EQ(Titles(*G->MeasValList), expected);
    EXPECT_EQ(G->MeasUEffIdx, 5);
    // The frequency limits of the analyzer.
    EXPECT_EQ(G->Settings.MinFrequency, 40.0);
    EXPECT_EQ(G->Settings.MaxFrequency, 65.0);
}

// Runs the module with various switches and compares its own flags, the flags it passed to the box
// driver and the engine's global simulation flag. The switches are matched without regard to case,
// as "/sim6351" shows.
TEST_F(DataModuleTest, CommandLineSwitches)
{
    struct Case {
        QStringList Args;
        bool EngineSim;  // the engine's own "/SIM"
        bool Sim6351, Sim6350, SimMetrel, Dbg6351, DbgMetrel, GlobalSim;
    };
    // "/SIM" turns on all three simulations and the global flag but no debug output. "/SIM6350"
    // also raises the global flag, while "/SIM6351" and "/SIMMETREL" leave it off. "/SIM6351X"
    // beside the others changes nothing.
    const Case cases[] = {
        {{}, false, false, false, false, false, false, false},
        {{QStringLiteral("/sim6351")}, false, true, false, false, false, false, false},
        {{QStringLiteral("/SIM6351"), QStringLiteral("/DBG6351"), QStringLiteral("/DbgMetrel")}, false, true, false,
         false, true, true, false},
        {{QStringLiteral("/SIM6351"), QStringLiteral("/SIM6350")}, false, true, true, false, false, false, true},
        {{QStringLiteral("/SIM6351"), QStringLiteral("/SIMMETREL"), QStringLiteral("/SIM6351X")}, false, true,
         false, true, false, false, false},
        {{QStringLiteral("/SIM")}, true, true, true, true, false, false, true},
    };
    for (const Case& c : cases) {
        // The engine object G outlives the modules built in this loop, and the "/SIM6350" row
        // leaves its flag set. Without this reset the following row would start with simulation
        // already on.
        G->Simulation = false;
        // The engine reads its own arguments, separately from the module, and must have done so
        // before the module is built. In the other rows it is not asked, so a true GlobalSim there
        // comes from the module.
        if (c.EngineSim) {
            G->Env.Arguments = c.Args;
            G->DetectCmdLineParams();
        }
        Build(c.Args);
        SCOPED_TRACE(c.Args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(M->Sim6351(), c.Sim6351);
        EXPECT_EQ(M->Sim6350(), c.Sim6350);
        EXPECT_EQ(M->SimMetrel(), c.SimMetrel);
        EXPECT_EQ(M->Dbg6351(), c.Dbg6351);
        EXPECT_EQ(M->DbgMetrel(), c.DbgMetrel);
        EXPECT_EQ(M->KQ6351Device1->Simulation(), c.Sim6351);
        EXPECT_EQ(M->KQ6351Device1->Dbg(), c.Dbg6351);
        EXPECT_EQ(G->Simulation, c.GlobalSim);
        M.reset();
    }
}

// Cells 1 and 2 with documents, cell 3 without; liquid heating 1 holds cell 1.
struct SelectionTest : TDataModuleFixture {
    QString Doc1, Doc2, Other;
    // The test framework runs this before the test body, and EdgeCasesOfTheSelectionSetters runs
    // it again for each row. It must therefore put the whole starting state in place itself:
    // heating 1 selected, cell 1 measured, Doc1 open and no message or load left over.
    void SetUp() override
    {
        Build();
        Doc1 = MakeDocument(QStringLiteral("cell1.xml"));
        Doc2 = MakeDocument(QStringLiteral("cell2.xml"));
        Other = MakeDocument(QStringLiteral("other.xml"));
        M->SetNumberOfCells(3);
        // SetCellInfo counts cells from 0, while the selection setters count from 1: index 0 is
        // the cell that SetActCellToMeasure(1) selects.
        M->SetCellInfo(0, {QStringLiteral("S1"), 1e-11, 20, QStringLiteral("2026-01-01"), Doc1});
        M->SetCellInfo(1, {QStringLiteral("S2"), 2e-11, 20, QStringLiteral("2026-01-02"), Doc2});
        M->SetHeatSourceConnected({htLiquid1, htLiquid2});
        M->SetActSelectHeating(htLiquid1);
        // Comes after the cell data and the heating's selection, because choosing the cell opens
        // its document and links the cell to the selected heating.
        M->SetActCellToMeasure(1);
        ASSERT_EQ(M->KQDoc()->FileName(), Doc1);
        // The selections above sent messages and loaded Doc1. Both records are emptied so that the
        // tests count only what their own calls cause.
        Settle();
        Loaded.clear();
    }
};

// Each row does one action on the state made by SetUp and states all its side effects: saves,
// loads, the missing file message, the two change broadcasts and the final selection. A row with
// zeros throughout shows that the call was refused or changed nothing.
TEST_F(SelectionTest, EdgeCasesOfTheSelectionSetters)
{
    // Saves to HeatChanged are exact message or load counts, so a broadcast sent twice fails a row
    // just as a missing one does.
    struct Case {
        const char* Name;
        std::function<void(SelectionTest&)> Act;
        int Saves, Loads, NoFile, CellChanged, HeatChanged;
        int Cell;             // ActCellToMeasure afterwards
        THeatings Heat;       // ActSelectHeating afterwards
    };
    // Cell numbers from -1 to the number of cells are accepted, -1 meaning none. With three cells,
    // 4 and -2 leave cell 1 selected without a message. Cell 3 exists but has no document, so the
    // old document is saved, nothing is loaded and the missing file is reported.
    const Case cases[] = {
        {"same cell, its document open", [](SelectionTest& t) { t.M->SetActCellToMeasure(1); }, 0, 0, 0, 0, 0, 1,
         htLiquid1},
        {"same cell, another document open",
         [](SelectionTest& t) {
             // Loads straight into the document and not through Env.LoadXMLFile, so this load is
             // not counted. The one load expected is the setter fetching Doc1 again, because the
             // open file no longer belongs to cell 1.
             t.M->KQDoc()->Load(t.Other);
             t.M->SetActCellToMeasure(1);
         },
         1, 1, 0, 1, 0, 1, htLiquid1},
        {"other cell with document", [](SelectionTest& t) { t.M->SetActCellToMeasure(2); }, 1, 1, 0, 1, 0, 2,
         htLiquid1},
        {"cell without document", [](SelectionTest& t) { t.M->SetActCellToMeasure(3); }, 1, 0, 1, 1, 0, 3,
         htLiquid1},
        {"beyond the last cell", [](SelectionTest& t) { t.M->SetActCellToMeasure(4); }, 0, 0, 0, 0, 0, 1,
         htLiquid1},
        {"below -1", [](SelectionTest& t) { t.M->SetActCellToMeasure(-2); }, 0, 0, 0, 0, 0, 1, htLiquid1},
        {"no cell", [](SelectionTest& t) { t.M->SetActCellToMeasure(-1); }, 1, 0, 0, 1, 0, -1, htLiquid1},
        {"heating off: owner lock released",
         [](SelectionTest& t) {
             // Heating 1 takes the high voltage mark first, so that the check after the selection
             // ends can tell a released mark from one that was never taken.
             ASSERT_TRUE(AcquireHVOwner(htLiquid1));
             t.M->SetActSelectHeating(htNone);
             EXPECT_TRUE(IsHVOwnerFree(htLiquid1));
         },
         1, 0, 0, 0, 1, -1, htNone},
        {"other heating with its cell",
         [](SelectionTest& t) {
             // The cell is linked to the heating before the heating is selected: the selection
             // setter then takes over cell 2 by itself, which gives the save, the load of Doc2 and
             // the cell broadcast in this row.
             t.M->SetConnectedCells(htLiquid2, 2);
             t.M->SetActSelectHeating(htLiquid2);
         },
         1, 1, 0, 1, 0, 2, htLiquid2},
        {"other heating with the same cell number",
         [](SelectionTest& t) {
             // Both heatings now refer to cell 1. The document is saved on the change of heating,
             // but the cell and its file stay the same, so there is no load and no cell broadcast.
             t.M->SetConnectedCells(htLiquid2, 1);
             t.M->SetActSelectHeating(htLiquid2);
         },
         1, 0, 0, 0, 0, 1, htLiquid2},
        {"invalid heating", [](SelectionTest& t) { t.M->SetActSelectHeating(THeatings(7)); }, 0, 0, 0, 0, 0, 1,
         htLiquid1},
        // A document's start ends the selection without a save (its caller
        // saved or restored the previous document)...
        {"document's end of the selection",
         [](SelectionTest& t) {
             // The mark belongs to heating 2 while heating 1 is selected. Ending the selection may
             // release the selected heating's own mark, not that of another run.
             ASSERT_TRUE(AcquireHVOwner(htLiquid2));
             EXPECT_TRUE(t.M->EndSelectionForDocument());
             EXPECT_EQ(HVOwner(), int32_t(htLiquid2)) << "another heating's mark stays";
         },
         0, 0, 0, 0, 1, -1, htNone},
        // ... but not while a voltage is applied or the heating holds the mark.
        {"document's end with the AC voltage on",
         [](SelectionTest& t) {
             // Here the mark is held and the voltage is on. The last row holds the mark with the
             // voltage off, which shows that the mark alone is enough for a refusal.
             ASSERT_TRUE(AcquireHVOwner(htLiquid1));
             t.M->HVSource()->SetRefACVoltage(1000);
             t.M->HVSource()->SetHVOn();
             ASSERT_TRUE(t.M->IsHVOn());
             EXPECT_FALSE(t.M->EndSelectionForDocument());
             EXPECT_EQ(HVOwner(), int32_t(htLiquid1));
         },
         0, 0, 0, 0, 0, 1, htLiquid1},
        {"document's end while a DC measurement runs",
         [](SelectionTest& t) {
             // No voltage and no mark are involved here, so the refusal comes from the DC
             // measurement flag alone; the next row does the same for the shorting flag.
             t.M->SetIsDCTesting(true);
             EXPECT_FALSE(t.M->EndSelectionForDocument());
         },
         0, 0, 0, 0, 0, 1, htLiquid1},
        {"document's end while shorting",
         [](SelectionTest& t) {
             t.M->SetIsDCShorting(true);
             EXPECT_FALSE(t.M->EndSelectionForDocument());
         },
         0, 0, 0, 0, 0, 1, htLiquid1},
        {"document's end with the heating's mark held, voltage off",
         [](SelectionTest& t) {
             ASSERT_TRUE(AcquireHVOwner(htLiquid1));
             EXPECT_FALSE(t.M->EndSelectionForDocument());
         },
         0, 0, 0, 0, 0, 1, htLiquid1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Builds a new module for the row, so voltages, DC flags and cell links of the row before
        // are gone. The first row gets its state twice, since the framework has already called
        // SetUp.
        SetUp();
        c.Act(*this);
        // Count handles pending events before it looks at the spy, so broadcasts that are still
        // queued are included.
        EXPECT_EQ(Count(wm_KQDocSave, 72), c.Saves);
        EXPECT_EQ(int(Loaded.size()), c.Loads);
        EXPECT_EQ(Count(wm_NoCellFileAssigned), c.NoFile);
        EXPECT_EQ(Count(wm_SettingsChanged, olCellChanged), c.CellChanged);
        EXPECT_EQ(Count(wm_SettingsChanged, olHeatChanged), c.HeatChanged);
        EXPECT_EQ(M->ActCellToMeasure(), c.Cell);
        EXPECT_EQ(M->ActSelectHeating(), c.Heat);
        // The heating remembers the cell last chosen under it, also when that is -1. With no
        // heating selected there is no such link to compare.
        if (c.Heat != htNone) {
            EXPECT_EQ(M->ConnectedCells(c.Heat), c.Cell);
        }
        // The mark is global and outlives the module. If a row's mark were left with heating 2, a
        // later row could not acquire it for heating 1.
        ResetHVOwnerForTest();
        M.reset();
    }
}

// The selector selects a heating and then its cell: the document is saved
// and the missing file reported once; a later click on the cell is a
// deliberate reselection.
TEST_F(SelectionTest, OneSelectionSavesOnce)
{
    M->SetConnectedCells(htLiquid2, 3);  // cell 3 has no document
    M->SetActSelectHeating(htLiquid2);
    M->SetActCellToMeasure(3);
    // The counts cover both calls. Selecting the heating has already switched to cell 3, saved and
    // reported the missing file; the cell selection that directly follows must add nothing.
    EXPECT_EQ(Count(wm_KQDocSave, 72), 1);
    EXPECT_EQ(Count(wm_NoCellFileAssigned), 1);
    EXPECT_EQ(Count(wm_SettingsChanged, olCellChanged), 1);
    EXPECT_GE(FileManagers, 1);
    Settle();
    // The same call as before, but now after the pair was completed. It is taken as a new request
    // and saves, reports and broadcasts again, although cell 3 is already the current cell.
    M->SetActCellToMeasure(3);
    EXPECT_EQ(Count(wm_KQDocSave, 72), 1);
    EXPECT_EQ(Count(wm_NoCellFileAssigned), 1);
    EXPECT_EQ(Count(wm_SettingsChanged, olCellChanged), 1);

    // Back to heating 1, whose cell has a document: saved and loaded once.
    Settle();
    M->SetActSelectHeating(htLiquid1);
    M->SetActCellToMeasure(1);
    // Going back to heating 1 picks up cell 1 through the link kept for that heating, so the load
    // happens in the first call and the second finds Doc1 already open.
    EXPECT_EQ(Count(wm_KQDocSave, 72), 1);
    EXPECT_EQ(Loaded, QStringList{Doc1});
    EXPECT_EQ(M->KQDoc()->FileName(), Doc1);
}

// Once the solid place is selected the selection setter keeps it.
TEST_F(DataModuleTest, SolidSelectionIsSticky)
{
    Build();
    // Liquid heating 2's sensors read nothing: the solid cell may be connected.
    M->KQ6351Device1->SetChTemperature(3, -200);
    M->KQ6351Device1->SetChTemperature(4, -200);
    M->SetHeatSourceConnected({htLiquid1, htSolid});
    // Liquid heating 1 was asked for as well but is dropped: the solid place excludes the liquid
    // ones, in the module and in the box driver alike.
    EXPECT_EQ(M->HeatSourceConnected(), THeatingSet{htSolid});
    EXPECT_EQ(M->KQ6351Device1->ConnectedHeatings(), THeatingSet{htSolid});
    // Loading a connected solid place selects it.
    M->StoreSettings();
    // Written to the settings file so that the next Build reads the solid place back; the
    // selection checked after it comes from loading and not from a setter.
    M.reset();
    Build();
    EXPECT_EQ(M->ActSelectHeating(), htSolid);
    // Both calls try to leave the solid place, by a cell and by a liquid heating. Afterwards the
    // solid place is still selected and no cell is measured.
    M->SetActCellToMeasure(1);
    M->SetActSelectHeating(htLiquid1);
    EXPECT_EQ(M->ActSelectHeating(), htSolid);
    EXPECT_EQ(M->ActCellToMeasure(), -1);
    // Taking the solid place out clears the connected cells and selects none.
    M->SetConnectedCells(htLiquid1, 2);
    M->SetHeatSourceConnected({htLiquid1});
    EXPECT_EQ(M->ActSelectHeating(), htNone);
    EXPECT_EQ(M->HeatSourceConnected(), THeatingSet{htLiquid1});
    for (THeatings h : {htLiquid1, htLiquid2, htSolid, htNone})
        EXPECT_EQ(M->ConnectedCells(h), -1);
    // Build emptied the spy after loading, so the one message counted is for taking the solid
    // place out.
    EXPECT_EQ(Count(wm_StatusChanged, olHeatingSourceConnected), 1);
}

// Shows which channels decide about which place. Channels 1 and 2 belong to liquid heating 1,
// channels 3 and 4 to liquid heating 2, and one reading out of range is enough to drop the place.
// The solid place is refused while channels 3 and 4 detect liquid cell 2, unless the box is
// simulated.
TEST_F(DataModuleTest, CellDetection)
{
    struct Case {
        const char* Name;
        double Ch[4];
        THeatingSet Asked, Result;
        bool Simulated;
    };
    // For example, 500 on channel 1 or -100 on channel 2 drops liquid heating 1 and leaves heating
    // 2 connected. With 20 on all channels the solid place is refused and the set ends empty, but
    // the same readings on a simulated box let it through.
    const Case cases[] = {
        {"all sensors read", {20, 20, 20, 20}, {htLiquid1, htLiquid2}, {htLiquid1, htLiquid2}, false},
        {"channel 1 out of range", {500, 20, 20, 20}, {htLiquid1, htLiquid2}, {htLiquid2}, false},
        {"channel 2 below range", {20, -100, 20, 20}, {htLiquid1, htLiquid2}, {htLiquid2}, false},
        {"channel 4 out of range", {20, 20, 20, 450}, {htLiquid1, htLiquid2}, {htLiquid1}, false},
        {"solid beside a detected liquid cell 2", {20, 20, 20, 20}, {htSolid}, {}, false},
        {"solid alone", {20, 20, -300, -300}, {htSolid}, {htSolid}, false},
        {"solid beside liquid cell 2, simulated box", {20, 20, 20, 20}, {htSolid}, {htSolid}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removes stored settings, so that places and cells saved by an earlier run cannot mix
        // with those of this row.
        ClearModuleSettings();
        Build();
        TKQ6351Device& box = *M->KQ6351Device1;
        // The module is built with a simulated box so that no link is needed. The flag is then set
        // per row, because a simulated box is judged by other rules for the solid place.
        box.SetSimulation(c.Simulated);
        for (int ch = 1; ch <= 4; ++ch)
            box.SetChTemperature(ch, c.Ch[ch - 1]);
        // All three places get a cell and both liquids are heating before the set is assigned.
        // Only so can the loop below see that a dropped place loses its cell and its heating.
        M->SetConnectedCells(htLiquid1, 1);
        M->SetConnectedCells(htLiquid2, 2);
        M->SetConnectedCells(htSolid, 3);
        box.SetIsHeating(htLiquid1, true);
        box.SetIsHeating(htLiquid2, true);
        M->SetHeatSourceConnected(c.Asked);
        EXPECT_EQ(M->HeatSourceConnected(), c.Result);
        EXPECT_EQ(box.ConnectedHeatings(), c.Result);
        EXPECT_EQ(box.PWMPeriod(), 5000u);
        // Each place missing from the result must be left off: no heating in the box driver and no
        // linked cell that a later selection could pick up.
        for (THeatings h : {htLiquid1, htLiquid2, htSolid}) {
            if (!c.Result.Contains(h)) {
                EXPECT_FALSE(box.IsHeating(h)) << h;
                EXPECT_EQ(M->ConnectedCells(h), -1) << h;
            }
        }
        M.reset();
    }
}

// A place that loses its cell while the high voltage is on switches it off.
TEST_F(DataModuleTest, DroppedPlaceWithTheHighVoltageOn)
{
    BuildOnBox();
    TKQ6351Device& box = *M->KQ6351Device1;
    // All four sensors in range, so that both liquid places are detected and can be connected.
    for (int ch = 1; ch <= 4; ++ch)
        box.SetChTemperature(ch, 20);
    M->SetHeatSourceConnected({htLiquid1, htLiquid2});
    M->SetActSelectHeating(htLiquid1);
    M->SetConnectedCells(htLiquid1, 1);
    M->HVSource()->SetRefACVoltage(1000);
    M->HVSource()->SetHVOn();
    ASSERT_TRUE(M->IsHVOn());
    ASSERT_TRUE(Sim.Output(86));
    Settle();
    // Liquid cell 2 had no cell: its loss keeps the voltage on.
    box.SetChTemperature(4, 900);
    // Assigning the set to itself looks idle, but the setter checks the sensors again: with
    // channel 4 at 900, liquid heating 2 drops out of the set.
    M->SetHeatSourceConnected(M->HeatSourceConnected());
    EXPECT_EQ(M->HeatSourceConnected(), THeatingSet{htLiquid1});
    EXPECT_TRUE(M->IsHVOn());
    EXPECT_EQ(Count(wm_StatusChanged, olCellRemoved), 0);
    // Liquid cell 1 held cell 1.
    box.SetChTemperature(1, 900);
    M->SetHeatSourceConnected(M->HeatSourceConnected());
    EXPECT_EQ(M->HeatSourceConnected(), THeatingSet());
    EXPECT_FALSE(M->IsHVOn());
    // The command reaches the simulator over the link, so its relay may be read only after
    // everything sent has been handled.
    Sim.WaitIdle();
    EXPECT_FALSE(Sim.Output(86));
    // The spy was not emptied since the check for 0 above, so this is the total for both losses:
    // the place without a cell sent nothing, the one with a cell sent one message.
    EXPECT_EQ(Count(wm_StatusChanged, olCellRemoved), 1);
    EXPECT_EQ(M->ActCellToMeasure(), -1);
}

// Uses the driver's debug lines as the record of polls. Results and the fallback timer share one
// gate: a poll needs more than 1000 ms since the poll before, whichever of the two caused it.
TEST_F(DataModuleTest, BoxPolledAtMostOnceASecond)
{
    // The debug switch is needed here, since the polls are counted from the lines the box driver
    // prints.
    Build({QStringLiteral("/SIM6351"), QStringLiteral("/DBG6351")});
    TDebugCapture debug;
    int polls = 0;
    // Counts all polls since the capture began, so the numbers grow through the test. The number
    // after the "OnTimer" word must exceed 1000; the first line is exempt, as no earlier poll of
    // this capture stands before it.
    auto pollsSoFar = [&] {
        int n = 0;
        for (const QString& l : debug.Take())
            if (l.startsWith(QStringLiteral("KQ6351Device1.OnTimer "))) {
                ++n;
                if (n > 1) {
                    EXPECT_GT(l.section(QLatin1Char(' '), 1, 1).toInt(), 1000) << l.toStdString();
                }
            }
        return n;
    };
    // A result every 250 ms for 5 s: polls at 0, 1.25, 2.5 and 3.75 s.
    for (int i = 0; i < 20; ++i) {
        M->Update(100);
        Clock.Advance(250);
    }
    polls = pollsSoFar();
    EXPECT_EQ(polls, 4);
    EXPECT_GT(Count(wm_StatusChanged, olStatusCell), 0);

    // The results stop: the fallback polls once they are 2 s overdue.
    polls = pollsSoFar();
    // The last result came at 4.75 s and the loop left the clock at 5 s. This step reaches 6.5 s,
    // 1.75 s after the result, so the fallback stays quiet; the next one reaches 7.1 s, 2.35 s
    // after it, and polls.
    Clock.Advance(1500);
    M->FallbackTimerTimer();
    EXPECT_EQ(pollsSoFar(), polls);
    Clock.Advance(600);
    M->FallbackTimerTimer();
    EXPECT_EQ(pollsSoFar(), polls + 1);
    // Called again at the same clock time: the one second gate holds for the fallback too, even
    // though the results are still overdue.
    M->FallbackTimerTimer();
    EXPECT_EQ(pollsSoFar(), polls + 1);
    Clock.Advance(1001);
    M->FallbackTimerTimer();
    EXPECT_EQ(pollsSoFar(), polls + 2);
    EXPECT_EQ(M->FallbackTimer.interval(), TKQ6350Global::FallbackTimerInterval);
}

// A negative voltage (no valid result) polls the box without a regulation step.
TEST_F(DataModuleTest, NegativeVoltagePollsWithoutRegulating)
{
    BuildOnBox();
    M->HVSource()->SetRefACVoltage(1000);
    Sim.ClearCommands();
    // Just past the one second gate; without this step Update might not poll at all and the test
    // would say nothing about the voltage's sign.
    Clock.Advance(1001);
    M->Update(-1);
    Sim.WaitIdle();
    const auto sent = Sim.CommandTexts();
    // This command among those sent shows that the box was polled in spite of the negative
    // voltage.
    EXPECT_NE(std::find(sent.begin(), sent.end(), QByteArray("I67")), sent.end());
    EXPECT_EQ(M->HVSource()->PrevRefACVoltage, 0.0);  // the source's step did not run
    Clock.Advance(1001);
    // The same call with a valid voltage as a counter-check: the regulation step now runs and
    // takes over the reference of 1000.
    M->Update(5);
    EXPECT_EQ(M->HVSource()->PrevRefACVoltage, 1000.0);
}

// Status 102 from the box: temperatures and the solid cell's alarm.
TEST_F(DataModuleTest, SolidAlarmConditions)
{
    // A step moves the clock first, then sets the sensors and the heating, and then reports the
    // status, so Advance is the time between two readings.
    struct Step {
        uint32_t Advance;
        double Solid;   // channels 1 and 2
        bool Heating;   // solid heating on before the status
        bool Alarm;     // alarm afterwards
    };
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
    };
    const uint32_t hour = TKQ6350Global::SolidAlarmDelayMs;
    // A reading of at most 200 with the heating off starts the time; the alarm needs heating on,
    // at least 250 and more than SolidAlarmDelayMs since then. In "off but hot", 180 starts the
    // time and 220 ten milliseconds later does not restart it, so the last reading comes at the
    // delay plus 10 ms and fires.
    const Case cases[] = {
        {"heating off never fires", {{0, 180, false, false}, {hour + 1, 300, false, false}}},
        {"below 250 never fires", {{0, 180, false, false}, {hour + 1, 249.9, true, false}}},
        {"exactly an hour", {{0, 200, false, false}, {hour, 260, true, false}}},
        {"more than an hour", {{0, 200, false, false}, {hour + 1, 250, true, true}}},
        {"off but hot restarts nothing", {{0, 180, false, false}, {10, 220, false, false}, {hour, 260, true, true}}},
        {"alarm clears when off", {{0, 180, false, false}, {hour + 1, 260, true, true}, {1, 260, false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Build();
        TKQ6351Device& box = *M->KQ6351Device1;
        box.SetChTemperature(3, -300);
        box.SetChTemperature(4, -300);
        for (const Step& s : c.Steps) {
            Clock.Advance(s.Advance);
            box.SetChTemperature(1, s.Solid);
            box.SetChTemperature(2, s.Solid);
            // Compares with the module's present state, because the alarm itself switches the
            // heating off between two steps.
            if (M->IsHeating(htSolid) != s.Heating)
                M->SetIsHeating(htSolid, s.Heating);
            M->KQ6351Device1StatusChanged(&box, TKQ6351Device::TemperaturesRead);
            EXPECT_EQ(M->IsSolidTempAlarm(), s.Alarm);
            EXPECT_EQ(M->ActTemperature(htSolid), s.Solid);
            // The alarm must end the heating in the module and in the box driver; if one of them
            // kept it on, the regulation could go on heating.
            if (s.Alarm) {
                EXPECT_FALSE(M->IsHeating(htSolid));
                EXPECT_FALSE(box.IsHeating(htSolid));
            }
        }
        M.reset();
    }
}

// The alarm against the simulator: the solid heater outputs end at 0.
TEST_F(DataModuleTest, SolidAlarmSwitchesTheBoxHeatingOff)
{
    // Set before the link is opened, so that the first reading already returns these values.
    for (int ch = 1; ch <= 2; ++ch)
        Sim.SetChannelTemperature(ch, 180);
    for (int ch = 3; ch <= 4; ++ch)
        Sim.SetChannelTemperature(ch, -150);  // no liquid cell 2: the solid cell may be connected
    BuildOnBox();
    // Must come before the places are set, because detection works on the values last read from
    // the box, and the solid place needs channels 3 and 4 out of range.
    M->Update(0);  // the sensors read
    M->SetHeatSourceConnected({htSolid});
    ASSERT_EQ(M->HeatSourceConnected(), THeatingSet{htSolid});
    // A reading at 180 C with the heating off arms the timer.
    for (int i = 0; i < 7; ++i) {
        Clock.Advance(1001);
        M->Update(0);
    }
    ASSERT_LE(M->ActTemperature(htSolid), 200);
    // The reference is far above the 180 of the sensors, so the regulation has to drive the
    // heaters and the duty checked below cannot be 0.
    M->SetRefTemperature(htSolid, 300);
    M->SetIsHeating(htSolid, true);
    for (int i = 0; i < 7; ++i) {
        Clock.Advance(1001);
        M->Update(0);
    }
    Sim.WaitIdle();
    EXPECT_GT(Sim.PWMDuty(0) + Sim.PWMDuty(1), 0u);  // the heaters work
    for (int ch = 1; ch <= 2; ++ch)
        Sim.SetChannelTemperature(ch, 260);
    for (int i = 0; i < 7; ++i) {
        Clock.Advance(1001);
        M->Update(0);
    }
    // The sensors are at 260 by now, but only seconds have passed since the heating went on, so
    // the temperature alone raises no alarm.
    EXPECT_FALSE(M->IsSolidTempAlarm());
    EXPECT_TRUE(M->IsHeating(htSolid));
    Clock.Advance(TKQ6350Global::SolidAlarmDelayMs);
    // The alarm stands until the next reading sees the heating off.
    bool alarm = false;
    // Stops at the first reading that shows the alarm. One more reading would find the heating off
    // and clear it, and the test would miss it.
    for (int i = 0; i < 7 && !alarm; ++i) {
        Clock.Advance(1001);
        M->Update(0);
        alarm = M->IsSolidTempAlarm();
    }
    EXPECT_TRUE(alarm);
    EXPECT_FALSE(M->IsHeating(htSolid));
    EXPECT_FALSE(M->KQ6351Device1->IsHeating(htSolid));
    for (int i = 0; i < 7; ++i) {
        Clock.Advance(1001);
        M->Update(0);
    }
    EXPECT_FALSE(M->IsSolidTempAlarm());
    Sim.WaitIdle();
    EXPECT_EQ(Sim.PWMDuty(0), 0u);
    EXPECT_EQ(Sim.PWMDuty(1), 0u);
    EXPECT_EQ(Count(wm_StatusChanged, olHeatingOnOff), 2);  // on, and off by the alarm
}

// The end of the module (its own destroy step, or its destruction) ends the
// box's link with both heater outputs at 0: nothing regulates them after it.
TEST_F(DataModuleTest, TheModulesEndLeavesTheBoxHeatersAtZero)
{
    const struct {
        const char* Name;
        THeatingSet Places;
        bool DestroyStep;   // DataModuleDestroy first, else the destructor alone
    } cases[] = {
        {"solid, destroy step", {htSolid}, true},
        {"solid, destructor", {htSolid}, false},
        {"both liquids, destroy step", {htLiquid1, htLiquid2}, true},
        {"both liquids, destructor", {htLiquid1, htLiquid2}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const bool solid = c.Places.Contains(htSolid);
        // Channels 1 and 2 read 40 in each row. Channels 3 and 4 read 40 for the liquid rows and
        // -150 for the solid rows, where a detected liquid cell 2 would keep the solid place out.
        for (int ch = 1; ch <= 4; ++ch)
            Sim.SetChannelTemperature(ch, ch <= 2 || !solid ? 40 : -150);
        ClearModuleSettings();
        // One simulator serves all rows, so it is started once and the steps of BuildOnBox are
        // written out here. The address and port are stored again in each row, because clearing
        // the section above removed them.
        if (!Sim.Running()) {
            ASSERT_TRUE(Sim.Start());
        }
        WriteSetting(QStringLiteral("BoxAddress"), QStringLiteral("127.0.0.1"));
        WriteSetting(QStringLiteral("BoxPort"), QString::number(Sim.Port()));
        Build({});
        ASSERT_TRUE(M->KQ6351Device1->IsOpen());
        M->LANDevice1->SetTimeOut(150);
        M->Update(0);   // the sensors read
        M->SetHeatSourceConnected(c.Places);
        ASSERT_EQ(M->HeatSourceConnected(), c.Places);
        for (THeatings h : {htLiquid1, htLiquid2, htSolid}) {
            if (!c.Places.Contains(h))
                continue;
            // 120 against sensors at 40 makes the heaters work, so the zero duty at the end is a
            // change and not the starting state.
            M->SetRefTemperature(h, 120);
            M->SetIsHeating(h, true);
        }
        for (int i = 0; i < 7; ++i) {
            Clock.Advance(1001);
            M->Update(0);
        }
        Sim.WaitIdle();
        ASSERT_GT(Sim.PWMDuty(0), 0u);
        ASSERT_GT(Sim.PWMDuty(1), 0u);
        // Remembered to show below that the module's end used the existing link and did not open
        // another one.
        const int connection = Sim.ConnectionCount();
        // The outputs are read after the link has closed, since no command can arrive then. The
        // destructor still runs after the destroy step, so these rows also cover the module being
        // ended twice.
        if (c.DestroyStep) {
            M->DataModuleDestroy();
            ASSERT_TRUE(Sim.WaitForOpenConnections(0));
            EXPECT_EQ(Sim.PWMDuty(0), 0u);
            EXPECT_EQ(Sim.PWMDuty(1), 0u);
        }
        M.reset();
        ASSERT_TRUE(Sim.WaitForOpenConnections(0));
        // Read once the end was seen: what the box was left with.
        EXPECT_EQ(Sim.PWMDuty(0), 0u);
        EXPECT_EQ(Sim.PWMDuty(1), 0u);
        EXPECT_EQ(Sim.ConnectionCount(), connection);
    }
}

// The tones depend on two things, the enabling setting and IsHVOn, which covers the AC source as
// well as a running DC measurement of the tester.
TEST_F(DataModuleTest, WarningTones)
{
    G->Simulation = true;  // the source switches the measuring unit
    Build({QStringLiteral("/SIM6351")});
    EXPECT_EQ(M->Timer1.interval(), 3500);
    // Pairs of frequency and duration in the order they must sound; the comparison below includes
    // the order.
    const std::vector<std::pair<uint32_t, uint32_t>> tones{{600, 50}, {1000, 50}, {800, 100}};
    // Lives in this function while the module belongs to the fixture and is destroyed later. The
    // module must therefore be given a null tester before the function ends.
    TMetrelMegaOhm tester;
    tester.SetSimulation(true);
    struct Case {
        const char* Name;
        bool Enabled, HV, DC, WithTester;
        bool Tones;
    };
    // The last row has both voltages on and stays silent, which separates the setting from the
    // state: IsHVOn is still true there.
    const Case cases[] = {
        {"off", true, false, false, true, false},
        {"high voltage", true, true, false, false, true},
        {"DC test", true, false, true, true, true},
        {"both, disabled", false, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Beeper.Tones.clear();
        M->SetHVSignalEnabled(c.Enabled);
        M->SetMetrel(c.WithTester ? &tester : nullptr);
        // The source and the tester keep their state from row to row, so both are switched
        // explicitly, also when the row wants them off.
        if (c.HV)
            M->HVSource()->SetHVOn();
        else
            M->HVSource()->SetHVOff(true);
        if (c.DC)
            tester.StartMeasurement();
        else
            tester.Stop();
        EXPECT_EQ(M->IsHVOn(), c.HV || c.DC);
        // Called by hand, because Build stopped the timer so that no tone can come from real time.
        M->Timer1Timer();
        EXPECT_EQ(Beeper.Tones, c.Tones ? tones : decltype(tones){});
    }
    M->SetMetrel(nullptr);
}

// Stores a full set of values, checks some keys in the file itself and then reads everything back
// in a new module. The three cells cover a document that is where it was, one that has moved to
// the data folder and one that cannot be found.
TEST_F(DataModuleTest, SettingsRoundTrip)
{
    Build();
    // The document can only be saved if its folder exists, and the module looks for moved files
    // there.
    QDir().mkpath(DataPath);
    const QString moved = DataPath + QStringLiteral("moved.xml");
    {
        TMQXML doc;
        ASSERT_TRUE(doc.Save(moved, false, false));
    }
    const QString kept = MakeDocument(QStringLiteral("kept.xml"));
    M->SetNumberOfCells(3);
    M->SetCellInfo(0, {QStringLiteral("A-1"), 1.5e-11, 21.5, QStringLiteral("2026-05-01"), kept});
    M->SetCellInfo(1, {QStringLiteral("A-2"), 2.5e-11, 22.5, QStringLiteral("2026-05-02"),
                       QStringLiteral("/nowhere/moved.xml")});
    M->SetCellInfo(2, {QStringLiteral("A-3"), 3.5e-11, 23.5, QStringLiteral("2026-05-03"),
                       QStringLiteral("/nowhere/lost.xml")});
    M->SetRefTemperature(htLiquid2, 85.5);
    // No heating has a reference temperature of its own; it is the fourth entry and appears in the
    // file as RefTemperature[3].
    M->SetRefTemperature(htNone, 12.5);
    M->SetMaxLiquidTemperature(140);
    M->SetMaxSolidTemperature(190);
    M->SetHVSignalEnabled(true);
    M->SetHVSignalAvailable(true);
    M->SetSolidPlateDistance(0.75);
    M->KQ6351Device1->SetSolidMaterial(smPlastic);
    M->HVSource()->SetRefACVoltage(1500);
    M->HVSource()->SetRefFrequency(60);
    M->KQ6351Device1->SetChTemperature(3, -300);
    M->KQ6351Device1->SetChTemperature(4, -300);
    M->SetHeatSourceConnected({htLiquid1});
    M->SetHeatSourceActive({htLiquid1});
    M->StoreSettings();
    {
        TIniFile ini(KQWinCFGFileName);
        ASSERT_TRUE(ini.Load());
        // The set is stored as bits, with liquid heating 1 as 1.
        EXPECT_EQ(ini.ReadInteger(TKQ6350Global::Section, QStringLiteral("HeatSourceConnected"), -1), 1);
        EXPECT_EQ(ini.ReadFloat(TKQ6350Global::Section, QStringLiteral("RefTemperature[3]"), 0), 12.5);
        EXPECT_EQ(ini.ReadInteger(TKQ6350Global::Section, QStringLiteral("SolidMaterial"), -1), int(smPlastic));
        EXPECT_TRUE(ini.ValueExists(TKQ6350Global::Section, QStringLiteral("Cell[2].FileName")));
    }
    M.reset();
    Build();
    EXPECT_EQ(M->NumberOfCells(), 3);
    EXPECT_EQ(M->CellInfo(0), (TCellInfo{QStringLiteral("A-1"), 1.5e-11, 21.5, QStringLiteral("2026-05-01"), kept}));
    EXPECT_EQ(M->CellInfo(1).XMLFile, moved);  // found by its bare name in the data folder
    EXPECT_EQ(M->CellInfo(1).C_Air, 2.5e-11);
    // A document found neither at its path nor in the data folder loses its file name on loading,
    // while the rest of the cell's data is kept, as the serial number below shows.
    EXPECT_EQ(M->CellInfo(2).XMLFile, QString());
    EXPECT_EQ(M->CellInfo(2).SerialNr, QStringLiteral("A-3"));
    // An index past the last cell gives an empty record and not an error.
    EXPECT_EQ(M->CellInfo(7), TCellInfo());
    EXPECT_EQ(M->RefTemperature(htLiquid2), 85.5);
    EXPECT_EQ(M->RefTemperature(htNone), 12.5);
    EXPECT_EQ(M->KQ6351Device1->RefTemperature(htLiquid2), 85.5);  // passed to the box
    EXPECT_EQ(M->MaxLiquidTemperature(), 140);
    EXPECT_EQ(M->MaxSolidTemperature(), 190);
    EXPECT_TRUE(M->HVSignalEnabled());
    EXPECT_TRUE(M->HVSignalAvailable());
    EXPECT_EQ(M->SolidPlateDistance(), 0.75);
    EXPECT_EQ(M->KQ6351Device1->SolidMaterial(), smPlastic);
    EXPECT_EQ(M->HVSource()->RefACVoltage(), 1500);
    EXPECT_EQ(M->HVSource()->RefFrequency(), 60);
    EXPECT_EQ(M->HeatSourceConnected(), THeatingSet{htLiquid1});
    EXPECT_EQ(M->HeatSourceActive(), THeatingSet{htLiquid1});
    EXPECT_EQ(M->BoxAddress(), TKQ6350Global::DefaultBoxAddress);
    // Neither address nor port was set in this test, so both are the defaults.
    EXPECT_EQ(M->BoxPort(), 23);
    // A shrinking and growing resize keeps only cells with documents.
    M->SetNumberOfCells(2);
    M->SetNumberOfCells(3);
    EXPECT_EQ(M->CellInfo(2), TCellInfo());
    EXPECT_EQ(M->CellInfo(0).C_Air, 1.5e-11);
}

// The module adds its hooks to the engine when it is built and removes them when it ends. One file
// carries the engine's reference values, the cable lengths and the module's own section, so a
// single load restores all three.
TEST_F(DataModuleTest, HardwareSettingsHooks)
{
    Build();
    ASSERT_TRUE(G->OnStoreHWSettings);
    ASSERT_TRUE(G->OnLoadHWSettings);
    TCalcSettings cs = G->CalcSettings();
    cs.RefComponent[capExtern] = 1.1e-10;
    cs.RefTgDelta[capExtern] = 2e-4;
    G->SetCalcSettings(cs);
    {
        // The result object is shared with the measuring side and is changed under its lock. The
        // braces end the lock before the hook is called.
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        G->KQResults->CableCnLen[capExtern] = 7;
        G->KQResults->CableCxLen = 9;
    }
    M->KQ6351Device1->SetChTempOfs(2, 1.25);
    const QString file = Folders.Temp.File(QStringLiteral("hw.cal"));
    G->OnStoreHWSettings(file);
    {
        TIniFile ini(file);
        ASSERT_TRUE(ini.Load());
        EXPECT_EQ(ini.ReadFloat(QStringLiteral("Globals"), QStringLiteral("Cn_Ext"), 0), 1.1e-10);
        EXPECT_EQ(ini.ReadFloat(QStringLiteral("Calculation"), QStringLiteral("CableCxLen"), 0), 9);
        EXPECT_TRUE(ini.SectionExists(TKQ6350Global::Section));
    }
    // Every value stored above is overwritten, so the checks after loading can only pass with
    // values from the file.
    cs.RefComponent[capExtern] = 5e-10;
    cs.RefTgDelta[capExtern] = 0;
    G->SetCalcSettings(cs);
    {
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        G->KQResults->CableCnLen[capExtern] = 1;
        G->KQResults->CableCxLen = 1;
    }
    M->KQ6351Device1->SetChTempOfs(2, 0);
    G->OnLoadHWSettings(file);
    EXPECT_EQ(G->CalcSettings().RefComponent[capExtern], 1.1e-10);
    EXPECT_EQ(G->CalcSettings().RefTgDelta[capExtern], 2e-4);
    EXPECT_EQ(double(G->KQResults->CableCnLen[capExtern]), 7);
    EXPECT_EQ(double(G->KQResults->CableCxLen), 9);
    EXPECT_EQ(M->KQ6351Device1->ChTempOfs(2), 1.25);
    M.reset();
    // A hook that stayed behind would point into the destroyed module, so the engine must find it
    // empty.
    EXPECT_FALSE(G->OnStoreHWSettings);
}

// Without the hardware settings the factory copy is tried, then the message
// names the file and its folder; a simulated box asks nothing.
TEST_F(DataModuleTest, MissingHardwareSettings)
{
    // Factory and Messages are the exact numbers of factory loads and message boxes expected while
    // the module is built.
    struct Case {
        const char* Name;
        QStringList Args;
        bool Fixes;
        int Factory, Messages;
    };
    // In the second row the settings are missing, one factory load puts them in place and no
    // message follows. In the third that load changes nothing, so one message appears. The
    // simulated box skips both steps although its settings are missing too.
    const Case cases[] = {
        {"present", {}, true, 0, 0},
        {"factory copy helps", {}, true, 1, 0},
        {"still missing", {}, false, 1, 1},
        {"simulated box", {QStringLiteral("/SIM6351")}, false, 0, 0},
    };
    ASSERT_TRUE(Sim.Start());
    WriteSetting(QStringLiteral("BoxAddress"), QStringLiteral("127.0.0.1"));
    WriteSetting(QStringLiteral("BoxPort"), QString::number(Sim.Port()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Only the row named "present" starts with valid settings, so the name of that row is part
        // of the test's logic and must be kept.
        SetHardwareSettings(std::string(c.Name) == "present");
        FactoryFixes = c.Fixes;
        FactoryLoads = 0;
        Folders.Dialogs.Clear();
        Build(c.Args);
        EXPECT_EQ(FactoryLoads, c.Factory);
        ASSERT_EQ(Folders.Dialogs.Count(), c.Messages);
        if (c.Messages) {
            const QString text = Folders.Dialogs.Requests().front().Text;
            EXPECT_TRUE(text.startsWith(QStringLiteral("The file '") + QFileInfo(KQWinCFGFileName).fileName() +
                                        QStringLiteral("'\r\nis missing or wrong.")))
                << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("\t'") + QFileInfo(KQWinCFGFileName).absolutePath()));
            EXPECT_TRUE(text.contains(QStringLiteral("\r\nE-Mail: ") + KQConsts::ServiceEMail()));
        }
        M.reset();
    }
}

// Covers the small conversions and texts of the module: the colour for a temperature, the test for
// a settled temperature, the unit conversions, the running sequences and the debug names of
// messages.
TEST_F(DataModuleTest, Helpers)
{
    Build();
    EXPECT_EQ(TKQ6350Global::GetTempColor(20), RGBColor(255, 255, 0));
    EXPECT_EQ(TKQ6350Global::GetTempColor(30), RGBColor(255, 255, 0));
    // The colour runs from yellow at 30 to red at 80 and stays at the end colours outside. 55 is
    // halfway, so green is half of 255, or 127.5, cut to 127.
    EXPECT_EQ(TKQ6350Global::GetTempColor(55), RGBColor(255, 127, 0));
    EXPECT_EQ(TKQ6350Global::GetTempColor(80), RGBColor(255, 0, 0));
    EXPECT_EQ(TKQ6350Global::GetTempColor(300), RGBColor(255, 0, 0));
    M->SetRefTemperature(htLiquid1, 80);
    M->KQ6351Device1->SetChTemperature(1, 79.85);
    // The module takes over the sensor values when the box reports them, so the status must follow
    // each new temperature before TempStabilized can see it.
    M->KQ6351Device1StatusChanged(M->KQ6351Device1, TKQ6351Device::TemperaturesRead);
    EXPECT_EQ(M->RefTemperature(htLiquid1), 80);
    // 0.15 below the reference still counts as settled, while 0.3 below, tested next, does not.
    EXPECT_TRUE(M->TempStabilized(htLiquid1));
    M->KQ6351Device1->SetChTemperature(1, 79.7);
    M->KQ6351Device1StatusChanged(M->KQ6351Device1, TKQ6351Device::TemperaturesRead);
    EXPECT_FALSE(M->TempStabilized(htLiquid1));
    M->KQ6351Device1->SetChTemperature(1, 95);  // above the reference: counts as stable
    M->KQ6351Device1StatusChanged(M->KQ6351Device1, TKQ6351Device::TemperaturesRead);
    EXPECT_TRUE(M->TempStabilized(htLiquid1));
    // Without Fahrenheit as the unit the value passes unchanged. Once the unit in the results is
    // changed, the same 212 gives (212 - 32) * 5 / 9 = 100.
    EXPECT_EQ(M->TempToCelsius(212), 212);
    {
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        G->KQResults->TemperatureUnit = QStringLiteral("\u00B0F");
    }
    EXPECT_DOUBLE_EQ(M->TempToCelsius(212), 100);
    EXPECT_DOUBLE_EQ(M->TempToFahrenheid(100), 212);
    // Only these three heatings count for a running sequence.
    M->SetSequenceRunning(htNone, true);
    EXPECT_FALSE(M->IsSequenceRunning());
    M->SetSequenceRunning(htLiquid2, true);
    EXPECT_TRUE(M->IsSequenceRunning());
    // Debug texts.
    EXPECT_EQ(TKQ6350Global::DbgWMMessage(BusMessage(wm_StatusChanged, olCellRemoved, lpByRemote)),
              QStringLiteral("wm_StatusChanged:     olCellRemoved, lpByRemote [111,10]"));
    EXPECT_EQ(TKQ6350Global::DbgWMMessage(BusMessage(wm_SettingsChanged, olHeatingSourceConnected, 0)),
              QStringLiteral("wm_SettingsChanged:   olHeatingSource, lpByNormalOp [104,0]"));
    EXPECT_EQ(TKQ6350Global::DbgWMMessage(BusMessage(wm_NoCellFileAssigned, 1, 2)), QStringLiteral("wm_NoCellFileAssigned :1,2"));
    EXPECT_EQ(TKQ6350Global::DbgWMMessage(BusMessage(wm_Calculated, 3, 4)), QStringLiteral("wm_Calculated         :3,4"));
    EXPECT_EQ(OLStatusName(olRefTempChanged), QStringLiteral("olRefTempChanged"));
    // A number without a name gives an empty text.
    EXPECT_EQ(OLStatusName(99), QString());
}

// Box statuses 100 and 101: re-broadcast, ambient values into the results.
TEST_F(DataModuleTest, BoxStatusesBroadcast)
{
    Build();
    TKQ6351Device& box = *M->KQ6351Device1;
    M->KQ6351Device1StatusChanged(&box, TKQ6351Device::StatusChanged);
    EXPECT_EQ(Count(wm_StatusChanged, olStatus), 1);
    M->KQ6351Device1StatusChanged(&box, TKQ6351Device::AmbientRead);
    EXPECT_EQ(Count(wm_StatusChanged, olStatusTemp), 1);
    EXPECT_EQ(M->AmbientTemperature(), box.Temperature());
    {
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        EXPECT_EQ(G->KQResults->Values.AmbientTemperature, box.Temperature());
        EXPECT_EQ(G->KQResults->Values.RelativeHumidity, box.Humitity());
    }
    // An unknown status is ignored: the total stays at the two messages sent before.
    M->KQ6351Device1StatusChanged(&box, 55);
    EXPECT_EQ(Count(wm_StatusChanged), 2);
    // Heating switch and reference temperature broadcasts.
    M->SetIsHeating(htLiquid2, true);
    M->SetIsHeating(htLiquid2, true);
    EXPECT_EQ(Count(wm_StatusChanged, olHeatingOnOff), 1);
    EXPECT_TRUE(box.IsHeating(htLiquid2));
    M->SetRefTemperature(htLiquid1, 77);
    M->SetRefTemperature(htLiquid1, 77);
    EXPECT_EQ(Count(wm_SettingsChanged, olRefTempChanged), 1);
    M->SetHeatSourceActive({htLiquid2});
    M->SetHeatSourceActive({htLiquid2});
    EXPECT_EQ(Count(wm_StatusChanged, olHeatingSourceActivated), 1);
}

// Values of the section that are no use keep what was there, or are limited.
TEST(Globals6351Section, ReadsSafely)
{
    struct Case {
        const char* Key;
        const char* Text;
        std::function<void(const TGlobals6351Record&)> Check;
    };
    // Numbers that are not finite keep the preset value. Counts are limited, -5 to none and
    // 2000000000 to MaxCells, which also avoids a huge allocation. In the set 255 is cut to the
    // three known places, 7, and a port above the 16 bit range ends as 23.
    const Case cases[] = {
        {"RefTemperature[2]", "NAN", [](const TGlobals6351Record& r) { EXPECT_EQ(r.RefTemperature[2], 100.0); }},
        {"RefACVoltage", "INF", [](const TGlobals6351Record& r) { EXPECT_EQ(r.RefACVoltage, 0.0); }},
        {"Cell[0].C_Air", "-INF", [](const TGlobals6351Record& r) { EXPECT_EQ(r.Cells[0].C_Air, 0.0); }},
        {"NumberOfCells", "2000000000",
         [](const TGlobals6351Record& r) { EXPECT_EQ(int(r.Cells.size()), TGlobals6351Record::MaxCells); }},
        {"NumberOfCells", "-5", [](const TGlobals6351Record& r) { EXPECT_TRUE(r.Cells.empty()); }},
        {"HeatSourceConnected", "255",
         [](const TGlobals6351Record& r) { EXPECT_EQ(r.HeatSourceConnected.Bits(), 7); }},
        {"SolidMaterial", "9", [](const TGlobals6351Record& r) { EXPECT_EQ(r.SolidMaterial, 0); }},
        {"BoxPort", "70000", [](const TGlobals6351Record& r) { EXPECT_EQ(r.BoxPort, 23); }},
        {"BoxAddress", "   ", [](const TGlobals6351Record& r) { EXPECT_EQ(r.BoxAddress, QStringLiteral("127.0.0.1")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Key);
        // Made without a file name and filled in memory, so the program's settings file is not
        // involved.
        TIniFile ini;
        ini.WriteString(TKQ6350Global::Section, QString::fromLatin1(c.Key), QString::fromLatin1(c.Text));
        TGlobals6351Record r;
        // Values that the section does not name must survive the reading. The preset 100.0 is what
        // the "NAN" row expects back, and the two cells give the "-INF" row a first cell to look
        // at.
        r.RefTemperature = {75.4, 90.0, 100.0, 0};
        r.Cells.resize(2);
        r.BoxAddress = QStringLiteral("127.0.0.1");
        ReadGlobals6351(ini, TKQ6350Global::Section, QString(), r);
        c.Check(r);
    }
}

// The module's document is the program's one: made by the module when the
// program has none, else the one it has.
TEST_F(DataModuleTest, TheOneDocument)
{
    Build();
    EXPECT_EQ(ActiveDocument, M->KQDoc());
    M.reset();
    // The module made this document itself, so it clears the global pointer when it ends.
    EXPECT_EQ(ActiveDocument, nullptr);
    TMQXML doc;
    ActiveDocument = &doc;
    Build();
    EXPECT_EQ(M->KQDoc(), &doc);
    M.reset();
    // A document that existed before is used but stays with its owner: after the module's end the
    // global pointer still refers to it.
    EXPECT_EQ(ActiveDocument, &doc);
    // The document is a local object, so the global pointer is cleared before the function leaves
    // it behind.
    ActiveDocument = nullptr;
}

// A simulated box in a fresh settings folder has liquid heating 1 connected
// and in use with its cells, so a simulated run reaches a measurement
// without a setup; a settings file that names the connected heatings keeps
// its choice, also none; a real box keeps the default of no heating.
TEST_F(DataModuleTest, FreshSettingsUnderASimulatedBoxConnectLiquidHeating1)
{
    struct Case {
        const char* Name;
        QStringList Args;
        // An absent key and a stored "0" must be told apart: absent lets the default for a
        // simulated box apply, "0" is a choice of no heating and is kept.
        const char* Stored;  // "HeatSourceConnected" in the file, nullptr: absent
        THeatingSet Expected;
    };
    const Case cases[] = {
        {"box simulated by its switch, fresh settings", {QStringLiteral("/SIM6351")}, nullptr, {htLiquid1}},
        {"stored: none connected", {QStringLiteral("/SIM6351")}, "0", {}},
        {"stored: liquid heating 2", {QStringLiteral("/SIM6351")}, "2", {htLiquid2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each row ends by storing its settings, so without this the next row would no longer
        // start fresh.
        ClearModuleSettings();
        if (c.Stored) {
            WriteSetting(QStringLiteral("HeatSourceConnected"), QString::fromLatin1(c.Stored));
            WriteSetting(QStringLiteral("HeatSourceActive"), QString::fromLatin1(c.Stored));
        }
        Build(c.Args);
        EXPECT_TRUE(M->KQ6351Device1->Simulation());
        EXPECT_EQ(M->HeatSourceConnected(), c.Expected);
        EXPECT_EQ(M->HeatSourceActive(), c.Expected);
        EXPECT_EQ(M->KQ6351Device1->ConnectedHeatings(), c.Expected);
        EXPECT_EQ(M->NumberOfCells(), 2);
        // The box's status keeps the place (its cells are detected).
        M->KQ6351Device1StatusChanged(nullptr, TKQ6351Device::TemperaturesRead);
        EXPECT_EQ(M->HeatSourceConnected(), c.Expected);
        M->StoreSettings();
        M.reset();
        // What the run stored is what the next run starts with.
        TIniFile ini(KQWinCFGFileName);
        EXPECT_EQ(ini.ReadInteger(TKQ6350Global::Section, QStringLiteral("HeatSourceConnected"), -1),
                  c.Expected.Bits());
        // The second start reads what the first one stored. For the row with no heating this shows
        // that the empty set was written as a value and does not turn into the default again.
        Build(c.Args);
        EXPECT_EQ(M->HeatSourceConnected(), c.Expected);
        M.reset();
    }
    // A real box (its simulator on 127.0.0.1) with fresh settings: no heating.
    ClearModuleSettings();
    // Built without the simulation switch, so the driver uses the link and the default for
    // simulated boxes does not apply.
    BuildOnBox();
    EXPECT_FALSE(M->KQ6351Device1->Simulation());
    EXPECT_EQ(M->HeatSourceConnected(), THeatingSet());
    EXPECT_EQ(M->HeatSourceActive(), THeatingSet());
}
