/*
 * Shows up to eight measured values in one or two rows of four, each as a panel with a selector
 * button above a number label. A button's state is an index into the engine's catalogue, so a
 * refresh goes from state to catalogue item to formatted text. Bus messages drive the frame:
 * results refresh the values, while mode and document changes rebuild the lists and reload the
 * states. Choices are kept in the settings file and in the active document, under the same keys.
 * Display 4 shares its place with a scope, and its state also decides whether that scope shows.
 * Lists must be rebuilt before states are loaded, because limits and defaults depend on them.
 */
#include "views/KQMeasDataFrame.h"

#include "core/KQConsts.h"
#include "document/MQXML.h"
#include "document/XMLKQ.h"
#include "document/XMLMQBase.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "platform/IniFile.h"

#include <QAction>
#include <QMenu>
#include <QResizeEvent>

#include <algorithm>

namespace {

const QString SMainSection = QStringLiteral("KQMain");

// One refresh at a time in all frames: a wm_Calculated that arrives while a
// refresh runs (through the message loop) is dropped.
bool InUpdateDisplays = false;

// The defaults table [DisplayIndex][user mode][display - 1].
const int InitialDefaults[2][2][TKQMeasDataFrame::DispCount] = {
    {{11, 0, 17, 37, 15, 14, 16, -1}, {15, 14, 16, -1, 11, 3, 17, 37}},
    {{0, 68, 69, 17, 11, 3, 17, 37}, {16, 15, 59, -1, 11, 3, 17, 37}},
};
// The quantities whose catalogue positions make the normal-mode rows.
const TMeasValues NormalDefaults[2][TKQMeasDataFrame::DispCount] = {
    {rlUEffRMS, rlTgDelta, rlTestCapPar, rlFrequency, rlIEffTest, rlIEffRef, rlRefCapacitor, rlScope},
    {rlIEffTest, rlIEffRef, rlApparentPower, rlScope, rlUEffRMS, rlTgDelta, rlTestCapPar, rlNoiseFreq},
};
// Working copy of the defaults, shared by all frames. RefreshNormalDefaults rewrites the
// normal-mode rows, a loaded document changes single entries through SetDefaultDisplay, and
// ResetDefaults restores the table above.
int Defaults[2][2][TKQMeasDataFrame::DispCount] = {
    {{11, 0, 17, 37, 15, 14, 16, -1}, {15, 14, 16, -1, 11, 3, 17, 37}},
    {{0, 68, 69, 17, 11, 3, 17, 37}, {16, 15, 59, -1, 11, 3, 17, 37}},
};

// Displays 2, 3 and 4 while a calibration mode shows its own quantities there.
bool CalRemembered = false;
// Entry i belongs to display i + 2. Like CalRemembered it is shared by all frames, not kept per
// frame.
int CalPositions[3] = {0, 0, 0};

// The defaults tables have two rows, so any other index takes the nearest one: 5 becomes 1, -3
// becomes 0.
int ClampIndex(int DisplayIndex) { return std::clamp(DisplayIndex, 0, 1); }

// Builds one selector line, the quoted title followed by an image number: Scope with -1 becomes
// "Scope", -1.
QString ItemLine(const QString& Title, int Image)
{
    return QLatin1Char('"') + Title + QStringLiteral("\", ") + QString::number(Image);
}

}  // namespace

// The tables are contiguous, so one copy of 2 * 2 * DispCount integers covers them. Remembered
// calibration positions are dropped as well, so that a later mode change does not bring them back.
void TKQMeasDataFrame::ResetDefaults()
{
    std::copy(&InitialDefaults[0][0][0], &InitialDefaults[0][0][0] + 2 * 2 * DispCount, &Defaults[0][0][0]);
    CalRemembered = false;
}

// ADisplay counts from 1 and the table from 0, and any nonzero user mode means the expert row.
// With the initial table, (0, 0, 4) reads entry [0][0][3], which is 37. Arguments out of range are
// clamped, not rejected.
int TKQMeasDataFrame::DefaultDisplay(int ADisplayIndex, int AUserMode, int ADisplay)
{
    return Defaults[ClampIndex(ADisplayIndex)][AUserMode ? 1 : 0][std::clamp(ADisplay, 1, DispCount) - 1];
}

// Clamps as DefaultDisplay does, so a display out of range overwrites the nearest entry. A
// normal-mode value lasts only until the next RefreshNormalDefaults.
void TKQMeasDataFrame::SetDefaultDisplay(int ADisplayIndex, int AUserMode, int ADisplay, int Value)
{
    Defaults[ClampIndex(ADisplayIndex)][AUserMode ? 1 : 0][std::clamp(ADisplay, 1, DispCount) - 1] = Value;
}

TKQMeasDataFrame::TKQMeasDataFrame(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    setProperty("IsFrame", true);
    // With the vertical policy Maximum the height from sizeHint is an upper limit, so the frame
    // does not grow beyond its one or two rows.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(clBlack));
    setPalette(pal);
    for (int d = 1; d <= DispCount; ++d) {
        pnDisp[d] = new QWidget(this);
        pnDisp[d]->setObjectName(QStringLiteral("pnDisp%1").arg(d));
        bnSelectDisp[d] = new TPanelButton(this, pnDisp[d]);
        bnSelectDisp[d]->SetName(QStringLiteral("bnSelectDisp%1").arg(d));
        bnSelectDisp[d]->setObjectName(bnSelectDisp[d]->Name());
        stDisp[d] = new TNumLabel(this, pnDisp[d]);
        stDisp[d]->SetName(QStringLiteral("stDisp%1").arg(d));
        stDisp[d]->setObjectName(stDisp[d]->Name());
        stDisp[d]->SetAlignment(taRightJustify);
        // Displays 5 to 8 start empty and hidden; BuildUserList decides later whether the second
        // row is shown.
        stDisp[d]->SetCaption(d <= 4 ? QStringLiteral("--") : QString());
        if (d > 4)
            pnDisp[d]->hide();
    }
    pmScope = new QMenu(this);
    pmScope->setObjectName(QStringLiteral("pmScope"));
    mnScope = pmScope->addAction(QStringLiteral("Scope"));
    mnScope->setObjectName(QStringLiteral("mnScope"));
    mnLissajous = pmScope->addAction(QStringLiteral("Lissajous"));
    mnLissajous->setObjectName(QStringLiteral("mnLissajous"));
    mnScopeOff = pmScope->addAction(QStringLiteral("Off"));
    mnScopeOff->setObjectName(QStringLiteral("mnScopeOff"));
    connect(mnScope, &QAction::triggered, this, [this] { mnScopeClick(); });
    connect(mnLissajous, &QAction::triggered, this, [this] { mnLissajousClick(); });
    connect(mnScopeOff, &QAction::triggered, this, [this] { mnToggleScopeClick(); });

    KQScopeBase1 = new TKQScopeBase(this, this);
    KQScopeBase1->SetName(QStringLiteral("KQScopeBase1"));
    KQScopeBase1->setObjectName(KQScopeBase1->Name());
    KQScopeBase1->Chart1->OnClick = [this] { KQScopeBase1ScopeClick(); };
    KQScopeBase1->Chart1->PopupMenu = pmScope;
    KQScopeBase1->hide();

    DisplayIndex = 0;
    NoScope = false;
    VisibleDispCount = 4;
    KQScopeBase1->SetScope(scdAll);
    KQScopeBase1->IsAutoScale = false;  // fixed full scale
    // The message handle comes after all the widgets, because WndProc leads to code that uses them
    // without checking.
    FHandle = AllocateHWnd(this, [this](TMessage& m) { WndProc(m); });
    resize(640, 120);
}

TKQMeasDataFrame::~TKQMeasDataFrame()
{
    // The handle goes first, so that no message is delivered to a frame that is being taken apart.
    DeallocateHWnd(FHandle);
    FHandle = 0;
    BeginDestroy();  // the scope and its drawing thread go while the frame is whole
}

// Picks the table row and the key prefix. Each mode other than expert, and a missing engine,
// counts as normal (0).
int TKQMeasDataFrame::UserModeIndex() const
{
    return KQGlobal && KQGlobal->UserMode == usrExpert ? 1 : 0;
}

// Each frame owns eight consecutive numbers per user mode: display 3 of frame 1 in expert mode
// gives 1 * 8 + 3, so "ExpMeasDisp11". Changing this scheme orphans the choices already stored in
// settings files and documents.
QString TKQMeasDataFrame::DisplayKey(int ADisplay) const
{
    const QString prefix = UserModeIndex() ? QStringLiteral("ExpMeasDisp") : QStringLiteral("MeasDisp");
    return prefix + QString::number(DisplayIndex * 8 + ADisplay);
}

// Asks for the hidden flag and not for isVisible, so the answer also holds while the frame itself
// is not on screen.
bool TKQMeasDataFrame::ScopeShown() const { return !KQScopeBase1->isHidden(); }

// ---------------------------------------------------------------------------
// Lists

void TKQMeasDataFrame::BuildDspTitles(TPanelButton* Selector, const TMeasValList& List)
{
    // Read before the list is emptied below; the last SetupStates hands it back, so a rebuild
    // keeps the user's choice.
    const int previous = Selector->State();
    // 1.
    Selector->OnClick = [this](TComponent* Sender) { bnSelectDispNormalClick(Sender); };
    SetupStates(Selector, {}, 0, 0, 0);
    // 2.
    if (Selector == bnSelectDisp[1] && DisplayIndex == 0) {
        // Display 1 of the first frame offers no choice. It gets a single fixed title without
        // popup: the regulated quantity while measuring or simulating, else the kind of
        // calibration. An index outside the catalogue leaves the title empty.
        QString title;
        const bool measuring = KQGlobal->OpMode() == opMeasure && !KQGlobal->IsCalibrating();
        if (measuring || KQGlobal->Simulation) {
            const int idx = KQGlobal->RegulationMode() == rmCurrent ? KQGlobal->MeasIEffIdx : KQGlobal->MeasUEffIdx;
            if (idx >= 0 && idx < List.Count())
                title = List.Title(idx);
        } else {
            title = KQGlobal->CalibrationMode.load() == calIntern ? QStringLiteral("Calibration Ueff")
                                                                   : QStringLiteral("Calibration IEff");
        }
        Selector->SetPopup(false);
        SetupStates(Selector, {ItemLine(title, -1)}, 0, 0, 0);
        return;
    }
    // 3.
    const int n = KQGlobal->IsOilTester() ? List.Count() : std::max(0, List.Count() - 7);
    // Except on an oil tester the last seven catalogue entries are not offered: 60 entries give 53
    // lines, and fewer than seven give none.
    QStringList lines;
    lines.reserve(n);
    // Formula and index entries become empty lines and are not skipped. Line i must stay catalogue
    // entry i, because DoUpdateDisplays uses the button's state directly as catalogue index.
    for (int i = 0; i < n; ++i) {
        const TMeasItem* item = List.Item(i);
        if (!item || item->Idx == rlFormula || item->Idx == rlIndex)
            lines << ItemLine(QString(), -1);
        else
            lines << ItemLine(List.Title(i), 11);
    }
    Selector->SetPopup(true);
    SetupStates(Selector, lines, 0, std::max(0, int(lines.size()) - 1), previous);
}

// Looks up where each quantity stands in the present catalogue, for both display indexes. Only the
// normal-mode rows change; the expert rows keep their numbers. The engine must exist, which
// BuildUserList checks before calling.
void TKQMeasDataFrame::RefreshNormalDefaults()
{
    for (int di = 0; di < 2; ++di)
        for (int d = 0; d < DispCount; ++d)
            Defaults[di][0][d] = KQGlobal->GetMeasValueIdx(NormalDefaults[di][d]);
}

// Refills all eight selectors from the catalogue and does nothing without one. With AdjustScope an
// open scope is put back on display 4's scope line; the document handlers pass false, since they
// place the scope themselves afterwards.
void TKQMeasDataFrame::BuildUserList(bool AdjustScope)
{
    if (!KQGlobal || !KQGlobal->MeasValList)
        return;
    const TMeasValList& list = *KQGlobal->MeasValList;
    RefreshNormalDefaults();
    for (int d = 1; d <= DispCount; ++d) {
        BuildDspTitles(bnSelectDisp[d], list);
        bnArray[d] = bnSelectDisp[d];
        stArray[d] = stDisp[d];
        pnArray[d] = pnDisp[d];
    }
    // A touch screen has room for the first row only.
    const bool full = !KQGlobal->RunOnTouchScreen();
    for (int d = 5; d <= DispCount; ++d)
        pnDisp[d]->setVisible(full);
    updateGeometry();  // one or two rows of displays
    VisibleDispCount = 4;
    TPanelButton* b4 = bnSelectDisp[4];
    // Replaces the handler BuildDspTitles has just set, so this must come after the loop above.
    b4->OnClick = [this](TComponent* Sender) { bnScopeDisplayClick(Sender); };
    const int state = b4->State();
    QStringList lines = b4->CaptionItems();
    // The scope line is appended last, and IsScopeVisible relies on that: with 53 catalogue lines
    // it is state 53, which equals StateCount() - 1. Lines added after it would break the test.
    lines << ItemLine(KQConsts::SScope(), -1);
    SetupStates(b4, lines, 0, int(lines.size()) - 1, state);
    if (AdjustScope && ScopeShown()) {
        KQScopeBase1->raise();
        b4->hide();
        stDisp[4]->hide();
        b4->SetState(int(lines.size()) - 1);
    }
    ShowTitles();
    LayoutDisplays();
}

// A state outside the list, such as -1, has no line to take a title from, so the caption is
// cleared.
void TKQMeasDataFrame::ShowTitles()
{
    for (int d = 1; d <= DispCount; ++d) {
        TPanelButton* b = bnSelectDisp[d];
        if (b->State() < 0 || b->State() >= b->StateCount())
            b->SetCaption(QString());
    }
}

// -1 asks about the last display of the first row. The scope is wanted when the state is the last
// line, or -1, the value StoreSettings writes while the scope is open.
bool TKQMeasDataFrame::IsScopeVisible(int AnIndex) const
{
    const int d = AnIndex == -1 ? VisibleDispCount : AnIndex;
    if (d < 1 || d > DispCount)
        return false;
    const TPanelButton* b = bnSelectDisp[d];
    return b->State() == -1 || b->State() == b->StateCount() - 1;
}

// Draws nothing itself; it only limits the scope to two channels.
void TKQMeasDataFrame::PaintScope() { KQScopeBase1->SetMaxChannels(2); }

// ---------------------------------------------------------------------------
// Refresh

void TKQMeasDataFrame::ShowValue(int Display, TMeasValues Quantity)
{
    TNumLabel* l = stDisp[Display];
    QString caption;
    // The engine gets the present size and may change it. The font is set only when the result is
    // positive and different, which spares needless font changes on each refresh; pointSize() is
    // -1 for a font sized in pixels.
    int fontSize = l->font().pointSize();
    int inv = 0;
    KQGlobal->GetMeasValue(caption, Quantity, fontSize, inv);
    if (fontSize > 0 && fontSize != l->font().pointSize()) {
        QFont f = l->font();
        f.setPointSize(fontSize);
        l->setFont(f);
    }
    l->SetBackStrLen(inv);
    l->SetCaption(caption.trimmed());
}

void TKQMeasDataFrame::DoUpdateDisplays()
{
    if (!isVisible() || !KQGlobal || !KQGlobal->MeasValList)
        return;
    const TMeasValList& list = *KQGlobal->MeasValList;
    // 1.
    TColor color;
    // The order is the priority: an overflow hides an over-range, and either one hides the
    // accurate state.
    if (KQGlobal->IsOverflow())
        color = clYellow;
    else if (KQGlobal->IsOverRange())
        color = clOlive;
    else if (KQGlobal->IsMeasuringAccurate())
        color = clLime;
    else
        color = clGreen;
    stDisp[1]->SetColorHighLight(color);
    for (int d = 2; d <= 4; ++d)
        stDisp[d]->SetColorHighLight(color);
    for (int d = 5; d <= DispCount; ++d)
        stDisp[d]->SetColorBackLight(color);
    // 2.
    TPanelButton* b1 = bnSelectDisp[1];
    // The list may have become shorter since the state was set; the last line is taken then.
    if (b1->State() > b1->StateMax())
        b1->SetState(b1->StateCount() - 1);
    TMeasValues q = rlDefault;
    const bool sim = KQGlobal->Simulation;
    const TKQCalibrationMode cal = KQGlobal->CalibrationMode.load();
    // Gives null for an index outside the catalogue, so a state of -1 leads to an empty display
    // and not to a bad access.
    auto itemAt = [&](int i) -> const TMeasItem* { return i >= 0 && i < list.Count() ? list.Item(i) : nullptr; };
    // In the first frame the engine's mode chooses the quantity of display 1, not the button.
    // Calibration comes first but is ignored in simulation, then the 6338, then the regulated
    // quantity. If nothing fits, q stays rlDefault.
    if (DisplayIndex == 0) {
        if (!sim && cal == calIntern)
            q = rlURefSensorRMS;
        else if (!sim && cal == calExtern)
            q = rlIEffRef;
        else if (KQGlobal->Is6338())
            q = rlIPXabs;
        else if (const TMeasItem* item = itemAt(KQGlobal->RegulationMode() == rmCurrent ? KQGlobal->MeasIEffIdx
                                                                                       : KQGlobal->MeasUEffIdx))
            q = item->Idx;
    } else if (const TMeasItem* item = itemAt(b1->State())) {
        q = item->Idx;
    }
    // The button's state must name a catalogue entry even where q did not come from it; otherwise
    // the display stays empty.
    if (!itemAt(b1->State()))
        stDisp[1]->SetCaption(QString());
    else
        ShowValue(1, q);
    // 3.
    if (!ListsBuilt())
        BuildUserList(true);
    // 4. Displays 2 .. VisibleDispCount, and 5 .. 8 when they are shown.
    // Display 4 keeps its choice while the scope covers it.
    const int last = pnDisp[5]->isHidden() ? VisibleDispCount : DispCount;
    for (int d = 2; d <= last; ++d) {
        if (d == 4 && ScopeShown())
            continue;
        if (d <= VisibleDispCount)
            pnDisp[d]->show();
        // Both colours are copied from display 1, so the second row follows it too.
        stDisp[d]->SetColorHighLight(stDisp[1]->ColorHighLight());
        stDisp[d]->SetColorBackLight(stDisp[1]->ColorBackLight());
        TPanelButton* b = bnSelectDisp[d];
        // A state past the end of the catalogue moves to its last entry: with 60 entries, 75
        // becomes 59.
        if (b->State() > list.Count() - 1)
            b->SetState(list.Count() - 1);
        const TMeasItem* item = itemAt(b->State());
        if (!item)
            stDisp[d]->SetCaption(QString());
        else
            ShowValue(d, item->Idx);
    }
}

// ---------------------------------------------------------------------------
// Scope on display 4

void TKQMeasDataFrame::ShowScope(bool Show)
{
    // The scope and display 4's own button and label exclude each other. The scope is a child of
    // the frame and overlaps the panel, so it has to be raised to be seen.
    KQScopeBase1->setVisible(Show);
    bnSelectDisp[4]->setVisible(!Show);
    stDisp[4]->setVisible(!Show);
    if (Show)
        KQScopeBase1->raise();
}

void TKQMeasDataFrame::ApplyScopePlace()
{
    // Derives the scope's visibility from display 4's state, so the states must have been set
    // before this is called.
    const bool show = IsScopeVisible();
    ShowScope(show);
    if (show)
        bnSelectDisp[4]->Tag = bnSelectDisp[4]->State();
}

void TKQMeasDataFrame::bnScopeDisplayClick(TComponent* Sender)
{
    TPanelButton* b4 = bnSelectDisp[4];
    (void)Sender;
    // The state read here is the choice just made. The scope line toggles the scope, so choosing
    // it again from the popup over an open scope closes it; any other line closes the scope and
    // shows the value.
    b4->Tag = b4->State();
    if (b4->State() == b4->StateCount() - 1 || b4->State() == -1)
        mnToggleScopeClick();
    else
        ShowScope(false);
    // Must follow the switch above, because StoreSettings looks at ScopeShown to decide what it
    // writes for display 4.
    StoreSettings();
    StoreToXMLDoc();
}

void TKQMeasDataFrame::mnToggleScopeClick() { ShowScope(!ScopeShown()); }

void TKQMeasDataFrame::KQScopeBase1ScopeClick()
{
    TPanelButton* b4 = bnSelectDisp[4];
    // ShowScope hid the button, and its popup is the way back to the other quantities, so it is
    // shown again before the list opens.
    b4->setEnabled(true);
    b4->show();
    b4->DoPopup();
}

void TKQMeasDataFrame::mnScopeClick()
{
    KQScopeBase1->SetLissajous(false);
    KQScopeBase1->SetScope(scdAll);
}

void TKQMeasDataFrame::mnLissajousClick() { KQScopeBase1->SetLissajous(true); }

void TKQMeasDataFrame::bnSelectDispNormalClick(TComponent* Sender)
{
    (void)Sender;
    // Serves the displays whose list has no scope line. The new choice goes into the document,
    // with a notice on the bus, and then into the settings file.
    StoreToXMLDoc();
    StoreSettings();
}

// ---------------------------------------------------------------------------
// Settings and document

void TKQMeasDataFrame::LoadSettings()
{
    if (KQWinCFGFileName.isEmpty())
        return;
    TIniFile ini(KQWinCFGFileName);
    ini.Load();
    // The user mode selects the set of keys, so calling this after a mode change brings up that
    // mode's own choices. A missing key falls back to the defaults table.
    const int mode = UserModeIndex();
    for (int d = 1; d <= DispCount; ++d)
        bnSelectDisp[d]->SetState(ini.ReadInteger(SMainSection, DisplayKey(d), DefaultDisplay(DisplayIndex, mode, d)));
    ShowTitles();
    ApplyScopePlace();
}

void TKQMeasDataFrame::StoreSettings()
{
    if (KQWinCFGFileName.isEmpty())
        return;
    TIniFile ini(KQWinCFGFileName);
    ini.Load();
    // A file that could not be read is left untouched; writing now would replace it with these few
    // keys.
    if (ini.Unreadable())
        return;
    for (int d = 1; d <= DispCount; ++d) {
        // An open scope is stored as -1, which LoadSettings turns back into a shown scope through
        // ApplyScopePlace. The document gets the plain state instead.
        const int v = d == 4 && ScopeShown() ? -1 : bnSelectDisp[d]->State();
        ini.WriteInteger(SMainSection, DisplayKey(d), v);
    }
    ini.UpdateFile();
}

void TKQMeasDataFrame::LoadFromXMLDoc()
{
    if (!KQGlobal || !KQGlobal->MeasValList || !ActiveDocument)
        return;
    // A document with the new-test name takes its positions from the settings file and not from
    // its own children.
    if (ActiveDocument->Data().GetName() == KQConsts::SNewTest()) {
        LoadSettings();
        return;
    }
    const XMLKQ::TXMLSetupType setup = ActiveDocument->KQ().Setup();
    const int mode = UserModeIndex();
    for (int d = 1; d <= DispCount; ++d) {
        // A value found in the document also becomes the shared default for this mode and display
        // index, so a later new document can start from it. Without a child the default stays as
        // it was.
        int v = DefaultDisplay(DisplayIndex, mode, d);
        if (ReadIntValueChild(setup, DisplayKey(d), v))
            SetDefaultDisplay(DisplayIndex, mode, d, v);
        TPanelButton* b = bnSelectDisp[d];
        // Limits a position to this list: 70 with 54 lines becomes 53, which on display 4 is the
        // scope line. An empty list gives -1.
        b->SetState(std::min(DefaultDisplay(DisplayIndex, mode, d), b->StateCount() - 1));
    }
    ShowTitles();
    ApplyScopePlace();
}

// Writes the positions silently; StoreToXMLDoc adds the notice to the other windows.
void TKQMeasDataFrame::WritePositionsToDoc()
{
    if (!ActiveDocument)
        return;
    const XMLKQ::TXMLSetupType setup = ActiveDocument->KQ().Setup();
    for (int d = 1; d <= DispCount; ++d)
        WriteIntValueChild(setup, DisplayKey(d), bnSelectDisp[d]->State());
}

// Used for a new document: both stores are brought up to date without sending wm_KQDocWrite.
void TKQMeasDataFrame::KeepPositions()
{
    WritePositionsToDoc();
    StoreSettings();
}

void TKQMeasDataFrame::StoreToXMLDoc()
{
    if (!ActiveDocument)
        return;
    WritePositionsToDoc();
    // Sent after the children are written, so a receiver that reads the document finds the new
    // positions. The bus pointer is loaded once and tested, as there may be none.
    if (KQGlobal)
        if (TWinMsgList* bus = KQGlobal->WinMsgList.load())
            bus->SendNotifyAll(wm_KQDocWrite, 2, 0);
}

// ---------------------------------------------------------------------------
// Messages

void TKQMeasDataFrame::WndProc(TMessage& Msg)
{
    switch (Msg.Msg) {
    case wm_Calculated:
        WMCalculated(Msg);
        break;
    // A status change comes also when the unit stops sending (or sends
    // again): no block refreshes the values then.
    case wm_StatusChanged:
        if (Msg.WParam == olStatus)
            WMCalculated(Msg);
        break;
    case wm_SettingsChanged:
        WMSettingsChanged(Msg);
        break;
    case wm_KQDocRead:
        WMKQDocRead(Msg);
        break;
    case wm_KQDocInit:
        WMKQDocInit(Msg);
        break;
    default:
        break;
    }
}

void TKQMeasDataFrame::WMCalculated(TMessage&)
{
    if (InUpdateDisplays || !isVisible() || !KQGlobal || KQGlobal->IsMeasuringStopped())
        return;
    InUpdateDisplays = true;
    // The flag is shared by all frames and must be cleared on an exception too; left set, it would
    // stop every later refresh in each of them.
    try {
        DoUpdateDisplays();
    } catch (...) {
        InUpdateDisplays = false;
        throw;
    }
    InUpdateDisplays = false;
}

void TKQMeasDataFrame::WMSettingsChanged(TMessage& Msg)
{
    if (!KQGlobal)
        return;
    const LPARAM reason = Msg.LParam;
    if (reason == lpDefaultSettingsLoaded) {
        LoadSettings();
        return;
    }
    if (reason != lpUserModeChanged && reason != lpOpModeChanged && reason != lpRegModeChanged &&
        reason != lpFullScreenChanged)
        return;
    // Only a full-screen change asks for the scope line here. The reload below for a user-mode
    // change sets the scope from the stored state.
    BuildUserList(reason == lpFullScreenChanged);
    if (reason == lpUserModeChanged)
        LoadSettings();
    // The rest concerns displays 2 to 4 during a calibration only.
    const TKQCalibrationMode cal = KQGlobal->CalibrationMode.load();
    if (cal != calIntern && cal != calExtern)
        return;
    // A change of the operating mode saves the three states and shows the calibration quantities.
    // Any other reason that gets this far, such as a regulation change during the calibration,
    // puts the saved states back.
    if (reason == lpOpModeChanged) {
        const TMeasValues shown[3] = {rlTgDelta, rlSensDiffUEff, rlSensDiffIEff};
        for (int i = 0; i < 3; ++i) {
            CalPositions[i] = bnSelectDisp[i + 2]->State();
            bnSelectDisp[i + 2]->SetState(KQGlobal->GetMeasValueIdx(shown[i]));
        }
        CalRemembered = true;
    } else if (CalRemembered) {
        for (int i = 0; i < 3; ++i)
            bnSelectDisp[i + 2]->SetState(CalPositions[i]);
    }
}

void TKQMeasDataFrame::WMKQDocRead(TMessage&)
{
    // The order matters: LoadFromXMLDoc limits its values by the new list lengths, and
    // RefreshNormalDefaults would overwrite the defaults it takes from the document.
    BuildUserList(false);
    LoadFromXMLDoc();
}

void TKQMeasDataFrame::WMKQDocInit(TMessage&)
{
    // A new document starts from the defaults; they are written into the
    // same children a read takes them from (and into the settings file,
    // which a document named "New Test" is read from), so the displays show
    // the same after a save under another name, a load and a restart.
    const bool withDoc = ActiveDocument && KQGlobal && KQGlobal->MeasValList;
    if (withDoc) {
        // The states are set before BuildUserList, which carries them over into the refilled
        // lists.
        const int mode = UserModeIndex();
        int pos[DispCount + 1];
        for (int d = 1; d <= DispCount; ++d)
            pos[d] = DefaultDisplay(DisplayIndex, mode, d);
        // In frames other than the first, display 4 starts on the last catalogue entry, whatever
        // the defaults table holds.
        if (DisplayIndex != 0)
            pos[4] = KQGlobal->MeasValList->Count() - 1;
        for (int d = 1; d <= DispCount; ++d)
            bnSelectDisp[d]->SetState(pos[d]);
    }
    // Runs without a document too, so the selectors match the catalogue in either case.
    BuildUserList(false);
    if (withDoc) {
        ApplyScopePlace();
        KeepPositions();
    }
}

// ---------------------------------------------------------------------------
// Size

void TKQMeasDataFrame::LayoutDisplays()
{
    const bool second = !pnDisp[5]->isHidden();
    const int rows = second ? 2 : 1;
    // Integer division may leave a remainder, which the fourth column takes: a width of 642 gives
    // three columns of 160 and a last one of 162.
    const int w = width() / 4, h = height() / rows;
    for (int d = 1; d <= DispCount; ++d) {
        const int col = (d - 1) % 4, row = (d - 1) / 4;
        pnDisp[d]->setGeometry(col * w, row * h, d % 4 == 0 ? width() - 3 * w : w, h);
        // The button takes a third of the panel, within 20 to 32 pixels. A panel 120 high gives
        // 40, limited to 32, so the label starts at 34 and is 85 high. The label keeps at least
        // one pixel in a very low frame.
        const int bh = std::min(32, std::max(20, h / 3));
        bnSelectDisp[d]->setGeometry(1, 1, pnDisp[d]->width() - 2, bh);
        stDisp[d]->setGeometry(1, bh + 2, pnDisp[d]->width() - 2, std::max(1, h - bh - 3));
    }
    // The scope sits on display 4's panel: its left edge, top 0.
    const QRect p4 = pnDisp[4]->geometry();
    KQScopeBase1->setGeometry(p4.left(), 0, p4.width(), p4.height());
    if (ScopeShown())
        KQScopeBase1->raise();
}

void TKQMeasDataFrame::FrameResize()
{
    LayoutDisplays();
    if (KQGlobal && KQGlobal->IsFullScreenSize()) {
        QFont f = stDisp[1]->font();
        // Only display 1 is reset. ShowValue passes this size to the engine at the next refresh,
        // which may choose another one.
        f.setPointSize(8);
        stDisp[1]->setFont(f);
    }
}

QSize TKQMeasDataFrame::sizeHint() const
{
    // The height follows the rows shown, so BuildUserList calls updateGeometry after changing
    // them. The pointer test covers a call made before the panels exist.
    const int rows = pnDisp[5] && !pnDisp[5]->isHidden() ? 2 : 1;
    return QSize(4 * 120, rows * RowHeight);
}

QSize TKQMeasDataFrame::minimumSizeHint() const
{
    const int rows = pnDisp[5] && !pnDisp[5]->isHidden() ? 2 : 1;
    return QSize(4 * 60, rows * MinRowHeight);
}

void TKQMeasDataFrame::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    FrameResize();
}
