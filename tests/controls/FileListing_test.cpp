// The file dialogs' listing filter, sort rule, history and history file.
#include "controls/FileListing.h"
#include "core/LangManager.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

// A filter is a list of parts split at "|", each looked for in the path's extension without regard
// to case. The cases fix the edges: folders are listed whatever the filter, an empty filter lists
// every file, but the empty parts of ".bmp||" match nothing, and ".xml" in a folder's name
// ("/d.xml/a") does not count as the file's extension.
TEST(FileListing, Filter)
{
    struct {
        const char* Filter;
        const char* Path;
        bool Folder, Listed;
    } cases[] = {
        {".xml", "/d/a.XML", false, true},   {".xml", "/d/c.cfg", false, false},
        {".xml", "/d/sub", true, true},      {"", "/d/c.cfg", false, true},
        {".bmp|.xml", "/d/x.xml", false, true}, {".bmp||", "/d/x.xml", false, false},
        {".xml", "/d/noext", false, false},  {".x", "/d/a.xml", false, true},  // a part inside the extension
        {".xml", "/d.xml/a", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileFilterAccepts(QString::fromUtf8(c.Filter), QString::fromUtf8(c.Path), c.Folder), c.Listed)
            << c.Filter << " " << c.Path;
}

TEST(FileListing, HistoryKeepsTenNewestFirst)
{
    QStringList h;
    // Eleven different names go in, one more than the list holds. Each is new, so each call
    // returns true, and f0.xml drops off the end.
    for (int i = 0; i < 11; ++i)
        EXPECT_TRUE(AddHistoryEntry(h, QStringLiteral("f%1.xml").arg(i)));
    ASSERT_EQ(h.size(), 10);
    EXPECT_EQ(h.front(), QStringLiteral("f10.xml"));
    EXPECT_EQ(h.back(), QStringLiteral("f1.xml"));  // the oldest went
    // A known entry is refused and is not moved to the front either, so the whole list is compared
    // and not just its size.
    const QStringList before = h;
    EXPECT_FALSE(AddHistoryEntry(h, QStringLiteral("F5.XML")));  // known, any case
    EXPECT_EQ(h, before);
}

TEST(FileListing, HistoryText)
{
    EXPECT_EQ(ReadHistoryText("a.xml\r\nb.xml\r\n"), QStringList({"a.xml", "b.xml"}));
    // CR, LF and CR LF each end a line. The literal is split after the mark because a hex escape
    // takes in all hex digits that follow, and the "a" would become part of it.
    EXPECT_EQ(ReadHistoryText("\xEF\xBB\xBF" "a\nb\rc"), QStringList({"a", "b", "c"}));
    // An empty line between two others is an entry of its own, while the line end after the last
    // entry adds none.
    EXPECT_EQ(ReadHistoryText("a\r\n\r\nb\r\n"), QStringList({"a", "", "b"}));
    EXPECT_EQ(ReadHistoryText(""), QStringList());
    EXPECT_EQ(ReadHistoryText("\xC3\xA9t\xC3\xA9.xml"), QStringList({QString::fromUtf8("\xC3\xA9t\xC3\xA9.xml")}));
    const QStringList h = {QString::fromUtf8("Mess\xC3\xBCng.xml"), "", "x"};
    EXPECT_EQ(WriteHistoryText(h), QByteArray("Mess\xC3\xBCng.xml\r\n\r\nx\r\n"));
    EXPECT_EQ(ReadHistoryText(WriteHistoryText(h)), h);
    // The writer drops line breaks inside an entry. If they were kept, "a\r\nb" would come back as
    // two entries.
    EXPECT_EQ(ReadHistoryText(WriteHistoryText({"a\r\nb"})), QStringList({"ab"}));  // one entry a line
    // Found by fuzzing: a second byte-order mark is part of the first entry.
    const QStringList marked = ReadHistoryText("\xEF\xBB\xBF\xEF\xBB\xBFx.xml\r\n");
    EXPECT_EQ(marked, QStringList({QString(QChar(0xFEFF)) + QStringLiteral("x.xml")}));
    // The reader takes one mark off the front, so the text written for an entry that itself begins
    // with U+FEFF must still hold that character afterwards.
    EXPECT_EQ(ReadHistoryText(WriteHistoryText(marked)), marked);

    TTempFolder tmp;
    const QString f = tmp.File(QStringLiteral("cbFileName.cfg"));
    ASSERT_TRUE(SaveHistoryFile(f, h));
    QStringList back;
    ASSERT_TRUE(LoadHistoryFile(f, back));
    EXPECT_EQ(back, h);
    EXPECT_FALSE(LoadHistoryFile(tmp.File(QStringLiteral("none.cfg")), back));
}

TEST(FileListing, SortRule)
{
    // Dates are read by the shared format settings. The start formats make "01.02.24" the first of
    // February, which the date checks below rely on.
    ResetFormatSettings();
    TFileListItem a{"b.xml", "/b.xml", false, {"2 KB", "XML File", "01.02.24 10:00:00"}};
    TFileListItem b{"a.xml", "/a.xml", false, {"1 KB", "XML File", "31.01.24 23:00:00"}};
    TFileListItem none{"c.xml", "/c.xml", false, {}};
    // Column -1 compares the captions, 0 and up the sub-items. The fourth argument reads the texts
    // as dates and the last one reverses the order.
    EXPECT_GT(CompareListItems(a, b, -1, false, false), 0);  // by caption
    EXPECT_LT(CompareListItems(a, b, -1, false, true), 0);
    EXPECT_GT(CompareListItems(a, b, 2, true, false), 0);    // by date: 1 Feb after 31 Jan
    EXPECT_LT(CompareListItems(a, b, 2, true, true), 0);
    EXPECT_LT(CompareListItems(a, b, 2, false, false), 0);   // the same texts as text: "01" before "31"
    EXPECT_GT(CompareListItems(a, none, 2, true, false), 0); // unreadable counts as 0
    EXPECT_EQ(CompareListItems(none, none, 2, true, false), 0);
    // By caption the result would be the other way round, since "c.xml" comes after "b.xml". The
    // missing text must therefore decide as an empty one before "2 KB".
    EXPECT_LT(CompareListItems(none, a, 0, false, false), 0);  // a missing sub-item is ''
}

TEST(FileListing, FolderListingAndHistoryPlace)
{
    TTempFolder tmp;
    QDir(tmp.Path()).mkdir(QStringLiteral("sub"));
    for (const char* n : {"b.xml", "A.XML", "c.cfg"}) {
        QFile f(tmp.File(QString::fromUtf8(n)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 1500 bytes are about 1.46 KB, so the "2 KB" expected below shows that sizes are rounded
        // up and not to the nearest. The file is closed at the end of each pass, before the
        // listing reads its size.
        f.write(QByteArray(1500, 'x'));
    }
    auto names = [](const std::vector<TFileListItem>& items) {
        QStringList r;
        for (const auto& i : items)
            r << i.Name;
        return r;
    };
    EXPECT_EQ(names(ListFolder(tmp.Path(), false, nullptr)), QStringList({"A.XML", "b.xml", "c.cfg"}));
    // The filter also gets the folders and lets them through. "sub" then stands first although its
    // name sorts after the files, so folders are grouped ahead of them.
    const auto all = ListFolder(tmp.Path(), true, [](const QString& p, bool f) {
        return FileFilterAccepts(QStringLiteral(".xml"), p, f);
    });
    EXPECT_EQ(names(all), QStringList({"sub", "A.XML", "b.xml"}));
    EXPECT_TRUE(all[0].IsFolder);
    EXPECT_EQ(all[1].SubItems.value(0), QStringLiteral("2 KB"));
    EXPECT_EQ(all[1].SubItems.value(1), QStringLiteral("XML File"));
    EXPECT_EQ(all[1].Path, QDir(tmp.Path()).filePath(QStringLiteral("A.XML")));

    // The history file beside the program, or in the application data when
    // the program's folder cannot be written.
    const QString prog = tmp.File(QStringLiteral("sub"));
    EXPECT_EQ(HistoryFileName(prog, tmp.Path(), QStringLiteral("cbFileName")), prog + QStringLiteral("/cbFileName.cfg"));
    // The superuser may write to a folder without write permission, so the fallback to the data
    // folder can't be provoked there and the check is left out.
    if (::geteuid() != 0) {
        QFile::setPermissions(prog, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(HistoryFileName(prog, tmp.Path(), QStringLiteral("cbFileName")),
                  tmp.File(QStringLiteral("cbFileName.cfg")));
        QFile::setPermissions(prog, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Both paths share the top folder "work", which makes a relative path worthwhile. The next
    // path has only the root in common with the program's folder and stays absolute.
    EXPECT_EQ(RelativeToFolder(QStringLiteral("/work/data/a.xml"), QStringLiteral("/work/bin")),
              QStringLiteral("../data/a.xml"));
    EXPECT_EQ(RelativeToFolder(QStringLiteral("/tmp/a.xml"), QStringLiteral("/work/bin")), QStringLiteral("/tmp/a.xml"));
    EXPECT_TRUE(IsAbsolutePathText(QStringLiteral("/tmp")));
    EXPECT_FALSE(IsAbsolutePathText(QStringLiteral("sub")));
    EXPECT_FALSE(IsAbsolutePathText(QString()));
}

TEST(FileListing, DialogTextsFromTheCommonLanguageFile)
{
    TTempFolder dir;
    // The section name equals the application title set below. The file holds no dialog texts
    // itself and only names the second file, where they are found.
    WriteFileBytes(dir.File(QStringLiteral("Deutsch.lan")),
                   "[6350 Dozovozada Vudozeza]\r\nLanguage=\"Deutsch\"\r\nVersion=1.0\r\nCommonLanguageFile=\"Common.ori\"\r\n");
    WriteFileBytes(dir.File(QStringLiteral("Common.ori")),
                   "[Common]\r\nLanguage=\"Deutsch\"\r\n[XMLDialogs]\r\nSNewFolder=\"Neuer Ordner\"\r\n"
                   "SFileNotExists=\"Datei :%s/r/nfehlt\"\r\n");
    TScriptedDialogs dialogs;
    TScopedDialogs scoped(dialogs);
    TLangManager lm;
    lm.SetApplicationTitle(QStringLiteral("6350 Dozovozada Vudozeza"));
    lm.SetLanguageFolder(dir.Path());
    lm.SetLanguage(QStringLiteral("Deutsch"));
    // A new object holds the built-in texts. It serves to check keys the file lacks and to restore
    // the shared texts at the end.
    const TXMLDialogTexts english;
    TranslateXMLDialogTexts(lm);
    const TXMLDialogTexts& t = XMLDialogTexts();
    EXPECT_EQ(t.SNewFolder, QStringLiteral("Neuer Ordner"));
    // The file writes a line break as "/r/n", which the translation turns into a real CR LF. The
    // "%s" stays for the caller to fill.
    EXPECT_EQ(t.SFileNotExists, QStringLiteral("Datei :%s\r\nfehlt"));
    EXPECT_EQ(t.SSaveFile, english.SSaveFile);  // a missing key keeps its text
    EXPECT_EQ(t.SDirName, QStringLiteral("Directory Name"));
    // XMLDialogTexts() gives a reference to texts shared by the whole program, so German ones
    // would otherwise stay for the tests that run afterwards.
    XMLDialogTexts() = english;
}
