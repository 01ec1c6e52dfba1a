/*
 * Checks entered cell values and DC test voltages against their limits, and words the refusal of a
 * voltage from the same range that refused it.
 */
#include "app/core/KQ6350Limits.h"

#include "controls/NumEditModel.h"
#include "core/SIFormats.h"

#include <cmath>

bool ReadCellValue(const QString& Text, const QString& Unit, double Max, double& Value)
{
    double v = 0;
    if (!ReadNumEditText(Text, Unit, true, 1, v) || !NumWithinLimits(v, 0, Max, false))
        return false;
    // "-0" is the 0 it reads as.
    Value = v == 0 ? 0 : v;
    return true;
}

TDCVoltageRange DCVoltageRange(THeatings Heat)
{
    return {Heat == htSolid ? 0.0 : -1000.0, 2250.0};
}

QString DCVoltageRefusal(THeatings Heat, double V, const QString& HeatingName)
{
    const TDCVoltageRange r = DCVoltageRange(Heat);
    // Both bounds are inclusive: -1000 V passes for a liquid cell but not for the solid one. NaN
    // fails the comparison and is refused.
    if (r.Min <= V && V <= r.Max)
        return QString();
    const auto volts = [](double U) { return FloatToStrMode(0, 3, 3, U, 1, true) + QStringLiteral("V"); };
    return QStringLiteral("%1 is outside the DC voltage range of %2 (%3 to %4)")
        .arg(volts(V), HeatingName, volts(r.Min), volts(r.Max));
}
