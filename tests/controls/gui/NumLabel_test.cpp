// The numeric display label: the three colour parts, the fitted font and the
// placement of the text.
#include "controls/gui/NumLabel.h"
#include "tests/support/TestOutput.h"

#include <gtest/gtest.h>

namespace {

// The bounding box of the pixels of one colour.
QRect PixelsOf(const QImage& img, QColor color)
{
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == color)
                r = r.united(QRect(x, y, 1, 1));
    return r;
}

}  // namespace

TEST(NumLabel, PartsAndFontFitting)
{
    struct Case { const char* caption; int back; const char* a; const char* b; const char* c; };
    const Case cases[] = {
        {"5.232 kV", 1, "5.23", "2", " kV"},
        {"5.232 kV", 0, "5.232", "", " kV"},
        {"kV", 1, "", "k", "V"},      // no digit: the first character is back-lit
        {"74.3°C", 2, "74", ".3", "°C"},
    };
    for (const Case& c : cases) {
        const auto p = SplitNumLabel(QString::fromUtf8(c.caption), c.back);
        EXPECT_EQ(p[0], QString::fromUtf8(c.a)) << c.caption;
        EXPECT_EQ(p[1], QString::fromUtf8(c.b)) << c.caption;
        EXPECT_EQ(p[2], QString::fromUtf8(c.c)) << c.caption;
    }
    auto width = [](int size) { return size * 10; };
    EXPECT_EQ(FitNumLabelFont("x", 18, 200, width), 18);
    EXPECT_EQ(FitNumLabelFont("x", 18, 120, width), 12);
    EXPECT_EQ(FitNumLabelFont("x", 18, 10, width), 8);  // never below 8 points
}

TEST(NumLabel, ColoursAndPlacement)
{
    TNumLabel l;
    QFont f = l.font();
    f.setStyleStrategy(QFont::NoAntialias);  // exact colours for the pixel checks
    l.setFont(f);
    l.resize(200, 60);
    l.SetCaption("5.232 kV");
    l.SetBackStrLen(0);
    QImage img = l.grab().toImage();
    EXPECT_TRUE(PixelsOf(img, QColor(0, 128, 0)).isEmpty());  // one colour
    EXPECT_FALSE(PixelsOf(img, QColor(0, 255, 0)).isEmpty());

    l.SetBackStrLen(1);
    l.SetAlignment(taRightJustify);
    l.SetAlignVert(vtBottom);
    img = l.grab().toImage();
    img.save(TestOutputPath(QStringLiteral("num_label.png")));
    const QRect high = PixelsOf(img, QColor(0, 255, 0));
    const QRect back = PixelsOf(img, QColor(0, 128, 0));
    ASSERT_FALSE(back.isEmpty());
    EXPECT_GT(back.left(), high.left());   // the back-lit digit sits inside the text
    EXPECT_LT(back.right(), high.right());
    EXPECT_GT(high.right(), 200 - 12);     // lower right corner
    EXPECT_GT(high.bottom(), 60 - 14);
    EXPECT_GT(high.left(), 60);

    l.SetCaption("12345.6789012 MΩ");  // far too wide: shrinks to 8 points at most
    l.resize(60, 40);
    l.grab();
    EXPECT_EQ(l.PaintedFontSize(), 8);
}
