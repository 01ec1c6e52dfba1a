#pragma once
// The root element "MQRVDoc" of a measurement document, its creation, its
// parsing and the conversion of documents of the old layout.
#include "document/XMLKQ.h"
#include "document/XMLMQBase.h"

class TXMLMQRVDocType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    static const std::vector<TXMLRegistration>& Registrations();

    QString GetName() const { return AttrText(QStringLiteral("Name")); }
    void SetName(const QString& v) const { SetAttrText(QStringLiteral("Name"), v); }
    QString GetFileName() const { return AttrText(QStringLiteral("FileName")); }
    void SetFileName(const QString& v) const { SetAttrText(QStringLiteral("FileName"), v); }
    QString GetVersion() const { return AttrText(QStringLiteral("Version")); }
    void SetVersion(const QString& v) const { SetAttrText(QStringLiteral("Version"), v); }

    // The sections; reading one appends it when absent.
    TXMLNode DUTGeneral() const { return ChildNode(QStringLiteral("DUTGeneral")); }
    TXMLNode DUTTrafoData() const { return ChildNode(QStringLiteral("DUTTrafoData")); }
    TXMLNode TTR() const { return ChildNode(QStringLiteral("TTR")); }
    XMLKQ::TXMLKQType KQ() const { return Child<XMLKQ::TXMLKQType>(QStringLiteral("KQ")); }
    TXMLNode XML6351() const { return ChildNode(QStringLiteral("XML6351")); }
};

// A new document: root "MQRVDoc" with "Version" = "2.0".
TXMLMQRVDocType NewMQRVDoc();
// Parses a file and binds its root; EXMLDocError for a parser error or a root
// of another name.
TXMLMQRVDocType LoadMQRVDoc(const QString& FileName);
TXMLMQRVDocType LoadMQRVDocFromBytes(const QByteArray& Bytes, const QString& SourceName = QString());
// The root of the old layout ("TTavin6390Doc") converted; any other root as it is.
TXMLMQRVDocType ConvertOldDocument(const TXMLMQRVDocType& Root);
