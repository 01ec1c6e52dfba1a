// The input-history file of the text fields (controls/SelectList.h): the
// input is a history file (any encoding the ini reader takes) after two
// bytes that choose the list's largest size and the insert mode it starts with.
//
// Properties: loading never fails; the list holds at most MaxCount entries,
// none empty, none with a line break, no two equal; the insert mode is one of
// the enumeration; the sorted view is ordered and holds the same entries, and
// every entry is found at its place; storing and loading again gives the same
// entries and mode.
// fuzz-libs: controls core platform
#include "tests/fuzz/FuzzSupport.h"

#include "controls/SelectList.h"
#include "platform/IniFile.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 64 * 1024)
        return 0;
    TFuzzInput in(Data, Size);
    const int maxCount = 1 + in.Byte() % 40;
    TInsertMode mode = InsertModeFromOrdinal(in.Byte() % 6);
    const QString text = TIniFile::DecodeBytes(in.Rest());
    const QString quoted = FuzzQuote(text.left(200));

    TSelectList l(QStringLiteral("S"), maxCount);
    l.LoadFromText(text, mode);
    FUZZ_CHECK(l.Count() <= maxCount, quoted);
    FUZZ_CHECK(int(mode) >= 0 && int(mode) <= int(imLocked), quoted);
    for (int i = 0; i < l.Count(); ++i) {
        const QString& e = l[i];
        FUZZ_CHECK(!e.isEmpty() && !e.contains(QLatin1Char('\n')) && !e.contains(QLatin1Char('\r')), FuzzQuote(e));
        FUZZ_CHECK(l.Items().indexOf(e) == i, FuzzQuote(e));
    }
    const QStringList& sorted = l.Sorted();
    FUZZ_CHECK(sorted.size() == l.Count(), quoted);
    FUZZ_CHECK(std::is_sorted(sorted.begin(), sorted.end(), HistoryLess), quoted);
    for (int i = 0; i < l.Count(); ++i) {
        FUZZ_CHECK(sorted.contains(l[i]), FuzzQuote(l[i]));
        QStringList shown;
        const int p = l.FillList(shown, l[i]);
        FUZZ_CHECK(p >= 0 && p < l.Count(), FuzzQuote(l[i]));
        FUZZ_CHECK(QString::compare(l.GetSortedItem(p), l[i], Qt::CaseInsensitive) == 0, FuzzQuote(l[i]));
    }

    const QString stored = l.StoreToText(text, mode);
    TSelectList back(QStringLiteral("S"), maxCount);
    TInsertMode mode2 = imNoInsert;
    back.LoadFromText(stored, mode2);
    FUZZ_CHECK(back.Items() == l.Items(), quoted + QStringLiteral(" -> ") + FuzzQuote(stored.left(200)));
    FUZZ_CHECK(mode2 == mode, quoted);
    return 0;
}
