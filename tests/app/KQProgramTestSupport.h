#pragma once
// In-process runs of the program (runAnalyzer): a temporary program folder
// holding the shipped data files and the settings file, scripted dialogs, no
// other running copy and a single-instance lock of the run's own.
#include "app/KQProgramStart.h"

#include "app/KQ6350Main.h"
#include "app/KQ6350Startups.h"
#include "app/core/KQ6350Globals.h"
#include "app/core/KQSeqFunctions.h"
#include "app/core/KQSeqHost.h"
#include "app/core/USBDriveDetect.h"
#include "controls/gui/MQRVTnt.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "links/MetrelDevices.h"
#include "document/XMLGrid.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/NamedMutex.h"
#include "platform/SerialPort.h"
#include "remote/Registers488.h"
#include "sequences/HVOwner.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/SeqParser.h"
#include "tests/sequences/SeqRunSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>

struct TProgramFolderFixture {
    TTempFolder Temp;
    TScriptedDialogs Dialogs;
    TKQProgramServices S;
    // A warm unit: the end of a start without simulation never waits in
    // the warm-up dialog, however briefly the test machine has been running.
    TScopedUptime WarmUptime{[] { return uint64_t(3600) * 1000; }};

    TProgramFolderFixture()
    {
        ResetHVOwnerForTest();
        // The remote flag is process-wide and outlives a run of the program
        // (its parser's deactivation keeps it): each run starts local, as a
        // new process does.
        Interpreter488().RemoteFlag.store(false);
        // The DC tester's port of the form (COM6) is never a device of the
        // test machine: a run without its simulation finds no tester.
        SetSerialPortDevice(QStringLiteral("COM6"), QStringLiteral("/nonexistent/tester"));
        const QDir resources(SourcePath(QStringLiteral("resources")));
        for (const QString& name : resources.entryList(QDir::Files))
            QFile::copy(resources.filePath(name), Temp.File(name));
        S.Folders.ProgramFile = Temp.File(QStringLiteral("kq6350"));
        // The settings file lies beside the program, as on the operator's machine.
        S.Folders.IsWritable = [](const QString&) { return true; };
        S.Folders.AppDataRoot = Temp.File(QStringLiteral("appdata"));
        S.Folders.DocumentsRoot = Temp.File(QStringLiteral("docs"));
        S.Dialogs = &Dialogs;
        S.Volumes = [] { return std::vector<TMountedVolume>(); };
        S.MutexName = QStringLiteral("KQ63xx-test-%1").arg(QCoreApplication::applicationPid());
        // The remote control listens on loopback only, on a free port.
        S.RemoteListenAddress = QStringLiteral("127.0.0.1");
        S.RemotePort = 0;
        // The start screen's watchdog is ticked by hand.
        S.WatchdogScale = 1000;
        S.ProcessLister = [](std::vector<TProcessEntry>& List) {
            List.clear();
            return true;
        };
        S.ProcessTerminator = [](int64_t, int) { return false; };
    }
    ~TProgramFolderFixture()
    {
        // The lock files of this process's copies (its own and the one a
        // test holds for another user) go with the test, as its folder does.
        for (const int64_t owner : {TNamedMutex::CurrentUserId(), TNamedMutex::CurrentUserId() + 1})
            QFile::remove(TNamedMutex::LockFileName(S.MutexName, owner));
        ResetHVOwnerForTest();
        SetSerialPortDevice(QStringLiteral("COM6"), QString());
    }

    QString SettingsFile() const { return Temp.File(QStringLiteral("kq6350.cfg")); }
    // The control box on 127.0.0.1 at Port (only loopback is ever dialled).
    void SeedBoxAddress(uint16_t Port)
    {
        TIniFile ini(SettingsFile());
        ini.WriteString(QStringLiteral("Globals6351"), QStringLiteral("BoxAddress"), QStringLiteral("127.0.0.1"));
        ini.WriteInteger(QStringLiteral("Globals6351"), QStringLiteral("BoxPort"), Port);
        ASSERT_TRUE(ini.UpdateFile());
    }
    // Liquid heating places connected and active (bit 0: the first, bit 1:
    // the second) with Cells cells "SN-101", "SN-102"... of 60 pF in air.
    void SeedCells(int Places, int Cells)
    {
        TIniFile ini(SettingsFile());
        const QString s = QStringLiteral("Globals6351");
        ini.WriteInteger(s, QStringLiteral("HeatSourceConnected"), Places);
        ini.WriteInteger(s, QStringLiteral("HeatSourceActive"), Places);
        ini.WriteInteger(s, QStringLiteral("NumberOfCells"), Cells);
        for (int i = 0; i < Cells; ++i) {
            ini.WriteString(s, QStringLiteral("Cell[%1].SerialNr").arg(i), QStringLiteral("SN-%1").arg(101 + i));
            ini.WriteFloat(s, QStringLiteral("Cell[%1].C_Air").arg(i), 60e-12);
        }
        ASSERT_TRUE(ini.UpdateFile());
    }
    // Shell and program starts succeed; a cell without a document gets none
    // (No), as does a question starting with one of AlsoNo; anything else
    // is answered with its default.
    void AnswerNoCellDocument(const QStringList& AlsoNo = {})
    {
        S.ShellOpen = [](const QString&, const QString&) { return true; };
        S.StartProgram = [](const QString&, const QString&) { return true; };
        Dialogs.Responder = [AlsoNo](const TDialogRequest& r) {
            bool no = r.Text.startsWith(QStringLiteral("There is no file assigned"));
            for (const QString& t : AlsoNo)
                no = no || r.Text.startsWith(t);
            return TDialogAnswer{no ? int(mrNo) : r.DefaultResult, QString()};
        };
    }
    QStringList Texts() const
    {
        QStringList t;
        for (const TDialogRequest& r : Dialogs.Requests())
            t << r.Text;
        return t;
    }
};

// The data rows of a results table, blank rows left out: of a page's grid,
// of a document's grid at GridPath (Columns cells a row) and of a file's.
using TTableRows = std::vector<QStringList>;

inline TTableRows GridDataRows(const TFStringGrid& G)
{
    TTableRows rows;
    for (int r = 1; r < G.RowCount(); ++r)
        if (!G.Rows(r).join(QString()).trimmed().isEmpty())
            rows.push_back(G.Rows(r));
    return rows;
}

inline TTableRows DocumentDataRows(const TMQXML& Doc, const QString& GridPath, int Columns)
{
    TTableRows rows;
    const TXMLNode node = TMQXML::GetXMLNode(Doc.Data(), GridPath, false);
    if (!node)
        return rows;
    const TXMLGridType grid(node);
    for (int r = 1; r < grid.RowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < Columns; ++c)
            row << grid.Cells(c, r);
        if (!row.join(QString()).trimmed().isEmpty())
            rows.push_back(row);
    }
    return rows;
}

inline TTableRows FileDataRows(const QString& File, const QString& GridPath, int Columns)
{
    TMQXML doc;
    if (!doc.Load(File))
        return {};
    return DocumentDataRows(doc, GridPath, Columns);
}

inline void ProcessEvents(int Rounds = 5)
{
    for (int i = 0; i < Rounds; ++i)
        QApplication::processEvents();
}

// The start screen's timer has run: the start-up ends and the main window
// shows, as after the simulated start-up's seconds.
inline void EndStartScreen(TKQProgram& P)
{
    ProcessEvents();
    P.Startup->Timer1Timer();
    ProcessEvents();
}

// The close button; a close sequence that leaves the program running fails
// the test instead of hanging it. The backstop is far beyond any close on a
// busy machine: it catches a hang, it times nothing.
inline void CloseProgram(TKQ6350MainForm& W)
{
    W.bnCloseClick();
    QTimer::singleShot(300000, &W, [] {
        ADD_FAILURE() << "the program did not end";
        QApplication::exit(1);
    });
}

// Closes the program when it goes out of scope, however the checks of a run end.
struct TProgramCloser {
    TKQ6350MainForm& W;
    ~TProgramCloser() { CloseProgram(W); }
};

// Cell 1 chosen on liquid heating 1, as the heating strip chooses it:
// "Record" and a controller's REC record rows of a chosen cell only. The
// run's dialogs answer the question for a cell without a document of its
// own ("There is no file assigned", No keeps the open document).
inline void ChooseRowCell(TKQProgram& P)
{
    P.Data->SetConnectedCells(htLiquid1, 1);
    P.Data->SetActSelectHeating(htLiquid1);
    ProcessEvents();
    EXPECT_EQ(P.Data->ActCellToMeasure(), 1);
}

// One run of the program (everything simulated unless Args say otherwise):
// Body once the start screen has ended and the main window shows; then the
// program closes, however Body's checks end, and must end with 0.
inline void RunProgram(TProgramFolderFixture& F, const std::function<void(TKQProgram&)>& Body,
                       const QStringList& Args = {QStringLiteral("/SIM")})
{
    bool ran = false;
    F.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TProgramCloser closer{*p.MainForm};
        EndStartScreen(p);
        ASSERT_TRUE(p.MainForm->isVisible());
        Body(p);
    };
    EXPECT_EQ(runAnalyzer(Args, F.S), 0);
    ASSERT_TRUE(ran);
}

// ---- a sequence's surroundings in place of the Sequence page ----------------------------------

// A run's prompt that the operator answers OK as soon as it shows.
class TOkAtOncePrompt : public TSeqPlainPrompt {
public:
    using TSeqPlainPrompt::TSeqPlainPrompt;
    int Shows = 0;
    void Show() override
    {
        ++Shows;
        TSeqPlainPrompt::Show();
        SetModalResult(mrOk);
    }
};

// The runner of the first liquid heating with its cell 1.
class TLiquidOneRunner : public ISeqRunner {
public:
    int ActualCell() const override { return 1; }
    void PressRun() override {}
};

// The built-ins' links to a TLiquidOneRunner and prompts answered OK at once
// while it lives, taken back however the checks end.
struct TLiquidOneLinks {
    TLiquidOneRunner Runner;
    TLiquidOneLinks()
    {
        SeqAnalyzer().SetRunner(htLiquid1, &Runner);
        SeqAnalyzer().RunnerSource = [this](int Heat) -> ISeqRunner* { return Heat == htLiquid1 ? &Runner : nullptr; };
        SeqAnalyzer().PromptFactory = [](int Tag, const QString& Caption) {
            return std::make_unique<TOkAtOncePrompt>(Tag, Caption);
        };
    }
    ~TLiquidOneLinks()
    {
        SeqAnalyzer().RunnerSource = nullptr;
        SeqAnalyzer().SetRunner(htLiquid1, nullptr);
        SeqAnalyzer().PromptFactory = nullptr;
    }
    TLiquidOneLinks(const TLiquidOneLinks&) = delete;
    TLiquidOneLinks& operator=(const TLiquidOneLinks&) = delete;
};

// Source compiled with the analyzer's built-ins and started for the first
// liquid heating; its steps go on the interpreter's own timer. Error: the
// compiler's first error, empty when it compiled (and the run started).
struct TLiquidOneRun {
    TSeqParser Parser{TSeqParser::CodeVersion};
    TSeqInterpreter Run{TSeqInterpreter::DefaultStackSize, nullptr, TSeqInterpreter::DefaultExecEntries};
    QStringList Messages;  // the run's messages, in order
    QByteArray Error;
    explicit TLiquidOneRun(const QByteArray& Source)
    {
        Error = SeqCompile(Parser, Source, RegisterSeqFunctions);
        if (!Error.isEmpty())
            return;
        Run.SetCode(Parser.Code);
        Run.OnSeqMessage = [this](TSeqInterpreter&, const QString& S) { Messages << S; };
        Run.Tag = htLiquid1;
        Run.SetState(ssReady);
        Run.StartInterpret();
    }
};

// The manual clock of a program run: a wait on the main thread goes on in
// turns of 75 ms, each of which runs the program (Turn); elsewhere it only
// moves the clock.
class TProgramTurnClock : public TManualClock {
public:
    using TManualClock::TManualClock;
    std::function<void()> Turn;
    void Sleep(uint32_t ms) override
    {
        const bool main = QThread::currentThread() == QCoreApplication::instance()->thread();
        for (uint32_t t = 0; t < ms; t += TSeqInterpreter::RunInterval) {
            Advance(std::min<uint32_t>(TSeqInterpreter::RunInterval, ms - t));
            if (main && Turn)
                Turn();
        }
    }
};

// The parts of a program run its tests drive.
struct TProgramParts {
    TKQProgram& Program;
    TKQ6350MainForm& W;
    TKQGlobal& G;
    TKQ6350Global& Data;
    TKQ6350SequenceFrame& Page;
    TKQ6350MegaOhmFrame& DC;
    explicit TProgramParts(TKQProgram& P)
        : Program(P), W(*P.MainForm), G(*P.Global), Data(*P.Data), Page(*P.MainForm->KQ6350SequenceFrame1),
          DC(*P.MainForm->KQ6350MegaOhmFrame1)
    {
    }
};

// One turn of such a clock's program run: the runs' steps (Runs), the DC
// tester's, every fourth turn (by its number Turn) a block of the simulated
// unit, then the events; Look after each of the three.
inline void ProgramTurn(int Turn, std::initializer_list<TSeqInterpreter*> Runs, TMetrelMegaOhm* Tester, TKQGlobal& G,
                        const std::function<void()>& Look)
{
    for (TSeqInterpreter* r : Runs)
        r->Poll();
    Look();
    if (Tester)
        Tester->Tick();
    Look();
    if (Turn % 4 == 0)
        G.SimTimerTimer();
    QApplication::processEvents();
    Look();
}

// N blocks of the simulated unit, 300 ms of Clock apart, each handled by
// the program (a test that stopped the simulation's own timer runs them).
inline void SimulatedBlocks(TKQGlobal& G, TManualClock& Clock, int N)
{
    for (int i = 0; i < N; ++i) {
        Clock.Advance(300);
        G.SimTimerTimer();
        ProcessEvents(2);
    }
}
