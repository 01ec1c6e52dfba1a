#pragma once
// The column layout of a measurement list, without widgets: the fixed
// columns, value columns headed by catalogue titles or formula titles, and
// the comment column last. The list frame (KQMeasLists.h) calls these on its
// grid; they need nothing but the grid, the catalogue, the formula items and
// the comment word.
#include "engine/KQMeasValues.h"

#include <QString>
#include <QStringList>

#include <vector>

class TFStringGridModel;
class TStringGridModel;

// Fixed columns of a list.
constexpr int mlColTime = 0;
constexpr int mlColSqNr = 1;
constexpr int mlColDescr = 2;
constexpr int mlColConn = 3;
constexpr int mlColLabel = 4;
constexpr int mlFixedCols = 5;

// The default field selection of old documents.
inline const QString& DefaultOldFieldSelection()
{
    static const QString s = QStringLiteral("11, 1, 29,  17, 38, 16");
    return s;
}

// One formula item of the document (item k belongs to catalogue slot k + 1).
struct TMeasListFormula {
    QString Title;
    QString Formula;
    QString Unit;
};
using TMeasListFormulas = std::vector<TMeasListFormula>;

// The catalogue as a column source: the titles and, where known, the items
// (the blank-free title list carries no items).
struct TMeasListCatalogue {
    QStringList Titles;
    std::vector<const TMeasItem*> Items;
    int Count() const { return int(Titles.size()); }
    const TMeasItem* Item(int i) const { return i >= 0 && size_t(i) < Items.size() ? Items[size_t(i)] : nullptr; }
    bool IsFormulaSlot(int i) const
    {
        const TMeasItem* it = Item(i);
        return it && it->Idx == rlFormula;
    }
    static TMeasListCatalogue Of(const TMeasValList* List);
    static TMeasListCatalogue Of(const QStringList* Titles);
};

// The texts the columns are looked up by (translated and English comment word).
struct TMeasListWords {
    QString Comment = QStringLiteral("Comment");
    QString CommentEnglish = QStringLiteral("Comment");
    QString Formula = QStringLiteral("Formula");
    QStringList FixedHeaders{QStringLiteral("Time"), QStringLiteral("SqNr"), QStringLiteral("Descr."),
                             QStringLiteral("Conn."), QStringLiteral("Label")};
};

// A row whose "Time" cell is blank after trimming separates two series.
bool IsSeriesSeparatorRow(const TStringGridModel& Grid, int ARow);
// The selection's items; an item that is not a number reads as -1.
std::vector<int> ReadFieldSelection(const QString& Selection);
// Index of the formula item titled Header (any case); -1 when none.
int FindFormulaIndex(const TMeasListFormulas& Formulas, const QString& Header);
// The formula item a slot title ("Formula_n", any case) names; -1 when none.
int FormulaSlotItem(const TMeasListFormulas& Formulas, const QString& SlotTitle, const QString& FormulaWord);
// The column headed by Title (blanks and letter case ignored); a slot name
// ("Formula…") is first resolved to its formula item's title. -1 when none.
int FindColumnByTitle(const TStringGridModel& Grid, const QString& Title, const TMeasListFormulas& Formulas,
                      const QString& FormulaWord);
// The first value column (from 5 on) headed by the translated or the English
// comment word; -1 when none.
int FindCommentColumn(const TStringGridModel& Grid, const TMeasListWords& Words);
// Exchanges two columns (cells of every row and widths) of the shown grid.
void SwapColumns(TStringGridModel& Grid, int A, int B);
// The width of a text on the grid's canvas.
int GridTextWidth(const TFStringGridModel& Grid, const QString& Text);

// Headers and widths of the value columns from a field selection: the column
// of each chosen quantity (or formula) moves to its place with its cells, a
// quantity no column carries gets an empty column, and every other column
// keeps its header and cells, hidden. A header is never written over another
// quantity's cells. With AddMissing every catalogue title that no column
// carries is added hidden. The comment column stays last. Refreshes the
// grid's full table.
void BuildColumnHeaders(TFStringGridModel& Grid, const TMeasListCatalogue& List, const QString& Selection,
                        bool AddMissing, const TMeasListFormulas& Formulas, bool MicroFile,
                        const TMeasListWords& Words);

// Rearranges the columns of a (non-micro) list for a new selection (the
// headers built with AddMissing); no cell is lost.
void RearrangeColumns(TFStringGridModel& Grid, const TMeasListCatalogue& List, const QString& NewSelection,
                      const TMeasListFormulas& Formulas, const TMeasListWords& Words);
// The same for a 6390 micro file: only visibility changes.
void RearrangeMicroColumns(TFStringGridModel& Grid, const TMeasListCatalogue& List, const QString& NewSelection,
                           const TMeasListFormulas& Formulas, const TMeasListWords& Words);

// A 6390 micro file's "VisibleCols" flags (one "0" or "1" per column) on
// the grid: for i from 1 to the length - 1, column i - 1 is hidden when flag
// i is "0" and i is below the column count, else shown (ShownWidth when it
// was hidden). Then the column headed ConnectionTitle goes to place 3 (the
// flag of its former place is stored as "0" and kept as "1") and the comment
// column goes last (the flag of its former place becomes "0", not stored).
// Flags is the working copy; returns the flags to store back, "" when they
// stay as stored. No cell is lost.
QString ArrangeMicroFileColumns(TStringGridModel& Grid, QString& Flags, const QString& ConnectionTitle,
                                const TMeasListWords& Words, int ShownWidth);
// The field selection of a document of the older FireWire software: the
// catalogue position of every header from the fixed columns on (the exact
// title, else the blank-free title); a header of no entry gives none.
QString FireWireFieldSelection(const TStringGridModel& Grid, const TMeasListCatalogue& Titles,
                               const QStringList* SpaceLessTitles);

// Old documents carry fewer columns than the catalogue: the grid grows to
// the catalogue's entry count and every missing title is added hidden.
// True when the grid was reshaped.
bool ReshapeOldList(TFStringGridModel& Grid, const TMeasListCatalogue& List);
