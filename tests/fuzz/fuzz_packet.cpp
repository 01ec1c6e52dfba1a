// Captured packets through the packet parser in front of the frame handler,
// and on into the frame handler.
//
// Input: one byte choosing the capture's link type, then the packet as the
// capture delivers it. Properties: the payload the parser reports lies inside
// the packet (CapLen <= caplen bytes from DataBuf, CapLen <= DataLen, both
// within a UDP datagram); the frame handler takes what the parser gives
// without reading past it.
// fuzz-libs: links
#include "tests/fuzz/FrameRig.h"

#include "links/WinPCapSockets.h"

#include <pcap/pcap.h>

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 1 || Size > 4096)
        return 0;
    static const int kLinkTypes[] = {DLT_EN10MB, DLT_LINUX_SLL, DLT_LINUX_SLL2, DLT_NULL, DLT_RAW, 101, DLT_IPV4, 9999};
    const int linkType = kLinkTypes[Data[0] % (sizeof kLinkTypes / sizeof kLinkTypes[0])];
    // The packet in a buffer of its own exact size, so a read past it is seen.
    const uint32_t caplen = uint32_t(Size - 1);
    std::unique_ptr<uint8_t[]> packet(new uint8_t[caplen ? caplen : 1]);
    if (caplen)
        std::memcpy(packet.get(), Data + 1, caplen);

    TPacketInfo info;
    if (!ParsePacket(linkType, packet.get(), caplen, info))
        return 0;
    if (info.DataBuf) {
        const uint8_t* end = packet.get() + caplen;
        FUZZ_CHECK(info.DataBuf >= packet.get() && info.DataBuf <= end,
                   QStringLiteral("payload outside the packet"));
        FUZZ_CHECK(info.CapLen >= 0 && info.CapLen <= info.DataLen && info.DataLen <= 65535 - 8,
                   QStringLiteral("CapLen %1 DataLen %2").arg(info.CapLen).arg(info.DataLen));
        FUZZ_CHECK(info.DataBuf + info.CapLen <= end,
                   QStringLiteral("CapLen %1 reaches past the packet").arg(info.CapLen));
        unsigned sum = 0;
        for (int32_t i = 0; i < info.CapLen; ++i)
            sum += info.DataBuf[i];
        (void)sum;
    } else {
        FUZZ_CHECK(info.CapLen == 0, QStringLiteral("CapLen %1 without a payload").arg(info.CapLen));
    }
    TFrameRig rig;
    rig.Frames.OnUdpFrame(true, info);
    rig.CheckPosition();
    return 0;
}
