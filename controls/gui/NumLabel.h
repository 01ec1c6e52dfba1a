#pragma once
// TNumLabel: a large read-only display of one value, like an LED panel
// meter. The font shrinks (never below 8 points) until the caption fits the
// width; the last BackStrLen characters before the end of the number are
// drawn in ColorBackLight, the rest in ColorHighLight.
#include "controls/ControlTypes.h"
#include "platform/Colors.h"
#include "platform/Component.h"
#include "platform/Properties.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>

enum TVertAlignment { vtTop, vtCenter, vtBottom };

// The three parts of a caption: before the back-lit characters, the
// back-lit characters, the rest.
std::array<QString, 3> SplitNumLabel(const QString& Caption, int BackStrLen);
// The font size the caption is drawn with: from Size down by one while the
// text is wider than Width, never below 8.
int FitNumLabelFont(const QString& Caption, int Size, int Width, const std::function<int(int Size)>& TextWidth);

class TNumLabel : public QWidget, public TComponent, public IStrProperties {
    Q_OBJECT
public:
    explicit TNumLabel(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TNumLabel"); }

    QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value) { FCaption = Value; update(); }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value) { FAlignment = Value; update(); }
    TVertAlignment AlignVert() const { return FAlignVert; }
    void SetAlignVert(TVertAlignment Value) { FAlignVert = Value; update(); }
    TColor Color() const { return FColor; }
    void SetColor(TColor Value) { FColor = Value; update(); }
    TColor ColorHighLight() const { return FHigh; }
    void SetColorHighLight(TColor Value) { FHigh = Value; update(); }
    TColor ColorBackLight() const { return FBack; }
    void SetColorBackLight(TColor Value) { FBack = Value; update(); }
    int BackStrLen() const { return FBackStrLen; }
    void SetBackStrLen(int Value) { FBackStrLen = Value; update(); }
    // The font size of the last painting.
    int PaintedFontSize() const { return FPaintedSize; }

    QStringList StrPropertyNames() const override { return {QStringLiteral("Caption")}; }
    bool GetStrProp(const QString& Name, QString& Value) const override;
    bool SetStrProp(const QString& Name, const QString& Value) override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString FCaption = QStringLiteral("17.23");
    TAlignment FAlignment = taLeftJustify;
    TVertAlignment FAlignVert = vtBottom;
    TColor FColor = clBlack;
    TColor FHigh = RGBColor(0, 255, 0);
    TColor FBack = RGBColor(0, 128, 0);
    int FBackStrLen = 1;
    int FPaintedSize = 0;
};
