// The control box's replies (links/KQ6351Replies.h): the input is one reply.
//
// Properties: the status is nothing exactly for a blank reply; a status or a
// result read from a reply is what its canonical form (hex digits, the
// result in three blank-separated bytes) reads as again; a result is never
// 0 and fits 24 bits; temperature and humidity are finite and inside their
// ranges and read the same from "%.17g"; an input reply is one token, and
// an input's level is read exactly from such a reply (nothing otherwise: not
// read), active only for the whole active text, which reads active again.
// fuzz-libs: links
#include "tests/fuzz/FuzzSupport.h"

#include "links/KQ6351Replies.h"

#include <cmath>

namespace {

bool Blank(const QByteArray& s)
{
    for (char c : s)
        if (uchar(c) > ' ')
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 4096)
        return 0;
    const QByteArray reply(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const QString quoted = FuzzQuote(QString::fromLatin1(reply));

    const std::optional<uint8_t> status = ParseADS1256Status(reply);
    FUZZ_CHECK(status.has_value() != Blank(reply), quoted);
    if (status) {
        const QByteArray again = QByteArray::number(*status, 16).rightJustified(2, '0');
        const std::optional<uint8_t> s2 = ParseADS1256Status(" " + again + "\r\n");
        FUZZ_CHECK(s2 == status, quoted + QStringLiteral(" -> ") + QString::fromLatin1(again));
    }

    const std::optional<uint32_t> result = ParseADS1256Result(reply);
    if (result) {
        FUZZ_CHECK(*result != 0 && *result <= 0xFFFFFFu, quoted);
        const QByteArray hex = QByteArray::number(*result, 16).rightJustified(6, '0').toUpper();
        const QByteArray again = hex.left(2) + ' ' + hex.mid(2, 2) + ' ' + hex.mid(4, 2);
        FUZZ_CHECK(ParseADS1256Result(again) == result, quoted + QStringLiteral(" -> ") + QString::fromLatin1(again));
    }

    const struct {
        std::optional<double> (*read)(const QByteArray&);
        double lo, hi;
    } decimals[] = {{ParseAmbientTemperature, -50, 150}, {ParseHumidity, 0, 100}};
    for (const auto& d : decimals) {
        const std::optional<double> v = d.read(reply);
        if (!v)
            continue;
        FUZZ_CHECK(std::isfinite(*v) && *v >= d.lo && *v <= d.hi, quoted);
        const QByteArray again = QByteArray::number(*v, 'g', 17);
        FUZZ_CHECK(d.read(again) == v, quoted + QStringLiteral(" -> ") + QString::fromLatin1(again));
    }

    for (const QByteArray& active : {QByteArray("1"), QByteArray("0")}) {
        const std::optional<bool> level = BoxInputLevel(reply, active);
        FUZZ_CHECK(level.has_value() == IsBoxInputReply(reply), quoted);
        if (level)
            FUZZ_CHECK(*level == (reply == active), quoted);
        FUZZ_CHECK(BoxInputLevel(active, active) == std::optional<bool>(true), quoted);
        FUZZ_CHECK(BoxInputLevel(active == "1" ? "0" : "1", active) == std::optional<bool>(false), quoted);
    }

    if (IsBoxInputReply(reply)) {
        // One token: blanks and control characters only around it.
        qsizetype b = 0, e = reply.size();
        while (b < e && uchar(reply[b]) <= ' ')
            ++b;
        while (e > b && uchar(reply[e - 1]) <= ' ')
            --e;
        FUZZ_CHECK(e > b, quoted);
        for (qsizetype i = b; i < e; ++i)
            FUZZ_CHECK(uchar(reply[i]) > ' ' && reply[i] != ',', quoted);
    }
    return 0;
}
