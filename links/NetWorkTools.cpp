/*
 * Resolves names, probes hosts by ICMP echo and lists the local IPv4 addresses and adapters
 * through the Linux socket and routing interfaces. A ping goes through the installed probe or,
 * without one, the built-in probe, which resolves the address, opens a socket for the one call and
 * sends two echoes in turn. Process-wide state is limited to the probe pointer and the echo
 * sequence counter, both atomic. The adapter report merges the per-address entries of the system
 * by interface name and then looks up the default gateway of each adapter it reports.
 */
#include "links/NetWorkTools.h"
#include "platform/Clock.h"

#include <QFile>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString DottedIPv4(const in_addr& a)
{
    // The zero fill leaves an empty text if the conversion writes nothing.
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof(buf));
    return QString::fromLatin1(buf);
}

// Adds the bytes as big-endian 16-bit words, folds the carries back in and inverts the sum. The
// result is already in network order, so it is stored in the header as it is. The bytes 08 00 00
// 00 00 01 00 01 add up to 0x0802 and give 0xF7FD.
uint16_t IcmpChecksum(const uint8_t* data, size_t len)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += uint32_t(data[i]) << 8 | data[i + 1];
    // An odd last byte counts as the high half of a word padded with zero.
    if (len & 1)
        sum += uint32_t(data[len - 1]) << 8;
    // A fold can carry again, hence the loop: 0x1FFFF becomes 0x10000 and then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(uint16_t(~sum));
}

// One ICMP socket: a datagram ("ping") socket where the system allows it,
// else a raw socket (needs the raw-network capability).
struct TIcmpSocket {
    int fd = -1;
    // Tells Echo that received packets start with an IP header and that the identifier is the one
    // it sent.
    bool raw = false;
    TIcmpSocket()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd < 0) {
            fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            raw = fd >= 0;
        }
    }
    ~TIcmpSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    TIcmpSocket(const TIcmpSocket&) = delete;
    TIcmpSocket& operator=(const TIcmpSocket&) = delete;
};

// Shared by the whole process, so that successive and concurrent echoes carry different numbers
// and a late reply to an earlier echo is not taken for the current one. It wraps from 65535 to 0.
std::atomic<uint16_t> gIcmpSequence{1};

// Sends one echo request with dataLen bytes of data and waits for its reply.
bool Echo(TIcmpSocket& s, const in_addr& dest, size_t dataLen, uint32_t timeOut)
{
    const uint16_t id = uint16_t(::getpid() & 0xFFFF);
    const uint16_t seq = gIcmpSequence.fetch_add(1);
    std::vector<uint8_t> pkt(sizeof(icmphdr) + dataLen, 0);
    auto* h = reinterpret_cast<icmphdr*>(pkt.data());
    h->type = ICMP_ECHO;
    h->code = 0;
    h->un.echo.id = htons(id);
    h->un.echo.sequence = htons(seq);
    for (size_t i = 0; i < dataLen; ++i)
        pkt[sizeof(icmphdr) + i] = uint8_t('A' + i % 26);
    // The checksum covers its own field, which must therefore be zero while the sum is made.
    h->checksum = 0;
    h->checksum = IcmpChecksum(pkt.data(), pkt.size());

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = dest;
    if (::sendto(s.fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) < 0)
        return false;

    // The time left is always counted from this one start, so foreign packets and interrupted
    // waits cannot stretch the call beyond timeOut.
    const int64_t start = MonotonicMs();
    uint8_t buf[2048];
    for (;;) {
        const int64_t left = int64_t(timeOut) - (MonotonicMs() - start);
        if (left <= 0)
            return false;
        pollfd p{s.fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        sockaddr_in from{};
        socklen_t fl = sizeof(from);
        // Readiness reported by poll is no guarantee that a packet is still there. Without
        // MSG_DONTWAIT the read could block past the deadline.
        const ssize_t n = ::recvfrom(s.fd, buf, sizeof(buf), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;  // an ICMP error reported on the socket (unreachable)
        }
        size_t off = 0;
        // A raw socket delivers the IP header too. Its length field counts 32-bit words, so the
        // usual 5 puts the ICMP header at byte 20.
        if (s.raw) {
            if (n < ssize_t(sizeof(iphdr)))
                continue;
            off = size_t(reinterpret_cast<const iphdr*>(buf)->ihl) * 4;
        }
        // The length is checked before the ICMP header is read, and packets from other hosts are
        // passed over.
        if (size_t(n) < off + sizeof(icmphdr) || from.sin_addr.s_addr != dest.s_addr)
            continue;
        const auto* rh = reinterpret_cast<const icmphdr*>(buf + off);
        // The kernel sets the identifier of datagram sockets itself.
        if (ntohs(rh->un.echo.sequence) != seq || (s.raw && ntohs(rh->un.echo.id) != id))
            continue;
        if (rh->type == ICMP_ECHOREPLY)
            return true;
        if (rh->type != ICMP_ECHO)  // our own request seen on loopback is skipped
            return false;
    }
}

TIcmpProbe gSystemProbe;
// Null selects gSystemProbe. The pointer is not owned here, so an installed probe must outlive its
// use.
std::atomic<IReachabilityProbe*> gProbe{nullptr};

}  // namespace

void HostToIPv4(const QByteArray& AHostName, TIPv4Address& AAddress)
{
    AAddress = {0, 0, 0, 0};
    const QByteArray name = AHostName.trimmed();
    if (name.isEmpty())
        return;
    // A dotted address is converted directly and skips the resolver, which can block on a name
    // lookup.
    in_addr a{};
    if (::inet_pton(AF_INET, name.constData(), &a) == 1) {
        std::memcpy(AAddress.data(), &a, 4);
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name.constData(), nullptr, &hints, &res) != 0 || !res)
        return;
    for (addrinfo* r = res; r; r = r->ai_next) {
        if (r->ai_family == AF_INET) {
            std::memcpy(AAddress.data(), &reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr, 4);
            break;
        }
    }
    ::freeaddrinfo(res);
}

bool TIcmpProbe::IcmpAvailable()
{
    TIcmpSocket s;
    return s.fd >= 0;
}

bool TIcmpProbe::PingHost(const QString& Address, uint32_t TimeOut)
{
    TIPv4Address ip;
    HostToIPv4(Address.toLatin1(), ip);
    if (ip == TIPv4Address{0, 0, 0, 0})
        return false;
    TIcmpSocket s;
    if (s.fd < 0)
        return true;  // no ICMP for this process: the probe cannot tell
    in_addr dest;
    std::memcpy(&dest, ip.data(), 4);
    // Each echo has its own TimeOut, so with 1000 ms the two can take about two seconds, plus the
    // time to resolve the name.
    if (!Echo(s, dest, 0, TimeOut))
        return false;
    if (!Echo(s, dest, 256, TimeOut)) {
        std::fprintf(stderr, "PingHost %s: no reply to the 256-byte echo\n",
                     Address.toLatin1().constData());
        return false;
    }
    return true;
}

void SetReachabilityProbe(IReachabilityProbe* AProbe)
{
    gProbe.store(AProbe);
}

IReachabilityProbe& ReachabilityProbe()
{
    // Loaded once, so that the null test and the dereference see the same pointer even if another
    // thread installs a probe in between.
    IReachabilityProbe* p = gProbe.load();
    return p ? *p : gSystemProbe;
}

bool PingHost(const QString& Address, uint32_t TimeOut)
{
    return ReachabilityProbe().PingHost(Address, TimeOut);
}

QString GetLocalHostName()
{
    // One byte less than the buffer is offered, so a truncated name still ends in a zero.
    char buf[256] = {};
    if (::gethostname(buf, sizeof(buf) - 1) != 0)
        return QString();
    return QString::fromLatin1(buf).left(64);
}

QStringList GetLocalIPList()
{
    QStringList list;
    QStringList loop;
    ifaddrs* ifs = nullptr;
    if (::getifaddrs(&ifs) != 0)
        return list;
    for (ifaddrs* i = ifs; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, which must be tested before the
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        const QString a = DottedIPv4(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
        QStringList& target = (i->ifa_flags & IFF_LOOPBACK) ? loop : list;
        if (!target.contains(a))
            target.append(a);
    }
    ::freeifaddrs(ifs);
    return list + loop;
}

namespace {

// Default gateways per interface name, from the kernel's routing table.
QString DefaultGatewayOf(const QString& ifName)
{
    QFile f(QStringLiteral("/proc/net/route"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    f.readLine();  // header
    while (!f.atEnd()) {
        const QList<QByteArray> cols = f.readLine().simplified().split(' ');
        // The first column is the interface, the second the destination; a destination of zeros
        // marks a default route.
        if (cols.size() < 3 || QString::fromLatin1(cols[0]) != ifName || cols[1] != "00000000")
            continue;
        bool ok = false;
        // The table prints the address word as the machine holds it, so the number goes into
        // s_addr without swapping. On a little-endian machine "0106A8C0" is 192.168.6.1.
        const uint32_t gw = cols[2].toUInt(&ok, 16);  // network byte order as stored
        // A default route without a gateway address is passed over, and the search goes on.
        if (!ok || gw == 0)
            continue;
        in_addr a;
        a.s_addr = gw;
        return DottedIPv4(a);
    }
    return QString();
}

}  // namespace

// The results are appended: none of the three outputs is cleared, so the caller passes empty ones
// for a fresh list.
void GetAdapterConfigs(QStringList& AList, TAdapterConfigAr& AConfigs, QString& AReport)
{
    struct TAdapter {
        QString Name;
        QStringList Addresses;
        QStringList Masks;
        QString MAC;
    };
    std::vector<TAdapter> adapters;
    // Finds or creates the record of a name. The reference points into the vector and is good
    // until the next call, which may add a record and move the others.
    auto adapterOf = [&](const QString& name) -> TAdapter& {
        for (auto& a : adapters)
            if (a.Name == name)
                return a;
        adapters.push_back(TAdapter{name, {}, {}, {}});
        return adapters.back();
    };

    ifaddrs* ifs = nullptr;
    if (::getifaddrs(&ifs) == 0) {
        for (ifaddrs* i = ifs; i; i = i->ifa_next) {
            // Unlike GetLocalIPList, this does not ask for IFF_UP, so an adapter that is down but
            // has an address is listed.
            if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK))
                continue;
            const QString name = QString::fromLatin1(i->ifa_name);
            // The hardware address comes as an entry of its own, apart from the IPv4 entries; the
            // name joins them.
            if (i->ifa_addr->sa_family == AF_PACKET) {
                const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
                QStringList parts;
                // The limit of 8 is the size of sll_addr, whatever length the entry states.
                for (int k = 0; k < ll->sll_halen && k < 8; ++k)
                    parts << QStringLiteral("%1").arg(ll->sll_addr[k], 2, 16, QLatin1Char('0')).toUpper();
                adapterOf(name).MAC = parts.join(QLatin1Char(':'));
            } else if (i->ifa_addr->sa_family == AF_INET) {
                TAdapter& a = adapterOf(name);
                a.Addresses << DottedIPv4(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
                // A missing mask adds an empty text, which keeps Masks and Addresses in step by
                // index.
                a.Masks << (i->ifa_netmask
                                ? DottedIPv4(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr)
                                : QString());
            }
        }
        ::freeifaddrs(ifs);
    }

    for (const TAdapter& a : adapters) {
        // An adapter known by its hardware address alone gives no record. This also makes the
        // first() calls below valid.
        if (a.Addresses.isEmpty())
            continue;
        TAdapterConfig c;
        c.IPAddress = a.Addresses.first();
        c.MACAddress = a.MAC;
        const QString gw = DefaultGatewayOf(a.Name);
        if (!gw.isEmpty()) {
            c.DefaultGateWay = gw;
            c.IPSubNetMask = a.Masks.first();
        }
        AConfigs.push_back(c);

        QString block = a.Name + QStringLiteral(":\r\n");
        for (int k = 0; k < a.Addresses.size(); ++k)
            block += (k == 0 ? QStringLiteral("IP Address:") : QStringLiteral("MAC Address:"))
                     + a.Addresses[k] + QStringLiteral("\r\n");
        AList.append(block);
        AReport += block;
    }
}

int FindAdapterByIP(const QString& AIP, const TAdapterConfigAr& AConfigs)
{
    for (size_t i = 0; i < AConfigs.size(); ++i)
        if (AConfigs[i].IPAddress.compare(AIP, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}
