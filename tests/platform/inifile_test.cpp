#include "platform/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

TEST(IniFile, RoundTripKeepsOrderAndCaseAndUsesCrLf)
{
    TTempFolder dir;
    const QString name = dir.File("a.cfg");
    WriteFileBytes(name, "[Zeta]\nSecond=2\nFirst=1\n\n[alpha]\nMixedCase=Value\n");
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadSections(), (QStringList{"Zeta", "alpha"}));
    EXPECT_EQ(ini.ReadSection("zeta"), (QStringList{"Second", "First"}));
    ini.WriteString("ALPHA", "mixedcase", "New");  // look-up ignores case, keeps the stored key
    ini.WriteString("Beta", "K", "v");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadFileBytes(name),
              QByteArray("[Zeta]\r\nSecond=2\r\nFirst=1\r\n\r\n[alpha]\r\nMixedCase=New\r\n\r\n[Beta]\r\nK=v\r\n\r\n"));
    TIniFile again(name);
    EXPECT_EQ(again.Text(), ini.Text());
}

TEST(IniFile, ReadsTypedValuesQuotesAndSkipsDamagedLines)
{
    TIniFile ini;
    ini.SetText("[S]\r\nQuoted=\"C:\\Data\\\" \r\nSingle='x y'\r\nPlain= 12 \r\nthis line has no equals\r\n"
                "=novalue\r\n[Broken\r\nF=1.5E-10\r\nB=1\r\nHex=$1F\r\nBad=abc\r\n");
    EXPECT_EQ(ini.ReadProfileString("s", "QUOTED"), "C:\\Data\\");
    EXPECT_EQ(ini.ReadString("S", "Quoted"), "\"C:\\Data\\\" ");
    EXPECT_EQ(ini.ReadProfileString("S", "Single"), "x y");
    EXPECT_EQ(ini.ReadInteger("S", "Plain", -1), 12);
    EXPECT_EQ(ini.ReadInteger("S", "Hex", -1), 31);
    EXPECT_EQ(ini.ReadInteger("S", "Bad", -1), -1);
    EXPECT_EQ(ini.ReadInteger("S", "Missing", -7), -7);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "F", 0), 1.5e-10);
    EXPECT_TRUE(ini.ReadBool("S", "B", false));
    EXPECT_EQ(ini.ReadSection("S").size(), 7);  // the damaged lines are gone, the rest is kept
}

TEST(IniFile, FloatsUseFifteenDigitsAndDot)
{
    struct { double v; const char* text; } cases[] = {
        {0.1, "0.1"}, {1.2345e-10, "1.2345E-10"}, {100, "100"}, {-2.5, "-2.5"},
        {1.0 / 3.0, "0.333333333333333"}, {1e21, "1E21"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TIniFile::FloatToIniStr(c.v), QString::fromLatin1(c.text)) << c.text;
        double back = 0;
        ASSERT_TRUE(TIniFile::IniStrToFloat(TIniFile::FloatToIniStr(c.v), back));
        EXPECT_NEAR(back, c.v, std::abs(c.v) * 1e-14);
    }
}

TEST(IniFile, FailedStoreLeavesOldFileIntact)
{
    TTempFolder dir;
    const QString name = dir.File("keep.cfg");
    WriteFileBytes(name, "[S]\r\nK=old\r\n");
    TIniFile ini(name);
    for (int i = 0; i < 2000; ++i)
        ini.WriteString("S", QStringLiteral("Key%1").arg(i), QStringLiteral("some longer value %1").arg(i));

    // Limit the size of files this process may write: the store fails half-way.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool stored = ini.UpdateFile();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(stored);
    EXPECT_EQ(ReadFileBytes(name), QByteArray("[S]\r\nK=old\r\n"));
    EXPECT_TRUE(ini.UpdateFile());
    EXPECT_EQ(TIniFile(name).ReadString("S", "Key1999"), "some longer value 1999");
}

// A settings file is a few kilobytes: a file beyond the size limit is damaged
// and is not read into memory whole.
TEST(IniFile, OversizedFileIsNotLoaded)
{
    TTempFolder dir;
    const QString name = dir.File("huge.cfg");
    WriteFileBytes(name, "[S]\r\nK=v\r\n");
    {
        QFile f(name);
        ASSERT_TRUE(f.resize(qint64(MaxIniFileSize) + 1));  // sparse: no disk used
    }
    TIniFile ini;
    ini.SetFileName(name);
    EXPECT_FALSE(ini.Load());
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    // A component storing its few keys must not replace the file it could not read.
    {
        TIniFile store(name);
        EXPECT_TRUE(store.Unreadable());
        store.WriteString("Mine", "Key", "1");
        EXPECT_FALSE(store.UpdateFile());
        EXPECT_EQ(QFileInfo(name).size(), qint64(MaxIniFileSize) + 1);
    }

    // At the limit it is still read.
    {
        QFile f(name);
        ASSERT_TRUE(f.resize(4096));
    }
    EXPECT_TRUE(ini.Load());
    EXPECT_EQ(ini.ReadString("S", "K"), "v");
}

TEST(IniFile, MissingFileIsEmpty)
{
    TTempFolder dir;
    TIniFile ini(dir.File("none.cfg"));
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    EXPECT_EQ(ini.ReadString("A", "B", "def"), "def");
}
