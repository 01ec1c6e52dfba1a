/*
 * Returns the time from one process-wide source, with a single mutex guarding both its replacement
 * and its use.
 */
#include "platform/WallClock.h"

#include <mutex>

namespace {

std::mutex& SourceLock()
{
    static std::mutex m;
    return m;
}

std::function<QDateTime()>& Source()
{
    static std::function<QDateTime()> f;
    return f;
}

}  // namespace

QDateTime Now()
{
    {
        // Held during the call, so a source must not call Now.
        std::lock_guard<std::mutex> g(SourceLock());
        if (Source())
            return Source()();
    }
    return QDateTime::currentDateTime();
}

void SetNowFunction(std::function<QDateTime()> source)
{
    std::lock_guard<std::mutex> g(SourceLock());
    Source() = std::move(source);
}
