// The panel printer's PCX reader (links/PCXImage.h) on any file: a header
// and run-length coded lines.
//
// Properties: a refused picture gives no line and says why; a readable one
// gives one raster line per scan line, each ESC "g" N and exactly N dot
// bytes, N = (Xmax - Xmin) div 8 at most 255; inverting flips exactly the
// dots the picture covers; the lines written back as a picture read back
// the same (round trip).
// fuzz-libs: links core platform
#include "tests/fuzz/FuzzSupport.h"

#include "links/PCXImage.h"
#include "tests/links/PCXFixtures.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(Data), qsizetype(Size));
    TPCXImage p = TPCXImage::FromData(bytes);
    std::vector<QByteArray> lines;
    const bool ok = p.RasterLines(lines);
    if (!ok) {
        FUZZ_CHECK(lines.empty(), p.ErrorText());
        FUZZ_CHECK(!p.ErrorText().isEmpty(), QString::number(p.HeaderResult()));
        return 0;
    }
    const TPCXHeader& h = p.Header();
    const int n = p.DotBytes();
    FUZZ_CHECK(n >= 0 && n <= 255, QString::number(n));
    FUZZ_CHECK(int(lines.size()) == h.Ymax - h.Ymin + 1, QString::number(lines.size()));
    for (const QByteArray& l : lines) {
        FUZZ_CHECK(l.size() == 3 + n, QString::number(l.size()));
        FUZZ_CHECK(l[0] == 27 && l[1] == 'g' && uint8_t(l[2]) == n, QString());
    }
    // Inverted: every dot the picture reaches flips, the rest stays clear.
    TPCXImage inv = TPCXImage::FromData(bytes);
    inv.Invers = true;
    std::vector<QByteArray> invLines;
    FUZZ_CHECK(inv.RasterLines(invLines) && invLines.size() == lines.size(), QString());
    QByteArray covered(n, '\0');
    for (int x = 0; x <= h.Xmax - h.Xmin; ++x) {
        const int at = x + h.Xmin;
        if (at >= 0 && at / 8 < n)
            covered[at / 8] = char(uint8_t(covered[at / 8]) | uint8_t(0x80u >> (at % 8)));
    }
    for (size_t y = 0; y < lines.size(); ++y)
        for (int i = 0; i < n; ++i)
            FUZZ_CHECK((uint8_t(lines[y][3 + i]) ^ uint8_t(invLines[y][3 + i])) == uint8_t(covered[i]),
                       QStringLiteral("line %1 byte %2").arg(y).arg(i));
    // Round trip through a picture of the printed dots (white where no dot).
    if (lines.empty() || lines.size() > 2000)
        return 0;
    const TPCXHeader back = PCXFixtures::Header(0, 8 * n, 0, int(lines.size()) - 1);
    const QByteArray again = PCXFixtures::Picture(back, [&](int x, int y) {
        return x >= 8 * n || !((uint8_t(lines[size_t(y)][3 + x / 8]) >> (7 - x % 8)) & 1);
    });
    TPCXImage q = TPCXImage::FromData(again);
    std::vector<QByteArray> qLines;
    FUZZ_CHECK(q.RasterLines(qLines), q.ErrorText());
    FUZZ_CHECK(qLines == lines, QString());
    return 0;
}
