// FireWire sample streams: any words through the marker search, both
// grammars and the extraction into channels.
//
// The input is the block's words (4 bytes each, little-endian) in a buffer of
// their exact size; the first word also gives the trigger level. Properties:
// no read outside the buffer (ASan), a packet's length within its grammar's
// limit, channel samples only for channels 0..3, never more samples than the
// block has words, and a finite, positive sample interval.
// fuzz-libs: links
#include "tests/fuzz/FuzzSupport.h"

#include "links/FWIsoDecode.h"

#include <cmath>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const size_t n = Size / 4;
    if (n == 0 || n > 4096)
        return 0;
    std::unique_ptr<uint32_t[]> words(new uint32_t[n]);
    std::memcpy(words.get(), Data, n * 4);
    const uint32_t* end = words.get() + n;

    TFWIsoInfo g;
    InitIsoParseState(g);
    SyncIsoMarkers(words.get(), int32_t(n), g);
    FUZZ_CHECK(g.pos5x >= 0 && g.pos5x <= 4, QString::number(g.pos5x));
    TFWIsoInfo u;
    InitIsoParseState(u);
    for (const uint32_t* p = words.get(); p < end; ++p) {
        int32_t sample = 0;
        double time = 0;
        const TFWAVState rg = DecodeIsoQuadlet(p, end, g, sample, time);
        if (rg == fwIsStartBuf)
            FUZZ_CHECK(g.DataLen * 4 <= int32_t(FWGeneralMaxDataLength), QString::number(g.DataLen));
        FUZZ_CHECK(sample >= -8388608 && sample <= 8388607, QString::number(sample));
        const TFWAVState ru = DecodeIsoPacket(p, end, u, sample, time);
        if (ru == fwIsStartBuf)
            FUZZ_CHECK(u.DataLen * 4 <= int32_t(FWUnitMaxDataLength), QString::number(u.DataLen));
        if (ru == fwIsChData)
            FUZZ_CHECK(u.Channel >= 0 && u.Channel <= 3, QString::number(u.Channel));
        // Seconds 0..127 and a 13-bit count (legal up to 7999, up to 8191 in a damaged stamp).
        FUZZ_CHECK(std::isfinite(time) && time >= 0 && time < 129, QString::number(time));
    }

    auto raw = std::make_unique<TFWRawData>(0, 0);
    raw->AssignRawData(words.get(), int32_t(n));
    raw->Params.TrgLevel = SignExtend24(words[0] & 0xFFFFFF);
    raw->FWTimeStamp = words[0] >> 24;
    TChannelDataArray ch;
    std::vector<int32_t> counts;
    (void)ExtractFWRawData(raw.get(), raw->Params.TrgLevel, ch, counts);
    FUZZ_CHECK(ch.size() == 4 && counts.size() == 4, QString::number(ch.size()));
    int32_t total = 0;
    for (size_t c = 0; c < 4; ++c) {
        FUZZ_CHECK(ch[c]->NrOfValids >= 0 && ch[c]->NrOfValids <= ch[c]->NrOfValues, QString::number(c));
        FUZZ_CHECK(ch[c]->TrgPos >= 0 && ch[c]->TrgPos <= ch[c]->NrOfValues, QString::number(ch[c]->TrgPos));
        FUZZ_CHECK(std::isfinite(double(ch[c]->DeltaX)) && ch[c]->DeltaX > 0, QString::number(double(ch[c]->DeltaX)));
        total += counts[c];
    }
    FUZZ_CHECK(total <= int32_t(n), QStringLiteral("%1 samples from %2 words").arg(total).arg(n));
    return 0;
}
