// Values typed into a numeric edit: the reader of the edit's text.
//
// Properties: a text that reads gives a finite number; the value text of that
// number reads back to it within the shown digits; the limit rule never lets
// a value outside Min..Max through (zero only when allowed).
// fuzz-libs: controls core
#include "tests/fuzz/FuzzSupport.h"

#include "controls/NumEditModel.h"
#include "platform/FormatSettings.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 2048)
        return 0;
    const QByteArray raw(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const QString text = QString::fromUtf8(raw);
    const QString units[] = {QString(), QStringLiteral("V"), QStringLiteral("m"), QStringLiteral("%"),
                             QString::fromUtf8("°C")};
    for (const QChar sep : {QLatin1Char('.'), QLatin1Char(',')}) {
        FormatSettings().DecimalSeparator = sep;
        for (const QString& unit : units)
            for (const double factor : {1.0, 1000.0}) {
                double x = 0;
                if (!ReadNumEditText(text, unit, !unit.isEmpty(), factor, x))
                    continue;
                FUZZ_CHECK(std::isfinite(x), QStringLiteral("input %1 unit %2").arg(FuzzQuote(text), unit));
                const bool in = NumWithinLimits(x, -10, 10, false);
                FUZZ_CHECK(in == (x >= -10 && x <= 10), FuzzQuote(text));
                if (std::fabs(x) > 1e15 || std::fabs(x) < 1e-12 || factor != 1)
                    continue;
                TNumFormat f;
                f.UnitStr = unit;
                f.WithUnit = !unit.isEmpty();
                f.FracLen = 6;
                const QString shown = NumValueText(f, x);
                double back = 0;
                FUZZ_CHECK(ReadNumEditText(shown, unit, f.WithUnit, 1, back),
                           QStringLiteral("input %1 shown %2").arg(FuzzQuote(text), FuzzQuote(shown)));
                FUZZ_CHECK(std::fabs(back - x) <= std::fabs(x) * 1e-5 + 1e-6,
                           QStringLiteral("input %1 read %2 shown %3 read back %4")
                               .arg(FuzzQuote(text))
                               .arg(x, 0, 'g', 17)
                               .arg(FuzzQuote(shown))
                               .arg(back, 0, 'g', 17));
            }
    }
    FormatSettings().DecimalSeparator = QLatin1Char('.');
    return 0;
}
