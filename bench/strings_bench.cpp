// Throughput of the text and number helpers that every value on screen, every
// protocol line and every log line goes through.
#include "core/Format.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Multiplies by 3.7 from 1.2e-13 up to about 7.7e22 and negates the odd indexes, so one pass over
// the 64 numbers mixes both signs across many decades. Zero is not among them.
std::vector<double> Values()
{
    std::vector<double> v;
    double x = 1.234567e-13;
    for (int i = 0; i < 64; ++i) {
        v.push_back((i % 2 ? -x : x));
        x *= 3.7;
    }
    return v;
}

void BM_FloatToStrSI(benchmark::State& state)
{
    const auto values = Values();
    size_t i = 0;
    bool upper = false;
    for (auto _ : state) {
        // The modulo wraps the index, so value 0 follows value 63 whatever the iteration count.
        // DoNotOptimize keeps the compiler from dropping a result that nothing else reads.
        benchmark::DoNotOptimize(FloatToStrSI(6, 3, false, values[i++ % values.size()], 1, true, upper));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloatToStrSI);

void BM_FormatValueUnitSI(benchmark::State& state)
{
    const auto values = Values();
    const QString unit = QStringLiteral("V");
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatValueUnitSI(unit, 6, 3, values[i++ % values.size()], true, false, 1, true));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatValueUnitSI);

void BM_FloatToStrResolution(benchmark::State& state)
{
    const auto values = Values();
    const uint8_t mode = uint8_t(state.range(0));
    size_t i = 0;
    bool upper = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            FloatToStrResolution(8, mode, true, values[i++ % values.size()], 1e-4, 0, true, upper));
    }
    state.SetItemsProcessed(state.iterations());
}
// DenseRange includes both ends: modes 0, 1, 2 and 3 are timed and reported separately.
BENCHMARK(BM_FloatToStrResolution)->DenseRange(0, 3);

void BM_FormatFloat(benchmark::State& state)
{
    const auto values = Values();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Format("%7.6f ° ", values[i++ % values.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatFloat);

void BM_FormatLine(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        // The counter varies the numbers from pass to pass: i = 16 hands over 16 for the
        // hexadecimal field and 112 for the decimal one.
        benchmark::DoNotOptimize(Format("%-12s, %-20s, Cmd 0x%-4x, Value %d\r\n", "ReadCmd", "FW6360", i, i * 7));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatLine);

void BM_StrToFloatSI(benchmark::State& state)
{
    // Mixes bare numbers, prefixes with and without a unit, an exponent and surrounding blanks.
    // The micro sign comes from its code point, so it does not depend on the source encoding.
    const std::vector<QString> texts = {QStringLiteral("2.5k"), QStringLiteral("15 kV"),
                                        QString(" 47 ") + QChar(0x00B5) + "F ", QStringLiteral("-1.25e-3"),
                                        QStringLiteral("100 pF"), QStringLiteral("12345.678")};
    size_t i = 0;
    double v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(StrToFloatSI(texts[i++ % texts.size()], v));
        // Keeps the parsed number observable as well as the return value.
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StrToFloatSI);

void BM_TryStrToFloat(benchmark::State& state)
{
    const std::vector<QString> texts = {QStringLiteral("1.5"), QStringLiteral(" -2e3 "),
                                        QStringLiteral("12345.678"), QStringLiteral("0.000123")};
    size_t i = 0;
    double v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TryStrToFloat(texts[i++ % texts.size()], v));
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TryStrToFloat);

void BM_CutIntFields(benchmark::State& state)
{
    const QString line = QStringLiteral("12,345,-7,0x1F,99,100000,3");
    for (auto _ : state) {
        // Each pass needs the full line again, because the loop below runs until CutInt finds no
        // further field in s.
        QString s = line;
        int v = 0, sum = 0;
        while (CutInt(s, QLatin1Char(','), v))
            sum += v;
        benchmark::DoNotOptimize(sum);
    }
    // The line holds seven comma-separated fields, so the rate counts fields, not lines. Change
    // the factor together with the text.
    state.SetItemsProcessed(state.iterations() * 7);
}
BENCHMARK(BM_CutIntFields);

}  // namespace

// Supplies main here, without the application object that the GUI benchmarks create.
BENCHMARK_MAIN();
