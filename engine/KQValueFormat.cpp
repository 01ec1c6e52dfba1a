/*
 * Turns measured values into display texts and, for some quantities, picks the font size. Each
 * Show function first swaps NaN for the busy text, then chooses a resolution and a smallest value
 * from the format mode and passes them to a formatter, all but ShowTg through Resolution. The font
 * sizes and the busy text's state are shared atomics, which the reset functions put back to their
 * start values.
 */
#include "engine/KQValueFormat.h"

#include "core/SIFormats.h"
#include "engine/KQMeasValues.h"
#include "platform/Clock.h"

#include <cmath>

namespace {
constexpr int DesignValueFontSize = 24, DesignValueFontSizeSmall = 22, DesignValueFontSizeTiny = 14;
}  // namespace

std::atomic<int> ValueFontSize{DesignValueFontSize};
std::atomic<int> ValueFontSizeSmall{DesignValueFontSizeSmall};
std::atomic<int> ValueFontSizeTiny{DesignValueFontSizeTiny};

void ResetValueFontSizes()
{
    ValueFontSize.store(DesignValueFontSize);
    ValueFontSizeSmall.store(DesignValueFontSizeSmall);
    ValueFontSizeTiny.store(DesignValueFontSizeTiny);
}

void ScaleValueFontSizes(int Normal, double HeightRatio)
{
    // Normal 24 with ratio 1.5 gives 36, 34 and 26, since 34 x 3 / 4 is 25.5 and rounds up. Ratio
    // 1 gives a tiny size of 17, not the design's 14, so this call cannot replace
    // ResetValueFontSizes.
    const int normal = int(std::nearbyint(Normal * HeightRatio));
    const int small = normal - 2;
    ValueFontSize.store(normal);
    ValueFontSizeSmall.store(small);
    ValueFontSizeTiny.store(int(std::floor(small * 3.0 / 4.0 + 0.5)));
}

namespace {
std::atomic<int> BusyCount{1};
std::atomic<uint32_t> BusyTick{0};  // 0: the clock has not started
const QChar BusyChar(0x25A0);
}  // namespace

void ResetExtAccuracyLbl()
{
    BusyCount.store(1);
    BusyTick.store(0);
}

QString GetExtAccuracyLbl()
{
    const uint32_t now = TickCount();
    uint32_t last = BusyTick.load();
    // The first call after a reset just starts the clock. If another thread got there first, the
    // exchange fails and that thread's start time stands.
    if (last == 0) {
        BusyTick.compare_exchange_strong(last, now);
    } else if (TicksSince(last, now) > 1000 && BusyTick.compare_exchange_strong(last, now)) {
        // Only the caller that moved the clock grows the text.
        const int n = BusyCount.load();
        // One call adds at most one square, however long the gap since the last one; after seven
        // the text wraps to one.
        BusyCount.store(n >= 7 ? 1 : n + 1);
    }
    return QString(BusyCount.load(), BusyChar);
}

namespace {
QString Resolution(const TKQFormatMode& M, double Value, double Res, double Min, const QString& Unit,
                   bool& IsUpper, double MinDiv = 10, double ResDiv = 3)
{
    // With the default divisors, expert mode turns a Res of 0.001 into about 0.00033 and a Min of
    // 1e-7 into 1e-8.
    if (M.Expert) {
        Min /= MinDiv;
        Res /= ResDiv;
    }
    return FloatToStrResolutionHyst(0, 3, false, Value, Res, Min, IsUpper) + Unit;
}
}  // namespace

QString ShowVal(const TKQFormatMode& M, double Value, double Resolution_, double MinValue,
                const QString& SUnit, bool& IsUpper)
{
    if (std::isnan(Value))
        return GetExtAccuracyLbl();
    return Resolution(M, Value, Resolution_, MinValue, SUnit, IsUpper);
}

QString ShowCurr(const TKQFormatMode& M, double Value, int& FontSize, bool& IsUpper)
{
    // Returning here leaves FontSize and IsUpper as the caller passed them.
    if (std::isnan(Value))
        return GetExtAccuracyLbl();
    const bool fine = M.HighPrecision || M.CurrentComparator;
    const QString s = Resolution(M, Value, fine ? 0.0001 : 0.00015, fine ? 1e-10 : 5e-10,
                                 KQMeasTexts().SSIAmpere, IsUpper);
    // The length includes the unit, so a text of ten characters containing an "m" gets the small
    // font.
    FontSize = (s.length() > 9 && s.contains(QLatin1Char('m'))) ? ValueFontSizeSmall.load()
                                                                 : ValueFontSize.load();
    return s;
}

QString ShowVolt(const TKQFormatMode& M, double Value, int& FontSize, bool& IsUpper, double MinVal)
{
    (void)FontSize;
    if (std::isnan(Value))
        return GetExtAccuracyLbl();
    // Voltages use their own expert divisors: MinVal / 100 and resolution / 10, so 0.0002 becomes
    // 0.00002.
    return Resolution(M, Value, M.Tavin ? 0.0003 : 0.0002, MinVal, KQMeasTexts().SSIVolt, IsUpper, 100, 10);
}

QString ShowCap(const TKQFormatMode& M, double Value, const QString& SUnit, int& FontSize, bool& IsUpper)
{
    (void)FontSize;
    if (std::isnan(Value))
        return GetExtAccuracyLbl();
    const bool fine = M.HighPrecision || M.CurrentComparator;
    return Resolution(M, Value, fine ? 0.00002 : 0.0001, fine ? 5e-16 : 1e-15, SUnit, IsUpper);
}

QString ShowPwr(const TKQFormatMode& M, double Value, const QString& SUnit, int& FontSize, bool& IsUpper)
{
    (void)FontSize;
    if (std::isnan(Value))
        return GetExtAccuracyLbl();
    return Resolution(M, Value, M.HighPrecision ? 0.0005 : 0.001, M.HighPrecision ? 1e-8 : 1e-7, SUnit,
                      IsUpper);
}

QString ShowTg(const TKQFormatMode& M, double Value, const QString& SUnit, int& FontSize)
{
    if (std::isnan(Value))
        return GetExtAccuracyLbl();
    // A value without a unit gets a limit 100 times lower than one with a unit. The expert
    // divisors are applied here because this path bypasses Resolution.
    double minValue = SUnit.isEmpty() ? (M.HighPrecision ? 5e-6 : 1e-5) : (M.HighPrecision ? 0.0005 : 0.001);
    double res = 0.001;
    if (M.Expert) {
        minValue /= 10;
        res /= 3;
    }
    FontSize = M.Expert ? ValueFontSizeSmall.load() : ValueFontSize.load();
    return FloatToStrResolutionPlain(0, 2, false, Value, res, minValue) + SUnit;
}
