// ctest-labels: threads
#include "links/GPTPrinters.h"
#include "platform/Clock.h"
#include "tests/links/FakePrinterLink.h"
#include "tests/links/PCXFixtures.h"
#include "tests/links/PtyPeer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Takes ints rather than a string literal so that zero bytes and values above 127 can stand in the
// middle. Each value is appended as one byte, so B({27, 'H', 0, 's', 13}) is five bytes long and
// its 0 ends nothing.
QByteArray B(std::initializer_list<int> bytes)
{
    QByteArray b;
    for (int c : bytes)
        b.append(char(c));
    return b;
}

// A picture file of blank dots (0..Xmax by 0..Ymax) in Dir.
QString BlankPictureFile(const TTempFolder& Dir, int Xmax, int Ymax)
{
    const QString file = Dir.File(QStringLiteral("blank.pcx"));
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this helper
    // returns the path. Both bounds are inclusive: Ymax 2 gives three lines.
    EXPECT_TRUE(PCXFixtures::WriteFile(
        file, PCXFixtures::Picture(PCXFixtures::Header(0, Xmax, 0, Ymax), [](int, int) { return false; })));
    return file;
}

// A printer on a fake link whose thread is held: the test runs the thread's
// passes itself, on a manual clock.
struct TPrinterRig {
    // The order of the members matters. The clock and the link are declared before the printer, so
    // they are destroyed after it and its thread never outlives what it uses.
    TManualClock Clock{1000};
    TScopedClock UseClock{Clock};
    TFakePrinterLink Link;
    TGPTPrinter Printer;
    std::vector<TPrintStatus> Reported;

    TPrinterRig()
    {
        Printer.SetLink(&Link);
        // Held before anything is queued, so that no byte leaves outside the passes a test counts.
        Printer.PrintThread()->SetHeld(true);
        Printer.SetOnStatusChanged([this](TPrintStatus s) { Reported.push_back(s); });
    }
    TPrintThread& T() { return *Printer.PrintThread(); }
    void Passes(int n)
    {
        for (int i = 0; i < n; ++i)
            T().Pass();
    }
    // Runs passes until the queue is empty (bounded).
    void Drain()
    {
        // The manual clock does not move here, so a printer that stays busy would never empty its
        // queue. The bound ends the loop, and the comparison of the bytes then fails instead of
        // the test hanging.
        for (int i = 0; i < 100000 && T().Pending() > 0; ++i)
            T().Pass();
    }
};

TEST(GPTPrinterTest, TextLinesInEachSizeGiveTheCommandBytes)
{
    struct TCase {
        const char* Name;
        std::function<void(TGPTPrinter&)> Call;
        QByteArray Bytes;
    };
    // Each text command is 27, a letter and a size byte, then the text. The forms that end the
    // line add 13; Print does not.
    const std::vector<TCase> cases = {
        {"size 1", [](TGPTPrinter& p) { p.PrintLn(QStringLiteral("Ab"), 1); }, B({27, 'P', 1, 'A', 'b', 13})},
        {"size 2", [](TGPTPrinter& p) { p.PrintLn(QStringLiteral("Ab"), 2); }, B({27, 'P', 2, 'A', 'b', 13})},
        {"size 3", [](TGPTPrinter& p) { p.PrintLn(QStringLiteral("Ab"), 3); }, B({27, 'P', 3, 'A', 'b', 13})},
        {"size 4", [](TGPTPrinter& p) { p.PrintLn(QStringLiteral("Ab"), 4); }, B({27, 'P', 4, 'A', 'b', 13})},
        {"print without line end", [](TGPTPrinter& p) { p.Print(QStringLiteral("x"), 2); }, B({27, 'P', 2, 'x'})},
        {"single size", [](TGPTPrinter& p) { p.PrintSingleSize(QStringLiteral("s")); }, B({27, 'H', 0, 's', 13})},
        {"double size", [](TGPTPrinter& p) { p.PrintDoubleSize(QStringLiteral("d")); }, B({27, 'H', 1, 'd', 13})},
        {"paper feed", [](TGPTPrinter& p) { p.PaperFeed(); }, B({27, 'F', 0, 'x'})},
        {"low-power mode", [](TGPTPrinter& p) { p.PrintLowPowerMode(); }, B({27, '[', 64, 24})},
        {"Windows-1252, others become ?", [](TGPTPrinter& p) { p.PrintLn(QStringLiteral("µ°€ж"), 1); },
         B({27, 'P', 1, 0xB5, 0xB0, 0x80, '?', 13})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new rig for each case, so that Written() holds the bytes of that case alone.
        TPrinterRig r;
        c.Call(r.Printer);
        r.Drain();
        EXPECT_EQ(r.Link.Written(), c.Bytes);
    }
}

TEST(GPTPrinterTest, OneBytePerPassAndAStatusPollEveryTenthPass)
{
    TPrinterRig r;
    // 17 characters and the three command bytes make 20 bytes, so the queue cannot run empty
    // within the 11 passes below. The polls fall on passes 1 and 11.
    r.Printer.Print(QStringLiteral("0123456789ABCDEFG"), 1);
    r.Passes(1);
    EXPECT_EQ(r.Link.Polls(), 1);
    EXPECT_EQ(r.Link.Written().size(), 1);
    r.Passes(9);
    EXPECT_EQ(r.Link.Polls(), 1);
    EXPECT_EQ(r.Link.Written().size(), 10);
    r.Passes(1);
    EXPECT_EQ(r.Link.Polls(), 2);
}

TEST(GPTPrinterTest, XOffStopsSendingXOnResumesEachReportedOnce)
{
    TPrinterRig r;
    r.Printer.Print(QStringLiteral("abcdefghijklmnopqrstuvwxyz"), 1);
    // 19 is XOFF and 17 is XON. The status is there before the first pass, whose poll reads it
    // before a byte is sent, so nothing at all is written.
    r.Link.Inject(B({19}));
    r.Passes(10);
    EXPECT_TRUE(r.Printer.Busy());
    EXPECT_TRUE(r.Link.Written().isEmpty());
    r.Link.Inject(B({19}));  // the same status again
    // Ten passes contain exactly one poll, so each injected status has been read once by the end
    // of its block.
    r.Passes(10);
    EXPECT_TRUE(r.Link.Written().isEmpty());
    EXPECT_EQ(r.Reported, (std::vector<TPrintStatus>{psXOff}));
    r.Link.Inject(B({17}));
    r.Passes(10);
    EXPECT_FALSE(r.Printer.Busy());
    // The poll of pass 21 reads the XON and the same pass already sends: ten passes give three
    // command bytes and seven letters. The literal is split because "\x01a" would be read as one
    // longer hex escape.
    EXPECT_EQ(r.Link.Written(), QByteArray("\x1bP\x01" "abcdefg", 10));
    EXPECT_EQ(r.Reported, (std::vector<TPrintStatus>{psXOff, psXOn}));
}

TEST(GPTPrinterTest, PaperEndStopsAndIsReportedOnceThenXOnResumes)
{
    TPrinterRig r;
    r.Printer.PrintLn(QStringLiteral("row"), 2);
    r.Link.Inject(QByteArray("p"));
    r.Passes(10);
    EXPECT_TRUE(r.Printer.IsPaperEnd());
    EXPECT_TRUE(r.Printer.Busy());
    // Both "p" and "P" mean paper end. The second one finds the state already set, so it is not
    // reported again.
    r.Link.Inject(QByteArray("P"));
    r.Passes(10);
    EXPECT_TRUE(r.Link.Written().isEmpty());
    EXPECT_EQ(r.Reported, (std::vector<TPrintStatus>{psPaperEnd}));
    r.Link.Inject(B({17}));
    r.Drain();
    EXPECT_FALSE(r.Printer.IsPaperEnd());
    EXPECT_EQ(r.Link.Written(), QByteArray("\x1bP\x02row\r"));
    EXPECT_EQ(r.Reported, (std::vector<TPrintStatus>{psPaperEnd, psXOn}));
}

TEST(GPTPrinterTest, ABusyPrinterThatFallsSilentCountsAsReadyAfterFiveSeconds)
{
    TPrinterRig r;
    r.Printer.Print(QStringLiteral("xyz"), 1);
    r.Link.Inject(B({19}));
    r.Passes(10);
    ASSERT_TRUE(r.Printer.Busy());
    // The busy status was read at tick 1000. At 6000 the silence is exactly 5000 ms and the
    // printer still counts as busy; at 6001 it is 5001 ms and sending resumes.
    r.Clock.Advance(5000);
    r.Passes(10);
    EXPECT_TRUE(r.Printer.Busy()) << "5000 ms is not more than the limit";
    EXPECT_TRUE(r.Link.Written().isEmpty());
    r.Clock.Advance(1);
    r.Drain();
    EXPECT_FALSE(r.Printer.Busy());
    EXPECT_EQ(r.Link.Written(), QByteArray("\x1bP\x01xyz"));
    EXPECT_EQ(r.Reported, (std::vector<TPrintStatus>{psXOff})) << "the time-out reports nothing";
}

TEST(GPTPrinterTest, ARasterPictureGoesInOrderWithTextOneLinePerCommand)
{
    TTempFolder dir;
    const QString file = dir.File(QStringLiteral("logo.pcx"));
    ASSERT_TRUE(PCXFixtures::WriteFile(
        file, PCXFixtures::Picture(PCXFixtures::Header(0, 384, 0, 3), [](int x, int) { return x >= 8; })));
    TPrinterRig r;
    r.Printer.PrintLn(QStringLiteral("A"), 1);
    ASSERT_TRUE(r.Printer.PrintGrafik(file, false)) << r.Printer.GrafikError().toStdString();
    r.Printer.PrintLn(QStringLiteral("B"), 1);
    r.Drain();
    EXPECT_EQ(r.Link.Lines(), 4);
    // Each line carries 48 data bytes, which is 384 dots, although the columns run from 0 to 384.
    // The eight columns for which the picture function gives false become the 0xFF; the others
    // give 47 zero bytes.
    QByteArray line = B({27, 'g', 48, 0xFF});
    line.append(QByteArray(47, '\0'));
    const QByteArray expected = B({27, 'P', 1, 'A', 13}) + line + line + line + line + B({27, 'P', 1, 'B', 13});
    EXPECT_EQ(r.Link.Written(), expected);
}

TEST(GPTPrinterTest, ARasterLineEndsItsPassWithTheFiftyMillisecondPause)
{
    TTempFolder dir;
    const QString file = BlankPictureFile(dir, 16, 2);
    TPrinterRig r;
    ASSERT_TRUE(r.Printer.PrintGrafik(file, false));
    // A raster line goes out whole in one pass, unlike text, which goes byte by byte. Ymax 2 gives
    // three lines, so the third pass empties the queue and returns the idle wait instead of the
    // pause.
    EXPECT_EQ(r.T().Pass(), TPrintThread::RasterPause);
    EXPECT_EQ(r.T().Pass(), TPrintThread::RasterPause);
    EXPECT_EQ(r.T().Pass(), TPrintThread::IdleWait) << "the queue is empty after the last line";
    EXPECT_EQ(r.Link.Lines(), 3);
}

TEST(GPTPrinterTest, ARefusedPictureQueuesNothing)
{
    TTempFolder dir;
    const QString file = BlankPictureFile(dir, 4000, 3);  // wider than a printed line
    TPrinterRig r;
    EXPECT_FALSE(r.Printer.PrintGrafik(file, false));
    EXPECT_FALSE(r.Printer.GrafikError().isEmpty());
    EXPECT_FALSE(r.Printer.PrintGrafik(dir.File(QStringLiteral("missing.pcx")), false));
    // Checked after both refusals, the picture that is too wide and the file that is missing:
    // neither may leave a part of a picture in the queue.
    EXPECT_EQ(r.T().Pending(), 0);
}

TEST(GPTPrinterTest, NoPictureWhileThePrinterIsAbsent)
{
    TTempFolder dir;
    const QString file = BlankPictureFile(dir, 16, 1);
    TPrinterRig r;
    // The picture itself is valid, so the refusal can only come from the missing clear-to-send.
    r.Link.CTS = false;
    EXPECT_FALSE(r.Printer.PrintGrafik(file, false));
    EXPECT_EQ(r.T().Pending(), 0);
}

TEST(GPTPrinterTest, CtsLowPausesTheThreadAndKeepsTheTextUntilCtsReturns)
{
    // No rig here: the printer's own thread must run, on the real clock. The link is declared
    // first so that it outlives the printer.
    TFakePrinterLink link;
    link.CTS = false;
    TGPTPrinter printer;
    printer.SetLink(&link);
    EXPECT_FALSE(printer.Open());
    EXPECT_FALSE(printer.Active());
    EXPECT_TRUE(printer.PrintThread()->Paused());
    printer.PrintLn(QStringLiteral("kept"), 1);
    EXPECT_EQ(printer.PrintThread()->PassCount(), 0u) << "a paused thread runs no pass";
    // Three command bytes, four letters and the line end make 8.
    EXPECT_EQ(printer.PrintThread()->Pending(), 8);
    link.CTS = true;
    // Active() does more than report: it reads CTS and resumes or pauses the thread to match. The
    // kept text goes out after this call.
    EXPECT_TRUE(printer.Active());
    EXPECT_TRUE(WaitUntil([&] { return link.Written() == QByteArray("\x1bP\x01kept\r"); }, 10000));
    link.CTS = false;
    EXPECT_FALSE(printer.Active());
    EXPECT_TRUE(printer.PrintThread()->Paused());
    link.CTS = true;
    // Called only for its effect of letting the thread run again; the result is not needed.
    printer.Active();
    printer.PrintLn(QStringLiteral("more"), 2);
    // Written() still begins with the first text, so only its end is compared.
    EXPECT_TRUE(WaitUntil([&] { return link.Written().endsWith(QByteArray("\x1bP\x02more\r")); }, 10000));
}

TEST(GPTPrinterTest, OpensItsSerialPortWhichAPseudoTerminalShowsAbsent)
{
    TPtyPeer peer;
    ASSERT_FALSE(peer.Path().isEmpty());
    SetSerialPortDevice(QStringLiteral("COM7"), peer.Path());
    TGPTPrinter printer;
    printer.SetRS232Port(rsCOM7);
    EXPECT_EQ(printer.RS232Port(), rsCOM7);
    SetSerialPortDevice(QStringLiteral("COM20"), QStringLiteral("/nonexistent/tty"));
    printer.SetRS232Port(rsCom20);
    // The refused port leaves the earlier choice in place, so the Open below uses COM7.
    EXPECT_EQ(printer.RS232Port(), rsCOM7) << "a port without a device is ignored";
    // Open() tells whether a printer is present, not whether the port opened: it returns false
    // here while the port is open with its settings applied.
    EXPECT_FALSE(printer.Open()) << "a pseudo-terminal has no clear-to-send line";
    EXPECT_TRUE(printer.ComDev()->IsOpen());
    EXPECT_EQ(printer.ComDev()->BaudRate(), 9600u);
    EXPECT_EQ(printer.ComDev()->EOS(), eosNone);
    EXPECT_EQ(printer.ComDev()->TimeOut(), 1);
    printer.Close();
    EXPECT_FALSE(printer.ComDev()->IsOpen());
    // The device names are set outside the printer object and would outlast it, so both are taken
    // back for the tests that run later.
    SetSerialPortDevice(QStringLiteral("COM7"), QString());
    SetSerialPortDevice(QStringLiteral("COM20"), QString());
}

}  // namespace
