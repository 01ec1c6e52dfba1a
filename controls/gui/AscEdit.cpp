/*
 * Couples a line edit to a stored history of earlier inputs, offered through a popup list or, on
 * touch screens, through a modal keyboard. Focus in takes a snapshot of the text, each text change
 * looks up a completion, and focus out applies the insert mode and reports a change against the
 * snapshot. The history is created at a showing once a section name is known, the popup on first
 * need. While the popup has the focus the field counts as still entered, so the focus handlers
 * test PopupHasFocus first.
 */
#include "controls/gui/AscEdit.h"

#include "controls/gui/AscInput.h"
#include "controls/gui/ControlActions.h"
#include "core/ControlGlobals.h"
#include "core/Format.h"
#include "core/MQConsts.h"
#include "core/StrTools.h"
#include "core/gui/WinToolsGui.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QVBoxLayout>

// ---- TSelectionListForm -----------------------------------------------------------

TSelectionListForm::TSelectionListForm(TComponent* AOwner, QWidget* Parent)
    : QWidget(Parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), TComponent(AOwner)
{
    setObjectName(QStringLiteral("SelectionListForm"));
    // The popup appears while the user types, so showing it must not take the activation away from
    // the edit.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setGeometry(10, 10, 100, 100);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lbSelect = new QListWidget(this);
    lbSelect->setObjectName(QStringLiteral("lbSelect"));
    lbSelect->setFrameStyle(QFrame::StyledPanel | QFrame::Plain);  // the soft bevel
    lay->addWidget(lbSelect);
    hide();
}

void TSelectionListForm::SetLines(const QStringList& L)
{
    // Lines and the widget are replaced together because one index is used for both. Clearing
    // drops the current row, so callers select it afterwards.
    Lines = L;
    lbSelect->clear();
    lbSelect->addItems(L);
}

// ---- TAscEdit ------------------------------------------------------------------------

namespace {
// Shared by every edit: the completion's own change notifications are
// ignored while it runs, and the selection start after the last completion.
bool g_completionBusy = false;
int g_keptCaret = -1;
}  // namespace

TAscEdit::TAscEdit(TComponent* AOwner, QWidget* Parent)
    : QLineEdit(Parent), TComponent(AOwner), FSelf(this, [this](TMessage& m) { WndProc(m); })
{
    connect(this, &QLineEdit::textChanged, this, [this] { EditChange(); });
    UseSharedEditMenu(this);
}

TAscEdit::~TAscEdit() = default;

void TAscEdit::CreateParams()
{
    // Without an owner the section stays empty and no history is created. imAutoInsert is set only
    // along with a derived name, so a field whose section was set beforehand is not switched to
    // it.
    if (SectionName.isEmpty()) {
        TComponent* o = Owner();
        SectionName = o ? o->Name() + QLatin1Char('.') + Name() : QString();
        SetInsertMode(imAutoInsert);
    }
    if (!SectionName.isEmpty() && !FSelectList) {
        FSelectList = std::make_unique<TSelectList>(SectionName, 1000);
        FSelectList->Load(FInsertMode);
    }
}

void TAscEdit::showEvent(QShowEvent* e)
{
    QLineEdit::showEvent(e);
    CreateParams();
}

void TAscEdit::SetInsertMode(TInsertMode Value)
{
    FInsertMode = Value;
    if (FSelectList)
        FSelectList->Store(FInsertMode);
}

void TAscEdit::SetPasswordChar(QChar Value)
{
    FPasswordChar = Value;
    setEchoMode(Value.isNull() ? QLineEdit::Normal : QLineEdit::Password);
}

void TAscEdit::WndProc(TMessage& Msg)
{
    if (Msg.Msg != wm_AskInsert)
        return;
    if (FSelectList && !HasPassword()) {
        if (AskYesNo(Format(SAddToList, text())) == mrYes) {
            FSelectList->AddToList(text());
            FSelectList->Store(FInsertMode);
        }
        // Set after either answer, so EditExit does not post the question again until the flag is
        // reset, as EditChange does after typing.
        IsAsked = true;
    }
}

// ---- Popup ----------------------------------------------------------------------------

void TAscEdit::PrepareSelectFrm()
{
    // Created once and only while input lists are on, so callers that can run with lists off test
    // FSelectFrm again. The edit is its Qt parent and deletes it.
    if (!FSelectFrm && UseInputLists) {
        auto* f = new TSelectionListForm(Owner(), this);
        FSelectFrm = f;
        f->resize(width(), f->height());
        FillPopup();
        // Keys and focus changes arrive at the list widget but mouse events at its viewport, so
        // both need the filter.
        f->lbSelect->installEventFilter(this);
        f->lbSelect->viewport()->installEventFilter(this);
        connect(f->lbSelect, &QListWidget::itemClicked, this, [this] {
            PrepareSelectFrm();
            if (FSelectFrm && FSelectFrm->lbSelect->currentItem())
                setText(FSelectFrm->lbSelect->currentItem()->text());
        });
    }
    if (FSelectFrm) {
        // One row more than there are entries, held between 3 and 8: no entries give 3 rows, 5
        // give 6 and 20 give 8. A row is taken as high as the field.
        const int rows = std::max(3, std::min(8, int(FSelectFrm->Lines.size()) + 1));
        FSelectFrm->resize(width(), rows * height());
        FSelectFrm->move(mapToGlobal(QPoint(0, height())) - QPoint(1, 1));
    }
}

void TAscEdit::FillPopup(bool)
{
    if (!FSelectFrm || !FSelectList)
        return;
    QStringList lines = FSelectFrm->Lines;
    const int p = FSelectList->FillList(lines, text());
    if (FSelectList->LastFillChanged || FSelectFrm->lbSelect->count() != lines.size())
        FSelectFrm->SetLines(lines);
    if (p >= 0 && p < FSelectFrm->lbSelect->count())
        FSelectFrm->lbSelect->setCurrentRow(p);
}

void TAscEdit::ShowPopupIfAllowed()
{
    if (!FSelectFrm)
        return;
    if (!FSelectFrm->Lines.isEmpty() && FInsertMode != imNoSelList) {
        PrepareSelectFrm();
        FSelectFrm->show();
    } else {
        FSelectFrm->hide();
    }
}

void TAscEdit::HidePopup()
{
    if (FSelectFrm)
        FSelectFrm->hide();
}

bool TAscEdit::PopupHasFocus() const
{
    return FSelectFrm && FSelectFrm->isVisible() && FSelectFrm->isActiveWindow();
}

// ---- Handlers -------------------------------------------------------------------------

void TAscEdit::EditEnter()
{
    QString hint = toolTip();
    if (!TouchScreenInput) {
        if (!hint.contains(SAddInfo))
            setToolTip(hint + SAddInfo);
    } else if (!SAddInfo.isEmpty() && hint.contains(SAddInfo)) {
        // Cuts the hint where the added text begins. The empty check in the condition matters: an
        // empty string is found at index 0, and the cut would then erase the whole hint.
        setToolTip(hint.left(hint.indexOf(SAddInfo)));
    }
    SaveText = text();
    // The check marks of the shared edit menu follow with that menu.
    if (OnEnter)
        OnEnter(this);
}

void TAscEdit::EditChange()
{
    // The focus test drops texts set while the user is elsewhere, and the busy flag drops the
    // nested call that setText below causes.
    if (!UseInputLists || !hasFocus() || !FSelectList || TouchScreenInput || g_completionBusy)
        return;
    g_completionBusy = true;
    PrepareSelectFrm();
    const QString t = text();
    QStringList& lines = FSelectFrm->Lines;
    QStringList copy = lines;
    const int p = FSelectList->FillList(copy, t);
    if (FSelectList->LastFillChanged || FSelectFrm->lbSelect->count() != copy.size())
        FSelectFrm->SetLines(copy);
    const QString d = p >= 0 && p < lines.size() ? lines[p] : QString();
    if (t == d || t.isEmpty() || !UpperCaseEx(d).startsWith(UpperCaseEx(t))) {
        HidePopup();
    } else {
        FSelectFrm->lbSelect->setCurrentRow(p);
        // Typing "ab" with "abcd" in the list fills in "abcd", selects "cd" and keeps 2. Deleting
        // that tail leaves "ab" with the caret at 2, equal to the kept value, so the text is not
        // filled in again and the deletion holds. Typing "c" instead moves the caret to 3 and
        // completes anew.
        const int selStart = hasSelectedText() ? selectionStart() : cursorPosition();
        if (selStart != g_keptCaret)
            setText(d);
        setSelection(int(t.size()), int(d.size()));
        g_keptCaret = int(t.size());
        if (!HasPassword())
            ShowPopupIfAllowed();
        else
            HidePopup();
        setFocus();
    }
    IsAsked = false;
    g_completionBusy = false;
}

void TAscEdit::EditKeyUp(TComponent* Sender, int Key, Qt::KeyboardModifiers Shift)
{
    const bool enter = Key == Qt::Key_Return || Key == Qt::Key_Enter;
    bool left = false;
    if (!UseInputLists && enter) {
        EditExit(Sender);
        left = true;
    }
    PrepareSelectFrm();
    if (hasFocus()) {
        if (enter || Key == Qt::Key_Tab) {
            if (FSelectFrm && FSelectFrm->lbSelect->currentItem() && PopupHasFocus())
                setText(FSelectFrm->lbSelect->currentItem()->text());
            else if (!left)  // Enter with input lists off leaves once
                EditExit(Sender);
        } else if (Key == Qt::Key_Escape) {
            HidePopup();
        } else if (Key == Qt::Key_Down) {
            if (FSelectFrm) {
                FillPopup();
                ShowPopupIfAllowed();
                // Moving the focus into the popup takes it from the edit; FNoExit keeps
                // focusOutEvent from treating that as leaving the field.
                FNoExit = true;
                if (FSelectFrm->isVisible()) {
                    FSelectFrm->activateWindow();
                    FSelectFrm->lbSelect->setFocus();
                }
                FNoExit = false;
                IsAsked = false;
            }
        }
    } else if (enter) {
        if (FSelectFrm) {
            // Enter in the popup list. The item's text is taken first, because SetLines deletes
            // the items.
            QListWidgetItem* it = FSelectFrm->lbSelect->currentItem();
            if (it && PopupHasFocus())
                setText(it->text());
            else
                EditExit(Sender);
            IsAsked = false;
            FSelectFrm->SetLines({});
            HidePopup();
            window()->activateWindow();
            setFocus();
        }
    } else if (Key == Qt::Key_Escape) {
        HidePopup();
    }
    int k = 0;
    if (OnKeyUp)
        OnKeyUp(Sender, k, Shift);
}

void TAscEdit::EditExit(TComponent* Sender)
{
    if (UseInputLists) {
        PrepareSelectFrm();
        if (FSelectList) {
            const QString t = text();
            switch (FInsertMode) {
            case imAutoInsert:
                if (!HasPassword())
                    FSelectList->AddToList(t);
                FSelectList->Store(FInsertMode);
                break;
            case imAskBeforeInsert:
                // Only a new, non-empty text that was not yet asked about is worth a question;
                // WndProc puts it when the message arrives.
                if (!IsAsked && !HasPassword() && !t.isEmpty() && FSelectList->IndexOf(t) < 0)
                    FSelf.Post(wm_AskInsert, 0, 0);
                break;
            case imOnlyListEntries:
                if (!t.isEmpty() && FSelectList->IndexOf(t) < 0) {
                    MessageDlg(SErrOnlyListValues, mtInformation, mbOK);
                    // Cleared before the comparison below, so OnChange handlers find the field
                    // empty and not the rejected text.
                    clear();
                }
                break;
            default:
                break;
            }
        }
        if (!PopupHasFocus())
            HidePopup();
    }
    // Outer blanks do not count as a change: "A1 " after "A1" stays silent.
    if (OnChange && text().trimmed() != SaveText.trimmed())
        OnChange(Sender);
    if (OnExit)
        OnExit(Sender);
}

void TAscEdit::EditDblClick()
{
    PrepareSelectFrm();
    if (UseInputLists && FSelectFrm) {
        FillPopup();
        ShowPopupIfAllowed();
    }
    if (OnDblClick)
        OnDblClick(this);
}

void TAscEdit::Click()
{
    if (TouchScreenInput && isEnabled()) {
        CreateParams();
        std::unique_ptr<TAscInputForm> f = TAscInputForm::CreateWithEdit(nullptr, this);
        f->SetPasswordChar(FPasswordChar);
        f->SetSectionName(SectionName);
        f->IsAsked = IsAsked;
        // The settings must be in place before ShowModal, as the form builds its history from
        // section and mode when first shown. A password wins over the rest; with input lists off
        // the list is suppressed.
        f->SetInsertMode(HasPassword() ? imNoInsert : UseInputLists ? FInsertMode : imNoSelList);
        if (f->ShowModal() == mrOk) {
            IsAsked = f->IsAsked;
            // The form has stored its own copy of the history under the same section, so this one
            // is read again.
            if (FSelectList)
                FSelectList->Load(FInsertMode);
            setText(f->GetText());
            if (OnChange)
                OnChange(this);
        }
        ModalResult = f->ModalResult();
    } else {
        HidePopup();
        ModalResult = mrOk;
    }
}

void TAscEdit::ClearSelectionEntry(const QString& AText)
{
    if (!FSelectList)
        return;
    const int i = FSelectList->IndexOf(AText);
    if (i >= 0 && AskYesNo(Format(SDeleteElement, AText)) == mrYes)
        FSelectList->Delete(i);
}

void TAscEdit::ClearSelectionList()
{
    if (FSelectList && AskYesNo(SDeleteListAll) == mrYes)
        FSelectList->Clear();
}

// ---- Platform events -------------------------------------------------------------------

void TAscEdit::focusInEvent(QFocusEvent* e)
{
    QLineEdit::focusInEvent(e);
    SharedEditFocused(this);
    // Coming back by window activation while the popup is active is no new entry, so SaveText
    // keeps the earlier text.
    if (e->reason() != Qt::ActiveWindowFocusReason || !PopupHasFocus())
        EditEnter();
}

void TAscEdit::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    // Passing the focus to the popup is not leaving; eventFilter calls EditExit when the list
    // loses it to something other than the edit.
    if (FNoExit || PopupHasFocus())
        return;
    EditExit(this);
}

void TAscEdit::keyReleaseEvent(QKeyEvent* e)
{
    QLineEdit::keyReleaseEvent(e);
    if (!e->isAutoRepeat())
        EditKeyUp(this, e->key(), e->modifiers());
}

void TAscEdit::mouseDoubleClickEvent(QMouseEvent* e)
{
    QLineEdit::mouseDoubleClickEvent(e);
    EditDblClick();
}

void TAscEdit::mousePressEvent(QMouseEvent* e)
{
    QLineEdit::mousePressEvent(e);
    FPressed = e->button() == Qt::LeftButton;
}

void TAscEdit::mouseReleaseEvent(QMouseEvent* e)
{
    QLineEdit::mouseReleaseEvent(e);
    // The second press of a double click arrives as a double-click event and leaves FPressed
    // false, so its release makes no Click, which would hide the popup EditDblClick has just
    // opened.
    const bool click = FPressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    FPressed = false;
    if (click)
        Click();
}

bool TAscEdit::eventFilter(QObject* o, QEvent* e)
{
    if (FSelectFrm && o == FSelectFrm->lbSelect) {
        if (e->type() == QEvent::KeyRelease) {
            auto* k = static_cast<QKeyEvent*>(e);
            EditKeyUp(FSelectFrm, k->key(), k->modifiers());
        } else if (e->type() == QEvent::FocusOut && !hasFocus()) {
            // The focus went from the popup to somewhere other than the edit, so the field is left
            // as a whole.
            EditExit(FSelectFrm);
        }
    } else if (FSelectFrm && o == FSelectFrm->lbSelect->viewport() && e->type() == QEvent::MouseButtonRelease) {
        // The filter sees the release before the list does; it is passed on, so itemClicked can
        // still deliver the text.
        HidePopup();
    }
    return QLineEdit::eventFilter(o, e);
}

// ---- TAscMemo -------------------------------------------------------------------------

TAscMemo::TAscMemo(TComponent* AOwner, QWidget* Parent) : QPlainTextEdit(Parent), TComponent(AOwner) {}

void TAscMemo::Click()
{
    if (!TouchScreenInput)
        return;
    // The factory recognises a plain text edit and opens the form multi-line, where no history is
    // kept.
    std::unique_ptr<TAscInputForm> f = TAscInputForm::CreateWithEdit(nullptr, this);
    if (f->ShowModal() == mrOk)
        setPlainText(f->GetText());
    ModalResult = f->ModalResult();
}

void TAscMemo::mousePressEvent(QMouseEvent* e)
{
    QPlainTextEdit::mousePressEvent(e);
    FPressed = e->button() == Qt::LeftButton;
}

void TAscMemo::mouseReleaseEvent(QMouseEvent* e)
{
    QPlainTextEdit::mouseReleaseEvent(e);
    const bool click = FPressed && e->button() == Qt::LeftButton;
    FPressed = false;
    if (click)
        Click();
}
