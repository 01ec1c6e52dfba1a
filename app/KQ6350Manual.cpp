#include "app/KQ6350Manual.h"

#include "app/KQDocInit.h"
#include "app/KQHeatingSelector.h"
#include "app/core/KQ6350Globals.h"
#include "app/core/KQ6350Manual.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "core/SIFormats.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "engine/KQValueFormat.h"
#include "platform/Dialogs.h"
#include "remote/Registers488.h"
#include "sequences/HVOwner.h"
#include "views/KQAnalysisChart.h"
#include "views/KQMeasDataFrame.h"
#include "views/KQMeasLists.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QScopedValueRollback>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <cmath>

namespace {

THVSource* Source()
{
    return KQ6350Global ? KQ6350Global->HVSource() : nullptr;
}

TWinMsgList* Bus()
{
    return KQGlobal ? KQGlobal->WinMsgList.load() : nullptr;
}

// KQ/MeasData of a document, nullptr when it has none (nothing is created).
TXMLNode FindMeasData(TMQXML& Doc)
{
    const TXMLNode kq = Doc.Data().FindChild(QStringLiteral("KQ"));
    return kq ? kq.FindChild(QStringLiteral("MeasData")) : TXMLNode();
}

// The document's "SampleId" of the general data of the device under test.
const QString SSampleId = QStringLiteral("SampleId");
const QString SNewTestNotStarted = QStringLiteral(
    "The file\r\n'%1'\r\nholds the rows of an earlier test\r\nand could not be kept under another name.\r\n\r\n"
    "No new test is started.");

}  // namespace

TKQ6350ManualFrame::TKQ6350ManualFrame(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    SetName(QStringLiteral("KQ6350ManualFrame1"));
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(2);

    KQMeasDataFrame1 = new TKQMeasDataFrame(this, this);
    KQMeasDataFrame1->SetName(QStringLiteral("KQMeasDataFrame1"));
    main->addWidget(KQMeasDataFrame1);

    pnInput = new QWidget(this);
    pnInput->setObjectName(QStringLiteral("pnInput"));
    auto* grid = new QGridLayout(pnInput);
    grid->setContentsMargins(6, 2, 6, 2);
    Label4 = new QLabel(QStringLiteral("Sample Identifier"), pnInput);
    edSampleId = new TAscEdit(this, pnInput);
    edSampleId->SetName(QStringLiteral("edSampleId"));
    edSampleId->SectionName = QStringLiteral("edSampleId");
    edSampleId->SetHint(QStringLiteral("Please Enter Text for \"Sample Identifier\""));
    TntLabel1 = new QLabel(QStringLiteral("Set &Voltage"), pnInput);
    edRefVoltage = new TNumEdit(this, pnInput);
    edRefVoltage->SetName(QStringLiteral("edRefVoltage"));
    edRefVoltage->SetUnitStr(QStringLiteral("V"));
    edRefVoltage->SetLabelStr(QStringLiteral("Voltage"));
    edRefVoltage->SetFracLen(3);
    edRefVoltage->SetKillZeros(true);
    edRefVoltage->AllowZero = false;
    edRefVoltage->WithCheckLimits = true;
    edRefVoltage->SetMin(0);
    edRefVoltage->SetMax(2000);
    TntLabel1->setBuddy(edRefVoltage);
    Label3 = new QLabel(QStringLiteral("Set &Frequency"), pnInput);
    edFrequency = new TNumEdit(this, pnInput);
    edFrequency->SetName(QStringLiteral("edFrequency"));
    edFrequency->SetUnitStr(QStringLiteral("Hz"));
    edFrequency->SetLabelStr(QStringLiteral("Frequency"));
    edFrequency->SetNumLen(6);
    edFrequency->SetFracLen(1);
    edFrequency->SetKillZeros(false);
    edFrequency->AllowZero = false;
    edFrequency->WithCheckLimits = true;
    edFrequency->SetMin(15);
    edFrequency->SetMax(1000);
    edFrequency->SetValue(50);
    Label3->setBuddy(edFrequency);
    bnRecData = new TPanelButton(this, pnInput);
    bnRecData->SetName(QStringLiteral("bnRecData"));
    bnRecData->SetCaption(QStringLiteral("Record"));
    bnRecData->setMinimumSize(110, 44);
    bnTools = new TPanelButton(this, pnInput);
    bnTools->SetName(QStringLiteral("bnTools"));
    bnTools->hide();
    // Sample identifier above voltage and frequency, Record beside them:
    // the fields share their row with the heating strip.
    grid->addWidget(Label4, 0, 0, 1, 2);
    grid->addWidget(edSampleId, 1, 0, 1, 2);
    grid->addWidget(TntLabel1, 2, 0);
    grid->addWidget(edRefVoltage, 3, 0);
    grid->addWidget(Label3, 2, 1);
    grid->addWidget(edFrequency, 3, 1);
    grid->addWidget(bnRecData, 0, 2, 4, 1, Qt::AlignVCenter);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(4, 1);
    grid->setVerticalSpacing(2);
    auto* inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(0, 0, 0, 0);
    inputRow->setSpacing(2);
    inputRow->addWidget(pnInput, 1);
    main->addLayout(inputRow);

    ML = new TKQMeasList(this, this);
    ML->SetName(QStringLiteral("ML"));
    // The list's own tools button stays hidden: the main window's F5 is the
    // page's tools key.
    ML->bnTools->hide();
    // Nor does the page offer the list's entries it has no use for.
    ML->HideAnalyzerPageUnusedEntries();
    main->addWidget(ML, 1);
    KQAnalysisChartFrame1 = new TKQAnalysisChartFrame(this, ML);
    KQAnalysisChartFrame1->SetName(QStringLiteral("KQAnalysisChartFrame1"));
    TKQMeasListAnalysis analysis;
    analysis.Frame = KQAnalysisChartFrame1;
    analysis.SetGrid = [this](TFStringGridModel* g) { KQAnalysisChartFrame1->FChart1->SetFStringGrid(g); };
    analysis.BuildSeries = [this] { KQAnalysisChartFrame1->FChart1->BuildSeries(); };
    ML->SetAnalysis(analysis);

    KQ6350HeatFrame1 = new TKQ6350HeatFrame(this, this);
    KQ6350HeatFrame1->SetName(QStringLiteral("KQ6350HeatFrame1"));
    inputRow->addWidget(KQ6350HeatFrame1, 0, Qt::AlignTop);
    // The list keeps MinListRows rows in sight; the measured values give way.
    ML->setMinimumHeight(MinListHeight());

    edRefVoltage->OnChange = [this] { edRefVoltageChange(); };
    edFrequency->OnChange = [this] { edFrequencyChange(); };
    edSampleId->OnChange = [this](TComponent*) { edSampleIdChange(); };
    bnRecData->OnClick = [this](TComponent*) { bnRecDataClick(); };
    ML->OnRecord = [this] { bnRecDataClick(); };
    ML->bnTools->OnClick = [this](TComponent* s) { MLbnToolsClick(s); };
    ML->sgMeasData->OnGetAlignment = [this](int c, int r) { return MLsgMeasDataGetAlignment(c, r); };
    FHandle = AllocateHWnd(this, [this](TMessage& m) { WndProc(m); });
}

int TKQ6350ManualFrame::MinListHeight() const
{
    const TFStringGrid& g = *ML->sgMeasData;
    const int line = g.DefaultRowHeight() + g.GridLineWidth();
    const int captions = ML->pnMeasurementsLbl->maximumHeight();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return 2 + captions + (MinListRows + 1) * line + scrollBar + 2;
}

TKQ6350ManualFrame::~TKQ6350ManualFrame()
{
    DeallocateHWnd(FHandle);
    FHandle = 0;
    // The chart's events point at this page.
    KQAnalysisChartFrame1->FChart1->OnSelectionChange = nullptr;
    // The formatter must not outlive the page.
    if (KQGlobal && FFormatterInstalled)
        KQGlobal->OnGetMeasValue = nullptr;
}

const TKQ6350ManualFrame::TRowOwner* TKQ6350ManualFrame::RowOwner() const
{
    // Recorded in the main thread only; a value formatted elsewhere meanwhile
    // is the selection's.
    return QThread::currentThread() == thread() ? FRowOwner.load() : nullptr;
}

double TKQ6350ManualFrame::GetManualMeasValue(QString& ACaption, TMeasValues AMeasVal, int& FontSize, int&)
{
    if (!KQGlobal || !KQ6350Global)
        return 0;
    const RKQgDResults v = KQGlobal->CopiedValues();
    switch (AMeasVal) {
    case rlFrequency:
        ACaption = FloatToStrMode(0, 1, 3, v.Frequency, 2, false) + KQMeasTexts().SSIHz;
        return v.Frequency;
    case rlUEffRMS:
        ACaption = (v.UEff > 1000 ? FloatToStrMode(0, 0, 2, v.UEff, 1, false) : FloatToStrMode(0, 1, 2, v.UEff, 1, false))
                   + QLatin1Char(' ') + KQMeasTexts().SSIVolt;
        return v.UEff;
    case rlInsulTemp: {
        const TRowOwner* owner = RowOwner();
        const THeatings heat = owner ? owner->Heat : KQ6350HeatFrame1->Selected();
        const double t = KQ6350Global->TempToFahrenheid(KQ6350Global->ActTemperature(heat));
        ACaption = KQ6350Global->BoxValueText(t, rlInsulTemp);
        return t;
    }
    case rlAmbientTemp: {
        const double t = KQ6350Global->TempToFahrenheid(KQ6350Global->AmbientTemperature());
        ACaption = KQ6350Global->BoxValueText(t, rlAmbientTemp);
        return t;
    }
    case rlRelHumidity:
        // The result set's humidity is the box's: not current once its link was lost.
        if (!KQ6350Global->BoxValueCurrent(rlRelHumidity))
            ACaption = QStringLiteral(" -- ");
        return KQ6350Global->RelativeHumidity();
    case rlRelPermittivity: {
        const TRowOwner* owner = RowOwner();
        const double p = owner ? CalcPermettivity(*KQ6350Global, owner->Heat, owner->Cell, v.TestCapPar)
                               : CalcPermettivity(*KQ6350Global, v.TestCapPar);
        // No geometry (no C Air, no plate distance): no permittivity.
        ACaption = std::isnan(p) ? QStringLiteral(" -- ") : FloatToStrMode(0, 3, 2, p, 1, false);
        FontSize = ValueFontSize.load();
        return p;
    }
    case rlElectricalStress: {
        const TRowOwner* owner = RowOwner();
        const double e = owner ? CalcElectricStress(*KQ6350Global, owner->Heat, v.UEff)
                               : CalcElectricStress(*KQ6350Global, v.UEff);
        ACaption = std::isnan(e) ? QStringLiteral(" -- ")
                                 : FloatToStrMode(0, 3, 2, e * 0.001, 1, false) + QStringLiteral(" k") +
                                       KQMeasTexts().SSIVolt + QStringLiteral("/mm");
        FontSize = ValueFontSizeTiny.load();
        return e;
    }
    default:
        return 0;
    }
}

QString TKQ6350ManualFrame::NoCellToRecord() const
{
    const TKQ6350Global* D = KQ6350Global;
    TRowOwner owner;
    if (!D || D->ActCellToMeasure() > 0 || D->ActSelectHeating() == htSolid || VoltageOwner(owner))
        return QString();
    return QStringLiteral("No test cell is chosen: no row was recorded.\r\nChoose the cell on the heating strip first.");
}

void TKQ6350ManualFrame::bnRecDataClick()
{
    if (const QString why = NoCellToRecord(); !why.isEmpty()) {
        MessageDlg(why, mtWarning, mbOK);
        return;
    }
    RecordMeasurement(ML->sgMeasData, -1);
}

void TKQ6350ManualFrame::NewSerie()
{
    TFStringGrid& g = *ML->sgMeasData;
    // The break follows the whole table, as a recording does: a table that
    // shows part of its rows would be cut to them (and saved so). Every
    // series break of the page comes here (a run's start, AC_NewSerie).
    g.ReleaseFilter();
    if (g.RowCount() < 3)
        return;
    g.SetRowCount(g.RowCount() + 1);
    const int row = g.RowCount() - 1;
    g.SetRow(row);
    for (int c = 0; c < g.ColCount(); ++c)
        g.SetCells(c, row, QString());
    // The series break is kept as a recording is.
    SaveRows();
}

void TKQ6350ManualFrame::SaveRows()
{
    if (TMQXML* doc = ML->Document()) {
        ML->WriteFullTable(doc->KQ().MeasData().Grid());
        doc->IsModified = true;
    }
    if (TWinMsgList* bus = Bus())
        bus->SendNotifyAll(wm_KQDocSave, 2, 0);
}

bool TKQ6350ManualFrame::VoltageOwner(TRowOwner& Owner) const
{
    const TKQ6350Global* D = KQ6350Global;
    const int32_t mark = HVOwner();
    if (!D || !D->VoltageApplied() || mark < htLiquid1 || mark > htSolid)
        return false;
    Owner.Heat = THeatings(mark);
    Owner.Cell = Owner.Heat == D->ActSelectHeating() ? D->ActCellToMeasure() : D->ConnectedCells(Owner.Heat);
    Owner.SampleId = edSampleId->Text();
    return true;
}

namespace {

// One recording at a time in the whole program (a message handled while the
// document is saved may ask for another).
bool Recording = false;

}  // namespace

void TKQ6350ManualFrame::RecordMeasurement(TFStringGrid* Grid, int RecNr, const TRowOwner* Owner)
{
    if (!Grid)
        return;
    TFStringGrid& g = *Grid;
    g.ReleaseFilter();
    if (Recording)
        return;
    Recording = true;
    struct TClear {
        ~TClear() { Recording = false; }
    } clear;
    // A row recorded at the screen while a voltage is applied is the row of
    // the heating holding it (its cell, temperature, permittivity and
    // stress), whatever another heating's sequence selected meanwhile.
    TRowOwner voltageOwner;
    if (!Owner && VoltageOwner(voltageOwner))
        Owner = &voltageOwner;
    FRowOwner = Owner;
    struct TOwnerBack {
        std::atomic<const TRowOwner*>& O;
        ~TOwnerBack() { O = nullptr; }
    } ownerBack{FRowOwner};
    // A grid of the header alone gets its first data row; the empty first
    // row of a new grid is used (a row of its own from now on: an edit that
    // picked it while empty never acts on this measurement); otherwise one
    // row is appended.
    g.RecordingRow(g.RowCount() == 2 && g.Cells(1, 1).trimmed().isEmpty());
    if (KQGlobal && KQGlobal->UserMode == usrExpert)
        SetGridHeader();
    const int row = g.RowCount() - 1;
    const QString nr = QString::number(RecNr);
    g.SetCells(1, row, nr);
    g.SetFixedCols(4);
    g.SetRow(row);
    g.SetCells(0, row, RecordingTime(QDateTime::currentDateTime()));
    g.SetCells(1, row, nr);
    g.SetCells(2, row, Owner ? Owner->SampleId : edSampleId->Text());
    const int cell = Owner ? Owner->Cell : KQ6350Global ? KQ6350Global->ActCellToMeasure() : -1;
    const QString serial = KQ6350Global ? KQ6350Global->CellInfo(cell - 1).SerialNr : QString();
    g.SetCells(3, row, QStringLiteral("#%1:%2").arg(cell).arg(serial));
    const QFontMetrics fm(g.font());
    auto put = [&](int c, const QString& text) {
        g.SetCells(c, row, text);
        const int w = fm.horizontalAdvance(QLatin1Char(' ') + text + QLatin1Char(' '));
        if (w > g.ColWidths(c))
            g.SetColWidths(c, w);
    };
    if (KQGlobal && KQGlobal->MeasValList) {
        for (int c = g.FixedCols(); c < g.ColCount(); ++c) {
            const int idx = KQGlobal->GetMeasValueIdx(g.Cells(c, 0));
            if (idx < 0 || idx >= KQGlobal->MeasValList->Count())
                continue;
            const TMeasItem* item = KQGlobal->MeasValList->Item(idx);
            if (!item)
                continue;
            if (item->Idx == rlAmbientTemp && KQ6350Global) {
                double ambient = 0;
                if (TKQResultsExt* r = KQGlobal->CopyKQResults.get()) {
                    std::lock_guard<TKQResultsExt> l(*r);
                    ambient = r->Values.AmbientTemperature;
                }
                put(c, KQ6350Global->BoxValueText(KQ6350Global->TempToFahrenheid(ambient), rlAmbientTemp));
            } else {
                QString caption;
                int fs = 0, inv = 0;
                KQGlobal->GetMeasValue(caption, item->Idx, fs, inv);
                put(c, caption);
            }
        }
        if (g.ColCount() > 10 && KQ6350Global)
            put(10, KQ6350Global->BoxValueText(KQ6350Global->TempToFahrenheid(KQ6350Global->ActTemperature(
                                                   Owner ? Owner->Heat : KQ6350HeatFrame1->Selected())),
                                               rlInsulTemp));
    }
    ML->pnAnalysisLbl->setVisible(g.RowCount() > 2);
    g.AdjustWidths(true, true);
    g.GridToCopyStr();
    SaveRows();
    if (KQAnalysisChartFrame1->isVisible())
        KQAnalysisChartFrame1->FChart1->BuildSeries();
}

bool TKQ6350ManualFrame::TakeShownEntries()
{
    return TakeShownValues({edRefVoltage, edFrequency}, QStringLiteral("High voltage not switched on"));
}

bool TKQ6350ManualFrame::SetHVOn()
{
    if (!KQ6350Global)
        return false;
    return ManualSetHVOn(*KQ6350Global, edRefVoltage->Value());
}

void TKQ6350ManualFrame::SetHVOff()
{
    if (KQ6350Global)
        ManualSetHVOff(*KQ6350Global);
}

bool TKQ6350ManualFrame::IsHVOn() const
{
    const THVSource* hv = Source();
    return hv && hv->IsHVOn();
}

void TKQ6350ManualFrame::ResetAlarms()
{
    if (KQ6350Global)
        ManualResetAlarms(*KQ6350Global);
}

void TKQ6350ManualFrame::SetGridHeader()
{
    TFStringGrid& g = *ML->sgMeasData;
    static const char* const Titles[] = {"Time", "", "Sample", "Test Cell", "U rms", "Frequency", "DF (tan \u03b4)",
                                         "Cx", "Electrical Stress", "Permittivity", "Insulation Temperature",
                                         "Ambient Temperature", "Relative Humidity"};
    const bool wide = (KQGlobal && KQGlobal->UserMode == usrExpert) || g.ColCount() > 14;
    const int n = wide ? 15 : 13;
    if (g.ColCount() != n + 1)
        g.SetColCount(n + 1);
    for (int c = 0; c < 13; ++c)
        if (c != 1)
            g.SetCells(c, 0, QString::fromUtf8(Titles[c]));
    if (wide) {
        g.SetCells(13, 0, QStringLiteral("In rms"));
        g.SetCells(14, 0, QStringLiteral("Ix rms"));
    }
    g.SetCells(n, 0, QStringLiteral("Comment"));
    g.SetColWidths(1, -1);
    g.AdjustWidths(true, true);
    ML->pnAnalysisLbl->setVisible(g.RowCount() > 2);
}

void TKQ6350ManualFrame::SetColumnVisibility()
{
    TFStringGrid& g = *ML->sgMeasData;
    if (g.ColCount() < 9)
        return;
    g.SetColWidths(8, 1);
    g.SetColWidths(9, 1);
    const bool solid = KQ6350Global && KQ6350Global->HeatSourceConnected().Contains(htSolid);
    g.SetColWidths(3, solid ? -1 : 1);
}

void TKQ6350ManualFrame::InitChartSettings()
{
    TFChart& chart = *KQAnalysisChartFrame1->FChart1;
    if (TMQXML* doc = ML->Document())
        KQAnalysisChartFrame1->XMLInitSettings(doc->KQ().MeasData().ChildNode(QStringLiteral("Analysis")));
    chart.OnSelectionChange = [this](TComponent* s) { KQAnalysisChartFrame1FChart1SelectionChange(s); };
    chart.SetFStringGrid(ML->sgMeasData);
}

void TKQ6350ManualFrame::WMKQDocInit(TMessage&)
{
    InitDocument(true);
    // A new document ended the selection (New, Load, the data folder's new
    // start) without an olCellChanged: the next one is no deselection of the
    // cell chosen before it.
    if (KQ6350Global)
        FCellSeen = KQ6350Global->ActCellToMeasure();
}

void TKQ6350ManualFrame::InitDocument(bool NewDocument)
{
    TFStringGrid& g = *ML->sgMeasData;
    SetColumnVisibility();
    SetGridHeader();
    g.StartEmpty();
    g.SetFixedCols(2);
    TKQMeasDataFrame& d = *KQMeasDataFrame1;
    if (d.bnSelectDisp[4]) {
        d.bnSelectDisp[2]->SetState(0);
        d.bnSelectDisp[3]->SetState(10);
        d.bnSelectDisp[4]->SetState(d.bnSelectDisp[4]->StateMax());
        d.ApplyScopePlace();
        // Kept where a later read of the document finds them.
        d.KeepPositions();
    }
    d.VisibleDispCount = 4;
    ML->HideAnalyzerPageUnusedEntries();
    InitChartSettings();
    // Only a new document ends the heating's selection: a document read
    // without rows (a cell's document not recorded into yet) keeps the cell
    // it was opened for.
    if (NewDocument) {
        TMessage m{};
        m.Msg = wm_KQDocInit;
        KQ6350HeatFrame1->WMDocInit(m);
    }
    TMessage w{};
    w.Msg = wm_KQDocWrite;
    WMKQDocWrite(w);
}

void TKQ6350ManualFrame::WMKQDocWrite(TMessage&)
{
    TMQXML* doc = ML->Document();
    if (!doc)
        return;
    const XMLKQ::TXMLMeasDataType measData = doc->KQ().MeasData();
    // The whole table, also while a filter shows part of it.
    ML->WriteFullTable(measData.Grid());
    KQAnalysisChartFrame1->XMLStoreSettings(measData.ChildNode(QStringLiteral("Analysis")));
}

void TKQ6350ManualFrame::WMKQDocRead(TMessage& Msg)
{
    Loading = true;
    TFStringGrid& g = *ML->sgMeasData;
    TMQXML* doc = ML->Document();
    const TXMLNode measData = doc ? FindMeasData(*doc) : TXMLNode();
    TXMLNode grid;
    if (measData) {
        grid = measData.FindChild(QStringLiteral("TGrid"));
        if (!grid)
            grid = measData.FindChild(QStringLiteral("Grid"));
    }
    const bool hasGrid = grid && grid.FindChild(QStringLiteral("FixedRows"));
    if (ML->AnnouncedByThisList(Msg.LParam)) {
        // The page's own list announced an edit of these rows, which it
        // wrote into the document: the grid stays as shown (its filter too).
    } else if (hasGrid) {
        XMLKQ::TXMLMeasDataType(measData).Grid().XMLToGrid(g);
        g.GridToCopyStr();
    } else {
        InitDocument(false);
    }
    const TXMLNode analysis = measData ? measData.FindChild(QStringLiteral("Analysis")) : TXMLNode();
    if (analysis) {
        KQAnalysisChartFrame1->XMLLoadSettings(analysis);
    } else if (hasGrid) {
        // The rows read stay; only the chart's choices start anew.
        InitChartSettings();
        if (doc)
            KQAnalysisChartFrame1->XMLStoreSettings(doc->KQ().MeasData().ChildNode(QStringLiteral("Analysis")));
    }
    if (doc) {
        const QString id = TMQXML::GetChildStr(doc->DUTGeneral(), SSampleId);
        if (id != edSampleId->Text()) {
            edSampleId->SetText(id);
            edSampleIdChange();
        }
    }
    SetGridHeader();
    g.SetFixedCols(2);
    SetColumnVisibility();
    g.AdjustWidths(true, true);
    Loading = false;
}

void TKQ6350ManualFrame::edSampleIdChange()
{
    if (TMQXML* doc = ML->Document())
        TMQXML::SetChildStr(doc->DUTGeneral(), SSampleId, edSampleId->Text());
    if (TWinMsgList* bus = Bus())
        bus->PostNotifyAll(wm_KQDocRead, 0, 0);
}

void TKQ6350ManualFrame::WMSeqMessage(TMessage& Msg)
{
    KQ6350HeatFrame1->WMSeqMessage(Msg);
}

void TKQ6350ManualFrame::WndProc(TMessage& Msg)
{
    switch (Msg.Msg) {
    case wm_Calculated: WMCalculated(Msg); break;
    case wm_SettingsChanged:
        WMSettingsChanged(Msg);
        ML->WndProc(Msg);
        break;
    // The list's own messages; the page reads and writes its grid itself.
    case wm_LoadSettings:
    case wm_AdjustColWidths:
    case wm_LanguageChanged: ML->WndProc(Msg); break;
    case wm_KQDocRead: WMKQDocRead(Msg); break;
    case wm_KQDocWrite: WMKQDocWrite(Msg); break;
    case wm_KQDocInit: WMKQDocInit(Msg); break;
    case wm_StatusChanged: WMStatusChanged(Msg); break;
    case wm_StartupFinished: WMStartupFinished(Msg); break;
    case wm_SeqMessage: WMSeqMessage(Msg); break;
    case wm_NoiseCalculated:
    default: break;
    }
}

void TKQ6350ManualFrame::UpdateFields()
{
    THVSource* hv = Source();
    const QScopedValueRollback<bool> l(Loading, true);
    if (KQGlobal) {
        edFrequency->SetMax(KQGlobal->Settings.MaxFrequency);
        edFrequency->SetMin(KQGlobal->Settings.MinFrequency);
        edRefVoltage->SetMax(KQGlobal->MaxSystemACVoltage());
    }
    // A settings message may come while the operator types: HV ON takes
    // the typed text, or refuses it with a word.
    if (hv) {
        edRefVoltage->RefreshValue(hv->RefACVoltage());
        edFrequency->RefreshValue(hv->RefFrequency());
    }
}

void TKQ6350ManualFrame::ApplyRefVoltage()
{
    const QScopedValueRollback<bool> l(Loading, true);
    if (THVSource* hv = Source())
        hv->SetRefACVoltage(edRefVoltage->Value());
}

void TKQ6350ManualFrame::edRefVoltageChange()
{
    if (Loading)
        return;
    if (std::fabs(edRefVoltage->Value()) > CellVoltageLimit
        && MessageDlg(VoltageQuestion, mtConfirmation, mbYesNo) != mrYes) {
        const QScopedValueRollback<bool> l(Loading, true);
        if (THVSource* hv = Source())
            edRefVoltage->SetValue(hv->RefACVoltage());
        return;
    }
    ApplyRefVoltage();
}

void TKQ6350ManualFrame::edFrequencyChange()
{
    if (THVSource* hv = Source())
        hv->SetRefFrequency(edFrequency->Value());
    StoreSettings();
}

void TKQ6350ManualFrame::bnToolsClick()
{
    ML->PageToolsClick(bnTools->State());
}

void TKQ6350ManualFrame::MLbnToolsClick(TComponent* Sender)
{
    ML->bnToolsClick(Sender);
}

TAlignment TKQ6350ManualFrame::MLsgMeasDataGetAlignment(int ACol, int ARow) const
{
    ML->sgMeasDataGetAlignment(ACol, ARow);
    return taCenter;
}

void TKQ6350ManualFrame::KQ6350HeatFrame1Click(TComponent*)
{
    KQ6350HeatFrame1->FrameClick();
}

void TKQ6350ManualFrame::KQAnalysisChartFrame1FChart1SelectionChange(TComponent*)
{
    if (Loading || !KQ6350Global || KQ6350Global->ActCellToMeasure() < 0)
        return;
    StoreSettings();
    TMessage m{};
    m.Msg = wm_KQDocWrite;
    m.WParam = 8;
    WMKQDocWrite(m);
}

void TKQ6350ManualFrame::LoadSettings()
{
    KQ6350HeatFrame1->LoadSettings();
    if (!KQWinCFGFileName.isEmpty())
        KQAnalysisChartFrame1->LoadSettings(KQWinCFGFileName);
    Loading = false;
}

void TKQ6350ManualFrame::StoreSettings()
{
    if (KQ6350Global)
        KQ6350Global->StoreSettings();
    if (!KQWinCFGFileName.isEmpty())
        KQAnalysisChartFrame1->StoreSettings(KQWinCFGFileName);
}

void TKQ6350ManualFrame::StartNewTestDocument()
{
    TWinMsgList* bus = Bus();
    if (!bus)
        return;
    // Rows in "New Test.xml" (recorded into this run's new test, or left by
    // an earlier run) are kept under a name of their own before the new test
    // is saved there; when they cannot be, the open document stays.
    const QString folder = IncludeTrailingSlash(DataPath);
    const QString extension = QStringLiteral(".xml");
    // Changes of the open document that its automatic saves could not write
    // are saved first; when they still cannot be (the saver says why), it
    // stays open with its rows.
    if (TMQXML* doc = ML->Document(); doc && doc->IsModified &&
                                      !DocumentWritten(bus->SendNotifyAll(wm_KQDocSave, 2, 0)))
        return;
    if (!KeepEarlierNewTest(folder, extension, SNewTestNotStarted, Interpreter488().RemoteFlag.load()))
        return;
    bus->PostNotifyAll(wm_KQDocInit, 0, 0);
    bus->SendNotifyAll(wm_KQDocWrite, 24, 0);
    bus->SendNotifyAll(wm_KQDocInit, 0, 0);
    if (TMQXML* doc = ML->Document())
        doc->SetFileName(folder + KQNewTestName + extension);
    bus->SendNotifyAll(wm_KQDocSave, 9, 0);
}

void TKQ6350ManualFrame::WMSettingsChanged(TMessage& Msg)
{
    TFStringGrid& g = *ML->sgMeasData;
    const int left = g.LeftCol();
    KQMeasDataFrame1->NoScope = false;
    KQ6350HeatFrame1->WMSettingsChanged(Msg);
    UpdateFields();
    // A document opened from the history may have ended the selection: that
    // is no deselection of the document now open.
    if (Msg.WParam == olFileLoaded && KQ6350Global)
        FCellSeen = KQ6350Global->ActCellToMeasure();
    // A deselected cell: its document gives way to a new test. Other senders
    // of olCellChanged (the end of a start, a unit switch) keep the open
    // document, also one loaded with no cell selected.
    if (Msg.WParam == olCellChanged && KQ6350Global) {
        const int32_t cell = KQ6350Global->ActCellToMeasure();
        const bool deselected = cell == -1 && FCellSeen != -1;
        FCellSeen = cell;
        // A run that records into the open document (a sequence, a DC
        // test, a voltage under its owner) keeps it: its later rows stay
        // with its earlier ones.
        const bool runRecords = KQ6350Global->IsSequenceRunning() || KQ6350Global->VoltageApplied();
        if (deselected && !runRecords)
            if (TMQXML* doc = ML->Document(); doc && !doc->FileName().contains(KQNewTestName))
                StartNewTestDocument();
    }
    if (Msg.LParam == lpUserModeChanged)
        SetGridHeader();
    g.SetLeftCol(std::min(left, std::max(g.FixedCols(), g.ColCount() - 1)));
}

void TKQ6350ManualFrame::WMStatusChanged(TMessage& Msg)
{
    if (Msg.WParam == olStatus || Msg.WParam == olHeatingSourceConnected) {
        // A run's step (its DoHeat) checks on the run's road: no question,
        // no modal box.
        if (Msg.WParam == olHeatingSourceConnected && KQ6350Global)
            KQ6350Global->RecheckCellSelection(Msg.LParam == lpBySequence);
        KQ6350HeatFrame1->EnableAll(!IsHVOn());
    } else if (Msg.WParam == olStartSequence) {
        ResetAlarms();
        // A run starts a new series: the page's one series break.
        const QScopedValueRollback<bool> l(Loading, true);
        NewSerie();
    }
    KQ6350HeatFrame1->WMStatusChanged(Msg);
    KQMeasDataFrame1->PaintScope();
}

void TKQ6350ManualFrame::WMCalculated(TMessage&)
{
    if (!KQ6350Global || !KQGlobal)
        return;
    T63xxDeviceAbstract* dev = MeasDevice;
    const bool ranging = dev && dev->IsRanging();
    if (!ranging) {
        double u = 0;
        if (TKQResultsExt* r = KQGlobal->CopyKQResults.get()) {
            std::lock_guard<TKQResultsExt> g(*r);
            u = r->Values.UEff;
        }
        KQ6350Global->Update(u);
    }
    // No regulation step on a range change or an overflow: the box poll alone.
    if (ranging || KQGlobal->IsOverflow())
        KQ6350Global->Update(-1);
}

void TKQ6350ManualFrame::WMStartupFinished(TMessage&)
{
    ML->SetUpAnalyzerPageTools();
    if (KQGlobal) {
        KQGlobal->OnGetMeasValue = [this](QString& c, TMeasValues q, int& fs, int& inv) {
            return GetManualMeasValue(c, q, fs, inv);
        };
        FFormatterInstalled = true;
    }
    LoadSettings();
    edSampleId->SetText(QString());
    // A run starts at 0 V whatever the settings hold: the field's change
    // handler takes the value to the source; set it there too when the
    // field already showed 0.
    edRefVoltage->SetValue(0);
    ApplyRefVoltage();
    KQAnalysisChartFrame1->FChart1->DefaultSerieOrder = loAscending;
}
