#pragma once
// Test kit of the analyzer data module: the global state around a fake unit
// on a manual clock, a bus spy, a recording beeper, the control box simulator
// on 127.0.0.1 (started when a test needs the real link) and the module built
// with chosen command-line switches.
#include "app/core/KQ6350Globals.h"

#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQSettingsFile.h"
#include "links/CommIFaceLAN.h"
#include "links/KQ6351Devices.h"
#include "links/NetWorkTools.h"
#include "platform/Beeper.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tools/ctrlbox/CtrlBoxSim.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

struct TRecordingBeeper : IBeeper {
    std::vector<std::pair<uint32_t, uint32_t>> Tones;
    void Beep(uint32_t f, uint32_t d) override { Tones.emplace_back(f, d); }
};

// Manual time; when the simulator runs it moves only after the simulator
// has handled everything sent so far.
class TBoxClock : public TManualClock {
public:
    explicit TBoxClock(TCtrlBoxSim& sim) : TManualClock(100000), FSim(sim) {}
    void Sleep(uint32_t ms) override
    {
        if (FSim.Running())
            FSim.WaitIdle();
        Advance(ms);
    }
private:
    TCtrlBoxSim& FSim;
};

class TReachableBox : public IReachabilityProbe {
public:
    bool PingHost(const QString&, uint32_t) override { return true; }
};

struct TDataModuleFixture : ::testing::Test {
    TCtrlBoxSim Sim;
    TBoxClock Clock{Sim};
    TScopedClock ScopedClock{Clock};
    TReachableBox Probe;
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    TBusRecorder Spy;
    TRecordingBeeper Beeper;
    TKQ6350Environment Env;
    std::unique_ptr<TKQ6350Global> M;
    QStringList Loaded;       // documents the file manager was asked to load
    int FileManagers = 0;     // file-manager creations asked for
    int FactoryLoads = 0;
    bool FactoryFixes = true; // the factory copy holds the hardware settings
    int SavedModel = KQModelCode;

    TDataModuleFixture()
    {
        SetReachabilityProbe(&Probe);
        KQModelCode = 6350;
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{};
        env.WorkAreaWidth = [] { return 800; };
        env.CreateETHDevice = [](TComponent* owner) { return new TFakeUnit(owner); };
        G = std::make_unique<TKQGlobal>(nullptr, env);
        G->WinMsgList.load()->RegisterHWND(Spy.Handle);
        SetHardwareSettings(true);
        Env.Beeper = &Beeper;
        Env.CreateFileManager = [this] { ++FileManagers; };
        Env.LoadXMLFile = [this](const QString& f) {
            Loaded << f;
            return M->KQDoc()->Load(f);
        };
        Env.LoadFactorySettings = [this] {
            ++FactoryLoads;
            if (FactoryFixes)
                SetHardwareSettings(true);
        };
    }
    ~TDataModuleFixture() override
    {
        M.reset();
        G.reset();
        SetReachabilityProbe(nullptr);
        KQModelCode = SavedModel;
    }
    void SetHardwareSettings(bool present)
    {
        G->Settings.Cn_Ext = present ? 1e-10 : KQPlaceholderCn;
        G->CalcRecordsFromSettings();
    }
    static void WriteSetting(const QString& key, const QString& value)
    {
        TIniFile ini(KQWinCFGFileName);
        ini.Load();
        ini.WriteString(TKQ6350Global::Section, key, value);
        ini.UpdateFile();
    }
    // Forgets what earlier modules stored in their section.
    static void ClearModuleSettings()
    {
        TIniFile ini(KQWinCFGFileName);
        ini.Load();
        ini.EraseSection(TKQ6350Global::Section);
        ini.UpdateFile();
    }
    // The module with the box simulated by its driver ("/SIM6351" unless
    // other switches are given).
    void Build(const QStringList& args = {QStringLiteral("/SIM6351")})
    {
        Env.Arguments = args;
        M.reset();
        M = std::make_unique<TKQ6350Global>(nullptr, *G, Env);
        M->Timer1.stop();
        M->FallbackTimer.stop();
        Settle();
    }
    // The module on the control box simulator at 127.0.0.1 (with further
    // switches, such as the simulated DC tester's "/SIMMETREL").
    void BuildOnBox(const QStringList& args = {})
    {
        ASSERT_TRUE(Sim.Start());
        WriteSetting(QStringLiteral("BoxAddress"), QStringLiteral("127.0.0.1"));
        WriteSetting(QStringLiteral("BoxPort"), QString::number(Sim.Port()));
        Build(args);
        ASSERT_TRUE(M->KQ6351Device1->IsOpen());
        M->LANDevice1->SetTimeOut(150);
        Sim.WaitIdle();
        Sim.ClearCommands();
    }
    void Settle()
    {
        QCoreApplication::processEvents();
        Spy.Items.clear();
    }
    int Count(uint32_t msg, WPARAM w)
    {
        QCoreApplication::processEvents();
        int n = 0;
        for (const TMessage& m : Spy.Items)
            n += m.Msg == msg && m.WParam == w;
        return n;
    }
    int Count(uint32_t msg)
    {
        QCoreApplication::processEvents();
        return Spy.Count(msg);
    }
    // A document file saved under the data folder.
    QString MakeDocument(const QString& name)
    {
        const QString file = Folders.Temp.File(name);
        TMQXML doc;
        EXPECT_TRUE(doc.Save(file, false, false));
        return file;
    }
};
