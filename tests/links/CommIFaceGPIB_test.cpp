// GPIB board and device links on the recording board library and on the null
// library (no board).
#include "links/CommIFaceGPIB.h"

#include "platform/Clock.h"
#include "platform/GpibLibrary.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace {

// Drives the GPIB controller and device classes against a fake library that records calls as text
// and plays back scripted statuses and data. A test sets line ends, addresses or statuses, runs a
// link operation, then compares the recorded calls and the device's error code. The fixture
// installs the fake before the links are wired together and uninstalls it before its members are
// destroyed. Later tests cover lifetimes, where either end of a device-controller pair may go
// first, and stored settings. The last test stands outside the fixture and runs with no fake
// installed.
class GpibLinks : public ::testing::Test {
protected:
    TManualClock clock;
    TScopedClock scopedClock{clock};
    TFakeGpibLibrary lib;
    TPC488Controller board;
    TPC488Device dev;
    void SetUp() override
    {
        // The library is a global pointer to a fixture member, so TearDown has to reset it;
        // otherwise the next test would call into a destroyed object.
        SetGpibLibrary(&lib);
        dev.SetGPIBBoard(&board);
        dev.SetGPIBAddress(5);
    }
    void TearDown() override { SetGpibLibrary(nullptr); }
    // Gives the command string of the newest TRANSMIT call, with the nine characters of "TRANSMIT
    // " cut off, or an empty array if none was recorded.
    QByteArray LastTransmit() const
    {
        const auto t = lib.CallsOf("TRANSMIT ");
        return t.empty() ? QByteArray() : t.back().mid(9);
    }
};

// One TRANSMIT string carries the whole message: an optional REN, the addressing of listener 5,
// the quoted text, and the terminator as decimal codes, so CR LF becomes 13 10. In the EOI forms
// the word EOI stands before the final byte 10; an empty text with eosEOI ends in END instead.
TEST_F(GpibLinks, SendStrCommandPerTerminatorAndRemoteEnable)
{
    struct Case {
        TEndOfSequence eos;
        bool ren;
        QByteArray text;
        QByteArray expected;
    };
    const Case cases[] = {
        {eosLF, false, "*IDN?", "UNL UNT MTA LISTEN 5 DATA '*IDN?' 10"},
        {eosCR, false, "O1=", "UNL UNT MTA LISTEN 5 DATA 'O1=' 13"},
        {eosCRLF, true, "O1=", "REN UNL UNT MTA LISTEN 5 DATA 'O1=' 13 10"},
        {eosEOI, false, "O1=", "UNL UNT MTA LISTEN 5 DATA 'O1=' EOI 10"},
        {eosEOI, false, "", "UNL UNT MTA LISTEN 5 DATA '' END"},
        {eosEOILF, false, "O1=", "UNL UNT MTA LISTEN 5 DATA 'O1=' EOI 10"},
        {eosNone, false, "O1=", "UNL UNT MTA LISTEN 5 DATA 'O1=' EOI 10"},
        // Apostrophes are doubled; nothing of the text is lost, whatever
        // the codes of its characters.
        {eosEOI, false, "a'b\x8b\xef'", "UNL UNT MTA LISTEN 5 DATA 'a''b\x8b\xef''' EOI 10"},
        {eosEOILF, false, "x'", "UNL UNT MTA LISTEN 5 DATA 'x''' EOI 10"},
    };
    dev.Open();
    for (const Case& c : cases) {
        dev.SetEOS(c.eos);
        dev.SendWithREN = c.ren;
        dev.SendStr(c.text);
        EXPECT_EQ(LastTransmit(), c.expected) << c.text.constData();
        EXPECT_EQ(dev.ErrorCode(), ceOK);
    }
    // Scripted statuses are used up by library calls. This single timeout fails the first send,
    // and the second finds none left and succeeds.
    lib.Statuses = {gsTimeOut};
    dev.SendStr("X");
    EXPECT_EQ(dev.ErrorCode(), ceTimeOut);
    dev.SendStr("Y");   // the next exchange works again
    EXPECT_EQ(dev.ErrorCode(), ceOK);
}

TEST_F(GpibLinks, OpenCloseAndReceive)
{
    // 0x300 is the 768 expected in the SETPORT call below.
    board.IOAddress = 0x300;
    dev.SetTimeOut(1500);
    dev.Open();
    EXPECT_EQ(board.Device(), &dev);
    const std::vector<QByteArray> open(lib.Calls.begin(), lib.Calls.end());
    // Opening uses a timeout of 4000 although the device was set to 1500; the device's own value
    // shows up only when it receives, as the loop below checks.
    EXPECT_EQ(open, (std::vector<QByteArray>{"SETPORT 0 768", "BOARDSELECT 0", "TIMEOUT 4000", "INITIALIZE 0 0"}));

    // The reply ends as the device's lines end, whatever the board's own
    // line end is.
    struct Case {
        TEndOfSequence devEos;
        TEndOfSequence boardEos;
        QByteArray data;
        QByteArray expected;
        QByteArray inputEos;
    };
    // The board's line end differs from the device's in each row, so a mix-up would show in
    // INPUTEOS. CR LF stops on its last byte, 10. Both EOI forms pass 0, but only eosEOILF strips
    // the trailing LF from the reply; eosEOI keeps it as data.
    const Case cases[] = {
        {eosCR, eosLF, "12", "12", "INPUTEOS 13"},
        {eosLF, eosCR, "12", "12", "INPUTEOS 10"},
        {eosCRLF, eosEOI, "12", "12", "INPUTEOS 10"},
        {eosEOILF, eosCR, "12\n", "12", "INPUTEOS 0"},
        {eosEOI, eosEOILF, "12\n", "12\n", "INPUTEOS 0"},
    };
    for (const Case& c : cases) {
        dev.SetEOS(c.devEos);
        board.SetEOS(c.boardEos);
        // The checks below read the first recorded call of each kind, so calls from the previous
        // row must be gone.
        lib.Calls.clear();
        lib.Received = {c.data};
        QByteArray got = "old";
        dev.ReceiveStr(got);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(dev.ErrorCode(), ceOK);
        EXPECT_EQ(lib.CallsOf("INPUTEOS").at(0), c.inputEos);
        EXPECT_EQ(lib.CallsOf("TIMEOUT").at(0), "TIMEOUT 1500");
        EXPECT_EQ(lib.CallsOf("ENTER").at(0), "ENTER 1024 5");
    }
    // A timeout is reported even though the library has part of a reply to give.
    lib.Statuses = {gsTimeOut};
    lib.Received = {"par"};
    QByteArray got;
    dev.ReceiveStr(got);
    EXPECT_EQ(dev.ErrorCode(), ceTimeOut);

    lib.Calls.clear();
    // The device closes before its controller: its GTL is addressed to listener 5, while the
    // controller's close only clears the addressing with UNL UNT.
    dev.Close();
    EXPECT_EQ(LastTransmit(), "GTL UNL UNT MTA LISTEN 5");
    board.Close();
    EXPECT_EQ(LastTransmit(), "UNL UNT");
}

TEST_F(GpibLinks, BinaryTransfersAndStatusCodes)
{
    dev.Open();
    struct Case {
        TEndOfSequence eos;
        std::vector<QByteArray> arrays;
    };
    // Binary data goes out as raw arrays, shown in hex ("ABC" is 414243), after a TRANSMIT that
    // only addresses the listener. CR and CR LF follow as a second array without EOI, eosEOI
    // raises EOI on the data itself, and eosNone adds an LF that carries EOI.
    const Case cases[] = {
        {eosCR, {"TARRAY 414243 EOI=0", "TARRAY 0d EOI=0"}},
        {eosCRLF, {"TARRAY 414243 EOI=0", "TARRAY 0d0a EOI=0"}},
        {eosEOI, {"TARRAY 414243 EOI=1"}},
        {eosNone, {"TARRAY 414243 EOI=0", "TARRAY 0a EOI=1"}},
    };
    for (const Case& c : cases) {
        dev.SetEOS(c.eos);
        lib.Calls.clear();
        uint16_t n = 3;
        dev.SendData("ABC", n);
        EXPECT_EQ(lib.CallsOf("TARRAY"), c.arrays);
        EXPECT_EQ(LastTransmit(), "UNL UNT MTA LISTEN 5");
    }
    struct StatusCase {
        std::deque<int> statuses;
        uint16_t sendCode;
    };
    // The first status answers the addressing, the second the data array. A timeout while
    // addressing gives ceTimeOut; an error after good addressing gives ceBinarySendFailed.
    for (const StatusCase& s : {StatusCase{{gsTimeOut}, ceTimeOut}, StatusCase{{gsOK, gsError}, ceBinarySendFailed}}) {
        lib.Statuses = s.statuses;
        uint16_t n = 3;
        dev.SendData("ABC", n);
        EXPECT_EQ(dev.ErrorCode(), s.sendCode);
    }

    lib.Calls.clear();
    // gsEnd on the transfer counts as success, not as an error.
    lib.Statuses = {gsOK, gsEnd};
    lib.Received = {"xyz"};
    char buf[16] = {};
    // The count works both ways: it goes in as the buffer's capacity, 16, and comes back as the
    // bytes received, 3. That is why the loop below sets it again before each call.
    uint16_t n = sizeof buf;
    dev.ReceiveData(buf, n);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(QByteArray(buf, n), "xyz");
    EXPECT_EQ(dev.ErrorCode(), ceOK);
    EXPECT_EQ(LastTransmit(), "UNL UNT MLA TALK 5");
    for (const auto& [status, code] : {std::pair{gsError, ceBinaryReceiveFailed}, std::pair{gsTimeOut, ceTimeOut}}) {
        lib.Statuses = {gsOK, status};
        n = sizeof buf;
        dev.ReceiveData(buf, n);
        EXPECT_EQ(dev.ErrorCode(), code);
    }
}

TEST_F(GpibLinks, SerialPollPresenceAndMissingBoardOrController)
{
    dev.Open();
    lib.PollByte = 0x41;
    uint8_t b = 9;
    dev.GetSerialPollByte(b);
    EXPECT_EQ(b, 0x41);
    EXPECT_EQ(lib.CallsOf("SPOLL").back(), "SPOLL 5");
    lib.Statuses = {gsTimeOut};
    // A failed poll overwrites the old 0x41 with 0, so a stale status byte can't be taken for a
    // new one. Without a board, further down, the caller's byte stays untouched.
    dev.GetSerialPollByte(b);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(dev.ErrorCode(), ceSerialPollFailed);

    EXPECT_TRUE(dev.Present());
    lib.Listener = false;
    EXPECT_FALSE(dev.Present());
    // The listener is restored so that the next failure can come only from the missing board.
    lib.Listener = true;
    lib.Present = 0;
    EXPECT_FALSE(dev.Present());

    TGpibDevice plain;
    uint8_t keep = 77;
    plain.GetSerialPollByte(keep);
    EXPECT_EQ(keep, 77);
    EXPECT_EQ(plain.ErrorCode(), ceNoGPIBBoard);

    TPC488Device lone;
    QByteArray text = "old";
    lone.ReceiveStr(text);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(lone.ErrorCode(), ceNoGPIBController);
    lone.SendStr("X");
    EXPECT_EQ(lone.ErrorCode(), ceNoGPIBController);
    lib.Calls.clear();
    // With no controller attached, the device initializes the library itself, with 3 and 2 instead
    // of the controller's 0 and 0.
    lone.Open();
    EXPECT_EQ(lib.CallsOf("INITIALIZE"), std::vector<QByteArray>{"INITIALIZE 3 2"});
}

// The inner scope destroys the board first; its end must clear the device's pointer, which would
// otherwise dangle.
TEST_F(GpibLinks, DeviceForgetsADestroyedBoard)
{
    TGpibDevice d;
    {
        TGpibBoard b;
        d.SetGPIBBoard(&b);
        EXPECT_EQ(d.GPIBBoard(), &b);
    }
    EXPECT_EQ(d.GPIBBoard(), nullptr);
}

TEST_F(GpibLinks, DeviceForgetsAFreedController)
{
    // The device outlives its controller (an owner frees the newest first):
    // it reports the missing controller and goes without touching it.
    auto lone = std::make_unique<TPC488Device>();
    {
        TPC488Controller ctrl;
        lone->SetGPIBBoard(&ctrl);
        lone->Open();
        EXPECT_EQ(ctrl.Device(), lone.get());
    }
    EXPECT_EQ(lone->GPIBBoard(), nullptr);
    QByteArray text = "old";
    lone->ReceiveStr(text);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(lone->ErrorCode(), ceNoGPIBController);
    lone->SendStr("X");
    EXPECT_EQ(lone->ErrorCode(), ceNoGPIBController);
    // Destroying the device here also runs its destructor with the controller already gone.
    lone.reset();

    // A device moved to another controller is no longer the first one's.
    TPC488Controller second;
    dev.Open();
    EXPECT_EQ(board.Device(), &dev);
    // The move has to undo the first controller's link back to the device. The second controller
    // is a local and dies before the fixture's device, so the device must forget it too.
    dev.SetGPIBBoard(&second);
    EXPECT_NE(board.Device(), static_cast<TGpibBase*>(&dev));
}

TEST_F(GpibLinks, SettingsRoundTrip)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("gpib.ini");
    board.SetGPIBAddress(1);
    board.SendWithREN = true;
    board.SetBoardParams(pcBoard3);
    board.IOAddress = 0x2C0;
    board.StoreSettings(file, "Board");
    // A fresh controller reads the same section, so the values have to travel through the file.
    TPC488Controller other;
    other.LoadSettings(file, "Board");
    EXPECT_EQ(other.GPIBAddress(), 1);
    EXPECT_TRUE(other.SendWithREN);
    EXPECT_EQ(other.BoardNr(), pcBoard3);
    EXPECT_EQ(other.IOAddress, 0x2C0);
}

// The controller object exists here, so failures are reported as timeouts or a failed poll, not as
// ceNoGPIBController. Outputs are still reset: the text is emptied, and the received count and
// poll byte become 0.
TEST(GpibNullLibrary, EveryOperationReportsNoBoard)
{
    TManualClock clock;
    TScopedClock scoped(clock);
    TPC488Controller board;
    TPC488Device dev;
    dev.SetGPIBBoard(&board);
    dev.Open();
    EXPECT_FALSE(board.Present());
    EXPECT_FALSE(dev.Present());
    dev.SendStr("O1=");
    EXPECT_EQ(dev.ErrorCode(), ceTimeOut);
    QByteArray text = "x";
    dev.ReceiveStr(text);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(dev.ErrorCode(), ceTimeOut);
    char buf[8];
    uint16_t n = sizeof buf;
    dev.SendData(buf, n);
    EXPECT_EQ(dev.ErrorCode(), ceTimeOut);
    n = sizeof buf;
    dev.ReceiveData(buf, n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(dev.ErrorCode(), ceTimeOut);
    uint8_t b = 5;
    dev.GetSerialPollByte(b);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(dev.ErrorCode(), ceSerialPollFailed);
    // Nothing is checked after these last calls; they only have to return normally without a
    // board.
    dev.SetSerialPollByte(1);
    dev.Close();
    board.Close();
}

}  // namespace
