// The panel buttons' state lines (controls/PanelButtonLines.h), read from
// forms and language files: the input is one line (UTF-8).
//
// Properties: reading never fails; a line that does not begin with a double
// quote (after blanks) reads as '' and -1; the caption is a piece of the line
// and holds no double quote; a line the button writes itself from a caption
// and image read reads back as that caption and image.
// fuzz-libs: controls core
#include "tests/fuzz/FuzzSupport.h"

#include "controls/PanelButtonLines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 4096)
        return 0;
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(Data), int(Size));
    const QString quoted = FuzzQuote(line);
    const TStateLine r = ParseStateLine(line);
    int p = 0;
    while (p < line.size() && line[p] == QLatin1Char(' '))
        ++p;
    if (p >= line.size() || line[p] != QLatin1Char('"'))
        FUZZ_CHECK(!r.Quoted && r.Caption.isEmpty() && r.ImageIndex == -1, quoted);
    FUZZ_CHECK(line.contains(r.Caption), quoted);
    FUZZ_CHECK(!r.Caption.contains(QLatin1Char('"')), quoted);
    for (bool spaced : {false, true}) {
        const QString written = MakeStateLine(r.Caption, r.ImageIndex, spaced);
        const TStateLine back = ParseStateLine(written);
        FUZZ_CHECK(back.Quoted && back.Caption == r.Caption && back.ImageIndex == r.ImageIndex,
                   quoted + QStringLiteral(" -> ") + FuzzQuote(written));
        FUZZ_CHECK(back.Flag.isEmpty(), FuzzQuote(written));
    }
    return 0;
}
