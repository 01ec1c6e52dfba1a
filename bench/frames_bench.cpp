// Sample frames at full speed: decoding, collection into 153-frame blocks
// and extraction of every block into the four channels, on one core.
// Compare "x_unit_rate" (frames per second over the unit's 762.94 frames per
// second) with the goal of 50; "lost" must stay 0. The loopback run streams
// at the unit's real rate through the reception's queue: there too "lost"
// and the drops stay 0 on a machine that is not starved.
#include "core/KQDData.h"
#include "engine/KQMessages.h"
#include "links/IF1394.h"
#include "links/TETHDeviceFrames.h"
#include "tools/ethunit/FrameStreamer.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr double kUnitFrameRate = 48828.125 / 64;

// One block of encoded frames of a test object; the index word of each
// frame is rewritten as the stream goes on.
std::vector<QByteArray> EncodedFrames(int Count)
{
    TFrameStreamer gen;
    TTestObject obj;
    obj.Noise = 300;
    gen.SetTestObject(obj);
    std::vector<QByteArray> frames;
    for (int i = 0; i < Count; ++i)
        frames.push_back(gen.NextFrame());
    return frames;
}

void SetIndex(QByteArray& Frame, uint32_t Index)
{
    Frame[1] = char(Index >> 16);
    Frame[2] = char(Index >> 8);
    Frame[3] = char(Index);
}

void BM_DecodeFrame(benchmark::State& state)
{
    const std::vector<QByteArray> frames = EncodedFrames(16);
    TETHFrameBuf f;
    size_t i = 0;
    for (auto _ : state) {
        DecodeETHFrame(reinterpret_cast<const uint8_t*>(frames[i].constData()), f);
        benchmark::DoNotOptimize(f);
        i = (i + 1) % frames.size();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_DecodeFrame);

// 0.2 s blocks of the device's frames, each extracted into Channels in the
// notification, as the evaluation does it; Blocks counts them.
void ExtractEachBlock(TETHDevice& Device, TChannelDataArray& Channels, std::atomic<int64_t>& Blocks)
{
    Device.Frames().SetRecordTime(3.3, 0.2);
    Device.OnFWNotify = [&Device, &Channels, &Blocks](TMessage& m) {
        if (m.Msg != wm_ChFastRawData)
            return;
        TRawDataLock lock(*Device.RawData());
        Device.ExtractData(Channels);
        benchmark::DoNotOptimize(Channels[0]->Max);
        ++Blocks;
    };
}

// The frame handler of the device with the extraction of each complete
// block in the notification, as the evaluation does it.
void BM_FramesToExtractedBlocks(benchmark::State& state)
{
    SetETHChannelMaker([](int32_t n) { return std::make_unique<TChannelData>(n); });
    std::vector<QByteArray> frames = EncodedFrames(153);
    TETHDevice device;
    device.SetLastOpenTicks(0);
    TETHFrameCollector& collector = device.Frames();
    TChannelDataArray channels;
    std::atomic<int64_t> blocks{0};
    ExtractEachBlock(device, channels, blocks);
    TPacketInfo info;
    info.EtherProto = 0x0800;
    info.ProtoType = 17;
    info.DataLen = info.CapLen = ETHFrameSize;
    uint32_t index = 1;
    size_t k = 0;
    for (auto _ : state) {
        if (k == 0 && index > 0xF00000) {
            // Far from the 24-bit wrap: start the indices again at a block boundary.
            collector.ResetFrameCollection();
            index = 1;
        }
        QByteArray& f = frames[k];
        SetIndex(f, index);
        info.DataBuf = reinterpret_cast<const uint8_t*>(f.constData());
        collector.OnUdpFrame(true, info);
        ++index;
        k = (k + 1) % frames.size();
    }
    const double frameCount = double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["x_unit_rate"] =
        benchmark::Counter(frameCount / kUnitFrameRate, benchmark::Counter::kIsRate);
    state.counters["blocks"] = double(blocks.load());
    state.counters["lost"] = double(device.Failed.load());
    if (device.Failed.load() != 0)
        state.SkipWithError("frames were lost");
    SetETHChannelMaker(nullptr);
}
BENCHMARK(BM_FramesToExtractedBlocks)->Unit(benchmark::kMicrosecond);

// The whole reception at the unit's real rate: the simulated stream on
// loopback, capture (the socket without capture rights) with its queue, the
// frame handler and the extraction of each block. Ten blocks per run; on a
// machine that is not starved "lost" and the drops stay 0.
void BM_LoopbackStreamAtUnitRate(benchmark::State& state)
{
    SetETHChannelMaker([](int32_t n) { return std::make_unique<TChannelData>(n); });
    TETHDevice device;
    device.SetLastOpenTicks(0);
    TETHFrameCollector& collector = device.Frames();
    TChannelDataArray channels;
    std::atomic<int64_t> blocks{0};
    ExtractEachBlock(device, channels, blocks);
    uint16_t port = 0;
    {
        // A port nobody uses now.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof a;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) == 0)
            port = ntohs(a.sin_port);
        if (fd >= 0)
            ::close(fd);
    }
    TWinPCapUDP cap;
    cap.SetOnPacketEvent([&](TWinPCapUDP* s, const TPacketInfo& i) { collector.OnUdpFrame(s, i); });
    cap.SetLocalAddress("127.0.0.1");
    cap.SetUDPPort(port);
    cap.SetCapturePort(port);
    cap.Open();
    if (!cap.IsOpen()) {
        state.SkipWithError("no reception on 127.0.0.1");
        SetETHChannelMaker(nullptr);
        return;
    }
    TFrameStreamer unit;
    unit.SetTarget("127.0.0.1", port);
    unit.SetSpeed(1);
    const uint64_t frames = 153 * 10;
    int64_t wantBlocks = 0;
    for (auto _ : state) {
        wantBlocks += 10;
        unit.Start(frames);
        unit.WaitFinished(60000);
        // The last frames may still wait in the queue: until their blocks
        // are evaluated (at most 5 s more).
        for (int i = 0; i < 5000 && blocks.load() < wantBlocks; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.counters["blocks"] = double(blocks.load());
    state.counters["lost"] = double(device.Failed.load());
    state.counters["kernel_drops"] = double(cap.KernelDrops() + cap.InterfaceDrops());
    state.counters["queue_drops"] = double(cap.QueueDrops());
    state.counters["queue_peak"] = double(cap.QueuePeak());
    if (device.Failed.load() != 0 || cap.KernelDrops() + cap.InterfaceDrops() + cap.QueueDrops() != 0)
        state.SkipWithError("frames were lost");
    cap.Close();
    SetETHChannelMaker(nullptr);
}
BENCHMARK(BM_LoopbackStreamAtUnitRate)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
