#pragma once
// The dialog service of the running program: real message boxes, inputs and
// file dialogs (main thread only).
#include "platform/Dialogs.h"

class TGuiDialogs : public IDialogService {
public:
    TDialogAnswer Ask(const TDialogRequest& request) override;
};

// Installs the GUI dialog service for the rest of the run.
void InstallGuiDialogs();
