#pragma once
// The program message texts: error and question texts, status words, column
// captions, the titles of the measured quantities and two lists of names.
// Each starts in English (core/KQConstsList.h, the one list of names, order
// and texts); TranslateMessages replaces them by the texts of the current
// language from the section [KQConsts] of the common language file.
//
// Readers in any thread take an immutable snapshot of all texts; a language
// switch (main thread) builds a new set and publishes it at once, so a reader
// sees every text whole and of one language.
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class TLangManager;

// The service address shown in the texts that ask to contact the service.
#define KQ_SERVICE_EMAIL "service@morvane-test.example"

namespace KQConsts {

enum class TKey : int {
#define KQ_TEXT(name, text) name,
#define KQ_WIDE(name, text) name,
#include "core/KQConstsList.h"
#undef KQ_TEXT
#undef KQ_WIDE
    Count
};
constexpr int KeyCount = int(TKey::Count);

struct TTexts {
    std::array<QString, KeyCount> Text;
    QStringList ConnectionStrings;  // exactly seven entries
    QStringList CCConfigList;       // empty until the first TranslateMessages
};

// The texts in force (never null).
std::shared_ptr<const TTexts> Snapshot();
QString Text(TKey key);
QString KeyName(TKey key);
QString EnglishText(TKey key);
bool IsWide(TKey key);  // SMaxCurrentCB
QString ServiceEMail();
QStringList ConnectionStrings();
QStringList CCConfigList();
QStringList DefaultConnectionStrings();
QStringList DefaultCCConfigList();

// Every key through LM.MakeText (section "KQConsts"), then the two lists
// through MakeStringList; a connection list of other than seven entries is
// set back to the English seven. Main thread.
void TranslateMessages(TLangManager& LM, bool UseCommonFile);
// Back to the English texts (and no comparator list).
void ResetTexts();

// One function per text, named like its key.
#define KQ_TEXT(name, text) \
    inline QString name() { return Text(TKey::name); }
#define KQ_WIDE(name, text) KQ_TEXT(name, text)
#include "core/KQConstsList.h"
#undef KQ_TEXT
#undef KQ_WIDE

}  // namespace KQConsts
