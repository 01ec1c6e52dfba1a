/*
 * Takes Ethernet packets, collects the unit's frames into blocks of consecutive frames and splits
 * a finished block into scaled sample channels. SetRecordTime has to give a block length first,
 * since until then OnUdpFrame drops each frame it gets. A full buffer is assigned to the raw-data
 * block under that block's lock, and the receiver is notified after the lock is released.
 * ExtractData then takes the same lock and reads the block. A gap in the frame indices throws away
 * the part collected so far. The capture class at the end feeds its packets to the collector.
 */
#include "links/TETHDeviceFrames.h"

#include "core/KQDData.h"  // the channel's fields only
#include "core/KQMessages.h"
#include "platform/Clock.h"

#include <cmath>
#include <mutex>

namespace {

constexpr uint32_t kGateMs = 2000;
constexpr uint16_t kEtherIPv4 = 0x0800;
constexpr uint8_t kProtoUDP = 17;

// Trigger state of the four channels of one extraction.
struct TTriggerState {
    bool Below[ETHChannelsPerSet] = {};
    bool Above[ETHChannelsPerSet] = {};
    bool Armed[ETHChannelsPerSet] = {};

    // The trigger test of channel c with sample v at level T (hysteresis h).
    bool Detect(int c, int64_t v, int64_t T, int64_t h)
    {
        // Armed is taken from the earlier samples before v changes the flags, so a trigger needs a
        // sample below the band first and a later one above it. With T = 0 and h = 100000, a
        // sample of -150000 sets Below; the next, 150000, finds the channel armed, sets Above and
        // triggers. The sample after that is no longer armed because Above is set.
        Armed[c] = Below[c] && !Above[c];
        if (v < T - 2 * h)
            Above[c] = false;
        // The flags are cleared at twice the hysteresis but set at once the hysteresis, so noise
        // close to the level does not rearm the channel.
        if (v > T + 2 * h)
            Below[c] = false;
        Below[c] = Below[c] || v < T - h;
        Above[c] = Above[c] || v > T + h;
        return Armed[c] && Below[c] && Above[c] && v > T;
    }
};

std::mutex gMakerLock;
TChannelDataMaker gMaker;

// The channel operations used here, on the channel's fields (the channel's
// own methods are in the engine library): growing the buffer (never
// shrinking; a new buffer is zeroed) and appending a sample with the
// extremes.
void GrowChannel(TChannelData& ch, int32_t count)
{
    if (count > ch.NrOfValues) {
        ch.Values.assign(size_t(count), 0);
        ch.NrOfValues = count;
    }
}

inline void AppendSample(TChannelData& ch, int32_t v)
{
    // ii is the 1-based number of the new sample. A full channel drops the sample and leaves its
    // extremes alone.
    const int32_t ii = ch.NrOfValids + 1;
    if (ii < 1 || ii > ch.NrOfValues || size_t(ii) > ch.Values.size())
        return;
    ch.Values[size_t(ii - 1)] = v;
    if (v < ch.Min)
        ch.Min = v;
    if (v > ch.Max)
        ch.Max = v;
    ch.NrOfValids = ii;
}

}  // namespace

void SetETHChannelMaker(TChannelDataMaker Maker)
{
    std::lock_guard<std::mutex> g(gMakerLock);
    gMaker = std::move(Maker);
}

TETHFrameCollector::TETHFrameCollector(TETHDevice& ADevice)
    : FDevice(ADevice), FRawData(std::make_unique<TETHRawData>(0, 0))
{
    FDevice.SetRawData(FRawData.get());
}

TETHFrameCollector::~TETHFrameCollector()
{
    // The device is detached only if it still points at this block; a block set by someone else
    // stays.
    if (FDevice.RawData() == FRawData.get())
        FDevice.SetRawData(nullptr);
    // Whoever still works on the block finishes first.
    TRawDataLock lock(*FRawData);
}

uint32_t TETHFrameCollector::FrameBufferLength() const
{
    TRawDataLock lock(*FRawData);
    return uint32_t(FFastRawData.size());
}

void TETHFrameCollector::SetPos(uint32_t Pos)
{
    // Position and view change together here, so other code must not write either one directly.
    // Relaxed order is enough because the view passes on a bare number and orders no other data.
    FFastBufDataPos = Pos;
    FFastBufDataPosView.store(Pos, std::memory_order_relaxed);
}

void TETHFrameCollector::SetPrevIdx(uint32_t Idx)
{
    FPrevIdx = Idx;
    FPrevIdxView.store(Idx, std::memory_order_relaxed);
}

void TETHFrameCollector::ResetLocked()
{
    SetPos(0);
    SetPrevIdx(0);
}

void TETHFrameCollector::ResetFrameCollection()
{
    TRawDataLock lock(*FRawData);
    ResetLocked();
}

void TETHFrameCollector::OnUdpFrame(TWinPCapUDP* Sender, const TPacketInfo& Info)
{
    OnUdpFrame(Sender == nullptr || Sender->IsOpen(), Info);
}

void TETHFrameCollector::OnUdpFrame(bool CaptureOpen, const TPacketInfo& Info)
{
    // 1. Closed capture or cancelled device.
    if (!CaptureOpen || FDevice.CancelIO()) {
        ResetFrameCollection();
        return;
    }
    // 2. The gate after an Open or a stray datagram.
    const uint32_t gate = FDevice.LastOpenTicks();
    // 0 means no gate. A gate set at tick 5000 drops packets, good frames included, up to tick
    // 6999.
    if (gate != 0 && TicksSince(gate) < kGateMs) {
        ResetFrameCollection();
        return;
    }
    // 3. Only UDP over IPv4.
    if (Info.EtherProto != kEtherIPv4 || Info.ProtoType != kProtoUDP)
        return;
    // 4. A datagram of another length.
    if (Info.DataLen != ETHFrameSize || Info.CapLen < ETHFrameSize || !Info.DataBuf) {
        // Another error is replaced by ethErrNoFrames, while a device without an error stays
        // without one.
        const int32_t err = FDevice.Error();
        if (err != ethErrNone && err != ethErrNoFrames)
            FDevice.SetError(ethErrNoFrames);
        const uint32_t now = TickCount();
        // The gate starts again only after more than 2000 ms without an update. Once a frame has
        // passed, stray datagrams renew the update time as well.
        if (TicksSince(FDevice.LastUpdate(), now) > kGateMs)
            FDevice.SetLastOpenTicks(now);
        if (FDevice.Passed.load() != 0)
            FDevice.SetLastUpdate(now);
        return;
    }
    // 5. to 8. A frame.
    bool notify = false;
    try {
        FDevice.SetLastUpdate(TickCount());
        TRawDataLock lock(*FRawData);
        const uint32_t fastSize = FFastBufferSize.load();
        if (fastSize == 0 || FFastBufDataPos >= FFastRawData.size()) {
            ResetLocked();
            return;
        }
        TETHFrameBuf& frame = FFastRawData[FFastBufDataPos];
        // The frame is decoded into its slot before the continuity test because CountLostFrame
        // reads the offending index from that slot.
        DecodeETHFrame(Info.DataBuf, frame);
        const uint32_t index = frame.Index;
        // 6. Continuity.
        if (FPrevIdx != 0 && index != FPrevIdx + 1) {
            CountLostFrame();
            return;
        }
        // 7.
        SetPos(FFastBufDataPos + 1);
        if (FFastBufDataPos >= fastSize) {
            FRawData->Assign(FFastRawData);
            SetPos(0);
            notify = true;
        }
        // 8. The frame just before the current position is this one.
        SetPrevIdx(index);
        FDevice.Passed.fetch_add(1);
        FDevice.SetLastOpenTicks(0);
    } catch (...) {
        // 9.
        TRawDataLock lock(*FRawData);
        CountLostFrame();
        return;
    }
    // The call stands outside the lock and the try block: the receiver can take the lock itself,
    // and an exception from it is not counted as a lost frame.
    if (notify && FDevice.OnFWNotify) {
        FDevice.SetError(ethErrNone);
        FDevice.DoFWNotify(wm_ChFastRawData, 0, 0);
    }
}

void TETHFrameCollector::CountLostFrame()
{
    // Called with the block's lock held.
    const uint32_t index = FFastBufDataPos < FFastRawData.size() ? FFastRawData[FFastBufDataPos].Index : 0;
    // With a previous index of 10 and a frame 14, Lost becomes 4 and 14 the new previous index, so
    // frame 15 starts the next block. An index that does not rise sets 0, and the next frame is
    // accepted whatever its index.
    if (index > FPrevIdx) {
        FDevice.Lost.store(index - FPrevIdx);
        SetPrevIdx(index);
    } else {
        SetPrevIdx(0);
    }
    SetPos(0);
    FDevice.Failed.fetch_add(1);
}

bool TETHFrameCollector::SetRecordTime(double ARecordTime, double AFastRecordTime)
{
    // Times that give no whole frame, or absurd sizes, are refused and the
    // block geometry stays as it is.
    if (!std::isfinite(ARecordTime) || !std::isfinite(AFastRecordTime) || ARecordTime < 0 ||
        ARecordTime > MaxRecordTime || AFastRecordTime > MaxFastRecordTime ||
        std::nearbyint(AFastRecordTime * ETHSampleRate / ETHSampleSetsPerFrame) < 1)
        return false;
    TRawDataLock lock(*FRawData);
    FBufferSize.store(int32_t(std::nearbyint(ARecordTime * ETHSampleRate)));
    const double frames = std::nearbyint(AFastRecordTime * ETHSampleRate / ETHSampleSetsPerFrame);
    const uint32_t fastSize = frames > 0 ? uint32_t(frames) : 0;
    FFastBufferSize.store(fastSize);
    // The length is worked out from the rounded frame count, not from the requested time, so
    // ExtractData can turn it back into a whole number of samples.
    FFastBufDeltaX.store(fastSize * double(ETHSampleSetsPerFrame) / ETHSampleRate);
    SetPos(0);
    if (FFastRawData.size() < fastSize)
        FFastRawData.resize(fastSize);
    return true;
}

bool TETHFrameCollector::ExtractData(TChannelDataArray& ExtData)
{
    TRawDataLock lock(*FRawData);
    const TETHFrameBufAr& frames = FRawData->Frames();
    const int32_t count = int32_t(FFastRawData.size()) * ETHSampleSetsPerFrame;
    // 1.
    if (ExtData.size() < size_t(ETHChannelsPerSet))
        ExtData.resize(ETHChannelsPerSet);
    TChannelDataMaker maker;
    {
        std::lock_guard<std::mutex> g(gMakerLock);
        // The maker is copied so that it runs without gMakerLock held.
        maker = gMaker;
    }
    for (auto& ch : ExtData) {
        if (!ch && maker)
            ch = maker(count);
        if (!ch)
            continue;
        GrowChannel(*ch, count);
        // The extremes start reversed, so the first sample normally replaces both.
        ch->Min = 2147483647;
        ch->Max = -2147483647;
        ch->TrgPos = 0;
    }
    // 2.
    TTriggerState trg;
    const int64_t h = TriggerHysteresis;
    // 3.
    for (auto& ch : ExtData) {
        if (!ch)
            continue;
        ch->StartTime = -1.0;
        ch->DeltaX = 1.0L / ETHSampleRate;
        ch->DeltaY = 1.25L;
        ch->XOffset = 0;
        ch->YOffset = 0;
        ch->TrgLevel = 0;
        ch->NrOfValids = 0;
    }
    for (int c = 0; c < ETHChannelsPerSet; ++c)
        if (!ExtData[size_t(c)])
            return false;
    const int64_t T = ExtData[0]->TrgLevel;
    // 4.
    const size_t nFrames = std::min<size_t>(frames.size(), FFastBufferSize.load());
    TChannelData* chs[ETHChannelsPerSet];
    for (int c = 0; c < ETHChannelsPerSet; ++c)
        chs[c] = ExtData[size_t(c)].get();
    for (size_t f = 0; f < nFrames; ++f) {
        const int32_t* d = frames[f].data;
        for (int j = 0; j < ETHSampleSetsPerFrame; ++j) {
            for (int c = 0; c < ETHChannelsPerSet; ++c) {
                // The samples lie interleaved by channel: with four channels, set 2 of channel 1
                // is element 2 * 4 + 1 = 9.
                const int32_t v = d[j * ETHChannelsPerSet + c];
                TChannelData* ch = chs[c];
                // TrgPos keeps the first trigger only. 0 can stand for none yet, since the first
                // sample finds no channel armed.
                if (ch->TrgPos == 0 && trg.Detect(c, v, T, h))
                    ch->TrgPos = ch->NrOfValids;
                AppendSample(*ch, v);
            }
        }
    }
    // 5.
    const int32_t valids = int32_t(std::nearbyint(FFastBufDeltaX.load() * ETHSampleRate));
    // StartTime carries the index of the block's first frame, not a clock time.
    const double start = frames.empty() ? 0.0 : double(frames[0].Index);
    for (int c = 0; c < ETHChannelsPerSet; ++c) {
        chs[c]->NrOfValids = std::min(valids, chs[c]->NrOfValues);
        chs[c]->StartTime = start;
    }
    return false;
}

// ---------------------------------------------------------------------------

TETHWinPCapCapture::TETHWinPCapCapture(TETHDevice& ADevice, TETHFrameCollector& ACollector)
    : FDevice(ADevice)
{
    // The handler keeps a reference to the collector, which must therefore outlive this capture.
    FPCap.SetOnPacketEvent([&ACollector](TWinPCapUDP* Sender, const TPacketInfo& Info) {
        ACollector.OnUdpFrame(Sender, Info);
    });
}

TETHWinPCapCapture::~TETHWinPCapCapture()
{
    FPCap.Close();
}

bool TETHWinPCapCapture::Open()
{
    // The port matters only to the socket that replaces capture without
    // capture rights; capture recognises the frames by their length.
    FPCap.SetUDPPort(FDevice.UDPPort());
    FPCap.Open();
    return FPCap.IsOpen();
}

void TETHWinPCapCapture::Close()
{
    FPCap.Close();
}

bool TETHWinPCapCapture::IsOpen() const
{
    return FPCap.IsOpen();
}

QString TETHWinPCapCapture::LocalAddress() const
{
    return QString::fromLatin1(FPCap.LocalAddress());
}

void TETHWinPCapCapture::SetLocalAddress(const QString& Address)
{
    FPCap.SetLocalAddress(Address.toLatin1());
}

TETHCaptureTraffic TETHWinPCapCapture::Traffic() const
{
    TETHCaptureTraffic t;
    t.BytesReceived = FPCap.ByteCount();
    t.PacketsReceived = FPCap.PacketCount();
    return t;
}

TETHCaptureFactory WinPCapCaptureFactory()
{
    return [](TETHDevice& Device) -> std::unique_ptr<TETHFrameCapture> {
        return std::make_unique<TETHWinPCapCapture>(Device, Device.Frames());
    };
}
