// Network helpers: name resolution, reachability probe, local addresses, adapters.
#include "links/NetWorkTools.h"

#include <gtest/gtest.h>

TEST(NetWorkTools, HostToIPv4)
{
    TIPv4Address a;
    HostToIPv4("127.0.0.1", a);
    EXPECT_EQ(a, (TIPv4Address{127, 0, 0, 1}));
    HostToIPv4("localhost", a);
    // Only the first number is checked, since the whole 127.x.x.x range is loopback.
    EXPECT_EQ(a[0], 127);
    // Names that do not resolve give 0.0.0.0 and raise nothing.
    for (const char* bad : {"", "no-such-host.invalid", "300.1.2.3"}) {
        // Filled with nines first, so the zeros expected below must have been written by the call
        // and are not left over.
        a = {9, 9, 9, 9};
        HostToIPv4(bad, a);
        EXPECT_EQ(a, (TIPv4Address{0, 0, 0, 0})) << bad;
    }
}

TEST(NetWorkTools, PingOfAnUnresolvableNameFails)
{
    TIcmpProbe probe;
    EXPECT_FALSE(probe.PingHost("no-such-host.invalid", 200));
    // This is the address an unresolved name yields, so the probe has to refuse it as well.
    EXPECT_FALSE(probe.PingHost("0.0.0.0", 200));
}

TEST(NetWorkTools, PingLoopback)
{
    if (!TIcmpProbe::IcmpAvailable())
        GTEST_SKIP() << "this process may not send ICMP echo requests";
    TIcmpProbe probe;
    EXPECT_TRUE(probe.PingHost("127.0.0.1", 1000));
}

TEST(NetWorkTools, InstalledProbeAnswersPingHost)
{
    // Counts its calls and answers false even for loopback, so the result shows that PingHost
    // asked this object.
    struct TNo : IReachabilityProbe {
        int calls = 0;
        bool PingHost(const QString&, uint32_t) override { return ++calls, false; }
    } no;
    SetReachabilityProbe(&no);
    EXPECT_FALSE(PingHost("127.0.0.1", 100));
    EXPECT_EQ(no.calls, 1);
    // Null brings back the built-in TIcmpProbe. It must be set before the local probe goes out of
    // scope, or later calls would use a destroyed object.
    SetReachabilityProbe(nullptr);
    EXPECT_EQ(&ReachabilityProbe(), &ReachabilityProbe());
    EXPECT_NE(dynamic_cast<TIcmpProbe*>(&ReachabilityProbe()), nullptr);
}

TEST(NetWorkTools, LocalHostNameAndAddresses)
{
    const QString name = GetLocalHostName();
    EXPECT_FALSE(name.isEmpty());
    EXPECT_LE(name.size(), 64);
    const QStringList ips = GetLocalIPList();
    ASSERT_TRUE(ips.contains("127.0.0.1"));
    EXPECT_EQ(ips.last().left(4), "127.");  // loopback last
    for (const QString& ip : ips)
        EXPECT_EQ(ip.count('.'), 3) << ip.toStdString();
}

TEST(NetWorkTools, AdapterConfigsAndLookup)
{
    QStringList blocks;
    TAdapterConfigAr configs;
    QString report;
    GetAdapterConfigs(blocks, configs, report);
    EXPECT_EQ(int(configs.size()), blocks.size());
    EXPECT_EQ(report, blocks.join(QString()));
    // Blocks and configs run in parallel: entry i of both describes the same adapter, and the
    // lookup by its address must return that index.
    for (int i = 0; i < blocks.size(); ++i) {
        EXPECT_TRUE(blocks[i].contains(":\r\nIP Address:" + configs[size_t(i)].IPAddress + "\r\n"));
        EXPECT_EQ(FindAdapterByIP(configs[size_t(i)].IPAddress, configs), i);
    }
    EXPECT_EQ(FindAdapterByIP("127.0.0.1", configs), -1);  // loopback is no adapter

    TAdapterConfigAr table(2);
    table[0].IPAddress = "10.0.0.1";
    table[1].IPAddress = "fe80::a";
    // The stored address is lower case, so the match shows that case is ignored, as hexadecimal
    // IPv6 digits need.
    EXPECT_EQ(FindAdapterByIP("FE80::A", table), 1);
    EXPECT_EQ(FindAdapterByIP("10.0.0.2", table), -1);
    EXPECT_EQ(FindAdapterByIP("10.0.0.1", TAdapterConfigAr()), -1);
}
