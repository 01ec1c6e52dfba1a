/*
 * Lists the valid, ready volumes that Qt reports and asks sysfs whether each one's device is
 * removable. The flag is looked for at the device's own entry first, then in the folder above its
 * resolved path, so /dev/sdb1 gets the answer of sdb.
 */
#include "platform/MountedVolumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

bool ReadsOne(const QString& File)
{
    QFile f(File);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.read(8).trimmed() == "1";
}

}  // namespace

bool IsRemovableBlockDevice(const QString& Device, const QString& SysBlockRoot)
{
    // Mount sources such as tmpfs or a network share have no block device, so they count as not
    // removable.
    if (!Device.startsWith(QStringLiteral("/dev/")))
        return false;
    const QString name = QFileInfo(Device).fileName();
    if (name.isEmpty() || name.contains(QLatin1String("..")))
        return false;
    const QString entry = SysBlockRoot + QLatin1Char('/') + name;
    if (ReadsOne(entry + QStringLiteral("/removable")))
        return true;
    // A partition carries no flag of its own: its disk is the folder above it.
    const QString disk = QFileInfo(entry).canonicalFilePath();
    // The canonical path is empty when sysfs has no entry of that name.
    if (disk.isEmpty())
        return false;
    return ReadsOne(QFileInfo(disk).path() + QStringLiteral("/removable"));
}

std::vector<TMountedVolume> MountedVolumes()
{
    std::vector<TMountedVolume> r;
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        if (!s.isValid() || !s.isReady())
            continue;
        TMountedVolume v;
        v.Root = s.rootPath();
        if (!v.Root.endsWith(QLatin1Char('/')))
            v.Root += QLatin1Char('/');
        v.Device = QString::fromLocal8Bit(s.device());
        v.Removable = IsRemovableBlockDevice(v.Device);
        r.push_back(v);
    }
    return r;
}
