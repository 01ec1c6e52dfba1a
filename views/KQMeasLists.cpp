/*
 * Keeps a grid of recorded measurements in step with the document. A recording enters through
 * AddMeasurement, which fills a row, recalculates the formulas and calls DoNotifyDocChangement;
 * edits of rows and columns end in that same call. It writes the grid into the document, or lets a
 * hook do so, and then tells the bus. In the other direction wm_KQDocRead leads to LoadFromXML,
 * which fills the grid from the document and ignores announcements this list sent itself. Engine
 * and document may both be absent, so methods test for them before use.
 */
#include "views/KQMeasLists.h"

#include "controls/gui/Gradients.h"
#include "controls/gui/MQRVTnt.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "core/WinMsgList.h"
#include "core/gui/WinToolsGui.h"
#include "document/MQXML.h"
#include "engine/KQMessages.h"
#include "platform/Clock.h"
#include "platform/FormatSettings.h"
#include "platform/WallClock.h"
#include "views/GridFormulas.h"
#include "views/KQChooseFields.h"
#include "views/KQLimitGlyphs.h"
#include "views/KQRecordOptions.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

// One shared set of texts, built at the first call and handed out by reference so that it can be
// changed. Captions copied while a list is constructed do not follow later changes; texts read at
// the time of a message do.
TKQMeasListTexts& KQMeasListTexts()
{
    static TKQMeasListTexts texts;
    return texts;
}

// The stored patterns write months as "mm" and minutes as "nn", while Qt wants "MM" and "mm".
// "dd/mm/yyyy" with separator "." and "hh:nn:ss" become "dd.MM.yyyy hh:mm:ss". Date and time are
// translated apart, since "mm" means something different in each result.
QString RecordingTime(const QDateTime& t)
{
    const TFormatSettings& fs = FormatSettings();
    QString date = fs.ShortDateFormat;
    date.replace(QStringLiteral("mm"), QStringLiteral("MM"));
    date.replace(QLatin1Char('/'), fs.DateSeparator);
    QString time = fs.LongTimeFormat;
    time.replace(QStringLiteral("nn"), QStringLiteral("mm"));
    return t.toString(date + QLatin1Char(' ') + time);
}

namespace {

// Index must be 0 or 1, as nothing is checked here; DrawCell passes the limit state less one. The
// images are made once, because cells are painted often.
const QImage& LimitImage(int Index)
{
    static const QImage images[LimitGlyphCount] = {LimitGlyph(0), LimitGlyph(1)};
    return images[Index];
}

// The cast to TComponent comes first because a base class may lie at another address than the grid
// itself. The receiver turns the number back into a TComponent pointer, so both sides must use
// that same address.
LPARAM GridParam(TFStringGrid* Grid) { return reinterpret_cast<LPARAM>(static_cast<TComponent*>(Grid)); }

}  // namespace

// ---- creation ----------------------------------------------------------------------------

TKQMeasList::TKQMeasList(TComponent* AOwner, QWidget* Parent)
    : QWidget(Parent), TComponent(AOwner), FSelf(this, [this](TMessage& Msg) { WndProc(Msg); })
{
    // The order of construction matters: the grid comes before whatever is attached to it, and the
    // tools button before LoadSettings, which reaches it through UpdatePrintRowAction and
    // SetActionVisible.
    SetName(QStringLiteral("KQMeasList"));
    setProperty("IsFrame", true);
    const TKQMeasListTexts& t = KQMeasListTexts();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnTopDummy = new QWidget(this);
    pnTopDummy->setObjectName(QStringLiteral("pnTopDummy"));
    pnTopDummy->setFixedHeight(2);
    layout->addWidget(pnTopDummy);

    auto* captions = new QWidget(this);
    auto* row = new QHBoxLayout(captions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    pnMeasurementsLbl = new QWidget(captions);
    pnMeasurementsLbl->setObjectName(QStringLiteral("pnMeasurementsLbl"));
    pnAnalysisLbl = new QWidget(captions);
    pnAnalysisLbl->setObjectName(QStringLiteral("pnAnalysisLbl"));
    auto makeCaption = [&](QWidget* panel, const QString& name, const QString& text) {
        auto* l = new QVBoxLayout(panel);
        l->setContentsMargins(0, 0, 0, 0);
        auto* s = new TExtStaticText(this, panel);
        s->SetName(name);
        s->setObjectName(name);
        s->SetCaption(text);
        s->SetCenterText(true);
        s->setFixedHeight(24);
        l->addWidget(s);
        panel->setFixedHeight(24);
        return s;
    };
    lbMeasurements = makeCaption(pnMeasurementsLbl, QStringLiteral("lbMeasurements"), t.Measurements);
    lbAnalysis = makeCaption(pnAnalysisLbl, QStringLiteral("lbAnalysis"), t.Analysis);
    row->addWidget(pnMeasurementsLbl, 1);
    row->addWidget(pnAnalysisLbl, 1);
    layout->addWidget(captions);
    lbMeasurements->OnClick = [this](TComponent*) { ShowMeasurements(); };
    lbAnalysis->OnClick = [this](TComponent*) { ShowAnalysis(); };

    sgMeasData = new TFStringGrid(this, this);
    sgMeasData->SetName(QStringLiteral("sgMeasData"));
    sgMeasData->SetDefaultColWidth(77);
    sgMeasData->SetDefaultRowHeight(28);
    sgMeasData->SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect |
                           goColSizing | goColMoving | goRowSelect);
    // The first argument selects the size: 0 is the number of rows, 1 the number of columns and 3
    // the number of fixed columns. The columns must exist before their headers are written below.
    sgMeasData->SetGridSize(1, 6);
    sgMeasData->SetGridSize(0, 2);
    sgMeasData->SetGridSize(2, 1);
    sgMeasData->SetGridSize(3, mlFixedCols);
    for (int c = 0; c < mlFixedCols; ++c)
        sgMeasData->SetCells(c, 0, t.Words.FixedHeaders.value(c));
    sgMeasData->SetCells(mlFixedCols, 0, t.Words.Comment);
    // The full-table copy starts out equal to the shown grid, headers included.
    sgMeasData->GridToCopyStr();
    sgMeasData->OnGetAlignment = [this](int c, int r) { return sgMeasDataGetAlignment(c, r); };
    sgMeasData->OnHasFilter = [this](int c, TSGSelection& f, bool& s) { sgMeasDataHasFilter(c, f, s); };
    sgMeasData->OnColumnMoved = [this](TComponent*, int from, int to) { sgMeasDataColumnMoved(from, to); };
    sgMeasData->OnDrawCell = [this](TComponent*, int c, int r, const TRect& rect, TGridDrawState s) {
        DrawCell(c, r, rect, s);
    };
    sgMeasData->OnDblClick = [this](TStringGrid*) { sgMeasDataDblClick(); };
    // Lets eventFilter see the Delete key before the grid does.
    sgMeasData->installEventFilter(this);
    layout->addWidget(sgMeasData, 1);

    pmMeasData = new QMenu(this);
    pmMeasData->setObjectName(QStringLiteral("pmMeasData"));

    // Registered first so that it sits at index 0 of the action list; RebuildPopupMenu starts at
    // index 1 and so leaves it out of the menu.
    InitAction(acbnTools, QStringLiteral("acbnTools"), QString(), -1, nullptr);
    InitAction(acRecord, QStringLiteral("acRecord"), QStringLiteral("Record"), -1, [this] { acRecordExecute(); });
    InitAction(acDefineColumns, QStringLiteral("acDefineColumns"), QStringLiteral("Define Columns"), 18,
               [this] { acDefineColumnsExecute(); });
    InitAction(acEditDescription, QStringLiteral("acEditDescription"), QStringLiteral("Edit Description"), 9,
               [this] { acEditDescriptionExecute(); });
    InitAction(acShowNote, QStringLiteral("acShowNote"), QStringLiteral("Show Comment"), -1,
               [this] { acShowNoteExecute(); });
    InitAction(acEditNote, QStringLiteral("acEditNote"), QStringLiteral("Edit Comment"), 9,
               [this] { acEditNoteExecute(); });
    InitAction(acNewMeasSerie, QStringLiteral("acNewMeasSerie"), QStringLiteral("New Series"), 10,
               [this] { acNewMeasSerieExecute(); });
    InitAction(acDeleteRow, QStringLiteral("acDeleteRow"), QStringLiteral("Delete Row(s)"), 8,
               [this] { acDeleteRowExecute(); });
    InitAction(acDeleteAllRows, QStringLiteral("acDeleteAllRows"), QStringLiteral("Delete All Rows"), 8,
               [this] { acDeleteAllRowsExecute(); });
    InitAction(acSignalAnalysis, QStringLiteral("acSignalAnalysis"), QStringLiteral("Signal Analysis"), -1,
               [this] { acSignalAnalysisExecute(); });
    InitAction(acTestConditions, QStringLiteral("acTestConditions"), QStringLiteral("Test Conditions"), -1,
               [this] { acTestConditionsExecute(); });
    InitAction(acRecordTimer, QStringLiteral("acRecordTimer"), QStringLiteral("Record Timer"), -1,
               [this] { acRecordTimerExecute(); });
    InitAction(acUseAsLimit, QStringLiteral("acUseAsLimit"), QStringLiteral("Use As Limit"), -1, nullptr);
    acUseAsLimit.Enabled = false;
    InitAction(acPrintRow, QStringLiteral("acPrintRow"), QStringLiteral("Print Row(s)"), -1,
               [this] { acPrintRowExecute(); });
    acPrintRow.Enabled = false;

    bnTools = new TPanelButton(this, this);
    bnTools->SetName(QStringLiteral("bnTools"));
    bnTools->SetPopup(true);
    bnTools->resize(48, 40);
    bnTools->OnClick = [this](TComponent* s) { bnToolsClick(s); };

    // Create: the record timer is off, the printer entry shows only with a
    // printer (the panel printer's hook), the description stays off on 6390 models.
    RecordTime = 0;
    LoadSettings();
    RecordTimeEnabled = false;
    DoPrintHeader = true;
    // The built-in parser is created before SetGridParser(nullptr), which means "use the own one"
    // and would otherwise find none.
    FOwnParser = std::make_unique<GridFormulas::TGridParser>();
    SetGridParser(nullptr);
    // These hooks start with the list's own behaviour. A host may replace them, and the places
    // that call them test for an empty one.
    OnRecordTimer = [this] { RunRecordTimer(); };
    OnTestConditions = [this](int Row) { ShowMessage(GetMeasInfo(Row)); };
    OnPrintRows = [this] { acLinePrintSelectionExecute(); };
    OnAppendMeasInfo = [this](TFStringGrid* Grid, int Row) { AppendMeasInfo(Grid, Row); };
    OnLinePrint = [this](int) { LinePrint(); };
    PrintOnRecord = [this] {
        const int mode = FEngine ? FEngine->LinePrinterMode() : 0;
        return mode == 1 || mode == 2;  // lpAlways, lpManual
    };
    PrintPause = [](uint32_t Ms) { DelayMs(Ms); };
    // The visibility flags are settled before the menu is built, since RebuildPopupMenu copies
    // them into the entries.
    acPrintRow.Visible = false;
    acEditDescription.Visible = true;
    acEditNote.Visible = true;
    acShowNote.Visible = true;
    acUseAsLimit.Visible = false;
    RebuildPopupMenu(false);
    RebuildToolStates();
    ShowMeasurements();
}

TKQMeasList::~TKQMeasList()
{
    // The grid is a child and is destroyed after this body has run; without this its last events
    // could reach a list already half gone.
    sgMeasData->removeEventFilter(this);
    // A parser supplied by a host may live longer than the list and must not keep a pointer to its
    // grid.
    if (FGridParser)
        FGridParser->SetDataSource(nullptr);
}

// The action is captured by reference and its address is stored in the list, so A has to be a
// member that lives as long as this object and never moves.
void TKQMeasList::InitAction(TKQAction& A, const QString& Name, const QString& Caption, int Image,
                             std::function<void()> Execute)
{
    A.Name = Name;
    A.Caption = Caption;
    A.ImageIndex = Image;
    // The enabled flag is tested at the moment of the call, so a disabled action does nothing
    // whether it is started by menu, button or key.
    A.OnExecute = [&A, Execute] {
        if (A.Enabled && Execute)
            Execute();
    };
    acMeasListActions.push_back(&A);
}

void TKQMeasList::SetEngine(std::unique_ptr<IKQMeasListEngine> Engine)
{
    // This call must come before the move. It points FEngine at the new engine and then drops the
    // old owned one; taking ownership first would destroy the old engine while FEngine still
    // pointed to it.
    SetEngine(Engine.get());
    FOwnEngine = std::move(Engine);
}

// The caller keeps ownership here, so the engine must stay alive until another one, or null, is
// set.
void TKQMeasList::SetEngine(IKQMeasListEngine* Engine)
{
    FEngine = Engine;
    // Setting the engine that is already owned keeps it alive; a different one or null releases
    // it.
    if (FOwnEngine && FOwnEngine.get() != Engine)
        FOwnEngine.reset();
    // 6390 models offer no "Edit Description"; an entry a host hid stays hidden.
    if (FEngine && FEngine->IsTavin())
        SetActionVisible(acEditDescription, false);
    UpdatePrintRowAction();
}

// A document assigned to this list wins over the program's active one. The result may be null and
// the active document can change, so it is asked for afresh instead of being kept.
TMQXML* TKQMeasList::Document() const { return FDocument ? FDocument : ActiveDocument; }

// Null returns to the built-in parser. The chosen parser is pointed at this grid straight away, so
// formulas can be evaluated without a further step.
void TKQMeasList::SetGridParser(IKQGridParser* Parser)
{
    FGridParser = Parser ? Parser : FOwnParser.get();
    if (FGridParser)
        FGridParser->SetDataSource(sgMeasData);
}

void TKQMeasList::SetAnalysis(const TKQMeasListAnalysis& Analysis)
{
    FAnalysis = Analysis;
    if (FAnalysis.Frame) {
        FAnalysis.Frame->setParent(this);
        // The cast relies on the vertical layout made in the constructor. The frame goes directly
        // behind the grid with the same stretch, as the two take turns in one place.
        static_cast<QVBoxLayout*>(layout())->insertWidget(layout()->indexOf(sgMeasData) + 1, FAnalysis.Frame, 1);
        FAnalysis.Frame->setVisible(FAnalysisShown);
    }
    if (FAnalysis.SetGrid)
        FAnalysis.SetGrid(sgMeasData);
}

// ---- actions, menu and tools button -------------------------------------------------------

void TKQMeasList::SetActionVisible(TKQAction& Action, bool Visible)
{
    // The flag is kept besides the menu entry so that a later rebuild of the menu gives the same
    // visibility.
    Action.Visible = Visible;
    if (QAction* a = MenuEntry(Action))
        a->setVisible(Visible);
    RebuildToolStates();
}

// Searches two vectors that run in parallel, action and entry at the same index. Null means the
// action has no entry in the current menu.
QAction* TKQMeasList::MenuEntry(const TKQAction& Action) const
{
    for (size_t i = 0; i < FMenuActions.size(); ++i)
        if (FMenuActions[i] == &Action)
            return FMenuEntries[i];
    return nullptr;
}

void TKQMeasList::RebuildPopupMenu(bool InListOrder)
{
    // Clearing the menu deletes the entries it owns, so both vectors are emptied with it; a
    // pointer left behind would be returned by MenuEntry.
    pmMeasData->clear();
    FMenuEntries.clear();
    FMenuActions.clear();
    std::vector<TKQAction*> order;
    if (InListOrder) {
        for (size_t i = 1; i < acMeasListActions.size(); ++i)
            order.push_back(static_cast<TKQAction*>(acMeasListActions[i]));
    } else {
        order = {&acRecord,      &acEditDescription, &acDefineColumns,  &acEditNote,     &acShowNote,
                 &acNewMeasSerie, &acDeleteRow,      &acDeleteAllRows,  &acPrintRow,     &acSignalAnalysis,
                 &acTestConditions, &acRecordTimer,  &acUseAsLimit};
    }
    for (TKQAction* a : order) {
        QAction* e = pmMeasData->addAction(a->Caption);
        // Replaces the two-letter prefix: "acRecord" gives the object name "mnRecord".
        e->setObjectName(QStringLiteral("mn") + a->Name.mid(2));
        // Two conditions hide "Define Columns": its own flag and the page setting of
        // SetUpAnalyzerPageTools, which therefore survives a rebuild.
        e->setVisible(a->Visible && (a != &acDefineColumns || FOffersDefineColumns));
        e->setEnabled(a->Enabled);
        // The pointer is captured by value; it refers to a member action, not to the local vector.
        QObject::connect(e, &QAction::triggered, this, [a] { a->Execute(); });
        FMenuEntries.push_back(e);
        FMenuActions.push_back(a);
    }
}

void TKQMeasList::RebuildToolStates()
{
    bnTools->AssignActionList(&acMeasListActions, true);
}

void TKQMeasList::SetUpAnalyzerPageTools()
{
    // Limits the button to states 1 to 4, the ones PageToolsClick answers.
    bnTools->SetStateMin(1);
    bnTools->SetStateMax(4);
    // Remembered in a member because the entry hidden below is thrown away by the next menu
    // rebuild.
    FOffersDefineColumns = false;
    if (QAction* define = MenuEntry(acDefineColumns))
        define->setVisible(false);
}

void TKQMeasList::HideAnalyzerPageUnusedEntries()
{
    for (TKQAction* a : {&acSignalAnalysis, &acTestConditions, &acRecordTimer, &acShowNote, &acEditDescription})
        SetActionVisible(*a, false);
}

void TKQMeasList::PageToolsClick(int State)
{
    // This numbering is separate from that of bnToolsClick: state 1 edits the comment here and
    // defines columns there. The handlers are called directly, so the enabled flags of the actions
    // are not consulted.
    switch (State) {
    case 1: acEditNoteExecute(); break;
    case 2: acNewMeasSerieExecute(); break;
    case 3: acDeleteRowExecute(); break;
    case 4: acDeleteAllRowsExecute(); break;
    default: break;
    }
}

void TKQMeasList::bnToolsClick(TComponent*)
{
    // Goes through the actions and not their handlers, so that a disabled action stays without
    // effect.
    switch (bnTools->State()) {
    case 1: acDefineColumns.Execute(); break;
    case 2: acEditNote.Execute(); break;
    case 3: acShowNote.Execute(); break;
    case 4: acNewMeasSerie.Execute(); break;
    case 5: acDeleteRow.Execute(); break;
    case 6: acDeleteAllRows.Execute(); break;
    case 7: acSignalAnalysis.Execute(); break;
    case 8: acTestConditions.Execute(); break;
    case 9: acRecordTimer.Execute(); break;
    case 10: acPrintRow.Execute(); break;
    default: break;
    }
}

// ---- document ----------------------------------------------------------------------------

QString TKQMeasList::StoredFieldSelection() const
{
    // An empty text can mean either that no document is there or that nothing was stored; callers
    // treat both alike.
    TMQXML* doc = Document();
    return doc ? doc->KQ().Sequence().FieldSelection().Value() : QString();
}

void TKQMeasList::StoreFieldSelection(const QString& Selection)
{
    if (TMQXML* doc = Document())
        doc->KQ().Sequence().FieldSelection().SetValue(Selection);
}

TMeasListFormulas TKQMeasList::Formulas() const
{
    // A copy of the document's list in its order. A position found by FindFormulaIndex is valid
    // for the very list it was searched in, so index and list should be passed on together.
    TMeasListFormulas list;
    TMQXML* doc = Document();
    if (!doc)
        return list;
    const TXMLFormulaTypeList items = doc->KQ().MeasData().Grid().Formula();
    for (int k = 0; k < items.Count(); ++k) {
        const TXMLFormulaType f = items.Items(k);
        list.push_back({f.Title(), f.Formula(), f.Unit()});
    }
    return list;
}

bool TKQMeasList::IsMicroFile() const
{
    TMQXML* doc = Document();
    return doc && doc->IsTavinMicroFile();
}

void TKQMeasList::WriteGridToDocument()
{
    TMQXML* doc = Document();
    if (!doc)
        return;
    WriteFullTable(doc->KQ().MeasData().Grid());
}

void TKQMeasList::WriteFullTable(const TXMLGridType& Grid) const
{
    // Without a filter the shown grid is the whole table and can be written as it is.
    if (!sgMeasData->IsFiltered()) {
        Grid.GridToXML(*sgMeasData);
        return;
    }
    // A row filter shows part of the table; the document takes all of it.
    TFStringGridModel full;
    // The temporary model stands in for the grid during writing, so it also needs the name, the
    // column widths and the unit hook, which the table's cells do not carry.
    full.SetName(sgMeasData->Name());
    full.AssignTable(sgMeasData->OriginalGrid());
    for (int c = 0; c < sgMeasData->ColCount(); ++c)
        full.SetColWidths(c, sgMeasData->ColWidths(c));
    full.OnHasUnit = sgMeasData->OnHasUnit;
    Grid.GridToXML(full);
}

void TKQMeasList::DoNotifyDocChangement(TComponent* Sender, bool SaveToFile)
{
    // With -1 no test conditions are appended; AddMeasurement is the caller that passes a real
    // row.
    DoNotifyDocChangement(Sender, SaveToFile, -1);
}

void TKQMeasList::DoNotifyDocChangement(TComponent* Sender, bool SaveToFile, int InfoRow)
{
    // Remembered because the hooks and bus listeners called below may move the current row or the
    // selection.
    const int row = sgMeasData->Row();
    const TGridRect sel = sgMeasData->Selection();
    // The full table follows the shown grid unless a filter shows part of it
    // (cell writes reach the full table anyway).
    if (!sgMeasData->IsFiltered())
        sgMeasData->GridToCopyStr();
    // The hook replaces the list's own writing, so a host that sets it has to bring the grid into
    // the document itself.
    if (OnSaveFromXML)
        OnSaveFromXML(Sender);
    else
        WriteGridToDocument();
    // A new row's test conditions go onto its own element, before the file is saved.
    if (InfoRow > 0 && OnAppendMeasInfo)
        OnAppendMeasInfo(sgMeasData, InfoRow);
    if (TWinMsgList* bus = FEngine ? FEngine->Bus() : nullptr) {
        // The document has been written by now, so listeners that read it find the new state. This
        // list gets the message too if it listens, and LoadFromXML recognises the grid pointer and
        // returns.
        bus->SendNotifyAll(wm_KQDocRead, 4, GridParam(sgMeasData));
        if (SaveToFile)
            bus->SendNotifyAll(wm_KQDocWrite, 34, GridParam(sgMeasData));
    }
    if (TMQXML* doc = Document())
        doc->IsModified = true;
    // The table may have shrunk: a remembered row 9 in a grid that now has 6 rows becomes row 5.
    // The selection is restored when its last row still exists.
    sgMeasData->SetRow(std::min(row, sgMeasData->RowCount() - 1));
    if (sel.Bottom < sgMeasData->RowCount())
        sgMeasData->SetSelection(sel);
}

bool TKQMeasList::AnnouncedByThisList(LPARAM LParam) const
{
    // Must build the value the same way as the sender in DoNotifyDocChangement, or the list would
    // reload after its own changes.
    return LParam == GridParam(sgMeasData);
}

void TKQMeasList::LoadFromXML(TComponent* Sender, int rdOption)
{
    // The list's own announcement carries nothing new.
    if (AnnouncedByThisList(reinterpret_cast<LPARAM>(Sender)))
        return;
    TMQXML* doc = Document();
    if (!doc)
        return;
    TFStringGrid& g = *sgMeasData;
    doc->KQ().MeasData().Grid().XMLToGrid(g);
    // The copy is refreshed before LoadMicroFile, which may rearrange columns and then refreshes
    // it again itself.
    g.GridToCopyStr();
    LoadMicroFile(rdOption);
    // Option bits 4 and 8 keep the headers as they are; other options rebuild them from the stored
    // selection first. The widths come before the formulas because new formula columns may appear
    // here.
    SetColWidths((rdOption & 4) || (rdOption & 8) ? scwNormal : scwByFieldSelection);
    RecalcFormulas();
    g.SetRow(g.RowCount() - 1);
    g.AdjustWidths(true, true);
    // Compared with exactly 1, not as a bit: such a load makes the next printout begin with a
    // header again.
    if (rdOption == 1)
        DoPrintHeader = true;
    if (OnLoadFromXML)
        OnLoadFromXML(this);
}

// ---- recording ---------------------------------------------------------------------------

void TKQMeasList::AddMeasurement(const QString& ADescription, const QString& ALabel, int ASeqRow, bool SaveToFile)
{
    // The numbered steps depend on their order: the row must exist before its cells are filled,
    // the values must be in before the formulas are calculated, and the document is written before
    // the row is printed.
    TFStringGrid& g = *sgMeasData;
    const TKQMeasListTexts& t = KQMeasListTexts();
    // A filtered grid shows part of the table, and the row counts used below must refer to the
    // whole of it.
    if (g.IsFiltered())
        g.ReleaseFilter();
    // 1. whole rows are selected
    g.SetOptions(g.Options() | goRowSelect);
    // 2. a new row, or the empty first one (a row of its own from now on)
    g.RecordingRow(g.RowCount() <= 2 && g.Cells(mlColSqNr, 1).trimmed().isEmpty());
    // 3. the sequence row
    g.SetCells(mlColSqNr, g.RowCount() - 1, QString::number(ASeqRow));
    // 4. the first recording of this list after a described row starts a new series
    if (FFirstRecording && g.RowCount() > 2 && !g.Cells(mlColDescr, g.RowCount() - 2).trimmed().isEmpty()) {
        g.SetRow(g.RowCount() - 1);
        acNewMeasSerieExecute();
    }
    // Read after step 4, since a new series can lengthen the grid: if the row begun in step 2 was
    // row 5, the break adds row 6 and the recording goes on there.
    const int last = g.RowCount() - 1;
    // 5. description, label, time
    g.SetCells(mlColDescr, last, ADescription);
    g.SetCells(mlColLabel, last, ALabel);
    g.SetCells(mlColTime, last, RecordingTime(Now()));
    // 6.
    FFirstRecording = false;
    // 7. connection, current row, formula data source
    if (FEngine)
        g.SetCells(mlColConn, last, FEngine->GetMeasValue(rlConnection));
    g.SetRow(last);
    if (FGridParser)
        FGridParser->SetDataSource(sgMeasData);
    // 8. old documents get a column for every catalogue entry
    const TMeasListCatalogue cat = TMeasListCatalogue::Of(FEngine ? FEngine->Catalogue() : nullptr);
    const TMeasListFormulas formulas = Formulas();
    QString selection;
    // ReshapeOldList changes the grid and reports whether it did so. It therefore stands last in
    // the condition and is not reached for micro files or with an empty catalogue.
    if (!IsMicroFile() && cat.Count() > 0 && ReshapeOldList(g, cat))
        selection = DefaultOldFieldSelection();
    else
        selection = StoredFieldSelection();
    // 9. the values: every column headed by a catalogue quantity gets its
    // current value; a chosen one is widened to show it.
    if (FEngine) {
        const QStringList* spaceLess = FEngine->CatalogueSpaceLess();
        // The selection holds catalogue positions, so it is compared with idx further down and not
        // with grid columns.
        const std::vector<int> chosen = ReadFieldSelection(selection);
        for (int c = g.FixedCols(); c < g.ColCount() && spaceLess; ++c) {
            const QString header = g.Cells(c, 0);
            // Blank headers have no quantity, and formula columns are left to RecalcFormulas.
            if (header.trimmed().isEmpty() || FindFormulaIndex(formulas, header) >= 0)
                continue;
            const int col = ::FindColumnByTitle(g, header, formulas, t.Words.Formula);
            // When two columns carry the same title, the one that the title search finds receives
            // the value and the other is passed over.
            if (col != c)
                continue;
            const int idx = FEngine->GetMeasValueIdx(header);
            // A title missing from the catalogue gives -1, so the comment column and foreign
            // headers end here without a value.
            const TMeasItem* item = idx >= 0 ? cat.Item(idx) : nullptr;
            if (!item || item->Idx == rlFormula)
                continue;
            const QString value = FEngine->GetMeasValue(item->Idx);
            g.SetCells(col, g.Row(), value);
            if (std::find(chosen.begin(), chosen.end(), idx) != chosen.end()) {
                const int w = GridTextWidth(g, QLatin1Char(' ') + value + QLatin1Char(' '));
                // Columns grow and do not shrink here, so a short value leaves room for the longer
                // ones above it.
                if (w > g.ColWidths(col))
                    g.SetColWidths(col, w);
            }
        }
    }
    // 10. the comment column goes last
    const int comment = FindCommentColumn(g, t.Words);
    if (comment >= 0) {
        if (comment != g.ColCount() - 1) {
            // This move is the program's own. Without the flag the column handler would store a
            // selection and save the document before the row is complete.
            FSuppressColumnMoved = true;
            g.MoveColumn(comment, g.ColCount() - 1);
            FSuppressColumnMoved = false;
        }
    } else {
        // A table without a comment column gets one at the end, wide enough for its header.
        g.SetGridSize(1, g.ColCount() + 1);
        g.SetCells(g.ColCount() - 1, 0, t.Words.Comment);
        g.SetColWidths(g.ColCount() - 1,
                       std::max(g.ColWidths(g.ColCount() - 1), GridTextWidth(g, t.Words.Comment)));
    }
    // 11. formulas, test conditions, widths, document
    RecalcFormulas();
    SetColWidths(scwNormal);
    // Passing the row lets the test conditions be added to its element between the writing of the
    // grid and the notice to save.
    DoNotifyDocChangement(this, SaveToFile, last);
    // 12. the panel printer
    if (OnLinePrint && PrintOnRecord && PrintOnRecord())
        OnLinePrint(last);
    // 13. the new row in view
    g.SetRow(g.RowCount() - 1);
    // With 50 rows and 10 visible ones the top row becomes 39, which brings the end into view. In
    // a short list the maximum keeps the top row below the header.
    g.SetTopRow(std::max(g.FixedRows(), g.RowCount() - g.VisibleRowCount() - 1));
    if (FAnalysisShown && FAnalysis.BuildSeries)
        FAnalysis.BuildSeries();
}

void TKQMeasList::acRecordExecute()
{
    // A host's hook takes over the recording completely. Otherwise a press while the record timer
    // runs records nothing and merely stops the timer; without the timer one manual row is added,
    // with -1 as its sequence row.
    if (OnRecord) {
        OnRecord();
    } else if (!RecordTimeEnabled) {
        AddMeasurement(KQMeasListTexts().Manual, FEngine ? FEngine->ActiveConnectionName() : QString(), -1, true);
    }
    RecordTimeEnabled = false;
}

// ---- formulas ----------------------------------------------------------------------------

bool TKQMeasList::RecalcFormulas()
{
    // The formulas are read from the document once for the whole pass and handed to each
    // evaluation; the shorter overload would read them again for every cell.
    const TMeasListFormulas formulas = Formulas();
    if (formulas.empty())
        return false;
    bool changed = false;
    TFStringGrid& g = *sgMeasData;
    // The view is told once, after all cells.
    g.BeginUpdate();
    // Ends the update in its destructor, so the grid resumes drawing however the function is left.
    struct TEndUpdate {
        TFStringGrid& G;
        ~TEndUpdate() { G.EndUpdate(); }
    } endUpdate{g};
    for (int c = g.FixedCols(); c < g.ColCount(); ++c) {
        const int k = FindFormulaIndex(formulas, g.Cells(c, 0));
        if (k < 0)
            continue;
        // Series breaks are skipped, as a formula there would find no values and fill the blank
        // row with error texts.
        for (int r = 1; r < g.RowCount(); ++r) {
            if (IsSeriesSeparatorRow(g, r))
                continue;
            if (EvaluateFormulaCell(c, r, k, formulas))
                changed = true;
        }
    }
    return changed;
}

bool TKQMeasList::EvaluateFormulaCell(int ACol, int ARow, int k)
{
    return EvaluateFormulaCell(ACol, ARow, k, Formulas());
}

// Returns true when a new result was written. An unchanged result and an error text both give
// false, as does a position outside the list or a missing parser.
bool TKQMeasList::EvaluateFormulaCell(int ACol, int ARow, int k, const TMeasListFormulas& formulas)
{
    if (k < 0 || size_t(k) >= formulas.size() || !FGridParser)
        return false;
    const TMeasListFormula& f = formulas[size_t(k)];
    double result = 0;
    const int code = FGridParser->Parse(f.Formula, ACol, ARow, result);
    // A reference outside the grid counts as 0; a cell without a number is an error.
    if (code == 0 || code == 7) {
        QString text;
        // Percent and per mille are set off by a blank, while other units follow the formatted
        // number directly.
        if (f.Unit == QStringLiteral("%") || f.Unit == QStringLiteral("‰"))
            text = FloatToStrMode(0, 3, 2, result, 1, true) + QLatin1Char(' ') + f.Unit;
        else
            text = FloatToStrMode(0, 3, 3, result, 1, true) + f.Unit;
        // Leaving an equal text alone keeps a recalculation from being reported as a change, which
        // would make acDefineColumnsExecute save for nothing.
        if (text.compare(sgMeasData->Cells(ACol, ARow), Qt::CaseInsensitive) == 0)
            return false;
        sgMeasData->SetCells(ACol, ARow, text);
        return true;
    }
    // The mark "#" sets an error apart from a result, and the text stays in the cell until a later
    // pass succeeds.
    sgMeasData->SetCells(ACol, ARow, QLatin1Char('#') + FGridParser->ErrorText(code));
    return false;
}

// ---- columns -----------------------------------------------------------------------------

void TKQMeasList::BuildColumnHeaders(const TMeasListCatalogue& List, const QString& Selection, bool AddMissing)
{
    ::BuildColumnHeaders(*sgMeasData, List, Selection, AddMissing, Formulas(), IsMicroFile(),
                         KQMeasListTexts().Words);
}

int TKQMeasList::FindColumnByTitle(const QString& Title) const
{
    return ::FindColumnByTitle(*sgMeasData, Title, Formulas(), KQMeasListTexts().Words.Formula);
}

// Derives the selection from the visible columns in their present order. It also changes the grid:
// a non-empty result outside micro files sets the number of fixed columns again.
QString TKQMeasList::GetFieldSelection()
{
    TFStringGrid& g = *sgMeasData;
    QString selection;
    if (IsMicroFile()) {
        TMQXML* doc = Document();
        const TXMLNode visible = doc->KQ().MeasData().Grid().FindChild(QStringLiteral("VisibleCols"));
        if (!visible || !visible.HasAttribute(QStringLiteral("Value")) || !FEngine || !FEngine->UseMicroCatalogue())
            return QString();
        const TMeasValList* cat = FEngine->Catalogue();
        for (int c = g.FixedRows(); c < g.ColCount(); ++c) {
            if (g.ColWidths(c) <= 0 || !cat)
                continue;
            selection += QString::number(cat->IndexOf(g.Cells(c, 0))) + QStringLiteral(", ");
        }
        if (!selection.isEmpty())
            selection.chop(2);
        return selection;
    }
    for (int c = mlFixedCols; c < g.ColCount(); ++c) {
        // A width of 0 or less marks a hidden column, which does not belong to the selection.
        if (g.ColWidths(c) <= 0)
            continue;
        // Headers that are no catalogue title (formula and comment columns) give nothing.
        const int idx = FEngine ? FEngine->GetMeasValueIdx(g.Cells(c, 0)) : -1;
        if (idx >= 0)
            selection += QString::number(idx) + QStringLiteral(", ");
    }
    if (!selection.isEmpty()) {
        // Removes the last separator: "3, 7, " becomes "3, 7".
        selection.chop(2);
        // At least one column has to stay movable, so the fixed ones number at most one less than
        // the total.
        g.SetGridSize(3, std::min(g.ColCount() - 1, mlFixedCols));
    }
    return selection;
}

bool TKQMeasList::ChooseColumns(QString& Selection)
{
    // Selection is changed on success alone; each early return leaves the caller's text as it was.
    if (!FEngine)
        return false;
    IKQColumnChooser* chooser = FChooser;
    if (!chooser) {
        // The built-in dialog is made at first use and kept. The document is set on every call,
        // because another one may be active by now.
        if (!FChooserDlg)
            FChooserDlg = new TDualListDlg(this, this);
        FChooserDlg->SetDocument(Document());
        chooser = FChooserDlg;
    }
    const TMeasListCatalogue cat = TMeasListCatalogue::Of(FEngine->Catalogue());
    std::vector<TKQColumnChoice> active, source;
    std::vector<bool> taken(size_t(cat.Count()), false);
    for (int i : ReadFieldSelection(Selection)) {
        // Unknown positions, blank titles and repeats are dropped. With 10 titled entries, "3, 3,
        // 12, 5" gives the active columns 3 and 5, and the other eight become the source.
        if (i < 0 || i >= cat.Count() || cat.Titles.at(i).trimmed().isEmpty() || taken[size_t(i)])
            continue;
        taken[size_t(i)] = true;
        active.push_back({cat.Titles.at(i), i});
    }
    for (int i = 0; i < cat.Count(); ++i)
        if (!taken[size_t(i)] && !cat.Titles.at(i).trimmed().isEmpty())
            source.push_back({cat.Titles.at(i), i});
    bool formulaDefined = false;
    if (!chooser->Execute(active, source, formulaDefined))
        return false;
    QStringList parts;
    for (const TKQColumnChoice& c : active)
        parts.append(QString::number(c.Idx));
    const QString newSelection = parts.join(QStringLiteral(", "));
    // A formula defined in the dialog needs the columns rebuilt even when the selection reads the
    // same as before.
    if (newSelection.compare(Selection, Qt::CaseInsensitive) == 0 && !formulaDefined)
        return false;
    if (AskOkCancel(KQMeasListTexts().AskNewSelection) != mrOk)
        return false;
    // The rearranging starts from the full table, so rows hidden by a filter get the new columns
    // as well.
    sgMeasData->CopyStrToGrid();
    const TMeasListFormulas formulas = Formulas();
    if (IsMicroFile())
        RearrangeMicroColumns(*sgMeasData, cat, newSelection, formulas, KQMeasListTexts().Words);
    else
        RearrangeColumns(*sgMeasData, cat, newSelection, formulas, KQMeasListTexts().Words);
    Selection = newSelection;
    return true;
}

void TKQMeasList::acDefineColumnsExecute()
{
    QString selection = StoredFieldSelection();
    // A document without a stored selection starts from the columns now on view.
    if (selection.trimmed().isEmpty())
        selection = GetFieldSelection();
    const bool chosen = ChooseColumns(selection);
    // Runs even when the choice was cancelled, and is kept in a variable so that the test below
    // cannot skip it.
    const bool recalculated = RecalcFormulas();
    if (!chosen && !recalculated)
        return;
    // Stored before the notice, which may save the document to file.
    StoreFieldSelection(selection);
    DoNotifyDocChangement(this, true);
    sgMeasData->AdjustWidths(true, true);
    if (TMQXML* doc = Document())
        doc->IsModified = true;
}

void TKQMeasList::sgMeasDataColumnMoved(int, int)
{
    // Moves made by the program are marked with this flag; what remains are moves by the operator,
    // which change the stored order.
    if (FSuppressColumnMoved)
        return;
    const QString selection = GetFieldSelection();
    // A moved formula or comment column has no catalogue position, so the selection may come out
    // the same, and then nothing is saved.
    if (selection.compare(StoredFieldSelection(), Qt::CaseInsensitive) == 0)
        return;
    StoreFieldSelection(selection);
    DoNotifyDocChangement(this, true);
}

void TKQMeasList::SetColWidths(TSCWMode Mode)
{
    TFStringGrid& g = *sgMeasData;
    // Headers are rebuilt first, since the widths set below concern the columns that result.
    if (Mode == scwByFieldSelection && !IsMicroFile() && FEngine)
        ::BuildColumnHeaders(g, TMeasListCatalogue::Of(FEngine->CatalogueSpaceLess()), StoredFieldSelection(),
                             true, Formulas(), false, KQMeasListTexts().Words);
    // A width of -1 hides a column. Showing one acts just on hidden columns, so a width set by the
    // operator is kept.
    auto show = [&g](int c, bool visible) {
        if (c >= g.ColCount())
            return;
        if (!visible)
            g.SetColWidths(c, -1);
        else if (g.ColWidths(c) <= 0)
            g.SetColWidths(c, std::max(GridTextWidth(g, QLatin1Char(' ') + g.Cells(c, 0) + QLatin1Char(' ')),
                                       g.DefaultColWidth()));
    };
    // The sequence row number stays hidden because it serves DrawCell and not the reader;
    // connection and label appear on these models alone.
    const bool tavin = FEngine && FEngine->IsTavin();
    show(mlColSqNr, false);
    show(mlColDescr, true);
    show(mlColConn, tavin);
    show(mlColLabel, tavin);
}

QString TKQMeasList::GetConnection(int ARow) const
{
    // Checked against the grid as it is shown, so with a filter the row number counts visible
    // rows.
    if (ARow < 0 || ARow >= sgMeasData->RowCount())
        return QString();
    return sgMeasData->Cells(mlColConn, ARow);
}

void TKQMeasList::LoadSettings()
{
    // The list keeps no settings of its own; the printer may have come or gone.
    UpdatePrintRowAction();
}

// ---- row edits ---------------------------------------------------------------------------

void TKQMeasList::acNewMeasSerieExecute()
{
    TFStringGrid& g = *sgMeasData;
    // The break goes before the row the operator picked: released, the
    // current row is that row in the whole table.
    if (g.IsFiltered())
        g.ReleaseFilter();
    // On the last row the break is appended and becomes the current row, ready for the next
    // recording. Elsewhere a blank row is inserted at the current position: with row 3 picked, the
    // old row 3 becomes row 4.
    if (g.Row() >= g.RowCount() - 1) {
        g.SetGridSize(0, g.RowCount() + 1);
        g.SetRow(g.RowCount() - 1);
    } else {
        g.InsertRow(g.Row());
    }
    DoNotifyDocChangement(this, true);
}

// Rows are followed by key because row numbers shift while a dialog is open. With Visible set,
// each key must be found among the shown rows, as the caller writes into their cells; otherwise it
// is enough that the grid still holds them. A failure is reported to the operator here.
bool TKQMeasList::PickedRowsStand(const std::vector<uint64_t>& Picked, bool Visible)
{
    const TFStringGrid& g = *sgMeasData;
    bool stand = Visible ? true : g.HoldsRowKeys(Picked);
    for (size_t i = 0; Visible && i < Picked.size(); ++i)
        stand = stand && g.RowOfKey(Picked[i]) >= g.FixedRows();
    if (!stand)
        ShowMessage(KQMeasListTexts().EditNotMade);
    return stand;
}

void TKQMeasList::acDeleteRowExecute()
{
    TFStringGrid& g = *sgMeasData;
    // The rows picked now are the rows deleted: while the question is open a
    // run may record a row (and release the filter, and move the current
    // row onto its row), which stays; a run that records into the empty row
    // picked, or opens another document, leaves nothing to delete.
    const std::vector<uint64_t> picked = g.SelectedRowKeys();
    if (AskOkCancel(KQMeasListTexts().AskDeleteRows) != mrOk || !PickedRowsStand(picked, false))
        return;
    // Read after the question was answered, since a recording made meanwhile may have moved the
    // current row.
    const int row = g.Row();
    const int col = g.Col();
    const uint64_t current = g.RowKey(row);
    if (picked.empty() || !g.DeleteRowsWithKeys(picked))
        return;
    DoNotifyDocChangement(this, true);
    // The current row stays on its row when that was not deleted.
    const int kept = g.RowOfKey(current);
    // If row 5 was current and rows 2 and 3 were deleted, its key is now found at row 3. If it was
    // deleted itself, the old number is used, limited to the last row. This follows the notice,
    // which sets the row by number.
    g.SetRow(kept >= g.FixedRows() ? kept : std::min(row, g.RowCount() - 1));
    g.SetCol(std::min(col, g.ColCount() - 1));
}

void TKQMeasList::acDeleteAllRowsExecute()
{
    TFStringGrid& g = *sgMeasData;
    // The rows of the table now are the rows deleted: a row a run records
    // while the question is open stays (the table keeps the header and one
    // empty row when none does).
    const std::vector<uint64_t> all = g.FullRowKeys();
    if (AskOkCancel(KQMeasListTexts().AskDeleteAllRows) != mrOk || !PickedRowsStand(all, false))
        return;
    g.DeleteRowsWithKeys(all);
    DoNotifyDocChangement(this, true);
    g.AdjustWidths(true, true);
}

int TKQMeasList::CommentColumn() const
{
    // Falls back to the last column, where AddMeasurement places the comment, when no header
    // matches.
    const int c = FindCommentColumn(*sgMeasData, KQMeasListTexts().Words);
    return c >= 0 ? c : sgMeasData->ColCount() - 1;
}

void TKQMeasList::acEditNoteExecute()
{
    TFStringGrid& g = *sgMeasData;
    const int col = CommentColumn();
    // Measuring is stopped while the text is edited, and the former state is put back at the end,
    // so a stop that was already in force remains.
    const bool wasStopped = FEngine && FEngine->IsMeasuringStopped();
    if (FEngine)
        FEngine->SetIsMeasuringStopped(true);
    g.setToolTip(QString());
    const TGridRect sel = g.Selection();
    const int top = std::max(1, sel.Top);
    // The rows picked now are the rows that take the text: while the editor
    // is open a run may record rows, release the filter and move the
    // current row.
    const std::vector<uint64_t> picked = g.SelectedRowKeys();
    // Control characters are stored escaped, which keeps a comment of several lines in one cell;
    // the editor gets the plain text of the topmost selected row.
    const QString before = UnescapeCtrlChars(g.Cells(col, top));
    QString text = before;
    bool ok;
    // The touch input needs both the setting and the hook; lacking either, the ordinary dialog
    // with a limit of 255 is used.
    if (FEngine && FEngine->TouchScreenInput() && TouchTextInput)
        ok = TouchTextInput(QStringLiteral("KQManual.Comment"), text);
    else
        ok = InputQueryMax(KQMeasListTexts().CommentCaption, QString(), text, 255);
    // Cancel changes nothing; OK writes the text into every selected row,
    // when they all still are what was picked.
    if (ok && PickedRowsStand(picked, true)) {
        const QString stored = EscapeCtrlChars(text);
        // The comment column as it is now (columns may have been rebuilt).
        const int at = CommentColumn();
        bool changed = false;
        for (const uint64_t key : picked) {
            // Cannot miss, because PickedRowsStand has just confirmed each key and no dialog has
            // opened since.
            const int r = g.RowOfKey(key);
            if (g.Cells(at, r).compare(stored, Qt::CaseInsensitive) != 0)
                changed = true;
            g.SetCells(at, r, stored);
        }
        if (changed)
            DoNotifyDocChangement(this, true);
    }
    if (FEngine)
        FEngine->SetIsMeasuringStopped(wasStopped);
}

void TKQMeasList::acShowNoteExecute()
{
    const TFStringGrid& g = *sgMeasData;
    // Shows the comment of the topmost selected row, and of row 1 when the selection touches the
    // header.
    const int top = std::max(1, g.Selection().Top);
    const QString text = UnescapeCtrlChars(g.Cells(CommentColumn(), top));
    ShowMessage(text.isEmpty() ? KQMeasListTexts().NoNote : text);
}

void TKQMeasList::acSignalAnalysisExecute()
{
    if (OnSignalAnalysis)
        OnSignalAnalysis();
}

void TKQMeasList::acTestConditionsExecute()
{
    if (OnTestConditions)
        OnTestConditions(sgMeasData->Row());
}

void TKQMeasList::acRecordTimerExecute()
{
    if (OnRecordTimer)
        OnRecordTimer();
}

void TKQMeasList::RunRecordTimer()
{
    // Created at first use and kept as a child of the list.
    if (!FRecordOption)
        FRecordOption = new TKQRecordOption(this, this);
    FRecordOption->SetTimerEnabled(true);
    FRecordOption->SetTimeSeconds(RecordTime);
    // Cancel leaves both the interval and the timer state as they were.
    if (FRecordOption->ShowModal() != mrOk)
        return;
    RecordTime = FRecordOption->TimeSeconds();
    RecordTimeEnabled = FRecordOption->TimerEnabled();
}

void TKQMeasList::acPrintRowExecute()
{
    if (OnPrintRows)
        OnPrintRows();
}

// ---- grid events -------------------------------------------------------------------------

TAlignment TKQMeasList::sgMeasDataGetAlignment(int ACol, int) const
{
    // Columns 5 up to the one before the last hold values and align right. With 9 columns these
    // are 5 to 7, and column 8, normally the comment, aligns left.
    return ACol >= 5 && ACol <= sgMeasData->ColCount() - 2 ? taRightJustify : taLeftJustify;
}

void TKQMeasList::sgMeasDataHasFilter(int ACol, TSGSelection& HasFilter, bool& Sorted) const
{
    Sorted = false;
    // The first three columns can be filtered by several values at once, the next two by one, and
    // the measured values not at all.
    if (ACol >= 0 && ACol <= 2)
        HasFilter = fsMulti;
    else if (ACol == 3 || ACol == 4)
        HasFilter = fsSingle;
    else
        HasFilter = fsNone;
}

void TKQMeasList::DrawCell(int ACol, int ARow, const TRect& Rect, unsigned State)
{
    TFStringGrid& g = *sgMeasData;
    // Drawn first so that the limit mark lies on top of the cell.
    g.DefaultDrawCell(ACol, ARow, Rect, State, QString());
    if (ACol < g.FixedCols() || ARow < 1)
        return;
    const QString text = g.Cells(ACol, ARow);
    if (text.trimmed().isEmpty())
        return;
    bool ok = false;
    const int seqRow = g.Cells(mlColSqNr, ARow).trimmed().toInt(&ok);
    // A manual recording carries -1 and belongs to no sequence row, so there are no limits to
    // compare it with.
    if (!ok || seqRow == -1)
        return;
    TMQXML* doc = Document();
    if (!doc)
        return;
    const int state = doc->KQ().Sequence().CheckLimit(seqRow, g.Cells(mlColConn, ARow), g.Cells(ACol, 0), text);
    // State 1 selects image 0 and state 2 image 1; other states leave the cell unmarked.
    if ((state == 1 || state == 2) && g.Canvas())
        g.Canvas()->Painter().drawImage(QPoint(Rect.Left, Rect.Top), LimitImage(state - 1));
}

void TKQMeasList::sgMeasDataDblClick()
{
    // Places the menu at the lower left corner of the current cell, translated from grid to screen
    // coordinates.
    const TRect r = sgMeasData->CellRect(sgMeasData->Col(), sgMeasData->Row());
    pmMeasData->popup(sgMeasData->mapToGlobal(QPoint(r.Left, r.Bottom)));
}

void TKQMeasList::ShowMeasurements()
{
    // The flag is also read by SetAnalysis, for a frame attached later, and by AddMeasurement,
    // which rebuilds the chart while it is on view.
    FAnalysisShown = false;
    sgMeasData->setVisible(true);
    if (FAnalysis.Frame)
        FAnalysis.Frame->setVisible(false);
    lbMeasurements->FontColor = clBtnText;
    lbAnalysis->FontColor = clGrayText;
    lbMeasurements->update();
    lbAnalysis->update();
}

void TKQMeasList::ShowAnalysis()
{
    FAnalysisShown = true;
    // The grid is handed over again before the frame is shown, so the chart works on the present
    // table.
    if (FAnalysis.SetGrid)
        FAnalysis.SetGrid(sgMeasData);
    sgMeasData->setVisible(false);
    if (FAnalysis.Frame)
        FAnalysis.Frame->setVisible(true);
    lbMeasurements->FontColor = clGrayText;
    lbAnalysis->FontColor = clBtnText;
    lbMeasurements->update();
    lbAnalysis->update();
}

bool TKQMeasList::eventFilter(QObject* o, QEvent* e)
{
    // While a cell editor is open the key must go on deleting characters. Otherwise it runs the
    // action, with its enabled check and question, and is consumed here.
    if (o == sgMeasData && e->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete && !sgMeasData->EditorMode()) {
        acDeleteRow.Execute();
        return true;
    }
    return QWidget::eventFilter(o, e);
}

// ---- messages ----------------------------------------------------------------------------

void TKQMeasList::AdjustAndPlace()
{
    sgMeasData->AdjustWidths(true, true);
    // Keeps the button 22 pixels from the right and lower edges: in a list of 800 by 600 the 48 by
    // 40 button goes to 730, 538. It is raised because it floats above the grid and is in no
    // layout.
    bnTools->move(width() - bnTools->width() - 22, height() - bnTools->height() - 22);
    bnTools->raise();
}

void TKQMeasList::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The button has no layout to move it, so its place is calculated again at each change of
    // size.
    bnTools->move(width() - bnTools->width() - 22, height() - bnTools->height() - 22);
}

void TKQMeasList::WndProc(TMessage& Msg)
{
    switch (Msg.Msg) {
    case wm_KQDocRead:
        // LParam carries the sender, which LoadFromXML compares with its own grid, and WParam
        // carries the load options.
        LoadFromXML(reinterpret_cast<TComponent*>(Msg.LParam), int(Msg.WParam));
        break;
    case wm_KQDocInit:
        if (FAnalysis.SetGrid)
            FAnalysis.SetGrid(sgMeasData);
        break;
    case wm_LoadSettings:
        LoadSettings();
        break;
    case wm_SettingsChanged:
        if (Msg.LParam == lpFullScreenChanged)
            SendMessage(Handle(), wm_AdjustColWidths, Msg.WParam, Msg.LParam);
        break;
    case wm_AdjustColWidths:
        AdjustAndPlace();
        break;
    case wm_LanguageChanged:
        SendMessage(Handle(), wm_AdjustColWidths, 0, 0);
        RebuildToolStates();
        // Uses the order of the action list, unlike the constructor. The entries are created anew,
        // so the enabled state below has to be set on the new one.
        RebuildPopupMenu(true);
        acEditDescription.Enabled = !(FEngine && FEngine->IsTavin());
        if (QAction* a = MenuEntry(acEditDescription))
            a->setEnabled(acEditDescription.Enabled);
        break;
    default:
        break;
    }
}
