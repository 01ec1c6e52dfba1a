#pragma once
// TKQ6350CellFrame: the table of the analyzer's liquid test cells (serial
// number, empty-cell capacitance with the temperature it applies at,
// calibration note, the cell's own measurement document). The records
// belong to the analyzer data module; the frame shows them, edits them in
// place and writes them back ("Apply"), and keeps a copy of the table in the
// document at XML6351/TestSetup/CellParams.
//
// Editing takes two clicks: the first selects a cell, a second click on the
// same cell opens its editor (the document column opens the file manager).
// Leaving an editor with a changed text applies the table. The frame is not
// on the bus: its host calls DataToFields and ShowCellParams. Main thread
// only.
#include "platform/Component.h"

#include <QWidget>

class QLabel;
class TAscEdit;
class TFStringGrid;
class TNumEdit;
class TPanelButton;

class TKQ6350CellFrame : public QWidget, public TComponent {
    Q_OBJECT
public:
    static constexpr int MaxCells = 10;
    // Grid columns.
    enum { colNumber, colFile, colSerial, colCAir, colTemperature, colCalibrated, colCount };
    // The titles of row 0 as one comma text.
    static const QString TitleCommaText;

    explicit TKQ6350CellFrame(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQ6350CellFrame() override;
    QString ClassName() const override { return QStringLiteral("TKQ6350CellFrame"); }

    // The cell of the last mouse-down (-1 outside) and the one selected
    // before (lastRow -1 after an editor closed).
    int selCol = -1, selRow = -1;
    int lastCol = -1, lastRow = -1;
    // Set while a document is chosen for a cell.
    bool Loading = false;

    void DataToFields();
    void ShowCellParams();
    void bnApplyCellsClick();
    void edCellMaxChange();
    void FrameResize();
    void sgCellParamsMouseDown(int X, int Y);
    void sgCellParamsMouseUp(Qt::MouseButton Button);
    void sgCellParamsTopLeftChanged();
    void edCellExit(QWidget* Sender);
    void ShowCellEditor(QWidget* Editor);
    void SelectCellFile();
    // The in-place editor of a column (nullptr: none).
    QWidget* EditorOfColumn(int ACol) const;
    bool NoEditorVisible() const;
    // Selects a cell's row (1-based cell number) and the given column in the
    // grid and makes it the last selected cell (the main window's way to a
    // cell without a document).
    void SelectCell(int Cell, int ACol);

    QLabel* lbCellMax = nullptr;
    TNumEdit* edCellMax = nullptr;
    TFStringGrid* sgCellParams = nullptr;
    TNumEdit* edCap = nullptr;
    TNumEdit* edTemp = nullptr;
    TAscEdit* edText = nullptr;
    TPanelButton* bnApplyCells = nullptr;

protected:
    bool eventFilter(QObject* Watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void WriteGridToDocument();
    static QString EditorText(QWidget* Editor);
    QString FEditorStartText;  // the open editor's text as it was opened
    bool FMouseUpAttached = true;
    bool FFilling = false;
};
