// The canvas' drawing rules, checked pixel by pixel on an image.
#include "platform/gui/Canvas.h"
#include "platform/gui/ImageList.h"
#include "tests/support/TestOutput.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

// A white page without an alpha channel: since it starts all light, whatever Dark finds later was
// put there by a canvas.
QImage White(int w = 60, int h = 60)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

// The threshold is half grey, so a faintly tinted pixel counts as light. The point must lie inside
// the image.
bool Dark(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 128; }

// The bounding box of all dark pixels.
QRect Ink(const QImage& img)
{
    // A default QRect is null, and united() with a null rectangle returns the other one: the first
    // dark pixel sets the box, and a page without ink gives a null rectangle.
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (Dark(img, x, y))
                r = r.united(QRect(x, y, 1, 1));
    return r;
}

}  // namespace

TEST(Canvas, ShapesLeaveRightAndBottomEdgesOut)
{
    QImage img = White();
    {
        // The canvas lives in a block of its own, so it is gone before the pixels are read and
        // before img gets a new page.
        TCanvas c(&img);
        c.Brush.Color = clBlack;
        c.Rectangle(10, 10, 20, 15);
    }
    // QRect built from two points includes both: x from 10 to 20 covers columns 10..19, y from 10
    // to 15 covers rows 10..14.
    EXPECT_EQ(Ink(img), QRect(QPoint(10, 10), QPoint(19, 14)));

    img = White();
    {
        TCanvas c(&img);
        c.Brush.Style = bsClear;
        c.Pen.Color = clBlack;
        c.Rectangle(5, 5, 15, 15);  // outline inside the rectangle
    }
    EXPECT_TRUE(Dark(img, 5, 5));
    EXPECT_TRUE(Dark(img, 14, 14));
    EXPECT_FALSE(Dark(img, 15, 15));
    EXPECT_FALSE(Dark(img, 10, 10));

    img = White();
    {
        TCanvas c(&img);
        c.Brush.Color = clBlack;
        c.FillRect(Rect(3, 4, 7, 9));
    }
    EXPECT_EQ(Ink(img), QRect(QPoint(3, 4), QPoint(6, 8)));
}

TEST(Canvas, LinesLeaveTheirEndPointOut)
{
    QImage img = White();
    {
        TCanvas c(&img);
        c.MoveTo(10, 20);
        c.LineTo(30, 20);
        // The pen moves to the end point although that pixel is not drawn, so the next LineTo
        // starts there and fills it.
        EXPECT_EQ(c.PenPos(), QPoint(30, 20));
        c.LineTo(30, 40);  // the corner is drawn by this line, not the last
        c.MoveTo(0, 0);
        c.LineTo(5, 5);    // diagonal: 0..4
    }
    EXPECT_TRUE(Dark(img, 10, 20));
    EXPECT_TRUE(Dark(img, 29, 20));
    EXPECT_TRUE(Dark(img, 30, 20));
    EXPECT_TRUE(Dark(img, 30, 39));
    EXPECT_FALSE(Dark(img, 30, 40));
    EXPECT_TRUE(Dark(img, 4, 4));
    EXPECT_FALSE(Dark(img, 5, 5));
    EXPECT_FALSE(Dark(img, 1, 0));  // not antialiased
}

TEST(Canvas, TextStartsAtItsTopLeftAndTurnsCounterClockwise)
{
    QImage img = White(200, 200);
    QRect plain, turned;
    {
        TCanvas c(&img);
        c.Font.Font = QFont(QStringLiteral("DejaVu Sans"), 12);
        c.Font.Color = clBlack;
        c.Brush.Style = bsClear;
        c.TextOut(20, 30, QStringLiteral("HHHH"));
        EXPECT_EQ(c.PenPos().x(), 20 + c.TextWidth(QStringLiteral("HHHH")));
    }
    plain = Ink(img);
    // The text's cell starts at (20, 30): the capitals sit a little below its top.
    EXPECT_GE(plain.left(), 20);
    // Three pixels leave room for the blank space a font puts before its first letter.
    EXPECT_LE(plain.left(), 23);
    EXPECT_GT(plain.top(), 30);
    EXPECT_LT(plain.bottom(), 30 + 25);

    img = White(200, 200);
    int w = 0;
    {
        TCanvas c(&img);
        c.Font.Font = QFont(QStringLiteral("DejaVu Sans"), 12);
        c.Font.Color = clBlack;
        // Tenths of a degree: 900 is a quarter turn.
        c.Font.Orientation = 900;  // a caption reading upwards
        c.Brush.Style = bsClear;
        w = c.TextWidth(QStringLiteral("HHHH"));
        c.TextOut(50, 150, QStringLiteral("HHHH"));
    }
    turned = Ink(img);
    EXPECT_GT(turned.height(), turned.width());  // upright column of text
    EXPECT_LE(turned.bottom(), 150);
    // The text runs upwards from y = 150, so its length w bounds the height; one pixel is allowed
    // for rounding.
    EXPECT_GE(turned.top(), 150 - w - 1);
    EXPECT_GT(turned.left(), 50);  // the text's top faces left: the ink lies right of the point
    img.save(TestOutputPath(QStringLiteral("canvas_turned_text.png")));
}

TEST(Canvas, WordBreakAndFramesAndColours)
{
    QImage img = White(200, 100);
    {
        TCanvas c(&img);
        c.Font.Font = QFont(QStringLiteral("DejaVu Sans"), 9);
        TRect r = Rect(0, 0, 60, 100);
        const int oneLine = c.TextHeight(QStringLiteral("x"));
        // DT_CALCRECT writes the measured size back into the rectangle it is given, so a copy is
        // passed and the size is read from it.
        TRect calc = r;
        c.DrawText(QStringLiteral("several words that break"), calc, DT_WORDBREAK | DT_CALCRECT);
        EXPECT_GE(calc.Height(), 3 * oneLine);
        EXPECT_LE(calc.Width(), 60);
        TRect frame = Rect(100, 10, 120, 30);
        // The frame also shrinks the rectangle passed in by its width on each side: 100..120
        // becomes 101..119, ready for a further ring inside.
        c.Frame3D(frame, clWhite, clBlack, 1);
        EXPECT_EQ(frame, Rect(101, 11, 119, 29));
    }
    EXPECT_TRUE(Dark(img, 119, 29));   // bottom-right ring in the dark colour
    EXPECT_TRUE(Dark(img, 119, 10));
    EXPECT_EQ(ToQColor(clBtnFace), QColor(212, 208, 200));
    EXPECT_EQ(ColorToRGB(clHighlight), RGBColor(10, 36, 106));
    // Red sits in the lowest byte, so (1, 2, 3) gives 0x030201; a plain colour passes through
    // unchanged.
    EXPECT_EQ(ColorToRGB(RGBColor(1, 2, 3)), 0x030201);
}

TEST(ImageList, MaskAndGreyedForm)
{
    QImage src(4, 4, QImage::Format_RGB32);
    src.fill(QColor(255, 0, 255));
    src.setPixel(1, 1, qRgb(0, 0, 0));
    TImageList list(4, 4);
    EXPECT_EQ(list.AddMasked(src, RGBColor(255, 0, 255)), 0);
    EXPECT_EQ(qAlpha(list.Image(0).pixel(0, 0)), 0);
    EXPECT_EQ(list.Image(0).pixel(1, 1), qRgb(0, 0, 0));
    const QImage grey = list.GreyedImage(0);
    EXPECT_EQ(grey.pixel(1, 1), qRgb(128, 128, 128));
    // The masked pixel comes out opaque white in the greyed form, while the black one turns mid
    // grey.
    EXPECT_EQ(grey.pixel(2, 2), qRgb(255, 255, 255));
    // Only index 0 exists; an index past the end gives a null image.
    EXPECT_TRUE(list.Image(5).isNull());
}
