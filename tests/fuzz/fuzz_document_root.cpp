// The root element of a file told without loading it (what a remote
// controller's SAVE and LOAD are checked with): any bytes, as a stream and
// as a file.
//
// Properties: never a crash or a wait; when the full parser takes the bytes,
// the root named is the root of its tree; the file check says "document"
// exactly when the root named is "MQRVDoc"; a shorter scan never names
// another root than the full one; the root's "FileName" the scan reads (the
// name a snapshot or backup keeps of its document) is the tree's, for text
// without a document type (whose entities only the tree replaces).
// fuzz-libs: document
#include "tests/fuzz/FuzzSupport.h"

#include "document/XMLDom.h"
#include "document/XMLMQRVDoc.h"

#include <libxml/tree.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

const QString& Folder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kq_document_root_fuzz_XXXXXX"));
    static const QString path = dir.path() + QLatin1Char('/');
    return path;
}

QString RootOf(const QByteArray& Bytes, qint64 MaxBytes)
{
    QBuffer b;
    b.setData(Bytes);
    b.open(QIODevice::ReadOnly);
    return TXMLDocument::RootElementName(b, MaxBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString root = RootOf(bytes, TXMLDocument::MaxRootScanBytes);

    QBuffer withName;
    withName.setData(bytes);
    withName.open(QIODevice::ReadOnly);
    const auto [named, kept] = TXMLDocument::RootNameAndAttribute(withName, QStringLiteral("FileName"));
    FUZZ_CHECK(named == root, QStringLiteral("with the name %1, without %2").arg(FuzzQuote(named), FuzzQuote(root)));
    try {
        const auto doc = TXMLDocument::Parse(bytes);
        const QString tree = doc->DocumentElement().NodeName();
        FUZZ_CHECK(root == tree, QStringLiteral("scan %1, tree %2").arg(FuzzQuote(root), FuzzQuote(tree)));
        if (!doc->Raw()->intSubset && !doc->Raw()->extSubset) {
            const QString inTree = doc->DocumentElement().Attribute(QStringLiteral("FileName"));
            FUZZ_CHECK(kept == inTree, QStringLiteral("scan %1, tree %2").arg(FuzzQuote(kept), FuzzQuote(inTree)));
        }
    } catch (const EXMLDocError&) {
        // Not a whole document: the scan may still name the root it began with.
    }

    // A scan cut short finds the same root or none.
    const QString cut = RootOf(bytes, qint64(size / 2));
    FUZZ_CHECK(cut.isEmpty() || cut == root, QStringLiteral("cut %1, whole %2").arg(FuzzQuote(cut), FuzzQuote(root)));

    const QString file = Folder() + QStringLiteral("input.xml");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(bytes);
    }
    FUZZ_CHECK(IsMQRVDocFile(file) == (root == QLatin1String("MQRVDoc")), FuzzQuote(root));
    return 0;
}
