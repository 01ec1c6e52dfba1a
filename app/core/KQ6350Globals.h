#pragma once
// The analyzer's engine-side state (no Qt Widgets/Gui): the high-voltage
// source control THVSource and the analyzer data module TKQ6350Global.
//
// THVSource switches the test high voltage on and off and regulates the AC
// test voltage: the control box's AC source gets a DAC value and a frequency,
// the measuring unit's results bring the voltage back, and Update moves the
// DAC in a fixed sequence of states (0..2 ramp, 3 ratio, 4 verify, 5/6
// frequency change, 7 fine regulation). In simulation (the unit's simulation
// or a simulated box) the switching goes to the measuring unit and no
// regulation step runs.
//
// Safety: the high voltage never comes on by itself. It goes off on a current
// trip, on a missing reference signal, and when readings above 2800 V last
// more than 3 s with the voltage on. Main thread only.
#include "engine/KQMeasValues.h"
#include "links/KQ6351Devices.h"
#include "platform/Colors.h"
#include "platform/Component.h"
#include "platform/Messages.h"

#include <QObject>
#include <QScopedValueRollback>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class IBeeper;
class IHVUnit;
class TKQGlobal;
class TLANDevice;
class TMetrelMegaOhm;
class TMQXML;

// A line of the analyzer's side into the program log and the debug output.
void AnalyzerLog(const QString& Text);
// The line of what an alarm (Reason; empty: an emergency stop) switched off
// ("the AC high voltage", a heating's name, "the DC test").
void LogSwitchedOffFor(const QString& Reason, const QString& What);

// Why no high voltage (AC or DC) may be switched on now, empty when one may:
// the box's emergency input or an open interlock. Every switch-on asks here
// (the keys, a controller, the sequences, the source itself, the DC page).
QString HVSwitchOnRefusal(const TKQ6351Device* Box);

// What the high-voltage source needs of the control box.
class IHVBox {
public:
    virtual ~IHVBox() = default;
    virtual bool IsOpen() const = 0;
    virtual bool Simulation() const = 0;
    virtual bool Dbg() const = 0;
    virtual void ResetAlarm() = 0;
    virtual void SetResetACCurrentLimit(bool Value) = 0;
    virtual bool SetHVOn() = 0;
    virtual void SetHVOff(bool ResetTrip) = 0;
    // Whether the switch-offs asked have gone out to the box (a box whose
    // switch-off is queued reads off before it has).
    virtual THVOffState HVOffState() const { return THVOffState::Sent; }
    virtual bool IsHVOn() const = 0;
    virtual bool IsCurrentTrip() const = 0;
    // The trip holds only because its input could not be read.
    virtual bool IsCurrentTripNotRead() const { return false; }
    virtual int32_t DACVoltage() const = 0;
    virtual int32_t DACVoltageSet() const = 0;
    virtual void SetACS(double AVoltage, double AFrequency) = 0;
    virtual void SetACS_DAC(uint32_t DACValue, double AFrequency) = 0;
    // Why no voltage may come on now (HVSwitchOnRefusal); empty: it may.
    virtual QString SwitchOnRefusal() const { return QString(); }
};

// IHVBox over the control box driver.
class TKQ6351HVBox : public IHVBox {
public:
    explicit TKQ6351HVBox(TKQ6351Device& ADevice) : FDevice(ADevice) {}
    bool IsOpen() const override;
    bool Simulation() const override;
    bool Dbg() const override;
    void ResetAlarm() override;
    void SetResetACCurrentLimit(bool Value) override;
    bool SetHVOn() override;
    void SetHVOff(bool ResetTrip) override;
    THVOffState HVOffState() const override;
    bool IsHVOn() const override;
    bool IsCurrentTrip() const override;
    bool IsCurrentTripNotRead() const override;
    int32_t DACVoltage() const override;
    int32_t DACVoltageSet() const override;
    void SetACS(double AVoltage, double AFrequency) override;
    void SetACS_DAC(uint32_t DACValue, double AFrequency) override;
    QString SwitchOnRefusal() const override;
private:
    TKQ6351Device& FDevice;
};

// What the high-voltage source needs of the measuring unit's state.
class IHVUnit {
public:
    virtual ~IHVUnit() = default;
    virtual bool Simulation() const = 0;
    virtual void SetHVOn() = 0;
    virtual void SetHVOff() = 0;
    virtual bool IsHVOn() const = 0;
    virtual void SetACVoltage(double V) = 0;
    virtual void SetRefACVoltage(double V) = 0;
    virtual void SetACSourceFrequency(double F) = 0;
    virtual double MaxACVoltage() const = 0;
    virtual double MinFrequency() const = 0;
    virtual double MaxFrequency() const = 0;
    // Clears DiscardNoSignalMsgCn and DiscardNoSignalMsgCx.
    virtual void ClearDiscardNoSignal() = 0;
    virtual bool DiscardNoSignalMsgCx() const = 0;
    virtual bool IsOverflow() = 0;
    // The averages of the current result set.
    virtual void ResetAverage() = 0;
    // The averaging of the effective-voltage mean (AvgUEff.NoAverage).
    virtual void SetUEffNoAverage(bool Value) = 0;
    // Puts the reference input on its highest shunt (other ranges unchanged)
    // when it is not there.
    virtual void SelectHighestRefShunt() = 0;
    // The mean of the effective test current once its average has its count.
    virtual bool TestCurrentMean(double& Mean) = 0;
    virtual void RangeIdx(int& RefShunt, int& RefGain, int& TestShunt, int& TestGain) = 0;
    // Why the unit gives no readings to regulate and supervise a voltage by
    // (it is not connected, it sends no values), as the alarm line says it;
    // empty while it does.
    virtual QString MissingReason() const { return QString(); }
};

class THVSource : public TComponent {
public:
    // Steps of the ramp and the verification are at least this far apart.
    static constexpr uint32_t StepIntervalMs = 1500;
    // Readings above this make no regulation step.
    static constexpr double MaxRegulatedVoltage = 2800;
    // State 4 waiting, state 7 deviating, and over-voltage readings are
    // given this long.
    static constexpr uint32_t StuckMs = 3000;
    // A voltage on while the unit gives no readings goes off after this.
    static constexpr uint32_t UnitMissingMs = 2000;
    // A switch-off of its own not taken after this is an alarm.
    static constexpr uint32_t OffTakesMs = 3000;

    // Box and Unit outlive the source. Post receives the broadcasts
    // (wm_StatusChanged, wm_ShowNoSignalCn, wm_ShowNoSignalCx).
    using TPost = std::function<void(uint32_t Msg, WPARAM WParam, LPARAM LParam)>;
    THVSource(TComponent* AOwner, IHVBox& ABox, IHVUnit& AUnit, TPost APost);
    QString ClassName() const override { return QStringLiteral("THVSource"); }

    // Refused (and logged) while HVSwitchOnRefusal gives a reason.
    void SetHVOn();
    void SetHVOff(bool ResetTrip);
    // The source switches itself off (an over-voltage, no reference signal,
    // the unit missing; Update's and Supervise's branches call it): the
    // owner mark of the heating that held the voltage then goes once the
    // voltage is off and the off has gone out to the box (an off that does
    // not take at once, or could not go out, is asked again at every
    // Supervise until the source reads off; a switch-on meanwhile ends it),
    // Why stays as the alarm (OffItself) until the next switch-on or
    // ResetAlarms, and that heating is kept for its run's stop
    // (TakeOffItselfHeating). An off not taken within OffTakesMs is the
    // alarm OffFailedText until it takes (no reset clears it), and its
    // heating's run stops then. A second call while one is under way keeps
    // the first's holder, reason and time.
    void SwitchOffItself(bool ResetTrip, const QString& Why);
    // Why, as the alarm line shows it: readings above the box's full scale
    // for 3 s, no reference signal after a ramp step; an own switch-off that
    // did not take.
    static QString OverVoltageText() { return QStringLiteral("AC Over-Voltage, HV switched off"); }
    static QString NoSignalText() { return QStringLiteral("AC No Reference Signal, HV switched off"); }
    static QString OffFailedText() { return QStringLiteral("AC source does not switch off"); }
    // The supervision by the clock (the data module's fallback timer, and
    // every Update): the box's current trip (latched once, the voltage
    // off), the own switch-off under way (asked again, its alarm after
    // OffTakesMs) and, with a voltage on, the unit gone quiet: not
    // connected or sending no values (IHVUnit::MissingReason) for
    // UnitMissingMs switches it off with that reason. None of it waits for
    // a result. Nothing in simulation but the own switch-off.
    void Supervise();
    // An own switch-off is under way (asked, the source not read off yet).
    bool SwitchingOffItself() const { return FPendingOff.has_value(); }
    // An own switch-off not taken within OffTakesMs: told as OffFailedText
    // (and still asked) while the source reads on.
    bool OffNotTaken() const { return FPendingOff && FPendingOff->Told; }
    // The operator's reset (F1, the alarm line, a run's start): the current
    // trip and the reason of an own switch-off that took. An own switch-off
    // that has not taken is no alarm a reset clears: it stays told.
    void ResetAlarms()
    {
        FCurrentTrip = false;
        FOffItself.clear();
    }
    // Why the source last switched itself off; OffFailedText while such an
    // off has not taken (OffNotTaken), whatever reset came meanwhile.
    QString OffItself() const { return OffNotTaken() ? OffFailedText() : FOffItself; }
    // The heating whose voltage went off by itself since the last call (-1
    // none); a run of it ends with OffItself as the reason.
    int TakeOffItselfHeating() { return std::exchange(FOffItselfHeating, -1); }
    void ResetAutoVoltage();
    void Update(double M);

    bool IsHVOn() const { return FIsHVOn; }
    double RefACVoltage() const { return FRefACVoltage; }
    void SetRefACVoltage(double V);
    double RefFrequency() const { return FRefFrequency; }
    void SetRefFrequency(double F);
    bool CurrentTrip() const { return FCurrentTrip; }
    // The box reported no trip: the trip was taken from an input that could
    // not be read (the box's link lost). The switch-off is the same; the
    // alarm names the lost link.
    bool CurrentTripNotRead() const { return FCurrentTrip && FCurrentTripNotRead; }
    int32_t VoltageState() const { return FVoltageState; }
    double LastError() const { return FLastError; }

    uint32_t LastStepTick = 0;
    double LastSetVoltage = 0;
    double PrevRefACVoltage = 0;

private:
    bool InSimulation() const;
    bool BoxUsable() const;
    // The box's switch-offs (all sent in simulation).
    THVOffState BoxOffState() const;
    void Step();
    uint32_t Elapsed() const;
    void NextStep(int32_t NewState, double X, double M);
    void CheckNoSignal(double M);
    void CheckTestCurrent(bool WithDebugLine);
    void LoggedResetAutoVoltage(const char* Why);
    void FinishSwitchOffItself();
    void CheckCurrentTrip();
    void CheckUnitMissing();

    IHVBox& FBox;
    IHVUnit& FUnit;
    TPost FPost;
    bool FIsHVOn = false;
    double FRefFrequency = 50.0;
    double FRefACVoltage = 0;
    bool FCurrentTrip = false;
    bool FCurrentTripNotRead = false;
    int32_t FVoltageState = 0;
    double FLastError = 1.0;
    bool FResetAutoVoltage = true;
    uint32_t FState4Since = 0;     // state 4 first saw a ratio >= 1.1 (0: not)
    uint32_t FOverVoltageSince = 0;  // first reading above 2800 V with HV on (0: none)
    uint32_t FUnitMissingSince = 0;  // the unit gave no readings with HV on since (0: it does)
    QString FOffItself;              // why the source last switched itself off
    int FOffItselfHeating = -1;      // the heating that held it then (-1: none, taken)
    struct TPendingOff {
        bool ResetTrip;
        QString Why;
        int32_t Holder;   // the heating that held the voltage at the call (-1: none)
        uint32_t Since;   // the call's tick
        bool Told;        // its failure was told (OffFailedText)
    };
    std::optional<TPendingOff> FPendingOff;  // a switch-off of its own not yet seen off
};

// --- the analyzer data module ---------------------------------------------------

// One liquid test cell.
struct TCellInfo {
    QString SerialNr;
    double C_Air = 0;        // empty-cell capacitance, F
    double Temperature = 0;  // degrees C
    QString LastCalibrated;
    QString XMLFile;         // document file of the cell
    bool operator==(const TCellInfo&) const = default;
};

// Cell number (1-based) connected to each heating place, -1 none.
using TConnectedCells = std::array<int32_t, 4>;

// The values of the settings section "Globals6351" other than the control
// box's own keys, as the file holds them. A read keeps the value it is given
// for every key the file lacks or holds in another form; the cell count is
// limited to MaxCells, a set mask to the three heating places, the solid
// material and the box port to their ranges. A cell file that does not exist
// is looked for by its bare name in DataFolder and cleared when it is not
// there either.
struct TGlobals6351Record {
    static constexpr int MaxCells = 999;
    THeatingSet HeatSourceConnected;
    THeatingSet HeatSourceActive;
    std::array<double, 4> RefTemperature{};
    std::vector<TCellInfo> Cells;
    double RefACVoltage = 0;
    double RefFrequency = 50;
    double MaxLiquidTemperature = 150;
    double MaxSolidTemperature = 200;
    bool HVSignalEnabled = false;
    bool HVSignalAvailable = false;
    int SolidMaterial = 0;  // TSolidMaterials
    double SolidPlateDistance = 0.5;
    QString BoxAddress;
    int BoxPort = 23;
    bool operator==(const TGlobals6351Record&) const = default;
};
class TIniFile;
void ReadGlobals6351(const TIniFile& Ini, const QString& Section, const QString& DataFolder,
                     TGlobals6351Record& R);
void WriteGlobals6351(TIniFile& Ini, const QString& Section, const TGlobals6351Record& R);

// The analyzer's command-line switches (whole arguments, any case).
struct TAnalyzerSwitches {
    bool Sim6351 = false, Dbg6351 = false, Sim6350 = false, SimMetrel = false, DbgMetrel = false;
    bool operator==(const TAnalyzerSwitches&) const = default;
};
TAnalyzerSwitches ReadAnalyzerSwitches(const QStringList& Args);

// The debug name of a status code ("olCellChanged"; empty for other numbers).
QString OLStatusName(int64_t AStatus);

// What the data module needs from its surroundings; every member may stay empty.
struct TKQ6350Environment {
    // Command-line arguments without the program name. Unset: those of the
    // application object.
    std::optional<QStringList> Arguments;
    // The file manager: created on first need, and its document load.
    // Unset: no file manager exists yet, and a cell's document is not loaded.
    std::function<void()> CreateFileManager;
    std::function<bool(const QString& FileName)> LoadXMLFile;
    // The same for a run's step: no question and no modal box (the file
    // opens as a controller's load opens it; what went wrong is told without
    // modality). Unset: LoadXMLFile.
    std::function<bool(const QString& FileName)> LoadXMLFileForRun;
    // Loads the factory copy of the settings. Unset: the engine's factory
    // copy into its settings and calculation records, then wm_LoadSettings.
    std::function<void()> LoadFactorySettings;
    // The warning tones. Unset: the installed beeper (platform/Beeper.h).
    IBeeper* Beeper = nullptr;
    // The control box's exchanges on a thread of the box's own, so that no
    // wait for the box holds the window's thread (the program's box;
    // TKQ6351Device::SetOwnThread). Off: in the calling thread, as tests of
    // the module's own logic drive it on their manual clock.
    bool BoxOnItsOwnThread = false;
};

// The analyzer's own state beside the measuring unit's TKQGlobal: the control
// box (polled from the result stream at most once a second, its status
// re-broadcast as wm_StatusChanged / wm_SettingsChanged with the TOLStatus
// codes 100..113), the high-voltage source, the test cells, the three heating
// places with their connected cells and temperatures, the selected heating
// and cell (whose change saves the open document and loads the cell's), the
// per-heating sequence flags, the settings section "Globals6351", the
// analyzer's measured-quantity catalogue, the analyzer's command-line
// switches and the acoustic high-voltage warning. A simulated box whose
// settings name no connected heating yet (a fresh settings folder) has liquid
// heating 1 connected and in use, so a simulated run needs no setup.
//
// One instance, created after TKQGlobal (KQ6350Global). Main thread only; the
// result values written on box statuses 101 and 102 are written under the
// result set's lock.
class TKQ6350Global : public TComponent {
public:
    // Warning tones and their period.
    static constexpr int Timer1Interval = 3500;
    // The box is polled at most this often, and by the fallback timer when
    // no result came for FallbackAfterMs.
    static constexpr uint32_t BoxPollIntervalMs = 1000;
    static constexpr uint32_t FallbackAfterMs = 2000;
    static constexpr int FallbackTimerInterval = 500;
    // The solid cell's over-temperature alarm.
    static constexpr double SolidAlarmTemperature = 250.0;
    static constexpr double SolidSafeTemperature = 200.0;
    static constexpr uint32_t SolidAlarmDelayMs = 3600000;
    // Settings section and the box link's defaults.
    static inline const QString Section = QStringLiteral("Globals6351");
    static inline const QString DefaultBoxAddress = QStringLiteral("192.168.6.51");
    static constexpr int DefaultBoxPort = 23;

    TKQ6350Global(TComponent* AOwner, TKQGlobal& AGlobal, const TKQ6350Environment& AEnv = {});
    ~TKQ6350Global() override;
    QString ClassName() const override { return QStringLiteral("TKQ6350Global"); }

    // --- life --------------------------------------------------------------------
    void DataModuleCreate();
    void DataModuleDestroy();
    void LoadSettings();
    void StoreSettings();
    bool OnHWLoad(const QString& FileName);
    bool OnHWStore(const QString& FileName);

    // --- called by the pages -----------------------------------------------------
    // One result: a regulation step (voltage >= 0) and a box poll when more
    // than a second passed since the last one.
    void Update(double MeasuredVoltage);
    bool IsSequenceRunning() const;
    // The high voltage source is on or the DC tester measures.
    bool IsHVOn() const;
    // Why no high voltage may be switched on now (HVSwitchOnRefusal of the box).
    QString HVSwitchOnRefusal() const { return ::HVSwitchOnRefusal(KQ6351Device1); }
    // Yellow at 30 C and below, red at 80 C and above.
    static TColor GetTempColor(double T);
    double TempToCelsius(double V) const;
    double TempToFahrenheid(double V) const;
    bool TempStabilized(THeatings H) const;
    static QString DbgWMMessage(const TMessage& Msg);

    // --- handlers ---------------------------------------------------------------
    void KQ6351Device1StatusChanged(TComponent* Sender, int32_t AStatus);
    void Timer1Timer();
    // The fallback poll (every FallbackTimerInterval ms).
    void FallbackTimerTimer();

    // --- properties -------------------------------------------------------------
    THeatingSet HeatSourceConnected() const { return FHeatSourceConnected; }
    void SetHeatSourceConnected(THeatingSet S);
    THeatingSet HeatSourceActive() const { return FHeatSourceActive; }
    void SetHeatSourceActive(THeatingSet S);
    int NumberOfCells() const { return int(FCellInfo.size()); }
    void SetNumberOfCells(int N);
    double SolidPlateDistance() const { return FSolidPlateDistance; }
    void SetSolidPlateDistance(double V) { FSolidPlateDistance = V; }
    double AmbientTemperature() const { return FAmbientTemperature; }
    double RelativeHumidity() const { return FRelativeHumidity; }
    // Whether a temperature or the humidity (rlInsulTemp, rlAmbientTemp,
    // rlRelHumidity) is current: the box's link was not lost since it was
    // read. Other quantities are not the box's: true.
    bool BoxValueCurrent(TMeasValues AValue) const;
    // The text of such a value for a row or a display: " -- " when it is not
    // current or not measured (NaN), else the value's own text
    // (TKQGlobal::GetMeasValue).
    QString BoxValueText(double AValue, TMeasValues AQuantity) const;
    // A place's temperature in degrees C for a display (in the display
    // unit): " -- " when it is not measured (NaN, ActTemperature).
    QString TemperatureText(double Celsius) const;
    THVSource* HVSource() const { return FHVSource; }
    bool Sim6351() const { return FSim6351; }
    bool Sim6350() const { return FSim6350; }
    bool SimMetrel() const { return FSimMetrel; }
    bool Dbg6351() const { return FDbg6351; }
    bool DbgMetrel() const { return FDbgMetrel; }
    void SetDbgMetrel(bool V) { FDbgMetrel = V; }
    TMetrelMegaOhm* Metrel() const { return FMetrel; }
    void SetMetrel(TMetrelMegaOhm* V) { FMetrel = V; }
    bool HVSignalAvailable() const { return FHVSignalAvailable; }
    void SetHVSignalAvailable(bool V) { FHVSignalAvailable = V; }
    bool HVSignalEnabled() const { return FHVSignalEnabled; }
    void SetHVSignalEnabled(bool V) { FHVSignalEnabled = V; }
    int32_t ActCellToMeasure() const { return FActCellToMeasure; }
    // The cell to measure; another cell saves the open document and opens the
    // cell's own one. A change whose save did not write the open document's
    // changes, or whose cell's document did not open, is refused: heating,
    // cell and document stay where they were (the operator is told), so that
    // no row of the new cell goes into the old cell's document (told
    // without modality: a run's step may be the caller). False then.
    bool SetActCellToMeasure(int32_t V);
    // Whether choosing V changes the cell or the document: another cell, or
    // a cell whose own file is not the open document. A cell without a file
    // of its own keeps the open document: choosing it again saves that
    // document but is no change (a save that does not write refuses
    // nothing). Names are compared as the file system does (two names that
    // differ in case are two files).
    bool IsCellChange(int32_t V) const;
    // A run's step selects: a cell's document opens without a question
    // (LoadXMLFileForRun) while the returned guard lives.
    [[nodiscard]] QScopedValueRollback<bool> RunSelects() { return QScopedValueRollback<bool>(FRunSelects, true); }
    // The selection checked again after a change of the connected heatings
    // (ActCellToMeasure given its own value): ByRun, the change was a run's
    // step (olHeatingSourceConnected with lpBySequence) and the check takes
    // the run's road (RunSelects: no question, no modal box).
    bool RecheckCellSelection(bool ByRun);
    // Why the last refused cell change was refused ("the open document was
    // not saved", "its document '...' was not opened", "cell 5 is not one
    // of the 3 cells"); empty after one that was not refused.
    QString CellRefusal() const { return FCellRefusal; }
    THeatings ActSelectHeating() const { return FActSelectHeating; }
    // SaveDocument false: a change of the selection saves nothing (the
    // caller has saved the open document, or put its last explicit save back).
    void SetActSelectHeating(THeatings H, bool SaveDocument = true);
    // The selection that a document's start or load ends: without a save, and
    // not while a voltage is applied or the selected heating holds the
    // high-voltage owner mark (the cell and its owner then stay, as the
    // strip's own buttons keep them). True when the selection was ended.
    bool EndSelectionForDocument();
    // A test voltage is applied: the AC source is on, a DC measurement (also
    // one still ending) or a shorting runs, or a DC output of the box is on.
    // The owner mark's holder keeps its mark while this holds (the rule of
    // every release, sequences/HVOwner.h).
    bool VoltageApplied() const;
    // H holds the owner mark with a voltage applied: its cell stays connected
    // and selected until the voltage is off.
    bool HeatingUnderVoltage(THeatings H) const;
    // The highest set temperatures; the box limits every set temperature to
    // its heating's (a held one above a new maximum at once).
    double MaxLiquidTemperature() const { return FMaxLiquidTemperature; }
    void SetMaxLiquidTemperature(double V);
    double MaxSolidTemperature() const { return FMaxSolidTemperature; }
    void SetMaxSolidTemperature(double V);
    bool IsSolidTempAlarm() const { return FIsSolidTempAlarm; }
    bool IsDCTesting() const { return FIsDCTesting; }
    void SetIsDCTesting(bool V) { FIsDCTesting = V; }
    bool IsDCShorting() const { return FIsDCShorting; }
    void SetIsDCShorting(bool V) { FIsDCShorting = V; }
    // Why the open document may not give way to another now (Load, New, a
    // template, the recent documents, a cell's own document, a controller's
    // LOAD): a DC test or a shorting runs (the page's or a run's) and every
    // row of it belongs to the document it started in. Empty: it may.
    QString DocumentChangeRefusal() const;

    // Indexed by heating place (an index outside htLiquid1..htNone is ignored).
    // A place's temperature is not measured (NaN) while one of its sensors
    // reads outside the sensors' range (TKQ6351Device::ChTempConnected: an
    // open PT100 reads about 838 degrees C, a shorted one fails its read).
    double ActTemperature(THeatings H) const;
    double RefTemperature(THeatings H) const;
    // Through the box, which keeps it within the heating's maximum: the
    // value in force is the box's.
    void SetRefTemperature(THeatings H, double T);
    bool IsHeating(THeatings H) const;
    void SetIsHeating(THeatings H, bool On);
    bool SequenceRunning(THeatings H) const;
    void SetSequenceRunning(THeatings H, bool V);
    int32_t ConnectedCells(THeatings H) const;
    void SetConnectedCells(THeatings H, int32_t Cell);
    // 0-based; an index outside 0 .. NumberOfCells-1 reads an empty record
    // and writes nothing.
    TCellInfo CellInfo(int Index) const;
    void SetCellInfo(int Index, const TCellInfo& Info);

    // --- components -------------------------------------------------------------
    TKQGlobal& KQGlobalRef() const { return G; }
    TMQXML* KQDoc() const { return FKQDoc; }
    TLANDevice* LANDevice1 = nullptr;
    TKQ6351Device* KQ6351Device1 = nullptr;
    QTimer Timer1;
    QTimer FallbackTimer;
    TCellInfo SolidCell;

    // The box link's address and port (settings keys "BoxAddress", "BoxPort").
    QString BoxAddress() const;
    int BoxPort() const;
    // The section's values as they stand (without the box's own keys).
    TGlobals6351Record SettingsRecord() const;

private:
    void DetectCmdLineParams();
    void ApplySimulationDefaults();
    void BuildMeasValList();
    bool BoxPollable() const;
    void PollBox();
    void PostStatus(int32_t Code, LPARAM L = 0);
    void SendSettings(int32_t Code, LPARAM L = 0);
    // The box's set temperature of H becomes the module's (olRefTempChanged
    // when it changed).
    void TakeRefTemperature(THeatings H);
    // True when the save wrote the document's file.
    bool SendDocSave();
    void CopyTemperaturesToResults();
    void CheckMissingHWSettings();
    // Steps 3 and 4 of ActCellToMeasure for V. False when the open document
    // has changes its save did not write (only for a CellChange), or V's own
    // document did not open.
    bool SelectCell(int32_t V, bool DoSave, bool DoCell, bool CellChange);
    IBeeper& TheBeeper() const;

    TKQGlobal& G;
    TKQ6350Environment Env;
    std::unique_ptr<TKQ6351HVBox> FHVBox;
    std::unique_ptr<IHVUnit> FHVUnit;
    THVSource* FHVSource = nullptr;
    TMQXML* FKQDoc = nullptr;
    bool FOwnsDocGlobal = false;
    QObject FContext;  // receiver of the module's timers and deferred calls

    std::array<bool, 4> FIsHeating{};
    std::array<double, 4> FRefTemperature{75.4, 90.0, 100.0, 0};
    std::array<double, 4> FActTemperature{19.32, 20.72, 20.72, 0};
    THeatingSet FHeatSourceConnected;
    THeatingSet FHeatSourceActive;
    std::vector<TCellInfo> FCellInfo;
    double FAmbientTemperature = 24.3;
    double FRelativeHumidity = 34.5;
    // The box's lost connections when the ambient values and the cell
    // temperatures were read (BoxReadStamp; NoBoxRead: on a closed link).
    static constexpr uint64_t NoBoxRead = UINT64_MAX;
    uint64_t BoxReadStamp() const;
    uint64_t FAmbientReadLost = 0;
    uint64_t FTemperaturesReadLost = 0;
    int FResultsWereFresh = 0;  // TKQGlobal::TResultsState at the fallback poll's last look
    bool FSim6351 = false, FSim6350 = false, FSimMetrel = false;
    bool FDbg6351 = false, FDbgMetrel = false;
    int32_t FActCellToMeasure = -1;
    THeatings FActSelectHeating = htNone;
    double FMaxLiquidTemperature = 150.0;
    double FMaxSolidTemperature = 200.0;
    TMetrelMegaOhm* FMetrel = nullptr;
    bool FHVSignalEnabled = false;
    bool FHVSignalAvailable = false;
    std::array<bool, 4> FSequenceRunning{};
    uint32_t FSolidTimer = 0;
    bool FIsSolidTempAlarm = false;
    bool FIsDCTesting = false, FIsDCShorting = false;
    double FSolidPlateDistance = 0.5;
    TConnectedCells FConnectedCells{-1, -1, -1, -1};
    uint32_t FLastBoxUpdate = 0;     // tick of the last box poll (0: none yet)
    uint32_t FLastResult = 0;        // tick of the last Update (0: none yet)
    bool FCreated = false;
    bool FConnectedInSettings = false;  // the settings file names the connected heatings
    // What the selection setter has just done (valid until the event loop
    // turns): the caller's following ActCellToMeasure with the same cell
    // does not save or report a second time what the selection already did.
    struct TSelection {
        bool Active = false;
        int32_t Cell = -1;
        bool Saved = false;     // the open document was saved
        bool CellDone = false;  // the cell's document was loaded or reported missing, olCellChanged sent
        bool Refused = false;   // the change was refused (and told): the caller's repeat does nothing
    } FSelection;
    uint32_t FDocSaves = 0;       // saves asked so far
    uint32_t FCellSelections = 0; // cell selections carried out so far
    QString FCellRefusal;         // why the last refused cell change was refused
    bool FRunSelects = false;     // a run's step selects (RunSelects)
};

// The one data module (null before it is created and after it is destroyed).
extern TKQ6350Global* KQ6350Global;
// The data module for the windows: whether it exists, and itself.
inline bool HaveDM() { return KQ6350Global != nullptr; }
inline TKQ6350Global& DM() { return *KQ6350Global; }
