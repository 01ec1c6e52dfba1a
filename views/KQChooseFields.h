#pragma once
// TDualListDlg, "Choose Measuring Values": the column chooser of the
// measurement list. "Source" lists the catalogue entries that are no column
// yet, "Active Columns" the chosen ones in column order; the operator moves
// entries between the lists and reorders the active ones. When the first
// selected active entry is a formula slot ("Formula_n"), "Define Formula"
// opens the formula dialog (KQFormulas.h) on formula item n - 1 of the
// document, creating the items up to it. Each entry carries its catalogue
// position (ItemIdx).
//
// As the list's chooser (IKQColumnChooser) it fills both lists, runs
// modally and on OK hands back "Active Columns" in order and whether a
// formula was defined during this run. Main thread only.
#include "platform/gui/Forms.h"
#include "views/KQMeasListSeams.h"

class QLabel;
class QListWidget;
class QPushButton;
class TLangComponent;
class TMQXML;

class TDualListDlg : public TForm, public IKQColumnChooser {
    Q_OBJECT
public:
    explicit TDualListDlg(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TDualListDlg"); }

    QLabel* SrcLabel;
    QLabel* DstLabel;
    QLabel* lbFormulaTitle;
    QListWidget* SrcList;
    QListWidget* DstList;
    QPushButton* IncludeBtn;
    QPushButton* ExcludeBtn;
    QPushButton* IncAllBtn;
    QPushButton* ExAllBtn;
    QPushButton* bnUp;
    QPushButton* bnDown;
    QPushButton* bnOk;
    QPushButton* bnCancel;
    QPushButton* bnDefine;
    TLangComponent* LM;

    // A formula was defined through the dialog since it was last run.
    bool IsModified = false;
    // The document whose formula items the slots name (nullptr: the active one).
    void SetDocument(TMQXML* Document) { FDocument = Document; }
    TMQXML* Document() const;

    // Appends an entry with its catalogue position.
    static void AddItem(QListWidget* List, const QString& Title, int Idx);
    // The catalogue position of an entry.
    static int ItemIdx(const QListWidget* List, int Index);

    // Index of the first selected entry, -1 when none.
    int GetFirstSelection(const QListWidget* List) const;
    // Focuses the list and selects the entry at Index (-1 the first, past
    // the end the last), then SetButtons.
    void SetItem(QListWidget* List, int Index);
    // Moves every selected entry of List to the end of Items, walking from the
    // last entry to the first (they arrive in reverse order).
    void MoveSelected(QListWidget* List, QListWidget* Items);
    // Enables the buttons and shows the formula caption of the selection.
    void SetButtons();
    // The formula slot of the first selected active entry: the item index to
    // edit (n - 1 for "Formula_n" when the document has n items, n when it has
    // fewer), -1 when the entry is no slot. Description: "Title Formula, [Unit]"
    // of an existing item, else empty.
    int FormulaSlot(QString* Description = nullptr) const;

    void IncludeBtnClick();
    void ExcludeBtnClick();
    void IncAllBtnClick();
    void ExAllBtnClick();
    void bnUpClick() { MoveCurrent(-1); }
    void bnDownClick() { MoveCurrent(1); }
    void bnDefineClick();

    // IKQColumnChooser
    bool Execute(std::vector<TKQColumnChoice>& Active, std::vector<TKQColumnChoice>& Source,
                 bool& FormulaDefined) override;

private:
    // Moves the current active entry By places, while an entry is selected
    // and the place is inside the list.
    void MoveCurrent(int By);
    TMQXML* FDocument = nullptr;
};
