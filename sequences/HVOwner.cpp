#include "sequences/HVOwner.h"

#include <QCoreApplication>
#include <QThread>

namespace {
int32_t gHVOwner = -1;

void CheckMainThread()
{
#ifndef NDEBUG
    const QCoreApplication* app = QCoreApplication::instance();
    Q_ASSERT(!app || QThread::currentThread() == app->thread());
#endif
}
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

bool ReleaseHVOwner(THeatings Heat)
{
    CheckMainThread();
    if (gHVOwner != static_cast<int32_t>(Heat))
        return false;
    gHVOwner = -1;
    return true;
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
    CheckMainThread();
    if (gHVOwner == static_cast<int32_t>(RunnerHeat))
        gHVOwner = -1;
}

void ResetHVOwnerForTest()
{
    gHVOwner = -1;
}
