#pragma once
// TAscInputForm: the modal on-screen keyboard (771 x 533) with which a
// touch-screen user enters text. Single-line, it edits a copy of a field's
// text in edText and offers the field's input history (the list under the
// edit, the history keys, the insert-mode menu); multi-line, it edits a copy
// of a memo's text in edMemo, without history.
//
// The character keys do not insert characters themselves: they synthesize
// key strokes (SendKeyStroke) that reach the focused editor like typing; a
// character that the US layout types only with a modifier is appended at the
// end of the text instead. Caps and Shift are latches: Caps until pressed
// again, Shift for one key. The keys are TPanelButton; their symbols are
// drawn by the program.
//
// A field with a password character never takes its text into the history:
// neither OK nor Return nor "Add Entry" add it, and the list stays hidden.
// Return adds to the history by the same insert-mode rules as OK.
#include "controls/ControlTypes.h"
#include "controls/SelectList.h"
#include "controls/gui/PanelButton.h"
#include "platform/gui/Forms.h"

#include <QChar>
#include <QPointer>

#include <array>
#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

using TNumTable = std::array<QChar, 40>;

class TAscInputForm : public TForm {
    Q_OBJECT
public:
    // The free-standing multi-line keyboard on its own memo ("Create").
    explicit TAscInputForm(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    // The keyboard of a field: a single-line edit (QLineEdit) or a memo
    // (QPlainTextEdit); it is placed on the field's main window.
    static std::unique_ptr<TAscInputForm> CreateWithEdit(TComponent* AOwner, QWidget* AEdit);
    static std::unique_ptr<TAscInputForm> CreateWithCombo(TComponent* AOwner, QComboBox* ACombo);
    ~TAscInputForm() override;
    QString ClassName() const override { return QStringLiteral("TAscInputForm"); }

    void AssignTEdit(QLineEdit* AEdit);
    void AssignTCombo(QComboBox* ACombo);
    void AssignTMemo(QPlainTextEdit* AMemo);
    void AssignString(const QString& AString, bool MultiLine);
    // The active editor's text.
    QString GetText() const;
    QString GetSectionName() const;

    QChar PasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(QChar Value);
    QString SectionName() const { return FSectionName; }
    void SetSectionName(const QString& Value) { FSectionName = Value; }
    TInsertMode InsertMode() const { return FInsertMode; }
    void SetInsertMode(TInsertMode Value);
    bool IsAsked = false;

    // The character of a key with Tag t (1..20) in the current latch state.
    QChar KeyChar(int Tag) const;
    bool CapsOn() const { return FCapsOn; }
    bool ShiftOn() const { return FShiftOn; }
    TSelectList* SelectList() const { return FSelectList.get(); }
    bool MultiLine() const;

    // The parts, for the operator's clicks in tests.
    TPanelButton* Key(const QString& Name) const;
    QLineEdit* edText = nullptr;
    QPlainTextEdit* edMemo = nullptr;
    QListWidget* lbSelect = nullptr;
    QFrame* pnHelp = nullptr;
    QLabel* lbHelp = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    TAscInputForm(TComponent* AOwner, QWidget* Parent, int);  // the design only
    TPanelButton* AddKey(const QString& Name, const QString& Caption, int X, int Y, int W = 50, int H = 50,
                         int FontPx = 21);
    void Build();
    void InitNumTable();
    void UpdateKeyCaptions();
    void SetToggleLook(TPanelButton* Key, bool On);
    void UpdateEntryButtons();
    void ShowListIfAllowed();
    bool HistoryAllowed() const { return FPasswordChar.isNull(); }
    QWidget* ActEdit() const;
    void FocusActEdit();
    bool HasSelection() const;
    void DeleteSelection();
    void AppendChar(QChar C);
    void SendChar(QChar C);

    void OnKeyClick(TPanelButton* Sender);
    void LatchClick(TPanelButton* Sender);
    void SendKeyDown(int QtKey);
    void TextChanged();
    void ListClick(int Row);
    void EntriesClick();
    void InsertModeChosen();
    void SpecialCharChosen();
    void OkClick();
    void FormKeyDown(int Key);
    void AddByInsertMode();
    void StoreHistory();

    QFrame* pnMemo = nullptr;
    QString FSectionName;
    TInsertMode FInsertMode = imNoInsert;
    QChar FPasswordChar;
    bool FCapsOn = false, FShiftOn = false;
    TNumTable NumTable{};
    std::unique_ptr<TSelectList> FSelectList;
    QString CopySave;
    QStringList FListLines;
    std::vector<TPanelButton*> FKeys;
    bool FShowing = false;
};
