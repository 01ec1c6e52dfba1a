#include "app/KQDocInit.h"

#include "document/MQXML.h"
#include "platform/FormatSettings.h"

const QString KQNewTestName = QStringLiteral("New Test");

bool InitStartupDocument(TMQXML& Doc, const QString& DataFolder, const QString& SWVersion)
{
    const bool made = Doc.FileName().trimmed().isEmpty() || Doc.KQ().Name().trimmed().isEmpty();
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
