/*
 * Builds the start window, fills it from the global settings and the measuring device, and hands
 * over to the main window. Messages reach WndProc through the window's own handle, and
 * WMStartupFinished carries out the hand-over, which FirstStartup limits to one time. Timer1 is
 * the fallback: until ShowDeviceInfo stops it, its ticks can show the main window, and in
 * simulation they post the finishing message themselves. MainForm and the hooks are set from
 * outside and tested before use. ShowAbout runs the same window modally.
 */
#include "app/KQ6350Startups.h"

#include "app/core/KQStartupInfo.h"
#include "controls/gui/PanelButton.h"
#include "core/WinMsgList.h"
#include "core/gui/LangComponent.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "links/KQ63xxDevices.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

bool FirstStartup = true;
TKQ6350Startup* KQ6350Startup = nullptr;

namespace {

const QColor StartupColor(241, 241, 237);

// The form's own picture: the instrument's outline on the start screen's
// colour (kept when the model's picture file is missing).
QPixmap DefaultPicture(const QSize& Size)
{
    QPixmap pm(Size);
    pm.fill(StartupColor);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Integer fractions of the size: for 477 by 196 the body starts at 59, 39 and measures 357 by
    // 117, and the dark rectangle inside it comes to 163 by 85.
    const QRect body(Size.width() / 8, Size.height() / 5, Size.width() * 3 / 4, Size.height() * 3 / 5);
    p.setPen(QPen(QColor(90, 90, 90), 2));
    p.setBrush(QColor(215, 215, 210));
    p.drawRoundedRect(body, 8, 8);
    p.setBrush(QColor(40, 60, 90));
    p.drawRect(body.adjusted(16, 16, -body.width() / 2, -16));
    return pm;
}

}  // namespace

QLabel* TKQ6350Startup::MakeLabel(const QString& Name, int X, int Y, int W, int H)
{
    auto* l = new QLabel(this);
    l->setObjectName(Name);
    l->setGeometry(X, Y, W, H);
    return l;
}

TKQ6350Startup::TKQ6350Startup(TKQGlobal& Global, std::function<QString()> Lan2IOVersion, double WatchdogScale)
    : TForm(nullptr, nullptr), FGlobal(Global), FLan2IOVersion(std::move(Lan2IOVersion))
{
    SetName(QStringLiteral("KQ6350Startup"));
    setObjectName(QStringLiteral("KQ6350Startup"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setModal(false);
    setFixedSize(497, 379);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, StartupColor);
    setPalette(pal);
    setAutoFillBackground(true);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setGeometry(8, 8, 481, 200);
    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(2, 2, 477, 196);
    Image1->setScaledContents(true);
    Image1->setPixmap(DefaultPicture(Image1->size()));

    // A child of the window, not of Panel1, and made after it, so the name lies on top of the
    // picture it overlaps.
    lbModel = MakeLabel(QStringLiteral("lbModel"), 24, 60, 440, 80);
    QFont big = lbModel->font();
    big.setPointSize(36);
    big.setBold(true);
    lbModel->setFont(big);
    lbModel->setAlignment(Qt::AlignCenter);

    lbOptions = MakeLabel(QStringLiteral("lbOptions"), 16, 216, 120, 18);
    QFont bold = lbOptions->font();
    bold.setBold(true);
    lbOptions->setFont(bold);
    lbAmp = MakeLabel(QStringLiteral("lbAmp"), 16, 236, 200, 54);
    lbAmp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbLan2IO = MakeLabel(QStringLiteral("lbLan2IO"), 16, 292, 200, 18);

    Label2 = MakeLabel(QStringLiteral("Label2"), 236, 216, 130, 18);
    Label2->setText(QStringLiteral("Software Version"));
    lbSWVersion = MakeLabel(QStringLiteral("lbSWVersion"), 370, 216, 120, 18);
    lbFileDate = MakeLabel(QStringLiteral("lbFileDate"), 236, 234, 253, 18);
    lbFileDate->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label3 = MakeLabel(QStringLiteral("Label3"), 236, 256, 130, 18);
    Label3->setText(QStringLiteral("Last calibration"));
    lbCalibrationDate = MakeLabel(QStringLiteral("lbCalibrationDate"), 370, 256, 120, 18);
    Label4 = MakeLabel(QStringLiteral("Label4"), 236, 276, 130, 18);
    Label4->setText(QStringLiteral("Instrument Serial No."));
    lbSerialNo = MakeLabel(QStringLiteral("lbSerialNo"), 370, 276, 120, 18);
    for (QLabel* l : {lbSWVersion, lbCalibrationDate, lbSerialNo})
        l->setFont(bold);
    lbStatusInfo = MakeLabel(QStringLiteral("lbStatusInfo"), 16, 350, 300, 20);
    lbStatusInfo->setText(QStringLiteral("Initialize System .. "));

    // The buttons share one row and two places: bnOK (389 to 485) overlaps bnFileManager (365 to
    // 489), and bnHelp (284 to 380) overlaps bnQuickStart (236 to 360). Showing one pair therefore
    // calls for hiding the other.
    auto button = [this](const QString& Name, const QString& Caption, int X, int W) {
        auto* b = new TPanelButton(this, this);
        b->SetName(Name);
        b->setObjectName(Name);
        SetupStates(b, {QStringLiteral("\"%1\",-1").arg(Caption)}, 0, 0, 0);
        b->setGeometry(X, 318, W, 50);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    bnOK = button(QStringLiteral("bnOK"), QStringLiteral("OK"), 389, 96);
    bnOK->OnClick = [this](TComponent*) { bnOKClick(); };
    bnHelp = button(QStringLiteral("bnHelp"), QStringLiteral("Help"), 284, 96);
    bnQuickStart = button(QStringLiteral("bnQuickStart"), QStringLiteral("Quick Measurement"), 236, 124);
    bnQuickStart->OnClick = [this](TComponent*) { bnQuickStartClick(); };
    bnFileManager = button(QStringLiteral("bnFileManager"), QStringLiteral("File Manager"), 365, 124);
    bnFileManager->OnClick = [this](TComponent*) { bnFileManagerClick(); };

    LangComponent1 = new TLangComponent(this, this);
    LangComponent1->setObjectName(QStringLiteral("LangComponent1"));
    if (FGlobal.LM)
        LangComponent1->SetLanManager(FGlobal.LM);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    FHandle = AllocateHWnd(this, [this](TMessage& m) { WndProc(m); });

    // FormCreate
    bnOK->hide();
    bnHelp->hide();
    bnQuickStart->hide();
    bnFileManager->hide();
    // Must come before SetModelInfo, which shows the name again for a model without a picture
    // file; hidden afterwards, it would stay out of sight until the next SetModelInfo.
    lbModel->hide();
    SetModelInfo();
    lbSWVersion->setText(FGlobal.SWVersion);
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    const QLocale loc;
    lbFileDate->setText(loc.toString(exe.lastModified().date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                        loc.toString(exe.lastModified().time(), QLocale::LongFormat));
    const int interval = FGlobal.Simulation ? 5000 : 15000;
    // The scale multiplies the 5 or 15 seconds, so 0.5 turns 15000 into 7500 ms. A scale of 0
    // still gives 1 ms, since a zero-interval QTimer would fire on every pass of the event loop.
    // The timer repeats until it is stopped.
    Timer1->setInterval(std::max(1, int(interval * WatchdogScale)));
    Timer1->start();

    // Centred on the screen.
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

TKQ6350Startup::~TKQ6350Startup()
{
    if (KQ6350Startup == this)
        KQ6350Startup = nullptr;
    // The bus drops the handle before it is freed, so that it does not go on posting to a dead
    // one.
    if (TWinMsgList* bus = FGlobal.WinMsgList.load())
        bus->UnRegisterHWND(FHandle);
    DeallocateHWnd(FHandle);
}

void TKQ6350Startup::showEvent(QShowEvent* e)
{
    TForm::showEvent(e);
    // Runs on each showing and not in the constructor, so model name, serial number and
    // calibration date are read as they stand then.
    FormShow();
}

void TKQ6350Startup::paintEvent(QPaintEvent* e)
{
    TForm::paintEvent(e);
    // The raised frame of the borderless window.
    QPainter p(this);
    p.setPen(QColor(255, 255, 255));
    p.drawLine(0, 0, width() - 1, 0);
    p.drawLine(0, 0, 0, height() - 1);
    p.setPen(QColor(128, 128, 128));
    p.drawLine(width() - 1, 0, width() - 1, height() - 1);
    p.drawLine(0, height() - 1, width() - 1, height() - 1);
}

void TKQ6350Startup::FormShow()
{
    SetCaption(KQModelName + QStringLiteral(" Startup"));
    lbModel->setText(FGlobal.KQModelStr);
    lbSerialNo->setText(FGlobal.Settings.SerialNr);
    lbCalibrationDate->setText(FGlobal.Settings.LastCalibrationDate);
}

void TKQ6350Startup::SetModelInfo()
{
    lbOptions->setText(KQModelName + QStringLiteral(" -"));
    lbLan2IO->setText(Lan2IOLabel(FLan2IOVersion ? FLan2IOVersion() : QString()));
    const QString picture = ModelPicturePath(ProgramFolder, FGlobal.KQModel);
    if (!picture.isEmpty()) {
        // A file that cannot be loaded leaves the picture shown so far, at first the drawn
        // default.
        QPixmap pm(picture);
        if (!pm.isNull())
            Image1->setPixmap(pm);
    }
    if (ModelPictureFile(FGlobal.KQModel).isEmpty())
        lbModel->show();
    lbAmp->setText(MeasDevice ? DeviceIdLines(MeasDevice->DeviceId()) : QString());
}

void TKQ6350Startup::ShowDeviceInfo(bool StopTimer)
{
    FormShow();
    SetModelInfo();
    if (StopTimer)
        Timer1->stop();
}

int TKQ6350Startup::ShowAbout()
{
    // Hidden first because Qt applies a new window modality only when the window is shown again.
    hide();
    bnOK->show();
    bnHelp->hide();
    bnQuickStart->hide();
    bnFileManager->hide();
    lbStatusInfo->setText(QString());
    setWindowModality(Qt::ApplicationModal);
    const int r = ShowModal();
    setWindowModality(Qt::NonModal);
    return r;
}

void TKQ6350Startup::bnOKClick()
{
    SetModalResult(mrOk);
    close();
}

void TKQ6350Startup::ShowMainForm()
{
    if (!MainForm)
        return;
    // Clears only the minimized flag, so a maximized window comes back maximized.
    MainForm->setWindowState(MainForm->windowState() & ~Qt::WindowMinimized);
    MainForm->show();
}

void TKQ6350Startup::bnQuickStartClick()
{
    PostMessage(FHandle, WM_CLOSE, 0, 0);
    ShowMainForm();
}

void TKQ6350Startup::bnFileManagerClick()
{
    // Queued ahead of the file manager, so that the start screen can close while that modal dialog
    // runs its event loop.
    PostMessage(FHandle, WM_CLOSE, 0, 0);
    if (FileManagerStartup)
        FileManagerStartup();
    ShowMainForm();
}

void TKQ6350Startup::LoadLastFile()
{
    PostMessage(FHandle, WM_CLOSE, 0, 0);
    if (FileManagerLoadLast)
        FileManagerLoadLast();
    ShowMainForm();
}

void TKQ6350Startup::Timer1Timer()
{
    if (MainForm) {
        const bool connected = MeasDevice && MeasDevice->IsConnected();
        bool show = false;
        // A tick shows the main window in three cases: real operation without a connection, a
        // window that is still hidden, or a connected unit with calibration and warm-up both
        // finished. An empty WarmupFinished hook counts as not finished.
        if (!FGlobal.Simulation && !connected)
            show = true;
        else if (MainForm->isHidden())
            show = true;
        else
            show = connected && MeasDevice->CalibrationDone() && WarmupFinished && WarmupFinished();
        if (show)
            ShowMainForm();
    }
    // Simulation ends its start-up here, about 5 seconds in at scale 1. A post that
    // WMStartupFinished turns down because the warm-up dialog is visible is repeated on the next
    // tick, as the timer is still running.
    if (FGlobal.Simulation)
        if (TWinMsgList* bus = FGlobal.WinMsgList.load())
            bus->PostNotifyAll(wm_StartupFinished, 0, 0);
}

void TKQ6350Startup::WMStartupFinished()
{
    // An early return leaves FirstStartup and the timer as they are, so a message refused because
    // of a visible warm-up can still be followed by one that counts.
    if ((WarmupVisible && WarmupVisible()) || !FirstStartup)
        return;
    // Serial number, calibration date and model fields as now known; the
    // watchdog ends.
    ShowDeviceInfo(true);
    // The main window first, so that the program never has no window.
    ShowMainForm();
    close();
    // RunWarmup may hold this function in a modal dialog. FirstStartup is still true then, so
    // further finishing messages are kept out by WarmupVisible alone.
    if (!FGlobal.IsTavin() && !FGlobal.Simulation && RunWarmup)
        RunWarmup();
    FirstStartup = false;
    switch (FGlobal.Settings.StartupMode) {
    case smSelect:
        bnQuickStart->show();
        bnFileManager->show();
        bnHelp->hide();
        break;
    case smQuick:
        bnQuickStartClick();
        break;
    case smLoadFile:
        bnFileManagerClick();
        break;
    case smLoadLast:
        LoadLastFile();
        break;
    default:
        break;
    }
    if (OnStartFinished)
        OnStartFinished();
}

void TKQ6350Startup::WndProc(TMessage& Msg)
{
    switch (Msg.Msg) {
    case wm_StartupFinished:
        WMStartupFinished();
        break;
    case wm_StartUpMsg:
        lbStatusInfo->setText(Msg.HasText ? Msg.Text : FGlobal.StartupMessage());
        lbStatusInfo->repaint();
        // Start-up work can keep the main thread from its event loop, so pending events are run
        // here to keep the window alive. Handlers, this one included, can thereby run again before
        // the call returns.
        QCoreApplication::processEvents();
        break;
    case wm_StatusChanged:
        SetModelInfo();
        break;
    case wm_SettingsChanged:
        // The end of the device-settings transfer: serial number and
        // calibration date are known; the watchdog goes on.
        if (Msg.WParam == 6 && Msg.LParam == 5)
            ShowDeviceInfo(false);
        break;
    case WM_CLOSE:
        close();
        break;
    default:
        break;
    }
}
