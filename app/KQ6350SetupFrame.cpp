// The setup page: its controls, the frame panels, the hint memo's place and
// the way to a cell of the grid.
#include "app/KQ6350SetupFrame.h"

#include "app/KQ6350CellFrames.h"
#include "app/KQ6350HeatSetups.h"
#include "app/KQSetupWiz.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "core/MQConsts.h"
#include "core/gui/HtmlHlp.h"
#include "engine/KQ63xxGlobals.h"
#include "links/gui/KQI3ESetups.h"
#include "platform/gui/ImageList.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

// ---- TKQSetupPanel ----------------------------------------------------------------------------

TKQSetupPanel::TKQSetupPanel(QWidget* Parent) : QFrame(Parent)
{
    setFrameStyle(QFrame::NoFrame);
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(2, 2, 2, 2);
    l->setSpacing(0);
}

// A click counts when the left button is released inside the panel, so dragging out before the
// release cancels it. The base class ignores the event, which may then travel on to the parents;
// TKQ6350SetupFrame::mouseReleaseEvent drops it there because a child lies under the point.
void TKQSetupPanel::mouseReleaseEvent(QMouseEvent* e)
{
    QFrame::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick)
        OnClick(this);
}

// ---- construction -----------------------------------------------------------------------------

namespace {

// The pictures of the two on/off option buttons: an empty and a ticked box.
QImage SetupCheckImage(bool On)
{
    // The picture is 24 by 24 pixels, the size of the image list in CreateOptions, and transparent
    // around the box, so the button's colour shows through.
    QImage img(24, 24, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(60, 70, 90), 1.5));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2.5, 2.5);
    if (On) {
        p.setPen(QPen(QColor(20, 140, 40), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(7, 12.5), QPointF(10.5, 16.5));
        p.drawLine(QPointF(10.5, 16.5), QPointF(17.5, 7.5));
    }
    return img;
}

QLabel* NewLabel(const QString& Caption, QWidget* Parent, const char* Name = nullptr)
{
    auto* l = new QLabel(Caption, Parent);
    if (Name)
        l->setObjectName(QString::fromLatin1(Name));
    return l;
}

QLabel* NewStar(QWidget* Parent, const char* Name)
{
    auto* l = NewLabel(QStringLiteral("*"), Parent, Name);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(200, 0, 0));
    l->setPalette(p);
    // The width equals the star column's minimum width of 10 in the DUT rows, so a group without
    // stars keeps its edits in the same place as one with them.
    l->setFixedWidth(10);
    return l;
}

QGroupBox* NewGroup(const QString& Caption, QWidget* Parent, const char* Name)
{
    auto* g = new QGroupBox(Caption, Parent);
    g->setObjectName(QString::fromLatin1(Name));
    return g;
}

}  // namespace

// The order counts: the controls must exist before the message handle, the mandatory-field check
// and LoadSettings, which can then work on them. The start-up mode is set after LoadSettings, so
// what that call loads cannot replace it.
TKQ6350SetupFrame::TKQ6350SetupFrame(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    // 1.1
    SetName(QStringLiteral("KQ6350SetupFrame1"));
    setObjectName(QStringLiteral("KQ6350SetupFrame1"));
    setProperty("IsFrame", true);
    CreateComponents();
    FHandle = AllocateHWnd(this, [this](TMessage& m) { WndProc(m); });
    // 1.2 The mandatory-field check, active from the start.
    SetupWiz = std::make_unique<TSetupWiz>(*this);
    // 1.3 The remote set-up dialog, once.
    if (!RemoteSetupDlg) {
        RemoteSetupDlg = new TKQI3ESetupDlg(this);
        RemoteSetupDlg->hide();
    }
    // 1.4
    LoadSettings();
    // 1.5 The program always starts with the quick start-up; the hidden
    // button writes it back until the global settings are loaded again.
    if (KQGlobal) {
        // The settings file's lock is held while the shared Settings are written. The value 1 is
        // also the index of Quick Start Up in the list of bnStartup, counted from 0.
        std::lock_guard<std::recursive_mutex> g(KQGlobal->SettingsFile.Lock());
        KQGlobal->Settings.StartupMode = 1;  // smQuick
    }
    // 1.6
    tbEUTInfo->setProperty("HelpContext", HelpContextFor(4));
    tbSettings->setProperty("HelpContext", HelpContextFor(6));
    tbOptions->setProperty("HelpContext", HelpContextFor(7));
    tbAuxiliary->setProperty("HelpContext", HelpContextFor(8));
}

// StoreSettings runs while the controls and the check still exist. The page callbacks are then
// unset before SetupWiz goes, because the page control is a child widget and outlives this body: a
// tab change during its teardown would otherwise still call into a half destroyed frame.
TKQ6350SetupFrame::~TKQ6350SetupFrame()
{
    DeallocateHWnd(FHandle);
    FHandle = 0;
    StoreSettings();
    PageControl1->OnChanging = nullptr;
    PageControl1->OnChange = nullptr;
    SetupWiz.reset();
}

void TKQ6350SetupFrame::CreateComponents()
{
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    PageControl1 = new TXPPageControl(this, this);
    PageControl1->SetName(QStringLiteral("PageControl1"));
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    ilTabs = new TImageList(16, 16, this);
    ilTabs->SetName(QStringLiteral("ilTabs"));
    ilTabs->Add(SetupWizTabImage(false));
    ilTabs->Add(SetupWizTabImage(true));
    PageControl1->SetImages(ilTabs);
    main->addWidget(PageControl1);
    auto page = [this](const QString& Caption, const char* Name) {
        TTabSheet* t = PageControl1->AddPage(Caption);
        t->SetName(QString::fromLatin1(Name));
        t->setObjectName(QString::fromLatin1(Name));
        return t;
    };
    tbEUTInfo = page(QStringLiteral("DUT Info"), "tbEUTInfo");
    tbSettings = page(QStringLiteral("Settings"), "tbSettings");
    tbHeating = page(QStringLiteral(" Heating Cell(s)  "), "tbHeating");
    tbOptions = page(QStringLiteral("Options"), "tbOptions");
    tbAuxiliary = page(QStringLiteral("Auxiliary"), "tbAuxiliary");
    tbXML = page(QStringLiteral("XML"), "tbXML");
    // The tab is hidden, yet its page and mmXML are built like the others, so code can fill the
    // text without asking whether the tab shows.
    tbXML->SetTabVisible(false);

    CreateDUTInfo();
    CreateSettings();
    auto* hl = new QVBoxLayout(tbHeating);
    hl->setContentsMargins(2, 2, 2, 2);
    KQ6350HeatSetup1 = new TKQ6350HeatSetup(this, tbHeating);
    hl->addWidget(KQ6350HeatSetup1);
    CreateOptions();
    CreateAuxiliary();
    auto* xl = new QVBoxLayout(tbXML);
    xl->setContentsMargins(4, 4, 4, 4);
    mmXML = new QPlainTextEdit(tbXML);
    mmXML->setObjectName(QStringLiteral("mmXML"));
    mmXML->setReadOnly(true);
    mmXML->setLineWrapMode(QPlainTextEdit::NoWrap);
    xl->addWidget(mmXML);

    // The first page is chosen before the two callbacks are attached, so this selection cannot run
    // them while SetupWiz does not exist yet; the constructor creates it after this method
    // returns.
    PageControl1->SetActivePage(tbEUTInfo);
    PageControl1->OnChanging = [this](TComponent*, bool& Allow) { PageControl1Changing(Allow); };
    PageControl1->OnChange = [this](TComponent*) { PageControl1Change(); };
}

// Puts an edit into a click panel and returns the panel for the caller's layout. The edit's object
// name must be set before: its first two letters are cut off and replaced, so edMaterial gives
// pnMaterial. The edit is made without a parent and gets the panel as its parent here.
TKQSetupPanel* TKQ6350SetupFrame::Panel(QWidget* Edit, QWidget* Parent)
{
    auto* p = new TKQSetupPanel(Parent);
    p->setObjectName(QStringLiteral("pn") + Edit->objectName().mid(2));
    Edit->setParent(p);
    p->layout()->addWidget(Edit);
    p->OnClick = [this](QObject* Sender) { NotifyChilds(Sender); };
    Panels.push_back(p);
    return p;
}

// Builds the edits first, then the groups that take them over. The edits and most labels are
// created without a parent; the rows helper and Panel give them one, so a new edit must also be
// entered in a group to become part of the page.
void TKQ6350SetupFrame::CreateDUTInfo()
{
    auto edit = [this](const char* Name, const QString& History) {
        auto* e = new TAscEdit(this, nullptr);
        e->SetName(QString::fromLatin1(Name));
        e->setObjectName(QString::fromLatin1(Name));
        e->SectionName = History;
        e->SetInsertMode(imAskBeforeInsert);
        // The edit reports a changed text when it is left (or on Enter):
        // from then on the text counts as taken.
        e->OnChange = [this, e](TComponent*) {
            e->setModified(false);
            DoChangeFields(e);
        };
        return e;
    };
    // Rows of label (with an optional star) and edit in a group.
    auto rows = [this](QGroupBox* Group, std::initializer_list<std::tuple<QLabel*, QLabel*, QWidget*>> Rows) {
        auto* g = new QGridLayout(Group);
        g->setContentsMargins(6, 4, 6, 4);
        g->setHorizontalSpacing(4);
        g->setVerticalSpacing(0);
        int r = 0;
        for (const auto& [label, star, ed] : Rows) {
            label->setParent(Group);
            label->setMinimumWidth(124);
            g->addWidget(label, r, 0);
            if (star) {
                star->setParent(Group);
                g->addWidget(star, r, 1);
            }
            g->addWidget(Panel(ed, Group), r, 2);
            ++r;
        }
        g->setColumnMinimumWidth(1, 10);
        g->setColumnStretch(2, 1);
        // After the loop r is the first free row. It takes the spare height, so the rows stay
        // together at the top: the five rows of gbInsulation fill 0 to 4 and row 5 stretches.
        g->setRowStretch(r, 1);
    };

    edApparatus = edit("edApparatus", QStringLiteral("KQ6350Setup.edApparatus"));
    edLocation = edit("edLocation", QStringLiteral("KQ6350Setup.edLocation"));
    edBuilt = edit("edBuilt", QStringLiteral("KQ6350Setup.edBuilt"));
    edSerialNo = edit("edSerialNo", QStringLiteral("KQ6350Setup.edSerialNo"));
    edUser = edit("edUser", QStringLiteral("KQ6350Setup.edUser"));
    edManufacturer = edit("edManufacturer", QStringLiteral("KQ6350Setup.edUser"));
    edMaterial = edit("edMaterial", QStringLiteral("KQ6350Setup.edMaterial"));
    edQuantity = edit("edQuantity", QStringLiteral("KQ6350Setup.edQuantity"));
    edDescription = edit("edDescription", QStringLiteral("KQ6350Setup.edSample"));
    edContainer = edit("edContainer", QStringLiteral("KQ6350Setup.edContainer"));
    edAnalysisNo = edit("edAnalysisNo", QStringLiteral("KQ6350Setup.edAnalysis"));
    edOperator = edit("edOperator", QStringLiteral("frKQSetupX.Operator"));
    edSupervisor = edit("edSupervisor", QStringLiteral("frKQSetupX.Operator"));
    edJobNo = edit("edJobNo", QStringLiteral("frKQSetupX.edJobNo"));
    edNotes = new TAscMemo(this, nullptr);
    edNotes->SetName(QStringLiteral("edNotes"));
    edNotes->setObjectName(QStringLiteral("edNotes"));
    // QPlainTextEdit signals each change of the text, also one made by the program, so the notes
    // report while they are being typed; the single-line edits report when they are left.
    connect(edNotes, &QPlainTextEdit::textChanged, this, [this] { DoChangeFields(edNotes); });

    // Serial number and operator are the two rows of this tab with a star. Their labels and stars
    // are members, while the other rows pass null for the star.
    lbSrNr = NewLabel(QStringLiteral("Serial No."), nullptr, "lbSrNr");
    lbOp = NewLabel(QStringLiteral("Operator"), nullptr, "lbOp");
    lbSrNrStar = NewStar(nullptr, "lbSrNrStar");
    lbOpStar = NewStar(nullptr, "lbOpStar");

    gbInsulation = NewGroup(QStringLiteral("Insulation Information (Sample)"), tbEUTInfo, "gbInsulation");
    rows(gbInsulation, {{NewLabel(QStringLiteral("Material"), nullptr), nullptr, edMaterial},
                        {NewLabel(QStringLiteral("Quantity"), nullptr), nullptr, edQuantity},
                        {NewLabel(QStringLiteral("Sample Taken By"), nullptr), nullptr, edDescription},
                        {NewLabel(QStringLiteral("Container"), nullptr), nullptr, edContainer},
                        {NewLabel(QStringLiteral("Analysis No."), nullptr), nullptr, edAnalysisNo}});
    gbTestInfo = NewGroup(QStringLiteral(" Test Information "), tbEUTInfo, "gbTestInfo");
    rows(gbTestInfo, {{lbOp, lbOpStar, edOperator},
                      {NewLabel(QStringLiteral("Supervisor"), nullptr), nullptr, edSupervisor},
                      {NewLabel(QStringLiteral("Job #"), nullptr), nullptr, edJobNo}});
    gbApparatus = NewGroup(QStringLiteral("Apparatus Information"), tbEUTInfo, "gbApparatus");
    rows(gbApparatus, {{NewLabel(QStringLiteral("Apparatus"), nullptr), nullptr, edApparatus},
                       {NewLabel(QStringLiteral("Location"), nullptr), nullptr, edLocation},
                       {NewLabel(QStringLiteral("Built"), nullptr), nullptr, edBuilt},
                       {lbSrNr, lbSrNrStar, edSerialNo},
                       {NewLabel(QStringLiteral("Customer"), nullptr), nullptr, edUser},
                       {NewLabel(QStringLiteral("Manufacturer"), nullptr), nullptr, edManufacturer}});
    gbNotes = NewGroup(QStringLiteral(" Notes "), tbEUTInfo, "gbNotes");
    {
        auto* nl = new QVBoxLayout(gbNotes);
        nl->setContentsMargins(6, 4, 6, 6);
        nl->addWidget(Panel(edNotes, gbNotes));
    }
    lbMandatory = NewLabel(SMandatory, tbEUTInfo, "lbMandatory");
    lbMandatory->setWordWrap(true);

    auto* grid = new QGridLayout(tbEUTInfo);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setSpacing(6);
    grid->addWidget(gbInsulation, 0, 0);
    // The apparatus group spans rows 0 and 1 beside two groups on the left, and the notes span
    // rows 2 and 3. The spare height goes to row 3, which the notes alone occupy, so they grow
    // with the tab.
    grid->addWidget(gbApparatus, 0, 1, 2, 1);
    grid->addWidget(gbTestInfo, 1, 0);
    grid->addWidget(lbMandatory, 2, 0);
    grid->addWidget(gbNotes, 2, 1, 2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(3, 1);

    // The hints of the mandatory-field check: over the lower part of the tab.
    txSetupWiz = new QPlainTextEdit(tbEUTInfo);
    txSetupWiz->setObjectName(QStringLiteral("txSetupWiz"));
    txSetupWiz->setReadOnly(true);
    QPalette p = txSetupWiz->palette();
    p.setColor(QPalette::Base, QColor(255, 255, 225));  // the info background
    p.setColor(QPalette::Text, Qt::black);
    txSetupWiz->setPalette(p);
    QFont f = txSetupWiz->font();
    f.setBold(true);
    txSetupWiz->setFont(f);
    txSetupWiz->hide();
    // The memo is in no layout. This filter hides it when it loses the focus, and the one on the
    // tab places it anew when the tab is resized or laid out.
    txSetupWiz->installEventFilter(this);
    tbEUTInfo->installEventFilter(this);
}

void TKQ6350SetupFrame::CreateSettings()
{
    auto num = [this](const char* Name, const QString& Unit, const QString& Label, double Min, double Max,
                      int Decimals) {
        auto* e = new TNumEdit(this, nullptr);
        e->SetName(QString::fromLatin1(Name));
        e->setObjectName(QString::fromLatin1(Name));
        e->SetUnitStr(Unit);
        e->SetLabelStr(Label);
        e->SetFracLen(Decimals);
        // Plain numbers with their unit (no SI prefix: "0.5 cm", not "500 mcm").
        e->SetFixedLen(Unit != QLatin1String("F"));
        e->setMinimumWidth(96);
        // Limits of 0 and 0 mean no check: edTgDCn50Hz is created that way, while edTemp1 with
        // -100 and 100 is checked against that range.
        e->WithCheckLimits = Min != 0 || Max != 0;
        e->SetMin(Min);
        e->SetMax(Max);
        e->SetValue(0);
        return e;
    };
    // Like the helper for the DUT tab, but it makes the caption labels itself and returns the
    // grid, so the caller can add to the group afterwards. It sets no minimum width for the star
    // column, so a group without stars reserves no width for it.
    auto rows = [this](QGroupBox* Group, std::initializer_list<std::tuple<QString, QLabel*, QWidget*>> Rows) {
        auto* g = new QGridLayout(Group);
        g->setContentsMargins(6, 4, 6, 4);
        g->setHorizontalSpacing(4);
        g->setVerticalSpacing(0);
        int r = 0;
        for (const auto& [caption, star, ed] : Rows) {
            g->addWidget(NewLabel(caption, Group), r, 0);
            if (star) {
                star->setParent(Group);
                g->addWidget(star, r, 1);
            }
            g->addWidget(Panel(ed, Group), r, 2);
            ++r;
        }
        g->setColumnStretch(2, 1);
        g->setRowStretch(r, 1);
        return g;
    };
    const QString celsius = SSICelsius.isEmpty() ? QStringLiteral("\u00B0C") : SSICelsius;
    const QString metre = SSIMeter.isEmpty() ? QStringLiteral("m") : SSIMeter;
    edSolidPlateDistance = num("edSolidPlateDistance", QStringLiteral("cm"), QStringLiteral("Plate Distance"), 0,
                               100, 6);
    edSolidPlateDistance->SetKillZeros(true);
    edCableCxLength = num("edCableCxLength", metre, QStringLiteral("Length  "), 0, 100, 0);
    edTemp1 = num("edTemp1", celsius, QStringLiteral("4861#1 Temp Ofs"), -100, 100, 2);
    edRef1 = num("edRef1", celsius, QStringLiteral("4861#1 Ref Ofs"), -100, 100, 2);
    edTemp2 = num("edTemp2", celsius, QStringLiteral("4861#2 Temp Ofs"), -100, 100, 2);
    edRef2 = num("edRef2", celsius, QStringLiteral("4861#2 Ref Ofs"), -100, 100, 2);
    // The value is in farad. F is the one unit for which num turns the fixed length off, so that a
    // capacitance such as 100 pF can be shown with a prefix and not as 0.0000000001 F.
    edExtCnValue = num("edExtCnValue", QStringLiteral("F"), QStringLiteral("Value"), 0, 0.999, 10);
    edExtCnValue->SetKillZeros(true);
    edTgDCn50Hz = num("edTgDCn50Hz", QString(), QStringLiteral("DF (tan\u03b4) @ 50Hz"), 0, 0, 6);
    edExtCableCnLen = num("edExtCableCnLen", metre, QStringLiteral("Cable to Cn"), 0, 100, 0);
    for (TNumEdit* e : {edSolidPlateDistance, edTemp1, edRef1, edTemp2, edRef2, edExtCnValue, edTgDCn50Hz})
        e->OnChange = [this, e] { DoChangeFields(e); };
    edCableCxLength->OnChange = [this] { edCableCxLengthChange(); };
    edExtCableCnLen->OnChange = [this] { edExtCableCnLenChange(); };
    edExtCnValue->installEventFilter(this);  // entering it marks the tab done

    gbCells = NewGroup(QStringLiteral(" Liquid Test Cells"), tbSettings, "gbCells");
    {
        auto* gl = new QVBoxLayout(gbCells);
        gl->setContentsMargins(4, 4, 4, 4);
        KQ6350CellFrame1 = new TKQ6350CellFrame(this, gbCells);
        gl->addWidget(KQ6350CellFrame1);
    }
    gbSolid = NewGroup(QStringLiteral(" Solid Test Cell"), tbSettings, "gbSolid");
    rows(gbSolid, {{QStringLiteral("Plate Distance"), nullptr, edSolidPlateDistance}});
    gbMeasuringCable = NewGroup(QStringLiteral(" Measuring Cables "), tbSettings, "gbMeasuringCable");
    {
        // The helper used row 0 for the length, so row 1 is free for the A, B, HVGND label, which
        // spans the three columns and starts hidden.
        QGridLayout* g = rows(gbMeasuringCable, {{QStringLiteral("Length  "), nullptr, edCableCxLength}});
        lbABHVGND = NewLabel(QStringLiteral("A, B, HVGND  "), gbMeasuringCable, "lbABHVGND");
        g->addWidget(lbABHVGND, 1, 0, 1, 3);
        lbABHVGND->hide();
    }
    gbPT100Cal = NewGroup(QStringLiteral("Calibration PT 100"), tbSettings, "gbPT100Cal");
    rows(gbPT100Cal, {{QStringLiteral("4861#1 Temp Ofs"), nullptr, edTemp1},
                      {QStringLiteral("4861#1 Ref Ofs"), nullptr, edRef1},
                      {QStringLiteral("4861#2 Temp Ofs"), nullptr, edTemp2},
                      {QStringLiteral("4861#2 Ref Ofs"), nullptr, edRef2}});
    gbExtCn = NewGroup(QStringLiteral(" Standard Capacitor Cn     "), tbSettings, "gbExtCn");
    lbCnSetStar = NewStar(nullptr, "lbCnSetStar");
    rows(gbExtCn, {{QStringLiteral("Value"), lbCnSetStar, edExtCnValue},
                   {QStringLiteral("DF (tan\u03b4) @ 50Hz"), nullptr, edTgDCn50Hz},
                   {QStringLiteral("Cable to Cn"), nullptr, edExtCableCnLen}});
    lbSettingsMandatary = NewLabel(SMandatory, tbSettings, "lbSettingsMandatary");
    // The expert groups appear with the first settings message.
    for (QGroupBox* g : {gbMeasuringCable, gbPT100Cal, gbExtCn})
        g->hide();

    auto* l = new QGridLayout(tbSettings);
    l->setContentsMargins(6, 6, 6, 6);
    l->setSpacing(6);
    l->addWidget(gbCells, 0, 0, 1, 3);
    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    left->addWidget(gbSolid);
    left->addWidget(gbMeasuringCable);
    left->addStretch(1);
    l->addLayout(left, 1, 0);
    l->addWidget(gbPT100Cal, 1, 1, Qt::AlignTop);
    l->addWidget(gbExtCn, 1, 2, Qt::AlignTop);
    l->addWidget(lbSettingsMandatary, 2, 0, 1, 3);
    l->setRowStretch(0, 1);
    for (int c = 0; c < 3; ++c)
        l->setColumnStretch(c, 1);
}

// Builds the option buttons. A button's state is the index of its caption, counted from 0, so the
// order of the captions decides what a state means: moving one would give another meaning to the
// same number, and a new one belongs at the end.
void TKQ6350SetupFrame::CreateOptions()
{
    auto button = [this](const char* Name, const QStringList& States, bool Popup) {
        auto* b = new TPanelButton(this, tbOptions);
        b->SetName(QString::fromLatin1(Name));
        b->setObjectName(QString::fromLatin1(Name));
        SetupStates(b, States, 0, int(States.size()) - 1, 0);
        b->SetPopup(Popup);
        if (Popup) {
            // The popup's range has to match the state range; SetLanguages moves both when the
            // list changes.
            b->PopupStateMin = 0;
            b->PopupStateMax = int(States.size()) - 1;
        }
        b->setMinimumSize(190, 40);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    // Makes one caption line for each state, in the form "English",-1. The number after the comma
    // is the picture's index; the default -1 goes to the buttons that are given no image list
    // here.
    auto lines = [](std::initializer_list<const char*> Captions, int Image = -1) {
        QStringList l;
        for (const char* c : Captions)
            l << QStringLiteral("\"%1\",%2").arg(QString::fromUtf8(c)).arg(Image);
        return l;
    };
    auto* checks = new TImageList(24, 24, this);
    checks->SetName(QStringLiteral("ilOptionChecks"));
    // The order matters: the captions of the two check buttons name picture 0 for the first state
    // and picture 1 for the second.
    checks->Add(SetupCheckImage(false));
    checks->Add(SetupCheckImage(true));

    bnLanguage = button("bnLanguage", lines({"English"}), true);
    bnTempUnit = button("bnTempUnit", lines({"Celsius      \u00b0C", "Fahrenheit \u00b0F"}), true);
    bnStartup =
        button("bnStartup", lines({"Select Start Up", "Quick Start Up", "File Manager", "Load Last File"}), true);
    bnLinePrinter =
        button("bnLinePrinter", lines({"No Printing", "Always", "Only At Manual", "Only At Sequence"}), true);
    sbUserInterface = button("sbUserInterface", lines({"External", "Touchscreen"}), true);
    sbUserInput = button("sbUserInput", lines({"No Input Lists", "Use Input Lists"}), true);
    // Both states have the same text and differ in the picture: state 0 shows the empty box, state
    // 1 the tick. With two states no popup list is needed.
    bnEnableMandats = button("bnEnableMandats",
                             {QStringLiteral("\"Enable Mandatories\",0"), QStringLiteral("\"Enable Mandatories\",1")},
                             false);
    bnHVSignal = button("bnHVSignal",
                        {QStringLiteral("\"High Voltage On Signal\",0"), QStringLiteral("\"High Voltage On Signal\",1")},
                        false);
    for (TPanelButton* b : {bnEnableMandats, bnHVSignal})
        b->SetImageList(checks);
    bnFactorySettings = button("bnFactorySettings", lines({"Load Factory Settings"}), false);

    lbLanguage = NewLabel(QStringLiteral("Language"), tbOptions, "lbLanguage");
    lbTempUnit = NewLabel(QStringLiteral("Temperature unit"), tbOptions, "lbTempUnit");
    lbStartup = NewLabel(QStringLiteral("Start Up Mode"), tbOptions, "lbStartup");
    lbLinePrinter = NewLabel(QStringLiteral("Line Print"), tbOptions, "lbLinePrinter");
    lbUserInterface = NewLabel(QStringLiteral("Keyboard"), tbOptions, "lbUserInterface");
    lbUserInput = NewLabel(QStringLiteral("User Input"), tbOptions, "lbUserInput");
    lbEnableMandats = NewLabel(QStringLiteral("DUT, Conditions,.."), tbOptions, "lbEnableMandats");
    lbHVSignal = NewLabel(QStringLiteral("Acoustics "), tbOptions, "lbHVSignal");
    // Only the display goes: the button must exist, as it writes the start-up mode back (see the
    // constructor).
    bnStartup->hide();
    lbStartup->hide();

    gbDataPath = NewGroup(QStringLiteral(" Data Directory"), tbOptions, "gbDataPath");
    {
        auto* g = new QGridLayout(gbDataPath);
        g->setContentsMargins(6, 4, 6, 6);
        g->addWidget(NewLabel(QStringLiteral("Path:"), gbDataPath), 0, 0);
        lbMQRVPath = NewLabel(QString(), gbDataPath, "lbMQRVPath");
        lbMQRVPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
        g->addWidget(lbMQRVPath, 0, 1);
        bnDataPath = new TPanelButton(this, gbDataPath);
        bnDataPath->SetName(QStringLiteral("bnDataPath"));
        bnDataPath->setObjectName(QStringLiteral("bnDataPath"));
        SetupStates(bnDataPath, {QStringLiteral("\"Browse\",-1")}, 0, 0, 0);
        bnDataPath->setMinimumSize(110, 36);
        bnDataPath->setFocusPolicy(Qt::NoFocus);
        g->addWidget(bnDataPath, 0, 2);
        g->setColumnStretch(1, 1);
    }

    // These buttons share DoChangeFields, which is told by the argument which one was clicked.
    // Temperature unit, factory settings and data path have handlers of their own.
    for (TPanelButton* b : {bnLanguage, bnStartup, bnLinePrinter, sbUserInterface, sbUserInput, bnEnableMandats,
                            bnHVSignal})
        b->OnClick = [this, b](TComponent*) { DoChangeFields(b); };
    bnTempUnit->OnClick = [this](TComponent*) { bnTempUnitClick(); };
    bnFactorySettings->OnClick = [this](TComponent*) { bnFactorySettingsClick(); };
    bnDataPath->OnClick = [this](TComponent*) { bnDataPathClick(); };

    auto* g = new QGridLayout(tbOptions);
    g->setContentsMargins(10, 10, 10, 10);
    g->setHorizontalSpacing(10);
    g->setVerticalSpacing(8);
    const std::pair<QLabel*, TPanelButton*> left[] = {
        {lbLanguage, bnLanguage}, {lbTempUnit, bnTempUnit}, {lbUserInterface, sbUserInterface},
        {lbUserInput, sbUserInput}, {lbStartup, bnStartup}};
    const std::pair<QLabel*, TPanelButton*> right[] = {
        {lbEnableMandats, bnEnableMandats}, {lbHVSignal, bnHVSignal}, {lbLinePrinter, bnLinePrinter},
        {nullptr, bnFactorySettings}};
    int r = 0;
    // A label and its button share row r, which is counted up in the button's call, so the label
    // has to be added first.
    for (const auto& [l, b] : left) {
        g->addWidget(l, r, 0);
        g->addWidget(b, r++, 1);
    }
    r = 0;
    for (const auto& [l, b] : right) {
        if (l)
            g->addWidget(l, r, 3);
        g->addWidget(b, r++, 4);
    }
    // The left column fills rows 0 to 4, so the data path goes to row 5 across the five columns.
    // One more entry on the left needs this row and the stretch row below it moved down.
    g->addWidget(gbDataPath, 5, 0, 1, 5);
    g->setColumnStretch(2, 1);
    g->setColumnMinimumWidth(2, 20);
    g->setRowStretch(6, 1);
}

void TKQ6350SetupFrame::CreateAuxiliary()
{
    auto* g = new QGridLayout(tbAuxiliary);
    g->setContentsMargins(8, 8, 8, 8);
    g->setHorizontalSpacing(6);
    g->setVerticalSpacing(2);
    // Names and history keys count from 1, the arrays from 0: i = 0 puts edAuxTitle1 and
    // edAuxText1 in element 0, i = 6 puts the pair with number 7 in element 6. The arrays must
    // hold at least seven.
    for (int i = 0; i < 7; ++i) {
        auto* title = new TAscEdit(this, nullptr);
        title->SetName(QStringLiteral("edAuxTitle%1").arg(i + 1));
        title->setObjectName(title->Name());
        title->SectionName = QStringLiteral("frKQSetup.edAuxTitle%1").arg(i + 1);
        auto* text = new TAscEdit(this, nullptr);
        text->SetName(QStringLiteral("edAuxText%1").arg(i + 1));
        text->setObjectName(text->Name());
        text->SectionName = QStringLiteral("frKQSetup.edAuxText%1").arg(i + 1);
        edAuxTitle[size_t(i)] = title;
        edAuxText[size_t(i)] = text;
        g->addWidget(Panel(title, tbAuxiliary), i, 0);
        g->addWidget(Panel(text, tbAuxiliary), i, 1);
    }
    g->setColumnStretch(0, 1);
    g->setColumnStretch(1, 2);
    g->setRowStretch(7, 1);
}

// ---- panels, the hint memo and the cell grid ---------------------------------------------------

void TKQ6350SetupFrame::NotifyChilds(QObject* Sender)
{
    auto* panel = qobject_cast<TKQSetupPanel*>(Sender);
    if (!panel)
        return;
    QWidget* child = nullptr;
    // The panel's children also include its layout, which is not a widget; the cast skips it and
    // the loop ends at the edit.
    for (QObject* o : panel->children())
        if ((child = qobject_cast<QWidget*>(o)))
            break;
    if (!child || !child->isEnabled())
        return;
    if (auto* e = qobject_cast<TAscEdit*>(child))
        e->Click();
    else if (auto* m = qobject_cast<TAscMemo*>(child))
        m->Click();
    else if (auto* n = qobject_cast<TNumEdit*>(child))
        n->Click();
}

// Places the hint memo over the right column, near the bottom of the tab. The groups and the memo
// share a parent, so their coordinates can be used directly. The height is a quarter of the usable
// height, held between 40 and 90: a tab 400 high gives bottom 390 and 390 / 4 = 97, cut to 90, so
// the memo starts at 300; a tab 150 high gives 140 / 4 = 35, raised to 40, so it starts at 100.
void TKQ6350SetupFrame::PageControl1Resize()
{
    QWidget* parent = txSetupWiz->parentWidget();
    if (!parent)
        return;
    const int left = gbApparatus->geometry().left() + 3;
    const int right = gbNotes->geometry().right();
    const int bottom = parent->height() - 10;
    const int height = std::min(90, std::max(40, bottom / 4));
    txSetupWiz->setGeometry(left, bottom - height, std::max(40, right - left), height);
}

void TKQ6350SetupFrame::txSetupWizExit()
{
    txSetupWiz->hide();
}

// Watches three widgets for this frame. The tab is followed on LayoutRequest too, because its
// groups can move without a change in its size. The events are passed on in each case, so the
// widgets still handle them.
bool TKQ6350SetupFrame::eventFilter(QObject* Watched, QEvent* e)
{
    if (Watched == tbEUTInfo && (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest))
        PageControl1Resize();
    else if (Watched == txSetupWiz && e->type() == QEvent::FocusOut)
        txSetupWizExit();
    else if (Watched == edExtCnValue && e->type() == QEvent::FocusIn)
        edExtCnValueEnter();
    return QWidget::eventFilter(Watched, e);
}

void TKQ6350SetupFrame::mouseReleaseEvent(QMouseEvent* e)
{
    // A release that a child ignored arrives here with its position translated to this frame, and
    // childAt then finds that child. A click on free area is reported with the frame itself as the
    // sender, not a field.
    QWidget::mouseReleaseEvent(e);
    // Only the page's own area: a click a control passed on does not count.
    if (e->button() == Qt::LeftButton && !childAt(e->position().toPoint()))
        DoChangeFields(this);
}

// Replaces the built-in list, which holds just English; an empty list leaves it as it is. The
// selected index is kept. With three names the highest state becomes 2 for both button and popup,
// and this happens before SetState so that the index is judged against the new range and not the
// old one.
void TKQ6350SetupFrame::SetLanguages(const QStringList& Names)
{
    if (Names.isEmpty())
        return;
    const int state = bnLanguage->State();
    QStringList lines;
    for (const QString& n : Names)
        lines << QStringLiteral("\"%1\",-1").arg(n);
    bnLanguage->SetCaptionItems(lines);
    bnLanguage->SetStateMax(int(Names.size()) - 1);
    bnLanguage->PopupStateMax = int(Names.size()) - 1;
    // Loading marks the SetState below as a change by the program. The earlier value is put back
    // rather than false, so a call made in the middle of a load does not end that load's mark.
    const bool loading = Loading;
    Loading = true;
    bnLanguage->SetState(state);
    Loading = loading;
}

// Brings the user to one cell of the grid. PageControl1Change is called directly, so its work is
// done also if the tab was already active and no change was signalled. The cell is selected last,
// when its page is the active one.
void TKQ6350SetupFrame::ShowCellGrid(int Cell)
{
    PageControl1->SetActivePage(tbSettings);
    PageControl1Change();
    KQ6350CellFrame1->SelectCell(Cell, TKQ6350CellFrame::colFile);
}
