/*
 * Draws the button pictures in code and returns them as QImages. The public functions make
 * transparent images; DrawNav and DrawButton then choose the shapes by index. Shapes are laid out
 * on a 16 x 16 grid and TPen2 multiplies their coordinates by its scale, so the same helpers serve
 * the 16-pixel glyphs at scale 1 and the 32-pixel buttons at scale 2. Later shapes paint over
 * earlier ones, so the order of calls within a case matters. In both switches an index without a
 * case draws nothing.
 */
#include "core/gui/ProjectGlyphs.h"

#include "platform/gui/Canvas.h"
#include "platform/gui/ImageList.h"

#include <vector>

namespace {

constexpr TColor Ink = RGBColor(32, 32, 48);
constexpr TColor Navy = RGBColor(20, 50, 140);
constexpr TColor Ok = RGBColor(20, 140, 40);
constexpr TColor Bad = RGBColor(200, 30, 30);
constexpr TColor Paper = RGBColor(250, 250, 250);
constexpr TColor Folder = RGBColor(230, 190, 60);
constexpr TColor Fixed = RGBColor(170, 170, 170);

QImage Blank(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    // QImage leaves new pixels uninitialised. Zero in ARGB32 is fully transparent, so the parts a
    // glyph does not paint let the background through.
    img.fill(0);
    return img;
}

// Drawing on a grid of S x S with coordinates scaled by f.
struct TPen2 {
    // A reference, so the canvas must outlive this object. Brush and pen stay set on it between
    // calls, which is why each method sets what it draws with.
    TCanvas& c;
    int f;
    void Box(int l, int t, int r, int b, TColor fill, TColor line = Ink)
    {
        c.Brush = TBrush{fill, bsSolid};
        // The outline stays one pixel wide at both scales; only Line scales its width.
        c.Pen = TPen{line, 1, psSolid};
        c.Rectangle(l * f, t * f, r * f, b * f);
    }
    void Fill(int l, int t, int r, int b, TColor fill)
    {
        c.Brush = TBrush{fill, bsSolid};
        c.FillRect(Rect(l * f, t * f, r * f, b * f));
    }
    void Poly(std::vector<QPoint> pts, TColor fill)
    {
        // pts is this call's own copy, so it can be scaled in place.
        for (QPoint& p : pts)
            p *= f;
        c.Brush = TBrush{fill, bsSolid};
        c.Pen = TPen{fill, 1, psSolid};
        c.Polygon(pts);
    }
    void Line(int x1, int y1, int x2, int y2, TColor color, int width)
    {
        c.Pen = TPen{color, width * f, psSolid};
        c.MoveTo(x1 * f, y1 * f);
        c.LineTo(x2 * f, y2 * f);
    }
};

// Shapes on a 16 x 16 design grid, drawn at scale f.
void Plus(TPen2& p, int x, int y, TColor col) { p.Fill(x - 3, y - 1, x + 4, y + 2, col); p.Fill(x - 1, y - 3, x + 2, y + 4, col); }
void Minus(TPen2& p, int x, int y, TColor col) { p.Fill(x - 3, y - 1, x + 4, y + 2, col); }
void Table(TPen2& p, int l, int t, int r, int b)
{
    p.Box(l, t, r, b, Paper);
    // One rule every three units, stopping short of the bottom border: t = 2 and b = 14 give lines
    // at y = 5, 8 and 11.
    for (int y = t + 3; y < b - 1; y += 3)
        p.Fill(l + 1, y, r - 1, y + 1, RGBColor(160, 160, 170));
}
void FolderShape(TPen2& p)
{
    p.Box(1, 4, 14, 13, Folder);
    p.Box(1, 3, 6, 5, Folder);
    p.Poly({{3, 7}, {15, 7}, {13, 13}, {1, 13}}, RGBColor(245, 210, 90));
}
void Floppy(TPen2& p)
{
    p.Box(2, 2, 14, 14, Navy);
    p.Fill(4, 3, 12, 7, Paper);
    p.Fill(5, 10, 11, 14, RGBColor(190, 190, 200));
}
void Pages(TPen2& p)
{
    p.Box(2, 2, 10, 12, Paper);
    // Drawn second, so it covers the corner of the first page and looks like the front one.
    p.Box(6, 5, 14, 15, Paper);
}
void Clipboard(TPen2& p)
{
    p.Box(2, 3, 13, 15, RGBColor(160, 110, 60));
    p.Box(5, 2, 10, 5, RGBColor(200, 200, 200));
    p.Fill(4, 6, 12, 14, Paper);
}
void Check(TPen2& p, TColor col) { p.Poly({{2, 8}, {4, 6}, {7, 9}, {12, 3}, {14, 5}, {7, 13}}, col); }
void Cross(TPen2& p, TColor col)
{
    p.Poly({{3, 2}, {8, 7}, {13, 2}, {14, 3}, {9, 8}, {14, 13}, {13, 14}, {8, 9}, {3, 14}, {2, 13}, {7, 8}, {2, 3}}, col);
}

void DrawNav(TCanvas& c, int index)
{
    TPen2 p{c, 1};
    switch (index) {
    case 0: p.Fill(3, 3, 5, 13, Ink); p.Poly({{12, 3}, {12, 12}, {6, 8}}, Ink); break;   // first
    case 1: p.Poly({{11, 3}, {11, 12}, {5, 8}}, Ink); break;                             // prior
    case 2: p.Poly({{5, 3}, {5, 12}, {11, 8}}, Ink); break;                              // next
    case 3: p.Poly({{4, 3}, {4, 12}, {10, 8}}, Ink); p.Fill(11, 3, 13, 13, Ink); break;  // last
    case 4: Plus(p, 8, 8, Ok); p.Fill(4, 7, 12, 9, Ok); break;                            // insert
    case 5: Minus(p, 8, 8, Bad); p.Fill(4, 7, 12, 9, Bad); break;                         // delete
    case 6: FolderShape(p); break;                                                       // load
    case 7: Floppy(p); break;                                                            // save
    case 8: Pages(p); break;                                                             // copy
    case 9: Clipboard(p); break;                                                         // paste
    case 10: Table(p, 1, 2, 10, 14); p.Fill(10, 2, 11, 14, Ink); Plus(p, 12, 8, Ok); break;
    case 11: Table(p, 1, 2, 10, 14); Minus(p, 12, 8, Bad); break;
    // Cases 12 to 15 share one scheme: a grey band over the left side (12, 13) or the top (14, 15)
    // of a table, and an arrow pointing right, left, down and up in that order.
    case 12: Table(p, 1, 2, 15, 14); p.Fill(2, 3, 5, 13, Fixed); p.Poly({{7, 5}, {7, 11}, {12, 8}}, Navy); break;
    case 13: Table(p, 1, 2, 15, 14); p.Fill(2, 3, 5, 13, Fixed); p.Poly({{12, 5}, {12, 11}, {7, 8}}, Navy); break;
    case 14: Table(p, 2, 1, 14, 15); p.Fill(3, 2, 13, 5, Fixed); p.Poly({{5, 7}, {11, 7}, {8, 12}}, Navy); break;
    case 15: Table(p, 2, 1, 14, 15); p.Fill(3, 2, 13, 5, Fixed); p.Poly({{5, 12}, {11, 12}, {8, 7}}, Navy); break;
    case 16:                                                                             // adjust width
        p.Fill(1, 2, 3, 14, Ink); p.Fill(13, 2, 15, 14, Ink);
        p.Poly({{3, 8}, {6, 5}, {6, 11}}, Navy); p.Poly({{13, 8}, {10, 5}, {10, 11}}, Navy);
        p.Fill(6, 7, 10, 9, Navy);
        break;
    case 17: Table(p, 1, 2, 15, 14); p.Fill(5, 3, 6, 13, Ink); p.Fill(10, 3, 11, 13, Ink); Check(p, Ok); break;
    default: break;
    }
}

void DrawButton(TCanvas& c, int index)
{
    TPen2 p{c, 2};
    switch (index) {
    case 0: Cross(p, Bad); break;
    case 1: Check(p, Ok); break;
    case 2: Clipboard(p); break;
    case 3: p.Poly({{2, 7}, {7, 2}, {7, 5}, {12, 5}, {14, 8}, {14, 13}, {11, 13}, {11, 9}, {7, 9}, {7, 12}}, Navy); break;
    case 4: Pages(p); break;
    case 5: Table(p, 1, 1, 11, 15); p.Poly({{12, 5}, {15, 9}, {12, 13}, {9, 9}}, Folder); break;
    case 6: Table(p, 1, 1, 11, 15); Plus(p, 12, 9, Ok); break;
    case 7: Table(p, 1, 1, 11, 15); Minus(p, 12, 9, Bad); break;
    case 8: Table(p, 1, 2, 12, 14); Minus(p, 12, 8, Bad); break;
    case 9: p.Poly({{3, 13}, {4, 10}, {11, 3}, {13, 5}, {6, 12}}, Folder); p.Poly({{3, 13}, {4, 10}, {6, 12}}, Ink); break;
    case 10: Table(p, 1, 2, 12, 14); Plus(p, 12, 8, Ok); break;
    case 11: FolderShape(p); break;
    case 12:
        p.Line(4, 2, 10, 10, Ink, 1); p.Line(12, 2, 6, 10, Ink, 1);
        p.Box(2, 10, 7, 15, Bad); p.Box(9, 10, 14, 15, Bad);
        break;
    case 13: p.Box(2, 2, 14, 14, RGBColor(180, 210, 250), Navy); break;
    // TPen2 has no ellipse, so this one goes straight to the canvas in real pixels: 4 to 28 is 2
    // to 14 on the grid. The Fill calls after it are in grid units again.
    case 14: c.Brush = TBrush{Navy, bsSolid}; c.Pen = TPen{Navy, 1, psSolid}; c.Ellipse(4, 4, 28, 28); p.Fill(7, 7, 9, 12, Paper); p.Fill(7, 4, 9, 6, Paper); break;
    case 15: Floppy(p); break;
    case 16: p.Poly({{4, 6}, {12, 6}, {8, 11}}, Ink); break;
    // The box comes last and starts at y = 7, so it covers the lower ends of the lines, which
    // reach y = 8.
    case 17: p.Line(5, 8, 5, 3, Ink, 1); p.Line(5, 3, 11, 3, Ink, 1); p.Line(11, 3, 11, 8, Ink, 1); p.Box(3, 7, 13, 15, Folder); break;
    case 18: Table(p, 1, 2, 15, 14); p.Fill(5, 3, 6, 13, Ink); p.Fill(10, 3, 11, 13, Ink); Check(p, Ok); break;
    default: break;
    }
}

}  // namespace

QImage NavigatorGlyph(int Index)
{
    QImage glyph = Blank(16, 16);
    {
        // The block destroys the canvas before the finished glyph is read below.
        TCanvas c(&glyph);
        DrawNav(c, Index);
    }
    QImage out = Blank(32, 16);
    QPainter p(&out);
    p.drawImage(0, 0, glyph);
    p.drawImage(16, 0, GreyedImage(glyph));
    return out;
}

QImage ButtonImage32(int Index)
{
    QImage img = Blank(32, 32);
    TCanvas c(&img);
    DrawButton(c, Index);
    return img;
}

QImage OkCancelImage(int Index)
{
    QImage img = Blank(64, 32);
    // The order is the reverse of DrawButton's: 0 takes button 1, the check, and other values take
    // button 0, the cross.
    QImage sign = ButtonImage32(Index == 0 ? 1 : 0);
    QPainter p(&img);
    // Centres the 32-pixel sign in the 64-pixel width: (64 - 32) / 2 = 16.
    p.drawImage(16, 0, sign);
    return img;
}
