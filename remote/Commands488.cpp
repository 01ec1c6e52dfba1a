/*
 * Implements the nodes of a remote command tree: headers that run a callback, and typed arguments
 * that turn incoming text into values and values into reply text. ExecProc reads an argument
 * through ParseArgument, stores the value and then runs the callback; AnswerProc runs the callback
 * first and then writes the value through PutArgument. Both can stop when a channel runs empty or
 * full and must be called again until they stop returning a more-input or reply-pending code. The
 * place is kept in InOutString, which serves as input collector and as unsent reply, together with
 * FStarted and FReplying. Bad values are reported through Error and ErrorCode, while glued quotes
 * come back as a syntax return code.
 */
#include "remote/Commands488.h"

#include "core/Format.h"
#include "core/StrTools.h"
#include "remote/Registers488.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Markers work in pairs around the part of an identifier that its short form leaves out; see
// ExpandIdent.
constexpr char IdentMarker = '~';

// The blank belongs to the number sets, so blanks inside and after a number are collected with it
// and removed before conversion.
constexpr TByteSet DoubleChars = TByteSet(" +-.0123456789Ee");
// No sign here: GetValidString takes the first character without testing it against the set, which
// is how "-5" still gets through, while a sign further on ends the token.
constexpr TByteSet IntChars = TByteSet(" 0123456789");
// Without a blank in the set, a label ends at the first blank, unlike a number.
constexpr TByteSet EnumChars =
    TByteSet().AddRange('0', '9').AddRange('A', 'Z').AddRange('a', 'z');

// Strips spaces only; tabs and other control characters stay, as do blanks between words.
QByteArray TrimBlanks(const QByteArray& S)
{
    qsizetype b = 0, e = S.size();
    while (b < e && S[b] == ' ')
        ++b;
    while (e > b && S[e - 1] == ' ')
        --e;
    return S.mid(b, e - b);
}

// Lets a number be written with blanks in it: "- 1 000" is converted as "-1000".
QByteArray WithoutBlanks(const QByteArray& S)
{
    QByteArray r;
    r.reserve(S.size());
    for (const char c : S)
        if (c != ' ')
            r.append(c);
    return r;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsQuoteByte(uint8_t c) { return c == '\'' || c == '"'; }

// A decimal number with a period and an optional exponent: [sign] digits
// [. digits] [E [sign] digits], at least one mantissa digit. False when the
// text is no number; Overflow when it is one beyond the double range (an
// underflow reads as zero).
bool ReadDouble(const QByteArray& T, double& Value, bool& Overflow)
{
    // On overflow the result is true but Value is left untouched, so a caller must test Overflow
    // before it uses Value.
    Overflow = false;
    const char* s = T.constData();
    const char* end = s + T.size();
    bool negative = false;
    // The sign is taken off by hand because std::from_chars accepts no leading plus.
    if (s < end && (*s == '+' || *s == '-'))
        negative = *s++ == '-';
    const char* mant = s;
    int digits = 0;
    bool point = false;
    bool nonZero = false;
    // These two counters place the first significant digit: "120.5" gives intSig 3, "0.004" gives
    // fracZeros 2. They are needed only when from_chars reports out of range, which does not say
    // in which direction.
    long long intSig = 0;     // integer digits from the first non-zero one
    long long fracZeros = 0;  // zeros after the point before the first non-zero digit
    for (; s < end; ++s) {
        if (IsDigit(*s)) {
            ++digits;
            if (*s != '0')
                nonZero = true;
            if (!point && nonZero)
                ++intSig;
            else if (point && !nonZero)
                ++fracZeros;
        } else if (*s == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Also keeps words such as "inf" and "nan", which from_chars would accept, from being read as
    // numbers.
    if (digits == 0)
        return false;
    long long exp10 = 0;
    if (s < end && (*s == 'E' || *s == 'e')) {
        ++s;
        bool eneg = false;
        if (s < end && (*s == '+' || *s == '-'))
            eneg = *s++ == '-';
        if (s == end || !IsDigit(*s))
            return false;
        // The exponent stops growing once it reaches 1000000, so a long row of digits can't
        // overflow it; the remaining digits are still passed over, so that the end test below
        // holds.
        for (; s < end && IsDigit(*s); ++s)
            if (exp10 < 1000000)
                exp10 = exp10 * 10 + (*s - '0');
        if (eneg)
            exp10 = -exp10;
    }
    if (s != end)
        return false;
    double v = 0;
    // Starts behind the sign and must use up the text to its end; the scan above has already
    // checked the form.
    const auto r = std::from_chars(mant, end, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // The place of the first significant digit tells overflow from underflow.
        const long long magnitude = (intSig > 0 ? intSig : -fracZeros) + exp10;
        // "12E400" gives 2 + 400 = 402, an overflow. "0.001E-400" gives -2 - 400 = -402, an
        // underflow that falls through to zero.
        if (nonZero && magnitude > 0) {
            Overflow = true;
            return true;
        }
        v = 0;
    } else if (r.ec != std::errc() || r.ptr != end) {
        return false;
    }
    Value = negative ? -v : v;
    return true;
}

// A decimal integer with an optional sign. Overflow: a number beyond 32 bits.
bool ReadInt(const QByteArray& T, int32_t& Value, bool& Overflow)
{
    Overflow = false;
    qsizetype i = 0;
    bool negative = false;
    if (i < T.size() && (T[i] == '+' || T[i] == '-'))
        negative = T[i++] == '-';
    if (i == T.size())
        return false;
    long long v = 0;
    for (; i < T.size(); ++i) {
        if (!IsDigit(T[i]))
            return false;
        // Digits are added only while v fits in 32 unsigned bits. One more digit can't overflow 64
        // bits, and a value that has passed the limit stays above it, so the range test below
        // still sees it.
        if (v <= 0xFFFFFFFFLL)
            v = v * 10 + (T[i] - '0');
    }
    if (negative)
        v = -v;
    // Tested after the sign is applied, so "-2147483648" is accepted while "2147483648" is an
    // overflow. Value is not set in that case.
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) {
        Overflow = true;
        return true;
    }
    Value = int32_t(v);
    return true;
}

}  // namespace

// Removes the markers and, unless Full is set, the text between the two markers of a pair.
// "De~bu~g" gives "Debug" in full and "Deg" in short form. A marker without a partner is dropped
// and hides nothing, so "Ab~c" gives "Abc" both ways.
QByteArray ExpandIdent(const QByteArray& S, char Marker, bool Full)
{
    const qsizetype total = S.count(Marker);
    QByteArray out;
    out.reserve(S.size());
    qsizetype seen = 0;
    bool optional = false;
    for (const char c : S) {
        if (c == Marker) {
            ++seen;
            // An odd marker opens a part unless it is the unpaired last one.
            optional = (seen % 2 == 1) && seen < total;
            continue;
        }
        if (optional && !Full)
            continue;
        out.append(c);
    }
    return out;
}

// Writes a number for a reply: fixed notation for zero and for magnitudes from 0.001 to 9999,
// exponent notation outside that range. Both ask FloatToDecimal for digits and a decimal exponent,
// where Exponent is the number of digits before the point.
QByteArray FloatToAnswerStr(double X)
{
    const double a = std::fabs(X);
    TFloatRec rec;
    // A NaN fails both comparisons and so ends in the fixed branch, where rec.Special returns its
    // text; an infinity is handled in this one, with its sign.
    if (a > 9999 || (X != 0 && a < 0.001)) {
        FloatToDecimal(rec, X, 15, 9999);
        if (rec.Special)
            return (rec.Negative ? "-" : "") + rec.Digits;
        QByteArray s;
        // A positive number gets a blank in the sign's place here, which the fixed form does not
        // have.
        s.append(rec.Negative ? '-' : ' ');
        s.append(rec.Digits[0]);
        if (rec.Digits.size() > 1) {
            s.append('.');
            s.append(rec.Digits.constData() + 1, rec.Digits.size() - 1);
        }
        // One digit stands before the point, so the exponent is one less than the digit count:
        // digits "12345" with Exponent 5 give " 1.2345E+0004".
        const int e = rec.Exponent - 1;
        s.append('E');
        s.append(e < 0 ? '-' : '+');
        s.append(QByteArray::number(std::abs(e)).rightJustified(4, '0'));
        return s;
    }
    FloatToDecimal(rec, X, 18, 10);
    if (rec.Special)
        return rec.Digits;
    if (rec.Digits.isEmpty())
        return "0";
    QByteArray s;
    if (rec.Negative)
        s.append('-');
    const QByteArray& d = rec.Digits;
    // The three cases by where the point falls: digits "5" with Exponent -1 give "0.05", "12" with
    // Exponent 4 give "1200", and "125" with Exponent 1 give "1.25".
    if (rec.Exponent <= 0) {
        s.append("0.");
        s.append(QByteArray(-rec.Exponent, '0'));
        s.append(d);
    } else if (rec.Exponent >= d.size()) {
        s.append(d);
        s.append(QByteArray(rec.Exponent - d.size(), '0'));
    } else {
        s.append(d.constData(), rec.Exponent);
        s.append('.');
        s.append(d.constData() + rec.Exponent, d.size() - rec.Exponent);
    }
    return s;
}

// ---- TCommandBase --------------------------------------------------------

TCommandBase::TCommandBase(TOptions488 AAnswerOptions, TOptions488 AExecOptions, const QByteArray& AIdent,
                           int32_t ACommandId, TCmd488ExecProc AExec, std::unique_ptr<TCommandBase> ASubCmd,
                           std::unique_ptr<TCommandBase> ANext)
    : CommandId(ACommandId), AnswerOptions(AAnswerOptions), ExecOptions(AExecOptions), Exec(std::move(AExec)),
      FIdent(TrimBlanks(AIdent)), FSubCmd(std::move(ASubCmd)), FNext(std::move(ANext))
{
    // Both spellings are prepared in upper case once, so that CheckIdent only has to compare.
    // Argument nodes have no identifier and skip this.
    if (!FIdent.isEmpty()) {
        FUpperLong = UpperCaseExA(ExpandIdent(FIdent, IdentMarker, true));
        FUpperShort = UpperCaseExA(ExpandIdent(FIdent, IdentMarker, false));
    }
    // Takes the whole sibling chain under this node, not just its first member. Nodes linked in
    // after construction do not get an Owner here.
    for (TCommandBase* c = FSubCmd.get(); c; c = c->Next())
        c->Owner = this;
}

TCommandBase::~TCommandBase()
{
    // A long sibling chain is freed in a loop, not by recursion along Next.
    std::unique_ptr<TCommandBase> next = std::move(FNext);
    // The move empties the node's FNext before the node is deleted, so its own destructor finds no
    // chain to follow. Sub-commands are still freed by recursion, one level deep for each level of
    // the tree.
    while (next)
        next = std::move(next->FNext);
}

void TCommandBase::Reset()
{
    ErrorCode = 0;
    ErrorInfo.clear();
    InOutString.clear();
}

void TCommandBase::Error(uint16_t ACode, uint16_t AnInfo, QByteArray& AText)
{
    ErrorCode = ACode;
    ReportError488(ACode, AnInfo, AText);
}

void TCommandBase::CallExec(bool IsAnswer)
{
    // A local copy is handed over, so a callback can't alter CommandId through this parameter.
    int32_t id = CommandId;
    Exec(this, id, IsAnswer);
}

// The result is rc488Done whatever happened; failure shows in ErrorCode alone. A header without a
// callback is accepted when it has sub-commands, since it then only leads to them. A node whose
// ExecOptions are zero is passed over without an error, whereas one with options that don't match
// the state reports them.
uint16_t TCommandBase::ExecProc(TIOBase* /*InBuf*/, bool /*EOM*/, uint16_t AState)
{
    if (AState & ExecOptions) {
        if (Exec)
            CallExec(false);
        else if (!SubCmd())
            Error(pe488NoExecProc);
    } else if (ExecOptions != 0) {
        Error(pe488InvalidExec, ExecOptions);
    }
    return rc488Done;
}

uint16_t TCommandBase::AnswerProc(TIOBase* /*OutBuf*/, uint16_t AState)
{
    if (AState & AnswerOptions) {
        if (Exec)
            CallExec(true);
        else
            Error(pe488NoAnswerProc);
    } else if (ExecOptions != 0) {
        Error(pe488InvalidAnswer, AnswerOptions);
    }
    return rc488Done;
}

QByteArray TCommandBase::GetIdent(bool Full) const
{
    return FIdent.isEmpty() ? QByteArray() : ExpandIdent(FIdent, IdentMarker, Full);
}

// Accepts the full and the short form in either case, and nothing in between: "De~bu~g" matches
// "debug" and "DEG" but not "DEB". A node without an identifier matches nothing, not even an empty
// string.
bool TCommandBase::CheckIdent(const QByteArray& S) const
{
    if (FIdent.isEmpty())
        return false;
    const QByteArray u = UpperCaseExA(TrimBlanks(S));
    return u == FUpperLong || u == FUpperShort;
}

// Sends as many bytes as the channel takes and keeps the rest for the next call. True means that
// nothing is left; without a channel that holds only if the text was empty.
bool TCommandBase::PutString(TIOBase* OutBuf)
{
    qsizetype n = 0;
    if (OutBuf)
        while (n < InOutString.size() && OutBuf->PutByte(uint8_t(InOutString[n])))
            ++n;
    InOutString.remove(0, n);
    return InOutString.isEmpty();
}

TCommand::TCommand(TOptions488 AExecOptions, const QByteArray& AIdent, int32_t ACommandId, TCmd488ExecProc AExec,
                   std::unique_ptr<TCommandBase> ASubCmd, std::unique_ptr<TCommandBase> ANext)
    : TCommandBase(0, AExecOptions, AIdent, ACommandId, std::move(AExec), std::move(ASubCmd), std::move(ANext))
{
}

// ---- TArgument -----------------------------------------------------------

TArgument::TArgument(TOptions488 AAnswerOptions, TOptions488 AExecOptions, int32_t ACommandId,
                     TCmd488ExecProc AExec, std::unique_ptr<TCommandBase> ANext)
    : TCommandBase(AAnswerOptions, AExecOptions, QByteArray(), ACommandId, std::move(AExec), nullptr,
                   std::move(ANext))
{
}

// Dropping both flags matters: a leftover FStarted would make the next text continue the old one,
// and a leftover FReplying would make the next query skip its callback and value.
void TArgument::Reset()
{
    TCommandBase::Reset();
    FStarted = false;
    FReplying = false;
}

uint16_t TArgument::ExecProc(TIOBase* InBuf, bool EOM, uint16_t AState)
{
    // An argument begun in a state that allowed it is read to its end in
    // whatever state the rest of its text comes in (a quoted text may cross
    // the end of a line, and lines that arrive together are each taken in
    // the state they begin in): its text is never taken for commands, and
    // the node is left idle. Whether it runs is decided by the state its end
    // comes in.
    const bool allowed = (AState & ExecOptions) != 0;
    if (allowed || FStarted) {
        // Read only: a value that is not carried out is not kept either.
        FReadOnly = !allowed;
        // On a more-input code the read flag is cleared and worked out anew at the next call, so
        // the state at the final piece decides whether the value is stored.
        const uint16_t code = ParseArgument(InBuf, EOM);
        FReadOnly = false;
        if (code != rc488Done)
            return code;
        // Relies on ParseArgument clearing ErrorCode when it begins a new value; otherwise an
        // earlier error would block this one.
        if (ErrorCode != 0)
            return rc488Done;  // a bad value is not executed
    }
    // For a value read to its end in a state that forbids it, this call reports the invalid state
    // and does not run the callback.
    return TCommandBase::ExecProc(InBuf, EOM, AState);
}

uint16_t TArgument::AnswerProc(TIOBase* OutBuf, uint16_t AState)
{
    // A reply that is partly out goes on from InOutString. The callback is not run a second time,
    // so a reply sent in pieces comes from one query.
    if (FReplying)
        return PutReply(OutBuf, QByteArray());
    // The callback runs before the value is formatted, so it can still bring the value up to date.
    const uint16_t code = TCommandBase::AnswerProc(OutBuf, AState);
    if (code == rc488Done && (AState & AnswerOptions))
        return PutArgument(OutBuf);
    return code;
}

// The plain argument takes no text and has no value; it just returns to idle so that its callback
// can run. The typed arguments replace this and PutArgument.
uint16_t TArgument::ParseArgument(TIOBase* /*InBuf*/, bool /*EOM*/)
{
    Reset();
    return rc488Done;
}

uint16_t TArgument::PutArgument(TIOBase* /*OutBuf*/)
{
    Reset();
    return rc488Done;
}

// Collects one token. False means that the input ran out before the token's end, and the collected
// part waits in InOutString for the next call. True hands the token over and leaves the node idle,
// also when the end of the message cut it off or nothing came at all, in which case S is empty.
bool TArgument::GetValidString(QByteArray& S, TIOBase* InBuf, bool EOM, const TByteSet& Set)
{
    if (!FStarted) {
        InOutString.clear();
        ErrorCode = 0;
        ErrorInfo.clear();
        uint8_t b = 0;
        bool first = false;
        // A LastByte of 0 stands for no look-ahead byte.
        if (InBuf && InBuf->LastByte != 0) {
            b = InBuf->LastByte;
            first = true;
        } else if (InBuf && InBuf->GetByte(b)) {
            // Nothing looked at yet (the input ran empty after the separator):
            // the next byte is the first character, whatever it is.
            first = true;
        }
        // A quote, though, opens a text this argument does not take: it stays
        // the look-ahead, and the command list passes over the text to its
        // closing quote.
        if (first && (b == '\'' || b == '"')) {
            // The empty token makes the caller report an invalid argument, as no number can be
            // read from it.
            S.clear();
            return true;
        }
        if (first) {
            InOutString.append(char(b));
            FStarted = true;
        }
    }
    bool ended = false;
    if (FStarted && InBuf) {
        uint8_t b = 0;
        while (InBuf->GetByte(b)) {
            // The byte that ends the token is not stored; the callers look at it through LastByte
            // for a glued quote.
            if (!Set.Has(b)) {
                ended = true;
                break;
            }
            InOutString.append(char(b));
        }
    }
    if (!ended && !EOM)
        return false;
    S = InOutString;
    InOutString.clear();
    FStarted = false;
    return true;
}

uint16_t TArgument::PutReply(TIOBase* OutBuf, const QByteArray& AText)
{
    // AText counts only at the start of a reply. While one is pending it is ignored, which is why
    // callers pass an empty string then.
    if (!FReplying)
        InOutString = AText;
    if (PutString(OutBuf)) {
        FReplying = false;
        return rc488Done;
    }
    FReplying = true;
    return rc488ReplyPending;
}

// ---- typed arguments -----------------------------------------------------

bool QuoteGluedToValue(const QByteArray& S, uint8_t Next)
{
    // "5'a'" is glued and refused as bad syntax, while "5 'a'" is not, because the collected token
    // ends with its blank. An empty token is not glued, so a quote in the value's place is
    // reported as an invalid argument.
    return IsQuoteByte(Next) && !S.isEmpty() && S[S.size() - 1] != ' ';
}

TDoubleArg::TDoubleArg(TOptions488 AAnswerOptions, TOptions488 AExecOptions, int32_t ACommandId,
                       TCmd488ExecProc AExec, std::unique_ptr<TCommandBase> ANext, double AMin, double AMax)
    : TArgument(AAnswerOptions, AExecOptions, ACommandId, std::move(AExec), std::move(ANext)), Min(AMin), Max(AMax)
{
}

// Min and Max themselves are allowed. The range is checked, and errors are reported, for a
// read-only value too; only storing it is left out.
uint16_t TDoubleArg::ParseArgument(TIOBase* InBuf, bool EOM)
{
    QByteArray s;
    if (!GetValidString(s, InBuf, EOM, DoubleChars))
        return rc488MoreInput;
    if (QuoteGluedToValue(s, InBuf ? InBuf->LastByte : 0))
        return rc488IllegalSyntax;
    double v = 0;
    bool overflow = false;
    if (!ReadDouble(WithoutBlanks(s), v, overflow))
        Error(pe488InvalidArgument);
    else if (overflow || v < Min || v > Max)
        Error(pe488InvalidRange);
    else if (!FReadOnly)
        StoreValue(v);
    return rc488Done;
}

void TDoubleArg::StoreValue(double V)
{
    // The node keeps its own copy as well as writing the linked variable, but ReplyValue prefers
    // the linked one, so changes made elsewhere show up in a query.
    DoubleVal = V;
    if (pDouble)
        *pDouble = V;
}

double TDoubleArg::ReplyValue() const { return pDouble ? *pDouble : DoubleVal; }

uint16_t TDoubleArg::PutArgument(TIOBase* OutBuf)
{
    // This must come first: the line below clears NoValue, and a call that only continues a reply
    // must not use up a flag meant for the next one.
    if (FReplying)
        return PutReply(OutBuf, QByteArray());
    // NoValue holds for one reply, an empty quoted text in place of the number, and has to be set
    // again for another.
    return PutReply(OutBuf, std::exchange(NoValue, false) ? QByteArray("\"\"") : FloatToAnswerStr(ReplyValue()));
}

void TRealArg::StoreValue(double V)
{
    TDoubleArg::StoreValue(V);
    if (PReal)
        *PReal = V;
}

// The order of preference is PReal, then pDouble, then the node's own value.
double TRealArg::ReplyValue() const { return PReal ? *PReal : TDoubleArg::ReplyValue(); }

TLIntArg::TLIntArg(TOptions488 AAnswerOptions, TOptions488 AExecOptions, int32_t ACommandId, TCmd488ExecProc AExec,
                   std::unique_ptr<TCommandBase> ANext, int32_t AMin, int32_t AMax)
    : TArgument(AAnswerOptions, AExecOptions, ACommandId, std::move(AExec), std::move(ANext)), Min(AMin), Max(AMax)
{
}

// Works like the floating-point version, but a period or exponent letter ends the token, as
// neither is in IntChars.
uint16_t TLIntArg::ParseArgument(TIOBase* InBuf, bool EOM)
{
    QByteArray s;
    if (!GetValidString(s, InBuf, EOM, IntChars))
        return rc488MoreInput;
    if (QuoteGluedToValue(s, InBuf ? InBuf->LastByte : 0))
        return rc488IllegalSyntax;
    int32_t v = 0;
    bool overflow = false;
    if (!ReadInt(WithoutBlanks(s), v, overflow))
        Error(pe488InvalidArgument);
    else if (overflow || v < Min || v > Max)
        Error(pe488InvalidRange);
    else if (!FReadOnly)
        StoreValue(v);
    return rc488Done;
}

void TLIntArg::StoreValue(int32_t V)
{
    LIntVal = V;
    if (PLInt)
        *PLInt = V;
}

int32_t TLIntArg::ReplyValue() const { return PLInt ? *PLInt : LIntVal; }

uint16_t TLIntArg::PutArgument(TIOBase* OutBuf)
{
    return PutReply(OutBuf, FReplying ? QByteArray() : QByteArray::number(ReplyValue()));
}

// The fixed range 0 to 255 is what keeps the cast to uint8_t in StoreValue from cutting off a
// parsed value.
TByteArg::TByteArg(TOptions488 AAnswerOptions, TOptions488 AExecOptions, int32_t ACommandId, TCmd488ExecProc AExec,
                   std::unique_ptr<TCommandBase> ANext)
    : TLIntArg(AAnswerOptions, AExecOptions, ACommandId, std::move(AExec), std::move(ANext), 0, 255)
{
}

void TByteArg::StoreValue(int32_t V)
{
    TLIntArg::StoreValue(V);
    if (PByte)
        *PByte = uint8_t(V);
}

int32_t TByteArg::ReplyValue() const { return PByte ? *PByte : TLIntArg::ReplyValue(); }

TEnumLabel::TEnumLabel(const QByteArray& ALbl, uint16_t AValue, std::unique_ptr<TEnumLabel> ANext)
    : Lbl(ALbl), Value(AValue), FUpperLong(UpperCaseExA(ExpandIdent(ALbl, IdentMarker, true))),
      FUpperShort(UpperCaseExA(ExpandIdent(ALbl, IdentMarker, false))), FNext(std::move(ANext))
{
}

TEnumLabel::~TEnumLabel()
{
    // Unlinks the labels one at a time, as the command nodes do, so a long list needs no deep
    // recursion.
    std::unique_ptr<TEnumLabel> next = std::move(FNext);
    while (next)
        next = std::move(next->FNext);
}

TEnumWArg::TEnumWArg(TOptions488 AAnswerOptions, TOptions488 AExecOptions, int32_t ACommandId,
                     TCmd488ExecProc AExec, std::unique_ptr<TCommandBase> ANext, std::unique_ptr<TEnumLabel> AFirst)
    : TArgument(AAnswerOptions, AExecOptions, ACommandId, std::move(AExec), std::move(ANext)),
      FFirst(std::move(AFirst))
{
    // Until something is set, a query answers with the first label in the list.
    if (FFirst)
        eVal = FFirst->Value;
}

uint16_t TEnumWArg::ParseArgument(TIOBase* InBuf, bool EOM)
{
    QByteArray s;
    if (!GetValidString(s, InBuf, EOM, EnumChars))
        return rc488MoreInput;
    if (QuoteGluedToValue(s, InBuf ? InBuf->LastByte : 0))
        return rc488IllegalSyntax;
    // Brings the node's copy level with the linked variable first, so that after an unknown label
    // eVal holds the value in force and not an older one.
    if (eP && !FReadOnly)
        eVal = *eP;
    const QByteArray u = UpperCaseExA(s);
    // The first match wins, so a spelling used by two labels selects the earlier one.
    for (TEnumLabel* l = FFirst.get(); l; l = l->Next()) {
        if (u == l->UpperLong() || u == l->UpperShort()) {
            if (FReadOnly)
                return rc488Done;
            eVal = l->Value;
            if (eP)
                *eP = l->Value;
            return rc488Done;
        }
    }
    Error(pe488InvalidArgument);
    return rc488Done;
}

uint16_t TEnumWArg::PutArgument(TIOBase* OutBuf)
{
    if (FReplying)
        return PutReply(OutBuf, QByteArray());
    // The reply is the full label in upper case, whichever form was used to set it; of several
    // labels with the same value the first is given.
    const uint16_t v = eP ? *eP : eVal;
    for (TEnumLabel* l = FFirst.get(); l; l = l->Next())
        if (l->Value == v)
            return PutReply(OutBuf, l->UpperLong());
    // No label has the value: reported once, and the reply step ends.
    Error(pe488InvalidArgument);
    return rc488Done;
}

// Reads a quoted text that may arrive in pieces. FQuoteRun counts the quotes at the end of what
// was read, not counting the opening one, and is kept between calls. In 'It''s'; the middle pair
// brings it to 2 and the s back to 0; the last quote makes it 1, and the semicolon then closes the
// text, giving It's.
uint16_t TStringArg::ParseArgument(TIOBase* InBuf, bool EOM)
{
    if (!FStarted) {
        InOutString.clear();
        ErrorCode = 0;
        ErrorInfo.clear();
        FQuote = 0;
        FQuoteRun = 0;
        // The first character: the look-ahead byte, else the next one. Control
        // characters and blanks in front of the opening quote are skipped.
        uint8_t c = InBuf ? InBuf->LastByte : 0;
        bool have = c != 0;
        for (;;) {
            if (!have) {
                if (!InBuf || !InBuf->GetByte(c)) {
                    if (!EOM)
                        return rc488MoreInput;
                    Error(pe488InvalidArgument);
                    return rc488Done;
                }
                have = true;
            }
            if (c > ' ')
                break;
            // Makes the next round fetch a new byte instead of testing the skipped one again.
            have = false;
        }
        if (c != '\'' && c != '"') {
            Error(pe488InvalidArgument);
            return rc488Done;
        }
        FQuote = char(c);
        InOutString.append(FQuote);
        FStarted = true;
    }
    bool ended = false;
    uint8_t b = 0;
    while (InBuf && InBuf->GetByte(b)) {
        // Closed when an odd number of quotes ends the text after the opening one.
        if ((FQuoteRun & 1) && char(b) != FQuote) {
            ended = true;
            break;
        }
        // Kept up even for a text that is too long, since its closing quote must still be found.
        FQuoteRun = char(b) == FQuote ? FQuoteRun + 1 : 0;
        if (FTooLong)
            continue;
        // The limit applies to the raw text: both outer quotes count, and a doubled quote counts
        // twice.
        if (InOutString.size() >= MaxTextLength) {
            // Longer than a text may be: dropped with its error, the rest of
            // it read to its closing quote and kept nowhere.
            FTooLong = true;
            InOutString.clear();
            InOutString.squeeze();
            Error(pe488NoStringEnd);
            continue;
        }
        InOutString.append(char(b));
    }
    // A closing quote that is the last byte so far can't be told from the first half of a doubled
    // one, so only another byte or the end of the message settles it.
    if (!ended && !EOM)
        return rc488MoreInput;
    // The error was reported when the limit was passed and ErrorCode still holds it, so the
    // callback won't run and the old value stays.
    if (std::exchange(FTooLong, false)) {
        FStarted = false;
        // b is looked at only when ended is set, because otherwise it is not the byte that follows
        // the text.
        return ended && !MayFollowText(b) ? rc488IllegalSyntax : rc488Done;
    }
    QByteArray t = TrimBlanks(InOutString);
    InOutString.clear();
    FStarted = false;
    // Closed, with something glued to it ("'Men's oil'"): not this text.
    if (ended && !MayFollowText(b))
        return rc488IllegalSyntax;
    const QByteArray quote(1, FQuote);
    if (t.isEmpty() || t[0] != FQuote) {
        Error(pe488InvalidArgument);
        return rc488Done;
    }
    t.remove(0, 1);
    if (t.isEmpty() || t[t.size() - 1] != FQuote) {
        Error(pe488NoStringEnd);
        return rc488Done;
    }
    t.chop(1);
    // Done after the outer quotes are gone, so that they can't pair up with a quote inside. Only
    // the quote used for opening is undoubled; the other kind stays as written.
    t.replace(quote + quote, quote);
    if (FReadOnly)
        return rc488Done;
    pS = t;
    if (pStr)
        *pStr = t;
    return rc488Done;
}

// The reply uses double quotes whichever kind the text came in, and doubles those inside: the
// value 5" goes out as "5""". Sent back, it is read as the same text.
uint16_t TStringArg::PutArgument(TIOBase* OutBuf)
{
    if (FReplying)
        return PutReply(OutBuf, QByteArray());
    QByteArray v = pStr ? *pStr : pS;
    v.replace("\"", "\"\"");
    return PutReply(OutBuf, '"' + v + '"');
}

// ---- builders ------------------------------------------------------------

std::unique_ptr<TCommand> NewCmd(TOptions488 ExecOptions, const QByteArray& Ident, int32_t CommandId,
                                 std::unique_ptr<TCommandBase> Next, std::unique_ptr<TCommandBase> SubCmd,
                                 TCmd488ExecProc Exec)
{
    // The builder takes Next before SubCmd, the constructor the other way round. Both have the
    // same type, so a swap would compile and silently turn siblings into children.
    return std::make_unique<TCommand>(ExecOptions, Ident, CommandId, std::move(Exec), std::move(SubCmd),
                                      std::move(Next));
}

std::unique_ptr<TArgument> NewArg(TOptions488 AnswerOptions, TOptions488 ExecOptions, int32_t CommandId,
                                  std::unique_ptr<TCommandBase> Next, TCmd488ExecProc Exec)
{
    return std::make_unique<TArgument>(AnswerOptions, ExecOptions, CommandId, std::move(Exec), std::move(Next));
}

std::unique_ptr<TRealArg> NewRealArg(TOptions488 AnswerOptions, TOptions488 ExecOptions, int32_t CommandId,
                                     std::unique_ptr<TCommandBase> Next, TCmd488ExecProc Exec)
{
    // Numbers beyond these limits are refused with the range error even though a double could hold
    // them.
    return std::make_unique<TRealArg>(AnswerOptions, ExecOptions, CommandId, std::move(Exec), std::move(Next),
                                      -1.7e38, 1.7e38);
}

std::unique_ptr<TLIntArg> NewLIntArg(TOptions488 AnswerOptions, TOptions488 ExecOptions, int32_t CommandId,
                                     std::unique_ptr<TCommandBase> Next, int32_t Max, int32_t Min,
                                     TCmd488ExecProc Exec)
{
    // Max comes before Min in the builder's parameters but after it in the constructor's; as both
    // are int32_t, the compiler won't notice a mix-up.
    return std::make_unique<TLIntArg>(AnswerOptions, ExecOptions, CommandId, std::move(Exec), std::move(Next), Min,
                                      Max);
}

std::unique_ptr<TByteArg> NewByteArg(TOptions488 AnswerOptions, TOptions488 ExecOptions, int32_t CommandId,
                                     std::unique_ptr<TCommandBase> Next, TCmd488ExecProc Exec)
{
    return std::make_unique<TByteArg>(AnswerOptions, ExecOptions, CommandId, std::move(Exec), std::move(Next));
}

std::unique_ptr<TEnumLabel> NewEnumLabel(const QByteArray& Label, uint16_t Value, std::unique_ptr<TEnumLabel> Next)
{
    return std::make_unique<TEnumLabel>(Label, Value, std::move(Next));
}

std::unique_ptr<TEnumWArg> NewEnumWArg(TOptions488 AnswerOptions, TOptions488 ExecOptions, int32_t CommandId,
                                       std::unique_ptr<TCommandBase> Next, std::unique_ptr<TEnumLabel> First,
                                       TCmd488ExecProc Exec)
{
    return std::make_unique<TEnumWArg>(AnswerOptions, ExecOptions, CommandId, std::move(Exec), std::move(Next),
                                       std::move(First));
}

std::unique_ptr<TStringArg> NewStringArg(TOptions488 AnswerOptions, TOptions488 ExecOptions, int32_t CommandId,
                                         std::unique_ptr<TCommandBase> Next, TCmd488ExecProc Exec)
{
    return std::make_unique<TStringArg>(AnswerOptions, ExecOptions, CommandId, std::move(Exec), std::move(Next));
}
