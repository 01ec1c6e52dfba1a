// The cells of separated-values texts: the number rule and the quoting.
#include "controls/CSVCells.h"

#include "controls/ControlUtils.h"
#include "core/DateTimeText.h"

bool LooksNumeric(const QString& S)
{
    const QString t = S.trimmed();
    if (t.isEmpty())
        return false;
    const QChar c = t[0];
    return c == QLatin1Char('+') || c == QLatin1Char(',') || c == QLatin1Char('-') || c == QLatin1Char('.') ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

void AppendCSVCell(QString& Out, const QString& Cell, const QString& Raw, QChar Sep)
{
    const QChar quote = QLatin1Char('"');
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
