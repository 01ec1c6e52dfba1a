#pragma once
// The dialog service of the running program: real message boxes, inputs and
// file dialogs (main thread only).
#include "platform/Dialogs.h"

class QMessageBox;
class QWidget;

class TGuiDialogs : public IDialogService {
public:
    TDialogAnswer Ask(const TDialogRequest& request) override;
    // A message box without modality (ShowUnaskedBox).
    void Show(const TDialogRequest& request, TDialogAnswered Answered) override;
};

// A message box of Request shown without modality and without waiting,
// marked as a box the operator did not ask for (IsUnaskedBox): Answered runs
// once with the button's result when it is answered (a close without a
// button gives mrCancel), or with mrNone when the box is destroyed
// unanswered. The box frees itself once answered.
QMessageBox* ShowUnaskedBox(const TDialogRequest& Request, TDialogAnswered Answered);
// Marks a box (its window) as one the operator did not ask for: the main
// window's function keys work while it has the keyboard.
void MarkUnaskedBox(QWidget* Box);
bool IsUnaskedBox(const QWidget* Window);
// Destroys every open box of ShowUnaskedBox, unanswered (the program closes).
void CloseUnaskedBoxes();

// Installs the GUI dialog service for the rest of the run.
void InstallGuiDialogs();
