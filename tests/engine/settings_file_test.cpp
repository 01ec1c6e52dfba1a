// Settings file of the global instrument state: loading with clamps, storing
// with backup, partial files, the file check and the data folders.
#include "engine/KQFolders.h"
#include "engine/KQSettingsFile.h"

#include "core/ControlGlobals.h"
#include "core/LogFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// Every stored value of a record, as the file would hold it.
QString AsText(const TKQSettings& s)
{
    TIniFile ini;
    WriteKQSettings(ini, s, s.KQModelCFG);
    ini.WriteBool(QStringLiteral("Globals"), QStringLiteral("ResonatingInductanceEnabled"),
                  s.ResonatingInductanceEnabled);
    ini.WriteBool(QStringLiteral("Globals"), QStringLiteral("InductancePhaseShift180"), s.InductancePhaseShift180);
    ini.WriteInteger(QStringLiteral("Calculation"), QStringLiteral("LimWindow"), s.LimWindow);
    return ini.Text();
}

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Prog = Tmp.File(QStringLiteral("prog/kq6350"));
        WriteFileBytes(Prog, "program");
        Init();
        Settings.OnError = [this](const QString& text) { Errors << text; };
    }
    void TearDown() override
    {
        KQFoldersFinalization();
        InputListFile = QStringLiteral("AscInput.cfg");
    }
    void Init()
    {
        TKQFolderEnvironment env;
        env.ProgramFile = Prog;
        env.AppDataRoot = Tmp.File(QStringLiteral("appdata"));
        env.DocumentsRoot = Tmp.File(QStringLiteral("docs"));
        env.ApplicationTitle = QStringLiteral("6350");
        env.IsWritable = [this](const QString& path) { return !ReadOnly.count(QFileInfo(path).absoluteFilePath()); };
        KQFoldersInitialization(env);
    }
    QString Fixture(const QString& name) { return SourcePath(QStringLiteral("tests/engine/fixtures/") + name); }

    TTempFolder Tmp;
    QString Prog;
    std::set<QString> ReadOnly;
    TKQSettingsFile Settings;
    QStringList Errors;
};

TEST_F(SettingsFileTest, FixtureLoadsWithClampsAndRoundTrips)
{
    WriteFileBytes(KQWinCFGFileName, ReadFileBytes(Fixture(QStringLiteral("settings_full.cfg"))));
    TKQSettings s;
    Settings.LoadSettings(s, false);

    EXPECT_DOUBLE_EQ(s.Cn_Int, 1.00012e-10);
    EXPECT_DOUBLE_EQ(s.Cn_Ext, 9.9987e-11);
    EXPECT_EQ(s.CapSwitch, 1);
    EXPECT_EQ(s.SerialNr, QStringLiteral("KQ123456"));  // enclosing quotes stripped
    EXPECT_EQ(s.InitFieldSelection, QStringLiteral("13,0,28,31"));
    EXPECT_EQ(s.CFGSWVersion, QStringLiteral("3.0.7.6"));
    EXPECT_EQ(s.TemperatureUnit, QStringLiteral("\u00B0F"));
    EXPECT_EQ(s.actConnection, 4);
    EXPECT_EQ(s.CCMeasuringMode, 3);
    EXPECT_EQ(s.PrnComPort, 2);
    EXPECT_EQ(s.MaxFreq, 3000);
    EXPECT_DOUBLE_EQ(s.StrayY_Im, -2e-12);
    EXPECT_DOUBLE_EQ(s.CalFrequency, 120);
    EXPECT_TRUE(s.ResonatingInductanceEnabled);
    EXPECT_DOUBLE_EQ(s.PkScale[0], 1.1);
    EXPECT_DOUBLE_EQ(s.PkScale[1], 1.0);  // missing: kept
    EXPECT_DOUBLE_EQ(s.PkScale[3], 0.9);
    // Clamps of a load.
    EXPECT_DOUBLE_EQ(s.MinFrequency, 30);     // 50 stored
    EXPECT_DOUBLE_EQ(s.MaxFrequency, 1000);   // 400 stored
    EXPECT_EQ(s.Language, 1);                 // 255 stored
    EXPECT_EQ(s.LimWindow, KQLimWindowDefault);  // unknown window 9
    EXPECT_DOUBLE_EQ(s.Cn_IntTgD, 0);         // comes from the calibration file
    EXPECT_DOUBLE_EQ(s.Cn_ExtCBTgD, 0);
    EXPECT_DOUBLE_EQ(s.Cn_ExtTgD, 2.5e-5);

    ASSERT_TRUE(Settings.StoreSettings(s, s.KQModelCFG));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('|').toStdString();
    const QByteArray stored = ReadFileBytes(KQWinCFGFileName);
    EXPECT_TRUE(stored.contains("[KQMain]\r\nLeft=120\r\nTop=80\r\n"));  // other sections kept
    EXPECT_TRUE(stored.contains("[RefSensor]\r\nGain0=1.0001\r\n"));
    EXPECT_TRUE(stored.contains("AutoRanging=1\r\n"));
    EXPECT_TRUE(stored.contains("SerialNr=KQ123456\r\n"));

    TKQSettings again;
    Settings.LoadSettings(again, false);
    EXPECT_EQ(AsText(again), AsText(s));
}

TEST_F(SettingsFileTest, SingleKeysAreCheckedOnLoad)
{
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        std::function<double(const TKQSettings&)> get;
        double expected;
    };
    const TKQSettings d;
    const std::vector<Case> cases = {
        {"Globals", "MinFrequency", "20", [](const TKQSettings& s) { return s.MinFrequency; }, 20},
        {"Globals", "MinFrequency", "30.5", [](const TKQSettings& s) { return s.MinFrequency; }, 30},
        {"Globals", "MaxFrequency", "2000", [](const TKQSettings& s) { return s.MaxFrequency; }, 2000},
        {"Globals", "MaxFrequency", "999", [](const TKQSettings& s) { return s.MaxFrequency; }, 1000},
        {"Options", "Language", "0", [](const TKQSettings& s) { return s.Language; }, 0},
        {"Options", "Language", "-3", [](const TKQSettings& s) { return s.Language; }, 1},
        {"Options", "Language", "1000", [](const TKQSettings& s) { return s.Language; }, 1},
        {"Calculation", "LimWindow", "0", [](const TKQSettings& s) { return s.LimWindow; }, 0},
        {"Calculation", "LimWindow", "-1", [](const TKQSettings& s) { return s.LimWindow; }, 2},
        {"Globals", "CapSwitch", "4", [](const TKQSettings& s) { return s.CapSwitch; }, double(d.CapSwitch)},
        {"Globals", "actConnection", "7", [](const TKQSettings& s) { return s.actConnection; }, double(d.actConnection)},
        {"Printer", "ComPort", "20", [](const TKQSettings& s) { return s.PrnComPort; }, double(d.PrnComPort)},
        {"Globals", "UserInterface", "2", [](const TKQSettings& s) { return s.UserInterface; }, double(d.UserInterface)},
        {"Globals", "MaxCBCurrent", "abc", [](const TKQSettings& s) { return s.MaxCBCurrent; }, d.MaxCBCurrent},
        {"Globals", "Cn_Ext", "NAN", [](const TKQSettings& s) { return s.Cn_Ext; }, d.Cn_Ext},
        {"Globals", "CT_XEnable", "7", [](const TKQSettings& s) { return s.CT_XEnable ? 1.0 : 0.0; }, 1},
    };
    for (const Case& c : cases) {
        TIniFile ini;
        ini.WriteString(QString::fromLatin1(c.section), QString::fromLatin1(c.key), QString::fromLatin1(c.value));
        TKQSettings s;
        ReadKQSettings(ini, s);
        EXPECT_DOUBLE_EQ(c.get(s), c.expected) << c.key << "=" << c.value;
    }
}

TEST_F(SettingsFileTest, WindowZeroIsReadButStoredAsHanning)
{
    WriteFileBytes(KQWinCFGFileName, "[Calculation]\r\nLimWindow=0\r\n");
    TKQSettings s;
    Settings.LoadSettings(s, false);
    EXPECT_EQ(s.LimWindow, 0);
    ASSERT_TRUE(Settings.StoreSettings(s, 6350));
    EXPECT_EQ(TIniFile(KQWinCFGFileName).ReadInteger("Calculation", "LimWindow", -1), 2);
}

TEST_F(SettingsFileTest, StoreWritesBackupFirstAndCreatesAMissingFile)
{
    TKQSettings s;
    ASSERT_FALSE(QFileInfo::exists(KQWinCFGFileName));
    ASSERT_TRUE(Settings.StoreSettings(s, 6350));  // the first store creates the file
    EXPECT_FALSE(QFileInfo::exists(KQWinBackupFileName));
    const QByteArray first = ReadFileBytes(KQWinCFGFileName);

    s.SerialNr = QStringLiteral("SECOND");
    ASSERT_TRUE(Settings.StoreSettings(s, 6390));
    EXPECT_EQ(ReadFileBytes(KQWinBackupFileName), first);
    EXPECT_EQ(KQWinBackupFileName, ChangeFileExtension(KQWinCFGFileName, ".~cfg"));
    TIniFile now(KQWinCFGFileName);
    EXPECT_EQ(now.ReadString("Globals", "SerialNr"), QStringLiteral("SECOND"));
    EXPECT_EQ(now.ReadInteger("Globals", "KQModelCFG", 0), 6390);
    EXPECT_TRUE(Errors.isEmpty());
}

TEST_F(SettingsFileTest, InterruptedStoreLeavesThePreviousFileAndReports)
{
    TKQSettings s;
    ASSERT_TRUE(Settings.StoreSettings(s, 6350));
    const QByteArray before = ReadFileBytes(KQWinCFGFileName);

    Settings.OnStoreMembers = [](TIniFile& ini) {
        ini.WriteString("RefSensor", "Gain0", "2");
        throw std::runtime_error("member store failed");
    };
    s.SerialNr = QStringLiteral("LOST");
    EXPECT_FALSE(Settings.StoreSettings(s, 6350));  // never throws
    EXPECT_EQ(ReadFileBytes(KQWinCFGFileName), before);
    EXPECT_EQ(ReadFileBytes(KQWinBackupFileName), before);
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].startsWith(QStringLiteral("Error writing file :\r\n\t") + KQWinCFGFileName));
    // Nothing half-written stays behind.
    const QStringList left = QDir(QFileInfo(KQWinCFGFileName).absolutePath()).entryList(QDir::Files);
    for (const QString& name : left)
        EXPECT_TRUE(name == "kq6350" || name == "kq6350.cfg" || name == "kq6350.~cfg" || name.endsWith(".log"))
            << name.toStdString();
}

TEST_F(SettingsFileTest, MembersShareTheFileOnLoadAndStore)
{
    QString seen;
    Settings.OnStoreMembers = [](TIniFile& ini) { ini.WriteString("470b", "Port", "12352"); };
    Settings.OnLoadMembers = [&](const TIniFile& ini) { seen = ini.ReadString("470b", "Port"); };
    TKQSettings s;
    ASSERT_TRUE(Settings.StoreSettings(s, 6350));
    Settings.LoadSettings(s, false);
    EXPECT_EQ(seen, QStringLiteral("12352"));
}

TEST_F(SettingsFileTest, OverridesWithOneKeyChangeOnlyThatKey)
{
    WriteFileBytes(KQWinCFGFileName, ReadFileBytes(Fixture(QStringLiteral("settings_full.cfg"))));
    TKQSettings s;
    Settings.LoadSettings(s, false);
    s.Cn_Int = 1.00034e-10;  // calibrated later (calibration file)
    const TKQSettings before = s;

    EXPECT_FALSE(Settings.ApplyHWOverrides(s));  // no overrides file: nothing
    WriteFileBytes(KQWinCFGOverrides, ReadFileBytes(Fixture(QStringLiteral("HWOverrides.cfg"))));
    EXPECT_TRUE(Settings.ApplyHWOverrides(s));

    EXPECT_DOUBLE_EQ(s.MaxCBCurrent, 12.5);
    TKQSettings expected = before;
    expected.MaxCBCurrent = 12.5;
    EXPECT_EQ(AsText(s), AsText(expected));
    EXPECT_DOUBLE_EQ(s.Cn_Int, 1.00034e-10);
    EXPECT_DOUBLE_EQ(s.Cn_Ext, 9.9987e-11);
}

TEST_F(SettingsFileTest, SparseDefaultsFileKeepsTheOtherValues)
{
    TKQSettings s;
    s.Cn_Ext = 1e-10;
    s.SerialNr = QStringLiteral("KEEP");
    WriteFileBytes(KQWinDefaultFileName, "[Globals]\r\nSerialNr=DEFAULT\r\nMaxCBVoltage=80\r\n");
    Settings.LoadDefaultSettings(s, true);
    EXPECT_EQ(s.SerialNr, QStringLiteral("KEEP"));
    EXPECT_DOUBLE_EQ(s.MaxCBVoltage, 80);
    EXPECT_DOUBLE_EQ(s.Cn_Ext, 1e-10);
    Settings.LoadDefaultSettings(s, false);
    EXPECT_EQ(s.SerialNr, QStringLiteral("DEFAULT"));
}

TEST_F(SettingsFileTest, CheckCFGFile)
{
    const TKQCFGCheckModel m6350{6350, false};
    const QString ori = ChangeFileExtension(KQWinCFGFileName, ".ori");
    bool calibrated = true;
    Settings.CheckCalibrated = [&] { return calibrated; };

    TKQSettings s;  // reference capacitances still the placeholder
    EXPECT_TRUE(Settings.CheckCFGFile(s, true, true, m6350));  // simulation

    // Missing, no factory copy.
    EXPECT_FALSE(Settings.CheckCFGFile(s, false, false, m6350));
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].startsWith("The file '" + KQWinCFGFileName + "'\r\nis missing or wrong."));
    EXPECT_TRUE(Errors[0].contains("\t'" + QFileInfo(KQWinCFGFileName).absolutePath() + "'\r\n"));
    EXPECT_TRUE(ReadFileBytes(ProgramLog->FileName()).contains("CFG and ORI missing"));

    // Present and valid.
    Errors.clear();
    ASSERT_TRUE(Settings.StoreSettings(s, 6350));
    s.IsDefaultConfigFile = true;
    EXPECT_TRUE(Settings.CheckCFGFile(s, false, false, m6350));
    EXPECT_FALSE(s.IsDefaultConfigFile);

    // Invalid (placeholder external capacitance on the 6350), but a defaults file.
    s.IsDefaultConfigFile = true;
    EXPECT_TRUE(Settings.CheckCFGFile(s, true, false, m6350));
    // Invalid, no factory copy.
    EXPECT_FALSE(Settings.CheckCFGFile(s, true, false, m6350));
    // Other reasons: uncalibrated inputs; the 6390 family's internal capacitance.
    s.Cn_Ext = 1e-10;
    EXPECT_TRUE(Settings.CheckCFGFile(s, true, false, m6350));
    calibrated = false;
    EXPECT_FALSE(Settings.CheckCFGFile(s, true, false, m6350));
    EXPECT_TRUE(Settings.CheckCFGFile(s, true, false, {6390, true}) == false);  // Cn_Int placeholder
    calibrated = true;

    // Invalid with a factory copy: the copy replaces the file and is loaded.
    Errors.clear();
    s.Cn_Ext = KQPlaceholderCn;
    const QByteArray invalid = ReadFileBytes(KQWinCFGFileName);
    WriteFileBytes(ori, "[Globals]\r\nCn_Ext=1.0001E-10\r\nSerialNr=FACTORY\r\n");
    bool reloaded = false;
    EXPECT_FALSE(Settings.CheckCFGFile(s, true, false, m6350, &reloaded));
    EXPECT_TRUE(reloaded);
    EXPECT_DOUBLE_EQ(s.Cn_Ext, 1.0001e-10);
    EXPECT_EQ(s.SerialNr, QStringLiteral("FACTORY"));
    EXPECT_EQ(ReadFileBytes(KQWinCFGFileName), ReadFileBytes(ori));
    EXPECT_EQ(ReadFileBytes(KQWinBackupFileName), invalid);
    // ... and under a name of its own, which the log and the message name.
    const QStringList kept = KeptSettingsFiles(KQWinCFGFileName);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept[0].startsWith(KQWinCFGFileName + ".replaced-"));
    EXPECT_EQ(ReadFileBytes(kept[0]), invalid);
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_EQ(Errors[0], "The file '" + KQWinCFGFileName
                             + "'\r\nis missing or wrong.\r\nThe factory settings will be used instead.\r\n"
                               "The file itself is kept as\r\n'"
                             + kept[0] + "'.");
    EXPECT_TRUE(ReadFileBytes(ProgramLog->FileName()).contains("CFG missing, ORI copied"));
    EXPECT_TRUE(ReadFileBytes(ProgramLog->FileName()).contains(("the file kept as " + kept[0]).toUtf8()));
    // The next check passes.
    EXPECT_TRUE(Settings.CheckCFGFile(s, true, false, m6350));

    // Missing with a factory copy.
    QFile::remove(KQWinCFGFileName);
    TKQSettings fresh;
    EXPECT_FALSE(Settings.CheckCFGFile(fresh, false, false, m6350, &reloaded));
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(fresh.SerialNr, QStringLiteral("FACTORY"));
    EXPECT_TRUE(QFileInfo::exists(KQWinCFGFileName));
}

// A settings file that is there but cannot be read (damaged) is not a valid
// one: the factory copy replaces it, it is kept as the backup and under a
// name of its own, and it is said.
TEST_F(SettingsFileTest, CheckCFGFileReplacesAnUnreadableFile)
{
    const TKQCFGCheckModel m6350{6350, false};
    const QString ori = ChangeFileExtension(KQWinCFGFileName, ".ori");
    const auto damage = [&] {
        WriteFileBytes(KQWinCFGFileName, "[Globals]\r\nSerialNr=OLD\r\n");
        QFile f(KQWinCFGFileName);
        ASSERT_TRUE(f.resize(qint64(MaxIniFileSize) + 1));
    };
    TKQSettings s;
    s.Cn_Ext = 1e-10;

    damage();
    EXPECT_FALSE(Settings.CheckCFGFile(s, false, false, m6350));
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].startsWith("The file '" + KQWinCFGFileName + "'\r\nis missing or wrong."));

    Errors.clear();
    WriteFileBytes(ori, "[Globals]\r\nSerialNr=FACTORY\r\n");
    bool reloaded = false;
    EXPECT_FALSE(Settings.CheckCFGFile(s, false, false, m6350, &reloaded));
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(s.SerialNr, QStringLiteral("FACTORY"));
    EXPECT_EQ(ReadFileBytes(KQWinCFGFileName), ReadFileBytes(ori));
    EXPECT_EQ(QFileInfo(KQWinBackupFileName).size(), qint64(MaxIniFileSize) + 1);
    const QStringList kept = KeptSettingsFiles(KQWinCFGFileName);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(QFileInfo(kept[0]).size(), qint64(MaxIniFileSize) + 1);
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].startsWith("The file '" + KQWinCFGFileName + "'\r\nis missing or wrong."));
    EXPECT_TRUE(Errors[0].contains(kept[0]));
    EXPECT_TRUE(Settings.CheckCFGFile(s, false, false, m6350));
}

TEST_F(SettingsFileTest, DataRootFromTheFileOrTheDefault)
{
    const QString defaultRoot = Tmp.File("docs") + "/MQRV/6350/";
    TKQSettings s;
    // No stored root: the default, and the result says so.
    EXPECT_FALSE(Settings.LoadSettings(s, true));
    EXPECT_EQ(MQRVPath, defaultRoot);
    EXPECT_EQ(DataPath, defaultRoot + "Data/");
    EXPECT_EQ(TemplatesPath, defaultRoot + "Templates/");
    EXPECT_EQ(BitmapPath, defaultRoot + "Bitmap/");
    EXPECT_EQ(ToolsPath, AppDataFolder + "Tools/");
    for (const QString& f : {DataPath, TemplatesPath, BitmapPath, ToolsPath})
        EXPECT_TRUE(QFileInfo(f).isDir()) << f.toStdString();

    // A stored root that exists and is writable.
    const QString root = Tmp.File("data root");
    QDir().mkpath(root);
    const QString other = Tmp.File("elsewhere");
    QDir().mkpath(other);
    WriteFileBytes(KQWinCFGFileName, QString("[Globals]\r\nMQRVPath=%1\r\nBitmapPath=%2\r\nTemplatesPath=%3\r\n")
                                   .arg(root, other, Tmp.File("missing"))
                                   .toUtf8());
    EXPECT_TRUE(Settings.LoadSettings(s, true));
    EXPECT_EQ(MQRVPath, root + "/");
    EXPECT_EQ(DataPath, root + "/Data/");
    EXPECT_EQ(BitmapPath, other + "/");               // an existing folder replaces it
    EXPECT_EQ(TemplatesPath, root + "/Templates/");   // a missing one does not

    // Not writable, or missing: the default root, result still true.
    ReadOnly.insert(QFileInfo(root).absoluteFilePath());
    EXPECT_TRUE(Settings.LoadSettings(s, true));
    EXPECT_EQ(MQRVPath, defaultRoot);
    // Without CreateMQRVFolders the root stays.
    MQRVPath = other + "/";
    Settings.LoadSettings(s, false);
    EXPECT_EQ(MQRVPath, other + "/");
}

TEST_F(SettingsFileTest, SetFoldersCopiesMissingCompanions)
{
    WriteFileBytes(ProgramFolder + "MQRVDoc.xsl", "xsl");
    WriteFileBytes(ProgramFolder + "company.jpg", "jpg");
    WriteFileBytes(ProgramFolder + "Tools/Stray Capacitance.xml", "<stray/>");
    WriteFileBytes(ProgramFolder + "AscInput.cfg", "[hist]\r\n");
    // The configuration lives in the program folder here, so the tools file and
    // the input history are the same files and stay where they are.
    MQRVPath = Tmp.File("root") + "/";
    Settings.SetFolders(true);
    EXPECT_EQ(ReadFileBytes(DataPath + "MQRVDoc.xsl"), QByteArray("xsl"));
    EXPECT_EQ(ReadFileBytes(DataPath + "company.jpg"), QByteArray("jpg"));
    EXPECT_EQ(InputListFile, ProgramFolder + "AscInput.cfg");
    // An existing file in the data folder is never replaced.
    WriteFileBytes(ProgramFolder + "company.jpg", "new");
    Settings.SetFolders(true);
    EXPECT_EQ(ReadFileBytes(DataPath + "company.jpg"), QByteArray("jpg"));
    EXPECT_TRUE(Errors.isEmpty());
}

TEST_F(SettingsFileTest, ReadOnlyProgramFolderMovesSettingsAndLogs)
{
    WriteFileBytes(ProgramFolder + "Startup.log", "old");
    KQFoldersFinalization();
    ReadOnly.insert(QFileInfo(Prog).absoluteFilePath());
    WriteFileBytes(Tmp.File("appdata/Morvane Test AG/6350.LAN/Startup.log"), "old start-up line\r\n");
    WriteFileBytes(Tmp.File("appdata/Morvane Test AG/6350.LAN/kq6350.log"), "earlier run\r\n");
    Init();

    const QString cfgFolder = Tmp.File("appdata") + "/Morvane Test AG/6350.LAN/";
    EXPECT_TRUE(CFGInAppData);
    EXPECT_EQ(AppDataFolder, cfgFolder);
    EXPECT_EQ(KQWinCFGFileName, cfgFolder + "kq6350.cfg");
    EXPECT_EQ(KQWinBackupFileName, cfgFolder + "kq6350.~cfg");
    EXPECT_EQ(KQWinCALFileName, cfgFolder + "kq6350.cal");
    EXPECT_EQ(KQWinORIFileName, ProgramFolder + "kq6350.ori");      // still beside the program
    EXPECT_EQ(KQWinDefaultFileName, ProgramFolder + "kq6350.default");
    EXPECT_EQ(KQWinCFGOverrides, ProgramFolder + "HWOverrides.cfg");

    // Logs: "Startup.log" recreated, the program log kept, both there.
    ASSERT_NE(StartupLog, nullptr);
    ASSERT_NE(ProgramLog, nullptr);
    EXPECT_EQ(StartupLog->FileName(), cfgFolder + "Startup.log");
    EXPECT_EQ(ProgramLog->FileName(), cfgFolder + "kq6350.log");
    EXPECT_FALSE(QFileInfo::exists(cfgFolder + "Startup.log") && ReadFileBytes(cfgFolder + "Startup.log").contains("old"));
    EXPECT_FALSE(StartupLog->WithMemory());
    EXPECT_FALSE(StartupLog->WithDate());
    EXPECT_TRUE(StartupLog->WithTime());
    EXPECT_FALSE(ProgramLog->WithMemory());
    EXPECT_TRUE(ProgramLog->WithDate());
    const QByteArray log = ReadFileBytes(cfgFolder + "kq6350.log");
    EXPECT_TRUE(log.startsWith("earlier run\r\n"));
    EXPECT_TRUE(log.contains("\tApplication Started :"));
    EXPECT_FALSE(log.contains("Memavail"));
    EXPECT_EQ(ReadFileBytes(ProgramFolder + "Startup.log"), QByteArray("old"));  // not touched

    TKQSettings s;
    ASSERT_TRUE(Settings.StoreSettings(s, 6350));
    EXPECT_TRUE(QFileInfo::exists(cfgFolder + "kq6350.cfg"));
    EXPECT_FALSE(QFileInfo::exists(ProgramFolder + "kq6350.cfg"));

    // The per-serial folder follows the serial number.
    EXPECT_EQ(GetCFGDataFolder("123"), Tmp.File("appdata") + "/Morvane Test AG/6350.SNr_123/");
    EXPECT_EQ(CFGRootFolder, Tmp.File("appdata") + "/Morvane Test AG/6350");
    EXPECT_EQ(GetCFGDataFolder("456"), Tmp.File("appdata") + "/Morvane Test AG/6350.SNr_456/");
    EXPECT_EQ(AppDataFolder, Tmp.File("appdata") + "/Morvane Test AG/6350.SNr_456/");
    EXPECT_EQ(StartupLog->FileName(), cfgFolder + "Startup.log");  // logs stay
}

TEST_F(SettingsFileTest, WritableProgramFolderKeepsEverythingBesideTheProgram)
{
    EXPECT_FALSE(CFGInAppData);
    EXPECT_EQ(AppDataFolder, ProgramFolder);
    EXPECT_EQ(ProgramFolder, QFileInfo(Prog).absolutePath() + "/");
    EXPECT_EQ(KQWinCFGFileName, ProgramFolder + "kq6350.cfg");
    EXPECT_EQ(StartupLog->FileName(), ProgramFolder + "Startup.log");
    EXPECT_EQ(ProgramLog->FileName(), ProgramFolder + "kq6350.log");
    EXPECT_EQ(GetCFGDataFolder("WDBGHU"), ProgramFolder + "SNr_WDBGHU/");
    // A damaged serial number stays one folder name below the same root.
    EXPECT_EQ(GetCFGDataFolder("../../etc"), ProgramFolder + "SNr_.._.._etc/");
    EXPECT_EQ(CFGRootFolder, ProgramFolder);
    // A real serial number later: a sibling folder, not one nested below the first.
    EXPECT_EQ(GetCFGDataFolder("7001"), ProgramFolder + "SNr_7001/");
}

TEST_F(SettingsFileTest, CopyCFGFilesToAppFolder)
{
    TKQSettings s;
    ASSERT_TRUE(Settings.StoreSettings(s, 6350));
    WriteFileBytes(KQWinCALFileName, "[Globals]\r\nCn_Int=1E-10\r\n");
    WriteFileBytes(KQWinORIFileName, "ori");
    WriteFileBytes(KQWinCFGOverrides, "[Globals]\r\nMaxCBCurrent=5\r\n");
    WriteFileBytes(ProgramFolder + "Tools/Stray Capacitance.xml", "<stray/>");

    ASSERT_TRUE(Settings.CopyCFGFilesToAppFolder("42"));
    const QString dst = ProgramFolder + "SNr_42/";
    EXPECT_EQ(AppDataFolder, dst);
    EXPECT_EQ(ReadFileBytes(dst + "kq6350.cfg"), ReadFileBytes(KQWinCFGFileName));
    EXPECT_EQ(ReadFileBytes(dst + "kq6350.cal"), ReadFileBytes(KQWinCALFileName));
    EXPECT_EQ(ReadFileBytes(dst + "kq6350.ori"), QByteArray("ori"));
    EXPECT_EQ(ReadFileBytes(dst + "HWOverrides.cfg"), ReadFileBytes(KQWinCFGOverrides));
    EXPECT_EQ(ReadFileBytes(dst + "Tools/Stray Capacitance.xml"), QByteArray("<stray/>"));
    EXPECT_TRUE(ReadFileBytes(ProgramLog->FileName())
                    .contains(("CopyCFGFilesToAppFolder:Files " + KQWinCALFileName + " to " + dst + "kq6350.cal copied.")
                                  .toUtf8()));

    // A defaults file only the configuration folder holds goes back to the program folder.
    WriteFileBytes(dst + "kq6350.default", "defaults");
    // An existing older target is not replaced by rule B (the factory copy).
    WriteFileBytes(dst + "kq6350.ori", "configured ori");
    ASSERT_TRUE(Settings.CopyCFGFilesToAppFolder("42"));
    EXPECT_EQ(ReadFileBytes(KQWinDefaultFileName), QByteArray("defaults"));
    EXPECT_EQ(ReadFileBytes(dst + "kq6350.ori"), QByteArray("configured ori"));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('|').toStdString();
}

TEST_F(SettingsFileTest, DoCopyFileComparesCanonicalPaths)
{
    const QString a = ProgramFolder + "a.txt";
    WriteFileBytes(a, "a");
    EXPECT_TRUE(Settings.DoCopyFile(a, ProgramFolder + "sub/../a.txt"));
    EXPECT_EQ(ReadFileBytes(a), QByteArray("a"));
    // Names that differ only in case are different files here.
    EXPECT_TRUE(Settings.DoCopyFile(a, ProgramFolder + "A.TXT"));
    EXPECT_EQ(ReadFileBytes(ProgramFolder + "A.TXT"), QByteArray("a"));
    // An existing target is kept.
    WriteFileBytes(ProgramFolder + "b.txt", "b");
    EXPECT_TRUE(Settings.DoCopyFile(a, ProgramFolder + "b.txt"));
    EXPECT_EQ(ReadFileBytes(ProgramFolder + "b.txt"), QByteArray("b"));
    // A failed copy is reported, except under remote control.
    bool remote = true;
    Settings.IsRemoteControlled = [&] { return remote; };
    const QString blocked = a + "/below-a-file";
    EXPECT_FALSE(Settings.DoCopyFile(a, blocked));
    EXPECT_TRUE(Errors.isEmpty());
    remote = false;
    EXPECT_FALSE(Settings.DoCopyFile(a, blocked));
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_EQ(Errors[0], "Error writing file :\r\n\t" + blocked);
}

TEST_F(SettingsFileTest, SaveToFactorySettingsNeedsWriteAccess)
{
    TKQSettings s;
    s.SerialNr = QStringLiteral("FACT");
    ASSERT_TRUE(Settings.SaveToFactorySettings(s, 6350));
    EXPECT_EQ(TIniFile(KQWinORIFileName).ReadString("Globals", "SerialNr"), QStringLiteral("FACT"));
    EXPECT_FALSE(QFileInfo::exists(KQWinCFGFileName));  // only the factory copy was written

    ReadOnly.insert(QFileInfo(KQWinORIFileName).absoluteFilePath());
    EXPECT_FALSE(Settings.SaveToFactorySettings(s, 6350));
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].startsWith("You have no rights to access file: \r\n\r\n" + KQWinORIFileName));
    TKQSettings loaded;
    Settings.LoadFactorySettings(loaded);
    EXPECT_EQ(loaded.SerialNr, QStringLiteral("FACT"));
}

}  // namespace

// A store onto a settings file that cannot be read is refused before anything
// is copied: the good backup stays byte-identical. A store onto a good file
// makes it the backup.
TEST_F(SettingsFileTest, StoreOntoAnUnreadableFileKeepsTheGoodBackup)
{
    TKQSettings s;
    s.SerialNr = QStringLiteral("GOOD");
    ASSERT_TRUE(Settings.StoreSettings(s, 6350));
    ASSERT_TRUE(Settings.StoreSettings(s, 6350));
    const QByteArray good = ReadFileBytes(KQWinBackupFileName);
    ASSERT_FALSE(good.isEmpty());
    ASSERT_EQ(good, ReadFileBytes(KQWinCFGFileName));

    {
        QFile f(KQWinCFGFileName);
        ASSERT_TRUE(f.resize(qint64(MaxIniFileSize) + 1));  // damaged: beyond the size limit
    }
    s.SerialNr = QStringLiteral("NEW");
    EXPECT_FALSE(Settings.StoreSettings(s, 6350));
    EXPECT_EQ(ReadFileBytes(KQWinBackupFileName), good);
    EXPECT_EQ(QFileInfo(KQWinCFGFileName).size(), qint64(MaxIniFileSize) + 1);
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].startsWith(QStringLiteral("Error writing file :")));

    // Repaired, the file stores again and becomes the backup first.
    WriteFileBytes(KQWinCFGFileName, "[Globals]\r\nSerialNr=REPAIRED\r\n");
    EXPECT_TRUE(Settings.StoreSettings(s, 6350));
    EXPECT_EQ(ReadFileBytes(KQWinBackupFileName), QByteArray("[Globals]\r\nSerialNr=REPAIRED\r\n"));
}

namespace {

// What a power loss leaves (NUL bytes) and a file of binary junk: both read,
// neither holds a setting.
QByteArray NulBytes() { return QByteArray(10614, '\0'); }

QByteArray JunkBytes()
{
    QByteArray b(8192, '\0');
    uint32_t x = 136;
    for (char& c : b) {
        x = x * 1664525u + 1013904223u;  // a fixed sequence
        c = char(x >> 24);
    }
    return b;
}

QString SettingsLogText()
{
    return ProgramLog ? QString::fromLatin1(ReadFileBytes(ProgramLog->FileName())) : QString();
}

// The test of a settings file that holds nothing: the program's own files and
// hand-written partial ones hold settings; NUL bytes, junk and an empty file
// do not.
TEST_F(SettingsFileTest, OnlyAFileWithASectionAndAKeyHoldsSettings)
{
    const auto holds = [](const QByteArray& bytes) {
        TIniFile ini;
        ini.SetText(TIniFile::DecodeBytes(bytes));
        return KQHoldsSettings(ini);
    };
    TIniFile written;
    WriteKQSettings(written, TKQSettings{}, 6350);
    EXPECT_TRUE(KQHoldsSettings(written));
    EXPECT_TRUE(holds("[Globals6351]\r\nRefTemperature[0]=80\r\n"));
    EXPECT_TRUE(holds("[KQRemote]\nRENPW=7306"));
    EXPECT_FALSE(holds(NulBytes()));
    EXPECT_FALSE(holds(JunkBytes()));
    EXPECT_FALSE(holds(""));
    EXPECT_FALSE(holds("[Globals]\r\n"));                        // a section without a key
    EXPECT_FALSE(holds("[\x01\x02]\r\nSerialNr=X\r\n"));         // no name of the program's
    EXPECT_FALSE(holds("[Globals]\r\n\xE9\xFF\x01=1\r\n"));
}

// The forms of a settings file damaged after its first part (good: a
// program-written file of more than 4096 bytes), named by what the program
// log calls them.
struct TDamagedForm {
    const char* Name;
    QByteArray Bytes;
    const char* State;  // "damaged", "holds no settings"
};

std::vector<TDamagedForm> DamagedForms(const QByteArray& good)
{
    const qsizetype second = good.indexOf("\r\n[") + 2;  // the second section's header
    return {{"first 4096 bytes, then NUL bytes", good.left(4096) + QByteArray(good.size() - 4096, '\0'), "damaged"},
            {"first section, then NUL bytes", good.left(second) + QByteArray(good.size() - second, '\0'), "damaged"},
            {"first section, then 8 KB of junk", good.left(second) + JunkBytes(), "damaged"},
            {"cut in the line after the first section", good.left(second + 5), "damaged"},
            {"NUL bytes", NulBytes(), "holds no settings"},
            {"junk", JunkBytes(), "holds no settings"}};
}

// A late section of another class with the user's set temperature, and
// enough keys before it that the file is larger than 4096 bytes.
void StoreUserSection(TIniFile& ini)
{
    for (int i = 0; i < 150; ++i)
        ini.WriteFloat(QStringLiteral("KQMain"), QStringLiteral("ColumnWidth%1").arg(i), 40 + i);
    ini.WriteFloat(QStringLiteral("Globals6351"), QStringLiteral("RefTemperature[0]"), 66.6);
}

}  // namespace

// A settings file that holds no settings or is damaged after its first part
// never costs the settings of a good backup: at the start the backup's
// settings come back; a store, the file check (with a factory copy) and the
// copy of the defaults file over it leave the backup as it is; the log says
// so each time. The damaged file is kept under a name of its own (once for
// its bytes) before anything writes over it, and the log and the user's word
// name that file.
TEST_F(SettingsFileTest, ADamagedFileNeverReplacesAGoodBackup)
{
    const TKQCFGCheckModel m6350{6350, false};
    const QString ori = ChangeFileExtension(KQWinCFGFileName, ".ori");
    TKQSettings user;
    user.SerialNr = QStringLiteral("USER-7");
    Settings.OnStoreMembers = StoreUserSection;
    ASSERT_TRUE(Settings.StoreSettings(user, 6350));
    const QByteArray firstGood = ReadFileBytes(KQWinCFGFileName);
    ASSERT_GT(firstGood.size(), 4096);
    for (const TDamagedForm& form : DamagedForms(firstGood)) {
        SCOPED_TRACE(form.Name);
        const QByteArray& damaged = form.Bytes;
        const QString state = QString::fromLatin1(form.State);
        QFile::remove(ori);
        ASSERT_TRUE(Settings.StoreSettings(user, 6350));
        ASSERT_TRUE(Settings.StoreSettings(user, 6350));
        const QByteArray good = ReadFileBytes(KQWinBackupFileName);
        ASSERT_TRUE(good.contains("SerialNr=USER-7"));
        ASSERT_TRUE(good.contains("RefTemperature[0]=66.6"));

        // The start: the backup is loaded in its place.
        WriteFileBytes(KQWinCFGFileName, damaged);
        {
            TKQSettingsFile start;
            start.CheckAtStart();
            EXPECT_EQ(ReadFileBytes(KQWinCFGFileName), good);
            EXPECT_EQ(ReadFileBytes(KQWinBackupFileName), good);
            TKQSettings s;
            start.LoadSettings(s, false);
            EXPECT_EQ(s.SerialNr, QStringLiteral("USER-7"));
            const QString kept = KeptSettingsFiles(KQWinCFGFileName).value(0);
            EXPECT_EQ(ReadFileBytes(kept), damaged);
            EXPECT_TRUE(SettingsLogText().contains("CFG " + KQWinCFGFileName + " " + state + ", backup "
                                                   + KQWinBackupFileName + " loaded, the file kept as " + kept));
            EXPECT_TRUE(start.TakeStartNotice().contains(kept));
        }
        // A store onto it (the file damaged while the program runs).
        WriteFileBytes(KQWinCFGFileName, damaged);
        {
            TKQSettingsFile running;
            running.OnError = [this](const QString& text) { Errors << text; };
            TKQSettings s;
            EXPECT_TRUE(running.StoreSettings(s, 6350));
            EXPECT_TRUE(running.StoreSettings(s, 6350));
            EXPECT_EQ(ReadFileBytes(KQWinBackupFileName), good);
            EXPECT_TRUE(SettingsLogText().contains("CFG " + KQWinCFGFileName + " " + state + ", backup "
                                                   + KQWinBackupFileName + " kept"));
        }
        // The defaults file copied over it: it does not become the backup.
        WriteFileBytes(KQWinCFGFileName, damaged);
        {
            TKQSettingsFile defaults;
            EXPECT_FALSE(defaults.CopyToBackup(KQWinCFGFileName));
            EXPECT_EQ(ReadFileBytes(KQWinBackupFileName), good);
        }
        // The file check on the unit: the factory copy replaces it, the
        // backup stays through the session's stores.
        WriteFileBytes(KQWinCFGFileName, damaged);
        WriteFileBytes(ori, "[Globals]\r\nCn_Ext=1.0001E-10\r\nSerialNr=FACTORY\r\n");
        {
            TKQSettingsFile unit;
            unit.OnError = [this](const QString& text) { Errors << text; };
            TKQSettings s;
            bool reloaded = false;
            EXPECT_FALSE(unit.CheckCFGFile(s, true, false, m6350, &reloaded));  // no reference capacitance
            EXPECT_TRUE(reloaded);
            EXPECT_EQ(s.SerialNr, QStringLiteral("FACTORY"));
            EXPECT_EQ(ReadFileBytes(KQWinCFGFileName), ReadFileBytes(ori));
            EXPECT_EQ(ReadFileBytes(KQWinBackupFileName), good);
            EXPECT_TRUE(unit.StoreSettings(s, 6350));
            EXPECT_TRUE(unit.StoreSettings(s, 6350));
            EXPECT_EQ(ReadFileBytes(KQWinBackupFileName), good);
            EXPECT_TRUE(unit.CheckCFGFile(s, false, false, m6350));
        }
        // Whichever road came to it first kept it, once.
        const QStringList kept = KeptSettingsFiles(KQWinCFGFileName);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(ReadFileBytes(kept[0]), damaged);
        EXPECT_TRUE(kept[0].startsWith(KQWinCFGFileName + ".damaged-"));
        for (const QString& k : kept)
            QFile::remove(k);
        QFile::remove(KQWinCFGFileName);
        QFile::remove(KQWinBackupFileName);
    }
}

// One start and close (the start's check, a load, two stores) with the
// user's settings in a sound backup: a file damaged after its first part
// gives way to the backup, whose values are then in force and in both files;
// a missing file does so through two sessions, and the setting changed in
// the first stays in the second. Without a sound backup a damaged file gives
// the settings before the damage. The log says each.
TEST_F(SettingsFileTest, AStartBesideASoundBackupKeepsTheUsersSettings)
{
    TKQSettings user;
    user.SerialNr = QStringLiteral("USER-7");
    user.ResetDACDeltaFreq = 7.25;
    Settings.OnStoreMembers = StoreUserSection;
    ASSERT_TRUE(Settings.StoreSettings(user, 6350));
    const QByteArray good = ReadFileBytes(KQWinCFGFileName);
    ASSERT_GT(good.size(), 4096);
    const auto session = [this](const std::function<void(TKQSettings&)>& change, QString* notice) {
        TKQSettingsFile f;
        f.OnError = [this](const QString& text) { Errors << text; };
        f.CheckAtStart();
        if (notice)
            *notice = f.TakeStartNotice();
        TKQSettings s;
        f.LoadSettings(s, false);
        if (change)
            change(s);
        EXPECT_TRUE(f.StoreSettings(s, 6350));  // the change
        EXPECT_TRUE(f.StoreSettings(s, 6350));  // the close
        return s;
    };
    const auto holdsUserValues = [](const QString& file) {
        const TIniFile ini(file);
        return ini.ReadString(QStringLiteral("Globals"), QStringLiteral("SerialNr")) == QStringLiteral("USER-7")
               && ini.ReadFloat(QStringLiteral("Globals"), QStringLiteral("ResetDACDeltaFreq"), 0) == 7.25
               && ini.ReadFloat(QStringLiteral("Globals6351"), QStringLiteral("RefTemperature[0]"), 0) == 66.6;
    };
    for (const TDamagedForm& form : DamagedForms(good)) {
        if (QByteArray(form.State) != "damaged")
            continue;
        SCOPED_TRACE(form.Name);
        WriteFileBytes(KQWinBackupFileName, good);
        WriteFileBytes(KQWinCFGFileName, form.Bytes);
        QString notice;
        const TKQSettings s = session({}, &notice);
        EXPECT_EQ(s.SerialNr, QStringLiteral("USER-7"));
        EXPECT_EQ(s.ResetDACDeltaFreq, 7.25);
        EXPECT_TRUE(holdsUserValues(KQWinCFGFileName));
        EXPECT_TRUE(holdsUserValues(KQWinBackupFileName));
        EXPECT_TRUE(SettingsLogText().contains("CFG " + KQWinCFGFileName + " damaged, backup " + KQWinBackupFileName
                                               + " loaded"));
        EXPECT_TRUE(notice.contains(KQWinBackupFileName)) << notice.toStdString();

        // Without a backup: the settings before the damage, as ever (a file
        // cut in a line reads as it stands, as a hand edit does).
        QFile::remove(KQWinBackupFileName);
        WriteFileBytes(KQWinCFGFileName, form.Bytes);
        const qsizetype logBefore = SettingsLogText().size();
        EXPECT_EQ(session({}, &notice).SerialNr, QStringLiteral("USER-7"));
        const bool cut = KQSettingsTextUnended(TIniFile::DecodeBytes(form.Bytes));
        EXPECT_EQ(notice.isEmpty(), cut);
        // The store wrote it whole: the next start is an ordinary one.
        EXPECT_EQ(KQSettingsFileState(KQWinCFGFileName), TKQSettingsFileState::Sound);
        EXPECT_EQ(SettingsLogText().mid(logBefore).contains(
                      "CFG " + KQWinCFGFileName + " damaged, no sound backup, its settings before the damage used"),
                  !cut);
    }
    {
        SCOPED_TRACE("missing for two starts");
        WriteFileBytes(KQWinBackupFileName, good);
        QFile::remove(KQWinCFGFileName);
        session([](TKQSettings& s) { s.StartupMode = 2; }, nullptr);
        const TKQSettings second = session({}, nullptr);
        EXPECT_EQ(second.SerialNr, QStringLiteral("USER-7"));
        EXPECT_EQ(second.StartupMode, 2);
        EXPECT_TRUE(holdsUserValues(KQWinCFGFileName));
        EXPECT_TRUE(holdsUserValues(KQWinBackupFileName));
        EXPECT_TRUE(SettingsLogText().contains("CFG " + KQWinCFGFileName + " missing, backup " + KQWinBackupFileName
                                               + " loaded"));
    }
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('|').toStdString();
}

// Sound files beside a sound backup start as ever: read fully, no word in
// the log or to the user, and the file becomes the backup at the first
// store: the program's own file, one of an earlier version (sections and
// keys missing), one with a byte-order mark and CRLF line ends, one in
// UTF-16 (NUL bytes in its encoding), one with LF line ends, a tab and
// letters of the code page.
TEST_F(SettingsFileTest, ASoundFileBesideASoundBackupStartsAsEver)
{
    TKQSettings own;
    own.SerialNr = QStringLiteral("OWN-8");
    own.TemperatureUnit = QStringLiteral("\u00B0F");
    Settings.OnStoreMembers = StoreUserSection;
    ASSERT_TRUE(Settings.StoreSettings(own, 6350));
    const QByteArray ownFile = ReadFileBytes(KQWinCFGFileName);
    const QString ownText = TIniFile::DecodeBytes(ownFile);
    ASSERT_TRUE(ownFile.contains("TemperatureUnit=\xB0" "F\r\n"));  // Windows-1252
    struct TCase {
        const char* Name;
        QByteArray Bytes;
        QString Serial;  // in force after the start
    };
    const TCase cases[] = {
        {"the program's own", ownFile, QStringLiteral("OWN-8")},
        {"an earlier version's", "[Globals]\r\nSerialNr=OLD\r\n", QStringLiteral("OLD")},
        {"byte-order mark and CRLF", TIniFile::EncodeText(ownText, TIniEncoding::Utf8), QStringLiteral("OWN-8")},
        {"UTF-16", TIniFile::EncodeText(ownText, TIniEncoding::Utf16LE), QStringLiteral("OWN-8")},
        {"LF, tab, code-page letters", "[Globals]\n;\ta comment\nSerialNr=LF-\xE9\x81\n",
         QStringLiteral("LF-\u00E9\u0081")},
    };
    const QByteArray backup = "[Globals]\r\nSerialNr=USER-7\r\n";
    ASSERT_TRUE(cases[2].Bytes.startsWith("\xEF\xBB\xBF") && cases[2].Bytes.contains("\r\n"));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFileBytes(KQWinBackupFileName, backup);
        WriteFileBytes(KQWinCFGFileName, c.Bytes);
        const qsizetype logBefore = SettingsLogText().size();
        TKQSettingsFile f;
        f.CheckAtStart();
        EXPECT_TRUE(f.TakeStartNotice().isEmpty());
        EXPECT_EQ(ReadFileBytes(KQWinCFGFileName), c.Bytes);
        TKQSettings s;
        f.LoadSettings(s, false);
        EXPECT_EQ(s.SerialNr, c.Serial);
        if (c.Serial == QStringLiteral("OWN-8")) {
            EXPECT_EQ(AsText(s), AsText([&] {
                          TKQSettings t;
                          TIniFile ini;
                          ini.SetText(ownText);
                          ReadKQSettings(ini, t);
                          return t;
                      }()));
            EXPECT_EQ(s.TemperatureUnit, QStringLiteral("\u00B0F"));
        }
        ASSERT_TRUE(f.StoreSettings(s, 6350));
        EXPECT_EQ(ReadFileBytes(KQWinBackupFileName), c.Bytes);
        EXPECT_FALSE(SettingsLogText().mid(logBefore).contains("CFG "));
    }
}

// The soundness of a settings file's text, on texts that almost pass.
TEST_F(SettingsFileTest, OnlyAWholeTextIsSound)
{
    struct TCase {
        QString Text;
        bool Sound;
    };
    const TCase cases[] = {
        {QStringLiteral("[Globals]\r\nSerialNr=A\r\n"), true},
        {QStringLiteral("[Globals]\nSerialNr=A\n"), true},
        {QStringLiteral("[Globals]\r\nSerialNr=A\r"), true},           // cut between CR and LF: the line is whole
        {QStringLiteral("[Globals]\r\nSerialNr=A\r\n  \t"), true},    // blanks after the last line end
        {QStringLiteral("[Globals]\r\n\tUnit=\u00B0C \u20AC\u0081\r\n"), true},  // tab, code-page letters
        {QStringLiteral("\uFEFF[Globals]\r\nSerialNr=A\r\n"), true},
        {QStringLiteral("[Globals]\r\nSerialNr=A"), false},             // last line without its end
        {QStringLiteral("[Globals]\r\n[Calcu"), false},
        {QStringLiteral("[Globals]\r\nSerialNr=A\r\n") + QChar(0), false},
        {QStringLiteral("[Globals]\r\nSerialNr=A\u0001\r\n"), false},
        {QStringLiteral("[Globals]\r\nSerialNr=A\u001A\r\n"), false},  // DOS end-of-file mark
        {QStringLiteral("[Globals]\r\nSerialNr=A\u000B\r\n"), false},
        {QStringLiteral("[Globals]\r\nSerialNr=A\u007F\r\n"), false},
        {QStringLiteral("[Globals]\r\nSerialNr=A\r\n\u0000\r\n"), false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(KQSettingsTextSound(c.Text), c.Sound) << c.Text.toStdString();
}

// A missing or empty settings file beside a good backup: the backup takes
// its place at the start, its settings are in force and stay so through the
// session's stores and factory stores; the log says the backup was loaded.
TEST_F(SettingsFileTest, AMissingOrEmptyFileGivesWayToTheBackup)
{
    const QByteArray good = "[Globals]\r\nSerialNr=USER-7\r\n";
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing);
        WriteFileBytes(KQWinBackupFileName, good);
        if (missing)
            QFile::remove(KQWinCFGFileName);
        else
            WriteFileBytes(KQWinCFGFileName, QByteArray());
        TKQSettingsFile session;
        session.OnError = [this](const QString& text) { Errors << text; };
        session.CheckAtStart();
        EXPECT_EQ(ReadFileBytes(KQWinCFGFileName), good);
        TKQSettings s;
        session.LoadSettings(s, false);
        EXPECT_EQ(s.SerialNr, QStringLiteral("USER-7"));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(session.StoreSettings(s, 6350));
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(session.SaveToFactorySettings(s, 6350));
        EXPECT_TRUE(ReadFileBytes(KQWinBackupFileName).contains("SerialNr=USER-7\r\n"));
        EXPECT_TRUE(ReadFileBytes(KQWinCFGFileName).contains("SerialNr=USER-7\r\n"));
        const QString log = SettingsLogText();
        EXPECT_TRUE(log.contains("CFG " + KQWinCFGFileName + (missing ? " missing" : " empty") + ", backup "
                                 + KQWinBackupFileName + " loaded"));
        EXPECT_TRUE(session.TakeStartNotice().contains(KQWinBackupFileName));
        EXPECT_TRUE(session.TakeStartNotice().isEmpty());  // told once
        EXPECT_TRUE(Errors.isEmpty());
        QFile::remove(KQWinORIFileName);
    }
}

// The cases that were sound stay so: a file cut in the middle of a line
// without a sound backup keeps what comes before the cut (beside a sound
// backup that holds what the cut took, it gives way to it); one beyond the
// size limit never replaces the backup, at the start or in a store; a key
// written 100,000 times loads.
TEST_F(SettingsFileTest, SoundDamagedFilesStayAsTheyWere)
{
    const QByteArray good = "[Globals]\r\nSerialNr=USER-7\r\nStartupMode=0\r\nLinePrintMode=1\r\n";
    const QByteArray cut = "[Globals]\r\nSerialNr=CUT\r\nStartupMode=2\r\nLinePrintM";
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup);
        QFile::remove(KQWinBackupFileName);
        if (backup)
            WriteFileBytes(KQWinBackupFileName, good);
        WriteFileBytes(KQWinCFGFileName, cut);
        TKQSettingsFile session;
        session.CheckAtStart();
        TKQSettings s;
        session.LoadSettings(s, false);
        EXPECT_EQ(s.SerialNr, backup ? QStringLiteral("USER-7") : QStringLiteral("CUT"));
        EXPECT_EQ(s.StartupMode, backup ? 0 : 2);
        ASSERT_TRUE(session.StoreSettings(s, 6350));
        EXPECT_TRUE(ReadFileBytes(KQWinBackupFileName)
                        .startsWith(backup ? good : QByteArray("[Globals]\r\nSerialNr=CUT\r\n")));
        // Beside the backup it is damaged (kept under a name of its own);
        // without one it reads as it stands, as a hand edit would.
        EXPECT_EQ(SettingsLogText().contains("CFG " + KQWinCFGFileName + " damaged, backup " + KQWinBackupFileName
                                             + " loaded"),
                  backup);
        EXPECT_EQ(KeptSettingsFiles(KQWinCFGFileName).size(), backup ? 1 : 0);
    }

    WriteFileBytes(KQWinBackupFileName, good);
    QByteArray repeated = "[Globals]\r\n";
    for (int i = 0; i < 100000; ++i)
        repeated += "SerialNr=R" + QByteArray::number(i) + "\r\n";
    WriteFileBytes(KQWinCFGFileName, repeated);
    {
        TKQSettingsFile session;
        session.CheckAtStart();
        EXPECT_EQ(ReadFileBytes(KQWinCFGFileName), repeated);
        TKQSettings s;
        session.LoadSettings(s, false);
        EXPECT_EQ(s.SerialNr, QStringLiteral("R99999"));
    }

    WriteFileBytes(KQWinBackupFileName, good);
    WriteFileBytes(KQWinCFGFileName, "[Globals]\r\nSerialNr=BIG\r\n");
    {
        QFile f(KQWinCFGFileName);
        ASSERT_TRUE(f.resize(qint64(MaxIniFileSize) + 1));
    }
    {
        TKQSettingsFile session;
        session.OnError = [this](const QString& text) { Errors << text; };
        session.CheckAtStart();
        EXPECT_EQ(QFileInfo(KQWinCFGFileName).size(), qint64(MaxIniFileSize) + 1);
        EXPECT_FALSE(session.StoreSettings(TKQSettings{}, 6350));
        EXPECT_EQ(ReadFileBytes(KQWinBackupFileName), good);
    }
}

namespace {

// A program-written settings file whose last section is "Globals6351" with
// the set temperatures of the two liquid heatings, its last line the second.
QByteArray ProgramWrittenWithTemperatures(double first, double second)
{
    TKQSettingsFile f;
    f.OnStoreMembers = [&](TIniFile& ini) {
        StoreUserSection(ini);
        ini.WriteFloat(QStringLiteral("Globals6351"), QStringLiteral("RefTemperature[0]"), first);
        ini.WriteFloat(QStringLiteral("Globals6351"), QStringLiteral("RefTemperature[1]"), second);
    };
    TKQSettings s;
    s.SerialNr = QStringLiteral("USER-7");
    QFile::remove(KQWinCFGFileName);
    EXPECT_TRUE(f.StoreSettings(s, 6350));
    const QByteArray bytes = ReadFileBytes(KQWinCFGFileName);
    EXPECT_TRUE(bytes.trimmed().endsWith("RefTemperature[1]=" + QByteArray::number(second)));
    return bytes;
}

// The text without its last line end (and the blank lines after it).
QByteArray WithoutLastLineEnd(const QByteArray& bytes)
{
    QByteArray b = bytes;
    while (!b.isEmpty() && (b.endsWith('\n') || b.endsWith('\r')))
        b.chop(1);
    return b;
}

std::pair<double, double> TemperaturesIn(const QString& file)
{
    const TIniFile ini(file);
    return {ini.ReadFloat(QStringLiteral("Globals6351"), QStringLiteral("RefTemperature[0]"), 0),
            ini.ReadFloat(QStringLiteral("Globals6351"), QStringLiteral("RefTemperature[1]"), 0)};
}

}  // namespace

// A settings file whose last line lacks its line end, beside the backup of
// the generation before (set temperatures 66.6 and 11.1): a hand edit (77.7
// typed over 66.6, the last run's 88.8 in the last line; CRLF, LF, a
// byte-order mark, a key added at the end) is read as it stands, the next
// store writes it whole and the backup copied from it counts as sound. A file
// cut inside its last section lacks keys the backup holds, and one cut inside
// a last value the backup holds unchanged leaves a part of it: both damaged,
// the backup's values in force and the file kept under a name of its own.
// A cut inside a value that changed cannot be told from an edit: read as it
// stands; a key the backup holds taken out by hand is taken for a cut.
// Without a backup every such file is read as it stands.
TEST_F(SettingsFileTest, ALastLineWithoutItsEndIsAHandEditUnlessTheBackupTellsACut)
{
    const QByteArray older = ProgramWrittenWithTemperatures(66.6, 11.1);
    const QByteArray newer = ProgramWrittenWithTemperatures(66.6, 88.8);
    const QByteArray edited = WithoutLastLineEnd(QByteArray(newer).replace("RefTemperature[0]=66.6", "RefTemperature[0]=77.7"));
    const QByteArray unchangedLast = ProgramWrittenWithTemperatures(70, 11.1);
    ASSERT_TRUE(newer.contains("\r\n[Globals6351]\r\nRefTemperature[0]=66.6\r\nRefTemperature[1]=88.8\r\n"));
    const qsizetype lastKey = newer.lastIndexOf("RefTemperature[1]");
    struct TCase {
        const char* Name;
        QByteArray Bytes;
        bool Edit;  // read as it stands
        std::pair<double, double> InForce;
    };
    const TCase cases[] = {
        {"hand edit, CRLF", edited, true, {77.7, 88.8}},
        {"hand edit, LF", QByteArray(edited).replace("\r\n", "\n"), true, {77.7, 88.8}},
        {"hand edit, byte-order mark",
         TIniFile::EncodeText(TIniFile::DecodeBytes(edited), TIniEncoding::Utf8), true, {77.7, 88.8}},
        {"a key added at the end", WithoutLastLineEnd(newer) + "\r\nHeatNote=by hand", true, {66.6, 88.8}},
        {"cut inside the last section", newer.left(lastKey + 10), false, {66.6, 11.1}},
        {"cut after the last key's =", newer.left(lastKey + 18), false, {66.6, 11.1}},
        {"cut inside a last value as the backup has it",
         unchangedLast.left(unchangedLast.lastIndexOf("RefTemperature[1]") + 20), false, {66.6, 11.1}},
        {"cut inside a last value that changed", newer.left(lastKey + 19), true, {66.6, 8}},
        {"a key taken out by hand", WithoutLastLineEnd(QByteArray(newer).replace("SimPhi=", "SimPh=")), false,
         {66.6, 11.1}},
    };
    ASSERT_TRUE(cases[2].Bytes.startsWith("\xEF\xBB\xBF"));
    ASSERT_TRUE(cases[5].Bytes.endsWith("RefTemperature[1]="));
    ASSERT_TRUE(cases[6].Bytes.endsWith("RefTemperature[1]=11"));
    ASSERT_TRUE(cases[7].Bytes.endsWith("RefTemperature[1]=8"));
    for (const bool withBackup : {true, false}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            SCOPED_TRACE(withBackup ? "beside the older backup" : "without a backup");
            for (const QString& k : KeptSettingsFiles(KQWinCFGFileName))
                QFile::remove(k);
            QFile::remove(KQWinBackupFileName);
            if (withBackup)
                WriteFileBytes(KQWinBackupFileName, older);
            WriteFileBytes(KQWinCFGFileName, c.Bytes);
            const bool edit = c.Edit || !withBackup;
            const qsizetype logBefore = SettingsLogText().size();
            // A start and a close.
            TKQSettingsFile session;
            session.OnError = [this](const QString& text) { Errors << text; };
            session.CheckAtStart();
            const QString notice = session.TakeStartNotice();
            TKQSettings s;
            session.LoadSettings(s, false);
            EXPECT_EQ(s.SerialNr, QStringLiteral("USER-7"));
            const std::pair<double, double> inForce = edit ? TemperaturesIn(KQWinCFGFileName) : c.InForce;
            EXPECT_EQ(TemperaturesIn(KQWinCFGFileName), withBackup || c.Edit ? c.InForce : inForce);
            ASSERT_TRUE(session.StoreSettings(s, 6350));
            EXPECT_EQ(TemperaturesIn(KQWinCFGFileName), inForce);
            EXPECT_EQ(KQSettingsFileState(KQWinCFGFileName, nullptr, KQWinBackupFileName), TKQSettingsFileState::Sound);
            EXPECT_TRUE(ReadFileBytes(KQWinCFGFileName).endsWith("\r\n"));  // written whole
            const QString log = SettingsLogText().mid(logBefore);
            const QStringList kept = KeptSettingsFiles(KQWinCFGFileName);
            if (edit) {
                // As any sound file: no word, nothing kept, and it becomes
                // the backup, which counts as sound.
                EXPECT_TRUE(notice.isEmpty()) << notice.toStdString();
                EXPECT_FALSE(log.contains("CFG ")) << log.toStdString();
                EXPECT_TRUE(kept.isEmpty());
                EXPECT_EQ(ReadFileBytes(KQWinBackupFileName), c.Bytes);
                EXPECT_EQ(KQSettingsFileState(KQWinBackupFileName), TKQSettingsFileState::Sound);
                // So a start with it alone (the settings file gone) loads it.
                QFile::remove(KQWinCFGFileName);
                TKQSettingsFile next;
                next.CheckAtStart();
                EXPECT_EQ(TemperaturesIn(KQWinCFGFileName), TemperaturesIn(KQWinBackupFileName));
            } else {
                ASSERT_EQ(kept.size(), 1);
                EXPECT_EQ(ReadFileBytes(kept[0]), c.Bytes);
                EXPECT_TRUE(kept[0].startsWith(KQWinCFGFileName + ".damaged-"));
                EXPECT_TRUE(log.contains("CFG " + KQWinCFGFileName + " damaged, backup " + KQWinBackupFileName
                                         + " loaded, the file kept as " + kept[0]))
                    << log.toStdString();
                EXPECT_TRUE(notice.contains(kept[0]) && notice.contains(KQWinBackupFileName)) << notice.toStdString();
                EXPECT_EQ(ReadFileBytes(KQWinBackupFileName), older);
            }
        }
    }
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('|').toStdString();
}

// A settings file damaged while the program runs is kept under a name of its
// own before the store writes it whole, and the log and the user's word name
// that file.
TEST_F(SettingsFileTest, AFileDamagedWhileTheProgramRunsIsKeptBeforeAStore)
{
    const QByteArray good = ProgramWrittenWithTemperatures(66.6, 11.1);
    WriteFileBytes(KQWinBackupFileName, good);
    const QByteArray damaged = good.left(2000) + QByteArray(3000, '\0');
    WriteFileBytes(KQWinCFGFileName, damaged);
    TKQSettings s;
    s.SerialNr = QStringLiteral("USER-7");
    ASSERT_TRUE(Settings.StoreSettings(s, 6350));
    const QStringList kept = KeptSettingsFiles(KQWinCFGFileName);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(ReadFileBytes(kept[0]), damaged);
    EXPECT_EQ(ReadFileBytes(KQWinBackupFileName), good);
    EXPECT_TRUE(SettingsLogText().contains("CFG " + KQWinCFGFileName + " damaged, the file kept as " + kept[0]));
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains(kept[0])) << Errors[0].toStdString();
    // Kept once: the next stores write the file as they always do.
    ASSERT_TRUE(Settings.StoreSettings(s, 6350));
    EXPECT_EQ(KeptSettingsFiles(KQWinCFGFileName), kept);
    EXPECT_EQ(Errors.size(), 1);
}

// A store that cannot keep a damaged file (no room for the copy: a file
// size limit of the process, as a full disk, whoever runs it; room enough for
// the settings the store writes) writes nothing over it, and says so.
TEST_F(SettingsFileTest, AStoreThatCannotKeepADamagedFileWritesNothingOverIt)
{
    const QByteArray good = ProgramWrittenWithTemperatures(66.6, 11.1);
    WriteFileBytes(KQWinBackupFileName, good);
    const QByteArray damaged = good.left(2000) + QByteArray(200000, '\0');
    WriteFileBytes(KQWinCFGFileName, damaged);
    ASSERT_LT(good.size(), 100000);
    TKQSettings s;
    {
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // a write beyond it fails instead
        rlimit small = before;
        small.rlim_cur = 100000;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_FALSE(Settings.StoreSettings(s, 6350));
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_EQ(ReadFileBytes(KQWinCFGFileName), damaged);
    EXPECT_TRUE(KeptSettingsFiles(KQWinCFGFileName).isEmpty());
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].startsWith(QStringLiteral("Error writing file :")));
}

// So does a file without read permission (where the permissions keep this
// user from reading).
TEST_F(SettingsFileTest, AFileWithoutReadPermissionNeverReplacesTheBackup)
{
    const QByteArray good = "[Globals]\r\nSerialNr=USER-7\r\n";
    WriteFileBytes(KQWinBackupFileName, good);
    WriteFileBytes(KQWinCFGFileName, "[Globals]\r\nSerialNr=LOCKED\r\n");
    QFile::setPermissions(KQWinCFGFileName, QFileDevice::WriteOwner);
    QFile probe(KQWinCFGFileName);
    if (probe.open(QIODevice::ReadOnly)) {
        QFile::setPermissions(KQWinCFGFileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        GTEST_SKIP() << "the permissions do not keep this user from reading";
    }
    {
        TKQSettingsFile session;
        session.OnError = [this](const QString& text) { Errors << text; };
        session.CheckAtStart();
        EXPECT_FALSE(session.StoreSettings(TKQSettings{}, 6350));
        EXPECT_EQ(ReadFileBytes(KQWinBackupFileName), good);
    }
    QFile::setPermissions(KQWinCFGFileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
