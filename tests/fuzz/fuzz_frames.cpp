// Received datagrams through the frame checks, block assembly and extraction.
//
// The input is a list of steps, each a step byte and its operands:
//   0 frame      index (3 bytes), then 16 bytes repeated as the frame's samples
//   1 run        first index (3 bytes), count (1 byte), one sample word
//                (4 bytes): that many consecutive frames
//   2 datagram   length (2 bytes, up to 2047), DataLen (2 bytes), 16 bytes
//                repeated as its contents
//   3 lengths    record time and fast record time (1 byte each, 0.05 s steps,
//                the fast one up to 1 s)
//   4 extract    the last block into four channels
//   5 wait       the clock advances (1 byte, 20 ms steps)
//   6 open       the two-second gate starts
//   7 closed     a packet while the capture is closed
//   8 not UDP    a packet of another protocol
// Properties: every block handed on is complete and continuous, the position
// stays inside the block, extraction fills four channels within their
// capacity with a trigger position inside the valid samples.
// fuzz-libs: links
#include "tests/fuzz/FrameRig.h"

#include <algorithm>
#include <cstring>

namespace {

QByteArray FrameBytes(uint32_t Index, const QByteArray& Pattern)
{
    QByteArray b(ETHFrameSize, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(b.data());
    p[0] = uint8_t(Index >> 24);
    p[1] = uint8_t(Index >> 16);
    p[2] = uint8_t(Index >> 8);
    p[3] = uint8_t(Index);
    if (!Pattern.isEmpty())
        for (int i = 4; i < ETHFrameSize; ++i)
            p[i] = uint8_t(Pattern[(i - 4) % Pattern.size()]);
    return b;
}

void Extract(TFrameRig& Rig)
{
    TChannelDataArray ch;
    Rig.Frames.ExtractData(ch);
    FUZZ_CHECK(ch.size() == size_t(ETHChannelsPerSet), QString::number(ch.size()));
    for (const auto& c : ch) {
        FUZZ_CHECK(c != nullptr, QStringLiteral("channel missing"));
        FUZZ_CHECK(c->NrOfValids >= 0 && c->NrOfValids <= c->NrOfValues &&
                       c->NrOfValues == int32_t(c->Values.size()),
                   QStringLiteral("valids %1 values %2 size %3").arg(c->NrOfValids).arg(c->NrOfValues).arg(c->Values.size()));
        FUZZ_CHECK(c->TrgPos >= 0 && c->TrgPos <= c->NrOfValues, QString::number(c->TrgPos));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 4096)
        return 0;
    TFuzzInput in(Data, Size);
    TFrameRig rig;
    // Frames fed per input: enough for several blocks, few enough for speed.
    int budget = 1200;
    while (!in.Empty() && budget > 0) {
        switch (in.Byte() % 9) {
        case 0: {
            const uint32_t index = uint32_t(in.Byte()) << 16 | in.U16();
            const QByteArray f = FrameBytes(index, in.Bytes(16));
            rig.Frames.OnUdpFrame(true, UdpPayload(f, ETHFrameSize));
            --budget;
            break;
        }
        case 1: {
            const uint32_t first = uint32_t(in.Byte()) << 16 | in.U16();
            const int count = std::min<int>(in.Byte(), budget);
            budget -= count;
            const QByteArray word = in.Bytes(4);
            for (int i = 0; i < count; ++i) {
                const QByteArray f = FrameBytes(first + uint32_t(i), word);
                rig.Frames.OnUdpFrame(true, UdpPayload(f, ETHFrameSize));
                rig.CheckPosition();
            }
            break;
        }
        case 2: {
            const int len = in.U16() % 2048;
            const int32_t dataLen = in.U16();
            // An exactly sized datagram (a read past it is seen), its bytes
            // a pattern of up to 16 bytes, so any length is reachable.
            const QByteArray pattern = in.Bytes(16);
            QByteArray bytes(len, '\0');
            if (!pattern.isEmpty())
                for (int i = 0; i < len; ++i)
                    bytes[i] = pattern[i % pattern.size()];
            std::unique_ptr<uint8_t[]> buf(new uint8_t[std::max<size_t>(size_t(bytes.size()), 1)]);
            std::memcpy(buf.get(), bytes.constData(), size_t(bytes.size()));
            TPacketInfo info = UdpPayload(bytes, dataLen);
            info.DataBuf = buf.get();
            rig.Frames.OnUdpFrame(true, info);
            break;
        }
        case 3: {
            // The block lengths the program uses: up to 12.75 s and 1 s.
            const double record = in.Byte() * 0.05;
            const double fast = (in.Byte() % 21) * 0.05;
            rig.Frames.SetRecordTime(record, fast);
            break;
        }
        case 4:
            Extract(rig);
            break;
        case 5:
            rig.Clock.Advance(in.Byte() * 20u);
            break;
        case 6:
            rig.Device.SetLastOpenTicks(TickCount());
            break;
        case 7: {
            const QByteArray f = FrameBytes(in.U16(), QByteArray());
            rig.Frames.OnUdpFrame(false, UdpPayload(f, ETHFrameSize));
            break;
        }
        case 8: {
            const QByteArray f = FrameBytes(in.U16(), QByteArray());
            TPacketInfo info = UdpPayload(f, ETHFrameSize);
            info.ProtoType = in.Byte();
            info.EtherProto = in.U16();
            rig.Frames.OnUdpFrame(true, info);
            break;
        }
        }
        rig.CheckPosition();
    }
    return 0;
}
