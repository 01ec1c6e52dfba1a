// Sample frames at full speed: decoding, collection into 153-frame blocks
// and extraction of every block into the four channels, on one core.
// Compare "x_unit_rate" (frames per second over the unit's 762.94 frames per
// second) with the goal of 50; "lost" must stay 0.
#include "core/KQDData.h"
#include "engine/KQMessages.h"
#include "links/IF1394.h"
#include "links/TETHDeviceFrames.h"
#include "tools/ethunit/FrameStreamer.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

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

// The frame handler of the device with the extraction of each complete
// block in the notification, as the evaluation does it.
void BM_FramesToExtractedBlocks(benchmark::State& state)
{
    SetETHChannelMaker([](int32_t n) { return std::make_unique<TChannelData>(n); });
    std::vector<QByteArray> frames = EncodedFrames(153);
    TETHDevice device;
    device.SetLastOpenTicks(0);
    TETHFrameCollector& collector = device.Frames();
    collector.SetRecordTime(3.3, 0.2);
    TChannelDataArray channels;
    int64_t blocks = 0;
    device.OnFWNotify = [&](TMessage& m) {
        if (m.Msg != wm_ChFastRawData)
            return;
        TRawDataLock lock(*device.RawData());
        device.ExtractData(channels);
        benchmark::DoNotOptimize(channels[0]->Max);
        ++blocks;
    };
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
    state.counters["blocks"] = double(blocks);
    state.counters["lost"] = double(device.Failed.load());
    if (device.Failed.load() != 0)
        state.SkipWithError("frames were lost");
    SetETHChannelMaker(nullptr);
}
BENCHMARK(BM_FramesToExtractedBlocks)->Unit(benchmark::kMicrosecond);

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
