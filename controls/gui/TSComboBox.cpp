/*
 * Implements a touch combo box whose list is a separate widget created on the form for one opening
 * and discarded at the close. A click on the panel or the edit reaches ComboClick, which opens the
 * text keyboard or the list; the drop button goes straight to DropDownClick, which toggles.
 * CloseUp takes the selected row into the edit and the index, while ListGone discards the list
 * without a choice when the focus leaves it. FListBox tells both paths whether a list is still
 * open, so it is cleared before the list is hidden.
 */
#include "controls/gui/TSComboBox.h"

#include "controls/gui/AscInput.h"
#include "controls/gui/PanelButton.h"
#include "core/ControlGlobals.h"
#include "core/gui/MQRVBases.h"
#include "platform/gui/Canvas.h"
#include "platform/gui/Screen.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>

// ---- TFrListBox ------------------------------------------------------------------

TFrListBox::TFrListBox(TTSComboBox* ACombo, QWidget* Parent) : QListWidget(Parent), TComponent(ACombo), FCombo(ACombo)
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
}

void TFrListBox::focusOutEvent(QFocusEvent* e)
{
    QListWidget::focusOutEvent(e);
    // Hiding the list in CloseUp can also take its focus away. By then FListBox is null, so this
    // test fails and the list is not dismissed a second time.
    if (FCombo && FCombo->FListBox == this)
        FCombo->ListGone();
}

// ---- TTSComboBox -----------------------------------------------------------------

TTSComboBox::TTSComboBox(TComponent* AOwner, QWidget* Parent) : QFrame(Parent), TComponent(AOwner)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(clCaptionText));
    setPalette(pal);
    FEdit = new QLineEdit(this);
    FEdit->setObjectName(QStringLiteral("Edit"));
    FEdit->setFrame(false);
    FEdit->setText(Name());
    FEdit->installEventFilter(this);
    FButton = new TPanelButton(nullptr, this);
    FButton->setObjectName(QStringLiteral("DropButton"));
    FButton->SetLayout(blGlyphTop);
    FButton->setFocusPolicy(Qt::NoFocus);
    if (MQRVBase)
        FButton->SetImageList(ThemesEnabled() ? MQRVBase->im32x32XP : MQRVBase->im32x32_2K);
    SetupStates(FButton, {MakeStateLine(QString(), 16)}, 0, 0, 0);
    FButton->OnClick = [this](TComponent* s) { DropDownClick(s); };
    setGeometry(10, 10, 150, FEdit->sizeHint().height() + 6);
    // A hidden widget gets its resize event when it is first shown, so the children are placed
    // here once by hand.
    ArrangeControls();
}

TTSComboBox::~TTSComboBox()
{
    // The list's parent widget is the form, not the combo, so Qt's child deletion would leave it
    // alive with a dangling FCombo.
    if (FListBox)
        delete FListBox.data();
}

QString TTSComboBox::Caption() const { return FEdit->text(); }

void TTSComboBox::SetCaption(const QString& Value)
{
    FEdit->setText(Value);
    ArrangeControls();
    update();
}

void TTSComboBox::ArrangeControls()
{
    const int b = BevelWidth();
    const int eh = FEdit->fontMetrics().height();
    // With width 150 and a bevel of 1 the button starts at 109, and the edit runs from 2 for 106
    // pixels, which leaves a gap of one pixel before the button.
    FButton->setGeometry(width() - 40 - b, b, 40, height() - 2 * b);
    const int left = b + 1;
    FEdit->setGeometry(left, (height() - eh - b + 1) / 2, FButton->x() - left - 1, eh);
    QPalette p = FEdit->palette();
    p.setColor(QPalette::Base, palette().color(QPalette::Window));
    FEdit->setPalette(p);
}

void TTSComboBox::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    ArrangeControls();
}

void TTSComboBox::changeEvent(QEvent* e)
{
    QFrame::changeEvent(e);
    if (e->type() == QEvent::EnabledChange || e->type() == QEvent::FontChange)
        ArrangeControls();
}

void TTSComboBox::SetItemIndex(int Value)
{
    if (Value >= 0 && Value < FItems.size()) {
        FItemIndex = Value;
        FEdit->setText(FItems[Value]);
    } else {
        FItemIndex = -1;
        FEdit->clear();
    }
}

void TTSComboBox::SetDroppedDown(bool Value)
{
    if (Value)
        DropDownClick(this);
    else
        CloseUp(this);
}

QPoint TTSComboBox::ParentToFormPoint(QPoint P, QWidget* Form) const
{
    // Adds the position of each ancestor below Form. Form has to be an ancestor of the combo;
    // otherwise the walk also adds the position of the top window.
    for (QWidget* w = parentWidget(); w && w != Form; w = w->parentWidget())
        P += w->pos();
    return P;
}

void TTSComboBox::ComboClick(TComponent* Sender)
{
    if (TouchScreenInput && !DropDownList) {
        std::unique_ptr<TAscInputForm> f = TAscInputForm::CreateWithEdit(nullptr, FEdit);
        if (f->ShowModal() == mrOk) {
            const bool changed = f->GetText() != FEdit->text();
            FEdit->setText(f->GetText());
            // The sheet of text from the keyboard changes the edit alone; FItemIndex keeps its
            // value even when OnChange is called.
            if (changed && OnChange)
                OnChange(Sender);
        }
    }
    if (DropDownList)
        SetDroppedDown(true);
    if (OnClick)
        OnClick(Sender);
}

void TTSComboBox::DropDownClick(TComponent* Sender)
{
    if (FListBox || FDroppedDown) {
        CloseUp(Sender);
    } else {
        ArrangeControls();
        QWidget* form = QApplication::activeWindow();
        // The active window can be another one, such as a dialog that does not contain the combo;
        // the list then goes on the combo's own window.
        if (!form || !form->isAncestorOf(this))
            form = window();
        auto* list = new TFrListBox(this, form);
        list->hide();
        list->setFont(FEdit->font());
        list->addItems(FItems);
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setSizeHint(QSize(1, height()));
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        const int h = height();
        // One spare line is added and the height stops at nine lines: with h = 30, three items
        // give 120 pixels and eight or more give 270.
        const int listHeight = FItems.size() < 8 ? (int(FItems.size()) + 1) * h : 9 * h;
        QPoint p = ParentToFormPoint(QPoint(x(), y() + h), form);
        // Example: in a form 600 high, with the combo's bottom at 500 and a list of 270, 500 > 300
        // and 770 > 600, so the list's top moves to 500 - 270 - 6 = 224.
        if (p.y() > form->height() / 2 && p.y() + listHeight > form->height())
            p = ParentToFormPoint(QPoint(x(), y() + h - listHeight - 6), form);
        list->setGeometry(p.x(), p.y(), width(), listHeight);
        int sel = -1;
        for (int i = 0; i < FItems.size() && sel < 0; ++i)
            if (QString::compare(FItems[i], FEdit->text(), Qt::CaseInsensitive) == 0)
                sel = i;
        // The row is set before the signals are connected; otherwise this first selection would
        // raise itemSelectionChanged and close the list at once.
        list->setCurrentRow(sel);
        FListBox = list;
        // Clicking the row that is already selected changes no selection, so itemClicked is needed
        // as well.
        connect(list, &QListWidget::itemClicked, this, [this] { CloseUp(FListBox); });
        // A tap or a cursor key selects; the focus alone only moves the current row.
        connect(list, &QListWidget::itemSelectionChanged, this, [this] { CloseUp(FListBox); });
        list->show();
        list->raise();
        list->setFocus();
    }
    if (OnClick)
        OnClick(Sender);
    // Read after OnClick, because the handler may have closed the list.
    FDroppedDown = FListBox != nullptr;
}

void TTSComboBox::CloseUp(TComponent*)
{
    // With no row selected the edit keeps its text but the index becomes -1, which counts as a
    // change if it was not -1 before.
    if (TFrListBox* list = FListBox) {
        const QList<QListWidgetItem*> sel = list->selectedItems();
        const int row = sel.isEmpty() ? -1 : list->row(sel.first());
        if (row >= 0)
            FEdit->setText(list->item(row)->text());
        const int old = FItemIndex;
        FItemIndex = row;
        // Disconnecting first keeps later signals from calling CloseUp again. The list is freed
        // with deleteLater because this method may be running inside one of the list's own
        // signals.
        list->disconnect(this);
        FListBox = nullptr;
        list->hide();
        list->deleteLater();
        if (FItemIndex != old && OnChange)
            OnChange(this);
    }
    FDroppedDown = false;
}

// Dismissal by loss of focus: text and index stay as they were and OnChange is not called.
void TTSComboBox::ListGone()
{
    if (TFrListBox* list = FListBox) {
        list->disconnect(this);
        FListBox = nullptr;
        list->hide();
        list->deleteLater();
    }
    FDroppedDown = false;
}

void TTSComboBox::mousePressEvent(QMouseEvent* e)
{
    QFrame::mousePressEvent(e);
    FPressed = e->button() == Qt::LeftButton;
}

void TTSComboBox::mouseReleaseEvent(QMouseEvent* e)
{
    QFrame::mouseReleaseEvent(e);
    // A click needs both press and release of the left button on the panel, with the release still
    // inside it.
    if (FPressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        ComboClick(this);
    FPressed = false;
}

bool TTSComboBox::eventFilter(QObject* o, QEvent* e)
{
    if (o == FEdit && e->type() == QEvent::MouseButtonRelease) {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::LeftButton && FEdit->rect().contains(m->position().toPoint()))
            ComboClick(this);
    }
    // The release is passed on, so the edit still handles it itself.
    return QFrame::eventFilter(o, e);
}
