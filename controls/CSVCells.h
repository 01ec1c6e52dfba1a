#pragma once
// The cells of separated-values texts as every writer of tables with units
// writes them: the grid's CSV text (TFStringGridModel::GetAsCSVStr) and the
// document's CSV export of the file manager. One rule takes a cell for a
// number (the grid's CSV text; the export decides by its columns instead and
// shares LooksNumeric), one rule writes a number in its column's unit, one
// rule quotes a cell.
#include "platform/FormatSettings.h"

#include <QString>

// S trimmed starts with "+", ",", "-", "." or a digit.
bool LooksNumeric(const QString& S);

// Cell appended to Out, in double quotes (inner quotes doubled) when it would
// not read back otherwise: it holds the separator (also one that its escaping
// hides: Raw holds a tab that Cell shows escaped), a line break, or it starts
// with a double quote. Every other cell stays as it is.
void AppendCSVCell(QString& Out, const QString& Cell, const QString& Raw, QChar Sep);

// The unit of a number cell as the SI reader leaves it after the value and
// its prefix, blanks taken out: "1.5 kV" gives "V", "23.4 °C" "°C",
// "500 V/mm" "V/mm", "5 ppm" "ppm", "7" ''. Two cells are in one unit when
// these are equal.
QString CSVCellUnit(const QString& Cell);
// V, the number of a cell in CellUnit, in the unit ColumnUnit its column's
// header names (both as CSVCellUnit gives them): unchanged when the two are
// equal or one of them is none; a temperature converted between "°C", "°F"
// and "K". False when no conversion applies: the cell is then written as
// its text, with its unit.
bool CSVValueInUnit(double& V, const QString& CellUnit, const QString& ColumnUnit);

// Which cells of a table are numbers. The dates and times are read with the
// program's format settings of the moment the rule is made, else with
// SlashFormatSettings(): one rule serves a whole table.
class TCSVNumberRule {
public:
    TCSVNumberRule();
    // S reads as a date and time.
    bool IsDateTime(const QString& S) const;
    // A cell taken for a number: it looks numeric and does not read as a date
    // and time; a date without a time followed by a unit (ExtractValueUnit not
    // blank) still counts. A time, a date, a sample such as "S-1" or a test
    // cell such as "#1:C-101" stays text.
    bool IsNumber(const QString& Cell) const;
    // A number that may give its column's header a unit: it looks numeric and
    // does not read as a date and time at all.
    bool NamesUnit(const QString& Cell) const;
    // The decimal separator of the program's numbers when the rule was made.
    QChar DecimalSeparator() const { return FCurrent.DecimalSeparator; }

private:
    TFormatSettings FCurrent;
    const TFormatSettings& FSlash;
};
