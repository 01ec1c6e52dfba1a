#pragma once
// Simulated raw data and the source-voltage reconstruction of the global
// instrument state (implementations in KQ63xxGlobalsSimulation.cpp and
// KQ63xxGlobalsLamda.cpp).
//
// Without a measuring unit ("/SIM") TKQGlobal generates the samples of every
// block itself: the simulation step (SimTimerTimer, 300 ms on the main thread)
// calls CreateSimulatedBlock, which writes the reference, test, mains and
// amplifier channels of a simulated test object as the unit would deliver
// them, and then runs the evaluation of the block. The simulated sampling
// rate is SimSampleRate.
//
// Conversion of a current to converter counts: the active range of the input
// as the calculation uses it (TCurrentInputRange), calibration included:
// counts = sqrt 2 * I * ActShunt * GainCorr. The evaluation divides by the
// same factors, so a calibrated range measures the simulated object unchanged.
// The ranges are the range models' (SelectGainStages) as the automatic range
// sets them; the voltage follows the set points (RefACVoltage, SetHVOn) and
// the state of the voltage regulation (ActRefValue, WasStabilized,
// SimADCCorrection), which runs after every simulated block.
//
// In the unit's AC calibration mode (opCalAC) both inputs see the source's
// set RMS voltage (DACVoltageEff) at its frequency, so both sensor voltages
// follow the source. A current driven from outside the unit
// (T63xxDeviceAbstract::SetSimExternalCurrent, a calibrator in tests) flows
// through the reference and the test shunt in series instead of the test
// object's currents.
#include <atomic>
#include <cstdint>

struct TCurrentInputRange;

constexpr double SimSampleRate = 48828.125;
// Hysteresis (counts) of the trigger detection of the simulated channels 0
// and 1 and of the reconstructed channel 4.
constexpr int32_t SimTriggerHysteresis = 60000;
constexpr int32_t LamdaTriggerHysteresis = 10000;
// Status word of the simulated device from the start of the simulation:
// power ok, safety ok, no emergency, hand-held or ground alarm.
constexpr uint32_t SimUnitAtRestStatus = (1u << 0) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7);

// Converter counts (not rounded) of a current (A RMS, instantaneous value of
// the RMS-scaled sine) on an input with the given active range.
double SimCurrentToCounts(double Current, const TCurrentInputRange& Range);

// Work arrays of the reconstruction, reused from block to block.
struct TKQLamdaWork;
