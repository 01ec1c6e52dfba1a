// The measurement list's column layout (views/KQMeasListColumns.h) on the
// texts a document brings: the header row and data rows of its grid, its
// field selection, its formula titles and a catalogue; parts separated by 0
// bytes, then one byte per operation.
//
// Properties: no operation changes the row count or loses a cell: every
// non-empty data cell stays in its row under the header it had (the comment
// and the fixed columns included); the comment column is last after the
// headers are built; the full table equals the shown grid; column counts
// stay bounded; the selection reader gives one item per comma-separated part.
// fuzz-libs: engine controls core platform
#include "tests/fuzz/FuzzSupport.h"

// The column logic has no widgets; it is compiled in here because the fuzz
// configuration builds no GUI library.
#include "views/KQMeasListColumns.cpp"

#include "controls/FStringGridModel.h"

#include <map>
#include <set>

namespace {

QStringList Fields(const QByteArray& Line, int Max)
{
    QStringList f = QString::fromUtf8(Line).split(QLatin1Char(';'));
    while (f.size() > Max)
        f.removeLast();
    return f;
}

// Row r's non-empty cells as (header, text) pairs, sorted.
std::multimap<QString, QString> CellsOf(const TStringGridModel& G, int Row)
{
    std::multimap<QString, QString> m;
    for (int c = 0; c < G.ColCount(); ++c)
        if (!G.Cells(c, Row).isEmpty())
            m.emplace(SpaceLess(G.Cells(c, 0)).toLower(), G.Cells(c, Row));
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    TFuzzInput in(Data, Size);
    const TMeasListWords words;
    // The catalogue: titles; "Formula_n" entries are formula slots.
    TMeasValList list;
    for (const QString& t : Fields(in.Line(600), 40)) {
        const bool slot = t.startsWith(QStringLiteral("Formula_"));
        list.Add(t, t.trimmed().isEmpty() ? nullptr
                                          : std::make_unique<TMeasItem>(slot ? rlFormula : rlUEffRMS, QString(),
                                                                        nullptr, 3, false, QString()));
    }
    TMeasListFormulas formulas;
    for (const QString& t : Fields(in.Line(200), 5))
        formulas.push_back({t, QString(), QString()});
    // The grid: the header row (the fixed headers first, as a list always has them), data rows.
    QStringList header = Fields(in.Line(600), 40);
    for (int c = 0; c < mlFixedCols; ++c) {
        if (c < header.size())
            header[c] = words.FixedHeaders.at(c);
        else
            header.append(words.FixedHeaders.at(c));
    }
    // Headers name one column each (a document's grid carries each title once).
    for (int c = mlFixedCols; c < header.size(); ++c)
        for (int d = 0; d < c; ++d)
            if (!header[c].trimmed().isEmpty() &&
                SpaceLess(header[c]).compare(SpaceLess(header[d]), Qt::CaseInsensitive) == 0)
                header[c] = QStringLiteral("col%1").arg(c);
    TFStringGridModel g;
    g.SetGridSize(1, int(header.size()));
    const int rows = 1 + in.Byte() % 8;
    g.SetGridSize(0, rows + 1);
    g.SetGridSize(3, std::min(g.ColCount(), mlFixedCols));
    g.SetRowsVisible(0, header);
    for (int r = 1; r <= rows; ++r)
        g.SetRowsVisible(r, Fields(in.Line(300), 40));
    g.GridToCopyStr();
    const QString selection = QString::fromUtf8(in.Line(200));
    const TMeasListCatalogue cat = TMeasListCatalogue::Of(&list);

    const std::vector<int> items = ReadFieldSelection(selection);
    FUZZ_CHECK(selection.trimmed().isEmpty() ? items.empty() : int(items.size()) == selection.count(QLatin1Char(',')) + 1,
               selection);

    for (int step = 0; step < 4 && !in.Empty(); ++step) {
        std::vector<std::multimap<QString, QString>> before;
        for (int r = 1; r < g.RowCount(); ++r)
            before.push_back(CellsOf(g, r));
        const int rowCount = g.RowCount();
        const int colCount = g.ColCount();
        const uint8_t op = in.Byte() % 4;
        bool headersBuilt = false;
        switch (op) {
        case 0: BuildColumnHeaders(g, cat, selection, in.Bool(), formulas, false, words); headersBuilt = true; break;
        case 1: RearrangeColumns(g, cat, selection, formulas, words); headersBuilt = true; break;
        case 2: ReshapeOldList(g, cat); break;
        case 3: {
            const QString title = QString::fromUtf8(in.Line(60));
            const int c = FindColumnByTitle(g, title, formulas, words.Formula);
            FUZZ_CHECK(c >= -1 && c < g.ColCount(), title);
            break;
        }
        }
        FUZZ_CHECK(g.RowCount() == rowCount, QString::number(op));
        FUZZ_CHECK(g.ColCount() <= colCount + cat.Count() + int(items.size()) + 2, QString::number(op));
        // Headers are rewritten only as the same quantity, so each cell keeps its
        // header up to blanks and case.
        for (int r = 1; r < g.RowCount(); ++r) {
            const auto now = CellsOf(g, r);
            std::multiset<QString> a, b;
            for (const auto& [h, t] : before[size_t(r - 1)])
                a.insert(t);
            for (const auto& [h, t] : now)
                b.insert(t);
            FUZZ_CHECK(a == b, QStringLiteral("row %1 after op %2").arg(r).arg(op));
            for (const auto& [h, t] : before[size_t(r - 1)]) {
                bool kept = false;
                const auto range = now.equal_range(h);
                for (auto it = range.first; it != range.second && !kept; ++it)
                    kept = it->second == t;
                FUZZ_CHECK(kept, QStringLiteral("cell %1 of row %2 left header %3").arg(t).arg(r).arg(h));
            }
        }
        if (headersBuilt)
            FUZZ_CHECK(FindCommentColumn(g, words) == g.ColCount() - 1, selection);
        for (int r = 0; r < g.RowCount(); ++r)
            FUZZ_CHECK(g.OriginalGrid().Rows(r) == g.Rows(r), QString::number(r));
    }
    return 0;
}
