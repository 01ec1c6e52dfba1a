#pragma once
// How the dialog buttons, results and message types of platform/Dialogs.h
// map onto QMessageBox: shared by every place that builds a real message box.
#include "platform/Dialogs.h"

#include <QMessageBox>

#include <span>

struct TMessageBoxButton {
    TMsgDlgBtn Btn;
    QMessageBox::StandardButton Std;
    int Result;
};

// Every dialog button in the order it is added to a box.
std::span<const TMessageBoxButton> MessageBoxButtons();

// The icon of a message type; no icon for a custom message.
QMessageBox::Icon MessageBoxIcon(TMsgDlgType AType);
