#pragma once
// Synthetic FireWire sample streams for tests: packets of the unit's grammar
// (header, two CIP quadlets, sample sets of a time stamp and four channel
// quadlets, trailer) and of the general marker grammar.
#include "links/FWIsoDecode.h"

#include <array>
#include <cstdint>
#include <vector>

namespace fwtest {

// The cycle-time quadlet of a tick count.
inline uint32_t CycleTime(uint64_t Ticks)
{
    const uint64_t sec = (Ticks / 24576000u) % 128u;
    const uint64_t rem = Ticks % 24576000u;
    return uint32_t(sec << 25 | (rem / 3072u) << 12 | (rem % 3072u));
}

// A packet header (as it stands in the buffer) announcing DataLength bytes.
inline uint32_t Header(uint32_t DataLength, uint32_t Channel = 0)
{
    const uint32_t swapped = 0xA0u | (Channel & 0x0Fu) << 8 | 1u << 14 | (DataLength & 0xFFFFu) << 16;
    return SwapBytes32(swapped);
}

constexpr uint32_t kCIP1 = 0x00020010u;
constexpr uint32_t kCIP2 = 0x9002FFFFu;
constexpr uint32_t kTrailer = 0x00000084u;

// One packet of the unit's grammar with the given sample sets, time stamps
// starting at Ticks and Interval apart (Ticks advances).
inline void UnitPacket(std::vector<uint32_t>& Out, const std::vector<std::array<int32_t, 4>>& Sets, uint64_t& Ticks,
                       uint64_t Interval = 512)
{
    Out.push_back(Header(uint32_t((2 + 5 * Sets.size()) * 4)));
    Out.push_back(kCIP1);
    Out.push_back(kCIP2);
    for (const auto& set : Sets) {
        Out.push_back(CycleTime(Ticks));
        Ticks += Interval;
        for (uint32_t c = 0; c < 4; ++c)
            Out.push_back((c + 1) << 24 | (uint32_t(set[c]) & 0xFFFFFFu));
    }
    Out.push_back(kTrailer);
}

// A block of Sets sample sets in packets of at most 8 sets.
inline std::vector<uint32_t> UnitBlock(const std::vector<std::array<int32_t, 4>>& Sets, uint64_t Ticks = 24576000u * 3,
                                       uint64_t Interval = 512)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < Sets.size(); i += 8) {
        const size_t n = std::min<size_t>(8, Sets.size() - i);
        UnitPacket(out, std::vector<std::array<int32_t, 4>>(Sets.begin() + long(i), Sets.begin() + long(i + n)), Ticks,
                   Interval);
    }
    return out;
}

// One packet of the general grammar: CIP quadlets, then time stamp and data
// quadlets in turn, the marker (0x55, or 0x54 for every second one when
// LeftRight) in byte lane Lane of each data quadlet and the sample's upper
// bytes after it.
inline void GeneralPacket(std::vector<uint32_t>& Out, const std::vector<int32_t>& Samples, int Lane, bool LeftRight,
                          uint64_t& Ticks)
{
    Out.push_back(Header(uint32_t((2 + 2 * Samples.size()) * 4)));
    Out.push_back(kCIP1);
    Out.push_back(kCIP2);
    for (size_t i = 0; i < Samples.size(); ++i) {
        Out.push_back(CycleTime(Ticks));
        Ticks += 512;
        const uint8_t marker = (LeftRight && i % 2 == 1) ? 0x54 : 0x55;
        // Lane 1: marker in the low byte, sample in the upper three.
        uint32_t q = 0;
        const uint32_t v = uint32_t(Samples[i]) & 0xFFFFFFu;
        if (Lane == 1)
            q = v << 8 | marker;
        else
            q = uint32_t(marker) << (8 * (Lane - 1)) | (v & ((1u << (8 * (Lane - 1))) - 1u));
        Out.push_back(q);
    }
    Out.push_back(kTrailer);
}

}  // namespace fwtest
