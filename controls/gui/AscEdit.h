#pragma once
// TAscEdit: the single-line text field of the forms (sample identifiers,
// operator and job names, addresses) with a per-field input history
// (TSelectList, one section of InputListFile per field).
//  - Desktop (TouchScreenInput false): while typing, a popup list under the
//    field shows the sorted history and the entry at the typed text's place
//    is filled in, its untyped tail selected, when it begins with the typed
//    text; leaving the field acts on the history by InsertMode.
//  - Touch: a click opens the on-screen keyboard (TAscInputForm) modally.
// TAscMemo is the multi-line counterpart without history.
//
// A field with a password character never adds its text to a history, in
// any insert mode; its keyboard opens in imNoInsert. Enter with input lists
// off runs the leave handling once. The Delete key removes what the edit's
// own handling removes (the selection, else one character). Main thread only.
#include "controls/ControlMessages.h"
#include "controls/ControlTypes.h"
#include "controls/SelectList.h"
#include "platform/Component.h"
#include "platform/Events.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QListWidget;

// procedure (Sender; var Key; Shift)
using TKeyEvent = std::function<void(TComponent* Sender, int& Key, Qt::KeyboardModifiers Shift)>;

// The completion popup: a frameless stay-on-top window holding one list.
class TSelectionListForm : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TSelectionListForm(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TSelectionListForm"); }
    QListWidget* lbSelect = nullptr;
    QStringList Lines;  // what lbSelect shows
    void SetLines(const QStringList& L);
};

class TAscEdit : public QLineEdit, public TComponent {
    Q_OBJECT
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(QString Text READ Text WRITE SetText)
public:
    explicit TAscEdit(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TAscEdit() override;
    QString ClassName() const override { return QStringLiteral("TAscEdit"); }

    QString SectionName;
    TInsertMode InsertMode() const { return FInsertMode; }
    // Stores the history with the new mode when a history exists.
    void SetInsertMode(TInsertMode Value);
    QChar PasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(QChar Value);
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool Value) { setReadOnly(Value); }
    QString Hint() const { return toolTip(); }
    void SetHint(const QString& Value) { setToolTip(Value); }
    QString Text() const { return text(); }
    void SetText(const QString& Value) { setText(Value); }

    // The window's creation: derives the section (Owner.Name + "." + Name)
    // when none is set and loads the history once. Run at the first showing.
    void CreateParams();
    // Touch: the keyboard; desktop: hides the popup.
    void Click();
    void ClearSelectionEntry(const QString& AText);
    void ClearSelectionList();

    TSelectList* SelectList() const { return FSelectList.get(); }
    TSelectionListForm* SelectFrm() const { return FSelectFrm; }
    bool IsAsked = false;
    QString SaveText;
    int ModalResult = 1;

    TNotifyEvent OnChange, OnEnter, OnExit, OnDblClick;
    TKeyEvent OnKeyUp;

    // The handlers bound to the platform events (public for the popup list).
    void EditEnter();
    void EditChange();
    void EditKeyUp(TComponent* Sender, int Key, Qt::KeyboardModifiers Shift);
    void EditExit(TComponent* Sender);
    void EditDblClick();
    void PrepareSelectFrm();

protected:
    void showEvent(QShowEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void WndProc(TMessage& Msg);
    void HidePopup();
    void FillPopup(bool SelectOnly = false);
    void ShowPopupIfAllowed();
    bool PopupHasFocus() const;
    bool HasPassword() const { return !FPasswordChar.isNull(); }

    TInsertMode FInsertMode = imAutoInsert;
    QChar FPasswordChar;
    std::unique_ptr<TSelectList> FSelectList;
    QPointer<TSelectionListForm> FSelectFrm;
    bool FNoExit = false;
    bool FPressed = false;
    TSelfMessages FSelf;
};

class TAscMemo : public QPlainTextEdit, public TComponent {
    Q_OBJECT
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
    explicit TAscMemo(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TAscMemo"); }
    QString Hint() const { return toolTip(); }
    void SetHint(const QString& Value) { setToolTip(Value); }
    // Touch: the keyboard in its multi-line mode.
    void Click();
    int ModalResult = 1;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool FPressed = false;
};
