#pragma once
// TKQ1394InfoFrame: the service page "1394 Info" of the link to the
// measuring unit. It shows the link's traffic and frame counters and the
// unit's identification, traces the command dialogue with the unit, sends
// free-text commands, writes the two identification strings of the unit's
// boards into its EEPROM (after a question) and loads or stores the factory
// copy of the settings. In service mode "MQRV Settings" opens the form that
// records the factory calibration (service/KQMQRVSettings.h).
//
// Tracing: the three memos are receivers of the platform layer (each has a
// window handle). With "Debug Trace" on, the command link's Output and Input
// windows are the command and answer memos, so the link records what it
// sends and receives in its two queues; the frame's 200 ms timer (a
// TTickTimer; tests fire it) moves those lines into the memos. With the
// trace off, a free-text command is written to the command memo at once and
// the unit's answer (DbgAnswerStr) to the answer memo at the next
// wm_Calculated.
//
// On the bus (Handle): 1425 (counters every second message, counted over all
// frames; the answer), 1426 (identification, settings buttons, the form's
// button), 1447 (the write group, the EEPROM strings), 1448 (trace on with
// "/DBG"). The FireWire groups stay hidden with the Ethernet unit.
// Destruction clears the trace windows. Main thread only.
#include "platform/Component.h"
#include "platform/Messages.h"

#include <QFrame>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class T63xxDeviceAbstract;
class TCommIFace;
class TKQGlobal;
class TPanelButton;
class TTickTimer;

struct TETHCaptureTraffic;
// "Traffic: Sent <b>, Received <b>\r\nPackets Sent <p>, Received <p>".
QString TrafficText(const TETHCaptureTraffic& C);

class TKQ1394InfoFrame : public QFrame, public TComponent {
    Q_OBJECT
public:
    TKQ1394InfoFrame(TKQGlobal& Global, TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQ1394InfoFrame() override;
    QString ClassName() const override { return QStringLiteral("TKQ1394InfoFrame"); }
    HWND Handle() const { return FHandle; }

    // ---- components ----
    QPlainTextEdit* mm6360 = nullptr;  // commands sent
    QPlainTextEdit* mmACS = nullptr;   // answers received
    QPlainTextEdit* mmFWBus = nullptr;
    QCheckBox* cbTrace = nullptr;       // "Debug Trace"
    QPushButton* bnClearWindows = nullptr;
    QGroupBox* gbEthWrite = nullptr;    // "Ethernet Write"
    QLineEdit* edEthWrite = nullptr;
    QPushButton* bnEthSend = nullptr;
    QGroupBox* gbSensorSettings = nullptr;  // "Sensor Settings"
    QLineEdit* edPCB_0_0 = nullptr;
    QLineEdit* edPCB_1_0 = nullptr;
    QPushButton* bnSetEeprom = nullptr;
    QLabel* lbEepromNote = nullptr;
    TPanelButton* pnLoadSettings = nullptr;
    TPanelButton* pnStoreSettings = nullptr;
    TPanelButton* pnMQRVSettings = nullptr;  // service mode only
    QLabel* lbDeviceID = nullptr;
    QLabel* lbPassed = nullptr;
    QLabel* lbUpdateRate = nullptr;
    QLabel* lbTraffic = nullptr;
    TTickTimer* Timer1 = nullptr;  // 200 ms
    // FireWire only (hidden with the Ethernet unit).
    QGroupBox* gbAsyncRead = nullptr;
    QGroupBox* gbAsyncWrite = nullptr;
    QPushButton* bnFWReset = nullptr;
    QPushButton* bnReenableOHCI = nullptr;

    // The memos' window handles (the link's trace windows while tracing).
    HWND CommandWindow() const { return FCmdWnd; }
    HWND AnswerWindow() const { return FAnsWnd; }

    // ---- operations ----
    void cbTraceClick();
    void SetTrace(bool On);
    void bnClearWindowsClick();
    void bnEthSendClick();
    void bnSetEepromClick();
    void pnLoadSettingsClick();
    void pnStoreSettingsClick();
    void pnMQRVSettingsClick();
    void Timer1Timer();
    // The button of the factory form follows the service mode.
    void UpdateServiceButtons();
    // wm_Calculated messages handled by all frames (the counters' rhythm).
    static int CalculatedCount();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void WndProc(TMessage& Msg);
    void WMCalculated();
    void WMSettingsChanged();
    void WMStartupFinished();
    void WMAllWindowCreated();
    T63xxDeviceAbstract* Device() const;
    TCommIFace* Link() const;
    static void AppendLine(QPlainTextEdit* Memo, const QString& Text);

    TKQGlobal& FGlobal;
    HWND FHandle = 0;
    HWND FCmdWnd = 0, FAnsWnd = 0, FBusWnd = 0;
};
