// The insulation tester's reading lines: resistance ";" voltage ";" seconds.
//
// Properties: a line without ";" (or starting with one) is malformed; every
// field read is finite; written back with full precision the line reads the
// same (the over-range mark ">" with its bound too, which is never a value
// as well); the current of a reading is finite or not given.
// fuzz-libs: links
#include "tests/fuzz/FuzzSupport.h"

#include "links/MetrelReplies.h"

#include <cmath>

namespace {

QByteArray Field(const std::optional<double>& v, const std::optional<double>& above = std::nullopt)
{
    if (above)
        return '>' + QByteArray::number(*above, 'g', 17);
    return v ? QByteArray::number(*v, 'g', 17) : QByteArray("-");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 4096)
        return 0;
    const QByteArray line(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const QString quoted = FuzzQuote(QString::fromLatin1(line));
    const TMetrelReading r = ParseMetrelReading(line);
    FUZZ_CHECK(r.Malformed == (line.indexOf(';') <= 0), quoted);
    if (r.Malformed) {
        FUZZ_CHECK(!r.Resistance && !r.Voltage && !r.Time && !r.ResistanceAbove && !r.VoltageAbove, quoted);
        return 0;
    }
    for (const auto* f : {&r.Resistance, &r.Voltage, &r.Time, &r.ResistanceAbove, &r.VoltageAbove})
        FUZZ_CHECK(!*f || std::isfinite(**f), quoted);
    FUZZ_CHECK(!(r.Resistance && r.ResistanceAbove) && !(r.Voltage && r.VoltageAbove), quoted);
    const QByteArray again = Field(r.Resistance, r.ResistanceAbove) + ';' + Field(r.Voltage, r.VoltageAbove) + ';' +
                             Field(r.Time);
    const TMetrelReading r2 = ParseMetrelReading(again);
    FUZZ_CHECK(!r2.Malformed && r2.Resistance == r.Resistance && r2.Voltage == r.Voltage && r2.Time == r.Time &&
                   r2.ResistanceAbove == r.ResistanceAbove && r2.VoltageAbove == r.VoltageAbove,
               quoted + QStringLiteral(" -> ") + QString::fromLatin1(again));
    if (r.Resistance && r.Voltage) {
        const auto i = MetrelCurrent(*r.Voltage, *r.Resistance);
        FUZZ_CHECK(!i || std::isfinite(*i), quoted);
        FUZZ_CHECK(i || *r.Resistance == 0 || !std::isfinite(*r.Voltage / *r.Resistance), quoted);
    }
    return 0;
}
