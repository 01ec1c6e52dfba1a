// The owner-drawn page control: the places of a tab's parts, its pixels,
// clicks on disabled pages, Ctrl+Tab and the hover marks.
#include "controls/gui/XPPageControls.h"
#include "core/gui/MQRVBases.h"
#include "platform/gui/ImageList.h"
#include "tests/support/TestOutput.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QColor Line = ToQColor(TXPPageControl::clXPLine);
const QColor Inactive = ToQColor(TXPPageControl::clXPInactive);
const QColor Bar = ToQColor(TXPPageControl::clXPBar);

// Four pages; the third disabled.
void Fill(TXPPageControl& pc, TTabPosition pos, bool images)
{
    // The size comes first so that the tab rectangles, and with them the sample points in the
    // tests, come out alike on each run.
    pc.resize(420, 300);
    pc.SetTabPosition(pos);
    if (images)
        pc.SetImages(CreateMQRVBase()->im32x32XP);
    // Tabs at the side use the same two setters with turned meaning: the height of 44 becomes the
    // horizontal size of a tab and the width of 124 its length down the strip, as
    // RightTabsSeparatorsAndPictures checks.
    if (pos == tpLeft || pos == tpRight) {
        pc.SetTabHeight(44);
        pc.SetTabWidth(124);
        pc.SetMultiLine(true);
    } else {
        pc.SetTabWidth(96);
    }
    const char* names[] = {"Setup", "C Tan\xce\xb4", "DC", "Files"};
    for (int i = 0; i < 4; ++i) {
        // The second caption holds a UTF-8 delta, so the names must go through fromUtf8. An image
        // index of -1 gives the page no picture.
        TTabSheet* p = pc.AddPage(QString::fromUtf8(names[i]), images ? i : -1);
        auto* l = new QLabel(QStringLiteral("Page %1").arg(i), p);
        l->move(20, 20);
    }
    pc.Pages(2)->SetEnabled(false);
}

// QWidget::grab renders a widget that was never shown, so most tests here skip show().
// Format_RGB32 drops the alpha channel, which lets a pixel compare equal to an opaque QColor.
QImage Shot(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The darkness of the text: the sum of 255 - grey over the dark pixels.
int PageInk(const QImage& img)
{
    int sum = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const int g = qGray(img.pixel(x, y));
            // A black pixel adds 255 and a grey of 159 adds 96, while 160 and lighter adds
            // nothing, so a light background does not count however large the area is.
            if (g < 160)
                sum += 255 - g;
        }
    return sum;
}

QPoint PageCentre(const TRect& r) { return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}; }

}  // namespace

TEST(XPPageControl, PlacesOfTheTabParts)
{
    const TRect r = Rect(300, 10, 344, 134);  // W 44, H 124
    // Expected places for a 32x32 picture and a caption of 40x16. On side tabs the free length is
    // halved: (124 - 77) / 2 = 23 with a picture, (124 - 40) / 2 = 42 without. A caption turned by
    // 90 degrees starts at the lower end and runs upwards, so its y is counted back from 134; at
    // 270 degrees it is counted down from 10.
    struct {
        TTabPosition Pos;
        bool Images;
        QPoint Image, Text;
        int Angle;
        bool Sep;
        QPoint SepTo;
    } cases[] = {
        {tpTop, true, {304, 13}, {341, 10 + (124 - 16) / 2}, 0, true, {300, 134}},
        {tpTop, false, {0, 0}, {300 + (44 - 40) / 2, 10 + (124 - 16) / 2}, 0, true, {300, 134}},
        // CW = 32 + 5 + 40 = 77
        {tpLeft, true, {300 + 6 + 4, 134 - 32 - 23}, {300 + 14, 134 - 32 - 23 - 5}, 90, true, {344, 10}},
        {tpLeft, false, {0, 0}, {314, 134 - 42}, 90, true, {344, 10}},
        {tpRight, true, {306, 33}, {300 + 16 + 14, 33 + 32 + 5}, 270, true, {344, 10}},
        {tpRight, false, {0, 0}, {344 - 14, 10 + 42}, 270, false, {0, 0}},
    };
    for (const auto& c : cases) {
        const TTabPlan p = PlanTab(c.Pos, r, c.Images, 32, 32, 40, 16);
        EXPECT_EQ(p.HasImage, c.Images) << int(c.Pos);
        // Without a picture the Image point has no meaning, so it is not compared; the same goes
        // for the separator ends below.
        if (c.Images) {
            EXPECT_EQ(p.Image, c.Image) << int(c.Pos);
        }
        EXPECT_EQ(p.Text, c.Text) << int(c.Pos) << c.Images;
        EXPECT_EQ(p.Angle, c.Angle);
        EXPECT_EQ(p.HasSeparator, c.Sep) << int(c.Pos) << c.Images;
        if (c.Sep) {
            EXPECT_EQ(p.SepFrom, QPoint(300, 10));
            EXPECT_EQ(p.SepTo, c.SepTo);
        }
    }
}

TEST(XPPageControl, RightTabsSeparatorsAndPictures)
{
    TXPPageControl plain;
    Fill(plain, tpRight, false);
    const TRect t1 = plain.TabRect(1);
    EXPECT_EQ(t1.Width(), 44);
    EXPECT_EQ(t1.Height(), 124);
    const QImage a = Shot(plain);
    // The sample lies on the top row of the second tab, where PlanTab puts the separator of a side
    // tab. The same point is read again below with images and must then show the line colour.
    EXPECT_EQ(a.pixelColor(t1.Left + 20, t1.Top), Inactive);  // no separator without images
    a.save(TestOutputPath(QStringLiteral("pages_right_plain.png")));

    TXPPageControl img;
    Fill(img, tpRight, true);
    const QImage b = Shot(img);
    EXPECT_EQ(b.pixelColor(img.TabRect(1).Left + 20, img.TabRect(1).Top), Line);
    // The active tab carries its bar at the right edge.
    const TRect t0 = img.TabRect(0);
    EXPECT_EQ(b.pixelColor(t0.Right - 3, (t0.Top + t0.Bottom) / 2), Bar);
    b.save(TestOutputPath(QStringLiteral("pages_right.png")));

    TXPPageControl top;
    Fill(top, tpTop, true);
    const QImage c = Shot(top);
    const TRect tt = top.TabRect(0);
    // With tabs at the top the bar runs along the lower edge of the tab, no longer along the right
    // one, and the inactive neighbour must not show it.
    EXPECT_EQ(c.pixelColor((tt.Left + tt.Right) / 2, tt.Bottom - 3), Bar);
    EXPECT_NE(c.pixelColor((top.TabRect(1).Left + top.TabRect(1).Right) / 2, top.TabRect(1).Bottom - 3), Bar);
    c.save(TestOutputPath(QStringLiteral("pages_top.png")));

    // The control stays owner-drawn whatever is asked for: the setter accepts false and the getter
    // still answers true.
    top.SetOwnerdraw(false);
    EXPECT_TRUE(top.Ownerdraw());
    delete top.Pages(0);  // the active page goes: no page is active, the tabs close up
    EXPECT_EQ(top.PageCount(), 3);
    EXPECT_EQ(top.TabCount(), 3);
    EXPECT_EQ(top.ActivePage(), nullptr);
    EXPECT_EQ(top.PageOfTab(0), top.Pages(0));
}

TEST(XPPageControl, InactiveCaptionIsNeverBold)
{
    for (TTabPosition pos : {tpTop, tpRight}) {
        TXPPageControl normal, bold;
        Fill(normal, pos, false);
        Fill(bold, pos, false);
        QFont f = bold.font();
        f.setBold(true);
        bold.setFont(f);
        // Set again after the font, because the comparison needs equal tab rectangles in both
        // controls.
        bold.SetTabWidth(pos == tpTop ? 96 : 124);  // the same rectangles
        const QImage n = Shot(normal), b = Shot(bold);
        const QRect inactive = normal.TabRect(1).ToQRect(), active = normal.TabRect(0).ToQRect();
        // An assertion that ends the test, since ink sums from areas of different size or place
        // could not be compared.
        ASSERT_EQ(inactive, bold.TabRect(1).ToQRect());
        // The caption is placed by the control font's extent, so compare the ink.
        EXPECT_EQ(PageInk(n.copy(inactive)), PageInk(b.copy(inactive))) << int(pos);
        // The margin of 20 is small: one further pixel that crosses the threshold in PageInk
        // already adds 96 or more.
        EXPECT_GT(PageInk(b.copy(active)), PageInk(n.copy(active)) + 20) << int(pos);  // the active tab keeps the style
    }
}

TEST(XPPageControl, ClicksOnDisabledPages)
{
    for (TTabPosition pos : {tpRight, tpBottom, tpLeft, tpTop}) {
        TXPPageControl pc;
        Fill(pc, pos, false);
        int changes = 0;
        pc.OnChange = [&](TComponent*) { ++changes; };
        QTest::mouseClick(&pc, Qt::LeftButton, {}, PageCentre(pc.TabRect(2)));
        // Tabs at the right, bottom and left swallow a click on a disabled page without calling
        // OnChange. With tabs at the top the click goes through and the disabled page becomes
        // active.
        if (pos == tpTop) {
            EXPECT_EQ(pc.ActivePageIndex(), 2);  // passed to the page control
            EXPECT_EQ(changes, 1);
        } else {
            EXPECT_EQ(pc.ActivePageIndex(), 0) << int(pos);
            EXPECT_EQ(changes, 0);
        }
        // An enabled page must still open afterwards, whether the first click left page 0 or page
        // 2 active.
        QTest::mouseClick(&pc, Qt::LeftButton, {}, PageCentre(pc.TabRect(1)));
        EXPECT_EQ(pc.ActivePageIndex(), 1);
        // The control itself is not shown, so isVisible() would be false for each page;
        // isVisibleTo asks only about the state below the control.
        EXPECT_TRUE(pc.Pages(1)->isVisibleTo(&pc));
        EXPECT_FALSE(pc.Pages(0)->isVisibleTo(&pc));
    }
}

TEST(XPPageControl, CtrlTabSkipsDisabledPages)
{
    TXPPageControl pc;
    Fill(pc, tpRight, false);
    pc.show();
    pc.setFocus();
    // Key handling depends on focus, and a widget has focus only inside the active window.
    QApplication::setActiveWindow(&pc);
    bool allow = true;
    // The handler answers through its reference argument; allow is read at each call, so the test
    // can change the answer between key strokes.
    pc.OnChanging = [&](TComponent*, bool& a) { a = allow; };
    pc.SetActivePageIndex(1);
    QTest::keyClick(&pc, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(pc.ActivePageIndex(), 3);  // page 2 is disabled
    QTest::keyClick(&pc, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(pc.ActivePageIndex(), 0);  // wrapped
    // Qt reports Shift+Tab as Key_Backtab, not as Key_Tab with Shift. Going back from page 0 wraps
    // to page 3.
    QTest::keyClick(&pc, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(pc.ActivePageIndex(), 3);
    allow = false;
    QTest::keyClick(&pc, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(pc.ActivePageIndex(), 3);  // the change query refused
    allow = true;
    pc.Pages(0)->SetEnabled(false);
    pc.Pages(1)->SetEnabled(false);
    // Pages 0, 1 and 2 are disabled now, so the search comes round to page 3 again and has to end
    // there.
    QTest::keyClick(&pc, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(pc.ActivePageIndex(), 3);  // no other enabled page
    pc.hide();
}

TEST(XPPageControl, HoverMarks)
{
    TXPPageControl pc;
    Fill(pc, tpRight, false);
    pc.show();
    const QPoint p1 = PageCentre(pc.TabRect(1)), p3 = PageCentre(pc.TabRect(3));
    // One move, then leaving: the mark stays (the marked page is taken at the next move).
    QTest::mouseMove(&pc, p1);
    // MouseOverTab follows the first move at once, while MouseOverTabIdx lags one move behind.
    // Leaving erases by the lagging value, which is still -1 here, so the mark survives.
    EXPECT_EQ(pc.MouseOverTab, 1);
    EXPECT_EQ(pc.MouseOverTabIdx, -1);
    EXPECT_EQ(pc.HoverMarkOf(1), TXPPageControl::hmMark);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&pc, &leave);
    EXPECT_EQ(pc.HoverMarkOf(1), TXPPageControl::hmMark);
    // Two moves: leaving erases it.
    QTest::mouseMove(&pc, p1 + QPoint(0, 2));
    EXPECT_EQ(pc.MouseOverTabIdx, 1);
    // One move to another tab does both steps: it erases the mark of tab 1 and sets that of tab 3.
    QTest::mouseMove(&pc, p3);
    EXPECT_EQ(pc.HoverMarkOf(1), TXPPageControl::hmErased);
    EXPECT_EQ(pc.HoverMarkOf(3), TXPPageControl::hmMark);
    // The second move on tab 3 is needed for the leave event further down to erase its mark.
    QTest::mouseMove(&pc, p3 + QPoint(0, 2));
    pc.grab().save(TestOutputPath(QStringLiteral("pages_right_hover.png")));
    const QImage hover = Shot(pc);
    // A hovered tab shows the bar in the same place as the active tab.
    EXPECT_EQ(hover.pixelColor(pc.TabRect(3).Right - 3, p3.y()), Bar);
    // sendEvent does not take ownership, so the event on the stack can be sent a second time.
    QApplication::sendEvent(&pc, &leave);
    EXPECT_EQ(pc.HoverMarkOf(3), TXPPageControl::hmErased);
    EXPECT_EQ(pc.MouseOverTab, -1);
    pc.hide();

    TXPPageControl top;
    Fill(top, tpTop, false);
    top.show();
    // With tabs at the top the control does not track the mouse: no tab is noted and no mark is
    // set.
    QTest::mouseMove(&top, PageCentre(top.TabRect(1)));
    EXPECT_EQ(top.MouseOverTab, -1);
    EXPECT_EQ(top.HoverMarkOf(1), TXPPageControl::hmNone);
    top.hide();
}
