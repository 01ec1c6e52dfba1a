#pragma once
// The root element "MQRVDoc" of a measurement document, its creation, its
// parsing and the conversion of documents of the old layout.
#include "document/XMLKQ.h"
#include "document/XMLMQBase.h"
#include "document/XMLSections.h"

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
    TXMLDUTGeneralType DUTGeneral() const { return Child<TXMLDUTGeneralType>(QStringLiteral("DUTGeneral")); }
    TXMLDUTTrafoDataType DUTTrafoData() const { return Child<TXMLDUTTrafoDataType>(QStringLiteral("DUTTrafoData")); }
    XMLTTR::TXMLTTRType TTR() const { return Child<XMLTTR::TXMLTTRType>(QStringLiteral("TTR")); }
    XMLKQ::TXMLKQType KQ() const { return Child<XMLKQ::TXMLKQType>(QStringLiteral("KQ")); }
    XML6351::TXML6351Type XML6351() const { return Child<XML6351::TXML6351Type>(QStringLiteral("XML6351")); }
};

// A new document: root "MQRVDoc" with "Version" = "2.0".
TXMLMQRVDocType NewMQRVDoc();
// Parses a file and binds its root; EXMLDocError for a parser error or a root
// of another name.
TXMLMQRVDocType LoadMQRVDoc(const QString& FileName);
TXMLMQRVDocType LoadMQRVDocFromBytes(const QByteArray& Bytes, const QString& SourceName = QString());
// A regular file whose XML root element is "MQRVDoc", told by reading up to
// the root's start tag (TXMLDocument::RootElementName); nothing is loaded. A
// file that cannot be read, is no regular file (a folder, a pipe, a device)
// or is larger than a document may be is none.
bool IsMQRVDocFile(const QString& FileName);
// The root of the old layout ("TTavin6390Doc") converted; any other root as it is.
TXMLMQRVDocType ConvertOldDocument(const TXMLMQRVDocType& Root);
