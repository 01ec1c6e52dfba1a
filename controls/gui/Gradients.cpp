/*
 * Blends colours into images, keeps those images in one cache shared by the boxes, and paints
 * widgets from them. A box's setters only store a parameter and ask for a repaint. Its paintEvent
 * then gets the image from GradientImage, which paints on a cache miss, and afterwards runs
 * PaintOver and OnPaint on the same canvas. The static text adds its edge and caption in PaintOver
 * and turns mouse events into a pressed look and the mouse and click handlers. The cache has no
 * lock, so it is for use from one thread.
 */
#include "controls/gui/Gradients.h"

#include <QCache>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

// ---- colour steps --------------------------------------------------------------------------

TColorParts ColorToRGBParts(TColor Color)
{
    // A TColor can name a system colour such as clBtnFace, so it is resolved to real RGB before
    // the channels are split.
    const TColor c = ColorToRGB(Color);
    return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

// The factor 2 makes a blend with Scale 1 finish half way along L. From 0 to 100 over L = 50 gives
// a step of 4, so 100 is reached at d = 25; with Scale 2 it is reached at about a quarter of L.
TColorSteps CalcColorStep(TColor From, TColor To, int L, double Scale)
{
    const TColorParts f = ColorToRGBParts(From), t = ColorToRGBParts(To);
    const double len = L > 0 ? L : 1;
    TColorSteps s;
    for (int i = 0; i < 3; ++i)
        s[size_t(i)] = 2.0 * (t[size_t(i)] - f[size_t(i)]) * Scale / len;
    return s;
}

namespace {

// The sign of the step decides which side of the target is cut off, so a steep blend stays flat
// once it arrives. With f = 200, t = 100 and step = -4, d = 30 gives 200 - 120 = 80, which is held
// at 100.
TColorParts PartsAtStep(int d, const TColorParts& f, const TColorParts& t, const TColorSteps& step)
{
    TColorParts out;
    for (size_t i = 0; i < 3; ++i) {
        int v = f[i] + int(std::nearbyint(step[i] * d));
        v = step[i] > 0 ? std::min(v, t[i]) : std::max(v, t[i]);
        out[i] = std::clamp(v, 0, 255);
    }
    return out;
}

inline QRgb Rgb(const TColorParts& p) { return qRgb(p[0], p[1], p[2]); }

}  // namespace

// Resolves both colours on each call. PaintGradient resolves them once and calls PartsAtStep
// directly for its pixels.
TColor ColorAtStep(int d, TColor From, TColor To, const TColorSteps& Step)
{
    const TColorParts p = PartsAtStep(d, ColorToRGBParts(From), ColorToRGBParts(To), Step);
    return RGBColor(p[0], p[1], p[2]);
}

// ---- painting --------------------------------------------------------------------------------

QImage PaintGradient(const TGradientParams& P, int W, int H)
{
    if (W <= 0 || H <= 0)
        return QImage();
    QImage img(W, H, QImage::Format_RGB32);
    const TColorParts s = ColorToRGBParts(P.Start), m = ColorToRGBParts(P.Mid), e = ColorToRGBParts(P.End);
    // The bounds check is needed because the loops below run up to and including H; that last row
    // is dropped here. fillCol does the same for column W.
    auto fillRow = [&img, W](int y, QRgb c) {
        if (y < 0 || y >= img.height())
            return;
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        std::fill(line, line + W, c);
    };
    auto fillCol = [&img, H](int x, QRgb c) {
        if (x < 0 || x >= img.width())
            return;
        for (int y = 0; y < H; ++y)
            reinterpret_cast<QRgb*>(img.scanLine(y))[x] = c;
    };
    // The frame is still drawn after this case, as it is after the others.
    if (s == m && m == e) {
        img.fill(Rgb(s));
    } else if (!P.CenterColor) {
        // Integer arithmetic, so the last row stops just short of the middle colour: from 0 to 100
        // with H = 50, row 49 gets 98. The end colour and the mode play no part in these rows.
        for (int y = 0; y < H; ++y) {
            TColorParts c;
            for (size_t i = 0; i < 3; ++i)
                c[i] = s[i] + (m[i] - s[i]) * y / H;
            fillRow(y, Rgb(c));
        }
    } else if (P.Mode == gmVertical) {
        const TColorSteps top = CalcColorStep(P.Start, P.Mid, H, P.ColorScale);
        for (int y = 0; y <= H / 2; ++y)
            fillRow(y, Rgb(PartsAtStep(y, s, m, top)));
        // The lower half counts from the bottom edge: with H = 10, row 9 has d = 2 and row 5 has d
        // = 6. The step is a fifth of the difference at scale 1, so row 5 is held at the middle
        // colour. Row H / 2 is painted by both loops and the second one stays.
        const TColorSteps bottom = CalcColorStep(P.End, P.Mid, H, P.ColorScale);
        for (int y = H / 2; y <= H; ++y)
            fillRow(y, Rgb(PartsAtStep(H - y + 1, e, m, bottom)));
    } else if (P.Mode == gmHorizontal && P.UseMidPos) {
        // Here the middle colour sits at the fraction p of the width instead of the centre. W =
        // 100 and p = 0.3 give parts of 30 and 70 columns, and column 30 belongs to the second
        // part, which starts in the middle colour.
        const double p = P.GradMidPos;
        const int w1 = int(std::nearbyint(W * p));
        const int w2 = int(std::nearbyint(W * (1 - p)));
        // The scale speeds up the left part and slows the right one: with 2, the left part reaches
        // the middle colour half way, and the right part gets only about half way to the end
        // colour. A scale of 0 counts as 1 because the right part divides by it.
        const double scale = P.ColorScale != 0 ? P.ColorScale : 1;
        if (w1 <= 0) {
            fillCol(0, Rgb(s));  // a part without width is one column in its start colour
        } else {
            TColorSteps st;
            for (size_t i = 0; i < 3; ++i)
                st[i] = double(m[i] - s[i]) * scale / w1;
            for (int x = 0; x <= w1; ++x)
                fillCol(x, Rgb(PartsAtStep(x, s, m, st)));
        }
        if (w2 <= 0) {
            fillCol(w1, Rgb(m));
        } else {
            TColorSteps st;
            for (size_t i = 0; i < 3; ++i)
                st[i] = double(e[i] - m[i]) * (1 / scale) / w2;
            for (int x = w1; x <= W; ++x)
                fillCol(x, Rgb(PartsAtStep(x - w1, m, e, st)));
        }
    } else if (P.Mode == gmHorizontal) {
        const TColorSteps left = CalcColorStep(P.Start, P.Mid, W, P.ColorScale);
        for (int x = 0; x <= W / 2; ++x)
            fillCol(x, Rgb(PartsAtStep(x, s, m, left)));
        const TColorSteps right = CalcColorStep(P.End, P.Mid, W, P.ColorScale);
        for (int x = W / 2; x <= W; ++x)
            fillCol(x, Rgb(PartsAtStep(W - x + 1, e, m, right)));
    } else {
        const int w = std::max(1, W), h = std::max(1, H);
        // The longer side's scale is multiplied by the aspect ratio so that both directions change
        // equally fast per pixel. For 200 x 50 at scale 1, scaleH is 4 and both steps are 1/25 of
        // the difference, so each band is 25 pixels deep.
        double scaleH, scaleV;
        if (w < h) {
            scaleH = P.ColorScale;
            scaleV = P.ColorScale * h / w;
        } else {
            scaleH = P.ColorScale * w / h;
            scaleV = P.ColorScale;
        }
        const TColorSteps hs = CalcColorStep(P.Start, P.Mid, W, scaleH);
        const TColorSteps he = CalcColorStep(P.End, P.Mid, W, scaleH);
        const TColorSteps vs = CalcColorStep(P.Start, P.Mid, H, scaleV);
        const TColorSteps ve = CalcColorStep(P.End, P.Mid, H, scaleV);
        // Each pixel is the mean of its row's and its column's blend, so the pure middle colour
        // appears only where both blends have arrived.
        auto quadrant = [&](int y0, int y1, int x0, int x1, bool fromLeft, bool fromTop) {
            for (int y = y0; y <= y1 && y < H; ++y) {
                const TColorParts v = fromTop ? PartsAtStep(y, s, m, vs) : PartsAtStep(H - y + 1, e, m, ve);
                auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
                for (int x = x0; x <= x1 && x < W; ++x) {
                    const TColorParts hc = fromLeft ? PartsAtStep(x, s, m, hs) : PartsAtStep(W - x + 1, e, m, he);
                    line[x] = qRgb((hc[0] + v[0]) / 2, (hc[1] + v[1]) / 2, (hc[2] + v[2]) / 2);
                }
            }
        };
        // The four ranges cover each pixel once. Column W / 2 goes to the right quadrant above and
        // to the left one below. With H = 1 the upper pair has an empty row range and the lower
        // pair paints the row.
        quadrant(0, H / 2 - 1, 0, W / 2 - 1, true, true);
        quadrant(0, H / 2 - 1, W / 2, W - 1, false, true);
        quadrant(H / 2, H - 1, 0, W / 2, true, false);
        quadrant(H / 2, H - 1, W / 2 + 1, W - 1, false, false);
    }
    if (P.FrameWidth > 0) {
        QPainter p(&img);
        const QColor topLeft = P.BevelMode != 0 ? QColor(Qt::black) : ToQColor(P.Start);
        const QColor bottomRight = P.BevelMode != 0 ? QColor(Qt::white) : ToQColor(P.End);
        // A line of width w on the edge covers the pixels the original's pen did.
        const int wt = P.FrameWidth, wb = P.FrameWidth + 1;
        // The strip is centred on the edge and the painter clips what lies outside. Width 1 covers
        // row 0; width 3 covers rows -1 to 1, of which two show.
        const int t0 = -(wt / 2);
        p.fillRect(QRect(0, t0, W - 1, wt), topLeft);   // top, to (W-1, 0) without its end
        p.fillRect(QRect(t0, 0, wt, H - 1), topLeft);   // left
        const int b0 = -(wb / 2);
        p.fillRect(QRect(0, H - 1 + b0, W, wb), bottomRight);  // bottom
        p.fillRect(QRect(W - 1 + b0, 1, wb, H - 1), bottomRight);  // right, up to (W-1, 0) without it
    }
    return img;
}

namespace {

QCache<QByteArray, QImage>& Cache()
{
    // One image costs about W * H * 4 / 1024, so the limit is 64 MB of pixels. Beyond it QCache
    // drops the least recently used images.
    static QCache<QByteArray, QImage> cache(64 * 1024);  // cost in KB
    return cache;
}

// A new parameter that changes the picture must be added here, or boxes that differ only in it
// would share one image. The fields are appended one by one so that padding bytes of the struct do
// not get into the key. The colours go in resolved, as the painter uses them.
QByteArray Key(const TGradientParams& P, int W, int H)
{
    QByteArray k;
    k.reserve(64);
    auto add = [&k](const auto& v) { k.append(reinterpret_cast<const char*>(&v), sizeof(v)); };
    add(ColorToRGB(P.Start));
    add(ColorToRGB(P.Mid));
    add(ColorToRGB(P.End));
    add(P.CenterColor);
    add(P.Mode);
    add(P.ColorScale);
    add(P.GradMidPos);
    add(P.UseMidPos);
    add(P.FrameWidth);
    add(P.BevelMode);
    add(W);
    add(H);
    return k;
}

}  // namespace

QImage GradientImage(const TGradientParams& Params, int Width, int Height)
{
    if (Width <= 0 || Height <= 0)
        return QImage();
    const QByteArray key = Key(Params, Width, Height);
    // QImage shares its pixels, so this copy is cheap and stays valid after the cache drops its
    // own entry.
    if (QImage* hit = Cache().object(key))
        return *hit;
    QImage img = PaintGradient(Params, Width, Height);
    // The cache owns the inserted image and deletes it at once if it costs more than the whole
    // limit, so img is returned and not the cached pointer. The minimum of 1 makes tiny images
    // count too: 10 x 10 pixels are 400 bytes, which would round down to 0.
    Cache().insert(key, new QImage(img), std::max<qsizetype>(1, img.sizeInBytes() / 1024));
    return img;
}

int GradientCacheSize() { return int(Cache().count()); }
void ClearGradientCache() { Cache().clear(); }

// ---- the paint boxes ---------------------------------------------------------------------------

TGradientBox::TGradientBox(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    // The image covers the whole widget, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGradientBox::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    TCanvas canvas(this);
    canvas.Painter().drawImage(0, 0, GradientImage(FParams, width(), height()));
    PaintOver(canvas);
    if (OnPaint)
        OnPaint(this, canvas);
}

TGradient::TGradient(TComponent* AOwner, QWidget* Parent) : TGradientBox(AOwner, Parent)
{
    FParams.UseMidPos = true;
}

void TGradient::SetGradMidPos(double Value)
{
    // Outside 0..1 one of the two part widths would become negative, so the old value is kept.
    if (Value < 0 || Value > 1)
        return;
    FParams.GradMidPos = Value;
    update();
}

TExtGradient::TExtGradient(TComponent* AOwner, QWidget* Parent) : TGradientBox(AOwner, Parent) {}

// ---- the static text --------------------------------------------------------------------------------

TExtStaticText::TExtStaticText(TComponent* AOwner, QWidget* Parent) : TExtGradient(AOwner, Parent)
{
    // Arial where it is installed; the metric twin otherwise.
    QFont f = font();
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    setFont(f);
    FParams.CenterColor = false;
    XPos = width() / 2;
    YPos = height() / 2;
}

void TExtStaticText::resizeEvent(QResizeEvent*) { update(); }

void TExtStaticText::PaintOver(TCanvas& c)
{
    const int W = width(), H = height();
    const TColor start = FParams.Start, end = FParams.End;
    // The frame: pressed or disabled turns it round.
    c.Brush.Style = bsSolid;
    const bool sunk = FPressed || !isEnabled();
    c.Brush.Color = sunk ? end : start;
    c.FillRect(Rect(0, 0, W - 1, 1));
    c.FillRect(Rect(0, 0, 1, H - 1));
    c.Brush.Color = FPressed ? start : end;
    c.FillRect(Rect(0, H - 2, W, H));
    c.FillRect(Rect(W - 2, 0, W, H));

    c.Font.Font = font();
    c.Font.Color = isEnabled() ? FontColor : DisabledTextColor;
    // Orientation counts in tenths of a degree, so 90 becomes 900.
    c.Font.Orientation = FAngle * 10;
    const QSize ext = c.TextExtent(FCaption);
    const int cx = ext.width(), cy = ext.height();
    // Centring overwrites XPos and YPos at each painting; positions set by a caller last only with
    // CenterText off. At 90 degrees the text runs upward from its origin: for a 20 x 100 box and a
    // 60 x 12 text the origin is (4, 80) and the text ends at y = 20.
    if (FCenterText) {
        if (FAngle == 0 || FAngle == 180) {
            XPos = (W - cx) / 2;
            YPos = (H - cy) / 2;
        } else if (FAngle == 90) {
            XPos = (W - cy) / 2;
            YPos = H - (H - cx) / 2;
        } else {
            XPos = W - cy;
            YPos = (H - cx) / 2;
        }
    }
    // The pressed offset is added only while drawing and not stored, so it cannot add up over
    // repaints.
    const int p = FPressed ? 1 : 0;
    c.Brush.Style = bsClear;
    c.TextOut(XPos + p, YPos + p, FCaption);
    if (!FShiftCaption.isEmpty()) {
        QFont small = font();
        small.setPointSize(ShFontSize);
        c.Font.Font = small;
        c.Font.Orientation = 0;
        c.TextOut(p + 4, p + 2, FShiftCaption);
    }
}

// A read-only text neither sinks nor raises OnMouseDown, but FMouseDown is set before that check,
// so a release can still raise OnClick.
void TExtStaticText::mousePressEvent(QMouseEvent* e)
{
    FMouseDown = true;
    if (ReadOnly)
        return;
    SetIsPressed(true);
    if (OnMouseDown)
        OnMouseDown(this, e->button(), e->modifiers(), int(e->position().x()), int(e->position().y()));
}

// The key is raised before the handlers run, and OnMouseUp comes before OnClick. Sliding off the
// key before the release gives OnMouseUp without a click. OnClick comes last, and no member is
// read after it returns.
void TExtStaticText::mouseReleaseEvent(QMouseEvent* e)
{
    const bool wasDown = FMouseDown;
    FMouseDown = false;
    SetIsPressed(false);
    if (OnMouseUp)
        OnMouseUp(this, e->button(), e->modifiers(), int(e->position().x()), int(e->position().y()));
    if (wasDown && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick)
        OnClick(this);
}

QStringList TExtStaticText::StrPropertyNames() const { return {QStringLiteral("Caption"), QStringLiteral("Hint")}; }

// Names match in any letter case; an unknown name returns false and leaves Value as it was. The
// hint is the Qt tool tip, with no copy kept here.
bool TExtStaticText::GetStrProp(const QString& Name, QString& Value) const
{
    if (Name.compare(QLatin1String("Caption"), Qt::CaseInsensitive) == 0) {
        Value = FCaption;
        return true;
    }
    if (Name.compare(QLatin1String("Hint"), Qt::CaseInsensitive) == 0) {
        Value = toolTip();
        return true;
    }
    return false;
}

bool TExtStaticText::SetStrProp(const QString& Name, const QString& Value)
{
    if (Name.compare(QLatin1String("Caption"), Qt::CaseInsensitive) == 0) {
        SetCaption(Value);
        return true;
    }
    if (Name.compare(QLatin1String("Hint"), Qt::CaseInsensitive) == 0) {
        setToolTip(Value);
        return true;
    }
    return false;
}
