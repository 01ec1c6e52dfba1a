// Language files: the input is both a language file in the scanned folder
// and the common file of a language, in whatever encoding its bytes say.
//
// Properties: the scan lists at most the files that carry the header and
// ends; a switch to the language loads the common file and translates every
// message text; the common file written back (in the encoding it was read
// in) gives the same texts again. Texts and lists made of the input (any
// line breaks, quotes and slashes) recorded in build mode read back from the
// written file as they were (an empty text excepted: its two quotes stay).
// fuzz-libs: core platform
#include "tests/fuzz/FuzzSupport.h"

#include "core/KQConsts.h"
#include "core/LangManager.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

QTemporaryDir* gDir = nullptr;
QTemporaryDir* gBuildDir = nullptr;
TLangManager* gBuilder = nullptr;  // in build mode for the whole run
TScriptedDialogs* gDialogs = nullptr;
const QString kTitle = QStringLiteral("6350 Dozovozada Vudozeza");

void Put(const QString& name, const QByteArray& data)
{
    QFile f(gDir->filePath(name));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
}

// The message texts after a switch to the language "Head", whose common
// file is Common.ori.
std::shared_ptr<const KQConsts::TTexts> Translate()
{
    KQConsts::ResetTexts();
    TLangManager lm;
    lm.SetApplicationTitle(kTitle);
    lm.OnBeforeLanguageChanged = [](TLangManager* m) { KQConsts::TranslateMessages(*m, true); };
    lm.SetLanguageFolder(gDir->path());
    FUZZ_CHECK(lm.Count() >= 1 && lm.Count() <= 2, QString::number(lm.Count()));
    lm.SetLanguage(QStringLiteral("Head"));
    return KQConsts::Snapshot();
}

}  // namespace

void FuzzSetUp()
{
    gDir = new QTemporaryDir;
    gDialogs = new TScriptedDialogs;
    SetDialogService(gDialogs);
    Put(QStringLiteral("A_Head.lan"),
        "[6350 Dozovozada Vudozeza]\r\nLanguage=\"Head\"\r\nCommonLanguageFile=\"Common.ori\"\r\n");

    // Build mode records into Built.ori and the common file of its folder; a
    // language file there names that common file for the reader.
    // In memory when it can be (build mode writes each text to the disk at once).
    gBuildDir = new QTemporaryDir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                      ? QStringLiteral("/dev/shm/kq-langfile-XXXXXX")
                                      : QDir::tempPath() + QStringLiteral("/kq-langfile-XXXXXX"));
    {
        QFile f(gBuildDir->filePath(QStringLiteral("Reader.lan")));
        if (f.open(QIODevice::WriteOnly))
            f.write("[6350 Dozovozada Vudozeza]\r\nLanguage=\"Reader\"\r\nCommonLanguageFile=\"Common.ori\"\r\n");
    }
    gBuilder = new TLangManager;
    gBuilder->SetApplicationTitle(kTitle);
    gBuilder->SetLanguageFolder(gBuildDir->path());
    gDialogs->Push(mrOk, gBuildDir->filePath(QStringLiteral("Built.ori")));
    gDialogs->Push(mrNo);  // keep the common file
    gBuilder->SetBuildLanguage(true);
}

// Texts of the input recorded in build mode and read back from the file.
void RecordAndReadBack(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes.left(2000));
    QString clean;
    for (QChar c : text)
        if (c.unicode() >= 0x20 || c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t'))
            clean += c;
    const QString original = clean;
    QStringList list = clean.split(QLatin1Char('|'));
    const QStringList listBefore = list;
    gBuilder->MakeText(QStringLiteral("Fuzz"), QStringLiteral("T"), clean, true);
    gBuilder->MakeStringList(QStringLiteral("Fuzz"), QStringLiteral("L"), list, true);

    TLangManager reader;
    reader.SetApplicationTitle(kTitle);
    reader.SetLanguageFolder(gBuildDir->path());
    reader.SetLanguage(QStringLiteral("Reader"));
    QString back;
    reader.MakeText(QStringLiteral("Fuzz"), QStringLiteral("T"), back, true);
    FUZZ_CHECK(back == original || (original.isEmpty() && back == QStringLiteral("\"\"")),
               FuzzQuote(original) + QStringLiteral(" -> ") + FuzzQuote(back));
    QStringList backList;
    reader.MakeStringList(QStringLiteral("Fuzz"), QStringLiteral("L"), backList, true);
    FUZZ_CHECK(backList == listBefore, FuzzQuote(listBefore.join(QLatin1Char('|'))) + QStringLiteral(" -> ") +
                                           FuzzQuote(backList.join(QLatin1Char('|'))));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(Data), qsizetype(Size));
    Put(QStringLiteral("In.lan"), bytes);
    Put(QStringLiteral("Common.ori"), bytes);
    gDialogs->Clear();

    const auto first = Translate();
    FUZZ_CHECK(first->ConnectionStrings.size() == 7, QString::number(first->ConnectionStrings.size()));

    TIniFile common(gDir->filePath(QStringLiteral("Common.ori")));
    FUZZ_CHECK(common.UpdateFile(), QStringLiteral("write-back failed"));
    const auto second = Translate();
    for (int i = 0; i < KQConsts::KeyCount; ++i)
        FUZZ_CHECK(first->Text[size_t(i)] == second->Text[size_t(i)],
                   KQConsts::KeyName(KQConsts::TKey(i)) + QStringLiteral(": ") + FuzzQuote(first->Text[size_t(i)]));
    FUZZ_CHECK(first->ConnectionStrings == second->ConnectionStrings, QStringLiteral("connection list"));
    FUZZ_CHECK(first->CCConfigList == second->CCConfigList, QStringLiteral("comparator list"));
    KQConsts::ResetTexts();

    RecordAndReadBack(bytes);
    return 0;
}
