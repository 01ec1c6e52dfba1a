#include "platform/gui/GuiDialogs.h"

#include "platform/gui/MessageBoxButtons.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

TDialogAnswer TGuiDialogs::Ask(const TDialogRequest& r)
{
    TDialogAnswer a;
    QWidget* parent = QApplication::activeWindow();
    const QString caption = r.Caption.isEmpty() ? QApplication::applicationName() : r.Caption;
    switch (r.Kind) {
    case TDialogKind::Message: {
        QMessageBox box(MessageBoxIcon(r.Type), caption, r.Text, QMessageBox::NoButton, parent);
        for (const TMessageBoxButton& b : MessageBoxButtons())
            if (r.Buttons & b.Btn) {
                QPushButton* button = box.addButton(b.Std);
                if (b.Result == r.DefaultResult)
                    box.setDefaultButton(button);
            }
        box.exec();
        const auto clicked = box.standardButton(box.clickedButton());
        a.Result = mrCancel;
        for (const TMessageBoxButton& b : MessageBoxButtons())
            if (b.Std == clicked && (r.Buttons & b.Btn)) {
                a.Result = b.Result;
                break;
            }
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
