// The internal calibration's eight searches (FindCorrection) over 20 result
// rows with phases up to 0.1 rad, as "Calc Calibration " runs them one after
// the other with the partner lists. Goal: all eight under 50 ms on one core.
// For comparison one factor search as the plain scan (a million steps).
#include "service/KQCalibCorrection.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

std::vector<TCalResultRow> Rows()
{
    // The seven pairs of gain stages the eight searches take, 20 rows in
    // all; gain errors up to 0.3 %, phases up to 0.1 rad.
    const int pairs[7][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 1}, {1, 2}, {3, 2}, {2, 3}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<TCalResultRow> rows;
    for (int i = 0; i < 20; ++i) {
        const int* p = pairs[i % 7];
        TCalResultRow r;
        r.Applied = 0.03 + u(rng) * 0.3;
        r.RefGain = p[0];
        r.TestGain = p[1];
        r.RefShunt = r.TestShunt = 0;
        r.RefFactor = r.TestFactor = 1;
        r.RefReading = r.Applied * (1 + (u(rng) - 0.5) * 0.006);
        r.TestReading = r.Applied * (1 + (u(rng) - 0.5) * 0.006);
        r.Phase = (0.02 + u(rng) * 0.08) * 180 / 3.14159265358979323846;
        r.PhaseCorr = 0;
        r.Frequency = 50;
        rows.push_back(r);
    }
    return rows;
}

void BM_EightInternalSearches(benchmark::State& state)
{
    const std::vector<TCalResultRow> rows = Rows();
    for (auto _ : state) {
        TPartnerLists partners(4, 4);
        double sum = 0;
        for (const TInternalStep& step : KQInternalCalibrationSteps) {
            TCorrectionSearch s;
            s.A = step.A;
            s.B = step.B;
            s.Relative = step.Relative;
            s.IsRef = step.IsRef;
            const TCorrectionResult r = FindCorrection(rows, s, partners);
            RecordPartner(partners, s, r, r.Phi);
            sum += r.F + r.Phi;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_EightInternalSearches)->Unit(benchmark::kMillisecond);

void BM_PlainFactorScan(benchmark::State& state)
{
    const std::vector<TCalResultRow> rows = Rows();
    TCorrectionSearch s;
    const TSearchTerms t = CorrectionTerms(rows, s, TPartnerLists(4, 4));
    for (auto _ : state) {
        double best = 1.7e308, found = 1.0;
        for (double F = 0.95; F <= 1.05; F += 1e-7) {
            const double sum = t.FactorSum(F);
            if (sum * sum < best) {
                best = sum * sum;
                found = F;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_PlainFactorScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
