/*
 * Turns seconds into the clock text of a time field and reads or steps single parts of it, with no
 * state kept between calls.
 */
#include "controls/TimeText.h"

#include "core/StrTools.h"

#include <algorithm>
#include <cmath>

int ReadTimePart(const QString& Text, TTimePart Part)
{
    bool ok = false;
    // Parts start three characters apart: tpMinutes is 1, so the two characters from index 3 are
    // read.
    const int v = Text.mid(int(Part) * 3, 2).trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

int StepTimePart(TTimePart Part, bool Up, int Value)
{
    const int top = Part == tpHours ? 23 : 59;
    if (Up)
        return Value >= top ? 0 : Value + 1;
    return Value <= 0 ? top : Value - 1;
}

QString TimePartsText(int Hours, int Minutes, int Seconds)
{
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(Hours) + QLatin1Char(':') + two(Minutes) + QLatin1Char(':') + two(Seconds);
}

QString SecondsToTimeText(double Seconds)
{
    // NaN and infinity count as 0, having no integer value; 3661.4 gives 01:01:01.
    int64_t s = std::isfinite(Seconds) ? Round(Seconds) : 0;
    s = std::clamp<int64_t>(s, 0, MaxTimeFieldSeconds);
    return TimePartsText(int(s / 3600), int(s % 3600 / 60), int(s % 60));
}
