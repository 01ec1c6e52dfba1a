/*
 * Splits FireWire quadlets into header, time-stamp and sample fields and rebuilds signed 24-bit
 * samples from them. Two step functions take one quadlet per call and keep their place in
 * TFWIsoInfo: Next says what the coming quadlet must be, actData counts down the payload, ulPrev
 * holds the last data quadlet. Quadlets must be fed in buffer order, because each call picks its
 * branch from what the previous one left behind. ExtractFWRawData drives the unit's grammar over a
 * whole block, passes samples through DetectTriggerFW into the channels and derives the sample
 * spacing from the stamps that IntervalCheck adds up.
 */
#include "links/FWIsoDecode.h"

#include "core/Format.h"
#include "core/LogFile.h"
#include "core/StrTools.h"
#include "core/WinTools.h"

#include <cmath>
#include <memory>

namespace {

constexpr int64_t kTicksPerSecond = 24576000;
constexpr int64_t kExpectedInterval = 512;  // ticks between the unit's stamps at 48 kHz
// In sample units: at level 0 the trigger needs a sample below -100000 and a later one above
// 100000.
constexpr int64_t kTriggerHysteresis = 100000;

uint32_t Bits(uint32_t q, int from, int to)
{
    // Both ends are included, so bits 12 to 24 give 13 bits and the mask 0x1FFF. A full width
    // skips the mask, since shifting a 32-bit number by 32 is undefined.
    const int n = to - from + 1;
    return n >= 32 ? q >> from : (q >> from) & ((1u << n) - 1u);
}

// The quadlet K places after P, when the buffer holds it.
bool Ahead(const uint32_t* P, const uint32_t* End, int K, uint32_t& Q)
{
    // Comparing the distance avoids forming P + K beyond the buffer. With two quadlets left, K = 1
    // succeeds and K = 2 fails.
    if (End - P <= K)
        return false;
    Q = P[K];
    return true;
}

// Ticks of a time-stamp quadlet and the interval check shared by the grammars.
// True when the stamp is a discontinuity (nothing updated then).
bool IntervalCheck(TFWIsoInfo& S, uint32_t Quadlet)
{
    // Nominal ticks per stamp, 512 at 48000. A rate of 0 gives p = 0, which switches the
    // discontinuity test off.
    const int64_t p = S.SamplingRate > 0 ? Trunc(kTicksPerSecond / S.SamplingRate) : 0;
    // The stamp's ticks within its second against the last stamp's: the
    // cycle timer's seconds wrap, LastTS does not.
    const int64_t base = Trunc(S.LastTS) % kTicksPerSecond;
    uint32_t offset, count, seconds;
    SplitCycleTime(Quadlet, offset, count, seconds);
    double t = double(count) * 3072.0 + double(offset);
    // A stamp smaller than the base has crossed a second boundary: base 24575800 and stamp 312
    // make t 24576312 and d 512.
    if (double(base) > t)
        t += double(kTicksPerSecond);
    const int64_t d = Trunc(t) - base;
    // Needs FirstTS, which the caller sets, and more than 30 counted stamps. Only gaps that are
    // too long are reported, at 48 kHz from 523 ticks on. Returning before the update keeps such a
    // gap out of the mean.
    if (S.FirstTS > 0 && S.TSCnt > 30 && p > 0 && d - p > 10)
        return true;
    S.LastTS += double(d);
    // TSCnt does not include this stamp yet, so it equals the number of intervals since FirstTS:
    // at the third stamp it is 2, and 1024 ticks give 512.
    S.SensorFreq = S.TSCnt > 1 ? (S.LastTS - S.FirstTS) / S.TSCnt : 0;
    ++S.TSCnt;
    return false;
}

// The packet-header step shared by both grammars.
TFWAVState StartPacket(uint32_t Quadlet, TFWIsoInfo& S, uint32_t MaxLength)
{
    const TIR_HEADER h = DecodeIRHeader(Quadlet);
    // The header test takes the raw quadlet, the fields come from the swapped one: 0xA040A800
    // passes and has a DATALENGTH of 0x00A8 = 168. After a refusal Next is fwIsStartBuf, so the
    // following quadlet is tried as a header.
    if (!IsPacketHeader(Quadlet) || h.DATALENGTH > MaxLength) {
        S.Next = fwIsStartBuf;
        return fwIsInvalidData;
    }
    S.startBuf = h;
    S.Channel = int32_t(h.CHANNUM);
    // The length is in bytes, the counters are in quadlets and include the two CIP quadlets. In
    // the unit's grammar 168 bytes are 42 quadlets: two CIP and eight groups of one stamp and four
    // samples.
    S.DataLen = int32_t(h.DATALENGTH / 4);
    S.actData = S.DataLen;
    S.Next = fwIsCIP1;
    return fwIsStartBuf;
}

}  // namespace

void SplitCycleTime(uint32_t Quadlet, uint32_t& Offset, uint32_t& Count, uint32_t& Seconds)
{
    Offset = Bits(Quadlet, 0, 11);
    Count = Bits(Quadlet, 12, 24);
    Seconds = Bits(Quadlet, 25, 31);
}

double CycleTimeToSeconds(uint32_t Quadlet)
{
    uint32_t o, c, s;
    SplitCycleTime(Quadlet, o, c, s);
    // One count is 3072 ticks or 125 microseconds. The 7-bit seconds field makes the result start
    // again from 0 after 128 s.
    return s + c * 0.000125 + o / FWCycleTicksPerSecond;
}

double CycleTimeToTicks(uint32_t Quadlet)
{
    uint32_t o, c, s;
    SplitCycleTime(Quadlet, o, c, s);
    return double(s) * FWCycleTicksPerSecond + double(c) * 3072.0 + double(o);
}

TIR_HEADER DecodeIRHeader(uint32_t Quadlet)
{
    const uint32_t q = SwapBytes32(Quadlet);
    TIR_HEADER h;
    h.SY = Bits(q, 0, 3);
    h.TCODE = Bits(q, 4, 7);
    h.CHANNUM = Bits(q, 8, 13);
    h.TAG = Bits(q, 14, 15);
    h.DATALENGTH = Bits(q, 16, 31);
    return h;
}

TCIP_1 DecodeCIP1(uint32_t q)
{
    TCIP_1 c;
    c.DBC = Bits(q, 0, 7);
    c.RSV1 = Bits(q, 8, 9);
    c.SPH = Bits(q, 10, 10);
    c.QPC = Bits(q, 11, 13);
    c.FN = Bits(q, 14, 15);
    c.DBS = Bits(q, 16, 23);
    c.SID = Bits(q, 24, 29);
    c.RSV00 = Bits(q, 30, 31);
    return c;
}

TCIP_2 DecodeCIP2(uint32_t q)
{
    TCIP_2 c;
    c.SYT = Bits(q, 0, 15);
    c.FDF = Bits(q, 16, 23);
    c.FMT = Bits(q, 24, 29);
    c.RSV01 = Bits(q, 30, 31);
    return c;
}

TIR_TRAILER DecodeIRTrailer(uint32_t q)
{
    TIR_TRAILER t;
    t.RUN = Bits(q, 0, 0);
    t.SPARE1 = Bits(q, 1, 2);
    t.WAKE = Bits(q, 3, 3);
    t.DEAD = Bits(q, 4, 4);
    t.ACTIVE = Bits(q, 5, 5);
    t.SPARE2 = Bits(q, 6, 7);
    t.SPD = Bits(q, 8, 10);
    t.EVENTCODE = Bits(q, 11, 15);
    t.CycleOffset = Bits(q, 16, 24);
    t.CYCLESECOND = Bits(q, 29, 30);
    return t;
}

uint32_t SwapBytes32(uint32_t q)
{
    return (q >> 24) | ((q >> 8) & 0xFF00u) | ((q << 8) & 0xFF0000u) | (q << 24);
}

int32_t SignExtend24(uint32_t Value)
{
    // 0x7FFFFF stays 8388607, 0x800000 becomes -8388608. The value must fit in 24 bits, so callers
    // shift or mask the other byte away first.
    return Value > 0x7FFFFFu ? int32_t(Value | 0xFF000000u) : int32_t(Value);
}

int32_t FindByteInQuadlet(uint8_t Byte, uint32_t Quadlet, int32_t& Count)
{
    Count = 0;
    int32_t lane = 0;
    // The scan does not stop at a match, so Count exposes ambiguity: 0x55005500 gives lane 4 with
    // Count 2, which SyncIsoMarkers does not accept as a marker.
    for (int32_t l = 1; l <= 4; ++l)
        if (((Quadlet >> (8 * (l - 1))) & 0xFFu) == Byte) {
            ++Count;
            lane = l;
        }
    return lane;
}

bool IsByteAt(uint32_t Quadlet, int32_t Lane, uint8_t Byte)
{
    // Lane 0, the unknown lane, has to fail before the shift, whose distance would be negative.
    return Lane >= 1 && Lane <= 4 && ((Quadlet >> (8 * (Lane - 1))) & 0xFFu) == Byte;
}

bool IsIsoHeaderQuadlet(uint32_t Quadlet)
{
    const uint32_t u = Quadlet >> 16;
    return u == 0x0280 || u == 0x8431 || u == 0xC500;
}

// In the fields of DecodeIRHeader this demands TCODE 10, TAG 1 and a CHANNUM below 16; SY is free.
bool IsPacketHeader(uint32_t Quadlet) { return ((Quadlet >> 16) & 0xF0F0u) == 0xA040u; }

void InitIsoParseState(TFWIsoInfo& S)
{
    // Expecting a trailer first lets a buffer begin with one. In DecodeIsoPacket a header is
    // accepted at this point as well.
    S.Next = fwIsEndBuf;
    S.DataLen = 0;
    S.actData = 0;
    S.xferStatus = TIR_TRAILER();
    S.pos5x = 0;
    S.ulPrev = 0;
    S.TSCnt = 0;
    S.FirstTS = 0;
    S.LastTS = 0;
    S.SensorFreq = 0;
    S.RecordLen = 0;
    S.SamplingRate = 48000;
    S.IsLeftRight = false;
}

TFWAVState DecodeIsoQuadlet(const uint32_t* P, const uint32_t* End, TFWIsoInfo& S, int32_t& Sample, double& Time)
{
    if (!P || P >= End)
        return fwIsInvalidData;
    const uint32_t q = *P;
    const TFWAVState entry = S.Next;
    switch (entry) {
    case fwIsStartBuf:
        return StartPacket(q, S, FWGeneralMaxDataLength);
    case fwIsCIP1:
        S.cip1 = DecodeCIP1(q);
        --S.actData;
        S.Next = fwIsCIP2;
        return fwIsCIP1;
    case fwIsCIP2: {
        S.cip2 = DecodeCIP2(q);
        --S.actData;
        uint32_t q2 = 0;
        // The next quadlet is a time stamp and the one after it the first data quadlet, so the
        // marker there tells which stream the packet begins with. Without a readable marker the
        // choice falls back on the last data quadlet: after 0x55 an interleaved stream continues
        // with 0x54.
        const bool has2 = Ahead(P, End, 2, q2);
        if (S.IsLeftRight && has2 && IsByteAt(q2, S.pos5x, 0x54))
            S.Next = fwIsTimeStamp54;
        else if (has2 && IsByteAt(q2, S.pos5x, 0x55))
            S.Next = fwIsTimeStamp55;
        else
            S.Next = (S.IsLeftRight && IsByteAt(S.ulPrev, S.pos5x, 0x55)) ? fwIsTimeStamp54 : fwIsTimeStamp55;
        // A packet with nothing behind its CIP quadlets has no stamp to wait for, so this
        // overrides the choice above.
        if (S.actData <= 0)
            S.Next = fwIsEndBuf;
        return fwIsCIP2;
    }
    case fwIsTimeStamp55:
    case fwIsTimeStamp54:
        Time = CycleTimeToSeconds(q);
        --S.actData;
        // Stamps of the second interleaved stream skip IntervalCheck; counting them too would
        // distort the mean interval of the first.
        if (S.IsLeftRight && entry == fwIsTimeStamp54) {
            S.Next = fwIsData54;
            return entry;
        }
        S.Next = fwIsData55;
        return IntervalCheck(S, q) ? fwTimeDiscontinuity : entry;
    case fwIsData55:
    case fwIsData54: {
        TFWAVState result = entry;
        if (S.ulPrev == 0) {
            // The first data quadlet of a stream only primes the previous one.
            result = fwIsInvalidData;
        } else {
            uint32_t v;
            // The sample is the three bytes between the previous marker and this one, so lanes 2
            // to 4 need ulPrev. For lane 2, ulPrev 0x00005512 and q 0x34565578 give 0x12 << 16 |
            // 0x3456 = 0x123456. An invalid lane is reset to 0 and read like lane 1.
            switch (S.pos5x) {
            case 1: v = q >> 8; break;
            case 2: v = ((S.ulPrev & 0xFFu) << 16) | (q >> 16); break;
            case 3: v = ((S.ulPrev & 0xFFFFu) << 8) | (q >> 24); break;
            case 4: v = S.ulPrev & 0xFFFFFFu; break;
            default:
                S.pos5x = 0;
                v = q >> 8;
                break;
            }
            Sample = SignExtend24(v);
        }
        S.ulPrev = q;
        --S.actData;
        S.Next = (entry == fwIsData55 && S.IsLeftRight) ? fwIsTimeStamp54 : fwIsTimeStamp55;
        if (S.actData <= 0)
            S.Next = fwIsEndBuf;
        return result;
    }
    case fwIsEndBuf:
        S.Next = fwIsStartBuf;
        // Bit 4, DEAD in the trailer, may have either value; the other low 15 bits must match.
        // Next is set beforehand, so the decoder looks for a header after a mismatch too.
        if ((q & 0xFFEFu) == 0x0084u) {
            S.xferStatus = DecodeIRTrailer(q);
            return fwIsEndBuf;
        }
        return fwIsInvalidData;
    default:
        S.Next = fwIsInvalidData;
        return fwIsInvalidData;
    }
}

void SyncIsoMarkers(const uint32_t* Buffer, int32_t Count, TFWIsoInfo& S)
{
    S.Next = fwIsEndBuf;
    S.ulPrev = 0;
    S.pos5x = 0;
    if (!Buffer || Count <= 0)
        return;
    const uint32_t* end = Buffer + Count;
    const int32_t n = Count < 100 ? Count : 100;
    bool found = false;
    // IsLeftRight is cleared at the start of each round, yet the result survives because the loop
    // condition ends the search before another round begins. An unconfirmed lane stays in pos5x
    // while the search continues.
    for (int32_t i = 0; i < n && !(found && S.pos5x != 0); ++i) {
        S.IsLeftRight = false;
        int32_t sample = 0;
        double time = 0;
        const uint32_t* p = Buffer + i;
        if (DecodeIsoQuadlet(p, end, S, sample, time) != fwIsCIP2)
            continue;
        uint32_t q2 = 0, q4 = 0, q6 = 0;
        // Behind a second CIP quadlet stamps and data alternate, so offsets 2, 4 and 6 are the
        // first three data quadlets.
        const bool h2 = Ahead(p, end, 2, q2), h4 = Ahead(p, end, 4, q4), h6 = Ahead(p, end, 6, q6);
        if (!h2)
            continue;
        int32_t n55 = 0, n54 = 0;
        const int32_t l55 = FindByteInQuadlet(0x55, q2, n55);
        const int32_t l54 = FindByteInQuadlet(0x54, q2, n54);
        // Two equal bytes would leave the lane ambiguous, so exactly one is required. Confirmation
        // looks at offset 6 because offset 4 holds the other marker in an interleaved stream,
        // while offset 6 repeats the first in both kinds.
        if (n55 == 1) {
            S.pos5x = l55;
            found = h6 && IsByteAt(q6, l55, 0x55);
            S.IsLeftRight = h4 && h6 && IsByteAt(q4, l55, 0x54) && IsByteAt(q6, l55, 0x55);
        } else if (n55 == 0 && n54 == 1) {
            S.pos5x = l54;
            found = h6 && IsByteAt(q6, l54, 0x54);
            S.IsLeftRight = h4 && h6 && IsByteAt(q4, l54, 0x55) && IsByteAt(q6, l54, 0x54);
        }
    }
}

TFWAVState DecodeIsoPacket(const uint32_t* P, const uint32_t* End, TFWIsoInfo& S, int32_t& Sample, double& Time)
{
    if (!P || P >= End)
        return fwIsInvalidData;
    const uint32_t q = *P;
    switch (S.Next) {
    case fwIsStartBuf:
        return StartPacket(q, S, FWUnitMaxDataLength);
    case fwIsCIP1:
        S.cip1 = DecodeCIP1(q);
        --S.actData;
        S.Next = fwIsCIP2;
        return fwIsCIP1;
    case fwIsCIP2:
        S.cip2 = DecodeCIP2(q);
        --S.actData;
        S.Next = S.actData <= 0 ? fwIsEndBuf : fwIsTimeStamp;
        return fwIsCIP2;
    case fwIsEndBuf:
        // Only the low byte is compared here, again without bit 4. A zero low half also counts as
        // a trailer, which lets a single zero word pass.
        if ((q & 0xEFu) == 0x84u || (q & 0xFFFFu) == 0) {
            S.xferStatus = DecodeIRTrailer(q);
            S.Next = fwIsStartBuf;
            return fwIsEndBuf;
        }
        // A header in place of the trailer starts the next packet at once.
        if (IsPacketHeader(q))
            return StartPacket(q, S, FWUnitMaxDataLength);
        S.Next = fwIsStartBuf;
        return fwIsInvalidData;
    case fwIsTimeStamp:
        Time = CycleTimeToSeconds(q);
        --S.actData;
        S.Next = fwIsChData;
        return IntervalCheck(S, q) ? fwTimeDiscontinuity : fwIsTimeStamp;
    case fwIsChData: {
        // Set in advance so that the refusal of a bad channel byte below leaves the state invalid;
        // later calls then end in the default branch.
        S.Next = fwIsInvalidData;
        if (S.ulPrev == 0) {
            S.ulPrev = q;
            --S.actData;
            if (S.actData <= 0)
                S.Next = fwIsEndBuf;
            return fwIsInvalidData;
        }
        // Channels 1 to 4 only: a channel byte 0 or above 4 is invalid data
        // (the stream stays invalid).
        const uint32_t ch = q >> 24;
        if (ch == 0 || ch > 4)
            return fwIsInvalidData;
        S.Channel = int32_t(ch);
        Sample = SignExtend24(q & 0xFFFFFFu);
        S.ulPrev = q;
        --S.actData;
        // The end of the payload takes precedence over the channel order. Otherwise channel 4
        // closes the group and a new stamp must follow.
        if (S.actData <= 0)
            S.Next = fwIsEndBuf;
        else
            S.Next = ch == 4 ? fwIsTimeStamp : fwIsChData;
        // The channel byte counts from 1, callers index from 0.
        S.Channel -= 1;
        return fwIsChData;
    }
    default:
        S.Next = fwIsInvalidData;
        return fwIsInvalidData;
    }
}

bool DetectTriggerFW(TFWTriggerState& T, int c, int64_t v, int64_t Level, int64_t h)
{
    if (c < 0 || c > 3)
        return false;
    // Armed reflects earlier samples only, so one sample cannot arm and fire. With Level 0 and h
    // 100000, -150000 sets Below, then 150000 sets Above and fires; a following 150000 does not,
    // as Above is already set. A jump to 250000 clears Below and gives no trigger. Firing again
    // takes a sample below -200000, which clears Above.
    T.Armed[c] = T.Below[c] && !T.Above[c];
    if (v < Level - 2 * h)
        T.Above[c] = false;
    if (v > Level + 2 * h)
        T.Below[c] = false;
    T.Below[c] = T.Below[c] || v < Level - h;
    T.Above[c] = T.Above[c] || v > Level + h;
    return T.Armed[c] && T.Below[c] && T.Above[c] && v > Level;
}

bool ExtractFWRawData(TFWRawData* RawData, double Level, TChannelDataArray& ExtData, std::vector<int32_t>& Counts)
{
    // 1.
    if (!RawData || RawData->NrOfElements() <= 0)
        return false;
    try {
        const int32_t n = RawData->NrOfElements();
        const uint32_t* w = RawData->Data();
        const uint32_t* end = w + n;
        // 2.
        if (ExtData.size() < 4)
            ExtData.resize(4);
        // Existing entries keep their numbers: Counts adds up over calls, whereas the local count
        // starts at 0 and gives the write position.
        if (Counts.size() < 4)
            Counts.resize(4, 0);
        const double trg = RawData->Params.TrgLevel;
        // Limited before the cast, because converting a double outside the int32_t range is
        // undefined; NaN and infinity become 0.
        const int32_t trgLevel = std::isfinite(trg) ? int32_t(std::fmax(std::fmin(Round(trg), 2147483647.0), -2147483648.0)) : 0;
        std::vector<int32_t> count(ExtData.size(), 0);
        for (auto& ch : ExtData) {
            if (!ch)
                ch = std::make_unique<TChannelData>(n);
            ch->Min = 2147483647;
            ch->Max = -2147483647;
            ch->TrgPos = 0;
            ch->StartTime = -1.0;
            ch->DeltaX = 1.0L / 48000;
            ch->DeltaY = 1.0L;
            ch->XOffset = 0;
            ch->YOffset = 0;
            ch->TrgLevel = trgLevel;
            ch->NrOfValids = 0;
        }
        TFWIsoInfo s;
        InitIsoParseState(s);
        s.Next = fwIsEndBuf;
        s.FirstTS = 0;
        s.TSCnt = 0;
        // With 0 here DecodeIsoPacket would answer the first sample with fwIsInvalidData, which
        // ends the loop below.
        s.ulPrev = 1;  // no priming
        TFWTriggerState t;
        const int64_t level = std::isfinite(Level) ? Round(Level) : 0;
        bool ended = false;
        // 3.
        for (int32_t i = 0; i < n; ++i) {
            // Runs of two or more zero words are skipped whatever the decoder expects next. A run
            // reaching the end of the block counts as an early end; a single zero goes to the
            // decoder.
            if (w[i] == 0 && i + 1 < n && w[i + 1] == 0) {
                while (i < n && w[i] == 0)
                    ++i;
                if (i >= n) {
                    ended = true;
                    break;
                }
            }
            int32_t sample = 0;
            double time = 0;
            const TFWAVState r = DecodeIsoPacket(w + i, end, s, sample, time);
            if (r == fwIsTimeStamp) {
                // IntervalCheck has already run with LastTS 0 and left only the ticks within the
                // second. Both are set to the full tick count, so their difference starts at 0.
                if (s.FirstTS == 0) {
                    s.FirstTS = CycleTimeToTicks(w[i]);
                    s.LastTS = s.FirstTS;
                }
                if (ExtData[0]->StartTime == -1.0)
                    ExtData[0]->StartTime = CombineTimeStamp(time, RawData->FWTimeStamp);
                // The mean interval exists from the third stamp on.
                if (s.FirstTS > 0 && s.TSCnt > 2 && std::fabs(s.SensorFreq - kExpectedInterval) > 5)
                    ended = true;
            } else if (r == fwIsChData) {
                const int c = s.Channel;
                if (c < 0 || c >= int(ExtData.size()))
                    continue;
                TChannelData& ch = *ExtData[size_t(c)];
                // TrgPos counts from 1 and is taken before count advances, so it names this very
                // sample. A later trigger in the block overwrites it.
                if (DetectTriggerFW(t, c, sample, level, kTriggerHysteresis))
                    ch.TrgPos = count[size_t(c)] + 1;
                ch.SetValue(count[size_t(c)] + 1, sample);
                ++count[size_t(c)];
                ++Counts[size_t(c)];
            } else if (r == fwIsInvalidData || r == fwTimeDiscontinuity) {
                // What was decoded before this quadlet stays in the channels.
                ended = true;
                const QString line = Format(QStringLiteral("Discontinuity, Invalid Data %d\r\n"), i);
                if (ProgramLog)
                    ProgramLog->WriteLog(line);
                DebugOut(line, true);
                break;
            }
        }
        // 4.
        if (!ended && s.SensorFreq != 0) {
            const double rate = FWCycleTicksPerSecond / s.SensorFreq;
            if (rate != 0)
                for (auto& ch : ExtData)
                    ch->DeltaX = 1.0L / rate;
        }
        return ended;
    } catch (...) {
        return false;
    }
}
