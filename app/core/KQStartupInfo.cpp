/*
 * Turns comma-separated version and identification texts into display text, and a model number
 * into a picture path. An empty string is the answer where there is nothing to show.
 */
#include "app/core/KQStartupInfo.h"

#include "core/StrTools.h"

#include <QFileInfo>

QString Lan2IOLabel(const QString& Lan2IOVersion)
{
    QString rest = Lan2IOVersion;
    QString field;
    QChar found;
    // Each pass overwrites field, so the fourth cut remains: "1,2,3,4,5" gives "6351-4".
    for (int i = 0; i < 4; ++i)
        field = CutTokenAny(rest, QStringLiteral(","), found);
    return QStringLiteral("6351-") + field;
}

QString DeviceIdLines(const QString& DeviceId)
{
    if (IsBlankStr(DeviceId))
        return QString();
    QString rest = DeviceId;
    QChar found;
    for (int i = 0; i < 3; ++i)
        CutTokenAny(rest, QStringLiteral(","), found);
    const qsizetype last = rest.lastIndexOf(QLatin1Char(','));
    if (last < 0)
        return QString();
    // Keeping the last comma gives the final line its break too: "a,b,c,d,e,f" leaves "d,e,f"
    // after three cuts, then "d,e,", then d and e on a line each.
    return rest.left(last + 1).replace(QLatin1Char(','), QLatin1Char('\n'));
}

QString ModelPictureFile(int Model)
{
    switch (Model) {
    case 6320: return QStringLiteral("About6320.bmp");
    case 6321: return QStringLiteral("About6320a.bmp");
    case 6350: return QStringLiteral("About6350.bmp");
    case 6360: return QStringLiteral("About6360.bmp");
    case 6390: return QStringLiteral("About6390.bmp");
    case 6391: return QStringLiteral("About6391.bmp");
    default: return QString();
    }
}

QString ModelPicturePath(const QString& ProgramFolder, int Model)
{
    const QString file = ModelPictureFile(Model);
    if (file.isEmpty())
        return QString();
    const QString path = ProgramFolder + file;
    // isFile is false for a folder of that name as well as for a missing file.
    return QFileInfo(path).isFile() ? path : QString();
}
