#pragma once
// TKQ6350MainForm: the analyzer's one main window. A frameless 800 x 600
// window with its own title bar (gradient, red while the high voltage is on),
// an alarm line, screenshot/help/minimize/close buttons, eight pages (four of
// normal mode, four of service mode) and six function keys whose captions,
// states and enabling follow the page, the mode and the instrument
// (app/KQMainKeys.h holds the rules as plain functions).
//
// The window registers itself and its frames on the bus in a fixed order;
// frames not in this program yet are slots under their names
// (app/KQMainFrames.h). What it needs of the control box, the heatings,
// the remote controller and the pages it reaches through TKQMainAnalyzer.
// Main thread only.
#include "app/KQMainAnalyzer.h"
#include "app/KQMainFrames.h"
#include "app/KQMainKeys.h"
#include "platform/Component.h"
#include "platform/Messages.h"
#include "service/KQControlFrame.h"
#include "service/KQVoltageSelectors.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <array>
#include <functional>

class QMessageBox;
class QProgressBar;
class TExtStaticText;
class TKQ1394InfoFrame;
class TKQ6350CellFrame;
class TKQ6350HeatSetup;
class TKQ6350ManualFrame;
class TKQ6350MegaOhmFrame;
class TKQ6350SetupFrame;
class TKQ6350SequenceFrame;
class TKQCalibFrame;
class TKQGlobal;
class TKQLogFrame;
class TKQMeasDataFrame;
class TKQScopeFrame;
class TKQScopeTabFrame;
class TLangComponent;
class TPanelButton;

class TKQ6350MainForm : public QWidget, public TComponent {
    Q_OBJECT
public:
    // Global: the measuring unit's state (user mode, service mode, hold,
    // simulation, bus, settings file). Both outlive the window.
    TKQ6350MainForm(TKQGlobal& Global, TKQMainAnalyzer& Analyzer, QWidget* Parent = nullptr);
    ~TKQ6350MainForm() override;
    QString ClassName() const override { return QStringLiteral("TKQ6350MainForm"); }

    // ---- components ----
    TExtStaticText* esTitleBar = nullptr;
    TExtStaticText* esAlarms = nullptr;
    TPanelButton* bnScreenShot = nullptr;
    TPanelButton* bnHelp = nullptr;
    TPanelButton* bnMinimize = nullptr;
    TPanelButton* bnClose = nullptr;
    QWidget* Panel1 = nullptr;
    std::array<TPanelButton*, 6> bnF{};  // bnF1 .. bnF6
    TKQMainPageControl* pcMainPageControl = nullptr;
    std::array<QWidget*, KQMainPageCount> Pages{};  // tbSetup .. tbDataHistory
    QProgressBar* ProgressBarWithText1 = nullptr;
    TLangComponent* LangComponent1 = nullptr;
    // Frames (slots for those not in the program yet).
    TKQMeasDataFrame* KQMeasDataFrame1 = nullptr;  // service mode's measured values
    TKQ6350SetupFrame* KQ6350SetupFrame1 = nullptr;
    TKQ6350HeatSetup* KQ6350HeatSetup1 = nullptr;  // inside the setup page
    TKQ6350CellFrame* KQ6350CellFrame1 = nullptr;  // inside the setup page
    TKQ6350ManualFrame* KQ6350ManualFrame1 = nullptr;
    TKQMeasDataFrame* ManualMeasDataFrame = nullptr;  // the C tan delta page's measured values
    TKQ6350MegaOhmFrame* KQ6350MegaOhmFrame1 = nullptr;
    TKQ6350SequenceFrame* KQ6350SequenceFrame1 = nullptr;
    TKQ1394InfoFrame* KQ1394InfoFrame1 = nullptr;
    TKQScopeTabFrame* KQScopeTabFrame1 = nullptr;
    TKQScopeFrame* KQScopeFrame1 = nullptr;      // inside the scope tab
    TControlFrame* ControlFrame1 = nullptr;      // inside the scope tab
    TKQCalibFrame* KQCalibFrame1 = nullptr;
    TKQLogFrame* KQLogFrame1 = nullptr;
    TKQFrameSlot* StartScreen = nullptr;         // the start screen's place on the bus
    // The voltage selector tool window (F6 in service mode); nullptr while freed.
    TKQVoltageSelector* VoltageSelector = nullptr;

    HWND Handle() const { return FHandle; }
    // The handles this window put on the bus, in order.
    const std::vector<HWND>& Registered() const { return FRegistered; }

    // ---- state ----
    bool IsHVOn() const { return FIsHVOn; }
    bool StartupFinished = false;
    bool ToolBar = false;
    uint32_t F3KeyStarted = 0;
    QPoint MoveStart{-1, -1};
    QRect MoveRect;
    int ActivePage() const;
    void SelectPage(int Page);

    // ---- operations ----
    void SetFunctionKeys();
    void SetTitleBar();
    void ShowAlarms();
    void DoUpdate();
    // Everything off: F1 disabled, the C tan delta voltage, a DC test (cut
    // for Reason, which a sequence's DC measurement reports) and shorting;
    // the program log names what went off for Reason.
    void DoEmergency(const QString& Reason = QString());
    // An alarm's heater switch-off of Heating (TKQMainHeating), logged with
    // Reason when the heating was on.
    void AlarmHeatingOff(int Heating, const QString& Reason);
    // A key that would switch a voltage on while the box forbids one (an
    // open interlock, its emergency): True, nothing switched, the operator
    // told why in a box that does not wait and in the program log.
    bool HVOnRefused();
    // A key about to switch on with the fields of the C tan delta page (DC
    // page: mpMegaOhm): their values are what they show (TakeShownValues:
    // typed text committed first, refused with a word); a question the commit
    // asked must have left the key doing what it did, and not put it out.
    bool PageEntriesTaken(int Page);
    // The service mode is refused while a sequence, a DC test or a shorting
    // runs (its keys would leave that voltage without the stop the pages
    // give, and its pages hide the one that does): True, the operator told
    // in a box that does not wait and in the program log.
    bool ServiceModeRefused();
    enum class TServiceBlock { Sequence, DCTest, Shorting };
    static QString ServiceRefusedText(TServiceBlock What = TServiceBlock::Sequence);
    void LoadSettings();
    void StoreSettings();
    bool RunsOnTouchScreen() const;
    bool AskServicePassword();
    void ArrangeControls(bool ForceGridWidths);
    void pcMainPageControlChange();
    // The one switch between the modes (F3, Alt+digit, the stored page, a
    // page of the normal mode shown by any road): leaving the service mode
    // ends its hold, so that measuring runs again.
    void SetServiceMode(bool On);
    // Shows the voltage selector (created when it is not there) or closes
    // and frees it.
    void ShowVoltageSelector(bool Show);
    // The service-mode switch of the C tan delta voltage (F1, the selector's
    // "HV On") through the analyzer (on only under the owner mark of the
    // selected heating place, off frees it), never during a DC test or a
    // sequence.
    void ServiceSwitchHV(bool On);
    void DataToFields() {}
    void DataFromFields() {}

    // ---- key and button clicks (the button's state has advanced) ----
    void bnF1Click();
    void bnF2Click();
    void bnF3Click();
    void bnF4Click();
    void bnF5Click();
    void bnF6Click();
    void bnHelpClick();
    void bnMinimizeClick();
    void bnScreenShotClick();
    void esAlarmsClick();
    void LangComponent1LanguageChanged();
    // The alarm text in force ("" when none).
    QString AlarmText() const { return FAlarmText; }

    // ---- messages, saving and shutdown ----
    // Every message the window receives (before its own handling; tests).
    std::function<void(TMessage& Msg)> OnMessage;
    // The close sequence (close button or fatal error); the close button's
    // state 2 asks for the power-off.
    void bnCloseClick();
    // The close on a termination signal (SIGTERM, SIGINT, SIGHUP): the close
    // sequence without a question. The high voltage goes off first (the
    // emergency switch-off), the DC tester closes, the sequences stop, the
    // settings are stored and the event loop ends; the document is not
    // saved, so its automatic save and snapshot stay for the next start.
    void CloseOnSignal(int Signal);
    bool ClosedBySignal() const { return FClosedBySignal; }
    void RestoreDefaultConfig();
    // A save request: Flags of wm_KQDocSave (1 drop the CSV export and
    // reformat, 8 reformat without the ".save" copy, 64 write the CSV
    // export); HasName: the remote's file name travels with it. False when
    // the document file was not written (the operator, or the controller, is
    // told; wm_KQDocSave then answers KQDocNotSaved).
    bool DocSave(WPARAM Flags, bool HasName, const QString& Name);
    // The one open non-modal message dialog (Tag 1: no test signal, 2: no
    // reference signal), or null; it never outlives its box.
    QPointer<QMessageBox> MsgDlg;
    int MsgDlgTag = 0;
    void MsgDlgClick(QMessageBox* Dlg, int ModalResult);
    // Opens the saved document with its program (the desktop's when empty);
    // false when it cannot.
    std::function<bool(const QString& File, const QString& Folder)> ShellOpen;
    // The "Closing .." box of the close sequence.
    QWidget* ClosingBox = nullptr;
    // Opens the help file (parameter: its name in double quotes); when
    // empty, the desktop's viewer for the file. False when it cannot.
    std::function<bool(const QString& Program, const QString& Params)> StartProgram;
    // The measuring unit's help file.
    QString HelpFileName() const;

protected:
    bool eventFilter(QObject* Watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void CreateComponents();
    void RegisterOnBus();
    void CreateVoltageSelector();
    // The Sequence page's runners reach the heating strips, the DC page and
    // the page control (app/KQ6350Sequence.cpp).
    void ConnectSequencePage();
    void WndProc(TMessage& Msg);
    void WMSettingsChanged(WPARAM W, LPARAM L);
    void WMStatusChanged(WPARAM W);
    void WMStartupFinished();
    void WMDeviceSettingsProgress(LPARAM L);
    void WMShowFatalErrorMessage(const QString& Text, LPARAM L);
    void WMShowAccuracyMessage();
    void WMShowNoSignal(int Tag);
    // The "no file assigned" question for the cell W (0: the one being
    // measured); L the heating + 1 of the running run whose step asks (0:
    // the operator's selection).
    void WMNoCellFileAssigned(WPARAM W, LPARAM L);
    void WMScopeChanged();
    void WMDocPrint();
    void ShowClosingBox(bool Show);
    // The end of the close sequence: the window closes, and the program's
    // event loop ends with it, whatever other window is open.
    void CloseForGood();
    TKQMainKeyInputs KeyInputs() const;
    TKQAlarmInputs AlarmInputs() const;
    void ClickKey(int Key);
    // A click of key Key (1 .. 6) would only switch off or stop (HV OFF,
    // stop the DC test or shorting, stop every run): what may act behind a
    // dialog the operator opened.
    bool KeyOnlyStops(int Key) const;
    bool KeyPressed(int QtKey, Qt::KeyboardModifiers Mods, bool Release);
    void TitleMouseDown(int X, int Y, Qt::MouseButton Button);
    void TitleDoubleClick();
    QRect WorkArea() const;

    TKQGlobal& FGlobal;
    TKQMainAnalyzer& FAnalyzer;
    HWND FHandle = 0;
    std::vector<HWND> FRegistered;
    bool FIsHVOn = false;
    bool FTitleHVOn = true;  // the state the title bar shows (forces the first colouring)
    QString FAlarmText;
    QColor FWindowColor{0, 0, 255};
    int FServicePage = mp1394Info;  // remembered page of service mode
    int FNormalPage = mpSetup;      // remembered page of normal mode
    bool FPageChangeDetached = false;
    double FFontRatio = 0;
    bool FCloseAllowed = false;
    bool FQuitQueued = false;  // CloseForGood has asked the event loop to end
    bool FInCloseSequence = false;
    bool FClosedBySignal = false;
};

// The screenshot: Image as a JPEG of quality 100 (libjpeg). False on failure.
bool SaveJpeg(const QImage& Image, const QString& FileName, int Quality = 100);

// Creates the main window for the program start (hidden until the start
// screen shows it).
TKQ6350MainForm* CreateKQ6350MainForm(TKQGlobal& Global, TKQMainAnalyzer& Analyzer);
