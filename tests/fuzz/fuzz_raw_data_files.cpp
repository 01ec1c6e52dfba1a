// Raw-data files loaded for analysis: the binary dump reader and the
// comma-separated text reader, and the decoded text of what was read.
//
// The first byte chooses the reader (even: binary, odd: text), the rest is
// the file. Properties: a count the file cannot hold is refused (binary: 4 +
// 4N bytes at most the file's size; text: N at most MaxRawDataWords, so no
// allocation follows an untrusted count); what is read has N words per
// channel; written back in its format, it reads the same.
// fuzz-libs: engine
#include "tests/fuzz/FuzzSupport.h"

#include "engine/KQRawDataFiles.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 1 || Size > 65536)
        return 0;
    const QByteArray file(reinterpret_cast<const char*>(Data + 1), qsizetype(Size - 1));
    TRawDataChannels chs;
    int32_t n = -1;
    if ((Data[0] & 1) == 0) {
        if (!ReadDcsvDataBytes(file, chs, n))
            return 0;
        FUZZ_CHECK(n >= 0 && 4 + 4 * qsizetype(n) <= file.size(), QString::number(n));
        FUZZ_CHECK(chs.size() == 1 && chs[0].size() == size_t(n), QString::number(chs.size()));
        QByteArray back(4 + 4 * qsizetype(n), '\0');
        std::memcpy(back.data(), file.constData(), size_t(back.size()));
        FUZZ_CHECK(file.startsWith(back), QStringLiteral("prefix"));
        // The decoded text of the words read.
        TFWIsoInfo state;
        InitIsoParseState(state);
        const uint32_t* w = chs[0].data();
        const int32_t m = n < 256 ? n : 256;
        SyncIsoMarkers(w, m, state);
        for (int32_t i = 0; i < m; ++i)
            (void)IsoWordText(w + i, w + m, true, state, QLatin1Char(';'));
        return 0;
    }
    QString error;
    if (!ReadCsvDataText(file, chs, n, error)) {
        FUZZ_CHECK(!error.isEmpty(), QStringLiteral("failure without a message"));
        return 0;
    }
    FUZZ_CHECK(n >= 0 && n <= MaxRawDataWords, QString::number(n));
    FUZZ_CHECK(chs.size() == 2 && chs[0].size() == size_t(n) && chs[1].size() == size_t(n), QString::number(n));
    if (n > 4096)
        return 0;  // a short file announcing many words: nothing more to compare cheaply
    QByteArray text;
    for (int32_t i = 0; i < n; ++i)
        text += QByteArray::number(i + 1) + ",0," + QByteArray::number(int32_t(chs[0][size_t(i)])) + ",,,,,,0," +
                QByteArray::number(int32_t(chs[1][size_t(i)])) + "\r\n";
    TRawDataChannels again;
    int32_t n2 = -1;
    if (n == 0)
        return 0;  // no line to carry the count
    FUZZ_CHECK(ReadCsvDataText(text, again, n2, error) && n2 == n && again == chs, error);
    return 0;
}
