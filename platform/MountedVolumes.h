#pragma once
// The mounted file systems of the machine and whether each lies on a
// removable block device (a USB stick, a card reader), read from the mount
// table (QStorageInfo) and the block devices' "removable" flag in sysfs.
#include <QString>

#include <vector>

struct TMountedVolume {
    QString Root;    // mount path with a trailing "/"
    QString Device;  // "/dev/sdb1"
    bool Removable = false;
    bool operator==(const TMountedVolume&) const = default;
};

// The ready, mounted volumes in the order of the mount table.
std::vector<TMountedVolume> MountedVolumes();

// True when the block device (a disk or one of its partitions) is marked
// removable below SysBlockRoot ("/sys/class/block" on the machine).
bool IsRemovableBlockDevice(const QString& Device, const QString& SysBlockRoot = QStringLiteral("/sys/class/block"));
