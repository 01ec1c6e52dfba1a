/*
 * Decodes a one-bit PCX picture into printer commands, one per scan line. Both ways of creating a
 * picture load the bytes and run ReadHeader, which leaves either hrReadable or an error code with
 * its text. RasterLines relies on the limits checked there, unpacks the run-length data and moves
 * the dots to their printed position; Print sends its result. The header functions convert between
 * the 128 stored bytes and the structure and can be used without a picture.
 */
#include "links/PCXImage.h"

#include <QFile>

#include <cstring>

namespace {

constexpr qint64 MaxPCXFileSize = 16 * 1024 * 1024;

// The bytes pass through uint8_t because a signed char from 0x80 up would spread its sign into the
// high byte. F8 07 gives 2040. The caller makes sure that at + 1 is inside the data.
int16_t Get16(const QByteArray& d, int at)
{
    return int16_t(uint16_t(uint8_t(d[at])) | uint16_t(uint8_t(d[at + 1])) << 8);
}

void Put16(QByteArray& d, int at, int16_t v)
{
    d[at] = char(uint16_t(v) & 0xFF);
    d[at + 1] = char(uint16_t(v) >> 8);
}

}  // namespace

bool ReadPCXHeader(const QByteArray& Data, TPCXHeader& h)
{
    // This one check covers the fixed offsets below, the last of which ends at 74 + 54 = 128.
    if (Data.size() < PCXHeaderSize)
        return false;
    h.Signatur = uint8_t(Data[0]);
    h.Version = uint8_t(Data[1]);
    h.Encoding = uint8_t(Data[2]);
    h.BitsPerPixel = uint8_t(Data[3]);
    h.Xmin = Get16(Data, 4);
    h.Ymin = Get16(Data, 6);
    h.Xmax = Get16(Data, 8);
    h.Ymax = Get16(Data, 10);
    h.Hdpi = Get16(Data, 12);
    h.Vdpi = Get16(Data, 14);
    std::memcpy(h.ColorMap, Data.constData() + 16, 48);
    h.Reserved = uint8_t(Data[64]);
    h.Nplanes = uint8_t(Data[65]);
    h.BytesPerLinePerPlane = Get16(Data, 66);
    h.PaletteInfo = Get16(Data, 68);
    h.HscreenSize = Get16(Data, 70);
    h.VscreenSize = Get16(Data, 72);
    std::memcpy(h.Dummy, Data.constData() + 74, 54);
    return true;
}

QByteArray WritePCXHeader(const TPCXHeader& h)
{
    QByteArray d(PCXHeaderSize, '\0');
    d[0] = char(h.Signatur);
    d[1] = char(h.Version);
    d[2] = char(h.Encoding);
    d[3] = char(h.BitsPerPixel);
    Put16(d, 4, h.Xmin);
    Put16(d, 6, h.Ymin);
    Put16(d, 8, h.Xmax);
    Put16(d, 10, h.Ymax);
    Put16(d, 12, h.Hdpi);
    Put16(d, 14, h.Vdpi);
    std::memcpy(d.data() + 16, h.ColorMap, 48);
    d[64] = char(h.Reserved);
    d[65] = char(h.Nplanes);
    Put16(d, 66, h.BytesPerLinePerPlane);
    Put16(d, 68, h.PaletteInfo);
    Put16(d, 70, h.HscreenSize);
    Put16(d, 72, h.VscreenSize);
    std::memcpy(d.data() + 74, h.Dummy, 54);
    return d;
}

TPCXImage::TPCXImage(const QString& FileName) : FFile(FileName)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly)) {
        Refuse(hrCannotRead, QStringLiteral("The picture \"%1\" cannot be opened").arg(FileName));
        return;
    }
    // Tested before reading, so an oversized file does not get into memory.
    if (f.size() > MaxPCXFileSize) {
        Refuse(hrUnsupported, QStringLiteral("The picture \"%1\" is too large").arg(FileName));
        return;
    }
    FData = f.readAll();
    ReadHeader();
}

TPCXImage TPCXImage::FromData(const QByteArray& Data)
{
    TPCXImage p;
    // Data over the limit is cut here, not refused; RasterLines refuses it later if a scan line
    // needs the lost bytes.
    p.FData = Data.size() > MaxPCXFileSize ? Data.left(int(MaxPCXFileSize)) : Data;
    p.ReadHeader();
    return p;
}

// Returns false so that a failing function can refuse and return in one statement.
bool TPCXImage::Refuse(int Result, const QString& Why)
{
    FHeaderResult = Result;
    FError = Why;
    return false;
}

void TPCXImage::ReadHeader()
{
    const QString name = FFile.isEmpty() ? QStringLiteral("picture") : QStringLiteral("picture \"%1\"").arg(FFile);
    if (!ReadPCXHeader(FData, FHeader)) {
        Refuse(hrCannotRead, QStringLiteral("The %1 has no complete header").arg(name));
        return;
    }
    if (FHeader.Signatur != 10) {
        Refuse(hrNoSignature, QStringLiteral("The %1 is no PCX picture").arg(name));
        return;
    }
    const TPCXHeader& h = FHeader;
    // One less than the number of dots, as both edges belong to the picture: Xmin 0 and Xmax 383
    // give 383 for 384 dots.
    const int w = int(h.Xmax) - int(h.Xmin);
    const int lineBytes = int(h.BytesPerLinePerPlane) * int(h.Nplanes);
    if (h.BitsPerPixel != 1 || h.Nplanes != 1) {
        Refuse(hrUnsupported, QStringLiteral("The %1 is not a one-bit picture of one plane").arg(name));
    } else if (w < 0 || h.Ymax < h.Ymin) {
        Refuse(hrUnsupported, QStringLiteral("The %1 has no valid size").arg(name));
    } else if (w > MaxWidth) {
        Refuse(hrUnsupported, QStringLiteral("The %1 is wider than %2 dots").arg(name).arg(MaxWidth));
    } else if (h.BytesPerLinePerPlane <= 0 || lineBytes > MaxLineBytes || lineBytes * 8 < w + 1) {
        // The line must hold w + 1 dots, so 384 dots need 48 bytes. RasterLines indexes the scan
        // line by x / 8 without a further check.
        Refuse(hrUnsupported, QStringLiteral("The %1 has a wrong line length").arg(name));
    } else {
        FHeaderResult = hrReadable;
        FError.clear();
    }
}

// MaxWidth keeps this within one byte: 2040 / 8 = 255.
int TPCXImage::DotBytes() const { return (int(FHeader.Xmax) - int(FHeader.Xmin)) / 8; }

bool TPCXImage::RasterLines(std::vector<QByteArray>& Lines)
{
    Lines.clear();
    if (FHeaderResult != hrReadable)
        return false;
    const TPCXHeader& h = FHeader;
    const int w = int(h.Xmax) - int(h.Xmin);
    const int n = w / 8;
    const int lineBytes = int(h.BytesPerLinePerPlane) * int(h.Nplanes);
    const int lines = int(h.Ymax) - int(h.Ymin) + 1;
    std::vector<uint8_t> scan(size_t(lineBytes), 0);
    const auto* in = reinterpret_cast<const uint8_t*>(FData.constData());
    const int size = int(FData.size());
    int pos = PCXHeaderSize;
    Lines.reserve(size_t(lines));
    for (int y = 0; y < lines; ++y) {
        // One scan line by the run-length rule; a run must stay inside it.
        // A byte below 192 stands for itself, 192 + n for n times the next one.
        int filled = 0;
        while (filled < lineBytes) {
            // A run needs its value byte as well as its count byte, so both are checked before
            // either is read.
            if (pos >= size || (in[pos] >= 192 && pos + 1 >= size)) {
                Lines.clear();
                // Refusing here changes the header result too, so later calls fail at once with
                // the same text.
                return Refuse(hrUnsupported, QStringLiteral("The picture ends before its last line"));
            }
            const uint8_t b = in[pos++];
            // C5 FF stands for five bytes of FF. A count byte of 192 gives a run of zero: it
            // writes nothing but uses up two bytes, so the loop still ends.
            const int count = b < 192 ? 1 : b - 192;
            const uint8_t v = b < 192 ? b : in[pos++];
            // Must come before the memset, which would otherwise write past the scan buffer.
            if (count > lineBytes - filled) {
                Lines.clear();
                return Refuse(hrUnsupported, QStringLiteral("A run of the picture overflows its line"));
            }
            std::memset(scan.data() + filled, v, size_t(count));
            filled += count;
        }
        // Dots: bit x of the picture (most significant first) at position
        // x + Xmin; only the N bytes sent are kept.
        QByteArray line(3 + n, '\0');
        line[0] = 27;
        line[1] = 'g';
        line[2] = char(uint8_t(n));
        for (int x = 0; x <= w; ++x) {
            // A negative Xmin puts the first dots left of the paper, and these are skipped. With
            // Xmin 3, dot 0 lands on bit 0x10 of the first byte.
            const int at = x + int(h.Xmin);
            if (at < 0 || at / 8 >= n)
                continue;
            const bool bit = (scan[size_t(x / 8)] >> (7 - x % 8)) & 1;
            // With Invers false a 0 bit in the picture sets a dot, with Invers true a 1 bit.
            if (bit == Invers)
                line[3 + at / 8] = char(uint8_t(line[3 + at / 8]) | uint8_t(0x80u >> (at % 8)));
        }
        Lines.push_back(std::move(line));
    }
    return true;
}

bool TPCXImage::Print(const std::function<void(const QByteArray& Line)>& SendLine)
{
    // The whole picture is decoded before the first line goes out, so an error near its end still
    // prints nothing.
    std::vector<QByteArray> lines;
    if (!RasterLines(lines))
        return false;
    for (const QByteArray& l : lines)
        SendLine(l);
    return true;
}
