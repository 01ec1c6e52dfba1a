/*
 * Lets the mouse step one part of a time field, once for a short press or repeatedly while an
 * arrow is held. A press stores the selected arrow and starts the timer; the button's click and
 * each timer tick then meet in one click handler, which reads the field, steps a part and writes
 * the text back. The field's text is the input of every step, while the stored hour, minute and
 * second carry values between steps. Selection must be cleared only after the release's click has
 * run, or a short press would step nothing.
 */
#include "views/KQTimeArrows.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>

// ---- The time text ------------------------------------------------------------

void SetupTimeEdit(QLineEdit* Edit)
{
    // Optional digits; an empty field shows "  :  :  ".
    Edit->setInputMask(QStringLiteral("00:00:00; "));
    Edit->setMaxLength(8);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(27);
    f.setBold(true);
    Edit->setFont(f);
    Edit->setAlignment(Qt::AlignCenter);
}

// ---- The timer ----------------------------------------------------------------

namespace {
bool GManualTicks = false;
}

void SetManualTicks(bool Value) { GManualTicks = Value; }
bool ManualTicks() { return GManualTicks; }

TTickTimer::TTickTimer(int IntervalMs, bool Enabled) : FEnabled(Enabled), FInterval(IntervalMs), FTimer(new QTimer)
{
    // The handler holds this, which stays valid because the destructor deletes FTimer and the
    // class can't be copied.
    QObject::connect(FTimer, &QTimer::timeout, [this] { Fire(); });
    Apply();
}

TTickTimer::~TTickTimer() { delete FTimer; }

void TTickTimer::SetEnabled(bool Value)
{
    // Setting the same value again must not reach Apply, which would restart a running countdown.
    if (FEnabled == Value)
        return;
    FEnabled = Value;
    Apply();
}

void TTickTimer::SetInterval(int Ms)
{
    if (FInterval == Ms)
        return;
    FInterval = Ms;
    Apply();
}

void TTickTimer::Apply()
{
    // FEnabled and FInterval keep their values even when no real timer runs, so manual ticks still
    // see the right state. An interval of 0 stops the timer, where QTimer itself would fire on
    // every pass of the event loop.
    if (FEnabled && !GManualTicks && FInterval > 0)
        FTimer->start(FInterval);
    else
        FTimer->stop();
}

// ---- The arrows -----------------------------------------------------------------

TTimeArrowButton::TTimeArrowButton(TComponent* AOwner, QWidget* Parent, TTimePart APart, bool AUp)
    : QPushButton(Parent), TComponent(AOwner), FPart(APart), FUp(AUp)
{
    // A mouse press leaves the keyboard focus where it was, for example in the time field.
    setFocusPolicy(Qt::TabFocus);
}

void TTimeArrowButton::paintEvent(QPaintEvent* e)
{
    QPushButton::paintEvent(e);
    // A filled triangle about 24 pixels high (less on a small button).
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r = rect();
    // A button 28 high gives 12.6, and one 40 high gives 18, cut to 14.
    const double h = std::min(14.0, std::max(4.0, r.height() * 0.45));
    const double w = h * 1.6;
    const double cx = r.center().x() + (isDown() ? 1 : 0), cy = r.center().y() + (isDown() ? 1 : 0);
    QPainterPath path;
    if (FUp) {
        path.moveTo(cx, cy - h / 2);
        path.lineTo(cx + w / 2, cy + h / 2);
        path.lineTo(cx - w / 2, cy + h / 2);
    } else {
        path.moveTo(cx - w / 2, cy - h / 2);
        path.lineTo(cx + w / 2, cy - h / 2);
        path.lineTo(cx, cy + h / 2);
    }
    path.closeSubpath();
    const QColor c = isEnabled() ? QColor(0, 0, 0) : QColor(160, 160, 160);
    p.fillPath(path, c);
    if (!isEnabled()) {
        // The engraved look of a disabled glyph.
        p.setPen(QColor(255, 255, 255));
        // The white outline lies one pixel down and right; the grey fill drawn again over it
        // leaves just its edge showing.
        p.drawPath(path.translated(1, 1));
        p.fillPath(path, c);
    }
}

void TTimeArrowButton::mousePressEvent(QMouseEvent* e)
{
    QPushButton::mousePressEvent(e);
    if (e->button() == Qt::LeftButton && OnMouseDown)
        OnMouseDown(this);
}

void TTimeArrowButton::mouseReleaseEvent(QMouseEvent* e)
{
    // The platform button clicks on the release (over the button) first.
    QPushButton::mouseReleaseEvent(e);
    // This also runs when the mouse is released outside the button, where no click comes, so the
    // repeat still stops.
    if (e->button() == Qt::LeftButton && OnMouseUp)
        OnMouseUp(this);
}

TTimeArrows::TTimeArrows(QLineEdit* AEdit, bool AReadAllParts, int RepeatInterval, bool RepeatRunning)
    : FEdit(AEdit), FReadAllParts(AReadAllParts), FTimer(RepeatInterval, RepeatRunning)
{
    FTimer.OnTimer = [this] { RepeatTick(); };
}

void TTimeArrows::Attach(TTimeArrowButton* Button)
{
    Button->OnMouseDown = [this](TTimeArrowButton* b) { MouseDown(b); };
    Button->OnMouseUp = [this](TTimeArrowButton* b) { MouseUp(b); };
    // The connection ends with the button, but the handlers hold this, so the object must outlive
    // the use of its buttons.
    QObject::connect(Button, &QPushButton::clicked, Button, [this, Button] { Click(Button); });
}

TTimeArrowButton* TTimeArrows::AddButton(TComponent* Owner, QWidget* Parent, QGridLayout* Grid, TTimePart Part,
                                         bool Up, int MinHeight)
{
    // Part indexes this table and is also the grid column, so hours, minutes and seconds must be
    // numbered 0, 1 and 2.
    static const char* const parts[] = {"Hour", "Min", "Sec"};
    const QString name =
        QStringLiteral("bn") + QLatin1String(parts[Part]) + (Up ? QStringLiteral("Up") : QStringLiteral("Down"));
    auto* b = new TTimeArrowButton(Owner, Parent, Part, Up);
    b->SetName(name);
    b->setObjectName(name);
    b->setMinimumHeight(MinHeight);
    QSizePolicy policy = b->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    b->setSizePolicy(policy);
    Attach(b);
    Grid->addWidget(b, Up ? 0 : 2, int(Part));
    return b;
}

void TTimeArrows::MouseDown(TTimeArrowButton* Button)
{
    FSelected = Button;
    FTimer.SetEnabled(true);
    if (OnChanged)
        OnChanged(Sender);
}

void TTimeArrows::MouseUp(TTimeArrowButton*)
{
    FSelected = nullptr;
    FTimer.SetEnabled(false);
    // The timer is already off, so this only stores the interval for the next press. The
    // constructor's interval therefore lasts until the first release.
    FTimer.SetInterval(200);
    if (OnChanged)
        OnChanged(Sender);
}

void TTimeArrows::RepeatTick()
{
    // The arrow's own click handler (a platform click would end the press).
    if (FSelected)
        Click(FSelected);
    // The test keeps the interval above 0: a start of 120 goes to 70, then 20, and stays there.
    if (FTimer.Interval() > 50)
        FTimer.SetInterval(FTimer.Interval() - 50);
}

void TTimeArrows::ReadParts()
{
    // The display text keeps the mask's blanks, so each part stays in its columns; text() would
    // turn "1 :30:  " into "1:30:".
    const QString t = FEdit->displayText();
    Hour = ReadTimePart(t, tpHours);
    Min = ReadTimePart(t, tpMinutes);
    Sec = ReadTimePart(t, tpSeconds);
}

void TTimeArrows::ShowParts() { FEdit->setText(TimePartsText(Hour, Min, Sec)); }

void TTimeArrows::Click(TTimeArrowButton* Button)
{
    // The selection only permits the step; part and direction come from Button.
    if (!FSelected || !Button)
        return;
    if (FReadAllParts) {
        ReadParts();
    } else {
        // With 5 stored in Hour and 07 typed in the field, a step of the minutes shows hour 5
        // again.
        const int v = ReadTimePart(FEdit->displayText(), Button->Part());
        (Button->Part() == tpHours ? Hour : Button->Part() == tpMinutes ? Min : Sec) = v;
    }
    int& part = Button->Part() == tpHours ? Hour : Button->Part() == tpMinutes ? Min : Sec;
    // Only this part is passed and changed, so a step never carries into the other two.
    part = StepTimePart(Button->Part(), Button->Up(), part);
    ShowParts();
}
