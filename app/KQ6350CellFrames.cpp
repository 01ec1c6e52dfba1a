/*
 * Shows the test-cell records of the analyzer data module in a grid, edits them in place and
 * writes them back. ShowCellParams carries the records into the grid. A mouse press notes the cell
 * that was hit, and the queued release opens one of three shared editors over it, or the file
 * manager in the file column. Leaving an editor with a new text puts it in the grid and runs the
 * apply step: grid into records, grid into the active document, document to disk, settings stored.
 * The pairs selCol/selRow and lastCol/lastRow carry the state between these steps, so a release
 * relies on the press before it.
 */
#include "app/KQ6350CellFrames.h"

#include "app/KQDocInit.h"

#include "app/KQFileManager.h"
#include "app/core/KQ6350Globals.h"
#include "app/core/KQ6350Limits.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "core/ControlGlobals.h"
#include "core/KQConsts.h"
#include "core/MQConsts.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQMessages.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/InOutError.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <cmath>

// Six titles in the order of the column enum; the first is empty because the number column has
// none. A column added to the enum needs its title at the same place here.
const QString TKQ6350CellFrame::TitleCommaText =
    QStringLiteral("\"\",\"File Name\", \"Serial Nr\",\"C Air\", \"@Temperature\" ,\"Calibrated\"");

namespace {

// A number of the capacitance and temperature columns: automatic SI prefix,
// three digits, no trailing zeros, then the unit.
QString CellNumberText(double Value, const QString& Unit) { return FloatToStrMode(0, 3, 3, Value, 1, true) + Unit; }

}  // namespace

// The three editors are children of the frame and not of the grid, so ShowCellEditor has to place
// them in frame coordinates. They stay hidden until a cell is edited.
TKQ6350CellFrame::TKQ6350CellFrame(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    SetName(QStringLiteral("KQ6350CellFrame1"));
    setObjectName(QStringLiteral("KQ6350CellFrame1"));
    setProperty("IsFrame", true);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(4, 4, 4, 4);
    v->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    lbCellMax = new QLabel(QStringLiteral("Number "), this);
    lbCellMax->setObjectName(QStringLiteral("lbCellMax"));
    edCellMax = new TNumEdit(this, this);
    edCellMax->SetName(QStringLiteral("edCellMax"));
    edCellMax->setObjectName(QStringLiteral("edCellMax"));
    edCellMax->SetWithUnit(false);
    edCellMax->SetUnitStr(QString());
    edCellMax->SetNumLen(2);
    edCellMax->SetFracLen(0);
    edCellMax->SetLabelStr(QStringLiteral("Number of Test Cells"));
    edCellMax->SetMin(0);
    edCellMax->SetMax(MaxCells);
    edCellMax->AllowZero = true;
    // Set before OnChange is assigned, so this start value does not reach the data module; the
    // real count comes with DataToFields.
    edCellMax->SetValue(2);
    edCellMax->setFixedWidth(60);
    edCellMax->OnChange = [this] { edCellMaxChange(); };
    bnApplyCells = new TPanelButton(this, this);
    bnApplyCells->SetName(QStringLiteral("bnApplyCells"));
    bnApplyCells->setObjectName(QStringLiteral("bnApplyCells"));
    SetupStates(bnApplyCells, {QStringLiteral("\"Apply\",-1")}, 0, 0, 0);
    bnApplyCells->setFixedSize(90, 30);
    bnApplyCells->OnClick = [this](TComponent*) { bnApplyCellsClick(); };
    top->addWidget(lbCellMax);
    top->addWidget(edCellMax);
    top->addStretch(1);
    top->addWidget(bnApplyCells);
    v->addLayout(top);

    sgCellParams = new TFStringGrid(this, this);
    sgCellParams->SetName(QStringLiteral("sgCellParams"));
    sgCellParams->setObjectName(QStringLiteral("sgCellParams"));
    sgCellParams->SetColCount(colCount);
    sgCellParams->SetRowCount(2);
    sgCellParams->SetFixedRows(1);
    sgCellParams->SetFixedCols(1);
    // The grid's own cell editing is off, because text is entered through the frame's editors
    // lying over the cells.
    sgCellParams->SetOptions(sgCellParams->Options() & ~TGridOptions(goEditing));
    sgCellParams->installEventFilter(this);
    sgCellParams->OnTopLeftChanged = [this](TComponent*) { sgCellParamsTopLeftChanged(); };
    v->addWidget(sgCellParams, 1);

    auto numEditor = [this](const char* Name, const QString& Unit, double Max, const QString& Label) {
        auto* e = new TNumEdit(this, this);
        e->SetName(QString::fromLatin1(Name));
        e->setObjectName(QString::fromLatin1(Name));
        e->SetUnitStr(Unit);
        e->SetWithUnit(true);
        e->SetFracLen(1);
        e->SetLabelStr(Label);
        e->SetMin(0);
        e->SetMax(Max);
        e->hide();
        // The editor captures itself, so that edCellExit is told which one was left; edCap and
        // edTemp share this code.
        e->OnExit = [this, e] { edCellExit(e); };
        return e;
    };
    // The limits a run's CellCAir and CellCTemp hold to as well.
    edCap = numEditor("edCap", SSIFarad, CellCAirMax, QStringLiteral("C Air"));
    edTemp = numEditor("edTemp", SSICelsius, CellTemperatureMax, QStringLiteral("CAir @Temperature"));
    edText = new TAscEdit(this, this);
    edText->SetName(QStringLiteral("edText"));
    edText->setObjectName(QStringLiteral("edText"));
    edText->SectionName = QStringLiteral("KQ6351CellFrame.AscEdit1");
    edText->hide();
    edText->OnExit = [this](TComponent*) { edCellExit(edText); };
}

// The base classes are torn down after this body, so the grid still exists here. With the filter
// gone, events during its teardown no longer reach a half-destroyed frame.
TKQ6350CellFrame::~TKQ6350CellFrame() { sgCellParams->removeEventFilter(this); }

// Serial number and calibration note share one text editor, so only selCol and selRow tell which
// cell it is editing. The number column, the file column and -1 give nullptr.
QWidget* TKQ6350CellFrame::EditorOfColumn(int ACol) const
{
    switch (ACol) {
    case colSerial:
    case colCalibrated: return edText;
    case colCAir: return edCap;
    case colTemperature: return edTemp;
    default: return nullptr;
    }
}

// isVisible takes the parents into account: an editor on a hidden page counts as not visible even
// if it was never closed.
bool TKQ6350CellFrame::NoEditorVisible() const
{
    return !edCap->isVisible() && !edTemp->isVisible() && !edText->isVisible();
}

// ---- Filling ----------------------------------------------------------------------------------

void TKQ6350CellFrame::DataToFields()
{
    // While SelectCellFile has its dialog open, a refresh through this method is dropped.
    if (Loading || !HaveDM())
        return;
    // The grid's current cell counts as the one selected before, so a single click on it already
    // opens its editor.
    lastRow = sgCellParams->Row();
    lastCol = sgCellParams->Col();
    // If SetValue reports a change, edCellMaxChange returns at once; otherwise the count just read
    // would be written back and the grid filled twice.
    FFilling = true;
    edCellMax->SetValue(DM().NumberOfCells());
    FFilling = false;
    ShowCellParams();
}

// Rebuilds the rows from the records and ends by copying the grid to the document, so a mere
// refresh renews the document's copy too.
void TKQ6350CellFrame::ShowCellParams()
{
    if (!HaveDM())
        return;
    TFStringGrid& g = *sgCellParams;
    const int n = DM().NumberOfCells();
    g.SetColCount(colCount);
    g.SetRowCommaText(0, TitleCommaText);
    // Row 0 holds the titles, so record i - 1 stands in row i: with 3 cells there are 4 rows, and
    // rows 1 to 3 show records 0 to 2.
    g.SetRowCount(n + 1);
    // A grid of the title row alone lost its fixed row; it comes back with the cells.
    if (n > 0 && g.FixedRows() < 1)
        g.SetFixedRows(1);
    for (int i = 1; i <= n; ++i) {
        const TCellInfo c = DM().CellInfo(i - 1);
        g.SetCells(colNumber, i, QString::number(i));
        g.SetCells(colFile, i, FileNameWithoutExt(c.XMLFile));
        g.SetCells(colSerial, i, c.SerialNr);
        g.SetCells(colCAir, i, CellNumberText(c.C_Air, SSIFarad));
        g.SetCells(colTemperature, i, CellNumberText(c.Temperature, SSICelsius));
        g.SetCells(colCalibrated, i, c.LastCalibrated);
    }
    g.AdjustWidths(true, true);
    WriteGridToDocument();
}

// Hands over the grid itself, so the document gets the texts the cells show and not the numbers of
// the records. Without an active document nothing happens.
void TKQ6350CellFrame::WriteGridToDocument()
{
    if (!ActiveDocument)
        return;
    const TXMLNode node =
        TMQXML::GetXMLNode(ActiveDocument->XML6351(), QStringLiteral("TestSetup/CellParams"), true);
    TMQXML::SetChildGrid(node, QStringLiteral("CellParams"), *sgCellParams);
}

// A new count goes to the data module at once, without Apply. The field holds a double, and lround
// takes the nearest whole number where a plain cast would cut 2.9999 to 2.
void TKQ6350CellFrame::edCellMaxChange()
{
    if (FFilling || !HaveDM())
        return;
    DM().SetNumberOfCells(int(std::lround(edCellMax->Value())));
    ShowCellParams();
}

void TKQ6350CellFrame::FrameResize() { sgCellParams->AdjustWidths(true, true); }

void TKQ6350CellFrame::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    FrameResize();
}

// The widths are fitted again on showing, since a page may have been laid out differently while it
// was hidden.
void TKQ6350CellFrame::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    FrameResize();
}

// ---- Apply -----------------------------------------------------------------------------------

void TKQ6350CellFrame::bnApplyCellsClick()
{
    // The records are changed before anything is saved. A save that is refused or fails with
    // EInOutError leaves them changed, and the settings are still stored and announced at the end.
    if (!HaveDM())
        return;
    TKQ6350Global& dm = DM();
    TFStringGrid& g = *sgCellParams;
    g.GridToCopyStr();
    // Ends at the shorter of the two: the records the module has and the rows the grid has.
    for (int i = 1; i <= dm.NumberOfCells() && i < g.RowCount(); ++i) {
        // Starts from the stored record so that fields the loop does not set keep their values.
        // XMLFile is one of them: the grid shows only a shortened name, from which the file could
        // not be found again.
        TCellInfo c = dm.CellInfo(i - 1);
        c.SerialNr = g.Cells(colSerial, i);
        // The text carries an SI prefix and a unit, so it is parsed with the same unit that
        // CellNumberText appended.
        c.C_Air = StrToFloatUnitValue(g.Cells(colCAir, i), SSIFarad);
        c.Temperature = StrToFloatUnitValue(g.Cells(colTemperature, i), SSICelsius);
        c.LastCalibrated = g.Cells(colCalibrated, i);
        dm.SetCellInfo(i - 1, c);
    }
    WriteGridToDocument();
    if (ActiveDocument) {
        const QString file = ActiveDocument->FileName();
        // Only a document that already has its file on disk is saved here; one without a file
        // keeps the new table in memory.
        if (!file.isEmpty() && QFile::exists(file)) {
            const QString failed = QString(KQConsts::SErrWritingFile()).replace(QStringLiteral("%s"), file);
            // Never over the rows of an earlier test that a start could not keep.
            if (!MaySaveOverNewTest(file, false)) {
                MessageDlg(NewTestNotSavedOverMessage(file), mtError, mbOK);
            } else {
                try {
                    ActiveDocument->Save(file, true, true);
                } catch (const EInOutError&) {
                    MessageDlg(failed, mtError, mbOK);
                }
            }
        }
    }
    dm.StoreSettings();
    if (KQGlobal)
        KQGlobal->SettingsChanged(true, 0);
}

// ---- In-place editing ------------------------------------------------------------------------

bool TKQ6350CellFrame::eventFilter(QObject* Watched, QEvent* e)
{
    if (Watched == sgCellParams) {
        if (e->type() == QEvent::MouseButtonPress) {
            const auto* m = static_cast<QMouseEvent*>(e);
            const QPoint p = m->position().toPoint();
            sgCellParamsMouseDown(p.x(), p.y());
        } else if (e->type() == QEvent::MouseButtonRelease) {
            // After the grid has handled the release itself.
            const Qt::MouseButton b = static_cast<QMouseEvent*>(e)->button();
            // The button was copied out of the event, which no longer exists when the queued call
            // runs. With the frame as context, the call is dropped if the frame is destroyed
            // first.
            QMetaObject::invokeMethod(this, [this, b] { sgCellParamsMouseUp(b); }, Qt::QueuedConnection);
        }
    }
    // The filter only watches: the base result lets the event go on, so the grid still handles its
    // own presses and releases.
    return QWidget::eventFilter(Watched, e);
}

// Only notes the cell that was hit. Whether it opens is decided on the release, by comparing it
// with the cell selected before.
void TKQ6350CellFrame::sgCellParamsMouseDown(int X, int Y)
{
    selCol = -1;
    selRow = -1;
    const TGridCoord c = sgCellParams->MouseToCell(X, Y);
    selCol = c.X;
    selRow = c.Y;
}

void TKQ6350CellFrame::sgCellParamsMouseUp(Qt::MouseButton Button)
{
    // Keeps the method from being entered again: the file manager is modal and runs its own event
    // loop, in which another queued release can arrive.
    if (!FMouseUpAttached)
        return;
    FMouseUpAttached = false;
    // At least 1 even when the grid has no fixed row, so a click on the titles opens nothing.
    const int firstData = std::max(1, sgCellParams->FixedRows());
    // Example: a first click on row 2, column 3 finds another last cell and only records 2 and 3
    // below; the second click matches, and the C Air editor opens.
    if (Button == Qt::LeftButton && NoEditorVisible() && selRow >= firstData && lastRow == selRow &&
        lastCol == selCol) {
        if (QWidget* editor = EditorOfColumn(selCol))
            ShowCellEditor(editor);
        if (selCol == colFile)
            SelectCellFile();
    }
    // With touch input edCellExit has already run inside ShowCellEditor and set lastRow to -1.
    // This line replaces that, so the next click on the same cell opens it again.
    lastRow = selRow;
    lastCol = selCol;
    FMouseUpAttached = true;
}

void TKQ6350CellFrame::ShowCellEditor(QWidget* Editor)
{
    // CellRect is relative to the grid, so the grid's position in the frame is added to it.
    const TRect r = sgCellParams->CellRect(selCol, selRow);
    Editor->setGeometry(sgCellParams->x() + r.Left + 1, sgCellParams->y() + r.Top + 2, r.Right - r.Left + 1,
                        r.Bottom - r.Top);
    Editor->show();
    Editor->raise();
    const QString text = sgCellParams->Cells(selCol, selRow);
    if (auto* n = qobject_cast<TNumEdit*>(Editor))
        n->SetText(text);
    else if (auto* t = qobject_cast<TAscEdit*>(Editor))
        t->SetText(text);
    // Read back from the editor and not taken from the cell: the editor may format the text its
    // own way, and edCellExit must compare like with like.
    FEditorStartText = EditorText(Editor);
    Editor->setFocus();
    // For touch input the entry is made through Click, and the editor is closed right after it
    // instead of waiting for the focus to leave.
    if (TouchScreenInput) {
        if (auto* n = qobject_cast<TNumEdit*>(Editor))
            n->Click();
        else if (auto* t = qobject_cast<TAscEdit*>(Editor))
            t->Click();
        edCellExit(Editor);
    }
}

QString TKQ6350CellFrame::EditorText(QWidget* Editor)
{
    if (auto* n = qobject_cast<TNumEdit*>(Editor))
        return n->Text().trimmed();
    if (auto* t = qobject_cast<TAscEdit*>(Editor))
        return t->Text().trimmed();
    return QString();
}

// Reached when the focus leaves an editor, when the grid scrolls and after a touch entry, so it
// may be called for an editor that is already hidden. Then nothing is written and only lastRow is
// reset.
void TKQ6350CellFrame::edCellExit(QWidget* Sender)
{
    // A number typed and not committed (touch input) is taken as shown, or
    // refused with a word and the cell's value shown again.
    if (auto* n = qobject_cast<TNumEdit*>(Sender); n && n->isVisible())
        TakeShownValues({n}, SStoredWithoutEntry);
    // An editor left as it was opened changes nothing: a number shown with
    // fewer digits than the cell holds is not written back rounded.
    if (Sender && Sender->isVisible() && selCol >= 0 && selRow >= 0 && EditorText(Sender) != FEditorStartText) {
        const QString old = sgCellParams->Cells(selCol, selRow);
        const QString text = EditorText(Sender);
        sgCellParams->SetCells(selCol, selRow, text);
        // Hidden first: Apply may show a message, which takes the focus.
        Sender->hide();
        // Case is ignored: a change from ab1 to AB1 goes into the grid but does not run Apply by
        // itself.
        if (old.compare(text, Qt::CaseInsensitive) != 0)
            bnApplyCellsClick();
    }
    if (Sender)
        Sender->hide();
    // No cell counts as selected before, so after an editor has closed the next click only
    // selects.
    lastRow = -1;
}

// Scrolling moves the cells but not the editor lying over them, so it is closed and its text taken
// as on leaving it.
void TKQ6350CellFrame::sgCellParamsTopLeftChanged()
{
    if (QWidget* editor = EditorOfColumn(selCol))
        edCellExit(editor);
}

// ---- A cell's document -----------------------------------------------------------------------

void TKQ6350CellFrame::SelectCellFile()
{
    if (!HaveDM() || selRow < 1)
        return;
    TKQ6350Global& dm = DM();
    // The choice ends the selection: not while the selected heating is
    // under voltage (its cell and document stay until it is off).
    if (dm.HeatingUnderVoltage(dm.ActSelectHeating())) {
        sgCellParams->SetEditorMode(false);
        ShowMessage(QStringLiteral("The high voltage of the selected cell is on.\r\nSwitch it off before a file is "
                                   "chosen."));
        return;
    }
    Loading = true;
    TKQ6350FileManager* fm = KQ6350FileManager();
    fm->LoadXMLFile(dm.CellInfo(selRow - 1).XMLFile);
    if (fm->ShowModal() == mrOk && ActiveDocument) {
        // Read again after the dialog, so that a change made to the record meanwhile is not
        // overwritten with an older copy.
        TCellInfo c = dm.CellInfo(selRow - 1);
        c.XMLFile = ActiveDocument->FileName();
        sgCellParams->SetCells(colFile, selRow, FileNameWithoutExt(c.XMLFile));
        dm.SetCellInfo(selRow - 1, c);
        // Done before the messages below are posted, so their receivers find no heating selected.
        dm.SetActSelectHeating(htNone);
        // The selection ends for the document chosen here, as it does for
        // one opened from the history: the pages hear that first, so that
        // the olCellChanged after it is no deselection of the cell chosen
        // before (which would start a new test in its place).
        if (KQGlobal)
            if (TWinMsgList* bus = KQGlobal->WinMsgList.load()) {
                bus->PostNotifyAll(wm_SettingsChanged, olFileLoaded, 0);
                bus->PostNotifyAll(wm_SettingsChanged, olCellChanged, 0);
            }
        // Loading is still set during this wait, so a DataToFields call arriving in it is ignored.
        DelayMs(100);
    }
    sgCellParams->SetEditorMode(false);
    Loading = false;
}

// Row 0 holds the titles, and rows past the end do not exist; both are ignored.
void TKQ6350CellFrame::SelectCell(int Cell, int ACol)
{
    if (Cell < 1 || Cell >= sgCellParams->RowCount())
        return;
    sgCellParams->FocusCell(ACol, Cell, true);
    sgCellParams->MakeVisible(ACol, Cell);
    // Assigned after the grid has moved: a scroll runs sgCellParamsTopLeftChanged, which needs the
    // old selCol and resets lastRow. As both pairs are equal now, the operator's first click on
    // this cell opens it.
    selRow = lastRow = Cell;
    selCol = lastCol = ACol;
    sgCellParams->setFocus();
}
