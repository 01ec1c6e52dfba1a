// The progress bars: the Min/Max rule, the position clamp, the bubble count
// and the drawing pixel by pixel.
#include "controls/gui/MQProgressBar.h"
#include "platform/gui/Canvas.h"
#include "tests/support/TestOutput.h"

#include <gtest/gtest.h>

namespace {

// Counts exact matches, so antialiased or blended pixels do not count as the colour.
int CountColor(const QImage& img, const QColor& c)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == c)
                ++n;
    return n;
}

// RGB32 has no alpha channel, so pixelColor returns opaque colours that can be compared directly
// with the bar's colour.
QImage Shot(TMQProgressBar& b) { return b.grab().toImage().convertToFormat(QImage::Format_RGB32); }

}  // namespace

TEST(MQProgressBar, MinMaxRuleAndClamp)
{
    TMQProgressBar b;
    EXPECT_EQ(b.Min(), 0);
    EXPECT_EQ(b.Max(), 100);
    EXPECT_EQ(b.Step, 10);
    b.SetMax(-5);  // below Min: ignored
    EXPECT_EQ(b.Max(), 100);
    b.SetMin(100);  // equal to Max: ignored
    EXPECT_EQ(b.Min(), 0);
    b.SetPosition(150);
    EXPECT_EQ(b.Position(), 100);
    b.SetPosition(-3);
    EXPECT_EQ(b.Position(), 0);
    b.SetPosition(60);
    b.SetMax(50);  // taken; the position is not clamped again
    EXPECT_EQ(b.Max(), 50);
    EXPECT_EQ(b.Position(), 60);
    // The position is already beyond Max. Steps neither carry it further, to 70, nor pull it back
    // to 50.
    b.StepIt();
    b.StepBy(5);
    EXPECT_EQ(b.Position(), 60);
}

TEST(MQProgressBar, LitBubbles)
{
    struct {
        // Lit is Position * Total / Max, with halves rounded to the even number: 50 * 5 / 100 =
        // 2.5 gives 2, but 70 * 5 / 100 = 3.5 gives 4. Truncating would fail the second and
        // rounding halves up the first. A Total of 0 gives 0.
        int Position, Max, Total, Lit;
    } cases[] = {{40, 100, 5, 2}, {50, 100, 5, 2}, {70, 100, 5, 4}, {100, 100, 10, 10}, {10, 100, 0, 0}};
    for (const auto& c : cases) {
        TMQProgressBar b;
        b.SetMax(c.Max);
        b.SetPosition(c.Position);
        b.TotalBubbles = c.Total;
        EXPECT_EQ(b.LitBubbles(), c.Lit) << c.Position << " " << c.Total;
    }
}

TEST(MQProgressBar, SolidDrawing)
{
    TMQProgressBar b;
    b.resize(150, 30);
    const QColor bar = ToQColor(b.BarColor());
    b.SetBackColor(clWhite);
    QImage atMin = Shot(b);
    EXPECT_EQ(CountColor(atMin, bar), 0);  // no bar part at Min
    EXPECT_EQ(atMin.pixelColor(75, 15), QColor(Qt::white));
    EXPECT_EQ(atMin.pixelColor(140, 15), QColor(Qt::white));

    b.SetPosition(50);
    b.SetCaption(QStringLiteral("50 %"));
    const QImage half = Shot(b);
    // Half of 150 pixels ends near column 75, so column 20 lies well inside the bar and column 120
    // well outside.
    EXPECT_EQ(half.pixelColor(20, 8), bar);
    EXPECT_EQ(half.pixelColor(120, 8), QColor(Qt::white));
    half.save(TestOutputPath(QStringLiteral("progress_solid.png")));

    TMQProgressBar v;
    v.resize(30, 100);
    v.Orientation = pbVertical;
    v.SetPosition(25);
    const QImage vi = Shot(v);
    // A quarter of 100 rows fills about rows 75 to 99, which takes in row 90 but not row 20.
    EXPECT_EQ(vi.pixelColor(15, 90), bar);                  // filled from the bottom
    EXPECT_NE(vi.pixelColor(15, 20), bar);
    vi.save(TestOutputPath(QStringLiteral("progress_vertical.png")));
}

TEST(MQProgressBar, BubbleDrawing)
{
    TMQProgressBar b;
    b.resize(160, 24);
    b.SetKind(pkBubbles);
    b.TotalBubbles = 5;
    b.SetBackColor(clWhite);
    b.SetPosition(40);
    const QImage h = Shot(b);
    const QColor bar = ToQColor(b.BarColor());
    // B = (160 - 18) div 5 = 28: bubbles at 4, 35, 66, ...
    EXPECT_EQ(h.pixelColor(18, 12), bar);
    EXPECT_EQ(h.pixelColor(49, 12), bar);
    EXPECT_EQ(h.pixelColor(80, 12), QColor(Qt::white));
    h.save(TestOutputPath(QStringLiteral("progress_bubbles.png")));

    TMQProgressBar v;
    v.resize(24, 160);
    v.SetKind(pkBubbles);
    v.Orientation = pbVertical;
    v.TotalBubbles = 5;
    v.SetPosition(40);
    const QImage vi = Shot(v);
    // Here the bubbles count from the bottom: row 140 lies in the first one, while row 20 belongs
    // to the unlit top.
    EXPECT_EQ(vi.pixelColor(12, 140), bar);
    EXPECT_NE(vi.pixelColor(12, 20), bar);  // unlit bubbles are not drawn
    vi.save(TestOutputPath(QStringLiteral("progress_bubbles_vertical.png")));

    v.TotalBubbles = 0;  // nothing drawn, no division by zero
    EXPECT_EQ(CountColor(Shot(v), bar), 0);
    v.TotalBubbles = 5;
    // Min goes first, so Max stays above it at each step. Afterwards the position stands at the
    // top of its range, yet with a Max of 0 no bubble is drawn.
    v.SetMin(-10);
    v.SetMax(0);
    v.SetPosition(0);
    EXPECT_EQ(CountColor(Shot(v), bar), 0);
}

TEST(ProgressBarWithText, TextOverTheBar)
{
    TProgressBarWithText p;
    p.resize(200, 24);
    p.setValue(30);
    const QImage plain = p.grab().toImage();
    p.ProgressText = QStringLiteral("Loading 30 %");
    p.repaint();
    const QImage text = p.grab().toImage();
    // The value is 30 in both pictures and just the text was set between them, so the difference
    // comes from the text.
    EXPECT_NE(plain, text);
    text.save(TestOutputPath(QStringLiteral("progress_with_text.png")));
}
