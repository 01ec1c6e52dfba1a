#include "platform/gui/GuiDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {

struct TButtonMap {
    TMsgDlgBtn Btn;
    QMessageBox::StandardButton Std;
    int Result;
};

const TButtonMap KButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},        {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},           {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},  {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore}, {mbAll, QMessageBox::YesToAll, mrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll}, {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {mbHelp, QMessageBox::Help, mrHelp},     {mbClose, QMessageBox::Close, mrClose},
};

QMessageBox::Icon IconFor(TMsgDlgType t)
{
    switch (t) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
    }
}

}  // namespace

TDialogAnswer TGuiDialogs::Ask(const TDialogRequest& r)
{
    TDialogAnswer a;
    QWidget* parent = QApplication::activeWindow();
    const QString caption = r.Caption.isEmpty() ? QApplication::applicationName() : r.Caption;
    switch (r.Kind) {
    case TDialogKind::Message: {
        QMessageBox box(IconFor(r.Type), caption, r.Text, QMessageBox::NoButton, parent);
        for (const TButtonMap& b : KButtons)
            if (r.Buttons & b.Btn)
                box.addButton(b.Std);
        box.exec();
        const auto clicked = box.standardButton(box.clickedButton());
        a.Result = mrCancel;
        for (const TButtonMap& b : KButtons)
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
