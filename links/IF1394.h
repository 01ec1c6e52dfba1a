#pragma once
// Raw-data blocks of the measuring unit.
//
// TFWRawData     one raw-data block: a word array, the channel parameters of
//                the FireWire extraction and the block's lock.
// TETHRawData    the Ethernet form: the block's sample frames.
// TETHFrameBuf   one sample frame of the Ethernet unit after conversion.
//
// The block's lock (Lock / Signal) is a recursive lock that belongs to the
// thread that took it. It is free when the block is created, so no taker
// can wait for ever on a block whose creator never released it; Signal from
// a thread that does not hold the lock changes nothing. TRawDataLock holds
// it for a scope.
#include <QByteArray>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// --- sample frames -------------------------------------------------------------

constexpr int ETHFrameSize = 1028;          // UDP payload of one frame, bytes
constexpr int ETHSampleSetsPerFrame = 64;   // sample sets per frame
constexpr int ETHChannelsPerSet = 4;        // reference, test, line, power amplifier
constexpr int ETHWordsPerFrame = ETHSampleSetsPerFrame * ETHChannelsPerSet;  // 256
constexpr double ETHSampleRate = 48828.125; // samples per second and channel

// One frame: the frame index and 64 sample sets of 4 channels. Received in
// network byte order; after ConvertETHFrame in host order, the index masked
// to 24 bits and every sample sign-extended from 24 bits.
struct TETHFrameBuf {
    uint32_t Index = 0;
    int32_t data[ETHWordsPerFrame] = {};
};
static_assert(sizeof(TETHFrameBuf) == ETHFrameSize, "a frame is 1028 bytes");
using TETHFrameBufAr = std::vector<TETHFrameBuf>;

// Converts a received frame in place (the words as they arrived).
void ConvertETHFrame(TETHFrameBuf& Frame);
// Copies a 1028-byte payload into Frame and converts it.
void DecodeETHFrame(const uint8_t* Payload, TETHFrameBuf& Frame);
// The received form of a frame (network byte order, 24-bit fields): the
// inverse of DecodeETHFrame for indices below 2^24 and samples in the 24-bit
// range. Out must hold ETHFrameSize bytes.
void EncodeETHFrame(uint32_t Index, const int32_t* Samples, uint8_t* Out);

// --- time stamps -------------------------------------------------------------------

// A time stamp of the sample stream: Seconds (the cycle timer's seconds with
// their fraction) on the block's time base FWTimeStamp: Seconds +
// Trunc(FWTimeStamp), one second less when FWTimeStamp > 0 and
// FWTimeStamp - 0.2 is not greater than that sum.
double CombineTimeStamp(double Seconds, long double FWTimeStamp);

// --- raw-data blocks ---------------------------------------------------------------

// Channel parameters of the FireWire extraction.
struct TChParams {
    int32_t Channel = 0;
    double SamplingRate = 0;
    double CalcSampRate = 0;
    double DeltaFreq = 0;
    double Freq = 0;
    int32_t FunctionId = 0;
    double Amplitude = 0;
    double Phi = 0;
    double Noise = 0;
    double Offset = 0;
    uint32_t PreTrigger = 0;
    double TrgLevel = 0;
    uint32_t TrgPos = 0;
    uint32_t prevSample = 0;
    double MinVal = 0;
    double MaxVal = 0;
    double dT = 0;
    double dTIdx = 0;
    double FWCalcClockRate = 0;
    double actTime = 0;
    int32_t RecordTime = 0;
    uint32_t DataDiscontinuity = 0;
};

// Pointers to the word arrays of the channels.
using TChsArray = std::vector<uint32_t*>;

class TFWRawData {
public:
    TFWRawData(int32_t AChannel, int32_t ANrOfElements);
    virtual ~TFWRawData() = default;
    TFWRawData(const TFWRawData&) = delete;
    TFWRawData& operator=(const TFWRawData&) = delete;

    const uint32_t* Data() const { return FData.data(); }
    uint32_t* GetData() { return FData.data(); }
    int32_t NrOfElements() const { return int32_t(FData.size()); }
    // Reallocates when the count differs (a negative count means none) and
    // clears every word in any case.
    void SetNrOfElements(int32_t Value);
    // NrOfElements := NrOfUlongs, then copies that many words.
    void AssignRawData(const uint32_t* AData, int32_t NrOfUlongs);
    // Channel, time stamp and words; Params stay as they are.
    void Assign(const TFWRawData& AData);
    void Clear();
    TChsArray GetChsArray();
    void SwapAllBytes();

    // The block's lock: Lock waits without time-out, Signal releases.
    void Lock() const;
    void Signal() const;
    // Lockable, for std::lock_guard and friends.
    void lock() const { Lock(); }
    void unlock() const { Signal(); }
    bool try_lock() const;
    // True when the calling thread holds the lock.
    bool IsLockedByMe() const;

    TChParams Params;
    long double FWTimeStamp = 0;
    int32_t Channel = 0;

protected:
    std::vector<uint32_t> FData;

private:
    mutable std::mutex FEvLock;
    mutable std::condition_variable FEvFree;
    mutable std::thread::id FOwner;
    mutable int FDepth = 0;
};

class TETHRawData : public TFWRawData {
public:
    TETHRawData(int32_t AChannel, int32_t ANrOfElements) : TFWRawData(AChannel, ANrOfElements) {}
    // The frames of a complete block; the buffer is resized only when the
    // length differs, so the steady state allocates nothing.
    void Assign(const TETHFrameBufAr& AFrameBufAr);
    using TFWRawData::Assign;
    const TETHFrameBufAr& Frames() const { return FETHBuf; }

private:
    TETHFrameBufAr FETHBuf;
};

// Holds a block's lock for a scope.
class TRawDataLock {
public:
    explicit TRawDataLock(const TFWRawData& ARawData) : FRawData(ARawData) { FRawData.Lock(); }
    ~TRawDataLock() { FRawData.Signal(); }
    TRawDataLock(const TRawDataLock&) = delete;
    TRawDataLock& operator=(const TRawDataLock&) = delete;

private:
    const TFWRawData& FRawData;
};
