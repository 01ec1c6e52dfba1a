/*
 * Wraps the Linux calls behind per-thread nice values, addressed by kernel thread id.
 */
#include "platform/ThreadPriority.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

int32_t CurrentThreadKernelId() { return int32_t(::syscall(SYS_gettid)); }

bool GetThreadNice(int32_t tid, int& nice)
{
    // Cleared first because -1 is also a valid nice value.
    errno = 0;
    const int v = ::getpriority(PRIO_PROCESS, id_t(tid));
    if (v == -1 && errno != 0)
        return false;
    nice = v;
    return true;
}

bool SetThreadNice(int32_t tid, int nice)
{
    return ::setpriority(PRIO_PROCESS, id_t(tid), nice) == 0;
}
