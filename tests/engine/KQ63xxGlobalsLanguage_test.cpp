// The global state and its translation manager: the language folder below
// the program folder, the switch by the stored index, the message texts
// reloaded at every switch; and the shipped English files, which are what
// build mode writes from the compiled texts.
#include "engine/KQ63xxGlobals.h"
#include "engine/KQVersion.h"

#include "core/KQConsts.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/support/TestFiles.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

TKQGlobalEnvironment Sim()
{
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{QStringLiteral("/SIM")};
    return env;
}

// The language files of the program folder, copied from resources/.
void CopyShippedLanguage(const QString& programFolder)
{
    const QDir src(SourcePath(QStringLiteral("resources/Language")));
    QDir().mkpath(programFolder + QStringLiteral("/Language"));
    for (const QString& name : src.entryList(QDir::Files))
        QFile::copy(src.filePath(name), programFolder + QStringLiteral("/Language/") + name);
}

// The file without the header values that differ by design (dates, the name
// of the language).
QString WithoutHeaderValues(const QString& path)
{
    TIniFile ini(path);
    for (const QString& section : {KQApplicationTitle(), QStringLiteral("Common")})
        for (const QString& key : {QStringLiteral("Created"), QStringLiteral("Modified"), QStringLiteral("Language")})
            ini.DeleteKey(section, key);
    return ini.Text();
}

}  // namespace

TEST(TKQGlobalLanguage, TheStoredIndexSwitchesTheLanguageAndReloadsTheTexts)
{
    TKQGlobalFolders folders;
    CopyShippedLanguage(folders.Temp.Path());
    const QString lang = folders.Temp.Path() + QStringLiteral("/Language/");
    WriteFileBytes(lang + QStringLiteral("Deutsch.lan"),
                   "[6350 Dozovozada Vudozeza]\r\nLanguage=\"Deutsch\"\r\nCommonLanguageFile=\"Deutsch.ori\"\r\n");
    WriteFileBytes(lang + QStringLiteral("Deutsch.ori"),
                   "[Common]\r\nLanguage=\"Deutsch\"\r\n[KQConsts]\r\nSErrWritingFile=\"Fehler beim Schreiben :/r/n\t%s\"\r\n");
    WriteFileBytes(KQWinCFGFileName, "[Options]\r\nLanguage=0\r\n");  // Deutsch.lan lists first
    KQConsts::ResetTexts();
    {
        TKQGlobal g(nullptr, Sim());
        ASSERT_NE(g.LM, nullptr);
        EXPECT_EQ(g.LM->LanguageFolder(), lang);
        ASSERT_EQ(g.LM->Count(), 2);
        EXPECT_EQ(g.LM->Language(), "Deutsch");
        EXPECT_EQ(g.Language(), 0);
        EXPECT_EQ(KQConsts::SErrWritingFile(), "Fehler beim Schreiben :\r\n\t%s");
        EXPECT_EQ(KQSettingsTexts().SErrWritingFile, "Fehler beim Schreiben :\r\n\t%s");

        TBusRecorder rec;
        g.WinMsgList.load()->RegisterHWND(rec.Handle);
        g.SetLanguage(1);  // English: the shipped common file gives the compiled texts again
        EXPECT_EQ(g.LM->Language(), "English");
        EXPECT_EQ(KQConsts::SErrWritingFile(), "Error writing file :\r\n\t%s");
        EXPECT_EQ(TIniFile(KQWinCFGFileName).ReadInteger("Options", "Language", -1), 1);
        WaitUntil([&] { return rec.Count(wm_LanguageChanged) > 0; }, 1000);
        EXPECT_EQ(rec.Count(wm_LanguageChanged), 1);
        g.SetLanguage(7);  // no such language: nothing
        EXPECT_EQ(g.Language(), 1);
    }
    KQConsts::ResetTexts();
}

// Build mode over the compiled texts writes the shipped files (apart from
// their dates and language names). KQ_WRITE_LANGUAGE_FILES=1 writes them
// into resources/Language instead of comparing.
TEST(TKQGlobalLanguage, ShippedEnglishFilesAreWhatBuildModeWrites)
{
    TKQGlobalFolders folders;
    KQConsts::ResetTexts();
    const QString out = folders.Temp.Path() + QStringLiteral("/built");
    QDir().mkpath(out);
    TKQGlobal g(nullptr, Sim());
    folders.Dialogs.Push(mrOk, out + QStringLiteral("/English.lan"));
    folders.Dialogs.Push(mrYes);
    g.LM->SetBuildLanguage(true);
    KQConsts::ResetTexts();
    const QString shipped = SourcePath(QStringLiteral("resources/Language"));
    if (qEnvironmentVariableIsSet("KQ_WRITE_LANGUAGE_FILES")) {
        TIniFile app(out + QStringLiteral("/English.lan"));
        app.WriteString(KQApplicationTitle(), QStringLiteral("Language"), QStringLiteral("\"English\""));
        ASSERT_TRUE(app.SaveAs(shipped + QStringLiteral("/English.lan")));
        TIniFile common(out + QStringLiteral("/Common.ori"));
        common.WriteString(QStringLiteral("Common"), QStringLiteral("Language"), QStringLiteral("\"English\""));
        ASSERT_TRUE(common.SaveAs(shipped + QStringLiteral("/Common.ori")));
        GTEST_SKIP() << "written into " << shipped.toStdString();
    }
    EXPECT_EQ(WithoutHeaderValues(shipped + QStringLiteral("/English.lan")),
              WithoutHeaderValues(out + QStringLiteral("/English.lan")));
    EXPECT_EQ(WithoutHeaderValues(shipped + QStringLiteral("/Common.ori")),
              WithoutHeaderValues(out + QStringLiteral("/Common.ori")));
    EXPECT_EQ(TIniFile(shipped + QStringLiteral("/English.lan")).ReadProfileString(KQApplicationTitle(), "Language"),
              "English");
    EXPECT_EQ(TIniFile(shipped + QStringLiteral("/Common.ori")).ReadSection("KQConsts").size(),
              KQConsts::KeyCount + 7 + 4);
}
