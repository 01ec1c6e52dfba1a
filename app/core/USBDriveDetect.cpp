/*
 * Finds removable drives and raises arrival and removal events in two independent ways. The rules
 * class works on a drive list and device broadcasts handed to it. The component compares the
 * removable mount paths of each timer poll with those of the poll before, and the differences
 * become events.
 */
#include "app/core/USBDriveDetect.h"

#include <algorithm>
#include <stdexcept>

// --- the drive-letter rules ---------------------------------------------------------

QString TUSBDriveRules::FindUSBDrive(const std::vector<TDriveEntry>& Drives)
{
    // The list as the system returns it: each root with its terminating zero.
    int length = 0;
    for (const TDriveEntry& d : Drives)
        length += int(d.Root.size()) + 1;
    if (length == 0)
        return QString();
    // A root such as "E:\" counts 4 with its terminator, so 64 of them make 256 and fit, while 65
    // make 260 and throw. LastFixedDrive is then still unchanged.
    if (length > DriveStringsRoom)
        throw std::runtime_error("Not enough storage is available to process this command.");
    // The first entry's letter is the fallback for a list with no removable or fixed drive.
    LastFixedDrive = Drives.front().Root.left(1);
    for (const TDriveEntry& d : Drives)
        if (d.Type == dtRemovable || d.Type == dtFixed)
            LastFixedDrive = d.Root.left(1);
    int position = 0;
    for (const TDriveEntry& d : Drives) {
        // Drives of every type count towards the position, so removable drives in the first two
        // places are passed over.
        ++position;
        if (d.Type == dtRemovable && position >= 3)
            return d.Root.left(1) + QStringLiteral(":\\");
    }
    return QString();
}

void TUSBDriveRules::DeviceChange(uint32_t Event, uint32_t DeviceType, uint32_t UnitMask)
{
    if (Event == DBT_DEVICEARRIVAL) {
        if (DeviceType == DBT_DEVTYP_VOLUME) {
            Drive.clear();
            // The lowest set bit wins: mask 0x60 has bits 5 and 6 set and gives "F:".
            for (int bit = 0; bit < 26; ++bit)
                if (UnitMask & (1u << bit)) {
                    Drive = QString(QChar(char16_t(u'A' + bit))) + QLatin1Char(':');
                    break;
                }
        } else if (DeviceType == DBT_DEVTYP_DEVICEINTERFACE) {
            Arrived = true;
        }
        // A volume arrival raises the event only once an interface arrival has set Arrived; before
        // that it just records Drive.
        if (Arrived && OnUSBArrival)
            OnUSBArrival(Sender);
    } else if (Event == DBT_DEVICEREMOVECOMPLETE) {
        Drive.clear();
        if (DeviceType == DBT_DEVTYP_DEVICEINTERFACE && OnUSBRemove) {
            Arrived = false;
            OnUSBRemove(Sender);
        }
    }
}

// --- the component over the mounted volumes ---------------------------------------------

TUSBDriveDetect::TUSBDriveDetect(TComponent* AOwner, TVolumeSource Volumes)
    : TComponent(AOwner), FVolumes(Volumes ? std::move(Volumes) : TVolumeSource(&MountedVolumes))
{
    FArrived = false;
    // Volumes mounted at the start are recorded as known, so the first poll does not report them
    // as arrivals, though Drive() already names the first one.
    for (const TMountedVolume& v : FVolumes())
        if (v.Removable)
            FRemovable.push_back(v.Root);
    FDrive = FindUSBDrive();
    Timer.setInterval(PollInterval);
    QObject::connect(&Timer, &QTimer::timeout, &FContext, [this] { Poll(); });
    Timer.start();
}

QString TUSBDriveDetect::FindUSBDrive()
{
    for (const TMountedVolume& v : FVolumes())
        if (v.Removable)
            return v.Root;
    return QString();
}

void TUSBDriveDetect::Poll()
{
    std::vector<QString> now;
    for (const TMountedVolume& v : FVolumes())
        if (v.Removable)
            now.push_back(v.Root);
    auto contains = [](const std::vector<QString>& l, const QString& r) {
        return std::find(l.begin(), l.end(), r) != l.end();
    };
    std::vector<QString> gone, come;
    for (const QString& r : FRemovable)
        if (!contains(now, r))
            gone.push_back(r);
    for (const QString& r : now)
        if (!contains(FRemovable, r))
            come.push_back(r);
    // The new list is stored before any handler runs, so a poll started from within a handler does
    // not report the same changes again.
    FRemovable = now;
    // Removals go first, so when one stick replaces another between two polls, FDrive ends as the
    // new path and not empty.
    for (size_t i = 0; i < gone.size(); ++i) {
        FDrive.clear();
        if (OnUSBRemove) {
            FArrived = false;
            OnUSBRemove(this);
        }
    }
    for (const QString& r : come) {
        FArrived = true;
        FDrive = r;
        if (OnUSBArrival)
            OnUSBArrival(this);
    }
}
