#include "document/XMLMQRVDoc.h"

const std::vector<TXMLRegistration>& TXMLMQRVDocType::Registrations()
{
    static const std::vector<TXMLRegistration> r = {{"DUTGeneral", "TXMLDUTGeneralType"},
                                                    {"DUTTrafoData", "TXMLDUTTrafoDataType"},
                                                    {"TTR", "TXMLTTRType"},
                                                    {"KQ", "TXMLKQType"},
                                                    {"XML6351", "TXML6351Type"}};
    return r;
}

TXMLMQRVDocType NewMQRVDoc()
{
    TXMLMQRVDocType root(TXMLDocument::Create(QStringLiteral("MQRVDoc"))->DocumentElement());
    root.SetVersion(QStringLiteral("2.0"));
    return root;
}

namespace {
TXMLMQRVDocType Bind(const TXMLDocumentPtr& doc, const QString& source)
{
    TXMLNode root = doc->DocumentElement();
    if (root.NodeName() != QLatin1String("MQRVDoc"))
        throw EXMLDocError(QStringLiteral("%1: the root element is \"%2\", not \"MQRVDoc\"")
                               .arg(source, root.NodeName()));
    return TXMLMQRVDocType(root);
}
}  // namespace

TXMLMQRVDocType LoadMQRVDoc(const QString& FileName)
{
    return Bind(TXMLDocument::ParseFile(FileName), FileName);
}

TXMLMQRVDocType LoadMQRVDocFromBytes(const QByteArray& Bytes, const QString& SourceName)
{
    return Bind(TXMLDocument::Parse(Bytes, SourceName), SourceName);
}

TXMLMQRVDocType ConvertOldDocument(const TXMLMQRVDocType& Root)
{
    const TXMLNode old = Root.FindChild(QStringLiteral("TTavin6390Doc"));
    if (!old)
        return Root;
    try {
        TXMLMQRVDocType n = NewMQRVDoc();
        RenameChildNode(old, n, QStringLiteral("TKQEUTDoc"), QStringLiteral("DUTGeneral"));
        const TXMLNode k = n.AddChild(QStringLiteral("KQ"));
        struct Step {
            const char* Old;
            const char* New;
        };
        for (const Step& s : {Step{"KQSetup", "Setup"}, Step{"TKQSequence", "Sequence"}, Step{"TKQMeasdata", "MeasData"}}) {
            const TXMLNode part = RenameChildNode(old, k, QLatin1String(s.Old), QLatin1String(s.New));
            if (const TXMLNode from = old.FindChild(QLatin1String(s.Old)))
                RenameChildNode(from, part, QStringLiteral("TGrid"), QStringLiteral("Grid"));
        }
        return n;
    } catch (const std::exception&) {
        return Root;
    }
}
