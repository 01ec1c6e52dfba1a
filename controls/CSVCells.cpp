// The cells of separated-values texts: the number rule and the quoting.
#include "controls/CSVCells.h"

#include "controls/ControlUtils.h"
#include "core/DateTimeText.h"
#include "core/SIFormats.h"

bool LooksNumeric(const QString& S)
{
    const QString t = S.trimmed();
    if (t.isEmpty())
        return false;
    // Only the first character decides, so "-abc" and "1st" pass as well; whoever needs a value
    // must still parse the text.
    const QChar c = t[0];
    return c == QLatin1Char('+') || c == QLatin1Char(',') || c == QLatin1Char('-') || c == QLatin1Char('.') ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

void AppendCSVCell(QString& Out, const QString& Cell, const QString& Raw, QChar Sep)
{
    const QChar quote = QLatin1Char('"');
    // The quote character as separator turns quoting off altogether. Raw matters only for
    // separators below 0x20, such as a tab. With ";" the cell a;"b becomes "a;""b", while 5" pipe
    // stays bare because its quote is not at the start.
    const bool quoted = Sep != quote && (Cell.startsWith(quote) || Cell.contains(Sep) ||
                                         Cell.contains(QLatin1Char('\n')) || Cell.contains(QLatin1Char('\r')) ||
                                         (Sep.unicode() < 0x20 && Raw.contains(Sep)));
    if (!quoted) {
        Out += Cell;
        return;
    }
    Out += quote;
    for (QChar c : Cell) {
        if (c == quote)
            Out += quote;
        Out += c;
    }
    Out += quote;
}

QString CSVCellUnit(const QString& Cell)
{
    double v = 0;
    QString unit;
    StrToFloatSIUnit(Cell, v, unit);
    return unit.trimmed();
}

bool CSVValueInUnit(double& V, const QString& CellUnit, const QString& ColumnUnit)
{
    if (CellUnit.isEmpty() || ColumnUnit.isEmpty() || CellUnit == ColumnUnit)
        return true;
    // Temperatures, through degrees Celsius.
    const QString celsius = QStringLiteral("\u00b0C"), fahrenheit = QStringLiteral("\u00b0F"),
                  kelvin = QStringLiteral("K");
    // Going through Celsius needs one formula per unit each way: 212 °F gives c = 100 and then
    // 373.15 K. V is written only once both units are known, so a false result leaves it as it
    // was.
    double c = 0;
    if (CellUnit == celsius)
        c = V;
    else if (CellUnit == fahrenheit)
        c = (V - 32) * 5 / 9;
    else if (CellUnit == kelvin)
        c = V - 273.15;
    else
        return false;
    if (ColumnUnit == celsius)
        V = c;
    else if (ColumnUnit == fahrenheit)
        V = c * 9 / 5 + 32;
    else if (ColumnUnit == kelvin)
        V = c + 273.15;
    else
        return false;
    return true;
}

// FCurrent is a copy, so later changes of the process-wide settings do not reach this rule; FSlash
// refers to settings that live as long as the program.
TCSVNumberRule::TCSVNumberRule() : FCurrent(FormatSettings()), FSlash(SlashFormatSettings()) {}

bool TCSVNumberRule::IsDateTime(const QString& S) const
{
    double dt = 0;
    return TryStrToDateTimeWith(S, dt, FCurrent) || TryStrToDateTimeWith(S, dt, FSlash);
}

bool TCSVNumberRule::IsNumber(const QString& Cell) const
{
    if (!LooksNumeric(Cell))
        return false;
    if (!IsDateTime(Cell))
        return true;
    return !Cell.contains(QLatin1Char(':')) && !ExtractValueUnit(Cell).isEmpty();
}

bool TCSVNumberRule::NamesUnit(const QString& Cell) const { return LooksNumeric(Cell) && !IsDateTime(Cell); }
