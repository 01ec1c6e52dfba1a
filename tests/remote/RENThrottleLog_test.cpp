// The log of REN refused in a pause: a client is its host (a reconnect with
// another port makes no new one), the first of a host in a pause is to be
// logged and the rest are counted for the end of the pause; past the limit of
// hosts the rest are counted together.
#include "remote/RENThrottle.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

TEST(TRENThrottleLog, FirstRefusalOfEachHostIsLoggedAndTheRestCounted)
{
    TRENThrottle t;
    const struct {
        const char* Client;
        bool Logged;
    } refusals[] = {
        {"192.168.1.7:40312", true}, {"192.168.1.7:40313", false}, {"192.168.1.7:40312", false},
        {"10.0.0.2:5000", true},     {"COM1", true},               {"COM1", false},
        {"host:name", true},          {"host:name", false},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.Client);
        EXPECT_EQ(t.Refused(QString::fromLatin1(r.Client)), r.Logged);
    }
    const std::vector<std::pair<QString, int>> rest = {
        {QStringLiteral("192.168.1.7"), 2}, {QStringLiteral("COM1"), 1}, {QStringLiteral("host:name"), 1}};
    EXPECT_EQ(t.TakeUnlogged(), rest);
    // The next pause starts afresh.
    EXPECT_TRUE(t.Refused(QStringLiteral("192.168.1.7:40999")));
    EXPECT_TRUE(t.TakeUnlogged().empty());
}

TEST(TRENThrottleLog, HostsBeyondTheLimitAreCountedTogether)
{
    TRENThrottle t;
    int logged = 0;
    for (int round = 0; round < 2; ++round)
        for (int h = 0; h < TRENThrottle::MaxLoggedClients + 6; ++h)
            logged += t.Refused(QStringLiteral("10.1.%1.%2:1000").arg(h / 250).arg(h % 250));
    EXPECT_EQ(logged, TRENThrottle::MaxLoggedClients + 1);
    const auto rest = t.TakeUnlogged();
    ASSERT_EQ(int(rest.size()), TRENThrottle::MaxLoggedClients + 1);
    EXPECT_EQ(rest.front(), std::make_pair(QString(), 11));  // 12 refusals of 6 hosts, one logged
    for (size_t i = 1; i < rest.size(); ++i)
        EXPECT_EQ(rest[i].second, 1);
}
