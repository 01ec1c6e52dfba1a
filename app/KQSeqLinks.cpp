#include "app/KQSeqLinks.h"

#include "app/KQ6350SetupFrame.h"
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQFileManager.h"
#include "app/core/KQSeqInstrument.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/XPPageControls.h"

namespace {

class TKQSeqMainWindow : public ISeqMainWindow {
public:
    explicit TKQSeqMainWindow(TKQ6350MainForm& AForm) : FForm(AForm) {}
    void ShowManualPage() override { FForm.SelectPage(mpManual); }
    void ShowDCPage() override { FForm.SelectPage(mpMegaOhm); }
    void ShowHeatingSetup() override
    {
        FForm.SelectPage(mpSetup);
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
    void SetSampleId(const QString& Id) override
    {
        if (FPage.edSampleId->Text() == Id)
            return;
        // As typed: the field's change tells the document and the other views.
        FPage.edSampleId->SetText(Id);
        FPage.edSampleIdChange();
    }
    void Record() override { FPage.bnRecDataClick(); }
    void NewSerie() override { FPage.NewSerie(); }

private:
    TKQ6350ManualFrame& FPage;
};

}  // namespace

TKQSeqLinks::TKQSeqLinks(TKQGlobal& Global, TKQ6350Global& Data, TKQ6350MainForm& MainForm)
    : FInstrument(std::make_unique<TSeqInstrument6350>(Global, Data)),
      FMainWindow(std::make_unique<TKQSeqMainWindow>(MainForm))
{
    TSeqAnalyzer& a = SeqAnalyzer();
    a.InstrumentLink = FInstrument.get();
    a.MainWindowLink = FMainWindow.get();
    if (MainForm.KQ6350ManualFrame1) {
        FManualPage = std::make_unique<TKQSeqManualPage>(*MainForm.KQ6350ManualFrame1);
        a.ManualPageLink = FManualPage.get();
    }
    a.ShowReport = [] {
        if (KQ6350FileManagerExists())
            KQ6350FileManager()->ShowReport();
    };
}

TKQSeqLinks::~TKQSeqLinks() { ResetSeqAnalyzer(); }
