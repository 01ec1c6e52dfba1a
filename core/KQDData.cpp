// Integer sample channels and the raw-data pair.
#include "core/KQDData.h"

#include "core/Format.h"
#include "core/KQDDataFiles.h"
#include "platform/InOutError.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

int32_t IntMax(int32_t a, int32_t b)
{
    return a > b ? a : b;
}

// ---------------------------------------------------------------------------
// Text-file helpers shared by the channel and array files.

void KQDWriteLine(QIODevice& AFile, const QString& ALine)
{
    QByteArray bytes = ALine.toLatin1();
    bytes.append("\r\n");
    // A short write counts as a failure too, so a full disk cannot pass unnoticed.
    if (AFile.write(bytes) != bytes.size())
        throw EInOutError(QStringLiteral("Cannot write file: %1").arg(AFile.errorString()));
}

// False means the end of the file and leaves ALine as it was; a blank line gives true with an
// empty text.
bool KQDReadLine(QIODevice& AFile, QString& ALine)
{
    if (AFile.atEnd())
        return false;
    QByteArray bytes = AFile.readLine();
    // Strips CR and LF in any mix, so files with CRLF and with plain LF line ends read alike.
    while (!bytes.isEmpty() && (bytes.endsWith('\n') || bytes.endsWith('\r')))
        bytes.chop(1);
    ALine = QString::fromLatin1(bytes);
    return true;
}

void KQDWriteTextFile(const QString& AFileName,
                      const std::function<void(QIODevice&)>& AWriteBody)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit. If AWriteBody
    // throws, commit is not reached and an existing file keeps its old content.
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EInOutError(QStringLiteral("Cannot create file \"%1\". %2")
                              .arg(AFileName, file.errorString()));
    AWriteBody(file);
    if (!file.commit())
        throw EInOutError(QStringLiteral("Cannot write file \"%1\". %2")
                              .arg(AFileName, file.errorString()));
}

// Takes the whole integer syntax of TryStrToInt, so "$1F" gives 31; text that does not convert, an
// empty one included, raises EConvertError.
int32_t KQDStrToInt(const QString& AText)
{
    int v = 0;
    if (!TryStrToInt(AText, v))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(AText));
    return v;
}

namespace {

// Splits the fields of one comma-separated line one after the other; unlike
// a repeated ParseString it reports the end of the line.
class TFieldReader {
public:
    explicit TFieldReader(const QString& ALine) : FRest(ALine) {}
    // Hands out empty fields as well: "1,,2" gives "1", "" and "2", and "1," gives "1" and "". The
    // rest after the last comma is a field of its own, and FDone makes the call after it return
    // false.
    bool Next(QString& AField)
    {
        if (FDone)
            return false;
        const qsizetype p = FRest.indexOf(QLatin1Char(','));
        if (p < 0) {
            AField = FRest;
            FDone = true;
        } else {
            AField = FRest.left(p);
            FRest = FRest.mid(p + 1);
        }
        return true;
    }

private:
    QString FRest;
    bool FDone = false;
};

void CheckFileSampleCount(int32_t ACount)
{
    if (ACount < 0 || ACount > MaxFileSampleCount)
        throw EConvertError(QStringLiteral("Sample count %1 out of range").arg(ACount));
}

} // namespace

// ---------------------------------------------------------------------------
// TChannelData

TChannelData::TChannelData(int32_t ANrOfValues)
{
    // The capacity must be 0 before SetNrOfValues compares against it, and the steps are set to 1
    // only after ResetValues, which clears them to 0.
    NrOfValues = 0;
    TrgPos = 0;
    TrgLevel = 0;
    ResetValues();
    DeltaX = 1.0L;
    DeltaY = 1.0L;
    SetNrOfValues(ANrOfValues);
}

void TChannelData::SetNrOfValues(int32_t ANrOfValues)
{
    // The capacity only grows; a smaller or equal request changes nothing. Growing sets every
    // sample to 0, the old ones included, while NrOfValids stays, so callers refill the samples
    // afterwards.
    if (ANrOfValues > NrOfValues) {
        Values.assign(size_t(ANrOfValues), 0);
        NrOfValues = ANrOfValues;
    }
}

// Clears the scaling and the valid count but leaves the samples, the capacity and the trigger
// fields alone.
void TChannelData::ResetValues()
{
    NrOfValids = 0;
    DeltaX = 0;
    XOffset = 0;
    DeltaY = 0;
    YOffset = 0;
    YZero = 0;
    StartTime = 0;
    // Both limits start at the opposite end of the range, so the first stored sample replaces
    // them.
    Min = 2147483647;
    Max = -2147483647;
}

void TChannelData::ResetTriggerParams()
{
    TrgHgh = false;
    TrgLow = false;
    TrgRiseEdge = false;
    TrgPos = 0;
}

void TChannelData::StoreValue(int32_t ii, int32_t AValue)
{
    Values[size_t(ii - 1)] = AValue;
}

void TChannelData::SetValue(int32_t ii, int32_t AValue)
{
    if (ii < 1 || ii > NrOfValues)
        return;
    // Min and Max only widen here: overwriting a sample does not take its old value out of them.
    // ResetValues starts them anew.
    if (AValue > Max)
        Max = AValue;
    if (AValue < Min)
        Min = AValue;
    StoreValue(ii, AValue);
    // The last index written becomes the valid count, so samples must be stored in ascending
    // order; writing slot 3 after slot 10 lowers the count to 3.
    NrOfValids = ii;
}

int32_t TChannelData::GetValue(int32_t ii) const
{
    if (ii < 1 || ii > NrOfValues)
        return 0;
    return Values[size_t(ii - 1)];
}

long double TChannelData::GetXDiff(int32_t ii, long double iStart) const
{
    if (ii < 1 || ii > NrOfValues)
        return 0;
    return (ii - iStart) * DeltaX;
}

long double TChannelData::GetX(int32_t ii) const
{
    // Sample numbers start at 1, so XOffset + 1 is the sample that lies at x = 0. With XOffset 2
    // and DeltaX 0.5, sample 5 gives (5 - 3) * 0.5 = 1.
    return GetXDiff(ii, XOffset + 1);
}

long double TChannelData::GetY(int32_t ii) const
{
    if (ii < 1 || ii > NrOfValues)
        return 0;
    // The offset is in raw sample units and comes off before scaling; YZero is in scaled units and
    // is added last. Sample 110 with YOffset 10, DeltaY 0.5 and YZero 1 gives 51.
    return (Values[size_t(ii - 1)] - YOffset) * DeltaY + YZero;
}

void TChannelData::Assign(const TChannelData& ASource)
{
    if (&ASource == this)
        return;
    // A larger destination keeps its capacity and its samples beyond the source's; NrOfValids
    // tells how many count.
    if (NrOfValues < ASource.NrOfValues)
        SetNrOfValues(ASource.NrOfValues);
    DeltaX = ASource.DeltaX;
    NrOfValids = ASource.NrOfValids;
    XOffset = ASource.XOffset;
    DeltaY = ASource.DeltaY;
    YOffset = ASource.YOffset;
    YZero = ASource.YZero;
    TrgPos = ASource.TrgPos;
    TrgLevel = ASource.TrgLevel;
    StartTime = ASource.StartTime;
    Min = ASource.Min;
    Max = ASource.Max;
    std::copy_n(ASource.Values.begin(), ASource.NrOfValues, Values.begin());
}

void TChannelData::AssignSized(const TChannelData& ASource, int32_t APos, int32_t ASize)
{
    // ASize acts as the last source position, not as a length. With APos 3, ASize 10 and 8 valid
    // samples, e is 8 and n is 6, so samples 3 to 8 move to slots 1 to 6.
    const int32_t e = std::min({ASize, ASource.NrOfValues, ASource.NrOfValids});
    // An empty range only clears the valid count; scaling, limits and samples stay as they were.
    if (APos < 1 || APos > e) {
        NrOfValids = 0;
        return;
    }
    const int32_t n = e - APos + 1;
    // Take the samples first: the source may be this channel.
    std::vector<int32_t> samples(ASource.Values.begin() + (APos - 1),
                                 ASource.Values.begin() + (APos - 1 + n));
    SetNrOfValues(n);
    DeltaX = ASource.DeltaX;
    XOffset = ASource.XOffset;
    DeltaY = ASource.DeltaY;
    YOffset = ASource.YOffset;
    YZero = ASource.YZero;
    StartTime = ASource.StartTime;
    TrgPos = ASource.TrgPos;
    TrgLevel = ASource.TrgLevel;
    // The limits are those of the whole source, so they may be wider than the copied part.
    Min = ASource.Min;
    Max = ASource.Max;
    NrOfValids = std::min(n, ASource.NrOfValids);
    std::copy(samples.begin(), samples.end(), Values.begin());
}

// Each token that a "," closes goes to the next slot from iStart on while the
// slot lies below NrOfValues; a token after the last "," is ignored. Then the
// slots from the next index up to min(NrOfValues, iEnd) are set to 0.
bool TChannelData::SetValues(int32_t iStart, int32_t iEnd, const QString& AString)
{
    // The indexes are 64-bit so that stepping past the largest 32-bit value cannot overflow. With
    // four slots and both bounds given as 1 and 4, "5,7,9" stores 5 and 7, then sets slots 3 and 4
    // to 0.
    int64_t idx = iStart;
    bool stored = false;
    qsizetype from = 0;
    for (;;) {
        const qsizetype p = AString.indexOf(QLatin1Char(','), from);
        if (p < 0 || idx >= NrOfValues)
            break;
        const int32_t v = KQDStrToInt(AString.mid(from, p - from));
        // Tokens for slots below 1 are still parsed, so a bad number raises EConvertError there
        // too, but they are not stored.
        if (idx >= 1) {
            SetValue(int32_t(idx), v);
            stored = true;
        }
        ++idx;
        from = p + 1;
    }
    const int64_t last = std::min<int64_t>(NrOfValues, iEnd);
    for (int64_t i = std::max<int64_t>(idx, 1); i <= last; ++i)
        SetValue(int32_t(i), 0);
    return stored;
}

void TChannelData::WriteParToASCIIFile(QIODevice& AFile) const
{
    KQDWriteLine(AFile, QStringLiteral("NrOfValues,DeltaX,XOffset,DeltaY,YOffset,YZero"));
    // ReadParFromASCIIFile takes these fields by position, so their order must match its targets.
    // The comma separates fields, which works only while the decimal separator is not a comma.
    KQDWriteLine(AFile, QString::number(NrOfValues) + QLatin1Char(',') + FloatToStr(DeltaX) +
                            QLatin1Char(',') + FloatToStr(XOffset) + QLatin1Char(',') +
                            FloatToStr(DeltaY) + QLatin1Char(',') + FloatToStr(YOffset) +
                            QLatin1Char(',') + FloatToStr(YZero));
}

void TChannelData::ReadParFromASCIIFile(QIODevice& AFile)
{
    QString line;
    if (!KQDReadLine(AFile, line)) // header
        return;
    if (!KQDReadLine(AFile, line))
        return;
    TFieldReader fields(line);
    QString field;
    int count = 0;
    if (!fields.Next(field) || !TryStrToInt(field, count))
        return;
    // Checked before the allocation, so a wrong count in the file raises EConvertError instead of
    // requesting a huge buffer.
    CheckFileSampleCount(count);
    SetNrOfValues(count);
    long double* targets[] = {&DeltaX, &XOffset, &DeltaY, &YOffset, &YZero};
    for (long double* target : targets) {
        long double v = 0;
        // The first missing or unreadable field ends the reading; fields before it are already
        // taken over, the later ones keep their former values.
        if (!fields.Next(field) || !TryStrToFloat(field, v))
            return;
        *target = v;
    }
}

bool TChannelData::ParseString(QString& BasicString, QString& FoundString)
{
    // Without a comma after the first character BasicString is not shortened: "3,4" gives "3",
    // then "4" at every further call. The result tells only whether the found text is non-blank,
    // not whether text remains.
    const qsizetype p = BasicString.indexOf(QLatin1Char(','));
    if (p >= 1) { // a "," at the second character or later
        FoundString = BasicString.left(p);
        BasicString = BasicString.mid(p + 1);
    } else {
        FoundString = BasicString;
    }
    return !Trim(FoundString).isEmpty();
}

// ---------------------------------------------------------------------------
// TUIData

TUIData::TUIData(int32_t ANrOfValues)
    : ChRef(std::make_unique<TChannelData>(ANrOfValues)),
      ChTest(std::make_unique<TChannelData>(ANrOfValues)),
      ChMains(std::make_unique<TChannelData>(ANrOfValues)),
      ChAmp(std::make_unique<TChannelData>(ANrOfValues))
{
}

void TUIData::Assign(const TUIData& ASource)
{
    ChRef->Assign(*ASource.ChRef);
    ChTest->Assign(*ASource.ChTest);
    ChMains->Assign(*ASource.ChMains);
    ChAmp->Assign(*ASource.ChAmp);
}

void TUIData::AssignSized(const TUIData& ASource, int32_t APos, int32_t ASize)
{
    // Each channel clamps the range to its own valid samples, so the four may end up with
    // different counts; GetNrOfValids then gives the smallest.
    ChRef->AssignSized(*ASource.ChRef, APos, ASize);
    ChTest->AssignSized(*ASource.ChTest, APos, ASize);
    ChMains->AssignSized(*ASource.ChMains, APos, ASize);
    ChAmp->AssignSized(*ASource.ChAmp, APos, ASize);
}

// The end bound is lowered for a channel with fewer valid samples and stays
// lowered for the channels after it.
void TUIData::AssignValids(const TUIData& ASource, int32_t APos, int32_t ASize)
{
    int32_t size = ASize;
    // The order of the pairs matters, as size carries over from one channel to the next.
    const std::pair<TChannelData*, const TChannelData*> pairs[] = {
        {ChRef.get(), ASource.ChRef.get()},
        {ChTest.get(), ASource.ChTest.get()},
        {ChMains.get(), ASource.ChMains.get()},
        {ChAmp.get(), ASource.ChAmp.get()}};
    for (const auto& [dst, src] : pairs) {
        if (src->NrOfValids < ASize)
            size = src->NrOfValids - APos;
        dst->AssignSized(*src, APos, size);
    }
}

int32_t TUIData::GetNrOfValues() const
{
    if (!ChRef || !ChTest || !ChMains || !ChAmp)
        return 0;
    // The smallest capacity, so an index from 1 up to it exists in all four channels.
    return std::min({ChRef->NrOfValues, ChTest->NrOfValues, ChMains->NrOfValues,
                     ChAmp->NrOfValues});
}

int32_t TUIData::GetNrOfValids() const
{
    if (!ChRef || !ChTest || !ChMains || !ChAmp)
        return 0;
    int32_t n = 2147483647;
    // NrOfValids is capped by the capacity in each channel: counts of 80, 100, 90 and 100 with
    // capacities of 100 give 80.
    for (const TChannelData* ch : {ChRef.get(), ChTest.get(), ChMains.get(), ChAmp.get()})
        n = std::min(n, std::min(ch->NrOfValids, ch->NrOfValues));
    return n;
}

long double TUIData::GetDeltaX() const
{
    if (!ChRef || !ChTest)
        return 0;
    // Steps are compared after rounding to 1E-9, so tiny float differences do not matter:
    // 2.0001E-6 and 2E-6 both become 2000. A result of 0 means that the two channels have no
    // common step.
    if (std::nearbyint(ChRef->DeltaX * 1e9L) == std::nearbyint(ChTest->DeltaX * 1e9L))
        return ChRef->DeltaX;
    return 0;
}

void TUIData::WriteDataToASCIIFile(const QString& AnOutFileName) const
{
    if (AnOutFileName.isEmpty() || !ChRef || !ChTest)
        return;
    KQDWriteTextFile(AnOutFileName, [this](QIODevice& file) {
        KQDWriteLine(file, QStringLiteral("Channel 1 / Reference"));
        ChRef->WriteParToASCIIFile(file);
        KQDWriteLine(file, QStringLiteral("Channel 2 / Test"));
        ChTest->WriteParToASCIIFile(file);
        KQDWriteLine(file, QStringLiteral("CH1 Values,CH2 Values"));
        // Rows run over the capacity, not the valid count, so unused slots are written too.
        const int32_t n = std::max(ChRef->NrOfValues, ChTest->NrOfValues);
        QString line;
        for (int32_t i = 1; i <= n; ++i) {
            line.clear();
            if (i <= ChRef->NrOfValues)
                line += QString::number(ChRef->Values[size_t(i - 1)]);
            // The comma is written even when a side is blank, as its position tells the reader the
            // channel: the third row of capacities 2 and 3 may be ",7".
            line += QLatin1Char(',');
            if (i <= ChTest->NrOfValues)
                line += QString::number(ChTest->Values[size_t(i - 1)]);
            KQDWriteLine(file, line);
        }
    });
}

// Title lines and header are skipped, both parameter blocks read, then up to
// N = max(capacities) sample lines: the first field goes to the reference
// channel, the rest to the test channel; a blank field leaves its channel
// alone (the writer leaves it blank beyond a channel's capacity), and a line
// without "," gives its value to both.
void TUIData::ReadDataFromASCIIFile(const QString& AnOutFileName)
{
    if (AnOutFileName.isEmpty() || !ChRef || !ChTest)
        return;
    QFile file(AnOutFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("Cannot open file \"%1\". %2")
                              .arg(AnOutFileName, file.errorString()));
    QString line;
    // Title lines are skipped by position and not compared, so the line order of
    // WriteDataToASCIIFile must be kept.
    KQDReadLine(file, line); // "Channel 1 / Reference"
    ChRef->ReadParFromASCIIFile(file);
    KQDReadLine(file, line); // "Channel 2 / Test"
    ChTest->ReadParFromASCIIFile(file);
    KQDReadLine(file, line); // "CH1 Values,CH2 Values"
    // Taken after both parameter blocks, which may have enlarged the channels. Capacities do not
    // shrink, so n may exceed the rows in the file; the loop then ends with the file.
    const int32_t n = std::max(ChRef->NrOfValues, ChTest->NrOfValues);
    for (int32_t i = 1; i <= n && KQDReadLine(file, line); ++i) {
        const qsizetype p = line.indexOf(QLatin1Char(','));
        const QString first = p < 0 ? line : line.left(p);
        const QString rest = p < 0 ? line : line.mid(p + 1);
        if (!Trim(first).isEmpty()) {
            // Converted before the capacity check, so a malformed number raises EConvertError even
            // in a row beyond the channel. Samples of earlier rows stay stored.
            const int32_t v = KQDStrToInt(first);
            if (i <= ChRef->NrOfValues)
                ChRef->SetValue(i, v);
        }
        if (!Trim(rest).isEmpty()) {
            const int32_t v = KQDStrToInt(rest);
            if (i <= ChTest->NrOfValues)
                ChTest->SetValue(i, v);
        }
    }
}
