#pragma once
// Isochronous streams of the FireWire measuring unit.
//
// TVhpdIsoChan       one isochronous channel of the kit (talk or listen) with
//                    its buffer geometry.
// TVhpdIsoListener,
// TVhpdIsoTalker     worker threads that keep every pool buffer submitted and
//                    hand each completed one to PostProcessBuffer (listener) or
//                    fill it in PreProcessBuffer before sending (talker).
// TFWIsoListener     collects the unit's samples into raw-data blocks: a fast
//                    block (wm_ChFastRawData) and a normal block (wm_ChRawData),
//                    each announced to the message window with the channel.
// TFWIsoTalker       synthesises the AC source's sine (48 kHz, 6 samples per
//                    56-byte packet), stepping the amplitude at zero crossings.
//
// Threads: each worker runs on its own thread; the listener's section guards
// the recording file, the synchronisation settings and the block positions;
// blocks are handed over under their own locks. The talker's amplitude,
// frequency and step are atomics written by the AC source device.
#include "core/KQDData.h"
#include "core/MQThreads.h"
#include "links/IF1394.h"
#include "platform/FireWireKit.h"
#include "platform/Messages.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class TFWDevice;

// The synchronisation of a worker's buffers on the packets' tag or sy field.
struct TFWSynchOptions {
    bool OnTag = true, OnSy = false;
    uint32_t Tag = 1, Sy = 0;
    bool Any() const { return OnTag || OnSy; }
    // Marks a buffer's submission with the selected fields.
    void Apply(TFWIsoBuffer* Buf) const;
};

class TVhpdIsoChan {
public:
    TVhpdIsoChan();
    ~TVhpdIsoChan();
    TVhpdIsoChan(const TVhpdIsoChan&) = delete;
    TVhpdIsoChan& operator=(const TVhpdIsoChan&) = delete;

    IFWDeviceClient& Client() { return *FClient; }
    void SetAssociatedBufferPool(TFWIsoBufferPool* BufPool) { FPool = BufPool; }
    uint32_t SetupTalkEx(uint32_t BytesPerFrame, uint32_t FramesPerBuffer, uint32_t NumberOfBuffers,
                         uint32_t ChannelNumber, uint32_t RequestedSpeed);
    uint32_t SetupListenEx(uint32_t MaxBytesPerFrame, uint32_t FramesPerBuffer, uint32_t NumberOfBuffers,
                           uint32_t ChannelNumber, uint32_t UsedSpeed, uint32_t QuadsToStrip, bool PacketBasedReception);
    void Shutdown();
    uint32_t StartChannel();
    uint32_t StopChannel();
    // The next StartChannel starts at StartCycleTime.
    void SetSynchronizedStart(uint32_t StartCycleTime);

    bool TalkReady() const { return FTalkReady; }
    bool ListenReady() const { return FListenReady; }
    uint32_t BufferSize() const { return FBufferSize; }

private:
    uint32_t Allocate(uint32_t BytesPerFrame, uint32_t FramesPerBuffer, uint32_t NumberOfBuffers);

    std::unique_ptr<IFWDeviceClient> FClient;
    TFWIsoBufferPool* FPool = nullptr;
    bool FPacketBased = false, FTalkReady = false, FListenReady = false;
    uint32_t FChannel = 0, FSpeed = 0, FMaxBytesPerFrame = 0, FNumberOfBuffers = 0, FQuadsToStrip = 0,
             FBufferSize = 0, FStartCycleTime = 0;
    bool FSynchronizedStart = false;
};

// The common loop of the two workers.
class TVhpdIsoWorker : public TMQThread {
public:
    TVhpdIsoWorker();
    ~TVhpdIsoWorker() override;
    void StartThread() { Resume(); }
    // Ends the loop: terminate and abort the pending transfers.
    void TerminateIso();
    TVhpdIsoChan& Chan() { return FChan; }
    TFWIsoBufferPool& Pool() { return FPool; }
    bool LoopRunning() const { return FRunning.load(); }

    // What the two FireWire workers share: name, channel, windows, the
    // synchronisation, the running and stop flags.
    void SetSynchOptions(bool UseTag, uint32_t Tag, bool UseSy, uint32_t Sy);
    uint32_t StopIsoChannel();
    // Ends the thread and shuts the channel down.
    void StopThread();
    HWND TraceWnd() const { return FTraceWnd; }
    void SetTraceWnd(HWND Value) { FTraceWnd = Value; }
    HWND MsgWnd() const { return FMsgWnd; }
    void SetMsgWnd(HWND Value) { FMsgWnd = Value; }
    uint32_t Channel() const { return FChannelNr.load(); }
    void SetChannel(uint32_t Value) { FChannelNr.store(Value); }
    bool IsRunning() const { return FIsRunning.load(); }
    bool IsThreadStarted() const { return FIsThreadStarted.load(); }
    bool ThreadExited() const { return FThreadExited.load(); }
    const QString& Name() const { return FName; }

protected:
    // Lets a worker waiting for something else than a buffer see the stop.
    virtual void WakeWaiters() {}

    virtual bool PreProcessBuffer(TFWIsoBuffer* Buf) = 0;
    virtual bool PostProcessBuffer(TFWIsoBuffer* Buf) = 0;
    virtual void OnThreadEntry() {}
    virtual void OnThreadExit() {}
    void RunLoop(bool Talk);
    void DrainPending();

    TFWIsoBufferPool FPool;
    TVhpdIsoChan FChan;
    std::deque<TFWIsoBuffer*> FPending;
    std::atomic<bool> FRunning{false};
    std::atomic<int> FErrorCount{0};
    int FMaxErrorCount = 5;

    QString FName;
    HWND FTraceWnd = 0, FMsgWnd = 0;
    std::atomic<uint32_t> FChannelNr{0};
    std::mutex FSection;
    TFWSynchOptions FSynch;  // under FSection
    std::atomic<bool> FThreadExited{false}, FIsRunning{false}, FIsThreadStarted{false}, DoStopThread{false};
};

class TVhpdIsoListener : public TVhpdIsoWorker {
protected:
    void Execute() override { RunLoop(false); }
    bool PreProcessBuffer(TFWIsoBuffer*) override { return true; }
};

class TVhpdIsoTalker : public TVhpdIsoWorker {
protected:
    void Execute() override { RunLoop(true); }
    bool PostProcessBuffer(TFWIsoBuffer*) override { return true; }
};

// An auto-reset event.
class TFWEvent {
public:
    void Set();
    void Reset();
    // Waits until set (and takes it) or until Abort is set; False when aborted.
    bool Wait(const std::atomic<bool>& Abort);
    void Wake();  // lets a waiter look at its abort flag

private:
    std::mutex FLock;
    std::condition_variable FCond;
    bool FSet = false;
};

class TFWIsoListener : public TVhpdIsoListener {
public:
    TFWIsoListener(TFWDevice* AOwner, const QString& AName);
    ~TFWIsoListener() override;

    uint32_t OpenFile(const QString& FileName);
    void CloseFile();
    uint32_t StartIsoChannel();
    bool IsTransferring() const { return FIsThreadStarted.load() && LoopRunning(); }
    void ResetBufPos();
    // Raises when ARecordTime is below the fast record time set before, or a
    // time is not a positive finite number of seconds up to 60.
    void SetRecordTime(double ARecordTime, double AFastRecordTime);

    // The blocks (each with its lock) and the wait for the evaluation.
    TFWRawData& RawData() { return *FRawData; }
    TFWRawData& FastRawData() { return *FFastRawData; }
    void DataProcessed() { FWaitDataProcessed.Set(); }
    bool WaitDataReceived();

    // One completed buffer into the blocks (the worker's step, callable on its own).
    bool PostProcessBuffer(TFWIsoBuffer* Buf) override;

    TFWDevice* Owner() const { return FOwner; }
    uint32_t NumberOfBuffers() const { return FNumberOfBuffers; }
    void SetNumberOfBuffers(uint32_t Value) { FNumberOfBuffers = Value; }
    uint32_t MaxBytesPerIsoFrame() const { return FMaxBytesPerIsoFrame; }
    void SetMaxBytesPerIsoFrame(uint32_t Value) { FMaxBytesPerIsoFrame = Value; }
    uint32_t FramesPerBuffer() const { return FFramesPerBuffer; }
    uint32_t QuadsToStrip() const { return FQuadsToStrip; }
    uint32_t UsedSpeed() const { return FUsedSpeed; }
    bool PacketBasedReception() const { return FPacketBasedReception; }
    uint32_t SynchroStartTime() const { return FSynchroStartTime; }
    void SetSynchroStartTime(uint32_t Value) { FSynchroStartTime = Value; }
    bool WaitForCalc() const { return FWaitForCalc.load(); }
    void SetWaitForCalc(bool Value) { FWaitForCalc.store(Value); }
    double RecordTime() const { return FRecordTime; }
    double FastRecordTime() const { return FFastRecordTime; }
    uint32_t BufferSize() const { return FBufferSize; }
    uint32_t FastBufferSize() const { return FFastBufferSize; }
    uint64_t GetTotalBytesTransferred() const { return FTotalBytesTransferred.load(); }
    uint32_t LastError() const { return FLastError.load(); }
    uint32_t BufferError() const { return FBufferError.load(); }
    uint32_t Discontinuity() const { return FDiscontinuity.load(); }

protected:
    void WakeWaiters() override
    {
        FDataReceived.Wake();
        FWaitDataProcessed.Wake();
    }
    bool PreProcessBuffer(TFWIsoBuffer* Buf) override;
    void OnThreadEntry() override { FThreadExited.store(false); }
    void OnThreadExit() override
    {
        FThreadExited.store(true);
        FIsThreadStarted.store(false);
    }

private:
    TFWDevice* FOwner;
    std::FILE* FFile = nullptr;
    std::atomic<uint64_t> FTotalBytesTransferred{0};
    std::atomic<uint32_t> FLastError{0}, FBufferError{0}, FDiscontinuity{0}, FTimeStampDiscontinuity{0};
    uint32_t FSynchroStartTime = 0;
    bool FPacketBasedReception = true;
    uint32_t FMaxBytesPerIsoFrame = 112, FNumberOfBuffers = 10, FQuadsToStrip = 0, FUsedSpeed = 2,
             FFramesPerBuffer = 320;
    std::atomic<bool> FWaitForCalc{false};
    TFWEvent FDataReceived, FWaitDataProcessed;
    double FFastRecordTime = 0.2, FRecordTime = 0;
    uint32_t FastBufDataPos = 0, BufDataPos = 0;  // bytes
    long double BufDataTimeStamp = 0, FastBufDataTimeStamp = 0;
    uint32_t TransferredTime = 0;
    std::vector<uint8_t> BufData;
    uint32_t FBufferSize = 0, FFastBufferSize = 0;
    std::unique_ptr<TFWRawData> FRawData, FFastRawData;
    TChannelDataArray ChData;
};

class TFWIsoTalker : public TVhpdIsoTalker {
public:
    TFWIsoTalker(TFWDevice* AOwner, const QString& AName);
    ~TFWIsoTalker() override;

    uint32_t StartIsoChannel();
    void InitBufSinus();
    void SetNewDParam();
    void FillBufSinus(TFWIsoBuffer* Buf);
    void SetACAmplitude(uint32_t ACValue);
    void SetACFrequency(double AFreq);

    uint32_t IsoBlockCount() const { return FIsoBlockCount.load(); }
    uint32_t TimeStamp() const { return FTimeStamp.load(); }
    uint32_t ActAmplitude() const { return FActAmplitude.load(); }
    uint32_t NewAmplitude() const { return FNewAmplitude.load(); }
    int32_t ActStep() const { return FActStep.load(); }
    uint32_t NewFrequency() const { return FNewFrequency.load(); }
    int32_t DataPerPeriod() const { return FDataPerPeriod.load(); }
    int32_t NewDParam() const { return FNewDParam.load(); }
    int32_t ActualDParameter() const { return FActualDParameter; }
    uint32_t ACCycleCount() const { return FACCycleCount; }
    uint32_t Discontinuity() const { return FDiscontinuity.load(); }
    uint32_t BufferError() const { return FBufferError.load(); }
    uint64_t TotalBytesTransferred() const { return FTotalBytesTransferred.load(); }
    bool ReInit() const { return FReInit.load(); }
    int32_t ACMaxStep() const { return FACMaxStep; }
    void SetACStepCycles(uint32_t Value) { FACStepCycles = Value; }

protected:
    bool PreProcessBuffer(TFWIsoBuffer* Buf) override;
    bool PostProcessBuffer(TFWIsoBuffer* Buf) override;
    void OnThreadEntry() override { FThreadExited.store(false); }
    void OnThreadExit() override { FThreadExited.store(true); }

private:
    TFWDevice* FOwner;
    std::atomic<uint32_t> FIsoBlockCount{0};
    std::atomic<uint64_t> FTotalBytesTransferred{0};
    std::atomic<uint32_t> FLastError{0}, FBufferError{0}, FDiscontinuity{0};
    uint32_t FMaxBytesPerIsoFrame = 56, FNumberOfBuffers = 10, FQuadsToStrip = 0, FUsedSpeed = 2,
             FFramesPerBuffer = 160;
    // Synthesis state (the worker's, except the atomics the device writes).
    std::atomic<int32_t> FDataPerPeriod{0};
    bool StartSignal = true;
    int32_t PrevSinusValue = 0, PrevCosinusValue = 10000;
    std::atomic<int32_t> FActStep{0};
    int32_t FActualDParameter = 0;
    std::atomic<uint32_t> FActAmplitude{0};
    std::atomic<uint32_t> FTimeStamp{0};
    uint32_t SamplePeriod = 512;
    uint32_t DBC = 0;
    std::atomic<int32_t> FNewDParam{0};
    std::atomic<uint32_t> FNewAmplitude{0};
    std::atomic<uint32_t> FNewFrequency{500};
    std::atomic<bool> FReInit{false};
    uint32_t StartTime = 0;
    uint32_t FACCycleCount = 0, FACStepCycles = 1;
    int32_t FACMaxStep = 250;
    bool FCrossingHandled = false;
};
