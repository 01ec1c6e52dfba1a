#pragma once
// The range model of a current input of the measuring unit.
//
// Each of the two current inputs (reference and test) turns its current into
// a voltage across one of several shunts, amplifies it by one of several gain
// stages and digitises it. TCurrentSensor describes one input: its shunts
// (TShunt) and gain stages (TAmplifier) with their nominal values and
// calibration factors, the active range, the conversions between ADC values
// and currents, the sensitivity steps and the range search.
//
// The model is plain data with arithmetic: it sends nothing to the device and
// posts nothing. It has no lock of its own; TKQGlobal serialises the capture
// thread's and the main thread's use of its two inputs.
//
// Shunts are ordered from the least sensitive (lowest resistance) to the most
// sensitive, gain stages from the smallest gain to the largest; the index of a
// gain stage is the device's gain code.
#include "links/KQ63xxDevices.h"  // TFWGains

#include <QString>

#include <memory>
#include <stdexcept>
#include <vector>

class TIniFile;

// Raised by the index setters and by a failed load.
class ERangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Numeric factor of a device gain code (1, 2, 5, 10).
double GainCodeFactor(TFWGains Code);

// One stage: a gain stage of an input, or (as the base of TShunt) a shunt.
class TAmplifier {
public:
    TAmplifier() = default;
    virtual ~TAmplifier() = default;

    bool IsShunt() const { return FIsShunt; }
    double Shunt = 1;       // ohm; 1 for a gain stage
    double GainInit = 1;    // nominal gain
    double GainFact = 1;    // calibration factor on the gain
    double Phase = 0;       // calibrated phase correction
    double Ls = 0;          // series inductance, H
    double Rs = 0;          // series resistance, ohm
    double PhaseExt = 0;    // additional phase correction
    QString Name;
    bool ActiveShunt = false;   // an active shunt (its resistor is not in the current path)
    TFWGains GainIdx = gnGain1; // shunt: parking gain code; gain stage: its device code
    int32_t ShuntIdx = 0;       // device range number of a shunt

    void SetVal(double AShunt, double AGain, double ALs, double ARs, double APhaseExt, bool IsActiveShunt,
                const QString& AName);
    void SetVal(double AShunt, double AGain, const QString& AName);
    void SetIdx(int32_t AShunt, TFWGains AGain);
    // The calibration is forgotten; the nominal values stay.
    void ResetFactors();

    double ADCVolt2CurrPeak(double ADCVoltage) const;
    double CurrPeak2ADCVolt(double CurrentPeak) const;

    // One stage in Section, every key prefixed with AName ("Shunt[0]." ...).
    virtual void LoadSettings(const TIniFile& Ini, const QString& ASection, const QString& AName);
    virtual void StoreSettings(TIniFile& Ini, const QString& ASection, const QString& AName) const;

protected:
    bool FIsShunt = false;
};

class TShunt : public TAmplifier {
public:
    TShunt() { FIsShunt = true; }
    double MaxPower = 0;      // W; 0 = no limit
    double MaxCurrent = 0;    // A; 0 = not set
    double LowLevelRange = 0; // fraction of full scale used as lower level at the highest gain; 0 = none

    // Shunt-gain code from the nominal gain: 2, 5, 10 -> gnGain2, gnGain5,
    // gnGain10, anything else gnGain1.
    TFWGains ShuntGainIdx() const;

    void LoadSettings(const TIniFile& Ini, const QString& ASection, const QString& AName) override;
    void StoreSettings(TIniFile& Ini, const QString& ASection, const QString& AName) const override;
};

class TCurrentSensor {
public:
    TCurrentSensor(const QString& AName, int MaxShunts, int MaxGains);

    QString Name;  // "Ref" or "Tst"
    std::vector<std::unique_ptr<TShunt>> Shunts;
    std::vector<std::unique_ptr<TAmplifier>> Gains;
    double AutoRangeLevelLow = 0.25;
    double AutoRangeLevelHigh = 0.9;
    double Rsv = 0;

    // The device's ADC full scale (counts) and the input voltage there.
    double ADCFullScale = 8388608;
    double ADCMaxVolt = 2.5;
    // Debug lines of the search to the debugger output.
    bool DebugAutoRange = false;

    int32_t GainIdx() const { return FGainIdx; }
    int32_t ShuntIdx() const { return FShuntIdx; }
    // Raise ERangeError ("GainIdx Error", "ShuntIdx Error") for an index
    // outside the table; the selection is then unchanged.
    void SetGainIdx(int32_t Value);
    void SetShuntIdx(int32_t Value);
    int32_t HighestPassiveShuntIdx() const { return FHighestPassiveShuntIdx; }
    int LastShunt() const { return int(Shunts.size()) - 1; }
    int LastGain() const { return int(Gains.size()) - 1; }

    TShunt& ActShuntStage() const { return *Shunts[size_t(FShuntIdx)]; }
    TAmplifier& ActGainStage() const { return *Gains[size_t(FGainIdx)]; }

    // --- conversions -------------------------------------------------------------
    double Current(double ADCVal) const;
    double CalcCurrentPeak(double ADCVal, int AShunt, int AGain) const;
    double CalcRMS2ADCPeak(double ACurrentRMS) const;
    double CalCorrGain() const;
    double GainCorr() const;
    double TotalGainCorr() const;

    // --- the active range ----------------------------------------------------------
    double ActShunt() const { return ActShuntStage().Shunt; }
    double ActShuntGain() const { return ActShuntStage().GainInit; }
    double ActShuntCorr() const { return ActShuntStage().GainInit * ActShuntStage().GainFact; }
    double ActShuntInCircuit() const { return ActShuntStage().ActiveShunt ? 0.0 : ActShuntStage().Shunt; }
    double ActLs() const { return ActShuntStage().Ls; }
    double ActRs() const { return ActShuntStage().Rs; }
    double ActPhaseExt() const { return ActShuntStage().PhaseExt; }
    double ShuntPhaseShift() const { return ActShuntStage().Phase + ActShuntStage().PhaseExt; }
    bool ShuntOnSensor() const { return ActShuntStage().ShuntIdx > 1; }
    double ActGain() const { return ActGainStage().GainInit; }
    double ActGainCorr() const { return ActGainStage().GainInit * ActGainStage().GainFact; }
    double GainPhaseShift() const { return ActGainStage().Phase; }
    double ActLowRangeLevel() const;
    bool IsLowestSensitivity() const { return FShuntIdx == 0 && FGainIdx == 0; }
    bool IsHighestSensitivity() const { return FShuntIdx == LastShunt() && FGainIdx == LastGain(); }
    bool IsHighestGain() const { return FGainIdx == LastGain(); }

    // --- selection -----------------------------------------------------------------
    void SetToLowestSensitivity();
    void SetToHighestSensitivity();
    bool DoIncSensitivity();
    bool DoDecSensitivity();
    bool DoLowerShunt();
    // Adopts the ranges the device reports; true when either changed.
    bool SetWithHWRanges(int hwSensorIdx, TFWGains hwGainIdx);

    // --- search --------------------------------------------------------------------
    bool FindRange(double ACurrentPeak, double ACurrentRMS);
    bool ADCFindRange(double ADCPeak, double ACurrentRMS);
    bool CheckIfHigherGainPossible(double ACurrentRMS);
    bool CheckPower(double ACurrentRMS);
    bool IsOverPower(double ACurrentRMS, int AShunt, int AGain) const;
    // True when a MaxCurrent is set for the shunt and the current exceeds it.
    bool IsOverCurrent(double ACurrentRMS, int AShunt) const;

    // --- settings ------------------------------------------------------------------
    // The input's section of an open ini (ASensorName: "RefSensor", "TestSensor").
    void LoadSettings(const TIniFile& Ini, const QString& ASensorName);
    void StoreSettings(TIniFile& Ini, const QString& ASensorName) const;
    // The same on a file of its own; the store writes the file out.
    void LoadSettings(const QString& AFileName, const QString& ASensorName);
    bool StoreSettings(const QString& AFileName, const QString& ASensorName) const;

    // The range search reads an ADC peak as the current it would be at
    // SearchScale of full scale (CalcCurrentPeak): its limits and every peak
    // compared with them are in that scale.
    static constexpr double SearchScale = 0.8;
    // Current at level x of full scale for shunt s and gain g.
    double LevelCurrent(int s, int g, double x) const { return CalcCurrentPeak(x * ADCFullScale, s, g); }
    double UpperLimit(int s, int g) const { return LevelCurrent(s, g, AutoRangeLevelHigh); }
    double PlainLowerLimit(int s, int g) const { return LevelCurrent(s, g, AutoRangeLevelLow); }
    double LowerLimit(int s, int g) const;
    bool InWindow(int s, int g, double P) const { return LowerLimit(s, g) <= P && P <= UpperLimit(s, g); }

private:
    // First gain 1.. of shunt s whose plain window holds P; -1 when none.
    int NextShuntGain(int s, double P) const;
    void Select(int s, int g);
    void Debug(const QString& Text) const;

    int32_t FGainIdx = 0;
    int32_t FShuntIdx = 0;
    int32_t FHighestPassiveShuntIdx = 0;
};

// The default tables of the two inputs: group A (6350, 6360/6361, 6320..6322,
// 6323/16323) or group B (every other model).
bool IsRangeGroupA(int Model);
void FillDefaultRanges(TCurrentSensor& Ref, TCurrentSensor& Test, bool GroupA);
