#pragma once
// The factory calibration history file without widgets (tests and fuzz
// targets use it plainly): one entry a line, fields separated by one tab,
// Windows-1252, lines ending in CR LF on writing; LF alone is accepted on
// reading.
#include <QByteArray>
#include <QString>

// The file's text as the history memo shows it (lines joined by "\n", no
// line end after the last line).
QString HistoryMemoText(const QByteArray& File);
// The memo's text as the file holds it (every line ended by CR LF).
QByteArray HistoryFileBytes(const QString& MemoText);
// One entry: date and time, operator, serial number, calibration date text,
// and for a factory store an empty field and "Factory Setup Stored".
QString HistoryLine(const QString& DateTime, const QString& Operator, const QString& SerialNr,
                    const QString& CalDate, bool FactoryStore);
