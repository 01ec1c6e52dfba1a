#pragma once
// The gradient painters of the controls (TGradient, TExtGradient) and the
// gradient static text (TExtStaticText). A gradient is painted once into an
// image and kept in a cache keyed by size, colours, mode and scale, so a
// window of many keys repaints from the cache.
//
// Painting: equal start, middle and end colours fill flat; without
// CenterColor rows blend from the start colour (top) toward the middle colour
// (S + (M - S) * y div H per channel); with CenterColor the bands of GradMode
// run from the edges toward the middle colour (CalcColorStep, ColorAtStep).
// A frame of FrameWidth draws top and left in the start colour (black with
// BevelMode) and bottom and right one pixel wider in the end colour (white
// with BevelMode). A size of 0 paints nothing.
#include "controls/ControlTypes.h"
#include "platform/Colors.h"
#include "platform/Component.h"
#include "platform/Events.h"
#include "platform/Properties.h"
#include "platform/gui/Canvas.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <functional>

// Per channel R, G, B.
using TColorSteps = std::array<double, 3>;
using TColorParts = std::array<int, 3>;
TColorParts ColorToRGBParts(TColor Color);
// 2 * (To - From) * Scale / L per channel (L taken as 1 when not positive).
TColorSteps CalcColorStep(TColor From, TColor To, int L, double Scale);
// From + round(step * d) (halves to even) per channel, never past To.
TColor ColorAtStep(int d, TColor From, TColor To, const TColorSteps& Step);

struct TGradientParams {
    TColor Start = clWhite;
    TColor Mid = clBtnFace;
    TColor End = RGBColor(128, 128, 128);
    bool CenterColor = false;
    TGradMode Mode = gmBoth;
    double ColorScale = 1;
    double GradMidPos = 0.5;
    bool UseMidPos = false;  // TGradient's gmHorizontal (TExtGradient has no middle position)
    int FrameWidth = 0;
    int BevelMode = 0;
    bool operator==(const TGradientParams&) const = default;
};

// The painted gradient with its frame (from the cache when it was painted
// before); a null image for a width or height of 0.
QImage GradientImage(const TGradientParams& Params, int Width, int Height);
// Paints without the cache.
QImage PaintGradient(const TGradientParams& Params, int Width, int Height);
int GradientCacheSize();
void ClearGradientCache();

// A paint box filled with a gradient; the base of both painters.
class TGradientBox : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TGradientBox(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    const TGradientParams& Params() const { return FParams; }
    bool CenterColor() const { return FParams.CenterColor; }
    void SetCenterColor(bool Value) { FParams.CenterColor = Value; update(); }
    TGradMode GradMode() const { return FParams.Mode; }
    void SetGradMode(TGradMode Value) { FParams.Mode = Value; update(); }
    double ColorScale() const { return FParams.ColorScale; }
    void SetColorScale(double Value) { FParams.ColorScale = Value; update(); }
    int FrameWidth() const { return FParams.FrameWidth; }
    void SetFrameWidth(int Value) { FParams.FrameWidth = Value; update(); }
    int BevelMode() const { return FParams.BevelMode; }
    void SetBevelMode(int Value) { FParams.BevelMode = Value; update(); }
    // Raised after the gradient is painted.
    std::function<void(TGradientBox* Sender, TCanvas& Canvas)> OnPaint;

protected:
    void paintEvent(QPaintEvent* e) override;
    // Painting over the gradient (the static text draws its caption).
    virtual void PaintOver(TCanvas&) {}
    TGradientParams FParams;
};

class TGradient : public TGradientBox {
    Q_OBJECT
public:
    explicit TGradient(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TGradient"); }
    TColor GradientStart() const { return FParams.Start; }
    TColor GradientMid() const { return FParams.Mid; }
    TColor GradientEnd() const { return FParams.End; }
    void SetGradientStart(TColor v) { FParams.Start = v; update(); }
    void SetGradientMid(TColor v) { FParams.Mid = v; update(); }
    void SetGradientEnd(TColor v) { FParams.End = v; update(); }
    double GradMidPos() const { return FParams.GradMidPos; }
    // Only values from 0 to 1 are taken.
    void SetGradMidPos(double Value);
};

class TExtGradient : public TGradientBox {
    Q_OBJECT
public:
    explicit TExtGradient(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TExtGradient"); }
    TColor GradStart() const { return FParams.Start; }
    TColor GradMid() const { return FParams.Mid; }
    TColor GradEnd() const { return FParams.End; }
    void SetGradStart(TColor v) { FParams.Start = v; update(); }
    void SetGradMid(TColor v) { FParams.Mid = v; update(); }
    void SetGradEnd(TColor v) { FParams.End = v; update(); }
};

// procedure (Sender; Button; Shift; X, Y)
using TMouseEvent = std::function<void(TComponent* Sender, Qt::MouseButton Button,
                                       Qt::KeyboardModifiers Shift, int X, int Y)>;

class TExtStaticText : public TExtGradient, public IStrProperties {
    Q_OBJECT
public:
    explicit TExtStaticText(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TExtStaticText"); }

    QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value) { FCaption = Value; update(); }
    int Angle() const { return FAngle; }
    void SetAngle(int Value) { FAngle = Value; update(); }
    bool CenterText() const { return FCenterText; }
    void SetCenterText(bool Value) { FCenterText = Value; update(); }
    int XPos = 0;
    int YPos = 0;
    bool IsPressed() const { return FPressed; }
    void SetIsPressed(bool Value) { FPressed = Value; update(); }
    QString ShiftCaption() const { return FShiftCaption; }
    void SetShiftCaption(const QString& Value) { FShiftCaption = Value; update(); }
    int ShFontSize = 8;
    bool ReadOnly = false;
    TColor DisabledTextColor = clGrayText;
    TColor FontColor = clBtnText;

    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TNotifyEvent OnClick;

    QStringList StrPropertyNames() const override;
    bool GetStrProp(const QString& Name, QString& Value) const override;
    bool SetStrProp(const QString& Name, const QString& Value) override;

protected:
    void PaintOver(TCanvas& Canvas) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QString FCaption;
    int FAngle = 0;
    bool FCenterText = true;
    bool FPressed = false;
    QString FShiftCaption;
    bool FMouseDown = false;
};
