// The voltage selector tool window, FillShuntButton and the calibration-mode
// safety of the service windows.
#include "service/KQVoltageSelectors.h"

#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "core/KQMessages.h"
#include "core/WinMsgList.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQRanges.h"
#include "platform/Clock.h"
#include "platform/gui/Screen.h"
#include "service/KQServiceControls.h"
#include "service/KQVoltageTrackBar.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

namespace {

// Runs the voltage selector tool window and holds shunt and calibration-mode routines that other
// service windows can call. Bus messages and showing the window lead to Refresh, which fills the
// controls from the global state and the device with Loading set; clicks and edits go the other
// way, to the state or to MeasDevice. FSwitchedHVOn records that this window turned the high
// voltage on, so closing it can turn it off again. The slider's time stamp and the
// calibration-mode note are kept per program, not per window. MeasDevice may be null and is tested
// before use.
const QString SToolbox = QStringLiteral("Toolbox");
// The slider reaches the set point at most once in this many milliseconds.
constexpr int32_t SliderThrottleMs = 30;

// The tick of the last slider move that reached the set point (one for all
// selectors); unset before the first.
bool GSliderMoved = false;
uint32_t GSliderTicks = 0;

// A service window left the unit in a calibration mode.
bool GCalibrationModeNoted = false;

TPanelButton* SelButton(TKQVoltageSelector* W, const QString& Name, const QStringList& Lines, bool Popup)
{
    auto* b = NewServiceButton(W, W, Name, Lines, Popup);
    b->setMinimumSize(96, 30);
    return b;
}

TNumEdit* SelEdit(TKQVoltageSelector* W, const QString& Name, const QString& Label, const QString& Unit, int FracLen,
                  double Max, double Value)
{
    TServiceEditLook look;
    look.FracLen = FracLen;
    auto* e = NewServiceEdit(W, W, Name, Label, Unit, look, 0, Max, Value);
    e->setMinimumWidth(100);
    return e;
}

bool IsCalibrationMode(TFWOPMode Mode) { return Mode == opCalOffset || Mode == opCalDC || Mode == opCalAC; }

}  // namespace

// ---- shared routines ---------------------------------------------------------------------

void FillShuntButton(TPanelButton* Button, const TCurrentSensor& Sensor)
{
    if (!Button)
        return;
    QStringList lines;
    // One line per shunt in list order, so a button state is an index into Sensor.Shunts.
    for (const auto& s : Sensor.Shunts)
        lines << ServiceStateLine(s->Name);
    // Read before the captions and limits change, and set again after them, so refilling keeps the
    // selection.
    const int state = Button->State();
    Button->SetCaptionItems(lines);
    Button->SetStateMin(0);
    Button->SetStateMax(Sensor.LastShunt());
    Button->PopupStateMin = 0;
    Button->PopupStateMax = Sensor.LastShunt();
    Button->SetState(state);
}

void FillShuntButtons(TKQGlobal& Global, TPanelButton* RefButton, TPanelButton* TestButton)
{
    std::lock_guard<std::recursive_mutex> r(Global.RangeLock());
    if (Global.Ref)
        FillShuntButton(RefButton, *Global.Ref);
    if (Global.Test)
        FillShuntButton(TestButton, *Global.Test);
}

void ShowShuntStates(TKQGlobal& Global, TPanelButton* RefButton, TPanelButton* TestButton)
{
    std::lock_guard<std::recursive_mutex> r(Global.RangeLock());
    if (Global.Ref)
        RefButton->SetState(Global.Ref->ShuntIdx());
    if (Global.Test)
        TestButton->SetState(Global.Test->ShuntIdx());
}

bool SelectServiceShunt(TKQGlobal& Global, bool Test, int State, int& LastShunt)
{
    // The lock covers the sensor's index and the device writes, so both stay on the same shunt.
    std::lock_guard<std::recursive_mutex> r(Global.RangeLock());
    TCurrentSensor* s = Test ? Global.Test.get() : Global.Ref.get();
    LastShunt = s ? s->LastShunt() : 0;
    // Both ends are inclusive: with LastShunt 5, states 0 to 5 pass, while -1 and 6 return false
    // before sensor or device is touched.
    if (!s || State < 0 || State > LastShunt)
        return false;
    s->SetShuntIdx(State);
    // State indexes the list; the device gets the gain and range numbers kept in that entry, which
    // need not equal the index.
    const TShunt& sh = *s->Shunts[size_t(State)];
    // Without a device the choice is still kept in the sensor and the result is true.
    if (T63xxDeviceAbstract* dev = MeasDevice) {
        if (Test) {
            dev->SetShuntGainTEST(sh.GainIdx);
            dev->SetRangeTEST(sh.ShuntIdx);
        } else {
            dev->SetShuntGainREF(sh.GainIdx);
            dev->SetRangeREF(sh.ShuntIdx);
        }
    }
    return true;
}

// The latest mode decides: opMeasure after opCalDC clears the note again.
void NoteServiceOpMode(TFWOPMode Mode) { GCalibrationModeNoted = IsCalibrationMode(Mode); }

bool ServiceCalibrationModeNoted() { return GCalibrationModeNoted; }

bool RestoreServiceMeasuringMode(TKQGlobal& G)
{
    // Only a calibration mode noted through NoteServiceOpMode is undone; one set by other code is
    // left as it is.
    if (!GCalibrationModeNoted)
        return false;
    // Cleared before SetOpMode, so a status message arriving during that call finds nothing to
    // restore and does not repeat it.
    GCalibrationModeNoted = false;
    T63xxDeviceAbstract* dev = MeasDevice;
    // The device may have gone or left calibration since the note was made; then the note is
    // dropped and nothing is switched.
    if (!dev || !IsCalibrationMode(dev->OpMode()))
        return false;
    // The voltage goes to 0 before the mode changes, so the value set for calibration is not
    // carried into measuring.
    dev->SetDACVoltageEff(0);
    G.SetOpMode(opMeasure);
    return true;
}

// ---- the window ------------------------------------------------------------------------

TKQVoltageSelector::TKQVoltageSelector(TKQGlobal& Global, TComponent* AOwner, QWidget* Parent)
    : QWidget(Parent, Qt::Tool | Qt::WindowStaysOnTopHint), TComponent(AOwner), FGlobal(Global)
{
    SetName(QStringLiteral("KQVoltageSelector"));
    setObjectName(QStringLiteral("KQVoltageSelector"));
    setWindowTitle(QStringLiteral("Voltage Selector"));
    CreateComponents();
    // Creation: settings, fields, the bus, the range buttons.
    LoadSettings();
    // The edits call their handlers on a change; without Loading the first fill could write its
    // values back to the state.
    Loading = true;
    DataToFields();
    Loading = false;
    // Joins the bus only after the controls exist, since a message can lead to Refresh, which uses
    // them.
    FHandle = AllocateHWnd(this, [this](TMessage& m) { WndProc(m); });
    if (TWinMsgList* bus = FGlobal.WinMsgList.load())
        bus->RegisterHWND(FHandle);
    FillRangeButtons();
}

TKQVoltageSelector::~TKQVoltageSelector()
{
    FGlobal.SettingsChanged(true, lpObjCreateDestroy);
    // The bus must forget the handle before it is freed, or it could still send to it.
    if (TWinMsgList* bus = FGlobal.WinMsgList.load())
        bus->UnRegisterHWND(FHandle);
    DeallocateHWnd(FHandle);
    FHandle = 0;
}

void TKQVoltageSelector::CreateComponents()
{
    auto* main = new QHBoxLayout(this);
    main->setContentsMargins(6, 6, 6, 6);
    main->setSpacing(8);

    // The slider with its title and value.
    auto* sl = new QVBoxLayout;
    lbVoltTitle = new QLabel(QStringLiteral("AC Voltage"), this);
    lbVoltTitle->setObjectName(QStringLiteral("lbVoltTitle"));
    lbVoltTitle->setAlignment(Qt::AlignHCenter);
    tbVoltScale = new QSlider(Qt::Vertical, this);
    tbVoltScale->setObjectName(QStringLiteral("tbVoltScale"));
    tbVoltScale->setInvertedAppearance(true);  // the minimum at the top
    tbVoltScale->setInvertedControls(true);
    tbVoltScale->setRange(0, 1024);
    tbVoltScale->setPageStep(10);
    tbVoltScale->setTickPosition(QSlider::TicksBothSides);
    tbVoltScale->setMinimumHeight(260);
    lbVoltValue = new QLabel(QStringLiteral("0 V"), this);
    lbVoltValue->setObjectName(QStringLiteral("lbVoltValue"));
    lbVoltValue->setAlignment(Qt::AlignHCenter);
    // Room for the longest title and a DC value.
    lbVoltTitle->setMinimumWidth(lbVoltTitle->fontMetrics().horizontalAdvance(QStringLiteral("Calibration Ueff")) + 8);
    lbVoltValue->setMinimumWidth(lbVoltValue->fontMetrics().horizontalAdvance(QStringLiteral("-32.767 VDC")) + 8);
    sl->addWidget(lbVoltTitle);
    sl->addWidget(tbVoltScale, 1, Qt::AlignHCenter);
    sl->addWidget(lbVoltValue);
    main->addLayout(sl);

    // Fields and buttons.
    auto* g = new QGridLayout;
    g->setHorizontalSpacing(6);
    g->setVerticalSpacing(4);
    auto caption = [this](const QString& Text) {
        auto* l = new QLabel(Text, this);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    edMaxACVoltage = SelEdit(this, QStringLiteral("edMaxACVoltage"), QStringLiteral("Max"), QStringLiteral("V"), 1,
                             15000, 15000);
    edRefVoltage = SelEdit(this, QStringLiteral("edRefVoltage"), QStringLiteral("RefVoltage"), QStringLiteral("V"), 3,
                           1000, 50);
    edFrequency = SelEdit(this, QStringLiteral("edFrequency"), QStringLiteral("Frequency"), QStringLiteral("Hz"), 4,
                          1000, 50);
    // The caption names what a click does: state 0, HV On, shows while the voltage is off.
    bnHVOn = SelButton(this, QStringLiteral("bnHVOn"), ServiceStateLines({"HV On", "HV Off"}), false);
    bnAutoRange = SelButton(this, QStringLiteral("bnAutoRange"), ServiceStateLines({"Manual ", "Auto"}), false);
    bnConnection = SelButton(this, QStringLiteral("bnConnection"), ServiceConnectionLines(), true);
    bnOpMode = SelButton(this, QStringLiteral("bnOpMode"), ServiceOpModeLines(), true);
    // A single placeholder state; FillRangeButtons replaces it with the sensor's shunts.
    bnRangeREF = SelButton(this, QStringLiteral("bnRangeREF"), ServiceStateLines({"Range Rn"}), true);
    bnRangeDUT = SelButton(this, QStringLiteral("bnRangeDUT"), ServiceStateLines({"Range Rx"}), true);
    const QStringList gains = ServiceGainLines();
    bnGainREF = SelButton(this, QStringLiteral("bnGainREF"), gains, true);
    bnGainDUT = SelButton(this, QStringLiteral("bnGainDUT"), gains, true);
    pnNoiseMode = SelButton(this, QStringLiteral("pnNoiseMode"), ServiceStateLines({"ResetDetection"}), false);
    lbNoiseMode = new QLabel(QStringLiteral("->Standard"), this);
    lbNoiseMode->setObjectName(QStringLiteral("lbNoiseMode"));

    int r = 0;
    g->addWidget(caption(QStringLiteral("Max")), r, 0);
    g->addWidget(edMaxACVoltage, r++, 1, 1, 2);
    g->addWidget(caption(QStringLiteral("RefVoltage")), r, 0);
    g->addWidget(edRefVoltage, r++, 1, 1, 2);
    g->addWidget(caption(QStringLiteral("Frequency")), r, 0);
    g->addWidget(edFrequency, r++, 1, 1, 2);
    g->addWidget(bnHVOn, r, 0);
    g->addWidget(bnAutoRange, r++, 1, 1, 2);
    g->addWidget(caption(QStringLiteral("Connection")), r, 0);
    g->addWidget(bnConnection, r++, 1, 1, 2);
    g->addWidget(caption(QStringLiteral("OP Mode")), r, 0);
    g->addWidget(bnOpMode, r++, 1, 1, 2);
    g->addWidget(caption(QStringLiteral("Range Rn")), r, 0);
    g->addWidget(bnRangeREF, r, 1);
    g->addWidget(bnGainREF, r++, 2);
    g->addWidget(caption(QStringLiteral("Range Rx")), r, 0);
    g->addWidget(bnRangeDUT, r, 1);
    g->addWidget(bnGainDUT, r++, 2);
    g->addWidget(pnNoiseMode, r, 0);
    g->addWidget(lbNoiseMode, r++, 1, 1, 2);
    // r is now the first row below the controls; it takes the spare height, so the rows stay
    // together at the top.
    g->setRowStretch(r, 1);
    bnRangeREF->setMinimumWidth(150);
    bnRangeDUT->setMinimumWidth(150);
    bnGainREF->setMinimumWidth(60);
    bnGainDUT->setMinimumWidth(60);
    main->addLayout(g, 1);

    // Connected after the range and start values are set, so building the window triggers no
    // handler.
    connect(tbVoltScale, &QSlider::valueChanged, this, [this](int) { tbVoltScaleChange(); });
    edMaxACVoltage->OnChange = [this] { edMaxACVoltageChange(); };
    edRefVoltage->OnChange = [this] { edRefVoltageChange(); };
    edFrequency->OnChange = [this] { edFrequencyChange(); };
    bnHVOn->OnClick = [this](TComponent*) { bnHVOnClick(); };
    bnAutoRange->OnClick = [this](TComponent*) { bnAutoRangeClick(); };
    bnConnection->OnClick = [this](TComponent*) { bnConnectionClick(); };
    bnOpMode->OnClick = [this](TComponent*) { bnOpModeClick(); };
    bnGainREF->OnClick = [this](TComponent*) { bnGainREFClick(); };
    bnGainDUT->OnClick = [this](TComponent*) { bnGainDUTClick(); };
    bnRangeREF->OnClick = [this](TComponent*) { bnRangeClick(false); };
    bnRangeDUT->OnClick = [this](TComponent*) { bnRangeClick(true); };
    pnNoiseMode->OnClick = [this](TComponent*) { pnNoiseModeClick(); };
    // Gives the window its size before the constructor loads the position, because the on-screen
    // limit is computed from it.
    adjustSize();
}

// ---- settings ----------------------------------------------------------------------------

void TKQVoltageSelector::LoadSettings()
{
    const QSize screen = FGlobal.Env.PrimaryScreenSize ? FGlobal.Env.PrimaryScreenSize() : ScreenSize();
    LoadServiceWindowPos(FGlobal, this, SToolbox, screen);
}

void TKQVoltageSelector::StoreSettings() { StoreServiceWindowPos(FGlobal, this, SToolbox); }

// ---- fields ----------------------------------------------------------------------------

void TKQVoltageSelector::DataToFields()
{
    // Blocks the whole window while a noise calibration runs; this comes before the device test
    // and so works without a device.
    setEnabled(!FGlobal.OnNoiseCalibration());
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return;
    // The start value stands for the modes not named below, such as opCalDC: their limit stays as
    // it was.
    double max = edMaxACVoltage->Max();
    if (dev->OpMode() == opMeasure)
        max = FGlobal.MaxSystemACVoltage();
    else if (dev->OpMode() == opCalOffset || dev->OpMode() == opCalAC)
        max = dev->ACSMaxVoltageEff();
    // Tested last, so in simulation it overrides the limit of the operating mode.
    if (FGlobal.Simulation && !FGlobal.Is6390Family())
        max = 6000000;
    edMaxACVoltage->SetMax(max);
    edFrequency->RefreshValue(FGlobal.ACSourceFrequency());
    edRefVoltage->SetMax(max);
    edRefVoltage->RefreshValue(FGlobal.RefACVoltage());
    // Shows no more than the limit: 15000 V in the state with a limit of 12000 V appears as 12000
    // V, and since Loading is set the state keeps its 15000.
    edMaxACVoltage->SetValue(std::min(FGlobal.MaxACVoltage(), max));
    bnOpMode->SetState(dev->OpMode());
    bnConnection->SetState(FGlobal.ActConnection());
}

void TKQVoltageSelector::FieldsToData() { FGlobal.SetMaxACVoltage(edMaxACVoltage->Value()); }

void TKQVoltageSelector::FillRangeButtons() { FillShuntButtons(FGlobal, bnRangeREF, bnRangeDUT); }

void TKQVoltageSelector::Refresh()
{
    Loading = true;
    {
        // Loading stops this window's own handler; the blocker also keeps valueChanged from any
        // other receiver while range and value move.
        const QSignalBlocker detached(tbVoltScale);
        if (!FGlobal.OnNoiseCalibration())
            ShowVoltageTrackBar(FGlobal, lbVoltTitle, lbVoltValue, tbVoltScale);
    }
    DataToFields();
    bnAutoRange->SetState(FGlobal.EnableAutoRange() ? 1 : 0);
    if (T63xxDeviceAbstract* dev = MeasDevice) {
        bnOpMode->SetState(dev->OpMode());
        bnGainREF->SetState(dev->GainREF());
        bnGainDUT->SetState(dev->GainTEST());
    }
    ShowShuntStates(FGlobal, bnRangeREF, bnRangeDUT);
    SetHVButton();
    lbNoiseMode->setText(QStringLiteral("->") + FGlobal.GetNoiseDetection());
    // Set to false, not back to its former value, so code that needs Loading across a Refresh must
    // set it again.
    Loading = false;
}

// ---- high voltage ------------------------------------------------------------------------

bool TKQVoltageSelector::HVIsOn() const { return Seams.IsHVOn ? Seams.IsHVOn() : FGlobal.IsHVOn(); }

bool TKQVoltageSelector::HVOnBlocked() const { return Seams.HVOnBlocked && Seams.HVOnBlocked(); }

void TKQVoltageSelector::SwitchHV(bool On)
{
    // A seam, when set, takes the place of the global state. IsHVOn and SwitchHV belong together,
    // or the button would show a voltage other than the one it switches.
    if (Seams.SwitchHV)
        Seams.SwitchHV(On);
    else if (On)
        FGlobal.SetHVOn();
    else
        FGlobal.SetHVOff();
}

void TKQVoltageSelector::SetHVButton()
{
    const bool on = HVIsOn();
    // Once the voltage is off, by whatever cause, this window no longer owns it; if something else
    // turns it on later, closing the window leaves it on.
    if (!on)
        FSwitchedHVOn = false;
    bnHVOn->SetState(on ? 1 : 0);
    // Off is always offered; on only while nobody else holds the voltage.
    bnHVOn->setEnabled(on || !HVOnBlocked());
}

void TKQVoltageSelector::bnHVOnClick()
{
    if (HVIsOn()) {
        SwitchHV(false);
        FSwitchedHVOn = false;
    } else if (TakeShownValues(this, QStringLiteral("High voltage not switched on")) && !HVOnBlocked()) {
        // The fields as shown first; the guard after them.
        SwitchHV(true);
        // Read back instead of assumed: if the switch-on did not happen, closing has nothing to
        // switch off.
        FSwitchedHVOn = HVIsOn();
    }
    // Puts the button back to the real state after a refused click as well.
    SetHVButton();
}

// ---- handlers ----------------------------------------------------------------------------

void TKQVoltageSelector::tbVoltScaleChange()
{
    if (Loading)
        return;
    const uint32_t now = TickCount();
    if (GSliderMoved) {
        // The signed difference of the unsigned ticks survives the counter's wrap: from 0xFFFFFFF0
        // to 0x0000000A gives 26 ms, still within the 30 ms. A negative result counts as elapsed.
        const int32_t passed = int32_t(now - GSliderTicks);
        if (passed >= 0 && passed < SliderThrottleMs)
            return;
    }
    GSliderMoved = true;
    GSliderTicks = now;
    // Keeps updates of the slider made during the call from starting this handler again.
    const QSignalBlocker detached(tbVoltScale);
    FGlobal.SetACVoltage(VoltageFromTrackBar(FGlobal, lbVoltTitle, lbVoltValue, tbVoltScale), true);
}

void TKQVoltageSelector::edMaxACVoltageChange()
{
    if (Loading)
        return;
    FieldsToData();
    FGlobal.SettingsChanged(true, lpByNormalOp);
}

void TKQVoltageSelector::edRefVoltageChange()
{
    if (Loading)
        return;
    // The field has two uses: outside voltage regulation its number is taken as a current, even
    // though its label says RefVoltage.
    if (FGlobal.RegulationMode() != rmVoltage)
        FGlobal.SetACCurrent(edRefVoltage->Value(), true);
    else
        FGlobal.SetACVoltage(edRefVoltage->Value(), true);
}

void TKQVoltageSelector::edFrequencyChange()
{
    if (Loading)
        return;
    FGlobal.SetACSourceFrequency(edFrequency->Value());
}

void TKQVoltageSelector::bnAutoRangeClick() { FGlobal.SetEnableAutoRange(bnAutoRange->State() == 1); }

// The cast relies on ServiceConnectionLines listing the captions in the order of TConnection's
// values.
void TKQVoltageSelector::bnConnectionClick() { FGlobal.SetConnection(TConnection(bnConnection->State())); }

void TKQVoltageSelector::bnOpModeClick()
{
    const auto mode = TFWOPMode(bnOpMode->State());
    FGlobal.SetOpMode(mode);
    // Noted so that RestoreServiceMeasuringMode can take the unit out of calibration once service
    // mode has ended.
    NoteServiceOpMode(mode);
}

void TKQVoltageSelector::bnGainREFClick()
{
    if (T63xxDeviceAbstract* dev = MeasDevice)
        dev->SetGainREF(TFWGains(bnGainREF->State()));
    StoreSettings();
    FGlobal.ResetAverages(false);
    // A gain picked by hand ends auto range, also when there is no device to take the gain.
    FGlobal.SetEnableAutoRange(false);
}

void TKQVoltageSelector::bnGainDUTClick()
{
    if (T63xxDeviceAbstract* dev = MeasDevice)
        dev->SetGainTEST(TFWGains(bnGainDUT->State()));
    FGlobal.SetEnableAutoRange(false);
    StoreSettings();
    FGlobal.ResetAverages(false);
}

void TKQVoltageSelector::bnRangeClick(bool Test)
{
    int lastShunt = 0;
    // Sensor, index and device are handled inside under the range lock; false means no sensor or
    // no such shunt, and then only the device is set.
    if (SelectServiceShunt(FGlobal, Test, (Test ? bnRangeDUT : bnRangeREF)->State(), lastShunt)) {
        FGlobal.SettingsChanged(false, lpByNormalOp);
    } else if (T63xxDeviceAbstract* dev = MeasDevice) {
        // Hardware range 8 (not the last shunt as in the control frame).
        if (Test)
            dev->SetRangeTEST(8);
        else
            dev->SetRangeREF(8);
    }
    if (Test) {
        FGlobal.ResetAverages(false);
        FGlobal.SetEnableAutoRange(false);
    } else {
        FGlobal.SetEnableAutoRange(false);
        FGlobal.ResetAverages(false);
    }
}

void TKQVoltageSelector::pnNoiseModeClick()
{
    if (!Loading)
        FGlobal.ResetDetection();
}

// ---- bus and window events ------------------------------------------------------------------

void TKQVoltageSelector::WndProc(TMessage& Msg)
{
    switch (Msg.Msg) {
    case wm_SettingsChanged:
    case wm_StatusChanged:
        Refresh();
        // Service mode may end while the window stays open; the next settings or status message
        // then undoes a calibration mode left behind.
        if (!FGlobal.InService)
            RestoreServiceMeasuringMode(FGlobal);
        break;
    case wm_StartupFinished:
        if (FGlobal.SetupCFGIsValid())
            FillRangeButtons();
        break;
    case wm_LanguageChanged:
        FillRangeButtons();
        break;
    default:
        break;
    }
}

void TKQVoltageSelector::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    Refresh();
}

void TKQVoltageSelector::closeEvent(QCloseEvent* e)
{
    StoreSettings();
    // A voltage this window switched on does not outlive it.
    if (FSwitchedHVOn && HVIsOn())
        SwitchHV(false);
    // Cleared even when the voltage had already gone off, so the next showing starts without
    // ownership.
    FSwitchedHVOn = false;
    QWidget::closeEvent(e);
}
