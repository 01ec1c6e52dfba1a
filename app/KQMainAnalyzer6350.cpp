/*
 * Answers the main window's questions and carries out its commands by passing them on to the data
 * module, the control box, the high-voltage source or a page handed in earlier. The setters only
 * store pointers, and a call tests its page pointer before use, so the window works before its
 * pages exist. A missing page mostly means false or no action; the C tan delta voltage, its alarm
 * reset and the DC state fall back to the data module instead. Heating numbers arrive as plain
 * integers and are checked before they are cast for the data module.
 */
#include "app/KQMainAnalyzer6350.h"

#include "app/KQ6350Manual.h"
#include "app/KQ6350Sequence.h"
#include "app/KQ6350MegaOhmFrame.h"
#include "app/KQMainKeys.h"
#include "controls/gui/PanelButton.h"
#include "app/core/KQ6350Globals.h"
#include "app/core/KQ6350Manual.h"
#include "links/KQ6351Devices.h"
#include "links/KQ63xxDevices.h"
#include "sequences/HVOwner.h"
#include "service/KQCalibration.h"
#include "views/KQMeasLists.h"
#include "views/KQScopeFrame.h"
#include "views/KQSignalAnalysisView.h"

namespace {

// Calls f only when there is a control box and answers false otherwise. A missing box therefore
// looks like one that is neither simulated nor open, with no emergency and no cable fault.
template <typename F>
bool BoxAsk(const TKQ6350Global& D, F f)
{
    return D.KQ6351Device1 && f(*D.KQ6351Device1);
}

}  // namespace

// Null is accepted and brings back the fallbacks of ManualSetHV and ManualResetAlarms. The
// callback captures nothing, so it does not depend on this object's lifetime; a page set earlier
// keeps its own callback.
void TKQ6350MainAnalyzer::SetManualPage(TKQ6350ManualFrame* Page)
{
    FManual = Page;
    if (Page && Page->ML)
        Page->ML->OnSignalAnalysis = [] { ShowKQSignalAnalysisView(); };
}

// The window shows its expert page by the user mode itself.
void TKQ6350MainAnalyzer::ToggleSignalAnalysis(bool /*Expert*/) { ToggleKQSignalAnalysisView(); }

bool TKQ6350MainAnalyzer::BoxSimulated() const
{
    return BoxAsk(FData, [](const TKQ6351Device& b) { return b.Simulation(); });
}

bool TKQ6350MainAnalyzer::BoxOpen() const
{
    return BoxAsk(FData, [](const TKQ6351Device& b) { return b.IsOpen(); });
}

bool TKQ6350MainAnalyzer::BoxEmergency() const
{
    return BoxAsk(FData, [](const TKQ6351Device& b) { return b.IsEmergency(); });
}

// Any Index other than 1 is answered with the second interlock, so callers must pass 1 or 2.
bool TKQ6350MainAnalyzer::InterlockOpen(int Index) const
{
    return BoxAsk(FData, [Index](const TKQ6351Device& b) { return Index == 1 ? b.IsInterlock1() : b.IsInterlock2(); });
}

bool TKQ6350MainAnalyzer::BoxWatchdog() const
{
    return BoxAsk(FData, [](const TKQ6351Device& b) { return b.IsWatchDog(); });
}

bool TKQ6350MainAnalyzer::SolidCableSwitched() const
{
    return BoxAsk(FData, [](const TKQ6351Device& b) { return b.IsSolidCableSwitched(); });
}

bool TKQ6350MainAnalyzer::Old4889CableUsed() const
{
    return BoxAsk(FData, [](const TKQ6351Device& b) { return b.Is4889ControlCableUsed(); });
}

bool TKQ6350MainAnalyzer::RegTempCableSwitched() const
{
    return BoxAsk(FData, [](const TKQ6351Device& b) { return b.IsRegTempCableSwitched(); });
}

void TKQ6350MainAnalyzer::ResetBoxAlarm()
{
    if (FData.KQ6351Device1)
        FData.KQ6351Device1->ResetAlarm();
}

bool TKQ6350MainAnalyzer::UnitConnected() const
{
    return MeasDevice && MeasDevice->IsConnected();
}

bool TKQ6350MainAnalyzer::HVSourceOn() const
{
    return FData.HVSource() && FData.HVSource()->IsHVOn();
}

bool TKQ6350MainAnalyzer::HVCurrentTrip() const
{
    return FData.HVSource() && FData.HVSource()->CurrentTrip();
}

bool TKQ6350MainAnalyzer::HVCurrentTripNotRead() const
{
    return FData.HVSource() && FData.HVSource()->CurrentTripNotRead();
}

// An empty answer has two causes: the source did not switch itself off, or there is no source.
QString TKQ6350MainAnalyzer::HVOffItself() const
{
    return FData.HVSource() ? FData.HVSource()->OffItself() : QString();
}

bool TKQ6350MainAnalyzer::HVOffNotTaken() const
{
    return FData.HVSource() && FData.HVSource()->OffNotTaken();
}

// The answer covers the time since the last call, so it should have one consumer: a second caller
// would miss what the first one took. Without a source it is -1, the same as no heating.
int TKQ6350MainAnalyzer::TakeHVOffItselfHeating()
{
    return FData.HVSource() ? FData.HVSource()->TakeOffItselfHeating() : -1;
}

QString TKQ6350MainAnalyzer::HVSwitchOnRefusal() const { return FData.HVSwitchOnRefusal(); }

int TKQ6350MainAnalyzer::SelectedHeating() const
{
    return int(FData.ActSelectHeating());
}

bool TKQ6350MainAnalyzer::CellSelected() const
{
    return FData.ActCellToMeasure() >= 0;
}

int TKQ6350MainAnalyzer::CellToMeasure() const { return FData.ActCellToMeasure(); }

// The range test comes before the cast, so a number outside htLiquid1 to htSolid gives false and
// never reaches the data module as an invalid THeatings.
bool TKQ6350MainAnalyzer::HeatingOn(int Heating) const
{
    return Heating >= htLiquid1 && Heating <= htSolid && FData.IsHeating(THeatings(Heating));
}

// Numbers outside the heating range are ignored. This only ever switches off; nothing here can
// turn a heating on.
void TKQ6350MainAnalyzer::SwitchHeatingOff(int Heating)
{
    if (Heating >= htLiquid1 && Heating <= htSolid)
        FData.SetIsHeating(THeatings(Heating), false);
}

bool TKQ6350MainAnalyzer::SequenceRuns(int Heating) const
{
    return Heating >= htLiquid1 && Heating <= htSolid && FData.SequenceRunning(THeatings(Heating));
}

// Either source is enough: the data module's flag or the Sequence page's own runner. Without the
// page the flag alone decides.
bool TKQ6350MainAnalyzer::AnySequenceRuns() const
{
    return FData.IsSequenceRunning() || (FSequence && FSequence->IsRunning());
}

void TKQ6350MainAnalyzer::StopSequences()
{
    if (FSequence)
        FSequence->StopSequence();
}

// The base class version drops Reason and calls StopSequences; this one hands the reason to the
// page so that the stopped runs can report it.
void TKQ6350MainAnalyzer::StopSequencesFor(const QString& Reason)
{
    if (FSequence)
        FSequence->StopSequence(Reason);
}

void TKQ6350MainAnalyzer::StopSequenceOf(int Heating, const QString& Reason)
{
    if (FSequence)
        FSequence->StopSequenceOf(Heating, Reason);
}

void TKQ6350MainAnalyzer::StartSequence()
{
    if (FSequence)
        FSequence->StartSequence();  // a sequence starts only from its runner's Run
}

// With the C tan delta page present, the page does the switching. Without it the free functions
// work on the data module directly, and a missing source ends the call with nothing switched.
void TKQ6350MainAnalyzer::ManualSetHV(bool On)
{
    if (FManual) {
        if (On)
            FManual->SetHVOn();
        else
            FManual->SetHVOff();
        // Without this return the fallback below would switch the source a second time, past the
        // page.
        return;
    }
    THVSource* hv = FData.HVSource();
    if (!hv)
        return;
    // The voltage belongs to the selected heating place: it comes on only
    // with that place's owner mark, at the reference the page holds.
    if (On)
        ManualSetHVOn(FData, hv->RefACVoltage());
    else
        ManualSetHVOff(FData);
}

// The leading :: selects the free function that takes the data module. Without it the name would
// find this method, which takes no argument.
void TKQ6350MainAnalyzer::ManualResetAlarms()
{
    if (FManual)
        FManual->ResetAlarms();
    else
        ::ManualResetAlarms(FData);
}

// Acts as if the operator had picked the entry: the button's state is set first, so the entry is
// already in place when the click handler runs. Entry is not checked here. Pages other than these
// two, or a page not yet set, do nothing.
void TKQ6350MainAnalyzer::PageTools(int Page, int Entry)
{
    if (Page == mpMegaOhm && FMegaOhm) {
        FMegaOhm->bnTools->SetState(Entry);
        FMegaOhm->bnToolsClick();
        return;
    }
    if (Page != mpManual || !FManual)
        return;
    FManual->bnTools->SetState(Entry);
    FManual->bnToolsClick();
}

// The DC side: a test runs while the tester measures (a shorting marks the
// data module's DC flag too, but is no test).
bool TKQ6350MainAnalyzer::DCTestRuns() const
{
    // The && belongs to the fallback alone; the page's own answer is taken as it is. In the
    // fallback a shorting has both flags set and so gives false, while a test has only the first
    // and gives true.
    return FMegaOhm ? FMegaOhm->TestRunning() : FData.IsDCTesting() && !FData.IsDCShorting();
}

bool TKQ6350MainAnalyzer::DCShorting() const
{
    return FMegaOhm ? FMegaOhm->IsShorting() : FData.IsDCShorting();
}

// There is no fallback to the data module: without the page DCSetTest could not start anything, so
// no test is allowed.
bool TKQ6350MainAnalyzer::DCAllowTest() const
{
    return FMegaOhm && FMegaOhm->AllowTest();
}

bool TKQ6350MainAnalyzer::DCDUTShorted() const
{
    return FMegaOhm && FMegaOhm->DUTShorted();
}

void TKQ6350MainAnalyzer::DCSetTest(bool Run)
{
    if (!FMegaOhm)
        return;
    if (Run)
        FMegaOhm->StartTest();
    else
        FMegaOhm->StopTest();
}

void TKQ6350MainAnalyzer::DCCutTest(const QString& Reason)
{
    if (FMegaOhm)
        FMegaOhm->CutTest(Reason);
}

// Off reaches the page only while a shorting runs, so a repeated off is harmless to call.
// DCSetTest differs: it passes every stop on.
void TKQ6350MainAnalyzer::DCSetShorting(bool On)
{
    if (!FMegaOhm)
        return;
    if (On)
        FMegaOhm->StartShorting();
    else if (FMegaOhm->IsShorting())
        FMegaOhm->StopShorting();
}

void TKQ6350MainAnalyzer::DCCutShorting(const QString& Reason)
{
    if (FMegaOhm)
        FMegaOhm->CutShorting(Reason);
}

void TKQ6350MainAnalyzer::DCResetAlarms()
{
    if (FMegaOhm)
        FMegaOhm->ResetAlarms();
}

void TKQ6350MainAnalyzer::CloseTester()
{
    if (FMegaOhm)
        FMegaOhm->CloseTester();
}

void TKQ6350MainAnalyzer::OpenTester()
{
    if (FMegaOhm)
        FMegaOhm->OpenTester();
}

void TKQ6350MainAnalyzer::HVSourceOffAndReset()
{
    if (THVSource* hv = FData.HVSource()) {
        // The source goes off before its alarms are reset, so that no alarm is cleared while the
        // voltage is still switched on.
        hv->SetHVOff(true);
        hv->ResetAlarms();
    }
}

// A box that is missing or not open is left alone, so the poll may be called at any time.
void TKQ6350MainAnalyzer::PollBox()
{
    if (FData.KQ6351Device1 && FData.KQ6351Device1->IsOpen())
        FData.KQ6351Device1->Update();
}

void TKQ6350MainAnalyzer::StoreDataModuleSettings()
{
    FData.StoreSettings();
}

// On false Percent keeps the caller's value, so it must not be read as a level then.
bool TKQ6350MainAnalyzer::ScopeVoltageTriggerLevel(double& Percent) const
{
    if (!FScope)
        return false;
    // GetTriggerLevel fills both levels at once; this one is only a place for the level that is
    // not asked for.
    double current = 0;
    FScope->GetTriggerLevel(Percent, current);
    return true;
}

void TKQ6350MainAnalyzer::SaveCalibrationGrids()
{
    if (FCalib)
        FCalib->ProgramClosing();
}
