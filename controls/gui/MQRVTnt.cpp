/*
 * Joins the grid widget with the model part that holds cells and filter buttons, and shows those
 * buttons as panel buttons over the top row. The model's SBList owns the order of the columns'
 * buttons; FViews maps a button to its view, and FilterButtonsChanged brings the two into line.
 * State passes between button and view in both directions through SyncFromState and TakeMarks,
 * with FSyncing keeping one from triggering the other. Mouse and wheel input goes to the base
 * grid, after which the left column is put back.
 */
#include "controls/gui/MQRVTnt.h"

#include "controls/gui/ControlActions.h"
#include "controls/gui/DefineColsForms.h"
#include "platform/gui/Screen.h"

#include <QCheckBox>

#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

TFStringGrid::TFStringGrid(TComponent* AOwner, QWidget* Parent)
    : TStringGrid(TExternalModel{}, Parent), TFStringGridModel(AOwner)
{
    // The model measures its texts through this function, so it is set before the model is
    // attached. Attaching has to wait for the constructor's body, because the model part is built
    // after the widget part.
    TextWidth = [this](const QString& s) { return Metrics().horizontalAdvance(s); };
    SetModel(this);
    UseSharedGridMenu(this);
}

TFStringGrid::~TFStringGrid()
{
    // The table part goes before the widget part: the widget lets go of it first.
    for (auto& [button, view] : FViews)
        delete view.data();
    FViews.clear();
    // The function captures this grid and its metrics, so it is dropped before those members go.
    TextWidth = nullptr;
    DetachModel();
}

const QFontMetrics& TFStringGrid::Metrics()
{
    // Another font measures every text anew.
    if (!FMetrics || font() != FMetricsFont) {
        // Font and metrics are stored before Changed is called, so a measurement made from within
        // it finds them up to date and does not come back here.
        FMetricsFont = font();
        FMetrics.emplace(FMetricsFont);
        TextWidth.Changed();
    }
    return *FMetrics;
}

void TFStringGrid::SetName(const QString& name)
{
    TFStringGridModel::SetName(name);
    setObjectName(name);
}

void TFStringGrid::changeEvent(QEvent* e)
{
    // A repaint is enough: Metrics compares the fonts itself at the next measurement.
    if (e->type() == QEvent::FontChange)
        update();
    TStringGrid::changeEvent(e);
}

// ---- painting ------------------------------------------------------------------------------

void TFStringGrid::DrawCell(int ACol, int ARow, const TRect& Rect, TGridDrawState State)
{
    // A handler replaces the whole default drawing. It can still call DefaultDrawCell with a text
    // of its own.
    if (OnDrawCell)
        OnDrawCell(this, ACol, ARow, Rect, State);
    else
        DefaultDrawCell(ACol, ARow, Rect, State, QString());
}

void TFStringGrid::DefaultDrawCell(int ACol, int ARow, const TRect& Rect, TGridDrawState State, const QString& AText)
{
    TCanvas* c = Canvas();
    if (!c)
        return;
    c->Font.Font = font();
    // Focus in the in-place editor counts as focus of the grid; otherwise the selection would turn
    // to the inactive colours while the user types.
    const bool focused = hasFocus() || (InPlaceEditor() && InPlaceEditor()->hasFocus());
    // The selection is tested before the fixed cells, so a selected fixed cell gets the
    // selection's colours.
    if ((State & gdSelected) && focused) {
        c->Brush.Color = clHighlight;
        c->Font.Color = clHighlightText;
    } else if (State & gdSelected) {
        c->Brush.Color = clInactiveCaption;
        c->Font.Color = clInactiveCaptionText;
    } else if (ARow < FixedRows() || ACol < FixedCols()) {
        c->Brush.Color = ThemesEnabled() ? RGBColor(241, 241, 237) : clBtnFace;
        c->Font.Color = clWindowText;
    } else {
        c->Brush.Color = TStringGrid::Color;
        c->Font.Color = clWindowText;
    }
    c->Brush.Style = bsSolid;
    c->FillRect(Rect);
    DefaultDrawCellText(ACol, ARow, Rect, State, AText);
}

void TFStringGrid::DefaultDrawCellText(int ACol, int ARow, const TRect& Rect, TGridDrawState, const QString& AText)
{
    TCanvas* c = Canvas();
    if (!c)
        return;
    // An empty AText means the cell's own text, trimmed, so a caller cannot blank a cell by
    // passing an empty string.
    const QString text = !AText.isEmpty() ? AText : Cells(ACol, ARow).trimmed();
    const QSize size = c->TextExtent(text);
    int x = 5;
    if (OnGetAlignment) {
        switch (OnGetAlignment(ACol, ARow)) {
        // The lower limit of 3 keeps the start of a long text visible. In a column of 80 a text of
        // 60 starts at 15, while one of 90 would start at -15 and is moved to 3.
        case taRightJustify: x = std::max(3, ColWidths(ACol) - size.width() - 5); break;
        case taCenter: x = std::max(3, (ColWidths(ACol) - size.width()) / 2); break;
        case taLeftJustify: break;
        }
    }
    const int y = Rect.Top + (RowHeights(ARow) - size.height()) / 2;
    const TBrushStyle keep = c->Brush.Style;
    // A clear brush keeps the text from painting over the cell's background; the old style is put
    // back for a handler that goes on drawing.
    c->Brush.Style = bsClear;
    c->TextRect(Rect, Rect.Left + x, y, text);
    c->Brush.Style = keep;
}

// ---- mouse -----------------------------------------------------------------------------------

void TFStringGrid::MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    // The base may scroll sideways on a click, for instance to bring a column into view. Restoring
    // the left column undoes that, while a change of row stays.
    const int left = LeftCol();
    TStringGrid::MouseDown(Button, Shift, X, Y);
    SetLeftCol(left);
}

bool TFStringGrid::DoMouseWheelDown(Qt::KeyboardModifiers Shift)
{
    // The current column can lie past the end once columns were taken away, so it is brought back
    // into range before the base handles the wheel.
    if (Col() >= ColCount())
        SetCol(0);
    const int left = LeftCol();
    const bool r = TStringGrid::DoMouseWheelDown(Shift);
    SetLeftCol(left);
    return r;
}

bool TFStringGrid::DoMouseWheelUp(Qt::KeyboardModifiers Shift)
{
    if (Col() >= ColCount())
        SetCol(0);
    const int left = LeftCol();
    const bool r = TStringGrid::DoMouseWheelUp(Shift);
    SetLeftCol(left);
    return r;
}

void TFStringGrid::HideInplaceEditor()
{
    HideEditor();
    TFStringGridModel::HideInplaceEditor();
}

bool TFStringGrid::DefineColumns()
{
    TDefineColForm* form = DefineColForm();
    form->SetStringGrid(this);
    form->cbDefault->setVisible(!IniFileName.isEmpty());
    ModalResult = form->ShowModal();
    // The file name is tested again because a hidden check box can still be checked.
    if (ModalResult == mrOk && !IniFileName.isEmpty() && form->cbDefault->isChecked())
        StoreDefaultColWidths();
    // The form must let go of the grid on both results, so that it keeps no pointer to a grid that
    // may be gone later.
    form->SetStringGrid(nullptr);
    return ModalResult == mrOk;
}

// ---- filter buttons ------------------------------------------------------------------------------

TFilterButtonView* TFStringGrid::FilterButtonView(int ACol) const
{
    if (ACol < 0 || ACol >= int(SBList.size()) || !SBList[size_t(ACol)])
        return nullptr;
    auto it = FViews.find(SBList[size_t(ACol)]);
    return it == FViews.end() ? nullptr : it->second.data();
}

void TFStringGrid::FilterButtonsChanged()
{
    // Views of freed buttons go, new buttons get one.
    for (auto it = FViews.begin(); it != FViews.end();) {
        if (!it->second || !it->second->Button() ||
            std::find(SBList.begin(), SBList.end(), it->first) == SBList.end()) {
            delete it->second.data();
            it = FViews.erase(it);
        } else {
            ++it;
        }
    }
    for (TGridFilterButton* b : SBList)
        if (b && !FViews.count(b))
            FViews[b] = new TFilterButtonView(b, this);
    PlaceFilterButtons();
}

void TFStringGrid::PlaceFilterButtons()
{
    if (FViews.empty())
        return;
    for (int i = 0; i < int(SBList.size()); ++i) {
        TFilterButtonView* v = FilterButtonView(i);
        if (!v)
            continue;
        const TRect r = i < ColCount() ? CellRect(i, 0) : TRect{};
        // Columns that are scrolled out of sight, have no width or lie past the last column have
        // no place for a button, so the view is hidden, not destroyed.
        if (r.IsEmpty() || ColWidths(i) <= 0) {
            v->hide();
            continue;
        }
        // The view reaches one pixel above the cell while its lower edge stays: top 0 and height
        // 20 become -1 and 21.
        v->setGeometry(r.Left, r.Top - 1, r.Width(), r.Height() + 1);
        v->show();
    }
}

// ---- the filter button ---------------------------------------------------------------------------

TFilterButtonView::TFilterButtonView(TGridFilterButton* Button, QWidget* Parent)
    : TPanelButton(nullptr, Parent), FButton(Button)
{
    SetPopup(true);
    // The callbacks capture this view, so they are valid only while it lives; the destructor
    // clears them. OnFree covers the other order, in which the button goes first, and this is why
    // the methods test FButton.
    FButton->OnViewChange = [this] {
        if (!FSyncing)
            SyncFromState();
    };
    FButton->OnFree = [this] { FButton = nullptr; };
    OnClick = [this](TComponent*) { TakeMarks(); };
    SyncFromState();
}

// Without the disconnect, the popup's destroyed signal would run the function connected in Click
// on a view whose own members are already destroyed.
TFilterButtonView::~TFilterButtonView()
{
    // An open popup goes with the panel button after this part is gone.
    if (TPopupPanelForm* f = PopupPanel())
        f->disconnect(this);
    if (FButton) {
        FButton->OnViewChange = nullptr;
        FButton->OnFree = nullptr;
        FButton->PopupOpen = false;
    }
}

void TFilterButtonView::SyncFromState()
{
    if (!FButton)
        return;
    // While this is set, a change reported by the button does not start another synchronisation
    // inside this one.
    FSyncing = true;
    const TGridFilterButton& b = *FButton;
    Selection = b.Selection;
    WordWrap = b.WordWrap;
    if (CaptionItems() != b.CaptionItems())
        SetCaptionItems(b.CaptionItems());
    if (b.StateMax >= 0 && b.StateMax < StateCount())
        SetStateMax(b.StateMax);
    for (int k = 0; k < StateCount() && k < SelCount(); ++k) {
        const bool marked = b.GetSelected(k);
        if (GetSelected(k) != marked)
            SetSelected(k, marked);
        // The popup numbers its buttons from StateMin, so state 3 with a StateMin of 1 is its
        // button 2.
        if (!marked && PopupPanel())
            PopupPanel()->DeSelectButton(k - StateMin());
    }
    // An open popup keeps its current state, so the user's choice is not changed under his hands.
    if (b.State() >= 0 && b.State() < StateCount() && !IsPopupOpen())
        SetState(b.State());
    // The caption comes last, so none of the setters above can replace it.
    SetCaption(b.Caption());
    FSyncing = false;
}

void TFilterButtonView::Click()
{
    TPanelButton::Click();
    if (!FButton)
        return;
    // The base has opened or closed the popup by now, so the flag is copied after it. A popup that
    // is destroyed later clears the flag through the connection, if the button still exists.
    FButton->PopupOpen = IsPopupOpen();
    if (TPopupPanelForm* f = PopupPanel())
        connect(f, &QObject::destroyed, this, [this] {
            if (FButton)
                FButton->PopupOpen = false;
        });
}

void TFilterButtonView::TakeMarks()
{
    if (!FButton)
        return;
    // The button may report a change after a single mark. Without the flag, SyncFromState would
    // then copy its half-updated marks back over those the user has just set.
    FSyncing = true;
    TGridFilterButton& b = *FButton;
    for (int k = 0; k < b.StateCount() && k < SelCount(); ++k)
        b.SetSelected(k, GetSelected(k));
    if (State() >= 0 && State() < b.StateCount())
        b.SetState(State());
    // The flag is cleared before Click, so that changes the grid makes to the button while
    // filtering reach the view.
    FSyncing = false;
    b.Click();  // the grid applies the filter
    SyncFromState();
}
