#pragma once
// Script dialogs: the window a sequence builds at run time. TXDialog is a
// plain modal form with "OK" and "Cancel"; the sequence adds named elements
// (labels, edits, combo boxes, radio buttons, group boxes, panels, memos) at
// given positions, fills them, shows the form and reads the elements back by
// name. The dialog built-ins reach it through ISeqDialog (sequences/
// SeqLibrary.h); InstallSeqDialogWindows makes the built-ins build these.
//
// Texts are the language's 8-bit texts (Windows-1252). Names are
// case-sensitive and need not be unique: an operation by name acts on the
// element added last. Positions are pixels in the parent's coordinates; a
// group box or panel counts its whole area as client area.
//
// Show shows it through TForm::ShowModal, so a test's modal hook answers
// it; a run opens it without waiting (Open), as a window the operator did
// not ask for: the main window's switch-off keys work while it is open.
#include "platform/gui/Forms.h"
#include "sequences/SeqLibrary.h"

#include <QByteArray>
#include <QFrame>
#include <QString>

#include <functional>
#include <list>

class QPushButton;

// A panel: a raised frame showing its caption in the middle.
class TXDialogPanel : public QFrame {
public:
    explicit TXDialogPanel(QWidget* Parent);
    const QString& Caption() const { return FCaption; }
    void SetCaption(const QString& Value);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString FCaption;
};

// One element of a script dialog.
struct tContrElmnt {
    QWidget* pEl = nullptr;    // the control (owned by the form or its box)
    QByteArray Name;           // as the script gave it
    tElType ElType = tpNone;
    tElType ElChild = tpNone;  // a box: kind of the last element added into it
};

class TXDialog : public TForm, public ISeqDialog {
public:
    // Largest size and position taken from a script (pixels).
    static constexpr int MaxExtent = 10000;

    TXDialog();
    ~TXDialog() override;
    QString ClassName() const override { return QStringLiteral("TXDialog"); }

    // ---- ISeqDialog --------------------------------------------------------
    // Makes the form once: client size W x H (at least 100 wide and tall
    // enough for both buttons), at X, Y, with the caption; "OK" at the top
    // right, "Cancel" below it.
    void NewDialog(int X, int Y, const QByteArray& Title, int H, int W) override;
    // Kinds outside 1..7 are ignored. Without a form nothing happens.
    void AddControl(int X, int Y, const QByteArray& ElName, int ElType, int H, int W) override;
    // Into every group box and panel named ElParent (the box then remembers
    // the kind as its last child's).
    void AddToBox(int X, int Y, const QByteArray& ElParent, const QByteArray& ElName, int ElType, int H,
                  int W) override;
    // Edit, label, group box, radio button, panel: the text or caption. Combo
    // box: one more item, the first one selected. Memo: one more line.
    void AddText(const QByteArray& ElName, const QByteArray& Value) override;
    // Edit, label: the text. Combo box: the selected item. A box whose last
    // child is a radio button: the caption of the checked one. Memo: its first
    // line, which is removed. Otherwise "".
    QByteArray GetText(const QByteArray& ElName) override;
    // Checks the first radio button of each radio box, fits the form and the
    // boxes around their elements and shows the form modally; true when it
    // was closed with OK.
    bool Show() override;
    // The same fitting, then shown without modality and without waiting;
    // OK answers true, Cancel and the window's close false.
    void Open(std::function<void(bool)> Answered) override;
    bool IsOpen() const override { return bool(FAnswered); }
    void CloseUnanswered() override;

    // ---- for the host and tests -----------------------------------------
    bool HasForm() const { return FFormMade; }
    bool Confirmed() const { return confirmed; }
    QPushButton* OkButton() const { return btOk; }
    QPushButton* CancelButton() const { return btCancel; }
    // The control of the newest element named ElName, or null.
    QWidget* Element(const QByteArray& ElName) const;
    // The elements, most recent first.
    const std::list<tContrElmnt>& Elements() const { return pElList; }

private:
    void AddElement(int X, int Y, QWidget* Parent, const QByteArray& ElName, int ElType, int H, int W);
    const tContrElmnt* Find(const QByteArray& ElName) const;
    void MoveButtons(int Left);
    // Checks the first radio button of each radio box and fits the form
    // and the boxes around their elements.
    void Fit();
    // The first field made takes the keyboard, its text selected.
    void FocusFirstField();
    // The answer of the window Open showed (once).
    void Answer(bool Ok);

    bool FFormMade = false;
    QPushButton* btOk = nullptr;
    QPushButton* btCancel = nullptr;
    bool confirmed = false;
    std::list<tContrElmnt> pElList;  // most recent first
    std::function<void(bool)> FAnswered;  // while opened by Open and unanswered
};

// Makes the dialog built-ins build TXDialog windows (the program calls it
// once at start-up, after the application object exists); the dialogs are
// freed when the application quits.
void InstallSeqDialogWindows();
