/*
 * Gives the IHVUnit interface access to the measuring unit's shared state. Switching, voltage and
 * frequency calls go straight to G, while averages are reached under the lock of G.KQResults and
 * range indices under G.RangeLock(). Results and channels may not exist yet, so the methods using
 * them test for that first. G is held by reference and must outlive this object.
 */
#include "app/core/KQ6350HVUnit.h"

#include "core/KQConsts.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQRanges.h"
#include "engine/KQResults.h"
#include "engine/RunningAverage.h"
#include "links/KQ63xxDevices.h"

#include <mutex>

bool TKQGlobalHVUnit::Simulation() const { return G.Simulation; }
void TKQGlobalHVUnit::SetHVOn() { G.SetHVOn(); }
void TKQGlobalHVUnit::SetHVOff() { G.SetHVOff(); }
bool TKQGlobalHVUnit::IsHVOn() const { return G.IsHVOn(); }
void TKQGlobalHVUnit::SetACVoltage(double V) { G.SetACVoltage(V, true); }
void TKQGlobalHVUnit::SetRefACVoltage(double V) { G.SetRefACVoltage(V); }
void TKQGlobalHVUnit::SetACSourceFrequency(double F) { G.SetACSourceFrequency(F); }
double TKQGlobalHVUnit::MaxACVoltage() const { return G.MaxACVoltage(); }
double TKQGlobalHVUnit::MinFrequency() const { return G.Settings.MinFrequency; }
double TKQGlobalHVUnit::MaxFrequency() const { return G.Settings.MaxFrequency; }

void TKQGlobalHVUnit::ClearDiscardNoSignal()
{
    G.DiscardNoSignalMsgCn = false;
    G.DiscardNoSignalMsgCx = false;
}

bool TKQGlobalHVUnit::DiscardNoSignalMsgCx() const { return G.DiscardNoSignalMsgCx.load(); }
bool TKQGlobalHVUnit::IsOverflow() { return G.IsOverflow(); }

void TKQGlobalHVUnit::ResetAverage()
{
    // The results object is itself the lock, so it has to be tested before lock_guard dereferences
    // it.
    if (!G.KQResults)
        return;
    std::lock_guard<TKQResultsExt> lock(*G.KQResults);
    G.KQResults->ResetAverage(false);
}

void TKQGlobalHVUnit::SetUEffNoAverage(bool Value)
{
    if (!G.KQResults)
        return;
    std::lock_guard<TKQResultsExt> lock(*G.KQResults);
    if (G.KQResults->AvgUEff)
        G.KQResults->AvgUEff->NoAverage = Value;
}

void TKQGlobalHVUnit::SelectHighestRefShunt()
{
    // The indices are copied inside the inner block so that the range lock is released before
    // SetHWRanges is called.
    int rs = 0, rg = 0, ts = 0, tg = 0, last = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(G.RangeLock());
        if (!G.Ref || !G.Test)
            return;
        rs = G.Ref->ShuntIdx();
        rg = G.Ref->GainIdx();
        ts = G.Test->ShuntIdx();
        tg = G.Test->GainIdx();
        last = G.Ref->LastShunt();
    }
    // Only the reference shunt changes; the other three indices are passed back as read. With rs 2
    // and last 4 the call gets 4, and with rs already 4 nothing is sent.
    if (rs != last)
        G.SetHWRanges(last, rg, ts, tg, false);
}

bool TKQGlobalHVUnit::TestCurrentMean(double& Mean)
{
    if (!G.KQResults)
        return false;
    std::lock_guard<TKQResultsExt> lock(*G.KQResults);
    const TRunningAverage* a = G.KQResults->AvgITestEff.get();
    // A mean counts only once the averaging window is full: with NrOfAverage 10, a Count of 9
    // returns false and leaves Mean untouched.
    if (!a || a->Count() < a->NrOfAverage())
        return false;
    Mean = a->MeanVal();
    return true;
}

void TKQGlobalHVUnit::RangeIdx(int& RefShunt, int& RefGain, int& TestShunt, int& TestGain)
{
    std::lock_guard<std::recursive_mutex> lock(G.RangeLock());
    // Without both channels the four outputs keep the caller's values, so the caller should
    // initialise them.
    if (!G.Ref || !G.Test)
        return;
    RefShunt = G.Ref->ShuntIdx();
    RefGain = G.Ref->GainIdx();
    TestShunt = G.Test->ShuntIdx();
    TestGain = G.Test->GainIdx();
}

QString TKQGlobalHVUnit::MissingReason() const
{
    // The connection is tested first, so its text wins over the missing blocks.
    if (!G.Simulation && !(MeasDevice && MeasDevice->IsConnected()))
        return KQConsts::S6350NotConnected();
    if (G.ResultsState() == TKQGlobal::TResultsState::NoBlocks)
        return TKQGlobal::NoResultsText();
    return QString();
}
