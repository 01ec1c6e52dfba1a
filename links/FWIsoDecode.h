#pragma once
// Decoding of the FireWire measuring unit's sample stream: IEEE 1394
// isochronous packets with CIP headers (IEC 61883-1), quadlet by quadlet.
//
// Every quadlet field is read from the quadlet as a 32-bit host-order number,
// bit 0 least significant. Two grammars share one decoder state
// (TFWIsoInfo): the general one (DecodeIsoQuadlet), in which each 24-bit
// sample follows a marker byte 0x55 (or 0x54 for the second of two
// interleaved streams) in a byte lane that SyncIsoMarkers finds, and the
// unit's own (DecodeIsoPacket), in which a time-stamp quadlet is followed by
// four sample quadlets whose top byte is the channel number 1 to 4.
//
// The decoders are given the quadlet and the end of its buffer: a look-ahead
// past the end sees nothing, so no decoder reads outside the buffer.
// ExtractFWRawData turns a raw-data block of the unit into four sample
// channels with trigger detection and the sampling interval measured from
// the time stamps.
#include "core/KQDData.h"  // TChannelData, TChannelDataArray
#include "links/IF1394.h"

#include <cstdint>
#include <vector>

// The 1394 cycle timer runs at 24.576 MHz.
constexpr double FWCycleTicksPerSecond = 24576000.0;
// Largest payload of a packet header in the general and the unit's grammar.
constexpr uint32_t FWGeneralMaxDataLength = 104;
constexpr uint32_t FWUnitMaxDataLength = 168;

// Cycle time: bits 0..11 offset (0..3071), 12..24 count (0..7999), 25..31
// seconds (0..127).
void SplitCycleTime(uint32_t Quadlet, uint32_t& Offset, uint32_t& Count, uint32_t& Seconds);
double CycleTimeToSeconds(uint32_t Quadlet);
// seconds * 24576000 + count * 3072 + offset.
double CycleTimeToTicks(uint32_t Quadlet);

struct TIR_HEADER {
    uint32_t SY = 0, TCODE = 0, CHANNUM = 0, TAG = 0, DATALENGTH = 0;
};
struct TCIP_1 {
    uint32_t DBC = 0, RSV1 = 0, SPH = 0, QPC = 0, FN = 0, DBS = 0, SID = 0, RSV00 = 0;
};
struct TCIP_2 {
    uint32_t SYT = 0, FDF = 0, FMT = 0, RSV01 = 0;
};
struct TIR_TRAILER {
    uint32_t RUN = 0, SPARE1 = 0, WAKE = 0, DEAD = 0, ACTIVE = 0, SPARE2 = 0, SPD = 0, EVENTCODE = 0,
             CycleOffset = 0, CYCLESECOND = 0;
};

// The packet header is decoded from the byte-swapped quadlet.
TIR_HEADER DecodeIRHeader(uint32_t Quadlet);
TCIP_1 DecodeCIP1(uint32_t Quadlet);
TCIP_2 DecodeCIP2(uint32_t Quadlet);
TIR_TRAILER DecodeIRTrailer(uint32_t Quadlet);

// What a quadlet is, or is expected to be.
enum TFWAVState {
    fwNone, fwIsStartBuf, fwIsCIP1, fwIsCIP2, fwIsEndBuf, fwIsTimeStamp55, fwIsTimeStamp54, fwIsData55,
    fwIsData54, fwIsTimeStamp, fwIsChData, fwIsInvalidData, fwTimeDiscontinuity
};

// Decoder state of one stream.
struct TFWIsoInfo {
    TFWAVState Next = fwNone;
    int32_t DataLen = 0;   // payload of the current packet, quadlets
    int32_t actData = 0;   // quadlets of it still to come
    TIR_HEADER startBuf;
    TCIP_1 cip1;
    TCIP_2 cip2;
    TIR_TRAILER xferStatus;
    int32_t pos5x = 0;     // byte lane (1 = least significant .. 4) of the marker; 0 = unknown
    uint32_t ulPrev = 0;   // the previous data quadlet
    double FirstTS = 0, LastTS = 0;  // ticks; LastTS keeps growing across seconds
    double StartTime = 0;
    int32_t TSCnt = 0;
    int32_t StartPos = 0;
    double SensorFreq = 0; // mean time-stamp interval, ticks
    double RecordLen = 0;
    double SamplingRate = 0;
    int32_t Channel = 0;
    uint32_t DataDiscontinuity = 0;
    bool IsLeftRight = false;  // the stream alternates 0x55 and 0x54 markers
};
using TIsoInfoArray = std::vector<TFWIsoInfo>;
using TChsBoolArray = std::vector<bool>;
using TChsDoubleArray = std::vector<long double>;

uint32_t SwapBytes32(uint32_t Quadlet);
// Values above 0x7FFFFF get their top byte filled with ones.
int32_t SignExtend24(uint32_t Value);
// The highest lane (1..4) holding Byte, 0 when none; Count the occurrences.
int32_t FindByteInQuadlet(uint8_t Byte, uint32_t Quadlet, int32_t& Count);
bool IsByteAt(uint32_t Quadlet, int32_t Lane, uint8_t Byte);
// Upper 16 bits 0x0280, 0x8431 or 0xC500 (packet starts in a buffer dump).
bool IsIsoHeaderQuadlet(uint32_t Quadlet);
// A quadlet that starts a packet: upper 16 bits masked with 0xF0F0 = 0xA040.
bool IsPacketHeader(uint32_t Quadlet);
void InitIsoParseState(TFWIsoInfo& State);

// The general grammar. P points at the quadlet, End past the buffer's last.
TFWAVState DecodeIsoQuadlet(const uint32_t* P, const uint32_t* End, TFWIsoInfo& State, int32_t& Sample,
                            double& Time);
// Finds the marker lane in the first min(Count, 100) quadlets of Buffer.
void SyncIsoMarkers(const uint32_t* Buffer, int32_t Count, TFWIsoInfo& State);
// The unit's grammar.
TFWAVState DecodeIsoPacket(const uint32_t* P, const uint32_t* End, TFWIsoInfo& State, int32_t& Sample,
                           double& Time);

// The trigger test of the sample frames with the given level: fires on the
// first sample of a rising edge from below Level - h to above Level + h
// (but not above Level + 2h in the same step).
struct TFWTriggerState {
    bool Below[4] = {};
    bool Above[4] = {};
    bool Armed[4] = {};
};
bool DetectTriggerFW(TFWTriggerState& State, int Channel, int64_t Value, int64_t Level, int64_t Hysteresis);

// Turns RawData (the unit's grammar) into four channels. Returns True when
// the extraction ended early (invalid data, a time discontinuity, a mean
// interval off by more than 5 ticks, or a block that ends in zero words);
// False when it ran through, and when RawData is missing or empty.
bool ExtractFWRawData(TFWRawData* RawData, double Level, TChannelDataArray& ExtData, std::vector<int32_t>& Counts);
