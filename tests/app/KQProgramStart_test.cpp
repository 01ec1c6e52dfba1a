// The program's start road in-process: one running copy, the objects in
// order, the start screen and its end of the start-up, and the way out.
#include "app/KQProgramStart.h"

#include "app/KQFileManager.h"
#include "app/KQ6350Main.h"
#include "app/KQ6350Startups.h"
#include "app/core/KQ6350Globals.h"
#include "app/core/KQLastFiles.h"
#include "controls/gui/PanelButton.h"
#include "core/LogFile.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "links/KQ6351Devices.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/NamedMutex.h"
#include "platform/gui/Forms.h"
#include "sequences/HVOwner.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/ctrlbox/CtrlBoxSim.h"

#include <gtest/gtest.h>

#include <csignal>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>

namespace {

QString StartOutputFile(const QString& Name)
{
    QDir d(QDir::current().filePath(QStringLiteral("test-output")));
    d.mkpath(QStringLiteral("."));
    return d.filePath(Name);
}

QByteArray ReadStartFile(const QString& File)
{
    QFile f(File);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The program folder with a manual clock and the objects' creation order.
struct TStartFixture : TProgramFolderFixture {
    TManualClock Clock;
    QStringList Created;
    QStringList DisplayNames;  // the application title at each dialog

    TStartFixture()
    {
        S.Clock = &Clock;
        S.OnCreated = [this](const QString& Name) { Created << Name; };
        Dialogs.Responder = [this](const TDialogRequest& r) {
            DisplayNames << QGuiApplication::applicationDisplayName();
            return TDialogAnswer{r.DefaultResult, QString()};
        };
    }
};

// A port of 127.0.0.1 on which nobody listens.
uint16_t ClosedPort()
{
    TCtrlBoxSim box;
    if (!box.Start())
        return 0;
    const uint16_t port = box.Port();
    box.Stop();
    return port;
}

const QString SBoxUnreachable = QStringLiteral(
    "Error Connecting 6351\r\n\r\nPlease power on 6351 or\r\ncheck ethernet connection\r\nbetween 6350 and 6351");

const QStringList CreationOrder = {"KQGlobal",       "KQ6350Global",   "KQ6350Remote", "KQImage",
                                   "KQ6350Image",    "KQ6350MainForm", "KQ6350Startup", "KQFormula"};

// A simulated start to the main window and out through the close button.
TEST(ProgramStart, SimulatedStartShowsStartScreenThenMainWindowAndEndsCleanly)
{
    TStartFixture f;
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TBusRecorder rec;
        p.Global->WinMsgList.load()->RegisterHWND(rec.Handle);
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        // Before the end of the start-up: the start screen alone.
        EXPECT_TRUE(p.Startup->isVisible());
        EXPECT_FALSE(p.MainForm->isVisible());
        EXPECT_EQ(rec.Count(wm_StartupFinished), 0) << "nothing but the start screen ends a simulated start";
        EXPECT_EQ(p.Startup->size(), QSize(497, 379));
        EXPECT_EQ(p.Startup->lbStatusInfo->text(), QStringLiteral("Initialize System .. "));
        EXPECT_EQ(p.Startup->lbOptions->text(), QStringLiteral("6350 -"));
        EXPECT_FALSE(p.Startup->lbModel->isVisibleTo(p.Startup)) << "the 6350 has a picture";
        EXPECT_TRUE(p.Startup->grab().save(StartOutputFile(QStringLiteral("start_screen.png"))));

        // The watchdog's tick ends the simulated start.
        p.Startup->Timer1Timer();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        EXPECT_EQ(rec.Count(wm_StartupFinished), 1);
        EXPECT_FALSE(p.Startup->isVisible());
        EXPECT_FALSE(p.Startup->Timer1->isActive());
        EXPECT_TRUE(p.MainForm->isVisible());
        EXPECT_TRUE(p.MainForm->StartupFinished);
        EXPECT_FALSE(FirstStartup);
        EXPECT_EQ(p.MainForm->ActivePage(), mpSetup);
        EXPECT_TRUE(p.MainForm->grab().save(StartOutputFile(QStringLiteral("main_window_after_start.png"))));

        // A repeated end of the start-up does nothing more.
        p.Global->WinMsgList.load()->PostNotifyAll(wm_StartupFinished, 0, 0);
        QApplication::processEvents();
        EXPECT_FALSE(p.Startup->isVisible());

        p.MainForm->bnCloseClick();
        EXPECT_FALSE(p.Data->HVSource() && p.Data->HVSource()->IsHVOn());
        p.Global->WinMsgList.load()->UnRegisterHWND(rec.Handle);
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(f.Created, CreationOrder);
    EXPECT_EQ(f.Dialogs.Count(), 0);
}

// A second start while the first runs: the message, nothing created, the
// running copy's log untouched.
TEST(ProgramStart, RefusedSecondStartCreatesNothingAndKeepsTheLog)
{
    TStartFixture f;
    // The first copy's run leaves its start-up log.
    QString logFile, settingsFile;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        logFile = StartupLog ? StartupLog->FileName() : QString();
        settingsFile = KQWinCFGFileName;
        p.MainForm->bnCloseClick();
    };
    ASSERT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    ASSERT_FALSE(logFile.isEmpty());
    {
        QFile log(logFile);
        ASSERT_TRUE(log.open(QIODevice::Append));
        log.write("12:00:00\tthe running copy\r\n");
    }
    const QByteArray before = ReadStartFile(logFile);
    const QByteArray settingsBefore = ReadStartFile(settingsFile);
    ASSERT_FALSE(settingsBefore.isEmpty());
    f.Created.clear();
    f.S.OnLoopStarted = nullptr;
    TNamedMutex running(f.S.MutexName);
    ASSERT_TRUE(running.Acquired());
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    EXPECT_TRUE(f.Created.isEmpty());
    ASSERT_EQ(f.Dialogs.Count(), 1);
    const TDialogRequest r = f.Dialogs.Requests()[0];
    EXPECT_EQ(r.Text, QStringLiteral("The application is already running ! \r\nMultiple startup not possible."));
    EXPECT_EQ(r.Caption, QStringLiteral("Warning"));
    EXPECT_EQ(r.Buttons, mbOK);
    EXPECT_EQ(ReadStartFile(logFile), before);
    EXPECT_EQ(ReadStartFile(settingsFile), settingsBefore);
}

// Another copy answered Yes: it is ended, the start goes on after the wait;
// the title is "6350" during the prompt.
TEST(ProgramStart, KillPromptYesEndsTheOtherCopyAndStarts)
{
    TStartFixture f;
    std::vector<std::pair<int64_t, int>> ended;
    // The other copy closes on SIGTERM.
    f.S.ProcessLister = [&](std::vector<TProcessEntry>& List) {
        List = {TProcessEntry{QCoreApplication::applicationPid(), OwnExeFileName()},
                TProcessEntry{4242, QStringLiteral("other")}};
        if (ended.empty())
            List.push_back(TProcessEntry{999999, OwnExeFileName()});
        return true;
    };
    f.S.ProcessTerminator = [&](int64_t Id, int Signal) {
        ended.emplace_back(Id, Signal);
        return true;
    };
    f.Dialogs.Responder = [&](const TDialogRequest&) {
        f.DisplayNames << QGuiApplication::applicationDisplayName();
        return TDialogAnswer{mrYes, QString()};
    };
    QString titleAfter;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        titleAfter = QGuiApplication::applicationDisplayName();
        p.MainForm->bnCloseClick();
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    EXPECT_EQ(ended, (std::vector<std::pair<int64_t, int>>{{999999, SIGTERM}}));
    EXPECT_EQ(f.DisplayNames, QStringList{QStringLiteral("6350")});
    EXPECT_EQ(titleAfter, QStringLiteral("6350 Dozovozada Vudozeza"));
    EXPECT_EQ(f.Created, CreationOrder);
    EXPECT_GE(f.Clock.TickCount(), 1000u + 500u) << "the ended copy gets its 500 ms";
}

// Another user's copy (its lock held under another owner id, its process
// run by another user): the start is neither refused nor offers to end it.
TEST(ProgramStart, AnotherUsersCopyNeitherBlocksTheStartNorIsOffered)
{
    TStartFixture f;
    const int64_t me = TNamedMutex::CurrentUserId();
    const int64_t other = me + 1;
    TNamedMutex theirs(f.S.MutexName, other);
    ASSERT_TRUE(theirs.Acquired());
    std::vector<int64_t> ended;
    f.S.ProcessLister = [&](std::vector<TProcessEntry>& List) {
        List = {TProcessEntry{QCoreApplication::applicationPid(), OwnExeFileName(), me},
                TProcessEntry{999999, OwnExeFileName(), other}};
        return true;
    };
    f.S.ProcessTerminator = [&](int64_t Id, int) {
        ended.push_back(Id);
        return true;
    };
    bool ran = false;
    uint32_t tickAtLoop = 0;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        tickAtLoop = f.Clock.TickCount();
        p.MainForm->bnCloseClick();
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(f.Created, CreationOrder);
    EXPECT_EQ(f.Dialogs.Count(), 0) << f.Texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(ended.empty());
    EXPECT_LT(tickAtLoop, 1000u + 500u) << "nothing ended, so no wait for it";
    // The user's own copy still refuses a second start.
    {
        TNamedMutex mine(f.S.MutexName);
        ASSERT_TRUE(mine.Acquired());
        f.Created.clear();
        f.S.OnLoopStarted = nullptr;
        EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
        EXPECT_TRUE(f.Created.isEmpty());
        ASSERT_EQ(f.Dialogs.Count(), 1);
        EXPECT_EQ(f.Dialogs.Requests()[0].Text,
                  QStringLiteral("The application is already running ! \r\nMultiple startup not possible."));
        QFile::remove(mine.FileName());
    }
    QFile::remove(theirs.FileName());
}

// Without simulation, a measuring unit that comes up and a control box that
// does not answer: the watchdog shows the main window, the unit's end of the
// start-up closes the start screen (no warm-up dialog exists) and the main
// window ends the program with the fatal text and its close sequence.
TEST(ProgramStart, UnreachableBoxEndsTheStartInTheFatalTextAndTheCloseSequence)
{
    TStartFixture f;
    const uint16_t port = ClosedPort();
    ASSERT_NE(port, 0);
    f.SeedBoxAddress(port);
    TFakeUnit* unit = nullptr;
    f.S.CreateMeasuringUnit = [&](TComponent* Owner) {
        unit = new TFakeUnit(Owner);
        return unit;
    };
    bool ran = false, stopped = false;
    int startupFinished = -1;
    uint32_t tickBeforeEnd = 0;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        ASSERT_NE(unit, nullptr);
        EXPECT_FALSE(p.Global->Simulation);
        EXPECT_EQ(KQWinCFGFileName, f.SettingsFile());
        EXPECT_EQ(p.Data->BoxAddress(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(p.Data->BoxPort(), port);
        EXPECT_FALSE(p.Data->KQ6351Device1->Simulation());
        EXPECT_FALSE(p.Data->KQ6351Device1->IsOpen());
        TBusRecorder rec;
        p.Global->WinMsgList.load()->RegisterHWND(rec.Handle);
        ProcessEvents();
        EXPECT_TRUE(p.Startup->isVisible());
        EXPECT_FALSE(p.MainForm->isVisible());
        EXPECT_EQ(p.Startup->Timer1->interval(), 15000 * 1000);  // at the test's scale
        // The unit's start-up messages reach the status line.
        p.Global->SetStartupMessage(QStringLiteral("Loading calibration data .."));
        ProcessEvents();
        EXPECT_EQ(p.Startup->lbStatusInfo->text(), QStringLiteral("Loading calibration data .."));

        // The watchdog: the unit is not connected, so the main window shows;
        // only a simulated start is ended by the watchdog.
        p.Startup->Timer1Timer();
        ProcessEvents();
        EXPECT_TRUE(p.MainForm->isVisible());
        EXPECT_TRUE(p.Startup->isVisible());
        EXPECT_TRUE(p.Startup->Timer1->isActive());
        EXPECT_EQ(rec.Count(wm_StartupFinished), 0);
        // A fresh machine has no hardware settings: the data module said so.
        EXPECT_EQ(f.Dialogs.Count(), 1) << f.Texts().join(QStringLiteral(" | ")).toStdString();

        // The unit reports the end of its start-up, as the engine does.
        unit->SetConnected(true);
        unit->SetCalibrationDone(true);
        tickBeforeEnd = TickCount();
        p.Global->WinMsgList.load()->PostNotifyAll(wm_StartupFinished, 0, 0);
        ProcessEvents(10);
        startupFinished = rec.Count(wm_StartupFinished);
        EXPECT_FALSE(p.Startup->isVisible());
        EXPECT_FALSE(p.Startup->Timer1->isActive());
        EXPECT_FALSE(FirstStartup);
        stopped = p.Global->IsMeasuringStopped();
        EXPECT_GE(rec.Count(WM_CLOSE), 1) << "the close sequence closes every registered window";
        p.Global->WinMsgList.load()->UnRegisterHWND(rec.Handle);
    };
    EXPECT_EQ(runAnalyzer({}, f.S), 0);
    ASSERT_TRUE(ran);
    EXPECT_EQ(startupFinished, 1);
    EXPECT_TRUE(stopped) << "the close sequence stops the measuring unit";
    // The missing DC tester (no simulation, no port) is reported as well;
    // only the box's text ends the run.
    ASSERT_EQ(f.Texts().size(), 3) << f.Texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(f.Texts()[0].startsWith(QStringLiteral("The file 'kq6350.cfg'\r\nis missing or wrong.")));
    EXPECT_TRUE(f.Texts().contains(SBoxUnreachable));
    EXPECT_EQ(f.Texts().filter(QStringLiteral("Error Connecting Metrel 3201 on Com Port 6")).size(), 1);
    ASSERT_FALSE(f.Dialogs.Requests().empty());
    EXPECT_EQ(f.Dialogs.Requests().back().Type, mtError);
    EXPECT_GE(TicksSince(tickBeforeEnd, f.Clock.TickCount()), 200u) << "the closing box stays 200 ms";
    EXPECT_EQ(f.Created, CreationOrder);
}

// The measuring unit simulated by its own switch, the DC tester simulated,
// and a control box that answers on 127.0.0.1: the watchdog ends the start,
// the box is open, and no fatal text shows.
TEST(ProgramStart, ReachableBoxWithSimulatedUnitEndsOnTheMainWindow)
{
    TStartFixture f;
    TCtrlBoxSim box;
    box.SetGreeting("LAN2IO");  // the driver need not wait for one
    ASSERT_TRUE(box.Start());
    f.SeedBoxAddress(box.Port());
    f.S.CreateMeasuringUnit = [](TComponent* Owner) { return new TFakeUnit(Owner); };
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        EXPECT_TRUE(p.Global->Simulation) << "the unit is simulated";
        EXPECT_FALSE(p.Data->KQ6351Device1->Simulation());
        EXPECT_TRUE(p.Data->KQ6351Device1->IsOpen());
        TBusRecorder rec;
        p.Global->WinMsgList.load()->RegisterHWND(rec.Handle);
        ProcessEvents();
        EXPECT_EQ(p.Startup->Timer1->interval(), 5000 * 1000);
        p.Startup->Timer1Timer();
        ProcessEvents(10);
        EXPECT_EQ(rec.Count(wm_StartupFinished), 1);
        EXPECT_FALSE(p.Startup->isVisible());
        EXPECT_TRUE(p.MainForm->isVisible());
        EXPECT_TRUE(p.MainForm->StartupFinished);
        EXPECT_TRUE(f.Dialogs.Requests().empty()) << f.Texts().join(QStringLiteral(" | ")).toStdString();
        // A repeated end of the start-up leaves the start screen closed.
        p.Global->WinMsgList.load()->PostNotifyAll(wm_StartupFinished, 0, 0);
        ProcessEvents();
        EXPECT_FALSE(p.Startup->isVisible());
        EXPECT_TRUE(p.MainForm->isVisible());
        p.Global->WinMsgList.load()->UnRegisterHWND(rec.Handle);
        p.MainForm->bnCloseClick();
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM6350"), QStringLiteral("/SIMMETREL")}, f.S), 0);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(f.Dialogs.Requests().empty()) << f.Texts().join(QStringLiteral(" | ")).toStdString();
}

// The start-up modes that open documents reach the run's one file manager:
// "File Manager" shows it modally with Save As and Report off, "load last"
// opens the most recent document.
TEST(ProgramStart, StartupModesOpenDocumentsThroughTheOneFileManager)
{
    struct Case {
        int Mode;
        bool Recent;  // a recent document exists
    };
    for (const Case c : {Case{smLoadFile, true}, Case{smLoadLast, true}, Case{smLoadLast, false}}) {
        const int mode = c.Mode;
        SCOPED_TRACE(mode);
        SCOPED_TRACE(c.Recent);
        TStartFixture f;
        QString document, loaded;
        bool modalSeen = false, startupButtonsOff = false;
        TScopedModalHook hook([&](TForm* Form) {
            auto* m = dynamic_cast<TKQ6350FileManager*>(Form);
            if (!m)
                return;
            modalSeen = m == KQ6350FileManager();
            startupButtonsOff = !m->bnSaveAs->isEnabled() && !m->bnPrint->isEnabled();
            m->bnHis1Click(m->bnHis1);
        });
        f.S.OnLoopStarted = [&](TKQProgram& p) {
            ASSERT_FALSE(KQ6350FileManagerExists()) << "made on first use";
            // A document of an earlier run, first in the recent list.
            document = DataPath + QStringLiteral("Oil 7.xml");
            TMQXML d;
            d.New();
            ASSERT_TRUE(d.Save(document, false, false));
            QFile last(QFileInfo(KQWinCFGFileName).absolutePath() + QStringLiteral("/LastFiles.cfg"));
            ASSERT_TRUE(last.open(QIODevice::WriteOnly));
            last.write(c.Recent ? LastFilesText({document}) : QByteArray());
            last.close();
            p.Global->Settings.StartupMode = mode;
            p.Startup->Timer1Timer();
            ProcessEvents(10);
            EXPECT_TRUE(p.MainForm->isVisible());
            EXPECT_TRUE(KQ6350FileManagerExists());
            loaded = ActiveDocument ? ActiveDocument->FileName() : QString();
            p.MainForm->bnCloseClick();
        };
        EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
        // Without a recent document the start-up document stays.
        EXPECT_EQ(IsSameFile(loaded, document), c.Recent) << loaded.toStdString();
        EXPECT_EQ(f.Dialogs.Count(), 0);
        EXPECT_EQ(modalSeen, mode == smLoadFile);
        EXPECT_EQ(startupButtonsOff, mode == smLoadFile);
        EXPECT_FALSE(KQ6350FileManagerExists()) << "ends with the run";
    }
}

// A cell's own document is loaded by the file manager of the run, and the
// file manager opens pictures through the program's shell.
TEST(ProgramStart, CellChoiceAndShellReachTheFileManagerOfTheRun)
{
    TStartFixture f;
    QString document, loaded;
    QStringList opened;
    f.S.ShellOpen = [&](const QString& File, const QString& Folder) {
        opened << File << Folder;
        return true;
    };
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        p.Startup->Timer1Timer();
        ProcessEvents();
        document = DataPath + QStringLiteral("Cell 1.xml");
        TMQXML d;
        d.New();
        ASSERT_TRUE(d.Save(document, false, false));
        TCellInfo cell = p.Data->CellInfo(0);
        cell.XMLFile = document;
        p.Data->SetCellInfo(0, cell);
        p.Data->SetActCellToMeasure(1);
        ProcessEvents();
        loaded = ActiveDocument ? ActiveDocument->FileName() : QString();
        KQ6350FileManager()->ShowCurve();
        ProcessEvents();
        // The choice started a new untitled test: not kept at the end.
        f.Dialogs.Responder = [](const TDialogRequest& r) {
            return TDialogAnswer{r.Text.contains(QStringLiteral("is not saved")) ? int(mrNo) : r.DefaultResult, QString()};
        };
        p.MainForm->bnCloseClick();
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    EXPECT_TRUE(IsSameFile(loaded, document)) << loaded.toStdString();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(IsSameFile(opened[0], DataPath + QStringLiteral("Cell 1.jpg"))) << opened[0].toStdString();
    EXPECT_TRUE(IsSameFile(opened[1] + QStringLiteral("/"), DataPath)) << opened[1].toStdString();
}

}  // namespace
