/*
 * Writes raw sample words as a pair of files, a binary dump and a text dump, and reads such words
 * back from either kind. Saving runs the binary writer first; both writers clamp the element
 * count, take the leading run of existing channels and build the whole contents in memory before
 * one WriteFileAtomic call. Reading picks the binary or the text parser by file name, checks the
 * announced count before sizing its arrays, and fills the caller's channels only once the input is
 * accepted. The file functions report failure through Fail.
 */
#include "engine/KQRawDataFiles.h"

#include "core/Format.h"
#include "core/StrTools.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"
#include "platform/IniFile.h"  // WriteFileAtomic

#include <QFile>
#include <QFileInfo>
#include <QList>

namespace {

// The result is false in both cases, so a caller can report and leave with a single return
// statement.
bool Fail(QString* Error, const QString& Text)
{
    if (Error)
        *Error = Text;
    else
        ShowMessage(Text);
    return false;
}

QString WritingError(const QString& FileName)
{
    return Format(RawDataFileTexts().SErrWritingFile, FileName);
}

QString OpenError(const QString& FileName)
{
    return Format(RawDataFileTexts().SErrOpenFile, FileName);
}

void PutLE32(QByteArray& Out, uint32_t v)
{
    // Shifting fixes the byte order whatever the host's own order is: 0x12345678 is written as 78
    // 56 34 12.
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    Out.append(b, 4);
}

uint32_t GetLE32(const char* p)
{
    // Each byte goes through uint8_t first. Where char is signed, a byte FF would otherwise widen
    // to FFFFFFFF and the OR would overwrite the higher bytes.
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
}

// A count N the binary file can hold: 0 <= N and 4 + 4N <= size.
bool DcsvCountFits(int64_t N, int64_t Size) { return N >= 0 && 4 + 4 * N <= Size; }

// The channels 0..HighCh that exist.
int32_t ChannelsToWrite(const TChsArray& Chs, int32_t HighCh)
{
    // Counting stops at the first null pointer, so a gap hides the channels behind it: {a, null,
    // c} with HighCh 2 gives 1. A HighCh of -1 gives 0.
    int32_t n = 0;
    while (n <= HighCh && size_t(n) < Chs.size() && Chs[size_t(n)])
        ++n;
    return n;
}

}  // namespace

TRawDataFileTexts& RawDataFileTexts()
{
    static TRawDataFileTexts texts;
    return texts;
}

QString RawDataBinaryName(const QString& FileName)
{
    const QFileInfo fi(FileName);
    const QString ext = fi.suffix();
    // Without an extension there is nothing to put the "d" in front of, so "RawData" becomes
    // "RawData.d".
    if (ext.isEmpty())
        return FileName + QStringLiteral(".d");
    return FileName.left(FileName.size() - ext.size()) + QStringLiteral("d") + ext;
}

bool SaveRawDataDump(const QString& FileName, bool Decode, const TChsArray& Chs, int32_t NrOfElements,
                     int32_t HighCh, QString* Error)
{
    // A failed binary dump ends the save before the text file is touched. If only the text dump
    // fails, the new binary dump stays on disk.
    if (!WriteRawDataBinary(RawDataBinaryName(FileName), Decode, Chs, NrOfElements, HighCh, Error))
        return false;
    return WriteRawDataText(FileName, Decode, Chs, NrOfElements, HighCh, Error);
}

bool WriteRawDataBinary(const QString& FileName, bool, const TChsArray& Chs, int32_t NrOfElements, int32_t HighCh,
                        QString* Error)
{
    const int32_t n = NrOfElements > 0 ? NrOfElements : 0;
    const int32_t chs = ChannelsToWrite(Chs, HighCh);
    QByteArray out;
    // The multiplication starts in qsizetype, so on a 64-bit build n * chs is not computed in 32
    // bits.
    out.reserve(4 + qsizetype(4) * n * chs);
    PutLE32(out, uint32_t(n));
    // Channels follow one another as whole blocks, not interleaved. ReadDcsvDataFile relies on
    // this when it reads only the N words behind the count.
    for (int32_t c = 0; c < chs; ++c)
        for (int32_t i = 0; i < n; ++i)
            PutLE32(out, Chs[size_t(c)][i]);
    if (!WriteFileAtomic(FileName, out))
        return Fail(Error, WritingError(FileName));
    return true;
}

QString IsoWordText(const uint32_t* Word, const uint32_t* End, bool Decode, TFWIsoInfo& State, QChar S)
{
    const QString s(S);
    const uint32_t w = *Word;
    // The undecoded forms both have three separators. A header word stands directly behind the hex
    // text, any other word one column further right.
    if (!Decode) {
        if (IsIsoHeaderQuadlet(w))
            return Format(QStringLiteral("%d%s%s%s"), int32_t(w), s, s, s);
        return Format(QStringLiteral("%s%d%s%s"), s, int32_t(w), s, s);
    }
    int32_t sample = 0;
    double time = 0;
    // Decoding has to come before the switch, because the texts below read DataLen, cip1, cip2 and
    // xferStatus from State after the call. Words of one channel must therefore be passed in
    // stream order, with the same State.
    const TFWAVState r = DecodeIsoQuadlet(Word, End, State, sample, time);
    uint32_t offset, cycle, seconds;
    SplitCycleTime(w, offset, cycle, seconds);
    switch (r) {
    case fwIsStartBuf:
        return Format(QStringLiteral("%sSTARTBUF:%d%s%s%s%s%s"), s, State.DataLen, s, s, s, s, s);
    case fwIsCIP1:
        return Format(QStringLiteral("%sCIP1:%d%s%s%s%s%s"), s, State.cip1.DBC, s, s, s, s, s);
    case fwIsCIP2:
        return Format(QStringLiteral("%sCIP2:%d%s%s%s%s%s"), s, State.cip2.SYT, s, s, s, s, s);
    case fwIsEndBuf:
        return Format(QStringLiteral("%sENDBUF:%d:%d%s%s%s%s"), s, State.xferStatus.CYCLESECOND,
                      State.xferStatus.CycleOffset, s, s, s, s);
    case fwIsTimeStamp55:
    case fwIsTimeStamp54:
        return Format(QStringLiteral(",%f,%.12f,%d:%d:%d%s%s%s"), CycleTimeToTicks(w), time, seconds, cycle, offset,
                      s, s, s);
    case fwIsData55:
    case fwIsData54:
        return Format(QStringLiteral("%s%s%s%s%d%s%s"), s, s, s, s, sample, s, s);
    case fwIsInvalidData:
    case fwTimeDiscontinuity:
        return Format(QStringLiteral("%sINV %d - %3d:%4d:%4d%s%s%s%s%s"), s, int32_t(w), seconds, cycle, offset, s,
                      s, s, s, s);
    default:
        return Format(QStringLiteral("%s%s%s%s%d%s"), s, s, s, s, int32_t(w), s);
    }
}

bool WriteRawDataText(const QString& FileName, bool Decode, const TChsArray& Chs, int32_t NrOfElements,
                      int32_t HighCh, QString* Error)
{
    const int32_t n = NrOfElements > 0 ? NrOfElements : 0;
    const int32_t chs = ChannelsToWrite(Chs, HighCh);
    const QChar S = FormatSettings().ListSeparator;
    const QString s(S);
    // One decoder state per channel, its marker lane found before the first line.
    std::vector<TFWIsoInfo> states(static_cast<size_t>(chs));
    // Next and ulPrev are assigned after the two calls, so they override whatever initialising and
    // syncing leave in these fields.
    for (int32_t c = 0; c < chs; ++c) {
        InitIsoParseState(states[size_t(c)]);
        SyncIsoMarkers(Chs[size_t(c)], n, states[size_t(c)]);
        states[size_t(c)].Next = fwIsEndBuf;
        states[size_t(c)].ulPrev = 0;
    }
    QString text;
    for (int32_t i = 0; i < n; ++i) {
        bool any = false;
        for (int32_t c = 0; c < chs && !any; ++c)
            any = Chs[size_t(c)][i] != 0;
        if (!any)
            continue;
        text += Format(QStringLiteral("%4d%s"), i + 1, s);
        // Each channel adds its decimal word, its hex word and the description. With a comma as S
        // and a timestamp's six separators, channel 0 has fields 1 and 2 and channel 1 has fields
        // 8 and 9, the places ReadCsvDataText looks at.
        for (int32_t c = 0; c < chs; ++c) {
            const uint32_t* col = Chs[size_t(c)];
            const uint32_t w = col[i];
            text += Format(QStringLiteral("%10d%s 0x%s"), int32_t(w), s, IntToBaseStr(w, 8, 16, true));
            text += IsoWordText(col + i, col + n, Decode, states[size_t(c)], S);
        }
        text += QStringLiteral("\r\n");
    }
    if (!WriteFileAtomic(FileName, text.toLatin1()))
        return Fail(Error, WritingError(FileName));
    return true;
}

bool ReadDataFile(const QString& FileName, TRawDataChannels& Chs, int32_t& NrOfElements, QString* Error)
{
    if (FileName.toUpper().contains(QStringLiteral(".DCSV")))
        return ReadDcsvDataFile(FileName, Chs, NrOfElements, Error);
    return ReadCsvDataFile(FileName, Chs, NrOfElements, Error);
}

bool ReadDcsvDataBytes(const QByteArray& Bytes, TRawDataChannels& Chs, int32_t& NrOfElements)
{
    if (Bytes.size() < 4)
        return false;
    // A stored count of 2^31 or more turns negative here and is refused by DcsvCountFits. That
    // check works in 64 bits: 12 bytes allow N up to 2, as 4 + 4 * 2 = 12. Bytes beyond the N
    // words are accepted, since a dump may hold further channels.
    const int32_t n = int32_t(GetLE32(Bytes.constData()));
    if (!DcsvCountFits(n, Bytes.size()))
        return false;
    Chs.assign(1, std::vector<uint32_t>(size_t(n)));
    for (int32_t i = 0; i < n; ++i)
        Chs[0][size_t(i)] = GetLE32(Bytes.constData() + 4 + 4 * qsizetype(i));
    NrOfElements = n;
    return true;
}

bool ReadDcsvDataFile(const QString& FileName, TRawDataChannels& Chs, int32_t& NrOfElements, QString* Error)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        return Fail(Error, OpenError(FileName));
    // The count is read alone and compared with the file size first, so a wrong count cannot cause
    // a huge read or allocation.
    const QByteArray head = f.read(4);
    if (head.size() != 4)
        return Fail(Error, OpenError(FileName));
    const int32_t n = int32_t(GetLE32(head.constData()));
    if (!DcsvCountFits(n, f.size()))
        return Fail(Error, OpenError(FileName));
    // Only the first channel's words are read.
    QByteArray body = head + f.read(qint64(4) * n);
    // The length is checked again because a read can return less than was asked for.
    if (body.size() != 4 + qsizetype(4) * n || !ReadDcsvDataBytes(body, Chs, NrOfElements))
        return Fail(Error, OpenError(FileName));
    return true;
}

namespace {

bool IntField(const QByteArray& Field, int& Value, QString& Error)
{
    if (TryStrToInt(Trim(QString::fromLatin1(Field)), Value))
        return true;
    // The message quotes at most 64 bytes of the field, which keeps it short for a file without
    // separators.
    Error = Format(QStringLiteral("'%s' is not a valid integer value"), QString::fromLatin1(Field.left(64)));
    return false;
}

bool FloatField(const QByteArray& Field, QString& Error)
{
    // Only the syntax is checked; the value itself is dropped.
    double v;
    if (TryStrToFloat(Trim(QString::fromLatin1(Field)), v))
        return true;
    Error = Format(QStringLiteral("'%s' is not a valid floating point value"), QString::fromLatin1(Field.left(64)));
    return false;
}

}  // namespace

bool ReadCsvDataText(const QByteArray& Text, TRawDataChannels& Chs, int32_t& NrOfElements, QString& Error)
{
    QList<QByteArray> lines = Text.split('\n');
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    // A newline at the end of the text makes split return one empty last element, which is not a
    // line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // First pass: N from the last line that starts with an integer.
    int n = -1;
    // Each matching line overwrites n, so the last one counts: a final line starting with 3
    // announces three words even if only two lines exist.
    for (const QByteArray& l : lines) {
        const qsizetype comma = l.indexOf(',');
        int v;
        if (TryStrToInt(Trim(QString::fromLatin1(comma < 0 ? l : l.left(comma))), v))
            n = v;
    }
    // A count of 0 is accepted and gives two empty channels.
    if (n < 0 || n > MaxRawDataWords) {
        Error = n < 0 ? QStringLiteral("no line starts with a number") : QStringLiteral("too many words");
        return false;
    }
    // Second pass: N lines, missing ones leaving their words 0.
    TRawDataChannels chs(2, std::vector<uint32_t>(size_t(n), 0));
    for (int i = 0; i < n && i < lines.size(); ++i) {
        // QList::value returns an empty array for an index past the end, so a short line ends in a
        // normal field error. Line i fills word i; the row field only has to be an integer.
        const QList<QByteArray> f = lines[i].split(',');
        int row, w0, w1 = 0;
        if (!IntField(f.value(0), row, Error) || !FloatField(f.value(1), Error) || !IntField(f.value(2), w0, Error))
            return false;
        // Lines with up to eight fields have no second channel and leave its word 0. From nine
        // fields on, fields 8 and 9 must both be valid.
        if (f.size() > 8 && (!FloatField(f.value(8), Error) || !IntField(f.value(9), w1, Error)))
            return false;
        chs[0][size_t(i)] = uint32_t(w0);
        chs[1][size_t(i)] = uint32_t(w1);
    }
    // Results are handed over only after all lines have parsed, so a failure leaves the caller's
    // arrays and count as they were.
    Chs = std::move(chs);
    NrOfElements = n;
    return true;
}

bool ReadCsvDataFile(const QString& FileName, TRawDataChannels& Chs, int32_t& NrOfElements, QString* Error)
{
    QFile f(FileName);
    // The size limit is tested before readAll loads the whole file into memory.
    if (!f.open(QIODevice::ReadOnly) || f.size() > MaxIniFileSize)
        return Fail(Error, OpenError(FileName));
    QString err;
    if (!ReadCsvDataText(f.readAll(), Chs, NrOfElements, err))
        return Fail(Error, OpenError(FileName) + QStringLiteral("\r\n") + err);
    return true;
}
