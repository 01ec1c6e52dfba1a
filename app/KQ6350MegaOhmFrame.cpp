#include "app/KQ6350MegaOhmFrame.h"
#include "app/KQDocInit.h"

#include "app/KQCountDown.h"
#include "app/KQHeatingSelector.h"
#include "app/core/KQ6350Globals.h"
#include "app/core/KQ6350Limits.h"
#include "app/core/KQ6350Manual.h"
#include "app/core/KQSeqFunctions.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/NumLabel.h"
#include "controls/gui/PanelButton.h"
#include "core/Format.h"
#include "core/KQConsts.h"
#include "core/LogFile.h"
#include "core/SIFormats.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "links/CommIFaceRS232.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "sequences/HVOwner.h"
#include "views/KQAnalysisChart.h"
#include "views/KQMeasLists.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QScopedValueRollback>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <mutex>

// ---- rules ---------------------------------------------------------------------

namespace {

// The polarity of the outputs (the reference's sign), turned round by a
// value that carries a sign of its own: the value's size follows it.
QString SignOf(double RefVoltage, double Value)
{
    return (RefVoltage < 0) != (Value < 0) ? QStringLiteral("- ") : QStringLiteral("+ ");
}

// Whole seconds, the nearest (halves to even), never below 0.
int WholeSeconds(double Seconds)
{
    if (!std::isfinite(Seconds) || Seconds <= 0)
        return 0;
    return int(std::min(std::nearbyint(Seconds), 86399.0));
}

}  // namespace

namespace {

// The text of a value, or of the bound of an over-range mark after Mark,
// else "--".
template <typename TText>
QString DCValueText(double Value, double Bound, const QString& Mark, TText Text)
{
    if (std::isfinite(Value))
        return Text(Value);
    if (std::isfinite(Bound)) {
        const QString bound = Text(Bound);
        return bound == QStringLiteral("--") ? bound : Mark + bound;
    }
    return QStringLiteral("--");
}

const QString SAbove = QStringLiteral("> ");

}  // namespace

QString DCVoltageText(double RefVoltage, double Voltage, double Above)
{
    return DCValueText(Voltage, Above, SAbove, [&](double v) {
        const double size = std::fabs(v);
        return SignOf(RefVoltage, v) + FloatToStrMode(0, DigitsForAccuracy(3, size, 0.005), 3, size, 1, true) +
               QStringLiteral("V");
    });
}

QString DCCurrentText(double Current, double Below)
{
    return DCValueText(Current, Below, QStringLiteral("< "),
                       [](double i) { return FloatToStrMode(0, 0, 3, i, 1, true) + QStringLiteral("A"); });
}

double DCResistivity(double Resistance, bool Solid, double PlateDistanceMm, double CellConst)
{
    if (Solid) {
        // No plates apart: no geometry to relate the resistance to.
        if (std::fabs(PlateDistanceMm) <= 1e-12)
            return std::nan("");
        return Resistance * 0.002002962 / (PlateDistanceMm / 1000);
    }
    // A cell without its empty capacitance has no cell constant: a
    // resistivity of 0 would read as a short circuit.
    if (!(CellConst > 0))
        return std::nan("");
    return Resistance * CellConst;
}

double DCShownResistivity(double Resistance, bool Solid, double PlateDistanceMm, double CellConst)
{
    if (!std::isfinite(Resistance) || Resistance > DCInvalidResistance)
        return std::nan("");
    const double rho = DCResistivity(Resistance, Solid, PlateDistanceMm, CellConst);
    return std::isfinite(rho) ? rho : std::nan("");
}

QString DCResistivityText(double Resistance, bool Solid, double PlateDistanceMm, double CellConst, double Above)
{
    return DCValueText(Resistance, Above, SAbove, [&](double r) {
        if (r > DCInvalidResistance)
            return QStringLiteral("INV");
        const double rho = DCShownResistivity(r, Solid, PlateDistanceMm, CellConst);
        if (!std::isfinite(rho))
            return QStringLiteral("--");
        return FloatToStrMode(0, 2, 3, rho, 1, false) + QString::fromUtf8("\u03a9") + QStringLiteral("m");
    });
}

QString DCStressText(double RefVoltage, double StressVPerMm, double Above)
{
    return DCValueText(StressVPerMm, Above, SAbove, [&](double s) {
        return SignOf(RefVoltage, s) + FloatToStrMode(0, 3, 2, std::fabs(s) * 0.001, 1, false) +
               QStringLiteral(" kV/mm");
    });
}

TDCShownReading DCShowReading(const TDCReadingIn& In)
{
    const double none = std::nan("");
    const double r = In.Resistance;
    // Beyond the range or over it: the current is below what the bound lets
    // through, whatever voltage was read.
    const bool beyond = r > DCInvalidResistance;
    const bool bounded = beyond || std::isfinite(In.ResistanceAbove);
    TDCShownReading s;
    if (std::isfinite(In.Current) && std::fabs(In.Current) > DCTripCurrent)
        s.Trip = TDCTrip::Current;
    else if (MetrelShortResistance(In.RefVoltage, r))
        s.Trip = TDCTrip::Short;
    else if (!std::isfinite(In.Current) && !bounded)
        s.Trip = TDCTrip::NoCurrent;
    const double current = s.Trip == TDCTrip::Short || beyond ? none : In.Current;
    const double below = std::isfinite(r) ? none : std::fabs(In.Voltage) / In.ResistanceAbove;
    s.Voltage = DCVoltageText(In.RefVoltage, In.Voltage, In.VoltageAbove);
    s.Current = DCCurrentText(current, below);
    s.Resistivity = DCResistivityText(r, In.Solid, In.PlateDistanceMm, In.CellConst, In.ResistanceAbove);
    s.Values = {std::isfinite(In.Voltage) ? In.Voltage : none, std::isfinite(current) ? current : none,
                DCShownResistivity(r, In.Solid, In.PlateDistanceMm, In.CellConst)};
    return s;
}

double DCCellConst(double C_Air)
{
    return C_Air * 0.113 * 1e12;
}

bool MetrelMeasuring(TMetrelStates State)
{
    return State == mtSetStop || State == mtWaitStopped || State == mtMeasure;
}

bool DCAllowTest(const TDCAllowInputs& In)
{
    switch (In.TesterState) {
    case mtIsPowerOn:
    case mtMeasure:
    case mtMeasureFailed:
    case mtTestDone: break;
    default: return false;
    }
    if (In.Stopping || In.ActSelectHeating == htNone)
        return false;
    if (In.Selected == htNone && In.ActSelectHeating != htSolid)
        return false;
    if (In.ActCellToMeasure == -1 && In.Selected != htSolid && In.ActSelectHeating != htSolid)
        return false;
    return In.BoxPresent && !In.Emergency && !In.Interlock1 && !In.Interlock2;
}

// ---- the page -------------------------------------------------------------------

namespace {

TWinMsgList* DCBus()
{
    return KQGlobal ? KQGlobal->WinMsgList.load() : nullptr;
}

TKQ6351Device* DCBox()
{
    return KQ6350Global ? KQ6350Global->KQ6351Device1 : nullptr;
}

// The document's DC grid and chart choices (nothing is created).
const QString SDCGridPath = QStringLiteral("XML6351/DCResistivity/MeasData/Grid");
const QString SDCMeasDataPath = QStringLiteral("XML6351/DCResistivity/MeasData");
const QString SDCSampleId = QStringLiteral("SampleId");

XML6351::TXMLMeasDataType DCMeasData(TMQXML& Doc)
{
    return Doc.XML6351().DCResistivity().MeasData();
}

void ClearRow(TFStringGrid& g, int Row)
{
    for (int c = 0; c < g.ColCount(); ++c)
        g.SetCells(c, Row, QString());
}

void AppendEmptyRow(TFStringGrid& g)
{
    g.SetRowCount(g.RowCount() + 1);
    ClearRow(g, g.RowCount() - 1);
}

TNumLabel* MakeReading(TKQ6350MegaOhmFrame* Owner, QWidget* Parent, const char* Name, int PointSize)
{
    auto* l = new TNumLabel(Owner, Parent);
    l->SetName(QString::fromLatin1(Name));
    l->setObjectName(QString::fromLatin1(Name));
    l->SetAlignment(taRightJustify);
    l->SetAlignVert(vtCenter);
    l->SetColorHighLight(clLime);
    l->SetColorBackLight(clLime);
    l->SetBackStrLen(0);
    QFont f = l->font();
    f.setPointSize(PointSize);
    f.setBold(true);
    l->setFont(f);
    l->setMinimumHeight(PointSize * 2 + 6);
    l->SetCaption(TKQ6350MegaOhmFrame::NoReading);
    return l;
}

QLabel* MakeCaption(const QString& Text, QWidget* Parent, const char* Name)
{
    auto* l = new QLabel(Text, Parent);
    l->setObjectName(QString::fromLatin1(Name));
    return l;
}

}  // namespace

TKQ6350MegaOhmFrame::TKQ6350MegaOhmFrame(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    SetName(QStringLiteral("KQ6350MegaOhmFrame1"));
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(2);

    // On top the heating strip, beside it the sample, the voltage and the
    // tester's state; below them the two times and the readings; the
    // results list fills the rest.
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(4);
    KQ6350HeatFrame1 = new TKQ6350HeatFrame(this, this);
    KQ6350HeatFrame1->SetName(QStringLiteral("KQ6350HeatFrame1"));
    KQ6350HeatFrame1->setObjectName(QStringLiteral("KQ6350HeatFrame1"));
    KQ6350HeatFrame1->Seams.DCTestRunning = [this] { return TestRunning(); };
    KQ6350HeatFrame1->Seams.DCShorting = [this] { return IsShorting(); };
    top->addWidget(KQ6350HeatFrame1, 0, Qt::AlignTop);

    pnInput = new QWidget(this);
    pnInput->setObjectName(QStringLiteral("pnInput"));
    auto* input = new QGridLayout(pnInput);
    input->setContentsMargins(6, 0, 6, 0);
    input->setVerticalSpacing(1);
    lbSampleId = MakeCaption(QStringLiteral("Sample Identifier"), pnInput, "lbSampleId");
    edSampleId = new TAscEdit(this, pnInput);
    edSampleId->SetName(QStringLiteral("edSampleId"));
    edSampleId->setObjectName(QStringLiteral("edSampleId"));
    edSampleId->SectionName = QStringLiteral("edSampleId");
    edSampleId->SetHint(QStringLiteral("Please Enter Text for \"Sample Identifier\""));
    lbRefVoltage = MakeCaption(QStringLiteral("Set &Voltage"), pnInput, "lbRefVoltage");
    edRefVoltage6351 = new TNumEdit(this, pnInput);
    edRefVoltage6351->SetName(QStringLiteral("edRefVoltage6351"));
    edRefVoltage6351->setObjectName(QStringLiteral("edRefVoltage6351"));
    edRefVoltage6351->SetUnitStr(QStringLiteral("V"));
    edRefVoltage6351->SetLabelStr(QStringLiteral("Voltage"));
    edRefVoltage6351->SetNumLen(6);
    edRefVoltage6351->SetFracLen(3);
    edRefVoltage6351->SetKillZeros(true);
    edRefVoltage6351->WithCheckLimits = true;
    edRefVoltage6351->SetMin(-2250);
    edRefVoltage6351->SetMax(2250);
    edRefVoltage6351->SetValue(0);
    lbRefVoltage->setBuddy(edRefVoltage6351);
    lbMetrelStatus = MakeCaption(QString(), pnInput, "lbMetrelStatus");
    lbMetrelStatus->setAlignment(Qt::AlignCenter);
    lbMetrelStatus->setFrameShape(QFrame::Panel);
    lbMetrelStatus->setFrameShadow(QFrame::Sunken);
    lbMetrelStatus->setMinimumHeight(22);
    bnTools = new TPanelButton(this, pnInput);
    bnTools->SetName(QStringLiteral("bnTools"));
    bnTools->hide();
    input->addWidget(lbSampleId, 0, 0);
    input->addWidget(edSampleId, 1, 0);
    input->addWidget(lbRefVoltage, 2, 0);
    input->addWidget(edRefVoltage6351, 3, 0);
    input->addWidget(lbMetrelStatus, 4, 0);
    input->setRowMinimumHeight(4, 26);
    input->setRowStretch(5, 1);
    top->addWidget(pnInput, 1);
    main->addLayout(top);

    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(4, 0, 0, 0);
    middle->setSpacing(6);
    auto timerColumn = [&](QLabel*& Caption, const char* CaptionName, const QString& Text, TTimerFrame*& Frame,
                           const char* Name) {
        auto* column = new QVBoxLayout;
        column->setSpacing(0);
        Caption = MakeCaption(Text, this, CaptionName);
        Frame = new TTimerFrame(this, this);
        Frame->SetName(QString::fromLatin1(Name));
        Frame->setObjectName(QString::fromLatin1(Name));
        Frame->setMaximumWidth(190);
        column->addWidget(Caption);
        column->addWidget(Frame);
        column->addStretch(1);
        middle->addLayout(column);
    };
    timerColumn(lbMeasuringTime, "lbMeasuringTime", QStringLiteral("Measuring Time"), tfMeasuringTime,
                "tfMeasuringTime");
    timerColumn(lbShorting, "lbShorting", QStringLiteral("Shorting Time"), tfShorting, "tfShorting");

    pnValues = new QWidget(this);
    pnValues->setObjectName(QStringLiteral("pnValues"));
    auto* values = new QGridLayout(pnValues);
    values->setContentsMargins(2, 0, 2, 0);
    values->setHorizontalSpacing(4);
    values->setVerticalSpacing(0);
    lbDCVoltage = MakeCaption(QStringLiteral("DC Voltage"), pnValues, "lbDCVoltage");
    stDCVoltage = MakeReading(this, pnValues, "stDCVoltage", 13);
    lbDCCurrent = MakeCaption(QStringLiteral("DC Current"), pnValues, "lbDCCurrent");
    stDCCurrent = MakeReading(this, pnValues, "stDCCurrent", 13);
    bnResistance = new TPanelButton(this, pnValues);
    bnResistance->SetName(QStringLiteral("bnResistance"));
    bnResistance->setObjectName(QStringLiteral("bnResistance"));
    SetupStates(bnResistance, {QStringLiteral("\"Resistivity\",-1"), QStringLiteral("\"Resistivity\",-1")}, 0, 0, 0);
    bnResistance->setFocusPolicy(Qt::NoFocus);
    bnResistance->setFixedHeight(20);
    stResistivity = MakeReading(this, pnValues, "stResistivity", 16);
    lbAmbTemp = MakeCaption(QStringLiteral("Amb. Temp."), pnValues, "lbAmbTemp");
    stAmbTemp = MakeReading(this, pnValues, "stAmbTemp", 10);
    lbRelHum = MakeCaption(QStringLiteral("Rel. Humidity"), pnValues, "lbRelHum");
    stRelHum = MakeReading(this, pnValues, "stRelHum", 10);
    values->addWidget(lbDCVoltage, 0, 0);
    values->addWidget(lbDCCurrent, 0, 1);
    values->addWidget(stDCVoltage, 1, 0);
    values->addWidget(stDCCurrent, 1, 1);
    values->addWidget(bnResistance, 2, 0, 1, 2);
    values->addWidget(stResistivity, 3, 0, 1, 2);
    values->addWidget(lbAmbTemp, 0, 2);
    values->addWidget(stAmbTemp, 1, 2);
    values->addWidget(lbRelHum, 2, 2);
    values->addWidget(stRelHum, 3, 2);
    values->setColumnStretch(0, 3);
    values->setColumnStretch(1, 3);
    values->setColumnStretch(2, 2);
    middle->addWidget(pnValues, 1);
    main->addLayout(middle);

    ML = new TKQMeasList(this, this);
    ML->SetName(QStringLiteral("ML"));
    ML->setObjectName(QStringLiteral("ML"));
    // The list's own tools button stays hidden: F5 is the page's tools key.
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
    {
        const TFStringGrid& g = *ML->sgMeasData;
        const int line = g.DefaultRowHeight() + g.GridLineWidth();
        ML->setMinimumHeight(4 + ML->pnMeasurementsLbl->maximumHeight() + (MinListRows + 1) * line +
                             style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    }
    BuildMeasDataTitles(ML->sgMeasData);

    // The tester on its serial link, with the form's link settings.
    RS232Device1 = new TRS232Device(this);
    RS232Device1->SetName(QStringLiteral("RS232Device1"));
    RS232Device1->SetComPort(rsCOM6);
    RS232Device1->SetBaudRate(19200);
    RS232Device1->SetParity(rsNone);
    RS232Device1->SetDataBits(8);
    RS232Device1->SetStopBits(1);
    RS232Device1->SetProtocol(rsNoProtocol);
    RS232Device1->SetEOS(eosCRLF);
    RS232Device1->SetTimeOut(200);
    Metrel = new TMetrelMegaOhm(this);
    Metrel->SetName(QStringLiteral("Metrel"));
    Metrel->SetSimulation(KQ6350Global && KQ6350Global->SimMetrel());
    Metrel->SetRS232Dev(RS232Device1);
    if (KQ6350Global) {
        KQ6350Global->SetMetrel(Metrel);
        Metrel->SetDbg(KQ6350Global->DbgMetrel());
    }
    LoadSettings();
    if (!Metrel->IsPresent())
        Metrel->Open();
    Metrel->OnStatusChanged = [this](TComponent*, TMetrelStates o, TMetrelStates n) { MetrelStatusChanged(o, n); };
    Metrel->OnNewMeasAvail = [this](TComponent*) { MetrelNewMeasAvail(); };
    lbMetrelStatus->setText(QString::fromLatin1(MetrelStateNames[Metrel->State()]));

    edSampleId->OnChange = [this](TComponent*) { edSampleIdChange(); };
    edRefVoltage6351->OnChange = [this] { edRefVoltage6351Change(); };
    // The end of the countdown always ends the shorting (the DC outputs go off).
    tfShorting->OnTimerFinished = [this](TComponent*) { tfShortingTimerFinished(); };
    ML->OnRecord = [] {};  // the page records the tester's readings only
    ML->bnTools->OnClick = [this](TComponent* s) { MLbnToolsClick(s); };
    // The list's own changes write the DC grid, never the C tan delta grid.
    ML->OnSaveFromXML = [this](TComponent* s) { ChartSelectionChange(s); };
    FHandle = AllocateHWnd(this, [this](TMessage& m) { WndProc(m); });
    ClearMeasVal();
}

TKQ6350MegaOhmFrame::~TKQ6350MegaOhmFrame()
{
    DeallocateHWnd(FHandle);
    FHandle = 0;
    KQAnalysisChartFrame1->FChart1->OnSelectionChange = nullptr;
    ML->OnSaveFromXML = nullptr;
    tfShorting->OnTimerFinished = nullptr;
    if (Metrel) {
        Metrel->OnStatusChanged = nullptr;
        Metrel->OnNewMeasAvail = nullptr;
        if (KQ6350Global && KQ6350Global->Metrel() == Metrel)
            KQ6350Global->SetMetrel(nullptr);
        // The tester powers off (its wait runs events) while the page is whole.
        delete Metrel;
        Metrel = nullptr;
    }
}

// ---- measurement ------------------------------------------------------------------

void TKQ6350MegaOhmFrame::PostKeysRefresh()
{
    if (TWinMsgList* bus = DCBus())
        bus->PostNotifyAll(wm_StatusChanged, olMegaOhm, 0);
}

bool TKQ6350MegaOhmFrame::TakeShownEntries()
{
    return TakeShownValues({edRefVoltage6351}, QStringLiteral("DC test not started"));
}

bool TKQ6350MegaOhmFrame::StartTest()
{
    const TKQ6350Global* D = KQ6350Global;
    return D ? StartTest(D->ActSelectHeating(), D->ActCellToMeasure()) : StartTest(htNone, -1);
}

bool TKQ6350MegaOhmFrame::StartTest(THeatings Heat, int Cell)
{
    TKQ6350Global* D = KQ6350Global;
    const THeatings heat = Heat;
    // One user of the DC outputs at a time: never a test over a shorting or
    // a second test, and only with the test heating's owner mark; nothing
    // while the box forbids a voltage.
    if (!D || !Metrel || FTesting || IsShorting() || TestRunning() || heat < htLiquid1 || heat > htSolid ||
        !D->HVSwitchOnRefusal().isEmpty()) {
        PostKeysRefresh();
        return false;
    }
    // The field's voltage within the test heating's own range, whatever set
    // it (typed, left from another heating's selection, a run): else no test.
    if (const QString why = DCVoltageRefusal(heat, edRefVoltage6351->Value(), SeqHeatingName(heat));
        !why.isEmpty()) {
        const QString text = QStringLiteral("DC test not started.\r\n") + why + QLatin1Char('.');
        WriteProgramLog(text);
        MessageDlgUnasked(text, mtWarning, mbOK);
        PostKeysRefresh();
        return false;
    }
    if (!HoldOrAcquireHVOwner(heat)) {
        PostKeysRefresh();
        return false;
    }
    FTestHeat = heat;
    FTestCell = Cell;
    FTestSampleSet = false;
    FCutReason.clear();
    FTestDone = false;
    FTestCut[heat].clear();
    ResetAlarms();
    D->SetIsDCTesting(true);
    FTesting = true;
    FRowsRecorded = false;
    // A test outside a run starts a new series.
    if (!D->IsSequenceRunning())
        NewSerie();
    KQ6350HeatFrame1->EnableAll(false);
    tfMeasuringTime->SetTimerEnabled(false);
    if (tfMeasuringTime->TimeSeconds() < Metrel->MinMeasuringTime())
        tfMeasuringTime->SetTimeSeconds(WholeSeconds(Metrel->MinMeasuringTime()));
    Metrel->SetMeasuringTime(tfMeasuringTime->TimeSeconds());
    Metrel->SetDCRefVoltage(edRefVoltage6351->Value());
    if (TKQ6351Device* box = DCBox()) {
        box->SetPowerLED(false);
        const bool positive = Metrel->DCRefVoltage() >= 0;
        box->SetDCPositive(positive);
        box->SetDCNegative(!positive);
        box->SetHVLeds(heat, true);
    }
    ClearMeasVal();
    Metrel->StartMeasurement();
    tfShorting->SetTimerEnabled(false);
    edRefVoltage6351->setEnabled(false);
    StoreSettings();
    return true;
}

void TKQ6350MegaOhmFrame::StopTest()
{
    TKQ6350Global* D = KQ6350Global;
    // Nothing to end, or the end is under way.
    if (!D || !Metrel || !FTesting || FStopping)
        return;
    if (TKQ6351Device* box = DCBox())
        box->SetHVLeds(FTestHeat, false);
    if (MetrelMeasuring(Metrel->State())) {
        // The tester reports the end of its test, which calls StopTest again;
        // its voltage may be on until then, and the owner mark stays.
        Metrel->Stop();
        return;
    }
    const QScopedValueRollback<bool> stopping(FStopping, true);
    // A test the tester did not finish was cut: why, for its heating.
    if (FTestHeat >= htLiquid1 && FTestHeat <= htSolid)
        FTestCut[FTestHeat] =
            FTestDone ? QString()
            : !FCutReason.isEmpty()
                ? FCutReason
                : QStringLiteral("DC tester: %1").arg(QString::fromLatin1(MetrelStateNames[Metrel->State()]));
    DelayMs(1000);
    // The whole table, also while a filter shows part of it.
    if (TMQXML* doc = ML->Document())
        ML->WriteFullTable(DCMeasData(*doc).Grid());
    if (TKQ6351Device* box = DCBox()) {
        box->SetPowerLED(true);
        box->SetDCPositive(false);
        box->SetDCNegative(false);
    }
    if (!FTestDone && !FCutReason.isEmpty())
        LogSwitchedOffFor(FCutReason, QStringLiteral("the DC test"));
    if (THVSource* hv = D->HVSource())
        hv->SetHVOff(true);
    // The DC side is in use until here: a switch-off of the C tan delta
    // voltage meanwhile leaves the test's mark alone.
    D->SetIsDCTesting(false);
    if (FRowsRecorded) {
        FRowsRecorded = false;
        if (TWinMsgList* bus = DCBus())
            bus->SendNotifyAll(wm_KQDocSave, 2, 0);
    }
    // Outputs off and rows saved: another heating may take the mark now.
    ReleaseHVOwner(FTestHeat);
    KQ6350HeatFrame1->EnableAll(true);
    tfShorting->SetTimerEnabled(true);
    tfMeasuringTime->SetTimerEnabled(true);
    edRefVoltage6351->setEnabled(true);
    tfMeasuringTime->SetTimeSeconds(WholeSeconds(Metrel->MeasuringTime()));
    FTesting = false;
    PostKeysRefresh();
}

void TKQ6350MegaOhmFrame::CutTest(const QString& Reason)
{
    if (!FTesting)
        return;
    if (FCutReason.isEmpty() && !FTestDone)
        FCutReason = Reason;
    StopTest();
}

QString TKQ6350MegaOhmFrame::TestCut(THeatings Heat) const
{
    if (Heat < htLiquid1 || Heat > htSolid || TestOf(Heat))
        return QString();
    return FTestCut[Heat];
}

void TKQ6350MegaOhmFrame::SwitchDCOff()
{
    if (TKQ6351Device* box = DCBox()) {
        box->SetDCPositive(false);
        box->SetDCNegative(false);
        box->SetPowerLED(true);
        box->SetHVLeds(FTestHeat, false);
    }
}

bool TKQ6350MegaOhmFrame::StartShorting()
{
    TKQ6350Global* D = KQ6350Global;
    const THeatings heat = D ? D->ActSelectHeating() : htNone;
    // Both outputs on while the tester holds its voltage would short it;
    // nothing while the box forbids a voltage.
    if (!D || FTesting || IsShorting() || TestRunning() || heat < htLiquid1 || heat > htSolid ||
        !D->HVSwitchOnRefusal().isEmpty() || !HoldOrAcquireHVOwner(heat)) {
        PostKeysRefresh();
        return false;
    }
    FShortingHeat = heat;
    FShortingCut[heat].clear();
    FShortingTime = tfShorting->TimeSeconds();
    D->SetIsDCTesting(true);
    StoreSettings();
    ClearMeasVal();
    D->SetIsDCShorting(true);
    KQ6350HeatFrame1->EnableAll(false);
    if (TKQ6351Device* box = DCBox()) {
        box->SetDCPositive(true);
        box->SetDCNegative(true);
        box->SetPowerLED(false);
        box->SetHVLeds(heat, true);
    }
    tfShorting->Start();
    return true;
}

void TKQ6350MegaOhmFrame::StopShorting()
{
    TKQ6350Global* D = KQ6350Global;
    // A running measurement keeps its outputs and its mark.
    if (!D || (FTesting && !IsShorting()))
        return;
    const THeatings heat = IsShorting() ? FShortingHeat : D->ActSelectHeating();
    TKQ6351Device* box = DCBox();
    if (box)
        box->SetHVLeds(heat, false);
    KQ6350HeatFrame1->EnableAll(true);
    D->SetIsDCTesting(false);
    if (box)
        box->SetPowerLED(true);
    D->SetIsDCShorting(false);
    tfShorting->Stop();
    if (box) {
        box->SetDCPositive(false);
        box->SetDCNegative(false);
    }
    // Once both outputs are off.
    ReleaseHVOwner(heat);
}

void TKQ6350MegaOhmFrame::CutShorting(const QString& Reason)
{
    if (!IsShorting())
        return;
    if (FShortingHeat >= htLiquid1 && FShortingHeat <= htSolid)
        FShortingCut[FShortingHeat] = Reason.isEmpty() ? QStringLiteral("switched off") : Reason;
    StopShorting();
}

QString TKQ6350MegaOhmFrame::ShortingCut(THeatings Heat) const
{
    if (Heat < htLiquid1 || Heat > htSolid || (IsShorting() && FShortingHeat == Heat))
        return QString();
    return FShortingCut[Heat];
}

void TKQ6350MegaOhmFrame::tfShortingTimerFinished()
{
    StopShorting();
    if (TWinMsgList* bus = DCBus())
        bus->PostNotifyAll(wm_StatusChanged, olMegaOhm, 0);
}

bool TKQ6350MegaOhmFrame::TestRunning() const
{
    return Metrel && MetrelMeasuring(Metrel->State());
}

bool TKQ6350MegaOhmFrame::IsShorting() const
{
    return tfShorting->IsRunning();
}

bool TKQ6350MegaOhmFrame::AllowTest() const
{
    TDCAllowInputs in;
    in.TesterState = Metrel ? Metrel->State() : mtInit;
    in.Selected = KQ6350HeatFrame1->Selected();
    in.Stopping = FStopping;
    if (TKQ6350Global* D = KQ6350Global) {
        in.ActSelectHeating = D->ActSelectHeating();
        in.ActCellToMeasure = D->ActCellToMeasure();
    }
    if (const TKQ6351Device* box = DCBox()) {
        in.BoxPresent = true;
        in.Emergency = box->IsEmergency();
        in.Interlock1 = box->IsInterlock1();
        in.Interlock2 = box->IsInterlock2();
    }
    return DCAllowTest(in);
}

void TKQ6350MegaOhmFrame::NewSerie()
{
    TFStringGrid& g = *ML->sgMeasData;
    // The break follows the whole table, as a reading does: a table that
    // shows part of its rows would be cut to them (and saved so). Every
    // series break of the page comes here (a test's start outside a run, a
    // run's start, DC_NewSerie).
    g.ReleaseFilter();
    if (g.RowCount() < 3)
        return;
    AppendEmptyRow(g);
    g.SetRow(g.RowCount() - 1);
    // The series break is kept as a reading is.
    SaveRows();
}

void TKQ6350MegaOhmFrame::SaveRows()
{
    if (TMQXML* doc = ML->Document()) {
        ML->WriteFullTable(DCMeasData(*doc).Grid());
        doc->IsModified = true;
    }
    if (TWinMsgList* bus = DCBus())
        bus->PostNotifyAll(wm_KQDocSave, 2, 0);
}

void TKQ6350MegaOhmFrame::SetTestSampleId(const QString& Id)
{
    if (!FTesting)
        return;
    FTestSample = Id;
    FTestSampleSet = true;
}

ISeqDCPage::TReading TKQ6350MegaOhmFrame::Reading(THeatings Heat) const
{
    return Heat >= htLiquid1 && Heat <= htSolid ? FReadings[Heat] : NoReadingHeld;
}

void TKQ6350MegaOhmFrame::ClearMeasVal()
{
    FResistivity = std::nan("");
    if (const TKQ6350Global* D = KQ6350Global) {
        const THeatings heat = FTesting ? FTestHeat : D->ActSelectHeating();
        if (heat >= htLiquid1 && heat <= htSolid)
            FReadings[heat] = NoReadingHeld;
    }
    for (TNumLabel* l : {stDCVoltage, stDCCurrent, stResistivity})
        l->SetCaption(NoReading);
}

// ---- readings ---------------------------------------------------------------------

void TKQ6350MegaOhmFrame::ShowAmbient()
{
    TKQ6350Global* D = KQ6350Global;
    if (!D || !KQGlobal)
        return;
    stAmbTemp->SetCaption(QStringLiteral("  ") +
                          KQGlobal->GetMeasValue(D->TempToFahrenheid(D->AmbientTemperature()), rlAmbientTemp));
    stRelHum->SetCaption(FloatToStrMode(0, 1, 2, D->RelativeHumidity(), 1, false) + QStringLiteral("% r.h."));
}

void TKQ6350MegaOhmFrame::MetrelNewMeasAvail()
{
    TKQ6350Global* D = KQ6350Global;
    if (!D || !Metrel)
        return;
    // A test's readings are its heating's and cell's.
    const THeatings heat = FTesting ? FTestHeat : D->ActSelectHeating();
    FCellConst = DCCellConst(D->CellInfo((FTesting ? FTestCell : D->ActCellToMeasure()) - 1).C_Air);
    // This reading's own values: one it did not give is marked ("--", or
    // the bound of the tester's over-range mark), never taken from another;
    // the row and a run take them as shown.
    TDCReadingIn in;
    in.RefVoltage = Metrel->DCRefVoltage();
    in.Voltage = Metrel->DCVoltage();
    in.VoltageAbove = Metrel->DCVoltageAbove();
    in.Resistance = Metrel->DCResistance();
    in.ResistanceAbove = Metrel->DCResistanceAbove();
    in.Current = Metrel->DCCurrent();
    in.Solid = heat == htSolid;
    in.PlateDistanceMm = D->SolidPlateDistance();
    in.CellConst = FCellConst;
    const TDCShownReading shown = DCShowReading(in);
    if (IsShorting() && !(in.Resistance > DCInvalidResistance)) {
        // While shorting the readings are cleared.
        ClearMeasVal();
    } else {
        stDCVoltage->SetCaption(shown.Voltage);
        stDCCurrent->SetCaption(shown.Current);
        stResistivity->SetCaption(shown.Resistivity);
        FResistivity = shown.Values.Resistivity;
        if (heat >= htLiquid1 && heat <= htSolid)
            FReadings[heat] = shown.Values;
    }
    ShowAmbient();
    if (TestRunning())
        tfMeasuringTime->SetTimeSeconds(WholeSeconds(Metrel->MeasuringTime() - Metrel->ActMeasTime()));
    AddMeasurement(ML->sgMeasData, false, QString(), -1);
    // A trip of any kind stops the test as a current above 3 mA does; the
    // rows before stay.
    if (shown.Trip != TDCTrip::None) {
        FDUTShorted = true;
        CutTest(shown.Trip == TDCTrip::NoCurrent ? NoCurrentTrip : KQConsts::S6351DUTShorted());
    }
}

void TKQ6350MegaOhmFrame::MetrelStatusChanged(TMetrelStates OldState, TMetrelStates NewState)
{
    if (NewState == mtWaitCalibrated)
        ClearMeasVal();
    lbMetrelStatus->setText(QString::fromLatin1(MetrelStateNames[NewState]));
    PostKeysRefresh();
    // The tester's test is over: its end state, or a tester that failed,
    // fell silent or was closed meanwhile. Then its DC voltage may still be
    // on the outputs: they go off first.
    if (!FTesting || !MetrelMeasuring(OldState) || MetrelMeasuring(NewState))
        return;
    const bool ended = NewState == mtTestDone || NewState == mtMeasureFailed;
    FTestDone = OldState == mtMeasure && NewState == mtTestDone;
    if (!ended)
        SwitchDCOff();
    StopTest();
    if (OldState == mtMeasure && NewState == mtCommError && KQGlobal)
        KQGlobal->PostErrorMessage(KQConsts::S6351MetrelFatal(), lpSysMsgErrorFatal);
}

void TKQ6350MegaOhmFrame::AddMeasurement(TFStringGrid* Grid, bool, const QString&, int ASeqRow)
{
    if (!Grid)
        return;
    TFStringGrid& g = *Grid;
    TKQ6350Global* D = KQ6350Global;
    g.ReleaseFilter();
    const int left = g.LeftCol();
    if (g.ColCount() < 12)
        BuildMeasDataTitles(Grid);
    // The empty first row of a new grid is used (a row of its own from now
    // on: an edit that picked it while empty never acts on this reading);
    // otherwise one row is appended.
    g.RecordingRow(g.RowCount() == 2 && g.Cells(1, 1).trimmed().isEmpty());
    const int row = g.RowCount() - 1;
    g.SetCells(1, row, QString::number(ASeqRow));
    g.SetRow(row);
    g.SetCells(0, row, RecordingTime(QDateTime::currentDateTime()));
    // A test's rows are its heating's and cell's, with the sample a
    // sequence gave it; otherwise the selection's and the field's.
    g.SetCells(2, row, FTesting && FTestSampleSet ? FTestSample : edSampleId->Text());
    const int cell = FTesting ? FTestCell : D ? D->ActCellToMeasure() : -1;
    const THeatings heat = FTesting ? FTestHeat : D ? D->ActSelectHeating() : htNone;
    const QString serial = D ? D->CellInfo(cell - 1).SerialNr : QString();
    g.SetCells(3, row, QStringLiteral("#%1:%2").arg(cell).arg(serial));
    g.SetCells(4, row, stDCVoltage->Caption());
    g.SetCells(5, row, stDCCurrent->Caption());
    g.SetCells(6, row, stResistivity->Caption());
    if (D && Metrel) {
        // No voltage read: no stress either.
        const auto stress = [&](double U) { return std::isfinite(U) ? CalcElectricStress(*D, heat, U) : U; };
        g.SetCells(7, row,
                   DCStressText(Metrel->DCRefVoltage(), stress(Metrel->DCVoltage()), stress(Metrel->DCVoltageAbove())));
    }
    if (D && KQGlobal)
        g.SetCells(8, row,
                   D->BoxValueText(
                       D->TempToFahrenheid(D->ActTemperature(FTesting ? FTestHeat : KQ6350HeatFrame1->Selected())),
                       rlInsulTemp));
    // The box's values as shown, unless its link was lost since they were read.
    const bool ambientCurrent = !D || D->BoxValueCurrent(rlAmbientTemp);
    g.SetCells(9, row, ambientCurrent ? stAmbTemp->Caption() : QStringLiteral(" -- "));
    g.SetCells(10, row, ambientCurrent ? stRelHum->Caption() : QStringLiteral(" -- "));
    g.SetCells(11, row, QString());
    g.AdjustWidths(true, true);
    g.GridToCopyStr();
    // Every reading is in the document before its save is asked for.
    FRowsRecorded = true;
    SaveRows();
    ML->pnAnalysisLbl->setVisible(g.RowCount() > 2);
    if (TKQ6351Device* box = DCBox())
        box->Update();
    if (KQAnalysisChartFrame1->isVisible())
        KQAnalysisChartFrame1->FChart1->BuildSeries();
    g.SetLeftCol(std::min(left, std::max(g.FixedCols(), g.ColCount() - 1)));
}

void TKQ6350MegaOhmFrame::BuildMeasDataTitles(TFStringGrid* Grid)
{
    if (!Grid)
        return;
    TFStringGrid& g = *Grid;
    static const char* const Titles[12] = {"Time",
                                           "SqNr",
                                           "Sample",
                                           "Test Cell",
                                           "DC Voltage",
                                           "DC Current",
                                           "DC Resistivity",
                                           "Electrical Stress",
                                           "Insulation Temperature",
                                           "Ambient Temperature",
                                           "Relative Humidity",
                                           "Comment"};
    if (g.ColCount() != 12)
        g.SetColCount(12);
    for (int c = 0; c < 12; ++c)
        g.SetCells(c, 0, QString::fromLatin1(Titles[c]));
    g.AdjustWidths(true, true);
    ML->pnAnalysisLbl->setVisible(g.RowCount() > 2);
}

// ---- fields -------------------------------------------------------------------------

void TKQ6350MegaOhmFrame::DataToFields()
{
    const QScopedValueRollback<bool> loading(Loading, true);
    const THeatings heat = KQ6350Global ? KQ6350Global->ActSelectHeating() : htNone;
    const bool solid = heat == htSolid;
    // The heating's range; a value left from another heating's stays in
    // view, and a test's start refuses it (StartTest).
    const TDCVoltageRange range = DCVoltageRange(heat);
    edRefVoltage6351->SetMin(range.Min);
    edRefVoltage6351->SetMax(range.Max);
    if (Metrel) {
        edRefVoltage6351->RefreshValue(Metrel->DCRefVoltage());
        tfMeasuringTime->SetTimeSeconds(WholeSeconds(Metrel->MeasuringTime()));
    }
    const int state = solid ? 1 : 0;
    bnResistance->SetStateMin(state);
    bnResistance->SetStateMax(state);
    bnResistance->SetState(state);
    TFStringGrid& g = *ML->sgMeasData;
    if (g.ColCount() >= 12) {
        g.SetCells(6, 0, QStringLiteral("DC Resistivity"));
        g.SetColWidths(7, 1);
        g.SetColWidths(3, solid ? -1 : 1);
    }
    g.AdjustWidths(true, true);
}

void TKQ6350MegaOhmFrame::edRefVoltage6351Change()
{
    if (Loading || !Metrel)
        return;
    if (std::fabs(edRefVoltage6351->Value()) > CellVoltageLimit &&
        MessageDlg(VoltageQuestion, mtConfirmation, mbYesNo) != mrYes) {
        // The tester keeps its voltage, and the field shows it again.
        const QScopedValueRollback<bool> loading(Loading, true);
        edRefVoltage6351->SetValue(Metrel->DCRefVoltage());
        return;
    }
    Metrel->SetDCRefVoltage(edRefVoltage6351->Value());
}

QString TKQ6350MegaOhmFrame::VoltageQuestionFor(double V) const
{
    if (!Metrel || std::fabs(V) <= CellVoltageLimit ||
        (edRefVoltage6351->Value() == V && Metrel->DCRefVoltage() == V))
        return QString();
    return VoltageQuestion;
}

void TKQ6350MegaOhmFrame::SetVoltageConfirmed(double V)
{
    if (!Metrel)
        return;
    {
        const QScopedValueRollback<bool> loading(Loading, true);
        edRefVoltage6351->SetValue(V);
    }
    // The field keeps a value within its limits.
    Metrel->SetDCRefVoltage(edRefVoltage6351->Value());
}

void TKQ6350MegaOhmFrame::edSampleIdChange()
{
    if (TMQXML* doc = ML->Document())
        TMQXML::SetChildStr(doc->DUTGeneral(), SDCSampleId, edSampleId->Text());
    if (TWinMsgList* bus = DCBus())
        bus->PostNotifyAll(wm_KQDocRead, 0, 0);
}

void TKQ6350MegaOhmFrame::ChartSelectionChange(TComponent* Sender)
{
    TKQ6350Global* D = KQ6350Global;
    if (Loading || (D && D->ActCellToMeasure() < 0 && D->ActSelectHeating() != htSolid))
        return;
    // The rows of the grid changed (a reading, a new series, the page's own
    // start of a document): whoever changed them writes and saves them.
    if (Sender && Sender == static_cast<TComponent*>(static_cast<TFStringGridModel*>(ML->sgMeasData)))
        return;
    // The operator's choice on the chart (or a change through the list): the
    // settings are stored and the page's part goes into the document, which
    // is saved as the readings are, so that the copy of the last explicit
    // save stays for "No".
    StoreSettings();
    TMessage m{};
    m.Msg = wm_KQDocWrite;
    m.WParam = 8;
    WMKQDocWrite(m);
    if (TMQXML* doc = ML->Document())
        doc->IsModified = true;
    // An edit of the list is saved by the list's own request (1431, 34),
    // which follows at once when it announces its edits on the bus.
    if (Sender == static_cast<TComponent*>(ML) && ML->Engine() && ML->Engine()->Bus())
        return;
    if (TWinMsgList* bus = DCBus())
        bus->SendNotifyAll(wm_KQDocSave, 2, 0);
}

void TKQ6350MegaOhmFrame::bnToolsClick()
{
    ML->PageToolsClick(bnTools->State());
}

void TKQ6350MegaOhmFrame::MLbnToolsClick(TComponent* Sender)
{
    ML->bnToolsClick(Sender);
}

void TKQ6350MegaOhmFrame::MLacDeleteAllRowsExecute()
{
    ML->acDeleteAllRowsExecute();
}

void TKQ6350MegaOhmFrame::KQ6350HeatFrame1Click(TComponent*)
{
    KQ6350HeatFrame1->FrameClick();
    StoreSettings();
}

void TKQ6350MegaOhmFrame::KQHeatFrame1Resize()
{
    ML->sgMeasData->AdjustWidths(true, true);
}

// ---- settings and the tester's link --------------------------------------------------

void TKQ6350MegaOhmFrame::LoadSettings()
{
    KQ6350HeatFrame1->LoadSettings();
    if (KQWinCFGFileName.isEmpty() || !Metrel)
        return;
    bool present = false;
    {
        std::unique_lock<std::recursive_mutex> g;
        if (KQGlobal)
            g = std::unique_lock<std::recursive_mutex>(KQGlobal->SettingsFile.Lock());
        const TIniFile ini(KQWinCFGFileName);
        present = ini.SectionExists(SMetrelSection);
        if (present) {
            FShortingTime = std::clamp(ini.ReadInteger(SMetrelSection, QStringLiteral("ShortingTime"), FShortingTime),
                                       0, 86399);
            Metrel->LoadSettings(ini, SMetrelSection);
        }
    }
    if (!present) {
        StoreSettings();
        return;
    }
    // A run always starts at 0 V.
    Metrel->SetDCRefVoltage(0);
    tfShorting->SetTimeSeconds(FShortingTime);
    KQAnalysisChartFrame1->LoadSettings(KQWinCFGFileName);
}

void TKQ6350MegaOhmFrame::StoreSettings()
{
    KQ6350HeatFrame1->StoreSettings();
    if (KQWinCFGFileName.isEmpty() || !Metrel)
        return;
    {
        std::unique_lock<std::recursive_mutex> g;
        if (KQGlobal)
            g = std::unique_lock<std::recursive_mutex>(KQGlobal->SettingsFile.Lock());
        TIniFile ini(KQWinCFGFileName);
        ini.WriteInteger(SMetrelSection, QStringLiteral("ShortingTime"), FShortingTime);
        Metrel->StoreSettings(ini, SMetrelSection);
        ini.UpdateFile();
    }
    KQAnalysisChartFrame1->StoreSettings(KQWinCFGFileName);
}

void TKQ6350MegaOhmFrame::CloseTester()
{
    if (IsShorting())
        StopShorting();
    // A test still running ends through the tester's state change (the DC
    // outputs go off first).
    if (Metrel)
        Metrel->Close();
}

void TKQ6350MegaOhmFrame::OpenTester()
{
    if (Metrel && !Metrel->IsPresent())
        Metrel->Open();
}

void TKQ6350MegaOhmFrame::OpenTesterTwice()
{
    for (int i = 0; i < 2; ++i) {
        Metrel->SetSimulation(KQ6350Global && KQ6350Global->SimMetrel());
        if (!Metrel->IsPresent())
            Metrel->Open();
    }
}

// ---- bus ------------------------------------------------------------------------------

void TKQ6350MegaOhmFrame::WndProc(TMessage& Msg)
{
    switch (Msg.Msg) {
    case wm_KQDocInit: WMKQDocInit(Msg); break;
    case wm_KQDocRead: WMKQDocRead(Msg); break;
    case wm_KQDocWrite: WMKQDocWrite(Msg); break;
    case wm_StartupFinished: WMStartupFinished(Msg); break;
    case wm_StatusChanged: WMStatusChanged(Msg); break;
    case wm_SettingsChanged:
        KQ6350HeatFrame1->WMSettingsChanged(Msg);
        ML->WndProc(Msg);
        break;
    // The list's own messages; the page reads and writes its grid itself.
    case wm_LoadSettings:
    case wm_AdjustColWidths:
    case wm_LanguageChanged: ML->WndProc(Msg); break;
    case wm_SeqMessage: KQ6350HeatFrame1->WMSeqMessage(Msg); break;
    case wm_NoiseCalculated:
    default: break;
    }
}

void TKQ6350MegaOhmFrame::InitChartSettings()
{
    TFChart& chart = *KQAnalysisChartFrame1->FChart1;
    if (TMQXML* doc = ML->Document())
        KQAnalysisChartFrame1->XMLInitSettings(DCMeasData(*doc).ChildNode(QStringLiteral("Analysis")));
    chart.OnSelectionChange = [this](TComponent* s) { ChartSelectionChange(s); };
    chart.SetFStringGrid(ML->sgMeasData);
}

void TKQ6350MegaOhmFrame::InitDocument(bool NewDocument)
{
    // The page's own start of a document: the chart follows the emptied grid
    // and saves nothing (the document may still carry the previous name).
    const QScopedValueRollback<bool> loading(Loading, true);
    TFStringGrid& g = *ML->sgMeasData;
    BuildMeasDataTitles(&g);
    g.StartEmpty();
    if (TMQXML* doc = ML->Document())
        ML->WriteFullTable(DCMeasData(*doc).Grid());
    g.SetFixedCols(2);
    InitChartSettings();
    if (NewDocument) {
        TMessage m{};
        m.Msg = wm_KQDocInit;
        KQ6350HeatFrame1->WMDocInit(m);
    }
    TMessage w{};
    w.Msg = wm_KQDocWrite;
    WMKQDocWrite(w);
}

void TKQ6350MegaOhmFrame::WMKQDocInit(TMessage&)
{
    InitDocument(true);
}

void TKQ6350MegaOhmFrame::WMKQDocWrite(TMessage&)
{
    TMQXML* doc = ML->Document();
    if (!doc)
        return;
    const XML6351::TXMLMeasDataType measData = DCMeasData(*doc);
    // The whole table, also while a filter shows part of it.
    ML->WriteFullTable(measData.Grid());
    TMQXML::SetChildStr(doc->DUTGeneral(), SDCSampleId, edSampleId->Text());
    KQAnalysisChartFrame1->XMLStoreSettings(measData.ChildNode(QStringLiteral("Analysis")));
}

void TKQ6350MegaOhmFrame::WMKQDocRead(TMessage& Msg)
{
    const QScopedValueRollback<bool> loading(Loading, true);
    TFStringGrid& g = *ML->sgMeasData;
    TMQXML* doc = ML->Document();
    const TXMLNode grid = doc ? TMQXML::GetXMLNode(doc->Data(), SDCGridPath, false) : TXMLNode();
    // WParam 2 is a document made from a template, whose DC table starts
    // empty. A remote controller's change of a document field sends it too,
    // marked lpByRemote: it changes no row, so the table stays as it is.
    const bool hasGrid = grid && grid.FindChild(QStringLiteral("FixedRows")) && Msg.WParam != 2;
    if (Msg.LParam == lpByRemote) {
        // Nothing to read: the rows stay in the page, and in the document.
    } else if (ML->AnnouncedByThisList(Msg.LParam)) {
        // The page's own list announced an edit of these rows: the grid
        // holds it, also when the page's write of it waited (no cell
        // chosen); the write that follows takes it into the document.
    } else if (hasGrid) {
        XML6351::TXMLMeasDataType(TMQXML::GetXMLNode(doc->Data(), SDCMeasDataPath, false)).Grid().XMLToGrid(g);
        g.GridToCopyStr();
    } else {
        // A document without DC rows (or a template's) starts the page
        // empty; the heating's selection stays as the document was opened.
        InitDocument(false);
    }
    const TXMLNode measData = doc ? TMQXML::GetXMLNode(doc->Data(), SDCMeasDataPath, false) : TXMLNode();
    const TXMLNode analysis = measData ? measData.FindChild(QStringLiteral("Analysis")) : TXMLNode();
    if (analysis)
        KQAnalysisChartFrame1->XMLLoadSettings(analysis);
    if (doc)
        edSampleId->SetText(TMQXML::GetChildStr(doc->DUTGeneral(), SDCSampleId));
    BuildMeasDataTitles(&g);
    g.SetFixedCols(2);
    g.AdjustWidths(true, true);
    ML->HideAnalyzerPageUnusedEntries();
}

void TKQ6350MegaOhmFrame::WMStartupFinished(TMessage&)
{
    // A start again keeps a named document as it is: its DC rows stay in
    // the page and in the file, the heating stays selected.
    TMQXML* doc = ML->Document();
    if (FStartedOnce && doc && !doc->FileName().isEmpty() && !doc->FileName().contains(KQNewTestName)) {
        TMessage read{};
        read.Msg = wm_KQDocRead;
        WMKQDocRead(read);
    } else {
        InitDocument(true);
    }
    FStartedOnce = true;
    tfShorting->OnTimerFinished = [this](TComponent*) { tfShortingTimerFinished(); };
    ML->SetUpAnalyzerPageTools();
    edSampleId->SetText(QString());
    DataToFields();
    OpenTesterTwice();
    ML->OnSaveFromXML = [this](TComponent* s) { ChartSelectionChange(s); };
    // Without its tester the page stays usable for viewing; the keys stay
    // off through AllowTest. The message names the port as the operator
    // knows it (COM1 is port 1).
    if (!Metrel->Simulation() && !Metrel->IsPresent() && KQGlobal)
        KQGlobal->PostErrorMessage(Format(KQConsts::SMetrelConnection(), int(RS232Device1->ComPort()) + 1),
                                   lpSysMsgErrorInfo);
    KQAnalysisChartFrame1->FChart1->DefaultSerieOrder = loAscending;
}

void TKQ6350MegaOhmFrame::WMStatusChanged(TMessage& Msg)
{
    if (Msg.WParam == olHeatingSourceConnected) {
        KQ6350HeatFrame1->EnableAll(!(KQ6350Global && KQ6350Global->IsHVOn()));
        DataToFields();
    } else if (Msg.WParam == olStartSequence) {
        ResetAlarms();
        // A run starts a new series: the page's one series break.
        const QScopedValueRollback<bool> loading(Loading, true);
        NewSerie();
    }
    ShowAmbient();
    KQ6350HeatFrame1->WMStatusChanged(Msg);
}
