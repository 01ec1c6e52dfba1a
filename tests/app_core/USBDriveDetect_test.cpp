// USB drive detection: the drive-letter rules fed drive lists and device
// events, and the component over an injected list of mounted volumes.
#include "app/core/USBDriveDetect.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Two layers are exercised here: TUSBDriveRules, which works on drive letters and device events,
// and TUSBDriveDetect, which polls a list of mounted volumes. The rules keep state between events,
// so the steps of an event test build on each other and their order matters. The component takes
// its list from an injected function, which lets a test add or remove a volume and then call Poll
// by hand. Drives builds list entries with roots such as "E:\" from bare letters.
std::vector<TDriveEntry> Drives(std::initializer_list<std::pair<char, TDriveType>> l)
{
    std::vector<TDriveEntry> r;
    for (auto [letter, type] : l)
        r.push_back({QString(QLatin1Char(letter)) + QStringLiteral(":\\"), type});
    return r;
}

}  // namespace

TEST(USBDriveRules, DriveLists)
{
    struct Case {
        const char* Name;
        std::vector<TDriveEntry> List;
        const char* Usb;
        const char* LastFixed;
    };
    // Position in the list decides, not the letter: a removable drive counts only from index 2 on.
    // E is taken at index 3 in the first list but passed over at index 1 in the third. In these
    // lists LastFixedDrive is the letter of the last entry that is not dtRemote, whatever its
    // type, so it can be a removable drive or a CD.
    const Case cases[] = {
        {"A removable, C fixed, D CD, E removable",
         Drives({{'A', dtRemovable}, {'C', dtFixed}, {'D', dtCDROM}, {'E', dtRemovable}}), "E:\\", "E"},
        {"A removable and C fixed only", Drives({{'A', dtRemovable}, {'C', dtFixed}}), "", "C"},
        {"the second place is never taken", Drives({{'C', dtFixed}, {'E', dtRemovable}, {'F', dtRemote}}), "", "E"},
        {"first removable at the third place or later",
         Drives({{'C', dtFixed}, {'D', dtCDROM}, {'F', dtRemovable}, {'G', dtRemovable}}), "F:\\", "G"},
        {"no removable or fixed drive", Drives({{'D', dtCDROM}, {'Z', dtRemote}}), "", "D"},
        {"empty list", {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh object per case keeps LastFixedDrive from carrying over from the previous list.
        TUSBDriveRules r;
        EXPECT_EQ(r.FindUSBDrive(c.List), QString::fromLatin1(c.Usb));
        EXPECT_EQ(r.LastFixedDrive, QString::fromLatin1(c.LastFixed));
    }
    // 64 entries need 257 characters; 65 do not fit.
    std::vector<TDriveEntry> many(64, TDriveEntry{QStringLiteral("X:\\"), dtFixed});
    TUSBDriveRules r;
    EXPECT_NO_THROW(r.FindUSBDrive(many));
    many.push_back({QStringLiteral("Y:\\"), dtFixed});
    EXPECT_THROW(r.FindUSBDrive(many), std::runtime_error);
}

TEST(USBDriveRules, DeviceEvents)
{
    TUSBDriveRules r;
    int arrivals = 0, removals = 0;
    r.OnUSBArrival = [&](TComponent*) { ++arrivals; };
    // A volume before any device interface: the drive, no event.
    r.DeviceChange(DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, 1u << 5);
    EXPECT_EQ(r.Drive, QStringLiteral("F:"));
    EXPECT_EQ(arrivals, 0);
    // The device interface sets Arrived and reports at once; from here on, volume arrivals report
    // too.
    r.DeviceChange(DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_TRUE(r.Arrived);
    EXPECT_EQ(arrivals, 1);
    // Bits 4 and 7 are E and H; the lowest set bit names the drive.
    r.DeviceChange(DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, (1u << 4) | (1u << 7));
    EXPECT_EQ(r.Drive, QStringLiteral("E:"));
    EXPECT_EQ(arrivals, 2);
    // Bit 26 has no letter, so Drive becomes empty, yet the arrival is still counted as the third.
    r.DeviceChange(DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, 1u << 26);  // beyond Z
    EXPECT_EQ(r.Drive, QString());
    // A removal without a handler clears the drive but keeps Arrived.
    r.DeviceChange(DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, 1u << 6);
    r.DeviceChange(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_EQ(r.Drive, QString());
    EXPECT_TRUE(r.Arrived);
    r.DeviceChange(DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, 1u << 6);
    // One interface arrival and four volume arrivals since then make five. The last one counted
    // because Arrived survived the removal without a handler.
    EXPECT_EQ(arrivals, 5);
    // With a handler the removal ends Arrived; another event changes nothing.
    r.OnUSBRemove = [&](TComponent*) { ++removals; };
    // Only the removal of the device interface ends Arrived; a volume's removal is ignored, even
    // with a handler set.
    r.DeviceChange(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME);
    EXPECT_TRUE(r.Arrived);
    EXPECT_EQ(removals, 0);
    r.DeviceChange(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_FALSE(r.Arrived);
    EXPECT_EQ(removals, 1);
    r.DeviceChange(0x0007, DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_FALSE(r.Arrived);
    r.DeviceChange(DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, 1u);
    EXPECT_EQ(arrivals, 5);  // no device interface: no event
}

TEST(USBDriveDetect, RemovableVolumesArriveAndLeave)
{
    std::vector<TMountedVolume> volumes{{QStringLiteral("/"), QStringLiteral("/dev/sda1"), false}};
    // The list is captured by reference, so later edits of volumes are what the next Poll sees.
    // The timer needs a running event loop to fire, so only the explicit Poll calls advance the
    // state here.
    TUSBDriveDetect d(nullptr, [&] { return volumes; });
    EXPECT_EQ(d.Timer.interval(), 2000);
    EXPECT_TRUE(d.Timer.isActive());
    EXPECT_EQ(d.FindUSBDrive(), QString());
    EXPECT_EQ(d.Drive(), QString());
    QStringList events;
    d.OnUSBArrival = [&](TComponent* s) {
        EXPECT_EQ(s, &d);
        // The handler reads Drive, so the component must set it before it raises the arrival.
        events << QStringLiteral("in ") + d.Drive();
    };
    d.OnUSBRemove = [&](TComponent*) { events << QStringLiteral("out"); };
    d.Poll();  // none
    EXPECT_TRUE(events.isEmpty());
    volumes.push_back({QStringLiteral("/media/op/STICK/"), QStringLiteral("/dev/sdb1"), true});
    d.Poll();
    EXPECT_EQ(events, QStringList{QStringLiteral("in /media/op/STICK/")});
    EXPECT_TRUE(d.Arrived());
    // The stick is second in the list and still found: the third-place rule for drive letters does
    // not apply to mounted volumes.
    EXPECT_EQ(d.FindUSBDrive(), QStringLiteral("/media/op/STICK/"));
    d.Poll();  // unchanged: nothing
    EXPECT_EQ(events.size(), 1);
    // Only the stick goes; the fixed root volume stays, so the removal is detected without the
    // list becoming empty.
    volumes.erase(volumes.begin() + 1);
    d.Poll();
    EXPECT_EQ(events.last(), QStringLiteral("out"));
    EXPECT_FALSE(d.Arrived());
    EXPECT_EQ(d.Drive(), QString());
    EXPECT_EQ(d.FindUSBDrive(), QString());
}

TEST(USBDriveDetect, StickPresentAtCreation)
{
    const std::vector<TMountedVolume> volumes{{QStringLiteral("/"), QStringLiteral("/dev/sda1"), false},
                                              {QStringLiteral("/run/media/k/A/"), QStringLiteral("/dev/sdc1"), true},
                                              {QStringLiteral("/run/media/k/B/"), QStringLiteral("/dev/sdd1"), true}};
    TUSBDriveDetect d(nullptr, [&] { return volumes; });
    // Of two removable volumes the first in the list is used. It is known from construction on,
    // but Arrived stays false because nothing was plugged in since then.
    EXPECT_EQ(d.Drive(), QStringLiteral("/run/media/k/A/"));
    EXPECT_FALSE(d.Arrived());
    int events = 0;
    d.OnUSBArrival = [&](TComponent*) { ++events; };
    d.Poll();
    EXPECT_EQ(events, 0);  // already there
}

// The removable flag of a disk and of its partitions, from a sysfs-like tree.
TEST(USBDriveDetect, RemovableFlagOfBlockDevices)
{
    TTempFolder t;
    QDir root(t.Path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("devices/sdb/sdb1")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("devices/sda/sda1")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("block")));
    // The file is closed when the lambda returns, so its content is on disk before the flag is
    // read.
    auto write = [&](const QString& f, const char* v) {
        QFile file(root.filePath(f));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(v);
    };
    // The flag exists only in the disk's directory, not in that of its partition, and ends with a
    // newline that the reader has to accept.
    write(QStringLiteral("devices/sdb/removable"), "1\n");
    write(QStringLiteral("devices/sda/removable"), "0\n");
    for (const char* n : {"sdb", "sda"}) {
        const QString name = QString::fromLatin1(n);
        QFile::link(root.filePath(QStringLiteral("devices/") + name), root.filePath(QStringLiteral("block/") + name));
        const QString part = name + QLatin1Char('1');
        // The partition's link leads into the disk's directory, block/sdb1 to devices/sdb/sdb1, so
        // the disk's flag is found one level above the link's target.
        QFile::link(root.filePath(QStringLiteral("devices/") + name + QLatin1Char('/') + part),
                    root.filePath(QStringLiteral("block/") + part));
    }
    const QString sys = root.filePath(QStringLiteral("block"));
    EXPECT_TRUE(IsRemovableBlockDevice(QStringLiteral("/dev/sdb"), sys));
    EXPECT_TRUE(IsRemovableBlockDevice(QStringLiteral("/dev/sdb1"), sys));
    EXPECT_FALSE(IsRemovableBlockDevice(QStringLiteral("/dev/sda1"), sys));
    // A device without an entry in the tree and a source that is no device path both count as not
    // removable.
    EXPECT_FALSE(IsRemovableBlockDevice(QStringLiteral("/dev/sdz1"), sys));
    EXPECT_FALSE(IsRemovableBlockDevice(QStringLiteral("tmpfs"), sys));
    // The machine's own list reads without failing; every root ends in "/".
    for (const TMountedVolume& v : MountedVolumes())
        EXPECT_TRUE(v.Root.endsWith(QLatin1Char('/'))) << v.Root.toStdString();
}
