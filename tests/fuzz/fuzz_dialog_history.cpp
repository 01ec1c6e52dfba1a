// The file dialogs' history file (controls/FileListing.h), one chosen file a
// line: the input is the whole file.
//
// Properties: reading never gives more entries than the file has line breaks
// plus one, and no entry holds a line break; written and read again the
// entries are the same; adding an entry leaves it in the history, at the top
// when it was new, with at most ten entries then; the date comparison of the
// list is antisymmetric on any two texts of the file.
// fuzz-libs: controls core
#include "tests/fuzz/FuzzSupport.h"

#include "controls/FileListing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 16384)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const QStringList h = ReadHistoryText(bytes);
    const qsizetype breaks = bytes.count('\r') + bytes.count('\n');
    const QString quoted = FuzzQuote(QString::fromUtf8(bytes));
    FUZZ_CHECK(h.size() <= breaks + 1, quoted);
    for (const QString& e : h)
        FUZZ_CHECK(!e.contains(QLatin1Char('\r')) && !e.contains(QLatin1Char('\n')), quoted);
    const QByteArray written = WriteHistoryText(h);
    FUZZ_CHECK(ReadHistoryText(written) == h, quoted + QStringLiteral(" -> ") + FuzzQuote(QString::fromUtf8(written)));

    if (!h.isEmpty()) {
        QStringList added = h;
        const QString entry = h.back() + QStringLiteral(".xml");
        const bool known = h.contains(entry, Qt::CaseInsensitive);
        const bool changed = AddHistoryEntry(added, entry);
        FUZZ_CHECK(changed == !known, quoted);
        FUZZ_CHECK(added.contains(entry, Qt::CaseInsensitive), quoted);
        if (changed) {
            FUZZ_CHECK(added.front() == entry && added.size() <= MaxHistoryEntries, quoted);
        } else {
            FUZZ_CHECK(added == h, quoted);
        }
        TFileListItem a{h.front(), {}, false, {h.front(), h.front(), h.front()}};
        TFileListItem b{h.back(), {}, false, {h.back(), h.back(), h.back()}};
        FUZZ_CHECK(CompareListItems(a, b, 2, true, false) == -CompareListItems(b, a, 2, true, false), quoted);
        FUZZ_CHECK(CompareListItems(a, b, 2, true, true) == CompareListItems(b, a, 2, true, false), quoted);
    }
    return 0;
}
