/*
 * Streams isochronous data in both directions over a ring of reusable buffers. StartIsoChannel
 * opens the owner's device, sets up the channel and starts the worker thread, whose RunLoop takes
 * free buffers from the pool, submits them, waits for the oldest and hands it to
 * PostProcessBuffer. The listener gathers received bytes into blocks and posts a message for each
 * one completed; the talker fills its buffers with a sine wave before submission. FSection guards
 * the sync options and the listener's file and block state. Ending follows a fixed order: raise
 * the stop flags, abort, join the thread, then release the channel and its buffers.
 */
#include "links/FWIso.h"

#include "core/WinTools.h"
#include "core/KQMessages.h"
#include "links/FW6360s.h"
#include "links/FWIsoDecode.h"
#include "platform/Clock.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Rounds to the nearest integer, ties to even.
int64_t RoundEven(double v) { return int64_t(std::nearbyint(v)); }

// The kit's device list and, when the owner is connected, its device opened on
// the channel's client; raises (after the debug line) when one fails.
void OpenOwnerDevice(TVhpdIsoChan& Chan, TFWDevice* Owner)
{
    if (!FireWireKit().CreateDeviceList()) {
        DebugOut(QStringLiteral("CreateDeviceList failed"), true);
        throw std::runtime_error("CreateDeviceList failed");
    }
    if (!Owner) {
        DebugOut(QStringLiteral("Owner is missing"), true);
        throw std::runtime_error("Owner is missing");
    }
    // An unconnected owner is not an error here: the client stays unopened and the caller goes on
    // to its setup.
    if (!Owner->IsConnected())
        return;
    const int nr = Owner->DeviceId();
    const uint32_t e = Chan.Client().Open(nr);
    if (e != 0) {
        const QString text = Chan.Client().ErrorText(e);
        DebugOutFmt(QStringLiteral("Failed to open device %d (%s)"), {nr, text}, true);
        throw std::runtime_error(QStringLiteral("Failed to open device %1 (%2)").arg(nr).arg(text).toStdString());
    }
}

}  // namespace

void TFWSynchOptions::Apply(TFWIsoBuffer* Buf) const
{
    // Only flags are added, and Tag or Sy is written just for the option in use. RunLoop clears
    // SubmitFlags before every pass, so a reused buffer does not carry old options along.
    if (OnTag) {
        Buf->SubmitFlags |= FWSubmitSyncOnTag;
        Buf->Tag = Tag;
    }
    if (OnSy) {
        Buf->SubmitFlags |= FWSubmitSyncOnSy;
        Buf->Sy = Sy;
    }
}

// ---- TVhpdIsoChan ------------------------------------------------------------------

TVhpdIsoChan::TVhpdIsoChan() : FClient(FireWireKit().NewClient()) {}

TVhpdIsoChan::~TVhpdIsoChan()
{
    // The kit's resources are released through the client, so this has to come before Close.
    Shutdown();
    FClient->Close();
}

void TVhpdIsoChan::SetSynchronizedStart(uint32_t StartCycleTime)
{
    // Call this before the setup, which copies the flag into the resource request. The request
    // holds for one start: StartChannel clears it.
    FStartCycleTime = StartCycleTime;
    FSynchronizedStart = true;
}

uint32_t TVhpdIsoChan::Allocate(uint32_t BytesPerFrame, uint32_t FramesPerBuffer, uint32_t NumberOfBuffers)
{
    // A channel that is already set up must go through Shutdown first, or its buffers would be
    // replaced while the kit still has them.
    if (FTalkReady || FListenReady)
        return FWErrAlreadySetUp;
    // The product is taken in 64 bits: 65536 frames of 65536 bytes would wrap to 0 in 32 bits and
    // pass for an empty size. Frames must be whole 4-byte words.
    const uint64_t size = uint64_t(FramesPerBuffer) * BytesPerFrame;
    if (BytesPerFrame % 4 != 0 || size == 0 || size > 0xFFFFFFFFull)
        return FWErrInvalidParameter;
    if (!FPool || !FPool->Allocate(NumberOfBuffers, uint32_t(size)))
        return FWErrNoMemory;
    FBufferSize = uint32_t(size);
    FNumberOfBuffers = NumberOfBuffers;
    FMaxBytesPerFrame = BytesPerFrame;
    return 0;
}

uint32_t TVhpdIsoChan::SetupTalkEx(uint32_t BytesPerFrame, uint32_t FramesPerBuffer, uint32_t NumberOfBuffers,
                                   uint32_t ChannelNumber, uint32_t RequestedSpeed)
{
    if (ChannelNumber > 63)
        return FWErrInvalidParameter;
    uint32_t e = Allocate(BytesPerFrame, FramesPerBuffer, NumberOfBuffers);
    if (e != 0)
        return e;
    // Talking claims the channel number before the resources. A failure undoes the steps in
    // reverse, so an error leaves neither channel nor buffers behind and setup can be tried again.
    e = FClient->IsoAllocateChannel(ChannelNumber);
    if (e == 0) {
        TFWIsoResources r;
        r.Talk = true;
        r.SynchronizedStart = FSynchronizedStart;
        r.Channel = ChannelNumber;
        r.Speed = RequestedSpeed;
        r.MaxBytesPerFrame = BytesPerFrame;
        r.NumberOfBuffers = NumberOfBuffers;
        r.BufferSize = FBufferSize;
        e = FClient->IsoAllocateResources(r);
        if (e != 0)
            FClient->IsoFreeChannel();
    }
    if (e != 0) {
        FPool->Free();
        return e;
    }
    FChannel = ChannelNumber;
    FSpeed = RequestedSpeed;
    FTalkReady = true;
    return 0;
}

uint32_t TVhpdIsoChan::SetupListenEx(uint32_t MaxBytesPerFrame, uint32_t FramesPerBuffer, uint32_t NumberOfBuffers,
                                     uint32_t ChannelNumber, uint32_t UsedSpeed, uint32_t QuadsToStrip,
                                     bool PacketBasedReception)
{
    if (ChannelNumber > 63)
        return FWErrInvalidParameter;
    uint32_t e = Allocate(MaxBytesPerFrame, FramesPerBuffer, NumberOfBuffers);
    if (e != 0)
        return e;
    // Unlike the talk setup, listening does not allocate the channel number, which is why Shutdown
    // frees only the resources in this case.
    TFWIsoResources r;
    r.Listen = true;
    r.PacketBased = PacketBasedReception;
    r.SynchronizedStart = FSynchronizedStart;
    r.Channel = ChannelNumber;
    r.Speed = UsedSpeed;
    r.MaxBytesPerFrame = MaxBytesPerFrame;
    r.NumberOfBuffers = NumberOfBuffers;
    r.BufferSize = FBufferSize;
    r.QuadsToStrip = QuadsToStrip;
    e = FClient->IsoAllocateResources(r);
    if (e != 0) {
        FPool->Free();
        return e;
    }
    FChannel = ChannelNumber;
    FSpeed = UsedSpeed;
    FQuadsToStrip = QuadsToStrip;
    FPacketBased = PacketBasedReception;
    FListenReady = true;
    return 0;
}

void TVhpdIsoChan::Shutdown()
{
    // Resources go before the channel, the reverse of the setup, and the pool goes last. The
    // worker must have ended, since a pending buffer belongs to the pool. A repeated call skips
    // the kit because both flags are then false.
    if (FTalkReady) {
        FClient->IsoFreeResources();
        FClient->IsoFreeChannel();
    } else if (FListenReady) {
        FClient->IsoFreeResources();
    }
    FTalkReady = FListenReady = false;
    if (FPool)
        FPool->Free();
}

uint32_t TVhpdIsoChan::StartChannel()
{
    // Needs a finished setup; otherwise an error comes back before the kit is asked.
    if (!FTalkReady && !FListenReady)
        return FWErrAlreadySetUp;
    const uint32_t e = FClient->IsoStart(FStartCycleTime, FSynchronizedStart);
    // Cleared even when the start failed, so a later synchronized start must be requested again.
    FSynchronizedStart = false;
    return e;
}

uint32_t TVhpdIsoChan::StopChannel() { return FClient->IsoStop(); }

// ---- the worker loop -------------------------------------------------------------------

TVhpdIsoWorker::TVhpdIsoWorker() : TMQThread(true) { FChan.SetAssociatedBufferPool(&FPool); }

TVhpdIsoWorker::~TVhpdIsoWorker() = default;

void TVhpdIsoWorker::TerminateIso()
{
    // The flag is set before the abort. An abort reaches only buffers already submitted, so a loop
    // that submits afterwards has to find the flag.
    Terminate();
    FChan.Client().IsoAbort();
}

void TVhpdIsoWorker::SetSynchOptions(bool UseTag, uint32_t Tag, bool UseSy, uint32_t Sy)
{
    // The options are replaced as a whole under the lock. They apply to buffers prepared from now
    // on; those already submitted keep the old ones.
    std::lock_guard<std::mutex> l(FSection);
    FSynch = TFWSynchOptions{UseTag, UseSy, Tag, Sy};
}

uint32_t TVhpdIsoWorker::StopIsoChannel()
{
    // Just marks the channel as not running. The thread and the setup stay, so StartIsoChannel can
    // resume by setting the flag again; StopThread does the full stop.
    FIsRunning.store(false);
    return 0;
}

void TVhpdIsoWorker::StopThread()
{
    // The flag comes first so that waits on an event end once WakeWaiters is called. The thread is
    // joined before Shutdown frees the buffers it works on, and clearing FIsThreadStarted makes
    // the next start go through the whole setup.
    DoStopThread.store(true);
    TerminateIso();
    WakeWaiters();
    TerminateAndWait();
    FIsThreadStarted.store(false);
    FIsRunning.store(false);
    FChan.Shutdown();
}

void TVhpdIsoWorker::DrainPending()
{
    // After the abort each buffer is still waited for, since it must not return to the pool while
    // the kit may be using it.
    FChan.Client().IsoAbort();
    for (TFWIsoBuffer* b : FPending) {
        FChan.Client().IsoWait(b);
        FPool.Put(b);
    }
    FPending.clear();
}

void TVhpdIsoWorker::RunLoop(bool Talk)
{
    OnThreadEntry();
    const bool ready = Talk ? FChan.TalkReady() : FChan.ListenReady();
    // Without a setup or buffers there is nothing to run, but OnThreadExit is still called to pair
    // with OnThreadEntry.
    if (!ready || FPool.Allocated() == 0) {
        OnThreadExit();
        return;
    }
    FErrorCount.store(0);
    FRunning.store(true);
    bool started = false;
    try {
        while (!Terminated()) {
            bool stop = false;
            // Submits every free buffer. With four buffers the first pass queues four; after that
            // each pass requeues the one just handled, so the kit keeps the others in hand.
            while (TFWIsoBuffer* b = FPool.Get()) {
                b->BytesToTransfer = b->Size();
                b->SubmitFlags = 0;
                // A false result ends the loop for a talker only; a listener's result is ignored
                // here. The buffer goes back to the pool because it has not joined FPending and
                // DrainPending would miss it.
                if (!PreProcessBuffer(b) && Talk) {
                    FPool.Put(b);
                    stop = true;
                    break;
                }
                if (FChan.Client().IsoSubmit(b) != 0) {
                    FPool.Put(b);
                    stop = true;
                    break;
                }
                FPending.push_back(b);
            }
            if (stop || FPending.empty())
                break;
            if (!started) {
                // Started once, after the first buffers are queued, so the channel has memory to
                // work with from its first frame.
                if (FChan.StartChannel() != 0)
                    break;
                started = true;
            }
            // A stop asked after the submissions above aborted them all; one asked
            // before them is seen here (an abort only reaches submitted buffers).
            if (Terminated())
                break;
            // Buffers are waited for in the order of submission, which keeps the stream in
            // sequence.
            TFWIsoBuffer* b = FPending.front();
            FPending.pop_front();
            FChan.Client().IsoWait(b);
            // A wait ended by a stop returns an aborted buffer, so its content is not processed.
            if (Terminated()) {
                FPool.Put(b);
                break;
            }
            const bool go = PostProcessBuffer(b);
            FPool.Put(b);
            // The mirror image of the check before submission: a false result here ends a
            // listener, not a talker. The error limit ends both.
            if ((!go && !Talk) || FErrorCount.load() >= FMaxErrorCount)
                break;
        }
    } catch (...) {
        // An exception ends the loop; the buffers are collected below.
    }
    FRunning.store(false);
    // Reached on every way out of the loop, exceptions included. A talker collects its buffers and
    // then stops the channel; a listener stops the channel first and then collects.
    if (Talk) {
        DrainPending();
        FChan.StopChannel();
    } else {
        FChan.StopChannel();
        DrainPending();
    }
    OnThreadExit();
}

// ---- TFWEvent ---------------------------------------------------------------------------

void TFWEvent::Set()
{
    std::lock_guard<std::mutex> l(FLock);
    // The event stays set until a Wait uses it up, so a Set made before the Wait is not lost.
    FSet = true;
    FCond.notify_all();
}

void TFWEvent::Reset()
{
    std::lock_guard<std::mutex> l(FLock);
    FSet = false;
}

bool TFWEvent::Wait(const std::atomic<bool>& Abort)
{
    std::unique_lock<std::mutex> l(FLock);
    // A set event wins over an abort: if both hold, the result is true. False therefore means that
    // the wait was given up.
    FCond.wait(l, [&] { return FSet || Abort.load(); });
    if (!FSet)
        return false;
    // Consumed here, so one Set releases one waiter even though notify_all wakes them all.
    FSet = false;
    return true;
}

void TFWEvent::Wake()
{
    // Callers raise the abort flag first. Taking the lock closes the gap in which a waiter has
    // tested that flag but is not yet asleep, and would miss the notice.
    std::lock_guard<std::mutex> l(FLock);
    FCond.notify_all();
}

// ---- TFWIsoListener -----------------------------------------------------------------------

TFWIsoListener::TFWIsoListener(TFWDevice* AOwner, const QString& AName) : FOwner(AOwner)
{
    FName = AName;
    SetPriority(tpHigher);
    DebugOutFmt(QStringLiteral("Create: %s\r\n"), {AName}, true);
    // Both blocks start with 0 elements; SetRecordTime gives them their size.
    FRawData = std::make_unique<TFWRawData>(int32_t(FChannelNr), 0);
    FFastRawData = std::make_unique<TFWRawData>(int32_t(FChannelNr), 0);
    for (int i = 0; i < 4; ++i)
        ChData.push_back(std::make_unique<TChannelData>(0));
}

TFWIsoListener::~TFWIsoListener()
{
    // The worker may be blocked in the driver or in the handshake with the calculation, so both
    // are released before the join. File and channel are closed when the thread can no longer use
    // them.
    DoStopThread.store(true);
    TerminateIso();
    FDataReceived.Wake();
    FWaitDataProcessed.Wake();
    TerminateAndWait();
    CloseFile();
    FChan.Shutdown();
}

uint32_t TFWIsoListener::OpenFile(const QString& FileName)
{
    std::lock_guard<std::mutex> l(FSection);
    // An open file is kept and the call refused with 1; other failures return errno.
    if (FFile)
        return 1;
    // An existing file is emptied. With O_SYNC a write to the descriptor returns once the data has
    // reached the storage device, and O_CLOEXEC keeps the descriptor out of programs started from
    // here.
    const int fd = ::open(FileName.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return uint32_t(errno);
    FFile = ::fdopen(fd, "wb");
    if (!FFile) {
        // Saved first because close may overwrite errno.
        const int e = errno;
        ::close(fd);
        return uint32_t(e);
    }
    return 0;
}

void TFWIsoListener::CloseFile()
{
    // The lock keeps the file from closing in the middle of the worker's write.
    std::lock_guard<std::mutex> l(FSection);
    if (FFile)
        std::fclose(FFile);
    FFile = nullptr;
}


void TFWIsoListener::ResetBufPos()
{
    std::lock_guard<std::mutex> l(FSection);
    // Drops a partly filled normal block, so the next buffer begins a new one with a new time
    // stamp. The fast block is not affected.
    BufDataPos = 0;
}

void TFWIsoListener::SetRecordTime(double ARecordTime, double AFastRecordTime)
{
    std::lock_guard<std::mutex> l(FSection);
    // Written as a negated condition with isfinite, so NaN and infinity are refused too. The upper
    // limit keeps the sizes below from growing without bound.
    if (!(std::isfinite(ARecordTime) && std::isfinite(AFastRecordTime) && ARecordTime > 0 && AFastRecordTime > 0 &&
          ARecordTime <= 60 && AFastRecordTime <= 60))
        throw std::runtime_error("SetRecordTime: record times must be between 0 and 60 s");
    if (ARecordTime < FFastRecordTime)
        throw std::runtime_error("SetFastRecordtime < ARecordTime");
    FRecordTime = ARecordTime;
    FFastRecordTime = AFastRecordTime;
    // For 100-byte frames, 0.1 s and 0.02 s: 5 buffers, a block of 25 * 0.1 * 8000 = 20000 words
    // or 80000 bytes, and 80000 / (5 * 100) = 160 frames per buffer. At 8000 frames a second that
    // is 0.02 s, so one buffer holds one fast block, here 16000 bytes.
    FNumberOfBuffers = uint32_t(std::max<int64_t>(1, RoundEven(ARecordTime / AFastRecordTime)));
    FBufferSize = uint32_t(RoundEven(FMaxBytesPerIsoFrame / 4.0 * ARecordTime * 8000) * 4);
    FFramesPerBuffer = FBufferSize / (FNumberOfBuffers * FMaxBytesPerIsoFrame);
    {
        TRawDataLock lock(*FRawData);
        FRawData->SetNrOfElements(int32_t(FBufferSize / 4));
        FRawData->Channel = int32_t(FChannelNr);
    }
    // Bytes gathered for the old size are useless now, so both positions return to 0.
    BufData.assign(FBufferSize, 0);
    BufDataPos = 0;
    FFastBufferSize = uint32_t(RoundEven(FMaxBytesPerIsoFrame / 4.0 * AFastRecordTime * 8000) * 4);
    {
        TRawDataLock lock(*FFastRawData);
        FFastRawData->SetNrOfElements(int32_t(FFastBufferSize / 4));
        FFastRawData->Channel = int32_t(FChannelNr);
    }
    FastBufDataPos = 0;
}

uint32_t TFWIsoListener::StartIsoChannel()
{
    // With the thread already started, the call only resumes; device, sizes and setup stay as they
    // are.
    if (FIsThreadStarted.load()) {
        FIsRunning.store(true);
        return 0;
    }
    OpenOwnerDevice(FChan, FOwner);
    // Must precede the setup, which uses the buffer count and frames per buffer worked out here.
    // If no record time is set, the fast time serves for both, giving a single buffer.
    SetRecordTime(FRecordTime > 0 ? FRecordTime : FFastRecordTime, FFastRecordTime);
    if (FSynchroStartTime != 0)
        FChan.SetSynchronizedStart(FSynchroStartTime);
    const uint32_t e = FChan.SetupListenEx(FMaxBytesPerIsoFrame, FFramesPerBuffer, FNumberOfBuffers, FChannelNr,
                                           FUsedSpeed, FQuadsToStrip, FPacketBasedReception);
    if (e != 0) {
        DebugOutFmt(QStringLiteral("StartIsoChannel %s failed (%s)\r\n"), {FName, FChan.Client().ErrorText(e)}, true);
        return e;
    }
    bool sync;
    {
        std::lock_guard<std::mutex> l(FSection);
        // The thread starts only when a tag or sy option is set; otherwise the channel is set up
        // and the call returns without a worker.
        sync = FSynch.Any();
    }
    if (sync) {
        // Signals left from an earlier run would release the first handshake too early.
        FDataReceived.Reset();
        FWaitDataProcessed.Reset();
        FIsThreadStarted.store(true);
        StartThread();
        DebugOutFmt(QStringLiteral("%s, StartIsoChannel %d\r\n"), {FName, FChannelNr.load()}, true);
        FIsRunning.store(true);
    }
    return e;
}



// The calculation's side of the handshake in PostProcessBuffer: true when a normal block is ready,
// false when the listener is stopping.
bool TFWIsoListener::WaitDataReceived() { return FDataReceived.Wait(DoStopThread); }

bool TFWIsoListener::PreProcessBuffer(TFWIsoBuffer* Buf)
{
    if (Terminated())
        return true;
    // After a short reception the rest of the buffer then reads as zeros and not as data from its
    // previous round.
    std::fill(Buf->Memory.begin(), Buf->Memory.end(), 0);
    std::lock_guard<std::mutex> l(FSection);
    FSynch.Apply(Buf);
    return true;
}

bool TFWIsoListener::PostProcessBuffer(TFWIsoBuffer* Buf)
{
    FIsThreadStarted.store(true);
    if (DoStopThread.load()) {
        DebugOutFmt(QStringLiteral("PostProcessBuffer Stopped %s %d"), {FName, FChannelNr.load()}, true);
        return false;
    }
    bool postFast = false, postNormal = false;
    {
        std::lock_guard<std::mutex> l(FSection);
        const uint32_t status = Buf->Status;
        // A failed buffer is counted and skipped while listening goes on. The normal block
        // restarts, because it would otherwise have a hole in it.
        if (status != 0 && status != FWErrDiscontinuity) {
            FBufferError.fetch_add(1);
            FLastError.store(status);
            BufDataPos = 0;
            return true;
        }
        const uint32_t n = std::min<uint32_t>(Buf->BytesTransferred, Buf->Size());
        FTotalBytesTransferred.fetch_add(n);
        // The file gets the bytes as received, before any swapping, including those of a buffer
        // marked discontinuous. A short write returns false and so ends the listener.
        if (FFile && n > 0 && std::fwrite(Buf->Memory.data(), 1, n, FFile) != n)
            return false;
        // The bytes do not follow on from the earlier ones, so both partial blocks are dropped.
        if (status == FWErrDiscontinuity) {
            FDiscontinuity.fetch_add(1);
            BufDataPos = 0;
            FastBufDataPos = 0;
            return true;
        }
        if (Terminated())
            return true;
        TransferredTime = TickCount();
        // The stamp is read when a block's first buffer is handled, thus after that buffer was
        // received.
        if (BufDataPos == 0)
            BufDataTimeStamp = GetBusTime();
        if (FastBufDataPos == 0)
            FastBufDataTimeStamp = GetBusTime();
        // Copies no more than the block has room for: at position 72000 of 80000, a buffer of
        // 16000 bytes adds 8000. The remainder is not carried into the next block.
        const uint32_t take = std::min<uint32_t>(n, FBufferSize - std::min(BufDataPos, FBufferSize));
        if (take > 0)
            std::memcpy(BufData.data() + BufDataPos, Buf->Memory.data(), take);
        BufDataPos += take;

        // For the fast block only the byte count is kept; the data is taken straight from the
        // current buffer once the count reaches the block size.
        FastBufDataPos = std::min(FastBufDataPos + n, FFastBufferSize);
        if (FFastBufferSize > 0 && FastBufDataPos >= FFastBufferSize) {
            // The fast block: the first words of this buffer (never more than it holds).
            const uint32_t words = std::min(FastBufDataPos, n) / 4;
            // The block's own lock keeps a reader from seeing it half replaced or not yet swapped.
            TRawDataLock lock(*FFastRawData);
            FFastRawData->FWTimeStamp = FastBufDataTimeStamp;
            FFastRawData->Channel = int32_t(FChannelNr);
            FFastRawData->AssignRawData(reinterpret_cast<const uint32_t*>(Buf->Memory.data()), int32_t(words));
            FFastRawData->SwapAllBytes();
            FastBufDataPos = 0;
            postFast = true;
        }
        if (FBufferSize > 0 && BufDataPos >= FBufferSize) {
            TRawDataLock lock(*FRawData);
            FRawData->FWTimeStamp = BufDataTimeStamp;
            FRawData->Channel = int32_t(FChannelNr);
            FRawData->AssignRawData(reinterpret_cast<const uint32_t*>(BufData.data()), int32_t(FBufferSize / 4));
            FRawData->SwapAllBytes();
            BufDataPos = 0;
            postNormal = true;
        }
    }
    // Posting and waiting happen after FSection is released, so CloseFile or SetSynchOptions is
    // not held up by a slow calculation.
    if (postFast)
        PostMessage(FMsgWnd, wm_ChFastRawData, WPARAM(FChannelNr), 0);
    if (postNormal) {
        if (FWaitForCalc.load()) {
            FDataReceived.Set();
            // The worker pauses until the block has been used, as the next one would overwrite it.
            // A stop ends the wait, and the message is then not posted.
            if (!FWaitDataProcessed.Wait(DoStopThread))
                return false;
        }
        PostMessage(FMsgWnd, wm_ChRawData, WPARAM(FChannelNr), 0);
    }
    return true;
}

// ---- TFWIsoTalker -------------------------------------------------------------------------

TFWIsoTalker::TFWIsoTalker(TFWDevice* AOwner, const QString& AName) : FOwner(AOwner)
{
    FName = AName;
    SetPriority(tpTimeCritical);
    DebugOutFmt(QStringLiteral("Create: %s\r\n"), {AName}, true);
    InitBufSinus();
}

TFWIsoTalker::~TFWIsoTalker()
{
    // Ends the thread before its members go; the section is never held here.
    DoStopThread.store(true);
    // The abort frees a thread waiting in the driver, so the join can finish.
    TerminateIso();
    TerminateAndWait();
    FChan.Shutdown();
}


uint32_t TFWIsoTalker::StartIsoChannel()
{
    if (FIsThreadStarted.load()) {
        FIsRunning.store(true);
        return 0;
    }
    OpenOwnerDevice(FChan, FOwner);
    DebugOutFmt(QStringLiteral("StartIsoChannel %s : %d\r\n"), {FName, FChannelNr.load()}, true);
    // Keeps low bits of the current offset and puts the start in cycle 256: a reading of
    // 0x02345123 gives 0x123 + 0x100000 = 0x100123. In this layout a cycle is 0x1000, so the first
    // time stamp, 20480 further on, lies five cycles after the start.
    const uint32_t start = (GetBusCycleTime() & 0xBFF) + 0x100000;
    FChan.SetSynchronizedStart(start);
    FTimeStamp.store(start + 20480);
    const uint32_t e =
        FChan.SetupTalkEx(FMaxBytesPerIsoFrame, FFramesPerBuffer, FNumberOfBuffers, FChannelNr, FUsedSpeed);
    if (e != 0) {
        DebugOutFmt(QStringLiteral("StartIsoChannel failed (%s)\r\n"), {FChan.Client().ErrorText(e)}, true);
        return e;
    }
    bool sync;
    {
        std::lock_guard<std::mutex> l(FSection);
        sync = FSynch.Any();
    }
    if (sync) {
        // The oscillator is set up before the worker reads it.
        InitBufSinus();
        // Lets FillBufSinus work again after a discontinuity had stopped it. Both flags are set
        // before the thread starts, so the worker does not see the old values.
        FReInit.store(false);
        FIsThreadStarted.store(true);
        FIsRunning.store(true);
        StartThread();
        DebugOutFmt(QStringLiteral("%s, StartIsoChannel %d\r\n"), {FName, FChannelNr.load()}, true);
    }
    return e;
}



void TFWIsoTalker::InitBufSinus()
{
    StartSignal = true;
    // In ticks of 24.576 MHz this makes 48000 samples a second, and the six samples of a packet
    // last one 125-microsecond cycle.
    SamplePeriod = 512;
    // The amplitude restarts from 0 while FNewAmplitude keeps its target, so the signal is brought
    // up again at zero crossings.
    FActAmplitude.store(0);
    DBC = 0;
    FIsoBlockCount.store(0);
    // The frequency is held in tenths of a hertz: 500 gives 480000 / 505 = 950 samples per period.
    // The added 5 also keeps the divisor above zero at frequency 0.
    FDataPerPeriod.store(int32_t(480000 / (FNewFrequency.load() + 5)));
    // The angle per sample in millionths of a radian; 950 samples per period give 6614.
    FActualDParameter = int32_t(std::lround(2 * M_PI / FDataPerPeriod.load() * 1000000));
    PrevSinusValue = 0;
    PrevCosinusValue = 10000;
    FCrossingHandled = false;
    SetNewDParam();
}

void TFWIsoTalker::SetNewDParam()
{
    // Only stored as pending; FillBufSinus takes it over at a zero crossing.
    FNewDParam.store(int32_t(std::lround(2 * M_PI / FDataPerPeriod.load() * 1000000)));
}

void TFWIsoTalker::SetACAmplitude(uint32_t ACValue)
{
    if (ACValue == FNewAmplitude.load())
        return;
    FNewAmplitude.store(ACValue);
    // The sign chooses the way there: a positive step climbs gradually, a negative one makes
    // FillBufSinus jump to the target at the next crossing.
    FActStep.store(FActAmplitude.load() < ACValue ? FACMaxStep : -FACMaxStep);
    PostMessage(FMsgWnd, wm_DeviceSettingsChanged, 0, 0);
}

void TFWIsoTalker::SetACFrequency(double AFreq)
{
    // The negated test refuses NaN as well as values outside 0 to 8000; the old frequency then
    // stays.
    if (!(AFreq >= 0 && AFreq <= 8000))
        return;
    // Cut to tenths and not rounded, so 49.96 Hz is stored as 499.
    FNewFrequency.store(uint32_t(std::trunc(AFreq * 10)));
    FDataPerPeriod.store(int32_t(480000 / (FNewFrequency.load() + 5)));
    SetNewDParam();
    PostMessage(FMsgWnd, wm_DeviceSettingsChanged, 0, 0);
}

void TFWIsoTalker::FillBufSinus(TFWIsoBuffer* Buf)
{
    // The buffer keeps its old content in this case and PreProcessBuffer still hands it over for
    // sending.
    if (Terminated() || FReInit.load() || DoStopThread.load())
        return;
    if (StartSignal) {
        PrevSinusValue = 0;
        PrevCosinusValue = 10000;
        StartSignal = false;
    }
    if (FDiscontinuity.load() > 0) {
        // After a gap the time stamps no longer fit the stream. The channel is stopped and a new
        // start requested once; FReInit keeps later buffers from repeating the request.
        FChan.StopChannel();
        PostMessage(FMsgWnd, wm_PCACReInit, 0, 0);
        FReInit.store(true);
        return;
    }
    uint32_t* q = reinterpret_cast<uint32_t*>(Buf->Memory.data());
    const uint32_t n = Buf->Size() / 4;
    int64_t s = PrevSinusValue, c = PrevCosinusValue;
    uint32_t ts = FTimeStamp.load();
    // The test of n comes first because n - 1 would wrap to a huge value for an empty buffer.
    for (uint32_t i = 0; n > 0 && i < n - 1;) {
        // A packet is 14 words: two header words and six samples of two words each.
        if (i % 14 == 0) {
            FIsoBlockCount.fetch_add(1);
            // Channel 1 with DBC 6 gives 0x01020406 before the swap. DBC grows by the six samples
            // per packet, and the mask lets it wrap, so 252 is followed by 2.
            q[i] = SwapBytes32(FChannelNr << 24 | 2u << 16 | 0x0400u | (DBC & 0xFF));
            q[i + 1] = 0x9E;
            DBC += 6;
            // Moves the stamp to the next cycle and drops what the samples added: 0x106C00 becomes
            // 0x107000. At 0x1F40000, which is 8000 cycles or one second, it starts again from the
            // beginning.
            ts = (ts & 0x1FFF080) + 0x1000;
            if (ts >= 0x1F40000)
                ts -= 0x1F40000;
            i += 2;
            if (i + 1 >= n)
                break;  // no room for the packet's first sample
        }
        const int64_t d = FActualDParameter;
        // A rotation in integers with 10000 as full scale: from s = 0, c = 10000 and d = 6614 the
        // next s is 66. The second line uses the new s on purpose; with the old one the wave would
        // grow at each step.
        s = s + c * d / 1000000;
        c = c - s * d / 1000000;
        const int64_t amplitude = FActAmplitude.load();
        // Centred on 32768: amplitude 20000 and s = 5000 give 42768. The value goes into the upper
        // 16 bits of the word.
        const int64_t sample = amplitude * s / 10000 + 32768;
        q[i] = SwapBytes32(ts);
        q[i + 1] = SwapBytes32(uint32_t(sample & 0xFFFF) << 16 | 0x55u);
        ts += SamplePeriod;
        i += 2;
        // Amplitude and frequency change at a zero crossing.
        const int64_t mag = s < 0 ? -s : s;
        // Within 1 percent of full scale a change makes hardly any jump. Several samples can fall
        // into this band, so FCrossingHandled limits the change to one per crossing.
        if (mag < 100 && !FCrossingHandled) {
            const uint32_t target = FNewAmplitude.load();
            uint32_t act = FActAmplitude.load();
            if (act != target) {
                const int32_t step = FActStep.load();
                // A climb adds one step at every FACStepCycles-th handled crossing, cut off at the
                // target. Going down, or with no step cycles set, the target is taken at once.
                if (FACStepCycles > 0 && step > 0) {
                    if (FACCycleCount % FACStepCycles == 0)
                        act = std::min<uint32_t>(act + uint32_t(step), target);
                } else {
                    act = target;
                }
                FActAmplitude.store(act);
            }
            FActualDParameter = FNewDParam.load();
            ++FACCycleCount;
            FCrossingHandled = true;
        }
        // Ready for the next crossing once the wave has left the band. Below an amplitude of 100
        // the flag is released straight away, so samples inside the band keep the climb moving.
        if (mag > 100 || FActAmplitude.load() < 100)
            FCrossingHandled = false;
    }
    // Kept for the next buffer, so the wave and its time stamps continue without a break.
    PrevSinusValue = int32_t(s);
    PrevCosinusValue = int32_t(c);
    FTimeStamp.store(ts);
}

bool TFWIsoTalker::PreProcessBuffer(TFWIsoBuffer* Buf)
{
    if (DoStopThread.load()) {
        DebugOutFmt(QStringLiteral("PostProcessBuffer Stopped %s %d"), {FName, FChannelNr.load()}, true);
        // RunLoop then returns this buffer to the pool unsent and ends.
        return false;
    }
    FillBufSinus(Buf);
    Buf->BytesToTransfer = Buf->Size();
    std::lock_guard<std::mutex> l(FSection);
    FSynch.Apply(Buf);
    return true;
}

bool TFWIsoTalker::PostProcessBuffer(TFWIsoBuffer* Buf)
{
    if (Buf->Status == 0)
        FTotalBytesTransferred.fetch_add(Buf->BytesTransferred);
    else if (Buf->Status == FWErrDiscontinuity)
        FDiscontinuity.fetch_add(1);
    else {
        FBufferError.fetch_add(1);
        FLastError.store(Buf->Status);
    }
    // Errors do not end the talker through this result, which RunLoop ignores for talking.
    return true;
}
