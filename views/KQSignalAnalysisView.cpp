/*
 * Shows the engine's measuring results in one window: harmonic spectrum, live scope, log and
 * filter internals. Bus messages enter through WndProc, which checks the active page for the
 * costly displays; the handlers copy the shared result sets under their locks, then calculate and
 * draw from the copies. Page and channel choice, harmonic range and window position go through
 * LoadSettings and StoreSettings, with FLoading keeping a load from triggering a store. The pages
 * must be built before the change handler, the settings and the bus registration. The functions at
 * the end keep a single instance, created on first use.
 */
#include "views/KQSignalAnalysisView.h"

#include "controls/gui/FChart.h"
#include "controls/gui/PanelButton.h"
#include "core/Format.h"
#include "core/KQConsts.h"
#include "core/SIFormats.h"
#include "core/WinMsgList.h"
#include "core/gui/HtmlHlp.h"
#include "engine/DSVTools.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "engine/KQRanges.h"
#include "engine/KQResults.h"
#include "engine/KQVersion.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/gui/Canvas.h"
#include "platform/gui/Screen.h"
#include "views/KQLogFrame.h"
#include "views/KQScopeFrame.h"
#include "views/SettingsFileLock.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

// One shared set of host callbacks, returned by reference so that the host can fill it in. The
// handlers test each callback before calling it, so an unset one simply does nothing.
TKQSignalAnalysisServices& KQSignalAnalysisServices()
{
    static TKQSignalAnalysisServices s;
    return s;
}

namespace {

constexpr double SpectrumPi = 3.14159265358979323846;
constexpr double SpectrumSqrt2 = 1.41421356237309504880;
// The scale of the mains channel: its doubles are converter counts of 2^24.
constexpr double MainsScale = 1.0 / 16777216.0;
// Harmonic analysis over two periods of the base frequency from the first sample.
constexpr int32_t SpectrumFirstSample = 1;
constexpr int32_t SpectrumPeriods = 2;
// Sample rate of the unit, for the sample difference of the filter memo.
constexpr double UnitSampleRate = 48000;

const QString SectionView = QStringLiteral("KQSignalAnalysisView");
const QString SectionSpectrum = QStringLiteral("KQSpectrum");

// Creates a button owned by the view as a component and placed in Parent as a widget. The name is
// set twice because the component side and Qt each keep their own.
TPanelButton* MakeButton(TKQSignalAnalysisView* View, QWidget* Parent, const QString& Name, const QString& Caption)
{
    auto* b = new TPanelButton(View, Parent);
    b->SetName(Name);
    b->setObjectName(Name);
    b->WordWrap = true;
    b->SetCaption(Caption);
    b->setFocusPolicy(Qt::NoFocus);
    // The height of 40 lasts: PlaceScopeButtons sets position and width anew but passes the
    // current height back in.
    b->resize(130, 40);
    return b;
}

QLabel* MakeLabel(QWidget* Parent, const QString& Name, const QString& Text)
{
    auto* l = new QLabel(Text, Parent);
    l->setObjectName(Name);
    return l;
}

TFChart* MakeChart(TKQSignalAnalysisView* View, QWidget* Parent, const QString& Name, bool Legend)
{
    auto* c = new TFChart(View, Parent);
    c->SetName(Name);
    c->setObjectName(Name);
    c->ShowTitle = false;
    c->ShowLegend = Legend;
    return c;
}

// Ownership of the series passes to the chart. The returned pointer is only a handle for filling
// it, so nobody else may delete it.
TChartSeries* AddSeries(TFChart* Chart, const QString& Title, TColor Color, TChartSeries::TKind Kind)
{
    auto s = std::make_unique<TChartSeries>();
    s->Title = Title;
    s->Color = Color;
    s->Kind = Kind;
    s->Pointer = psNothing;
    return Chart->AddSeries(std::move(s));
}

// The valid values of an array of the result set (a copy).
std::vector<double> ValidValues(const std::unique_ptr<TDoubleData>& D)
{
    if (!D)
        return {};
    // The valid count is limited to what is stored, so a count of 12 over 10 values copies 10 and
    // a negative count copies none.
    const int n = std::clamp(D->NrOfValids, 0, int(D->Values.size()));
    return std::vector<double>(D->Values.begin(), D->Values.begin() + n);
}

// Replaces the whole content of a series and numbers the points from 0, so five values lie at x =
// 0 to 4. An empty Y leaves the series empty. Nothing is repainted here; the caller updates the
// chart once all its series are filled.
void FillSeries(TChartSeries* S, const std::vector<double>& Y)
{
    S->Clear();
    S->XValues.Values.resize(Y.size());
    for (size_t i = 0; i < Y.size(); ++i)
        S->XValues.Values[i] = double(i);
    S->YValues.Values = Y;
}

// Turns the CR LF line ends of the text builders into plain LF and drops one final line end, which
// would otherwise show as an empty last line: "a\r\nb\r\n" becomes "a\nb".
QString ForLabel(const QString& Lines)
{
    QString t = Lines;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (t.endsWith(QLatin1Char('\n')))
        t.chop(1);
    return t;
}

// The program's one window (QPointer: it may also be freed by its owner).
QPointer<TKQSignalAnalysisView>& TheView()
{
    static QPointer<TKQSignalAnalysisView> v;
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Spectrum texts

QString KQSpectrumChannelCaption(TKQSpectrumChannel Channel)
{
    switch (Channel) {
    case scRef: return QStringLiteral("In (Ref)");
    case scTest: return QStringLiteral("Ix (Test)");
    case scUnCalc: return QStringLiteral("UPeak/\u221A2");
    case scNoise: return QStringLiteral("Ch3 (Mains)");
    }
    return QString();
}

// Turns the harmonic amplitudes and phases into the bars, text lines and summary values of the
// spectrum page, without touching any widget. Harmonics are counted from 1. Scale converts an
// amplitude into volts or amperes; percentages and distortion are ratios and do not depend on its
// size as long as it is not zero.
TKQSpectrum KQSpectrumTexts(TKQSpectrumChannel Channel, const TDoubleData& Amp, const TDoubleData& Phase,
                            double Scale, double F0, int StepHarmonic)
{
    TKQSpectrum r;
    const int n = std::clamp(Amp.NrOfValids, 0, Amp.NrOfValues);
    const bool volts = Channel == scUnCalc;
    double largest = 0;
    for (int k = 1; k <= n; ++k)
        largest = std::max(largest, std::fabs(Amp.GetValue(k)));
    // The amplitudes are half the peak: the peak on "UPeak/√2", else the RMS value.
    const double textFactor = (volts ? 2.0 : SpectrumSqrt2) * Scale;
    const QString line = volts ? QStringLiteral("%2d. %5.0f Hz %8sV %6.1f %%")
                               : QStringLiteral("%2d. %5.0f Hz %8sA %6.1f %%");
    // The step is at least 1, as a step of 0 would never leave the loop. With StepHarmonic 2 the
    // bars and lines are those of harmonics 1, 3, 5 and so on.
    for (int h = 1; h <= n; h += std::max(1, StepHarmonic)) {
        const double a = Amp.GetValue(h);
        // The reference is the largest amplitude found, whichever harmonic it belongs to. With no
        // amplitude above zero the percentage is 0 rather than a division by zero.
        const double percent = largest > 0 ? a / largest * 100 : 0;
        // The bar position is built from the spacing stored with the amplitudes, while the text
        // line below uses F0: harmonic 3 at 50 Hz is listed as 150 Hz. The phase is converted from
        // radians to degrees.
        r.Bars.push_back({h, h * Amp.DeltaX, percent, Phase.GetValue(h) * 180 / SpectrumPi});
        r.Lines += Format(line, h, h * F0, FloatToStrModeAuto(0, 1, 3, textFactor * a, false), percent) +
                   QStringLiteral("\r\n");
    }
    // Both sums run over every index up to n, not just the stepped ones listed above. The
    // distortion is the share of the harmonics in the total RMS, not in the fundamental: scaled
    // amplitudes 1 and 0.1 give sqrt(0.01 / 1.01) = 9.95 %, not 10 %. If everything is zero the
    // text is "--".
    double all = 0, harmonics = 0;
    for (int k = 1; k <= n; ++k) {
        const double v = Amp.GetValue(k) * Scale;
        all += v * v;
        if (k != 1)
            harmonics += v * v;
    }
    r.Distortion = all > 0 ? FormatValueUnit(QStringLiteral("%"), 0, 2, std::sqrt(harmonics / all) * 100, true,
                                             false, false)
                           : QStringLiteral("--");
    const QString caption = KQSpectrumChannelCaption(Channel);
    r.URMSTitle = caption;
    r.URMS1stTitle = caption + QStringLiteral(" 1st.");
    const double first = n >= 1 ? Amp.GetValue(1) : 0;
    // The volt channel shows peaks and the current channels RMS values, as in the lines above. The
    // first volt harmonic is taken without Scale, so this branch expects Scale to be 1, which is
    // what DoSpectrum passes for it. Without any valid amplitude the first harmonic reads as 0.
    if (volts) {
        r.Urms1st = FormatValueUnit(QStringLiteral("V"), 0, 3, first * 2, true, false, false);
        r.UrmsAll = FormatValueUnit(QStringLiteral("V"), 0, 3, std::sqrt(all) * 2, true, false, false);
    } else {
        r.Urms1st = FormatValueUnit(QStringLiteral("A"), 0, 3, first * 2 * Scale / SpectrumSqrt2, true, false, false);
        r.UrmsAll = FormatValueUnit(QStringLiteral("A"), 0, 3, std::sqrt(all) / SpectrumSqrt2 * 2, true, false, false);
    }
    return r;
}

// ---------------------------------------------------------------------------
// The highlighted tab

void TKQHighlightPageControl::DrawTab(TCanvas& Canvas, int TabIndex, const TRect& Rect, bool Active)
{
    // The base class paints the tab first so that the frame lies on top of it. A Highlighted of -1
    // matches no tab and so removes the frame.
    TXPPageControl::DrawTab(Canvas, TabIndex, Rect, Active);
    if (TabIndex != Highlighted)
        return;
    // With a clear brush the rectangle is only an outline; a filled one would paint over the
    // caption.
    Canvas.Brush.Style = bsClear;
    Canvas.Pen = TPen{clHighlight, 2, psSolid};
    Canvas.Rectangle(Rect.Left + 2, Rect.Top + 2, Rect.Right - 1, Rect.Bottom - 1);
}

// ---------------------------------------------------------------------------
// Construction

TKQSignalAnalysisView::TKQSignalAnalysisView(TComponent* AOwner, QWidget* Parent)
    : QWidget(Parent, Qt::Window), TComponent(AOwner)
{
    SetName(QStringLiteral("KQSignalAnalysisView"));
    setObjectName(QStringLiteral("KQSignalAnalysisView"));
    setWindowTitle(QStringLiteral("Signal Analysis"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(clBtnFace));
    setPalette(pal);
    // These two buffers are reused by every DoSpectrum run, which resets their valid counts before
    // each analysis.
    PhaseData = std::make_unique<TDoubleData>();
    AmpData = std::make_unique<TDoubleData>();

    PageControl1 = new TKQHighlightPageControl(this, this);
    PageControl1->SetName(QStringLiteral("PageControl1"));
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    tbSpectrum = PageControl1->AddPage(QStringLiteral("SPECTRUM"));
    tbScope = PageControl1->AddPage(QStringLiteral("SCOPE"));
    tbLog = PageControl1->AddPage(QStringLiteral("LOG"));
    tbFilters = PageControl1->AddPage(QStringLiteral("Inside Filters"));
    // The names are assigned by index, so their order has to follow the AddPage calls above.
    const char* pageNames[] = {"tbSpectrum", "tbScope", "tbLog", "tbFilters"};
    for (int i = 0; i < 4; ++i) {
        PageControl1->Pages(i)->SetName(QString::fromLatin1(pageNames[i]));
        PageControl1->Pages(i)->setObjectName(QString::fromLatin1(pageNames[i]));
    }
    PageControl1->SetActivePage(tbSpectrum);
    CreateSpectrumPage();
    CreateScopePage();
    CreateLogPage();
    CreateFiltersPage();
    // Connected only after all pages exist, because the handler stores the settings and for that
    // reads the channel tabs, the scope frame and the log frame.
    PageControl1->OnChange = [this](TComponent*) { PageControl1Change(); };
    resize(800, 560);

    // The window handle has to exist before it is given to the scope and the bus. Registration
    // waits until pages and settings are in place, since WndProc uses the pages without testing
    // for null. Without a global object or a bus the window still opens but gets no bus messages.
    FHandle = AllocateHWnd(this, [this](TMessage& m) { WndProc(m); });
    LoadSettings();
    KQScopeFrame1->frScope->MsgWindow = FHandle;
    if (TWinMsgList* bus = KQGlobal ? KQGlobal->WinMsgList.load() : nullptr) {
        bus->RegisterHWND(FHandle);
        bus->RegisterHWND(KQScopeFrame1->Handle());
        bus->RegisterHWND(KQLogFrame1->Handle());
    }
    KQScopeFrame1->frScope->SetScope(scdAll);
}

TKQSignalAnalysisView::~TKQSignalAnalysisView()
{
    // Message delivery is cut off first, while the two frames still exist and can supply their
    // handles. Only then is the window's own handle released.
    if (TWinMsgList* bus = KQGlobal ? KQGlobal->WinMsgList.load() : nullptr) {
        bus->UnRegisterHWND(KQScopeFrame1->Handle());
        bus->UnRegisterHWND(KQLogFrame1->Handle());
        bus->UnRegisterHWND(FHandle);
    }
    DeallocateHWnd(FHandle);
    FHandle = 0;
    // The filter would call PlaceScopeButtons on move, resize or show events of the page control
    // while the frame and the buttons are being taken down.
    KQScopeFrame1->pcControl->removeEventFilter(this);
    // The frames (the oscilloscope with its drawing thread) go while the window is whole.
    BeginDestroy();
}

// Builds one set of charts and labels that serves every channel. The channel tabs only select what
// DoSpectrum analyses next, so changing the tab neither creates nor swaps any widgets.
void TKQSignalAnalysisView::CreateSpectrumPage()
{
    auto* page = new QVBoxLayout(tbSpectrum);
    page->setContentsMargins(4, 4, 4, 4);
    page->setSpacing(2);
    pcChannel = new TXPPageControl(this, tbSpectrum);
    pcChannel->SetName(QStringLiteral("pcChannel"));
    pcChannel->setObjectName(QStringLiteral("pcChannel"));
    // The order must match the values of TKQSpectrumChannel, because ActiveChannel turns the page
    // index straight back into a channel.
    const char* names[KQSpectrumChannelCount] = {"tbRef", "tbTest", "tbUnCalc", "tbNoise"};
    for (int i = 0; i < KQSpectrumChannelCount; ++i) {
        TTabSheet* t = pcChannel->AddPage(KQSpectrumChannelCaption(TKQSpectrumChannel(i)));
        t->SetName(QString::fromLatin1(names[i]));
        t->setObjectName(QString::fromLatin1(names[i]));
        tbChannel[size_t(i)] = t;
    }
    pcChannel->SetActivePage(tbChannel[0]);
    // Only the tabs: the charts below serve every channel.
    pcChannel->setFixedHeight(pcChannel->fontMetrics().height() + 12);
    // Shares the handler of the main pages, so a channel change is stored at once. The charts
    // change with the next wm_Calculated.
    pcChannel->OnChange = [this](TComponent*) { PageControl1Change(); };
    page->addWidget(pcChannel);

    auto* body = new QHBoxLayout;
    body->setSpacing(6);
    auto* charts = new QVBoxLayout;
    charts->setSpacing(2);
    chAmplitude = MakeChart(this, tbSpectrum, QStringLiteral("chAmplitude"), false);
    chAmplitude->YTitle = QStringLiteral("% of the 1st Harmonic");
    chAmplitude->XTitle = QStringLiteral("Frequency");
    srAmplitude = AddSeries(chAmplitude, QStringLiteral("srAmplitude"), clRed, TChartSeries::skBar);
    FChart2 = MakeChart(this, tbSpectrum, QStringLiteral("FChart2"), false);
    FChart2->YTitle = QStringLiteral("Phase \u00B0 (-180\u00B0..180\u00B0)");
    srPhase = AddSeries(FChart2, QStringLiteral("srPhase"), clNavy, TChartSeries::skBar);
    charts->addWidget(chAmplitude, 3);
    charts->addWidget(FChart2, 2);
    body->addLayout(charts, 1);

    auto* values = new QGridLayout;
    values->setHorizontalSpacing(6);
    values->setVerticalSpacing(3);
    QFont bold = font();
    bold.setBold(true);
    auto* distTitle = MakeLabel(tbSpectrum, QStringLiteral("lbDistortionTitle"), QStringLiteral("Distortion:"));
    lbDistortion = MakeLabel(tbSpectrum, QStringLiteral("lbDistortion"), QStringLiteral("--"));
    lbURMS1stTitle = MakeLabel(tbSpectrum, QStringLiteral("lbURMS1stTitle"), QStringLiteral("U rms(1st):"));
    lbUrms1st = MakeLabel(tbSpectrum, QStringLiteral("lbUrms1st"), QString());
    lbURMSTitle = MakeLabel(tbSpectrum, QStringLiteral("lbURMSTitle"), QStringLiteral("U rms:"));
    lbUrmsAll = MakeLabel(tbSpectrum, QStringLiteral("lbUrmsAll"), QString());
    auto* harmsTitle = MakeLabel(tbSpectrum, QStringLiteral("lbHarmsTitle"), QStringLiteral("Harmonics:"));
    lbHarms = MakeLabel(tbSpectrum, QStringLiteral("lbHarms"), QString());
    // A fixed-width font keeps the padded columns of the harmonic lines aligned.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Qt reports a point size of -1 for a font whose size was set in pixels; 9 is used in that
    // case.
    fixed.setPointSize(font().pointSize() > 0 ? font().pointSize() : 9);
    lbHarms->setFont(fixed);
    lbHarms->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Reserves the width of a typical long line, so that the charts beside the list do not shift
    // as its numbers change.
    lbHarms->setMinimumWidth(QFontMetrics(fixed).horizontalAdvance(QStringLiteral("15.  750 Hz  99.9 mA  100.0 %")) + 8);
    for (QLabel* v : {lbDistortion, lbUrms1st, lbUrmsAll})
        v->setFont(bold);
    values->addWidget(distTitle, 0, 0);
    values->addWidget(lbDistortion, 0, 1);
    values->addWidget(lbURMS1stTitle, 1, 0);
    values->addWidget(lbUrms1st, 1, 1);
    values->addWidget(lbURMSTitle, 2, 0);
    values->addWidget(lbUrmsAll, 2, 1);
    values->addWidget(harmsTitle, 3, 0, 1, 2);
    values->addWidget(lbHarms, 4, 0, 1, 2);
    values->setRowStretch(4, 1);
    body->addLayout(values);
    page->addLayout(body, 1);
}

// Fills the scope page with the oscilloscope frame and a status line. The three buttons are
// children of the page but belong to no layout, so their place has to be recalculated whenever the
// scope's right column moves or the simulation state changes.
void TKQSignalAnalysisView::CreateScopePage()
{
    auto* page = new QVBoxLayout(tbScope);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    KQScopeFrame1 = new TKQScopeFrame(this, tbScope);
    KQScopeFrame1->SetName(QStringLiteral("KQScopeFrame1"));
    KQScopeFrame1->setObjectName(QStringLiteral("KQScopeFrame1"));
    // Room below the time base and scaling pages for the buttons.
    KQScopeFrame1->ControlPageHeight = 96;
    page->addWidget(KQScopeFrame1, 1);
    StatusBar1 = MakeLabel(tbScope, QStringLiteral("StatusBar1"), QString());
    StatusBar1->setFrameShape(QFrame::Panel);
    StatusBar1->setFrameShadow(QFrame::Sunken);
    StatusBar1->setContentsMargins(4, 1, 4, 1);
    page->addWidget(StatusBar1);
    // Over the oscilloscope frame's right column (placed by PlaceScopeButtons).
    bnSimulation = MakeButton(this, tbScope, QStringLiteral("bnSimulation"), QStringLiteral("Simulate AC Signal"));
    bnSettings = MakeButton(this, tbScope, QStringLiteral("bnSettings"), QStringLiteral("Settings"));
    bnNoiseSource = MakeButton(this, tbScope, QStringLiteral("bnNoiseSource"), QStringLiteral("No Noise Reduction"));
    bnNoiseSource->setEnabled(false);  // it switches nothing
    bnSimulation->OnClick = [this](TComponent*) { bnSimulationClick(); };
    bnSettings->OnClick = [this](TComponent*) { bnSettingsClick(); };
    // Stays hidden until WMSettingsChanged decides whether it may be shown; FormShow posts the
    // message for that.
    bnSimulation->hide();
    // The buttons follow the scope's right column.
    KQScopeFrame1->pcControl->installEventFilter(this);
}

// The scope frame lays out its own right column, so the page control can move without this window
// being resized; the filter catches that case too. The event is passed on to the base class and
// not swallowed, so the page control still handles it.
bool TKQSignalAnalysisView::eventFilter(QObject* Watched, QEvent* e)
{
    if (KQScopeFrame1 && Watched == KQScopeFrame1->pcControl &&
        (e->type() == QEvent::Move || e->type() == QEvent::Resize || e->type() == QEvent::Show))
        PlaceScopeButtons();
    return QWidget::eventFilter(Watched, e);
}

// Assigning OnClick takes the place of any handler the frame has set, so each forwarder has to
// call the frame's own click method itself.
void TKQSignalAnalysisView::CreateLogPage()
{
    auto* page = new QVBoxLayout(tbLog);
    page->setContentsMargins(0, 0, 0, 0);
    KQLogFrame1 = new TKQLogFrame(this, tbLog);
    KQLogFrame1->SetName(QStringLiteral("KQLogFrame1"));
    KQLogFrame1->setObjectName(QStringLiteral("KQLogFrame1"));
    page->addWidget(KQLogFrame1);
    // The forwarders of the log's buttons.
    KQLogFrame1->bnClrResCurve->OnClick = [this](TComponent*) { KQLogFrame1bnClrResCurveClick(); };
    KQLogFrame1->bnXAxis->OnClick = [this](TComponent*) { KQLogFrame1bnXAxisClick(); };
    KQLogFrame1->sbAutoScale->OnClick = [this](TComponent*) { KQLogFrame1sbAutoScaleClick(); };
}

// Creates the two charts, the value memo and the dump check box. ShowFilterSignals addresses the
// series by the array indices used here, so a series moved to another index has to be moved there
// as well.
void TKQSignalAnalysisView::CreateFiltersPage()
{
    auto* page = new QVBoxLayout(tbFilters);
    page->setContentsMargins(4, 4, 4, 4);
    page->setSpacing(3);
    lbFilterMode = MakeLabel(tbFilters, QStringLiteral("lbFilterMode"), QString());
    page->addWidget(lbFilterMode);
    auto* body = new QHBoxLayout;
    auto* charts = new QVBoxLayout;
    chMixer = MakeChart(this, tbFilters, QStringLiteral("chMixer"), true);
    chResults = MakeChart(this, tbFilters, QStringLiteral("chResults"), true);
    const TChartSeries::TKind line = TChartSeries::skLine;
    Series[1] = AddSeries(chMixer, QStringLiteral("CosU"), clRed, line);
    Series[2] = AddSeries(chMixer, QStringLiteral("SinU"), clMaroon, line);
    Series[3] = AddSeries(chMixer, QStringLiteral("CosI"), clBlue, line);
    Series[4] = AddSeries(chMixer, QStringLiteral("SinI"), clNavy, line);
    Series[5] = AddSeries(chMixer, QStringLiteral("Series5"), clFuchsia, line);
    Series[6] = AddSeries(chMixer, QStringLiteral("Series6"), clPurple, line);
    Series[7] = AddSeries(chMixer, QStringLiteral("Series7"), clTeal, line);
    Series[8] = AddSeries(chMixer, QStringLiteral("Series8"), clGreen, line);
    Series[9] = AddSeries(chMixer, QStringLiteral("Series9"), clOlive, line);
    FastLineSeries[1] = AddSeries(chResults, QStringLiteral("ResU"), clRed, line);
    FastLineSeries[2] = AddSeries(chResults, QStringLiteral("ResI"), clBlue, line);
    // Sits among the result curves although it belongs to the Series array: it is filled from
    // FastLineSeries[1] and not from an array of its own.
    Series[10] = AddSeries(chResults, QStringLiteral("Series10"), clGray, line);
    FastLineSeries[4] = AddSeries(chResults, QStringLiteral("FastLineSeries4"), clGreen, line);
    FastLineSeries[5] = AddSeries(chResults, QStringLiteral("FastLineSeries5"), clFuchsia, line);
    FastLineSeries[6] = AddSeries(chResults, QStringLiteral("FastLineSeries6"), clTeal, line);
    FastLineSeries[7] = AddSeries(chResults, QStringLiteral("FastLineSeries7"), clOlive, line);
    charts->addWidget(chMixer, 1);
    charts->addWidget(chResults, 1);
    body->addLayout(charts, 1);
    auto* right = new QVBoxLayout;
    Memo2 = new QPlainTextEdit(tbFilters);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo2->setReadOnly(true);
    Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo2->setMinimumWidth(260);
    cbWriteCalcs = new QCheckBox(QStringLiteral("Write Calculations"), tbFilters);
    cbWriteCalcs->setObjectName(QStringLiteral("cbWriteCalcs"));
    // Uses clicked, which setChecked does not emit, so unticking the box from code does not start
    // another dump.
    connect(cbWriteCalcs, &QCheckBox::clicked, this, [this](bool) { cbWriteCalcsClick(); });
    right->addWidget(Memo2, 1);
    right->addWidget(cbWriteCalcs);
    body->addLayout(right);
    page->addLayout(body, 1);
}

// The page control is in no layout and has to be stretched over the window by hand. The buttons
// come second because their place depends on the new page geometry.
void TKQSignalAnalysisView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    PageControl1->setGeometry(0, 0, width(), height());
    PlaceScopeButtons();
}

void TKQSignalAnalysisView::PlaceScopeButtons()
{
    // 5 pixels inside the oscilloscope frame's right column, 20 pixels below
    // its page control; "Settings" 1.1 button heights lower while the
    // simulated device runs, else in the same place.
    const QWidget* pc = KQScopeFrame1->pcControl;
    // Positions are mapped into tbScope, the parent of the buttons, because the page control sits
    // deeper inside the scope frame and its own coordinates would not fit.
    const QPoint at = pc->mapTo(tbScope, QPoint(0, pc->height()));
    const int left = KQScopeFrame1->pnRight->mapTo(tbScope, QPoint(0, 0)).x() + 5;
    // The 5 pixels at each side come off the column width: a column of 150 gives buttons 140 wide.
    // They never get narrower than 60.
    const int w = std::max(60, KQScopeFrame1->pnRight->width() - 10);
    bnSimulation->setGeometry(left, at.y() + 20, w, bnSimulation->height());
    const bool sim = KQGlobal && KQGlobal->Simulation;
    // With a page control ending at y = 300 and buttons 40 high, the simulation button starts at
    // 320. "Settings" starts at 364 in simulation, else at 320, and the noise button 44 below it.
    const int settingsTop = bnSimulation->y() + (sim ? int(std::lround(bnSimulation->height() * 1.1)) : 0);
    bnSettings->setGeometry(left, settingsTop, w, bnSettings->height());
    bnNoiseSource->setGeometry(left, settingsTop + int(std::lround(bnSettings->height() * 1.1)), w,
                               bnNoiseSource->height());
    for (QWidget* b : {static_cast<QWidget*>(bnSimulation), static_cast<QWidget*>(bnSettings),
                       static_cast<QWidget*>(bnNoiseSource)})
        b->raise();
}

// ---------------------------------------------------------------------------
// Settings

TKQSpectrumChannel TKQSignalAnalysisView::ActiveChannel() const
{
    // With no active page the index may lie below 0; the limit then selects the first channel, so
    // callers always get a channel that exists.
    const int i = pcChannel->ActivePageIndex();
    return TKQSpectrumChannel(std::clamp(i, 0, KQSpectrumChannelCount - 1));
}

// Reads position, pages and harmonic range, and lets both frames load their own settings. It runs
// in the constructor and again on wm_LoadSettings, so the present values serve as defaults for
// most missing keys. Without a settings file name only the frames and the model rules are applied.
void TKQSignalAnalysisView::LoadSettings()
{
    // Selecting pages below may call PageControl1Change, which would write back settings that are
    // only half loaded. The flag stops that until the end.
    FLoading = true;
    // The file is read at once under the settings' lock; the frames read it
    // again themselves.
    std::optional<TIniFile> file;
    // The guard ends with this block. The values are then taken from the object in memory, and the
    // lock is free again when the frames load their own settings.
    if (!KQWinCFGFileName.isEmpty()) {
        const auto g = LockSettingsFile();
        file.emplace(KQWinCFGFileName);
    }
    if (file)
        move(file->ReadInteger(SectionView, QStringLiteral("Left"), x()),
             file->ReadInteger(SectionView, QStringLiteral("Top"), y()));
    KQScopeFrame1->LoadSettings();
    KQLogFrame1->LoadSettings();
    if (file) {
        const TIniFile& ini = *file;
        // An index outside the existing pages, such as one left from another setup, is ignored and
        // the current page stays. The channel index below is treated the same way.
        const int page = ini.ReadInteger(SectionSpectrum, QStringLiteral("PageIndex"), PageControl1->ActivePageIndex());
        if (page >= 0 && page < PageControl1->PageCount())
            PageControl1->SetActivePageIndex(page);
        const int ch = ini.ReadInteger(SectionSpectrum, QStringLiteral("SpectrumCh"), pcChannel->ActivePageIndex());
        if (ch >= 0 && ch < KQSpectrumChannelCount)
            pcChannel->SetActivePageIndex(ch);
        // A harmonic range the analysis cannot use keeps the default.
        const int start = ini.ReadInteger(SectionSpectrum, QStringLiteral("StartHamonic"), StartHarmonic);
        const int end = ini.ReadInteger(SectionSpectrum, QStringLiteral("EndHamonic"), EndHarmonic);
        const int step = ini.ReadInteger(SectionSpectrum, QStringLiteral("StepHamonic"), StepHarmonic);
        // The end is settled first because start and step are checked against it. With an end of
        // 15, a stored start of 20 falls back to the default start, while a step of 2 is kept. The
        // key names must be spelled exactly as in StoreSettings, or stored values are no longer
        // found.
        EndHarmonic = end >= 1 && end <= KQSpectrumMaxHarmonic ? end : DefaultEndHarmonic;
        StartHarmonic = start >= 1 && start <= EndHarmonic ? start : DefaultStartHarmonic;
        StepHarmonic = step >= 1 && step <= EndHarmonic ? step : DefaultStepHarmonic;
    }
    // Has to follow the scope's LoadSettings, which could otherwise switch channels back on that
    // this model does not have.
    ApplyModel();
    FLoading = false;
}

void TKQSignalAnalysisView::ApplyModel()
{
    if (!KQGlobal || !KQGlobal->IsOilTester())
        return;
    // The liquid tester: channels 1 .. 3 only, no tuning assistance.
    bnSettings->hide();
    TKQScopeBase& s = *KQScopeFrame1->frScope;
    // The index counts from 0, so 3 is the fourth channel. Both the enable and the visible flag
    // are cleared, and the labels are refreshed afterwards to match.
    for (int i = 3; i < TKQScopeBase::SeriesCount; ++i) {
        s.SetEnableChannels(i, false);
        s.SetVisibleChannels(i, false);
    }
    KQScopeFrame1->SetChannelLabels();
}

// Writes the settings of the window and of both frames. It runs on every tab change, on an X axis
// change and on closing, so it must stay cheap and must not depend on the window being visible.
void TKQSignalAnalysisView::StoreSettings()
{
    KQLogFrame1->StoreSettings();
    if (!KQWinCFGFileName.isEmpty()) {
        // The lock covers only this window's own keys; the frames store before and after this
        // block, when it is not held.
        const auto g = LockSettingsFile();
        TIniFile ini(KQWinCFGFileName);
        // A file that could not be read is left alone, because writing now would replace its
        // content with just these few keys.
        if (!ini.Unreadable()) {
            ini.WriteInteger(SectionView, QStringLiteral("Left"), x());
            ini.WriteInteger(SectionView, QStringLiteral("Top"), y());
            ini.WriteInteger(SectionSpectrum, QStringLiteral("PageIndex"), PageControl1->ActivePageIndex());
            ini.WriteInteger(SectionSpectrum, QStringLiteral("SpectrumCh"), pcChannel->ActivePageIndex());
            ini.WriteInteger(SectionSpectrum, QStringLiteral("StartHamonic"), StartHarmonic);
            ini.WriteInteger(SectionSpectrum, QStringLiteral("EndHamonic"), EndHarmonic);
            ini.WriteInteger(SectionSpectrum, QStringLiteral("StepHamonic"), StepHarmonic);
            ini.UpdateFile();
        }
    }
    KQScopeFrame1->StoreSettings();
}

// ---------------------------------------------------------------------------
// The spectrum

void TKQSignalAnalysisView::DoSpectrum()
{
    TKQGlobal* G = KQGlobal;
    if (!G)
        return;
    // A copy of the gains, so one run works with the same values throughout. A test gain of 0 ends
    // the run and leaves the last display standing, whichever channel is selected.
    const TCalcSettings cs = G->CalcSettings();
    if (cs.TestGain == 0)
        return;
    // 1. The base frequency.
    double f0 = 0, refScale = 1, testScale = 1;
    if (TKQResultsExt* copy = G->CopyKQResults.get()) {
        std::lock_guard<TKQResultsExt> l(*copy);
        f0 = copy->Values.Frequency;
        refScale = double(copy->RefScale);
        testScale = double(copy->TestScale);
    }
    double fMin = 0, fMax = 0;
    {
        std::lock_guard<std::recursive_mutex> l(G->SettingsFile.Lock());
        fMin = G->Settings.MinFrequency;
        fMax = G->Settings.MaxFrequency;
    }
    // The negated form also catches a frequency that is not a number, since every comparison with
    // NaN is false. Without a signal, or outside the configured limits, the analysis assumes 50
    // Hz.
    if (G->NoSignal() || !(f0 >= fMin && f0 <= fMax))
        f0 = 50;

    // 2. The signal (a copy) and its scale.
    const TKQSpectrumChannel ch = ActiveChannel();
    TDoubleData signal;
    double s = 1;
    // Copies one array of UIData, chosen by member pointer, while its lock is held. The analysis
    // later works on the copy without blocking the writer. If the data or the array is missing,
    // the signal stays empty.
    auto copyChannel = [&](std::unique_ptr<TDoubleData> TUIDoubleData::*Member) {
        if (!G->UIData)
            return;
        std::lock_guard<TUIDoubleData> l(*G->UIData);
        if (const TDoubleData* d = (G->UIData.get()->*Member).get())
            signal.Assign(*d);
    };
    // Returns the active shunt under the range lock, or 0 if there is no sensor or it has no
    // shunts. The 0 is caught later by the test of the scale.
    auto activeShunt = [&](bool Test) {
        std::lock_guard<std::recursive_mutex> l(G->RangeLock());
        const std::unique_ptr<TCurrentSensor>& sensor = Test ? G->Test : G->Ref;
        return sensor && !sensor->Shunts.empty() ? sensor->ActShunt() : 0.0;
    };
    switch (ch) {
    case scRef:
        copyChannel(&TUIDoubleData::UData);
        // Scale, shunt and gain combine into amperes per count: a refScale of 2 with a shunt of 10
        // and a gain of 4 gives 0.05.
        s = refScale / (activeShunt(false) * cs.RefGain);
        break;
    case scTest:
        copyChannel(&TUIDoubleData::IData);
        s = testScale / (activeShunt(true) * cs.TestGain);
        break;
    case scUnCalc:
        // This signal belongs to the result set and not to UIData, so it needs the other lock.
        if (TKQResultsExt* cur = G->KQResults.get()) {
            std::lock_guard<TKQResultsExt> l(*cur);
            if (cur->TimeSignal_Un)
                signal.Assign(*cur->TimeSignal_Un);
        }
        s = 1;
        break;
    case scNoise:
        copyChannel(&TUIDoubleData::MainsData);
        s = MainsScale;
        break;
    }
    // Without a usable range (a zero shunt or gain) the channel has no scale.
    if (!std::isfinite(s))
        s = 0;

    // 3. Harmonics 1, 1 + Step, ... up to EndHarmonic. No analysis (too few
    // samples) leaves no amplitudes, never the last channel's.
    AmpData->NrOfValids = 0;
    PhaseData->NrOfValids = 0;
    CalcHarmonicSpectrum(1, EndHarmonic, StepHarmonic, PhaseData.get(), AmpData.get(), &signal, SpectrumFirstSample,
                         SpectrumPeriods, f0);

    // 4. to 7.
    const TKQSpectrum sp = KQSpectrumTexts(ch, *AmpData, *PhaseData, s, f0, StepHarmonic);
    // Both charts are refilled from the same bars, so amplitude and phase of a harmonic stand at
    // the same x.
    srAmplitude->Clear();
    srPhase->Clear();
    for (const TKQSpectrum::TBar& b : sp.Bars) {
        srAmplitude->AddXY(b.X, b.Percent);
        srPhase->AddXY(b.X, b.PhaseDeg);
    }
    chAmplitude->update();
    FChart2->update();
    ++FSpectrumCount;
    // The harmonic list changes only on every second run, the 1st, 3rd, 5th and so on, so it is
    // filled by the first result. Charts and summary values follow every run.
    if (FSpectrumCount % 2 == 1)
        lbHarms->setText(ForLabel(sp.Lines));
    lbDistortion->setText(sp.Distortion);
    lbURMSTitle->setText(sp.URMSTitle);
    lbURMS1stTitle->setText(sp.URMS1stTitle);
    lbUrms1st->setText(sp.Urms1st);
    lbUrmsAll->setText(sp.UrmsAll);
}

// Shows the active shunt and gain of both sensors and the two effective currents, whichever page
// is open. The range lock is released before the result set is locked, so the two are not held
// together here. Anything missing is shown as 0.
void TKQSignalAnalysisView::ShowStatus()
{
    TKQGlobal* G = KQGlobal;
    if (!G)
        return;
    double rs = 0, rg = 0, ts = 0, tg = 0;
    {
        std::lock_guard<std::recursive_mutex> l(G->RangeLock());
        // Both lists must hold entries before the active ones are asked for; otherwise shunt and
        // gain both stay 0.
        if (G->Ref && !G->Ref->Shunts.empty() && !G->Ref->Gains.empty()) {
            rs = G->Ref->ActShunt();
            rg = G->Ref->ActGain();
        }
        if (G->Test && !G->Test->Shunts.empty() && !G->Test->Gains.empty()) {
            ts = G->Test->ActShunt();
            tg = G->Test->ActGain();
        }
    }
    double iRef = 0, iTest = 0;
    if (TKQResultsExt* cur = G->KQResults.get()) {
        std::lock_guard<TKQResultsExt> l(*cur);
        iRef = cur->Values.IRefEff;
        iTest = cur->Values.ITestEff;
    }
    StatusBar1->setText(Format(QStringLiteral("Rn = %g*%g, Rx = %g*%g, Ref %12sA, Test %12sA"), rs, rg, ts, tg,
                               FloatToStrModeAuto(0, 3, 3, iRef, false), FloatToStrModeAuto(0, 3, 3, iTest, false)));
}

// Carries the trigger levels from the signal data to the scope frame, and only while the scope
// page is open. The opposite direction is wm_ScopeChanged in WndProc. The levels are copied first
// so that the scope is not called with the data locked.
void TKQSignalAnalysisView::PaintScope()
{
    TKQGlobal* G = KQGlobal;
    if (!G || !G->UIData || PageControl1->ActivePage() != tbScope)
        return;
    double u = 0, i = 0;
    {
        std::lock_guard<TUIDoubleData> l(*G->UIData);
        if (G->UIData->UData)
            u = G->UIData->UData->TrgLevel;
        if (G->UIData->IData)
            i = G->UIData->IData->TrgLevel;
    }
    KQScopeFrame1->SetTriggerLevel(u, i);
}

// ---------------------------------------------------------------------------
// Inside filters

void TKQSignalAnalysisView::ShowFilterSignals()
{
    TKQGlobal* G = KQGlobal;
    TKQResultsExt* cur = G ? G->KQResults.get() : nullptr;
    if (!cur || FInFilterUpdate)
        return;
    // Set for the whole update, so that a nested call returns at once instead of refilling the
    // same series halfway through.
    FInFilterUpdate = true;
    struct TArray {
        TChartSeries* Target;
        std::unique_ptr<TDoubleData> TKQResultsExt::*Source;
        bool Always;
    };
    // Pairs each curve with its source array. Curves marked Always are copied even when switched
    // off; Series[10] is drawn from the first of them and needs its data regardless.
    const TArray arrays[] = {
        {Series[1], &TKQResultsExt::CosU1, false},          {Series[2], &TKQResultsExt::SinU1, false},
        {Series[3], &TKQResultsExt::CosI1, false},          {Series[4], &TKQResultsExt::SinI1, false},
        {Series[5], &TKQResultsExt::CosU, false},           {Series[6], &TKQResultsExt::SinU, false},
        {Series[7], &TKQResultsExt::CosI, false},           {Series[8], &TKQResultsExt::SinI, false},
        {FastLineSeries[1], &TKQResultsExt::ResU, true},    {FastLineSeries[2], &TKQResultsExt::ResI, true},
        {FastLineSeries[4], &TKQResultsExt::DatIC, false},  {FastLineSeries[6], &TKQResultsExt::DatUR, false},
        {FastLineSeries[5], &TKQResultsExt::DatIR, false},  {FastLineSeries[7], &TKQResultsExt::Phases, false},
    };
    // Runs parallel to the table above: entry k holds the copy for arrays[k], or stays empty if
    // that curve was skipped.
    std::vector<std::vector<double>> copies(std::size(arrays));
    double diff = 0, phiSensor = 0, phiMixed = 0, uRef = 0, uTest = 0, mixedUEffTest = 0, extRef = 0, extTest = 0,
           cxResults = 0;
    int phases = 0;
    {
        // Copies of the arrays and the values, under the set's lock.
        std::lock_guard<TKQResultsExt> l(*cur);
        for (size_t k = 0; k < std::size(arrays); ++k)
            if (arrays[k].Always || arrays[k].Target->Active)
                copies[k] = ValidValues(cur->*arrays[k].Source);
        if (cur->CosU1 && cur->CosI1)
            diff = cur->CosU1->RecordTime - cur->CosI1->RecordTime;
        phiSensor = cur->Values.PhiSensor * 180 / SpectrumPi;
        phiMixed = cur->Values.PhiSensorMixed * 180 / SpectrumPi;
        phases = cur->Phases ? cur->Phases->NrOfValids : 0;
        uRef = cur->Values.URefSensorEff;
        uTest = cur->Values.UTestSensorEff;
        mixedUEffTest = cur->MixedUEffTest;
        cxResults = cur->Values.TestCapPar;
        extRef = G->FreqVar().GetRefSensorMean();
        extTest = G->FreqVar().GetTestSensorMean();
    }
    int mixedValids = 0;
    double mixedFreq = 0, mixedURef = 0, mixedUTest = 0, cxMixed = 0, cxCopy = 0;
    // Each result set is locked alone, after the one before has been released. The memo can
    // therefore combine values from neighbouring measurements.
    if (TKQResultsExt* mixed = G->MixedResults.get()) {
        std::lock_guard<TKQResultsExt> l(*mixed);
        mixedValids = mixed->Values.NrOfValids;
        mixedFreq = mixed->Values.Frequency;
        mixedURef = mixed->Values.URefSensorEff;
        mixedUTest = mixed->Values.UTestSensorEff;
        cxMixed = mixed->Values.TestCapPar;
    }
    if (TKQResultsExt* copy = G->CopyKQResults.get()) {
        std::lock_guard<TKQResultsExt> l(*copy);
        cxCopy = copy->Values.TestCapPar;
    }

    for (size_t k = 0; k < std::size(arrays); ++k)
        if (arrays[k].Always || arrays[k].Target->Active)
            FillSeries(arrays[k].Target, copies[k]);
    // The subtraction function of ResU: its one source, nothing to subtract.
    FillSeries(Series[10], FastLineSeries[1]->YValues.Values);
    // This curve repeats the phase curve of the lower chart in the mixer chart, so it has to be
    // set after the loop. While the phase curve is switched off, both keep their former points.
    Series[9]->XValues = FastLineSeries[7]->XValues;
    Series[9]->YValues = FastLineSeries[7]->YValues;
    chMixer->update();
    chResults->update();

    const TCalcSettings cs = G->CalcSettings();
    QStringList memo;
    memo << Format(QStringLiteral("Diff : %7.7f"), diff);
    // The time difference between the voltage and current arrays, expressed in samples: 0.001
    // gives 48.
    memo << Format(QStringLiteral("DSamp: %7.7f"), diff * UnitSampleRate);
    memo << Format(QStringLiteral("PhiSensor %7.7f, %7.7f %d"), phiSensor, phiMixed, phases);
    // As long as either sensor voltage is not a number, only the first three lines are shown.
    if (!std::isnan(uRef) && !std::isnan(uTest)) {
        // The relative deviation of the mixed voltage from the measured one: 1.02 against 1.00
        // gives 2 %. A measured voltage of 0 gives 0 instead of a division by zero.
        const double deviation = uTest != 0 ? (mixedUEffTest / uTest - 1) * 100 : 0;
        memo << Format(QStringLiteral("Mixed %d Freq %7.2f, URef %7.7f, MUTest %7.7f UTest %7.7f  %7.7f %%"),
                       mixedValids, mixedFreq, uRef, mixedUEffTest, uTest, deviation);
        // Capacitances are multiplied by 1e12 to read in pF, so 1e-10 is shown as 100.
        memo << Format(QStringLiteral("FrmExtCalc URef %7.7f UTest %7.7f \r\nMixedResults URef %7.7g UTest %7.7g "
                                      "\r\nCx Mixed %7.7g Results %7.7g Copy %7.7g pF"),
                       extRef, extTest, mixedURef, mixedUTest, cxMixed * 1e12, cxResults * 1e12, cxCopy * 1e12);
        memo << Format(QStringLiteral("CalcSettings RefGain %7.7f TestGain %7.7f "), cs.RefGain, cs.TestGain);
    }
    Memo2->clear();
    Memo2->setPlainText(ForLabel(memo.join(QStringLiteral("\r\n"))));
    FInFilterUpdate = false;
}

void TKQSignalAnalysisView::cbWriteCalcsClick()
{
    if (cbWriteCalcs->isChecked())
        WriteCalcs();
}

// Writes eleven internal arrays of the current result set to files. All arrays are copied in one
// go under the lock, so they belong together; the slow writing happens afterwards without it.
// FInDump turns away a second call until this one is done.
void TKQSignalAnalysisView::WriteCalcs()
{
    TKQGlobal* G = KQGlobal;
    TKQResultsExt* cur = G ? G->KQResults.get() : nullptr;
    if (!cur || !G->RawData || FInDump)
        return;
    FInDump = true;
    // The filter matrix; a missing file is reported and the dump goes on
    // with the matrix the set has.
    const QString matrixFile = ProgramFolder + KQIIRMatrixFile;
    TDoubleMatrix matrix;
    // The reader has to return more than 0 for the matrix to count as read; only then is it handed
    // to the result set below.
    const bool read = ReadMatrixFromFile(matrixFile, matrix, QLatin1Char(' '), 0) > 0;
    if (!read) {
        ShowMessage(Format(KQConsts::SErrNotPossibleToStart(), KQApplicationTitle(), matrixFile));
        const QSignalBlocker block(cbWriteCalcs);
        cbWriteCalcs->setChecked(false);
    }
    struct TDump {
        const char* Name;
        std::unique_ptr<TDoubleData> TKQResultsExt::*Source;
    };
    const TDump dumps[] = {{"FullResU", &TKQResultsExt::FullResU}, {"FullResI", &TKQResultsExt::FullResI},
                           {"Phases", &TKQResultsExt::Phases},     {"CosU", &TKQResultsExt::CosU},
                           {"SinU", &TKQResultsExt::SinU},         {"CosI", &TKQResultsExt::CosI},
                           {"SinI", &TKQResultsExt::SinI},         {"CosU1", &TKQResultsExt::CosU1},
                           {"SinU1", &TKQResultsExt::SinU1},       {"CosI1", &TKQResultsExt::CosI1},
                           {"SinI1", &TKQResultsExt::SinI1}};
    std::vector<std::unique_ptr<TDoubleData>> copies;
    {
        std::lock_guard<TKQResultsExt> l(*cur);
        // This changes the live set and not just the dump: from here on it carries the matrix read
        // from the file.
        if (read)
            cur->IIRMatrix = std::move(matrix);
        for (const TDump& d : dumps) {
            // A missing array still gets an empty entry, because the writing loop finds the name
            // of copies[k] through the same index in the table.
            auto c = std::make_unique<TDoubleData>();
            if (const TDoubleData* src = (cur->*d.Source).get())
                c->Assign(*src);
            copies.push_back(std::move(c));
        }
    }
    // The number is reset on each call, so every dump uses the same names, such as "CosU-0.prn",
    // in the current working directory.
    DumpNumber = 0;
    const QDir work(QDir::currentPath());
    for (size_t k = 0; k < std::size(dumps); ++k)
        WriteDoubleDataToFile(
            work.filePath(QString::fromLatin1(dumps[k].Name) + QStringLiteral("-%1.prn").arg(DumpNumber)),
            copies[k].get());
    {
        // The box works like a push button: it is unticked as soon as the dump has finished and is
        // ready for the next click.
        const QSignalBlocker block(cbWriteCalcs);
        cbWriteCalcs->setChecked(false);
    }
    FInDump = false;
}

// ---------------------------------------------------------------------------
// Handlers

void TKQSignalAnalysisView::SetHighlighted(int Page)
{
    PageControl1->Highlighted = Page;
    PageControl1->update();
}

// Serves the main pages as well as the channel tabs. In both cases the frame is drawn around the
// active main page, and the new selection is stored immediately.
void TKQSignalAnalysisView::PageControl1Change()
{
    if (FLoading)
        return;
    SetHighlighted(PageControl1->ActivePage() ? PageControl1->ActivePage()->TabIndex() : -1);
    StoreSettings();
}

void TKQSignalAnalysisView::bnSettingsClick()
{
    if (KQSignalAnalysisServices().ShowHarmonicsSettings)
        KQSignalAnalysisServices().ShowHarmonicsSettings();
}

void TKQSignalAnalysisView::bnSimulationClick()
{
    if (KQSignalAnalysisServices().ToggleSimulation)
        KQSignalAnalysisServices().ToggleSimulation();
}

// Runs each time the program shows the window. It corrects the position, adapts the pages to the
// user level and then requests a settings update.
void TKQSignalAnalysisView::FormShow()
{
    // Back into the work area.
    const QRect area = DesktopRect();
    QRect r = frameGeometry();
    int left = r.left(), top = r.top();
    // QRect::right() is the last pixel inside, hence the + 1. On an area 1920 wide, a window of
    // 800 at x = 1500 moves to 1120.
    if (left + r.width() > area.right() + 1)
        left = area.right() + 1 - r.width();
    if (top + r.height() > area.bottom() + 1)
        top = area.bottom() + 1 - r.height();
    // The left and top limits are applied last, so a window larger than the work area keeps its
    // upper left corner, with the title bar, in reach.
    left = std::max(left, std::max(0, area.left()));
    top = std::max(top, std::max(0, area.top()));
    if (left != r.left() || top != r.top())
        move(left, top);
    // The engine's inside only for experts.
    const bool expert = KQGlobal && KQGlobal->ExpertMode();
    tbFilters->SetTabVisible(expert);
    tbFilters->SetEnabled(expert);
    // The stored page may be the filter page from an earlier expert session, so a page that has
    // just been hidden must not stay active.
    if (!expert && PageControl1->ActivePage() == tbFilters)
        PageControl1->SetActivePage(tbSpectrum);
    PlaceScopeButtons();
    KQLogFrame1->bnLoadRawData->setVisible(KQGlobal && KQGlobal->Simulation);
    // Posted and not called directly, so the update runs after the show event has been handled.
    PostMessage(FHandle, wm_SettingsChanged, 0, 0);
}

void TKQSignalAnalysisView::FormClose() { StoreSettings(); }

void TKQSignalAnalysisView::FormDeactivate() { SetHighlighted(-1); }

void TKQSignalAnalysisView::KQLogFrame1bnClrResCurveClick() { KQLogFrame1->bnClrResCurveClick(); }

// Unlike the other two forwarders, this one also stores the settings, so that the axis choice is
// kept without waiting for the window to close.
void TKQSignalAnalysisView::KQLogFrame1bnXAxisClick()
{
    KQLogFrame1->bnAxisClick(KQLogFrame1->bnXAxis);
    StoreSettings();
}

void TKQSignalAnalysisView::KQLogFrame1sbAutoScaleClick() { KQLogFrame1->sbAutoScaleClick(); }

void TKQSignalAnalysisView::ContextHelp() { HtmlHelp(this, ApplicationHelpFile(), 0, 0); }

// Spontaneous show events come from the window system, for example when a minimised window is
// restored; position and pages are left alone then.
void TKQSignalAnalysisView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (!e->spontaneous())
        FormShow();
}

// Closing stores the settings and hides the window. The object lives on, still registered on the
// bus, until FreeKQSignalAnalysisView or an owner deletes it.
void TKQSignalAnalysisView::closeEvent(QCloseEvent* e)
{
    FormClose();
    e->accept();
}

// Activation changes arrive for gaining and for losing focus; only the loss removes the tab frame,
// which comes back with the next page change.
void TKQSignalAnalysisView::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && !isActiveWindow())
        FormDeactivate();
}

void TKQSignalAnalysisView::keyPressEvent(QKeyEvent* e)
{
    if (e->matches(QKeySequence::HelpContents)) {
        ContextHelp();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------------------
// Bus

void TKQSignalAnalysisView::WMSettingsChanged()
{
    TKQGlobal* G = KQGlobal;
    if (!G)
        return;
    const TKQSignalAnalysisServices& services = KQSignalAnalysisServices();
    // A running simulation keeps its button in every mode, so it can be switched off again.
    // Otherwise the button needs both the matching model and expert mode.
    bnSimulation->setVisible(G->Simulation || (G->IsTavin() && G->ExpertMode()));
    bnSimulation->setEnabled(bool(services.ToggleSimulation));
    bnSettings->setEnabled(bool(services.ShowHarmonicsSettings));
    lbFilterMode->setText(G->IIRFilterName());
    if (services.SimulationSettingsChanged)
        services.SimulationSettingsChanged();
    // The place of "Settings" depends on whether the simulation runs, which may just have changed.
    PlaceScopeButtons();
}

// Receives the bus messages and those of the scope. Results are ignored while measuring is
// stopped, so the last display stays. The spectrum is calculated only when its page is open, and
// the filter curves only when their page is open and the window visible.
void TKQSignalAnalysisView::WndProc(TMessage& Msg)
{
    TKQGlobal* G = KQGlobal;
    switch (Msg.Msg) {
    case wm_Calculated:
        if (G && !G->IsMeasuringStopped()) {
            if (PageControl1->ActivePage() == tbSpectrum)
                DoSpectrum();
            ShowStatus();
        }
        break;
    case wm_SettingsChanged:
        WMSettingsChanged();
        break;
    case wm_LoadSettings:
        LoadSettings();
        break;
    case wm_MixedCalculated:
        if (G && PageControl1->ActivePage() == tbFilters && isVisible() && !G->IsMeasuringStopped())
            ShowFilterSignals();
        break;
    case wm_ScopeChanged:
        // Keeps the operator's levels in this object, where they can be read without asking the
        // scope.
        KQScopeFrame1->GetTriggerLevel(UTrgLevel, ITrgLevel);
        break;
    case WM_CLOSE:
        // Takes the normal closing path, so closeEvent stores the settings here as well.
        close();
        break;
    case wm_SignalAnalysisPaintScope:
        // Only every second request is carried out, starting with the second. The counter also
        // advances while another page is open.
        if (++FPaintScopeCount % 2 == 0)
            PaintScope();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// The program's window

TKQSignalAnalysisView* KQSignalAnalysisView()
{
    // Creates the window on first use, or anew if it has been deleted meanwhile, since the
    // QPointer then reads as null. It has no parent and no owner, so FreeKQSignalAnalysisView has
    // to release it.
    QPointer<TKQSignalAnalysisView>& v = TheView();
    if (!v)
        v = new TKQSignalAnalysisView();
    return v.data();
}

// For callers that must not create the window as a side effect; the result may be null.
TKQSignalAnalysisView* KQSignalAnalysisViewIfAny() { return TheView().data(); }

void ShowKQSignalAnalysisView()
{
    TKQSignalAnalysisView* v = KQSignalAnalysisView();
    v->show();
    v->raise();
    v->activateWindow();
}

// Closes a visible window and otherwise shows it, creating it if needed. Qt counts a minimised
// window as visible too, so that one is closed and not restored.
void ToggleKQSignalAnalysisView()
{
    TKQSignalAnalysisView* v = KQSignalAnalysisViewIfAny();
    if (v && v->isVisible())
        v->close();
    else
        ShowKQSignalAnalysisView();
}

// Call it while the Qt application and the bus still exist, because the destructor unregisters the
// handles. Without a window it does nothing, and a later KQSignalAnalysisView call creates a new
// one.
void FreeKQSignalAnalysisView()
{
    delete TheView().data();
    TheView() = nullptr;
}
