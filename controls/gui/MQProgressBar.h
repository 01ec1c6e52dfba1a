#pragma once
// Two small progress displays:
//  - TMQProgressBar: a panel that draws its own bar, one solid rounded bar or
//    a row (column) of separate bubbles like a level meter;
//  - TProgressBarWithText: the standard progress bar with a text over it.
// Main thread only.
#include "platform/Colors.h"
#include "platform/Component.h"

#include <QProgressBar>
#include <QWidget>

class TCanvas;

enum TMQKinds { pkSolid, pkBubbles };
enum TProgressBarOrientation { pbHorizontal, pbVertical };

class TMQProgressBar : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TMQProgressBar(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TMQProgressBar"); }

    // A pair (Min, Max) is taken only when Min < Max; Position stays as it is.
    int Min() const { return FMin; }
    void SetMin(int Value) { SetMinMax(Value, FMax); }
    int Max() const { return FMax; }
    void SetMax(int Value) { SetMinMax(FMin, Value); }
    int Position() const { return FPosition; }
    void SetPosition(int Value);  // clamped into Min..Max, repainted
    int Step = 10;                // stored; StepIt and StepBy do not move the bar
    void StepIt() {}
    void StepBy(int Delta) { (void)Delta; }
    TMQKinds Kind() const { return FKind; }
    void SetKind(TMQKinds Value);
    TProgressBarOrientation Orientation = pbHorizontal;  // used at the next paint
    bool Smooth = false;                                 // stored only
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value);               // drawn in the solid kind
    int TotalBubbles = 10;                               // no repaint
    TColor BarColor() const { return FBarColor; }
    void SetBarColor(TColor Value);
    TColor BackColor() const { return FBackColor; }
    void SetBackColor(TColor Value);
    TColor Color = clBtnFace;  // the panel's own colour

    // The number of lit bubbles (0 when Max or TotalBubbles is not positive).
    int LitBubbles() const;
    // The drawing of the bar kind over the panel (the paint event's work).
    void PaintBar(TCanvas& Canvas);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void SetMinMax(int AMin, int AMax);
    int FMin = 0, FMax = 100, FPosition = 0;
    TMQKinds FKind = pkSolid;
    QString FCaption;
    TColor FBarColor = TColor(0xC56A31);
    TColor FBackColor = clBtnFace;
};

class TProgressBarWithText : public QProgressBar, public TComponent {
    Q_OBJECT
public:
    explicit TProgressBarWithText(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TProgressBarWithText"); }
    QString ProgressText;  // plain field: changing it does not repaint

protected:
    void paintEvent(QPaintEvent* e) override;
};
