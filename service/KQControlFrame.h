#pragma once
// TControlFrame: the low-level control and diagnostic panel of the measuring
// unit below the oscilloscope of the main window's scope tab. Service staff
// set the operating mode, the connection, the ranges and gains of the
// reference (REF) and test (DUT) inputs and of the two auxiliary channels,
// the source's amplitude, voltage and frequency, the regulation parameters
// and detection switches, and watch the raw levels and the status word.
// Every control acts at once on TKQGlobal or on the measuring device.
//
// On the bus (Handle; the host registers it): 1425 the level display (one at
// a time for all frames: a 1425 arriving while one is shown is skipped; the
// copied result set is read under its lock), 1426 the fields and the
// device's state, 1447 and 4044 the range buttons, 2330 the device's state.
// Leaving service mode (the hide of the frame, ServiceModeLeft, a 1426 out
// of service mode) brings a unit that a service window put into a
// calibration mode back to measuring (RestoreServiceMeasuringMode). Main
// thread only.
#include "platform/Component.h"
#include "platform/Messages.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QSlider;
class TKQGlobal;
class TNumEdit;
class TPanelButton;

class TControlFrame : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TControlFrame(TKQGlobal& Global, TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TControlFrame() override;
    QString ClassName() const override { return QStringLiteral("TControlFrame"); }
    HWND Handle() const { return FHandle; }

    bool Loading = false;

    // ---- controls ----
    TPanelButton* bnOpMode = nullptr;
    TPanelButton* bnConnection = nullptr;
    TPanelButton* bnRangeREF = nullptr;
    TPanelButton* bnRangeDUT = nullptr;
    TPanelButton* bnGainREF = nullptr;
    TPanelButton* bnGainDUT = nullptr;
    TPanelButton* bnGainCh3 = nullptr;
    TPanelButton* bnGainCh4 = nullptr;
    QSlider* tbACVoltage = nullptr;
    QSlider* tbFreq = nullptr;
    TNumEdit* edVoltage = nullptr;
    TNumEdit* edFreq = nullptr;
    TNumEdit* edMainFrq = nullptr;  // hidden
    TNumEdit* edVPPart = nullptr;
    TNumEdit* edVIPart = nullptr;
    TNumEdit* edVPIndPart = nullptr;
    TNumEdit* edIPPart = nullptr;
    TNumEdit* edIIPart = nullptr;
    QCheckBox* cbEnableAutoRange = nullptr;
    QCheckBox* cbInverse = nullptr;
    QCheckBox* cbFreqFromTest = nullptr;
    QCheckBox* cbAutoVoltage = nullptr;
    QCheckBox* cbMinMax = nullptr;          // hidden
    QCheckBox* cbPhiSensorMixed = nullptr;  // hidden
    QCheckBox* cbFreqVariation = nullptr;   // hidden
    QCheckBox* cbContPhiSensor = nullptr;   // hidden
    QLabel* lbAmplitude = nullptr;
    QLabel* lbFreqPos = nullptr;  // hidden
    QLabel* lbAC1 = nullptr;
    QLabel* lbDC1 = nullptr;
    QLabel* lbAC2 = nullptr;
    QLabel* lbDC2 = nullptr;
    QLabel* lbExitationN = nullptr;
    QLabel* lbExitationX = nullptr;
    QLabel* lbStatus = nullptr;
    QLabel* lbACFact1 = nullptr;
    QLabel* lbACFact2 = nullptr;
    QLabel* lbURMS_IIR = nullptr;
    QLabel* lbSize = nullptr;
    QLabel* lbDACFrequency = nullptr;
    QLabel* lbNoiseRef = nullptr;   // hidden
    QLabel* lbNoiseTest = nullptr;  // hidden

    // ---- operations ----
    void DataToFields();
    void FieldsToData();
    void EnableRangeButtons();
    void ShowDeviceState();
    void FillRangeButtons();
    // The level display of one 1425; false when it was skipped.
    bool ShowLevels();
    // Service mode was left or the program closes.
    void ServiceModeLeft();
    // Runs inside the level display while it holds the shared skip flag.
    std::function<void()> OnLevelDisplay;

    // ---- handlers ----
    void bnOpModeClick();
    void bnConnectionClick();
    void bnGainChClick(bool Ch4);
    void bnGainClick(bool Test);
    void bnRangeClick(bool Test);
    void tbACVoltageChange();
    void tbFreqChange();
    void edVoltageChange();
    void edFreqChange();
    // cbMinMax, cbPhiSensorMixed, cbFreqVariation.
    void bnNoiseFieldsChange();
    // The other check boxes and number fields.
    void bnChangeFields();

    void WndProc(TMessage& Msg);

protected:
    void hideEvent(QHideEvent* e) override;

private:
    void CreateComponents();

    TKQGlobal& FGlobal;
    HWND FHandle = 0;
};

// The text of "1/(a*b*c*d)" of an input's active shunt and gain stage.
QString FactorChainText(double ShuntGainInit, double ShuntGainFact, double GainInit, double GainFact);
