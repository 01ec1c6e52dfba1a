#pragma once
// TKQVoltageSelector: the "Voltage Selector" tool window of service mode. It
// stays on top of the main window and lets service staff set the AC test
// voltage (vertical slider or number field), the maximum AC voltage and the
// source frequency, switch the high voltage, choose the connection, the
// ranges and gains of both current inputs, automatic ranging and the
// operating mode, and reset the noise detection.
//
// The window is on the bus (Handle, registered at creation, removed at
// destruction): 1426 and 1438 refresh it, 1447 and 4044 fill the range
// buttons. Its position: section "Toolbox", keys "Left" and "Top", kept on
// the screen. The slider's moves reach the set point at most once per 30 ms
// on the tick clock.
//
// High voltage: the host decides through Seams what "HV On" switches (the
// main window: the service-mode switch of the C tan delta voltage under the
// owner mark of a heating place). "HV On" is disabled while a heating place
// holds the owner mark or a sequence runs; "HV Off" is always available.
// Closing the window switches off a voltage it switched on itself.
//
// Also here: FillShuntButton(s) (the range buttons of this window and of the
// hardware control frame) and the calibration-mode safety shared by both
// windows. Main thread only.
#include "links/KQ63xxDevices.h"
#include "platform/Component.h"
#include "platform/Messages.h"

#include <QWidget>

#include <functional>

class QLabel;
class QSlider;
class TCurrentSensor;
class TKQGlobal;
class TNumEdit;
class TPanelButton;

// Fills Button with one state per shunt of Sensor ("\"<Name>\",-1"), in
// table order; the highest state is the last shunt's index.
void FillShuntButton(TPanelButton* Button, const TCurrentSensor& Sensor);
// Fills the reference and the test range buttons from the sensors of Global,
// under its range lock.
void FillShuntButtons(TKQGlobal& Global, TPanelButton* RefButton, TPanelButton* TestButton);
// The range buttons show the sensors' present shunts.
void ShowShuntStates(TKQGlobal& Global, TPanelButton* RefButton, TPanelButton* TestButton);
// A range button of the test input (Test) or the reference chose State: the
// sensor's shunt, and the unit's shunt gain and range from it. False when
// State is not in the sensor's table; LastShunt is the sensor's last shunt
// index (0 without a sensor).
bool SelectServiceShunt(TKQGlobal& Global, bool Test, int State, int& LastShunt);

// The calibration-mode safety of the service windows: a window that puts the
// unit into a calibration mode notes it (any other mode clears the note).
void NoteServiceOpMode(TFWOPMode Mode);
bool ServiceCalibrationModeNoted();
// Service mode is left or the program closes: a unit that a service window
// left in a calibration mode goes back to measuring mode with the
// calibration source at 0. True when it did.
bool RestoreServiceMeasuringMode(TKQGlobal& G);

// What the host gives the window for the high voltage; every member may stay
// empty (then the engine's own source: TKQGlobal::IsHVOn, SetHVOn, SetHVOff,
// and nothing blocks it).
struct TKQVoltageSelectorSeams {
    std::function<bool()> IsHVOn;
    // Switches on or off; switching on may be refused.
    std::function<void(bool On)> SwitchHV;
    // A heating place holds the high-voltage owner mark, or a sequence or a
    // DC test runs: "HV On" is not offered.
    std::function<bool()> HVOnBlocked;
};

class TKQVoltageSelector : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TKQVoltageSelector(TKQGlobal& Global, TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQVoltageSelector() override;
    QString ClassName() const override { return QStringLiteral("TKQVoltageSelector"); }
    HWND Handle() const { return FHandle; }

    bool Loading = false;
    TKQVoltageSelectorSeams Seams;

    // ---- controls ----
    QSlider* tbVoltScale = nullptr;
    QLabel* lbVoltTitle = nullptr;
    QLabel* lbVoltValue = nullptr;
    TNumEdit* edMaxACVoltage = nullptr;
    TNumEdit* edRefVoltage = nullptr;
    TNumEdit* edFrequency = nullptr;
    TPanelButton* bnHVOn = nullptr;
    TPanelButton* bnAutoRange = nullptr;
    TPanelButton* bnConnection = nullptr;
    TPanelButton* bnOpMode = nullptr;
    TPanelButton* bnRangeREF = nullptr;
    TPanelButton* bnRangeDUT = nullptr;
    TPanelButton* bnGainREF = nullptr;
    TPanelButton* bnGainDUT = nullptr;
    TPanelButton* pnNoiseMode = nullptr;
    QLabel* lbNoiseMode = nullptr;

    // ---- operations ----
    void LoadSettings();
    void StoreSettings();
    void DataToFields();
    void FieldsToData();
    // 1426, 1438 and the show.
    void Refresh();
    void FillRangeButtons();
    // The high voltage was switched on by this window and is still on.
    bool SwitchedHVOn() const { return FSwitchedHVOn; }

    // ---- handlers ----
    void tbVoltScaleChange();
    void edMaxACVoltageChange();
    void edRefVoltageChange();
    void edFrequencyChange();
    void bnHVOnClick();
    void bnAutoRangeClick();
    void bnConnectionClick();
    void bnOpModeClick();
    void bnGainREFClick();
    void bnGainDUTClick();
    void bnRangeClick(bool Test);
    void pnNoiseModeClick();

    void WndProc(TMessage& Msg);

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void CreateComponents();
    bool HVIsOn() const;
    bool HVOnBlocked() const;
    void SwitchHV(bool On);
    void SetHVButton();

    TKQGlobal& FGlobal;
    HWND FHandle = 0;
    bool FSwitchedHVOn = false;
};
