#include "remote/RemoteDocumentFiles.h"

#include "core/WinTools.h"
#include "document/XMLMQRVDoc.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Something lies there: a file, a folder, a link (even one leading nowhere).
bool LiesThere(const QString& Path)
{
    const QFileInfo fi(Path);
    return fi.exists() || fi.isSymLink();
}

// The names a save of Name writes or deletes besides Name itself, formed as
// the document forms them: the companion folder is the folder part and the
// title, the backup, snapshot and report carry the title.
struct TSaveCompanions {
    QString Temp, Backup, Snapshot, Report, ReportTemp;
    explicit TSaveCompanions(const QString& Name)
    {
        const QString folder = ExtractFilePathOf(Name) + ExtractFileTitle(Name, false) + QLatin1Char('/');
        const QString title = folder + ExtractFileTitle(Name, true);
        Temp = Name + QStringLiteral(".~tmp");
        Backup = title + QStringLiteral(".~xml");
        Snapshot = title + QStringLiteral(".save");
        Report = title + QStringLiteral(".html");
        ReportTemp = Report + QStringLiteral(".~tmp");
    }
};

// Cleaned as the name reads ("." and ".." parts and doubled "/" taken out,
// without asking the file system). Above the root there is nothing: "/.."
// is "/" (the cleaning keeps ".." that go above it).
QString CleanedPath(const QString& Path)
{
    QString p = QDir::cleanPath(Path);
    while (p.startsWith(QLatin1String("/../")))
        p.remove(0, 3);
    if (p == QLatin1String("/.."))
        p = QStringLiteral("/");
    return p;
}

}  // namespace

bool HasControlCharacter(const QString& Name)
{
    for (const QChar c : Name)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

bool RemoteNameIsRelative(const QString& Name)
{
    if (HasControlCharacter(Name))
        return false;
    const QString name = Name.trimmed();
    return !name.isEmpty() && QFileInfo(name).isRelative();
}

QString RemoteDocumentPath(const QString& Name, const QString& DataFolder)
{
    if (HasControlCharacter(Name))
        return Name;
    const QString name = Name.trimmed();
    if (!RemoteNameIsRelative(name))
        return name.isEmpty() ? name : CleanedPath(name);
    if (DataFolder.isEmpty())
        return name;
    QString folder = DataFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // Cleaned as the name reads: "Sub/../x.xml" is <data folder>/x.xml, also
    // when there is no "Sub"; "../x.xml" lies beside the data folder.
    return CleanedPath(folder + name);
}

bool RemoteMaySaveTo(const QString& Name)
{
    if (HasControlCharacter(Name))
        return false;
    const QString name = Name.trimmed();
    const QFileInfo fi(name);
    // A title before the extension, as the save dialogs want it: "..xml"
    // would be a hidden file whose companion folder is its own folder.
    if (!fi.fileName().endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) || !HasFileTitle(fi.fileName()))
        return false;
    const TSaveCompanions files(name);
    if (LiesThere(files.Temp) || LiesThere(files.ReportTemp))
        return false;
    // A new document gets companions of its own: never a file's name nor
    // another document's folder.
    if (!LiesThere(name))
        return CompanionFolderRefusal(name).isEmpty() && !LiesThere(files.Backup) && !LiesThere(files.Snapshot) &&
               !LiesThere(files.Report);
    return IsMQRVDocFile(name) && (!LiesThere(files.Backup) || IsMQRVDocFile(files.Backup));
}

bool RemoteMayLoad(const QString& Name) { return !HasControlCharacter(Name) && IsMQRVDocFile(Name); }
