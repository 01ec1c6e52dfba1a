// A block whose calculation path raises leaves no result that looks valid:
// neither in the working set nor in the views' copy.
#include "engine/KQ63xxGlobals.h"

#include "engine/KQResults.h"
#include "platform/Clock.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

// Each case runs a good block and then a raising one through the same hooks. The flag is captured
// by reference, so flipping it turns the same calculation from success into a throw. The second
// case starts from the failed state the first one left, so its good block also shows that a
// failure does not stick.
TEST(TKQGlobalFailures, ACalculationPathThatRaisesMarksTheBlocksResultsInvalid)
{
    // Declared ahead of the global object, so it is destroyed after it.
    TKQGlobalFolders folders;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    env.CreateETHDevice = [](TComponent* owner) { return new TFakeUnit(owner); };
    TKQGlobal g(nullptr, env);
    g.ProcessHooks.IsDetectPhiSensorMixed = [] { return true; };  // no throttle
    TMessage m;
    m.Msg = wm_ChFastRawData;

    struct Case {
        const char* name;
        bool mixed;
    } cases[] = {{"standard path", false}, {"mixed path", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This hook and the calculation hooks refer to locals of the loop body, so both blocks
        // must run before the iteration ends.
        g.ProcessHooks.MixedEvaluation = [&] { return c.mixed; };
        bool raise = false;
        auto calc = [&](TKQResultsExt& r) {
            if (raise)
                throw std::runtime_error("calculation failed");
            r.Values.Valid = true;
            r.Values.Frequency = 50;
            // Non-zero on purpose: the final check for 0 can then tell a cleared copy from one
            // still holding 0.01.
            r.Values.TgDelta = 0.01;
            return true;
        };
        g.ProcessHooks.CalcComponents = [&](TKQResultsExt& r, bool, TKQBlockContext&) { return calc(r); };
        // The mixed hook is handed no result set, so it fills the working one directly.
        g.ProcessHooks.CalcMixedData = [&](TKQBlockContext&) { return calc(*g.KQResults); };
        g.WMChFastRawData(m);
        // Without a valid first block, the checks after the failure would also pass on results
        // that had never been filled.
        ASSERT_TRUE(g.ProcessDataValid.load());
        ASSERT_TRUE(g.CopyKQResults->Values.Valid);

        raise = true;
        g.WMChFastRawData(m);
        EXPECT_FALSE(g.ProcessDataValid.load());
        EXPECT_FALSE(g.KQResults->Values.Valid);
        EXPECT_FALSE(g.CopyKQResults->Values.Valid) << "the views see the failed block, not the last good one";
        EXPECT_EQ(g.CopyKQResults->Values.TgDelta, 0);
    }
}

// A device's report of a changed hardware setting reaches the windows once
// handled; a transfer step whose handling raises does not.
TEST(TKQGlobalFailures, ADeviceSettingsReportWhoseHandlingRaisesIsNotRelayed)
{
    TKQGlobalFolders folders;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    env.CreateETHDevice = [](TComponent* owner) { return new TFakeUnit(owner); };
    env.UpdateLoadDeviceSettings = [](bool) { throw std::runtime_error("transfer failed"); };
    TKQGlobal g(nullptr, env);
    // The cast relies on the factory above, which creates nothing but this fake.
    auto* unit = static_cast<TFakeUnit*>(MeasDevice);
    ASSERT_NE(unit, nullptr);
    TBusRecorder rec;
    g.WinMsgList.load()->RegisterHWND(rec.Handle);

    unit->NotifySettingsChanged(lpStatusChanged);  // handled
    unit->NotifySettingsChanged(lpBlockReadWrite);  // its handling raises
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(wm_SettingsChanged) > 0; }));
    // The condition is never true, so this simply lets 100 ms pass: a wrongly relayed second
    // report would get time to arrive before the count.
    WaitUntil([] { return false; }, 100);
    ASSERT_EQ(rec.Count(wm_DeviceSettingsChanged), 1);
    for (const TMessage& m : rec.Items)
        if (m.Msg == wm_DeviceSettingsChanged) {
            // The count alone would not tell which of the two reports came through.
            EXPECT_EQ(m.LParam, lpStatusChanged);
        }
    // Shows that the second report did reach the raising step, and was not merely ignored.
    EXPECT_TRUE(TKQGlobalFolders::ProgramLogText().contains(QStringLiteral("transfer failed")));
}

// A calibration check that does not pass in time tells the operator once,
// on every model, and the start-up still ends.
TEST(TKQGlobalFailures, AFailedCalibrationCheckIsShownOnEveryModel)
{
    for (const int model : {6350, 6390}) {
        SCOPED_TRACE(model);
        // Time moves only through Advance, so the time-out needs no real waiting.
        TManualClock clock(100000);
        TScopedClock scopedClock(clock);
        TKQGlobalFolders folders;
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{};
        env.CreateETHDevice = [](TComponent* owner) { return new TFakeUnit(owner); };
        env.CalibrationInputs = [](double& uRef, double& uTest) {
            uRef = 1.0;
            // 1.0005 / 1.0 - 1 = 0.0005, the 500 ppm expected in the log text below.
            uTest = 1.0005;  // 500 ppm: beyond the limit of every model
        };
        TKQGlobal g(nullptr, env);
        g.KQModel = model;
        TBusRecorder rec;
        g.WinMsgList.load()->RegisterHWND(rec.Handle);
        g.SetCalFrequency(120.0);
        MeasDevice->SetStartupState(4);
        // Handles one start-up message directly on this thread, so each call below is one pass of
        // the sequence.
        auto step = [&] {
            TMessage m;
            m.Msg = wm_DeviceStartup;
            g.WndProc(m);
        };
        step();  // 4: the source is applied
        step();  // 5: settling
        // The clock stood still during the first pass of state 5; only this jump lets the next
        // pass time out.
        clock.Advance(16000);
        step();  // 5: time-out
        step();  // 6
        ASSERT_TRUE(WaitUntil([&] { return rec.Count(wm_StartupFinished) == 1; }));
        const QString expected = KQGlobalTexts().SCalibrationFailed;
        // Comparing the whole list also fails on a repeated message, not only on a wrong text.
        EXPECT_EQ(rec.Texts(wm_ShowFatalErrorMessage), std::vector<QString>{expected});
        EXPECT_EQ(g.ErrorMessage(), expected);
        EXPECT_TRUE(TKQGlobalFolders::ProgramLogText().contains(QStringLiteral("System is not calibrated 500 ppm!")));
    }
}
