/*
 * Shows and operates three heating places, two liquid and one solid: connection, set temperature,
 * switch, measured temperatures and charts. The state lives in the data module and the control
 * box. DataToFields copies it into the controls under Loading, so that the change handlers do not
 * write it back, and button clicks change the module first and then refill. Messages arrive in
 * WndProc: a cell status refills the fields and adds chart points, a new connection switches off
 * the places outside it, and an on/off message updates the heater output or zeroes it and writes
 * the log. HaveBox must hold before the module and its box are used.
 */
#include "app/KQ6350HeatSetups.h"

#include "app/KQDocInit.h"
#include "app/KQFileManager.h"
#include "app/KQHeatingSelector.h"
#include "app/KQ6350SetupFrameTools.h"
#include "app/core/KQ6350Globals.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/NumLabel.h"
#include "controls/gui/PanelButton.h"
#include "core/DateTimeText.h"
#include "core/StrTools.h"
#include "core/WinMsgList.h"
#include "core/WinTools.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "platform/Dialogs.h"
#include "platform/WallClock.h"
#include "platform/gui/ImageList.h"
#include "views/ChartFrames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <mutex>

// ---- Pictures -------------------------------------------------------------------------------

QImage HeatSetupConnectionImage(int State, bool Solid)
{
    // State combines two facts: connected counts 1 and hot counts 2. So 0 is neither, 1 connected,
    // 2 hot but not connected, and 3 both. connState in DataToFields yields the same numbers.
    const bool connected = State == 1 || State == 3;
    const bool hot = State == 2 || State == 3;
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The cell as the heating strip draws it; pale while nothing is connected.
    p.setOpacity(connected ? 1.0 : 0.4);
    // The solid pictures start at 2 and hot adds 1, so a hot solid cell is picture 3 and a cold
    // liquid one picture 0.
    p.drawImage(0, 0, HeatFrameCellImage((Solid ? 2 : 0) + (hot ? 1 : 0)));
    p.setOpacity(1.0);
    // A plug in the lower right corner: green and in, or grey and pulled out.
    const QColor plug = connected ? QColor(30, 150, 50) : QColor(130, 130, 130);
    p.setPen(QPen(plug.darker(130), 1));
    p.setBrush(plug);
    // An unconnected plug is shifted 3 pixels to the right; body and pins all use dx, so they move
    // together.
    const double dx = connected ? 0 : 3;
    p.drawRoundedRect(QRectF(20 + dx, 22, 9, 7), 1.5, 1.5);
    p.setPen(QPen(plug.darker(130), 1.6));
    p.drawLine(QPointF(22 + dx, 22), QPointF(22 + dx, 19));
    p.drawLine(QPointF(27 + dx, 22), QPointF(27 + dx, 19));
    if (!connected) {
        p.setPen(QPen(QColor(200, 30, 30), 2));
        p.drawLine(QPointF(17, 20), QPointF(21, 30));
    }
    return img;
}

// ---- What the frame reads and writes ------------------------------------------------------

namespace {

// The data module with its control box.
bool HaveBox() { return KQ6350Global != nullptr && KQ6350Global->KQ6351Device1 != nullptr; }
// Dereferences without a test, so a caller has to make sure of HaveBox first.
TKQ6351Device& Box() { return *KQ6350Global->KQ6351Device1; }

// False while there is no global object, so the expert-only controls stay hidden then.
bool Expert() { return KQGlobal && KQGlobal->UserMode == usrExpert; }

// A temperature in degC in the display unit, as the catalogue shows the
// insulation temperature.
QString TempText(double Celsius) { return DM().TemperatureText(Celsius); }

// A heater output's duty in per mille of the period.
double DutyPerMille(THeatingPWMs Heater)
{
    // Example: a period of 2000 counts and a duty of 500 give 250 per mille. counts is a double,
    // so the division keeps its fraction; with a period of 0 the raw counts are returned and
    // nothing is divided.
    const uint32_t period = Box().PWMPeriod();
    const double counts = Box().PWMDuty(Heater);
    return period > 0 ? counts * 1000.0 / period : counts;
}

// The heater outputs of a place get duty 0 (the solid heating has both).
void ZeroHeaterDuty(THeatings H)
{
    // Two separate tests and no else, because htSolid has to pass both.
    if (H == htLiquid1 || H == htSolid)
        Box().SetPWMDutyFreq(ocHeat1, 0);
    if (H == htLiquid2 || H == htSolid)
        Box().SetPWMDutyFreq(ocHeat2, 0);
}

// Status messages come again and again; a caption that has not changed is not set anew.
void SetCaption(TNumLabel* l, const QString& Text)
{
    if (l->Caption() != Text)
        l->SetCaption(Text);
}

// Checks a message parameter before it is cast to THeatings; htNone and stray numbers fail.
bool ValidPlace(LPARAM L) { return L == htLiquid1 || L == htLiquid2 || L == htSolid; }

}  // namespace

// ---- The frame ----------------------------------------------------------------------------

TKQ6350HeatSetup::TKQ6350HeatSetup(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    SetName(QStringLiteral("KQ6350HeatSetup1"));
    setObjectName(QStringLiteral("KQ6350HeatSetup1"));
    setProperty("IsFrame", true);
    // Gives the frame a message handle of its own, which bnCellClick posts to and the destructor
    // releases.
    FHandle = AllocateHWnd(this, [this](TMessage& m) { WndProc(m); });

    FLiquidImages = new TImageList(32, 32, this);
    FLiquidImages->SetName(QStringLiteral("ilHeatSetupLiquid"));
    FSolidImages = new TImageList(32, 32, this);
    FSolidImages->SetName(QStringLiteral("ilHeatSetupSolid"));
    // The order matters: picture i is the one for state i, and the state texts of the cell buttons
    // carry the same numbers 0 to 3.
    for (int i = 0; i < 4; ++i) {
        FLiquidImages->Add(HeatSetupConnectionImage(i, false));
        FSolidImages->Add(HeatSetupConnectionImage(i, true));
    }

    // One grid for the whole frame, so the rows line up across the places:
    // each group box spans its column and the controls lie over it.
    enum { rTitle, rCell, rSetTemp, rInsulation, rMat, rHeat, rChart, rEnd };
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    grid->setRowMinimumHeight(rTitle, 14);
    grid->setRowMinimumHeight(rEnd, 2);
    grid->setRowStretch(rChart, 1);
    grid->setRowStretch(rEnd, 0);

    auto rowLabel = [&](const char* Name, const QString& Caption, int Row) {
        auto* l = new QLabel(Caption, this);
        l->setObjectName(QString::fromLatin1(Name));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(l, Row, 0);
        return l;
    };
    lbConnected = rowLabel("lbConnected", QStringLiteral("Connected Cell(s):"), rCell);
    lbSetTemperature = rowLabel("lbSetTemperature", QStringLiteral("Set Temperature:"), rSetTemp);
    lbInsulation = rowLabel("lbInsulation", QStringLiteral("Insulation Temperature:"), rInsulation);
    lbHeatingMat = rowLabel("lbHeatingMat", QStringLiteral("Heating Mat:"), rMat);

    // A control inside its group box, kept off the box's frame.
    auto inset = [&](QWidget* w, int Row, int Col, Qt::Alignment Align = {}) {
        auto* holder = new QWidget(this);
        auto* h = new QHBoxLayout(holder);
        h->setContentsMargins(8, 0, 8, 0);
        h->addWidget(w, 0, Align);
        grid->addWidget(holder, Row, Col);
        return holder;
    };
    struct TPlace {
        QGroupBox* gb;
        TPanelButton *cell, *heat;
        TNumEdit* ref;
        TNumLabel *st, *mat;
        TChartFrame* chart;
        QLabel* im;
    };
    // Builds the controls of one column and returns them in a TPlace, from which the members are
    // filled afterwards. A change here reaches all three places; what differs between them comes
    // in through the parameters and Col.
    auto place = [&](int Col, const char* gbName, const QString& Caption, const char* cellName, const char* heatName,
                     const char* refName, const char* stName, const char* matName, const char* chartName,
                     const char* imName, TImageList* CellImages, double MaxTemp) {
        TPlace p{};
        p.gb = new QGroupBox(Caption, this);
        p.gb->setObjectName(QString::fromLatin1(gbName));
        // The box spans the rows from rTitle to rEnd, 7 - 0 + 1 = 8 of them, and so shares its
        // grid cells with the controls.
        grid->addWidget(p.gb, rTitle, Col, rEnd - rTitle + 1, 1);
        grid->setColumnStretch(Col, 1);

        p.cell = new TPanelButton(this, this);
        p.cell->SetName(QString::fromLatin1(cellName));
        p.cell->setObjectName(QString::fromLatin1(cellName));
        p.cell->SetImageList(CellImages);
        p.cell->setFixedSize(64, 48);
        SetupStates(p.cell,
                    {QStringLiteral("\"\",0"), QStringLiteral("\"\",1"), QStringLiteral("\"\",2"),
                     QStringLiteral("\"\",3")},
                    0, 3, 0);
        p.cell->OnClick = [this](TComponent* s) { bnCellClick(s); };
        inset(p.cell, rCell, Col, Qt::AlignHCenter);

        p.ref = new TNumEdit(this, this);
        p.ref->SetName(QString::fromLatin1(refName));
        p.ref->setObjectName(QString::fromLatin1(refName));
        p.ref->SetUnitStr(QStringLiteral("\u00B0C"));
        p.ref->SetWithUnit(true);
        p.ref->SetNumLen(6);
        p.ref->SetFracLen(1);
        p.ref->SetLabelStr(QStringLiteral("Temperature"));
        // These limits hold until the first DataToFields, which sets the lower one from 0 degC and
        // the upper one from the module's maximum for all three places. The start value of 75 does
        // not reach the module, as OnChange is assigned only after the places are built.
        p.ref->SetMin(Col == 3 ? 15 : 0);
        p.ref->SetMax(MaxTemp);
        p.ref->SetValue(75.0);
        p.ref->setFixedHeight(28);
        p.ref->setAlignment(Qt::AlignRight);
        inset(p.ref, rSetTemp, Col);

        p.st = new TNumLabel(this, this);
        p.st->SetName(QString::fromLatin1(stName));
        p.st->setObjectName(QString::fromLatin1(stName));
        p.st->SetAlignment(taCenter);
        p.st->SetAlignVert(vtCenter);
        QFont big = p.st->font();
        big.setPointSize(14);
        p.st->setFont(big);
        p.st->setFixedHeight(30);
        p.st->SetCaption(NotConnectedText);
        inset(p.st, rInsulation, Col);

        p.mat = new TNumLabel(this, this);
        p.mat->SetName(QString::fromLatin1(matName));
        p.mat->setObjectName(QString::fromLatin1(matName));
        p.mat->SetAlignment(taCenter);
        p.mat->SetAlignVert(vtCenter);
        QFont small = p.mat->font();
        small.setPointSize(11);
        p.mat->setFont(small);
        p.mat->setFixedHeight(24);
        p.mat->SetCaption(NotConnectedText);
        inset(p.mat, rMat, Col);

        auto* heatRow = new QWidget(this);
        auto* hl = new QHBoxLayout(heatRow);
        hl->setContentsMargins(8, 0, 8, 0);
        hl->setSpacing(6);
        p.im = new QLabel(heatRow);
        p.im->setObjectName(QString::fromLatin1(imName));
        p.im->setFixedSize(32, 32);
        p.heat = new TPanelButton(this, heatRow);
        p.heat->SetName(QString::fromLatin1(heatName));
        p.heat->setObjectName(QString::fromLatin1(heatName));
        p.heat->setFixedHeight(36);
        // The caption names what a click will do: state 0, Heating Off, is shown while the place
        // is heating, and state 1, Heating On, while it is not. That is why DataToFields passes 0
        // for a heating place and 1 for one that is off.
        SetupStates(p.heat, {QStringLiteral("\"Heating Off\",-1"), QStringLiteral("\"Heating On\",-1")}, 0, 1, 1);
        hl->addWidget(p.im);
        hl->addWidget(p.heat, 1);
        grid->addWidget(heatRow, rHeat, Col);

        p.chart = new TChartFrame(this, this);
        p.chart->SetName(QString::fromLatin1(chartName));
        p.chart->setObjectName(QString::fromLatin1(chartName));
        p.chart->setMinimumHeight(120);
        inset(p.chart, rChart, Col);
        return p;
    };
    const TPlace l1 = place(1, "gbLiquid1", QStringLiteral("Liquid Heating 4861 #1"), "bnCell1", "bnHeat1", "edRefTemp1",
                            "stCell1", "stMat1", "chLiquid1", "imHeat1", FLiquidImages, 150);
    const TPlace l2 = place(2, "gbLiquid2", QStringLiteral("Liquid Heating 4861 #2"), "bnCell2", "bnHeat2", "edRefTemp2",
                            "stCell2", "stMat2", "chLiquid2", "imHeat2", FLiquidImages, 150);
    const TPlace so = place(3, "gbSolid", QStringLiteral("Solid Heating 4872"), "bnCellSolid", "bnHeatSolid",
                            "edRefTempSolid", "stCellSolid", "stMatSolid", "chSolid", "imSolid", FSolidImages, 300);
    gbLiquid1 = l1.gb; bnCell1 = l1.cell; bnHeat1 = l1.heat; edRefTemp1 = l1.ref; stCell1 = l1.st; stMat1 = l1.mat;
    chLiquid1 = l1.chart; imHeat1 = l1.im;
    gbLiquid2 = l2.gb; bnCell2 = l2.cell; bnHeat2 = l2.heat; edRefTemp2 = l2.ref; stCell2 = l2.st; stMat2 = l2.mat;
    chLiquid2 = l2.chart; imHeat2 = l2.im;
    gbSolid = so.gb; bnCellSolid = so.cell; bnHeatSolid = so.heat; edRefTempSolid = so.ref; stCellSolid = so.st;
    stMatSolid = so.mat; chSolid = so.chart; imSolid = so.im;
    // The controls lie over their group boxes.
    for (QGroupBox* g : {gbLiquid1, gbLiquid2, gbSolid})
        g->lower();

    // The charts' series: liquid heating 2 shows its duty as "PWM1", the
    // solid heating both of its heaters.
    chLiquid2->srPWM->Active = false;
    chLiquid2->srPWM1->Active = true;
    chSolid->srPT100->Title = QStringLiteral("Bottom");
    chSolid->srMat->Title = QStringLiteral("Top");
    chSolid->srPWM->Title = QStringLiteral("BottomHeater");
    chSolid->srPWM1->Title = QStringLiteral("TopHeater");
    chSolid->srPWM1->Active = true;

    bnHeat1->OnClick = [this](TComponent*) { bnHeat1Click(); };
    bnHeat2->OnClick = [this](TComponent*) { bnHeat2Click(); };
    bnHeatSolid->OnClick = [this](TComponent*) { bnHeatSolidClick(); };
    edRefTemp1->OnChange = [this] { edRefTemp1Change(); };
    edRefTemp2->OnChange = [this] { edRefTemp2Change(); };
    edRefTempSolid->OnChange = [this] { edRefTempSolidChange(); };
    for (QLabel* im : {imHeat1, imHeat2, imSolid})
        im->setPixmap(QPixmap::fromImage(HeatFrameHeatingImage(0)));
}

// The handle goes first, while the members are still whole, so no message reaches WndProc of a
// half-destroyed frame.
TKQ6350HeatSetup::~TKQ6350HeatSetup()
{
    DeallocateHWnd(FHandle);
    FHandle = 0;
}

void TKQ6350HeatSetup::WndProc(TMessage& Msg)
{
    switch (Msg.Msg) {
    case wm_SettingsChanged: WMSettingsChanged(Msg); break;
    case wm_StatusChanged: WMStatusChanged(Msg); break;
    case wm_KQDocInit: WMDocInit(Msg); break;
    default: break;
    }
}

TChartFrame* TKQ6350HeatSetup::ChartOf(THeatings H) const
{
    switch (H) {
    case htLiquid1: return chLiquid1;
    case htLiquid2: return chLiquid2;
    case htSolid: return chSolid;
    default: return nullptr;
    }
}

// Gives nullptr for htNone, so a caller that may pass it has to test the result, as RefTempText
// does.
TNumEdit* TKQ6350HeatSetup::RefTempEdit(THeatings H) const
{
    switch (H) {
    case htLiquid1: return edRefTemp1;
    case htLiquid2: return edRefTemp2;
    case htSolid: return edRefTempSolid;
    default: return nullptr;
    }
}

// ---- Fields ---------------------------------------------------------------------------------

void TKQ6350HeatSetup::DataToFields()
{
    if (!HaveBox())
        return;
    // Held over the whole refill: setting limits and values can report changes, and RefTempChange
    // would otherwise send them to the module and store them.
    Loading = true;
    TKQ6350Global& dm = DM();
    TKQ6351Device& box = Box();
    const THeatingSet con = dm.HeatSourceConnected();
    const bool expert = Expert();
    const bool cell1 = box.IsCellConnected(htLiquid1), cell2 = box.IsCellConnected(htLiquid2),
               cellS = box.IsCellConnected(htSolid);
    const QString unit = KQSetupPage::ResultUnit();
    auto limits = [&](TNumEdit* e, double MaxCelsius) {
        if (e->UnitStr() != unit)
            e->SetUnitStr(unit);
        // The bounds are given in degC and pass through TempToFahrenheid like the set
        // temperatures, so that field, limits and unit text agree.
        e->SetMin(dm.TempToFahrenheid(0));
        e->SetMax(dm.TempToFahrenheid(MaxCelsius));
    };
    auto connState = [&](bool Detected, THeatings H, bool HotAllowed) {
        // A detected place above HotTemperature gives 3 when connected and 2 when not; all others
        // give 1 or 0. HotAllowed is false for liquid place 1 while the solid one is connected,
        // and the other way round: both are measured on channels 1 and 2, so the heat of one would
        // show at the other.
        if (Detected && dm.ActTemperature(H) > HotTemperature && HotAllowed)
            return con.Contains(H) ? 3 : 2;
        return con.Contains(H) ? 1 : 0;
    };
    auto place = [&](int State, bool WithExpert, TNumLabel* st, QLabel* im, TPanelButton* heat, TNumEdit* ref,
                     TNumLabel* mat, TChartFrame* chart) {
        // States 1 and 3 are the connected ones. In expert mode the liquid places are shown even
        // when unconnected; the solid place passes false for WithExpert and appears only when
        // connected.
        const bool shown = State == 1 || State == 3 || (WithExpert && expert);
        st->setVisible(shown);
        im->setVisible(shown);
        heat->setVisible(shown);
        ref->setVisible(shown);
        mat->setVisible(shown && expert);
        chart->setVisible(shown && expert);
    };
    // 1. Liquid heating 1.
    bnCell1->setEnabled(cell1 && !dm.SequenceRunning(htLiquid1));
    edRefTemp1->setEnabled(cell1 && !dm.SequenceRunning(htSolid) && !dm.SequenceRunning(htLiquid1));
    limits(edRefTemp1, dm.MaxLiquidTemperature());
    limits(edRefTemp2, dm.MaxLiquidTemperature());
    // 2. The solid field.
    limits(edRefTempSolid, dm.MaxSolidTemperature());
    // 3., 4.
    KQSetupPage::ShowState(bnCell1, connState(cell1, htLiquid1, !con.Contains(htSolid)));
    // Reads the state back from the button, so ShowState has to come before it; the other two
    // places keep the same order.
    place(bnCell1->State(), true, stCell1, imHeat1, bnHeat1, edRefTemp1, stMat1, chLiquid1);
    lbHeatingMat->setVisible(expert);
    lbHeatingMat->setEnabled(expert);
    KQSetupPage::ShowState(bnHeat1, box.IsHeating(htLiquid1) ? 0 : 1);
    // 5. Liquid heating 2.
    bnCell2->setEnabled(cell2 && !dm.SequenceRunning(htLiquid2));
    edRefTemp2->setEnabled(cell2 && !dm.SequenceRunning(htLiquid2));
    KQSetupPage::ShowState(bnHeat2, box.IsHeating(htLiquid2) ? 0 : 1);
    KQSetupPage::ShowState(bnCell2, connState(cell2, htLiquid2, true));
    place(bnCell2->State(), true, stCell2, imHeat2, bnHeat2, edRefTemp2, stMat2, chLiquid2);
    // 6. The solid heating (a liquid cell at place 2 blocks it unless simulated).
    bnCellSolid->setEnabled(cellS && (!cell2 || dm.Sim6351()) && !dm.SequenceRunning(htSolid));
    KQSetupPage::ShowState(bnCellSolid, connState(cellS, htSolid, !con.Contains(htLiquid1)));
    place(bnCellSolid->State(), false, stCellSolid, imSolid, bnHeatSolid, edRefTempSolid, stMatSolid, chSolid);
    // 7. Heating buttons follow their sensors.
    const bool ch1 = box.ChTempConnected(1), ch3 = box.ChTempConnected(3);
    bnHeat1->setEnabled(ch1);
    bnHeat2->setEnabled(ch3);
    bnHeatSolid->setEnabled(ch1 || ch3);
    KQSetupPage::ShowState(bnHeatSolid, box.IsHeating(htSolid) ? 0 : 1);
    const std::pair<QLabel*, THeatings> pictures[] = {{imHeat1, htLiquid1}, {imHeat2, htLiquid2}, {imSolid, htSolid}};
    for (const auto& [im, h] : pictures) {
        const int on = box.IsHeating(h) ? 1 : 0;
        // A property that was never set reads as 0, so on + 1 is stored: 1 for off, 2 for on. The
        // first pass therefore sets a picture whatever the state, and later passes only after a
        // change.
        if (im->property("HeatingPicture").toInt() != on + 1) {
            im->setProperty("HeatingPicture", on + 1);
            im->setPixmap(QPixmap::fromImage(HeatFrameHeatingImage(on)));
        }
    }
    // 8. Set temperatures in the display unit; a field the operator is
    // typing in keeps the typed text until it is committed.
    for (THeatings h : {htLiquid1, htLiquid2, htSolid})
        RefTempEdit(h)->RefreshValue(dm.TempToFahrenheid(dm.RefTemperature(h)));
    Loading = false;
}

// Formats the module's value the way the field would, so a number still being typed is not
// returned. Only without the control box is the field's own value used; a place without a field
// gives an empty text.
QString TKQ6350HeatSetup::RefTempText(THeatings H) const
{
    TNumEdit* e = RefTempEdit(H);
    if (!e)
        return QString();
    const double v = HaveBox() ? DM().TempToFahrenheid(DM().RefTemperature(H)) : e->Value();
    return NumValueText(e->NumFormat(), v).trimmed();
}

// ---- Connections ----------------------------------------------------------------------------

void TKQ6350HeatSetup::AskSaveNewTest()
{
    TMQXML* doc = ActiveDocument;
    if (!doc)
        return;
    // Asks only about a document that still has the new-test title, compared without .xml and
    // without regard to case, and whose save file exists. bnCellClick calls this before it changes
    // the connection, while the test still belongs to the old one.
    const QString title = ExtractFileTitle(doc->FileName(), false, QStringLiteral(".xml"));
    if (title.compare(KQNewTestName, Qt::CaseInsensitive) == 0 && QFile::exists(doc->GetSaveFile()))
        KQ6350FileManager()->CheckIfFileSaved();
}

// Expects the new connection to be in the module already. A selection that is still connected
// stays. Otherwise a connected liquid place is taken, and as the loop does not stop at the first
// match, place 2 wins when both are connected. If the selection is still not among the connected
// places, it becomes htNone.
void TKQ6350HeatSetup::ReselectHeating()
{
    TKQ6350Global& dm = DM();
    if (!dm.HeatSourceConnected().Contains(dm.ActSelectHeating()))
        for (THeatings h : {htLiquid1, htLiquid2})
            if (dm.HeatSourceConnected().Contains(h))
                dm.SetActSelectHeating(h);
    const THeatingSet con = dm.HeatSourceConnected();
    if (con == THeatingSet() || !con.Contains(dm.ActSelectHeating()))
        dm.SetActSelectHeating(htNone);
}

// Works out the result of the click first, refuses it if a place under voltage would be lost, then
// changes the module, refills the fields and last tells the others. Nothing is changed before the
// refusal.
void TKQ6350HeatSetup::bnCellClick(TComponent* Sender)
{
    if (Loading || !HaveBox())
        return;
    TKQ6350Global& dm = DM();
    const auto* b = dynamic_cast<TPanelButton*>(Sender);
    // The places connected after the click: a liquid place toggles (and
    // ends the solid one), the solid place toggles alone.
    const auto after = [&]() {
        // Works on a copy, so it can be asked for the check and again for the change. Example:
        // with the solid place connected, a click on cell 1 gives place 1 alone, a click on cell 2
        // then gives both, and another on cell 1 leaves place 2.
        THeatingSet s = dm.HeatSourceConnected();
        if (b == bnCell1 || b == bnCell2) {
            const THeatings h = b == bnCell1 ? htLiquid1 : htLiquid2;
            if (s.Contains(h)) {
                s.Exclude(h);
            } else {
                s.Include(h);
                s.Exclude(htSolid);
            }
        } else if (s.Contains(htSolid)) {
            s.Exclude(htSolid);
        } else {
            s = THeatingSet{htSolid};
        }
        return s;
    };
    // A sender that is no TPanelButton has become nullptr in the cast and ends here as well.
    if (b != bnCell1 && b != bnCell2 && b != bnCellSolid)
        return;
    // A heating under voltage keeps its cell: the places the click would
    // disconnect are looked at first.
    for (THeatings h : {htLiquid1, htLiquid2, htSolid})
        if (dm.HeatSourceConnected().Contains(h) && !after().Contains(h) && dm.HeatingUnderVoltage(h)) {
            // The fields are set from the module again before the message is shown, so the button
            // shows the connection that remains.
            DataToFields();
            ShowMessage(QStringLiteral("The high voltage of this cell is on.\r\nSwitch it off before the cell is "
                                       "disconnected."));
            return;
        }
    if (b == bnCell1 || b == bnCell2) {
        AskSaveNewTest();
        // The connection is set before ReselectHeating, which judges the selection by it.
        dm.SetHeatSourceConnected(after());
        ReselectHeating();
    } else {
        // Both values are taken before the module is changed, since they are read from the very
        // state the next two calls replace.
        const bool solidOff = dm.HeatSourceConnected().Contains(htSolid);
        const THeatingSet s = after();
        dm.SetActSelectHeating(solidOff ? htNone : htSolid);
        dm.SetHeatSourceConnected(s);
    }
    DataToFields();
    // Posted, so WMStatusChanged handles it after this click: it updates the output of place 1 if
    // that is heating, and otherwise zeroes it and writes its log.
    PostMessage(FHandle, wm_StatusChanged, olHeatingOnOff, htLiquid1);
    if (KQGlobal)
        if (TWinMsgList* bus = KQGlobal->WinMsgList.load())
            bus->SendNotifyAll(wm_StatusChanged, olHeatingSourceConnected, 0);
}

// ---- Heating --------------------------------------------------------------------------------

void TKQ6350HeatSetup::SwitchOffHeating(THeatings Place)
{
    // Takes the short way, without the check of the shown temperature, the storing of settings and
    // the refill that ToggleHeating does. State 1 on the button is the caption Heating On, the one
    // for a place that is off.
    if (!HaveBox() || !ValidPlace(Place))
        return;
    if (TPanelButton* b = Place == htLiquid1 ? bnHeat1 : Place == htLiquid2 ? bnHeat2 : bnHeatSolid)
        KQSetupPage::ShowState(b, 1);
    ZeroHeaterDuty(Place);
    DM().SetIsHeating(Place, false);
}

void TKQ6350HeatSetup::ToggleHeating(THeatings H)
{
    if (!HaveBox())
        return;
    // A heating goes on at the set temperature its field shows; off at once.
    if (!DM().IsHeating(H) && !TakeShownValues({RefTempEdit(H)}, QStringLiteral("Heating not switched on"))) {
        // The entry was refused: the place stays off, nothing is stored, and the controls go back
        // to the module's state.
        DataToFields();
        return;
    }
    // The state is read from the module and not from the button, so the click reverses what is
    // really in force.
    DM().SetIsHeating(H, !DM().IsHeating(H));
    DM().StoreSettings();
    DataToFields();
}

void TKQ6350HeatSetup::bnHeat1Click() { ToggleHeating(htLiquid1); }
void TKQ6350HeatSetup::bnHeat2Click() { ToggleHeating(htLiquid2); }
void TKQ6350HeatSetup::bnHeatSolidClick() { ToggleHeating(htSolid); }

void TKQ6350HeatSetup::RefTempChange(TNumEdit* Edit, THeatings H)
{
    if (Loading || !HaveBox())
        return;
    // Kept in degC, the unit the module takes, so the value read back can be compared without
    // converting it again.
    const double asked = DM().TempToCelsius(Edit->Value());
    DM().SetRefTemperature(H, asked);
    // A value beyond the maximum is limited: the field shows the one in force.
    if (DM().RefTemperature(H) != asked) {
        // Loading keeps SetValue from entering this method again for the corrected value. Example:
        // with a maximum of 150 degC, an entry of 180 reads back as 150, and the field then shows
        // 150 in the display unit.
        Loading = true;
        Edit->SetValue(DM().TempToFahrenheid(DM().RefTemperature(H)));
        Loading = false;
    }
    DM().StoreSettings();
}

void TKQ6350HeatSetup::edRefTemp1Change() { RefTempChange(edRefTemp1, htLiquid1); }
void TKQ6350HeatSetup::edRefTemp2Change() { RefTempChange(edRefTemp2, htLiquid2); }
void TKQ6350HeatSetup::edRefTempSolidChange() { RefTempChange(edRefTempSolid, htSolid); }

// ---- Heat logs ------------------------------------------------------------------------------

QString TKQ6350HeatSetup::HeatLogFileName(THeatings H)
{
    const QString title =
        ActiveDocument ? ExtractFileTitle(ActiveDocument->FileName(), false, QStringLiteral(".xml")) : QString();
    const QString suffix = H == htLiquid1   ? QStringLiteral("_Heat#1.csv")
                           : H == htLiquid2 ? QStringLiteral("_Heat#2.csv")
                                            : QStringLiteral("_Solid.csv");
    // Example: for a document Probe.xml, liquid place 1 gives Log/Probe_Heat#1.csv below MQRVPath.
    // Without a document the title is empty and the name is just the suffix. The name depends on
    // document and place only, so a later log of the same pair goes to the same file.
    return IncludeTrailingSlash(MQRVPath) + QStringLiteral("Log/") + title + suffix;
}

bool TKQ6350HeatSetup::WriteHeatLog(THeatings H)
{
    TChartFrame* chart = ChartOf(H);
    if (!chart)
        return false;
    const QString file = HeatLogFileName(H);
    // The Log folder may not exist yet; mkpath creates the missing levels and accepts one that is
    // already there.
    QDir().mkpath(QFileInfo(file).path());
    return chart->SaveAsCSV(file, true);
}

// ---- Messages -------------------------------------------------------------------------------

void TKQ6350HeatSetup::WMSettingsChanged(TMessage&) { DataToFields(); }

// Expects HaveBox to hold, as WMStatusChanged has checked. All points of one call share the time
// t, so the curves of a chart line up.
void TKQ6350HeatSetup::AddStatusPoints()
{
    TKQ6350Global& dm = DM();
    TKQ6351Device& box = Box();
    const THeatingSet con = dm.HeatSourceConnected();
    const double t = DateTimeToDays(Now());
    // Entry 0 is a filler, so that the index equals the channel number: 1 and 2 serve liquid place
    // 1 and the solid one, 3 and 4 liquid place 2.
    const bool ch[5] = {false, box.ChTempConnected(1), box.ChTempConnected(2), box.ChTempConnected(3),
                        box.ChTempConnected(4)};
    auto celsius = [&](int Channel) { return box.ChTemperature(Channel); };
    auto shown = [&](int Channel) { return dm.TempToFahrenheid(box.ChTemperature(Channel)); };
    auto label = [&](TNumLabel* l, bool Connected, double Celsius) {
        SetCaption(l, Connected ? TempText(Celsius) : NotConnectedText);
    };
    // Each temperature series takes at most one point per status.
    bool pt1 = false, mat1 = false, pt2 = false, mat2 = false;
    // 2. Liquid heating 1, in degC.
    if (con.Contains(htLiquid1)) {
        label(stCell1, ch[1], dm.ActTemperature(htLiquid1));
        chLiquid1->AddPoint(chLiquid1->srPWM, t, DutyPerMille(ocHeat1));
        if (ch[1]) {
            chLiquid1->AddPoint(chLiquid1->srPT100, t, celsius(1));
            pt1 = true;
        }
        if (ch[2]) {
            chLiquid1->AddPoint(chLiquid1->srMat, t, celsius(2));
            mat1 = true;
        }
        label(stMat1, ch[2], celsius(2));
    }
    // 3. The solid heating, in the display unit.
    if (con.Contains(htSolid)) {
        // The labels use the two channels the other way round than liquid place 1: channel 2 is
        // the cell and channel 1 the mat. The chart keeps channel 1 on srPT100 and 2 on srMat,
        // which the constructor titled Bottom and Top.
        label(stCellSolid, ch[2], dm.ActTemperature(htSolid));
        label(stMatSolid, ch[1], celsius(1));
        if (ch[1])
            chSolid->AddPoint(chSolid->srPT100, t, shown(1));
        if (ch[2])
            chSolid->AddPoint(chSolid->srMat, t, shown(2));
        chSolid->AddPoint(chSolid->srPWM, t, DutyPerMille(ocHeat1));
        chSolid->AddPoint(chSolid->srPWM1, t, DutyPerMille(ocHeat2));
    }
    // 4.
    label(stCell2, ch[3], dm.ActTemperature(htLiquid2));
    // The labels of place 2 are renewed with every status, connected or not; those of place 1 only
    // while it is connected or in expert mode.
    label(stMat2, ch[4], celsius(4));
    // 5. Liquid heating 2, in the display unit.
    if (con.Contains(htLiquid2)) {
        if (ch[3]) {
            chLiquid2->AddPoint(chLiquid2->srPT100, t, shown(3));
            pt2 = true;
        }
        if (ch[4]) {
            chLiquid2->AddPoint(chLiquid2->srMat, t, shown(4));
            mat2 = true;
        }
        chLiquid2->AddPoint(chLiquid2->srPWM1, t, DutyPerMille(ocHeat2));
    }
    // 6. Expert mode: the liquid places' sensors whether connected or not.
    if (Expert()) {
        // Adds only what was left out above. Example: with place 1 unconnected and its sensor 1
        // present, pt1 is still false and the point is added here; when connected, the flag
        // prevents a second point at the same time. Duty points are not added here, so an
        // unconnected place's heater curve does not grow.
        label(stCell1, ch[1], dm.ActTemperature(htLiquid1));
        label(stMat1, ch[2], celsius(2));
        label(stCell2, ch[3], dm.ActTemperature(htLiquid2));
        label(stMat2, ch[4], celsius(4));
        if (ch[1] && !pt1)
            chLiquid1->AddPoint(chLiquid1->srPT100, t, celsius(1));
        if (ch[2] && !mat1)
            chLiquid1->AddPoint(chLiquid1->srMat, t, celsius(2));
        if (ch[3] && !pt2)
            chLiquid2->AddPoint(chLiquid2->srPT100, t, shown(3));
        if (ch[4] && !mat2)
            chLiquid2->AddPoint(chLiquid2->srMat, t, shown(4));
    }
}

void TKQ6350HeatSetup::WMStatusChanged(TMessage& Msg)
{
    if (!HaveBox())
        return;
    TKQ6350Global& dm = DM();
    switch (Msg.WParam) {
    case olStatusCell:
        DataToFields();
        AddStatusPoints();
        break;
    case olHeatingSourceConnected:
        // Covers every place outside the set, not just the one that has left it. With the solid
        // place connected both liquid places are switched off, which brings both heater outputs to
        // duty 0.
        for (THeatings h : {htLiquid1, htLiquid2, htSolid})
            if (!dm.HeatSourceConnected().Contains(h))
                SwitchOffHeating(h);
        break;
    case olHeatingOnOff: {
        if (!ValidPlace(Msg.LParam))
            break;
        const auto h = THeatings(Msg.LParam);
        // The message names the place but not its new state, which is read from the module; that
        // is why bnCellClick can post it without knowing whether place 1 is on.
        if (dm.IsHeating(h)) {
            if (h == htSolid)
                Box().HeatingSolidCellUpdate();
            else
                Box().HeatingControlUpdate(h);
        } else {
            ZeroHeaterDuty(h);
            // Written whenever a place is reported as off, even if it was off before.
            WriteHeatLog(h);
        }
        break;
    }
    default:
        break;
    }
}

void TKQ6350HeatSetup::WMDocInit(TMessage&)
{
    // Works on the document and its paths alone, so unlike the status handler it does not ask for
    // the control box. Without the global object the version text is empty.
    if (ActiveDocument)
        InitStartupDocument(*ActiveDocument, DataPath, KQGlobal ? KQGlobal->SWVersion : QString());
}
