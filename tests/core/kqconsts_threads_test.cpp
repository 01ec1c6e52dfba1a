// ctest-labels: threads
// A thread that reads the message texts while the main thread switches the
// language back and forth sees only whole texts, all of one language.
#include "core/KQConsts.h"
#include "core/LangManager.h"

#include "platform/Dialogs.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Writes a German and an English language file to a temporary folder, then lets a reader thread
// check whole snapshots while the main thread switches between the two. The first text of a
// snapshot decides which language the rest must match. Mismatches and finished passes go into
// atomic counters, judged after the join.
TEST(KQConstsThreads, ReadersSeeOneLanguageAtATime)
{
    TTempFolder dir;
    TScriptedDialogs dialogs;
    TScopedDialogs scoped(dialogs);
    const QByteArray header = "[6350 Dozovozada Vudozeza]\r\nLanguage=\"%1\"\r\nCommonLanguageFile=\"%1.ori\"\r\n";
    QByteArray de = "[Common]\r\nLanguage=\"Deutsch\"\r\n[KQConsts]\r\n";
    // Each German text carries its key's index, such as "DE 5" for key 5, so a text under the
    // wrong key also counts as a mismatch.
    for (int i = 0; i < KQConsts::KeyCount; ++i)
        de += KQConsts::KeyName(KQConsts::TKey(i)).toLatin1() + "=\"DE " + QByteArray::number(i) + "\"\r\n";
    WriteFileBytes(dir.File("Deutsch.ori"), de);
    WriteFileBytes(dir.File("English.ori"), "[Common]\r\nLanguage=\"English\"\r\n");
    // replace() edits in place and fills both "%1", hence the copy of the shared header.
    WriteFileBytes(dir.File("Deutsch.lan"), QByteArray(header).replace("%1", "Deutsch"));
    WriteFileBytes(dir.File("English.lan"), QByteArray(header).replace("%1", "English"));

    TLangManager lm;
    lm.SetApplicationTitle(QStringLiteral("6350 Dozovozada Vudozeza"));
    lm.SetLanguageFolder(dir.Path());
    ASSERT_EQ(lm.Count(), 2);
    // Back to English: the English file holds no keys, so the texts are reset first.
    lm.OnBeforeLanguageChanged = [](TLangManager* m) {
        if (m->Language().compare(QStringLiteral("English"), Qt::CaseInsensitive) == 0)
            KQConsts::ResetTexts();
        KQConsts::TranslateMessages(*m, true);
    };

    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // One snapshot serves the whole pass; texts fetched singly could straddle a switch and
            // differ legitimately.
            const auto t = KQConsts::Snapshot();
            const bool german = t->Text[0].startsWith(QStringLiteral("DE "));
            for (int i = 0; i < KQConsts::KeyCount; ++i) {
                const QString expected = german ? QStringLiteral("DE %1").arg(i)
                                                : KQConsts::EnglishText(KQConsts::TKey(i));
                if (t->Text[size_t(i)] != expected)
                    mixed.fetch_add(1);
            }
            (void)KQConsts::SErrOpenFile().size();  // a single text, read whole
            reads.fetch_add(1);
        }
    });
    // Even rounds pick German, odd ones English, so round 39 leaves English for the final text
    // check.
    for (int round = 0; round < 40; ++round)
        lm.SetLanguage(round % 2 ? QStringLiteral("English") : QStringLiteral("Deutsch"));
    // The switches may end before the reader has made a pass.
    WaitUntil([&] { return reads.load() > 10; });
    stop.store(true);
    // Destroying a joinable std::thread would terminate the program.
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(KQConsts::SErrCopyFile(), KQConsts::EnglishText(KQConsts::TKey::SErrCopyFile));
    KQConsts::ResetTexts();
}
