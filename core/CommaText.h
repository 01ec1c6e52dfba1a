#pragma once
// Comma text: the one-line form of a list of texts that the clipboard and the
// comma-text files of the string grid use.
//
// Writing: the items joined by ",". An item holding a blank, a control
// character (1..31), a double quote or a comma is written in double quotes,
// inner double quotes doubled; other items (the empty one too) as they are.
// A list of exactly one empty item is written as "".
//
// Reading: blanks and control characters before an item are skipped. An item
// that starts with a double quote runs to the matching closing quote (two
// double quotes inside stand for one; an unclosed quote runs to the end).
// Any other item ends before the next comma, blank or control character.
// After an item blanks are skipped; a comma is stepped over with the blanks
// after it, and a comma that ends the line adds one empty item.
#include <QString>
#include <QStringList>

QString CommaTextOf(const QStringList& Items);
QStringList ReadCommaText(const QString& Line);
