#pragma once
// The high-voltage owner mark: which heating place uses the one high-voltage
// path of the control box (the AC source and the DC tester share its cables).
// A plain process-wide mark, not a mutex: every user runs in the main thread
// (checked in debug builds). -1 is free, 0..2 the ordinal of the holding
// heating. It starts free and is never stored.
#include "links/KQ6351Devices.h"

#include <cstdint>
#include <functional>

int32_t HVOwner();
// Takes the mark when it is free; False (and unchanged) otherwise, also when
// the same heating already holds it.
bool AcquireHVOwner(THeatings Heat);
// True when Heat holds the mark afterwards: its own mark is kept (a sequence
// or an earlier switch-on took it), a free one is taken.
bool HoldOrAcquireHVOwner(THeatings Heat);
// The one rule of every release: a heating's mark goes only once its
// outputs are all off (the AC voltage, the DC outputs, a DC test also while
// it ends, a shorting), so that no other heating can take it before. The
// analyzer installs the look at them: OutputsOn is True while Heat has one
// on (the path is one: what is on is the holder's). Without one (the
// sequences on their own) nothing counts as on.
void SetHVOutputsProbe(std::function<bool(THeatings Heat)> OutputsOn);
// Frees the mark when Heat holds it and its outputs are all off; False (and
// unchanged) otherwise. The holder that switches its outputs off frees it
// then (a DC test's or a shorting's end, "HV OFF", a run's stop).
bool ReleaseHVOwner(THeatings Heat);
// The same for whichever heating holds the mark (the program's close).
bool ReleaseHeldHVOwner();
// True when no heating holds the mark (Heat is not looked at).
bool IsHVOwnerFree(THeatings Heat);
bool IsHVOwned();
// The clear of the sequence code (exit step, Run and stop of the runner):
// frees the mark only when the runner's own heating holds it, so a finished
// sequence never frees a mark another heating still needs (for instance at
// its cable prompt or while shorting); a release under the rule above.
void ClearHVOwnerOfSequence(THeatings RunnerHeat);
// Back to the start state (tests).
void ResetHVOwnerForTest();
