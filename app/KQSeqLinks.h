#pragma once
// What the sequence built-ins (app/core/KQSeqFunctions.h) reach of the
// running program: the instrument over the data module, the main window
// (its pages and place on the screen), the C tan delta and DC pages and the file
// manager's report. Made once the main window exists and ended before it:
// it installs itself in SeqAnalyzer() and, when it goes, takes everything
// back (the prompt windows included, which must go before the application
// object). The prompts are TSeqInfo windows and the runners the Sequence
// page's frames. Main thread only.
#include <array>
#include <memory>

class ISeqDCPage;
class ISeqMainWindow;
class ISeqManualPage;
class ISeqRunner;
class TKQ6350Global;
class TKQ6350MainForm;
class TKQGlobal;
class TSeqInstrument6350;

class TKQSeqLinks {
public:
    // All three outlive the links.
    TKQSeqLinks(TKQGlobal& Global, TKQ6350Global& Data, TKQ6350MainForm& MainForm);
    ~TKQSeqLinks();
    TKQSeqLinks(const TKQSeqLinks&) = delete;
    TKQSeqLinks& operator=(const TKQSeqLinks&) = delete;

private:
    std::unique_ptr<TSeqInstrument6350> FInstrument;
    std::unique_ptr<ISeqMainWindow> FMainWindow;
    std::unique_ptr<ISeqManualPage> FManualPage;
    std::unique_ptr<ISeqDCPage> FDCPage;
    std::array<std::unique_ptr<ISeqRunner>, 3> FRunners;  // by heating ordinal
};
