// A save of the measurement document that cannot be written: the document
// keeps its file, its names and its modified state, and the next automatic
// save goes into its own file.
#include "document/MQXML.h"

#include "platform/Dialogs.h"
#include "platform/InOutError.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "tests/support/QtPrinters.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

namespace {

class MQXMLFailedSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDialogService(&Dialogs);
        Doc.XSLStyleSheetFile.clear();
        WriteFileBytes(Dir.File("blocked"), "a file, not a folder");
        ASSERT_TRUE(QDir().mkpath(Dir.File("Taken.xml")));
        WriteFileBytes(Dir.File("Taken.xml/inside"), "a folder in the way");
    }
    void TearDown() override { SetDialogService(nullptr); }
    // Names that cannot be written: below a plain file, in /proc, and the
    // name of a folder (the companion folder can be made, the file not).
    QStringList Unwritable() const
    {
        return {Dir.File("blocked/Other.xml"), QStringLiteral("/proc/Other.xml"), Dir.File("Taken.xml")};
    }
    QString VersionIn(const QString& file) const { return TXMLMQRVDocType(LoadMQRVDoc(file)).GetVersion(); }

    TScriptedDialogs Dialogs;
    TTempFolder Dir;
    TMQXML Doc;
};

}  // namespace

TEST_F(MQXMLFailedSave, SavedDocumentKeepsItsFileAndItsChangesGoThere)
{
    const QString own = Dir.File("Own.xml");
    Doc.Save(own, false, false);
    ASSERT_EQ(VersionIn(own), "2.0");
    for (const QString& bad : Unwritable()) {
        SCOPED_TRACE(bad.toStdString());
        Doc.Data().SetVersion(QStringLiteral("changed"));
        Doc.IsModified = true;
        EXPECT_THROW(Doc.Save(bad, false, true), EInOutError);
        EXPECT_EQ(Doc.FileName(), own);
        EXPECT_EQ(Doc.Data().GetFileName(), own);
        EXPECT_EQ(Doc.Data().GetName(), QStringLiteral("Own"));
        EXPECT_TRUE(Doc.IsModified);
        EXPECT_FALSE(QFileInfo(bad).isFile());
        EXPECT_FALSE(QFileInfo::exists(bad.chopped(4))) << "no companion folder of the failed name";
        // The automatic save writes the change into the document's own file
        // and keeps the copy of its last explicit save.
        Doc.Save(Doc.FileName(), false, true);
        EXPECT_EQ(VersionIn(own), "changed");
        EXPECT_EQ(VersionIn(Doc.GetSaveFile()), "2.0");
        EXPECT_FALSE(Doc.IsModified);
        Doc.DeleteSaveFile();
        Doc.Data().SetVersion(QStringLiteral("2.0"));
        Doc.Save(own, false, false);
    }
}

TEST_F(MQXMLFailedSave, NewDocumentStaysWithoutAName)
{
    const QString before = Doc.XML();
    for (const QString& bad : Unwritable()) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_THROW(Doc.Save(bad, false, false), EInOutError);
        EXPECT_TRUE(Doc.FileName().isEmpty());
        EXPECT_EQ(Doc.XML(), before) << "no Name or FileName attribute";
        EXPECT_TRUE(Doc.GetSaveFile().isEmpty());
    }
}

// CanSave answers as Save would, before anything is written: every name
// Save fails on (and a title longer than the file system takes) is refused
// with the reason, nothing is left behind; a name Save writes is taken, and
// a temporary file an earlier save left there stays.
TEST_F(MQXMLFailedSave, CanSaveAnswersAsSaveWouldAndTouchesNothing)
{
    QStringList bad = Unwritable();
    bad << Dir.File(QString(300, QLatin1Char('x')) + QStringLiteral(".xml"));
    for (const QString& name : bad) {
        SCOPED_TRACE(name.left(80).toStdString());
        QString why;
        EXPECT_FALSE(Doc.CanSave(name, &why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_FALSE(QFileInfo(name + QStringLiteral(".~tmp")).exists());
        EXPECT_THROW(Doc.Save(name, false, false), EInOutError) << "Save fails on it too";
    }
    const QString good = Dir.File("Good.xml");
    EXPECT_TRUE(Doc.CanSave(good));
    EXPECT_FALSE(QFileInfo::exists(good) || QFileInfo::exists(good + QStringLiteral(".~tmp")));
    WriteFileBytes(good + QStringLiteral(".~tmp"), "left by an earlier save");
    EXPECT_TRUE(Doc.CanSave(good));
    EXPECT_EQ(ReadFileBytes(good + QStringLiteral(".~tmp")), QByteArray("left by an earlier save"));
    EXPECT_TRUE(Doc.FileName().isEmpty());
}
