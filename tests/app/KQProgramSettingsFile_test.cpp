// The settings file in whole runs of the program ("/SIM": the control box
// simulated by its driver): a set temperature stored beyond its heating's
// maximum heats the liquid only to the maximum after "Heat" on the setup
// page; a settings file of NUL bytes, damaged after its first part or none
// beside the user's good backup never costs the user's settings.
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
#include "core/KQMessages.h"
#include "links/KQ6351Devices.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "remote/KQ6350Remote.h"
#include "remote/LANServer.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/remote/TcpClient488.h"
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

// The user's settings in the backup "kq6350.~cfg" (a set temperature in a
// late section); "kq6350.cfg" full of NUL bytes (a power loss), damaged
// after its first part, or gone. A start and a close under "/SIM" (with no
// file: two, a setting changed in the first) hold up nothing: the user is
// told in a box that does not wait; the backup's settings are in force and
// in both files afterwards; the program log says which file was used.
TEST(ProgramSettingsFile, ADamagedOrMissingSettingsFileNeverCostsTheUsersSettings)
{
    QByteArray good = "[Globals]\r\nResetDACDeltaFreq=7.25\r\n[UserNotes]\r\n";
    for (int i = 0; good.size() < 6000; ++i)
        good += "Note" + QByteArray::number(i) + "=a note of the user's own\r\n";
    good += "[Globals6351]\r\nRefTemperature[0]=66.6\r\n[KQRemote]\r\nRENPW=7306\r\n";
    const qsizetype second = good.indexOf("\r\n[") + 2;
    QByteArray junk(8192, '\0');
    uint32_t x = 136;
    for (char& c : junk) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    struct TCase {
        const char* Name;
        QByteArray Bytes;   // null: no file
        const char* State;  // as the log says it
    };
    const TCase cases[] = {
        {"NUL bytes", QByteArray(10614, '\0'), "holds no settings"},
        {"first 4096 bytes, then NUL bytes", good.left(4096) + QByteArray(good.size() - 4096, '\0'), "damaged"},
        {"first section, then NUL bytes", good.left(second) + QByteArray(4096, '\0'), "damaged"},
        {"first section, then junk", good.left(second) + junk, "damaged"},
        {"cut in the line after the first section", good.left(second + 5), "damaged"},
        {"cut inside its last section", good.left(good.lastIndexOf("RENPW") + 3), "damaged"},
        {"missing", QByteArray(), "missing"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TProgramFolderFixture f;
        const QString cfg = f.SettingsFile();
        const QString backup = f.Temp.File(QStringLiteral("kq6350.~cfg"));
        WriteFileBytes(backup, good);
        if (c.Bytes.isNull())
            QFile::remove(cfg);
        else
            WriteFileBytes(cfg, c.Bytes);
        const int boxes = f.Dialogs.Count();
        const bool missing = c.Bytes.isNull();
        double inForce = 0, refTemperature = 0;
        RunProgram(f, [&](TKQProgram& p) {
            {
                std::lock_guard<std::recursive_mutex> l(p.Global->SettingsFile.Lock());
                inForce = p.Global->Settings.ResetDACDeltaFreq;
                if (missing)
                    p.Global->Settings.SimCapacitance = 2.2e-9;
            }
            refTemperature = p.Data->RefTemperature(htLiquid1);
            if (missing)
                p.Global->SettingsChanged(true, lpByNormalOp);
        });
        if (missing)
            RunProgram(f, [&](TKQProgram& p) {
                {
                    std::lock_guard<std::recursive_mutex> l(p.Global->SettingsFile.Lock());
                    EXPECT_EQ(p.Global->Settings.SimCapacitance, 2.2e-9);
                    inForce = p.Global->Settings.ResetDACDeltaFreq;
                }
                refTemperature = p.Data->RefTemperature(htLiquid1);
            });
        EXPECT_EQ(inForce, 7.25);
        EXPECT_EQ(refTemperature, 66.6);
        for (const QString& file : {cfg, backup}) {
            const TIniFile ini(file);
            EXPECT_EQ(ini.ReadFloat(QStringLiteral("Globals6351"), QStringLiteral("RefTemperature[0]"), 0), 66.6)
                << file.toStdString();
            EXPECT_EQ(ini.ReadString(QStringLiteral("UserNotes"), QStringLiteral("Note60")),
                      QStringLiteral("a note of the user's own"));
            EXPECT_EQ(ini.ReadString(QStringLiteral("KQRemote"), QStringLiteral("RENPW")), QStringLiteral("7306"));
        }
        // The file the program did not use is kept under a name of its own.
        const QStringList kept = KeptSettingsFiles(cfg);
        ASSERT_EQ(kept.size(), missing ? 0 : 1);
        if (!missing) {
            EXPECT_EQ(ReadFileBytes(kept[0]), c.Bytes);
        }
        // Told without waiting, once, and naming the backup and the kept file.
        const std::vector<TDialogRequest> requests = f.Dialogs.Requests();
        EXPECT_EQ(int(requests.size()), boxes + 1);
        if (int(requests.size()) > boxes) {
            EXPECT_FALSE(requests.back().Key.isEmpty());
            EXPECT_TRUE(requests.back().Text.contains(backup)) << requests.back().Text.toStdString();
            EXPECT_TRUE(missing || requests.back().Text.contains(kept.value(0))) << requests.back().Text.toStdString();
        }
        const QString log = QString::fromLatin1(ReadFileBytes(f.Temp.File(QStringLiteral("kq6350.log"))));
        EXPECT_TRUE(log.contains("CFG " + cfg + " " + c.State + ", backup " + backup + " loaded"
                                 + (missing ? QString() : ", the file kept as " + kept.value(0))))
            << log.toStdString();
    }
}

// The README's hand edit saved by an editor without its final line end (every
// line whole), beside the backup of the generation before: the set
// temperature typed over 66.6 (77.7), the last run's 88.8 and the password
// typed into RENPW are in force after a start and a close, and that password
// is the one a controller's REN needs (the public default is refused); no
// word, nothing kept, the file written whole. CRLF and LF.
TEST(ProgramSettingsFile, AHandEditWithoutItsFinalLineEndIsInForce)
{
    // A start and a close: the program's own file, the generation before
    // (written once, then taken into each case's folder).
    QByteArray written;
    QString writtenFolder;
    TProgramFolderFixture source;
    {
        TIniFile ini(source.SettingsFile());
        ini.WriteFloat(QStringLiteral("Globals6351"), QStringLiteral("RefTemperature[0]"), 66.6);
        ini.WriteFloat(QStringLiteral("Globals6351"), QStringLiteral("RefTemperature[1]"), 11.1);
        ASSERT_TRUE(ini.UpdateFile());
    }
    RunProgram(source, [](TKQProgram&) {});
    written = ReadFileBytes(source.SettingsFile());
    writtenFolder = source.Temp.Path();
    const QByteArray defaultPassword = "RENPW=" + TKQ6350Remote::DefaultPassword + "\r\n";
    ASSERT_TRUE(written.contains("RefTemperature[0]=66.6\r\n") && written.contains("RefTemperature[1]=11.1\r\n"));
    ASSERT_TRUE(written.contains(defaultPassword));
    for (const bool lf : {false, true}) {
        SCOPED_TRACE(lf ? "LF" : "CRLF");
        TProgramFolderFixture f;
        const QString cfg = f.SettingsFile();
        const QString backup = f.Temp.File(QStringLiteral("kq6350.~cfg"));
        const QByteArray older = QByteArray(written).replace(writtenFolder.toUtf8(), f.Temp.Path().toUtf8());
        QByteArray edited = QByteArray(older)
                                .replace("RefTemperature[0]=66.6", "RefTemperature[0]=77.7")
                                .replace("RefTemperature[1]=11.1", "RefTemperature[1]=88.8")
                                .replace(defaultPassword, "RENPW=7306\r\n");
        while (edited.endsWith('\n') || edited.endsWith('\r'))
            edited.chop(1);
        if (lf)
            edited.replace("\r\n", "\n");
        WriteFileBytes(backup, older);
        WriteFileBytes(cfg, edited);
        const int boxes = f.Dialogs.Count();
        double first = 0, second = 0;
        QByteArray byDefault, byTyped;
        RunProgram(f, [&](TKQProgram& p) {
            first = p.Data->RefTemperature(htLiquid1);
            second = p.Data->RefTemperature(htLiquid2);
            ASSERT_NE(p.Remote, nullptr);
            TTcpTestClient c;
            ASSERT_TRUE(c.Connect(uint16_t(p.Remote->LANServer()->Port())));
            const auto ask = [&](const QByteArray& M) {
                EXPECT_TRUE(c.Send(M + "\r\n"));
                return c.Line(20000);
            };
            byDefault = ask("REN '" + TKQ6350Remote::DefaultPassword + "';ISR?;CMR?");
            byTyped = ask("REN '7306';ISR?;CMR?");
            EXPECT_EQ(ask("GTL;ISR?"), "0");
        });
        EXPECT_EQ(first, 77.7);
        EXPECT_EQ(second, 88.8);
        EXPECT_EQ(byDefault, "0;16");
        EXPECT_EQ(byTyped, "4;0");
        // Written whole, with the edit; nothing kept, no word.
        const QByteArray after = ReadFileBytes(cfg);
        EXPECT_TRUE(after.endsWith("\r\n"));
        for (const QString& file : {cfg, backup}) {
            const TIniFile ini(file);
            EXPECT_EQ(ini.ReadFloat(QStringLiteral("Globals6351"), QStringLiteral("RefTemperature[0]"), 0), 77.7);
            EXPECT_EQ(ini.ReadFloat(QStringLiteral("Globals6351"), QStringLiteral("RefTemperature[1]"), 0), 88.8);
            EXPECT_EQ(ini.ReadString(QStringLiteral("KQRemote"), QStringLiteral("RENPW")), QStringLiteral("7306"));
        }
        EXPECT_TRUE(KeptSettingsFiles(cfg).isEmpty());
        EXPECT_EQ(f.Dialogs.Count(), boxes);
        const QString log = QString::fromLatin1(ReadFileBytes(f.Temp.File(QStringLiteral("kq6350.log"))));
        EXPECT_FALSE(log.contains("CFG " + cfg)) << log.toStdString();
    }
}
