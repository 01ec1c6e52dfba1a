#pragma once
// The partial-discharge detector: a polling client of the detector's software,
// which answers text requests on a TCP port (by default on this PC). Each
// poll asks for the calibration state and the last peak and IEC charge
// values; a connection that is not there is tried again after the retry time.
//
// The polls run on a worker thread of the client (StartPolling); readers such
// as the block evaluation take the latest values with Values(), under a small
// lock, and never wait for the link. UpdateDevice is one poll: a call while
// another runs returns at once.
//
// A poll that could not read a charge never leaves an older one in its place:
// a field that is no number leaves that charge NaN, and a link error on the
// way (the link is closed, the next poll connects again) leaves both NaN and
// the status "Connecting..", whatever the calibration reply said.
#include "links/CommIFaceLAN.h"
#include "platform/Component.h"

#include <QByteArray>
#include <QString>

class TIniFile;

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

enum TDeviceStatus { devDisConnected, devConnecting, devNotCalibrated, devCalibrated };
// "Disconnected", "Connecting..", "Not Calibrated", "Calibrated".
QString DeviceStatusName(TDeviceStatus AStatus);

// --- replies (plain functions of the reply text) ---------------------------------
// "RemoteVersion=?": the reply bare or after its first "=", every "." removed,
// as a decimal integer; 0 when it is not one.
int32_t ParsePDMVersion(const QByteArray& Reply);
// "PDCalibrateLevel=?": calibrated when the first blank-delimited field after
// the first "=" is a number.
bool ParsePDMCalibrated(const QByteArray& Reply);
// "PDAllValues=?" / "PDAllLastPeakValues=?": after the first "=", the first
// field before the first "|" is the peak and the first field after it the IEC
// value, in picocoulombs; returned in coulombs, a field that is no finite
// number is missing.
struct TPDMCharges {
    std::optional<double> Peak;
    std::optional<double> Iec;
};
TPDMCharges ParsePDMValues(const QByteArray& Reply);
// The values request for a detector software version.
QByteArray PDMValuesRequest(int32_t AVersion);

// What readers take from the client. A charge the last poll did not read
// (its request failed, its field was no number, or no poll has read one since
// the link was made) is NaN; Charge gives it as a reading only while the
// status says the detector answered (not calibrated or calibrated).
struct TPDMValues {
    double QPeakValue = 0;
    double QIecValue = 0;
    TDeviceStatus DevStatus = devDisConnected;
    // The charge as read, NaN when it was not read.
    double Charge(bool Iec) const;
};

using TPDMCommEvent = std::function<void(TComponent* Sender, const QString& Text)>;

class TDevicePDM470b : public TComponent {
public:
    explicit TDevicePDM470b(TComponent* AOwner = nullptr);
    ~TDevicePDM470b() override;
    QString ClassName() const override { return QStringLiteral("TDevicePDM470b"); }

    double QPeakValue() const;
    void SetQPeakValue(double Value);
    double QIecValue() const;
    void SetQIecValue(double Value);
    TDeviceStatus DevStatus() const;
    void SetDevStatus(TDeviceStatus Value);
    // The three together, as one consistent copy.
    TPDMValues Values() const;

    TLANDevice* LANDevice() const { return FLANDevice.load(); }
    void SetLANDevice(TLANDevice* Value);
    bool IsOpen() const { return FIsOpen.load(); }
    bool Enabled() const { return FEnabled.load(); }
    void SetEnabled(bool Value) { FEnabled.store(Value); }
    uint32_t ConnectionRetryTime() const { return FConnectionRetryTime.load(); }
    void SetConnectionRetryTime(uint32_t Value) { FConnectionRetryTime.store(Value); }
    uint32_t UpdateDeviceTime() const { return FUpdateDeviceTime.load(); }
    void SetUpdateDeviceTime(uint32_t Value) { FUpdateDeviceTime.store(Value); }
    bool WithPing() const { return FWithPing.load(); }
    void SetWithPing(bool Value) { FWithPing.store(Value); }
    int32_t Version() const { return FVersion.load(); }
    bool Debug() const { return FDebug.load(); }
    void SetDebug(bool Value) { FDebug.store(Value); }

    // Every request sent and every reply received (called in the polling thread).
    TPDMCommEvent OnSend;
    TPDMCommEvent OnReceive;

    void Open();
    void Close();
    // One poll (see the header comment).
    virtual void UpdateDevice();

    // Settings under ASection of the settings file AIniFile (only with a link).
    void LoadSettings(const QString& AIniFile, const QString& ASection);
    void StoreSettings(const QString& AIniFile, const QString& ASection);
    // The same on an INI file object that its owner reads or writes.
    void LoadSettings(const TIniFile& AIni, const QString& ASection);
    void StoreSettings(TIniFile& AIni, const QString& ASection);

    // The worker: UpdateDevice every AIntervalMs real milliseconds until
    // StopPolling (the poll decides itself whether it is due).
    void StartPolling(uint32_t AIntervalMs = 100);
    void StopPolling();
    bool Polling() const { return FWorker.joinable(); }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    // One request and its reply; a link error closes the link by force.
    QByteArray Request(TCommIFace& ALink, const QByteArray& ACommand, const char* ADebugFmt);
    void Dbg(const QString& Text) const;

    mutable std::mutex FValueLock;   // the values and the status
    double FQPeakValue = 0;
    double FQIecValue = 0;
    TDeviceStatus FDevStatus = devDisConnected;

    std::mutex FLinkLock;            // the link: a poll, Open, Close
    std::atomic<TLANDevice*> FLANDevice{nullptr};
    std::atomic<bool> FIsOpen{false};
    std::atomic<bool> FEnabled{false};
    std::atomic<uint32_t> FConnectionRetryTime{30000};
    std::atomic<uint32_t> FUpdateDeviceTime{1000};
    std::atomic<bool> FWithPing{true};
    std::atomic<int32_t> FVersion{0};
    std::atomic<bool> FDebug{false};
    uint32_t FLastTime = 0;          // poll thread only
    uint32_t FUpdateTime = 0;

    std::thread FWorker;
    std::mutex FWorkerLock;
    std::condition_variable FWorkerWake;
    bool FStop = false;
};
