// The registration of the generic library, and its built-ins for numbers,
// texts, time and waiting and the parsing of texts.
#include "sequences/SeqProcs.h"

#include "core/DateTimeText.h"
#include "core/Format.h"
#include "core/StrTools.h"
#include "platform/Beeper.h"
#include "platform/Clock.h"
#include "platform/FormatSettings.h"
#include "platform/WallClock.h"
#include "platform/Win1252.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/SeqParser.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <any>
#include <cmath>
#include <limits>

// ---- Registration ------------------------------------------------------------------

void RegisterSeqProcs(TSeqParser& P)
{
    TSeqLibraryHooks& hooks = SeqLibraryHooks();
    // Hooks are filled in just where none is set, so one installed before the registration stays.
    // The default for math errors does nothing, and the default for I/O results hands the code
    // back unchanged.
    if (!hooks.MathError)
        hooks.MathError = [](TSeqInterpreter&, const QByteArray&) {};
    if (!hooks.IOResult)
        hooks.IOResult = [](TSeqInterpreter&, int Code, const QByteArray&) { return Code; };

    // The order and the names below are part of the code-file format.
    P.CreateIntConst("Com1", 1);
    P.CreateIntConst("Com2", 2);
    P.CreateIntConst("Com3", 3);
    P.CreateIntConst("Com4", 4);
    P.CreateStrConst("Esc", "Esc");
    // F1 to F10 are text constants whose value is their own name.
    for (int k = 1; k <= 10; ++k) {
        const QByteArray key = "F" + QByteArray::number(k);
        P.CreateStrConst(key, key);
    }
    P.CreateBoolConst("TRUE", true);
    P.CreateBoolConst("FALSE", false);

    using namespace SeqProcs;
    // The letters give the arguments from left to right. The built-in pops them in reverse: for
    // "RII" first the decimals, then the width, then the value. A change to the letters must be
    // matched by the pops in the function.
    P.CreatFuncReturnObj("AddDouble", "RII", AddDouble, vtString);
    P.CreatFuncReturnObj("AddInt", "II", AddInt, vtString);
    P.CreatFuncReturnObj("UpStr", "S", UpStr, vtString);
    // Qualified because there is also a global Round, which the using directive would make
    // ambiguous. The same goes for Trunc.
    P.CreatFuncReturnObj("Round", "R", SeqProcs::Round, vtInteger);
    P.CreatCallFuncObj("Sound", "II", Sound);
    P.CreatCallFuncObj("Wait", "I", Wait);
    P.CreatFuncReturnObj("SeqTime", "-", SeqTime, vtDouble);
    P.CreatFuncReturnObj("AddTime", "-", AddTime, vtString);
    P.CreatFuncReturnObj("AddDate", "-", AddDate, vtString);
    P.CreatFuncReturnObj("CHR", "I", Chr, vtString);
    P.CreatFuncReturnObj("SQR", "R", Sqr, vtDouble);
    P.CreatFuncReturnObj("SQRT", "R", Sqrt, vtDouble);
    P.CreatFuncReturnObj("EXP", "R", Exp, vtDouble);
    P.CreatFuncReturnObj("LN", "R", Ln, vtDouble);
    P.CreatFuncReturnObj("SIN", "R", Sin, vtDouble);
    P.CreatFuncReturnObj("COS", "R", Cos, vtDouble);
    P.CreatFuncReturnObj("ARCTAN", "R", ArcTan, vtDouble);
    // There is no integer form: ABS, MIN and MAX take REAL parameters and return a REAL.
    P.CreatFuncReturnObj("ABS", "R", Abs, vtDouble);
    P.CreatFuncReturnObj("INT", "R", Int, vtDouble);
    P.CreatFuncReturnObj("ODD", "I", Odd, vtBoolean);
    P.CreatFuncReturnObj("TRUNC", "R", SeqProcs::Trunc, vtInteger);
    P.CreatFuncReturnObj("MIN", "RR", Min, vtDouble);
    P.CreatFuncReturnObj("MAX", "RR", Max, vtDouble);
    P.CreatCallFuncObj("Halt", "-", Halt);
    // Small letters pass variables, so the function pops references it can write to and not
    // values.
    P.CreatFuncReturnObj("ParseDouble", "sr", ParseDouble, vtBoolean);
    P.CreatFuncReturnObj("ParseInt", "si", ParseInt, vtBoolean);
    P.CreatFuncReturnObj("ParseStr", "ss", ParseStr, vtBoolean);
    P.CreatFuncReturnObj("ParseChar", "ss", ParseChar, vtBoolean);
    // The capital S at the end makes the delimiter a value, so it is popped first and may be a
    // constant.
    P.CreatFuncReturnObj("ParseUntilChar", "ssS", ParseUntilChar, vtBoolean);
    P.CreatFuncReturnObj("StrCopy", "SII", StrCopy, vtString);
    P.CreatFuncReturnObj("length", "S", Length, vtInteger);

    P.CreateIntConst("Input", 0);
    P.CreateIntConst("Output", 1);
    P.CreatFuncReturnObj("FileExist", "S", FileExist, vtBoolean);
    P.CreatFuncReturnObj("DriveReady", "I", DriveReady, vtBoolean);
    P.CreatCallFuncObj("ErrorWindow", "S", ErrorWindow);
    P.CreatCallFuncObj("Open", "tSI", Open);
    P.CreatCallFuncObj("Append", "tS", Append);
    P.CreatCallFuncObj("Close", "t", Close);
    P.CreatCallFuncObj("Write", "tS", Write);
    P.CreatCallFuncObj("Writeln", "tS", Writeln);
    P.CreatCallFuncObj("Readln", "ts", Readln);
    P.CreatFuncReturnObj("eof", "t", Eof, vtBoolean);
    P.CreatFuncReturnObj("PrinterOk", "-", PrinterOk, vtBoolean);
    P.CreatFuncReturnObj("ExtractFilePath", "S", ExtractFilePath, vtString);
    P.CreatFuncReturnObj("ExtractFileName", "S", ExtractFileName, vtString);
    P.CreatFuncReturnObj("GetFileName", "SS", GetFileName, vtString);

    P.CreatFuncReturnObj("NewDialog", "IIIIS", NewDialog, vtInteger);
    P.CreatCallFuncObj("NewStrFld", "ISIIIISS", NewStrFld);
    P.CreatCallFuncObj("NewEditBox", "ISIIIISS", NewEditBox);
    P.CreatCallFuncObj("NewRadioButton", "ISIIIISS", NewRadioButton);
    P.CreatCallFuncObj("NewComboBox", "ISIIIISS", NewComboBox);
    P.CreatCallFuncObj("NewGroupBox", "ISIIIISS", NewGroupBox);
    P.CreatCallFuncObj("NewPanel", "ISIIIISS", NewPanel);
    P.CreatCallFuncObj("SetStr", "ISS", SetStr);
    P.CreatFuncReturnObj("GetStr", "IS", GetStr, vtString);
    P.CreatCallFuncObj("SetInt", "ISI", SetInt);
    P.CreatFuncReturnObj("GetInt", "IS", GetInt, vtInteger);
    P.CreatCallFuncObj("SetFloat", "ISRII", SetFloat);
    P.CreatFuncReturnObj("GetFloat", "IS", GetFloat, vtDouble);
    P.CreatFuncReturnObj("ExecDialog", "I", ExecDialog, vtBoolean);
    // Nine letters, the longest list here. A list longer than MaxParameters would raise error 24
    // and leave the name unregistered.
    P.CreatCallFuncObj("RS232Open", "IIIIISSSI", RS232Open);
    P.CreatCallFuncObj("IEEEOpen", "IISI", IEEEOpen);
    P.CreatCallFuncObj("PortSend", "IS", PortSend);
    P.CreatFuncReturnObj("PortReceive", "I", PortReceive, vtString);
}

// ---- Shared helpers ----------------------------------------------------------------

QByteArray SeqFormatFixed(double Value, int32_t Width, int32_t Decimals)
{
    // Width and decimals come from the sequence, so the pattern is built at run time: 8 and 2 give
    // "%8.2f".
    const QString fmt = QLatin1Char('%') + QString::number(Width) + QLatin1Char('.') + QString::number(Decimals) +
                        QLatin1Char('f');
    return Win1252Encode(Format(fmt, Value));
}

int SeqIOResult(TSeqInterpreter& I, int Code, const QByteArray& BuiltinName)
{
    const TSeqIOResultHook& hook = SeqLibraryHooks().IOResult;
    // Without a hook the code passes through unchanged, so a call before RegisterSeqProcs works as
    // well.
    return hook ? hook(I, Code, BuiltinName) : Code;
}

int32_t SeqClampInt(int64_t Value)
{
    // Limits instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would give
    // -1294967296.
    return int32_t(std::clamp<int64_t>(Value, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

namespace {

// SQRT or LN outside its domain: the hook, then NaN.
void SeqMathError(TSeqInterpreter& I, const QByteArray& FunctionName)
{
    const TSeqMathErrorHook& hook = SeqLibraryHooks().MathError;
    if (hook)
        hook(I, FunctionName);
    // The function has promised one value, so it must push one even after an error, or later pops
    // would take the wrong operands. NaN then carries through the arithmetic that follows.
    I.DoubleToStack(std::numeric_limits<double>::quiet_NaN());
}

// The toolkit's date-time value: days since 30 Dec 1899, time as fraction.
double SeqDateTimeValue(const QDateTime& T)
{
    static const QDate zero(1899, 12, 30);
    // Noon on 1 January 1900 gives 2.5: two days after the zero date plus 43200000 / 86400000.
    return double(zero.daysTo(T.date())) + T.time().msecsSinceStartOfDay() / 86400000.0;
}

QByteArray SeqNowText(const QString& Pattern)
{
    const TFormatSettings& fs = FormatSettings();
    return Win1252Encode(FormatDateTimeWith(Pattern, SeqDateTimeValue(Now()), fs));
}

// What a wait in process keeps between its ticks.
struct TSeqWaitState {
    uint32_t Start = 0;  // tick count of the first call
    int64_t Ms = 0;      // the time to wait
};

bool SeqIsDigit(char C) { return C >= '0' && C <= '9'; }
bool SeqIsSign(char C) { return C == '+' || C == '-'; }

// Takes the leading blanks and then the run of characters that Accept lets
// pass off the text variable; the run (empty when there is none).
template <typename TAccept>
QByteArray SeqTakeRun(const TStrStackVar& Text, TAccept Accept)
{
    // Works on a copy that is written back once. With digits accepted, "  12 abc" returns "12" and
    // leaves " abc" in the variable.
    QByteArray s = Text.Get();
    DelLeadingSpacesA(s);
    qsizetype n = 0;
    while (n < s.size() && Accept(s[n]))
        ++n;
    const QByteArray run = s.left(n);
    s.remove(0, n);
    // Done before the caller looks at the run, so the text is shortened even when the run turns
    // out not to be a number. Leading blanks go even when the run is empty.
    Text.Set(s);
    return run;
}

}  // namespace

// ---- Numbers, texts, time ----------------------------------------------------------

namespace SeqProcs {

void AddDouble(TSeqInterpreter& I)
{
    const int32_t decimals = I.IntFromStack();
    const int32_t width = I.IntFromStack();
    const double value = I.DoubleFromStack();
    I.StrToStack(SeqFormatFixed(value, width, decimals));
}

void AddInt(TSeqInterpreter& I)
{
    // Only 255 characters are kept: a wider field than the number plus 255
    // gives blanks only, whatever its width.
    const int32_t width = std::min<int32_t>(I.IntFromStack(), 255 + 11);
    const int32_t value = I.IntFromStack();
    // A negative width counts as 0. The number is never cut: width 6 turns 42 into four blanks and
    // "42", while width 3 leaves 12345 whole. The 11 above is the length of -2147483648.
    I.StrToStack(QByteArray::number(value).rightJustified(std::max(width, 0), ' '));
}

void UpStr(TSeqInterpreter& I) { I.StrToStack(UpperCaseExA(I.StrFromStack())); }

void Round(TSeqInterpreter& I) { I.IntToStack(SeqClampInt(::Round(I.DoubleFromStack()))); }

void Sound(TSeqInterpreter& I)
{
    const int32_t duration = I.IntFromStack();
    const int32_t frequency = I.IntFromStack();
    // Negative arguments become 0 before the cast, which would otherwise turn -1 into 4294967295.
    Beeper().Beep(uint32_t(std::max(frequency, 0)), uint32_t(std::max(duration, 0)));
}

void Wait(TSeqInterpreter& I)
{
    // Runs in several calls. The first, with ProcState 0, pops the seconds and notes the start;
    // later ones find ProcState 1, leave the stack alone and check the time. Popping again in a
    // later call would take values that belong to someone else.
    if (I.ProcState == 0) {
        const int32_t seconds = I.IntFromStack();
        // Multiplied in 64 bits, because more than 2147483 seconds would overflow 32 bits as
        // milliseconds.
        I.ProcObjects = TSeqWaitState{TickCount(), int64_t(seconds) * 1000};
        I.ProcState = 1;
        return;
    }
    // The pointer form of any_cast gives null instead of throwing when something else is stored;
    // the remaining time is then 0 and the wait ends.
    const TSeqWaitState* w = std::any_cast<TSeqWaitState>(&I.ProcObjects);
    // Signed, so a late call gives a negative rest and not a huge one. For Wait(5), 1200 ms after
    // the start, the message shows 3.8.
    const double remaining = w ? double(w->Ms - int64_t(TicksSince(w->Start))) / 1000.0 : 0.0;
    I.SeqMessage(Format(QStringLiteral("Wait(%.1f)"), remaining));
    // Also ends the wait when the sequence is no longer running. A wait of zero or negative
    // seconds ends at the second call.
    if (remaining <= 0 || !I.IsRunning()) {
        I.ProcObjects.reset();
        // Back to 0, so that the next Wait pops its own argument and starts afresh.
        I.ProcState = 0;
        I.SeqMessage(QString());
    }
}

void SeqTime(TSeqInterpreter& I) { I.DoubleToStack(TicksSince(I.StartTime()) / 1000.0); }

void AddTime(TSeqInterpreter& I) { I.StrToStack(SeqNowText(FormatSettings().LongTimeFormat)); }

void AddDate(TSeqInterpreter& I) { I.StrToStack(SeqNowText(FormatSettings().ShortDateFormat)); }

void Chr(TSeqInterpreter& I)
{
    // The code is a UTF-16 unit, written in the 8-bit code page ("?" when
    // the code page has no such character).
    uint8_t b = 0;
    // The cast keeps the low 16 bits, so 65601 gives the same character as 65, "A".
    UnicodeToWin1252(char16_t(uint16_t(I.IntFromStack())), b);
    I.StrToStack(QByteArray(1, char(b)));
}

void Sqr(TSeqInterpreter& I)
{
    const double x = I.DoubleFromStack();
    I.DoubleToStack(x * x);
}

void Sqrt(TSeqInterpreter& I)
{
    const double x = I.DoubleFromStack();
    // NaN fails this comparison too and takes the error path.
    if (x >= 0)
        I.DoubleToStack(std::sqrt(x));
    else
        SeqMathError(I, "SQRT");
}

void Exp(TSeqInterpreter& I) { I.DoubleToStack(std::exp(I.DoubleFromStack())); }

void Ln(TSeqInterpreter& I)
{
    const double x = I.DoubleFromStack();
    // Zero counts as an error here, unlike in SQRT, because its logarithm is minus infinity.
    if (x > 0)
        I.DoubleToStack(std::log(x));
    else
        SeqMathError(I, "LN");
}

void Sin(TSeqInterpreter& I) { I.DoubleToStack(std::sin(I.DoubleFromStack())); }
void Cos(TSeqInterpreter& I) { I.DoubleToStack(std::cos(I.DoubleFromStack())); }
void ArcTan(TSeqInterpreter& I) { I.DoubleToStack(std::atan(I.DoubleFromStack())); }
void Abs(TSeqInterpreter& I) { I.DoubleToStack(std::fabs(I.DoubleFromStack())); }
// Cuts towards zero and stays a REAL: -2.7 gives -2.0. Large values are kept, whereas TRUNC
// returns an INTEGER and is limited to 32 bits.
void Int(TSeqInterpreter& I) { I.DoubleToStack(std::trunc(I.DoubleFromStack())); }
// Testing the lowest bit works for negative numbers as well; -3 % 2 would be -1 and not 1.
void Odd(TSeqInterpreter& I) { I.BoolToStack((I.IntFromStack() & 1) != 0); }
void Trunc(TSeqInterpreter& I) { I.IntToStack(SeqClampInt(::Trunc(I.DoubleFromStack()))); }

void Min(TSeqInterpreter& I)
{
    const double b = I.DoubleFromStack();
    const double a = I.DoubleFromStack();
    // A comparison with NaN is false, so b is the result then: MIN(NaN, 5) is 5 and MIN(5, NaN) is
    // NaN. MAX behaves the same way.
    I.DoubleToStack(a < b ? a : b);
}

void Max(TSeqInterpreter& I)
{
    const double b = I.DoubleFromStack();
    const double a = I.DoubleFromStack();
    I.DoubleToStack(a > b ? a : b);
}

void Halt(TSeqInterpreter& I) { I.SetState(ssHalted); }

// ---- Parsing -------------------------------------------------------------------------
// The text argument is a STRING variable that the built-in shortens.

void ParseDouble(TSeqInterpreter& I)
{
    const TDoubleStackVar value = I.PDoubleStackVar();
    const TStrStackVar text = I.PStrStackVar();
    bool point = false;
    bool exponent = false;
    const QByteArray run = SeqTakeRun(text, [&](char c) {
        // Signs are accepted at any place so that exponents such as 1E-3 stay whole. The price is
        // that "1-2" is taken as one run, which then has to pass the conversion.
        if (SeqIsDigit(c) || SeqIsSign(c))
            return true;
        // The assignment notes the point and accepts it in one step. A second point ends the run:
        // "1.2.3" gives "1.2" and leaves ".3".
        if (c == '.' && !point)
            return point = true;
        if ((c == 'E' || c == 'e') && !exponent)
            return exponent = true;
        return false;
    });
    double v = 0;
    // The check for a finite value keeps an overflowing number from counting as a success.
    const bool ok = !run.isEmpty() && TryStrToFloat(QString::fromLatin1(run), v) && std::isfinite(v);
    // On failure the variable keeps its old value; the result on the stack tells the sequence
    // whether it was set.
    if (ok)
        value.Set(v);
    I.BoolToStack(ok);
}

void ParseInt(TSeqInterpreter& I)
{
    const TIntStackVar value = I.PIntStackVar();
    const TStrStackVar text = I.PStrStackVar();
    // A point ends the run, so "12.5" gives 12 and leaves ".5" in the text.
    const QByteArray run = SeqTakeRun(text, [](char c) { return SeqIsDigit(c) || SeqIsSign(c); });
    int v = 0;
    const bool ok = !run.isEmpty() && TryStrToInt(QString::fromLatin1(run), v);
    if (ok)
        value.Set(v);
    I.BoolToStack(ok);
}

void ParseStr(TSeqInterpreter& I)
{
    const TStrStackVar word = I.PStrStackVar();
    const TStrStackVar text = I.PStrStackVar();
    const QByteArray w = SeqTakeRun(text, [](char c) { return c != ' '; });
    // Set even when no word was found, so it is then empty, unlike the number variables above. It
    // comes after the text has been written back: if one variable is passed for both, it ends up
    // with the word.
    word.Set(w);
    I.BoolToStack(!w.isEmpty());
}

void ParseChar(TSeqInterpreter& I)
{
    const TStrStackVar ch = I.PStrStackVar();
    const TStrStackVar text = I.PStrStackVar();
    QByteArray s = text.Get();
    // An empty text leaves both variables untouched. A text of blanks only also gives FALSE, but
    // is emptied below.
    if (s.isEmpty()) {
        I.BoolToStack(false);
        return;
    }
    DelLeadingSpacesA(s);
    // Blanks only: nothing to take; the character keeps its value.
    if (!s.isEmpty())
        ch.Set(s.left(1));
    // Must be noted before the removal, which empties a text of one character.
    const bool ok = !s.isEmpty();
    s.remove(0, 1);
    text.Set(s);
    I.BoolToStack(ok);
}

void ParseUntilChar(TSeqInterpreter& I)
{
    const QByteArray delimiter = I.StrFromStack();
    const TStrStackVar part = I.PStrStackVar();
    const TStrStackVar text = I.PStrStackVar();
    QByteArray s = text.Get();
    // An empty delimiter counts as not found; indexOf would report it at 0.
    const qsizetype at = delimiter.isEmpty() ? -1 : s.indexOf(delimiter);
    if (at < 0) {
        // Without a match the part is emptied and the text stays whole, so the sequence can try
        // another delimiter.
        part.Set(QByteArray());
        I.BoolToStack(false);
        return;
    }
    // Leading blanks are kept here. "a;b" with ";" gives "a" and leaves "b"; a delimiter at the
    // very start gives an empty part and still TRUE.
    part.Set(s.left(at));
    // Up to the delimiter's first character: the rest of a longer one stays.
    s.remove(0, at + 1);
    text.Set(s);
    I.BoolToStack(true);
}

void StrCopy(TSeqInterpreter& I)
{
    const int32_t count = I.IntFromStack();
    // Positions count from 1, and smaller ones are taken as 1.
    const int32_t index = std::max<int32_t>(I.IntFromStack(), 1);
    const QByteArray s = I.StrFromStack();
    // Tested first because mid takes a negative count as "up to the end".
    if (count <= 0 || index > s.size()) {
        I.StrToStack(QByteArray());
        return;
    }
    // A count beyond the end gives what is there: "ABCDE" from 4 with count 10 is "DE".
    I.StrToStack(s.mid(index - 1, count));
}

void Length(TSeqInterpreter& I) { I.IntToStack(int32_t(I.StrFromStack().size())); }

}  // namespace SeqProcs
