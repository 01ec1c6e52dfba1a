// The simulation settings window under "/SIM", driven as a person would: the
// test object, voltage, frequency and phase by field and slider, the
// interference and the check boxes reach the engine in the applying order
// with one stored settings change; the zero-capacitance substitute; the
// phase slider's mapping; the maximum voltage per model; the sample lists of
// an empty channel set; a later simulated block with the changed object; the
// window position on a small screen; a picture of the window.
#include "service/KQSimulations.h"
#include "service/KQServiceControls.h"

#include "controls/gui/NumEdit.h"
#include "core/KQDData.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQResults.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/gui/Screen.h"
#include "tests/service/KQServiceTestSupport.h"
#include "tests/support/TestOutput.h"
#include "views/KQTimeArrows.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Types, clicks and slides in the simulation settings window on a simulated unit, then checks that
// the input reaches the engine and comes back to the controls. Start creates the engine and Open
// builds the window on it, so Start has to come first. Open also swaps the window's setters for a
// recording subclass that still passes calls on, which lets a test see both their order and their
// effect. Simulated blocks run when a test steps the manual clock and the engine's timer routine.
constexpr double SimPi = std::numbers::pi;

// Records every setter call of applying, then passes it on.
class TRecordingSimSetters : public TKQSimulationSetters {
public:
    using TKQSimulationSetters::TKQSimulationSetters;
    // Holds names without values, except for SettingsChanged, whose arguments are part of the
    // text. A test clears the list when it wants to look at one action alone.
    QStringList Calls;
    void SetSimCapacitance(double V) override { Calls << "SimCapacitance"; TKQSimulationSetters::SetSimCapacitance(V); }
    void SetSimIsInductance(bool V) override { Calls << "SimIsInductance"; TKQSimulationSetters::SetSimIsInductance(V); }
    void SetSimInductance(double V) override { Calls << "SimInductance"; TKQSimulationSetters::SetSimInductance(V); }
    void SetSimFreqVariation(bool V) override
    {
        Calls << "SimFreqVariation";
        TKQSimulationSetters::SetSimFreqVariation(V);
    }
    void SetDoubleIntegrator(bool V) override
    {
        Calls << "DoubleIntegrator";
        TKQSimulationSetters::SetDoubleIntegrator(V);
    }
    void SetSimHarmonics(bool V) override { Calls << "SimHarmonics"; TKQSimulationSetters::SetSimHarmonics(V); }
    void SetSimInterference(bool V) override
    {
        Calls << "SimInterference";
        TKQSimulationSetters::SetSimInterference(V);
    }
    void SetSimInterferenceFrequency(double V) override
    {
        Calls << "SimInterferenceFrequency";
        TKQSimulationSetters::SetSimInterferenceFrequency(V);
    }
    void SetSimInterferenceNPath(double V) override
    {
        Calls << "SimInterferenceNPath";
        TKQSimulationSetters::SetSimInterferenceNPath(V);
    }
    void SetSimInterferenceXPath(double V) override
    {
        Calls << "SimInterferenceXPath";
        TKQSimulationSetters::SetSimInterferenceXPath(V);
    }
    void SettingsChanged(bool Storing, uint16_t LParam) override
    {
        // The bool is formatted as a number, so a storing change with parameter 0 reads
        // SettingsChanged(1,0).
        Calls << QStringLiteral("SettingsChanged(%1,%2)").arg(Storing).arg(LParam);
        TKQSimulationSetters::SettingsChanged(Storing, LParam);
    }
};

// Compared as a whole list: ten setters and then one change. A missing, repeated or swapped call
// fails, and so does a change announced before the last setter.
const QStringList ApplyingOrder = {
    "SimCapacitance",  "SimIsInductance",          "SimInductance",        "SimFreqVariation",
    "DoubleIntegrator", "SimHarmonics",            "SimInterference",      "SimInterferenceFrequency",
    "SimInterferenceNPath", "SimInterferenceXPath", "SettingsChanged(1,0)"};

// The clocks are declared before the unit so that the engine is created under them and ends before
// they do. The window comes after the unit because it works on the unit's engine.
struct KQSimulationForm : ::testing::Test {
    TScopedManualTicks Ticks;
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TServiceSimUnit Unit;
    // Refers to the pointer and not to the engine, so it stays valid when a test resets the engine
    // and starts another model.
    std::unique_ptr<TKQGlobal>& G = Unit.G;
    std::unique_ptr<TKQSimulation> F;
    // Not owned: the recorder belongs to the window's Setters and is gone once F is reset, so it
    // may be used only between Open and that reset.
    TRecordingSimSetters* Rec = nullptr;

    // The window stores its position when it ends, so it has to go while the engine and the
    // temporary folder still exist.
    ~KQSimulationForm() override { F.reset(); }
    void Start(int Model = 6350) { Unit.Start(Model); }
    void Open()
    {
        F = std::make_unique<TKQSimulation>(*G);
        auto rec = std::make_unique<TRecordingSimSetters>(*G);
        // The plain pointer must be taken before the move, which leaves rec empty.
        Rec = rec.get();
        // Replaced after construction, so calls made by the window's constructor are not in the
        // list.
        F->Setters = std::move(rec);
        F->show();
        QApplication::processEvents();
    }
    // Returns a copy made under the lock, so callers compare values without holding it. The copy
    // does not follow later changes; call again after each action.
    TKQSettings S() const
    {
        std::lock_guard<std::recursive_mutex> l(G->SettingsFile.Lock());
        return G->Settings;
    }
    static void Type(TNumEdit* Edit, const QString& Text) { TypeIntoServiceEdit(Edit, Text); }
    static void Key(QWidget* W, Qt::Key K, int Times = 1)
    {
        W->setFocus();
        for (int i = 0; i < Times; ++i)
            QTest::keyClick(W, K);
        QApplication::processEvents();
    }
    // Each step moves the clock on by 300 before the timer routine runs, so 12 steps cover 3600
    // without real waiting.
    void Simulate(int Steps)
    {
        for (int i = 0; i < Steps; ++i) {
            Clock.Advance(300);
            G->SimTimerTimer();
        }
        QApplication::processEvents();
    }
    // The results have a lock of their own, separate from the settings lock used in S.
    double Cx() const
    {
        std::lock_guard<TKQResultsExt> l(*G->CopyKQResults);
        return G->CopyKQResults->Values.TestCapPar;
    }
};

// Every control of the test object and the interference applies the whole
// set once, in the fixed order, and the engine holds what the control shows.
TEST_F(KQSimulationForm, KQSimulationAppliesInOrderWithOneStoredChange)
{
    Start();
    Open();
    // Act does what a person would do in the window; Holds tells from the settings and the engine
    // whether it arrived.
    struct TCase {
        const char* Name;
        std::function<void(KQSimulationForm&)> Act;
        std::function<bool(const TKQSettings&, const TKQGlobal&)> Holds;
    };
    // The cases share one window and build on each other. Inductance is chosen before capacitance
    // so that both clicks change something, and the check boxes are clicked once each, from off to
    // on. The values left by the interference cases are checked again at the end.
    const std::vector<TCase> cases = {
        {"capacitance", [](KQSimulationForm& t) { Type(t.F->edSimCap, QStringLiteral("220n")); },
         [](const TKQSettings& s, const TKQGlobal&) { return std::fabs(s.SimCapacitance - 220e-9) < 1e-15; }},
        {"inductance", [](KQSimulationForm& t) { Type(t.F->edSimL, QStringLiteral("2.5")); },
         [](const TKQSettings& s, const TKQGlobal&) { return s.SimInductance == 2.5; }},
        {"inductance chosen", [](KQSimulationForm& t) { QTest::mouseClick(t.F->rbInductance, Qt::LeftButton); },
         [](const TKQSettings& s, const TKQGlobal&) { return s.SimIsInductance; }},
        {"capacitance chosen", [](KQSimulationForm& t) { QTest::mouseClick(t.F->rbCapacitance, Qt::LeftButton); },
         [](const TKQSettings& s, const TKQGlobal&) { return !s.SimIsInductance; }},
        {"frequency variation", [](KQSimulationForm& t) { QTest::mouseClick(t.F->cbFreqVar, Qt::LeftButton); },
         [](const TKQSettings& s, const TKQGlobal&) { return s.SimFreqVariation; }},
        {"harmonics", [](KQSimulationForm& t) { QTest::mouseClick(t.F->cbHarmonics, Qt::LeftButton); },
         [](const TKQSettings&, const TKQGlobal& g) { return g.SimHarmonics(); }},
        {"interference", [](KQSimulationForm& t) { QTest::mouseClick(t.F->cbInterference, Qt::LeftButton); },
         [](const TKQSettings& s, const TKQGlobal& g) { return s.SimInterference && g.SimInterference.load(); }},
        {"N-path", [](KQSimulationForm& t) { Type(t.F->edNPath, QStringLiteral("2m")); },
         [](const TKQSettings& s, const TKQGlobal&) { return std::fabs(s.SimInterferenceNPath - 2e-3) < 1e-12; }},
        {"X-path", [](KQSimulationForm& t) { Type(t.F->edXPath, QStringLiteral("30m")); },
         [](const TKQSettings& s, const TKQGlobal&) { return std::fabs(s.SimInterferenceXPath - 30e-3) < 1e-12; }},
        {"interference frequency", [](KQSimulationForm& t) { Type(t.F->edSimFreq, QStringLiteral("60")); },
         [](const TKQSettings& s, const TKQGlobal&) { return s.SimInterferenceFrequency == 60; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Cleared for each case, so one action must give exactly one full pass through the
        // setters.
        Rec->Calls.clear();
        c.Act(*this);
        EXPECT_EQ(Rec->Calls, ApplyingOrder);
        EXPECT_TRUE(c.Holds(S(), *G));
    }
    // Filling the window from the state applies nothing.
    Rec->Calls.clear();
    // The refresh writes to the same controls a person uses; if that counted as input, each
    // settings change would set off another.
    F->DoSettingsChange();
    EXPECT_TRUE(Rec->Calls.isEmpty());
    EXPECT_TRUE(F->cbInterference->isChecked());
    EXPECT_EQ(F->edSimFreq->Value(), 60);
}

TEST_F(KQSimulationForm, KQSimulationZeroCapacitanceBecomesTheSubstitute)
{
    Start();
    Open();
    Type(F->edSimCap, QStringLiteral("0"));
    // Both the stored setting and the field must hold the substitute, so the window does not go on
    // showing a zero that the engine does not use.
    EXPECT_DOUBLE_EQ(S().SimCapacitance, KQSimZeroCapSubstitute);
    EXPECT_DOUBLE_EQ(F->edSimCap->Value(), KQSimZeroCapSubstitute);
    EXPECT_EQ(Rec->Calls, ApplyingOrder);
}

TEST_F(KQSimulationForm, KQSimulationVoltageByFieldAndSlider)
{
    Start();
    Open();
    Type(F->edVoltage, QStringLiteral("1000"));
    EXPECT_DOUBLE_EQ(G->RefACVoltage(), 1000);
    // The slider stands for the set voltage (top = maximum).
    F->DoSettingsChange();
    const double maxVolt = G->MaxACVoltage();
    ASSERT_GT(maxVolt, 0);
    EXPECT_EQ(F->tbACAmplitude->maximum(), 1000);
    // The scale runs downwards: position 0 is the maximum and 1000 is zero volts. With a maximum
    // of 2500 V, 1000 V would stand at (1 - 0.4) * 1000 = 600.
    EXPECT_EQ(F->tbACAmplitude->value(), int(std::nearbyint((1 - 1000 / maxVolt) * 1000)));
    EXPECT_EQ(F->lbAmpTitle->text(), QStringLiteral("AC Voltage"));
    // Ten page steps towards the top.
    const int before = F->tbACAmplitude->value();
    Key(F->tbACAmplitude, Qt::Key_PageUp, 2);
    // The position is read back rather than assumed, so the test does not depend on the size of a
    // page step.
    const int pos = F->tbACAmplitude->value();
    ASSERT_NE(pos, before);
    // The inverse of the mapping above: with a maximum of 2500 V, position 400 would give 600 /
    // 1000 * 2500 = 1500 V.
    const double expected = double(1000 - pos) / 1000 * maxVolt;
    EXPECT_NEAR(G->RefACVoltage(), std::min(expected, maxVolt), 1e-9);
    EXPECT_TRUE(F->lbAmpl->text().endsWith(QStringLiteral("V")));
}

TEST_F(KQSimulationForm, KQSimulationFrequencyByFieldAndSlider)
{
    Start();
    Open();
    Type(F->edFreq, QStringLiteral("60.06"));
    EXPECT_DOUBLE_EQ(G->ACSourceFrequency(), 60.06);
    // The slider follows in tenths and does not round the frequency.
    EXPECT_EQ(F->tbACFrequency->value(), 601);
    const TKQSettings s = S();
    EXPECT_EQ(F->tbACFrequency->minimum(), int(std::nearbyint(s.MinFrequency * 10)));
    EXPECT_EQ(F->tbACFrequency->maximum(), int(std::nearbyint(s.MaxFrequency * 10)));
    // Four steps from 601 reach 605, which is 60.5. Moving the slider does replace the typed
    // 60.06, by a value in whole tenths.
    Key(F->tbACFrequency, Qt::Key_Right, 4);
    EXPECT_DOUBLE_EQ(G->ACSourceFrequency(), 60.5);
    // A frequency outside the engine's limits is refused; the slider shows
    // the frequency in force.
    Type(F->edFreq, QStringLiteral("1000"));
    // Checked only if 1000 is beyond the upper limit; otherwise it would be a valid frequency.
    if (s.MaxFrequency < 1000) {
        EXPECT_DOUBLE_EQ(G->ACSourceFrequency(), 60.5);
        EXPECT_EQ(F->tbACFrequency->value(), 605);
    }
}

TEST_F(KQSimulationForm, KQSimulationPhaseByFieldAndSlider)
{
    Start();
    Open();
    // The field: radians in the engine, stored; the window refreshes.
    Type(F->edPhaseShift, QStringLiteral("2"));
    EXPECT_NEAR(S().SimPhi, 2 * SimPi / 180, 1e-12);
    // Read from the file and not from memory; the default of 0 makes a missing entry fail.
    EXPECT_NEAR(TIniFile(KQWinCFGFileName).ReadFloat(QStringLiteral("Globals"), QStringLiteral("SimPhi"), 0),
                2 * SimPi / 180, 1e-12);
    F->DoSettingsChange();
    EXPECT_EQ(F->tbPhaseShift->value(), 2000);
    EXPECT_EQ(F->lbPhase->text(), QStringLiteral("2.0000 \u00B0"));
    // A phase beyond the slider's ±7.2° puts the slider at its end.
    Type(F->edPhaseShift, QStringLiteral("-45"));
    F->DoSettingsChange();
    // The slider stops at its end while the label keeps -45, so the clamped position must not be
    // applied back as a new phase.
    EXPECT_EQ(F->tbPhaseShift->value(), -7200);
    EXPECT_EQ(F->lbPhase->text(), QStringLiteral("-45.0000 \u00B0"));
    // The slider: 0.001° per step, the labels follow at once.
    F->tbPhaseShift->setFocus();
    // End moves the slider to 7200, and this time the position counts as input: 7.2 degrees
    // replaces the -45 in force.
    Key(F->tbPhaseShift, Qt::Key_End);
    EXPECT_NEAR(S().SimPhi, 7.2 * SimPi / 180, 1e-12);
    EXPECT_EQ(F->lbPhase->text(), QStringLiteral("7.2000 \u00B0"));
    EXPECT_NEAR(F->edPhaseShift->Value(), 7.2, 1e-9);
    Key(F->tbPhaseShift, Qt::Key_Left, 3);
    EXPECT_NEAR(S().SimPhi, 7.197 * SimPi / 180, 1e-12);
    // The mapping both ways.
    EXPECT_EQ(KQSimPhasePosition(-3.5), -3500);
    // 180 degrees would be 180000 steps; the mapping limits it to the slider's end.
    EXPECT_EQ(KQSimPhasePosition(180), 7200);
    EXPECT_DOUBLE_EQ(KQSimPhaseFromPosition(1234), 1.234);
}

TEST_F(KQSimulationForm, KQSimulationMaximumVoltageByModel)
{
    struct TCase {
        int Model;
        double Limit;  // before the engine's own limits
    };
    for (const TCase c : {TCase{6350, 2500}, TCase{6390, 15000}, TCase{6360, 2000000}}) {
        SCOPED_TRACE(c.Model);
        // The window has to go before the engine it was built on; Start then creates the next
        // model's engine.
        F.reset();
        G.reset();
        Start(c.Model);
        G->SetExternalACSource(false);
        // Taken before the window opens, because opening it sets the maximum voltage.
        const double before = G->MaxACVoltage();
        Open();
        double expected = std::min(c.Limit, G->MaxSystemACVoltage());
        // For 6390 the window may lower the maximum but not raise it. If 12000 V were in force
        // before, it would stay 12000 V and not become 15000 V.
        if (c.Model == 6390)
            expected = std::min(expected, before);
        EXPECT_DOUBLE_EQ(G->MaxACVoltage(), expected);
        EXPECT_DOUBLE_EQ(G->UserMaxACVoltage(), G->MaxACVoltage());
    }
}

TEST_F(KQSimulationForm, KQSimulationGivesEmptyChannelsTheirSamples)
{
    Start();
    {
        // The lock ends with this block, before the window opens and fills the same channels.
        std::lock_guard<TUIDoubleData> l(*G->UIData);
        for (auto* d : {&G->UIData->UData, &G->UIData->IData})
            if (*d)
                (*d)->NrOfValids = 0;
    }
    Open();
    std::lock_guard<TUIDoubleData> l(*G->UIData);
    EXPECT_EQ(G->UIData->UData->NrOfValids, KQSimSampleCount);
    EXPECT_EQ(G->UIData->IData->NrOfValids, KQSimSampleCount);
    // The valid count must not exceed the number of values the channel has room for.
    EXPECT_GE(G->UIData->UData->NrOfValues, KQSimSampleCount);
}

// The next blocks of the simulation measure the object entered.
TEST_F(KQSimulationForm, KQSimulationLaterBlockShowsTheChangedObject)
{
    Start();
    Open();
    Type(F->edVoltage, QStringLiteral("100"));
    Simulate(12);
    const double before = Cx();
    Type(F->edSimCap, QStringLiteral("470p"));
    // Runs further blocks so that the results come from the new object and not from the one
    // measured before.
    Simulate(12);
    // The tolerance is 2 percent, so about 460.6 to 479.4 pF passes.
    EXPECT_NEAR(Cx(), 470e-12, 470e-12 * 0.02) << "before: " << before;
}

TEST_F(KQSimulationForm, KQSimulationPositionKeptOnSmallScreenAndStored)
{
    Start();
    {
        TIniFile ini(KQWinCFGFileName);
        // The stored position is wrong in both directions: too far right for the screen, and above
        // its top edge.
        ini.WriteInteger(QStringLiteral("KQSimulation"), QStringLiteral("Left"), 5000);
        ini.WriteInteger(QStringLiteral("KQSimulation"), QStringLiteral("Top"), -40);
        ini.UpdateFile();
    }
    // Set after the unit's own 1280 x 1024 and before Open, since the window is placed when it
    // opens.
    SetScreenSize(QSize(640, 480));
    Open();
    // A quarter of the width stays on the screen at the right, and the negative top becomes 0.
    EXPECT_EQ(F->pos(), QPoint(640 - F->width() / 4, 0));
    // The same rule for the height: 480 - 200 / 4 = 430, while the left of 100 already fits and is
    // kept.
    EXPECT_EQ(KQKeepOnScreen(QPoint(100, 2000), QSize(400, 200), QSize(640, 480)), QPoint(100, 430));
    // Losing the focus stores the position.
    F->activateWindow();
    QApplication::processEvents();
    F->move(33, 44);
    // A second window has to take the activation, because the position is stored when the form
    // loses it.
    QWidget other;
    other.show();
    other.activateWindow();
    QApplication::processEvents();
    ASSERT_FALSE(F->isActiveWindow());
    {
        // A new reader sees what was really written; -1 would show a missing entry.
        const TIniFile ini(KQWinCFGFileName);
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("KQSimulation"), QStringLiteral("Left"), -1), 33);
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("KQSimulation"), QStringLiteral("Top"), -1), 44);
    }
    // So does the window's end.
    F->move(55, 66);
    F.reset();
    const TIniFile ini(KQWinCFGFileName);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("KQSimulation"), QStringLiteral("Left"), -1), 55);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("KQSimulation"), QStringLiteral("Top"), -1), 66);
}

TEST_F(KQSimulationForm, KQSimulationPicture)
{
    Start();
    Open();
    Type(F->edVoltage, QStringLiteral("100"));
    // Brings the slider and labels in line with the typed voltage before the picture is taken.
    F->DoSettingsChange();
    EXPECT_TRUE(F->grab().save(TestOutputPath(QStringLiteral("KQSimulation.png"))));
}

}  // namespace
