/*
 * Two records sit behind one lock: the wrong-password count with its pause, and a map of refusals
 * per host. PauseLeft is asked first; Wrong or Right then takes the outcome, or Refused counts a
 * refusal. Right leaves the map alone, so its counts last until TakeUnlogged or Clear.
 */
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
    // An expired pause keeps its length here, to be doubled by the next wrong password: 1000,
    // 2000, up to 32000, then 64000 is cut to 60000.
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

void TRENThrottle::Clear()
{
    std::lock_guard<std::mutex> g(FLock);
    FWrong = 0;
    FPauseStart = 0;
    FPauseMs = 0;
    FRefused.clear();
}

namespace {

// The host of "host:port"; a name without a port as it is.
QString HostOfClient(const QString& Client)
{
    const qsizetype colon = Client.lastIndexOf(QLatin1Char(':'));
    if (colon < 0 || colon + 1 == Client.size())
        return Client;
    for (qsizetype i = colon + 1; i < Client.size(); ++i)
        if (!Client[i].isDigit())
            return Client;
    return Client.left(colon);
}

}  // namespace

bool TRENThrottle::Refused(const QString& Client)
{
    std::lock_guard<std::mutex> g(FLock);
    QString host = HostOfClient(Client);
    // A host already in the map keeps its own count when the map is full.
    if (!FRefused.count(host) && int(FRefused.size()) >= MaxLoggedClients)
        host.clear();
    return ++FRefused[host] == 1;
}

std::vector<std::pair<QString, int>> TRENThrottle::TakeUnlogged()
{
    std::lock_guard<std::mutex> g(FLock);
    std::vector<std::pair<QString, int>> rest;
    for (const auto& [host, count] : FRefused)
        if (count > 1)
            rest.emplace_back(host, count - 1);
    // Emptying the map makes each host's next refusal count as a first again.
    FRefused.clear();
    return rest;
}
