// The signal-analysis window: one spectrum update from a full block (9792
// samples of the test channel, harmonics 1 .. 15 in steps of 2, so eight
// harmonics): the channel copied under its lock, the analysis, the listing,
// the distortion and the bars (goal under 5 ms: an update comes with every
// block, five a second); and the same with both bar charts painted.
#include "bench/support/BenchFolders.h"
#include "bench/support/BenchSimUnit.h"
#include "controls/gui/FChart.h"
#include "core/KQDData.h"
#include "engine/KQ63xxGlobals.h"
#include "platform/Clock.h"
#include "views/KQSignalAnalysisView.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

constexpr int32_t NSamples = 9792;

// The global state under "/SIM", a full block of a 50 Hz signal with odd
// harmonics in every channel, and the window on its SPECTRUM page.
struct TSpectrumSetup {
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TBenchFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    std::unique_ptr<TKQSignalAnalysisView> V;
    TSpectrumSetup()
    {
        G = MakeBenchSimGlobal();
        TCalcSettings cs = G->CalcSettings();
        cs.RefGain = 1;
        cs.TestGain = 1;
        G->SetCalcSettings(cs);
        {
            std::lock_guard<TUIDoubleData> l(*G->UIData);
            for (auto* d : {&G->UIData->UData, &G->UIData->IData, &G->UIData->MainsData}) {
                if (!*d)
                    *d = std::make_unique<TDoubleData>();
                TDoubleData& a = **d;
                a.SetNrOfValues(NSamples);
                a.DeltaX = 1 / 48000.0;
                for (int i = 1; i <= NSamples; ++i) {
                    double v = 0;
                    for (int h = 1; h <= 15; h += 2)
                        v += std::cos(2 * M_PI * h * 50 * (i - 1) / 48000.0 + h) / (h * h);
                    a.SetValue(i, v);
                }
                a.NrOfValids = NSamples;
            }
        }
        V = std::make_unique<TKQSignalAnalysisView>();
        V->resize(800, 560);
        V->PageControl1->SetActivePage(V->tbSpectrum);
        V->pcChannel->SetActivePageIndex(scTest);
        V->show();
        QApplication::processEvents();
    }
    ~TSpectrumSetup()
    {
        V.reset();
        G.reset();
    }
};

void BM_SpectrumOfAFullBlock(benchmark::State& state)
{
    TSpectrumSetup s;
    s.V->DoSpectrum();
    for (auto _ : state)
        s.V->DoSpectrum();
    state.counters["bars"] = double(s.V->srAmplitude->Count());
    state.SetLabel(s.V->lbDistortion->text().toStdString());
}
BENCHMARK(BM_SpectrumOfAFullBlock)->Unit(benchmark::kMillisecond);

void BM_SpectrumOfAFullBlockPainted(benchmark::State& state)
{
    TSpectrumSetup s;
    QImage amp(s.V->chAmplitude->size(), QImage::Format_RGB32);
    QImage phase(s.V->FChart2->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        s.V->DoSpectrum();
        s.V->chAmplitude->render(&amp);
        s.V->FChart2->render(&phase);
    }
    state.counters["bars"] = double(s.V->srAmplitude->Count());
}
BENCHMARK(BM_SpectrumOfAFullBlockPainted)->Unit(benchmark::kMillisecond);

}  // namespace
