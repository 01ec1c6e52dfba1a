/*
 * Paints a caption whose last digits can stand in a second colour, shrinking the font until the
 * text fits. paintEvent picks the size with FitNumLabelFont, cuts the caption with SplitNumLabel
 * and draws the three parts side by side. The caption can also be read and set by property name.
 */
#include "controls/gui/NumLabel.h"

#include "platform/gui/Canvas.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>

std::array<QString, 3> SplitNumLabel(const QString& Caption, int BackStrLen)
{
    int p = 0;  // the position (from 1) of the last digit
    for (int i = int(Caption.size()); i >= 1; --i)
        if (Caption[i - 1] >= QLatin1Char('0') && Caption[i - 1] <= QLatin1Char('9')) {
            p = i;
            break;
        }
    // With the caption "1234 kV" and a BackStrLen of 2, p is 4 and aLen 2, giving "12", "34" and "
    // kV". A negative length counts as 0, and the parts joined together give the caption again.
    const int back = std::max(0, BackStrLen);
    const int aLen = std::max(0, p - back);
    return {Caption.left(aLen), Caption.mid(aLen, back), Caption.mid(aLen + back)};
}

int FitNumLabelFont(const QString&, int Size, int Width, const std::function<int(int)>& TextWidth)
{
    // Stops at 8 even if the text is still too wide; a smaller starting size is returned
    // unchanged.
    while (TextWidth(Size) > Width && Size > 8)
        --Size;
    return Size;
}

TNumLabel::TNumLabel(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    // Qt no longer clears the background, so paintEvent has to fill the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont f = font();
    f.setPointSize(18);
    setFont(f);
    const int arrow = QApplication::style() ? QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 16;
    setGeometry(20, 20, 150, 2 * arrow);
}

void TNumLabel::paintEvent(QPaintEvent*)
{
    TCanvas c(this);
    TRect r = Bounds(0, 0, width(), height());
    c.Brush.Color = FColor;
    c.FillRect(r);
    c.DrawEdge(r, BDR_RAISEDOUTER);  // the panel's bevel
    const int b = 1;
    QFont f = font();
    // Starts from the widget's own font at each paint, so a shorter caption gets its full size
    // back.
    const int size = FitNumLabelFont(FCaption, f.pointSize(), width(), [&](int s) {
        QFont t = f;
        t.setPointSize(s);
        return QFontMetrics(t).horizontalAdvance(FCaption);
    });
    f.setPointSize(size);
    FPaintedSize = size;
    c.Font.Font = f;
    const auto parts = SplitNumLabel(FCaption, FBackStrLen);
    // The whole caption is measured, so alignment holds for the three parts together:
    // right-aligned, 60 pixels of text in a width of 150 start at 89.
    const QSize ext = c.TextExtent(FCaption);
    int x = b, y = b;
    switch (FAlignment) {
    case taLeftJustify: x = b; break;
    case taRightJustify: x = width() - b - ext.width(); break;
    case taCenter: x = (width() - ext.width()) / 2; break;
    }
    switch (FAlignVert) {
    case vtTop: y = b; break;
    case vtCenter: y = (height() - ext.height()) / 2; break;
    case vtBottom: y = height() - b - ext.height(); break;
    }
    c.Brush.Style = bsClear;
    c.Font.Color = FHigh;
    c.TextOut(x, y, parts[0]);
    c.Font.Color = FBack;
    // Each further part starts where the pen stopped after the one before, so the drawing order
    // matters.
    c.TextOut(c.PenPos().x(), y, parts[1]);
    c.Font.Color = FHigh;
    c.TextOut(c.PenPos().x(), y, parts[2]);
}

bool TNumLabel::GetStrProp(const QString& Name, QString& Value) const
{
    if (Name.compare(QLatin1String("Caption"), Qt::CaseInsensitive) != 0)
        return false;
    Value = FCaption;
    return true;
}

bool TNumLabel::SetStrProp(const QString& Name, const QString& Value)
{
    if (Name.compare(QLatin1String("Caption"), Qt::CaseInsensitive) != 0)
        return false;
    SetCaption(Value);
    return true;
}
