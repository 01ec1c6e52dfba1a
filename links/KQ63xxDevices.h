#pragma once
// The measuring-device interface.
//
// T63xxDeviceAbstract stands for the measuring unit: its AC source (a DAC
// whose amplitude and frequency set the excitation), its reference and test
// current inputs (shunt range and gain per input), the line and power-amplifier
// channels, the operating mode, the high-voltage state and the status flags.
// Every hardware setting has a virtual setter; the device reports back through
// one notification event (OnFWNotify, called directly in the calling thread)
// and one error event (OnError).
//
// An instance of this class itself is the simulated device: every setter only
// stores its value and nothing is sent anywhere. The real units derive from it.
//
// Threads: the capture thread runs the block evaluation, which reads and
// writes ranges, gains and the DAC; the main thread runs the settings and the
// device timer. Scalar properties are atomics, texts sit behind a small lock.
#include "core/KQDData.h"  // TChannelDataArray
#include "core/KQMessages.h"
#include "links/KQ63xxSwitches.h"
#include "platform/Component.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

class TFWRawData;  // one raw-data block of the unit with its lock

// --- enumerations (values in order from 0) ---------------------------------
enum TFWOPMode { opEmergency, opMeasure, opCalOffset, opCalDC, opCalAC };
enum TFWGains { gnGain1, gnGain2, gnGain5, gnGain10 };
enum TFWTrafoSelection { tsOff, ts200V, ts10kV, ts15kV };
enum TFWInstrType { itNone, it6390, it6320, it6360, it6320a };

// Shortest time between two status refreshes of a unit (ms): the status
// query costs several command exchanges.
constexpr uint32_t StatusRefreshInterval = 501;

class T63xxDeviceAbstract;

// Error event: Status is the new error code.
using TFWOnError = std::function<void(T63xxDeviceAbstract* Sender, uint32_t Status)>;
// Notification event: a window-message record (Msg, WParam, LParam, Result).
using TFWNotifyEvent = std::function<void(TMessage& Message)>;

class T63xxDeviceAbstract : public TComponent {
public:
    explicit T63xxDeviceAbstract(TComponent* AOwner = nullptr);
    ~T63xxDeviceAbstract() override;
    QString ClassName() const override { return QStringLiteral("T63xxDeviceAbstract"); }

    // --- published properties -------------------------------------------
    uint32_t ADCFullScale() const { return FADCFullScale; }
    double ADCMaxVolt() const { return FADCMaxVolt; }

    // 1 connect, 2 connected and calibration to check, 4 calibration under
    // way, 0 running; 3, 5 and 6 are steps of TKQGlobal's start-up.
    int32_t StartupState() const { return FStartupState.load(); }
    void SetStartupState(int32_t Value) { FStartupState.store(Value); }

    TFWOPMode OpMode() const { return FOpMode.load(); }
    virtual void SetOpMode(TFWOPMode Value);

    int32_t RangeREF() const { return FRangeREF.load(); }
    virtual void SetRangeREF(int32_t Value);
    int32_t RangeTEST() const { return FRangeTEST.load(); }
    virtual void SetRangeTEST(int32_t Value);

    TFWGains ShuntGainREF() const { return FShuntGainREF.load(); }
    void SetShuntGainREF(TFWGains Value) { FShuntGainREF.store(Value); }
    TFWGains ShuntGainTEST() const { return FShuntGainTEST.load(); }
    void SetShuntGainTEST(TFWGains Value) { FShuntGainTEST.store(Value); }

    TFWGains GainREF() const { return FGainREF.load(); }
    virtual void SetGainREF(TFWGains Value);
    TFWGains GainTEST() const { return FGainTEST.load(); }
    virtual void SetGainTEST(TFWGains Value);
    TFWGains GainPA() const { return FGainPA.load(); }
    virtual void SetGainPA(TFWGains Value);
    TFWGains GainLINE() const { return FGainLINE.load(); }
    virtual void SetGainLINE(TFWGains Value);

    TCapSwitch CapSwitch() const { return FCapSwitch.load(); }
    virtual void SetCapSwitch(TCapSwitch Value);
    TConnection Connection() const { return FConnection.load(); }
    virtual void SetConnection(TConnection Value);

    int32_t TimerUpdateIdle() const { return FTimerUpdateIdle.load(); }
    void SetTimerUpdateIdle(int32_t Value) { FTimerUpdateIdle.store(Value); }

    bool HVOn() const { return FHVOn.load(); }
    virtual void SetHVOn(bool Value);
    TFWTrafoSelection TrafoSelection() const { return FTrafoSelection.load(); }
    virtual void SetTrafoSelection(TFWTrafoSelection Value);

    uint32_t TxChannel() const { return FTxChannel.load(); }
    void SetTxChannel(uint32_t Value) { FTxChannel.store(Value); }
    uint32_t RvChannel() const { return FRvChannel.load(); }
    void SetRvChannel(uint32_t Value) { FRvChannel.store(Value); }
    uint32_t ACSChannel() const { return FACSChannel.load(); }
    void SetACSChannel(uint32_t Value) { FACSChannel.store(Value); }

    TFWInstrType InstrumentType() const { return FInstrumentType.load(); }
    virtual void SetInstrumentType(TFWInstrType Value);

    uint32_t FWSTATUS_2() const { return FFWSTATUS_2.load(); }
    bool HW_OVL_REF() { return GetHW_OVL_REF(); }
    bool HW_OVL_TEST() { return GetHW_OVL_TEST(); }
    double ADCSamplingRate() const { return FADCSamplingRate.load(); }

    uint32_t DACAmplitude() const { return FDACAmplitude.load(); }
    virtual void SetDACAmplitude(uint32_t Value);
    double DACFrequency() const { return FDACFrequency.load(); }
    virtual void SetDACFrequency(double Value);
    double DACVoltageEff() const { return FACSVoltageEff.load(); }
    virtual void SetDACVoltageEff(double Value);
    uint32_t DACFullScale() const { return FDACFullScale.load(); }
    void SetDACFullScale(uint32_t Value) { FDACFullScale.store(Value); }

    // The simulated unit's test current driven from outside: a source beyond
    // the unit (a calibrator) sends this RMS current at this frequency through
    // the reference and the test shunt in series (opposite directions); 0 A:
    // none. The simulation's generator reads it; a real unit measures the
    // current itself.
    double SimExternalCurrent() const { return FSimExtCurrent.load(); }
    double SimExternalFrequency() const { return FSimExtFrequency.load(); }
    void SetSimExternalCurrent(double AmpsRMS, double Frequency)
    {
        FSimExtCurrent.store(std::isfinite(AmpsRMS) ? AmpsRMS : 0.0);
        FSimExtFrequency.store(std::isfinite(Frequency) ? Frequency : 0.0);
    }
    double ACSMaxVoltagePP() const { return FACSMaxVoltagePP; }
    double ACSMaxVoltageEff() const { return FACSMaxVoltageEff; }

    QByteArray DbgSendStr() const;
    void SetDbgSendStr(const QByteArray& Value);
    QByteArray DbgAnswerStr() const;
    void SetDbgAnswerStr(const QByteArray& Value);

    // Events. Assign them before the device is opened; they are called in the
    // thread that raises them.
    TFWOnError OnError;
    TFWNotifyEvent OnFWNotify;

    // --- public properties ------------------------------------------------
    int32_t Error() const { return FError.load(); }
    // Stores the code; a code other than the previous one fires OnError once.
    void SetError(int32_t Value);

    // A range or gain change is settling; reads False again once more than
    // the ranging hold time has passed since it was set.
    bool IsRanging();
    void SetIsRanging(bool Value);

    bool CalibrationDone() const { return FCalibrationDone.load(); }
    void SetCalibrationDone(bool Value) { FCalibrationDone.store(Value); }

    // Tick count of the last status refresh (0: none yet). UpdateStatus of a
    // unit sets it when it starts; a refresh through UpdateStatusIfDue or
    // UpdateStatusOnce sets it again when it ends.
    uint32_t LastStatusUpdate() const { return FLastStatusUpdate.load(); }
    // Refreshes the status when at least MinIntervalMs have passed since the
    // last refresh (or there was none) and no other refresh is under way;
    // true when it ran. Threads that call it at the same time refresh once,
    // and a refresh never starts while another is waiting for the unit.
    bool UpdateStatusIfDue(uint32_t MinIntervalMs);
    // The same without the interval: false only while another refresh runs.
    bool UpdateStatusOnce();
    // Refreshes ended through the two above (each new status once).
    uint32_t StatusRefreshes() const { return FStatusRefreshes.load(); }

    bool CancelIO() const { return FCancelIO.load(); }
    void SetCancelIO(bool Value) { FCancelIO.store(Value); }

    TFWRawData* RawData() const { return FRawData.load(); }
    void SetRawData(TFWRawData* Value) { FRawData.store(Value); }

    HWND TraceWnd() const { return FTraceWnd.load(); }
    void SetTraceWnd(HWND Value) { FTraceWnd.store(Value); }
    HWND MsgWnd() const { return FMsgWnd.load(); }
    void SetMsgWnd(HWND Value) { FMsgWnd.store(Value); }
    HWND ACSTraceWnd() const { return FACSTraceWnd.load(); }
    void SetACSTraceWnd(HWND Value) { FACSTraceWnd.store(Value); }

    bool IsConnected() const { return FIsConnected.load(); }

    uint32_t DeviceStatus() const { return FDeviceStatus.load(); }
    void SetDeviceStatus(uint32_t Value) { FDeviceStatus.store(Value); }
    // Flags decoded from DeviceStatus (bit 0 least significant).
    bool IsPowerOk() const { return StatusBit(0); }
    bool IsWatchDogOn() const { return StatusBit(1); }
    bool IsSafetyOk() const { return StatusBit(4); }
    bool IsEmergencyAlarm() const { return !StatusBit(5); }
    bool IsHandHeldAlarm() const { return !StatusBit(6); }
    bool IsHVGNDAlarm() const { return !StatusBit(7); }
    bool IsHVOn() const { return StatusBit(8); }
    bool IsPWMEnabled() const { return StatusBit(9); }
    bool IsPWMFailed() const { return StatusBit(10); }
    bool IsCBConnected() const { return StatusBit(11); }
    bool IsResIndConnected() const { return StatusBit(12); }

    bool DoLoadDeviceSettings() const { return FDoLoadDeviceSettings.load(); }
    virtual void SetDoLoadDeviceSettings(bool Value);
    bool DoStoreDeviceSettings() const { return FDoStoreDeviceSettings.load(); }
    void SetDoStoreDeviceSettings(bool Value) { FDoStoreDeviceSettings.store(Value); }

    QString DeviceId() const;
    QString FirmwareVersion() const;
    QStringList PCB_EEPROM() const;
    void SetPCB_EEPROM(const QStringList& Value);

    bool HWSettingsFailed() const { return FHWSettingsFailed.load(); }
    void SetHWSettingsFailed(bool Value) { FHWSettingsFailed.store(Value); }

    // --- virtual operations -----------------------------------------------
    virtual bool GetHW_OVL_TEST();
    virtual bool GetHW_OVL_REF();
    virtual bool GetChannelFlag(int AChannel);      // channels 1..4
    virtual bool GetChannelOverload(int AChannel);  // channels 1..4
    virtual void OnTimer(TComponent* Sender);
    virtual void Close();
    virtual void Open();
    virtual void ACSStart();
    virtual void ACSStop();
    virtual void Start();
    virtual void Stop();
    virtual bool IsRunning();
    // True when DACAmplitude exceeds the fraction ALevel of DACFullScale.
    virtual bool IsACSLevelReached(double ALevel);
    virtual void StartMeasurement();
    virtual void StopMeasurement();
    // Re-applies OpMode, GainREF, GainTEST, RangeREF, RangeTEST in this order.
    virtual void SetSettings();
    virtual bool LoadDeviceSettings(const QString& AFileName, bool ForceIt);
    virtual bool StoreDeviceSettings(const QString& AFileName);
    virtual void UpdateStatus();
    virtual void UpdateDbgInfo();
    virtual void LoadSettings(const QString& AFileName);
    virtual void StoreSettings(const QString& AFileName);
    // The same on a settings file open in memory (section: the component
    // name), so that the device's keys go out with the owner's store.
    virtual void LoadSettings(const TIniFile& AIniFile);
    virtual void StoreSettings(TIniFile& AIniFile);
    virtual void WritePCB_EEPROM();
    virtual bool IsHWSettingsRead();
    // Decodes RawData into the channels. The simulated device holds no
    // raw-data block: it leaves ExtData alone and returns False.
    virtual bool ExtractData(TChannelDataArray& ExtData);
    virtual void SetRecordTime(double ARecordTime, double AFastRecordTime);
    // Store range, shunt gain and gain of an input without notification.
    virtual void SetShuntREF(int32_t AShunt, TFWGains AShuntGain, TFWGains AGain);
    virtual void SetShuntTEST(int32_t AShunt, TFWGains AShuntGain, TFWGains AGain);
    virtual void SetDACAmpFreq(uint32_t AnAmplitude, double AFrequency);

    // --- notifications ------------------------------------------------------
    // Calls OnFWNotify with a message record, directly in the calling thread;
    // nothing when it is not assigned.
    void DoFWNotify(uint32_t Msg, WPARAM WParam, LPARAM LParam);
    // wm_DeviceSettingsChanged with WParam 0 and the change code.
    void NotifySettingsChanged(uint32_t Code);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;
    bool StatusBit(int bit) const { return (FDeviceStatus.load() >> bit) & 1u; }
    // Stamps a status refresh now (UpdateStatus at its start, RefreshStatus
    // at its end).
    void MarkStatusUpdate();
    // UpdateStatus unless another refresh runs, and only when MinIntervalMs
    // (when given) have passed since the last.
    bool RefreshStatus(std::optional<uint32_t> MinIntervalMs);

    // Read-only values; a unit sets its own in its constructor.
    uint32_t FADCFullScale = 8388608;   // 2^23
    double FADCMaxVolt = 2.5;
    double FACSMaxVoltagePP = 5.0;
    double FACSMaxVoltageEff = 0.0;      // computed by the constructor

    std::atomic<int32_t> FStartupState{1};
    std::atomic<TFWOPMode> FOpMode{opEmergency};
    std::atomic<int32_t> FRangeREF{0};
    std::atomic<int32_t> FRangeTEST{0};
    std::atomic<TFWGains> FShuntGainREF{gnGain1};
    std::atomic<TFWGains> FShuntGainTEST{gnGain1};
    std::atomic<TFWGains> FGainREF{gnGain1};
    std::atomic<TFWGains> FGainTEST{gnGain1};
    std::atomic<TFWGains> FGainPA{gnGain1};
    std::atomic<TFWGains> FGainLINE{gnGain1};
    std::atomic<TCapSwitch> FCapSwitch{capNone};
    std::atomic<TConnection> FConnection{cnGSTgA_B};
    std::atomic<int32_t> FTimerUpdateIdle{500};
    std::atomic<bool> FHVOn{false};
    std::atomic<TFWTrafoSelection> FTrafoSelection{tsOff};
    std::atomic<uint32_t> FTxChannel{0};
    std::atomic<uint32_t> FRvChannel{0};
    std::atomic<uint32_t> FACSChannel{0};
    std::atomic<TFWInstrType> FInstrumentType{itNone};
    std::atomic<uint32_t> FFWSTATUS_2{0};
    std::atomic<double> FADCSamplingRate{48000.0};
    std::atomic<uint32_t> FDACAmplitude{0};
    std::atomic<double> FDACFrequency{55.0};
    std::atomic<double> FACSVoltageEff{0.0};
    std::atomic<uint32_t> FDACFullScale{0x7FFF};
    std::atomic<double> FSimExtCurrent{0.0};
    std::atomic<double> FSimExtFrequency{0.0};

    std::atomic<int32_t> FError{0};
    std::atomic<bool> FIsRanging{false};
    std::atomic<uint32_t> FIsRangingTicks{0};
    std::atomic<uint32_t> FRangingTicks{500};  // ranging hold time, ms
    std::atomic<bool> FCalibrationDone{false};
    std::atomic<uint32_t> FLastStatusUpdate{0};
    std::atomic<bool> FStatusRefreshBusy{false};
    std::atomic<uint32_t> FStatusRefreshes{0};
    std::atomic<bool> FCancelIO{false};
    std::atomic<TFWRawData*> FRawData{nullptr};
    std::atomic<HWND> FTraceWnd{0};
    std::atomic<HWND> FMsgWnd{0};
    std::atomic<HWND> FACSTraceWnd{0};
    std::atomic<bool> FIsConnected{false};
    std::atomic<uint32_t> FDeviceStatus{0};
    std::atomic<bool> FDoLoadDeviceSettings{false};
    std::atomic<bool> FDoStoreDeviceSettings{false};
    std::atomic<bool> FHWSettingsFailed{false};
    std::atomic<bool> FDoWriteEEPROM{false};   // pending EEPROM write
    std::atomic<int32_t> FRangeLINE{0};
    std::atomic<int32_t> FRangePA{0};

    // Texts; guard every access with FTextLock.
    mutable std::mutex FTextLock;
    QString FDeviceId;
    QString FFirmwareVersion;
    QStringList FPCB_EEPROM;
    QByteArray FDbgSendStr;
    QByteArray FDbgAnswerStr;
};

// The measuring device of the program and the device whose AC source the
// calibration check drives (the same object). Set by TKQGlobal at creation,
// cleared at its destruction.
// Written on the main thread only, before the device's threads start and after
// they have been joined.
extern T63xxDeviceAbstract* MeasDevice;
extern T63xxDeviceAbstract* ACSDevice;
