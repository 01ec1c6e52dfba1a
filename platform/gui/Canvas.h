#pragma once
// A canvas with the original toolkit's drawing rules, over QPainter:
//  - a rectangle (X1, Y1, X2, Y2) covers X1..X2-1 and Y1..Y2-1 (right and
//    bottom edges exclusive), its outline drawn inside with the pen, its
//    inside filled with the brush;
//  - MoveTo/LineTo: the line's end point is not drawn; the pen position moves;
//  - TextOut(X, Y): the text's cell starts at the top-left (X, Y); an opaque
//    brush fills the text's cell behind it; the pen position moves to its end;
//  - text in a rectangle with word break (DrawText flags);
//  - Font.Orientation (tenths of degrees) turns text counter-clockwise about
//    its top-left point;
//  - shapes are never antialiased.
// Colours are TColor values; system colours come from the fixed table.
#include "platform/Colors.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QString>

#include <vector>

class QPaintDevice;

QColor ToQColor(TColor Color);
TColor FromQColor(const QColor& Color);

// A TRect of the original: Right and Bottom are exclusive.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
    static TRect FromQRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
    bool operator==(const TRect&) const = default;
};
inline TRect Rect(int L, int T, int R, int B) { return {L, T, R, B}; }
inline TRect Bounds(int L, int T, int W, int H) { return {L, T, L + W, T + H}; }

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };
enum TBrushStyle { bsSolid, bsClear };

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
    TPenStyle Style = psSolid;
};
struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};
struct TCanvasFont {
    QFont Font;
    TColor Color = clWindowText;
    int Orientation = 0;  // tenths of degrees, counter-clockwise
};

// DrawText flags (the original's values).
enum : unsigned {
    DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_BOTTOM = 0x8,
    DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_NOCLIP = 0x100, DT_CALCRECT = 0x400,
    DT_NOPREFIX = 0x800, DT_END_ELLIPSIS = 0x8000
};

// Edge kinds of the classic frames (DrawEdge).
enum : unsigned {
    BDR_RAISEDOUTER = 0x1, BDR_SUNKENOUTER = 0x2, BDR_RAISEDINNER = 0x4, BDR_SUNKENINNER = 0x8,
    EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER, EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER,
    EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER, EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER
};

class TCanvas {
public:
    explicit TCanvas(QPaintDevice* Device);  // paints on Device until destroyed
    explicit TCanvas(QPainter* Painter);     // paints through a painter of the caller
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    QPainter& Painter() { return *FPainter; }

    TPen Pen;
    TBrush Brush;
    TCanvasFont Font;
    QPoint PenPos() const { return FPenPos; }

    void MoveTo(int X, int Y) { FPenPos = {X, Y}; }
    void LineTo(int X, int Y);
    // Points joined by lines; the last point is not drawn.
    void Polyline(const std::vector<QPoint>& Points);
    // A closed, filled polygon.
    void Polygon(const std::vector<QPoint>& Points);
    void Rectangle(int X1, int Y1, int X2, int Y2);
    void Rectangle(const TRect& R) { Rectangle(R.Left, R.Top, R.Right, R.Bottom); }
    void Ellipse(int X1, int Y1, int X2, int Y2);
    void FillRect(const TRect& R);             // with the brush
    void FrameRect(const TRect& R);            // 1 pixel, in the brush colour
    void SetPixel(int X, int Y, TColor Color);

    void TextOut(int X, int Y, const QString& Text);
    // Text at (X, Y) clipped to R; an opaque brush fills R first.
    void TextRect(const TRect& R, int X, int Y, const QString& Text);
    // Text placed in R by the DT_ flags; returns the text height. With
    // DT_CALCRECT nothing is drawn and R gets the text's extent.
    int DrawText(const QString& Text, TRect& R, unsigned Flags);
    int TextWidth(const QString& Text) const;
    int TextHeight(const QString& Text) const;
    QSize TextExtent(const QString& Text) const;

    // Top and left in TopColor, bottom and right in BottomColor, Width times,
    // each ring one pixel further in; R shrinks by the drawn rings.
    void Frame3D(TRect& R, TColor TopColor, TColor BottomColor, int Width);
    // The classic two-ring edges; R shrinks by the drawn rings.
    void DrawEdge(TRect& R, unsigned Edge);

private:
    void ApplyFont();
    void PlotLine(QPoint A, QPoint B);  // B excluded

    QPainter* FPainter;
    bool FOwnsPainter;
    QPoint FPenPos;
};
