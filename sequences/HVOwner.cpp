/*
 * Keeps the one process-wide mark of the heating that holds the high-voltage path. A take succeeds
 * only from the free state, and the releases pass through ReleaseHVOwner, which asks the installed
 * probe for outputs still on; only the test reset skips that.
 */
#include "sequences/HVOwner.h"

#include <QCoreApplication>
#include <QThread>

namespace {
int32_t gHVOwner = -1;
std::function<bool(THeatings)> gOutputsOn;

void CheckMainThread()
{
#ifndef NDEBUG
    const QCoreApplication* app = QCoreApplication::instance();
    Q_ASSERT(!app || QThread::currentThread() == app->thread());
#endif
}

// An output of the path is on for Heat (nothing without the analyzer's look).
bool HVOutputsOn(THeatings Heat) { return gOutputsOn && gOutputsOn(Heat); }
}  // namespace

int32_t HVOwner()
{
    CheckMainThread();
    return gHVOwner;
}

bool AcquireHVOwner(THeatings Heat)
{
    CheckMainThread();
    if (gHVOwner != -1)
        return false;
    gHVOwner = static_cast<int32_t>(Heat);
    return true;
}

bool HoldOrAcquireHVOwner(THeatings Heat) { return HVOwner() == int32_t(Heat) || AcquireHVOwner(Heat); }

void SetHVOutputsProbe(std::function<bool(THeatings)> OutputsOn)
{
    CheckMainThread();
    gOutputsOn = std::move(OutputsOn);
}


bool ReleaseHVOwner(THeatings Heat)
{
    CheckMainThread();
    if (gHVOwner != static_cast<int32_t>(Heat) || HVOutputsOn(Heat))
        return false;
    gHVOwner = -1;
    return true;
}

bool ReleaseHeldHVOwner()
{
    // A free mark is -1 and must not be cast to a heating; the result is then False.
    const int32_t held = HVOwner();
    return held >= 0 && ReleaseHVOwner(static_cast<THeatings>(held));
}

bool IsHVOwnerFree(THeatings)
{
    CheckMainThread();
    return gHVOwner == -1;
}

bool IsHVOwned()
{
    CheckMainThread();
    return gHVOwner >= 0;
}

void ClearHVOwnerOfSequence(THeatings RunnerHeat)
{
    // The result is dropped: with an output still on, the mark stays and a later release has to
    // free it.
    ReleaseHVOwner(RunnerHeat);
}

void ResetHVOwnerForTest()
{
    gHVOwner = -1;
}
