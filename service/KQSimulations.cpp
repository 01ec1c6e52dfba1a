// The simulation settings window (see the header).
#include "service/KQSimulations.h"

#include "controls/gui/NumEdit.h"
#include "core/Format.h"
#include "core/KQDData.h"
#include "core/SIFormats.h"
#include "engine/KQ63xxGlobals.h"
#include "platform/gui/Screen.h"
#include "service/KQServiceControls.h"
#include "service/KQVoltageTrackBar.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Creates the simulation settings window and moves values between its controls and the global
// instrument state. DoSettingsChange carries the state into the controls with Loading set, and the
// handlers return at once while Loading is set, so filling the form does not write back. In the
// other direction edSimCapChange applies the test object, check boxes and interference together
// through Setters, while voltage, frequency and phase go to the state directly. The shared window
// is held in gSimulation, created on the first toggle and kept until it is freed.
const QString SectionSimulation = QStringLiteral("KQSimulation");

TKQSimulation* gSimulation = nullptr;

// The settings record as the settings' lock gives it.
TKQSettings SimSettingsOf(TKQGlobal& G)
{
    // The whole record is copied under the lock, so the caller reads one consistent set of values
    // and holds no lock while it updates widgets.
    std::lock_guard<std::recursive_mutex> l(G.SettingsFile.Lock());
    return G.Settings;
}

TNumEdit* SimEdit(TKQSimulation* Form, QWidget* Parent, const QString& Name, const QString& Label,
                  const QString& Unit, int FracLen, double Min, double Max, double Value)
{
    TServiceEditLook look;
    look.FracLen = FracLen;
    // Zero is an allowed entry only where the range reaches down to it: edSimCap starts at 0 and
    // allows it, edFreq starts at 10 and does not.
    look.AllowZero = Min <= 0;
    return NewServiceEdit(Form, Parent, Name, Label, Unit, look, Min, Max, Value);
}

QLabel* SimLabel(QWidget* Parent, const QString& Name, const QString& Text, QRect Geometry)
{
    auto* l = new QLabel(Text, Parent);
    l->setObjectName(Name);
    l->setGeometry(Geometry);
    return l;
}

QCheckBox* SimCheck(QWidget* Parent, const QString& Name, const QString& Text, QRect Geometry)
{
    auto* c = new QCheckBox(Text, Parent);
    c->setObjectName(Name);
    c->setGeometry(Geometry);
    return c;
}

QSlider* SimSlider(QWidget* Parent, const QString& Name, Qt::Orientation Orientation, QRect Geometry)
{
    auto* s = new QSlider(Orientation, Parent);
    s->setObjectName(Name);
    s->setTickPosition(Orientation == Qt::Vertical ? QSlider::TicksRight : QSlider::TicksBelow);
    s->setGeometry(Geometry);
    // A vertical slider has its minimum at the top; the keys move the
    // handle the way their arrows point.
    if (Orientation == Qt::Vertical) {
        s->setInvertedAppearance(true);
        s->setInvertedControls(true);
    }
    return s;
}

int RoundInt(double X) { return int(std::nearbyint(X)); }

}  // namespace

// ---------------------------------------------------------------------------
// The setters of the global state

void TKQSimulationSetters::SetSimCapacitance(double Value) { G.SetSimCapacitance(Value); }
void TKQSimulationSetters::SetSimIsInductance(bool Value) { G.SetSimIsInductance(Value); }
void TKQSimulationSetters::SetSimInductance(double Value) { G.SetSimInductance(Value); }
void TKQSimulationSetters::SetSimFreqVariation(bool Value) { G.SetSimFreqVariation(Value); }
void TKQSimulationSetters::SetDoubleIntegrator(bool Value) { G.SetDoubleIntegrator(Value); }
void TKQSimulationSetters::SetSimHarmonics(bool Value) { G.SetSimHarmonics(Value); }
void TKQSimulationSetters::SetSimInterference(bool Value) { G.SetSimInterference(Value); }
void TKQSimulationSetters::SetSimInterferenceFrequency(double Value) { G.SetSimInterferenceFrequency(Value); }
void TKQSimulationSetters::SetSimInterferenceNPath(double Value) { G.SetSimInterferenceNPath(Value); }
void TKQSimulationSetters::SetSimInterferenceXPath(double Value) { G.SetSimInterferenceXPath(Value); }
void TKQSimulationSetters::SettingsChanged(bool Storing, uint16_t LParam) { G.SettingsChanged(Storing, LParam); }

int KQSimPhasePosition(double PhaseDeg)
{
    // One step is 7.2 / 7200 = 0.001°, so 3.6° gives 3600.
    const double p = PhaseDeg / KQSimPhaseSpanDeg * KQSimPhaseSteps;
    // NaN would pass through clamp, and converting it to int is undefined, so a phase that is not
    // finite maps to the middle of the slider.
    if (!std::isfinite(p))
        return 0;
    // A phase beyond the span stops at the end: 10° would be step 10000 and becomes 7200.
    return RoundInt(std::clamp(p, double(-KQSimPhaseSteps), double(KQSimPhaseSteps)));
}

double KQSimPhaseFromPosition(int Position) { return double(Position) / KQSimPhaseSteps * KQSimPhaseSpanDeg; }

// ---------------------------------------------------------------------------
// Creation

TKQSimulation::TKQSimulation(TKQGlobal& Global, TComponent* AOwner, QWidget* Parent)
    : QWidget(Parent, Qt::Tool | Qt::WindowStaysOnTopHint), TComponent(AOwner), FGlobal(Global)
{
    SetName(QStringLiteral("KQSimulation"));
    setObjectName(QStringLiteral("KQSimulation"));
    setWindowTitle(QStringLiteral("Simulation Settings"));
    // edSimCapChange dereferences Setters, so they exist before CreateComponents connects the
    // handlers.
    Setters = std::make_unique<TKQSimulationSetters>(Global);
    CreateComponents();
    // The window has its fixed size by now, which the on-screen limit of the position needs.
    LoadSettings();
    DoSettingsChange();
    tbPhaseShift->setRange(-KQSimPhaseSteps, KQSimPhaseSteps);
}

TKQSimulation::~TKQSimulation()
{
    StoreSettings();
    // The constructor is public, so a window other than the shared one may end here and must leave
    // the pointer alone.
    if (gSimulation == this)
        gSimulation = nullptr;
}

void TKQSimulation::CreateComponents()
{
    setFixedSize(470, 400);
    // Test object.
    gbTestObject = new QGroupBox(QStringLiteral("Test Object"), this);
    gbTestObject->setObjectName(QStringLiteral("gbTestObject"));
    gbTestObject->setGeometry(8, 4, 290, 84);
    rbCapacitance = new QRadioButton(QStringLiteral("Capacitance"), gbTestObject);
    rbCapacitance->setObjectName(QStringLiteral("rbCapacitance"));
    rbCapacitance->setGeometry(10, 22, 110, 22);
    rbInductance = new QRadioButton(QStringLiteral("Inductance"), gbTestObject);
    rbInductance->setObjectName(QStringLiteral("rbInductance"));
    rbInductance->setGeometry(10, 52, 110, 22);
    edSimCap = SimEdit(this, gbTestObject, QStringLiteral("edSimCap"), QStringLiteral("Simulation Capacitance"),
                       QStringLiteral("F"), 3, 0, 0.999, 100e-9);
    edSimCap->setGeometry(130, 20, 150, 24);
    edSimL = SimEdit(this, gbTestObject, QStringLiteral("edSimL"), QStringLiteral("Simulation Inductance"),
                     QStringLiteral("H"), 3, 1e-3, 1e3, 0.1);
    edSimL->setGeometry(130, 50, 150, 24);

    // Voltage, frequency and phase.
    SimLabel(this, QStringLiteral("lbVoltage"), QStringLiteral("Voltage"), QRect(10, 98, 110, 22));
    edVoltage = SimEdit(this, this, QStringLiteral("edVoltage"), QStringLiteral("Simulation Voltage"),
                        QStringLiteral("V"), 3, 0, 1e6, 10);
    edVoltage->setGeometry(138, 96, 150, 24);
    SimLabel(this, QStringLiteral("lbFreq"), QStringLiteral("Frequency"), QRect(10, 130, 110, 22));
    edFreq = SimEdit(this, this, QStringLiteral("edFreq"), QStringLiteral("Simulation Frequency"),
                     QStringLiteral("Hz"), 3, 10, 1000, 10);
    edFreq->setGeometry(138, 128, 150, 24);
    tbACFrequency = SimSlider(this, QStringLiteral("tbACFrequency"), Qt::Horizontal, QRect(10, 156, 280, 30));
    SimLabel(this, QStringLiteral("lbPhaseTitle"), QStringLiteral("Phase Shift"), QRect(10, 194, 110, 22));
    edPhaseShift = SimEdit(this, this, QStringLiteral("edPhaseShift"), QStringLiteral("Simulation PhaseShift"),
                           QStringLiteral("\u00B0"), 4, -180, 180, 10);
    edPhaseShift->SetFixedLen(true);
    edPhaseShift->setGeometry(138, 192, 150, 24);
    tbPhaseShift = SimSlider(this, QStringLiteral("tbPhaseShift"), Qt::Horizontal, QRect(10, 220, 280, 30));
    tbPhaseShift->setRange(-KQSimPhaseSteps, KQSimPhaseSteps);
    // A tick every 720 steps is 0.72°, which divides the full range into 20 parts.
    tbPhaseShift->setTickInterval(KQSimPhaseSteps / 10);
    lbPhase = SimLabel(this, QStringLiteral("lbPhase"), QString(), QRect(10, 250, 280, 20));
    lbPhase->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // The voltage slider on the right.
    lbAmpTitle = SimLabel(this, QStringLiteral("lbAmpTitle"), QStringLiteral("AC Voltage"), QRect(310, 8, 150, 20));
    lbAmpTitle->setAlignment(Qt::AlignCenter);
    tbACAmplitude = SimSlider(this, QStringLiteral("tbACAmplitude"), Qt::Vertical, QRect(360, 30, 50, 220));
    lbAmpl = SimLabel(this, QStringLiteral("lbAmpl"), QString(), QRect(310, 252, 150, 20));
    lbAmpl->setAlignment(Qt::AlignCenter);

    // Check boxes.
    cbFreqVar = SimCheck(this, QStringLiteral("cbFreqVar"), QStringLiteral("Frequency Variation"),
                         QRect(10, 276, 160, 22));
    cbHarmonics = SimCheck(this, QStringLiteral("cbHarmonics"), QStringLiteral("Simulate Harmonics"),
                           QRect(180, 276, 150, 22));
    cbDblIntegrator = SimCheck(this, QStringLiteral("cbDblIntegrator"), QStringLiteral("Double Integrator"),
                               QRect(330, 276, 130, 22));
    // Hidden, but still filled by DoSettingsChange and written by edSimCapChange, so applying
    // another control passes the stored setting on unchanged.
    cbDblIntegrator->hide();

    // Interference.
    gbInterference = new QGroupBox(QStringLiteral("       Interference"), this);
    gbInterference->setObjectName(QStringLiteral("gbInterference"));
    gbInterference->setGeometry(8, 302, 454, 90);
    cbInterference = SimCheck(gbInterference, QStringLiteral("cbInterference"), QString(), QRect(8, 0, 20, 20));
    SimLabel(gbInterference, QStringLiteral("lbNPath"), QStringLiteral("N-Path"), QRect(10, 24, 60, 22));
    edNPath = SimEdit(this, gbInterference, QStringLiteral("edNPath"), QStringLiteral("Interference N-Path"),
                      QStringLiteral("A"), 3, 0, 0.1, 100e-9);
    edNPath->setGeometry(70, 22, 140, 24);
    SimLabel(gbInterference, QStringLiteral("lbXPath"), QStringLiteral("X-Path"), QRect(10, 56, 60, 22));
    edXPath = SimEdit(this, gbInterference, QStringLiteral("edXPath"), QStringLiteral("Interference XPath"),
                      QStringLiteral("A"), 3, 0, 0.1, 100e-9);
    edXPath->setGeometry(70, 54, 140, 24);
    SimLabel(gbInterference, QStringLiteral("lbSimFreq"), QStringLiteral("Frequency"), QRect(225, 24, 75, 22));
    edSimFreq = SimEdit(this, gbInterference, QStringLiteral("edSimFreq"), QStringLiteral("Interference Frequency"),
                        QStringLiteral("Hz"), 3, 30, 1000, 50);
    edSimFreq->setGeometry(300, 22, 140, 24);

    // Handlers.
    for (TNumEdit* e : {edSimCap, edSimL, edNPath, edXPath, edSimFreq})
        e->OnChange = [this] { edSimCapChange(); };
    for (QRadioButton* r : {rbCapacitance, rbInductance})
        connect(r, &QRadioButton::toggled, this, [this](bool On) {
            // Changing the choice toggles both buttons, one off and one on; reacting to the one
            // going on applies the change once.
            if (On)
                edSimCapChange();
        });
    for (QCheckBox* c : {cbFreqVar, cbHarmonics, cbDblIntegrator, cbInterference})
        connect(c, &QCheckBox::toggled, this, [this] { edSimCapChange(); });
    edVoltage->OnChange = [this] { edVoltageChange(); };
    edFreq->OnChange = [this] { edFreqChange(); };
    edPhaseShift->OnChange = [this] { edPhaseShiftChange(); };
    // Qt emits valueChanged for changes made by setValue and setRange too, not just for the user's
    // moves; the handlers rely on Loading or a signal blocker to tell them apart. Connecting last
    // keeps the set-up above from firing them.
    connect(tbACAmplitude, &QSlider::valueChanged, this, [this] { tbACAmplitudeChange(); });
    connect(tbACFrequency, &QSlider::valueChanged, this, [this] { tbACFrequencyChange(); });
    connect(tbPhaseShift, &QSlider::valueChanged, this, [this] { tbPhaseShiftChange(); });
}

// ---------------------------------------------------------------------------
// From the state

void TKQSimulation::DoSettingsChange()
{
    TKQGlobal& G = FGlobal;
    // The old value is restored at the end, so a call made while Loading is already set does not
    // end the caller's guard early.
    const bool wasLoading = Loading;
    Loading = true;
    // 1. Lists without samples get 9600 valid ones (under the channel
    // data's lock, which the evaluation shares).
    if (G.UIData) {
        std::lock_guard<TUIDoubleData> l(*G.UIData);
        // Valid samples already present are kept; only when there are none are both lists created,
        // if missing, and sized.
        if (G.UIData->GetNrOfValids() <= 0) {
            for (auto* d : {&G.UIData->UData, &G.UIData->IData}) {
                if (!*d)
                    *d = std::make_unique<TDoubleData>(KQSimSampleCount, true);
                (*d)->SetNrOfValues(KQSimSampleCount);
                (*d)->NrOfValids = KQSimSampleCount;
            }
        }
    }
    // Read once, so the values taken from S below belong to the same moment even if another thread
    // changes the settings meanwhile.
    const TKQSettings S = SimSettingsOf(G);
    const double phiDeg = S.SimPhi * 180 / std::numbers::pi;
    // 2.
    lbPhase->setText(Format(QStringLiteral("%.4f"), phiDeg) + QStringLiteral(" \u00B0"));
    edSimCap->SetValue(S.SimCapacitance);
    edSimL->SetValue(S.SimInductance);
    rbInductance->setChecked(S.SimIsInductance);
    rbCapacitance->setChecked(!S.SimIsInductance);
    // 3. The maximum voltage by model.
    if (G.Simulation) {
        // This step writes to the state rather than reading it: in simulation the voltage limits
        // are set anew with every fill.
        double maxVolt = 2000000;
        // For this model the limit is only lowered: 12000 stays 12000, while 20000 becomes 15000.
        // The other two cases set a fixed value.
        if (G.IsTavin())
            maxVolt = std::min(G.MaxACVoltage(), 15000.0);
        else if (G.IsOilTester())
            maxVolt = 2500;
        G.SetMaxACVoltage(maxVolt);
        // Reads the limit back after setting it, so the user limit follows what the state accepted
        // and not the requested number.
        G.SetUserMaxACVoltage(G.MaxACVoltage());
    }
    // 4.
    ShowVoltageTrackBar(G, lbAmpTitle, lbAmpl, tbACAmplitude);
    tbACAmplitude->setTickInterval(std::max(1, (tbACAmplitude->maximum() - tbACAmplitude->minimum()) / 10));
    // 5.
    edVoltage->SetValue(G.RefACVoltage());
    edPhaseShift->SetValue(phiDeg);
    // The edit can show up to ±180°, the slider stops at ±7.2°; for 10° the edit shows 10 and the
    // slider stands at its end.
    tbPhaseShift->setValue(KQSimPhasePosition(phiDeg));
    edFreq->SetValue(G.ACSourceFrequency());
    // The slider counts tenths of a hertz, so 50 Hz is position 500. The range comes before the
    // value, since QSlider limits a value to the range it has at that moment.
    tbACFrequency->setRange(RoundInt(S.MinFrequency * 10), RoundInt(S.MaxFrequency * 10));
    tbACFrequency->setTickInterval(std::max(1, (tbACFrequency->maximum() - tbACFrequency->minimum()) / 10));
    tbACFrequency->setValue(RoundInt(G.ACSourceFrequency() * 10));
    cbFreqVar->setChecked(S.SimFreqVariation);
    cbHarmonics->setChecked(G.SimHarmonics());
    cbDblIntegrator->setChecked(S.DoubleIntegrator);
    cbInterference->setChecked(S.SimInterference);
    edNPath->SetValue(S.SimInterferenceNPath);
    edXPath->SetValue(S.SimInterferenceXPath);
    edSimFreq->SetValue(S.SimInterferenceFrequency);
    Loading = wasLoading;
}

// ---------------------------------------------------------------------------
// Handlers

void TKQSimulation::edSimCapChange()
{
    // DoSettingsChange sets these controls one by one; applying in between would write the values
    // of a half-filled form.
    if (Loading)
        return;
    // A switch takes the test object's fields as they show.
    TakeShownValues({edSimCap, edSimL, edSimFreq, edNPath, edXPath}, SStoredWithoutEntry);
    // 1. No test object of 0 F: the substitute value, shown.
    if (edSimCap->Value() == 0) {
        // Loading keeps a change reported by this SetValue from applying a second time inside the
        // first.
        Loading = true;
        edSimCap->SetValue(KQSimZeroCapSubstitute);
        Loading = false;
    }
    // 2.
    TKQSimulationSetters& s = *Setters;
    // All ten properties are written whichever control changed; the change is reported once after
    // the last, so listeners see the complete set.
    s.SetSimCapacitance(edSimCap->Value());
    s.SetSimIsInductance(rbInductance->isChecked());
    s.SetSimInductance(edSimL->Value());
    s.SetSimFreqVariation(cbFreqVar->isChecked());
    s.SetDoubleIntegrator(cbDblIntegrator->isChecked());
    s.SetSimHarmonics(cbHarmonics->isChecked());
    s.SetSimInterference(cbInterference->isChecked());
    s.SetSimInterferenceFrequency(edSimFreq->Value());
    s.SetSimInterferenceNPath(edNPath->Value());
    s.SetSimInterferenceXPath(edXPath->Value());
    // 3.
    s.SettingsChanged(true, 0);
}

void TKQSimulation::edVoltageChange()
{
    if (Loading)
        return;
    FGlobal.SetACVoltage(edVoltage->Value(), true);
}

void TKQSimulation::edFreqChange()
{
    if (Loading)
        return;
    FGlobal.SetACSourceFrequency(edFreq->Value());
    // The slider shows the accepted frequency; its own change would round
    // the frequency to its tenths.
    const QSignalBlocker block(tbACFrequency);
    // At 50.04 Hz the slider goes to 500; with its signal live, tbACFrequencyChange would set the
    // state back to 50.0 Hz.
    tbACFrequency->setValue(RoundInt(FGlobal.ACSourceFrequency() * 10));
}

void TKQSimulation::edPhaseShiftChange()
{
    if (Loading)
        return;
    // Degrees to radians: 180 becomes π. The whole ±180° range of the edit is reachable here, not
    // only the slider's span.
    FGlobal.SetSimPhi(edPhaseShift->Value() * std::numbers::pi / 180);
    FGlobal.SettingsChanged(true, 0);
}

void TKQSimulation::tbACAmplitudeChange()
{
    if (Loading)
        return;
    const double v = VoltageFromTrackBar(FGlobal, lbAmpTitle, lbAmpl, tbACAmplitude);
    FGlobal.SetACVoltage(v, true);
    // Shows the voltage asked for, not one read back from the state.
    lbAmpl->setText(FormatValueUnitSI(QStringLiteral("V"), 0, 3, v, true, false, 1, false));
}

void TKQSimulation::tbACFrequencyChange()
{
    if (Loading)
        return;
    // Dividing by 10.0 keeps the tenths: position 505 gives 50.5 Hz.
    FGlobal.SetACSourceFrequency(tbACFrequency->value() / 10.0);
}

void TKQSimulation::tbPhaseShiftChange()
{
    if (Loading)
        return;
    const int maximum = std::max(1, tbPhaseShift->maximum());
    // Position 3600 of 7200 is 3.6°, stored as about 0.0628 rad.
    FGlobal.SetSimPhi(double(tbPhaseShift->value()) / maximum * KQSimPhaseSpanDeg * std::numbers::pi / 180);
    // Refills the form so that edPhaseShift and lbPhase follow the slider. Loading is set
    // meanwhile, and the computed position rounds back to the same step, so the slider does not
    // jump.
    DoSettingsChange();
}

// ---------------------------------------------------------------------------
// Settings and window

void TKQSimulation::LoadSettings() { LoadServiceWindowPos(FGlobal, this, SectionSimulation, ScreenSize()); }

void TKQSimulation::StoreSettings() { StoreServiceWindowPos(FGlobal, this, SectionSimulation); }

void TKQSimulation::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    // ActivationChange arrives on gaining and on losing activation; the test lets only the loss
    // store the position.
    if (e->type() == QEvent::ActivationChange && !isActiveWindow())
        StoreSettings();
}

// ---------------------------------------------------------------------------
// The program's one window

TKQSimulation* KQSimulationIfAny() { return gSimulation; }

void ToggleKQSimulation(TKQGlobal& Global)
{
    // Created without owner or parent, so no owner deletes it; it lives until FreeKQSimulation.
    if (!gSimulation)
        gSimulation = new TKQSimulation(Global);
    if (gSimulation->isVisible()) {
        // Without Qt::WA_DeleteOnClose, close only hides the window; the object, its position and
        // its values stay for the next toggle.
        gSimulation->close();
    } else {
        gSimulation->show();
        gSimulation->raise();
    }
}

void FreeKQSimulation()
{
    // The destructor stores the position first. Deleting null does nothing, so a call without a
    // window or a second call has no effect.
    delete gSimulation;
    gSimulation = nullptr;
}
