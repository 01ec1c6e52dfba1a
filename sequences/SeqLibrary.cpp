/*
 * Holds the state that sequence built-ins share across runs: hooks, script dialogs, port slots and
 * drive folders, reached through accessors that build their object on first use. Questions work by
 * polling: SeqAsk shows a box and returns a shared result, and the built-in calls SeqAnswered on
 * later steps until the result is set or the run ends. Dialogs and questions are tied to a run by
 * its Tag, so CloseSeqQuestions can withdraw those of one run and leave the others. The port table
 * relies on free notifications to drop pointers to links, board or owner destroyed elsewhere.
 */
#include "sequences/SeqLibrary.h"

#include "core/LogFile.h"
#include "links/CommIFace.h"
#include "links/CommIFaceGPIB.h"
#include "sequences/SeqInterpreter.h"

#include <QDir>

// ---- Hooks -----------------------------------------------------------------------

TSeqLibraryHooks& SeqLibraryHooks()
{
    static TSeqLibraryHooks hooks;
    return hooks;
}

// ---- Dialogs ---------------------------------------------------------------------

namespace {

// A dialog without a window: what a run gets when no window builder is
// installed (a program without its GUI). Reads are empty, Show answers false.
class TSeqNoDialog : public ISeqDialog {
public:
    void NewDialog(int, int, const QByteArray&, int, int) override {}
    void AddControl(int, int, const QByteArray&, int, int, int) override {}
    void AddToBox(int, int, const QByteArray&, const QByteArray&, int, int, int) override {}
    void AddText(const QByteArray&, const QByteArray&) override {}
    QByteArray GetText(const QByteArray&) override { return QByteArray(); }
    // The inherited Open answers with this result at once, so a run never waits on a dialog that
    // has no window.
    bool Show() override { return false; }
};

}  // namespace

int TSeqDialogList::Add()
{
    // A factory that returns null also ends in the windowless dialog, so the list holds no null
    // entries.
    std::unique_ptr<ISeqDialog> d = FFactory ? FFactory() : nullptr;
    if (!d)
        d = std::make_unique<TSeqNoDialog>();
    FDialogs.push_back(std::move(d));
    return int(FDialogs.size()) - 1;
}

ISeqDialog* TSeqDialogList::Dialog(int Number) const
{
    if (Number < 0 || Number >= Count())
        return nullptr;
    return FDialogs[size_t(Number)].get();
}

void TSeqDialogList::Reset()
{
    Clear();
    FFactory = nullptr;
}

bool TSeqDialogList::Open(int Number, int Tag, std::function<void(bool)> Answered)
{
    ISeqDialog* d = Dialog(Number);
    if (!d || OpenForAnother(Number, Tag))
        return false;
    // Add leaves FOpenBy alone, so it catches up here: with three dialogs and a first Open of
    // number 1 it becomes -1, Tag, -1.
    FOpenBy.resize(FDialogs.size(), -1);
    // Recorded before the call because the default Open runs Answered before it returns.
    FOpenBy[size_t(Number)] = Tag;
    d->Open(std::move(Answered));
    return true;
}

bool TSeqDialogList::OpenForAnother(int Number, int Tag) const
{
    const ISeqDialog* d = Dialog(Number);
    return d && d->IsOpen() && size_t(Number) < FOpenBy.size() && FOpenBy[size_t(Number)] != Tag;
}

void TSeqDialogList::CloseOpenOf(int Tag)
{
    // An entry stays after its window has closed, so IsOpen decides whether there is still
    // something to close.
    for (size_t i = 0; i < FOpenBy.size() && i < FDialogs.size(); ++i)
        if (FOpenBy[i] == Tag && FDialogs[i]->IsOpen())
            FDialogs[i]->CloseUnanswered();
}

// ---- A run's questions ---------------------------------------------------------

QString SeqQuestionKey(int Tag, const QString& Name) { return QStringLiteral("SeqQuestion:%1:%2").arg(Tag).arg(Name); }

TSeqAnswer SeqAsk(TSeqInterpreter& I, const QString& Name, const QString& Text, TMsgDlgType Type,
                  TMsgDlgButtons Buttons, const QString& Caption)
{
    // The callback shares ownership of the result, so an answer that arrives after the run dropped
    // its copy still writes to live memory.
    auto answer = std::make_shared<int>(mrNone);
    if (!MessageDlgUnasked(SeqQuestionKey(I.Tag, Name), Text, Type, Buttons,
                           [answer](int Result) { *answer = Result; }, Caption)) {
        SeqBreakWithReason(I, QStringLiteral("%1: the question could not be shown").arg(Name));
        return nullptr;
    }
    return answer;
}

bool SeqAnswered(TSeqInterpreter& I, const QString& Name, const TSeqAnswer& Answer)
{
    // The run was stopped from elsewhere: only the built-in's own state is cleared, and the state
    // and message already set stay.
    if (!I.IsRunning()) {
        I.ProcState = 0;
        I.ProcObjects.reset();
        return false;
    }
    // Tested before the box is looked up, since an answered box may already be gone and would
    // otherwise count as unanswered.
    if (Answer && *Answer != mrNone)
        return true;
    if (!Answer || !UnaskedBoxOpen(SeqQuestionKey(I.Tag, Name)))
        SeqBreakWithReason(I, QStringLiteral("%1: the question went without an answer").arg(Name));
    return false;
}

void SeqBreakWithReason(TSeqInterpreter& I, const QString& Why)
{
    WriteProgramLog(QStringLiteral("Sequence %1: %2, the sequence breaks").arg(I.Tag).arg(Why));
    // With ProcState left above 0, a later continue would call the built-in again with its objects
    // gone.
    I.ProcState = 0;
    I.ProcObjects.reset();
    I.Break();
    // After the break: the runner's stop clears the message.
    I.SeqMessage(Why);
}

void CloseSeqQuestions(int Tag)
{
    // The empty name leaves the prefix "SeqQuestion:1:" for run 1; its closing colon keeps the
    // keys of run 12 from matching.
    WithdrawUnasked(SeqQuestionKey(Tag, QString()));
    SeqDialogList().CloseOpenOf(Tag);
}

TSeqDialogList& SeqDialogList()
{
    static TSeqDialogList list;
    return list;
}

// ---- Ports -----------------------------------------------------------------------

TSeqPortTable::TSeqPortTable() { SetName(QStringLiteral("SeqPorts")); }

TSeqPortTable::~TSeqPortTable()
{
    // Links owned elsewhere stay with their owner; the table's own go with it.
    BeginDestroy();
}

void TSeqPortTable::SetLinkOwner(TComponent* AOwner)
{
    if (FLinkOwner)
        FLinkOwner->RemoveFreeNotification(this);
    FLinkOwner = AOwner;
    if (FLinkOwner)
        FLinkOwner->FreeNotification(this);
}

TCommIFace* TSeqPortTable::Link(int Port) const
{
    return Port >= 1 && Port <= SlotCount ? FSlots[Port - 1] : nullptr;
}

bool TSeqPortTable::IsFree(int Port) const { return Port >= 1 && Port <= SlotCount && !FSlots[Port - 1]; }

bool TSeqPortTable::Put(int Port, TCommIFace* ALink)
{
    if (!ALink)
        return false;
    if (!IsFree(Port)) {
        // Put takes ownership even when it fails, so the caller must not touch the link after
        // false.
        delete ALink;
        return false;
    }
    FSlots[Port - 1] = ALink;
    ALink->FreeNotification(this);
    return true;
}

TPC488Controller* TSeqPortTable::GpibBoard()
{
    // The board belongs to the link owner at the time of this call; if that owner frees it,
    // Notification clears FBoard and the next call makes a new one.
    if (!FBoard) {
        FBoard = new TPC488Controller(LinkOwner());
        FBoard->FreeNotification(this);
    }
    return FBoard;
}

void TSeqPortTable::Reset()
{
    // Links go before the board they talk through. Each slot is emptied and its notification
    // withdrawn before the delete, so the destructor does not call back into the table.
    for (TCommIFace*& l : FSlots) {
        if (l) {
            TCommIFace* link = l;
            l = nullptr;
            link->RemoveFreeNotification(this);
            delete link;
        }
    }
    if (FBoard) {
        TPC488Controller* board = FBoard;
        FBoard = nullptr;
        board->RemoveFreeNotification(this);
        delete board;
    }
    SetLinkOwner(nullptr);
}

void TSeqPortTable::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove || !AComponent)
        return;
    for (TCommIFace*& l : FSlots)
        if (l && static_cast<TComponent*>(l) == AComponent)
            l = nullptr;
    if (FBoard && static_cast<TComponent*>(FBoard) == AComponent)
        FBoard = nullptr;
    // Without its owner the table falls back to owning new links itself.
    if (AComponent == FLinkOwner)
        FLinkOwner = nullptr;
}

TSeqPortTable& SeqPortTable()
{
    static TSeqPortTable table;
    return table;
}

// ---- Drives ----------------------------------------------------------------------

void TSeqDriveMap::SetDriveRoot(int Drive, const QString& Path)
{
    if (Path.isEmpty())
        FRoots.remove(Drive);
    else
        FRoots.insert(Drive, Path);
}

QString TSeqDriveMap::Root(int Drive) const
{
    // Looked up on each call, so drive 0 follows a change of the current folder.
    if (Drive == 0)
        return QDir::currentPath();
    return FRoots.value(Drive);
}

void TSeqDriveMap::Reset()
{
    FRoots.clear();
    FRoots.insert(3, QStringLiteral("/"));
}

TSeqDriveMap& SeqDriveMap()
{
    static TSeqDriveMap map;
    return map;
}

void ResetSeqLibrary()
{
    SeqLibraryHooks() = TSeqLibraryHooks();
    SeqDialogList().Reset();
    SeqPortTable().Reset();
    SeqDriveMap().Reset();
}
