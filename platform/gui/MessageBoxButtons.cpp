/*
 * Holds the one table that ties dialog buttons to Qt's buttons and modal results, used both to add
 * buttons and to translate the clicked one back.
 */
#include "platform/gui/MessageBoxButtons.h"

namespace {

// Two rows share YesToAll, so a lookup by Qt button must also check which buttons were requested;
// the first matching row wins.
const TMessageBoxButton KButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},        {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},           {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},  {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore}, {mbAll, QMessageBox::YesToAll, mrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll}, {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {mbHelp, QMessageBox::Help, mrHelp},     {mbClose, QMessageBox::Close, mrClose},
};

}  // namespace

std::span<const TMessageBoxButton> MessageBoxButtons() { return KButtons; }

QMessageBox::Icon MessageBoxIcon(TMsgDlgType AType)
{
    switch (AType) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
    }
}
