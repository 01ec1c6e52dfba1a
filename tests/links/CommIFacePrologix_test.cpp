// ctest-labels: threads
// GPIB-LAN adapter links against the simulated adapter on 127.0.0.1.
#include "links/CommIFacePrologix.h"

#include "links/NetWorkTools.h"
#include "tests/support/TestSupport.h"
#include "tools/gpiblan/GpibLanSim.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>


namespace {

class TPrologixProbe : public IReachabilityProbe {
public:
    bool Answer = true;
    int Calls = 0;
    bool PingHost(const QString&, uint32_t) override
    {
        ++Calls;
        return Answer;
    }
};

class Prologix : public ::testing::Test {
protected:
    TGpibLanSim sim;
    TPrologixProbe probe;
    TPrologixIEEEController ctrl{nullptr, QStringLiteral("127.0.0.1")};
    TPrologixIEEEDevice dev;
    void SetUp() override
    {
        SetReachabilityProbe(&probe);
        ASSERT_TRUE(sim.Start());
        ctrl.SetPort(sim.Port());
        dev.SetGPIBBoard(&ctrl);
        dev.SetGPIBAddress(4);
        dev.SetTimeOut(300);
        dev.SetEOS(eosLF);
        ctrl.StreamTimeOutMs = 300;
    }
    void TearDown() override
    {
        ctrl.Close(true);
        SetReachabilityProbe(nullptr);
    }
    // Lines the adapter received since the last call.
    QList<QByteArray> Take(int count)
    {
        EXPECT_TRUE(sim.WaitForLines(count)) << count;
        const QList<QByteArray> l = sim.Lines();
        sim.ClearRecord();
        return l;
    }
    void OpenDevice()
    {
        dev.Open();
        ASSERT_EQ(dev.ErrorCode(), ceOK);
        Take(5);
    }
};

TEST_F(Prologix, OpeningAndReadCommandsPerTerminator)
{
    struct Case {
        TEndOfSequence eos;
        QByteArray eosCommand;   // empty: none
        QByteArray reply;        // as the instrument sends it
    };
    const Case cases[] = {
        {eosCR, "++eos 1", "12.5\r"},
        {eosLF, "++eos 2", "12.5\n"},
        {eosCRLF, "++eos 0", "12.5\r\n"},
        {eosEOILF, "", "12.5\n"},
        {eosEOI, "", "12.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.eos));
        ctrl.Close(true);
        sim.ClearRecord();
        dev.SetEOS(c.eos);
        dev.Open();
        ASSERT_EQ(dev.ErrorCode(), ceOK);
        QList<QByteArray> expected{"++mode 1", "++read_tmo_ms 2000", "++addr 4"};
        if (!c.eosCommand.isEmpty())
            expected << c.eosCommand;
        expected << "++auto 0";
        EXPECT_EQ(Take(int(expected.size())), expected);

        sim.SetReply(4, c.reply);
        QByteArray got;
        dev.ReceiveStr(got);
        EXPECT_EQ(dev.ErrorCode(), ceOK);
        EXPECT_EQ(got, "12.5");
        expected.clear();
        if (!c.eosCommand.isEmpty())
            expected << c.eosCommand;
        expected << "++auto 0" << "++read eoi";
        EXPECT_EQ(Take(int(expected.size())), expected);
    }
}

TEST_F(Prologix, TextsCarryTheDeviceLineEnd)
{
    dev.SetEOS(eosCRLF);
    OpenDevice();
    dev.SendStr("F3R0M0.0007=");
    EXPECT_EQ(dev.ErrorCode(), ceOK);
    EXPECT_EQ(Take(1), QList<QByteArray>{"F3R0M0.0007="});
    EXPECT_EQ(sim.InstrumentLines(4).size(), 0);   // record cleared by Take
}

TEST_F(Prologix, RepliesThatComeLateSplitTwiceMalformedOrNever)
{
    OpenDevice();
    sim.SetReply(4, "1.25\n");
    struct Fault {
        const char* name;
        std::function<void()> on;
        QByteArray expected;
        uint16_t code;
    };
    const Fault faults[] = {
        {"split", [&] { sim.SetSplitReplies(60); }, "1.25", ceOK},
        {"late within the time-out", [&] { sim.SetReplyDelay(100); }, "1.25", ceOK},
        {"doubled", [&] { sim.SetDoubledReplies(true); }, "1.25", ceOK},
        {"malformed", [&] { sim.SetMalformedReplies(true); }, "\x01#?1.", ceTimeOut},
        {"silent", [&] { sim.SetSilent(true); }, "", ceTimeOut},
        {"too late", [&] { sim.SetReplyDelay(500); }, "", ceTimeOut},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        f.on();
        QByteArray got;
        dev.ReceiveStr(got);
        EXPECT_EQ(got, f.expected);
        EXPECT_EQ(dev.ErrorCode(), f.code);
        // The next exchange, at once: a fresh reply, after opening again
        // when the link went into error; nothing left over from the fault
        // (a second copy, a late or a broken answer) is taken.
        sim.SetSplitReplies(0);
        sim.SetReplyDelay(0);
        sim.SetDoubledReplies(false);
        sim.SetMalformedReplies(false);
        sim.SetSilent(false);
        if (dev.ErrorCode() != ceOK) {
            dev.SendStr("dropped");   // a link in error sends nothing
            dev.Open();
            ASSERT_EQ(dev.ErrorCode(), ceOK);
        }
        sim.SetReply(4, "2.5\n");
        dev.ReceiveStr(got);
        EXPECT_EQ(got, "2.5");
        EXPECT_EQ(dev.ErrorCode(), ceOK);
        sim.SetReply(4, "1.25\n");
        EXPECT_FALSE(sim.InstrumentLines(4).contains("dropped"));
    }
}

TEST_F(Prologix, DroppedConnectionIsReportedAndOpenReconnects)
{
    OpenDevice();
    sim.SetReply(4, "7\n");
    sim.SetDropOn("++read");
    QByteArray got;
    dev.ReceiveStr(got);
    EXPECT_EQ(dev.ErrorCode(), ceTimeOut);
    EXPECT_FALSE(ctrl.Connected());
    sim.SetDropOn(QByteArray());
    dev.Open();
    ASSERT_EQ(dev.ErrorCode(), ceOK);
    EXPECT_TRUE(WaitUntil([&] { return sim.ConnectionCount() == 2; }));
    dev.ReceiveStr(got);
    EXPECT_EQ(got, "7");

    sim.DropConnections();
    dev.SendStr("O1=");
    dev.ReceiveStr(got);
    EXPECT_EQ(dev.ErrorCode(), ceTimeOut);
}

TEST_F(Prologix, LateReadOrPollAnswerNeverAnswersALaterOne)
{
    // The answer comes 0.1, 1 or 5 s after the time-out (1.5 s for reads and
    // polls alike): the failed read or poll gives the connection up, and the
    // device opened again gets the instrument's new answers only.
    dev.SetTimeOut(1500);
    ctrl.StreamTimeOutMs = 1500;
    for (const bool poll : {false, true}) {
        for (const int past : {100, 1000, 5000}) {
            SCOPED_TRACE(testing::Message() << (poll ? "poll" : "read") << " answer " << past << " ms late");
            dev.Open();
            ASSERT_EQ(dev.ErrorCode(), ceOK);
            QByteArray got;
            uint8_t b = 9;
            sim.SetReply(4, "1.25\n");
            sim.SetPollByte(4, 0x41);
            // (A driver held up past its time-out may still take the answer in
            // time for its own read or poll; then it is that one's.)
            if (poll) {
                sim.SetLatePoll(1500 + past);
                dev.GetSerialPollByte(b);
                if (dev.ErrorCode() == ceOK)
                    EXPECT_EQ(b, 0x41);
                else
                    EXPECT_EQ(dev.ErrorCode(), ceSerialPollFailed);
            } else {
                sim.SetLateRead(1500 + past);
                dev.ReceiveStr(got);
                if (dev.ErrorCode() == ceOK)
                    EXPECT_EQ(got, "1.25");
                else
                    EXPECT_EQ(dev.ErrorCode(), ceTimeOut);
            }
            // Opened again, as after any link error: the new answers, twice.
            sim.SetReply(4, "2.5\n");
            sim.SetPollByte(4, 0x42);
            dev.Open();
            ASSERT_EQ(dev.ErrorCode(), ceOK);
            for (int i = 0; i < 2; ++i) {
                dev.ReceiveStr(got);
                EXPECT_EQ(got, "2.5");
                EXPECT_EQ(dev.ErrorCode(), ceOK);
                dev.GetSerialPollByte(b);
                EXPECT_EQ(b, 0x42);
                EXPECT_EQ(dev.ErrorCode(), ceOK);
            }
        }
    }
}

TEST_F(Prologix, FirstSendAfterTheAdapterClosedReportsTheFailure)
{
    OpenDevice();
    sim.SetCloseAfter("H50=");
    dev.SendStr("H50=");
    EXPECT_EQ(dev.ErrorCode(), ceOK);
    ASSERT_TRUE(WaitUntil([&] { return sim.InstrumentLines(4).contains("H50=") && sim.OpenConnections() == 0; }));
    dev.SendStr("O1=");
    EXPECT_EQ(dev.ErrorCode(), ceTimeOut);
    dev.SendStr("O0=");   // a link in error sends nothing
    // Opened again, the next send arrives.
    dev.Open();
    ASSERT_EQ(dev.ErrorCode(), ceOK);
    dev.SendStr("O1=");
    EXPECT_EQ(dev.ErrorCode(), ceOK);
    ASSERT_TRUE(WaitUntil([&] { return sim.InstrumentLines(4).contains("O1="); }));
    EXPECT_EQ(sim.InstrumentLines(4), (QList<QByteArray>{"H50=", "O1="}));
    EXPECT_EQ(sim.ConnectionCount(), 2);
    // A close that Open finds: it connects again at once.
    sim.SetCloseAfter("O0=");
    dev.SendStr("O0=");
    ASSERT_TRUE(WaitUntil([&] { return sim.InstrumentLines(4).contains("O0=") && sim.OpenConnections() == 0; }));
    dev.Open();
    ASSERT_EQ(dev.ErrorCode(), ceOK);
    dev.SendStr("H60=");
    EXPECT_EQ(dev.ErrorCode(), ceOK);
    EXPECT_TRUE(WaitUntil([&] { return sim.InstrumentLines(4).contains("H60="); }));
    EXPECT_EQ(sim.ConnectionCount(), 3);
}

TEST_F(Prologix, UnreachableOrRefusingAdapterSendsNothing)
{
    probe.Answer = false;
    dev.Open();
    EXPECT_EQ(dev.ErrorCode(), ceTimeOut);
    EXPECT_EQ(ctrl.ErrorCode(), ceTimeOut);
    EXPECT_EQ(probe.Calls, 1);
    dev.SendStr("O1=");
    QByteArray got = "keep";
    dev.ReceiveStr(got);
    EXPECT_EQ(got, "keep");
    EXPECT_EQ(sim.ConnectionCount(), 0);

    probe.Answer = true;
    ASSERT_TRUE(sim.SetListening(false));
    dev.Open();
    EXPECT_EQ(dev.ErrorCode(), ceTimeOut);
    ASSERT_TRUE(sim.SetListening(true));
    dev.Open();
    EXPECT_EQ(dev.ErrorCode(), ceOK);
}

// The connection readied without waiting, by how the adapter takes it:
// made (Open then probes and connects nothing more), refused, or not
// answered (given up at the connect limit). No wait on this thread either
// way; an Open that has to connect waits, and is counted.
TEST_F(Prologix, AConnectionReadiedAheadNeverWaits)
{
    enum TAdapter { Answers, Refuses, Silent };
    const struct {
        TAdapter Adapter;
        TCommIFace::TConnectAhead Outcome;
    } cases[] = {{Answers, TCommIFace::TConnectAhead::Ready},
                 {Refuses, TCommIFace::TConnectAhead::Failed},
                 {Silent, TCommIFace::TConnectAhead::Failed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Adapter));
        ctrl.Close(true);
        ASSERT_TRUE(sim.SetListening(c.Adapter != Refuses));
        ASSERT_TRUE(sim.SetAnswering(c.Adapter != Silent));
        sim.ClearRecord();
        const int waits = ctrl.MainThreadWaits(), calls = probe.Calls;
        TCommIFace::TConnectAhead got = TCommIFace::TConnectAhead::UnderWay;
        EXPECT_TRUE(WaitUntil([&] { return (got = dev.ConnectAhead()) != TCommIFace::TConnectAhead::UnderWay; },
                              60000));
        EXPECT_EQ(got, c.Outcome);
        EXPECT_EQ(ctrl.MainThreadWaits(), waits);
        EXPECT_EQ(probe.Calls, calls);
        if (c.Outcome == TCommIFace::TConnectAhead::Ready) {
            // In controller mode; the opening takes the connection as it is.
            EXPECT_TRUE(WaitUntil([&] { return sim.Lines().contains("++mode 1"); }));
            dev.Open(true);
            EXPECT_EQ(dev.ErrorCode(), ceOK);
            EXPECT_EQ(sim.ConnectionCount(), 1);
            EXPECT_EQ(ctrl.MainThreadWaits(), waits);
        } else {
            // The link in error: nothing goes out until it is opened again.
            EXPECT_EQ(dev.ErrorCode(), ceTimeOut);
            dev.SendStr("O1=");
            EXPECT_TRUE(sim.InstrumentLines(4).isEmpty());
        }
    }
    // An Open of a link whose adapter refuses waits for its probe and connect.
    ASSERT_TRUE(sim.SetAnswering(true));
    ASSERT_TRUE(sim.SetListening(false));
    const int waits = ctrl.MainThreadWaits();
    dev.Open(true);
    EXPECT_EQ(dev.ErrorCode(), ceTimeOut);
    EXPECT_EQ(ctrl.MainThreadWaits(), waits + 2);
}

TEST_F(Prologix, ConnectingConstructorWithoutAddressOrAnswer)
{
    TPrologixIEEEController noAddress;   // no address known: nothing probed
    EXPECT_EQ(noAddress.ErrorCode(), ceTimeOut);
    EXPECT_EQ(probe.Calls, 0);
    EXPECT_EQ(sim.ConnectionCount(), 0);
}

TEST_F(Prologix, SerialPollWithAndWithoutLineEnd)
{
    OpenDevice();
    sim.SetPollByte(4, 0x50);
    sim.SetReply(4, "3\n");
    for (bool lineEnd : {true, false}) {
        sim.SetPollLineEnd(lineEnd);
        uint8_t b = 0;
        dev.GetSerialPollByte(b);
        EXPECT_EQ(b, 0x50);
        EXPECT_EQ(dev.ErrorCode(), ceOK);
        QByteArray got;
        dev.ReceiveStr(got);   // the poll's line end is not taken as the reply
        EXPECT_EQ(got, "3");
    }
    EXPECT_TRUE(WaitUntil([&] { return sim.Lines().contains("++spoll 4"); }));
    sim.SetSilent(true);
    uint8_t b = 9;
    dev.GetSerialPollByte(b);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(dev.ErrorCode(), ceSerialPollFailed);
}

TEST_F(Prologix, BinaryReceiveStopsAtTheLineEnd)
{
    OpenDevice();
    sim.SetReply(4, QByteArray("ab\0c\r\nzz", 8));
    char buf[16] = {};
    uint16_t n = sizeof buf;
    dev.ReceiveData(buf, n);
    EXPECT_EQ(QByteArray(buf, n), "abc");
    EXPECT_EQ(dev.ErrorCode(), ceOK);
    sim.SetSilent(true);
    n = sizeof buf;
    dev.ReceiveData(buf, n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(dev.ErrorCode(), ceTimeOut);
}

TEST_F(Prologix, ForcedCloseSendsGoToLocalAndCloses)
{
    OpenDevice();
    dev.Close(false);
    EXPECT_TRUE(ctrl.Connected());
    dev.Close(true);
    EXPECT_FALSE(ctrl.Connected());
    EXPECT_EQ(Take(1), QList<QByteArray>{"++loc ++lon 0 ++clr"});
}

TEST_F(Prologix, SettingsKeepAddressAndPort)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("p.ini");
    ctrl.SetPort(4321);
    ctrl.StoreSettings(file, "Datron.Prologix.Controller");
    TPrologixIEEEController other(nullptr, QString());
    other.LoadSettings(file, "Datron.Prologix.Controller");
    EXPECT_EQ(other.IPAddress(), "127.0.0.1");
    EXPECT_EQ(other.Port(), 4321);
}

TEST(PrologixReply, EndByTerminator)
{
    struct Case {
        TEndOfSequence eos;
        QByteArray in;
        bool done;
        QByteArray out;
    };
    const Case cases[] = {
        {eosCR, "a\r", true, "a"},     {eosCR, "a\n", false, "a\n"},   {eosLF, "a\r\n", true, "a\r"},
        {eosCRLF, "a\r", false, "a\r"}, {eosCRLF, "a\r\n", true, "a"}, {eosEOT, "a\x04", true, "a"},
        {eosEOI, "a", true, "a"},      {eosNone, "", false, ""},      {eosEOILF, "a\n", true, "a"},
        // Two copies in one read: the reply is the first.
        {eosLF, "1.25\n1.25\n", true, "1.25"}, {eosCRLF, "a\rb\r\na\rb\r\n", true, "a\rb"},
        {eosCR, "a\rb", true, "a"},
    };
    for (const Case& c : cases) {
        QByteArray t = c.in;
        EXPECT_EQ(PrologixReplyComplete(t, c.eos), c.done) << c.in.toHex().constData();
        EXPECT_EQ(t, c.out);
    }
}

TEST(PrologixDevice, ForgetsAFreedController)
{
    TPrologixIEEEDevice lone;
    {
        TPrologixIEEEController c{nullptr, QStringLiteral("127.0.0.1")};
        lone.SetGPIBBoard(&c);
        EXPECT_EQ(lone.Controller(), &c);
    }
    EXPECT_EQ(lone.Controller(), nullptr);
    EXPECT_EQ(lone.GPIBBoard(), nullptr);
    EXPECT_FALSE(lone.Present());
    lone.SetEOS(eosCRLF);
    QByteArray text = "old";
    lone.ReceiveStr(text);
    EXPECT_EQ(lone.ErrorCode(), ceNoGPIBController);
}

}  // namespace
