/*
 * Connects the sequence runner to the program's windows. Small adapters implement the interfaces a
 * sequence calls and pass each call on to the main window, a measuring page, a prompt window or a
 * runner frame. The page and frame adapters hold plain references and own nothing, while a prompt
 * adapter owns its window. TKQSeqLinks creates the long-lived adapters and enters raw pointers and
 * callbacks to them in the object SeqAnalyzer() returns, and its destructor takes them out again.
 * It must therefore end while the main window and its pages still exist.
 */
#include "app/KQSeqLinks.h"

#include "app/KQ6350SetupFrame.h"
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350MegaOhmFrame.h"
#include "app/KQCountDown.h"
#include "app/KQ6350Sequence.h"
#include "app/KQFileManager.h"
#include "app/core/KQSeqInstrument.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "links/MetrelDevices.h"
#include "sequences/gui/KQ6350SeqFrames.h"
#include "sequences/gui/KQSeqInfo.h"
#include "sequences/gui/SeqDialogs.h"
#include "views/KQMeasLists.h"

namespace {

// A page's sample field set as if typed: the field's change tells the
// document and the other views (nothing when it shows Id already).
template <class TPage>
void SetSampleIdAsTyped(TPage& Page, const QString& Id)
{
    if (Page.edSampleId->Text() == Id)
        return;
    Page.edSampleId->SetText(Id);
    // Called after SetText, so the handler finds the new Id in the field. The early return above
    // keeps a repeated Id from running it a second time.
    Page.edSampleIdChange();
}

class TKQSeqMainWindow : public ISeqMainWindow {
public:
    explicit TKQSeqMainWindow(TKQ6350MainForm& AForm) : FForm(AForm) {}
    void ShowManualPage() override { FForm.SelectPage(mpManual); }
    void ShowDCPage() override { FForm.SelectPage(mpMegaOhm); }
    void ShowHeatingSetup() override
    {
        FForm.SelectPage(mpSetup);
        // The page is selected in either case; only the step to the heating tab depends on the
        // setup frame being there.
        if (TKQ6350SetupFrame* host = FForm.KQ6350SetupFrame1)
            host->PageControl1->SetActivePage(host->tbHeating);
    }
    QRect Geometry() const override { return FForm.frameGeometry(); }

private:
    TKQ6350MainForm& FForm;
};

class TKQSeqManualPage : public ISeqManualPage {
public:
    explicit TKQSeqManualPage(TKQ6350ManualFrame& APage) : FPage(APage) {}
    void SetSampleId(const QString& Id) override { SetSampleIdAsTyped(FPage, Id); }
    // "Record" for the sequence's heating, cell and sample identifier.
    void Record(const TSeqRecordSource& Source) override
    {
        // This record lives on the stack and is passed by address, so it is valid only until
        // RecordMeasurement returns.
        const TKQ6350ManualFrame::TRowOwner owner{Source.Heat, Source.Cell, Source.SampleId};
        FPage.RecordMeasurement(FPage.ML->sgMeasData, -1, &owner);
    }
    void NewSerie() override { FPage.NewSerie(); }

private:
    TKQ6350ManualFrame& FPage;
};

// The DC resistivity page: its measurement and shorting under the owner
// mark, its countdowns, the voltage field and the tester's last reading.
class TKQSeqDCPage : public ISeqDCPage {
public:
    explicit TKQSeqDCPage(TKQ6350MegaOhmFrame& APage) : P(APage) {}
    bool StartTest(THeatings Heat, int Cell) override { return P.StartTest(Heat, Cell); }
    void StopTest() override { P.StopTest(); }
    bool StartShorting() override { return P.StartShorting(); }
    void StopShorting() override { P.StopShorting(); }
    bool TestRunning() const override { return P.TestRunning(); }
    bool TestOf(THeatings Heat) const override { return P.TestOf(Heat); }
    QString TestCut(THeatings Heat) const override { return P.TestCut(Heat); }
    QString ShortingCut(THeatings Heat) const override { return P.ShortingCut(Heat); }
    bool IsShorting() const override { return P.IsShorting(); }
    void NewSerie() override { P.NewSerie(); }
    void SetShortingTime(int Seconds, int TimeFactor) override
    {
        // The factor is kept at 1 or more: 0 or a negative value becomes 1, while 60 stays 60.
        P.tfShorting->TimeFactor = std::max(1, TimeFactor);
        P.tfShorting->SetTimeSeconds(Seconds);
    }
    int ShortingRemaining() const override { return P.tfShorting->TimeSeconds(); }
    void SetMeasuringTime(int Seconds) override { P.tfMeasuringTime->SetTimeSeconds(Seconds); }
    int MeasuringRemaining() const override { return P.tfMeasuringTime->TimeSeconds(); }
    double MinMeasuringTime() const override { return P.Metrel ? P.Metrel->MinMeasuringTime() : 0; }
    // Example: the field shows 500 but the tester still has 250. SetValue(500) would change
    // nothing, so the change handler is called directly instead.
    bool SetVoltage(double V) override
    {
        // As typed: the field's change asks above the cell limit and hands
        // the value to the tester, once. A changed value raises it by
        // itself; a field that shows V already while the tester has another
        // voltage (one the operator refused) runs it here.
        if (P.edRefVoltage6351->Value() != V)
            P.edRefVoltage6351->SetValue(V);
        else if (P.Metrel && P.Metrel->DCRefVoltage() != V)
            P.edRefVoltage6351Change();
        // The answer comes from the tester, not from the field: a voltage the operator refused, or
        // a missing tester, gives false. The comparison is exact, so the tester must report the
        // very value that was asked for.
        return P.Metrel && P.Metrel->DCRefVoltage() == V;
    }
    QString VoltageQuestion(double V) const override { return P.VoltageQuestionFor(V); }
    bool SetConfirmedVoltage(double V) override
    {
        // Here too the result is read back from the tester, so false means that the voltage did
        // not arrive or that there is no tester.
        P.SetVoltageConfirmed(V);
        return P.Metrel && P.Metrel->DCRefVoltage() == V;
    }
    void SetSampleId(const QString& Id) override
    {
        SetSampleIdAsTyped(P, Id);
        // Runs even when the field already shows Id and the call above returned early, so the test
        // gets its identifier each time.
        P.SetTestSampleId(Id);
    }
    // Without a tester this reads 0, as do current and resistance, so a 0 alone does not prove
    // that a measurement was made.
    double Voltage() const override { return P.Metrel ? P.Metrel->DCVoltage() : 0; }
    double Current() const override { return P.Metrel ? P.Metrel->DCCurrent() : 0; }
    double Resistance() const override { return P.Metrel ? P.Metrel->DCResistance() : 0; }
    double Resistivity() const override { return P.Resistivity(); }
    TReading Reading(THeatings Heat) const override { return P.Reading(Heat); }

private:
    TKQ6350MegaOhmFrame& P;
};

// The prompt window of a heating.
class TKQSeqPrompt : public ISeqPrompt {
public:
    // The window is made here and deleted in the destructor, so a reference taken through Form()
    // must not outlive this object.
    TKQSeqPrompt(int Tag, const QString& Caption) : FForm(new TSeqInfo)
    {
        FForm->Tag = Tag;
        FForm->SetCaption(Caption);
    }
    ~TKQSeqPrompt() override { delete FForm; }
    TSeqInfo& Form() const { return *FForm; }

    int ModalResult() const override { return FForm->ModalResult(); }
    void SetModalResult(int Value) override { FForm->SetModalResult(Value); }
    bool SkipHVOnMsg() const override { return FForm->SkipHVOnMsg; }
    void SetSkipHVOnMsg(bool Value) override { FForm->SkipHVOnMsg = Value; }
    QString Caption() const override { return FForm->Caption(); }
    void SetText(const QString& Text, bool Rich) override { FForm->SetText(Text, Rich); }
    void SetBreakButton(bool Visible, int State) override
    {
        FForm->BreakAllowed = Visible;
        FForm->bnBreak->SetState(State);
        // In Qt, isVisible() is false for a button whose window is hidden. A call before Show()
        // therefore leaves the break button hidden, and only BreakAllowed keeps the request.
        FForm->bnBreak->setVisible(Visible && FForm->bnOk->isVisible());
    }
    QString AsciiInput() const override { return FForm->edAsciiInput->Text(); }
    void SetAsciiInput(const QString& Text) override { FForm->edAsciiInput->SetText(Text); }
    double NumInput() const override { return FForm->edNumInput->Value(); }
    void SetNumInput(double Value) override { FForm->edNumInput->SetValue(Value); }
    bool IsAsciiInput() const override { return FForm->IsAsciiInput(); }
    void SetIsAsciiInput(bool Value) override { FForm->SetIsAsciiInput(Value); }
    bool IsNumInput() const override { return FForm->IsNumInput(); }
    void SetIsNumInput(bool Value) override { FForm->SetIsNumInput(Value); }
    int Width() const override { return FForm->width(); }
    void SetPosition(int Left, int Top) override { FForm->move(Left, Top); }
    void Show() override
    {
        // Shown again, so its show handling sets the buttons for this prompt.
        FForm->hide();
        // A window that is already visible gets no new show event from show(), so the hide()
        // before it must stay.
        FForm->show();
        FForm->raise();
    }
    void Close() override { FForm->close(); }

private:
    TSeqInfo* FForm;
};

// The runner frame of a heating.
class TKQSeqRunner : public ISeqRunner {
public:
    explicit TKQSeqRunner(TSeqFrame& AFrame) : FFrame(AFrame) {}
    int ActualCell() const override { return FFrame.ActualCell(); }
    // Uses the frame's own click handler, so a run started from a sequence takes the same path as
    // a click.
    void PressRun() override { FFrame.bnRunClick(); }

private:
    TSeqFrame& FFrame;
};

}  // namespace

TKQSeqLinks::TKQSeqLinks(TKQGlobal& Global, TKQ6350Global& Data, TKQ6350MainForm& MainForm)
    : FInstrument(std::make_unique<TSeqInstrument6350>(Global, Data)),
      FMainWindow(std::make_unique<TKQSeqMainWindow>(MainForm))
{
    // The analyzer object is shared and takes one set of links: a second TKQSeqLinks would
    // overwrite these, and the end of either one would reset them for both.
    TSeqAnalyzer& a = SeqAnalyzer();
    a.InstrumentLink = FInstrument.get();
    a.MainWindowLink = FMainWindow.get();
    // A page that does not exist gets no adapter, and its link is not set here.
    if (MainForm.KQ6350ManualFrame1) {
        FManualPage = std::make_unique<TKQSeqManualPage>(*MainForm.KQ6350ManualFrame1);
        a.ManualPageLink = FManualPage.get();
    }
    if (MainForm.KQ6350MegaOhmFrame1) {
        FDCPage = std::make_unique<TKQSeqDCPage>(*MainForm.KQ6350MegaOhmFrame1);
        a.DCPage = FDCPage.get();
    }
    // Captures nothing and hands ownership to the caller, so a prompt and its window last as long
    // as the returned pointer.
    a.PromptFactory = [](int Tag, const QString& Caption) -> std::unique_ptr<ISeqPrompt> {
        return std::make_unique<TKQSeqPrompt>(Tag, Caption);
    };
    if (TKQ6350SequenceFrame* page = MainForm.KQ6350SequenceFrame1) {
        // One runner for each heating from htLiquid1 to htSolid. RunnerOfHeat must return a frame
        // for each, as its result is dereferenced at once.
        for (int h = htLiquid1; h <= htSolid; ++h)
            FRunners[size_t(h)] = std::make_unique<TKQSeqRunner>(*page->RunnerOfHeat(h));
        // Captures this, so it must be gone before FRunners is. A heating outside the range gives
        // nullptr, and the caller never owns the runner it gets.
        a.RunnerSource = [this](int Heat) -> ISeqRunner* {
            return Heat >= htLiquid1 && Heat <= htSolid ? FRunners[size_t(Heat)].get() : nullptr;
        };
        // Must follow the assignment of RunnerSource, so that the new runners can be found.
        a.RefreshRunners();
    }
    a.ShowReport = [] {
        // KQ6350FileManager() makes the file manager on first use; the check keeps a report
        // request from creating one, and without one nothing is shown.
        if (KQ6350FileManagerExists())
            KQ6350FileManager()->ShowReport();
    };
    // A script's own dialog is a window of the program.
    InstallSeqDialogWindows();
}

TKQSeqLinks::~TKQSeqLinks()
{
    // Comes first because the analyzer holds raw pointers into this object. The adapters are
    // members, destroyed only after this body, so they still exist during the reset.
    ResetSeqAnalyzer();
    TSeqFrame::FreeHelpWindow();
    // The scripts' windows go with the main window.
    SeqDialogList().Reset();
}
