/*
 * Connects edits and string grids to the context menus they share through MQRVBase. Adapter
 * objects translate the IMQEditTarget and IMQGridTarget interfaces into calls on the concrete
 * control, so that menu code need not know the control's class. Each public function first makes
 * sure that the factories for these adapters are registered. A right click or a focus change is
 * then passed to MQRVBase if it exists at that moment.
 */
#include "controls/gui/ControlActions.h"

#include "controls/StringGridModel.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/MQRVTnt.h"
#include "core/gui/MQRVBases.h"

#include <QMenu>

namespace {

// Borrows the edit without owning it, so a target must not be used after its edit is destroyed.
class TEditTarget : public IMQEditTarget {
public:
    explicit TEditTarget(TAscEdit* E) : E(E) {}
    void Cut() override { E->cut(); }
    void Copy() override { E->copy(); }
    void Paste() override { E->paste(); }
    void SelectAll() override { E->selectAll(); }
    void Undo() override { E->undo(); }
    void Delete() override { E->del(); }
    bool HasSelection() const override { return E->hasSelectedText(); }
    int InsertMode() const override { return int(E->InsertMode()); }
    void SetInsertMode(int Mode) override { E->SetInsertMode(TInsertMode(Mode)); }
    bool ReadOnly() const override { return E->ReadOnly(); }
    void SetReadOnly(bool Value) override { E->SetReadOnly(Value); }
    QString Text() const override { return E->Text(); }
    void ClearSelectionEntry(const QString& AText) override { E->ClearSelectionEntry(AText); }
    void ClearSelectionList() override { E->ClearSelectionList(); }

private:
    TAscEdit* E;
};

class TGridTarget : public IMQGridTarget {
public:
    explicit TGridTarget(TFStringGrid* G) : G(G) {}
    void Copy() override { G->Copy(); }
    void Delete() override { G->Delete(); }
    void Paste() override { G->Paste(); }
    void SelectAll() override { G->SelectAll(); }
    void DeleteSelectedRows() override { G->DeleteSelectedRows(); }
    int SelectionTop() const override { return G->Selection().Top; }
    int SelectionBottom() const override { return G->Selection().Bottom; }
    void Load(bool PromptIt) override { G->Load(PromptIt); }
    void Save(const QString& ATitle) override { G->Save(ATitle); }
    void AdjustWidths(bool AllRows, bool ExpandSize) override { G->AdjustWidths(AllRows, ExpandSize); }
    void Insert() override { G->Insert(); }
    void DefineColumns() override { G->DefineColumns(); }
    bool Editing() const override { return (G->Options() & goEditing) != 0; }
    void SetEditingOption(bool Editing) override
    {
        // Editing and row selection exclude each other here: both bits are cleared, then exactly
        // one is set, and the other options stay as they were. For example, goEditing plus goTabs
        // becomes goRowSelect plus goTabs when Editing is false.
        TGridOptions o = G->Options() & ~(goEditing | goRowSelect);
        G->SetOptions(o | (Editing ? goEditing : goRowSelect));
    }

private:
    TFStringGrid* G;
};

void RegisterTargets()
{
    // Survives between calls, so the factories are registered once however many controls are
    // hooked up.
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterMQEditTargets([](QWidget* w) -> std::unique_ptr<IMQEditTarget> {
        if (auto* e = qobject_cast<TAscEdit*>(w))
            return std::make_unique<TEditTarget>(e);
        // Null tells the caller that the widget is not a TAscEdit or a descendant of it.
        return nullptr;
    });
    RegisterMQGridTargets([](QWidget* w) -> std::unique_ptr<IMQGridTarget> {
        if (auto* g = qobject_cast<TFStringGrid*>(w))
            return std::make_unique<TGridTarget>(g);
        return nullptr;
    });
}

}  // namespace

void UseSharedEditMenu(TAscEdit* Edit)
{
    RegisterTargets();
    Edit->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(Edit, &QWidget::customContextMenuRequested, Edit, [Edit](const QPoint& pos) {
        // Tested at each click, not at hookup, so MQRVBase may be created later.
        if (MQRVBase) {
            MQRVBase->PopupFor(MQRVBase->pmAscEdit, Edit, Edit->mapToGlobal(pos));
        } else {
            QMenu* m = Edit->createStandardContextMenu();
            // popup returns at once, so the menu has to delete itself when it closes.
            m->setAttribute(Qt::WA_DeleteOnClose);
            m->popup(Edit->mapToGlobal(pos));
        }
    });
}

void UseSharedGridMenu(TFStringGrid* Grid)
{
    RegisterTargets();
    Grid->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(Grid, &QWidget::customContextMenuRequested, Grid, [Grid](const QPoint& pos) {
        // There is no fallback menu: without MQRVBase a right click shows nothing.
        if (MQRVBase)
            MQRVBase->PopupFor(MQRVBase->pmStrGrid, Grid, Grid->mapToGlobal(pos));
    });
}

void SharedEditFocused(TAscEdit* Edit)
{
    RegisterTargets();
    if (MQRVBase)
        MQRVBase->EditFocused(Edit);
}
