// The string grid's files and texts: separated values and comma text.
#include "controls/CSVCells.h"
#include "controls/ControlUtils.h"
#include "controls/FStringGridModel.h"

#include "core/CommaText.h"
#include "core/Format.h"
#include "core/MQConsts.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "platform/IniFile.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// Tab, LF, CR and backslash escaped, other control characters dropped; most
// cells hold none of them and are taken as they are.
QString Escaped(const QString& Cell)
{
    for (QChar c : Cell)
        if (c.unicode() < 0x20 || c == QLatin1Char('\\'))
            return EscapeCtrlChars(Cell);
    return Cell;
}

// A field of a separated-values line: one in double quotes is unquoted (two
// quotes inside stand for one, anything after the closing quote dropped).
QString Unquoted(const QString& Field)
{
    if (!Field.startsWith(QLatin1Char('"')))
        return Field;
    QString r;
    for (qsizetype i = 1; i < Field.size(); ++i) {
        if (Field[i] == QLatin1Char('"')) {
            if (i + 1 < Field.size() && Field[i + 1] == QLatin1Char('"')) {
                r += QLatin1Char('"');
                ++i;
                continue;
            }
            break;
        }
        r += Field[i];
    }
    return r;
}

// Fields cut at Sep until nothing is left (a separator at the end adds none).
// A field that starts with a double quote runs to its closing quote (two
// quotes inside stand for one) before the next separator ends it.
QStringList Fields(const QString& Line, QChar Sep)
{
    QStringList f;
    qsizetype start = 0;
    const qsizetype n = Line.size();
    const QChar quote = QLatin1Char('"');
    while (start < n) {
        qsizetype from = start;
        if (Line[start] == quote && Sep != quote) {
            qsizetype i = start + 1;
            while (i < n) {
                if (Line[i] == quote) {
                    if (i + 1 < n && Line[i + 1] == quote) {
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            from = i;
        }
        qsizetype at = from < n ? Line.indexOf(Sep, from) : -1;
        if (at < 0)
            at = n;
        f << Line.mid(start, at - start);
        start = at + 1;
    }
    return f;
}

QString ExtWithDot(const QString& Name)
{
    const QString suffix = QFileInfo(Name).suffix();
    const QString base = QFileInfo(Name).fileName();
    if (base.startsWith(QLatin1Char('.')) && base.count(QLatin1Char('.')) == 1)
        return base;  // ".CSV": the whole name is the extension
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

bool WriteLines(const QString& FileName, const QStringList& Lines)
{
    QByteArray data;
    for (const QString& l : Lines) {
        data += l.toUtf8();
        data += "\r\n";
    }
    return WriteFileAtomic(FileName, data);
}

}  // namespace

bool TFStringGridModel::LooksNumeric(const QString& S) { return ::LooksNumeric(S); }

int TFStringGridModel::CountCommaColumns(const QString& Line)
{
    const int commas = int(Line.count(QLatin1Char(',')));
    return commas > 0 ? commas + 1 : 0;
}

QString TFStringGridModel::GetAsCSVStr(const QString& LeadStr, QChar ASep, bool SIValues, bool All) const
{
    const TStringGridModel& g = OriginalGrid();
    const int cols = g.ColCount(), rows = g.RowCount();
    std::vector<bool> skip(size_t(cols), false);
    if (!All)
        for (int c = 0; c < cols; ++c)
            skip[size_t(c)] = g.ColWidths(c) < 0;
    const TCSVNumberRule numbers;
    const QChar decimal = numbers.DecimalSeparator();

    // The unit of each column from its first non-blank data cell: the
    // header's text and the unit its numbers are written in.
    std::vector<QString> units(static_cast<size_t>(cols)), numberUnits(static_cast<size_t>(cols));
    if (SIValues)
        for (int c = 0; c < cols; ++c) {
            if (skip[size_t(c)])
                continue;
            for (int r = 1; r < rows; ++r) {
                const QString cell = g.Cells(c, r).trimmed();
                if (cell.isEmpty())
                    continue;
                double v = 0;
                if (numbers.NamesUnit(cell) && StrToFloatUnit(cell, v, QString())) {
                    units[size_t(c)] = Escaped(ExtractValueUnit(cell));
                    numberUnits[size_t(c)] = CSVCellUnit(cell);
                }
                break;
            }
        }

    QString out;
    out.reserve(qsizetype(rows) * (cols * 16 + LeadStr.size() + 2));
    for (int r = 0; r < rows; ++r) {
        out += LeadStr;
        for (int c = 0; c < cols; ++c) {
            if (skip[size_t(c)])
                continue;
            const QString raw = g.Cells(c, r);
            if (!SIValues) {
                AppendCSVCell(out, Escaped(raw), raw, ASep);
            } else if (r == 0) {
                QString header = Escaped(raw);
                if (!units[size_t(c)].isEmpty())
                    header += QLatin1Char('[') + units[size_t(c)] + QLatin1Char(']');
                AppendCSVCell(out, header, raw, ASep);
            } else {
                const QString cell = Escaped(raw).trimmed();
                double v = 0;
                // A number in another unit than its header's is converted, or
                // keeps its text when no conversion applies.
                if (numbers.IsNumber(cell) && StrToFloatUnit(cell, v, ExtractValueUnit(cell)) &&
                    (units[size_t(c)].isEmpty() || CSVValueInUnit(v, CSVCellUnit(cell), numberUnits[size_t(c)])))
                    AppendCSVCell(out, GeneralFloatText(v, decimal), QString(), ASep);
                else
                    AppendCSVCell(out, cell, raw, ASep);
            }
            if (c != cols - 1)
                out += ASep;
        }
        out += QStringLiteral("\r\n");
    }
    return out;
}

void TFStringGridModel::SaveAsCSV(const QString& AFileName, QChar ASep, bool SIValues, bool Append, bool All)
{
    QStringList lines;
    bool ok = true;
    if (Append && QFileInfo::exists(AFileName))
        ok = ReadTextFileLines(AFileName, lines);
    QString text = GetAsCSVStr(QString(), ASep, SIValues, All);
    while (text.endsWith(QLatin1Char('\r')) || text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    lines << text;
    if (ok)
        ok = WriteLines(AFileName, lines);
    if (!ok) {
        ShowMessage(Format(SErrWritingFile, AFileName));
        return;  // Modified stays: the table is not saved
    }
    Modified = false;
}

bool TFStringGridModel::OpenTableFile(const QString& AFileName, bool Append, QStringList& Lines, int& First,
                                      int& SkipLines)
{
    if (!QFileInfo::exists(AFileName) || !ReadTextFileLines(AFileName, Lines)) {
        ShowMessage(QStringLiteral("Cannot open input file.") + AFileName);
        return false;
    }
    First = 0;
    SkipLines = 0;
    // The full table first: rows are counted and written in it, never in a
    // filtered view.
    if (IsFiltered())
        ReleaseFilter();
    if (!Append) {
        SetGridSize(0, 1);
    } else if (RowCount() > 1) {
        // The file's header is skipped; its rows go below the last row, or
        // into it when that row is empty.
        SkipLines = 1;
        First = RowCount();
        bool blank = true;
        for (const QString& cell : Rows(RowCount() - 1))
            blank = blank && cell.trimmed().isEmpty();
        if (blank)
            --First;
    }
    return true;
}

void TFStringGridModel::FinishTableLoad()
{
    EndUpdate();
    GridToCopyStr();
    AddStrGridColPopups();
}

bool TFStringGridModel::LoadAsCSV(const QString& AFileName, QChar ASep, bool Append)
{
    QStringList lines;
    int first = 0, skipLines = 0;
    if (!OpenTableFile(AFileName, Append, lines, first, skipLines))
        return false;
    BeginUpdate();
    const int read = std::max(0, int(lines.size()) - skipLines);
    if (read > 0) {
        const int fields = int(Fields(lines[skipLines], ASep).size());
        // Appending never narrows the table.
        SetGridSize(1, std::max(Append ? ColCount() : 1, fields));
    }
    // Appending keeps every row above the first target row.
    if (!Append)
        SetGridSize(0, std::max(1, int(lines.size())));
    int c = first;
    for (int i = skipLines; i < int(lines.size()); ++i, ++c) {
        const QString line = UnescapeCtrlChars(lines[i]);
        if (RowCount() < c + 1)
            PlatformSetRowCount(c + 1);
        const QStringList f = Fields(line, ASep);
        for (int k = 0; k < int(f.size()); ++k) {
            if (ColCount() < k + 1)
                SetGridSize(1, k + 1);
            TStringGridModel::SetCells(k, c, Unquoted(f[k]));
        }
    }
    FinishTableLoad();
    DoChanged(this);
    return true;
}

void TFStringGridModel::SaveAsCommaText(const QString& AFileName, bool Append, bool All)
{
    QStringList lines;
    bool ok = true;
    if (Append && QFileInfo::exists(AFileName))
        ok = ReadTextFileLines(AFileName, lines);
    const TStringGridModel& g = OriginalGrid();
    for (int r = 0; r < g.RowCount(); ++r) {
        if (All) {
            lines << g.RowCommaText(r);
            continue;
        }
        QStringList cells;
        for (int c = 0; c < g.ColCount(); ++c)
            if (g.ColWidths(c) >= 0)
                cells << g.Cells(c, r);
        lines << CommaTextOf(cells);
    }
    if (ok)
        ok = WriteLines(AFileName, lines);
    if (!ok) {
        ShowMessage(QStringLiteral("Error writing File :") + AFileName);
        return;
    }
    Modified = false;
}

bool TFStringGridModel::LoadAsCommaText(const QString& AFileName, bool Append)
{
    QStringList lines;
    int first = 0, skipLines = 0;
    if (!OpenTableFile(AFileName, Append, lines, first, skipLines))
        return false;
    if (!lines.isEmpty()) {
        const int cols = CountCommaColumns(lines[0]);
        if (cols > 0 && (!Append || cols > ColCount()))
            SetGridSize(1, cols);
    }
    BeginUpdate();
    int c = first;
    for (int i = skipLines; i < int(lines.size()); ++i, ++c) {
        if (RowCount() < c + 1)
            PlatformSetRowCount(c + 1);
        TStringGridModel::SetRowCommaText(c, lines[i]);
    }
    FinishTableLoad();
    Modified = false;
    DoChanged(this);
    return true;
}

void TFStringGridModel::Load(bool PromptIt)
{
    // Modified is cleared only when a file was read: a cancelled prompt or a
    // file that cannot be read keeps the unsaved edits marked.
    if (!PromptIt) {
        if (LoadAsCSV(FileName, ListSeparator, false))
            Modified = false;
        return;
    }
    QString name = FileName;
    QString ext = ExtWithDot(name);
    if (ext.isEmpty()) {
        name += QStringLiteral(".csv");
        ext = QStringLiteral(".csv");
    }
    QString filter = QStringLiteral("Comma Separated Values(*.csv)|*.csv|All files (*.*)|*.*");
    if (ext != QLatin1String(".csv"))
        filter.prepend(QStringLiteral("(*") + ext + QStringLiteral(")|*") + ext + QLatin1Char('|'));
    if (PromptForFileName(name, filter, ext.mid(1), SLoadStringGrid, QString(), false)) {
        FileName = name;
        if (LoadAsCSV(FileName, ListSeparator, false))
            Modified = false;
    }
}

void TFStringGridModel::Save(const QString&)
{
    QString name = FileName;
    QString ext = ExtWithDot(name);
    if (ext.isEmpty()) {
        name += QStringLiteral(".csv");
        ext = QStringLiteral(".csv");
    }
    QString filter = QStringLiteral("Comma Separated Values(*.csv)|*.csv|All files (*.*)|*.*");
    if (ext != QLatin1String(".csv"))
        filter.prepend(QLatin1Char('*') + ext + QStringLiteral("|*") + ext + QLatin1Char('|'));
    if (PromptForFileName(name, filter, ext.mid(1), SSaveStringGrid, QString(), true)) {
        FileName = name;
        SaveAsCSV(FileName, ListSeparator, false, false, true);
    }
    // A cancelled dialog or a failed write leaves Modified as it was.
}
