// Double sample arrays and the double pair.
#include "core/Format.h"
#include "core/KQDData.h"
#include "core/KQDDataFiles.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

// ---------------------------------------------------------------------------
// TDoubleData

TDoubleData::TDoubleData(int32_t ANrOfValues, bool NullValues)
{
    // ResetValues runs first because SetNrOfValues compares the request with the current capacity
    // and leaves the valid count alone. With the default request of 0 no buffer is allocated.
    ResetValues();
    TrgPos = 0;
    TrgLevel = 0;
    SetNrOfValues(ANrOfValues);
    if (NullValues) {
        SetValuesNull();
        ResetTriggerParams(0);
    }
}

std::unique_ptr<TDoubleData> TDoubleData::CreateSimilarArray(const TDoubleData& AnArray)
{
    auto result = std::make_unique<TDoubleData>(0, true);
    result->Assign(AnArray);
    return result;
}

std::unique_ptr<TDoubleData> TDoubleData::CreateReducedCopy(const TDoubleData& AnArray,
                                                            int32_t iStart, int32_t iEnd)
{
    auto result = std::make_unique<TDoubleData>(0, true);
    result->AssignSized(AnArray, iStart, iEnd, true);
    return result;
}

// Copies the physical values, already scaled by the channel's GetY, rather than the raw ADC steps.
std::unique_ptr<TDoubleData> TDoubleData::CreateCopyOfChData(const TChannelData& AChData,
                                                             int32_t iStart, int32_t iEnd)
{
    auto result = std::make_unique<TDoubleData>(0, true);
    TDoubleData& d = *result;
    // The range ends at the channel's last valid sample, not at its capacity. With 200 valid
    // samples, a request for 11..500 gives e = 200 and n = 190, in a buffer of 285 slots. A start
    // behind the last valid sample gives n = 0, an empty array.
    const int32_t e = std::min(iEnd, AChData.NrOfValids);
    const int32_t n = std::max(0, e - iStart + 1);
    d.SetNrOfValues(n);
    d.NrOfValids = n;
    d.TrgPos = AChData.TrgPos;
    d.TrgLevel = AChData.TrgLevel;
    d.DeltaX = double(AChData.DeltaX);
    d.XOffset = double(AChData.XOffset);
    d.RecordTime = AChData.StartTime;
    d.Min = AChData.Min;
    d.Max = AChData.Max;
    d.SetValuesNull();
    for (int32_t k = 1; k <= n; ++k)
        d.Values[size_t(k - 1)] = double(AChData.GetY(iStart + k - 1));
    return result;
}

// Discards the old samples. Values.size() and NrOfValues must change together, since the bounds
// checks of the other methods test NrOfValues before they index Values.
void TDoubleData::Reallocate(int32_t ANrOfValues)
{
    Values.assign(size_t(std::max(ANrOfValues, 0)), 0.0);
    NrOfValues = std::max(ANrOfValues, 0);
}

void TDoubleData::SetNrOfValues(int32_t ANrOfValues)
{
    // Grows only. A request for 100 allocates 150 slots, and later requests up to 150 change
    // nothing, not even OriNrOfValues. When it does grow, the samples are lost while NrOfValids
    // keeps its old value, so the caller has to save the samples and set the count itself.
    if (ANrOfValues > NrOfValues) {
        OriNrOfValues = ANrOfValues;
        // The product is formed in 64 bits because a large request times 15 would overflow 32
        // bits.
        Reallocate(int32_t(int64_t(ANrOfValues) * 15 / 10));
    }
}

void TDoubleData::SetValuesNull()
{
    std::fill(Values.begin(), Values.end(), 0.0);
}

// Leaves the buffer and its contents in place; with NrOfValids at 0, GetY returns 0 for them.
void TDoubleData::ResetValues()
{
    NrOfValids = 0;
    DeltaX = 0;
    XOffset = 0;
    Min = 0;
    Max = 0;
    RecordTime = 0;
    TrgLevel = 0;
    // Has to follow the reset of Min and Max, from which the hysteresis is derived: with both at 0
    // it becomes 1.
    ResetTriggerParams(0);
}

void TDoubleData::SetValue(int32_t ii, double AValue)
{
    if (ii >= 1 && ii <= NrOfValues)
        Values[size_t(ii - 1)] = AValue;
}

double TDoubleData::GetValue(int32_t ii) const
{
    // Tests the capacity, not the valid count, so slots behind the last valid sample can be read
    // here; GetY returns 0 for those.
    if (ii < 1 || ii > NrOfValues)
        return 0;
    return Values[size_t(ii - 1)];
}

double TDoubleData::GetXDiff(int32_t ii, double iStart) const
{
    if (ii < 1 || ii > NrOfValids)
        return 0;
    return (ii - iStart) * DeltaX;
}

double TDoubleData::GetX(int32_t ii) const
{
    // XOffset counts samples and positions start at 1, so x = 0 lies at position XOffset + 1. With
    // XOffset 2 and DeltaX 0.5, sample 5 has x = (5 - 3) * 0.5 = 1.
    return GetXDiff(ii, XOffset + 1);
}

double TDoubleData::GetY(int32_t ii) const
{
    // NrOfValids is a public field that callers set by hand, so the capacity is tested as well
    // before indexing.
    if (ii < 1 || ii > NrOfValids || ii > NrOfValues)
        return 0;
    return Values[size_t(ii - 1)];
}

double TDoubleData::GetInterpolation(double ii) const
{
    const double t = std::trunc(ii);
    // Compared as a double before the conversion to an integer, which would be undefined for huge
    // values. The negated form also turns away NaN.
    if (!(t >= 1) || t > NrOfValues)
        return 0;
    const int32_t i = int32_t(t);
    const double a = Values[size_t(i - 1)];
    const double frac = ii - t;
    // A position on a sample, or in the last slot with no right neighbour, returns the sample
    // itself. Otherwise the value is linear between neighbours: with 10 in slot 3 and 14 in slot
    // 4, position 3.25 gives 11.
    if (frac <= 1e-12 || i + 1 > NrOfValues)
        return a;
    return a + frac * (Values[size_t(i)] - a);
}

double TDoubleData::GetYAtX(double iStart, double xx, bool& /*ok*/) const
{
    // iStart is the position at which x is 0. With DeltaX 0.5 and iStart 1, x = 1.25 gives p =
    // 3.5, midway between slots 3 and 4. A DeltaX of 0 makes p infinite or NaN, which fails the
    // range test below and returns 0.
    const double p = xx / DeltaX + iStart;
    if (p >= 1 && p <= NrOfValues)
        return GetInterpolation(p);
    return 0;
}

// Mind the argument order: the maximum comes first, contrary to the method name.
void TDoubleData::GetYMinYMax(double& YMax, double& YMin) const
{
    if (NrOfValues < 1) {
        YMax = 0;
        YMin = 0;
        return;
    }
    // Scans the whole buffer, spare slots included, so zeros behind the valid samples take part in
    // the result.
    const auto [mn, mx] = std::minmax_element(Values.begin(), Values.end());
    YMax = *mx;
    YMin = *mn;
}

void TDoubleData::Assign(const TDoubleData& AnArray)
{
    // Without this test ResetValues would clear the source before it is copied.
    if (&AnArray == this)
        return;
    ResetValues();
    SetNrOfValues(AnArray.NrOfValues);
    // Set here too because AssignSized returns before taking any parameters when the source has no
    // valid samples. The trigger flags and the hysteresis are not taken over; they stay as
    // ResetValues left them.
    DeltaX = AnArray.DeltaX;
    TrgPos = AnArray.TrgPos;
    TrgLevel = AnArray.TrgLevel;
    Min = AnArray.Min;
    Max = AnArray.Max;
    RecordTime = AnArray.RecordTime;
    XOffset = AnArray.XOffset;
    AssignSized(AnArray, 1, NrOfValues, true);
}

void TDoubleData::AssignSized(const TDoubleData& AnArray, int32_t iStart, int32_t iEnd,
                              bool WithData)
{
    // An empty source empties this array but leaves its step, offset and other parameters as they
    // were.
    if (AnArray.NrOfValues < 1 || AnArray.NrOfValids < 1) {
        NrOfValids = 0;
        return;
    }
    DeltaX = AnArray.DeltaX;
    XOffset = AnArray.XOffset;
    TrgPos = AnArray.TrgPos;
    TrgLevel = AnArray.TrgLevel;
    Min = AnArray.Min;
    Max = AnArray.Max;
    RecordTime = AnArray.RecordTime;
    // Both ends are clamped to the source's capacity. A source of 150 slots asked for 1..400 gives
    // e = 150, s = 1 and n = 150; an end before the start gives n = 0.
    const int32_t e = std::max(std::min(iEnd, AnArray.NrOfValues), 1);
    const int32_t s = std::min(std::max(iStart, 1), AnArray.NrOfValues);
    const int32_t n = std::max(0, std::min(AnArray.NrOfValues, e - s + 1));
    // Without data just the parameters change; the samples and the valid count stay.
    if (!WithData)
        return;
    const int32_t valids = std::min(AnArray.NrOfValids, n);
    if (&AnArray == this) {
        // Take the samples first: they move to the front of the same buffer.
        std::vector<double> samples(AnArray.Values.begin() + (s - 1),
                                    AnArray.Values.begin() + (s - 1 + n));
        SetNrOfValues(n);
        SetValuesNull();
        NrOfValids = valids;
        std::copy(samples.begin(), samples.end(), Values.begin());
        return;
    }
    SetNrOfValues(n);
    std::copy(AnArray.Values.begin() + (s - 1), AnArray.Values.begin() + (s - 1 + n), Values.begin());
    // Clears what an earlier, longer signal left behind the copied samples, which GetYMinYMax
    // would otherwise still find.
    std::fill(Values.begin() + n, Values.end(), 0.0);
    NrOfValids = valids;
}

void TDoubleData::AssignSized(const TChannelData& AnArray, int32_t iStart, int32_t iEnd,
                              bool WithData)
{
    if (iEnd < iStart || AnArray.NrOfValids < 1) {
        NrOfValids = 0;
        return;
    }
    DeltaX = double(AnArray.DeltaX);
    XOffset = double(AnArray.XOffset);
    Min = AnArray.Min;
    Max = AnArray.Max;
    TrgPos = AnArray.TrgPos;
    TrgLevel = AnArray.TrgLevel;
    RecordTime = AnArray.StartTime;
    const int32_t e = std::max(std::min(iEnd, AnArray.NrOfValues), 1);
    const int32_t s = std::min(std::max(iStart, 1), AnArray.NrOfValues);
    const int32_t n = std::max(0, std::min(AnArray.NrOfValues, e - s + 1));
    // An array that has not been given a size yet is filled even when WithData is false.
    if (!WithData && OriNrOfValues != 0)
        return;
    SetNrOfValues(n);
    NrOfValids = std::min(AnArray.NrOfValids, n);
    // Needed when the buffer did not have to grow, as it then still holds the former samples.
    SetValuesNull();
    for (int32_t k = 1; k <= n; ++k)
        Values[size_t(k - 1)] = double(AnArray.GetY(s + k - 1));
}

void TDoubleData::InsertData(int32_t pos, const TDoubleData& Source, int32_t iStart,
                             int32_t iEnd)
{
    // The insertion point must be an existing valid sample, so this cannot add behind the last
    // one; Append does that.
    if (pos < 1 || pos > NrOfValids || Source.NrOfValids < 1 || iEnd < iStart)
        return;
    const int32_t a = iEnd - iStart + 1;
    // The new samples are collected before the buffer is touched, because Source may be this same
    // array. Positions outside the source's slots come in as 0.
    std::vector<double> inserted(size_t(a), 0.0);
    for (int32_t k = 0; k < a; ++k)
        inserted[size_t(k)] = Source.GetValue(iStart + k);
    if (NrOfValues < NrOfValids + a) {
        // Growing the buffer zeroes it, so the valid samples are set aside and put back.
        std::vector<double> keep(Values.begin(), Values.begin() + NrOfValids);
        SetNrOfValues(NrOfValids + a);
        std::copy(keep.begin(), keep.end(), Values.begin());
    }
    // Copied from the end because the ranges may overlap. With 10 valid samples, inserting 3 at
    // position 4 moves slots 4..10 to 7..13, fills 4..6 and leaves 13 valid.
    std::copy_backward(Values.begin() + (pos - 1), Values.begin() + NrOfValids,
                       Values.begin() + NrOfValids + a);
    std::copy(inserted.begin(), inserted.end(), Values.begin() + (pos - 1));
    NrOfValids += a;
}

// Removes iSize slots from pos on. Valid samples behind the gap move down;
// the valid count drops by the number of valid samples removed.
void TDoubleData::DeleteData(int32_t pos, int32_t iSize)
{
    if (pos < 1 || iSize < 0 || int64_t(pos) + iSize > NrOfValues)
        throw std::out_of_range("TDoubleData.DeleteData out of bounds");
    if (iSize == 0 || pos > NrOfValids)
        return;
    const int32_t gapEnd = pos + iSize; // first slot behind the gap
    // With 10 valid samples, deleting 3 from position 4 moves slots 7..10 to 4..7 and leaves 7
    // valid.
    if (gapEnd <= NrOfValids) {
        std::copy(Values.begin() + (gapEnd - 1), Values.begin() + NrOfValids,
                  Values.begin() + (pos - 1));
        NrOfValids -= iSize;
    } else {
        // The gap reaches past the last valid sample, so nothing has to move: deleting 5 from
        // position 8 out of 10 valid samples leaves 7.
        NrOfValids = pos - 1;
    }
}

// Rolling accumulation: the new samples go behind the valid ones while they
// fit; otherwise the oldest samples drop out so that the buffer holds the
// newest NrOfValues samples from slot 1 on.
void TDoubleData::Append(const TDoubleData& AnArray)
{
    const int32_t m = std::min(AnArray.NrOfValids, AnArray.NrOfValues);
    if (m < 1)
        return;
    if (&AnArray == this) {
        // Its own samples: through a copy, which the steps below may overwrite.
        std::vector<double> added(AnArray.Values.begin(), AnArray.Values.begin() + m);
        TDoubleData copy(0, true);
        copy.Values = std::move(added);
        copy.NrOfValues = copy.NrOfValids = m;
        copy.DeltaX = DeltaX;
        copy.RecordTime = RecordTime;
        Append(copy);
        return;
    }
    const auto added = AnArray.Values.begin();  // another array: read in place
    const auto addedEnd = added + m;
    const int32_t valids = std::clamp(NrOfValids, 0, NrOfValues);
    // The capacity stays fixed here, so an array without slots remains empty. With 150 slots and
    // 100 valid samples, 40 new ones go to slots 101..140.
    if (int64_t(valids) + m <= NrOfValues) {
        std::copy(added, addedEnd, Values.begin() + valids);
        NrOfValids = valids + m;
    } else if (m >= NrOfValues) {
        // The new block alone fills the buffer, so just its last NrOfValues samples are kept.
        std::copy(addedEnd - NrOfValues, addedEnd, Values.begin());
        NrOfValids = NrOfValues;
    } else {
        // With 150 slots, 100 valid and 80 new samples, keep is 70: slots 31..100 move to 1..70
        // before the new samples take 71..150.
        const int32_t keep = NrOfValues - m;
        std::copy(Values.begin() + (valids - keep), Values.begin() + valids, Values.begin());
        std::copy(added, addedEnd, Values.begin() + keep);
        NrOfValids = NrOfValues;
    }
    DeltaX = AnArray.DeltaX;
    RecordTime = AnArray.RecordTime;
}

void TDoubleData::ResetTriggerParams(double AHysterese)
{
    TrgHgh = false;
    TrgLow = false;
    TrgRiseEdge = false;
    TrgPos = 0;
    // A hysteresis of 0 asks for a tenth of the range Max - Min, but at least 1: a range of 50
    // gives 5. Min and Max must therefore be set before the call. TrgLevel is left alone.
    if (std::fabs(AHysterese) <= 1e-12)
        Hysterese = std::max(1.0, double((Max - Min) * 0.1L));
    else
        Hysterese = AHysterese;
}

// Looks for a rising edge through TrgLevel, fed sample by sample in time order. It returns true
// once, at the trigger point, and then stays silent until TrgPos is 0 again, so ii must not be 0.
bool TDoubleData::SetTrgLevel(int32_t ii, double d)
{
    const double l = TrgLevel;
    const double h = Hysterese;
    if (TrgPos != 0)
        return false;
    if (d < l - 2 * h)
        TrgHgh = false;
    if (d > l + 2 * h)
        TrgLow = false;
    // Taken before this sample updates the flags, so the low state must come from an earlier
    // sample. With level 0 and hysteresis 1, the samples -1.5, 0.5, 1.5 trigger at 1.5. The
    // triggering sample lies above l + h but not above l + 2h, where TrgLow has just been cleared.
    TrgRiseEdge = TrgLow && !TrgHgh;
    TrgLow = TrgLow || d < l - h;
    TrgHgh = TrgHgh || d > l + h;
    if (TrgLow && TrgHgh && TrgRiseEdge && d > l) {
        TrgPos = ii;
        return true;
    }
    return false;
}

void TDoubleData::WriteParToASCIIFile(QIODevice& AFile) const
{
    KQDWriteLine(AFile, QStringLiteral("NrOfValues,NrOfValids,DeltaX,XOffset"));
    // The first number is the capacity with its growth reserve, so an array requested with 100
    // slots writes 150.
    KQDWriteLine(AFile, QString::number(NrOfValues) + QLatin1Char(',') +
                            QString::number(NrOfValids) + QLatin1Char(',') +
                            FloatToStr(DeltaX) + QLatin1Char(',') + FloatToStr(XOffset));
}

void TDoubleData::WriteDataToASCIIFile(const QString& AnOutFileName) const
{
    if (AnOutFileName.isEmpty())
        return;
    KQDWriteTextFile(AnOutFileName, [this](QIODevice& file) {
        KQDWriteLine(file, QStringLiteral("Values"));
        const int32_t n = std::min(NrOfValids, NrOfValues);
        for (int32_t i = 1; i <= n; ++i)
            KQDWriteLine(file, FloatToStr(Values[size_t(i - 1)]));
    });
}

// ---------------------------------------------------------------------------
// TUIDoubleData

TUIDoubleData::TUIDoubleData(int32_t ANrOfValues, bool NullValues)
    : UData(std::make_unique<TDoubleData>(ANrOfValues, NullValues)),
      IData(std::make_unique<TDoubleData>(ANrOfValues, NullValues)),
      AmpData(std::make_unique<TDoubleData>(ANrOfValues, NullValues)),
      MainsData(std::make_unique<TDoubleData>(ANrOfValues, NullValues))
{
}

std::unique_ptr<TUIDoubleData> TUIDoubleData::CreateCopyOfUIData(const TUIDoubleData* UIData)
{
    auto result = std::make_unique<TUIDoubleData>(0, true);
    result->Assign(UIData);
    return result;
}

std::unique_ptr<TUIDoubleData> TUIDoubleData::CreateCopyOfUIChDataSized(const TUIData* UIData,
                                                                        int32_t iStart,
                                                                        int32_t iEnd)
{
    auto result = std::make_unique<TUIDoubleData>(0, true);
    // All four channels must exist; otherwise the result keeps its four empty arrays and is not
    // null.
    if (UIData && UIData->ChRef && UIData->ChTest && UIData->ChMains && UIData->ChAmp) {
        result->UData = TDoubleData::CreateCopyOfChData(*UIData->ChRef, iStart, iEnd);
        result->IData = TDoubleData::CreateCopyOfChData(*UIData->ChTest, iStart, iEnd);
        result->MainsData = TDoubleData::CreateCopyOfChData(*UIData->ChMains, iStart, iEnd);
        result->AmpData = TDoubleData::CreateCopyOfChData(*UIData->ChAmp, iStart, iEnd);
    }
    return result;
}

std::unique_ptr<TUIDoubleData> TUIDoubleData::CreateCopyOfUIChData(const TUIData* UIChData)
{
    // The range spans the channel capacity, and CreateCopyOfChData cuts it to the valid samples of
    // the channel it copies, so the four arrays can differ in length.
    return CreateCopyOfUIChDataSized(UIChData, 1, UIChData ? UIChData->GetNrOfValues() : 0);
}

void TUIDoubleData::Assign(const TUIDoubleData* UIData)
{
    if (!UIData || UIData == this)
        return;
    // An array the source lacks leaves its counterpart here unchanged.
    if (UIData->UData)
        UData->Assign(*UIData->UData);
    if (UIData->IData)
        IData->Assign(*UIData->IData);
    if (UIData->AmpData)
        AmpData->Assign(*UIData->AmpData);
    if (UIData->MainsData)
        MainsData->Assign(*UIData->MainsData);
}

void TUIDoubleData::AssignSized(const TUIDoubleData* UIData, int32_t iStart, int32_t iEnd)
{
    if (!UIData)
        return;
    // No test for self-assignment is needed, as TDoubleData::AssignSized handles a source that is
    // the target.
    if (UIData->UData)
        UData->AssignSized(*UIData->UData, iStart, iEnd, true);
    if (UIData->IData)
        IData->AssignSized(*UIData->IData, iStart, iEnd, true);
    if (UIData->MainsData)
        MainsData->AssignSized(*UIData->MainsData, iStart, iEnd, true);
    if (UIData->AmpData)
        AmpData->AssignSized(*UIData->AmpData, iStart, iEnd, true);
}

void TUIDoubleData::AssignSized(const TUIData* UIData, int32_t iStart, int32_t iEnd)
{
    if (!UIData)
        return;
    if (UIData->ChRef)
        UData->AssignSized(*UIData->ChRef, iStart, iEnd, true);
    if (UIData->ChTest)
        IData->AssignSized(*UIData->ChTest, iStart, iEnd, true);
    if (UIData->ChMains)
        MainsData->AssignSized(*UIData->ChMains, iStart, iEnd, true);
    if (UIData->ChAmp)
        AmpData->AssignSized(*UIData->ChAmp, iStart, iEnd, true);
}

int32_t TUIDoubleData::GetNrOfValues() const
{
    if (!UData || !IData || !AmpData || !MainsData)
        return 0;
    return std::min({UData->NrOfValues, IData->NrOfValues, AmpData->NrOfValues,
                     MainsData->NrOfValues});
}

int32_t TUIDoubleData::GetNrOfValids() const
{
    if (!UData || !IData || !AmpData || !MainsData)
        return 0;
    if (MainsData->NrOfValues > 0 && AmpData->NrOfValues > 0)
        return std::min({UData->NrOfValids, IData->NrOfValids, AmpData->NrOfValids,
                         MainsData->NrOfValids});
    return std::min(UData->NrOfValids, IData->NrOfValids);
}

double TUIDoubleData::GetDeltaX() const
{
    if (!UData || !IData)
        return 0;
    if (std::nearbyint(UData->DeltaX * 1e9) == std::nearbyint(IData->DeltaX * 1e9))
        return UData->DeltaX;
    return 0;
}

void TUIDoubleData::WriteDataToASCIIFile(const QString& AnOutFileName) const
{
    if (AnOutFileName.isEmpty() || !UData || !IData)
        return;
    KQDWriteTextFile(AnOutFileName, [this](QIODevice& file) {
        KQDWriteLine(file, QStringLiteral("Channel 1 / Reference"));
        UData->WriteParToASCIIFile(file);
        KQDWriteLine(file, QStringLiteral("Channel 2 / Test"));
        IData->WriteParToASCIIFile(file);
        KQDWriteLine(file, QStringLiteral("Channel 3 / Noise"));
        if (MainsData)
            MainsData->WriteParToASCIIFile(file);
        KQDWriteLine(file, QStringLiteral("Channel 4 / AmpData"));
        if (AmpData)
            AmpData->WriteParToASCIIFile(file);
        KQDWriteLine(file, QStringLiteral("CH1 Valids,CH2 Valids"));
        const int32_t n = std::max(UData->NrOfValids, IData->NrOfValids);
        const TDoubleData* others[] = {IData.get(), MainsData.get(), AmpData.get()};
        QString line;
        for (int32_t i = 1; i <= n; ++i) {
            line = QString::number(i) + QLatin1Char(',');
            if (i <= UData->NrOfValids)
                line += FloatToStr(UData->GetValue(i));
            for (const TDoubleData* d : others)
                if (d && d->NrOfValids >= i)
                    line += QLatin1Char(',') + FloatToStr(d->GetValue(i));
            KQDWriteLine(file, line);
        }
    });
}
