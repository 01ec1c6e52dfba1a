/*
 * Creates, loads, recognises and converts documents whose root element is "MQRVDoc". Both loaders
 * parse first and then pass through Bind, which checks the root's name before a typed handle is
 * given out. IsMQRVDocFile makes the same name check on a file without loading it, and
 * ConvertOldDocument fills a new document while only reading the old one.
 */
#include "document/XMLMQRVDoc.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // The two-argument arg() fills both places in one pass, so a "%2" inside a file name is not
    // replaced.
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

bool IsMQRVDocFile(const QString& FileName)
{
    if (FileName.isEmpty())
        return false;
    // Opened without waiting (a pipe would block a plain open), then taken
    // only when it is a regular file.
    const int fd = ::open(QFile::encodeName(FileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // The checks run on the open descriptor rather than on the name, so they describe the very
    // file that is read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > TXMLDocument::MaxDocumentBytes) {
        ::close(fd);
        return false;
    }
    QFile f;
    // After a successful open f owns the descriptor and closes it; until then each exit has to
    // close it itself.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return TXMLDocument::RootElementName(f) == QLatin1String("MQRVDoc");
}

TXMLMQRVDocType ConvertOldDocument(const TXMLMQRVDocType& Root)
{
    const TXMLNode old = Root.FindChild(QStringLiteral("TTavin6390Doc"));
    if (!old)
        return Root;
    try {
        // All writing goes to this new document, so the handler below can hand back Root
        // unchanged.
        TXMLMQRVDocType n = NewMQRVDoc();
        RenameChildNode(old, n, QStringLiteral("TKQEUTDoc"), QStringLiteral("DUTGeneral"));
        const TXMLNode k = n.AddChild(QStringLiteral("KQ"));
        struct Step {
            const char* Old;
            const char* New;
        };
        for (const Step& s : {Step{"KQSetup", "Setup"}, Step{"TKQSequence", "Sequence"}, Step{"TKQMeasdata", "MeasData"}}) {
            const TXMLNode part = RenameChildNode(old, k, QLatin1String(s.Old), QLatin1String(s.New));
            // For example, "KQSetup" has just been copied to "KQ"/"Setup" together with its
            // "TGrid". This call drops that copied "TGrid" and adds a "Grid" filled from the
            // original, which is still in place under old. The check also skips a missing part,
            // for which part is null.
            if (const TXMLNode from = old.FindChild(QLatin1String(s.Old)))
                RenameChildNode(from, part, QStringLiteral("TGrid"), QStringLiteral("Grid"));
        }
        return n;
    } catch (const std::exception&) {
        return Root;
    }
}
