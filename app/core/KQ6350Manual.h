#pragma once
// The C tan delta page's engine side: the two derived quantities every page
// and the sequence built-ins share, and the page's high-voltage switch over
// the owner mark, the high-voltage source and the heating's lamp.
#include "links/KQ6351Devices.h"

#include <QString>

class TKQ6350Global;

// Electric stress of the test voltage U (V) in V/mm: U over the plate
// distance (mm) for the solid cell, U / 2 for the liquid cells (their gap is
// 2 mm).
double CalcElectricStress(const TKQ6350Global& Data, double U);
// Relative permittivity of the capacitance C (F): against the solid cell's
// plate geometry, or against the empty-cell capacitance of the selected
// cell.
// Both are NaN (shown "--", never read as a number) where the cell has no
// geometry for them (NoGeometryReason), and never an infinite number.
double CalcPermettivity(const TKQ6350Global& Data, double C);
// The same for a given heating and cell (1-based, -1 none) instead of the
// selected ones: the quantities of a row recorded for a heating that may not
// be the selected one any more.
double CalcElectricStress(const TKQ6350Global& Data, THeatings Heat, double U);
double CalcPermettivity(const TKQ6350Global& Data, THeatings Heat, int Cell, double C);
// Why a heating's cell has no geometry for the electric stress (Stress) or
// the permittivity, empty when it has one: the solid cell without its plate
// distance; for the permittivity also a liquid cell without its C Air, or
// none chosen.
QString NoGeometryReason(const TKQ6350Global& Data, THeatings Heat, int Cell, bool Stress);

// Switches the AC high voltage on for the selected heating at RefVoltage (V).
// Refused (nothing switched, False) when no heating is selected or another
// heating holds the owner mark; the status is refreshed then.
bool ManualSetHVOn(TKQ6350Global& Data, double RefVoltage);
// Switches off with trip reset, puts out the lamp of the heating that holds
// the owner mark (the selected one when none does), then frees that mark
// (not while a DC test or shorting holds it: their end frees it).
void ManualSetHVOff(TKQ6350Global& Data);
// After a current trip only: off with trip reset, then the source's alarms.
void ManualResetAlarms(TKQ6350Global& Data);
