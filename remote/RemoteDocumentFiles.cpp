#include "remote/RemoteDocumentFiles.h"

#include "document/XMLMQRVDoc.h"

#include <QFileInfo>

bool RemoteMaySaveTo(const QString& Name)
{
    const QString name = Name.trimmed();
    const QFileInfo fi(name);
    if (!fi.fileName().endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) || fi.fileName().size() <= 4)
        return false;
    if (!fi.exists() && !fi.isSymLink())
        return true;
    return IsMQRVDocFile(name);
}

bool RemoteMayLoad(const QString& Name) { return IsMQRVDocFile(Name); }
