// The hardware control frame below the scope tab's oscilloscope.
#include "service/KQControlFrame.h"

#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "core/Format.h"
#include "core/KQDData.h"
#include "core/KQMessages.h"
#include "core/SIFormats.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQRanges.h"
#include "engine/KQResults.h"
#include "links/KQ63xxDevices.h"
#include "platform/Messages.h"
#include "service/KQServiceControls.h"
#include "service/KQVoltageSelectors.h"

#include <QCheckBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QScopedValueRollback>
#include <QSlider>

#include <algorithm>
#include <mutex>

namespace {

// One level display at a time for all frames.
bool GLevelDisplayBusy = false;

// A button's State() counts the entries of Lines from 0. The click handlers cast that number
// straight to an engine type such as TFWOPMode or TFWGains, so the order of the lines must match
// those types.
TPanelButton* FrameButton(TControlFrame* F, const QString& Name, const QStringList& Lines)
{
    auto* b = NewServiceButton(F, F, Name, Lines, true);
    b->setMinimumSize(40, 22);
    b->setMaximumHeight(22);
    return b;
}

TNumEdit* FrameEdit(TControlFrame* F, const QString& Name, const QString& Label, const QString& Unit, double Min,
                    double Max, double Value)
{
    auto* e = NewServiceEdit(F, F, Name, Label, Unit, TServiceEditLook(), Min, Max, Value);
    e->setMinimumWidth(44);
    e->setMaximumWidth(90);
    e->setMaximumHeight(22);
    return e;
}

QCheckBox* FrameCheck(TControlFrame* F, const QString& Name, const QString& Caption)
{
    auto* c = new QCheckBox(Caption, F);
    c->setObjectName(Name);
    return c;
}

QLabel* FrameLabel(QWidget* Parent, const QString& Name, const QString& Text = QString())
{
    auto* l = new QLabel(Text, Parent);
    l->setObjectName(Name);
    return l;
}

// Four decimals without trailing zeros.
QString Factor4(double X) { return StripTrailingZeros(Format(QStringLiteral("%.4f"), X)); }

}  // namespace

// Builds the formula as text rather than its result: 0.005, 1.0012, 0.5 and 0.9987 give
// "1/(0.005*1.0012*0.5*0.9987)". ShowLevels uses it to show which shunt and gain factors are in
// force.
QString FactorChainText(double ShuntGainInit, double ShuntGainFact, double GainInit, double GainFact)
{
    return QStringLiteral("1/(") + Factor4(ShuntGainInit) + QLatin1Char('*') + Factor4(ShuntGainFact) +
           QLatin1Char('*') + Factor4(GainInit) + QLatin1Char('*') + Factor4(GainFact) + QLatin1Char(')');
}

TControlFrame::TControlFrame(TKQGlobal& Global, TComponent* AOwner, QWidget* Parent)
    : QWidget(Parent), TComponent(AOwner), FGlobal(Global)
{
    SetName(QStringLiteral("ControlFrame1"));
    setObjectName(QStringLiteral("ControlFrame1"));
    // Loading is on while the controls are built, so a guarded handler that runs then cannot write
    // to the engine or the device.
    Loading = true;
    CreateComponents();
    Loading = false;
    // The message handle comes last: WndProc reads and sets the controls, so they must exist
    // before a message can arrive.
    FHandle = AllocateHWnd(this, [this](TMessage& m) { WndProc(m); });
}

TControlFrame::~TControlFrame()
{
    // Released first, because the handler captures this and must not be called for a frame being
    // destroyed.
    DeallocateHWnd(FHandle);
    FHandle = 0;
}

void TControlFrame::CreateComponents()
{
    // A small font: the frame shares the tab with the oscilloscope.
    QFont small = font();
    small.setPointSizeF(7.5);
    setFont(small);
    auto* main = new QHBoxLayout(this);
    main->setContentsMargins(0, 2, 0, 2);
    main->setSpacing(4);
    auto caption = [this](const QString& Text) {
        auto* l = new QLabel(Text, this);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };

    // Modes, ranges and gains.
    const QStringList gains = ServiceGainLines();
    bnOpMode = FrameButton(this, QStringLiteral("bnOpMode"), ServiceOpModeLines());
    bnConnection = FrameButton(this, QStringLiteral("bnConnection"), ServiceConnectionLines());
    // Starting texts for five shunts; on wm_StartupFinished and wm_LanguageChanged,
    // FillRangeButtons hands both buttons to FillShuntButtons. bnRangeClick passes the chosen
    // position on as the shunt's place, so the order matters.
    const QStringList shunts = ServiceStateLines({"0.005 \u03A9        (3-15 A)", "    0.1 \u03A9       (0.3-3 A)",
                                            "       1 \u03A9  (10-300 mA)", "   150 \u03A9 (0.75-10 mA)",
                                            " 2000 \u03A9   (20-750 \u03BCA)"});
    bnRangeREF = FrameButton(this, QStringLiteral("bnRangeREF"), shunts);
    bnRangeDUT = FrameButton(this, QStringLiteral("bnRangeDUT"), shunts);
    bnGainREF = FrameButton(this, QStringLiteral("bnGainREF"), gains);
    bnGainDUT = FrameButton(this, QStringLiteral("bnGainDUT"), gains);
    bnGainCh3 = FrameButton(this, QStringLiteral("bnGainCh3"), gains);
    bnGainCh4 = FrameButton(this, QStringLiteral("bnGainCh4"), gains);
    for (TPanelButton* b : {bnRangeREF, bnRangeDUT, bnOpMode})
        b->setMinimumWidth(88);
    for (TPanelButton* b : {bnGainREF, bnGainDUT, bnGainCh3, bnGainCh4, bnConnection})
        b->setMinimumWidth(b == bnConnection ? 80 : 38);
    auto* g1 = new QGridLayout;
    g1->setSpacing(2);
    g1->addWidget(caption(QStringLiteral("OP Mode")), 0, 0);
    g1->addWidget(bnOpMode, 0, 1);
    g1->addWidget(caption(QStringLiteral("Connection")), 1, 0);
    g1->addWidget(bnConnection, 1, 1);
    g1->addWidget(caption(QStringLiteral("REF Range")), 2, 0);
    g1->addWidget(bnRangeREF, 2, 1);
    g1->addWidget(bnGainREF, 2, 2);
    g1->addWidget(caption(QStringLiteral("DUT Range")), 3, 0);
    g1->addWidget(bnRangeDUT, 3, 1);
    g1->addWidget(bnGainDUT, 3, 2);
    g1->addWidget(caption(QStringLiteral("CH3")), 4, 0);
    auto* chRow = new QHBoxLayout;
    chRow->setSpacing(2);
    chRow->addWidget(bnGainCh3);
    chRow->addWidget(caption(QStringLiteral("CH4")));
    chRow->addWidget(bnGainCh4);
    chRow->addStretch(1);
    g1->addLayout(chRow, 4, 1, 1, 2);
    g1->setRowStretch(5, 1);

    // The source.
    tbACVoltage = new QSlider(Qt::Horizontal, this);
    tbACVoltage->setObjectName(QStringLiteral("tbACVoltage"));
    // The slider position is the amplitude number given to SetDACAmplitude, not a voltage;
    // edVoltage is the entry in volts.
    tbACVoltage->setRange(0, 32000);
    tbACVoltage->setPageStep(100);
    tbFreq = new QSlider(Qt::Horizontal, this);
    tbFreq->setObjectName(QStringLiteral("tbFreq"));
    // Positions are tenths of a hertz: 10000 is 1000 Hz and the starting 500 is 50 Hz. The start
    // value is set before tbFreqChange is connected, so it does not program the device.
    tbFreq->setRange(0, 10000);
    tbFreq->setPageStep(10);
    tbFreq->setValue(500);
    lbAmplitude = FrameLabel(this, QStringLiteral("lbAmplitude"), QStringLiteral("0x0"));
    lbAmplitude->setMinimumWidth(50);
    lbFreqPos = FrameLabel(this, QStringLiteral("lbFreqPos"));
    lbFreqPos->hide();
    edVoltage = FrameEdit(this, QStringLiteral("edVoltage"), QStringLiteral("Simulation Voltage"),
                          QStringLiteral("V"), 1e-6, 2, 10);
    edFreq = FrameEdit(this, QStringLiteral("edFreq"), QStringLiteral("Simulation Frequency"), QStringLiteral("Hz"),
                       10, 1000, 10);
    edMainFrq = FrameEdit(this, QStringLiteral("edMainFrq"), QStringLiteral("Main Frequency, 0 for Selfdetection"),
                          QStringLiteral("Hz"), 0, 400, 50);
    // Hidden but still in use: DataToFields fills it and FieldsToData writes it back, which
    // carries the main frequency through a change of another field.
    edMainFrq->hide();
    auto* g2 = new QGridLayout;
    g2->setSpacing(2);
    g2->addWidget(caption(QStringLiteral("AC")), 0, 0);
    g2->addWidget(tbACVoltage, 0, 1);
    g2->addWidget(lbAmplitude, 0, 2);
    g2->addWidget(caption(QStringLiteral("Freq")), 1, 0);
    g2->addWidget(tbFreq, 1, 1, 1, 2);
    g2->addWidget(caption(QStringLiteral("U")), 2, 0);
    g2->addWidget(edVoltage, 2, 1, 1, 2);
    g2->addWidget(caption(QStringLiteral("f")), 3, 0);
    g2->addWidget(edFreq, 3, 1, 1, 2);
    g2->setRowStretch(4, 1);
    tbACVoltage->setMinimumWidth(46);
    tbFreq->setMinimumWidth(46);
    for (QSlider* t : {tbACVoltage, tbFreq})
        t->setMaximumHeight(22);

    // Regulation.
    edVPPart = FrameEdit(this, QStringLiteral("edVPPart"), QStringLiteral("V-P Part"), QString(), 0, 400, 50);
    edVIPart = FrameEdit(this, QStringLiteral("edVIPart"), QStringLiteral("V-I Part"), QString(), 0, 400, 50);
    edVPIndPart = FrameEdit(this, QStringLiteral("edVPIndPart"), QStringLiteral("P Part (Ind)"), QString(), 0, 400, 50);
    edIPPart = FrameEdit(this, QStringLiteral("edIPPart"), QStringLiteral("I-P Part"), QString(), 0, 400, 50);
    edIIPart = FrameEdit(this, QStringLiteral("edIIPart"), QStringLiteral("I-I Part"), QString(), 0, 400, 50);
    auto* g3 = new QGridLayout;
    g3->setSpacing(2);
    int r = 0;
    for (TNumEdit* e : {edVPPart, edVIPart, edVPIndPart, edIPPart, edIIPart}) {
        e->setMaximumWidth(48);
        g3->addWidget(caption(e->LabelStr()), r, 0);
        g3->addWidget(e, r++, 1);
    }
    g3->setRowStretch(r, 1);

    // Switches.
    cbEnableAutoRange = FrameCheck(this, QStringLiteral("cbEnableAutoRange"), QStringLiteral("Enable Auto Ranging"));
    cbInverse = FrameCheck(this, QStringLiteral("cbInverse"), QStringLiteral("Inverse Signal"));
    cbFreqFromTest = FrameCheck(this, QStringLiteral("cbFreqFromTest"), QStringLiteral("Freq From Test"));
    cbAutoVoltage = FrameCheck(this, QStringLiteral("cbAutoVoltage"), QStringLiteral("AutoVoltage"));
    cbMinMax = FrameCheck(this, QStringLiteral("cbMinMax"), QStringLiteral("Min Max"));
    cbPhiSensorMixed = FrameCheck(this, QStringLiteral("cbPhiSensorMixed"), QStringLiteral("Phi Sensor Mixed "));
    cbFreqVariation = FrameCheck(this, QStringLiteral("cbFreqVariation"), QStringLiteral("Allow Freq. Variation"));
    cbContPhiSensor = FrameCheck(this, QStringLiteral("cbContPhiSensor"), QStringLiteral("Cont PhiSensor"));
    // These four switches are hidden, yet FieldsToData writes their state, so DataToFields must
    // have loaded them before another switch is changed.
    for (QCheckBox* c : {cbMinMax, cbPhiSensorMixed, cbFreqVariation, cbContPhiSensor})
        c->hide();
    auto* g4 = new QVBoxLayout;
    g4->setSpacing(4);
    for (QCheckBox* c : {cbEnableAutoRange, cbInverse, cbFreqFromTest, cbAutoVoltage})
        g4->addWidget(c);
    g4->addStretch(1);

    // Levels and status.
    lbAC1 = FrameLabel(this, QStringLiteral("lbAC1"));
    lbDC1 = FrameLabel(this, QStringLiteral("lbDC1"));
    lbAC2 = FrameLabel(this, QStringLiteral("lbAC2"));
    lbDC2 = FrameLabel(this, QStringLiteral("lbDC2"));
    lbExitationN = FrameLabel(this, QStringLiteral("lbExitationN"));
    lbExitationX = FrameLabel(this, QStringLiteral("lbExitationX"));
    lbStatus = FrameLabel(this, QStringLiteral("lbStatus"));
    lbACFact1 = FrameLabel(this, QStringLiteral("lbACFact1"));
    lbACFact2 = FrameLabel(this, QStringLiteral("lbACFact2"));
    lbURMS_IIR = FrameLabel(this, QStringLiteral("lbURMS_IIR"));
    lbSize = FrameLabel(this, QStringLiteral("lbSize"));
    lbDACFrequency = FrameLabel(this, QStringLiteral("lbDACFrequency"));
    lbNoiseRef = FrameLabel(this, QStringLiteral("lbNoiseRef"));
    lbNoiseTest = FrameLabel(this, QStringLiteral("lbNoiseTest"));
    lbNoiseRef->hide();
    lbNoiseTest->hide();
    auto* g5 = new QGridLayout;
    g5->setHorizontalSpacing(4);
    g5->setVerticalSpacing(0);
    g5->addWidget(lbAC1, 0, 0);
    g5->addWidget(lbDC1, 0, 1);
    g5->addWidget(lbExitationN, 0, 2);
    g5->addWidget(lbAC2, 1, 0);
    g5->addWidget(lbDC2, 1, 1);
    g5->addWidget(lbExitationX, 1, 2);
    g5->addWidget(lbACFact1, 2, 0, 1, 2);
    g5->addWidget(lbStatus, 2, 2);
    g5->addWidget(lbACFact2, 3, 0, 1, 2);
    g5->addWidget(lbSize, 3, 2);
    g5->addWidget(lbURMS_IIR, 4, 0);
    g5->addWidget(lbDACFrequency, 4, 1, 1, 2);
    g5->setRowStretch(5, 1);

    main->addLayout(g1);
    main->addLayout(g2, 1);
    main->addLayout(g3);
    main->addLayout(g4);
    main->addLayout(g5);

    // Connected after the controls have their starting values, so building the frame triggers none
    // of these. For paired buttons the bool picks the second one: CH4 or DUT.
    bnOpMode->OnClick = [this](TComponent*) { bnOpModeClick(); };
    bnConnection->OnClick = [this](TComponent*) { bnConnectionClick(); };
    bnGainCh3->OnClick = [this](TComponent*) { bnGainChClick(false); };
    bnGainCh4->OnClick = [this](TComponent*) { bnGainChClick(true); };
    bnGainREF->OnClick = [this](TComponent*) { bnGainClick(false); };
    bnGainDUT->OnClick = [this](TComponent*) { bnGainClick(true); };
    bnRangeREF->OnClick = [this](TComponent*) { bnRangeClick(false); };
    bnRangeDUT->OnClick = [this](TComponent*) { bnRangeClick(true); };
    // valueChanged also fires when code moves the slider, as DataToFields does; tbACVoltageChange
    // tells the two apart by Loading.
    connect(tbACVoltage, &QSlider::valueChanged, this, [this](int) { tbACVoltageChange(); });
    connect(tbFreq, &QSlider::valueChanged, this, [this](int) { tbFreqChange(); });
    edVoltage->OnChange = [this] { edVoltageChange(); };
    edFreq->OnChange = [this] { edFreqChange(); };
    // These three take the longer way through bnNoiseFieldsChange, which ends automatic noise
    // reduction detection before it runs the common bnChangeFields.
    for (QCheckBox* c : {cbMinMax, cbPhiSensorMixed, cbFreqVariation})
        connect(c, &QCheckBox::toggled, this, [this](bool) { bnNoiseFieldsChange(); });
    for (QCheckBox* c : {cbEnableAutoRange, cbInverse, cbFreqFromTest, cbAutoVoltage, cbContPhiSensor})
        connect(c, &QCheckBox::toggled, this, [this](bool) { bnChangeFields(); });
    for (TNumEdit* e : {edMainFrq, edVPPart, edVIPart, edVPIndPart, edIPPart, edIIPart})
        e->OnChange = [this] { bnChangeFields(); };
}

// ---- fields ------------------------------------------------------------------------------

void TControlFrame::DataToFields()
{
    // Loading keeps the handlers quiet while values are put in; without it the first changed
    // switch would run FieldsToData and write the still unfilled fields over the engine's
    // settings. The old value is restored at the end for nested calls.
    const bool wasLoading = Loading;
    Loading = true;
    T63xxDeviceAbstract* dev = MeasDevice;
    // A copy is taken under the lock and the lock released, so the controls are filled without
    // holding up another thread that needs the settings.
    const TKQSettings s = [this] {
        std::lock_guard<std::recursive_mutex> g(FGlobal.SettingsFile.Lock());
        return FGlobal.Settings;
    }();
    edMainFrq->SetValue(FGlobal.CalcOptions().cMainFreq);
    // Without a device the source fields keep what they show. The slider tbFreq is not refreshed
    // here even with a device.
    if (dev) {
        tbACVoltage->setValue(int(dev->DACAmplitude()));
        edVoltage->SetValue(dev->DACVoltageEff());
        edFreq->SetValue(dev->DACFrequency());
    }
    bnOpMode->SetState(FGlobal.OpMode());
    cbInverse->setChecked(FGlobal.InverseSignal.load());
    EnableRangeButtons();
    cbFreqFromTest->setChecked(FGlobal.FreqFromTestSensor.load());
    cbAutoVoltage->setChecked(FGlobal.IsAutoVoltageActive());
    edVPPart->SetValue(s.RegVoltPPart);
    edVIPart->SetValue(s.RegVoltIPart);
    edVPIndPart->SetValue(s.RegVoltIndPPart);
    edIPPart->SetValue(s.RegCurrPPart);
    edIIPart->SetValue(s.RegCurrIPart);
    cbFreqVariation->setChecked(FGlobal.AllowFrequencyVariation.load());
    cbMinMax->setChecked(FGlobal.IsDetectPhiSensorMinMax.load());
    cbPhiSensorMixed->setChecked(FGlobal.IsDetectPhiSensorMixed.load());
    cbContPhiSensor->setChecked(FGlobal.ContPhiSensor.load());
    bnConnection->SetState(FGlobal.ActConnection());
    Loading = wasLoading;
}

// Writes the whole group of switches and regulation fields, not just the changed one, so the
// controls must already reflect the engine. Source fields, operating mode, connection and ranges
// are not part of it; they have handlers of their own.
void TControlFrame::FieldsToData()
{
    FGlobal.SetEnableAutoRange(cbEnableAutoRange->isChecked());
    // Reads the engine's flag, so it has to follow SetEnableAutoRange.
    EnableRangeButtons();
    FGlobal.InverseSignal.store(cbInverse->isChecked());
    FGlobal.SetFreqFromTestSensor(cbFreqFromTest->isChecked());
    // Read, change one member, write back: the other calculation options stay as they are.
    TCalcOptRec o = FGlobal.CalcOptions();
    o.cMainFreq = edMainFrq->Value();
    FGlobal.SetCalcOptions(o);
    {
        std::lock_guard<std::recursive_mutex> g(FGlobal.SettingsFile.Lock());
        TKQSettings& s = FGlobal.Settings;
        // The main frequency lives in two places, the calculation options and the settings; both
        // get the same value.
        s.MainFreq = edMainFrq->Value();
        s.RegVoltPPart = edVPPart->Value();
        s.RegVoltIPart = edVIPart->Value();
        s.RegVoltIndPPart = edVPIndPart->Value();
        s.RegCurrPPart = edIPPart->Value();
        s.RegCurrIPart = edIIPart->Value();
    }
    FGlobal.SetIsAutoVoltageActive(cbAutoVoltage->isChecked());
    FGlobal.SetIsDetectPhiSensorMinMax(cbMinMax->isChecked());
    FGlobal.SetContPhiSensor(cbContPhiSensor->isChecked());
    FGlobal.AllowFrequencyVariation.store(cbFreqVariation->isChecked());
    FGlobal.SetIsDetectPhiSensorMixed(cbPhiSensorMixed->isChecked());
}

// With auto ranging on, the REF and DUT range and gain buttons just display. The CH3 and CH4 gains
// stay operable.
void TControlFrame::EnableRangeButtons()
{
    const bool manual = !FGlobal.EnableAutoRange();
    for (TPanelButton* b : {bnRangeREF, bnRangeDUT, bnGainREF, bnGainDUT})
        b->setEnabled(manual);
}

// Shows the mode, gains and amplitude the device reports. Without a device these keep their last
// display, while the shunts and the auto range switch are still refreshed from the engine.
void TControlFrame::ShowDeviceState()
{
    const bool wasLoading = Loading;
    Loading = true;
    if (T63xxDeviceAbstract* dev = MeasDevice) {
        bnOpMode->SetState(dev->OpMode());
        bnGainREF->SetState(dev->GainREF());
        bnGainDUT->SetState(dev->GainTEST());
        lbAmplitude->setText(Format(QStringLiteral("0x%x"), int64_t(dev->DACAmplitude())));
    }
    ShowShuntStates(FGlobal, bnRangeREF, bnRangeDUT);
    cbEnableAutoRange->setChecked(FGlobal.EnableAutoRange());
    EnableRangeButtons();
    Loading = wasLoading;
}

void TControlFrame::FillRangeButtons() { FillShuntButtons(FGlobal, bnRangeREF, bnRangeDUT); }

// ---- level display ---------------------------------------------------------------------------

bool TControlFrame::ShowLevels()
{
    // Returns false without touching the labels while another display is running or measuring is
    // stopped. A skipped display is not queued; the next wm_Calculated tries again.
    if (GLevelDisplayBusy || FGlobal.IsMeasuringStopped())
        return false;
    // The flag falls back on leaving the method by any path, so an exception cannot block later
    // displays.
    const QScopedValueRollback<bool> busy(GLevelDisplayBusy, true);
    const RKQgDResults v = FGlobal.CopiedValues();
    T63xxDeviceAbstract* dev = MeasDevice;
    auto mV = [](double Volts) { return Format(QStringLiteral("%.3f mV"), Volts * 1000); };
    lbAC1->setText(mV(v.RefADCEff));
    lbDC1->setText(mV(v.URefSensorDC));
    lbAC2->setText(mV(v.TestADCEff));
    lbDC2->setText(mV(v.UTestSensorDC));
    // 0 stands for no usable full scale; percent then shows 0.0 % instead of dividing by zero.
    // With a full scale of 32768, a peak of 16384 gives 50.0 %.
    const double fullScale = dev && dev->ADCFullScale() > 0 ? double(dev->ADCFullScale()) : 0;
    auto percent = [fullScale](double Peak) {
        return Format(QStringLiteral("%.1f %%"), fullScale > 0 ? Peak / fullScale * 100 : 0.0);
    };
    lbExitationN->setText(percent(v.RefADCMax));
    lbExitationX->setText(percent(v.TestADCMax));
    lbStatus->setText(QStringLiteral("0x") + IntToHex(dev ? int64_t(dev->DeviceStatus()) : 0, 8));
    {
        // The sensors' active stages are used by reference, so the range lock is held until both
        // texts are built. A missing sensor or an empty table leaves the label blank, as there is
        // no active stage to ask for.
        std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
        auto chain = [](const TCurrentSensor* S) {
            if (!S || S->Shunts.empty() || S->Gains.empty())
                return QString();
            const TShunt& sh = S->ActShuntStage();
            const TAmplifier& gn = S->ActGainStage();
            return FactorChainText(sh.GainInit, sh.GainFact, gn.GainInit, gn.GainFact);
        };
        lbACFact1->setText(chain(FGlobal.Ref.get()));
        lbACFact2->setText(chain(FGlobal.Test.get()));
    }
    lbURMS_IIR->setText(FormatValueUnitSI(QStringLiteral("V"), 0, 3, v.Ueff_IIR, true, false, 1, false));
    int valids = 0;
    if (TUIDoubleData* ui = FGlobal.UIData.get()) {
        // UIData has its own lock, taken after the range lock has been released, so this method
        // does not hold the two together.
        std::lock_guard<TUIDoubleData> l(*ui);
        valids = ui->GetNrOfValids();
    }
    lbSize->setText(QString::number(valids));
    lbDACFrequency->setText(
        FormatValueUnitSI(QStringLiteral("Hz"), 0, 3, dev ? dev->DACFrequency() : 0.0, true, false, 1, false));
    // Keeps the index inside 0 to 6 whatever connection number the engine returns; the second
    // index is 0 for the reference and 1 for the test side.
    const int c = std::clamp(int(FGlobal.ActConnection()), 0, 6);
    lbNoiseRef->setText(Format(QStringLiteral("%.3f Hz"), v.NoiseFreq[c][0]));
    lbNoiseTest->setText(Format(QStringLiteral("%.3f Hz"), v.NoiseFreq[c][1]));
    // Called while GLevelDisplayBusy is still set, so a ShowLevels started from the callback
    // returns false instead of nesting.
    if (OnLevelDisplay)
        OnLevelDisplay();
    return true;
}

// ---- handlers ----------------------------------------------------------------------------

void TControlFrame::bnOpModeClick()
{
    const auto mode = TFWOPMode(bnOpMode->State());
    FGlobal.SetOpMode(mode);
    NoteServiceOpMode(mode);
}

void TControlFrame::bnConnectionClick() { FGlobal.SetConnection(TConnection(bnConnection->State())); }

// CH4 sets the device's PA gain and CH3 its LINE gain. Without a device nothing is sent or
// remembered, and ShowDeviceState does not read these two gains back.
void TControlFrame::bnGainChClick(bool Ch4)
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return;
    if (Ch4)
        dev->SetGainPA(TFWGains(bnGainCh4->State()));
    else
        dev->SetGainLINE(TFWGains(bnGainCh3->State()));
}

// Test true means DUT. The averages are restarted after the gain has been sent, so values from
// before and after the change are not mixed; this happens without a device too.
void TControlFrame::bnGainClick(bool Test)
{
    if (T63xxDeviceAbstract* dev = MeasDevice) {
        if (Test)
            dev->SetGainTEST(TFWGains(bnGainDUT->State()));
        else
            dev->SetGainREF(TFWGains(bnGainREF->State()));
    }
    FGlobal.ResetAverages(false);
}

// Tries the shunt table first. SelectServiceShunt also receives lastShunt, which the fallback uses
// when the call returns false; a successful choice is reported through SettingsChanged instead of
// being sent to the device here.
void TControlFrame::bnRangeClick(bool Test)
{
    int lastShunt = 0;
    if (SelectServiceShunt(FGlobal, Test, (Test ? bnRangeDUT : bnRangeREF)->State(), lastShunt)) {
        FGlobal.SettingsChanged(false, lpByNormalOp);
    } else if (T63xxDeviceAbstract* dev = MeasDevice) {
        // Beyond the table: the hardware range of the last shunt's place.
        if (Test)
            dev->SetRangeTEST(lastShunt);
        else
            dev->SetRangeREF(lastShunt);
    }
    FGlobal.ResetAverages(false);
}

void TControlFrame::tbACVoltageChange()
{
    if (Loading)
        return;
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return;
    // A negative number is cut off before the cast, where -1 would turn into 4294967295.
    dev->SetDACAmplitude(uint32_t(std::max(0, tbACVoltage->value())));
    FGlobal.ResetAverages(false);
    // The REF gain shown on the button is sent again after the amplitude, and the averages are
    // restarted after both device changes.
    dev->SetGainREF(TFWGains(bnGainREF->State()));
    FGlobal.ResetAverages(false);
}

void TControlFrame::tbFreqChange()
{
    // Position 505 becomes 50.5 Hz. There is no Loading check, so moving the slider from code also
    // sends the frequency to the device.
    const double f = tbFreq->value() / 10.0;
    if (T63xxDeviceAbstract* dev = MeasDevice)
        dev->SetDACFrequency(f);
    lbFreqPos->setText(FloatToStr(f) + QStringLiteral(" Hz"));
}

void TControlFrame::edVoltageChange()
{
    // Without this, a refresh by DataToFields would count as typing and switch auto voltage off.
    if (Loading)
        return;
    // Auto voltage is ended before the typed value is sent, so the two do not compete for the
    // output.
    FGlobal.SetIsAutoVoltageActive(false);
    if (T63xxDeviceAbstract* dev = MeasDevice)
        dev->SetDACVoltageEff(edVoltage->Value());
}

void TControlFrame::edFreqChange()
{
    // Keeps DataToFields from sending the device's own frequency back to it when the edit is
    // refreshed.
    if (Loading)
        return;
    if (T63xxDeviceAbstract* dev = MeasDevice)
        dev->SetDACFrequency(edFreq->Value());
}

void TControlFrame::bnNoiseFieldsChange()
{
    if (Loading)
        return;
    // A choice by hand ends automatic detection. The flag is cleared before bnChangeFields so that
    // it is already off when the settings are stored.
    FGlobal.AutoDetectNoiseReduction.store(false);
    FGlobal.ResetAverages(false);
    bnChangeFields();
}

void TControlFrame::bnChangeFields()
{
    // Shared end of the switches and regulation fields: take the texts, move them to the engine,
    // then store. Storing must come after FieldsToData, or the previous values would be saved.
    if (Loading)
        return;
    // A switch stores the regulation fields as they show.
    TakeShownValues({edMainFrq, edVPPart, edVIPart, edVPIndPart, edIPPart, edIIPart}, SStoredWithoutEntry);
    FieldsToData();
    if (TKQResultsExt* r = FGlobal.KQResults.get())
        r->StoreSettings();
    FGlobal.StoreSettings();
}

// ---- bus -----------------------------------------------------------------------------------

void TControlFrame::ServiceModeLeft() { RestoreServiceMeasuringMode(FGlobal); }

void TControlFrame::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    // A spontaneous hide comes from the window system, for example when the window is minimised,
    // and must not restore the measuring mode. A hide by the program, such as a tab change, does
    // so once InService is off.
    if (!e->spontaneous() && !FGlobal.InService)
        ServiceModeLeft();
}

// Refreshes just the part of the frame a message concerns: the levels after a calculation, the
// range texts after startup or a language change, the fields after a settings change.
void TControlFrame::WndProc(TMessage& Msg)
{
    switch (Msg.Msg) {
    case wm_Calculated:
        ShowLevels();
        break;
    case wm_SettingsChanged:
        // The order matters: with a device present, ShowDeviceState replaces the operating mode
        // DataToFields took from the engine. It also sets the auto range switch, which
        // DataToFields leaves out.
        DataToFields();
        ShowDeviceState();
        if (!FGlobal.InService)
            ServiceModeLeft();
        break;
    case wm_StartupFinished:
    case wm_LanguageChanged:
        FillRangeButtons();
        break;
    case wm_DeviceSettingsChanged:
        // The settings fields are left alone, so a device message does not replace text being
        // typed into the regulation fields.
        ShowDeviceState();
        break;
    default:  // wm_StartUpMsg and the rest: nothing
        break;
    }
}
