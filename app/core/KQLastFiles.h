#pragma once
// The recent-documents list of the file manager, "LastFiles.cfg" in the
// settings folder: one full document path a line (the file dialogs' history
// format), most recent first, at most MaxLastFiles entries.
#include <QByteArray>
#include <QString>
#include <QStringList>

constexpr int MaxLastFiles = 4;

// The entries of the file: blank lines and entries with control characters
// are dropped, at most MaxLastFiles are kept.
QStringList ReadLastFiles(const QByteArray& Data);
QByteArray LastFilesText(const QStringList& Files);
// Puts Name in front: while more than MaxLastFiles - 1 entries are held the
// last goes; a new name is inserted at the top, a known one moves up by
// swaps with its upper neighbour, the others keeping their order. A name is
// known when it names the same file as the file system compares names
// (IsSameFile: "cs.xml" and "Cs.xml" are two documents).
void PutLastFile(QStringList& Files, const QString& Name);
// Moves a known name to the top the same way; false when unknown.
bool MoveLastFileUp(QStringList& Files, const QString& Name);
