// The device-settings file held in the Ethernet measuring unit: the upload
// text and the two transfers against the simulated unit on loopback.
#include "links/TETHDevice.h"

#include "engine/KQMessages.h"
#include "links/NetWorkTools.h"
#include "platform/Clock.h"
#include "tests/support/TestSupport.h"
#include "tools/ethunit/EthUnitSim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

namespace {

// Answers every ping with success, so that opening the device depends only on the TCP connection
// to the simulated unit.
class TEthSettingsProbe : public IReachabilityProbe {
public:
    bool PingHost(const QString&, uint32_t) override { return true; }
};

QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    // The marker text keeps a missing file apart from an empty one when contents are compared.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Replaces the whole file. The data is on disk on return, because the QFile closes as it goes out
// of scope. A failed ASSERT leaves only this helper, not the calling test.
void WriteAll(const QString& name, const QByteArray& data)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// An INI-like text of about n characters in lines of 40.
QByteArray Text(int n, char tag = 'a')
{
    QByteArray t;
    int i = 0;
    while (t.size() < n)
        t += "Key" + QByteArray::number(i++) + "=" + QByteArray(30, tag) + "\r\n";
    // Cuts the text so that it is exactly n bytes long including its final line end; n must be at
    // least 2.
    return t.left(n - 2) + "\r\n";
}

// What the unit holds after an upload of text.
QByteArray UnitCopy(const QByteArray& text)
{
    TETHSettingsUpload up;
    // The file name is part of the header, and the header comes before the text in the upload, so
    // a longer name moves every block boundary.
    ETHBuildSettingsUpload("C:/x/kq6350.cal", text, text.size(), "01.02.24", "01.02.24 10:00:00", up);
    return up.Upload;
}

TEST(ETHSettingsText, DigestHeaderAndBlockCounts)
{
    // The digest is written as 16 decimal byte values without padding, each after a "#". The MD5
    // of "abc" starts with the bytes 90 01 50 in hex, hence 144, 1 and 80.
    EXPECT_TRUE(ETHSettingsMD5("abc").startsWith("#144#1#80"));
    EXPECT_EQ(ETHSettingsMD5("abc").count('#'), 16);
    // The text is brought to CR LF line ends, with one added at the end if it is missing. The
    // digest is taken over that form, so "abc" and "abc\r\n" get the same one.
    EXPECT_EQ(ETHSettingsFileText("abc"), "abc\r\n");
    EXPECT_EQ(ETHSettingsFileText("a\nb\r\n"), "a\r\nb\r\n");
    EXPECT_EQ(ETHSettingsMD5(ETHSettingsFileText("abc")), ETHSettingsMD5("abc\r\n"));

    TETHSettingsUpload up;
    QByteArray text = Text(700);
    // The header's length depends on the digest, whose byte values take one to three digits. The
    // text length alone does not settle the total, so four fill letters are tried for each length
    // until header and text together make 900.
    for (int n = 500; n < 800 && up.Upload.size() != 900; ++n) {  // 900 characters with its header
        for (char tag : {'a', 'b', 'c', 'd'}) {
            text = Text(n, tag);
            ETHBuildSettingsUpload("f.cal", text, text.size(), "d", "s", up);
            if (up.Upload.size() == 900)
                break;
        }
    }
    ASSERT_TRUE(ETHBuildSettingsUpload("f.cal", text, text.size(), "d", "s", up));
    EXPECT_EQ(up.Upload.size(), 900);
    // FullBlocks counts only complete blocks of 512: 900 = 1 * 512 + 388, and the header reports
    // this as 001/388.
    EXPECT_EQ(up.FullBlocks, 1);
    EXPECT_EQ(up.Rest, 388);
    const QList<QByteArray> lines = up.Header.split('\n');
    // Seven line ends split the header into eight pieces, and each line keeps its CR.
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], "FileName: f.cal\r");
    EXPECT_EQ(lines[1], "FileSize: " + QByteArray::number(text.size()) + "\r");
    EXPECT_EQ(lines[4], "FileMD5: " + ETHSettingsMD5(text) + "\r");
    EXPECT_EQ(lines[5], "NrOfBuffers: 001/388\r");
    EXPECT_EQ(lines[6], QByteArray(23, '*') + "\r");
    // A text of nothing but white space is refused, and the header left from the build before is
    // cleared.
    EXPECT_FALSE(ETHBuildSettingsUpload("f.cal", " \r\n", 3, "d", "s", up));
    EXPECT_TRUE(up.Header.isEmpty());

    const TETHSettingsHeader h = ETHParseSettingsHeader(UnitCopy(text));
    EXPECT_EQ(h.FileSize, text.size());
    EXPECT_EQ(h.Data, text);
    // The third field is the block number. The data is everything after the fourth comma, so
    // commas and line ends inside it survive. A block number that is not numeric gives -1, which
    // matches no real block.
    const TETHBlockReply r = ETHParseBlockReply("0,0,7,3,a,b\r\nc");
    EXPECT_EQ(r.Block, 7);
    EXPECT_EQ(r.Data, "a,b\r\nc");
    EXPECT_EQ(ETHParseBlockReply("0,0,x").Block, -1);
}

// Connects a real TETHDevice to the simulated unit and leaves it idle with its timer stopped. The
// tests then make each transfer step themselves and can look at files and flags between two steps.
class ETHSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetReachabilityProbe(&probe);
        SetETHCaptureFactory(nullptr);
        ASSERT_TRUE(sim.Start());
        device = std::make_unique<TETHDevice>();
        device->Timer()->stop();
        device->SetIPHostAddress("127.0.0.1");
        // The simulated unit has its port only after Start, and the device needs it before Open.
        device->LanDevice()->SetPort(sim.Port());
        device->OnFWNotify = [this](TMessage& m) {
            if (m.Msg == wm_DeviceSettingsProgress)
                progress.push_back(int(m.WParam));
        };
        device->SetCalibrationDone(true);
        device->Open();
        ASSERT_TRUE(device->LanDevice()->IsOpen());
        // The first tick does the start-up exchange with the unit. The timer is stopped again and
        // the recorded commands are cleared, so that the tests see only what their own steps send.
        device->OnTimer(device.get());
        device->Timer()->stop();
        sim.ClearCommands();
        cal = folder.File("kq6350.cal");
    }
    void TearDown() override
    {
        // The device goes first, while the unit and the probe it uses still exist. The probe is a
        // member of this fixture, so the global pointer to it must be cleared before the fixture
        // ends.
        device.reset();
        sim.Stop();
        SetReachabilityProbe(nullptr);
    }
    // Download steps until the transfer ends; the result of the last step.
    bool Download(int maxSteps = 100)
    {
        // A failed step that is asked again is overwritten by the next result. If no download is
        // pending, no step runs and the result is true, so the callers also check the file or the
        // flags.
        bool ok = true;
        for (int i = 0; i < maxSteps && device->DoLoadDeviceSettings(); ++i)
            ok = device->LoadDeviceSettingsLocal();
        return ok;
    }
    void Upload(int maxSteps = 100)
    {
        for (int i = 0; i < maxSteps && device->DoStoreDeviceSettings(); ++i)
            device->StoreDeviceSettingsLocal();
    }
    // The next exchange on the link still works.
    void ExpectLinkWorks()
    {
        // A reply left over from the transfer would turn up here instead of the operating mode 0.
        QByteArray r;
        EXPECT_TRUE(device->Query("OPM?", r));
        EXPECT_EQ(r, "0");
    }

    // Time stands still unless a test advances it, so time-outs can be tested to the millisecond.
    // The clock is declared before the device and therefore outlives it.
    TManualClock clock{100000};
    TScopedClock scopedClock{clock};
    TEthSettingsProbe probe;
    TEthUnitSim sim;
    std::unique_ptr<TETHDevice> device;
    std::vector<int> progress;
    TTempFolder folder;
    QString cal;
};

TEST_F(ETHSettings, UploadPutsHeaderDigestAndChunksOnTheWire)
{
    const QByteArray text = Text(700);
    WriteAll(cal, text);
    ASSERT_TRUE(device->StoreDeviceSettings(cal));
    EXPECT_EQ(ReadAll(cal + "w"), text);  // the copy beside it
    EXPECT_TRUE(device->DoStoreDeviceSettings());
    Upload();
    EXPECT_FALSE(device->DoStoreDeviceSettings());
    const auto blocks = sim.StoredBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks.at(0).size(), 512);
    const QByteArray unit = sim.DeviceSettingsText();
    const TETHSettingsHeader h = ETHParseSettingsHeader(unit);
    EXPECT_EQ(h.Data, text);
    EXPECT_TRUE(unit.contains("FileMD5: " + ETHSettingsMD5(text) + "\r\n"));
    // Two blocks were stored, but the header counts only the full one; the remainder is in
    // RestCount.
    EXPECT_EQ(h.TotalBlocks, 1);
    EXPECT_EQ(h.RestCount, unit.size() - 512);
    // Both lines carry the chunk length of the first.
    QList<QByteArray> stores;
    for (const QByteArray& c : sim.Commands())
        if (c.startsWith("STORE 0,"))
            stores << c.left(c.indexOf(',', 13) + 1);
    EXPECT_EQ(stores, (QList<QByteArray>{"STORE 0,0,512,", "STORE 0,1,512,"}));
    EXPECT_EQ(device->TotalBlocksRead(), 1);
    ExpectLinkWorks();

    // What went up comes down again.
    QFile::remove(cal);
    // The local file has just been removed, so the text compared below can only come from the
    // unit.
    device->LoadDeviceSettings(cal, false);
    EXPECT_TRUE(Download());
    EXPECT_EQ(ReadAll(cal), text);
    EXPECT_TRUE(device->IsHWSettingsRead());
}

TEST_F(ETHSettings, AnAcknowledgementPendingTooLongAbandonsTheUpload)
{
    WriteAll(cal, Text(100));
    sim.SetStoreUnacknowledged(true);
    ASSERT_TRUE(device->StoreDeviceSettings(cal));
    device->StoreDeviceSettingsLocal();  // prepare
    device->StoreDeviceSettingsLocal();  // block 0
    device->StoreDeviceSettingsLocal();  // "STORE?" -> 1
    // The wait is given up only after more than 5000 ms: at exactly 5000 the upload is still
    // pending, and one millisecond later it is dropped.
    clock.Advance(5000);
    device->StoreDeviceSettingsLocal();
    EXPECT_TRUE(device->DoStoreDeviceSettings());
    clock.Advance(1);
    device->StoreDeviceSettingsLocal();
    EXPECT_FALSE(device->DoStoreDeviceSettings());
    ExpectLinkWorks();
}

TEST_F(ETHSettings, AFileOfMoreThanThirtyBlocksIsRefused)
{
    // The text alone fills 30 blocks, so the header pushes it over the limit. With 29 * 512 bytes,
    // header and text still fit into 30.
    WriteAll(cal, Text(30 * 512));
    EXPECT_FALSE(device->StoreDeviceSettings(cal));
    EXPECT_FALSE(device->DoStoreDeviceSettings());
    EXPECT_FALSE(QFile::exists(cal + "w"));
    // The status poll also runs transfer steps, so an upload wrongly left pending would send its
    // STORE here.
    device->UpdateStatus();
    for (const QByteArray& c : sim.Commands())
        EXPECT_FALSE(c.startsWith("STORE"));
    WriteAll(cal, Text(29 * 512));
    EXPECT_TRUE(device->StoreDeviceSettings(cal));
}

TEST_F(ETHSettings, MultiBlockDownloadReassemblesTheFile)
{
    const QByteArray text = Text(1100, 'b');
    sim.SetDeviceSettingsText(UnitCopy(text));
    const int full = ETHParseSettingsHeader(UnitCopy(text)).TotalBlocks;
    ASSERT_EQ(full, 2);
    sim.SetWrongBlockReplies(2);  // block 0 is asked again twice
    device->LoadDeviceSettings(cal, false);
    // Until block 0 has brought the header, the count stands at the limit of 30; afterwards it is
    // the 2 from the header.
    EXPECT_EQ(device->TotalBlocksRead(), 30);
    EXPECT_TRUE(Download());
    EXPECT_EQ(ReadAll(cal), text);
    EXPECT_EQ(device->TotalBlocksRead(), 2);
    EXPECT_EQ(device->BlockRead(), 2);
    EXPECT_TRUE(device->IsHWSettingsRead());
    int loads = 0;
    for (const QByteArray& c : sim.Commands())
        loads += c.startsWith("LOAD? 0,");
    EXPECT_EQ(loads, 5);  // 0, 0, 0, 1, 2
    EXPECT_FALSE(QFile::exists(cal + ".~dl"));
}

TEST_F(ETHSettings, ABlockCutShortIsAskedAgain)
{
    const QByteArray text = Text(1400, 'c');
    sim.SetDeviceSettingsText(UnitCopy(text));
    device->LoadDeviceSettings(cal, false);
    device->LoadDeviceSettingsLocal();  // start
    device->LoadDeviceSettingsLocal();  // block 0
    // Set only after block 0 has arrived, so that the short reply hits block 1. Were it accepted,
    // the file would lack characters.
    sim.SetShortBlockReplies(1, 100);
    EXPECT_TRUE(Download());
    EXPECT_EQ(ReadAll(cal), text);
}

TEST_F(ETHSettings, AFailedDownloadLeavesThePreviousFileAsItWas)
{
    const QByteArray previous = Text(900, 'p');
    struct Case {
        const char* name;
        std::function<void(TEthUnitSim&)> knob;
        // True when the fault is switched on after block 0 has come in; otherwise it is there from
        // the first step.
        bool atBlock1;
    };
    // Three bad replies in a row end the download, while two are still made good in
    // MultiBlockDownloadReassemblesTheFile.
    const Case cases[] = {
        {"wrong block three times", [](TEthUnitSim& s) { s.SetWrongBlockReplies(3); }, true},
        {"short block three times", [](TEthUnitSim& s) { s.SetShortBlockReplies(3, 10); }, true},
        {"empty data", [](TEthUnitSim& s) { s.SetDeviceSettingsText(UnitCopy("\r\n \r\n").left(200)); }, false},
        {"no settings at all", [](TEthUnitSim& s) { s.SetDeviceSettingsText(QByteArray()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(cal, previous);
        sim.SetDeviceSettingsText(UnitCopy(Text(1400, 'n')));
        // The flag is still set from the case before and would hide a failure that is not
        // reported.
        device->SetHWSettingsFailed(false);
        device->LoadDeviceSettings(cal, false);
        if (c.atBlock1) {
            device->LoadDeviceSettingsLocal();
            device->LoadDeviceSettingsLocal();  // block 0: the file is not touched yet
            EXPECT_EQ(ReadAll(cal), previous);
        }
        c.knob(sim);
        EXPECT_FALSE(Download());
        EXPECT_FALSE(device->DoLoadDeviceSettings());
        EXPECT_TRUE(device->HWSettingsFailed());
        EXPECT_EQ(device->TotalBlocksRead(), 0);
        EXPECT_FALSE(device->IsHWSettingsRead());
        EXPECT_EQ(ReadAll(cal), previous);
        EXPECT_FALSE(QFile::exists(cal + ".~dl"));
        ExpectLinkWorks();
        // Replies not used up by this case must not spoil the next one.
        sim.SetWrongBlockReplies(0);
        sim.SetShortBlockReplies(0, 0);
    }
}

// The calibration file is written once, when the whole text is there: a
// unit that goes away after block 0 (or a program ended then) leaves the
// file byte for byte as it was, and nothing beside it.
TEST_F(ETHSettings, AUnitDroppingTheConnectionAfterBlock0LeavesTheFileAsItWas)
{
    const QByteArray previous = Text(900, 'p');
    WriteAll(cal, previous);
    sim.SetDeviceSettingsText(UnitCopy(Text(1400, 'n')));
    sim.SetDropAfterBlock(0);
    device->SetHWSettingsFailed(false);
    device->LoadDeviceSettings(cal, false);
    device->LoadDeviceSettingsLocal();  // start
    device->LoadDeviceSettingsLocal();  // block 0, then the unit closes the connection
    // Block 0 was received before the connection closed, so the failure comes in the steps that
    // follow.
    EXPECT_EQ(device->BlockRead(), 1);
    EXPECT_EQ(ReadAll(cal), previous);  // as a program ended here would leave it
    EXPECT_FALSE(Download());
    EXPECT_TRUE(device->HWSettingsFailed());
    EXPECT_EQ(ReadAll(cal), previous);
    // Listing the folder also finds a leftover under a name other than the temporary one.
    EXPECT_EQ(QDir(QFileInfo(cal).absolutePath()).entryList(QDir::Files), QStringList{QFileInfo(cal).fileName()});
}

// A file whose first block holds only blank lines comes back as it went up,
// also when a block ends between the CR and the LF of a line end (the two
// names, one character apart, put the block end once there).
TEST_F(ETHSettings, AFileStartingWithBlankLinesComesBackAsItWent)
{
    QByteArray text;
    // 300 line ends are 600 bytes, more than one block, so block 0 holds the header and blank
    // lines only. It must not be taken for an empty settings file.
    for (int i = 0; i < 300; ++i)
        text += "\r\n";
    text += Text(300, 'x');
    bool lineEndSplit = false;
    for (const char* name : {"kq6350.cal", "kq6350a.cal"}) {
        SCOPED_TRACE(name);
        const QString file = folder.File(name);
        WriteAll(file, text);
        ASSERT_TRUE(device->StoreDeviceSettings(file));
        Upload();
        const QByteArray unit = sim.DeviceSettingsText();
        ASSERT_GT(unit.size(), 512);
        // Byte 511 is the last of block 0 and byte 512 the first of block 1. Line ends are two
        // bytes long, so one more character in the name moves the boundary from between two line
        // ends into the middle of one.
        lineEndSplit = lineEndSplit || unit.mid(511, 2) == "\r\n";
        ASSERT_TRUE(ETHParseSettingsHeader(unit.left(512)).Data.trimmed().isEmpty());
        QFile::remove(file);
        device->LoadDeviceSettings(file, false);
        EXPECT_TRUE(Download());
        EXPECT_EQ(ReadAll(file), text);
        EXPECT_TRUE(device->IsHWSettingsRead());
    }
    EXPECT_TRUE(lineEndSplit);
}

TEST_F(ETHSettings, TheStatusPollRunsTheDownloadAndReportsAFailure)
{
    sim.SetDeviceSettingsText(QByteArray());
    device->LoadDeviceSettings(cal, false);
    // Only UpdateStatus is called here, so the transfer must advance through the poll alone. The
    // bound keeps a stuck transfer from hanging the test.
    for (int i = 0; i < 10 && device->DoLoadDeviceSettings(); ++i)
        device->UpdateStatus();
    EXPECT_FALSE(device->DoLoadDeviceSettings());
    EXPECT_EQ(device->Error(), ethErrDeviceSettings);
    EXPECT_FALSE(QFile::exists(cal));

    // Clears the error of the first half, so that the check at the end speaks for the second
    // download only.
    device->SetError(0);
    const QByteArray text = Text(600, 'd');
    sim.SetDeviceSettingsText(UnitCopy(text));
    device->LoadDeviceSettings(cal, true);  // the first step at once
    for (int i = 0; i < 20 && device->DoLoadDeviceSettings(); ++i)
        device->UpdateStatus();
    EXPECT_EQ(ReadAll(cal), text);
    EXPECT_EQ(device->Error(), 0);
    EXPECT_FALSE(progress.empty());
}

}  // namespace
