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
    // Closes the open box of Key (WithdrawUnaskedBox).
    void Withdraw(const QString& Key) override;
};

// The owner of a box nobody asked for: the main window (the first window
// up from the active one that is neither a dialog nor such a box; when
// there is none, the program's one plain window), or none. Never another
// box or a dialog: answering or closing one never takes another with it.
QWidget* UnaskedBoxOwner();
// The owner of a dialog the program asks and waits for: the active window,
// unless that is a box or window nobody asked for (then its owner above).
QWidget* AskedDialogOwner();

// A message box of Request shown without modality and without waiting,
// marked as a box the operator did not ask for (IsUnaskedBox): Answered runs
// once with the button's result when it is answered (a close without a
// button gives mrCancel), or with mrNone when the box is destroyed
// unanswered. The box frees itself once answered.
QMessageBox* ShowUnaskedBox(const TDialogRequest& Request, TDialogAnswered Answered);
// Marks a box or window as one the operator did not ask for (a run's
// prompt, run window and dialog among them): the main window's function
// keys work while it has the keyboard (behind a dialog the operator opened
// only those that switch off or stop).
void MarkUnaskedBox(QWidget* Box);
bool IsUnaskedBox(const QWidget* Window);
// A window that asks for a typed value (a run's prompt or dialog) gives its
// field the keyboard focus as it comes up, its text selected: what the
// operator types replaces the default, and Return then answers with it.
// A line edit or a plain text edit (others only get the focus).
void FocusTypedField(QWidget* Field);
// Destroys every open box of ShowUnaskedBox, unanswered (the program closes).
void CloseUnaskedBoxes();
// Closes the open box of ShowUnaskedBox shown for Request.Key, unanswered.
void WithdrawUnaskedBox(const QString& Key);

// Installs the GUI dialog service for the rest of the run.
void InstallGuiDialogs();
