// The signal-analysis window offscreen. The spectrum from synthetic channel
// data (listing of the default and of a custom harmonic range, distortion on
// both voltage tabs, the base frequency without a signal or out of range, a
// silent channel), the window under "/SIM" (the liquid tester's scope
// channels and buttons, the expert page, the bus registration, the status
// line, the service windows' buttons, the settings and their bounds, the
// filter page and the calculation dump), and a picture of the spectrum.
#include "views/KQSignalAnalysisView.h"

#include "controls/gui/FChart.h"
#include "controls/gui/PanelButton.h"
#include "core/SIFormats.h"
#include "core/WinMsgList.h"
#include "core/WinTools.h"
#include "core/gui/HtmlHlp.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "engine/KQRanges.h"
#include "engine/KQResults.h"
#include "links/IF1394.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/support/TestOutput.h"
#include "views/KQLogFrame.h"
#include "views/KQScopeFrame.h"
#include "views/KQTimeArrows.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Used for the cosines of FillSignal and, as Pi / 180, for a sensor angle of exactly one degree in
// the filter page test.
constexpr double Pi = 3.14159265358979323846;
// Samples per second of the synthetic signals. One period of 50 Hz takes 960 samples and one of 60
// Hz takes 800, so the default record of 9600 samples holds 10 or 12 whole periods.
constexpr double Rate = 48000;

// Harmonic h of F0 with amplitude a (peak) for each entry.
struct THarmonic {
    // Multiple of the base frequency: 1 is the base itself, 3 with 50 Hz gives 150 Hz.
    int Order;
    // Peak value, not RMS; a test that expects an RMS reading has to divide by the square root of
    // 2.
    double Peak;
};

// Fills D with a sum of cosines that all start at phase zero, so the expected phase of a harmonic
// is 0 degrees. An empty Parts list leaves v at 0 and writes a silent record of full length, which
// differs from a record without samples.
void FillSignal(TDoubleData& D, double F0, const std::vector<THarmonic>& Parts, int Count = 9600)
{
    // The record gets its length before the loop writes values up to index Count.
    D.SetNrOfValues(Count);
    D.DeltaX = 1 / Rate;
    for (int i = 1; i <= Count; ++i) {
        double v = 0;
        for (const THarmonic& p : Parts)
            v += p.Peak * std::cos(2 * Pi * p.Order * F0 * (i - 1) / Rate);
        // The values are indexed from 1, while the time in the cosine uses i - 1, so the first
        // sample lies at t = 0.
        D.SetValue(i, v);
    }
    // Marks the whole record as filled. Tests lower this count afterwards to make a channel look
    // short although its values are still there.
    D.NrOfValids = Count;
}

// Builds the pieces in two steps, Start for the engine and Open for the window, so a test can
// change the user mode, the service callbacks or the results before the window is created. Tests
// then either feed synthetic data and call DoSpectrum, or send the bus messages to the window's
// handle.
struct SignalAnalysisView : ::testing::Test {
    TScopedManualTicks Ticks;
    // Declared before ScopedClock, which takes it by reference; members are destroyed in reverse
    // order, so the clock outlives its user.
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    std::unique_ptr<TKQSignalAnalysisView> V;
    // Member initializers run before the constructor's body, so this still catches the model code
    // from before the body sets 6350.
    int SavedModel = KQModelCode;

    SignalAnalysisView() { KQModelCode = 6350; }
    // The window goes before the engine because it takes itself and its frames off the engine's
    // message list when destroyed. The service callbacks are global and hold references to a
    // test's local counters, so they are emptied before another test could call them, and the
    // model code is put back for the same reason.
    ~SignalAnalysisView() override
    {
        V.reset();
        G.reset();
        KQSignalAnalysisServices() = {};
        KQModelCode = SavedModel;
    }
    // The model code is set before the global state is made, so the engine starts as the wanted
    // model: 6350 makes IsOilTester true, 6360 makes it false.
    void Start(int Model = 6350)
    {
        KQModelCode = Model;
        G = MakeSimGlobal();
    }
    // Call it after Start. The fixed size keeps the layout checks and the saved pictures
    // independent of a default window size.
    void Open()
    {
        V = std::make_unique<TKQSignalAnalysisView>();
        V->resize(800, 560);
    }
    // Synthetic channel data and the calculation's gains, no simulation.
    void Synthetic(double F0, const std::vector<THarmonic>& Parts)
    {
        // A changed copy is handed back, so the other calculation settings stay. The gain of 2 set
        // here is the literal 2 in RefScale; change both together.
        TCalcSettings cs = G->CalcSettings();
        cs.RefGain = 2;
        cs.TestGain = 4;
        G->SetCalcSettings(cs);
        // Held until the three channels are completely filled, so a reader that takes the same
        // lock sees no half-written record.
        std::lock_guard<TUIDoubleData> l(*G->UIData);
        for (auto* d : {&G->UIData->UData, &G->UIData->IData, &G->UIData->MainsData}) {
            // Channels the engine has already created are refilled in place; just the absent ones
            // are allocated.
            if (!*d)
                *d = std::make_unique<TDoubleData>();
            FillSignal(**d, F0, Parts);
        }
    }
    // Sets what the window takes as the base frequency: the value in the copied results and, apart
    // from it, whether a signal is present. The samples are untouched, so a test can let the
    // measured frequency differ from the one in the data.
    void SetMeasuredFrequency(double F, bool Signal)
    {
        {
            std::lock_guard<TKQResultsExt> l(*G->CopyKQResults);
            G->CopyKQResults->Values.Frequency = F;
        }
        // Becomes 0 with a signal and 1 without one; this assignment is made after the results
        // lock is released.
        G->NoSignalCn = !Signal;
    }
    // Splitting an empty label still gives one empty string, so element 0 can be read even before
    // a listing was shown.
    QStringList Listing() const { return V->lbHarms->text().split(QLatin1Char('\n')); }
    // Drives the simulated device by hand: the clock moves on by 300 before each block, so 8 steps
    // take it from 100000 to 102400. Events are processed once, after the last block.
    void Simulate(int Steps)
    {
        for (int i = 0; i < Steps; ++i) {
            Clock.Advance(300);
            G->SimTimerTimer();
        }
        QApplication::processEvents();
    }
    // Opens the settings file anew on each call, so the test sees what was really written and not
    // what the window holds. The default "absent" tells a missing key from an empty value.
    QString Setting(const QString& Section, const QString& Key) const
    {
        const TIniFile ini(KQWinCFGFileName);
        return ini.ReadString(Section, Key, QStringLiteral("absent"));
    }
    // The reference tab's scale with the gain of Synthetic.
    double RefScale() const
    {
        // The two locks are taken one after the other, not nested: the scale is copied out first,
        // and the shunt is read under the range lock afterwards.
        double scale = 1;
        {
            std::lock_guard<TKQResultsExt> l(*G->CopyKQResults);
            scale = double(G->CopyKQResults->RefScale);
        }
        std::lock_guard<std::recursive_mutex> l(G->RangeLock());
        // The scale is divided by the active shunt times the reference gain of 2. A caller that
        // has not run Synthetic would get a wrong expectation here.
        return scale / (G->Ref->ActShunt() * 2);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// The spectrum

TEST_F(SignalAnalysisView, DefaultRangeListsTheOddHarmonicsAndTheirDistortion)
{
    Start();
    Open();
    // 1 : 0.1 : 0.05 at the 1st, 3rd and 5th harmonic of 50 Hz.
    Synthetic(50, {{1, 1.0}, {3, 0.1}, {5, 0.05}});
    // The base frequency comes from the measured results, not from the samples, so it is set to
    // match the synthetic 50 Hz.
    SetMeasuredFrequency(50, true);
    V->DoSpectrum();
    const QStringList lines = Listing();
    // The default range runs from 1 to 15 in steps of 2, which gives (15 - 1) / 2 + 1 = 8 lines.
    // The assertion must stop the test here, as the lines are indexed below.
    ASSERT_EQ(lines.size(), 8) << V->lbHarms->text().toStdString();
    const double s = RefScale();
    for (int k = 0; k < 8; ++k) {
        // Line k shows harmonic 2k + 1: k = 3 gives the 7th at 350 Hz. The order is padded to two
        // characters and the frequency to five.
        const int h = 2 * k + 1;
        EXPECT_TRUE(lines[k].startsWith(QStringLiteral("%1. ").arg(h, 2))) << lines[k].toStdString();
        EXPECT_TRUE(lines[k].contains(QStringLiteral("%1 Hz").arg(h * 50, 5))) << lines[k].toStdString();
    }
    // The RMS value of the first harmonic times the scale, in percent of the largest.
    EXPECT_EQ(lines[0], QStringLiteral(" 1.    50 Hz %1A  100.0 %").arg(FloatToStrModeAuto(0, 1, 3, s / std::sqrt(2.0), false), 8));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("   10.0 %"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("    5.0 %"))) << lines[2].toStdString();
    // The 7th harmonic is not in the signal; it is still listed, with zero.
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("    0.0 %"))) << lines[3].toStdString();
    // sqrt(0.1^2 + 0.05^2) / sqrt(1 + 0.1^2 + 0.05^2) = 11.11 %; the scale cancels.
    EXPECT_EQ(V->lbDistortion->text(), QStringLiteral("11.11 %"));
    EXPECT_EQ(V->lbURMSTitle->text(), QStringLiteral("In (Ref)"));
    EXPECT_EQ(V->lbURMS1stTitle->text(), QStringLiteral("In (Ref) 1st."));
    // The peak of 1.0 appears as an RMS current, hence the division by the square root of 2,
    // scaled like the first listing line.
    EXPECT_EQ(V->lbUrms1st->text(), FormatValueUnit(QStringLiteral("A"), 0, 3, s / std::sqrt(2.0), true, false, false));
    // Bars: x at n times the spacing, amplitude in percent, phase in degrees.
    ASSERT_EQ(V->srAmplitude->Count(), 8);
    // The second bar is the 3rd harmonic, so it stands at 3 * 50 = 150 Hz and not at 100.
    EXPECT_NEAR(V->srAmplitude->XValues.Values[1], 150, 1e-6);
    EXPECT_NEAR(V->srAmplitude->YValues.Values[0], 100, 1e-9);
    EXPECT_NEAR(V->srAmplitude->YValues.Values[1], 10, 1e-6);
    EXPECT_NEAR(V->srPhase->YValues.Values[0], 0, 1e-6);
}

// Checks the listing with even harmonics and then the change from a current tab to the calculated
// voltage, which has another unit, another scale and another data source.
TEST_F(SignalAnalysisView, CustomRangeAndTheUPeakTab)
{
    Start();
    Open();
    // StartHarmonic keeps its default of 1, so the end of 6 and the step of 1 give the harmonics 1
    // to 6.
    V->EndHarmonic = 6;
    V->StepHarmonic = 1;
    Synthetic(60, {{1, 2.0}, {2, 0.2}});
    SetMeasuredFrequency(60, true);
    V->DoSpectrum();
    QStringList lines = Listing();
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral(" 2.   120 Hz"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral(" 6.   360 Hz"))) << lines[5].toStdString();
    // 0.2 / sqrt(2.0^2 + 0.2^2) = 0.2 / 2.00998 = 9.95 %. The sum below the line includes the
    // harmonics, not just the fundamental.
    EXPECT_EQ(V->lbDistortion->text(), QStringLiteral("9.95 %"));

    // "UPeak/√2": the calculated voltage of the current result set, scale 1,
    // amplitudes as peaks in volts.
    {
        // This tab reads the result set itself and not the channels filled by Synthetic, so the
        // signal is placed there, under that set's own lock. The block releases the lock before
        // the spectrum is computed.
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        G->KQResults->TimeSignal_Un = std::make_unique<TDoubleData>();
        FillSignal(*G->KQResults->TimeSignal_Un, 60, {{1, 1000.0}, {3, 30.0}, {4, 40.0}});
    }
    V->pcChannel->SetActivePageIndex(scUnCalc);
    V->DoSpectrum();  // the second update keeps the listing
    EXPECT_EQ(Listing().size(), 6);
    // The kept line still belongs to the reference tab: amperes, and 0.2 of 2.0 as 10.0 %.
    EXPECT_TRUE(Listing()[1].endsWith(QStringLiteral("A   10.0 %"))) << Listing()[1].toStdString();
    V->DoSpectrum();
    lines = Listing();
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], QStringLiteral(" 1.    60 Hz %1V  100.0 %").arg(FloatToStrModeAuto(0, 1, 3, 1000.0, false), 8));
    // Index 3 is the 4th harmonic: 40 of 1000 gives 4.0 %.
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("V    4.0 %"))) << lines[3].toStdString();
    // sqrt(30^2 + 40^2) = 50, and 50 / sqrt(1000^2 + 50^2) = 4.99 %.
    EXPECT_EQ(V->lbDistortion->text(), QStringLiteral("4.99 %"));
    EXPECT_EQ(V->lbURMSTitle->text(), QStringLiteral("UPeak/\u221A2"));
    EXPECT_EQ(V->lbUrms1st->text(), FormatValueUnit(QStringLiteral("V"), 0, 3, 1000.0, true, false, false));
}

// The samples stay at 50 Hz throughout, and just the listed frequency is checked. A missing
// signal, a measured 2000 Hz and a NaN all fall back to 50 Hz, while 60 Hz with a signal is taken
// over.
TEST_F(SignalAnalysisView, BaseFrequencyIs50HzWithoutSignalOrOutOfRange)
{
    Start();
    Open();
    Synthetic(50, {{1, 1.0}});
    struct TCase {
        double Measured;
        bool Signal;
        const char* First;
    } cases[] = {{60, false, " 1.    50 Hz"}, {60, true, " 1.    60 Hz"}, {2000, true, " 1.    50 Hz"},
                 {std::nan(""), true, " 1.    50 Hz"}};
    for (const TCase& c : cases) {
        SetMeasuredFrequency(c.Measured, c.Signal);
        // The update count runs on across the cases, so a case may begin on an update that leaves
        // the listing alone. The second case makes updates 4, 5 and 6 and shows its frequency at
        // the 5th; three calls in a row cover either start.
        V->DoSpectrum();
        V->DoSpectrum();  // the listing shows with every second update
        V->DoSpectrum();
        EXPECT_TRUE(Listing()[0].startsWith(QLatin1String(c.First)))
            << c.Measured << " " << c.Signal << ": " << Listing()[0].toStdString();
    }
}

// With all amplitudes zero there is no largest one to take percentages of. The bars must then be
// plain zeros, as a NaN would fail the comparison, and the distortion shows "--" instead of a
// number.
TEST_F(SignalAnalysisView, SilentChannelGivesZeroBarsAndNoDistortion)
{
    Start();
    Open();
    Synthetic(50, {});
    SetMeasuredFrequency(50, true);
    V->pcChannel->SetActivePageIndex(scTest);
    V->DoSpectrum();
    ASSERT_EQ(V->srAmplitude->Count(), 8);
    for (double y : V->srAmplitude->YValues.Values)
        EXPECT_EQ(y, 0);
    EXPECT_EQ(V->lbDistortion->text(), QStringLiteral("--"));
    EXPECT_EQ(V->lbURMSTitle->text(), QStringLiteral("Ix (Test)"));

    // A channel without samples shows nothing, not the last channel's bars.
    Synthetic(50, {{1, 1.0}});
    // Puts a real signal on the test tab first, so the empty chart further down proves that old
    // bars are removed.
    V->DoSpectrum();
    EXPECT_EQ(V->srAmplitude->Count(), 8);
    {
        std::lock_guard<TUIDoubleData> l(*G->UIData);
        // Just the valid count drops; the 9600 values remain in memory. Ten samples are far less
        // than the 960 of one 50 Hz period.
        G->UIData->MainsData->NrOfValids = 10;
    }
    V->pcChannel->SetActivePageIndex(scNoise);
    V->DoSpectrum();
    EXPECT_EQ(V->srAmplitude->Count(), 0);
    EXPECT_EQ(V->lbDistortion->text(), QStringLiteral("--"));
}

// Uses SpectrumCount to tell a skipped update from a computed one, as the skipped ones must not
// count.
TEST_F(SignalAnalysisView, NothingWhileTheTestGainIsZeroOrOnHold)
{
    Start();
    Open();
    Synthetic(50, {{1, 1.0}});
    TCalcSettings cs = G->CalcSettings();
    cs.TestGain = 0;
    G->SetCalcSettings(cs);
    V->DoSpectrum();
    EXPECT_EQ(V->SpectrumCount(), 0);
    // Sets the test gain back to 4, so from here on the hold state is the one thing that prevents
    // an update.
    Synthetic(50, {{1, 1.0}});
    G->SetIsMeasuringStopped(true);
    SendMessage(V->Handle(), wm_Calculated, 0, 0);
    EXPECT_EQ(V->SpectrumCount(), 0);
    EXPECT_TRUE(V->StatusBar1->text().isEmpty());
    G->SetIsMeasuringStopped(false);
    SendMessage(V->Handle(), wm_Calculated, 0, 0);
    EXPECT_EQ(V->SpectrumCount(), 1);
    EXPECT_TRUE(V->StatusBar1->text().startsWith(QStringLiteral("Rn = "))) << V->StatusBar1->text().toStdString();
    // Only the SPECTRUM page computes; the status line follows every result.
    V->PageControl1->SetActivePage(V->tbLog);
    SendMessage(V->Handle(), wm_Calculated, 0, 0);
    EXPECT_EQ(V->SpectrumCount(), 1);
}

// ---------------------------------------------------------------------------
// The window

TEST_F(SignalAnalysisView, TheWindowAndItsFramesAreOnTheBusWhileItExists)
{
    Start();
    // Refers to the engine's list, which outlives the window, so it can still be searched after V
    // is gone.
    TWinMsgList& bus = *G->WinMsgList.load();
    Open();
    // The handles are copied now because the frames can no longer be asked for them after
    // V.reset().
    const HWND w = V->Handle(), s = V->KQScopeFrame1->Handle(), l = V->KQLogFrame1->Handle();
    EXPECT_GE(bus.IndexOf(w), 0);
    // A larger index means a later registration: the window first, then the scope frame, then the
    // log frame. IndexOf gives a negative number for a handle that is not in the list.
    EXPECT_GT(bus.IndexOf(s), bus.IndexOf(w));
    EXPECT_GT(bus.IndexOf(l), bus.IndexOf(s));
    EXPECT_EQ(V->KQScopeFrame1->frScope->MsgWindow, w);
    V.reset();
    EXPECT_LT(bus.IndexOf(w), 0);
    EXPECT_LT(bus.IndexOf(s), 0);
    EXPECT_LT(bus.IndexOf(l), 0);
}

// The scope must offer channels 0 to 2 and refuse 3 to 7, both in the scope's own flags and in the
// visible check boxes.
TEST_F(SignalAnalysisView, LiquidTesterOffersThreeScopeChannelsAndNoSettings)
{
    Start(6350);
    ASSERT_TRUE(G->IsOilTester());
    Open();
    V->show();
    // isVisible() is false for a widget on a page that is not showing, so the scope page has to be
    // in front before its controls are checked.
    V->PageControl1->SetActivePage(V->tbScope);
    QApplication::processEvents();
    const TKQScopeFrame& f = *V->KQScopeFrame1;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f.frScope->EnableChannels(i), i < 3) << i;
        EXPECT_EQ(f.frScope->VisibleChannels(i), i < 3) << i;
        EXPECT_EQ(f.cbCh[size_t(i)]->isVisible(), i < 3) << i;
    }
    EXPECT_FALSE(V->bnSettings->isVisible());
    // The simulated device: "Simulate AC Signal" shows, disabled without the
    // service window; the log loads raw data.
    EXPECT_TRUE(V->bnSimulation->isVisible());
    EXPECT_FALSE(V->bnSimulation->isEnabled());
    // The log page is not the active one, so isVisible() would be false in any case; isVisibleTo()
    // asks whether the button would show along with its frame.
    EXPECT_TRUE(V->KQLogFrame1->bnLoadRawData->isVisibleTo(V->KQLogFrame1));
}

TEST_F(SignalAnalysisView, AnotherModelKeepsTheChannelsAndTheSettingsButton)
{
    Start(6360);
    ASSERT_FALSE(G->IsOilTester());
    int harmonics = 0, toggles = 0, refreshes = 0;
    // The callbacks are in place before Open, so the window finds them from its creation on. They
    // count calls in local variables, which the fixture's destructor detaches by clearing the
    // services.
    KQSignalAnalysisServices().ShowHarmonicsSettings = [&] { ++harmonics; };
    KQSignalAnalysisServices().ToggleSimulation = [&] { ++toggles; };
    KQSignalAnalysisServices().SimulationSettingsChanged = [&] { ++refreshes; };
    Open();
    V->show();
    V->PageControl1->SetActivePage(V->tbScope);
    QApplication::processEvents();
    EXPECT_GE(refreshes, 1) << "the window's own wm_SettingsChanged refreshes the simulation window";
    EXPECT_TRUE(V->KQScopeFrame1->cbCh[3]->isVisible());
    ASSERT_TRUE(V->bnSettings->isVisible());
    ASSERT_TRUE(V->bnSettings->isEnabled());
    QTest::mouseClick(V->bnSettings, Qt::LeftButton, {}, V->bnSettings->rect().center());
    EXPECT_EQ(harmonics, 1);
    QTest::mouseClick(V->bnSimulation, Qt::LeftButton, {}, V->bnSimulation->rect().center());
    EXPECT_EQ(toggles, 1);
    // Both below the scope's time base and scaling pages, "Settings" below
    // "Simulate AC Signal" while the simulated device runs.
    const QWidget* pc = V->KQScopeFrame1->pcControl;
    // The bottom edge of the page control is mapped into the scope page's coordinates, because the
    // button's y is relative to that page; 20 pixels of space follow.
    EXPECT_EQ(V->bnSimulation->y(), pc->mapTo(V->tbScope, QPoint(0, pc->height())).y() + 20);
    EXPECT_EQ(V->bnSettings->x(), V->bnSimulation->x());
    // The distance is 1.1 button heights, rounded: a button 30 pixels high puts the next one 33
    // pixels lower, leaving a gap of 3.
    EXPECT_EQ(V->bnSettings->y(), V->bnSimulation->y() + std::lround(V->bnSimulation->height() * 1.1));
    EXPECT_LE(V->bnSettings->geometry().bottom(), V->StatusBar1->y());
}

// A filter page left active from expert mode must not open for a normal user: on showing, the tab
// is hidden and the spectrum page takes its place. The tab count covers the tabs that show, so it
// goes from 3 to 4 in expert mode.
TEST_F(SignalAnalysisView, InsideFiltersOnlyInExpertMode)
{
    Start();
    Open();
    V->PageControl1->SetActivePage(V->tbFilters);  // e.g. stored in expert mode
    V->show();
    QApplication::processEvents();
    EXPECT_FALSE(V->tbFilters->TabVisible());
    EXPECT_FALSE(V->tbFilters->Enabled());
    EXPECT_EQ(V->PageControl1->ActivePage(), V->tbSpectrum);
    EXPECT_EQ(V->PageControl1->TabCount(), 3);
    // The user mode changes while the window is closed, and the tab is expected once the window
    // shows again.
    V->close();
    G->SetUserMode(usrExpert);
    V->show();
    QApplication::processEvents();
    EXPECT_TRUE(V->tbFilters->TabVisible());
    EXPECT_TRUE(V->tbFilters->Enabled());
    EXPECT_EQ(V->PageControl1->TabCount(), 4);
}

TEST_F(SignalAnalysisView, FilterPageFollowsTheMixedResultsWhileShowing)
{
    Start();
    // Expert mode comes before the window is shown, as the filter tab is otherwise hidden and
    // could not stay the active page.
    G->SetUserMode(usrExpert);
    Open();
    V->show();
    V->PageControl1->SetActivePage(V->tbFilters);
    QApplication::processEvents();
    {
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        TKQResultsExt& r = *G->KQResults;
        // 300 samples here against 200 for the cosines, so a series' count tells which record it
        // was filled from.
        FillSignal(*r.ResU, 50, {{1, 1.0}}, 300);
        FillSignal(*r.CosU1, 50, {{1, 2.0}}, 200);
        FillSignal(*r.CosI1, 50, {{1, 3.0}}, 200);
        // The record times of 0.5 and 0.25 give the memo's difference of 0.25, which at 48000
        // samples per second is 12000 samples.
        r.CosU1->RecordTime = 0.5;
        r.CosI1->RecordTime = 0.25;
        // One degree in radians; the memo shows it as 1.0000000 degrees beside the mixed angle of
        // 0.
        r.Values.PhiSensor = Pi / 180;
        r.Values.PhiSensorMixed = 0;
        r.Values.URefSensorEff = 1;
        r.Values.UTestSensorEff = 2;
        // Against the test value of 2 this is (2.5 - 2) / 2 = 25 % deviation, the number that ends
        // the memo's fourth line.
        r.MixedUEffTest = 2.5;
    }
    V->Series[2]->Active = false;  // SinU switched off keeps what it had
    SendMessage(V->Handle(), wm_MixedCalculated, 0, 0);
    EXPECT_EQ(V->FastLineSeries[1]->Count(), 300);
    EXPECT_EQ(V->Series[10]->Count(), 300) << "the subtraction of ResU";
    EXPECT_EQ(V->Series[1]->Count(), 200);
    EXPECT_EQ(V->Series[3]->Count(), 200);
    EXPECT_EQ(V->Series[2]->Count(), 0);
    const QStringList memo = V->Memo2->toPlainText().split(QLatin1Char('\n'));
    ASSERT_GE(memo.size(), 7) << V->Memo2->toPlainText().toStdString();
    EXPECT_EQ(memo[0], QStringLiteral("Diff : 0.2500000"));
    EXPECT_EQ(memo[1], QStringLiteral("DSamp: 12000.0000000"));
    EXPECT_EQ(memo[2], QStringLiteral("PhiSensor 1.0000000, 0.0000000 %1").arg(G->KQResults->Phases->NrOfValids));
    // The deviation line ends with its per cent sign.
    EXPECT_TRUE(memo[3].startsWith(QStringLiteral("Mixed "))) << memo[3].toStdString();
    EXPECT_TRUE(memo[3].endsWith(QStringLiteral(" 25.0000000 %"))) << memo[3].toStdString();
    EXPECT_TRUE(memo[4].startsWith(QStringLiteral("FrmExtCalc URef ")));
    EXPECT_TRUE(memo[5].startsWith(QStringLiteral("MixedResults URef ")));
    EXPECT_TRUE(memo[6].startsWith(QStringLiteral("Cx Mixed ")));

    // Not while another page shows, nor on hold.
    {
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        // From now on a redraw would show 10 points, so a count that stays at 300 proves that
        // nothing was drawn.
        G->KQResults->ResU->NrOfValids = 10;
    }
    G->SetIsMeasuringStopped(true);
    SendMessage(V->Handle(), wm_MixedCalculated, 0, 0);
    EXPECT_EQ(V->FastLineSeries[1]->Count(), 300);
    G->SetIsMeasuringStopped(false);
    V->PageControl1->SetActivePage(V->tbSpectrum);
    SendMessage(V->Handle(), wm_MixedCalculated, 0, 0);
    EXPECT_EQ(V->FastLineSeries[1]->Count(), 300);
}

// Ticking the box writes the calculation's records to files and then reads the filter matrix.
// Without the matrix file the user gets one message, the box clears itself, and both the written
// records and the old matrix remain.
TEST_F(SignalAnalysisView, DumpWithoutTheMatrixFileReportsAndGoesOn)
{
    Start();
    G->SetUserMode(usrExpert);
    if (!G->RawData)
        G->RawData = std::make_unique<TFWRawData>(0, 16);
    {
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        FillSignal(*G->KQResults->FullResU, 50, {{1, 1.0}}, 40);
        // A recognisable one-element matrix, so the last check can tell "left alone" from
        // "emptied" or "replaced".
        G->KQResults->IIRMatrix = {{7.0}};
    }
    Open();
    V->show();
    V->PageControl1->SetActivePage(V->tbFilters);
    QApplication::processEvents();
    const QString work = QDir::currentPath();
    // The dump's files are looked for in the temporary folder, so that folder is made the current
    // directory during the click and the old one is restored right after it.
    ASSERT_TRUE(QDir::setCurrent(Folders.Temp.Path()));
    // remove() returns false for a file that does not exist, so this also makes sure that the file
    // was there before and is really gone now.
    ASSERT_TRUE(QFile::remove(ProgramFolder + KQIIRMatrixFile));
    // Drops earlier messages, so the count of one below belongs to the click.
    Folders.Dialogs.Clear();
    // Six pixels from the left hits the box itself rather than empty space beside a short caption.
    QTest::mouseClick(V->cbWriteCalcs, Qt::LeftButton, {}, QPoint(6, V->cbWriteCalcs->height() / 2));
    QDir::setCurrent(work);
    ASSERT_EQ(Folders.Dialogs.Count(), 1);
    const QString text = Folders.Dialogs.Requests()[0].Text;
    EXPECT_TRUE(text.contains(QStringLiteral(" can not start \r\nFollowing file is missing: \""))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(KQIIRMatrixFile + QLatin1Char('"'))) << text.toStdString();
    EXPECT_FALSE(V->cbWriteCalcs->isChecked());
    // The dump was written all the same; the filter matrix stays.
    for (const char* name : {"FullResU", "FullResI", "Phases", "CosU", "SinU", "CosI", "SinI", "CosU1", "SinU1",
                             "CosI1", "SinI1"})
        EXPECT_TRUE(QFile::exists(Folders.Temp.File(QString::fromLatin1(name) + QStringLiteral("-0.prn")))) << name;
    QFile f(Folders.Temp.File(QStringLiteral("FullResU-0.prn")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // One line per sample: the 40 values filled above give 40 line ends.
    EXPECT_EQ(f.readAll().count('\n'), 40);
    std::lock_guard<TKQResultsExt> l(*G->KQResults);
    EXPECT_EQ(G->KQResults->IIRMatrix, (TDoubleMatrix{{7.0}}));
}

// The file's lines become the matrix's columns: three lines of two numbers are read as two rows of
// three, {1, 3, 5} and {2, 4, 6}. The last line has no line end and must still be taken.
TEST_F(SignalAnalysisView, DumpReadsTheMatrixFile)
{
    Start();
    if (!G->RawData)
        G->RawData = std::make_unique<TFWRawData>(0, 16);
    {
        // Truncate replaces the whole content of an existing matrix file, so no older numbers
        // remain behind the new ones.
        QFile m(ProgramFolder + KQIIRMatrixFile);
        ASSERT_TRUE(m.open(QIODevice::WriteOnly | QIODevice::Truncate));
        m.write("1 2\r\n3 4\r\n5 6");
    }
    Open();
    const QString work = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Folders.Temp.Path()));
    V->cbWriteCalcs->setChecked(true);
    // setChecked() does not emit clicked(), so the handler is called directly; the window need not
    // be shown for this.
    V->cbWriteCalcsClick();
    QDir::setCurrent(work);
    EXPECT_EQ(Folders.Dialogs.Count(), 0);
    EXPECT_FALSE(V->cbWriteCalcs->isChecked());
    EXPECT_TRUE(QFile::exists(Folders.Temp.File(QStringLiteral("SinI1-0.prn"))));
    std::lock_guard<TKQResultsExt> l(*G->KQResults);
    EXPECT_EQ(G->KQResults->IIRMatrix, (TDoubleMatrix{{1, 3, 5}, {2, 4, 6}}));
}

// First checks which user actions write which keys, then writes odd values into the file and lets
// the open window load them again.
TEST_F(SignalAnalysisView, SettingsAreStoredOnPageChangesAndBoundedWhenRead)
{
    Start();
    Open();
    V->show();
    QApplication::processEvents();
    // A click on a channel tab stores it and highlights the SPECTRUM tab.
    QTest::mouseClick(V->pcChannel, Qt::LeftButton, {}, V->pcChannel->TabRect(1).ToQRect().center());
    ASSERT_EQ(V->ActiveChannel(), scTest);
    EXPECT_EQ(V->PageControl1->Highlighted, 0);
    EXPECT_EQ(Setting(QStringLiteral("KQSpectrum"), QStringLiteral("SpectrumCh")), QStringLiteral("1"));
    // A click on the SCOPE tab stores the pages and the harmonics and
    // highlights the tab; losing the focus clears the highlight.
    QTest::mouseClick(V->PageControl1, Qt::LeftButton, {}, V->PageControl1->TabRect(1).ToQRect().center());
    ASSERT_EQ(V->PageControl1->ActivePage(), V->tbScope);
    EXPECT_EQ(V->PageControl1->Highlighted, 1);
    EXPECT_EQ(Setting(QStringLiteral("KQSpectrum"), QStringLiteral("PageIndex")), QStringLiteral("1"));
    EXPECT_EQ(Setting(QStringLiteral("KQSpectrum"), QStringLiteral("SpectrumCh")), QStringLiteral("1"));
    EXPECT_EQ(Setting(QStringLiteral("KQSpectrum"), QStringLiteral("StartHamonic")), QStringLiteral("1"));
    EXPECT_EQ(Setting(QStringLiteral("KQSpectrum"), QStringLiteral("EndHamonic")), QStringLiteral("15"));
    EXPECT_EQ(Setting(QStringLiteral("KQSpectrum"), QStringLiteral("StepHamonic")), QStringLiteral("2"));
    // The position depends on where the window was placed, so just the key's presence is checked.
    EXPECT_NE(Setting(QStringLiteral("KQSignalAnalysisView"), QStringLiteral("Left")), QStringLiteral("absent"));
    EXPECT_NE(Setting(ComponentFullName(V->KQScopeFrame1->frScope), QStringLiteral("EnableChannel[0]")),
              QStringLiteral("absent"));
    V->FormDeactivate();
    EXPECT_EQ(V->PageControl1->Highlighted, -1);

    // A value out of bounds is replaced by its default of 1, 15 or 2, not moved to the nearest
    // limit: a step of 0 becomes 2 and an end of 1000000 becomes 15. A start above the end, as in
    // 5 and 4, falls back to 1 while the end of 4 is kept. 200 is still accepted for both end and
    // step.
    struct TCase {
        int Start, End, Step;
        int WantStart, WantEnd, WantStep;
    } cases[] = {{1, 9, 1, 1, 9, 1},          {3, 21, 3, 3, 21, 3},    {0, 1000000, 0, 1, 15, 2},
                 {5, 4, 2, 1, 4, 2},          {1, 200, 200, 1, 200, 200}, {-2, 15, -1, 1, 15, 2}};
    for (const TCase& c : cases) {
        {
            TIniFile ini(KQWinCFGFileName);
            ini.WriteInteger(QStringLiteral("KQSpectrum"), QStringLiteral("StartHamonic"), c.Start);
            ini.WriteInteger(QStringLiteral("KQSpectrum"), QStringLiteral("EndHamonic"), c.End);
            ini.WriteInteger(QStringLiteral("KQSpectrum"), QStringLiteral("StepHamonic"), c.Step);
            ini.WriteInteger(QStringLiteral("KQSpectrum"), QStringLiteral("PageIndex"), 2);
            // Index 9 has no channel tab, so the load must leave the channel chosen by the earlier
            // click.
            ini.WriteInteger(QStringLiteral("KQSpectrum"), QStringLiteral("SpectrumCh"), 9);
            // Writes the values to disk before the window is told to read them; the assertion
            // catches a failed write that would otherwise look like wrong bounds.
            ASSERT_TRUE(ini.UpdateFile());
        }
        SendMessage(V->Handle(), wm_LoadSettings, 0, 0);
        EXPECT_EQ(V->StartHarmonic, c.WantStart) << c.Start;
        EXPECT_EQ(V->EndHarmonic, c.WantEnd) << c.End;
        EXPECT_EQ(V->StepHarmonic, c.WantStep) << c.Step;
        EXPECT_EQ(V->PageControl1->ActivePage(), V->tbLog);
        EXPECT_EQ(V->ActiveChannel(), scTest) << "a channel tab that does not exist is not taken";
    }
}

// Covers both directions: the scope's levels are taken into the window on a change notice, and the
// channel data's levels are brought to the scope on a paint message.
TEST_F(SignalAnalysisView, ScopeTriggerLevelsReadBackAndPaintedEverySecondTime)
{
    Start();
    Open();
    V->KQScopeFrame1->SetTriggerLevel(12, -7);
    SendMessage(V->Handle(), wm_ScopeChanged, 0, 0);
    double u = 0, i = 0;
    V->KQScopeFrame1->GetTriggerLevel(u, i);
    // Compared with what the scope frame reports rather than with 12 and -7, because
    // GetTriggerLevel takes the channel offsets into account.
    EXPECT_EQ(V->UTrgLevel, u);
    EXPECT_EQ(V->ITrgLevel, i);
    {
        std::lock_guard<TUIDoubleData> l(*G->UIData);
        for (auto* d : {&G->UIData->UData, &G->UIData->IData})
            if (!*d)
                *d = std::make_unique<TDoubleData>();
        // 30 and 40 differ from the levels set before, so the checks show at which of the two
        // messages they arrive.
        G->UIData->UData->TrgLevel = 30;
        G->UIData->IData->TrgLevel = 40;
    }
    V->PageControl1->SetActivePage(V->tbScope);
    SendMessage(V->Handle(), wm_SignalAnalysisPaintScope, 0, 0);
    V->KQScopeFrame1->GetTriggerLevel(u, i);
    EXPECT_NE(u, 30) << "the first one paints nothing";
    SendMessage(V->Handle(), wm_SignalAnalysisPaintScope, 0, 0);
    V->KQScopeFrame1->GetTriggerLevel(u, i);
    EXPECT_EQ(u, 30);
    EXPECT_EQ(i, 40);
}

// Closing hides the window without destroying it, so V can still be asked afterwards, and the
// channel selected just before is found in the settings file as index 3.
TEST_F(SignalAnalysisView, ClosingByTheBusHidesAndStores)
{
    Start();
    Open();
    V->show();
    QApplication::processEvents();
    V->pcChannel->SetActivePageIndex(scNoise);
    SendMessage(V->Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(V->isVisible());
    EXPECT_EQ(Setting(QStringLiteral("KQSpectrum"), QStringLiteral("SpectrumCh")), QStringLiteral("3"));
}

TEST_F(SignalAnalysisView, ContextHelpOpensTheProgramHelp)
{
    Start();
    Open();
    const QString help = Folders.Temp.File(QStringLiteral("Help.chm"));
    {
        // An empty file is enough, as the opener set below records the name instead of opening it.
        // The block closes the file before it is used.
        QFile h(help);
        ASSERT_TRUE(h.open(QIODevice::WriteOnly));
    }
    QStringList opened;
    SetApplicationHelpFile(help);
    // The opener holds a reference to the local list, so it has to be removed again before the
    // test ends. Returning true reports the file as opened.
    SetHelpOpener([&](const QString& File) {
        opened << File;
        return true;
    });
    V->show();
    QTest::keyClick(V.get(), Qt::Key_F1);
    // Opener, help file and help state are shared by the whole program; they are reset before the
    // check, so a failure there does not carry them into the next test.
    SetHelpOpener(nullptr);
    SetApplicationHelpFile(QString());
    ResetHtmlHelp();
    EXPECT_EQ(opened, QStringList{help});
}

// Runs the whole path from the simulated device through the calculation to the chart, so it checks
// general properties such as the count of bars and the largest value instead of exact readings.
TEST_F(SignalAnalysisView, SpectrumOfTheSimulatedUnit)
{
    Start();
    G->SetSimHarmonics(true);
    G->SetHVOn();
    G->SetRefACVoltage(2000);
    Open();
    V->show();
    V->pcChannel->SetActivePageIndex(scTest);
    Simulate(8);  // each block's wm_Calculated updates the spectrum
    ASSERT_GE(V->SpectrumCount(), 8);
    // The listing is refreshed on odd updates; after an even count such as 8, one more result
    // makes it 9 and brings the listing up to date with the bars.
    if (V->SpectrumCount() % 2 == 0)
        SendMessage(V->Handle(), wm_Calculated, 0, 0);
    ASSERT_EQ(V->srAmplitude->Count(), 8);
    // The bars are percentages of the largest harmonic, so the maximum must be 100 whatever the
    // simulated amplitudes are.
    EXPECT_NEAR(*std::max_element(V->srAmplitude->YValues.Values.begin(), V->srAmplitude->YValues.Values.end()), 100,
                1e-9);
    EXPECT_NE(V->lbDistortion->text(), QStringLiteral("--"));
    EXPECT_EQ(Listing().size(), 8);
    QApplication::processEvents();
    EXPECT_TRUE(V->grab().save(TestOutputPath(QStringLiteral("KQSignalAnalysisView_spectrum.png"))));
    V->PageControl1->SetActivePage(V->tbScope);
    SendMessage(V->Handle(), wm_Calculated, 0, 0);
    // The first redraw takes the record length for the time axis.
    TDrawThread::DrawChannels(V->KQScopeFrame1->frScope);
    // The drawing function is called directly instead of waiting for the scope's own thread, so
    // the moment of the redraw is fixed.
    TDrawThread::DrawChannels(V->KQScopeFrame1->frScope);
    EXPECT_GT(V->KQScopeFrame1->frScope->Series(0).Count(), 0);
    QApplication::processEvents();
    EXPECT_TRUE(V->grab().save(TestOutputPath(QStringLiteral("KQSignalAnalysisView_scope.png"))));
}
