#pragma once
// The analyzer's limits that every road to a stored or switched value goes
// through, whatever set the value: a test cell's C Air and temperature (the
// cell table's editors, a run's CellCAir and CellCTemp) and the DC test
// voltage of each heating (the DC page's voltage field, its test's start, a
// run's DC_Measure).
#include "links/KQ6351Devices.h"

#include <QString>

// A test cell's empty-cell capacitance (F) and the temperature it applies at
// (degrees Celsius) lie within 0 .. these.
inline constexpr double CellCAirMax = 1e-9;
inline constexpr double CellTemperatureMax = 300;

// A cell value given as text, read as the cell table's editor reads a typed
// text: the whole text is one number with at most one prefix letter, then
// the unit Unit or none ("60 pF", "25.5 °C", "6e-11"), and lies within
// 0 .. Max. False, Value untouched, for anything else ("1,5 pF", "1k5 pF",
// "1.5.3 pF", "60 PF" beyond the maximum, "77 °F", "abc").
bool ReadCellValue(const QString& Text, const QString& Unit, double Max, double& Value);

// The DC test voltage of a heating (V): from 0 V on the solid cell, from
// -1000 V on the liquid cells (and while no heating is selected), up to
// 2250 V.
struct TDCVoltageRange {
    double Min = 0;
    double Max = 0;
};
TDCVoltageRange DCVoltageRange(THeatings Heat);
// Why V is no DC test voltage of Heat (its range and HeatingName named);
// empty when it is one.
QString DCVoltageRefusal(THeatings Heat, double V, const QString& HeatingName);
