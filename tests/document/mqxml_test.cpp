// The tests share the style sheet they put next to the program.
// ctest-resource-lock: program-folder-style-sheet
#include "document/MQXML.h"

#include "core/WinTools.h"
#include "platform/Dialogs.h"
#include "platform/InOutError.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/QtPrinters.h"

namespace {

const char* kSheet = R"XSL(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:exsl="http://exslt.org/common" xmlns:msxsl="urn:schemas-microsoft-com:xslt">
  <xsl:output method="html" encoding="windows-1252"/>
  <xsl:variable name="t"><v>tan δ</v></xsl:variable>
  <xsl:template match="/MQRVDoc">
    <html><head><title>t</title></head><body><p><xsl:value-of select="exsl:node-set($t)/v"/></p>
    <p><xsl:value-of select="count(msxsl:node-set($t)/v)"/></p>
    <p><xsl:value-of select="DUTGeneral/Notes/@Value"/></p></body></html>
  </xsl:template>
</xsl:stylesheet>
)XSL";

QString Decode16(const QByteArray& bytes)
{
    QStringDecoder d(QStringDecoder::Utf16LE);
    return d(bytes.mid(2));
}

class MQXMLFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDialogService(&Dialogs);
        Doc.XSLStyleSheetFile = "Test.xsl";
        WriteFileBytes(GetExeFolder() + "Test.xsl", kSheet);
    }
    void TearDown() override
    {
        SetDialogService(nullptr);
        QFile::remove(GetExeFolder() + "Test.xsl");
    }
    void Mark(const QString& v) { Doc.Data().SetVersion(v); }
    QString VersionIn(const QString& file) const
    {
        return TXMLMQRVDocType(LoadMQRVDoc(file)).Attribute("Version");
    }
    TScriptedDialogs Dialogs;
    TTempFolder Dir;
    TMQXML Doc;
};

}  // namespace

TEST_F(MQXMLFiles, FirstSaveOfANewDocument)
{
    const QString name = Dir.File("Oil 12.xml");
    Doc.DUTGeneral().AddChild("Notes").SetAttribute("Value", QString::fromUtf8("a\nµ°δΩ"));
    Doc.IsModified = true;
    EXPECT_TRUE(Doc.Save(name, false, true));
    EXPECT_FALSE(Doc.IsModified);
    EXPECT_TRUE(QFileInfo(Dir.File("Oil 12")).isDir());
    EXPECT_EQ(Doc.GetFolder(), Dir.File("Oil 12/"));
    EXPECT_FALSE(QFile::exists(Doc.GetSaveFile()));
    EXPECT_FALSE(QFile::exists(Doc.GetBackupFile()));
    EXPECT_EQ(Doc.GetBackupFile(), Dir.File("Oil 12/Oil 12.~xml"));
    EXPECT_EQ(ReadFileBytes(Dir.File("Test.xsl")), QByteArray(kSheet));
    const QByteArray bytes = ReadFileBytes(name);
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    const QString text = Decode16(bytes);
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
                    "<?xml-stylesheet type=\"text/xsl\" alternate = \"yes\" href = \"Test.xsl\"?>\r\n"
                    "<!--<?xml-stylesheet type=\"text/xsl\" alternate = \"yes\" href = \"Test.xsl\"?>-->\r\n"
                    "<MQRVDoc Version=\"2.0\" Name=\"Oil 12\" FileName=\"" + name + "\"><DUTGeneral><Notes Value=\"a&#10;" +
                        QString::fromUtf8("µ°δΩ") + "\"/></DUTGeneral></MQRVDoc>\r\n");
    TMQXML other;
    ASSERT_TRUE(other.Load(name));
    EXPECT_EQ(other.XML(), Doc.XML());
    EXPECT_EQ(other.FileName(), name);

    // Reformatted and without a style sheet.
    Doc.XSLStyleSheetFile = " ";
    Doc.Save(name, true, false);
    const QString indented = Decode16(ReadFileBytes(name));
    EXPECT_TRUE(indented.startsWith("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<MQRVDoc"));
    EXPECT_TRUE(indented.contains("\n  <DUTGeneral>\n    <Notes"));
    ASSERT_TRUE(other.Load(name));
    EXPECT_EQ(other.XML(), Doc.XML());
}

TEST_F(MQXMLFiles, SnapshotAndBackupFollowExplicitAndAutomaticSaves)
{
    const QString name = Dir.File("T.xml");
    Mark("explicit");
    Doc.Save(name, true, false);
    EXPECT_FALSE(QFile::exists(Doc.GetSaveFile()));
    EXPECT_FALSE(QFile::exists(Doc.GetBackupFile()));
    Mark("auto1");
    Doc.Save(name, false, true);
    EXPECT_EQ(VersionIn(Doc.GetSaveFile()), "explicit");
    EXPECT_EQ(VersionIn(Doc.GetBackupFile()), "explicit");
    Mark("auto2");
    Doc.Save(name, false, true);
    EXPECT_EQ(VersionIn(Doc.GetSaveFile()), "explicit");
    EXPECT_EQ(VersionIn(Doc.GetBackupFile()), "auto1");
    EXPECT_EQ(VersionIn(name), "auto2");
    EXPECT_TRUE(Doc.HasSaveFile());

    // Restore: the snapshot replaces the file and is gone.
    EXPECT_TRUE(Doc.RestoreFile());
    EXPECT_EQ(VersionIn(name), "explicit");
    EXPECT_FALSE(Doc.HasSaveFile());
    EXPECT_FALSE(Doc.RestoreFile());

    // Abandon: with a snapshot the document becomes the snapshot; without one it is deleted.
    Mark("auto3");
    Doc.Save(name, false, true);
    Mark("auto4");
    Doc.IsModified = true;
    Doc.Save(name, false, true);
    Doc.IsModified = true;
    EXPECT_TRUE(Doc.AbandonChanges());
    EXPECT_EQ(VersionIn(name), "explicit");  // the snapshot made by the save of auto3
    EXPECT_FALSE(Doc.HasSaveFile());
    EXPECT_FALSE(Doc.IsModified);
    EXPECT_TRUE(Doc.AbandonChanges());
    EXPECT_FALSE(QFile::exists(name));

    Mark("final");
    Doc.Save(name, false, false);  // explicit: neither snapshot nor backup stay
    EXPECT_FALSE(QFile::exists(Doc.GetSaveFile()));
    EXPECT_FALSE(QFile::exists(Doc.GetBackupFile()));
}

TEST_F(MQXMLFiles, LoadFallsBackToTheBackupInEitherPlace)
{
    const QString name = Dir.File("Gone.xml");
    EXPECT_FALSE(Doc.Load(name));
    Mark("kept");
    EXPECT_FALSE(Doc.Load(name));
    EXPECT_EQ(Doc.Data().GetVersion(), "kept");

    TMQXML writer;
    writer.XSLStyleSheetFile = "";
    writer.Data().SetVersion("companion");
    writer.Save(name, false, true);
    writer.Data().SetVersion("newer");
    writer.Save(name, false, true);  // the backup in the companion folder holds "companion"
    QFile::remove(name);
    ASSERT_TRUE(Doc.Load(name));
    EXPECT_EQ(Doc.Data().GetVersion(), "companion");
    EXPECT_EQ(Doc.Data().GetFileName(), name);
    EXPECT_EQ(Doc.FileName(), name);

    WriteFileBytes(Dir.File("Gone.~xml"), "<MQRVDoc Version=\"beside\"/>");
    Doc.IsModified = true;
    ASSERT_TRUE(Doc.Load(name));
    EXPECT_EQ(Doc.Data().GetVersion(), "beside");
    EXPECT_FALSE(Doc.IsModified);
}

TEST_F(MQXMLFiles, BrokenFilesRaiseAndKeepTheDocument)
{
    Mark("kept");
    for (const QByteArray& bytes : {QByteArray("<MQRVDoc><A></MQRVDoc>"), QByteArray("<Other Version=\"x\"/>"),
                                    QByteArray("\xFF\xFE<", 3)}) {
        WriteFileBytes(Dir.File("bad.xml"), bytes);
        EXPECT_THROW(Doc.Load(Dir.File("bad.xml")), EXMLDocError);
        EXPECT_EQ(Doc.Data().GetVersion(), "kept");
    }
}

TEST_F(MQXMLFiles, AFailingWriteKeepsThePreviousFile)
{
    const QString name = Dir.File("W.xml");
    Mark("first");
    Doc.Save(name, false, false);
    const QByteArray before = ReadFileBytes(name);
    QDir().mkdir(name + ".~tmp");  // the file beside the target cannot be created
    Mark("second");
    EXPECT_THROW(Doc.Save(name, false, true), EInOutError);
    EXPECT_EQ(ReadFileBytes(name), before);
    EXPECT_THROW(Doc.Save("", false, true), EInOutError);
}

TEST_F(MQXMLFiles, HtmlReportIsUtf8AndABrokenSheetFailsTheSave)
{
    const QString name = Dir.File("R.xml");
    Doc.DUTGeneral().AddChild("Notes").SetAttribute("Value", QString::fromUtf8("Ω"));
    Doc.SaveWithHTML = true;
    ASSERT_TRUE(Doc.Save(name, false, true));
    const QByteArray html = ReadFileBytes(Doc.GetReportFile());
    EXPECT_EQ(Doc.GetReportFile(), Dir.File("R/R.html"));
    EXPECT_TRUE(html.contains("tan \xCE\xB4")) << html.constData();
    EXPECT_TRUE(html.contains("<p>1</p>"));
    EXPECT_TRUE(html.contains("\xCE\xA9"));
    EXPECT_TRUE(html.contains("charset=UTF-8")) << html.constData();
    EXPECT_TRUE(html.contains("\r\n"));
    EXPECT_FALSE(html.contains("\r\r"));
    EXPECT_EQ(Dialogs.Count(), 0);

    WriteFileBytes(Dir.File("Test.xsl"), "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                         "<xsl:template match=\"/\"><xsl:value-of select=\"$none\"/></xsl:template>");
    Mark("written");
    EXPECT_FALSE(Doc.Save(name, false, true));
    ASSERT_EQ(Dialogs.Count(), 1);
    EXPECT_EQ(Dialogs.Requests()[0].Text, "Error writing file :\r\n\t" + name);
    EXPECT_EQ(VersionIn(name), "written");

    // A sheet that tries to write a file is refused.
    WriteFileBytes(Dir.File("Test.xsl"),
                   "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                   "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
                   "<xsl:template match=\"/\"><exsl:document href=\"" + Dir.File("evil.txt").toUtf8() +
                       "\">x</exsl:document><html/></xsl:template></xsl:stylesheet>");
    EXPECT_FALSE(Doc.Save(name, false, true));
    EXPECT_FALSE(QFile::exists(Dir.File("evil.txt")));
}

TEST(MQXML, NamesPathsAndChildTextsCreateNothing)
{
    TMQXML doc;
    EXPECT_EQ(doc.FileName(), "");
    EXPECT_EQ(doc.GetSaveFile(), "");
    EXPECT_EQ(doc.XML(), "<MQRVDoc Version=\"2.0\"/>");  // reading FileName added nothing
    doc.SetFileName("/data/Oil 12.xml");
    EXPECT_EQ(doc.XML(), "<MQRVDoc Version=\"2.0\" Name=\"Oil 12\" FileName=\"/data/Oil 12.xml\"/>");
    EXPECT_EQ(doc.GetSaveFile(), "/data/Oil 12/Oil 12.save");
    EXPECT_EQ(doc.GetReportFile(), "/data/Oil 12/Oil 12.html");
    EXPECT_EQ(doc.GetStyleSheetCopy(), "/data/MQRVDoc.xsl");

    const TXMLNode root = doc.Data();
    EXPECT_FALSE(doc.HasKQ() || doc.HasDUTGeneral() || doc.HasTTR() || doc.HasDUTTrafoData());
    EXPECT_TRUE(TMQXML::GetXMLNode(root, "KQ/Setup", false).IsNull());
    EXPECT_TRUE(TMQXML::GetXMLNode(root, "XML6351//X", true).IsNull());
    EXPECT_EQ(TMQXML::GetXMLNode(root, "", false), root);
    EXPECT_EQ(TMQXML::GetChildStr(root, "SampleId"), "");
    EXPECT_EQ(doc.XML(), "<MQRVDoc Version=\"2.0\" Name=\"Oil 12\" FileName=\"/data/Oil 12.xml\"/>");

    const TXMLNode cells = TMQXML::GetXMLNode(root, "XML6351/TestSetup/CellParams", true);
    EXPECT_EQ(cells.NodeName(), "CellParams");
    EXPECT_EQ(TMQXML::GetXMLNode(root, "XML6351/TestSetup/CellParams", false), cells);
    TMQXML::SetChildStr(doc.DUTGeneral(), "SampleId", "S-1");
    EXPECT_EQ(TMQXML::GetChildStr(doc.DUTGeneral(), "SampleId"), "S-1");
    doc.DUTGeneral().AddChild("NoValue");
    EXPECT_EQ(TMQXML::GetChildStr(doc.DUTGeneral(), "NoValue"), "");
    EXPECT_EQ(doc.DUTGeneral().FindChild("NoValue").AttributeCount(), 0);
    EXPECT_TRUE(doc.HasDUTGeneral());

    // The section queries through the bindings create what they read.
    EXPECT_TRUE(doc.IsFireWireFile());
    EXPECT_TRUE(doc.Data().FindChild("KQ").FindChild("Setup").FindChild("SWVersion"));
    EXPECT_EQ(doc.Data().FindChild("KQ").FindChild("Setup").FindChild("SWVersion").AttributeCount(), 0);
    EXPECT_FALSE(doc.HasKQ());
    EXPECT_FALSE(doc.IsTavinMicroFile());
    TXMLNode(doc.KQ().FindChild("Setup")).AddChild("DeviceInfo");
    EXPECT_TRUE(doc.IsTavinMicroFile());

    doc.New();
    EXPECT_EQ(doc.FileName(), "");
    EXPECT_EQ(doc.XML(), "<MQRVDoc Version=\"2.0\"/>");
}
