#pragma once
// Line helpers of the sample-container text files (8-bit text, CR LF).
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <functional>

// Writes one line and CR LF; raises EInOutError when the device refuses it.
void KQDWriteLine(QIODevice& AFile, const QString& ALine);
// Reads one line without its line end (CR LF or LF); false at the end.
bool KQDReadLine(QIODevice& AFile, QString& ALine);
// The integer reader of the files: raises EConvertError for a text that is
// not a 32-bit integer.
int32_t KQDStrToInt(const QString& AText);
// Writes a whole file through a save file: AWriteBody writes the lines, then
// the file replaces the old one. Raises EInOutError when the file cannot be
// created or written; the old file then stays as it was.
void KQDWriteTextFile(const QString& AFileName,
                      const std::function<void(QIODevice&)>& AWriteBody);
