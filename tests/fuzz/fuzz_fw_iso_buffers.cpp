// FireWire isochronous buffers into the listener's blocks: any geometry,
// any sequence of buffers with any length and status.
//
// Input: frame size, the two record times, then buffers (status selector,
// length, bytes). Properties: every accepted byte is counted once; the
// normal block always has the geometry's size; a fast block never holds more
// words than its size or the buffer it came from; the blocks announced are
// the ones a model of the two positions expects, and a normal block holds the
// bytes received since the last block, byte-swapped.
// fuzz-libs: links
#include "tests/fuzz/FuzzSupport.h"

#include "engine/KQMessages.h"
#include "links/FWIso.h"
#include "links/FWIsoDecode.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    TFuzzInput in(Data, Size);
    const uint32_t frame = (in.Byte() % 16 + 1) * 4;
    const double fast = (in.Byte() % 50 + 1) * 0.0005;
    const double record = fast * (in.Byte() % 8 + 1);
    int fastPosts = 0, normalPosts = 0;
    const HWND window = AllocateHWnd(nullptr, [&](TMessage& m) {
        if (m.Msg == wm_ChFastRawData)
            ++fastPosts;
        else if (m.Msg == wm_ChRawData)
            ++normalPosts;
    });
    {
        TFWIsoListener l(nullptr, QStringLiteral("F"));
        l.SetMaxBytesPerIsoFrame(frame);
        l.SetRecordTime(0.2, fast);
        l.SetRecordTime(record, fast);
        l.SetMsgWnd(window);
        const uint32_t size = l.BufferSize(), fastSize = l.FastBufferSize();
        FUZZ_CHECK(size % 4 == 0 && fastSize % 4 == 0 && size > 0, QString::number(size));

        uint64_t total = 0;
        uint32_t pos = 0, fastPos = 0;
        int fastBlocks = 0, normalBlocks = 0;
        QByteArray sinceBlock;
        TFWIsoBuffer buf;
        while (!in.Empty()) {
            const uint8_t sel = in.Byte();
            const uint32_t status = sel % 5 == 0 ? FWErrDiscontinuity : sel % 7 == 0 ? 0xE0000123u : 0;
            const uint32_t cap = std::min<uint32_t>(fastSize * 2 + 64, 4096);
            buf.Memory.assign(in.U16() % cap + 4, 0);
            const QByteArray bytes = in.Bytes(buf.Memory.size());
            std::memcpy(buf.Memory.data(), bytes.constData(), size_t(bytes.size()));
            buf.BytesTransferred = uint32_t(bytes.size()) + (sel & 0x80 ? 8 : 0);  // may claim more than it holds
            buf.Status = status;
            FUZZ_CHECK(l.PostProcessBuffer(&buf), QStringLiteral("a buffer ended the loop"));

            // The model.
            const uint32_t n = std::min<uint32_t>(buf.BytesTransferred, buf.Size());
            if (status != 0 && status != FWErrDiscontinuity) {
                pos = 0;
                sinceBlock.clear();
                continue;
            }
            total += n;
            if (status == FWErrDiscontinuity) {
                pos = fastPos = 0;
                sinceBlock.clear();
                continue;
            }
            const uint32_t take = std::min(n, size - pos);
            sinceBlock.append(reinterpret_cast<const char*>(buf.Memory.data()), qsizetype(take));
            pos += take;
            fastPos = std::min(fastPos + n, fastSize);
            if (fastSize > 0 && fastPos >= fastSize) {
                ++fastBlocks;
                TRawDataLock lock(l.FastRawData());
                FUZZ_CHECK(uint32_t(l.FastRawData().NrOfElements()) <= std::min(fastSize, n) / 4,
                           QString::number(l.FastRawData().NrOfElements()));
                fastPos = 0;
            }
            if (pos >= size) {
                ++normalBlocks;
                TRawDataLock lock(l.RawData());
                FUZZ_CHECK(uint32_t(l.RawData().NrOfElements()) * 4 == size, QString::number(size));
                for (uint32_t i = 0; i < size / 4; ++i) {
                    uint32_t w;
                    std::memcpy(&w, sinceBlock.constData() + 4 * i, 4);
                    FUZZ_CHECK(l.RawData().Data()[i] == SwapBytes32(w), QStringLiteral("word %1").arg(i));
                }
                pos = 0;
                sinceBlock.clear();
            }
            FUZZ_CHECK(l.GetTotalBytesTransferred() == total, QStringLiteral("%1 counted, %2 taken")
                                                                   .arg(l.GetTotalBytesTransferred())
                                                                   .arg(total));
        }
        QCoreApplication::processEvents();
        FUZZ_CHECK(fastPosts == fastBlocks && normalPosts == normalBlocks,
                   QStringLiteral("posts %1/%2, blocks %3/%4").arg(fastPosts).arg(normalPosts).arg(fastBlocks).arg(normalBlocks));
    }
    DeallocateHWnd(window);
    return 0;
}
