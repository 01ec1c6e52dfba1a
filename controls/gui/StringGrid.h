#pragma once
// The painted string grid: shows a TStringGridModel with fixed rows and
// columns, hidden columns (width 0 or less), the current cell and the range
// selection, scroll bars, and an in-place editor. Cells are painted through
// the virtual DrawCell (OnDrawCell, when assigned, paints instead of the
// default text). Mouse and keys act as on the original grid: a click selects
// a cell, a drag or Shift extends the selection, arrows and page keys move,
// F2, Enter, a double click or a typed character opens the editor (with
// goEditing), Enter or leaving the editor ends it, Escape restores the text.
// Main thread only.
#include "controls/StringGridModel.h"
#include "platform/gui/Canvas.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QScrollBar;

enum TGridDrawStateFlag : unsigned { gdSelected = 1u << 0, gdFocused = 1u << 1, gdFixed = 1u << 2 };
using TGridDrawState = unsigned;

// procedure (Sender; ACol, ARow; Rect; State)
using TDrawCellEvent =
    std::function<void(TComponent* Sender, int ACol, int ARow, const TRect& Rect, TGridDrawState State)>;

class TStringGrid : public QWidget {
    Q_OBJECT
public:
    // A grid with a table of its own.
    explicit TStringGrid(QWidget* Parent = nullptr);
    ~TStringGrid() override;

    TStringGridModel& Grid() { return *FModel; }
    const TStringGridModel& Grid() const { return *FModel; }

    // The cell's rectangle in client coordinates; empty when the cell is
    // hidden or scrolled out of view.
    TRect CellRect(int ACol, int ARow) const;
    // The cell under a client point; (-1, -1) when none.
    TGridCoord MouseToCell(int X, int Y) const;
    // The canvas while a cell is painted (nullptr otherwise).
    TCanvas* Canvas() const { return FCanvas; }
    QLineEdit* InPlaceEditor() const { return FEditor; }
    // Shows or hides the in-place editor on the current cell.
    void ShowEditor();
    void HideEditor();

    TDrawCellEvent OnDrawCell;
    std::function<void(TStringGrid* Sender)> OnClick;
    std::function<void(TStringGrid* Sender)> OnDblClick;

    // The client area the cells are painted in (without scroll bars).
    int GridClientWidth() const;
    int GridClientHeight() const;

    // Colours of the painting.
    TColor Color = clWindow;
    TColor FixedColor = clBtnFace;
    TColor GridLineColor = clSilver;

protected:
    // For a control that is its own table (the model is a base of the derived
    // class): the table to show, set in the derived constructor.
    struct TExternalModel {};
    TStringGrid(TExternalModel, QWidget* Parent);
    void SetModel(TStringGridModel* Model);
    // Lets go of the table (called by a derived destructor before its table goes).
    void DetachModel();

    // Paints one cell; the background is filled and the canvas has the
    // state's colours. Default: OnDrawCell when assigned, else the text.
    virtual void DrawCell(int ACol, int ARow, const TRect& Rect, TGridDrawState State);
    virtual void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    virtual bool DoMouseWheelDown(Qt::KeyboardModifiers Shift);
    virtual bool DoMouseWheelUp(Qt::KeyboardModifiers Shift);

    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void Init();
    void ModelChanged();
    void SyncScrollBars();
    void PlaceEditor();
    void CommitEditorText(const QString& Text);
    int ColLeft(int ACol) const;  // -1 when not shown
    int RowTop(int ARow) const;

    std::unique_ptr<TStringGridModel> FOwnModel;
    TStringGridModel* FModel = nullptr;
    TCanvas* FCanvas = nullptr;
    QLineEdit* FEditor = nullptr;
    QScrollBar* FVScroll = nullptr;
    QScrollBar* FHScroll = nullptr;
    QString FEditOriginal;
    TGridCoord FEditCell{-1, -1};
    bool FDragging = false;
    bool FSyncing = false;
};
