#pragma once
// TKQResultsExt: one complete result set of the measurement engine.
//
// It holds the values of the latest evaluation (Values, an RKQgDResults that
// is copied as one block), the calculation parameters that belong to them
// (cable tables, averaging settings, capacitance-path lengths), the complex
// intermediate quantities of the component calculation, the working buffers,
// filter states and averaging objects of the result calculations, and its own
// recursive lock (Acquire / Release, or std::lock_guard on the set).
//
// The global instrument state creates three of them: the working set
// KQResults (filled on the capture thread under its lock; the only one that
// loads and stores settings), MixedResults (mixed-frequency evaluation) and
// CopyKQResults (the copy that windows, remote control and sequences read
// under its lock).
//
// The calculations (KQResultsCalcs.cpp) take what they need of the global
// state through KQResultsGlobals (see there).
#include "core/VarExtCmplx.h"
#include "engine/DSVTools.h"
#include "engine/KQDCalcs.h"
#include "core/KQDData.h"
#include "engine/KQgDResults.h"
#include "engine/RunningAverage.h"
#include "platform/IniFile.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

enum TMixedFilterMode : uint8_t { mfIIR, mfFIR };
// 0 reference input, 1 test input.
using TSensorArray = int32_t;

struct TCableParams {
    double Len = 0;         // m
    double CapCoating = 0;  // F per m
    double ResCoating = 0;  // Ohm per m
    double TotalRes = 0;    // Ohm
    double TotalCap = 0;    // F
};

// Per path: 0 N path (reference), 1 X path (test).
using TPathArray = std::array<long double, 2>;
// Per TCapSwitch.
using TCableLenArray = std::array<long double, 4>;

// The file names of the coefficient matrices (in the program folder).
extern const QString KQIIRMatrixFile;     // "IIRMatrix_1Hz.PRN"
extern const QString KQIIRResampleFile;   // "IIRResample.PRN"
extern const QString KQIIRPhiSensorFile;  // "IIR_PhiSensor.PRN"
extern const QString KQIIRURefFile;       // "IIR_URef.PRN"

// Texts used here (the program texts replace them at every language switch).
struct TKQResultsTexts {
    // Start failure: model display name, missing file.
    QString SErrNotPossibleToStart =
        QStringLiteral("\"%s\" can not start \r\nFollowing file is missing: \"%s\"");
};
TKQResultsTexts& KQResultsTexts();
// Reports a coefficient file missing at creation. The default
// (ShowKQResultsStartFailure) shows the message through the dialog service
// and asks the application to quit once its event loop runs; tests replace it.
extern std::function<void(const QString& Message)> KQResultsStartFailure;
void ShowKQResultsStartFailure(const QString& Message);

// What the calculations take from the global instrument state, filled
// afresh for every call.
struct TKQResultsGlobals {
    TKQgDCalculator* Calculator = nullptr;  // KQgDCalc
    TCalcSettings CalcSettings;
    TCalcOptRec CalcOptions;
    long double RefActShuntGain = 1, RefActGain = 1;    // range model Ref
    long double TestActShuntGain = 1, TestActGain = 1;  // range model Test
    bool InductancePhaseShift180 = false;
    TConnection actConnection = cnUSTA;
    bool Simulation = false;
    double CT_XRatioHgh = 1, CT_XRatioLow = 1, CT_NRatioHgh = 1, CT_NRatioLow = 1;
    double ADCMaxVolt = 2.5;      // of the measuring device, V
    double ADCFullScale = 8388608;  // counts
    QString CFGSWVersion;         // version that wrote the settings file
};
// Set by the global instrument state when it creates its result sets; it
// fills the record and returns true. Unset (or false): there is no global
// state, and the calculations that need it give their "missing" results.
extern std::function<bool(TKQResultsGlobals& G)> KQResultsGlobals;

// State of the continuous and mixed phase calculations, once per program.
struct TKQResultsSharedState {
    double ContLastRecordTime = 0;
    int32_t MixedBlockLen = 0;
    int32_t MixedBufLen = 0;
    double MixedLastRecordTime = 0;
    bool MixedRestart = false;
    int32_t MixedPassCount = 0;
    double MixedPhaseU = 0;
    double MixedPhaseI = 0;
};
TKQResultsSharedState& KQResultsShared();

// x / sqrt(x^2 + 1).
double TgDeltaToPowerFactor(double x);

class TKQResultsExt : public TSampleLock {
public:
    // Builds the set with its defaults; the coefficient files are read from
    // ProgramFolder (a missing one goes to KQResultsStartFailure).
    TKQResultsExt();
    ~TKQResultsExt() override;

    std::function<void()> OnAccuracyError;  // kept, never raised here

    // Holder whose U and I slots borrow the caller's arrays during the
    // amplifier-phase calculation; it owns neither.
    std::unique_ptr<TUIDoubleData> AmpCurrData;
    // The continuous phase calculation's own growing pair (U and I).
    std::unique_ptr<TUIDoubleData> ContData;
    bool ReducedAccuracy() const { return FReducedAccuracy; }
    void SetReducedAccuracy(bool Value) { FReducedAccuracy = Value; }

    RKQgDResults Values;
    long double PhiSensorCorrFact = 0;
    TPathArray CableCap{}, CableRes{}, CapPCB{};
    TCableLenArray CableCnLen{};
    long double CableCxLen = 20;
    QString TemperatureUnit;
    std::array<TCableParams, 7> CableParams{};
    // [TConnection][0..8]
    std::array<std::array<long double, 9>, 7> ParallelCaps{};
    // [TConnection][1..8] (index 0 unused)
    std::array<std::array<long double, 9>, 7> CondResistors{};
    std::array<int32_t, 3> AvgDeep{};         // UST, GST, EXT
    std::array<double, 3> AvgClearRange{};
    std::array<double, 3> AvgMinStdDev{};
    std::array<double, 3> AvgMinAccCount{};
    bool EnableAveraging = true;
    TComplexData ZSx, ZSn, USn, USx, Udelta, Zn, UZn, UHvC, Un, UZx, HVSum, LVSum, Zx;
    double MixedRefRatio = 0;
    double MixedUEffTest = 0;
    double MixedUEffRef = 0;
    uint32_t MixedFastBufferSize = 0;
    std::unique_ptr<TRunningAverage> AvgMixedUEffTest;
    TMixedFilterMode MixedFilterMode = mfIIR;
    double PhaseShiftCorr = 0;
    std::unique_ptr<TDoubleData> Phases;
    TDoubleMatrix YU1, YI1;
    std::unique_ptr<TDoubleData> ResU1, ResI1, FracU1, FracI1, ResU, DatUC, DatUR, ResI, DatIC,
        DatIR, FullResU, FullResI, SinU, CosU, SinI, CosI, SinU1, CosU1, SinI1, CosI1, TPValues;
    TDoubleMatrix IIRResample, IIRMatrix, IIRPhiSensor;
    std::unique_ptr<TIIRAverage> IIRFilter_UEff, IIRFilter_PhiSensor;
    TDoubleMatrix YCosU1, YSinU1, YCosI1, YSinI1;
    std::unique_ptr<TRunningAverage> AvgUEff, AvgIRefEff, AvgITestEff, AvgTg, AvgIndVal, AvgFreq,
        AvgFreqTest, AvgPhiSensor1, AvgPhiSensor;
    std::unique_ptr<TMinMaxCalc> MinMaxPhiSensor;
    std::unique_ptr<TRunningAverage> AvgPhiSensorMixed, AvgPhiSensorMixedAbove;
    long double RefScale = 1, TestScale = 1;
    long double RParCn = 0;
    long double Cn = 0;
    int32_t SmplsPerPeriodes_N = 0, SmplsPerPeriodes_X = 0;
    double NrOfPeriodes_N = 0, NrOfPeriodes_X = 0;
    double NrOfSamplesAPeriode_N = 0, NrOfSamplesAPeriode_X = 0;
    // Created and filled by the source-voltage reconstruction.
    std::unique_ptr<TDoubleData> TimeSignal_Un, TimeSignal_Ix, TimeSignal_Ux, TimeSignal_Ucx;

    // --- values ----------------------------------------------------------------
    // The measured fields of Values := AValue (see the .cpp for the list),
    // then SetValuesNoise(AValue).
    void SetValues(long double AValue);
    // All 14 entries of NoiseFreq := AValue.
    void SetValuesNoise(long double AValue);
    bool HasInterference(TConnection AConn, TSensorArray ASensor) const;
    // Values, parameters and complex quantities of another set; working
    // arrays, filter states and averaging objects stay this set's own.
    void Assign(const TKQResultsExt& ActResults);
    // Appends one line of intermediate quantities to "KQTools.log" in the
    // program folder (created with its header line); complex items as
    // magnitude, "exp " and angle in degrees. File errors are ignored.
    void WriteLocalData() const;
    bool AssignCn(double ACn, double AtgD, double AFreq);
    // The copy after an evaluation: Values and Zx (with WithScales also
    // RefScale and TestScale) into Dest, holding this set's lock and then
    // Dest's.
    void CopyEvaluationTo(TKQResultsExt& Dest, bool WithScales) const;

    // --- averaging -----------------------------------------------------------------
    void SetAverageParams(bool ExtendedAvg);
    void ResetAverage(bool ResetAccuracy);
    void DefaultCableParams();

    // --- settings --------------------------------------------------------------------
    // Reads the keys of the set from Ini; CFGSWVersion is the version that
    // wrote the file (empty: an old file, whose parallel capacitances are
    // upgraded).
    void LoadSettings(const TIniFile& Ini, const QString& CFGSWVersion);
    void StoreSettings(TIniFile& Ini) const;
    // The settings file itself (KQWinCFGFileName); the version comes from
    // KQResultsGlobals. Store: false when the file could not be written, or
    // exists but could not be read (it is then left as it is).
    void LoadSettings();
    bool StoreSettings() const;

    // --- calculations (KQResultsCalcs.cpp) ------------------------------------------
    bool CalcEffVoltages(const TCalcSettings& CalcSettings, const TUIDoubleData* UIData);
    double CalcAmpCurrentEff(const TUIDoubleData* UIData);
    double CalcAmpCurrentPhi(const TUIDoubleData* UIData);
    double CalcMainsFrequency(const TUIDoubleData* UIData);
    long double CalcPhiSensor(long double URefRe, long double URefIm, long double UTestRe,
                              long double UTestIm) const;
    bool CalcContPhaseShift(const TUIDoubleData* UIData, const TCalcSettings& CalcSettings,
                            RKQgDResults& AValues);
    bool CalcMixedPhaseShiftV2(const TCalcSettings& CalcSettings, double MixedFrequency,
                               const TUIDoubleData* UIData, int32_t NrOfResampleBuf,
                               double MaxPosPhaseShift, double& PhaseShift, double& PhShiftDev,
                               bool& Reset);
    long double CalcPowerFact(bool Avg) const;
    TComplexData CalcZn(long double AFreq) const;
    TCableParams CalcCableParams(bool IsNPath, const TCalcSettings& CalcSettings);
    void CalcQTSRatios();
    long double NRatio() const;
    long double XRatioSoll() const;

private:
    bool FReducedAccuracy = false;
};
