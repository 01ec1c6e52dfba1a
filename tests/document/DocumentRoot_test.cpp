// Telling a measurement document by its root element without loading it:
// the root as the full parser sees it, whatever the encoding and what stands
// before it; text that is no XML (up to the root) and files that are no
// regular files or too large are no documents, and nothing waits on a pipe.
#include "document/MQXML.h"
#include "document/XMLDom.h"
#include "document/XMLMQRVDoc.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

#include <sys/stat.h>

namespace {

QString RootOf(const QByteArray& Bytes, qint64 MaxBytes = TXMLDocument::MaxRootScanBytes)
{
    QBuffer b;
    b.setData(Bytes);
    b.open(QIODevice::ReadOnly);
    return TXMLDocument::RootElementName(b, MaxBytes);
}

QByteArray Utf16(const QString& Text, QStringConverter::Encoding E)
{
    QStringEncoder enc(E, QStringConverter::Flag::WriteBom);
    return enc(Text);
}

bool WriteFile(const QString& Name, const QByteArray& Bytes)
{
    QFile f(Name);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Bytes) == Bytes.size();
}

QByteArray ReadAll(const QString& Name)
{
    QFile f(Name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(XMLDocumentRoot, RootAsTheParserSeesItOrNone)
{
    const QString decl = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
    const QString doc = QStringLiteral("<MQRVDoc Version=\"2.0\"><KQ/></MQRVDoc>");
    const QByteArray longComment = "<!--" + QByteArray(200000, 'c') + "-->";
    const struct {
        const char* Name;
        QByteArray Bytes;
        QString Root;
    } cases[] = {
        {"UTF-16 LE with its declaration", Utf16(decl + doc, QStringConverter::Utf16LE), QStringLiteral("MQRVDoc")},
        {"UTF-16 BE", Utf16(decl + doc, QStringConverter::Utf16BE), QStringLiteral("MQRVDoc")},
        {"UTF-8 without declaration", doc.toUtf8(), QStringLiteral("MQRVDoc")},
        {"style sheet, comment and doctype first",
         "<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\"?>" + longComment +
             "<!DOCTYPE MQRVDoc [<!ENTITY e \"x\">]><MQRVDoc>&e;</MQRVDoc>",
         QStringLiteral("MQRVDoc")},
        {"cut after the root's start tag", "<MQRVDoc><KQ><Setup Val", QStringLiteral("MQRVDoc")},
        {"damaged right after the root's start tag",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE MQRVDoc [<!ENTITY e \"x\">]>\n"
         "<MQRVDoc>\n  <DUTTrafoData><Winding(Avail=\"1\"/>",
         QStringLiteral("MQRVDoc")},
        {"cut inside the root's name", "<?xml version=\"1.0\"?><MQRVDo", QString()},
        {"cut before the root's start tag is closed", "<MQRVDoc Version=\"2.0\"", QString()},
        {"prefixed root", "<p:MQRVDoc xmlns:p=\"urn:x\"/>", QStringLiteral("MQRVDoc")},
        {"prefix bound to nothing", "<p:MQRVDoc/>", QStringLiteral("p:MQRVDoc")},
        {"another root", "<?xml version=\"1.0\"?><config><MQRVDoc/></config>", QStringLiteral("config")},
        {"plain text", "MQRVDoc notes\n<MQRVDoc>", QString()},
        {"empty", QByteArray(), QString()},
        {"a declaration only", "<?xml version=\"1.0\"?>", QString()},
        {"broken before the root", "<?xml version=\"1.0\"?><!-- -- --><MQRVDoc/>", QString()},
        {"binary", QByteArray("\x00\x01\xFF\xFE\x00<\x00", 7), QString()},
        {"root beyond the scan", "<!--" + QByteArray(int(TXMLDocument::MaxRootScanBytes), 'c') + "--><MQRVDoc/>",
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RootOf(c.Bytes), c.Root);
    }
}

TEST(XMLDocumentRoot, FilesOfDocumentsAndOfOtherKinds)
{
    TTempFolder t;
    TMQXML saved;
    saved.New();
    saved.XSLStyleSheetFile = QString();
    const QString document = t.File(QStringLiteral("Saved.xml"));
    ASSERT_TRUE(saved.Save(document, true, false));
    EXPECT_TRUE(IsMQRVDocFile(document));

    const QString text = t.File(QStringLiteral("notes.txt"));
    ASSERT_TRUE(WriteFile(text, "MQRVDoc\n"));
    EXPECT_FALSE(IsMQRVDocFile(text));
    EXPECT_FALSE(IsMQRVDocFile(t.File(QStringLiteral("Missing.xml"))));
    EXPECT_FALSE(IsMQRVDocFile(t.Path()));
    EXPECT_FALSE(IsMQRVDocFile(QString()));
    // A link is what it leads to.
    const QString link = t.File(QStringLiteral("Link.xml"));
    ASSERT_TRUE(QFile::link(document, link));
    EXPECT_TRUE(IsMQRVDocFile(link));
    // A pipe nobody writes to is refused at once.
    const QString pipe = t.File(QStringLiteral("Pipe.xml"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_FALSE(IsMQRVDocFile(pipe));
    // Larger than any document may be (a sparse file).
    const QString huge = t.File(QStringLiteral("Huge.xml"));
    ASSERT_TRUE(WriteFile(huge, "<MQRVDoc>"));
    ASSERT_TRUE(QFile::resize(huge, TXMLDocument::MaxDocumentBytes + 1));
    EXPECT_FALSE(IsMQRVDocFile(huge));
}

// The name a snapshot or backup keeps of its document, read up to the
// root's start tag: as the tree reads it (UTF-16 and references included),
// empty when the root has none, nothing for a text that is no XML. A copy
// is another document's when that name's file name is another, or there is
// none; a copy that is missing or no document is not told.
TEST(XMLDocumentRoot, NameKeptInTheRootOfACopy)
{
    auto scan = [](const QByteArray& Bytes) {
        QBuffer b;
        b.setData(Bytes);
        b.open(QIODevice::ReadOnly);
        return TXMLDocument::RootNameAndAttribute(b, QStringLiteral("FileName"));
    };
    const QString decl = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
    const auto kept = scan(Utf16(decl + QStringLiteral("<MQRVDoc Version=\"2.0\" FileName=\"/d/A &amp; B &#228;.xml\">"
                                                        "<KQ/></MQRVDoc>"),
                                 QStringConverter::Utf16LE));
    EXPECT_EQ(kept.first, QStringLiteral("MQRVDoc"));
    EXPECT_EQ(kept.second, QStringLiteral("/d/A & B \u00e4.xml"));
    EXPECT_EQ(scan("<MQRVDoc Version=\"2.0\"/>"), std::make_pair(QStringLiteral("MQRVDoc"), QString()));
    EXPECT_EQ(scan("no xml"), std::make_pair(QString(), QString()));

    TTempFolder tmp;
    TMQXML d;
    d.New();
    const QString own = tmp.File("Oil 2.5kV");
    ASSERT_TRUE(d.Save(own, true, false));
    EXPECT_FALSE(TMQXML::IsCopyOfAnother(own, own));
    EXPECT_FALSE(TMQXML::IsCopyOfAnother(own, tmp.File("elsewhere/Oil 2.5kV")));  // same name, moved
    EXPECT_TRUE(TMQXML::IsCopyOfAnother(own, tmp.File("Oil 2.6kV")));
    ASSERT_TRUE(WriteFile(tmp.File("nameless.xml"), "<MQRVDoc Version=\"2.0\"/>"));
    EXPECT_TRUE(TMQXML::IsCopyOfAnother(tmp.File("nameless.xml"), own));
    ASSERT_TRUE(WriteFile(tmp.File("cut.xml"), "<MQRVD"));
    EXPECT_FALSE(TMQXML::IsCopyOfAnother(tmp.File("cut.xml"), own));
    EXPECT_FALSE(TMQXML::IsCopyOfAnother(tmp.File("missing.xml"), own));
}

// A file copied or renamed outside the program, or set aside by it
// ("Unnamed Test 1.xml" of a "New Test.xml"), keeps the name it was saved
// under in its root: its snapshot and backup in its own companion folder are
// still its own. "No" goes back to the last save, the next explicit save
// removes a stale snapshot, and a missing file loads from its own backup.
TEST(XMLDocumentRoot, ACopyUnderAnotherNameOwnsItsSnapshot)
{
    for (const auto& [saved, copied] : {std::pair{"Oil A.xml", "Oil B.xml"}, {"New Test.xml", "Unnamed Test 1.xml"},
                                        {"Oil 2.5kV.xml", "Oil 2.6kV.xml"}}) {
        SCOPED_TRACE(copied);
        TTempFolder tmp;
        const QString from = tmp.File(QString::fromUtf8(saved));
        const QString file = tmp.File(QString::fromUtf8(copied));
        {
            TMQXML d;
            d.New();
            TMQXML::SetChildStr(d.DUTGeneral(), "SampleId", "saved");
            ASSERT_TRUE(d.Save(from, true, false));
        }
        ASSERT_TRUE(QFile::copy(from, file));
        const QByteArray lastSave = ReadAll(file);
        TMQXML d;
        ASSERT_TRUE(d.Load(file));
        TMQXML::SetChildStr(d.DUTGeneral(), "SampleId", "row 1");
        ASSERT_TRUE(d.Save(file, true, true));
        TMQXML::SetChildStr(d.DUTGeneral(), "SampleId", "row 2");
        ASSERT_TRUE(d.Save(file, true, true));
        ASSERT_TRUE(d.HasSaveFile());
        EXPECT_FALSE(TMQXML::IsCopyOfAnother(d.GetSaveFile(), file)) << "its own snapshot";
        EXPECT_FALSE(TMQXML::IsCopyOfAnother(d.GetBackupFile(), file)) << "its own backup";
        // A missing file comes back from its own backup.
        const QByteArray written = ReadAll(file);
        ASSERT_TRUE(QFile::remove(file));
        TMQXML back;
        EXPECT_TRUE(back.Load(file));
        EXPECT_EQ(TMQXML::GetChildStr(back.DUTGeneral(), "SampleId"), "row 1");
        ASSERT_TRUE(WriteFile(file, written));
        // "No": the last save again, and no snapshot left.
        EXPECT_TRUE(d.AbandonChanges());
        EXPECT_EQ(ReadAll(file), lastSave);
        EXPECT_FALSE(d.HasSaveFile());
        // A stale snapshot goes with the next explicit save.
        TMQXML::SetChildStr(d.DUTGeneral(), "SampleId", "row 3");
        ASSERT_TRUE(d.Save(file, true, true));
        ASSERT_TRUE(d.HasSaveFile());
        ASSERT_TRUE(d.Save(file, true, false));
        EXPECT_FALSE(d.HasSaveFile());
        EXPECT_FALSE(QFileInfo::exists(d.GetBackupFile()));
    }
}
