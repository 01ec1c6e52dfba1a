#pragma once
// Component calculation of the global instrument state: from the fundamental
// phasors of the reference and the test input to the physical results of the
// test object.
//
// The network: both current inputs with their shunts, a series resistor Rsv
// common to the inputs whose shunt sits on the sensor, the measuring cables
// of both paths (each a pi section), a coupling capacitance Cnx between the
// two low sides, the reference capacitor Cn with its loss, an optional
// external current transformer in the test path and an optional stray
// admittance of the set-up.
//
// TKQComponentCalc works on explicit inputs: the block's sample holders, the
// calculator, the working result set and a snapshot of the settings and the
// state of the instrument (TComponentInputs), which the global state fills
// once per block. It runs in the thread that evaluates the block, while that
// thread holds the lock of the working result set; it takes no lock itself.
//
// Phases are radians, normalised into (-pi, pi]; phasors are peak values.
#include "core/VarExtCmplx.h"
#include "engine/KQDCalcs.h"
#include "engine/KQgDResults.h"
#include "links/KQ63xxDevices.h"

struct TKQSettings;

#include <functional>

class TKQResultsExt;
class TUIData;
class TUIDoubleData;

// Mode of the external current transformer (comparator) of the test path.
enum TCCMeasuringMode : uint8_t { ccConfA, ccConfB, ccConfC, ccConfD };

// X - Period * trunc(X / Period), then moved into (-pi, pi) by one turn when
// it lies at or beyond +-pi. Always used with Period = 2 pi.
long double NormalizePhase(long double X, long double Period);

// The active range of one current input as the calculation needs it. The
// range model of the input (TCurrentSensor: active shunt and gain stage with
// their nominal values and calibration) fills it.
struct TCurrentInputRange {
    double ActGain = 1;           // nominal gain of the active gain stage
    double ActGainCorr = 1;       // the same times its calibration factor
    double ActShunt = 1;          // resistance of the active shunt, ohm
    double ActShuntCorr = 1;      // the shunt's own gain times its calibration factor
    double ActShuntGain = 1;      // the shunt's own nominal gain
    double ActShuntInCircuit = 0; // shunt resistance in the current path (0: active shunt)
    double ActRs = 0;             // series resistance of the shunt, ohm
    double ActLs = 0;             // series inductance of the shunt, H
    bool ShuntOnSensor = false;   // the shunt carries the common series resistor Rsv
    double GainCorr = 1;          // ADC counts per volt at the input, calibrated
    double CalCorrGain = 1;       // ADC counts per volt at the gain stage's input
    double GainPhaseShift = 0;    // phase correction of the gain stage, rad
    double ShuntPhaseShift = 0;   // phase correction of the shunt, rad
    double Rsv = 0;               // common series resistor, ohm
};

// Everything of the global state that one evaluation reads, as a snapshot.
struct TComponentInputs {
    // The two inputs' active ranges (see also TKQComponentCalc::SelectGainStages).
    TCurrentInputRange Ref;
    TCurrentInputRange Test;

    // Calculation records of the block. The calculation writes RefGain,
    // TestGain, RefShunt, TestShunt and cTestFreq.
    TCalcSettings CalcSettings;
    TCalcOptRec CalcOptions;

    // Device and program state.
    TFWOPMode OpMode = opMeasure;
    bool Simulation = false;
    int32_t DeviceStartupState = 0;  // 0: the device is running
    double DACFrequency = 0;         // frequency of the internal source, Hz
    bool ExternalACSource = false;
    bool CalibratingInputs = false;  // an input calibration is under way
    bool HVOn = false;
    double CalFrequency = 0;         // frequency the inputs were calibrated at, 0 = none
    bool InverseSignal = false;      // the test input sees the inverted signal
    double Cnx = 0;                  // coupling capacitance between the low sides, F
    bool IsTavin = false;            // 6390 family
    TFWTrafoSelection TrafoSelection = tsOff;
    bool IsRanging = false;          // result of the last automatic-range step
    bool DataValid = true;           // the block's data are valid (no overflow, not ranging)
    // Interference voltage across Cn measured with the high voltage off; the
    // IIR average of the test voltage restarts there (6390 family).
    double InterferenceRefUEff = 0;

    // External current transformer of the test path.
    bool CT_XEnable = false;
    double CT_XRatioHgh = 1;
    double CT_XRatioLow = 1;
    bool CT_XPhaseShift180 = false;
    TCCMeasuringMode CCMeasuringMode = ccConfB;
    double HVCableResistor = 0.42;   // ohm
    double TestCableResistor = 0;    // ohm

    // Stray admittance of the set-up, removed from the test object.
    bool StrayCalcWithParams = false;
    TComplexData StrayY;

    // Detection modes.
    bool IsDetectPhiSensorMixed = false;
    bool IsDetectPhiSensorMinMax = false;
    bool IsDetectPhiSensorIIR = false;
    bool IsDetectPhiSensorFreqVariation = false;  // frequency-variation averaging
    bool ContPhiSensor = false;
    bool MinMaxCalcPerPeriod = false;
    bool FreqFromTestSensor = false;
};

// The values of the settings file that the calculation reads: calibration
// frequency, external source, coupling capacitance, current transformer,
// cable resistances and stray admittance. The rest of In is untouched.
void ReadComponentSettings(const TKQSettings& S, TComponentInputs& In);

class TKQComponentCalc {
public:
    TKQComponentCalc() = default;
    TKQComponentCalc(const TKQComponentCalc&) = delete;
    TKQComponentCalc& operator=(const TKQComponentCalc&) = delete;

    // Inputs of the block; the caller fills In and the pointers before the
    // calculation. KQResults is the working result set: the sensor phase is
    // always written there, whichever set a calculation fills.
    TComponentInputs In;
    TKQgDCalculator* KQgDCalc = nullptr;
    TUIDoubleData* UIData = nullptr;
    const TUIData* UIRawData = nullptr;  // only the scaling (DeltaY) of ChRef and ChTest
    TKQResultsExt* KQResults = nullptr;

    // Per-period phasors and phases of the last per-period evaluation.
    RVecResults PerPeriod;

    // Selects the active gain stage of both range models from the device's
    // gain codes and puts the active ranges into Ref and Test. Called at the
    // start of every calculation; unset, In.Ref and In.Test are used as they are.
    std::function<void(TCurrentInputRange& Ref, TCurrentInputRange& Test)> SelectGainStages;
    // Rebuilds the source-voltage waveform of the block into the result set's
    // time signals and the oscilloscope channels (CalcLamdaValues and
    // AddLamdaValues of the global state). Unset: nothing is rebuilt.
    std::function<void(TKQResultsExt& AResults)> ReconstructSourceVoltage;
    // The frequency-variation object: True with its mean phase when it has a
    // result ready. Unset: never ready.
    std::function<bool(double& MeanPhase)> FreqVariationResult;

    // The whole calculation of one block into AResults; CalcMixed for the
    // mixed evaluation. False when the network could not be evaluated; an
    // exception sets the values of AResults to 0 and marks them invalid.
    bool CalcComponents(TKQResultsExt& AResults, bool CalcMixed);
    // The network from the sensor effective values and AnAngle, the phase of
    // the test current against the reference current. AnAngle is the phase of
    // the current that flows, so a caller that takes it from the raw inputs
    // subtracts pi itself when In.InverseSignal is set.
    bool CalcComponentsBase(TKQResultsExt& AResults, double AnAngle);
    // Phase difference reference minus test with the calibration corrections
    // and the averages, into KQResults->Values. False (nothing written) when
    // a reference component is not a number.
    bool CalcPhiSensor(long double URefRe, long double URefIm, long double UTestRe,
                       long double UTestIm);
    // The per-period evaluation of the phase and the sensor voltages from
    // PerPeriod, through the min/max window of AResults.
    bool CalcMinMaxPerPeriod(TKQResultsExt& AResults);
    // The phase pair of one pair of phasors: raw and corrected with the
    // range phases, unwrapped towards the running average.
    void CalcPeriodPhiSensor(long double URefRe, long double URefIm, long double UTestRe,
                             long double UTestIm, double& PhiSensor, double& PhiSensorCorr);

    // In.Ref and In.Test from the active ranges (SelectGainStages) and the
    // gains of In.CalcSettings from them, as the calculation uses them.
    void ApplyGains();

private:
    bool FreqVariationReady(double& MeanPhase) const;
    bool CalcComponentsSteps(TKQResultsExt& AResults, bool CalcMixed);
    bool CalcComponentsBaseSteps(TKQResultsExt& AResults, double AnAngle);
    static void Failed(TKQResultsExt& AResults);
};
