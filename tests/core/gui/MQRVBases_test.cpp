// The shared data module's image lists and texts, and the glyph files that
// resources/glyphs/ ships (drawn by this program; the files and the drawing
// must stay the same: KQ_WRITE_GLYPHS=1 writes the files anew).
#include "core/MQConsts.h"
#include "core/gui/MQRVBases.h"
#include "core/gui/ProjectGlyphs.h"
#include "tests/support/TestOutput.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

struct TGlyphFile {
    QString Name;
    QImage Image;
};

// Pairs each drawn image with its file name, the index padded to two digits, so glyph 3 of the
// navigator is nav03.png. Writing and comparing both walk this list; a glyph left out here is
// neither written nor checked.
std::vector<TGlyphFile> Glyphs()
{
    std::vector<TGlyphFile> out;
    for (int i = 0; i < NavigatorGlyphCount; ++i)
        out.push_back({QStringLiteral("nav%1.png").arg(i, 2, 10, QLatin1Char('0')), NavigatorGlyph(i)});
    for (int i = 0; i < ButtonImage32Count; ++i)
        out.push_back({QStringLiteral("btn%1.png").arg(i, 2, 10, QLatin1Char('0')), ButtonImage32(i)});
    out.push_back({QStringLiteral("ok.png"), OkCancelImage(0)});
    out.push_back({QStringLiteral("cancel.png"), OkCancelImage(1)});
    return out;
}

}  // namespace

TEST(MQRVBase, ImageListsHoldTheIndexedGlyphs)
{
    TMQRVBase* base = CreateMQRVBase();
    // Creating the module also sets the global pointer, and FreeMQRVBase sets it back to null.
    ASSERT_EQ(base, MQRVBase);
    EXPECT_EQ(CreateMQRVBase(), base);  // one instance
    EXPECT_EQ(base->Image32x16->Count(), 18);
    EXPECT_EQ(base->Image32x16->Width(), 32);
    EXPECT_EQ(base->OkCancel64x32->Count(), 2);
    EXPECT_EQ(base->im32x32XP->Count(), 19);
    EXPECT_EQ(base->im32x32_2K->Count(), 19);
    EXPECT_EQ(base->LM(), nullptr);
    EXPECT_EQ(base->im32x32XP->Name(), "im32x32XP");

    // A sheet of every glyph for a person to look at.
    QImage sheet(19 * 36, 3 * 36, QImage::Format_ARGB32);
    // The sheet is a grid of 36-pixel cells, 19 across and 3 down, so a 32-pixel image leaves a
    // gap of 4.
    sheet.fill(QColor(212, 208, 200));
    {
        QPainter p(&sheet);
        for (int i = 0; i < 18; ++i)
            p.drawImage(i * 36, 0, base->Image32x16->Image(i));
        for (int i = 0; i < 19; ++i)
            p.drawImage(i * 36, 36, base->im32x32XP->Image(i));
        // These two get two cells each, so the second starts at 2 * 36 = 72.
        p.drawImage(0, 72, base->OkCancel64x32->Image(0));
        p.drawImage(72, 72, base->OkCancel64x32->Image(1));
    }
    sheet.save(TestOutputPath(QStringLiteral("mqrvbase_glyphs.png")));

    // Every glyph has something drawn; a greyed half differs from the normal one.
    for (int i = 0; i < 18; ++i) {
        const QImage g = base->Image32x16->Image(i);
        EXPECT_NE(g.copy(0, 0, 16, 16), g.copy(16, 0, 16, 16)) << i;
    }
    FreeMQRVBase();
    EXPECT_EQ(MQRVBase, nullptr);
}

TEST(MQRVBase, ShippedGlyphFilesMatchTheDrawing)
{
    const QString dir = SourcePath(QStringLiteral("resources/glyphs"));
    // Only the value 1 writes. A variable that is unset or not a number reads as 0, and the test
    // then just compares.
    const bool write = qEnvironmentVariableIntValue("KQ_WRITE_GLYPHS") == 1;
    if (write)
        QDir().mkpath(dir);
    for (const TGlyphFile& g : Glyphs()) {
        const QString path = QDir(dir).filePath(g.Name);
        if (write) {
            ASSERT_TRUE(g.Image.save(path));
        }
        // Read back even after writing, so a new file must pass the same comparison.
        QImage shipped(path);
        ASSERT_FALSE(shipped.isNull()) << path.toStdString();
        // A PNG may load in another pixel format, which would make equal pictures compare as
        // different, hence the conversion.
        EXPECT_EQ(shipped.convertToFormat(QImage::Format_ARGB32), g.Image) << g.Name.toStdString();
    }
}

TEST(MQConsts, EnglishDefaultsInReadingOrder)
{
    EXPECT_EQ(SErrWritingFile, QStringLiteral("Error writing file :\r\n\t%s"));
    EXPECT_EQ(SAddToList, QStringLiteral("Do you want to add \"%s\" to the list?"));
    EXPECT_EQ(SSIUnitMikro, QString(QChar(0xB5)));
    EXPECT_EQ(SSIUnitSI, QStringLiteral(" "));
    EXPECT_EQ(SSIOhm, QString(QChar(0x3A9)));
    EXPECT_EQ(SDefineColumns, QStringLiteral("Define Columns"));
    // Each entry pairs a constant's name with a pointer to its text, so writing through the
    // pointer below changes the constant itself.
    const auto& table = MQConstsTable();
    EXPECT_STREQ(table.front().first, "SSorryNoHlpAvail");
    EXPECT_STREQ(table[MQConstsFirstPrefix].first, "SSIUnitFemto");
    EXPECT_STREQ(table[MQConstsLastPrefix].first, "SSIUnitPeta");
    EXPECT_STREQ(table.back().first, "SNumNotTaken");
    *table.front().second = QStringLiteral("translated");
    EXPECT_EQ(SSorryNoHlpAvail, "translated");
    // Also needed for the tests that follow, since the constants are shared by the whole process.
    ResetMQConsts();
    EXPECT_EQ(SSorryNoHlpAvail, "Sorry no Help available");
}
