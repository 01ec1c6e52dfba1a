#pragma once
// Windows-1252 code page, our own table: the 8-bit texts of device protocols
// and some files. Every byte decodes to one UTF-16 unit; the five bytes that
// the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// control characters of the same number, as the system's converter does, so
// decoding and encoding back is lossless for every byte.
#include <QByteArray>
#include <QChar>
#include <QString>
#include <cstdint>

// The UTF-16 unit of one byte.
char16_t Win1252ToUnicode(uint8_t b);
// The byte of one UTF-16 unit; false (and '?') when the code page has none.
bool UnicodeToWin1252(char16_t c, uint8_t& b);

// Whole texts. Characters the code page cannot hold become "?".
QString Win1252Decode(const QByteArray& Text);
QString Win1252Decode(const char* Text, int Length);
QByteArray Win1252Encode(const QString& Text);
