// ctest-labels: threads
// The whole program ("/SIM", in-process and offscreen) driven by a remote
// controller over TCP on 127.0.0.1: identification, the local state's
// refusals, remote enable shown in the title bar and the keys, the
// temperature unit and the document fields, MSET / MDAT, the value-text
// rules, the reference switch refused with the voltage on, SAVE, REC on the
// C tan delta page, SAVE and LOAD refused for files that are no measurement
// documents, LOAD of a missing and of a saved document through the file
// manager, HELP, and go-to-local; over fresh starts, a change right after
// the start stays; settings of document fields keep the rows of both pages.
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350MegaOhmFrame.h"
#include "app/KQ6350Startups.h"
#include "app/KQDocInit.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/PanelButton.h"
#include "document/MQXML.h"
#include "document/XMLGrid.h"
#include "document/XMLKQ.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "platform/Win1252.h"
#include "remote/KQ6350Remote.h"
#include "remote/LANServer.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/remote/TcpClient488.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

namespace {

const QString SNotSaved = QStringLiteral("The file ");

QString SetupField(const QString& Name)
{
    if (!ActiveDocument)
        return QStringLiteral("no document");
    const TXMLNode n = ActiveDocument->KQ().Setup().FindChild(Name);
    return n ? n.Attribute(QStringLiteral("Value")) : QStringLiteral("absent");
}

QByteArray Unquoted(const QByteArray& S)
{
    return S.size() >= 2 && S.startsWith('"') && S.endsWith('"') ? S.mid(1, S.size() - 2) : S;
}

}  // namespace

TEST(KQ6350RemoteProgram, ControllerDrivesTheSimulatedAnalyzer)
{
    TProgramFolderFixture f;
    {
        // A test object with losses: a resistance to answer.
        TIniFile ini(f.SettingsFile());
        ini.WriteFloat(QStringLiteral("Globals"), QStringLiteral("SimCapacitance"), 100e-12);
        ini.WriteFloat(QStringLiteral("Globals"), QStringLiteral("SimPhi"), 0.0004);
        ASSERT_TRUE(ini.UpdateFile());
    }
    f.S.ShellOpen = [](const QString&, const QString&) { return true; };
    // The file manager's question before another document opens: save it.
    f.Dialogs.Responder = [](const TDialogRequest& r) {
        if (r.Text.startsWith(SNotSaved) && (r.Buttons & mbCancel))
            return TDialogAnswer{mrYes, QString()};
        if (r.Text.startsWith(QStringLiteral("There is no file assigned")))
            return TDialogAnswer{int(mrNo), QString()};
        return TDialogAnswer{r.DefaultResult, QString()};
    };
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        EndStartScreen(p);
        ASSERT_TRUE(w.StartupFinished);
        ChooseRowCell(p);  // REC records rows of a chosen cell
        ASSERT_NE(p.Remote, nullptr);
        TKQ6350Remote& r = *p.Remote;
        ASSERT_TRUE(r.LANServer()->IsOpen());
        EXPECT_EQ(r.LANServer()->LocalAddress(), QStringLiteral("127.0.0.1"));
        TTcpTestClient c;
        ASSERT_TRUE(c.Connect(uint16_t(r.LANServer()->Port())));
        auto ask = [&](const QByteArray& M) {
            EXPECT_TRUE(c.Send(M + "\r\n"));
            return c.Line(20000);
        };

        EXPECT_EQ(ask("*IDN?"), "Morvane Test AG, 6350, 0, " + p.Global->SWVersion.toLatin1());
        // Local: settings refused, queries answered.
        const QByteArray cn = ask("RCAP:EXT?");
        EXPECT_EQ(ask("RCAP:EXT 1e-10;EXR?"), "4");
        EXPECT_EQ(ask("RCAP:EXT?"), cn);

        // Remote enable: the title and the keys show it.
        EXPECT_EQ(ask("REN '" + TKQ6350Remote::DefaultPassword + "';ISR?"), "4");
        ProcessEvents();
        EXPECT_TRUE(w.esTitleBar->Caption().contains(QStringLiteral(" -Remote Controlled-")));
        EXPECT_FALSE(w.bnF[5]->isEnabled()) << "F6 under remote control";

        // Units and the document's fields.
        EXPECT_EQ(ask("TEMP:UNIT CELS;TEMP:UNIT?"), "CELSIUS");
        EXPECT_EQ(ask("INSUL:TEMP 25;INSUL:TEMP?"), "25");
        EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), QStringLiteral("   25.0 \u00B0C"));
        EXPECT_EQ(ask("AMB:TEMP 22.5;AMB:HUM 40;AMB:TEMP?;AMB:HUM?"), "22.5;40");
        EXPECT_EQ(SetupField(QStringLiteral("AmbientTemp")), QStringLiteral("   22.5 \u00B0C"));
        EXPECT_EQ(SetupField(QStringLiteral("RelHumidity")), QStringLiteral("   40.0 % r.h."));
        EXPECT_EQ(ask("INSUL:TYPE 'Mineral oil';INSUL:TYPE?"), "\"Mineral oil\"");

        // Values of the simulated test object with the voltage on.
        THVSource& source = *p.Data->HVSource();
        source.SetRefACVoltage(1000);
        source.SetHVOn();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ask("CAPX?").endsWith(" pF\""); }, 30000)) << ask("CAPX?").constData();
        EXPECT_TRUE(QTest::qWaitFor([&] { return ask("URMS?").startsWith("\"1000"); }, 30000)) << ask("URMS?").constData();
        EXPECT_EQ(ask("MSET 'URMS, df ,CAPX';MSET?"), "\"URMS, df ,CAPX\"");
        const QByteArray mdat = ask("MDAT?");
        EXPECT_EQ(Unquoted(mdat).split(',').size(), 3) << mdat.constData();
        EXPECT_EQ(ask("MSET 'URMS,XYZ';EXR?;MSET?"), "6;\"URMS, df ,CAPX\"");
        EXPECT_EQ(ask("MSET URMS;CMR?"), "2");
        const QByteArray resx = ask("RESX?");
        EXPECT_TRUE(resx.endsWith("GOhm\"")) << resx.constData();
        const QByteArray df = ask("DF?");
        const QByteArray capx = ask("SIVAL YES;CAPX?");
        bool number = false;
        EXPECT_NEAR(Unquoted(capx).toDouble(&number), 100e-12, 1e-12) << capx.constData();
        EXPECT_TRUE(number) << capx.constData();
        EXPECT_EQ(ask("DF?").size(), df.size());
        EXPECT_EQ(ask("SIVAL NO;SIVAL?"), "NO");
        // The reference switch stays while the voltage is on.
        EXPECT_EQ(ask("RCAP:SWCH INT;DDR?;RCAP:SWCH?"), "1;EXTERN");
        source.SetHVOff(true);

        // A controller writes measurement documents only: a ".txt" name and
        // the name of a file of another kind are refused, the files stay as
        // they were and nothing is made beside them.
        const QString notes = DataPath + QStringLiteral("notes.txt");
        const QString readme = DataPath + QStringLiteral("readme.xml");
        const QByteArray notesText = "lab notes\r\n", readmeText = "<?xml version=\"1.0\"?><readme>keep</readme>";
        for (const auto& [file, text] : {std::pair{notes, notesText}, std::pair{readme, readmeText}}) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(text) == text.size());
        }
        const QByteArray fileBefore = ask("FILE?");
        EXPECT_EQ(ask("SAVE '" + notes.toLatin1() + "';DDR?"), "2");
        EXPECT_EQ(ask("SAVE '" + readme.toLatin1() + "';DDR?"), "2");
        EXPECT_EQ(ask("LOAD '" + readme.toLatin1() + "';DDR?"), "2");
        for (const auto& [file, text] : {std::pair{notes, notesText}, std::pair{readme, readmeText}}) {
            QFile in(file);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            EXPECT_EQ(in.readAll(), text) << file.toStdString();
            EXPECT_FALSE(QFileInfo::exists(DataPath + QFileInfo(file).completeBaseName())) << "companion folder";
        }
        EXPECT_EQ(ask("FILE?"), fileBefore);

        // SAVE under a new name of the controller's (loaded again below),
        // then REC on the C tan delta page.
        const QString first = DataPath + QStringLiteral("Remote 1.xml");
        EXPECT_EQ(ask("SAVE '" + first.toLatin1() + "';DDR?"), "0");
        EXPECT_TRUE(QFile::exists(first));
        EXPECT_EQ(ask("FILE?"), "\"" + first.toLatin1() + "\"");
        TFStringGrid& grid = *w.KQ6350ManualFrame1->ML->sgMeasData;
        const int rows = grid.RowCount();
        EXPECT_EQ(ask("REC;DDR?"), "0");
        EXPECT_EQ(grid.RowCount(), std::max(rows, 2));
        EXPECT_FALSE(grid.Cells(0, grid.RowCount() - 1).isEmpty()) << "the recording's time";
        EXPECT_TRUE(ActiveDocument->XML().contains(grid.Cells(0, grid.RowCount() - 1)))
            << "the row is in the document";

        // A second document, then the first one again.
        const QString second = DataPath + QStringLiteral("Remote 2.xml");
        EXPECT_EQ(ask("INSUL:TYPE 'Synthetic ester';SAVE '" + second.toLatin1() + "';DDR?"), "0");
        EXPECT_EQ(ask("LOAD '" + (DataPath + QStringLiteral("Missing.xml")).toLatin1() + "';DDR?"), "2");
        EXPECT_EQ(ActiveDocument->FileName(), second);
        EXPECT_EQ(ask("LOAD '" + first.toLatin1() + "';DDR?"), "0");
        EXPECT_EQ(ActiveDocument->FileName(), first);
        EXPECT_EQ(ask("FILE?;INSUL:TYPE?"), "\"" + first.toLatin1() + "\";\"Mineral oil\"");
        EXPECT_EQ(r.RemoteSeqFile(), first);

        // A quoted text that crosses a line end, its first line taken in
        // remote state and the next (after the GTL) in local state, is
        // refused and leaves nothing behind: after REN the same command does
        // what it answers, sent apart or in the same write.
        const QByteArray ren = "REN '" + TKQ6350Remote::DefaultPassword + "'";
        const QByteArray data = DataPath.toLatin1();
        const struct {
            QByteArray Command;
            QByteArray Argument;
            std::function<bool()> Done;
        } crossings[] = {
            {"SAVE", data + "Target 1.xml", [&] { return ActiveDocument->FileName() == DataPath + "Target 1.xml"; }},
            {"LOAD", second.toLatin1(), [&] { return ActiveDocument->FileName() == second; }},
            {"INSUL:TYPE", "Crossed 1", [&] { return SetupField(QStringLiteral("InsulationDefinition")) == "Crossed 1"; }},
            {"SAVE", data + "Target 2.xml", [&] { return ActiveDocument->FileName() == DataPath + "Target 2.xml"; }},
            {"LOAD", first.toLatin1(), [&] { return ActiveDocument->FileName() == first; }},
            {"INSUL:TYPE", "Crossed 2", [&] { return SetupField(QStringLiteral("InsulationDefinition")) == "Crossed 2"; }},
        };
        ask("*ESR?;CMR?;EXR?;DDR?");  // the registers read, so cleared
        for (size_t i = 0; i < std::size(crossings); ++i) {
            const auto& x = crossings[i];
            const bool apart = i < 3;
            SCOPED_TRACE((x.Command + (apart ? " apart" : " in one write")).constData());
            const QByteArray crossing = "GTL;" + x.Command + " '" + data + "aa\r\nbb.xml'\r\n";
            const QByteArray command = x.Command + " '" + x.Argument + "';DDR?";
            if (apart) {
                EXPECT_TRUE(c.Send(crossing));
                EXPECT_EQ(ask("DDR?;CMR?;EXR?;*ESR?"), "0;0;4;16");
                EXPECT_EQ(ask(ren + ";ISR?"), "4");
                EXPECT_EQ(ask(command), "0");
            } else {
                EXPECT_EQ(ask(crossing + ren + "\r\n" + command), "0");
                EXPECT_EQ(ask("EXR?"), "4");
            }
            EXPECT_TRUE(x.Done());
            EXPECT_EQ(ask("FILE?"), '"' + ActiveDocument->FileName().toLatin1() + '"');
        }
        EXPECT_FALSE(QFile::exists(DataPath + QStringLiteral("aa;bb.xml")));

        // A name without a folder, or with a relative one, is one in the
        // data folder; blanks at its ends (the no-break space too) are
        // dropped by SAVE and LOAD alike.
        const QString inData = DataPath + QStringLiteral("Oil \u2013 D.xml");
        EXPECT_EQ(ask("SAVE 'Oil \x96 D.xml';DDR?"), "0");
        EXPECT_TRUE(QFile::exists(inData));
        EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("Oil \u2013 D.xml"))));
        EXPECT_EQ(ask("FILE?"), '"' + Win1252Encode(inData) + '"');
        ASSERT_TRUE(QDir().mkpath(DataPath + QStringLiteral("Sub")));
        EXPECT_EQ(ask("SAVE ' \xA0Sub/Oil.xml\xA0';DDR?"), "0");
        EXPECT_TRUE(QFile::exists(DataPath + QStringLiteral("Sub/Oil.xml")));
        EXPECT_EQ(ask("LOAD '\xA0 Oil \x96 D.xml \xA0';DDR?;FILE?"), "0;\"" + Win1252Encode(inData) + '"');
        EXPECT_EQ(ask("LOAD 'Sub/Oil.xml';DDR?"), "0");
        EXPECT_EQ(ActiveDocument->FileName(), DataPath + QStringLiteral("Sub/Oil.xml"));

        const QByteArray help = ask("HELP?");
        EXPECT_TRUE(help.endsWith(";DeBuG;RefCAP;TEMPerature;INSULation;AMBient;FILE;LOAD;RECord;SAVE;SIVALues;"
                                  "ACCUracy;OVERflow;MeasSET;MeasDATa;URMS;DF;DF20;PF;PF20;CAPX;FREQ;IREF;ITEST;"
                                  "RESX;PWRA;PWRP;PWRQ;PWR25;PWR10;INDX;RINDX;ZX;YX;"))
            << help.constData();

        // Back to local.
        EXPECT_EQ(ask("GTL;ISR?"), "0");
        ProcessEvents();
        EXPECT_FALSE(w.esTitleBar->Caption().contains(QStringLiteral(" -Remote Controlled-")));
        EXPECT_TRUE(w.bnF[5]->isEnabled());

        CloseProgram(w);
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    EXPECT_TRUE(ran);
    // The section of the remote control is in the settings file.
    const TIniFile ini(f.SettingsFile());
    EXPECT_EQ(ini.ReadString(TKQ6350Remote::Section, QStringLiteral("RENPW")),
              QString::fromLatin1(TKQ6350Remote::DefaultPassword));
    EXPECT_EQ(ini.ReadInteger(TKQ6350Remote::Section, QStringLiteral("Enabled"), -1), 1);
}

namespace {

// The start screen's watchdog ends a simulated start by itself, at once.
constexpr double StartByItself = 0.001;

// The program's start as it ends by itself: the main window and the remote
// module both done with it.
bool StartEnded(TKQProgram& P)
{
    return QTest::qWaitFor([&] { return P.MainForm->StartupFinished && !P.Remote->Starting(); }, 30000);
}

}  // namespace

TEST(KQ6350RemoteProgram, ControllerDuringTheStartKeepsItsConnectionAndLosesNothing)
{
    TProgramFolderFixture f;
    f.S.ShellOpen = [](const QString&, const QString&) { return true; };
    f.S.WatchdogScale = StartByItself;
    TTcpTestClient early, setter;
    QByteArray duringStart = "<not sent>";
    f.S.OnCreated = [&](const QString& Name) {
        // As soon as the port accepts: a client that only connects.
        if (Name == QStringLiteral("KQ6350Remote")) {
            ASSERT_NE(KQ6350Remote, nullptr);
            ASSERT_TRUE(early.Connect(uint16_t(KQ6350Remote->LANServer()->Port())));
        }
        // The main window is there, the start screen not yet: the start
        // cannot have ended. Settings of the document sent now.
        if (Name == QStringLiteral("KQ6350MainForm")) {
            ASSERT_TRUE(setter.Connect(uint16_t(KQ6350Remote->LANServer()->Port())));
            EXPECT_TRUE(setter.Send("REN '" + TKQ6350Remote::DefaultPassword + "';ISR?\r\n"));
            EXPECT_EQ(setter.Line(20000), "4");
            EXPECT_TRUE(setter.Send("INSUL:TYPE 'Early';AMB:TEMP 31;DDR?\r\n"));
            duringStart = setter.Line(20000);
        }
    };
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TProgramCloser closer{*p.MainForm};
        ASSERT_TRUE(StartEnded(p));
        // Refused while the start ran, and nothing of it in the document.
        EXPECT_EQ(duringStart, "1");
        auto ask = [&](TTcpTestClient& C, const QByteArray& M) {
            EXPECT_TRUE(C.Send(M + "\r\n"));
            return C.Line(20000);
        };
        const QList<QByteArray> after = ask(setter, "INSUL:TYPE?;AMB:TEMP?").split(';');
        ASSERT_EQ(after.size(), 2);
        EXPECT_NE(after[0], "\"Early\"");
        EXPECT_NE(after[1], "31");
        // The client connected before the start screen is still served.
        EXPECT_EQ(ask(early, "*IDN?"), "Morvane Test AG, 6350, 0, " + p.Global->SWVersion.toLatin1());
        EXPECT_EQ(p.Remote->LANServer()->ConnectionCount(), 2);
        // After the start the settings are carried out.
        EXPECT_EQ(ask(setter, "INSUL:TYPE 'Late';AMB:TEMP 31;DDR?;INSUL:TYPE?;AMB:TEMP?"), "0;\"Late\";31");
        // A reply that more of the line follows ends in ";".
        EXPECT_EQ(ask(early, "*SRE 32;*SRE?;*WAI"), "96;");
        // Kept under a name of its own: the close has nothing to ask.
        EXPECT_EQ(ask(setter, "SAVE '" + (DataPath + QStringLiteral("During start.xml")).toLatin1() + "';DDR?"), "0");
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    EXPECT_TRUE(ran);
}

TEST(KQ6350RemoteProgram, SaveThenLoadAnotherDocumentAsksNothingAndKeepsEveryChange)
{
    TProgramFolderFixture f;
    f.S.ShellOpen = [](const QString&, const QString&) { return true; };
    f.S.WatchdogScale = StartByItself;
    // While the controller works nobody is at the screen: a question that
    // would be shown gets the answer of someone who does not want it.
    bool nobodyThere = false;
    f.Dialogs.Responder = [&nobodyThere](const TDialogRequest& r) {
        return TDialogAnswer{nobodyThere && (r.Buttons & mbCancel) ? int(mrCancel) : r.DefaultResult, QString()};
    };
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TProgramCloser closer{*p.MainForm};
        struct TBack {
            bool& B;
            ~TBack() { B = false; }
        } back{nobodyThere};
        ASSERT_TRUE(StartEnded(p));
        nobodyThere = true;
        const QStringList questionsBefore = f.Texts();
        TTcpTestClient a, b;
        ASSERT_TRUE(a.Connect(uint16_t(p.Remote->LANServer()->Port())));
        ASSERT_TRUE(b.Connect(uint16_t(p.Remote->LANServer()->Port())));
        auto ask = [&](TTcpTestClient& C, const QByteArray& M) {
            EXPECT_TRUE(C.Send(M + "\r\n"));
            return C.Line(20000);
        };
        const QByteArray A = (DataPath + QStringLiteral("Remote A.xml")).toLatin1();
        const QByteArray B = (DataPath + QStringLiteral("Remote B.xml")).toLatin1();
        EXPECT_EQ(ask(a, "REN '" + TKQ6350Remote::DefaultPassword + "';ISR?"), "4");
        // Each saved twice: a copy of its last explicit save stays beside it.
        EXPECT_EQ(ask(a, "INSUL:TYPE 'first';SAVE '" + A + "';SAVE '" + A + "';DDR?"), "0");
        const QString copyOfA = ActiveDocument->GetSaveFile();
        EXPECT_EQ(ask(a, "INSUL:TYPE 'second';SAVE '" + B + "';SAVE '" + B + "';DDR?"), "0");
        const QString copyOfB = ActiveDocument->GetSaveFile();
        ASSERT_TRUE(QFile::exists(copyOfA));
        ASSERT_TRUE(QFile::exists(copyOfB));
        // B changed and not saved, then A opened; another client asks meanwhile.
        EXPECT_EQ(ask(a, "INSUL:TYPE 'changed';DDR?"), "0");
        EXPECT_TRUE(a.Send("LOAD '" + A + "';DDR?\r\n"));
        EXPECT_TRUE(b.Send("*IDN?\r\n"));
        EXPECT_EQ(a.Line(20000), "0");
        EXPECT_EQ(b.Line(20000), "Morvane Test AG, 6350, 0, " + p.Global->SWVersion.toLatin1());
        EXPECT_EQ(ask(a, "FILE?;INSUL:TYPE?"), "\"" + A + "\";\"first\"");
        // Nothing was asked; nothing was restored or thrown away.
        EXPECT_EQ(f.Texts(), questionsBefore);
        EXPECT_TRUE(QFile::exists(copyOfA));
        EXPECT_TRUE(QFile::exists(copyOfB));
        // B's change was kept as the automatic saves keep it.
        EXPECT_EQ(ask(a, "LOAD '" + B + "';DDR?;INSUL:TYPE?"), "0;\"changed\"");

        // A file that does not load: a register bit, no message box, B stays.
        const QString broken = DataPath + QStringLiteral("Broken.xml");
        {
            QFile file(broken);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("<MQRVDoc><KQ>");
        }
        EXPECT_EQ(ask(a, "LOAD '" + broken.toLatin1() + "';DDR?;FILE?"), "2;\"" + B + "\"");
        EXPECT_EQ(f.Texts(), questionsBefore);
        EXPECT_EQ(ask(b, "*IDN?"), "Morvane Test AG, 6350, 0, " + p.Global->SWVersion.toLatin1());
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    EXPECT_TRUE(ran);
}

// Fresh starts of the program, each ended by itself: once FILE? names the
// start's document, a controller enables remote control and sets the
// insulation, in one write, in two writes at once, or after the REN's reply.
// The change stays: INSUL:TYPE? answers it and the file the next SAVE writes
// holds it.
TEST(KQ6350RemoteProgram, ChangesRightAfterTheStartStay)
{
    const QByteArray ren = "REN '" + TKQ6350Remote::DefaultPassword + "'\r\n";
    const QByteArray type = "INSUL:TYPE 'Mineral oil'\r\n";
    enum { OneWrite, TwoWrites, AfterTheReply };
    for (const int how : {OneWrite, TwoWrites, AfterTheReply, OneWrite}) {
        SCOPED_TRACE(how);
        TProgramFolderFixture f;
        f.S.ShellOpen = [](const QString&, const QString&) { return true; };
        f.S.WatchdogScale = StartByItself;
        bool ran = false;
        f.S.OnLoopStarted = [&](TKQProgram& p) {
            ran = true;
            TProgramCloser closer{*p.MainForm};
            TTcpTestClient c;
            ASSERT_TRUE(c.Connect(uint16_t(p.Remote->LANServer()->Port())));
            auto ask = [&](const QByteArray& M) {
                EXPECT_TRUE(c.Send(M + "\r\n"));
                return c.Line(20000);
            };
            const QByteArray startDocument = '"' + (DataPath + KQNewTestName + QStringLiteral(".xml")).toLatin1() + '"';
            ASSERT_TRUE(QTest::qWaitFor([&] { return ask("FILE?") == startDocument; }, 30000));
            // Local state (the remote state is the process's: an earlier
            // run in this process may have left it on); DDR read empty of
            // the refusals of the FILE? asked while the program started.
            ASSERT_TRUE(ask("GTL;ISR?;DDR?").startsWith("0;"));
            if (how == OneWrite) {
                EXPECT_TRUE(c.Send(ren + type));
            } else if (how == TwoWrites) {
                EXPECT_TRUE(c.Send(ren));
                EXPECT_TRUE(c.Send(type));
            } else {
                EXPECT_EQ(ask("REN '" + TKQ6350Remote::DefaultPassword + "';ISR?"), "4");
                EXPECT_TRUE(c.Send(type));
            }
            EXPECT_EQ(ask("INSUL:TYPE?"), "\"Mineral oil\"");
            const QString saved = DataPath + QStringLiteral("new.xml");
            EXPECT_EQ(ask("SAVE '" + saved.toLatin1() + "';DDR?;INSUL:TYPE?"), "0;\"Mineral oil\"");
            TMQXML onDisk;
            ASSERT_TRUE(onDisk.Load(saved));
            const TXMLNode n = onDisk.KQ().Setup().FindChild(QStringLiteral("InsulationDefinition"));
            EXPECT_EQ(n ? n.Attribute(QStringLiteral("Value")) : QString(), QStringLiteral("Mineral oil"));
        };
        EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
        EXPECT_TRUE(ran);
    }
}

namespace {

using TRows = TTableRows;

}  // namespace

// C tan delta rows and DC readings recorded into a document, then the
// insulation's type and temperature set by the controller: both tables keep
// every row, in the pages and in the file that the next recordings (REC and
// the Record button) save and in the copy SAVE writes under a new name.
TEST(KQ6350RemoteProgram, DocumentFieldSettingsKeepTheRowsOfBothTables)
{
    TProgramFolderFixture f;
    f.AnswerNoCellDocument();
    f.S.WatchdogScale = StartByItself;
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        TProgramCloser closer{w};
        ASSERT_TRUE(StartEnded(p));
        ChooseRowCell(p);  // "Record" and REC record rows of a chosen cell
        TKQ6350ManualFrame& manual = *w.KQ6350ManualFrame1;
        TKQ6350MegaOhmFrame& dc = *w.KQ6350MegaOhmFrame1;
        TFStringGrid& ctGrid = *manual.ML->sgMeasData;
        TFStringGrid& dcGrid = *dc.ML->sgMeasData;
        TTcpTestClient c;
        ASSERT_TRUE(c.Connect(uint16_t(p.Remote->LANServer()->Port())));
        auto ask = [&](const QByteArray& M) {
            EXPECT_TRUE(c.Send(M + "\r\n"));
            return c.Line(20000);
        };
        const QString oilC = DataPath + QStringLiteral("Oil C.xml");
        const QString oilD = DataPath + QStringLiteral("Oil D.xml");
        EXPECT_EQ(ask("REN '" + TKQ6350Remote::DefaultPassword + "';ISR?"), "4");
        EXPECT_EQ(ask("SAVE '" + oilC.toLatin1() + "';DDR?"), "0");
        ASSERT_EQ(ask("FILE?").toStdString(), ("\"" + oilC + "\"").toStdString());

        // Two rows on each page, each saved into "Oil C.xml".
        w.SelectPage(mpManual);
        ProcessEvents();
        for (int i = 0; i < 2; ++i) {
            QTest::mouseClick(manual.bnRecData, Qt::LeftButton);
            dc.AddMeasurement(&dcGrid, false, QString(), -1);
            ProcessEvents();
        }
        const TRows ct = GridDataRows(ctGrid), dcRows = GridDataRows(dcGrid);
        ASSERT_EQ(ct.size(), 2u);
        ASSERT_EQ(dcRows.size(), 2u);

        EXPECT_EQ(ask("INSUL:TYPE 'Mineral oil LR-7';INSUL:TEMP 25;DDR?"), "0");
        EXPECT_EQ(GridDataRows(dcGrid), dcRows) << "the DC page right after the settings";
        EXPECT_EQ(GridDataRows(ctGrid), ct);
        EXPECT_EQ(ask("REC;DDR?"), "0");
        ASSERT_TRUE(QTest::qWaitFor([&] { return GridDataRows(ctGrid).size() == 3; }, 20000));
        QTest::mouseClick(manual.bnRecData, Qt::LeftButton);
        ProcessEvents();
        ASSERT_EQ(GridDataRows(ctGrid).size(), 4u);
        EXPECT_EQ(ask("SAVE '" + oilD.toLatin1() + "';DDR?;FILE?").toStdString(),
                  ("0;\"" + oilD + "\"").toStdString());
        EXPECT_EQ(GridDataRows(dcGrid), dcRows);

        for (const QString& file : {oilC, oilD}) {
            SCOPED_TRACE(file.toStdString());
            TMQXML onDisk;
            ASSERT_TRUE(onDisk.Load(file));
            const TRows ctFile = DocumentDataRows(onDisk, QStringLiteral("KQ/MeasData/Grid"), int(ct.front().size()));
            ASSERT_EQ(ctFile.size(), 4u);
            EXPECT_EQ(TRows(ctFile.begin(), ctFile.begin() + 2), ct);
            EXPECT_EQ(DocumentDataRows(onDisk, QStringLiteral("XML6351/DCResistivity/MeasData/Grid"),
                               int(dcRows.front().size())),
                      dcRows);
            auto field = [&](const QString& Name) {
                const TXMLNode n = onDisk.KQ().Setup().FindChild(Name);
                return n ? n.Attribute(QStringLiteral("Value")) : QStringLiteral("absent");
            };
            EXPECT_EQ(field(QStringLiteral("InsulationDefinition")), QStringLiteral("Mineral oil LR-7"));
            EXPECT_EQ(field(QStringLiteral("InsulationTemp")), QStringLiteral("   25.0 \u00B0C"));
        }
        EXPECT_EQ(ask("GTL;ISR?"), "0");
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    EXPECT_TRUE(ran);
}
