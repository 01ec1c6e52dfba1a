#pragma once
// TKQ6350MegaOhmFrame: the DC resistivity page. The insulation tester on its
// serial link measures the specimen in the selected test cell at a DC voltage
// for a set time; every reading shows voltage, current and the volume
// resistivity and becomes one row of the page's results list (the document's
// XML6351/DCResistivity/MeasData/Grid). Before and after a measurement the
// specimen is discharged for a set time: both DC outputs of the control box
// on, with a countdown.
//
// The DC voltage shares the one high-voltage path of the control box: a
// measurement and a shorting take the owner mark of the selected heating
// first (refused when another heating holds it; the own heating's mark is
// taken over) and free it first when they end. A stop request frees lamp
// and mark at once; the DC outputs, the save and the fields wait until the
// tester reports the end of its test. A tester that falls silent, fails or
// closes during a test has the DC outputs switched off by the page itself.
//
// The main window's F1/F2/F5 and the sequence built-ins use StartTest,
// StopTest, StartShorting, StopShorting, NewSerie, TestRunning, IsShorting,
// AllowTest and ResetAlarms. The page has its own window on the bus
// (Handle(), registered by the main window). Main thread only.
#include "app/core/KQSeqHost.h"
#include "engine/KQMeasValues.h"
#include "links/KQ6351Devices.h"
#include "links/MetrelDevices.h"
#include "links/MetrelReplies.h"
#include "platform/Component.h"
#include "platform/Messages.h"

#include <QString>
#include <QWidget>

#include <cmath>
#include <limits>

class QLabel;
class TAscEdit;
class TFStringGrid;
class TKQ6350Global;
class TKQ6350HeatFrame;
class TKQAnalysisChartFrame;
class TKQMeasList;
class TNumEdit;
class TNumLabel;
class TPanelButton;
class TRS232Device;
class TTimerFrame;

// ---- the page's rules without widgets ---------------------------------------

// The settings section of the page and its tester.
inline const QString SMetrelSection = QStringLiteral("Metrel3201");

// Texts of the readings: "+ " or "- " by the sign of the reference voltage
// (the polarity of the outputs), turned round by a value the tester gives
// with a sign of its own, then the value's size. A value the reading did not
// give (NaN) reads "--"; with the bound of the tester's over-range mark
// instead, "> " and the bound's text (a current below a bound: "< " and its
// text).
QString DCVoltageText(double RefVoltage, double Voltage, double Above = std::nan(""));
QString DCCurrentText(double Current, double Below = std::nan(""));
// The resistivity shown for a resistance: "INV" above 1e31 ohms; the solid
// cell over its plate distance in mm ("--" for a distance of 0), a liquid
// cell with its cell constant (ohm metres per ohm); an unread resistance as
// above ("> " and the bound's resistivity, else "--").
QString DCResistivityText(double Resistance, bool Solid, double PlateDistanceMm, double CellConst,
                          double Above = std::nan(""));
// The resistivity (ohm m) of that text's formulas; NaN where the text is
// "--" (no plate distance, no cell constant).
double DCResistivity(double Resistance, bool Solid, double PlateDistanceMm, double CellConst);
// The resistance above which a reading is no value ("INV").
constexpr double DCInvalidResistance = 1e31;
// The resistivity that text shows as a number; NaN where it shows none
// ("INV", "--", an unread resistance).
double DCShownResistivity(double Resistance, bool Solid, double PlateDistanceMm, double CellConst);
// The electric stress column: sign, kV/mm of the stress in V/mm ("--" and
// "> " as the voltage's).
QString DCStressText(double RefVoltage, double StressVPerMm, double Above = std::nan(""));
// The cell constant of a liquid cell from its empty-cell capacitance (F).
double DCCellConst(double C_Air);
// The test current above which the specimen counts as shorted (A), whatever
// its sign.
constexpr double DCTripCurrent = MetrelTripCurrent;

// Why a reading trips the test: its current above DCTripCurrent; a short (a
// resistance that would pass more at the set voltage, whatever voltage the
// tester reports: MetrelShortResistance); a current that cannot be worked
// out (a voltage or resistance unread) and that no bound limits (the
// tester's over-range mark, a resistance beyond the range).
enum class TDCTrip { None, Current, Short, NoCurrent };

// One reading of the tester as the page takes it.
struct TDCReadingIn {
    double RefVoltage = 0;  // the test's set voltage
    double Voltage = std::numeric_limits<double>::quiet_NaN();
    double VoltageAbove = std::numeric_limits<double>::quiet_NaN();
    double Resistance = std::numeric_limits<double>::quiet_NaN();
    double ResistanceAbove = std::numeric_limits<double>::quiet_NaN();
    double Current = std::numeric_limits<double>::quiet_NaN();  // the driver's quotient
    bool Solid = false;
    double PlateDistanceMm = 0;
    double CellConst = 0;
};

// A reading as its row shows it and as a run reads it, the one rule of
// both: each value is a number only where its text shows one (NaN where the
// text is "--", "INV" or an over-range mark). The current of a short is
// none (its voltage may have collapsed: never "0 A"), nor is the current of
// a resistance beyond the range.
struct TDCShownReading {
    QString Voltage, Current, Resistivity;
    ISeqDCPage::TReading Values;
    TDCTrip Trip = TDCTrip::None;
};
TDCShownReading DCShowReading(const TDCReadingIn& In);
// The tester counts as measuring (its DC voltage may be on).
bool MetrelMeasuring(TMetrelStates State);

// What AllowTest looks at.
struct TDCAllowInputs {
    TMetrelStates TesterState = mtInit;
    THeatings Selected = htNone;  // the heat frame's mark
    THeatings ActSelectHeating = htNone;
    int ActCellToMeasure = -1;
    bool BoxPresent = false;
    bool Emergency = false, Interlock1 = false, Interlock2 = false;
    bool Stopping = false;  // the page is finishing a measurement
};
bool DCAllowTest(const TDCAllowInputs& In);

// ---- the page ---------------------------------------------------------------

class TKQ6350MegaOhmFrame : public QWidget, public TComponent {
    Q_OBJECT
public:
    // The voltage above which the operator confirms the value (V).
    static constexpr double CellVoltageLimit = 1800;
    static inline const QString VoltageQuestion = QStringLiteral(
        "A T T E N T I O N\r\nthe selected DC voltage [+10% + 20V] is above the\r\nspecified voltage[2 kV] of "
        "liquid, solid cell.\r\n\r\nDo you want to continue anyway?");
    // The readings' text while there is none.
    static inline const QString NoReading = QStringLiteral("--  ");
    // Why a test ended whose reading gave no current to check while its
    // voltage was on (the alarm line says the trip's text).
    static inline const QString NoCurrentTrip =
        QStringLiteral("DC Current Trip (I > 3mA): the tester's reading gives no current to check");
    // Rows of the results list kept in sight below the header.
    static constexpr int MinListRows = 4;

    explicit TKQ6350MegaOhmFrame(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQ6350MegaOhmFrame() override;
    QString ClassName() const override { return QStringLiteral("TKQ6350MegaOhmFrame"); }
    HWND Handle() const { return FHandle; }

    // ---- components
    TKQ6350HeatFrame* KQ6350HeatFrame1 = nullptr;
    QWidget* pnInput = nullptr;
    QLabel* lbSampleId = nullptr;
    TAscEdit* edSampleId = nullptr;
    QLabel* lbRefVoltage = nullptr;
    TNumEdit* edRefVoltage6351 = nullptr;
    QLabel* lbMeasuringTime = nullptr;
    TTimerFrame* tfMeasuringTime = nullptr;
    QLabel* lbShorting = nullptr;
    TTimerFrame* tfShorting = nullptr;
    QWidget* pnValues = nullptr;
    QLabel* lbDCVoltage = nullptr;
    TNumLabel* stDCVoltage = nullptr;
    QLabel* lbDCCurrent = nullptr;
    TNumLabel* stDCCurrent = nullptr;
    TPanelButton* bnResistance = nullptr;  // the resistivity's label, state 1 for the solid cell
    TNumLabel* stResistivity = nullptr;
    QLabel* lbAmbTemp = nullptr;
    TNumLabel* stAmbTemp = nullptr;
    QLabel* lbRelHum = nullptr;
    TNumLabel* stRelHum = nullptr;
    QLabel* lbMetrelStatus = nullptr;
    TPanelButton* bnTools = nullptr;  // hidden; the main window's F5 sets its state
    TKQMeasList* ML = nullptr;
    TKQAnalysisChartFrame* KQAnalysisChartFrame1 = nullptr;
    TRS232Device* RS232Device1 = nullptr;
    TMetrelMegaOhm* Metrel = nullptr;
    bool Loading = false;

    // ---- measurement and shorting
    // The voltage field as shown is the value a test starts with
    // (TakeShownValues); False with a word when it is not.
    bool TakeShownEntries();
    // Starts a DC measurement of the selected heating; False (nothing
    // switched, the keys refreshed) when no heating is selected, another
    // heating holds the owner mark, the page shorts or measures already.
    bool StartTest();
    // The same for a given heating and its cell (1-based, -1 none): the
    // test's mark, lamp and rows are theirs (a sequence's test, whatever is
    // selected meanwhile, e.g. while its voltage question is open).
    bool StartTest(THeatings Heat, int Cell);
    // Ends a measurement whose tester reached its end, else asks the tester
    // to stop (the end of its test calls StopTest again). The owner mark is
    // freed only at the end, once the outputs and the source are off and
    // the rows saved.
    void StopTest();
    // Ends a measurement before its time for Reason (an emergency, an open
    // interlock, a removed cell): as StopTest, and the test's heating keeps
    // the reason as why its test was cut (TestCut).
    void CutTest(const QString& Reason);
    // Why the heating's last measurement ended before the tester finished
    // it (the first reason given, else the tester's end state: a tester
    // that stopped, failed or fell silent); empty when it ran to its end,
    // while it runs, and before one.
    QString TestCut(THeatings Heat) const;
    // A measurement of Heat runs or is still ending.
    bool TestOf(THeatings Heat) const { return FTesting && FTestHeat == Heat; }
    // Shorts the specimen for the time of tfShorting; False (nothing
    // switched) on the same refusals as StartTest.
    bool StartShorting();
    void StopShorting();
    // Ends a shorting before its time for Reason (an emergency, an open
    // interlock): as StopShorting, and its heating keeps the reason as why
    // its shorting was cut (ShortingCut).
    void CutShorting(const QString& Reason);
    // Why the heating's last shorting ended before its time; empty when it
    // ran to its end, while it runs, and before one.
    QString ShortingCut(THeatings Heat) const;
    bool TestRunning() const;
    bool IsShorting() const;
    bool AllowTest() const;
    // The test tripped: its current exceeded 3 mA, the specimen showed a
    // short, or a reading gave no current to check (cleared by ResetAlarms).
    bool DUTShorted() const { return FDUTShorted; }
    void ResetAlarms() { FDUTShorted = false; }
    // The page's one series break (a test's start outside a run, a run's
    // start, DC_NewSerie): the row filter released, then with 3 rows or more
    // one empty row appended, made current, written into the document and
    // its save posted as a reading's is (SaveRows).
    void NewSerie();
    void ClearMeasVal();
    void DataToFields();
    void BuildMeasDataTitles(TFStringGrid* Grid);
    // Records the current reading as one row (NewLine and Description unused).
    void AddMeasurement(TFStringGrid* Grid, bool NewLine, const QString& Description, int ASeqRow);
    void LoadSettings();
    void StoreSettings();
    int ShortingTime() const { return FShortingTime; }
    void SetShortingTime(int Seconds) { FShortingTime = Seconds; }
    double CellConst() const { return FCellConst; }
    // The resistivity of the last reading as shown (ohm m; NaN where the
    // page shows none: "INV", "--", or the readings cleared).
    double Resistivity() const { return FResistivity; }
    // The last reading of a heating's own (V, A and the resistivity as
    // above, each as its row shows it: DCShowReading): of its test, or taken
    // while it was selected. NaN for a value its row shows none of, before
    // one, and from the start of a test or shorting until its first reading
    // (ClearMeasVal).
    ISeqDCPage::TReading Reading(THeatings Heat) const;
    // The sample identifier of the running test's rows (a sequence's, given
    // after its start); without one the rows take the sample field's text.
    void SetTestSampleId(const QString& Id);
    // The question edRefVoltage6351's change asks before V (above the
    // cells' limit, unless the field and the tester have V already); empty
    // when it asks none.
    QString VoltageQuestionFor(double V) const;
    // V to the field and the tester without the question (answered Yes).
    void SetVoltageConfirmed(double V);

    // The tester's link (the close sequence closes it, and opens it again
    // when the program goes on). A measurement or shorting still running
    // is ended first, with the DC outputs off.
    void CloseTester();
    void OpenTester();

    // ---- handlers
    void bnToolsClick();
    void MLbnToolsClick(TComponent* Sender);
    void MLacDeleteAllRowsExecute();
    void KQ6350HeatFrame1Click(TComponent* Sender);
    void KQHeatFrame1Resize();
    void edSampleIdChange();
    void edRefVoltage6351Change();
    void tfShortingTimerFinished();
    void ChartSelectionChange(TComponent* Sender);
    void MetrelNewMeasAvail();
    void MetrelStatusChanged(TMetrelStates OldState, TMetrelStates NewState);

    // ---- bus messages
    void WndProc(TMessage& Msg);
    void WMKQDocInit(TMessage& Msg);
    void WMKQDocRead(TMessage& Msg);
    void WMKQDocWrite(TMessage& Msg);
    void WMStartupFinished(TMessage& Msg);
    void WMStatusChanged(TMessage& Msg);

private:
    // The page's part of a new document; NewDocument also ends the heating
    // selection (a document read without DC rows keeps it).
    void InitDocument(bool NewDocument);
    void InitChartSettings();
    // Refreshes the ambient readings.
    void ShowAmbient();
    // The DC outputs off, the power lamp on, the heating's lamp off: what a
    // tester that failed mid-test leaves to the page (StopTest frees the mark).
    void SwitchDCOff();
    // The grid into the document, marked modified, and an automatic save
    // posted (flags 2): what a reading and a new series leave.
    void SaveRows();
    // Refusal of a start: the keys are built again.
    void PostKeysRefresh();
    void OpenTesterTwice();

    HWND FHandle = 0;
    // The first end of a start has been handled (a later one is a start
    // again, after a new data folder).
    bool FStartedOnce = false;
    int FShortingTime = 0;
    double FCellConst = 0;
    bool FDUTShorted = false;  // the test tripped
    bool FTesting = false;   // between StartTest and the end of StopTest
    bool FStopping = false;  // inside the end of StopTest
    bool FRowsRecorded = false;  // rows recorded since the test started
    // The running test's heating and cell (taken at its start): its rows,
    // resistivity and stress are theirs whatever is selected meanwhile.
    THeatings FTestHeat = htNone;
    int FTestCell = -1;
    bool FTestSampleSet = false;  // FTestSample is the rows' sample
    QString FTestSample;
    double FResistivity = std::numeric_limits<double>::quiet_NaN();
    static constexpr ISeqDCPage::TReading NoReadingHeld = {std::numeric_limits<double>::quiet_NaN(),
                                                           std::numeric_limits<double>::quiet_NaN(),
                                                           std::numeric_limits<double>::quiet_NaN()};
    ISeqDCPage::TReading FReadings[3] = {NoReadingHeld, NoReadingHeld, NoReadingHeld};  // per heating place
    THeatings FShortingHeat = htNone;  // the heating being shorted
    QString FCutReason;        // why the running test is being cut, when it is
    bool FTestDone = false;    // the tester finished the running test
    QString FTestCut[3];       // per heating place: why its last test was cut
    QString FShortingCut[3];   // per heating place: why its last shorting was cut
};
