// Language files: the input is both a language file in the scanned folder
// and the common file of a language, in whatever encoding its bytes say.
//
// Properties: the scan lists at most the files that carry the header and
// ends; a switch to the language loads the common file and translates every
// message text; the common file written back (in the encoding it was read
// in) gives the same texts again.
// fuzz-libs: core platform
#include "tests/fuzz/FuzzSupport.h"

#include "core/KQConsts.h"
#include "core/LangManager.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

QTemporaryDir* gDir = nullptr;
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
    return 0;
}
