#pragma once
// Test kit of the analyzer's sequence built-ins: an instrument, pages, runners
// and prompts that record what they are told, installed in SeqAnalyzer() on
// a manual clock with scripted dialogs, and a program compiled under
// RegisterSeqFunctions that a test steps by hand.
#include "app/core/KQSeqFunctions.h"
#include "app/core/KQSeqHost.h"

#include "document/MQXML.h"
#include "engine/KQMessages.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "sequences/HVOwner.h"
#include "sequences/SeqLibrary.h"
#include "tests/sequences/SeqRunSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// One message on the bus: posted or sent.
struct TSeqBusMsg {
    uint32_t Msg = 0;
    WPARAM W = 0;
    LPARAM L = 0;
    bool Sent = false;
    bool operator==(const TSeqBusMsg&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TSeqBusMsg& m)
{
    return os << (m.Sent ? "send " : "post ") << m.Msg << "(" << m.W << "," << m.L << ")";
}

// The instrument: values a test sets, actions it records in Log.
class TFakeSeqInstrument : public ISeqInstrument {
public:
    std::array<double, 4> Act{20, 20, 20, 0};
    std::array<double, 4> Ref{75.4, 90, 100, 0};
    std::array<bool, 4> Heating{};
    THeatingSet Connected;
    double MaxLiquid = 150, MaxSolid = 200;
    THeatings Selected = htNone;
    int Cell = -1;
    // A cell change refused, as when the open document's save did not write.
    bool RefuseCellChange = false;
    std::vector<TCellInfo> Cells;
    int Stores = 0;
    double Ambient = 24.3, Humidity = 34.5;
    bool AmbientIsCurrent = true;  // false: the box's link was lost since they were read
    bool TemperaturesAreCurrent = true;  // the same for the cells' temperatures
    bool Simulated = false;
    std::array<bool, 4> Lamp{};
    bool DCTesting = false;
    bool HV = false;
    bool KeepsHVOn = false;  // the source stays on when told off
    double RefV = 0, RefF = 50;
    int AutoResets = 0, AverageResets = 0;
    double MinF = 40, MaxF = 65, MaxSysV = 2200;
    bool Valid = true, Stabilized = false, Accurate = false;
    bool NoSignalOk = false;  // a test input without signal, accepted by the operator
    RKQgDResults Results;
    double CAir = 50e-12;  // for the permittivity
    std::vector<TSeqBusMsg> Bus;
    TMQXML* Doc = nullptr;
    std::vector<std::string> Log;  // switching and selections, in order

    int Count(uint32_t Msg, WPARAM W) const
    {
        int n = 0;
        for (const TSeqBusMsg& m : Bus)
            n += m.Msg == Msg && m.W == W;
        return n;
    }

    double ActTemperature(THeatings H) const override { return Act.at(size_t(H)); }
    double RefTemperature(THeatings H) const override { return Ref.at(size_t(H)); }
    void SetRefTemperature(THeatings H, double T) override { Ref.at(size_t(H)) = T; }
    bool IsHeating(THeatings H) const override { return Heating.at(size_t(H)); }
    void SetIsHeating(THeatings H, bool On) override { Heating.at(size_t(H)) = On; }
    THeatingSet HeatSourceConnected() const override { return Connected; }
    void SetHeatSourceConnected(THeatingSet S) override { Connected = S; }
    double MaxLiquidTemperature() const override { return MaxLiquid; }
    double MaxSolidTemperature() const override { return MaxSolid; }
    void SetActSelectHeating(THeatings H) override
    {
        Selected = H;
        Log.push_back("select " + std::to_string(int(H)));
    }
    bool SetActCellToMeasure(int C) override
    {
        Log.push_back("cell " + std::to_string(C));
        if (RefuseCellChange && C != Cell)
            return false;
        Cell = C;
        return true;
    }
    int ActCellToMeasure() const override { return Cell; }
    int NumberOfCells() const override { return int(Cells.size()); }
    TCellInfo CellInfo(int Index) const override
    {
        return Index >= 0 && Index < NumberOfCells() ? Cells[size_t(Index)] : TCellInfo();
    }
    void SetCellInfo(int Index, const TCellInfo& Info) override
    {
        if (Index >= 0 && Index < NumberOfCells())
            Cells[size_t(Index)] = Info;
    }
    void StoreSettings() override { ++Stores; }
    double AmbientTemperature() const override { return Ambient; }
    double RelativeHumidity() const override { return Humidity; }
    bool AmbientCurrent() const override { return AmbientIsCurrent; }
    bool TemperaturesCurrent() const override { return TemperaturesAreCurrent; }
    bool BoxSimulated() const override { return Simulated; }
    void SetHVLamp(THeatings H, bool On) override { Lamp.at(size_t(H)) = On; }
    bool AnalyzerHVOn() const override { return HV || DCTesting; }
    // A liquid cell's gap of 2 mm, plates 0.5 mm apart; the cell's C Air,
    // CAir for a cell without one. With NoGeometryWhy the solid cell has no
    // plate distance: neither quantity of it is a number.
    QString NoGeometryWhy;
    double ElectricStress(THeatings H, double U) const override
    {
        return H != htSolid ? U / 2 : NoGeometryWhy.isEmpty() ? U / 0.5 : std::nan("");
    }
    double Permittivity(THeatings H, int Cell, double C) const override
    {
        if (H == htSolid && !NoGeometryWhy.isEmpty())
            return std::nan("");
        const double cAir = CellInfo(Cell - 1).C_Air;
        return C / (cAir > 0 ? cAir : CAir);
    }
    QString NoGeometry(THeatings H, int, bool) const override { return H == htSolid ? NoGeometryWhy : QString(); }
    bool HVOn() const override { return HV; }
    void HVSetOn() override
    {
        HV = true;
        Log.push_back("hv on");
    }
    void HVSetOff(bool ResetTrip) override
    {
        if (!KeepsHVOn)
            HV = false;
        Log.push_back(ResetTrip ? "hv off reset" : "hv off");
    }
    double HVRefACVoltage() const override { return RefV; }
    void HVSetRefACVoltage(double V) override { RefV = V; }
    void HVSetRefFrequency(double F) override { RefF = F; }
    void HVResetAutoVoltage() override { ++AutoResets; }
    double MinFrequency() const override { return MinF; }
    double MaxFrequency() const override { return MaxF; }
    double MaxSystemACVoltage() const override { return MaxSysV; }
    bool DataValid() override { return Valid; }
    bool ACVoltageStabilized() override { return Stabilized; }
    bool IsMeasuringAccurate() override { return Accurate; }
    bool NoSignalAccepted() override { return NoSignalOk; }
    void ResetAverages() override { ++AverageResets; }
    RKQgDResults CopyResults() override { return Results; }
    void PostNotifyAll(uint32_t Msg, WPARAM W, LPARAM L) override { Bus.push_back({Msg, W, L, false}); }
    void SendNotifyAll(uint32_t Msg, WPARAM W, LPARAM L) override { Bus.push_back({Msg, W, L, true}); }
    TMQXML* Document() const override { return Doc; }
};

class TFakeSeqMainWindow : public ISeqMainWindow {
public:
    std::vector<std::string> Shown;
    QRect Rect{100, 50, 800, 600};
    void ShowManualPage() override { Shown.push_back("manual"); }
    void ShowDCPage() override { Shown.push_back("dc"); }
    void ShowHeatingSetup() override { Shown.push_back("heating setup"); }
    QRect Geometry() const override { return Rect; }
};

class TFakeSeqManualPage : public ISeqManualPage {
public:
    QString SampleId;
    int Records = 0;
    int NewSeries = 0;
    TSeqRecordSource LastSource;  // the last record's
    std::function<void()> OnRecord;
    void SetSampleId(const QString& Id) override { SampleId = Id; }
    void Record(const TSeqRecordSource& Source) override
    {
        ++Records;
        LastSource = Source;
        if (OnRecord)
            OnRecord();
    }
    void NewSerie() override { ++NewSeries; }
};

// The DC page: the shorting countdown runs while Shorting, the test while
// Testing; a test sets them.
class TFakeSeqDCPage : public ISeqDCPage {
public:
    std::vector<std::string> Log;
    bool Testing = false, Shorting = false;
    int ShortingSeconds = 0, TimeFactor = 0, MeasuringSeconds = 0;
    int ShortingLeft = 0, MeasuringLeft = 0;
    double MinTime = 20;
    double RefVoltage = 0;
    bool RefusesVoltage = false;
    QString SampleId;
    double U = 0, I = 0, R = 0, Rho = 0;
    int NewSeries = 0;

    bool Refuses = false;  // StartTest and StartShorting refuse
    THeatings TestHeat = htNone;  // the last started test's
    int TestCell = 0;
    std::function<void()> OnSetVoltage;  // e.g. the voltage question's time
    bool StartTest(THeatings Heat, int Cell) override
    {
        if (Refuses)
            return false;
        TestHeat = Heat;
        TestCell = Cell;
        Testing = true;
        Log.push_back("start test");
        return true;
    }
    void StopTest() override
    {
        Testing = false;
        Log.push_back("stop test");
    }
    bool StartShorting() override
    {
        if (Refuses)
            return false;
        Shorting = true;
        Log.push_back("start shorting");
        return true;
    }
    void StopShorting() override
    {
        Shorting = false;
        Log.push_back("stop shorting");
    }
    bool TestRunning() const override { return Testing; }
    bool IsShorting() const override { return Shorting; }
    void NewSerie() override { ++NewSeries; }
    void SetShortingTime(int Seconds, int Factor) override
    {
        ShortingSeconds = Seconds;
        TimeFactor = Factor;
        ShortingLeft = Seconds;
    }
    int ShortingRemaining() const override { return ShortingLeft; }
    void SetMeasuringTime(int Seconds) override
    {
        MeasuringSeconds = Seconds;
        MeasuringLeft = Seconds;
    }
    int MeasuringRemaining() const override { return MeasuringLeft; }
    double MinMeasuringTime() const override { return MinTime; }
    bool SetVoltage(double V) override
    {
        if (OnSetVoltage)
            OnSetVoltage();
        if (!RefusesVoltage)
            RefVoltage = V;
        return RefVoltage == V;
    }
    void SetSampleId(const QString& Id) override { SampleId = Id; }
    double Voltage() const override { return U; }
    double Current() const override { return I; }
    double Resistance() const override { return R; }
    double Resistivity() const override { return Rho; }
};

// A runner: its cell, and its Run button, which stops the run it belongs to.
class TFakeSeqRunner : public ISeqRunner {
public:
    int Cell = 0;
    int Presses = 0;
    TSeqInterpreter* Run = nullptr;
    int ActualCell() const override { return Cell; }
    void PressRun() override
    {
        ++Presses;
        if (Run && Run->IsRunning())
            Run->Break();
    }
};

// A prompt that counts how often it was shown.
class TFakeSeqPrompt : public TSeqPlainPrompt {
public:
    using TSeqPlainPrompt::TSeqPlainPrompt;
    int Shows = 0;
    void Show() override
    {
        ++Shows;
        TSeqPlainPrompt::Show();
    }
};

// The built-ins' surroundings, installed for the length of a test.
struct TSeqKit {
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TScriptedDialogs Dialogs;
    TScopedDialogs ScopedDialogs{Dialogs};
    TFakeSeqInstrument Inst;
    TFakeSeqMainWindow Main;
    TFakeSeqManualPage Manual;
    TFakeSeqDCPage DC;
    std::array<TFakeSeqRunner, 3> Runners;
    TMQXML Doc;
    int ReportsShown = 0;

    TSeqKit()
    {
        ResetSeqAnalyzer();
        ResetSeqLibrary();
        ResetHVOwnerForTest();
        TSeqAnalyzer& a = SeqAnalyzer();
        Inst.Doc = &Doc;
        a.InstrumentLink = &Inst;
        a.MainWindowLink = &Main;
        a.ManualPageLink = &Manual;
        a.DCPage = &DC;
        a.ShowReport = [this] { ++ReportsShown; };
        a.PromptFactory = [](int Tag, const QString& Caption) {
            return std::make_unique<TFakeSeqPrompt>(Tag, Caption);
        };
        for (int h = 0; h < 3; ++h) {
            Runners[size_t(h)].Cell = h + 1;
            a.SetRunner(h, &Runners[size_t(h)]);
        }
    }
    ~TSeqKit()
    {
        ResetSeqAnalyzer();
        ResetSeqLibrary();
        ResetHVOwnerForTest();
    }
    TSeqKit(const TSeqKit&) = delete;
    TSeqKit& operator=(const TSeqKit&) = delete;

    // The prompt of a heating (made by the initialisation step).
    TFakeSeqPrompt& Prompt(int Heat)
    {
        SeqAnalyzer().CreatePrompt(Heat, SeqHeatingName(Heat));
        return *static_cast<TFakeSeqPrompt*>(SeqAnalyzer().Prompt(Heat));
    }
    QStringList Messages() const
    {
        QStringList l;
        for (const TDialogRequest& r : Dialogs.Requests())
            l << r.Text;
        return l;
    }
};

// A program compiled under the analyzer's registration, started for a heating
// and stepped by hand. Messages: the progress texts it reported, in order.
struct TSeqProgram {
    TSeqParser P{TSeqParser::CodeVersion};
    TSeqInterpreter M{TSeqInterpreter::DefaultStackSize, nullptr, TSeqInterpreter::DefaultExecEntries};
    QByteArray Error;
    QStringList Messages;

    // Body: the statements between BEGIN and END (Vars: its declarations).
    TSeqProgram(int Heat, const QByteArray& Body, const QByteArray& Vars = QByteArray())
    {
        const QByteArray src = (Vars.isEmpty() ? QByteArray() : "VAR " + Vars + "\r\n") + "BEGIN\r\n" + Body +
                               "\r\nEND.\r\n";
        Error = SeqCompile(P, src, RegisterSeqFunctions);
        M.OnSeqMessage = [this](TSeqInterpreter&, const QString& S) { Messages << S; };
        M.SetCode(P.Code);
        M.Tag = Heat;
        M.SetState(ssReady);
        M.StartInterpret();
    }
    // Steps while it runs, N steps at most.
    void Step(int N = 1)
    {
        for (int i = 0; i < N && M.IsRunning(); ++i)
            M.Interpret();
    }
    // Steps until Done is true or the run stops (at most 500 steps); Done's answer.
    bool StepUntil(const std::function<bool()>& Done)
    {
        for (int i = 0; i < 500 && M.IsRunning() && !Done(); ++i)
            M.Interpret();
        return Done();
    }
    // Steps until a built-in is in process at step State (at most 500
    // steps); whether it is.
    bool StepToProc(int State)
    {
        return StepUntil([&] { return M.ProcState == State; });
    }
    // Steps to the end (at most 500 steps).
    int Finish()
    {
        Step(500);
        return M.State();
    }
    std::string Global(const std::string& Name) const { return SeqGlobal(P, M, Name); }
    QString LastMessage() const { return Messages.isEmpty() ? QString() : Messages.back(); }
};

}  // namespace
