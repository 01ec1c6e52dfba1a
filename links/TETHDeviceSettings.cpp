/*
 * Moves a settings file to and from the measuring unit in numbered blocks, with a text header in
 * front that tells its size and block count. The request methods store the file name and set a
 * flag; StoreDeviceSettingsLocal and LoadDeviceSettingsLocal then do the work as step machines,
 * one step a call, so they have to be called again until the flag is cleared. Steps, texts and
 * counters live in FSettings between the calls, and its file names have a lock of their own. The
 * free functions build and parse the texts and touch no device. A download is gathered in memory
 * and reaches the file in one write at the end.
 */
#include "links/TETHDeviceSettings.h"

#include "core/Format.h"
#include "core/LogFile.h"
#include "core/Win1252.h"
#include "core/WinTools.h"
#include "links/TETHDevice.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/WallClock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>

// Each byte of the digest is written as '#' and its decimal value without padding, so the bytes 10
// and 255 give "#10#255". The cast keeps bytes above 127 from coming out negative where char is
// signed.
QByteArray ETHSettingsMD5(const QByteArray& AText)
{
    const QByteArray d = QCryptographicHash::hash(AText, QCryptographicHash::Md5);
    QByteArray s;
    for (char c : d)
        s += '#' + QByteArray::number(uint8_t(c));
    return s;
}

// Brings the line ends to CR LF and ends the last line too: "a\nb" becomes "a\r\nb\r\n", while a
// text already in that form stays the same. Size and digest in the upload depend on this form.
QByteArray ETHSettingsFileText(const QByteArray& FileBytes)
{
    if (FileBytes.isEmpty())
        return QByteArray();
    QList<QByteArray> lines = FileBytes.split('\n');
    if (lines.last().isEmpty())
        lines.removeLast();  // the file ended with a line end
    QByteArray text;
    for (QByteArray& l : lines) {
        if (l.endsWith('\r'))
            l.chop(1);
        text += l + "\r\n";
    }
    return text;
}

bool ETHBuildSettingsUpload(const QString& AFileName, const QByteArray& FileText, int64_t FileSize,
                            const QString& FileDate, const QString& Stored, TETHSettingsUpload& Out)
{
    Out = TETHSettingsUpload();
    // Blank text goes out bare, without a header, and the result is false.
    if (FileText.trimmed().isEmpty()) {
        Out.Upload = FileText;
        Out.Rest = int(FileText.size());
        return false;
    }
    auto header = [&](int full, int rest) {
        QByteArray h;
        h += "FileName: " + Win1252Encode(AFileName) + "\r\n";
        h += "FileSize: " + QByteArray::number(qint64(FileSize)) + "\r\n";
        h += "FileDate: " + Win1252Encode(FileDate) + "\r\n";
        h += "Stored: " + Win1252Encode(Stored) + "\r\n";
        h += "FileMD5: " + ETHSettingsMD5(FileText) + "\r\n";
        // Padding to three digits keeps the header length the same whatever the numbers are, up to
        // 999. The measurement with 0/0 below relies on that.
        h += "NrOfBuffers: " + QByteArray::number(full).rightJustified(3, '0') + '/'
             + QByteArray::number(rest).rightJustified(3, '0') + "\r\n";
        h += QByteArray(23, '*') + "\r\n";
        return h;
    };
    // The header counts as part of the data that is cut into blocks. If the block size were 100, a
    // total of 250 would give 2 full blocks and a rest of 50.
    const qint64 total = header(0, 0).size() + FileText.size();
    Out.FullBlocks = int(total / ETHSettingsBlockSize);
    Out.Rest = int(total % ETHSettingsBlockSize);
    Out.Header = header(Out.FullBlocks, Out.Rest);
    Out.Upload = Out.Header + FileText;
    return true;
}

namespace {
// Cuts the text up to the next comma (all of it when there is none).
QByteArray CutField(QByteArray& s)
{
    // The comma itself is dropped from both parts.
    const int c = int(s.indexOf(','));
    QByteArray f;
    if (c < 0) {
        f = s;
        s.clear();
    } else {
        f = s.left(c);
        s = s.mid(c + 1);
    }
    return f;
}

// Blanks around the number are allowed; empty or other text gives def.
int ToIntOr(const QByteArray& s, int def)
{
    bool ok = false;
    const int v = s.trimmed().toInt(&ok);
    return ok ? v : def;
}

// Removes the text up to and including the next line end.
QByteArray SkipLine(QByteArray& s)
{
    const int e = int(s.indexOf('\n'));
    QByteArray line;
    if (e < 0) {
        line = s;
        s.clear();
    } else {
        line = s.left(e);
        s = s.mid(e + 1);
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}
}  // namespace

// Skips two fields, reads the block number, skips one more and takes the remainder as data, commas
// included: "a,b,7,c,x,y" gives block 7 and data "x,y". A number that cannot be read becomes -1,
// which matches no requested block.
TETHBlockReply ETHParseBlockReply(const QByteArray& Reply)
{
    TETHBlockReply r;
    QByteArray s = Reply;
    CutField(s);
    CutField(s);
    r.Block = ToIntOr(CutField(s), -1);
    CutField(s);
    r.Data = s;
    return r;
}

TETHSettingsHeader ETHParseSettingsHeader(const QByteArray& Block0)
{
    TETHSettingsHeader h;
    QByteArray s = Block0;
    // Anything ahead of the header is cut off. From here on the lines are taken by their order,
    // not their names, so the order must match the one ETHBuildSettingsUpload writes.
    const int at = int(s.indexOf("FileName:"));
    if (at >= 0)
        s = s.mid(at);
    SkipLine(s);  // FileName
    QByteArray line = SkipLine(s);
    const int c = int(line.indexOf(':'));
    bool ok = false;
    const qint64 size = c >= 0 ? line.mid(c + 1).trimmed().toLongLong(&ok) : 0;
    // -1 marks a size that is missing or cannot be read.
    h.FileSize = ok ? size : -1;
    SkipLine(s);  // FileDate
    SkipLine(s);  // Stored
    SkipLine(s);  // FileMD5
    line = SkipLine(s);
    const int colon = int(line.indexOf(':'));
    const int slash = int(line.indexOf('/'));
    // "NrOfBuffers: 012/345" gives 12 blocks and a rest of 345. Without a slash only the block
    // count is set.
    if (colon >= 0 && slash > colon) {
        h.TotalBlocks = ToIntOr(line.mid(colon + 1, slash - colon - 1), ETHSettingsMaxBlocks);
        h.RestCount = ToIntOr(line.mid(slash + 1), -1);
    } else if (colon >= 0) {
        h.TotalBlocks = ToIntOr(line.mid(colon + 1), ETHSettingsMaxBlocks);
    }
    SkipLine(s);  // asterisks
    h.Data = s;
    return h;
}

// ---------------------------------------------------------------------------
// The transfers of TETHDevice

QString TETHDevice::StoreDeviceFileName()
{
    std::lock_guard<std::mutex> g(FSettings.NameLock);
    return FSettings.StoreFileName;
}

QString TETHDevice::LoadDeviceFileName()
{
    std::lock_guard<std::mutex> g(FSettings.NameLock);
    return FSettings.LoadFileName;
}

void TETHDevice::Progress(int32_t WParam)
{
    DoFWNotify(wm_DeviceSettingsProgress, WPARAM(WParam), lpBlockReadWrite);
}

bool TETHDevice::StoreDeviceSettings(const QString& AFileName)
{
    QFile f(AFileName);
    QByteArray bytes;
    if (f.open(QIODevice::ReadOnly))
        bytes = f.readAll();
    // This upload is built only to check its block count. StoreDeviceSettingsLocal reads the file
    // again and builds the one it sends, with the time of storing.
    TETHSettingsUpload up;
    ETHBuildSettingsUpload(AFileName, ETHSettingsFileText(bytes), GetFileSizeOf(AFileName),
                           FileDateStr(AFileName), QString(), up);
    if (up.BlocksNeeded() > ETHSettingsMaxBlocks) {
        // Such a file would never finish and would hold the unit's
        // supervision and reconnection off.
        WriteProgramLog(QStringLiteral("Device settings not stored: %1 needs %2 blocks (at most %3)")
                .arg(AFileName).arg(up.BlocksNeeded()).arg(ETHSettingsMaxBlocks));
        return false;
    }
    {
        // The name is set before the request flag, so the transfer finds the new name when it
        // starts.
        std::lock_guard<std::mutex> g(FSettings.NameLock);
        FSettings.StoreFileName = AFileName;
    }
    const QString copy = AFileName + QLatin1Char('w');
    // QFile::copy does not overwrite, so an earlier copy has to go first.
    QFile::remove(copy);
    QFile::copy(AFileName, copy);
    SetDoStoreDeviceSettings(true);
    return true;
}

// The result is False although the request has been made, so it tells nothing about the transfer.
bool TETHDevice::LoadDeviceSettings(const QString& AFileName, bool ForceIt)
{
    {
        std::lock_guard<std::mutex> g(FSettings.NameLock);
        FSettings.LoadFileName = AFileName;
    }
    SetDoLoadDeviceSettings(true);
    if (ForceIt)
        UpdateStatus();
    return false;
}

void TETHDevice::SetDoLoadDeviceSettings(bool Value)
{
    // The block count is unknown until block 0 arrives. The upper limit stands in for it, which
    // lets the download ask for block 0 and stops IsHWSettingsRead from taking an old count for a
    // finished one.
    T63xxDeviceAbstract::SetDoLoadDeviceSettings(Value);
    if (Value)
        FSettings.TotalBlocksRead.store(ETHSettingsMaxBlocks);
}

bool TETHDevice::IsHWSettingsRead()
{
    // A total of 0, as DownloadFailed leaves it, counts as not read.
    const int32_t total = FSettings.TotalBlocksRead.load();
    return total >= 1 && FSettings.BlockRead.load() >= total;
}

// Step 0 builds the text, step 1 sends one block, step 2 waits for its acknowledgement and goes
// back to 1 while text is left, and step 3 ends the transfer. The result is true in each case, so
// the end shows in the request flag.
bool TETHDevice::StoreDeviceSettingsLocal()
{
    TETHSettingsTransfer& t = FSettings;
    switch (t.UpStep) {
    case 0: {
        const QString name = StoreDeviceFileName();
        QFile f(name);
        QByteArray bytes;
        if (f.open(QIODevice::ReadOnly))
            bytes = f.readAll();
        TETHSettingsUpload up;
        ETHBuildSettingsUpload(name, ETHSettingsFileText(bytes), GetFileSizeOf(name), FileDateStr(name),
                               Now().toString(QStringLiteral("dd.MM.yy hh:mm:ss")), up);
        if (up.BlocksNeeded() > ETHSettingsMaxBlocks) {  // the file grew since the request
            WriteProgramLog(QStringLiteral("Device settings not stored: %1 is too large").arg(name));
            SetDoStoreDeviceSettings(false);
            return true;
        }
        t.TotalBlocksRead.store(up.FullBlocks);
        t.UpText = up.Upload;
        t.UpBlock = 0;
        t.UpChunk = uint16_t(std::min<qsizetype>(ETHSettingsBlockSize, t.UpText.size()));
        t.UpStep = 1;
        break;
    }
    case 1: {
        const QByteArray chunk = t.UpText.left(t.UpChunk);
        SettingsCommand("STORE 0," + QByteArray::number(t.UpBlock) + ',' + QByteArray::number(t.UpChunk) + ','
                    + chunk);
        // The text shrinks by what was sent, so an empty UpText means that no block is left.
        t.UpText.remove(0, chunk.size());
        t.actBlockReadWrite.store(t.UpBlock);
        Progress(t.UpBlock);
        ++t.UpBlock;
        // The time limit runs for each block separately.
        t.UpAckStart = TickCount();
        t.UpStep = 2;
        return true;
    }
    case 2: {
        // Only a reply of 0 acknowledges the block. Starting from 1 makes a missing or unreadable
        // reply count as not yet done, and the query is repeated on the next call until the time
        // runs out.
        t.UpAck = 1;
        QByteArray reply;
        SettingsQuery("STORE?", reply);
        bool ok = false;
        const int v = reply.split(',').value(0).trimmed().toInt(&ok);
        if (ok)
            t.UpAck = v;
        if (t.UpAck != 0) {
            if (TicksSince(t.UpAckStart) > ETHSettingsAckTimeOutMs) {
                // UpBlock was already raised in step 1, hence the - 1 for the block that is
                // waiting.
                WriteProgramLog(QStringLiteral("Device settings upload abandoned: block %1 not acknowledged").arg(t.UpBlock - 1));
                SetDoStoreDeviceSettings(false);
                t.UpStep = 0;
            }
        } else if (!t.UpText.isEmpty() && t.UpBlock < ETHSettingsMaxBlocks) {
            t.UpStep = 1;
        } else {
            t.UpStep = 3;
        }
        break;
    }
    default:
        SetDoStoreDeviceSettings(false);
        t.UpStep = 0;
        break;
    }
    Progress(t.actBlockReadWrite.load());
    return true;
}

// The common way out of a failed download. The callers set the failed flag first, so it already
// holds when the change is notified.
void TETHDevice::DownloadFailed()
{
    TETHSettingsTransfer& t = FSettings;
    // The calibration file was not touched: it is written only at the end.
    t.DownText.clear();
    t.TotalBlocksRead.store(0);
    SetDoLoadDeviceSettings(false);
    NotifySettingsChanged(lpStatusChanged);
    t.DownStep = 0;
}

// Step 0 clears the state, step 1 fetches one block a call, step 2 checks and writes the file, and
// step 3 ends the transfer. False is returned only when the download has failed; a retry of a
// block still returns true.
bool TETHDevice::LoadDeviceSettingsLocal()
{
    TETHSettingsTransfer& t = FSettings;
    const QString name = LoadDeviceFileName();
    switch (t.DownStep) {
    case 0:
        t.DownText.clear();
        t.BlockRead.store(0);
        // A rest above 0 counts as incomplete in step 2, so the transfer cannot pass before block
        // 0 has supplied the real size.
        t.DownRemaining = 1;
        t.DownAttempts = 0;
        t.DownStep = 1;
        return true;
    case 1: {
        const int32_t n = t.BlockRead.load();
        // The count in the header covers full blocks, and the rest follows as one more: a count of
        // 2 asks for blocks 0, 1 and 2.
        if (n < ETHSettingsMaxBlocks && n < t.TotalBlocksRead.load() + 1) {
            QByteArray reply;
            if (!SettingsQuery("LOAD? 0," + QByteArray::number(n) + ',' + QByteArray::number(ETHSettingsBlockSize), reply)) {
                SetHWSettingsFailed(true);
                DownloadFailed();
                return false;
            }
            const TETHBlockReply r = ETHParseBlockReply(reply);
            QByteArray data = r.Data;
            bool good = r.Block == n;
            if (good && n == 0) {
                // Data of block 0 that is only blank lines (a file that starts
                // with them) is no failure: the whole text is judged at the end.
                const TETHSettingsHeader h = ETHParseSettingsHeader(data);
                t.DownRemaining = h.FileSize;
                // Has to be set before the length test below, which uses it to tell whether block
                // 0 is also the last block.
                t.TotalBlocksRead.store(h.TotalBlocks);
                t.ModBlockRead.store(h.RestCount);
            }
            // A block cut short (a read that ended on a line end inside its
            // data) is asked for again unless it is the last one.
            if (good && r.Data.size() < ETHSettingsBlockSize && n < t.TotalBlocksRead.load())
                good = false;
            if (!good) {
                // BlockRead has not moved, so the next call asks for the same block again. The
                // attempts count for one block and start anew after a good one.
                if (++t.DownAttempts >= ETHSettingsBlockAttempts) {
                    WriteProgramLog(QStringLiteral("Device settings download failed at block %1").arg(n));
                    SetHWSettingsFailed(true);
                    DownloadFailed();
                    return false;
                }
                return true;
            }
            t.DownAttempts = 0;
            // The header is cut off here, so DownText holds file text only.
            if (n == 0)
                data = ETHParseSettingsHeader(data).Data;
            t.DownText += data;
            if (n > t.TotalBlocksRead.load())
                t.DownRemaining = t.ModBlockRead.load() - ETHSettingsBlockSize;
            else
                t.DownRemaining -= ETHSettingsBlockSize;
            Progress(t.actBlockReadWrite.load());
            t.actBlockReadWrite.store(n);
            t.BlockRead.store(n + 1);
            Progress(n);
            return true;
        }
        t.DownStep = 2;
        return true;
    }
    case 2:
        // Each block takes a full block size off the file size, so a rest above 0 means that fewer
        // blocks arrived than the file needs.
        if (t.DownRemaining > 0 || t.DownText.trimmed().isEmpty()) {
            SetHWSettingsFailed(true);
            DownloadFailed();
            return false;
        }
        // BlockRead is a count and becomes the number of the last block: after blocks 0 to 2 it
        // goes from 3 to 2. Both values are then equal, which IsHWSettingsRead takes as complete.
        t.TotalBlocksRead.store(t.BlockRead.load() - 1);
        t.BlockRead.store(t.TotalBlocksRead.load());
        // The one write of the calibration file, atomically.
        if (!WriteFileAtomic(name, t.DownText)) {
            SetHWSettingsFailed(true);
            DownloadFailed();
            return false;
        }
        {
            const QStringList ids = PCB_EEPROM();
            // A written file still counts as failed unless both entries have text. value() gives
            // an empty string for a missing entry, so a short list is handled as well.
            SetHWSettingsFailed(ids.value(0).trimmed().isEmpty() || ids.value(1).trimmed().isEmpty());
        }
        NotifySettingsChanged(lpStatusChanged);
        t.DownStep = 3;
        return true;
    default:
        // Clearing the request and returning to step 0 lets the next request start from the
        // beginning.
        SetDoLoadDeviceSettings(false);
        Progress(t.TotalBlocksRead.load());
        t.DownStep = 0;
        return true;
    }
}
