#pragma once
// The IEEE 1394 bus as the FireWire unit drivers call it: device enumeration,
// node addresses and configuration identifiers, bus resets and their
// notification, the cycle timer, 4-byte asynchronous transactions and
// isochronous channels fed from buffer pools.
//
// No 1394 driver exists on this platform, so the program runs on the null kit:
// no bus and no devices, every call reports FWErrNoDevice, nothing blocks.
// Tests install the fake kit (platform/FakeFireWireKit.h).
#include "platform/Messages.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Error codes of the kit (0 = success).
constexpr uint32_t FWErrByteCount = 0xE0000001;     // a transfer moved another number of bytes
constexpr uint32_t FWErrNoDevice = 0xE0000010;
constexpr uint32_t FWErrAlreadySetUp = 0xE0000030;  // channel set up twice, or started while not set up
constexpr uint32_t FWErrNoMemory = 0xE0000100;
constexpr uint32_t FWErrInvalidParameter = 0xE0000300;
constexpr uint32_t FWErrBusResetNotification = 0xE0000350;
constexpr uint32_t FWErrDiscontinuity = 0xE0000500;  // an isochronous buffer after a gap in the stream
constexpr uint32_t FWErrAborted = 0xE0000600;
constexpr uint32_t FWErrChannelBusy = 0xE0000700;

// Flags of a bus reset and of a buffer submission.
constexpr uint32_t FWResetLongReset = 256;
constexpr uint32_t FWResetLocalNode = 512;
constexpr uint32_t FWSubmitSyncOnSy = 0x10000;
constexpr uint32_t FWSubmitSyncOnTag = 0x20000;

// Device-change notification (message 537 to the registered window, its text the
// device path): the event codes in WParam.
constexpr uint32_t WM_DEVICECHANGE = 537;
constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
constexpr uint32_t DBT_DEVICEQUERYREMOVE = 0x8001;
constexpr uint32_t DBT_DEVICEREMOVEPENDING = 0x8003;
constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;

struct TFWDriverInfo {
    uint32_t Major = 0, Minor = 0, Build = 0, InterfaceVersion = 0;
    bool CheckedBuild = false, DemoVersion = false;
};

struct TFWNodeAddress {
    uint32_t NodeId = 0;
    uint32_t BusId = 0;
};

// One buffer of an isochronous transfer.
struct TFWIsoBuffer {
    std::vector<uint8_t> Memory;
    uint32_t BytesToTransfer = 0;
    uint32_t BytesTransferred = 0;
    uint32_t Status = 0;
    uint32_t SubmitFlags = 0;  // FWSubmitSyncOn*
    uint32_t Tag = 0, Sy = 0;
    uint32_t Size() const { return uint32_t(Memory.size()); }
};

// A pool of equal buffers: Get takes a free one (null when none), Put returns it.
class TFWIsoBufferPool {
public:
    bool Allocate(uint32_t Count, uint32_t Size);
    TFWIsoBuffer* Get();
    void Put(TFWIsoBuffer* Buf);
    uint32_t Count() const;       // free buffers
    uint32_t Allocated() const;   // all buffers
    void Free();

private:
    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TFWIsoBuffer>> FAll;
    std::vector<TFWIsoBuffer*> FFree;
};

// The resources of an isochronous channel.
struct TFWIsoResources {
    bool Talk = false, Listen = false, PacketBased = false, SynchronizedStart = false;
    uint32_t Channel = 0, Speed = 0, MaxBytesPerFrame = 0, NumberOfBuffers = 0, BufferSize = 0, QuadsToStrip = 0;
};

// A client of the kit opened on one device of the bus.
class IFWDeviceClient {
public:
    virtual ~IFWDeviceClient() = default;
    virtual uint32_t Open(int DeviceNr) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual int DeviceNr() const = 0;
    virtual uint32_t GetNodeAddress(TFWNodeAddress& Adr) = 0;
    // The two words of the node's identifier as its configuration ROM holds them
    // (bus byte order).
    virtual uint32_t GetConfigInfo(uint32_t& Word0, uint32_t& Word1) = 0;
    virtual TFWDriverInfo DriverInfo() = 0;
    virtual uint32_t BusReset(uint32_t Flags) = 0;
    // Blocks until the next bus reset (FWErrBusResetNotification) or until
    // CancelWait (FWErrAborted); FWErrNoDevice at once when not open.
    virtual uint32_t WaitForBusReset() = 0;
    virtual void CancelWait() = 0;
    virtual uint32_t GetCycleTime(uint32_t& CycleTime) = 0;
    // Synchronous transactions without time-out.
    virtual uint32_t AsyncRead(uint32_t AdrHigh, uint32_t AdrLow, uint8_t* Data, uint32_t Size,
                               uint32_t& Transferred) = 0;
    virtual uint32_t AsyncWrite(uint32_t AdrHigh, uint32_t AdrLow, const uint8_t* Data, uint32_t Size,
                                uint32_t& Transferred) = 0;
    // Isochronous channel of this client.
    virtual uint32_t IsoAllocateChannel(uint32_t Channel) = 0;
    virtual uint32_t IsoFreeChannel() = 0;
    virtual uint32_t IsoAllocateResources(const TFWIsoResources& Resources) = 0;
    virtual uint32_t IsoFreeResources() = 0;
    virtual uint32_t IsoStart(uint32_t StartCycleTime, bool Synchronized) = 0;
    virtual uint32_t IsoStop() = 0;
    // Queues Buf for reading or writing (by the resources' direction).
    virtual uint32_t IsoSubmit(TFWIsoBuffer* Buf) = 0;
    // Waits without time-out until Buf completed (its Status then tells how).
    virtual uint32_t IsoWait(TFWIsoBuffer* Buf) = 0;
    // Completes every queued buffer with FWErrAborted.
    virtual void IsoAbort() = 0;
    virtual QString ErrorText(uint32_t Code) = 0;
};

class IFireWireKit {
public:
    virtual ~IFireWireKit() = default;
    // The device list of the kit's interface class; False when it cannot be built.
    virtual bool CreateDeviceList() = 0;
    virtual std::unique_ptr<IFWDeviceClient> NewClient() = 0;
    // Arrivals and removals of the kit's devices reach Window as 537 messages.
    virtual bool RegisterDeviceNotification(HWND Window) = 0;
    virtual void UnregisterDeviceNotification(HWND Window) = 0;
    // Disables (False) or enables the 1394 host controller; an error code.
    virtual uint32_t SetHostControllerState(bool Enable) = 0;
};

// The text of a kit error code.
QString FWErrorText(uint32_t Code);

// The installed kit; the null kit unless a test installed another.
IFireWireKit& FireWireKit();
void SetFireWireKit(IFireWireKit* Kit);  // nullptr restores the null kit

class TScopedFireWireKit {
public:
    explicit TScopedFireWireKit(IFireWireKit& Kit) { SetFireWireKit(&Kit); }
    ~TScopedFireWireKit() { SetFireWireKit(nullptr); }
    TScopedFireWireKit(const TScopedFireWireKit&) = delete;
    TScopedFireWireKit& operator=(const TScopedFireWireKit&) = delete;
};
