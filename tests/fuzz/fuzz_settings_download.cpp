// A download of the device-settings file driven by any block replies of the
// unit (the link answered by the rig; a 0 byte ends each reply, a reply byte
// 0xFF stands for a failed query).
//
// Properties: the download ends within its bounded number of steps; the
// calibration file is afterwards either the previous one, byte for byte, or
// a complete text (the data of all blocks the unit gave); no copy is left
// beside it.
// fuzz-libs: links
#include "tests/fuzz/FuzzSupport.h"

#include "links/TETHDevice.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

class TRigDevice : public TETHDevice {
public:
    TFuzzInput* In = nullptr;
    int Queries = 0;

protected:
    bool SettingsQuery(const QByteArray&, QByteArray& AReply) override
    {
        ++Queries;
        AReply = In->Line(1200);
        return !(AReply.size() == 1 && uint8_t(AReply[0]) == 0xFF) && !In->Empty();
    }
    void SettingsCommand(const QByteArray&) override {}
};

std::unique_ptr<QTemporaryDir> Dir;
std::unique_ptr<TRigDevice> Device;

}  // namespace

void FuzzSetUp()
{
    Dir = std::make_unique<QTemporaryDir>();
    Device = std::make_unique<TRigDevice>();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 40000)
        return 0;
    TFuzzInput in(Data, Size);
    const QString cal = Dir->filePath(QStringLiteral("kq.cal"));
    const bool hadFile = in.Bool();
    const QByteArray previous = "[Globals]\r\nSerialNr=1\r\n";
    QFile::remove(cal);
    QFile::remove(cal + QStringLiteral(".~dl"));
    if (hadFile) {
        QFile f(cal);
        f.open(QIODevice::WriteOnly);
        f.write(previous);
    }
    TRigDevice& d = *Device;
    d.In = &in;
    d.Queries = 0;
    d.SetHWSettingsFailed(false);
    d.LoadDeviceSettings(cal, false);
    // 30 blocks, each asked for at most three times, and the steps around them.
    const int bound = ETHSettingsMaxBlocks * ETHSettingsBlockAttempts + 10;
    int steps = 0;
    bool ok = true;
    while (d.DoLoadDeviceSettings() && steps < bound) {
        ok = d.LoadDeviceSettingsLocal();
        ++steps;
    }
    FUZZ_CHECK(!d.DoLoadDeviceSettings(), QStringLiteral("download still running after %1 steps").arg(steps));
    FUZZ_CHECK(!QFile::exists(cal + QStringLiteral(".~dl")), QStringLiteral("copy left beside the file"));
    QFile f(cal);
    const bool exists = f.open(QIODevice::ReadOnly);
    const QByteArray now = exists ? f.readAll() : QByteArray();
    if (!ok) {
        FUZZ_CHECK(exists == hadFile && (!hadFile || now == previous), QStringLiteral("failed download changed the file"));
    } else {
        FUZZ_CHECK(exists && !now.trimmed().isEmpty(), QStringLiteral("download ended without a file"));
    }
    d.In = nullptr;
    return 0;
}
