// The program's start road in-process: one running copy, the objects in
// order, the start screen and its end of the start-up, and the way out.
#include "app/KQProgramStart.h"

#include "app/KQ6350Main.h"
#include "app/KQ6350Startups.h"
#include "app/core/KQ6350Globals.h"
#include "controls/gui/PanelButton.h"
#include "core/WinMsgList.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "core/LogFile.h"
#include "engine/KQMessages.h"
#include "platform/Dialogs.h"
#include "platform/NamedMutex.h"
#include "sequences/HVOwner.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>

namespace {

QString OutputFile(const QString& Name)
{
    QDir d(QDir::current().filePath(QStringLiteral("test-output")));
    d.mkpath(QStringLiteral("."));
    return d.filePath(Name);
}

QByteArray ReadAll(const QString& File)
{
    QFile f(File);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A temporary program folder with the shipped data files, scripted dialogs
// and a lock of its own.
struct TStartFixture {
    TTempFolder Temp;
    TScriptedDialogs Dialogs;
    TKQProgramServices S;
    QStringList Created;
    QStringList DisplayNames;  // the application title at each dialog

    TStartFixture()
    {
        ResetHVOwnerForTest();
        const QDir resources(SourcePath(QStringLiteral("resources")));
        for (const QString& name :
             resources.entryList({QStringLiteral("*.PRN"), QStringLiteral("About*.bmp")}, QDir::Files))
            QFile::copy(resources.filePath(name), Temp.File(name));
        S.Folders.ProgramFile = Temp.File(QStringLiteral("kq6350"));
        S.Folders.AppDataRoot = Temp.File(QStringLiteral("appdata"));
        S.Folders.DocumentsRoot = Temp.File(QStringLiteral("docs"));
        S.Dialogs = &Dialogs;
        S.MutexName = QStringLiteral("KQ63xx-test-%1").arg(QCoreApplication::applicationPid());
        // The watchdog is ticked by hand.
        S.WatchdogScale = 1000;
        S.OnCreated = [this](const QString& Name) { Created << Name; };
        Dialogs.Responder = [this](const TDialogRequest& r) {
            DisplayNames << QGuiApplication::applicationDisplayName();
            return TDialogAnswer{r.DefaultResult, QString()};
        };
        // No other copy runs.
        S.ProcessLister = [](std::vector<TProcessEntry>& List) {
            List.clear();
            return true;
        };
        S.ProcessTerminator = [](int64_t) { return false; };
    }
    ~TStartFixture() { ResetHVOwnerForTest(); }
};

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
        EXPECT_TRUE(p.Startup->grab().save(OutputFile(QStringLiteral("start_screen.png"))));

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
        EXPECT_TRUE(p.MainForm->grab().save(OutputFile(QStringLiteral("main_window_after_start.png"))));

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
    const QByteArray before = ReadAll(logFile);
    const QByteArray settingsBefore = ReadAll(settingsFile);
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
    EXPECT_EQ(ReadAll(logFile), before);
    EXPECT_EQ(ReadAll(settingsFile), settingsBefore);
}

// Another copy answered Yes: it is ended, the start goes on after the wait;
// the title is "6350" during the prompt.
TEST(ProgramStart, KillPromptYesEndsTheOtherCopyAndStarts)
{
    TStartFixture f;
    std::vector<int64_t> ended;
    f.S.ProcessLister = [](std::vector<TProcessEntry>& List) {
        List = {TProcessEntry{QCoreApplication::applicationPid(), OwnExeFileName()},
                TProcessEntry{999999, OwnExeFileName()}, TProcessEntry{4242, QStringLiteral("other")}};
        return true;
    };
    f.S.ProcessTerminator = [&](int64_t Id) {
        ended.push_back(Id);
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
    EXPECT_EQ(ended, std::vector<int64_t>{999999});
    EXPECT_EQ(f.DisplayNames, QStringList{QStringLiteral("6350")});
    EXPECT_EQ(titleAfter, QStringLiteral("6350 Dozovozada Vudozeza"));
    EXPECT_EQ(f.Created, CreationOrder);
}

}  // namespace
