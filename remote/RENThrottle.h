#pragma once
// TRENThrottle makes guessing the remote-enable password slow: the wrong
// passwords are counted for the whole server (whichever connection sent
// them); from the third on, every REN is refused for a pause, the right
// password included. The pause is 1 s after the third wrong password and
// doubles with each further one up to 60 s. A right password after the pause
// ends it all and starts the count afresh. Times are ticks of the
// injectable clock (platform/Clock.h); every operation may be called from any
// thread.
#include <cstdint>
#include <mutex>

class TRENThrottle {
public:
    // Wrong passwords that cost nothing; the next one starts the first pause.
    static constexpr int FreeWrongPasswords = 2;
    static constexpr uint32_t FirstPauseMs = 1000;
    static constexpr uint32_t MaxPauseMs = 60000;

    // Ms left of the pause at Now; 0 when a REN may be tried.
    uint32_t PauseLeft(uint32_t Now) const;
    // A wrong password at Now (not during a pause: that is refused
    // unheard). Returns the pause it starts (0: none yet).
    uint32_t Wrong(uint32_t Now);
    // The right password, heard outside a pause: the count starts afresh.
    void Right();

private:
    mutable std::mutex FLock;
    int FWrong = 0;  // wrong passwords before the first pause
    uint32_t FPauseStart = 0;
    uint32_t FPauseMs = 0;
};
