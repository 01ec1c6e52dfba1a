/*
 * Keeps a copy of the current unit names at fixed indices and uses it to write numbers with prefix
 * and unit; reading returns only the number.
 */
#include "core/SIConversion.h"

#include "core/MQConsts.h"
#include "core/SIFormats.h"

namespace {

// Position is the unit index: SSIVolt is 0, SSIPressure 22. Reordering changes the meaning of
// indices callers pass.
QStringList CurrentUnitTexts()
{
    return {SSIVolt, SSIAmpere, SSIVA, SSIVAR, SSIWatt, SSIHz, SSISeconds, SSIFarad,
            SSIHenry, SSIRelHumidity, SSICRad, SSICelsius, SSIFarenheit, SSIImpedance,
            SSIAdmittance, SSIOhm, SSIMeter, SSITesla, SSIKiloGramm, SSITons, SSIMinutes,
            SSIPCPerSeconds, SSIPressure};
}

}  // namespace

TSIConversion::TSIConversion() { SetSIUnits(); }

void TSIConversion::SetSIUnits()
{
    QStringList::operator=(CurrentUnitTexts());
}

QString TSIConversion::SIUnit(int Idx) const
{
    if (Idx < 0 || Idx >= UnitCount || Idx >= size())
        return QString();
    return at(Idx);
}

QString TSIConversion::SIToStr(int SIUnitIdx, int FracLen, double Value) const
{
    // Mode 3 leaves a blank before the prefix: 1500 with two decimals gives "1.5 k", then "1.5 kV"
    // for index 0.
    QString s = FloatToStrModeAuto(0, FracLen, 3, Value, true);
    if (SIUnitIdx >= 0 && SIUnitIdx < UnitCount)
        s += SIUnit(SIUnitIdx);
    return s;
}

double TSIConversion::StrToSI(const QString& AString, int, double ADefault) const
{
    double v = 0;
    QString unit;
    if (StrToFloatSIUnit(AString, v, unit))
        return v;
    return ADefault;
}

TSIConversion& SIConversion()
{
    static TSIConversion conversion;
    return conversion;
}
