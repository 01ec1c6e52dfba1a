#pragma once
// The 23 unit names of the program at fixed indices (the unit index) and the
// conversions between numbers and texts with an SI prefix and a unit. The
// names follow the language: SetSIUnits takes the current unit texts again.
// One program-wide instance, SIConversion(); main thread writes it.
#include <QString>
#include <QStringList>

class TSIConversion : public QStringList {
public:
    static constexpr int UnitCount = 23;
    TSIConversion();
    // Puts the current (translated) unit texts into the 23 places again.
    void SetSIUnits();
    // The name at Idx; empty outside 0..22.
    QString SIUnit(int Idx) const;
    // The value with an automatic prefix, FracLen decimals and without
    // insignificant zeros, followed by the unit name when SIUnitIdx is valid.
    QString SIToStr(int SIUnitIdx, int FracLen, double Value) const;
    // The number of AString (its prefix applied), ADefault when it does not
    // convert. The unit after the number is not compared with SIUnitIdx.
    double StrToSI(const QString& AString, int SIUnitIdx, double ADefault) const;
};

TSIConversion& SIConversion();
