// The input history of the text fields: the list rules, the sorted views and
// the history file.
#include "controls/SelectList.h"
#include "core/ControlGlobals.h"
#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {
struct HistoryFile : ::testing::Test {
    TTempFolder dir;
    QString saved;
    void SetUp() override
    {
        saved = InputListFile;
        InputListFile = dir.File(QStringLiteral("AscInput.cfg"));
    }
    void TearDown() override { InputListFile = saved; }
    void Write(const QString& text)
    {
        QFile f(InputListFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toLatin1());
    }
};
}  // namespace

TEST(SelectList, AddRulesAndSortedViews)
{
    TSelectList l(QString(), 3);
    EXPECT_EQ(l.SectionName, QStringLiteral("TAscInputForm"));
    EXPECT_FALSE(l.AddToList(QString()));
    EXPECT_FALSE(l.AddToList(QStringLiteral("a\r\nb")));  // one value per line in the file
    EXPECT_TRUE(l.AddToList(QStringLiteral("beta")));
    EXPECT_TRUE(l.AddToList(QStringLiteral("Alpha")));
    EXPECT_EQ(l.ActIndex, 0);
    EXPECT_FALSE(l.AddToList(QStringLiteral("beta")));
    EXPECT_TRUE(l.AddToList(QStringLiteral("BETA")));  // another letter case is another entry
    EXPECT_EQ(l.Count(), 3);
    // At MaxCount a new text drops the oldest.
    EXPECT_TRUE(l.AddToList(QStringLiteral("gamma")));
    EXPECT_EQ(l.Items(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("BETA"), QStringLiteral("gamma")}));
    EXPECT_EQ(l.ActIndex, 2);
    EXPECT_EQ(l.GetSortedItem(0), QStringLiteral("Alpha"));
    EXPECT_EQ(l.GetSortedItem(3), QString());
    EXPECT_EQ(l.GetSortedItem(-1), QString());

    // FillList: the sorted copy only when it differs; the place of the text.
    QStringList shown;
    EXPECT_EQ(l.FillList(shown, QStringLiteral("b")), 1);
    EXPECT_TRUE(l.LastFillChanged);
    EXPECT_EQ(l.FillList(shown, QStringLiteral("beta")), 1);  // equal ignoring case
    EXPECT_FALSE(l.LastFillChanged);
    EXPECT_EQ(l.FillList(shown, QStringLiteral("zzz")), 3);
    EXPECT_EQ(l.FillList(shown, QString()), 0);
    EXPECT_EQ(l.ActIndex, 0);
}

TEST(SelectList, ThousandEntriesDropTheOldest)
{
    TSelectList l(QStringLiteral("S"), 1000);
    for (int i = 0; i < 1000; ++i)
        l.AddToList(QStringLiteral("T%1").arg(i));
    EXPECT_TRUE(l.AddToList(QStringLiteral("new")));
    EXPECT_EQ(l.Count(), 1000);
    EXPECT_EQ(l[0], QStringLiteral("T1"));
    EXPECT_EQ(l[999], QStringLiteral("new"));
}

TEST(SelectList, InsertModeOrdinals)
{
    EXPECT_EQ(InsertModeFromOrdinal(2), imAskBeforeInsert);
    EXPECT_EQ(InsertModeFromOrdinal(5), imLocked);
    EXPECT_EQ(InsertModeFromOrdinal(6), imAutoInsert);
    EXPECT_EQ(InsertModeFromOrdinal(-1), imAutoInsert);
}

TEST_F(HistoryFile, StoreAndLoadKeepEntriesAndMode)
{
    TSelectList a(QStringLiteral("SetupFrame.edJobNo"), 1000);
    for (const char* s : {"J-0815", "J-0816", " spaced "})
        a.AddToList(QString::fromLatin1(s));
    ASSERT_TRUE(a.Store(imAskBeforeInsert));
    TSelectList b(QStringLiteral("SetupFrame.edJobNo"), 1000);
    TInsertMode m = imNoInsert;
    b.Load(m);
    EXPECT_EQ(m, imAskBeforeInsert);
    EXPECT_EQ(b.Items(), a.Items());
    // Shrinking leaves the old keys; loading reads only as many as Entries says.
    a.Delete(2);
    ASSERT_TRUE(a.Store(imAutoInsert));
    TIniFile ini(InputListFile);
    EXPECT_EQ(ini.ReadString(QStringLiteral("SetupFrame.edJobNo"), QStringLiteral("Text3")), QStringLiteral(" spaced "));
    b.Load(m);
    EXPECT_EQ(b.Count(), 2);
    EXPECT_EQ(m, imAutoInsert);
    // A missing section: empty list, mode unchanged.
    TSelectList c(QStringLiteral("Other"), 1000);
    m = imLocked;
    c.Load(m);
    EXPECT_EQ(c.Count(), 0);
    EXPECT_EQ(m, imLocked);
}

TEST_F(HistoryFile, DamagedSectionsLoadWhatTheyHold)
{
    struct Case {
        const char* text;
        QStringList entries;
        TInsertMode mode;
    };
    const Case cases[] = {
        // Entries says 4, two texts exist.
        {"[S]\r\nEntries=4\r\nInsertMode=3\r\nText1=a\r\nText2=b\r\n", {"a", "b"}, imNoSelList},
        // Empty and duplicate values are dropped as when typing.
        {"[S]\r\nEntries=3\r\nText1=a\r\nText2=\r\nText3=a\r\n", {"a"}, imLocked},
        // An ordinal outside the enumeration, a huge count, a gap.
        {"[S]\r\nEntries=2147483647\r\nInsertMode=9\r\nText1=x\r\nText5=y\r\n", {"x", "y"}, imAutoInsert},
        {"[S]\r\nEntries=-3\r\nText1=x\r\n", {}, imLocked},
    };
    for (const Case& c : cases) {
        Write(QString::fromLatin1(c.text));
        TSelectList l(QStringLiteral("S"), 1000);
        TInsertMode m = imLocked;
        l.Load(m);
        EXPECT_EQ(l.Items(), c.entries) << c.text;
        EXPECT_EQ(m, c.mode) << c.text;
    }
}
