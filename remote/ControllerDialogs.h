#pragma once
// While a remote controller's action runs in the main thread nobody at the
// screen is waiting to answer what it causes: TControllerDialogs, while it
// exists, takes the place of the dialog service. No message box or question
// is shown; each is answered as someone would who does not want it (Cancel
// when offered, else No, else its default: OK for a plain message) and its
// text is kept for the controller. The service before it comes back at its
// end. Main thread only, like every dialog.
#include "platform/Dialogs.h"

#include <QStringList>

class TControllerDialogs : public IDialogService {
public:
    TControllerDialogs() : FPrevious(DialogService()) { SetDialogService(this); }
    ~TControllerDialogs() override { SetDialogService(&FPrevious); }
    TControllerDialogs(const TControllerDialogs&) = delete;
    TControllerDialogs& operator=(const TControllerDialogs&) = delete;

    TDialogAnswer Ask(const TDialogRequest& R) override
    {
        Texts << R.Text;
        if (R.Kind != TDialogKind::Message)
            return TDialogAnswer{mrCancel, R.Value};
        const int result = (R.Buttons & mbCancel) ? int(mrCancel) : (R.Buttons & mbNo) ? int(mrNo) : R.DefaultResult;
        return TDialogAnswer{result, QString()};
    }

    // The texts of what would have been shown, in order.
    QStringList Texts;

private:
    IDialogService& FPrevious;
};
