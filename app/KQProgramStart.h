#pragma once
// The program's start: model identity, one running copy, the application's
// objects in their fixed order, the start screen, the message loop and the
// end. main() calls runAnalyzer with the real services; tests call it
// in-process with temporary folders, fake process tables and dialog answers.
#include "app/core/USBDriveDetect.h"
#include "core/WinTools.h"
#include "engine/KQFolders.h"

#include <QString>
#include <QStringList>

#include <functional>

class IBeeper;
class IClock;
class IDialogService;
class T63xxDeviceAbstract;
class TComponent;
class TKQGlobal;
class TKQ6350Global;
class TKQ6350MainForm;
class TKQ6350Remote;
class TKQ6350Startup;

// What a running program consists of (handed to the hooks).
struct TKQProgram {
    TKQGlobal* Global = nullptr;
    TKQ6350Global* Data = nullptr;
    TKQ6350MainForm* MainForm = nullptr;
    TKQ6350Startup* Startup = nullptr;
    TKQ6350Remote* Remote = nullptr;
};

struct TKQProgramServices {
    // The program file (its folder holds the settings), the user's
    // application-data root and the data root. Empty: the real ones.
    TKQFolderEnvironment Folders;
    // Installed for the run when set (else what is installed stays).
    IDialogService* Dialogs = nullptr;
    IBeeper* Beeper = nullptr;
    IClock* Clock = nullptr;
    // The process table (empty: /proc and kill()).
    TProcessLister ProcessLister;
    TProcessTerminator ProcessTerminator;
    // The shell: opens a document or starts a program (empty: the desktop's).
    std::function<bool(const QString& File, const QString& Folder)> ShellOpen;
    std::function<bool(const QString& Program, const QString& Params)> StartProgram;
    // Creates the Ethernet measuring unit of a run without simulation
    // (empty: the instrument's own, on its built-in network addresses).
    std::function<T63xxDeviceAbstract*(TComponent* Owner)> CreateMeasuringUnit;
    // The mounted volumes the file manager looks for a USB stick in (empty:
    // the machine's).
    TUSBDriveDetect::TVolumeSource Volumes;
    // Scale of the start screen's watchdog interval (1: 15 s, 5 s simulated).
    double WatchdogScale = 1.0;
    // The remote control's TCP server at its first opening: the address it
    // listens on (empty: all of the host's) and the port (0: any free one).
    QString RemoteListenAddress;
    int RemotePort = 23451;
    // The name of the single-instance lock.
    QString MutexName = QStringLiteral("KQ63xx");
    // Called with the name of each object as it is created, in order.
    std::function<void(const QString& Name)> OnCreated;
    // Called once the message loop runs (tests drive the program from here
    // and end it through the main window's close button).
    std::function<void(TKQProgram& Program)> OnLoopStarted;
};

// The start screen's hooks: the run's one file manager and the warm-up
// dialog (made, shown modally while the unit is cold, freed).
void ConnectStartScreen(TKQ6350Startup& Startup);

// The program: 0 when it ran (or was refused) normally.
int runAnalyzer(const QStringList& Args, const TKQProgramServices& Services);
