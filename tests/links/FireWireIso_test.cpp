// ctest-labels: threads
// The isochronous workers on a fake bus: the listener's block geometry and
// assembly (fast and normal blocks announced with their channel, positions
// reset by a discontinuity, recording), the talker's packets and sine with
// its amplitude steps, and starting and stopping both many times.
#include "links/FWIso.h"

#include "engine/KQMessages.h"
#include "links/FW6360s.h"
#include "links/FWIsoDecode.h"
#include "platform/FakeFireWireKit.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <cstring>

namespace {

// The owner device is declared after the bus and so destroyed before it, and both go before the
// kit. Workers are locals of the tests and end before TearDown removes the window they post to.
struct FireWireIso : ::testing::Test {
    TFakeFireWireKit kit;
    TScopedFireWireKit useKit{kit};
    std::unique_ptr<TFWBus> bus;
    std::unique_ptr<TFWDevice> owner;
    std::vector<TMessage> posted;
    HWND window = 0;

    void SetUp() override
    {
        kit.AddNode(0, 0x1234, 0x5678);
        bus = std::make_unique<TFWBus>();
        owner = std::make_unique<TFWDevice>();
        // The owner carries the identifier of the node added above; otherwise the scan wouldn't
        // connect it and the workers would have no device.
        owner->SetGUIDHigh(0x1234);
        owner->SetGUIDLow(0x5678);
        bus->ScanDevices();
        window = AllocateHWnd(nullptr, [this](TMessage& m) { posted.push_back(m); });
    }
    void TearDown() override { DeallocateHWnd(window); }

    int Count(uint32_t Msg) const
    {
        return int(std::count_if(posted.begin(), posted.end(), [&](const TMessage& m) { return m.Msg == Msg; }));
    }

    // A listener of 16-byte frames: 128-byte buffers, fast block = 1 buffer,
    // normal block = 4 buffers.
    std::unique_ptr<TFWIsoListener> SmallListener(uint32_t Channel)
    {
        auto l = std::make_unique<TFWIsoListener>(owner.get(), QStringLiteral("L"));
        l->SetMaxBytesPerIsoFrame(16);
        // Two steps, because a record time is checked against the fast time set before. The first
        // call brings the fast time down to 0.001 s, after which 0.004 s is accepted. At 8000
        // frames a second that is 8 frames of 16 bytes for a fast block and 32 frames for a normal
        // one.
        l->SetRecordTime(0.2, 0.001);
        l->SetRecordTime(0.004, 0.001);
        l->SetChannel(Channel);
        l->SetMsgWnd(window);
        return l;
    }
};

// Consecutive words in host byte order, so a lost, repeated or misplaced buffer can be told from
// the values.
std::vector<uint8_t> Words(uint32_t First, uint32_t Count)
{
    std::vector<uint8_t> out(Count * 4);
    for (uint32_t i = 0; i < Count; ++i) {
        const uint32_t v = First + i;
        std::memcpy(out.data() + 4 * i, &v, 4);
    }
    return out;
}

}  // namespace

TEST_F(FireWireIso, RecordTimesGiveTheBlockGeometry)
{
    TFWIsoListener l(owner.get(), QStringLiteral("L"));
    l.SetMaxBytesPerIsoFrame(176);
    l.SetNumberOfBuffers(2);
    l.SetRecordTime(3.3, 0.2);
    // The 2 set above is replaced: 3.3 s are 26400 frames and 0.2 s are 1600, which fit 16 whole
    // times. Dividing the 26400 frames by 16 gives 1650 per buffer, so a buffer is slightly longer
    // than the fast block of 1600 frames.
    EXPECT_EQ(l.NumberOfBuffers(), 16u);
    EXPECT_EQ(l.FramesPerBuffer(), 1650u);
    EXPECT_EQ(l.BufferSize(), 4646400u);
    EXPECT_EQ(l.FastBufferSize(), 281600u);
    EXPECT_EQ(l.RawData().NrOfElements(), 4646400 / 4);
    EXPECT_EQ(l.FastRawData().NrOfElements(), 281600 / 4);
    // A record time below the fast record time set before is refused.
    try {
        // The new fast time of 0.05 s would fit, but 0.1 s is still below the 0.2 s in force.
        l.SetRecordTime(0.1, 0.05);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "SetFastRecordtime < ARecordTime");
    }
    for (const auto& t : {std::pair{1.0, 0.0}, std::pair{double(NAN), 0.2}, std::pair{1e9, 0.2}})
        EXPECT_THROW(l.SetRecordTime(t.first, t.second), std::runtime_error);
    // A refused call must leave the earlier geometry untouched.
    EXPECT_EQ(l.BufferSize(), 4646400u);
}

TEST_F(FireWireIso, BuffersBecomeFastAndNormalBlocksAnnouncedWithTheirChannel)
{
    auto l = SmallListener(5);
    ASSERT_EQ(l->StartIsoChannel(), 0u);
    EXPECT_TRUE(l->IsRunning());
    EXPECT_EQ(kit.LastResources().BufferSize, 128u);
    for (uint32_t b = 0; b < 4; ++b)
        kit.FeedListen(5, Words(b * 32, 32));
    ASSERT_TRUE(WaitUntil([&] { return Count(wm_ChRawData) == 1; }));
    EXPECT_EQ(Count(wm_ChFastRawData), 4);
    for (const TMessage& m : posted)
        EXPECT_EQ(m.WParam, 5);
    {
        // The worker fills these blocks from its own thread, so the lock is held while they are
        // read.
        TRawDataLock lock(l->RawData());
        ASSERT_EQ(l->RawData().NrOfElements(), 128);
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ(l->RawData().Data()[i], SwapBytes32(uint32_t(i)));
    }
    {
        TRawDataLock lock(l->FastRawData());
        ASSERT_EQ(l->FastRawData().NrOfElements(), 32);
        // The fast block holds the latest buffer alone, here the fourth, which starts with word 3
        // * 32 = 96.
        EXPECT_EQ(l->FastRawData().Data()[0], SwapBytes32(96));
    }
    EXPECT_EQ(l->GetTotalBytesTransferred(), 512u);
}

TEST_F(FireWireIso, ADiscontinuityRestartsTheBlockAndBadBuffersAreCounted)
{
    auto l = SmallListener(1);
    ASSERT_EQ(l->StartIsoChannel(), 0u);
    kit.FeedListen(1, Words(0, 32));
    kit.FeedListen(1, Words(0, 32));
    // Seven buffers are fed before the first check, but the one with the discontinuity and the one
    // with the error give no fast block: 2 + 3 = 5. The first two are also lost to the normal
    // block, whose filling starts again from zero.
    kit.FeedListen(1, Words(0, 32), FWErrDiscontinuity);
    kit.FeedListen(1, Words(0, 32), 0xE0000123);
    for (int i = 0; i < 3; ++i)
        kit.FeedListen(1, Words(0, 32));
    ASSERT_TRUE(kit.WaitFedTaken(1, 5000));
    ASSERT_TRUE(WaitUntil([&] { return Count(wm_ChFastRawData) == 5; }));
    EXPECT_EQ(l->Discontinuity(), 1u);
    EXPECT_EQ(l->BufferError(), 1u);
    EXPECT_EQ(l->LastError(), 0xE0000123u);
    EXPECT_EQ(Count(wm_ChRawData), 0);  // 3 buffers since the gap: no normal block yet
    // The fourth good buffer after the gap completes the normal block.
    kit.FeedListen(1, Words(0, 32));
    ASSERT_TRUE(WaitUntil([&] { return Count(wm_ChRawData) == 1; }));
}

TEST_F(FireWireIso, ARecordingFileGetsEveryReceivedByte)
{
    TTempFolder dir;
    auto l = SmallListener(2);
    ASSERT_EQ(l->OpenFile(dir.File(QStringLiteral("raw.bin"))), 0u);
    // A second open while a recording runs is refused with 1 and leaves the first file in use.
    EXPECT_EQ(l->OpenFile(dir.File(QStringLiteral("other.bin"))), 1u);
    EXPECT_NE(l->OpenFile(QString()), 0u);
    ASSERT_EQ(l->StartIsoChannel(), 0u);
    kit.FeedListen(2, Words(7, 32));
    kit.FeedListen(2, Words(9, 10));  // a short buffer
    // 32 words and 10 words are 128 + 40 = 168 bytes; a short buffer counts with its real length.
    ASSERT_TRUE(WaitUntil([&] { return l->GetTotalBytesTransferred() == 168; }));
    // The worker stops before the file is closed, so that it can't write to a closed file.
    l->StopThread();
    l->CloseFile();
    QFile f(dir.File(QStringLiteral("raw.bin")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_EQ(bytes.size(), 168);
    uint32_t first = 0;
    std::memcpy(&first, bytes.constData(), 4);
    // The file holds the bytes as received; the swapping done for the blocks in memory doesn't
    // reach it.
    EXPECT_EQ(first, 7u);
}

TEST_F(FireWireIso, TalkerPacketsCarryHeaderTimeStampsAndTheSine)
{
    TFWIsoTalker t(owner.get(), QStringLiteral("T"));
    t.SetChannel(2);
    TFWIsoBuffer buf;
    // A packet is 14 quadlets or 56 bytes: two header quadlets, then six pairs of time stamp and
    // sample. 160 packets carry 960 samples, one full period of 50 Hz at 48 kHz.
    buf.Memory.assign(160 * 56, 0);
    const uint32_t* q = reinterpret_cast<const uint32_t*>(buf.Memory.data());
    t.FillBufSinus(&buf);
    EXPECT_EQ(t.IsoBlockCount(), 160u);
    for (uint32_t p = 0; p < 3; ++p) {
        const uint32_t* packet = q + 14 * p;
        // The low byte counts samples, so it grows by 6 from packet to packet: 0, 6, 12.
        EXPECT_EQ(SwapBytes32(packet[0]), 2u << 24 | 2u << 16 | 0x0400u | (6 * p));
        EXPECT_EQ(packet[1], 0x9Eu);
        for (int s = 0; s < 6; ++s) {
            EXPECT_EQ(SwapBytes32(packet[3 + 2 * s]) & 0xFFFFu, 0x55u);
            EXPECT_EQ(SwapBytes32(packet[3 + 2 * s]) >> 16, 32768u);  // amplitude 0: the mid value
        }
        EXPECT_EQ(SwapBytes32(packet[4]) - SwapBytes32(packet[2]), 512u);  // 48 kHz in 24.576 MHz ticks
    }

    // The amplitude rises by 250 per zero crossing and falls at once.
    t.SetACAmplitude(1000);
    EXPECT_EQ(t.ActStep(), 250);
    std::vector<uint32_t> steps;
    TFWIsoBuffer packet;
    packet.Memory.assign(56, 0);  // one packet (6 samples) at a time
    // 6000 samples are 125 ms or about 12 zero crossings at 50 Hz, more than the four steps need.
    // Small packets matter: a half period has 480 samples, so no step can hide inside one call.
    for (int i = 0; i < 1000; ++i) {
        t.FillBufSinus(&packet);
        if (steps.empty() || steps.back() != t.ActAmplitude())
            steps.push_back(t.ActAmplitude());
    }
    EXPECT_EQ(steps, (std::vector<uint32_t>{0, 250, 500, 750, 1000}));
    int peak = 0;
    // One full period, so the peak is sure to be among the samples. They are unsigned around
    // 32768, hence the subtraction.
    t.FillBufSinus(&buf);
    for (uint32_t k = 0; k < buf.Size() / 4; k += 14)
        for (int s = 0; s < 6; ++s)
            peak = std::max(peak, std::abs(int(SwapBytes32(q[k + 3 + 2 * s]) >> 16) - 32768));
    EXPECT_NEAR(peak, 1000, 20);
    t.SetACAmplitude(0);
    EXPECT_EQ(t.ActStep(), -250);
    t.FillBufSinus(&buf);
    EXPECT_EQ(t.ActAmplitude(), 0u);

    // A frequency outside 0..8000 Hz is ignored; 60 Hz changes the period.
    t.SetACFrequency(9000);
    // The frequency is kept in tenths of a hertz; 500 is the earlier 50 Hz, unchanged by the
    // refused value.
    EXPECT_EQ(t.NewFrequency(), 500u);
    t.SetACFrequency(60);
    EXPECT_EQ(t.NewFrequency(), 600u);
    // Integer division, 793 samples.
    EXPECT_EQ(t.DataPerPeriod(), 480000 / 605);

    // A buffer that is not a whole number of packets is never overrun.
    TFWIsoBuffer odd;
    // One packet and 8 bytes: the fill has to stop after the first packet, since a second would
    // run past the memory.
    odd.Memory.assign(14 * 4 + 8, 0);
    t.FillBufSinus(&odd);
}

TEST_F(FireWireIso, StartingAndStoppingTheWorkersManyTimesIsClean)
{
    // The remainders mix the cases: workers with and without data, a listener stopped by hand in
    // even rounds and by its destructor alone in odd ones. Rounds without a grant end a talker
    // that got no buffer to send.
    for (int round = 0; round < 20; ++round) {
        auto l = SmallListener(3);
        ASSERT_EQ(l->StartIsoChannel(), 0u);
        if (round % 2 == 0)
            kit.FeedListen(3, Words(0, 32));
        auto t = std::make_unique<TFWIsoTalker>(owner.get(), QStringLiteral("T"));
        t->SetChannel(4);
        ASSERT_EQ(t->StartIsoChannel(), 0u);
        if (round % 3 == 0) {
            kit.GrantTalk(4, 1);
            t->SetACAmplitude(uint32_t(round * 100));
            // The first round lets the talker send once before it is stopped.
            if (round == 0) {
                EXPECT_TRUE(WaitUntil([&] { return !kit.Sent(4).empty(); }));
            }
        }
        if (round % 2 == 0)
            l->StopThread();
        l.reset();
        t.reset();
    }
    // Each worker has to give back its channel when it ends, whichever way it was stopped.
    EXPECT_EQ(kit.OpenChannels(), 0);
    EXPECT_GE(kit.Sent(4).size(), 1u);
}
