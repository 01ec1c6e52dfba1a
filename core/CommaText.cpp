#include "core/CommaText.h"

namespace {

bool NeedsQuotes(const QString& Item)
{
    for (QChar c : Item) {
        const ushort u = c.unicode();
        if ((u >= 1 && u <= 32) || c == QLatin1Char('"') || c == QLatin1Char(','))
            return true;
    }
    return false;
}

bool IsBlankOrCtrl(QChar c)
{
    const ushort u = c.unicode();
    return u >= 1 && u <= 32;
}

}  // namespace

QString CommaTextOf(const QStringList& Items)
{
    if (Items.size() == 1 && Items.front().isEmpty())
        return QStringLiteral("\"\"");
    QString out;
    for (qsizetype i = 0; i < Items.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        const QString& s = Items[i];
        if (NeedsQuotes(s)) {
            out += QLatin1Char('"');
            for (QChar c : s) {
                if (c == QLatin1Char('"'))
                    out += QLatin1Char('"');
                out += c;
            }
            out += QLatin1Char('"');
        } else {
            out += s;
        }
    }
    return out;
}

QStringList ReadCommaText(const QString& Line)
{
    QStringList items;
    const qsizetype n = Line.size();
    qsizetype p = 0;
    // A NUL ends the text, as it ended the original's character scan.
    const qsizetype nul = Line.indexOf(QChar(0));
    const qsizetype end = nul < 0 ? n : nul;
    while (p < end && IsBlankOrCtrl(Line[p]))
        ++p;
    while (p < end) {
        QString item;
        if (Line[p] == QLatin1Char('"')) {
            ++p;
            while (p < end) {
                if (Line[p] == QLatin1Char('"')) {
                    if (p + 1 < end && Line[p + 1] == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += Line[p++];
            }
        } else {
            const qsizetype start = p;
            while (p < end && !IsBlankOrCtrl(Line[p]) && Line[p] != QLatin1Char(','))
                ++p;
            item = Line.mid(start, p - start);
        }
        items.append(item);
        while (p < end && IsBlankOrCtrl(Line[p]))
            ++p;
        if (p < end && Line[p] == QLatin1Char(',')) {
            if (p + 1 >= end)
                items.append(QString());
            do {
                ++p;
            } while (p < end && IsBlankOrCtrl(Line[p]));
        }
    }
    return items;
}
