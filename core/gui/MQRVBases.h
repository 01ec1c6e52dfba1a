#pragma once
// The shared data module of the controls: the image lists of their buttons,
// the edit and grid actions with their popup menus, the file dialogs, and the
// link to the translation manager (LM), through which the controls and the
// keypads translate themselves. One instance, MQRVBase, made by
// CreateMQRVBase before the first form; main thread only.
//
// The actions work on the focused control: the Edit and AscEditList actions
// only on a text edit, the StringGrid actions only on a string grid; on any
// other control they do nothing. The controls library tells the module how
// to reach its edits and grids (RegisterMQEditTargets / RegisterMQGridTargets).
// Edit and grid actions share keys (Ctrl+X/C/V/A, Del): the module holds one
// dispatcher per key that runs the action matching the focused control.
// The texts themselves are core/MQConsts.h; MakeConsts loads them.
#include "platform/Component.h"
#include "platform/gui/ImageList.h"

#include <QKeySequence>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class QWidget;
class TLangManager;

// What the Edit and AscEditList actions need of a text edit.
class IMQEditTarget {
public:
    virtual ~IMQEditTarget() = default;
    virtual void Cut() = 0;
    virtual void Copy() = 0;
    virtual void Paste() = 0;
    virtual void SelectAll() = 0;
    virtual void Undo() = 0;
    virtual void Delete() = 0;  // the selection
    virtual bool HasSelection() const = 0;
    virtual int InsertMode() const = 0;  // TInsertMode ordinal
    virtual void SetInsertMode(int Mode) = 0;
    virtual bool ReadOnly() const = 0;
    virtual void SetReadOnly(bool Value) = 0;
    virtual QString Text() const = 0;
    virtual void ClearSelectionEntry(const QString& AText) = 0;
    virtual void ClearSelectionList() = 0;
};

// What the StringGrid actions need of a string grid.
class IMQGridTarget {
public:
    virtual ~IMQGridTarget() = default;
    virtual void Copy() = 0;
    virtual void Delete() = 0;
    virtual void Paste() = 0;
    virtual void SelectAll() = 0;
    virtual void DeleteSelectedRows() = 0;
    virtual int SelectionTop() const = 0;
    virtual int SelectionBottom() const = 0;
    virtual void Load(bool PromptIt) = 0;
    virtual void Save(const QString& ATitle) = 0;
    virtual void AdjustWidths(bool AllRows, bool ExpandSize) = 0;
    virtual void Insert() = 0;
    virtual void DefineColumns() = 0;
    virtual bool Editing() const = 0;
    // Drops the editing and whole-row options and sets editing (true) or
    // whole-row selection (false).
    virtual void SetEditingOption(bool Editing) = 0;
};

using TMQEditTargetOf = std::function<std::unique_ptr<IMQEditTarget>(QWidget*)>;
using TMQGridTargetOf = std::function<std::unique_ptr<IMQGridTarget>(QWidget*)>;
// The controls library: the target of a widget when it is one of its edits or
// grids (nullptr otherwise).
void RegisterMQEditTargets(TMQEditTargetOf Of);
void RegisterMQGridTargets(TMQGridTargetOf Of);

// The action list: actions in order with their image list.
class TMQActionList : public QObject, public TComponent {
    Q_OBJECT
public:
    explicit TMQActionList(TComponent* AOwner);
    QString ClassName() const override { return QStringLiteral("TActionManager"); }
    QString Style = QStringLiteral("XP Style");
    TImageList* Images = nullptr;
    std::vector<QAction*> Actions;
    int Count() const { return int(Actions.size()); }
    QAction* Action(const QString& Name) const;
};

// A file dialog's settings; Execute prompts through the dialog service.
struct TMQFileDialog {
    QString FileName, Filter, DefaultExt, Title, InitialDir;
    bool SaveDialog = false;
    bool Execute();
};

// Empties Menu, gives it the list's images and adds, for every index from
// First to Last (-1: the last action), the action when it is enabled.
void FillPopupFromActions(QMenu* Menu, TMQActionList* List, int First, int Last);

class TMQRVBase : public QObject, public TComponent {
    Q_OBJECT
public:
    explicit TMQRVBase(TComponent* AOwner = nullptr);
    ~TMQRVBase() override;
    QString ClassName() const override { return QStringLiteral("TMQRVBase"); }

    TImageList* Image32x16;      // the 18 navigator glyphs (normal and greyed halves)
    TImageList* OkCancel64x32;   // 0 OK, 1 Cancel
    TImageList* im32x32XP;       // button images, themed look
    TImageList* im32x32_2K;      // button images, classic look

    TMQFileDialog OpenDialog1, SaveDialog1;
    TMQActionList* ActionManager1;
    QAction *EditCut1, *EditCopy1, *EditPaste1, *EditSelectAll1, *EditUndo1, *EditDelete1;
    QAction *acClearEntry, *acClearAll, *acAskInsert, *acAutoInsert, *acNoInsert, *acNoList,
        *acOnlySelectionList, *acLockEntry;
    QAction *acSGCut, *acSGCopy, *acSGPaste, *acSGSelectAll, *acSGtDelete, *acSGAdjustWidth,
        *agSGDefineColumns, *acSGLoad, *acSGSave, *acSGInsert, *acSGEditable;
    QActionGroup* InsertModeGroup;  // group 1: the five insert modes
    QMenu* pmAscEdit;
    QMenu* mnEntryList;  // "Entry List"
    QMenu* pmStrGrid;

    // The translation manager (nullptr when none is set; every caller tests it).
    // Setting one asks it for a free notification and runs MakeConsts.
    TLangManager* LM() const { return FLM; }
    void SetLM(TLangManager* Manager);
    // Loads the shared texts through LM; nothing without one.
    void MakeConsts();

    // The control the actions work on: the focused widget (the control whose
    // menu is open while a popup menu has the focus).
    QWidget* ActiveControl() const;
    // Shows a popup menu for a control at a global point.
    void PopupFor(QMenu* Menu, QWidget* Control, const QPoint& GlobalPos);
    // A text edit got the focus: checks the action of its insert mode, and
    // acLockEntry when it is read-only.
    void EditFocused(QWidget* Edit);
    // What a key press on the focused control does: true when an action ran.
    bool DispatchKey(const QKeySequence& Key);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    enum TKind { kEdit, kGrid };
    QAction* MakeAction(const char* Name, const QString& Category, const QString& Caption,
                        const QString& Hint, const QKeySequence& Key, int Image, TImageList* Images);
    void Run(QAction* A);
    bool Applies(QAction* A, bool ForKey) const;
    std::unique_ptr<IMQEditTarget> EditTarget() const;
    std::unique_ptr<IMQGridTarget> GridTarget() const;

    TLangManager* FLM = nullptr;
    QPointer<QWidget> FPopupTarget;
    QAction* FModeChecked = nullptr;  // the insert mode checked last
    std::map<QAction*, TKind> FKinds;
    std::vector<std::pair<QKeySequence, QAction*>> FKeys;
    bool FRunning = false;
};

// The one instance (nullptr before CreateMQRVBase and after it is freed).
extern TMQRVBase* MQRVBase;
TMQRVBase* CreateMQRVBase();  // makes it once, returns it
void FreeMQRVBase();
