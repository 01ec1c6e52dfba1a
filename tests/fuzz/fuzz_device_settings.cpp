// The device-settings text the measuring unit keeps: its header with name,
// size, date, digest and block counts, read back from any bytes.
//
// Properties: reading a header never fails and gives a tail of the input as
// the data; an upload built from the input's text reads back with that text,
// its size and its block counts, and carries the text's digest; the digest
// has 16 entries.
// fuzz-libs: links
#include "tests/fuzz/FuzzSupport.h"

#include "links/TETHDeviceSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 20000)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const QString quoted = FuzzQuote(QString::fromLatin1(bytes.left(200)));

    const TETHSettingsHeader h = ETHParseSettingsHeader(bytes);
    FUZZ_CHECK(bytes.endsWith(h.Data), quoted);
    const TETHBlockReply r = ETHParseBlockReply(bytes);
    FUZZ_CHECK(bytes.endsWith(r.Data), quoted);

    const QByteArray text = ETHSettingsFileText(bytes);
    FUZZ_CHECK(text.isEmpty() || text.endsWith("\r\n"), quoted);
    FUZZ_CHECK(ETHSettingsMD5(text).count('#') == 16, quoted);
    TETHSettingsUpload up;
    if (ETHBuildSettingsUpload(QStringLiteral("kq.cal"), text, text.size(), QStringLiteral("01.01.24"),
                               QStringLiteral("01.01.24 00:00:00"), up)) {
        FUZZ_CHECK(up.Upload == up.Header + text, quoted);
        FUZZ_CHECK(up.FullBlocks * ETHSettingsBlockSize + up.Rest == up.Upload.size(), quoted);
        const TETHSettingsHeader back = ETHParseSettingsHeader(up.Upload);
        FUZZ_CHECK(back.Data == text, quoted);
        FUZZ_CHECK(back.FileSize == text.size(), quoted);
        FUZZ_CHECK(back.TotalBlocks == up.FullBlocks && back.RestCount == up.Rest, quoted);
        FUZZ_CHECK(up.Header.contains("FileMD5: " + ETHSettingsMD5(text) + "\r\n"), quoted);
    }
    return 0;
}
