// ctest-labels: threads
// TCP client links against a loopback line server.
#include "links/CommIFaceLAN.h"

#include "core/LogFile.h"
#include "links/NetWorkTools.h"
#include "tools/ethunit/LineServer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace {

// A reachability probe that answers as told and counts its calls.
class TFakeProbe : public IReachabilityProbe {
public:
    bool Answer = true;
    int Calls = 0;
    QString LastAddress;
    uint32_t LastTimeOut = 0;
    bool PingHost(const QString& Address, uint32_t TimeOut) override
    {
        // The count and the last arguments are stored so that a test can check afterwards that the
        // link asked and what address and time-out it passed.
        ++Calls;
        LastAddress = Address;
        LastTimeOut = TimeOut;
        return Answer;
    }
};

// Installs a probe for the length of a scope. The destructor sets the probe to null and does not
// restore an earlier one, so scopes must not be nested. The probe is held by address: declare it
// before the TScopedProbe, so that it is destroyed after it.
class TScopedProbe {
public:
    explicit TScopedProbe(IReachabilityProbe& p) { SetReachabilityProbe(&p); }
    ~TScopedProbe() { SetReachabilityProbe(nullptr); }
};

// A port on 127.0.0.1 where nobody listens.
uint16_t ClosedPort()
{
    // Starting a server yields a port number that was free a moment ago. Once the server has
    // stopped, a connect to that number is refused instead of waiting for a time-out.
    TLineServer s;
    s.Start();
    const uint16_t p = s.Port();
    s.Stop();
    return p;
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Gives both link types the same start: a listening server and a link that has its address and
// port but is not open, so that a test can still set time-out, trace or handler first. The link is
// declared after the server and therefore destroyed before it.
template <class TLink>
class LinkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start());
        link.SetAddress("127.0.0.1");
        link.SetHost("127.0.0.1");
        link.SetPort(server.Port());
    }
    // Opens the link and waits until the server has the client.
    void OpenLink()
    {
        link.Open(false);
        ASSERT_TRUE(link.IsOpen());
        ASSERT_EQ(link.ErrorCode(), 0);
        // A TCP connect can succeed while the connection still waits in the server's accept queue.
        // Tests that drop the clients or send without a request need the client to be registered,
        // so this waits up to 500 times 2 ms, about one second.
        for (int i = 0; i < 500 && server.ClientCount() == 0; ++i)
            SleepMs(2);
        ASSERT_EQ(server.ClientCount(), 1);
    }
    TLineServer server;
    TLink link;
};

using LANDevice = LinkFixture<TLANDevice>;
using ExtLANDevice = LinkFixture<TExtLANDevice>;

}  // namespace

TEST_F(LANDevice, SendsLinesWithTheTerminatorOfEOS)
{
    OpenLink();
    // The first byte of each wire text is what gets sent, and the rest is what the link has to add
    // for that setting. For eosNone and eosEOI the rest is empty.
    const struct {
        TEndOfSequence eos;
        QByteArray wire;
    } cases[] = {
        {eosCRLF, "A\r\n"}, {eosCR, "B\r"}, {eosLF, "C\n"}, {eosEOILF, "D\n"},
        {eosEOT, "E\x04"},  {eosNone, "F"}, {eosEOI, "G"},
    };
    server.SetHandler(nullptr);
    QByteArray expected;
    for (const auto& c : cases) {
        link.SetEOS(c.eos);
        link.SendStr(c.wire.left(1));
        EXPECT_EQ(link.ErrorCode(), 0);
        expected += c.wire;
    }
    // Ends the stream with an LF. The bytes of eosEOT, eosNone and eosEOI contain none, so without
    // this last line the server would keep them as an unfinished line and the wait below would
    // fail.
    link.SetEOS(eosCRLF);
    link.SendStr("end");
    expected += "end\r\n";
    // The server cuts at LF and drops a CR before it.
    ASSERT_TRUE(server.WaitForLines(4));
    const QList<QByteArray> lines = server.Lines();
    // The stream is A CR LF, B CR, C LF, D LF, E 0x04, F, G, end CR LF. Cut at the four LFs this
    // gives "A", "B\rC", "D" and "E\x04FGend". The literal is split after \x04 because a hex
    // escape takes in every following hex digit, and F is one.
    EXPECT_EQ(lines.join('|'), QByteArray("A|B\rC|D|E\x04" "FGend"));
}

TEST_F(LANDevice, QueryAnsweredWithCRLFLine)
{
    server.SetHandler([&](int c, const QByteArray& line) {
        if (line == "*IDN?")
            server.Send(c, "UNIT,1,2,3\r\n");
    });
    OpenLink();
    link.SendStr("*IDN?");
    QByteArray reply;
    link.ReceiveStr(reply);
    EXPECT_EQ(reply, "UNIT,1,2,3");
    EXPECT_EQ(link.ErrorCode(), 0);
}

TEST_F(LANDevice, ReplySplitAcrossPacketsReadsWhole)
{
    // The CR and the LF come in different packets, so the reader must not take "OK\r" for a
    // finished line. The two pauses add up to 600 ms, which stays inside the time-out of 1000 ms
    // set below.
    server.SetHandler([&](int c, const QByteArray&) {
        server.Send(c, "O");
        SleepMs(300);
        server.Send(c, "K\r");
        SleepMs(300);
        server.Send(c, "\n");
    });
    OpenLink();
    link.SetTimeOut(1000);
    link.SendStr("Q?");
    QByteArray reply;
    link.ReceiveStr(reply);
    EXPECT_EQ(reply, "OK");
    EXPECT_EQ(link.ErrorCode(), 0);
}

TEST_F(LANDevice, UnterminatedReplyGivesPartialTextAndTimeOut)
{
    server.SetHandler([&](int c, const QByteArray&) { server.Send(c, "PART"); });
    OpenLink();
    link.SetTimeOut(300);
    link.SendStr("Q?");
    QByteArray reply;
    const auto t0 = std::chrono::steady_clock::now();
    link.ReceiveStr(reply);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(reply, "PART");
    EXPECT_EQ(link.ErrorCode(), ceTimeOut);
    // The four bytes arrive early, but without a terminator they do not end the wait: the whole
    // time-out has to pass before the partial text is handed out.
    EXPECT_GE(waited, std::chrono::milliseconds(300));

    // The code stays: nothing is sent or read until it is cleared.
    server.ClearLines();
    link.SendStr("LOST");
    link.ReceiveStr(reply);
    // The receive that is refused still empties the text, so the caller does not mistake the
    // earlier "PART" for a new reply.
    EXPECT_EQ(reply, "");
    EXPECT_EQ(link.ErrorCode(), ceTimeOut);
    link.Error(0);
    link.SendStr("SEEN");
    ASSERT_TRUE(server.WaitForLines(1));
    EXPECT_EQ(server.Lines(), QList<QByteArray>{"SEEN"});
}

TEST_F(LANDevice, TwoLinesInOneReadStayJoined)
{
    // Both lines go out in one send so that the link finds them in one read. It looks for the
    // terminator at the end of what it has and strips that one, so the inner CR LF stays in the
    // text. TExtLANDevice, tested below, stops at the first line instead.
    server.SetHandler([&](int c, const QByteArray&) { server.Send(c, "A\r\nB\r\n"); });
    OpenLink();
    link.SendStr("Q?");
    QByteArray reply;
    link.ReceiveStr(reply);
    EXPECT_EQ(reply, "A\r\nB");
    EXPECT_EQ(link.ErrorCode(), 0);
}

TEST_F(LANDevice, EOSNoneCompletesWithFirstBytes)
{
    server.SetHandler([&](int c, const QByteArray&) { server.Send(c, "xyz"); });
    OpenLink();
    link.SetEOS(eosNone);
    // With eosNone the link adds nothing, so the text brings its own LF. Without it the server
    // would not see a complete line and would not call the handler.
    link.SendStr("Q?\n");
    QByteArray reply;
    link.ReceiveStr(reply);
    EXPECT_EQ(reply, "xyz");
    EXPECT_EQ(link.ErrorCode(), 0);
}

TEST_F(LANDevice, TraceRecordsSentAndReceivedLines)
{
    server.SetHandler([&](int c, const QByteArray&) { server.Send(c, "pong\r\n"); });
    link.SetOutput(1);
    link.SetInput(1);
    OpenLink();
    link.SendStr("ping");
    QByteArray reply;
    link.ReceiveStr(reply);
    const QString out = link.DbgOutQueue()->PopFirst();
    const QString inp = link.DbgInpQueue()->PopFirst();
    // An entry is a stamp of 10 digits, ": " and the text. The sent one also keeps its terminator:
    // 10 + 2 + 4 + 2 = 18 characters. The received one is recorded without it and has 16.
    EXPECT_EQ(out.size(), 10 + 2 + 4 + 2) << out.toStdString();
    EXPECT_TRUE(out.endsWith(": ping\r\n")) << out.toStdString();
    EXPECT_TRUE(inp.endsWith(": pong")) << inp.toStdString();
    EXPECT_EQ(inp.size(), 10 + 2 + 4);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(out[i].isDigit() && inp[i].isDigit());

    // A send skipped because of a pending error is still recorded.
    link.Error(ceConnectionFailure);
    link.SendStr("skipped");
    EXPECT_TRUE(link.DbgOutQueue()->PopFirst().endsWith(": skipped\r\n"));
}

TEST_F(LANDevice, OpenDoesNothingWhileAnErrorIsPending)
{
    link.Error(ceTimeOut);
    link.Open(false);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.ErrorCode(), ceTimeOut);
    // Close of a link that is not open does nothing either.
    link.Close();
    EXPECT_EQ(link.ErrorCode(), ceTimeOut);
    link.Error(0);
    OpenLink();
    // Closing an open link clears the pending code, whereas the Close above, on a link that was
    // not open, left it standing.
    link.Error(ceTimeOut);
    link.Close();
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.ErrorCode(), 0);
}

TEST_F(LANDevice, RefusedConnectIsConnectionFailure)
{
    link.SetPort(ClosedPort());
    link.Open(false);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.ErrorCode(), ceConnectionFailure);
    EXPECT_FALSE(link.Present());
}

TEST_F(LANDevice, OpenWithPingAsksTheProbeFirst)
{
    TFakeProbe probe;
    TScopedProbe scoped(probe);
    // A value set just for this test, so that the check of LastTimeOut shows that the link's own
    // time-out reaches the probe.
    link.SetTimeOut(250);
    probe.Answer = false;
    link.Open(true);
    EXPECT_EQ(probe.Calls, 1);
    EXPECT_EQ(probe.LastAddress, "127.0.0.1");
    EXPECT_EQ(probe.LastTimeOut, 250u);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.ErrorCode(), ceConnectionFailure);
    // Gives the server time to accept a connection, had one been made. Without the pause a count
    // of 0 would prove nothing.
    SleepMs(50);
    EXPECT_EQ(server.AcceptCount(), 0);  // no connection was tried

    link.Error(0);
    probe.Answer = true;
    link.Open(true);
    EXPECT_TRUE(link.IsOpen());
    EXPECT_TRUE(link.Present());
}

TEST_F(LANDevice, DroppedConnectionIsConnectionFailure)
{
    OpenLink();
    server.DropClients();
    QByteArray reply;
    link.ReceiveStr(reply);
    EXPECT_EQ(link.ErrorCode(), ceConnectionFailure);
    EXPECT_FALSE(link.Present());
    // Close and a new Open reconnect.
    link.Close();
    // Close has cleared the connection failure, which would otherwise make Open do nothing. The
    // helper also checks that the server counts one client, so the dropped one must be gone from
    // its list.
    OpenLink();
}

TEST_F(LANDevice, ReplyFollowedByThePeersCloseIsTheReply)
{
    server.SetHandler([&](int c, const QByteArray&) { server.Send(c, "OK\r\n"); });
    OpenLink();
    link.SendStr("bye?");
    // Reply and close are both in before the receive starts.
    ASSERT_TRUE(server.WaitForLines(1));
    // The wait above shows that the request has arrived, not that the reply has left. The first
    // pause lets the handler send it before the connection is dropped, the second lets the close
    // reach the link.
    SleepMs(50);
    server.DropClients();
    SleepMs(50);
    QByteArray reply;
    link.ReceiveStr(reply);
    EXPECT_EQ(reply, "OK");
    EXPECT_EQ(link.ErrorCode(), 0);
    // The link already knows that the peer has gone, yet the receive reports success because a
    // complete reply was there. Callers that need the state of the connection must ask for it
    // separately.
    EXPECT_FALSE(link.ConnectionAlive());
    // The close is reported by the next call.
    link.ReceiveStr(reply);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(link.ErrorCode(), ceConnectionFailure);
}

TEST_F(LANDevice, OverdueReplyIsDroppedBeforeTheNextRequest)
{
    server.SetHandler([&](int c, const QByteArray& line) {
        if (line == "slow?") {
            // The answer takes 150 ms against a time-out of 60 ms, so it arrives about 90 ms after
            // the receive has given up. Left in the input, it would be read as the answer to
            // "now?".
            SleepMs(150);
            server.Send(c, "late\r\n");
        } else {
            server.Send(c, "fresh\r\n");
        }
    });
    OpenLink();
    link.SetTimeOut(60);
    link.SendStr("slow?");
    QByteArray reply;
    link.ReceiveStr(reply);
    EXPECT_EQ(link.ErrorCode(), ceTimeOut);
    EXPECT_TRUE(link.ReplyOverdue());
    link.Error(0);
    link.DiscardOverdueReply(1000);
    EXPECT_FALSE(link.ReplyOverdue());
    EXPECT_EQ(link.ErrorCode(), 0);
    link.SendStr("now?");
    link.ReceiveStr(reply);
    EXPECT_EQ(reply, "fresh");
    // Nothing overdue: nothing is waited for.
    link.DiscardOverdueReply(100000);
    link.SendStr("now?");
    link.ReceiveStr(reply);
    EXPECT_EQ(reply, "fresh");
    // An overdue reply that never comes ends the wait at its bound.
    link.MarkReplyOverdue();
    link.DiscardOverdueReply(50);
    EXPECT_EQ(link.ErrorCode(), 0);
    EXPECT_TRUE(link.ConnectionAlive());
}

TEST_F(LANDevice, OverdueReplyThatNeverComesCostsAQuietWindowNotTheBound)
{
    server.SetHandler([&](int c, const QByteArray&) { server.Send(c, "fresh\r\n"); });
    OpenLink();
    link.MarkReplyOverdue();
    QElapsedTimer t;
    t.start();
    link.DiscardOverdueReply(5000);
    EXPECT_LT(t.elapsed(), 2500);   // a short quiet window, far from the 5 s bound
    EXPECT_FALSE(link.ReplyOverdue());
    EXPECT_EQ(link.ErrorCode(), 0);
    link.SendStr("now?");
    QByteArray reply;
    link.ReceiveStr(reply);
    EXPECT_EQ(reply, "fresh");
    // Forgetting it waits for nothing at all.
    link.MarkReplyOverdue();
    link.ForgetOverdueReply();
    EXPECT_FALSE(link.ReplyOverdue());
}

TEST_F(LANDevice, ClearBuffDiscardsPendingInput)
{
    server.SetHandler([&](int c, const QByteArray& line) {
        if (line == "late")
            server.Send(c, QByteArray(1000, 'x') + "\r\n");
        else
            server.Send(c, "fresh\r\n");
    });
    OpenLink();
    link.SendStr("late");
    // Lets the 1002 bytes of the late answer arrive before the input is cleared. Bytes arriving
    // after ClearBuff would be read as the start of the next reply.
    SleepMs(100);
    EXPECT_TRUE(link.ClearBuff());
    EXPECT_EQ(link.ErrorCode(), 0);
    link.SendStr("now?");
    QByteArray reply;
    link.ReceiveStr(reply);
    EXPECT_EQ(reply, "fresh");
}

TEST_F(LANDevice, BinaryBlocks)
{
    OpenLink();
    const char block[4] = {'a', 'b', 'c', 'd'};
    uint16_t len = 4;
    // The four bytes hold no LF, and the server completes a line just at an LF. That "abcd"
    // arrives as a line shows that the true in this call makes the link add its terminator.
    link.SendData(block, len, true);
    EXPECT_EQ(link.ErrorCode(), 0);
    ASSERT_TRUE(server.WaitForLines(1));
    EXPECT_EQ(server.Lines().first(), "abcd");

    // Sends without a request; the handler is not involved. Of the six bytes the first receive
    // takes four, which leaves two for the second.
    server.Send(-1, "123456");
    char in[4] = {};
    len = 4;
    link.ReceiveData(in, len);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(link.ErrorCode(), 0);
    EXPECT_EQ(QByteArray(in, 4), "1234");
    link.SetTimeOut(100);
    len = 4;
    link.ReceiveData(in, len);  // only "56" is left
    // The length goes in as the number of bytes wanted and comes back as the number received: 4
    // wanted, 2 there, so it is 2 together with the time-out code. The caller must set it again
    // before each call.
    EXPECT_EQ(len, 2);
    EXPECT_EQ(link.ErrorCode(), ceTimeOut);

    // Not connected: the binary send fails.
    link.Close();
    len = 4;
    link.SendData(block, len, false);
    EXPECT_EQ(link.ErrorCode(), ceConnectionFailure);
}

TEST_F(LANDevice, ReadAndWriteOneCharacter)
{
    server.SetHandler([&](int c, const QByteArray&) { server.Send(c, "Z"); });
    OpenLink();
    link.WriteCh('q');
    // The LF completes the line at the server, which triggers the handler and its "Z".
    link.WriteCh('\n');
    char ch = 0;
    link.ReadCh(ch);
    EXPECT_EQ(ch, 'Z');
    EXPECT_EQ(link.ErrorCode(), 0);
}

TEST_F(LANDevice, EndlessLineIsCutOffAtTheLimit)
{
    // A peer that keeps sending without a terminator cannot hold the reader
    // for ever or fill the memory.
    server.SetHandler([&](int c, const QByteArray&) {
        const QByteArray chunk(64 * 1024, 'x');
        // The loop sends until the total has passed the limit by more than one chunk. With a limit
        // of n chunks, i runs from 0 to n + 1, so n + 2 chunks go out and the reader is sure to
        // reach its limit.
        for (int i = 0; i * chunk.size() <= TLANDevice::MaxLineLength + chunk.size(); ++i)
            server.Send(c, chunk);
    });
    OpenLink();
    link.SetTimeOut(5000);
    link.SendStr("flood");
    QByteArray reply;
    link.ReceiveStr(reply);
    EXPECT_EQ(link.ErrorCode(), ceTimeOut);
    // What was collected up to the cut is handed out along with the error. The length may
    // overshoot the limit, since input is taken in blocks, but it stays below twice the limit.
    EXPECT_GT(reply.size(), TLANDevice::MaxLineLength);
    EXPECT_LT(reply.size(), 2 * TLANDevice::MaxLineLength);
}

namespace {

// A peer on 127.0.0.1 that, once connected, sends "x" without pause and
// without a terminator (faster than a reader takes it), up to 1 GiB or
// until told to stop.
class TFloodPeer {
public:
    TFloodPeer()
    {
        // The port in the address stays 0, so the system picks a free one and getsockname reads it
        // back. The thread starts last, once the port is known. If a step fails, Port() stays 0
        // and no thread runs, which the destructor allows for.
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(FListener, 1) != 0 || ::getsockname(FListener, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return;
        FPort = ntohs(sa.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~TFloodPeer()
    {
        // The order matters. Stop ends the send loop, and the shutdown wakes an accept that is
        // still waiting because nobody connected; without it the join could block for ever. The
        // listener is closed after the join, as the thread may still use its descriptor until
        // then.
        Stop = true;
        if (FListener >= 0)
            ::shutdown(FListener, SHUT_RDWR);
        if (FThread.joinable())
            FThread.join();
        if (FListener >= 0)
            ::close(FListener);
    }
    uint16_t Port() const { return FPort; }
    std::atomic<bool> Stop{false};
    // Stays false when Stop ended the sending. A test that finds it false after a call of the link
    // knows that the call returned while the peer was still sending, not because the stream had
    // ended.
    std::atomic<bool> Finished{false};   // all sent, or the reader went away

private:
    void Run()
    {
        const int c = ::accept(FListener, nullptr, nullptr);
        if (c < 0)
            return;
        // A large send buffer keeps the reader's input from running dry.
        const int size = 16 << 20;
        ::setsockopt(c, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        const std::string chunk(256 * 1024, 'x');
        int64_t sent = 0;
        while (!Stop && sent < (int64_t(1) << 30)) {
            // MSG_DONTWAIT keeps a full send buffer from blocking the thread, so that Stop is
            // looked at again. MSG_NOSIGNAL turns writing to a closed connection into an error
            // return; the signal would end the whole test program.
            const ssize_t n = ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                // Waits for room in the send buffer, but at most 20 ms at a time, so a reader that
                // has stopped reading cannot delay the destructor for long.
                pollfd p{c, POLLOUT, 0};
                ::poll(&p, 1, 20);
                continue;
            }
            break;
        }
        if (!Stop)
            Finished = true;
        ::close(c);
    }
    int FListener = -1;
    uint16_t FPort = 0;
    std::thread FThread;
};

// Does not check whether the connection was made, so callers assert IsOpen() themselves. The
// time-out of 1000 ms also applies to what the test does next, unless it sets another.
template <class TLink>
void OpenOnFlood(TLink& link, const TFloodPeer& peer)
{
    link.SetAddress("127.0.0.1");
    link.SetHost("127.0.0.1");
    link.SetPort(peer.Port());
    link.SetTimeOut(1000);
    link.Open(false);
}

}  // namespace

TEST(LANDeviceFlood, ContinuousStreamIsCutOffAtTheLimit)
{
    // The reader must not keep collecting for as long as the peer sends.
    TFloodPeer peer;
    TLANDevice link;
    OpenOnFlood(link, peer);
    ASSERT_TRUE(link.IsOpen());
    QByteArray reply;
    link.ReceiveStr(reply);
    EXPECT_EQ(link.ErrorCode(), ceTimeOut);
    EXPECT_GT(reply.size(), TLANDevice::MaxLineLength);
    EXPECT_LT(reply.size(), 2 * TLANDevice::MaxLineLength);
    // The peer would need to send 1 GiB to finish, so this shows that the limit ended the receive
    // and not the end of the stream.
    EXPECT_FALSE(peer.Finished);
}

TEST(LANDeviceFlood, ClearingTheInputEndsWhileThePeerStillSends)
{
    // Discarding pending input gives up (time-out) instead of following an
    // endless stream.
    {
        TFloodPeer peer;
        TLANDevice link;
        OpenOnFlood(link, peer);
        ASSERT_TRUE(link.IsOpen());
        link.SetTimeOut(200);
        // Waits up to about a second for the first bytes. On an input that is still empty
        // ClearBuff would have nothing to discard, and the test would not reach the endless
        // stream.
        for (int i = 0; i < 500 && link.ClientSocket()->Pending() <= 0; ++i)
            SleepMs(2);
        EXPECT_TRUE(link.ClearBuff());
        // Ends with a time-out, or earlier when the input ran dry for a moment.
        EXPECT_TRUE(link.ErrorCode() == ceTimeOut || link.ErrorCode() == ceOK) << link.ErrorCode();
        EXPECT_FALSE(peer.Finished);
    }
    {
        TFloodPeer peer;
        TExtLANDevice link;
        OpenOnFlood(link, peer);
        ASSERT_TRUE(link.IsOpen());
        link.SetTimeOut(200);
        for (int i = 0; i < 500 && link.ClientSocket()->Pending() <= 0; ++i)
            SleepMs(2);
        EXPECT_TRUE(link.ClearBuff());
        EXPECT_FALSE(peer.Finished);
    }
}

TEST_F(LANDevice, ReadChWaitsNoLongerThanTheTimeOut)
{
    OpenLink();
    link.SetTimeOut(100);
    char ch = 'a';
    link.ReadCh(ch);
    EXPECT_EQ(link.ErrorCode(), ceTimeOut);
    // No handler is set, so nothing arrives. On a time-out the caller's character keeps its old
    // value, which means the error code is the sole sign that no character was read.
    EXPECT_EQ(ch, 'a');
}

TEST_F(ExtLANDevice, ReadsOneLineAndLeavesTheRest)
{
    server.SetHandler([&](int c, const QByteArray&) { server.Send(c, "one\r\ntwo\r\n"); });
    link.SetTimeOut(200);
    OpenLink();
    EXPECT_TRUE(link.Present());
    link.SendStr("Q?");
    QByteArray reply;
    link.ReceiveStr(reply);
    EXPECT_EQ(reply, "one");
    EXPECT_EQ(link.ErrorCode(), 0);
    // No new request is sent: the second line comes from what the first receive left behind. A
    // caller that wants the answer to a new request must therefore clear such leftovers first.
    link.ReceiveStr(reply);
    EXPECT_EQ(reply, "two");
    // Nothing more: time-out with an empty text.
    link.ReceiveStr(reply);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(link.ErrorCode(), ceTimeOut);
}

TEST_F(ExtLANDevice, TerminatorSplitAcrossPackets)
{
    // The CR at the end of the first packet does not end the line by itself; the LF 100 ms later
    // does. The "rest" behind it must not show up in the reply.
    server.SetHandler([&](int c, const QByteArray&) {
        server.Send(c, "ab\r");
        SleepMs(100);
        server.Send(c, "\nrest");
    });
    OpenLink();
    link.SendStr("Q?");
    QByteArray reply;
    link.ReceiveStr(reply);
    EXPECT_EQ(reply, "ab");
    EXPECT_EQ(link.ErrorCode(), 0);
}

TEST_F(ExtLANDevice, BinaryReceiveAndBufferClearing)
{
    link.SetTimeOut(200);
    OpenLink();
    EXPECT_FALSE(link.ClearBuff());  // nothing pending
    server.Send(-1, "0123456789");
    char buf[8] = {};
    uint16_t len = 8;
    link.ReceiveData(buf, len);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(QByteArray(buf, 8), "01234567");
    EXPECT_EQ(link.ErrorCode(), 0);
    // Only two bytes are left: a short block is a connection failure.
    len = 8;
    link.ReceiveData(buf, len);
    // This differs from TLANDevice, which reports a time-out and the count received. Here the
    // length stays at the 8 asked for, so it does not tell how much was there. The two bytes also
    // remain in the input, as the ClearBuff below still finds something to discard.
    EXPECT_EQ(link.ErrorCode(), ceConnectionFailure);
    EXPECT_EQ(len, 8);
    EXPECT_TRUE(link.ClearBuff());

    // More than the 5000 bytes looked at: always a failure.
    link.Error(0);
    server.Send(-1, QByteArray(6000, 'y'));
    SleepMs(50);
    std::vector<char> big(6000);
    len = 6000;
    link.ReceiveData(big.data(), len);
    EXPECT_EQ(link.ErrorCode(), ceConnectionFailure);
}

TEST_F(ExtLANDevice, OpenRefusedAndStickyError)
{
    link.SetAddress("127.0.0.1");
    link.SetPort(ClosedPort());
    link.Open(false);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.ErrorCode(), ceConnectionFailure);
    link.SetPort(server.Port());
    // The port is now the right one and the server is listening, so the pending error is what
    // keeps the link closed.
    link.Open(false);  // refused while the error is pending
    EXPECT_FALSE(link.IsOpen());
    // For this link type Close clears the code even though the link is not open; TLANDevice leaves
    // it in that case.
    link.Close();
    EXPECT_EQ(link.ErrorCode(), 0);
    OpenLink();
    link.Close();
    EXPECT_FALSE(link.Present());
}

TEST(ExtendedTcpClient, ConnectWithTimeoutSetsIsConnected)
{
    TLineServer server;
    ASSERT_TRUE(server.Start());
    TExtendedTcpClient client;
    client.RemoteHost = "127.0.0.1";
    client.RemotePort = QString::number(server.Port());
    EXPECT_TRUE(client.ConnectWithTimeout(1000));
    EXPECT_TRUE(client.IsConnected());
    EXPECT_TRUE(client.NonBlockingModeSuccess());
    EXPECT_FALSE(client.NonBlockingModeRequested());
    // A second call on a connected client succeeds too, so callers need not ask IsConnected()
    // first. For the same reason the client is closed before the refused port is tried.
    EXPECT_TRUE(client.ConnectWithTimeout(1000));  // already connected
    client.Close();
    EXPECT_FALSE(client.IsConnected());
    client.RemotePort = QString::number(ClosedPort());
    EXPECT_FALSE(client.ConnectWithTimeout(1000));
    EXPECT_FALSE(client.IsConnected());
}
