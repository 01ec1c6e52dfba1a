#include "app/KQProgramStart.h"

#include "app/KQFileManager.h"
#include "app/KQ6350Main.h"
#include "app/KQ6350SetupFrameSeams.h"
#include "app/KQ6350Startups.h"
#include "app/KQMainAnalyzer6350.h"
#include "app/KQ6350RemoteApp.h"
#include "app/KQSeqLinks.h"
#include "remote/Parser488.h"
#include "service/KQCatchValueForms.h"
#include "service/KQWarmups.h"
#include "app/core/KQ6350Globals.h"
#include "core/WinMsgList.h"
#include "core/gui/LangComponent.h"
#include "engine/KQ63xxGlobals.h"
#include "links/KQ6351Devices.h"
#include "platform/Beeper.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/NamedMutex.h"
#include "platform/QuitSignals.h"
#include "views/KQFormulas.h"
#include "views/KQSignalAnalysisView.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

// Objects of the program that hold no behaviour of their own yet (the image
// lists): each has its name.
class TKQPlaceholder : public TComponent {
public:
    TKQPlaceholder(TComponent* AOwner, const QString& AName) : TComponent(AOwner) { SetName(AName); }
};

// The main window's analyzer, with the start screen as About box.
class TKQProgramAnalyzer : public TKQ6350MainAnalyzer {
public:
    using TKQ6350MainAnalyzer::TKQ6350MainAnalyzer;
    void ShowAbout() override
    {
        if (KQ6350Startup)
            KQ6350Startup->ShowAbout();
    }
};

// Installs the run's services and takes them back at its end.
struct TServiceScope {
    const TKQProgramServices& S;
    explicit TServiceScope(const TKQProgramServices& AS) : S(AS)
    {
        if (S.Dialogs)
            SetDialogService(S.Dialogs);
        if (S.Beeper)
            SetBeeper(S.Beeper);
        if (S.Clock)
            SetClock(S.Clock);
        if (S.ProcessLister || S.ProcessTerminator)
            SetProcessHooks(S.ProcessLister, S.ProcessTerminator);
    }
    ~TServiceScope()
    {
        if (S.ProcessLister || S.ProcessTerminator)
            SetProcessHooks({}, {});
        if (S.Clock)
            SetClock(nullptr);
        if (S.Beeper)
            SetBeeper(nullptr);
        if (S.Dialogs)
            SetDialogService(nullptr);
    }
};


// What the file manager reaches of the program: the shell, the remote
// controller's hold (through the main window's analyzer, once it exists)
// and the volumes it looks for a stick in. The rest it takes from the
// program's globals (bus, document, folders, settings, heating selection).
TFileManagerEnvironment FileManagerEnvironment(const TKQProgramServices& Services, const TKQMainAnalyzer* const& Analyzer)
{
    TFileManagerEnvironment e;
    if (Services.ShellOpen)
        e.OpenFile = [open = Services.ShellOpen](const QString& File) {
            return open(File, QFileInfo(File).absolutePath());
        };
    e.RemoteControlled = [&Analyzer] { return Analyzer && Analyzer->RemoteControlled(); };
    e.Volumes = Services.Volumes;
    return e;
}

}  // namespace

void ConnectStartScreen(TKQ6350Startup& Startup)
{
    Startup.FileManagerStartup = [] {
        TKQ6350FileManager* m = KQ6350FileManager();
        m->SetStartup(true);
        m->ShowModal();
    };
    Startup.FileManagerLoadLast = [] { KQ6350FileManager()->LoadLastFile(); };
    // The warm-up dialog: made by the start screen, shown modally while the
    // unit is still cold, then freed.
    Startup.RunWarmup = [&Startup] {
        if (!KQWarmupDlg)
            KQWarmupDlg = new TKQWarmupDlg(&Startup, Startup.MainForm, Startup.LangComponent1->LanManager());
        if (!KQWarmupDlg->WarmupFinished())
            KQWarmupDlg->ShowModal();
        delete KQWarmupDlg;  // its destructor clears the global
        KQWarmupDlg = nullptr;
    };
    Startup.WarmupVisible = [] { return KQWarmupDlg && KQWarmupDlg->isVisible(); };
    Startup.WarmupFinished = [] { return KQWarmupDlg && KQWarmupDlg->WarmupFinished(); };
}

int runAnalyzer(const QStringList& Args, const TKQProgramServices& Services)
{
    TServiceScope services(Services);
    auto created = [&](const QString& Name) {
        if (Services.OnCreated)
            Services.OnCreated(Name);
    };

    // The model.
    KQModelName = QStringLiteral("6350");
    KQModelFolder = QStringLiteral("6350\\");
    KQModelCode = 6350;
    QApplication::setApplicationName(QStringLiteral("6350"));
    QApplication::setApplicationDisplayName(QStringLiteral("6350"));

    // One running copy. Both checks come before the logs are opened, so a
    // refused start leaves the running copy's logs alone.
    if (KillOtherInstances())
        DelayMs(500);
    TNamedMutex instance(Services.MutexName);
    if (!instance.Acquired()) {
        MessageDlg(QStringLiteral("The application is already running ! \r\nMultiple startup not possible."),
                   mtWarning, mbOK, QStringLiteral("Warning"));
        return 0;
    }

    TKQFolderEnvironment folders = Services.Folders;
    if (folders.ApplicationTitle.isEmpty())
        folders.ApplicationTitle = QStringLiteral("6350");
    KQFoldersInitialization(folders);
    QApplication::setApplicationDisplayName(QStringLiteral("6350 Dozovozada Vudozeza"));
    // The main window shows itself when the start screen is done.
    const bool quitOnClose = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(true);

    int result = 0;
    {
        TKQGlobalEnvironment env;
        env.Arguments = Args;
        // The start screen's watchdog reports the end of a simulated start.
        env.PostSimStartupFinished = false;
        if (Services.CreateMeasuringUnit)
            env.CreateETHDevice = Services.CreateMeasuringUnit;
        auto global = std::make_unique<TKQGlobal>(nullptr, env);
        created(QStringLiteral("KQGlobal"));
        // The tuning assistance and the simulation settings (windows made on first use).
        InstallKQServiceWindows(*global);
        // The one file manager, made on first use by whoever needs it first
        // (the data module's cell choice, the start screen, the main window).
        const TKQMainAnalyzer* analyzerOfRun = nullptr;
        SetKQ6350FileManagerEnvironment(FileManagerEnvironment(Services, analyzerOfRun));
        TKQ6350Environment dataEnv;
        dataEnv.Arguments = Args;
        // No wait for the control box holds the window's thread.
        dataEnv.BoxOnItsOwnThread = true;
        ConnectFileManager(dataEnv);
        auto data = std::make_unique<TKQ6350Global>(nullptr, *global, dataEnv);
        created(QStringLiteral("KQ6350Global"));
        TKQ6350RemoteEnvironment remoteEnv;
        remoteEnv.ListenAddress = Services.RemoteListenAddress;
        remoteEnv.Port = Services.RemotePort;
        remoteEnv.Hooks = KQ6350RemoteHooks(*data, *global);
        // A controller that connects during the start is answered, but
        // nothing it sets is lost with the document the start ends with.
        remoteEnv.Starting = true;
        auto remote = std::make_unique<TKQ6350Remote>(nullptr, *global, remoteEnv);
        created(QStringLiteral("KQ6350Remote"));
        auto image = std::make_unique<TKQPlaceholder>(nullptr, QStringLiteral("KQImage"));
        created(QStringLiteral("KQImage"));
        auto image6350 = std::make_unique<TKQPlaceholder>(nullptr, QStringLiteral("KQ6350Image"));
        created(QStringLiteral("KQ6350Image"));

        TKQProgramAnalyzer analyzer(*data);
        analyzer.SetRemote(remote.get());
        // The setup page loads the link settings when it is made.
        TKQSetupRemoteOfProgram setupRemote(*remote);
        SetKQSetupRemote(&setupRemote);
        // The setup page offers the line-print choice while the panel printer is there.
        SetPanelPrinterPresence([g = global.get()] { return g->LinePrinter && g->LinePrinter->Active(); });
        analyzerOfRun = &analyzer;
        std::unique_ptr<TKQ6350MainForm> mainForm(CreateKQ6350MainForm(*global, analyzer));
        if (Services.ShellOpen)
            mainForm->ShellOpen = Services.ShellOpen;
        if (Services.StartProgram)
            mainForm->StartProgram = Services.StartProgram;
        analyzer.SetManualPage(mainForm->KQ6350ManualFrame1);
        analyzer.SetMegaOhmPage(mainForm->KQ6350MegaOhmFrame1);
        analyzer.SetSequencePage(mainForm->KQ6350SequenceFrame1);
        analyzer.SetScopeFrame(mainForm->KQScopeFrame1);
        analyzer.SetCalibFrame(mainForm->KQCalibFrame1);
        // What the sequence built-ins reach of the program (ends before the main window).
        auto seqLinks = std::make_unique<TKQSeqLinks>(*global, *data, *mainForm);
        created(QStringLiteral("KQ6350MainForm"));
        // The start screen belongs to the main window's creation.
        auto startup = std::make_unique<TKQ6350Startup>(
            *global,
            [d = data.get()] {
                return d->KQ6351Device1 ? QString::fromLatin1(d->KQ6351Device1->Lan2IOVersion()) : QString();
            },
            Services.WatchdogScale);
        KQ6350Startup = startup.get();
        FirstStartup = true;
        ConnectStartScreen(*startup);
        startup->OnStartFinished = [r = remote.get()] { r->StartFinished(); };
        startup->MainForm = mainForm.get();
        if (TWinMsgList* bus = global->WinMsgList.load())
            bus->RegisterHWND(startup->Handle());
        startup->show();
        created(QStringLiteral("KQ6350Startup"));
        auto formula = std::make_unique<TKQFormula>();
        KQFormula = formula.get();  // cleared again when it goes
        created(QStringLiteral("KQFormula"));

        TKQProgram program{global.get(), data.get(), mainForm.get(), startup.get(), remote.get()};
        // A termination signal runs the close sequence without questions.
        SetQuitSignalHandler([form = mainForm.get()](int Signal) { form->CloseOnSignal(Signal); });
        if (QuitSignalReceived() == 0) {
            if (Services.OnLoopStarted)
                QTimer::singleShot(0, qApp, [&] { Services.OnLoopStarted(program); });
            result = QApplication::exec();
        } else {
            // The signal came during the start: no loop is entered (a loop
            // started now would not see it).
            RunPendingQuitSignal();
        }
        SetQuitSignalHandler(nullptr);
        // Also when the loop ended otherwise than through the close button.
        global->StoreSettings();

        // No controller acts on the windows while they go.
        remote->Parser()->SetActive(false);
        // The objects end in the reverse order of their creation.
        formula.reset();
        KQ6350Startup = nullptr;
        startup.reset();
        seqLinks.reset();
        // The signal-analysis window (made on first use) leaves the bus
        // before the main window and the global state go.
        FreeKQSignalAnalysisView();
        FreeKQServiceWindows(*global);
        mainForm.reset();
        SetKQSetupRemote(nullptr);
        SetPanelPrinterPresence(nullptr);
        // The file manager (made on first use, the main window's end may
        // still ask it) leaves before the modules it works on.
        FreeKQ6350FileManager();
        SetKQ6350FileManagerEnvironment({});
        image6350.reset();
        image.reset();
        remote.reset();
        data.reset();
        global.reset();
    }
    QApplication::setQuitOnLastWindowClosed(quitOnClose);
    KQFoldersFinalization();
    return result;
}
