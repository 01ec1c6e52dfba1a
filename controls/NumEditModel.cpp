/*
 * Turns numbers into text with units and prefix letters, and typed text back into numbers, for an
 * edit field and a keypad entry. In TNumEditCore a typed text passes ReadNumEditText and
 * NumWithinLimits, becomes FValue, is shown and then raises OnChange; FShown keeps the committed
 * text, so a later difference counts as typing. TNumKeypadModel holds its entry in two halves,
 * digits in ValueStr and prefix letter in Idx: SplitValue fills them, the keys edit them, and
 * EntryValue joins them for OkAllowed. SetParams starts an entry and resets the first-key state
 * the digit keys depend on.
 */
#include "controls/NumEditModel.h"

#include "core/Format.h"
#include "core/MQConsts.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"

#include <cmath>

namespace {

// The tolerance is relative to a when its magnitude is above 1 and absolute otherwise, so factors
// that differ by rounding alone count as equal.
bool SameFactor(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::fabs(a) > 1 ? d <= 1e-12 * std::fabs(a) : d <= 1e-12;
}

// "%" counts as no unit here, which keeps percent entries free of prefix letters and prefix keys.
bool HasUnit(const QString& U) { return !U.isEmpty() && U != QLatin1String("%"); }

}  // namespace

QString NumValueText(const TNumFormat& F, double Value)
{
    return FormatValueUnitSI(F.UnitStr, F.NumLen, F.FracLen, Value, F.WithUnit, F.FixedLen, F.SIFactor,
                             F.KillZeros);
}

bool IsNumberStart(const QString& D)
{
    const QString t = D.trimmed();
    if (t.isEmpty())
        return false;
    const QChar c = t[0];
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') || c == QLatin1Char('-') ||
           c == QLatin1Char('.');
}

QString WithPlusSign(const QString& T)
{
    if (T.isEmpty())
        return QStringLiteral("+");
    // Stops at the last character, so a text of blanks alone still leaves a valid index. With "
    // 12" i becomes 2 and the blank at 1 turns into the sign, giving " +12" at the same length.
    int i = 0;
    while (i < T.size() - 1 && T[i] == QLatin1Char(' '))
        ++i;
    if (T[i] == QLatin1Char('+'))
        return T;
    if (i == 0)
        return QLatin1Char('+') + T;
    QString s = T;
    s[i - 1] = QLatin1Char('+');
    return s;
}

bool ReadNumEditText(const QString& T, const QString& UnitStr, bool WithUnit, double SIFactor, double& X)
{
    QString d = T.trimmed();
    if (WithUnit && !UnitStr.isEmpty() && d.endsWith(UnitStr))
        d.chop(UnitStr.size());
    if (!IsNumberStart(d))
        return false;
    double v = 0;
    // Stays null when no prefix letter was typed. With a factor whose exponent is 3, a bare 15 is
    // then multiplied to 15000, while 15k carries its own scale and is left alone.
    QChar prefix;
    if (!StrToFloatSIWhole(d, v, &prefix))
        return false;
    // A bare number counts in the fixed prefix.
    if (prefix.isNull() && WithUnit && !SameFactor(SIFactor, 1))
        if (const int e = EngExponent(SIFactor); e != 0)
            v *= QStringLiteral("1e%1").arg(e).toDouble();
    // Tested after the scaling, which can overflow to infinity, and before X is written, so a
    // refused text leaves the caller's number untouched.
    if (!std::isfinite(v))
        return false;
    X = v;
    return true;
}

// Just the pair 0 and 0 means unlimited; equal limits of 5 admit 5 alone. The zero rule comes
// before the range test, so with limits 5 to 10 an allowed 0 passes although it lies outside them.
bool NumWithinLimits(double X, double Min, double Max, bool AllowZero)
{
    if (Min == 0 && Max == 0)
        return true;
    if (AllowZero && std::fabs(X) <= 1e-20)
        return true;
    return Min <= X && X <= Max;
}

// ---- TNumEditCore ---------------------------------------------------------

void TNumEditCore::DoChange()
{
    if (OnChange && !Silent())
        OnChange();
}

QString TNumEditCore::LimitsMessage() const
{
    // Works on a copy with the unit switched on, so the limits are told with their unit even where
    // the field hides it, and FFmt stays as it is.
    TNumFormat f = FFmt;
    f.WithUnit = true;
    return Format(SNumHint, FLabelStr, NumValueText(f, FMin), NumValueText(f, FMax));
}

void TNumEditCore::ShowBorders() { MessageDlg(LimitsMessage(), mtInformation, mbOK); }

void TNumEditCore::SetHint()
{
    if (FMin != 0 || FMax != 0)
        ShowHintText(LimitsMessage());
    else
        ShowHintText(Format(QStringLiteral("'%s'"), FLabelStr));
}

void TNumEditCore::CommitText(const QString& T) { CommitTextImpl(T, true, true); }

// Sets FShown together with the visible text, which is what makes TextTyped false again. Code that
// calls ShowText directly leaves the field marked as typed in.
void TNumEditCore::Show(const QString& S)
{
    FShown = S;
    ShowText(S);
}

// The plus sign appears just in a field whose range spans zero: with limits -10 and 10 a value of
// 5 gets it, 0 does not.
QString TNumEditCore::CommittedText() const
{
    return FMin < 0 && FMax > 0 && FValue > 0 ? WithPlusSign(ValueText()) : ValueText();
}

QString TNumEditCore::NotANumberText(const QString& T) const
{
    return Format(SNumNotANumber, FLabelStr.isEmpty() ? QStringLiteral("Value") : FLabelStr, T.trimmed(),
                  ValueText().trimmed());
}

void TNumEditCore::CommitTextImpl(const QString& T, bool TestLimits, bool ShowMsg)
{
    // The operator's own text (Return, leaving the field): one that does not
    // read is told, without waiting for an answer.
    const bool typed = ShowMsg && T == ShownText() && TextTyped();
    // The typed flag has to be worked out before this point, because each Show below overwrites
    // FShown and makes the text count as committed.
    bool changed = false;
    double x = 0;
    if (!ReadNumEditText(T, FFmt.UnitStr, FFmt.WithUnit, FFmt.SIFactor, x)) {
        if (typed && !AllowText)
            MessageDlgUnasked(NotANumberText(T), mtWarning, mbOK);
        // FValue is untouched on this path. With AllowText the unreadable text stays in view
        // beside the old number; otherwise the old value's text comes back.
        Show(AllowText ? T : CommittedText());
    } else if (!TestLimits || NumWithinLimits(x, FMin, FMax, AllowZero)) {
        // Compared before FValue is overwritten. A difference of 1e-20 or less is still stored but
        // raises no OnChange.
        changed = std::fabs(x - FValue) > 1e-20;
        FValue = x;
        // A text field keeps T as typed, and a positive value in a signed field keeps the typed
        // spelling with a plus sign. Otherwise the value is formatted afresh, with a blank behind
        // it when right-justified.
        if (AllowText)
            Show(T);
        else if (FMin < 0 && FMax > 0 && FValue > 0)
            Show(WithPlusSign(T));
        else
            Show(ValueText() + (RightJustified() ? QStringLiteral(" ") : QString()));
    } else {
        // Declined: the value and its text stay as they were.
        if (ShowMsg && ShowingAndFocused())
            ShowBorders();
        Show(AllowText ? T : CommittedText());
    }
    // Runs after value and text have been updated, because the handler may read the field or put
    // another value into it.
    if (changed)
        DoChange();
    if (AutoHint)
        SetHint();
}

// The value goes through its own formatted text: CommitTextImpl reads ValueText back into FValue,
// so digits that the format drops are dropped from the stored value too. Limits are not tested and
// no message appears.
void TNumEditCore::SetValue(double V)
{
    if (AutoHint)
        SetHint();
    const bool different = std::fabs(FValue - V) > 1e-16;
    FValue = V;
    CommitTextImpl(ValueText(), false, false);
    if (different)
        DoChange();
}

void TNumEditCore::RefreshValue(double V)
{
    if (!TextTyped()) {
        SetValue(V);
        return;
    }
    // An unchanged value needs no update, and returning here leaves the typed text undisturbed.
    if (std::fabs(FValue - V) <= 1e-16)
        return;
    const QString typed = ShownText();
    SetValue(V);
    // SetValue has replaced the typed text and set FShown to the new value's text. Using ShowText
    // instead of Show puts the typing back without touching FShown, so TextTyped still reports it
    // as uncommitted unless the two texts match.
    ShowText(typed);
}

bool TNumEditCore::TakeShown(QString& Refusal)
{
    if (!TextTyped())
        return true;
    const QString t = ShownText();
    double x = 0;
    // The text is read and tested before the commit so that the reason can be handed back in
    // Refusal; CommitTextImpl itself gives no result. With AllowText nothing is refused.
    if (!AllowText) {
        if (!ReadNumEditText(t, FFmt.UnitStr, FFmt.WithUnit, FFmt.SIFactor, x))
            Refusal = NotANumberText(t);
        else if (!NumWithinLimits(x, FMin, FMax, AllowZero))
            Refusal = LimitsMessage();
        // A non-empty Refusal is the mark of a failed test, so the caller has to pass in an empty
        // string.
        if (!Refusal.isEmpty()) {
            Show(CommittedText());
            if (AutoHint)
                SetHint();
            return false;
        }
    }
    CommitTextImpl(t, true, false);
    // The change handler may have put another value back (a question
    // answered No): what was typed is not what the field holds.
    if (!AllowText && NumValueText(FFmt, x) != ValueText()) {
        // Texts are compared instead of doubles, so a difference too small for the format to show
        // still counts as taken.
        Refusal = Format(SNumNotTaken, FLabelStr.isEmpty() ? QStringLiteral("Value") : FLabelStr, t.trimmed(),
                         ValueText().trimmed());
        return false;
    }
    return true;
}

// Judges FValue after the commit, not the text: when the commit declines a text, the previous
// value is the one tested here.
bool TNumEditCore::CheckLimits(bool ShowMsg)
{
    // The commit stays quiet: the one message is the one below.
    CommitTextImpl(ShownText(), true, false);
    if ((FMin == 0 && FMax == 0) || AllowText || (FMin <= FValue && FValue <= FMax))
        return true;
    if (ShowMsg)
        ShowBorders();
    return false;
}

void TNumEditCore::SetUnitStr(const QString& S)
{
    FFmt.UnitStr = S;
    // An empty unit also switches the unit display off. The value itself is not converted, and
    // Show replaces any uncommitted typing.
    FFmt.WithUnit = !S.isEmpty();
    Show(ValueText());
}

void TNumEditCore::SetLabelStr(const QString& S)
{
    FLabelStr = S;
    Show(ValueText());
    SetHint();
}

void TNumEditCore::SetSIFactor(double F)
{
    // A factor of practically zero is ignored and the previous one stays in force.
    if (std::fabs(F) <= 1e-12)
        return;
    const bool changed = !SameFactor(F, FFmt.SIFactor);
    FFmt.SIFactor = F;
    if (changed)
        Show(ValueText());
}

// ---- TNumKeypadModel ------------------------------------------------------

TNumKeypadModel::TNumKeypadModel()
{
    // The unit of one blank is not empty, so HasUnit holds and the default entry is split into
    // digits and prefix letter.
    SetParams(InitValue, QStringLiteral(" "), false, QString(), 7, 1, false, 1, false);
}

// Index i stands for the exponent 3 * i - 12, so 5 gives 3 and "k". The blank at index 4 is a real
// choice, no scaling, and differs from the null character returned for an index out of range.
QChar TNumKeypadModel::PrefixLetter(int Index)
{
    static const char16_t letters[8] = {u'p', u'n', u'\u00b5', u'm', u' ', u'k', u'M', u'G'};
    return Index >= 0 && Index < 8 ? QChar(letters[Index]) : QChar();
}

int TNumKeypadModel::SelectedPrefixKey() const
{
    for (int i = 0; i < 8; ++i)
        if (!Idx.isNull() && PrefixLetter(i) == Idx)
            return i;
    return -1;
}

bool TNumKeypadModel::SelectPrefix(QChar Ch)
{
    for (int i = 0; i < 8; ++i)
        if (PrefixLetter(i) == Ch) {
            Idx = Ch;
            return true;
        }
    if (Ch == QLatin1Char('u')) {  // the typed form of micro
        Idx = PrefixLetter(2);
        return true;
    }
    // A failed search clears Idx, so the previous choice is lost as well; callers that want no
    // scaling then select the blank themselves.
    Idx = QChar();
    return false;
}

// No keys are offered without a real unit, with a fixed length or with a factor other than 1.
// Otherwise the exponents of the limits span the offered range.
void TNumKeypadModel::UpdatePrefixKeys()
{
    for (bool& b : FPrefixVisible)
        b = false;
    if (!HasUnit(Fmt.UnitStr) || Fmt.FixedLen || !SameFactor(Fmt.SIFactor, 1))
        return;
    int lo = EngExponent(FMin), hi = EngExponent(FMax);
    // When both limits have exponent 0 they say nothing about the scale, so the range is widened
    // to take in the initial value.
    if (lo == 0 && hi == 0 && InitValue != 0) {
        const int e = EngExponent(InitValue);
        lo = std::min(lo, e);
        hi = std::max(hi, e);
    }
    // Brings crossed exponents into order. For example, lo 0 and hi -3 become -12 to -3, lo 6 and
    // hi 3 become 0 to 3, and lo 3 and hi 0 are swapped.
    if (lo > hi) {
        if (hi < 0)
            lo = -12;
        else if (hi > 0)
            lo = 0;
        if (lo > hi)
            std::swap(lo, hi);
    }
    static const int exps[8] = {-12, -9, -6, -3, 0, 3, 6, 9};
    for (int i = lo; i <= hi; ++i)
        for (int k = 0; k < 8; ++k)
            if (exps[k] == i)
                FPrefixVisible[k] = true;
    // A range that spans zero also holds small values, so the blank prefix is offered although the
    // loop began above it.
    if (FMin < 0 && FMax > 0 && lo > 0)
        FPrefixVisible[4] = true;
}

// Formats the value and divides the text: "15.4M" gives ValueStr "15.4" and Idx "M". KeepCopy
// leaves the Undo text alone, which lets ShowKey tidy the entry while Undo still returns to the
// value handed over.
void TNumKeypadModel::SplitValue(double AValue, bool KeepCopy)
{
    QString s;
    if (!HasUnit(Fmt.UnitStr) || Fmt.FixedLen) {
        if (!Fmt.UnitStr.isEmpty())
            s = FloatToStrMode(Fmt.NumLen, Fmt.FracLen, 2, AValue, Fmt.SIFactor, Fmt.KillZeros);
        else
            s = FormatValueUnit(QString(), Fmt.NumLen, Fmt.FracLen, AValue, Fmt.WithUnit, Fmt.FixedLen,
                                Fmt.KillZeros);
        if (!KeepCopy)
            CopySave = s;
        SelectPrefix(QLatin1Char(' '));
        ValueStr = s;
        return;
    }
    s = FloatToStrMode(Fmt.NumLen, Fmt.FracLen, 3, AValue, Fmt.SIFactor, Fmt.KillZeros);
    if (FMin < 0 && FMax > 0 && AValue > 0)
        s = WithPlusSign(s);
    if (s.isEmpty()) {
        SelectPrefix(QLatin1Char(' '));
        ValueStr.clear();
    } else if (SelectPrefix(s.back())) {
        ValueStr = s.left(s.size() - 1);
    } else {
        ValueStr = s;
    }
    // The copy keeps the prefix letter at its end, because SetValueStr splits it off again on
    // Undo.
    if (!KeepCopy)
        CopySave = s;
    while (ValueStr.endsWith(QLatin1Char(' ')))
        ValueStr.chop(1);
}

void TNumKeypadModel::SetParams(double AValue, const QString& AUnit, bool AWithUnit, const QString& ALabel,
                                int NumLen, int FracLen, bool FixedLen, double SIFactor, bool KillZeros)
{
    IsFirstKey = true;
    FSignChosen = false;
    CopySave.clear();
    InitValue = AValue;
    // The values are matched to TNumFormat by position, so their order must follow its fields.
    // InitValue and Fmt must both be set before UpdatePrefixKeys reads them.
    Fmt = {AUnit, NumLen, FracLen, AWithUnit, FixedLen, SIFactor, KillZeros};
    LabelStr = ALabel;
    UpdatePrefixKeys();
    SplitValue(AValue, false);
    UpdatePrefixKeys();
}

// With "U = 15 kV" the "=" is at index 2, so the selection starts at 4, on the first digit.
int TNumKeypadModel::SelStart() const
{
    const int p = DisplayText().indexOf(QLatin1Char('='));
    return p < 0 ? 1 : p + 2;
}

QString TNumKeypadModel::DisplayText() const
{
    if (AllowEmpty && ValueStr.isEmpty())
        return QString();
    const QString pfx = Idx.isNull() ? QString() : QString(Idx).trimmed();
    if (LabelStr.isEmpty())
        return ValueStr + QLatin1Char(' ') + pfx + Fmt.UnitStr + QLatin1Char(' ');
    if (!Idx.isNull()) {
        QString v = ValueStr;
        const QString t = v.trimmed();
        const int p = int(t.indexOf(QLatin1Char(' ')));
        if (p > 0 && p + 1 < v.size() && (v[p + 1] == QLatin1Char('f') || v[p + 1] == QLatin1Char('F')))
            v = v.left(p);
        return LabelStr + QStringLiteral(" = ") + v + QLatin1Char(' ') + pfx + Fmt.UnitStr + QLatin1Char(' ');
    }
    return LabelStr + QStringLiteral(" = ") + ValueStr + Fmt.UnitStr + QLatin1Char(' ');
}

bool TNumKeypadModel::EntryValue(double& V) const
{
    if (ValueStr.isEmpty()) {
        V = 0;
        return true;
    }
    QString t = ValueStr;
    // Joins the halves for the reader: "15.4" and "M" become "15.4 M". A blank Idx adds just
    // blanks.
    if (!Idx.isNull())
        t += QLatin1Char(' ') + QString(Idx);
    return StrToFloatSIWhole(t, V);
}

double TNumKeypadModel::GetValue() const
{
    double v = 0;
    return EntryValue(v) ? v : 0;
}

QString TNumKeypadModel::GetValueStr(bool WithUnit) const
{
    if (AllowEmpty && ValueStr.isEmpty())
        return QString();
    // A text that is no number gives 0 (OK never closes on one).
    return FormatValueUnitSI(Fmt.UnitStr, Fmt.NumLen, Fmt.FracLen, GetValue(), WithUnit, Fmt.FixedLen,
                             Fmt.SIFactor, Fmt.KillZeros);
}

// Keeps the digits as typed, where GetValueStr formats the number afresh; OkAllowed can therefore
// quote an entry that does not read.
QString TNumKeypadModel::GetValueText() const
{
    if (!ValueStr.isEmpty() && !Fmt.UnitStr.isEmpty())
        return ValueStr + QLatin1Char(' ') + (Idx.isNull() ? QString() : QString(Idx)) + Fmt.UnitStr;
    return ValueStr;
}

void TNumKeypadModel::SetValueStr(const QString& s)
{
    if (s.isEmpty()) {
        ClearKey();
        return;
    }
    if (Fmt.WithUnit && HasUnit(Fmt.UnitStr) && !Fmt.FixedLen) {
        // The text has to end in a prefix letter or a blank, as "15 k" does, because its last
        // character is cut off whatever SelectPrefix answers.
        SelectPrefix(s.back());
        ValueStr = s.left(s.size() - 1);
        while (ValueStr.endsWith(QLatin1Char(' ')))
            ValueStr.chop(1);
    } else {
        ValueStr = s;
    }
}

void TNumKeypadModel::DigitKey(const QString& Caption)
{
    // The first digit replaces the entry and keeps its sign, also where the
    // number was padded with blanks ("    -0" after "+/-").
    if (IsFirstKey && AutoClear)
        ValueStr = ValueStr.trimmed().startsWith(QLatin1Char('-')) ? QStringLiteral("-") : QString();
    IsFirstKey = false;
    FSignChosen = false;
    // Drops a lone zero so that 0 followed by 5 gives "5". A separator typed after it finds the
    // entry empty and gets its zero back below.
    if (ValueStr == QLatin1String("0"))
        ValueStr.clear();
    const QString sep = QString(FormatSettings().DecimalSeparator);
    if (Caption == sep && ValueStr.contains(sep))
        return;
    if (Caption == sep && ValueStr.trimmed().isEmpty()) {
        ValueStr = QStringLiteral("0.");
        return;
    }
    while (ValueStr.endsWith(QLatin1Char(' ')))
        ValueStr.chop(1);
    ValueStr += Caption;
}

// Unlike DigitKey, this drops the minus of a value handed over: with "-5" a typed 7 gives "7", and
// "-7" just when SignKey was pressed first.
void TNumKeypadModel::HardwareDigit(const QString& Caption)
{
    // The first key empties the entry; a sign set with "+/-" stays.
    if (IsFirstKey && AutoClear)
        ValueStr = FSignChosen && ValueStr.trimmed().startsWith(QLatin1Char('-')) ? QStringLiteral("-") : QString();
    IsFirstKey = false;
    DigitKey(Caption);
}

void TNumKeypadModel::PrefixKey(int Index, bool Click)
{
    // After a click the next digit is appended to the entry; without one it still replaces it.
    if (Click)
        IsFirstKey = false;
    SelectPrefix(PrefixLetter(Index));
}

namespace {
// Any character other than "-" turns into "-", so a blank placed by SignKey becomes a minus at the
// first press and a plus at the next.
void ToggleSignAt(QString& s, int i)
{
    s[i] = s[i] == QLatin1Char('-') ? QLatin1Char('+') : QLatin1Char('-');
}
}  // namespace

void TNumKeypadModel::SignKey()
{
    if (ValueStr.isEmpty())
        return;
    // Remembers a sign pressed before the first digit, for HardwareDigit to keep.
    FSignChosen = IsFirstKey;
    const int e = int(ValueStr.indexOf(QLatin1Char('E')));
    if (e < 0) {
        int i = 0;
        while (i < ValueStr.size() - 1 && ValueStr[i] == QLatin1Char(' '))
            ++i;
        if (ValueStr[i] != QLatin1Char('-') && ValueStr[i] != QLatin1Char('+')) {
            // The insertion moves the number one place right, so i now points at the blank before
            // it: "12" becomes " 12" and then "-12".
            ValueStr.insert(0, QLatin1Char(' '));
            // The blank now stands in front of the number.
        }
        ToggleSignAt(ValueStr, i);
        return;
    }
    // With an exponent the key changes the exponent's sign, not the number's: "1E5" becomes "1E 5"
    // and then "1E-5".
    if (e + 1 >= ValueStr.size() ||
        (ValueStr[e + 1] != QLatin1Char('-') && ValueStr[e + 1] != QLatin1Char('+')))
        ValueStr.insert(e + 1, QLatin1Char(' '));
    ToggleSignAt(ValueStr, e + 1);
}

void TNumKeypadModel::ExpKey()
{
    if (!ValueStr.contains(QLatin1Char('E'))) {
        if (ValueStr.isEmpty())
            ValueStr = QStringLiteral("0E");
        else {
            while (ValueStr.endsWith(QLatin1Char(' ')))
                ValueStr.chop(1);
            ValueStr += QLatin1Char('E');
        }
    }
    // Ends the first-key state, so the next digit extends the exponent instead of replacing the
    // entry.
    IsFirstKey = false;
}

void TNumKeypadModel::BackspaceKey()
{
    IsFirstKey = false;
    ValueStr = ValueStr.trimmed();
    if (!ValueStr.isEmpty())
        ValueStr.chop(1);
    // Deleting the last character leaves "0", which DigitKey drops again at the next digit.
    if (ValueStr.isEmpty())
        ValueStr = QStringLiteral("0");
}

void TNumKeypadModel::ShowKey()
{
    // An entry that does not read stays as it is, for the operator to mend.
    if (double v = 0; EntryValue(v))
        SplitValue(v, true);
}

QString TNumKeypadModel::LimitText(double V) const
{
    return FormatValueUnitSI(Fmt.UnitStr, Fmt.NumLen, Fmt.FracLen, V, Fmt.WithUnit, Fmt.FixedLen, Fmt.SIFactor,
                             Fmt.KillZeros);
}

bool TNumKeypadModel::OkAllowed(QString& Message)
{
    // Set even when the entry is refused, so the next digit starts a new entry if AutoClear is on.
    IsFirstKey = true;
    double v = 0;
    if (!EntryValue(v)) {
        Message = Format(SNumNotANumber, LabelStr.isEmpty() ? QStringLiteral("Value") : LabelStr,
                         GetValueText().simplified(), LimitText(InitValue).trimmed());
        return false;
    }
    // Any equal pair of limits switches the test off here, whereas NumWithinLimits does so just
    // for 0 and 0. An empty entry is tested as 0.
    if (CheckLimits && FMin != FMax && (v < FMin || v > FMax) && !(AllowZero && std::fabs(v) <= 1e-20)) {
        Message = Format(SNumValErr, LimitText(FMin), LimitText(FMax));
        return false;
    }
    return true;
}

QString TNumKeypadModel::HelpText() const
{
    if (!Hint.trimmed().isEmpty())
        return Hint;
    if (FMin == FMax)
        return QString();
    if (!LabelStr.isEmpty())
        return Format(SNumValLblBtw, LabelStr, LimitText(FMin), LimitText(FMax));
    return Format(SNumValBetween, LimitText(FMin), LimitText(FMax));
}

// With unit "V", "U = 15 kV" is cut to "15 kV", then to "15 k", and ends as ValueStr "15" and Idx
// "k".
void TNumKeypadModel::Paste(const QString& Clip)
{
    QString t = Clip;
    const int eq = int(t.indexOf(QLatin1Char('=')));
    if (eq >= 0)
        t = t.mid(eq + 1);
    t = t.trimmed();
    if (t.isEmpty())
        return;
    // The unit at the end is the keypad's; what is left must read whole.
    QString n = t;
    const bool unitGiven = !Fmt.UnitStr.trimmed().isEmpty() && n.endsWith(Fmt.UnitStr.trimmed());
    if (unitGiven)
        n = n.chopped(Fmt.UnitStr.trimmed().size()).trimmed();
    double v = 0;
    QChar prefix;
    if (!StrToFloatSIWhole(n, v, &prefix)) {
        ValueStr = t;  // OK refuses it with a word
        return;
    }
    if (!prefix.isNull())
        n = n.chopped(1).trimmed();
    if (!HasUnit(Fmt.UnitStr)) {
        // Without prefix keys a prefix letter counts at once.
        ValueStr = prefix.isNull() ? n : FloatToStr(v);
        return;
    }
    if (!prefix.isNull() && SelectPrefix(prefix))
        ValueStr = n;
    else if (!prefix.isNull()) {
        // A prefix without its key (femto, tera): the number in the unit itself.
        ValueStr = FloatToStr(v);
        // The failed SelectPrefix has cleared Idx; the blank is chosen because v already includes
        // the scale.
        SelectPrefix(QLatin1Char(' '));
    } else {
        ValueStr = n;
        // A unit standing alone is taken as written; a bare number keeps the
        // chosen prefix.
        if (unitGiven)
            SelectPrefix(QLatin1Char(' '));
    }
}
