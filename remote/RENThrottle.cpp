#include "remote/RENThrottle.h"

#include "platform/Clock.h"

#include <algorithm>

uint32_t TRENThrottle::PauseLeft(uint32_t Now) const
{
    std::lock_guard<std::mutex> g(FLock);
    const uint32_t passed = TicksSince(FPauseStart, Now);
    return passed < FPauseMs ? FPauseMs - passed : 0;
}

uint32_t TRENThrottle::Wrong(uint32_t Now)
{
    std::lock_guard<std::mutex> g(FLock);
    if (FWrong < FreeWrongPasswords) {
        ++FWrong;
        return 0;
    }
    FPauseMs = FPauseMs == 0 ? FirstPauseMs : std::min(MaxPauseMs, FPauseMs * 2);
    FPauseStart = Now;
    return FPauseMs;
}

void TRENThrottle::Right()
{
    std::lock_guard<std::mutex> g(FLock);
    FWrong = 0;
    FPauseMs = 0;
}
