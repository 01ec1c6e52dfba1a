#pragma once
// The global instrument state of the analyzer.
//
// TKQGlobal is the single application-wide state object: created first,
// before any window, it owns the measuring device and the notification bus,
// loads and stores the settings file, runs the start-up and calibration check
// of the measuring unit, relays the device's notifications and broadcasts
// every change. Windows never poll it: they register on WinMsgList and react
// to the application messages of core/KQMessages.h.
//
// Threads: creation, destruction, settings and the simulation step run on the
// main thread; the device calls WndProc in its own thread (the capture thread
// for raw-data blocks); the status poll is a 300 ms timer thread of its own.
// Start-up steps that show a box, store settings or start a transfer are
// handed to the main thread by a posted request. Texts for the windows
// (error and start-up texts) travel as their own copy in the posted event.
#include "core/LangManager.h"
#include "core/WinMsgList.h"
#include "core/KQMessages.h"
#include "engine/KQMeasValues.h"
#include "engine/KQPwrAmpSuperVision.h"
#include "engine/KQValueFormat.h"
#include "engine/KQ63xxGlobalsComponents.h"
#include "engine/KQ63xxGlobalsProcess.h"
#include "engine/KQ63xxGlobalsSimulation.h"
#include "engine/KQ63xxGlobalsNoise.h"
#include "engine/KQRanges.h"
#include "engine/KQSettingsFile.h"
#include "links/DevPDM470b.h"
#include "links/GPTPrinters.h"
#include "links/KQ63xxDevices.h"
#include "platform/Component.h"
#include "platform/Messages.h"
#include "platform/VirtualKeys.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QObject;
class QTimer;
class TUIData;
class TUIDoubleData;
class TKQgDCalculator;

// Model globals, set by the main block before TKQGlobal is created.
extern QString KQModelName;    // display name of the model ("6350")
extern QString KQModelFolder;  // "6350\"
extern int KQModelCode;        // 6350

enum TKQUserMode { usrNormal, usrExpert };
enum TKQCalibrationMode { calOff, calIntern, calExtern };
// --- settings properties, ranges and regulation ---------------------------
enum TRegulationMode { rmVoltage, rmCurrent };
enum TIIRFilterMode { iir_1Hz, iir0_153Hz };
enum TNoiseDetection { ndStandard, ndMinMax, ndMixedAbove, ndMixedFreqVar };

// What the settings properties, the automatic range and the regulation need
// of the engine parts that come later. Every member may stay empty: the
// supervision then reports "not limited", no alarm and no error; the
// tuning-assistance window is not shown (headless). The noise detection and
// the frequency-variation method are this object's own (FreqVar()).
struct TKQGlobalSeams {
    // Power-amplifier supervision.
    std::function<bool()> PwrAmpIsOn, IsAmplifierCurrentLimit, IsPowerRatioError, IsPowerLimit,
        IsHVVoltageLimit, PwrAmpAlarm;
    std::function<double()> PwrAmpActCurrentLimit;
    std::function<double(double Frequency)> PwrAmpVoltageLimit;
    std::function<void()> PwrAmpReset;
    // Measured-quantity catalogue rebuild (user mode).
    std::function<void()> InitMeasValList;
    // The GUI's tuning-assistance window: created once, then its harmonics
    // settings shown (the settings action).
    std::function<void()> ShowTuningAssistance;
};

// What the object needs from its surroundings; every member may stay empty.
struct TKQGlobalEnvironment {
    // Command-line arguments without the program name. Unset: the arguments
    // of the application object.
    std::optional<QStringList> Arguments;
    // Creates the Ethernet measuring unit owned by owner (used outside
    // simulation). Unset: CreateETHMeasDevice.
    std::function<T63xxDeviceAbstract*(TComponent* owner)> CreateETHDevice;
    // Width of the screen's work area in pixels. Unset: no screen is known
    // and the program does not count as running on the touch screen.
    std::function<int()> WorkAreaWidth;
    // Size of the main window; an invalid size when there is none.
    std::function<QSize()> MainWindowSize;
    // Size of the primary monitor.
    std::function<QSize()> PrimaryScreenSize;
    // Synthetic key stroke (virtual key, shift state, extended flag).
    std::function<void(int VirtualKey, unsigned Shift, bool Extended)> SendKeyStroke;
    // The fundamentals at the reference and the test input (volts) that the
    // calibration check compares. Unset: URefSensorEff1st and
    // UTestSensorEff1st of the working result set.
    std::function<void(double& URef, double& UTest)> CalibrationInputs;
    // Starts or continues the transfer of hardware settings. Unset: the
    // transfer of the calibration file unit.
    std::function<void(bool Reset)> UpdateLoadDeviceSettings;
    // Evaluation of one raw-data block (runs in the capture thread). Unset:
    // the block evaluation of the engine.
    std::function<void(TMessage& Message)> ChFastRawData;
    // The "/DBG" debug window (a GUI hook; unset: none).
    std::function<void()> ShowDebugWindow;
    // Under simulation the object itself reports the end of the start-up
    // once the message loop runs. Off when a start screen reports it.
    bool PostSimStartupFinished = true;
};

// Program texts used here (replaced at every language switch).
struct TKQGlobalTexts {
    QString SCalibrationFailed = QStringLiteral(
        "System is not calibrated !\r\nPlease contact the customer service.");
    QString SCalibrationFailedExpert = QStringLiteral(
        "System is not calibrated !\r\nPlease use internal Calibration.");
    QString SNoCommunicationWithDevice = QStringLiteral(
        "It is not possible to communicate with the Tavin.\r\nPlease connect the Tavin with the computer "
        "by an ethernet cable and switch it on.\r\n\r\nPlease check the IPv4 Settings of the adapter as "
        "well.\r\nThe IP -Address should be set manually to %s\r\nto communicate with the device.");
    QString SErrMsgChangeTrafoSwitch =
        QStringLiteral("To change the Transformer Connection\r\nthe system is switched off.");
    QString SSIFarenheit = QStringLiteral("\u00B0F");
    QString SSaveRawData = QStringLiteral("Save Raw Data");
    QString SNoRawData = QStringLiteral("There are no raw data to save.");
};
// The texts in force (from the program message texts).
TKQGlobalTexts KQGlobalTexts();

// Creates the program's Ethernet measuring unit with the built-in addresses
// of the instrument's network (the default of TKQGlobalEnvironment::CreateETHDevice).
T63xxDeviceAbstract* CreateETHMeasDevice(TComponent* owner);

// Caption hook of the value texts: may change the caption, the font size
// and the inverse-figure flag; runs with no lock held (the result set was
// copied before), so it may take any lock (the settings file's, a result
// set's).
using TOnGetMeasValue = std::function<double(QString& ACaption, TMeasValues AMeasVal, int& FontSize,
                                             int& InvFigure)>;

// State the value texts, the catalogue and the supervision read that other
// units of the engine own; each member may stay empty (the default named).
struct TKQValueSources {
    std::function<int()> ExtTgDDigit;             // 0
    std::function<bool()> DetectorEnabled;        // false: no partial-discharge detector
    // Status of the detector: 0 disconnected, 1 connecting, 2 not calibrated,
    // 3 calibrated; and its IEC and peak charges.
    std::function<int()> DetectorStatus;          // 0
    std::function<double(bool IEC)> DetectorCharge;  // 0
    std::function<int()> NoiseDetection;          // the global state's own when empty
    std::function<bool()> EnableExtAveraging;     // false
    std::function<double()> ActMeasValue;         // UEff of the result set read
    std::function<double()> ActRefValue;          // 1 (a reference is set)
    std::function<bool()> NoSignal;               // the global state's own when empty
    std::function<bool()> IsHVOn;                 // the device's HVOn
    std::function<void()> SetHVOff;               // the device's SetHVOn(false)
    // Active shunt, shunt gain and gain of the reference (false) or test input.
    std::function<void(bool Test, double& Shunt, double& ShuntGain, double& Gain)> ActShunt;
};

// VK_F15 (platform/VirtualKeys.h) is the keep-alive key stroke.

class TKQGlobal : public TComponent {
public:
    explicit TKQGlobal(TComponent* AOwner = nullptr,
                       const TKQGlobalEnvironment& Env = TKQGlobalEnvironment());
    ~TKQGlobal() override;
    QString ClassName() const override { return QStringLiteral("TKQGlobal"); }

    // --- life ------------------------------------------------------------------
    void DataModuleCreate();
    void DataModuleDestroy();

    // --- device notifications ------------------------------------------------
    // Entry of every device notification (the device's OnFWNotify), called in
    // the device's thread; relays everything but wm_DeviceSettingsChanged.
    void WndProc(TMessage& Msg);
    void OnDeviceError(T63xxDeviceAbstract* Sender, uint32_t Status);
    void WMDeviceSettingsChanged(TMessage& Msg);
    // One step of the start-up and calibration check.
    void WMDeviceStartup();
    // Evaluation of one raw-data block (capture thread).
    void WMChFastRawData(TMessage& Msg);
    // One step of the hardware-settings transfer.
    void UpdateLoadDeviceSettings(bool Reset);

    // --- broadcasts ------------------------------------------------------------
    void SettingsChanged(bool Storing, uint16_t LParam);
    void SettingsChangedRemote();
    static QString DbgWMMessage(const TMessage& Msg);

    // --- errors and progress ---------------------------------------------------
    void PostErrorMessage(const QString& AMessage, int32_t LParam);
    QString ErrorMessage() const;
    void SetErrorMessage(const QString& Value);
    void SetErrorMessageFatal(const QString& Value);
    QString StartupMessage() const;
    void SetStartupMessage(const QString& Value);
    void DebugText(const QString& Text);

    // --- timers ------------------------------------------------------------------
    void SimTimerTimer();
    bool SimTimerEnabled() const;
    void SetSimTimerEnabled(bool Value);
    // Simulates the measuring unit from now on (a switch read after the
    // creation, such as the analyzer's own): the status poll ends and the
    // simulated blocks start as they do for "/SIM" at the creation.
    void StartUnitSimulation();
    bool StatusPollRunning() const { return FPollThread.joinable(); }
    // The status poll's thread runs and refreshes the connected unit's
    // status: a block evaluation then never waits for the unit's replies
    // (it reacts to each status the poll brought, DoUpdateStatus).
    bool StatusPollServesUnit() const;
    // Body of the 300 ms status poll.
    static void StatusPollTimerProc();
    // Installs the idle hook (once); each idle pass of the main thread
    // increments IdleCount.
    void InstallIdleHook();
    void ApplicationIdle();

    // --- window-size queries and keep-alive --------------------------------------
    bool RunOnTouchScreen() const;
    bool IsFullScreenSize();
    void UpdateCyclicKeyStroke();

    // --- settings used here -------------------------------------------------------
    bool LoadSettings(bool CreateMQRVFolders);
    bool StoreSettings();
    // "Save Raw Data": asks for a file ("RawData.csv" made unique, filter
    // "*.csv") through the dialog service. The Ethernet unit's sample
    // channels (UIData) go out as a text table; another device's raw-data
    // block as the dump pair with a companion ".cfg" (section "Settings":
    // "Cn", "Ref.ShuntIdx", "Ref.GainIdx", "Test.ShuntIdx", "Test.GainIdx").
    // A device without a block writes nothing and says so. True when a file
    // was written; failures are shown with the file name.
    bool SaveRawData();
    bool CheckCFGFile(bool CheckRefComponent);
    void ApplyHWOverrides();

    TFWOPMode OpMode() const;
    void SetOpMode(TFWOPMode Value);
    TCapSwitch NominalCapSwitch() const { return FNominalCapSwitch.load(); }
    void SetNominalCapSwitch(TCapSwitch Value);
    bool IsMeasuringStopped() const { return FIsMeasuringStopped.load(); }
    // A hold for a while (a dialog, a screenshot); its release ends an
    // operator's hold too.
    void SetIsMeasuringStopped(bool Value);
    // The service mode's "Hold", set on purpose: what it holds stays fresh
    // while the blocks come (ResultsState).
    void SetOperatorHold(bool Value);
    bool EnableAutoRange() const { return FEnableAutoRange.load(); }
    void SetEnableAutoRange(bool Value);
    double ACSourceFrequency() const { return FACSourceFrequency.load(); }
    void SetACSourceFrequencyField(double Value) { FACSourceFrequency.store(Value); }
    double CalFrequency() const { return FCalFrequency.load(); }
    void SetCalFrequency(double Value) { FCalFrequency.store(Value); }
    int32_t Language() const { return FLanguage; }
    void SetLanguage(int32_t Value);
    // The translation manager (owned): language folder "Language/" below the
    // program folder, title KQApplicationTitle().
    TLangManager* LM = nullptr;
    bool ExpertMode() const { return UserMode == usrExpert; }
    bool Is6390Family() const { return KQModel == 6390 || KQModel == 6391; }
    bool SetupCFGIsValid() const { return FSetupCFGIsValid.load(); }

    void DetectCmdLineParams();
    bool DetectModel();
    void SetDeviceModel();

    // --- measured-quantity catalogue and value texts (KQ63xxGlobalsValues.cpp) ------
    bool CreateDefaultMeasValList(std::unique_ptr<TMeasValList>& AList);
    bool CreateDefaultMicroValList(std::unique_ptr<TMeasValList>& AList);
    void InitMeasValList();
    void FreeMeasValList();
    void AssignMVListSpaceLess();
    int GetMeasValueIdx(TMeasValues AMeasVal) const;
    int GetMeasValueIdx(const QString& AMeasValTitle) const;
    QString GetMeasValueStr(const QString& MeasValTitle, double r, const QString& ADefault, bool KillZeros);
    // Frees the catalogue, rebuilds it and broadcasts lpUserModeChanged.
    void SetUserMode(TKQUserMode Value);
    TKQFormatMode FormatMode() const;
    QString ShowVal(double Value, double Resolution, double MinValue, const QString& SUnit, bool& IsUpper) const;
    QString ShowCurr(double Value, int& FontSize, bool& IsUpper) const;
    QString ShowVolt(double Value, int& FontSize, bool& IsUpper, double MinVal) const;
    QString ShowCap(double Value, const QString& SUnit, int& FontSize, bool& IsUpper) const;
    QString ShowPwr(double Value, const QString& SUnit, int& FontSize, bool& IsUpper) const;
    QString ShowTg(double Value, const QString& SUnit, int& FontSize) const;
    // The text of a value the caller supplies.
    QString GetMeasValue(double Value, TMeasValues AMeasVal);
    // Value and caption of a quantity from the current result set; a
    // quantity of the unit's results that is not fresh (MeasValueFresh)
    // reads " -- " and 0. The set is copied under its lock; the texts and
    // OnGetMeasValue run after the lock is released.
    double GetMeasValue(QString& ACaption, TMeasValues AMeasVal, int& FontSize, int& InvFigure);

    // --- freshness of the unit's results (KQ63xxGlobalsValues.cpp) -----------------
    // Fresh is the age of the values that would be read: a block of the unit
    // came into the evaluation within FreshResultsMs, and the copied set was
    // refreshed from one within FreshResultsMs. The copy may be held for a
    // moment (a range switch) and still be fresh; held longer (the measuring
    // stopped by a dialog, a run of switches), its values are of before,
    // whatever blocks come meanwhile. Only the operator's own hold of the
    // service mode (SetOperatorHold) keeps what it holds (the main window
    // ends it when the service mode is left). Before the first block the set
    // holds nothing measured: it is not fresh. Every reader of the unit's
    // values goes through here: the caption form of GetMeasValue (the
    // displays, a recording, a controller's values) and a run's kept results.
    static constexpr uint32_t FreshResultsMs = 3000;
    enum class TResultsState { Fresh, NoBlocks, Held };
    TResultsState ResultsState() const;
    bool ResultsFresh() const { return ResultsState() == TResultsState::Fresh; }
    // What the alarm line and a run say while the results are not fresh:
    // NoResultsText without blocks, HeldResultsText for a copy held too long;
    // empty while they are fresh.
    QString NoResultsReason() const;
    static QString NoResultsText() { return QStringLiteral("6350 sends no values."); }
    static QString HeldResultsText() { return QStringLiteral("Measuring held, the values are not current."); }
    // A quantity of the unit's results (not a temperature, the humidity, a
    // setting, the clock or the partial-discharge client).
    static bool IsUnitResult(TMeasValues AMeasVal);
    // Whether the caption form may show the quantity as measured now.
    bool MeasValueFresh(TMeasValues AMeasVal) const { return !IsUnitResult(AMeasVal) || ResultsFresh(); }
    // Stamps a block's arrival at the evaluation (any thread).
    void NoteBlockArrived();
    QString GetExtAccuracyLbl() const { return ::GetExtAccuracyLbl(); }
    QString GetNoiseDetection() const;
    double Cn() const;
    // The power-amplifier supervision's step (6390 family).
    void UpdatePowerAmpSuperVision();
    TPwrAmpInputs PowerAmpInputs();

    std::unique_ptr<TMeasValList> MeasValList;
    std::unique_ptr<QStringList> MVListSpaceLess;
    int32_t MeasUEffIdx = -1;
    int32_t MeasIEffIdx = -1;
    std::array<std::atomic<bool>, MeasValuesCount> MeasUpper{};
    TOnGetMeasValue OnGetMeasValue;
    TKQValueSources ValueSources;
    std::unique_ptr<TKQPwrAmpSuperVision> PowerAmpSuperVision;
    // Model name as registered in the calibration file, and its row in the
    // model list (a blank name counts as row 3; -1 when not listed).
    QString KQModelRegStr;
    int ModelListPosition() const;
    bool IsHighPrecision() const { return KQModel == 6360 || KQModel == 6361 || KQModel == 16323 || KQModel == 6350; }
    // --- end of the catalogue and value texts -----------------------------------------

    // --- command line, model, calibration file and hardware-settings transfer -------
    // (KQ63xxGlobalsCalibration.cpp)
    void DetectSWVersion(bool WithName);
    void SetKQModelAndSettings(const QString& AModel);
    QString GetModelStr(int ACode) const;
    bool CheckValidModel() const;
    double SWVersionVal() const;  // of the settings file's version text
    // Reads the calibration file and applies its model; IsSerialNrMismatch.
    bool ReadCalibrationFile();
    // Writes the calibration file (beside the old one, then renamed) and
    // sends it to the unit.
    void StoreCalibrationSettings();
    // The present settings become the factory copy (".ori"); then the
    // calibration file is written and sent to the unit, the model detected
    // again and the hardware settings taken from the unit again. Without
    // write access the no-access message is shown and nothing is stored
    // (false).
    bool SaveToFactorySettings();
    // Whether SaveToFactorySettings may write (no message).
    bool CanSaveToFactorySettings() const { return SettingsFile.FactoryCopyWritable(); }
    // The factory copy (".ori") into the program: the calculation records
    // and the capacitor switch from it, then every window is told to load
    // its settings again (1452, posted). False, and nothing after the load,
    // when the settings file reports the load failed.
    bool LoadFromFactorySettings();
    enum TResetSensorMode { rsAll, rsOnlyShunts, rsOnlyGains };
    // rsAll builds Ref and Test with the model's default tables; the other
    // modes forget the calibration factors of every shunt or gain stage.
    void DefaultSensorValues(TResetSensorMode Mode = rsAll, bool LoadDefault = false);
    bool CheckCalibrated() const;
    // The transfer step on the main thread (what UpdateLoadDeviceSettings
    // runs there or posts from other threads); True when it ended a transfer.
    bool UpdateLoadDeviceSettingsStep(bool Reset);
    int LoadDeviceSettingsState() const { return FLoadState; }
    void LoadDeviceSettingsEvaluation(T63xxDeviceAbstract* dev);  // state 3
    // The status update's transfer step: a request to the main thread, at
    // most one per status update (501 ms).
    void StatusUpdateTransferStep();

    // The current-input range models Ref and Test as far as the calibration
    // file needs them; each member may stay empty.
    // Replacements of the range models' part (empty: Ref and Test).
    struct TRangeModelHooks {
        std::function<void(const TIniFile& Ini)> LoadSensors;  // "RefSensor", "TestSensor"
        std::function<void(TIniFile& Ini)> StoreSensors;
        std::function<void(TResetSensorMode Mode, bool Tables)> DefaultSensors;
        std::function<bool()> Calibrated;  // none of the four gain factors is exactly 1
    } RangeModels;
    std::function<void(const QString& FileName)> OnLoadHWSettings, OnStoreHWSettings;

    QStringList KQModelList;
    QString KQModelStr;
    QString SWVersion;
    QString HelpFile;
    QString KQVersionCaption;
    bool DbgAutoRange = false, DbgAutoVoltage = false, BuildLanguages = false;
    std::atomic<bool> NoHWSettings{false};
    bool IsTavin() const { return Is6390Family(); }
    bool Is6360() const { return KQModel == 6360 || KQModel == 6361; }
    bool Is6323() const { return KQModel == 6323 || KQModel == 16323; }
    bool Is6320() const { return KQModel == 6320 || KQModel == 6321 || KQModel == 6322; }
    bool Is6338() const { return KQModel == 6338; }
    bool IsOilTester() const { return KQModel == 6350; }
    // --- end of the command line and calibration file ----------------------------------

    // --- fields --------------------------------------------------------------------
    TKQSettings Settings;          // values of the settings file
    TKQSettingsFile SettingsFile;  // their file
    TKQGlobalEnvironment Env;

    std::atomic<TWinMsgList*> WinMsgList{nullptr};  // the notification bus
    std::unique_ptr<TUIData> UIRawData;              // integer sample channels
    std::unique_ptr<TUIDoubleData> UIData;           // sample channels as doubles
    std::unique_ptr<TKQgDCalculator> KQgDCalc;       // C and tan delta calculator
    std::atomic<int32_t> IdleCount{-1};
    uint32_t TimerID = 0;  // 1 while the status-poll timer runs
    std::atomic<bool> IsFatalErrorMsg{false};
    QChar SystemDecimalSeparator;
    double FullSizeWidthRatio = 1.0;
    double FullSizeHeightRatio = 1.0;
    std::atomic<bool> IsHWLoadingFinished{false};
    std::atomic<bool> IsSerialNrMismatch{false};
    std::atomic<bool> NoCalibration{false};
    bool Simulation = false;
    bool IsETHDevice = false;
    bool InService = false;
    bool UseDefaultFile = false;
    TKQUserMode UserMode = usrNormal;
    int KQModel = 0;
    int KQModelCFG = 0;
    std::atomic<uint32_t> LastMixedCalc{0};  // tick of the last successful mixed calculation
    QString UserPWD;
    double ACSourceLevel = 0.99;
    // Shared with the capture thread (the no-signal check reads them).
    std::atomic<bool> DiscardNoSignalMsgCn{false}, DiscardNoSignalMsgCx{false}, DiscardTrafoSwitchMsg{false},
        DiscardAccuracyMsg{false}, DiscardACSLevelReached{false};
    std::atomic<bool> SimInterference{false};
    std::atomic<double> SimInterferenceFrequency{50}, SimInterferenceNPath{0}, SimInterferenceXPath{0};

    // Values of the last start-up step (for the windows and tests).
    double CalDifference() const { return FCalDiff.load(); }

    // --- raw-data block processing (KQ63xxGlobalsProcess.cpp) ------------------------
    // Evaluates the block in RawData/ExtractedData; always True.
    bool DoProcessData();
    // True on the thread that is evaluating a block of this object (inside
    // WMChFastRawData or DoProcessData).
    bool IsEvaluatingThread() const;
    // Copies the working results and the extracted channels for the views.
    void DoCopyKQResults();
    // Creates or resizes the channel buffers (the copies in place).
    void CreateExtractedData();
    void FreeExtractedData();
    // The calculation records: written on the main thread under a small lock,
    // read by the evaluation as one snapshot per block.
    TCalcSettings CalcSettings() const;
    void SetCalcSettings(const TCalcSettings& Value);
    TCalcOptRec CalcOptions() const;
    void SetCalcOptions(const TCalcOptRec& Value);
    // The block's snapshot: both records and the settings record.
    TKQBlockContext CalcRecords();
    // The records' fields kept in the settings file (window, reference
    // capacitors, capacitor switch, ADC offset, frequency search) from
    // Settings; called after the settings are loaded.
    void CalcRecordsFromSettings();
    // Result of the last automatic-range step.
    bool IsRanging() const { return FIsRanging.load(); }

    // --- component calculation (KQ63xxGlobalsComponents) ----------------------------
    // The calculation into AResults with the inputs the evaluation filled for
    // the present block (FillComponentInputs); runs under the working result
    // set's lock. The form with the block (the evaluation's hook) also hands
    // the fields the calculation writes (RefGain, TestGain, RefShunt,
    // TestShunt, cTestFreq) back to the block's records and to this object's.
    bool CalcComponents(TKQResultsExt& AResults, bool CalcMixed);
    bool CalcComponents(TKQResultsExt& AResults, bool CalcMixed, TKQBlockContext& Block);
    bool CalcComponentsBase(TKQResultsExt& AResults, double AnAngle);
    bool CalcPhiSensor(long double URefRe, long double URefIm, long double UTestRe, long double UTestIm);
    // Fills Components.In (and its pointers) for one block from the block's
    // snapshot and the state of the instrument.
    void FillComponentInputs(TKQBlockContext& Block);
    // The block's data are usable: the device is not ranging. Called once
    // per block (the overflow supervision comes with the range selection).
    bool DataValid();
    // Interference voltage across Cn (V), from the reference path's noise
    // report of the working result set; 0 without one.
    double InterferenceRefUEff() const;
    // A calibration mode is active.
    bool IsCalibrating() const { return CalibrationMode.load() != calOff; }

    // --- source-voltage reconstruction (KQ63xxGlobalsLamda.cpp) --------------------
    // Rebuilds KQResults' TimeSignal_Un from the odd harmonics of the
    // reference input passed back through the network; Values.UPeakSqrt2 is
    // its peak. Runs in the evaluating thread under KQResults' lock; always False.
    bool CalcLamdaValues(const TCalcSettings& ACalcSettings, TUIDoubleData* AUIData);
    // Copies the time signals into channels 4 to 6 of ExtractedData.
    void AddLamdaValues();
    // Rising-edge trigger of channel Index with hysteresis (counts); True once
    // per block, the caller stores the sample index in TrgPos.
    bool CheckTrigger(int32_t Index, int32_t Value, int32_t Hysteresis);

    // --- simulated raw data (KQ63xxGlobalsSimulation.cpp) ---------------------------
    // Fills channels 0 to 3 of ExtractedData and UIData with the next block of
    // the simulated test object (main thread, while the simulation timer runs).
    void CreateSimulatedBlock();
    // Adds the simulated interference to channels 0 and 1 of a measured block
    // (the evaluating thread, all channels locked).
    void AddSimulatedInterference(TChannelDataArray& Channels);
    // At the start of the simulation: the device follow-up as a unit's first
    // notification would run it (capacitor switch and source by model),
    // which also generates the first block. The voltage follows the set
    // points (RefACVoltage, SetHVOn/SetHVOff) and the regulation's state
    // (ActRefValue, WasStabilized, SimADCCorrection).
    void StartSimulation();
    double SimSampleCount = 0;           // generator's running sample (main thread)
    double SimOffset = 0;                // present voltage error of the simulation
    double InterferenceSampleCount = 0;  // AddSimulatedInterference's running sample

    // --- noise detection and mixed evaluation (KQ63xxGlobalsNoise.cpp) -------------
    // Automatic choice of the detection mode (6390 family, once per block); False.
    bool SelectNoiseDetection();
    // Noise measurement with the high voltage off and the internal source; False.
    // The forms with the records take them (and the settings' lock) first;
    // the forms with a block's snapshot run inside an evaluation.
    bool DoNoiseReduction(const TCalcSettings& ACalcSettings, TUIDoubleData* AUIData);
    bool DoNoiseReduction(const TKQBlockContext& Block, TUIDoubleData* AUIData);
    void DoCalcSignalNoiseRatio(TCalcSettings ACalcSettings, TUIDoubleData* AUIData);
    void DoCalcSignalNoiseRatio(const TKQBlockContext& Block, TUIDoubleData* AUIData);
    bool CheckNoiseReduction();
    void NoiseReset(TNoiseResetMode Mode);
    // ResetAverages, ResetDetection and NoiseReset take KQResults' lock (see
    // the state queries below): the main thread calls them while the
    // evaluation uses the same averages.
    // The mixed evaluation of one block (in place of the component
    // calculation); the block's records, or this object's when none is given.
    bool CalcMixedData();
    bool CalcMixedData(const TKQBlockContext& Block);
    void AddMixedPhase(TRunningAverage& Avg, double PhaseShift);
    void SetNANResults(TKQResultsExt& AResults);
    bool OnNoiseCalibration() const { return false; }
    void DoU2Integrate() {}
    double InterferenceTestUEff() const;
    bool NoSignal() const;
    // The frequency-variation method, or the null object while it is absent.
    TKQFreqVariationBase& FreqVar() const;
    std::atomic<TNoiseState> NoiseState{nsOnlineOn};
    std::atomic<bool> InFreqVarRange{false};
    std::atomic<bool> EnableNoiseReductionUST{true};
    std::atomic<bool> EnableNoiseReductionGST{true};
    std::atomic<double> PhaseShiftCorrection{0};
    std::unique_ptr<TKQFreqVariationBase> FreqVariation;  // set by its window; empty at start
    // Hands the method over (or takes it back with nullptr) under KQResults'
    // lock, which every step of the evaluation holds while it uses it.
    std::unique_ptr<TKQFreqVariationBase> SetFreqVariation(std::unique_ptr<TKQFreqVariationBase> Value);

    TChannelDataArray ExtractedData;      // 7 channels, filled by the device for every block
    TChannelDataArray CopyExtractedData;  // their copy, read by the views under each channel's lock
    std::unique_ptr<TFWRawData> RawData;  // copy of the last raw-data block
    // The working result set, the mixed evaluation's and the copy for the
    // views (created by CreateResultSets).
    std::unique_ptr<TKQResultsExt> KQResults, MixedResults, CopyKQResults;
    // The values of the copy, read under its lock (empty without the copy).
    RKQgDResults CopiedValues() const;
    std::atomic<uint32_t> CycleTime{0};    // ms from the previous block's end to this block
    std::atomic<uint32_t> NrOfTotMeas{0};  // blocks evaluated since start
    std::atomic<bool> ProcessDataValid{false};
    TKQProcessHooks ProcessHooks;          // set before the device is opened
    TKQComponentCalc Components;           // the component calculation of every block
    // The partial-discharge detector client and its link ("470b"; localhost,
    // port 12352). It polls on a worker of its own; the block evaluation
    // copies its latest values into KQResults.
    std::unique_ptr<TLANDevice> PDLink;
    std::unique_ptr<TDevicePDM470b> PDDevice;
    // The serial panel printer, made with the data module; its port comes
    // from [Printer] "ComPort" and it is opened once the model is known
    // (OpenLinePrinter).
    std::unique_ptr<TGPTPrinter> LinePrinter;
    void OpenLinePrinter();
    // The detector exists and is enabled (the catalogue lists its values then).
    bool PDDeviceEnabled() const;

    // Detection modes and signal flags that the calculations read (written on
    // the main thread, read by the evaluation). Their setters with the
    // restarts and broadcasts come with the settings properties.
    std::atomic<bool> IsDetectPhiSensorMixed{false};
    std::atomic<bool> IsDetectPhiSensorMixedAbove{false};
    std::atomic<bool> IsDetectPhiSensorMinMax{false};
    std::atomic<bool> IsDetectPhiSensorIIR{false};
    std::atomic<bool> IsDetectPhiSensorFreqVariation{false};
    std::atomic<bool> ContPhiSensor{false};
    std::atomic<bool> MinMaxCalcPerPeriod{false};
    std::atomic<bool> FreqFromTestSensor{false};
    std::atomic<bool> InverseSignal{false};
    std::atomic<TKQCalibrationMode> CalibrationMode{calOff};

    // =====================================================================
    // Settings properties, current-input ranges, set points and regulation
    // (KQ63xxGlobalsSettings.cpp, KQ63xxGlobalsRanges.cpp,
    // KQ63xxGlobalsRegulation.cpp). Values kept in the settings file live in
    // Settings (changed under SettingsFile.Lock()); values that the capture
    // thread shares with the setters are atomics here. Setters broadcast
    // only on a real change.
    TKQGlobalSeams Seams;

    // --- range models (Ref: "RefSensor", Test: "TestSensor") ----------------
    std::unique_ptr<TCurrentSensor> Ref, Test;
    // Serialises the capture thread's and the main thread's use of Ref and
    // Test. Taken after a result set's lock, never before one; nothing else
    // is taken under it.
    std::recursive_mutex& RangeLock() const { return FRangeLock; }
    // Both inputs from or into their sections of a file of their own (the
    // calibration file); the store writes the file out.
    void LoadRangeModels(const QString& FileName);
    // Builds Ref and Test with the model's default tables (Tables, or when
    // they do not exist yet).
    void DefaultRangeModels(bool Tables);
    // "RefSensor" and "TestSensor" of the calibration file (or the hooks).
    void LoadSensorSections(const TIniFile& Ini);
    void StoreSensorSections(TIniFile& Ini);
    bool StoreRangeModels(const QString& FileName);
    // The factors the files keep while a calibration's new ones wait to be
    // accepted (the service calibration frame sets them): every write of the
    // settings file, its factory copy and the calibration file takes these
    // instead of the inputs' own, so that the next start finds the factors
    // of before the calibration whenever the program ends. An empty list
    // leaves its elements to the inputs; no CalFrequency leaves the
    // calibration frequency to the engine's.
    struct TKeptFactors {
        struct TElement {
            double GainFact = 1;
            double Phase = 0;
            double PhaseExt = 0;
        };
        using TList = std::vector<TElement>;
        std::array<TList, 2> Shunts, Gains;  // [0] Ref, [1] Test
        std::optional<double> CalFrequency;
    };
    void SetKeptFactors(TKeptFactors Value);
    std::atomic<bool> AutoRangeSave{false};
    // Within its scope, ReadSettings on this thread returns S (the block's
    // snapshot), so nothing under a result set's lock takes the settings lock.
    class TSettingsSnapshotScope {
    public:
        TSettingsSnapshotScope(const TKQGlobal& G, const TKQSettings& S);
        ~TSettingsSnapshotScope();
        TSettingsSnapshotScope(const TSettingsSnapshotScope&) = delete;
        TSettingsSnapshotScope& operator=(const TSettingsSnapshotScope&) = delete;
    private:
        const void* FPrevOwner;
        const TKQSettings* FPrev;
    };
    // The active ranges of both inputs as the component calculation reads
    // them; the gain stages first follow the device's gain codes.
    void SelectGainStages(TCurrentInputRange& ARef, TCurrentInputRange& ATest);

    // --- automatic range ------------------------------------------------------
    bool DoAutoRange();
    bool SetHWRanges(int ARefShuntIdx, int ARefGainIdx, int ATestShuntIdx, int ATestGainIdx, bool ForceIt);
    void UpdateHWRanges();
    void ResetAutoRange(uint32_t Times);
    // The overflow reaction of the status update (its first part).
    void DoOverflowReaction();
    std::atomic<bool> NoSignalCn{true}, NoSignalCx{true};
    std::atomic<bool> DebugAutoRange{false}, DebugAutoVoltage{false};
    std::atomic<uint32_t> AutoRangeTicks{0};
    QString DbgAutoRangeStr() const;
    QString DbgAutoVoltageStr() const;
    // State of the range selection between blocks (capture thread).
    struct TAutoRangeState {
        double RefADCPeak = -1.7e308, TestADCPeak = -1.7e308;
        int32_t SettleCount = 0, RefLowCount = 0, TestLowCount = 0, LowCountLimit = 2;
        double TestPeakFactor = 1.0;
        uint32_t OverflowStartTicks = 0;
    } AutoRangeState;

    // --- state queries --------------------------------------------------------
    bool IsAlarm(bool WithPowerAlarm);
    bool IsSoftAlarm() const { return false; }
    bool IsMeasuring() const { return OpMode() == opMeasure; }
    bool IsDC() const { return false; }
    bool IsFahrenheidt() const;
    static bool IsUSTConnection(TConnection AConnection);
    bool IsOverflowRef();
    bool IsOverflowTest();
    bool IsOverflow() { return IsOverflowRef() || IsOverflowTest(); }
    bool IsOverRangeRef();
    bool IsOverRangeTest();
    bool IsOverRange() { return IsOverRangeRef() || IsOverRangeTest(); }
    bool IsMeasuringAccurate();
    double GetRefCapacitor() const;
    // Noise-detection queries on the working result set (its lock is taken).
    bool HasFrequency();
    bool HasInterference();
    bool HasInterferenceTest();
    bool HasInterferenceRef();
    void ResetAverages(bool RedAccuracy);
    void ResetDetection();

    // --- settings properties ----------------------------------------------------
    double MaxACVoltage() const;
    void SetMaxACVoltage(double Value);
    double UserMaxACVoltage() const;
    void SetUserMaxACVoltage(double Value);
    double ActMaxACVoltage() const;
    double MaxSystemACVoltage() const;
    void SetMaxSystemACVoltage(double Value);
    double MaxSystemACCurrent() const;
    double MaxACCurrent() const { return FMaxACCurrent.load(); }
    void SetMaxACCurrent(double Value) { FMaxACCurrent.store(Value); }
    TFWTrafoSelection TrafoSelection() const;
    void SetTrafoSelection(TFWTrafoSelection Value);
    double MaxTrafoACVoltage() const { return FMaxTrafoACVoltage.load(); }
    bool ExternalACSource() const;
    void SetExternalACSource(bool Value);
    TRegulationMode RegulationMode() const { return FRegulationMode.load(); }
    void SetRegulationMode(TRegulationMode Value);
    bool IsAutoVoltageActive() const { return FIsAutoVoltageActive.load(); }
    void SetIsAutoVoltageActive(bool Value);
    bool AutoVoltageEnabled() const;
    void SetAutoVoltageEnabled(bool Value);
    TKQUserMode GetUserMode() const { return UserMode; }
    TIIRFilterMode IIRFilter() const { return FIIRFilter.load(); }
    void SetIIRFilter(TIIRFilterMode Value);
    QString IIRFilterName() const;
    TNoiseDetection NoiseDetection() const { return FNoiseDetection.load(); }
    void SetNoiseDetection(TNoiseDetection Value);
    void SetIsDetectPhiSensorIIR(bool Value);
    void SetIsDetectPhiSensorMinMax(bool Value);
    void SetIsDetectPhiSensorMixed(bool Value);
    void SetIsDetectPhiSensorMixedAbove(bool Value);
    void SetIsDetectPhiSensorFreqVariation(bool Value);
    bool IsDetectPhiSensorStandard() const;
    void SetMinMaxCalcPerPeriod(bool Value);
    void SetContPhiSensor(bool Value);
    void SetFreqFromTestSensor(bool Value);
    void SetHWSettingsFromDisk(bool Value);
    void SetCalibrationMode(TKQCalibrationMode Value);
    void SetSimInterference(bool Value);
    void SetSimInterferenceFrequency(double Value);
    void SetSimInterferenceNPath(double Value);
    void SetSimInterferenceXPath(double Value);
    // Simulated test object: stored, then the simulated signal is generated
    // again (the phase also restarts the averages).
    void SetSimPhi(double Value);
    void SetSimCapacitance(double Value);
    void SetSimInductance(double Value);
    bool SimHarmonics() const { return FSimHarmonics.load(); }
    void SetSimHarmonics(bool Value);
    void SetSimIsInductance(bool Value);
    void SetSimFreqVariation(bool Value);
    void SetDoubleIntegrator(bool Value);
    // The weights of the odd harmonics 1, 3, ..., 15 in the source-voltage
    // reconstruction (1.0 = 100 %; kept in [PkScaling]). Written under the
    // settings' lock; a block reads them once, from its settings snapshot.
    std::array<double, 8> HarmonicScales() const;
    void SetHarmonicScales(const std::array<double, 8>& Value);
    bool IsCBConnected() const;
    void SetIsCBConnected(bool Value) { FIsCBConnected.store(Value); }
    std::atomic<bool> AllowFrequencyVariation{true};
    std::atomic<bool> AutoDetectNoiseReduction{true};
    std::atomic<bool> ResetMixedBuffer{false};
    // The high-voltage state update after every block; the state.
    bool UpdateHVState();

    // --- set points and instrument status ---------------------------------------
    double RefACVoltage() const { return FRefACVoltage.load(); }
    void SetRefACVoltage(double Value) { FRefACVoltage.store(Value); }
    double RefACCurrent() const { return FRefACCurrent.load(); }
    void SetRefACCurrent(double Value) { FRefACCurrent.store(Value); }
    double GetDACValue(double ACValue);
    double GetADCValue(double ACValue);
    double GetDACFrequency();
    double ActMeasValue();
    double ActRefValue();
    bool SetACVoltage(double AValue, bool AdjustRef);
    bool SetACCurrent(double AValue, bool AdjustRef);
    void SetACSourceFrequency(double Value);
    void SetACFrequencyDirect(double Value, bool ReduceVoltage, bool ForceIt);
    void SetHVOn();
    void SetHVOff();
    bool IsHVOn() const { return FIsHVOn.load(); }
    bool IsPendingHVOff() const { return FIsPendingHVOff.load(); }
    // A switch-off under way makes another SetHVOff return at once, the
    // voltage left on. Tests hold it to have a switch-off that does not take
    // (as a box or link that keeps reporting the voltage on).
    void HoldHVOffBusyForTest(bool Hold) { FHVOffBusy.store(Hold); }
    bool DoUpdateStatus();
    void CheckNoSignal();
    void CheckNoSignalCx(uint32_t T);
    void SetConnection(TConnection AConnection);
    TConnection ActConnection() const;
    void acSettingsExecute();

    // --- regulation ---------------------------------------------------------------------
    bool DoAutoVoltage();
    bool DoAutoCurrent();
    void ResetAutoVoltage();
    bool ACVoltInRange(double APercent, bool GetUEff);
    bool ACVoltageStabilized();
    bool ACVoltageInStabRange();
    bool ACCurrentStabilized();
    bool ACCurrentInStabRange(double ALimit);
    bool IsRegulating() const { return FIsRegulating.load(); }
    bool WasStabilized() const { return FWasStabilized.load(); }
    double AutoVoltFreqFactor() const { return FAutoVoltFreqFactor.load(); }
    double RampedRefValue() const { return FActRefValue.load(); }  // the regulation's present target
    double SimADCCorrection() const { return FSimADCCorrection.load(); }
    // The regulation state between blocks (capture thread).
    struct TRegulationState {
        double RampValue = 0;
        uint32_t RampTicks = 0;
        bool NoRamp = false;
        double VoltIntegral = 0;
        uint32_t LastRegTicks = 0, RegStartTicks = 0;
        int BigErrCount = 0;
        bool CurrentStepDone = false;
        uint32_t RatioCorrTicks = 0;
        double CurrIntegral = 0;
        uint32_t CurrLastTicks = 0;
        int CurrBigErrCount = 0;
        uint32_t IIRResetTicks = 0;  // last reset of the voltage IIR filter (simulation)
    } RegState;
    // Unit-level ticks of the status update and the no-signal check.
    std::atomic<uint32_t> StatusTicks{0}, CnTicks{0}, CxTicks{0};

private:
    // Main-thread requests posted by other threads.
    void HandleOwnMessage(TMessage& Msg);
    // Runs Work at once on the main thread, else posts it there; Queued
    // posts it also from the main thread.
    void RunInMainThread(std::function<void()> Work, bool Queued = false);
    void StartupConnectedStep();   // the state-2 part that may show a box
    void StartupState5(T63xxDeviceAbstract* dev);
    void StartupState6(T63xxDeviceAbstract* dev);
    void Teardown();  // what destruction does; also after a failed creation
    void SyncSettingsRecord();  // the record's fields kept elsewhere, before a store
    void StartStatusPoll();
    void StopStatusPoll();
    void CreateMeasDevice();
    void FreeDevices();
    void PostToBus(uint32_t Msg, WPARAM W, LPARAM L);
    void PostTextToBus(uint32_t Msg, const QString& Text, WPARAM W, LPARAM L);

    // Seams to the parts of the engine that come later; each does nothing
    // until it is connected.
    void CreateResultSets();             // KQResults, MixedResults, CopyKQResults
    void FreeResultSets();
    // What the result sets' calculations read of this object (KQResultsGlobals):
    // a snapshot refreshed by every block and after every settings load.
    void UpdateResultsGlobals(const TKQSettings& S, const TKQBlockContext* Block);
    void FillResultsGlobals(TKQResultsGlobals& G) const;
    TKQBlockContext CalcRecordsOnly() const;  // the two records without the settings
    // The result set's buffer size of the mixed evaluation follows the device.
    void UpdateMixedFastBufferSize();
    void ConnectSettingsMembers();
    void CreatePDDeviceAndSupervision();    // detector client, power-amplifier supervision
    void CreatePowerAmpSuperVision();
    void LoadPDDeviceSettings(const TIniFile& ini);
    void StorePDDeviceSettings(TIniFile& ini);
    void CreateCalculator();             // KQgDCalc (the phase-sensor average comes with the result set)
    void CreateSampleChannels();         // UIRawData, UIData
    void LMBeforeLanguageChanged();      // language-dependent texts and lists
    void RegenerateSimSignal();          // simulated raw data: the next block at once
    bool SyncRangeModels();              // Ref/Test follow the device's ranges
    void ApplyDACChangeInCalAC();        // ACSourceFrequency and the set point follow the DAC
    bool HasValidUIData() const;
    void SimulationEvaluation();         // steps of the simulated block after the range check
    // Runs Steps as a block's evaluation on this thread (IsEvaluatingThread).
    void RunAsBlockEvaluation(const std::function<void()>& Steps);
    // The active ranges of both inputs as the calculation uses them.
    void SimInputRanges(TCurrentInputRange& Ref, TCurrentInputRange& Test);
    // The ranges the last simulated block was generated with, and whether the
    // range step has switched away from them since.
    TCurrentInputRange FSimBlockRef, FSimBlockTest;
    bool SimRangesSwitched();
    // Work arrays of the reconstruction (evaluating thread only).
    std::shared_ptr<TKQLamdaWork> FLamdaWork;

    QObject* FMsgObject = nullptr;   // lives in the main thread
    HWND FHandle = 0;
    QTimer* FSimTimer = nullptr;
    bool FIdleHookInstalled = false;

    std::thread FPollThread;
    std::mutex FPollLock;
    std::condition_variable FPollWake;
    bool FPollStop = false;
    std::atomic<bool> FStatusPollOn{false};
    // The unit's status refreshes the block evaluation has reacted to.
    std::atomic<uint32_t> FStatusRefreshesSeen{0};

    mutable std::mutex FTextLock;
    QString FErrorMessage;
    QString FStartupMessage;

    std::atomic<TFWOPMode> FOpModeNoDevice{opEmergency};
    std::atomic<TCapSwitch> FNominalCapSwitch{capNone};
    std::atomic<bool> FIsMeasuringStopped{false};
    std::atomic<bool> FEnableAutoRange{false};
    std::atomic<double> FACSourceFrequency{50.0};
    std::atomic<double> FCalFrequency{0.0};
    std::atomic<bool> FSetupCFGIsValid{false};
    int32_t FLanguage = 255;

    // Start-up check state (one set per object).
    std::atomic<bool> FStartupBusy{false};
    std::atomic<bool> FStartupRequestPending{false};
    std::atomic<bool> FTransferStartedOnce{false};
    std::atomic<uint32_t> FT0{0};
    // Tick of the last block that came into the evaluation (0: none yet);
    // FLastBlockTicks below is the throttle's.
    std::atomic<uint32_t> FFreshBlockTicks{0};
    // Tick of the copied set's last refresh (DoCopyKQResults; the first
    // block's tick until then, 0 before it).
    std::atomic<uint32_t> FCopyTicks{0};
    std::atomic<bool> FOperatorHold{false};
    std::atomic<double> FCalDiff{0.0};
    std::atomic<double> FRememberedACFrequency{50.0};
    std::atomic<bool> FSimBusy{false};
    // Hardware-settings transfer (main thread).
    int FLoadState = 0;
    uint32_t FLoadIdleTicks = 0;
    bool FCalReadInDownload = false;
    std::atomic<bool> FLoadStepPosted{false};
    std::atomic<uint32_t> FLastStatusTransferStep{0};
    std::atomic<uint32_t> FLastKeyStroke{0};

    // Block processing: the status steps (before any of the block's locks),
    // then the steps under them.
    void BlockStatusSteps();
    bool DoProcessDataSteps();
    // Reports of a changed hardware setting that the device makes on the
    // evaluating thread while it holds the block's locks (a range or gain
    // switched by the range selection): their handling takes the settings
    // file's lock, which is never taken under a result set's, so they are
    // handled, in order, once the block's locks are released.
    void DeferDeviceSettingsChanged(const TMessage& Msg);
    void RunDeferredDeviceSettingsChanged();
    std::mutex FDeferredLock;  // a leaf lock
    std::vector<TMessage> FDeferredDeviceSettings;
    std::atomic<bool> FIsRanging{false};
    std::atomic<bool> FBlockInProgress{false};
    std::atomic<uint32_t> FLastBlockTicks{0};
    std::atomic<bool> FMeasuringErrorPosted{false};  // once per episode of failed mixed calculations
    std::atomic<bool> FMixedPhaseErrorPosted{false};  // once per episode of restarted mixed averages
    std::atomic<bool> FNoNoiseSignalShown{false};     // once per run
    std::atomic<bool> FExternalACSource{false};       // as the last block or settings load saw it
    int32_t FExtractedSize = 0;  // sample count chosen by the last CreateExtractedData (main thread)
    mutable std::mutex FCalcRecordsLock;
    TCalcSettings FCalcSettings;
    TCalcOptRec FCalcOptions;

    // Settings properties, ranges and regulation.
    void WriteSettings(const std::function<void(TKQSettings&)>& Change);
    TKQSettings ReadSettings() const;  // the block's snapshot on the evaluating thread
    void SetAmplitude(double Value);    // every AC amplitude written passes here: 0 .. DACFullScale
    RKQgDResults WorkingValues() const; // the working result set's values, read under its lock
    double RampTarget(double X);
    void RatioCorrection(double UEff, double UeffIIR);
    bool SeamFlag(const std::function<bool()>& F) const { return F && F(); }
    mutable std::recursive_mutex FRangeLock;
    TKeptFactors FKeptFactors;  // under FRangeLock
    // Exchanges the kept factors with the inputs' (under FRangeLock): the
    // first call puts the kept ones in for a write, the second takes them out.
    void SwapKeptFactors();
    // Writes both inputs' sections with the kept factors in place of their
    // own (under FRangeLock; the inputs get theirs back also on a throw).
    void StoreSensorsAsKept(TIniFile& Ini);
    // The calibration frequency a file takes (the kept one while one is kept).
    double StoredCalFrequency() const;
    mutable std::mutex FDbgLock;
    QString FDbgAutoRangeStr, FDbgAutoVoltageStr;
    std::atomic<double> FRefACVoltage{0}, FRefACCurrent{0}, FActRefValue{0};
    std::atomic<double> FMaxACCurrent{15}, FMaxTrafoACVoltage{0}, FMaxSystemACVoltageSet{0};
    std::atomic<double> FOldACRefVolt{0}, FOldACRefCurr{0}, FAutoVoltFreqFactor{1.0}, FSimADCCorrection{0};
    std::atomic<bool> FIsHVOn{false}, FIsPendingHVOff{false}, FHVOffBusy{false}, FNoSignalBusy{false};
    std::atomic<bool> FIsAutoVoltageActive{true}, FWasStabilized{false}, FIsRegulating{false};
    std::atomic<bool> FDoResetAutoVoltage{false}, FIsCBConnected{false}, FSimHarmonics{false};
    std::atomic<TRegulationMode> FRegulationMode{rmVoltage};
    std::atomic<TIIRFilterMode> FIIRFilter{iir0_153Hz};
    std::atomic<TNoiseDetection> FNoiseDetection{ndStandard};

    // Snapshot behind KQResultsGlobals (a leaf lock: nothing is taken under it).
    mutable std::mutex FResultsGlobalsLock;
    TKQResultsGlobals FResultsGlobals;
};

// The one instance (set while it exists).
extern TKQGlobal* KQGlobal;
// The debug name of a change reason ("lpByRemote"; empty for other numbers).
QString ChangeReasonName(int64_t code);
