#pragma once
// The Widgets-free part of the numeric edit and of its on-screen keypad: the
// value text, the reader of typed texts, the limit rule, the commit of a text
// into the value (TNumEditCore) and the entry of the keypad (TNumKeypadModel).
// The widgets in controls/gui only show and forward. Main thread only.
#include <QChar>
#include <QString>

#include <functional>

// How a value is shown: FormatValueUnitSI with these settings.
struct TNumFormat {
    QString UnitStr;
    int NumLen = 0;
    int FracLen = 0;
    bool WithUnit = false;
    bool FixedLen = false;
    double SIFactor = 1;
    bool KillZeros = false;
};

QString NumValueText(const TNumFormat& F, double Value);
// Not empty and the trimmed text begins with a digit, "+", "-" or "." (a
// leading locale comma does not count).
bool IsNumberStart(const QString& D);
// T with a plus sign in front of its first non-blank character: "+" + T when
// that is the first character, else the blank before it becomes "+".
QString WithPlusSign(const QString& T);
// Reads a typed text: with WithUnit a unit found in the text is taken off its
// end, a SIFactor other than 1 makes a bare number count in its prefix. False
// for a text that is not a number start or does not read; X is finite on True.
bool ReadNumEditText(const QString& T, const QString& UnitStr, bool WithUnit, double SIFactor, double& X);
// No limits (Min = Max = 0), an allowed zero, or Min <= X <= Max.
bool NumWithinLimits(double X, double Min, double Max, bool AllowZero);

// The value and text of a numeric edit. The owner shows the text and answers
// the hooks.
class TNumEditCore {
public:
    virtual ~TNumEditCore() = default;

    double Value() const { return FValue; }
    // Sets the value from program code: no limit test.
    void SetValue(double V);
    // Commits a typed text (the writer of Text).
    void CommitText(const QString& T);
    // Commits the current text, then True without limits, with AllowText or
    // inside them; else the limits message (when ShowMsg) and False.
    bool CheckLimits(bool ShowMsg);
    void ShowBorders();
    void SetHint();
    QString LimitsMessage() const;
    QString ValueText() const { return NumValueText(FFmt, FValue); }

    const TNumFormat& NumFormat() const { return FFmt; }
    void SetUnitStr(const QString& S);
    void SetLabelStr(const QString& S);
    QString LabelStr() const { return FLabelStr; }
    void SetWithUnit(bool B) { FFmt.WithUnit = B; ShowText(ValueText()); }
    void SetFixedLen(bool B) { FFmt.FixedLen = B; ShowText(ValueText()); }
    void SetKillZeros(bool B) { FFmt.KillZeros = B; ShowText(ValueText()); }
    void SetNumLen(int N) { FFmt.NumLen = N; CommitText(ValueText()); }
    void SetFracLen(int N) { FFmt.FracLen = N; CommitText(ValueText()); }
    void SetSIFactor(double F);
    double Min() const { return FMin; }
    double Max() const { return FMax; }
    void SetMin(double V) { FMin = V; SetHint(); }
    void SetMax(double V) { FMax = V; SetHint(); }
    bool AllowText = false;
    bool AllowZero = false;
    bool WithCheckLimits = true;
    bool AutoHint = true;
    std::function<void()> OnChange;

protected:
    // Hooks of the owner.
    virtual QString ShownText() const = 0;
    virtual void ShowText(const QString& S) = 0;
    virtual void ShowHintText(const QString& S) = 0;
    virtual bool ShowingAndFocused() const = 0;
    virtual bool RightJustified() const { return false; }
    // The form is loading or the control is being created: no OnChange.
    virtual bool Silent() const { return false; }
    void DoChange();
    void CommitTextImpl(const QString& T, bool TestLimits, bool ShowMsg);

    double FValue = 150000;
    double FMin = 0, FMax = 0;
    QString FLabelStr;
    TNumFormat FFmt;
};

// The entry of the numeric keypad: the typed text (ValueStr) plus the chosen
// prefix letter (Idx, a null character for none).
class TNumKeypadModel {
public:
    TNumKeypadModel();
    virtual ~TNumKeypadModel() = default;

    void SetParams(double AValue, const QString& AUnit, bool AWithUnit, const QString& ALabel, int NumLen,
                   int FracLen, bool FixedLen, double SIFactor, bool KillZeros);
    double GetValue() const;
    QString GetValueStr(bool WithUnit) const;
    QString GetValueText() const;
    void SetValueStr(const QString& s);
    QString DisplayText() const;
    // The prefix keys (exponents -12 ... 9 by key index 0..7) that are offered.
    bool PrefixKeyVisible(int Index) const { return FPrefixVisible[Index]; }
    bool SelectPrefix(QChar Ch);
    static QChar PrefixLetter(int Index);  // p n µ m blank k M G
    int SelectedPrefixKey() const;         // -1 when none

    // Keys.
    void DigitKey(const QString& Caption);
    void HardwareDigit(const QString& Caption);
    void PrefixKey(int Index, bool Click);
    void SignKey();
    void ExpKey();
    void BackspaceKey();
    void ClearKey() { ValueStr = QStringLiteral("0"); }
    void EmptyKey() { ValueStr.clear(); }
    void UndoKey() { SetValueStr(CopySave); }
    void ShowKey();
    // OK: True when the entry may close the keypad; else Message is set.
    bool OkAllowed(QString& Message);
    void Paste(const QString& Clip);

    void SetMin(double V) { FMin = V; UpdatePrefixKeys(); }
    void SetMax(double V) { FMax = V; UpdatePrefixKeys(); }
    double Min() const { return FMin; }
    double Max() const { return FMax; }
    // The help panel text ('' when hidden).
    QString HelpText() const;
    // Index of the "=" display selection and its length.
    int SelStart() const;

    QString ValueStr;
    QChar Idx;
    QString CopySave;
    double InitValue = 15400000;
    bool IsFirstKey = true;
    bool AutoClear = true;
    bool AllowEmpty = false;
    bool AllowZero = false;
    bool CheckLimits = true;
    QString Hint;
    TNumFormat Fmt;
    QString LabelStr;

protected:
    void UpdatePrefixKeys();
    void SplitValue(double AValue, bool KeepCopy);
    QString LimitText(double V) const;
    double FMin = 0, FMax = 0;
    bool FPrefixVisible[8] = {};
};
