/*
 * Generates the sample frames of a simulated test object and sends them over UDP from a paced
 * worker thread; separately, it writes payloads into pcap files behind hand-built headers. For
 * each frame Run calls NextFrame, which takes the signal from ActualObject, computes samples with
 * SampleSet and encodes them; SendTo then hands the result to the socket. FLock guards the
 * settings and the generator state, FWaitLock serves the condition variable, and FCtlLock lets one
 * Start or Stop run at a time. Stopping joins the thread with FCtlLock held, so Run must not take
 * that lock.
 */
#include "tools/ethunit/FrameStreamer.h"

#include "links/IF1394.h"
#include "tools/ethunit/EthUnitSim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// The limits are tested before the cast because converting an out-of-range double to int32_t is
// undefined. 9000000.0 gives 8388607, the largest signed 24-bit value.
int32_t Clamp24(double v)
{
    const double r = std::nearbyint(v);
    if (r > 8388607.0)
        return 8388607;
    if (r < -8388608.0)
        return -8388608;
    return int32_t(r);
}

}  // namespace

TFrameStreamer::TFrameStreamer()
{
    FSock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int size = 1 << 20;
    ::setsockopt(FSock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

TFrameStreamer::~TFrameStreamer()
{
    Stop();
    if (FSock >= 0)
        ::close(FSock);
}

void TFrameStreamer::SetTestObject(const TTestObject& Value)
{
    std::lock_guard<std::mutex> g(FLock);
    FObj = Value;
}

TTestObject TFrameStreamer::TestObject() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FObj;
}

void TFrameStreamer::SetTarget(const QByteArray& Host, uint16_t Port)
{
    std::lock_guard<std::mutex> g(FLock);
    FHost = Host;
    FPort = Port;
}

void TFrameStreamer::SetSpeed(double Factor)
{
    std::lock_guard<std::mutex> g(FLock);
    FSpeed = Factor < 0 ? 0 : Factor;
}

void TFrameStreamer::SetNextIndex(uint32_t Index)
{
    std::lock_guard<std::mutex> g(FLock);
    FIndex = Index;
}

uint32_t TFrameStreamer::NextIndex() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FIndex;
}

void TFrameStreamer::SetNoiseSeed(uint32_t Seed)
{
    std::lock_guard<std::mutex> g(FLock);
    FRng.seed(Seed);
}

void TFrameStreamer::SkipFrames(int Count)
{
    std::lock_guard<std::mutex> g(FLock);
    FSkip += Count;
}

void TFrameStreamer::SampleSet(const TTestObject& Obj, uint64_t k, double NoiseRef, double NoiseTest,
                               int32_t* Out4)
{
    // Time comes from the absolute sample number, so rounding errors do not build up from frame to
    // frame.
    const double t = double(k) / ETHSampleRate;
    const double w = 2.0 * M_PI * Obj.Frequency * t;
    Out4[0] = Clamp24(Obj.RefAmplitude * std::sin(w) + NoiseRef);
    Out4[1] = Clamp24(Obj.TestAmplitude * std::sin(w + Obj.Phase) + NoiseTest);
    Out4[2] = Clamp24(Obj.LineAmplitude * std::sin(w));
    Out4[3] = Clamp24(Obj.AmpAmplitude * std::sin(w));
}

TTestObject TFrameStreamer::ActualObject() const
{
    // The unit's state first: its lock is never taken under ours.
    TEthUnitSim::TCalibrationSignal cal;
    TEthUnitSim* unit = FUnit.load();
    const bool calibration = unit && unit->CalibrationSignal(cal);
    TTestObject obj = TestObject();
    if (calibration) {
        obj.RefAmplitude = cal.RefAmplitude;
        obj.TestAmplitude = cal.TestAmplitude;
        obj.Phase = cal.Phase;
        obj.Frequency = cal.Frequency;
    }
    return obj;
}

QByteArray TFrameStreamer::NextFrame()
{
    int32_t samples[ETHWordsPerFrame];
    uint32_t index;
    const TTestObject obj = ActualObject();
    {
        std::lock_guard<std::mutex> g(FLock);
        // normal_distribution needs a positive deviation, so 1.0 stands in when noise is off;
        // nothing is drawn then and FRng does not advance.
        std::normal_distribution<double> noise(0.0, obj.Noise > 0 ? obj.Noise : 1.0);
        for (int j = 0; j < ETHSampleSetsPerFrame; ++j) {
            const double nr = obj.Noise > 0 ? noise(FRng) : 0.0;
            const double nt = obj.Noise > 0 ? noise(FRng) : 0.0;
            SampleSet(obj, FSample + uint64_t(j), nr, nt, samples + j * ETHChannelsPerSet);
        }
        // The sample counter runs apart from the frame index, so SetNextIndex leaves the waveform
        // continuous. With 64 sets per frame, the first frame covers k = 0 to 63 and the second
        // starts at 64.
        FSample += ETHSampleSetsPerFrame;
        index = FIndex;
        // Wraps at 24 bits: 0xFFFFFF is followed by 0.
        FIndex = (FIndex + 1) & 0x00FFFFFFu;
    }
    QByteArray out(ETHFrameSize, '\0');
    EncodeETHFrame(index, samples, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

bool TFrameStreamer::SendTo(const QByteArray& Payload, uint16_t Port)
{
    QByteArray host;
    {
        std::lock_guard<std::mutex> g(FLock);
        host = FHost;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Port);
    if (inet_pton(AF_INET, host.constData(), &a.sin_addr) != 1)
        return false;
    // Only loopback targets: this is a simulator.
    if ((ntohl(a.sin_addr.s_addr) >> 24) != 127)
        return false;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const ssize_t n = ::sendto(FSock, Payload.constData(), size_t(Payload.size()), 0,
                                   reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (n == Payload.size())
            return true;
        if (n < 0 && (errno == ENOBUFS || errno == EAGAIN))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        else if (n < 0 && errno == ECONNREFUSED)
            continue;  // a late report of an earlier datagram that nobody took
        else
            return false;
    }
    return false;
}

bool TFrameStreamer::SendDatagram(const QByteArray& Payload, uint16_t AnotherPort)
{
    uint16_t port;
    {
        std::lock_guard<std::mutex> g(FLock);
        port = AnotherPort != 0 ? AnotherPort : FPort;
    }
    return SendTo(Payload, port);
}

bool TFrameStreamer::Start(uint64_t MaxFrames)
{
    std::lock_guard<std::mutex> g(FCtlLock);
    // Assigning to a joinable std::thread would terminate the program, so an earlier thread is
    // joined first, even one that has ended by itself. Index, sample counter and FSent carry on
    // from the previous stream.
    StopLocked();
    FStop.store(false);
    // Set before the thread exists, so a WaitFinished right after Start cannot take the stream for
    // finished.
    FRunning.store(true);
    FThread = std::thread([this, MaxFrames] { Run(MaxFrames); });
    return true;
}

void TFrameStreamer::Stop()
{
    std::lock_guard<std::mutex> g(FCtlLock);
    StopLocked();
}

void TFrameStreamer::StopLocked()
{
    FStop.store(true);
    {
        // The empty locked block prevents a lost wakeup: Run may have tested FStop and not yet be
        // waiting. Once this lock has been obtained, Run either sees the flag or is asleep and
        // gets the notification.
        std::lock_guard<std::mutex> l(FWaitLock);
    }
    FWait.notify_all();
    if (FThread.joinable())
        FThread.join();
    FRunning.store(false);
}

bool TFrameStreamer::WaitFinished(int TimeoutMs) const
{
    std::unique_lock<std::mutex> l(FWaitLock);
    return FWait.wait_for(l, std::chrono::milliseconds(TimeoutMs), [this] { return !FRunning.load(); });
}

void TFrameStreamer::Run(uint64_t MaxFrames)
{
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    uint64_t n = 0;
    while (!FStop.load() && (MaxFrames == 0 || n < MaxFrames)) {
        double speed;
        uint16_t port;
        {
            std::lock_guard<std::mutex> g(FLock);
            speed = FSpeed;
            port = FPort;
        }
        if (speed > 0) {
            // Each due time is counted from t0 rather than from the previous frame, so delays do
            // not add up and a late thread catches up without waiting. At speed 1, frame 1000 is
            // due 1.31072 s after the start.
            const auto due = t0 + std::chrono::nanoseconds(int64_t(double(n) * 1e9 / (FrameRate * speed)));
            std::unique_lock<std::mutex> l(FWaitLock);
            FWait.wait_until(l, due, [this] { return FStop.load(); });
            if (FStop.load())
                break;
        }
        // The frame is built before the skip test, so a skipped one still uses up its index and
        // samples and the receiver sees a gap.
        const QByteArray frame = NextFrame();
        bool skip = false;
        {
            std::lock_guard<std::mutex> g(FLock);
            if (FSkip > 0) {
                --FSkip;
                skip = true;
            }
        }
        if (!skip && SendTo(frame, port))
            FSent.fetch_add(1);
        // Skipped and failed frames count too: MaxFrames = 100 with 3 skipped raises FSent by at
        // most 97.
        ++n;
    }
    {
        std::lock_guard<std::mutex> l(FWaitLock);
        FRunning.store(false);
    }
    FWait.notify_all();
}

void TFrameStreamer::AttachTo(TEthUnitSim& Unit)
{
    FUnit.store(&Unit);
    // The hook keeps a plain this pointer, so it must be cleared before the streamer is destroyed,
    // as main does with SetStreamHook(nullptr).
    Unit.SetStreamHook([this](bool on) {
        if (on) {
            if (!FRunning.load())
                Start();  // "UDP 1" while streaming changes nothing
        } else {
            Stop();
        }
    });
}

// ---------------------------------------------------------------------------

namespace {

QByteArray UDPPacket(const QByteArray& Payload, uint16_t Port)
{
    // IPv4 header, UDP header and payload: 1028 payload bytes give 1056 (0x0420), stored as 04 20.
    // The field has 16 bits, so the payload may not exceed 65507 bytes.
    const int ipLen = 20 + 8 + Payload.size();
    QByteArray p(14 + ipLen, '\0');
    auto* b = reinterpret_cast<uint8_t*>(p.data());
    // Ethernet: zero addresses (as on the loopback adapter), IPv4.
    b[12] = 0x08;
    b[13] = 0x00;
    uint8_t* ip = b + 14;
    ip[0] = 0x45;
    ip[2] = uint8_t(ipLen >> 8);
    ip[3] = uint8_t(ipLen);
    ip[6] = 0x40;  // don't fragment
    ip[8] = 64;
    ip[9] = 17;
    ip[12] = 127; ip[15] = 1;
    ip[16] = 127; ip[19] = 1;
    // Header checksum: the ones' complement of the 16-bit word sum with carries folded back, taken
    // while bytes 10 and 11 are still zero. For a 1028-byte payload the sum is 0x1C733, folds to
    // 0xC734 and is stored as 0x38CB.
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += uint32_t((ip[i] << 8) | ip[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t cs = uint16_t(~sum);
    ip[10] = uint8_t(cs >> 8);
    ip[11] = uint8_t(cs);
    uint8_t* udp = ip + 20;
    udp[0] = uint8_t(40000 >> 8);
    udp[1] = uint8_t(40000 & 0xFF);
    udp[2] = uint8_t(Port >> 8);
    udp[3] = uint8_t(Port);
    udp[4] = uint8_t((8 + Payload.size()) >> 8);
    udp[5] = uint8_t(8 + Payload.size());
    std::memcpy(udp + 8, Payload.constData(), size_t(Payload.size()));
    return p;
}

QByteArray ArpPacket()
{
    // 14 bytes of Ethernet header and 28 of ARP body; only the EtherType is set, enough for a
    // reader to tell it from IPv4.
    QByteArray p(42, '\0');
    p[12] = char(0x08);
    p[13] = char(0x06);
    return p;
}

bool WritePackets(const QString& FileName, const std::vector<QByteArray>& Packets, uint32_t IntervalUs)
{
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    if (!dead)
        return false;
    pcap_dumper_t* d = pcap_dump_open(dead, FileName.toLocal8Bit().constData());
    if (!d) {
        pcap_close(dead);
        return false;
    }
    // A fixed start time gives the same timestamps in each run.
    uint64_t us = 1700000000ull * 1000000ull;
    for (const QByteArray& pkt : Packets) {
        pcap_pkthdr h{};
        h.ts.tv_sec = time_t(us / 1000000);
        h.ts.tv_usec = suseconds_t(us % 1000000);
        h.caplen = h.len = uint32_t(pkt.size());
        pcap_dump(reinterpret_cast<u_char*>(d), &h, reinterpret_cast<const u_char*>(pkt.constData()));
        us += IntervalUs;
    }
    pcap_dump_close(d);
    pcap_close(dead);
    return true;
}

}  // namespace

bool WriteUDPPcapFile(const QString& FileName, const std::vector<QByteArray>& Payloads, uint16_t Port,
                      uint32_t IntervalUs)
{
    std::vector<QByteArray> packets;
    packets.reserve(Payloads.size());
    for (const QByteArray& p : Payloads)
        packets.push_back(UDPPacket(p, Port));
    return WritePackets(FileName, packets, IntervalUs);
}

bool WriteUDPPcapFileWithStray(const QString& FileName, const std::vector<QByteArray>& Payloads,
                               uint16_t Port, size_t StrayAt)
{
    std::vector<QByteArray> packets;
    for (size_t i = 0; i < Payloads.size(); ++i) {
        // A StrayAt at or beyond the payload count inserts nothing.
        if (i == StrayAt)
            packets.push_back(ArpPacket());
        packets.push_back(UDPPacket(Payloads[i], Port));
    }
    return WritePackets(FileName, packets, 1311);
}
