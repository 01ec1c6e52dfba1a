/*
 * Provides the parts of the FireWire layer that need no hardware: a locked pool of stream buffers,
 * texts for error codes, and the access point to the installed kit. Code asks FireWireKit() for
 * the current kit and gets clients from it. While no kit is installed, a null kit answers instead,
 * whose clients report a missing device at once, so callers need no null check.
 */
#include "platform/FireWireKit.h"

#include <algorithm>
#include <atomic>

bool TFWIsoBufferPool::Allocate(uint32_t Count, uint32_t Size)
{
    std::lock_guard<std::mutex> l(FLock);
    // The product is taken in 64 bits, since 4096 buffers of 64 MB would wrap to 0 in 32. Four
    // buffers of 64 MB just reach the 256 MB limit and pass; five are refused. The limits hold per
    // call, and a further call adds to the pool.
    if (Count == 0 || Size == 0 || Count > 4096 || Size > (64u << 20) || uint64_t(Count) * Size > (256u << 20))
        return false;
    for (uint32_t i = 0; i < Count; ++i) {
        auto b = std::make_unique<TFWIsoBuffer>();
        b->Memory.assign(Size, 0);
        // FAll owns the buffers and FFree only points to them. The pointer is taken before the
        // move empties b, and it stays valid as FAll grows because the buffer itself does not
        // move.
        FFree.push_back(b.get());
        FAll.push_back(std::move(b));
    }
    return true;
}

TFWIsoBuffer* TFWIsoBufferPool::Get()
{
    std::lock_guard<std::mutex> l(FLock);
    if (FFree.empty())
        return nullptr;
    // Taken from the front while Put appends at the back, so buffers go round in turn. The pool
    // keeps ownership.
    TFWIsoBuffer* b = FFree.front();
    FFree.erase(FFree.begin());
    return b;
}

void TFWIsoBufferPool::Put(TFWIsoBuffer* Buf)
{
    std::lock_guard<std::mutex> l(FLock);
    // Returning a buffer twice must not list it twice, or Get would hand the same memory to two
    // users.
    if (!Buf || std::find(FFree.begin(), FFree.end(), Buf) != FFree.end())
        return;
    // Only the pool's own buffers are taken back; an unknown pointer, such as one returned after
    // Free, is ignored without being dereferenced.
    for (const auto& b : FAll)
        if (b.get() == Buf) {
            FFree.push_back(Buf);
            return;
        }
}

uint32_t TFWIsoBufferPool::Count() const
{
    std::lock_guard<std::mutex> l(FLock);
    // Counts the buffers ready for Get, whereas Allocated includes those handed out.
    return uint32_t(FFree.size());
}

uint32_t TFWIsoBufferPool::Allocated() const
{
    std::lock_guard<std::mutex> l(FLock);
    return uint32_t(FAll.size());
}

void TFWIsoBufferPool::Free()
{
    std::lock_guard<std::mutex> l(FLock);
    FFree.clear();
    // Buffers still handed out are destroyed too, so nobody may be using one at this point, a
    // queued stream included.
    FAll.clear();
}

QString FWErrorText(uint32_t Code)
{
    switch (Code) {
    case 0: return QStringLiteral("The operation completed successfully.");
    case FWErrByteCount: return QStringLiteral("Unexpected number of bytes transferred.");
    case FWErrNoDevice: return QStringLiteral("No 1394 device is present.");
    case FWErrAlreadySetUp: return QStringLiteral("The isochronous channel is in the wrong state.");
    case FWErrNoMemory: return QStringLiteral("Not enough memory for the buffers.");
    case FWErrInvalidParameter: return QStringLiteral("Invalid parameter.");
    case FWErrBusResetNotification: return QStringLiteral("A bus reset occurred.");
    case FWErrDiscontinuity: return QStringLiteral("Discontinuity in the isochronous stream.");
    case FWErrAborted: return QStringLiteral("The request was aborted.");
    case FWErrChannelBusy: return QStringLiteral("The isochronous channel is in use.");
    // Only the digits are put in upper case, so 255 reads "Error 0xFF".
    default: return QStringLiteral("Error 0x%1").arg(QString::number(Code, 16).toUpper());
    }
}

namespace {

// No driver: nothing is present and nothing blocks.
class TNullFWClient : public IFWDeviceClient {
public:
    uint32_t Open(int) override { return FWErrNoDevice; }
    void Close() override {}
    bool IsOpen() const override { return false; }
    int DeviceNr() const override { return -1; }
    uint32_t GetNodeAddress(TFWNodeAddress&) override { return FWErrNoDevice; }
    uint32_t GetConfigInfo(uint32_t&, uint32_t&) override { return FWErrNoDevice; }
    TFWDriverInfo DriverInfo() override { return {}; }
    uint32_t BusReset(uint32_t) override { return FWErrNoDevice; }
    uint32_t WaitForBusReset() override { return FWErrNoDevice; }
    void CancelWait() override {}
    uint32_t GetCycleTime(uint32_t& CycleTime) override
    {
        CycleTime = 0;
        return FWErrNoDevice;
    }
    uint32_t AsyncRead(uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t& Transferred) override
    {
        Transferred = 0;
        return FWErrNoDevice;
    }
    uint32_t AsyncWrite(uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t& Transferred) override
    {
        Transferred = 0;
        return FWErrNoDevice;
    }
    uint32_t IsoAllocateChannel(uint32_t) override { return FWErrNoDevice; }
    uint32_t IsoFreeChannel() override { return FWErrNoDevice; }
    uint32_t IsoAllocateResources(const TFWIsoResources&) override { return FWErrNoDevice; }
    uint32_t IsoFreeResources() override { return FWErrNoDevice; }
    uint32_t IsoStart(uint32_t, bool) override { return FWErrNoDevice; }
    uint32_t IsoStop() override { return FWErrNoDevice; }
    uint32_t IsoSubmit(TFWIsoBuffer* Buf) override
    {
        // The buffer is marked as well, for callers that look at its status instead of the return
        // value.
        if (Buf)
            Buf->Status = FWErrNoDevice;
        return FWErrNoDevice;
    }
    uint32_t IsoWait(TFWIsoBuffer*) override { return FWErrNoDevice; }
    void IsoAbort() override {}
    QString ErrorText(uint32_t Code) override { return FWErrorText(Code); }
};

class TNullFireWireKit : public IFireWireKit {
public:
    // An empty bus is no failure: the list succeeds, and the missing device shows when a client is
    // opened.
    bool CreateDeviceList() override { return true; }
    std::unique_ptr<IFWDeviceClient> NewClient() override { return std::make_unique<TNullFWClient>(); }
    bool RegisterDeviceNotification(HWND) override { return true; }
    void UnregisterDeviceNotification(HWND) override {}
    uint32_t SetHostControllerState(bool) override { return FWErrNoDevice; }
};

TNullFireWireKit NullKit;
std::atomic<IFireWireKit*> Installed{nullptr};

}  // namespace

IFireWireKit& FireWireKit()
{
    // Loaded once, so the pointer tested is the pointer used even if another thread installs a
    // different kit in between.
    IFireWireKit* k = Installed.load();
    return k ? *k : NullKit;
}

// The kit is not owned and must outlive its use here; nullptr brings back the null kit. Clients
// created earlier stay with the kit that made them.
void SetFireWireKit(IFireWireKit* Kit) { Installed.store(Kit); }
