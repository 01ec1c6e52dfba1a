// The settings file in whole runs of the program ("/SIM": the control box
// simulated by its driver): a set temperature stored beyond its heating's
// maximum heats the liquid only to the maximum after "Heat" on the setup
// page; a settings file of NUL bytes or none beside the user's good backup
// never costs the user's settings.
#include "app/KQ6350HeatSetups.h"
#include "app/KQ6350Main.h"
#include "app/KQ6350SetupFrame.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "links/KQ6351Devices.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <mutex>

namespace {

void ClickSettingsRoadButton(TPanelButton* B)
{
    ASSERT_TRUE(B->isVisible() && B->isEnabled()) << B->Name().toStdString();
    QTest::mouseClick(B, Qt::LeftButton);
    ProcessEvents();
}

// The setup page's heating tab, as the operator opens it.
TKQ6350HeatSetup& OpenHeatingTab(TKQ6350MainForm& W)
{
    W.SelectPage(mpSetup);
    ProcessEvents();
    TKQ6350SetupFrame& setup = *W.KQ6350SetupFrame1;
    const QRect tab = setup.PageControl1->TabRect(setup.tbHeating->TabIndex()).ToQRect();
    QTest::mouseClick(setup.PageControl1, Qt::LeftButton, {}, tab.center());
    ProcessEvents();
    EXPECT_EQ(setup.PageControl1->ActivePage(), setup.tbHeating);
    return *setup.KQ6350HeatSetup1;
}

}  // namespace

// "[Globals6351] RefTemperature[0]=500" with "MaxLiquidTemperature=150": the
// field shows 150, and after "Heat" the liquid never rises above 150 and the
// box's target never exceeds it; a stored 80 heats to about 80 as before.
TEST(ProgramSettingsFile, AStoredSetTemperatureHeatsOnlyUpToItsMaximum)
{
    struct TCase {
        double Stored, InForce;
    };
    for (const TCase c : {TCase{500, 150}, TCase{80, 80}}) {
        SCOPED_TRACE(c.Stored);
        TProgramFolderFixture f;
        TManualClock clock(100000);
        f.S.Clock = &clock;
        f.AnswerNoCellDocument();
        {
            TIniFile ini(f.SettingsFile());
            const QString s = QStringLiteral("Globals6351");
            ini.WriteInteger(s, QStringLiteral("HeatSourceConnected"), 1);
            ini.WriteInteger(s, QStringLiteral("HeatSourceActive"), 1);
            ini.WriteFloat(s, QStringLiteral("RefTemperature[0]"), c.Stored);
            ini.WriteFloat(s, QStringLiteral("MaxLiquidTemperature"), 150);
            ASSERT_TRUE(ini.UpdateFile());
        }
        double highest = 0, highestTarget = 0, last = 0;
        RunProgram(f, [&](TKQProgram& p) {
            TKQ6350HeatSetup& heat = OpenHeatingTab(*p.MainForm);
            TKQ6351Device& box = *p.Data->KQ6351Device1;
            EXPECT_DOUBLE_EQ(heat.edRefTemp1->Value(), c.InForce);
            ClickSettingsRoadButton(heat.bnHeat1);
            ASSERT_TRUE(p.Data->IsHeating(htLiquid1));
            // The box's regulation, once a second for 20 s.
            for (int i = 0; i < 20; ++i) {
                clock.Advance(1100);
                p.Data->Update(-1);
                ProcessEvents();
                highest = std::max(highest, box.ChTemperature(1));
                highestTarget = std::max(highestTarget, box.GetRefTempForControl(htLiquid1));
            }
            last = box.ChTemperature(1);
            EXPECT_DOUBLE_EQ(heat.edRefTemp1->Value(), c.InForce);
            ClickSettingsRoadButton(heat.bnHeat1);
            EXPECT_FALSE(p.Data->IsHeating(htLiquid1));
        });
        EXPECT_LE(highest, c.InForce);
        EXPECT_LE(highestTarget, c.InForce);
        EXPECT_NEAR(last, c.InForce, 0.5);
        TIniFile after(f.SettingsFile());
        EXPECT_EQ(after.ReadFloat(QStringLiteral("Globals6351"), QStringLiteral("MaxLiquidTemperature"), 0), 150);
        EXPECT_EQ(after.ReadFloat(QStringLiteral("Globals6351"), QStringLiteral("RefTemperature[0]"), 0), c.InForce);
    }
}

// The user's settings in the backup "kq6350.~cfg"; "kq6350.cfg" full of NUL
// bytes (a power loss) or gone. A start and a close under "/SIM" show no
// box; with NUL bytes the backup's settings are in force and kept, with no
// file the backup stays as it was; the program log says which.
TEST(ProgramSettingsFile, ANulOrMissingSettingsFileNeverCostsTheUsersSettings)
{
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing" : "NUL bytes");
        TProgramFolderFixture f;
        const QString cfg = f.SettingsFile();
        const QString backup = f.Temp.File(QStringLiteral("kq6350.~cfg"));
        const QByteArray good = "[Globals]\r\nResetDACDeltaFreq=7.25\r\n[KQRemote]\r\nRENPW=7306\r\n";
        WriteFileBytes(backup, good);
        if (missing)
            QFile::remove(cfg);
        else
            WriteFileBytes(cfg, QByteArray(10614, '\0'));
        const int boxes = f.Dialogs.Count();
        double inForce = 0;
        RunProgram(f, [&](TKQProgram& p) {
            std::lock_guard<std::recursive_mutex> l(p.Global->SettingsFile.Lock());
            inForce = p.Global->Settings.ResetDACDeltaFreq;
        });
        EXPECT_EQ(f.Dialogs.Count(), boxes);
        const QString log = QString::fromLatin1(ReadFileBytes(f.Temp.File(QStringLiteral("kq6350.log"))));
        if (missing) {
            EXPECT_NE(inForce, 7.25);
            EXPECT_EQ(ReadFileBytes(backup), good);
            EXPECT_TRUE(log.contains("CFG " + cfg + " missing, backup " + backup + " kept")) << log.toStdString();
        } else {
            EXPECT_EQ(inForce, 7.25);
            EXPECT_TRUE(ReadFileBytes(backup).contains("ResetDACDeltaFreq=7.25"));
            EXPECT_TRUE(ReadFileBytes(cfg).contains("ResetDACDeltaFreq=7.25"));
            EXPECT_TRUE(log.contains("CFG " + cfg + " holds no settings, backup " + backup + " loaded"))
                << log.toStdString();
        }
    }
}
