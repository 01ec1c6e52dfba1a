#pragma once
// The device-settings file that the Ethernet measuring unit keeps in its own
// memory: the upload text (a seven-line header with name, size, date, time of
// storing, MD5 digest and block count, then the file's text) and the parsing
// of the unit's block replies. The transfer steps themselves are members of
// TETHDevice (TETHDeviceSettings.cpp).
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

constexpr int ETHSettingsBlockSize = 512;
constexpr int ETHSettingsMaxBlocks = 30;
// A block asked for this often without a good reply fails the download.
constexpr int ETHSettingsBlockAttempts = 3;
// An upload block not acknowledged within this time abandons the upload.
constexpr uint32_t ETHSettingsAckTimeOutMs = 5000;

// "#" and the decimal value of each of the 16 digest bytes.
QByteArray ETHSettingsMD5(const QByteArray& AText);

// The file's text as it is uploaded: every line followed by CR LF.
QByteArray ETHSettingsFileText(const QByteArray& FileBytes);

// The upload of a file's text: header and text, the number of full blocks
// and the characters in the last, partial block. False when the text is
// blank (no header is made; Upload is the text alone).
struct TETHSettingsUpload {
    QByteArray Header;
    QByteArray Upload;  // header + text
    int FullBlocks = 0;
    int Rest = 0;
    // Blocks on the wire (the last, partial one included; at least 1).
    int BlocksNeeded() const { return FullBlocks + (Rest > 0 || FullBlocks == 0 ? 1 : 0); }
};
bool ETHBuildSettingsUpload(const QString& AFileName, const QByteArray& FileText, int64_t FileSize,
                            const QString& FileDate, const QString& Stored, TETHSettingsUpload& Out);

// One reply of "LOAD?": the block number of its third field (-1 when none)
// and the data after its fourth comma.
struct TETHBlockReply {
    int Block = -1;
    QByteArray Data;
};
TETHBlockReply ETHParseBlockReply(const QByteArray& Reply);

// The header at the start of block 0: file size (-1 when no number), the
// full-block count (30 when no number), the rest count (-1 when no number)
// and the data after the header.
struct TETHSettingsHeader {
    int64_t FileSize = -1;
    int TotalBlocks = ETHSettingsMaxBlocks;
    int RestCount = -1;
    QByteArray Data;
};
TETHSettingsHeader ETHParseSettingsHeader(const QByteArray& Block0);

// The state of the two transfers of one unit (steps run on the status poll's
// thread; requests and flags come from the main thread).
struct TETHSettingsTransfer {
    std::mutex NameLock;  // leaf lock of the two file names
    QString StoreFileName, LoadFileName;
    std::atomic<int32_t> actBlockReadWrite{0};
    std::atomic<int32_t> TotalBlocksRead{0};
    std::atomic<int32_t> ModBlockRead{0};
    std::atomic<int32_t> BlockRead{0};
    // Upload.
    int UpStep = 0;
    QByteArray UpText;
    int UpBlock = 0;
    uint16_t UpChunk = 0;
    uint32_t UpAckStart = 0;
    int UpAck = 1;
    // Download.
    int DownStep = 0;
    QByteArray DownText;
    int64_t DownRemaining = 1;
    int DownAttempts = 0;  // bad replies to the block asked for
};
