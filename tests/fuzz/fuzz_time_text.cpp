// The "hh:mm:ss" text of the time fields: a typed text (UTF-8, up to 16
// bytes), an arrow step of each of its parts, and a number of seconds.
//
// Properties: a part reads as a number of at most two characters; a step of
// a part inside its range stays inside it and the opposite step undoes it;
// any number of seconds (NaN and infinities included) shows as eight
// characters whose parts lie in range and read back as the rounded, clamped
// number of seconds; the text of parts read from such a text is that text.
// fuzz-libs: controls core
#include "tests/fuzz/FuzzSupport.h"

#include "controls/TimeText.h"
#include "core/StrTools.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 64)
        return 0;
    TFuzzInput in(Data, Size);
    const QString typed = QString::fromUtf8(in.Line(16));
    const QString quoted = FuzzQuote(typed);
    for (TTimePart p : {tpHours, tpMinutes, tpSeconds}) {
        const int v = ReadTimePart(typed, p);
        FUZZ_CHECK(v >= -9 && v <= 99, quoted);
        const int top = p == tpHours ? 23 : 59;
        for (bool up : {true, false}) {
            const int s = StepTimePart(p, up, v);
            if (v >= 0 && v <= top) {
                FUZZ_CHECK(s >= 0 && s <= top, quoted);
                FUZZ_CHECK(StepTimePart(p, !up, s) == v, quoted);
            }
        }
    }

    double x = 0;
    const QByteArray raw = in.Bytes(sizeof x);
    std::memcpy(&x, raw.constData(), size_t(raw.size()));
    const QString t = SecondsToTimeText(x);
    const QString detail = QString::number(x, 'g', 17) + QStringLiteral(" -> ") + t;
    FUZZ_CHECK(t.size() == 8 && t[2] == QLatin1Char(':') && t[5] == QLatin1Char(':'), detail);
    const int h = ReadTimePart(t, tpHours), m = ReadTimePart(t, tpMinutes), s = ReadTimePart(t, tpSeconds);
    FUZZ_CHECK(h >= 0 && h <= 23 && m >= 0 && m <= 59 && s >= 0 && s <= 59, detail);
    const int64_t want = std::isfinite(x) ? std::clamp<int64_t>(Round(x), 0, MaxTimeFieldSeconds) : 0;
    FUZZ_CHECK(h * 3600 + m * 60 + s == want, detail);
    FUZZ_CHECK(TimePartsText(h, m, s) == t, detail);
    return 0;
}
