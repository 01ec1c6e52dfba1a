#pragma once
// Reception of the measuring unit's UDP sample frames.
//
// TWinPCapUDP captures the frames with libpcap on the adapter that holds
// LocalAddress (promiscuous, kernel buffer of 8 MB) and hands every UDP
// packet with a payload of a frame's length (1028 bytes, whatever its ports
// and addresses) to OnPacketEvent, in a thread of its own. A reader thread
// takes the packets from the kernel as they come and queues them (about
// eight seconds of frames at the unit's rate) for the handler's thread, so a
// handler that evaluates a block for a while leaves the kernel's buffer
// drained; packets are handed on in the order they were read. The capture
// runs non-blocking and the reader waits with poll() on the capture's
// selectable descriptor and a wake-up descriptor, so Close always stops both
// threads promptly, whether packets arrive or not.
//
// When capture cannot be opened on that adapter (no privilege to capture, or
// capture switched off with SetAllowCapture), the frames are received on a
// UDP socket bound to LocalAddress and UDPPort instead: the handler then sees
// every datagram addressed to that port, of any length. UDPPort is read by
// this fallback alone. The program log says which source is in use.
//
// OpenFile replays the packets of a pcap file through the same handler and
// thread (for tests and the analysis of recorded streams).
#include "platform/Component.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// What the handler learns of one packet.
struct TPacketInfo {
    uint16_t EtherProto = 0;        // 0x0800 for IPv4
    uint8_t ProtoType = 0;          // IP protocol, 17 for UDP
    int32_t DataLen = 0;            // UDP payload length as the UDP header gives it
    const uint8_t* DataBuf = nullptr;
    int32_t CapLen = 0;             // payload bytes present at DataBuf (<= DataLen)
    uint32_t SrcAddr = 0;           // IPv4 addresses and ports, host byte order
    uint32_t DstAddr = 0;
    uint16_t SrcPort = 0;
    uint16_t DstPort = 0;
};

// Parses one captured packet of a pcap link type (Ethernet with VLAN tags,
// Linux cooked v1/v2, BSD loopback, raw IP) into Info; DataBuf points into
// the packet, and CapLen never reaches past caplen. False when the packet is
// too short to say anything or of another link type.
bool ParsePacket(int LinkType, const uint8_t* p, uint32_t caplen, TPacketInfo& Info);

class TWinPCapUDP;
using TPacketEvent = std::function<void(TWinPCapUDP* Sender, const TPacketInfo& Info)>;

enum TCaptureSource { csNone, csPacketCapture, csUDPSocket, csFile };

constexpr int WinPCapBufferSize = 8 * 1024 * 1024;  // kernel buffer, bytes
// Packets the queue between the reader and the handler's thread holds: about
// eight seconds of frames at the unit's 763 frames per second.
constexpr size_t WinPCapQueueSlots = 6144;

class TWinPCapUDP : public TComponent {
public:
    explicit TWinPCapUDP(TComponent* AOwner = nullptr);
    ~TWinPCapUDP() override;
    QString ClassName() const override { return QStringLiteral("TWinPCapUDP"); }

    // The handler of every received packet; called in the reception's
    // handler thread, in the order the packets were read. A handler set
    // while open applies from the next Open.
    void SetOnPacketEvent(TPacketEvent Handler);

    // IPv4 address of the adapter to capture on; initially "localhost",
    // which matches no adapter.
    QByteArray LocalAddress() const;
    void SetLocalAddress(const QByteArray& Value);
    // Port of the socket that takes the place of capture (0: no such
    // socket). Capture does not look at ports.
    uint16_t UDPPort() const { return FUDPPort.load(); }
    void SetUDPPort(uint16_t Value) { FUDPPort.store(Value); }
    // False: the UDP socket is used as if capture were not permitted.
    bool AllowCapture() const { return FAllowCapture.load(); }
    void SetAllowCapture(bool Value) { FAllowCapture.store(Value); }
    // Capture of the datagrams to this port alone (0, the default: every
    // port, as on the unit's own adapter). For an adapter that others use
    // too, such as the loopback adapter shared by the simulators of several
    // programs; applies from the next Open.
    uint16_t CapturePort() const { return FCapturePort.load(); }
    void SetCapturePort(uint16_t Value) { FCapturePort.store(Value); }

    // Looks for the adapter that holds LocalAddress and starts receiving on
    // it. IsOpen stays False when no adapter holds the address or neither
    // capture nor socket could be opened.
    void Open();
    // Replays a pcap file (Ethernet, Linux cooked, raw IP or loopback link
    // types). Paced: the packets keep their recorded spacing; otherwise they
    // follow each other at once. False when the file cannot be read.
    bool OpenFile(const QString& FileName, bool Paced = false);
    // Stops reception and joins the thread (when called from another thread
    // than the capture thread itself).
    void Close();
    bool IsOpen() const { return FIsOpen.load(); }
    // True once a replay has delivered its last packet (or was stopped).
    bool ReplayFinished() const;
    // Waits (real time) until the replay has finished; False on time-out.
    bool WaitReplayFinished(int TimeoutMs) const;

    TCaptureSource Source() const { return FSource.load(); }
    // "packet capture on lo (127.0.0.1)", "UDP socket 127.0.0.1:23451", ...
    QString SourceText() const;
    // Why capture was not used the last time the socket took its place.
    QString CaptureError() const;
    // Packets handed to the handler since the last Open, and the payload
    // bytes received with them.
    uint64_t PacketCount() const;
    uint64_t ByteCount() const;
    // Packets the kernel dropped for lack of buffer (the capture's ring, or
    // the socket's receive buffer), since the last Open.
    uint64_t KernelDrops() const;
    // Packets the adapter's receive path dropped before capture saw them
    // (its receive queue was full; capture only, since the last Open). On
    // the loopback adapter these are frames the sender's kernel queue could
    // not take: the capture sees incoming packets only.
    uint64_t InterfaceDrops() const;
    // Packets read from the kernel but dropped because the handler's queue
    // was full (the handler had been held up for seconds), and the most
    // packets that waited in that queue at one time, since the last Open.
    uint64_t QueueDrops() const;
    uint64_t QueuePeak() const;

    // Addresses, masks and broadcast addresses of the adapter examined last.
    QStringList AdapterIPList() const;
    QStringList AdapterMaskList() const;
    QStringList AdapterBCastList() const;
    // Index of the first address of the last adapter that has addresses
    // (-1 when none).
    int32_t FindAdapter(const QByteArray& IPAddress);

    // The capture filter: IPv4 UDP datagrams with a 1028-byte payload; with
    // a port, only those addressed to it.
    static QByteArray FilterText(uint16_t DstPort = 0);

    struct TCore;

private:
    bool StartCapture(const QByteArray& Device, QString& Err);
    bool StartSocket(QString& Err);
    void StartThread();
    void Log(const QString& Text);

    mutable std::mutex FLock;  // the texts and lists below
    QByteArray FLocalAddress{"localhost"};
    QStringList FAdapterIPList, FAdapterMaskList, FAdapterBCastList;
    QString FSourceText;
    QString FCaptureError;
    TPacketEvent FOnPacketEvent;

    std::atomic<uint16_t> FUDPPort{0};
    std::atomic<uint16_t> FCapturePort{0};
    std::atomic<bool> FAllowCapture{true};
    std::atomic<bool> FIsOpen{false};
    std::atomic<TCaptureSource> FSource{csNone};

    std::shared_ptr<TCore> FCore;  // the running reception, shared with its thread
    std::thread FThread;
};
