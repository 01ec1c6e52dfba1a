/*
 * Checks how one-bit PCX pictures become raster lines for a printer. Most tests build a picture in
 * memory with Header and Picture, hand the bytes to TPCXImage::FromData and compare what
 * RasterLines delivers: one byte array per picture line, made of ESC, "g", the number of dot
 * bytes, and then the dots with the leftmost in bit 7. A set picture bit is white and prints
 * nothing unless Invers is on. A picture that is refused must deliver no line at all, neither
 * through RasterLines nor through Print.
 */
#include "links/PCXImage.h"
#include "tests/links/PCXFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace PCXFixtures;

// The dot (0-based) of a raster line: bit 7 of the first dot byte is dot 0.
bool Dot(const QByteArray& Line, int x) { return (uint8_t(Line[3 + x / 8]) >> (7 - x % 8)) & 1; }

TEST(PCXImageTest, A384DotPictureGivesLinesOf48DotBytes)
{
    // A white picture with a black column at x = 5 and a black first line.
    const QByteArray data = Picture(Header(0, 384, 0, 2), [](int x, int y) { return !(x == 5 || y == 0); });
    TPCXImage p = TPCXImage::FromData(data);
    ASSERT_EQ(p.HeaderResult(), TPCXImage::hrReadable) << p.ErrorText().toStdString();
    std::vector<QByteArray> lines;
    ASSERT_TRUE(p.RasterLines(lines));
    // Ymin 0 and Ymax 2 are both counted, which makes three lines. The check must stop the test on
    // failure, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 3u);
    for (const QByteArray& l : lines) {
        ASSERT_EQ(l.size(), 3 + 48);
        // The third prefix byte is the count of dot bytes: 384 dots / 8 = 48 = 0x30.
        EXPECT_EQ(l.left(3), QByteArray("\x1bg\x30", 3));
    }
    EXPECT_EQ(lines[0].mid(3), QByteArray(48, '\xff')) << "black pixels are printed dots";
    EXPECT_TRUE(Dot(lines[1], 5));
    EXPECT_FALSE(Dot(lines[1], 4));
    EXPECT_FALSE(Dot(lines[1], 6));
    // Only the column x = 5 is black here, and dot 5 is bit 7 - 5 = 2 of the first byte, so 0x04.
    EXPECT_EQ(uint8_t(lines[2][3]), 0x04);
}

TEST(PCXImageTest, InversPrintsTheSetBits)
{
    // Only the bit at x = 0 is set. With Invers that one dot prints, giving 0x80 0x00; without it
    // the other 15 dots would print.
    const QByteArray data = Picture(Header(0, 16, 0, 0), [](int x, int) { return x == 0; });
    TPCXImage p = TPCXImage::FromData(data);
    p.Invers = true;
    std::vector<QByteArray> lines;
    ASSERT_TRUE(p.RasterLines(lines));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], QByteArray("\x1bg\x02\x80\x00", 5));
}

TEST(PCXImageTest, XminShiftsTheDotsAndCutsAtTheLineEnd)
{
    // Dots land at x + Xmin; what falls beyond the N bytes is not sent.
    const QByteArray data = Picture(Header(8, 24, 0, 0), [](int x, int) { return x != 0 && x != 15; });
    TPCXImage p = TPCXImage::FromData(data);
    std::vector<QByteArray> lines;
    ASSERT_TRUE(p.RasterLines(lines));
    // The black pixel x = 0 lands on dot 0 + 8 = 8, bit 7 of the second byte. The one at x = 15
    // would land on dot 23, past the 16 dots of the two bytes, and is dropped.
    EXPECT_EQ(lines[0], QByteArray("\x1bg\x02\x00\x80", 5));
}

TEST(PCXImageTest, RefusesBadPicturesWithoutPrintingAnything)
{
    struct TCase {
        const char* Name;
        std::function<QByteArray()> Data;
        int Result;
    };
    auto white = [](int, int) { return true; };
    const std::vector<TCase> cases = {
        {"short header", [] { return QByteArray(100, '\x0a'); }, TPCXImage::hrCannotRead},
        {"no signature",
         [&] {
             QByteArray d = Picture(Header(0, 15, 0, 0), white);
             d[0] = 11;
             return d;
         },
         TPCXImage::hrNoSignature},
        {"eight bits per pixel",
         [&] {
             TPCXHeader h = Header(0, 15, 0, 0);
             h.BitsPerPixel = 8;
             return Picture(h, white);
         },
         TPCXImage::hrUnsupported},
        {"three planes",
         [&] {
             TPCXHeader h = Header(0, 15, 0, 0);
             h.Nplanes = 3;
             return Picture(h, white);
         },
         TPCXImage::hrUnsupported},
        {"wider than 2040 dots", [&] { return Picture(Header(0, 2041, 0, 0), white); }, TPCXImage::hrUnsupported},
        {"Xmax below Xmin", [&] { return Picture(Header(10, 2, 0, 0), white); }, TPCXImage::hrUnsupported},
        {"line shorter than the width",
         [&] {
             TPCXHeader h = Header(0, 64, 0, 0);
             h.BytesPerLinePerPlane = 2;
             return Picture(h, white);
         },
         TPCXImage::hrUnsupported},
        {"line longer than the buffer",
         [&] {
             TPCXHeader h = Header(0, 15, 0, 0);
             h.BytesPerLinePerPlane = 3000;
             return WritePCXHeader(h);
         },
         TPCXImage::hrUnsupported},
        {"cut short", [&] { return Picture(Header(0, 15, 0, 3), white).chopped(1); }, TPCXImage::hrUnsupported},
        {"run over the line end",
         [&] {
             // The two runs give 3 + 1 = 4 bytes, just what two lines of 2 bytes need. The total
             // is therefore right, and only the run crossing the line end can cause the refusal.
             QByteArray d = WritePCXHeader(Header(0, 15, 0, 1));
             d.append(char(192 + 3)).append('\xff');  // 3 bytes into a 2-byte line
             d.append(char(192 + 1)).append('\xff');
             return d;
         },
         TPCXImage::hrUnsupported},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPCXImage p = TPCXImage::FromData(c.Data());
        std::vector<QByteArray> lines;
        int sent = 0;
        EXPECT_FALSE(p.Print([&](const QByteArray&) { ++sent; }));
        EXPECT_FALSE(p.RasterLines(lines));
        // The last two cases have a sound header, so this result must cover faults in the pixel
        // data as well.
        EXPECT_EQ(p.HeaderResult(), c.Result);
        EXPECT_FALSE(p.ErrorText().isEmpty());
        // In the "cut short" case only the last byte is missing, so three good lines come before
        // the fault. Zero calls means that the picture is decoded to its end before the first line
        // is sent.
        EXPECT_EQ(sent, 0);
        EXPECT_TRUE(lines.empty());
    }
}

TEST(PCXImageTest, AMissingFileCannotBeRead)
{
    TTempFolder dir;
    TPCXImage p(dir.File(QStringLiteral("none.pcx")));
    EXPECT_EQ(p.HeaderResult(), TPCXImage::hrCannotRead);
    EXPECT_TRUE(p.ErrorText().contains(QStringLiteral("none.pcx")));
}

TEST(PCXImageTest, TheShippedLogoIsAPrintableOneBitPicture)
{
    TPCXImage p(SourcePath(QStringLiteral("resources/Quorin.pcx")));
    ASSERT_EQ(p.HeaderResult(), TPCXImage::hrReadable) << p.ErrorText().toStdString();
    std::vector<QByteArray> lines;
    ASSERT_TRUE(p.RasterLines(lines));
    EXPECT_EQ(p.DotBytes(), 48);
    EXPECT_GE(lines.size(), 20u);
    // A line is blank when all its bytes after the prefix are zero, so one line with fewer zero
    // bytes than dot bytes is enough.
    bool inked = false;
    for (const QByteArray& l : lines)
        inked = inked || l.mid(3).count('\0') != l.size() - 3;
    EXPECT_TRUE(inked);
}

}  // namespace
