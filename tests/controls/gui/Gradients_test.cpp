// The gradient painters pixel by pixel, and the gradient static text driven
// by the mouse.
#include "controls/gui/Gradients.h"
#include "tests/support/TestOutput.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

QColor At(const QImage& img, int x, int y) { return img.pixelColor(x, y); }

// Grows a rectangle over the pixels whose grey value is below the threshold. A null QRect united
// with a pixel gives that pixel, so an image without dark pixels returns a null rectangle. Dark
// pixels at (3,4) and (10,6) give QRect(3, 4, 8, 3).
QRect Ink(const QImage& img, int threshold = 80)
{
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < threshold)
                r = r.united(QRect(x, y, 1, 1));
    return r;
}

}  // namespace

TEST(Gradient, FlatBlendAndFrame)
{
    // With three equal colours no blending can change a pixel, so any other colour points to the
    // painter itself. The steps of 7 and 9 sample 25 points, and ASSERT stops at the first bad
    // one.
    TGradientParams flat;
    flat.Start = flat.Mid = flat.End = RGBColor(10, 20, 30);
    flat.CenterColor = true;
    const QImage f = PaintGradient(flat, 40, 30);
    for (int y = 0; y < 30; y += 7)
        for (int x = 0; x < 40; x += 9)
            ASSERT_EQ(At(f, x, y), QColor(10, 20, 30));

    // The ramp divides by the height, not by height - 1, and truncates. Row 100 gives 255 - 255 *
    // 100 div 101 = 255 - 252 = 3, so the last row stops just short of Mid.
    TGradientParams blend;
    blend.Start = clWhite;
    blend.Mid = clBlack;
    const QImage b = PaintGradient(blend, 10, 101);
    EXPECT_EQ(At(b, 5, 0), QColor(255, 255, 255));
    EXPECT_EQ(At(b, 5, 50), QColor(129, 129, 129));  // 255 + (0 - 255) * 50 div 101
    EXPECT_EQ(At(b, 5, 100), QColor(3, 3, 3));

    // Copies flat, so Mid stays (10, 20, 30) while Start and End get pure red and blue. That lets
    // the frame's sides be told from each other and from the inside.
    TGradientParams framed = flat;
    framed.Start = RGBColor(255, 0, 0);
    framed.End = RGBColor(0, 0, 255);
    framed.FrameWidth = 1;
    const QImage fr = PaintGradient(framed, 20, 20);
    EXPECT_EQ(At(fr, 5, 0), QColor(255, 0, 0));   // top
    EXPECT_EQ(At(fr, 0, 5), QColor(255, 0, 0));   // left
    EXPECT_EQ(At(fr, 5, 19), QColor(0, 0, 255));  // bottom, two pixels
    EXPECT_EQ(At(fr, 5, 18), QColor(0, 0, 255));
    EXPECT_EQ(At(fr, 19, 5), QColor(0, 0, 255));  // right, two pixels
    EXPECT_EQ(At(fr, 18, 5), QColor(0, 0, 255));
    EXPECT_NE(At(fr, 17, 5), QColor(0, 0, 255));  // two pixels, no more
    // In this bevel mode the sampled edges turn black on top and white at the bottom, although
    // Start is still red and End still blue.
    framed.BevelMode = 1;
    const QImage bevel = PaintGradient(framed, 20, 20);
    EXPECT_EQ(At(bevel, 5, 0), QColor(0, 0, 0));
    EXPECT_EQ(At(bevel, 5, 19), QColor(255, 255, 255));

    EXPECT_TRUE(PaintGradient(blend, 0, 10).isNull());  // nothing, no error
    EXPECT_TRUE(GradientImage(blend, 10, 0).isNull());
}

TEST(Gradient, CentreModes)
{
    // With ColorScale 4 the blend is squeezed into a band along the edge: on row 25, column 2 is
    // not yet Mid and column 8 already is.
    TGradientParams key;  // the hexadecimal keypad's keys
    key.Start = clWhite;
    key.Mid = RGBColor(100, 100, 100);
    key.End = clBlack;
    key.CenterColor = true;
    key.Mode = gmBoth;
    key.ColorScale = 4;
    const QImage k = PaintGradient(key, 50, 50);
    EXPECT_EQ(At(k, 25, 25), QColor(100, 100, 100));
    EXPECT_EQ(At(k, 8, 25), QColor(100, 100, 100));   // flat inside
    EXPECT_EQ(At(k, 41, 41), QColor(100, 100, 100));
    EXPECT_NE(At(k, 2, 25), QColor(100, 100, 100));   // the band at the edge
    // Red falls from 255 at Start to 100 at Mid, so inside the band a column nearer the edge has
    // to be the brighter one.
    EXPECT_GT(At(k, 1, 25).red(), At(k, 4, 25).red());

    // With ColorScale 1 the blend fills the whole half: Start at row 0, Mid at row 20 of 40, then
    // on towards End. The limit of 20 leaves room for a ramp that ends just short of black.
    TGradientParams v = key;
    v.Mode = gmVertical;
    v.ColorScale = 1;
    const QImage vi = PaintGradient(v, 10, 40);
    EXPECT_EQ(At(vi, 3, 0), QColor(255, 255, 255));
    EXPECT_EQ(At(vi, 3, 20), QColor(100, 100, 100));
    EXPECT_LT(At(vi, 3, 39).red(), 20);

    TGradient g;
    // A position outside the range is dropped, not clamped: clamping 1.5 would give 1, but the
    // default 0.5 stays.
    g.SetGradMidPos(1.5);  // ignored
    EXPECT_DOUBLE_EQ(g.GradMidPos(), 0.5);
    // The two ends of the range, where one side of the gradient has no width left. At 0 column 0
    // already shows Mid instead of the white Start. At 1 it is enough that an image comes back.
    TGradientParams h = key;
    h.Mode = gmHorizontal;
    h.UseMidPos = true;
    h.ColorScale = 1;
    h.GradMidPos = 0;  // the left part is a single column
    const QImage hi = PaintGradient(h, 30, 5);
    EXPECT_EQ(At(hi, 0, 2), QColor(100, 100, 100));
    EXPECT_LT(At(hi, 29, 2).red(), 10);
    h.GradMidPos = 1;
    EXPECT_FALSE(PaintGradient(h, 30, 5).isNull());

    // The cache outlives a single test, so it is emptied before counting. Equal parameters and
    // size share one entry, and one more pixel of width makes a second.
    ClearGradientCache();
    GradientImage(key, 50, 50);
    GradientImage(key, 50, 50);
    EXPECT_EQ(GradientCacheSize(), 1);
    GradientImage(key, 51, 50);
    EXPECT_EQ(GradientCacheSize(), 2);
}

TEST(ExtStaticText, ReadOnlyAndPressedLook)
{
    TExtStaticText t;
    t.resize(80, 40);
    t.SetCaption("OK");
    t.show();
    int downs = 0, ups = 0, clicks = 0;
    t.OnMouseDown = [&](TComponent*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++downs; };
    t.OnMouseUp = [&](TComponent*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++ups; };
    t.OnClick = [&](TComponent*) { ++clicks; };
    QTest::mousePress(&t, Qt::LeftButton);
    EXPECT_TRUE(t.IsPressed());
    // Grabbed between press and release, because the look follows the pressed state: the top edge
    // then shows GradEnd.
    const QImage pressed = t.grab().toImage();
    EXPECT_EQ(At(pressed, 10, 0), ToQColor(t.GradEnd()));  // the frame turned round
    QTest::mouseRelease(&t, Qt::LeftButton);
    EXPECT_FALSE(t.IsPressed());
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(clicks, 1);

    // ReadOnly blocks just the press: no pressed look and no OnMouseDown, so downs stays 1. The
    // release still raises OnMouseUp and OnClick, which brings both to 2.
    t.ReadOnly = true;
    QTest::mousePress(&t, Qt::LeftButton);
    EXPECT_FALSE(t.IsPressed());
    EXPECT_EQ(downs, 1);
    QTest::mouseRelease(&t, Qt::LeftButton);
    EXPECT_EQ(ups, 2);
    EXPECT_EQ(clicks, 2);

    QString caption;
    ASSERT_TRUE(t.GetStrProp("Caption", caption));
    EXPECT_EQ(caption, "OK");
    t.resize(0, 0);
    t.grab();  // nothing painted, no error
}

TEST(ExtStaticText, CaptionTurnedNinetyDegreesReadsUpwardsCentred)
{
    TExtStaticText t;
    t.resize(40, 160);
    t.SetGradStart(clWhite);
    t.SetGradMid(RGBColor(220, 220, 220));
    t.SetGradEnd(RGBColor(160, 160, 160));
    t.SetCenterColor(true);
    t.SetGradMode(gmHorizontal);
    QFont f = t.font();
    f.setPointSize(12);
    t.setFont(f);
    t.SetCaption("Axis Title");
    t.SetAngle(90);
    t.SetShiftCaption("y");
    const QImage img = t.grab().toImage();
    img.save(TestOutputPath(QStringLiteral("ext_static_text_90.png")));
    // The crop starts at (6, 16), so the rectangle found in it is moved back by the same amount to
    // be in the control's own coordinates. The gradient's darkest grey is 160, well above the
    // threshold of 80, so the background never counts as ink.
    QImage body = img.copy(6, 16, 28, 140);  // without the frame and the shift caption
    const QRect ink = Ink(body).translated(6, 16);
    // A caption lying flat would be wider than tall. The centre is compared with (20, 80), the
    // middle of the 40 x 160 control, with some room for the shapes of the letters.
    EXPECT_GT(ink.height(), 2 * ink.width());
    EXPECT_NEAR(ink.center().x(), 20, 4);
    EXPECT_NEAR(ink.center().y(), 80, 6);
}
