/*
 * Formats 32-bit values as "0x" text and edits such a text key by key. AssignVal sets the starting
 * value, label and length; the key methods then work on ValueStr alone, and DisplayText puts the
 * label in front.
 */
#include "controls/HexInputModel.h"

#include "core/StrTools.h"

#include <algorithm>

QString HexValueText(uint32_t Value, int NumLen)
{
    // Clamped before the cast, since a negative length would wrap to a large unsigned one.
    return QStringLiteral("0x") + IntToBaseStr(Value, uint16_t(std::clamp(NumLen, 0, 64)), 16, true);
}

QString HexLabelText(const QString& LabelStr, uint32_t Value, int NumLen)
{
    return LabelStr.isEmpty() ? HexValueText(Value, NumLen) : LabelStr + QStringLiteral("= ") + HexValueText(Value, NumLen);
}

uint32_t HexTextValue(const QString& Text)
{
    int errorPos = 0;
    // The first two characters are dropped as the prefix, whatever they are.
    return uint32_t(BaseStrToInt(Text.mid(2), 16, errorPos));
}

THexKeypadModel::THexKeypadModel() { AssignVal(InitValue, QStringLiteral("Clock"), 7); }

void THexKeypadModel::AssignVal(uint32_t AValue, const QString& ALabel, int ANumLen)
{
    CopySave.clear();
    InitValue = AValue;
    LabelStr = ALabel;
    NumLen = ANumLen;
    const QString s = ValToStr(AValue);
    // CopySave and ValueStr start out with the same text.
    CopySave = s;
    ValueStr = s;
}

void THexKeypadModel::SetValueStr(const QString& S)
{
    if (S.isEmpty())
        ClearKey();
    else
        ValueStr = QStringLiteral("0x") + S.mid(2);
}

QString THexKeypadModel::DisplayText() const
{
    return LabelStr.isEmpty() ? ValueStr : LabelStr + QStringLiteral("= ") + ValueStr;
}

int THexKeypadModel::SelStart() const
{
    // The position of the first "=" counted from 1, plus 1.
    return int(DisplayText().indexOf(QLatin1Char('='))) + 2;
}

void THexKeypadModel::DigitKey(const QString& Caption)
{
    // Only a lone "0" is replaced; "0x0" is kept, so the key 5 gives "0x05".
    if (ValueStr == QLatin1String("0"))
        ValueStr.clear();
    QString c = Caption;
    while (c.endsWith(QLatin1Char(' ')))
        c.chop(1);
    ValueStr += c;
}

void THexKeypadModel::BackspaceKey()
{
    // The prefix stays: "0x5" gives "0x", and "0x" stays "0x".
    if (ValueStr.startsWith(QLatin1String("0x"))) {
        if (ValueStr.size() > 2)
            ValueStr.chop(1);
        return;
    }
    // Without the prefix the text can run empty: "7" becomes "0x0".
    ValueStr.chop(1);
    if (ValueStr.isEmpty())
        ValueStr = QStringLiteral("0x0");
}
