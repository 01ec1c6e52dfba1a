// Measurement documents: the bytes are loaded as a document file (with the
// old-layout conversion), read through the lookups and the section bindings,
// saved compact and indented.
//
// Properties: a file that is not a document raises EXMLDocError and nothing
// else; each saved file loads to the same tree.
// fuzz-libs: document
#include "tests/fuzz/FuzzSupport.h"

#include "document/MQXML.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

namespace {

// A folder of this process, removed when it ends.
const QString& Folder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kq_document_fuzz_XXXXXX"));
    static const QString path = dir.path() + QLatin1Char('/');
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = Folder() + QStringLiteral("input.xml");
    {
        QFile f(input);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    TMQXML doc;
    doc.XSLStyleSheetFile = QString();
    try {
        if (!doc.Load(input))
            return 0;
    } catch (const EXMLDocError&) {
        return 0;  // not a document: refused, as it must be
    }
    // Lookups that create nothing, then the bindings that create what they read.
    doc.HasKQ();
    doc.HasTTR();
    TMQXML::GetChildStr(doc.Data(), QStringLiteral("SampleId"));
    TMQXML::GetXMLNode(doc.Data(), QStringLiteral("XML6351/TestSetup/CellParams"), false);
    for (const TXMLNode& child : doc.Data().ChildNodes()) {
        int value = 0;
        ReadIntValueChild(child, QStringLiteral("Value"), value);
        FindChildrenByAttr(child, QStringLiteral("Limit"), QStringLiteral("Connection"), QStringLiteral("UST A"));
    }
    doc.IsFireWireFile();
    doc.IsTavinMicroFile();
    const XMLKQ::TXMLSequenceType seq = doc.KQ().Sequence();
    seq.CheckLimit(1, QStringLiteral("UST A"), QStringLiteral("tan delta"), QStringLiteral("1m"));
    seq.LimitCount(1, QStringLiteral("UST A"), QString());
    seq.Grid().RowCount();
    seq.Grid().ColCount();
    seq.Grid().Formula().FindByName(QStringLiteral("Formula_1"));
    doc.DUTGeneral().AuxTitleList().S(0);
    doc.DUTTrafoData().Count();
    doc.TTR().Analysis().JPEGFiles().Count();

    for (bool reformat : {false, true}) {
        const QString saved = Folder() + QStringLiteral("saved.xml");
        doc.Save(saved, reformat, false);
        TMQXML again;
        FUZZ_CHECK(again.Load(saved), QStringLiteral("the saved file is gone"));
        FUZZ_CHECK(again.XML() == doc.XML(),
                   QStringLiteral("saved %1\nloaded %2").arg(FuzzQuote(doc.XML()), FuzzQuote(again.XML())));
    }
    return 0;
}
