// The reference capacitor the calculation uses follows the capacitor switch
// of the global state, whoever changes it.
#include "engine/KQ63xxGlobals.h"

#include "tests/engine/KQGlobalTestSupport.h"

#include <gtest/gtest.h>

TEST(TKQGlobalCapSwitch, TheBlocksRecordsFollowTheNominalCapacitorSwitch)
{
    TKQGlobalFolders folders;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    env.CreateETHDevice = [](TComponent* owner) { return new TFakeUnit(owner); };
    TKQGlobal g(nullptr, env);
    auto* unit = static_cast<TFakeUnit*>(MeasDevice);
    ASSERT_NE(unit, nullptr);
    g.Settings.Cn_Int = 100e-12;
    g.Settings.Cn_Ext = 1000e-12;
    g.Settings.CapSwitch = capIntern;
    g.CalcRecordsFromSettings();
    ASSERT_EQ(g.CalcRecords().CalcSettings.CapSwitch, capIntern);

    // The setter: the next block calculates with the external capacitor.
    g.SetNominalCapSwitch(capExtern);
    TKQBlockContext b = g.CalcRecords();
    EXPECT_EQ(b.CalcSettings.CapSwitch, capExtern);
    EXPECT_EQ(b.CalcSettings.RefComponent[b.CalcSettings.CapSwitch], 1000e-12);
    EXPECT_EQ(b.Settings.CapSwitch, int(capExtern));

    // Back to the internal one, then a report of the unit (outside the 6390
    // family it selects the external capacitor).
    ASSERT_NE(g.KQModel, 6390);
    g.SetNominalCapSwitch(capIntern);
    EXPECT_EQ(g.CalcSettings().CapSwitch, capIntern);
    unit->NotifySettingsChanged(lpStatusChanged);
    EXPECT_EQ(g.NominalCapSwitch(), capExtern);
    EXPECT_EQ(g.CalcSettings().CapSwitch, capExtern);
}
