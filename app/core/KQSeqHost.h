#pragma once
// What the analyzer's sequence built-ins (app/core/KQSeqFunctions.h) reach of
// the program, each through a small interface, and the state they keep for
// the whole program run.
//
// - ISeqInstrument: the analyzer data module with its high-voltage source and
//   control box, the measuring unit's state, the notification bus and the
//   document (TSeqInstrument6350 over the real ones, KQSeqInstrument.h).
// - ISeqMainWindow, ISeqManualPage, ISeqDCPage: the pages the built-ins show
//   and drive; ShowReport: the file manager's report.
// - ISeqPrompt: the prompt window of a heating (one per heating ordinal,
//   made at the first sequence start through the window builder the GUI
//   installs; without one a prompt has no window and nobody answers it).
// - ISeqRunner: the runner frame of a heating (its cell and its Run button).
//
// The process-wide state (SeqAnalyzer()): the links above, the four prompts,
// the three runners, the result copy each heating took at its last
// recording and whose rows each heating records (TSeqRecordSource). Main
// thread only; ResetSeqAnalyzer puts everything back as at start-up (tests,
// program end).
#include "app/core/KQ6350Globals.h"
#include "engine/KQgDResults.h"
#include "platform/Messages.h"

#include <QRect>
#include <QString>

#include <array>
#include <functional>
#include <limits>
#include <memory>

class TMQXML;

// ---- The instrument ----------------------------------------------------------------
class ISeqInstrument {
public:
    virtual ~ISeqInstrument() = default;

    // Heatings (index by heating; htNone reads 0 / false).
    virtual double ActTemperature(THeatings H) const = 0;
    virtual double RefTemperature(THeatings H) const = 0;
    virtual void SetRefTemperature(THeatings H, double T) = 0;
    virtual bool IsHeating(THeatings H) const = 0;
    virtual void SetIsHeating(THeatings H, bool On) = 0;
    virtual THeatingSet HeatSourceConnected() const = 0;
    virtual void SetHeatSourceConnected(THeatingSet S) = 0;
    virtual double MaxLiquidTemperature() const = 0;
    virtual double MaxSolidTemperature() const = 0;
    // The selection of the data module (ActSelectHeating, ActCellToMeasure).
    virtual void SetActSelectHeating(THeatings H) = 0;
    // False when the change was refused (the open document's save did not
    // write, or the cell's own document did not open): the selection stays.
    virtual bool SetActCellToMeasure(int Cell) = 0;
    // Why the last refused change was refused (empty: not known).
    virtual QString CellRefusal() const { return QString(); }
    // The selected cell (-1 none).
    virtual int ActCellToMeasure() const = 0;
    // Cells: 0-based; an index outside the cells reads an empty record and
    // writes nothing. NumberOfCells tells which indexes exist.
    virtual int NumberOfCells() const = 0;
    virtual TCellInfo CellInfo(int Index) const = 0;
    virtual void SetCellInfo(int Index, const TCellInfo& Info) = 0;
    virtual void StoreSettings() = 0;
    virtual double AmbientTemperature() const = 0;
    virtual double RelativeHumidity() const = 0;
    // The control box is simulated (the countdowns run faster).
    virtual bool BoxSimulated() const = 0;
    // The high-voltage lamp of a heating place on the box.
    virtual void SetHVLamp(THeatings H, bool On) = 0;
    // The AC source is on or the DC tester measures.
    virtual bool AnalyzerHVOn() const = 0;
    // Derived quantities for a heating and its cell (1-based, -1 none);
    // htNone: the selected heating and cell. NaN where the cell has no
    // geometry for them (NoGeometry says why).
    virtual double ElectricStress(THeatings Heat, double U) const = 0;
    virtual double Permittivity(THeatings Heat, int Cell, double C) const = 0;
    // Why the heating's cell has no geometry for the electric stress (Stress)
    // or the permittivity: no plate distance, no C Air, no cell; empty when
    // it has one.
    virtual QString NoGeometry(THeatings /*Heat*/, int /*Cell*/, bool /*Stress*/) const { return QString(); }

    // The high-voltage source.
    virtual bool HVOn() const = 0;
    virtual void HVSetOn() = 0;
    virtual void HVSetOff(bool ResetTrip) = 0;
    virtual double HVRefACVoltage() const = 0;
    virtual void HVSetRefACVoltage(double V) = 0;
    virtual void HVSetRefFrequency(double F) = 0;
    virtual void HVResetAutoVoltage() = 0;
    // Why no high voltage may be switched on now (an open interlock, the
    // box's emergency); empty when one may.
    virtual QString HVSwitchOnRefusal() const { return QString(); }
    // Why the source last switched itself off (an over-voltage, no
    // reference signal) when it has not been switched on since; else empty.
    virtual QString HVOffItself() const { return QString(); }

    // The measuring unit.
    virtual double MinFrequency() const = 0;
    virtual double MaxFrequency() const = 0;
    virtual double MaxSystemACVoltage() const = 0;
    virtual bool DataValid() = 0;
    virtual bool ACVoltageStabilized() = 0;
    virtual bool IsMeasuringAccurate() = 0;
    // The test input is parked for want of signal and the operator chose to
    // go on anyway (Yes to the main window's no-signal question, until the
    // next switch-on): such a reading is never accurate, and a step waiting
    // for one takes it as it is.
    virtual bool NoSignalAccepted() = 0;
    virtual void ResetAverages() = 0;
    // A copy of the copied result set's values, taken under its lock.
    virtual RKQgDResults CopyResults() = 0;
    // Why the unit's results are not fresh (TKQGlobal::NoResultsReason);
    // empty while they are.
    virtual QString NoResultsReason() { return QString(); }
    // The box's ambient temperature and humidity, and its cell
    // temperatures, were read after its link was last lost
    // (TKQ6350Global::BoxValueCurrent).
    virtual bool AmbientCurrent() const { return true; }
    virtual bool TemperaturesCurrent() const { return true; }

    // The notification bus and the document (null when there is none).
    virtual void PostNotifyAll(uint32_t Msg, WPARAM W, LPARAM L) = 0;
    virtual void SendNotifyAll(uint32_t Msg, WPARAM W, LPARAM L) = 0;
    virtual TMQXML* Document() const = 0;
    // A sequence of the heating runs (the analyzer's flag).
    virtual bool SequenceRunning(THeatings) const { return false; }
};

// An instrument that measures nothing and switches nothing: where none is
// installed, and the base of test instruments that override what they need.
class TSeqNoInstrument : public ISeqInstrument {
public:
    double ActTemperature(THeatings) const override { return 0; }
    double RefTemperature(THeatings) const override { return 0; }
    void SetRefTemperature(THeatings, double) override {}
    bool IsHeating(THeatings) const override { return false; }
    void SetIsHeating(THeatings, bool) override {}
    THeatingSet HeatSourceConnected() const override { return {}; }
    void SetHeatSourceConnected(THeatingSet) override {}
    double MaxLiquidTemperature() const override { return 0; }
    double MaxSolidTemperature() const override { return 0; }
    void SetActSelectHeating(THeatings) override {}
    bool SetActCellToMeasure(int) override { return true; }
    int ActCellToMeasure() const override { return -1; }
    int NumberOfCells() const override { return 0; }
    TCellInfo CellInfo(int) const override { return {}; }
    void SetCellInfo(int, const TCellInfo&) override {}
    void StoreSettings() override {}
    double AmbientTemperature() const override { return 0; }
    double RelativeHumidity() const override { return 0; }
    bool BoxSimulated() const override { return false; }
    void SetHVLamp(THeatings, bool) override {}
    bool AnalyzerHVOn() const override { return false; }
    double ElectricStress(THeatings, double) const override { return std::numeric_limits<double>::quiet_NaN(); }
    double Permittivity(THeatings, int, double) const override { return std::numeric_limits<double>::quiet_NaN(); }
    bool HVOn() const override { return false; }
    void HVSetOn() override {}
    void HVSetOff(bool) override {}
    double HVRefACVoltage() const override { return 0; }
    void HVSetRefACVoltage(double) override {}
    void HVSetRefFrequency(double) override {}
    void HVResetAutoVoltage() override {}
    double MinFrequency() const override { return 0; }
    double MaxFrequency() const override { return 0; }
    double MaxSystemACVoltage() const override { return 0; }
    bool DataValid() override { return false; }
    bool ACVoltageStabilized() override { return false; }
    bool IsMeasuringAccurate() override { return false; }
    bool NoSignalAccepted() override { return false; }
    void ResetAverages() override {}
    RKQgDResults CopyResults() override { return {}; }
    void PostNotifyAll(uint32_t, WPARAM, LPARAM) override {}
    void SendNotifyAll(uint32_t, WPARAM, LPARAM) override {}
    TMQXML* Document() const override { return nullptr; }
};

// ---- Pages ---------------------------------------------------------------------------
// Whose row a sequence records: its heating, the cell its own selection gave
// and the sample identifier passed to the built-in. The row carries these
// whatever another heating's sequence selects or sets meanwhile.
struct TSeqRecordSource {
    THeatings Heat = htNone;
    int Cell = -1;
    QString SampleId;
};

class ISeqMainWindow {
public:
    virtual ~ISeqMainWindow() = default;
    virtual void ShowManualPage() = 0;
    virtual void ShowDCPage() = 0;
    // The setup page with its tab " Heating Cell(s)  ".
    virtual void ShowHeatingSetup() = 0;
    // The window on the screen (the prompts are placed against it).
    virtual QRect Geometry() const = 0;
};

// The C tan delta page.
class ISeqManualPage {
public:
    virtual ~ISeqManualPage() = default;
    // The page's sample field (the document's "SampleId" is written apart).
    virtual void SetSampleId(const QString& Id) = 0;
    // Presses "Record": one row of the current readings, saved, under the
    // heating, cell and sample identifier of Source.
    virtual void Record(const TSeqRecordSource& Source) = 0;
    virtual void NewSerie() = 0;
};

// The DC resistivity page with its tester and its two countdowns.
class ISeqDCPage {
public:
    virtual ~ISeqDCPage() = default;
    // Starts a measurement of the heating and its cell (1-based, -1 none):
    // its mark, lamp and rows, whatever is selected meanwhile; False when
    // the page refused (nothing switched).
    virtual bool StartTest(THeatings Heat, int Cell) = 0;
    // Ends a measurement (or asks the tester to stop); frees the owner mark.
    virtual void StopTest() = 0;
    // Starts shorting with the shorting countdown (False: refused, nothing
    // switched); StopShorting ends both.
    virtual bool StartShorting() = 0;
    virtual void StopShorting() = 0;
    virtual bool TestRunning() const = 0;
    // A measurement of Heat runs or is still ending: its outputs go off and
    // its rows are saved before the page frees the owner mark.
    virtual bool TestOf(THeatings) const { return false; }
    // Why the heating's last measurement ended before its time (an
    // emergency, an open interlock, a removed cell, a current trip, a tester
    // that stopped or fell silent); empty when it ran to its end.
    virtual QString TestCut(THeatings) const { return QString(); }
    // Why the heating's last shorting ended before its time (an emergency,
    // an open interlock); empty when it ran to its end.
    virtual QString ShortingCut(THeatings) const { return QString(); }
    virtual bool IsShorting() const = 0;
    virtual void NewSerie() = 0;
    // The shorting countdown's duration (s) and speed (seconds counted per
    // real second); its remaining seconds while it runs.
    virtual void SetShortingTime(int Seconds, int TimeFactor) = 0;
    virtual int ShortingRemaining() const = 0;
    // The measuring time (s); its remaining seconds while measuring.
    virtual void SetMeasuringTime(int Seconds) = 0;
    virtual int MeasuringRemaining() const = 0;
    // The tester's shortest measuring time (s).
    virtual double MinMeasuringTime() const = 0;
    // The voltage field with its change handling (a value above 1800 V asks
    // the operator): False when the tester's voltage is not V afterwards
    // (the operator refused it). A heating's range is DCVoltageRange's
    // (KQ6350Limits.h); StartTest refuses a voltage outside its heating's.
    virtual bool SetVoltage(double V) = 0;
    // The question the voltage field would ask before V (a value above the
    // cells' limit that is not the tester's already); empty when none. Then
    // SetConfirmedVoltage sets V as after the question's Yes.
    virtual QString VoltageQuestion(double /*V*/) const { return QString(); }
    virtual bool SetConfirmedVoltage(double V) { return SetVoltage(V); }
    // The page's sample field (the document's "SampleId" is written apart);
    // during a test also the sample identifier of its rows.
    virtual void SetSampleId(const QString& Id) = 0;
    // The tester's last reading (V, A, Ohm) and the resistivity (Ohm m) the
    // page shows of it (NaN where it shows none: "--", "INV", no reading).
    virtual double Voltage() const = 0;
    virtual double Current() const = 0;
    virtual double Resistance() const = 0;
    virtual double Resistivity() const = 0;
    // A heating's own last reading (V, A, Ohm m), whatever another heating
    // measured since; by default the page's last one.
    struct TReading {
        double Voltage = 0;
        double Current = 0;
        double Resistivity = 0;
    };
    virtual TReading Reading(THeatings) const { return {Voltage(), Current(), Resistivity()}; }
};

// ---- Prompts and runners -------------------------------------------------------------
// The prompt window of a heating: a text with OK and Break (or Cancel), or
// an input. Answers: ModalResult mrOk (1) or mrCancel (2, Break or Cancel);
// mrNone (0) while unanswered.
class ISeqPrompt {
public:
    virtual ~ISeqPrompt() = default;
    virtual int ModalResult() const = 0;
    virtual void SetModalResult(int Value) = 0;
    // The prompt confirms itself: no buttons, OK after 5 s (not for inputs).
    virtual bool SkipHVOnMsg() const = 0;
    virtual void SetSkipHVOnMsg(bool Value) = 0;
    virtual QString Caption() const = 0;
    // The text: plain, or rich text (the markup of SeqPromptText).
    virtual void SetText(const QString& Text, bool Rich) = 0;
    // The Break button: visible, and its state (0 "Break", 1 "Cancel").
    virtual void SetBreakButton(bool Visible, int State) = 0;
    virtual QString AsciiInput() const = 0;
    virtual void SetAsciiInput(const QString& Text) = 0;
    virtual double NumInput() const = 0;
    virtual void SetNumInput(double Value) = 0;
    virtual bool IsAsciiInput() const = 0;
    virtual void SetIsAsciiInput(bool Value) = 0;
    virtual bool IsNumInput() const = 0;
    virtual void SetIsNumInput(bool Value) = 0;
    virtual int Width() const = 0;
    virtual void SetPosition(int Left, int Top) = 0;
    // Shown without waiting (its own show handling sets its buttons).
    virtual void Show() = 0;
    virtual void Close() = 0;
};

// A prompt without a window: it keeps what a window would show and the
// answer given to it (Answer). What a run gets when no window builder is
// installed, and the base of the tests' prompts.
class TSeqPlainPrompt : public ISeqPrompt {
public:
    TSeqPlainPrompt(int ATag, const QString& ACaption) : Tag(ATag), FCaption(ACaption) {}
    const int Tag;
    // What the window would show.
    QString Text;
    bool RichText = false;
    bool BreakVisible = true;
    int BreakState = 0;
    int Left = 0, Top = 0;
    int PromptWidth = 300;
    bool Visible = false;
    // The operator's answer: ModalResult := Result, the prompt closes.
    void Answer(int Result)
    {
        FModalResult = Result;
        Close();
    }

    int ModalResult() const override { return FModalResult; }
    void SetModalResult(int Value) override { FModalResult = Value; }
    bool SkipHVOnMsg() const override { return FSkipHVOnMsg; }
    void SetSkipHVOnMsg(bool Value) override { FSkipHVOnMsg = Value; }
    QString Caption() const override { return FCaption; }
    void SetText(const QString& AText, bool Rich) override
    {
        Text = AText;
        RichText = Rich;
    }
    void SetBreakButton(bool AVisible, int State) override
    {
        BreakVisible = AVisible;
        BreakState = State;
    }
    QString AsciiInput() const override { return FAscii; }
    void SetAsciiInput(const QString& AText) override { FAscii = AText; }
    double NumInput() const override { return FNum; }
    void SetNumInput(double Value) override { FNum = Value; }
    bool IsAsciiInput() const override { return FIsAscii; }
    void SetIsAsciiInput(bool Value) override { FIsAscii = Value; }
    bool IsNumInput() const override { return FIsNum; }
    void SetIsNumInput(bool Value) override { FIsNum = Value; }
    int Width() const override { return PromptWidth; }
    void SetPosition(int ALeft, int ATop) override
    {
        Left = ALeft;
        Top = ATop;
    }
    void Show() override { Visible = true; }
    void Close() override { Visible = false; }

private:
    QString FCaption;
    int FModalResult = 0;
    bool FSkipHVOnMsg = false;
    QString FAscii;
    double FNum = 0;
    bool FIsAscii = false;
    bool FIsNum = false;
};

// Makes the prompt window of a heating ordinal with its caption.
using TSeqPromptFactory = std::function<std::unique_ptr<ISeqPrompt>(int Tag, const QString& Caption)>;

// The runner frame of a heating.
class ISeqRunner {
public:
    virtual ~ISeqRunner() = default;
    // The cell connected to its heating (0 or less: none).
    virtual int ActualCell() const = 0;
    // Presses its Run button (stops the running sequence).
    virtual void PressRun() = 0;
};

// ---- The state of the program run ------------------------------------------------------
class TSeqAnalyzer {
public:
    static constexpr int PromptCount = 4;  // heating ordinals 0..3 (htNone included)
    static constexpr int RunnerCount = 3;  // htLiquid1, htLiquid2, htSolid

    TSeqAnalyzer();
    ~TSeqAnalyzer();
    TSeqAnalyzer(const TSeqAnalyzer&) = delete;
    TSeqAnalyzer& operator=(const TSeqAnalyzer&) = delete;

    // Links (not owned; null: not in the program). Instrument(), MainWindow()
    // and ManualPage() answer a part that does nothing when none is set.
    ISeqInstrument* InstrumentLink = nullptr;
    ISeqMainWindow* MainWindowLink = nullptr;
    ISeqManualPage* ManualPageLink = nullptr;
    ISeqDCPage* DCPage = nullptr;
    // The file manager's report (unset: there is no file manager yet).
    std::function<void()> ShowReport;
    ISeqInstrument& Instrument() const;
    ISeqMainWindow& MainWindow() const;
    ISeqManualPage& ManualPage() const;

    // SeqPrompts: made by the window builder (PromptFactory; unset: prompts
    // without a window). Null before it is made and outside 0..3.
    TSeqPromptFactory PromptFactory;
    ISeqPrompt* Prompt(int Heat) const;
    // Makes the prompt of a heating ordinal unless it exists.
    void CreatePrompt(int Heat, const QString& Caption);
    // Frees every prompt (windows go before the application object).
    void FreePrompts();

    // SeqRunners: by heating ordinal 0..2; null when none (or outside).
    // RunnerSource (the sequence page) fills them at every sequence start.
    std::function<ISeqRunner*(int Heat)> RunnerSource;
    ISeqRunner* Runner(int Heat) const;
    void SetRunner(int Heat, ISeqRunner* Runner);
    void RefreshRunners();

    // SeqSavedResults: the values a heating recorded last; before its
    // first recording not measured (SeqNotMeasuredResults); heatings 0..3,
    // anything else reads and writes a spare entry.
    RKQgDResults& SavedResults(int Heat);
    // The heating has recorded a row (its saved results are a row's).
    bool Recorded(int Heat) const;
    void SetRecorded(int Heat);
    // Whose rows a heating's AC built-ins record (taken at their selection);
    // heatings 0..3, anything else a spare entry.
    TSeqRecordSource& RowSource(int Heat);

    // As at start-up: no links, no prompts and no factory, no runners, no
    // results measured or recorded, no row sources.
    void Reset();

private:
    std::array<std::unique_ptr<ISeqPrompt>, PromptCount> FPrompts;
    std::array<ISeqRunner*, RunnerCount> FRunners{};
    std::array<RKQgDResults, PromptCount + 1> FSaved{};
    std::array<bool, PromptCount + 1> FRecorded{};
    std::array<TSeqRecordSource, PromptCount + 1> FRowSources{};
};
TSeqAnalyzer& SeqAnalyzer();
// Saved results of which GetMeasData reads nothing as measured (its values
// are no numbers): a heating's before its first recording, and those of a
// recording without fresh results of the unit.
RKQgDResults SeqNotMeasuredResults();
void ResetSeqAnalyzer();
