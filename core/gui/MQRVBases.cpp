/*
 * Keeps the shared images, edit and grid actions and context menus in one object and runs the
 * actions on the control that is active. A menu choice, or a key press caught by the
 * application-wide event filter, triggers an action that ends in Run, which wraps the active
 * control as an edit or grid target and calls the matching operation. Keys pass Applies first, so
 * those with nothing to do stay with the control. The target functions must be registered
 * beforehand, or no control is recognised. The object also takes the language manager and rebuilds
 * the translated constants from it.
 */
#include "core/gui/MQRVBases.h"

#include "core/LangManager.h"
#include "core/MQConsts.h"
#include "core/MQConstsLoader.h"
#include "core/gui/ProjectGlyphs.h"
#include "platform/Dialogs.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QPixmap>

// Assigned by CreateMQRVBase after construction, not by the constructor, so it is still null while
// the first object is being built.
TMQRVBase* MQRVBase = nullptr;

namespace {

// A static inside the function is built on first use, so registering works whatever the order in
// which static objects are initialised. It stays empty until then, which EditTarget and
// EditFocused check.
TMQEditTargetOf& EditTargetsOf()
{
    static TMQEditTargetOf of;
    return of;
}

TMQGridTargetOf& GridTargetsOf()
{
    static TMQGridTargetOf of;
    return of;
}

// The part before the bar becomes the tool tip and the part after it the status tip; MakeAction
// splits them.
const QString kHintCut = QStringLiteral("Cut|Cuts the selection and puts it on the Clipboard");
const QString kHintCopy = QStringLiteral("Copy|Copies the selection and puts it on the Clipboard");
const QString kHintPaste = QStringLiteral("Paste|Inserts Clipboard contents");
const QString kHintSelectAll = QStringLiteral("Select All|Selects the entire document");
const QString kHintUndo = QStringLiteral("Undo|Reverts the last action");
const QString kHintDelete = QStringLiteral("Delete|Erases the selection");

}  // namespace

void RegisterMQEditTargets(TMQEditTargetOf Of) { EditTargetsOf() = std::move(Of); }
void RegisterMQGridTargets(TMQGridTargetOf Of) { GridTargetsOf() = std::move(Of); }

// ---------------------------------------------------------------------------

TMQActionList::TMQActionList(TComponent* AOwner) : TComponent(AOwner) {}

QAction* TMQActionList::Action(const QString& Name) const
{
    for (QAction* a : Actions)
        if (a->objectName() == Name)
            return a;
    return nullptr;
}

bool TMQFileDialog::Execute()
{
    return PromptForFileName(FileName, Filter, DefaultExt, Title, InitialDir, SaveDialog);
}

void FillPopupFromActions(QMenu* Menu, TMQActionList* List, int First, int Last)
{
    if (!Menu)
        return;
    // Clearing comes before the test of List, so a missing list leaves an empty menu, not the old
    // entries. The actions survive it, since QMenu deletes just those it owns.
    Menu->clear();
    if (!List)
        return;
    // A Last of -1 means up to the end: with five actions, First 1 and Last -1, the loop covers 1
    // to 4. A negative First starts at 0, and a Last beyond the end is cut by the loop condition.
    if (Last == -1)
        Last = List->Count() - 1;
    for (int i = std::max(First, 0); i <= Last && i < List->Count(); ++i) {
        QAction* a = List->Actions[size_t(i)];
        // Disabled actions are left out rather than greyed, so the menu has to be filled again
        // after a change of the enabled states.
        if (a && a->isEnabled())
            Menu->addAction(a);
    }
}

// ---------------------------------------------------------------------------

TMQRVBase::TMQRVBase(TComponent* AOwner) : TComponent(AOwner)
{
    SetName(QStringLiteral("MQRVBase"));
    auto makeList = [this](int w, int h, const char* name) {
        auto* list = new TImageList(w, h, this);
        list->SetName(QString::fromLatin1(name));
        return list;
    };
    Image32x16 = makeList(32, 16, "Image32x16");
    for (int i = 0; i < NavigatorGlyphCount; ++i)
        Image32x16->Add(NavigatorGlyph(i));
    OkCancel64x32 = makeList(64, 32, "OkCancel64x32");
    OkCancel64x32->Add(OkCancelImage(0));
    OkCancel64x32->Add(OkCancelImage(1));
    im32x32XP = makeList(32, 32, "im32x32XP");
    im32x32_2K = makeList(32, 32, "im32x32_2K");
    // Both lists get the same pictures in the same order, so an image number means the same in
    // either.
    for (int i = 0; i < ButtonImage32Count; ++i) {
        im32x32XP->Add(ButtonImage32(i));
        im32x32_2K->Add(ButtonImage32(i));
    }
    SaveDialog1.SaveDialog = true;

    // Has to exist before the first MakeAction, which appends to it. The image lists must be
    // filled by then too, since MakeAction sets no icon for a number beyond the count.
    ActionManager1 = new TMQActionList(this);
    ActionManager1->SetName(QStringLiteral("ActionManager1"));
    ActionManager1->Images = im32x32XP;
    TImageList* ed = im32x32_2K;
    TImageList* sg = im32x32XP;
    // The category also selects the target: "StringGrid" actions run on a grid, the other two
    // kinds on an edit.
    const QString E = QStringLiteral("Edit"), L = QStringLiteral("AscEditList"), G = QStringLiteral("StringGrid");
    const QKeySequence none;
    EditCut1 = MakeAction("EditCut1", E, QStringLiteral("Cu&t"), kHintCut, QKeySequence(Qt::CTRL | Qt::Key_X), 0, ed);
    EditCopy1 = MakeAction("EditCopy1", E, QStringLiteral("&Copy"), kHintCopy, QKeySequence(Qt::CTRL | Qt::Key_C), 1, ed);
    EditPaste1 = MakeAction("EditPaste1", E, QStringLiteral("&Paste"), kHintPaste, QKeySequence(Qt::CTRL | Qt::Key_V), 2, ed);
    EditSelectAll1 = MakeAction("EditSelectAll1", E, QStringLiteral("Select &All"), kHintSelectAll,
                                QKeySequence(Qt::CTRL | Qt::Key_A), -1, ed);
    EditUndo1 = MakeAction("EditUndo1", E, QStringLiteral("&Undo"), kHintUndo, QKeySequence(Qt::CTRL | Qt::Key_Z), 3, ed);
    EditDelete1 = MakeAction("EditDelete1", E, QStringLiteral("&Delete"), kHintDelete, QKeySequence(Qt::Key_Delete), 5, ed);
    acClearEntry = MakeAction("acClearEntry", L, QStringLiteral("Clear Entry"),
                              QStringLiteral("Clears actual Entry from List"), none, -1, ed);
    acClearAll = MakeAction("acClearAll", L, QStringLiteral("Clear All"), QStringLiteral("Clear the whole list"), none, -1, ed);
    acAskInsert = MakeAction("acAskInsert", L, QStringLiteral("Ask Insert"),
                             QStringLiteral("Ask before insert entry in list"), none, -1, ed);
    acAutoInsert = MakeAction("acAutoInsert", L, QStringLiteral("Auto Insert"),
                              QStringLiteral("All entries are automatically insert in list"), none, -1, ed);
    acNoInsert = MakeAction("acNoInsert", L, QStringLiteral("No Insert"),
                            QStringLiteral("No entries are inserted in list"), none, -1, ed);
    acNoList = MakeAction("acNoList", L, QStringLiteral("No Selection List"),
                          QStringLiteral("No selection List will be used"), none, -1, ed);
    acOnlySelectionList = MakeAction("acOnlySelectionList", L, QStringLiteral("Only Selection List"),
                                     QStringLiteral("Only values from the list are selectable"), none, -1, ed);
    acLockEntry = MakeAction("acLockEntry", L, QStringLiteral("Lock Entry"), QString(), none, -1, ed);
    acSGCut = MakeAction("acSGCut", G, QStringLiteral("Cu&t"), kHintCut, QKeySequence(Qt::CTRL | Qt::Key_X), 0, sg);
    acSGCopy = MakeAction("acSGCopy", G, QStringLiteral("&Copy"), kHintCopy, QKeySequence(Qt::CTRL | Qt::Key_C), 1, sg);
    acSGPaste = MakeAction("acSGPaste", G, QStringLiteral("&Paste"), kHintPaste, QKeySequence(Qt::CTRL | Qt::Key_V), 2, sg);
    acSGSelectAll = MakeAction("acSGSelectAll", G, QStringLiteral("Select &All"), kHintSelectAll,
                               QKeySequence(Qt::CTRL | Qt::Key_A), -1, sg);
    acSGtDelete = MakeAction("acSGtDelete", G, QStringLiteral("&Delete"), kHintDelete, QKeySequence(Qt::Key_Delete), 8, sg);
    acSGAdjustWidth = MakeAction("acSGAdjustWidth", G, QStringLiteral("Adjust Widths"), QString(), none, -1, sg);
    agSGDefineColumns = MakeAction("agSGDefineColumns", G, QStringLiteral("Define Columns"), QString(), none, 18, sg);
    acSGLoad = MakeAction("acSGLoad", G, QStringLiteral("Load CSV"), QString(), QKeySequence(Qt::CTRL | Qt::Key_O), 11, sg);
    acSGSave = MakeAction("acSGSave", G, QStringLiteral("Save As CSV"), QString(), QKeySequence(Qt::CTRL | Qt::Key_S), 15, sg);
    acSGInsert = MakeAction("acSGInsert", G, QStringLiteral("Insert Row"), QString(), QKeySequence(Qt::Key_Insert), 10, sg);
    acSGEditable = MakeAction("acSGEditable", G, QStringLiteral("Editable"), QString(), none, 18, sg);

    // Exclusive, so checking one insert mode unchecks the one before.
    InsertModeGroup = new QActionGroup(this);
    InsertModeGroup->setExclusive(true);
    for (QAction* a : {acAskInsert, acAutoInsert, acNoInsert, acNoList, acOnlySelectionList}) {
        a->setCheckable(true);
        InsertModeGroup->addAction(a);
    }
    // setChecked does not emit triggered, so this does not reach Run.
    acOnlySelectionList->setChecked(true);
    // Remembers the mode to show again when a choice finds no edit to act on.
    FModeChecked = acOnlySelectionList;
    acLockEntry->setCheckable(true);
    acSGEditable->setCheckable(true);

    // Both menus are created without a parent and deleted in the destructor. The entry submenu
    // belongs to pmAscEdit and goes with it, while the actions belong to this object.
    pmAscEdit = new QMenu();
    pmAscEdit->setObjectName(QStringLiteral("pmAscEdit"));
    pmAscEdit->addAction(EditUndo1);
    pmAscEdit->addSeparator();
    for (QAction* a : {EditCut1, EditCopy1, EditPaste1, EditDelete1, EditSelectAll1})
        pmAscEdit->addAction(a);
    pmAscEdit->addSeparator();
    mnEntryList = pmAscEdit->addMenu(QStringLiteral("Entry List"));
    mnEntryList->setObjectName(QStringLiteral("EntryList1"));
    for (QAction* a : {acLockEntry, acClearEntry, acClearAll})
        mnEntryList->addAction(a);
    mnEntryList->addSeparator();
    for (QAction* a : {acAskInsert, acAutoInsert, acNoInsert, acNoList, acOnlySelectionList})
        mnEntryList->addAction(a);

    pmStrGrid = new QMenu();
    pmStrGrid->setObjectName(QStringLiteral("pmStrGrid"));
    for (QAction* a : {acSGCut, acSGCopy, acSGPaste, acSGSelectAll, acSGtDelete, acSGInsert})
        pmStrGrid->addAction(a);
    pmStrGrid->addSeparator();
    for (QAction* a : {acSGAdjustWidth, agSGDefineColumns, acSGEditable})
        pmStrGrid->addAction(a);
    pmStrGrid->addSeparator();
    pmStrGrid->addAction(acSGLoad);
    pmStrGrid->addAction(acSGSave);

    // Without an application object at this moment the filter is not installed, and no key reaches
    // DispatchKey.
    if (qApp)
        qApp->installEventFilter(this);
    // The lambda captures nothing and looks up the global at each call, so it holds no pointer to
    // this object. With no object assigned, a manager still gets its constants built, and a null
    // one is ignored.
    SetLangManagerReceiver([](TLangManager* M) {
        if (MQRVBase)
            MQRVBase->SetLM(M);
        else if (M)
            MakeMQConsts(*M);
    });
}

TMQRVBase::~TMQRVBase()
{
    // The ways in from outside, the event filter and the language receiver, are closed before
    // anything is torn down.
    if (qApp)
        qApp->removeEventFilter(this);
    SetLangManagerReceiver({});
    // Otherwise the manager would later notify an object that no longer exists.
    if (FLM)
        FLM->RemoveFreeNotification(this);
    FLM = nullptr;
    delete pmAscEdit;
    delete pmStrGrid;
    // Covers a direct delete. A second instance that is not the global one leaves the pointer
    // alone.
    if (MQRVBase == this)
        MQRVBase = nullptr;
}

QAction* TMQRVBase::MakeAction(const char* Name, const QString& Category, const QString& Caption,
                               const QString& Hint, const QKeySequence& Key, int Image, TImageList* Images)
{
    auto* a = new QAction(Caption, this);
    a->setObjectName(QString::fromLatin1(Name));
    a->setProperty("Category", Category);
    a->setProperty("Hint", Hint);
    // A hint without a bar gives the same text for both tips, because the first and the last
    // section are then the whole string.
    a->setToolTip(Hint.section(QLatin1Char('|'), 0, 0));
    a->setStatusTip(Hint.section(QLatin1Char('|'), -1));
    if (!Key.isEmpty()) {
        // Shown in the menus; the key itself goes through DispatchKey.
        a->setShortcut(Key);
        // A wider context would let Qt trigger the action as well, and edit and grid actions share
        // keys such as Ctrl+X, which Qt would find ambiguous.
        a->setShortcutContext(Qt::WidgetShortcut);
        FKeys.push_back({Key, a});
    }
    // An image number of -1 stands for no icon; the number is still stored in the property below.
    if (Image >= 0 && Images && Image < Images->Count())
        a->setIcon(QIcon(QPixmap::fromImage(Images->Image(Image))));
    a->setProperty("ImageIndex", Image);
    // An action needs its entry here: Applies and Run look it up with at(), which throws for an
    // unknown one.
    FKinds[a] = Category == QLatin1String("StringGrid") ? kGrid : kEdit;
    ActionManager1->Actions.push_back(a);
    // triggered comes from a user's choice or from trigger(), not from setChecked, so Run can
    // correct check marks without calling itself.
    connect(a, &QAction::triggered, this, [this, a] { Run(a); });
    return a;
}

// ---- manager ----------------------------------------------------------------

void TMQRVBase::SetLM(TLangManager* Manager)
{
    // Setting the same manager again skips this step but rebuilds the constants, which is how a
    // changed language gets through.
    if (FLM && FLM != Manager)
        FLM->RemoveFreeNotification(this);
    FLM = Manager;
    if (FLM) {
        FLM->FreeNotification(this);
        MakeConsts();
    }
}

void TMQRVBase::MakeConsts()
{
    if (FLM)
        MakeMQConsts(*FLM);
}

void TMQRVBase::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FLM)
        FLM = nullptr;
}

// ---- targets ------------------------------------------------------------------

QWidget* TMQRVBase::ActiveControl() const
{
    QWidget* w = QApplication::focusWidget();
    // While a context menu is open the focus may be on the menu or nowhere, so the control it was
    // opened for counts instead. Once another widget has the focus, that one wins over the
    // remembered control.
    if ((!w || qobject_cast<QMenu*>(w)) && FPopupTarget)
        return FPopupTarget;
    return w;
}

std::unique_ptr<IMQEditTarget> TMQRVBase::EditTarget() const
{
    QWidget* w = ActiveControl();
    // Null when nothing has the focus, nothing is registered, or the registered function does not
    // accept the widget. Each call makes a new target, which the caller owns.
    return w && EditTargetsOf() ? EditTargetsOf()(w) : nullptr;
}

std::unique_ptr<IMQGridTarget> TMQRVBase::GridTarget() const
{
    QWidget* w = ActiveControl();
    return w && GridTargetsOf() ? GridTargetsOf()(w) : nullptr;
}

void TMQRVBase::PopupFor(QMenu* Menu, QWidget* Control, const QPoint& GlobalPos)
{
    // Set before the menu opens, because ActiveControl needs it from then on.
    FPopupTarget = Control;
    if (Menu)
        Menu->popup(GlobalPos);
}

void TMQRVBase::EditFocused(QWidget* Edit)
{
    std::unique_ptr<IMQEditTarget> t = EditTargetsOf() && Edit ? EditTargetsOf()(Edit) : nullptr;
    if (!t)
        return;
    // The numbers 0 to 4 are the same ones Run passes to SetInsertMode, so the two lists must
    // change together. Another number leaves the mark where it was.
    switch (t->InsertMode()) {
        case 0: acNoInsert->setChecked(true); break;
        case 1: acAutoInsert->setChecked(true); break;
        case 2: acAskInsert->setChecked(true); break;
        case 3: acNoList->setChecked(true); break;
        case 4: acOnlySelectionList->setChecked(true); break;
        default: break;
    }
    // Marks are set without triggering the actions, so showing the state of the edit does not
    // write it back.
    acLockEntry->setChecked(t->ReadOnly());
    FModeChecked = InsertModeGroup->checkedAction();
}

// ---- running --------------------------------------------------------------------

bool TMQRVBase::Applies(QAction* A, bool ForKey) const
{
    if (!A->isEnabled())
        return false;
    if (FKinds.at(A) == kGrid)
        return GridTarget() != nullptr;
    // From here on the action belongs to an edit. A menu choice needs just a target, while a key
    // must also have something to act on.
    auto t = EditTarget();
    if (!t)
        return false;
    if (!ForKey)
        return true;
    // A key whose action has nothing to do goes to the edit itself (Del
    // without a selection deletes the next character).
    if (A == EditCut1 || A == EditDelete1)
        return t->HasSelection() && !t->ReadOnly();
    if (A == EditCopy1)
        return t->HasSelection();
    // In a read-only edit these keys go to the control, which handles them in its own way.
    if (A == EditPaste1 || A == EditUndo1)
        return !t->ReadOnly();
    return true;
}

bool TMQRVBase::DispatchKey(const QKeySequence& Key)
{
    // Several keys are listed twice, first for the edit action and later for the grid one. Ctrl+C
    // with a grid active fails Applies for EditCopy1, since there is no edit target, and goes on
    // to acSGCopy. The first match that applies ends the search.
    for (const auto& [seq, a] : FKeys) {
        if (seq == Key && Applies(a, true)) {
            a->trigger();
            return true;
        }
    }
    return false;
}

bool TMQRVBase::eventFilter(QObject* Watched, QEvent* Event)
{
    // The application filter sees a key press for more than one object, such as the window and the
    // focused widget; testing for the focus widget handles it once. FRunning keeps keys typed into
    // a dialog opened by Run from starting another action.
    if (Event->type() == QEvent::KeyPress && !FRunning && Watched == QApplication::focusWidget() &&
        !qobject_cast<QMenu*>(Watched)) {
        auto* ke = static_cast<QKeyEvent*>(Event);
        // The keypad flag is dropped so that Del on the number pad equals the plain Delete
        // shortcut.
        const QKeySequence key(QKeyCombination(ke->modifiers() & ~Qt::KeypadModifier, Qt::Key(ke->key())));
        // Returning true swallows the key, so the control does not carry it out a second time.
        if (DispatchKey(key))
            return true;
    }
    return QObject::eventFilter(Watched, Event);
}

void TMQRVBase::Run(QAction* A)
{
    FRunning = true;
    // Clears the flag on each way out, the early returns and exceptions included. A flag left set
    // would switch off key handling for good.
    struct TReset {
        bool& f;
        ~TReset() { f = false; }
    } reset{FRunning};
    if (FKinds.at(A) == kGrid) {
        auto g = GridTarget();
        if (!g) {
            // A checkable action has already flipped its mark when triggered arrives.
            if (A == acSGEditable)
                A->setChecked(!A->isChecked());  // undo the toggle: nothing happened
            return;
        }
        if (A == acSGCut) {
            // The copy has to come first, since Delete removes what it would take. Cutting asks no
            // question, unlike the delete action below.
            g->Copy();
            g->Delete();
        } else if (A == acSGCopy) {
            g->Copy();
        } else if (A == acSGPaste) {
            g->Paste();
        } else if (A == acSGSelectAll) {
            g->SelectAll();
        } else if (A == acSGtDelete) {
            // One selected row asks the single question and calls Delete; rows 3 to 5 ask the
            // plural one and call DeleteSelectedRows. Any answer but Cancel goes ahead.
            if (g->SelectionTop() == g->SelectionBottom()) {
                if (MessageDlg(SDeleteRecordQuestion, mtConfirmation, mbOKCancel) != mrCancel)
                    g->Delete();
            } else if (MessageDlg(SDeleteMultipleRecordsQuestion, mtConfirmation, mbOKCancel) != mrCancel) {
                g->DeleteSelectedRows();
            }
        } else if (A == acSGAdjustWidth) {
            g->AdjustWidths(true, true);
        } else if (A == agSGDefineColumns) {
            g->DefineColumns();
        } else if (A == acSGLoad) {
            g->Load(true);
        } else if (A == acSGSave) {
            g->Save(QString());
        } else if (A == acSGInsert) {
            g->Insert();
        } else if (A == acSGEditable) {
            // The new state comes from the grid, not from the mark. One action serves several
            // grids, so the mark may still show the state of another; it is set to match
            // afterwards.
            const bool editing = !g->Editing();
            g->SetEditingOption(editing);
            A->setChecked(editing);
        }
        return;
    }
    auto t = EditTarget();
    if (!t) {
        // Nothing happened: the check marks go back to what the last edit set.
        if (A == acLockEntry)
            A->setChecked(!A->isChecked());
        else if (FModeChecked && InsertModeGroup->actions().contains(A))
            FModeChecked->setChecked(true);
        return;
    }
    // The numbers for SetInsertMode mirror the cases in EditFocused. For acLockEntry the mark has
    // already flipped, so isChecked is the state wanted.
    if (A == EditCut1) t->Cut();
    else if (A == EditCopy1) t->Copy();
    else if (A == EditPaste1) t->Paste();
    else if (A == EditSelectAll1) t->SelectAll();
    else if (A == EditUndo1) t->Undo();
    else if (A == EditDelete1) t->Delete();
    else if (A == acClearEntry) t->ClearSelectionEntry(t->Text());
    else if (A == acClearAll) t->ClearSelectionList();
    else if (A == acAskInsert) t->SetInsertMode(2);
    else if (A == acAutoInsert) t->SetInsertMode(1);
    else if (A == acNoInsert) t->SetInsertMode(0);
    else if (A == acNoList) t->SetInsertMode(3);
    else if (A == acOnlySelectionList) t->SetInsertMode(4);
    else if (A == acLockEntry) t->SetReadOnly(acLockEntry->isChecked());
    // Only after the edit has taken the mode does it become the one to return to.
    if (InsertModeGroup->actions().contains(A))
        FModeChecked = A;
}

TMQRVBase* CreateMQRVBase()
{
    // Later calls give back the same object, so the caller must not delete it after each use.
    if (!MQRVBase)
        MQRVBase = new TMQRVBase();
    return MQRVBase;
}

void FreeMQRVBase()
{
    // Call this while the QApplication still exists, because the destructor deletes menus, which
    // are widgets. Deleting a null pointer does nothing, so a second call has no effect.
    delete MQRVBase;
    MQRVBase = nullptr;
}
