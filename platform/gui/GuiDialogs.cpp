#include "platform/gui/GuiDialogs.h"

#include "platform/gui/MessageBoxButtons.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <memory>
#include <utility>

namespace {
const char* const SUnaskedBox = "kqUnaskedBox";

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

QMessageBox* ShowUnaskedBox(const TDialogRequest& r, TDialogAnswered Answered)
{
    const QString caption = r.Caption.isEmpty() ? QApplication::applicationName() : r.Caption;
    auto* box = new QMessageBox(MessageBoxIcon(r.Type), caption, r.Text, QMessageBox::NoButton,
                                QApplication::activeWindow());
    box->setObjectName(QStringLiteral("UnaskedBox"));
    box->setWindowModality(Qt::NonModal);
    MarkUnaskedBox(box);
    AddButtons(*box, r);
    // Answered once: with the answer, or unanswered when the box goes
    // first (its parent closed).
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
    for (QWidget* w : QApplication::topLevelWidgets())
        if (IsUnaskedBox(w) && w->objectName() == QStringLiteral("UnaskedBox"))
            delete w;
}

void TGuiDialogs::Show(const TDialogRequest& request, TDialogAnswered Answered)
{
    ShowUnaskedBox(request, std::move(Answered));
}

TDialogAnswer TGuiDialogs::Ask(const TDialogRequest& r)
{
    TDialogAnswer a;
    QWidget* parent = QApplication::activeWindow();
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
