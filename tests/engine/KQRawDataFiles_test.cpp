// Raw-data dump files: the binary dump byte for byte and its name, the text
// dump with and without decoding, and the readers of both formats with
// untrusted counts.
#include "engine/KQRawDataFiles.h"

#include "platform/FormatSettings.h"
#include "tests/support/FWStreamEncoder.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Checks the raw-data dump files from both ends: blocks of 32-bit words are written to a temporary
// folder and compared byte for byte, and handmade files are fed to ReadDataFile. TTwoChannels owns
// the words of a block while Chs() hands out plain pointers into it, so the block has to outlive
// the call and hold as many words per channel as the count passed along. The reader tests are
// tables with valid and refused files side by side.
struct TTwoChannels {
    std::vector<uint32_t> a, b;
    TChsArray Chs() { return {a.data(), b.data()}; }
};

}  // namespace

TEST(RawDataFiles, BinaryDumpNameAndBytes)
{
    // A d goes in front of the extension after the last dot of the file name; the dot in the
    // folder x.y must not be taken for it.
    EXPECT_EQ(RawDataBinaryName("/d/RawData.csv"), "/d/RawData.dcsv");
    EXPECT_EQ(RawDataBinaryName("/d/x.y/RawData.txt"), "/d/x.y/RawData.dtxt");
    TTempFolder dir;
    TTwoChannels block{{1, 0xFFFFFFFF, 0x01020304}, {5, 6, 7}};
    QString error;
    ASSERT_TRUE(SaveRawDataDump(dir.File("RawData.csv"), true, block.Chs(), 3, 1, &error)) << error.toStdString();
    // The count 3 is per channel, followed by the words of a and then those of b, low byte first:
    // 4 + 12 + 12 = 28 bytes. The length is given because the zero bytes would otherwise end the
    // literal.
    const QByteArray expected("\x03\x00\x00\x00"
                              "\x01\x00\x00\x00\xFF\xFF\xFF\xFF\x04\x03\x02\x01"
                              "\x05\x00\x00\x00\x06\x00\x00\x00\x07\x00\x00\x00",
                              28);
    EXPECT_EQ(ReadFileBytes(dir.File("RawData.dcsv")), expected);
    EXPECT_TRUE(QFileInfo::exists(dir.File("RawData.csv")));
    // Read back: the first channel only.
    TRawDataChannels chs;
    int32_t n = 0;
    WriteFileBytes(dir.File("Other.DCSV"), expected);
    ASSERT_TRUE(ReadDataFile(dir.File("Other.DCSV"), chs, n, &error)) << error.toStdString();
    EXPECT_EQ(n, 3);
    // The count 3 covers one channel, so the last 12 bytes of the file are not returned.
    ASSERT_EQ(chs.size(), 1u);
    EXPECT_EQ(chs[0], (std::vector<uint32_t>{1, 0xFFFFFFFF, 0x01020304}));
    ASSERT_TRUE(ReadDataFile(dir.File("RawData.dcsv"), chs, n, &error));
    EXPECT_EQ(chs[0][2], 0x01020304u);
}

TEST(RawDataFiles, TextDumpLeavesOutZeroLinesAndDecodesTheStream)
{
    ResetFormatSettings();
    TTempFolder dir;
    TTwoChannels zero{{0, 0, 0}, {0, 0, 0}};
    ASSERT_TRUE(WriteRawDataText(dir.File("z.csv"), true, zero.Chs(), 3, 1));
    EXPECT_EQ(ReadFileBytes(dir.File("z.csv")), QByteArray());

    // Without decoding: a header word and a plain word.
    TTwoChannels plain{{0x02800000, 0, 7}, {0, 0, 0}};
    ASSERT_TRUE(WriteRawDataText(dir.File("p.csv"), false, plain.Chs(), 3, 0));
    EXPECT_EQ(ReadFileBytes(dir.File("p.csv")),
              QByteArray("   1;  41943040; 0x0280000041943040;;;\r\n"
                         "   3;         7; 0x00000007;7;;\r\n"));

    // Decoded: a general-grammar packet with one sample.
    std::vector<uint32_t> words{fwtest::kTrailer};
    // 3 s, 4000 cycles of 3072 ticks and 1536 ticks at 24576000 ticks a second make 86017536
    // ticks, or 3 + 0.5 + 0.0000625 s, the numbers expected in lines[4].
    uint64_t ticks = 3 * 24576000ull + 4000 * 3072 + 1536;
    fwtest::GeneralPacket(words, {0x000010, 0x000020}, 1, false, ticks);
    // The pointer is taken only after GeneralPacket has appended, since growth can move the
    // vector's storage.
    TChsArray one{words.data()};
    ASSERT_TRUE(WriteRawDataText(dir.File("d.csv"), true, one, int32_t(words.size()), 0));
    const QStringList lines = QString::fromLatin1(ReadFileBytes(dir.File("d.csv"))).split("\r\n");
    ASSERT_EQ(lines.size(), int(words.size()) + 1);
    EXPECT_EQ(lines[0], "   1;       132; 0x00000084;ENDBUF:0:0;;;;");
    EXPECT_TRUE(lines[1].endsWith(" 0xA0401800;STARTBUF:6;;;;;")) << lines[1].toStdString();  // six quadlets follow
    EXPECT_TRUE(lines[2].contains(";CIP1:16;")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].contains(";CIP2:65535;")) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].endsWith(",86017536.00,3.500062500000,3:4000:1536;;;")) << lines[4].toStdString();
    EXPECT_EQ(lines[5], "   6;      4181; 0x00001055;INV 4181 -   0:   1:  85;;;;;");  // the priming quadlet
    EXPECT_TRUE(lines[7].endsWith(";;;;32;;")) << lines[7].toStdString();
}

TEST(RawDataFiles, CsvReaderTakesNFromTheLastIntegerLine)
{
    TTempFolder dir;
    const struct {
        const char* name;
        QByteArray text;
        bool ok;
        int32_t n;
        std::vector<uint32_t> ch0, ch1;
    } cases[] = {
        {"three lines", "1, 0.5, 10, a, b, c, d, e, 1.5, 20\r\n2,0,11,,,,,,0,21\r\n3,0,-1,,,,,,0,22\r\n", true, 3,
         {10, 11, 0xFFFFFFFF}, {20, 21, 22}},
        {"N beyond the lines", "1,0,5,,,,,,0,6\n12, rest\n", false, 0, {}, {}},
        {"N from the last line, missing lines 0", "1,0,5,,,,,,0,6\n2,0,7,,,,,,0,8\n5,0,9,,,,,,0,1\n", true, 5,
         {5, 7, 9, 0, 0}, {6, 8, 1, 0, 0}},
        {"a word that is no number", "1,0,x,,,,,,0,6\n", false, 0, {}, {}},
        {"no integer line", "abc\n", false, 0, {}, {}},
        {"negative N", "-5,0,1\n", false, 0, {}, {}},
        {"huge N", "1,0,5,,,,,,0,6\n2000000000,0,1\n", false, 0, {}, {}},
    };
    // Channel 0 comes from the third column and channel 1 from the tenth, in file order: the line
    // numbered 5 fills index 2, and the two further indexes up to N = 5 stay 0. A count of
    // 2000000000 would need 8 GB per channel and is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir.File("r.csv"), c.text);
        TRawDataChannels chs;
        // No row expects a negative count, so -7 shows whether a failed read wrote to n.
        int32_t n = -7;
        QString error;
        EXPECT_EQ(ReadDataFile(dir.File("r.csv"), chs, n, &error), c.ok) << error.toStdString();
        if (c.ok) {
            EXPECT_EQ(n, c.n);
            ASSERT_EQ(chs.size(), 2u);
            EXPECT_EQ(chs[0], c.ch0);
            EXPECT_EQ(chs[1], c.ch1);
        } else {
            EXPECT_EQ(n, -7);
            EXPECT_TRUE(error.startsWith("It is not possible to open file")) << error.toStdString();
        }
    }
}

TEST(RawDataFiles, BinaryReaderRefusesCountsTheFileCannotHold)
{
    TTempFolder dir;
    const struct {
        const char* name;
        QByteArray bytes;
        bool ok;
    } cases[] = {
        {"empty", QByteArray(), false},
        {"short header", QByteArray("\x01\x00", 2), false},
        {"zero words", QByteArray("\x00\x00\x00\x00", 4), true},
        {"truncated", QByteArray("\x02\x00\x00\x00\x01\x00\x00\x00", 8), false},
        {"huge", QByteArray("\xFF\xFF\xFF\x7F\x01\x00\x00\x00", 8), false},
        {"negative", QByteArray("\xFF\xFF\xFF\xFF\x01\x00\x00\x00", 8), false},
        {"one word", QByteArray("\x01\x00\x00\x00\x2A\x00\x00\x00", 8), true},
    };
    // The file must hold 4 + 4 * N bytes: a count of 2 needs 12, but the truncated row has 8. A
    // second channel is not required, as the one-word row shows, and 0xFFFFFFFF reads as -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir.File("r.dcsv"), c.bytes);
        TRawDataChannels chs;
        int32_t n = -7;
        QString error;
        EXPECT_EQ(ReadDataFile(dir.File("r.dcsv"), chs, n, &error), c.ok);
        if (!c.ok) {
            EXPECT_EQ(error, QString("It is not possible to open file :\r\n\r\n%1").arg(dir.File("r.dcsv")));
        }
    }
    TRawDataChannels chs;
    int32_t n = 0;
    QString error;
    EXPECT_FALSE(ReadDataFile(dir.File("missing.dcsv"), chs, n, &error));
}

TEST(RawDataFiles, AFileThatCannotBeWrittenReportsTheMessage)
{
    TTempFolder dir;
    TTwoChannels block{{1}, {2}};
    QString error;
    const QString name = dir.File("no/such/folder/RawData.csv");
    // The folder does not exist, and the message names the .dcsv file instead of the name passed
    // in.
    EXPECT_FALSE(SaveRawDataDump(name, true, block.Chs(), 1, 1, &error));
    EXPECT_EQ(error, QString("Error writing file :\r\n\t%1").arg(RawDataBinaryName(name)));
}
