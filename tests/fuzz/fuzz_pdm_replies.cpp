// The partial-discharge detector's replies (links/DevPDM470b.h): the input
// is one reply.
//
// Properties: a version is 0 or what its decimal text reads as again; the
// charges are finite, and a reply written back in picocoulombs ("%.17g",
// peak "|" IEC after "=") reads the same charges; a reply without "|" has no
// IEC value; "calibrated" goes with a number in the first field.
// fuzz-libs: links
#include "tests/fuzz/FuzzSupport.h"

#include "links/DevPDM470b.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

QByteArray Pc(const std::optional<double>& q)
{
    if (!q)
        return QByteArray("-");
    // The largest charges may round past the largest double on the way back.
    const double pc = *q * 1e12;
    return QByteArray::number(std::isfinite(pc) ? pc : std::copysign(DBL_MAX, pc), 'g', 17);
}

bool Close(const std::optional<double>& a, const std::optional<double>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    // Coulombs to picocoulombs and back may differ in the last bits.
    return std::fabs(*a - *b) <= 1e-12 * std::max(std::fabs(*a), std::fabs(*b)) + 1e-300;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 4096)
        return 0;
    const QByteArray reply(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const QString quoted = FuzzQuote(QString::fromLatin1(reply));

    const int32_t version = ParsePDMVersion(reply);
    if (version != 0) {
        const QByteArray again = "RemoteVersion=" + QByteArray::number(version);
        FUZZ_CHECK(ParsePDMVersion(again) == version, quoted);
    }

    const bool calibrated = ParsePDMCalibrated(reply);
    const TPDMCharges q = ParsePDMValues(reply);
    for (const auto* v : {&q.Peak, &q.Iec})
        FUZZ_CHECK(!*v || std::isfinite(**v), quoted);
    if (!reply.contains('|'))
        FUZZ_CHECK(!q.Iec, quoted);
    // Without "|" the peak field is the calibration level's field.
    if (!reply.contains('|'))
        FUZZ_CHECK(calibrated == q.Peak.has_value(), quoted);
    const QByteArray again = "PDAllValues=" + Pc(q.Peak) + "|" + Pc(q.Iec);
    const TPDMCharges q2 = ParsePDMValues(again);
    FUZZ_CHECK(Close(q2.Peak, q.Peak) && Close(q2.Iec, q.Iec), quoted + QStringLiteral(" -> ") + QString::fromLatin1(again));
    return 0;
}
