#pragma once
// An image list of equal-sized images, drawn normally or greyed (disabled),
// with a mask: pixels of the mask colour are transparent. Buttons find their
// list by its component name.
#include "platform/Colors.h"
#include "platform/Component.h"

#include <QImage>
#include <QObject>

#include <vector>

class TCanvas;

class TImageList : public QObject, public TComponent {
    Q_OBJECT
public:
    TImageList(int Width, int Height, TComponent* AOwner = nullptr);
    QString ClassName() const override { return QStringLiteral("TImageList"); }
    void SetName(const QString& name) override;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return int(FImages.size()); }
    // Adds an image (scaled to the list's size when it differs); returns its index.
    int Add(const QImage& Image);
    // Adds an image whose pixels of MaskColor become transparent.
    int AddMasked(const QImage& Image, TColor MaskColor);
    // Adds every Width-wide piece of a strip, left to right.
    void AddStrip(const QImage& Strip);
    void Clear() { FImages.clear(); }
    // The image with transparency; a null image for an index out of range.
    QImage Image(int Index) const;
    // The greyed (disabled) form: the image's shape in light and dark grey.
    QImage GreyedImage(int Index) const;
    // Draws image Index at (X, Y); greyed when not Enabled. Nothing for a bad index.
    void Draw(TCanvas& Canvas, int X, int Y, int Index, bool Enabled = true) const;

private:
    int FWidth;
    int FHeight;
    std::vector<QImage> FImages;
};

// The greyed form of any image with transparency.
QImage GreyedImage(const QImage& Image);
