// Fuzz target of the measurement document reader: the bytes are loaded as a
// document file (with the old-layout conversion), read through the bindings
// and the lookups, saved compact and indented, and each saved file must load
// to the same tree.
#include "document/MQXML.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

const QString& Folder()
{
    static const QString dir = [] {
        const QString d = QDir::tempPath() + QStringLiteral("/kq_document_fuzz_%1/").arg(::getpid());
        QDir().mkpath(d);
        return d;
    }();
    return dir;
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

    for (bool reformat : {false, true}) {
        const QString saved = Folder() + QStringLiteral("saved.xml");
        doc.Save(saved, reformat, false);
        TMQXML again;
        if (!again.Load(saved) || again.XML() != doc.XML())
            std::abort();
    }
    return 0;
}
