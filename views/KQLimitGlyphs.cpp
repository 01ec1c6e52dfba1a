/*
 * Paints a small mark in code onto a transparent square image, choosing the shape by index. An
 * index other than 0 or 1 gives a fully transparent image.
 */
#include "views/KQLimitGlyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

QImage LimitGlyph(int Index)
{
    QImage img(LimitGlyphSize, LimitGlyphSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (Index == 0) {
        QPolygonF tri;
        // Corners on half pixels centre the one-pixel outline on whole pixels: 14.5 covers 14 to
        // 15, the last pixel inside the image.
        tri << QPointF(7.5, 0.5) << QPointF(14.5, 14.0) << QPointF(0.5, 14.0);
        p.setPen(QPen(QColor(0x80, 0x60, 0x00), 1.0));
        p.setBrush(QColor(0xFF, 0xD7, 0x00));
        p.drawPolygon(tri);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRect(QRectF(6.75, 4.5, 1.5, 5.5));
        p.drawRect(QRectF(6.75, 11.0, 1.5, 1.5));
    } else if (Index == 1) {
        p.setPen(QPen(QColor(0x80, 0x00, 0x00), 1.0));
        p.setBrush(QColor(0xE0, 0x10, 0x10));
        p.drawEllipse(QRectF(0.5, 0.5, 14.0, 14.0));
        p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4.5, 4.5), QPointF(10.5, 10.5));
        p.drawLine(QPointF(10.5, 4.5), QPointF(4.5, 10.5));
    }
    return img;
}
