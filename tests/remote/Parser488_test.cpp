// ctest-labels: threads
// The parser component with its worker over a real TCP client on 127.0.0.1
// (and once over a pseudo-terminal): identification, status registers, remote
// enable with its password rules, go-to-local, reply-error mode, HELP and SET,
// framing of what clients send, long replies, Enabled, activation cycles,
// main-thread events and the disconnect watch.
#include "remote/Parser488.h"

#include "core/LogFile.h"
#include "links/CommIFaceRS232.h"
#include "platform/Clock.h"
#include "remote/CmdList.h"
#include "remote/LANServer.h"
#include "remote/Registers488.h"
#include "tests/links/PtyPeer.h"
#include "tests/remote/TcpClient488.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

const QByteArray DefaultId = "Morvane Test AG, TParser488, 0, 1.0";

// The application's part of the tree: NAME (string, q s), LONG (a 600-byte
// reply, q), COUNT (integer, q s).
struct TAppTree {
    std::atomic<int> Calls{0};
    std::unique_ptr<TCommandBase> Build()
    {
        auto exec = [this](TCommandBase* pCmd, int32_t& id, bool isAnswer) {
            ++Calls;
            if (id == 201 && isAnswer)
                static_cast<TStringArg*>(pCmd)->SetString(QByteArray(600, 'L'));
        };
        auto count = NewCmd(opAll, "COUNT", 0, nullptr, NewLIntArg(5, 2, 202, nullptr, 1000, 0, exec), nullptr);
        auto longCmd = NewCmd(opAll, "LONG", 0, std::move(count), NewStringArg(5, 0, 201, nullptr, exec), nullptr);
        return NewCmd(opAll, "NAME", 0, std::move(longCmd), NewStringArg(5, 2, 200, nullptr, exec), nullptr);
    }
};

class Parser488Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        Server.SetListenAddress(QStringLiteral("127.0.0.1"));
        Server.SetPort(0);
        Server.SetMaxWaitTime(50);  // short cycles: a change of Enabled shows soon
        Parser.OnBuildCommandTree = [this](TParser488* p, std::unique_ptr<TCommandBase>& tree) {
            ++Builds;
            tree = p->NewCommonCommands(p->NewDebugCommands(nullptr, App.Build()));
        };
        // Events are assigned while the parser is inactive (the worker reads them).
        Parser.OnREN = [this](TParser488*) {
            ++Rens;
            RenOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        };
        Parser.OnGTL = [this](TParser488*) { ++Gtls; };
        Parser.OnCommTimeout = [this](TParser488*) { ++Timeouts; };
        Parser.SetActDevice(&Server);
        Parser.SetActive(true);
        ASSERT_TRUE(Parser.Active());
        ASSERT_TRUE(Server.IsOpen());
        ASSERT_TRUE(Client.Connect(uint16_t(Server.Port())));
    }
    void TearDown() override { Parser.SetActive(false); }

    // One message, and the reply line.
    QByteArray Ask(const QByteArray& message)
    {
        EXPECT_TRUE(Client.Send(message + "\r\n"));
        return Client.Line();
    }
    // A message without a reply (the next query's reply shows it was
    // handled). It is read by the server before anything else is sent, so it
    // stays a message of its own.
    void Tell(const QByteArray& message)
    {
        const uint64_t before = Server.BytesReceived();
        EXPECT_TRUE(Client.Send(message + "\r\n"));
        EXPECT_TRUE(
            WaitUntil([&] { return Server.BytesReceived() >= before + uint64_t(message.size()) + 2; }, 10000));
    }

    TManualClock Clock{1000};
    TScopedClock ClockScope{Clock};
    TLANServer Server;
    TParser488 Parser;
    TAppTree App;
    TTcpTestClient Client;
    int Builds = 0;
    std::atomic<int> Rens{0}, Gtls{0}, Timeouts{0};
    std::atomic<bool> RenOnMain{false};
};

}  // namespace

TEST_F(Parser488Test, Identification)
{
    EXPECT_EQ(Ask("*IDN?"), DefaultId);
    Parser.SetIdentifier("Maker, 6350, 0, 2.1");
    EXPECT_EQ(Ask("*idn?"), "Maker, 6350, 0, 2.1");
    EXPECT_EQ(Ask("*TST?"), "0");
    EXPECT_EQ(Parser.CommandTree(), Interpreter488().CmdList->First());
}

TEST_F(Parser488Test, StatusRegistersThroughErrorsAndQueries)
{
    Tell("NOSUCH;*IDN?");  // error 6 drops the rest
    EXPECT_EQ(Ask("CMR?;*ESR?;*STB?"), "1;32;96");
    EXPECT_EQ(Ask("CMR?;*ESR?;*STB?"), "0;0;0");
    // Local state: settings of remote-only arguments are refused.
    Tell("*SRE 8");
    EXPECT_EQ(Ask("EXR?;*SRE?"), "4;255");
    Tell("*SRE 300");
    EXPECT_EQ(Ask("DDR?;QYR?;ISR?;*ESE?;ISE?"), "0;0;0;65535;255");
    // A reply that more of the line follows ends in ";".
    EXPECT_EQ(Ask("*SRE?;*WAI"), "255;");
}

TEST_F(Parser488Test, RemoteEnableWithPassword)
{
    Parser.SetRENPasswordEnable(true);
    Parser.SetRENPassword("1234");
    Tell("REN 'wrong'");
    EXPECT_EQ(Ask("ISR?;CMR?"), "0;16");
    EXPECT_FALSE(Parser.RemoteControlled());
    Tell("REN");  // no password at all
    EXPECT_EQ(Ask("CMR?"), "16");
    EXPECT_EQ(Rens, 0);
    Tell("REN '1234'");
    EXPECT_EQ(Ask("ISR?"), "4");
    EXPECT_TRUE(Parser.RemoteControlled());
    EXPECT_EQ(Rens, 1);
    // Remote now: settings of remote-only arguments work.
    EXPECT_EQ(Ask("*SRE 8;*SRE?"), "72");
    // An empty password refuses every REN.
    Parser.SetRENPassword("");
    Tell("REN ''");
    EXPECT_EQ(Ask("CMR?"), "16");
}

// Guessing the password: the third wrong password (of any connection)
// starts a pause in which every REN is refused, the right one included; the
// pause doubles with each wrong password after it; the right password after
// the pause works and starts the count afresh. Each wrong password is logged
// with the client's address, the REN refused in a pause once per client.
TEST_F(Parser488Test, WrongPasswordsPauseEveryRemoteEnable)
{
    TTempFolder folder;
    TLogFile log(folder.File(QStringLiteral("program.log")), true);
    TLogFile* const savedLog = ProgramLog;
    ProgramLog = &log;
    Parser.SetRENPasswordEnable(true);
    Parser.SetRENPassword("2351");
    Tell("GTL");  // the remote flag is the process's

    // Four wrong passwords and the right one at once.
    EXPECT_EQ(Ask("REN '0000';REN '0001';REN '0002';REN '0003';REN '2351';CMR?"), "16");
    EXPECT_FALSE(Parser.RemoteControlled());
    Clock.Advance(999);
    EXPECT_EQ(Ask("REN '2351';CMR?"), "16");
    EXPECT_FALSE(Parser.RemoteControlled());
    Clock.Advance(1);
    EXPECT_EQ(Ask("REN '2351';CMR?"), "0");
    EXPECT_TRUE(Parser.RemoteControlled());
    EXPECT_EQ(Rens, 1);
    Tell("GTL");

    // Counted for the server: two wrong passwords here, the third from
    // another client.
    TTcpTestClient other;
    ASSERT_TRUE(other.Connect(uint16_t(Server.Port())));
    EXPECT_EQ(Ask("REN '1111';REN '2222';CMR?"), "16");
    ASSERT_TRUE(other.Send("REN '3333';REN '2351';CMR?\r\n"));
    EXPECT_EQ(other.Line(), "16");
    EXPECT_FALSE(Parser.RemoteControlled());
    // The next wrong password after the pause doubles it.
    Clock.Advance(1000);
    EXPECT_EQ(Ask("REN '4444';REN '2351';CMR?"), "16");
    Clock.Advance(1999);
    EXPECT_EQ(Ask("REN '2351';CMR?"), "16");
    EXPECT_FALSE(Parser.RemoteControlled());
    Clock.Advance(1);
    EXPECT_EQ(Ask("REN '2351';CMR?"), "0");
    EXPECT_TRUE(Parser.RemoteControlled());
    // The count started afresh: two wrong ones cost nothing.
    EXPECT_EQ(Ask("GTL;REN '5555';REN '6666';REN '2351';CMR?"), "16");
    EXPECT_TRUE(Parser.RemoteControlled());
    Tell("GTL");

    ProgramLog = savedLog;
    QFile f(log.FileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    int refusals = 0, pauses = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.contains("REN from 127.0.0.1:"))
            continue;
        ++refusals;
        pauses += line.contains("too many wrong passwords");
    }
    // 9 wrong passwords; 6 REN in three pauses, logged once per client and pause.
    EXPECT_EQ(refusals, 12);
    EXPECT_EQ(pauses, 3);
}

TEST_F(Parser488Test, RemoteEnableWithoutPasswordAndGoToLocal)
{
    Tell("REN");
    EXPECT_EQ(Ask("ISR?"), "4");
    EXPECT_TRUE(Parser.RemoteControlled());
    Tell("GTL");
    // GTL clears ISR bit 4 without touching the summary above it.
    EXPECT_EQ(Ask("ISR?;*STB?"), "0;65");
    EXPECT_FALSE(Parser.RemoteControlled());
    EXPECT_EQ(Gtls, 1);
    Tell("REN 'anything'");
    EXPECT_EQ(Ask("COUNT 5;COUNT?"), "5");
    // ISE 0 hides remote enable from the status byte.
    EXPECT_EQ(Ask("ISE 0;*STB?"), "65");
    Tell("GTL");
    Tell("REN");
    EXPECT_EQ(Ask("ISR?;*STB?"), "0;0");
}

TEST_F(Parser488Test, ReplyErrorModeAnswersDoneAndErrors)
{
    Tell("REN");
    EXPECT_EQ(Ask("DBG:RPER ON"), "\"RePlyERror\" Done");
    EXPECT_TRUE(Parser.ReplyError());
    EXPECT_EQ(Ask("*SRE 32"), "\"*SRE\" Done");
    EXPECT_EQ(Ask("NOSUCH"), "Invalid Command ");
    EXPECT_EQ(Ask("*SRE?"), "96");  // a query never answers Done
}

TEST_F(Parser488Test, ReplyErrorModeLines)
{
    Tell("REN");
    Tell("DBG:RPER ON");
    EXPECT_EQ(Client.Line(), "\"RePlyERror\" Done");
    // The application's own commands never answer Done; its errors do.
    Tell("COUNT 7;COUNT 5000;COUNT?");
    EXPECT_EQ(Client.Line(), "Invalid Range ");
    EXPECT_EQ(Client.Line(), "7");
    Tell("REN 'x';GTL");
    EXPECT_EQ(Client.Line(), "\"REN\" Done");  // the argument; the header has sub-commands
    EXPECT_EQ(Client.Line(), "\"GTL\" Done");
    EXPECT_EQ(Ask("DBG:RPER?"), "ON");
    Tell("DBG:RPER OFF");  // answers nothing: the mode is off when the reply is decided
    EXPECT_EQ(Ask("*SRE?"), "255");
    EXPECT_FALSE(Parser.ReplyError());
}

TEST_F(Parser488Test, HelpAndSettingsDumps)
{
    EXPECT_EQ(Ask("HELP?"), "*WAI;*STB;*SRE;*ESR;*ESE;ISR;ISE;CMR;EXR;DDR;QYR;*IDN;*RST;*TST;REN;GTL;SET;HELP;"
                            "DeBuG;NAME;LONG;COUNT;");
    Tell("NOSUCH");
    Tell("REN");
    Tell("NAME 'n';COUNT 12");
    EXPECT_EQ(Ask("SET?"), "*SRE 255;*ESE 65535;ISE 255;DeBuG:RePlyERror OFF;NAME \"n\";COUNT 12");
    // The dump cleared no register.
    EXPECT_EQ(Ask("CMR?;ISR?"), "1;4");
}

TEST_F(Parser488Test, SeveralLinesInOneWriteGiveOneReply)
{
    ASSERT_TRUE(Client.Send("*SRE?\r\n*IDN?\r\n"));
    EXPECT_EQ(Client.Line(), "255;" + DefaultId);
}

TEST_F(Parser488Test, CommandSplitOverTwoWrites)
{
    ASSERT_TRUE(Client.Send("*ID"));
    ASSERT_TRUE(WaitUntil([&] { return Server.BytesReceived() >= 3; }, 10000));
    ASSERT_TRUE(Client.Send("N?\r\n"));
    EXPECT_EQ(Client.Line(), DefaultId);
}

TEST_F(Parser488Test, OversizedLineThenANormalCommand)
{
    ASSERT_TRUE(Client.Send(QByteArray(2500, 'A') + "\r\n*IDN?\r\n"));
    EXPECT_EQ(Client.Line(), DefaultId);
    // A long but acceptable line (beyond the input channel) is parsed whole.
    QByteArray msg;
    for (int i = 0; i < 150; ++i)
        msg += "COUNT " + QByteArray::number(i) + ";";
    msg += "COUNT?";
    ASSERT_GT(msg.size(), 1024);
    ASSERT_LT(msg.size(), 2000);
    Tell("REN");
    EXPECT_EQ(Ask(msg), "149");
}

TEST_F(Parser488Test, TwoClientsGetTheirOwnReplies)
{
    TTcpTestClient other;
    ASSERT_TRUE(other.Connect(uint16_t(Server.Port())));
    ASSERT_TRUE(WaitUntil([&] { return Server.ConnectionCount() == 2; }, 10000));
    ASSERT_TRUE(other.Send("*SRE?\r\n"));
    ASSERT_TRUE(Client.Send("*IDN?\r\n"));
    EXPECT_EQ(other.Line(), "255");
    EXPECT_EQ(Client.Line(), DefaultId);
    ASSERT_TRUE(Client.Send("*TST?\r\n"));
    ASSERT_TRUE(other.Send("*IDN?\r\n"));
    EXPECT_EQ(Client.Line(), "0");
    EXPECT_EQ(other.Line(), DefaultId);
}

// A quoted text still open when the client has sent nothing more within the
// server's wait is dropped with error 5 (CMR 2): the replies before it go
// out then, and the client's next line is a command again.
TEST_F(Parser488Test, TextLeftOpenIsDroppedWithAnErrorWhenTheClientSendsNothingMore)
{
    ASSERT_TRUE(Client.Send("*IDN? 'abc;*TST?\r\n"));
    EXPECT_EQ(Client.Line(), DefaultId + ";");
    EXPECT_EQ(Ask("CMR?;*TST?"), "2;0");
}

TEST_F(Parser488Test, RepliesLongerThanTheOutputChannelArriveWhole)
{
    EXPECT_EQ(Ask("LONG?"), "\"" + QByteArray(600, 'L') + "\"");
    Tell("REN");
    const QByteArray name(900, 'n');
    EXPECT_EQ(Ask("NAME '" + name + "';NAME?;*TST?"), "\"" + name + "\";0");
}

TEST_F(Parser488Test, EnabledFalseIdlesTheWorkerWithTheLinkOpen)
{
    Parser.SetEnabled(false);
    ASSERT_TRUE(WaitUntil([&] { return Parser.WorkerIdle(); }, 10000));
    ASSERT_TRUE(Client.Send("*IDN?\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return Server.PendingMessages() == 1; }, 10000));
    EXPECT_TRUE(Server.IsOpen());
    EXPECT_TRUE(Parser.Active());
    EXPECT_TRUE(Client.Pending().isEmpty());
    EXPECT_FALSE(Parser.RemoteControlled());
    Parser.SetEnabled(true);
    EXPECT_EQ(Client.Line(), DefaultId);
}

TEST_F(Parser488Test, DeactivationFreesTheInterpreterAndActivationBuildsANewTree)
{
    EXPECT_EQ(Builds, 1);
    Parser.SetActive(false);
    EXPECT_FALSE(Parser.Active());
    EXPECT_FALSE(Parser.WorkerRunning());
    EXPECT_FALSE(Server.IsOpen());
    EXPECT_EQ(Registers488(), nullptr);
    EXPECT_FALSE(Interpreter488().CmdList);
    EXPECT_FALSE(Interpreter488().ErrorReport);
    EXPECT_EQ(Parser.CommandTree(), nullptr);
    EXPECT_TRUE(Client.WaitClosed());
    Parser.SetActive(true);
    EXPECT_EQ(Builds, 2);
    ASSERT_TRUE(Client.Connect(uint16_t(Server.Port())));
    EXPECT_EQ(Ask("*IDN?"), DefaultId);
}

TEST_F(Parser488Test, ActivatingAndDeactivatingWhileAClientSends)
{
    const int port = Server.Port();
    Server.SetPort(port);  // reopened on the same port each time
    std::atomic<bool> stop{false};
    std::atomic<int> replies{0};
    std::thread sender([&] {
        TTcpTestClient c;
        while (!stop) {
            if (!c.Connect(uint16_t(port)))
                continue;
            while (!stop && c.Send("*IDN?;NAME?;LONG?\r\n")) {
                QByteArray line;
                if (!c.ReadLine(line, 200))
                    break;
                ++replies;
            }
        }
    });
    for (int i = 0; i < 25; ++i) {
        Parser.SetActive(false);
        Parser.SetActive(true);
        ASSERT_TRUE(Parser.WorkerRunning());
        if (i % 5 == 0)
            WaitUntil([&, before = replies.load()] { return replies > before; }, 10000);
    }
    stop = true;
    sender.join();
    EXPECT_GT(replies, 0);
    ASSERT_TRUE(Client.Connect(uint16_t(port)));
    EXPECT_EQ(Ask("*IDN?"), DefaultId);
}

TEST_F(Parser488Test, EventsRunInTheMainThread)
{
    Tell("REN");
    EXPECT_EQ(Ask("ISR?"), "4");
    EXPECT_EQ(Rens, 1);
    EXPECT_TRUE(RenOnMain);
}

TEST_F(Parser488Test, DeactivationDoesNotWaitForAPendingMainThreadEvent)
{
    ASSERT_TRUE(Client.Send("REN\r\n"));
    // The worker took the message and waits for the main thread, which does
    // not run its event loop here.
    ASSERT_TRUE(PollWithoutEvents([&] { return Parser.RCStatus() == 2; }));
    Parser.SetActive(false);
    EXPECT_FALSE(Parser.WorkerRunning());
    QCoreApplication::processEvents();
    EXPECT_EQ(Rens, 0);  // abandoned, never run
    Parser.SetActive(true);
}

TEST_F(Parser488Test, DisconnectWatchReturnsToLocal)
{
    Server.SetMaxWaitTime(20);
    Tell("REN");
    EXPECT_EQ(Ask("ISR?"), "4");
    ASSERT_TRUE(Parser.RemoteControlled());
    Clock.Advance(4000);  // not more than 4 s yet
    EXPECT_EQ(Ask("*TST?"), "0");
    EXPECT_TRUE(Parser.RemoteControlled());
    Clock.Advance(4001);
    ASSERT_TRUE(WaitUntil([&] { return Timeouts > 0; }, 10000));
    EXPECT_FALSE(Parser.RemoteControlled());
    EXPECT_EQ(Timeouts, 1);
}

TEST_F(Parser488Test, ChangingTheLinkMovesTheParser)
{
    TLANServer second;
    second.SetListenAddress(QStringLiteral("127.0.0.1"));
    second.SetPort(0);
    second.SetMaxWaitTime(2000);
    Parser.SetActDevice(&second);
    EXPECT_TRUE(Parser.Active());
    EXPECT_FALSE(Server.IsOpen());
    EXPECT_TRUE(second.IsOpen());
    TTcpTestClient c;
    ASSERT_TRUE(c.Connect(uint16_t(second.Port())));
    ASSERT_TRUE(c.Send("*IDN?\r\n"));
    EXPECT_EQ(c.Line(), DefaultId);
    Parser.SetActDevice(&Server);
    EXPECT_FALSE(second.IsOpen());
}

TEST(Parser488Link, RemovedLinkDeactivatesTheParser)
{
    TParser488 parser;
    parser.OnBuildCommandTree = [](TParser488* p, std::unique_ptr<TCommandBase>& tree) {
        tree = p->NewCommonCommands(nullptr);
    };
    auto* server = new TLANServer;
    server->SetListenAddress(QStringLiteral("127.0.0.1"));
    parser.SetActDevice(server);
    EXPECT_FALSE(parser.Active());
    delete server;
    EXPECT_EQ(parser.ActDevice(), nullptr);
    // Without a link Active stays False.
    parser.SetActive(true);
    EXPECT_FALSE(parser.Active());
    EXPECT_FALSE(parser.WorkerRunning());
}

TEST(Parser488Link, DefaultsOfTheComponent)
{
    TParser488 p;
    EXPECT_TRUE(p.Enabled());
    EXPECT_FALSE(p.Active());
    EXPECT_FALSE(p.ReplyError());
    EXPECT_EQ(p.Identifier(), DefaultId);
    EXPECT_FALSE(p.RENPasswordEnable());
    EXPECT_TRUE(p.RENPassword().isEmpty());
    EXPECT_EQ(p.DisconnectTimeout(), 4);
    EXPECT_EQ(p.ThreadPriority(), tpHigher);
    EXPECT_EQ(p.ClassName(), "TParser488");
}

namespace {

// A link that answers from a script and fails the first send with a time-out.
class TScriptedLink : public TCommIFace {
public:
    std::mutex Lock;
    std::condition_variable Cv;
    std::deque<QByteArray> Incoming;
    std::vector<QByteArray> Sent;
    std::atomic<int> Opens{0};
    bool FailNextSend = true;

    void Open(bool WithPing) override
    {
        ++Opens;
        TCommIFace::Open(WithPing);
    }
    void Close(bool ForceIt) override
    {
        TCommIFace::Close(ForceIt);
        Cv.notify_all();
    }
    void ReceiveStr(QByteArray& s) override
    {
        std::unique_lock<std::mutex> l(Lock);
        Cv.wait_for(l, std::chrono::milliseconds(20), [this] { return !Incoming.empty() || !IsOpen(); });
        s.clear();
        if (Incoming.empty()) {
            Error(ceServerNoData);
            return;
        }
        s = Incoming.front();
        Incoming.pop_front();
        Error(0);
    }
    void SendStr(const QByteArray& s) override
    {
        std::lock_guard<std::mutex> g(Lock);
        Error(FailNextSend ? ceTimeOut : 0);
        if (!FailNextSend)
            Sent.push_back(QByteArray(s.constData(), s.size()));
        FailNextSend = false;
        Cv.notify_all();
    }
    // Texts cross threads as copies of their own.
    void Push(const QByteArray& s)
    {
        std::lock_guard<std::mutex> g(Lock);
        Incoming.push_back(QByteArray(s.constData(), s.size()));
        Cv.notify_all();
    }
    bool WaitSent(size_t n)
    {
        return WaitUntil(
            [&] {
                std::lock_guard<std::mutex> g(Lock);
                return Sent.size() >= n;
            },
            10000);
    }
};

}  // namespace

TEST(Parser488Link, ReplyTimeOutReopensTheLinkAndSetsISRBit8)
{
    TScriptedLink link;
    TParser488 parser;
    parser.OnBuildCommandTree = [](TParser488* p, std::unique_ptr<TCommandBase>& tree) {
        tree = p->NewCommonCommands(p->NewDebugCommands(nullptr, nullptr));
    };
    parser.SetReplyError(true);
    parser.SetActDevice(&link);
    parser.SetActive(true);
    ASSERT_EQ(link.Opens, 1);
    link.Push("NOSUCH");  // the error line's send times out
    link.Push("ISR?");
    ASSERT_TRUE(link.WaitSent(1));
    EXPECT_EQ(link.Opens, 2);
    std::lock_guard<std::mutex> g(link.Lock);
    EXPECT_EQ(link.Sent[0], "8");
}

TEST(Parser488Serial, IdentificationOverAPseudoTerminal)
{
    TPtyPeer peer;
    ASSERT_FALSE(peer.Path().isEmpty());
    TRS232Device rs;
    rs.SetDeviceName(peer.Path());
    rs.SetEOS(eosCRLF);
    rs.SetTimeOut(20);
    TParser488 parser;
    parser.OnBuildCommandTree = [](TParser488* p, std::unique_ptr<TCommandBase>& tree) {
        tree = p->NewCommonCommands(nullptr);
    };
    parser.SetActDevice(&rs);
    parser.SetActive(true);
    ASSERT_TRUE(rs.IsOpen());
    peer.Write("*IDN?\r\n");
    QByteArray got;
    ASSERT_TRUE(WaitUntil(
        [&] {
            got += peer.ReadAll(5);
            return got.contains("\r\n");
        },
        10000));
    EXPECT_EQ(got, DefaultId + "\r\n");
    // A line written in two pieces.
    peer.Write("*SRE");
    peer.Write("?;*TST?\r\n");
    got.clear();
    ASSERT_TRUE(WaitUntil(
        [&] {
            got += peer.ReadAll(5);
            return got.contains("\r\n");
        },
        10000));
    EXPECT_EQ(got, "255;0\r\n");
    parser.SetActive(false);
}
