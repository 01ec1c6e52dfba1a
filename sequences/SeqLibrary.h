#pragma once
// Process-wide state of the generic built-in library, shared by every runner
// and kept for the whole program run: the math-error and I/O-result hooks,
// the script dialogs, the table of the eight port slots and the drive map of
// "DriveReady". Each sits behind its own object; ResetSeqLibrary puts all of
// them back as at start-up (tests).
//
// Main thread only (every built-in runs there).
#include "platform/Component.h"
#include "platform/Dialogs.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TSeqInterpreter;
class TCommIFace;
class TPC488Controller;

// ---- Hooks -----------------------------------------------------------------
// SQRT or LN got an argument outside its domain (the built-in then pushes NaN).
using TSeqMathErrorHook = std::function<void(TSeqInterpreter& I, const QByteArray& FunctionName)>;
// After every file operation: its I/O result (0 success, see TSeqIOResult)
// and the name of the built-in. "Append" halts the sequence when the hook
// returns a value other than 0; the other built-ins ignore the result.
using TSeqIOResultHook = std::function<int(TSeqInterpreter& I, int IOResult, const QByteArray& BuiltinName)>;

struct TSeqLibraryHooks {
    TSeqMathErrorHook MathError;  // RegisterSeqProcs installs one doing nothing when none is set
    TSeqIOResultHook IOResult;    // ... and one returning the code unchanged
};
TSeqLibraryHooks& SeqLibraryHooks();

// ---- Script dialogs ------------------------------------------------------------
// Element kinds of a script dialog.
enum tElType : int {
    tpNone = 0,
    tpEdit = 1,    // one-line edit
    tpCombo = 2,   // combo box
    tpStatic = 3,  // label
    tpGroup = 4,   // group box
    tpRadio = 5,   // radio button
    tpPanel = 6,   // panel
    tpMemo = 7,    // memo
};

// One dialog that a sequence builds at run time (the GUI's TXDialog). Texts
// are the language's 8-bit texts. Every operation does nothing before
// NewDialog made the window (Show then answers false).
class ISeqDialog {
public:
    virtual ~ISeqDialog() = default;
    // Makes the window once: left X, top Y, caption, height H, width W.
    virtual void NewDialog(int X, int Y, const QByteArray& Title, int H, int W) = 0;
    // An element on the window itself.
    virtual void AddControl(int X, int Y, const QByteArray& ElName, int ElType, int H, int W) = 0;
    // An element into every group box or panel named ElParent.
    virtual void AddToBox(int X, int Y, const QByteArray& ElParent, const QByteArray& ElName, int ElType, int H,
                          int W) = 0;
    // Sets (or, for a combo box or memo, appends) the text of the newest
    // element named ElName.
    virtual void AddText(const QByteArray& ElName, const QByteArray& Value) = 0;
    // The text of the newest element named ElName ("" when none applies).
    virtual QByteArray GetText(const QByteArray& ElName) = 0;
    // Shows the window modally; true when it was closed with OK.
    virtual bool Show() = 0;
    // Shows the window without waiting (a run's dialog: the rest of the
    // program, its switch-off keys among it, goes on): Answered runs once
    // with true for OK and false for Cancel or the window's close, never for
    // a window closed unanswered (CloseUnanswered). By default the window is
    // shown as Show shows it and answered at once.
    virtual void Open(std::function<void(bool)> Answered) { Answered(Show()); }
    // The window Open showed is open and unanswered.
    virtual bool IsOpen() const { return false; }
    // Closes the window Open showed without an answer.
    virtual void CloseUnanswered() {}
};
using TSeqDialogFactory = std::function<std::unique_ptr<ISeqDialog>()>;

// The dialogs "NewDialog" made, in creation order; a dialog's number is its
// index. Dialogs are never freed before the program ends (or a reset).
class TSeqDialogList {
public:
    // How dialogs are made: the GUI installs its window builder. Without one a
    // dialog has no window (every operation does nothing, Show answers false).
    void SetFactory(TSeqDialogFactory Factory) { FFactory = std::move(Factory); }
    bool HasFactory() const { return bool(FFactory); }
    // A new dialog appended; its number.
    int Add();
    // The dialog of a number; null outside 0 .. Count() - 1.
    ISeqDialog* Dialog(int Number) const;
    int Count() const { return int(FDialogs.size()); }
    // Frees every dialog (windows must go before the application object).
    void Clear()
    {
        FDialogs.clear();
        FOpenBy.clear();
    }
    // Frees every dialog and forgets the factory.
    void Reset();
    // Opens the dialog Number for the run Tag (ISeqDialog::Open); false
    // without such a dialog, and while another run has it open (that run
    // keeps its answer: OpenForAnother).
    bool Open(int Number, int Tag, std::function<void(bool)> Answered);
    // The dialog Number is open, waiting for the answer of a run other than Tag.
    bool OpenForAnother(int Number, int Tag) const;
    // Closes the dialogs the run Tag opened that are still open, unanswered.
    void CloseOpenOf(int Tag);

private:
    TSeqDialogFactory FFactory;
    std::vector<std::unique_ptr<ISeqDialog>> FDialogs;
    std::vector<int> FOpenBy;  // per dialog: the run that opened it last (-1: none)
};
TSeqDialogList& SeqDialogList();

// ---- A run's questions ---------------------------------------------------------
// A box nobody asked for that a run waits for (ErrorWindow, DC_Measure's
// voltage question), shown without waiting: one per run and Name at a time.
// The run goes on only with its own answer: a question gone without one
// breaks the run with the reason; the run's stop closes its open questions
// and the dialogs it opened (CloseSeqQuestions), and a late answer of a
// closed one does nothing.
using TSeqAnswer = std::shared_ptr<int>;  // the modal result; mrNone while it waits
// Asks the run's question Name (the built-in's name); its answer, or null
// when it could not be shown (the run then broke with the reason).
TSeqAnswer SeqAsk(TSeqInterpreter& I, const QString& Name, const QString& Text, TMsgDlgType Type,
                  TMsgDlgButtons Buttons, const QString& Caption = QString());
// True once the run may go on with *Answer. False while the question waits;
// also when the run stopped (the built-in's walk ends) or the question went
// without an answer (the run breaks with the reason).
bool SeqAnswered(TSeqInterpreter& I, const QString& Name, const TSeqAnswer& Answer);
// The run breaks, with Why in its message and the program log.
void SeqBreakWithReason(TSeqInterpreter& I, const QString& Why);
// Closes the open questions and dialogs of the run Tag, unanswered (its
// stop); the boxes that say why it stopped stay.
void CloseSeqQuestions(int Tag);
// The key of the run Tag's question Name among the boxes nobody asked for
// (a box shown under it goes with the run's stop); with an empty Name the
// start of every key of the run.
QString SeqQuestionKey(int Tag, const QString& Name);

// ---- Ports -------------------------------------------------------------------------
// Slots 1..8, each empty or holding one serial or GPIB link made by
// "RS232Open" or "IEEEOpen". A slot is filled once and kept for the program
// run. Links are owned by LinkOwner (the main window's component when the
// host set one, else the table); a link freed by its owner leaves its slot.
class TSeqPortTable : public TComponent {
public:
    static constexpr int SlotCount = 8;

    TSeqPortTable();
    ~TSeqPortTable() override;
    QString ClassName() const override { return QStringLiteral("TSeqPortTable"); }

    // Owner of the links made from now on; null: the table itself.
    void SetLinkOwner(TComponent* AOwner);
    TComponent* LinkOwner() { return FLinkOwner ? FLinkOwner : this; }

    // The link of a slot; null when the slot is empty or Port is outside 1..8.
    TCommIFace* Link(int Port) const;
    // Whether a link can go into the slot: Port within 1..8 and the slot empty.
    bool IsFree(int Port) const;
    // Puts a link (made with LinkOwner) into a free slot; false (the link is
    // freed) when the slot cannot take it.
    bool Put(int Port, TCommIFace* ALink);
    // The GPIB board the GPIB links of the slots talk through, made on first use.
    TPC488Controller* GpibBoard();

    // Frees every link and the board, empties the slots, forgets the owner.
    void Reset();

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TCommIFace* FSlots[SlotCount] = {};
    TPC488Controller* FBoard = nullptr;
    TComponent* FLinkOwner = nullptr;
};
TSeqPortTable& SeqPortTable();

// ---- Drives --------------------------------------------------------------------------
// The folders that drive numbers of "DriveReady" stand for: 0 is the current
// folder's file system, 3 (C) the root file system; others only when set.
class TSeqDriveMap {
public:
    TSeqDriveMap() { Reset(); }
    // Drive 1 = A, 2 = B, 3 = C ...; an empty path removes the drive.
    void SetDriveRoot(int Drive, const QString& Path);
    // The folder of a drive (the current folder for 0); "" when unknown.
    QString Root(int Drive) const;
    void Reset();

private:
    QMap<int, QString> FRoots;
};
TSeqDriveMap& SeqDriveMap();

// Every object above as at start-up: no hooks, no dialogs and no factory,
// empty port slots, the default drive map.
void ResetSeqLibrary();
