// Sample frames on loopback: the capture tests see every one of them.
// ctest-resource-lock: loopback-frames
// What the global state keeps in its settings file survives its own stores,
// loads and restarts, and what it loads reaches the measuring unit.
#include "engine/KQ63xxGlobals.h"
#include "engine/KQVersion.h"

#include "links/TETHDevice.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tools/ethunit/EthUnitSim.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

TKQGlobalEnvironment UnitEnvironment(uint16_t port, TSimLinkedETHUnit** unit = nullptr)
{
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    env.CreateETHDevice = [port, unit](TComponent* owner) {
        auto* d = new TSimLinkedETHUnit(owner, port);
        if (unit)
            *unit = d;
        return d;
    };
    return env;
}

QString SettingsText()
{
    return QString::fromLatin1(ReadFileBytes(KQWinCFGFileName));
}

}  // namespace

// The file carries the program's version, so a load never takes it for the
// file of an older program: the parallel capacitances 4 to 6 stay as stored.
TEST(TKQGlobalSettings, StoreLoadLoadKeepsTheParallelCapacitances)
{
    TKQGlobalFolders folders;
    TKQGlobal g(nullptr, UnitEnvironment(0));
    {
        std::lock_guard<TKQResultsExt> l(*g.KQResults);
        for (auto& row : g.KQResults->ParallelCaps) {
            row[3] = 1e-12L;
            row[4] = 22e-12L;
            row[5] = 33e-12L;
            row[6] = 44e-12L;
        }
    }
    ASSERT_TRUE(g.StoreSettings());
    EXPECT_TRUE(SettingsText().contains(QStringLiteral("SWVersion=") + KQProgramVersion() + QStringLiteral("\r\n")));
    g.LoadSettings(true);
    g.LoadSettings(true);
    std::lock_guard<TKQResultsExt> l(*g.KQResults);
    for (const auto& row : g.KQResults->ParallelCaps) {
        EXPECT_DOUBLE_EQ(double(row[4]), 22e-12);
        EXPECT_DOUBLE_EQ(double(row[5]), 33e-12);
        EXPECT_DOUBLE_EQ(double(row[6]), 44e-12);
    }
}

// A file of an older program (no "SWVersion") is upgraded once; the partial
// hardware overrides, which carry no version either, change nothing.
TEST(TKQGlobalSettings, OnlyAFileWithoutVersionIsUpgraded)
{
    TKQGlobalFolders folders;
    TKQGlobal g(nullptr, UnitEnvironment(0));
    WriteFileBytes(KQWinCFGFileName, "[Globals]\r\nSerialNr=OLD\r\n[ParCaps]\r\nVal_0_3=5E-12\r\nVal_0_4=6E-12\r\n"
                                     "Val_0_5=7E-12\r\nVal_0_6=8E-12\r\n");
    g.LoadSettings(true);
    {
        std::lock_guard<TKQResultsExt> l(*g.KQResults);
        EXPECT_DOUBLE_EQ(double(g.KQResults->ParallelCaps[0][4]), 5e-12);
        EXPECT_EQ(g.KQResults->ParallelCaps[0][5], 0);
        EXPECT_EQ(g.KQResults->ParallelCaps[0][6], 0);
        g.KQResults->ParallelCaps[0][5] = 9e-12L;
    }
    WriteFileBytes(KQWinCFGOverrides, "[Globals]\r\nMaxCBCurrent=5\r\n");
    g.ApplyHWOverrides();
    std::lock_guard<TKQResultsExt> l(*g.KQResults);
    EXPECT_DOUBLE_EQ(double(g.KQResults->ParallelCaps[0][5]), 9e-12);
}

// The measuring unit's section goes out with every store of the global state.
TEST(TKQGlobalSettings, ADeviceSettingChangedAtRunTimeSurvivesARestart)
{
    TKQGlobalFolders folders;
    {
        TSimLinkedETHUnit* unit = nullptr;
        TKQGlobal g(nullptr, UnitEnvironment(0, &unit));
        ASSERT_NE(unit->IPLocalAddress(), QStringLiteral("127.0.0.1"));
        unit->SetIPLocalAddress(QStringLiteral("127.0.0.1"));
        unit->LanDevice()->SetPort(5025);
        ASSERT_TRUE(g.StoreSettings());
    }
    EXPECT_TRUE(SettingsText().contains(QStringLiteral("[Lan6360]\r\n")));
    TSimLinkedETHUnit* unit = nullptr;
    TKQGlobal g(nullptr, UnitEnvironment(0, &unit));
    EXPECT_EQ(unit->IPLocalAddress(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(unit->LanDevice()->Port(), 5025);
}

// The first run writes a complete settings file at the end of creation, even
// without a language to switch to: killed right afterwards, it leaves one.
TEST(TKQGlobalSettings, FirstRunKilledAfterCreationLeavesACompleteSettingsFile)
{
    const QByteArray childDir = qgetenv("KQ_TEST_FIRST_RUN_DIR");
    if (!childDir.isEmpty()) {
        // The program's first run, in the folder the parent gave.
        const QString dir = QString::fromLocal8Bit(childDir);
        const QDir resources(SourcePath(QStringLiteral("resources")));
        for (const QString& name : resources.entryList({QStringLiteral("*.PRN")}, QDir::Files))
            QFile::copy(resources.filePath(name), dir + QLatin1Char('/') + name);
        TKQFolderEnvironment fenv;
        fenv.ProgramFile = dir + QStringLiteral("/kq6350");
        WriteFileBytes(fenv.ProgramFile, "program");  // writable: the settings file lies beside it
        fenv.AppDataRoot = dir + QStringLiteral("/appdata");
        fenv.DocumentsRoot = dir + QStringLiteral("/docs");
        KQFoldersInitialization(fenv);
        TScriptedDialogs dialogs;
        TScopedDialogs scoped(dialogs);
        TKQGlobal g(nullptr, UnitEnvironment(0));
        std::raise(SIGKILL);
        return;
    }
    TTempFolder dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KQ_TEST_FIRST_RUN_DIR"), dir.Path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=TKQGlobalSettings.FirstRunKilledAfterCreationLeavesACompleteSettingsFile")});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    const QString cfg = dir.File(QStringLiteral("kq6350.cfg"));
    ASSERT_TRUE(QFileInfo::exists(cfg));
    TIniFile ini(cfg);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Globals"), QStringLiteral("SWVersion")), KQProgramVersion());
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("Options"), QStringLiteral("Language")));
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("PkScaling"), QStringLiteral("Scale[7]")));
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("Lan6360"), QStringLiteral("IPHostAddress")));
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("ParCaps"), QStringLiteral("Val_6_6")));
    EXPECT_FALSE(QFileInfo::exists(AtomicTempFileName(cfg)));
}

// A loaded capacitor switch is sent to the unit, so unit and calculation agree.
TEST(TKQGlobalSettings, ALoadedCapacitorSwitchReachesTheUnit)
{
    TKQGlobalFolders folders;
    TEthUnitSim sim;
    ASSERT_TRUE(sim.Start());
    WriteFileBytes(KQWinCFGFileName, "[Globals]\r\nCapSwitch=1\r\n");
    TSimLinkedETHUnit* unit = nullptr;
    TKQGlobal g(nullptr, UnitEnvironment(sim.Port(), &unit));
    EXPECT_TRUE(sim.WaitForCommand("RCAP 1"));
    EXPECT_EQ(sim.RCap(), 1);
    EXPECT_EQ(unit->CapSwitch(), capExtern);
    EXPECT_EQ(g.CalcSettings().CapSwitch, capExtern);
}

// With the unit connected its status is refreshed about twice a second, for
// as long as it runs: never twice within 501 ms, never more than 1 s apart.
TEST(TKQGlobalSettings, StatusOfAConnectedUnitIsRefreshedForAsLongAsItRuns)
{
    TManualClock clock(100000);
    TScopedClock scopedClock(clock);
    TKQGlobalFolders folders;
    TEthUnitSim sim;
    ASSERT_TRUE(sim.Start());
    TSimLinkedETHUnit* unit = nullptr;
    TKQGlobal g(nullptr, UnitEnvironment(sim.Port(), &unit));
    unit->SetConnected(true);
    sim.ClearCommands();

    // 20 s of clock time in steps of the poll period.
    for (int t = 0; t < 20000; t += 100) {
        clock.Advance(100);
        TKQGlobal::StatusPollTimerProc();
    }
    ASSERT_TRUE(WaitUntil([&] { return unit->DeviceStatus() == sim.StatusWord(); }));
    const int polls = int(sim.Commands().count("STATUS?"));
    EXPECT_GE(polls, 20);
    EXPECT_LE(polls, 20000 / 501 + 1);

    // A change after 20 s is seen within the next second.
    ASSERT_FALSE(unit->IsHandHeldAlarm());
    sim.SetAlarm(6, true);
    for (int t = 0; t < 1000; t += 100) {
        clock.Advance(100);
        TKQGlobal::StatusPollTimerProc();
    }
    EXPECT_TRUE(WaitUntil([&] { return unit->IsHandHeldAlarm(); }));
}

// A settings file of NUL bytes (what a power loss leaves), of junk, damaged
// after its first part, or none at all beside the user's good backup: after a
// start and a close (two stores), and on the unit after the file check with a
// factory copy present, the user's settings are in force and in the backup,
// and the program log says what happened.
TEST(TKQGlobalSettings, ADamagedOrMissingFileNeverCostsTheGoodBackup)
{
    QByteArray junk(8192, '\0');
    uint32_t x = 136;
    for (char& c : junk) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    struct TCase {
        const char* Name;
        std::function<QByteArray(const QByteArray& good)> Bytes;  // null: no file
        const char* State;  // as the log says it
        bool OnTheUnit;     // tried on the unit too (with its file check)
    };
    // The start of the second section of a file.
    const auto second = [](const QByteArray& good) { return good.indexOf("\r\n[") + 2; };
    const TCase cases[] = {
        {"nul", [](const QByteArray&) { return QByteArray(10614, '\0'); }, "holds no settings", true},
        {"junk", [&](const QByteArray&) { return junk; }, "holds no settings", true},
        {"missing", nullptr, "missing", true},
        {"first 4096 bytes, then NUL bytes",
         [](const QByteArray& good) { return good.left(4096) + QByteArray(good.size() - 4096, '\0'); }, "damaged",
         true},
        {"first section, then NUL bytes",
         [&](const QByteArray& good) { return good.left(second(good)) + QByteArray(4096, '\0'); }, "damaged",
         false},
        {"first section, then junk", [&](const QByteArray& good) { return good.left(second(good)) + junk; },
         "damaged", false},
        {"cut in the line after the first section",
         [&](const QByteArray& good) { return good.left(second(good) + 5); }, "damaged", true},
    };
    for (const bool simulation : {true, false}) {
        for (const TCase& c : cases) {
            if (!simulation && !c.OnTheUnit)
                continue;
            SCOPED_TRACE(std::string(c.Name) + (simulation ? " /SIM" : " unit"));
            TKQGlobalFolders folders;
            TKQGlobalEnvironment env = UnitEnvironment(0);
            if (simulation)
                env.Arguments = QStringList{QStringLiteral("/SIM")};
            {
                TKQGlobal user(nullptr, env);
                {
                    std::lock_guard<std::recursive_mutex> l(user.SettingsFile.Lock());
                    user.Settings.SerialNr = QStringLiteral("USER-7");
                    user.Settings.PkScale[7] = 0.75;  // in a later section of the file
                }
                ASSERT_TRUE(user.StoreSettings());
                ASSERT_TRUE(user.StoreSettings());
            }
            const QByteArray good = ReadFileBytes(KQWinBackupFileName);
            ASSERT_TRUE(good.contains("SerialNr=USER-7"));
            ASSERT_GT(good.indexOf("Scale[7]=0.75"), second(good));  // after the first section
            if (!c.Bytes)
                QFile::remove(KQWinCFGFileName);
            else
                WriteFileBytes(KQWinCFGFileName, c.Bytes(good));
            {
                TKQGlobal g(nullptr, env);
                if (!simulation) {
                    WriteFileBytes(KQWinORIFileName, "[Globals]\r\nCn_Ext=1.0001E-10\r\nSerialNr=FACTORY\r\n");
                    g.CheckCFGFile(true);
                }
                if (simulation) {
                    std::lock_guard<std::recursive_mutex> l(g.SettingsFile.Lock());
                    EXPECT_EQ(g.Settings.SerialNr, QStringLiteral("USER-7"));
                    EXPECT_EQ(g.Settings.PkScale[7], 0.75);
                }
                EXPECT_TRUE(g.StoreSettings());
                EXPECT_TRUE(g.StoreSettings());
            }
            const QByteArray backup = ReadFileBytes(KQWinBackupFileName);
            EXPECT_TRUE(backup.contains("SerialNr=USER-7"));
            EXPECT_TRUE(backup.contains("Scale[7]=0.75"));
            const QString log = TKQGlobalFolders::ProgramLogText();
            EXPECT_TRUE(log.contains("CFG " + KQWinCFGFileName + " " + c.State + ", backup " + KQWinBackupFileName
                                     + " loaded"))
                << log.toStdString();
        }
    }
}
