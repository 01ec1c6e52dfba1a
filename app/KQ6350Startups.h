#pragma once
// TKQ6350Startup: the borderless start screen that stands in the middle of
// the screen while the measuring unit starts (picture, versions, serial
// number, calibration date, a status line), closes at the end of the
// start-up and shows the main window; later the About box (F4).
//
// On the bus it handles wm_StartupFinished (once), wm_StartUpMsg (its owned
// text) and wm_StatusChanged. The warm-up dialog and the file manager are
// reached through hooks (none: no warm-up wait, no file manager).
// Main thread only.
#include "platform/Messages.h"
#include "platform/gui/Forms.h"

#include <QTimer>

#include <functional>

class QFrame;
class QLabel;
class TKQGlobal;
class TLangComponent;
class TPanelButton;

// TKQStartupMode
enum { smSelect = 0, smQuick = 1, smLoadFile = 2, smLoadLast = 3 };

// True until the first end of the start-up has been handled.
extern bool FirstStartup;

class TKQ6350Startup : public TForm {
    Q_OBJECT
public:
    // Lan2IOVersion: the control box's I/O-board version text (empty while
    // unknown). WatchdogScale shortens the watchdog's interval (tests).
    TKQ6350Startup(TKQGlobal& Global, std::function<QString()> Lan2IOVersion, double WatchdogScale = 1.0);
    ~TKQ6350Startup() override;
    QString ClassName() const override { return QStringLiteral("TKQ6350Startup"); }
    HWND Handle() const { return FHandle; }

    // ---- components ----
    QFrame* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* lbSWVersion = nullptr;
    QLabel* lbFileDate = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* lbCalibrationDate = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* lbSerialNo = nullptr;
    QLabel* lbStatusInfo = nullptr;
    QLabel* lbModel = nullptr;
    QLabel* lbOptions = nullptr;
    QLabel* lbAmp = nullptr;
    QLabel* lbLan2IO = nullptr;
    TPanelButton* bnOK = nullptr;
    TPanelButton* bnHelp = nullptr;
    TPanelButton* bnQuickStart = nullptr;
    TPanelButton* bnFileManager = nullptr;
    TLangComponent* LangComponent1 = nullptr;
    QTimer* Timer1 = nullptr;

    // ---- the windows it reaches ----
    // The main window (shown at the end of the start-up).
    QWidget* MainForm = nullptr;
    // The warm-up dialog: runs it (creating it when needed; modal while the
    // warm-up is not finished) and frees it. Empty: none to wait for.
    std::function<void()> RunWarmup;
    // Whether a warm-up dialog exists and is visible / is finished.
    std::function<bool()> WarmupVisible;
    std::function<bool()> WarmupFinished;
    // The file manager: shown modally for a start (Save As and Report off),
    // or its most recent document loaded. Empty: no file manager.
    std::function<void()> FileManagerStartup;
    std::function<void()> FileManagerLoadLast;
    // Called once the first end of the start-up has been handled (the
    // start-up mode carried out, the document of the run open).
    std::function<void()> OnStartFinished;

    // ---- operations ----
    void FormShow();
    void SetModelInfo();
    // The serial number and calibration date once the unit's hardware
    // settings are known; StopTimer: the watchdog ends as well.
    void ShowDeviceInfo(bool StopTimer);
    int ShowAbout();
    void bnOKClick();
    void bnQuickStartClick();
    void bnFileManagerClick();
    void LoadLastFile();
    void Timer1Timer();
    void StoreSettings() {}

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void WndProc(TMessage& Msg);
    void WMStartupFinished();
    void ShowMainForm();
    QLabel* MakeLabel(const QString& Name, int X, int Y, int W, int H);

    TKQGlobal& FGlobal;
    std::function<QString()> FLan2IOVersion;
    HWND FHandle = 0;
    bool FInAbout = false;
};

// The start screen of the program (nullptr when none).
extern TKQ6350Startup* KQ6350Startup;
