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
    std::optional<double>* const targets[3] = {&r.Resistance, &r.Voltage, &r.Time};
    for (int i = 0; i < 3 && i < fields.size(); ++i) {
        QByteArray f = fields[i];
        int b = 0;
        while (b < f.size() && f[b] == ' ')
            ++b;
        double value = 0;
        if (TryStrToFloat(Win1252Decode(f.mid(b)), value) && std::isfinite(value))
            *targets[i] = value;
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
