#pragma once
// The sample-frame side of the Ethernet measuring unit: the frame handler
// that checks, converts and collects the unit's frames into raw-data blocks,
// the block length (SetRecordTime) and the extraction of a block into the
// four sample channels (ExtractData), and the capture object that feeds the
// handler (TWinPCapUDP behind the device's capture interface).
//
// Threads: OnUdpFrame runs in the capture thread and, when a block is
// complete, calls the device's OnFWNotify there with wm_ChFastRawData; the
// receiver evaluates the block before the call returns. The frame buffer,
// its position, the previous index and the block length are guarded by the
// lock of the device's raw-data block, which SetRecordTime and
// ResetFrameCollection take too, so they may be called from any thread.
#include "links/IF1394.h"
#include "links/TETHDevice.h"
#include "links/WinPCapSockets.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// Creates a sample channel of the given capacity for ExtractData. The
// channel class belongs to the engine, which installs the maker; links code
// calls nothing of the engine itself. Unset: a missing entry stays missing
// and gets no samples.
using TChannelDataMaker = std::function<std::unique_ptr<TChannelData>(int32_t ANrOfValues)>;
void SetETHChannelMaker(TChannelDataMaker Maker);

class TETHFrameCollector {
public:
    explicit TETHFrameCollector(TETHDevice& ADevice);
    ~TETHFrameCollector();
    TETHFrameCollector(const TETHFrameCollector&) = delete;
    TETHFrameCollector& operator=(const TETHFrameCollector&) = delete;

    // The device's raw-data block (channel 0, no words; the frames of the
    // last complete block).
    TETHRawData* RawData() const { return FRawData.get(); }

    // Handler of every received packet. Sender is the capture object that
    // delivered it (nullptr: none, as in tests that feed packets directly).
    void OnUdpFrame(TWinPCapUDP* Sender, const TPacketInfo& Info);
    // The same for a capture that reports only whether it is open.
    void OnUdpFrame(bool CaptureOpen, const TPacketInfo& Info);

    // Block length: ARecordTime and AFastRecordTime in seconds. A time that
    // is no finite number, negative, above its limit, or a block time that
    // gives no whole frame is refused (False) and the geometry stays.
    static constexpr double MaxRecordTime = 3600;      // s
    static constexpr double MaxFastRecordTime = 10;    // s (7629 frames)
    bool SetRecordTime(double ARecordTime, double AFastRecordTime);
    // Turns the last complete block into four channels; always False.
    bool ExtractData(TChannelDataArray& ExtData);
    // Frame position and previous index to 0.
    void ResetFrameCollection();

    uint32_t FastBufferSize() const { return FFastBufferSize.load(); }
    double FastBufDeltaX() const { return FFastBufDeltaX.load(); }
    int32_t BufferSize() const { return FBufferSize.load(); }
    uint32_t FastBufDataPos() const { return FFastBufDataPosView.load(); }
    uint32_t PrevIdx() const { return FPrevIdxView.load(); }
    // Frames the frame buffer holds (only grows).
    uint32_t FrameBufferLength() const;

    // Hysteresis of the trigger detection, counts.
    static constexpr int32_t TriggerHysteresis = 100000;

private:
    void CountLostFrame();
    void ResetLocked();
    void SetPos(uint32_t Pos);
    void SetPrevIdx(uint32_t Idx);

    TETHDevice& FDevice;
    std::unique_ptr<TETHRawData> FRawData;

    // Guarded by FRawData's lock.
    TETHFrameBufAr FFastRawData;
    uint32_t FFastBufDataPos = 0;
    uint32_t FPrevIdx = 0;

    std::atomic<uint32_t> FFastBufferSize{0};
    std::atomic<double> FFastBufDeltaX{0.0};
    std::atomic<int32_t> FBufferSize{0};
    // Copies for readers on other threads.
    std::atomic<uint32_t> FFastBufDataPosView{0};
    std::atomic<uint32_t> FPrevIdxView{0};
};

// The device's capture interface over TWinPCapUDP: the capture follows the
// device's local address, its UDP port and the unit's address, and hands
// every packet to the collector.
class TETHWinPCapCapture : public TETHFrameCapture {
public:
    TETHWinPCapCapture(TETHDevice& ADevice, TETHFrameCollector& ACollector);
    ~TETHWinPCapCapture() override;
    bool Open() override;
    void Close() override;
    bool IsOpen() const override;
    QString LocalAddress() const override;
    void SetLocalAddress(const QString& Address) override;
    TETHCaptureTraffic Traffic() const override;
    TWinPCapUDP& PCap() { return FPCap; }

private:
    TETHDevice& FDevice;
    TWinPCapUDP FPCap;
};

// The maker of TETHWinPCapCapture objects for the device's capture interface
// (to be installed with SetETHCaptureFactory).
TETHCaptureFactory WinPCapCaptureFactory();
