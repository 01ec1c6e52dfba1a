// ctest-labels: threads
// The TCP server link against real clients on 127.0.0.1: port read back,
// line framing (line ends, several lines, split lines, quiet time, oversized
// lines), replies to the sender, closing, the other line ends, block transfers.
#include "remote/LANServer.h"

#include "platform/Clock.h"
#include "tests/remote/TcpClient488.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class LANServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Server.SetName(QStringLiteral("LANServer"));
        Server.SetListenAddress(QStringLiteral("127.0.0.1"));
        Server.SetPort(0);
        Server.SetMaxWaitTime(10000);  // a backstop: every receive here has a message coming
        Server.Open();
        ASSERT_TRUE(Server.IsOpen());
        ASSERT_GT(Server.Port(), 0);
    }
    bool Connect(TTcpTestClient& c)
    {
        const int before = Server.ConnectionCount();
        return c.Connect(uint16_t(Server.Port())) &&
               WaitUntil([&] { return Server.ConnectionCount() > before; }, 10000);
    }
    QByteArray Receive()
    {
        QByteArray s;
        Server.ReceiveStr(s);
        return s;
    }
    // Sends bytes and waits until the server has read them.
    void SendAndWait(TTcpTestClient& c, const QByteArray& bytes)
    {
        const uint64_t before = Server.BytesReceived();
        ASSERT_TRUE(c.Send(bytes));
        ASSERT_TRUE(WaitUntil([&] { return Server.BytesReceived() >= before + uint64_t(bytes.size()); }, 10000));
    }

    TManualClock Clock{1000};
    TScopedClock ClockScope{Clock};
    TLANServer Server;
};

}  // namespace

TEST_F(LANServerTest, PortAddressesAndReopening)
{
    const int port = Server.Port();
    EXPECT_EQ(Server.LocalAddress(), "127.0.0.1");
    EXPECT_FALSE(Server.LocalHost().isEmpty());
    EXPECT_EQ(Server.ErrorCode(), 0);
    // A port set while open changes nothing until the next Open.
    Server.SetPort(1);
    EXPECT_EQ(Server.Port(), port);
    Server.Close();
    EXPECT_FALSE(Server.IsOpen());
    EXPECT_EQ(Server.Port(), 1);
    EXPECT_TRUE(Server.LocalAddress().isEmpty());
    EXPECT_TRUE(Server.LocalHost().isEmpty());
    // Reopened on the port it had: clients connect again.
    Server.SetPort(port);
    Server.Open();
    ASSERT_TRUE(Server.IsOpen());
    EXPECT_EQ(Server.Port(), port);
    TTcpTestClient c;
    ASSERT_TRUE(Connect(c));
    // The interface the link set-up dialog uses.
    ILANServerLink& link = Server;
    EXPECT_EQ(link.LinkName(), "LANServer");
    EXPECT_EQ(link.Port(), port);
    link.SetEOS(eosLF);
    EXPECT_EQ(Server.TCommIFace::EOS(), eosLF);
}

TEST_F(LANServerTest, OpeningATakenPortFailsAndLeavesTheLinkClosed)
{
    TLANServer other;
    other.SetListenAddress(QStringLiteral("127.0.0.1"));
    other.SetPort(Server.Port());
    other.Open();
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(other.ErrorCode(), ceConnectionFailure);
    other.SetListenAddress(QStringLiteral("not an address"));
    other.SetPort(0);
    other.Open();
    EXPECT_FALSE(other.IsOpen());
}

TEST_F(LANServerTest, LineReceivedAndReplyWithTheLineEnd)
{
    TTcpTestClient c;
    ASSERT_TRUE(Connect(c));
    ASSERT_TRUE(c.Send("*IDN?\r\n"));
    EXPECT_EQ(Receive(), "*IDN?");
    EXPECT_EQ(Server.ErrorCode(), 0);
    Server.SendStr("Maker, Model, 0, 1.0");
    EXPECT_EQ(Server.ErrorCode(), 0);
    EXPECT_EQ(c.Line(), "Maker, Model, 0, 1.0");
}

TEST_F(LANServerTest, LinesOfOneReadMakeOneMessage)
{
    // The message keeps where it joined two lines (the parser takes each
    // line in the state it begins in).
    const struct {
        const char* sent;
        const char* message;
        std::vector<qsizetype> joins;
    } cases[] = {
        {"A\r\nB\r\n", "A;B", {1}},
        {"C\nD\n", "C;D", {1}},            // a lone LF ends a line too
        {"\r\nE\r\n\r\n", "E", {}},       // empty lines are skipped
        {"F\rG\r\n", "F\rG", {}},         // a lone CR is no line end with CR LF
        {"H;I\r\n\r\nJK\r\nL\r\n", "H;I;JK;L", {3, 6}},  // a ";" of the client's own is no join
    };
    TTcpTestClient c;
    ASSERT_TRUE(Connect(c));
    for (const auto& k : cases) {
        SendAndWait(c, k.sent);
        EXPECT_EQ(Receive(), k.message) << k.sent;
        EXPECT_EQ(Server.ReceivedLineJoins(), k.joins) << k.sent;
    }
    EXPECT_EQ(Server.PendingMessages(), 0);
}

TEST_F(LANServerTest, LineSplitOverReadsIsServedWhenComplete)
{
    TTcpTestClient c;
    ASSERT_TRUE(Connect(c));
    SendAndWait(c, "*ID");
    EXPECT_EQ(Server.PendingMessages(), 0);
    SendAndWait(c, "N");
    EXPECT_EQ(Server.PendingMessages(), 0);
    SendAndWait(c, "?\r\n");
    EXPECT_EQ(Receive(), "*IDN?");
}

TEST_F(LANServerTest, TextWithoutLineEndIsServedAfterAQuietTime)
{
    TTcpTestClient c;
    ASSERT_TRUE(Connect(c));
    SendAndWait(c, "*IDN?");
    EXPECT_EQ(Server.PendingMessages(), 0);
    Clock.Advance(TLANServer::QuietTimeMs);
    ASSERT_TRUE(WaitUntil([&] { return Server.PendingMessages() == 1; }, 10000));
    EXPECT_EQ(Receive(), "*IDN?");
}

TEST_F(LANServerTest, OversizedLinesAreDroppedAndReportedOnce)
{
    TTcpTestClient c;
    ASSERT_TRUE(Connect(c));
    // 1999 bytes are a line; 2000 are too many.
    SendAndWait(c, QByteArray(1999, 'a') + "\r\n");
    EXPECT_EQ(Receive().size(), 1999);
    SendAndWait(c, QByteArray(2000, 'b') + "\r\n*IDN?\r\n");
    EXPECT_EQ(Receive(), "");
    EXPECT_EQ(Server.ErrorCode(), ceServerLineTooLong);
    EXPECT_EQ(Receive(), "*IDN?");
    EXPECT_EQ(Server.ErrorCode(), 0);
    // Without a line end: dropped up to and including the next line end, in
    // whatever pieces it comes.
    SendAndWait(c, QByteArray(1500, 'c'));
    SendAndWait(c, QByteArray(1500, 'c'));
    SendAndWait(c, "tail of the long line\r\nNEXT\r\n");
    EXPECT_EQ(Receive(), "");
    EXPECT_EQ(Server.ErrorCode(), ceServerLineTooLong);
    EXPECT_EQ(Receive(), "NEXT");
    EXPECT_EQ(Server.PendingMessages(), 0);
}

// A line too long is dropped whole however the client pauses in it (past
// the server's quiet time too), up to and including its line end; only a
// quiet of the link's wait ends it before its line end: it is reported then
// (once, without a line end, with its quote and first byte), and the client's
// next line is its own; a line end after the quiet reports nothing more. The
// quiet is judged before the client's next bytes are taken.
TEST_F(LANServerTest, OnlyAQuietOfTheLinksWaitEndsALineTooLong)
{
    TTcpTestClient c;
    ASSERT_TRUE(Connect(c));
    ASSERT_TRUE(Server.ReceivedEndsLine());
    SendAndWait(c, "INSUL:TYPE '" + QByteArray(1000, 'd'));
    SendAndWait(c, QByteArray(1100, 'd'));
    Clock.Advance(Server.MaxWaitTime() - 1);
    SendAndWait(c, "d");  // not quiet long enough: still the same line
    EXPECT_EQ(Server.PendingMessages(), 0);
    Clock.Advance(Server.MaxWaitTime());
    ASSERT_TRUE(WaitUntil([&] { return Server.PendingMessages() == 1; }, 10000));
    EXPECT_EQ(Receive(), "");
    EXPECT_EQ(Server.ErrorCode(), ceServerLineTooLong);
    EXPECT_FALSE(Server.ReceivedEndsLine());
    EXPECT_TRUE(Server.ReceivedQuoteLost());
    EXPECT_EQ(Server.ReceivedLostLineStart(), 'I');
    SendAndWait(c, "\r\n*IDN?\r\n");
    EXPECT_EQ(Receive(), "*IDN?");
    EXPECT_EQ(Server.ErrorCode(), 0);
    EXPECT_TRUE(Server.ReceivedEndsLine());
    // Without a quote: pauses of several quiet times end nothing of it, the
    // rest up to its line end is dropped with it.
    SendAndWait(c, QByteArray(2100, 'e'));
    Clock.Advance(3 * TLANServer::QuietTimeMs);
    SendAndWait(c, "*TST?");
    Clock.Advance(3 * TLANServer::QuietTimeMs);
    SendAndWait(c, "\r\n*IDN?\r\n");
    EXPECT_EQ(Receive(), "");
    EXPECT_EQ(Server.ErrorCode(), ceServerLineTooLong);
    EXPECT_TRUE(Server.ReceivedEndsLine());
    EXPECT_FALSE(Server.ReceivedQuoteLost());
    EXPECT_EQ(Server.ReceivedLostLineStart(), 'e');
    EXPECT_EQ(Receive(), "*IDN?");
    // The quiet of the link's wait, whether the reading thread sees it before
    // the next bytes or as they come: the rest after it, line end and all, is
    // a line.
    SendAndWait(c, QByteArray(2100, 'f'));
    Clock.Advance(Server.MaxWaitTime());
    SendAndWait(c, "*TST?\r\n");
    EXPECT_EQ(Receive(), "");
    EXPECT_EQ(Server.ErrorCode(), ceServerLineTooLong);
    EXPECT_FALSE(Server.ReceivedEndsLine());
    EXPECT_EQ(Receive(), "*TST?");
    EXPECT_EQ(Server.PendingMessages(), 0);
}

TEST_F(LANServerTest, RepliesGoToTheClientThatSent)
{
    TTcpTestClient a, b;
    ASSERT_TRUE(Connect(a));
    ASSERT_TRUE(Connect(b));
    // Before any message a reply goes to the first connection.
    Server.SendStr("hello");
    EXPECT_EQ(a.Line(), "hello");
    SendAndWait(b, "from b\r\n");
    EXPECT_EQ(Receive(), "from b");
    Server.SendStr("to b");
    SendAndWait(a, "from a\r\n");
    EXPECT_EQ(Receive(), "from a");
    Server.SendStr("to a");
    EXPECT_EQ(b.Line(), "to b");
    EXPECT_EQ(a.Line(), "to a");
}

TEST_F(LANServerTest, ReplyWithoutConnectionIsDroppedWithoutError)
{
    Server.SendStr("nobody");
    EXPECT_EQ(Server.ErrorCode(), 0);
    TTcpTestClient c;
    ASSERT_TRUE(Connect(c));
    SendAndWait(c, "x\r\n");
    EXPECT_EQ(Receive(), "x");
    c.Close();
    ASSERT_TRUE(WaitUntil([&] { return Server.ConnectionCount() == 0; }, 10000));
    Server.SendStr("gone");
    EXPECT_EQ(Server.ErrorCode(), 0);
}

TEST_F(LANServerTest, WhatAClientSendsBeforeClosingIsServed)
{
    TTcpTestClient c;
    ASSERT_TRUE(Connect(c));
    ASSERT_TRUE(c.Send("last words"));
    c.Close();
    EXPECT_EQ(Receive(), "last words");
}

TEST_F(LANServerTest, ReceiveWaitsAtMostMaxWaitTime)
{
    Server.SetMaxWaitTime(10);
    EXPECT_EQ(Receive(), "");
    EXPECT_EQ(Server.ErrorCode(), ceServerNoData);
}

TEST_F(LANServerTest, CloseEndsConnectionsAndAWaitingReceive)
{
    TTcpTestClient c;
    ASSERT_TRUE(Connect(c));
    Server.SetMaxWaitTime(TLANServer::InfiniteWait);
    QByteArray got = "unset";
    uint16_t code = 0;
    std::thread receiver([&] {
        Server.ReceiveStr(got);
        code = Server.ErrorCode();
    });
    Server.Close();
    receiver.join();
    EXPECT_TRUE(got.isEmpty());
    EXPECT_TRUE(code == ceServerNoData || code == 0);
    EXPECT_TRUE(c.WaitClosed());
    // A closed link does not wait.
    EXPECT_EQ(Receive(), "");
    EXPECT_EQ(Server.ErrorCode(), ceServerNoData);
    Server.SendStr("x");
    EXPECT_EQ(Server.ErrorCode(), 0);
}

TEST_F(LANServerTest, OtherLineEnds)
{
    TTcpTestClient c;
    ASSERT_TRUE(Connect(c));
    const struct {
        TEndOfSequence eos;
        const char* sent;
        const char* message;
        const char* reply;
    } cases[] = {
        {eosLF, "A\nB\n", "A;B", "r\n"},
        {eosCR, "A\rB\r", "A;B", "r\r"},
        {eosNone, "A\r\n", nullptr, "r"},
    };
    for (const auto& k : cases) {
        Server.SetEOS(k.eos);
        SendAndWait(c, k.sent);
        if (!k.message) {
            // No line end: the text is served once quiet.
            Clock.Advance(TLANServer::QuietTimeMs);
            ASSERT_TRUE(WaitUntil([&] { return Server.PendingMessages() == 1; }, 10000));
            EXPECT_EQ(Receive(), k.sent);
        } else {
            EXPECT_EQ(Receive(), k.message);
        }
        Server.SendStr("r");
        QByteArray got;
        ASSERT_TRUE(WaitUntil([&] { return (got = c.Pending()).size() >= qsizetype(qstrlen(k.reply)); }, 10000));
        EXPECT_EQ(got, k.reply);
        c.Close();
        ASSERT_TRUE(WaitUntil([&] { return Server.ConnectionCount() == 0; }, 10000));
        ASSERT_TRUE(Connect(c));
    }
}

TEST_F(LANServerTest, BlockTransfers)
{
    TTcpTestClient c;
    ASSERT_TRUE(Connect(c));
    SendAndWait(c, "abcdef\r\n");
    char buf[8] = {};
    uint16_t len = 4;
    Server.ReceiveData(buf, len);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(QByteArray(buf, 4), "abcd");
    len = 8;
    Server.ReceiveData(buf, len);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(QByteArray(buf, 2), "ef");
    Server.SetMaxWaitTime(10);
    len = 8;
    Server.ReceiveData(buf, len);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(Server.ErrorCode(), ceServerNoData);
    const char block[] = "raw\r\n";
    len = 5;
    Server.SendData(block, len);
    EXPECT_EQ(Server.ErrorCode(), 0);
    EXPECT_EQ(c.Line(), "raw");
}

TEST_F(LANServerTest, ManyClientsSendingAtOnce)
{
    // Several client threads; every line arrives once, in the order each sent.
    constexpr int clients = 4, lines = 50;
    std::vector<std::thread> senders;
    for (int k = 0; k < clients; ++k)
        senders.emplace_back([this, k] {
            TTcpTestClient c;
            if (!c.Connect(uint16_t(Server.Port())))
                return;
            for (int i = 0; i < lines; ++i)
                c.Send("C" + QByteArray::number(k) + "L" + QByteArray::number(i) + "\r\n");
            c.WaitClosed(10000);
        });
    std::vector<int> next(clients, 0);
    int received = 0;
    while (received < clients * lines) {
        const QByteArray m = Receive();
        ASSERT_EQ(Server.ErrorCode(), 0) << received;
        for (const QByteArray& line : m.split(';')) {
            const int k = line.mid(1, line.indexOf('L') - 1).toInt();
            ASSERT_EQ(line, "C" + QByteArray::number(k) + "L" + QByteArray::number(next[k]));
            ++next[k];
            ++received;
        }
    }
    Server.Close();
    for (std::thread& t : senders)
        t.join();
}

TEST_F(LANServerTest, QueueIsBoundedAndLosesNothing)
{
    TTcpTestClient c;
    ASSERT_TRUE(Connect(c));
    for (int i = 0; i < TLANServer::MaxQueuedMessages; ++i)
        SendAndWait(c, "M" + QByteArray::number(i) + "\r\n");
    ASSERT_EQ(Server.PendingMessages(), TLANServer::MaxQueuedMessages);
    // Further lines wait in the connection until the queue has room.
    ASSERT_TRUE(c.Send("M100\r\nM101\r\n"));
    EXPECT_LE(Server.PendingMessages(), TLANServer::MaxQueuedMessages);
    QByteArray all;
    while (!all.endsWith("M101")) {
        const QByteArray m = Receive();
        ASSERT_EQ(Server.ErrorCode(), 0) << all.constData();
        all += (all.isEmpty() ? "" : ";") + m;
    }
    QByteArray want;
    for (int i = 0; i <= 101; ++i)
        want += (i ? ";M" : "M") + QByteArray::number(i);
    EXPECT_EQ(all, want);
}
