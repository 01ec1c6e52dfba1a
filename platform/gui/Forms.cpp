/*
 * Runs a form modally and settles its ModalResult, whether the result comes from SetModalResult,
 * from the dialog's own return code or from closing the window.
 */
#include "platform/gui/Forms.h"

#include <QCloseEvent>

namespace {
TModalHook g_hook;
}

void SetModalHook(TModalHook Hook) { g_hook = std::move(Hook); }

TForm::TForm(TComponent* AOwner, QWidget* Parent) : QDialog(Parent), TComponent(AOwner) {}

void TForm::SetModalResult(int Value)
{
    FModalResult = Value;
    // A form that a hook has not shown just records the result.
    if (Value != mrNone && FModal && isVisible())
        done(Value);
}

int TForm::ShowModal()
{
    FModalResult = mrNone;
    FModal = true;
    if (g_hook) {
        TModalHook hook = g_hook;  // the hook may open another form
        hook(this);
        if (FModalResult == mrNone)
            FModalResult = mrCancel;
    } else {
        const int r = exec();
        // Reached when the dialog ended through accept or reject without a ModalResult.
        if (FModalResult == mrNone)
            FModalResult = r == QDialog::Accepted ? mrOk : (r == QDialog::Rejected ? mrCancel : r);
    }
    FModal = false;
    return FModalResult;
}

void TForm::closeEvent(QCloseEvent* e)
{
    if (FModal && FModalResult == mrNone)
        FModalResult = mrCancel;
    QDialog::closeEvent(e);
}
