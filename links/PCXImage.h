#pragma once
// TPCXImage: a one-bit ZSoft PCX picture turned into raster lines of the
// serial panel printer (ESC "g" N, then N bytes of dots, most significant
// bit = leftmost dot).
//
// Input is bounded: only one bit per pixel and one plane, a printed width of
// at most MaxWidth dots (N fits one byte), a scan line of at most
// MaxLineBytes bytes; every run of the run-length code is checked against
// the line it fills. A picture that breaks a rule, is cut short or cannot be
// read is refused as a whole (nothing is printed) with a text that says why.
// Engine side, any thread.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// The 128-byte file header, fields as stored (little-endian in the file).
struct TPCXHeader {
    uint8_t Signatur = 0;  // 10
    uint8_t Version = 0;
    uint8_t Encoding = 0;
    uint8_t BitsPerPixel = 0;
    int16_t Xmin = 0, Ymin = 0, Xmax = 0, Ymax = 0;
    int16_t Hdpi = 0, Vdpi = 0;
    uint8_t ColorMap[48] = {};
    uint8_t Reserved = 0;
    uint8_t Nplanes = 0;
    int16_t BytesPerLinePerPlane = 0;
    int16_t PaletteInfo = 0;
    int16_t HscreenSize = 0, VscreenSize = 0;
    uint8_t Dummy[54] = {};
};
constexpr int PCXHeaderSize = 128;

// Reads a header from the first 128 bytes of Data; false when there are fewer.
bool ReadPCXHeader(const QByteArray& Data, TPCXHeader& Header);
// The 128 bytes of a header (for writing pictures).
QByteArray WritePCXHeader(const TPCXHeader& Header);

class TPCXImage {
public:
    // Header results.
    enum : int {
        hrReadable = 0,
        hrCannotRead = 2,    // the file cannot be opened or holds no full header
        hrNoSignature = 3,   // the first byte is not 10
        hrUnsupported = 4,   // more than one bit per pixel or plane, or sizes out of bounds
    };
    static constexpr int MaxWidth = 2040;      // dots of a printed line
    static constexpr int MaxLineBytes = 2500;  // decoded bytes of one scan line (all planes)

    // Opens the file and reads its header (the whole file is read at once).
    explicit TPCXImage(const QString& FileName);
    // A picture from bytes already read (fuzzing, tests).
    static TPCXImage FromData(const QByteArray& Data);

    const QString& PCXFile() const { return FFile; }
    const TPCXHeader& Header() const { return FHeader; }
    int HeaderResult() const { return FHeaderResult; }
    // Why the picture is refused ("" while it is not).
    const QString& ErrorText() const { return FError; }
    // Dots where the picture is 1 instead of 0.
    bool Invers = false;

    // Bytes of dots per printed line (W div 8, W = Xmax - Xmin).
    int DotBytes() const;
    // The raster lines of the whole picture, each the printer command with
    // its dots; false (ErrorText set, Lines empty) when the picture is refused.
    bool RasterLines(std::vector<QByteArray>& Lines);
    // Hands every raster line to SendLine, in order; nothing when refused.
    bool Print(const std::function<void(const QByteArray& Line)>& SendLine);

private:
    TPCXImage() = default;
    void ReadHeader();
    bool Refuse(int Result, const QString& Why);

    QString FFile;
    QByteArray FData;
    TPCXHeader FHeader;
    int FHeaderResult = hrCannotRead;
    QString FError;
};
