/*
 * Turns a field selection such as "11, 1, 29" into the column order, headers and widths of a grid,
 * where width -1 hides a column. ReadFieldSelection yields catalogue positions, TMeasListCatalogue
 * supplies their titles, and BuildColumnHeaders swaps the matching columns into place;
 * RearrangeColumns and RearrangeMicroColumns both lead into it. No state is kept outside the grid
 * and the arguments: columns are recognised by their header text, so header and cells must move
 * together. Functions that rebuild a filtered grid release the filter first and finish by
 * refreshing the full table.
 */
#include "views/KQMeasListColumns.h"

#include "controls/FStringGridModel.h"

#include <algorithm>
#include <unordered_set>

TMeasListCatalogue TMeasListCatalogue::Of(const TMeasValList* List)
{
    TMeasListCatalogue c;
    if (!List)
        return c;
    c.Titles.reserve(List->Count());
    c.Items.reserve(size_t(List->Count()));
    for (int i = 0; i < List->Count(); ++i) {
        c.Titles.append(List->Title(i));
        c.Items.push_back(List->Item(i));
    }
    return c;
}

// Items stays empty here, so Item returns null and IsFormulaSlot is false for each entry:
// BuildColumnHeaders then takes a title like Formula_1 literally.
TMeasListCatalogue TMeasListCatalogue::Of(const QStringList* Titles)
{
    TMeasListCatalogue c;
    if (Titles)
        c.Titles = *Titles;
    return c;
}

bool IsSeriesSeparatorRow(const TStringGridModel& Grid, int ARow)
{
    return Grid.Cells(mlColTime, ARow).trimmed().isEmpty();
}

std::vector<int> ReadFieldSelection(const QString& Selection)
{
    std::vector<int> items;
    // Splitting an empty string would give one empty part, read as -1, and BuildColumnHeaders
    // would take that for a selection of one item and hide the value columns.
    if (Selection.trimmed().isEmpty())
        return items;
    const QStringList parts = Selection.split(QLatin1Char(','));
    items.reserve(size_t(parts.size()));
    for (const QString& p : parts) {
        bool ok = false;
        const int v = p.trimmed().toInt(&ok);
        // A bad item keeps its position as -1 instead of being dropped: "5,,7" gives 5, -1, 7, and
        // the place of the middle one is passed over later.
        items.push_back(ok ? v : -1);
    }
    return items;
}

int FindFormulaIndex(const TMeasListFormulas& Formulas, const QString& Header)
{
    for (size_t k = 0; k < Formulas.size(); ++k)
        if (Formulas[k].Title.compare(Header, Qt::CaseInsensitive) == 0)
            return int(k);
    return -1;
}

// Slot numbers count from 1 and items from 0: with three formulas Formula_3 gives 2, while
// Formula_0, Formula_4 and Formula_ give -1.
int FormulaSlotItem(const TMeasListFormulas& Formulas, const QString& SlotTitle, const QString& FormulaWord)
{
    const QString prefix = FormulaWord + QLatin1Char('_');
    const QString t = SlotTitle.trimmed();
    if (!t.startsWith(prefix, Qt::CaseInsensitive))
        return -1;
    bool ok = false;
    const int n = t.mid(prefix.size()).toInt(&ok);
    if (!ok || n < 1 || size_t(n) > Formulas.size())
        return -1;
    return n - 1;
}

int FindColumnByTitle(const TStringGridModel& Grid, const QString& Title, const TMeasListFormulas& Formulas,
                      const QString& FormulaWord)
{
    QString title = Title;
    // A title starting with the formula word must resolve to an existing item; otherwise the
    // search ends here, even if a column carries that very header.
    if (title.trimmed().startsWith(FormulaWord, Qt::CaseInsensitive)) {
        const int k = FormulaSlotItem(Formulas, title, FormulaWord);
        if (k < 0)
            return -1;
        title = Formulas[size_t(k)].Title;
    }
    const QString key = SpaceLess(title);
    for (int c = 0; c < Grid.ColCount(); ++c)
        if (SpaceLess(Grid.Cells(c, 0)).compare(key, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

int FindCommentColumn(const TStringGridModel& Grid, const TMeasListWords& Words)
{
    // Unlike FindColumnByTitle this search ignores letter case only; a header with extra blanks
    // does not count as the comment column.
    for (int c = mlFixedCols; c < Grid.ColCount(); ++c) {
        const QString h = Grid.Cells(c, 0);
        if (h.compare(Words.Comment, Qt::CaseInsensitive) == 0 ||
            h.compare(Words.CommentEnglish, Qt::CaseInsensitive) == 0)
            return c;
    }
    return -1;
}

void SwapColumns(TStringGridModel& Grid, int A, int B)
{
    if (A == B || A < 0 || B < 0 || A >= Grid.ColCount() || B >= Grid.ColCount())
        return;
    Grid.BeginUpdate();
    for (int r = 0; r < Grid.RowCount(); ++r) {
        const QString a = Grid.Cells(A, r);
        Grid.SetCells(A, r, Grid.Cells(B, r));
        Grid.SetCells(B, r, a);
    }
    const int wa = Grid.ColWidths(A);
    Grid.SetColWidths(A, Grid.ColWidths(B));
    Grid.SetColWidths(B, wa);
    Grid.EndUpdate();
}

int GridTextWidth(const TFStringGridModel& Grid, const QString& Text)
{
    if (Grid.TextWidth)
        return Grid.TextWidth(Text);
    return 7 * int(Text.size());
}

namespace {

QString Padded(const QString& s) { return QLatin1Char(' ') + s + QLatin1Char(' '); }

// Moves the comment column to the last place (cells and width with it).
void KeepCommentLast(TStringGridModel& Grid, const TMeasListWords& Words)
{
    const int c = FindCommentColumn(Grid, Words);
    const int last = Grid.ColCount() - 1;
    if (c < 0 || c == last)
        return;
    Grid.BeginUpdate();
    // Neighbouring swaps carry the column to the end while the others keep their order: with the
    // comment at 5 and the last column 8, columns 6, 7 and 8 become 5, 6 and 7.
    for (int k = c; k < last; ++k)
        SwapColumns(Grid, k, k + 1);
    Grid.EndUpdate();
}

// The first column from From on headed by Text (blanks and letter case
// ignored) that is not the comment column; -1 when none.
int FindHeader(const TStringGridModel& Grid, const QString& Text, int From, const TMeasListWords& Words)
{
    const QString key = SpaceLess(Text);
    const int comment = FindCommentColumn(Grid, Words);
    for (int c = std::max(From, 0); c < Grid.ColCount(); ++c)
        if (c != comment && SpaceLess(Grid.Cells(c, 0)).compare(key, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

// A column with neither a header nor a cell (never the comment column).
bool IsUnusedColumn(const TStringGridModel& Grid, int ACol, const TMeasListWords& Words)
{
    if (ACol == FindCommentColumn(Grid, Words))
        return false;
    for (int r = 0; r < Grid.RowCount(); ++r)
        if (!Grid.Cells(ACol, r).isEmpty())
            return false;
    return true;
}

}  // namespace

void BuildColumnHeaders(TFStringGridModel& Grid, const TMeasListCatalogue& List, const QString& Selection,
                        bool AddMissing, const TMeasListFormulas& Formulas, bool MicroFile,
                        const TMeasListWords& Words)
{
    // The full table is rebuilt from the shown grid: a row filter goes first.
    if (Grid.IsFiltered())
        Grid.ReleaseFilter();
    Grid.BeginUpdate();
    // 1. the fixed columns
    if (Grid.ColCount() < 6)
        Grid.SetGridSize(1, 6);
    // value() yields an empty string past the end of FixedHeaders, so a short list blanks the
    // header instead of failing.
    for (int c = 0; c < mlFixedCols; ++c)
        Grid.SetCells(c, 0, Words.FixedHeaders.value(c));
    Grid.SetGridSize(3, std::min(Grid.ColCount(), mlFixedCols));
    const int fixedCols = Grid.FixedCols();

    // 2. room for the selection
    const std::vector<int> items = ReadFieldSelection(Selection);
    const int n = int(items.size());
    const bool hasComment = FindCommentColumn(Grid, Words) >= 0;
    // Six chosen items with five fixed columns and a comment column need 12 columns; the item
    // count is capped by the catalogue size.
    const int wanted = std::min(n, List.Count()) + fixedCols + (hasComment ? 1 : 0);
    if (Grid.ColCount() < wanted)
        Grid.SetGridSize(1, wanted);

    // 3. headers of the chosen columns
    if (n > 0) {
        // A comment column inside the range that receives titles goes last
        // first, so its header and its cells stay together.
        const int comment = FindCommentColumn(Grid, Words);
        if (comment >= 0 && comment < fixedCols + std::min(n, List.Count()))
            KeepCommentLast(Grid, Words);
        for (int c = fixedCols; c < Grid.ColCount(); ++c)
            Grid.SetColWidths(c, -1);
        int c = fixedCols;
        std::vector<bool> placed(size_t(Grid.ColCount()), false);
        for (int k = 0; k < n && c < Grid.ColCount(); ++k) {
            const int i = items[size_t(k)];
            // A position outside the catalogue uses up its place: the column standing there stays
            // as it is, hidden, unless a later item claims it.
            if (i < 0 || i >= List.Count()) {
                ++c;
                continue;
            }
            QString text = List.Titles.at(i);
            if (List.IsFormulaSlot(i)) {
                const int f = FormulaSlotItem(Formulas, text, Words.Formula);
                // A slot without a formula item falls back to the bare formula word. Two such
                // slots then share one title and are handled as the same quantity.
                text = (f >= 0 ? Formulas[size_t(f)].Title : Words.Formula).trimmed();
            }
            if (text.compare(Words.Comment, Qt::CaseInsensitive) == 0 ||
                text.compare(Words.CommentEnglish, Qt::CaseInsensitive) == 0) {
                ++c;  // the comment column is never a value column
                continue;
            }
            // In a micro file nothing is moved in this loop: the first column with exactly this
            // header is widened where it stands, and a quantity without a column is passed over.
            // Here c only counts places, which ends the loop at the last column.
            if (MicroFile) {
                int col = -1;
                for (int x = 0; x < Grid.ColCount(); ++x)
                    if (Grid.Cells(x, 0) == text) {
                        col = x;
                        break;
                    }
                if (col >= 0) {
                    Grid.SetColWidths(col, std::max(Grid.ColWidths(col), GridTextWidth(Grid, Padded(text))));
                    Grid.SetCells(col, 0, text);
                }
                ++c;
                continue;
            }
            // The column that carries the quantity comes to place c with its
            // cells; a header is never written over another quantity's cells.
            const int found = FindHeader(Grid, text, fixedCols, Words);
            // c is not advanced, so the next item takes the free place: "11, 1, 11, 29" puts 29
            // into column 7, right behind 1 in column 6.
            if (found >= 0 && placed[size_t(found)])
                continue;  // chosen twice: the first place keeps it
            // With the quantity found at 9 and c at 6, the two columns trade places; the one from
            // 6 waits hidden at 9, where a later item can still find it. When no column carries
            // the quantity and c is unused, no move is needed and the header is simply written
            // below.
            if (found >= 0 && found != c) {
                SwapColumns(Grid, found, c);
            } else if (found < 0 && !IsUnusedColumn(Grid, c, Words)) {
                // A column of something else stands here: it moves to the end
                // and an empty column takes its place.
                Grid.SetGridSize(1, Grid.ColCount() + 1);
                const int fresh = Grid.ColCount() - 1;
                for (int r = 0; r < Grid.RowCount(); ++r)
                    Grid.TStringGridModel::SetCells(fresh, r, QString());
                SwapColumns(Grid, fresh, c);
            }
            Grid.SetColWidths(c, std::max(Grid.ColWidths(c), GridTextWidth(Grid, Padded(text))));
            Grid.TStringGridModel::SetCells(c, 0, text);
            // Appending a column above may have made the grid wider than placed, and a later found
            // is used as an index into it.
            placed.resize(size_t(Grid.ColCount()), false);
            placed[size_t(c)] = true;
            ++c;
        }
    }

    // 4. the comment column
    const int comment = FindCommentColumn(Grid, Words);
    if (comment >= 0) {
        Grid.SetColWidths(comment, GridTextWidth(Grid, Words.Comment));
    } else {
        Grid.SetGridSize(1, Grid.ColCount() + 1);
        const int last = Grid.ColCount() - 1;
        Grid.SetCells(last, 0, Words.Comment);
        Grid.SetColWidths(last, GridTextWidth(Grid, Words.Comment));
    }

    // 5. every other catalogue title as a hidden column
    if (AddMissing) {
        // Headers are compared without blanks and in lower case. A formula slot is looked up by
        // its slot title, so Formula_1 gets a hidden column of its own even while its formula's
        // title is shown.
        std::unordered_set<QString> headers;
        for (int c = 0; c < Grid.ColCount(); ++c)
            headers.insert(SpaceLess(Grid.Cells(c, 0)).toLower());
        for (int i = 0; i < List.Count(); ++i) {
            const QString& title = List.Titles.at(i);
            if (title.trimmed().isEmpty())
                continue;
            const QString key = SpaceLess(title).toLower();
            if (headers.count(key))
                continue;
            int col = -1;
            // Empty columns are reused only once the grid is as wide as the catalogue; until then
            // it grows by one column for each missing title.
            if (Grid.ColCount() >= List.Count()) {
                for (int c = fixedCols; c < Grid.ColCount(); ++c)
                    if (IsUnusedColumn(Grid, c, Words)) {
                        col = c;
                        break;
                    }
            }
            if (col < 0) {
                Grid.SetGridSize(1, Grid.ColCount() + 1);
                col = Grid.ColCount() - 1;
            }
            Grid.SetCells(col, 0, title);
            Grid.SetColWidths(col, -1);
            headers.insert(key);
        }
    }
    KeepCommentLast(Grid, Words);
    Grid.EndUpdate();
    // 6. the full table
    Grid.GridToCopyStr();
}

void RearrangeColumns(TFStringGridModel& Grid, const TMeasListCatalogue& List, const QString& NewSelection,
                      const TMeasListFormulas& Formulas, const TMeasListWords& Words)
{
    // Building the headers moves every chosen quantity's column to its place
    // with its cells; the other columns keep theirs, hidden.
    BuildColumnHeaders(Grid, List, NewSelection, true, Formulas, false, Words);
}

void RearrangeMicroColumns(TFStringGridModel& Grid, const TMeasListCatalogue& List, const QString& NewSelection,
                           const TMeasListFormulas& Formulas, const TMeasListWords& Words)
{
    if (Grid.IsFiltered())
        Grid.ReleaseFilter();
    Grid.BeginUpdate();
    const int fixedCols = Grid.FixedCols();
    // BuildColumnHeaders leaves the value widths alone when nothing is selected, so the hiding
    // here is what makes an empty selection show no value column except the comment.
    for (int c = fixedCols; c < Grid.ColCount(); ++c)
        Grid.SetColWidths(c, -1);
    std::vector<int> items = ReadFieldSelection(NewSelection);
    items.push_back(-2);
    for (int v : items)
        if (v > fixedCols && v < Grid.ColCount())
            Grid.SetColWidths(v, 1);
    Grid.EndUpdate();
    BuildColumnHeaders(Grid, List, NewSelection, false, Formulas, true, Words);
}

bool ReshapeOldList(TFStringGridModel& Grid, const TMeasListCatalogue& List)
{
    if (Grid.ColCount() == List.Count() + 1)
        return false;
    if (Grid.IsFiltered())
        Grid.ReleaseFilter();
    // Titles no column carries yet, in catalogue order.
    std::unordered_set<QString> headers;
    for (int c = 0; c < Grid.ColCount(); ++c)
        headers.insert(SpaceLess(Grid.Cells(c, 0)).toLower());
    QStringList missing;
    for (const QString& t : List.Titles) {
        const QString key = SpaceLess(t).toLower();
        if (t.trimmed().isEmpty() || headers.count(key))
            continue;
        headers.insert(key);
        missing.append(t);
    }
    if (missing.isEmpty() && Grid.ColCount() >= List.Count())
        return false;
    Grid.BeginUpdate();
    // The last column keeps its cells unless it has neither header nor cells; the
    // new columns come behind it, hidden. No column is ever cut off.
    int p = Grid.ColCount() - 1;
    if (p < mlFixedCols || !IsUnusedColumn(Grid, p, TMeasListWords()))
        p = Grid.ColCount();
    // With 10 used columns, 20 entries and 3 missing titles, p is 10 and the grid grows to 20: the
    // titles go to 10, 11 and 12, while 13 to 19 stay headless and hidden, free for
    // BuildColumnHeaders to fill.
    const int needed = std::max({Grid.ColCount(), List.Count(), p + int(missing.size())});
    const int before = Grid.ColCount();
    if (needed != before)
        Grid.SetGridSize(1, needed);
    for (int c = std::max(p, before); c < Grid.ColCount(); ++c)
        Grid.SetColWidths(c, -1);
    for (const QString& t : missing) {
        if (p >= Grid.ColCount())
            break;
        Grid.SetCells(p, 0, t);
        Grid.SetColWidths(p, -1);
        ++p;
    }
    Grid.EndUpdate();
    Grid.GridToCopyStr();
    return true;
}

QString ArrangeMicroFileColumns(TStringGridModel& Grid, QString& Flags, const QString& ConnectionTitle,
                                const TMeasListWords& Words, int ShownWidth)
{
    // A column that is already visible keeps its width; only a width of 0 or less is replaced by
    // ShownWidth. Columns outside the grid are ignored.
    auto show = [&Grid, ShownWidth](int c, bool shown) {
        if (c < 0 || c >= Grid.ColCount())
            return;
        if (!shown)
            Grid.SetColWidths(c, -1);
        else if (Grid.ColWidths(c) <= 0)
            Grid.SetColWidths(c, ShownWidth);
    };
    // i counts flags from 1, and the last flag is not read: with "1101" on a wider grid, columns 0
    // and 1 are shown, column 2 is hidden and column 3 keeps its width.
    for (int i = 1; i <= Flags.size() - 1; ++i)
        show(i - 1, !(Flags.at(i - 1) == QLatin1Char('0') && i < Grid.ColCount()));
    QString stored;
    const int conn = FindColumnByTitle(Grid, ConnectionTitle, {}, Words.Formula);
    if (conn >= 0 && conn != mlColConn && Grid.ColCount() > mlColConn) {
        Grid.MoveColumn(conn, mlColConn);
        show(conn, false);
        if (conn < Flags.size()) {
            Flags[conn] = QLatin1Char('0');
            // The copy is taken while the flag is 0; changes to Flags after this line, here and
            // for the comment column, do not reach the returned string.
            stored = Flags;
            Flags[conn] = QLatin1Char('1');
        }
        show(conn, true);
    }
    const int comment = FindCommentColumn(Grid, Words);
    if (comment >= 0 && comment != Grid.ColCount() - 1) {
        Grid.MoveColumn(comment, Grid.ColCount() - 1);
        show(Grid.ColCount() - 1, true);
        show(comment, true);
        if (comment < Flags.size())
            Flags[comment] = QLatin1Char('0');
    }
    return stored;
}

QString FireWireFieldSelection(const TStringGridModel& Grid, const TMeasListCatalogue& Titles,
                               const QStringList* SpaceLessTitles)
{
    QStringList parts;
    for (int c = Grid.FixedCols(); c < Grid.ColCount(); ++c) {
        const QString h = Grid.Cells(c, 0);
        int i = Titles.Titles.indexOf(h);
        // The fallback position k is used as a catalogue position, so SpaceLessTitles must list
        // the entries in the same order as Titles.
        if (i < 0 && SpaceLessTitles) {
            const QString key = SpaceLess(h);
            for (int k = 0; k < SpaceLessTitles->size() && i < 0; ++k)
                if (!key.isEmpty() && SpaceLessTitles->at(k).compare(key, Qt::CaseInsensitive) == 0)
                    i = k;
        }
        // Positions are joined with a comma and a blank, which ReadFieldSelection accepts. A blank
        // header is left out even if the catalogue has a blank title.
        if (i >= 0 && !h.trimmed().isEmpty())
            parts.append(QString::number(i));
    }
    return parts.join(QStringLiteral(", "));
}
