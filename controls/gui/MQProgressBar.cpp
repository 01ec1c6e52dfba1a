/*
 * Paints the two progress displays. In TMQProgressBar the setters store a value and mostly ask for
 * a repaint; paintEvent then draws the panel and its bevel and hands over to PaintBar, which
 * derives the bar from position, limits, kind and orientation. Nothing drawn is kept between
 * paints. TProgressBarWithText leaves the bar to Qt and writes its text over it.
 */
#include "controls/gui/MQProgressBar.h"

#include "core/StrTools.h"
#include "platform/gui/Canvas.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

// A rounded rectangle covering X1..X2-1, Y1..Y2-1, outline in the pen, inside
// in the brush, corners of W x H (no antialiasing).
void RoundRect(TCanvas& C, int X1, int Y1, int X2, int Y2, int W, int H)
{
    // Corners may come in either order; the vertical bubbles rely on this, as they pass the lower
    // edge first.
    if (X2 < X1)
        std::swap(X1, X2);
    if (Y2 < Y1)
        std::swap(Y1, Y2);
    if (X2 - X1 < 1 || Y2 - Y1 < 1)
        return;
    QPainter& p = C.Painter();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(ToQColor(C.Pen.Color), 1));
    p.setBrush(C.Brush.Style == bsClear ? QBrush(Qt::NoBrush) : QBrush(ToQColor(C.Brush.Color)));
    // A one-pixel outline reaches one pixel past the right and bottom of the given rectangle,
    // hence the extra - 1. X1 = 3 and X2 = 10 give a width of 6 and paint columns 3 to 9.
    p.drawRoundedRect(QRect(X1, Y1, X2 - X1 - 1, Y2 - Y1 - 1), W / 2.0, H / 2.0);
    p.restore();
}

int RoundEven(double v) { return int(Round(v)); }

}  // namespace

TMQProgressBar::TMQProgressBar(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    const int arrow = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    setGeometry(20, 20, 150, 2 * arrow);
}

void TMQProgressBar::SetMinMax(int AMin, int AMax)
{
    // A refused pair changes neither limit, so the order of SetMin and SetMax matters. To go from
    // 0..100 to 200..300, SetMax(300) must come first, because SetMin(200) against a maximum of
    // 100 is dropped.
    if (AMin < AMax) {
        FMin = AMin;
        FMax = AMax;
    }
}

void TMQProgressBar::SetPosition(int Value)
{
    FPosition = std::max(FMin, std::min(Value, FMax));
    update();
}

void TMQProgressBar::SetKind(TMQKinds Value)
{
    FKind = Value;
    update();
}

void TMQProgressBar::SetCaption(const QString& Value)
{
    FCaption = Value;
    update();
}

void TMQProgressBar::SetBarColor(TColor Value)
{
    FBarColor = Value;
    update();
}

void TMQProgressBar::SetBackColor(TColor Value)
{
    FBackColor = Value;
    update();
}

int TMQProgressBar::LitBubbles() const
{
    if (FMax <= 0 || TotalBubbles <= 0)
        return 0;
    // The share is counted from zero, not from FMin, and the product is formed in 64 bits so that
    // large positions cannot overflow. Position 34 of 100 with 10 bubbles gives 3.4, so 3 are lit.
    return RoundEven(double(int64_t(FPosition) * TotalBubbles) / FMax);
}

void TMQProgressBar::paintEvent(QPaintEvent*)
{
    TCanvas c(this);
    // The panel: its colour and a lowered outer bevel.
    c.Brush = TBrush{Color, bsSolid};
    c.FillRect(Rect(0, 0, width(), height()));
    TRect r = Rect(0, 0, width(), height());
    c.Frame3D(r, clBtnShadow, clBtnHighlight, 1);
    PaintBar(c);
}

void TMQProgressBar::PaintBar(TCanvas& C)
{
    const int CW = width(), CH = height();
    C.Brush.Style = bsClear;
    C.Font.Font = font();
    auto caption = [&] {
        if (FCaption.isEmpty())
            return;
        const QSize ext = C.TextExtent(FCaption);
        C.Brush.Style = bsClear;  // the caption is written without a background
        C.TextOut((CW - (ext.width() + 4)) / 2, (CH - (ext.height() + 4)) / 2, FCaption);
    };
    if (FKind == pkSolid) {
        // SetMinMax keeps FMin below FMax; this guards the divisions below should that rule ever
        // change.
        if (FMax <= FMin)
            return;
        if (Orientation == pbHorizontal) {
            const double F = double(FPosition - FMin) / double(FMax - FMin);
            const int W = CW - 4, H = CH - 4;
            // Both parts meet at the same x. With a width of 150 and position 50 of 0..100, W is
            // 146: the bar covers 3 to 73 and the background 73 to 146. At the minimum only the
            // background is drawn, at the maximum only the bar.
            const int R = std::max(3, RoundEven(W * F));
            if (3 < R) {
                C.Pen = TPen{FBarColor, 1, psSolid};
                C.Brush = TBrush{FBarColor, bsSolid};
                RoundRect(C, 3, 3, R, H, 5, 5);
            }
            const int L = std::max(2, RoundEven(W * F));
            if (L < W) {
                C.Pen = TPen{FBackColor, 1, psSolid};
                C.Brush = TBrush{FBackColor, bsSolid};
                RoundRect(C, L, 3, W, H, 5, 5);
            }
        } else {
            // G is the part not yet reached, because y grows downwards and the bar rises from the
            // bottom. With a height of 100 and G = 0.25 the bar fills from y = 25 down to 96.
            const double G = double(FMax - FPosition) / double(FMax - FMin);
            C.Pen = TPen{FBackColor, 1, psSolid};
            C.Brush = TBrush{FBarColor, bsSolid};
            C.FillRect(Rect(3, std::max(2, RoundEven(CH * G)), CW - 4, CH - 4));
            C.Brush = TBrush{FBackColor, bsSolid};
            C.FillRect(Rect(3, 3, CW - 4, RoundEven(CH * G)));
        }
        caption();
        return;
    }
    // Bubbles; nothing to draw without a positive Max and bubble count.
    if (FMax <= 0 || TotalBubbles <= 0)
        return;
    const int N = LitBubbles();
    if (Orientation == pbHorizontal) {
        // Gaps of 3 pixels are taken off first, one more than there are bubbles. A width of 150
        // with 10 bubbles leaves 117, so B is 11 and the step 14; the remainder of the division
        // stays free at the right.
        const int B = (CW - (TotalBubbles + 1) * 3) / TotalBubbles;
        int x = 4;
        for (int i = 0; i < TotalBubbles; ++i) {
            const TColor col = i < N ? FBarColor : FBackColor;
            C.Pen = TPen{col, 1, psSolid};
            C.Brush = TBrush{col, bsSolid};
            RoundRect(C, x, 3, x + B, CH - 3, 6, 6);
            x += B + 3;
        }
    } else {
        const int B = (CH - (TotalBubbles + 1) * 3) / TotalBubbles;
        int y = CH - 4;
        // Only lit bubbles are drawn here, from the bottom up. The second test is needed because
        // SetMax does not clamp the position again: position 100 with a new maximum of 50 would
        // give 20 lit bubbles out of 10.
        for (int i = 0; i < N && i < TotalBubbles; ++i) {
            C.Pen = TPen{FBarColor, 1, psSolid};
            C.Brush = TBrush{FBarColor, bsSolid};
            RoundRect(C, 3, y, CW - 3, y - B, 3, 3);
            y -= B + 3;
        }
    }
}

TProgressBarWithText::TProgressBarWithText(TComponent* AOwner, QWidget* Parent)
    : QProgressBar(Parent), TComponent(AOwner)
{
    setTextVisible(false);
}

void TProgressBarWithText::paintEvent(QPaintEvent* e)
{
    // The standard bar is painted first, as it would otherwise cover the text. The painter below
    // is opened only afterwards, since a widget takes one active painter at a time.
    QProgressBar::paintEvent(e);
    if (ProgressText.isEmpty())
        return;
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), int(Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine), ProgressText);
}
