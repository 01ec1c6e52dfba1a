#pragma once
// TRENThrottle makes guessing the remote-enable password slow: the wrong
// passwords are counted for the whole server (whichever connection sent
// them); from the third on, every REN is refused for a pause, the right
// password included. The pause is 1 s after the third wrong password and
// doubles with each further one up to 60 s. A right password after the pause
// ends it all and starts the count afresh. Times are ticks of the
// injectable clock (platform/Clock.h); every operation may be called from any
// thread.
//
// It also keeps the log of a pause short: the first REN a client has refused
// in a pause is logged at once (Refused), the others are only counted, and
// the counts come out when the pause is over (TakeUnlogged, at the next REN
// heard). A client is its host: the port is left out, so reconnecting makes
// no new client. Beyond MaxLoggedClients hosts in one pause the rest are
// counted together under an empty name.
#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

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
    // Forgets the wrong passwords, the pause and the refusals not logged yet:
    // as at the start of the program.
    void Clear();

    static constexpr int MaxLoggedClients = 64;
    // A REN from Client ("host:port", or a link's name) refused in the pause:
    // true when it is the first of its host in this pause, to be logged.
    bool Refused(const QString& Client);
    // The hosts with REN refused in the pause that are not logged yet, and
    // how many; the counts start afresh.
    std::vector<std::pair<QString, int>> TakeUnlogged();

private:
    mutable std::mutex FLock;
    int FWrong = 0;  // wrong passwords before the first pause
    uint32_t FPauseStart = 0;
    uint32_t FPauseMs = 0;
    std::map<QString, int> FRefused;  // per host: REN refused in the pause
};
