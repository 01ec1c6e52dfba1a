/*
 * Turns the control box's reply text into numbers and levels, with nullopt for a reply that yields
 * no value. The sensor readers share one range-checked decimal conversion, and the converter
 * readers share the hexadecimal one.
 */
#include "links/KQ6351Replies.h"
#include "links/TETHReplies.h"
#include "core/StrTools.h"

#include <cmath>

namespace {

std::optional<double> Decimal(const QByteArray& Reply, double lo, double hi)
{
    const QByteArray t = TrimA(Reply);
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    // NaN compares false with both limits, so only the isfinite test keeps it out. The limits
    // themselves pass: 100 is a valid humidity.
    if (!ok || !std::isfinite(v) || v < lo || v > hi)
        return std::nullopt;
    return v;
}

}  // namespace

std::optional<uint8_t> ParseADS1256Status(const QByteArray& Reply)
{
    const QByteArray t = TrimA(Reply);
    if (t.isEmpty())
        return std::nullopt;
    const std::optional<uint32_t> v = ParseHexWord(t, 2);
    return v ? uint8_t(*v) : uint8_t(1);
}

std::optional<uint32_t> ParseADS1256Result(const QByteArray& Reply)
{
    // Blanks between the bytes go first, so "01 02 03" becomes "010203" and reads as 0x010203 =
    // 66051.
    QByteArray t;
    for (char ch : Reply)
        if (ch != ' ')
            t += ch;
    t = TrimA(t);
    const std::optional<uint32_t> v = ParseHexWord(t, 6);
    if (!v || *v == 0)
        return std::nullopt;   // "00 00 00": the converter gave nothing
    return v;
}

std::optional<double> ParseAmbientTemperature(const QByteArray& Reply) { return Decimal(Reply, -50, 150); }

std::optional<double> ParseHumidity(const QByteArray& Reply) { return Decimal(Reply, 0, 100); }

std::optional<bool> BoxInputLevel(const QByteArray& Reply, const QByteArray& AActive)
{
    if (!IsBoxInputReply(Reply))
        return std::nullopt;
    return Reply == AActive;
}

bool IsBoxInputReply(const QByteArray& Reply)
{
    const QByteArray t = TrimA(Reply);
    if (t.isEmpty())
        return false;
    // Where char is signed, bytes above 127 are negative; without the cast they would count as
    // control characters.
    for (char ch : t)
        if (uchar(ch) <= ' ' || ch == ',')
            return false;
    return true;
}
