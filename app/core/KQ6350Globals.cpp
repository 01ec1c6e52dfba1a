/*
 * Passes high-voltage calls through to a device and runs a source that switches, supervises and
 * regulates that voltage. Update is the periodic entry: it refreshes the on/off state, handles
 * trips and switch-offs still under way, then advances a numbered state machine that ramps towards
 * the reference and finally corrects it in small DAC steps. The waits in that machine share one
 * tick, restarted by Step. A switch-off the source starts itself stays pending across Update calls
 * until the voltage reads off and the command has gone out. In simulation the unit takes the
 * commands instead of the box, and no regulation runs.
 */
#include "app/core/KQ6350Globals.h"

#include "core/LogFile.h"
#include "core/WinTools.h"
#include "engine/KQMessages.h"
#include "links/KQ6351Devices.h"
#include "platform/Clock.h"
#include "sequences/HVOwner.h"

#include <cmath>
#include <utility>

// --- TKQ6351HVBox --------------------------------------------------------------

bool TKQ6351HVBox::IsOpen() const { return FDevice.IsOpen(); }
bool TKQ6351HVBox::Simulation() const { return FDevice.Simulation(); }
bool TKQ6351HVBox::Dbg() const { return FDevice.Dbg(); }
void TKQ6351HVBox::ResetAlarm() { FDevice.ResetAlarm(); }
void TKQ6351HVBox::SetResetACCurrentLimit(bool Value) { FDevice.SetResetACCurrentLimit(Value); }
bool TKQ6351HVBox::SetHVOn() { return FDevice.SetHVOn(); }
void TKQ6351HVBox::SetHVOff(bool ResetTrip) { FDevice.SetHVOff(ResetTrip); }
THVOffState TKQ6351HVBox::HVOffState() const { return FDevice.HVOffState(); }
bool TKQ6351HVBox::IsHVOn() const { return FDevice.IsHVOn(); }
bool TKQ6351HVBox::IsCurrentTrip() const { return FDevice.IsCurrentTrip(); }
bool TKQ6351HVBox::IsCurrentTripNotRead() const { return FDevice.IsCurrentTripNotRead(); }
int32_t TKQ6351HVBox::DACVoltage() const { return FDevice.DACVoltage(); }
int32_t TKQ6351HVBox::DACVoltageSet() const { return FDevice.DACVoltageSet(); }
void TKQ6351HVBox::SetACS(double AVoltage, double AFrequency) { FDevice.SetACS(AVoltage, AFrequency); }
void TKQ6351HVBox::SetACS_DAC(uint32_t DACValue, double AFrequency) { FDevice.SetACS_DAC(DACValue, AFrequency); }
QString TKQ6351HVBox::SwitchOnRefusal() const { return HVSwitchOnRefusal(&FDevice); }

// Returns the first block found, emergency before the interlocks. An empty string means no
// refusal, and a null Box gives one too; THVSource::SetHVOn goes ahead only on an empty result.
QString HVSwitchOnRefusal(const TKQ6351Device* Box)
{
    if (!Box)
        return QString();
    if (Box->IsEmergency())
        return QStringLiteral("Emergency");
    if (Box->IsInterlock1())
        return QStringLiteral("Interlock #1");
    if (Box->IsInterlock2())
        return QStringLiteral("Interlock #2");
    return QString();
}

void AnalyzerLog(const QString& Text)
{
    WriteProgramLog(Text);
    DebugOut(Text, true);
}

void LogSwitchedOffFor(const QString& Reason, const QString& What)
{
    // The two-argument arg fills both places in one pass, so a "%2" inside Reason is not replaced
    // by What.
    AnalyzerLog(QStringLiteral("%1: %2 switched off")
                    .arg(Reason.isEmpty() ? QStringLiteral("Emergency stop") : Reason, What));
}

// --- THVSource -------------------------------------------------------------------

namespace {
// The box's DAC full scale and the voltage the fine correction's gain is
// computed for.
constexpr double DACCounts = 32512.0;
constexpr double CorrectionScaleV = 2500.0;

}  // namespace

// ResetAutoVoltage leaves the restart flag set, so the first live Update that gets as far as
// regulation passes through its idle branch before a ramp can begin.
THVSource::THVSource(TComponent* AOwner, IHVBox& ABox, IHVUnit& AUnit, TPost APost)
    : TComponent(AOwner), FBox(ABox), FUnit(AUnit), FPost(std::move(APost))
{
    FRefFrequency = 50.0;
    FRefACVoltage = 0;
    ResetAutoVoltage();
    FIsHVOn = false;
}

// Either side being simulated is enough; a real box paired with a simulated unit gets no switching
// or voltage commands from this class.
bool THVSource::InSimulation() const
{
    return FUnit.Simulation() || FBox.Simulation();
}

bool THVSource::BoxUsable() const
{
    return !InSimulation() && FBox.IsOpen();
}

// Simulation has no command in transit, so it counts as sent and completion there depends on
// FIsHVOn alone.
THVOffState THVSource::BoxOffState() const
{
    return InSimulation() ? THVOffState::Sent : FBox.HVOffState();
}

void THVSource::Step()
{
    LastStepTick = TickCount();
}

// Unsigned subtraction keeps the result right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
// gives 32 ms.
uint32_t THVSource::Elapsed() const
{
    return TickCount() - LastStepTick;
}

// A refusal returns before any field changes, so a pending switch-off and the last trip stay as
// they were. Past that point the trip, the stored off reason and the supervision timers start
// afresh.
void THVSource::SetHVOn()
{
    // Nothing is switched on, nor the box's alarm reset, while the box
    // forbids a voltage.
    if (const QString why = FBox.SwitchOnRefusal(); !why.isEmpty()) {
        AnalyzerLog(QStringLiteral("THVSource: high voltage not switched on (%1)").arg(why));
        return;
    }
    const bool wasOff = !FIsHVOn;
    FCurrentTrip = false;
    FOffItself.clear();
    FOffItselfHeating = -1;
    // A new switch-on supersedes a switch-off of its own still under way.
    FPendingOff.reset();
    FUnit.ClearDiscardNoSignal();
    FOverVoltageSince = 0;
    FUnitMissingSince = 0;
    if (InSimulation()) {
        FUnit.SetHVOn();
        FUnit.SetACVoltage(FRefACVoltage);
        FIsHVOn = FUnit.IsHVOn();
    } else if (FBox.IsOpen()) {
        FBox.ResetAlarm();
        FBox.SetResetACCurrentLimit(true);
        FBox.SetHVOn();
        // The state is read back from the box rather than assumed, so a switch-on that did not
        // take still shows as off.
        FIsHVOn = FBox.IsHVOn();
    }
    if (wasOff && FPost)
        FPost(wm_StatusChanged, olStatus, 0);
}

// Regulation is reset first, so a later switch-on ramps from the start. FIsHVOn is read back and
// may still be true on return; callers that need the voltage to be off must go through
// SwitchOffItself, which keeps asking.
void THVSource::SetHVOff(bool ResetTrip)
{
    const bool wasOn = FIsHVOn;
    ResetAutoVoltage();
    FOverVoltageSince = 0;
    FUnitMissingSince = 0;
    if (InSimulation()) {
        FUnit.SetHVOff();
        FIsHVOn = FUnit.IsHVOn();
    } else if (FBox.IsOpen()) {
        FBox.SetHVOff(ResetTrip);
        FIsHVOn = FBox.IsHVOn();
    }
    if (wasOn && FPost)
        FPost(wm_StatusChanged, olStatus, 0);
}

// Starts a switch-off that Supervise repeats until it is complete. If the voltage reads off at
// once, FinishSwitchOffItself completes it within this call and clears FPendingOff, so the pending
// reason has to be logged before that.
void THVSource::SwitchOffItself(bool ResetTrip, const QString& Why)
{
    if (FPendingOff) {
        // One under way keeps its holder, reason and time; the off is asked
        // again.
        AnalyzerLog(QStringLiteral("THVSource: %1 while switching off").arg(Why));
    } else {
        // The holder is captured now because the mark may have changed hands by the time the off
        // completes.
        FPendingOff = TPendingOff{ResetTrip, Why, HVOwner(), TickCount(), false};
    }
    SetHVOff(FPendingOff->ResetTrip);
    if (FIsHVOn)
        AnalyzerLog(QStringLiteral("THVSource: %1, switching the high voltage off").arg(FPendingOff->Why));
    FinishSwitchOffItself();
}

void THVSource::FinishSwitchOffItself()
{
    // Not while the box's switch-off is still on its way or could not go out.
    if (!FPendingOff || FIsHVOn || BoxOffState() != THVOffState::Sent)
        return;
    // The record is copied out and cleared in one step; the reason, holder and Told flag are still
    // needed below.
    const TPendingOff off = *std::exchange(FPendingOff, std::nullopt);
    AnalyzerLog(QStringLiteral("THVSource: %1, high voltage switched off").arg(off.Why));
    // The voltage is off: the mark of the heating that held it goes (a DC
    // output of it keeps the mark, as everywhere), and no other's.
    if (off.Holder >= htLiquid1 && off.Holder <= htSolid)
        ReleaseHVOwner(THeatings(off.Holder));
    FOffItself = off.Why;
    // A run its failure stopped already is not stopped again (the heating
    // may run another since).
    FOffItselfHeating = off.Told ? -1 : off.Holder;
    if (FPost)
        FPost(wm_StatusChanged, olStatus, 0);
}

// FCurrentTrip latches the first report, so a trip that stays set causes one switch-off and one
// log entry until SetHVOn clears it. The not-read flag can later change from true to false, but
// not back.
void THVSource::CheckCurrentTrip()
{
    if (!FBox.IsCurrentTrip())
        return;
    if (FCurrentTrip) {
        // A trip the box does report names the trip.
        if (!FBox.IsCurrentTripNotRead())
            FCurrentTripNotRead = false;
        return;
    }
    FCurrentTrip = true;
    FCurrentTripNotRead = FBox.IsCurrentTripNotRead();
    SetHVOff(false);
    AnalyzerLog(QStringLiteral("THVSource: current trip") +
                (FCurrentTripNotRead ? QStringLiteral(" input not read") : QString()) +
                (FIsHVOn ? QStringLiteral(", switching the high voltage off")
                         : QStringLiteral(", high voltage switched off")));
}

// Switches off when the unit gives a missing reason for longer than UnitMissingMs without a break.
// An empty reason, the voltage being off or a pending switch-off restarts the count.
void THVSource::CheckUnitMissing()
{
    const QString why = FIsHVOn && !FPendingOff ? FUnit.MissingReason() : QString();
    if (why.isEmpty()) {
        FUnitMissingSince = 0;
        return;
    }
    const uint32_t now = TickCount();
    if (FUnitMissingSince == 0) {
        // Zero means the timer is not running, so a tick of 0 is stored as 1.
        FUnitMissingSince = now ? now : 1;
    } else if (TicksSince(FUnitMissingSince, now) > UnitMissingMs) {
        FUnitMissingSince = 0;
        SwitchOffItself(true, why);
    }
}

// The box state is read before the checks, because CheckUnitMissing depends on a current FIsHVOn.
void THVSource::Supervise()
{
    if (!InSimulation()) {
        FIsHVOn = FBox.IsHVOn();
        CheckCurrentTrip();
        CheckUnitMissing();
    }
    if (!FPendingOff)
        return;
    // The source's own switch-off did not take (yet), or could not go out to
    // the box (its link closed first): asked again until the source reads
    // off and the off has gone out, so that no voltage is left on and the
    // mark is never kept with nothing on.
    FIsHVOn = InSimulation() ? FUnit.IsHVOn() : FBox.IsHVOn();
    // An off that was sent and took effect is not repeated; one that was not sent is, even when
    // the voltage already reads off.
    if (FIsHVOn || BoxOffState() == THVOffState::NotSent)
        SetHVOff(FPendingOff->ResetTrip);
    FinishSwitchOffItself();
    // Told makes the timeout report happen once per switch-off, while the repeats above carry on.
    if (!FPendingOff || FPendingOff->Told || TicksSince(FPendingOff->Since) <= OffTakesMs)
        return;
    // Not off in time: the operator is told and the run that held the
    // voltage stops; the off is still asked for.
    FPendingOff->Told = true;
    AnalyzerLog(QStringLiteral("THVSource: %1, the high voltage did not switch off within %2 s")
                .arg(FPendingOff->Why)
                .arg(OffTakesMs / 1000));
    FOffItself = OffFailedText();
    FOffItselfHeating = FPendingOff->Holder;
    if (FPost)
        FPost(wm_StatusChanged, olStatus, 0);
}

// The flag makes the next regulating Update take its idle branch even if the reference is
// unchanged. The learned output factor returns to 1.0. SetRefFrequency relies on being able to set
// state 5 after this call.
void THVSource::ResetAutoVoltage()
{
    FVoltageState = 0;
    FLastError = 1.0;
    FResetAutoVoltage = true;
    FState4Since = 0;
}

void THVSource::LoggedResetAutoVoltage(const char* Why)
{
    AnalyzerLog(QStringLiteral("THVSource: regulation restarted (%1, reference %2 V)")
                .arg(QLatin1String(Why))
                .arg(FRefACVoltage));
    ResetAutoVoltage();
}

// With a live box the new value is not sent here: Update notices that it differs from
// PrevRefACVoltage and ramps to it from state 0.
void THVSource::SetRefACVoltage(double V)
{
    // Written as a negated range test so that NaN is rejected along with values out of range.
    if (!(V >= 0 && V <= FUnit.MaxACVoltage()))
        return;
    FRefACVoltage = V;
    if (InSimulation()) {
        FUnit.SetACVoltage(FUnit.IsHVOn() ? V : 0);
        return;
    }
    FUnit.SetRefACVoltage(V);
    if (FBox.IsOpen() && !FBox.IsHVOn())
        FBox.SetACS(0, FRefFrequency);
    FUnit.ResetAverage();
}

// Changing the frequency with the voltage on first lets the voltage fall: 1 V is set at the old
// frequency, state 5 waits for the drop, and the new frequency goes out with the next SetACS.
void THVSource::SetRefFrequency(double F)
{
    if (!(F >= FUnit.MinFrequency() && F <= FUnit.MaxFrequency()))
        return;
    if (InSimulation()) {
        FUnit.SetACSourceFrequency(F);
        FRefFrequency = F;
        return;
    }
    const bool changed = F != FRefFrequency;
    const bool fall = FIsHVOn && changed;
    if (FBox.IsOpen()) {
        if (fall) {
            ResetAutoVoltage();
            FBox.SetACS(1, FRefFrequency);
        } else {
            FBox.SetACS(0, FRefFrequency);
        }
    }
    FUnit.ResetAverage();
    ResetAutoVoltage();
    // Must follow ResetAutoVoltage, which sets the state to 0.
    if (fall)
        FVoltageState = 5;
    FRefFrequency = F;
}

// Sets a voltage the fraction X of the way from the lower to the higher of M and the reference,
// then scales it by FLastError. With a reference of 1000 V, M at 0 and X 0.15 this gives 150 V;
// with M at 150 and X 0.3 it gives 405 V. State 0 skips the wait so a ramp starts at once.
void THVSource::NextStep(int32_t NewState, double X, double M)
{
    if (FVoltageState != 0 && Elapsed() <= StepIntervalMs)
        return;
    double v = M >= FRefACVoltage ? FRefACVoltage + X * (M - FRefACVoltage)
                                  : M + X * (FRefACVoltage - M);
    v *= FLastError;
    LastSetVoltage = v;
    FBox.SetACS(v, FRefFrequency);
    DebugOutFmt(QStringLiteral("THVSource.NextStep %g  %g"), {v, FRefACVoltage}, FBox.Dbg());
    FVoltageState = NewState;
    Step();
}

// Needs a nonzero DAC setting and more than 3.5 s since the last step, so a low reading just after
// a change does not count. An overflow is excluded because it is not a missing signal.
void THVSource::CheckNoSignal(double M)
{
    if (Elapsed() > 3500 && FBox.DACVoltageSet() > 0 && M < 10 && !FUnit.IsOverflow()) {
        int rs = 0, rg = 0, ts = 0, tg = 0;
        FUnit.RangeIdx(rs, rg, ts, tg);
        DebugOutFmt(QStringLiteral("%d wm_ShowNoSignalCn %g Ref %d %d"), {Elapsed(), M, rs, rg}, true);
        SwitchOffItself(false, NoSignalText());
        if (FPost)
            FPost(wm_ShowNoSignalCn, 0, 0);
    }
}

// Reports a test current mean below 5e-7 but leaves the voltage on, unlike CheckNoSignal. The
// negated comparison also makes a NaN mean return quietly.
void THVSource::CheckTestCurrent(bool WithDebugLine)
{
    double mean = 0;
    if (!FUnit.TestCurrentMean(mean) || !(mean < 5e-7) || FUnit.DiscardNoSignalMsgCx())
        return;
    if (WithDebugLine) {
        int rs = 0, rg = 0, ts = 0, tg = 0;
        FUnit.RangeIdx(rs, rg, ts, tg);
        DebugOutFmt(QStringLiteral("%d wm_ShowNoSignalCx %g Test %d %d"), {TickCount(), mean, ts, tg}, true);
    }
    if (FPost)
        FPost(wm_ShowNoSignalCx, 0, 0);
}

void THVSource::Update(double M)
{
    // 2. (the box's state and its current trip), and an own switch-off
    //    under way.
    Supervise();
    // 1.
    if (InSimulation())
        return;
    // Readings beyond the box's full scale with the voltage on are an
    // over-voltage or a failed measurement: after 3 s the voltage goes off.
    if (FIsHVOn && M > MaxRegulatedVoltage) {
        const uint32_t now = TickCount();
        if (FOverVoltageSince == 0) {
            FOverVoltageSince = now;
        } else if (now - FOverVoltageSince > StuckMs) {
            AnalyzerLog(QStringLiteral("THVSource: %1 V measured for more than 3 s").arg(M));
            SwitchOffItself(true, OverVoltageText());
            return;
        }
    } else {
        FOverVoltageSince = 0;
    }
    // No regulation while an own switch-off is under way.
    if (FPendingOff)
        return;
    // 3.
    if (!(FIsHVOn && FRefACVoltage != 0 && FRefACVoltage == PrevRefACVoltage && !FResetAutoVoltage)) {
        // State 5 survives because SetRefFrequency sets it together with the reset flag; clearing
        // it would skip the wait for the voltage to fall.
        if (FVoltageState != 5)
            FVoltageState = 0;
        PrevRefACVoltage = FRefACVoltage;
        // A mere change of reference keeps the learned factor, so the new ramp is already scaled
        // by it.
        if (!FIsHVOn || FResetAutoVoltage)
            FLastError = 1.0;
        FResetAutoVoltage = false;
        if (FRefACVoltage == 0 && FBox.DACVoltage() != 0)
            FBox.SetACS(0, FRefFrequency);
        return;
    }
    // 4.
    if (M > MaxRegulatedVoltage)
        return;
    // 5.
    switch (FVoltageState) {
    case 0:
        NextStep(1, 0.15, M);
        FUnit.SetUEffNoAverage(true);
        FUnit.SelectHighestRefShunt();
        break;
    case 1:
        NextStep(2, 0.3, M);
        CheckNoSignal(M);
        break;
    case 2:
        NextStep(3, 0.5, M);
        CheckNoSignal(M);
        break;
    case 3: {
        // A zero reading makes no ratio; the no-signal check still runs, so
        // a missing reference signal switches off.
        const bool zero = std::fabs(M) <= 1e-12;
        // LastSetVoltage already contains the earlier factor, so the ratio replaces FLastError
        // instead of multiplying it. With 700 V set, 800 V read and a reference of 1000 V, the
        // ratio is 0.875 and 875 V is set.
        const double ratio = zero ? 0 : LastSetVoltage / M;
        if (!zero && Elapsed() > StepIntervalMs) {
            if (ratio > 0.5 && ratio < 1.1) {
                FLastError = ratio;
                FBox.SetACS(FRefACVoltage * ratio, FRefFrequency);
                FVoltageState = 4;
                Step();
            } else {
                LoggedResetAutoVoltage("set/measured ratio out of range");
            }
        }
        CheckNoSignal(M);
        break;
    }
    case 4: {
        if (std::fabs(M) <= 1e-12 || Elapsed() <= StepIntervalMs)
            break;
        // For a reference of 1000 V, a reading of 950 V gives about 1.05 and moves on to fine
        // regulation, 900 V gives 1.11 and waits, and 2000 V gives 0.5 and restarts the ramp.
        const double ratio = FRefACVoltage / M;
        if (ratio >= 1.1) {
            // The voltage stays too low: after 3 s the ramp starts again.
            const uint32_t now = TickCount();
            if (FState4Since == 0)
                FState4Since = now;
            else if (now - FState4Since > StuckMs)
                LoggedResetAutoVoltage("voltage stays below the reference");
            break;
        }
        FState4Since = 0;
        if (ratio > 0.5)
            FVoltageState = 7;
        else
            LoggedResetAutoVoltage("reference/measured ratio out of range");
        Step();
        break;
    }
    case 5:
        // For a reference of 1000 V, the output goes to 0 once the reading is under 600 V, and
        // state 6 restarts regulation once it is under 100 V.
        if (M < 0.6 * FRefACVoltage && Elapsed() > StepIntervalMs) {
            FBox.SetACS(0, FRefFrequency);
            FVoltageState = 6;
            Step();
        }
        break;
    case 6:
        if (M < 0.1 * FRefACVoltage && Elapsed() > StepIntervalMs)
            ResetAutoVoltage();
        break;
    case 7: {
        FUnit.SetUEffNoAverage(false);
        const double diff = FRefACVoltage - M;
        if (std::fabs(diff) / FRefACVoltage > 0.2 && Elapsed() > StuckMs) {
            LoggedResetAutoVoltage("deviation above 20 %");
            break;
        }
        // The band is 0.05 % of the reference but at least 0.1 V: 0.5 V at 1000 V, and 0.1 V for
        // references of 200 V and below.
        const double tolerance = std::max(0.0005 * FRefACVoltage, 0.1);
        if (std::fabs(diff) <= tolerance) {
            Step();
            CheckTestCurrent(true);
            break;
        }
        if (Elapsed() <= 1000)
            break;
        CheckTestCurrent(false);
        // Applies 30 % of the deviation, converted to DAC counts: 10 V too low gives 10 / 2500 *
        // 32512 * 0.3, about 39 counts. Deviations under roughly 0.26 V come to less than one
        // count and are left alone.
        const double correction = diff / CorrectionScaleV * DACCounts * 0.3;
        if (std::fabs(correction) < 1)
            break;
        DebugOutFmt(QStringLiteral("%f State %d %f %f %f %d  %f"),
                    {M, FVoltageState, diff, LastSetVoltage, FLastError, FBox.DACVoltage(), correction},
                    FBox.Dbg());
        // Clamped at 0 because converting a negative double to uint32_t is undefined. The
        // correction adds to the count already set, so successive ones accumulate.
        const double dac = std::max(0.0, std::round(FBox.DACVoltageSet() + correction));
        FBox.SetACS_DAC(static_cast<uint32_t>(dac), FRefFrequency);
        Step();
        break;
    }
    default:
        break;
    }
}
