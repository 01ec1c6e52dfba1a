// The calibration frame: construction, pages and fields, settings, the
// handlers of page 1 and of the calibrator page, and the bus. The runs are in
// KQCalibrationRun.cpp, the factors in KQCalibrationFactors.cpp.
#include "service/KQCalibration.h"

#include "controls/gui/FChart.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/SGNavigator.h"
#include "controls/gui/XPPageControls.h"
#include "core/ControlGlobals.h"
#include "core/Format.h"
#include "core/SIFormats.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQFreqVariation.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "links/CommIFaceGPIB.h"
#include "links/CommIFacePrologix.h"
#include "links/Datron4700.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/gui/Canvas.h"
#include "service/KQServiceControls.h"
#include "views/KQAnalysisChart.h"
#include "views/KQTimeArrows.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QPointer>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QVariant>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>

namespace {

const QString SCalibration = QStringLiteral("KQCalibration");
const QString SProDevice = QStringLiteral("Datron.Prologix.Device");
const QString SProController = QStringLiteral("Datron.Prologix.Controller");
const QString SGpibDevice = QStringLiteral("Datron.GPIB.Device");
const QString SGpibController = QStringLiteral("Datron.GPIB.Controller");

TPanelButton* CalButton(TKQCalibFrame* Frame, const QString& Name, const QString& Caption, int MinWidth = 110)
{
    auto* b = new TPanelButton(Frame, Frame);
    b->SetName(Name);
    b->setObjectName(Name);
    b->WordWrap = true;
    b->SetCaption(Caption);
    b->setMinimumSize(MinWidth, 30);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QLabel* CalLabel(QWidget* Parent, const QString& Name, const QString& Text)
{
    auto* l = new QLabel(Text, Parent);
    l->setObjectName(Name);
    return l;
}

TNumEdit* CalEdit(TKQCalibFrame* Frame, const QString& Name, const QString& Label, const QString& Unit,
                  int FracLen, double Min = 0, double Max = 0)
{
    auto* e = new TNumEdit(Frame, Frame);
    e->SetName(Name);
    e->setObjectName(Name);
    e->SetLabelStr(Label);
    e->SetUnitStr(Unit);
    e->SetWithUnit(!Unit.isEmpty());
    e->SetKillZeros(true);
    e->SetFracLen(FracLen);
    e->SetMin(Min);
    e->SetMax(Max);
    e->AllowZero = true;
    // Angles, percentages and counts without a prefix letter.
    if (Unit.isEmpty() || Unit == QStringLiteral("\u00B0") || Unit == QLatin1String("%"))
        e->SetFixedLen(true);
    e->setMinimumWidth(80);
    e->setMaximumWidth(150);
    e->OnChange = [Frame] { Frame->DataChanged(); };
    return e;
}

// "Alpha" and its caption show only in the exponential mode.
void ShowAlpha(TNumEdit* Alpha, bool Show)
{
    Alpha->setVisible(Show);
    if (auto* l = qobject_cast<QLabel*>(Alpha->property("CaptionLabel").value<QObject*>()))
        l->setVisible(Show);
}

void SetGroupColour(QGroupBox* Box, bool Active)
{
    QPalette pal = Box->palette();
    pal.setColor(QPalette::Window, ToQColor(Active ? clSilver : clBtnFace));
    Box->setPalette(pal);
    Box->setAutoFillBackground(true);
}

}  // namespace

// ---- status bar ------------------------------------------------------------------------------

TCalibStatusBar::TCalibStatusBar(const std::vector<int>& Widths, QWidget* Parent) : QFrame(Parent)
{
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    for (size_t i = 0; i < Widths.size(); ++i) {
        auto* p = new QLabel(this);
        p->setFrameShape(QFrame::Panel);
        p->setFrameShadow(QFrame::Sunken);
        p->setObjectName(QStringLiteral("Panel%1").arg(i));
        if (i + 1 < Widths.size())
            p->setFixedWidth(Widths[i]);
        else
            p->setMinimumWidth(Widths[i]);
        l->addWidget(p, i + 1 < Widths.size() ? 0 : 1);
        FPanels.push_back(p);
    }
    setFixedHeight(fontMetrics().height() + 6);
}

QString TCalibStatusBar::Panel(int Index) const
{
    return Index >= 0 && Index < PanelCount() ? FPanels[size_t(Index)]->text() : QString();
}

void TCalibStatusBar::SetPanel(int Index, const QString& Text)
{
    if (Index >= 0 && Index < PanelCount())
        FPanels[size_t(Index)]->setText(Text);
}

// ---- construction ------------------------------------------------------------------------------

TKQCalibFrame::TKQCalibFrame(TKQGlobal& Global, TComponent* AOwner, QWidget* Parent)
    : QWidget(Parent), TComponent(AOwner), FGlobal(Global)
{
    // The fields are filled while the frame is built: no change handler runs.
    Loading = true;
    SetName(QStringLiteral("KQCalibFrame1"));
    setObjectName(QStringLiteral("KQCalibFrame1"));
    setProperty("IsFrame", true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(clBtnFace));
    setPalette(pal);

    // The calibrator and its four links.
    PC488Controller1 = new TPC488Controller(this);
    PC488Controller1->SetName(QStringLiteral("PC488Controller1"));
    PC488Controller1->SetGPIBAddress(0);
    PC488Controller1->IOAddress = 696;
    PC488Controller1->SetEOS(eosCR);
    PC488Controller1->SetTimeOut(0);
    PC488Controller1->SetBoardParams(pcBoard1);
    PC488Device1 = new TPC488Device(this);
    PC488Device1->SetName(QStringLiteral("PC488Device1"));
    PC488Device1->SetGPIBBoard(PC488Controller1);
    PC488Device1->SetGPIBAddress(3);
    PC488Device1->SetEOS(eosCR);
    PC488Device1->SetTimeOut(0);
    PC488Device1->SendWithREN = true;
    // The adapter's address comes from the settings: without one nothing is probed.
    PrologixIEEEController1 = new TPrologixIEEEController(this, QString());
    PrologixIEEEController1->SetName(QStringLiteral("PrologixIEEEController1"));
    PrologixIEEEController1->SetTimeOut(1000);
    PrologixIEEEController1->SetEOS(eosCR);
    PrologixIEEEDevice1 = new TPrologixIEEEDevice(this);
    PrologixIEEEDevice1->SetName(QStringLiteral("PrologixIEEEDevice1"));
    PrologixIEEEDevice1->SetGPIBBoard(PrologixIEEEController1);
    PrologixIEEEDevice1->SetGPIBAddress(3);
    PrologixIEEEDevice1->SetTimeOut(1000);
    PrologixIEEEDevice1->SetEOS(eosCR);
    PrologixIEEEDevice1->SendWithREN = false;
    Datron4700 = new TDatron4700(this);
    Datron4700->SetName(QStringLiteral("Datron4700"));
    Datron4700->SetGPIBDevice(PC488Device1);
    // Noted here, acted on by the run's step (never inside a command).
    Datron4700->OnLinkError = [this](uint16_t) { FCalibratorFailed = true; };

    RefAvg = std::make_unique<TRunningAverage>(QStringLiteral("RefAvg"), 10, 0);
    DUTAvg = std::make_unique<TRunningAverage>(QStringLiteral("DUTAvg"), 10, 0);
    PhiAvg = std::make_unique<TRunningAverage>(QStringLiteral("PhiAvg"), 10, 0);

    CreateComponents();
    Timer1 = new TTickTimer(50, true);
    Timer1->OnTimer = [this] { PollTimer(); };
    FHandle = AllocateHWnd(this, [this](TMessage& m) { WndProc(m); });
    // No run yet: the frame's own state as after a stop; the instrument keeps
    // the modes its start-up gives it.
    ResetRunControls();
    UpdateDatron();
    Loading = false;
}

TKQCalibFrame::~TKQCalibFrame()
{
    // No width fitting is pending or follows while the grids go.
    for (QObject* o : std::initializer_list<QObject*>{tsMeas, tsMeasExt, sgCal, sgSeq, sgMeas, sgSeqExt, sgMeasExt})
        o->removeEventFilter(this);
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    DeallocateHWnd(FHandle);
    FHandle = 0;
    // A run stops as with the stop button: nothing stays driven. A finished
    // run that was not calculated leaves the factors of before it.
    if (Running())
        StopRun();
    PutBackUncalculatedRun();
    FGlobal.SetKeptFactors({});
    StoreSettings();
    Datron4700->OnLinkError = nullptr;
    delete Timer1;
    Timer1 = nullptr;
    if (ctMeas)
        ctMeas->SetFStringGrid(nullptr);
    if (ctMeasExt)
        ctMeasExt->SetFStringGrid(nullptr);
}

void TKQCalibFrame::CreateComponents()
{
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    PageControl1 = new TXPPageControl(this, this);
    PageControl1->SetName(QStringLiteral("PageControl1"));
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->SetMultiLine(true);
    main->addWidget(PageControl1);
    auto page = [&](const QString& Caption, const char* Name) {
        TTabSheet* s = PageControl1->AddPage(Caption);
        s->SetName(QString::fromLatin1(Name));
        s->setObjectName(QString::fromLatin1(Name));
        return s;
    };
    tsNoise = page(QStringLiteral("Noise Reduction / Average"), "tsNoise");
    tsCalData = page(QStringLiteral("Calibration Data"), "tsCalData");
    tsCable = page(QStringLiteral("Cable Params"), "tsCable");
    tsSeq = page(QStringLiteral("Test Sequence (intern)"), "tsSeq");
    tsMeas = page(QStringLiteral("Measuring Results (intern)"), "tsMeas");
    tsSeqExt = page(QStringLiteral("Test Sequence (datron)"), "tsSeqExt");
    tsMeasExt = page(QStringLiteral("Measuring Results (datron)"), "tsMeasExt");
    tsDatron = page(QStringLiteral("Datron 4700"), "tsDatron");
    tsInfo = page(QStringLiteral("Info"), "tsInfo");

    CreateNoisePage();
    CreateCalDataPage();
    CreateCablePage();
    CreateSeqPage(false);
    CreateMeasPage(false);
    CreateSeqPage(true);
    CreateMeasPage(true);
    CreateDatronPage();
    {
        auto* l = new QVBoxLayout(tsInfo);
        imInfo = new TCalibPicture(TCalibPicture::pkInfo, tsInfo);
        imInfo->setObjectName(QStringLiteral("imInfo"));
        l->addWidget(imInfo, 1);
    }
    edNum = new TNumEdit(this, this);
    edNum->SetName(QStringLiteral("edNum"));
    edNum->setObjectName(QStringLiteral("edNum"));
    edNum->AllowZero = true;
    edNum->WithCheckLimits = false;
    edNum->hide();
    PageControl1->OnChange = [this](TComponent*) { PageControl1Change(); };
    tsMeas->installEventFilter(this);
    tsMeasExt->installEventFilter(this);
    for (TFStringGrid* g : {sgCal, sgSeq, sgMeas, sgSeqExt, sgMeasExt})
        g->installEventFilter(this);
    PageControl1->SetActivePageIndex(0);
}

QWidget* TKQCalibFrame::CreateNoisePage()
{
    auto* grid = new QGridLayout(tsNoise);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);

    // Noise reduction.
    auto* gbNoise = new QGroupBox(QStringLiteral("Noise Reduction"), tsNoise);
    gbNoise->setObjectName(QStringLiteral("gbNoise"));
    auto* nl = new QGridLayout(gbNoise);
    bnAveraging = CalButton(this, QStringLiteral("bnAveraging"), QStringLiteral("Off"), 70);
    SetupStates(bnAveraging, ServiceStateLines({"Off", "On"}), 0, 1, 1);
    bnAveraging->OnClick = [this](TComponent*) { DataChanged(); };
    pnNoiseMode = CalButton(this, QStringLiteral("pnNoiseMode"), QStringLiteral("AutoDetection"), 120);
    SetupStates(pnNoiseMode, ServiceStateLines({"AutoDetection", "->Standard", "->MinMax", "->Mixed"}), 0, 3, 0);
    pnNoiseMode->SetPopup(true);
    pnNoiseMode->PopupStateMin = 0;
    pnNoiseMode->PopupStateMax = 3;
    pnNoiseMode->OnClick = [this](TComponent*) { pnNoiseModeClick(); };
    bnResetDetection = CalButton(this, QStringLiteral("bnResetDetection"), QStringLiteral("Reset Detection"));
    bnResetDetection->OnClick = [this](TComponent*) { bnResetDetectionClick(); };
    cbNoiseRef = new QCheckBox(QStringLiteral("Noise Ref"), gbNoise);
    cbNoiseRef->setObjectName(QStringLiteral("cbNoiseRef"));
    cbNoiseTest = new QCheckBox(QStringLiteral("Noise Test"), gbNoise);
    cbNoiseTest->setObjectName(QStringLiteral("cbNoiseTest"));
    for (QCheckBox* c : {cbNoiseRef, cbNoiseTest})
        c->setAttribute(Qt::WA_TransparentForMouseEvents);  // read-only
    lbNoiseMode = CalLabel(gbNoise, QStringLiteral("lbNoiseMode"), QStringLiteral("Standard"));
    nl->addWidget(bnAveraging, 0, 0);
    nl->addWidget(pnNoiseMode, 0, 1);
    nl->addWidget(bnResetDetection, 0, 2);
    nl->addWidget(lbNoiseMode, 0, 3);
    nl->addWidget(cbNoiseRef, 1, 0, 1, 2);
    nl->addWidget(cbNoiseTest, 1, 2, 1, 2);
    grid->addWidget(gbNoise, 0, 0, 1, 2);

    // The four averages: Min StdDev, Min Deep, Buffer Deep, Clear Range.
    auto group = [&](const QString& Title, const QString& Prefix, std::array<TNumEdit*, 4>& Eds, QLabel*& Info,
                     TPanelButton*& Reset) {
        auto* box = new QGroupBox(Title, tsNoise);
        box->setObjectName(QStringLiteral("gb") + Prefix);
        auto* l = new QGridLayout(box);
        l->setVerticalSpacing(2);
        static const char* captions[4] = {"Min StdDev", "Min Deep", "Buffer Deep", "Clear Range"};
        static const char* units[4] = {"\u00B0", "%", "", "\u00B0"};
        static const int fracs[4] = {5, 1, 0, 4};
        for (int i = 0; i < 4; ++i) {
            const QString caption = QString::fromLatin1(captions[i]);
            Eds[size_t(i)] = CalEdit(this, QStringLiteral("ed%1%2").arg(Prefix, QString(caption).remove(QLatin1Char(' '))),
                                     caption, QString::fromUtf8(units[i]), fracs[i]);
            Eds[size_t(i)]->setFixedWidth(82);
            l->addWidget(CalLabel(box, QString(), caption + (i == 1 ? QStringLiteral(" [%]") : QString())), i, 0);
            l->addWidget(Eds[size_t(i)], i, 1);
        }
        Reset = CalButton(this, QStringLiteral("bnReset") + Prefix, QStringLiteral("Reset Average"), 100);
        Reset->OnClick = [this, Reset](TComponent*) { bnResetAverageClick(Reset); };
        Info = CalLabel(box, QStringLiteral("lbAvgInfo") + Prefix, QString());
        l->addWidget(Reset, 4, 0, 1, 2);
        l->addWidget(Info, 5, 0, 1, 2);
        return std::pair<QGroupBox*, QGridLayout*>(box, l);
    };
    auto [stdBox, stdL] = group(QStringLiteral("Standard "), QStringLiteral("Standard"), edStandard,
                                lbAvgInfoStandard, bnResetStandard);
    gbStandard = stdBox;
    (void)stdL;
    auto [mmBox, mmL] = group(QStringLiteral("MinMax"), QStringLiteral("MinMax"), edMinMax, lbAvgInfoMinMax,
                              bnResetMinMax);
    gbMinMax = mmBox;
    edMaxMinMaxPhase = CalEdit(this, QStringLiteral("edMaxMinMaxPhase"), QStringLiteral("Max Phase Error"),
                               QStringLiteral("\u00B0"), 3);
    edMaxMinMaxPhase->setFixedWidth(82);
    mmL->addWidget(CalLabel(mmBox, QString(), QStringLiteral("Max Phase Error")), 6, 0);
    mmL->addWidget(edMaxMinMaxPhase, 6, 1);
    auto mixed = [&](const QString& Title, const QString& Prefix, std::array<TNumEdit*, 4>& Eds, QLabel*& Info,
                     TPanelButton*& Reset, TNumEdit*& Alpha, TPanelButton*& Mode, TPanelButton*& Filters) {
        auto [box, l] = group(Title, Prefix, Eds, Info, Reset);
        Alpha = CalEdit(this, QStringLiteral("ed%1Alpha").arg(Prefix), QStringLiteral("Alpha"), QString(), 3);
        Mode = CalButton(this, QStringLiteral("bn%1Mode").arg(Prefix), QStringLiteral("Linear"), 90);
        SetupStates(Mode, ServiceStateLines({"Linear", "Exponential"}), 0, 1, 0);
        Mode->OnClick = [this](TComponent*) { DataChanged(); };
        Filters = CalButton(this, QStringLiteral("bnResetFilters%1").arg(Prefix == QLatin1String("Mixed") ? QString()
                                                                                                         : QStringLiteral("Above")),
                            QStringLiteral("Reset Filters"), 100);
        Filters->OnClick = [this](TComponent*) { bnResetFiltersClick(); };
        l->addWidget(CalLabel(box, QString(), QStringLiteral("Mode")), 6, 0);
        l->addWidget(Mode, 6, 1);
        QLabel* alphaLabel = CalLabel(box, QStringLiteral("lb%1Alpha").arg(Prefix), QStringLiteral("Alpha"));
        Alpha->setProperty("CaptionLabel", QVariant::fromValue<QObject*>(alphaLabel));
        l->addWidget(alphaLabel, 7, 0);
        l->addWidget(Alpha, 7, 1);
        l->addWidget(Filters, 8, 0, 1, 2);
        return box;
    };
    gbMixed = mixed(QStringLiteral("Mixed"), QStringLiteral("Mixed"), edMixed, lbAvgInfoMixed, bnResetMixed,
                    edMixedAlpha, bnMixedMode, bnResetFilters);
    gbMixedAbove = mixed(QStringLiteral("Mixed Above / Below "), QStringLiteral("MixedAbove"), edMixedAbove,
                         lbAvgInfoMixedAbove, bnResetMixedAbove, edMixedAboveAlpha, bnMixedAboveMode,
                         bnResetFiltersAbove);
    auto* boxes = new QHBoxLayout;
    for (QGroupBox* b : {gbStandard, gbMinMax, gbMixed, gbMixedAbove}) {
        SetGroupColour(b, false);
        boxes->addWidget(b, 1, Qt::AlignTop);
    }
    grid->addLayout(boxes, 1, 0, 1, 2);

    // Frequencies and the live diagnostics.
    auto* freq = new QGridLayout;
    edMinDeltaFreq = CalEdit(this, QStringLiteral("edMinDeltaFreq"), QStringLiteral("Minimum Delta Frequency"),
                             QStringLiteral("Hz"), 3);
    edMixedDeltaFreq = CalEdit(this, QStringLiteral("edMixedDeltaFreq"), QStringLiteral("Mixed Delta Frequency"),
                               QStringLiteral("Hz"), 3);
    freq->addWidget(CalLabel(tsNoise, QString(), QStringLiteral("Minimum Delta Frequency")), 0, 0);
    freq->addWidget(edMinDeltaFreq, 0, 1);
    freq->addWidget(CalLabel(tsNoise, QString(), QStringLiteral("Mixed Delta Frequency")), 1, 0);
    freq->addWidget(edMixedDeltaFreq, 1, 1);
    freq->setColumnStretch(2, 1);
    edMinDeltaFreq->setFixedWidth(100);
    edMixedDeltaFreq->setFixedWidth(100);
    grid->addLayout(freq, 2, 0);
    auto* diag = new QGridLayout;
    lbDACFrequency = CalLabel(tsNoise, QStringLiteral("lbDACFrequency"), QString());
    lbDACAmplitude = CalLabel(tsNoise, QStringLiteral("lbDACAmplitude"), QString());
    lbURMS_IIR = CalLabel(tsNoise, QStringLiteral("lbURMS_IIR"), QString());
    lbURMS = CalLabel(tsNoise, QStringLiteral("lbURMS"), QString());
    lbStatus = CalLabel(tsNoise, QStringLiteral("lbStatus"), QString());
    diag->addWidget(lbDACFrequency, 0, 0);
    diag->addWidget(lbDACAmplitude, 0, 1);
    diag->addWidget(lbURMS_IIR, 1, 0);
    diag->addWidget(lbURMS, 1, 1);
    diag->addWidget(lbStatus, 2, 0, 1, 2);
    grid->addLayout(diag, 2, 1);
    grid->setRowStretch(3, 1);
    return tsNoise;
}

QWidget* TKQCalibFrame::CreateCalDataPage()
{
    auto* l = new QVBoxLayout(tsCalData);
    l->setContentsMargins(4, 4, 4, 4);
    sgCal = new TFStringGrid(this, tsCalData);
    sgCal->SetName(QStringLiteral("sgCal"));
    sgCal->setObjectName(QStringLiteral("sgCal"));
    sgCal->ListSeparator = QLatin1Char(';');
    sgCal->SetOptions(sgCal->Options() | goEditing);
    sgCal->OnClick = [this](TStringGrid*) { CellClicked(sgCal); };
    l->addWidget(sgCal, 1);
    auto* row = new QHBoxLayout;
    bnCalDefault = CalButton(this, QStringLiteral("bnCalDefault"), QStringLiteral("Default Values"));
    bnCalDefault->OnClick = [this](TComponent*) { bnCalDefaultClick(); };
    bnSaveCal = CalButton(this, QStringLiteral("bnSaveCal"), QStringLiteral("Save To Device"));
    bnSaveCal->OnClick = [this](TComponent*) { bnSaveCalClick(); };
    gbIntCn = new QGroupBox(QStringLiteral("Int. Reference Capacitance"), tsCalData);
    gbIntCn->setObjectName(QStringLiteral("gbIntCn"));
    auto* cnl = new QHBoxLayout(gbIntCn);
    edIntCnValue = CalEdit(this, QStringLiteral("edIntCnValue"), QStringLiteral("Int. Reference Capacitance"),
                           QStringLiteral("F"), 6, 0, 0.999);
    cnl->addWidget(edIntCnValue);
    gbIntCn->setEnabled(false);
    edRSV = CalEdit(this, QStringLiteral("edRSV"), QStringLiteral("Rsv"), QStringLiteral("\u03A9"), 4);
    edRSV->SetValue(0.05);
    edCnx = CalEdit(this, QStringLiteral("edCnx"), QStringLiteral("Cnx"), QStringLiteral("F"), 4);
    edCnx->SetValue(10e-12);
    edADCVoltOfs = CalEdit(this, QStringLiteral("edADCVoltOfs"), QStringLiteral("ADC Voltage Offset"),
                           QStringLiteral("V"), 6);
    auto* fields = new QGridLayout;
    fields->addWidget(CalLabel(tsCalData, QString(), QStringLiteral("Rsv")), 0, 0);
    fields->addWidget(edRSV, 0, 1);
    fields->addWidget(CalLabel(tsCalData, QString(), QStringLiteral("Cnx")), 0, 2);
    fields->addWidget(edCnx, 0, 3);
    fields->addWidget(CalLabel(tsCalData, QString(), QStringLiteral("ADC Voltage Offset")), 1, 0, 1, 2);
    fields->addWidget(edADCVoltOfs, 1, 2, 1, 2);
    row->addWidget(bnCalDefault);
    row->addWidget(bnSaveCal);
    row->addWidget(gbIntCn);
    row->addLayout(fields);
    row->addStretch(1);
    l->addLayout(row);
    return tsCalData;
}

QWidget* TKQCalibFrame::CreateCablePage()
{
    // One row per cable path: coating capacitance, coating resistance, length.
    auto* l = new QHBoxLayout(tsCable);
    l->setContentsMargins(4, 4, 4, 4);
    auto* paths = new QVBoxLayout;
    paths->setSpacing(4);
    static const char* names[CablePathCount] = {"Input A", "Input B", "Input HV Gnd", "Cn INT", "Cn EXT"};
    static const char* ids[CablePathCount] = {"InputA", "InputB", "InputHVGnd", "CnINT", "CnEXT"};
    for (int i = 0; i < CablePathCount; ++i) {
        const QString id = QString::fromLatin1(ids[i]);
        auto* box = new QGroupBox(QString::fromLatin1(names[i]), tsCable);
        box->setObjectName(QStringLiteral("gbCable") + id);
        auto* bl = new QHBoxLayout(box);
        bl->setContentsMargins(6, 2, 6, 4);
        edCableCap[size_t(i)] = CalEdit(this, QStringLiteral("edCableCap") + id, QStringLiteral("Coating Capacitance"),
                                       QStringLiteral("F/m"), 4);
        edCableRes[size_t(i)] = CalEdit(this, QStringLiteral("edCableRes") + id, QStringLiteral("Coating Resistance"),
                                       QStringLiteral("\u03A9/m"), 4);
        edCableLen[size_t(i)] =
            CalEdit(this, QStringLiteral("edCableLen") + id, QStringLiteral("Length"), QStringLiteral("m"), 3);
        edCableLen[size_t(i)]->SetValue(0.02);
        edCableLen[size_t(i)]->setReadOnly(true);
        edCableLen[size_t(i)]->setEnabled(false);
        bl->addWidget(CalLabel(box, QString(), QStringLiteral("Capacitance")));
        bl->addWidget(edCableCap[size_t(i)]);
        bl->addSpacing(8);
        bl->addWidget(CalLabel(box, QString(), QStringLiteral("Resistance")));
        bl->addWidget(edCableRes[size_t(i)]);
        bl->addSpacing(8);
        bl->addWidget(CalLabel(box, QString(), QStringLiteral("Length")));
        bl->addWidget(edCableLen[size_t(i)]);
        bl->addStretch(1);
        gbCable[size_t(i)] = box;
        paths->addWidget(box);
    }
    paths->addStretch(1);
    l->addLayout(paths, 1);
    bnCableSave = CalButton(this, QStringLiteral("bnCableSave"), QStringLiteral("Save "));
    bnCableSave->OnClick = [this](TComponent*) { bnSaveCalClick(); };
    bnCableDefaults = CalButton(this, QStringLiteral("bnCableDefaults"), QStringLiteral("Default Values"));
    bnCableDefaults->OnClick = [this](TComponent*) { bnCalDefaultClick(); };
    bnCableDefaults->hide();
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(bnCableSave);
    buttons->addWidget(bnCableDefaults);
    buttons->addStretch(1);
    l->addLayout(buttons);
    // Input B, Input HV Gnd and Cn INT belong to the 6390 family.
    for (int i : {1, 2, 3})
        gbCable[size_t(i)]->setVisible(FGlobal.Is6390Family());
    return tsCable;
}

void TKQCalibFrame::SetupStepGrid(TFStringGrid* Grid, bool External)
{
    Grid->ListSeparator = QLatin1Char(';');
    if (Grid->RowCount() < 2)
        Grid->SetGridSize(0, 2);
    Grid->SetGridSize(1, 9);
    Grid->SetGridSize(2, 1);
    Grid->SetGridSize(3, 0);
    const QStringList head = {External ? QStringLiteral("TestCurr") : QStringLiteral("TestVolt"),
                              QStringLiteral("Frequency"),      QStringLiteral("Ref Shunt"),
                              QStringLiteral("RefShunt Gain"),  QStringLiteral("RefGain"),
                              QStringLiteral("TestShunt"),      QStringLiteral("TestShunt Gain"),
                              QStringLiteral("TestGain"),       QStringLiteral("Adj")};
    for (int c = 0; c < 9; ++c)
        Grid->SetCells(c, 0, head[c]);
    const std::vector<int> hidden = External ? std::vector<int>{3, 6} : std::vector<int>{2, 3, 5, 6};
    for (int c : hidden)
        Grid->SetColWidths(c, -1);
    Grid->SetOptions((Grid->Options() | goEditing) & ~unsigned(goRowSelect));
    Grid->OnDrawCell = [this, Grid](TComponent*, int ACol, int ARow, const TRect& Rect, TGridDrawState State) {
        // The running step is drawn in its own colour.
        if (Running() && Grid == SeqGrid() && ARow == actRow && ARow >= Grid->FixedRows()) {
            TCanvas* c = Grid->Canvas();
            c->Font.Font = Grid->font();
            c->Brush.Color = TColor(0xFF8000);  // RGB(0, 128, 255)
            c->Brush.Style = bsSolid;
            c->FillRect(Rect);
            c->Font.Color = clHighlightText;
            Grid->DefaultDrawCellText(ACol, ARow, Rect, State, Grid->Cells(ACol, ARow));
            return;
        }
        Grid->DefaultDrawCell(ACol, ARow, Rect, State, Grid->Cells(ACol, ARow));
    };
}

void TKQCalibFrame::CreateSeqPage(bool External)
{
    TTabSheet* page = External ? tsSeqExt : tsSeq;
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(4, 4, 4, 4);
    l->setSpacing(3);
    auto* grid = new TFStringGrid(this, page);
    const QString name = External ? QStringLiteral("sgSeqExt") : QStringLiteral("sgSeq");
    grid->SetName(name);
    grid->setObjectName(name);
    SetupStepGrid(grid, External);
    auto* nav = new TSGNavigator(this, page);
    nav->SetName(External ? QStringLiteral("SGNavSeqExt") : QStringLiteral("SGNavSeq"));
    nav->setObjectName(nav->Name());
    nav->SetDataSource(grid);
    nav->setFixedHeight(26);
    auto* setup = CalEdit(this, External ? QStringLiteral("edExtSetupTime") : QStringLiteral("edIntSetupTime"),
                          QStringLiteral("AC Source Setup Time"), QStringLiteral("s"), 0, 0, 3600);
    // Whole seconds in the fixed form ("1500 s"): with a prefix and no
    // decimals 1500 would show, and be read back, as "2 ks".
    setup->SetFixedLen(true);
    auto* start = CalButton(this, External ? QStringLiteral("bnCalibrationExt") : QStringLiteral("bnCalibrationInt"),
                            QStringLiteral("Calibration"), 150);
    SetupStates(start,
                ServiceStateLines({"Calibration", "Calibration Start", "Calibration At", "Verification Start",
                                   "Verification At", "Stop Test "}),
                0, 4, 0);
    start->OnClick = [this, start](TComponent*) { bnCalibrationIntClick(start); };
    auto* bar = new TCalibStatusBar({400, 50}, page);
    bar->setObjectName(External ? QStringLiteral("sbBar2") : QStringLiteral("sbBar"));
    auto* row = new QHBoxLayout;
    row->addWidget(CalLabel(page, QString(), QStringLiteral("AC Source Setup Time")));
    row->addWidget(setup);
    row->addStretch(1);
    row->addWidget(start);
    l->addWidget(grid, 1);
    l->addWidget(nav);
    l->addLayout(row);
    l->addWidget(bar);
    if (External) {
        sgSeqExt = grid;
        SGNavSeqExt = nav;
        edExtSetupTime = setup;
        bnCalibrationExt = start;
        sbBar2 = bar;
    } else {
        sgSeq = grid;
        SGNavSeq = nav;
        edIntSetupTime = setup;
        bnCalibrationInt = start;
        sbBar = bar;
        grid->OnClick = [this](TStringGrid*) { CellClicked(sgSeq); };
    }
}

void TKQCalibFrame::SetupResultGrid(TFStringGrid* Grid, bool External)
{
    Grid->ListSeparator = QLatin1Char(';');
    Grid->SetGridSize(1, 22);
    Grid->SetGridSize(0, 2);
    Grid->SetGridSize(2, 1);
    Grid->SetGridSize(3, 0);
    const QString head = External
                             ? QStringLiteral("Date,TestCurr[A],Frequency[Hz],Ref Shunt,Ref Shunt Gain,Gain,Factor,"
                                              "Test Shunt,Test Shunt Gain,Gain,Factor,IEffRefSensor[A],IEffTestSensor[A],"
                                              "PhiSensor[\u00B0],PhiCorr[\u00B0],SensorDiff[ppm],IRefError[ppm],"
                                              "ITestError[ppm],Excitation Ref[%],Excitation Test[%],Frequency,Adj")
                             : QStringLiteral("Date,TestVolt[V],Frequency[Hz],RefShunt,RefShunt Gain,Gain,Factor,"
                                              "TestShunt,TestShunt Gain,Gain,Factor,URefSensor 1st[V],"
                                              "UTestSensor 1st[V],PhiSensor[\u00B0],PhiCorr[\u00B0],SensorDiff[ppm],"
                                              "URefError[ppm],UTestError[ppm],Excitation Ref[%],Excitation Test[%],"
                                              "Frequency,Adj");
    const QStringList cells = head.split(QLatin1Char(','));
    for (int c = 0; c < cells.size(); ++c)
        Grid->SetCells(c, 0, cells[c]);
    const std::vector<int> hidden = External ? std::vector<int>{4, 8} : std::vector<int>{3, 4, 7, 8};
    for (int c : hidden)
        Grid->SetColWidths(c, -1);
    Grid->OnHasFilter = [](int ACol, TSGSelection& HasFilter, bool& Sorted) {
        HasFilter = ACol <= 10 ? fsMulti : fsNone;
        Sorted = true;
    };
    Grid->AddStrGridColPopups();
    Grid->Modified = false;
}

void TKQCalibFrame::CreateMeasPage(bool External)
{
    TTabSheet* page = External ? tsMeasExt : tsMeas;
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(4, 4, 4, 4);
    l->setSpacing(3);
    auto* grid = new TFStringGrid(this, page);
    const QString name = External ? QStringLiteral("sgMeasExt") : QStringLiteral("sgMeas");
    grid->SetName(name);
    grid->setObjectName(name);
    SetupResultGrid(grid, External);
    auto* nav = new TSGNavigator(this, page);
    nav->SetName(External ? QStringLiteral("SGNavMeasExt") : QStringLiteral("SGNavMeas"));
    nav->setObjectName(nav->Name());
    nav->SetDataSource(grid);
    nav->setFixedHeight(26);
    auto* chart = new TFChart(this, page);
    chart->SetName(External ? QStringLiteral("ctMeasExt") : QStringLiteral("ctMeas"));
    chart->setObjectName(chart->Name());
    chart->SetFStringGrid(grid);
    chart->SetXSelection(1);
    chart->SetYSelection(15);
    chart->BuildSeries();
    auto* stats = CalLabel(page, External ? QStringLiteral("lbChartStatsExt") : QStringLiteral("lbChartStats"),
                           QString());
    chart->OnAfterDraw = [this, chart, stats](TComponent*) { ChartAfterDraw(chart, stats); };
    auto* calc = CalButton(this, External ? QStringLiteral("bnCalcExtCalibration") : QStringLiteral("bnCalcCalibration"),
                           QStringLiteral("Calc Calibration "), 140);
    if (External)
        calc->OnClick = [this](TComponent*) { CalcExtCalibration(); };
    else
        calc->OnClick = [this](TComponent*) { CalcCalibration(); };
    calc->setFixedHeight(26);
    auto* row = new QHBoxLayout;
    row->addWidget(nav, 1);
    row->addWidget(calc);
    l->addWidget(grid, 2);
    l->addLayout(row);
    l->addWidget(chart, 3);
    l->addWidget(stats);
    if (External) {
        sgMeasExt = grid;
        SGNavMeasExt = nav;
        ctMeasExt = chart;
        lbChartStatsExt = stats;
        bnCalcExtCalibration = calc;
    } else {
        sgMeas = grid;
        SGNavMeas = nav;
        ctMeas = chart;
        lbChartStats = stats;
        bnCalcCalibration = calc;
    }
}

QWidget* TKQCalibFrame::CreateDatronPage()
{
    auto* l = new QGridLayout(tsDatron);
    l->setContentsMargins(4, 4, 4, 4);
    bnIEEE488 = CalButton(this, QStringLiteral("bnIEEE488"), QStringLiteral("IEEE 488 Not Present"), 150);
    SetupStates(bnIEEE488, ServiceStateLines({"IEEE 488 Not Present", "IEEE 488  Present"}), 0, 0, 0);
    bnDatronPresent = CalButton(this, QStringLiteral("bnDatronPresent"), QStringLiteral("Datron Not Present"), 150);
    SetupStates(bnDatronPresent, ServiceStateLines({"Datron Not Present", "Datron  Present"}), 0, 0, 0);
    bnDatronActivate = CalButton(this, QStringLiteral("bnDatronActivate"), QStringLiteral("Datron Local"), 150);
    SetupStates(bnDatronActivate, ServiceStateLines({"Datron Local", "Datron  Remote"}), 0, 0, 0);
    bnDatronActivate->OnClick = [this](TComponent*) { bnDatronActivateClick(); };
    bnDatronActivate->hide();
    bnCheckDatron = CalButton(this, QStringLiteral("bnCheckDatron"), QStringLiteral("Check Datron"), 150);
    bnCheckDatron->OnClick = [this](TComponent*) { bnCheckDatronClick(true); };
    pnDatronDevice = CalButton(this, QStringLiteral("pnDatronDevice"), QStringLiteral("Use GPIB Address:3"), 220);
    SetupStates(pnDatronDevice, ServiceStateLines({"Use GPIB Address:3", "Use GPIB-LAN Adapter, GPIB Address:3"}), 0,
                1, 0);
    pnDatronDevice->OnClick = [this](TComponent*) { pnDatronDeviceClick(); };
    auto* buttons = new QVBoxLayout;
    for (TPanelButton* b : {bnIEEE488, bnDatronPresent, bnDatronActivate, bnCheckDatron, pnDatronDevice})
        buttons->addWidget(b);
    buttons->addStretch(1);
    l->addLayout(buttons, 0, 0, 2, 1);
    imDatronBoard = new TCalibPicture(TCalibPicture::pkBoard, tsDatron);
    imDatronBoard->setObjectName(QStringLiteral("imDatronBoard"));
    imDatronAdapter = new TCalibPicture(TCalibPicture::pkAdapter, tsDatron);
    imDatronAdapter->setObjectName(QStringLiteral("imDatronAdapter"));
    l->addWidget(imDatronBoard, 0, 1);
    l->addWidget(imDatronAdapter, 1, 1);
    l->setColumnStretch(1, 1);
    return tsDatron;
}

// ---- grids, charts and keypad ------------------------------------------------------------------

TFStringGrid* TKQCalibFrame::SeqGrid() const { return ExtCalibration ? sgSeqExt : sgSeq; }
TFStringGrid* TKQCalibFrame::MeasGrid() const { return ExtCalibration ? sgMeasExt : sgMeas; }

QString TKQCalibFrame::ChartStatistics(TFChart* Chart) const { return AnalysisStatisticsLine(*Chart); }

void TKQCalibFrame::ChartAfterDraw(TFChart* Chart, QLabel* Line)
{
    const QString text = ChartStatistics(Chart);
    if (!text.isEmpty())
        Chart->YTitle = Chart->GetYTitle();
    if (Line->text() != text)
        Line->setText(text);
}

bool TKQCalibFrame::EditCellWithKeypad(TFStringGrid* Grid, int ACol, int ARow)
{
    if (!Grid || ARow < Grid->FixedRows() || ACol < Grid->FixedCols() || ACol >= Grid->ColCount() ||
        ARow >= Grid->RowCount())
        return false;
    QString unit;
    if (Grid == sgSeq) {
        unit = ACol == 0 ? QStringLiteral("V") : ACol == 1 ? QStringLiteral("Hz") : QString();
    } else if (Grid == sgCal) {
        unit = (ACol == 1 || ACol == 3) ? QStringLiteral("\u03A9") : ACol == 2 ? QStringLiteral("H") : QString();
    }
    const bool integer = Grid == sgSeq && ACol >= 2 && ACol <= 7;
    edNum->SetLabelStr(Grid->Cells(ACol, 0));
    edNum->SetUnitStr(unit);
    edNum->SetWithUnit(!unit.isEmpty());
    edNum->SetFracLen(integer ? 0 : 6);
    edNum->SetKillZeros(true);
    double v = 0;
    const QString cell = Grid->Cells(ACol, ARow);
    const bool ok = unit.isEmpty() ? StrToFloatSI(cell, v) : StrToFloatUnit(cell, v, unit);
    edNum->SetValue(ok ? v : 0);
    edNum->Click();
    if (edNum->ModalResult != mrOk)
        return false;
    const QString text = integer ? QString::number(qint64(std::llround(edNum->Value()))) : edNum->Text().trimmed();
    Grid->SetCells(ACol, ARow, text);
    Grid->Modified = true;
    if (Grid->OnChanged)
        Grid->OnChanged(Grid);
    return true;
}

void TKQCalibFrame::CellClicked(TFStringGrid* Grid)
{
    // On a touch panel a cell of an editable grid is edited on the keypad.
    if (!TouchScreenInput || !(Grid->Options() & goEditing))
        return;
    EditCellWithKeypad(Grid, Grid->Col(), Grid->Row());
}

// ---- settings ---------------------------------------------------------------------------------

void TKQCalibFrame::LoadStepList(TFStringGrid* Grid, bool External)
{
    const QString first = External ? QStringLiteral("TestCurr") : QStringLiteral("TestVolt");
    Grid->FileName = ProgramFolder + (External ? QStringLiteral("TestSequence extern.csv")
                                               : QStringLiteral("TestSequence.csv"));
    // A step list that is not there yet leaves the list empty.
    if (QFileInfo::exists(Grid->FileName))
        Grid->Load(false);
    else
        Grid->SetGridSize(0, 2);
    // The headers before and after the column count.
    Grid->SetCells(0, 0, first);
    Grid->SetGridSize(1, 9);
    SetupStepGrid(Grid, External);
    if (Grid->RowCount() < 2)
        Grid->SetGridSize(0, 2);
    QString hint;
    if (FGlobal.SetupCFGIsValid()) {
        const TKQCalibTexts& t = KQCalibTexts();
        hint = t.SShuntHint;
        std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
        if (FGlobal.Test)
            for (int i = 0; i <= FGlobal.Test->LastShunt(); ++i)
                hint += Format(t.SShuntHintLine, i, FGlobal.Test->Shunts[size_t(i)]->Name);
    }
    Grid->setToolTip(hint);
    Grid->AdjustWidths(true, true);
    Grid->Modified = false;
}

void TKQCalibFrame::LoadSettings()
{
    Loading = true;
    LoadStepList(sgSeq, false);
    LoadStepList(sgSeqExt, true);
    int page = PageControl1->ActivePageIndex();
    int device = FDatronDevice;
    {
        std::lock_guard<std::recursive_mutex> g(FGlobal.SettingsFile.Lock());
        if (!KQWinCFGFileName.isEmpty()) {
            TIniFile ini(KQWinCFGFileName);
            page = ini.ReadInteger(SCalibration, QStringLiteral("PageIndex"), page);
            IntWaitTime = uint32_t(std::max(0, ini.ReadInteger(SCalibration, QStringLiteral("IntWaitTime"), 30000)));
            ExtWaitTime = uint32_t(std::max(0, ini.ReadInteger(SCalibration, QStringLiteral("ExtWaitTime"), 60000)));
            device = ini.ReadInteger(SCalibration, QStringLiteral("DatronDevice"), 0);
            PrologixIEEEDevice1->LoadSettings(KQWinCFGFileName, SProDevice);
            PrologixIEEEController1->LoadSettings(KQWinCFGFileName, SProController);
            PC488Device1->LoadSettings(KQWinCFGFileName, SGpibDevice);
            PC488Controller1->LoadSettings(KQWinCFGFileName, SGpibController);
        }
    }
    if (page >= 0 && page < PageControl1->PageCount())
        PageControl1->SetActivePageIndex(page);
    SetDatronDevice(device == 1 ? 1 : 0);
    DataToFields();
    LoadCalFactors();
    Loading = false;
    UpdateDatron();
}

void TKQCalibFrame::StoreSettings()
{
    FieldsToData();
    {
        std::lock_guard<std::recursive_mutex> g(FGlobal.SettingsFile.Lock());
        if (!KQWinCFGFileName.isEmpty()) {
            TIniFile ini(KQWinCFGFileName);
            ini.WriteInteger(SCalibration, QStringLiteral("PageIndex"), PageControl1->ActivePageIndex());
            ini.WriteInteger(SCalibration, QStringLiteral("IntWaitTime"), int(IntWaitTime));
            ini.WriteInteger(SCalibration, QStringLiteral("ExtWaitTime"), int(ExtWaitTime));
            ini.WriteInteger(SCalibration, QStringLiteral("DatronDevice"), FDatronDevice);
            ini.UpdateFile();
            PrologixIEEEDevice1->StoreSettings(KQWinCFGFileName, SProDevice);
            PrologixIEEEController1->StoreSettings(KQWinCFGFileName, SProController);
            PC488Device1->StoreSettings(KQWinCFGFileName, SGpibDevice);
            PC488Controller1->StoreSettings(KQWinCFGFileName, SGpibController);
        }
    }
    for (TFStringGrid* g : {sgSeq, sgSeqExt})
        if (g->Modified)
            g->Save(QString());
}

void TKQCalibFrame::SetDatronDevice(int Value)
{
    FDatronDevice = Value == 1 ? 1 : 0;
    Datron4700->SetGPIBDevice(FDatronDevice == 0 ? static_cast<TCommIFace*>(PC488Device1)
                                                 : static_cast<TCommIFace*>(PrologixIEEEDevice1));
    FDatronChecked = false;
    const bool loading = Loading;
    Loading = true;
    pnDatronDevice->SetState(FDatronDevice);
    pnDatronDevice->SetCaptionOf(
        1, QStringLiteral("Use GPIB-LAN Adapter %1, GPIB Address:%2")
               .arg(PrologixIEEEController1->IPAddress().isEmpty() ? QStringLiteral("(no address)")
                                                                    : PrologixIEEEController1->IPAddress())
               .arg(PrologixIEEEDevice1->GPIBAddress()));
    Loading = loading;
}

void TKQCalibFrame::DataToFields()
{
    const bool loading = Loading;
    Loading = true;
    TKQResultsExt* R = FGlobal.KQResults.get();
    if (R) {
        std::lock_guard<TKQResultsExt> l(*R);
        bnAveraging->SetState(R->EnableAveraging ? 1 : 0);
        edStandard[0]->SetValue(R->AvgMinStdDev[0] * CalDegPerRad);
        edStandard[1]->SetValue(R->AvgMinAccCount[0] * 100);
        edStandard[2]->SetValue(R->AvgDeep[0]);
        edStandard[3]->SetValue(R->AvgClearRange[0] * CalDegPerRad);
        if (TMinMaxCalc* m = R->MinMaxPhiSensor.get()) {
            edMinMax[0]->SetValue(double(m->MinStdDev) * CalDegPerRad);
            edMinMax[1]->SetValue(double(m->MinAccCount) * 100);
            edMinMax[2]->SetValue(m->Size());
            edMinMax[3]->SetValue(double(m->ClearRange()) * CalDegPerRad);
            edMaxMinMaxPhase->SetValue(m->MaxMinMaxPhase * CalDegPerRad);
        }
        auto mixed = [&](TRunningAverage* a, std::array<TNumEdit*, 4>& eds, TNumEdit* alpha, TPanelButton* mode) {
            if (!a)
                return;
            eds[0]->SetValue(a->MinStdDev * CalDegPerRad);
            eds[1]->SetValue(a->MinAccCount * 100);
            eds[2]->SetValue(a->NrOfAverage());
            eds[3]->SetValue(a->ClearRange * CalDegPerRad);
            alpha->SetValue(a->MovingAvgExpAlpha);
            mode->SetState(a->AvgMode() == raExponential ? 1 : 0);
            ShowAlpha(alpha, a->AvgMode() == raExponential);
        };
        mixed(R->AvgPhiSensorMixed.get(), edMixed, edMixedAlpha, bnMixedMode);
        mixed(R->AvgPhiSensorMixedAbove.get(), edMixedAbove, edMixedAboveAlpha, bnMixedAboveMode);
        for (int i = 0; i < CablePathCount; ++i) {
            const TCableParams& c = R->CableParams[size_t(i)];
            edCableCap[size_t(i)]->SetValue(c.CapCoating);
            edCableRes[size_t(i)]->SetValue(c.ResCoating);
            edCableLen[size_t(i)]->SetValue(c.Len);
        }
        edMixedDeltaFreq->SetValue(FGlobal.FreqVar().DeltaFreq());
    }
    pnNoiseMode->SetState(FGlobal.AutoDetectNoiseReduction.load()   ? 0
                          : FGlobal.IsDetectPhiSensorMinMax.load() ? 2
                          : FGlobal.IsDetectPhiSensorMixed.load()  ? 3
                                                                    : 1);
    edIntSetupTime->SetValue(std::round(IntWaitTime / 1000.0));
    edExtSetupTime->SetValue(std::round(ExtWaitTime / 1000.0));
    const TCalcSettings cs = FGlobal.CalcSettings();
    edIntCnValue->SetValue(cs.RefComponent[capIntern]);
    edADCVoltOfs->SetValue(cs.ADCOfsCompensation);
    {
        std::lock_guard<std::recursive_mutex> s(FGlobal.SettingsFile.Lock());
        edCnx->SetValue(FGlobal.Settings.Cnx);
        edMinDeltaFreq->SetValue(FGlobal.Settings.MinDeltaFreq);
    }
    {
        std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
        if (FGlobal.Ref)
            edRSV->SetValue(FGlobal.Ref->Rsv);
    }
    pnDatronDevice->SetState(FDatronDevice);
    FShownValues.clear();
    for (const TNumEdit* e : findChildren<TNumEdit*>())
        FShownValues[e] = e->Value();
    FFieldsLoaded = true;
    Loading = loading;
}

void TKQCalibFrame::FieldsToData()
{
    // Fields that never showed the engine's values have nothing to give it.
    if (!FFieldsLoaded)
        return;
    // A field gives its value only when it no longer shows what the data
    // put there: its text has fewer digits than the data, so an untouched
    // field taken back would shift the data a little every time.
    auto edited = [this](const TNumEdit* E) {
        const auto it = FShownValues.find(E);
        return it == FShownValues.end() || E->Value() != it->second;
    };
    TKQResultsExt* R = FGlobal.KQResults.get();
    if (R) {
        std::lock_guard<TKQResultsExt> l(*R);
        if (edited(edStandard[0]))
            R->AvgMinStdDev[0] = edStandard[0]->Value() / CalDegPerRad;
        if (edited(edStandard[1]))
            R->AvgMinAccCount[0] = edStandard[1]->Value() / 100;
        if (edited(edStandard[2]))
            R->AvgDeep[0] = int32_t(std::lround(std::clamp(edStandard[2]->Value(), 0.0, double(MaxAverageDepth))));
        if (edited(edStandard[3]))
            R->AvgClearRange[0] = edStandard[3]->Value() / CalDegPerRad;
        if (TMinMaxCalc* m = R->MinMaxPhiSensor.get()) {
            if (edited(edMinMax[0]))
                m->MinStdDev = edMinMax[0]->Value() / CalDegPerRad;
            if (edited(edMinMax[1]))
                m->MinAccCount = edMinMax[1]->Value() / 100;
            if (edited(edMinMax[2]))
                m->SetSize(int32_t(std::lround(std::clamp(edMinMax[2]->Value(), 0.0, double(MaxAverageDepth)))));
            if (edited(edMinMax[3]))
                m->SetClearRange(edMinMax[3]->Value() / CalDegPerRad);
            if (edited(edMaxMinMaxPhase))
                m->MaxMinMaxPhase = edMaxMinMaxPhase->Value() / CalDegPerRad;
        }
        auto mixed = [&](TRunningAverage* a, std::array<TNumEdit*, 4>& eds, TNumEdit* alpha, TPanelButton* mode) {
            if (!a)
                return;
            if (edited(eds[0]))
                a->SetMinStdDev(eds[0]->Value() / CalDegPerRad);
            if (edited(eds[1]))
                a->MinAccCount = eds[1]->Value() / 100;
            if (edited(eds[2]))
                a->SetNrOfData(int32_t(std::lround(std::clamp(eds[2]->Value(), 0.0, double(MaxAverageDepth)))));
            if (edited(eds[3]))
                a->ClearRange = eds[3]->Value() / CalDegPerRad;
            if (edited(alpha))
                a->MovingAvgExpAlpha = alpha->Value();
            a->SetAvgMode(mode->State() == 1 ? raExponential : raLinear);
        };
        mixed(R->AvgPhiSensorMixed.get(), edMixed, edMixedAlpha, bnMixedMode);
        mixed(R->AvgPhiSensorMixedAbove.get(), edMixedAbove, edMixedAboveAlpha, bnMixedAboveMode);
        for (int i = 0; i < CablePathCount; ++i) {
            TCableParams& c = R->CableParams[size_t(i)];
            if (edited(edCableCap[size_t(i)]))
                c.CapCoating = edCableCap[size_t(i)]->Value();
            if (edited(edCableRes[size_t(i)]))
                c.ResCoating = edCableRes[size_t(i)]->Value();
            if (edited(edCableLen[size_t(i)]))
                c.Len = edCableLen[size_t(i)]->Value();
        }
        if (edited(edCableLen[4]))
            R->CableCnLen[1] = edCableLen[4]->Value();
        // The frequency-variation window's delta frequency, when the window exists.
        if (auto* fv = dynamic_cast<TKQFreqVariation*>(FGlobal.FreqVariation.get()); fv && edited(edMixedDeltaFreq))
            fv->SetDeltaFreq(edMixedDeltaFreq->Value());
    }
    ShowAlpha(edMixedAlpha, bnMixedMode->State() == 1);
    ShowAlpha(edMixedAboveAlpha, bnMixedAboveMode->State() == 1);
    if (edited(edIntSetupTime))
        IntWaitTime = uint32_t(std::lround(std::max(0.0, edIntSetupTime->Value()) * 1000));
    if (edited(edExtSetupTime))
        ExtWaitTime = uint32_t(std::lround(std::max(0.0, edExtSetupTime->Value()) * 1000));
    if (edited(edIntCnValue) || edited(edADCVoltOfs)) {
        TCalcSettings cs = FGlobal.CalcSettings();
        if (edited(edIntCnValue))
            cs.RefComponent[capIntern] = edIntCnValue->Value();
        if (edited(edADCVoltOfs))
            cs.ADCOfsCompensation = edADCVoltOfs->Value();
        FGlobal.SetCalcSettings(cs);
    }
    {
        std::lock_guard<std::recursive_mutex> s(FGlobal.SettingsFile.Lock());
        if (edited(edIntCnValue))
            FGlobal.Settings.Cn_Int = edIntCnValue->Value();
        if (edited(edADCVoltOfs))
            FGlobal.Settings.ADCOfsCompensation = edADCVoltOfs->Value();
        if (edited(edCnx))
            FGlobal.Settings.Cnx = edCnx->Value();
        if (edited(edMinDeltaFreq))
            FGlobal.Settings.MinDeltaFreq = edMinDeltaFreq->Value();
    }
    if (edited(edRSV)) {
        std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
        if (FGlobal.Ref)
            FGlobal.Ref->Rsv = edRSV->Value();
        if (FGlobal.Test)
            FGlobal.Test->Rsv = edRSV->Value();
    }
    if (pnDatronDevice->State() != FDatronDevice)
        SetDatronDevice(pnDatronDevice->State());
}

void TKQCalibFrame::DataChanged()
{
    if (Loading)
        return;
    TakeShownValues(this, SStoredWithoutEntry);
    FieldsToData();
    if (TKQResultsExt* R = FGlobal.KQResults.get()) {
        std::lock_guard<TKQResultsExt> l(*R);
        R->EnableAveraging = bnAveraging->State() == 1;
        R->SetAverageParams(false);
    }
    FGlobal.SettingsChanged(true, lpByNormalOp);
    StoreSettings();
}

// ---- page 1 ----------------------------------------------------------------------------------

void TKQCalibFrame::pnNoiseModeClick()
{
    if (Loading)
        return;
    switch (pnNoiseMode->State()) {
    case 0:
        FGlobal.AutoDetectNoiseReduction.store(true);
        FGlobal.SetNoiseDetection(ndStandard);
        FGlobal.ResetAverages(false);
        break;
    case 1:
        FGlobal.AutoDetectNoiseReduction.store(false);
        FGlobal.SetIsDetectPhiSensorMinMax(false);
        FGlobal.SetIsDetectPhiSensorMixed(false);
        FGlobal.SetNoiseDetection(ndStandard);
        FGlobal.ResetAverages(false);
        break;
    case 2:
        FGlobal.AutoDetectNoiseReduction.store(false);
        FGlobal.SetIsDetectPhiSensorMinMax(true);
        FGlobal.SetIsDetectPhiSensorMixed(false);
        FGlobal.ResetAverages(false);
        FGlobal.SetNoiseDetection(ndMinMax);
        break;
    default:
        FGlobal.AutoDetectNoiseReduction.store(false);
        FGlobal.SetIsDetectPhiSensorMinMax(false);
        FGlobal.SetIsDetectPhiSensorMixed(true);
        FGlobal.ResetAverages(false);
        FGlobal.SetNoiseDetection(ndMixedAbove);
        break;
    }
    DataToFields();
}

void TKQCalibFrame::bnResetAverageClick(QObject* Sender)
{
    TKQResultsExt* R = FGlobal.KQResults.get();
    if (!R)
        return;
    const bool iir = FGlobal.IsDetectPhiSensorIIR.load();
    std::lock_guard<TKQResultsExt> l(*R);
    if (Sender == bnResetMixed && R->AvgPhiSensorMixed) {
        R->AvgPhiSensorMixed->ClearWithMeanVal(0);
    } else if (Sender == bnResetMixedAbove && R->AvgPhiSensorMixedAbove) {
        R->AvgPhiSensorMixedAbove->ClearWithMeanVal(0);
    } else if (Sender == bnResetMinMax && R->MinMaxPhiSensor) {
        R->MinMaxPhiSensor->Clear(R->MinMaxPhiSensor->MeanVal());
    } else if (Sender == bnResetStandard) {
        if (iir && R->IIRFilter_PhiSensor)
            R->IIRFilter_PhiSensor->Reset(R->IIRFilter_PhiSensor->LastVal());
        else if (R->AvgPhiSensor)
            R->AvgPhiSensor->ClearWithMeanVal(0);
    }
}

void TKQCalibFrame::bnResetFiltersClick() { FGlobal.ResetMixedBuffer.store(true); }

void TKQCalibFrame::bnResetDetectionClick() { FGlobal.ResetDetection(); }

// ---- the calibrator ----------------------------------------------------------------------------

void TKQCalibFrame::UpdateDatron()
{
    const bool present = FDatronChecked && Datron4700->Active();
    bnDatronPresent->SetState(present ? 1 : 0);
    bnDatronActivate->SetState(present && Datron4700->RemoteActive() ? 1 : 0);
    bnIEEE488->SetState(GpibBoardPresent() ? 1 : 0);
}

void TKQCalibFrame::bnCheckDatronClick(bool WithMessage)
{
    Datron4700->SetActive(true);
    FDatronChecked = true;
    if (!Datron4700->Active()) {
        if (WithMessage) {
            auto* dev = dynamic_cast<TGpibBase*>(Datron4700->GPIBDevice());
            ShowMessage(KQCalibTexts().SCheckDatronAddress + QString::number(dev ? dev->GPIBAddress() : 0));
        } else {
            UpdateDatron();
        }
        return;
    }
    UpdateDatron();
}

void TKQCalibFrame::pnDatronDeviceClick()
{
    if (Loading)
        return;
    TakeShownValues(this, SStoredWithoutEntry);
    FieldsToData();
    bnCheckDatronClick(false);
    StoreSettings();
}

void TKQCalibFrame::bnDatronActivateClick()
{
    Datron4700->SetACCurrent(0);
    Datron4700->SetActive(false);
    Datron4700->SetRemoteActive(false);
    UpdateDatron();
}

// ---- pages, size, bus --------------------------------------------------------------------------

void TKQCalibFrame::PageControl1Change()
{
    if (Loading)
        return;
    TakeShownValues(this, SStoredWithoutEntry);
    StoreSettings();
}

void TKQCalibFrame::AdjustFonts()
{
    const int pt = FGlobal.IsFullScreenSize() ? 10 : 8;
    for (TFStringGrid* g : {sgCal, sgSeq, sgMeas, sgSeqExt, sgMeasExt}) {
        QFont f = g->font();
        if (f.pointSize() != pt) {
            f.setPointSize(pt);
            g->setFont(f);
        }
    }
}

void TKQCalibFrame::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    AdjustFonts();
    for (TFStringGrid* g : {sgCal, sgSeq, sgMeas, sgSeqExt, sgMeasExt})
        g->AdjustWidths(true, true);
}

bool TKQCalibFrame::eventFilter(QObject* Watched, QEvent* e)
{
    // The result grids take 2/5 of their page's height.
    if (e->type() == QEvent::Resize && (Watched == tsMeas || Watched == tsMeasExt)) {
        auto* page = static_cast<QWidget*>(Watched);
        TFStringGrid* g = Watched == tsMeas ? sgMeas : sgMeasExt;
        const int h = std::max(60, page->height() * 2 / 5);
        if (g->height() != h)
            g->setFixedHeight(h);
    }
    // A grid fills its width once it has one (after its own resize handling).
    if (e->type() == QEvent::Resize)
        if (auto* g = dynamic_cast<TFStringGrid*>(Watched))
            QMetaObject::invokeMethod(
                this, [p = QPointer<TFStringGrid>(g)] {
                    if (p)
                        p->AdjustWidths(true, true);
                },
                Qt::QueuedConnection);
    return QWidget::eventFilter(Watched, e);
}

void TKQCalibFrame::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    // Out of service mode nothing of a run may stay on.
    if (!e->spontaneous() && !FGlobal.InService)
        ServiceModeLeft();
}

void TKQCalibFrame::WndProc(TMessage& Msg)
{
    switch (Msg.Msg) {
    case wm_StartupFinished:
        gbIntCn->setEnabled(FGlobal.Is6390Family());
        LoadSettings();
        break;
    case wm_LoadSettings:
        LoadSettings();
        break;
    case wm_SettingsChanged:
        DataToFields();
        if (Msg.WParam == 3 && Msg.LParam == lpBlockReadWrite)
            LoadCalFactors();
        if (!FGlobal.InService)
            ServiceModeLeft();
        break;
    case wm_Calculated:
        WMCalculated();
        break;
    default:
        break;
    }
}

void TKQCalibFrame::WMCalculated()
{
    const RKQgDResults v = FGlobal.CopiedValues();
    // 1. The run's averages.
    if (Running()) {
        if (ExtCalibration) {
            RefAvg->AddVal(v.IRefEff);
            DUTAvg->AddVal(v.ITestEff);
        } else {
            RefAvg->AddVal(v.URefSensorEff1st);
            DUTAvg->AddVal(v.UTestSensorEff1st);
        }
        PhiAvg->AddVal(v.PhiSensorCorr);
    }
    // 2. to 4. Only what is seen.
    if (isVisible() && PageControl1->ActivePage() == tsNoise)
        ShowAverageInfo(v);
}

void TKQCalibFrame::ShowAverageInfo(const RKQgDResults& V)
{
    for (QGroupBox* b : {gbStandard, gbMinMax, gbMixed, gbMixedAbove})
        SetGroupColour(b, false);
    TKQResultsExt* R = FGlobal.KQResults.get();
    const TNoiseDetection nd = FGlobal.NoiseDetection();
    if (R) {
        std::lock_guard<TKQResultsExt> l(*R);
        auto ratio = [](double a, double b) { return b != 0 && std::isfinite(a / b) ? int(std::lround(a / b)) : 0; };
        if (FGlobal.IsDetectPhiSensorMixed.load() && nd == ndMixedFreqVar && R->AvgPhiSensorMixed) {
            const TRunningAverage& a = *R->AvgPhiSensorMixed;
            SetGroupColour(gbMixed, true);
            lbAvgInfoMixed->setText(Format(QStringLiteral("Mixed Avg %d %.5f %.5f,%d *%.5f-%.5f %d %.1f - %d"),
                                           a.Count(), a.LastVal * CalDegPerRad, a.MeanVal() * CalDegPerRad,
                                           ratio(a.ActMinStdDev, a.MinStdDev), a.MinStdDev * CalDegPerRad,
                                           a.StdDev * CalDegPerRad, a.IsAccurate ? 1 : 0, a.LastCalcTime(),
                                           a.ActMinStdDevIncs));
            lbNoiseMode->setText(QStringLiteral("Mixed Phi Sensor"));
        } else if (FGlobal.IsDetectPhiSensorMixed.load() && R->AvgPhiSensorMixedAbove) {
            const TRunningAverage& a = *R->AvgPhiSensorMixedAbove;
            SetGroupColour(gbMixedAbove, true);
            lbAvgInfoMixedAbove->setText(Format(QStringLiteral("Mixed Avg %d,%.5f,%.5f,%d *%.5f-%.5f %d %.1f"),
                                                a.Count(), a.LastVal * CalDegPerRad, a.MeanVal() * CalDegPerRad,
                                                ratio(a.ActMinStdDev, a.MinStdDev), a.MinStdDev * CalDegPerRad,
                                                a.StdDev * CalDegPerRad, a.IsAccurate ? 1 : 0, a.LastCalcTime()));
            lbNoiseMode->setText(QStringLiteral("Mixed Phi Sensor Above"));
        } else if (FGlobal.IsDetectPhiSensorMinMax.load() && R->MinMaxPhiSensor) {
            const TMinMaxCalc& m = *R->MinMaxPhiSensor;
            SetGroupColour(gbMinMax, true);
            lbAvgInfoMinMax->setText(Format(QStringLiteral("MinMax Avg %d %.5f %.5f %.5f-%.5f %d %.1f"), m.CountPhi(),
                                            double(m.LastVal()) * CalDegPerRad, double(m.MeanVal()) * CalDegPerRad,
                                            double(m.Min()) * CalDegPerRad, double(m.Max()) * CalDegPerRad,
                                            m.IsAccurate() ? 1 : 0, m.LastResetTime()));
            lbNoiseMode->setText(QStringLiteral("Min Max"));
        } else if (R->AvgPhiSensor) {
            const TRunningAverage& a = *R->AvgPhiSensor;
            SetGroupColour(gbStandard, true);
            lbNoiseMode->setText(QStringLiteral("Standard"));
            lbAvgInfoStandard->setText(Format(QStringLiteral("Phi Avg %d %.5f %.5f %.5f %d"), a.Count(),
                                              a.LastVal * CalDegPerRad, a.MeanVal() * CalDegPerRad, a.StdDev * CalDegPerRad,
                                              a.IsAccurate ? 1 : 0));
        }
    }
    if (T63xxDeviceAbstract* dev = MeasDevice) {
        lbDACFrequency->setText(Format(QStringLiteral("%f Hz"), dev->DACFrequency()));
        const double fs = dev->DACFullScale() > 0 ? double(dev->DACFullScale()) : 1.0;
        lbDACAmplitude->setText(
            Format(QStringLiteral("%.1g %% - %d"), double(dev->DACAmplitude()) * 100 / fs, int64_t(dev->DACAmplitude())));
    }
    lbURMS_IIR->setText(FormatValueUnitSI(QStringLiteral("V"), 0, 4, V.Ueff_IIR, true, false, 1, true));
    lbURMS->setText(FormatValueUnitSI(QStringLiteral("V"), 0, 4, V.UEff, true, false, 1, true));
    lbStatus->setText(Format(QStringLiteral("WasStabilized %d IsAutoVoltageActive %d"), FGlobal.WasStabilized() ? 1 : 0,
                             FGlobal.IsAutoVoltageActive() ? 1 : 0));
    const int c = std::clamp(int(FGlobal.ActConnection()), 0, 6);
    cbNoiseRef->setChecked(FGlobal.HasInterferenceRef());
    cbNoiseRef->setText(Format(QStringLiteral("Noise Ref %.3f Hz, %.4f mA"), V.NoiseFreq[c][0], V.NoiseCurr[c][0] * 1000));
    cbNoiseTest->setChecked(FGlobal.HasInterferenceTest());
    cbNoiseTest->setText(Format(QStringLiteral("Noise Test %.3f Hz %.4f mA"), V.NoiseFreq[c][1], V.NoiseCurr[c][1] * 1000));
}
