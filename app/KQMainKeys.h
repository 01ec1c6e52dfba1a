#pragma once
// The main window's rules as plain functions of the instrument state: the six
// function keys (captions, states, enabling), the alarm line's priority list,
// the title text and colours, the keyboard's page map, the service access
// check and the geometry of keys, tabs and top buttons. The window gathers
// the state, calls these and applies the result; tests and the benchmark
// call them directly.
#include "platform/Colors.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

// The pages of the main window, in tab order.
enum TKQMainPage : int {
    mpSetup = 0,
    mpManual = 1,
    mpMegaOhm = 2,
    mpSequence = 3,
    mp1394Info = 4,
    mpScope = 5,
    mpCalibration = 6,
    mpDataHistory = 7,
};
constexpr int KQMainPageCount = 8;
// A page shown only in service mode.
constexpr bool IsServicePage(int Page) { return Page > mpSequence; }
// Tab captions in tab order.
QStringList KQMainPageCaptions();

// The state lines ("caption",image) of function key 1..6.
QStringList FunctionKeyCaptionItems(int Key);
// The state lines of the close button: its cross, "Exit to Windows", "Shut Down ".
QStringList CloseButtonCaptionItems();

// The heating places (as in the control box driver).
enum TKQMainHeating : int { mhLiquid1 = 0, mhLiquid2 = 1, mhSolid = 2, mhNone = 3 };

// What decides the function keys.
struct TKQMainKeyInputs {
    int Page = mpSetup;
    bool InService = false;
    bool Expert = false;           // user mode usrExpert
    bool Remote = false;           // remote-controlled
    bool Simulation = false;       // the measuring unit is simulated
    bool Hold = false;             // measuring is on hold
    bool ExternalACSource = false;
    bool TavinOrOilTester = false;
    bool ToolBar = false;          // the voltage selector is shown
    bool HVOn = false;             // the C tan delta high voltage (the HV source) is on
    int SelectedHeating = mhNone;
    bool CellSelected = false;
    bool DCTestRuns = false;
    bool DCShorting = false;
    bool DCAllowTest = false;      // the DC page allows a test
    bool SequenceRunsSelected = false;  // a sequence runs for the selected heating
    bool AnySequenceRuns = false;
    bool HVOwned = false;          // some heating holds the high-voltage mark
    bool SignalAnalysisAvailable = false;  // the signal-analysis window is in the program
    bool operator==(const TKQMainKeyInputs&) const = default;
};

// One multi-state key: the states a click steps through, the state shown,
// enabling and the popup range (Popup false: no popup).
struct TKQKeyState {
    int StateMin = 0;
    int StateMax = 0;
    int State = 0;
    bool Enabled = true;
    bool Popup = false;
    int PopupMin = 0;
    int PopupMax = 0;
    bool operator==(const TKQKeyState&) const = default;
};

struct TKQMainKeys {
    std::array<TKQKeyState, 6> F;  // F[0] is F1
    TKQKeyState Close;             // popup range 1..StateMax
    bool MinimizeEnabled = true;
    bool MeasDataVisible = false;
    std::array<bool, KQMainPageCount> TabVisible{};
};

TKQMainKeys ComputeFunctionKeys(const TKQMainKeyInputs& In);

// Blank states of each key (an empty caption).
constexpr int F1Blank = 3, F2Blank = 4, F3Blank = 3, F4Blank = 2, F5Blank = 0;
// F5's Tools state and its popup entries "Edit Note" .. "Delete All Rows".
constexpr int F5Tools = 3, F5ToolsFirst = 4, F5ToolsLast = 7;

// ---- Alarm line ----------------------------------------------------------------
struct TKQAlarmInputs {
    bool BoxSimulated = false;
    bool BoxOpen = false;
    bool BoxEmergency = false;
    bool Interlock1Open = false;
    bool Interlock2Open = false;
    bool CurrentTrip = false;        // the HV source's AC current trip
    bool CurrentTripNotRead = false; // the trip is an input not read (the box's link lost)
    QString HVOffItself;             // why the HV source switched itself off (empty: it did not)
    bool HVOffNotTaken = false;      // that switch-off has not taken: the source is still on
    bool UnitSimulatedOrConnected = true;
    bool UnitSendsNoValues = false;  // no fresh results (TKQGlobal::ResultsFresh)
    QString NoValuesReason;          // why (TKQGlobal::NoResultsReason); empty: NoResultsText
    bool SolidCableSwitched = false;
    bool Old4889CableUsed = false;
    bool RegTempCableSwitched = false;
    int SelectedHeating = mhNone;
    bool DUTShorted = false;         // the DC page's shorted specimen
    bool Watchdog = false;
};

// One condition of the alarm line's list, in the list's order.
enum class TKQAlarm : int {
    BoxMissing,     // "6351 not connected."
    Emergency,      // the box's emergency input
    CurrentTrip,    // the HV source's AC current trip
    UnitMissing,    // "6350 not connected."
    SolidCable,
    OldCable,
    RegTempCables,  // the liquid cells' cables (shown while a liquid place is selected)
    DCTrip,         // the DC page's shorted specimen
    Watchdog,
    HVOffItself,    // the AC source switched itself off (or did not manage to)
    NoValues,       // the unit sends no fresh results
};

// A condition that applies: its text and what it does.
struct TKQAlarmItem {
    TKQAlarm Id = TKQAlarm::BoxMissing;
    QString Text;
    bool Emergency = false;          // the emergency switch-off, for Text
    bool AllHeatingsOff = false;     // liquid 1, liquid 2 and solid
    bool LiquidHeatingsOff = false;  // liquid 1 and liquid 2
    bool StopSequences = false;      // every run, for Text
    bool Hidden = false;             // acts, but its text is not shown
    bool LostLink = false;           // the text names a lost link ("... not connected.")
};

// Every condition of the list that applies, in the list's order (the
// interlocks are not in the list).
std::vector<TKQAlarmItem> ApplicableAlarms(const TKQAlarmInputs& In);

struct TKQAlarmResult {
    QString Text;                 // empty: no alarm
    QStringList Emergencies;      // one emergency switch-off for each, with it as the reason
    bool AllHeatingsOff = false;  // liquid 1, liquid 2 and solid
    bool LiquidHeatingsOff = false;
    QString HeatingsOffReason;    // why the heatings go off (the first condition that switches them off)
    bool StopSequences = false;
    QString StopReason;           // why the runs stop (the first condition that stops them)
};

// The line shows the first condition that applies and is shown (then an
// open interlock's text in its place); the action of every condition that
// applies is taken, whichever text is shown. An own switch-off of the AC
// source that has not taken is shown in place of a lost link's text: the
// operator is told the voltage is still on. The text stays whatever the
// high-voltage state: an alarm is never hidden while the voltage is on.
TKQAlarmResult ComputeAlarm(const TKQAlarmInputs& In);

// ---- Title ----------------------------------------------------------------------
struct TKQTitleInputs {
    QString ModelName;
    bool Expert = false;
    QString BuildNumber;
    bool Remote = false;
    bool Simulation = false;
    QString DocumentName;    // shortened for display
    bool Modified = false;   // modified, or its ".save" copy exists
    bool SequenceRuns = false;
    bool Hold = false;
};
QString ComposeTitle(const TKQTitleInputs& In);

struct TKQTitleColours {
    TColor Text;
    TColor Start, Mid, End;
};
// Red with yellow text while the high voltage is on, else blue with white text.
TKQTitleColours TitleColours(bool HVOn);

// ---- Keyboard -------------------------------------------------------------------
// The function key (1..6) a keyboard key F5..F10 (Qt key code) clicks, or 0.
int FunctionKeyOfKeyboard(int QtKey);
// The page Alt+Digit selects in expert mode (digit 1..8), or -1.
int PageOfAltDigit(int Digit);

// ---- Service access ------------------------------------------------------------
// The service access code of this program.
constexpr int KQServiceAccessCode = 6357;
// The entry is the access code (as an integer) or the serial number (any case).
bool ServiceCodeAccepted(const QString& Entry, const QString& SerialNr);

// ---- Geometry -------------------------------------------------------------------
// Function key I (1..6) in a panel of the given client width.
QRect FunctionKeyRect(int I, int PanelClientWidth, int KeyHeight);
// The extent of one tab along the page control's right edge.
int TabExtent(int PageControlClientHeight);
// Left edges of the top buttons right-aligned from the client's right edge:
// close, minimize, help, screenshot (each ButtonWidth wide).
struct TKQTopButtons {
    int Close, Minimize, Help, ScreenShot;
    int AlarmRight;  // the alarm line ends 2 pixels left of the screenshot button
};
TKQTopButtons TopButtonLefts(int ClientWidth, int ButtonWidth);

// The window's layout at a client size (design size 800 x 600, scaled by the
// width and height ratios; square buttons follow the height ratio).
struct TKQMainLayout {
    QRect TitleBar, Alarms, ScreenShot, Help, Minimize, Close;
    QRect MeasData;     // service mode only (empty otherwise)
    QRect Pages;        // the page control
    QRect Panel;        // the function keys' panel
    QRect Progress;     // the progress bar above the panel
    int KeyHeight = 0;
    int TabExtent = 0;
    int TabDepth = 0;
};
constexpr int KQMainDesignWidth = 800, KQMainDesignHeight = 600;
TKQMainLayout MainLayout(int ClientWidth, int ClientHeight, bool MeasDataVisible);
