#include "core/SIConversion.h"

#include "core/MQConsts.h"
#include "core/SIFormats.h"

namespace {

QStringList CurrentUnitTexts()
{
    return {SSIVolt,    SSIAmpere,   SSIVA,        SSIVAR,         SSIWatt,      SSIHz,
            SSISeconds, SSIFarad,    SSIHenry,     SSIRelHumidity, SSICRad,      SSICelsius,
            SSIFarenheit, SSIImpedance, SSIAdmittance, SSIOhm,     SSIMeter,     SSITesla,
            SSIKiloGramm, SSITons,   SSIMinutes,   SSIPCPerSeconds, SSIPressure};
}

}  // namespace

TSIConversion::TSIConversion() { SetSIUnits(); }

void TSIConversion::SetSIUnits()
{
    QStringList::operator=(CurrentUnitTexts());
}

QString TSIConversion::SIUnit(int Idx) const { return Idx >= 0 && Idx < size() ? at(Idx) : QString(); }

QString TSIConversion::SIToStr(int SIUnitIdx, int FracLen, double Value) const
{
    return FloatToStrModeAuto(0, FracLen, 3, Value, true) + SIUnit(SIUnitIdx);
}

double TSIConversion::StrToSI(const QString& AString, int, double ADefault) const
{
    double value = 0;
    QString unit;
    return StrToFloatSIUnit(AString, value, unit) ? value : ADefault;
}

TSIConversion& SIConversion()
{
    static TSIConversion conversion;
    return conversion;
}
