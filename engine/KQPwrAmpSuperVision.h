#pragma once
// Supervision of the power amplifier of the 6390 family.
//
// The amplifier's output current may exceed its continuous rating only for a
// limited time. After every evaluated block Update classifies the amplifier
// current into time classes per frequency band, counts the blocks per class,
// counts the allowed time down from the last reset, limits the voltage and
// current the regulation may aim at, and switches the high voltage off when
// the allowed time of the highest class seen is used up.
//
// Threads: Update runs on the evaluating thread (the main thread under
// simulation), Reset also on the main thread, and the regulation reads the
// flags and limits on either: flags, limits and the error code are atomics,
// the status text sits behind a small leaf lock, the limit rows are written
// on the main thread only (settings).
#include "platform/IniFile.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

enum TPwrAmpCurrStates : uint8_t {
    pwaNone, pwaFrequency, pwaContinuous, pwa30Min, pwa5Min, pwa1Min, pwaHVVoltage, pwaCB5A,
    pwaCB10A, pwaPowerLimit
};
constexpr int PwrAmpCurrStateCount = 10;
constexpr int PwrAmpBandCount = 4;

using TAmpCurrentLimitRow = std::array<double, PwrAmpBandCount>;
using TAmpCurrentLimitArray = std::array<TAmpCurrentLimitRow, PwrAmpCurrStateCount>;
using TAmpCurrLimitCounts = std::array<int32_t, PwrAmpCurrStateCount>;

// Allowed on-time per class in seconds (-1 unlimited).
extern const std::array<int32_t, PwrAmpCurrStateCount> PwrAmpOnTimes;
// Row names of the settings keys ("None", "Frequency", ... "PowerLimit").
extern const std::array<const char*, PwrAmpCurrStateCount> PwrAmpRowNames;

// Texts used here (replaced at every language switch).
struct TPwrAmpTexts {
    QString SErrMsgCurrentToHigh = QStringLiteral("Overcurrent Test Object");
    QString SAmpLimitTime = QStringLiteral("Amp.Limit in %s");
    QString SAmpRatioLimit = QStringLiteral("Amp.Load in %s");
};
TPwrAmpTexts& PwrAmpTexts();

// What one supervision step reads of the instrument.
struct TPwrAmpInputs {
    bool IsMeasuring = false;             // the operating mode is opMeasure
    bool IsHVOn = false;
    bool DataValid = false;
    bool IsDetectPhiSensorMixed = false;
    double AmpCurrentEff = 0;             // A rms, working result set
    double UEff = 0;                      // V rms
    double ApparentPower = 0;             // VA
    double ACSInOutRatio = 0;             // amplifier output / input
    double DACFrequency = 0;              // Hz
    double DACAmplitude = 0;              // counts
    double DACFullScale = 1;              // counts
};

class TKQPwrAmpSuperVision {
public:
    TKQPwrAmpSuperVision();
    virtual ~TKQPwrAmpSuperVision() = default;

    // What Update reads, and the orderly switch-off of the high voltage.
    std::function<TPwrAmpInputs()> Inputs;
    std::function<void()> SetHVOff;
    // The present source frequency (ActVoltageLimit).
    std::function<double()> ACSourceFrequency;

    void Reset();
    // One step with the inputs of Inputs (nothing without them).
    void Update();
    void Update(const TPwrAmpInputs& In);

    double VoltageLimit(double AFrequency) const;
    // Classifies In's amplifier current; also sets the current and voltage
    // limit flags. Seconds allowed, -1 unlimited, 0 over-current.
    double GetPowerOnTime(const TPwrAmpInputs& In, TPwrAmpCurrStates& pwr);
    double GetHVOnTime() const;
    static QString GetTimeStr(int32_t sec);
    QString RemainingHVOnTimeStr(int32_t& remTime) const;
    int BandIndex(double f) const;

    // Section "PwrAmpSuperVision"; the file forms use KQWinCFGFileName.
    void LoadSettings(const TIniFile& Ini);
    void StoreSettings(TIniFile& Ini) const;
    void LoadSettings();
    bool StoreSettings() const;

    // --- properties ---------------------------------------------------------
    QString ErrorStr() const;
    int32_t Error() const { return FError.load(); }
    void SetError(int32_t Value) { FError.store(Value); }
    bool IsOn() const { return FIsOn.load(); }
    void SetIsOn(bool Value) { FIsOn.store(Value); }
    bool IsAmplifierCurrentLimit() const { return FIsCurrentAmplifierLimit.load(); }
    TPwrAmpCurrStates LastPwrState() const { return FLastPwrState.load(); }
    double PowerLimit() const { return FPowerLimit.load(); }
    void SetPowerLimit(double Value) { FPowerLimit.store(Value); }
    double PowerRatioLimit() const { return FPowerRatioLimit.load(); }
    double MaxDACRatio() const { return FMaxDACRatio.load(); }
    bool IsPowerRatioError() const { return FIsPowerRatioError.load(); }
    bool IsAlarm() const { return FIsAlarm.load(); }
    double ActCurrentLimit() const { return FActCurrentLimit.load(); }
    double ActVoltageLimit() const;
    bool IsHVVoltageLimit() const { return FIsHVVoltageLimit.load(); }
    bool IsPowerLimit() const { return FIsPowerLimit.load(); }
    int32_t Count(TPwrAmpCurrStates s) const { return FAmpCurrLimitCounts[s].load(); }
    // The limit rows (written on the main thread, read by Update).
    TAmpCurrentLimitRow Row(TPwrAmpCurrStates s) const;
    void SetRow(TPwrAmpCurrStates s, const TAmpCurrentLimitRow& row);

private:
    void SetErrorStr(const QString& s);

    mutable std::mutex FTextLock;  // leaf lock
    QString FErrorStr;
    std::atomic<int32_t> FError{0};
    std::atomic<bool> FIsOn{true};
    std::atomic<uint32_t> FHVOnTime{0};
    std::atomic<bool> FIsCurrentAmplifierLimit{false};
    std::atomic<TPwrAmpCurrStates> FLastPwrState{pwaNone};
    std::atomic<double> FPowerLimit{100000};
    std::atomic<double> FPowerRatioLimit{0.1};
    std::atomic<double> FMaxDACRatio{0.99};
    std::atomic<bool> FIsPowerRatioError{false};
    std::atomic<bool> FIsAlarm{false};
    std::atomic<double> FActCurrentLimit{0};
    std::atomic<double> FActVoltageLimit{0};
    std::atomic<bool> FIsHVVoltageLimit{false};
    std::atomic<bool> FIsPowerLimit{false};
    std::array<std::atomic<int32_t>, PwrAmpCurrStateCount> FAmpCurrLimitCounts{};
    double Cell(TPwrAmpCurrStates s, int band) const { return FAmpCurrentLimitAr[s][band].load(); }
    std::array<std::array<std::atomic<double>, PwrAmpBandCount>, PwrAmpCurrStateCount> FAmpCurrentLimitAr{};
};
