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
// Reads a typed text whole: with WithUnit the unit at its end is taken off,
// then the rest must be one number with at most one prefix letter
// (StrToFloatSIWhole: '1k5', '1.5.3', '+7x9', '1,5' in a point locale, '1.5E',
// '1 A' in a "V" field are not); a SIFactor other than 1 makes a bare number
// count in its prefix. False for a text that is not a number start or does
// not read whole (X untouched); X is finite on True.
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
    // A refresh of the value from the state it shows (a settings or status
    // message, which may come at any moment): as SetValue, but a text the
    // operator typed and nobody committed stays in view, whether focused or
    // not, for the road that takes it (TakeShown, Return, leaving the field).
    void RefreshValue(double V);
    // Commits a typed text (the writer of Text).
    void CommitText(const QString& T);
    // Commits the current text, then True without limits, with AllowText or
    // inside them; else the limits message (when ShowMsg) and False.
    bool CheckLimits(bool ShowMsg);
    // The field shows a text the operator typed and nobody committed yet.
    bool TextTyped() const { return ShownText() != FShown; }
    // The value is what the field shows: True when nothing was typed since
    // the last commit, or when the typed text was committed now (read whole,
    // within the limits, and kept by the owner's change handler, which may
    // ask a question). Otherwise False with Refusal set to the word for the
    // operator: the value stays and the field shows it again. Every road that
    // switches or stores a field's value asks this first (no message box of
    // its own: the road tells Refusal).
    bool TakeShown(QString& Refusal);
    // The word for a text that does not read as a number of the field.
    QString NotANumberText(const QString& T) const;
    void ShowBorders();
    void SetHint();
    QString LimitsMessage() const;
    QString ValueText() const { return NumValueText(FFmt, FValue); }

    const TNumFormat& NumFormat() const { return FFmt; }
    void SetUnitStr(const QString& S);
    void SetLabelStr(const QString& S);
    QString LabelStr() const { return FLabelStr; }
    void SetWithUnit(bool B) { FFmt.WithUnit = B; Show(ValueText()); }
    void SetFixedLen(bool B) { FFmt.FixedLen = B; Show(ValueText()); }
    void SetKillZeros(bool B) { FFmt.KillZeros = B; Show(ValueText()); }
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
    // Shows S as the committed text (what TextTyped compares with).
    void Show(const QString& S);
    // The value's text as a commit shows it (a positive value of a signed
    // field with its plus sign): what a refused entry shows again.
    QString CommittedText() const;

    double FValue = 150000;
    QString FShown;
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
    // The entry read whole (ValueStr with the prefix letter; an empty entry
    // is 0); False when it does not read as a number (V untouched).
    bool EntryValue(double& V) const;
    // The entry's number: EntryValue, 0 when it does not read.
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
    // OK: True when the entry reads whole and lies within the limits (when
    // they are tested); else Message is set and the keypad stays open.
    bool OkAllowed(QString& Message);
    // A pasted text (a copied display "Label = 15 kV" too): its number and
    // prefix letter, the blank prefix for a unit standing alone ("1 V"); a
    // bare number keeps the chosen prefix. A text that does not read whole
    // becomes the entry as it is, which OK refuses.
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
    // The sign key was pressed since the value was handed over: the first
    // typed digit keeps the sign it set.
    bool FSignChosen = false;
};
