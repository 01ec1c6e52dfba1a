#pragma once
// A measuring-unit device with its frame collector for the frame targets:
// manual clock, no capture object, no gate, block length 0.2 s (153 frames).
// Every block handed on is checked: complete (at least FastBufferSize
// frames) and continuous (consecutive indices in those frames).
#include "tests/fuzz/FuzzSupport.h"

#include "core/KQDData.h"
#include "engine/KQMessages.h"
#include "links/IF1394.h"
#include "links/TETHDevice.h"
#include "links/TETHDeviceFrames.h"
#include "platform/Clock.h"

#include <memory>

struct TFrameRig {
    TManualClock Clock{100000};
    TScopedClock Scoped{Clock};
    TETHDevice Device;
    TETHFrameCollector& Frames = Device.Frames();
    int Blocks = 0;

    TFrameRig()
    {
        SetETHChannelMaker([](int32_t n) { return std::make_unique<TChannelData>(n); });
        Frames.SetRecordTime(3.3, 0.2);
        Device.SetLastOpenTicks(0);
        Device.OnFWNotify = [this](TMessage& m) {
            if (m.Msg != wm_ChFastRawData)
                return;
            ++Blocks;
            TRawDataLock lock(*Frames.RawData());
            // The frame buffer never shrinks, so a block holds the whole
            // buffer; its first FastBufferSize frames are the new ones.
            const TETHFrameBufAr& f = Frames.RawData()->Frames();
            const size_t n = Frames.FastBufferSize();
            FUZZ_CHECK(n > 0 && f.size() >= n,
                       QStringLiteral("block of %1 frames, %2 expected").arg(f.size()).arg(n));
            // Index 0 stands for "no previous frame": the frame after it is
            // not checked.
            for (size_t i = 1; i < n; ++i)
                FUZZ_CHECK(f[i - 1].Index == 0 || f[i].Index == f[i - 1].Index + 1,
                           QStringLiteral("block not continuous at frame %1: %2 after %3")
                               .arg(i).arg(f[i].Index).arg(f[i - 1].Index));
        };
    }
    ~TFrameRig() { SetETHChannelMaker(nullptr); }

    // The collector's position always stays inside the block.
    void CheckPosition() const
    {
        FUZZ_CHECK(Frames.FastBufferSize() == 0 || Frames.FastBufDataPos() < Frames.FastBufferSize(),
                   QStringLiteral("position %1 of %2").arg(Frames.FastBufDataPos()).arg(Frames.FastBufferSize()));
    }
};

// A UDP-over-IPv4 packet record around a payload.
inline TPacketInfo UdpPayload(const QByteArray& Payload, int32_t DataLen)
{
    TPacketInfo i;
    i.EtherProto = 0x0800;
    i.ProtoType = 17;
    i.DataLen = DataLen;
    i.CapLen = int32_t(Payload.size()) < DataLen ? int32_t(Payload.size()) : DataLen;
    i.DataBuf = reinterpret_cast<const uint8_t*>(Payload.constData());
    return i;
}
