#pragma once
// The FireWire bus and the FireWire device base.
//
// TFWBus (one per program) finds the measuring unit on the 1394 bus through
// the driver kit (platform/FireWireKit.h), rescans on plug events and bus
// resets, and serialises every FireWire notification into the main thread
// through its hidden window: plug events, the blocks the isochronous workers
// announce (1376, 1381), setting changes (2330) and start-up steps (2331) all
// arrive there and go to the devices' ProcessMessage.
//
// TFWDevice is a device on that bus: register access by 4-byte asynchronous
// transactions (byte-swapped to the unit's order), its identifier and the
// connection state a scan gives it. Transactions are refused (result 0,
// nothing transferred) while a bus change is in progress (CancelIO), and are
// serialised by the device lock.
//
// Threads: the bus, its window and timer belong to the main thread. The
// reset thread waits for the kit's reset notification and hands each reset to
// the main thread; it sleeps while no device is selected. GetBusTime may be
// called from any thread.
#include "links/KQ63xxDevices.h"
#include "platform/FireWireKit.h"

#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QTimer;
class TWinMsgList;
class TFWDevice;
class TFWBusResetThread;

// Disables or enables the 1394 host controller; the kit's error code (0 = done).
uint32_t SetHostControllerState(bool Enable);
// Seconds of the bus clock, counted from the whole second of the first
// reading and continuous across the timer's 128-second wrap; 0 on a read error.
long double GetBusTime();
// The raw cycle-time quadlet (0 on error).
uint32_t GetBusCycleTime();
// Starts GetBusTime afresh (a new bus).
void ResetBusTime();

// Messages of the bus window that only the bus itself sends.
constexpr uint32_t wm_FWBusReset = 0x0400 + 0x7F0;  // the reset thread saw a bus reset

class TFWBus : public TComponent {
public:
    explicit TFWBus(TComponent* AOwner = nullptr);
    ~TFWBus() override;
    QString ClassName() const override { return QStringLiteral("TFWBus"); }

    // The bus of the program, null when none exists.
    static TFWBus* Instance();

    void RegisterDevice(TFWDevice* ADevice);
    void UnRegisterDevice(TFWDevice* ADevice);
    void NotifyDevices(uint32_t Msg, WPARAM WParam, LPARAM LParam);
    void NotifyDevices(TMessage& Message);
    void NotifyRegDevices(uint32_t Msg, WPARAM WParam, LPARAM LParam);
    bool ForceBusReset(bool LocalNode);
    void NotifyBusReset();
    void ScanDevices();
    void OHCIReset(bool ForceIt);
    bool HasDevices() const { return NumDevices() > 0; }

    int NumDevices() const { return FNumDevices.load(); }
    bool Active() const { return FActive; }
    void SetActive(bool Value) { FActive = Value; }
    HWND MsgWnd() const { return FMsgWnd; }
    HWND TraceWnd() const { return FTraceWnd; }
    void SetTraceWnd(HWND Value) { FTraceWnd = Value; }
    TWinMsgList& WinMsgList() { return *FWinMsgList; }
    uint32_t LastDeviceChange() const { return FLastDeviceChange.load(); }
    void SetLastDeviceChange(uint32_t Value) { FLastDeviceChange.store(Value); }
    const std::vector<TFWDevice*>& RegDevList() const { return FRegDevList; }
    const std::vector<TFWDevice*>& ActDevList() const { return FActDevList; }
    bool ForceOHCIResetDue() const { return FForceOHCIReset; }

    // The client opened on device 0 (bus resets, cycle time); shared so that
    // the reset thread and GetBusTime keep it alive while a scan replaces it.
    std::shared_ptr<IFWDeviceClient> SelDevice() const;

    // The timer: 2000 ms after a scan with devices, 5000 ms after a
    // host-controller reset; each tick stops it.
    bool TimerActive() const;
    int TimerInterval() const;
    void OnTimer();

    // The hidden window's procedure (main thread).
    void WndProc(TMessage& Message);

    TFWNotifyEvent OnFWNotify;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    friend class TFWBusResetThread;
    void StartTimer(int Ms);
    void SetSelDevice(std::shared_ptr<IFWDeviceClient> Client);
    void HostControllerReset();

    std::mutex FBusLock;  // serialises scans
    std::unique_ptr<QTimer> FTimer;
    std::unique_ptr<TWinMsgList> FWinMsgList;
    HWND FMsgWnd = 0;
    HWND FTraceWnd = 0;
    TFWBusResetThread* FResetThread = nullptr;
    mutable std::mutex FSelLock;
    std::condition_variable FSelChanged;
    std::shared_ptr<IFWDeviceClient> FSelDevice;
    std::vector<TFWDevice*> FRegDevList;
    std::vector<TFWDevice*> FActDevList;
    bool FNotifyRegistered = false;
    std::atomic<int> FNumDevices{0};
    bool FForceOHCIReset = false;
    bool InProc = false;
    std::atomic<uint32_t> FLastDeviceChange{0};
    bool FActive = true;
};

// Notification event of a FireWire device: the message it processed.
using TFWNotification = std::function<void(TComponent* Sender, TMessage& Message)>;
using TUID = std::array<uint8_t, 8>;

class TFWDevice : public T63xxDeviceAbstract {
public:
    // Raises when no bus exists; registers with the bus.
    explicit TFWDevice(TComponent* AOwner = nullptr);
    ~TFWDevice() override;
    QString ClassName() const override { return QStringLiteral("TFWDevice"); }

    // The device number on the bus (hides the unit's identification text of
    // the base, which a FireWire unit does not have).
    virtual void SetDeviceId(int32_t Value) { FBusDeviceId.store(Value); }
    int32_t DeviceId() const { return FBusDeviceId.load(); }

    virtual void ProcessMessage(uint32_t MsgCmd, WPARAM wParam, LPARAM lParam);
    // Register transfers at 0xFFFF:0xF0000B00 + aCmd; the kit's error code.
    virtual uint32_t AsyncWriteCmd(uint32_t aCmd, uint32_t aValue, uint32_t Delay);
    virtual uint32_t AsyncReadBase(const QString& AProcStr, uint32_t DestAdrHgh, uint32_t DestAdrLow, uint32_t ACmd,
                                   uint32_t& aValue);
    virtual uint32_t AsyncReadCSR(uint32_t aCmd, uint32_t& aValue);
    virtual uint32_t AsyncReadStatus(uint32_t aCmd, uint32_t& aValue);
    uint32_t AsyncReadCmd(uint32_t aCmd, uint32_t& aValue);

    bool CheckDeviceGUID(uint32_t lo, uint32_t hi) const { return lo == FGuidLow && hi == FGuidHigh; }
    // The device lock: Lock waits up to 2000 ms and goes on without it after a
    // debug line; Signal releases only a lock this thread took.
    bool Lock();
    void Signal();
    QString UniqIDStr() const;
    void SetConnected(bool Value);

    bool DoAsyncSwapBytes() const { return FDoSwapBytes; }
    void SetDoAsyncSwapBytes(bool Value) { FDoSwapBytes = Value; }
    uint32_t GUIDHigh() const { return FGuidHigh; }
    uint32_t GUIDLow() const { return FGuidLow; }
    void SetGUIDHigh(uint32_t Value) { FGuidHigh = Value; }
    void SetGUIDLow(uint32_t Value) { FGuidLow = Value; }
    bool LocalNode() const { return FLocalNode; }
    void SetLocalNode(bool Value) { FLocalNode = Value; }
    const TFWNodeAddress& NodeAdr() const { return FNodeAdr; }
    const TUID& UniqID() const { return FUniqID; }
    void SetUniqID(const TUID& Value) { FUniqID = Value; }
    bool ScanFinished() const { return FScanFinished.load(); }
    // The device's driver client (opened by a scan that found it).
    IFWDeviceClient& Vhpd() { return *FVhpd; }

    TFWNotification OnNotification;
    // The device's own error event (the transfer's error code); nothing in the
    // program assigns it.
    TFWOnError OnDeviceError;

protected:
    friend class TFWBus;
    void RaiseDeviceError(uint32_t Code);

    TFWNodeAddress FNodeAdr;
    bool FDoSwapBytes = true;
    std::atomic<int32_t> FBusDeviceId{0};
    uint32_t FGuidHigh = 0, FGuidLow = 0;
    bool FLocalNode = false;
    TUID FUniqID{};
    std::atomic<bool> FScanFinished{false};
    std::unique_ptr<IFWDeviceClient> FVhpd;

private:
    // The device lock: held flag and holder under a plain mutex.
    std::mutex FInDeviceLock;
    std::condition_variable FInDeviceFree;
    bool FInDeviceHeld = false;
    std::thread::id FLockOwner;
};
