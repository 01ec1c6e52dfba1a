// Reception of sample frames on loopback: packet capture when permitted, the
// UDP socket otherwise (or when capture is switched off), replay of pcap
// files, adapter search and stopping.
// ctest-labels: threads
// ctest-resource-lock: loopback-frames
#include "links/WinPCapSockets.h"

#include "links/IF1394.h"
#include "tests/support/TestSupport.h"
#include "tools/ethunit/FrameStreamer.h"

#include <QFile>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Collects what the handler sees.
struct TSeen {
    std::mutex Lock;
    std::vector<uint32_t> Indices;   // frames (1028-byte UDP payloads)
    int Others = 0;                  // UDP of other lengths
    int NotUdp = 0;
    // When set: the only destination ports looked at (other programs may
    // send frames on loopback meanwhile; an unnarrowed capture sees them).
    std::vector<uint16_t> Ports;
    TPacketEvent Handler()
    {
        return [this](TWinPCapUDP*, const TPacketInfo& i) {
            std::lock_guard<std::mutex> g(Lock);
            if (!Ports.empty() && i.ProtoType == 17 && std::find(Ports.begin(), Ports.end(), i.DstPort) == Ports.end())
                return;
            if (i.EtherProto != 0x0800 || i.ProtoType != 17) {
                ++NotUdp;
            } else if (i.DataLen == ETHFrameSize && i.CapLen == ETHFrameSize) {
                TETHFrameBuf f;
                DecodeETHFrame(i.DataBuf, f);
                Indices.push_back(f.Index);
            } else {
                ++Others;
            }
        };
    }
    size_t Frames()
    {
        std::lock_guard<std::mutex> g(Lock);
        return Indices.size();
    }
};

void ExpectConsecutive(const std::vector<uint32_t>& v, uint32_t first)
{
    for (size_t i = 0; i < v.size(); ++i)
        ASSERT_EQ(v[i], first + i) << "at " << i;
}

}  // namespace

TEST(WinPCapUDP, NoAdapterHoldsTheInitialOrAForeignAddress)
{
    TWinPCapUDP cap;
    EXPECT_EQ(cap.LocalAddress(), QByteArray("localhost"));
    cap.Open();
    EXPECT_FALSE(cap.IsOpen());
    cap.SetLocalAddress("127.0.0.2");  // inside lo's network, but not its address
    cap.SetUDPPort(FreeUdpPort());
    cap.Open();
    EXPECT_FALSE(cap.IsOpen());
    EXPECT_EQ(cap.Source(), csNone);
}

TEST(WinPCapUDP, FilterTakesFramesByLengthNotByPortOrAddress)
{
    EXPECT_EQ(TWinPCapUDP::FilterText(), QByteArray("ip and udp and udp[4:2] = 1036"));
    // Narrowed to one port for an adapter that other programs use too.
    EXPECT_EQ(TWinPCapUDP::FilterText(23451), QByteArray("ip and udp and udp[4:2] = 1036 and udp dst port 23451"));
}

TEST(WinPCapUDP, WithoutCaptureTheFramesArriveOnTheUnitsPort)
{
    const uint16_t port = FreeUdpPort();
    TSeen seen;
    TWinPCapUDP cap;
    cap.SetOnPacketEvent(seen.Handler());
    cap.SetLocalAddress("127.0.0.1");
    cap.SetUDPPort(port);
    cap.SetAllowCapture(false);
    cap.Open();
    ASSERT_TRUE(cap.IsOpen());
    EXPECT_EQ(cap.Source(), csUDPSocket);
    EXPECT_TRUE(cap.SourceText().contains(QStringLiteral("UDP socket 127.0.0.1:%1").arg(port)))
        << cap.SourceText().toStdString();
    EXPECT_FALSE(cap.CaptureError().isEmpty());
    EXPECT_TRUE(cap.AdapterIPList().contains(QStringLiteral("127.0.0.1")));

    TFrameStreamer unit;
    unit.SetTarget("127.0.0.1", port);
    unit.SetSpeed(0);
    unit.SetNextIndex(1);
    unit.Start(459);
    ASSERT_TRUE(unit.WaitFinished(10000));
    EXPECT_EQ(unit.FramesSent(), 459u);
    ASSERT_TRUE(WaitUntil([&] { return seen.Frames() == 459; }, 5000)) << seen.Frames();
    unit.SendDatagram(QByteArray(100, 'x'));
    ASSERT_TRUE(WaitUntil([&] { std::lock_guard<std::mutex> g(seen.Lock); return seen.Others == 1; }));
    cap.Close();
    EXPECT_FALSE(cap.IsOpen());
    std::lock_guard<std::mutex> g(seen.Lock);
    ExpectConsecutive(seen.Indices, 1);
}

TEST(WinPCapUDP, CaptureWhenPermittedElseTheSocket)
{
    // As root the loopback adapter is captured; without the privilege the
    // socket takes its place. Either way the frames of the port arrive and
    // datagrams to another port do not.
    const uint16_t port = FreeUdpPort();
    const uint16_t other = FreeUdpPort();
    TSeen seen;
    TWinPCapUDP cap;
    cap.SetOnPacketEvent(seen.Handler());
    cap.SetLocalAddress("127.0.0.1");
    cap.SetUDPPort(port);
    cap.SetCapturePort(port);  // other programs' frames on lo are not the test's
    cap.Open();
    ASSERT_TRUE(cap.IsOpen());
    ASSERT_TRUE(cap.Source() == csPacketCapture || cap.Source() == csUDPSocket);
    if (cap.Source() == csPacketCapture) {
        EXPECT_TRUE(cap.SourceText().startsWith(QStringLiteral("packet capture on lo")))
            << cap.SourceText().toStdString();
    }

    TFrameStreamer unit;
    unit.SetTarget("127.0.0.1", port);
    unit.SetSpeed(5);
    unit.SendDatagram(QByteArray(1000, 'o'), other);  // neither path takes it
    unit.Start(306);
    ASSERT_TRUE(unit.WaitFinished(10000));
    ASSERT_TRUE(WaitUntil([&] { return seen.Frames() == 306; }, 5000))
        << seen.Frames() << " drops " << cap.KernelDrops() << " first "
        << (seen.Frames() ? seen.Indices.front() : 0) << " last " << (seen.Frames() ? seen.Indices.back() : 0);
    EXPECT_EQ(cap.KernelDrops(), 0u);
    cap.Close();
    std::lock_guard<std::mutex> g(seen.Lock);
    ExpectConsecutive(seen.Indices, 1);
    EXPECT_EQ(seen.Others, 0);
}

TEST(WinPCapUDP, CaptureTakesFramesByLengthOnAnyPort)
{
    // The unit's frames are recognised by their 1028-byte payload alone:
    // a frame to any port is taken, a 1000-byte datagram to the same port
    // is not.
    const uint16_t port = FreeUdpPort();
    const uint16_t other = FreeUdpPort();
    TSeen seen;
    seen.Ports = {port, other};
    TWinPCapUDP cap;
    cap.SetOnPacketEvent(seen.Handler());
    cap.SetLocalAddress("127.0.0.1");
    cap.SetUDPPort(23451);
    cap.Open();
    ASSERT_TRUE(cap.IsOpen());
    if (cap.Source() != csPacketCapture) {
        cap.Close();
        GTEST_SKIP() << "no packet-capture rights here (" << cap.CaptureError().toStdString()
                     << "): the capture filter is not tried";
    }
    TFrameStreamer unit;
    unit.SetTarget("127.0.0.1", port);
    unit.SetNextIndex(7);
    ASSERT_TRUE(unit.SendDatagram(unit.NextFrame()));
    ASSERT_TRUE(unit.SendDatagram(QByteArray(1000, 'x')));
    ASSERT_TRUE(unit.SendDatagram(unit.NextFrame(), other));
    ASSERT_TRUE(unit.SendDatagram(QByteArray(1000, 'y'), other));
    ASSERT_TRUE(WaitUntil([&] { return seen.Frames() == 2; }, 5000)) << seen.Frames();
    // The capture filter keeps the short datagrams out; give them time.
    ASSERT_TRUE(unit.SendDatagram(unit.NextFrame(), other));
    ASSERT_TRUE(WaitUntil([&] { return seen.Frames() == 3; }, 5000));
    cap.Close();
    std::lock_guard<std::mutex> g(seen.Lock);
    ExpectConsecutive(seen.Indices, 7);
    EXPECT_EQ(seen.Others, 0);
}

TEST(WinPCapUDP, CaptureNarrowedToAPortTakesNoFrameToAnother)
{
    const uint16_t port = FreeUdpPort();
    const uint16_t other = FreeUdpPort();
    TSeen seen;
    TWinPCapUDP cap;
    cap.SetOnPacketEvent(seen.Handler());
    cap.SetLocalAddress("127.0.0.1");
    cap.SetUDPPort(port);
    cap.SetCapturePort(port);
    cap.Open();
    ASSERT_TRUE(cap.IsOpen());
    if (cap.Source() != csPacketCapture) {
        cap.Close();
        GTEST_SKIP() << "no packet-capture rights here (" << cap.CaptureError().toStdString() << ")";
    }
    EXPECT_TRUE(cap.SourceText().contains(QStringLiteral("udp dst port %1").arg(port))) << cap.SourceText().toStdString();
    TFrameStreamer unit;
    unit.SetTarget("127.0.0.1", port);
    unit.SetNextIndex(7);
    ASSERT_TRUE(unit.SendDatagram(unit.NextFrame(), other));
    ASSERT_TRUE(unit.SendDatagram(unit.NextFrame()));
    // Packets are handed on in their order: had the first been taken, it
    // would have come first.
    ASSERT_TRUE(WaitUntil([&] { return seen.Frames() == 1; }, 5000));
    cap.Close();
    std::lock_guard<std::mutex> g(seen.Lock);
    EXPECT_EQ(seen.Indices, std::vector<uint32_t>{8});
}

// A handler held up (a block evaluation that takes long on a busy PC) does
// not hold the packets up in the kernel: the reader queues them, seconds of
// frames, and hands them on in their order once the handler is back. Only
// what the full queue cannot take is dropped, and counted.
TEST(WinPCapUDP, AHeldUpHandlerLosesNoFrameUntilTheQueueIsFull)
{
    for (const bool allowCapture : {false, true}) {
        SCOPED_TRACE(allowCapture ? "capture" : "socket");
        const uint16_t port = FreeUdpPort();
        TSeen seen;
        std::mutex holdLock;
        std::condition_variable holdCond;
        bool held = true;
        TWinPCapUDP cap;
        cap.SetOnPacketEvent([&, inner = seen.Handler()](TWinPCapUDP* s, const TPacketInfo& i) {
            std::unique_lock<std::mutex> l(holdLock);
            holdCond.wait(l, [&] { return !held; });
            l.unlock();
            inner(s, i);
        });
        cap.SetLocalAddress("127.0.0.1");
        cap.SetUDPPort(port);
        cap.SetCapturePort(port);
        cap.SetAllowCapture(allowCapture);
        cap.Open();
        ASSERT_TRUE(cap.IsOpen());
        if (allowCapture && cap.Source() != csPacketCapture) {
            cap.Close();
            continue;  // no capture rights here: the socket case above covers it
        }
        TFrameStreamer unit;
        unit.SetTarget("127.0.0.1", port);
        unit.SetNextIndex(1);
        // In rounds the kernel's buffer holds whatever its size: each round
        // is queued before the next is sent.
        const size_t total = WinPCapQueueSlots + 1;
        size_t sent = 0;
        while (sent < total) {
            const size_t round = std::min<size_t>(64, total - sent);
            for (size_t k = 0; k < round; ++k)
                ASSERT_TRUE(unit.SendDatagram(unit.NextFrame()));
            sent += round;
            const size_t queued = std::min(sent, WinPCapQueueSlots);
            ASSERT_TRUE(WaitUntil([&] { return cap.QueuePeak() >= queued && cap.QueuePeak() + cap.QueueDrops() >= sent; }, 5000))
                << "sent " << sent << " peak " << cap.QueuePeak() << " queue drops " << cap.QueueDrops()
                << " kernel drops " << cap.KernelDrops();
        }
        EXPECT_EQ(cap.QueuePeak(), WinPCapQueueSlots);
        EXPECT_EQ(cap.QueueDrops(), 1u);
        EXPECT_EQ(cap.KernelDrops(), 0u);
        EXPECT_EQ(seen.Frames(), 0u);
        {
            std::lock_guard<std::mutex> l(holdLock);
            held = false;
        }
        holdCond.notify_all();
        ASSERT_TRUE(WaitUntil([&] { return seen.Frames() == WinPCapQueueSlots; }, 10000)) << seen.Frames();
        EXPECT_EQ(cap.PacketCount(), WinPCapQueueSlots);
        cap.Close();
        std::lock_guard<std::mutex> g(seen.Lock);
        ExpectConsecutive(seen.Indices, 1);
    }
}

TEST(WinPCapUDP, ReplayOfAPcapFileGoesThroughTheSameHandler)
{
    TTempFolder tmp;
    const QString file = tmp.File(QStringLiteral("frames.pcap"));
    TFrameStreamer gen;
    gen.SetNextIndex(40);
    std::vector<QByteArray> payloads;
    for (int i = 0; i < 20; ++i)
        payloads.push_back(gen.NextFrame());
    payloads.push_back(QByteArray(1000, 'z'));
    ASSERT_TRUE(WriteUDPPcapFileWithStray(file, payloads, 23451, 5));

    TSeen seen;
    TWinPCapUDP cap;
    cap.SetOnPacketEvent(seen.Handler());
    ASSERT_TRUE(cap.OpenFile(file));
    EXPECT_EQ(cap.Source(), csFile);
    ASSERT_TRUE(cap.WaitReplayFinished(5000));
    EXPECT_EQ(cap.PacketCount(), 22u);
    EXPECT_EQ(cap.ByteCount(), 20u * 1028u + 1000u) << "the payloads; the stray packet carries no UDP payload";
    cap.Close();
    std::lock_guard<std::mutex> g(seen.Lock);
    ASSERT_EQ(seen.Indices.size(), 20u);
    ExpectConsecutive(seen.Indices, 40);
    EXPECT_EQ(seen.NotUdp, 1);
    EXPECT_EQ(seen.Others, 1);
}

TEST(WinPCapUDP, UnreadableFileAndDamagedFile)
{
    TTempFolder tmp;
    TWinPCapUDP cap;
    EXPECT_FALSE(cap.OpenFile(tmp.File(QStringLiteral("missing.pcap"))));
    EXPECT_FALSE(cap.IsOpen());
    // A valid header followed by a cut-off packet: the replay ends without harm.
    const QString file = tmp.File(QStringLiteral("cut.pcap"));
    TFrameStreamer gen;
    ASSERT_TRUE(WriteUDPPcapFile(file, {gen.NextFrame(), gen.NextFrame()}, 23451));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.resize(f.size() - 500);
    f.close();
    TSeen seen;
    cap.SetOnPacketEvent(seen.Handler());
    ASSERT_TRUE(cap.OpenFile(file));
    ASSERT_TRUE(cap.WaitReplayFinished(5000));
    EXPECT_EQ(seen.Frames(), 1u);
}

TEST(WinPCapUDP, CloseStopsAnIdleReceptionAndMayBeCalledFromTheHandler)
{
    const uint16_t port = FreeUdpPort();
    TWinPCapUDP cap;
    std::atomic<int> calls{0};
    cap.SetOnPacketEvent([&](TWinPCapUDP* sender, const TPacketInfo&) {
        ++calls;
        sender->Close();  // from the capture thread itself
    });
    cap.SetLocalAddress("127.0.0.1");
    cap.SetUDPPort(port);
    cap.SetAllowCapture(false);
    cap.Open();
    ASSERT_TRUE(cap.IsOpen());
    TFrameStreamer unit;
    unit.SetTarget("127.0.0.1", port);
    unit.SendDatagram(unit.NextFrame());
    ASSERT_TRUE(WaitUntil([&] { return !cap.IsOpen(); }, 5000));
    EXPECT_EQ(calls.load(), 1);
    // Idle: nothing arrives, Close returns all the same.
    cap.Open();
    ASSERT_TRUE(cap.IsOpen());
    cap.Close();
    EXPECT_FALSE(cap.IsOpen());
}
