#pragma once
// Test kit of the range selection and the regulation: a measuring device that
// records every setting it is given (with the tick of the manual clock), a
// global state built around it on a manual clock, and helpers that put
// measured values into the result sets as a block would.
#include "engine/KQ63xxGlobals.h"
#include "engine/KQResults.h"
#include "platform/Clock.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

// One setting the device was given.
struct TDeviceCall {
    QString What;   // "DACAmplitude", "DACFrequency", "HVOn", "RangeREF", ...
    double Value;   // the value (gain codes and flags as numbers)
    double Extra;   // RangeREF/RangeTEST: the shunt-gain code held when sent
    uint32_t Tick;  // the clock when it was set
};

// The simulated device with every setter recorded. Full scales, ranging,
// overloads, the high-voltage status bit and the current booster are
// settable. Range setters do not notify unless Notify is set, so a test sees
// the range selection alone.
class TRecordingDevice : public T63xxDeviceAbstract {
public:
    using T63xxDeviceAbstract::T63xxDeviceAbstract;
    std::vector<TDeviceCall> Calls;
    bool Notify = false;
    bool OverloadRef = false, OverloadTest = false;
    int StatusUpdates = 0;
    // Called after every amplitude write (a test may re-enter the state here).
    std::function<void(uint32_t)> OnAmplitude;
    // Every amplitude ever written lies within 0 .. DACFullScale.
    bool AmplitudesInRange = true;

    void Record(const QString& what, double v, double extra = 0) { Calls.push_back({what, v, extra, TickCount()}); }
    std::vector<double> Values(const QString& what) const
    {
        std::vector<double> r;
        for (const auto& c : Calls)
            if (c.What == what)
                r.push_back(c.Value);
        return r;
    }
    std::vector<QString> Order() const
    {
        std::vector<QString> r;
        for (const auto& c : Calls)
            r.push_back(c.What);
        return r;
    }
    void SetADCFullScale(uint32_t v) { FADCFullScale = v; }
    void SetStatusBit(int bit, bool on)
    {
        uint32_t s = DeviceStatus();
        s = on ? (s | (1u << bit)) : (s & ~(1u << bit));
        SetDeviceStatus(s);
    }
    void Open() override {}
    void UpdateStatus() override { ++StatusUpdates; }
    bool GetChannelOverload(int ch) override { return ch == 1 ? OverloadRef : ch == 2 ? OverloadTest : false; }
    void SetDACAmplitude(uint32_t v) override
    {
        if (v > DACFullScale())
            AmplitudesInRange = false;
        Record(QStringLiteral("DACAmplitude"), v);
        T63xxDeviceAbstract::SetDACAmplitude(v);
        if (OnAmplitude)
            OnAmplitude(v);
    }
    void SetDACFrequency(double v) override
    {
        Record(QStringLiteral("DACFrequency"), v);
        T63xxDeviceAbstract::SetDACFrequency(v);
    }
    void SetDACAmpFreq(uint32_t a, double f) override
    {
        if (a > DACFullScale())
            AmplitudesInRange = false;
        Record(QStringLiteral("DACAmpFreq"), a, f);
        T63xxDeviceAbstract::SetDACAmpFreq(a, f);
    }
    void SetDACVoltageEff(double v) override
    {
        Record(QStringLiteral("DACVoltageEff"), v);
        T63xxDeviceAbstract::SetDACVoltageEff(v);
    }
    void SetHVOn(bool v) override
    {
        Record(QStringLiteral("HVOn"), v ? 1 : 0);
        T63xxDeviceAbstract::SetHVOn(v);
        SetStatusBit(8, v);  // the unit reports what it was told
    }
    void SetOpMode(TFWOPMode v) override
    {
        Record(QStringLiteral("OpMode"), v);
        T63xxDeviceAbstract::SetOpMode(v);
    }
    void SetRangeREF(int32_t v) override
    {
        Record(QStringLiteral("RangeREF"), v, ShuntGainREF());
        if (Notify)
            T63xxDeviceAbstract::SetRangeREF(v);
        else
            FRangeREF.store(v);
    }
    void SetRangeTEST(int32_t v) override
    {
        Record(QStringLiteral("RangeTEST"), v, ShuntGainTEST());
        if (Notify)
            T63xxDeviceAbstract::SetRangeTEST(v);
        else
            FRangeTEST.store(v);
    }
    void SetGainREF(TFWGains v) override
    {
        Record(QStringLiteral("GainREF"), v);
        T63xxDeviceAbstract::SetGainREF(v);
    }
    void SetGainTEST(TFWGains v) override
    {
        Record(QStringLiteral("GainTEST"), v);
        T63xxDeviceAbstract::SetGainTEST(v);
    }
    void SetCapSwitch(TCapSwitch v) override
    {
        Record(QStringLiteral("CapSwitch"), v);
        T63xxDeviceAbstract::SetCapSwitch(v);
    }
    void SetConnection(TConnection v) override
    {
        Record(QStringLiteral("Connection"), v);
        T63xxDeviceAbstract::SetConnection(v);
    }
    void SetTrafoSelection(TFWTrafoSelection v) override
    {
        Record(QStringLiteral("TrafoSelection"), v);
        T63xxDeviceAbstract::SetTrafoSelection(v);
    }
};

// A global state of the given model around a recording device, on a manual
// clock, measuring (opMeasure, start-up done), with a bus spy registered.
struct TRegulationFixture : ::testing::Test {
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    TRecordingDevice* Dev = nullptr;
    TBusRecorder Spy;
    int SavedModel = KQModelCode;

    void Build(int Model = 6350)
    {
        KQModelCode = Model;
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{};
        env.WorkAreaWidth = [] { return 800; };  // the instrument's panel: no network check
        env.CreateETHDevice = [this](TComponent* owner) {
            Dev = new TRecordingDevice(owner);
            return Dev;
        };
        G = std::make_unique<TKQGlobal>(nullptr, env);
        Dev->SetStartupState(0);
        Dev->T63xxDeviceAbstract::SetOpMode(opMeasure);
        G->WinMsgList.load()->RegisterHWND(Spy.Handle);
        // Device range numbers as a calibration file gives them: shunt i is
        // range i; the gain stages carry their own codes.
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        for (TCurrentSensor* s : {G->Ref.get(), G->Test.get()}) {
            for (int i = 0; i <= s->LastShunt(); ++i)
                s->Shunts[size_t(i)]->ShuntIdx = i;
            for (int i = 0; i <= s->LastGain(); ++i)
                s->Gains[size_t(i)]->GainIdx = TFWGains(i);
        }
    }
    ~TRegulationFixture() override
    {
        G.reset();
        KQModelCode = SavedModel;
    }
    // Values of one evaluated block, in the working set and its copy.
    template <class F>
    void Block(F&& f)
    {
        {
            std::lock_guard<TKQResultsExt> l(*G->KQResults);
            G->KQResults->Values.Valid = true;
            f(G->KQResults->Values);
        }
        std::lock_guard<TKQResultsExt> w(*G->KQResults);
        std::lock_guard<TKQResultsExt> c(*G->CopyKQResults);
        G->CopyKQResults->Values = G->KQResults->Values;
    }
    int Posted(uint32_t msg, int lparam)
    {
        QCoreApplication::processEvents();
        int n = 0;
        for (const TMessage& m : Spy.Items)
            n += m.Msg == msg && int(m.LParam) == lparam;
        return n;
    }
    void ClearSpy()
    {
        QCoreApplication::processEvents();
        Spy.Items.clear();
        Dev->Calls.clear();
    }
};
