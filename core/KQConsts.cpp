/*
 * Holds the current message texts as one shared, immutable set and swaps in a whole new set when
 * the language changes. Readers go through Snapshot, which builds the English set on first use;
 * TranslateMessages copies the set in force, edits the copy and hands it to Publish. Because a
 * published set is not altered, a reader can keep its pointer without holding the lock.
 */
#include "core/KQConsts.h"

#include "core/LangManager.h"

#include <mutex>

namespace KQConsts {

namespace {

struct TKeyInfo {
    const char* Name;
    const char* English;
    bool Wide;
};

// Expands the same list as TKey, so an entry's index equals int(key); both must keep including
// that one file.
const TKeyInfo kKeys[KeyCount] = {
#define KQ_TEXT(name, text) {#name, text, false},
#define KQ_WIDE(name, text) {#name, text, true},
#include "core/KQConstsList.h"
#undef KQ_TEXT
#undef KQ_WIDE
};

const QString kSection = QStringLiteral("KQConsts");

std::shared_ptr<const TTexts> EnglishTexts()
{
    auto t = std::make_shared<TTexts>();
    for (int i = 0; i < KeyCount; ++i)
        t->Text[size_t(i)] = QString::fromUtf8(kKeys[i].English);
    t->ConnectionStrings = DefaultConnectionStrings();
    return t;
}

std::mutex gLock;  // guards the pointer only; the texts behind it never change
std::shared_ptr<const TTexts> gTexts;

// After the swap t holds the old set, which is released after the lock, as parameters outlive
// locals.
void Publish(std::shared_ptr<const TTexts> t)
{
    std::lock_guard<std::mutex> l(gLock);
    gTexts.swap(t);
}

}  // namespace

std::shared_ptr<const TTexts> Snapshot()
{
    std::lock_guard<std::mutex> l(gLock);
    // Built under the lock, so EnglishTexts must not call Snapshot: std::mutex is not recursive.
    if (!gTexts)
        gTexts = EnglishTexts();
    return gTexts;
}

QString Text(TKey key)
{
    const int i = int(key);
    if (i < 0 || i >= KeyCount)
        return QString();
    // Each call takes its own snapshot; texts that must share a language should come from one
    // Snapshot.
    return Snapshot()->Text[size_t(i)];
}

QString KeyName(TKey key)
{
    const int i = int(key);
    return (i >= 0 && i < KeyCount) ? QString::fromLatin1(kKeys[i].Name) : QString();
}

QString EnglishText(TKey key)
{
    const int i = int(key);
    return (i >= 0 && i < KeyCount) ? QString::fromUtf8(kKeys[i].English) : QString();
}

bool IsWide(TKey key)
{
    const int i = int(key);
    return i >= 0 && i < KeyCount && kKeys[i].Wide;
}

QString ServiceEMail() { return QStringLiteral(KQ_SERVICE_EMAIL); }

QStringList ConnectionStrings() { return Snapshot()->ConnectionStrings; }
QStringList CCConfigList() { return Snapshot()->CCConfigList; }

QStringList DefaultConnectionStrings()
{
    // The comma text "\"UST A\", \"UST B\", \"UST A&B\", \"GST A&B\", \"GSTg A\",\"GSTg B\", \"GSTg A&B\"".
    return {QStringLiteral("UST A"),  QStringLiteral("UST B"),  QStringLiteral("UST A&B"),
            QStringLiteral("GST A&B"), QStringLiteral("GSTg A"), QStringLiteral("GSTg B"),
            QStringLiteral("GSTg A&B")};
}

QStringList DefaultCCConfigList()
{
    return {QStringLiteral("Grounded DUT, Ungrounded HV Source"),
            QStringLiteral("Ungrounded DUT, Grounded HV Source"),
            QStringLiteral("Ungrounded DUT, Grounded HV Source,  Grounded CC"),
            QStringLiteral("Ungrounded DUT, Grounded HV Source,  CC on HV Potential")};
}

void TranslateMessages(TLangManager& LM, bool UseCommonFile)
{
    auto t = std::make_shared<TTexts>(*Snapshot());
    for (int i = 0; i < KeyCount; ++i)
        LM.MakeText(kSection, QString::fromLatin1(kKeys[i].Name), t->Text[size_t(i)], UseCommonFile);
    LM.MakeStringList(kSection, QStringLiteral("SConnectionStrings"), t->ConnectionStrings, UseCommonFile);
    // Restores the seven names the header promises, whatever count came back.
    if (t->ConnectionStrings.size() != 7)
        t->ConnectionStrings = DefaultConnectionStrings();
    // Filled before the call below, so that it starts from a non-empty list.
    if (t->CCConfigList.isEmpty())
        t->CCConfigList = DefaultCCConfigList();
    LM.MakeStringList(kSection, QStringLiteral("SCCConfigList"), t->CCConfigList, UseCommonFile);
    Publish(std::move(t));
}

void ResetTexts() { Publish(EnglishTexts()); }

}  // namespace KQConsts
