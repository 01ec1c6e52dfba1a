#pragma once
// The lock of the program's settings file for a view that reads or writes
// it: held while the global state exists (a view may run without it).
#include "engine/KQ63xxGlobals.h"

#include <mutex>

inline std::unique_lock<std::recursive_mutex> LockSettingsFile()
{
    return KQGlobal ? std::unique_lock<std::recursive_mutex>(KQGlobal->SettingsFile.Lock())
                    : std::unique_lock<std::recursive_mutex>();
}
