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
#include <atomic>
#include <cstdint>

struct TCurrentInputRange;

constexpr double SimSampleRate = 48828.125;
// Hysteresis (counts) of the trigger detection of the simulated channels 0
// and 1 and of the reconstructed channel 4.
constexpr int32_t SimTriggerHysteresis = 60000;
constexpr int32_t LamdaTriggerHysteresis = 10000;

// The voltage set point and the regulation state that the simulation reads.
// The source control and the set points of the global state take them over
// once they are connected; until then SimSetHVOn and SimSetRefACVoltage of
// TKQGlobal set them.
struct TKQSimSource {
    std::atomic<bool> HVOn{false};
    std::atomic<double> RefACVoltage{0};   // set point, V RMS
    std::atomic<double> ActRefValue{0};    // set point in use, V RMS
    std::atomic<bool> WasStabilized{false};
    std::atomic<double> SimADCCorrection{0};  // voltage error before the regulation settled, V
    std::atomic<bool> SimHarmonics{false};    // add the 3rd, 5th and 7th harmonics
};

// Converter counts (not rounded) of a current (A RMS, instantaneous value of
// the RMS-scaled sine) on an input with the given active range.
double SimCurrentToCounts(double Current, const TCurrentInputRange& Range);

// The range both inputs use under simulation while no range model is
// connected: the 150 ohm active shunt with gain 1, whose counts per volt are
// the converter's (FullScale / MaxVolt).
TCurrentInputRange SimFallbackRange(uint32_t ADCFullScale, double ADCMaxVolt);

// Work arrays of the reconstruction, reused from block to block.
struct TKQLamdaWork;
