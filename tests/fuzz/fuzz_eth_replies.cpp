// The measuring unit's replies on its command link, read without a socket.
//
// The input is one reply line (without its terminator), given to every
// reader. Properties: what a reader accepts lies in its range (gains 0..3,
// modes 0..4, switch 0..1, trafo 0..3, finite frequency); written back in the
// form the unit uses, it reads the same; the identification's fields are
// parts of the reply.
// fuzz-libs: links
#include "tests/fuzz/FuzzSupport.h"

#include "links/TETHReplies.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 4096)
        return 0;
    const QByteArray reply(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const QString quoted = FuzzQuote(QString::fromLatin1(reply));
    const int channel = 1 + int(Size % 4);

    if (const auto w = ParseETHStatusReply(reply)) {
        const QByteArray hex = QByteArray::number(*w, 16);
        FUZZ_CHECK(ParseETHStatusReply(hex) == w && ParseETHStatusReply("0x" + hex.toUpper()) == w, quoted);
    }
    if (const auto r = ParseETHRangeReply(reply, channel)) {
        FUZZ_CHECK(!r->ShuntGain || (*r->ShuntGain >= 0 && *r->ShuntGain <= 3), quoted);
        const QByteArray again = QByteArray::number(channel) + ',' + QByteArray::number(r->Shunt) + ',' +
                                 (r->ShuntGain ? QByteArray::number(*r->ShuntGain) : QByteArray("x"));
        const auto r2 = ParseETHRangeReply(again, channel);
        FUZZ_CHECK(r2 && r2->Shunt == r->Shunt && r2->ShuntGain == r->ShuntGain, quoted);
        FUZZ_CHECK(!ParseETHRangeReply(reply, channel % 4 + 1), quoted + QStringLiteral(" read for another channel"));
    }
    if (const auto g = ParseETHGainReply(reply, channel)) {
        FUZZ_CHECK(*g >= 0 && *g <= 3, quoted);
        FUZZ_CHECK(ParseETHGainReply(QByteArray::number(channel) + ", " + QByteArray::number(*g), channel) == g, quoted);
    }
    if (const auto m = ParseETHOpModeReply(reply))
        FUZZ_CHECK(*m >= 0 && *m <= 4, quoted);
    if (const auto c = ParseETHRCapReply(reply))
        FUZZ_CHECK(*c == 0 || *c == 1, quoted);
    if (const auto h = ParseETHHVRangeReply(reply))
        FUZZ_CHECK(*h >= 0 && *h <= 3, quoted);

    const TETHACSReply acs = ParseETHACSReply(reply);
    if (acs.Frequency) {
        FUZZ_CHECK(std::isfinite(*acs.Frequency), quoted);
        // The unit's own form: "%f, %u".
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.17g, %u", *acs.Frequency, acs.Amplitude.value_or(0));
        const TETHACSReply again = ParseETHACSReply(QByteArray(buf));
        FUZZ_CHECK(again.Frequency == acs.Frequency && again.Amplitude == acs.Amplitude.value_or(0),
                   quoted + QStringLiteral(" -> ") + QString::fromLatin1(buf));
    }

    const TETHIdentification id = ParseETHIdentification(reply);
    FUZZ_CHECK(id.DeviceId.size() == reply.size(), quoted);
    FUZZ_CHECK(id.FirmwareVersion.size() <= id.DeviceId.size() && id.DeviceId.contains(id.FirmwareVersion), quoted);
    FUZZ_CHECK(!reply.toUpper().contains("MORVANE") || id.IsOurUnit, quoted);
    return 0;
}
