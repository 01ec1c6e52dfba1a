// The RS-232 link against the other end of a pseudo-terminal.
#include "links/CommIFaceRS232.h"

#include "core/LogFile.h"
#include "platform/IniFile.h"
#include "platform/SerialPort.h"
#include "tests/links/PtyPeer.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

#include <poll.h>
#include <termios.h>
#include <thread>
#include <chrono>
#include <atomic>

namespace {

class RS232Link : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // usable peer.
        ASSERT_FALSE(Peer.Path().isEmpty());
        Link.SetDeviceName(Peer.Path());
        Link.SetTimeOut(150);
    }
    // Returns void because a failed ASSERT leaves through a plain return. The terminator is set
    // before Open, and SetEOS also replaces any text given earlier through SetEndOfSeq.
    void OpenWith(TEndOfSequence eos)
    {
        Link.SetEOS(eos);
        Link.Open();
        ASSERT_TRUE(Link.IsOpen());
        ASSERT_EQ(Link.ErrorCode(), 0);
    }
    // Declared before Link, so it is destroyed after it and the link still has its other end while
    // it is torn down.
    TPtyPeer Peer;
    TRS232Device Link;
};

}  // namespace

TEST(SerialPortNames, ComPortsMapToSerialDevices)
{
    EXPECT_EQ(SerialPortDevice(QStringLiteral("COM1")), QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(SerialPortDevice(QStringLiteral("com6")), QStringLiteral("/dev/ttyS5"));
    EXPECT_EQ(SerialPortDevice(QStringLiteral("\\\\.\\COM10")), QStringLiteral("/dev/ttyS9"));
    EXPECT_EQ(SerialPortDevice(QStringLiteral("/dev/ttyUSB0")), QStringLiteral("/dev/ttyUSB0"));

    TRS232Device link;
    link.SetComPort(rsCOM6);
    EXPECT_EQ(link.PortName(), QStringLiteral("COM6"));
    EXPECT_EQ(link.PortDevice(), QStringLiteral("/dev/ttyS5"));
    link.SetComPort(rsCom20);
    EXPECT_EQ(link.PortName(), QStringLiteral("COM20"));

    // The mapping is kept outside the link and looked up on each PortDevice call, so it affects a
    // link whose port was chosen earlier.
    SetSerialPortDevice(QStringLiteral("COM20"), QStringLiteral("/dev/ttyUSB3"));
    EXPECT_EQ(link.PortDevice(), QStringLiteral("/dev/ttyUSB3"));
    // Removing the mapping brings back the computed name, 20 - 1 = 19. A mapping left behind would
    // stay in force for later tests in the same process.
    SetSerialPortDevice(QStringLiteral("COM20"), QString());
    EXPECT_EQ(link.PortDevice(), QStringLiteral("/dev/ttyS19"));
}

TEST(RS232LinkOpen, AssignedComPortOpensThatDevice)
{
    TPtyPeer peer;
    SetSerialPortDevice(QStringLiteral("COM7"), peer.Path());
    TRS232Device link;
    link.SetComPort(rsCOM7);
    link.Open();
    EXPECT_TRUE(link.IsOpen());
    EXPECT_EQ(link.ErrorCode(), 0);
    // A handle of 0 stands for a closed port, as the check after Close shows.
    EXPECT_NE(link.ComHandle(), 0);
    link.SendStr("hello");
    // No terminator was chosen here, so the CR LF comes from the link's default.
    EXPECT_EQ(peer.ReadAll(), QByteArray("hello\r\n"));
    link.Close();
    EXPECT_EQ(link.ComHandle(), 0);
    SetSerialPortDevice(QStringLiteral("COM7"), QString());
}

TEST(RS232LinkOpen, MissingOrUnusableDeviceGivesError8AndStaysClosed)
{
    TTempFolder tmp;
    // An existing ordinary file covers a different failure from the missing path: it can be opened
    // but is not a terminal.
    QFile plain(tmp.File(QStringLiteral("not-a-tty")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    for (const QString& dev : {QStringLiteral("/nonexistent/ttyS99"), tmp.File(QStringLiteral("not-a-tty"))}) {
        SCOPED_TRACE(dev.toStdString());
        TRS232Device link;
        link.SetDeviceName(dev);
        link.SetTimeOut(50);
        link.Open();
        EXPECT_FALSE(link.IsOpen());
        EXPECT_EQ(link.ErrorCode(), cePortNotAvailable);
        EXPECT_EQ(link.ComHandle(), 0);
        // Sending on it does nothing and reports 0; receiving gives "" and 3.
        link.SendStr("abc");
        EXPECT_EQ(link.ErrorCode(), 0);
        // Starts non-empty so that the check shows the receive clearing the caller's text instead
        // of leaving it alone.
        QByteArray s = "junk";
        link.ReceiveStr(s);
        EXPECT_TRUE(s.isEmpty());
        EXPECT_EQ(link.ErrorCode(), ceTimeOut);
    }
}

TEST(RS232LinkOpen, PortInUseGivesError8)
{
    TPtyPeer peer;
    TRS232Device first, second;
    first.SetDeviceName(peer.Path());
    second.SetDeviceName(peer.Path());
    first.Open();
    ASSERT_TRUE(first.IsOpen());
    // The port is held exclusively even within one process. Once the first link closes, the same
    // second object can open it, and that success also clears its earlier error code.
    second.Open();
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.ErrorCode(), cePortNotAvailable);
    first.Close();
    second.Open();
    EXPECT_TRUE(second.IsOpen());
    EXPECT_EQ(second.ErrorCode(), 0);
}

TEST(RS232LinkOpen, LineSettingsReachTermios)
{
    struct Case {
        uint32_t baud;
        uint8_t data;
        TRs232Parity parity;
        uint8_t stop;
        speed_t speed;
        tcflag_t size;
        // Expected flags, written out by hand instead of computed from the inputs. The row with
        // 9600, 7, even and 2 must give CS7 with PARENB and CSTOPB set and PARODD clear.
        bool parenb, parodd, cstopb;
    };
    const Case cases[] = {
        {19200, 8, rsNone, 1, B19200, CS8, false, false, false},
        {9600, 7, rsEven, 2, B9600, CS7, true, false, true},
        {4800, 8, rsOdd, 0, B4800, CS8, true, true, true},  // 0 stop bits opens with two
        {115200, 6, rsNone, 1, B115200, CS6, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        // A new pseudo-terminal for each row, so settings left by the previous row cannot satisfy
        // the checks.
        TPtyPeer peer;
        TRS232Device link;
        link.SetDeviceName(peer.Path());
        link.SetBaudRate(c.baud);
        link.SetDataBits(c.data);
        link.SetParity(c.parity);
        link.SetStopBits(c.stop);
        link.SetProtocol(rsRTS_CTS);  // kept, not applied

        // The record the link writes with these settings...
        termios rec{};
        // The record starts zeroed, so each flag found set was put there by this call.
        ASSERT_TRUE(ApplySerialSettings(rec, link.LineSettings()));
        EXPECT_EQ(rec.c_cflag & CSIZE, c.size);
        EXPECT_EQ((rec.c_cflag & PARENB) != 0, c.parenb);
        EXPECT_EQ((rec.c_cflag & PARODD) != 0, c.parodd);
        EXPECT_EQ((rec.c_cflag & CSTOPB) != 0, c.cstopb);
        EXPECT_EQ(rec.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(rec.c_iflag & (IXON | IXOFF), 0u);

        // ...and what the terminal holds after Open. A pseudo-terminal keeps
        // speed, stop bits and modes (it forces 8 data bits without parity).
        link.Open();
        ASSERT_TRUE(link.IsOpen());
        const termios tio = peer.Settings();
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        EXPECT_EQ(cfgetispeed(&tio), c.speed);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.cstopb);
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);  // raw

        TSerialState st;
        ASSERT_TRUE(link.GetGetCommState(st));
        EXPECT_EQ(st.BaudRate, c.baud);
        // The row with 0 stop bits has cstopb true, so it must read back as 2, not as the 0 that
        // was asked for.
        EXPECT_EQ(st.StopBits, c.cstopb ? 2 : 1);
    }
}

TEST(SerialPortSettings, RecordForEachFraming)
{
    TSerialSettings s;
    s.DataBits = 5;
    s.Parity = TSerialParity::Odd;
    // At this level flow control does reach the record, unlike the protocol set on a TRS232Device
    // in the test above.
    s.RtsCts = true;
    s.XOnXOff = true;
    termios tio{};
    EXPECT_TRUE(ApplySerialSettings(tio, s));
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS5));
    EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(tio.c_iflag & IXON, 0u);
    // With VMIN at 0 a read may return without any byte, which lets a silent line end in a
    // time-out instead of blocking for good.
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    // A rate that is not a standard one is refused and leaves the speed.
    cfsetospeed(&tio, B2400);
    // The speed was set to B2400 just before, so any change made by the refused call would show.
    s.BaudRate = 12345;
    EXPECT_FALSE(ApplySerialSettings(tio, s));
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B2400));
}

TEST_F(RS232Link, EachTerminatorEndsAReply)
{
    struct Case {
        TEndOfSequence eos;
        QByteArray sent;
    };
    const Case cases[] = {
        {eosCR, "0123456789\r"},
        {eosLF, "0123456789\n"},
        {eosCRLF, "0123456789\r\n"},
        {eosEOT, QByteArray("0123456789\x04")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.eos));
        OpenWith(c.eos);
        // Both lines go out in one write, so the first receive must stop at its terminator and
        // leave the rest for the second. For eosCRLF, right(2) picks the CR LF, giving
        // "0123456789\r\nNEXT\r\n".
        Peer.Write(c.sent + "NEXT" + c.sent.right(c.eos == eosCRLF ? 2 : 1));
        QByteArray s;
        Link.ReceiveStr(s);
        EXPECT_EQ(s, QByteArray("0123456789"));
        EXPECT_EQ(Link.ErrorCode(), 0);
        Link.ReceiveStr(s);
        EXPECT_EQ(s, QByteArray("NEXT"));
        EXPECT_EQ(Link.ErrorCode(), 0);
        Link.Close();
    }
}

TEST_F(RS232Link, CrLfPairEndsALineInEitherOrder)
{
    // A CR LF link reading LF CR and the reverse: each line ends at its pair,
    // not at the time-out (which would report code 3).
    for (const QByteArray& term : {QByteArray("\r\n"), QByteArray("\n\r")}) {
        OpenWith(eosCRLF);
        // Must follow OpenWith, whose SetEOS would otherwise put its own text back.
        Link.SetEndOfSeq(term);
        Link.SetTimeOut(5000);
        Peer.Write("ONOK\r\nAUTO CAL OK\n\r3.2E+11;1000;12\r\n");
        QByteArray s;
        for (const char* want : {"ONOK", "AUTO CAL OK", "3.2E+11;1000;12"}) {
            Link.ReceiveStr(s);
            EXPECT_EQ(s, QByteArray(want));
            // Code 0 is what tells a line ended by its pair from one ended by silence.
            EXPECT_EQ(Link.ErrorCode(), 0);
        }
        Link.Close();
    }
}

TEST_F(RS232Link, SilenceEndsAReceiveWithPartialTextAndCode3)
{
    OpenWith(eosCRLF);
    // A lone CR is only half of the terminator, so it counts as text and comes back with the rest.
    Peer.Write("PARTIAL\r");
    QByteArray s;
    Link.ReceiveStr(s);
    EXPECT_EQ(s, QByteArray("PARTIAL\r"));
    EXPECT_EQ(Link.ErrorCode(), ceTimeOut);
    // Nothing at all: empty text and 3.
    Link.ReceiveStr(s);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(Link.ErrorCode(), ceTimeOut);
    // The next good line clears the code again.
    Peer.Write("OK\r\n");
    Link.ReceiveStr(s);
    EXPECT_EQ(s, QByteArray("OK"));
    EXPECT_EQ(Link.ErrorCode(), 0);
    // Close clears a pending error code.
    Link.ReceiveStr(s);
    EXPECT_EQ(Link.ErrorCode(), ceTimeOut);
    Link.Close();
    EXPECT_EQ(Link.ErrorCode(), 0);
}

TEST_F(RS232Link, WithoutTerminatorEachReceiveTakesOneByte)
{
    // eosEOILF, eosEOI and eosNone use no terminator on this link.
    for (TEndOfSequence eos : {eosEOILF, eosEOI, eosNone}) {
        SCOPED_TRACE(int(eos));
        OpenWith(eos);
        EXPECT_TRUE(Link.EndOfSeq().isEmpty());
        // The newline is ordinary data here and must arrive as a third one-byte reply.
        Peer.Write("ab\n");
        QByteArray s;
        for (const char* want : {"a", "b", "\n"}) {
            Link.ReceiveStr(s);
            EXPECT_EQ(s, QByteArray(want));
            EXPECT_EQ(Link.ErrorCode(), 0);
        }
        // An empty read is a time-out, not an empty line.
        Link.ReceiveStr(s);
        EXPECT_TRUE(s.isEmpty());
        EXPECT_EQ(Link.ErrorCode(), ceTimeOut);
        Link.SendStr("x");
        EXPECT_EQ(Peer.ReadAll(), QByteArray("x"));
        Link.Close();
    }
}

TEST_F(RS232Link, LinesAreCutAt2001Characters)
{
    OpenWith(eosCRLF);
    // Sending: the line with its terminator is cut at 2001 characters.
    const QByteArray longLine(3000, 'x');
    // 3000 characters plus CR LF make 3002, so the cut at 2001 also drops the terminator.
    Link.SendStr(longLine);
    EXPECT_EQ(Peer.ReadAll(), longLine.left(2001));
    // 1999 + 2 = 2001 is the longest line that still goes out with its CR LF.
    Link.SendStr(QByteArray(1999, 'y'));
    EXPECT_EQ(Peer.ReadAll(), QByteArray(1999, 'y') + "\r\n");

    // Receiving: a line of exactly 2001 characters arrives whole...
    QByteArray s;
    // When receiving, the limit counts the text without its terminator, so 2003 bytes on the wire
    // still make one good line.
    Peer.Write(QByteArray(2001, 'a') + "\r\n");
    Link.ReceiveStr(s);
    EXPECT_EQ(s, QByteArray(2001, 'a'));
    EXPECT_EQ(Link.ErrorCode(), 0);
    // ...a longer one is cut there and reported incomplete.
    Peer.Write(QByteArray(2500, 'b') + "\r\n");
    Link.ReceiveStr(s);
    EXPECT_EQ(s, QByteArray(2001, 'b'));
    // Code 3 marks the cut here; the line did not fall silent.
    EXPECT_EQ(Link.ErrorCode(), ceTimeOut);
}

TEST_F(RS232Link, CharactersBuffersAndModemLines)
{
    OpenWith(eosCRLF);
    // A single character goes out as it is, with no terminator added.
    Link.WriteCh('O');
    EXPECT_EQ(Link.ErrorCode(), 0);
    EXPECT_EQ(Peer.ReadAll(), QByteArray("O"));

    Peer.Write("Z");
    char ch = 0;
    Link.ReadCh(ch);
    EXPECT_EQ(ch, 'Z');
    EXPECT_EQ(Link.ErrorCode(), 0);
    Link.ReadCh(ch);
    EXPECT_EQ(Link.ErrorCode(), ceTimeOut);

    // ClearBuff discards what arrived and was not read.
    Peer.Write("stale\r\n");
    pollfd p{Link.ComHandle(), POLLIN, 0};
    // Without this wait ClearBuff could run before the bytes arrive, and the stale line would then
    // turn up in the receive below.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);  // arrived at the link's end
    EXPECT_TRUE(Link.ClearBuff());
    QByteArray s;
    Link.ReceiveStr(s);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(Link.ErrorCode(), ceTimeOut);

    // A pseudo-terminal has no modem lines: not present.
    EXPECT_FALSE(Link.Present());
}

TEST_F(RS232Link, ClearBuffAndPresentNeverWaitBehindAReceive)
{
    OpenWith(eosCRLF);
    Link.SetTimeOut(5000);
    Link.Close();
    OpenWith(eosCRLF);   // the read time-out applies from Open
    // Atomic because both threads use them. The plain buffer s is read here only after join.
    std::atomic<bool> started{false}, done{false};
    QByteArray s;
    std::thread reader([&] {
        started = true;
        Link.ReceiveStr(s);
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    // The flag is set just before ReceiveStr is called, so the pause gives the reader time to get
    // into it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));   // inside its receive
    EXPECT_TRUE(Link.ClearBuff());
    EXPECT_FALSE(Link.Present());
    // Had either call waited for the reader, the receive would have run into its time-out and set
    // done.
    EXPECT_FALSE(done.load()) << "waited for the receive to end";
    Peer.Write("x\r\n");
    reader.join();
    EXPECT_EQ(s, "x");
}

TEST_F(RS232Link, ReceiveDataStoresWideCharactersAndCount)
{
    OpenWith(eosCRLF);
    Peer.Write("hello\r\nrest-of-it");
    char16_t buf[8] = {};
    // On entry n is the room in characters including the closing 0; on return it is the number of
    // characters stored.
    uint16_t n = 8;
    Link.ReceiveData(buf, n);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(std::u16string(buf), u"hello");
    EXPECT_EQ(Link.ErrorCode(), 0);
    // Room for 7 characters and the closing 0.
    n = 8;
    Link.ReceiveData(buf, n);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(std::u16string(buf), u"rest-of");
    n = 8;
    Link.ReceiveData(buf, n);
    EXPECT_EQ(n, 3);
    // The buffer still held "rest-of", so without a new closing 0 this would read "-itt-of".
    EXPECT_EQ(std::u16string(buf), u"-it");
    EXPECT_EQ(Link.ErrorCode(), ceTimeOut);
}

TEST_F(RS232Link, SentAndReceivedLinesAreRecorded)
{
    Link.SetOutput(1);
    Link.SetInput(1);
    OpenWith(eosCRLF);
    Link.SendStr("~ON");
    // Sent without a terminator, so the receive ends by time-out, and the partial text must still
    // be recorded.
    Peer.Write("ONO");
    QByteArray s;
    Link.ReceiveStr(s);
    const QString out = Link.DbgOutQueue()->PopFirst();
    const QString in = Link.DbgInpQueue()->PopFirst();
    // The first CR LF is the terminator as sent and the second ends the trace entry. Only the tail
    // is compared, because the stamp in front depends on the running clock.
    EXPECT_TRUE(out.endsWith(QStringLiteral(": ~ON\r\n\r\n"))) << out.toStdString();
    EXPECT_TRUE(in.endsWith(QStringLiteral(": ONO"))) << in.toStdString();
}

TEST(RS232LinkSettings, StoreAndLoadTheKeys)
{
    TRS232Device a;
    a.SetComPort(rsCOM6);
    a.SetBaudRate(19200);
    a.SetParity(rsEven);
    a.SetStopBits(2);
    a.SetDataBits(7);
    a.SetProtocol(rsXOn_XOff);
    TIniFile ini;
    a.StoreSettings(ini, QStringLiteral("Metrel3201"));
    // The port is stored as a zero-based ordinal, so COM6 is 5. The default of -1 would expose a
    // missing key.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Metrel3201"), QStringLiteral("ComPort"), -1), 5);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Metrel3201"), QStringLiteral("Parity"), -1), 2);
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Metrel3201"), QStringLiteral("TimeOut")));

    TRS232Device b;
    b.LoadSettings(ini, QStringLiteral("Metrel3201"));
    EXPECT_EQ(b.ComPort(), rsCOM6);
    EXPECT_EQ(b.BaudRate(), 19200u);
    EXPECT_EQ(b.Parity(), rsEven);
    EXPECT_EQ(b.StopBits(), 2);
    EXPECT_EQ(b.DataBits(), 7);
    EXPECT_EQ(b.Protocol(), rsXOn_XOff);

    // Missing keys keep the current values; values out of range are ignored.
    TIniFile bad;
    bad.WriteInteger(QStringLiteral("S"), QStringLiteral("ComPort"), 40);
    bad.WriteInteger(QStringLiteral("S"), QStringLiteral("Parity"), 7);
    bad.WriteInteger(QStringLiteral("S"), QStringLiteral("DataBits"), 12);
    // Loads over the values b already holds: 40, 7 and 12 are rejected one by one, and the absent
    // baud rate stays at 19200.
    b.LoadSettings(bad, QStringLiteral("S"));
    EXPECT_EQ(b.ComPort(), rsCOM6);
    EXPECT_EQ(b.Parity(), rsEven);
    EXPECT_EQ(b.DataBits(), 7);
    EXPECT_EQ(b.BaudRate(), 19200u);
}
