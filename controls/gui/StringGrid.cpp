/*
 * Shows a TStringGridModel as a scrollable cell grid and turns mouse, wheel, key and scroll bar
 * input into calls on that model. The model holds the current cell, the scroll position and the
 * texts; it reports changes through OnViewChange, which leads to ModelChanged, where scroll bars,
 * the in-place editor and the painted picture are brought into line. FSyncing marks calls the grid
 * makes itself, so that their notifications do not run back into it. The input handlers use FModel
 * directly, so a grid built with TExternalModel needs SetModel before it receives input.
 */
#include "controls/gui/StringGrid.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

TStringGrid::TStringGrid(QWidget* Parent) : QWidget(Parent)
{
    FOwnModel = std::make_unique<TStringGridModel>();
    // Init has to come before SetModel, because SetModel ends in ModelChanged, which uses the
    // scroll bars and the editor.
    Init();
    SetModel(FOwnModel.get());
}

TStringGrid::TStringGrid(TExternalModel, QWidget* Parent) : QWidget(Parent) { Init(); }

TStringGrid::~TStringGrid() { DetachModel(); }

void TStringGrid::DetachModel()
{
    // The editor is a child widget that the QWidget base destroys later, so its filter is taken
    // off while this object is still whole.
    if (FEditor)
        FEditor->removeEventFilter(this);
    // The callback captures this; left in place, a model that lives longer than the grid would
    // call into a destroyed object.
    if (FModel)
        FModel->OnViewChange = nullptr;
    FModel = nullptr;
}

void TStringGrid::Init()
{
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer erases the background with this attribute, so paintEvent must fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(320, 120);
    FVScroll = new QScrollBar(Qt::Vertical, this);
    FHScroll = new QScrollBar(Qt::Horizontal, this);
    FVScroll->hide();
    FHScroll->hide();
    FVScroll->setFocusPolicy(Qt::NoFocus);
    FHScroll->setFocusPolicy(Qt::NoFocus);
    // SyncScrollBars also changes the bar's value and range, which fires this signal; the FSyncing
    // test lets only the user's scrolling reach the model.
    connect(FVScroll, &QScrollBar::valueChanged, this, [this](int v) {
        if (!FSyncing && FModel)
            FModel->SetTopRow(v);
    });
    connect(FHScroll, &QScrollBar::valueChanged, this, [this](int v) {
        if (!FSyncing && FModel)
            FModel->SetLeftCol(v);
    });
    FEditor = new QLineEdit(this);
    FEditor->setFrame(false);
    FEditor->hide();
    FEditor->installEventFilter(this);
    // textEdited fires for typing but not for setText, so code that sets the text itself must also
    // call CommitEditorText.
    connect(FEditor, &QLineEdit::textEdited, this, [this](const QString& t) { CommitEditorText(t); });
}

void TStringGrid::SetModel(TStringGridModel* Model)
{
    // Model must not be null, and the grid does not take ownership of it here.
    FModel = Model;
    FModel->OnViewChange = [this] { ModelChanged(); };
    FModel->SetClientSize(GridClientWidth(), GridClientHeight());
    ModelChanged();
}

// ---- geometry ----------------------------------------------------------------------------

int TStringGrid::GridClientWidth() const
{
    return width() - (FVScroll && FVScroll->isVisible() ? FVScroll->sizeHint().width() : 0);
}

int TStringGrid::GridClientHeight() const
{
    return height() - (FHScroll && FHScroll->isVisible() ? FHScroll->sizeHint().height() : 0);
}

// Walks the fixed columns from x = 0, then the scrolled ones from LeftCol, and returns -1 for a
// column that is hidden, scrolled away or past the client area. With a line width of 1, a 20 pixel
// fixed column 0 and LeftCol 3 at 50 pixels, column 3 starts at 21 and column 4 at 72. Hidden
// columns take no grid line either.
int TStringGrid::ColLeft(int ACol) const
{
    const TStringGridModel& g = *FModel;
    const int lw = g.GridLineWidth();
    int x = 0;
    for (int c = 0; c < g.FixedCols(); ++c) {
        if (c == ACol)
            return g.ColWidths(c) > 0 ? x : -1;
        if (g.ColWidths(c) > 0)
            x += g.ColWidths(c) + lw;
    }
    if (ACol < g.LeftCol())
        return -1;
    const int cw = GridClientWidth();
    // The limit is tested against the column's left edge, so a column cut off at the right border
    // still counts as shown.
    for (int c = g.LeftCol(); c < g.ColCount() && x < cw; ++c) {
        if (c == ACol)
            return g.ColWidths(c) > 0 ? x : -1;
        if (g.ColWidths(c) > 0)
            x += g.ColWidths(c) + lw;
    }
    return -1;
}

int TStringGrid::RowTop(int ARow) const
{
    const TStringGridModel& g = *FModel;
    const int lw = g.GridLineWidth();
    int y = 0;
    for (int r = 0; r < g.FixedRows(); ++r) {
        if (r == ARow)
            return g.RowHeights(r) > 0 ? y : -1;
        y += std::max(0, g.RowHeights(r)) + lw;
    }
    if (ARow < g.TopRow())
        return -1;
    const int ch = GridClientHeight();
    for (int r = g.TopRow(); r < g.RowCount() && y < ch; ++r) {
        if (r == ARow)
            return g.RowHeights(r) > 0 ? y : -1;
        y += std::max(0, g.RowHeights(r)) + lw;
    }
    return -1;
}

// Gives the cell without its grid lines, which lie just right of and below it. Callers test
// IsEmpty to recognise a cell that is not on screen; a partly visible cell keeps its full size.
TRect TStringGrid::CellRect(int ACol, int ARow) const
{
    if (!FModel || ACol < 0 || ARow < 0 || ACol >= FModel->ColCount() || ARow >= FModel->RowCount())
        return {};
    const int x = ColLeft(ACol);
    const int y = RowTop(ARow);
    if (x < 0 || y < 0)
        return {};
    return Bounds(x, y, FModel->ColWidths(ACol), FModel->RowHeights(ARow));
}

TGridCoord TStringGrid::MouseToCell(int X, int Y) const
{
    const TStringGridModel& g = *FModel;
    const int lw = g.GridLineWidth();
    // One search serves both axes. The grid line belongs to the cell before it: with a line width
    // of 1, a 20 pixel fixed column 0 and LeftCol 3 at 50 pixels, X = 20 is column 0, while 21 to
    // 71 are column 3.
    auto find = [lw](int pos, int fixed, int first, int count, int limit, auto size) {
        int p = 0;
        // Besides testing index i, step moves p past it, so indexes must be passed once each and
        // in screen order.
        auto step = [&](int i) {
            const int s = size(i);
            if (s <= 0)
                return false;
            if (pos >= p && pos < p + s + lw)
                return true;
            p += s + lw;
            return false;
        };
        for (int i = 0; i < fixed; ++i)
            if (step(i))
                return i;
        for (int i = first; i < count && p < limit; ++i)
            if (step(i))
                return i;
        return -1;
    };
    const int c = find(X, g.FixedCols(), g.LeftCol(), g.ColCount(), GridClientWidth(),
                       [&g](int i) { return g.ColWidths(i); });
    const int r = find(Y, g.FixedRows(), g.TopRow(), g.RowCount(), GridClientHeight(),
                       [&g](int i) { return g.RowHeights(i); });
    if (c < 0 || r < 0 || X < 0 || Y < 0)
        return {-1, -1};
    return {c, r};
}

// ---- model changes and scroll bars ----------------------------------------------------------

void TStringGrid::ModelChanged()
{
    // Notifications caused by the grid's own calls end here; without this, SetClientSize inside
    // SyncScrollBars could start the whole update again.
    if (FSyncing || !FModel)
        return;
    SyncScrollBars();
    // The editor is tied to one cell: it closes when the model leaves editor mode or the current
    // cell moves away from FEditCell, and opens when the model has switched the mode on.
    if (FEditor->isVisible() &&
        (!FModel->EditorMode() || FEditCell.X != FModel->Col() || FEditCell.Y != FModel->Row()))
        HideEditor();
    else if (FModel->EditorMode() && !FEditor->isVisible())
        ShowEditor();
    // Asked again because the branches above may have opened or closed the editor, and a scroll
    // moves its cell.
    if (FEditor->isVisible())
        PlaceEditor();
    update();
}

void TStringGrid::SyncScrollBars()
{
    FSyncing = true;
    // Twice: a shown bar narrows the client area the other one depends on.
    for (int pass = 0; pass < 2; ++pass) {
        FModel->SetClientSize(GridClientWidth(), GridClientHeight());
        // A bar is needed only if the view can move past its first position. With one fixed row, a
        // MaxTopRow of 1 hides the bar and a MaxTopRow of 4 shows it with the range 1 to 4.
        const bool v = FModel->MaxTopRow() > FModel->FixedRows();
        const bool h = FModel->MaxLeftCol() > FModel->FixedCols();
        FVScroll->setVisible(v);
        FHScroll->setVisible(h);
    }
    // The second pass may still have changed a bar, so the model gets the final size before its
    // visible counts and limits are read below.
    FModel->SetClientSize(GridClientWidth(), GridClientHeight());
    const int vw = FVScroll->sizeHint().width();
    const int hh = FHScroll->sizeHint().height();
    FVScroll->setGeometry(width() - vw, 0, vw, GridClientHeight());
    FHScroll->setGeometry(0, height() - hh, GridClientWidth(), hh);
    // The range goes first, because setValue clamps to the range in force and an old one could cut
    // off the new TopRow.
    FVScroll->setRange(FModel->FixedRows(), FModel->MaxTopRow());
    FVScroll->setPageStep(FModel->VisibleRowCount());
    FVScroll->setValue(FModel->TopRow());
    FHScroll->setRange(FModel->FixedCols(), FModel->MaxLeftCol());
    FHScroll->setPageStep(FModel->VisibleColCount());
    FHScroll->setValue(FModel->LeftCol());
    // Cleared outright rather than restored, so this method must not be entered with the flag
    // already set; ModelChanged checks that.
    FSyncing = false;
}

void TStringGrid::resizeEvent(QResizeEvent*)
{
    if (FModel)
        ModelChanged();
}

// ---- painting ------------------------------------------------------------------------------

void TStringGrid::DrawCell(int ACol, int ARow, const TRect& Rect, TGridDrawState State)
{
    // A handler replaces only the text output: paintEvent has already filled the cell's background
    // and adds lines, frame and focus mark afterwards.
    if (OnDrawCell) {
        OnDrawCell(FModel, ACol, ARow, Rect, State);
        return;
    }
    // FCanvas is set only while paintEvent draws the cells, so DrawCell cannot be called from
    // elsewhere.
    FCanvas->TextRect(Rect, Rect.Left + 2, Rect.Top + 2, FModel->Cells(ACol, ARow));
}

void TStringGrid::paintEvent(QPaintEvent*)
{
    if (!FModel)
        return;
    const TStringGridModel& g = *FModel;
    TCanvas canvas(this);
    canvas.Font.Font = font();
    canvas.Brush.Color = Color;
    canvas.FillRect(Bounds(0, 0, width(), height()));
    const bool focused = hasFocus() || FEditor->hasFocus();
    const int lw = g.GridLineWidth();
    std::vector<int> rows, cols;
    for (int r = 0; r < g.FixedRows(); ++r)
        rows.push_back(r);
    for (int r = g.TopRow(); r < g.RowCount(); ++r) {
        if (RowTop(r) < 0)
            break;
        rows.push_back(r);
    }
    for (int c = 0; c < g.FixedCols(); ++c)
        cols.push_back(c);
    for (int c = g.LeftCol(); c < g.ColCount(); ++c) {
        // ColLeft returns -1 both for a hidden column and for one past the edge; hidden ones are
        // skipped first so that they do not end the loop early.
        if (g.ColWidths(c) <= 0)
            continue;
        if (ColLeft(c) < 0)
            break;
        cols.push_back(c);
    }
    // Set after the background fill, which has to cover the full widget, so that cells cut off at
    // the edge do not paint into the scroll bar strips.
    canvas.Painter().setClipRect(0, 0, GridClientWidth(), GridClientHeight());
    FCanvas = &canvas;
    for (int r : rows) {
        for (int c : cols) {
            const TRect rect = CellRect(c, r);
            if (rect.IsEmpty())
                continue;
            // A fixed cell never gets gdFocused. The focused cell is painted as selected only with
            // goDrawFocusSelected or goRowSelect; when the grid loses focus, the current cell
            // shows the selection colour if the model counts it as selected.
            TGridDrawState state = 0;
            const bool fixed = r < g.FixedRows() || c < g.FixedCols();
            const bool current = c == g.Col() && r == g.Row();
            if (fixed)
                state |= gdFixed;
            else if (current && focused)
                state |= gdFocused;
            // A selection may take in fixed cells too (select all starts at column 0).
            if (g.IsSelected(c, r) &&
                (!(state & gdFocused) || (g.Options() & (goDrawFocusSelected | goRowSelect))))
                state |= gdSelected;
            // Pen, brush and font colour are set anew for each cell, since an OnDrawCell handler
            // or the previous cell may have left others on the shared canvas.
            canvas.Pen = TPen{};
            if (state & gdSelected) {
                canvas.Brush.Color = clHighlight;
                canvas.Font.Color = clHighlightText;
            } else {
                canvas.Brush.Color = fixed ? FixedColor : Color;
                canvas.Font.Color = clWindowText;
            }
            canvas.Brush.Style = bsSolid;
            canvas.FillRect(rect);
            DrawCell(c, r, rect, state);
            // The grid lines right and below the cell.
            const bool lines = fixed ? (g.Options() & (goFixedVertLine | goFixedHorzLine))
                                     : (g.Options() & (goVertLine | goHorzLine));
            if (lw > 0 && lines) {
                canvas.Brush.Color = fixed ? clBtnShadow : GridLineColor;
                // Both strips lie outside the cell, in the gap ColLeft leaves between columns, and
                // both run to the outer corner, so no hole remains where they meet.
                canvas.FillRect(Rect(rect.Right, rect.Top, rect.Right + lw, rect.Bottom + lw));
                canvas.FillRect(Rect(rect.Left, rect.Bottom, rect.Right + lw, rect.Bottom + lw));
            }
            if (fixed) {
                TRect edge = rect;
                canvas.Frame3D(edge, clBtnHighlight, clBtnShadow, 1);
            }
            if ((state & gdFocused) && !(g.Options() & goRowSelect) && !FEditor->isVisible()) {
                QPen dot(ToQColor(clWindowText), 1, Qt::DotLine);
                canvas.Painter().setPen(dot);
                canvas.Painter().setBrush(Qt::NoBrush);
                // A one pixel outline from drawRect covers one pixel more than the size given, so
                // a 50 pixel wide cell needs 49 to stay inside its rectangle.
                canvas.Painter().drawRect(rect.Left, rect.Top, rect.Width() - 1, rect.Height() - 1);
            }
        }
    }
    FCanvas = nullptr;
}

// ---- editor ------------------------------------------------------------------------------------

void TStringGrid::ShowEditor()
{
    TStringGridModel& g = *FModel;
    // Refuses silently when editing is off, in row selection and, below, for fixed cells; a caller
    // that needs the editor has to check whether it became visible.
    if (!(g.Options() & goEditing) || (g.Options() & goRowSelect))
        return;
    if (g.Row() < g.FixedRows() || g.Col() < g.FixedCols())
        return;
    // Must be set before PlaceEditor, which positions the editor by it.
    FEditCell = {g.Col(), g.Row()};
    // Kept so that Escape can put the cell back, since typing writes to the model at once.
    FEditOriginal = g.Cells(g.Col(), g.Row());
    FEditor->setText(g.GetEditText(g.Col(), g.Row()));
    FEditor->selectAll();
    PlaceEditor();
    FEditor->show();
    FEditor->setFocus();
    FSyncing = true;
    g.SetEditorMode(true);
    FSyncing = false;
    update();
}

// Closing saves nothing, as every edit has already gone to the model; the cell keeps what was
// typed. A call while the editor is hidden does nothing.
void TStringGrid::HideEditor()
{
    if (!FEditor->isVisible())
        return;
    // Read before hiding, because a hidden widget loses the focus; the grid takes it back only if
    // the editor had it.
    const bool hadFocus = FEditor->hasFocus();
    FEditor->hide();
    FEditCell = {-1, -1};
    FSyncing = true;
    FModel->SetEditorMode(false);
    FSyncing = false;
    if (hadFocus)
        setFocus();
    update();
}

void TStringGrid::PlaceEditor()
{
    const TRect r = CellRect(FEditCell.X, FEditCell.Y);
    // When its cell is scrolled out of view, the editor is parked outside the widget instead of
    // hidden, so the edit and the keyboard focus survive until the cell returns.
    if (r.IsEmpty())
        FEditor->setGeometry(-1000, -1000, 10, 10);
    else
        FEditor->setGeometry(r.ToQRect());
}

void TStringGrid::CommitEditorText(const QString& Text)
{
    // HideEditor sets FEditCell to -1, so text arriving after the edit has ended is dropped.
    if (FEditCell.X < 0)
        return;
    FSyncing = true;
    FModel->SetEditText(FEditCell.X, FEditCell.Y, Text);
    FSyncing = false;
    update();
}

// Sees the editor's keys before the editor does. Returning true consumes a key; others, such as
// Left, Right and Home, go on to the line edit.
bool TStringGrid::eventFilter(QObject* o, QEvent* e)
{
    if (o == FEditor) {
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            switch (k->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                HideEditor();
                return true;
            case Qt::Key_Escape:
                FEditor->setText(FEditOriginal);
                // Must run before HideEditor, which clears the cell that the original text is
                // written back to.
                CommitEditorText(FEditOriginal);
                HideEditor();
                return true;
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
            case Qt::Key_Tab:
                // The edit ends first, then the grid's own key handling moves the current cell.
                // Filtering here also catches Tab before Qt uses it to change the focus.
                HideEditor();
                keyPressEvent(k);
                return true;
            default:
                break;
            }
        } else if (e->type() == QEvent::FocusOut) {
            if (FEditor->isVisible() && !FEditor->hasFocus())
                HideEditor();
        }
    }
    return QWidget::eventFilter(o, e);
}

// ---- mouse and keys ------------------------------------------------------------------------------

void TStringGrid::MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    if (Button != Qt::LeftButton)
        return;
    const TGridCoord cell = MouseToCell(X, Y);
    TStringGridModel& g = *FModel;
    // Also covers a click outside the cells, since MouseToCell then gives -1, which is below any
    // fixed count.
    if (cell.X < g.FixedCols() || cell.Y < g.FixedRows())
        return;
    const bool extend = (Shift & Qt::ShiftModifier) && (g.Options() & goRangeSelect);
    // Compared before FocusCell moves the current cell; afterwards the answer would always be yes
    // for a successful move. Thus a first click selects a cell and a second one opens its editor.
    const bool again = cell.X == g.Col() && cell.Y == g.Row();
    g.FocusCell(cell.X, cell.Y, !extend);
    FDragging = g.Options() & goRangeSelect;
    if (again && (g.Options() & goEditing) && !extend)
        ShowEditor();
}

void TStringGrid::mousePressEvent(QMouseEvent* e)
{
    if (FEditor->isVisible())
        HideEditor();
    setFocus();
    MouseDown(e->button(), e->modifiers(), int(e->position().x()), int(e->position().y()));
}

void TStringGrid::mouseMoveEvent(QMouseEvent* e)
{
    if (!FDragging || !(e->buttons() & Qt::LeftButton))
        return;
    const TGridCoord cell = MouseToCell(int(e->position().x()), int(e->position().y()));
    // Over fixed cells or outside the grid the selection stays as the last valid cell left it.
    if (cell.X >= FModel->FixedCols() && cell.Y >= FModel->FixedRows())
        FModel->FocusCell(cell.X, cell.Y, false);
}

void TStringGrid::mouseReleaseEvent(QMouseEvent* e)
{
    const bool wasDragging = FDragging;
    FDragging = false;
    // With goRangeSelect, a press on a data cell already counts as dragging, so its release
    // reports a click even outside the cells. Otherwise the release must be over a cell, fixed
    // ones included.
    if (e->button() == Qt::LeftButton && (wasDragging || MouseToCell(int(e->position().x()), int(e->position().y())).X >= 0))
        if (OnClick)
            OnClick(this);
}

void TStringGrid::mouseDoubleClickEvent(QMouseEvent* e)
{
    const TGridCoord cell = MouseToCell(int(e->position().x()), int(e->position().y()));
    if (OnDblClick)
        OnDblClick(this);
    // The editor opens on the model's current cell, which the first press of the double click has
    // normally set; the cell under the mouse only decides whether to open it.
    if (cell.X >= FModel->FixedCols() && cell.Y >= FModel->FixedRows() && (FModel->Options() & goEditing))
        ShowEditor();
}

// The wheel moves the current row, not just the view, by one row per event however large the delta
// is, and stops at the last row.
bool TStringGrid::DoMouseWheelDown(Qt::KeyboardModifiers)
{
    if (FModel->Row() < FModel->RowCount() - 1)
        FModel->SetRow(FModel->Row() + 1);
    return true;
}

bool TStringGrid::DoMouseWheelUp(Qt::KeyboardModifiers)
{
    if (FModel->Row() > FModel->FixedRows())
        FModel->SetRow(FModel->Row() - 1);
    return true;
}

void TStringGrid::wheelEvent(QWheelEvent* e)
{
    const int dy = e->angleDelta().y();
    if (dy < 0)
        DoMouseWheelDown(e->modifiers());
    else if (dy > 0)
        DoMouseWheelUp(e->modifiers());
    // Accepted even when nothing moved, so a parent widget does not scroll instead.
    e->accept();
}

void TStringGrid::keyPressEvent(QKeyEvent* e)
{
    TStringGridModel& g = *FModel;
    const bool extend = (e->modifiers() & Qt::ShiftModifier) && (g.Options() & goRangeSelect);
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    // Finds the next column with a width in the given direction, or stays at from if there is
    // none. With columns 1 to 3 of widths 50, 0 and 40, going right from 1 gives 3, and from 3
    // again 3.
    auto nextShownCol = [&g](int from, int step) {
        for (int c = from + step; c >= g.FixedCols() && c < g.ColCount(); c += step)
            if (g.ColWidths(c) > 0)
                return c;
        return from;
    };
    int col = g.Col(), row = g.Row();
    switch (e->key()) {
    case Qt::Key_Up: row -= 1; break;
    case Qt::Key_Down: row += 1; break;
    case Qt::Key_Left: col = nextShownCol(col, -1); break;
    case Qt::Key_Right: col = nextShownCol(col, 1); break;
    case Qt::Key_Tab: col = nextShownCol(col, 1); break;
    case Qt::Key_PageUp: row -= g.VisibleRowCount(); break;
    case Qt::Key_PageDown: row += g.VisibleRowCount(); break;
    // Starting one column before the first data column makes the search include that column
    // itself; End does the same from one past the last.
    case Qt::Key_Home:
        if (ctrl)
            row = g.FixedRows();
        else
            col = nextShownCol(g.FixedCols() - 1, 1);
        break;
    case Qt::Key_End:
        if (ctrl)
            row = g.RowCount() - 1;
        else
            col = nextShownCol(g.ColCount(), -1);
        break;
    case Qt::Key_F2:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        ShowEditor();
        return;
    default: {
        const QString t = e->text();
        // A printable key starts an edit that replaces the cell's text with that character.
        if (!t.isEmpty() && t[0].isPrint() && !ctrl && (g.Options() & goEditing) && !(g.Options() & goRowSelect)) {
            ShowEditor();
            // ShowEditor may have refused, for example on a fixed cell. The character is committed
            // by hand because setText does not fire textEdited.
            if (FEditor->isVisible()) {
                FEditor->setText(t);
                CommitEditorText(t);
            }
            return;
        }
        QWidget::keyPressEvent(e);
        return;
    }
    }
    // The row steps above may overshoot: with one fixed row, PageUp by 5 from row 3 gives -2 and
    // is brought back to 1. Columns are already kept in range by nextShownCol.
    row = std::clamp(row, g.FixedRows(), g.RowCount() - 1);
    g.FocusCell(col, row, !extend);
}
