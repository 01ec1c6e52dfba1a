/*
 * Turns the measuring unit's text replies into numbers and optional fields. The decimal replies
 * are split at commas where they have several fields, and IntField and SmallNumber refuse a field
 * that is no integer or lies outside its range; the status word goes through ParseHexWord instead.
 * Replies about one channel are also checked against the channel that was asked for, so that an
 * answer for another channel is not taken. Nothing is kept between calls, so the order of calls
 * does not matter.
 */
#include "links/TETHReplies.h"

#include "core/Format.h"
#include "core/StrTools.h"
#include "core/Win1252.h"

#include <QList>

#include <cmath>
#include <limits>

namespace {

// A decimal integer, blanks around it allowed.
std::optional<int> IntField(const QByteArray& Field)
{
    bool ok = false;
    const int v = TrimA(Field).toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

// One decimal integer within [Lo, Hi].
std::optional<int> SmallNumber(const QByteArray& Reply, int Lo, int Hi)
{
    const std::optional<int> v = IntField(Reply);
    // The test of v comes first because reading an empty optional is undefined; both limits are
    // themselves valid values.
    if (!v || *v < Lo || *v > Hi)
        return std::nullopt;
    return v;
}

constexpr int kGainMax = 3;   // gnGain10

}  // namespace

std::optional<uint32_t> ParseHexWord(const QByteArray& Text, int MaxDigits)
{
    // With at most 8 digits, as the status word asks for, the 32-bit accumulation below cannot
    // overflow.
    if (Text.isEmpty() || Text.size() > MaxDigits)
        return std::nullopt;
    uint32_t word = 0;
    for (char ch : Text) {
        uint32_t d;
        if (ch >= '0' && ch <= '9')
            d = uint32_t(ch - '0');
        else if (ch >= 'a' && ch <= 'f')
            d = uint32_t(ch - 'a' + 10);
        else if (ch >= 'A' && ch <= 'F')
            d = uint32_t(ch - 'A' + 10);
        else
            return std::nullopt;
        // "1F" gives 1, then 1 * 16 + 15 = 31.
        word = word * 16 + d;
    }
    return word;
}

std::optional<uint32_t> ParseETHStatusReply(const QByteArray& Reply)
{
    QByteArray t = TrimA(Reply);
    t.replace("0x", "").replace("0X", "");
    return ParseHexWord(t, 8);
}

std::optional<TETHRangeReply> ParseETHRangeReply(const QByteArray& Reply, int AChannel)
{
    const QList<QByteArray> f = Reply.split(',');
    if (f.size() != 3)
        return std::nullopt;
    const std::optional<int> ch = IntField(f[0]);
    const std::optional<int> shunt = IntField(f[1]);
    if (!ch || *ch != AChannel || !shunt)
        return std::nullopt;
    TETHRangeReply r;
    r.Shunt = *shunt;
    // A third field that is no gain ordinal does not spoil the reply: the shunt is still returned
    // and ShuntGain stays empty.
    const std::optional<int> sg = IntField(f[2]);
    if (sg && *sg >= 0 && *sg <= kGainMax)
        r.ShuntGain = sg;
    return r;
}

std::optional<int> ParseETHGainReply(const QByteArray& Reply, int AChannel)
{
    const QList<QByteArray> f = Reply.split(',');
    if (f.size() != 2)
        return std::nullopt;
    const std::optional<int> ch = IntField(f[0]);
    if (!ch || *ch != AChannel)
        return std::nullopt;
    return SmallNumber(f[1], 0, kGainMax);
}

std::optional<int> ParseETHOpModeReply(const QByteArray& Reply) { return SmallNumber(Reply, 0, 4); }

std::optional<int> ParseETHRCapReply(const QByteArray& Reply) { return SmallNumber(Reply, 0, 1); }

std::optional<int> ParseETHHVRangeReply(const QByteArray& Reply) { return SmallNumber(Reply, 0, 3); }

TETHACSReply ParseETHACSReply(const QByteArray& Reply)
{
    TETHACSReply r;
    const QList<QByteArray> f = Reply.split(',');
    double d = 0;
    if (!f.isEmpty() && TryStrToFloat(Win1252Decode(TrimA(f[0])), d) && std::isfinite(d))
        r.Frequency = d;
    bool ok = false;
    // With fewer than two fields ok stays false, so a missing amplitude is left empty and does not
    // turn into 0.
    const uint32_t a = f.size() >= 2 ? TrimA(f[1]).toUInt(&ok, 10) : 0;
    if (ok)
        r.Amplitude = a;
    return r;
}

TETHIdentification ParseETHIdentification(const QByteArray& Reply)
{
    TETHIdentification r;
    r.DeviceId = Win1252Decode(Reply);
    r.IsOurUnit = UpperCaseExA(Reply).contains("MORVANE");
    const QStringList fields = r.DeviceId.split(QLatin1Char(','));
    r.FirmwareVersion = fields.size() >= 4 ? Trim(fields[3]) : QString();
    return r;
}
