#pragma once
// Best-effort scheduling priority of single threads.
//
// Linux gives every thread its own nice value (setpriority on the thread id).
// Raising a thread above normal needs privileges; such a change is refused by
// the system and the functions report False; callers may ignore that.
#include <cstdint>

// Kernel id of the calling thread (gettid).
int32_t CurrentThreadKernelId();

// Reads the nice value of a thread (-20 highest .. 19 lowest); False when the
// thread does not exist.
bool GetThreadNice(int32_t tid, int& nice);
// Sets the nice value of a thread; False when refused or the thread is gone.
bool SetThreadNice(int32_t tid, int nice);
