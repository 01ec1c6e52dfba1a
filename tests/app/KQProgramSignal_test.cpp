// The end on a termination signal, shown on a real process: the test
// program starts itself again as the analyzer (runAnalyzer with the quit
// signals installed, as the program's main block does), with the measuring
// unit simulated and the control box on its simulator at 127.0.0.1. The
// child walks to the high voltage on and reports it; the test sends SIGTERM
// and watches the close: the high voltage off first, no question, the
// settings written, the document not saved, the process ended. The next
// start (in-process) keeps the row that was recorded into "New Test.xml".
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350Startups.h"
#include "app/KQHeatingSelector.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "document/MQXML.h"
#include "document/XMLGrid.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "platform/IniFile.h"
#include "platform/QuitSignals.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/controls/gui/PanelButtonTestSupport.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tools/ctrlbox/CtrlBoxSim.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <signal.h>

namespace {

const char* const SChildDir = "KQ_SIGNAL_CHILD_DIR";
const QString SignalNoFile = QStringLiteral("There is no file assigned");
// Typed into the document after its last save: never in the file.
const QString SUnsavedId = QStringLiteral("typed after the last save");

// One line to the parent.
void Tell(const QString& Line)
{
    std::printf("%s\n", Line.toUtf8().constData());
    std::fflush(stdout);
}

void TypeSignalText(QLineEdit* Edit, const QString& Text)
{
    Edit->setFocus();
    Edit->selectAll();
    QTest::keyClicks(Edit, Text);
    QTest::keyClick(Edit, Qt::Key_Return);
    ProcessEvents();
}

// The child: the program in the parent's folder, to the high voltage on.
void RunChild(const QString& Dir)
{
    TProgramFolderFixture f;
    f.S.Folders.ProgramFile = Dir + QStringLiteral("/kq6350");
    f.S.Folders.AppDataRoot = Dir + QStringLiteral("/appdata");
    f.S.Folders.DocumentsRoot = Dir + QStringLiteral("/docs");
    f.S.ShellOpen = [](const QString&, const QString&) { return true; };
    f.S.StartProgram = [](const QString&, const QString&) { return true; };
    f.S.CreateMeasuringUnit = [](TComponent* Owner) { return new TFakeUnit(Owner); };
    // Every question reaches the parent; only the cell's missing file is
    // answered (No), anything else with its default.
    f.Dialogs.Responder = [](const TDialogRequest& r) {
        QString text = r.Text;
        Tell(QStringLiteral("DIALOG: ") + text.replace(QStringLiteral("\r\n"), QStringLiteral(" | ")));
        return TDialogAnswer{r.Text.startsWith(SignalNoFile) ? int(mrNo) : r.DefaultResult, QString()};
    };
    InstallQuitOnSignals();
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        EndStartScreen(p);
        w.SelectPage(mpManual);
        ProcessEvents();
        TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
        ChoosePopupEntry(page.KQ6350HeatFrame1->bnCellLiquid1, QStringLiteral("Cell 1"));
        TypeSignalText(page.edRefVoltage, QStringLiteral("1000"));
        w.SetFunctionKeys();
        QTest::mouseClick(w.bnF[0], Qt::LeftButton);
        ProcessEvents();
        if (!page.IsHVOn() || !QTest::qWaitFor([&] { return p.Global->IsMeasuringAccurate(); }, 60000)) {
            Tell(QStringLiteral("NO HIGH VOLTAGE"));
            return;
        }
        // One recording saves the document; the identifier typed afterwards
        // changes it without a save.
        QTest::mouseClick(page.bnRecData, Qt::LeftButton);
        ProcessEvents();
        TypeSignalText(page.edSampleId, SUnsavedId);
        Tell(QStringLiteral("HV ON ") + ActiveDocument->FileName());
    };
    const int rc = runAnalyzer({QStringLiteral("/SIM6350"), QStringLiteral("/SIMMETREL")}, f.S);
    Tell(QStringLiteral("ENDED %1 signal %2").arg(rc).arg(QuitSignalReceived()));
    ResetQuitSignalsForTest();
}

QString ReadSignalText(const QString& File)
{
    QFile f(File);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray b = f.readAll();
    if (b.startsWith("\xFF\xFE"))
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData() + 2), (b.size() - 2) / 2);
    return QString::fromUtf8(b);
}

// The rows of the C tan delta table in a document file, each its cells joined.
QStringList CTanDeltaRows(const QString& File)
{
    QStringList rows;
    TMQXML doc;
    if (!QFile::exists(File) || !doc.Load(File))
        return rows;
    const TXMLNode node = TMQXML::GetXMLNode(doc.Data(), QStringLiteral("KQ/MeasData/Grid"), false);
    if (!node)
        return rows;
    const TXMLGridType grid(node);
    for (int r = 1; r < grid.RowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < grid.ColCount(); ++c)
            row << grid.Cells(c, r);
        if (!row.join(QString()).trimmed().isEmpty())
            rows << row.join(QLatin1Char('|'));
    }
    return rows;
}

// The parent's side of the child's output.
struct TChildOutput {
    QProcess& P;
    QStringList Lines;
    // Reads what is there; waits up to Ms for more.
    void Read(int Ms)
    {
        P.waitForReadyRead(Ms);
        while (P.canReadLine())
            Lines << QString::fromUtf8(P.readLine()).trimmed();
    }
    int Find(const QString& Start) const
    {
        for (int i = 0; i < Lines.size(); ++i)
            if (Lines[i].startsWith(Start))
                return i;
        return -1;
    }
};

// SIGTERM with the high voltage on: the close sequence without questions.
TEST(ProgramSignal, TermWithTheHighVoltageOnEndsTheRunWithoutQuestions)
{
    if (!qEnvironmentVariableIsEmpty(SChildDir)) {
        RunChild(qEnvironmentVariable(SChildDir));
        return;
    }
    TCtrlBoxSim box;
    box.SetGreeting("LAN2IO");
    for (int ch = 1; ch <= 4; ++ch)
        box.SetChannelTemperature(ch, 23.4);
    ASSERT_TRUE(box.Start());

    // The program folder: the shipped files and the instrument's settings.
    TTempFolder dir;
    const QDir resources(SourcePath(QStringLiteral("resources")));
    for (const QString& name : resources.entryList(QDir::Files))
        QFile::copy(resources.filePath(name), dir.File(name));
    const QString cfg = dir.File(QStringLiteral("kq6350.cfg"));
    {
        TIniFile ini(cfg);
        const QString s = TKQ6350Global::Section;
        ini.WriteString(s, QStringLiteral("BoxAddress"), QStringLiteral("127.0.0.1"));
        ini.WriteInteger(s, QStringLiteral("BoxPort"), box.Port());
        ini.WriteInteger(s, QStringLiteral("HeatSourceConnected"), 1);
        ini.WriteInteger(s, QStringLiteral("HeatSourceActive"), 1);
        ini.WriteInteger(s, QStringLiteral("NumberOfCells"), 2);
        ASSERT_TRUE(ini.UpdateFile());
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(SChildDir), dir.Path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ProgramSignal.TermWithTheHighVoltageOnEndsTheRunWithoutQuestions")});
    ASSERT_TRUE(child.waitForStarted(30000));
    TChildOutput out{child, {}};
    struct TKillGuard {
        QProcess& P;
        ~TKillGuard()
        {
            if (P.state() != QProcess::NotRunning) {
                P.kill();
                P.waitForFinished(10000);
            }
        }
    } guard{child};

    // Up to the high voltage on (a generous backstop for the sanitizers).
    QElapsedTimer wait;
    wait.start();
    while (out.Find(QStringLiteral("HV ON ")) < 0 && out.Find(QStringLiteral("NO HIGH VOLTAGE")) < 0 &&
           child.state() == QProcess::Running && wait.elapsed() < 120000)
        out.Read(200);
    const int hvOn = out.Find(QStringLiteral("HV ON "));
    ASSERT_GE(hvOn, 0) << out.Lines.join(QLatin1Char('\n')).toStdString();
    const QString document = out.Lines[hvOn].mid(6);
    // The lamp command travels to the box simulator's thread on its own.
    EXPECT_TRUE(WaitUntil([&] { return box.Output(93); }, 30000)) << "the heating's high-voltage lamp is on";
    ASSERT_TRUE(QFile::exists(document));
    ASSERT_FALSE(ReadSignalText(document).contains(SUnsavedId));
    // The settings file set aside: what the close writes is new.
    ASSERT_TRUE(QFile::rename(cfg, cfg + QStringLiteral(".before")));
    const int commandsBefore = int(box.Commands().size());

    ASSERT_EQ(::kill(pid_t(child.processId()), SIGTERM), 0);
    // A backstop, not a timing of the close.
    ASSERT_TRUE(child.waitForFinished(60000)) << "the program ends after the signal";
    out.Read(0);
    const QString all = out.Lines.join(QLatin1Char('\n'));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << all.toStdString();
    EXPECT_GE(out.Find(QStringLiteral("ENDED 0 signal %1").arg(SIGTERM)), 0) << all.toStdString();
    // Nothing asked after the signal.
    for (int i = hvOn; i < out.Lines.size(); ++i)
        EXPECT_FALSE(out.Lines[i].startsWith(QStringLiteral("DIALOG:"))) << out.Lines[i].toStdString();

    // The high voltage went off: the box's lamp command, and the program's log.
    EXPECT_FALSE(box.Output(93));
    bool lampOff = false;
    const auto commands = box.Commands();
    for (size_t i = size_t(commandsBefore); i < commands.size(); ++i)
        lampOff = lampOff || commands[i].Text == "R93";
    EXPECT_TRUE(lampOff);
    const QString log = ReadSignalText(dir.File(QStringLiteral("kq6350.log")));
    const int off = log.indexOf(QStringLiteral("Signal %1: high voltage off").arg(SIGTERM));
    const int stored = log.indexOf(QStringLiteral("Signal %1: settings stored").arg(SIGTERM));
    EXPECT_GE(off, 0) << log.toStdString();
    EXPECT_GT(stored, off);

    // The settings written anew; the document as it was last saved.
    ASSERT_TRUE(QFile::exists(cfg));
    TIniFile ini(cfg);
    EXPECT_EQ(ini.ReadFloat(TKQ6350Global::Section, QStringLiteral("RefACVoltage"), 0), 1000);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("KQMain"), QStringLiteral("ActivePageIndex"), -1), mpManual);
    EXPECT_FALSE(ReadSignalText(document).contains(SUnsavedId)) << "no save of the document";

    // The next start, a cell chosen (no document of its own): the recorded
    // row is still in a file of the data folder, under a name that is not
    // the new test's, and the log and the screen say where.
    ASSERT_TRUE(document.endsWith(QStringLiteral("/New Test.xml"))) << document.toStdString();
    const QStringList recorded = CTanDeltaRows(document);
    ASSERT_EQ(recorded.size(), 1);
    TProgramFolderFixture again;
    again.S.Folders.ProgramFile = dir.File(QStringLiteral("kq6350"));
    again.S.Folders.AppDataRoot = dir.File(QStringLiteral("appdata"));
    again.S.Folders.DocumentsRoot = dir.File(QStringLiteral("docs"));
    again.AnswerNoCellDocument();
    QString dataFolder;
    again.S.OnLoopStarted = [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TProgramCloser closer{w};
        EndStartScreen(p);
        dataFolder = DataPath;
        w.SelectPage(mpManual);
        ProcessEvents();
        ChoosePopupEntry(w.KQ6350ManualFrame1->KQ6350HeatFrame1->bnCellLiquid1, QStringLiteral("Cell 1"));
        ProcessEvents();
        EXPECT_TRUE(again.Texts().join(QLatin1Char('\n')).contains(SignalNoFile)) << "the cell was chosen";
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, again.S), 0);
    ASSERT_FALSE(dataFolder.isEmpty());
    QStringList keeping;
    for (const QString& name : QDir(dataFolder).entryList({QStringLiteral("*.xml")}, QDir::Files))
        if (CTanDeltaRows(QDir(dataFolder).filePath(name)) == recorded)
            keeping << name;
    ASSERT_EQ(keeping.size(), 1) << QDir(dataFolder).entryList().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(keeping.front().contains(QStringLiteral("New Test"))) << keeping.front().toStdString();
    EXPECT_TRUE(again.Texts().join(QLatin1Char('\n')).contains(keeping.front())) << "said on the screen";
    EXPECT_TRUE(ReadSignalText(dir.File(QStringLiteral("kq6350.log"))).contains(keeping.front())) << "and in the log";
}

}  // namespace

namespace {

// A signal during the start, taken by a wait that runs events before the
// main loop exists, is not lost: the run closes as on a signal and enters no
// loop (a loop started afterwards would never see it).
TEST(ProgramSignal, ASignalDuringTheStartClosesTheRunWithoutALoop)
{
    if (!qEnvironmentVariableIsEmpty(SChildDir))
        GTEST_SKIP() << "the child runs the other test";
    TProgramFolderFixture f;
    InstallQuitOnSignals();
    f.S.OnCreated = [](const QString& Name) {
        if (Name == QStringLiteral("KQ6350Global")) {
            ::raise(SIGTERM);
            QCoreApplication::processEvents();
        }
    };
    bool loop = false;
    f.S.OnLoopStarted = [&](TKQProgram&) { loop = true; };
    QTimer backstop;
    backstop.setSingleShot(true);
    QObject::connect(&backstop, &QTimer::timeout, [] {
        ADD_FAILURE() << "the run did not end";
        QCoreApplication::exit(1);
    });
    // Catches a run that never ends; far beyond a start on a busy machine.
    backstop.start(300000);
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    backstop.stop();
    EXPECT_FALSE(loop);
    EXPECT_EQ(QuitSignalReceived(), SIGTERM);
    EXPECT_TRUE(QuitSignalHandled());
    const QString log = ReadSignalText(f.Temp.File(QStringLiteral("kq6350.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("Signal %1: high voltage off").arg(SIGTERM))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Signal %1: settings stored").arg(SIGTERM)));
    EXPECT_TRUE(QFile::exists(f.SettingsFile()));
    ResetQuitSignalsForTest();
    // The loops of later tests run again.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

}  // namespace
