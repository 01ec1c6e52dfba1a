// The pictures of the calibrator page and of the info page, drawn by the
// program: the set-up with the GPIB board, the set-up with the GPIB-LAN
// adapter, and the two ways of calibrating the current inputs.
#include "service/KQCalibration.h"

#include "platform/Colors.h"
#include "platform/gui/Canvas.h"

#include <QPainter>
#include <QPainterPath>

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

void Cable(QPainter& p, QPointF a, QPointF b, const QColor& Colour, const QString& Label, bool Dashed = false)
{
    QPen pen(Colour, 3);
    if (Dashed)
        pen.setStyle(Qt::DashLine);
    p.setPen(pen);
    p.drawLine(a, b);
    if (!Label.isEmpty()) {
        QFont f = p.font();
        f.setBold(false);
        f.setPixelSize(10);
        p.setFont(f);
        p.setPen(QColor(40, 40, 40));
        const QPointF m = (a + b) / 2;
        p.drawText(QRectF(m.x() - 60, m.y() - 16, 120, 14), Qt::AlignCenter, Label);
    }
}

// The analyzer with its two current inputs.
void Analyzer(QPainter& p, const QRectF& r)
{
    Box(p, r, QColor(225, 235, 250), QStringLiteral("6350"));
    p.setBrush(QColor(250, 250, 250));
    p.setPen(QPen(QColor(60, 60, 60), 1));
    const QRectF in1(r.left() + 10, r.bottom() - 28, 36, 18), in2(r.right() - 46, r.bottom() - 28, 36, 18);
    p.drawRect(in1);
    p.drawRect(in2);
    QFont f = p.font();
    f.setPixelSize(9);
    f.setBold(false);
    p.setFont(f);
    p.drawText(in1, Qt::AlignCenter, QStringLiteral("Ref"));
    p.drawText(in2, Qt::AlignCenter, QStringLiteral("Test"));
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
    const QRectF cal(160, 20, 120, 60), ana(300, 110, 130, 80);
    switch (FKind) {
    case pkBoard:
        Box(p, QRectF(10, 20, 110, 60), QColor(235, 235, 235), QStringLiteral("PC"), QStringLiteral("GPIB board"));
        Box(p, cal, QColor(255, 240, 210), QStringLiteral("Datron 4700"), QStringLiteral("GPIB address 3"));
        Cable(p, {120, 50}, {160, 50}, gpib, QStringLiteral("GPIB"));
        Analyzer(p, ana);
        Cable(p, {220, 80}, {320, 172}, current, QStringLiteral("I out"));
        Cable(p, {250, 80}, {410, 172}, current, QString());
        Box(p, QRectF(10, 110, 200, 70), QColor(248, 248, 248), QStringLiteral("Set-up"),
            QStringLiteral("Current through the Ref and the Test input in series"));
        break;
    case pkAdapter:
        Box(p, QRectF(10, 20, 90, 60), QColor(235, 235, 235), QStringLiteral("PC"), QStringLiteral("LAN"));
        Box(p, QRectF(10, 110, 120, 60), QColor(225, 245, 225), QStringLiteral("GPIB-LAN"),
            QStringLiteral("adapter (address from the settings)"));
        Box(p, cal, QColor(255, 240, 210), QStringLiteral("Datron 4700"), QStringLiteral("GPIB address 3"));
        Cable(p, {55, 80}, {55, 110}, lan, QStringLiteral("LAN"));
        Cable(p, {130, 140}, {190, 80}, gpib, QStringLiteral("GPIB"));
        Analyzer(p, ana);
        Cable(p, {220, 80}, {320, 172}, current, QStringLiteral("I out"));
        Cable(p, {250, 80}, {410, 172}, current, QString());
        break;
    case pkInfo:
        Box(p, QRectF(10, 20, 130, 70), QColor(225, 235, 250), QStringLiteral("Internal"),
            QStringLiteral("the unit's source drives both inputs: gain stages"));
        Box(p, QRectF(10, 110, 130, 70), QColor(255, 240, 210), QStringLiteral("External"),
            QStringLiteral("the calibrator's current through both shunts"));
        Analyzer(p, ana);
        Cable(p, {140, 55}, {320, 172}, lan, QStringLiteral("U source"), true);
        Cable(p, {140, 145}, {410, 172}, current, QStringLiteral("I calibrator"));
        Box(p, QRectF(170, 15, 250, 70), QColor(248, 248, 248), QStringLiteral("Calc Calibration"),
            QStringLiteral("result rows -> gain factors and phase corrections"));
        break;
    }
}
