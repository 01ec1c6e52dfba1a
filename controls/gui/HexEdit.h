#pragma once
// THexEdit: the edit of a 32-bit register value on the service pages, shown
// as "0x" and hexadecimal digits. Its Value changes only through the property
// and the keypad: text typed into the edit is not read (except that a Value
// of 0 lets the keypad start from the edit's text). On a touch screen a click
// opens TfmHexInput, a frameless modal keypad (485 x 338, centred on the
// desktop) whose keys are gradient static texts on a gradient background; the
// symbols of OK, Cancel, Backspace and Undo are drawn by the program.
#include "controls/HexInputModel.h"
#include "platform/Component.h"
#include "platform/gui/Forms.h"

#include <QLineEdit>

#include <cstdint>
#include <vector>

class QPlainTextEdit;
class TExtStaticText;
class TGradient;

class THexEdit : public QLineEdit, public TComponent {
    Q_OBJECT
    Q_PROPERTY(QString LabelStr READ LabelStr WRITE SetLabelStr)
public:
    explicit THexEdit(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("THexEdit"); }

    uint32_t Value() const { return FValue; }
    void SetValue(uint32_t AValue);
    int NumLen() const { return FNumLen; }
    QString LabelStr() const { return FLabelStr; }
    // The indexed writers: 0 NumLen (text := GetTextStr), 1 LabelStr.
    void SetIntPar(int Index, int AInt);
    void SetStrPar(int Index, const QString& AString);
    void SetNumLen(int Value) { SetIntPar(0, Value); }
    void SetLabelStr(const QString& Value) { SetStrPar(1, Value); }
    // LabelStr + "= 0x" + digits with a label, else "0x" + digits.
    QString GetTextStr() const { return HexLabelText(FLabelStr, FValue, FNumLen); }

    // Touch and enabled: the keypad hand-off.
    void Click();
    int ModalResult = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    uint32_t FValue = 0;
    int FNumLen = 8;
    QString FLabelStr;
    bool FPressed = false;
};

class TfmHexInput : public TForm, public THexKeypadModel {
    Q_OBJECT
public:
    explicit TfmHexInput(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TfmHexInput"); }

    void AssignVal(uint32_t AValue, const QString& ALabel, int ANumLen);
    void ShowValue();
    // Kept from the design, bound to no key.
    void SetValue(const QString&) {}
    void pnBMouseDown(TExtStaticText* Sender);
    void pnUnitClick() { ShowValue(); }

    // The keys by caption ("0".."F", "Show", "Clear") or name ("pnOk",
    // "pnCancel", "pnBackSpace", "pnUndo").
    TExtStaticText* Key(const QString& NameOrCaption) const;
    QPlainTextEdit* Display() const { return edMemo; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    TExtStaticText* AddKey(const QString& Name, const QString& Caption, int X, int Y, int W, int FontPx);
    void NumericMouseDown(TExtStaticText* Sender);

    TGradient* FBack = nullptr;
    QPlainTextEdit* edMemo = nullptr;
    std::vector<TExtStaticText*> FKeys;
};
