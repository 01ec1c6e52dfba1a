/*
 * Converts between bytes and UTF-16 units one for one, with a table only for 0x80 to 0x9F; the
 * whole-text functions apply the single-unit ones in a loop.
 */
#include "platform/Win1252.h"

namespace {

// Bytes 0x80 to 0x9F; every other byte is its own code point.
const char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char16_t Win1252ToUnicode(uint8_t b)
{
    if (b >= 0x80 && b <= 0x9F)
        return kHigh[b - 0x80];
    return char16_t(b);
}

bool UnicodeToWin1252(char16_t c, uint8_t& b)
{
    // Units 0x80 to 0x9F are left to the table search: U+0081 is found at index 1 and gives 0x81,
    // while U+0080 is not in the table and fails.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        b = uint8_t(c);
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (kHigh[i] == c) {
            b = uint8_t(0x80 + i);
            return true;
        }
    }
    b = '?';
    return false;
}

QString Win1252Decode(const char* Text, int Length)
{
    QString result(Length, Qt::Uninitialized);
    QChar* out = result.data();
    for (int i = 0; i < Length; ++i)
        out[i] = QChar(Win1252ToUnicode(uint8_t(Text[i])));
    return result;
}

QString Win1252Decode(const QByteArray& Text)
{
    return Win1252Decode(Text.constData(), int(Text.size()));
}

QByteArray Win1252Encode(const QString& Text)
{
    // One byte per UTF-16 unit, so a surrogate pair becomes two question marks.
    QByteArray result(Text.size(), Qt::Uninitialized);
    char* out = result.data();
    const QChar* in = Text.constData();
    for (qsizetype i = 0; i < Text.size(); ++i) {
        uint8_t b;
        // The result can be ignored since b is set on failure too.
        UnicodeToWin1252(in[i].unicode(), b);
        out[i] = char(b);
    }
    return result;
}
