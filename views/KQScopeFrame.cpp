/*
 * Builds the control panels around one TKQScopeBase and turns their clicks into changes of its
 * axes, offsets, trigger levels and display flags. The scope holds the adjusted values; the frame
 * remembers which button is held, its direction and a growing step. Pressing an offset, delay or
 * trigger button moves the value once and raises a Catch flag on the scope, Timer1 goes on moving
 * it while a flag stands, and the release clears the flags. Each such move is reported to the
 * scope's MsgWindow, when there is one. Messages for the frame arrive at its own window handle,
 * where wm_StartupFinished loads the settings.
 */
#include "views/KQScopeFrame.h"

#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "core/StrTools.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQMessages.h"
#include "platform/gui/Canvas.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {

// One wm_Calculated at a time in all oscilloscope frames.
bool InScopeCalculated = false;

// One state entry as text, the caption in quotes, then a comma and the image index: Only Signals
// with 50 becomes "Only Signals",50. The caption is not escaped, so a quote inside it would go in
// as it is.
QString Line(const QString& Caption, int Image = -1)
{
    return QLatin1Char('"') + Caption + QStringLiteral("\",") + QString::number(Image);
}

// The frame is passed as owner and Parent is the widget the button sits in. Without a focus policy
// a click leaves the keyboard focus where it was.
TPanelButton* MakeButton(TKQScopeFrame* Frame, QWidget* Parent, const QString& Name, const QString& Caption)
{
    auto* b = new TPanelButton(Frame, Parent);
    b->SetName(Name);
    b->setObjectName(Name);
    b->SetCaption(Caption);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// State 1 is the pressed look. Toggles that pass the same caption twice, such as Auto Scale,
// differ between their states only by that look.
void TwoStates(TPanelButton* B, const QString& Off, const QString& On, int State)
{
    SetupStates(B, {Line(Off), Line(On)}, 0, 1, State);
    B->SetShowPressed(State == 1);
}

}  // namespace

TColor TKQScopeFrame::ChannelColor(int Channel)
{
    static const TColor colors[ChannelCount] = {clRed,  clYellow,  clLime,    clTeal,
                                                clAqua, clSkyBlue, clFuchsia, clPurple};
    // An index out of range takes the nearest end instead of reading past the table: -1 gives red.
    return colors[std::clamp(Channel, 0, ChannelCount - 1)];
}

QString TKQScopeFrame::ChannelCaption(int Channel)
{
    static const char* captions[ChannelCount] = {"Ch1 (Ref)",      "Ch2 (Test)",     "Ch3 (Mains)",
                                                 "Ch4 (Amps)",     "Ch5 (Un calc.)", "Ch6 (In calc.)",
                                                 "Ch7 (Ix calc.)", "Ch8 (Dummy)"};
    return QString::fromLatin1(captions[std::clamp(Channel, 0, ChannelCount - 1)]);
}

TKQScopeFrame::TKQScopeFrame(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    setProperty("IsFrame", true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(clBtnFace));
    setPalette(pal);
    // The scope has to exist before the rest: the auto scale button and SetChannelLabels below
    // read their first state from it.
    frScope = new TKQScopeBase(this, this);
    frScope->SetName(QStringLiteral("frScope"));
    frScope->setObjectName(QStringLiteral("frScope"));
    CreateBottomPanel();
    CreateRightPanel();
    Timer1.SetName(QStringLiteral("Timer1"));
    Timer1.OnTimer = [this] { Timer1Timer(); };

    frScope->SetScope(scdAll);
    frScope->DisplayNoise = false;
    bnNoise->SetState(0);
    TwoStates(bnAutoScale, QStringLiteral("Auto Scale"), QStringLiteral("Auto Scale"), frScope->IsAutoScale ? 1 : 0);
    SetChannelLabels();
    // Allocated after the panels, because WndProc can lead to SetChannelLabels, which needs the
    // check boxes and rows.
    FHandle = AllocateHWnd(this, [this](TMessage& m) { WndProc(m); });
    resize(600, 260);
}

TKQScopeFrame::~TKQScopeFrame()
{
    // The timer callback and the window procedure both hold this frame's pointer, so both are cut
    // off before the scope and the controls go.
    Timer1.SetEnabled(false);
    DeallocateHWnd(FHandle);
    FHandle = 0;
    BeginDestroy();  // the scope and its drawing thread go while the frame is whole
}

void TKQScopeFrame::CreateBottomPanel()
{
    pnBottom = new QWidget(this);
    pnBottom->setObjectName(QStringLiteral("pnBottom"));
    auto* l = new QHBoxLayout(pnBottom);
    l->setContentsMargins(2, 2, 2, 2);

    auto* gbTrigger = new QGroupBox(QStringLiteral("Trigger"), pnBottom);
    auto* tg = new QGridLayout(gbTrigger);
    lbTrgLevel0 = new QLabel(QStringLiteral("0"), gbTrigger);
    lbTrgLevel0->setObjectName(QStringLiteral("lbTrgLevel0"));
    lbTrgLevel1 = new QLabel(QStringLiteral("0"), gbTrigger);
    lbTrgLevel1->setObjectName(QStringLiteral("lbTrgLevel1"));
    bnTrgLevelUp = MakeButton(this, gbTrigger, QStringLiteral("bnTrgLevelUp"), QStringLiteral("\u25B2"));
    bnTrgLevelDown = MakeButton(this, gbTrigger, QStringLiteral("bnTrgLevelDown"), QStringLiteral("\u25BC"));
    bnTrgSource = MakeButton(this, gbTrigger, QStringLiteral("bnTrgSource"), QString());
    TwoStates(bnTrgSource, QStringLiteral("Ch 1"), QStringLiteral("Ch 2"), 0);
    bnTrgSource->SetShowPressed(false);
    tg->addWidget(lbTrgLevel0, 0, 0);
    tg->addWidget(lbTrgLevel1, 1, 0);
    tg->addWidget(bnTrgLevelUp, 0, 1);
    tg->addWidget(bnTrgLevelDown, 1, 1);
    tg->addWidget(bnTrgSource, 0, 2, 2, 1);
    l->addWidget(gbTrigger);

    auto* gbOffset = new QGroupBox(QStringLiteral("Offset"), pnBottom);
    auto* og = new QGridLayout(gbOffset);
    for (int r = 0; r < 2; ++r) {
        auto* lb = new QLabel(r == 0 ? QStringLiteral("Test") : QStringLiteral("Ref"), gbOffset);
        // Keeps the layout from squeezing the label below the width of its text.
        lb->setMinimumWidth(lb->fontMetrics().horizontalAdvance(lb->text()) + 2);
        og->addWidget(lb, r, 0);
    }
    bnOfsCh1Up = MakeButton(this, gbOffset, QStringLiteral("bnOfsCh1Up"), QStringLiteral("\u25B2"));
    bnOfsCh1Dn = MakeButton(this, gbOffset, QStringLiteral("bnOfsCh1Dn"), QStringLiteral("\u25BC"));
    bnOfsCh2Up = MakeButton(this, gbOffset, QStringLiteral("bnOfsCh2Up"), QStringLiteral("\u25B2"));
    bnOfsCh2Dn = MakeButton(this, gbOffset, QStringLiteral("bnOfsCh2Dn"), QStringLiteral("\u25BC"));
    // Tag is the index into the scope's YOffset that the button moves; the press handler and
    // Timer1Timer both read it.
    bnOfsCh1Up->Tag = 0;
    bnOfsCh1Dn->Tag = 0;
    bnOfsCh2Up->Tag = 1;
    bnOfsCh2Dn->Tag = 1;
    og->addWidget(bnOfsCh1Up, 0, 1);
    og->addWidget(bnOfsCh1Dn, 0, 2);
    og->addWidget(bnOfsCh2Up, 1, 1);
    og->addWidget(bnOfsCh2Dn, 1, 2);
    l->addWidget(gbOffset);

    bnLissajous = MakeButton(this, pnBottom, QStringLiteral("bnLissajous"), QString());
    TwoStates(bnLissajous, QStringLiteral("Lissajous"), QStringLiteral("Lissajous"), 0);
    bnDifference = MakeButton(this, pnBottom, QStringLiteral("bnDifference"), QString());
    TwoStates(bnDifference, QStringLiteral("Difference"), QStringLiteral("Difference"), 0);
    bnNoise = MakeButton(this, pnBottom, QStringLiteral("bnNoise"), QString());
    // Entry 0 is the caption shown before a choice was made; entries 1 to 4 are the choices
    // bnNoiseClick acts on, and their images are swapped there to mark the current one.
    SetupStates(bnNoise,
                {Line(QStringLiteral("View Signals")), Line(QStringLiteral("Only Signals"), 50),
                 Line(QStringLiteral("Noise Signal"), 50), Line(QStringLiteral("Apex Current"), 50),
                 Line(QStringLiteral("All Signals"), 50)},
                0, 4, 0);
    bnTrgDelayLeft = MakeButton(this, pnBottom, QStringLiteral("bnTrgDelayLeft"), QStringLiteral("\u25C0"));
    bnTrgDelayRight = MakeButton(this, pnBottom, QStringLiteral("bnTrgDelayRight"), QStringLiteral("\u25B6"));
    for (TPanelButton* b : {bnLissajous, bnDifference, bnNoise, bnTrgDelayLeft, bnTrgDelayRight})
        l->addWidget(b);
    for (TPanelButton* b : {bnTrgLevelUp, bnTrgLevelDown, bnOfsCh1Up, bnOfsCh1Dn, bnOfsCh2Up, bnOfsCh2Dn})
        b->setMinimumSize(30, 22);
    bnTrgSource->setMinimumSize(54, 30);

    // Presses and releases.
    auto release = [this](TComponent*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { bnTrgLevelUpMouseUp(); };
    bnTrgLevelUp->OnMouseDown = [this](TComponent*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        bnTrgLevelUpMouseDown(true);
    };
    bnTrgLevelDown->OnMouseDown = [this](TComponent*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        bnTrgLevelUpMouseDown(false);
    };
    // The button is captured by value because the loop variable is gone by the time the handler
    // runs.
    for (TPanelButton* b : {bnTrgDelayLeft, bnTrgDelayRight})
        b->OnMouseDown = [this, b](TComponent*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
            bnTrgDelayLeftMouseDown(b);
        };
    for (TPanelButton* b : {bnOfsCh1Up, bnOfsCh1Dn, bnOfsCh2Up, bnOfsCh2Dn})
        b->OnMouseDown = [this, b](TComponent*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
            bnOfsCh1DnMouseDown(b);
        };
    // All the repeating buttons share one release handler, which drops every Catch flag whichever
    // button was held. A new repeating button has to be added here, or its value would go on
    // moving after the release.
    for (TPanelButton* b : {bnTrgLevelUp, bnTrgLevelDown, bnTrgDelayLeft, bnTrgDelayRight, bnOfsCh1Up, bnOfsCh1Dn,
                            bnOfsCh2Up, bnOfsCh2Dn})
        b->OnMouseUp = release;
    // The caption, Ch 1 or Ch 2, tells the source, so the pressed look is taken back after a
    // click.
    bnTrgSource->OnClick = [this](TComponent*) { bnTrgSource->SetShowPressed(false); };
    bnLissajous->OnClick = [this](TComponent*) { bnLissajousClick(); };
    bnDifference->OnClick = [this](TComponent*) { bnDifferenceClick(); };
    bnNoise->OnClick = [this](TComponent*) { bnNoiseClick(); };
    // While this panel is hidden, resizeEvent gives its height to the scope and the right panel.
    pnBottom->hide();
}

void TKQScopeFrame::CreateRightPanel()
{
    pnRight = new QWidget(this);
    pnRight->setObjectName(QStringLiteral("pnRight"));
    gbChannels = new QGroupBox(QStringLiteral("Channels"), pnRight);
    gbChannels->setObjectName(QStringLiteral("gbChannels"));
    for (int i = 0; i < ChannelCount; ++i) {
        // The rows get no layout in the group box; LayoutRight places them by hand so that hidden
        // rows leave no gap.
        auto* row = new QWidget(gbChannels);
        row->setObjectName(QStringLiteral("pnCh%1").arg(i + 1));
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(4, 0, 2, 0);
        rl->setSpacing(5);
        auto* swatch = new QFrame(row);
        swatch->setObjectName(QStringLiteral("frCh%1").arg(i + 1));
        swatch->setFixedSize(14, 12);
        swatch->setFrameShape(QFrame::Box);
        // The swatch shows its channel colour as window background, which a child widget paints
        // only with this set.
        swatch->setAutoFillBackground(true);
        QPalette sp = swatch->palette();
        sp.setColor(QPalette::Window, ToQColor(ChannelColor(i)));
        swatch->setPalette(sp);
        auto* cb = new QCheckBox(ChannelCaption(i), row);
        cb->setObjectName(QStringLiteral("cbCh%1").arg(i + 1));
        cb->setChecked(true);
        cb->setFocusPolicy(Qt::NoFocus);
        // clicked comes from the user's action and not from setChecked, so filling the boxes from
        // the scope's flags does not raise it.
        connect(cb, &QCheckBox::clicked, this, [this, i](bool) { cbChClick(i); });
        rl->addWidget(swatch);
        rl->addWidget(cb, 1);
        ChPanels[size_t(i)] = row;
        frCh[size_t(i)] = swatch;
        cbCh[size_t(i)] = cb;
        // SetChannelLabels applies the same test again, so such a row stays hidden even if the
        // scope calls the channel visible.
        if (!RowDesignVisible(i))
            row->hide();
    }
    pcControl = new TXPPageControl(this, pnRight);
    pcControl->SetName(QStringLiteral("pcControl"));
    pcControl->setObjectName(QStringLiteral("pcControl"));
    tsTimeBase = pcControl->AddPage(QStringLiteral("Time Base"));
    tsScaling = pcControl->AddPage(QStringLiteral("Scaling"));
    auto* tl = new QHBoxLayout(tsTimeBase);
    tl->setContentsMargins(4, 4, 4, 4);
    bnTimeUp = MakeButton(this, tsTimeBase, QStringLiteral("bnTimeUp"), QStringLiteral("\u25B2"));
    bnTimeDown = MakeButton(this, tsTimeBase, QStringLiteral("bnTimeDown"), QStringLiteral("\u25BC"));
    tl->addWidget(bnTimeUp);
    tl->addWidget(bnTimeDown);
    auto* sl = new QGridLayout(tsScaling);
    sl->setContentsMargins(4, 4, 4, 4);
    sl->setSpacing(3);
    bnVoltUp = MakeButton(this, tsScaling, QStringLiteral("bnVoltUp"), QStringLiteral("\u25B2"));
    bnVoltDown = MakeButton(this, tsScaling, QStringLiteral("bnVoltDown"), QStringLiteral("\u25BC"));
    bnAutoScale = MakeButton(this, tsScaling, QStringLiteral("bnAutoScale"), QString());
    sl->addWidget(bnVoltUp, 0, 0);
    sl->addWidget(bnVoltDown, 0, 1);
    sl->addWidget(bnAutoScale, 1, 0, 1, 2);
    pcControl->SetActivePage(tsTimeBase);

    // The time and voltage buttons make one step per press: their handlers raise no Catch flag, so
    // holding them does not repeat.
    bnTimeUp->OnClick = [this](TComponent*) { bnTimeDownClick(true); };
    bnTimeDown->OnClick = [this](TComponent*) { bnTimeDownClick(false); };
    bnVoltUp->OnMouseDown = [this](TComponent*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        bnVoltUpMouseDown(true);
    };
    bnVoltDown->OnMouseDown = [this](TComponent*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        bnVoltUpMouseDown(false);
    };
    bnAutoScale->OnClick = [this](TComponent*) { bnAutoScaleClick(); };
}

// ---------------------------------------------------------------------------
// Layout

void TKQScopeFrame::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // A third of the height, at most 80: a height of 260 gives 80, one of 150 gives 50. isHidden
    // asks for the panel's own flag and so is right even before the frame is shown, when isVisible
    // would still be false.
    const int bottom = pnBottom->isHidden() ? 0 : std::min(height() / 3, 80);
    // Capped at half the width, so that a narrow frame keeps room for the scope.
    const int rw = std::min(RightWidth, width() / 2);
    frScope->setGeometry(0, 0, width() - rw, height() - bottom);
    pnRight->setGeometry(width() - rw, 0, rw, height() - bottom);
    if (bottom > 0)
        pnBottom->setGeometry(0, height() - bottom, width(), bottom);
    // Needs the new size of pnRight, so it comes after the geometry above.
    LayoutRight();
}

void TKQScopeFrame::LayoutRight()
{
    const int w = pnRight->width();
    // The shown rows one below the other; the box ends 5 pixels below the last.
    const int top = gbChannels->fontMetrics().height() + 2;
    int y = top;
    int last = -1;
    for (int i = 0; i < ChannelCount; ++i) {
        QWidget* row = ChPanels[size_t(i)];
        if (row->isHidden())
            continue;
        // y advances only for shown rows: with three of them the last ends at top + 3 * RowHeight,
        // whichever channels they are.
        row->setGeometry(1, y, w - 4, RowHeight);
        last = y + RowHeight;
        y += RowHeight;
    }
    // Without a shown row the box keeps the height it has, or gets room for its title if it has
    // none yet.
    if (last >= 0)
        gbChannels->setGeometry(0, 0, w, last + 5);
    else if (gbChannels->height() <= 0)
        gbChannels->setGeometry(0, 0, w, top + 5);
    else
        gbChannels->setGeometry(0, 0, w, gbChannels->height());
    const int pcTop = gbChannels->height() + 3;
    // Never negative, even when the channel box is taller than the panel. A panel of 180 with a
    // box of 120 leaves 57 below the 3 pixel gap.
    const int rest = std::max(0, pnRight->height() - pcTop);
    // A positive ControlPageHeight is an upper limit; otherwise the pages take all the remaining
    // height.
    pcControl->setGeometry(0, pcTop, w, ControlPageHeight > 0 ? std::min(ControlPageHeight, rest) : rest);
}

// ---------------------------------------------------------------------------
// Settings and channels

void TKQScopeFrame::LoadSettings()
{
    // While this is set cbChClick does nothing, so updating the boxes cannot write settings back
    // during the load.
    Loading = true;
    frScope->LoadSettings();
    SetChannelLabels();
    Loading = false;
}

void TKQScopeFrame::StoreSettings() { frScope->StoreSettings(); }

void TKQScopeFrame::SetChannelLabels()
{
    // The earlier value is put back at the end, because LoadSettings calls this with the flag
    // already set and still needs it afterwards.
    const bool wasLoading = Loading;
    Loading = true;
    for (int i = 0; i < ChannelCount; ++i) {
        cbCh[size_t(i)]->setChecked(frScope->EnableChannels(i));
        const bool shown = frScope->VisibleChannels(i);
        cbCh[size_t(i)]->setVisible(shown);
        frCh[size_t(i)]->setVisible(shown);
        // A channel the host does not offer loses its row.
        ChPanels[size_t(i)]->setVisible(shown && RowDesignVisible(i));
        frScope->Series(i).Color = ChannelColor(i);
    }
    Loading = wasLoading;
    // The rows were just shown or hidden, so their positions and the height of the box have to be
    // worked out again.
    LayoutRight();
    frScope->Chart1->Repaint();
}

void TKQScopeFrame::SetTriggerLevel(double AUTrgLevel, double AITrgLevel)
{
    frScope->SetTriggerLevel(AUTrgLevel, AITrgLevel);
}

void TKQScopeFrame::GetTriggerLevel(double& AUTrgLevel, double& AITrgLevel) const
{
    frScope->GetTriggerLevel(AUTrgLevel, AITrgLevel);
}

void TKQScopeFrame::cbChClick(int Channel)
{
    if (Loading)
        return;
    // The scope takes the new flag before the settings are stored, since StoreSettings writes what
    // the scope holds.
    frScope->SetEnableChannels(Channel, cbCh[size_t(Channel)]->isChecked());
    StoreSettings();
}

// ---------------------------------------------------------------------------
// Scaling

void TKQScopeFrame::bnAutoScaleClick()
{
    // Runs when auto scale is about to be switched on, so the test has to come before the toggle
    // below.
    if (!frScope->IsAutoScale)
        frScope->SetScope(scdScaleX);
    frScope->SetAutoScale(!frScope->IsAutoScale);
    // The button is set from the scope's flag after the change, so the two cannot drift apart.
    bnAutoScale->SetState(frScope->IsAutoScale ? 1 : 0);
    bnAutoScale->SetShowPressed(frScope->IsAutoScale);
}

void TKQScopeFrame::bnVoltUpMouseDown(bool Up)
{
    TScopeAxis& left = frScope->Chart1->LeftAxis;
    // 1.
    const double factor = Up ? frScope->YScaleFactor : 1 / frScope->YScaleFactor;
    // The rounding goes with the direction of the press: the enlarged increment goes through
    // CeilStep125, the reduced one through FloorStep125.
    const double step = Up ? CeilStep125(left.Increment * factor) : FloorStep125(left.Increment * factor);
    // 2.
    frScope->YScopeFactor = std::clamp(frScope->YScopeFactor * factor, 0.0, 1.0);
    // 3.
    frScope->SetAutoScale(false);
    bnAutoScale->SetState(0);
    bnAutoScale->SetShowPressed(false);
    // A step of 0 or a value that is not finite would make the axis unusable, so the range stays.
    // YScopeFactor has changed and auto scale is off by then all the same.
    if (step > 0 && std::isfinite(step)) {
        // The range lies evenly around zero and spans YScaleDiv steps: with the default of 9 and a
        // step of 20 it is -90..90.
        const double max = frScope->YScaleDiv / 2 * step;
        left.SetMinMax(-max, max);
        // Set together with the range, as the grid lines and labels are drawn at multiples of it.
        left.Increment = step;
    }
    frScope->Chart1->Repaint();
}

void TKQScopeFrame::bnTimeDownClick(bool Up)
{
    TScopeAxis& bottom = frScope->Chart1->BottomAxis;
    const double factor = Up ? frScope->XScaleFactor : 1 / frScope->XScaleFactor;
    const double before = frScope->XScopeFactor;
    // Held between 0.01 and 1; at a limit a further press in that direction changes nothing.
    frScope->XScopeFactor = std::clamp(factor * frScope->XScopeFactor, 0.01, 1.0);
    // The axis follows the change the limits allowed.
    const double applied = before > 0 ? frScope->XScopeFactor / before : factor;
    // With XScopeFactor at 0.8, Up asks for about 1.13 and gets 1.0, so applied is 1.25 and an
    // axis of 0..80 becomes 0..100. Scaling both bounds by one factor keeps time zero at its place
    // across the plot.
    bottom.SetMinMax(bottom.Minimum * applied, bottom.Maximum * applied);
    // An empty range would give a step of 0, so the old increment is kept.
    if (bottom.Range() > 0)
        bottom.Increment = CeilStep125(bottom.Range() / frScope->XScaleDiv);
    frScope->Chart1->Repaint();
}

// ---------------------------------------------------------------------------
// Bottom panel

void TKQScopeFrame::bnNoiseClick()
{
    const int state = bnNoise->State();
    // Image 51 marks the entry in force and 50 the others. Entry 0 has no mark and is left out; in
    // state 0 all four get 50.
    for (int i = 1; i <= 4; ++i)
        bnNoise->SetImgIndexOf(i, i == state ? 51 : 50);
    // The four choices are the combinations of two flags: neither, noise, apex current, both.
    switch (state) {
    case 1:
        frScope->DisplayNoise = false;
        frScope->DisplayApexCurrent = false;
        break;
    case 2:
        frScope->DisplayNoise = true;
        frScope->DisplayApexCurrent = false;
        break;
    case 3:
        frScope->DisplayNoise = false;
        frScope->DisplayApexCurrent = true;
        break;
    case 4:
        frScope->DisplayNoise = true;
        frScope->DisplayApexCurrent = true;
        break;
    // State 0 is no choice, so the flags keep what they had.
    default:
        break;
    }
}

void TKQScopeFrame::bnLissajousClick()
{
    // The setter runs first and the look is then read from the scope's own flag.
    frScope->SetLissajous(!frScope->IsLissajous);
    bnLissajous->SetShowPressed(frScope->IsLissajous);
}

void TKQScopeFrame::bnDifferenceClick()
{
    frScope->SetDifference(!frScope->IsDifference);
    bnDifference->SetShowPressed(frScope->IsDifference);
}

void TKQScopeFrame::ScopeChanged()
{
    // MsgWindow is 0 while no host has registered. The handlers change their value before calling
    // this, so a host that asks back finds the new one.
    if (frScope->MsgWindow)
        SendMessage(frScope->MsgWindow, wm_ScopeChanged, 0, 0);
}

void TKQScopeFrame::ShowTriggerLevels()
{
    // Shown as whole numbers, halves away from zero: 12.4 reads 12 and -0.5 reads -1. A small move
    // may therefore leave the text unchanged although the level has changed.
    lbTrgLevel0->setText(QString::number(std::lround(frScope->UTrgLevel)));
    lbTrgLevel1->setText(QString::number(std::lround(frScope->ITrgLevel)));
}

void TKQScopeFrame::bnTrgLevelUpMouseDown(bool Up)
{
    // Each press starts again at the smallest step, whatever the last hold had reached.
    OfsIncrement = 0.01;
    // With an axis increment of 20 the press moves the level by 20 * 0.001 * 0.01 = 0.0002.
    const double d = frScope->Chart1->LeftAxis.Increment * 0.001 * OfsIncrement * (Up ? 1 : -1);
    // The level moves once; the channel offsets are not added to it again.
    if (bnTrgSource->State() == 0)
        frScope->UTrgLevel += d;
    else
        frScope->ITrgLevel += d;
    // The timer needs only the direction for the level; the channel comes from the source button,
    // so no button is remembered here.
    actOfsUpDir = Up;
    ShowTriggerLevels();
    ScopeChanged();
    frScope->Chart1->Repaint();
    // From here on Timer1Timer repeats the move until the release clears the flag.
    frScope->CatchTrgLevel = true;
}

void TKQScopeFrame::bnTrgDelayLeftMouseDown(TPanelButton* Button)
{
    // A shift by hand ends auto scale, and the button has to follow since SetAutoScale is called
    // on the scope alone.
    frScope->SetAutoScale(false);
    bnAutoScale->SetState(0);
    bnAutoScale->SetShowPressed(false);
    OfsIncrement = 0.01;
    actOfsBtn = Button;
    // Left counts as up, which means adding to XOffset; right subtracts.
    actOfsUpDir = Button == bnTrgDelayLeft;
    const double d = frScope->Chart1->BottomAxis.Increment * OfsIncrement * (actOfsUpDir ? 1 : -1);
    // Channels 0 and 1 move by the same amount, so their position to each other is kept. With an
    // increment of 100 the press shifts both by one sample.
    frScope->XOffset[0] += d;
    frScope->XOffset[1] += d;
    frScope->Chart1->Repaint();
    frScope->CatchXOfs = true;
    ScopeChanged();
}

void TKQScopeFrame::bnOfsCh1DnMouseDown(TPanelButton* Button)
{
    frScope->SetAutoScale(false);
    bnAutoScale->SetState(0);
    bnAutoScale->SetShowPressed(false);
    OfsIncrement = 0.01;
    actOfsBtn = Button;
    actOfsUpDir = Button == bnOfsCh1Up || Button == bnOfsCh2Up;
    // Keeps the index within the first two channels whatever the Tag holds.
    const size_t ch = size_t(std::clamp(int(Button->Tag), 0, 1));
    // An increment of 20 moves the offset by 0.2 percent. The fraction is kept here, but offsets
    // are truncated when drawn, so the trace may jump only after several such steps.
    frScope->YOffset[ch] += frScope->Chart1->LeftAxis.Increment * OfsIncrement * (actOfsUpDir ? 1 : -1);
    frScope->Chart1->Repaint();
    frScope->CatchYOfs = true;
    ScopeChanged();
}

void TKQScopeFrame::bnTrgLevelUpMouseUp()
{
    // All three are cleared without asking which button was let go, since the handler serves them
    // all.
    frScope->CatchXOfs = false;
    frScope->CatchYOfs = false;
    frScope->CatchTrgLevel = false;
    OfsIncrement = 0.01;
}

void TKQScopeFrame::Timer1Timer()
{
    TKQScopeBase& s = *frScope;
    // An idle tick returns before the step grows, so OfsIncrement counts only the ticks of a hold.
    if (!s.CatchYOfs && !s.CatchXOfs && !s.CatchTrgLevel)
        return;
    // The move speeds up with the time held: the first tick uses 0.02, the tenth 0.11. With an
    // increment of 20 that is 0.4 and then 2.2 per tick.
    OfsIncrement += 0.01;
    const double dir = actOfsUpDir ? 1 : -1;
    const double yStep = s.Chart1->LeftAxis.Increment * OfsIncrement * dir;
    const double xStep = s.Chart1->BottomAxis.Increment * OfsIncrement * dir;
    bool moved = false;
    // The channel comes from the remembered button's Tag, so without a button there is nothing to
    // move.
    if (s.CatchYOfs && actOfsBtn) {
        s.YOffset[size_t(std::clamp(int(actOfsBtn->Tag), 0, 1))] += yStep;
        moved = true;
    }
    // The same amount for both channels, as in the first move at the press.
    if (s.CatchXOfs) {
        s.XOffset[0] += xStep;
        s.XOffset[1] += xStep;
        moved = true;
    }
    if (s.CatchTrgLevel) {
        // The source is read at each tick, as at the press, so the level that moves is the one the
        // button names.
        if (bnTrgSource->State() == 0)
            s.UTrgLevel += yStep;
        else
            s.ITrgLevel += yStep;
        moved = true;
    }
    // Reached without a move only when CatchYOfs stands alone and no button is remembered; the
    // host is then not told of a change.
    if (!moved)
        return;
    ShowTriggerLevels();
    ScopeChanged();
    s.Chart1->Repaint();
}

// ---------------------------------------------------------------------------
// Bus

void TKQScopeFrame::WndProc(TMessage& Msg)
{
    switch (Msg.Msg) {
    case wm_Calculated: {
        // The flag is shared by the frames, so a message that arrives while one of them is still
        // busy with its own is dropped, not queued. It is a plain bool and relies on the frames
        // handling messages in one thread.
        if (InScopeCalculated || !KQGlobal || KQGlobal->IsMeasuringStopped())
            break;
        // The counter is read before it goes up, so the 1st, 11th and 21st message pass and the
        // nine between are skipped. It moves only while the mixed flag is set, because the test
        // stops at the first false part.
        if (KQGlobal->IsDetectPhiSensorMixed.load() && (FMixedCount++ % 10) != 0)
            break;
        InScopeCalculated = true;
        frScope->DoDrawChannelData();
        InScopeCalculated = false;
        break;
    }
    case wm_StartupFinished:
        // Until this message the scope runs on the values the constructor gave it; loading also
        // refreshes the check boxes and rows.
        LoadSettings();
        break;
    default:
        break;
    }
}
