// The serial panel printer's cost to the main thread: queueing a 100-line
// raster logo (read and decoded from its file) and 50 text lines, while the
// printer's thread sends them to a link that takes every byte at once. The
// time measured (manual time) is the main thread's part only; the thread's
// sending (one byte a pass, 50 ms after each raster line) is given as the
// counter send_s. Goal: under 1 ms of main-thread time.
#include "links/GPTPrinters.h"
#include "tests/links/FakePrinterLink.h"
#include "tests/links/PCXFixtures.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

void BM_PrinterLogoAndFiftyLines(benchmark::State& State)
{
    QTemporaryDir dir;
    const QString logo = dir.filePath(QStringLiteral("logo.pcx"));
    PCXFixtures::WriteFile(logo, PCXFixtures::Picture(PCXFixtures::Header(0, 384, 0, 99),
                                                      [](int x, int y) { return ((x / 8) + (y / 4)) % 3 != 0; }));
    const QString text = QStringLiteral("Tan Delta           =     0.2070 %");
    double sendSeconds = 0;
    for (auto _ : State) {
        TFakePrinterLink link;
        TGPTPrinter printer;
        printer.SetLink(&link);
        const auto t0 = std::chrono::steady_clock::now();
        printer.Open();
        printer.PrintGrafik(logo, false);
        for (int i = 0; i < 50; ++i)
            printer.PrintLn(text, 2);
        const auto t1 = std::chrono::steady_clock::now();
        State.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        while (printer.PrintThread()->Pending() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sendSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        if (link.Lines() != 100)
            State.SkipWithError("the logo was not sent whole");
    }
    State.counters["send_s"] = benchmark::Counter(sendSeconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PrinterLogoAndFiftyLines)->UseManualTime()->Iterations(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
