#pragma once
// The control box's heating arithmetic as plain functions: the PT100
// conversion of the converter's codes, the control term shared by every
// controller, the liquid-cell controller (two stages), the solid-cell ramp and
// its four banded controllers. Duties are per mille; the driver limits every
// duty to 0..1000 before it becomes counts.
#include <cstdint>
#include <optional>

// --- sensors -------------------------------------------------------------------
// Temperature in degrees C of a raw 24-bit converter code (full scale
// 0.15625 V, excitation 0.41628 mA, the inverse Callendar-Van Dusen
// characteristic for 0 degrees C and above).
double PT100Temperature(uint32_t ACode);

// --- control term ---------------------------------------------------------------
// The memory of one slot: the tick of the last call and the temperature then.
struct TControlTermSlot {
    bool Started = false;
    uint32_t Tick = 0;
    double Temp = 0;
};
// The term of Tset - Tins with its time terms; the first call of a slot
// returns the bare error. ANow is a monotonic millisecond tick.
double ControlTerm(TControlTermSlot& ASlot, double ATins, double ATset, uint32_t ANow);

// --- liquid cell ----------------------------------------------------------------
// Stage 1: the duty from the term and the set temperature.
int LiquidStage1(double ATerm, double ATset);
// Stage 2: a second duty that replaces A, or nothing.
std::optional<int> LiquidStage2(int A, double ATset, double ATins, double ATmat);

// --- solid cell -----------------------------------------------------------------
// The set-point ramp at ASeconds after its start.
double SolidRamp(double AStartTemp, double ASetTemp, double ATau, double ASeconds);
// The banded controllers: the duty for a term and a target temperature.
int SolidBottomCommonDuty(double ATerm, double ATarget);
int SolidBottomCeramicDuty(double ATerm, double ATarget);
int SolidBottomPlasticDuty(double ATerm, double ATarget);
int SolidTopDuty(float ATerm, float ATarget);
// A sensor the banded solid controllers accept (-50..350 degrees C).
bool SolidSensorInRange(double ATemperature);

// A duty limited to 0..1000 per mille (anything that is no number gives 0).
int ClampDuty(double ADuty);
