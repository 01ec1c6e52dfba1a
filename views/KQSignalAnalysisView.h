#pragma once
// TKQSignalAnalysisView: the "Signal Analysis" window. Four pages:
//  - SPECTRUM: the harmonic spectrum of one input (channel tabs "In (Ref)",
//    "Ix (Test)", "UPeak/√2", "Ch3 (Mains)") as amplitude bars in percent of
//    the largest harmonic and phase bars in degrees, the distortion, the RMS
//    values of the first harmonic and of all, and the harmonic listing;
//  - SCOPE: an oscilloscope frame with the shunt and current status line and
//    the buttons "Simulate AC Signal" and "Settings";
//  - LOG: a result log frame;
//  - "Inside Filters" (expert mode only): the engine's internal filter
//    signals, a diagnostic memo and the calculation dump.
//
// While it exists the window, its oscilloscope frame and its log frame are on
// the notification bus (registered at creation, unregistered when it goes).
// Messages: wm_Calculated (spectrum on the SPECTRUM page, then the status
// line; nothing on hold), wm_SettingsChanged, wm_LoadSettings,
// wm_MixedCalculated (the filter page), wm_ScopeChanged (the trigger levels
// read back) and 1374 (every second one paints the trigger levels on the
// SCOPE page; nothing sends it).
//
// The spectrum copies the sample channel it analyses under the channel
// data's lock, and every value of a result set under that set's lock, one
// lock at a time; the analysis runs on the copies.
//
// Settings: section "KQSignalAnalysisView" ("Left", "Top"), the oscilloscope
// frame's and the log frame's own sections, section "KQSpectrum"
// ("PageIndex", "SpectrumCh", "StartHamonic", "EndHamonic", "StepHamonic",
// spelled so). Main thread only.
//
// The simulation settings and the tuning assistance's harmonics scaling are
// windows of the service part: the view reaches them through
// KQSignalAnalysisServices(); a button whose window is not installed is
// disabled.
#include "core/KQDData.h"
#include "controls/gui/XPPageControls.h"
#include "platform/Component.h"
#include "platform/Messages.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class TChartSeries;
class TFChart;
class TKQLogFrame;
class TKQScopeFrame;
class TPanelButton;

// The message no part of the program sends (it paints the trigger levels).
constexpr uint32_t wm_SignalAnalysisPaintScope = 1374;

// The channel tabs of the spectrum.
enum TKQSpectrumChannel { scRef, scTest, scUnCalc, scNoise };
constexpr int KQSpectrumChannelCount = 4;

// Limits of the harmonic range read from the settings file (another value
// falls back to the default).
constexpr int KQSpectrumMaxHarmonic = 200;

// One spectrum from the amplitudes and phases of the engine's harmonic
// analysis (position n = harmonic n): bars, listing, distortion and RMS texts.
struct TKQSpectrum {
    struct TBar {
        int Harmonic = 0;
        double X = 0;        // n * the amplitudes' spacing (Hz)
        double Percent = 0;  // of the largest amplitude
        double PhaseDeg = 0;
    };
    std::vector<TBar> Bars;
    QString Lines;  // the listing, each line ending in CR LF
    QString Distortion;
    QString Urms1st, UrmsAll;
    QString URMSTitle, URMS1stTitle;
};

// Steps 4, 6 and 7 of a spectrum update for channel Channel with the scale
// Scale and the base frequency F0: bars for n = 1, 1 + Step, ... up to the
// valid amplitudes, listing lines, distortion and RMS texts.
TKQSpectrum KQSpectrumTexts(TKQSpectrumChannel Channel, const TDoubleData& Amp, const TDoubleData& Phase,
                            double Scale, double F0, int StepHarmonic);
// The caption of a channel tab.
QString KQSpectrumChannelCaption(TKQSpectrumChannel Channel);

// The windows of the service part the view opens; each may stay empty.
struct TKQSignalAnalysisServices {
    // The tuning assistance (created on first use): value to accept 1
    // (U Pk/√2), then its harmonics settings without the accepted range,
    // shown modally.
    std::function<void()> ShowHarmonicsSettings;
    // The simulation settings window (created on first use): shown when it
    // is not showing, else closed.
    std::function<void()> ToggleSimulation;
    // An open simulation settings window refreshes itself.
    std::function<void()> SimulationSettingsChanged;
};
TKQSignalAnalysisServices& KQSignalAnalysisServices();

// A page control whose tab Highlighted (a tab index, -1 none) is drawn
// highlighted.
class TKQHighlightPageControl : public TXPPageControl {
    Q_OBJECT
public:
    using TXPPageControl::TXPPageControl;
    int Highlighted = -1;
    void DrawTab(TCanvas& Canvas, int TabIndex, const TRect& Rect, bool Active) override;
};

class TKQSignalAnalysisView : public QWidget, public TComponent {
    Q_OBJECT
public:
    enum TPage { pgSpectrum, pgScope, pgLog, pgFilters };
    static constexpr int DefaultStartHarmonic = 1;
    static constexpr int DefaultEndHarmonic = 15;
    static constexpr int DefaultStepHarmonic = 2;

    explicit TKQSignalAnalysisView(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQSignalAnalysisView() override;
    QString ClassName() const override { return QStringLiteral("TKQSignalAnalysisView"); }
    HWND Handle() const { return FHandle; }

    // ---- components ----
    TKQHighlightPageControl* PageControl1 = nullptr;
    TTabSheet* tbSpectrum = nullptr;
    TTabSheet* tbScope = nullptr;
    TTabSheet* tbLog = nullptr;
    TTabSheet* tbFilters = nullptr;
    // SPECTRUM
    TXPPageControl* pcChannel = nullptr;
    std::array<TTabSheet*, KQSpectrumChannelCount> tbChannel{};  // tbRef, tbTest, tbUnCalc, tbNoise
    TFChart* chAmplitude = nullptr;
    TFChart* FChart2 = nullptr;
    TChartSeries* srAmplitude = nullptr;
    TChartSeries* srPhase = nullptr;
    QLabel* lbDistortion = nullptr;
    QLabel* lbURMS1stTitle = nullptr;
    QLabel* lbUrms1st = nullptr;
    QLabel* lbURMSTitle = nullptr;
    QLabel* lbUrmsAll = nullptr;
    QLabel* lbHarms = nullptr;
    // SCOPE
    TKQScopeFrame* KQScopeFrame1 = nullptr;
    QLabel* StatusBar1 = nullptr;  // panel 0
    TPanelButton* bnNoiseSource = nullptr;
    TPanelButton* bnSimulation = nullptr;
    TPanelButton* bnSettings = nullptr;
    // LOG
    TKQLogFrame* KQLogFrame1 = nullptr;
    // Inside Filters
    QLabel* lbFilterMode = nullptr;
    TFChart* chMixer = nullptr;    // Series1 .. Series8, Series9
    TFChart* chResults = nullptr;  // FastLineSeries1, 2, Series10, FastLineSeries4 .. 7
    TChartSeries* Series[11] = {};       // Series1 .. Series10 at 1 .. 10
    TChartSeries* FastLineSeries[8] = {};  // FastLineSeries1, 2, 4, 5, 6, 7 at their numbers
    QPlainTextEdit* Memo2 = nullptr;
    QCheckBox* cbWriteCalcs = nullptr;

    // ---- state ----
    std::unique_ptr<TDoubleData> PhaseData, AmpData;
    int StartHarmonic = DefaultStartHarmonic;  // stored and loaded; the analysis starts at 1
    int EndHarmonic = DefaultEndHarmonic;
    int StepHarmonic = DefaultStepHarmonic;
    // Spectrum updates so far (the listing shows with every second one).
    int SpectrumCount() const { return FSpectrumCount; }
    // The trigger levels last read back from the oscilloscope frame.
    double UTrgLevel = 0, ITrgLevel = 0;
    // The number of the calculation dump's files (reset before each dump).
    int DumpNumber = 0;
    TKQSpectrumChannel ActiveChannel() const;

    // ---- operations ----
    void DoSpectrum();
    void LoadSettings();
    void StoreSettings();
    void PaintScope();
    // The status line of the shunts and currents.
    void ShowStatus();
    // The "Inside Filters" page from the current result set.
    void ShowFilterSignals();
    // The calculation dump of the check box.
    void WriteCalcs();

    // ---- handlers ----
    // A change of the page or of the spectrum's channel: the shown page's
    // tab is marked and the choice stored.
    void PageControl1Change();
    void bnSettingsClick();
    void bnSimulationClick();
    void FormShow();
    void FormClose();
    void FormDeactivate();
    void cbWriteCalcsClick();
    void KQLogFrame1bnClrResCurveClick();
    void KQLogFrame1bnXAxisClick();
    void KQLogFrame1sbAutoScaleClick();
    // The window's context help: the program help, command 0, data 0.
    void ContextHelp();

    // ---- bus ----
    void WndProc(TMessage& Msg);

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* Watched, QEvent* e) override;

private:
    void CreateSpectrumPage();
    void CreateScopePage();
    void CreateLogPage();
    void CreateFiltersPage();
    void PlaceScopeButtons();
    void ApplyModel();
    void SetHighlighted(int Page);
    void WMSettingsChanged();
    HWND FHandle = 0;
    bool FLoading = false;
    bool FInFilterUpdate = false;
    bool FInDump = false;
    int FSpectrumCount = 0;
    int FPaintScopeCount = 0;
};

// The program's one signal-analysis window, created on first use (and
// registered on the bus of the global instrument state then).
TKQSignalAnalysisView* KQSignalAnalysisView();
// The window when it exists, else nullptr.
TKQSignalAnalysisView* KQSignalAnalysisViewIfAny();
// Shows the window (created on first use) in front.
void ShowKQSignalAnalysisView();
// Shows the window when it is not showing, else closes it.
void ToggleKQSignalAnalysisView();
// Frees the window (before the global instrument state goes).
void FreeKQSignalAnalysisView();
