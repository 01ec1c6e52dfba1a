/*
 * Draws the pictures, builds the three heating groups and carries choices and readings between
 * their widgets and the data module. A click usually runs from a button, group or background
 * handler into the module, and the messages the host forwards bring the module's current values
 * back onto the labels and buttons. A cell button's state is a position in its list, and that list
 * can leave a cell out, so code that needs the cell number parses it from the caption. SetButtons
 * rebuilds the lists and then restores the shown cells. SetSelected places the marks from
 * FSelected, which can differ from the module's selection until the next message brings them
 * together.
 */
#include "app/KQHeatingSelector.h"

#include "app/core/KQ6350Globals.h"
#include "controls/gui/PanelButton.h"
#include "core/WinTools.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "platform/IniFile.h"
#include "platform/gui/Canvas.h"
#include "platform/gui/ImageList.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

// ---- What the frame reads and writes of the data module ------------------------------

namespace {

// The helpers from here to ChTempConnected let the frame work without a data module: reads then
// give a neutral value (htNone, -1, 0, false or an empty set) and writes do nothing.
THeatings ActSelectHeating() { return HaveDM() ? DM().ActSelectHeating() : htNone; }
void SetActSelectHeating(THeatings h)
{
    if (HaveDM())
        DM().SetActSelectHeating(h);
}
int ActCellToMeasure() { return HaveDM() ? DM().ActCellToMeasure() : -1; }
void SetActCellToMeasure(int n)
{
    if (HaveDM())
        DM().SetActCellToMeasure(n);
}
THeatingSet HeatSourceConnected() { return HaveDM() ? DM().HeatSourceConnected() : THeatingSet(); }
int NumberOfCells() { return HaveDM() ? DM().NumberOfCells() : 0; }
bool DMIsHVOn() { return HaveDM() && DM().IsHVOn(); }
// Asks the voltage source itself and feeds the high-voltage marks. DMIsHVOn asks the data module
// and is what blocks clicks and locks the cell buttons.
bool SourceIsHVOn() { return HaveDM() && DM().HVSource() && DM().HVSource()->IsHVOn(); }
bool IsDCTesting() { return HaveDM() && DM().IsDCTesting(); }
bool IsDCShorting() { return HaveDM() && DM().IsDCShorting(); }
double ActTemperature(THeatings h) { return HaveDM() ? DM().ActTemperature(h) : 0; }
bool IsHeating(THeatings h) { return HaveDM() && DM().IsHeating(h); }
void SetIsHeating(THeatings h, bool b)
{
    if (HaveDM())
        DM().SetIsHeating(h, b);
}
bool SequenceRunning(THeatings h) { return HaveDM() && DM().SequenceRunning(h); }
void SetConnectedCells(THeatings h, int n)
{
    if (HaveDM())
        DM().SetConnectedCells(h, n);
}
QString CellXMLFile(int Index) { return HaveDM() ? DM().CellInfo(Index).XMLFile : QString(); }
bool IsSequenceRunning() { return HaveDM() && DM().IsSequenceRunning(); }
double RefTemperature(THeatings h) { return HaveDM() ? DM().RefTemperature(h) : 0; }
// The device pointer is tested before the call, so a missing device counts as a channel that is
// not connected and its temperature reads "nc".
bool ChTempConnected(int Channel) { return HaveDM() && DM().KQ6351Device1 && DM().KQ6351Device1->ChTempConnected(Channel); }

QString FormatTemperature(double CelsiusValue)
{
    return HaveDM() ? DM().TemperatureText(CelsiusValue) : QString::number(CelsiusValue, 'f', 1);
}

void SendToBus(uint32_t Msg, WPARAM W, LPARAM L)
{
    // The bus pointer is loaded once into a local, so the pointer that is tested is also the one
    // that is called.
    if (KQGlobal)
        if (TWinMsgList* bus = KQGlobal->WinMsgList.load())
            bus->SendNotifyAll(Msg, W, L);
}

}  // namespace

// ---- Pictures --------------------------------------------------------------------------

namespace {

QImage NewImage(int W, int H)
{
    QImage img(W, H, QImage::Format_ARGB32);
    // A QImage created from a size has undefined pixels, so without this fill the parts not
    // painted over would show garbage instead of the button face.
    img.fill(Qt::transparent);
    return img;
}

}  // namespace

QImage HeatFrameCellImage(int Index)
{
    QImage img = NewImage(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The warm picture follows the cold one in both pairs (0 and 1, 2 and 3). SetButtons relies on
    // this order when it picks an index by temperature.
    const bool hot = Index == 1 || Index == 3;
    const QColor content = hot ? QColor(230, 80, 40) : QColor(70, 130, 220);
    if (Index <= 1) {
        // A liquid cell: a vessel with an electrode, filled to two thirds.
        p.setPen(QPen(QColor(60, 60, 60), 1.5));
        p.setBrush(QColor(235, 235, 235));
        p.drawRoundedRect(QRectF(7, 4, 18, 25), 3, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(content);
        p.drawRoundedRect(QRectF(8.5, 12, 15, 15.5), 2, 2);
        p.setBrush(QColor(150, 150, 150));
        p.drawRect(QRectF(14.5, 1, 3, 22));
    } else {
        // A solid cell: two electrode plates with the specimen between them.
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(QColor(160, 160, 160));
        p.drawRect(QRectF(4, 6, 24, 6));
        p.drawRect(QRectF(4, 21, 24, 6));
        p.setBrush(content);
        p.drawRect(QRectF(6, 13, 20, 7));
        p.setBrush(QColor(120, 120, 120));
        p.drawRect(QRectF(14.5, 1, 3, 5));
    }
    if (hot) {
        // Heat waves above the cell.
        p.setPen(QPen(QColor(210, 40, 20), 1.5));
        for (int x : {3, 28}) {
            QPainterPath w;
            w.moveTo(x, 14);
            w.cubicTo(x - 2, 11, x + 2, 8, x, 5);
            p.drawPath(w);
        }
    }
    return img;
}

QImage HeatFrameHeatingImage(int Index)
{
    QImage img = NewImage(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // A heating coil: grey when off, glowing with a flame when on.
    const bool on = Index == 1;
    p.setPen(QPen(on ? QColor(220, 40, 20) : QColor(110, 110, 110), 2.5));
    p.setBrush(Qt::NoBrush);
    QPainterPath coil;
    coil.moveTo(3, 26);
    // A turn starts at x and ends at x + 6.5, which is the next turn's x, so the path has no gaps.
    // The four turns run from x = 5 to 5 + 4 * 6.5 = 31, just inside the 32 pixel picture. A
    // change to the count or the pitch has to keep that sum below 32.
    for (int i = 0; i < 4; ++i) {
        const double x = 5 + i * 6.5;
        coil.cubicTo(x, 18, x + 4, 18, x + 4, 26);
        coil.cubicTo(x + 4, 30, x + 6.5, 30, x + 6.5, 26);
    }
    p.drawPath(coil);
    if (on) {
        QPainterPath flame;
        flame.moveTo(16, 2);
        flame.cubicTo(24, 9, 22, 16, 16, 18);
        flame.cubicTo(10, 16, 8, 9, 16, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 140, 0));
        p.drawPath(flame);
        p.setBrush(QColor(255, 220, 60));
        p.drawEllipse(QRectF(13.5, 10, 5, 7));
    }
    return img;
}

QImage HeatFrameHVMark()
{
    QImage img = NewImage(24, 22);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The high-voltage warning: a yellow triangle with a black flash.
    QPainterPath tri;
    tri.moveTo(12, 1);
    tri.lineTo(23, 21);
    tri.lineTo(1, 21);
    tri.closeSubpath();
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(QColor(255, 210, 0));
    p.drawPath(tri);
    QPainterPath flash;
    flash.moveTo(13.5, 6);
    flash.lineTo(9, 14);
    flash.lineTo(12, 14);
    flash.lineTo(10, 20);
    flash.lineTo(15.5, 11.5);
    flash.lineTo(12.5, 11.5);
    flash.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPath(flash);
    return img;
}

QImage HeatFrameSelectionMark()
{
    QImage img = NewImage(22, 22);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The heating selected for measuring: a green disc with a white tick.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 150, 50));
    p.drawEllipse(QRectF(1, 1, 20, 20));
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(6, 11.5);
    tick.lineTo(9.5, 15);
    tick.lineTo(16, 7.5);
    p.drawPath(tick);
    return img;
}

int CellNrFromCaption(const QString& Caption)
{
    const qsizetype blank = Caption.indexOf(QLatin1Char(' '));
    if (blank < 0)
        return -1;
    bool ok = false;
    // The whole rest of the caption must be a number: "Cell 12" gives 12, while "Cell 3b" fails
    // the conversion and gives -1.
    const int n = Caption.mid(blank + 1).toInt(&ok, 10);
    return ok ? n : -1;
}

// ---- The frame ---------------------------------------------------------------------------

TKQ6350HeatFrame::TKQ6350HeatFrame(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    // The component name is part of the settings section, so after a change here the stored states
    // would be looked up in a different section.
    SetName(QStringLiteral("KQ6350HeatFrame1"));
    setObjectName(QStringLiteral("KQ6350HeatFrame1"));
    setProperty("IsFrame", true);

    // The images are added in index order because the caption items name them by that index. The
    // lists must exist before the groups are built, as the buttons receive them there.
    FCellImages = new TImageList(32, 32, this);
    FCellImages->SetName(QStringLiteral("ilHeatFrameCells"));
    for (int i = 0; i < 4; ++i)
        FCellImages->Add(HeatFrameCellImage(i));
    FHeatImages = new TImageList(32, 32, this);
    FHeatImages->SetName(QStringLiteral("ilHeatFrameHeating"));
    for (int i = 0; i < 2; ++i)
        FHeatImages->Add(HeatFrameHeatingImage(i));

    auto* strip = new QHBoxLayout(this);
    strip->setContentsMargins(4, 2, 4, 2);
    strip->setSpacing(8);

    auto label = [](QWidget* parent, const char* name) {
        auto* l = new QLabel(parent);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    // Marks start hidden, and SetSelected is what shows them.
    auto mark = [&](QWidget* parent, const char* name, const QImage& img) {
        QLabel* l = label(parent, name);
        l->setPixmap(QPixmap::fromImage(img));
        l->setFixedSize(img.size());
        l->hide();
        return l;
    };
    auto button = [this](QWidget* parent, const char* name) {
        auto* b = new TPanelButton(this, parent);
        b->SetName(QString::fromLatin1(name));
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    struct TGroup {
        QGroupBox* gb;
        QLabel *st, *ref, *seq, *hv, *sel;
        TPanelButton *cell, *heat;
    };
    // Builds one group and returns its widgets, so the three heatings share one layout. The
    // reference captures are used only while the constructor runs; the stored click handler
    // captures just the frame pointer.
    auto group = [&](const char* gbName, const QString& caption, const char* stName, const char* refName,
                     const char* seqName, const char* hvName, const char* selName, const char* cellName,
                     const char* heatName) {
        TGroup g{};
        g.gb = new QGroupBox(caption, this);
        g.gb->setObjectName(QString::fromLatin1(gbName));
        // A group box has no click signal for a plain box, so the frame watches its mouse events
        // and eventFilter turns a release into a group click.
        g.gb->installEventFilter(this);
        auto* grid = new QGridLayout(g.gb);
        grid->setContentsMargins(6, 4, 6, 4);
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(2);
        g.sel = mark(g.gb, selName, HeatFrameSelectionMark());
        g.hv = mark(g.gb, hvName, HeatFrameHVMark());
        g.st = label(g.gb, stName);
        QFont big = g.st->font();
        big.setPointSize(14);
        big.setBold(true);
        g.st->setFont(big);
        g.st->setAlignment(Qt::AlignCenter);
        g.st->setMinimumWidth(90);
        g.ref = label(g.gb, refName);
        g.ref->setAlignment(Qt::AlignCenter);
        g.cell = button(g.gb, cellName);
        g.cell->SetImageList(FCellImages);
        g.cell->setMinimumSize(140, 56);
        // The sender is passed on because bnHeatClick serves all three cell buttons and tells them
        // apart by it.
        g.cell->OnClick = [this](TComponent* s) { bnHeatClick(s); };
        g.heat = button(g.gb, heatName);
        g.heat->SetImageList(FHeatImages);
        g.heat->setFixedSize(56, 56);
        SetupStates(g.heat, {QStringLiteral("\"\",0"), QStringLiteral("\"\",1")}, 0, 1, 0);
        // A Qt layout gives a hidden widget no space. The marks therefore sit in slots of fixed
        // size that stay visible; otherwise the temperature would shift whenever a mark came or
        // went.
        QWidget* markSlot = new QWidget(g.gb);
        markSlot->setFixedSize(22, 22);
        g.sel->setParent(markSlot);
        QWidget* hvSlot = new QWidget(g.gb);
        hvSlot->setFixedSize(24, 22);
        g.hv->setParent(hvSlot);
        grid->addWidget(markSlot, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(g.st, 0, 1);
        grid->addWidget(hvSlot, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(g.ref, 1, 0, 1, 3);
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->addWidget(g.cell, 1);
        row->addWidget(g.heat);
        grid->addLayout(row, 2, 0, 1, 3);
        // The solid group passes no name and its seq pointer stays null from TGroup g{}.
        // WMSeqMessage accordingly handles the two liquid heatings alone.
        if (seqName) {
            g.seq = label(g.gb, seqName);
            g.seq->setWordWrap(true);
            g.seq->hide();
            grid->addWidget(g.seq, 3, 0, 1, 3);
        }
        strip->addWidget(g.gb);
        return g;
    };
    const TGroup g1 = group("gbCell1", QStringLiteral("4861 #1"), "stCell1", "lbRefLeft", "lbSeqLeft", "imHVLeft",
                            "imSelLeft", "bnCellLiquid1", "bnDoHeat1");
    const TGroup g2 = group("gbCell2", QStringLiteral("4861 #2"), "stCell2", "lbRefRight", "lbSeqRight", "imHVRight",
                            "imSelRight", "bnCellLiquid2", "bnDoHeat2");
    const TGroup gs = group("gbCellSolid", QStringLiteral("4872"), "stCellSolid", "lbRefSolid", nullptr, "imHVSolid",
                            "imSelSolid", "bnCellSolid", "bnDoHeatSolid");
    strip->addStretch(1);
    gbCell1 = g1.gb; stCell1 = g1.st; lbRefLeft = g1.ref; lbSeqLeft = g1.seq; imHVLeft = g1.hv; imSelLeft = g1.sel;
    bnCellLiquid1 = g1.cell; bnDoHeat1 = g1.heat;
    gbCell2 = g2.gb; stCell2 = g2.st; lbRefRight = g2.ref; lbSeqRight = g2.seq; imHVRight = g2.hv; imSelRight = g2.sel;
    bnCellLiquid2 = g2.cell; bnDoHeat2 = g2.heat;
    gbCellSolid = gs.gb; stCellSolid = gs.st; lbRefSolid = gs.ref; imHVSolid = gs.hv; imSelSolid = gs.sel;
    bnCellSolid = gs.cell; bnDoHeatSolid = gs.heat;

    // The design-time lists: the picture alone until the first message.
    SetupStates(bnCellLiquid1, {QStringLiteral("\"\",0")}, 0, 0, 0);
    SetupStates(bnCellLiquid2, {QStringLiteral("\"\",0")}, 0, 0, 0);
    SetupStates(bnCellSolid, {QStringLiteral("\"\",2")}, 0, 0, 0);
    for (TPanelButton* b : {bnCellLiquid1, bnCellLiquid2}) {
        b->SetPopup(true);
        // A minimum of 1 keeps the empty state 0 out of the popup range. With the maximum at 0 the
        // range is empty until SetButtons has filled the list and raised it.
        b->PopupStateMin = 1;
        b->PopupStateMax = 0;
        b->OnAfterDraw = [this](TPanelButton* s, TCanvas& c) { bnCellLiquid1AfterDraw(s, c); };
    }
    bnCellSolid->OnAfterDraw = [this](TPanelButton* s, TCanvas& c) { bnCellSolidAfterDraw(s, c); };
    bnDoHeat1->OnClick = [this](TComponent*) { bnDoHeat1Click(); };
    bnDoHeat2->OnClick = [this](TComponent*) { bnDoHeat2Click(); };
    bnDoHeatSolid->OnClick = [this](TComponent*) { bnDoHeatSolidClick(); };
    // Has to come last: it uses all the marks, the liquid buttons and the solid heating button,
    // which must be assigned by then.
    SetSelected(htNone);
}

TKQ6350HeatFrame::~TKQ6350HeatFrame()
{
    // The groups are child widgets, deleted by the Qt base class after this class's own part is
    // gone. Removing the filter first keeps their last events away from a frame that is being torn
    // down.
    for (QGroupBox* g : {gbCell1, gbCell2, gbCellSolid})
        g->removeEventFilter(this);
}

QString TKQ6350HeatFrame::SettingsSection() const
{
    // With an owner named Main this gives "Main.KQ6350HeatFrame1"; without an owner the section
    // starts with the dot.
    return (Owner() ? Owner()->Name() : QString()) + QLatin1Char('.') + Name();
}

// ---- Marks and lists ---------------------------------------------------------------------

bool TKQ6350HeatFrame::DCTestRunning() const { return Seams.DCTestRunning ? Seams.DCTestRunning() : IsDCTesting(); }
// A host function, when set, takes precedence over the data module's flag. This and DCTestRunning
// serve the high-voltage mark and FrameClick; the group clicks and the locking in WMStatusChanged
// read the module's flags directly.
bool TKQ6350HeatFrame::DCShorting() const { return Seams.DCShorting ? Seams.DCShorting() : IsDCShorting(); }

bool TKQ6350HeatFrame::IsHVIndicated() const
{
    // A hidden frame, or one on a hidden page, indicates no voltage. The mark is worked out when
    // SetSelected runs, so a change shows up with the next call and not by itself.
    return isVisible() && (SourceIsHVOn() || DCTestRunning() || DCShorting());
}

void TKQ6350HeatFrame::SetSelected(THeatings Value)
{
    // Hiding all six marks first guarantees that at most one group is marked. The high-voltage
    // mark appears in the selected group, so with nothing selected none is shown.
    for (QLabel* m : {imHVLeft, imHVRight, imHVSolid, imSelLeft, imSelRight, imSelSolid})
        m->hide();
    // The data module is not told here. Callers that act on an operator's choice write it
    // themselves, which lets the message handlers use this method to follow the module.
    FSelected = Value;
    switch (Value) {
    case htLiquid1:
    case htLiquid2:
    case htSolid: {
        QLabel* sel = Value == htLiquid1 ? imSelLeft : Value == htLiquid2 ? imSelRight : imSelSolid;
        QLabel* hv = Value == htLiquid1 ? imHVLeft : Value == htLiquid2 ? imHVRight : imHVSolid;
        sel->show();
        if (IsHVIndicated())
            hv->show();
        break;
    }
    case htNone:
        // Without a selection a liquid button drops its cell, unless a sequence is running on that
        // heating and the cell is still in use.
        if (!SequenceRunning(htLiquid1))
            bnCellLiquid1->SetState(0);
        if (!SequenceRunning(htLiquid2))
            bnCellLiquid2->SetState(0);
        // The solid heating can be switched from here when neither liquid button shows a cell. If
        // a sequence keeps Cell 2 on the first button, its state is above 0 and the solid button
        // is disabled. WMStatusChanged sets this again later from the connected channels.
        bnDoHeatSolid->setEnabled(bnCellLiquid1->State() == 0 && bnCellLiquid2->State() == 0);
        break;
    }
}

void TKQ6350HeatFrame::EnableAll(bool Enable)
{
    // A running sequence keeps its own cell button locked even when Enable is true. The heating
    // buttons are not touched, so heating can still be switched while the cells are locked.
    bnCellLiquid1->setEnabled(Enable && !SequenceRunning(htLiquid1));
    bnCellLiquid2->setEnabled(Enable && !SequenceRunning(htLiquid2));
    bnCellSolid->setEnabled(Enable && !SequenceRunning(htSolid));
}

// The leading :: is needed: inside the class the plain name finds this member, which takes a
// button and not a string.
int TKQ6350HeatFrame::CellNrFromCaption(TPanelButton* AButton) const { return ::CellNrFromCaption(AButton->Caption()); }

int TKQ6350HeatFrame::FindCellState(TPanelButton* AButton, int n) const
{
    // The search starts at 1 because state 0 names no cell. A state is not a cell number: when
    // Cell 2 is left out, the list is blank, Cell 1, Cell 3, so Cell 3 is found at state 2. The
    // second limit keeps the index inside the list if PopupStateMax is larger.
    for (int i = 1; i <= AButton->PopupStateMax && i < AButton->StateCount(); ++i)
        if (::CellNrFromCaption(AButton->GetCaptionOf(i)) == n)
            return i;
    return -1;
}

void TKQ6350HeatFrame::SetCellButtons(TPanelButton* AButton, int AnImage, int Without)
{
    QStringList lines;
    // State 0 has an empty caption and carries the picture. With 4 cells, AnImage 1 and Without 2
    // the items are "",1 then "Cell 1",-1 then "Cell 3",-1 then "Cell 4",-1. The blank before the
    // number is what CellNrFromCaption splits on, so it must stay.
    lines << QStringLiteral("\"%1\",%2").arg(QString(), QString::number(AnImage));
    for (int i = 1; i <= NumberOfCells(); ++i)
        if (i != Without)
            lines << QStringLiteral("\"%1 %2\",%3").arg(QStringLiteral("Cell")).arg(i).arg(-1);
    AButton->SetCaptionItems(lines);
}

// After a rebuild a liquid button shows the cell it showed before (state 0
// when that cell is no longer listed); a state whose caption named no cell
// (a stored state before the first list) keeps its index when it is listed.
static void KeepShownCell(TKQ6350HeatFrame* F, TPanelButton* B, int OldState, int ShownCell)
{
    int state = OldState;
    // If Cell 3 was at state 3 and Cell 2 has since left the list, Cell 3 is now at state 2 and
    // the button moves there. A cell that is not found gives -1, which becomes 0.
    if (OldState > 0 && ShownCell >= 0)
        state = std::max(0, F->FindCellState(B, ShownCell));
    B->SetState(state > 0 && state < B->StateCount() ? state : 0);
}

void TKQ6350HeatFrame::SetButtons()
{
    const THeatingSet connected = HeatSourceConnected();
    // States and captions are read before any list is replaced; afterwards the same state could
    // name another cell.
    const int old1 = bnCellLiquid1->State(), old2 = bnCellLiquid2->State();
    const int shown1 = old1 > 0 ? CellNrFromCaption(bnCellLiquid1) : -1;
    const int shown2 = old2 > 0 ? CellNrFromCaption(bnCellLiquid2) : -1;

    // Button 1 is rebuilt without the cell that button 2 showed, then button 2 without the one
    // button 1 shows now. A heating that is not connected reserves no cell. With 4 cells, Cell 1
    // on the first and Cell 3 on the second, the lists become 1, 2, 4 and 2, 3, 4. If both showed
    // Cell 2, button 1 gives it up and falls to state 0, and button 2 keeps it.
    const int without1 = old2 > 0 && connected.Contains(htLiquid2) ? shown2 : -1;
    SetCellButtons(bnCellLiquid1, ActTemperature(htLiquid1) > 45 ? 1 : 0, without1);
    // The cells listed (NumberOfCells, one less without the other's cell).
    bnCellLiquid1->PopupStateMax = bnCellLiquid1->StateCount() - 1;
    KeepShownCell(this, bnCellLiquid1, old1, shown1);

    const int without2 =
        bnCellLiquid1->State() > 0 && connected.Contains(htLiquid1) ? CellNrFromCaption(bnCellLiquid1) : -1;
    SetCellButtons(bnCellLiquid2, ActTemperature(htLiquid2) > 45 ? 1 : 0, without2);
    bnCellLiquid2->PopupStateMax = bnCellLiquid2->StateCount() - 1;
    KeepShownCell(this, bnCellLiquid2, old2, shown2);

    // The solid button only displays: held at state 0, so a click never steps it.
    SetCellButtons(bnCellSolid, ActTemperature(htSolid) > 45 ? 3 : 2, -1);
    bnCellSolid->SetStateMax(0);
    bnCellSolid->SetState(0);
    // Refreshes the marks for the new states. If nothing is selected, this also returns the liquid
    // buttons to state 0 where no sequence is running.
    SetSelected(FSelected);
}

// ---- Clicks ----------------------------------------------------------------------------------

void TKQ6350HeatFrame::bnHeatClick(TComponent* Sender)
{
    if (Sender == bnCellLiquid1) {
        const int n = CellNrFromCaption(bnCellLiquid1);
        // In both liquid branches the cell is assigned to its heating before that heating becomes
        // the active one and the cell the one to measure. An empty caption gives n = -1, which is
        // passed on like any other number.
        SetConnectedCells(htLiquid1, n);
        SetSelected(htLiquid1);
        SetActSelectHeating(FSelected);
        SetActCellToMeasure(n);
    } else if (Sender == bnCellSolid) {
        SetSelected(htSolid);
        SetActSelectHeating(htSolid);
    } else if (Sender == bnCellLiquid2) {
        SetSelected(htLiquid2);
        const int n = CellNrFromCaption(bnCellLiquid2);
        SetConnectedCells(htLiquid2, n);
        SetActSelectHeating(FSelected);
        SetActCellToMeasure(n);
    } else {
        // An unknown sender changes nothing and writes no settings.
        return;
    }
    StoreSettings();
}

void TKQ6350HeatFrame::gbCell1Click()
{
    // A click on the group selects the heating with the cell it already shows, so there has to be
    // one. The selection is also frozen while high voltage is on or a DC test runs.
    if (bnCellLiquid1->State() <= 0 || DMIsHVOn() || IsDCTesting())
        return;
    SetSelected(htLiquid1);
    SetActSelectHeating(htLiquid1);
    SetActCellToMeasure(CellNrFromCaption(bnCellLiquid1));
}

void TKQ6350HeatFrame::gbCell2Click()
{
    if (bnCellLiquid2->State() <= 0 || DMIsHVOn() || IsDCTesting())
        return;
    SetSelected(htLiquid2);
    SetActSelectHeating(htLiquid2);
    SetActCellToMeasure(CellNrFromCaption(bnCellLiquid2));
}

void TKQ6350HeatFrame::gbCellSolidClick() { SetSelected(htSolid); }

void TKQ6350HeatFrame::FrameClick()
{
    // A click on the free background ends the selection. It is refused for the solid heating and
    // while voltage, a DC test, shorting or a sequence depends on the current choice.
    if (ActSelectHeating() == htSolid || DMIsHVOn() || DCTestRunning() || DCShorting() || IsSequenceRunning())
        return;
    // Read before the selection is cleared, so that the bus hears of a change only when a heating
    // was selected. Repeated clicks on the background send nothing.
    const bool wasSelected = ActSelectHeating() != htNone;
    SetActSelectHeating(htNone);
    SetSelected(htNone);
    if (wasSelected)
        SendToBus(wm_SettingsChanged, olCellChanged, 0);
}

void TKQ6350HeatFrame::DoHeatClick(TPanelButton* Button, THeatings H, int Runner)
{
    // While a sequence controls the heating, a click stops the sequence instead of toggling the
    // heating. With no RunnerIsRunning function set, the click toggles the heating.
    if (Seams.RunnerIsRunning && Seams.RunnerIsRunning(Runner)) {
        if (Seams.RunnerStopSequence)
            Seams.RunnerStopSequence(Runner);
    } else {
        SetIsHeating(H, !IsHeating(H));
    }
    // Until the next status message tells the box's answer.
    Button->setEnabled(false);
}

void TKQ6350HeatFrame::bnDoHeat1Click() { DoHeatClick(bnDoHeat1, htLiquid1, 0); }
// The runner numbers do not follow the order of the groups: the second liquid heating is runner 2
// and the solid heating runner 1. WMSeqMessage counts differently, with 1 for the second liquid
// heating, so the two numberings must not be mixed.
void TKQ6350HeatFrame::bnDoHeat2Click() { DoHeatClick(bnDoHeat2, htLiquid2, 2); }
void TKQ6350HeatFrame::bnDoHeatSolidClick() { DoHeatClick(bnDoHeatSolid, htSolid, 1); }

void TKQ6350HeatFrame::mouseReleaseEvent(QMouseEvent* e)
{
    QWidget::mouseReleaseEvent(e);
    // Dragging off the frame before letting go cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        FrameClick();
}

bool TKQ6350HeatFrame::eventFilter(QObject* o, QEvent* e)
{
    if (e->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(e);
        auto* w = qobject_cast<QWidget*>(o);
        // The position is relative to the group, so a release outside it does not count. Clicks on
        // the labels arrive here too, because a plain QLabel passes mouse events on to its parent.
        if (w && me->button() == Qt::LeftButton && w->rect().contains(me->position().toPoint())) {
            if (o == gbCell1)
                gbCell1Click();
            else if (o == gbCell2)
                gbCell2Click();
            else if (o == gbCellSolid)
                gbCellSolidClick();
            else
                return false;
            return true;  // a group's click is not the background's
        }
    }
    return QWidget::eventFilter(o, e);
}

// ---- Drawing -------------------------------------------------------------------------------

void TKQ6350HeatFrame::DrawFileTitle(TCanvas& Canvas, TPanelButton* Button, const QString& FileName)
{
    // The face's caption may have left a clip behind.
    Canvas.Painter().setClipping(false);
    // Size and style are set outright, so the title looks the same whatever font the caption was
    // drawn with.
    QFont f = Canvas.Font.Font;
    f.setPointSize(8);
    f.setBold(false);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    Canvas.Font.Font = f;
    Canvas.Font.Color = RGBColor(128, 128, 128);
    Canvas.Brush.Style = bsClear;
    const QString title = ExtractFileTitle(FileName, false, QStringLiteral("xml"));
    const int h = Canvas.TextHeight(title.isEmpty() ? QStringLiteral("X") : title);
    // QRect::bottom() is one less than the height here, hence the + 1. With a button 56 high and h
    // = 14, y is 55 + 1 - 21 = 35, one and a half text lines above the lower edge.
    Canvas.TextOut(10, Button->rect().bottom() + 1 - (3 * h) / 2, title);
}

void TKQ6350HeatFrame::bnCellLiquid1AfterDraw(TPanelButton* Sender, TCanvas& Canvas)
{
    if (Sender->State() <= 0)
        return;
    // Captions count cells from 1 and the data module from 0, so "Cell 3" reads entry 2.
    DrawFileTitle(Canvas, Sender, CellXMLFile(CellNrFromCaption(Sender) - 1));
}

void TKQ6350HeatFrame::bnCellSolidAfterDraw(TPanelButton* Sender, TCanvas& Canvas)
{
    // The solid cell's title comes from the open document and not from the list of cells. Without
    // a document the title is empty.
    DrawFileTitle(Canvas, Sender, ActiveDocument ? ActiveDocument->FileName() : QString());
}

// ---- Messages --------------------------------------------------------------------------------

QString TKQ6350HeatFrame::TempText(THeatings H) const { return FormatTemperature(ActTemperature(H)); }

void TKQ6350HeatFrame::WMStatusChanged(TMessage& Msg)
{
    const WPARAM c = Msg.WParam;
    const THeatingSet connected = HeatSourceConnected();
    if (c == olHeatingSourceConnected) {
        const THeatings act = ActSelectHeating();
        // If the active heating is still connected the selection stays, but a connected solid
        // heating takes the mark: with htLiquid1 active and both connected, the solid group is
        // marked.
        if (act != htNone && connected.Contains(act)) {
            SetSelected(connected.Contains(htSolid) ? htSolid : act);
        } else {
            // The active heating is gone or there was none, so a liquid button whose heating is
            // not connected drops its cell. This comes before SetButtons, which then no longer
            // treats that cell as shown.
            if (!connected.Contains(htLiquid1))
                bnCellLiquid1->SetState(0);
            if (!connected.Contains(htLiquid2))
                bnCellLiquid2->SetState(0);
        }
    }
    SetButtons();
    if (c == olStatus || c == olHeatingOnOff)
        EnableAll(!(DMIsHVOn() || IsDCShorting() || IsDCTesting()));
    gbCellSolid->setVisible(connected.Contains(htSolid));
    gbCell1->setVisible(connected.Contains(htLiquid1));
    gbCell2->setVisible(connected.Contains(htLiquid2));
    // Channel 1 serves the first liquid heating and the solid one, channel 3 the second liquid
    // heating. An unconnected channel shows "nc" instead of a temperature.
    const bool ch1 = ChTempConnected(1), ch3 = ChTempConnected(3);
    const QString nc = QStringLiteral("nc");
    stCell1->setText(ch1 ? TempText(htLiquid1) : nc);
    stCellSolid->setText(ch1 ? TempText(htSolid) : nc);
    stCell2->setText(ch3 ? TempText(htLiquid2) : nc);
    // Releases the buttons that DoHeatClick disabled, and replaces what SetSelected decided for
    // the solid one during SetButtons above. It therefore has to stay after that call.
    bnDoHeat1->setEnabled(ch1);
    bnDoHeat2->setEnabled(ch3);
    bnDoHeatSolid->setEnabled(ch1 || ch3);
    if (bnCellSolid->StateMax() > 0)
        bnCellSolid->SetStateMax(0);
    bnCellSolid->SetState(0);
    // The on and off pictures follow the module for these three codes; other status messages leave
    // them as they are.
    if (c == olStatusCell || c == olHeatingSourceConnected || c == olHeatingOnOff) {
        bnDoHeat1->SetState(IsHeating(htLiquid1) ? 1 : 0);
        bnDoHeat2->SetState(IsHeating(htLiquid2) ? 1 : 0);
        bnDoHeatSolid->SetState(IsHeating(htSolid) ? 1 : 0);
    }
}

void TKQ6350HeatFrame::WMSettingsChanged(TMessage& Msg)
{
    // A document opened from the history ends the selection in the data
    // module: the strip no longer shows the cell either.
    if (Msg.WParam == olFileLoaded) {
        if (HaveDM() && ActSelectHeating() == htNone && (FSelected == htLiquid1 || FSelected == htLiquid2))
            SetSelected(htNone);
        return;
    }
    if (Msg.WParam != olCellChanged && Msg.WParam != olRefTempChanged)
        return;
    // The order matters: the lists are rebuilt first, then the module's selection is taken over,
    // and at the end the button is set to the cell to measure. That last search needs the new
    // list, and the choice of button needs the new FSelected.
    SetButtons();
    SetSelected(ActSelectHeating());
    auto ref = [this](THeatings h) {
        return Seams.RefTempText ? Seams.RefTempText(h) : FormatTemperature(RefTemperature(h));
    };
    lbRefLeft->setText(ref(htLiquid1));
    lbRefRight->setText(ref(htLiquid2));
    lbRefSolid->setText(ref(htSolid));
    // A cell that the button no longer lists shows no cell.
    if (FSelected == htLiquid1)
        bnCellLiquid1->SetState(std::max(0, FindCellState(bnCellLiquid1, ActCellToMeasure())));
    else if (FSelected == htLiquid2)
        bnCellLiquid2->SetState(std::max(0, FindCellState(bnCellLiquid2, ActCellToMeasure())));
}

void TKQ6350HeatFrame::WMSeqMessage(TMessage& Msg)
{
    QLabel* l = nullptr;
    THeatings h = htNone;
    if (Msg.LParam == 0) {
        l = lbSeqLeft;
        h = htLiquid1;
    } else if (Msg.LParam == 1) {
        l = lbSeqRight;
        h = htLiquid2;
    } else {
        return;
    }
    // The line is visible only while the sequence runs, so a final message that arrives after the
    // end sets the text but hides the label.
    l->setVisible(SequenceRunning(h));
    l->setText(Msg.Text);
}

void TKQ6350HeatFrame::WMDocInit(TMessage&)
{
    // Whoever starts the new document has saved the previous one, or put its
    // last explicit save back: ending the selection saves nothing. While a
    // voltage is applied (the cell buttons are locked then) the cell and its
    // high-voltage owner stay.
    if (HaveDM() && ActSelectHeating() != htSolid && !DM().EndSelectionForDocument()) {
        // The module refused to end the selection, so the mark is put back on what it still holds.
        SetSelected(ActSelectHeating());
        return;
    }
    // Also reached with the solid heating active. The module is then not asked to end anything,
    // and just the mark on the strip goes.
    SetSelected(htNone);
}

// ---- Settings --------------------------------------------------------------------------------

void TKQ6350HeatFrame::LoadSettings()
{
    if (KQWinCFGFileName.isEmpty())
        return;
    TIniFile ini(KQWinCFGFileName);
    const QString s = SettingsSection();
    // The current state is the default, so a missing key leaves the button as it is.
    bnCellLiquid1->SetState(ini.ReadInteger(s, QStringLiteral("CellLiquid1"), bnCellLiquid1->State()));
    bnCellLiquid2->SetState(ini.ReadInteger(s, QStringLiteral("CellLiquid2"), bnCellLiquid2->State()));
    // The stored Selected value is not read back; the module decides. With htNone, a state read
    // above stays only where a sequence is running.
    SetSelected(ActSelectHeating() == htSolid ? htSolid : htNone);
}

void TKQ6350HeatFrame::StoreSettings()
{
    if (KQWinCFGFileName.isEmpty())
        return;
    TIniFile ini(KQWinCFGFileName);
    const QString s = SettingsSection();
    ini.WriteInteger(s, QStringLiteral("Selected"), int(FSelected));
    // What is stored is the position in the list and not the cell number, so its meaning depends
    // on which cells the list holds when it is read.
    ini.WriteInteger(s, QStringLiteral("CellLiquid1"), bnCellLiquid1->State());
    ini.WriteInteger(s, QStringLiteral("CellLiquid2"), bnCellLiquid2->State());
    ini.UpdateFile();
}
