// ctest-labels: threads
// The analyzer's remote command set with its worker on real links: a TCP
// client on 127.0.0.1 and a pseudo-terminal. Remote enable announced to the
// windows, document fields set through the main thread, HELP of the tree,
// the reply-error mode's texts, a deactivation while a handler waits for the
// main thread, the setup page moving the server to another port (and to
// the serial link) while a client keeps sending, the order of the replies
// of queries that arrive together, and the remote state of lines that arrive
// together.
#include "remote/KQ6350Remote.h"

#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "document/XMLKQ.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQMessages.h"
#include "links/CommIFaceRS232.h"
#include "platform/Clock.h"
#include "remote/LANServer.h"
#include "remote/Parser488.h"
#include "remote/Registers488.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/links/PtyPeer.h"
#include "tests/remote/RemoteEngineKit.h"
#include "tests/remote/TcpClient488.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

const QByteArray Password = TKQ6350Remote::DefaultPassword;

class KQ6350RemoteLinkTest : public ::testing::Test, protected TRemoteEngineKit {
protected:
    void SetUp() override
    {
        StartEngine();
        G->WinMsgList.load()->RegisterHWND(Bus.Handle);
        TKQ6350RemoteEnvironment renv;
        renv.ListenAddress = QStringLiteral("127.0.0.1");
        renv.Port = 0;
        R = std::make_unique<TKQ6350Remote>(nullptr, *G, renv);
        R->OnMainAction = [this](int32_t Id) {
            MainActions.push_back(Id);
            OnMainThread = OnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        };
        ASSERT_TRUE(R->Parser()->Active());
        ASSERT_TRUE(R->LANServer()->IsOpen());
        ASSERT_TRUE(Client.Connect(uint16_t(R->LANServer()->Port())));
    }
    void TearDown() override
    {
        R.reset();
        // The remote flag is process-wide: the next test starts local.
        Interpreter488().Reset();
        EndEngine();
    }
    QByteArray Ask(const QByteArray& M) { return AskOverTcp(Client, M); }
    // The reply to M while the main thread runs no events (busy, as with a
    // long save) and the program's clock passes the main-thread bound.
    QByteArray AskWhileTheMainThreadIsBusy(const QByteArray& M)
    {
        constexpr int Backstop = 300000;  // catches a hang only
        EXPECT_TRUE(Client.Send(M + "\r\n"));
        QByteArray reply;
        std::atomic<bool> answered{false};
        std::thread reader([&] { answered = Client.ReadLine(reply, Backstop); });
        const bool inTime = PollWithoutEvents(
            [&] {
                Clock.Advance(1000);
                return answered.load();
            },
            Backstop);
        reader.join();
        return inTime ? reply : QByteArray("<no reply>");
    }
    // A message without a reply, read by the server before the next is sent.
    void Tell(const QByteArray& M) { TellOverTcp(Client, *R->LANServer(), M); }
    QString SetupField(const QString& Name) const
    {
        const TXMLNode n = Doc->KQ().Setup().FindChild(Name);
        return n ? n.Attribute(QStringLiteral("Value")) : QStringLiteral("absent");
    }

    TBusRecorder Bus;
    std::unique_ptr<TKQ6350Remote> R;
    TTcpTestClient Client;
    std::vector<int32_t> MainActions;  // main thread only
    bool OnMainThread = true;
};

}  // namespace

TEST_F(KQ6350RemoteLinkTest, ControllerExchangeOverTCP)
{
    EXPECT_EQ(Ask("*IDN?"), "Morvane Test AG, 6350, 0, " + G->SWVersion.toLatin1());
    EXPECT_FALSE(R->RemoteControlled());
    Tell("REN '" + Password + "'");
    EXPECT_EQ(Ask("ISR?"), "4");
    EXPECT_TRUE(R->RemoteControlled());
    ASSERT_TRUE(WaitUntil([&] { return Bus.Count(wm_StatusChanged) >= 1; }));

    EXPECT_EQ(Ask("INSUL:TEMP 25;INSUL:TEMP?"), "25");
    EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), QStringLiteral("   25.0 \u00B0C"));
    EXPECT_GE(Bus.Count(wm_KQDocRead), 1);
    EXPECT_EQ(Ask("TEMP:UNIT FAHR;TEMP:UNIT?;MSET 'urms,DF';MSET?"), "FAHRENHEIT;\"urms,DF\"");
    const QByteArray mdat = Ask("MDAT?");
    EXPECT_EQ(mdat.count(", "), 1) << mdat.constData();
    // Every document and instrument action ran in the main thread.
    EXPECT_TRUE(OnMainThread);
    EXPECT_FALSE(MainActions.empty());

    const QByteArray help = Ask("HELP?");
    EXPECT_TRUE(help.endsWith(";DeBuG;RefCAP;TEMPerature;INSULation;AMBient;FILE;LOAD;RECord;SAVE;SIVALues;"
                              "ACCUracy;OVERflow;MeasSET;MeasDATa;URMS;DF;DF20;PF;PF20;CAPX;FREQ;IREF;ITEST;"
                              "RESX;PWRA;PWRP;PWRQ;PWR25;PWR10;INDX;RINDX;ZX;YX;"))
        << help.constData();

    Tell("GTL");
    EXPECT_EQ(Ask("ISR?"), "0");
    EXPECT_FALSE(R->RemoteControlled());
    ASSERT_TRUE(WaitUntil([&] { return Bus.Count(wm_StatusChanged) >= 2; }));
    for (const TMessage& m : Bus.Items) {
        if (m.Msg == wm_StatusChanged) {
            EXPECT_EQ(m.LParam, lpByRemote);
        }
    }
}

// Lines that arrive together are served as one line, but each is taken in
// the remote state it begins in: a setting on the line after a REN is
// carried out (and one after a GTL refused) as if the lines had come apart,
// however the connection cut them; on the REN's own line it stays refused.
TEST_F(KQ6350RemoteLinkTest, LinesThatArriveTogetherEachTakeTheStateTheyBeginIn)
{
    const QByteArray ren = "REN '" + Password + "'";
    const struct {
        QByteArray Sent;  // in one write, from local state
        QByteArray Reply;
        QString Type;     // the document's insulation afterwards
    } cases[] = {
        {ren + "\r\nINSUL:TYPE 'Mineral oil'\r\nINSUL:TYPE?;DDR?\r\n", "\"Mineral oil\";0", "Mineral oil"},
        {ren + "\nINSUL:TYPE 'Ester'\nINSUL:TYPE?\n", "\"Ester\"", "Ester"},
        {ren + "\r\n\r\nAMB:TEMP 31;INSUL:TYPE 'Silicone';ISR?\r\nAMB:TEMP?\r\n", "4;31", "Silicone"},
        {ren + ";INSUL:TYPE 'Same line'\r\nINSUL:TYPE?\r\n", "\"Silicone\"", "Silicone"},
        {ren + "\r\nGTL\r\nINSUL:TYPE 'After GTL';EXR?;INSUL:TYPE?\r\n", "4;\"Silicone\"", "Silicone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sent.constData());
        Tell("GTL");
        ASSERT_EQ(Ask("ISR?;EXR?"), "0;0");
        EXPECT_TRUE(Client.Send(c.Sent));
        EXPECT_EQ(Client.Line(), c.Reply);
        EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), c.Type);
    }
}

// Lines that arrive together answer byte for byte as their text joined with
// ";" (empty lines left out, as the server joins them) does as one line, with
// the same registers afterwards, wherever separators, empty commands and what
// follows a query lie at the ends of the lines.
TEST_F(KQ6350RemoteLinkTest, LinesThatArriveTogetherAnswerAsTheirJoinedText)
{
    const std::vector<std::vector<QByteArray>> cases = {
        {"*IDN?junk", ";*IDN?"}, {"*SRE?OS", ";;"},        {"*SRE?;", "*ESE?"},      {"*SRE? ;", ";*ESE?"},
        {"*SRE?x", "*ESE?"},     {"*SRE?", ";"},           {";", "*SRE?"},           {"*SRE?,", ",*ESE?"},
        {"*SRE? x,", "y;*ESE?"}, {"*SRE?", "", "*ESE?"},   {"RCAP:EXT?;;", "*SRE?"}, {"NOSUCH?", "*SRE?"},
        {"*SRE?", "*ESE", "?"},  {"RCAP:", "EXT?;*IDN?"},
    };
    // The reply lines of a write, then the registers (a line of its own,
    // the only one that begins with "0;0;").
    auto outcome = [&](const QByteArray& Sent) {
        Tell(Sent);
        EXPECT_TRUE(Client.Send("*TST?;*TST?;*STB?;*ESR?;CMR?;EXR?;DDR?;ISR?\r\n"));
        QByteArrayList lines;
        do
            lines << Client.Line();
        while (!lines.back().startsWith("0;0;") && lines.back() != "<no reply>");
        return lines.join('|');
    };
    outcome("*TST?");
    for (const auto& c : cases) {
        QByteArrayList nonEmpty;
        for (const QByteArray& l : c)
            if (!l.isEmpty())
                nonEmpty << l;
        const QByteArray joined = nonEmpty.join(';');
        SCOPED_TRACE(joined.constData());
        const QByteArray together = outcome(QByteArrayList(c.begin(), c.end()).join("\r\n"));
        EXPECT_EQ(together, outcome(joined));
    }
}

TEST_F(KQ6350RemoteLinkTest, ReplyErrorModeAnswersTheRefusals)
{
    Tell("REN '" + Password + "'");
    EXPECT_EQ(Ask("DBG:RPER ON"), "\"RePlyERror\" Done");
    EXPECT_EQ(Ask("RCAP:EXT 0"), "Invalid Range ");  // the text and one blank
    EXPECT_EQ(Ask("MSET 'URMS,NOSUCH'"), "No more Arguments ");
    EXPECT_EQ(Ask("EXR?"), "7");
    // The analyzer's own settings answer no "Done".
    EXPECT_EQ(Ask("SIVAL YES;SIVAL?"), "YES");
    // An error the main window reports while it saves.
    QObject owner;
    const HWND h = AllocateHWnd(&owner, [this](TMessage& m) {
        if (m.Msg == wm_KQDocSave)
            R->ReportError(QStringLiteral("Error writing file"));
    });
    G->WinMsgList.load()->RegisterHWND(h);
    EXPECT_EQ(Ask("SAVE '" + Folders.Temp.File(QStringLiteral("Failing.xml")).toLatin1() + "'"), "Error writing file ");
    EXPECT_EQ(Ask("DDR?"), "2");
    G->WinMsgList.load()->UnRegisterHWND(h);
    DeallocateHWnd(h);
}

TEST_F(KQ6350RemoteLinkTest, DeactivationWhileAHandlerWaitsForTheMainThread)
{
    Tell("REN '" + Password + "'");
    EXPECT_EQ(Ask("ISR?"), "4");
    MainActions.clear();
    ASSERT_TRUE(Client.Send("INSUL:TEMP 30\r\n"));
    // The worker is in the message; the main thread runs no events.
    ASSERT_TRUE(PollWithoutEvents([&] { return R->Parser()->RCStatus() == 2; }));
    R->Parser()->SetActive(false);
    EXPECT_FALSE(R->Parser()->WorkerRunning());
    QCoreApplication::processEvents();
    // The action that had not started never runs.
    EXPECT_TRUE(MainActions.empty());
    EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), QStringLiteral("absent"));
    // Back again.
    R->SetActDevice(R->LANServer());
    EXPECT_FALSE(R->Parser()->Active());
    R->Parser()->SetActive(true);
    ASSERT_TRUE(Client.Connect(uint16_t(R->LANServer()->Port())));
    EXPECT_EQ(Ask("INSUL:TEMP 31;INSUL:TEMP?"), "31");
}

TEST_F(KQ6350RemoteLinkTest, AnActionTheMainThreadDoesNotBeginInTimeIsRefusedAndNeverRuns)
{
    Tell("REN '" + Password + "'");
    EXPECT_EQ(Ask("ISR?"), "4");
    MainActions.clear();
    // Well above the slowest action the main thread may be busy with.
    EXPECT_GE(R->Parser()->MainThreadBound(), 30000u);
    // The main thread runs no events (busy, as with a long save) while the
    // program's clock passes the bound: the command is answered all the same.
    EXPECT_EQ(AskWhileTheMainThreadIsBusy("INSUL:TEMP 30;DDR?"), "1");
    // The main thread gets to it later: it is not carried out.
    QCoreApplication::processEvents();
    EXPECT_TRUE(MainActions.empty());
    EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), QStringLiteral("absent"));
    // The interface goes on.
    EXPECT_EQ(Ask("INSUL:TEMP 31;DDR?;INSUL:TEMP?"), "0;31");
    EXPECT_EQ(R->Parser()->MainCallsGivenUp(), 1u);
}

// A value query that the main thread has not answered within the bound
// answers no value, the empty text, as every value query does (never a number
// it did not read), with DDR 1; the interface goes on.
TEST_F(KQ6350RemoteLinkTest, AValueQueryGivenUpAtTheBoundAnswersNoValue)
{
    Tell("REN '" + Password + "'");
    EXPECT_EQ(Ask("INSUL:TEMP 25;AMB:TEMP 21;AMB:HUM 40;INSUL:TYPE 'Oil';MSET 'URMS';DDR?"), "0");
    for (const char* query : {"INSUL:TEMP?", "AMB:TEMP?", "AMB:HUM?", "INSUL:TYPE?", "FILE?", "URMS?", "MDAT?"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(AskWhileTheMainThreadIsBusy(QByteArray(query) + ";DDR?"), "\"\";1");
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(R->Parser()->MainCallsGivenUp(), 7u);
    EXPECT_EQ(Ask("INSUL:TEMP?;AMB:TEMP?;AMB:HUM?;INSUL:TYPE?;DDR?"), "25;21;40;\"Oil\";0");
}

// A main-thread action that has begun but does not end within the bound
// (the main thread held in it, as by a crossed lock): the controller is
// answered with the error all the same; the action then ends in the main
// thread with what it owns.
TEST_F(KQ6350RemoteLinkTest, AnActionThatHasBegunButDoesNotEndInTimeIsAnsweredAsAnError)
{
    Tell("REN '" + Password + "'");
    EXPECT_EQ(Ask("ISR?"), "4");
    QByteArray reply;
    std::atomic<bool> answered{false};
    bool answeredWhileHeld = false;
    R->OnMainAction = [&](int32_t) {
        // The main thread stays in the action while the program's clock
        // passes the bound.
        answeredWhileHeld = PollWithoutEvents(
            [&] {
                Clock.Advance(1000);
                return answered.load();
            },
            20000);
    };
    ASSERT_TRUE(Client.Send("INSUL:TEMP 30;DDR?\r\n"));
    std::thread reader([&] { answered = Client.ReadLine(reply, 40000); });
    const bool inTime = WaitUntil([&] { return answered.load(); }, 40000);
    reader.join();
    R->OnMainAction = nullptr;
    ASSERT_TRUE(inTime);
    EXPECT_TRUE(answeredWhileHeld) << "the controller waited for the main thread";
    EXPECT_EQ(reply, "1");
    EXPECT_EQ(R->Parser()->MainCallsBegunGivenUp(), 1u);
    // The action ended in the main thread after the answer.
    EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), QStringLiteral("   30.0 \u00B0C"));
    // The interface goes on.
    EXPECT_EQ(Ask("INSUL:TEMP 31;DDR?;INSUL:TEMP?"), "0;31");
}

TEST_F(KQ6350RemoteLinkTest, AttachingTheOpenServerAgainKeepsItsClients)
{
    EXPECT_EQ(Ask("*TST?"), "0");
    // What the setup page does whenever it loads its settings: the port the
    // server has, the link attached again.
    R->LANServer()->SetPort(R->LANServer()->Port());
    R->SetActDevice(R->LANServer());
    EXPECT_EQ(Ask("*TST?"), "0");
    EXPECT_EQ(R->LANServer()->ConnectionCount(), 1);
}

TEST_F(KQ6350RemoteLinkTest, SetupPageMovesTheServerWhileAClientSends)
{
    std::atomic<int> port{R->LANServer()->Port()};
    std::atomic<bool> stop{false};
    std::atomic<int> replies{0}, reconnects{0};
    std::atomic<int> repliedOn{0};  // the port of the latest reply
    std::thread sender([&] {
        TTcpTestClient c;
        int connectedTo = 0;
        while (!stop.load()) {
            if (connectedTo != port.load()) {
                connectedTo = port.load();
                if (!c.Connect(uint16_t(connectedTo)))
                    continue;
                ++reconnects;
            }
            QByteArray line;
            if (c.Send("*IDN?;RCAP:EXT?\r\n") && c.ReadLine(line, 500) && line.startsWith("Morvane")) {
                repliedOn.store(connectedTo);
                ++replies;
            }
            else
                connectedTo = 0;  // closed by the move: connect again
        }
    });
    for (int move = 0; move < 3; ++move) {
        // A reply on the port the server has now (one still coming from the
        // port before would let the sender skip a port).
        const int before = replies.load();
        ASSERT_TRUE(WaitUntil([&] { return replies.load() > before && repliedOn.load() == port.load(); }, 20000))
            << move;
        // What the setup page does with its link settings: a new port, the
        // link attached again.
        R->LANServer()->SetPort(0);
        R->SetActDevice(R->LANServer());
        ASSERT_TRUE(R->LANServer()->IsOpen());
        port.store(R->LANServer()->Port());
        // A controller on the new port reaches the main thread.
        ASSERT_TRUE(Client.Connect(uint16_t(port.load())));
        EXPECT_EQ(Ask("INSUL:TEMP?"), "0");
    }
    const int before = replies.load();
    ASSERT_TRUE(WaitUntil([&] { return replies.load() > before && repliedOn.load() == port.load(); }, 20000));
    stop.store(true);
    sender.join();
    EXPECT_GE(reconnects.load(), 4);
}

TEST_F(KQ6350RemoteLinkTest, SerialLinkTakesThePlaceOfTheServer)
{
    TPtyPeer peer;
    ASSERT_FALSE(peer.Path().isEmpty());
    R->RS232Device()->SetDeviceName(peer.Path());
    R->SetActDevice(R->RS232Device());
    ASSERT_TRUE(R->RS232Device()->IsOpen());
    EXPECT_FALSE(R->LANServer()->IsOpen());
    auto ask = [&](const QByteArray& M) {
        peer.Write(M + "\r\n");
        QByteArray got;
        EXPECT_TRUE(WaitUntil(
            [&] {
                got += peer.ReadAll(5);
                return got.contains("\r\n");
            },
            10000));
        return got;
    };
    EXPECT_EQ(ask("*IDN?"), "Morvane Test AG, 6350, 0, " + G->SWVersion.toLatin1() + "\r\n");
    EXPECT_EQ(ask("AMB:HUM?"), "0\r\n");
    R->SetActDevice(R->LANServer());
    EXPECT_FALSE(R->RS232Device()->IsOpen());
    ASSERT_TRUE(Client.Connect(uint16_t(R->LANServer()->Port())));
    EXPECT_EQ(Ask("*TST?"), "0");
}

// ---- replies of queries that arrive together ------------------------------------------------

namespace {

struct TReplyOrderCase {
    QByteArray Sent;  // in one write
    std::vector<QByteArray> Replies;
};

// Each case's lines, then the line of a marker query: nothing else came in between.
void CheckReplyOrder(TTcpTestClient& Client, const std::vector<TReplyOrderCase>& Cases)
{
    for (const TReplyOrderCase& c : Cases) {
        SCOPED_TRACE(c.Sent.constData());
        EXPECT_TRUE(Client.Send(c.Sent));
        QStringList got, expected;
        for (const QByteArray& r : c.Replies) {
            got << QString::fromLatin1(Client.Line());
            expected << QString::fromLatin1(r);
        }
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(Client.Send("*TST?\r\n"));
        EXPECT_EQ(QString::fromLatin1(Client.Line()), QStringLiteral("0")) << "a line more than expected";
    }
}

}  // namespace

// HELP and SET, sent at once, go after the replies of the queries before
// them, which are sent whole however long they are; the separator behind a
// reply stays with it, and a line never begins with one.
TEST_F(KQ6350RemoteLinkTest, RepliesOfQueriesThatArriveTogetherKeepTheirOrder)
{
    Doc->SetFileName(Folders.Temp.File(QStringLiteral("Oil sample.xml")));
    const QByteArray id = "Morvane Test AG, 6350, 0, " + G->SWVersion.toLatin1();
    const QByteArray help = Ask("HELP?");
    ASSERT_TRUE(help.startsWith("*WAI;*STB;*SRE;")) << help.constData();
    const QByteArray settings = Ask("SET?");
    ASSERT_TRUE(settings.startsWith("*SRE ")) << settings.constData();
    const QByteArray file = '"' + Doc->FileName().toLatin1() + '"';
    QByteArray manyIds, manyQueries;
    for (int i = 0; i < 10; ++i) {
        manyIds += id + ';';
        manyQueries += "*IDN?;";
    }
    ASSERT_GT(manyIds.size(), 256) << "longer than the output channel";
    CheckReplyOrder(Client, {
        {"*IDN?\nHELP?\n", {id + ';', help}},
        {"HELP?\n*IDN?\n", {help, id}},
        {"*IDN?;HELP?\n", {id + ';', help}},
        {"*IDN?\nSET?\n", {id + ';', settings}},
        {"FILE?\n*IDN?\nDDR?\n", {file + ';' + id + ";0"}},
        {"*IDN?\r\nHELP?\r\nFILE?\r\nSET?\r\n*TST?\r\n", {id + ';', help, file + ';', settings, "0"}},
        {manyQueries + "HELP?;*TST?\r\n", {manyIds, help, "0"}},
    });

    // The reply-error mode's texts, sent at once too.
    Tell("REN '" + Password + "'");
    EXPECT_EQ(Ask("DBG:RPER ON"), "\"RePlyERror\" Done");
    CheckReplyOrder(Client, {
        {"*IDN?;RCAP:EXT 0;*TST?\r\n", {id + ';', "Invalid Range ", "0"}},
        {"*IDN?\r\n*SRE 32\r\n*SRE?\r\n", {id + ';', "\"*SRE\" Done", "96"}},
        {"*TST?;NOSUCH;*IDN?\r\n", {"0;", "Invalid Command "}},
    });
}
