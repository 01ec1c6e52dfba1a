#pragma once
// Sample containers of the measurement engine.
//
// TChannelData   one channel of raw ADC samples (32-bit integers) with the
//                scaling to physical values, the extremes and the trigger
//                parameters of the oscilloscope views; it is its own lock.
// TUIData        the four raw channels of one measurement (reference, test,
//                mains, amplifier); its own lock.
// TDoubleData    a sampled signal as doubles: step, offset, range, trigger
//                detector with hysteresis, interpolation, copies, insertion,
//                deletion and a rolling append. No lock.
// TUIDoubleData  the four double arrays of one measurement (U, I, mains,
//                amplifier); its own lock.
//
// Sample positions count from 1. The classes that are locks offer Acquire /
// Release and satisfy the standard Lockable requirements, so
//     std::lock_guard guard(*Channel);
// holds one for a scope. The lock is recursive. The operations themselves
// take no lock: whoever shares an object between threads holds its lock
// around filling and reading it.
//
// Every access stays inside the buffer: a write outside 1..NrOfValues is
// dropped, a read outside gives 0, and new buffers are zeroed.
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The larger of two 32-bit signed integers.
int32_t IntMax(int32_t a, int32_t b);

// Largest sample count a channel file may announce; a larger (or negative)
// count is taken as a damaged file.
constexpr int32_t MaxFileSampleCount = 16 * 1024 * 1024;

// Base of the sample containers that are their own lock.
class TSampleLock {
public:
    TSampleLock() = default;
    TSampleLock(const TSampleLock&) = delete;
    TSampleLock& operator=(const TSampleLock&) = delete;
    virtual ~TSampleLock() = default;

    void Acquire() const { FLock.lock(); }
    void Release() const { FLock.unlock(); }
    // Lockable, for std::lock_guard / std::unique_lock / std::scoped_lock.
    void lock() const { FLock.lock(); }
    void unlock() const { FLock.unlock(); }
    bool try_lock() const { return FLock.try_lock(); }

private:
    mutable std::recursive_mutex FLock;
};

// ---------------------------------------------------------------------------
// One channel of raw ADC samples.
class TChannelData : public TSampleLock {
public:
    explicit TChannelData(int32_t ANrOfValues);
    ~TChannelData() override = default;

    int32_t NrOfValues = 0;     // capacity (sample slots)
    int32_t NrOfValids = 0;     // index of the last sample written, 0 = empty
    long double DeltaX = 1.0L;  // x step per sample (seconds for time signals)
    long double XOffset = 0;    // x offset in samples
    long double DeltaY = 1.0L;  // y scale per ADC step
    long double YOffset = 0;    // ADC value that maps to YZero
    long double YZero = 0;      // y value at YOffset
    int32_t Min = 2147483647;   // smallest sample since the last reset
    int32_t Max = -2147483647;  // largest sample since the last reset
    std::vector<int32_t> Values; // slot ii is Values[ii - 1]; size NrOfValues
    double StartTime = 0;       // time stamp of the block the samples come from
    bool TrgHgh = false;
    bool TrgLow = false;
    bool TrgRiseEdge = false;
    int32_t TrgPos = 0;         // sample of the trigger point, 0 = none
    int32_t TrgLevel = 0;       // trigger level in ADC steps

    // Grows the buffer (samples are lost, new slots zeroed); never shrinks.
    void SetNrOfValues(int32_t ANrOfValues);
    // Valid count, scaling, offsets and start time to 0, extremes reset.
    void ResetValues();
    void ResetTriggerParams();
    // Stores a sample, tracks Min/Max and makes ii the last valid index.
    // An index outside 1..NrOfValues is ignored.
    void SetValue(int32_t ii, int32_t AValue);
    int32_t GetValue(int32_t ii) const;
    long double GetXDiff(int32_t ii, long double iStart) const;
    long double GetX(int32_t ii) const;
    long double GetY(int32_t ii) const;

    void Assign(const TChannelData& ASource);
    // Copies the source samples APos..min(ASize, capacity, valid count) to
    // slots 1..n; the parameters are copied unchanged.
    void AssignSized(const TChannelData& ASource, int32_t APos, int32_t ASize);
    // Reads comma-terminated integers into slots iStart.. (see the .cpp).
    // A token that is not an integer raises EConvertError.
    bool SetValues(int32_t iStart, int32_t iEnd, const QString& AString);

    // The two-line parameter block of the channel text files. Writing raises
    // EInOutError when the device refuses the data; reading raises
    // EConvertError for a sample count beyond MaxFileSampleCount.
    void WriteParToASCIIFile(QIODevice& AFile) const;
    void ReadParFromASCIIFile(QIODevice& AFile);

    // Splits the first comma-separated field off BasicString.
    static bool ParseString(QString& BasicString, QString& FoundString);

private:
    void StoreValue(int32_t ii, int32_t AValue);
};

using TChannelDataArray = std::vector<std::unique_ptr<TChannelData>>;

// ---------------------------------------------------------------------------
// The four raw channels of one measurement.
class TUIData : public TSampleLock {
public:
    explicit TUIData(int32_t ANrOfValues);
    ~TUIData() override = default;

    std::unique_ptr<TChannelData> ChRef;   // reference input
    std::unique_ptr<TChannelData> ChTest;  // test input
    std::unique_ptr<TChannelData> ChMains; // mains reference
    std::unique_ptr<TChannelData> ChAmp;   // power-amplifier current

    void Assign(const TUIData& ASource);
    void AssignSized(const TUIData& ASource, int32_t APos, int32_t ASize);
    void AssignValids(const TUIData& ASource, int32_t APos, int32_t ASize);
    int32_t GetNrOfValues() const;
    int32_t GetNrOfValids() const;
    long double GetDeltaX() const;

    // The raw-data text file of the reference and test channels. Writing
    // raises EInOutError when the file cannot be created or written; reading
    // raises EInOutError when it cannot be opened and EConvertError for a
    // sample field that is not an integer or a damaged sample count.
    void WriteDataToASCIIFile(const QString& AnOutFileName) const;
    void ReadDataFromASCIIFile(const QString& AnOutFileName);
};

// ---------------------------------------------------------------------------
// A sampled signal as doubles.
class TDoubleData {
public:
    explicit TDoubleData(int32_t ANrOfValues = 0, bool NullValues = true);
    TDoubleData(const TDoubleData&) = delete;
    TDoubleData& operator=(const TDoubleData&) = delete;
    virtual ~TDoubleData() = default;

    // The named constructors.
    static std::unique_ptr<TDoubleData> CreateSimilarArray(const TDoubleData& AnArray);
    static std::unique_ptr<TDoubleData> CreateReducedCopy(const TDoubleData& AnArray,
                                                          int32_t iStart, int32_t iEnd);
    static std::unique_ptr<TDoubleData> CreateCopyOfChData(const TChannelData& AChData,
                                                           int32_t iStart, int32_t iEnd);

    int32_t OriNrOfValues = 0; // the count last requested from SetNrOfValues
    int32_t NrOfValues = 0;    // allocated slots: request * 15 div 10
    int32_t NrOfValids = 0;    // valid samples from slot 1
    double DeltaX = 0;
    double XOffset = 0;
    long double Min = 0;       // copied from the source, not tracked
    long double Max = 0;
    double RecordTime = 0;
    double Hysterese = 1;
    int32_t TrgPos = 0;
    double TrgLevel = 0;
    bool TrgHgh = false;
    bool TrgLow = false;
    bool TrgRiseEdge = false;
    std::vector<double> Values; // slot ii is Values[ii - 1]; size NrOfValues

    // Slot 1 (the buffer start) for loops over many samples.
    double* Data() { return Values.data(); }
    const double* Data() const { return Values.data(); }

    void SetNrOfValues(int32_t ANrOfValues);
    void SetValuesNull();
    void ResetValues();
    // Slot access, no bookkeeping; outside 1..NrOfValues ignored / 0.
    void SetValue(int32_t ii, double AValue);
    double GetValue(int32_t ii) const;
    double GetXDiff(int32_t ii, double iStart) const;
    double GetX(int32_t ii) const;
    double GetY(int32_t ii) const;
    double GetInterpolation(double ii) const;
    double GetYAtX(double iStart, double xx, bool& ok) const;
    void GetYMinYMax(double& YMax, double& YMin) const;

    void Assign(const TDoubleData& AnArray);
    void AssignSized(const TDoubleData& AnArray, int32_t iStart, int32_t iEnd, bool WithData);
    void AssignSized(const TChannelData& AnArray, int32_t iStart, int32_t iEnd, bool WithData);
    void InsertData(int32_t pos, const TDoubleData& Source, int32_t iStart, int32_t iEnd);
    // Raises std::out_of_range "TDoubleData.DeleteData out of bounds".
    void DeleteData(int32_t pos, int32_t iSize);
    void Append(const TDoubleData& AnArray);

    void ResetTriggerParams(double AHysterese);
    bool SetTrgLevel(int32_t ii, double d);

    void WriteParToASCIIFile(QIODevice& AFile) const;
    void WriteDataToASCIIFile(const QString& AnOutFileName) const;

private:
    void Reallocate(int32_t ANrOfValues);
};

// ---------------------------------------------------------------------------
// The four double arrays of one measurement.
class TUIDoubleData : public TSampleLock {
public:
    explicit TUIDoubleData(int32_t ANrOfValues = 0, bool NullValues = true);
    ~TUIDoubleData() override = default;

    static std::unique_ptr<TUIDoubleData> CreateCopyOfUIData(const TUIDoubleData* UIData);
    static std::unique_ptr<TUIDoubleData> CreateCopyOfUIChDataSized(const TUIData* UIData,
                                                                    int32_t iStart, int32_t iEnd);
    static std::unique_ptr<TUIDoubleData> CreateCopyOfUIChData(const TUIData* UIChData);

    std::unique_ptr<TDoubleData> UData;     // reference or voltage
    std::unique_ptr<TDoubleData> IData;     // test or current
    std::unique_ptr<TDoubleData> AmpData;   // power-amplifier current
    std::unique_ptr<TDoubleData> MainsData; // mains or noise

    void Assign(const TUIDoubleData* UIData);
    void AssignSized(const TUIDoubleData* UIData, int32_t iStart, int32_t iEnd);
    void AssignSized(const TUIData* UIData, int32_t iStart, int32_t iEnd);
    int32_t GetNrOfValues() const;
    int32_t GetNrOfValids() const;
    double GetDeltaX() const;

    // The raw-data export ("Save Raw Data"); raises EInOutError when the
    // file cannot be created or written.
    void WriteDataToASCIIFile(const QString& AnOutFileName) const;
};
