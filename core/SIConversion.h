#pragma once
// TSIConversion: the 23 unit names of the shared texts at fixed indices (0 "V",
// 1 "A", 2 "VA", 3 "VAR", 4 "W", 5 "Hz", 6 "s", 7 "F", 8 "H", 9 "% r.h.",
// 10 "CRad", 11 "°C", 12 "°F", 13 "V/A", 14 "A/V", 15 "Ω", 16 "m", 17 "T",
// 18 "kg", 19 "t", 20 "min", 21 "%/s", 22 "hPa"; "K", "ft", "%" and "V/s" are
// not among them), with conversions between numbers and texts that carry an
// SI prefix and a unit. The names follow the language through SetSIUnits.
#include <QString>
#include <QStringList>

class TSIConversion : public QStringList {
public:
    static constexpr int UnitCount = 23;
    // The 23 names from the current unit texts.
    TSIConversion();
    // Puts the current (translated) unit texts into the 23 places again.
    void SetSIUnits();
    // The name at Idx; empty outside 0 .. 22.
    QString SIUnit(int Idx) const;
    // The value with its SI prefix, FracLen decimals, trailing zeros cut, then
    // the unit name when SIUnitIdx is valid.
    QString SIToStr(int SIUnitIdx, int FracLen, double Value) const;
    // The number of a text with prefix and unit; ADefault when it does not
    // convert. The unit after the number is not compared with SIUnitIdx's.
    double StrToSI(const QString& AString, int SIUnitIdx, double ADefault) const;
};

// The program's conversion (made on first use; main thread).
TSIConversion& SIConversion();
