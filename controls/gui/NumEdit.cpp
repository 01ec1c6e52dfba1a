/*
 * Turns the events of a line edit into commits of its number. Enter and leaving the field hand the
 * shown text to CommitText; a finished left click goes to Click, which may run the modal keypad
 * and take its value. TakeShownValues commits several fields in a row and stops at the first
 * refusal.
 */
#include "controls/gui/NumEdit.h"

#include "controls/gui/NumInput.h"
#include "core/ControlGlobals.h"
#include "core/Format.h"
#include "core/LogFile.h"
#include "platform/Dialogs.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>

TNumEdit::TNumEdit(TComponent* AOwner, QWidget* Parent) : QLineEdit(Parent), TComponent(AOwner)
{
    // A text that does not begin like a number: the commit shows the value.
    CommitText(FLabelStr + QStringLiteral(":=") + FloatToStr(FValue) + QLatin1Char(' ') + FFmt.UnitStr);
    // FCreating keeps Silent() true during the commit above; from here on only Loading() does.
    FCreating = false;
}

void TNumEdit::Update()
{
    update();
    CommitText(text());
}

void TNumEdit::EditExit()
{
    // With touch input, leaving the field commits nothing. OnExit runs last, so its handler meets
    // the value after the commit.
    if (!TouchScreenInput)
        CommitText(text());
    if (OnExit)
        OnExit();
}

void TNumEdit::EditKeyUp(int Key, Qt::KeyboardModifiers Shift)
{
    // The handler gets Key by reference and runs first: if it sets Key to 0, Enter no longer
    // commits.
    if (OnKeyUp)
        OnKeyUp(Key, Shift);
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter)
        CommitText(text());
}

void TNumEdit::Click()
{
    if (TouchScreenInput && isEnabled()) {
        double v = FValue;
        const QString oldText = text();
        TNumInputForm form(nullptr, window());
        if (!FFmt.WithUnit)
            SetUnitStr(QString());
        // The shown number is handed over; a text that does not read gives
        // the committed value.
        ReadNumEditText(text(), FFmt.UnitStr, FFmt.WithUnit, FFmt.SIFactor, v);
        form.SetMin(FMin);
        form.SetMax(FMax);
        form.SetParams(v, FFmt.UnitStr, FFmt.WithUnit, FLabelStr, FFmt.NumLen, FFmt.FracLen, FFmt.FixedLen,
                       FFmt.SIFactor, FFmt.KillZeros);
        // SetParams has already refreshed the keys, so the Empty key follows AllowEmpty only
        // through the refresh in the form's showEvent.
        form.AllowEmpty = AllowText;
        form.AllowZero = AllowZero;
        form.CheckLimits = WithCheckLimits;
        if (form.ShowModal() == mrOk)
            SetValue(form.GetValue());
        else
            CommitText(oldText.trimmed());
        ModalResult = form.ModalResult();
    } else {
        ModalResult = mrOk;
    }
    if (OnClick)
        OnClick();
}

void TNumEdit::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    EditExit();
}

void TNumEdit::keyReleaseEvent(QKeyEvent* e)
{
    QLineEdit::keyReleaseEvent(e);
    EditKeyUp(e->key(), e->modifiers());
}

void TNumEdit::mousePressEvent(QMouseEvent* e)
{
    QLineEdit::mousePressEvent(e);
    FPressed = e->button() == Qt::LeftButton;
}

void TNumEdit::mouseReleaseEvent(QMouseEvent* e)
{
    QLineEdit::mouseReleaseEvent(e);
    // A click needs the left button pressed and released inside the field; dragging out before the
    // release cancels it.
    const bool click = FPressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    // Cleared before Click, which can stay in the keypad's modal loop for long.
    FPressed = false;
    if (click)
        Click();
}

void TNumEdit::closeEvent(QCloseEvent* e)
{
    // A close request counts as leaving the field; ignoring the event keeps the widget open.
    EditExit();
    e->ignore();
}

QStringList TNumEdit::StrPropertyNames() const
{
    return {QStringLiteral("UnitStr"), QStringLiteral("LabelStr"), QStringLiteral("Text")};
}

bool TNumEdit::GetStrProp(const QString& Name, QString& Value) const
{
    if (Name == QLatin1String("UnitStr"))
        Value = UnitStr();
    else if (Name == QLatin1String("LabelStr"))
        Value = LabelStr();
    else if (Name == QLatin1String("Text"))
        Value = text();
    else
        return false;
    return true;
}

bool TNumEdit::SetStrProp(const QString& Name, const QString& Value)
{
    if (Name == QLatin1String("UnitStr"))
        SetUnitStr(Value);
    else if (Name == QLatin1String("LabelStr"))
        SetLabelStr(Value);
    else if (Name == QLatin1String("Text"))
        CommitText(Value);
    else
        return false;
    return true;
}

namespace {

bool TakeShownValue(TNumEdit* Field, const QString& Act)
{
    QString why;
    // A null field counts as taken, so callers may list optional fields.
    if (!Field || Field->TakeShown(why))
        return true;
    const QString text = Act + QStringLiteral(".\r\n") + why;
    WriteProgramLog(text);
    MessageDlgUnasked(text, mtWarning, mbOK);
    return false;
}

}  // namespace

bool TakeShownValues(std::initializer_list<TNumEdit*> Fields, const QString& Act)
{
    // Fields before the refused one stay committed.
    for (TNumEdit* f : Fields)
        if (!TakeShownValue(f, Act))
            return false;
    return true;
}

bool TakeShownValues(const QWidget* Scope, const QString& Act)
{
    if (!Scope)
        return true;
    // Finds fields at every depth below Scope, but not Scope itself.
    for (TNumEdit* f : Scope->findChildren<TNumEdit*>())
        if (!TakeShownValue(f, Act))
            return false;
    return true;
}
