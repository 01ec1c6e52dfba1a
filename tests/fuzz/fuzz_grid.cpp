// The string grid's readers of outside text (controls/FStringGridModel.h):
// a table, a filter text, a pasted text and a widths file, separated by 0
// bytes in the input, then one byte of filter modes per column.
//
// Properties: a filter never changes the full table and every row it shows
// is the full-table row the row map names; the filter text it gives back,
// set on a fresh grid, shows the same rows (texts without ";" and ",");
// a paste adds one row per non-empty line and leaves the view unfiltered and
// equal to the full table; after the paste, the widths and filter lines the
// grid fits again are those of a grid given its table afresh; loading
// widths keeps the table.
// fuzz-libs: controls core platform
#include "tests/fuzz/FuzzSupport.h"

#include "controls/FStringGridModel.h"
#include "core/CommaText.h"
#include "core/StrTools.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace {

QTemporaryDir* gDir = nullptr;

QStringList Table(const TStringGridModel& g)
{
    QStringList t;
    for (int r = 0; r < g.RowCount(); ++r)
        t << g.RowCommaText(r);
    return t;
}

struct TGrid {
    TFStringGridModel g;
    TGrid(const QStringList& lines, const QByteArray& modes)
    {
        int cols = 1;
        for (const QString& l : lines)
            cols = std::max(cols, int(ReadCommaText(l).size()));
        cols = std::min(cols, 8);
        g.SetName(QStringLiteral("grTable"));
        g.SetGridSize(1, cols);
        g.SetGridSize(0, std::max(2, int(lines.size())));
        for (int r = 0; r < lines.size(); ++r) {
            const QStringList items = ReadCommaText(lines[r]);
            for (int c = 0; c < cols; ++c)
                g.SetCells(c, r, c < items.size() ? items[c] : QString());
        }
        g.OnHasFilter = [modes](int c, TSGSelection& has, bool& sorted) {
            has = TSGSelection(c < modes.size() ? uchar(modes[c]) % 3 : 0);
            sorted = c < modes.size() && (uchar(modes[c]) & 4);
        };
        g.AddStrGridColPopups();
    }
};

}  // namespace

void FuzzSetUp() { gDir = new QTemporaryDir; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 8192)
        return 0;
    TFuzzInput in(Data, Size);
    QStringList lines = QString::fromUtf8(in.Line()).split(QLatin1Char('\n'));
    if (lines.size() > 40)
        lines = lines.mid(0, 40);
    const QString filter = QString::fromUtf8(in.Line());
    const QString paste = QString::fromUtf8(in.Line());
    const QByteArray widths = in.Line();
    const QByteArray modes = in.Rest();
    const QString what = FuzzQuote(lines.join(QLatin1Char('\n'))) + QStringLiteral(" filter ") + FuzzQuote(filter);

    TGrid a(lines, modes);
    const QStringList full = Table(a.g);
    a.g.SetFilter(filter);
    FUZZ_CHECK(Table(a.g.OriginalGrid()) == full, what);
    FUZZ_CHECK(a.g.RowCount() <= int(full.size()), what);
    if (a.g.IsFiltered())
        for (int r = 1; r < a.g.RowCount(); ++r) {
            const int fr = a.g.FullRowOf(r);
            FUZZ_CHECK(fr >= 1 && fr < int(full.size()) && a.g.RowCommaText(r) == full[fr], what);
        }
    // The filter text separates columns by ";" and values by ",": a table
    // with these in its texts cannot be named by it (a limit of the format).
    bool nameable = true;
    for (int r = 0; r < a.g.OriginalGrid().RowCount(); ++r)
        for (const QString& cell : a.g.OriginalGrid().Rows(r))
            nameable = nameable && !cell.contains(QLatin1Char(';')) && !cell.contains(QLatin1Char(','));
    const QString given = a.g.GetFilter();
    TGrid b(lines, modes);
    b.g.SetFilter(given);
    FUZZ_CHECK(!nameable || (b.g.RowMapText() == a.g.RowMapText() && Table(b.g) == Table(a.g)),
               what + QStringLiteral(" gives ") + FuzzQuote(given));

    // Paste into the filtered grid.
    // A paste stops where only blanks and control characters are left.
    const bool blank = IsBlankStr(paste);
    int added = 0;
    for (const QString& l : paste.split(QLatin1Char('\n')))
        added += !l.isEmpty();
    const int before = a.g.OriginalGrid().RowCount();
    a.g.SetClientSize(600, 200);
    a.g.AdjustWidths(true, true);
    a.g.PasteText(paste);
    FUZZ_CHECK(!a.g.IsFiltered(), what);
    FUZZ_CHECK(Table(a.g) == Table(a.g.OriginalGrid()), what + QStringLiteral(" paste ") + FuzzQuote(paste));
    if (!blank) {
        FUZZ_CHECK(a.g.RowCount() > before && a.g.RowCount() <= before + added,
                   what + QStringLiteral(" paste ") + FuzzQuote(paste));
    }

    {
        TFStringGridModel fresh;
        fresh.SetGridSize(1, a.g.ColCount());
        fresh.SetGridSize(0, a.g.RowCount());
        for (int r = 0; r < a.g.RowCount(); ++r)
            for (int c = 0; c < a.g.ColCount(); ++c)
                fresh.SetCells(c, r, a.g.Cells(c, r));
        for (int c = 0; c < a.g.ColCount(); ++c)
            fresh.SetColWidths(c, a.g.ColWidths(c));
        fresh.OnHasFilter = a.g.OnHasFilter;
        fresh.SetClientSize(600, 200);
        a.g.AdjustWidths(true, true);
        fresh.AdjustWidths(true, true);
        bool same = a.g.ColumnWidths() == fresh.ColumnWidths() && a.g.SBList.size() == fresh.SBList.size();
        for (size_t c = 0; same && c < a.g.SBList.size(); ++c)
            same = !a.g.SBList[c] == !fresh.SBList[c] &&
                   (!a.g.SBList[c] || a.g.SBList[c]->CaptionItems() == fresh.SBList[c]->CaptionItems());
        FUZZ_CHECK(same, what + QStringLiteral(" paste ") + FuzzQuote(paste));
    }

    // Widths from a file.
    const QString ini = gDir->filePath(QStringLiteral("widths.cfg"));
    {
        QFile f(ini);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write("[grTable]\nColWidths=" + widths + "\n");
    }
    const QStringList table = Table(a.g);
    const int cols = a.g.ColCount();
    a.g.IniFileName = ini;
    a.g.LoadDefaultColWidths();
    FUZZ_CHECK(Table(a.g) == table && a.g.ColCount() == cols, FuzzQuote(QString::fromLatin1(widths)));
    return 0;
}
