#pragma once
// USB drive detection for the file manager: it tells its owner when a USB
// stick arrives or leaves and names the folder to copy documents to.
//
// TUSBDriveRules is the drive-letter logic of a machine with lettered drives,
// fed a drive list and device events (kept for its tests and for such
// machines). TUSBDriveDetect is the component of this machine: it polls the
// mounted volumes every 2 s and reports the first removable one as the USB
// target, its mount path standing for the drive root. Main thread only.
#include "platform/Component.h"
#include "platform/Events.h"
#include "platform/MountedVolumes.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

// Drive types of a drive list.
enum TDriveType : uint8_t { dtUnknown = 0, dtNoRoot = 1, dtRemovable = 2, dtFixed = 3, dtRemote = 4, dtCDROM = 5, dtRAMDisk = 6 };

struct TDriveEntry {
    QString Root;  // "E:\"
    TDriveType Type = dtUnknown;
};

// Device-change events and device types of the broadcasts.
constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr uint32_t DBT_DEVTYP_VOLUME = 2;
constexpr uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;

class TUSBDriveRules {
public:
    // The drive list's room (characters); a longer list throws.
    static constexpr int DriveStringsRoom = 258;

    // The root of the first removable drive at the third or later place of
    // the list ("E:\"), empty when there is none; refreshes LastFixedDrive.
    // Throws std::runtime_error when the list does not fit the room.
    QString FindUSBDrive(const std::vector<TDriveEntry>& Drives);
    // One device-change broadcast: the event, the record's device type and,
    // for a volume, its unit mask (bit 0 = drive A).
    void DeviceChange(uint32_t Event, uint32_t DeviceType, uint32_t UnitMask = 0);

    QString Drive;           // root after a scan, "F:" after a volume arrival, empty after a removal
    QString LastFixedDrive;  // letter of the last removable or fixed drive of the last scan
    bool Arrived = false;
    TNotifyEvent OnUSBArrival, OnUSBRemove;
    TComponent* Sender = nullptr;
};

class TUSBDriveDetect : public TComponent {
public:
    static constexpr int PollInterval = 2000;
    using TVolumeSource = std::function<std::vector<TMountedVolume>()>;

    // Volumes: the mounted volumes (unset: the machine's).
    explicit TUSBDriveDetect(TComponent* AOwner = nullptr, TVolumeSource Volumes = {});
    QString ClassName() const override { return QStringLiteral("TUSBDriveDetect"); }

    // The mount path of the first removable mounted volume ("/media/stick/"),
    // empty when there is none.
    QString FindUSBDrive();
    // One poll: an arrival or removal of a removable volume raises the events.
    void Poll();

    QString Drive() const { return FDrive; }
    bool Arrived() const { return FArrived; }
    TNotifyEvent OnUSBArrival, OnUSBRemove;
    QTimer Timer;

private:
    TVolumeSource FVolumes;
    QObject FContext;
    QString FDrive;
    bool FArrived = false;
    std::vector<QString> FRemovable;  // roots seen removable at the last poll
};
