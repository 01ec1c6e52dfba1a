#pragma once
// Network helpers: name resolution, the reachability probe, the local host's
// addresses and the network adapters.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

using TIPv4Address = std::array<uint8_t, 4>;

// One network adapter.
struct TAdapterConfig {
    bool DHCP = false;          // informational only (not known here: False)
    QString IPAddress;          // first IPv4 address of the adapter
    QString MACAddress;         // hardware address, "XX:XX:XX:XX:XX:XX"
    QString IPSubNetMask;       // only filled when the adapter has a default gateway
    QString DefaultGateWay;     // only filled when the adapter has a default gateway
};
using TAdapterConfigAr = std::vector<TAdapterConfig>;

// Resolves a host name (or dotted address) to its first IPv4 address;
// 0.0.0.0 when it cannot be resolved.
void HostToIPv4(const QByteArray& AHostName, TIPv4Address& AAddress);

// The reachability probe. The system's probe sends ICMP echo requests where
// the system lets this process do so (an ICMP datagram socket, else a raw
// socket); tests install their own.
class IReachabilityProbe {
public:
    virtual ~IReachabilityProbe() = default;
    virtual bool PingHost(const QString& Address, uint32_t TimeOut) = 0;
};

// ICMP echo: a first request without data, then one carrying 256 bytes; True
// when the second is answered within TimeOut ms. When the system allows no
// ICMP socket at all, the probe cannot tell and answers True for any address
// that resolves (the connect that follows decides).
class TIcmpProbe : public IReachabilityProbe {
public:
    bool PingHost(const QString& Address, uint32_t TimeOut) override;
    // Whether this process may send ICMP echo requests.
    static bool IcmpAvailable();
};

// Installs a probe process-wide (nullptr: the system's ICMP probe).
void SetReachabilityProbe(IReachabilityProbe* AProbe);
IReachabilityProbe& ReachabilityProbe();

// Tests the host's reachability through the installed probe.
bool PingHost(const QString& Address, uint32_t TimeOut);

// The local host name (at most 64 characters).
QString GetLocalHostName();

// The local host's IPv4 addresses in dotted notation, from the interfaces
// that are up, in the system's order, the loopback addresses last.
QStringList GetLocalIPList();

// One record per adapter with an IPv4 address (loopback excluded) into
// AConfigs; one text block per adapter into AList (description, ":", line
// end, one line per address entry); AReport gets all blocks joined.
void GetAdapterConfigs(QStringList& AList, TAdapterConfigAr& AConfigs, QString& AReport);

// Index of the first record whose IPAddress equals AIP ignoring case, or -1.
int FindAdapterByIP(const QString& AIP, const TAdapterConfigAr& AConfigs);
