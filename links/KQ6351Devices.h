#pragma once
// The control box: a LAN-attached input/output board that switches the high
// voltage (AC relay, short-circuit relay, DC polarity relays, current-limit
// reset), lights the panel lamps, sets the AC source's DAC and frequency,
// reads the safety inputs, reads four PT100 sensors through an ADS1256
// converter behind its SPI port, reads an ambient temperature and humidity
// sensor and drives two heater outputs by pulse-width modulation.
//
// One instance exists. Its owner gives it a TCP link, loads its settings,
// opens it and calls Update about once a second from the main thread. Every
// Update reads the status inputs and runs the watchdog; the ambient sensor is
// read on the first call after more than 10 s.
//
// Safety rules of this driver:
// - The high voltage is never switched on by the driver itself: a lost and
//   re-established connection leaves it off (the operator switches it on
//   again), cancels a pending delayed switch-off and is reported through the
//   status event.
// - A connection that is lost while the high voltage is on switches it off
//   (as far as the box can still be reached), reports it off and raises the
//   watchdog alarm; a switch-off asked and not yet sent counts as on.
// - SetHVOn on a box that is not open (outside simulation) switches nothing
//   on and leaves IsHVOn False; a send that fails during SetHVOn switches the
//   high voltage off again.
//
// Threads: by default the driver runs in its caller's thread (the main
// thread), whose waits process events; in-progress flags keep the service
// cycle and the status read from nesting. With SetOwnThread (the program's
// box) every exchange runs in a thread of the driver's own, so no wait for
// the box ever holds the window's thread: Update asks for a service cycle,
// the outputs, the AC source and the switch-off are queued in order (their
// state is the new one at once), SetHVOn, Open and the other exchanges are
// waited for with the caller's events running; the status events come to the
// main thread posted. The state is read and set under the box's state lock,
// which the box's thread gives up while it waits for the box.
#include "links/CommIFace.h"
#include "links/KQ6351Control.h"
#include "platform/Component.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

class TIniFile;

// Of type int: an ordinal read from settings, a remote command or a sequence
// may lie outside the list and is checked before use.
enum THeatings : int { htLiquid1, htLiquid2, htSolid, htNone };
// A set of THeatings (bit n for the heating of ordinal n).
class THeatingSet {
public:
    THeatingSet() = default;
    THeatingSet(std::initializer_list<THeatings> items)
    {
        for (THeatings h : items)
            Include(h);
    }
    bool Contains(THeatings h) const { return (FBits >> unsigned(h)) & 1u; }
    void Include(THeatings h) { FBits |= uint8_t(1u << unsigned(h)); }
    void Exclude(THeatings h) { FBits &= uint8_t(~(1u << unsigned(h))); }
    bool operator==(const THeatingSet&) const = default;
    uint8_t Bits() const { return FBits; }

private:
    uint8_t FBits = 0;
};

// The two heater outputs, commanded as "PWM0" and "PWM1".
enum THeatingPWMs { ocHeat1, ocHeat2 };
enum TSolidMaterials { smCommon, smCeramic, smPlastic, smPID };
enum TOLHVSwitch { olDCShorted, olHVDCPos, olOVDCNeg, olHVAC, olHVOpen };

// Indexed by sensor channel 1..4 (element 0 is channel 1).
using TTemperatureAr = std::array<double, 4>;
// Indexed by THeatings.
using TRefTempAr = std::array<double, 4>;
using TIsHeatingAr = std::array<bool, 4>;
// The maximum of a set temperature before the analyzer gives one.
constexpr double NoMaxRefTemperature = std::numeric_limits<double>::infinity();

struct TRestoreState {
    bool HVOn = false;
    double RefVoltage = 0;     // DAC value when saved; kept, not re-applied
    TIsHeatingAr IsHeating{};
    TRefTempAr RefTemp{};
};

// Status event: 100 status inputs, outputs or the watchdog alarm changed;
// 101 ambient temperature and humidity read; 102 sensor temperatures read and
// heating stepped.
using TOLStatusEvent = std::function<void(TComponent* Sender, int32_t AStatus)>;
using TCommEvent = std::function<void(TComponent* Sender, const QString& Msg)>;

// Where the switch-offs asked of the box stand. Sent: every one asked has
// gone out (an off sequence's relay commands, or an initialisation's idle
// state, sent on the open link). OnItsWay: one asked is queued or under way.
// NotSent: one asked could not go out (the link closed before it, a send
// failed) and none is on its way.
enum class THVOffState { Sent, OnItsWay, NotSent };

// Where the driver's trace lines go (the debugger output); replaceable.
using TKQ6351TraceSink = std::function<void(const QString& Line)>;
void SetKQ6351TraceSink(TKQ6351TraceSink ASink);

// The component timer of the driver: it keeps a handler and an interval but
// is never enabled; the owner's Update drives the service cycle.
struct TKQ6351Timer {
    uint32_t Interval = 1000;
    bool Enabled = false;
    std::function<void()> OnTimer;
};

// The box's state lock: recursive; the box's own thread gives it up while it
// waits for the box (a transfer, a delay), so other threads read and set the
// state without waiting for the box. A leaf: nothing else is locked under it.
class TKQ6351StateLock {
public:
    void lock();
    void unlock();
    // Gives the lock up entirely when the calling thread holds it; returns
    // the depth for Restore (0: not held).
    int GiveUp();
    void Restore(int Depth);

private:
    std::mutex FMutex;
    std::condition_variable FFree;
    std::thread::id FOwner;
    int FDepth = 0;
};
using TKQ6351StateGuard = std::lock_guard<TKQ6351StateLock>;

class TKQ6351Device : public TComponent {
public:
    // Status codes of OnStatusChanged.
    static constexpr int32_t StatusChanged = 100;
    static constexpr int32_t AmbientRead = 101;
    static constexpr int32_t TemperaturesRead = 102;
    // The DAC's full scale, standing for MaxVoltage.
    static constexpr int32_t DACFullScale = 0x7F00;
    // Reconnection attempts (a reopening, a connection made anew) are at
    // least this far apart.
    static constexpr uint32_t ReconnectIntervalMs = 5000;

    explicit TKQ6351Device(TComponent* AOwner = nullptr);
    ~TKQ6351Device() override;
    QString ClassName() const override { return QStringLiteral("TKQ6351Device"); }

    // --- link and service ----------------------------------------------------
    TCommIFace* ComDevice() const { TKQ6351StateGuard l(FState); return FComDevice; }
    void SetComDevice(TCommIFace* Value);
    bool IsOpen() const { TKQ6351StateGuard l(FState); return FIsOpen; }
    // Connections lost so far: a value read before the count went up is
    // from before the loss.
    uint64_t LostCount() const { TKQ6351StateGuard l(FState); return FLostCount; }
    QByteArray Lan2IOVersion() const { TKQ6351StateGuard l(FState); return FLan2IOVersion; }
    bool Dbg() const { TKQ6351StateGuard l(FState); return FDbg; }
    void SetDbg(bool Value) { TKQ6351StateGuard l(FState); FDbg = Value; }
    bool IsWatchDog() const { TKQ6351StateGuard l(FState); return FIsWatchDog; }
    bool Simulation() const { TKQ6351StateGuard l(FState); return FSimulation; }
    void SetSimulation(bool Value);
    const TKQ6351Timer& Timer() const { return FTimer; }
    // The exchanges on a thread of the driver's own (see the head of the
    // file); set before Open, off in simulation. Close ends the thread.
    void SetOwnThread(bool Value);
    bool OwnThread() const { return FBoxThread != nullptr; }
    // Own thread: waits until what was asked of the box before has been
    // carried out (service cycles asked for included); true when it has.
    bool WaitIdle(int TimeoutMs);
    // Connections made anew so far (after replies out of step).
    uint64_t ReconnectCount() const { TKQ6351StateGuard l(FState); return FReconnects; }
    // Waits for the box (an exchange on the link, a relay's time) made on the
    // application's main thread so far: none with the own thread.
    int MainThreadWaits() const { return FMainThreadWaits.load(std::memory_order_relaxed); }

    void Open();
    // Closes the link. While the link still takes commands the high voltage
    // is switched off first (when it is on) and both heater outputs get 0:
    // the heating is regulated by this driver only. The destructor closes too.
    void Close();
    // The service entry, about once a second from the main thread.
    void Update();
    // One service cycle.
    void OnTimer(TComponent* Sender = nullptr);
    // Reads the five safety inputs. An input that could not be read
    // unambiguously counts as active: no reply, a reply of another form, or
    // a reading not confirmed as its request's own (a doubled or late line
    // shifts every later reply by one) also in a second pass, which reads
    // again what the first could not confirm (a reading before a repeated
    // request is not confirmed: the repeat drops input).
    void ReadStatus();
    // Asked after each block of requests; its answer, the identification
    // read at Open, is like no other reply of the box.
    static constexpr const char* IdentificationRequest = "*idn?";
    void SendStr(const QByteArray& s, bool DoNotify);
    // A request and its reply. AShape, when given, tells whether a reply has
    // the form the command's answer takes; a reply of another form counts
    // like a blank one (error 3, repeated once).
    //
    // The box's replies do not say which request they answer. After a repeat
    // whose first attempt left its reply on the way (time-out, reply of
    // another form), either reply may have answered the repeat: the
    // connection is made anew, so the other never answers a later request.
    void ReceiveStr(const QByteArray& ACommand, QByteArray& s, bool DoNotify,
                    const std::function<bool(const QByteArray&)>& AShape = {});
    // Discards pending input; true when there was some.
    bool ClearReceive();
    void Initialize();
    void SaveState();
    // Restores the heating state and set temperatures; never the high voltage.
    void RestoreState();
    void ResetAlarm();

    // --- status inputs -------------------------------------------------------
    bool IsEmergency() const { TKQ6351StateGuard l(FState); return FIsEmergency; }
    bool IsInterlock1() const { TKQ6351StateGuard l(FState); return FIsInterlock1; }
    bool IsInterlock2() const { TKQ6351StateGuard l(FState); return FIsInterlock2; }
    bool IsShorted() const { TKQ6351StateGuard l(FState); return FIsShorted; }
    bool IsCurrentTrip() const { TKQ6351StateGuard l(FState); return FIsCurrentTrip; }
    // IsCurrentTrip holds only because the last status read could not read
    // the trip input (a lost or garbled link): the box reported no trip.
    bool IsCurrentTripNotRead() const { TKQ6351StateGuard l(FState); return FCurrentTripNotRead; }
    bool IsHVOn() const { TKQ6351StateGuard l(FState); return FIsHVOn; }
    // A simulated box's emergency stop and interlock inputs (what the box's
    // inputs read on a real one): a change is reported as a status read
    // reports it. Nothing on a real box.
    void SetSimulatedInputs(bool Emergency, bool Interlock1, bool Interlock2);
    // A simulated box finds the liquid cells' temperature and regulation
    // cables switched from its next temperature step on (what a real box's
    // step finds from the cells' channels). Nothing on a real box.
    void SetSimulatedCablesSwitched(bool Switched);

    // --- outputs -------------------------------------------------------------
    bool PowerLED() const { TKQ6351StateGuard l(FState); return FPowerLED; }
    void SetPowerLED(bool Value);
    bool OpenACShortCircuit() const { TKQ6351StateGuard l(FState); return FOpenACRelay; }
    void SetOpenACShortCircuit(bool Value);
    bool ACHVRelay() const { TKQ6351StateGuard l(FState); return FACHVRelay; }
    void SetACHVRelay(bool Value);
    bool EnableACOutput() const { TKQ6351StateGuard l(FState); return FEnableACOutput; }
    void SetEnableACOutput(bool Value);
    bool ResetACCurrentLimit() const { TKQ6351StateGuard l(FState); return FEnableACCurrentLimit; }
    void SetResetACCurrentLimit(bool Value);
    bool DCPositive() const { TKQ6351StateGuard l(FState); return FDCPositive; }
    void SetDCPositive(bool Value);
    bool DCNegative() const { TKQ6351StateGuard l(FState); return FDCNegative; }
    void SetDCNegative(bool Value);
    bool HVOnLED1() const { TKQ6351StateGuard l(FState); return FHVOnLED1; }
    void SetHVOnLED1(bool Value);
    bool HVOnLED2() const { TKQ6351StateGuard l(FState); return FHVOnLED2; }
    void SetHVOnLED2(bool Value);
    TOLHVSwitch HVSwitch() const { TKQ6351StateGuard l(FState); return FHVSwitch; }
    void SetHVSwitch(TOLHVSwitch Value) { TKQ6351StateGuard l(FState); FHVSwitch = Value; }
    void SetHVLeds(THeatings AHeat, bool Value);

    // The switch-on sequence. False when it could not be completed: a command
    // failed or the connection was lost on the way (the sequence stops where
    // it is and the high voltage is switched off and reported off), or a
    // switch-off came during one of its waits.
    bool SetHVOn();
    // Off at once for whoever asks (IsHVOn, ACHVRelay); from another thread
    // the sequence is queued, and until it has gone out the high voltage
    // counts as maybe on where the link is given up (HVOffState).
    void SetHVOff(bool ResetTrip);
    THVOffState HVOffState() const;

    // --- AC source -----------------------------------------------------------
    double MaxVoltage() const { TKQ6351StateGuard l(FState); return FMaxVoltage; }
    int32_t DACVoltageSet() const { TKQ6351StateGuard l(FState); return FDACVoltageSet; }
    int32_t DACVoltage() const { TKQ6351StateGuard l(FState); return FDACVoltage; }
    double DACFrequency() const { TKQ6351StateGuard l(FState); return FDACFrequency; }
    void SetACS(double AVoltage, double AFrequency);
    void SetACS_DAC(uint32_t DACValue, double AFrequency);
    void ReadDACValues();

    // --- environment and sensors ---------------------------------------------
    double Temperature() const { TKQ6351StateGuard l(FState); return FTemperature; }
    double Humitity() const { TKQ6351StateGuard l(FState); return FHumidity; }
    void ReadAmbientTemperature();
    void ReadHumidity();
    // The converter behind "SP0": set-up, readiness (re-initialised when it
    // has lost its set-up), one channel read in degrees C (0 on a closed
    // link, -333 when the read failed; channel outside 1..4 throws).
    // A read is one attempt. The result register is read only after the
    // converter has shown data-ready: a conversion that is not ready within
    // ConversionWaitMs fails the read at once, and the
    // ConverterNotReadyLimit-th such read of a channel in a row closes the
    // box (link error 3).
    void InitADS1256();
    bool ADS1256DataReady();
    bool CheckADS1256();
    double ReadADS1256Value(int AChannel);
    static constexpr uint32_t ConversionWaitMs = 3000;
    static constexpr int ConverterNotReadyLimit = 6;
    uint32_t ADCValue(int AChannel) const { TKQ6351StateGuard l(FState); return FADCValue.at(size_t(AChannel - 1)); }
    double ChRawTemperature(int AChannel) const { TKQ6351StateGuard l(FState); return FChRawTemperature.at(size_t(AChannel - 1)); }
    double CorrTempOfs(THeatings ACell) const { TKQ6351StateGuard l(FState); return FCorrTempOfsAr.at(size_t(ACell)); }
    double CorrTempRise(THeatings ACell) const { TKQ6351StateGuard l(FState); return FCorrTempRiseAr.at(size_t(ACell)); }
    // Plausibility and cable checks.
    bool ChTempConnected(int AChannel) const;
    bool IsCellConnected(THeatings ACell) const;
    bool IsSolidCableSwitched() const;
    bool Is4889ControlCableUsed() const;
    // The temperature of each channel from its raw temperature and the
    // corrections (per channel, or per liquid cell without the solid cell).
    void ApplyCorrections();
    double ChTemperature(int AChannel) const { TKQ6351StateGuard l(FState); return FChTemperature.at(size_t(AChannel - 1)); }
    double ChTempOfs(int AChannel) const { TKQ6351StateGuard l(FState); return FChTempOfsAr.at(size_t(AChannel - 1)); }
    void SetChTempOfs(int AChannel, double Value) { TKQ6351StateGuard l(FState); FChTempOfsAr.at(size_t(AChannel - 1)) = Value; }
    double ChTempRise(int AChannel) const { TKQ6351StateGuard l(FState); return FChTempRiseAr.at(size_t(AChannel - 1)); }
    void SetChTempRise(int AChannel, double Value) { TKQ6351StateGuard l(FState); FChTempRiseAr.at(size_t(AChannel - 1)) = Value; }
    // Sets a channel's temperature directly (the simulation and tests).
    void SetChTemperature(int AChannel, double Value) { TKQ6351StateGuard l(FState); FChTemperature.at(size_t(AChannel - 1)) = Value; }
    bool EnableHWCellDetection() const { TKQ6351StateGuard l(FState); return FEnableHWCellDetection; }
    void SetEnableHWCellDetection(bool Value) { TKQ6351StateGuard l(FState); FEnableHWCellDetection = Value; }
    bool IsRegTempCableSwitched() const { TKQ6351StateGuard l(FState); return FIsRegTempCableSwitched; }
    // Settings: liquid-cell corrections, channel offsets and gains, cell detection.
    void LoadSettings(const TIniFile& IniFile, const QString& ASection);
    void StoreSettings(TIniFile& IniFile, const QString& ASection, bool OnHardware = false) const;

    // --- heating -------------------------------------------------------------
    // The set temperature of a heating never exceeds its maximum: every value
    // (the analyzer's, a restored state's) goes through SetRefTemperature,
    // which limits one above the maximum to it and refuses one that is no
    // number (the held value stays), each with a line in the program log.
    double RefTemperature(THeatings AHeat) const { TKQ6351StateGuard l(FState); return FRefTemperature.at(size_t(AHeat)); }
    void SetRefTemperature(THeatings AHeat, double Value);
    // The highest set temperature of a heating (none until the analyzer sets
    // one); a held set temperature above a new maximum is limited at once.
    double MaxRefTemperature(THeatings AHeat) const { TKQ6351StateGuard l(FState); return FMaxRefTemperature.at(size_t(AHeat)); }
    void SetMaxRefTemperature(THeatings AHeat, double Value);
    bool IsHeating(THeatings AHeat) const { TKQ6351StateGuard l(FState); return FIsHeating.at(size_t(AHeat)); }
    void SetIsHeating(THeatings AHeat, bool Value) { TKQ6351StateGuard l(FState); FIsHeating.at(size_t(AHeat)) = Value; }
    THeatingSet ConnectedHeatings() const { TKQ6351StateGuard l(FState); return FConnectedHeatings; }
    // In simulation, a heating that leaves the set gets both its sensors at 23.3.
    void SetConnectedHeatings(THeatingSet Value);
    uint32_t PWMDuty(THeatingPWMs AHeating) const { TKQ6351StateGuard l(FState); return FPWMDuty.at(size_t(AHeating)); }
    // Heater outputs: duty and period in counts; per mille of PWMPeriod
    // (limited to 0..1000 first).
    void SetPWMDuty(THeatingPWMs AHeating, uint32_t AVal, uint32_t APeriod);
    void SetPWMDutyFreq(THeatingPWMs AHeating, double AVal);
    // One control step of a liquid cell (htSolid and htNone: nothing).
    void HeatingControlUpdate(THeatings ACell);
    bool IsHeatTempStabilzed(THeatings ACell, double ATol) const;
    // The target of the regulation: the set temperature, within its maximum.
    double GetRefTempForControl(THeatings ACell) const { return RefTemperature(ACell); }
    // Solid cell.
    void InitSolidHeating();
    void HeatingSolidCellUpdate();
    void SolidBottomControl();
    void SolidBottomControlCeramic(double actRampValue);
    void SolidBottomControlPlastic();
    void SolidTopControl(double actRampValue);
    void SolidPIDControl();
    double SolidActRampValue() const { TKQ6351StateGuard l(FState); return FSolidActRampValue; }
    double SolidTau() const { TKQ6351StateGuard l(FState); return FSolidTau; }
    double SolidStartTemp() const { TKQ6351StateGuard l(FState); return FSolidStartTemp; }
    // The heating step of the service cycle (after the temperatures were
    // read); AFailed marks the channels 1..4 (index 0..3) whose read failed
    // in this cycle.
    void HeatingStep(const std::array<bool, 4>& AFailed = {});
    uint32_t PWMPeriod() const { TKQ6351StateGuard l(FState); return FPWMPeriod; }
    void SetPWMPeriod(uint32_t Value) { TKQ6351StateGuard l(FState); FPWMPeriod = Value; }
    TSolidMaterials SolidMaterial() const { TKQ6351StateGuard l(FState); return FSolidMaterial; }
    void SetSolidMaterial(TSolidMaterials Value) { TKQ6351StateGuard l(FState); FSolidMaterial = Value; }
    double PID_Top_Kp() const { TKQ6351StateGuard l(FState); return FPID_Top_Kp; }
    void SetPID_Top_Kp(double Value) { TKQ6351StateGuard l(FState); FPID_Top_Kp = Value; }
    double PID_Top_Ki() const { TKQ6351StateGuard l(FState); return FPID_Top_Ki; }
    void SetPID_Top_Ki(double Value) { TKQ6351StateGuard l(FState); FPID_Top_Ki = Value; }
    double PID_Top_Kd() const { TKQ6351StateGuard l(FState); return FPID_Top_Kd; }
    void SetPID_Top_Kd(double Value) { TKQ6351StateGuard l(FState); FPID_Top_Kd = Value; }
    double PID_Top_Integral() const { TKQ6351StateGuard l(FState); return FPID_Top_Integral; }
    void SetPID_Top_Integral(double Value) { TKQ6351StateGuard l(FState); FPID_Top_Integral = Value; }
    double PID_Top_LastError() const { TKQ6351StateGuard l(FState); return FPID_Top_LastError; }
    void SetPID_Top_LastError(double Value) { TKQ6351StateGuard l(FState); FPID_Top_LastError = Value; }
    double PID_Bot_Kp() const { TKQ6351StateGuard l(FState); return FPID_Bot_Kp; }
    void SetPID_Bot_Kp(double Value) { TKQ6351StateGuard l(FState); FPID_Bot_Kp = Value; }
    double PID_Bot_Ki() const { TKQ6351StateGuard l(FState); return FPID_Bot_Ki; }
    void SetPID_Bot_Ki(double Value) { TKQ6351StateGuard l(FState); FPID_Bot_Ki = Value; }
    double PID_Bot_Kd() const { TKQ6351StateGuard l(FState); return FPID_Bot_Kd; }
    void SetPID_Bot_Kd(double Value) { TKQ6351StateGuard l(FState); FPID_Bot_Kd = Value; }
    double PID_Bot_Integral() const { TKQ6351StateGuard l(FState); return FPID_Bot_Integral; }
    void SetPID_Bot_Integral(double Value) { TKQ6351StateGuard l(FState); FPID_Bot_Integral = Value; }
    double PID_Bot_LastError() const { TKQ6351StateGuard l(FState); return FPID_Bot_LastError; }
    void SetPID_Bot_LastError(double Value) { TKQ6351StateGuard l(FState); FPID_Bot_LastError = Value; }

    // --- events --------------------------------------------------------------
    TOLStatusEvent OnStatusChanged;
    TCommEvent OnCommEvent;
    TCommEvent OnCommError;

    TRestoreState FRestoreState;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;
    // One step of the cell-temperature simulation (filled in with the heating
    // control).
    virtual void SimulationStep();
    // Reads the four sensors, applies the corrections and cable checks and
    // steps the heating; true when temperatures were read (filled in with the
    // sensor reading and heating control).
    virtual bool TemperatureStep();

    // Link and service
    TCommIFace* FComDevice = nullptr;
    TKQ6351Timer FTimer;
    mutable TKQ6351StateLock FState;
    bool FIsOpen = false;
    QByteArray FLan2IOVersion;
    bool FDbg = false;
    uint32_t LastReadStatus = 0;
    bool ReadStatusInProc = false;
    bool FForceUpdate = false;
    uint32_t DelayedHVOff = 0;
    uint32_t HeatTicks = 0;
    bool FIsWatchDog = false;
    // Status inputs
    bool FIsEmergency = false;
    bool FIsInterlock1 = false;
    bool FIsInterlock2 = false;
    bool FIsShorted = false;
    bool FIsCurrentTrip = false;
    bool FCurrentTripNotRead = false;
    bool FIsHVOn = false;
    // Outputs
    bool FPowerLED = false;
    bool FOpenACRelay = false;
    bool FACHVRelay = false;
    bool FEnableACOutput = false;
    bool FEnableACCurrentLimit = false;
    bool FDCPositive = false;
    bool FDCNegative = false;
    bool FHVOnLED1 = false;
    bool FHVOnLED2 = false;
    TOLHVSwitch FHVSwitch = olDCShorted;
    // AC source
    double FMaxVoltage = 2500;
    int32_t FDACVoltageSet = 0;
    int32_t FDACVoltage = -1;
    double FDACFrequency = 0;
    // Environment
    double FTemperature = 0;
    double FHumidity = 0;
    // Sensors
    TTemperatureAr FChTemperature{};
    TTemperatureAr FChRawTemperature{};
    TTemperatureAr FChTempOfsAr{};
    TTemperatureAr FChTempRiseAr{};
    TRefTempAr FCorrTempOfsAr{};
    TRefTempAr FCorrTempRiseAr{};
    std::array<uint32_t, 4> FADCValue{};
    bool FEnableHWCellDetection = true;
    bool FIsRegTempCableSwitched = false;
    bool FSimCablesSwitched = false;  // SetSimulatedCablesSwitched
    // Heating
    TRefTempAr FRefTemperature{};
    TRefTempAr FMaxRefTemperature{NoMaxRefTemperature, NoMaxRefTemperature, NoMaxRefTemperature,
                                  NoMaxRefTemperature};
    TIsHeatingAr FIsHeating{};
    THeatingSet FConnectedHeatings;
    std::array<uint32_t, 2> FPWMDuty{};
    uint32_t FPWMPeriod = 5000;
    TSolidMaterials FSolidMaterial = smCommon;
    bool FSolidFirstRound = false;
    double FSolidStartTemp = 0;
    double FSolidTau = 0;
    uint32_t FSolidRampStartTime = 0;
    double FSolidActRampValue = 0;
    double FPID_Top_Kp = 0;
    double FPID_Top_Ki = 0;
    double FPID_Top_Kd = 0;
    double FPID_Top_Integral = 0;
    double FPID_Top_LastError = 0;
    double FPID_Bot_Kp = 0;
    double FPID_Bot_Ki = 0;
    double FPID_Bot_Kd = 0;
    double FPID_Bot_Integral = 0;
    double FPID_Bot_LastError = 0;
    // Simulation
    bool FSimulation = false;

private:
    class TBoxThread;
    // --- own thread ---
    // Called in another thread than the box's own (which then queues or waits).
    bool ForeignThread() const;
    bool OnBoxThread() const;
    // Queues a command for the box's thread (in order).
    void Post(std::function<void()> ACommand);
    // Runs ACall in the box's thread and waits for it, the caller's events
    // running meanwhile (main thread).
    void CallOnBoxThread(const std::function<void()>& ACall);
    template <class R>
    R OnBox(const std::function<R()>& ACall)
    {
        R r{};
        CallOnBoxThread([&] { r = ACall(); });
        return r;
    }
    // The commands queued meanwhile, run at a request of a service cycle or
    // in its waits (not inside a command, an opening or an initialisation).
    void RunQueuedCommands();
    // Runs AWait (a transfer, a delay) with the state lock given up when in
    // the box's own thread.
    void Waiting(const std::function<void()>& AWait);
    void Delay(uint32_t Ms);
    // The box is being closed for good (Close from another thread): no
    // request is asked any more (the commands still go out) and a service
    // cycle ends at once.
    bool Closing() const;
    // The service entry in the box's thread: a cycle, or a reopening.
    void Service();
    // The status and communication events: in the caller's thread, or posted
    // to the main thread from the box's own.
    void Emit(std::function<void()> AEvent);
    void CommError(const QString& Msg);
    void CommEvent(const QString& Msg);
    void StopBoxThread();
    void RunBoxThread();
    // SetHVOff; AsOn: the sequence as with the voltage on, whatever it reads.
    void SwitchOff(bool ResetTrip, bool AsOn);
    void HVOffSequence(bool ResetTrip, bool WasOn);
    // What a switch-off needs to count as gone out: the offs asked before it,
    // no send failed and the connection not lost until it is sent.
    struct TOffMark {
        uint64_t Asked;
        int Failures;
        uint64_t Lost;
    };
    TOffMark OffMark() const { return {FHVOffCount, FSendFailures, FLostCount}; }
    void OffWentOut(const TOffMark& AMark);
    bool HVOffUnsent() const { return FHVOffsSent < FHVOffCount; }
    // The high voltage may be on at the box: it reads on, its relay is set, a
    // switch-on is under way, or an off asked has not gone out.
    bool HVMayBeOn() const { return FIsHVOn || FACHVRelay || FSwitchingOn || HVOffUnsent(); }
    void SendOutputNow(bool Value, const char* SetCmd, const char* ResetCmd);
    std::unique_ptr<TBoxThread> FBoxThread;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    int FNoDrain = 0;              // openings and initialisations take no commands
    bool FInCommand = false;       // a queued command runs
    uint64_t FReconnects = 0;      // connections made anew
    uint64_t FCommandResyncs = 0;  // of these, by a command queued into a block
    uint32_t FLastReconnect = 0;   // tick of the last connection made anew
    bool FReconnected = false;     // a connection was made anew before
    bool FInStepSinceReconnect = false;   // a block answered in step since then

    void Trace(const QString& Line) const;
    bool LinkOpen() const;
    // Opens the link (1 + Retries attempts); true when it is open.
    bool ConnectLink(int Retries);
    // Drops the greeting, reads the identification, initialises the box.
    void InitialiseBox();
    // Reads one line within the time-out and drops it; true when one came.
    bool DropGreeting();
    // A request failed twice: the box is switched off as far as it can be
    // reached, closed, and reopened when the rate limit allows.
    void ConnectionLost();
    // One reopening attempt, at most one per ReconnectIntervalMs.
    bool TryReopen();
    // Makes the connection anew after a request whose reply may still come
    // (the box's state is kept); a box that greets is greeted again. Not
    // again within ReconnectIntervalMs unless the box answered in step since
    // the last one (a block confirmed, no request of it repeated): a box that
    // answers garbage is not reconnected over and over. False when it was not made (the connection
    // stays as it is; the caller's replies count as not read).
    bool Reconnect();
    // Before the link is given up: both heater outputs go to 0 while the
    // link still takes commands (one attempt each, no reply).
    void HeatersOffBeforeClosing();
    // Closes the link after a failed sensor read (heaters off first).
    void GiveUpLink();
    // The box's replies do not say which request they answer: a line sent
    // twice, or late, answers the next request in its place, and every
    // reply after it is one request behind. So a block of requests is
    // followed by the identification request, whose answer differs from
    // every other reply: when what answers it is not the identification (or
    // input came beyond the replies, or the connection was lost), the
    // block's replies are not confirmed as their requests' own.
    bool RepliesConfirmed(uint64_t ABeyondBefore, uint64_t ALostBefore);
    // Runs a block of requests (AExchange) and confirms its replies. A block
    // not confirmed leaves the connection made anew (a line still on its way
    // answers nothing later) and, with ARetry, runs once more. False: the
    // block's readings are not to be used.
    // AExchange returns false when it has no readings to confirm (it failed
    // on its own way); then nothing more is asked.
    bool ConfirmedExchange(const std::function<bool()>& AExchange, bool ARetry = true);
    // One request whose reply is confirmed; false: no reply of its own.
    bool ConfirmedReply(const QByteArray& ACommand, QByteArray& AReply);
    void AfterReconnect();
    void SendOutput(bool Value, const char* SetCmd, const char* ResetCmd);
    // Stores the output state and sends it; a change forces the next status update.
    void SendChangedOutput(bool& AState, bool Value, const char* SetCmd, const char* ResetCmd);
    void SendACS(int32_t DACValue, double AFrequency);
    // Switches off again after a switch-on that could not be completed.
    void AbortHVOn();
    // Drops a reply that came too late for the previous request; true when
    // a complete line of it was dropped.
    bool DiscardOverdueReply();
    // How one converter read ended.
    enum class TConverterRead { Done, Failed, NotReady, LinkLost };
    // One read of a channel: ATemperature in degrees C (0 on a closed link,
    // -333 on any failure). NotReady: the conversion did not become ready;
    // LinkLost: the connection failed or was lost on the way.
    TConverterRead ReadConverterChannel(int AChannel, double& ATemperature);
    void SetRawTemperature(int AChannel, double ARaw);
    void Notify(int32_t AStatus);

    bool FCycleInProc = false;        // OnTimer running
    bool FStatusInProc = false;       // ReadStatus running
    bool FReconnecting = false;
    bool FSwitchingOn = false;        // SetHVOn running
    bool FSwitchingOffLost = false;   // requests are skipped meanwhile
    uint64_t FLostCount = 0;          // connections lost so far
    bool FReopenTried = false;
    bool FWasConnected = false;       // the link has been open before
    uint32_t FLastReopenTry = 0;
    bool FAmbientStarted = false;
    uint32_t FAmbientTicks = 0;
    int FSendFailures = 0;            // sends that failed (checked by SetHVOn)
    std::array<TControlTermSlot, 4> FTermSlots{};   // control-term memory by THeatings
    bool FConverterReinitialised = false;   // set by ADS1256DataReady
    std::array<int, 4> FNotReadyReads{};    // reads in a row whose conversion was not ready, by channel
    bool FInTemperatureStep = false;        // a lost connection waits for the next service call
    // A cell's sensors failed in this cycle (failed read, code 0, implausible).
    bool CellSensorFailed(THeatings ACell, const std::array<bool, 4>& AFailed) const;
    double Term(THeatings ASlot, double ATins, double ATset);
    uint64_t FHVOffCount = 0;         // switch-offs started so far (checked by SetHVOn)
    uint64_t FHVOffsSent = 0;         // the switch-offs asked up to this count have gone out
    int FHVOffsOnWay = 0;             // switch-off sequences queued or under way
    bool FGreets = false;             // the box sent a greeting when it was opened
    bool FReplyTaken = false;         // the last ReceiveStr took a reply (first attempt or repeat)
    uint64_t FInputBeyondReplies = 0; // times input beyond the replies was seen
    uint64_t FRepeats = 0;            // requests repeated after a failed reply
    std::atomic<int> FMainThreadWaits{0};
};

// The box that Update services (the instance opened last; null before).
TKQ6351Device* KQ6351ServicedBox();
