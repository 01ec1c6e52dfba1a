// Documents of other software as the measurement list adapts them when they
// are loaded (views/KQMeasListColumns.h): a 6390 micro file's "VisibleCols"
// flags with its Connection and Comment columns, and the field selection of
// a document of the older FireWire software rebuilt from its headers. Input:
// the catalogue, the header row, the flags, then data rows; parts separated
// by 0 bytes.
//
// Properties: no cell is lost and the grid keeps its size; the flags keep
// their length and what is stored back differs from them at one place at
// most (the connection's former place); a Connection column ends at place
// 3 and the (first) comment column last; the FireWire selection names only
// catalogue positions, one per header found, and reads back as written.
// fuzz-libs: engine controls core platform
#include "tests/fuzz/FuzzSupport.h"

// Widgets-free; compiled in because the fuzz configuration builds no GUI library.
#include "views/KQMeasListColumns.cpp"

#include "controls/FStringGridModel.h"

#include <set>

namespace {

QStringList Parts(const QByteArray& Line, int Max)
{
    QStringList f = QString::fromUtf8(Line).split(QLatin1Char(';'));
    while (f.size() > Max)
        f.removeLast();
    return f;
}

std::multiset<QString> RowCells(const TStringGridModel& G, int Row)
{
    std::multiset<QString> s;
    for (int c = 0; c < G.ColCount(); ++c)
        s.insert(G.Cells(c, Row));
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    TFuzzInput in(Data, Size);
    const TMeasListWords words;
    const QString connection = QStringLiteral("Connection");
    TMeasValList list;
    QStringList spaceLess;
    for (const QString& t : Parts(in.Line(600), 40)) {
        list.Add(t, t.trimmed().isEmpty() ? nullptr
                                          : std::make_unique<TMeasItem>(rlUEffRMS, QString(), nullptr, 3, false,
                                                                        QString()));
        spaceLess.append(SpaceLess(t));
    }
    const QStringList header = Parts(in.Line(600), 40);
    QString flags = QString::fromUtf8(in.Line(60));
    TFStringGridModel g;
    g.SetGridSize(1, std::max<int>(1, int(header.size())));
    const int rows = 1 + in.Byte() % 6;
    g.SetGridSize(0, rows + 1);
    g.SetGridSize(3, std::min(g.ColCount(), 1 + in.Byte() % mlFixedCols));
    g.SetRowsVisible(0, header);
    for (int r = 1; r <= rows; ++r)
        g.SetRowsVisible(r, Parts(in.Line(300), 40));
    g.GridToCopyStr();

    // The FireWire selection.
    const TMeasListCatalogue cat = TMeasListCatalogue::Of(&list);
    const QString selection = FireWireFieldSelection(g, cat, &spaceLess);
    const std::vector<int> items = ReadFieldSelection(selection);
    FUZZ_CHECK(int(items.size()) <= g.ColCount() - g.FixedCols(), selection);
    QStringList again;
    for (int i : items) {
        FUZZ_CHECK(i >= 0 && i < cat.Count(), selection);
        again.append(QString::number(i));
    }
    FUZZ_CHECK(again.join(QStringLiteral(", ")) == selection, selection);

    // The micro file's layout.
    std::vector<std::multiset<QString>> before;
    for (int r = 0; r < g.RowCount(); ++r)
        before.push_back(RowCells(g, r));
    const int cols = g.ColCount();
    const bool hadConnection = FindColumnByTitle(g, connection, {}, words.Formula) >= 0 && cols > mlColConn;
    const int commentAt = FindCommentColumn(g, words);
    const QString commentHeader = commentAt >= 0 ? g.Cells(commentAt, 0) : QString();
    const QString original = flags;
    const QString stored = ArrangeMicroFileColumns(g, flags, connection, words, 77);
    FUZZ_CHECK(g.ColCount() == cols && g.RowCount() == rows + 1, QString());
    for (int r = 0; r < g.RowCount(); ++r)
        FUZZ_CHECK(RowCells(g, r) == before[size_t(r)], QStringLiteral("row %1").arg(r));
    FUZZ_CHECK(flags.size() == original.size(), flags);
    if (!stored.isEmpty()) {
        FUZZ_CHECK(stored.size() == original.size(), stored);
        int differ = 0;
        for (int i = 0; i < stored.size(); ++i)
            differ += stored[i] != original[i];
        FUZZ_CHECK(differ <= 1, stored);
    }
    if (hadConnection)
        FUZZ_CHECK(SpaceLess(g.Cells(mlColConn, 0)).compare(connection, Qt::CaseInsensitive) == 0,
                   g.Cells(mlColConn, 0));
    if (commentAt >= 0)
        FUZZ_CHECK(g.Cells(g.ColCount() - 1, 0) == commentHeader, commentHeader);
    return 0;
}
