/*
 * Shows the traffic with the measuring unit and offers commands to send a text, write the EEPROM
 * entries and load or store settings. Program messages arrive through WndProc and refresh labels
 * and buttons, while a timer empties the link's debug queues into the memos. Tracing registers the
 * memos' window handles with the link; while a handle is not set, the frame adds the sent text or
 * the answer itself. The device and its link are looked up at each use, and either may be null.
 * The destructor has to take the handles back from the link before it frees them.
 */
#include "service/KQ1394InfoFrames.h"

#include "service/KQMQRVSettings.h"

#include "controls/gui/PanelButton.h"
#include "core/Format.h"
#include "core/KQMessages.h"
#include "core/LogFile.h"
#include "core/StrTools.h"
#include "core/WinMsgList.h"
#include "core/WinTools.h"
#include "engine/KQ63xxGlobals.h"
#include "links/KQ63xxDevices.h"
#include "links/TETHDevice.h"
#include "platform/Dialogs.h"
#include "platform/Win1252.h"
#include "service/KQServiceControls.h"
#include "views/KQTimeArrows.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

// wm_Calculated messages over all frames of the program.
int GInfoCalculatedCount = 0;

}  // namespace

// Gives two lines parted by CR LF, for example "Traffic: Sent 10, Received 20" and "Packets Sent
// 1, Received 2". WMCalculated removes the CR for its label.
QString TrafficText(const TETHCaptureTraffic& C)
{
    return QStringLiteral("Traffic: Sent ") + QString::number(C.BytesSent) + QStringLiteral(", Received ") +
           QString::number(C.BytesReceived) + QStringLiteral("\r\n") + QStringLiteral("Packets Sent ") +
           QString::number(C.PacketsSent) + QStringLiteral(", Received ") + QString::number(C.PacketsReceived);
}

TKQ1394InfoFrame::TKQ1394InfoFrame(TKQGlobal& Global, TComponent* AOwner, QWidget* Parent)
    : QFrame(Parent), TComponent(AOwner), FGlobal(Global)
{
    SetName(QStringLiteral("KQ1394InfoFrame1"));
    setObjectName(QStringLiteral("KQ1394InfoFrame1"));
    setProperty("IsFrame", true);

    auto memo = [this](const QString& Name) {
        auto* m = new QPlainTextEdit(this);
        m->setObjectName(Name);
        m->setReadOnly(true);
        m->setLineWrapMode(QPlainTextEdit::NoWrap);
        m->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        return m;
    };
    mm6360 = memo(QStringLiteral("mm6360"));
    mmACS = memo(QStringLiteral("mmACS"));
    mmFWBus = memo(QStringLiteral("mmFWBus"));
    mmFWBus->setMaximumHeight(70);
    // The memos are receivers of the platform layer: a text sent to one is
    // added as a line.
    auto receiver = [](QPlainTextEdit* Memo) {
        // Each memo gets a window handle of its own, so a sender needs only the handle and not the
        // widget. Messages without a text add no line.
        return AllocateHWnd(Memo, [Memo](TMessage& m) {
            if (!m.Text.isEmpty())
                AppendLine(Memo, m.Text);
        });
    };
    // FCmdWnd takes what goes out to the unit and FAnsWnd what comes back. SetTrace hands these
    // two to the link as its output and input.
    FCmdWnd = receiver(mm6360);
    FAnsWnd = receiver(mmACS);
    FBusWnd = receiver(mmFWBus);

    cbTrace = new QCheckBox(QStringLiteral("Debug Trace"), this);
    cbTrace->setObjectName(QStringLiteral("cbTrace"));
    // QCheckBox emits clicked for the operator's clicks but not for setChecked, so code that sets
    // the box itself must also call SetTrace.
    connect(cbTrace, &QCheckBox::clicked, this, [this] { cbTraceClick(); });
    bnClearWindows = new QPushButton(QStringLiteral("Clear Windows"), this);
    bnClearWindows->setObjectName(QStringLiteral("bnClearWindows"));
    connect(bnClearWindows, &QPushButton::clicked, this, [this] { bnClearWindowsClick(); });

    gbEthWrite = new QGroupBox(QStringLiteral("Ethernet Write"), this);
    gbEthWrite->setObjectName(QStringLiteral("gbEthWrite"));
    edEthWrite = new QLineEdit(gbEthWrite);
    edEthWrite->setObjectName(QStringLiteral("edEthWrite"));
    edEthWrite->setToolTip(QStringLiteral("Please Enter Text for to send"));
    bnEthSend = new QPushButton(QStringLiteral("Send"), gbEthWrite);
    bnEthSend->setObjectName(QStringLiteral("bnEthSend"));
    connect(bnEthSend, &QPushButton::clicked, this, [this] { bnEthSendClick(); });
    // Enter in the edit takes the same path as the Send button, with the same checks.
    connect(edEthWrite, &QLineEdit::returnPressed, this, [this] { bnEthSendClick(); });
    auto* ethLayout = new QHBoxLayout(gbEthWrite);
    ethLayout->addWidget(edEthWrite, 1);
    ethLayout->addWidget(bnEthSend);

    gbSensorSettings = new QGroupBox(QStringLiteral("Sensor Settings"), this);
    gbSensorSettings->setObjectName(QStringLiteral("gbSensorSettings"));
    edPCB_0_0 = new QLineEdit(gbSensorSettings);
    edPCB_0_0->setObjectName(QStringLiteral("edPCB_0_0"));
    edPCB_0_0->setReadOnly(true);
    edPCB_1_0 = new QLineEdit(gbSensorSettings);
    edPCB_1_0->setObjectName(QStringLiteral("edPCB_1_0"));
    edPCB_1_0->setReadOnly(true);
    bnSetEeprom = new QPushButton(QStringLiteral("Set EEPROM"), gbSensorSettings);
    bnSetEeprom->setObjectName(QStringLiteral("bnSetEeprom"));
    connect(bnSetEeprom, &QPushButton::clicked, this, [this] { bnSetEepromClick(); });
    lbEepromNote = new QLabel(QStringLiteral("Attention: not correctly set EEPROM's will cause no ranging!"),
                              gbSensorSettings);
    lbEepromNote->setObjectName(QStringLiteral("lbEepromNote"));
    lbEepromNote->setWordWrap(true);
    auto* sensorLayout = new QGridLayout(gbSensorSettings);
    sensorLayout->addWidget(new QLabel(QStringLiteral("EEPROM 0,0 "), gbSensorSettings), 0, 0);
    sensorLayout->addWidget(edPCB_0_0, 0, 1);
    sensorLayout->addWidget(new QLabel(QStringLiteral("EEPROM 1.0"), gbSensorSettings), 1, 0);
    sensorLayout->addWidget(edPCB_1_0, 1, 1);
    sensorLayout->addWidget(bnSetEeprom, 2, 1, Qt::AlignRight);
    sensorLayout->addWidget(lbEepromNote, 3, 0, 1, 2);

    auto panel = [this](const QString& Name, const QString& Caption) {
        auto* b = NewServiceButton(this, this, Name, {ServiceStateLine(Caption)});
        b->setMinimumHeight(40);
        return b;
    };
    pnLoadSettings = panel(QStringLiteral("pnLoadSettings"), QStringLiteral("Load Settings"));
    pnLoadSettings->OnClick = [this](TComponent*) { pnLoadSettingsClick(); };
    pnStoreSettings = panel(QStringLiteral("pnStoreSettings"), QStringLiteral("Store Settings"));
    pnStoreSettings->OnClick = [this](TComponent*) { pnStoreSettingsClick(); };
    pnMQRVSettings = panel(QStringLiteral("pnMQRVSettings"), QStringLiteral("MQRV Settings"));
    pnMQRVSettings->OnClick = [this](TComponent*) { pnMQRVSettingsClick(); };

    // The FireWire unit's groups: never shown with the Ethernet unit.
    gbAsyncRead = new QGroupBox(QStringLiteral("Async Read"), this);
    gbAsyncRead->setObjectName(QStringLiteral("gbAsyncRead"));
    gbAsyncWrite = new QGroupBox(QStringLiteral("Async Write"), this);
    gbAsyncWrite->setObjectName(QStringLiteral("gbAsyncWrite"));
    bnFWReset = new QPushButton(QStringLiteral("FWReset"), this);
    bnFWReset->setObjectName(QStringLiteral("bnFWReset"));
    bnReenableOHCI = new QPushButton(QStringLiteral("Reenable OHCI"), this);
    bnReenableOHCI->setObjectName(QStringLiteral("bnReenableOHCI"));
    // A child hidden explicitly stays hidden when its parent is shown, so showing the frame does
    // not bring these four up.
    for (QWidget* w : {static_cast<QWidget*>(gbAsyncRead), static_cast<QWidget*>(gbAsyncWrite),
                       static_cast<QWidget*>(bnFWReset), static_cast<QWidget*>(bnReenableOHCI)})
        w->hide();

    auto label = [this](const QString& Name, const QString& Caption) {
        auto* l = new QLabel(Caption, this);
        l->setObjectName(Name);
        return l;
    };
    lbDeviceID = label(QStringLiteral("lbDeviceID"), QStringLiteral("Device ID:"));
    lbDeviceID->setWordWrap(true);
    lbPassed = label(QStringLiteral("lbPassed"), QStringLiteral("Passed /Failed : "));
    lbUpdateRate = label(QStringLiteral("lbUpdateRate"), QStringLiteral("Update Rate:"));
    lbTraffic = label(QStringLiteral("lbTraffic"), QString());

    // Layout: the traces on the left, the commands on the right, the
    // counters below.
    auto* traces = new QVBoxLayout;
    traces->addWidget(new QLabel(QStringLiteral("Sent"), this));
    // The stretch factors 3, 3 and 1 share out the height, but mmFWBus never gets more than its 70
    // pixels.
    traces->addWidget(mm6360, 3);
    traces->addWidget(new QLabel(QStringLiteral("Received"), this));
    traces->addWidget(mmACS, 3);
    traces->addWidget(mmFWBus, 1);
    auto* side = new QVBoxLayout;
    auto* traceRow = new QHBoxLayout;
    traceRow->addWidget(cbTrace);
    traceRow->addWidget(bnClearWindows);
    side->addLayout(traceRow);
    side->addWidget(gbEthWrite);
    side->addWidget(gbSensorSettings);
    side->addWidget(gbAsyncRead);
    side->addWidget(gbAsyncWrite);
    // The stretch takes the spare height and so pushes the settings buttons to the bottom of the
    // column.
    side->addStretch(1);
    auto* settingsRow = new QHBoxLayout;
    settingsRow->addWidget(pnLoadSettings);
    settingsRow->addWidget(pnStoreSettings);
    settingsRow->addWidget(pnMQRVSettings);
    side->addLayout(settingsRow);
    auto* fwRow = new QHBoxLayout;
    fwRow->addWidget(bnFWReset);
    fwRow->addWidget(bnReenableOHCI);
    side->addLayout(fwRow);
    auto* top = new QHBoxLayout;
    top->addLayout(traces, 1);
    top->addLayout(side, 1);
    auto* bottom = new QGridLayout;
    bottom->addWidget(lbDeviceID, 0, 0, 1, 3);
    bottom->addWidget(lbPassed, 1, 0);
    bottom->addWidget(lbUpdateRate, 1, 1);
    bottom->addWidget(lbTraffic, 1, 2);
    bottom->setColumnStretch(2, 1);
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(6, 6, 6, 6);
    all->addLayout(top, 1);
    all->addLayout(bottom);

    // The timer is given no owner here, so the destructor has to delete it.
    Timer1 = new TTickTimer(200, true);
    Timer1->SetName(QStringLiteral("Timer1"));
    Timer1->OnTimer = [this] { Timer1Timer(); };

    // Made after the controls, because the message handlers behind this handle write to the labels
    // and buttons.
    FHandle = AllocateHWnd(this, [this](TMessage& m) { WndProc(m); });
    UpdateServiceButtons();
}

TKQ1394InfoFrame::~TKQ1394InfoFrame()
{
    // The timer goes first, as its handler uses the link and the memos.
    Timer1->SetEnabled(false);
    delete Timer1;
    DeallocateHWnd(FHandle);
    // The trace windows go with the frame.
    if (TCommIFace* link = Link()) {
        // A handle is taken back only if it is still this frame's own, so a receiver that someone
        // else has set in the meantime stays in place.
        if (link->Output() == FCmdWnd)
            link->SetOutput(0);
        if (link->Input() == FAnsWnd)
            link->SetInput(0);
    }
    if (T63xxDeviceAbstract* d = Device())
        d->SetTraceWnd(0);
    // Freed last, when the link no longer holds the two trace handles and could not send to a dead
    // one.
    for (HWND h : {FCmdWnd, FAnsWnd, FBusWnd})
        DeallocateHWnd(h);
}

int TKQ1394InfoFrame::CalculatedCount()
{
    // The count covers the messages handled by all frames, not those of one frame.
    return GInfoCalculatedCount;
}

T63xxDeviceAbstract* TKQ1394InfoFrame::Device() const
{
    // Read from the global at each call and not kept, so callers test for null each time and use
    // the device that is current.
    return MeasDevice;
}

TCommIFace* TKQ1394InfoFrame::Link() const
{
    // dynamic_cast gives null for a null pointer as well as for another kind of device, so one
    // test covers both. The callers then test the link once more, since LanDevice may give null
    // too.
    auto* eth = dynamic_cast<TETHDevice*>(Device());
    return eth ? eth->LanDevice() : nullptr;
}

void TKQ1394InfoFrame::AppendLine(QPlainTextEdit* Memo, const QString& Text)
{
    // A line as the memo shows it; a text with its own line end adds no
    // empty line.
    QString line = Text;
    // All line ends at the end go: "abc\r\n" is added as "abc", and "\r\n" alone as one empty
    // line. Line ends inside the text stay.
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    Memo->appendPlainText(line);
}

void TKQ1394InfoFrame::showEvent(QShowEvent* e)
{
    QFrame::showEvent(e);
    // InService may have changed while the frame was hidden, so the button is brought up to date
    // at each show.
    UpdateServiceButtons();
}

void TKQ1394InfoFrame::UpdateServiceButtons()
{
    pnMQRVSettings->setVisible(FGlobal.InService);
}

// ---- bus ------------------------------------------------------------------------

void TKQ1394InfoFrame::WndProc(TMessage& Msg)
{
    switch (Msg.Msg) {
    case wm_Calculated:
        WMCalculated();
        break;
    case wm_SettingsChanged:
        WMSettingsChanged();
        break;
    case wm_StartupFinished:
        WMStartupFinished();
        break;
    case wm_AllWindowCreated:
        WMAllWindowCreated();
        break;
    default:  // 1375 and wm_NoiseCalculated among them: nothing
        break;
    }
}

void TKQ1394InfoFrame::WMCalculated()
{
    T63xxDeviceAbstract* d = Device();
    // The labels are refreshed at every second count, 0, 2, 4 and so on. The count is raised at
    // the end, so the very first message already fills them.
    if (GInfoCalculatedCount % 2 == 0) {
        lbUpdateRate->setText(Format(QStringLiteral("%d ms"), int(FGlobal.CycleTime.load())));
        auto* eth = dynamic_cast<TETHDevice*>(d);
        // Without an Ethernet unit or its capture object both labels keep their last text.
        if (eth && eth->PCap()) {
            lbPassed->setText(Format(QStringLiteral("%d/%d"), int(eth->Passed.load()), int(eth->Failed.load())));
            // The label shows the two lines of the text.
            lbTraffic->setText(TrafficText(eth->PCap()->Traffic()).remove(QLatin1Char('\r')));
        }
    }
    if (d) {
        // Unlike the labels, the answer is looked at on every message, so none waits for the next
        // even count.
        const QByteArray answer = d->DbgAnswerStr();
        if (!IsBlankStrA(answer)) {
            const TCommIFace* link = Link();
            // With a trace window set as the link's input, the answer is left to that path, and
            // adding it here as well could show it twice.
            if (!link || link->Input() == 0)
                AppendLine(mmACS, Win1252Decode(answer));
            // Cleared whether or not it was shown, or the same answer would be added again at the
            // next message.
            d->SetDbgAnswerStr(QByteArray());
        }
    }
    ++GInfoCalculatedCount;
}

void TKQ1394InfoFrame::WMSettingsChanged()
{
    if (T63xxDeviceAbstract* d = Device()) {
        lbDeviceID->setText(d->DeviceId());
        // A pending load or store locks both buttons, so neither can be started on top of the
        // other. They come free at the next wm_SettingsChanged that finds both flags false.
        // Without a device they keep their state.
        const bool idle = !d->DoLoadDeviceSettings() && !d->DoStoreDeviceSettings();
        pnLoadSettings->setEnabled(idle);
        pnStoreSettings->setEnabled(idle);
    }
    UpdateServiceButtons();
}

void TKQ1394InfoFrame::WMStartupFinished()
{
    gbEthWrite->show();
    for (QWidget* w : {static_cast<QWidget*>(gbAsyncRead), static_cast<QWidget*>(gbAsyncWrite),
                       static_cast<QWidget*>(bnFWReset), static_cast<QWidget*>(bnReenableOHCI)})
        w->hide();
    // In simulation, or without a device, the two edits keep what they hold.
    if (!FGlobal.Simulation) {
        if (T63xxDeviceAbstract* d = Device()) {
            const QStringList ids = d->PCB_EEPROM();
            // QStringList::value gives an empty text for a missing index, so a list with one entry
            // fills the first edit and empties the second.
            edPCB_0_0->setText(ids.value(0));
            edPCB_1_0->setText(ids.value(1));
        }
    }
}

void TKQ1394InfoFrame::WMAllWindowCreated()
{
    bool debugWindow = false;
    // Arguments is optional, and a missing list counts as an empty one. The whole argument must
    // match apart from case: "/dbg" switches the trace on, "/DBG1" does not.
    const QStringList args = FGlobal.Env.Arguments.value_or(QStringList());
    for (const QString& a : args)
        debugWindow = debugWindow || a.compare(QStringLiteral("/DBG"), Qt::CaseInsensitive) == 0;
    if (debugWindow && Link()) {
        cbTrace->setChecked(true);
        // Called directly, because setChecked does not set off cbTraceClick.
        SetTrace(true);
    }
}

// ---- controls -----------------------------------------------------------------------

void TKQ1394InfoFrame::cbTraceClick()
{
    SetTrace(cbTrace->isChecked());
}

void TKQ1394InfoFrame::SetTrace(bool On)
{
    TCommIFace* link = Link();
    // Switching on sets the level first and then the two windows; switching off goes the other way
    // round. The level changes even without a link, so the check box still has an effect then.
    if (On) {
        DebugLevel.store(0);
        if (link) {
            link->SetOutput(FCmdWnd);
            link->SetInput(FAnsWnd);
        }
    } else {
        if (link) {
            link->SetOutput(0);
            link->SetInput(0);
        }
        DebugLevel.store(5);
    }
}

void TKQ1394InfoFrame::bnClearWindowsClick()
{
    // Only the shown text goes. Lines still waiting in the link's queues appear at the next timer
    // tick.
    mmFWBus->clear();
    mm6360->clear();
    mmACS->clear();
}

void TKQ1394InfoFrame::bnEthSendClick()
{
    const QString text = edEthWrite->text();
    T63xxDeviceAbstract* d = Device();
    // A blank text or a missing device ends it without a message. The edit is not cleared after
    // sending either, so the same text can be sent again.
    if (IsBlankStr(text) || !d)
        return;
    d->SetDbgSendStr(Win1252Encode(text));
    const TCommIFace* link = Link();
    // With a trace window set as the link's output, the sent text is left to that path. Otherwise
    // it is added here, so that the operator sees it among the sent lines.
    if (!link || link->Output() == 0)
        AppendLine(mm6360, text);
}

void TKQ1394InfoFrame::bnSetEepromClick()
{
    T63xxDeviceAbstract* d = Device();
    if (!d)
        return;
    // Any answer but OK, closing the box included, leaves the EEPROM entries alone.
    if (MessageDlg(QStringLiteral("Do you want to override EEPROM settings?"), mtConfirmation, mbOKCancel) != mrOk)
        return;
    // The order matters: WritePCB_EEPROM takes no texts, so the device must have been given them
    // before.
    d->SetPCB_EEPROM(QStringList{edPCB_0_0->text(), edPCB_1_0->text()});
    d->WritePCB_EEPROM();
}

void TKQ1394InfoFrame::pnLoadSettingsClick()
{
    FGlobal.NoCalibration.store(false);
    // If the factory settings cannot be loaded, the unit is not asked for its own settings.
    // NoCalibration has been cleared by then and stays so.
    if (!FGlobal.LoadFromFactorySettings())
        return;
    // The unit's own settings are taken from it again.
    FGlobal.UpdateLoadDeviceSettings(true);
}

void TKQ1394InfoFrame::pnStoreSettingsClick()
{
    FGlobal.NoCalibration.store(false);
    FGlobal.SaveToFactorySettings();
}

void TKQ1394InfoFrame::pnMQRVSettingsClick()
{
    // The form lives on the stack, so it is gone when this method returns and each click starts
    // with a new one.
    TKQMQRVSettingsForm form(FGlobal, this, window());
    form.Execute();
}

void TKQ1394InfoFrame::Timer1Timer()
{
    TCommIFace* link = Link();
    if (!link)
        return;
    auto drain = [](TStrQueueList* Queue, QPlainTextEdit* Memo) {
        // Either queue may be missing, and the other one is still emptied.
        if (!Queue)
            return;
        // One tick empties the whole queue, first entry first, so the memo keeps the order of the
        // queue and nothing is left for a later tick.
        while (!Queue->IsEmpty())
            AppendLine(Memo, Queue->PopFirst());
    };
    drain(link->DbgOutQueue(), mm6360);
    drain(link->DbgInpQueue(), mmACS);
}
