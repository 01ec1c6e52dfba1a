/*
 * Holds the size table of the value types, the conversion between byte strings and length-prefixed
 * STRING values, the wrapping of callbacks and the line collecting of the memo.
 */
#include "sequences/SeqTypes.h"

#include <algorithm>
#include <cstring>

int VarTypeSize(int TypeCode)
{
    static constexpr int sizes[] = {8, 4, 1, SeqStringSize, -1, SeqTextSize};
    return TypeCode >= 0 && TypeCode <= 5 ? sizes[TypeCode] : -1;
}

TShortStr ToShortStr(const QByteArray& Text)
{
    TShortStr s{};
    // A text of 300 characters is cut to 255, the most the length byte can hold.
    const int n = int(std::min<qsizetype>(Text.size(), SeqStringSize - 1));
    s[0] = uint8_t(n);
    if (n > 0)
        std::memcpy(s.data() + 1, Text.constData(), size_t(n));
    return s;
}

QByteArray FromShortStr(const TShortStr& S)
{
    return QByteArray(reinterpret_cast<const char*>(S.data() + 1), S[0]);
}

TFuncRef MakeFuncRef(FuncType F)
{
    if (!F)
        return nullptr;
    return std::make_shared<const FuncType>(std::move(F));
}

void TSeqMemo::Echo(uint8_t Ch)
{
    if (Ch == '\n')
        return;
    if (Lines.isEmpty())
        Lines.append(QByteArray());
    // With LF dropped above, a CR LF pair starts just one new line.
    if (Ch == '\r')
        Lines.append(QByteArray());
    else
        Lines.last().append(char(Ch));
}

void TSeqMemo::AddLine(const QByteArray& Text)
{
    Lines.append(Text);
}

QByteArray TSeqMemo::Text() const
{
    QByteArray t;
    for (qsizetype i = 0; i < Lines.size(); ++i) {
        // The separator goes between lines only, so the text has no LF at its end.
        if (i > 0)
            t.append('\n');
        t.append(Lines[i]);
    }
    return t;
}
