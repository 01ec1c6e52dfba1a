#pragma once
// The high-voltage owner mark: which heating place uses the one high-voltage
// path of the control box (the AC source and the DC tester share its cables).
// A plain process-wide mark, not a mutex: every user runs in the main thread
// (checked in debug builds). -1 is free, 0..2 the ordinal of the holding
// heating. It starts free and is never stored.
#include "links/KQ6351Devices.h"

#include <cstdint>

int32_t HVOwner();
// Takes the mark when it is free; False (and unchanged) otherwise, also when
// the same heating already holds it.
bool AcquireHVOwner(THeatings Heat);
// True when Heat holds the mark afterwards: its own mark is kept (a sequence
// or an earlier switch-on took it), a free one is taken.
bool HoldOrAcquireHVOwner(THeatings Heat);
// Frees the mark when Heat holds it; False (and unchanged) otherwise.
bool ReleaseHVOwner(THeatings Heat);
// True when no heating holds the mark (Heat is not looked at).
bool IsHVOwnerFree(THeatings Heat);
bool IsHVOwned();
// The clear of the sequence code (exit step, Run and stop of the runner):
// frees the mark only when the runner's own heating holds it, so a finished
// sequence never frees a mark another heating still needs (for instance at
// its cable prompt or while shorting).
void ClearHVOwnerOfSequence(THeatings RunnerHeat);
// Back to the start state (tests).
void ResetHVOwnerForTest();
