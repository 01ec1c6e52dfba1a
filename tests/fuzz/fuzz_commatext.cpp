// Comma text (core/CommaText.h), the clipboard's and the grid files' line
// form: the input is a line (UTF-8) and, after a 0 byte, a list of items.
//
// Properties: reading never gives more items than the line has characters
// plus one; the items read, written and read again are the same items; any
// list of items (no NUL inside) written and read is that list again.
// fuzz-libs: core
#include "tests/fuzz/FuzzSupport.h"

#include "core/CommaText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 8192)
        return 0;
    TFuzzInput in(Data, Size);
    const QString line = QString::fromUtf8(in.Line());
    const QString quoted = FuzzQuote(line);
    const QStringList items = ReadCommaText(line);
    FUZZ_CHECK(items.size() <= line.size() + 1, quoted);
    const QString written = CommaTextOf(items);
    FUZZ_CHECK(ReadCommaText(written) == items, quoted + QStringLiteral(" -> ") + FuzzQuote(written));

    // The rest: items separated by 0x01 bytes.
    QStringList list;
    if (!in.Empty()) {
        const QString rest = QString::fromUtf8(in.Rest()).remove(QChar(0));
        list = rest.split(QChar(1));
    }
    const QString text = CommaTextOf(list);
    FUZZ_CHECK(ReadCommaText(text) == list, FuzzQuote(list.join(QStringLiteral("|"))) + QStringLiteral(" -> ") + FuzzQuote(text));
    return 0;
}
