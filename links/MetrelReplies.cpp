/*
 * Turns a tester line into optional numbers and does the arithmetic on such readings: a current by
 * Ohm's law and a test for a short. The functions share no state, and a field that cannot be read
 * stays an empty optional instead of becoming zero.
 */
#include "links/MetrelReplies.h"

#include "core/Format.h"
#include "core/Win1252.h"

#include <QList>

#include <cmath>

TMetrelReading ParseMetrelReading(const QByteArray& Line)
{
    TMetrelReading r;
    if (Line.indexOf(';') <= 0)
        return r;
    r.Malformed = false;
    const QList<QByteArray> fields = Line.split(';');
    // The position in the line selects the member. Time has no bound entry, so a '>' in front of
    // it is not stripped.
    std::optional<double>* const targets[3] = {&r.Resistance, &r.Voltage, &r.Time};
    std::optional<double>* const bounds[3] = {&r.ResistanceAbove, &r.VoltageAbove, nullptr};
    const auto skipBlanks = [](const QByteArray& f, int b) {
        while (b < f.size() && f[b] == ' ')
            ++b;
        return b;
    };
    for (int i = 0; i < 3 && i < fields.size(); ++i) {
        const QByteArray& f = fields[i];
        int b = skipBlanks(f, 0);
        // The over-range mark: the number after it is a bound, no value.
        const bool above = bounds[i] && b < f.size() && f[b] == '>';
        if (above)
            b = skipBlanks(f, b + 1);
        double value = 0;
        if (TryStrToFloat(Win1252Decode(f.mid(b)), value) && std::isfinite(value))
            *(above ? bounds[i] : targets[i]) = value;
    }
    return r;
}

std::optional<double> MetrelCurrent(double AVoltage, double AResistance)
{
    const double i = AVoltage / AResistance;
    if (!std::isfinite(i))
        return std::nullopt;
    return i;
}

bool MetrelShortResistance(double SetVoltage, double Resistance)
{
    if (!std::isfinite(Resistance))
        return false;
    // Zero is tested first because 0 V over 0 ohms is NaN, which compares false. At 500 V the
    // limit lies near 166.7 kilohms (500 / 0.003).
    return Resistance == 0 || std::fabs(SetVoltage) / std::fabs(Resistance) > MetrelTripCurrent;
}
