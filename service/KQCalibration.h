#pragma once
// TKQCalibFrame: the service page "Calibration". Service staff tune the
// averaging and noise reduction of the engine's result set, see and edit the
// calibration factors of both current inputs and the cable parameters, and
// run the calibration sequences that step the instrument through a step list
// and record one result row per step:
//  - internal ("intern"): the unit's own source drives both inputs in its AC
//    calibration mode; the rows hold the sensor voltages and their phase for
//    each pair of gain stages;
//  - external ("datron"): the calibrator drives a test current through the
//    shunts of both inputs; the rows hold the currents and their phase for
//    each pair of shunts.
// "Calc Calibration " turns the rows into new factors (KQCalibCorrection.h).
//
// A run is paced by a 200 ms step on the tick clock: a short main-thread
// timer (Timer1) only polls PollTimer, which runs ProcessSequence when the
// step is due, so tests advance a manual clock and poll. Leaving service
// mode, closing the program, destroying the frame, a failed command to the
// calibrator, a wrong step row or a zero test value during a run stops it as
// the stop button does (factors back and stored, source at 0 V, calibrator
// off and local, measuring mode and automatic ranging back); another tab
// keeps it. A start that would be refused changes nothing; one that fails
// after the defaults were stored puts the factors back. "Calc Calibration "
// is off during a run.
//
// The frame is on the bus (Handle): 1425 (averages of the run, diagnostics;
// the copied result set is read under its lock), 1426, 1447, 1452. Its
// settings: section "KQCalibration" and the four link sections. Main thread
// only.
#include "service/KQCalibCorrection.h"

#include "core/MathConsts.h"
#include "engine/RunningAverage.h"
#include "engine/KQgDResults.h"
#include "platform/Component.h"
#include "platform/Messages.h"

#include <QDateTime>
#include <QFrame>
#include <QString>
#include <QWidget>

#include <array>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class TDatron4700;
class TFChart;
class TFStringGrid;
class TKQGlobal;
class TNumEdit;
class TPC488Controller;
class TPC488Device;
class TPanelButton;
class TPrologixIEEEController;
class TPrologixIEEEDevice;
class TSGNavigator;
class TTabSheet;
class TTickTimer;
class TXPPageControl;

enum TSeqStates { ssIdle, ssInitRow, ssSetValues, ssWaitMeas, ssWaitForZero };

// Degrees per radian: the frame's fields and the factor grid show angles in
// degrees.
constexpr double CalDegPerRad = 180.0 / KQMath::Pi;

// A status bar of text panels with fixed widths (the last one takes the rest).
class TCalibStatusBar : public QFrame {
    Q_OBJECT
public:
    TCalibStatusBar(const std::vector<int>& Widths, QWidget* Parent);
    QString Panel(int Index) const;
    void SetPanel(int Index, const QString& Text);
    int PanelCount() const { return int(FPanels.size()); }

private:
    std::vector<QLabel*> FPanels;
};

// The set-up pictures of the calibrator page and the info page, drawn by the
// program.
class TCalibPicture : public QWidget {
    Q_OBJECT
public:
    enum TKind { pkBoard, pkAdapter, pkInfo };
    TCalibPicture(TKind Kind, QWidget* Parent);
    TKind Kind() const { return FKind; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    TKind FKind;
};

class TKQCalibFrame : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TKQCalibFrame(TKQGlobal& Global, TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQCalibFrame() override;
    QString ClassName() const override { return QStringLiteral("TKQCalibFrame"); }
    HWND Handle() const { return FHandle; }

    // ---- data ----
    uint32_t ExtWaitTime = 60000;
    uint32_t IntWaitTime = 30000;
    TSeqStates SeqState() const { return FSeqState; }
    void SetSeqState(TSeqStates Value) { FSeqState = Value; }
    bool Running() const { return FSeqState != ssIdle; }
    int actRow = 0;
    double TestVal = 0;
    double TestFreq = 0;
    int RefShunt = -1, RefShuntGain = -1, RefGain = -1;
    int DUTShunt = -1, DUTShuntGain = -1, DUTGain = -1;
    std::unique_ptr<TRunningAverage> RefAvg, DUTAvg, PhiAvg;
    QDateTime StartTime;
    bool ExtCalibration = false;
    bool Loading = false;
    double ShuntPhiSensorCorrection = 0;
    // The factors of one shunt or gain stage: what the default values reset.
    struct TFactors {
        double GainFact = 1;
        double Phase = 0;
        double PhaseExt = 0;
    };
    using TFactorList = std::vector<TFactors>;
    // The factors of every shunt and gain stage of the reference [0] and the
    // test input [1], with the values both kinds of run reset at their start
    // (the calibration frequency, the signal inversion).
    struct TFactorSnapshot {
        std::array<TFactorList, 2> Shunts, Gains;
        double CalFrequency = 0;
        bool InverseSignal = false;
    };
    // The backup: for each kind of run that keeps its factors (KeepsFactors)
    // the factors of before it, the gain stages for the internal kind and
    // the shunts for the external one, each apart from the other's; while a
    // kind keeps, the shared values as the last accepted calculation left
    // them, else as they were before the first of the open runs. The engine
    // writes the kept factors into every file (TKQGlobal::SetKeptFactors)
    // until the kind's calculation is accepted, so a program that ends in
    // any way leaves the next start the factors of before the run.
    TFactorSnapshot FactorBackup;
    bool HasFactorBackup() const { return FHasBackup; }
    // The backup of the kinds that keep nothing taken again from the inputs.
    void SaveFactors();
    // Puts the factors of the running (or last started) kind back into the
    // inputs and stores the settings (every end of a run but one that
    // finished by itself); the kind keeps nothing any more.
    void RestoreFactors();
    // Whether the internal (false) or the external (true) kind keeps the
    // factors of before it: from its start to its end, and after a run from
    // the defaults that finished by itself until its calculation.
    bool KeepsFactors(bool External) const { return FKept[External ? 1 : 0]; }
    // A run of the kind that began from the default factors ("Calibration
    // Start"/"At") finished by itself and its calculation has not been
    // accepted yet: the backup holds the kind's factors of before that run,
    // and a cancelled calculation of the kind, leaving service mode and the
    // program's end put them back. Without an argument: either kind.
    bool AwaitsCalculation(bool External) const { return FAwaiting[External ? 1 : 0]; }
    bool AwaitsCalculation() const { return FAwaiting[0] || FAwaiting[1]; }
    int DatronDevice() const { return FDatronDevice; }
    // Switches the calibrator's link: 0 the GPIB board, 1 the GPIB-LAN adapter.
    void SetDatronDevice(int Value);
    // The tick at which the wait of the present step began.
    uint32_t WaitStart() const { return FWaitStart; }

    // ---- non-visual components ----
    TTickTimer* Timer1 = nullptr;  // polls the 200 ms step
    TDatron4700* Datron4700 = nullptr;
    TPC488Controller* PC488Controller1 = nullptr;
    TPC488Device* PC488Device1 = nullptr;
    TPrologixIEEEController* PrologixIEEEController1 = nullptr;
    TPrologixIEEEDevice* PrologixIEEEDevice1 = nullptr;

    // ---- pages ----
    TXPPageControl* PageControl1 = nullptr;
    TTabSheet* tsNoise = nullptr;
    TTabSheet* tsCalData = nullptr;
    TTabSheet* tsCable = nullptr;
    TTabSheet* tsSeq = nullptr;
    TTabSheet* tsMeas = nullptr;
    TTabSheet* tsSeqExt = nullptr;
    TTabSheet* tsMeasExt = nullptr;
    TTabSheet* tsDatron = nullptr;
    TTabSheet* tsInfo = nullptr;

    // Page 1: noise reduction and averages.
    TPanelButton* bnAveraging = nullptr;
    TPanelButton* pnNoiseMode = nullptr;
    TPanelButton* bnResetDetection = nullptr;
    QCheckBox* cbNoiseRef = nullptr;
    QCheckBox* cbNoiseTest = nullptr;
    QLabel* lbNoiseMode = nullptr;
    QGroupBox* gbStandard = nullptr;
    QGroupBox* gbMinMax = nullptr;
    QGroupBox* gbMixed = nullptr;
    QGroupBox* gbMixedAbove = nullptr;
    // The four fields of each group: Min StdDev [deg], Min Deep [%], Buffer
    // Deep, Clear Range [deg].
    std::array<TNumEdit*, 4> edStandard{}, edMinMax{}, edMixed{}, edMixedAbove{};
    TNumEdit* edMaxMinMaxPhase = nullptr;
    TNumEdit* edMixedAlpha = nullptr;
    TNumEdit* edMixedAboveAlpha = nullptr;
    TPanelButton* bnMixedMode = nullptr;
    TPanelButton* bnMixedAboveMode = nullptr;
    TPanelButton* bnResetStandard = nullptr;
    TPanelButton* bnResetMinMax = nullptr;
    TPanelButton* bnResetMixed = nullptr;
    TPanelButton* bnResetMixedAbove = nullptr;
    TPanelButton* bnResetFilters = nullptr;
    TPanelButton* bnResetFiltersAbove = nullptr;
    QLabel* lbAvgInfoStandard = nullptr;
    QLabel* lbAvgInfoMinMax = nullptr;
    QLabel* lbAvgInfoMixed = nullptr;
    QLabel* lbAvgInfoMixedAbove = nullptr;
    TNumEdit* edMinDeltaFreq = nullptr;
    TNumEdit* edMixedDeltaFreq = nullptr;
    QLabel* lbDACFrequency = nullptr;
    QLabel* lbDACAmplitude = nullptr;
    QLabel* lbURMS_IIR = nullptr;
    QLabel* lbURMS = nullptr;
    QLabel* lbStatus = nullptr;

    // Page 2: factors.
    TFStringGrid* sgCal = nullptr;
    TPanelButton* bnCalDefault = nullptr;
    TPanelButton* bnSaveCal = nullptr;
    QGroupBox* gbIntCn = nullptr;
    TNumEdit* edIntCnValue = nullptr;
    TNumEdit* edRSV = nullptr;
    TNumEdit* edCnx = nullptr;
    TNumEdit* edADCVoltOfs = nullptr;

    // Page 3: cable paths "Input A", "Input B", "Input HV Gnd", "Cn INT", "Cn EXT".
    static constexpr int CablePathCount = 5;
    std::array<QGroupBox*, CablePathCount> gbCable{};
    std::array<TNumEdit*, CablePathCount> edCableCap{}, edCableRes{}, edCableLen{};
    TPanelButton* bnCableSave = nullptr;
    TPanelButton* bnCableDefaults = nullptr;  // hidden

    // Pages 4 to 7: step lists and results.
    TFStringGrid* sgSeq = nullptr;
    TSGNavigator* SGNavSeq = nullptr;
    TNumEdit* edIntSetupTime = nullptr;
    TPanelButton* bnCalibrationInt = nullptr;
    TCalibStatusBar* sbBar = nullptr;
    TFStringGrid* sgMeas = nullptr;
    TSGNavigator* SGNavMeas = nullptr;
    TFChart* ctMeas = nullptr;
    TPanelButton* bnCalcCalibration = nullptr;
    TFStringGrid* sgSeqExt = nullptr;
    TSGNavigator* SGNavSeqExt = nullptr;
    TNumEdit* edExtSetupTime = nullptr;
    TPanelButton* bnCalibrationExt = nullptr;
    TCalibStatusBar* sbBar2 = nullptr;
    TFStringGrid* sgMeasExt = nullptr;
    TSGNavigator* SGNavMeasExt = nullptr;
    TFChart* ctMeasExt = nullptr;
    TPanelButton* bnCalcExtCalibration = nullptr;
    QLabel* lbChartStats = nullptr;     // the statistics line under ctMeas
    QLabel* lbChartStatsExt = nullptr;  // under ctMeasExt

    // Page 8: the calibrator.
    TPanelButton* bnIEEE488 = nullptr;
    TPanelButton* bnDatronPresent = nullptr;
    TPanelButton* bnDatronActivate = nullptr;  // hidden
    TPanelButton* bnCheckDatron = nullptr;
    TPanelButton* pnDatronDevice = nullptr;
    TCalibPicture* imDatronBoard = nullptr;
    TCalibPicture* imDatronAdapter = nullptr;
    // Page 9.
    TCalibPicture* imInfo = nullptr;
    // The hidden numeric edit whose keypad edits grid cells on a touch panel.
    TNumEdit* edNum = nullptr;

    // ---- operations ----
    void UpdateDatron();
    void LoadSettings();
    void StoreSettings();
    void DataToFields();
    void FieldsToData();
    void DataChanged();
    // The step list and the result grid of the running (or last) run.
    TFStringGrid* SeqGrid() const;
    TFStringGrid* MeasGrid() const;

    // ---- the runs ----
    // A start button (bnCalibrationInt or bnCalibrationExt) chose its state.
    void bnCalibrationIntClick(TPanelButton* Sender);
    void Start();
    void StartAt();
    bool CheckCalibrator(bool WithMessage = true);
    // Whether a run of the kind may start (the calibrator of an external
    // run answers); with the message of a refusal. Asked before a start
    // changes anything.
    bool CanStart(bool External);
    void Stop();
    // Every end of a run but "Sequence finished" (the stop button, leaving
    // service mode, closing, a lost calibrator, a wrong step row, a zero
    // test value): factors back from the backup and stored, then Stop.
    void StopRun();
    // One poll of the 200 ms step (Timer1); true when a step ran.
    bool PollTimer();
    void ProcessSequence();
    void AddMeasurements();
    // Saves each of the four grids that was modified (the close sequence).
    void SaveModifiedGrids();
    // The program closes: a run stops as with the stop button (a finished
    // run that was not calculated gets its factors back), then the modified
    // grids are saved.
    void ProgramClosing();
    // Service mode was left: a run stops as with the stop button; a finished
    // run that was not calculated gets the factors of before it back.
    void ServiceModeLeft();
    // The calibrator's link failed during a run: the run stops as with the
    // stop button, the presence lamp goes out, a message names the
    // calibrator (and says when its output may still be on).
    void CalibratorLost();
    // An off the calibrator's link did not take (TDatron4700::OffPending) is
    // sent again every CalibratorOffRetryMs while no run goes on, until it
    // goes out; meanwhile the step lists' status lines say so, and once
    // after the stop that left it a message does. An attempt never waits
    // for the link: its connection is begun and looked at on the following
    // polls (SendPendingOffWithoutWaiting), the off goes out once it is made.
    static constexpr uint32_t CalibratorOffRetryMs = 5000;
    void RetryCalibratorOff();

    // ---- factors (Calc Calibration) ----
    void LoadCalFactors();
    void StoreCalFactors();
    void bnCalDefaultClick();
    void bnSaveCalClick();
    void CalcCalibration();
    void CalcExtCalibration();

    // ---- handlers ----
    void pnNoiseModeClick();
    void bnResetAverageClick(QObject* Sender);
    void bnResetFiltersClick();
    void bnResetDetectionClick();
    void bnCheckDatronClick(bool WithMessage = true);
    void pnDatronDeviceClick();
    void bnDatronActivateClick();
    void PageControl1Change();
    // Keypad editing of a grid cell (touch panel): the keypad of edNum,
    // labelled with the column header; true when the cell took the value.
    bool EditCellWithKeypad(TFStringGrid* Grid, int ACol, int ARow);
    // The statistics line under a chart ("" without a selected range).
    QString ChartStatistics(TFChart* Chart) const;

    // ---- bus ----
    void WndProc(TMessage& Msg);
    void WMCalculated();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool eventFilter(QObject* Watched, QEvent* e) override;

private:
    void CreateComponents();
    QWidget* CreateNoisePage();
    QWidget* CreateCalDataPage();
    QWidget* CreateCablePage();
    void CreateSeqPage(bool External);
    void CreateMeasPage(bool External);
    QWidget* CreateDatronPage();
    void SetupResultGrid(TFStringGrid* Grid, bool External);
    void SetupStepGrid(TFStringGrid* Grid, bool External);
    void LoadStepList(TFStringGrid* Grid, bool External);
    void SetStartButtons(bool Running);
    // The frame's part of a stop: idle, step lists editable, start buttons back.
    void ResetRunControls();
    void SelectStepRow(TFStringGrid* Grid, int Row);
    // Reads the six indexes of the step row; false when one is -1 or not
    // inside the inputs' tables.
    bool ReadStepIndexes(TFStringGrid* Grid, int Row);
    bool SensorsAtStepRanges() const;
    void NextRow();
    void ShowAverageInfo(const RKQgDResults& V);
    void AdjustFonts();
    void ChartAfterDraw(TFChart* Chart, QLabel* Line);
    void CellClicked(TFStringGrid* Grid);
    // The present factors of both inputs, and putting them back.
    TFactorSnapshot TakeSnapshot() const;
    void PutSnapshot(const TFactorSnapshot& S);
    // PutSnapshot, then the settings file stores them and the grid shows them.
    void PutSnapshotAndStore(const TFactorSnapshot& S);
    // Kind K (0 internal, 1 external) keeps its factors of now, unless it
    // keeps them already; the first kind to keep takes the shared values.
    void KeepKind(int K);
    // Kind K's factors back into the inputs (the shared values too when the
    // other kind keeps nothing), stored; K keeps nothing any more.
    void PutBack(int K);
    // Kind K's calculation is accepted: it keeps nothing any more, and the
    // shared values it leaves are those the other kind's put-back takes.
    void AcceptKind(int K);
    // Kind K keeps nothing any more; nothing is put back.
    void ReleaseKind(int K);
    // The kept factors to the engine, which writes them into the files.
    void PublishKeptFactors();
    // A calculation of kind K is cancelled: the kind's factors of before a
    // finished run that awaits its calculation, else those when the
    // calculation began, in the inputs and the settings file; the backup
    // is then taken again.
    void CancelCalculation(int K);
    // The end of finished runs that were never calculated: their factors back.
    void PutBackUncalculatedRun();
    // "store the calibration values permanently?" of kind K's calculation:
    // OK accepts it (both files take the new factors); Cancel after a
    // finished run cancels the calculation, without one the settings file
    // takes the new factors.
    void StorePermanently(int K);
    int AskCorrection(const TCorrectionResult& R);

    TKQGlobal& FGlobal;
    HWND FHandle = 0;
    TSeqStates FSeqState = ssIdle;
    int FDatronDevice = 0;
    bool FHasBackup = false;
    bool FRunFromDefaults = false;  // the present or last run began from the default factors
    std::array<bool, 2> FKept{};      // see KeepsFactors; [0] internal, [1] external
    std::array<bool, 2> FAwaiting{};  // see AwaitsCalculation
    bool FInProcess = false;
    uint32_t FNextStep = 0;
    uint32_t FWaitStart = 0;
    bool FStarting = false;
    bool FCalibratorFailed = false;  // a send or read to the calibrator failed since the run began
    bool FOffNoticeDue = false;      // a stop left the calibrator's off pending; not told yet
    uint32_t FNextOffRetry = 0;      // tick of the next attempt at a pending off
    bool FOffRetryUnderWay = false;  // that attempt's connection is being made
    // The step lists' status lines: the pending off, or that it went out.
    void ShowCalibratorOffLine(const QString& Text);
    bool FDatronChecked = false;  // the calibrator's presence was checked on this link
    bool FFieldsLoaded = false;   // DataToFields has run (FieldsToData may write)
    // The value each number field showed when DataToFields filled it.
    std::map<const TNumEdit*, double> FShownValues;
};
