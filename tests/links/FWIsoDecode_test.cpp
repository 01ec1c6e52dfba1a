// FireWire sample-stream decoding: cycle times, header limits of the two
// grammars, sample assembly and marker search of the general grammar, the
// unit's channel quadlets, and the extraction of a block into channels.
#include "links/FWIsoDecode.h"

#include "core/WinTools.h"
#include "tests/support/FWStreamEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using namespace fwtest;

// The cycle-time quadlet holds seconds from bit 25, cycles from bit 12 and the offset below them.
// With 8000 cycles a second and 3072 ticks a cycle the word gives 3 + 4000/8000 + 1536/24576000 =
// 3.5000625 s, or (3 * 8000 + 4000) * 3072 + 1536 = 86017536 ticks.
TEST(FWIsoDecode, CycleTimeAsSecondsAndTicks)
{
    const uint32_t q = 3u << 25 | 4000u << 12 | 1536u;
    uint32_t o, c, s;
    SplitCycleTime(q, o, c, s);
    EXPECT_EQ(o, 1536u);
    EXPECT_EQ(c, 4000u);
    EXPECT_EQ(s, 3u);
    EXPECT_DOUBLE_EQ(CycleTimeToSeconds(q), 3.5000625);
    EXPECT_EQ(CycleTimeToTicks(q), 86017536.0);
    // Encoding and decoding again has to give back the same ticks; this ties the stream encoder
    // used by the tests to the decoder, so that both agree on the bit layout.
    EXPECT_EQ(CycleTimeToTicks(CycleTime(86017536)), 86017536.0);
}

TEST(FWIsoDecode, FieldsAndHelpers)
{
    const TIR_HEADER h = DecodeIRHeader(Header(112, 5));
    EXPECT_EQ(h.TCODE, 10u);
    EXPECT_EQ(h.TAG, 1u);
    EXPECT_EQ(h.CHANNUM, 5u);
    EXPECT_EQ(h.DATALENGTH, 112u);
    EXPECT_TRUE(IsPacketHeader(Header(8)));
    EXPECT_FALSE(IsPacketHeader(0x12345678));
    EXPECT_EQ(SwapBytes32(0x11223344), 0x44332211u);
    EXPECT_EQ(SignExtend24(0xFFFFFF), -1);
    EXPECT_EQ(SignExtend24(0x7FFFFF), 8388607);
    int32_t n = 0;
    // Byte lanes count from 1 at the low end. 0x55005500 has the marker in lanes 2 and 4: the
    // result is the higher lane and n the number of hits. Without a hit the result is 0, so 0
    // can't be used as a lane.
    EXPECT_EQ(FindByteInQuadlet(0x55, 0x55005500, n), 4);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(FindByteInQuadlet(0x55, 0x12345678, n), 0);
    EXPECT_TRUE(IsByteAt(0x00005500, 2, 0x55));
    EXPECT_FALSE(IsByteAt(0x00005500, 0, 0x55));
    EXPECT_TRUE(IsIsoHeaderQuadlet(0x02800000));
    EXPECT_TRUE(IsIsoHeaderQuadlet(0xC5001234));
    EXPECT_FALSE(IsIsoHeaderQuadlet(0x02810000));
    // The OR gives 0x61FF0084: the top three bits are the second (3) and the thirteen bits below
    // them hold 0x1FF.
    const TIR_TRAILER t = DecodeIRTrailer(0x60000084 | 0x1FF0000);
    EXPECT_EQ(t.CycleOffset, 0x1FFu);
    EXPECT_EQ(t.CYCLESECOND, 3u);
}

TEST(FWIsoDecode, HeaderLengthLimitsOfTheTwoGrammars)
{
    // Lengths are in bytes. The unit's full packet has two CIP quadlets and 8 sets of 5 quadlets,
    // 42 * 4 = 168 bytes, and has to pass the unit grammar, while the general grammar already
    // refuses 112.
    const struct {
        uint32_t length;
        bool general, unit;
    } cases[] = {{8, true, true}, {104, true, true}, {112, false, true}, {168, false, true}, {172, false, false}};
    for (const auto& c : cases) {
        const uint32_t q = Header(c.length);
        int32_t sample = 0;
        double time = 0;
        TFWIsoInfo g;
        InitIsoParseState(g);
        g.Next = fwIsStartBuf;
        // An accepted header is reported as fwIsStartBuf, the state just handled; the state to
        // come is in Next. The same quadlet goes through both grammars with separate parse states,
        // so neither result depends on the other.
        EXPECT_EQ(DecodeIsoQuadlet(&q, &q + 1, g, sample, time) == fwIsStartBuf, c.general) << c.length;
        TFWIsoInfo u;
        InitIsoParseState(u);
        u.Next = fwIsStartBuf;
        EXPECT_EQ(DecodeIsoPacket(&q, &q + 1, u, sample, time) == fwIsStartBuf, c.unit) << c.length;
        if (c.unit) {
            // DataLen counts quadlets, not bytes: 168 bytes become 42. A refused header leaves
            // Next at fwIsStartBuf, so the parser goes on looking for a start.
            EXPECT_EQ(u.DataLen, int32_t(c.length / 4));
            EXPECT_EQ(u.Next, fwIsCIP1);
        } else {
            EXPECT_EQ(u.Next, fwIsStartBuf);
        }
    }
}

// The marker's lane tells how a 24-bit sample is split over two quadlets. In lane 2 the low byte
// of the previous quadlet (0x12) comes first and the upper half of the current one (0x3456)
// follows; in lane 4 the sample lies wholly in the previous quadlet and the current value
// 0x77777777 must not matter.
TEST(FWIsoDecode, GeneralGrammarAssemblesSamplesByMarkerLane)
{
    const struct {
        int lane;
        uint32_t prev, q;
        int32_t sample;
    } cases[] = {
        {1, 1, 0x12345655, 0x123456},     {2, 0x99999912, 0x34565500, 0x123456},
        {3, 0x99991234, 0x56550000, 0x123456}, {4, 0x55123456, 0x77777777, 0x123456},
        {2, 0x999999FF, 0xFFFF5500, -1},  {0, 1, 0x80000055, -8388608},
    };
    for (const auto& c : cases) {
        TFWIsoInfo s;
        InitIsoParseState(s);
        s.Next = fwIsData55;
        s.pos5x = c.lane;
        s.ulPrev = c.prev;
        // A count past the first data quadlet, so that the decoder delivers a sample instead of
        // only priming ulPrev.
        s.actData = 5;
        int32_t sample = 0;
        double time = 0;
        EXPECT_EQ(DecodeIsoQuadlet(&c.q, &c.q + 1, s, sample, time), fwIsData55) << c.lane;
        EXPECT_EQ(sample, c.sample) << c.lane;
        // The current quadlet has to be kept in each case, also in lane 1 where the sample needs
        // no previous one, because in lanes 2 to 4 the next sample takes its first bytes from it.
        EXPECT_EQ(s.ulPrev, c.q);
        EXPECT_EQ(s.Next, fwIsTimeStamp55);
    }
    // The first data quadlet of a stream only primes.
    TFWIsoInfo s;
    InitIsoParseState(s);
    s.Next = fwIsData55;
    s.actData = 1;
    const uint32_t q = 0x12345655;
    int32_t sample = 7;
    double time = 0;
    // Even with the marker in lane 1, where the quadlet holds a whole sample, the first one is
    // reported as invalid; its value is still kept for the next step.
    EXPECT_EQ(DecodeIsoQuadlet(&q, &q + 1, s, sample, time), fwIsInvalidData);
    EXPECT_EQ(s.ulPrev, q);
    EXPECT_EQ(s.Next, fwIsEndBuf);
}

TEST(FWIsoDecode, MarkerSearchFindsTheLaneAndInterleavedStreams)
{
    const std::vector<int32_t> samples{0x102030, 0x112131, 0x122232, 0x132333};
    for (const bool leftRight : {false, true}) {
        for (int lane : {1, 3}) {
            // The packet follows a trailer, as it does inside a running stream.
            std::vector<uint32_t> buf{kTrailer};
            uint64_t ticks = 1000000;
            GeneralPacket(buf, samples, lane, leftRight, ticks);
            TFWIsoInfo s;
            InitIsoParseState(s);
            SyncIsoMarkers(buf.data(), int32_t(buf.size()), s);
            EXPECT_EQ(s.pos5x, lane) << lane << leftRight;
            EXPECT_EQ(s.IsLeftRight, leftRight) << lane;
        }
    }
    // A packet cut short: the look-ahead stays inside the buffer.
    std::vector<uint32_t> buf{kTrailer};
    uint64_t ticks = 0;
    GeneralPacket(buf, samples, 1, false, ticks);
    // Six words remain and the size passed on is six as well, so a search that trusted the length
    // in the packet header would read past the end.
    buf.resize(6);
    TFWIsoInfo s;
    InitIsoParseState(s);
    SyncIsoMarkers(buf.data(), int32_t(buf.size()), s);
    EXPECT_EQ(s.pos5x, 1);
}

// The top byte is the channel counted from 1 and the low 24 bits are the signed sample: 0x02FFFFFF
// is index 1 with -1, 0x04800000 is index 3 with -8388608. Channel bytes 0 and 5 lie outside the
// four channels and put the parser into fwIsInvalidData.
TEST(FWIsoDecode, UnitGrammarChannelQuadlets)
{
    const struct {
        uint32_t q;
        TFWAVState result;
        int32_t channel, sample;
    } cases[] = {
        {0x02FFFFFF, fwIsChData, 1, -1},      {0x01000001, fwIsChData, 0, 1},
        {0x04800000, fwIsChData, 3, -8388608}, {0x05000000, fwIsInvalidData, -1, 0},
        {0x00123456, fwIsInvalidData, -1, 0},  // no channel 0: the sample would go nowhere
    };
    for (const auto& c : cases) {
        TFWIsoInfo s;
        InitIsoParseState(s);
        s.Next = fwIsChData;
        s.ulPrev = 1;
        s.actData = 10;
        // Starting at -1 shows that a refused quadlet leaves the channel unset.
        s.Channel = -1;
        int32_t sample = 0;
        double time = 0;
        EXPECT_EQ(DecodeIsoPacket(&c.q, &c.q + 1, s, sample, time), c.result) << std::hex << c.q;
        EXPECT_EQ(s.Channel, c.channel) << std::hex << c.q;
        EXPECT_EQ(sample, c.sample) << std::hex << c.q;
        if (c.result == fwIsInvalidData) {
            EXPECT_EQ(s.Next, fwIsInvalidData);
        }
    }
}

namespace {

// Four channels that can't be confused: a sine, its negative, the set's index and a constant. A
// swapped channel or a lost set therefore shows up in the values.
std::vector<std::array<int32_t, 4>> Sine(int n)
{
    std::vector<std::array<int32_t, 4>> sets;
    for (int i = 0; i < n; ++i) {
        const int32_t v = int32_t(1000000 * std::sin(i * 0.2));
        sets.push_back({v, -v, i, 7});
    }
    return sets;
}

std::unique_ptr<TFWRawData> Block(const std::vector<uint32_t>& words)
{
    auto raw = std::make_unique<TFWRawData>(0, 0);
    raw->AssignRawData(words.data(), int32_t(words.size()));
    return raw;
}

}  // namespace

TEST(FWIsoDecode, ExtractionFillsFourChannelsWithTheMeasuredInterval)
{
    const auto sets = Sine(64);
    const std::vector<uint32_t> words = UnitBlock(sets);
    TFWRawData raw(0, 0);
    raw.AssignRawData(words.data(), int32_t(words.size()));
    raw.FWTimeStamp = 100.5;
    TChannelDataArray ch;
    std::vector<int32_t> counts;
    // False means that the block was read to its end; true means that the extraction stopped
    // early. Sets read before a stop stay in the channels.
    EXPECT_FALSE(ExtractFWRawData(&raw, 0, ch, counts));
    ASSERT_EQ(ch.size(), 4u);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(ch[size_t(c)]->NrOfValids, 64) << c;
        EXPECT_EQ(counts[size_t(c)], 64);
        EXPECT_DOUBLE_EQ(double(ch[size_t(c)]->DeltaX), 1.0 / 48000);
    }
    for (int i = 0; i < 64; ++i) {
        // GetValue counts from 1, the encoder's sets from 0.
        EXPECT_EQ(ch[0]->GetValue(i + 1), sets[size_t(i)][0]);
        EXPECT_EQ(ch[1]->GetValue(i + 1), sets[size_t(i)][1]);
        EXPECT_EQ(ch[2]->GetValue(i + 1), i);
    }
    // The first rising edge through 0 with the hysteresis: sin(0.2 i) > 100000 after < -100000.
    EXPECT_GT(ch[0]->TrgPos, 16);
    // The sine starts at 0 without having been below -100000, so index 0 is no trigger. It falls
    // through 0 near 15.7 and rises again near 31.4; the first value above 100000 is at index 32,
    // since sin(6.4) is about 0.117. The window leaves out the falling edge.
    EXPECT_LT(ch[0]->TrgPos, 36);
    EXPECT_EQ(ch[0]->StartTime, 3.0 + 100 - 1);  // stamp 3 s on the block's time base
    // A slower stream measures its own interval.
    const auto slow = Block(UnitBlock(Sine(16), 24576000u * 3, 508));
    TChannelDataArray ch2;
    // 508 ticks are 4 off the nominal 24576000 / 48000 = 512 and thus inside the limit, so the
    // measured interval replaces 1/48000.
    EXPECT_FALSE(ExtractFWRawData(slow.get(), 0, ch2, counts));
    EXPECT_NEAR(double(ch2[0]->DeltaX), 508 / 24576000.0, 1e-12);
    // A mean interval more than 5 ticks off ends the extraction (and keeps 1/48000).
    const auto off = Block(UnitBlock(Sine(16), 24576000u * 3, 500));
    TChannelDataArray ch3;
    // 500 ticks are 12 off. The result is true, yet the 16 sets stay valid.
    EXPECT_TRUE(ExtractFWRawData(off.get(), 0, ch3, counts));
    EXPECT_EQ(ch3[0]->NrOfValids, 16);
    EXPECT_DOUBLE_EQ(double(ch3[0]->DeltaX), 1.0 / 48000);
}

TEST(FWIsoDecode, ALateTimeStampStopsTheExtractionWithItsLogLine)
{
    std::vector<uint32_t> words = UnitBlock(Sine(48));
    // The 40th stamp and every later one come 1 ms late.
    const size_t packet = 3 + 8 * 5 + 1;
    const size_t at = 4 * packet + 3 + 7 * 5;  // set 39: packet 4, set 7
    for (size_t p = at; p < words.size(); ++p) {
        const size_t k = p % packet;
        // Picks the time stamps alone, the first of each five data quadlets. Shifting the later
        // ones by the same 24576 ticks leaves a single jump in the stream, so one log line is
        // expected.
        if (k >= 3 && k < packet - 1 && (k - 3) % 5 == 0)
            words[p] = CycleTime(uint64_t(CycleTimeToTicks(words[p])) + 24576);
    }
    QStringList lines;
    SetDebugSink([&](const QString& t) { lines << t; });
    const auto raw = Block(words);
    TChannelDataArray ch;
    std::vector<int32_t> counts;
    EXPECT_TRUE(ExtractFWRawData(raw.get(), 0, ch, counts));
    // The sink refers to the local list, so it has to be removed before an ASSERT can leave the
    // test.
    SetDebugSink(nullptr);
    // Sets 0 to 38 were stored before the jump; the set with the late stamp is not.
    EXPECT_EQ(ch[0]->NrOfValids, 39);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("Discontinuity, Invalid Data %1\r\n").arg(at));
}

TEST(FWIsoDecode, ABlockEndingInZeroWordsStopsAtTheGap)
{
    std::vector<uint32_t> words = UnitBlock(Sine(16));
    words.resize(words.size() + 50, 0);
    const auto raw = Block(words);
    TChannelDataArray ch;
    std::vector<int32_t> counts;
    // The zero words are neither a header nor data of a packet, so the result is true although the
    // 16 sets before them are complete; the interval stays at its default.
    EXPECT_TRUE(ExtractFWRawData(raw.get(), 0, ch, counts));
    EXPECT_EQ(ch[3]->NrOfValids, 16);
    EXPECT_DOUBLE_EQ(double(ch[0]->DeltaX), 1.0 / 48000);
    // Missing or empty blocks give nothing.
    EXPECT_FALSE(ExtractFWRawData(nullptr, 0, ch, counts));
    TFWRawData empty(0, 0);
    EXPECT_FALSE(ExtractFWRawData(&empty, 0, ch, counts));
}

// Random buffers through every decoder, each buffer exactly sized: the
// sanitizer build sees any read or write outside.
TEST(FWIsoDecode, RandomBuffersStayInside)
{
    // The fixed seed repeats the same buffers on each run, so a failing round can be reproduced.
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint32_t> buf(size_t(rng() % 64 + 1));
        // About a quarter of the words are headers or trailer-like words. Purely random words
        // would seldom get the parsers past the start state; header lengths from 0 to 199 fall on
        // both sides of the limits and often claim more than the buffer holds.
        for (auto& w : buf)
            w = (rng() % 4 == 0) ? (rng() % 2 ? Header(rng() % 200) : 0x84u) : uint32_t(rng());
        const uint32_t* end = buf.data() + buf.size();
        TFWIsoInfo g, u;
        InitIsoParseState(g);
        InitIsoParseState(u);
        SyncIsoMarkers(buf.data(), int32_t(buf.size()), g);
        // The states g and u are carried through the whole buffer, so each decoder meets the next
        // word in whatever state the last one left.
        for (const uint32_t* p = buf.data(); p < end; ++p) {
            int32_t sample = 0;
            double time = 0;
            (void)DecodeIsoQuadlet(p, end, g, sample, time);
            (void)DecodeIsoPacket(p, end, u, sample, time);
        }
        const auto raw = Block(buf);
        TChannelDataArray ch;
        std::vector<int32_t> counts;
        (void)ExtractFWRawData(raw.get(), double(rng() % 1000), ch, counts);
        for (const auto& c : ch)
            ASSERT_LE(c->NrOfValids, c->NrOfValues);
    }
}
