#pragma once
// TKQSimulation: the "Simulation Settings" tool window (stays on top). It
// edits the simulation properties of the global instrument state from which
// the engine synthesises the samples of the simulated unit: the test object
// (a capacitance or an inductance), its loss angle, the test voltage and
// frequency, an interference current in both measuring paths, harmonics, a
// frequency variation and the (hidden) double integrator.
//
// The window is not on the bus: its host (the signal-analysis window) calls
// DoSettingsChange on every wm_SettingsChanged. Applying the test object and
// interference writes the properties through Setters in a fixed order and
// then reports one stored settings change. Field and slider changes act at
// once; nothing is undone.
//
// Settings: section "KQSimulation", "Left" and "Top" (read at creation and
// kept on the screen, written when the window is deactivated and when it
// goes). Main thread only.
#include "platform/Component.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSlider;
class TKQGlobal;
class TNumEdit;

// What applying writes, in this order; the program's instance forwards to
// the global instrument state (tests record the calls in between).
class TKQSimulationSetters {
public:
    explicit TKQSimulationSetters(TKQGlobal& Global) : G(Global) {}
    virtual ~TKQSimulationSetters() = default;
    virtual void SetSimCapacitance(double Value);
    virtual void SetSimIsInductance(bool Value);
    virtual void SetSimInductance(double Value);
    virtual void SetSimFreqVariation(bool Value);
    virtual void SetDoubleIntegrator(bool Value);
    virtual void SetSimHarmonics(bool Value);
    virtual void SetSimInterference(bool Value);
    virtual void SetSimInterferenceFrequency(double Value);
    virtual void SetSimInterferenceNPath(double Value);
    virtual void SetSimInterferenceXPath(double Value);
    virtual void SettingsChanged(bool Storing, uint16_t LParam);

protected:
    TKQGlobal& G;
};

// The simulated capacitance that stands for an entered 0 F.
constexpr double KQSimZeroCapSubstitute = 1.23456e-7;
// The phase slider: ±7200 steps for ±7.2°.
constexpr int KQSimPhaseSteps = 7200;
constexpr double KQSimPhaseSpanDeg = 7.2;
// The phase slider's position for a phase (degrees), limited to its range.
int KQSimPhasePosition(double PhaseDeg);
// The phase (degrees) of a phase slider position.
double KQSimPhaseFromPosition(int Position);
// The samples the voltage and current lists get when they hold none.
constexpr int KQSimSampleCount = 9600;


class TKQSimulation : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TKQSimulation(TKQGlobal& Global, TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQSimulation() override;
    QString ClassName() const override { return QStringLiteral("TKQSimulation"); }

    bool Loading = false;
    std::unique_ptr<TKQSimulationSetters> Setters;

    // ---- controls ----
    QGroupBox* gbTestObject = nullptr;
    QRadioButton* rbCapacitance = nullptr;
    QRadioButton* rbInductance = nullptr;
    TNumEdit* edSimCap = nullptr;
    TNumEdit* edSimL = nullptr;
    TNumEdit* edVoltage = nullptr;
    QSlider* tbACAmplitude = nullptr;
    QLabel* lbAmpTitle = nullptr;
    QLabel* lbAmpl = nullptr;
    TNumEdit* edFreq = nullptr;
    QSlider* tbACFrequency = nullptr;
    TNumEdit* edPhaseShift = nullptr;
    QSlider* tbPhaseShift = nullptr;
    QLabel* lbPhase = nullptr;
    QCheckBox* cbFreqVar = nullptr;
    QCheckBox* cbHarmonics = nullptr;
    QCheckBox* cbDblIntegrator = nullptr;
    QGroupBox* gbInterference = nullptr;
    QCheckBox* cbInterference = nullptr;
    TNumEdit* edNPath = nullptr;
    TNumEdit* edXPath = nullptr;
    TNumEdit* edSimFreq = nullptr;

    // ---- operations ----
    // Fills every control from the global instrument state (see the .cpp).
    void DoSettingsChange();
    void LoadSettings();
    void StoreSettings();

    // ---- handlers ----
    void edSimCapChange();  // test object, interference and check boxes: applying
    void edVoltageChange();
    void edFreqChange();
    void edPhaseShiftChange();
    void tbACAmplitudeChange();
    void tbACFrequencyChange();
    void tbPhaseShiftChange();

protected:
    void changeEvent(QEvent* e) override;

private:
    void CreateComponents();
    TKQGlobal& FGlobal;
};

// The program's simulation settings window, when it exists.
TKQSimulation* KQSimulationIfAny();
// Shows the window (created on first use) when it is not showing, else
// closes it.
void ToggleKQSimulation(TKQGlobal& Global);
// Frees the window.
void FreeKQSimulation();
