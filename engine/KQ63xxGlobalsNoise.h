#pragma once
// Noise detection and the mixed evaluation of the global instrument state,
// and the frequency-variation method (implementations in
// KQ63xxGlobalsNoise.cpp and KQFreqVariation.cpp).
//
// Interference at mains frequency disturbs the phase of the two sensors. The
// global state measures it while the high voltage is off (DoNoiseReduction),
// chooses the detection mode automatically on the 6390 family
// (SelectNoiseDetection) and, in the mixed modes, separates the test frequency
// from the interference over a 25-block buffer before the component
// calculation (CalcMixedData).
//
// The detection modes (TNoiseDetection) and the IIR filter modes
// (TIIRFilterMode) are declared with the settings properties in
// KQ63xxGlobals.h; the flags change through their setters.
//
// The frequency-variation method measures at two test frequencies around the
// wanted one and takes the mean of the two phases. Nothing creates it at
// start-up: while TKQGlobal::FreqVariation is empty a null object answers
// (no offset, never a result), so the selection never finds the frequency in
// its range and the steps that belong to the method are skipped.
#include <QString>

#include <atomic>
#include <cstdint>

enum TNoiseState : uint8_t {
    nsOff,
    nsOnlineOn,
    nsSaveActualState,
    nsDetectRatio,
    nsOnline3,
    nsRestore,
    nsDoAutoRange,
    nsOnlineReset,
    nsNoAction
};
enum TNoiseResetMode : uint8_t { nsResetOnline, nsResetOnlineAuto };

// Distance (Hz) within which an interference frequency counts as mains.
constexpr double NoiseMainsWindow = 15.0;
// Blocks of the mixed evaluation's buffer.
constexpr int32_t MixedBufferBlocks = 25;
// Message to the method's window: the method stopped (LParam 1) or started (0).
constexpr uint32_t wm_FreqVariationNotify = 1525;

// Program texts used here (replaced at every language switch).
struct TKQNoiseTexts {
    QString SErrMsgNoNoiseSignal =
        QStringLiteral("No Signal on Noise Channel.\r\nPlease Check Noise Channel.\r\n");
};
TKQNoiseTexts& KQNoiseTexts();

// The frequency-variation method as the engine reaches it. This base class is
// the null object that answers while no method exists.
class TKQFreqVariationBase {
public:
    virtual ~TKQFreqVariationBase() = default;
    virtual bool Exists() const { return false; }
    virtual double DeltaFreq() const { return 0; }
    // A combined result is ready (cleared by the selection of every block).
    virtual bool ResultReady() const { return false; }
    // The combined phase is accurate (the measuring accuracy in this mode).
    virtual bool IsAccurate() const { return false; }
    virtual void NotifyVariationStopped() {}
    virtual void ClearResultReady() {}
    virtual void StartFreqVariation() {}
    virtual void FreqVariationStep() {}
    virtual void CheckFreqVariation() {}
    virtual double GetMeanPhase() const { return 0; }
    virtual double GetTestSensorMean() const { return 0; }
    virtual double GetRefSensorMean() const { return 0; }
};
