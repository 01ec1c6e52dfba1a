// The chart's readers of grid texts (controls/FChartModel.h): the input is a
// value text or a date and time, then after a 0 byte a short date and a long
// time format.
//
// Properties: a value's unit is "%", "°", empty or a piece of the text; a
// cell read as a measured value (ReadCellValue) is finite, begins (after an
// over-range mark) with a sign, decimal sign or digit, is the SI reader's
// value, written with a unit ("V", "ppm", "min") reads back with its value
// and that unit, and a mark of a value not measured put before a digit
// never reads;
// a date and time read is finite and, written back as "d.M.yyyy h:m:s" with
// the same formats, reads the same.
// fuzz-libs: controls core platform
#include "tests/fuzz/FuzzSupport.h"

#include "controls/FChartModel.h"
#include "core/SIFormats.h"

#include <QDate>

#include <algorithm>
#include <cmath>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 4096)
        return 0;
    TFuzzInput in(Data, Size);
    const QString text = QString::fromUtf8(in.Line());
    const QString dateFormat = QString::fromUtf8(in.Line(64));
    const QString timeFormat = QString::fromUtf8(in.Line(64));
    const QString quoted = FuzzQuote(text);

    const QString unit = ExtractValueUnit(text);
    FUZZ_CHECK(unit.isEmpty() || unit == QStringLiteral("%") || unit == QString(QChar(0xB0)) || text.contains(unit),
               quoted + QStringLiteral(" -> ") + FuzzQuote(unit));
    FUZZ_CHECK(unit.size() <= text.size(), quoted);

    double value = 0;
    if (ReadCellValue(text, value)) {
        FUZZ_CHECK(std::isfinite(value), quoted);
        QString t = text.trimmed();
        if (t.startsWith(QLatin1Char('>')) || t.startsWith(QLatin1Char('<')))
            t = t.mid(1).trimmed();
        const QChar c = t.isEmpty() ? QChar() : t[0];
        FUZZ_CHECK(c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char(',') ||
                       (c >= QLatin1Char('0') && c <= QLatin1Char('9')),
                   quoted);
        double si = 0;
        FUZZ_CHECK(StrToFloatUnit(t, si, QString()) && si == value, quoted);
        // Written with a unit, the value reads back as a cell with that
        // unit, one whose first letter is a prefix letter as well.
        // (Fifteen digits of a value at the very top of the range round beyond it.)
        for (const QString& u : {QStringLiteral("V"), QStringLiteral("ppm"), QStringLiteral("min")}) {
            if (std::fabs(value) > 1.79769313486231e308)
                break;
            const QString written = FormatValueUnitSI(u, 0, 6, value, true, false, 1, true);
            double back = 0;
            FUZZ_CHECK(ReadCellValue(written, back) &&
                           std::fabs(back - value) <= std::fmax(std::fabs(value) * 1e-6, 1e-15),
                       quoted + QStringLiteral(" -> ") + FuzzQuote(written));
            FUZZ_CHECK(ExtractValueUnit(written) == u, quoted + QStringLiteral(" -> ") + FuzzQuote(written));
        }
    }
    for (const QString& mark : {QStringLiteral("#"), QStringLiteral("INV"), QStringLiteral("--"), QStringLiteral("S-")}) {
        double v = 0;
        FUZZ_CHECK(!ReadCellValue(mark + text, v), mark + quoted);
    }

    for (const auto& [df, tf] : {std::pair{dateFormat, timeFormat},
                                 std::pair{QStringLiteral("dd.MM.yyyy"), QStringLiteral("hh:mm:ss")}}) {
        double dt = 0;
        if (!TryStrToDateTimeWith(text, df, tf, dt))
            continue;
        FUZZ_CHECK(std::isfinite(dt), quoted);
        if (df != QStringLiteral("dd.MM.yyyy") || tf != QStringLiteral("hh:mm:ss"))
            continue;
        // Days before the epoch count down with the time of day added in
        // the same sign: -1.25 is 29.12.1899 6:00.
        const double days = std::trunc(dt);
        const int secs = int(std::lround(std::fabs(dt - days) * 86400));
        if (secs >= 86400)
            continue;  // a time a hair below midnight rounds into the next day
        const QDate d = QDate(1899, 12, 30).addDays(qint64(days));
        const QString again = QStringLiteral("%1.%2.%3 %4:%5:%6")
                                  .arg(d.day())
                                  .arg(d.month())
                                  .arg(d.year() < 0 ? QStringLiteral("-%1").arg(-d.year(), 4, 10, QLatin1Char('0'))
                                                    : QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0')))
                                  .arg(secs / 3600)
                                  .arg(secs / 60 % 60)
                                  .arg(secs % 60);
        double dt2 = 0;
        FUZZ_CHECK(TryStrToDateTimeWith(again, df, tf, dt2) && std::fabs(dt2 - dt) < 1e-6 * std::max(1.0, std::fabs(dt)),
                   quoted + QStringLiteral(" -> ") + again);
    }
    return 0;
}
