/*
 * Keeps one process-wide state through which sequence code reaches the instrument, pages, prompts
 * and runners. An unset instrument, main window or manual page is answered by a do-nothing object,
 * while the DC page, prompts and runners can be null and need a check. Prompts are owned here;
 * links and runners are borrowed, so whoever sets them must clear them before the objects die.
 */
#include "app/core/KQSeqHost.h"

#include <limits>

namespace {

// The pages that are not in the program do nothing.
class TSeqNoMainWindow : public ISeqMainWindow {
public:
    void ShowManualPage() override {}
    void ShowDCPage() override {}
    void ShowHeatingSetup() override {}
    QRect Geometry() const override { return QRect(0, 0, 800, 600); }
};

class TSeqNoManualPage : public ISeqManualPage {
public:
    void SetSampleId(const QString&) override {}
    void Record(const TSeqRecordSource&) override {}
    void NewSerie() override {}
};

}  // namespace

TSeqAnalyzer::TSeqAnalyzer()
{
    // Fills the spare last entry too, so an out-of-range heating also starts as not measured.
    FSaved.fill(SeqNotMeasuredResults());
}

TSeqAnalyzer::~TSeqAnalyzer() = default;

ISeqInstrument& TSeqAnalyzer::Instrument() const
{
    static TSeqNoInstrument none;
    return InstrumentLink ? *InstrumentLink : none;
}

ISeqMainWindow& TSeqAnalyzer::MainWindow() const
{
    static TSeqNoMainWindow none;
    return MainWindowLink ? *MainWindowLink : none;
}

ISeqManualPage& TSeqAnalyzer::ManualPage() const
{
    static TSeqNoManualPage none;
    return ManualPageLink ? *ManualPageLink : none;
}

ISeqPrompt* TSeqAnalyzer::Prompt(int Heat) const
{
    return Heat >= 0 && Heat < PromptCount ? FPrompts[size_t(Heat)].get() : nullptr;
}

void TSeqAnalyzer::CreatePrompt(int Heat, const QString& Caption)
{
    // An existing prompt stays with its old caption; a new caption needs FreePrompts first.
    if (Heat < 0 || Heat >= PromptCount || FPrompts[size_t(Heat)])
        return;
    std::unique_ptr<ISeqPrompt> p = PromptFactory ? PromptFactory(Heat, Caption) : nullptr;
    // Also covers a factory that returns null.
    if (!p)
        p = std::make_unique<TSeqPlainPrompt>(Heat, Caption);
    p->SetSkipHVOnMsg(false);
    FPrompts[size_t(Heat)] = std::move(p);
}

void TSeqAnalyzer::FreePrompts()
{
    // Pointers handed out earlier by Prompt() dangle after this.
    for (auto& p : FPrompts)
        p.reset();
}

ISeqRunner* TSeqAnalyzer::Runner(int Heat) const
{
    return Heat >= 0 && Heat < RunnerCount ? FRunners[size_t(Heat)] : nullptr;
}

void TSeqAnalyzer::SetRunner(int Heat, ISeqRunner* ARunner)
{
    if (Heat >= 0 && Heat < RunnerCount)
        FRunners[size_t(Heat)] = ARunner;
}

void TSeqAnalyzer::RefreshRunners()
{
    if (!RunnerSource)
        return;
    // A null from the source clears the slot, replacing whatever SetRunner put there.
    for (int h = 0; h < RunnerCount; ++h)
        FRunners[size_t(h)] = RunnerSource(h);
}

RKQgDResults& TSeqAnalyzer::SavedResults(int Heat)
{
    // Heat 2 gives entry 2; -1 and 7 both give entry 4, so out-of-range callers share one record.
    return FSaved[size_t(Heat >= 0 && Heat < PromptCount ? Heat : PromptCount)];
}

bool TSeqAnalyzer::Recorded(int Heat) const
{
    return FRecorded[size_t(Heat >= 0 && Heat < PromptCount ? Heat : PromptCount)];
}

void TSeqAnalyzer::SetRecorded(int Heat)
{
    FRecorded[size_t(Heat >= 0 && Heat < PromptCount ? Heat : PromptCount)] = true;
}

TSeqRecordSource& TSeqAnalyzer::RowSource(int Heat)
{
    return FRowSources[size_t(Heat >= 0 && Heat < PromptCount ? Heat : PromptCount)];
}

void TSeqAnalyzer::Reset()
{
    InstrumentLink = nullptr;
    MainWindowLink = nullptr;
    ManualPageLink = nullptr;
    DCPage = nullptr;
    ShowReport = nullptr;
    FreePrompts();
    PromptFactory = nullptr;
    RunnerSource = nullptr;
    FRunners.fill(nullptr);
    FSaved.fill(SeqNotMeasuredResults());
    FRecorded.fill(false);
    FRowSources.fill(TSeqRecordSource());
}

RKQgDResults SeqNotMeasuredResults()
{
    RKQgDResults none;
    // NaN compares unequal even to itself, so readers must test with isnan, not ==.
    none.TgDelta = none.UEff = none.TestCapPar = none.Frequency = std::numeric_limits<double>::quiet_NaN();
    return none;
}

TSeqAnalyzer& SeqAnalyzer()
{
    static TSeqAnalyzer state;
    return state;
}

void ResetSeqAnalyzer() { SeqAnalyzer().Reset(); }
