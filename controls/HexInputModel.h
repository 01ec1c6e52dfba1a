#pragma once
// The hexadecimal register value of the service pages, without widgets: the
// texts of the hexadecimal edit and the entry of its keypad.
//
// The entry (ValueStr) is "0x" followed by the typed digits; digits are
// appended to it, Backspace stops at the "0x" prefix, and the value is read
// in 32 bits (more than eight digits lose the high part).
#include <QString>

#include <cstdint>

// "0x" + the value in upper-case hexadecimal with at least NumLen digits.
QString HexValueText(uint32_t Value, int NumLen);
// LabelStr + "= 0x" + digits with a label, else "0x" + digits.
QString HexLabelText(const QString& LabelStr, uint32_t Value, int NumLen);
// The value of a text "0x…": the characters after the first two, read as
// hexadecimal from the last one back to the first that is not a digit.
uint32_t HexTextValue(const QString& Text);

class THexKeypadModel {
public:
    THexKeypadModel();

    int NumLen = 7;
    uint32_t InitValue = 13127;
    QString ValueStr;  // "0x" and the digits
    QString CopySave;  // the Undo text
    QString LabelStr;

    void AssignVal(uint32_t AValue, const QString& ALabel, int ANumLen);
    QString ValToStr(uint32_t Val) const { return HexValueText(Val, NumLen); }
    static uint32_t StrToVal(const QString& S) { return HexTextValue(S); }
    uint32_t GetValue() const { return ValueStr.isEmpty() ? 0 : StrToVal(ValueStr); }
    // S without its first two characters becomes the digits; an empty S clears.
    void SetValueStr(const QString& S);
    // The display: LabelStr + "= " + ValueStr with a label, else ValueStr.
    QString DisplayText() const;
    // Start (counted from 0) and length of the display's selection.
    int SelStart() const;

    // Keys.
    void DigitKey(const QString& Caption);
    void BackspaceKey();
    void ClearKey() { ValueStr = QStringLiteral("0x0"); }
    void ShowKey() { ValueStr = ValToStr(GetValue()); }
    void UndoKey() { SetValueStr(CopySave); }
};
