#pragma once
// Raw-data block processing of the global instrument state: what the
// evaluation of one block calls of the engine parts around it.
//
// TKQGlobal::WMChFastRawData (the device's wm_ChFastRawData, in the capture
// thread of the Ethernet unit) takes the device's raw-data block, copies it,
// runs DoProcessData and broadcasts wm_Calculated once per evaluated block.
// The unit's status comes first, before any of the block's locks is taken
// (a status poll waits for the unit's replies; with the status poll's
// thread serving a connected unit the block only reacts to its statuses).
// DoProcessData extracts the block into the seven channels, fills the sample
// channels of the calculations and runs the calculation path; DoCopyKQResults
// hands the results and the channels to the views. The implementation is in
// KQ63xxGlobalsProcess.cpp.
//
// Lock order within one block: the device's raw-data block, the extracted
// channels in index order, KQResults, MixedResults (its copy for the views),
// CopyKQResults, each copied channel. No lock is ever taken in the opposite
// order. The settings file's lock is taken only before the first result set
// (the snapshot of the block); loads and stores of the settings take it
// first and the working result set under it.
//
// The parts of the evaluation that belong to other units (detection modes,
// range selection, regulation, the component and mixed calculations, noise
// reduction, power-amplifier supervision, the partial-discharge detector)
// are reached through TKQProcessHooks. An empty hook does nothing; an empty
// calculation hook leaves the block without valid results.
#include "engine/KQDCalcs.h"
#include "engine/KQResults.h"
#include "engine/KQSettingsFile.h"
#include "links/IF1394.h"

#include <QString>

#include <functional>

// The calculation records of one block: a snapshot taken once per block.
// The calculation path writes RefGain, TestGain, RefShunt, TestShunt and
// cTestFreq into this copy (the component calculation of TKQGlobal also into
// the object's records). Settings is the settings record as it was when the
// block began (taken under the settings file's lock).
struct TKQBlockContext {
    TCalcSettings CalcSettings;
    TCalcOptRec CalcOptions;
    TKQSettings Settings;
};

struct TKQProcessHooks {
    // --- detection modes -------------------------------------------------------
    // A mixed detection is active: no block is dropped by the throttle and the
    // block length is 0.2 s.
    std::function<bool()> IsDetectPhiSensorMixed;
    std::function<bool()> IsDetectPhiSensorMixedAbove;
    // Frequency-variation averaging is on.
    std::function<bool()> IsDetectPhiSensorFreqVariation;
    // The frequency-variation object has a result ready in MixedResults.
    std::function<bool()> FreqVariationResultReady;
    // The noise detection selects the mixed evaluation (ndMixedAbove or
    // ndMixedFreqVar) instead of the standard one (ndStandard, ndMinMax).
    std::function<bool()> MixedEvaluation;

    // --- instrument state ----------------------------------------------------------
    // The measured voltage lies within Tolerance (relative) of its set point.
    // Empty: never (the throttle then applies).
    std::function<bool(double Tolerance, bool Flag)> ACVoltInRange;
    // The high voltage is on. Empty: the device's HVOn.
    std::function<bool()> HVOn;

    // --- steps of the evaluation ------------------------------------------------------
    // Simulated interference on channels 0 and 1 (expert mode, 6390 family,
    // measuring, SimInterference set).
    std::function<void(TChannelDataArray& Channels)> AddSimInterference;
    // Device status update (DoUpdateStatus), before the block's locks.
    std::function<void()> DoUpdateStatus;
    // One automatic-range step; True while ranging.
    std::function<bool()> DoAutoRange;
    // The standard calculation into AResults (CalcComponents).
    std::function<bool(TKQResultsExt& AResults, bool CalcMixed, TKQBlockContext& Block)> CalcComponents;
    // The mixed evaluation (CalcMixedData).
    std::function<bool(TKQBlockContext& Block)> CalcMixedData;
    // 6390 family: noise-detection selection, noise reduction and the
    // power-amplifier supervision update.
    std::function<void(TKQBlockContext& Block)> NoiseReduction;
    // The partial-discharge detector's update into the working result set
    // (PDValuePeak, PDValueIEC), when it exists and is enabled.
    std::function<void(TKQResultsExt& AResults)> UpdatePDDevice;
    // After the results: high-voltage state update, voltage or current
    // regulation and the no-signal check.
    std::function<void()> AfterEvaluation;
};

// Texts of the block processing (replaced at every language switch).
struct TKQProcessTexts {
    QString SErrMsgMeasuring = QStringLiteral(
        "It is not possible to get valid measurement results\r\n\r\nPlease try to test on higher "
        "voltage levels or\r\n\r\nChange the test frequency.\r\n");
};
TKQProcessTexts& KQProcessTexts();

// Sample counts of the extracted channels: 0.2 s and 0.3 s of the unit.
constexpr int32_t ExtractedSamples02 = 9766;
constexpr int32_t ExtractedSamples03 = 14648;
constexpr int ExtractedChannelCount = 7;
// A mixed evaluation without success for longer than this reports the
// measuring error.
constexpr uint32_t MixedCalcErrorMs = 90000;
