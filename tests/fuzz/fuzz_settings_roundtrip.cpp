// The device-settings file uploaded to the measuring unit and downloaded
// again through the device's own transfer steps; the unit is a rig that keeps
// the uploaded blocks and serves them as the unit does ("STORE", "STORE?",
// "LOAD?"). The input is the calibration file.
//
// Properties: an upload of a text that is not blank and fits the 30 blocks
// ends, and the download that follows writes the calibration file as it was
// uploaded (every line ended by CR LF), byte for byte, leaving nothing beside
// it; a blank text has no header and its download fails without a file.
// fuzz-libs: links
#include "tests/fuzz/FuzzSupport.h"

#include "links/TETHDevice.h"
#include "links/TETHDeviceSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace {

class TUnitRig : public TETHDevice {
public:
    std::map<int, QByteArray> Blocks;  // of the last upload
    QByteArray Memory;                 // the blocks in order

protected:
    bool SettingsQuery(const QByteArray& ACommand, QByteArray& AReply) override
    {
        if (ACommand == "STORE?") {
            AReply = "0";
            return true;
        }
        if (ACommand.startsWith("LOAD? 0,")) {
            const QList<QByteArray> f = ACommand.mid(6).split(',');
            const int block = f.value(1).toInt();
            const int size = f.value(2).toInt();
            const QByteArray data = Memory.mid(qsizetype(block) * size, size);
            AReply = "0,0," + QByteArray::number(block) + ',' + QByteArray::number(data.size()) + ',' + data;
            return true;
        }
        return false;
    }
    void SettingsCommand(const QByteArray& ACommand) override
    {
        // "STORE 0,<block>,<length>,<chunk>"
        QByteArray rest = ACommand.mid(6);
        QList<int> nums;
        for (int i = 0; i < 3; ++i) {
            const qsizetype c = rest.indexOf(',');
            nums << rest.left(c).toInt();
            rest = rest.mid(c + 1);
        }
        if (nums[1] == 0)
            Blocks.clear();
        Blocks[nums[1]] = rest.left(nums[2]);
        Memory.clear();
        for (const auto& b : Blocks)
            Memory += b.second;
    }
};

std::unique_ptr<QTemporaryDir> Dir;
std::unique_ptr<TUnitRig> Unit;

}  // namespace

void FuzzSetUp()
{
    Dir = std::make_unique<QTemporaryDir>();
    Unit = std::make_unique<TUnitRig>();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 16000)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const QString cal = Dir->filePath(QStringLiteral("kq.cal"));
    {
        QFile f(cal);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(bytes);
    }
    const QByteArray text = ETHSettingsFileText(bytes);
    TUnitRig& u = *Unit;
    u.Blocks.clear();
    u.Memory.clear();
    if (!u.StoreDeviceSettings(cal))
        return 0;  // more than 30 blocks: refused before anything is sent
    const int bound = ETHSettingsMaxBlocks * 2 + 10;
    int steps = 0;
    while (u.DoStoreDeviceSettings() && steps++ < bound)
        u.StoreDeviceSettingsLocal();
    FUZZ_CHECK(!u.DoStoreDeviceSettings(), QStringLiteral("upload still running after %1 steps").arg(steps));

    QFile::remove(cal);
    QFile::remove(cal + QLatin1Char('w'));
    u.SetHWSettingsFailed(false);
    u.LoadDeviceSettings(cal, false);
    steps = 0;
    bool ok = true;
    while (u.DoLoadDeviceSettings() && steps++ < ETHSettingsMaxBlocks * ETHSettingsBlockAttempts + 10)
        ok = u.LoadDeviceSettingsLocal();
    FUZZ_CHECK(!u.DoLoadDeviceSettings(), QStringLiteral("download still running after %1 steps").arg(steps));
    QFile f(cal);
    const bool exists = f.open(QIODevice::ReadOnly);
    const QByteArray now = exists ? f.readAll() : QByteArray();
    if (text.trimmed().isEmpty()) {
        FUZZ_CHECK(!ok && !exists, QStringLiteral("a blank text came down"));
    } else {
        FUZZ_CHECK(ok && exists && now == text,
                   QStringLiteral("uploaded %1\ndownloaded %2")
                       .arg(FuzzQuote(QString::fromLatin1(text.left(300))), FuzzQuote(QString::fromLatin1(now.left(300)))));
        FUZZ_CHECK(u.IsHWSettingsRead() || u.TotalBlocksRead() == 0, QStringLiteral("block counts"));
    }
    FUZZ_CHECK(QDir(Dir->path()).entryList(QDir::Files) == (exists ? QStringList{QStringLiteral("kq.cal")} : QStringList()),
               QDir(Dir->path()).entryList(QDir::Files).join(QLatin1Char(' ')));
    return 0;
}
