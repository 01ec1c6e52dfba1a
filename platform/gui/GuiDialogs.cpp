#include "platform/gui/GuiDialogs.h"

#include "platform/gui/MessageBoxButtons.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

TDialogAnswer TGuiDialogs::Ask(const TDialogRequest& r)
{
    TDialogAnswer a;
    QWidget* parent = QApplication::activeWindow();
    const QString caption = r.Caption.isEmpty() ? QApplication::applicationName() : r.Caption;
    switch (r.Kind) {
    case TDialogKind::Message: {
        QMessageBox box(MessageBoxIcon(r.Type), caption, r.Text, QMessageBox::NoButton, parent);
        for (const TMessageBoxButton& b : MessageBoxButtons())
            if (r.Buttons & b.Btn)
                box.addButton(b.Std);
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
        bool ok = false;
        const QString v = QInputDialog::getText(parent, caption, r.Text,
                                                r.Kind == TDialogKind::Password ? QLineEdit::Password : QLineEdit::Normal,
                                                r.Value, &ok);
        a.Result = ok ? mrOk : mrCancel;
        a.Value = ok ? v : r.Value;
        break;
    }
    case TDialogKind::OpenFile:
    case TDialogKind::SaveFile:
    case TDialogKind::SelectFolder: {
        QString v;
        if (r.Kind == TDialogKind::OpenFile)
            v = QFileDialog::getOpenFileName(parent, caption, r.Value, r.Filter);
        else if (r.Kind == TDialogKind::SaveFile)
            v = QFileDialog::getSaveFileName(parent, caption, r.Value, r.Filter);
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
