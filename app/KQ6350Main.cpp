/*
 * Builds and runs the main window: title bar, alarm line, six function keys and the tabbed pages,
 * all steering one analyzer object. State is gathered from the globals and the analyzer into plain
 * input records, functions outside the class compute keys, alarms and title from them, and the
 * window applies the results. A click or key press reaches a handler, which commands the analyzer
 * and then refreshes the keys. The service flag in the globals and the selected page have to
 * agree, so mode and page are changed together. The components must exist before the settings are
 * loaded and before their handles go on the bus.
 */
#include "app/KQ6350Main.h"

#include "app/KQ6350HeatSetups.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350MegaOhmFrame.h"
#include "app/KQ6350Sequence.h"
#include "app/KQ6350SetupFrame.h"
#include "app/KQHeatingSelector.h"
#include "app/core/KQ6350Globals.h"
#include "app/core/KQSeqFunctions.h"
#include "controls/gui/Gradients.h"
#include "controls/gui/PanelButton.h"
#include "core/ControlGlobals.h"
#include "core/KQConsts.h"
#include "core/LangManager.h"
#include "core/LogFile.h"
#include "core/WinMsgList.h"
#include "core/WinTools.h"
#include "core/gui/LangComponent.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMeasValues.h"
#include "engine/KQMessages.h"
#include "engine/KQValueFormat.h"
#include "engine/KQVersion.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/gui/Canvas.h"
#include "platform/gui/GuiDialogs.h"
#include "sequences/HVOwner.h"
#include "service/KQ1394InfoFrames.h"
#include "service/KQCalibration.h"
#include "service/KQControlFrame.h"
#include "service/KQVoltageSelectors.h"
#include "views/KQLogFrame.h"
#include "views/KQMeasDataFrame.h"
#include "views/KQMeasListEngine.h"
#include "views/KQMeasLists.h"
#include "views/KQScopeTabFrame.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>
#include <optional>
#include <jpeglib.h>

namespace {

// Section shared by LoadSettings and StoreSettings; with another name the stored page and tool bar
// state would no longer be found and the defaults would apply.
const QString SMain = QStringLiteral("KQMain");
// The status round runs once at a time in the whole process.
bool InDoUpdate = false;

}  // namespace

// ---- JPEG ------------------------------------------------------------------------------

bool SaveJpeg(const QImage& Image, const QString& FileName, int Quality)
{
    // Tested before the file is opened, because opening with "wb" would already have emptied an
    // existing file of that name.
    if (Image.isNull())
        return false;
    // Gives three bytes per pixel in the order red, green, blue, which is what input_components 3
    // and JCS_RGB promise libjpeg below. Any other pixel format would be read with wrong colours
    // or a wrong row length.
    const QImage rgb = Image.convertToFormat(QImage::Format_RGB888);
    FILE* f = std::fopen(QFile::encodeName(FileName).constData(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before jpeg_create_compress, since creating the object
    // can already report an error. It lives on the stack beside c and so lasts as long as the
    // compressor does.
    c.err = jpeg_std_error(&err);
    // libjpeg's default error exit ends the process; a write error of stdio is
    // seen by fclose below instead.
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(rgb.width());
    c.image_height = JDIMENSION(rgb.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space and so come after it; the quality comes after
    // the defaults, which would otherwise overwrite it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, Quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, so a picture 768 rows high is passed as
    // rows 0 to 767. Each row is fetched through constScanLine because QImage pads rows to a
    // multiple of four bytes: 5 pixels take 15 bytes but the next row starts after 16. The cast is
    // needed since libjpeg's row type is not const.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The error flag has to be read while the file is still open. In the return below fclose
    // stands left of the &&, so the file is closed even when ok is already false, and a failure
    // while flushing the last bytes counts too.
    const bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
}

// ---- construction --------------------------------------------------------------------

TKQ6350MainForm::TKQ6350MainForm(TKQGlobal& Global, TKQMainAnalyzer& Analyzer, QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::FramelessWindowHint), TComponent(nullptr), FGlobal(Global),
      FAnalyzer(Analyzer)
{
    SetName(QStringLiteral("KQ6350MainForm"));
    setObjectName(QStringLiteral("KQ6350MainForm"));
    setProperty("IsForm", true);
    resize(KQMainDesignWidth, KQMainDesignHeight);
    // The handle comes before the components, because CreateComponents passes it to the scope as
    // the window for its change notices.
    FHandle = AllocateHWnd(this, [this](TMessage& m) { WndProc(m); });
    CreateComponents();

    // 1. FormCreate
    StartupFinished = false;
    ProgressBarWithText1->setValue(0);
    ProgressBarWithText1->setMaximum(10);
    if (FGlobal.RunOnTouchScreen())
        ShowTaskbar(false);
    // 2. Setup first, then the service page that service mode remembers.
    pcMainPageControl->setCurrentIndex(mpSetup);
    // The page selected here is also the fallback of LoadSettings, which starts from the active
    // page and keeps it when the settings file loads but holds no ActivePageIndex. The user mode
    // test there still applies to it.
    pcMainPageControl->setCurrentIndex(mp1394Info);
    ToolBar = false;
    // 3.
    LoadSettings();
    pcMainPageControlChange();
    DoUpdate();
    SetTitleBar();
    SetFunctionKeys();
    esTitleBar->SetCaption(windowTitle());
    // 4./5. The start screen's place and the bus.
    RegisterOnBus();
    // 6.
    pcMainPageControlChange();
    // 7.
    if (TWinMsgList* bus = FGlobal.WinMsgList.load())
        bus->SendNotifyAll(wm_AllWindowCreated, 0, 0);
    // 9.
    FGlobal.SettingsChanged(true, lpObjCreateDestroy);
    if (TWinMsgList* bus = FGlobal.WinMsgList.load())
        bus->PostNotifyAll(wm_StatusChanged, 0, lpObjCreateDestroy);
    // 10.
    F3KeyStarted = 0;
    // Installed on the application, not on the window, so that the function keys are also seen
    // while another window of the program has the keyboard; eventFilter decides which of them may
    // act there.
    qApp->installEventFilter(this);
}

TKQ6350MainForm::~TKQ6350MainForm()
{
    // Taken off first, so that no key or mouse event is handled through members that the lines
    // below are about to free.
    qApp->removeEventFilter(this);
    // An open box nobody asked for goes unanswered with the window.
    CloseUnaskedBoxes();
    delete MsgDlg.data();
    // The selector was created without a parent, so nothing else deletes it with the window.
    delete VoltageSelector;
    VoltageSelector = nullptr;
    // Every view writes its part into the document; the window's settings
    // are kept; the bus is emptied.
    if (TWinMsgList* bus = FGlobal.WinMsgList.load()) {
        // The pages are still alive here: as children they are deleted by the base classes after
        // this body. The round has to come before UnRegisterAll, after which no view would receive
        // it.
        bus->SendNotifyAll(wm_KQDocWrite, 0, 0);
        StoreSettings();
        bus->UnRegisterAll();
    }
    DeallocateHWnd(FHandle);
}

// Called once from the constructor. The order inside matters: the setup frame comes before the
// manual and DC pages, which get a function reading its fields, and the page change is connected
// only after the frames its handler uses exist.
void TKQ6350MainForm::CreateComponents()
{
    esTitleBar = new TExtStaticText(this, this);
    esTitleBar->SetName(QStringLiteral("esTitleBar"));
    esTitleBar->setObjectName(QStringLiteral("esTitleBar"));
    esTitleBar->SetCenterText(false);
    esTitleBar->XPos = 8;
    esTitleBar->YPos = 7;
    QFont tf = esTitleBar->font();
    tf.setBold(true);
    tf.setPointSize(11);
    esTitleBar->setFont(tf);
    esTitleBar->OnMouseDown = [this](TComponent*, Qt::MouseButton Button, Qt::KeyboardModifiers, int X, int Y) {
        TitleMouseDown(X, Y, Button);
    };
    esTitleBar->installEventFilter(this);

    esAlarms = new TExtStaticText(this, this);
    esAlarms->SetName(QStringLiteral("esAlarms"));
    esAlarms->setObjectName(QStringLiteral("esAlarms"));
    esAlarms->SetGradStart(RGBColor(255, 255, 160));
    esAlarms->SetGradMid(RGBColor(255, 255, 0));
    esAlarms->SetGradEnd(RGBColor(230, 200, 0));
    esAlarms->FontColor = RGBColor(192, 0, 0);
    esAlarms->SetFrameWidth(1);
    QFont af = esAlarms->font();
    af.setBold(true);
    esAlarms->setFont(af);
    esAlarms->OnClick = [this](TComponent*) { esAlarmsClick(); };
    esAlarms->hide();

    auto smallButton = [this](const QString& Name, const QString& Caption) {
        auto* b = new TPanelButton(this, this);
        b->SetName(Name);
        b->setObjectName(Name);
        SetupStates(b, {QStringLiteral("\"%1\",-1").arg(Caption)}, 0, 0, 0);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    bnScreenShot = smallButton(QStringLiteral("bnScreenShot"), QStringLiteral("▣"));
    bnScreenShot->SetHint(QStringLiteral("Screenshot"));
    bnScreenShot->OnClick = [this](TComponent*) { bnScreenShotClick(); };
    bnHelp = smallButton(QStringLiteral("bnHelp"), QStringLiteral("?"));
    bnHelp->OnClick = [this](TComponent*) { bnHelpClick(); };
    bnMinimize = smallButton(QStringLiteral("bnMinimize"), QStringLiteral("_"));
    bnMinimize->OnClick = [this](TComponent*) { bnMinimizeClick(); };
    bnClose = smallButton(QStringLiteral("bnClose"), QStringLiteral("X"));
    SetupStates(bnClose, CloseButtonCaptionItems(), 0, 2, 0);
    bnClose->SetPopup(true);
    bnClose->PopupStateMin = 1;
    bnClose->PopupStateMax = 2;
    bnClose->SetPopupWidth(150);
    // State 0 is the button's resting face, so a click that leaves it there does nothing; only the
    // two popup entries, states 1 and 2, go on to bnCloseClick.
    bnClose->OnClick = [this](TComponent*) {
        if (bnClose->State() >= 1)
            bnCloseClick();
    };

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // Names and key numbers count from 1, the array from 0: the button "bnF5" is bnF[4]. ClickKey
    // and ArrangeControls convert with the same minus one.
    for (int i = 0; i < 6; ++i) {
        auto* b = new TPanelButton(this, Panel1);
        const QString name = QStringLiteral("bnF%1").arg(i + 1);
        b->SetName(name);
        b->setObjectName(name);
        b->WordWrap = true;
        b->SetLayout(blGlyphTop);
        QFont kf = b->font();
        kf.setBold(true);
        b->setFont(kf);
        // A click on a key leaves the keyboard focus in the field being edited, so its entry may
        // not have been taken yet. That is why switching on goes through PageEntriesTaken first.
        b->setFocusPolicy(Qt::NoFocus);
        SetupStates(b, FunctionKeyCaptionItems(i + 1), 0, 0, 0);
        bnF[size_t(i)] = b;
    }
    bnF[0]->OnClick = [this](TComponent*) { bnF1Click(); };
    bnF[1]->OnClick = [this](TComponent*) { bnF2Click(); };
    bnF[2]->OnClick = [this](TComponent*) { bnF3Click(); };
    bnF[3]->OnClick = [this](TComponent*) { bnF4Click(); };
    bnF[4]->OnClick = [this](TComponent*) { bnF5Click(); };
    bnF[5]->OnClick = [this](TComponent*) { bnF6Click(); };
    bnF[4]->SetPopupWidth(160);
    // A press of F3 counts as long once it is held 500 ms.
    bnF[2]->OnMouseDown = [this](TComponent*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        // The field holds the moment from which the press counts as long, not the moment of the
        // press; bnF3Click compares the clock with it.
        F3KeyStarted = TickCount() + 500;
    };

    KQMeasDataFrame1 = new TKQMeasDataFrame(this, this);
    KQMeasDataFrame1->SetName(QStringLiteral("KQMeasDataFrame1"));
    KQMeasDataFrame1->setObjectName(QStringLiteral("KQMeasDataFrame1"));
    KQMeasDataFrame1->VisibleDispCount = 4;
    KQMeasDataFrame1->hide();

    pcMainPageControl = new TKQMainPageControl(this);
    pcMainPageControl->setObjectName(QStringLiteral("pcMainPageControl"));
    // The pages keep the face colour while the window takes the title's.
    QPalette pagePal = pcMainPageControl->palette();
    pagePal.setColor(QPalette::Window, ToQColor(clBtnFace));
    pcMainPageControl->setPalette(pagePal);
    pcMainPageControl->setAutoFillBackground(true);
    // The order has to match the mp constants: the same index p selects the name, the caption, the
    // tab and the entry in Pages, and the frames below are placed through Pages[mpSetup],
    // Pages[mpManual] and so on.
    static const char* PageNames[KQMainPageCount] = {"tbSetup",    "tbKQManual", "tbMegaOhm",     "tbSequence",
                                                     "tb1394Info", "tbScope",    "tbCalibration", "tbDataHistory"};
    const QStringList captions = KQMainPageCaptions();
    for (int p = 0; p < KQMainPageCount; ++p) {
        auto* page = new QWidget;
        page->setObjectName(QString::fromLatin1(PageNames[p]));
        page->setAutoFillBackground(true);
        auto* l = new QVBoxLayout(page);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        Pages[size_t(p)] = page;
        pcMainPageControl->addTab(page, captions[p]);
    }
    // The setup page with the heating setup and the test-cell frame.
    KQ6350SetupFrame1 = new TKQ6350SetupFrame(this, Pages[mpSetup]);
    Pages[mpSetup]->layout()->addWidget(KQ6350SetupFrame1);
    // Second pointers to frames that the setup frame holds, kept here so that the bus registration
    // and the heating strips can reach them directly.
    KQ6350HeatSetup1 = KQ6350SetupFrame1->KQ6350HeatSetup1;
    KQ6350CellFrame1 = KQ6350SetupFrame1->KQ6350CellFrame1;
    KQ6350ManualFrame1 = new TKQ6350ManualFrame(this, Pages[mpManual]);
    KQ6350ManualFrame1->setObjectName(QStringLiteral("KQ6350ManualFrame1"));
    // The pages' lists announce and save every edit of their rows on the
    // bus; the engine shows none of the entries a page hid.
    KQ6350ManualFrame1->ML->SetEngine(std::make_unique<TKQGlobalMeasListEngine>(FGlobal));
    Pages[mpManual]->layout()->addWidget(KQ6350ManualFrame1);
    ManualMeasDataFrame = KQ6350ManualFrame1->KQMeasDataFrame1;
    ManualMeasDataFrame->setObjectName(QStringLiteral("KQMeasDataFrame1"));
    ManualMeasDataFrame->VisibleDispCount = 4;
    // The heating strips show the set temperatures as the heating setup's fields do.
    const auto refTempText = [s = KQ6350HeatSetup1](THeatings h) { return s->RefTempText(h); };
    KQ6350ManualFrame1->KQ6350HeatFrame1->Seams.RefTempText = refTempText;
    KQ6350MegaOhmFrame1 = new TKQ6350MegaOhmFrame(this, Pages[mpMegaOhm]);
    KQ6350MegaOhmFrame1->setObjectName(QStringLiteral("KQ6350MegaOhmFrame1"));
    KQ6350MegaOhmFrame1->ML->SetEngine(std::make_unique<TKQGlobalMeasListEngine>(FGlobal));
    Pages[mpMegaOhm]->layout()->addWidget(KQ6350MegaOhmFrame1);
    KQ6350MegaOhmFrame1->KQ6350HeatFrame1->Seams.RefTempText = refTempText;
    KQ6350SequenceFrame1 = new TKQ6350SequenceFrame(this, Pages[mpSequence]);
    Pages[mpSequence]->layout()->addWidget(KQ6350SequenceFrame1);
    ConnectSequencePage();
    KQ1394InfoFrame1 = new TKQ1394InfoFrame(FGlobal, this, Pages[mp1394Info]);
    Pages[mp1394Info]->layout()->addWidget(KQ1394InfoFrame1);
    KQScopeTabFrame1 = new TKQScopeTabFrame(this, Pages[mpScope]);
    KQScopeTabFrame1->SetName(QStringLiteral("KQScopeTabFrame1"));
    KQScopeTabFrame1->setObjectName(QStringLiteral("KQScopeTabFrame1"));
    Pages[mpScope]->layout()->addWidget(KQScopeTabFrame1);
    KQScopeTabFrame1->pnDummy1->hide();  // the measured values have their own band above the pages
    KQScopeFrame1 = KQScopeTabFrame1->KQScopeFrame1;
    KQScopeFrame1->frScope->MsgWindow = FHandle;  // its change notices come here
    ControlFrame1 = new TControlFrame(FGlobal, this);
    KQScopeTabFrame1->SetControlFrame(ControlFrame1);
    KQCalibFrame1 = new TKQCalibFrame(FGlobal, this, Pages[mpCalibration]);
    Pages[mpCalibration]->layout()->addWidget(KQCalibFrame1);
    KQLogFrame1 = new TKQLogFrame(this, Pages[mpDataHistory]);
    KQLogFrame1->SetName(QStringLiteral("KQLogFrame1"));
    KQLogFrame1->setObjectName(QStringLiteral("KQLogFrame1"));
    Pages[mpDataHistory]->layout()->addWidget(KQLogFrame1);
    StartScreen = new TKQFrameSlot(QStringLiteral("KQ6350Startup"), QString(), this);
    StartScreen->hide();
    // Connected after all tabs were added, so the change that the first addTab causes reaches
    // nobody; the handler uses the calibration and control frames, which did not exist then.
    // FPageChangeDetached mutes it while SetFunctionKeys or an Alt digit changes tabs.
    connect(pcMainPageControl, &QTabWidget::currentChanged, this, [this](int) {
        if (!FPageChangeDetached)
            pcMainPageControlChange();
    });

    ProgressBarWithText1 = new QProgressBar(this);
    ProgressBarWithText1->setObjectName(QStringLiteral("ProgressBarWithText1"));
    ProgressBarWithText1->setTextVisible(true);
    ProgressBarWithText1->hide();

    LangComponent1 = new TLangComponent(this, this);
    LangComponent1->setObjectName(QStringLiteral("LangComponent1"));
    LangComponent1->OnLanguageChanged = [this](TLangComponent*) { LangComponent1LanguageChanged(); };
    if (FGlobal.LM)
        LangComponent1->SetLanManager(FGlobal.LM);
    // Comes last because it places every control made above, the progress bar included.
    ArrangeControls(false);
}

// Registers the windows in the order of the list, the main window first. Without a bus it returns
// at once, and then no voltage selector is created here either.
void TKQ6350MainForm::RegisterOnBus()
{
    TWinMsgList* bus = FGlobal.WinMsgList.load();
    if (!bus)
        return;
    const HWND order[] = {FHandle,
                          KQCalibFrame1->Handle(),
                          KQ1394InfoFrame1->Handle(),
                          KQ6350SequenceFrame1->Handle(),
                          KQMeasDataFrame1->Handle(),
                          ManualMeasDataFrame->Handle(),
                          KQ6350ManualFrame1->Handle(),
                          KQ6350SetupFrame1->Handle(),
                          KQ6350HeatSetup1->Handle(),
                          KQ6350MegaOhmFrame1->Handle(),
                          StartScreen->Handle(),
                          KQLogFrame1->Handle(),
                          KQScopeFrame1->Handle(),
                          ControlFrame1->Handle()};
    for (HWND h : order) {
        // A window already on the bus is skipped, so that it is neither registered twice nor
        // recorded twice in FRegistered.
        if (bus->IndexOf(h) < 0) {
            bus->RegisterHWND(h);
            FRegistered.push_back(h);
        }
    }
    // The voltage selector registers itself when it is created.
    CreateVoltageSelector();
    // When the stored tool bar setting was on, LoadSettings has already created the selector.
    // CreateVoltageSelector then returns at once and only the handle is recorded here.
    FRegistered.push_back(VoltageSelector->Handle());
}

// Creates the selector hidden, or does nothing when there is one. Its functions ask the analyzer
// at the moment they are called, so the selector keeps no copy of the voltage state that could
// grow old.
void TKQ6350MainForm::CreateVoltageSelector()
{
    if (VoltageSelector)
        return;
    VoltageSelector = new TKQVoltageSelector(FGlobal);
    TKQVoltageSelectorSeams& s = VoltageSelector->Seams;
    s.IsHVOn = [this] { return FAnalyzer.HVSourceOn(); };
    s.SwitchHV = [this](bool On) {
        // Takes the same path as F1 in service mode, so a voltage asked for in the selector meets
        // the same checks on DC tests, sequences, entries and refusals.
        ServiceSwitchHV(On);
        SetFunctionKeys();
    };
    s.HVOnBlocked = [this] { return IsHVOwned() || FAnalyzer.AnySequenceRuns() || FAnalyzer.DCTestRuns(); };
}

// Showing reuses an existing selector and brings it to the front; hiding destroys it, so the
// pointer also tells whether one exists and a later show makes a new one. The analyzer is told in
// both cases.
void TKQ6350MainForm::ShowVoltageSelector(bool Show)
{
    if (Show) {
        CreateVoltageSelector();
        VoltageSelector->show();
        VoltageSelector->raise();
    } else if (VoltageSelector) {
        // Hiding it frees it; its close switches off a voltage it switched on.
        VoltageSelector->close();
        delete VoltageSelector;
        VoltageSelector = nullptr;
    }
    FAnalyzer.ShowVoltageSelector(Show);
}


TKQ6350MainForm* CreateKQ6350MainForm(TKQGlobal& Global, TKQMainAnalyzer& Analyzer)
{
    return new TKQ6350MainForm(Global, Analyzer);
}

// ---- settings ----------------------------------------------------------------------------

void TKQ6350MainForm::LoadSettings()
{
    int page = ActivePage();
    bool toolBar = false;
    {
        // The lock covers only the reading of the file. Showing the selector, changing mode and
        // page and loading the remote settings all run after it is released.
        std::lock_guard<std::recursive_mutex> g(FGlobal.SettingsFile.Lock());
        TIniFile ini;
        ini.SetFileName(KQWinCFGFileName);
        if (!KQWinCFGFileName.isEmpty() && ini.Load()) {
            page = ini.ReadInteger(SMain, QStringLiteral("ActivePageIndex"), page);
            toolBar = ini.ReadInteger(SMain, QStringLiteral("ToolBar"), 0) != 0;
        } else {
            // A missing or unreadable file gives -1, which the range test below turns into the
            // setup page.
            page = -1;
        }
    }
    ToolBar = toolBar;
    if (ToolBar)
        ShowVoltageSelector(true);
    // The window always starts outside service mode, whatever "InServiceMenu"
    // says; a normal user never on a service page.
    if (page < 0 || page >= KQMainPageCount || (FGlobal.UserMode == usrNormal && IsServicePage(page)))
        page = mpSetup;
    // An expert's stored service page opens with its own mode, so that the
    // page shown and the keys agree.
    SetServiceMode(IsServicePage(page));
    // When the wanted page is already the current one, Qt reports no change and the page handler
    // does not run; the constructor therefore calls pcMainPageControlChange itself afterwards.
    SelectPage(page);
    FAnalyzer.LoadRemoteSettings();
}

void TKQ6350MainForm::StoreSettings()
{
    std::lock_guard<std::recursive_mutex> g(FGlobal.SettingsFile.Lock());
    // Without a settings file name nothing is stored at all, the scope's and the remote settings
    // included, since they follow below.
    if (KQWinCFGFileName.isEmpty())
        return;
    TIniFile ini(KQWinCFGFileName);
    ini.WriteInteger(SMain, QStringLiteral("ActivePageIndex"), ActivePage());
    ini.WriteBool(SMain, QStringLiteral("InServiceMenu"), FGlobal.InService);
    ini.WriteInteger(SMain, QStringLiteral("ToolBar"), ToolBar ? 1 : 0);
    ini.UpdateFile();
    KQScopeFrame1->StoreSettings();
    FAnalyzer.StoreRemoteSettings();
}

// ---- pages and keys -------------------------------------------------------------------------

int TKQ6350MainForm::ActivePage() const
{
    return pcMainPageControl->currentIndex();
}

void TKQ6350MainForm::SelectPage(int Page)
{
    // An index outside the pages leaves the selection as it is.
    if (Page < 0 || Page >= KQMainPageCount)
        return;
    // The new page's tab is shown before it is selected, the tabs of the
    // other mode are hidden after (SetFunctionKeys).
    pcMainPageControl->setTabVisible(Page, true);
    pcMainPageControl->setCurrentIndex(Page);
}

// Sets the flag only; the tabs and keys follow with SetFunctionKeys, and the caller has to bring a
// fitting page, or pcMainPageControlChange will switch the mode back off.
void TKQ6350MainForm::SetServiceMode(bool On)
{
    // Has to be worked out before InService is overwritten. Only a real step out of service mode
    // releases the hold: a call with false in normal mode leaves a hold that the operator set
    // there untouched.
    const bool leaving = FGlobal.InService && !On;
    FGlobal.InService = On;
    // The service mode's hold goes with it: what it held is never recorded
    // as measured on the pages of the normal mode.
    if (leaving)
        FGlobal.SetIsMeasuringStopped(false);
}

// The common end of every page or mode change: it brings the mode into line with the page, then
// the tab highlight, the layout and the keys. It may run twice for one change, once by Qt's signal
// and once called directly, so its steps must bear repeating.
void TKQ6350MainForm::pcMainPageControlChange()
{
    // A page of the normal mode shown (a page message, a run's page, the
    // tab of a page a run selected) is the normal mode.
    if (FGlobal.InService && !IsServicePage(ActivePage()))
        SetServiceMode(false);
    // Out of service mode no calibration run goes on.
    if (!FGlobal.InService) {
        // Reached on every page change in normal mode, not just when service mode is left, so both
        // methods have to accept calls with nothing to stop.
        KQCalibFrame1->ServiceModeLeft();
        ControlFrame1->ServiceModeLeft();
    }
    // An inactive window highlights no tab, which -1 stands for.
    pcMainPageControl->Tabs()->Highlighted = isActiveWindow() ? ActivePage() : -1;
    pcMainPageControl->Tabs()->update();
    ArrangeControls(false);
    SetFunctionKeys();
}

// Takes one picture of everything the keys depend on. PageEntriesTaken compares the keys of two
// such pictures, so a new condition for a key belongs in here and not in the place that applies
// the result.
TKQMainKeyInputs TKQ6350MainForm::KeyInputs() const
{
    TKQMainKeyInputs in;
    in.Page = ActivePage();
    in.InService = FGlobal.InService;
    in.Expert = FGlobal.UserMode == usrExpert;
    in.Remote = FAnalyzer.RemoteControlled();
    in.Simulation = FGlobal.Simulation;
    in.Hold = FGlobal.IsMeasuringStopped();
    in.ExternalACSource = FGlobal.ExternalACSource();
    in.TavinOrOilTester = FGlobal.IsTavin() || FGlobal.IsOilTester();
    in.ToolBar = ToolBar;
    in.HVOn = FAnalyzer.HVSourceOn();
    in.SelectedHeating = FAnalyzer.SelectedHeating();
    in.CellSelected = FAnalyzer.CellSelected();
    in.DCTestRuns = FAnalyzer.DCTestRuns();
    in.DCShorting = FAnalyzer.DCShorting();
    in.DCAllowTest = FAnalyzer.DCAllowTest();
    // The range is tested first, so that SequenceRuns is asked only about a real place; with no
    // heating selected the answer is simply false.
    in.SequenceRunsSelected = in.SelectedHeating >= mhLiquid1 && in.SelectedHeating <= mhSolid &&
                              FAnalyzer.SequenceRuns(in.SelectedHeating);
    in.AnySequenceRuns = FAnalyzer.AnySequenceRuns();
    in.HVOwned = IsHVOwned();
    in.SignalAnalysisAvailable = FAnalyzer.SignalAnalysisAvailable();
    return in;
}

// Applies the computed keys to buttons, tabs and the band of measured values. Handlers call it
// after each command, because the commands change what the keys mean.
void TKQ6350MainForm::SetFunctionKeys()
{
    const TKQMainKeys K = ComputeFunctionKeys(KeyInputs());
    if (bnClose->StateMax() != K.Close.StateMax)
        bnClose->SetStateMax(K.Close.StateMax);
    bnClose->PopupStateMin = K.Close.PopupMin;
    bnClose->PopupStateMax = K.Close.PopupMax;
    if (bnMinimize->isEnabled() != K.MinimizeEnabled)
        bnMinimize->setEnabled(K.MinimizeEnabled);
    // Showing or hiding tabs can make Qt report a page change, whose handler would call this
    // method again; the flag keeps it out. The active page is left out of the loop, because hiding
    // the current tab would make Qt select another page by itself.
    FPageChangeDetached = true;
    for (int p = 0; p < KQMainPageCount; ++p)
        if (p != ActivePage() && pcMainPageControl->isTabVisible(p) != K.TabVisible[size_t(p)])
            pcMainPageControl->setTabVisible(p, K.TabVisible[size_t(p)]);
    FPageChangeDetached = false;
    // Hidden and wanted visible being equal means that the two disagree: hidden and wanted, or
    // shown and not wanted. Only then is the band switched, and the layout is computed again since
    // the pages give up or regain its height.
    if (KQMeasDataFrame1->isHidden() == K.MeasDataVisible) {
        KQMeasDataFrame1->setVisible(K.MeasDataVisible);
        ArrangeControls(false);
    }
    for (size_t i = 0; i < 6; ++i) {
        TPanelButton* b = bnF[i];
        const TKQKeyState& k = K.F[i];
        // A button repaints its face on every state write: only changes go in.
        if (b->StateMin() != k.StateMin || b->StateMax() != k.StateMax) {
            b->SetStateMin(k.StateMin);
            b->SetStateMax(k.StateMax);
        }
        // Written after the limits above, so that the state is set against the range it belongs
        // to.
        if (b->State() != k.State)
            b->SetState(k.State);
        if (b->isEnabled() != k.Enabled)
            b->setEnabled(k.Enabled);
        if (b->Popup() != k.Popup)
            b->SetPopup(k.Popup);
        b->PopupStateMin = k.PopupMin;
        b->PopupStateMax = k.PopupMax;
    }
}

// The title does not follow the state by itself: F2, F3 and F5 call this after changing the hold
// or the mode, both of which it shows. The label and the system's window title get the same text.
void TKQ6350MainForm::SetTitleBar()
{
    TKQTitleInputs in;
    in.ModelName = KQModelName;
    in.Expert = FGlobal.UserMode == usrExpert;
    in.BuildNumber = KQFileVersion();
    in.Remote = FAnalyzer.RemoteControlled();
    in.Simulation = FGlobal.Simulation;
    const QString doc = FAnalyzer.DocumentFileName();
    in.DocumentName = doc.isEmpty() ? QString() : ShortenPathName(doc, 2, false, QString(), true);
    in.Modified = FAnalyzer.DocumentModified();
    in.SequenceRuns = FAnalyzer.AnySequenceRuns();
    in.Hold = FGlobal.IsMeasuringStopped();
    setWindowTitle(ComposeTitle(in));
    esTitleBar->SetCaption(windowTitle());
}

// ---- status round ---------------------------------------------------------------------------

void TKQ6350MainForm::DoUpdate()
{
    // A round started while another is still going on, for example from within the alarm handling
    // below, returns at once instead of acting on the same alarms twice.
    if (InDoUpdate)
        return;
    InDoUpdate = true;
    // A running DC test colours the title like the AC source does. The colours are written only
    // when this state changes, so a normal round repaints nothing here.
    FIsHVOn = FAnalyzer.HVSourceOn() || FAnalyzer.DCTestRuns();
    if (FTitleHVOn != FIsHVOn) {
        FTitleHVOn = FIsHVOn;
        const TKQTitleColours c = TitleColours(FIsHVOn);
        esTitleBar->FontColor = c.Text;
        esTitleBar->SetGradStart(c.Start);
        esTitleBar->SetGradMid(c.Mid);
        esTitleBar->SetGradEnd(c.End);
        // The window's own colour (painted by the window, so no palette
        // change runs through all its controls).
        FWindowColor = ToQColor(c.Mid);
        update();
    }
    ShowAlarms();
    InDoUpdate = false;
}

TKQAlarmInputs TKQ6350MainForm::AlarmInputs() const
{
    TKQAlarmInputs in;
    in.BoxSimulated = FAnalyzer.BoxSimulated();
    in.BoxOpen = FAnalyzer.BoxOpen();
    in.BoxEmergency = FAnalyzer.BoxEmergency();
    in.Interlock1Open = FAnalyzer.InterlockOpen(1);
    in.Interlock2Open = FAnalyzer.InterlockOpen(2);
    in.CurrentTrip = FAnalyzer.HVCurrentTrip();
    in.CurrentTripNotRead = FAnalyzer.HVCurrentTripNotRead();
    in.HVOffItself = FAnalyzer.HVOffItself();
    in.HVOffNotTaken = FAnalyzer.HVOffNotTaken();
    in.UnitSimulatedOrConnected = FGlobal.Simulation || FAnalyzer.UnitConnected();
    // The reason is read once and the flag derived from it, so that flag and text in the same
    // alarm round cannot contradict each other.
    in.NoValuesReason = FGlobal.NoResultsReason();
    in.UnitSendsNoValues = !in.NoValuesReason.isEmpty();
    in.SolidCableSwitched = FAnalyzer.SolidCableSwitched();
    in.Old4889CableUsed = FAnalyzer.Old4889CableUsed();
    in.RegTempCableSwitched = FAnalyzer.RegTempCableSwitched();
    in.SelectedHeating = FAnalyzer.SelectedHeating();
    in.DUTShorted = FAnalyzer.DCDUTShorted();
    in.Watchdog = FAnalyzer.BoxWatchdog();
    return in;
}

// Runs on each status round: first the actions (heatings, emergencies, sequences), then the text.
// The heating loop relies on the places being numbered upwards from mhLiquid1 over mhLiquid2 to
// mhSolid; when both flags are set, all of them go off.
void TKQ6350MainForm::ShowAlarms()
{
    const TKQAlarmResult r = ComputeAlarm(AlarmInputs());
    if (r.AllHeatingsOff || r.LiquidHeatingsOff)
        for (int h = mhLiquid1; h <= (r.AllHeatingsOff ? mhSolid : mhLiquid2); ++h)
            AlarmHeatingOff(h, r.HeatingsOffReason);
    // Every condition that applies acts, whichever text the line shows.
    for (const QString& why : r.Emergencies)
        DoEmergency(why);
    if (r.StopSequences)
        FAnalyzer.StopSequencesFor(r.StopReason);
    // A voltage that went off by itself ends the run that held it.
    if (const int heat = FAnalyzer.TakeHVOffItselfHeating(); heat >= 0)
        FAnalyzer.StopSequenceOf(heat, FAnalyzer.HVOffItself());
    // The line is rewritten only when it was hidden or its text differs, so an alarm that stays
    // does not repaint it each round.
    FAlarmText = r.Text;
    if (FAlarmText.isEmpty()) {
        esAlarms->hide();
    } else if (esAlarms->isHidden() || esAlarms->Caption() != FAlarmText) {
        esAlarms->SetCaption(FAlarmText);
        esAlarms->show();
        esAlarms->raise();
    }
}

// The switch-off goes out on every round while the alarm lasts, but the log gets a line only when
// the heating was on before and is off after it. Otherwise a standing alarm would fill the log.
void TKQ6350MainForm::AlarmHeatingOff(int Heating, const QString& Reason)
{
    const bool wasOn = FAnalyzer.HeatingOn(Heating);
    FAnalyzer.SwitchHeatingOff(Heating);
    if (wasOn && !FAnalyzer.HeatingOn(Heating))
        LogSwitchedOffFor(Reason, SeqHeatingName(Heating));
}

void TKQ6350MainForm::DoEmergency(const QString& Reason)
{
    // Locks the key at once, before the outputs are cut; a later SetFunctionKeys sets it again
    // from the computed state.
    bnF[0]->setEnabled(false);
    // The state before the cut is kept, so that the log line appears only when the voltage went
    // off through this call. ManualSetHV(false) itself is called whatever the state says, as an
    // emergency must not depend on it.
    const bool acOn = FAnalyzer.HVSourceOn();
    FAnalyzer.ManualSetHV(false);
    if (acOn && !FAnalyzer.HVSourceOn())
        LogSwitchedOffFor(Reason, QStringLiteral("the AC high voltage"));
    // (A DC test's outputs go off with the tester's stop: the DC page logs
    // its cut then.)
    if (FAnalyzer.DCTestRuns())
        FAnalyzer.DCCutTest(Reason);
    // The same pattern for the shorting: remembered first, cut in any case, logged only on a real
    // change from on to off.
    const bool shorting = FAnalyzer.DCShorting();
    FAnalyzer.DCCutShorting(Reason);
    if (shorting && !FAnalyzer.DCShorting())
        LogSwitchedOffFor(Reason, QStringLiteral("the shorting"));
    // No run goes on after an emergency stop (an open interlock, the box's
    // emergency, a removed cell, a fatal error): none switches a voltage on
    // again by itself once the cause has gone; the operator starts it anew.
    // (As F1 does: the stop only when a run runs, so that the heatings of
    // idle runners stay as they are.)
    if (FAnalyzer.AnySequenceRuns())
        FAnalyzer.StopSequencesFor(Reason);
}

// Does not clear the line itself. The next status round computes the text anew, so a condition
// that still applies comes up again.
void TKQ6350MainForm::esAlarmsClick()
{
    FAnalyzer.DCResetAlarms();
    FAnalyzer.ManualResetAlarms();
    FAnalyzer.ResetBoxAlarm();
}

// ---- function keys ------------------------------------------------------------------------

void TKQ6350MainForm::bnF1Click()
{
    // In service mode F1 is the AC key on every page and leaves before the alarm resets below.
    // With an external AC source there is nothing to switch, so it only releases the hold.
    if (FGlobal.InService) {
        if (FGlobal.ExternalACSource()) {
            FGlobal.SetIsMeasuringStopped(false);
        } else {
            ServiceSwitchHV(!FAnalyzer.HVSourceOn());
        }
        SetFunctionKeys();
        return;
    }
    FAnalyzer.DCResetAlarms();
    FAnalyzer.ManualResetAlarms();
    FAnalyzer.ResetBoxAlarm();
    const int page = ActivePage();
    // The key does what its caption said when it was pressed: a sequence's
    // stop below may switch off a voltage that "HV OFF" was meant for.
    const bool hvWasOn = FAnalyzer.HVSourceOn();
    // On the sequence page F1 alternates: it stops when any sequence runs and starts otherwise, so
    // one press never does both.
    if (page == mpSequence) {
        if (FAnalyzer.AnySequenceRuns())
            FAnalyzer.StopSequences();
        else
            FAnalyzer.StartSequence();
    } else {
        // On the other pages running sequences are ended first, and then the page's own action
        // still follows. Pages other than the DC and manual ones have none, so there the press
        // only stops.
        if (FAnalyzer.AnySequenceRuns())
            FAnalyzer.StopSequences();
        // Switching off passes no check. Switching on needs the page's entries first and then no
        // refusal; the && stops at the first failure, so a rejected entry does not bring a refusal
        // box on top.
        if (page == mpMegaOhm) {
            if (FAnalyzer.DCTestRuns())
                FAnalyzer.DCSetTest(false);
            else if (PageEntriesTaken(page) && !HVOnRefused())
                FAnalyzer.DCSetTest(true);
        } else if (page == mpManual) {
            if (hvWasOn)
                FAnalyzer.ManualSetHV(false);
            else if (PageEntriesTaken(page) && !HVOnRefused())
                FAnalyzer.ManualSetHV(true);
        }
    }
    SetFunctionKeys();
}

// More than a question: a refusal is written to the log and shown in a box. Callers therefore ask
// it last, when everything else already allows the voltage.
bool TKQ6350MainForm::HVOnRefused()
{
    const QString why = FAnalyzer.HVSwitchOnRefusal();
    if (why.isEmpty())
        return false;
    const QString text = QStringLiteral("High voltage not switched on: %1").arg(why);
    WriteProgramLog(text);
    MessageDlgUnasked(text, mtWarning, mbOK);
    return true;
}

QString TKQ6350MainForm::ServiceRefusedText(TServiceBlock What)
{
    switch (What) {
    case TServiceBlock::DCTest:
        return QStringLiteral("The service mode is not available while a DC test runs.\r\n"
                              "Stop the DC test first.");
    case TServiceBlock::Shorting:
        return QStringLiteral("The service mode is not available while the shorting runs.\r\n"
                              "Stop the shorting first.");
    case TServiceBlock::Sequence:
        // The sequence text stands after the switch, so that the function returns a text on every
        // path.
        break;
    }
    return QStringLiteral("The service mode is not available while a sequence runs.\r\n"
                          "Stop the sequences first.");
}

// Returns true when service mode must not be entered, after logging and showing the reason.
// bnF3Click and the Alt digits ask it before they change the mode.
bool TKQ6350MainForm::ServiceModeRefused()
{
    // The service mode's keys do not stop a run, a DC test or a shorting
    // (its F1 is the AC key, blank with an external AC source) and its pages
    // hide the DC page: no voltage of them may go on there.
    std::optional<TServiceBlock> block;
    // The first match wins, so there is one box at most: with a sequence and a DC test running
    // together the operator is told to stop the sequence.
    if (FAnalyzer.AnySequenceRuns())
        block = TServiceBlock::Sequence;
    else if (FAnalyzer.DCTestRuns())
        block = TServiceBlock::DCTest;
    else if (FAnalyzer.DCShorting())
        block = TServiceBlock::Shorting;
    if (!block)
        return false;
    const QString text = ServiceRefusedText(*block);
    WriteProgramLog(text);
    MessageDlgUnasked(text, mtWarning, mbOK);
    return true;
}

// Serves F1 in service mode and the voltage selector. The voltage comes from the manual page's
// entries, so these are taken even though that page is not the one shown. The checks without a
// message come first, HVOnRefused with its box last.
void TKQ6350MainForm::ServiceSwitchHV(bool On)
{
    // The owner mark is the analyzer's: it switches on only under the
    // selected place's mark and frees it when off.
    if (!On)
        FAnalyzer.ManualSetHV(false);
    else if (!FAnalyzer.DCTestRuns() && !FAnalyzer.AnySequenceRuns() && PageEntriesTaken(mpManual) &&
             !HVOnRefused())
        FAnalyzer.ManualSetHV(true);
}

// Has the page take what its fields show and tells whether the key still means what it did when
// pressed. False ends the switching on; the caller adds no message.
bool TKQ6350MainForm::PageEntriesTaken(int Page)
{
    // The commit may ask a question (a voltage above the cell's): what the
    // key does and whether it is live is asked again after it.
    const TKQKeyState before = ComputeFunctionKeys(KeyInputs()).F[0];
    if (!(Page == mpMegaOhm ? KQ6350MegaOhmFrame1->TakeShownEntries() : KQ6350ManualFrame1->TakeShownEntries()))
        return false;
    const TKQKeyState after = ComputeFunctionKeys(KeyInputs()).F[0];
    // The caption state must be unchanged, and a key that was live must still be live. A key live
    // before and dead after the commit gives false; one that was already dead is not held against
    // the caller.
    return after.State == before.State && (after.Enabled || !before.Enabled);
}

void TKQ6350MainForm::bnF2Click()
{
    // In service mode F2 toggles the hold on every page, outside it the page decides. The title is
    // refreshed at the end because it shows the hold.
    if (FGlobal.InService) {
        FGlobal.SetOperatorHold(!FGlobal.IsMeasuringStopped());
    } else if (ActivePage() == mpSequence) {
        FAnalyzer.StopSequences();
    } else if (ActivePage() == mpMegaOhm) {
        // As with F1, ending the shorting passes no check, while starting it has to get past
        // HVOnRefused.
        if (FAnalyzer.DCShorting())
            FAnalyzer.DCSetShorting(false);
        else if (!HVOnRefused())
            FAnalyzer.DCSetShorting(true);
    }
    SetFunctionKeys();
    SetTitleBar();
}

// F3 means signal analysis on the manual page in normal mode, nothing on the DC and sequence
// pages, and the change between normal and service mode elsewhere. A normal user needs a long
// press and the password, an expert just the press.
void TKQ6350MainForm::bnF3Click()
{
    const int page = ActivePage();
    if (page == mpManual && !FGlobal.InService) {
        FAnalyzer.ToggleSignalAnalysis(FGlobal.UserMode == usrExpert);
        return;
    }
    if (page == mpMegaOhm || page == mpSequence)
        return;
    if (FGlobal.UserMode == usrNormal) {
        // The difference is taken as a signed number, so a wrap of the tick counter between press
        // and release does no harm. Pressed at 10000, the limit is 10500: a click at 10300 gives
        // -200 and is short, one at 10700 gives 200 and is long.
        const bool longPress = int32_t(TickCount() - F3KeyStarted) > 0;
        // Asked before the password and again after it.
        if (longPress && !ServiceModeRefused() && AskServicePassword() &&
            !ServiceModeRefused()) {
            // A correct password has already raised the user mode to expert, so the next F3 takes
            // the other branch and returns to the page noted here without asking again.
            FNormalPage = page;
            SetServiceMode(true);
            SelectPage(FServicePage);
            FGlobal.SettingsChanged(false, 0);
        }
    } else {
        // Only entering can be refused; leaving service mode is possible at any time.
        if (!FGlobal.InService && ServiceModeRefused())
            return;
        // The page is noted under the mode being left and therefore before the flag changes. From
        // then on F3 goes back and forth between the last page of each mode.
        if (FGlobal.InService)
            FServicePage = page;
        else
            FNormalPage = page;
        SetServiceMode(!FGlobal.InService);
        SetFunctionKeys();
        // Released in both directions; SetServiceMode alone would do so only on leaving.
        FGlobal.SetIsMeasuringStopped(false);
        SelectPage(FGlobal.InService ? FServicePage : FNormalPage);
    }
    // Called directly as well, since SelectPage reports nothing when the page did not change.
    pcMainPageControlChange();
    SetTitleBar();
}

void TKQ6350MainForm::bnF4Click()
{
    if (!FGlobal.InService && ActivePage() == mpSetup)
        FAnalyzer.ShowAbout();
    SetFunctionKeys();
}

void TKQ6350MainForm::bnF5Click()
{
    TPanelButton* b = bnF[4];
    if (FGlobal.InService) {
        // In service mode the button's state after the click is the wish itself: state 1 sets the
        // hold, any other releases it.
        FGlobal.SetOperatorHold(b->State() == 1);
        SetFunctionKeys();
        SetTitleBar();
        return;
    }
    const int page = ActivePage();
    if (page == mpManual || page == mpMegaOhm) {
        // The popup entries count from the button's lowest state: with StateMin 5 and State 7 the
        // operator chose entry 2. Entry 0 is the face of the key and starts nothing.
        const int entry = b->State() - b->StateMin();
        if (entry >= 1 && entry <= 4)
            FAnalyzer.PageTools(page, entry);
        // Puts the caption of the key back after a choice; otherwise the button would go on
        // showing the chosen tool.
        b->SetState(F5Tools);
    }
}

void TKQ6350MainForm::bnF6Click()
{
    if (FGlobal.InService) {
        // The new setting is stored at once and not just on exit, so the next start shows the
        // selector as it was left.
        ToolBar = !ToolBar;
        ShowVoltageSelector(ToolBar);
        StoreSettings();
        SetFunctionKeys();
        return;
    }
    // The hold is lifted while the file manager is called and put back to its earlier value
    // afterwards, so a hold of the operator survives the visit.
    const bool hold = FGlobal.IsMeasuringStopped();
    FGlobal.SetIsMeasuringStopped(false);
    FAnalyzer.ShowFileManager();
    FGlobal.SetIsMeasuringStopped(hold);
}

// ---- service access ------------------------------------------------------------------

bool TKQ6350MainForm::AskServicePassword()
{
    QString entry;
    // The on-screen keypad and the desktop's input both go through the
    // dialog service's masked input.
    if (!InputQuery(KQModelName, QStringLiteral("Please Enter Password"), entry, true))
        return false;
    QString serial;
    {
        // The serial number is copied under the lock, and the code is checked after the lock is
        // released.
        std::lock_guard<std::recursive_mutex> g(FGlobal.SettingsFile.Lock());
        serial = FGlobal.Settings.SerialNr;
    }
    if (!ServiceCodeAccepted(entry, serial))
        return false;
    FGlobal.SetUserMode(usrExpert);
    FGlobal.DetectSWVersion(false);
    if (TMeasValList* list = FGlobal.MeasValList.get()) {
        const int apparent = list->IndexOf(KQConsts::SrlApparentPower());
        if (apparent >= 0) {
            // Both inserts use the same index, so the second pushes the first down. With the
            // apparent power at 7, the permittivity goes to 7, then the electrical stress takes 7,
            // leaving the permittivity at 8 and the apparent power at 9.
            list->Insert(apparent, QStringLiteral("Permittivity"),
                         std::make_unique<TMeasItem>(rlRelPermittivity, QString(), nullptr, 2, true,
                                                     QStringLiteral("Permittivity")));
            list->Insert(apparent, QStringLiteral("Electrical Stress"),
                         std::make_unique<TMeasItem>(rlElectricalStress, QStringLiteral("kV / mm"), nullptr, 3,
                                                     true, QStringLiteral("Elek.Stress")));
        }
        const int cp = list->IndexOf(KQConsts::SrlTestCapPar());
        if (cp >= 0)
            list->SetTitle(cp, QStringLiteral("Cx"));
        const int formula = list->IndexOf(KQMeasTexts().SFormula + QStringLiteral("_1"));
        // The index stays fixed because each deletion moves the next entry into its place. The
        // test against Count ends the loop early when fewer than five follow: from index 20 in a
        // list of 23, three are deleted.
        if (formula >= 0)
            for (int i = 0; i < 5 && formula < list->Count(); ++i)
                list->Delete(formula);
        FGlobal.AssignMVListSpaceLess();
    }
    // Sent last, so that the receivers already find the expert mode and the changed value list.
    if (TWinMsgList* bus = FGlobal.WinMsgList.load())
        bus->SendNotifyAll(wm_SettingsChanged, 0, lpUserModeChanged);
    return true;
}

// ---- language ----------------------------------------------------------------------------

void TKQ6350MainForm::LangComponent1LanguageChanged()
{
    // The setup page's language button: one state per language.
    if (FGlobal.LM) {
        // The names go in by language index, so state i of the button stands for language i of the
        // manager.
        QStringList names;
        for (int i = 0; i < FGlobal.LM->Count(); ++i)
            names << FGlobal.LM->GetLanguageName(i);
        KQ6350SetupFrame1->SetLanguages(names);
    }
    pcMainPageControlChange();
}

// ---- help and screenshot ------------------------------------------------------------------

QString TKQ6350MainForm::HelpFileName() const
{
    return FGlobal.HelpFile;
}

void TKQ6350MainForm::bnHelpClick()
{
    const QString file = HelpFileName();
    bool ok = false;
    // A StartProgram function, when set, replaces the desktop's way of opening files. It gets the
    // path in quotes, so that a folder name with a space does not split it into two arguments.
    if (StartProgram)
        ok = StartProgram(QString(), QLatin1Char('"') + file + QLatin1Char('"'));
    else
        ok = !file.isEmpty() && QFile::exists(file) && QDesktopServices::openUrl(QUrl::fromLocalFile(file));
    if (!ok)
        MessageDlg(QString(KQConsts::SErrOpenFile()).replace(QStringLiteral("%s"), file), mtError, mbOK);
}

void TKQ6350MainForm::bnMinimizeClick()
{
    // The taskbar comes back before the window goes: without it a small screen would offer nothing
    // to restore the window with.
    if (RunsOnTouchScreen())
        ShowTaskbar(true);
    showMinimized();
}

void TKQ6350MainForm::bnScreenShotClick()
{
    const bool hold = FGlobal.IsMeasuringStopped();
    // Measuring is held so that the values stand still for the picture. The earlier hold state is
    // put back before the file dialog opens, so measuring does not wait while the operator chooses
    // a name.
    FGlobal.SetIsMeasuringStopped(true);
    DelayMs(100);
    QWidget* active = QApplication::activeWindow() ? QApplication::activeWindow() : this;
    // Draws the active window itself, which may be a dialog, not the screen. Taken before the name
    // is asked, so the file dialog is not in the picture.
    const QImage shot = active->grab().toImage();
    DelayMs(1000);
    FGlobal.SetIsMeasuringStopped(hold);
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QDir().mkpath(desktop);
    QString name = UniqueFileName(QDir(desktop).filePath(QStringLiteral("ScreenShot.jpg")));
    if (PromptForFileName(name, QStringLiteral("JPEG(*.JPG)|*.JPG"), QStringLiteral(".JPG"),
                          QStringLiteral("Save Screenshot"), desktop, true)) {
        if (!SaveJpeg(shot, name, 100))
            MessageDlg(QString(KQConsts::SErrOpenFile()).replace(QStringLiteral("%s"), name), mtError, mbOK);
    }
}

// ---- geometry and window handling ---------------------------------------------------------

bool TKQ6350MainForm::RunsOnTouchScreen() const
{
    // Judged by the width of the usable screen area alone. Up to 800 pixels the window cannot be
    // dragged or enlarged, and minimizing brings the taskbar back.
    return WorkArea().width() <= 800;
}

QRect TKQ6350MainForm::WorkArea() const
{
    if (QScreen* s = screen())
        return s->availableGeometry();
    return QRect(0, 0, 1024, 768);
}

void TKQ6350MainForm::ArrangeControls(bool /*ForceGridWidths*/)
{
    // A resize can arrive before CreateComponents has made the pages; there is nothing to place
    // then.
    if (!pcMainPageControl)
        return;
    // All places come from the window's size and from whether the band of measured values is
    // shown, so a change of either needs a new call.
    const TKQMainLayout L = MainLayout(width(), height(), !KQMeasDataFrame1->isHidden());
    esTitleBar->setGeometry(L.TitleBar);
    esAlarms->setGeometry(L.Alarms);
    bnScreenShot->setGeometry(L.ScreenShot);
    bnHelp->setGeometry(L.Help);
    bnMinimize->setGeometry(L.Minimize);
    bnClose->setGeometry(L.Close);
    if (!L.MeasData.isEmpty())
        KQMeasDataFrame1->setGeometry(L.MeasData);
    // The shared font heights follow the height ratio.
    const double hr = double(height()) / KQMainDesignHeight;
    // Fonts are set only when the ratio changes, as each setFont makes Qt lay the control out
    // again. The sizes start from fixed bases, so repeated resizing adds up no rounding errors. At
    // twice the design height the title gets 22 points; at 0.4 a key would get 3.6 and is held at
    // 4.
    if (hr != FFontRatio) {
        FFontRatio = hr;
        auto scaled = [hr](QWidget* w, double Base) {
            QFont f = w->font();
            f.setPointSizeF(std::max(4.0, Base * hr));
            w->setFont(f);
        };
        scaled(esTitleBar, 11);
        scaled(esAlarms, 9);
        for (TPanelButton* b : bnF)
            scaled(b, 9);
        scaled(pcMainPageControl->Tabs(), 9);
        // The measured values' fonts follow as well; the design layout keeps
        // their first sizes.
        if (hr == 1.0)
            ResetValueFontSizes();
        else
            ScaleValueFontSizes(24, hr);
    }
    pcMainPageControl->setGeometry(L.Pages);
    pcMainPageControl->Tabs()->TabDepthPx = L.TabDepth;
    pcMainPageControl->SetTabExtent(L.TabExtent);
    Panel1->setGeometry(L.Panel);
    ProgressBarWithText1->setGeometry(L.Progress);
    for (int i = 1; i <= 6; ++i)
        bnF[size_t(i - 1)]->setGeometry(FunctionKeyRect(i, L.Panel.width(), L.KeyHeight));
    // The grids of the C tan delta and DC pages are fitted by their pages.
    esAlarms->raise();
}

void TKQ6350MainForm::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    ArrangeControls(false);
}

void TKQ6350MainForm::closeEvent(QCloseEvent* e)
{
    // The desktop's close (system menu, window manager) is not a way out:
    // the program ends through its close button only.
    if (FCloseAllowed)
        e->accept();
    else
        e->ignore();
}

void TKQ6350MainForm::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), FWindowColor);
}

void TKQ6350MainForm::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    KQScopeFrame1->frScope->SetMaxChannels(0);  // the scope tab shows every channel
    ArrangeControls(false);
}

void TKQ6350MainForm::TitleMouseDown(int X, int Y, Qt::MouseButton Button)
{
    // A start of (-1, -1) means no drag: on small screens, for other buttons and when the window
    // already fills the width. Otherwise the pressed point within the title bar is kept for
    // eventFilter.
    if (RunsOnTouchScreen() || Button != Qt::LeftButton || width() >= WorkArea().width())
        MoveStart = QPoint(-1, -1);
    else
        MoveStart = QPoint(X, Y);
}

void TKQ6350MainForm::TitleDoubleClick()
{
    if (RunsOnTouchScreen())
        return;
    const QRect monitor = screen() ? screen()->geometry() : WorkArea();
    // The width alone tells whether the window is enlarged. The monitor's full geometry is used,
    // taskbar area included, and the rectangle saved before enlarging is what the next double
    // click restores.
    if (width() >= monitor.width()) {
        setGeometry(MoveRect);
    } else {
        MoveRect = geometry();
        setGeometry(monitor);
    }
    ArrangeControls(true);
    if (TWinMsgList* bus = FGlobal.WinMsgList.load())
        bus->PostNotifyAll(wm_SettingsChanged, 0, lpFullScreenChanged);
}

// Key runs from 1 to 6. The click goes through the button, so the keyboard does what the mouse
// does, and a disabled key does nothing.
void TKQ6350MainForm::ClickKey(int Key)
{
    TPanelButton* b = bnF[size_t(Key - 1)];
    if (Key == 3)
        F3KeyStarted = 0;  // the keyboard has no hold delay
    if (b->isEnabled())
        b->Click();
}

// Tells whether pressing the key now could only switch off or stop. It mirrors bnF1Click and
// bnF2Click and has to change with them: on the manual page F1 counts with the voltage on, but not
// with it off, when the same press would switch it on.
bool TKQ6350MainForm::KeyOnlyStops(int Key) const
{
    const int page = ActivePage();
    if (Key == 1) {
        if (FGlobal.InService)
            return !FGlobal.ExternalACSource() && FAnalyzer.HVSourceOn();
        if (page == mpManual)
            return FAnalyzer.HVSourceOn();
        if (page == mpMegaOhm)
            return FAnalyzer.DCTestRuns();
        return FAnalyzer.AnySequenceRuns();
    }
    if (Key == 2 && !FGlobal.InService)
        return page == mpSequence || (page == mpMegaOhm && FAnalyzer.DCShorting());
    return false;
}

// Function keys act on the press, Alt with a digit on the release. True means that the key is used
// up, also when its button was disabled or service mode was refused.
bool TKQ6350MainForm::KeyPressed(int QtKey, Qt::KeyboardModifiers Mods, bool Release)
{
    // Only Shift, Ctrl and Alt are compared; other marks that Qt adds, such as the one for the
    // number pad, do not stop a key from working.
    const Qt::KeyboardModifiers mods = Mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (!Release && mods == Qt::NoModifier) {
        if (const int k = FunctionKeyOfKeyboard(QtKey)) {
            ClickKey(k);
            return true;
        }
    }
    if (Release && mods == Qt::AltModifier && FGlobal.UserMode == usrExpert && QtKey >= Qt::Key_1 &&
        QtKey <= Qt::Key_8) {
        const int page = PageOfAltDigit(QtKey - Qt::Key_0);
        if (IsServicePage(page) && !FGlobal.InService && ServiceModeRefused())
            return true;
        const int before = ActivePage();
        // Mode and page change as one step. With the handler connected it could run in between,
        // find a normal page in service mode or the reverse, and act on the half-made change; it
        // runs once below instead.
        FPageChangeDetached = true;
        SetServiceMode(IsServicePage(page));
        SelectPage(page);
        FPageChangeDetached = false;
        if (ActivePage() != before)
            pcMainPageControlChange();
        else
            SetFunctionKeys();
        return true;
    }
    return false;
}

// Sees the events of the whole application. Returning true keeps an event from its receiver, so
// each branch does that only for what it handled itself. Key events for objects that are not
// widgets pass through and are judged when they reach a widget.
bool TKQ6350MainForm::eventFilter(QObject* Watched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
        auto* w = qobject_cast<QWidget*>(Watched);
        if (w && w->window() == this) {
            auto* k = static_cast<QKeyEvent*>(e);
            // Repeats of a held key are left out, so keeping F1 down switches once and does not
            // toggle the voltage.
            if (!k->isAutoRepeat() && KeyPressed(k->key(), k->modifiers(), e->type() == QEvent::KeyRelease))
                return true;
        } else if (w && e->type() == QEvent::KeyPress) {
            // A box or a run's window nobody asked for has the keyboard: the
            // function keys (F5 "HV OFF" among them) still work; behind a
            // dialog the operator opened only those that switch off or stop.
            // A window the operator opened (the File Manager, a file dialog,
            // a question, an editor) passes those same keys from its own
            // window, and no other: the voltage never waits for its answer.
            auto* k = static_cast<QKeyEvent*>(e);
            const Qt::KeyboardModifiers mods =
                k->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
            const int key = FunctionKeyOfKeyboard(k->key());
            const bool unasked = IsUnaskedBox(w->window());
            if (!k->isAutoRepeat() && mods == Qt::NoModifier && key &&
                ((unasked && !QApplication::activeModalWidget()) || KeyOnlyStops(key)) &&
                KeyPressed(k->key(), k->modifiers(), false))
                return true;
        }
        return false;
    }
    if (Watched == esTitleBar) {
        if (e->type() == QEvent::MouseButtonDblClick) {
            TitleDoubleClick();
            return true;
        }
        if (e->type() == QEvent::MouseMove && MoveStart.x() >= 0) {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->buttons() & Qt::LeftButton) {
                const QRect wa = WorkArea();
                const int bar = esTitleBar->height();
                // The mouse position is relative to the title bar, so the difference to the start
                // is the way to go. Window at (100, 50), pressed at (20, 10), now at (35, 14): the
                // window moves to (115, 54), and the pointer is over (20, 10) again.
                QPoint p = pos() + m->position().toPoint() - MoveStart;
                // Keeps at least a piece as wide and high as the title bar within reach at the
                // right and bottom: with an area 1280 wide and a bar 28 high, x stops at 1252.
                p.setX(std::min(p.x(), wa.width() - bar));
                p.setY(std::min(p.y(), wa.height() - bar));
                move(p);
            }
            return true;
        }
        // Ends the drag; the release itself still goes on to the title bar.
        if (e->type() == QEvent::MouseButtonRelease)
            MoveStart = QPoint(-1, -1);
    }
    return false;
}
