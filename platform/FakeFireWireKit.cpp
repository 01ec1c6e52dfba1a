/*
 * Simulates a FireWire bus in memory, so that driver code can run against nodes, registers and
 * streams that a test controls. The kit holds the shared state, and its clients reach into it
 * through a reference under the kit's one lock, which also guards the clients' own fields.
 * Asynchronous transfers work on a register map and take up scripted failures on the way.
 * Isochronous buffers are queued by IsoSubmit and filled or collected in IsoWait, which sleeps on
 * FChanged until the test feeds data, grants credit or the client aborts. A stream needs its
 * resources allocated before buffers are submitted or the stream is started.
 */
#include "platform/FakeFireWireKit.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// Joins the address halves into one map key: High 0xFFFF and Low 0xF0000400 give 0xFFFFF0000400.
// High is widened first, because shifting a 32-bit value by 32 is undefined.
uint64_t Key(uint32_t High, uint32_t Low) { return uint64_t(High) << 32 | Low; }

}  // namespace

class TFakeFWClient : public IFWDeviceClient {
public:
    explicit TFakeFWClient(TFakeFireWireKit& Kit) : K(Kit) {}
    ~TFakeFWClient() override
    {
        // These calls take the lock themselves, and the mutex is not recursive, so the destructor
        // must not hold it. Each is harmless when there is nothing to release: the error code is
        // simply dropped.
        IsoAbort();
        IsoFreeResources();
        IsoFreeChannel();
    }

    uint32_t Open(int DeviceNr) override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        if (!K.FNodes.count(DeviceNr))
            return FWErrNoDevice;
        FDevice = DeviceNr;
        return 0;
    }
    void Close() override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        FDevice = -1;
    }
    bool IsOpen() const override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        return FDevice >= 0;
    }
    int DeviceNr() const override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        return FDevice;
    }
    uint32_t GetNodeAddress(TFWNodeAddress& Adr) override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        if (!Present())
            return FWErrNoDevice;
        // The upper ten bits of a 1394 node id are the bus number, 0x3FF for the local bus, and
        // the lower six the node: device 2 gives 0xFFC2.
        Adr.NodeId = 0xFFC0u | uint32_t(FDevice);
        Adr.BusId = 0x3FF;
        return 0;
    }
    uint32_t GetConfigInfo(uint32_t& Word0, uint32_t& Word1) override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        if (!Present())
            return FWErrNoDevice;
        const auto& n = K.FNodes.at(FDevice);
        // The identifier halves are returned byte-swapped, so a caller must swap them back:
        // 0x0050C263 comes out as 0x63C25000.
        Word0 = __builtin_bswap32(n.GuidHigh);
        Word1 = __builtin_bswap32(n.GuidLow);
        return 0;
    }
    TFWDriverInfo DriverInfo() override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        return K.Info;
    }
    uint32_t BusReset(uint32_t Flags) override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        if (!Present())
            return FWErrNoDevice;
        // Records the request but does not raise a reset: waiters stay asleep until the test calls
        // SignalBusReset.
        K.FBusResets.push_back(Flags);
        return 0;
    }
    uint32_t WaitForBusReset() override
    {
        std::unique_lock<std::mutex> l(K.FLock);
        if (FDevice < 0)
            return FWErrNoDevice;
        // A reset counts only if it comes after this point. Comparing generations instead of using
        // a flag lets one signal wake several waiters, since none of them consumes it: each that
        // noted 3 sees 4.
        const uint64_t gen = K.FResetGeneration;
        // Counted before the wait gives up the lock, so a test that sees the waiter in
        // BusResetWaiters can signal at once without the reset being missed.
        ++K.FResetWaiters;
        K.FChanged.notify_all();
        K.FChanged.wait(l, [&] { return FCancel || K.FResetGeneration != gen; });
        --K.FResetWaiters;
        // Cancelling wins when a reset arrived as well. The flag is sticky until taken here: a
        // CancelWait made before the wait ends the next one immediately, and one cancel ends one
        // wait.
        if (FCancel) {
            FCancel = false;
            return FWErrAborted;
        }
        return FWErrBusResetNotification;
    }
    void CancelWait() override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        FCancel = true;
        K.FChanged.notify_all();
    }
    uint32_t GetCycleTime(uint32_t& CycleTime) override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        CycleTime = 0;
        if (!Present())
            return FWErrNoDevice;
        if (K.FFailCycleTime)
            return FWErrInvalidParameter;
        CycleTime = K.FCycleTime;
        return 0;
    }
    uint32_t AsyncRead(uint32_t AdrHigh, uint32_t AdrLow, uint8_t* Data, uint32_t Size, uint32_t& Transferred) override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        Transferred = 0;
        if (!Present())
            return FWErrNoDevice;
        // Counted ahead of the scripted failure, so failed reads show up in Reads() too, while a
        // failed write leaves no entry in Writes().
        ++K.FReads;
        // A failure returns before TakeShort is reached, so a short transfer scripted along with
        // it stays pending for the following transaction.
        if (const uint32_t e = TakeFailure())
            return e;
        const auto& regs = K.FNodes.at(FDevice).Registers;
        const auto it = regs.find(Key(AdrHigh, AdrLow));
        const uint32_t v = it == regs.end() ? 0 : it->second;
        // At most one 4-byte register moves per call: a Size of 8 transfers 4 bytes, and 2 if a
        // short transfer of 2 is pending. An address never set reads as zero.
        const uint32_t n = std::min<uint32_t>({Size, 4, TakeShort(Size)});
        std::memcpy(Data, &v, n);
        Transferred = n;
        return 0;
    }
    uint32_t AsyncWrite(uint32_t AdrHigh, uint32_t AdrLow, const uint8_t* Data, uint32_t Size,
                        uint32_t& Transferred) override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        Transferred = 0;
        if (!Present())
            return FWErrNoDevice;
        if (const uint32_t e = TakeFailure())
            return e;
        // Starts at zero because fewer than 4 bytes may be copied. The register is replaced, not
        // merged: bytes 11 22 33 44 cut to 2 are stored as 11 22 00 00.
        uint32_t v = 0;
        const uint32_t n = std::min<uint32_t>({Size, 4, TakeShort(Size)});
        std::memcpy(&v, Data, n);
        K.FNodes.at(FDevice).Registers[Key(AdrHigh, AdrLow)] = v;
        K.FWrites.push_back({FDevice, AdrHigh, AdrLow, v});
        Transferred = n;
        return 0;
    }

    uint32_t IsoAllocateChannel(uint32_t Channel) override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        if (Channel > 63)
            return FWErrInvalidParameter;
        // The check concerns this client's own channel. The number itself is not kept; the stream
        // later uses the one in FResources.
        if (FHasChannel)
            return FWErrChannelBusy;
        FHasChannel = true;
        ++K.FOpenChannels;
        return 0;
    }
    uint32_t IsoFreeChannel() override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        if (!FHasChannel)
            return FWErrInvalidParameter;
        FHasChannel = false;
        --K.FOpenChannels;
        return 0;
    }
    uint32_t IsoAllocateResources(const TFWIsoResources& Resources) override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        if (FHasResources)
            return FWErrAlreadySetUp;
        FResources = Resources;
        FHasResources = true;
        // The copy in the kit outlives the client's allocation, so a test can still inspect it
        // after the stream is freed.
        K.FLastResources = Resources;
        return 0;
    }
    uint32_t IsoFreeResources() override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        if (!FHasResources)
            return FWErrInvalidParameter;
        FHasResources = false;
        // Without resources the stream cannot run, so it has to be started again after a new
        // allocation. Queued buffers are left in place; IsoAbort is what releases them.
        FStarted = false;
        return 0;
    }
    uint32_t IsoStart(uint32_t StartCycleTime, bool Synchronized) override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        if (!FHasResources)
            return FWErrAlreadySetUp;
        FStarted = true;
        K.FLastStartCycle = Synchronized ? StartCycleTime : 0;
        // Buffers may be submitted and waited for before the start, so a sleeping IsoWait has to
        // check its condition again.
        K.FChanged.notify_all();
        return 0;
    }
    uint32_t IsoStop() override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        // Buffers stay queued and waiting threads are not woken: an IsoWait in progress goes on
        // sleeping until a new start or IsoAbort.
        FStarted = false;
        return 0;
    }
    uint32_t IsoSubmit(TFWIsoBuffer* Buf) override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        if (!Buf || !FHasResources)
            return FWErrAlreadySetUp;
        Buf->Status = 0;
        Buf->BytesTransferred = 0;
        // The queue keeps the caller's pointer, not a copy, so the buffer must stay alive until
        // IsoWait has completed it or IsoAbort has dropped it.
        FPending.push_back(Buf);
        K.FChanged.notify_all();
        return 0;
    }
    uint32_t IsoWait(TFWIsoBuffer* Buf) override
    {
        std::unique_lock<std::mutex> l(K.FLock);
        const auto pending = [&] { return std::find(FPending.begin(), FPending.end(), Buf) != FPending.end(); };
        // The wait ends either because the buffer has left the queue, as after an abort, or
        // because it can complete now. For that the stream must be started, the buffer must be the
        // oldest one queued, and there must be a credit when talking or a feed when listening.
        K.FChanged.wait(l, [&] {
            if (!pending())
                return true;
            if (!FStarted || FPending.front() != Buf)
                return false;
            return FResources.Talk ? K.FTalkCredits[FResources.Channel] > 0 : !K.FFeeds[FResources.Channel].empty();
        });
        // The buffer was taken off the queue during the wait or before it, so its stored status is
        // the answer, FWErrAborted after IsoAbort. No credit or feed is used up.
        if (!pending())
            return Buf->Status;
        FPending.pop_front();
        const uint32_t n = std::min<uint32_t>(Buf->BytesToTransfer, Buf->Size());
        if (FResources.Talk) {
            --K.FTalkCredits[FResources.Channel];
            K.FSent[FResources.Channel].emplace_back(Buf->Memory.begin(), Buf->Memory.begin() + n);
            Buf->BytesTransferred = n;
            Buf->Status = 0;
        } else {
            auto& q = K.FFeeds[FResources.Channel];
            // Moved out before pop_front, which destroys the queue element.
            const TFakeFireWireKit::TFeed f = std::move(q.front());
            q.pop_front();
            // A feed of 600 bytes into room for 512 loses its last 88. One of 100 reports 100
            // transferred and leaves the rest of the memory as it was.
            const uint32_t m = std::min<uint32_t>(n, uint32_t(f.Bytes.size()));
            std::copy(f.Bytes.begin(), f.Bytes.begin() + m, Buf->Memory.begin());
            Buf->BytesTransferred = m;
            Buf->Status = f.Status;
        }
        // Wakes the thread waiting for the next buffer in the queue, and tests sleeping in
        // WaitSent or WaitFedTaken.
        K.FChanged.notify_all();
        return Buf->Status;
    }
    void IsoAbort() override
    {
        std::lock_guard<std::mutex> l(K.FLock);
        // The status is written before the queue is emptied and the waiters are woken, because
        // IsoWait returns it once it finds its buffer gone.
        for (TFWIsoBuffer* b : FPending) {
            b->Status = FWErrAborted;
            b->BytesTransferred = 0;
        }
        FPending.clear();
        K.FChanged.notify_all();
    }
    QString ErrorText(uint32_t Code) override { return FWErrorText(Code); }

private:
    // Checked on each call, since a test may remove the node while a client has it open; adding
    // the same number again makes that client work again.
    bool Present() const { return FDevice >= 0 && K.FNodes.count(FDevice); }
    uint32_t TakeFailure()
    {
        // One-shot and shared by the kit's clients: whichever reads or writes next takes the
        // failure. Zero means none is scripted.
        const uint32_t e = K.FFailNext;
        K.FFailNext = 0;
        return e;
    }
    uint32_t TakeShort(uint32_t Size)
    {
        // A separate flag is needed because 0 is a valid scripted length, a transfer that succeeds
        // but moves nothing.
        if (!K.FShortPending)
            return Size;
        K.FShortPending = false;
        return K.FShortNext;
    }

    // A reference, so the kit must outlive its clients; even their destructors lock its mutex.
    TFakeFireWireKit& K;
    int FDevice = -1;
    bool FCancel = false;
    bool FHasChannel = false, FHasResources = false, FStarted = false;
    TFWIsoResources FResources;
    std::deque<TFWIsoBuffer*> FPending;
};

TFakeFireWireKit::~TFakeFireWireKit() = default;

void TFakeFireWireKit::AddNode(int DeviceNr, uint32_t GuidHigh, uint32_t GuidLow)
{
    std::lock_guard<std::mutex> l(FLock);
    // Adding a number that exists replaces the node, and its registers start out empty again.
    FNodes[DeviceNr] = TNode{GuidHigh, GuidLow, {}};
}

void TFakeFireWireKit::RemoveNode(int DeviceNr)
{
    std::lock_guard<std::mutex> l(FLock);
    FNodes.erase(DeviceNr);
}

void TFakeFireWireKit::SetRegister(int DeviceNr, uint32_t High, uint32_t Low, uint32_t BusValue)
{
    std::lock_guard<std::mutex> l(FLock);
    // A number not added before gets a node here with zero identifiers, and Open then accepts it.
    FNodes[DeviceNr].Registers[Key(High, Low)] = BusValue;
}

std::vector<TFakeFireWireKit::TWrite> TFakeFireWireKit::Writes() const
{
    std::lock_guard<std::mutex> l(FLock);
    return FWrites;
}

void TFakeFireWireKit::ClearWrites()
{
    std::lock_guard<std::mutex> l(FLock);
    FWrites.clear();
}

int TFakeFireWireKit::Reads() const
{
    std::lock_guard<std::mutex> l(FLock);
    return FReads;
}

void TFakeFireWireKit::FailNextTransfer(uint32_t Code)
{
    std::lock_guard<std::mutex> l(FLock);
    FFailNext = Code;
}

void TFakeFireWireKit::ShortNextTransfer(uint32_t Bytes)
{
    std::lock_guard<std::mutex> l(FLock);
    FShortNext = Bytes;
    FShortPending = true;
}

void TFakeFireWireKit::SetCycleTime(uint32_t Value)
{
    std::lock_guard<std::mutex> l(FLock);
    FCycleTime = Value;
}

void TFakeFireWireKit::FailCycleTime(bool Fail)
{
    std::lock_guard<std::mutex> l(FLock);
    FFailCycleTime = Fail;
}

std::vector<uint32_t> TFakeFireWireKit::BusResets() const
{
    std::lock_guard<std::mutex> l(FLock);
    return FBusResets;
}

void TFakeFireWireKit::SignalBusReset()
{
    std::lock_guard<std::mutex> l(FLock);
    ++FResetGeneration;
    FChanged.notify_all();
}

int TFakeFireWireKit::BusResetWaiters() const
{
    std::lock_guard<std::mutex> l(FLock);
    return FResetWaiters;
}

std::vector<bool> TFakeFireWireKit::HostControllerStates() const
{
    std::lock_guard<std::mutex> l(FLock);
    return FControllerStates;
}

void TFakeFireWireKit::Plug(const QString& Path, bool Arrival)
{
    std::vector<HWND> windows;
    {
        std::lock_guard<std::mutex> l(FLock);
        // Copied so that the messages are posted without the lock, and a call back into the kit
        // from there cannot deadlock.
        windows = FWindows;
    }
    for (HWND w : windows)
        PostMessageText(w, WM_DEVICECHANGE, Path, Arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, 0);
}

void TFakeFireWireKit::FeedListen(uint32_t Channel, const std::vector<uint8_t>& Bytes, uint32_t Status)
{
    std::lock_guard<std::mutex> l(FLock);
    FFeeds[Channel].push_back(TFeed{Bytes, Status});
    FChanged.notify_all();
}

void TFakeFireWireKit::GrantTalk(uint32_t Channel, uint32_t Buffers)
{
    std::lock_guard<std::mutex> l(FLock);
    // Credits add up and keep until used: grants of 2 and 3 let five buffers complete.
    FTalkCredits[Channel] += Buffers;
    FChanged.notify_all();
}

std::vector<std::vector<uint8_t>> TFakeFireWireKit::Sent(uint32_t Channel) const
{
    std::lock_guard<std::mutex> l(FLock);
    const auto it = FSent.find(Channel);
    return it == FSent.end() ? std::vector<std::vector<uint8_t>>() : it->second;
}

bool TFakeFireWireKit::WaitSent(uint32_t Channel, size_t Count, int TimeoutMs) const
{
    std::unique_lock<std::mutex> l(FLock);
    // Returns the condition's value, so a count reached just at the timeout still gives true.
    return FChanged.wait_for(l, std::chrono::milliseconds(TimeoutMs), [&] {
        const auto it = FSent.find(Channel);
        return it != FSent.end() && it->second.size() >= Count;
    });
}

bool TFakeFireWireKit::WaitFedTaken(uint32_t Channel, int TimeoutMs) const
{
    std::unique_lock<std::mutex> l(FLock);
    return FChanged.wait_for(l, std::chrono::milliseconds(TimeoutMs), [&] {
        const auto it = FFeeds.find(Channel);
        // A channel never fed counts as taken. IsoWait removes a feed and fills the buffer under
        // one lock, but the reader may still be working on that data when this returns.
        return it == FFeeds.end() || it->second.empty();
    });
}

int TFakeFireWireKit::OpenChannels() const
{
    std::lock_guard<std::mutex> l(FLock);
    return FOpenChannels;
}

TFWIsoResources TFakeFireWireKit::LastResources() const
{
    std::lock_guard<std::mutex> l(FLock);
    return FLastResources;
}

uint32_t TFakeFireWireKit::LastStartCycleTime() const
{
    std::lock_guard<std::mutex> l(FLock);
    return FLastStartCycle;
}

bool TFakeFireWireKit::CreateDeviceList()
{
    std::lock_guard<std::mutex> l(FLock);
    return !FailDeviceList;
}

std::unique_ptr<IFWDeviceClient> TFakeFireWireKit::NewClient() { return std::make_unique<TFakeFWClient>(*this); }

bool TFakeFireWireKit::RegisterDeviceNotification(HWND Window)
{
    std::lock_guard<std::mutex> l(FLock);
    FWindows.push_back(Window);
    return true;
}

void TFakeFireWireKit::UnregisterDeviceNotification(HWND Window)
{
    std::lock_guard<std::mutex> l(FLock);
    // Removes each entry of the window; one registered twice got two messages per plug event until
    // now.
    FWindows.erase(std::remove(FWindows.begin(), FWindows.end(), Window), FWindows.end());
}

uint32_t TFakeFireWireKit::SetHostControllerState(bool Enable)
{
    std::lock_guard<std::mutex> l(FLock);
    FControllerStates.push_back(Enable);
    return 0;
}
