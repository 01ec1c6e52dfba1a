/*
 * Gives the on-screen keypads their shared services: translation, placement, the help panel and
 * painted key symbols. The functions keep no state of their own; they work on the form, parent or
 * painter passed in. Symbols are built from paths and lines around the origin, with all lengths as
 * fractions of one size, so a key of another size needs no new drawing.
 */
#include "controls/gui/KeypadForms.h"

#include "core/LangManager.h"
#include "core/gui/MQRVBases.h"
#include "core/gui/ProjectGlyphs.h"
#include "platform/Colors.h"
#include "platform/gui/Canvas.h"
#include "platform/gui/Forms.h"
#include "platform/gui/Screen.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

void KeypadMakeForm(TForm* Form, bool ForceIt, bool UseCommonFile)
{
    if (MQRVBase && MQRVBase->LM())
        MQRVBase->LM()->MakeForm(Form, ForceIt, UseCommonFile);
}

void CentreOnMainForm(QWidget* Form, QWidget* Parent)
{
    QWidget* main = Parent ? Parent->window() : nullptr;
    // The frame geometry includes the title bar and is in screen coordinates, as move expects for
    // a top-level form. On a 1024 x 768 screen without a parent the centre is (511, 383), so a
    // form of 485 x 338 goes to (269, 214).
    const QRect area = main ? main->frameGeometry() : QRect(QPoint(0, 0), ScreenSize());
    Form->move(area.center() - QPoint(Form->width() / 2, Form->height() / 2));
}

void CentreOnDesktop(QWidget* Form)
{
    const QRect area = DesktopRect();
    Form->move(area.center() - QPoint(Form->width() / 2, Form->height() / 2));
}

// Panel, icon and label are children in Qt's sense and are freed with Parent; the returned struct
// only refers to them. The caller sets the label's text and shows the panel.
THelpPanel MakeHelpPanel(QWidget* Parent, const QRect& Geometry)
{
    THelpPanel h;
    h.Panel = new QFrame(Parent);
    h.Panel->setObjectName(QStringLiteral("pnHelp"));
    h.Panel->setGeometry(Geometry);
    h.Panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    h.Panel->setAutoFillBackground(true);
    QPalette hp = h.Panel->palette();
    hp.setColor(QPalette::Window, ToQColor(clInfoBk));
    h.Panel->setPalette(hp);
    auto* icon = new QLabel(h.Panel);
    icon->setGeometry(4, 4, 16, 16);
    icon->setPixmap(QPixmap::fromImage(ButtonImage32(14).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    h.Label = new QLabel(h.Panel);
    h.Label->setObjectName(QStringLiteral("lbHelp"));
    // The label starts to the right of the 16-pixel icon and ends 4 pixels before the panel's
    // edge: 24 + (width - 28) = width - 4.
    h.Label->setGeometry(24, 4, Geometry.width() - 28, Geometry.height() - 8);
    h.Label->setWordWrap(true);
    h.Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    h.Panel->hide();
    return h;
}

namespace {
// A fat arrow pointing right, in a box of length L and height H around (0, 0).
QPainterPath ArrowRight(double L, double H)
{
    QPainterPath p;
    // The shaft reaches 0.22 H to either side of the axis and the head takes 45% of the length.
    // With L = 20 and H = 16 the shaft is about 7 pixels thick and the head runs from x = 1 to the
    // tip at x = 10.
    const double shaft = H * 0.22, head = L * 0.45;
    p.moveTo(-L / 2, -shaft);
    p.lineTo(L / 2 - head, -shaft);
    p.lineTo(L / 2 - head, -H / 2);
    p.lineTo(L / 2, 0);
    p.lineTo(L / 2 - head, H / 2);
    p.lineTo(L / 2 - head, shaft);
    p.lineTo(-L / 2, shaft);
    p.closeSubpath();
    return p;
}
}  // namespace

void DrawKeySymbol(QPainter& P, const QRectF& R, TKeySymbol Symbol, const QColor& Ink, double Size)
{
    // Rotation, pen and render hint change below, so the caller's painter state is saved here and
    // restored after the switch. A new case must therefore leave with break, not return.
    P.save();
    P.setRenderHint(QPainter::Antialiasing);
    P.translate(R.center());
    const double s = Size;
    switch (Symbol) {
    case TKeySymbol::Right:
    case TKeySymbol::Left:
    case TKeySymbol::Up:
    case TKeySymbol::Down: {
        // Only the right arrow has a shape; the others are turned from it. Qt's y axis points
        // down, so a positive angle turns clockwise and 90 degrees gives Down.
        const double angle = Symbol == TKeySymbol::Right ? 0 : Symbol == TKeySymbol::Down ? 90
                           : Symbol == TKeySymbol::Left ? 180 : 270;
        P.rotate(angle);
        P.fillPath(ArrowRight(s, s * 0.8), Ink);
        break;
    }
    case TKeySymbol::Tab: {
        // An arrow to a bar, and one from it below.
        P.fillPath(ArrowRight(s * 1.2, s * 0.5).translated(-s * 0.05, -s * 0.28), Ink);
        P.fillRect(QRectF(s * 0.58, -s * 0.55, s * 0.1, s * 0.55), Ink);
        // Half a turn about the centre lets the same two calls draw the lower arrow, pointing left
        // to a bar at the left.
        P.rotate(180);
        P.fillPath(ArrowRight(s * 1.2, s * 0.5).translated(-s * 0.05, -s * 0.28), Ink);
        P.fillRect(QRectF(s * 0.58, -s * 0.55, s * 0.1, s * 0.55), Ink);
        break;
    }
    case TKeySymbol::Backspace: {
        // A left-pointing key cap with a cross in it.
        QPainterPath p;
        p.moveTo(-s * 0.75, 0);
        p.lineTo(-s * 0.35, -s * 0.4);
        p.lineTo(s * 0.75, -s * 0.4);
        p.lineTo(s * 0.75, s * 0.4);
        p.lineTo(-s * 0.35, s * 0.4);
        p.closeSubpath();
        P.fillPath(p, Ink);
        // The cross is at least 2 pixels thick, so it stays readable on small keys: a size of 15
        // would give only 1.5.
        QPen cross(Qt::white, std::max(2.0, s / 10), Qt::SolidLine, Qt::RoundCap);
        P.setPen(cross);
        P.drawLine(QPointF(-s * 0.05, -s * 0.2), QPointF(s * 0.45, s * 0.2));
        P.drawLine(QPointF(-s * 0.05, s * 0.2), QPointF(s * 0.45, -s * 0.2));
        break;
    }
    case TKeySymbol::Enter: {
        // Down from the top right, then left into an arrow head.
        P.setPen(QPen(Ink, s * 0.18, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        QPainterPath p;
        p.moveTo(s * 0.4, -s * 0.6);
        p.lineTo(s * 0.4, s * 0.2);
        // The line ends slightly inside the head, whose base is at -0.1 s, so no gap shows and the
        // square end of the stroke is covered.
        p.lineTo(-s * 0.15, s * 0.2);
        P.drawPath(p);
        QPainterPath head;
        head.moveTo(-s * 0.55, s * 0.2);
        head.lineTo(-s * 0.1, -s * 0.15);
        head.lineTo(-s * 0.1, s * 0.55);
        head.closeSubpath();
        P.fillPath(head, Ink);
        break;
    }
    case TKeySymbol::Shift: {
        // A hollow upward arrow.
        QPainterPath p;
        p.moveTo(0, -s * 0.55);
        p.lineTo(s * 0.5, 0);
        p.lineTo(s * 0.22, 0);
        p.lineTo(s * 0.22, s * 0.5);
        p.lineTo(-s * 0.22, s * 0.5);
        p.lineTo(-s * 0.22, 0);
        p.lineTo(-s * 0.5, 0);
        p.closeSubpath();
        P.setPen(QPen(Ink, std::max(1.5, s / 14)));
        // drawPath also fills with the painter's current brush, so the arrow is hollow only if the
        // caller has left no brush set.
        P.drawPath(p);
        break;
    }
    case TKeySymbol::Tick: {
        P.setPen(QPen(Ink, s * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        P.drawPolyline(QPolygonF({QPointF(-s * 0.4, 0), QPointF(-s * 0.1, s * 0.32), QPointF(s * 0.45, -s * 0.38)}));
        break;
    }
    case TKeySymbol::Cross: {
        P.setPen(QPen(Ink, s * 0.16, Qt::SolidLine, Qt::RoundCap));
        P.drawLine(QPointF(-s * 0.35, -s * 0.35), QPointF(s * 0.35, s * 0.35));
        P.drawLine(QPointF(-s * 0.35, s * 0.35), QPointF(s * 0.35, -s * 0.35));
        break;
    }
    case TKeySymbol::Undo: {
        // A three-quarter turn ending in an arrow head.
        P.setPen(QPen(Ink, s * 0.12, Qt::SolidLine, Qt::FlatCap));
        const QRectF box(-s * 0.35, -s * 0.3, s * 0.7, s * 0.7);
        // Qt counts arc angles in sixteenths of a degree, from three o'clock and counterclockwise.
        // The arc thus starts at the top and runs clockwise over right and bottom to the left
        // side; the head sits at its top end and points left.
        P.drawArc(box, 90 * 16, -270 * 16);
        QPainterPath head;
        head.moveTo(-s * 0.05, -s * 0.5);
        head.lineTo(-s * 0.05, -s * 0.1);
        head.lineTo(-s * 0.38, -s * 0.3);
        head.closeSubpath();
        P.fillPath(head, Ink);
        break;
    }
    case TKeySymbol::DropDown: {
        QPainterPath p;
        p.moveTo(-s * 0.4, -s * 0.2);
        p.lineTo(s * 0.4, -s * 0.2);
        p.lineTo(0, s * 0.25);
        p.closeSubpath();
        P.fillPath(p, Ink);
        break;
    }
    }
    P.restore();
}
