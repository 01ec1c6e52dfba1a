#include "app/KQDocInit.h"

#include "core/WinTools.h"
#include "document/MQXML.h"
#include "document/XMLMQRVDoc.h"
#include "platform/FormatSettings.h"

#include <QFile>

#include <exception>

const QString KQNewTestName = QStringLiteral("New Test");
const QString KQKeptTestName = QStringLiteral("Unnamed Test 1");

bool StartupDocumentIsNew(const TMQXML& Doc)
{
    return Doc.FileName().trimmed().isEmpty() || Doc.KQ().Name().trimmed().isEmpty();
}

bool InitStartupDocument(TMQXML& Doc, const QString& DataFolder, const QString& SWVersion)
{
    const bool made = StartupDocumentIsNew(Doc);
    if (made) {
        Doc.New();
        Doc.SetFileName(DataFolder + KQNewTestName + Doc.XMLFileExtension);
        Doc.KQ().SetName(KQNewTestName);
    }
    const XMLKQ::TXMLSetupType setup = Doc.KQ().Setup();
    setup.SWVersion().SetValue(SWVersion);
    setup.DateFormat().SetValue(FormatSettings().ShortDateFormat);
    setup.TimeFormat().SetValue(FormatSettings().LongTimeFormat);
    return made;
}

namespace {

// The results tables of a document: the C tan delta page's (also under its
// old element name) and the DC page's.
const char* const SResultGrids[] = {"KQ/MeasData/Grid", "KQ/MeasData/TGrid", "XML6351/DCResistivity/MeasData/Grid"};

bool GridHoldsRows(const TXMLNode& Grid)
{
    if (!Grid)
        return false;
    for (const TXMLNode& row : Grid.ChildElements(QStringLiteral("R")))
        for (int i = 0; i < row.AttributeCount(); ++i)
            if (row.AttributeName(i).startsWith(QLatin1Char('C')) && !row.AttributeValue(i).trimmed().isEmpty())
                return true;
    return false;
}

}  // namespace

bool DocumentFileHoldsRows(const QString& FileName)
{
    if (!QFile::exists(FileName))
        return false;
    try {
        const TXMLMQRVDocType root = LoadMQRVDoc(FileName);
        for (const char* path : SResultGrids)
            if (GridHoldsRows(TMQXML::GetXMLNode(root, QString::fromLatin1(path), false)))
                return true;
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

QString SetAsideEarlierNewTest(const QString& DataFolder, const QString& Extension, bool* Failed)
{
    if (Failed)
        *Failed = false;
    const QString file = DataFolder + KQNewTestName + Extension;
    if (!DocumentFileHoldsRows(file))
        return QString();
    const QString kept = UniqueFileName(DataFolder + KQKeptTestName + Extension);
    // A file that cannot be renamed (another program holds it) is copied.
    if (!QFile::rename(file, kept) && !QFile::copy(file, kept)) {
        if (Failed)
            *Failed = true;
        return QString();
    }
    return kept;
}
