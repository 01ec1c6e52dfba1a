#pragma once
// Fixture pieces for tests of the global instrument state: a temporary
// program folder with its logs, a recording bus receiver and a fake unit.
#include "core/ControlGlobals.h"
#include "core/LogFile.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "links/NetWorkTools.h"
#include "links/TETHDevice.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Program folder, settings file and logs in a fresh temporary folder. The
// program folder holds the shipped filter coefficient files, as an installed
// program does: the result sets read them at creation.
struct TKQGlobalFolders {
    TTempFolder Temp;
    TScriptedDialogs Dialogs;
    TScopedDialogs ScopedDialogs{Dialogs};
    TKQGlobalFolders()
    {
        const QDir resources(SourcePath(QStringLiteral("resources")));
        for (const QString& name : resources.entryList({QStringLiteral("*.PRN")}, QDir::Files))
            QFile::copy(resources.filePath(name), Temp.File(name));
        TKQFolderEnvironment env;
        env.ProgramFile = Temp.File(QStringLiteral("kq6350"));
        env.AppDataRoot = Temp.File(QStringLiteral("appdata"));
        env.DocumentsRoot = Temp.File(QStringLiteral("docs"));
        KQFoldersInitialization(env);
    }
    ~TKQGlobalFolders() { KQFoldersFinalization(); }
    static QString ProgramLogText()
    {
        if (!ProgramLog)
            return QString();
        QFile f(ProgramLog->FileName());
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLatin1(f.readAll());
    }
};

// The operator's input kind (touch screen or keyboard and mouse) for a
// test's span. Every settings change sets the controls' switch again from the
// settings, also one a device or the capture thread reports at any moment,
// so the settings' user interface is set with the switch; both are put back.
class TScopedTouchScreenInput {
public:
    explicit TScopedTouchScreenInput(bool Touch)
    {
        if (KQGlobal) {
            std::lock_guard<std::recursive_mutex> guard(KQGlobal->SettingsFile.Lock());
            FSetting = std::exchange(KQGlobal->Settings.UserInterface, Touch ? 1 : 0);  // uiTouchScreen, uiStandard
        }
        TouchScreenInput = Touch;
    }
    TScopedTouchScreenInput(const TScopedTouchScreenInput&) = delete;
    TScopedTouchScreenInput& operator=(const TScopedTouchScreenInput&) = delete;
    ~TScopedTouchScreenInput()
    {
        if (KQGlobal && FSetting >= 0) {
            std::lock_guard<std::recursive_mutex> guard(KQGlobal->SettingsFile.Lock());
            KQGlobal->Settings.UserInterface = FSetting;
        }
        TouchScreenInput = FBefore;
    }

private:
    const bool FBefore = TouchScreenInput;
    int FSetting = -1;
};

// A window on the bus that keeps every message it receives (main thread).
struct TBusRecorder {
    QObject Owner;
    HWND Handle = 0;
    std::vector<TMessage> Items;
    TBusRecorder()
    {
        Handle = AllocateHWnd(&Owner, [this](TMessage& m) { Items.push_back(m); });
    }
    ~TBusRecorder() { DeallocateHWnd(Handle); }
    int Count(uint32_t msg) const
    {
        int n = 0;
        for (const TMessage& m : Items)
            n += m.Msg == msg;
        return n;
    }
    std::vector<QString> Texts(uint32_t msg) const
    {
        std::vector<QString> t;
        for (const TMessage& m : Items)
            if (m.Msg == msg)
                t.push_back(m.Text);
        return t;
    }
};

// A measuring unit that answers as connected and counts status updates.
class TFakeUnit : public T63xxDeviceAbstract {
public:
    using T63xxDeviceAbstract::T63xxDeviceAbstract;
    void SetConnected(bool v) { FIsConnected.store(v); }
    void SetFirmware(const QString& v)
    {
        std::lock_guard<std::mutex> g(FTextLock);
        FFirmwareVersion = v;
    }
    void UpdateStatus() override { StatusUpdates.fetch_add(1); }
    void Open() override { Opened = true; }
    std::atomic<int> StatusUpdates{0};
    bool Opened = false;
};

// Every host answers the reachability ping while it lives: links to the
// simulators on 127.0.0.1 open without an ICMP socket.
struct TScopedReachableHosts : IReachabilityProbe {
    TScopedReachableHosts() { SetReachabilityProbe(this); }
    ~TScopedReachableHosts() override { SetReachabilityProbe(nullptr); }
    TScopedReachableHosts(const TScopedReachableHosts&) = delete;
    TScopedReachableHosts& operator=(const TScopedReachableHosts&) = delete;
    bool PingHost(const QString&, uint32_t) override { return true; }
};

// The Ethernet unit with its command link to a simulated unit on 127.0.0.1
// (no frame capture, no timer: the test runs what the status poll would).
// Port 0: the link stays closed. SetConnected marks the unit as the
// supervision does once frames arrive.
class TSimLinkedETHUnit : public TETHDevice {
public:
    TSimLinkedETHUnit(TComponent* Owner, uint16_t Port) : TETHDevice(Owner), FPort(Port)
    {
        Timer()->stop();
        SetIPHostAddress(QStringLiteral("127.0.0.1"));
    }
    void Open() override
    {
        if (FPort == 0)
            return;
        LanDevice()->SetPort(FPort);
        LanDevice()->Open(true);
    }
    void SetConnected(bool v) { FIsConnected.store(v); }

private:
    uint16_t FPort;
};

// The simulated unit ("/SIM", in place of the arguments of Env) of the
// current model with its simulation timer off: the test steps it.
inline std::unique_ptr<TKQGlobal> MakeSimGlobal(TKQGlobalEnvironment Env = {})
{
    Env.Arguments = QStringList{QStringLiteral("/SIM")};
    auto g = std::make_unique<TKQGlobal>(nullptr, Env);
    g->SetSimTimerEnabled(false);
    return g;
}

// The simulated unit ("/SIM", simulation timer off) of one model in a
// temporary program folder, measuring 1000 V against the internal capacitor
// with the high voltage on. It holds one simulated block: the channels keep
// it, so a capture thread may evaluate it again and again (DoProcessData).
// The model is restored at the end.
struct TKQSimMeasuringUnit {
    TKQGlobalFolders Folders;
    const int SavedModel = KQModelCode;
    std::unique_ptr<TKQGlobal> G;

    explicit TKQSimMeasuringUnit(int Model)
    {
        KQModelCode = Model;
        G = MakeSimGlobal();
        G->SetOpMode(opMeasure);
        G->SetNominalCapSwitch(capIntern);
        G->SetRefACVoltage(1000);
        G->SetHVOn();
        G->CreateSimulatedBlock();
    }
    ~TKQSimMeasuringUnit()
    {
        G.reset();
        KQModelCode = SavedModel;
    }
    TKQSimMeasuringUnit(const TKQSimMeasuringUnit&) = delete;
    TKQSimMeasuringUnit& operator=(const TKQSimMeasuringUnit&) = delete;
};
