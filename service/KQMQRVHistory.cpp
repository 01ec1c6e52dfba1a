/*
 * Converts the calibration history between its CR LF bytes on disk and a memo's LF text, and
 * builds one tab-separated entry.
 */
#include "service/KQMQRVHistory.h"

#include "platform/Win1252.h"

QString HistoryMemoText(const QByteArray& File)
{
    QString text = Win1252Decode(File);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Drops a single line end, so a blank last line survives: "a\n\n" becomes "a\n".
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

QByteArray HistoryFileBytes(const QString& MemoText)
{
    QString text = MemoText;
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // An empty memo still yields one CR LF.
    text += QStringLiteral("\r\n");
    return Win1252Encode(text);
}

QString HistoryLine(const QString& DateTime, const QString& Operator, const QString& SerialNr,
                    const QString& CalDate, bool FactoryStore)
{
    QString line = DateTime + QLatin1Char('\t') + Operator + QLatin1Char('\t') + SerialNr + QLatin1Char('\t') + CalDate;
    if (FactoryStore)
        line += QStringLiteral("\t\tFactory Setup Stored");
    return line;
}
