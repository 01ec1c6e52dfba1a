// Repainting a keypad's worth of gradient keys (300) from the gradient cache
// (goal: under 10 ms).
#include "controls/gui/Gradients.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

// Compares drawing ready key images with computing one. The first benchmark calls GradientImage
// before its loop so that the timed passes find the 60 x 50 image already made; the second calls
// PaintGradient directly in each iteration.
void BM_RepaintGradientKeysFromCache(benchmark::State& state)
{
    TGradientParams key;
    key.Start = clWhite;
    key.Mid = RGBColor(200, 205, 215);
    key.End = RGBColor(90, 100, 120);
    key.CenterColor = true;
    key.Mode = gmBoth;
    key.ColorScale = 4;
    QImage screen(1024, 768, QImage::Format_RGB32);
    GradientImage(key, 60, 50);  // painted once
    for (auto _ : state) {
        QPainter p(&screen);
        // Sixteen keys a row: key 299 goes to column 11, row 18, at x 682, y 720.
        for (int i = 0; i < 300; ++i)
            p.drawImage((i % 16) * 62, (i / 16) * 40, GradientImage(key, 60, 50));
    }
}
BENCHMARK(BM_RepaintGradientKeysFromCache)->Unit(benchmark::kMillisecond);

void BM_PaintGradientKey(benchmark::State& state)
{
    TGradientParams key;
    key.Mid = RGBColor(200, 205, 215);
    key.CenterColor = true;
    key.ColorScale = 4;
    for (auto _ : state)
        benchmark::DoNotOptimize(PaintGradient(key, 60, 50));
}
BENCHMARK(BM_PaintGradientKey)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when the application object is constructed, so this must be set
    // first; no display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
