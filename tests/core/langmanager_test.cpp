// The translation manager's file side: scan and switch, named texts and
// lists, build mode; and the program message texts it translates.
#include "core/KQConsts.h"
#include "core/LangManager.h"

#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDate>
#include <QDir>
#include <QLocale>

#include <gtest/gtest.h>

#include <vector>

namespace {

const QString kTitle = QStringLiteral("6350 Dozovozada Vudozeza");

// A receiver of message 4044 that writes down its turn.
struct TRecorder : TLangReceiver {
    std::vector<QString>* Log;
    QString Name;
    TRecorder(std::vector<QString>* log, QString name) : Log(log), Name(std::move(name)) {}
    void LanguageChangedMessage() override { Log->push_back(Name); }
};

QByteArray AppFile(const char* language, const char* common = "Common.ori")
{
    return QByteArray("[6350 Dozovozada Vudozeza]\r\nLanguage=") + language + "\r\nVersion=1.0\r\nCommonLanguageFile=\"" +
           common + "\"\r\n\r\n";
}

struct LangFixture : ::testing::Test {
    TTempFolder Dir;
    TScriptedDialogs Dialogs;
    TScopedDialogs Scoped{Dialogs};
    TLangManager LM;
    LangFixture()
    {
        LM.SetApplicationTitle(kTitle);
        KQConsts::ResetTexts();
    }
    ~LangFixture() override { KQConsts::ResetTexts(); }
    QString Path(const QString& name) const { return Dir.Path() + QLatin1Char('/') + name; }
    void Write(const QString& name, const QByteArray& data) { WriteFileBytes(Path(name), data); }
};

}  // namespace

TEST(LangTexts, WideDequoteRemovesOnePairOnly)
{
    const struct { const char* in; const char* out; } cases[] = {
        {"\"abc\"", "abc"},       {"\"\"", "\"\""},          {"\"abc", "\"abc"},   {"abc\"", "abc\""},
        {"\"a\"b\"", "a\"b"},     {"\"a\" tail", "a"},       {"", ""},             {"\"x\"", "x"},
        {"\"\"\"", "\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WideDequote(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
    EXPECT_EQ(LangDecodeBreaks("a/r/nb"), "a\r\nb");
    EXPECT_EQ(LangEncodeBreaks("a\r\nb"), "a/r/nb");
}

TEST_F(LangFixture, ScanListsOnlyFilesWithTheHeaderWhateverTheLetterCase)
{
    Write("English.lan", AppFile("\"English\""));
    Write("Deutsch.LAN", TIniFile::EncodeText(QString::fromLatin1(AppFile("\"Deutsch\"")), TIniEncoding::Utf16LE));
    Write("NoHeader.lan", "[Other]\r\nLanguage=\"Klingon\"\r\n");
    Write("Notes.txt", AppFile("\"Text\""));
    Write("Common.ori", "[Common]\r\nLanguage=\"English\"\r\n");
    LM.SetLanguageFolder(Dir.Path());
    EXPECT_EQ(LM.LanguageFolder(), Dir.Path() + QLatin1Char('/'));
    ASSERT_EQ(LM.Count(), 2);
    EXPECT_EQ(LM.GetLanguageName(0), "Deutsch");
    EXPECT_EQ(LM.GetLanguageName(1), "English");

    // A folder without language files is not taken.
    TTempFolder empty;
    LM.SetLanguageFolder(empty.Path());
    EXPECT_EQ(LM.LanguageFolder(), Dir.Path() + QLatin1Char('/'));
    EXPECT_EQ(LM.Count(), 2);
}

// A switch fires OnBeforeLanguageChanged once, then 4044 to each registered
// component in order; a header naming the language exactly as requested
// still switches; an unknown name does nothing.
TEST_F(LangFixture, SwitchBroadcastsOnceInOrder)
{
    Write("English.lan", AppFile("\"English\""));
    Write("Deutsch.lan", AppFile("Deutsch"));
    Write("Common.ori", "[Common]\r\nLanguage=\"x\"\r\n");
    LM.SetLanguageFolder(Dir.Path());
    std::vector<QString> log;
    LM.OnBeforeLanguageChanged = [&](TLangManager*) { log.push_back(QStringLiteral("before")); };
    TRecorder a(&log, "a"), b(&log, "b"), c(&log, "c");
    LM.RegisterLangComponent(&a);
    LM.RegisterLangComponent(&b);
    LM.RegisterLangComponent(&c);
    LM.UnregisterLangComponent(&b);

    LM.SetLanguage(QStringLiteral("English"));  // the first switch always broadcasts
    EXPECT_EQ(log, (std::vector<QString>{"before", "a", "c"}));
    log.clear();
    LM.SetLanguage(QStringLiteral("deutsch"));  // header "Deutsch", no quotes
    EXPECT_EQ(log, (std::vector<QString>{"before", "a", "c"}));
    EXPECT_EQ(LM.Language(), "deutsch");
    EXPECT_TRUE(LM.AppFileName().endsWith("Deutsch.lan"));
    log.clear();
    LM.SetLanguage(QStringLiteral("\"DEUTSCH\""));  // the same language again
    EXPECT_TRUE(log.empty());
    LM.SetLanguage(QStringLiteral("Klingon"));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(LM.AppFileName().endsWith("Deutsch.lan"));
    EXPECT_EQ(Dialogs.Count(), 0);
}

TEST_F(LangFixture, MissingCommonFileIsSaidOnceAndTextsStayAsCompiled)
{
    Write("English.lan", AppFile("\"English\"", "Missing.ori"));
    LM.SetLanguageFolder(Dir.Path());
    KQConsts::ResetTexts();
    LM.OnBeforeLanguageChanged = [&](TLangManager* m) { KQConsts::TranslateMessages(*m, true); };
    LM.SetLanguage(QStringLiteral("English"));
    ASSERT_EQ(Dialogs.Count(), 1);
    EXPECT_EQ(Dialogs.Requests()[0].Text, "Error reading common language file :\r\nMissing.ori");
    EXPECT_EQ(Dialogs.Requests()[0].Buttons, unsigned(mbOK));
    EXPECT_EQ(KQConsts::SErrOpenFile(), "It is not possible to open file :\r\n\r\n%s");
    EXPECT_EQ(KQConsts::ConnectionStrings(), KQConsts::DefaultConnectionStrings());
}

// Each key reaches only its own constant; line breaks come back; a missing
// key keeps the text; a connection list of other than seven keeps the English.
TEST_F(LangFixture, MessageTextsTranslateKeyByKey)
{
    Write("Deutsch.lan", AppFile("\"Deutsch\""));
    const QString common = QString::fromUtf8(
        "[Common]\r\nLanguage=\"Deutsch\"\r\n[KQConsts]\r\nSWaitForSec=\"Warte %d Sekunden\"\r\n"
        "S6351CurrentTrip=\"AC-Stromabschaltung/r/n(I > 5mA)\"\r\nSMaxCurrentCB=\"Max. Strom (CB) \u20AC\"\r\n"
        "SConnectionStrings.List[0]=\"a\"\r\nSConnectionStrings.List[1]=\"b\"\r\n"
        "SCCConfigList.List[0]=\"eins\"\r\nSCCConfigList.List[1]=\"zwei \"\"2\"\"\"\r\n");
    Write("Common.ori", TIniFile::EncodeText(common, TIniEncoding::Win1252));
    LM.SetLanguageFolder(Dir.Path());
    LM.OnBeforeLanguageChanged = [&](TLangManager* m) { KQConsts::TranslateMessages(*m, true); };
    LM.SetLanguage(QStringLiteral("Deutsch"));

    EXPECT_EQ(KQConsts::SWaitForSec(), "Warte %d Sekunden");
    EXPECT_EQ(KQConsts::S6351CurrentTrip(), "AC-Stromabschaltung\r\n(I > 5mA)");
    EXPECT_EQ(KQConsts::SMaxCurrentCB(), QString::fromUtf8("Max. Strom (CB) \u20AC"));
    const auto t = KQConsts::Snapshot();
    for (int i = 0; i < KQConsts::KeyCount; ++i) {
        const auto key = KQConsts::TKey(i);
        if (key == KQConsts::TKey::SWaitForSec || key == KQConsts::TKey::S6351CurrentTrip ||
            key == KQConsts::TKey::SMaxCurrentCB)
            continue;
        EXPECT_EQ(t->Text[size_t(i)], KQConsts::EnglishText(key)) << KQConsts::KeyName(key).toStdString();
    }
    EXPECT_EQ(KQConsts::ConnectionStrings(), KQConsts::DefaultConnectionStrings());
    EXPECT_EQ(KQConsts::CCConfigList(), (QStringList{"eins", "zwei \"2\""}));
}

TEST(LangTexts, TheListHoldsEveryKeyOnceWithTheGivenTexts)
{
    KQConsts::ResetTexts();
    EXPECT_EQ(KQConsts::KeyCount, 293);  // and the two lists: 295 keys
    QStringList names;
    for (int i = 0; i < KQConsts::KeyCount; ++i) {
        names << KQConsts::KeyName(KQConsts::TKey(i));
        EXPECT_FALSE(KQConsts::EnglishText(KQConsts::TKey(i)).isEmpty()) << names.back().toStdString();
        EXPECT_EQ(KQConsts::IsWide(KQConsts::TKey(i)), names.back() == "SMaxCurrentCB");
    }
    names.removeDuplicates();
    EXPECT_EQ(names.size(), KQConsts::KeyCount);
    EXPECT_EQ(names.first(), "SErrCopyFile");
    EXPECT_EQ(names.last(), "S6350ErrMsgNoSignalAtCn");
    EXPECT_EQ(KQConsts::SErrNoFileAccess(),
              "You have no rights to access file: \r\n\r\n%s\r\n\r\nPlease restart program with Admininistrator Rights.");
    EXPECT_EQ(KQConsts::SrlTgDelta(), QString::fromUtf8("DF (tan \u03B4)"));
    EXPECT_EQ(KQConsts::SMaxCurrentCB(), "Max Current (CB)");
    int withMail = 0;
    for (int i = 0; i < KQConsts::KeyCount; ++i)
        withMail += KQConsts::EnglishText(KQConsts::TKey(i)).contains(KQConsts::ServiceEMail());
    EXPECT_EQ(withMail, 3);
    EXPECT_EQ(KQConsts::ConnectionStrings().size(), 7);
    EXPECT_EQ(KQConsts::DefaultCCConfigList()[2], "Ungrounded DUT, Grounded HV Source,  Grounded CC");
}

// Build mode asks for the original through the dialog service, writes the
// headers and records every text in double quotes with "/r/n"; the
// constants then hold "/r/n" in place of their line breaks.
TEST_F(LangFixture, BuildModeRecordsTheCompiledTexts)
{
    Write("English.lan", AppFile("\"English\""));
    Write("Common.ori", "[Common]\r\nLanguage=\"English\"\r\n");
    LM.SetLanguageFolder(Dir.Path());
    LM.ProgramFile = Path("kq6350");
    Dialogs.Push(mrOk, Path("kq6350.ori"));
    Dialogs.Push(mrYes);  // delete the old common file
    int before = 0;
    LM.OnBeforeLanguageChanged = [&](TLangManager* m) {
        ++before;
        KQConsts::TranslateMessages(*m, true);
    };
    LM.SetBuildLanguage(true);
    ASSERT_EQ(Dialogs.Count(), 2);
    const TDialogRequest save = Dialogs.Requests()[0];
    EXPECT_EQ(save.Kind, TDialogKind::SaveFile);
    EXPECT_EQ(save.Caption, "Build Language File");
    EXPECT_EQ(save.Filter, "Original Language Files (*.ori)|*.ORI");
    EXPECT_EQ(save.Value, Path("kq6350.ori"));
    EXPECT_EQ(Dialogs.Requests()[1].Text, "Do you want to delete the common language file : \r\n\r\nCommon.ori");
    EXPECT_EQ(before, 1);

    const TIniFile app(Path("kq6350.ori"));
    EXPECT_EQ(app.ReadString(kTitle, "Language"), "\"ORIGINAL\"");
    EXPECT_EQ(app.ReadString(kTitle, "Version"), "0.0.0");
    EXPECT_EQ(app.ReadString(kTitle, "CommonLanguageFile"), "\"Common.ori\"");
    const TIniFile common(Path("Common.ori"));
    EXPECT_EQ(common.ReadString("Common", "Language"), "\"ORIGINAL\"");
    EXPECT_EQ(common.ReadSection("KQConsts").size(), KQConsts::KeyCount + 7 + 4);
    EXPECT_EQ(common.ReadString("KQConsts", "SErrOpenFile"), "\"It is not possible to open file :/r/n/r/n%s\"");
    EXPECT_EQ(common.ReadString("KQConsts", "SConnectionStrings.List[2]"), "\"UST A&B\"");
    EXPECT_EQ(KQConsts::SErrOpenFile(), "It is not possible to open file :/r/n/r/n%s");
    // The titles hold Greek letters that Windows-1252 lacks: the new file is UTF-8.
    EXPECT_EQ(common.Encoding(), TIniEncoding::Utf8);
    EXPECT_EQ(common.ReadString("KQConsts", "SrlTgDelta"), QString::fromUtf8("\"DF (tan \u03B4)\""));
}

TEST_F(LangFixture, BuildModeCancelledRecordsNothing)
{
    Write("English.lan", AppFile("\"English\""));
    Write("Common.ori", "[Common]\r\nLanguage=\"English\"\r\n");
    LM.SetLanguageFolder(Dir.Path());
    Dialogs.Push(mrCancel);
    LM.SetBuildLanguage(true);
    EXPECT_TRUE(LM.CancelAll());
    QString v = QStringLiteral("a\r\nb");
    LM.MakeText("KQConsts", "X", v, true);
    EXPECT_EQ(v, "a\r\nb");
    EXPECT_EQ(ReadFileBytes(Path("Common.ori")), QByteArray("[Common]\r\nLanguage=\"English\"\r\n"));
}

// Adding a key to an existing common file writes it back in its own
// encoding, every other byte as it was.
TEST_F(LangFixture, BuildModeKeepsTheEncodingOfTheCommonFile)
{
    const QString date = QLocale::c().toString(QDate::currentDate(), QStringLiteral("dd.MM.yyyy"));
    const QString header = QStringLiteral("[Common]\r\nLanguage=\"ORIGINAL\"\r\nCreated=%1\r\nModified=%1\r\n"
                                          "Version=0.0.0\r\n\r\n[KQConsts]\r\nSText=\"Text \u00F6\u20AC\"\r\n\r\n")
                               .arg(date);
    for (const TIniEncoding e : {TIniEncoding::Utf16LE, TIniEncoding::Utf16BE, TIniEncoding::Win1252}) {
        TTempFolder dir;
        const QString common = dir.Path() + QStringLiteral("/Common.ori");
        WriteFileBytes(common, TIniFile::EncodeText(header, e));
        TScriptedDialogs dialogs;
        TScopedDialogs scoped(dialogs);
        TLangManager lm;
        lm.SetApplicationTitle(kTitle);
        dialogs.Push(mrOk, dir.Path() + QStringLiteral("/x.ori"));
        dialogs.Push(mrNo);  // keep the common file
        lm.SetBuildLanguage(true);
        QString v = QString::fromUtf8("neu \u00E4");
        lm.MakeText("KQConsts", "SNone", v, true);
        const QString expected = QString(header).insert(header.size() - 2, QString::fromUtf8("SNone=\"neu \u00E4\"\r\n"));
        EXPECT_EQ(ReadFileBytes(common), TIniFile::EncodeText(expected, e)) << int(e);
    }
}

// The broadcast runs over a snapshot: a receiver that takes another off the
// list meanwhile does not disturb it, and the one taken off is skipped.
TEST_F(LangFixture, BroadcastSurvivesReceiversLeaving)
{
    std::vector<QString> log;
    struct TLeaver : TLangReceiver {
        TLangManager* LM = nullptr;
        TLangReceiver* Other = nullptr;
        std::vector<QString>* Log = nullptr;
        void LanguageChangedMessage() override
        {
            Log->push_back("leaver");
            LM->UnregisterLangComponent(this);
            LM->UnregisterLangComponent(Other);
        }
    } leaver;
    TRecorder other(&log, "other"), last(&log, "last");
    leaver.LM = &LM;
    leaver.Other = &other;
    leaver.Log = &log;
    LM.RegisterLangComponent(&leaver);
    LM.RegisterLangComponent(&other);
    LM.RegisterLangComponent(&last);
    LM.PerformLanguageChanged();
    EXPECT_EQ(log, (std::vector<QString>{"leaver", "last"}));
    EXPECT_EQ(LM.FormList().size(), 1u);
}

// The path runs along the owner chain up to the section's form (by name, or
// by class with lmClassNames) and stops at the first owner without a name.
TEST(LangTexts, GetFullNameFollowsTheOwnerChain)
{
    struct TNamed : TComponent {
        QString Cls;
        TNamed(TComponent* owner, const QString& name, const QString& cls) : TComponent(owner), Cls(cls) { SetName(name); }
        QString ClassName() const override { return Cls; }
    };
    TNamed app(nullptr, QString(), "TApplication");
    auto* form = new TNamed(&app, "FrmMain", "TFrmMain");
    auto* frame = new TNamed(form, "FraValues1", "TFraValues");
    auto* label = new TNamed(frame, "LblValue", "TLabel");
    auto* direct = new TNamed(form, "BtnStart", "TButton");
    auto* unnamed = new TNamed(form, QString(), "TLabel");
    EXPECT_EQ(TLangManager::GetFullName("FrmMain", label), "FraValues1.LblValue");
    EXPECT_EQ(TLangManager::GetFullName("TFrmMain", label), "FraValues1.LblValue");  // lmClassNames
    EXPECT_EQ(TLangManager::GetFullName("FrmMain", direct), "BtnStart");
    EXPECT_EQ(TLangManager::GetFullName("FrmMain", form), "");
    EXPECT_EQ(TLangManager::GetFullName("FrmMain", unnamed), "");
    EXPECT_EQ(TLangManager::GetFullName("TFraValues", label), "LblValue");
}

// Every line break of a text is encoded, so what build mode writes reads back
// as it was; "/r/n" of existing files still reads as CR LF, a slash that is
// no encoding stays a slash.
TEST(LangTexts, LineBreaksEncodeSoThatTextsReadBack)
{
    const QString texts[] = {"a\r\nb", "a\nb", "a\rb", "\n\r", "\r\r\n\n", "x/r/ny", "/c/r", "/l/f", "/s/l",
                             "Input/result", "/", "//r/n", "a/\nb", "/c\r\n", "/s\n", "km/h", "/r/n/s/l"};
    for (const QString& t : texts) {
        const QString written = LangEncodeBreaks(t);
        EXPECT_FALSE(written.contains(QLatin1Char('\n')) || written.contains(QLatin1Char('\r'))) << t.toStdString();
        EXPECT_EQ(LangDecodeBreaks(written), t) << written.toStdString();
    }
    EXPECT_EQ(LangDecodeBreaks("a/r/nb"), "a\r\nb");
    EXPECT_EQ(LangDecodeBreaks("Input/result/n"), "Input/result/n");
    EXPECT_EQ(LangEncodeBreaks("a\r\nb"), "a/r/nb");
    EXPECT_EQ(LangEncodeBreaks("km/h and/or"), "km/h and/or");
}

// Build mode records texts and lists with line breaks of every kind; the
// language file then gives them back.
TEST_F(LangFixture, BuildModeTextsWithLineBreaksReadBack)
{
    Write("English.lan", AppFile("\"English\""));
    Write("Common.ori", "[Common]\r\nLanguage=\"English\"\r\n");
    LM.SetLanguageFolder(Dir.Path());
    LM.ProgramFile = Path("kq6350");
    Dialogs.Push(mrOk, Path("kq6350.ori"));
    Dialogs.Push(mrNo);  // keep the common file
    LM.SetBuildLanguage(true);
    QString text = QStringLiteral("first\nsecond\r\nthird\rfourth");
    LM.MakeText("Texts", "T", text, true);
    QStringList list{"a\r\nb", "c\nd", "e\rf", "plain", "x/r/ny"};
    const QStringList listBefore = list;
    LM.MakeStringList("Texts", "L", list, true);

    TLangManager reader;
    reader.SetApplicationTitle(kTitle);
    reader.SetLanguageFolder(Dir.Path());
    reader.SetLanguage("English");
    QString back;
    reader.MakeText("Texts", "T", back, true);
    EXPECT_EQ(back, QStringLiteral("first\nsecond\r\nthird\rfourth"));
    QStringList backList;
    reader.MakeStringList("Texts", "L", backList, true);
    EXPECT_EQ(backList, listBefore);
}
