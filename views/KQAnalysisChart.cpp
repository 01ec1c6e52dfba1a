/*
 * Builds and drives a chart pane. The constructor creates the controls; LoadSettings restores the
 * axis choices and hooks the after-draw event, and from then on a draw recomputes and places the
 * statistics line. The X and Y selections held by FChart1 are the shared state that the settings,
 * document and view methods read or write. A view is a row of sgView plus a tab; AddView1Click and
 * DeleteView1Click keep the two in step, and changing tabs pushes the row back into the chart and
 * its grid.
 */
#include "views/KQAnalysisChart.h"

#include "controls/StringGridModel.h"
#include "controls/gui/PanelButton.h"
#include "core/Format.h"
#include "core/LangManager.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "core/gui/WinToolsGui.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "engine/KQVersion.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// One record for the whole program, built with the English defaults on first use. The reference is
// writable, so TranslateAnalysisChartTexts replaces the texts in place and later callers see them.
TAnalysisChartTexts& AnalysisChartTexts()
{
    static TAnalysisChartTexts texts;
    return texts;
}

void TranslateAnalysisChartTexts(TLangManager& LM)
{
    const QString section = QStringLiteral("KQAnalysisChartFrames");
    TAnalysisChartTexts& t = AnalysisChartTexts();
    LM.MakeText(section, QStringLiteral("SStatistics"), t.Statistics, true);
    LM.MakeText(section, QStringLiteral("SEnterViewName"), t.EnterViewName, true);
    LM.MakeText(section, QStringLiteral("SDeleteView"), t.DeleteView, true);
    LM.MakeText(section, QStringLiteral("SSaveBeforeRename"), t.SaveBeforeRename, true);
    LM.MakeText(section, QStringLiteral("SStoreView"), t.StoreView, true);
}

QString AnalysisStatisticsLine(const TFChartModel& Chart)
{
    TCalcResults r;
    if (!Chart.CalcSelected(r))
        return QString();
    // A percent result is printed with its own unit; other results get the chart's Y unit and a
    // different number format.
    auto text = [&](double v) {
        if (r.UnitLbl == QLatin1String("%"))
            return FloatToStrModeAuto(0, 3, 2, v, false) + r.UnitLbl;
        return FloatToStrModeAuto(5, 2, 3, v, false) + Chart.YUnit();
    };
    const QString n = QString::number(r.Count), mn = text(r.Min), mx = text(r.Max), mean = text(r.Mean),
                  sd = text(r.StdDev);
    // Format throws when the place holders do not fit the five arguments. The fallback builds a
    // fresh TAnalysisChartTexts, whose defaults no translation has touched, so drawing goes on.
    try {
        return Format(AnalysisChartTexts().Statistics, n, mn, mx, mean, sd);
    } catch (const std::exception&) {
        // A translation with other place holders: the English line.
        return Format(TAnalysisChartTexts().Statistics, n, mn, mx, mean, sd);
    }
}

std::function<void(const QString&)> TKQAnalysisChartFrame::OpenFile = [](const QString& FileName) {
    // fromLocalFile treats the name as a path, so a character such as # in it is not read as the
    // start of a URL fragment.
    QDesktopServices::openUrl(QUrl::fromLocalFile(FileName));
};

namespace {

// The statistics line over the chart: transparent, the clicks go through.
class TStatLine : public QWidget {
public:
    explicit TStatLine(QWidget* Parent) : QWidget(Parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    QString Text;
    void SetText(const QString& t)
    {
        // An unchanged text asks for no repaint. SetText is called from the chart's after-draw
        // handler, and updating a see-through child makes Qt repaint the chart beneath it, which
        // could start the next round.
        if (t != Text) {
            Text = t;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(Qt::black);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Text);
    }
};

// A left click on the chart itself (not on its axis buttons).
class TChartClickFilter : public QObject {
public:
    TChartClickFilter(QWidget* Chart, std::function<void()> OnClick)
        : QObject(Chart), FChart(Chart), FOnClick(std::move(OnClick))
    {
        // The chart is also the QObject parent, so the filter lives exactly as long as the widget
        // it watches and needs no other owner.
        Chart->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // Only a left release inside the chart counts, so a press dragged out of it does nothing.
        // childAt rules out the axis buttons, while the statistics line, being transparent for the
        // mouse, does not block the click.
        if (o == FChart && e->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(e);
            if (me->button() == Qt::LeftButton && FChart->rect().contains(me->position().toPoint()) &&
                !FChart->childAt(me->position().toPoint()))
                FOnClick();
        }
        // The event is never swallowed: the chart still gets its own release after the click was
        // reported.
        return false;
    }

private:
    QWidget* FChart;
    std::function<void()> FOnClick;
};

}  // namespace

TKQAnalysisChartFrame::TKQAnalysisChartFrame(TComponent* AOwner, QWidget* Parent)
    : QWidget(Parent), TComponent(AOwner)
{
    SetName(QStringLiteral("KQAnalysisChartFrame1"));
    setProperty("IsFrame", true);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    pnDummy = new QWidget(this);
    pnDummy->setObjectName(QStringLiteral("pnDummy"));
    auto* inner = new QVBoxLayout(pnDummy);
    inner->setContentsMargins(0, 0, 0, 0);
    FChart1 = new TFChart(this, pnDummy);
    FChart1->SetName(QStringLiteral("FChart1"));
    FChart1->setObjectName(QStringLiteral("FChart1"));
    FChart1->CenterColor = true;
    FChart1->ColorScale = 2;
    // These selections also serve as the defaults LoadSettings falls back on when the settings
    // file has no entry.
    FChart1->SetXSelection(1);
    FChart1->SetYSelection(1);
    FChart1->DefaultSerieOrder = loNone;
    inner->addWidget(FChart1);
    new TChartClickFilter(FChart1, [this] { FChart1Click(); });
    // Stays hidden until FChart1AfterDraw has given it a text and a place.
    FStatLine = new TStatLine(FChart1);
    FStatLine->hide();
    lay->addWidget(pnDummy, 1);

    sgView = new TStringGridModel(this);
    sgView->SetName(QStringLiteral("sgView"));
    sgView->SetFixedRows(0);
    sgView->SetFixedCols(0);
    // Column 0 holds the view's name, 1 the grid filter, 2 the X selection and 3 the Y selection.
    // Row 0 is a placeholder that is never a view, so the first view is row 1 and belongs to tab
    // index 0.
    sgView->SetColCount(4);
    sgView->SetRowCount(1);

    bnView = new TPanelButton(this, this);
    bnView->SetName(QStringLiteral("bnView"));
    bnView->setObjectName(QStringLiteral("bnView"));
    // The position in this list is the state number that bnViewClick switches on, so entries and
    // cases must keep the same order. State 0 is the blank resting state, which the popup range 1
    // to 6 leaves out.
    SetupStates(bnView,
                {QStringLiteral("\"\",-1"), QStringLiteral("\"Add View\",-1"), QStringLiteral("\"Delete View\",-1"),
                 QStringLiteral("\"Rename View\",-1"), QStringLiteral("\"Save View\",-1"),
                 QStringLiteral("\"Print Actual Diagram\",-1"), QStringLiteral("\"Copy Actual Diagram\",-1")},
                0, 6, 0);
    bnView->SetPopup(true);
    bnView->SetPopupButton(true);
    bnView->PopupStateMin = 1;
    bnView->PopupStateMax = 6;
    bnView->OnClick = [this](TComponent* s) { bnViewClick(s); };
    bnView->hide();

    pcViewSelector = new QTabBar(this);
    pcViewSelector->setObjectName(QStringLiteral("pcViewSelector"));
    pcViewSelector->setShape(QTabBar::RoundedSouth);
    pcViewSelector->setStyleSheet(QStringLiteral("QTabBar::tab { width: 200px; }"));
    pcViewSelector->setExpanding(false);
    pcViewSelector->hide();
    connect(pcViewSelector, &QTabBar::currentChanged, this, [this](int) { pcViewSelectorChange(); });
    lay->addWidget(pcViewSelector);
}

TKQAnalysisChartFrame::~TKQAnalysisChartFrame()
{
    // The chart's events point at this frame.
    FChart1->OnAfterDraw = nullptr;
    FChart1->OnSelectionChange = nullptr;
    // The tab bar is destroyed later, by the base class, when this class's part is already gone. A
    // currentChanged sent at that time must not reach pcViewSelectorChange.
    pcViewSelector->disconnect(this);
}

// ---- Settings -------------------------------------------------------------------

void TKQAnalysisChartFrame::LoadSettings(const QString& IniFileName)
{
    TIniFile ini(IniFileName);
    FChart1->SetXSelection(ini.ReadInteger(Name(), QStringLiteral("Chart.XSelection"), FChart1->XSelection()));
    FChart1->SetYSelection(ini.ReadInteger(Name(), QStringLiteral("Chart.YSelection"), FChart1->YSelection()));
    // Hooked here and not in the constructor, so draws before the settings are loaded do not touch
    // the statistics line.
    FChart1->OnAfterDraw = [this](TComponent* s) { FChart1AfterDraw(s); };
}

void TKQAnalysisChartFrame::StoreSettings(const QString& IniFileName)
{
    TIniFile ini(IniFileName);
    ini.WriteInteger(Name(), QStringLiteral("Chart.XSelection"), FChart1->XSelection());
    ini.WriteInteger(Name(), QStringLiteral("Chart.YSelection"), FChart1->YSelection());
    ini.UpdateFile();
}

void TKQAnalysisChartFrame::XMLInitSettings(const TXMLNode& Parent)
{
    if (!Parent)
        return;
    // Note that a fresh document starts with 0 for both axes, while the constructor starts with 1.
    Parent.ChildNode(QStringLiteral("XSelection")).SetAttribute(QStringLiteral("Value"), QStringLiteral("0"));
    Parent.ChildNode(QStringLiteral("YSelection")).SetAttribute(QStringLiteral("Value"), QStringLiteral("0"));
}

void TKQAnalysisChartFrame::XMLLoadSettings(const TXMLNode& Parent)
{
    if (!Parent)
        return;
    const TXMLNode x = Parent.FindChild(QStringLiteral("XSelection"));
    // XSelection alone decides whether the document has settings. With X "abc" and Y "2" the X
    // choice stays and Y becomes 2; without a Value on XSelection both nodes are written as 0 and
    // both selections reset, whatever YSelection says.
    if (x && x.HasAttribute(QStringLiteral("Value"))) {
        // A value that is no integer leaves that choice as it is.
        int v = 0;
        if (TryStrToInt(x.Attribute(QStringLiteral("Value")), v))
            FChart1->SetXSelection(v);
        if (TryStrToInt(Parent.ChildNode(QStringLiteral("YSelection")).Attribute(QStringLiteral("Value")), v))
            FChart1->SetYSelection(v);
    } else {
        XMLInitSettings(Parent);
        FChart1->SetXSelection(0);
        FChart1->SetYSelection(0);
    }
    // Both branches may have changed the columns, so the series are rebuilt once, after X and Y
    // are both set.
    FChart1->BuildSeries();
}

void TKQAnalysisChartFrame::XMLStoreSettings(const TXMLNode& Parent)
{
    if (!Parent)
        return;
    Parent.ChildNode(QStringLiteral("XSelection"))
        .SetAttribute(QStringLiteral("Value"), QString::number(FChart1->XSelection()));
    Parent.ChildNode(QStringLiteral("YSelection"))
        .SetAttribute(QStringLiteral("Value"), QString::number(FChart1->YSelection()));
}

// ---- Chart ------------------------------------------------------------------------

void TKQAnalysisChartFrame::FChart1Click()
{
    switch (FChart1->DefaultSerieOrder) {
    case loNone: FChart1->DefaultSerieOrder = loAscending; break;
    case loAscending: FChart1->DefaultSerieOrder = loDescending; break;
    case loDescending: FChart1->DefaultSerieOrder = loNone; break;
    }
    FChart1->BuildSeries();
}

void TKQAnalysisChartFrame::FChart1AfterDraw(TComponent*)
{
    FStatText = AnalysisStatisticsLine(*FChart1);
    FChart1->YTitle = FChart1->GetYTitle();
    // The line borrows the grid's font when the bound grid is a widget. With no grid, or one that
    // is no widget, the cast gives null and the chart's font is used.
    QWidget* grid = dynamic_cast<QWidget*>(FChart1->FStringGrid());
    FStatLine->setFont(grid ? grid->font() : FChart1->font());
    // At the left axis title, 8 pixels below the bottom axis title's top.
    const int left = FChart1->YSelBtn() ? FChart1->YSelBtn()->x() : 4;
    // With the X button at y 270 the line starts at 278. Without a button, a chart 300 high gives
    // 300 - 24 + 8 = 284.
    const int top = (FChart1->XSelBtn() ? FChart1->XSelBtn()->y() : FChart1->height() - 24) + 8;
    const int right = FChart1->XSelBtn() ? FChart1->XSelBtn()->x() - 4 : FChart1->width();
    // The line ends 4 pixels before the X button: from left 6 to a button at x 200 it is 196 - 6 =
    // 190 wide. The lower bound of 0 keeps the width from going negative when the button stands
    // further left than the line.
    const QRect r(left, top, std::max(0, right - left), QFontMetrics(FStatLine->font()).height() + 2);
    // Setting the geometry only on a change avoids needless move and repaint work inside a draw
    // handler.
    if (FStatLine->geometry() != r)
        FStatLine->setGeometry(r);
    // The header knows the line only as a QWidget because TStatLine is local to this source; the
    // constructor creates nothing else here, so the cast holds.
    static_cast<TStatLine*>(FStatLine)->SetText(FStatText);
    if (!FStatLine->isVisible())
        FStatLine->show();
}

QRect TKQAnalysisChartFrame::StatisticsRect() const { return FStatLine->geometry(); }

void TKQAnalysisChartFrame::FChart1Zoom(TComponent*)
{
    // The limits start reversed, so the first active series with points replaces them all. If
    // there is none, xmin stays above xmax and the old increments are kept.
    double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
    for (const auto& s : FChart1->Series()) {
        if (!s->Active || s->Count() == 0)
            continue;
        xmin = std::min(xmin, s->XValues.MinValue());
        xmax = std::max(xmax, s->XValues.MaxValue());
        ymin = std::min(ymin, s->YValues.MinValue());
        ymax = std::max(ymax, s->YValues.MaxValue());
    }
    if (xmin > xmax)
        return;
    // An X span of 0 to 47 asks for at least 4.7 per step, which the 1-2-5 rounding takes to 5.
    BottomAxisIncrement = CeilStep125((xmax - xmin) / 10);
    LeftAxisIncrement = CeilStep125((ymax - ymin) / 10);
}

void TKQAnalysisChartFrame::FChart1AllowScroll(bool IsBottomAxis, bool& Allow)
{
    // The caller's Allow is left as passed in; this handler only forwards the event and does not
    // decide on the scroll.
    Q_UNUSED(Allow);
    if (IsBottomAxis)
        OnSelectionChange(this);
}

// ---- Views ------------------------------------------------------------------------

int TKQAnalysisChartFrame::ActiveView() const
{
    const int i = pcViewSelector->currentIndex();
    // With three rows, tab index 1 gives view 2. An index of -1 (no tabs) or one without a row
    // gives 0, which the callers take as nothing to do.
    return i >= 0 && i + 1 < sgView->RowCount() ? i + 1 : 0;
}

bool TKQAnalysisChartFrame::AskViewName(QString& Name)
{
    // The touch keyboard and the plain input both go through the dialog service.
    return InputQuery(KQApplicationTitle(), AnalysisChartTexts().EnterViewName, Name);
}

void TKQAnalysisChartFrame::StoreViewRow(int Row)
{
    TFStringGridModel* g = FChart1->FStringGrid();
    // The name in column 0 is left alone, so storing again never renames a view. Without a grid
    // the filter is stored empty.
    sgView->SetCells(1, Row, g ? g->GetFilter() : QString());
    sgView->SetCells(2, Row, QString::number(FChart1->XSelection()));
    sgView->SetCells(3, Row, QString::number(FChart1->YSelection()));
}

void TKQAnalysisChartFrame::bnViewClick(TComponent*)
{
    switch (bnView->State()) {
    case 1: AddView1Click(); break;
    case 2: DeleteView1Click(); break;
    case 3: RenameView1Click(); break;
    case 4: SaveView1Click(); break;
    case 5: PrintActualDiagram(); break;
    case 6: CopyDiagramToClipBoard(); break;
    default: break;
    }
}

void TKQAnalysisChartFrame::AddView1Click()
{
    if (!FChart1->FStringGrid())
        return;
    QString name = FChart1->TitleStr;
    if (!AskViewName(name))
        return;
    // Row and tab are added only after the name was accepted, so cancelling leaves both unchanged.
    const int row = sgView->RowCount();
    sgView->SetRowCount(row + 1);
    sgView->SetCells(0, row, name);
    StoreViewRow(row);
    // The first tab added, and setCurrentIndex, would emit currentChanged. Without the block
    // pcViewSelectorChange would apply the view just taken from the chart, rebuild the series and
    // write the settings.
    const QSignalBlocker block(pcViewSelector);
    // Qt reads a single & in a tab text as a shortcut mark, so "A&B" becomes "A&&B" on the tab,
    // while sgView keeps the plain name.
    const int tab = pcViewSelector->addTab(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
    pcViewSelector->setCurrentIndex(tab);
    pcViewSelector->show();
}

void TKQAnalysisChartFrame::DeleteView1Click()
{
    const int view = ActiveView();
    if (view == 0)
        return;
    if (AskOkCancel(Format(AnalysisChartTexts().DeleteView, pcViewSelector->tabText(view - 1))) != mrOk)
        return;
    // Later rows move up one place. Deleting view 2 of 4 copies row 3 to 2 and row 4 to 3, then
    // the count drops from 5 to 4, so rows and tabs still pair up.
    for (int r = view; r + 1 < sgView->RowCount(); ++r)
        sgView->SetRows(r, sgView->Rows(r + 1));
    sgView->SetRowCount(sgView->RowCount() - 1);
    // Removing the active tab makes Qt choose a neighbour and signal it. With the signal blocked,
    // the chart keeps its present filter and axes until the user changes tabs.
    const QSignalBlocker block(pcViewSelector);
    pcViewSelector->removeTab(view - 1);
}

void TKQAnalysisChartFrame::RenameView1Click()
{
    TFStringGridModel* g = FChart1->FStringGrid();
    const int view = ActiveView();
    if (!g || view == 0)
        return;
    if (sgView->Cells(1, view) != g->GetFilter() || sgView->Cells(2, view) != QString::number(FChart1->XSelection()) ||
        sgView->Cells(3, view) != QString::number(FChart1->YSelection())) {
        // Declining only skips the storing, the renaming goes on. An accepted storing stays in
        // place even if the name dialog is then cancelled.
        if (AskOkCancel(AnalysisChartTexts().SaveBeforeRename) == mrOk)
            StoreViewRow(view);
    }
    QString name = sgView->Cells(0, view);
    if (!AskViewName(name))
        return;
    sgView->SetCells(0, view, name);
    pcViewSelector->setTabText(view - 1, QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

void TKQAnalysisChartFrame::SaveView1Click()
{
    const int view = ActiveView();
    if (!FChart1->FStringGrid() || view == 0)
        return;
    if (AskOkCancel(Format(AnalysisChartTexts().StoreView, pcViewSelector->tabText(view - 1))) == mrOk)
        StoreViewRow(view);
}

void TKQAnalysisChartFrame::PrintActualDiagram()
{
    // The receivers of 1431 with 4 write the picture beside the document.
    if (KQGlobal)
        if (TWinMsgList* bus = KQGlobal->WinMsgList.load())
            bus->SendNotifyAll(wm_KQDocWrite, 4, 0);
    if (!ActiveDocument)
        return;
    // A document without a file name has no folder to look in, so nothing is opened, although the
    // notification has already gone out.
    const QFileInfo doc(ActiveDocument->FileName());
    if (doc.fileName().isEmpty())
        return;
    // completeBaseName drops just the last suffix: run.1.xml leads to run.1.jpg in the same
    // folder.
    if (OpenFile)
        OpenFile(doc.dir().filePath(doc.completeBaseName() + QStringLiteral(".jpg")));
}

void TKQAnalysisChartFrame::CopyDiagramToClipBoard()
{
    // grab renders the child widgets too, so the statistics line and the axis buttons are part of
    // the picture when visible.
    if (QClipboard* c = QApplication::clipboard())
        c->setImage(FChart1->grab().toImage());
}

void TKQAnalysisChartFrame::pcViewSelectorChange()
{
    const int view = ActiveView();
    if (view == 0)
        return;
    // The handler is off while the two selections are set one after the other, so a mix of the new
    // X and the old Y is not reported. Cells that hold no number fall back to 0 for X and 1 for Y.
    FChart1->OnSelectionChange = nullptr;
    FChart1->SetXSelection(StrToIntDef(sgView->Cells(2, view), 0));
    FChart1->SetYSelection(StrToIntDef(sgView->Cells(3, view), 1));
    FChart1->OnSelectionChange = [this](TComponent* s) { FChart1SelectionChange(s); };
    if (TFStringGridModel* g = FChart1->FStringGrid())
        g->SetFilter(sgView->Cells(1, view));
    // Built after the filter is set, so that the series come from the rows of the chosen view.
    // Only then are the host and the settings told.
    FChart1->BuildSeries();
    OnSelectionChange(this);
    if (KQGlobal)
        KQGlobal->SettingsChanged(false, 0);
    if (!KQWinCFGFileName.isEmpty())
        StoreSettings(KQWinCFGFileName);
}
