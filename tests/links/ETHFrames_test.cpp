// Sample frames on loopback: the capture tests see every one of them.
// ctest-resource-lock: loopback-frames
// Sample frames of the Ethernet unit: conversion, the raw-data block and its
// lock, collection into blocks (continuity, gaps, gate, wrong lengths),
// block length and the extraction into channels with trigger detection.
// ctest-labels: threads
#include "links/IF1394.h"
#include "links/TETHDeviceFrames.h"

#include "core/KQDData.h"
#include "engine/KQMessages.h"
#include "platform/Clock.h"
#include "tests/support/TestSupport.h"
#include "tools/ethunit/FrameStreamer.h"

#include <gtest/gtest.h>

#include <limits>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Writes the words byte by byte instead of calling EncodeETHFrame, so that the decoder is tested
// against the wire layout and not against its own counterpart. Words other than the first two stay
// 0.
QByteArray RawWordsFrame(uint32_t indexWord, uint32_t firstSampleWord)
{
    QByteArray b(ETHFrameSize, '\0');
    // Stores the highest byte first: 0x01000005 becomes the bytes 01 00 00 05.
    auto put = [&](int off, uint32_t v) {
        b[off] = char(v >> 24);
        b[off + 1] = char(v >> 16);
        b[off + 2] = char(v >> 8);
        b[off + 3] = char(v);
    };
    put(0, indexWord);
    put(4, firstSampleWord);
    return b;
}

// A valid frame whose samples all have the same value, for tests in which the index alone matters.
QByteArray Frame(uint32_t index, int32_t value = 0)
{
    int32_t s[ETHWordsPerFrame];
    for (int i = 0; i < ETHWordsPerFrame; ++i)
        s[i] = value;
    QByteArray b(ETHFrameSize, '\0');
    EncodeETHFrame(index, s, reinterpret_cast<uint8_t*>(b.data()));
    return b;
}

// Describes the payload as a completely captured UDP packet over IPv4 (EtherType 0x0800, protocol
// 17). DataBuf points into the caller's array and nothing is copied here, so the payload must
// outlive the use of the result.
TPacketInfo Udp(const QByteArray& payload)
{
    TPacketInfo i;
    i.EtherProto = 0x0800;
    i.ProtoType = 17;
    i.DataLen = payload.size();
    i.CapLen = payload.size();
    i.DataBuf = reinterpret_cast<const uint8_t*>(payload.constData());
    return i;
}

// A device with its frame collector, no capture object, no gate, block
// length 0.2 s; the notifications are counted.
struct TFrameFixture : ::testing::Test {
    // The order of these members matters: Scoped refers to Clock and Frames refers to Device, and
    // since members are destroyed in reverse order, the referring object goes first.
    TManualClock Clock{100000};
    TScopedClock Scoped{Clock};
    TETHDevice Device;
    TETHFrameCollector Frames{Device};
    // Atomic because one test reads the count from a second thread while frames are still being
    // fed.
    std::atomic<int> Blocks{0};
    std::vector<uint32_t> FirstIndices;

    TFrameFixture()
    {
        // The maker is set through a free function and not on the device, so it would outlast the
        // fixture if the destructor did not reset it.
        SetETHChannelMaker([](int32_t n) { return std::make_unique<TChannelData>(n); });
        Frames.SetRecordTime(3.3, 0.2);
        // 0 means that no gate is open, so frames are accepted from the first one on.
        Device.SetLastOpenTicks(0);
        Device.OnFWNotify = [this](TMessage& m) {
            if (m.Msg == wm_ChFastRawData) {
                ++Blocks;
                // The block is read under its lock, which the guard releases at the end of this
                // branch. The lock is recursive, so taking it here also works on a thread that
                // already holds it.
                TRawDataLock lock(*Device.RawData());
                FirstIndices.push_back(Frames.RawData()->Frames().at(0).Index);
            }
        };
    }
    ~TFrameFixture() override { SetETHChannelMaker(nullptr); }
    void Feed(uint32_t index, int32_t value = 0)
    {
        // The local array keeps the bytes alive during the call, because Udp passes on just a
        // pointer to them.
        const QByteArray f = Frame(index, value);
        Frames.OnUdpFrame(true, Udp(f));
    }
    void FeedRange(uint32_t first, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
            Feed(first + i);
    }
};

}  // namespace

TEST(ETHFrameFormat, IndexAndSamplesAreDecodedFrom24BitBigEndianWords)
{
    struct Case {
        uint32_t word;
        int32_t sample;
    } cases[] = {{0x00FFFFFF, -1}, {0x007FFFFF, 8388607}, {0x00800000, -8388608}, {0xAB000001, 1}};
    // The low 24 bits count and the top byte is ignored, so 0xAB000001 gives 1 and the index word
    // 0x01000005 gives 5. Bit 23 is the sign: 0x00800000 becomes -8388608.
    for (const Case& c : cases) {
        const QByteArray raw = RawWordsFrame(0x01000005, c.word);
        TETHFrameBuf f;
        DecodeETHFrame(reinterpret_cast<const uint8_t*>(raw.constData()), f);
        EXPECT_EQ(f.Index, 5u);
        EXPECT_EQ(f.data[0], c.sample) << std::hex << c.word;
        // The in-place conversion gives the same.
        TETHFrameBuf g;
        std::memcpy(&g, raw.constData(), ETHFrameSize);
        ConvertETHFrame(g);
        EXPECT_EQ(g.Index, 5u);
        EXPECT_EQ(g.data[0], c.sample);
    }
}

TEST(ETHFrameFormat, EncodeIsTheInverseOfDecode)
{
    int32_t s[ETHWordsPerFrame];
    // Alternating signs and growing size make a swapped or shifted word show. With 64 samples of
    // four channels the largest magnitude is 255 * 32767 = 8355585, which still fits a signed
    // 24-bit sample.
    for (int i = 0; i < ETHWordsPerFrame; ++i)
        s[i] = (i % 2 ? -1 : 1) * i * 32767;
    uint8_t buf[ETHFrameSize];
    EncodeETHFrame(0xFFFFFF, s, buf);
    TETHFrameBuf f;
    DecodeETHFrame(buf, f);
    EXPECT_EQ(f.Index, 0xFFFFFFu);
    for (int i = 0; i < ETHWordsPerFrame; ++i)
        ASSERT_EQ(f.data[i], s[i]);
}

TEST(FWRawData, WordsAssignAndClear)
{
    TFWRawData a(3, 4);
    EXPECT_EQ(a.NrOfElements(), 4);
    EXPECT_EQ(a.Channel, 3);
    a.GetData()[2] = 0x11223344;
    a.FWTimeStamp = 7;
    a.Params.Freq = 50;
    // Starts with another channel and no elements, so Assign has to bring over both the channel
    // number and the length.
    TFWRawData b(0, 0);
    b.Assign(a);
    EXPECT_EQ(b.Channel, 3);
    EXPECT_EQ(b.FWTimeStamp, 7);
    EXPECT_EQ(b.Params.Freq, 0) << "Params are not copied";
    ASSERT_EQ(b.NrOfElements(), 4);
    EXPECT_EQ(b.Data()[2], 0x11223344u);
    b.SwapAllBytes();
    EXPECT_EQ(b.Data()[2], 0x44332211u);
    ASSERT_EQ(b.GetChsArray().size(), 1u);
    // The array holds a pointer to the object's own words, not a copy of them.
    EXPECT_EQ(b.GetChsArray()[0], b.GetData());
    b.SetNrOfElements(4);  // same count: cleared all the same
    EXPECT_EQ(b.Data()[2], 0u);
    // A negative count is taken as 0.
    b.SetNrOfElements(-5);
    EXPECT_EQ(b.NrOfElements(), 0);
}

TEST(FWRawData, LockIsFreeAtCreationRecursiveAndOwnedByItsThread)
{
    TFWRawData r(0, 0);
    r.Lock();  // does not wait: free at creation
    r.Lock();  // the same thread again
    std::atomic<bool> taken{false};
    std::thread other([&] {
        r.Signal();  // not the holder: no effect
        r.Lock();
        taken = true;
        r.Signal();
    });
    // Gives the other thread time to reach Lock. If it is slower than this, the check below merely
    // proves less; it does not fail by mistake.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(taken.load());
    // Undoes the first of the two Lock calls. The other thread may go on only after the second
    // Signal, since levels are counted per holder.
    r.Signal();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(taken.load()) << "one level still held";
    r.Signal();
    other.join();
    EXPECT_TRUE(taken.load());
    EXPECT_FALSE(r.IsLockedByMe());
}

TEST(ETHRawData, AssignKeepsTheBufferWhenTheLengthMatches)
{
    TETHRawData r(0, 0);
    TETHFrameBufAr frames(3);
    frames[1].Index = 9;
    r.Assign(frames);
    // The address is the evidence: a second Assign of three frames must overwrite the storage in
    // place, whereas a new allocation could move it.
    const TETHFrameBuf* p = r.Frames().data();
    frames[1].Index = 10;
    r.Assign(frames);
    EXPECT_EQ(r.Frames().data(), p);
    EXPECT_EQ(r.Frames()[1].Index, 10u);
    // Frames are kept apart from the base class's words, whose count stays 0.
    EXPECT_EQ(r.NrOfElements(), 0);
}

// --- block length ------------------------------------------------------------------

TEST_F(TFrameFixture, RecordTimesOutOfRangeAreRefusedAndTheGeometryStays)
{
    // Uses 0.3 s instead of the fixture's 0.2 s, so that a refused call which fell back to the
    // initial geometry would show as 153 frames instead of 229.
    ASSERT_TRUE(Frames.SetRecordTime(3.3, 0.3));
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double Record, Fast;
    } bad[] = {{1e300, 0.2}, {-1, 0.2}, {nan, 0.2}, {3.3, -0.2}, {3.3, 1e300},
               {3.3, inf},   {3.3, nan}, {3.3, 1e-9}, {inf, 0.2}, {3.3, -1e300}};
    for (const auto& b : bad) {
        SCOPED_TRACE(testing::Message() << b.Record << " / " << b.Fast);
        EXPECT_FALSE(Frames.SetRecordTime(b.Record, b.Fast));
        // 3.3 s at 48828.125 samples per second is 161132.8, taken as 161133. The block is counted
        // in frames of 64 samples: 0.3 * 48828.125 / 64 = 228.9, taken as 229.
        EXPECT_EQ(Frames.BufferSize(), 161133);
        EXPECT_EQ(Frames.FastBufferSize(), 229u);
        EXPECT_DOUBLE_EQ(Frames.FastBufDeltaX(), 229 * 64 / 48828.125);
    }
    // The limits themselves are taken.
    EXPECT_TRUE(Frames.SetRecordTime(0, TETHFrameCollector::MaxFastRecordTime));
    EXPECT_EQ(Frames.FastBufferSize(), 7629u);
}

TEST_F(TFrameFixture, SetRecordTimeSizesTheBlockAndNeverShrinksTheBuffer)
{
    EXPECT_EQ(Frames.BufferSize(), 161133);
    EXPECT_EQ(Frames.FastBufferSize(), 153u);
    // The real block length follows from whole frames and not from the requested time: 153 * 64 /
    // 48828.125 = 0.20054016 s.
    EXPECT_NEAR(Frames.FastBufDeltaX(), 0.20054016, 1e-12);
    Frames.SetRecordTime(3.3, 0.3);
    EXPECT_EQ(Frames.BufferSize(), 161133);
    EXPECT_EQ(Frames.FastBufferSize(), 229u);
    EXPECT_NEAR(Frames.FastBufDeltaX(), 0.30015488, 1e-12);
    EXPECT_EQ(Frames.FrameBufferLength(), 229u);
    FeedRange(1, 10);
    EXPECT_EQ(Frames.FastBufDataPos(), 10u);
    // A new record time discards the ten frames collected so far. The block shrinks to 153 frames,
    // but the buffer keeps its 229.
    Frames.SetRecordTime(3.3, 0.2);
    EXPECT_EQ(Frames.FastBufDataPos(), 0u);
    EXPECT_EQ(Frames.FrameBufferLength(), 229u);
    EXPECT_EQ(Frames.FastBufferSize(), 153u);
}

// --- collection ----------------------------------------------------------------------

TEST_F(TFrameFixture, OneNotificationPer153ContinuousFrames)
{
    FeedRange(1, 153);
    EXPECT_EQ(Blocks.load(), 1);
    // One frame short of a second block, so the count must not move until frame 306 arrives.
    FeedRange(154, 152);
    EXPECT_EQ(Blocks.load(), 1);
    Feed(306);
    EXPECT_EQ(Blocks.load(), 2);
    EXPECT_EQ(FirstIndices, (std::vector<uint32_t>{1, 154}));
    EXPECT_EQ(Device.Passed.load(), 306u);
    EXPECT_EQ(Device.Failed.load(), 0u);
    EXPECT_EQ(Device.Error(), 0);
    EXPECT_EQ(Device.RawData(), Frames.RawData());
    EXPECT_EQ(Frames.RawData()->Frames().size(), 153u);
}

TEST_F(TFrameFixture, AGapDropsThePartialBlockAndTheNextFrameStartsANewOne)
{
    Feed(10);
    Feed(11);
    // Index 12 was expected. Lost becomes 2, the step from 11 to 13, and Failed counts the break
    // once. Frame 13 is not stored itself, but it becomes the previous index, so that 14 continues
    // from it and opens the new block.
    Feed(13);
    EXPECT_EQ(Device.Lost.load(), 2u);
    EXPECT_EQ(Device.Failed.load(), 1u);
    EXPECT_EQ(Frames.FastBufDataPos(), 0u);
    EXPECT_EQ(Frames.PrevIdx(), 13u);
    FeedRange(14, 153);
    EXPECT_EQ(Blocks.load(), 1);
    EXPECT_EQ(FirstIndices.at(0), 14u);
}

TEST_F(TFrameFixture, ABackwardIndexClearsTheContinuityCheck)
{
    FeedRange(100, 5);
    Feed(50);  // lower than the previous index
    EXPECT_EQ(Device.Failed.load(), 1u);
    // 0 stands for no previous frame. That is why the series from 7 is accepted below, although 7
    // follows neither 50 nor 104.
    EXPECT_EQ(Frames.PrevIdx(), 0u);
    FeedRange(7, 153);  // no continuity check for the first frame
    EXPECT_EQ(Blocks.load(), 1);
    EXPECT_EQ(FirstIndices.at(0), 7u);
}

// Starting from no error, a datagram of the wrong length leaves the error at 0; starting from
// another error, it changes it to 200. In both cases nothing is stored.
TEST_F(TFrameFixture, WrongLengthDatagramsSetError200OnlyFromAnotherError)
{
    const QByteArray small(1000, '\x01');
    Device.SetLastUpdate(Clock.TickCount());  // frames flow: no gate opens
    Device.SetError(ethErrNone);
    Frames.OnUdpFrame(true, Udp(small));
    EXPECT_EQ(Device.Error(), 0);
    Device.SetError(ethErrNoFramesNoIdent);
    Frames.OnUdpFrame(true, Udp(small));
    EXPECT_EQ(Device.Error(), 200);
    EXPECT_EQ(Device.LastOpenTicks(), 0u);
    EXPECT_EQ(Frames.FastBufDataPos(), 0u);
    EXPECT_EQ(Blocks.load(), 0);
}

TEST_F(TFrameFixture, AStrayDatagramLongAfterTheLastFrameOpensATwoSecondGate)
{
    FeedRange(1, 5);
    Clock.Advance(2500);
    Frames.OnUdpFrame(true, Udp(QByteArray(60, 'x')));
    EXPECT_EQ(Device.LastOpenTicks(), Clock.TickCount());
    // Passed is not 0: the stray datagram counts as a sign of life.
    EXPECT_EQ(Device.LastUpdate(), Clock.TickCount());
    // 200 frames would be enough for a block of 153, so a gate that let them through would be
    // noticed.
    FeedRange(6, 200);
    EXPECT_EQ(Blocks.load(), 0) << "the gate drops every frame";
    EXPECT_EQ(Frames.FastBufDataPos(), 0u);
    // Exactly 2000 ms after the opening is already late enough. The manual clock stands still
    // while frames are fed, so the limit is met to the millisecond.
    Clock.Advance(2000);
    // Exactly one block's worth, so frame 300 itself has to be stored. Checked for continuity
    // against the last accepted index, 5, it would have been dropped and the block left
    // incomplete.
    FeedRange(300, 153);
    EXPECT_EQ(Blocks.load(), 1);
    EXPECT_EQ(Device.LastOpenTicks(), 0u) << "the first accepted frame closes the gate";
}

TEST_F(TFrameFixture, PacketsThatAreNotUDPOverIPv4AreIgnored)
{
    FeedRange(1, 3);
    // This is the valid next frame, so nothing but the changed header fields keeps it out. 0x0806
    // is ARP and protocol 6 is TCP; both leave the three collected frames in place.
    const QByteArray f = Frame(4);
    TPacketInfo arp = Udp(f);
    arp.EtherProto = 0x0806;
    TPacketInfo tcp = Udp(f);
    tcp.ProtoType = 6;
    Frames.OnUdpFrame(true, arp);
    Frames.OnUdpFrame(true, tcp);
    EXPECT_EQ(Frames.FastBufDataPos(), 3u);
    EXPECT_EQ(Device.Failed.load(), 0u);
    EXPECT_EQ(Device.Error(), 0);
}

TEST_F(TFrameFixture, ClosedCaptureOrCancelledDeviceResetsTheCollection)
{
    FeedRange(1, 3);
    // The first argument says whether the capture is open. With false, the position and the
    // previous index are cleared even though the packet holds a good frame, which is why the jump
    // to index 20 does not count as a failure.
    Frames.OnUdpFrame(false, Udp(Frame(4)));
    EXPECT_EQ(Frames.FastBufDataPos(), 0u);
    EXPECT_EQ(Frames.PrevIdx(), 0u);
    FeedRange(20, 3);
    Device.SetCancelIO(true);
    Feed(23);
    EXPECT_EQ(Frames.FastBufDataPos(), 0u);
    Device.SetCancelIO(false);
    EXPECT_EQ(Device.Failed.load(), 0u);
}

TEST_F(TFrameFixture, ATruncatedFrameIsNotTakenAsAFrame)
{
    const QByteArray f = Frame(1);
    TPacketInfo i = Udp(f);
    // DataLen still gives the full size, so the collector must look at CapLen as well; decoding a
    // whole frame would read past the 500 captured bytes.
    i.CapLen = 500;  // the capture kept only part of it
    Frames.OnUdpFrame(true, i);
    EXPECT_EQ(Frames.FastBufDataPos(), 0u);
    EXPECT_EQ(Device.Passed.load(), 0u);
}

// --- extraction -------------------------------------------------------------------------

TEST_F(TFrameFixture, ExtractionFillsFourChannelsAndFindsTheRisingEdge)
{
    TFrameStreamer gen;
    TTestObject obj;
    obj.Frequency = 50;
    obj.RefAmplitude = 1000000;
    obj.TestAmplitude = 300000;
    obj.Phase = -M_PI / 2;
    obj.LineAmplitude = 1000;
    gen.SetTestObject(obj);
    gen.SetNextIndex(500);
    for (int f = 0; f < 153; ++f) {
        const QByteArray b = gen.NextFrame();
        Frames.OnUdpFrame(true, Udp(b));
    }
    ASSERT_EQ(Blocks.load(), 1);
    TChannelDataArray ext;
    // The result is false even though all four channels come back filled, so it does not tell
    // whether the extraction worked.
    EXPECT_FALSE(Frames.ExtractData(ext));
    ASSERT_EQ(ext.size(), 4u);
    for (const auto& ch : ext) {
        // 153 frames of 64 samples per channel. The start time below is the index of the block's
        // first frame and not a time in seconds.
        EXPECT_EQ(ch->NrOfValids, 9792);
        EXPECT_EQ(ch->StartTime, 500.0);
        EXPECT_DOUBLE_EQ(double(ch->DeltaX), 1 / 48828.125);
        EXPECT_DOUBLE_EQ(double(ch->DeltaY), 1.25);
    }
    // Samples in order; the reference is the sine itself.
    int32_t s[4];
    TFrameStreamer::SampleSet(obj, 1234, 0, 0, s);
    // The generator counts samples from 0 and GetValue from 1, so sample 1234 is value 1235.
    EXPECT_EQ(ext[0]->GetValue(1235), s[0]);
    EXPECT_EQ(ext[1]->GetValue(1235), s[1]);
    EXPECT_EQ(ext[2]->GetValue(1235), s[2]);
    EXPECT_NEAR(ext[0]->Max, 1000000, 50);
    EXPECT_NEAR(ext[0]->Min, -1000000, 50);
    // The reference starts at 0 rising, so the first sample above 100000 after
    // one below -100000 lies one period later: the index the sample gets.
    int32_t expected = 0;
    // Remembers that the signal has been below -100000. Without it the first half-wave, which
    // rises from 0, would already count as a crossing.
    bool below = false;
    for (int32_t k = 0; k < 9792; ++k) {
        TFrameStreamer::SampleSet(obj, uint64_t(k), 0, 0, s);
        if (s[0] < -100000)
            below = true;
        if (below && s[0] > 100000) {
            expected = k;
            break;
        }
    }
    // A search that found nothing would leave 0, which is also the position for no trigger, and
    // the comparison below could then pass without a trigger.
    ASSERT_GT(expected, 0);
    EXPECT_EQ(ext[0]->TrgPos, expected);
    // The small line channel never crosses the hysteresis: no trigger.
    EXPECT_EQ(ext[2]->TrgPos, 0);
    // The test channel (lagging 90 degrees, amplitude 300000) triggers too.
    EXPECT_GT(ext[1]->TrgPos, 0);
}

TEST_F(TFrameFixture, ASampleAboveTwiceTheHysteresisBeforeTheLevelSuppressesTheTrigger)
{
    // Reference: -150000, then straight to 250000 (above 2h): below-seen is
    // cleared in the same step, so no trigger; then -250000 (below -2h clears
    // above-seen), 150000: trigger at the index that sample gets.
    int32_t s[ETHWordsPerFrame] = {};
    const int32_t seq[] = {-150000, 250000, -250000, 150000};
    // The four channels are interleaved, so every fourth word is the next sample of channel 0.
    for (int j = 0; j < 4; ++j)
        s[j * 4] = seq[j];
    QByteArray b(ETHFrameSize, '\0');
    EncodeETHFrame(1, s, reinterpret_cast<uint8_t*>(b.data()));
    Frames.OnUdpFrame(true, Udp(b));
    // Completes the block with frames of zeros, which cross neither threshold and so cannot add a
    // trigger.
    for (uint32_t i = 2; i <= 153; ++i)
        Feed(i);
    TChannelDataArray ext;
    Frames.ExtractData(ext);
    EXPECT_EQ(ext[0]->TrgPos, 3);
}

TEST_F(TFrameFixture, ExtractionUsesTheFirstBlockFramesAfterTheLengthShrank)
{
    Frames.SetRecordTime(3.3, 0.3);
    FeedRange(1, 229);
    ASSERT_EQ(Blocks.load(), 1);
    Frames.SetRecordTime(3.3, 0.2);
    // These 153 frames overwrite the front of the buffer. The 76 entries behind them still hold
    // frames 154 to 229 of the first block, so the extraction has to stop at the block length.
    FeedRange(230, 153);
    ASSERT_EQ(Blocks.load(), 2);
    EXPECT_EQ(Frames.RawData()->Frames().size(), 229u) << "the whole buffer is copied";
    TChannelDataArray ext;
    Frames.ExtractData(ext);
    // NrOfValues follows the buffer, 229 * 64 = 14656, and NrOfValids the block, 153 * 64 = 9792.
    EXPECT_EQ(ext[0]->NrOfValues, 229 * 64);
    EXPECT_EQ(ext[0]->NrOfValids, 153 * 64);
    EXPECT_EQ(ext[0]->StartTime, 230.0);
}

// --- threads ---------------------------------------------------------------------------------

TEST_F(TFrameFixture, RecordTimeChangesWhileFramesArriveNeverCorruptABlock)
{
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    Device.OnFWNotify = [&](TMessage& m) {
        if (m.Msg != wm_ChFastRawData)
            return;
        TRawDataLock lock(*Device.RawData());
        const auto& fr = Frames.RawData()->Frames();
        // Entries past the first 153 may be left over from an earlier, longer block, so checking
        // them for continuity would report errors that are none.
        const size_t n = std::min<size_t>(fr.size(), 153);  // every block has at least 153
        for (size_t i = 1; i < n; ++i)
            if (fr[i].Index != fr[i - 1].Index + 1)
                ++bad;
        ++Blocks;
    };
    // The block length changes once after every completed block, somewhere
    // in the middle of the next one.
    std::thread changer([&] {
        int k = 0;
        int seen = 0;
        while (!stop.load()) {
            // Waits for a newly completed block, so that the length changes at most once per
            // block. Changing it without a pause would keep discarding the partial block, and none
            // might ever be completed.
            if (Blocks.load() == seen) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            seen = Blocks.load();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            Frames.SetRecordTime(3.3, (k++ % 2) ? 0.3 : 0.2);
        }
    });
    for (uint32_t i = 1; i < 20000; ++i)
        Feed(i);
    stop = true;
    changer.join();
    EXPECT_EQ(bad.load(), 0);
    // Without a completed block the check of bad would have looked at nothing.
    EXPECT_GT(Blocks.load(), 0);
}

TEST_F(TFrameFixture, ARecordedStreamReplaysIntoBlocksThroughTheCapture)
{
    TTempFolder tmp;
    const QString file = tmp.File(QStringLiteral("stream.pcap"));
    TFrameStreamer gen;
    gen.SetNextIndex(1000);
    std::vector<QByteArray> payloads;
    for (int i = 0; i < 2 * 153 + 20; ++i)
        payloads.push_back(gen.NextFrame());
    payloads.insert(payloads.begin() + 200, QByteArray(64, 's'));  // a stray datagram
    // The insertion has moved the later entries up by one, so position 250 holds the frame with
    // index 1249.
    payloads.erase(payloads.begin() + 250);                          // a lost frame
    ASSERT_TRUE(WriteUDPPcapFileWithStray(file, payloads, 23451, 100));
    TETHWinPCapCapture capture(Device, Frames);
    ASSERT_TRUE(capture.PCap().OpenFile(file));
    // The counters are compared after the replay has ended and the capture is closed, so no frame
    // can still change them.
    ASSERT_TRUE(capture.PCap().WaitReplayFinished(5000));
    capture.Close();
    // 153 frames make the first block; the gap drops the partial second one,
    // and the frames after it (74 of them) do not complete another block.
    EXPECT_EQ(Blocks.load(), 1);
    EXPECT_EQ(FirstIndices.at(0), 1000u);
    EXPECT_EQ(Device.Failed.load(), 1u);
    // The step from 1248 to 1250 counts as 2, as in the gap test above.
    EXPECT_EQ(Device.Lost.load(), 2u);
    // The stray datagram has the wrong length, but no other error was set before it, so the error
    // stays 0.
    EXPECT_EQ(Device.Error(), 0);
}
