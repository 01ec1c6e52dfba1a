/*
 * Keeps equal-sized ARGB images and draws them by index, normal or greyed. The adding methods all
 * end in Add, which brings each image to the list's format and size. Drawing starts from Image,
 * whose null result for a bad index passes through the greying and is skipped.
 */
#include "platform/gui/ImageList.h"

#include "platform/gui/Canvas.h"

TImageList::TImageList(int Width, int Height, TComponent* AOwner)
    : TComponent(AOwner), FWidth(Width), FHeight(Height)
{
}

void TImageList::SetName(const QString& name)
{
    TComponent::SetName(name);
    setObjectName(name);
}

int TImageList::Add(const QImage& Image)
{
    QImage img = Image.convertToFormat(QImage::Format_ARGB32);
    // Fast scaling takes existing pixels without blending, so mask edges stay hard.
    if (img.width() != FWidth || img.height() != FHeight)
        img = img.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    FImages.push_back(img);
    return Count() - 1;
}

int TImageList::AddMasked(const QImage& Image, TColor MaskColor)
{
    QImage img = Image.convertToFormat(QImage::Format_ARGB32);
    // Alpha is left out of the comparison. Masking precedes Add, so it sees the unscaled pixels.
    const QRgb mask = ToQColor(MaskColor).rgb() & 0xFFFFFF;
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((line[x] & 0xFFFFFF) == mask)
                line[x] = 0;
    }
    return Add(img);
}

void TImageList::AddStrip(const QImage& Strip)
{
    // A remainder narrower than one image is dropped: width 16 and a strip of 40 give pieces at 0
    // and 16.
    for (int x = 0; x + FWidth <= Strip.width(); x += FWidth)
        Add(Strip.copy(x, 0, FWidth, FHeight));
}

QImage TImageList::Image(int Index) const
{
    if (Index < 0 || Index >= Count())
        return QImage();
    return FImages[size_t(Index)];
}

QImage GreyedImage(const QImage& Image)
{
    // The classic disabled look: the shape embossed, white one pixel down
    // and right, grey on top.
    QImage out(Image.size(), QImage::Format_ARGB32);
    out.fill(0);
    const QRgb white = qRgb(255, 255, 255);
    const QRgb grey = qRgb(128, 128, 128);
    auto solid = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= Image.width() || y >= Image.height())
            return false;
        const QRgb p = Image.pixel(x, y);
        // Light pixels count as background, as transparent ones do.
        return qAlpha(p) > 127 && qGray(p) < 192;
    };
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            if (solid(x, y))
                out.setPixel(x, y, grey);
            else if (solid(x - 1, y - 1))
                out.setPixel(x, y, white);
        }
    return out;
}

QImage TImageList::GreyedImage(int Index) const
{
    const QImage img = Image(Index);
    return img.isNull() ? img : ::GreyedImage(img);
}

void TImageList::Draw(TCanvas& Canvas, int X, int Y, int Index, bool Enabled) const
{
    const QImage img = Enabled ? Image(Index) : GreyedImage(Index);
    if (!img.isNull())
        Canvas.Painter().drawImage(X, Y, img);
}
