/*
 * Converts the Ethernet unit's sample frames between wire and host form, and implements the
 * raw-data block with its word array and lock. DecodeETHFrame and ConvertETHFrame both pass each
 * sample through Sample24, one from a byte payload, the other in place. The block's methods resize
 * through SetNrOfElements, which also clears, so words are filled in after sizing. The data
 * methods do not take the lock themselves; threads that share a block hold it around them.
 */
#include "links/IF1394.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

inline uint32_t BigEndianWord(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint32_t ByteSwap(uint32_t v)
{
    return __builtin_bswap32(v);
}

inline int32_t Sample24(uint32_t v)
{
    v &= 0x00FFFFFFu;
    // Bit 23 is the sign: 0x00FFFFFF becomes 0xFFFFFFFF, that is -1, while 0x007FFFFF stays
    // 8388607.
    if (v & 0x00800000u)
        v |= 0xFF000000u;
    return int32_t(v);
}

}  // namespace

void ConvertETHFrame(TETHFrameBuf& Frame)
{
    // The words arrived in network byte order.
    Frame.Index = ntohl(Frame.Index) & 0x00FFFFFFu;
    for (int32_t& s : Frame.data)
        s = Sample24(ntohl(uint32_t(s)));
}

void DecodeETHFrame(const uint8_t* Payload, TETHFrameBuf& Frame)
{
    Frame.Index = BigEndianWord(Payload) & 0x00FFFFFFu;
    const uint8_t* p = Payload + 4;
    for (int i = 0; i < ETHWordsPerFrame; ++i, p += 4)
        Frame.data[i] = Sample24(BigEndianWord(p));
}

void EncodeETHFrame(uint32_t Index, const int32_t* Samples, uint8_t* Out)
{
    auto put = [](uint8_t* p, uint32_t v) {
        p[0] = uint8_t(v >> 24);
        p[1] = uint8_t(v >> 16);
        p[2] = uint8_t(v >> 8);
        p[3] = uint8_t(v);
    };
    put(Out, Index & 0x00FFFFFFu);
    for (int i = 0; i < ETHWordsPerFrame; ++i)
        put(Out + 4 + 4 * i, uint32_t(Samples[i]) & 0x00FFFFFFu);
}

// ---------------------------------------------------------------------------

TFWRawData::TFWRawData(int32_t AChannel, int32_t ANrOfElements)
{
    SetNrOfElements(ANrOfElements);
    Channel = AChannel;
    Clear();
}

void TFWRawData::SetNrOfElements(int32_t Value)
{
    const size_t n = Value > 0 ? size_t(Value) : 0;
    if (n != FData.size()) {
        // Swapping with an empty vector frees the old words before the new ones are allocated, so
        // the two never exist side by side.
        std::vector<uint32_t>().swap(FData);
        FData.resize(n);
    }
    Clear();
}

void TFWRawData::AssignRawData(const uint32_t* AData, int32_t NrOfUlongs)
{
    // This clears the words before the copy, so AData must not point into this block's own array;
    // a null AData leaves zeros.
    SetNrOfElements(NrOfUlongs);
    if (AData && !FData.empty())
        std::memcpy(FData.data(), AData, FData.size() * sizeof(uint32_t));
}

void TFWRawData::Assign(const TFWRawData& AData)
{
    if (&AData == this)
        return;
    Channel = AData.Channel;
    FWTimeStamp = AData.FWTimeStamp;
    AssignRawData(AData.Data(), AData.NrOfElements());
}

void TFWRawData::Clear()
{
    std::fill(FData.begin(), FData.end(), 0u);
}

TChsArray TFWRawData::GetChsArray()
{
    return TChsArray{FData.data()};
}

void TFWRawData::SwapAllBytes()
{
    for (uint32_t& w : FData)
        w = ByteSwap(w);
}

void TFWRawData::Lock() const
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> l(FEvLock);
    if (FDepth > 0 && FOwner == me) {
        ++FDepth;
        return;
    }
    // The wait gives up FEvLock while it sleeps, so Signal can get in; the predicate guards
    // against spurious wake-ups.
    FEvFree.wait(l, [this] { return FDepth == 0; });
    FOwner = me;
    FDepth = 1;
}

bool TFWRawData::try_lock() const
{
    const std::thread::id me = std::this_thread::get_id();
    std::lock_guard<std::mutex> l(FEvLock);
    if (FDepth > 0 && FOwner != me)
        return false;
    FOwner = me;
    ++FDepth;
    return true;
}

void TFWRawData::Signal() const
{
    bool freed = false;
    {
        std::lock_guard<std::mutex> l(FEvLock);
        if (FDepth == 0 || FOwner != std::this_thread::get_id())
            return;
        if (--FDepth == 0) {
            FOwner = std::thread::id();
            freed = true;
        }
    }
    // One wake-up is enough, since only one waiter can take the freed block.
    if (freed)
        FEvFree.notify_one();
}

bool TFWRawData::IsLockedByMe() const
{
    std::lock_guard<std::mutex> l(FEvLock);
    return FDepth > 0 && FOwner == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------

void TETHRawData::Assign(const TETHFrameBufAr& AFrameBufAr)
{
    if (FETHBuf.size() != AFrameBufAr.size())
        FETHBuf.resize(AFrameBufAr.size());
    if (!AFrameBufAr.empty())
        std::memcpy(FETHBuf.data(), AFrameBufAr.data(), AFrameBufAr.size() * sizeof(TETHFrameBuf));
}

double CombineTimeStamp(double Seconds, long double FWTimeStamp)
{
    if (!std::isfinite(double(FWTimeStamp)) || std::fabs(double(FWTimeStamp)) > 9e15)
        return Seconds;
    double r = Seconds + double(std::trunc(FWTimeStamp));
    // With FWTimeStamp 100.25, Seconds 0.1 gives r = 100.1, which is not below 100.05, so the
    // result is 99.1; Seconds 0 gives 100 and stays.
    if (FWTimeStamp > 0 && double(FWTimeStamp) - 0.2 <= r)
        r -= 1;
    return r;
}
