#include "platform/gui/GuiDialogs.h"

#include "platform/gui/MessageBoxButtons.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <utility>

namespace {
const char* const SUnaskedBox = "kqUnaskedBox";
const char* const SUnaskedKey = "kqUnaskedKey";

// The window from W upwards (the window of each parent) that Skip does not
// pass over; null when every one is passed over.
template <class TSkip>
QWidget* WindowUpFrom(QWidget* W, TSkip Skip)
{
    while (W && Skip(W))
        W = W->parentWidget() ? W->parentWidget()->window() : nullptr;
    return W;
}

bool IsDialogOrUnasked(const QWidget* W) { return qobject_cast<const QDialog*>(W) || IsUnaskedBox(W); }

// The open boxes of ShowUnaskedBox.
QList<QPointer<QWidget>> UnaskedBoxWindows()
{
    QList<QPointer<QWidget>> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (IsUnaskedBox(w) && w->objectName() == QStringLiteral("UnaskedBox"))
            boxes << w;
    return boxes;
}

// The modal result of the button a box was answered with; a box closed
// without one is cancelled.
int AnsweredResult(const QMessageBox& Box, TMsgDlgButtons Buttons)
{
    const auto clicked = Box.standardButton(Box.clickedButton());
    for (const TMessageBoxButton& b : MessageBoxButtons())
        if (b.Std == clicked && (Buttons & b.Btn))
            return b.Result;
    return mrCancel;
}

void AddButtons(QMessageBox& Box, const TDialogRequest& r)
{
    for (const TMessageBoxButton& b : MessageBoxButtons())
        if (r.Buttons & b.Btn) {
            QPushButton* button = Box.addButton(b.Std);
            if (b.Result == r.DefaultResult)
                Box.setDefaultButton(button);
        }
}
}  // namespace

void MarkUnaskedBox(QWidget* Box)
{
    if (Box)
        Box->setProperty(SUnaskedBox, true);
}

bool IsUnaskedBox(const QWidget* Window) { return Window && Window->property(SUnaskedBox).toBool(); }

void FocusTypedField(QWidget* Field)
{
    if (!Field)
        return;
    // Also while the window is still being shown: the field is then the one
    // its window gives the keyboard to once it is active.
    Field->setFocus(Qt::OtherFocusReason);
    if (auto* line = qobject_cast<QLineEdit*>(Field))
        line->selectAll();
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(Field))
        memo->selectAll();
}

QWidget* UnaskedBoxOwner()
{
    if (QWidget* up = WindowUpFrom(QApplication::activeWindow(), IsDialogOrUnasked))
        return up;
    // No active window, or one of its own (a run's prompt, a dialog
    // without owner).
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!w->parentWidget() && w->isVisible() && w->windowType() == Qt::Window && !IsDialogOrUnasked(w))
            return w;
    return nullptr;
}

QWidget* AskedDialogOwner()
{
    QWidget* active = QApplication::activeWindow();
    if (!active || !IsUnaskedBox(active))
        return active;
    return UnaskedBoxOwner();
}

QMessageBox* ShowUnaskedBox(const TDialogRequest& r, TDialogAnswered Answered)
{
    const QString caption = r.Caption.isEmpty() ? QApplication::applicationName() : r.Caption;
    auto* box = new QMessageBox(MessageBoxIcon(r.Type), caption, r.Text, QMessageBox::NoButton,
                                UnaskedBoxOwner());
    box->setObjectName(QStringLiteral("UnaskedBox"));
    box->setWindowModality(Qt::NonModal);
    box->setProperty(SUnaskedKey, r.Key);
    MarkUnaskedBox(box);
    AddButtons(*box, r);
    // Answered once: with the answer, or unanswered when the box goes
    // first (withdrawn, or the program closes).
    auto answered = std::make_shared<TDialogAnswered>(std::move(Answered));
    const TMsgDlgButtons buttons = r.Buttons;
    QObject::connect(box, &QMessageBox::finished, box, [box, answered, buttons](int) {
        box->deleteLater();
        if (TDialogAnswered a = std::exchange(*answered, nullptr))
            a(TDialogAnswer{AnsweredResult(*box, buttons), QString()});
    });
    QObject::connect(box, &QObject::destroyed, [answered] {
        if (TDialogAnswered a = std::exchange(*answered, nullptr))
            a(TDialogAnswer{mrNone, QString()});
    });
    box->show();
    return box;
}

void CloseUnaskedBoxes()
{
    // Gathered first: a box freed meanwhile (with its owner) is passed over.
    for (const QPointer<QWidget>& b : UnaskedBoxWindows())
        delete b.data();
}

void WithdrawUnaskedBox(const QString& Key)
{
    for (const QPointer<QWidget>& b : UnaskedBoxWindows())
        if (b && b->property(SUnaskedKey).toString() == Key) {
            // Gone from the screen now, freed from the event loop (the
            // withdrawal may come from inside a box's own signal).
            b->hide();
            b->deleteLater();
        }
}

void TGuiDialogs::Withdraw(const QString& Key) { WithdrawUnaskedBox(Key); }

void TGuiDialogs::Show(const TDialogRequest& request, TDialogAnswered Answered)
{
    ShowUnaskedBox(request, std::move(Answered));
}

TDialogAnswer TGuiDialogs::Ask(const TDialogRequest& r)
{
    TDialogAnswer a;
    QWidget* parent = AskedDialogOwner();
    const QString caption = r.Caption.isEmpty() ? QApplication::applicationName() : r.Caption;
    switch (r.Kind) {
    case TDialogKind::Message: {
        QMessageBox box(MessageBoxIcon(r.Type), caption, r.Text, QMessageBox::NoButton, parent);
        AddButtons(box, r);
        box.exec();
        a.Result = AnsweredResult(box, r.Buttons);
        break;
    }
    case TDialogKind::Input:
    case TDialogKind::Password: {
        QInputDialog dlg(parent);
        dlg.setWindowTitle(caption);
        dlg.setLabelText(r.Text);
        dlg.setTextEchoMode(r.Kind == TDialogKind::Password ? QLineEdit::Password : QLineEdit::Normal);
        dlg.setTextValue(r.Value);
        if (r.MaxLength > 0)
            if (auto* edit = dlg.findChild<QLineEdit*>())
                edit->setMaxLength(r.MaxLength);
        const bool ok = dlg.exec() == QDialog::Accepted;
        a.Result = ok ? mrOk : mrCancel;
        a.Value = ok ? dlg.textValue() : r.Value;
        break;
    }
    case TDialogKind::OpenFile:
    case TDialogKind::SaveFile:
    case TDialogKind::SelectFolder: {
        QString v;
        const QString filter = FilterToQtFilter(r.Filter);
        if (r.Kind == TDialogKind::OpenFile)
            v = QFileDialog::getOpenFileName(parent, caption, r.Value, filter);
        else if (r.Kind == TDialogKind::SaveFile)
            v = QFileDialog::getSaveFileName(parent, caption, r.Value, filter);
        else
            v = QFileDialog::getExistingDirectory(parent, caption, r.Value);
        a.Result = v.isEmpty() ? mrCancel : mrOk;
        a.Value = v.isEmpty() ? r.Value : v;
        break;
    }
    }
    return a;
}

void InstallGuiDialogs()
{
    static TGuiDialogs service;
    SetDialogService(&service);
}
