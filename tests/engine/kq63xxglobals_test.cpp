/*
 * Drives a TKQGlobal object through creation, the start-up script, message relay, settings storage
 * and destruction, on a simulated device or a fake unit. What the object posts travels over the
 * bus in WinMsgList to a TBusRecorder and arrives later, so the tests wait with WaitUntil before
 * they read the record. A sentinel message posted after an action marks the point where everything
 * posted earlier has arrived. The start-up script is advanced by hand through Step, with a manual
 * clock where waiting times matter. The global pointers KQGlobal, MeasDevice and ACSDevice are
 * shared state, so one object has to be gone before the next is created.
 */
#include "engine/KQ63xxGlobals.h"

#include "core/ControlGlobals.h"
#include "engine/KQResults.h"
#include "platform/Clock.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <typeinfo>

namespace {

// The value must differ from the messages under test, or a wait for it would end too early.
// WM_USER + 900 is 1924, well above the numbers 1381 to 1463 in the debug text table.
constexpr uint32_t wm_GlobalsSentinel = WM_USER + 900;

// Waits until everything posted to the bus before this call has arrived.
void FlushBus(TKQGlobal& g, TBusRecorder& rec)
{
    // This relies on the bus delivering in posting order. The record is emptied at the end, so a
    // test that wants to count messages posts the sentinel itself and reads the record before
    // clearing it.
    g.WinMsgList.load()->PostNotifyAll(wm_GlobalsSentinel, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(wm_GlobalsSentinel) > 0; }));
    rec.Items.clear();
}

// Registers the recorder, waits for the end of the start-up, stops the
// simulation timer and drops what the bus carried so far.
void AttachSettled(TKQGlobal& g, TBusRecorder& rec)
{
    // A failed ASSERT leaves just this helper, not the test that called it. Callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE to stop as well.
    g.WinMsgList.load()->RegisterHWND(rec.Handle);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(wm_StartupFinished) == 1; }));
    // The timer has to stop before the flush; otherwise a later simulation step could put new
    // messages into the record that was just emptied.
    g.SetSimTimerEnabled(false);
    FlushBus(g, rec);
}

// The switch is lower case here and upper case in other tests; both spellings select the
// simulation.
TKQGlobalEnvironment GlobalsSimEnvironment()
{
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{QStringLiteral("/sim")};
    return env;
}

// Runs one step of the start-up script by handing wm_DeviceStartup directly to WndProc. The step
// is finished when the call returns, so the state can be checked at once without waiting for the
// bus or a timer.
void Step(TKQGlobal& g)
{
    TMessage m;
    m.Msg = wm_DeviceStartup;
    g.WndProc(m);
}

}  // namespace

TEST(TKQGlobal, SimulationCreatesTheSimulatedDeviceAndFinishesStartupOnce)
{
    TKQGlobalFolders folders;
    // Both switches must lead to the same simulated set-up. The second pass also shows that an
    // object can be created after the first one was destroyed.
    for (const char* sw : {"/SIM", "/wdbghu"}) {
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{QString::fromLatin1(sw)};
        {
            TKQGlobal g(nullptr, env);
            EXPECT_EQ(KQGlobal, &g);
            ASSERT_NE(MeasDevice, nullptr);
            // typeid compares the exact type, so a device class derived from T63xxDeviceAbstract
            // would fail here.
            EXPECT_EQ(typeid(*MeasDevice), typeid(T63xxDeviceAbstract));
            EXPECT_EQ(MeasDevice->Name(), "T63xxDeviceAbstract");
            EXPECT_EQ(ACSDevice, MeasDevice);
            EXPECT_TRUE(g.Simulation);
            EXPECT_FALSE(g.IsETHDevice);
            EXPECT_TRUE(g.SimTimerEnabled());
            EXPECT_FALSE(g.StatusPollRunning());
            EXPECT_EQ(g.TimerID, 0u);
            EXPECT_TRUE(g.EnableAutoRange());
            EXPECT_EQ(g.OpMode(), opEmergency);
            EXPECT_EQ(MeasDevice->TxChannel(), 0u);
            EXPECT_EQ(MeasDevice->RvChannel(), 2u);
            EXPECT_EQ(MeasDevice->InstrumentType(), it6360);
            EXPECT_TRUE(g.SetupCFGIsValid());
            // The counter starts at -1, which tells "not idle yet" apart from a first counted idle
            // pass.
            EXPECT_EQ(g.IdleCount.load(), -1);

            // A window that registers after creation hears the end of the
            // start-up first, and only once.
            TBusRecorder rec;
            g.WinMsgList.load()->RegisterHWND(rec.Handle);
            ASSERT_TRUE(WaitUntil([&] { return rec.Count(wm_StartupFinished) > 0; }));
            // The condition never becomes true, so this is a plain delay in which a second
            // wm_StartupFinished would have time to arrive.
            WaitUntil([] { return false; }, 700);  // a few simulation steps
            EXPECT_EQ(rec.Count(wm_StartupFinished), 1);
            EXPECT_EQ(rec.Items.front().Msg, wm_StartupFinished);
        }
        // Destruction clears the references; a second object can follow.
        EXPECT_EQ(KQGlobal, nullptr);
        EXPECT_EQ(MeasDevice, nullptr);
        EXPECT_EQ(ACSDevice, nullptr);
    }
}

TEST(TKQGlobal, OutsideSimulationTheUnitIsCreatedBeforeTheBusAndOpened)
{
    TKQGlobalFolders folders;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    // Starts as true so that the check below fails if the factory is never called, as well as if
    // the bus exists too early.
    bool busExistedAtCreation = true;
    TFakeUnit* unit = nullptr;
    env.CreateETHDevice = [&](TComponent* owner) {
        // The factory runs inside the constructor of TKQGlobal, before g can be used here, so it
        // looks at the object through the global pointer.
        busExistedAtCreation = KQGlobal && KQGlobal->WinMsgList.load() != nullptr;
        unit = new TFakeUnit(owner);
        return unit;
    };
    {
        TKQGlobal g(nullptr, env);
        ASSERT_NE(unit, nullptr);
        EXPECT_FALSE(busExistedAtCreation);
        EXPECT_EQ(MeasDevice, unit);
        EXPECT_EQ(ACSDevice, unit);
        EXPECT_EQ(unit->Name(), "Lan6360");
        EXPECT_EQ(unit->Owner(), &g);
        EXPECT_TRUE(unit->Opened);
        EXPECT_TRUE(bool(unit->OnFWNotify));
        EXPECT_TRUE(bool(unit->OnError));
        EXPECT_TRUE(g.IsETHDevice);
        EXPECT_FALSE(g.Simulation);
        EXPECT_TRUE(g.StatusPollRunning());
        EXPECT_NE(g.TimerID, 0u);
        EXPECT_FALSE(g.SimTimerEnabled());
        EXPECT_FALSE(g.EnableAutoRange());

        // A device error only broadcasts a settings change.
        TBusRecorder rec;
        g.WinMsgList.load()->RegisterHWND(rec.Handle);
        // The error code 3 does not travel with the broadcast: both message parameters are 0, and
        // a receiver has to ask the device for the error.
        unit->SetError(3);
        ASSERT_TRUE(WaitUntil([&] { return rec.Count(wm_SettingsChanged) == 1; }));
        EXPECT_EQ(rec.Items[0].WParam, 0);
        EXPECT_EQ(rec.Items[0].LParam, 0);
    }
    EXPECT_EQ(MeasDevice, nullptr);
}

namespace {
// Fails after the unit has been created, so the constructor of TKQGlobal is left with a device
// that already exists and global pointers that may already be set.
class TFailingUnit : public TFakeUnit {
public:
    using TFakeUnit::TFakeUnit;
    void Open() override { throw std::runtime_error("unit cannot be opened"); }
};
}  // namespace

TEST(TKQGlobal, AFailedCreationLeavesNothingBehind)
{
    TKQGlobalFolders folders;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    env.CreateETHDevice = [](TComponent* owner) { return new TFailingUnit(owner); };
    // C++ does not run the destructor of an object whose constructor throws. The global pointers
    // are null afterwards only if the failed construction cleans up after itself.
    EXPECT_THROW(TKQGlobal(nullptr, env), std::runtime_error);
    EXPECT_EQ(KQGlobal, nullptr);
    EXPECT_EQ(MeasDevice, nullptr);
    EXPECT_EQ(ACSDevice, nullptr);

    // The next creation starts from a clean slate.
    env.CreateETHDevice = [](TComponent* owner) { return new TFakeUnit(owner); };
    TKQGlobal g(nullptr, env);
    EXPECT_EQ(KQGlobal, &g);
    EXPECT_TRUE(g.StatusPollRunning());
}

// Checks the connections made during construction: separate result sets, the component calculation
// bound to the working set, and the KQResultsGlobals hook through which a calculation reads
// settings and device data.
TEST(TKQGlobal, ResultSetsAreCreatedWithWhatTheirCalculationsReadConnected)
{
    TKQGlobalFolders folders;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    env.CreateETHDevice = [](TComponent* owner) { return new TFakeUnit(owner); };
    {
        TKQGlobal g(nullptr, env);
        ASSERT_TRUE(g.KQResults && g.MixedResults && g.CopyKQResults);
        EXPECT_NE(g.KQResults.get(), g.CopyKQResults.get());
        EXPECT_NE(g.KQResults.get(), g.MixedResults.get());
        // The coefficient files of the program folder were read.
        EXPECT_FALSE(g.KQResults->IIRMatrix.empty());
        EXPECT_FALSE(g.CopyKQResults->IIRResample.empty());
        // The component calculation works on the working set.
        EXPECT_EQ(g.Components.KQResults, g.KQResults.get());
        EXPECT_EQ(g.Components.KQgDCalc, g.KQgDCalc.get());
        EXPECT_EQ(g.Components.UIData, g.UIData.get());
        EXPECT_EQ(g.Components.UIRawData, g.UIRawData.get());

        ASSERT_TRUE(bool(KQResultsGlobals));
        // The values go through the settings file and back before the hook is asked, so the hook
        // has to deliver what was loaded.
        g.Settings.CT_XRatioHgh = 200;
        g.Settings.actConnection = cnGSTA_B;
        g.Settings.CFGSWVersion = QStringLiteral("4.2");
        EXPECT_TRUE(g.StoreSettings());
        g.LoadSettings(false);
        TKQResultsGlobals r;
        // The hook fills the structure passed to it and returns whether it could. It takes the
        // ratio and the connection from Settings, and the ADC limits from the current device.
        ASSERT_TRUE(KQResultsGlobals(r));
        EXPECT_EQ(r.Calculator, g.KQgDCalc.get());
        EXPECT_EQ(r.CT_XRatioHgh, 200);
        EXPECT_EQ(r.actConnection, cnGSTA_B);
        EXPECT_FALSE(r.Simulation);
        EXPECT_EQ(r.ADCMaxVolt, MeasDevice->ADCMaxVolt());
        EXPECT_EQ(r.ADCFullScale, MeasDevice->ADCFullScale());
        EXPECT_EQ(r.CalcSettings.LimWin, g.CalcSettings().LimWin);
    }
    // Nothing points at the freed sets.
    EXPECT_FALSE(bool(KQResultsGlobals));
}

TEST(TKQGlobal, TheWorkingResultSetKeepsItsSectionsInTheSettingsFile)
{
    TKQGlobalFolders folders;
    TKQGlobal g(nullptr, GlobalsSimEnvironment());
    // Without the timer no simulation step can change the working set between the assignments and
    // the store.
    g.SetSimTimerEnabled(false);
    TKQResultsExt& r = *g.KQResults;
    r.CableCxLen = 35;
    r.AvgDeep[0] = 7;
    r.TemperatureUnit = QStringLiteral("\u00B0F");
    ASSERT_TRUE(g.StoreSettings());
    // Storing also copies the unit from the working set into Settings, so both hold the same text
    // afterwards.
    EXPECT_EQ(g.Settings.TemperatureUnit, QStringLiteral("\u00B0F"));
    const TIniFile ini(KQWinCFGFileName);
    EXPECT_EQ(ini.ReadFloat(QStringLiteral("Calculation"), QStringLiteral("CableCxLen"), 0), 35);

    // The values are overwritten in both places that hold them. The expected 35, 7 and unit can
    // then come only from the file.
    r.CableCxLen = 1;
    r.AvgDeep[0] = 1;
    r.TemperatureUnit = QStringLiteral("K");
    g.Settings.TemperatureUnit = QStringLiteral("K");
    g.LoadSettings(false);
    EXPECT_EQ(double(r.CableCxLen), 35);
    EXPECT_EQ(r.TemperatureUnit, QStringLiteral("\u00B0F"));
    // The averaging settings are applied after the load.
    EXPECT_EQ(r.AvgTg->NrOfAverage(), 7);
    // The other sets keep nothing in the file.
    EXPECT_NE(double(g.CopyKQResults->CableCxLen), 35);
}

// The start-up script on a fake unit with a manual clock.
TEST(TKQGlobal, CalibrationCheckPassesAt40ppmAndFailsAt60ppm)
{
    // The inputs come from the hook, or by default from the working result set.
    struct Case { double Ppm; bool Calibrated; bool FromResults; };
    // The limit lies between 40 and 60 ppm of difference between the two voltages. For 40 ppm the
    // test voltage is 1.0 - 40e-6 = 0.99996. Each deviation runs once through the hook and once
    // through the result set.
    for (const Case c : {Case{40, true, false}, Case{60, false, false}, Case{40, true, true},
                         Case{60, false, true}}) {
        SCOPED_TRACE(c.Ppm);
        SCOPED_TRACE(c.FromResults);
        TManualClock clock(100000);
        // The clock is replaced before the object exists, so the waiting times of the script run
        // on manual time from the start.
        TScopedClock scopedClock(clock);
        TKQGlobalFolders folders;
        std::vector<bool> transfers;
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{};
        env.CreateETHDevice = [](TComponent* owner) { return new TFakeUnit(owner); };
        if (!c.FromResults) {
            env.CalibrationInputs = [&](double& uRef, double& uTest) {
                uRef = 1.0;
                uTest = 1.0 - c.Ppm * 1e-6;
            };
        }
        env.UpdateLoadDeviceSettings = [&](bool reset) { transfers.push_back(reset); };
        TKQGlobal g(nullptr, env);
        // Without the hook the script reads the two first-harmonic effective values of the working
        // set. They must be there before the script reaches the comparison.
        if (c.FromResults) {
            g.KQResults->Values.URefSensorEff1st = 1.0;
            g.KQResults->Values.UTestSensorEff1st = 1.0 - c.Ppm * 1e-6;
        }
        TBusRecorder rec;
        g.WinMsgList.load()->RegisterHWND(rec.Handle);
        // The check needs a calibration frequency; with 0 the script skips it and goes from state
        // 2 straight to 6.
        g.SetCalFrequency(120.0);
        auto* unit = static_cast<TFakeUnit*>(MeasDevice);
        unit->SetConnected(true);
        unit->SetFirmware(QStringLiteral("Firmware 1.2"));

        // State 1 is not left by a step. The test moves on to state 2 itself, and from there the
        // script advances on its own.
        unit->SetStartupState(1);
        Step(g);
        EXPECT_EQ(unit->StartupState(), 1);
        unit->SetStartupState(2);
        Step(g);
        EXPECT_EQ(unit->StartupState(), 3);
        // Leaving state 2 asks for the device settings exactly once, with the reset flag set.
        EXPECT_EQ(transfers, std::vector<bool>{true});
        Step(g);
        EXPECT_EQ(unit->StartupState(), 4);
        // Entering state 5 switches the unit to its AC calibration mode and sets the source to 1 V
        // at the calibration frequency.
        Step(g);
        EXPECT_EQ(unit->StartupState(), 5);
        EXPECT_EQ(unit->OpMode(), opCalAC);
        EXPECT_DOUBLE_EQ(unit->DACVoltageEff(), 1.0);
        EXPECT_DOUBLE_EQ(unit->DACFrequency(), 120.0);
        Step(g);  // the source settles
        EXPECT_EQ(unit->StartupState(), 5);
        // 2.5 s after the source was switched on the script is still in state 5, even when the
        // deviation is already within the limit.
        clock.Advance(2500);
        Step(g);
        EXPECT_EQ(unit->StartupState(), 5);
        // The good case is finished after 2.5 + 2 = 4.5 s. The bad case is given 2.5 + 13 = 15.5 s
        // before the script must have given its verdict.
        clock.Advance(c.Calibrated ? 2000 : 13000);
        Step(g);
        EXPECT_EQ(unit->StartupState(), 6);
        Step(g);
        EXPECT_EQ(unit->StartupState(), 0);
        Step(g);  // running: nothing more

        FlushBus(g, rec);  // (clears the record)
        // CalibrationDone means that the check has run, not that it passed: it is also true at 60
        // ppm. In both cases the unit goes back to measuring with the source at 0 V.
        EXPECT_TRUE(unit->CalibrationDone());
        EXPECT_EQ(unit->OpMode(), opMeasure);
        EXPECT_DOUBLE_EQ(unit->DACVoltageEff(), 0.0);
        EXPECT_TRUE(g.EnableAutoRange());
        const QString log = TKQGlobalFolders::ProgramLogText();
        if (c.Calibrated) {
            EXPECT_TRUE(log.contains(QStringLiteral("System calibrated 40 ppm"))) << log.toStdString();
            EXPECT_FALSE(log.contains(QStringLiteral("not calibrated")));
        } else {
            EXPECT_TRUE(log.contains(QStringLiteral("System is not calibrated 60 ppm!"))) << log.toStdString();
            EXPECT_FALSE(log.contains(QStringLiteral("System calibrated")));
        }
    }
}

TEST(TKQGlobal, CalibrationCheckMessagesOnTheBus)
{
    for (const bool calibrated : {true, false}) {
        TManualClock clock(100000);
        TScopedClock scopedClock(clock);
        TKQGlobalFolders folders;
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{};
        env.CreateETHDevice = [](TComponent* owner) { return new TFakeUnit(owner); };
        env.CalibrationInputs = [&](double& uRef, double& uTest) {
            uRef = 1.0;
            // The test voltage lies above the reference here and below it in the previous test.
            // The verdict is the same for both, so the size of the deviation counts and not its
            // sign.
            uTest = calibrated ? 1.00004 : 1.00006;
        };
        TKQGlobal g(nullptr, env);
        TBusRecorder rec;
        g.WinMsgList.load()->RegisterHWND(rec.Handle);
        g.SetCalFrequency(120.0);
        // Starting at state 3 leaves out the connection and the settings transfer. Three steps, a
        // jump of 16 s and three more steps then take the script to its end.
        MeasDevice->SetStartupState(3);
        Step(g);
        Step(g);
        Step(g);
        clock.Advance(16000);
        Step(g);
        Step(g);
        Step(g);
        // The end of the start-up is the last message of interest, so once it is recorded the
        // verdict is in the record too.
        ASSERT_TRUE(WaitUntil([&] { return rec.Count(wm_StartupFinished) == 1; }));
        const auto progress = rec.Texts(wm_StartUpMsg);
        const auto errors = rec.Texts(wm_ShowFatalErrorMessage);
        if (calibrated) {
            EXPECT_NE(std::find(progress.begin(), progress.end(), QStringLiteral("System calibrated 40 ppm")),
                      progress.end());
            EXPECT_TRUE(errors.empty());
        } else {
            EXPECT_EQ(errors, std::vector<QString>{KQGlobalTexts().SCalibrationFailed});
            for (const TMessage& m : rec.Items)
                if (m.Msg == wm_ShowFatalErrorMessage) {
                    // A failed calibration is shown with the message for fatal errors but with
                    // code 0, not with lpSysMsgErrorFatal.
                    EXPECT_EQ(m.LParam, 0);
                }
        }
        // The end of the start-up comes after the verdict.
        size_t verdict = 0, finished = 0;
        for (size_t i = 0; i < rec.Items.size(); ++i) {
            const TMessage& m = rec.Items[i];
            if (m.Msg == wm_ShowFatalErrorMessage
                || (m.Msg == wm_StartUpMsg && m.Text.startsWith(QStringLiteral("System calibrated"))))
                verdict = i;
            if (m.Msg == wm_StartupFinished)
                finished = i;
        }
        EXPECT_LT(verdict, finished);
    }
}

TEST(TKQGlobal, WithoutCalibrationTheStartupEndsAtState6)
{
    struct Case { bool NoCal; double CalFrequency; };
    // Two independent ways to leave out the calibration: the command line switch with a valid
    // frequency, and a frequency of 0 without the switch.
    for (const Case c : {Case{true, 120.0}, Case{false, 0.0}}) {
        TKQGlobalFolders folders;
        std::vector<bool> transfers;
        TKQGlobalEnvironment env;
        env.Arguments = c.NoCal ? QStringList{QStringLiteral("/nocal")} : QStringList{};
        env.CreateETHDevice = [](TComponent* owner) { return new TFakeUnit(owner); };
        env.UpdateLoadDeviceSettings = [&](bool reset) { transfers.push_back(reset); };
        TKQGlobal g(nullptr, env);
        EXPECT_EQ(g.NoCalibration.load(), c.NoCal);
        TBusRecorder rec;
        g.WinMsgList.load()->RegisterHWND(rec.Handle);
        g.SetCalFrequency(c.CalFrequency);
        auto* unit = static_cast<TFakeUnit*>(MeasDevice);
        unit->SetConnected(true);
        unit->SetStartupState(2);
        Step(g);
        // State 2 leads directly to 6, so the settings transfer that belongs to the step from 2 to
        // 3 does not happen either.
        EXPECT_EQ(unit->StartupState(), 6);
        Step(g);
        EXPECT_EQ(unit->StartupState(), 0);
        EXPECT_TRUE(transfers.empty());
        ASSERT_TRUE(WaitUntil([&] { return rec.Count(wm_StartupFinished) == 1; }));
        const auto texts = rec.Texts(wm_StartUpMsg);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), "No Calibration 6350");
        EXPECT_EQ(rec.Count(wm_ShowFatalErrorMessage), 0);
        // The idle hook counts the passes in which the main loop waits.
        QEventLoop loop;
        // The count can grow only while an event loop runs and has nothing to do. 50 ms are enough
        // to lift it from -1 to at least 0.
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_GE(g.IdleCount.load(), 0);
    }
}

TEST(TKQGlobal, RelayPostsEveryDeviceNotificationButATransferStep)
{
    TKQGlobalFolders folders;
    TKQGlobalEnvironment env = GlobalsSimEnvironment();
    int blocks = 0;
    std::vector<bool> transfers;
    env.ChFastRawData = [&](TMessage&) { ++blocks; };
    env.UpdateLoadDeviceSettings = [&](bool reset) { transfers.push_back(reset); };
    TKQGlobal g(nullptr, env);
    TBusRecorder rec;
    ASSERT_NO_FATAL_FAILURE(AttachSettled(g, rec));

    // One row holds the message sent in and what has to follow: whether it reaches the bus, how
    // many wm_SettingsChanged come with it, and how often the transfer and the raw data hooks are
    // called.
    struct Case {
        uint32_t Msg; WPARAM W; LPARAM L;
        bool Relayed; int SettingsChanged; size_t Transfers; int Blocks;
    };
    // lpBlockReadWrite starts a transfer with both messages, but the wm_DeviceSettingsChanged form
    // is kept off the bus while the progress message passes. A status change is relayed and also
    // causes one wm_SettingsChanged with the same LParam.
    const Case cases[] = {
        {wm_ChFastRawData, 0, 0, true, 0, 0, 1},
        {wm_DeviceSettingsProgress, 7, lpBlockReadWrite, true, 0, 1, 0},
        {wm_DeviceSettingsChanged, 0, lpBlockReadWrite, false, 0, 1, 0},
        {wm_DeviceSettingsChanged, 0, lpDACChanged, true, 0, 0, 0},
        {wm_DeviceSettingsChanged, 0, lpRangeChanged, true, 0, 0, 0},
        {wm_DeviceSettingsChanged, 0, lpStatusChanged, true, 1, 0, 0},
        {wm_DeviceStartup, 0, 0, true, 0, 0, 0},
        {wm_Calculated, 4, 5, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Msg);
        SCOPED_TRACE(c.L);
        transfers.clear();
        blocks = 0;
        TMessage m;
        m.Msg = c.Msg;
        m.WParam = c.W;
        m.LParam = c.L;
        // If the simulated device were connected to the relay, this call would bring the message
        // to the bus a second time and the count of 1 below would fail.
        MeasDevice->DoFWNotify(c.Msg, c.W, c.L);  // not assigned under simulation: dropped
        g.WndProc(m);
        // FlushBus cannot be used here because it would empty the record before the messages are
        // counted.
        g.WinMsgList.load()->PostNotifyAll(wm_GlobalsSentinel, 0, 0);
        ASSERT_TRUE(WaitUntil([&] { return rec.Count(wm_GlobalsSentinel) > 0; }));
        EXPECT_EQ(rec.Count(c.Msg), c.Relayed ? 1 : 0);
        EXPECT_EQ(rec.Count(wm_SettingsChanged), c.SettingsChanged);
        if (c.Relayed) {
            for (const TMessage& r : rec.Items)
                if (r.Msg == c.Msg) {
                    EXPECT_EQ(r.WParam, c.W);
                    EXPECT_EQ(r.LParam, c.L);
                }
        }
        if (c.SettingsChanged) {
            for (const TMessage& r : rec.Items)
                if (r.Msg == wm_SettingsChanged) {
                    EXPECT_EQ(r.LParam, c.L);
                }
        }
        EXPECT_EQ(transfers.size(), c.Transfers);
        EXPECT_EQ(blocks, c.Blocks);
        rec.Items.clear();
    }
    // Models outside the 6390 family take the external reference and source.
    EXPECT_EQ(g.NominalCapSwitch(), capExtern);
    // The switch is set on the device as well as in the nominal value, and the settings follow
    // with the external source.
    EXPECT_EQ(MeasDevice->CapSwitch(), capExtern);
    EXPECT_TRUE(g.Settings.ExternalACSource);
}

TEST(TKQGlobal, DebugTextOfMessages)
{
    struct Case { uint32_t Msg; WPARAM W; LPARAM L; const char* Text; };
    // The message numbers are written out, so renumbering a message constant breaks this table.
    // The parameter 7 has no name and leaves the name field empty; a message without a text, such
    // as 1463, gives an empty string.
    const Case cases[] = {
        {1426, 0, 7, "wm_SettingsChanged:   ,  [0,7]"},
        {1426, 2, 1, "wm_SettingsChanged:   , lpRangeChanged [2,1]"},
        {1426, 0, 4, "wm_SettingsChanged:   , lpOverFlowChang [0,4]"},
        {1438, 103, 3, "wm_StatusChanged:     , lpStatusChanged [103,3]"},
        {1425, 3, 4, "wm_Calculated         :3,4"},
        {1457, 0, 51, "wm_ShowFatalErrorMessage :0,51"},
        {1462, 1, 2, "wm_AdjustColWidths     :1,2"},
        {1463, 1, 2, ""},
        {1381, 0, 0, ""},
    };
    for (const Case& c : cases) {
        TMessage m;
        m.Msg = c.Msg;
        m.WParam = c.W;
        m.LParam = c.L;
        EXPECT_EQ(TKQGlobal::DbgWMMessage(m), QString::fromLatin1(c.Text)) << c.Msg;
    }
}

TEST(TKQGlobal, SettingsChangedBroadcastsAndStores)
{
    TKQGlobalFolders folders;
    TKQGlobal g(nullptr, GlobalsSimEnvironment());
    TBusRecorder rec;
    ASSERT_NO_FATAL_FAILURE(AttachSettled(g, rec));

    // With the file removed first, its existence shows which call has stored: the first argument
    // false only broadcasts, true also writes the file.
    QFile::remove(KQWinCFGFileName);
    g.Settings.UserInterface = 1;
    g.SettingsChanged(false, lpAutoRangeChanged);
    // TouchScreenInput follows Settings.UserInterface when SettingsChanged is called, not when the
    // field is assigned.
    EXPECT_TRUE(TouchScreenInput);
    EXPECT_FALSE(QFile::exists(KQWinCFGFileName));
    g.Settings.UserInterface = 0;
    g.SettingsChanged(true, lpByNormalOp);
    EXPECT_FALSE(TouchScreenInput);
    EXPECT_TRUE(QFile::exists(KQWinCFGFileName));
    g.SettingsChangedRemote();
    g.WinMsgList.load()->PostNotifyAll(wm_GlobalsSentinel, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(wm_GlobalsSentinel) > 0; }));
    ASSERT_EQ(rec.Count(wm_SettingsChanged), 3);
    EXPECT_EQ(rec.Items[0].LParam, lpAutoRangeChanged);
    EXPECT_EQ(rec.Items[1].LParam, lpByNormalOp);
    EXPECT_EQ(rec.Items[2].LParam, lpByRemote);
}

TEST(TKQGlobal, ErrorAndStartupTextsTravelAsTheirOwnCopy)
{
    TKQGlobalFolders folders;
    TKQGlobal g(nullptr, GlobalsSimEnvironment());
    TBusRecorder rec;
    ASSERT_NO_FATAL_FAILURE(AttachSettled(g, rec));

    // Four errors are posted before the test waits for delivery. If the messages shared one text
    // buffer, the earlier ones would arrive with the latest text.
    g.PostErrorMessage(QStringLiteral("first"), 0);
    g.PostErrorMessage(QStringLiteral("second"), lpSysMsgErrorFatal);
    EXPECT_TRUE(g.IsFatalErrorMsg.load());
    EXPECT_EQ(g.ErrorMessage(), "second");
    g.SetStartupMessage(QStringLiteral("Waiting"));
    g.SetErrorMessage(QStringLiteral("third"));
    // The flag describes the latest message, not the worst so far: the ordinary third error clears
    // what the fatal second one had set.
    EXPECT_FALSE(g.IsFatalErrorMsg.load());
    g.SetErrorMessageFatal(QStringLiteral("fourth"));
    EXPECT_TRUE(WaitUntil([&] { return rec.Count(wm_ShowFatalErrorMessage) == 4; }));
    EXPECT_EQ(rec.Texts(wm_ShowFatalErrorMessage),
              (std::vector<QString>{"first", "second", "third", "fourth"}));
    std::vector<LPARAM> codes;
    for (const TMessage& m : rec.Items)
        if (m.Msg == wm_ShowFatalErrorMessage)
            codes.push_back(m.LParam);
    // lpSysMsgErrorFatal is 51. SetErrorMessage and SetErrorMessageFatal post the same codes as
    // PostErrorMessage with 0 and with that constant.
    EXPECT_EQ(codes, (std::vector<LPARAM>{0, 51, 0, 51}));
    EXPECT_EQ(rec.Texts(wm_StartUpMsg), std::vector<QString>{"Waiting"});
    EXPECT_EQ(g.StartupMessage(), "Waiting");
}

TEST(TKQGlobal, WindowSizeQueries)
{
    TKQGlobalFolders folders;
    TKQGlobal g(nullptr, GlobalsSimEnvironment());
    EXPECT_FALSE(g.RunOnTouchScreen());  // no screen known
    struct Case { int WorkArea; bool Touch; };
    for (const Case c : {Case{800, true}, Case{801, false}, Case{1920, false}}) {
        // The hook stays in g.Env after the loop pass has ended, so it takes c by copy; a
        // reference would dangle. A width of 800 still counts as a touch screen, 801 does not.
        g.Env.WorkAreaWidth = [c] { return c.WorkArea; };
        EXPECT_EQ(g.RunOnTouchScreen(), c.Touch) << c.WorkArea;
    }

    // Without a main window the answer is no and the ratios are 1.0, so scaling with them changes
    // nothing.
    EXPECT_FALSE(g.IsFullScreenSize());  // no main window
    EXPECT_DOUBLE_EQ(g.FullSizeWidthRatio, 1.0);
    g.Env.PrimaryScreenSize = [] { return QSize(1600, 1200); };
    g.Env.MainWindowSize = [] { return QSize(800, 600); };
    EXPECT_FALSE(g.IsFullScreenSize());
    // 800 of 1600 and 600 of 1200 give 0.5 in both directions, which is not full size.
    EXPECT_DOUBLE_EQ(g.FullSizeWidthRatio, 0.5);
    EXPECT_DOUBLE_EQ(g.FullSizeHeightRatio, 0.5);
    // This window covers three quarters of the screen in both directions and counts as full size.
    // The expected 1.5 equals 1200 / 800 and 900 / 600, the new window size against the one
    // before.
    g.Env.MainWindowSize = [] { return QSize(1200, 900); };
    EXPECT_TRUE(g.IsFullScreenSize());
    EXPECT_DOUBLE_EQ(g.FullSizeWidthRatio, 1.5);
    EXPECT_DOUBLE_EQ(g.FullSizeHeightRatio, 1.5);
}

TEST(TKQGlobal, CyclicKeyStrokeWhileTheHighVoltageIsOn)
{
    TManualClock clock(100000);
    TScopedClock scopedClock(clock);
    TKQGlobalFolders folders;
    TKQGlobal g(nullptr, GlobalsSimEnvironment());
    g.SetSimTimerEnabled(false);
    std::vector<int> keys;
    g.Env.SendKeyStroke = [&](int vk, unsigned, bool) { keys.push_back(vk); };

    // The first call sends nothing, it just sets the start of the interval.
    g.UpdateCyclicKeyStroke();  // starts the clock
    clock.Advance(60000);
    g.UpdateCyclicKeyStroke();  // high voltage off
    EXPECT_TRUE(keys.empty());
    MeasDevice->SetHVOn(true);
    // The key goes out without further waiting, so the call with the high voltage off did not
    // restart the interval: the 60 s from before still count.
    g.UpdateCyclicKeyStroke();
    EXPECT_EQ(keys, std::vector<int>{VK_F15});
    clock.Advance(55000);
    // Exactly 55000 ms are not enough, one millisecond more is. The interval runs from the last
    // key sent, not from the last call.
    g.UpdateCyclicKeyStroke();  // not more than 55 s yet
    EXPECT_EQ(keys.size(), 1u);
    clock.Advance(1);
    g.UpdateCyclicKeyStroke();
    EXPECT_EQ(keys.size(), 2u);
}
