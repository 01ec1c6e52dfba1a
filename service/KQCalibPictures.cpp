// The pictures of the calibrator page and of the info page, drawn by the
// program: the set-up with the GPIB board, the set-up with the GPIB-LAN
// adapter, and the two ways of calibrating the current inputs.
#include "service/KQCalibration.h"

#include "platform/Colors.h"
#include "platform/gui/Canvas.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <vector>

namespace {

// The drawing is laid out on a 440 x 200 design and scaled to the widget.
constexpr int DesignW = 440;
constexpr int DesignH = 200;

void Box(QPainter& p, const QRectF& r, const QColor& Fill, const QString& Title, const QString& Sub = QString())
{
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.setBrush(Fill);
    p.drawRoundedRect(r, 6, 6);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(Qt::black);
    const QRectF top(r.left(), r.top() + 4, r.width(), Sub.isEmpty() ? r.height() - 8 : r.height() / 2);
    p.drawText(top, Qt::AlignHCenter | (Sub.isEmpty() ? Qt::AlignVCenter : Qt::AlignBottom), Title);
    if (!Sub.isEmpty()) {
        f.setBold(false);
        f.setPixelSize(10);
        p.setFont(f);
        p.drawText(QRectF(r.left() + 2, r.center().y() + 2, r.width() - 4, r.height() / 2 - 4),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, Sub);
    }
}

// A cable along the points; its label beside the first segment's middle.
void Cable(QPainter& p, const std::vector<QPointF>& Points, const QColor& Colour, const QString& Label,
           bool Dashed = false)
{
    QPen pen(Colour, 3);
    if (Dashed)
        pen.setStyle(Qt::DashLine);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath path(Points.front());
    for (size_t i = 1; i < Points.size(); ++i)
        path.lineTo(Points[i]);
    p.drawPath(path);
    if (Label.isEmpty() || Points.size() < 2)
        return;
    QFont f = p.font();
    f.setBold(false);
    f.setPixelSize(10);
    p.setFont(f);
    p.setPen(QColor(40, 40, 40));
    const QPointF a = Points[0], b = Points[1];
    const QPointF m = (a + b) / 2;
    if (std::abs(a.x() - b.x()) < 1)  // vertical: the label on its right
        p.drawText(QRectF(m.x() + 5, m.y() - 7, 80, 14), Qt::AlignLeft | Qt::AlignVCenter, Label);
    else  // horizontal: above it, from its start
        p.drawText(QRectF(std::min(a.x(), b.x()) + 4, m.y() - 16, 100, 14), Qt::AlignLeft | Qt::AlignVCenter, Label);
}

// The analyzer with its two current inputs on its top edge.
void Analyzer(QPainter& p, const QRectF& r, QPointF& RefIn, QPointF& TestIn)
{
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.setBrush(QColor(225, 235, 250));
    p.drawRoundedRect(r, 6, 6);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QRectF(r.left(), r.center().y(), r.width(), r.height() / 2 - 4), Qt::AlignCenter,
               QStringLiteral("6350"));
    const QRectF in1(r.left() + 12, r.top() + 10, 44, 18), in2(r.right() - 56, r.top() + 10, 44, 18);
    p.setBrush(QColor(250, 250, 250));
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.drawRect(in1);
    p.drawRect(in2);
    f.setBold(false);
    f.setPixelSize(10);
    p.setFont(f);
    p.drawText(in1, Qt::AlignCenter, QStringLiteral("Ref"));
    p.drawText(in2, Qt::AlignCenter, QStringLiteral("Test"));
    RefIn = QPointF(in1.center().x(), in1.top());
    TestIn = QPointF(in2.center().x(), in2.top());
}

// The calibrator's output through both inputs in series.
void CurrentLoop(QPainter& p, const QRectF& Cal, const QPointF& RefIn, const QPointF& TestIn)
{
    const QColor current(210, 60, 30);
    const QPointF hi(Cal.left() + 30, Cal.bottom()), lo(Cal.right(), Cal.center().y());
    Cable(p, {hi, QPointF(hi.x(), RefIn.y() - 18), QPointF(RefIn.x(), RefIn.y() - 18), RefIn}, current,
          QStringLiteral("I out"));
    Cable(p, {lo, QPointF(TestIn.x(), lo.y()), TestIn}, current, QString());
}

}  // namespace

TCalibPicture::TCalibPicture(TKind Kind, QWidget* Parent) : QWidget(Parent), FKind(Kind)
{
    setMinimumSize(220, 100);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize TCalibPicture::sizeHint() const { return {DesignW, DesignH}; }

void TCalibPicture::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ToQColor(clBtnFace));
    p.setRenderHint(QPainter::Antialiasing, true);
    const double s = std::min(width() / double(DesignW), height() / double(DesignH));
    p.translate((width() - DesignW * s) / 2, (height() - DesignH * s) / 2);
    p.scale(s, s);
    p.setPen(QPen(QColor(150, 150, 150), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(0.5, 0.5, DesignW - 1, DesignH - 1));
    const QColor gpib(30, 90, 200), lan(20, 150, 60), current(210, 60, 30);
    const QRectF cal(170, 15, 130, 55), ana(250, 110, 180, 80);
    QPointF refIn, testIn;
    switch (FKind) {
    case pkBoard:
        Box(p, QRectF(10, 15, 110, 55), QColor(235, 235, 235), QStringLiteral("PC"), QStringLiteral("GPIB board"));
        Box(p, cal, QColor(255, 240, 210), QStringLiteral("Datron 4700"), QStringLiteral("GPIB address 3"));
        Cable(p, {QPointF(120, 42), QPointF(170, 42)}, gpib, QStringLiteral("GPIB"));
        Analyzer(p, ana, refIn, testIn);
        CurrentLoop(p, cal, refIn, testIn);
        Box(p, QRectF(10, 110, 190, 70), QColor(248, 248, 248), QStringLiteral("Set-up"),
            QStringLiteral("the calibrator's current through the Ref and the Test input in series"));
        break;
    case pkAdapter:
        Box(p, QRectF(10, 15, 110, 55), QColor(235, 235, 235), QStringLiteral("PC"), QStringLiteral("LAN"));
        Box(p, QRectF(10, 120, 130, 60), QColor(225, 245, 225), QStringLiteral("GPIB-LAN"),
            QStringLiteral("adapter, address from the settings"));
        Box(p, cal, QColor(255, 240, 210), QStringLiteral("Datron 4700"), QStringLiteral("GPIB address 3"));
        Cable(p, {QPointF(65, 70), QPointF(65, 120)}, lan, QStringLiteral("LAN"));
        Cable(p, {QPointF(140, 150), QPointF(155, 150), QPointF(155, 42), QPointF(170, 42)}, gpib, QString());
        Cable(p, {QPointF(155, 96), QPointF(155, 95)}, gpib, QStringLiteral("GPIB"));
        Analyzer(p, ana, refIn, testIn);
        CurrentLoop(p, cal, refIn, testIn);
        break;
    case pkInfo:
        Box(p, QRectF(10, 15, 160, 70), QColor(225, 235, 250), QStringLiteral("Internal"),
            QStringLiteral("the unit's source drives both inputs (gain stages)"));
        Box(p, QRectF(10, 115, 160, 70), QColor(255, 240, 210), QStringLiteral("External"),
            QStringLiteral("the calibrator's current through both shunts"));
        Box(p, QRectF(250, 10, 180, 60), QColor(248, 248, 248), QStringLiteral("Calc Calibration"),
            QStringLiteral("result rows -> gain factors and phase corrections"));
        Analyzer(p, ana, refIn, testIn);
        Cable(p, {QPointF(170, 50), QPointF(210, 50), QPointF(210, 130), QPointF(250, 130)}, lan,
              QStringLiteral("U source"), true);
        Cable(p, {QPointF(170, 165), QPointF(250, 165)}, current, QStringLiteral("I calibrator"));
        break;
    }
}
