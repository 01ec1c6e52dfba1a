#pragma once
// TFStringGrid: the table control of every window that lists values. It is
// its own table (TFStringGridModel: the visible grid, the full table and the
// row map) painted by the string grid widget; the document and the views
// that need no widget take it as a TFStringGridModel.
//
// Painting: OnDrawCell, when assigned, alone paints a cell; else
// DefaultDrawCell (selection colours, inactive selection colours without the
// focus, fixed cells in the button face or the themed light grey) and
// DefaultDrawCellText (5 pixels in, or aligned by OnGetAlignment, at least 3
// pixels in; vertically centred). A click or a wheel turn never scrolls the
// table sideways. Filter buttons sit over their header cells and offer the
// column's values in a popup list.
#include "controls/FStringGridModel.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/StringGrid.h"

#include <QFont>
#include <QFontMetrics>
#include <QPointer>

#include <map>
#include <optional>

class QMenu;
class TFilterButtonView;

class TFStringGrid : public TStringGrid, public TFStringGridModel {
    Q_OBJECT
public:
    explicit TFStringGrid(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TFStringGrid() override;
    QString ClassName() const override { return QStringLiteral("TFStringGrid"); }
    void SetName(const QString& name) override;

    void DefaultDrawCell(int ACol, int ARow, const TRect& Rect, TGridDrawState State, const QString& AText);
    void DefaultDrawCellText(int ACol, int ARow, const TRect& Rect, TGridDrawState State, const QString& AText);
    // Shows the column chooser for this grid; on OK with "Use As Default"
    // ticked (shown only with IniFileName) the widths are stored.
    bool DefineColumns() override;
    // The view of a column's filter button (nullptr when the column has none).
    TFilterButtonView* FilterButtonView(int ACol) const;

protected:
    void DrawCell(int ACol, int ARow, const TRect& Rect, TGridDrawState State) override;
    void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override;
    bool DoMouseWheelDown(Qt::KeyboardModifiers Shift) override;
    bool DoMouseWheelUp(Qt::KeyboardModifiers Shift) override;
    void FilterButtonsChanged() override;
    void PlaceFilterButtons() override;
    void HideInplaceEditor() override;
    void changeEvent(QEvent* e) override;

private:
    // The metrics of the grid's font, renewed when the font changes.
    const QFontMetrics& Metrics();
    std::map<const TGridFilterButton*, QPointer<TFilterButtonView>> FViews;
    QFont FMetricsFont;
    std::optional<QFontMetrics> FMetrics;
};

// The filter button over a header cell: a popup panel button whose states
// are the filter's lines. The filter's state (TGridFilterButton) is the
// truth: the button shows its lines, marks, state and caption, and a choice
// in the popup puts the button's marks back into it, then the grid applies
// the filter.
class TFilterButtonView : public TPanelButton {
    Q_OBJECT
public:
    TFilterButtonView(TGridFilterButton* Button, QWidget* Parent);
    ~TFilterButtonView() override;
    TGridFilterButton* Button() const { return FButton; }
    // Lines, marks, state and caption taken from the filter's state.
    void SyncFromState();
    void Click() override;

private:
    void TakeMarks();
    TGridFilterButton* FButton;
    bool FSyncing = false;
};
