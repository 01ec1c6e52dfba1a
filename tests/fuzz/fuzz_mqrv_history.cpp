// The factory calibration history file ("<model>.his"): the input is the
// whole file as it may lie on the disk (CR LF or LF lines, any bytes).
//
// Properties: written and read again the memo's text is the same (a lone
// CR stays part of its line); the written file ends its last line with CR LF and every
// LF in it follows a CR; a line appended to the memo comes back as the last
// line.
// fuzz-libs: platform
#include "tests/fuzz/FuzzSupport.h"

// The history's text rules have no widgets; compiled in here because the
// fuzz configuration builds no GUI library.
#include "service/KQMQRVHistory.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    TFuzzInput in(Data, Size);
    const QByteArray file = in.Rest();
    const QString memo = HistoryMemoText(file);
    const QByteArray written = HistoryFileBytes(memo);
    FUZZ_CHECK(written.endsWith("\r\n"), "last line without CR LF");
    for (qsizetype i = 0; i < written.size(); ++i)
        FUZZ_CHECK(written[i] != '\n' || (i > 0 && written[i - 1] == '\r'), "bare LF written");
    FUZZ_CHECK(HistoryMemoText(written) == memo, "history changed by a write and a read");
    const QString line = HistoryLine(QStringLiteral("12.06.24 14:05:09"), QStringLiteral("Hans"),
                                     QStringLiteral("B777"), QStringLiteral("11.06.24"), true);
    const QString more = memo.isEmpty() ? line : memo + QLatin1Char('\n') + line;
    const QString back = HistoryMemoText(HistoryFileBytes(more));
    FUZZ_CHECK(back.endsWith(QLatin1Char('\n') + line) || back == line, "appended line lost");
    return 0;
}
