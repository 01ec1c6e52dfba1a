/*
 * Receives the unit's sample frames by packet capture, by a plain UDP socket when capture cannot
 * be started, or from a capture file, and hands each accepted packet to one handler. Open or
 * OpenFile builds a TCore, and StartThread gives it the handler and runs it in its own thread. For
 * live input a second thread reads the kernel and fills a ring of slots which the first one
 * empties; a file is read and delivered in one thread without the ring. The core is held by shared
 * pointers on both sides, so it outlives a component freed from within its own handler. Close
 * stops the threads through a flag, a condition variable and an eventfd.
 */
#include "links/WinPCapSockets.h"

#include "links/IF1394.h"

#include "core/LogFile.h"
#include "core/WinTools.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <vector>

namespace {

constexpr int kPollMs = 200;         // the thread looks at its stop flag at least this often
// Bytes kept of each packet: a frame with its Ethernet (and VLAN), IP and UDP
// headers fits. The kernel's capture ring is made of slots of this size, so
// a small snap length gives room for thousands of frames; a longer datagram
// is cut, but its length still comes from its UDP header.
constexpr int kSnapLen = 1600;
constexpr int kMaxDatagram = 65536;
// The queue between the thread that reads the kernel's buffer and the thread
// that runs the handler (which evaluates a whole block now and then) holds
// WinPCapQueueSlots packets, so that a late evaluation on a busy PC costs no
// frame. Each slot keeps the first kSlotBytes of a payload (a frame fits; a
// longer datagram keeps its length in DataLen, as a cut capture does).
constexpr size_t kSlotBytes = 1536;

QString AddrText(const sockaddr* sa)
{
    // A missing or non-IPv4 address gives an empty text. Open appends that too, so the lists of
    // addresses, masks and broadcast addresses keep matching indices.
    if (!sa || sa->sa_family != AF_INET)
        return QString();
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

}  // namespace

bool ParsePacket(int LinkType, const uint8_t* p, uint32_t caplen, TPacketInfo& Info)
{
    // False means only an unknown link type or a link header that is cut short. A packet that is
    // not usable UDP over IPv4 still returns true, with the fields filled as far as they could be
    // read, so a caller must look at ProtoType and DataBuf.
    Info = TPacketInfo();
    uint32_t off = 0;
    uint16_t proto = 0;
    switch (LinkType) {
    case DLT_EN10MB:
        if (caplen < 14)
            return false;
        proto = uint16_t((p[12] << 8) | p[13]);
        off = 14;
        // Each VLAN tag moves the real type 4 bytes on. With one tag, 0x8100 stands at byte 12,
        // the inner type at byte 16, and the IP header starts at 18 instead of 14. A tag that is
        // cut short leaves the tag's own type in proto, so the packet counts as not IP.
        while ((proto == 0x8100 || proto == 0x88A8) && caplen >= off + 4) {
            proto = uint16_t((p[off + 2] << 8) | p[off + 3]);
            off += 4;
        }
        break;
    case DLT_LINUX_SLL:
        if (caplen < 16)
            return false;
        proto = uint16_t((p[14] << 8) | p[15]);
        off = 16;
        break;
#ifdef DLT_LINUX_SLL2
    case DLT_LINUX_SLL2:
        if (caplen < 20)
            return false;
        proto = uint16_t((p[0] << 8) | p[1]);
        off = 20;
        break;
#endif
    case DLT_NULL: {
        if (caplen < 4)
            return false;
        uint32_t family = 0;
        std::memcpy(&family, p, 4);
        // The family is stored in the byte order of the capturing machine, so IPv4 (2) may also
        // appear with its bytes swapped, as 0x02000000.
        proto = (family == 2 || family == 0x02000000u) ? 0x0800 : 0;
        off = 4;
        break;
    }
    case DLT_RAW:
#ifdef DLT_IPV4
    case DLT_IPV4:
#endif
    case 101:  // LINKTYPE_RAW in files
        if (caplen < 1)
            return false;
        // Without a link header only the IP version in the first four bits tells what follows.
        proto = (p[0] >> 4) == 4 ? 0x0800 : 0;
        off = 0;
        break;
    default:
        return false;
    }
    Info.EtherProto = proto;
    if (proto != 0x0800)
        return true;
    if (caplen < off + 20)
        return true;
    const uint8_t* ip = p + off;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, the smallest valid
    // header. Options make it longer, so the UDP header has to be located with ihl and not with a
    // fixed 20.
    const uint32_t ihl = uint32_t(ip[0] & 0x0F) * 4;
    if ((ip[0] >> 4) != 4 || ihl < 20 || caplen < off + ihl)
        return true;
    Info.ProtoType = ip[9];
    Info.SrcAddr = (uint32_t(ip[12]) << 24) | (uint32_t(ip[13]) << 16) | (uint32_t(ip[14]) << 8) | ip[15];
    Info.DstAddr = (uint32_t(ip[16]) << 24) | (uint32_t(ip[17]) << 16) | (uint32_t(ip[18]) << 8) | ip[19];
    const uint16_t frag = uint16_t((ip[6] << 8) | ip[7]);
    if (Info.ProtoType != 17)
        return true;
    // The mask covers the "more fragments" bit (0x2000) and the 13-bit offset, so the first
    // fragment is caught as well as the later ones. "Don't fragment" (0x4000) lies outside it and
    // passes.
    if ((frag & 0x3FFF) != 0) {
        // A fragment: its payload cannot be taken as a datagram.
        Info.ProtoType = 0;
        return true;
    }
    const uint32_t udpOff = off + ihl;
    if (caplen < udpOff + 8) {
        Info.ProtoType = 0;
        return true;
    }
    const uint8_t* udp = p + udpOff;
    Info.SrcPort = uint16_t((udp[0] << 8) | udp[1]);
    Info.DstPort = uint16_t((udp[2] << 8) | udp[3]);
    // The UDP length includes its own 8-byte header: 1036 means a payload of 1028. A value below 8
    // is invalid and would wrap around in the unsigned subtraction, hence the test.
    const uint32_t udpLen = uint32_t((udp[4] << 8) | udp[5]);
    Info.DataLen = udpLen >= 8 ? int32_t(udpLen - 8) : 0;
    // Points into the caller's packet bytes, so it is valid only as long as they are; Enqueue
    // therefore copies the payload.
    Info.DataBuf = udp + 8;
    const uint32_t avail = caplen - udpOff - 8;
    // Takes the smaller of what was captured and what the header announces. A short Ethernet frame
    // is padded: of 60 bytes with a 10-byte payload, 60 - 42 = 18 are available but only 10 belong
    // to the datagram.
    Info.CapLen = int32_t(std::min<uint32_t>(avail, uint32_t(Info.DataLen)));
    return true;
}

namespace {
// The reception whose thread is the calling thread (nullptr elsewhere).
thread_local TWinPCapUDP::TCore* tCurrentCore = nullptr;
}  // namespace

// The running reception, shared by the component and its thread, so that a
// thread told to stop from within its own handler can finish safely.
struct TWinPCapUDP::TCore {
    TWinPCapUDP* Sender = nullptr;
    TPacketEvent Handler;
    TCaptureSource Source = csNone;
    pcap_t* PCap = nullptr;
    int LinkType = DLT_EN10MB;
    int Sock = -1;
    // An eventfd that ends a poll early when a stop is requested. It is never read back, so once
    // written it stays readable and later polls return at once too. If it could not be created it
    // is -1, which poll ignores; the stop is then noticed after at most kPollMs.
    int WakeFd = -1;
    bool Paced = false;
    // Goes from false to true only. Each reception gets a new TCore, so neither this flag nor the
    // counters need resetting.
    std::atomic<bool> Stop{false};
    std::atomic<uint64_t> Packets{0};
    std::atomic<uint64_t> Bytes{0};
    std::atomic<uint64_t> Drops{0};
    std::atomic<uint64_t> IfDrops{0};
    std::atomic<uint64_t> QueueDrops{0};
    std::atomic<size_t> QueuePeak{0};
    mutable std::mutex DoneLock;
    mutable std::condition_variable DoneCond;
    bool Done = false;
    std::vector<uint8_t> Buffer;

    // The packet queue (capture and socket): the reader appends at Head, the
    // handler's thread takes from Tail; a slot is written again only after
    // its handler has returned. QueueLock is held by no one who takes
    // another lock.
    struct TSlot {
        TPacketInfo Info;  // DataBuf is set when the slot is handed on
    };
    std::mutex QueueLock;
    std::condition_variable QueueCond;
    std::vector<TSlot> Slots;
    std::vector<uint8_t> SlotData;
    size_t Head = 0;      // count of packets queued, ever
    size_t Tail = 0;      // count of packets taken, ever
    bool ReaderDone = false;

    ~TCore()
    {
        // Runs when the last holder lets go, which may be the component or the thread itself.
        // RunQueued joins its reader before Run returns, so no thread still uses these handles.
        if (PCap)
            pcap_close(PCap);
        if (Sock >= 0)
            ::close(Sock);
        if (WakeFd >= 0)
            ::close(WakeFd);
    }

    void Deliver(const TPacketInfo& Info)
    {
        if (Stop.load(std::memory_order_relaxed))
            return;
        // Counts only what reaches the handler: packets lost in the queue are in QueueDrops, and
        // Bytes adds the bytes kept, not the datagram's full length.
        Packets.fetch_add(1, std::memory_order_relaxed);
        Bytes.fetch_add(uint64_t(Info.CapLen > 0 ? Info.CapLen : 0), std::memory_order_relaxed);
        if (Handler)
            Handler(Sender, Info);
    }

    // Copies a packet into the queue for the handler's thread. A full queue
    // (the handler has been held up for seconds) drops the packet and counts
    // it; the collector sees the gap in the frame indices as well.
    void Enqueue(const TPacketInfo& Info)
    {
        bool wake = false;
        {
            std::lock_guard<std::mutex> g(QueueLock);
            // Head and Tail only grow, so their difference is the fill level, and a full ring can
            // be told from an empty one. With 4 slots, Head 6 and Tail 3, three slots are in use
            // and the next packet goes to slot 6 % 4 = 2. The packet now with the handler still
            // counts as used.
            const size_t used = Head - Tail;
            if (used >= Slots.size()) {
                QueueDrops.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            const size_t i = Head % Slots.size();
            TPacketInfo& q = Slots[i].Info;
            q = Info;
            // Limits the copy to one slot, so a long datagram cannot run into its neighbour's
            // bytes; DataLen keeps the real length.
            q.CapLen = Info.DataBuf ? std::clamp<int32_t>(Info.CapLen, 0, int32_t(kSlotBytes)) : 0;
            if (q.CapLen > 0)
                std::memcpy(SlotData.data() + i * kSlotBytes, Info.DataBuf, size_t(q.CapLen));
            // The source buffer is reused after this call, so the slot must not keep a pointer to
            // it. RunHandler sets the pointer to the slot's own copy.
            q.DataBuf = nullptr;
            // The handler's thread sleeps only while Head equals Tail, so a signal is needed only
            // when the queue was empty.
            wake = used == 0;
            ++Head;
            // A separate load and store suffice because only the reader thread writes the peak.
            if (used + 1 > QueuePeak.load(std::memory_order_relaxed))
                QueuePeak.store(used + 1, std::memory_order_relaxed);
        }
        if (wake)
            QueueCond.notify_one();
    }

    // The handler's thread: hands the queued packets on in their order until
    // the reception stops or the reader has ended and the queue is empty.
    void RunHandler()
    {
        for (;;) {
            size_t i;
            TPacketInfo info;
            {
                std::unique_lock<std::mutex> l(QueueLock);
                QueueCond.wait(l, [&] { return Stop.load() || Head != Tail || ReaderDone; });
                // A stop discards whatever is still queued, while the end of the reader alone does
                // not: packets left over are handed on first, and the loop returns once Head
                // equals Tail.
                if (Stop.load() || Head == Tail)
                    return;
                i = Tail % Slots.size();
                info = Slots[i].Info;
            }
            // The payload is read in place without the lock. That works because Tail has not moved
            // yet, so Enqueue still counts this slot as used and cannot overwrite it.
            info.DataBuf = info.CapLen > 0 ? SlotData.data() + i * kSlotBytes : nullptr;
            // Called without QueueLock, so the reader can go on queueing during a long evaluation
            // and the handler may call Close, whose RequestStop takes that lock.
            Deliver(info);
            std::lock_guard<std::mutex> g(QueueLock);
            ++Tail;
        }
    }

    static void OnPCapPacket(u_char* user, const pcap_pkthdr* h, const u_char* bytes)
    {
        auto* core = reinterpret_cast<TCore*>(user);
        TPacketInfo info;
        if (ParsePacket(core->LinkType, bytes, h->caplen, info))
            core->Enqueue(info);
        // Ends the running pcap_dispatch early; otherwise it would first work through the rest of
        // the buffered packets.
        if (core->Stop.load(std::memory_order_relaxed) && core->PCap)
            pcap_breakloop(core->PCap);
    }

    // Waits for input or a wake-up; False when the thread should end.
    bool WaitInput(int fd)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, kPollMs);
        if (Stop.load())
            return false;
        // A timeout (0) counts as success, so the callers go round their loop and look at Stop
        // again. An interrupted poll is no reason to end either; other errors are.
        return n >= 0 || errno == EINTR;
    }

    void RunCapture()
    {
        const int fd = pcap_get_selectable_fd(PCap);
        while (!Stop.load()) {
            if (!WaitInput(fd))
                break;
            // The handle is non-blocking, so this returns when nothing is buffered, and the
            // waiting is left to WaitInput, which a stop can interrupt.
            const int n = pcap_dispatch(PCap, -1, &TCore::OnPCapPacket, reinterpret_cast<u_char*>(this));
            if (n == PCAP_ERROR) {
                // The adapter went away: keep polling until closed, slowly.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            pcap_stat st{};
            if (pcap_stats(PCap, &st) == 0) {
                // libpcap reports running totals, so they are stored and not added up.
                Drops.store(st.ps_drop);
                IfDrops.store(st.ps_ifdrop);
            }
        }
    }

    void RunSocket()
    {
        Buffer.resize(kMaxDatagram);
        sockaddr_in from{};
        sockaddr_in local{};
        socklen_t ll = sizeof local;
        ::getsockname(Sock, reinterpret_cast<sockaddr*>(&local), &ll);
        // The kernel reports with each datagram how many it dropped so far
        // for lack of room in the socket's buffer (SO_RXQ_OVFL).
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
        while (!Stop.load()) {
            if (!WaitInput(Sock))
                break;
            // Reads until the socket is empty before polling again, which saves a poll for each
            // datagram in a burst. Stop is checked after each one, so steady traffic cannot hold
            // up the end.
            for (;;) {
                iovec iov{Buffer.data(), Buffer.size()};
                msghdr msg{};
                msg.msg_name = &from;
                msg.msg_namelen = sizeof from;
                msg.msg_iov = &iov;
                msg.msg_iovlen = 1;
                msg.msg_control = control;
                // recvmsg overwrites the lengths in msg with what it delivered, so the whole
                // structure is set up anew for each datagram.
                msg.msg_controllen = sizeof control;
                // MSG_TRUNC makes the return value the datagram's real length even if it were
                // larger than the buffer; CapLen is therefore limited separately below.
                const ssize_t n = ::recvmsg(Sock, &msg, MSG_TRUNC);
                if (n < 0)
                    break;  // EAGAIN: all read
                for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                        uint32_t dropped = 0;
                        std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
                        Drops.store(dropped);
                    }
                }
                TPacketInfo info;
                // A socket delivers no headers, so the fields that ParsePacket would read are
                // filled in by hand, and the handler sees the same kind of record from either
                // source.
                info.EtherProto = 0x0800;
                info.ProtoType = 17;
                info.DataLen = int32_t(n);
                info.CapLen = int32_t(std::min<ssize_t>(n, ssize_t(Buffer.size())));
                info.DataBuf = Buffer.data();
                info.SrcAddr = ntohl(from.sin_addr.s_addr);
                info.SrcPort = ntohs(from.sin_port);
                info.DstAddr = ntohl(local.sin_addr.s_addr);
                info.DstPort = ntohs(local.sin_port);
                Enqueue(info);
                if (Stop.load())
                    break;
            }
        }
    }

    void RunFile()
    {
        bool first = true;
        std::chrono::steady_clock::time_point t0;
        double ts0 = 0;
        while (!Stop.load()) {
            pcap_pkthdr* h = nullptr;
            const u_char* bytes = nullptr;
            const int r = pcap_next_ex(PCap, &h, &bytes);
            if (r != 1)
                break;  // end of file or damaged file
            if (Paced) {
                const double ts = double(h->ts.tv_sec) + h->ts.tv_usec * 1e-6;
                if (first) {
                    t0 = std::chrono::steady_clock::now();
                    ts0 = ts;
                    first = false;
                } else {
                    // The first packet sets the origin of both clocks, and later ones fall due at
                    // the same distance from it. With a first stamp of 10.0 s, a packet stamped
                    // 10.5 s is due 500000 µs after t0. Measuring from the first packet, not the
                    // previous one, keeps small delays from adding up. A stamp that lies further
                    // back is already due and goes out at once.
                    const auto due = t0 + std::chrono::microseconds(int64_t((ts - ts0) * 1e6));
                    while (!Stop.load() && std::chrono::steady_clock::now() < due) {
                        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            due - std::chrono::steady_clock::now());
                        // Sleeps on the eventfd, so a stop ends the wait early. The time left is
                        // cut to whole milliseconds, so during the last fraction of one the poll
                        // returns at once and the loop repeats until the packet is due.
                        pollfd fds[1] = {{WakeFd, POLLIN, 0}};
                        ::poll(fds, 1, int(std::min<int64_t>(std::max<int64_t>(left.count(), 0), kPollMs)));
                    }
                }
            }
            TPacketInfo info;
            if (ParsePacket(LinkType, bytes, h->caplen, info))
                Deliver(info);
        }
    }

    // Capture and socket: a reader thread drains the kernel's buffer into
    // the queue, this thread runs the handler. The reader never waits for
    // the handler, so an evaluation that takes long holds no packet up in
    // the kernel.
    void RunQueued()
    {
        // Both sizes are fixed before the reader starts and never change while it runs. A later
        // resize would move the bytes that DataBuf points to.
        Slots.resize(WinPCapQueueSlots);
        SlotData.resize(WinPCapQueueSlots * kSlotBytes);
        // An exception that left a thread's function would end the program, so the reader catches
        // its own. ReaderDone is set after either outcome; without it RunHandler would wait for
        // packets that no longer come.
        std::thread reader([this] {
            try {
                if (Source == csPacketCapture)
                    RunCapture();
                else
                    RunSocket();
            } catch (const std::exception& e) {
                DebugOut(QStringLiteral("Frame reception stopped: %1").arg(QString::fromLocal8Bit(e.what())), true);
            } catch (...) {
                DebugOut(QStringLiteral("Frame reception stopped"), true);
            }
            {
                std::lock_guard<std::mutex> g(QueueLock);
                ReaderDone = true;
            }
            QueueCond.notify_all();
        });
        try {
            RunHandler();
        } catch (...) {
            // The reader must be stopped and joined before the exception goes on to Run, because
            // destroying a thread object that is still joinable terminates the program.
            RequestStop();
            reader.join();
            throw;
        }
        RequestStop();  // the handler's thread ends first only when stopped
        reader.join();
    }

    void Run()
    {
        tCurrentCore = this;
        try {
            switch (Source) {
            case csPacketCapture:
            case csUDPSocket: RunQueued(); break;
            case csFile: RunFile(); break;
            default: break;
            }
        } catch (const std::exception& e) {
            DebugOut(QStringLiteral("Frame reception stopped: %1").arg(QString::fromLocal8Bit(e.what())), true);
        } catch (...) {
            DebugOut(QStringLiteral("Frame reception stopped"), true);
        }
        {
            // Reached after a normal end, a stop or an exception alike, so WaitReplayFinished
            // wakes in each case. Changing Done under the lock keeps a waiter from missing the
            // signal between its test and its sleep.
            std::lock_guard<std::mutex> g(DoneLock);
            Done = true;
        }
        DoneCond.notify_all();
    }

    void RequestStop()
    {
        Stop.store(true);
        {
            // The empty locked section is needed. RunHandler may have just tested Stop as false
            // without being asleep yet; taking the lock waits until it is, so the notification
            // below reaches it.
            std::lock_guard<std::mutex> g(QueueLock);
        }
        QueueCond.notify_all();
        if (WakeFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t w = ::write(WakeFd, &one, sizeof one);
        }
    }
};

// ---------------------------------------------------------------------------

TWinPCapUDP::TWinPCapUDP(TComponent* AOwner) : TComponent(AOwner)
{
    SetName(QStringLiteral("WinPCapUDP"));
}

TWinPCapUDP::~TWinPCapUDP()
{
    if (tCurrentCore && tCurrentCore->Sender == this) {
        // Freed from its own handler: the thread ends when the handler returns.
        tCurrentCore->RequestStop();
        // The component is about to disappear, so the core must not keep pointing to it. The core
        // itself lives on through the thread's own reference until the handler has returned.
        tCurrentCore->Sender = nullptr;
        if (FThread.joinable())
            FThread.detach();
        return;
    }
    Close();
}

void TWinPCapUDP::SetOnPacketEvent(TPacketEvent Handler)
{
    // Takes effect with the next start: StartThread copies the handler into the core, and a
    // running reception keeps the one it has.
    std::lock_guard<std::mutex> g(FLock);
    FOnPacketEvent = std::move(Handler);
}

QByteArray TWinPCapUDP::LocalAddress() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FLocalAddress;
}

void TWinPCapUDP::SetLocalAddress(const QByteArray& Value)
{
    std::lock_guard<std::mutex> g(FLock);
    FLocalAddress = Value;
}

QString TWinPCapUDP::SourceText() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FSourceText;
}

QString TWinPCapUDP::CaptureError() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FCaptureError;
}

QStringList TWinPCapUDP::AdapterIPList() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FAdapterIPList;
}

QStringList TWinPCapUDP::AdapterMaskList() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FAdapterMaskList;
}

QStringList TWinPCapUDP::AdapterBCastList() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FAdapterBCastList;
}

uint64_t TWinPCapUDP::PacketCount() const
{
    // This and the other counters belong to the current core. A Close from outside the handler
    // drops it, and they read 0 from then on.
    return FCore ? FCore->Packets.load() : 0;
}

uint64_t TWinPCapUDP::ByteCount() const
{
    return FCore ? FCore->Bytes.load() : 0;
}

uint64_t TWinPCapUDP::KernelDrops() const
{
    return FCore ? FCore->Drops.load() : 0;
}

uint64_t TWinPCapUDP::InterfaceDrops() const
{
    return FCore ? FCore->IfDrops.load() : 0;
}

uint64_t TWinPCapUDP::QueueDrops() const
{
    return FCore ? FCore->QueueDrops.load() : 0;
}

uint64_t TWinPCapUDP::QueuePeak() const
{
    return FCore ? FCore->QueuePeak.load() : 0;
}

QByteArray TWinPCapUDP::FilterText(uint16_t DstPort)
{
    // The UDP header's length field: 8 header bytes and the 1028-byte frame.
    QByteArray f = QByteArray("ip and udp and udp[4:2] = ") + QByteArray::number(8 + ETHFrameSize);
    if (DstPort != 0)
        f += " and udp dst port " + QByteArray::number(DstPort);
    // For frames of 1028 bytes and port 5000 the text is "ip and udp and udp[4:2] = 1036 and udp
    // dst port 5000". With port 0 frames of that length to any port pass.
    return f;
}

void TWinPCapUDP::Log(const QString& Text)
{
    if (ProgramLog)
        ProgramLog->WriteLog(Text);
    DebugOut(Text, true);
}

int32_t TWinPCapUDP::FindAdapter(const QByteArray& /*IPAddress*/)
{
    int32_t result = -1;
    pcap_if_t* devs = nullptr;
    char err[PCAP_ERRBUF_SIZE] = {};
    if (pcap_findalldevs(&devs, err) != 0)
        return -1;
    QStringList ips;
    for (pcap_if_t* d = devs; d; d = d->next) {
        QStringList list;
        for (pcap_addr_t* a = d->addresses; a; a = a->next)
            if (a->addr && a->addr->sa_family == AF_INET)
                list << AddrText(a->addr);
        if (!list.isEmpty()) {
            ips = list;
            result = 0;
        }
    }
    pcap_freealldevs(devs);
    std::lock_guard<std::mutex> g(FLock);
    FAdapterIPList = ips;
    return result;
}

void TWinPCapUDP::Open()
{
    // Ends and joins an earlier reception first, since StartThread assigns FThread, and assigning
    // to a thread object that is still joinable terminates the program.
    Close();
    FIsOpen.store(false);
    const QByteArray local = LocalAddress();
    in_addr want{};
    if (inet_pton(AF_INET, local.constData(), &want) != 1) {
        Log(QStringLiteral("Sample frames: no adapter holds %1").arg(QString::fromLatin1(local)));
        return;
    }
    // The adapter holding the address.
    pcap_if_t* devs = nullptr;
    char err[PCAP_ERRBUF_SIZE] = {};
    QByteArray device;
    QStringList ips, masks, bcasts;
    if (pcap_findalldevs(&devs, err) == 0) {
        for (pcap_if_t* d = devs; d; d = d->next) {
            // The lists start afresh for each adapter, so after a match they describe that adapter
            // alone.
            ips.clear();
            masks.clear();
            bcasts.clear();
            bool match = false;
            for (pcap_addr_t* a = d->addresses; a; a = a->next) {
                if (!a->addr || a->addr->sa_family != AF_INET)
                    continue;
                ips << AddrText(a->addr);
                masks << AddrText(a->netmask);
                bcasts << AddrText(a->broadaddr);
                if (reinterpret_cast<const sockaddr_in*>(a->addr)->sin_addr.s_addr == want.s_addr)
                    match = true;
            }
            if (match) {
                device = QByteArray(d->name);
                break;
            }
        }
        pcap_freealldevs(devs);
    }
    {
        std::lock_guard<std::mutex> g(FLock);
        FAdapterIPList = ips;
        FAdapterMaskList = masks;
        FAdapterBCastList = bcasts;
    }
    if (device.isEmpty()) {
        Log(QStringLiteral("Sample frames: no adapter holds %1").arg(QString::fromLatin1(local)));
        return;
    }

    QString captureErr;
    bool ok = false;
    // Capture is tried first and the socket is the fallback. When both fail, the return below
    // skips StartThread, and FIsOpen stays false.
    if (AllowCapture())
        ok = StartCapture(device, captureErr);
    else
        captureErr = QStringLiteral("capture not allowed");
    if (!ok) {
        QString sockErr;
        if (StartSocket(sockErr)) {
            ok = true;
            {
                // This block ends before SourceText is called, which takes the same non-recursive
                // lock.
                std::lock_guard<std::mutex> g(FLock);
                FCaptureError = captureErr;
            }
            Log(QStringLiteral("Sample frames: %1 (packet capture not available: %2); "
                               "only datagrams to UDP port %3 are received")
                    .arg(SourceText(), captureErr)
                    .arg(UDPPort()));
        } else {
            Log(QStringLiteral("Sample frames: no reception on %1 (capture: %2; socket: %3)")
                    .arg(QString::fromLatin1(local), captureErr, sockErr));
            return;
        }
    } else {
        Log(QStringLiteral("Sample frames: %1").arg(SourceText()));
    }
    StartThread();
}

bool TWinPCapUDP::StartCapture(const QByteArray& Device, QString& Err)
{
    char err[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_create(Device.constData(), err);
    if (!p) {
        Err = QString::fromLocal8Bit(err);
        return false;
    }
    // These settings work only between pcap_create and pcap_activate. Immediate mode hands packets
    // over as they arrive instead of collecting them until the timeout.
    pcap_set_snaplen(p, kSnapLen);
    pcap_set_promisc(p, 1);
    pcap_set_immediate_mode(p, 1);
    pcap_set_buffer_size(p, WinPCapBufferSize);
    pcap_set_timeout(p, kPollMs);
    const int rc = pcap_activate(p);
    // Only negative codes are errors; positive ones are warnings, and the capture is active all
    // the same.
    if (rc < 0) {
        Err = QString::fromLocal8Bit(pcap_geterr(p));
        if (Err.isEmpty())
            Err = QString::fromLatin1(pcap_statustostr(rc));
        pcap_close(p);
        return false;
    }
    const QByteArray filter = FilterText(CapturePort());
    // Starts zeroed, so pcap_freecode can be called on it even when the compilation failed.
    bpf_program prog{};
    if (pcap_compile(p, &prog, filter.constData(), 1, PCAP_NETMASK_UNKNOWN) != 0 ||
        pcap_setfilter(p, &prog) != 0) {
        Err = QString::fromLocal8Bit(pcap_geterr(p));
        pcap_freecode(&prog);
        pcap_close(p);
        return false;
    }
    pcap_freecode(&prog);
    if (pcap_setnonblock(p, 1, err) != 0 || pcap_get_selectable_fd(p) < 0) {
        Err = QStringLiteral("no selectable descriptor");
        pcap_close(p);
        return false;
    }
    // From here on the core owns the handle and closes it in its destructor; the error paths above
    // had to close it themselves.
    auto core = std::make_shared<TCore>();
    core->PCap = p;
    core->LinkType = pcap_datalink(p);
    core->Source = csPacketCapture;
    FCore = core;
    FSource.store(csPacketCapture);
    // FLocalAddress is read directly because LocalAddress would lock FLock a second time.
    std::lock_guard<std::mutex> g(FLock);
    FSourceText = QStringLiteral("packet capture on %1 (%2), filter \"%3\"")
                      .arg(QString::fromLatin1(Device), QString::fromLatin1(FLocalAddress),
                           QString::fromLatin1(filter));
    return true;
}

bool TWinPCapUDP::StartSocket(QString& Err)
{
    const uint16_t port = UDPPort();
    const QByteArray local = LocalAddress();
    // Port 0 would make bind choose a random free port, to which the unit sends nothing.
    if (port == 0) {
        Err = QStringLiteral("no port for a socket");
        return false;
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        Err = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    int size = WinPCapBufferSize;
    // The forced variant may exceed the system's limit but needs a privilege. Without it the
    // ordinary option is used, which the kernel caps at that limit.
    if (::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, local.constData(), &a.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // The text is taken before close, which may change errno.
        Err = QString::fromLocal8Bit(std::strerror(errno));
        ::close(s);
        return false;
    }
    auto core = std::make_shared<TCore>();
    core->Sock = s;
    core->Source = csUDPSocket;
    FCore = core;
    FSource.store(csUDPSocket);
    std::lock_guard<std::mutex> g(FLock);
    FSourceText = QStringLiteral("UDP socket %1:%2").arg(QString::fromLatin1(local)).arg(port);
    return true;
}

bool TWinPCapUDP::OpenFile(const QString& FileName, bool Paced)
{
    Close();
    FIsOpen.store(false);
    char err[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_open_offline(FileName.toLocal8Bit().constData(), err);
    if (!p) {
        Log(QStringLiteral("Sample frames: cannot read %1: %2").arg(FileName, QString::fromLocal8Bit(err)));
        return false;
    }
    auto core = std::make_shared<TCore>();
    core->PCap = p;
    core->LinkType = pcap_datalink(p);
    core->Source = csFile;
    // When true, RunFile keeps the recorded intervals; otherwise packets go out as fast as the
    // handler takes them.
    core->Paced = Paced;
    FCore = core;
    FSource.store(csFile);
    {
        std::lock_guard<std::mutex> g(FLock);
        FSourceText = QStringLiteral("replay of %1").arg(FileName);
    }
    Log(QStringLiteral("Sample frames: %1").arg(SourceText()));
    StartThread();
    return true;
}

void TWinPCapUDP::StartThread()
{
    std::shared_ptr<TCore> core = FCore;
    core->WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Sender, Handler and WakeFd must be in place before the thread starts, because it reads them
    // without a lock.
    core->Sender = this;
    {
        std::lock_guard<std::mutex> g(FLock);
        core->Handler = FOnPacketEvent;
    }
    FIsOpen.store(true);
    // The thread holds its own reference to the core and does not touch the component's FCore, so
    // it can finish after the component is gone.
    FThread = std::thread([core] { core->Run(); });
}

void TWinPCapUDP::Close()
{
    if (tCurrentCore && tCurrentCore->Sender == this) {
        // From the handler, in the reception's own thread: the thread ends
        // when the handler returns; the next Open, Close or the destructor
        // joins it.
        tCurrentCore->RequestStop();
        FSource.store(csNone);
        FIsOpen.store(false);
        return;
    }
    std::shared_ptr<TCore> core = std::move(FCore);
    FCore.reset();
    // The request must precede the join, or the join would wait for a replay to reach its end and
    // for a live reception without limit. A handler that is running is waited for, so the caller
    // must not hold a lock that the handler needs.
    if (core)
        core->RequestStop();
    if (FThread.joinable())
        FThread.join();
    FSource.store(csNone);
    FIsOpen.store(false);
}

bool TWinPCapUDP::ReplayFinished() const
{
    std::shared_ptr<TCore> core = FCore;
    if (!core)
        return true;
    // Done is set when the thread's work ends, for whatever reason. FIsOpen is no substitute: it
    // stays true after a replay has reached its end, until Close.
    std::lock_guard<std::mutex> g(core->DoneLock);
    return core->Done;
}

bool TWinPCapUDP::WaitReplayFinished(int TimeoutMs) const
{
    std::shared_ptr<TCore> core = FCore;
    if (!core)
        return true;
    std::unique_lock<std::mutex> l(core->DoneLock);
    // Returns false when the time runs out first. Called from the handler it can only time out, as
    // Done is set after the handler has returned.
    return core->DoneCond.wait_for(l, std::chrono::milliseconds(TimeoutMs), [&] { return core->Done; });
}
