#include "platform/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cfloat>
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

// Every file is read in the encoding its byte-order mark names, else in
// Windows-1252, and written back in that encoding: a store that changes one
// key leaves every other byte as it was.
TEST(IniFile, WritesBackInTheEncodingItRead)
{
    const QString euroOe = QString::fromUtf8("\u20AC\u00F6");  // "€ö"
    const QString body = QStringLiteral("[S]\r\nText=") + euroOe + QStringLiteral("\r\nK=1\r\n\r\n");
    struct Case {
        const char* name;
        QByteArray bytes;
        TIniEncoding encoding;
        QString text;
    } cases[] = {
        {"windows-1252", QByteArray("[S]\r\nText=\x80\xF6\r\nK=1\r\n\r\n"), TIniEncoding::Win1252, euroOe},
        // Bytes that happen to be valid UTF-8 are still the system code page.
        {"windows-1252, UTF-8-like bytes", QByteArray("[S]\r\nText=\xC3\xB6\r\nK=1\r\n\r\n"),
         TIniEncoding::Win1252, QString::fromUtf8("\u00C3\u00B6")},
        {"utf-8 with mark", QByteArray("\xEF\xBB\xBF") + body.toUtf8(), TIniEncoding::Utf8, euroOe},
        {"utf-16 le", TIniFile::EncodeText(body, TIniEncoding::Utf16LE), TIniEncoding::Utf16LE, euroOe},
        {"utf-16 be", TIniFile::EncodeText(body, TIniEncoding::Utf16BE), TIniEncoding::Utf16BE, euroOe},
    };
    ASSERT_TRUE(cases[3].bytes.startsWith("\xFF\xFE[\0S\0"));
    ASSERT_TRUE(cases[4].bytes.startsWith("\xFE\xFF\0[\0S"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTempFolder dir;
        const QString name = dir.File("e.cfg");
        WriteFileBytes(name, c.bytes);
        TIniFile ini(name);
        EXPECT_EQ(ini.Encoding(), c.encoding);
        EXPECT_EQ(ini.ReadString("S", "Text"), c.text);
        // Unchanged values: the same bytes.
        ini.WriteString("s", "k", "1");
        ASSERT_TRUE(ini.UpdateFile());
        EXPECT_EQ(ReadFileBytes(name), c.bytes);
        // A changed value: the rest stays, the file keeps its encoding.
        ini.WriteString("S", "K", "2");
        ASSERT_TRUE(ini.UpdateFile());
        QByteArray expected = c.bytes;
        const QByteArray one = TIniFile::EncodeText(QStringLiteral("K=1"), c.encoding);
        const QByteArray two = TIniFile::EncodeText(QStringLiteral("K=2"), c.encoding);
        const qsizetype mark = c.encoding == TIniEncoding::Win1252 ? 0 : (c.encoding == TIniEncoding::Utf8 ? 3 : 2);
        expected.replace(one.mid(mark), two.mid(mark));
        EXPECT_EQ(ReadFileBytes(name), expected);
    }
}

// A file without sections (only its mark, or text that holds no section) is
// stored with its mark, so it keeps its encoding through the next load.
TEST(IniFile, AFileWithoutSectionsKeepsItsMark)
{
    const struct {
        QByteArray bytes;
        TIniEncoding encoding;
        QByteArray stored;
    } cases[] = {
        {QByteArray("\xEF\xBB\xBF"), TIniEncoding::Utf8, QByteArray("\xEF\xBB\xBF")},
        {QByteArray("\xEF\xBB\xBF[Mai\n"), TIniEncoding::Utf8, QByteArray("\xEF\xBB\xBF")},
        {QByteArray("\xFF\xFE", 2), TIniEncoding::Utf16LE, QByteArray("\xFF\xFE", 2)},
        {QByteArray("\xFE\xFF", 2), TIniEncoding::Utf16BE, QByteArray("\xFE\xFF", 2)},
        {QByteArray("no section"), TIniEncoding::Win1252, QByteArray()},
    };
    for (const auto& c : cases) {
        TTempFolder dir;
        const QString name = dir.File("e.cfg");
        WriteFileBytes(name, c.bytes);
        TIniFile ini(name);
        EXPECT_EQ(ini.Encoding(), c.encoding) << c.bytes.toHex().constData();
        ini.WriteString("S", "K", "1");
        ini.EraseSection("S");
        ASSERT_TRUE(ini.UpdateFile());
        EXPECT_EQ(ReadFileBytes(name), c.stored) << c.bytes.toHex().constData();
        EXPECT_EQ(TIniFile(name).Encoding(), c.encoding) << c.bytes.toHex().constData();
    }
}

TEST(IniFile, NewFileIsWrittenInWindows1252)
{
    TTempFolder dir;
    const QString name = dir.File("new.cfg");
    TIniFile ini(name);
    ini.WriteString("S", "Unit", QString::fromUtf8("\u00B5A \u20AC"));
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadFileBytes(name), QByteArray("[S]\r\nUnit=\xB5" "A \x80\r\n\r\n"));
    // Characters the code page lacks are not replaced: the file becomes UTF-8.
    ini.WriteString("S", "Title", QString::fromUtf8("DF (tan \u03B4)"));
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_TRUE(ReadFileBytes(name).startsWith("\xEF\xBB\xBF[S]"));
    EXPECT_EQ(TIniFile(name).ReadString("S", "Title"), QString::fromUtf8("DF (tan \u03B4)"));
}

// Look-ups ignore case through the index; key and section order stay as read,
// also after deletions.
TEST(IniFile, IndexFollowsEditsAndKeepsOrder)
{
    TIniFile ini;
    ini.SetText("[A]\r\nk1=1\r\n;note\r\nK2=2\r\nk3=3\r\n[B]\r\nx=1\r\n[a]\r\nK1=one\r\n[C]\r\ny=2\r\n");
    EXPECT_EQ(ini.ReadSections(), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(ini.ReadString("A", "k1"), "one");  // the later line wins
    ini.DeleteKey("a", "K2");
    EXPECT_FALSE(ini.ValueExists("A", "k2"));
    EXPECT_EQ(ini.ReadString("A", "K3"), "3");
    ini.EraseSection("b");
    EXPECT_FALSE(ini.SectionExists("B"));
    EXPECT_EQ(ini.ReadString("c", "Y"), "2");
    ini.WriteString("c", "z", "3");
    ini.WriteString("D", "w", "4");
    EXPECT_EQ(ini.ReadSections(), (QStringList{"A", "C", "D"}));
    EXPECT_EQ(ini.ReadSection("A"), (QStringList{"k1", "k3"}));
    EXPECT_EQ(ini.ReadSection("C"), (QStringList{"y", "z"}));
    EXPECT_EQ(ini.Text(), QStringLiteral("[A]\r\nk1=one\r\n;note\r\nk3=3\r\n\r\n[C]\r\ny=2\r\nz=3\r\n\r\n[D]\r\nw=4\r\n\r\n"));
    ini.WriteString(QString::fromUtf8("\u00C4nderung"), "K", "v");
    EXPECT_EQ(ini.ReadString(QString::fromUtf8("\u00E4NDERUNG"), "k"), "v");
}

TEST(IniFile, LargestDoubleSurvivesTheFifteenDigitForm)
{
    TIniFile ini;
    for (const double v : {DBL_MAX, -DBL_MAX}) {
        ini.WriteFloat("S", "V", v);
        EXPECT_EQ(ini.ReadString("S", "V"), v > 0 ? "1.79769313486232E308" : "-1.79769313486232E308");
        EXPECT_EQ(ini.ReadFloat("S", "V", 0), v);
    }
    // Beyond that rounding a text stays unreadable: the default is taken.
    double out = 0;
    for (const char* t : {"1.79769313486233E308", "2E308", "1E309", "-1E400", "1.8E308x", "E308"})
        EXPECT_FALSE(TIniFile::IniStrToFloat(QString::fromLatin1(t), out)) << t;
    ASSERT_TRUE(TIniFile::IniStrToFloat("4.9E-324", out));
    EXPECT_GT(out, 0);
}

TEST(IniFile, TemporaryFileOfAnInterruptedStoreIsReplaced)
{
    TTempFolder dir;
    const QString name = dir.File("s.cfg");
    WriteFileBytes(name, "[S]\r\nK=old\r\n");
    WriteFileBytes(AtomicTempFileName(name), QByteArray(10000, 'x'));  // left by a killed store
    TIniFile ini(name);
    ini.WriteString("S", "K", "new");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_FALSE(QFileInfo::exists(AtomicTempFileName(name)));
    EXPECT_EQ(ReadFileBytes(name), QByteArray("[S]\r\nK=new\r\n\r\n"));
}
