/*
 * Draws lines, shapes, text and frames on a QPainter with exclusive right and bottom edges. Pen,
 * Brush and Font are plain fields that are turned into painter state inside the drawing calls, so
 * a change takes effect with the next call. Lines and polygon outlines go through LineTo to
 * PlotLine, and DrawEdge builds its rings with Frame3D. The pen position is shared: LineTo,
 * Polyline, Polygon and TextOut all move it. Text drawing brackets its painter changes with save
 * and restore, while PlotLine, Polygon and Ellipse leave their pen and brush set on the painter.
 */
#include "platform/gui/Canvas.h"

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainterPath>
#include <QPolygon>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

QColor ToQColor(TColor Color)
{
    const TColor c = ColorToRGB(Color);
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

TColor FromQColor(const QColor& Color) { return RGBColor(Color.red(), Color.green(), Color.blue()); }

TCanvas::TCanvas(QPaintDevice* Device) : FPainter(new QPainter(Device)), FOwnsPainter(true)
{
    FPainter->setRenderHint(QPainter::Antialiasing, false);
}

// The painter stays the caller's and must outlive the canvas; its antialiasing hint is not put
// back afterwards.
TCanvas::TCanvas(QPainter* Painter) : FPainter(Painter), FOwnsPainter(false)
{
    FPainter->setRenderHint(QPainter::Antialiasing, false);
}

TCanvas::~TCanvas()
{
    // Deleting an owned painter also ends painting on its device.
    if (FOwnsPainter)
        delete FPainter;
}

void TCanvas::ApplyFont()
{
    FPainter->setFont(Font.Font);
    FPainter->setPen(ToQColor(Font.Color));
}

// ---- lines -----------------------------------------------------------------------------

void TCanvas::PlotLine(QPoint A, QPoint B)
{
    if (Pen.Style == psClear || A == B)
        return;
    const QColor color = ToQColor(Pen.Color);
    // Wide lines are drawn solid whatever dash style is set; the dash table serves only the
    // one-pixel path.
    if (Pen.Width > 1) {
        QPen p(color, Pen.Width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        FPainter->setPen(p);
        FPainter->setBrush(Qt::NoBrush);
        FPainter->drawLine(A, B);
        return;
    }
    // One pixel wide: Bresenham's steps from A up to, not including, B.
    QPolygon points;
    int x = A.x(), y = A.y();
    const int dx = std::abs(B.x() - x), dy = -std::abs(B.y() - y);
    const int sx = x < B.x() ? 1 : -1, sy = y < B.y() ? 1 : -1;
    // From (0,0) to (3,1): dx = 3, dy = -1, err = 2, and the loop plots (0,0), (1,0) and (2,1),
    // then stops on reaching B.
    int err = dx + dy;
    int step = 0;
    // Rows are indexed by TPenStyle and hold alternating on and off lengths in pixels, ended by a
    // 0 or the sixth entry. Reordering the enum would break the lookup; psClear has no row and has
    // already returned above.
    static const int dashes[][6] = {{1, 0}, {6, 2}, {1, 1}, {6, 2, 1, 2}, {6, 2, 1, 2, 1, 2}};
    while (!(x == B.x() && y == B.y())) {
        bool on = true;
        if (Pen.Style != psSolid) {
            const int* d = dashes[Pen.Style];
            int period = 0;
            for (int i = 0; i < 6 && d[i]; ++i)
                period += d[i];
            // Finds the run that this step falls in; even runs are drawn. For psDashDot the period
            // is 11: step 7 leaves 1 in run 1, a gap, and step 8 leaves 0 in run 2, the dot. The
            // count starts at 0 for each line, so the pattern restarts at every corner of a
            // polyline.
            int pos = step % period;
            for (int i = 0; i < 6 && d[i]; ++i) {
                if (pos < d[i]) {
                    on = i % 2 == 0;
                    break;
                }
                pos -= d[i];
            }
        }
        if (on)
            points << QPoint(x, y);
        ++step;
        // Both tests use the error from before either update, so one step can move in x and y
        // together, giving a diagonal move.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    FPainter->setPen(QPen(color, 1));
    FPainter->drawPoints(points);
}

void TCanvas::LineTo(int X, int Y)
{
    PlotLine(FPenPos, {X, Y});
    FPenPos = {X, Y};
}

void TCanvas::Polyline(const std::vector<QPoint>& Points)
{
    if (Points.empty())
        return;
    MoveTo(Points[0].x(), Points[0].y());
    for (size_t i = 1; i < Points.size(); ++i)
        LineTo(Points[i].x(), Points[i].y());
}

void TCanvas::Polygon(const std::vector<QPoint>& Points)
{
    if (Points.size() < 2)
        return;
    QPolygon poly;
    for (const QPoint& p : Points)
        poly << p;
    // Filled first without a pen, so that the outline drawn below lies on top and follows the line
    // rules of PlotLine.
    if (Brush.Style != bsClear) {
        FPainter->setPen(Qt::NoPen);
        FPainter->setBrush(ToQColor(Brush.Color));
        FPainter->drawPolygon(poly);
    }
    // The outline closes on the first point.
    MoveTo(Points[0].x(), Points[0].y());
    for (size_t i = 1; i < Points.size(); ++i)
        LineTo(Points[i].x(), Points[i].y());
    LineTo(Points[0].x(), Points[0].y());
    // The closing point is the first point, already drawn by the first line.
}

// ---- shapes ------------------------------------------------------------------------------

void TCanvas::FillRect(const TRect& R)
{
    if (R.IsEmpty() || Brush.Style == bsClear)
        return;
    FPainter->fillRect(R.ToQRect(), ToQColor(Brush.Color));
}

void TCanvas::FrameRect(const TRect& R)
{
    if (R.IsEmpty())
        return;
    // The frame takes the brush colour even when the brush style is bsClear.
    const QColor c = ToQColor(Brush.Color);
    FPainter->fillRect(QRect(R.Left, R.Top, R.Width(), 1), c);
    FPainter->fillRect(QRect(R.Left, R.Bottom - 1, R.Width(), 1), c);
    FPainter->fillRect(QRect(R.Left, R.Top, 1, R.Height()), c);
    FPainter->fillRect(QRect(R.Right - 1, R.Top, 1, R.Height()), c);
}

void TCanvas::Rectangle(int X1, int Y1, int X2, int Y2)
{
    TRect r{std::min(X1, X2), std::min(Y1, Y2), std::max(X1, X2), std::max(Y1, Y2)};
    if (r.IsEmpty())
        return;
    FillRect(r);
    if (Pen.Style == psClear || Pen.Width < 1)
        return;
    const QColor c = ToQColor(Pen.Color);
    // Caps the pen at half the size, rounded up, so the bands never reach outside the rectangle. A
    // pen of 10 on a 5 by 8 rectangle gives min(10, 3, 4) = 3, which covers it completely.
    const int w = std::min({Pen.Width, (r.Width() + 1) / 2, (r.Height() + 1) / 2});
    FPainter->fillRect(QRect(r.Left, r.Top, r.Width(), w), c);
    FPainter->fillRect(QRect(r.Left, r.Bottom - w, r.Width(), w), c);
    FPainter->fillRect(QRect(r.Left, r.Top, w, r.Height()), c);
    FPainter->fillRect(QRect(r.Right - w, r.Top, w, r.Height()), c);
}

void TCanvas::Ellipse(int X1, int Y1, int X2, int Y2)
{
    // One less than the size because QPainter's one-pixel outline reaches one pixel past the given
    // width and height: X1 = 0, X2 = 10 gives width 9 and an outline over columns 0 to 9.
    const QRect r(std::min(X1, X2), std::min(Y1, Y2), std::abs(X2 - X1) - 1, std::abs(Y2 - Y1) - 1);
    if (r.width() < 0 || r.height() < 0)
        return;
    FPainter->setPen(Pen.Style == psClear ? QPen(Qt::NoPen) : QPen(ToQColor(Pen.Color), std::max(1, Pen.Width)));
    FPainter->setBrush(Brush.Style == bsClear ? QBrush(Qt::NoBrush) : QBrush(ToQColor(Brush.Color)));
    FPainter->drawEllipse(r);
}

void TCanvas::SetPixel(int X, int Y, TColor Color) { FPainter->fillRect(QRect(X, Y, 1, 1), ToQColor(Color)); }

// ---- text ----------------------------------------------------------------------------------

int TCanvas::TextWidth(const QString& Text) const
{
    return QFontMetrics(Font.Font).horizontalAdvance(Text);
}

int TCanvas::TextHeight(const QString& Text) const
{
    Q_UNUSED(Text);
    return QFontMetrics(Font.Font).height();
}

QSize TCanvas::TextExtent(const QString& Text) const { return {TextWidth(Text), TextHeight(Text)}; }

void TCanvas::TextOut(int X, int Y, const QString& Text)
{
    const QFontMetrics fm(Font.Font);
    const int w = fm.horizontalAdvance(Text);
    FPainter->save();
    FPainter->translate(X, Y);
    // QPainter turns clockwise for positive angles, hence the minus sign. The origin was moved to
    // (X, Y) before, so the text turns about that point and the background turns with it.
    if (Font.Orientation != 0)
        FPainter->rotate(-Font.Orientation / 10.0);  // counter-clockwise on the screen
    if (Brush.Style != bsClear)
        FPainter->fillRect(QRect(0, 0, w, fm.height()), ToQColor(Brush.Color));
    ApplyFont();
    // drawText expects the baseline, so the ascent is added to place the top of the cell at the
    // origin.
    FPainter->drawText(0, fm.ascent(), Text);
    FPainter->restore();
    if (Font.Orientation == 0)
        FPenPos = {X + w, Y};
    else {
        // Moves the pen along the turned baseline; y grows downwards, so the sine part is
        // subtracted. A width of 100 at Orientation 900 ends at (X, Y - 100).
        const double a = Font.Orientation / 10.0 * M_PI / 180.0;
        FPenPos = {X + int(std::lround(w * std::cos(a))), Y - int(std::lround(w * std::sin(a)))};
    }
}

void TCanvas::TextRect(const TRect& R, int X, int Y, const QString& Text)
{
    FPainter->save();
    // Intersects with a clip already set on the painter instead of replacing it; restore brings
    // the earlier one back. Unlike TextOut, this neither applies Orientation nor moves the pen.
    FPainter->setClipRect(R.ToQRect(), Qt::IntersectClip);
    FillRect(R);
    const QFontMetrics fm(Font.Font);
    ApplyFont();
    FPainter->drawText(X, Y + fm.ascent(), Text);
    FPainter->restore();
}

namespace {

// Lines of Text broken at blanks so that each fits Width (a word longer than
// the width stays whole); explicit line breaks are kept.
QStringList BreakLines(const QString& Text, const QFontMetrics& fm, int Width, bool WordBreak)
{
    QStringList out;
    QString text = Text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const QString& para : text.split(QLatin1Char('\n'))) {
        if (!WordBreak) {
            out << para;
            continue;
        }
        QString line;
        for (const QString& word : para.split(QLatin1Char(' '))) {
            const QString trial = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            // A line is closed only when it already holds text, so an overlong word gets a line of
            // its own. An empty paragraph still yields one empty line and keeps its height.
            if (!line.isEmpty() && fm.horizontalAdvance(trial) > Width) {
                out << line;
                line = word;
            } else {
                line = trial;
            }
        }
        out << line;
    }
    return out;
}

}  // namespace

int TCanvas::DrawText(const QString& Text, TRect& R, unsigned Flags)
{
    const QFontMetrics fm(Font.Font);
    QStringList lines;
    if (Flags & DT_SINGLELINE) {
        QString t = Text;
        // The CR LF pairs go first, so that each becomes one blank and no CR is left behind.
        t.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
        lines << t;
    } else {
        lines = BreakLines(Text, fm, R.Width(), Flags & DT_WORDBREAK);
    }
    int width = 0;
    for (const QString& l : lines)
        width = std::max(width, fm.horizontalAdvance(l));
    const int height = int(lines.size()) * fm.height();
    // Reports the measured size before any painting. The width is that of the widest line and can
    // exceed the width passed in when a word does not fit.
    if (Flags & DT_CALCRECT) {
        R.Right = R.Left + width;
        R.Bottom = R.Top + height;
        return height;
    }
    int y = R.Top;
    // Vertical placement applies to single lines only; broken text starts at the top. With R from
    // 0 to 40 and a height of 16, centring gives y = 12.
    if ((Flags & DT_SINGLELINE) && (Flags & DT_VCENTER))
        y = R.Top + (R.Height() - height) / 2;
    else if ((Flags & DT_SINGLELINE) && (Flags & DT_BOTTOM))
        y = R.Bottom - height;
    FPainter->save();
    if (!(Flags & DT_NOCLIP))
        FPainter->setClipRect(R.ToQRect(), Qt::IntersectClip);
    ApplyFont();
    for (const QString& l : lines) {
        int x = R.Left;
        const int w = fm.horizontalAdvance(l);
        if (Flags & DT_CENTER)
            x = R.Left + (R.Width() - w) / 2;
        else if (Flags & DT_RIGHT)
            x = R.Right - w;
        FPainter->drawText(x, y + fm.ascent(), l);
        y += fm.height();
    }
    FPainter->restore();
    return height;
}

// ---- frames -----------------------------------------------------------------------------

void TCanvas::Frame3D(TRect& R, TColor TopColor, TColor BottomColor, int Width)
{
    const QColor top = ToQColor(TopColor), bottom = ToQColor(BottomColor);
    // Stops early once R is empty. The top-right and bottom-left corners take the bottom colour,
    // since the top and left strips are one pixel short. A 10 by 10 R with Width 2 ends as (2, 2,
    // 8, 8).
    for (int i = 0; i < Width && !R.IsEmpty(); ++i) {
        // Top and left lines, bottom and right lines (the corners as the original drew them).
        FPainter->fillRect(QRect(R.Left, R.Top, R.Width() - 1, 1), top);
        FPainter->fillRect(QRect(R.Left, R.Top, 1, R.Height() - 1), top);
        FPainter->fillRect(QRect(R.Left, R.Bottom - 1, R.Width(), 1), bottom);
        FPainter->fillRect(QRect(R.Right - 1, R.Top, 1, R.Height()), bottom);
        R = {R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1};
    }
}

void TCanvas::DrawEdge(TRect& R, unsigned Edge)
{
    // Outer ring: raised = highlight-ish light / dark shadow; inner ring: white / grey.
    if (Edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) {
        if (Edge & BDR_RAISEDOUTER)
            Frame3D(R, cl3DLight, cl3DDkShadow, 1);
        else
            Frame3D(R, clBtnShadow, clBtnHighlight, 1);
    }
    // Must follow the outer ring, whose Frame3D call has already moved R inwards. EDGE_ETCHED thus
    // gives a sunken ring with a raised one inside it.
    if (Edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) {
        if (Edge & BDR_RAISEDINNER)
            Frame3D(R, clBtnHighlight, clBtnShadow, 1);
        else
            Frame3D(R, cl3DDkShadow, cl3DLight, 1);
    }
}
