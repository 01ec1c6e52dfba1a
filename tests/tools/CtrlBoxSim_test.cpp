// ctest-labels: threads
// The simulated control box, driven over a plain loopback socket.
#include "tools/ctrlbox/CtrlBoxSim.h"

#include "platform/Clock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// A blocking client for CR LF lines. Bytes received beyond the line asked for stay in FBuf for the
// next ReadLine(), so replies that arrive together are still handed out one by one and in order.
class TLineClient {
public:
    ~TLineClient() { Close(); }
    // A refused connection returns false and leaves the descriptor to Close() or the destructor.
    bool Connect(uint16_t port)
    {
        FFd = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;   // each line goes out at once, as the driver's link does it
        setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return ::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void Close()
    {
        if (FFd >= 0)
            close(FFd);
        // The reset makes a second call do nothing: tests close explicitly and the destructor then
        // calls Close() again.
        FFd = -1;
    }
    void Send(const QByteArray& line)
    {
        const QByteArray d = line + "\r\n";
        // Without MSG_NOSIGNAL, sending on a connection the simulator has dropped would raise
        // SIGPIPE and end the whole test program instead of failing this assertion.
        ASSERT_EQ(::send(FFd, d.constData(), size_t(d.size()), MSG_NOSIGNAL), d.size());
    }
    // Reads one CR LF line (real time limit); false on silence or EOF.
    bool ReadLine(QByteArray& line, int timeoutMs = 2000, int* pieces = nullptr)
    {
        int count = 0;
        // A complete line already in the buffer is returned without touching the socket, and its
        // piece count is then 0. The time limit applies to each wait for more bytes, not to the
        // line as a whole.
        while (!FBuf.contains("\r\n")) {
            pollfd p{FFd, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                return false;
            char b[256];
            const ssize_t n = recv(FFd, b, sizeof b, 0);
            if (n <= 0) {
                FEof = true;
                return false;
            }
            FBuf.append(b, int(n));
            ++count;
        }
        const int pos = FBuf.indexOf("\r\n");
        line = FBuf.left(pos);
        FBuf.remove(0, pos + 2);
        if (pieces)
            *pieces = count;
        return true;
    }
    // True when the connection ends (recv gives 0) or is reset (negative) within the time. Pending
    // data gives false and up to 16 bytes of it are lost, so ask only when no reply is
    // outstanding.
    bool Eof(int timeoutMs = 2000)
    {
        pollfd p{FFd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char b[16];
        return recv(FFd, b, sizeof b, 0) <= 0;
    }
    QByteArray Request(const QByteArray& cmd)
    {
        Send(cmd);
        QByteArray r;
        // The marker keeps silence apart from an empty reply line, and shows up readably in a
        // failed expectation.
        return ReadLine(r) ? r : QByteArray("<none>");
    }

private:
    int FFd = -1;
    QByteArray FBuf;
    bool FEof = false;
};

class CtrlBoxSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Sim.Start());
        // The simulator numbers this connection 1; the tests that compare connection numbers or
        // counts include it.
        ASSERT_TRUE(Client.Connect(Sim.Port()));
    }
    TCtrlBoxSim Sim;
    // Declared after Sim, so it is destroyed first and its socket is closed while the simulator
    // still exists.
    TLineClient Client;
};

}  // namespace

TEST_F(CtrlBoxSimTest, AnswersRequestsAndKeepsOutputStates)
{
    Sim.SetIdentification("BOX 1.2");
    EXPECT_EQ(Client.Request("*idn?"), "BOX 1.2");
    // Inputs: all "0" but the current-limit input 65.
    EXPECT_EQ(Client.Request("I67"), "0");
    EXPECT_EQ(Client.Request("I65"), "1");
    Sim.SetInput(67, true);
    Sim.SetInput(65, false);
    EXPECT_EQ(Client.Request("I67"), "1");
    EXPECT_EQ(Client.Request("I65"), "0");

    Client.Send("S86");
    Client.Send("S82");
    Client.Send("R82");
    Client.Send("OCR60");
    Client.Send("ACS 0x3f80 49.85");
    Client.Send("PWM1=4500 5000");
    Client.Send("PWM0=0");
    // The lines before it get no reply. Because they are handled in order, the answer to this
    // request shows that they have taken effect, and the outputs can be read directly below.
    EXPECT_EQ(Client.Request("ACS?"), "0x3f80 49.85");
    EXPECT_TRUE(Sim.Output(86));
    EXPECT_FALSE(Sim.Output(82));
    EXPECT_FALSE(Sim.OCOutput(60));
    Client.Send("OCS60");
    Client.Send("R86");
    // No request follows the last two commands, so nothing has confirmed them yet; without this
    // wait the checks could read the old output states.
    ASSERT_TRUE(Sim.WaitIdle());
    EXPECT_TRUE(Sim.OCOutput(60));
    EXPECT_FALSE(Sim.Output(86));
    EXPECT_EQ(Sim.DACValue(), 0x3f80);
    EXPECT_EQ(Sim.FrequencyText(), "49.85");
    // The command carries the duty first and the period second: "PWM1=4500 5000" gives 4500 and
    // 5000. The short form "PWM0=0" sets the duty alone.
    EXPECT_EQ(Sim.PWMDuty(1), 4500u);
    EXPECT_EQ(Sim.PWMPeriod(1), 5000u);
    EXPECT_EQ(Sim.PWMDuty(0), 0u);

    Sim.SetAmbient(21.5, 40.25);
    EXPECT_EQ(Client.Request("TEMP?"), "21.50");
    EXPECT_EQ(Client.Request("HUM?"), "40.25");
}

TEST_F(CtrlBoxSimTest, ConverterPassThrough)
{
    Sim.SetADCCode(3, 0x2B8A3F);
    Client.Send("SP0 FE");
    // After a reset the input buffer is off; writing the status register turns it on.
    EXPECT_EQ(Client.Request("SP0 10 00 R 1"), "30");
    Client.Send("SP0 50 00 32");
    EXPECT_EQ(Client.Request("SP0 10 00 R 1"), "32");
    Client.Send("SP0 51 00 45");
    Client.Send("SP0 FC");
    Client.Send("SP0 FF");
    // The 24-bit code comes back as three hex bytes, highest first: 0x2B8A3F reads "2B 8A 3F". The
    // same read after the input is switched gives zeros, as no code was set for that one.
    EXPECT_EQ(Client.Request("SP0 01 R 3"), "2B 8A 3F");
    Client.Send("SP0 51 00 01");
    EXPECT_EQ(Client.Request("SP0 01 R 3"), "00 00 00");
}

TEST_F(CtrlBoxSimTest, ResultReadsWithoutDataReadyAreCountedAndCanGoUnanswered)
{
    Sim.SetADCCode(1, 0x123456);
    Client.Send("SP0 50 00 32");
    Client.Send("SP0 51 00 01");
    Client.Send("SP0 FC");
    Client.Send("SP0 FF");
    EXPECT_EQ(Client.Request("SP0 01 R 3"), "12 34 56");   // no status read before it
    // A result read counts as unready when no status read has reported ready since the conversion
    // was started. The next round reads the status first, so the count stays at 1.
    EXPECT_EQ(Sim.UnreadyResultReads(), 1);
    Client.Send("SP0 FC");
    Client.Send("SP0 FF");
    EXPECT_EQ(Client.Request("SP0 10 00 R 1"), "32");      // ready
    EXPECT_EQ(Client.Request("SP0 01 R 3"), "12 34 56");
    EXPECT_EQ(Sim.UnreadyResultReads(), 1);
    // Never ready: the result register still answers the last result.
    Sim.SetConverterNeverReady(true);
    Client.Send("SP0 FC");
    Client.Send("SP0 FF");
    // 33 is the ready status 32 with the lowest bit set, meaning no result is ready. The result
    // read that follows is therefore the second one counted.
    EXPECT_EQ(Client.Request("SP0 10 00 R 1"), "33");
    EXPECT_EQ(Client.Request("SP0 01 R 3"), "12 34 56");
    EXPECT_EQ(Sim.UnreadyResultReads(), 2);
    // Result reads that get no reply; everything else is answered.
    Sim.SetConverterNeverReady(false);
    Sim.SetSilentResultReads(true);
    Client.Send("SP0 01 R 3");
    QByteArray line;
    // Silence is the expected outcome, so the limit is short: each such check costs its full time.
    EXPECT_FALSE(Client.ReadLine(line, 150));
    // The status byte, and not three result bytes, must come next: this shows that the swallowed
    // reply was dropped and not merely delayed.
    EXPECT_EQ(Client.Request("SP0 10 00 R 1"), "32");
    EXPECT_EQ(Client.Request("I65"), "1");
    Sim.SetSilentResultReads(false);
    EXPECT_EQ(Client.Request("SP0 01 R 3"), "12 34 56");
    const auto texts = Sim.CommandTexts();
    // Four answered reads and the one left without a reply: silence suppresses the answer, not the
    // record.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), QByteArray("SP0 01 R 3")), 5);
}

TEST_F(CtrlBoxSimTest, RecordsEveryCommandInOrderWithTicks)
{
    TManualClock clock(5000);
    // From here on the ticks come from the manual clock and move only when the test advances it,
    // so they can be compared exactly.
    TScopedClock scoped(clock);
    Client.Send("S87");
    // S87 must be recorded before the clock moves; otherwise it could be stamped 5050 instead of
    // 5000.
    ASSERT_TRUE(Sim.WaitIdle());
    clock.Advance(50);
    Client.Send("R86");
    Client.Send("bogus");   // unknown commands are recorded and not answered
    // The answer also shows that the two lines before it were processed, so the record read next
    // is complete.
    EXPECT_EQ(Client.Request("I66"), "0");
    const auto cmds = Sim.Commands();
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[0].Text, "S87");
    EXPECT_EQ(cmds[0].Tick, 5000u);
    EXPECT_EQ(cmds[1].Text, "R86");
    EXPECT_EQ(cmds[1].Tick, 5050u);
    EXPECT_EQ(cmds[2].Text, "bogus");
    EXPECT_EQ(cmds[3].Text, "I66");
    // These are real times, not clock ticks, so only their order can be checked.
    EXPECT_LE(cmds[0].RealMs, cmds[3].RealMs);
    Sim.ClearCommands();
    EXPECT_TRUE(Sim.Commands().empty());
}

TEST_F(CtrlBoxSimTest, SilenceScriptedAndSplitReplies)
{
    QByteArray line;
    Sim.SetSilentCount(1);
    Client.Send("I67");
    EXPECT_FALSE(Client.ReadLine(line, 150));
    EXPECT_EQ(Client.Request("I67"), "0");   // only one request was swallowed

    Sim.SetSilent(true);
    Client.Send("*idn?");
    EXPECT_FALSE(Client.ReadLine(line, 150));
    Sim.SetSilent(false);

    Sim.SetReply("I96", "1 ");
    // The trailing blank has to survive: a scripted reply is sent exactly as given.
    EXPECT_EQ(Client.Request("I96"), "1 ");
    Sim.ClearReplies();
    EXPECT_EQ(Client.Request("I96"), "0");

    Sim.SetSplitReplies(100);
    Client.Send("*idn?");
    int pieces = 0;
    // The buffer is empty here, so the count covers this line alone; the pause between the halves
    // makes them arrive in two separate reads.
    ASSERT_TRUE(Client.ReadLine(line, 2000, &pieces));
    EXPECT_EQ(line, "LAN2IO Simulator V1.0");
    EXPECT_EQ(pieces, 2);
}

TEST_F(CtrlBoxSimTest, LateRepliesKeepTheirOrder)
{
    Sim.SetReplyDelay(80);
    // Taken before the first send, so the measured time includes the whole delay. The check below
    // asks for 75 of the 80 ms to leave room for rounding.
    const auto t0 = std::chrono::steady_clock::now();
    Client.Send("I65");
    Client.Send("I67");
    QByteArray a, b;
    ASSERT_TRUE(Client.ReadLine(a));
    const auto waited = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(Client.ReadLine(b));
    // The two inputs differ in their default state, 1 for I65 and 0 for I67, which makes a swapped
    // order visible.
    EXPECT_EQ(a, "1");
    EXPECT_EQ(b, "0");
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 75);
}

TEST_F(CtrlBoxSimTest, DoubledAndLateRepliesOfOneCommand)
{
    // I97 stays off, so its "0" can be told from the two "1" replies of I96; the sequence 1, 1, 0
    // proves that the copy came before the next answer.
    Sim.SetInput(96, true);
    // The copy in the same write, then a copy 50 ms behind its reply, then
    // on a slow box (replies 30 ms apart) a copy 10 ms behind: the next
    // request's answer waits behind it.
    const struct {
        int Gap, Spacing;
    } knobs[] = {{0, 0}, {50, 0}, {10, 30}};
    for (const auto& k : knobs) {
        SCOPED_TRACE(k.Gap);
        Sim.SetReplySpacing(k.Spacing);
        Sim.SetDuplicateReply("I96", k.Gap);
        Client.Send("I96");
        Client.Send("I97");
        QByteArray a, b, d;
        ASSERT_TRUE(Client.ReadLine(a));
        ASSERT_TRUE(Client.ReadLine(b));
        ASSERT_TRUE(Client.ReadLine(d));
        EXPECT_EQ(a, "1");
        EXPECT_EQ(b, "1");
        EXPECT_EQ(d, "0");
        // Each round must end with nothing left to send, or a leftover copy would be read as the
        // first reply of the next round.
        EXPECT_TRUE(Sim.WaitRepliesSent());
    }
    // Only the next reply is doubled; a late one holds those behind it.
    Sim.SetReplySpacing(0);
    // I67 could be answered at once but has to wait about 300 ms behind I96. The delay applies to
    // one reply: the request for I96 further down is answered normally.
    Sim.SetLateReply("I96", 300);
    Client.Send("I96");
    Client.Send("I67");
    QByteArray a, b;
    EXPECT_TRUE(Sim.WaitRepliesSent());
    ASSERT_TRUE(Client.ReadLine(a));
    ASSERT_TRUE(Client.ReadLine(b));
    EXPECT_EQ(a, "1");
    EXPECT_EQ(b, "0");
    EXPECT_EQ(Client.Request("I96"), "1");
    // The record keeps each command once.
    EXPECT_EQ(Sim.CommandTexts(),
              (std::vector<QByteArray>{"I96", "I97", "I96", "I97", "I96", "I97", "I96", "I67", "I96"}));
    Client.Close();
    EXPECT_TRUE(Sim.WaitForOpenConnections(0));
}

TEST_F(CtrlBoxSimTest, HeaterSettingsAreRecordedByConnection)
{
    Client.Send("PWM0=750 5000");
    Client.Send("PWM1=1105 5000");
    Client.Send("PWM0=0");
    // connect() succeeds once the system has queued the connection, possibly before the simulator
    // has taken it up. Without waiting for 1 first, the wait for 0 could pass too early.
    ASSERT_TRUE(Sim.WaitForOpenConnections(1));
    Client.Close();
    ASSERT_TRUE(Sim.WaitForOpenConnections(0));
    TLineClient second;
    ASSERT_TRUE(second.Connect(Sim.Port()));
    // Lower case is accepted like upper case, and this setting has to appear under connection 2.
    second.Send("pwm1=0 5000");
    ASSERT_TRUE(Sim.WaitForOpenConnections(1));
    second.Close();
    // Once the simulator has seen the connection end, the lines sent on it have been handled, so
    // the record can be compared.
    ASSERT_TRUE(Sim.WaitForOpenConnections(0));
    const auto record = Sim.HeaterRecord();
    ASSERT_EQ(record.size(), 4u);
    const struct {
        int Connection, Channel;
        uint32_t Duty;
    } expected[] = {{1, 0, 750}, {1, 1, 1105}, {1, 0, 0}, {2, 1, 0}};
    for (size_t i = 0; i < record.size(); ++i) {
        EXPECT_EQ(record[i].Connection, expected[i].Connection) << i;
        EXPECT_EQ(record[i].Channel, expected[i].Channel) << i;
        EXPECT_EQ(record[i].Duty, expected[i].Duty) << i;
        if (i > 0) {
            EXPECT_GE(record[i].RealMs, record[i - 1].RealMs);
        }
    }
    EXPECT_EQ(Sim.PWMDuty(0), 0u);
    EXPECT_EQ(Sim.PWMDuty(1), 0u);
    // Every command is recorded with its connection too.
    const auto cmds = Sim.Commands();
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[2].Connection, 1);
    EXPECT_EQ(cmds[3].Connection, 2);
}

TEST_F(CtrlBoxSimTest, DroppedAndRefusedConnections)
{
    EXPECT_EQ(Client.Request("I65"), "1");
    Sim.DropConnections();
    EXPECT_TRUE(Client.Eof());
    // The client can see the end of the connection before the simulator has lowered its count, so
    // this allows up to 200 steps of 5 ms, one second.
    for (int i = 0; i < 200 && Sim.OpenConnections() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Sim.OpenConnections(), 0);

    TLineClient second;
    ASSERT_TRUE(second.Connect(Sim.Port()));
    // The connection is cut on receipt of this command, so the client sees the end of the stream
    // and no reply.
    Sim.SetDropOn("I97");
    second.Send("I97");
    EXPECT_TRUE(second.Eof());
    Sim.SetDropOn(QByteArray());

    ASSERT_TRUE(Sim.SetListening(false));
    TLineClient refused;
    EXPECT_FALSE(refused.Connect(Sim.Port()));
    ASSERT_TRUE(Sim.SetListening(true));
    TLineClient third;
    ASSERT_TRUE(third.Connect(Sim.Port()));
    EXPECT_EQ(third.Request("I65"), "1");
    // The fixture's client, second and third; the refused attempt is not counted.
    EXPECT_EQ(Sim.ConnectionCount(), 3);
}

// Runs without the fixture because the greeting must be set before a client connects, and the
// fixture's SetUp() already does that.
TEST(CtrlBoxSim, GreetsNewConnections)
{
    TCtrlBoxSim sim;
    sim.SetGreeting("HELLO");
    ASSERT_TRUE(sim.Start());
    TLineClient c;
    ASSERT_TRUE(c.Connect(sim.Port()));
    QByteArray line;
    ASSERT_TRUE(c.ReadLine(line));
    EXPECT_EQ(line, "HELLO");
}
