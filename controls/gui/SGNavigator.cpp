/*
 * Turns clicks, held presses and keys on a row of buttons into calls on one linked grid. A button
 * reports its press and click through the callbacks set in CreateButtons; the click and the Space
 * key both end in BtnClick, which calls BeforeAction, runs the grid operation, refreshes the
 * enabled states and then calls OnClick. Sizes go through Fit, which leaves the arithmetic to the
 * two free functions. The bar does not own the grid and drops its pointer in Notification when the
 * grid goes away. While the bar is loading, fitting waits for Loaded.
 */
#include "controls/gui/SGNavigator.h"

#include "core/MQConsts.h"
#include "core/gui/MQRVBases.h"
#include "core/gui/WinToolsGui.h"
#include "platform/Clipboard.h"
#include "platform/Dialogs.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

// ---- sizing ------------------------------------------------------------------------------------

void NavMinimumSize(int& W, int& H, int VisibleCount, QSize MinBtn, bool Aligned)
{
    // Counting at least one button keeps the division below valid when no button is visible.
    // Example with 6 buttons of at least 16 pixels: W = 100 stays 100 when aligned and becomes 96
    // otherwise; W = 50 is raised to 96 in both cases.
    const int count = std::max(1, VisibleCount);
    W = std::max(W, count * MinBtn.width());
    H = std::max(H, MinBtn.height());
    if (!Aligned)
        W = (W / count) * count;
}

std::array<QRect, SGNavButtonCount> NavFitButtons(int& W, int& H, TSGButtonSet Visible, QSize MinBtn,
                                                  bool Aligned, int& ButtonWidth)
{
    int visible = 0;
    for (int i = 0; i < SGNavButtonCount; ++i)
        visible += (Visible >> i) & 1u;
    // The minimum is applied before the division, so ButtonWidth is not below MinBtn's width. Not
    // aligned, W is already a multiple of count after this call and nothing remains to be spread.
    NavMinimumSize(W, H, visible, MinBtn, Aligned);
    const int count = std::max(1, visible);
    ButtonWidth = W / count;
    const int used = count * ButtonWidth;
    if (!Aligned)
        W = used;
    const int remain = W - used;
    // The leftover pixels are spread by an error counter that starts at half the count. Aligned,
    // with W = 100 and 6 visible buttons, ButtonWidth is 16 and remain is 4; t runs 3, 5, 1, 3, 5,
    // 1, 3, so the 1st, 3rd, 4th and 6th buttons get one extra pixel and the widths add up to 100.
    // As remain is less than count, one pixel per button is enough.
    int t = count / 2;
    int x = 0;
    std::array<QRect, SGNavButtonCount> out;
    for (int i = 0; i < SGNavButtonCount; ++i) {
        if ((Visible >> i) & 1u) {
            int extra = 0;
            if (remain != 0) {
                t -= remain;
                if (t < 0) {
                    t += count;
                    extra = 1;
                }
            }
            out[size_t(i)] = QRect(x, 0, ButtonWidth + extra, H);
            x += ButtonWidth + extra;
        } else {
            out[size_t(i)] = QRect(W + 1, 0, ButtonWidth, H);
        }
    }
    return out;
}

// ---- the buttons -------------------------------------------------------------------------------------

TSGNavButton::TSGNavButton(TSGNavigator* Navigator, TSGNavigateBtn Index)
    : QWidget(Navigator), FNavigator(Navigator), FIndex(Index)
{
    // A button does not take the focus itself; the bar holds it and FFocusedButton tells which
    // button carries the mark.
    setFocusPolicy(Qt::NoFocus);
}

// Draws face, edge, glyph and focus mark. The 32 x 16 image holds two glyphs side by side, the
// enabled one at x = 0 and the disabled one at x = 16. Glyph and mark move by one pixel while the
// button is down. Without MQRVBase the button is drawn without a glyph.
void TSGNavButton::paintEvent(QPaintEvent*)
{
    TCanvas c(this);
    TRect r = Bounds(0, 0, width(), height());
    c.Brush.Color = clBtnFace;
    c.FillRect(r);
    if (FDown)
        c.DrawEdge(r, EDGE_SUNKEN);
    else if (!Flat)
        c.DrawEdge(r, EDGE_RAISED);
    if (MQRVBase) {
        const QImage img = MQRVBase->Image32x16->Image(FIndex);
        if (!img.isNull()) {
            const QImage glyph = img.copy(isEnabled() ? 0 : 16, 0, 16, 16);
            const int off = FDown ? 1 : 0;
            c.Painter().drawImage((width() - 16) / 2 + off, (height() - 16) / 2 + off, glyph);
        }
    }
    if (FNavigator->hasFocus() && FNavigator->FocusedButton() == FIndex) {
        const int off = FDown ? 1 : 0;
        QPen dot(ToQColor(clWindowText), 1, Qt::DotLine);
        c.Painter().setPen(dot);
        c.Painter().setBrush(Qt::NoBrush);
        c.Painter().drawRect(3 + off, 3 + off, width() - 7, height() - 7);
    }
}

void TSGNavButton::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !isEnabled())
        return;
    FDown = true;
    update();
    if (OnMouseDown)
        OnMouseDown(this);
    if (NavStyle & nsAllowTimer) {
        if (!FTimer) {
            FTimer = new QTimer(this);
            connect(FTimer, &QTimer::timeout, this, [this] { RepeatTick(); });
        }
        // The interval is set again on each press because RepeatTick leaves it at 100 ms after an
        // earlier hold.
        FTimer->setInterval(400);
        FTimer->start();
    }
}

// Stops the repeat first, then clicks only if the left button is released over the enabled button,
// so dragging off cancels this click. It comes on top of the repeated ones: ticks at 400, 500 and
// 600 ms and a release at 650 ms give four clicks.
void TSGNavButton::mouseReleaseEvent(QMouseEvent* e)
{
    if (FTimer)
        FTimer->stop();
    if (!FDown)
        return;
    FDown = false;
    update();
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && isEnabled() && OnClick)
        OnClick(this);
}

void TSGNavButton::RepeatTick()
{
    if (FTimer)
        FTimer->setInterval(100);
    if (FDown && isEnabled() && OnClick) {
        try {
            OnClick(this);
        } catch (...) {
            // A failing click ends the repeat before the exception goes on; otherwise the same
            // error would come back every 100 ms while the button is held.
            if (FTimer)
                FTimer->stop();
            throw;
        }
    }
}

void TSGNavButton::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::EnabledChange) {
        if (!isEnabled()) {
            // A button can be disabled while it is held, for example by DataChanged when the
            // repeated step reaches the last row. Clearing FDown and stopping the timer ends the
            // repeat, and the later release then does nothing.
            FDown = false;
            if (FTimer)
                FTimer->stop();
        }
        update();
    }
    QWidget::changeEvent(e);
}

// ---- the bar --------------------------------------------------------------------------------------------

TSGNavigator::TSGNavigator(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    // The order matters: the buttons must exist before ApplyHints, Fit and ActiveChanged index
    // FButtons. Fit is called directly because Qt holds back the resize event of a hidden widget
    // until it is shown. With the 16 buttons visible by default, Fit widens the 241 pixels to 16 x
    // 16 = 256.
    CreateMQRVBase();
    setFocusPolicy(Qt::NoFocus);  // TabStop false
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    CreateButtons();
    ApplyHints();
    resize(241, 25);
    Fit();
    ActiveChanged();
}

TSGNavigator::~TSGNavigator()
{
    // The grid can outlive the bar, so the bar withdraws its notification and the grid does not
    // call a destroyed object.
    if (FDataLink)
        FDataLink->RemoveFreeNotification(this);
    FDataLink = nullptr;
}

void TSGNavigator::CreateButtons()
{
    // The buttons are child widgets, so Qt deletes them with the bar. The geometry set here is
    // provisional until Fit runs. The style flag gives only the two single row steps a repeat
    // timer.
    for (int i = 0; i < SGNavButtonCount; ++i) {
        auto* b = new TSGNavButton(this, TSGNavigateBtn(i));
        b->Flat = FFlat;
        b->setVisible((FVisibleButtons >> i) & 1u);
        b->setGeometry(16 * i, 0, 16, 16);
        b->OnClick = [this](TSGNavButton* s) { BtnClick(s->Index()); };
        b->OnMouseDown = [this](TSGNavButton* s) { ButtonMouseDown(s); };
        if (i == nbPrior || i == nbNext)
            b->NavStyle |= nsAllowTimer;
        FButtons[size_t(i)] = b;
    }
}

void TSGNavigator::ApplyHints()
{
    // The default texts stand in the order of TSGNavigateBtn, because the index is the button
    // number; a new button needs its text at the same place. A custom hint replaces the default
    // only where it is present and not empty, so a short list is allowed.
    if (FDefHints.isEmpty())
        FDefHints = {SFirstRecord, SPriorRecord, SNextRecord, SLastRecord, SInsertRecord, SDeleteRecord,
                     SLoadCSV, SSaveCSV, SCopyRow, SPasteRow, SAddCol, SDelCol, SIncFixedCol,
                     SDecFixedCol, SIncFixedRow, SDecFixedRow, SAdjustWidth, SDefineColumns};
    for (int i = 0; i < SGNavButtonCount; ++i) {
        QString hint = FDefHints[i];
        if (i < FHints.size() && !FHints[i].isEmpty())
            hint = FHints[i];
        FButtons[size_t(i)]->setToolTip(hint);
    }
}

void TSGNavigator::SetHints(const QStringList& Value)
{
    // A list equal to the defaults is stored as an empty one, so Hints returns only texts that
    // differ from them.
    FHints = Value.join(QStringLiteral("\r\n")) == FDefHints.join(QStringLiteral("\r\n")) ? QStringList() : Value;
    ApplyHints();
}

void TSGNavigator::SetDataSource(TFStringGrid* Grid)
{
    // The old grid is released before the new one is registered, so the bar is notified by the
    // grid it currently shows. A null Grid unlinks the bar.
    if (FDataLink)
        FDataLink->RemoveFreeNotification(this);
    FDataLink = Grid;
    if (FDataLink)
        FDataLink->FreeNotification(this);
    if (!Loading())
        ActiveChanged();
}

void TSGNavigator::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // The cast brings the grid pointer to its TComponent base, so that both sides compare the same
    // base address. After the pointer is dropped, ActiveChanged switches off the row buttons.
    if (Operation == opRemove && FDataLink && AComponent == static_cast<TComponent*>(FDataLink)) {
        FDataLink = nullptr;
        ActiveChanged();
    }
}

void TSGNavigator::SetVisibleButtons(TSGButtonSet Value)
{
    FVisibleButtons = Value;
    for (int i = 0; i < SGNavButtonCount; ++i)
        FButtons[size_t(i)]->setVisible((Value >> i) & 1u);
    // The bar may change its width here. Not aligned, going from 16 to 5 visible buttons at 256
    // pixels gives 256 / 5 = 51 per button and a bar of 255.
    Fit();
    update();
}

void TSGNavigator::SetFlat(bool Value)
{
    FFlat = Value;
    for (TSGNavButton* b : FButtons) {
        b->Flat = Value;
        b->update();
    }
}

// FFitting stops the recursion: resize below raises resizeEvent, which calls Fit again.
// NavFitButtons may change w and h, so the bar is resized before the buttons are placed.
void TSGNavigator::Fit()
{
    if (Loading() || FFitting)
        return;
    FFitting = true;
    int w = width(), h = height();
    const auto rects = NavFitButtons(w, h, FVisibleButtons, FMinBtnSize, Aligned, FButtonWidth);
    if (w != width() || h != height())
        resize(w, h);
    for (int i = 0; i < SGNavButtonCount; ++i)
        FButtons[size_t(i)]->setGeometry(rects[size_t(i)]);
    FFitting = false;
}

void TSGNavigator::resizeEvent(QResizeEvent*) { Fit(); }

void TSGNavigator::Loaded()
{
    Fit();
    ApplyHints();
    ActiveChanged();
}

void TSGNavigator::paintEvent(QPaintEvent*)
{
    // The whole area must be filled, since WA_OpaquePaintEvent tells Qt not to clear it first.
    QPainter p(this);
    p.fillRect(rect(), ToQColor(clBtnFace));
}

// ---- enabling -------------------------------------------------------------------------------------------

void TSGNavigator::DataChanged()
{
    // Row 1 counts as the first data row and RowCount - 1 as the last. With 5 rows, row 1 allows
    // only the steps down and row 4 only the steps up. Deleting needs more than 2 rows, so row 0
    // and one data row stay. Paste wants clipboard text with at least one line break.
    const bool e = isEnabled();
    TFStringGrid* g = FDataLink;
    const bool up = e && g && g->Row() != 1;
    const bool down = e && g && g->Row() != g->RowCount() - 1;
    FButtons[nbFirst]->setEnabled(up);
    FButtons[nbPrior]->setEnabled(up);
    FButtons[nbNext]->setEnabled(down);
    FButtons[nbLast]->setEnabled(down);
    FButtons[nbDelete]->setEnabled(g && g->RowCount() > 2);
    FButtons[nbLoad]->setEnabled(true);
    FButtons[nbSave]->setEnabled(true);
    FButtons[nbCopy]->setEnabled(g && (g->Options() & goRangeSelect));
    FButtons[nbPaste]->setEnabled(ClipboardHasText() && ClipboardText().contains(QLatin1Char('\n')));
}

void TSGNavigator::EditingChanged()
{
    // ActiveChanged calls this after DataChanged, so its answer for the buttons listed here is the
    // one that stands until the next DataChanged.
    const bool on = isEnabled() && FDataLink && FDataLink->isEnabled();
    for (TSGNavigateBtn b : {nbInsert, nbCopy, nbPaste, nbLoad, nbSave})
        FButtons[b]->setEnabled(on);
}

void TSGNavigator::ActiveChanged()
{
    // Buttons switched off one by one stay off in Qt when their parent is enabled again, so the
    // other path must switch them on itself: the loop handles nbAddCol to nbDefColums, and the two
    // calls after it handle the first ten.
    if (!isEnabled()) {
        for (TSGNavButton* b : FButtons)
            b->setEnabled(false);
        return;
    }
    // Enabled again: the column and width buttons come back too.
    for (int i = nbAddCol; i <= nbDefColums; ++i)
        FButtons[size_t(i)]->setEnabled(true);
    DataChanged();
    EditingChanged();
}

void TSGNavigator::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::EnabledChange && !Loading())
        ActiveChanged();
}

// ---- actions -----------------------------------------------------------------------------------------------

void TSGNavigator::DeleteRows()
{
    // BtnClick has checked FDataLink before it calls this. A selection with Top equal to Bottom is
    // one row and picks both the question and the grid call; Cancel leaves the grid as it is.
    TFStringGrid& g = *FDataLink;
    const TGridRect sel = g.Selection();
    const bool one = sel.Top == sel.Bottom;
    if (ConfirmDelete &&
        MessageDlg(one ? SDeleteRecordQuestion : SDeleteMultipleRecordsQuestion, mtConfirmation, mbOKCancel) == mrCancel)
        return;
    if (one)
        g.Delete();
    else
        g.DeleteSelectedRows();
}

void TSGNavigator::AddColumn()
{
    TFStringGrid& g = *FDataLink;
    QString name;
    // The name is asked for only when a fixed row can show it. Cancelling the question does not
    // cancel the column: it is added with an empty name.
    if (g.FixedRows() > 0 && !InputQueryMax(SColumn, SColumnName, name, 255))
        name.clear();
    g.SetGridSize(1, g.ColCount() + 1);
    g.SetCells(g.ColCount() - 1, 0, name);
    g.AdjustWidths(true, true);
}

void TSGNavigator::DeleteColumn()
{
    TFStringGrid& g = *FDataLink;
    // The last remaining column is kept. The count is simply lowered by one; the selected column
    // plays no part.
    if (g.ColCount() < 2)
        return;
    if (MessageDlg(SDeleteColumnQuestion, mtConfirmation, mbOKCancel) == mrCancel)
        return;
    g.SetGridSize(1, g.ColCount() - 1);
    g.AdjustWidths(true, true);
}

void TSGNavigator::BtnClick(TSGNavigateBtn Index)
{
    if (FDataLink) {
        // BeforeAction runs before the grid is touched, so a handler still sees the old contents
        // and selection.
        if (BeforeAction)
            BeforeAction(this, Index);
        TFStringGrid& g = *FDataLink;
        switch (Index) {
        case nbFirst: g.First(); break;
        case nbPrior: g.Prior(); break;
        case nbNext: g.Next(); break;
        case nbLast: g.Last(); break;
        case nbInsert: g.Insert(); break;
        case nbDelete: DeleteRows(); break;
        case nbLoad: g.Load(true); break;
        case nbSave: g.Save(QString()); break;
        case nbCopy: g.Copy(); break;
        case nbPaste: g.Paste(); break;
        case nbAddCol: AddColumn(); break;
        case nbDelCol: DeleteColumn(); break;
        // In these calls the first argument of SetGridSize is 3 for fixed columns, 2 for fixed
        // rows and 1 for the column count. The limits keep at least one column or row unfixed:
        // with 5 columns, at most 4 become fixed.
        case nbIncFixCol:
            if (g.FixedCols() < g.ColCount() - 1)
                g.SetGridSize(3, g.FixedCols() + 1);
            break;
        case nbDecFixCol:
            if (g.FixedCols() > 0)
                g.SetGridSize(3, g.FixedCols() - 1);
            break;
        case nbIncFixRow:
            if (g.FixedRows() < g.RowCount() - 1)
                g.SetGridSize(2, g.FixedRows() + 1);
            break;
        case nbDecFixRow:
            if (g.FixedRows() > 0)
                g.SetGridSize(2, g.FixedRows() - 1);
            break;
        case nbAdjustWidth: g.AdjustWidths(true, true); break;
        case nbDefColums: g.DefineColumns(); break;
        }
        // The full table takes the visible grid, unless a filter shows only
        // part of it (the grid's table-changing operations release the filter
        // themselves; the row steps and the others leave it).
        if (FDataLink && !FDataLink->IsFiltered())
            FDataLink->GridToCopyStr();
        DataChanged();
    }
    // OnClick is called even without a grid, so a bar with no data source can still drive a
    // handler.
    if (OnClick)
        OnClick(this, Index);
}

// ---- keyboard and focus mark -------------------------------------------------------------------------------------

void TSGNavigator::ButtonMouseDown(TSGNavButton* Button)
{
    // With the bar's initial policy NoFocus only the index is recorded. If the bar takes the focus
    // here, focusInEvent repaints the new button; if it already had it, the old and the new button
    // are repainted so that the mark moves.
    const TSGNavigateBtn old = FFocusedButton;
    FFocusedButton = Button->Index();
    if (focusPolicy() != Qt::NoFocus && !hasFocus())
        setFocus();
    else if (focusPolicy() != Qt::NoFocus && hasFocus() && old != FFocusedButton) {
        FButtons[old]->update();
        FButtons[FFocusedButton]->update();
    }
}

void TSGNavigator::keyPressEvent(QKeyEvent* e)
{
    // Hidden buttons are passed over: with buttons 0, 1 and 4 visible, Right goes from 1 to 4 and
    // Left from 4 back to 1. Disabled buttons are still stopped at, and Space does nothing on
    // them.
    const TSGNavigateBtn old = FFocusedButton;
    switch (e->key()) {
    case Qt::Key_Space:
        if (FButtons[FFocusedButton]->isEnabled())
            BtnClick(FFocusedButton);
        return;
    case Qt::Key_Left: {
        int i = FFocusedButton - 1;
        while (i >= 0 && !((FVisibleButtons >> i) & 1u))
            --i;
        FFocusedButton = TSGNavigateBtn(std::max(i, 0));
        break;
    }
    case Qt::Key_Right: {
        int i = FFocusedButton + 1;
        while (i < SGNavButtonCount && !((FVisibleButtons >> i) & 1u))
            ++i;
        if (i < SGNavButtonCount)
            FFocusedButton = TSGNavigateBtn(i);
        break;
    }
    default:
        // Other keys go to the base class, which leaves them unhandled so that the parent can
        // receive them.
        QWidget::keyPressEvent(e);
        return;
    }
    FButtons[old]->update();
    FButtons[FFocusedButton]->update();
}

// The button draws the mark from the bar's focus, so a focus change must repaint it.
void TSGNavigator::focusInEvent(QFocusEvent*) { FButtons[FFocusedButton]->update(); }
void TSGNavigator::focusOutEvent(QFocusEvent*) { FButtons[FFocusedButton]->update(); }
