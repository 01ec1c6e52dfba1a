// The tests share the style sheet they put next to the program.
// ctest-resource-lock: program-folder-style-sheet
#include "document/MQXML.h"
#include "document/XSLReport.h"
#include "document/XMLGrid.h"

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
    EXPECT_EQ(VersionIn(name), "explicit");  // without a snapshot the explicit save stays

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

    // An older backup beside the file, when the companion folder has none
    // (it names its document, as every save writes it; one that names none
    // cannot be told for this document's).
    QFile::remove(writer.GetBackupFile());
    WriteFileBytes(Dir.File("Gone.~xml"), "<MQRVDoc Version=\"unnamed\"/>");
    EXPECT_FALSE(Doc.Load(name));
    WriteFileBytes(Dir.File("Gone.~xml"), "<MQRVDoc Version=\"beside\" FileName=\"Gone.xml\"/>");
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

namespace {

// A sheet that reads what stands before the root (the style-sheet lines) and
// counts on document order (positions, preceding rows).
const char* kOrderSheet = R"XSL(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>
  <xsl:template match="/">
    <html><body>
      <xsl:for-each select="processing-instruction()|comment()"><p><xsl:value-of select="name()"/>:<xsl:value-of select="."/></p></xsl:for-each>
      <xsl:apply-templates select="MQRVDoc"/>
    </body></html>
  </xsl:template>
  <xsl:template match="MQRVDoc">
    <table>
      <xsl:for-each select="//R[position() mod 2 = 1] | //Headers">
        <tr><td><xsl:value-of select="position()"/></td><td><xsl:value-of select="preceding::R[1]/@C000"/></td>
          <xsl:for-each select="@*"><td><xsl:value-of select="."/></td></xsl:for-each></tr>
      </xsl:for-each>
    </table>
    <p><xsl:value-of select="count(//*)"/>/<xsl:value-of select="(//R)[last()]/@C000"/></p>
  </xsl:template>
</xsl:stylesheet>
)XSL";

}  // namespace

// The report is made from the document in memory: it equals the report of the
// file just saved (read back and transformed), also after rows were added and
// moved between saves and for a loaded document, and the document is left as
// it was.
TEST_F(MQXMLFiles, ReportFromMemoryEqualsTheReportOfTheSavedFile)
{
    WriteFileBytes(Dir.File("Test.xsl"), kOrderSheet);
    const QString name = Dir.File("Order.xml");
    const TXMLNode grid = Doc.KQ().ChildNode("MeasData").ChildNode("Grid");
    grid.ChildNode("Headers").SetAttribute("C000", "Time");
    for (int r = 0; r < 300; ++r)
        grid.AddChild("R").SetAttribute("C000", QString::number(r));
    Doc.SaveWithHTML = true;
    auto expectSameReport = [&](bool reformat) {
        ASSERT_TRUE(Doc.Save(name, reformat, true));
        // The tree is the one the file holds, and a report leaves it so.
        const QString saved = Doc.XML();
        TMQXML reread;
        ASSERT_TRUE(reread.Load(name));
        EXPECT_EQ(reread.XML(), saved);
        ASSERT_TRUE(Doc.SaveAsHTML());
        EXPECT_EQ(Doc.XML(), saved);
        const QByteArray fromFile = WithCrLfLines(TransformXSL(name, Dir.File("Test.xsl")));
        EXPECT_EQ(ReadFileBytes(Doc.GetReportFile()), fromFile);
        EXPECT_TRUE(fromFile.contains("xml-stylesheet:type=\"text/xsl\" alternate = \"yes\" href = \"Test.xsl\""));
    };
    expectSameReport(false);
    expectSameReport(true);
    // Rows added at the end and in front of the others between two reports.
    grid.AddChild("R").SetAttribute("C000", "last");
    grid.AddChild("R", 1).SetAttribute("C000", "first");
    grid.RemoveChild(grid.ChildElementAt("R", 5));
    expectSameReport(false);
    // A loaded document, whose file named another style sheet.
    Doc.XSLStyleSheetFile = "Other.xsl";
    WriteFileBytes(Dir.File("Other.xsl"), kOrderSheet);
    ASSERT_TRUE(Doc.Save(name, false, true));
    Doc.XSLStyleSheetFile = "Test.xsl";
    TMQXML loaded;
    loaded.XSLStyleSheetFile = "Test.xsl";
    loaded.SaveWithHTML = true;
    ASSERT_TRUE(loaded.Load(name));
    ASSERT_TRUE(loaded.Save(name, false, true));
    EXPECT_EQ(ReadFileBytes(loaded.GetReportFile()), WithCrLfLines(TransformXSL(name, Dir.File("Test.xsl"))));
    EXPECT_EQ(Dialogs.Count(), 0);
}

// A list of 50,000 rows makes a document file of more than 10 MB: it saves,
// its report covers every row, and it loads back whole.
TEST_F(MQXMLFiles, FiftyThousandRowsSaveReportAndLoadBack)
{
    WriteFileBytes(Dir.File("Test.xsl"),
                   "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                   "<xsl:output method=\"html\"/><xsl:template match=\"/MQRVDoc\"><p><xsl:value-of "
                   "select=\"count(KQ/MeasData/Grid/R)\"/>:<xsl:value-of select=\"KQ/MeasData/Grid/R[last()]/@C000\"/>"
                   "</p></xsl:template></xsl:stylesheet>");
    const int rows = 50000, cols = 8;
    const TXMLNode grid = Doc.KQ().ChildNode("MeasData").ChildNode("Grid");
    std::vector<QByteArray> names;
    for (int c = 0; c < cols; ++c)
        names.push_back(QByteArray("C00") + QByteArray::number(c));
    for (int r = 0; r < rows; ++r) {
        const TXMLNode row = grid.AddChild("R");
        for (int c = 0; c < cols; ++c)
            row.SetAttributeUtf8(names[size_t(c)], QStringLiteral("12.12.26 10:%1 row %2").arg(c).arg(r));
    }
    const QString name = Dir.File("Long.xml");
    Doc.SaveWithHTML = true;
    ASSERT_TRUE(Doc.Save(name, false, true));
    EXPECT_GT(QFileInfo(name).size() / 2, 10000000);  // UTF-16: more than 10 MB of text
    EXPECT_TRUE(ReadFileBytes(Doc.GetReportFile()).contains("<p>50000:12.12.26 10:0 row 49999</p>"));
    TMQXML loaded;
    ASSERT_TRUE(loaded.Load(name));
    const TXMLNode back = loaded.KQ().MeasData().Grid();
    ASSERT_EQ(back.ChildElementCount("R"), rows);
    EXPECT_EQ(back.ChildElementAt("R", rows - 1).Attribute("C007"), "12.12.26 10:7 row 49999");
    EXPECT_EQ(loaded.XML().size(), Doc.XML().size());
    EXPECT_EQ(Dialogs.Count(), 0);
}

// Line ends made CR LF also when a CR LF is split between two pieces.
TEST(MQXMLReport, LineEndsBecomeCrLfAcrossPieces)
{
    const QByteArray text = "a\nb\r\nc\rd\r\n\ne";
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        QByteArray out;
        TCrLfLines lines([&out](const char* p, qsizetype n) {
            out.append(p, n);
            return true;
        });
        ASSERT_TRUE(lines.Put(text.constData(), cut));
        ASSERT_TRUE(lines.Put(text.constData() + cut, text.size() - cut));
        ASSERT_TRUE(lines.Finish());
        EXPECT_EQ(out, "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n") << cut;
        EXPECT_EQ(WithCrLfLines(text), out);
    }
    EXPECT_EQ(WithCrLfLines(""), "");
    EXPECT_EQ(WithCrLfLines("x\r"), "x\r\n");
}

// A writer that refuses a piece fails the report at once; the document
// makes the next report as before.
TEST(MQXMLReport, ARefusedPieceFailsTheReport)
{
    TTempFolder dir;
    WriteFileBytes(dir.File("Test.xsl"), kSheet);
    const TXMLDocumentPtr data =
        TXMLDocument::Parse("<MQRVDoc><DUTGeneral><Notes Value=\"dry\"/></DUTGeneral></MQRVDoc>");
    int pieces = 0;
    EXPECT_THROW(WriteXSLReport(*data, dir.File("Test.xsl"),
                                [&pieces](const char*, qsizetype) {
                                    ++pieces;
                                    return false;
                                }),
                 EXMLDocError);
    EXPECT_EQ(pieces, 1) << "nothing is offered after the refusal";
    QByteArray out;
    WriteXSLReport(*data, dir.File("Test.xsl"), [&out](const char* p, qsizetype n) {
        out.append(p, n);
        return true;
    });
    EXPECT_TRUE(out.contains("<p>dry</p>")) << out.constData();
}

// A list of 16,000 rows of 20 columns (more than 10,000,000 bytes as UTF-8)
// saves, makes its report and loads again.
TEST_F(MQXMLFiles, ALargeDocumentSavesReportsAndLoadsAgain)
{
    TFStringGridModel g;
    const int rows = 16000, cols = 20;
    g.SetGridSize(1, cols);
    g.SetGridSize(0, rows + 1);
    for (int c = 0; c < cols; ++c)
        g.SetCells(c, 0, QStringLiteral("Column %1").arg(c));
    for (int r = 1; r <= rows; ++r)
        for (int c = 0; c < cols; ++c)
            g.SetCells(c, r, QStringLiteral("%1.%2 pF ok").arg(r).arg(c, 12, 10, QLatin1Char('0')));
    Doc.KQ().MeasData().Grid().GridToXML(g);
    ASSERT_GT(Doc.XML().toUtf8().size(), 10'000'000);
    Doc.SaveWithHTML = true;
    const QString name = Dir.File("Large.xml");
    ASSERT_TRUE(Doc.Save(name, true, false));
    EXPECT_EQ(Dialogs.Count(), 0);
    EXPECT_TRUE(ReadFileBytes(Doc.GetReportFile()).contains("<p>"));

    TMQXML back;
    ASSERT_TRUE(back.Load(name));
    const TXMLGridType grid = back.KQ().MeasData().Grid();
    EXPECT_EQ(grid.RowCount(), rows + 1);
    EXPECT_EQ(grid.Cells(19, rows), QStringLiteral("16000.000000000019 pF ok"));
    EXPECT_EQ(back.XML(), Doc.XML());
}

// The backup Save keeps in the companion folder is what Load falls back to
// when the file is missing, empty or damaged; it says so, and a damaged
// file without a good backup raises the parser's reason.
TEST_F(MQXMLFiles, ADamagedFileLoadsItsBackupAndSaysSo)
{
    const QString name = Dir.File("Oil.xml");
    TMQXML writer;
    writer.XSLStyleSheetFile = "";
    writer.Data().SetVersion("good");
    writer.Save(name, false, true);
    writer.Data().SetVersion("newer");
    writer.Save(name, false, true);  // the companion backup holds "good"
    ASSERT_TRUE(QFile::exists(writer.GetBackupFile()));
    for (const QByteArray& damage : {QByteArray(), QByteArray("<MQRVDoc Version=\"cut"), QByteArray("<Other/>")}) {
        SCOPED_TRACE(damage.constData());
        WriteFileBytes(name, damage);
        Dialogs.Clear();
        Mark("kept");
        ASSERT_TRUE(Doc.Load(name));
        EXPECT_EQ(Doc.Data().GetVersion(), "good");
        EXPECT_EQ(Doc.FileName(), name);
        EXPECT_EQ(Doc.LoadedFile(), writer.GetBackupFile());
        ASSERT_EQ(Dialogs.Count(), 1);
        EXPECT_TRUE(Dialogs.Requests()[0].Text.contains(writer.GetBackupFile())) << Dialogs.Requests()[0].Text.toStdString();
    }
    // Without a backup the parser's reason reaches the caller.
    QFile::remove(writer.GetBackupFile());
    WriteFileBytes(name, "<MQRVDoc Version=\"cut");
    Mark("kept");
    try {
        Doc.Load(name);
        FAIL() << "a damaged file loaded";
    } catch (const EXMLDocError& e) {
        EXPECT_TRUE(QString(e.what()).contains(name)) << e.what();
        EXPECT_TRUE(QString(e.what()).contains("line")) << e.what();
    }
    EXPECT_EQ(Doc.Data().GetVersion(), "kept");
}

// Abandoning changes puts the last explicit save back; without a snapshot a
// file that was saved explicitly (or loaded) stays, only a file this
// document wrote automatically, never explicitly, goes.
TEST_F(MQXMLFiles, AbandonChangesNeverErasesAnExplicitSave)
{
    const QString name = Dir.File("Test.xml");
    Mark("explicit");
    Doc.Save(name, false, false);
    EXPECT_TRUE(Doc.AbandonChanges());
    ASSERT_TRUE(QFile::exists(name));
    EXPECT_EQ(VersionIn(name), "explicit");

    Mark("automatic");
    Doc.Save(name, false, true);  // the snapshot keeps the explicit save
    EXPECT_TRUE(Doc.AbandonChanges());
    EXPECT_EQ(VersionIn(name), "explicit");
    EXPECT_FALSE(Doc.HasSaveFile());

    TMQXML loaded;
    ASSERT_TRUE(loaded.Load(name));
    loaded.AbandonChanges();
    EXPECT_EQ(VersionIn(name), "explicit");

    TMQXML fresh;
    fresh.XSLStyleSheetFile = "";
    const QString other = Dir.File("Auto.xml");
    fresh.Save(other, false, true);  // saved automatically only
    EXPECT_TRUE(fresh.AbandonChanges());
    EXPECT_FALSE(QFile::exists(other));
}

// The snapshot put back over the file: the report made anew lists what the
// file holds, not the rows of the document in memory; a file never saved
// with a report gets none.
TEST_F(MQXMLFiles, ReportOfAFileAsItStandsOnDisk)
{
    WriteFileBytes(Dir.File("Test.xsl"),
                   "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                   "<xsl:output method=\"html\"/><xsl:template match=\"/MQRVDoc\"><p>rows <xsl:value-of "
                   "select=\"count(KQ/MeasData/Grid/R)\"/></p></xsl:template></xsl:stylesheet>");
    const QString name = Dir.File("Oil A.xml");
    const TXMLNode grid = Doc.KQ().ChildNode("MeasData").ChildNode("Grid");
    for (int r = 0; r < 3; ++r)
        grid.AddChild("R").SetAttribute("C000", QStringLiteral("row %1").arg(r));
    Doc.SaveWithHTML = true;
    ASSERT_TRUE(Doc.Save(name, false, false));  // explicit
    grid.AddChild("R").SetAttribute("C000", QStringLiteral("row 3"));
    ASSERT_TRUE(Doc.Save(name, false, true));  // automatic: the snapshot keeps 3 rows
    ASSERT_TRUE(ReadFileBytes(Doc.GetReportFile()).contains("<p>rows 4</p>"));
    ASSERT_TRUE(Doc.RestoreFile());
    ASSERT_TRUE(ReadFileBytes(Doc.GetReportFile()).contains("<p>rows 4</p>"));

    EXPECT_TRUE(Doc.MakeReportOf(name));
    EXPECT_TRUE(ReadFileBytes(Doc.GetReportFile()).contains("<p>rows 3</p>"));
    EXPECT_EQ(Doc.KQ().MeasData().Grid().ChildElementCount("R"), 4) << "the document in memory stays";

    TMQXML other;
    other.XSLStyleSheetFile = Doc.XSLStyleSheetFile;
    const QString plain = Dir.File("Plain.xml");
    ASSERT_TRUE(other.Save(plain, false, false));
    EXPECT_FALSE(other.MakeReportOf(plain));
    EXPECT_FALSE(QFile::exists(other.GetReportFile()));
    EXPECT_FALSE(Doc.MakeReportOf(Dir.File("missing.xml")));
    EXPECT_EQ(Dialogs.Count(), 0);
}
